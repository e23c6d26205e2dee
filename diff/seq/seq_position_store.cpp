/*
 * Keeps the points of several sides in one interleaved array, with a separate lazy shift per side.
 * Reading adds what the shift owes at the point's index, so writing subtracts it first. Inserting
 * or removing points changes the shared array once and then each side's boundary, and what a new
 * point owes is computed only after that. Edits and searches of a single side go through ops,
 * which binds that side's shift to its stored values.
 */
#include "diff/seq/seq_position_store.h"

#include <algorithm>
#include <utility>

#include "foundation/core/qel_error.h"

namespace Qel::PositionArray {

template class Store<int32_t>;
template class Store<uint32_t>;
template class Store<uint64_t>;

StoreDyn::StoreDyn(uint32_t sides, uint8_t block_shift)
    : block_shift_(block_shift), values_(std::make_unique<Values>()) {
  // The values must exist before make_sides, which hands their address to every side.
  values_->reset(block_shift_);
  make_sides(sides);
}

StoreDyn::~StoreDyn() = default;

void StoreDyn::make_sides(uint32_t sides) {
  // count() divides by the number of sides, so it is at least one.
  sides_ = std::max<uint32_t>(sides, 1);
  // New sides start with zero shifts, which would change the real positions of any stored values.
  // References obtained from side() end with the old array.
  sides_array_ = std::make_unique<Side[]>(sides_);
  for (uint32_t s = 0; s < sides_; ++s) {
    sides_array_[s].values_ = values_.get();
    sides_array_[s].side_ = s;
    sides_array_[s].sides_ = sides_;
  }
}

// The result refers to the live shift but copies the count, so it is built anew after points come
// or go.
detail::LazyShift<uint64_t, StoreDyn::SSideShift, StoreDyn::StoredAt> StoreDyn::ops(uint32_t s) const {
  return {sides_array_[s].shift_, StoredAt{values_.get(), sides_, s}, count()};
}

SPointDyn StoreDyn::item(uint32_t point) const {
  SPointDyn p(sides_);
  uint64_t* out = p.mutable_data();
  for (uint32_t s = 0; s < sides_; ++s) out[s] = sides_array_[s].item(point);
  return p;
}

uint32_t StoreDyn::insert_point(uint32_t a, const SPointDyn& p) {
  if (p.count() != sides_)
    throw QelError(QEL_ERR_INCONSISTENT, u"inserting in store a point with different sides count");
  const uint32_t n = count();
  if (a > n) a = n;
  if (!values_->insert_space(a * sides_, sides_)) throw std::bad_alloc();
  for (uint32_t s = 0; s < sides_; ++s) {
    Side& side = sides_array_[s];
    // A boundary at `a` moves past the new point, which then owes only the base. With base 0,
    // pending 10 and boundary 2, position 50 is stored as 50 at index 2, but as 40 at index 3.
    detail::boundary_after_insert(side.shift_.boundary, a, 1);
    *values_->item(a * sides_ + s) = p[s] - ops(s).owed(a);
  }
  return n + 1;
}

void StoreDyn::remove_points(uint32_t a, uint32_t n) {
  const uint32_t total = count();
  if (a >= total || n == 0) return;
  n = std::min(n, total - a);
  values_->remove(a * sides_, n * sides_);
  // A boundary inside the removed points falls back to `a`; one after them drops by n.
  for (uint32_t s = 0; s < sides_; ++s) detail::boundary_after_remove(sides_array_[s].shift_.boundary, a, n);
}

void StoreDyn::replace_points(uint32_t first, uint32_t end, const StoreDyn& other) {
  if (other.sides_ != sides_)
    throw QelError(QEL_ERR_INCONSISTENT, u"splicing in store with different sides count");
  if (&other == this) {
    // Reading from the store while rewriting it would mix old and new points, so a copy serves as
    // the source.
    StoreDyn copy(sides_);
    copy.replace_points(0, 0, *this);
    replace_points(first, end, copy);
    return;
  }
  const uint32_t total = count();
  first = std::min(first, total);
  // An end before `first` is raised to it, which makes the call a plain insertion.
  end = std::clamp(end, first, total);
  const uint32_t removed = end - first, inserted = other.count();
  if (inserted == removed) {
    // As many points as before: written in place, the gap stays.
    for (uint32_t s = 0; s < sides_; ++s) {
      const auto shift = ops(s);
      const Side& from = other.sides_array_[s];
      for (uint32_t i = 0; i < inserted; ++i)
        *values_->item((first + i) * sides_ + s) = from.item(i) - shift.owed(first + i);
    }
    return;
  }
  // Make room first, so that a failure leaves the store as it was.
  if (inserted > removed && !values_->move_gap(first * sides_, (inserted - removed) * sides_))
    throw std::bad_alloc();
  remove_points(first, removed);
  if (inserted == 0) return;
  if (!values_->insert_space(first * sides_, inserted * sides_)) throw std::bad_alloc();
  for (uint32_t s = 0; s < sides_; ++s) {
    detail::boundary_after_insert(sides_array_[s].shift_.boundary, first, inserted);
    const auto shift = ops(s);
    const Side& from = other.sides_array_[s];
    for (uint32_t i = 0; i < inserted; ++i)
      *values_->item((first + i) * sides_ + s) = from.item(i) - shift.owed(first + i);
  }
}

void StoreDyn::translate(const SPointDyn& p) {
  if (p.count() != sides_)
    throw QelError(QEL_ERR_INCONSISTENT, u"translating store by a point with different sides count");
  for (uint32_t s = 0; s < sides_; ++s) {
    SSideShift& sh = sides_array_[s].shift_;
    // The sum is unsigned because it may wrap: adding 2^64 - 3 moves the side back by 3.
    sh.base = int64_t(uint64_t(sh.base) + p[s]);
  }
}

void StoreDyn::take_from(StoreDyn& other) {
  if (&other == this) return;
  // The sides point at the values storage that moves with them.
  sides_ = other.sides_;
  block_shift_ = other.block_shift_;
  sides_array_ = std::move(other.sides_array_);
  values_ = std::move(other.values_);
  // `other` needs new values before its new sides, which take their address.
  other.values_ = std::make_unique<Values>();
  other.values_->reset(other.block_shift_);
  other.make_sides(other.sides_);
}

void StoreDyn::clear() {
  values_->clear();
  make_sides(sides_);
}

uint32_t StoreDyn::last_point_at_or_before(uint32_t s, uint64_t position, uint32_t hint) const {
  return ops(s).find_last_not_above(position, hint);
}

void StoreDyn::splice_side(uint32_t s, uint64_t position, uint64_t removed, uint64_t inserted, uint32_t following,
                           uint32_t* out_index) {
  // With positions 10, 20, 30, replacing 10 items at 12 by 4 first gives 10, 12, 20; with
  // `following` 2 the last then grows to 24, and the index answered is 0.
  const uint32_t i = ops(s).splice(position, removed, inserted, following, kNone);
  if (out_index) *out_index = i;
}

void StoreDyn::move_boundary(uint32_t s, uint32_t t) { ops(s).move_boundary(t); }

}  // namespace Qel::PositionArray
