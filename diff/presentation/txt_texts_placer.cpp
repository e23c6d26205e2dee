/*
 * Places several files on one common visual axis and answers each file's view for the part of the
 * axis it asks about. A side's folds and wrapping turn data positions into visual ones, and the
 * associator's aligned lists place those among the axis items. set_files comes first and
 * set_wrappings after it; both hand the side mappings to the associator. Differences from the
 * controller go to the associator, whose change notice comes back here and is passed to the sides'
 * placement listeners. Contractions, expansions and highlights of one file are carried to the
 * others while the placer is suspended.
 */
#include "diff/presentation/txt_texts_placer.h"

#include <algorithm>
#include <new>

#include "diff/seq/seq_role_mapping.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"

namespace Qel::Text {

namespace {

// Without a mapping, visual and data positions are the same and the answer is exact. Otherwise
// map_position fills a pair of stretches, read with index 0 on the side of the given position and
// index 1 on the answer's side, whichever way it goes; select_start picks the start of the
// answering stretch instead of its end.
uint64_t convert(const LinesProperties* lines, bool forward, uint64_t position, Qel::MappingCache* cache,
                 bool select_start, bool* inexact) {
  if (!lines || !lines->mapping) {
    if (inexact) *inexact = false;
    return position;
  }
  Qel::SRange2<uint64_t> mapped;
  lines->mapping->map_position(mapped, forward, position, cache);
  if (inexact) *inexact = position != mapped.end[0];
  return select_start ? mapped.start[1] : mapped.end[1];
}

}  // namespace

uint64_t lines_data_to_visual(const LinesProperties* lines, uint64_t position, Qel::MappingCache* cache,
                              bool select_start, bool* inexact) {
  return convert(lines, true, position, cache, select_start, inexact);
}

uint64_t lines_visual_to_data(const LinesProperties* lines, uint64_t position, Qel::MappingCache* cache,
                              bool select_start, bool* inexact) {
  return convert(lines, false, position, cache, select_start, inexact);
}

}  // namespace Qel::Text

namespace Qel::Differentiation::DynamicText {

using Qel::Text::SPresentedItems;
using Range1 = Qel::SRange1<uint64_t>;

// wxWidgets run-time class information: it lets map_sides_to_single and get_visual_position test
// an object with IsKindOf before they cast it down.
wxIMPLEMENT_ABSTRACT_CLASS(ScaledFoldedNWrappedVisualPositionMapping::LastMappingInfo, AlgorithmSpecificInfo);
wxIMPLEMENT_ABSTRACT_CLASS(TextsPlacer::SingleCoord, Qel::Text::PermanentVisualCoordinate);
wxIMPLEMENT_ABSTRACT_CLASS(TextsPlacer::PermanentCoord, Qel::Text::PermanentVisualCoordinate);

namespace {

constexpr char16_t kNeverRegistered[] = u"unregistering never-registered events interface";

// Takes out one entry, so a listener registered twice has to be removed twice; an unknown one
// throws instead of being ignored.
template <class T>
bool remove_listener(std::vector<T*>& listeners, T* listener) {
  const auto it = std::find(listeners.begin(), listeners.end(), listener);
  if (it == listeners.end()) throw QelError(QEL_ERR_INCONSISTENT, kNeverRegistered);
  listeners.erase(it);
  return true;
}

// One file at the role its side holds, for the single-file mappings of a
// side: the side's own mapping is side 0 of the visual mapping built for it.
const Seq::FileToRoleMapping& roles_for(Seq::Associator& associator, const Seq::SingleFileToRoleMapping& single) {
  return associator.alignment_on() ? static_cast<const Seq::FileToRoleMapping&>(associator) : single;
}

}  // namespace

// --- ScaledFoldedNWrappedVisualPositionMapping ------------------------------

ScaledFoldedNWrappedVisualPositionMapping::LastMappingInfo::LastMappingInfo(const LastMappingInfo& other)
    : Qel::AlgorithmSpecificInfo(other) {
  // The side caches are cloned and not shared, so that mapping with one copy does not disturb the
  // other; a side without a cache stays null.
  sides.resize(other.sides.size());
  for (size_t i = 0; i < sides.size(); ++i)
    if (other.sides[i]) sides[i] = static_cast<Qel::AlgorithmSpecificInfo*>(other.sides[i]->clone());
}

ScaledFoldedNWrappedVisualPositionMapping::LastMappingInfo*
ScaledFoldedNWrappedVisualPositionMapping::LastMappingInfo::clone() const {
  return new LastMappingInfo(*this);
}

// Without an associator there is one side; with one there is at least one, and missing folds or
// wrappings count as null. A role left out defaults to the side's index. build_side_mapping gives
// it explicitly, because there side 0 may stand for another role.
void ScaledFoldedNWrappedVisualPositionMapping::set_up(
    Seq::Associator* associator, const std::vector<const Text::FoldedPositions*>& folds,
    const std::vector<const Qel::PositionalMapping<uint64_t>*>& wrappings, const std::vector<uint32_t>& roles) {
  associator_ = associator;
  const size_t n = associator ? std::max<size_t>(folds.size(), 1) : 1;
  side_mappings_.assign(n, Text::FoldedNWrappedPositionMapping(true));
  roles_.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    side_mappings_[i].init(i < folds.size() ? folds[i] : nullptr, i < wrappings.size() ? wrappings[i] : nullptr);
    roles_[i] = i < roles.size() ? roles[i] : uint32_t(i);
  }
}

