// The change list of an association for a couple, the couples' association
// lists a merge reads, and the progress of the running comparisons.
#include <algorithm>

#include "diff/dyn/dyn_ranges.h"
#include "diff/dyn/dyn_tasks.h"

namespace Qel::Differentiation::DynamicText {

// Destruction goes through clear(), so dropping a filled object gives back its list references
// just as refilling it does.
DiffController::SCouplesAssociationsLists::~SCouplesAssociationsLists() { clear(); }

void DiffController::SCouplesAssociationsLists::clear() {
  // Each list was referenced once when made: the release deletes it.
  for (Seq::AssociationListOverChangeList* list : lists)
    if (list) static_cast<void>(list->release());
  // Released lists may have been built over a change list held in singles, so the release loop
  // comes before singles is emptied.
  lists.clear();
  pointers.clear();
  singles.clear();
  couple_indexes.clear();
  side_ranges.clear();
}

// The result is a reference to the caller's single, to an excerpt's own changes or to the shared
// null list. The caller must therefore keep both single and the association's excerpts alive while
// using it.
const Seq::IChangeListConst& DiffController::couple_change_list(const SAnnotatedTextAssociation& association,
                                                                uint32_t couple, Seq::SingleChangeList& single) const {
  if (couple >= couples_.size() || couples_[couple].is_free()) return Seq::NullChangeList::shared();
  const SFilesPair& pair = couples_[couple];
  // With only the second file applicable, the whole extent becomes one change: ranges 40..40 and
  // 10..25 give a change from {40, 10} to {40, 25}.
  if (!association.has_applicable_side(pair.first_file) && association.has_applicable_side(pair.second_file)) {
    const std::array<SPositionRange, 2> ranges =
        get_couple_ranges(association, SCouple{uint32_t(pair.first_file), uint32_t(pair.second_file)});
    single.change = Seq::SChange({{ranges[0].start, ranges[1].start}}, {{ranges[0].end, ranges[1].end}},
                                 (association.flags & STextAssociation::kIgnored) != 0, 0, false);
    return single;
  }
  // The first excerpt of this couple that has changes wins; one whose changes are null is passed
  // over.
  for (const SBuiltInDiffExcerpt& excerpt : association.built_in_excerpts)
    if (excerpt.couple == couple && excerpt.changes) return *excerpt.changes;
  return Seq::NullChangeList::shared();
}

// One status range with the whole-comparison bit is enough for true; a couple without excerpts
// gives false.
bool DiffController::awaits_whole_comparison(const SAnnotatedTextAssociation& association, uint32_t couple) const {
  // An association kept out of the comparison work is never compared: its
  // changes are all it will have.
  if (association.flags & (STextAssociation::kNotCompared | STextAssociation::kIgnored)) return false;
  for (const SBuiltInDiffExcerpt& excerpt : association.built_in_excerpts) {
    if (excerpt.couple != couple) continue;
    for (uint32_t r = 0; r < excerpt.statuses.count(); ++r)
      if (excerpt.statuses.at(r).status & SDiffRangeStatus::kWholeComparison) return true;
  }
  return false;
}

void DiffController::get_couples_associations_lists(const SAnnotatedTextAssociation& association,
                                                    const int32_t* files, uint32_t file_count,
                                                    const SCouple* couples, uint32_t couple_count,
                                                    SCouplesAssociationsLists& out) const {
  out.clear();
  out.side_ranges.reserve(file_count);
  for (uint32_t i = 0; i < file_count; ++i) {
    // A file without a side still gets an empty range, which keeps side_ranges[i] matched to
    // files[i].
    const SAnnotatedTextAssociationSide* side = association.side(files[i]);
    out.side_ranges.push_back(side ? get_side_range(*side) : SPositionRange{0, 0});
  }
  out.couple_indexes.reserve(couple_count);
  out.singles.reserve(couple_count);
  out.lists.reserve(couple_count);
  out.pointers.reserve(couple_count);
  for (uint32_t k = 0; k < couple_count; ++k) {
    // An unknown couple keeps its negative index and gets a list over no changes, so entry k of
    // every per-couple vector still describes couples[k].
    const int32_t index = find_couple(couples[k]);
    out.couple_indexes.push_back(index);
    out.singles.push_back(std::make_unique<Seq::SingleChangeList>());
    const std::array<SPositionRange, 2> ranges = get_couple_ranges(association, couples[k]);
    const Seq::SRange2 bounds{{ranges[0].start, ranges[1].start}, {ranges[0].end, ranges[1].end}};
    const Seq::IChangeListConst& changes =
        index < 0 ? Seq::NullChangeList::shared() : couple_change_list(association, uint32_t(index), *out.singles.back());
    auto* list = new Seq::AssociationListOverChangeList(&changes, bounds);
    // This is the reference clear() releases; pointers repeats the address without holding one.
    list->add_reference();
    out.lists.push_back(list);
    out.pointers.push_back(list);
  }
}

void DiffController::running_progress(uint64_t& done, uint64_t& total) const {
  done = total = 0;
  for (const QelRefPtr<ComparisonTasksProvider>& provider : running_) {
    uint64_t items = 0;
    for (int s = 0; s < 2; ++s) {
      const SPositionRange r = provider->side(s).position_range();
      items += r.end - r.start;
    }
    total += items;
    // Capping keeps done from exceeding total: sides of 100 and 50 positions make 150 items, so a
    // work total of 180 counts as 150.
    done += std::min(items, provider->result_space().work_total());
  }
}

}  // namespace Qel::Differentiation::DynamicText
