/*
 * Keeps the bookkeeping of a comparison: files, couples of files, associations with their sides,
 * and the demands that ask for differences. Couples live in reusable slots whose index is the
 * identity used by the dictionary, the master table and the demands, so a slot in use never moves.
 * Each couple owns its demands in an active and an inactive list, while demand_queue_ holds plain
 * pointers to the active ones; activation and deactivation change list, queue and flag together. A
 * changed range in one file is carried over to the other file of each couple before demands are
 * activated.
 */
#include "diff/dyn/dyn_controller.h"

#include "diff/dyn/dyn_tasks.h"

#include <deque>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"

namespace Qel::Differentiation::DynamicText {

using Controller = DiffController;

// The annotated association's class information names SPositionedTextItem
// as its base.
wxIMPLEMENT_ABSTRACT_CLASS(DiffController::SAnnotatedTextAssociation, SPositionedTextItem);
wxIMPLEMENT_ABSTRACT_CLASS(DiffController::SAnnotatedTextAssociationSide, STextAssociationSide);
wxIMPLEMENT_ABSTRACT_CLASS(DiffController::SAnnotatedSynchronizationLink, SSynchronizationLink);
wxIMPLEMENT_ABSTRACT_CLASS(DiffController::SAnnotatedDemandForDifferences, SDemandForDifferences);

// --- annotated objects -------------------------------------------------------

Controller::SAnnotatedTextAssociation::SAnnotatedTextAssociation(uint32_t file_count) : sides(file_count, nullptr) {}

// Only the plain association is copied. The sides start out null, because each side belongs to
// exactly one annotated association.
Controller::SAnnotatedTextAssociation::SAnnotatedTextAssociation(const STextAssociation& association,
                                                                 uint32_t file_count)
    : STextAssociation(association), sides(file_count, nullptr) {}

// The association owns its sides, so pointers obtained from them end here.
Controller::SAnnotatedTextAssociation::~SAnnotatedTextAssociation() {
  for (SAnnotatedTextAssociationSide*& side : sides) {
    delete side;
    side = nullptr;
  }
}

// Delegates to the side on the file and answers null when there is none.
SPositionAnnotation* Controller::SAnnotatedTextAssociation::get_annotation(uintptr_t tag, int32_t file) const {
  const SAnnotatedTextAssociationSide* s = side(file);
  return s ? s->get_annotation(tag, file) : nullptr;
}

const SPositionedTextItem* Controller::SAnnotatedTextAssociation::get_container(uintptr_t tag, int32_t file) const {
  const SAnnotatedTextAssociationSide* s = side(file);
  return s ? s->get_container(tag, file) : nullptr;
}

SPositionRange& Controller::SAnnotatedTextAssociation::get_range(SPositionRange& out, int32_t file,
                                                                 uintptr_t tag) const {
  const SAnnotatedTextAssociationSide* s = side(file);
  // There is no range to answer without a side, so this raises where get_annotation and
  // get_container answer null.
  if (!s) QelError::raise(QEL_ERR_INCONSISTENT);
  return s->get_range(out, file, tag);
}

// Takes ownership of new_side and deletes the side it replaces; null just clears the place. The
// new side must not be the one already held, since that one is deleted before the store. The list
// grows as needed, with null for files in between.
void Controller::SAnnotatedTextAssociation::set_side(uint32_t file, SAnnotatedTextAssociationSide* new_side) {
  if (file >= sides.size()) sides.resize(size_t(file) + 1, nullptr);
  delete sides[file];
  sides[file] = new_side;
}

uint32_t Controller::SAnnotatedTextAssociation::side_count() const {
  uint32_t n = 0;
  for (const SAnnotatedTextAssociationSide* s : sides) n += s ? 1 : 0;
  return n;
}

bool Controller::SAnnotatedTextAssociation::has_applicable_side(int32_t file) const {
  const SAnnotatedTextAssociationSide* s = side(file);
  return s && s->is_applicable();
}

// One applicable side is enough; the other file may have none.
bool Controller::SAnnotatedTextAssociation::has_applicable_side_on_couple(const SCouple& couple) const {
  return has_applicable_side(int32_t(couple.first)) || has_applicable_side(int32_t(couple.second));
}

SPositionAnnotation* Controller::SAnnotatedTextAssociationSide::get_annotation(uintptr_t tag, int32_t) const {
  // Slot 0 holds the record at the start and slot 1 the one at the end, chosen by the end mark in
  // the tag.
  return end_records[(tag & kEndMark) ? 1 : 0];
}

const SPositionedTextItem* Controller::SAnnotatedTextAssociationSide::get_container(uintptr_t tag,
                                                                                    int32_t file) const {
  const SPositionAnnotation* record = end_records[(tag & kEndMark) ? 1 : 0];
  return record ? record->container(file) : nullptr;
}

SPositionAnnotation* Controller::SAnnotatedSynchronizationLink::get_annotation(uintptr_t tag, int32_t) const {
  // A link has one record per side of its couple: 0 for the first and 1 for the second, chosen by
  // the mark in the tag.
  return side_records[(tag & kSecondSideMark) ? 1 : 0];
}

const SPositionedTextItem* Controller::SAnnotatedSynchronizationLink::get_container(uintptr_t tag,
                                                                                    int32_t file) const {
  const SPositionAnnotation* record = side_records[(tag & kSecondSideMark) ? 1 : 0];
  return record ? record->container(file) : nullptr;
}

// --- range statuses ------------------------------------------------------------

void Controller::SDiffRangeStatuses::insert(uint32_t index, const SDiffRangeStatus& run) {
  // Run 0 is not kept in more_, so nothing can be put before it. An index equal to count()
  // appends.
  if (index == 0 || index > count()) throw QelError(QEL_ERR_INCONSISTENT, u"range status run out of place");
  if (!more_) more_ = std::make_unique<GapStorage<SDiffRangeStatus>>();
  // Run i lies at i - 1 in more_: index 1 goes to place 0.
  if (!more_->insert(index - 1, &run, 1)) throw std::bad_alloc();
}

void Controller::SDiffRangeStatuses::remove(uint32_t index, uint32_t n) {
  // Run 0 cannot be removed, and asking for it is silently ignored.
  if (index == 0 || !more_) return;
  more_->remove(index - 1, n);
}

void Controller::SDiffRangeStatuses::mark_all_for_whole_comparison() {
  for (uint32_t i = 0; i < count(); ++i) at(i).mark_for_whole_comparison();
}

// --- couples -----------------------------------------------------------------

bool Controller::SCoupleCursor::next(uint32_t& couple) {
  // The position is kept between calls, so each call resumes after the couple found last. File -1
  // takes every slot in use; otherwise only couples that contain the file are given.
  while (position_ < couples_->size()) {
    const SFilesPair& pair = (*couples_)[position_++];
    if (file_ == -1 ? !pair.is_free() : pair.contains(file_)) {
      // position_ has already moved on, so the couple found is the one before it.
      couple = position_ - 1;
      return true;
    }
  }
  return false;
}

// --- the controller ----------------------------------------------------------

void DiffController::init() {
  comparison_enabled_ = false;
  object_key_counter_ = 0;
  built_in_association_key_ = 0;
  reparse_step_divisor_ = 10;
  minimum_reparse_step_ = 0x4000;
  automatic_demands_off_ = false;
  intermediate_results_delay_ = 0x3FFFFFFFFFFFFFFF;
  relaxed_side_placement_ = false;
  worker_threads_ = 2;
  coordinate_space_ = new Seq::ShiftedCoordinateSpace(nullptr, 0, ~uint64_t(0));
}

uint64_t DiffController::reparse_step(uint64_t file_length) const {
  // A tenth of the file with the defaults from init, but at least 16384: a length of 1000000 gives
  // 100000, while 50000 would give 5000 and is raised to 16384. The divisor must not be 0.
  const uint64_t step = file_length / reparse_step_divisor_;
  return step < minimum_reparse_step_ ? minimum_reparse_step_ : step;
}

DiffController::SFileInformation& DiffController::add_file(uint32_t file) {
  while (files_.size() <= file) files_.push_back(std::make_unique<SFileInformation>());
  // Missing entries up to the number have just been created, but only the requested file is set up
  // below. Entries are held by pointer, so the reference stays good when files_ grows.
  SFileInformation& info = *files_[file];
  // A registered end marker shows that the file was set up before, which makes repeated calls
  // harmless. The comparator has to be set before the marker goes in, because the segmentation
  // places coordinates by it.
  if (!info.end_marker.is_registered()) {
    info.segmentation.set_comparator(SPositionedTextItem::SidedHierarchicalComparator(int32_t(file)));
    info.segmentation.register_coordinate(info.end_marker);
  }
  // An existing preparation has to know about the new files too; its count is only ever raised
  // here.
  if (preparation_ && preparation_->file_count() < files_.size()) preparation_->set_file_count(file_count());
  return info;
}

uint32_t DiffController::add_couple_slot(const SCouple& couple) {
  uint32_t index = 0;
  while (index < couples_.size() && !couples_[index].is_free()) ++index;
  // The lowest free slot is reused before the list grows, so indexes of other couples stay as they
  // are.
  if (index == couples_.size()) couples_.emplace_back();
  SFilesPair& pair = couples_[index];
  pair.first_file = int32_t(couple.first);
  pair.second_file = int32_t(couple.second);
  pair.marked_for_removal = false;
  try {
    *couple_dictionary_.find_or_insert(couple) = index;
  } catch (...) {
    // Without a dictionary entry the couple could not be found again, so the slot is made free
    // before the error goes on.
    pair = SFilesPair();
    throw;
  }
  return index;
}

// Frees a slot; an index out of range or already free is ignored.
void DiffController::release_couple_slot(uint32_t index) {
  if (index >= couples_.size() || couples_[index].is_free()) return;
  SFilesPair& pair = couples_[index];
  // The dictionary key and the master entry are both read from the pair, so they are released
  // before the pair is reset.
  couple_dictionary_.remove(SCouple{uint32_t(pair.first_file), uint32_t(pair.second_file)});
  if (pair.master >= 0) release_master_entry(index);
  // Only free slots at the end are cut off, as removing one in the middle would renumber the rest.
  // With slots 0 to 2, releasing 1 keeps three slots, and releasing 2 afterwards leaves one.
  pair = SFilesPair();
  while (!couples_.empty() && couples_.back().is_free()) couples_.pop_back();
}

int32_t DiffController::find_couple(const SCouple& couple) const {
  const uint32_t* index = couple_dictionary_.find_value(couple);
  return index ? int32_t(*index) : -1;
}

uint32_t DiffController::take_master_entry(uint32_t couple) {
  size_t entry = 0;
  // Stops at the first entry that already names the couple or is free (-1), and appends a new
  // entry when there is neither.
  while (entry < master_relations_.size() && master_relations_[entry] != int32_t(couple) &&
         master_relations_[entry] != -1)
    ++entry;
  if (entry == master_relations_.size()) master_relations_.push_back(-1);
  master_relations_[entry] = int32_t(couple);
  // The entry is taken even when the couple has no slot yet; only the link back from the pair is
  // then left out.
  if (couple < couples_.size()) couples_[couple].master = int32_t(entry);
  return uint32_t(entry);
}

void DiffController::release_master_entry(uint32_t couple) {
  if (couple >= couples_.size()) return;
  SFilesPair& pair = couples_[couple];
  // The entry is cleared only while it still names this couple, so one that has passed to another
  // couple is left alone. The table does not shrink, which keeps the other entry numbers valid.
  if (pair.master >= 0 && size_t(pair.master) < master_relations_.size() &&
      master_relations_[size_t(pair.master)] == int32_t(couple))
    master_relations_[size_t(pair.master)] = -1;
  pair.master = -1;
}

// Stores the record for one end of an item. The slot depends on the item's type: a link picks it
// by which file of its couple is meant, an association side by the end mark in the tag. Other
// types are refused.
void DiffController::set_annotation(SPositionedTextItem& item, uintptr_t tag, int32_t file,
                                    SPositionAnnotation* record, CoordinateSet& revisit) {
  SPositionAnnotation** slot = nullptr;
  if (item.IsKindOf(wxCLASSINFO(SAnnotatedSynchronizationLink))) {
    auto* link = static_cast<SAnnotatedSynchronizationLink*>(&item);
    const uint32_t couple = link->couple();
    const bool first = couple < couples_.size() && couples_[couple].first_file == file;
    slot = &link->side_records[first ? 0 : 1];
  } else if (item.IsKindOf(wxCLASSINFO(SAnnotatedTextAssociationSide))) {
    auto* side = static_cast<SAnnotatedTextAssociationSide*>(&item);
    slot = &side->end_records[(tag & SPositionedTextItem::kEndMark) ? 1 : 0];
  } else {
    throw QelError(QEL_ERR_INCONSISTENT, u"unexpected type of object");
  }
  // Nothing changed, so the opposite end need not be looked at again. This also lets repeated
  // passes settle.
  if (*slot == record) return;
  *slot = record;
  SPositionedTextItem::Coordinate* opposite = nullptr;
  // The opposite end depends on what was stored here, so its coordinate is queued for another
  // visit.
  if (item.get_opposite_end(nullptr, tag, &opposite) && opposite) revisit.insert(opposite);
}

// The result refers into the chain and lives only as long as the chain does. A missing code is an
// error, since chains are expected to be built with every code that is used.
const DiffController::SIdentifiedDiffAlgorithm& DiffController::find_in_chain(
    const std::vector<SIdentifiedDiffAlgorithm>& chain, int32_t code) {
  for (const SIdentifiedDiffAlgorithm& a : chain)
    if (a.code == code) return a;
  QelDescStr digits;
  digits.set_encoding(QelEncoding::us_ascii);
  if (!digits.append_int64(code, 10)) throw std::bad_alloc();
  throw QelError(QEL_ERR_INCONSISTENT, QelDescStr(u"using un-cached algorithms code $0"), digits);
}

void DiffController::record_error(int32_t code, const QelDescStr& text) {
  QelLocker locker(errors_lock_);
  // Recording, copying and clearing all take the same lock, so errors can be added from several
  // threads.
  locker.enter();
  errors_.push_back(SRecordedError{code, text});
}

std::vector<DiffController::SRecordedError> DiffController::recorded_errors() const {
  QelLocker locker(errors_lock_);
  locker.enter();
  // Returned as a copy, made while the lock is held, so the caller can read it without the lock.
  return errors_;
}

void DiffController::clear_recorded_errors() {
  QelLocker locker(errors_lock_);
  locker.enter();
  errors_.clear();
}

}  // namespace Qel::Differentiation::DynamicText

