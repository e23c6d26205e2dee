// The controller's registry: files and couples, listeners, user objects by
// key, and the report of changed differences.
#include <algorithm>
#include <array>
#include <new>
#include <utility>
#include <vector>

#include "diff/dyn/dyn_ranges.h"
#include "diff/dyn/dyn_tasks.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::DynamicText {

namespace {

// Thrown when a key given for an association already names an object of another kind; keys are
// shared by all kinds in objects_.
const char16_t kOtherType[] = u"reusing object key for object of different type!";

uint64_t text_length(const QelTextEnumerator::Ptr& text) { return text ? uint64_t(text->get_length()) : 0; }

// The association whose side holds the given side on the file, or null.
DiffController::SAnnotatedTextAssociation* container_of(const DiffController& controller,
                                                        const DiffController::SAnnotatedTextAssociationSide& side,
                                                        int32_t file) {
  // The container is read from the side's begin record, so the side must still have its records:
  // callers ask before they replace or drop it.
  const SPositionedTextItem* c = side.end_records[0] ? side.end_records[0]->container(file) : nullptr;
  if (!c || !c->IsKindOf(wxCLASSINFO(DiffController::SAnnotatedTextAssociationSide))) return nullptr;
  return controller.association_of_key(static_cast<const DiffController::SAnnotatedTextAssociationSide*>(c)->key);
}

// The one-side splice of a couple's changes when the association's side on
// side s moved from `old_range` to ranges[s] (the file's text unchanged):
// the changes that lie inside both ranges stay (clear of a limit that
// moved); between a limit that moved and them one change asks for details.
// False when no change can stay (the caller compares the whole again);
// `touched` the span that changed on both sides.
bool splice_side_change(Seq::TChangeList& changes, int s, const SPositionRange& old_range,
                        const std::array<SPositionRange, 2>& ranges, SPositionRange touched[2]) {
  const int o = 1 - s;
  const SPositionRange& now = ranges[size_t(s)];
  const bool start_moved = now.start != old_range.start, end_moved = now.end != old_range.end;
  const uint64_t inner_start = std::max(old_range.start, now.start);
  const uint64_t inner_end = std::min(old_range.end, now.end);
  std::vector<Seq::SChange> kept;
  for (uint32_t i = 0; i < changes.count(); ++i) {
    const Seq::SChange c = changes.item(i);
    // A change that touches a moved limit is dropped, one that touches an unmoved limit stays. If
    // the side goes from [10, 50) to [20, 50), a change starting at 20 goes, one starting at 21
    // stays, and one ending at 50 stays.
    const bool after_start = start_moved ? c.start[s] > inner_start : c.start[s] >= inner_start;
    const bool before_end = end_moved ? c.end[s] < inner_end : c.end[s] <= inner_end;
    if (after_start && before_end && c.start[o] >= ranges[size_t(o)].start && c.end[o] <= ranges[size_t(o)].end)
      kept.push_back(c);
  }
  // The list is still untouched here, so the caller may clear it and mark the whole for
  // comparison.
  if (kept.empty()) return false;
  Seq::SPoint start, end;
  for (int k = 0; k < 2; ++k) {
    start[size_t(k)] = ranges[size_t(k)].start;
    end[size_t(k)] = ranges[size_t(k)].end;
  }
  // The new list is built apart and taken over at the end, so a failed allocation leaves the
  // couple's changes as they were.
  CombStorage<Seq::SChange> fresh;
  auto push = [&](const Seq::SChange& c) {
    if (fresh.push_back(c) == CombStorage<Seq::SChange>::npos) throw std::bad_alloc();
  };
  // Head and tail span both files, from the range limits to the nearest kept change. If the side
  // grows from [0, 100) to [0, 120) and the last kept change ends at 90, the tail covers 90 to 120
  // on this side and the matching rest on the other.
  const Seq::SChange head(start, kept.front().start, false, 0, true);
  const Seq::SChange tail(kept.back().end, end, false, 0, true);
  const bool with_head = start_moved && !head.is_empty(), with_tail = end_moved && !tail.is_empty();
  if (with_head) push(head);
  for (const Seq::SChange& c : kept) push(c);
  if (with_tail) push(tail);
  for (int k = 0; k < 2; ++k) {
    // With only a head, the touched span ends where the first kept change starts; with only a
    // tail, it starts where the last kept change ends. With both or neither it is the whole range.
    touched[k].start = with_head || !with_tail ? start[size_t(k)] : kept.back().end[size_t(k)];
    touched[k].end = with_tail || !with_head ? end[size_t(k)] : kept.front().start[size_t(k)];
  }
  changes.take_over(fresh);
  return true;
}

}  // namespace

// --- files and couples -------------------------------------------------------------

void DiffController::set_file_source(uint32_t file_number, const QelTextEnumerator::Ptr& source) {
  // The file may be new, which raises file_count(); every association's side table and the
  // preparation must grow with it before anything below indexes them by this file.
  SFileInformation& info = add_file(file_number);
  for (const std::unique_ptr<SAnnotatedTextAssociation>& a : associations_)
    if (a->sides.size() < file_count()) a->sides.resize(file_count(), nullptr);
  if (preparation_) preparation_->set_file_count(file_count());
  const bool first_source = !info.text_source;
  const bool replaced = !first_source && info.text_source.get() != source.get();
  // Nothing read from the old text may go on or be used again.
  if (replaced) forget_file_preparation(int32_t(file_number));
  // Stored before the steps below: set_association_side checks a side's end against the length of
  // this source, and without one that length is 0, so a non-empty built-in side would be refused.
  info.text_source = source;
  if (replaced)
    for (const std::unique_ptr<SAnnotatedTextAssociation>& a : associations_)
      if (a->side(int32_t(file_number))) invalidate_association(*a, int32_t(file_number));
  if (first_source && source) {
    // The built-in association's side spans the whole file.
    STextAssociationSide whole;
    // The files share one built-in association, each adding its side under the same key. This key
    // is also what lets the side be applicable with no container around it.
    whole.key = built_in_association_key_;
    whole.begin.set_absolute_position(0);
    whole.end.set_absolute_position(int64_t(text_length(source)));
    static_cast<void>(set_association_side(file_number, whole));
  }
}

