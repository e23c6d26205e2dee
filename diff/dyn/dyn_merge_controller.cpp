/*
 * Keeps, for each text association of a diff controller, a list of merge zones across the files of
 * a schema, and offers a per-side view of such a list. Events from the diff controller arrive
 * through a receiver, mark zones as changed and queue the association in to_update_. The update
 * then takes the queue one association at a time, recomputes its zones from the chain's couples,
 * asks the schema for each zone's answer, imposes the result on the couples beyond the chain and
 * tells the listeners. Records and queue entries are keyed by the association's address, so they
 * must go when the association does. Ranges written {1, 0} mean "nothing yet" throughout, while
 * {5, 5} is a real, empty place.
 */
#include "diff/dyn/dyn_merge_controller.h"

#include <algorithm>

#include "diff/dyn/dyn_ranges.h"
#include "diff/dyn/dyn_tasks.h"
#include "foundation/concurrency/qel_runnable.h"

namespace Qel::Differentiation::DynamicText {

using View = MergeController::CompletedSideView;

void View::set_up(uint32_t side, const uint64_t* starts, const uint64_t* ends, const Seq::ZoneOfInterestList& list,
                  const Seq::ZoneOfInterestAgglomerates& agglomerates, bool is_completed, bool is_agglomerated) {
  completed = is_completed;
  agglomerated = is_agglomerated;
  start = starts[side];
  end = ends[side];
  agglomerates_.emplace(agglomerates, list, side);
  list_.emplace(list, side);
}

// In a completed view the stretches between zones are entries too: odd indexes are zones, even
// ones the text around them. With two zones, index 0 runs from the side's start to zone 0, 1 is
// zone 0, 2 the text between, 3 zone 1, and 4 runs from zone 1 to the side's end. A stretch can be
// empty.
View::Entry View::at(uint32_t index) const {
  if (!completed) return wrapped(index);
  if (index & 1) return wrapped(index / 2);
  const uint32_t k = index / 2;
  Entry stretch;
  stretch.metadata = Seq::SZoneOfInterestMetadata(kStretchFlags);
  stretch.start = k == 0 ? start : wrapped(k - 1).end;
  stretch.end = k == wrapped_count() ? end : wrapped(k).start;
  return stretch;
}

// With n zones there are n + 1 stretches around them, so even an empty list gives one entry, which
// covers the whole side.
uint32_t View::count() const { return completed ? 2 * wrapped_count() + 1 : wrapped_count(); }

// A completed view puts the side's start and end around the wrapped positions, which shifts them
// by one: limit 1 is wrapped position 0, the start of the first zone.
uint64_t View::Limits::at(uint32_t index) const {
  if (!view_->completed) return view_->wrapped_position(index);
  if (index == 0) return view_->start;
  if (index + 1 == count_) return view_->end;
  return view_->wrapped_position(index - 1);
}

}  // namespace Qel::Differentiation::DynamicText

// --- the merge controller -------------------------------------------------------

