/*
 * Works out which data stretches of the compared files may be folded: those outside a context,
 * measured in visual positions, around the limits of objects and zones, and outside the
 * interesting ones. Two partitions per file cover the same data, one holding the answer and one
 * what is still to be computed. Edits, merge changes and wrapping changes mark stretches pending;
 * `advance` passes these to `process`, which rewrites the answer and tells the listener. Queries
 * read the answer as it stands, even where work is pending. `set_merge_controller` has to come
 * first, then `set_lines_properties`.
 */
#include "diff/presentation/txt_folding_proposer.h"

#include <algorithm>
#include <memory>

#include "diff/dyn/dyn_rendering_sources.h"
#include "diff/presentation/txt_ordered_sources.h"
#include "diff/seq/seq_role_mapping.h"
#include "diff/seq/seq_side_mapping.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::DynamicText {

namespace {

using Range1 = Qel::SRange1<uint64_t>;

// The visual end of a file's lines (its length without a mapping).
uint64_t visual_end(const Text::LinesProperties* lines, uint64_t length) {
  if (!lines || !lines->mapping) return length;
  Qel::SRange2<uint64_t> bounds;
  lines->mapping->bounds(bounds);
  return bounds.end[1];
}

// Callers make a cache for one request and drop it on return, so it does not outlive a change of
// the layout. Without a mapping the pointer stays null.
QelSmartPtr<Qel::MappingCache> cache_of(const Text::LinesProperties* lines) {
  QelSmartPtr<Qel::MappingCache> cache;
  if (lines && lines->mapping) lines->mapping->new_cache(cache);
  return cache;
}

}  // namespace

// The merge controller holds this object as a listener, so it has to be taken off before it goes.
DynDiffFoldingProposer::~DynDiffFoldingProposer() {
  if (merge_) merge_->remove_merge_listener(this);
}

const DiffController& DynDiffFoldingProposer::controller() const {
  if (!merge_ || !merge_->diff_controller()) QelError::raise(QEL_ERR_BAD_STATE);
  return *merge_->diff_controller();
}

void DynDiffFoldingProposer::set_merge_controller(MergeController* merge) {
  // Checked before anything changes: a bad argument leaves the former controller and its
  // registration in place.
  if (!merge || !merge->diff_controller()) QelError::raise(QEL_ERR_BAD_STATE);
  // Removing before adding also keeps a single registration when the same controller is set again.
  if (merge_) merge_->remove_merge_listener(this);
  merge_ = merge;
  merge->add_merge_listener(this);
  uint32_t count = 0;
  const int32_t* files = merge->schema() ? merge->schema()->get_files(count) : nullptr;
  // `files_` and `keys_` are parallel, so both are built aside and replaced together. The fresh
  // entries take nothing over from the old ones: lines properties given earlier must be set again.
  std::vector<SFile> rebuilt(count);
  std::vector<uint32_t> keys(count);
  const DiffController& c = *merge->diff_controller();
  for (uint32_t i = 0; i < count; ++i) {
    keys[i] = uint32_t(files[i]);
    const DiffController::SFileInformation* info = c.file(files[i]);
    const uint64_t length = info && info->text_source ? info->text_source->get_length() : 0;
    // Nothing is foldable until processed, and the whole file is pending. Without a text source
    // the length is 0.
    rebuilt[i].proposals.reset(0, length, false);
    rebuilt[i].pending.reset(0, length, true);
  }
  files_ = std::move(rebuilt);
  keys_ = std::move(keys);
  recount_pending();
}

// The context is counted in visual positions, so another mapping can move every window: the files
// become pending over their whole length. `lines` follows the order of `keys_`; files beyond its
// end get none and use data positions as visual ones.
void DynDiffFoldingProposer::set_lines_properties(const std::vector<const Text::LinesProperties*>& lines) {
  for (size_t i = 0; i < files_.size(); ++i) {
    SFile& f = files_[i];
    f.pending.reset(f.proposals.start(), f.proposals.end(), true);
    f.lines = i < lines.size() ? lines[i] : nullptr;
  }
  recount_pending();
}

int32_t DynDiffFoldingProposer::file_index(uint32_t file_key) const {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == file_key) return int32_t(i);
  return -1;
}

