/*
 * Turns a description of two end files and up to two bases into a chain of files and the couples
 * to compare, then uses the equality of those couples to settle one place of the merge. The
 * couples' order is the contract between the two steps: a caller's state array is indexed by it,
 * and find_couple gives the index for a pair of files. Configuring again rebuilds that order, so
 * states gathered earlier no longer fit.
 */
#include "diff/dyn/dyn_merge_schema.h"

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_roles.h"

namespace Qel::Differentiation::DynamicText {

int32_t MergeSchema::find_couple(int32_t a, int32_t b) const {
  uint32_t count = 0;
  const SCouple* couples = get_couples(count);
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t first = int32_t(couples[i].first), second = int32_t(couples[i].second);
    if ((first == a && second == b) || (first == b && second == a)) return int32_t(i);
  }
  return -1;
}

uint32_t MergeSchema::get_chain_length() const {
  uint32_t count = 0;
  get_couples(count);
  return count;
}

void FourWayMergeSchema::configure(const Description& description) {
  Description& d = description_ = description;
  // After this move a first base of -1 is enough to mean that there is no base, which
  // get_master_side relies on.
  if (d.first_base == -1) {
    d.first_base = d.second_base;
    d.second_base = -1;
  }
  if (d.second_base == -1) d.second_base = d.first_base;
  // One base is recognised by both fields being equal, so a description naming the same file twice
  // also counts as one base.
  base_count_ = d.first_base == -1 ? 0 : d.first_base == d.second_base ? 1 : 2;

  file_count_ = 0;
  files_[file_count_++] = d.first_file;
  if (base_count_ == 1) files_[file_count_++] = d.first_base;
  if (base_count_ == 2) {
    // With ends 0 and 3 and bases 1 and 2 the chain is 0, 1, 2, 3, or 0, 2, 1, 3 when swapped.
    files_[file_count_++] = d.swap_bases_in_chain ? d.second_base : d.first_base;
    files_[file_count_++] = d.swap_bases_in_chain ? d.first_base : d.second_base;
  }
  files_[file_count_++] = d.last_file;
  chain_length_ = file_count_ - 1;

  auto couple = [](int32_t a, int32_t b) { return SCouple{uint32_t(a), uint32_t(b)}; };
  couple_count_ = 0;
  for (uint32_t i = 0; i < chain_length_; ++i) couples_[couple_count_++] = couple(files_[i], files_[i + 1]);
  // Without a base the chain's only couple already joins the ends.
  if (base_count_ > 0) couples_[couple_count_++] = couple(d.first_file, d.last_file);
  // resolve needs the first file with the second base and the first base with the last file. A
  // swapped chain already has both as neighbours; otherwise they are added here, giving 3 + 1 + 2
  // = 6 couples, the capacity of couples_.
  if (base_count_ == 2 && d.use_bases && !d.swap_bases_in_chain) {
    couples_[couple_count_++] = couple(d.first_file, files_[2]);
    couples_[couple_count_++] = couple(files_[1], d.last_file);
  }
}

QelTriState FourWayMergeSchema::state_of(const QelTriState* states, int32_t a, int32_t b) const {
  const int32_t index = find_couple(a, b);
  return index < 0 ? QelTriState::unknown : states[index];
}

int32_t FourWayMergeSchema::resolve(const QelTriState* states, uint32_t& file_index) const {
  const Description& d = description_;
  file_index = 0;
  // A missing array or a state outside 0-2 is refused before anything is
  // read from it past its couples.
  if (!states) throw QelError(QEL_ERR_INCONSISTENT, u"resolving a place without its couple states");
  for (uint32_t i = 0; i < couple_count_; ++i)
    if (uint32_t(states[i]) > uint32_t(QelTriState::unknown))
      throw QelError(QEL_ERR_INCONSISTENT, u"couple state other than 0, 1 or 2 in resolve");
  // The only couple's state serves directly as the result, with file_index left at 0.
  if (base_count_ == 0) return int32_t(states[0]);
  const int32_t direct_index = find_couple(d.first_file, d.last_file);
  const QelTriState direct = states[direct_index];
  // Equal ends settle the place even while other couples are unknown.
  if (direct == QelTriState::yes) return kClean;
  // An unknown direct couple passes this check and goes on to the flags below as its number.
  for (uint32_t i = 0; i < couple_count_; ++i)
    if (int32_t(i) != direct_index && states[i] == QelTriState::unknown) return kUndecided;

  const auto equal = [&](int32_t a, int32_t b) { return state_of(states, a, b) == QelTriState::yes; };
  bool bases_equal = true, right_unchanged = false, left_unchanged = false;
  if (base_count_ == 1) {
    right_unchanged = equal(d.first_base, d.last_file);
    left_unchanged = equal(d.first_file, d.first_base);
  } else if (!d.use_bases) {
    bases_equal = equal(d.first_base, d.second_base);
  } else {
    bases_equal = equal(d.first_base, d.second_base);
    right_unchanged = equal(d.first_base, d.last_file);
    left_unchanged = equal(d.first_file, d.second_base);
  }
  bool take_first = false, take_last = false, all = false, unused = false;
  const bool decided = qel_pair_merge_flags(bases_equal, right_unchanged, left_unchanged, int32_t(direct), all,
                                            take_first, take_last, unused);
  if (take_first) return kClean;
  if (take_last) {
    // The last file ends the chain, so its position is 2 with one base and 3 with two.
    file_index = file_count_ - 1;
    return kClean;
  }
  return decided ? kConflict : kUndecided;
}

int32_t FourWayMergeSchema::get_master_side(const SCouple& couple) const {
  const Description& d = description_;
  const int32_t a = int32_t(couple.first), b = int32_t(couple.second);
  if (d.first_base != -1) {
    const bool a_base = a == d.first_base || a == d.second_base;
    const bool b_base = b == d.first_base || b == d.second_base;
    // Two bases have no master, even when the reference role names one of them.
    if (a_base && b_base) return -1;
    if (a_base) return 0;
    if (b_base) return 1;
  }
  // This also keeps kNoRole from indexing past the four roles.
  if (d.reference_role > 3) return -1;
  const int32_t roles[4] = {d.first_file, d.last_file, d.first_base, d.second_base};
  const int32_t r = roles[d.reference_role];
  return a == r ? 0 : b == r ? 1 : -1;
}

}  // namespace Qel::Differentiation::DynamicText