QelTextEnumerator::Ptr DiffController::get_text_source(int32_t file_number) const {
  const SFileInformation* info = file(file_number);
  return info ? info->text_source : QelTextEnumerator::Ptr();
}

// Returns the couple's index in couples_. A couple already there, even one marked for removal, is
// taken up again with its stored differences instead of getting a second slot.
uint32_t DiffController::add_couple(const SCouple& couple, bool with_master, DiffEvents* listener) {
  const int32_t existing = find_couple(couple);
  if (existing >= 0) {
    SFilesPair& pair = couples_[uint32_t(existing)];
    // Takes back the mark left by remove_couple with `keep`, so that remove_marked_couples passes
    // the couple by.
    pair.marked_for_removal = false;
    // A couple found again under another role takes it: one that loses its
    // master is compared on its own again.
    if (with_master && pair.master < 0) {
      take_master_entry(uint32_t(existing));
    } else if (!with_master && pair.master >= 0) {
      release_master_entry(uint32_t(existing));
      for (const std::unique_ptr<SAnnotatedTextAssociation>& a : associations_)
        if (a->side(pair.first_file) && a->side(pair.second_file))
          built_in_excerpt(*a, uint32_t(existing)).statuses.mark_all_for_whole_comparison();
    }
    // The value ~0 means that the couple has no whole-file demand. remove_couple with `keep` drops
    // the demand but leaves the slot, so a revived couple needs a new one.
    if (pair.whole_couple_demand_key == ~uint64_t(0)) {
      SDemandForDifferences whole;
      whole.priority = -1000;
      whole.file = pair.first_file;
      whole.begin.set_absolute_position(0);
      // The end lies one past the text's length, the furthest set_demand accepts: a text of length
      // 500 gives [0, 501), and an empty one still gives the non-empty range [0, 1).
      whole.end.set_absolute_position(int64_t(text_length(get_text_source(pair.first_file)) + 1));
      pair.whole_couple_demand_key = set_demand(uint32_t(existing), whole);
    }
    if (listener) add_difference_listener(couple, listener);
    return uint32_t(existing);
  }
  if (couple.first >= file_count() || couple.second >= file_count()) QelError::raise(QEL_ERR_INCONSISTENT);
  // Comparison stays off while the slot, its master, its demand and its excerpts are only partly
  // set up. The former state is put back at the end, so a controller that was already disabled
  // stays so.
  const bool was_enabled = set_comparison_enabled(false);
  const uint32_t index = add_couple_slot(couple);
  if (with_master) take_master_entry(index);
  SDemandForDifferences whole;
  whole.priority = -1000;
  whole.file = int32_t(couple.first);
  whole.begin.set_absolute_position(0);
  whole.end.set_absolute_position(int64_t(text_length(get_text_source(int32_t(couple.first))) + 1));
  couples_[index].whole_couple_demand_key = set_demand(index, whole);
  // Every association with sides on both files has its differences for the
  // couple compared.
  for (const std::unique_ptr<SAnnotatedTextAssociation>& a : associations_) {
    if (!a->side(int32_t(couple.first)) || !a->side(int32_t(couple.second))) continue;
    built_in_excerpt(*a, index).statuses.mark_all_for_whole_comparison();
  }
  if (listener) add_difference_listener(couple, listener);
  set_comparison_enabled(was_enabled);
  return index;
}

// Without `keep` the couple's listeners, links, demands and excerpts go and its slot is released.
// With `keep` only the demands go and the couple is marked, so add_couple can revive it or
// remove_marked_couples finish the removal. An unknown couple raises.
void DiffController::remove_couple(const SCouple& couple, bool keep, RestoreInformation* restore) {
  const int32_t found = find_couple(couple);
  if (found < 0) QelError::raise(QEL_ERR_INCONSISTENT);
  if (restore) restore->removed_couples.push_back(couple);
  const uint32_t index = uint32_t(found);
  // No comparison of the couple may outlive its slot.
  stop_tasks(int32_t(couple.first));
  SFilesPair& pair = couples_[index];
  if (pair.whole_couple_demand_key != ~uint64_t(0)) {
    const uint64_t key = pair.whole_couple_demand_key;
    // The key is cleared first and looked up before removal, because remove_object throws on a key
    // that is not registered.
    pair.whole_couple_demand_key = ~uint64_t(0);
    if (objects_.find_value(key)) remove_object(key, -1);
  }
  if (!keep) {
    pair.listeners.clear();
    pair.links.clear();
  }
  // The keys are copied out first: remove_object erases from these same two lists, which would
  // invalidate iterators walking them.
  std::vector<uint64_t> demands;
  for (auto* list : {&pair.active_demands, &pair.inactive_demands})
    for (const auto& d : *list) demands.push_back(d->key);
  for (const uint64_t key : demands) remove_object(key, -1);
  if (keep) {
    pair.marked_for_removal = true;
    return;
  }
  // Dependent excerpts are found by master entry, not by couple index, so the entry's number is
  // read while the slot is still in use. A couple without a master leaves them alone.
  const int32_t master = pair.master;
  for (const std::unique_ptr<SAnnotatedTextAssociation>& a : associations_) {
    auto& built_in = a->built_in_excerpts;
    built_in.erase(std::remove_if(built_in.begin(), built_in.end(),
                                  [&](const SBuiltInDiffExcerpt& e) { return e.couple == index; }),
                   built_in.end());
    auto& dependent = a->dependent_excerpts;
    dependent.erase(std::remove_if(dependent.begin(), dependent.end(),
                                   [&](const SDependentDiffExcerpt& e) {
                                     return master >= 0 && e.master == uint32_t(master);
                                   }),
                    dependent.end());
  }
  // Last, once no excerpt carries this index any more; otherwise a later couple given the same
  // slot would find differences of the old one.
  release_couple_slot(index);
}