uint64_t DynDiffFoldingProposer::items_per_line() const {
  // At least 1, because `propose` divides by it.
  return layout_ && layout_->items_per_line ? layout_->items_per_line : 1;
}

// Neighbouring parts have opposite states, so two or more parts include a pending one; a single
// part has to be asked for its state.
bool DynDiffFoldingProposer::has_pending(const SFile& file) {
  const uint32_t parts = file.pending.count();
  return parts > 1 || (parts == 1 && file.pending.state(0));
}

// To be called after every change of a pending partition, since `advance` answers `more` from this
// count.
void DynDiffFoldingProposer::recount_pending() {
  pending_files_ = 0;
  for (const SFile& f : files_)
    if (has_pending(f)) ++pending_files_;
}

// Appends whole foldable parts, not clipped to the range. With parts [0, 40) kept, [40, 100)
// foldable and [100, 160) kept, the range 50 to 120 starts at part 1 and gives [40, 100). At 16
// items per line that is 60 / 16 = 3 lines, so it is dropped when the minimum is 4.
void DynDiffFoldingProposer::propose(uint32_t file_key, const Range1& range, std::vector<Range1>& out) {
  const int32_t index = file_index(file_key);
  if (index < 0) return;
  const Qel::Partitioning<uint64_t>& p = files_[size_t(index)].proposals;
  const uint32_t parts = p.count();
  if (parts == 0) return;
  uint32_t first = p.find_part(range.start);
  if (first == Qel::Partitioning<uint64_t>::kNoPart) first = 0;
  const uint32_t last = p.find_part(range.end);
  if (last == Qel::Partitioning<uint64_t>::kNoPart) return;
  // States alternate: once on a foldable part, steps of two meet foldable parts only.
  if (!p.state(first)) ++first;
  const uint64_t per_line = items_per_line();
  for (uint32_t k = first; k <= last && k < parts; k += 2) {
    const uint64_t start = p.boundary(k), end = p.boundary(k + 1);
    if ((end - start) / per_line >= minimal_foldable_length_) out.push_back({start, end});
  }
}

// Unlike `propose`, this applies no minimal length.
std::vector<Range1> DynDiffFoldingProposer::foldable_parts(uint32_t file_key) const {
  std::vector<Range1> out;
  const int32_t index = file_index(file_key);
  if (index < 0) return out;
  const Qel::Partitioning<uint64_t>& p = files_[size_t(index)].proposals;
  for (uint32_t k = 0; k < p.count(); ++k)
    if (p.state(k)) out.push_back({p.boundary(k), p.boundary(k + 1)});
  return out;
}

// Takes the files in order and works until nothing is pending or the breaker stops `process`. The
// loop ends because a stopped `process` has still cleared the beginning of its stretch.
void DynDiffFoldingProposer::advance(int32_t /*command*/, bool& more, QelRunnableBreaker* breaker) {
  bool stopped = false;
  for (uint32_t i = 0; i < files_.size() && !stopped; ++i) {
    while (!stopped && has_pending(files_[i])) {
      const Qel::Partitioning<uint64_t>& pending = files_[i].pending;
      // By the alternation of states, the first pending part is part 0 or part 1.
      const uint32_t part = pending.state(0) ? 0 : 1;
      stopped = !process(i, pending.boundary(part), pending.boundary(part + 1), breaker);
    }
  }
  more = pending_files_ != 0;
}