namespace Qel::Differentiation::DynamicText {

namespace {

using Metadata = Seq::SZoneOfInterestMetadata;

constexpr uint32_t kBatchEnd = DiffController::kLastOfBatch;

// A range whose start is past its end is neutral and gives back the other one. Otherwise the
// result is the hull, gap included: {2, 4} and {7, 9} give {2, 9}.
SPositionRange unite(const SPositionRange& a, const SPositionRange& b) {
  if (a.start > a.end) return b;
  if (b.start > b.end) return a;
  return {std::min(a.start, b.start), std::max(a.end, b.end)};
}

// A never-breaking breaker for the update an event runs at once.
class NeverBreak final : public QelRunnableBreaker {
 public:
  bool keep_going() override { return true; }
};

// Sets the count and zeroes all the items, old ones included, so cursors left from a previous
// association do not survive.
void grow(FixedStorage<uint32_t>& storage, uint32_t n) {
  if (!storage.set_count(n)) throw std::bad_alloc();
  for (uint32_t i = 0; i < n; ++i) *storage.item(i) = 0;
}

}  // namespace

void View::set_up(uint32_t side, const uint64_t* starts, const uint64_t* ends,
                  const MergeController::SMergeAnnotatedTextAssociation& record, bool is_completed,
                  bool is_agglomerated) {
  set_up(side, starts, ends, record.zones, record.agglomerates, is_completed, is_agglomerated);
}

// --- sides ----------------------------------------------------------------------------

void MergeController::SSide::reset(uint64_t length) {
  // Both levels begin as one unset part over the whole text. Level 0 feeds the solved flag of a
  // zone and level 1 the draft flag.
  for (int level = 0; level < 2; ++level) {
    levels[level].reset(0, length, false);
    cursor[level] = 0;
  }
}

void MergeController::SSide::splice(const Seq::SSplice& edit) {
  for (int level = 0; level < 2; ++level) {
    Qel::Partitioning<uint64_t>& p = levels[level];
    // A partition without extent has no part to stretch, so it starts again, unset, with the
    // inserted length.
    if (p.is_empty()) {
      p.reset(0, edit.inserted, false);
      continue;
    }
    const uint64_t at = std::min(edit.position, p.end());
    uint32_t part = p.find_part(at);
    if (part == Qel::Partitioning<uint64_t>::kNoPart) part = 0;
    // The removed stretch joins the part at the edit, which then takes the
    // difference of the lengths.
    if (edit.removed != 0) {
      // Giving the removed stretch the state of the part at the edit makes it belong to that part,
      // so the change of length below falls on one part. The part is looked up again because
      // set_range may have renumbered the parts.
      p.set_range(at, std::min(p.end(), at + edit.removed), p.state(part));
      part = p.find_part(at);
    }
    // The removal is cut at the partition's end, so the shift cannot take away more than there is.
    // Removing 5 and inserting 2 gives a delta of -3; equal lengths move nothing.
    const uint64_t removed = std::min(edit.removed, p.end() - at);
    const int64_t delta = int64_t(edit.inserted) - int64_t(removed);
    if (delta != 0) p.shift_after(part, delta);
    // Part numbers may have changed, so the remembered one is dropped.
    cursor[level] = 0;
  }
}

// Returns bit 0 if a set part of level 0 meets [start, end), and bit 1 likewise for level 1. An
// empty range gives 0, even inside a set part. The part found is remembered as the hint for the
// next lookup, which helps when zones are asked for in order.
uint32_t MergeController::SSide::flags_over(uint64_t start, uint64_t end) {
  uint32_t flags = 0;
  if (start >= end) return 0;
  for (int level = 0; level < 2; ++level) {
    const Qel::Partitioning<uint64_t>& p = levels[level];
    if (p.is_empty()) continue;
    // The cursor is passed as a hint only while it still names an existing part.
    uint32_t part = p.find_part(start, cursor[level] < p.count() ? cursor[level] : Qel::Partitioning<uint64_t>::kNoPart);
    if (part == Qel::Partitioning<uint64_t>::kNoPart) part = 0;
    cursor[level] = part;
    for (; part < p.count() && p.boundary(part) < end; ++part)
      if (p.state(part)) {
        flags |= 1u << level;
        break;
      }
  }
  return flags;
}

// --- records ---------------------------------------------------------------------------

void MergeController::SMergeAssocToUpdate::unite(const std::vector<SPositionRange>& more, uint32_t first,
                                                 uint32_t count) {
  // Sides seen for the first time get the neutral range, so the union below simply takes the new
  // one.
  if (ranges.size() < more.size()) ranges.resize(more.size(), SPositionRange{1, 0});
  for (size_t s = 0; s < more.size(); ++s) ranges[s] = DynamicText::unite(ranges[s], more[s]);
  // Without zones only the ranges grow. Letting a count of 0 through would stretch the run to an
  // index that means nothing.
  if (count == 0) return;
  if (zone_count == 0) {
    first_zone = first;
    zone_count = count;
    return;
  }
  // The run stays contiguous, so zones between the two are taken in as well: zones 2 to 4 joined
  // with zone 7 give first 2 and count 6.
  const uint32_t end = std::max(first_zone + zone_count, first + count);
  first_zone = std::min(first_zone, first);
  zone_count = end - first_zone;
}

// An empty but valid range such as {5, 5} counts here; only inverted ones do not.
bool MergeController::SMergeAssocToUpdate::has_ranges() const {
  for (const SPositionRange& r : ranges)
    if (r.start <= r.end) return true;
  return false;
}

// Reads the changes [first, end), cut at the list's count, and skips ignored ones. None left gives
// yes (the files match there), all still waiting for details gives unknown, and a single detailed
// one is enough for no, even among pending ones. An empty run therefore gives yes.
QelTriState MergeController::couple_state(const Seq::IChangeListConst& changes, uint32_t first, uint32_t end) {
  bool all_pending = true, all_matched = true;
  for (uint32_t i = first; i < end && i < changes.count(); ++i) {
    const Seq::SChange c = changes.item(i);
    if (c.ignored()) continue;
    all_matched = false;
    if (!c.needs_details()) all_pending = false;
  }
  if (all_matched) return QelTriState::yes;
  return all_pending ? QelTriState::unknown : QelTriState::no;
}

// --- life cycle ----------------------------------------------------------------------------

MergeController::MergeController() : receiver_(*this), metadata_computer_(*this) {}

// Deactivating takes the receiver, a member of this object, off the diff controller's listener
// lists before it is destroyed.
MergeController::~MergeController() {
  if (active_) set_active(false, nullptr);
}

void MergeController::set_diff_controller(DiffController* controller, bool deactivate) {
  restore_information_ = std::make_shared<DiffController::RestoreInformation>();
  if (active_ && deactivate) set_active(false, restore_information_.get());
  diff_controller_ = controller;
  if (diff_controller_ && schema_) set_active(true, restore_information_.get());
}

void MergeController::set_schema(MergeSchema* schema) {
  restore_information_ = std::make_shared<DiffController::RestoreInformation>();
  // Deactivation must come before schema_ is replaced, because set_active reads from schema_ the
  // couples it has to remove.
  if (active_) set_active(false, restore_information_.get());
  schema_ = schema;
  if (diff_controller_ && schema_) {
    set_active(true, restore_information_.get());
    // The old couples left keeping their indexes, so this last step comes after the new schema's
    // couples have joined.
    diff_controller_->remove_marked_couples();
  }
}

// Without a schema this gives null and a count of 0, so loops over the files do nothing.
const int32_t* MergeController::schema_files(uint32_t& count) const {
  count = 0;
  return schema_ ? schema_->get_files(count) : nullptr;
}

const SCouple* MergeController::schema_couples(uint32_t& count) const {
  count = 0;
  return schema_ ? schema_->get_couples(count) : nullptr;
}

// Switches the connection to the diff controller on or off. The couples come first, since
// activation ends by building records that need them. Records and queue are emptied in both
// directions, so nothing computed under the former state is kept.
void MergeController::set_active(bool active, DiffController::RestoreInformation* restore) {
  uint32_t couple_count = 0;
  const SCouple* couples = schema_couples(couple_count);
  const uint32_t chain = schema_ ? schema_->get_chain_length() : 0;
  // 1. The schema's couples join the diff controller (those beyond the
  // chain with a master), or leave it keeping their indexes.
  for (uint32_t k = 0; k < couple_count; ++k) {
    if (active)
      static_cast<void>(diff_controller_->add_couple(couples[k], k >= chain, &receiver_));
    else if (diff_controller_->find_couple(couples[k]) >= 0)
      diff_controller_->remove_couple(couples[k], true, restore);
  }
  // 2.
  active_ = active;
  records_.clear();
  to_update_.clear();
  if (!active) {
    // 3.
    diff_controller_->remove_object_listener(&receiver_);
    diff_controller_->remove_difference_listener_everywhere(&receiver_);
    return;
  }
  // 4. The files' sides, the couples' states, the sides' levels.
  file_to_side_.assign(diff_controller_->file_count(), -1);
  // Maps a file number to its place in the schema. Files outside the schema keep -1, which the
  // event handlers use to ignore them.
  uint32_t file_count = 0;
  const int32_t* files = schema_files(file_count);
  for (uint32_t s = 0; s < file_count; ++s)
    if (files[s] >= 0 && size_t(files[s]) < file_to_side_.size()) file_to_side_[size_t(files[s])] = int32_t(s);
  if (!couple_states_.set_count(couple_count) || !sides_.set_count(file_count)) throw std::bad_alloc();
  for (uint32_t k = 0; k < couple_count; ++k) *couple_states_.item(k) = QelTriState::unknown;
  for (uint32_t s = 0; s < file_count; ++s) {
    const QelTextEnumerator::Ptr text = diff_controller_->get_text_source(files[s]);
    // A file without a text source, or with a negative length, gets a length of 0.
    sides_.item(s)->reset(text ? uint64_t(std::max<int64_t>(0, text->get_length())) : 0);
  }
  // 5. Every association as if just added.
  for (const std::unique_ptr<SAnnotatedTextAssociation>& a : diff_controller_->associations()) on_object(*a, 1);
  // Listening starts after the existing associations have been handed over by direct calls, so
  // they are not announced a second time by this class.
  diff_controller_->add_object_listener(&receiver_);
}

// Null and an already registered listener are ignored, so a listener is told once per evolution.
void MergeController::add_merge_listener(MergeEvents* listener) {
  if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void MergeController::remove_merge_listener(MergeEvents* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

const MergeController::SMergeAnnotatedTextAssociation* MergeController::merge_record(
    const SAnnotatedTextAssociation* association) const {
  const auto it = records_.find(association);
  return it == records_.end() ? nullptr : it->second.get();
}

// Gives -1 for a negative number, one beyond the table, or a file the schema does not use.
int32_t MergeController::side_of_file(int32_t file) const {
  return file >= 0 && size_t(file) < file_to_side_.size() ? file_to_side_[size_t(file)] : -1;
}

// One range per schema file, in schema order, which is the order of the coordinates in zones and
// points. A side the association lacks gets {0, 0}, a valid empty range and not the neutral {1,
// 0}.
std::vector<SPositionRange> MergeController::association_ranges(const SAnnotatedTextAssociation& association) const {
  uint32_t count = 0;
  const int32_t* files = schema_files(count);
  std::vector<SPositionRange> out(count, SPositionRange{0, 0});
  for (uint32_t s = 0; s < count; ++s)
    if (const DiffController::SAnnotatedTextAssociationSide* side = association.side(files[s]))
      out[s] = get_side_range(*side);
  return out;
}

Qel::SPointDyn MergeController::point_of(const std::vector<SPositionRange>& ranges, bool end) const {
  Qel::SPointDyn p(uint32_t(ranges.size()), 0);
  for (uint32_t s = 0; s < ranges.size(); ++s) p.set(s, end ? ranges[s].end : ranges[s].start);
  return p;
}

// A new record has only its association set. The created flag tells the caller to run
// initialise_record, which gives the zones their extent and queues the association.
MergeController::SMergeAnnotatedTextAssociation& MergeController::fetch_record(
    const SAnnotatedTextAssociation& association, bool* created) {
  std::unique_ptr<SMergeAnnotatedTextAssociation>& slot = records_[&association];
  if (created) *created = !slot;
  if (!slot) {
    slot = std::make_unique<SMergeAnnotatedTextAssociation>();
    slot->association = &association;
  }
  return *slot;
}

// Throws away what the record had computed and begins again from the association's present ranges.
// The agglomerates go too, as they were built on the former zones. With no schema files it stops
// there and queues nothing.
void MergeController::initialise_record(SMergeAnnotatedTextAssociation& record) {
  const std::vector<SPositionRange> ranges = association_ranges(*record.association);
  record.comparator = zone_comparator_;
  record.agglomerates.clear();
  if (ranges.empty()) return;
  record.zones.reset(point_of(ranges, false), point_of(ranges, true));
  // Everything is to compute: the association waits for an update.
  fetch_to_update(*record.association).unite(ranges, 0, 0);
}

// A new entry starts with neutral ranges on all sides. Merely fetching it is enough to put the
// association in the queue.
MergeController::SMergeAssocToUpdate& MergeController::fetch_to_update(const SAnnotatedTextAssociation& association) {
  SMergeAssocToUpdate& entry = to_update_[&association];
  if (!entry.association) {
    entry.association = &association;
    uint32_t count = 0;
    schema_files(count);
    entry.ranges.assign(count, SPositionRange{1, 0});
  }
  return entry;
}

// --- events -----------------------------------------------------------------------------------

void MergeController::DiffEventsReceiver::on_new_differences(const DiffController::SNewDifferencesEvent& event) {
  owner_->on_new_differences(event);
}
void MergeController::DiffEventsReceiver::side_set(int32_t, const SAnnotatedTextAssociation& association) {
  owner_->on_side_set(association);
}
void MergeController::DiffEventsReceiver::object_added_or_removed(const SPositionedTextItem& object, int32_t added) {
  owner_->on_object(object, added);
}
void MergeController::DiffEventsReceiver::side_changed(int32_t file, const SAnnotatedTextAssociation& association,
                                                       const DiffController::SEdit& edit, int32_t placement,
                                                       const SPositionRange& range) {
  owner_->on_side_changed(file, association, edit, placement, range);
}

void MergeController::on_new_differences(const DiffController::SNewDifferencesEvent& event) {
  if (!active_ || !event.association) return;
  // The couple field carries the index together with the end-of-batch flag, so it must be masked
  // before it is used as an index.
  const uint32_t couple = event.couple & DiffController::SComparisonRange::kCoupleMask;
  if (couple >= diff_controller_->couples().size()) return;
  const DiffController::SFilesPair& pair = diff_controller_->couples()[couple];
  const int32_t s0 = side_of_file(pair.first_file), s1 = side_of_file(pair.second_file);
  if (s0 < 0 || s1 < 0) return;
  bool created = false;
  SMergeAnnotatedTextAssociation& record = fetch_record(*event.association, &created);
  if (created) initialise_record(record);
  // Marks the touched part of the two sides as changed. The zones themselves are recomputed later
  // by update, which also works out the ranges to report; this is why the queue entry gets no
  // range here.
  record.zones.mark_changed(uint32_t(s0), uint32_t(s1),
                            Seq::SRange2{{event.start, event.second_start}, {event.end, event.second_end}});
  static_cast<void>(fetch_to_update(*event.association));
  // While in_update_ is set, the zones are brought up to date at once, but only on the last event
  // of a batch, so that a batch of ten events costs one update and not ten.
  if ((event.couple & kBatchEnd) != 0 && in_update_) {
    NeverBreak never;
    bool pending = false;
    update(false, pending, &never);
  }
}

// Unlike on_object, this starts over even when a record exists, because the association's extent
// itself was set anew.
void MergeController::on_side_set(const SAnnotatedTextAssociation& association) {
  if (!active_) return;
  initialise_record(fetch_record(association));
}

void MergeController::on_object(const SPositionedTextItem& object, int32_t added) {
  if (!active_) return;
  const auto* association = dynamic_cast<const SAnnotatedTextAssociation*>(&object);
  if (!association) return;
  if (added) {
    bool created = false;
    SMergeAnnotatedTextAssociation& record = fetch_record(*association, &created);
    if (created) initialise_record(record);
  } else {
    // Both maps hold the address of the association, so neither entry may outlive it.
    records_.erase(association);
    to_update_.erase(association);
  }
}

// Moves the zones of one association along with a splice of one file. Placement is 1 when both
// ends of the side lie before the insertion point, 0 when only the start does, and -1 when the
// start does not.
void MergeController::on_side_changed(int32_t file, const SAnnotatedTextAssociation& association,
                                      const DiffController::SEdit& edit, int32_t placement,
                                      const SPositionRange& range) {
  if (!active_) return;
  const int32_t side = side_of_file(file);
  if (side < 0) return;
  bool created = false;
  SMergeAnnotatedTextAssociation& record = fetch_record(association, &created);
  const Seq::SSplice splice{uint64_t(edit.position), uint64_t(edit.removed), uint64_t(edit.inserted)};
  std::vector<SPositionRange> reported(sides_.count(), SPositionRange{1, 0});
  uint32_t first = 0, count = 0;
  if (created) {
    initialise_record(record);
  } else {
    std::vector<SPositionRange> ranges = association_ranges(association);
    // The diff controller announces the edit before it moves its coordinates, so the association
    // still shows the old range on this side. The range after the edit has to come from the event.
    ranges[size_t(side)] = range;
    Seq::SPointPair zone;
    Seq::SReplaceResult replaced;
    record.zones.splice_edit(uint32_t(side), splice, point_of(ranges, false), point_of(ranges, true), placement,
                             Metadata(), zone, replaced);
    // The splice answers with the extent it disturbed on each side. It goes into the queue entry,
    // so the next evolution covers it along with what is recomputed.
    for (uint32_t s = 0; s < reported.size() && s < zone.first.count(); ++s)
      reported[s] = SPositionRange{zone.first[s], zone.second[s]};
    first = replaced.first;
    count = replaced.inserted;
  }
  // One edit can meet several associations and is announced for each. The side's levels belong to
  // the file as a whole, so they follow the edit once, with the built-in association, which spans
  // the whole file.
  if (association.key == diff_controller_->built_in_association_key()) sides_.item(uint32_t(side))->splice(splice);
  fetch_to_update(association).unite(reported, first, count);
}

// --- update --------------------------------------------------------------------------------------

void MergeController::update(bool, bool& pending, QelRunnableBreaker* breaker) {
  // Works through the queue until it is empty or the breaker stops it, then reports all evolutions
  // together. On the early return below, pending is left as the caller set it.
  uint32_t file_count = 0;
  schema_files(file_count);
  // 1.
  if (!active_ || file_count < 2) return;
  // 2.
  const bool was_in_update = in_update_;
  // Imposing a merge can make the diff controller report new differences. With the flag down,
  // on_new_differences just queues them and does not start a nested update.
  in_update_ = false;
  std::vector<SMergeEvolution> evolutions;
  try {
    // 3.
    while (!to_update_.empty()) {
      auto it = to_update_.begin();
      update_association(it->second, breaker, evolutions);
      const auto record = records_.find(it->first);
      // An association whose zones are still dirty, for instance after an interrupted computation,
      // stays queued, and so pending ends up true. One without a record leaves the queue.
      if (record == records_.end() || !record->second->zones.has_dirty()) to_update_.erase(it);
      // The breaker is asked here after an association has been handled, so each call gets through
      // at least one step of work.
      if (breaker && !breaker->keep_going()) break;
    }
  } catch (...) {
    // The flag is put back on failure too; otherwise later batches would no longer trigger an
    // update.
    in_update_ = was_in_update;
    throw;
  }
  // 4.
  if (!evolutions.empty()) evolutions.back().flags |= SMergeEvolution::kLastOfBatch;
  // The loop runs over a copy, so a listener may add or remove itself while being called. One that
  // is removed midway is still called for this batch.
  const std::vector<MergeEvents*> listeners = listeners_;
  for (MergeEvents* listener : listeners)
    for (const SMergeEvolution& evolution : evolutions) listener->merge_changed(evolution);
  // 5.
  in_update_ = was_in_update;
  pending = !to_update_.empty();
}

// Recomputes one association's zones and appends one evolution. The order matters: the couples'
// lists are fetched first since the metadata computer reads them, the merge is imposed once the
// zones are up to date, and the lists are released at the end.
void MergeController::update_association(SMergeAssocToUpdate& entry, QelRunnableBreaker* breaker,
                                         std::vector<SMergeEvolution>& evolutions) {
  const SAnnotatedTextAssociation& association = *entry.association;
  SMergeAnnotatedTextAssociation& record = fetch_record(association);
  // 1.
  uint32_t file_count = 0, couple_count = 0;
  const int32_t* files = schema_files(file_count);
  const SCouple* couples = schema_couples(couple_count);
  const std::vector<SPositionRange> ranges = association_ranges(association);
  const Qel::SPointDyn start = point_of(ranges, false), end = point_of(ranges, true);
  // Zones built for a different number of sides cannot be updated in place and start again over
  // the full extent.
  if (record.zones.side_count() != file_count) record.zones.reset(start, end);
  // 2.
  diff_controller_->get_couples_associations_lists(association, files, file_count, couples, couple_count,
                                                   couples_lists_);
  // 3.
  metadata_computer_.set_up(&association, &record);
  // 4.
  const uint32_t chain = std::min(schema_->get_chain_length(), couple_count);
  // Zones are built from the chain's couples alone. Those beyond it are only consulted for the
  // metadata, and receive the result in impose.
  const Seq::SComparisonChain comparison{chain, couples_lists_.pointers.data()};
  Seq::SPointPair extent;
  Seq::SReplaceResult replaced;
  record.zones.update(comparison, start, end, extent, replaced, &metadata_computer_, breaker);
  // 5.
  std::vector<SPositionRange> recomputed(file_count, SPositionRange{1, 0});
  for (uint32_t s = 0; s < file_count && s < extent.first.count(); ++s)
    recomputed[s] = SPositionRange{extent.first[s], extent.second[s]};
  // What events gathered since the last update is joined with what was recomputed now, so
  // listeners get both in one evolution.
  entry.unite(recomputed, replaced.first, replaced.inserted);
  SMergeEvolution evolution;
  evolution.association = &association;
  evolution.ranges = entry.ranges;
  // The gathered run may refer to zones that no longer exist. A run of 3 from zone 4, with 5 zones
  // left, is cut to 1.
  evolution.first_zone = std::min(entry.first_zone, record.zones.count());
  evolution.zone_count = std::min(entry.zone_count, record.zones.count() - evolution.first_zone);
  // The entry is emptied because it may stay in the queue; the next pass must report only what
  // comes after this one.
  entry.ranges.assign(file_count, SPositionRange{1, 0});
  entry.first_zone = entry.zone_count = 0;
  impose(record, evolution);
  if (zone_comparator_) {
    record.comparator = zone_comparator_;
    record.agglomerates.update(record.zones, *zone_comparator_, replaced);
  }
  couples_lists_.clear();
  evolutions.push_back(std::move(evolution));
}

void MergeController::ZoiMetadataComputer::set_up(const SAnnotatedTextAssociation* a,
                                                  SMergeAnnotatedTextAssociation* r) {
  association = a;
  record = r;
  uint32_t files = 0, couples = 0;
  owner_->schema_files(files);
  owner_->schema_couples(couples);
  grow(side_cursors, files);
  grow(couple_cursors, couples);
}

// Fills one zone's metadata: solved and draft from the sides' levels, then the state of each
// couple over the zone, and last the schema's answer to those states.
void MergeController::ZoiMetadataComputer::compute(const Seq::SZoneCandidate& candidate, Metadata* word) {
  MergeController& m = *owner_;
  uint32_t file_count = 0, couple_count = 0;
  const SCouple* couples = m.schema_couples(couple_count);
  m.schema_files(file_count);
  // 1. The sides' resolution levels over the zone.
  uint32_t levels = 0;
  for (uint32_t s = 0; s < file_count && s < m.sides_.count(); ++s)
    if (s < candidate.start.count() && s < candidate.end.count())
      levels |= m.sides_.item(s)->flags_over(candidate.start[s], candidate.end[s]);
  word->set_solved((levels & 1) != 0);
  word->set_draft((levels & 2) != 0);
  // 2. Each couple's state over the zone.
  const uint32_t chain = std::min(m.schema_->get_chain_length(), couple_count);
  bool differences = false, replacement = false;
  for (uint32_t k = 0; k < couple_count; ++k) {
    const Seq::IAssociationListConst* list = k < m.couples_lists_.pointers.size() ? m.couples_lists_.pointers[k] : nullptr;
    const auto* over = dynamic_cast<const Seq::AssociationListOverChangeList*>(list);
    const Seq::IChangeListConst* changes = over ? over->changes() : nullptr;
    QelTriState state = QelTriState::yes;
    uint32_t first = 0, last = 0;
    bool located = true;
    // For a chain couple the candidate already gives the run of changes inside the zone. Other
    // couples took no part in building the zones, so their changes must be looked up by position.
    if (k < chain && k < candidate.before.count() && k < candidate.after.count()) {
      first = candidate.before[k];
      last = candidate.after[k];
    } else {
      const int32_t a = m.side_of_file(int32_t(couples[k].first)), b = m.side_of_file(int32_t(couples[k].second));
      const int32_t index = k < m.couples_lists_.couple_indexes.size() ? m.couples_lists_.couple_indexes[k] : -1;
      if (a < 0 || b < 0 || !changes ||
          (index >= 0 && m.diff_controller_->awaits_whole_comparison(*association, uint32_t(index)))) {
        // Not compared yet: nothing is known of the couple there.
        located = false;
      } else {
        const uint64_t s0 = candidate.start[uint32_t(a)], e0 = candidate.end[uint32_t(a)];
        const uint64_t s1 = candidate.start[uint32_t(b)], e1 = candidate.end[uint32_t(b)];
        // If the zone is empty in both files of the couple, the run stays empty and the couple
        // counts as matched there.
        if (s0 < e0 || s1 < e1) {
          // The changes that meet the zone's ranges: they must lie inside
          // them, else the list cannot say. Ends grow on both sides: the
          // first change not wholly before the zone is found by halves.
          const uint32_t n = changes->count();
          // Finds the first change that is not wholly before the zone in both files; ends that
          // grow on both sides make the halving valid.
          uint32_t lo = 0, hi = n;
          while (lo < hi) {
            const uint32_t mid = (lo + hi) / 2;
            const Seq::SChange c = changes->item(mid);
            if (c.end[0] <= s0 && c.end[1] <= s1)
              lo = mid + 1;
            else
              hi = mid;
          }
          first = last = lo;
          for (; last < n; ++last) {
            const Seq::SChange c = changes->item(last);
            if (c.start[0] >= e0 && c.start[1] >= e1) break;
            // A change that crosses the zone's border says nothing certain about the zone alone.
            // For a zone 10 to 20, a change 12 to 25 makes the couple unknown.
            if (c.start[0] < s0 || c.start[1] < s1 || c.end[0] > e0 || c.end[1] > e1) {
              located = false;
              break;
            }
          }
        }
      }
    }
    if (!located)
      state = QelTriState::unknown;
    else if (changes)
      state = couple_state(*changes, first, last);
    *m.couple_states_.item(k) = state;
    // An unknown couple counts as a difference too, so a zone is not shown as equal before it has
    // been compared.
    if (state != QelTriState::yes) {
      differences = true;
      if (located && changes)
        for (uint32_t i = first; i < last && !replacement; ++i) {
          const Seq::SChange c = changes->item(i);
          // A replacement needs units on both sides: 10 to 12 against 30 to 33 is one, 10 to 10
          // against 30 to 33 is a plain insertion. The first one found ends the search.
          replacement = !c.ignored() && c.start[0] < c.end[0] && c.start[1] < c.end[1];
        }
    }
  }
  word->set_differences(differences);
  word->set_replacement(replacement);
  // 3. The schema's answer.
  uint32_t file_index = 0;
  // The schema reads the states of all its couples, so this has to follow the loop that fills
  // them.
  const int32_t answer = m.schema_->resolve(m.couple_states_.data(), file_index);
  word->set_mergeable(uint32_t(answer));
  // The file index has a meaning only with a clean answer, and just its low 8 bits are stored.
  // Otherwise the preferred side is 0.
  word->set_preferred_side(answer == MergeSchema::kClean ? (file_index & 0xFF) : 0);
}

// --- the merge imposed on dependent couples -----------------------------------------------------

void MergeController::impose(SMergeAnnotatedTextAssociation& record, const SMergeEvolution& recomputed) {
  // Turns the zones into changes for the couples beyond the chain. For each it finds a range that
  // can be replaced without cutting anything, builds the changes inside it and hands them to the
  // diff controller.
  uint32_t couple_count = 0;
  const SCouple* couples = schema_couples(couple_count);
  const SAnnotatedTextAssociation& association = *record.association;
  const Seq::ZoneOfInterestList& zones = record.zones;
  // While a couple of the chain is not compared yet the zones are
  // provisional: what lies outside them is not known to be equal.
  const uint32_t chain = std::min(schema_->get_chain_length(), couple_count);
  for (uint32_t k = 0; k < chain; ++k) {
    const int32_t index = diff_controller_->find_couple(couples[k]);
    if (index >= 0 && diff_controller_->awaits_whole_comparison(association, uint32_t(index))) {
      // Remembers that evolutions were passed over. They are not kept, so the next imposition has
      // to cover everything.
      record.imposition_pending = true;
      return;
    }
  }
  SMergeEvolution evolution = recomputed;
  if (record.imposition_pending) {
    record.imposition_pending = false;
    // Makes up for the evolutions passed over while the chain was waiting, by taking the whole
    // association and all its zones.
    evolution.ranges = association_ranges(association);
    evolution.first_zone = 0;
    evolution.zone_count = zones.count();
  }
  if (evolution.zone_count == 0 && !std::any_of(evolution.ranges.begin(), evolution.ranges.end(),
                                                 [](const SPositionRange& r) { return r.start <= r.end; }))
    return;
  for (uint32_t k = chain; k < couple_count; ++k) {
    const int32_t files[2] = {int32_t(couples[k].first), int32_t(couples[k].second)};
    if (!association.side(files[0]) || !association.side(files[1])) continue;
    const int32_t index = diff_controller_->find_couple(couples[k]);
    if (index < 0) continue;
    const int32_t sides[2] = {side_of_file(files[0]), side_of_file(files[1])};
    if (sides[0] < 0 || sides[1] < 0) continue;
    const std::vector<SPositionRange> whole = association_ranges(association);
    // The range the imposition covers: the evolution's on the couple's two
    // files, with the zones it recomputed, widened until it cuts neither a
    // zone nor a change the couple had imposed.
    SPositionRange range[2];
    for (int s = 0; s < 2; ++s) {
      range[s] = size_t(sides[s]) < evolution.ranges.size() ? evolution.ranges[size_t(sides[s])] : SPositionRange{1, 0};
      // Brings a missing or inverted range to the one neutral form that the unions below skip.
      if (range[s].start > range[s].end) range[s] = SPositionRange{1, 0};
    }
    uint32_t first = evolution.first_zone, last = evolution.first_zone + evolution.zone_count;
    auto zone_range = [&](uint32_t z, int s) {
      // Each zone has two positions per side: 2z is its start and 2z + 1 its end.
      return SPositionRange{zones.position(2 * z, uint32_t(sides[s])), zones.position(2 * z + 1, uint32_t(sides[s]))};
    };
    for (uint32_t z = first; z < last; ++z)
      for (int s = 0; s < 2; ++s) range[s] = unite(range[s], zone_range(z, s));
    // If nothing gave a range on one file, an empty one at the side's start is used, so that start
    // never exceeds end from here on.
    for (int s = 0; s < 2; ++s)
      if (range[s].start > range[s].end) range[s] = SPositionRange{whole[size_t(sides[s])].start, whole[size_t(sides[s])].start};
    const Seq::TChangeList* dependent = nullptr;
    const int32_t master = diff_controller_->couples()[size_t(index)].master;
    // Looks for the changes already imposed on this couple under its present master. Without any,
    // only zones can widen the range.
    for (const DiffController::SDependentDiffExcerpt& e : association.dependent_excerpts)
      if (master >= 0 && e.master == uint32_t(master) && e.changes) dependent = e.changes.get();
    // Touching at a border is not meeting: {2, 5} does not meet {5, 9}. An empty range at 5 does
    // meet {5, 9}, and a non-empty {5, 8} meets the empty {5, 5}, so text beginning at an empty
    // range is taken in.
    auto meets = [&](const SPositionRange& a, const SPositionRange& r) {
      return a.start < r.start ? a.end > r.start : a.start < r.end || (a.start == r.start && a.start < a.end);
    };
    auto inside = [&](const SPositionRange& a, const SPositionRange& r) { return a.start >= r.start && a.end <= r.end; };
    // Each widening can reach further zones or changes, so this repeats until a pass widens
    // nothing. From 10 to 20, a zone 18 to 25 gives 10 to 25, and an imposed change 24 to 30 then
    // gives 10 to 30. The range only grows and stays within the zones and changes, so it ends.
    for (bool widened = true; widened;) {
      widened = false;
      auto take = [&](const SPositionRange r0, const SPositionRange r1) {
        // Meeting in one file is enough, and both files' ranges then grow together, as a zone or
        // change is taken whole or not at all.
        const bool meet = meets(r0, range[0]) || meets(r1, range[1]);
        if (meet && !(inside(r0, range[0]) && inside(r1, range[1]))) {
          range[0] = unite(range[0], r0);
          range[1] = unite(range[1], r1);
          widened = true;
        }
      };
      // Extends the run of zones backwards, and the next loop forwards, for as long as the
      // neighbour meets the range in either file. Zones follow each other in order, so the first
      // that does not meet ends the search for this pass.
      while (first > 0 && (meets(zone_range(first - 1, 0), range[0]) || meets(zone_range(first - 1, 1), range[1]))) {
        --first;
        take(zone_range(first, 0), zone_range(first, 1));
      }
      while (last < zones.count() && (meets(zone_range(last, 0), range[0]) || meets(zone_range(last, 1), range[1]))) {
        take(zone_range(last, 0), zone_range(last, 1));
        ++last;
      }
      if (dependent) {
        const Seq::SRange2 zone{{range[0].start, range[1].start}, {range[0].end, range[1].end}};
        for (uint32_t i = first_change_not_before(*dependent, zone); i < dependent->count(); ++i) {
          const Seq::SChange c = dependent->item(i);
          // Stops at a change that starts past the range in both files; one that is past it in a
          // single file may still meet it in the other.
          if (c.start[0] > range[0].end && c.start[1] > range[1].end) break;
          take(SPositionRange{c.start[0], c.end[0]}, SPositionRange{c.start[1], c.end[1]});
        }
      }
    }
    // 1-2. One change per zone inside the range.
    std::vector<Seq::SChange> given;
    for (uint32_t z = first; z < last; ++z) {
      const SPositionRange r0 = zone_range(z, 0), r1 = zone_range(z, 1);
      // A zone that is empty in both files of this couple concerns other files and gives no change
      // here.
      if (r0.start == r0.end && r1.start == r1.end) continue;
      if (!inside(r0, range[0]) || !inside(r1, range[1])) continue;
      const Metadata word = zones.metadata(z);
      Seq::SChange change({{r0.start, r1.start}}, {{r0.end, r1.end}}, false, 0, false);
      change.flags = 0;
      // A zone without differences is still given, but as an ignored change.
      change.set_ignored(!word.differences());
      // Details are asked for where the schema's answer is still the initial one and there is text
      // on both sides to compare. A pure insertion or removal has nothing to detail.
      change.set_needs_details(word.differences() && word.mergeable() == Metadata::kMergeableInitial &&
                               r0.start < r0.end && r1.start < r1.end);
      change.set_diff_algo(uint32_t(uint16_t(association.category)));
      change.set_level(1);
      given.push_back(change);
    }
    // 3.
    Seq::SRange2 changed;
    // Records hold the association as const, but its excerpt for this couple is what changes here.
    // The range is passed along with the changes because it also covers places where no change is
    // given.
    diff_controller_->impose_differentiation_master(const_cast<SAnnotatedTextAssociation&>(association),
                                                    uint32_t(index), range, given, changed);
  }
}

}  // namespace Qel::Differentiation::DynamicText