void DiffController::remove_marked_couples() {
  // The couples are gathered before any removal, since remove_couple changes the slots of couples_
  // that this loop walks.
  std::vector<SCouple> marked;
  for (const SFilesPair& pair : couples_)
    if (!pair.is_free() && pair.marked_for_removal)
      marked.push_back(SCouple{uint32_t(pair.first_file), uint32_t(pair.second_file)});
  for (const SCouple& couple : marked) remove_couple(couple, false);
}

// --- listeners -------------------------------------------------------------------

void DiffController::add_object_listener(ObjectsEvents* listener) {
  // A null listener and one already registered are ignored, so a listener is called once per event
  // however often it was added.
  if (listener && std::find(object_listeners_.begin(), object_listeners_.end(), listener) == object_listeners_.end())
    object_listeners_.push_back(listener);
}

void DiffController::remove_object_listener(ObjectsEvents* listener) {
  // Unlike add_object_listener this is strict: removing a listener that is not registered throws.
  // The notifying loops walk a copy of the list, so a listener may unregister from within a call,
  // but a copy already taken still reaches it.
  const auto it = std::find(object_listeners_.begin(), object_listeners_.end(), listener);
  if (it == object_listeners_.end())
    throw QelError(QEL_ERR_INCONSISTENT, u"unregistering never-registered events interface");
  object_listeners_.erase(it);
}

void DiffController::add_difference_listener(const SCouple& couple, DiffEvents* listener) {
  const int32_t index = find_couple(couple);
  // The couple must exist and the listener must not be null; adding the same listener twice has no
  // further effect.
  if (index < 0 || !listener) QelError::raise(QEL_ERR_INCONSISTENT);
  std::vector<DiffEvents*>& listeners = couples_[uint32_t(index)].listeners;
  if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) listeners.push_back(listener);
}