// --- demands -------------------------------------------------------------------

namespace Qel::Differentiation::DynamicText {

namespace {

// The demand's range meets the given one: they overlap, or it holds it (an
// empty range at one of its ends included).
bool meets(const SDemandForDifferences& demand, const SPositionRange& range) {
  const uint64_t begin = SPositionedTextItem::position_of(demand.begin);
  const uint64_t end = SPositionedTextItem::position_of(demand.end);
  // For a demand 10 to 20, the range 20 to 25 only touches it and does not meet, whereas the empty
  // range 20 to 20 does through the second test.
  return (range.start < end && begin < range.end) || (begin <= range.start && range.end <= end);
}

// Moves the demand's slot from one list of its couple to the other.
void move_demand(std::vector<std::unique_ptr<DiffController::SAnnotatedDemandForDifferences>>& from,
                 std::vector<std::unique_ptr<DiffController::SAnnotatedDemandForDifferences>>& to,
                 const DiffController::SAnnotatedDemandForDifferences& demand) {
  for (size_t i = 0; i < from.size(); ++i) {
    if (from[i].get() != &demand) continue;
    // Only the owning pointer moves and the demand keeps its address, so pointers in the queue
    // remain valid. A demand that is not in the list leaves both lists unchanged.
    to.push_back(std::move(from[i]));
    from.erase(from.begin() + ptrdiff_t(i));
    return;
  }
}

}  // namespace

bool DiffController::SDemandOrder::operator()(const SAnnotatedDemandForDifferences* a,
                                              const SAnnotatedDemandForDifferences* b) const {
  // Higher priority comes first, then the lower couple index. The address settles ties, so two
  // different demands never compare equal and neither is lost in an ordered set. Priority and
  // couple must not change while a demand is queued.
  if (a->priority != b->priority) return a->priority > b->priority;
  if (a->couple != b->couple) return a->couple < b->couple;
  return std::less<const SAnnotatedDemandForDifferences*>()(a, b);
}

// Hands the demand to its couple, which owns it from then on. It starts inactive and outside the
// queue, and activate_demand has to be called to bring it in.
DiffController::SAnnotatedDemandForDifferences& DiffController::add_demand(
    uint32_t couple, std::unique_ptr<SAnnotatedDemandForDifferences> demand) {
  if (couple >= couples_.size() || couples_[couple].is_free())
    throw QelError(QEL_ERR_INCONSISTENT, u"demand for differences on no couple");
  SAnnotatedDemandForDifferences& added = *demand;
  added.couple = couple;
  added.inactive = true;
  couples_[couple].inactive_demands.push_back(std::move(demand));
  return added;
}

void DiffController::activate_demand(SAnnotatedDemandForDifferences& demand) {
  if (demand.inactive && demand.couple < couples_.size()) {
    SFilesPair& pair = couples_[demand.couple];
    // Space is reserved and the queue entry made before the demand changes list, so running out of
    // memory leaves it inactive in its old list.
    pair.active_demands.reserve(pair.active_demands.size() + 1);
    demand_queue_.insert(&demand);
    move_demand(pair.inactive_demands, pair.active_demands, demand);
    demand.inactive = false;
  }
  // Also called for a demand that is already active, whose list and queue entry then stay as they
  // are.
  demand.activate();
}

void DiffController::deactivate_demand(SAnnotatedDemandForDifferences& demand) {
  if (demand.inactive) return;
  demand.inactive = true;
  // Leaves the queue before changing list; the couple keeps owning the demand, so it can be
  // activated again later.
  demand_queue_.erase(&demand);
  if (demand.couple < couples_.size()) {
    SFilesPair& pair = couples_[demand.couple];
    move_demand(pair.active_demands, pair.inactive_demands, demand);
  }
}

void DiffController::activate_demands_in_couple_range(uint32_t couple, const SPositionRange ranges[2]) {
  if (couple >= couples_.size()) return;
  SFilesPair& pair = couples_[couple];
  // Activation moves demands between the two lists being walked, so the matching ones are gathered
  // first and activated afterwards.
  std::vector<SAnnotatedDemandForDifferences*> met;
  for (auto* list : {&pair.active_demands, &pair.inactive_demands})
    for (const auto& demand : *list) {
      // When both files of the couple are the same, side 0 is used.
      const int side = demand->file == pair.second_file && demand->file != pair.first_file ? 1 : 0;
      if (meets(*demand, ranges[side])) met.push_back(demand.get());
    }
  for (SAnnotatedDemandForDifferences* demand : met) activate_demand(*demand);
}

namespace {

// A position of one side of a couple on the other, through the couple's
// differences of the built-in association: moved by the sides' offset after
// the last change before it; inside a change, that change's start (or end,
// for the end of a range) on the other side.
uint64_t across(const Seq::IChangeListConst* changes, int side, uint64_t position, bool is_end) {
  if (!changes || changes->count() == 0) return position;
  // Binary search for the number of changes that start at or before the position, which needs the
  // changes in ascending order. The last of them is the one at lo - 1.
  uint32_t lo = 0, hi = changes->count();
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (changes->item(mid).start[side] <= position)
      lo = mid + 1;
    else
      hi = mid;
  }
  // Before the first change both sides still run in step, so the position is the same on each.
  if (lo == 0) return position;
  const Seq::SChange c = changes->item(lo - 1);
  const int other = 1 - side;
  // Take a change covering 10 to 15 here and 10 to 12 on the other side. Position 12 lies inside
  // it and becomes 10 as the start of a range, or 12 as the end, so the range covers the whole
  // change.
  if (position < c.end[side]) return is_end ? c.end[other] : c.start[other];
  // Behind that same change, position 20 becomes 12 + (20 - 15) = 17.
  return c.end[other] + (position - c.end[side]);
}

}  // namespace