void ScaledFoldedNWrappedVisualPositionMapping::create_mapping_information(Information& out) const {
  QelSmartPtr<LastMappingInfo> info(new LastMappingInfo());
  info->sides.resize(side_mappings_.size());
  for (size_t i = 0; i < side_mappings_.size(); ++i) side_mappings_[i].new_cache(info->sides[i]);
  out = info.get();
}

// Finds the axis items that fit the given data positions of several sides at once. A position goes
// through its side's folds and wrapping to a visual position, then through the aligned list of its
// role to a stretch of axis items, and the stretches are intersected: [4, 7) and [5, 10) give [5,
// 7). The loop stops once the intersection is empty, and later entries of first and second are
// then left unwritten.
ScaledFoldedNWrappedVisualPositionMapping::Range1& ScaledFoldedNWrappedVisualPositionMapping::map_sides_to_single(
    Range1& result, const uint64_t* positions, uint64_t* first, uint64_t* second, const uint32_t* sides,
    uint32_t count, const Information& information) const {
  LastMappingInfo* info = nullptr;
  if (information) {
    if (!information->IsKindOf(wxCLASSINFO(LastMappingInfo)))
      throw QelError(QEL_ERR_INCONSISTENT, u"not a ScaledFoldedNWrappedVisualPositionMapping::LastMappingInfo");
    info = static_cast<LastMappingInfo*>(information.get());
  }
  uint64_t lo = 0, hi = ~uint64_t(0);
  for (uint32_t k = 0; k < count && lo < hi; ++k) {
    const uint32_t s = sides[k];
    if (s >= side_mappings_.size())
      throw QelError(QEL_ERR_INCONSISTENT, u"ScaledFoldedNWrappedVisualPositionMapping: side out of range");
    Qel::MappingCache* side_info = info && s < info->sides.size() ? info->sides[s].get() : nullptr;
    Qel::SRange2<uint64_t> mapped;
    side_mappings_[s].map_position(mapped, true, positions[k], side_info);
    first[k] = k == 0 ? mapped.start[0] : 0;
    second[k] = k == 0 ? mapped.end[0] : 0;
    const uint64_t v = mapped.start[1];
    if (!associator_) {
      lo = hi = v;
      break;
    }
    uint64_t a = 0, b = 0;
    associator_->aligned_list(roles_[s]).axis_items_of(v, a, b);
    const uint64_t stretch_end = b + 1;
    const uint64_t nlo = std::max(lo, a), nhi = std::min(hi, stretch_end);
    if (nlo >= nhi) {
      // Disjoint: an empty range where they came closest.
      if (lo < stretch_end)
        lo = hi;
      else
        hi = lo;
      break;
    }
    lo = nlo;
    hi = nhi;
  }
  result.start = scale(lo);
  result.end = scale(hi);
  return result;
}

// --- TextsPlacer --------------------------------------------------------------------

TextsPlacer::TextsPlacer() {
  associator_.set_provider(&computer_);
  associator_.add_listener(this);
}

TextsPlacer::~TextsPlacer() {
  unregister_from_couples();
  for (auto& side : sides_) {
    if (!side) continue;
    // The folds point back at the provider of their own side, so these links are cut before the
    // side is destroyed. The outside listeners are removed first and hear nothing of it.
    side->provider.clear_listeners();
    side->folds.set_file(side->provider.file_key(), nullptr);
    side->folds.set_contractions_handler(nullptr);
  }
  sides_.clear();
}

void TextsPlacer::unregister_from_couples() {
  if (DiffController* c = controller()) c->remove_difference_listener_everywhere(this);
}

void TextsPlacer::attach(DiffController* controller) {
  // The old registrations are dropped before the new controller is attached, and no new ones are
  // made here; set_files has to follow before differences are listened to again.
  unregister_from_couples();
  couples_.clear();
  computer_.attach(controller);
  associator_.set_provider(&computer_);
}

void TextsPlacer::set_reference_object(const DiffController::SAnnotatedTextAssociation* object) {
  if (computer_.reserved_association() == object) return;
  computer_.set_reserved_association(object);
  associator_.invalidate();
}