void DiffController::remove_difference_listener(const SCouple& couple, DiffEvents* listener) {
  const int32_t index = find_couple(couple);
  // An unknown couple is passed over quietly, so a listener can sign off after its couple was
  // removed.
  if (index < 0) return;
  std::vector<DiffEvents*>& listeners = couples_[uint32_t(index)].listeners;
  listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void DiffController::remove_difference_listener_everywhere(DiffEvents* listener) {
  for (SFilesPair& pair : couples_)
    pair.listeners.erase(std::remove(pair.listeners.begin(), pair.listeners.end(), listener), pair.listeners.end());
}

// Marks the last record of each association, of each association and couple, and of the batch,
// then hands the records in order to the listeners of their couples. The records are changed in
// place. For records A/0, A/1, A/0 the third gets all three marks, the second only the mark for
// its association and couple, the first none.
void DiffController::report_batch(std::vector<SNewDifferencesEvent>& records) {
  if (records.empty()) return;
  // Walking back, the first record met of an association (and of an
  // association and couple) is its last.
  std::vector<const SAnnotatedTextAssociation*> associations_seen;
  std::vector<std::pair<const SAnnotatedTextAssociation*, uint32_t>> pairs_seen;
  for (size_t i = records.size(); i-- > 0;) {
    SNewDifferencesEvent& r = records[i];
    // The couple's index and the marks share one field; marks left from before are cut off so that
    // only those set below remain.
    r.couple &= SComparisonRange::kCoupleMask;
    if (std::find(associations_seen.begin(), associations_seen.end(), r.association) == associations_seen.end()) {
      associations_seen.push_back(r.association);
      r.couple |= kLastOfAssociation;
    }
    // The index is masked again because the association mark may just have been set on it, and the
    // pair would then match no earlier one.
    const std::pair<const SAnnotatedTextAssociation*, uint32_t> pair{r.association,
                                                                       r.couple & SComparisonRange::kCoupleMask};
    if (std::find(pairs_seen.begin(), pairs_seen.end(), pair) == pairs_seen.end()) {
      pairs_seen.push_back(pair);
      r.couple |= kLastOfAssociationAndCouple;
    }
  }
  records.back().couple |= kLastOfBatch;
  for (const SNewDifferencesEvent& r : records) {
    const uint32_t couple = r.couple & SComparisonRange::kCoupleMask;
    if (couple >= couples_.size()) continue;
    // A copy, so that a listener may add or remove listeners during the call without breaking the
    // loop.
    const std::vector<DiffEvents*> listeners = couples_[couple].listeners;
    for (DiffEvents* listener : listeners) listener->on_new_differences(r);
  }
}

// --- objects ------------------------------------------------------------------------

SPositionedTextItem* DiffController::find_object(uint64_t key, int32_t file_number) const {
  SPositionedTextItem* const* found = objects_.find_value(key);
  if (!found) return nullptr;
  // A negative file number asks for the object whatever its file. With a file, an association is
  // found only if its side there is applicable, and a demand only on its own file; other kinds are
  // not found.
  if (file_number < 0) return *found;
  if ((*found)->IsKindOf(wxCLASSINFO(SAnnotatedTextAssociation))) {
    const auto* a = static_cast<const SAnnotatedTextAssociation*>(*found);
    return a->has_applicable_side(file_number) ? *found : nullptr;
  }
  if ((*found)->IsKindOf(wxCLASSINFO(SAnnotatedDemandForDifferences)))
    return static_cast<const SAnnotatedDemandForDifferences*>(*found)->file == file_number ? *found : nullptr;
  return nullptr;
}

// Adds an association without sides, or updates the one that holds the key, and returns the key.
// The sides come separately through set_association_side.
uint64_t DiffController::register_association(const STextAssociation& given) {
  const uint64_t key = given.key == SIdentifiedTextItem::kNoKey ? new_object_key() : given.key;
  SPositionedTextItem* const* found = objects_.find_value(key);
  if (found && !(*found)->IsKindOf(wxCLASSINFO(SAnnotatedTextAssociation)))
    throw QelError(QEL_ERR_INCONSISTENT, kOtherType);
  if (!found) {
    // Room is reserved before the key enters objects_, so the later push_back need not allocate.
    // Were it to fail then, the table would keep a pointer to an association already destroyed.
    associations_.reserve(associations_.size() + 1);
    auto created = std::make_unique<SAnnotatedTextAssociation>(given, file_count());
    created->key = key;
    *objects_.find_or_insert(key) = created.get();
    associations_.push_back(std::move(created));
    for (ObjectsEvents* l : std::vector<ObjectsEvents*>(object_listeners_))
      l->object_added_or_removed(*associations_.back(), 1);
    return key;
  }
  auto* a = static_cast<SAnnotatedTextAssociation*>(*found);
  if (*a == given) return key;
  // Only the category, the second number and the ignored flag bear on the comparison. The
  // exclusive or leaves the bits that differ, so a change to another flag alone is stored below
  // without clearing or reporting any differences.
  const bool compared_changed = a->category != given.category || a->second_number != given.second_number ||
                                ((a->flags ^ given.flags) & STextAssociation::kIgnored) != 0;
  a->category = given.category;
  a->second_number = given.second_number;
  a->flags = given.flags;
  if (!compared_changed) return key;
  std::vector<SNewDifferencesEvent> records;
  for (uint32_t index = 0; index < couples_.size(); ++index) {
    const SFilesPair& pair = couples_[index];
    if (pair.is_free() || !a->side(pair.first_file) || !a->side(pair.second_file)) continue;
    SBuiltInDiffExcerpt& excerpt = built_in_excerpt(*a, index);
    // The old changes were found under the old settings, so they go and the excerpt is marked for
    // comparison over its whole range.
    excerpt.changes->clear();
    excerpt.statuses.mark_all_for_whole_comparison();
    const SCouple files{uint32_t(pair.first_file), uint32_t(pair.second_file)};
    const std::array<SPositionRange, 2> ranges = get_couple_ranges(*a, files);
    // An ignored association wakes no demands, yet its record is still added, since listeners must
    // learn that its changes were cleared.
    if ((a->flags & STextAssociation::kIgnored) == 0) activate_demands_in_couple_range(index, ranges.data());
    records.push_back(SNewDifferencesEvent{a, index, ranges[0].start, ranges[0].end, ranges[1].start, ranges[1].end});
  }
  report_batch(records);
  return key;
}

// Registers a demand for a range of one file of the couple, or updates the demand that holds the
// key, and returns the key. `out`, when given, receives the stored demand, which the couple owns.
uint64_t DiffController::set_demand(uint32_t couple, const SDemandForDifferences& given,
                                    SAnnotatedDemandForDifferences** out) {
  if (couple >= couples_.size() || couples_[couple].is_free())
    throw QelError(QEL_ERR_INCONSISTENT, u"demand for differences on no couple");
  const uint64_t length = text_length(get_text_source(given.file));
  const uint64_t begin = SPositionedTextItem::position_of(given.begin);
  const uint64_t end = SPositionedTextItem::position_of(given.end);
  // The end may lie one past the text, unlike a side's end: in a text of length 500, a demand may
  // end at 501 but not at 502.
  if (given.file < 0 || begin > end || end > length + 1)
    throw QelError(QEL_ERR_INCONSISTENT, u"range of demand out of file");
  const uint64_t key = given.key == SIdentifiedTextItem::kNoKey ? new_object_key() : given.key;
  if (SPositionedTextItem* const* found = objects_.find_value(key)) {
    if ((*found)->IsKindOf(wxCLASSINFO(SAnnotatedDemandForDifferences))) {
      auto* d = static_cast<SAnnotatedDemandForDifferences*>(*found);
      // With the same couple, file and range only the priority can differ, so the demand keeps its
      // identity and no object listener is told. Any other difference removes the old object and
      // creates a new demand under the same key.
      if (d->couple == couple && d->file == given.file && SPositionedTextItem::position_of(d->begin) == begin &&
          SPositionedTextItem::position_of(d->end) == end) {
        const bool queued = !d->inactive;
        // The demand leaves the queue before its priority changes and joins it again afterwards,
        // so it is not altered while queued. An inactive demand is not in the queue and must not
        // be put there by this update.
        if (queued) demand_queue_.erase(d);
        d->priority = given.priority;
        if (queued) demand_queue_.insert(d);
        if (out) *out = d;
        return key;
      }
    }
    remove_object(key, -1);
  }
  auto created = std::make_unique<SAnnotatedDemandForDifferences>();
  created->key = key;
  created->priority = given.priority;
  created->file = given.file;
  created->begin.set_absolute_position(int64_t(begin));
  created->end.set_absolute_position(int64_t(end));
  // Ownership moves to the couple first; the table and the queue then work with the stored object.
  // Listeners are told last, when the demand can already be found by its key.
  SAnnotatedDemandForDifferences& added = add_demand(couple, std::move(created));
  *objects_.find_or_insert(key) = &added;
  activate_demand(added);
  for (ObjectsEvents* l : std::vector<ObjectsEvents*>(object_listeners_)) l->object_added_or_removed(added, 1);
  if (out) *out = &added;
  return key;
}

// Removes the object with this key, or, for an association and a file number of 0 or more, only
// its side on that file. A demand goes whole whatever the file number. An unknown key throws, so
// callers that are not sure look in objects_ first.
void DiffController::remove_object(uint64_t key, int32_t file_number) {
  SPositionedTextItem* const* found = objects_.find_value(key);
  if (!found) {
    QelDescStr digits;
    digits.set_encoding(QelEncoding::us_ascii);
    if (!digits.append_uint64(key, 16)) throw std::bad_alloc();
    throw QelError(QEL_ERR_INCONSISTENT, QelDescStr(u"objects with key $0 does not exist"), digits);
  }
  SPositionedTextItem* object = *found;
  if (object->IsKindOf(wxCLASSINFO(SAnnotatedDemandForDifferences))) {
    auto* d = static_cast<SAnnotatedDemandForDifferences*>(object);
    // Listeners are told while the demand is still whole. The queue and the table drop their
    // pointers next, and erasing it from the couple's list comes last, because that destroys it.
    for (ObjectsEvents* l : std::vector<ObjectsEvents*>(object_listeners_)) l->object_added_or_removed(*d, 0);
    demand_queue_.erase(d);
    objects_.remove(key);
    if (d->couple < couples_.size()) {
      SFilesPair& pair = couples_[d->couple];
      // Resetting the key tells add_couple that the whole-file demand must be made again.
      if (pair.whole_couple_demand_key == key) pair.whole_couple_demand_key = ~uint64_t(0);
      for (auto* list : {&pair.active_demands, &pair.inactive_demands})
        list->erase(std::remove_if(list->begin(), list->end(), [&](const auto& p) { return p.get() == d; }),
                    list->end());
    }
    return;
  }
  if (object->IsKindOf(wxCLASSINFO(SAnnotatedTextAssociation))) {
    auto* a = static_cast<SAnnotatedTextAssociation*>(object);
    // No comparison of the association outlives its side (nor reads it
    // after it went), and nothing prepared for it is taken for another one.
    for (uint32_t f = 0; f < a->sides.size(); ++f)
      if (a->sides[f] && (file_number < 0 || int32_t(f) == file_number)) stop_tasks(int32_t(f));
    if (preparation_) {
      preparation_->forget_association(a);
      for (uint32_t f = 0; f < a->sides.size(); ++f)
        if (a->sides[f] && a->sides[f]->is_applicable() && (file_number < 0 || int32_t(f) == file_number))
          preparation_->forget_around(int32_t(f), get_side_range(*a->sides[f]));
    }
    // An association goes as a whole when no file is named or when it has at most one side left.
    // If a file is named but has no side, the listeners are not told.
    const bool whole = file_number < 0 || a->side_count() <= 1;
    if (file_number < 0 || (whole && a->side(file_number)))
      for (ObjectsEvents* l : std::vector<ObjectsEvents*>(object_listeners_)) l->object_added_or_removed(*a, 0);
    // The associations around the removed sides compare those stretches as
    // their own again.
    std::vector<std::pair<SAnnotatedTextAssociation*, int32_t>> around;
    // The containers are looked up now because they are read from the sides' own records, which
    // are gone after set_side below.
    for (uint32_t f = 0; f < a->sides.size(); ++f)
      if (a->sides[f] && a->sides[f]->is_applicable() && (file_number < 0 || int32_t(f) == file_number))
        if (SAnnotatedTextAssociation* c = container_of(*this, *a->sides[f], int32_t(f)))
          around.push_back({c, int32_t(f)});
    std::vector<SNewDifferencesEvent> records;
    for (uint32_t f = 0; f < a->sides.size(); ++f) {
      if (!a->sides[f] || (file_number >= 0 && int32_t(f) != file_number)) continue;
      for (uint32_t index = 0; index < couples_.size(); ++index) {
        const SFilesPair& pair = couples_[index];
        if (pair.is_free() || pair.master >= 0 || !pair.contains(int32_t(f))) continue;
        const SCouple files{uint32_t(pair.first_file), uint32_t(pair.second_file)};
        // Read before set_side drops the side, so that the record still gives listeners the range
        // that is going. A side missing on the other file gives [0, 0).
        const std::array<SPositionRange, 2> ranges = get_couple_ranges(*a, files);
        records.push_back(SNewDifferencesEvent{a, index, ranges[0].start, ranges[0].end, ranges[1].start, ranges[1].end});
        for (auto it = a->built_in_excerpts.begin(); it != a->built_in_excerpts.end(); ++it)
          if (it->couple == index) {
            // Erasing invalidates the iterator, so the loop is left at once; one excerpt per
            // association and couple is expected here.
            a->built_in_excerpts.erase(it);
            break;
          }
      }
      a->set_side(f, nullptr);
    }
    // Only after the sides are gone, so that the surrounding associations no longer see them as
    // nested stretches to leave out.
    for (const auto& [c, f] : around) invalidate_association(*c, f);
    if (a->side_count() == 0) {
      objects_.remove(key);
      // The records point to the association, so they are reported before the erase below destroys
      // it. Its key is already gone by then, and a listener looking it up finds nothing.
      report_batch(records);
      for (auto it = associations_.begin(); it != associations_.end(); ++it)
        if (it->get() == a) {
          associations_.erase(it);
          break;
        }
      return;
    }
    report_batch(records);
    return;
  }
  objects_.remove(key);
}

}  // namespace Qel::Differentiation::DynamicText