// Computes the answer over the pending stretch [d0, d1) and answers false when the breaker stopped
// it early. Example without a mapping, with context 30 over [0, 1000): an interesting zone [100,
// 300) opens the window [70, 130), its end limit extends that to 300 and then to 330. Kept is [70,
// 330); [0, 70) and [330, 1000) become foldable.
bool DynDiffFoldingProposer::process(uint32_t index, uint64_t d0, uint64_t d1, QelRunnableBreaker* breaker) {
  // 1.
  const DiffController& c = controller();
  SFile& file = files_[index];
  const uint32_t key = keys_[index];
  // The kept data stretches in increasing order: the answer over the
  // stretch is its inversion (everything else foldable).
  std::vector<Range1> kept_ranges;

  // 2. The limits of the file over the stretch, as its view would read them.
  const Seq::SingleFileToRoleMapping roles(key);
  // The sources get a plain pointer to this, so it is declared before the mixer and destroyed
  // after it.
  std::unique_ptr<Qel::SingleSideToSinglePositionalMapping<uint64_t>> mapping;
  if (file.lines && file.lines->mapping)
    mapping = std::make_unique<Qel::SingleSideToSinglePositionalMapping<uint64_t>>(*file.lines->mapping);
  std::vector<OrderedSource<Text::SAnnotationLimit>*> sources;
  {
    auto zones = std::make_unique<ZonesOfInterestRenderingSource>(*merge_, int32_t(key), roles, d0, d1,
                                                                  ZonesOfInterestRenderingSource::Mask{1, 1, 1},
                                                                  merge_->zone_comparator() != nullptr, mapping.get());
    auto objects =
        std::make_unique<SidedObjectsRenderingSource>(c, int32_t(key), roles, d0, d1, true, mapping.get(), false);
    // With the room reserved, neither `push_back` can throw, so the unique pointers give up their
    // objects only once both are stored for the mixer.
    sources.reserve(2);
    sources.push_back(zones.get());
    sources.push_back(objects.get());
    zones.release();
    objects.release();
  }
  OrderedSourceMixer<> limits(std::move(sources), true);

  QelSmartPtr<Qel::MappingCache> cache = cache_of(file.lines);
  const auto to_visual = [&](uint64_t p) { return Text::lines_data_to_visual(file.lines, p, cache.get(), true); };
  const auto to_data = [&](uint64_t v) { return Text::lines_visual_to_data(file.lines, v, cache.get(), true); };
  // Signed, because a position less the context may fall below zero before it is clamped to `v0`.
  const int64_t v0 = int64_t(to_visual(d0)), v1 = int64_t(to_visual(d1));
  const int64_t context = int64_t(options_.context);

  // An object limit is matched to this object by the address in its `first_key`. When no such
  // object is found, that test is left out.
  const SPositionedTextItem* reference = c.find_object(c.built_in_association_key(), -1);
  const int64_t reference_key = int64_t(reinterpret_cast<intptr_t>(reference));

  // Sets the kept visual stretch [ks, ke) in the answer, within the stretch.
  const auto flush = [&](int64_t ks, int64_t ke) {
    if (ke <= ks) return;
    // A visual limit can map to data outside the stretch, which this call must not write, hence
    // the clipping.
    const uint64_t s = std::max(to_data(uint64_t(ks)), d0), e = std::min(to_data(uint64_t(ke)), d1);
    // A window with visual width may cover no data at all.
    if (!(s < e)) return;
    // Windows that are apart in visual positions can meet in data. Merging them keeps the list
    // ordered and disjoint, as the alternating cuts of `commit` need.
    if (!kept_ranges.empty() && s <= kept_ranges.back().end)
      kept_ranges.back().end = std::max(kept_ranges.back().end, e);
    else
      kept_ranges.push_back({s, e});
  };

  // 5, in pieces. The answer over [committed, upto), which no later limit
  // can change, is written into the proposals: foldable but for the kept
  // stretches, which are dropped once wholly written. Writing as the walk
  // goes keeps what is left to do after the breaker's stop small, whatever
  // the length of the stretch.
  uint64_t committed = d0;
  std::vector<uint64_t> cuts;
  // The state flips at each cut. With [70, 330) kept and nothing committed, `commit(200)` writes
  // foldable up to 70 and kept up to 200, using the single cut 70. The range stays listed, so
  // `commit(1000)` begins as kept and cuts at 330.
  const auto commit = [&](uint64_t upto) {
    if (upto <= committed) return;
    cuts.clear();
    bool starts_kept = false;
    size_t written = 0;
    for (const Range1& k : kept_ranges) {
      if (k.start >= upto) break;
      if (k.end <= committed) {
        ++written;
        continue;
      }
      if (k.start <= committed)
        starts_kept = true;
      else
        cuts.push_back(k.start);
      if (k.end >= upto) break;
      cuts.push_back(k.end);
      ++written;
    }
    file.proposals.assign_range(committed, upto, !starts_kept, cuts.data(), uint32_t(cuts.size()));
    // The ranges are ordered, so those wholly written are the first ones. A range that reaches
    // `upto` stays for the next call.
    kept_ranges.erase(kept_ranges.begin(), kept_ranges.begin() + std::ptrdiff_t(written));
    committed = upto;
  };

  // 3.
  bool kept = false;  // K not empty
  int64_t ks = 0, ke = 0;
  bool inside[2] = {false, false};  // object limits, zone limits
  bool stopped = false;
  uint64_t walked = 0;
  Text::SAnnotationLimit limit;
  while (limits.next(limit)) {
    const uint32_t kind = limit.info.kind;
    const uint32_t family = kind & 7u;
    // The position is held above the low 16 bits of the value.
    const int64_t p = limit.at.value >> 16;
    // a.
    bool skipped = false;
    // Of the object limits, those with bit 0x80 and those of the reference object are passed over;
    // of the rest, family 4 alone counts.
    if (family == 1)
      skipped = (kind & 0x80u) || (reference && limit.info.first_key == reference_key);
    else
      skipped = family != 4;
    if (!skipped) {
      // b.
      if ((inside[0] || inside[1]) && kept) ke = std::max(ke, p);
      // c.
      uint32_t flag;
      // Picks the option that decides on interest. Among zone kinds, 0x00000004 takes flag 0,
      // 0x13000004 has both bits 24 and 25 set and takes flag 2, and 0x11000004 takes flag 1.
      if (family == 1)
        flag = 1;
      else if (kind < 0x10000000u)
        flag = 0;
      else if (((kind >> 24) & 3u) == 3u)
        flag = 2;
      else
        flag = 1;
      // An option that is off does not drop the limit: its context window is still kept, but the
      // inside is not. The zone [100, 300) with context 30 then leaves [130, 270) foldable.
      const bool interesting = options_.flags[flag] != 0;
      // d.
      const int64_t js = std::max(p - context, v0), je = std::min(p + context, v1);
      // e.
      if (!kept || js <= ke) {
        // Empty when the limit lies too far outside the stretch: with `v0` 200, context 30 and a
        // limit at 100, the window would run from 200 to 130.
        if (js < je) {
          if (!kept) {
            ks = js;
            ke = je;
            kept = true;
          } else {
            ks = std::min(ks, js);
            ke = std::max(ke, je);
          }
        }
      } else {
        // The new window starts beyond the open one, so the open one can be closed and handed
        // over.
        flush(ks, ke);
        kept = js < je;
        ks = js;
        ke = je;
      }
      // f.
      inside[family == 1 ? 0 : 1] = limit.is_start && interesting;
    }
    // g. The limits come in increasing position, so every later window
    // starts at or after this limit's: what lies before is settled and
    // written. A stop keeps it and leaves the rest pending; a step that
    // would settle nothing of the stretch goes on, so that a stretch whose
    // windows all chain still ends.
    if (++walked % kLimitsPerStep == 0) {
      const int64_t settled = std::max(kept ? ks : v0, std::max(p - context, v0));
      const uint64_t end = std::min(to_data(uint64_t(settled)), d1);
      if (end > committed) {
        if (kept && ks < settled) flush(ks, settled);
        commit(end);
      }
      // The breaker is asked only once something is written, so even a call that is stopped at the
      // first chance shortens the pending stretch.
      if (committed > d0 && breaker && !breaker->keep_going()) {
        stopped = true;
        break;
      }
    }
  }
  // 4. A stopped walk ends at what it wrote.
  const uint64_t cut = stopped ? committed : d1;
  // After a stop the open window is left out: the data from the cut on stays pending and is walked
  // again.
  if (!stopped && kept) flush(ks, ke);
  // 5.
  commit(cut);
  // Answer and pending state are up to date before the listener is called, so it can query at
  // once.
  file.pending.set_range(d0, cut, false);
  recount_pending();
  // 6.
  if (limits_listener_) limits_listener_->limits_changed(key, Range1{d0, cut}, listener_flag_);
  return !stopped;
}