void DiffController::activate_demands_in_file_range(int32_t file, const SPositionRange& range) {
  // The couple's demands on its other file meet the range as it lies there.
  const SAnnotatedTextAssociation* whole = association_of_key(built_in_association_key_);
  SCoupleCursor cursor(couples_, file);
  uint32_t couple = 0;
  while (cursor.next(couple)) {
    const SFilesPair& pair = couples_[couple];
    const int side = pair.first_file == file ? 0 : 1;
    // Without an excerpt holding changes for this couple, across returns positions unchanged, so
    // the same range is used on both files.
    const Seq::IChangeListConst* changes = nullptr;
    if (whole)
      for (const SBuiltInDiffExcerpt& e : whole->built_in_excerpts)
        if (e.couple == couple && e.changes) changes = e.changes.get();
    SPositionRange ranges[2];
    ranges[side] = range;
    ranges[1 - side] = SPositionRange{across(changes, side, range.start, false), across(changes, side, range.end, true)};
    // For a couple of a file with itself both sides take the range as given, not the converted
    // one.
    if (pair.first_file == pair.second_file) ranges[1 - side] = range;
    activate_demands_in_couple_range(couple, ranges);
  }
}

}  // namespace Qel::Differentiation::DynamicText

// --- couple ordering ---------------------------------------------------------------