// --- sides -------------------------------------------------------------------------

namespace Qel::Differentiation::DynamicText {

// Returns the innermost applicable side on the file that holds the range, or null when none holds
// it or when any side crosses it. With sides [0, 100) and [10, 50), the range [20, 30) gets [10,
// 50); add a side [25, 60) and the result is null. `except` is left out of the search.
DiffController::SAnnotatedTextAssociationSide* DiffController::find_container(
    int32_t file_number, const SPositionRange& range, const SAnnotatedTextAssociationSide* except) const {
  SAnnotatedTextAssociationSide* innermost = nullptr;
  SPositionRange inner{0, kUnsetPosition};
  for (const std::unique_ptr<SAnnotatedTextAssociation>& a : associations_) {
    SAnnotatedTextAssociationSide* side = a->side(file_number);
    if (!side || side == except || !side->is_applicable()) continue;
    const SPositionRange r = get_side_range(*side);
    const bool holds = r.start <= range.start && range.end <= r.end;
    // The comparisons are strict, so sides that merely touch do not cross: [0, 20) and [20, 30)
    // are neighbours.
    const bool crosses = (r.start < range.start && range.start < r.end && r.end < range.end) ||
                         (range.start < r.start && r.start < range.end && range.end < r.end);
    if (crosses) return nullptr;
    // The innermost: the latest start, then the earliest end.
    if (holds && (!innermost || r.start > inner.start || (r.start == inner.start && r.end < inner.end))) {
      innermost = side;
      inner = r;
    }
  }
  return innermost;
}

// Places or moves the side of an association on one file and returns the association's key. It
// finds the container, re-hangs the sides around it, registers the new coordinates, and then marks
// and reports what must be compared again. `before` may name two coordinates that the ends should
// precede among equal positions.
uint64_t DiffController::set_association_side(uint32_t file_number, const STextAssociationSide& given,
                                              const SPositionedTextItem::Coordinate* const* before) {
  const uint64_t begin = SPositionedTextItem::position_of(given.begin);
  const uint64_t end = SPositionedTextItem::position_of(given.end);
  if (given.begin.absolute_position() == int64_t(kUnsetPosition) ||
      given.end.absolute_position() == int64_t(kUnsetPosition) || file_number >= file_count())
    QelError::raise(QEL_ERR_INCONSISTENT);
  if (before && before[0] && before[1] && file_number < file_count() &&
      precedes_in_file(int32_t(file_number), *before[1], *before[0]))
    throw QelError(QEL_ERR_INCONSISTENT, u"before out of order in set_association_side");
  const uint64_t length = text_length(get_text_source(int32_t(file_number)));
  if (begin > end || end > length) throw QelError(QEL_ERR_INCONSISTENT, u"link.associated set out of range in set_link");
  const uint64_t key = given.key == SIdentifiedTextItem::kNoKey ? new_object_key() : given.key;
  SPositionedTextItem* const* found = objects_.find_value(key);
  if (found && !(*found)->IsKindOf(wxCLASSINFO(SAnnotatedTextAssociation)))
    throw QelError(QEL_ERR_INCONSISTENT, kOtherType);
  if (!found) {
    STextAssociation fresh;
    // A key without an association gets an empty one first, so object listeners hear of the
    // association before they hear of its side. The key is looked up again because the table had
    // no entry before.
    fresh.key = key;
    static_cast<void>(register_association(fresh));
    found = objects_.find_value(key);
  }
  auto* association = static_cast<SAnnotatedTextAssociation*>(*found);
  SAnnotatedTextAssociationSide* old = association->side(int32_t(file_number));
  if (old) {
    const SPositionRange r = get_side_range(*old);
    const bool same_range = r.start == begin && r.end == end;
    const bool same_disabled = ((old->flags ^ given.flags) & STextAssociationSide::kDisabled) == 0;
    // When neither range nor disabled state changes, the comparison still holds, and only flags
    // and user values are copied, without any report. Markers in `before` rule this shortcut out,
    // as they can change the order among equal positions.
    if (same_range && same_disabled && !before) {
      old->flags = given.flags;
      std::copy(std::begin(given.user_values), std::end(given.user_values), std::begin(old->user_values));
      return key;
    }
  }
  // The new side, placed.
  auto placed = std::make_unique<SAnnotatedTextAssociationSide>(given);
  placed->key = key;
  // The old side is left out, or a side shrinking within its former range would be found to lie
  // inside itself.
  SAnnotatedTextAssociationSide* container = find_container(int32_t(file_number), {begin, end}, old);
  // A side is inapplicable when disabled, or when no container was found, be it for lack of one or
  // for a crossing. The built-in association and relaxed placement are exempt from the container
  // rule.
  placed->inapplicable = (given.flags & STextAssociationSide::kDisabled) != 0 ||
                         (!container && key != built_in_association_key_ && !relaxed_side_placement_);
  for (int e = 0; e < 2; ++e) {
    placed->placed_records[e] = std::make_unique<SPositionAnnotation>();
    placed->placed_records[e]->containers.assign(file_count(), nullptr);
    // Both ends start with the same container, and an inapplicable side has none. end_records only
    // points to the records that placed_records owns.
    placed->placed_records[e]->containers[file_number] = placed->inapplicable ? nullptr : container;
    placed->end_records[e] = placed->placed_records[e].get();
  }
  SFileInformation& info = *files_[file_number];
  // The sides the old one held go to its container; those the new one holds
  // come to it.
  for (const std::unique_ptr<SAnnotatedTextAssociation>& a : associations_) {
    SAnnotatedTextAssociationSide* other = a->side(int32_t(file_number));
    if (!other || a.get() == association) continue;
    for (SPositionAnnotation* record : other->end_records) {
      if (!record || size_t(file_number) >= record->containers.size()) continue;
      const SPositionedTextItem*& slot = record->containers[file_number];
      // Two steps in this order: a side held by the old one first rises to the old one's
      // container, then sinks into the new side if that lies in the same container and covers it.
      // When [10, 40) moves to [20, 60), a nested [12, 18) rises and stays there, a nested [25,
      // 30) rises and comes back under the new side, and a neighbour [45, 50) joins it.
      if (old && slot == old) slot = old->end_records[0] ? old->end_records[0]->container(int32_t(file_number)) : nullptr;
      const SPositionRange r = get_side_range(*other);
      if (!placed->inapplicable && slot == container && begin <= r.start && r.end <= end && other->is_applicable())
        slot = placed.get();
    }
  }
  // The range the couples compared on this file, when they compared one.
  const bool had_range = old && old->is_applicable();
  SAnnotatedTextAssociation* const old_container = had_range ? container_of(*this, *old, int32_t(file_number)) : nullptr;
  const SPositionRange old_range = had_range ? get_side_range(*old) : SPositionRange{0, 0};
  // The old side's own coordinates go with it: they mark nothing.
  const SPositionedTextItem::Coordinate* markers[2] = {nullptr, nullptr};
  for (int e = 0; e < 2 && before; ++e)
    if (!old || (before[e] != &old->begin && before[e] != &old->end)) markers[e] = before[e];
  association->set_side(file_number, placed.release());
  SAnnotatedTextAssociationSide* side = association->side(int32_t(file_number));
  // At a "before" marker of its position an end goes just before it in the
  // file's order, unless that would contradict the container found: not
  // before the begin of a side that holds it, nor before the end of one
  // that does not. Else it goes before the coordinates equal to it.
  SPositionedTextItem::Coordinate* ends[2] = {&side->begin, &side->end};
  // Follows the containers outwards from the one found to learn whether the marker's side holds
  // the new side. The end of a holding side may be used, its begin may not; for a side that does
  // not hold it, the reverse. Markers that belong to no applicable side are not restricted.
  auto usable = [&](const SPositionedTextItem::Coordinate& marker) {
    SPositionedTextItem* owner = SPositionedTextItem::owner_of(marker.value.tag);
    if (!owner || !owner->IsKindOf(wxCLASSINFO(SAnnotatedTextAssociationSide)) || !owner->is_applicable())
      return true;
    bool inside = false;
    for (const SPositionedTextItem* c = side->inapplicable ? nullptr : container; c && !inside;
         c = c->get_container(0, int32_t(file_number)))
      inside = c == owner;
    return (marker.value.tag & SPositionedTextItem::kEndMark) != 0 ? inside : !inside;
  };
  for (int e = 0; e < 2; ++e) {
    const SPositionedTextItem::Coordinate* marker = markers[e];
    // The marker counts only if it is registered in this file's own segmentation and at exactly
    // the end's position, since an iterator from elsewhere, or at another position, would break
    // the file's order.
    if (marker && marker->is_registered() && marker->segment()->parent() == &info.segmentation &&
        marker->absolute_position() == ends[e]->absolute_position() && usable(*marker)) {
      const SPositionedTextItem::Segmentation::iterator at = info.segmentation.iterator_of(*marker);
      info.segmentation.register_coordinate(*ends[e], &at);
    } else {
      info.segmentation.register_coordinate(*ends[e]);
    }
  }
  if (preparation_) {
    // Prepared results near the old range and near the new one both rest on a layout that no
    // longer holds.
    if (had_range) preparation_->forget_around(int32_t(file_number), old_range);
    if (side->is_applicable()) preparation_->forget_around(int32_t(file_number), {begin, end});
  }
  // The associations around the old and the new side compare their own
  // ranges again.
  if (old_container) invalidate_association(*old_container, int32_t(file_number));
  // The same association may surround both the old and the new side; it is then invalidated once
  // only.
  if (side->is_applicable() && container)
    if (SAnnotatedTextAssociation* c = association_of_key(container->key); c && c != old_container)
      invalidate_association(*c, int32_t(file_number));
  // Every couple on whose files the association now has sides compares it
  // again over the side's range. A couple with a master too: its own
  // changes tell the merge where its files agree, as they do for the
  // associations placed before the couple came (add_couple); left empty,
  // they would read as equal files.
  std::vector<SNewDifferencesEvent> records;
  for (uint32_t index = 0; index < couples_.size(); ++index) {
    const SFilesPair& pair = couples_[index];
    if (pair.is_free() || !pair.contains(int32_t(file_number))) continue;
    if (!association->side(pair.first_file) || !association->side(pair.second_file)) continue;
    SBuiltInDiffExcerpt& excerpt = built_in_excerpt(*association, index);
    const SCouple files{uint32_t(pair.first_file), uint32_t(pair.second_file)};
    const std::array<SPositionRange, 2> ranges = get_couple_ranges(*association, files);
    const int s = pair.first_file == int32_t(file_number) ? 0 : 1;
    SPositionRange touched[2];
    // The splice needs an applicable side both before and now, as only then do the old changes
    // belong to a range that was compared. Otherwise, or when no change can stay, the excerpt is
    // emptied and its whole ranges count as touched.
    if (!side->is_applicable() || !had_range ||
        !splice_side_change(*excerpt.changes, s, old_range, ranges, touched)) {
      excerpt.changes->clear();
      excerpt.statuses.mark_all_for_whole_comparison();
      touched[0] = ranges[0];
      touched[1] = ranges[1];
    } else {
      // Only the stretches the side's limits moved over are compared again.
      for (uint32_t r = 0; r < excerpt.statuses.count(); ++r) {
        SDiffRangeStatus& run = excerpt.statuses.at(r);
        // A run already due for whole comparison keeps that stronger mark; the others are only
        // asked for details again.
        if ((run.status & SDiffRangeStatus::kWholeComparison) == 0) run.status |= SDiffRangeStatus::kRedetail;
      }
    }
    // Only demands that meet the touched span are woken, so moving one limit does not restart work
    // over the whole side.
    activate_demands_in_couple_range(index, touched);
    records.push_back(
        SNewDifferencesEvent{association, index, touched[0].start, touched[0].end, touched[1].start, touched[1].end});
  }
  // The file's coordinates are checked after every side placed on it, as
  // after every edit.
  info.check(int32_t(file_number), *this, nullptr);
  // The side event comes before the reports of differences, so listeners know the new side when
  // they receive ranges on it.
  for (ObjectsEvents* l : std::vector<ObjectsEvents*>(object_listeners_)) l->side_set(int32_t(file_number), *association);
  report_batch(records);
  return key;
}

}  // namespace Qel::Differentiation::DynamicText