// Replaces the set of files while keeping the side object, with its provider's listeners, of a
// file that stays. Wrappings are dropped for kept sides too, so set_wrappings has to be called
// afterwards. The associator is cut off from the side mappings before any side moves and connected
// again by give_lines_properties once they are set up.
void TextsPlacer::set_files(const std::vector<uint32_t>& files, const std::vector<Text::DataProvider*>& data_providers,
                            const std::vector<SPositionedTextItem::Segmentation*>& segmentations) {
  const size_t n = files.size();
  if (n < 1 || n > Seq::kMaxAlignedFiles)
    throw QelError(QEL_ERR_INCONSISTENT, u"in TextsPlacer::set_files, the file count is not between 1 and 4");
  if (data_providers.size() != n)
    throw QelError(QEL_ERR_INCONSISTENT, u"in TextsPlacer::set_files, one data provider per file is needed");
  // 1.
  std::vector<std::unique_ptr<SSideInfo>> old = std::move(sides_);
  sides_.clear();
  try {
    sides_.resize(n);
  } catch (const std::bad_alloc&) {
    // Nothing but sides_ has been touched yet, so handing the old sides back restores the former
    // state.
    sides_ = std::move(old);
    QelError::raise(QEL_ERR_NO_MEMORY);
  }
  // The associator's lines properties point at the sides' mappings: until
  // the sides are in place again it aligns without them, so that nothing
  // it computes meanwhile reads a side that moved or went.
  associator_.set_lines_properties(nullptr, 0);
  // 2. Old sides move to their file's new index; the others go.
  for (auto& side : old) {
    if (!side) continue;
    for (size_t i = 0; i < n; ++i) {
      // A file named twice takes its old side once: for files {7, 7} and one old side of file 7,
      // index 0 gets that side and index 1 a fresh one.
      if (files[i] == side->provider.file_key() && !sides_[i]) {
        sides_[i] = std::move(side);
        break;
      }
    }
  }
  old.clear();
  // The new sides are made before anything else can fail, so that the side
  // array never holds a hole; an exception from here on leaves every side
  // in place for the next set_files.
  for (size_t i = 0; i < n; ++i)
    if (!sides_[i]) sides_[i] = std::make_unique<SSideInfo>();
  // 3.
  unregister_from_couples();
  couples_.clear();
  file_keys_ = files;
  associator_.set_files(files.data(), uint32_t(n), controller());
  // 4.
  for (size_t i = 0; i < n; ++i) {
    SSideInfo& side = *sides_[i];
    side.provider.set_side(files[i], uint32_t(i), this, data_providers[i]);
    side.folds.set_file(files[i], &side.provider);
    side.folds.set_contractions_handler(&side.provider);
    if (data_providers[i]) side.folds.set_length(data_providers[i]->get_length());
    side.wrapping = nullptr;
    side.mapping.init(&side.folds, nullptr);
  }
  give_lines_properties();
  // 5.
  segmentations_ = segmentations;
  // 6.
  if (DiffController* c = controller()) {
    FixedStorageS<uint32_t> keys;
    if (!keys.reallocate(uint32_t(n))) QelError::raise(QEL_ERR_NO_MEMORY);
    std::copy(files.begin(), files.end(), keys.data());
    CombStorageS<SCouple> ordered;
    // The couples are ordered around the first file. couples_ keeps that order, and this object
    // listens to each couple it puts there.
    c->order_couples(files[0], keys, ordered);
    for (uint32_t k = 0; k < ordered.count(); ++k) {
      const SCouple couple = *ordered.get(k);
      couples_.push_back(couple);
      c->add_difference_listener(couple, this);
    }
  }
}

void TextsPlacer::set_wrappings(const std::vector<const Qel::PositionalMapping<uint64_t>*>& mappings) {
  for (size_t i = 0; i < sides_.size(); ++i) {
    SSideInfo& side = *sides_[i];
    side.wrapping = i < mappings.size() ? mappings[i] : nullptr;
    side.mapping.init(&side.folds, side.wrapping);
  }
  give_lines_properties();
}

void TextsPlacer::give_lines_properties() {
  std::vector<Text::LinesProperties> lines(sides_.size());
  // An identity mapping is passed as null, which lets convert answer directly. The others are
  // passed by address; the sides are separate allocations, so moving their pointers inside sides_
  // leaves those addresses valid.
  for (size_t i = 0; i < sides_.size(); ++i)
    lines[i].mapping = sides_[i]->mapping.is_identity() ? nullptr : &sides_[i]->mapping;
  associator_.set_lines_properties(lines.data(), uint32_t(lines.size()));
}

void TextsPlacer::get_files(const uint32_t*& keys, uint32_t& count) const {
  const auto& files = associator_.state().files;
  keys = files.data();
  count = files.count();
}

TextsPlacer::RenderedFilePortion* TextsPlacer::provider_of(uint32_t file_key) const {
  for (const auto& side : sides_)
    if (side && side->provider.file_key() == file_key) return &side->provider;
  return nullptr;
}