// A limit that changes affects the answer up to a context away, so the range is widened by as much
// in visual positions. Without a mapping, with context 30, [100, 110) makes [70, 140) pending; a
// start of 10 is clamped to 0.
void DynDiffFoldingProposer::mark_pending_with_context(uint32_t index, uint64_t start, uint64_t end) {
  SFile& file = files_[index];
  const uint64_t length = file.proposals.end();
  QelSmartPtr<Qel::MappingCache> cache = cache_of(file.lines);
  const int64_t limit = int64_t(visual_end(file.lines, length));
  const int64_t context = int64_t(options_.context);
  const auto widen = [&](uint64_t data, int64_t by) {
    int64_t v = int64_t(Text::lines_data_to_visual(file.lines, std::min(data, length), cache.get(), true)) + by;
    v = std::max<int64_t>(std::min(v, limit), 0);
    return std::min(Text::lines_visual_to_data(file.lines, uint64_t(v), cache.get(), true), length);
  };
  const uint64_t s = widen(start, -context), e = widen(end, context);
  if (s < e) file.pending.set_range(s, e, true);
  recount_pending();
}

void DynDiffFoldingProposer::merge_changed(const MergeController::SMergeEvolution& evolution) {
  if (!merge_) return;
  for (uint32_t i = 0; i < files_.size(); ++i) {
    const int32_t side = merge_->side_of_file(int32_t(keys_[i]));
    if (side < 0 || size_t(side) >= evolution.ranges.size()) continue;
    const SPositionRange& r = evolution.ranges[size_t(side)];
    // A start after the end means no change on this side. An empty range goes on, since the
    // context around it has to be computed again.
    if (r.start > r.end) continue;
    mark_pending_with_context(i, r.start, r.end);
  }
}