namespace Qel::Differentiation::DynamicText {

// Walks the couples breadth first from the reference file, so couples near it come first. With
// couples (0,1), (1,2), (0,3), all files listed and reference 0, the order is (0,1), (0,3), (1,2).
// Files that cannot be reached from the reference contribute nothing.
void DiffController::order_couples(uint32_t reference_file, const IArrayConst<uint32_t>& files,
                                   CombStorageS<SCouple>& out) {
  enum class State : uint8_t { allowed, in_progress, done };
  std::unordered_map<uint32_t, State> states;
  for (uint32_t i = 0; i < files.count(); ++i) states.emplace(*files.item(i), State::allowed);
  std::unordered_set<uint32_t> appended;
  std::vector<SCouple> ordered;
  std::deque<uint32_t> queue{reference_file};
  while (!queue.empty()) {
    const uint32_t f = queue.front();
    queue.pop_front();
    // This also enters the reference file when it is not among the given files, so its couples
    // with listed files are still found.
    states[f] = State::in_progress;
    for (const SFilesPair& pair : couples_) {
      if (pair.is_free() || pair.master >= 0 || !pair.contains(int32_t(f))) continue;
      const uint32_t g = uint32_t(pair.first_file) == f ? uint32_t(pair.second_file) : uint32_t(pair.first_file);
      const auto state = states.find(g);
      if (state == states.end()) continue;
      const SCouple couple{uint32_t(pair.first_file), uint32_t(pair.second_file)};
      // A couple is met again from its other file, and a file may be queued twice before its turn;
      // this set keeps each couple from being added a second time.
      if (appended.insert(couple.first ^ (couple.second << 16)).second) ordered.push_back(couple);
      if (state->second == State::allowed) queue.push_back(g);
    }
    states[f] = State::done;
  }
  // The output is touched only after the walk is complete, and the couples are appended behind
  // whatever it already holds.
  for (const SCouple& couple : ordered)
    if (out.push_back(couple) == CombStorageS<SCouple>::npos) throw std::bad_alloc();
}

}  // namespace Qel::Differentiation::DynamicText