Text::AnnotationProvider* TextsPlacer::get_provider(uint32_t file_key) const { return provider_of(file_key); }

Text::ContractionsHandler* TextsPlacer::get_contractions_handler(uint32_t file_key) const {
  return provider_of(file_key);
}

void TextsPlacer::on_new_differences(const DiffController::SNewDifferencesEvent& event) {
  DiffController* c = controller();
  if (!c) return;
  // The low 16 bits of event.couple are the index into the controller's couples: 0x20003 gives 3.
  // An index past the list or a pair that is free is passed over; otherwise the change goes on
  // with the ranges of both files.
  const uint32_t index = event.couple & 0xFFFFu;
  if (index >= c->couples().size()) return;
  const DiffController::SFilesPair& pair = c->couples()[index];
  if (pair.is_free()) return;
  Seq::SRange2 changed;
  changed.start = {{event.start, event.second_start}};
  changed.end = {{event.end, event.second_end}};
  associator_.couple_changed(SCouple{uint32_t(pair.first_file), uint32_t(pair.second_file)}, changed);
}

void TextsPlacer::associations_changed(Seq::Associator&) {
  for (auto& side : sides_)
    if (side) side->provider.associations_changed();
}

void TextsPlacer::limits_changed(uint32_t file_key, const Range1& range, uint32_t flag) {
  if (RenderedFilePortion* p = provider_of(file_key)) p->limits_changed(file_key, range, flag);
}

void TextsPlacer::contract_in_other_files(uint32_t file_key, const Range1& range) {
  if (!coordinator_) return;
  // While the placer is suspended, contract on the other sides does not call back here. Without
  // this, two files would keep passing the same contraction to each other.
  Suspension suspension(*this);
  std::vector<ContractionCoordinator::SStretch> stretches;
  coordinator_->corresponding_stretches(file_key, range, stretches);
  for (const auto& s : stretches)
    if (RenderedFilePortion* p = provider_of(s.file_key)) p->contract(Range1{s.start, s.start + s.length}, s.granularity);
}

void TextsPlacer::expand_in_other_files(uint32_t file_key, uint64_t position) {
  if (!coordinator_) return;
  Suspension suspension(*this);
  std::vector<ContractionCoordinator::SPosition> positions;
  coordinator_->corresponding_positions(file_key, position, positions);
  for (const auto& s : positions)
    if (RenderedFilePortion* p = provider_of(s.file_key)) p->expand(s.position);
}

void TextsPlacer::highlight_in_other_files(uint32_t file_key, const Range1& range) {
  if (!coordinator_) return;
  Suspension suspension(*this);
  std::vector<ContractionCoordinator::SStretch> stretches;
  coordinator_->corresponding_stretches(file_key, range, stretches);
  for (const auto& s : stretches)
    if (RenderedFilePortion* p = provider_of(s.file_key)) p->highlight(Range1{s.start, s.start + s.length});
}

// The file key is not used: the highlight goes from all sides, including the caller's own, which
// by then holds an empty range and has nothing more to report.
void TextsPlacer::clear_highlights(uint32_t) {
  if (!coordinator_) return;
  Suspension suspension(*this);
  for (auto& side : sides_)
    if (side) side->provider.clear_highlight();
}

void TextsPlacer::build_visual_mapping(ScaledFoldedNWrappedVisualPositionMapping& mapping) {
  std::vector<const Text::FoldedPositions*> folds;
  std::vector<const Qel::PositionalMapping<uint64_t>*> wrappings;
  for (const auto& side : sides_) {
    folds.push_back(&side->folds);
    wrappings.push_back(side->wrapping);
  }
  mapping.set_up(&associator_, folds, wrappings);
}

// The mapping holds this one file as its side 0, so callers address it as 0, while the aligned
// list used is still that of side_index.
void TextsPlacer::build_side_mapping(ScaledFoldedNWrappedVisualPositionMapping& mapping, uint32_t side_index) {
  const SSideInfo& side = *sides_[side_index];
  mapping.set_up(&associator_, {&side.folds}, {side.wrapping}, {side_index});
}

// --- RenderedFilePortion ----------------------------------------------------------

void TextsPlacer::RenderedFilePortion::set_side(uint32_t file_key, uint32_t side_index, TextsPlacer* placer,
                                                Text::DataProvider* data) {
  file_key_ = file_key;
  side_index_ = side_index;
  placer_ = placer;
  data_ = data;
}

void TextsPlacer::RenderedFilePortion::require_placer() const {
  if (!placer_) throw QelError(QEL_ERR_INCONSISTENT, u"RenderedFilePortion: no placer");
}

uint32_t TextsPlacer::RenderedFilePortion::role() const { return placer_->associator().get_file_role(file_key_); }

Text::FoldedPositions& TextsPlacer::RenderedFilePortion::folds() const { return placer_->side(side_index_).folds; }