// `change` is in visual positions and is turned into data first. The new length is answered
// unchanged in every case. During a deferral the file is only noted and no position is mapped.
uint64_t DynDiffFoldingProposer::wrapping_changed(uint32_t file_key, const Text::SWrappingChange& change) {
  const int32_t index = file_index(file_key);
  if (index < 0) return change.new_length;
  if (deferred_) {
    changed_while_deferred_[size_t(index)] = true;
    return change.new_length;
  }
  SFile& file = files_[size_t(index)];
  QelSmartPtr<Qel::MappingCache> cache = cache_of(file.lines);
  const uint64_t s = Text::lines_visual_to_data(file.lines, change.start, cache.get(), true);
  const uint64_t e = Text::lines_visual_to_data(file.lines, change.start + change.new_length, cache.get(), true);
  mark_pending_with_context(uint32_t(index), s, e);
  return change.new_length;
}

void DynDiffFoldingProposer::defer_wrapping_changes() {
  changed_while_deferred_.assign(files_.size(), false);
  deferred_ = true;
}

void DynDiffFoldingProposer::end_wrapping_deferral() {
  deferred_ = false;
  // The list is empty unless a deferral was begun, so a call without one marks nothing. A noted
  // file becomes pending as a whole, because the places of its changes were not recorded.
  for (size_t i = 0; i < files_.size() && i < changed_while_deferred_.size(); ++i) {
    SFile& f = files_[i];
    if (changed_while_deferred_[i]) f.pending.reset(f.proposals.start(), f.proposals.end(), true);
  }
  changed_while_deferred_.clear();
  recount_pending();
}

// Keeps both partitions in step with an edit of the text. The removed range is set to one state
// first, which clears the boundaries inside it before later ones move. Replacing 20 bytes at 100
// by 50 gives a delta of 30, so a boundary at 200 goes to 230. A pure insertion sets no state: the
// part that holds its start grows.
void DynDiffFoldingProposer::note_splice(uint32_t file_key, const Qel::TextRange& splice, uint64_t inserted) {
  const int32_t index = file_index(file_key);
  if (index < 0) return;
  SFile& file = files_[size_t(index)];
  const int64_t delta = int64_t(inserted) - int64_t(splice.length);
  const auto apply = [&](Qel::Partitioning<uint64_t>& p, bool state) {
    if (p.is_empty()) {
      if (inserted) p.reset(0, inserted, state);
      return;
    }
    if (splice.length) p.set_range(splice.start, splice.start + splice.length, state);
    const uint32_t part = p.find_part(splice.start);
    if (part != Qel::Partitioning<uint64_t>::kNoPart && delta) p.shift_after(part, delta);
  };
  // Replaced data has to be computed again and is not foldable until then.
  apply(file.pending, true);
  apply(file.proposals, false);
  recount_pending();
}

