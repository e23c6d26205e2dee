#include "diff/seq/seq_text_subset.h"

#include <new>
#include <utility>

namespace Qel::Differentiation::Seq {

TextSubset& TextSubset::operator=(TextSubset&& other) noexcept {
  if (this == &other) return *this;
  shared_ = std::move(other.shared_);
  first_ = std::exchange(other.first_, SRange1{0, 0});
  last_ = std::exchange(other.last_, SRange1{0, 0});
  begin_index_ = std::exchange(other.begin_index_, 0u);
  end_index_ = std::exchange(other.end_index_, 0u);
  return *this;
}

SRange1 TextSubset::item(uint32_t index) const {
  if (index == 0) return first_;
  if (index + 1 == count()) return last_;
  return *shared_->ranges.item(index + begin_index_);
}

void TextSubset::assign_ranges(const IObjArrayConst<SRange1>& ranges) {
  if (&ranges == this) return;  // already these ranges
  // Empty ranges are dropped: one of two empty ranges leaves the other.
  uint32_t n = 0;
  SRange1 kept[2] = {{0, 0}, {0, 0}};
  for (uint32_t i = 0; i < ranges.count(); ++i) {
    const SRange1 r = ranges.item(i);
    if (r.is_empty()) continue;
    if (n < 2) kept[n] = r;
    ++n;
  }
  if (n > 2) {
    if (!shared_ || shared_->is_shared()) shared_ = new SharedRanges;
    CombStorageS<SRange1>& comb = shared_->ranges;
    comb.remove(0, comb.count());
    for (uint32_t i = 0; i < ranges.count(); ++i) {
      const SRange1 r = ranges.item(i);
      if (!r.is_empty() && comb.push_back(r) == CombStorageS<SRange1>::npos) throw std::bad_alloc();
    }
    begin_index_ = 0;
    end_index_ = n;
    first_ = *comb.item(0);
    last_ = *comb.item(n - 1);
    return;
  }
  shared_.reset();
  begin_index_ = 0;
  end_index_ = n;
  first_ = kept[0];
  last_ = kept[1];
}

void TextSubset::assign_ranges(const SRange1* ranges, uint32_t n) {
  assign_ranges(QelConstIObjArrayDesc<SRange1>(ranges, n));
}

void TextSubset::restrict(const TextSubset& subset, const SRange1& range) {
  if (&subset == this) {
    const TextSubset copy(subset);
    restrict(copy, range);
    return;
  }
  const uint32_t n = subset.count();
  if (n == 0) {
    *this = TextSubset();
    return;
  }
  if (subset.shared_) {
    shared_ = subset.shared_;
    // Over the points of the ranges: a begin of `range` on a range's end,
    // or in the gap after it, starts at the next range; an end on a range's
    // begin, or in the gap before it, stops before that range.
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (subset.item(mid).end > range.start) hi = mid;
      else lo = mid + 1;
    }
    const uint32_t j0 = lo;
    hi = n;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (subset.item(mid).start >= range.end) hi = mid;
      else lo = mid + 1;
    }
    const uint32_t j1 = lo;
    // An empty range shares no position, even inside a range.
    if (j0 < j1 && !range.is_empty()) {
      begin_index_ = subset.begin_index_ + j0;
      end_index_ = subset.begin_index_ + j1;
      first_ = cut(subset.item(j0), range);
      last_ = cut(subset.item(j1 - 1), range);
    } else {
      begin_index_ = end_index_ = 0;
      first_ = last_ = {0, 0};
    }
    return;
  }
  shared_.reset();
  first_ = cut(subset.first_, range);
  last_ = cut(subset.last_, range);
  if (first_.is_empty()) {
    first_ = last_;
    last_ = {0, 0};
  }
  begin_index_ = 0;
  end_index_ = first_.is_empty() ? 0 : (last_.is_empty() ? 1 : 2);
}

SRange1 TextSubset::bounds() const {
  if (is_empty()) return {0, 0};
  return {first_.start, item(count() - 1).end};
}

bool TextSubset::meets(const SRange1& range) const {
  TextSubset cut_subset;
  cut_subset.restrict(*this, range);
  return !cut_subset.is_empty();
}

}  // namespace Qel::Differentiation::Seq