// Answers null for a role out of range or before lines properties are set, and the conversion
// functions treat null as the identity.
const Text::LinesProperties* TextsPlacer::RenderedFilePortion::lines_of(uint32_t role) const {
  if (!placer_) return nullptr;
  const Seq::Associator::State& st = placer_->associator().state();
  if (!st.lines_set || role >= st.line_pointers.count()) return nullptr;
  return *st.line_pointers.item(role);
}

const Text::LinesProperties* TextsPlacer::RenderedFilePortion::get_lines_properties() {
  return placer_ ? lines_of(role()) : nullptr;
}

bool TextsPlacer::RenderedFilePortion::remove_placement_listener(PlacementListener* listener) {
  return remove_listener(placement_listeners_, listener);
}

bool TextsPlacer::RenderedFilePortion::remove_annotation_listener(AnnotationsEvents* listener) {
  return remove_listener(annotation_listeners_, listener);
}

uint64_t TextsPlacer::RenderedFilePortion::get_visual_length() {
  return placer_ ? placer_->associator().axis_length() : 0;
}

bool TextsPlacer::RenderedFilePortion::has_associations() {
  return placer_ && !placer_->associator().aligned_list(role()).is_empty();
}

// Describes the window [first_item, end_item) of the common axis as a sequence of items: filler
// where this file has a gap, text, and folded blocks. On the way it records the request, the
// folded ranges and the data range covered; get_annotation_limits and associations_changed read
// these afterwards, so this call has to come first. Widths are item counts shifted left by 16, so
// 3 items give 0x30000.
void TextsPlacer::RenderedFilePortion::get_presented_items(const Text::SPlacementRequest& request,
                                                            ICollectionPush<SPresentedItems>& push, int32_t& out) {
  out = 0;
  folded_ranges_.clear();
  if (!placer_) return;
  Seq::Associator& associator = placer_->associator();
  const uint32_t r = role();
  const Seq::AlignedAssociationList& list = associator.aligned_list(r);
  const Text::LinesProperties* lines = lines_of(r);
  QelSmartPtr<Qel::MappingCache> cache;
  if (lines && lines->mapping) lines->mapping->new_cache(cache);
  const SSideInfo& side = placer_->side(side_index_);
  const bool wrapped = side.wrapping != nullptr;
  const auto to_data = [&](uint64_t visual, bool start) {
    return Text::lines_visual_to_data(lines, visual, cache.get(), start);
  };
  // The window may reach past the data: nothing is presented there.
  const uint64_t e = std::min(request.end_item, list.axis_end());
  uint64_t p = request.first_item;
  last_request_ = request;
  if (list.is_empty()) {
    last_data_range_ = {0, 0};
    return;
  }
  // The start is clipped to the axis end, so a window that begins past the data still gets a data
  // position, while the loop below pushes nothing for it.
  uint32_t i = list.find_axis(std::min(p, list.axis_end()));
  const uint64_t start_data = to_data(list.visual_at(std::min(p, list.axis_end()), i), true);
  uint64_t end_data = start_data;
  for (; i < list.count() && p < e; ++i) {
    const Seq::SAlignedAssociation& a = list.item(i);
    if (a.end <= p) continue;
    const uint64_t piece_end = std::min(a.end, e);
    if (a.gap) {
      push.push(SPresentedItems{SPresentedItems::kFiller, int64_t((piece_end - p) << 16), 0});
      end_data = to_data(a.role_start, true);
      p = piece_end;
      continue;
    }
    // For an axis stretch [10, 20) with role_start 4 and a window [12, 15), v is 6 and v_end is 9.
    const uint64_t v = a.role_start + (p - a.start), v_end = v + (piece_end - p);
    if (wrapped) {
      // Visual positions are lines here, not folded positions: the piece's
      // data range tells whether a folded block lies in it.
      const uint64_t d = to_data(v, true), d_end = to_data(v_end, true);
      uint32_t b = 0;
      side.folds.find_block(0, d, b);
      // d + 1 widens the test to at least one position, so a piece with an empty data range is
      // checked too.
      if (b < side.folds.block_count() && side.folds.block(b).start[0] < std::max(d_end, d + 1))
        throw QelError(QEL_ERR_NOT_IMPLEMENTED, u"wrapped text");
      push.push(SPresentedItems{d, int64_t((v_end - v) << 16), 0});
      end_data = d_end;
      p = piece_end;
      continue;
    }
    uint64_t cur = v;
    bool ended_in_block = false;
    const Text::FoldedPositions& folds = side.folds;
    uint32_t b = 0;
    // Coordinate 1 of a block is its visual stretch, coordinate 0 its data. With v 6, v_end 12 and
    // a block that shows data [8, 30) at [8, 9), the items are text from 6 of width 2, the block
    // from 8 of width 1 hiding 22 units, and text from 30 of width 3.
    folds.find_block(1, v, b);
    for (; b < folds.block_count(); ++b) {
      const Seq::SChange block = folds.block(b);
      if (block.start[1] >= v_end) break;
      if (block.end[1] <= cur) continue;
      if (block.start[1] > cur) {
        push.push(SPresentedItems{to_data(cur, true), int64_t((block.start[1] - cur) << 16), 0});
        cur = block.start[1];
      }
      const uint64_t block_end = std::min(block.end[1], v_end);
      // A window that starts or ends inside a block gets the block's full data start and length,
      // and just the visible part of its width.
      push.push(SPresentedItems{block.start[0], int64_t((block_end - cur) << 16), block.end[0] - block.start[0]});
      folded_ranges_.push_back(Range1{block.start[0], block.end[0]});
      // When the window cuts the block, v_end lies inside it and has no data position of its own,
      // so the data end of the block is kept as the end of the range.
      ended_in_block = block_end < block.end[1];
      end_data = block.end[0];
      cur = block_end;
    }
    if (cur < v_end) {
      push.push(SPresentedItems{to_data(cur, true), int64_t((v_end - cur) << 16), 0});
      ended_in_block = false;
    }
    if (!ended_in_block) end_data = to_data(v_end, true);
    p = piece_end;
  }
  last_data_range_ = {start_data, std::max(start_data, end_data)};
}