// Finds the zone at `range.start` (the end is not used) and appends its range in every file, in
// the order of `keys_`. A file without that side or entry gets {0, 0}, so callers can index the
// result by file. When it answers false, nothing was appended.
bool DynDiffFoldingProposer::corresponding(uint32_t file_key, const Range1& range, std::vector<Range1>& out) const {
  const DiffController& c = controller();
  const DiffController::SAnnotatedTextAssociation* association =
      c.find_association_at(int32_t(file_key), SPositionRange{range.start, range.start + 1});
  if (!association) return false;
  const MergeController::SMergeAnnotatedTextAssociation* record = merge_->merge_record(association);
  if (!record) return false;
  const int32_t own_side = merge_->side_of_file(int32_t(file_key));
  if (own_side < 0) return false;
  const std::vector<SPositionRange> ranges = merge_->association_ranges(*association);
  std::vector<uint64_t> starts(ranges.size()), ends(ranges.size());
  for (size_t s = 0; s < ranges.size(); ++s) {
    starts[s] = ranges[s].start;
    ends[s] = ranges[s].end;
  }
  if (size_t(own_side) >= ranges.size()) return false;
  // Agglomerates exist only with a zone comparator: without one the zones
  // themselves are read, as the processing reads them.
  const bool agglomerated = merge_->zone_comparator() != nullptr;
  MergeController::CompletedSideView view;
  view.set_up(uint32_t(own_side), starts.data(), ends.data(), *record, true, agglomerated);
  const MergeController::CompletedSideView::Limits limits(view);
  // Searches for the first limit after the position; the entry wanted begins one before it. With
  // limits 0, 40 and 100, position 50 gives `low` 2 and entry 1, and so does position 40.
  uint32_t low = 0, high = limits.count();
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (limits.at(middle) <= range.start)
      low = middle + 1;
    else
      high = middle;
  }
  if (low == 0 || view.count() == 0) return false;
  // A position at or after the last limit is held to the last entry.
  const uint32_t entry = std::min(low - 1, view.count() - 1);
  for (const uint32_t key : keys_) {
    const int32_t side = merge_->side_of_file(int32_t(key));
    if (side < 0 || size_t(side) >= ranges.size()) {
      out.push_back({0, 0});
      continue;
    }
    // The same entry number in the views of two sides denotes corresponding ranges, so the index
    // found on the own side serves for the others.
    MergeController::CompletedSideView other;
    other.set_up(uint32_t(side), starts.data(), ends.data(), *record, true, agglomerated);
    if (entry >= other.count()) {
      out.push_back({0, 0});
      continue;
    }
    const MergeController::CompletedSideView::Entry e = other.at(entry);
    out.push_back({e.start, e.end});
  }
  return true;
}

void DynDiffFoldingProposer::corresponding_stretches(uint32_t file_key, const Range1& range,
                                                     std::vector<SStretch>& out) {
  std::vector<Range1> stretches;
  if (!corresponding(file_key, range, stretches)) return;
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == file_key) continue;
    std::vector<Range1> proposals;
    propose(keys_[i], stretches[i], proposals);
    // Several proposals in the corresponding range give no single counterpart, so such a file is
    // left out.
    if (proposals.size() == 1)
      out.push_back({keys_[i], proposals[0].start, proposals[0].end - proposals[0].start, items_per_line()});
  }
}

void DynDiffFoldingProposer::corresponding_positions(uint32_t file_key, uint64_t position,
                                                     std::vector<SPosition>& out) {
  std::vector<Range1> stretches;
  // An empty range is enough here, since only its start is looked up.
  if (!corresponding(file_key, Range1{position, position}, stretches)) return;
  for (size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == file_key) continue;
    std::vector<Range1> proposals;
    propose(keys_[i], stretches[i], proposals);
    if (proposals.size() == 1) out.push_back({keys_[i], proposals[0].start});
  }
}

}  // namespace Qel::Differentiation::DynamicText
