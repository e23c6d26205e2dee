// Text subsets: an ordered set of position ranges of one text (the parts of
// a file that a comparison is limited to).
//
// The first and the last range are held inline and the ranges in between in
// a counted comb of ranges shared between copies and copied before it is
// changed, so that copying a subset and cutting its ends copies no range.
// The subset's ranges are those of the window [begin_index, end_index) of
// the shared comb, except that the first and the last are read from the
// inline pair. Ranges are not empty and strictly increasing (each begin
// greater than the previous end).
#pragma once

#include <cstdint>

#include "diff/seq/seq_change.h"
#include "foundation/core/qel_array.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Differentiation::Seq {

class TextSubset final : public IObjArrayConst<SRange1> {
 public:
  // The comb of ranges that copies share.
  struct SharedRanges : RefCounted<SharedRanges> {
    void add_reference() const { ref_add(); }
    bool release() const { return ref_release(); }
    // More than one holder: a change must copy first.
    bool is_shared() const { return ref_load() > 1; }
    CombStorageS<SRange1> ranges;
  };

  // Empty: no shared comb, window [0, 0).
  TextSubset() = default;
  // Shares the other's comb (copied only when one of them changes it).
  TextSubset(const TextSubset& other) = default;
  TextSubset& operator=(const TextSubset& other) = default;
  // Takes the other's comb, ranges and window; the other is left empty.
  TextSubset(TextSubset&& other) noexcept { *this = std::move(other); }
  TextSubset& operator=(TextSubset&& other) noexcept;
  ~TextSubset() override = default;

  // Range i: the first, the last, or the shared comb's range i + begin_index.
  SRange1 item(uint32_t index) const override;
  uint32_t count() const override { return end_index_ - begin_index_; }
  bool is_empty() const override { return end_index_ == begin_index_; }
  SRange1 at(uint32_t index) const { return item(index); }

  // The subset becomes these ranges, empty ones dropped; one or two stay
  // inline, more go to a comb of this subset's own (copied first when
  // shared). Throws std::bad_alloc.
  void assign_ranges(const IObjArrayConst<SRange1>& ranges);
  void assign_ranges(const SRange1* ranges, uint32_t n);
  // This subset becomes `subset` ∩ `range` (sharing its comb).
  void restrict(const TextSubset& subset, const SRange1& range);
  // (begin of the first range, end of the last), (0, 0) when empty.
  SRange1 bounds() const;
  // Whether a position of `range` lies in the subset.
  bool meets(const SRange1& range) const;

  // The window and the comb (tests and diagnostics).
  uint32_t begin_index() const { return begin_index_; }
  uint32_t end_index() const { return end_index_; }
  const SharedRanges* shared_ranges() const { return shared_.get(); }

  // The range cut to `to`: [greater begin, smaller end), an empty range at
  // that begin when they do not overlap.
  static SRange1 cut(const SRange1& range, const SRange1& to) { return range.intersection(to); }

 private:
  QelSmartPtr<SharedRanges> shared_;
  SRange1 first_{0, 0};
  SRange1 last_{0, 0};
  uint32_t begin_index_ = 0;
  uint32_t end_index_ = 0;
};

}  // namespace Qel::Differentiation::Seq