// Works from folded_ranges_ and last_data_range_ as the last get_presented_items left them: it
// asks for annotations in that data range and flags those hidden inside a folded block.
void TextsPlacer::RenderedFilePortion::get_annotation_limits(bool volatile_set,
                                                              ICollectionPush<Text::SAnnotationLimit>& push) {
  if (!placer_) return;
  LimitsProvider* provider =
      volatile_set ? placer_->volatile_limits_provider() : placer_->permanent_limits_provider();
  if (!provider) return;
  Seq::Associator& associator = placer_->associator();
  ScaledFoldedNWrappedVisualPositionMapping mapping(1);
  const Seq::SingleFileToRoleMapping single(file_key_);
  if (associator.alignment_on())
    placer_->build_visual_mapping(mapping);
  else
    placer_->build_side_mapping(mapping, side_index_);
  bool caller_owns = false;
  OrderedSource<Text::SAnnotationLimit>* source = provider->get_annotation_sources(
      file_key_, roles_for(associator, single), last_data_range_, &mapping, caller_owns);
  if (!source) return;
  std::unique_ptr<OrderedSource<Text::SAnnotationLimit>> owned(caller_owns ? source : nullptr);
  const size_t points = 2 * folded_ranges_.size();
  // Lays the folded ranges out as a row of boundaries, even indexes for starts and odd ones for
  // ends. For [10, 20), position 15 stops at the boundary 20, an odd index, and counts as inside;
  // 10 and 20 stop at boundaries equal to themselves and do not. k moves forward only, so the
  // limits have to come in ascending order.
  const auto point = [&](size_t k) { return (k & 1) ? folded_ranges_[k / 2].end : folded_ranges_[k / 2].start; };
  size_t k = 0;
  Text::SAnnotationLimit limit;
  while (source->next(limit)) {
    const uint64_t position = uint64_t(limit.data_position);
    while (k < points && point(k) < position) ++k;
    limit.inside_folded_block = k < points && point(k) != position && (k & 1) ? 1 : 0;
    push.push(limit);
  }
}

// The inner block ends the suspension of the folds before the other files are asked. Under a
// suspended placer the contraction is not sent on, which is how one arriving from another file
// stops here.
uint64_t TextsPlacer::RenderedFilePortion::contract(const Range1& range, uint64_t granularity) {
  require_placer();
  uint64_t answer;
  {
    Text::FoldedPositions::Suspension suspension(folds());
    answer = folds().fold(range, granularity, 0);
  }
  if (!placer_->is_suspended()) placer_->contract_in_other_files(file_key_, range);
  return answer;
}

void TextsPlacer::RenderedFilePortion::expand(uint64_t position) {
  require_placer();
  if (!folds().is_suspended()) {
    Text::FoldedPositions::Suspension suspension(folds());
    folds().unfold(position);
  }
  if (!placer_->is_suspended()) placer_->expand_in_other_files(file_key_, position);
}

void TextsPlacer::RenderedFilePortion::highlight(const Range1& range) {
  // The old range is reported before it is lost and the new one after it is stored, so listeners
  // hear of both places. limits_changed drops an empty range, such as the one before a first
  // highlight.
  report_limits(highlight_, 1);
  highlight_ = range;
  report_limits(highlight_, 1);
  if (placer_ && !placer_->is_suspended()) placer_->highlight_in_other_files(file_key_, range);
}

void TextsPlacer::RenderedFilePortion::clear_highlight() {
  report_limits(highlight_, 1);
  highlight_ = Range1{};
  if (placer_ && !placer_->is_suspended()) placer_->clear_highlights(file_key_);
}

