// A two-state partition of a range of values: sorted boundaries b0 < b1 <
// ... cut [b0, bm) into the parts [b0, b1), [b1, b2), ...; part i is in
// state `parity` when i is even and in the other state when i is odd, so
// neighbouring parts always differ. The zone list keeps its clean and dirty
// stretches of point indexes in one (uint32_t); the presentation keeps the
// folded stretches of a file in one (uint64_t positions).
//
// The boundaries live in a position store, so that moving every boundary
// after a part (an edit) is done lazily.
#pragma once

#include <cstdint>
#include <memory>

#include "diff/seq/seq_position_store.h"

namespace Qel {

template <class T>
class Partitioning {
 public:
  using Boundaries = PositionArray::Store<T>;
  static constexpr uint32_t kNoPart = 0xFFFFFFFFu;  // -1

  Partitioning() : boundaries_(std::make_unique<Boundaries>()) {}
  Partitioning(const Partitioning&) = delete;
  Partitioning& operator=(const Partitioning&) = delete;
  // A moved-from partition is empty.
  Partitioning(Partitioning&& other) noexcept : Partitioning() { swap(other); }
  Partitioning& operator=(Partitioning&& other) noexcept {
    swap(other);
    return *this;
  }
  void swap(Partitioning& other) noexcept {
    boundaries_.swap(other.boundaries_);
    std::swap(parity_, other.parity_);
  }

  // Boundary `index` (0 to count()).
  T boundary(uint32_t index) const { return boundaries_->at(index); }
  // The number of parts (boundaries - 1; 0 without boundaries).
  uint32_t count() const { return boundaries_->count() ? boundaries_->count() - 1 : 0; }
  bool is_empty() const { return count() == 0; }
  // The state of part 0.
  bool parity() const { return parity_ != 0; }
  // The state of part i.
  bool state(uint32_t part) const { return ((parity_ ^ part) & 1u) != 0; }
  // The first and the last boundary (both 0 without parts).
  T start() const { return count() ? boundary(0) : T(0); }
  T end() const { return count() ? boundary(count()) : T(0); }

  // One part [start, end) in `state` (no parts at all when both are 0).
  void reset(T start, T end, bool state = false);
  // No parts.
  void clear() {
    boundaries_->clear();
    parity_ = 0;
  }

  // The last part whose start is not after `position` (among equal
  // boundaries, the last); kNoPart before the first boundary or without
  // parts. `hint` (a part index, kNoPart: none) is tried first.
  uint32_t find_part(T position, uint32_t hint = kNoPart) const;

  // Makes [start, end) (clipped to the partition) lie in parts of `state`:
  // the boundaries inside go, boundaries at start and end come where the
  // state changes, and neighbouring parts of the same state merge. The part
  // that then holds `start` goes to `out_part`; an empty range changes
  // nothing and gives kNoPart.
  void set_range(T start, T end, bool state, uint32_t* out_part = nullptr);

  // Moves every boundary after part `part` (its end and the later ones) by
  // `delta`. A part that becomes empty is removed, with a neighbour where
  // the states would no longer alternate. A delta that would make the part
  // shorter than empty raises QEL_ERR_INCONSISTENT and changes nothing.
  void shift_after(uint32_t part, int64_t delta);

  // For every part of `other` that meets [start, end), sets the part's
  // stretch clipped to the range, moved by `offset`, to that part's state.
  void copy_range(const Partitioning& other, T start, T end, T offset = T(0));

  // Makes [start, end) (within the partition) alternate between the states
  // from `state` on, cut at the `n` increasing values of `cuts`, each
  // strictly inside (start, end); the parts at both ends merge with their
  // neighbours as set_range's do. Many cuts cost one search and appends to
  // the boundaries, where set_range per stretch searches for each.
  void assign_range(T start, T end, bool state, const T* cuts, uint32_t n);

  // Removes `n` boundaries at `index`; removing an odd number from index 0
  // flips the parity.
  void remove_parts(uint32_t index, uint32_t n);

 private:
  std::unique_ptr<Boundaries> boundaries_;
  uint8_t parity_ = 0;
};

extern template class Partitioning<uint32_t>;
extern template class Partitioning<uint64_t>;

}  // namespace Qel