// --- placement positions -------------------------------------------------------------

namespace Qel::Differentiation::DynamicText {

// Tells whether `a` comes before `b` in the file. Different positions decide alone; equal ones are
// decided by the place in the segmentation, by segment and then by slot. If either is not
// registered in this file, equal positions give false both ways round.
bool DiffController::precedes_in_file(int32_t file_number, const SPositionedTextItem::Coordinate& a,
                                      const SPositionedTextItem::Coordinate& b) const {
  const uint64_t pa = SPositionedTextItem::position_of(a), pb = SPositionedTextItem::position_of(b);
  if (pa != pb) return pa < pb;
  SFileInformation* info = file(file_number);
  if (!info || !a.is_registered() || !b.is_registered() || a.segment()->parent() != &info->segmentation ||
      b.segment()->parent() != &info->segmentation)
    return false;
  const SPositionedTextItem::Segmentation::iterator ia = info->segmentation.iterator_of(a);
  const SPositionedTextItem::Segmentation::iterator ib = info->segmentation.iterator_of(b);
  const uint32_t sa = ia.segment()->index(), sb = ib.segment()->index();
  return sa != sb ? sa < sb : ia.slot() < ib.slot();
}

// Returns the association whose side most closely holds the range, and in `next` the one directly
// inside it that starts first at or after the range's start. With a container [0, 100) holding
// [10, 20), [30, 40) and [60, 70), the range [25, 25) gives the one at [30, 40). `next` is null
// when there is none.
DiffController::SAnnotatedTextAssociation* DiffController::find_association_at(int32_t file_number,
                                                                                const SPositionRange& range,
                                                                                SAnnotatedTextAssociation** next) const {
  if (next) *next = nullptr;
  const SAnnotatedTextAssociationSide* container = find_container(file_number, range, nullptr);
  if (!container) return nullptr;
  SPositionedTextItem* const* found = objects_.find_value(container->key);
  if (!found || !(*found)->IsKindOf(wxCLASSINFO(SAnnotatedTextAssociation))) return nullptr;
  if (next) {
    uint64_t first = kUnsetPosition;
    for (const std::unique_ptr<SAnnotatedTextAssociation>& a : associations_) {
      const SAnnotatedTextAssociationSide* side = a->side(file_number);
      if (!side || !side->is_applicable() || side == container) continue;
      // Sides nested deeper are passed over; only those directly in the container are candidates.
      if (side->get_container(0, file_number) != container) continue;
      const uint64_t start = SPositionedTextItem::position_of(side->begin);
      // On equal starts the association listed first is kept.
      if (start >= range.start && start < first) {
        first = start;
        *next = a.get();
      }
    }
  }
  return static_cast<SAnnotatedTextAssociation*>(*found);
}

SPositionedTextItem::Coordinate* DiffController::get_marker_for_set_inside(int32_t file_number, uint64_t key) const {
  SPositionedTextItem* found = find_object(key, file_number);
  if (!found || !found->IsKindOf(wxCLASSINFO(SAnnotatedTextAssociation)))
    throw QelError(QEL_ERR_INCONSISTENT, u"bad key or file in get_marker_for_set_inside");
  // The side's end serves as the marker: a coordinate put just before it falls inside the side,
  // which is the one use of a holding side's coordinate that set_association_side accepts.
  return &static_cast<SAnnotatedTextAssociation*>(found)->side(file_number)->end;
}

// Finds the coordinate of the object with this key next to which something is to be placed. If
// `inside` is null it is filled with that coordinate's container; otherwise the two must agree, or
// the call throws. An association without a side on the file ends in the same error.
SPositionedTextItem::Coordinate* DiffController::resolve_placement(int32_t file_number, bool after, uint64_t key,
                                                                   const SPositionedTextItem*& inside) const {
  SPositionedTextItem* const* found = objects_.find_value(key);
  if (!found) throw QelError(QEL_ERR_INCONSISTENT, u"item does not exist");
  SPositionedTextItem* item = *found;
  SPositionedTextItem::Coordinate* coordinate = nullptr;
  if (item->IsKindOf(wxCLASSINFO(SAnnotatedSynchronizationLink))) {
    auto* link = static_cast<SAnnotatedSynchronizationLink*>(item);
    const uint32_t couple = link->couple();
    // A link has one coordinate per file of its couple, the first for the couple's first file. It
    // is a single point, so `after` makes no difference here.
    const bool first = couple < couples_.size() && couples_[couple].first_file == file_number;
    coordinate = &link->associated[first ? 0 : 1];
  } else if (item->IsKindOf(wxCLASSINFO(SAnnotatedTextAssociation))) {
    SAnnotatedTextAssociationSide* side = static_cast<SAnnotatedTextAssociation*>(item)->side(file_number);
    // "After" an association refers to its end and "before" to its begin, so either way the new
    // place is outside it.
    if (side) coordinate = after ? &side->end : &side->begin;
  }
  const SPositionedTextItem* container = coordinate ? item->get_container(coordinate->value.tag, file_number) : nullptr;
  if (coordinate && (!inside || inside == container)) {
    inside = container;
    return coordinate;
  }
  throw QelError(QEL_ERR_INCONSISTENT, u"'after/before' and 'inside' are not coherent");
}

// Takes a link that stopped being applicable out of its couple's list, and out of the other
// couple's when one is given, and returns the index it had in the first. The link itself is not
// destroyed.
uint32_t DiffController::note_inapplicable_link(SAnnotatedSynchronizationLink& link, int32_t other_couple) {
  const uint32_t couple = link.couple();
  std::vector<SAnnotatedSynchronizationLink*>* links = couple < couples_.size() ? &couples_[couple].links : nullptr;
  const auto it = links ? std::find(links->begin(), links->end(), &link) : std::vector<SAnnotatedSynchronizationLink*>::iterator();
  // `links` is tested first because without a list `it` is an empty iterator, which must not be
  // compared.
  if (!links || it == links->end())
    throw QelError(QEL_ERR_INCONSISTENT, u"in note_inapplicable_link, link was not applicable before or badly registered");
  // Taken before the erase, which makes the iterator invalid and moves the later links down by
  // one.
  const uint32_t index = uint32_t(it - links->begin());
  links->erase(it);
  // A negative number means there is no other couple; a link missing from that list is no error.
  if (other_couple >= 0 && size_t(other_couple) < couples_.size()) {
    auto& others = couples_[size_t(other_couple)].links;
    others.erase(std::remove(others.begin(), others.end(), &link), others.end());
  }
  return index;
}

}  // namespace Qel::Differentiation::DynamicText