void TextsPlacer::RenderedFilePortion::report_limits(const Range1& range, uint32_t flag) {
  limits_changed(file_key_, range, flag);
}

// The listeners go first, as a text wrapper among them has to move its line ends before the
// associator deals with the changed lines. The answer is that of the last listener, or new_length
// without one.
uint64_t TextsPlacer::RenderedFilePortion::wrapping_changed(uint32_t file_key, const Text::SWrappingChange& change) {
  uint64_t answer = change.new_length;
  if (!placer_) return answer;
  for (Text::IWrappingEvolutions* listener : placer_->wrapping_listeners()) answer = listener->wrapping_changed(file_key, change);
  placer_->associator().lines_changed(role(), Range1{change.start, change.start + change.new_length});
  return answer;
}

void TextsPlacer::RenderedFilePortion::limits_changed(uint32_t, const Range1& range, uint32_t flag) {
  if (range.is_empty() || !placer_ || annotation_listeners_.empty()) return;
  // The file alone, at its own side: only its limits changed.
  ScaledFoldedNWrappedVisualPositionMapping mapping(1);
  placer_->build_side_mapping(mapping, side_index_);
  ScaledFoldedNWrappedVisualPositionMapping::Information information;
  mapping.create_mapping_information(information);
  const uint32_t sides[1] = {0};
  uint64_t first[1], second[1];
  Range1 start, end;
  // Both ends of the data range are mapped separately and the starts of their axis stretches are
  // taken. A range inside one folded block can come out with length 0 and is still reported.
  mapping.map_sides_to_single(start, &range.start, first, second, sides, 1, information);
  mapping.map_sides_to_single(end, &range.end, first, second, sides, 1, information);
  const uint64_t from = start.start, to = std::max(from, end.start);
  // A copy is walked, so a listener may add or remove listeners from inside its callback.
  const std::vector<AnnotationsEvents*> listeners = annotation_listeners_;
  for (AnnotationsEvents* listener : listeners) listener->annotations_changed(from, to - from, flag != 0);
}

void TextsPlacer::RenderedFilePortion::associations_changed() {
  const uint64_t first = last_request_.first_item;
  const uint64_t length = last_request_.window_end > first ? last_request_.window_end - first : 0;
  const std::vector<PlacementListener*> listeners = placement_listeners_;
  for (PlacementListener* listener : listeners) listener->data_changed(first, length, length);
}

// --- visual coordinates -------------------------------------------------------------

Text::VisualCoordinatePtr TextsPlacer::RenderedFilePortion::create_coordinate(const FilePositions& positions) {
  require_placer();
  static const std::vector<uint64_t> none;
  return Text::VisualCoordinatePtr(
      new PermanentCoord(placer_->segmentations(), role(), positions ? *positions : none));
}

// Goes from the data position to this file's visual position, on to the matching visual position
// of each role, and from there back to data. Mode 1 takes the start of the visual stretch. Mode 2
// keeps the given position for the own role, where the way back could move it to the edge of a
// folded block or line.
Text::VisualCoordinatePtr TextsPlacer::RenderedFilePortion::create_coordinate_at_data(uint64_t position, int32_t mode,
                                                                                      uint8_t select_start,
                                                                                      bool* inexact) {
  require_placer();
  Seq::Associator& associator = placer_->associator();
  const uint32_t own = role();
  bool forward_inexact = false, back_inexact = false;
  const uint64_t visual = Text::lines_data_to_visual(lines_of(own), position, nullptr, mode == 1, &forward_inexact);
  const std::vector<uint64_t> visuals = associator.corresponding_visual_positions(own, visual, select_start != 0);
  std::vector<uint64_t> positions(visuals.size());
  for (uint32_t i = 0; i < visuals.size(); ++i) {
    if (i == own && mode == 2) {
      positions[i] = position;
      continue;
    }
    positions[i] =
        Text::lines_visual_to_data(lines_of(i), visuals[i], nullptr, select_start != 0, i == own ? &back_inexact : nullptr);
  }
  if (inexact) *inexact = forward_inexact || back_inexact;
  return Text::VisualCoordinatePtr(new PermanentCoord(placer_->segmentations(), own, positions));
}

// The value holds the axis item from bit 16 up and an offset below it: 0x50003 is item 5, offset
// 3. The offset is added to the own role's data position; the other files get the position their
// lines give.
Text::VisualCoordinatePtr TextsPlacer::RenderedFilePortion::create_coordinate_at_visual(Text::SVisualPosition position,
                                                                                        uint8_t select_start,
                                                                                        bool* inexact) {
  require_placer();
  const uint32_t own = role();
  const uint64_t item = uint64_t(position.value) >> 16;
  const std::vector<uint64_t> visuals = placer_->associator().visual_positions_at_item(item);
  std::vector<uint64_t> positions(visuals.size());
  for (uint32_t i = 0; i < visuals.size(); ++i) {
    bool own_inexact = false;
    positions[i] = Text::lines_visual_to_data(lines_of(i), visuals[i], nullptr, select_start != 0,
                                              i == own ? &own_inexact : nullptr);
    if (i == own) {
      if (inexact) *inexact = own_inexact;
      positions[i] += uint64_t(position.value) & 0xFFFFu;
    }
  }
  return Text::VisualCoordinatePtr(new PermanentCoord(placer_->segmentations(), own, positions));
}

// The reverse of create_coordinate_at_visual: the axis item goes into the upper bits, and the
// distance from the start of the data stretch into the lower 16.
Text::SVisualPosition TextsPlacer::RenderedFilePortion::get_visual_position(
    const Text::PermanentVisualCoordinate& coordinate) {
  require_placer();
  Seq::Associator& associator = placer_->associator();
  const uint32_t own = role();
  // A position through its role's mapping: the visual start of the stretch
  // that holds it, and how far into that stretch it lies.
  const auto visual_of = [&](uint32_t r, uint64_t position, uint64_t& distance) {
    const Text::LinesProperties* lines = lines_of(r);
    if (!lines || !lines->mapping) {
      distance = 0;
      return position;
    }
    Qel::SRange2<uint64_t> mapped;
    lines->mapping->map_position(mapped, true, position, nullptr);
    distance = position - mapped.start[0];
    return mapped.start[1];
  };
  uint64_t item = 0, distance = 0;
  if (coordinate.IsKindOf(wxCLASSINFO(PermanentCoord))) {
    const auto& c = static_cast<const PermanentCoord&>(coordinate);
    const uint32_t n = placer_->side_count();
    std::vector<uint64_t> visuals(n, Qel::SPointDyn::kUnknown);
    for (uint32_t r = 0; r < n && r < c.count(); ++r) {
      uint64_t d = 0;
      visuals[r] = visual_of(r, c.position(r), d);
      if (r == own) distance = d;
    }
    item = associator.item_where(visuals.data(), n);
  } else if (coordinate.IsKindOf(wxCLASSINFO(SingleCoord))) {
    const uint64_t visual = visual_of(own, coordinate.get_position(), distance);
    item = associator.aligned_list(own).item_of_visual(visual);
  } else {
    throw QelError(QEL_ERR_INCONSISTENT, u"not a PermanentCoord nor a SingleCoord!");
  }
  // The cap keeps a long distance from carrying into the item: item 5 with distance 70000 gives
  // 0x5FFFF, which is still item 5.
  return Text::SVisualPosition{int64_t((item << 16) + std::min<uint64_t>(distance, 0xFFFF))};
}

TextsPlacer::SingleCoord::SingleCoord(uint64_t position, SPositionedTextItem::Segmentation* segmentation)
    : item_(int64_t(position)) {
  if (segmentation) segmentation->register_coordinate(item_);
}

int TextsPlacer::SingleCoord::compare(const Text::PermanentVisualCoordinate& other) const {
  const uint64_t a = get_position(), b = other.get_position();
  return a < b ? -1 : (a > b ? 1 : 0);
}

TextsPlacer::PermanentCoord::PermanentCoord(const std::vector<SPositionedTextItem::Segmentation*>& segmentations,
                                            uint32_t own_role, const std::vector<uint64_t>& positions)
    : own_role_(own_role) {
  items_.reserve(positions.size());
  // A throw leaves the items made so far to the member's destruction, which
  // takes each out of its segmentation.
  for (size_t i = 0; i < positions.size(); ++i) {
    // A separate allocation per coordinate gives the segmentation an address that does not change
    // when items_ moves. The coordinate is owned by items_ before it is registered.
    items_.push_back(std::make_unique<SPositionedTextItem::Coordinate>(int64_t(positions[i])));
    if (i < segmentations.size() && segmentations[i]) segmentations[i]->register_coordinate(*items_.back());
  }
  if (own_role_ >= items_.size())
    throw QelError(QEL_ERR_INCONSISTENT, u"TextsPlacer::PermanentCoord: no position for its own role");
}

// Orders by the own position first and then by the other roles, in role order and up to the
// shorter count: with own role 0, {5, 9} comes after {5, 7}. Against another kind of coordinate
// the own positions alone decide.
int TextsPlacer::PermanentCoord::compare(const Text::PermanentVisualCoordinate& other) const {
  const auto order = [](uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); };
  if (!other.IsKindOf(wxCLASSINFO(PermanentCoord))) return order(get_position(), other.get_position());
  const auto& o = static_cast<const PermanentCoord&>(other);
  if (const int c = order(get_position(), o.get_position())) return c;
  for (uint32_t r = 0; r < count() && r < o.count(); ++r) {
    if (r == own_role_) continue;
    if (const int c = order(position(r), o.position(r))) return c;
  }
  return 0;
}

}  // namespace Qel::Differentiation::DynamicText
