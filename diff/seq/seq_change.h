// Changes between two sides and the read-only and editable change lists.
//
// A change pairs a zone of side 0 with a zone of side 1 that differ; outside
// the changes of a list the two sides correspond item for item. Point 2i of
// a list is the start and point 2i + 1 the end of change i; on each side the
// points never decrease.
#pragma once

#include <cstdint>

#include "foundation/core/qel_array.h"
#include "foundation/core/qel_range.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Differentiation::Seq {

using SPoint = Qel::SPoint2<uint64_t>;
using SRange2 = Qel::SRange2<uint64_t>;
using SRange1 = Qel::SRange1<uint64_t>;

inline constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
inline constexpr uint64_t kNoPosition = ~uint64_t(0);

// One change: its two points, then a 32-bit word of labels.
struct SChange : SRange2 {
  // Layout of the label word, from the lowest bit.
  static constexpr uint32_t kIgnoredShift = 0, kIgnoredMask = 0x1u << kIgnoredShift;
  static constexpr uint32_t kKindShift = 1, kKindMask = 0x7Fu << kKindShift;
  static constexpr uint32_t kNeedsDetailsShift = 8, kNeedsDetailsMask = 0x1u << kNeedsDetailsShift;
  static constexpr uint32_t kDiffAlgoShift = 9, kDiffAlgoMask = 0xFFFFu << kDiffAlgoShift;
  static constexpr uint32_t kHasDetailsShift = 25, kHasDetailsMask = 0x1u << kHasDetailsShift;
  static constexpr uint32_t kDetailsAskedShift = 26, kDetailsAskedMask = 0x1u << kDetailsAskedShift;
  static constexpr uint32_t kReturnedShift = 27, kReturnedMask = 0x1u << kReturnedShift;
  static constexpr uint32_t kSubAssociationsShift = 28,
                            kSubAssociationsMask = 0x1u << kSubAssociationsShift;
  static constexpr uint32_t kLevelShift = 29, kLevelMask = 0x3u << kLevelShift;

  uint32_t flags = 0;

  SChange() = default;
  // Level 1 when the change needs details, else 0; every other label clear.
  SChange(const SPoint& start_point, const SPoint& end_point, bool ignored, uint32_t kind,
          bool needs_details)
      : SRange2{start_point, end_point} {
    set_ignored(ignored);
    set_kind(kind);
    set_needs_details(needs_details);
    set_level(needs_details ? 1 : 0);
  }

  bool ignored() const { return get(kIgnoredMask, kIgnoredShift) != 0; }
  uint32_t kind() const { return get(kKindMask, kKindShift); }
  bool needs_details() const { return get(kNeedsDetailsMask, kNeedsDetailsShift) != 0; }
  uint32_t diff_algo() const { return get(kDiffAlgoMask, kDiffAlgoShift); }
  bool has_details() const { return get(kHasDetailsMask, kHasDetailsShift) != 0; }
  bool details_asked() const { return get(kDetailsAskedMask, kDetailsAskedShift) != 0; }
  bool returned() const { return get(kReturnedMask, kReturnedShift) != 0; }
  bool sub_associations() const { return get(kSubAssociationsMask, kSubAssociationsShift) != 0; }
  uint32_t level() const { return get(kLevelMask, kLevelShift); }

  void set_ignored(bool v) { put(kIgnoredMask, kIgnoredShift, v); }
  void set_kind(uint32_t v) { put(kKindMask, kKindShift, v); }
  void set_needs_details(bool v) { put(kNeedsDetailsMask, kNeedsDetailsShift, v); }
  void set_diff_algo(uint32_t v) { put(kDiffAlgoMask, kDiffAlgoShift, v); }
  void set_has_details(bool v) { put(kHasDetailsMask, kHasDetailsShift, v); }
  void set_details_asked(bool v) { put(kDetailsAskedMask, kDetailsAskedShift, v); }
  void set_returned(bool v) { put(kReturnedMask, kReturnedShift, v); }
  void set_sub_associations(bool v) { put(kSubAssociationsMask, kSubAssociationsShift, v); }
  void set_level(uint32_t v) { put(kLevelMask, kLevelShift, v); }

  // Same positions, and the same ignored, kind and sub-association labels.
  bool same_zone(const SChange& other) const {
    constexpr uint32_t mask = kIgnoredMask | kKindMask | kSubAssociationsMask;
    return start == other.start && end == other.end && (flags & mask) == (other.flags & mask);
  }
  // same_zone, and equal detailing labels; the level takes no part.
  bool operator==(const SChange& other) const {
    return start == other.start && end == other.end &&
           (flags & ~kLevelMask) == (other.flags & ~kLevelMask);
  }
  // Every label of `other` except sub_associations, which keeps its value.
  void copy_labels(const SChange& other) {
    flags = (other.flags & ~kSubAssociationsMask) | (flags & kSubAssociationsMask);
  }

 private:
  uint32_t get(uint32_t mask, uint32_t shift) const { return (flags & mask) >> shift; }
  void put(uint32_t mask, uint32_t shift, uint32_t v) { flags = (flags & ~mask) | ((v << shift) & mask); }
};

// An edit of one side: `removed` items taken out at `position`, then
// `inserted` items put in there.
struct SSplice {
  uint64_t position = 0;
  uint64_t removed = 0;
  uint64_t inserted = 0;
};

// What a replacement did: `removed` changes taken out at `first`, `inserted`
// put in.
struct SReplaceResult {
  uint32_t first = 0;
  uint32_t removed = 0;
  uint32_t inserted = 0;
  friend bool operator==(const SReplaceResult&, const SReplaceResult&) = default;
};

// A read-only list of changes (real positions).
class IChangeListConst : public IObjArrayConst<SChange> {
 public:
  virtual ~IChangeListConst() = default;
  virtual bool is_ignored(uint32_t index) const { return item(index).ignored(); }
  virtual bool needs_details(uint32_t index) const { return item(index).needs_details(); }

  // Copies change `index` into `out`.
  SChange& at(SChange& out, uint32_t index) const {
    out = item(index);
    return out;
  }
};

// An editable change list; its second face stores changes by index.
class IChangeList : public IChangeListConst, public IObjArray<SChange> {
 public:
  uint32_t count() const override = 0;
  bool is_empty() const override { return count() == 0; }

  // The list's contents become those of `changes`, which is left empty (its
  // blocks move); shifts and origin are reset.
  virtual void take_over(CombStorage<SChange>& changes) = 0;
  // Replaces the changes lying in `zone` by `changes` (taking them over when
  // the whole list is replaced). A zone that cuts a change raises QEL_ERR_INCONSISTENT and
  // leaves the list unchanged.
  virtual void splice(const SRange2& zone, CombStorage<SChange>& changes, SReplaceResult& out);
  // Replaces the changes of [range[0], range[1]) touched by an edit of
  // `side` by one change to compare again; `new_zone` is that change's zone
  // after the edit. Call splice_positions with the two points next.
  virtual void replace_for_edit(int side, const SSplice& edit, const uint32_t range[2], int placement,
                                const SRange2& bounds, SReplaceResult& out, uint32_t& removal_point,
                                uint32_t& insertion_point, SRange2& new_zone);
  // Moves the positions of `side` after an edit, from the two points on.
  virtual void splice_positions(int side, const SSplice& edit, uint32_t removal_point,
                                uint32_t insertion_point) = 0;
  // Makes point p a boundary between changes, within changes
  // [range[0], range[1]) (all when range is null).
  virtual void split_at_point(const SPoint& p, const SRange2& bounds, uint32_t& index_after,
                              const uint32_t* range, SReplaceResult& out);
  // Replaces `count` changes at `first` by the changes [source_range[0],
  // source_range[1]) of `source` (all of it without a range; none without
  // a source).
  virtual void replace(uint32_t first, uint32_t count, const IArrayConst<SChange>* source,
                       const uint32_t* source_range) = 0;
};

// A list of exactly one change, `change`; the owner sets its positions.
class SingleChangeList final : public IChangeListConst {
 public:
  SingleChangeList() = default;
  explicit SingleChangeList(const SChange& c) : change(c) {}
  // Any index but 0 raises QEL_ERR_INCONSISTENT.
  SChange item(uint32_t index) const override;
  uint32_t count() const override { return 1; }

  SChange change;
};

// The empty list; `shared` is the one instance that stands in where a couple
// has no list of its own. Reading a change raises QEL_ERR_INCONSISTENT.
class NullChangeList final : public IChangeListConst {
 public:
  SChange item(uint32_t index) const override;
  uint32_t count() const override { return 0; }
  static const NullChangeList& shared();
};

// The changes [first, last) of another list, which it does not own.
class ChangeListConstSubset final : public IChangeListConst {
 public:
  ChangeListConstSubset(const IChangeListConst& list, uint32_t first, uint32_t last)
      : list_(&list), first_(first), last_(last < first ? first : last) {}
  SChange item(uint32_t index) const override { return list_->item(first_ + index); }
  uint32_t count() const override { return last_ - first_; }
  bool is_ignored(uint32_t index) const override { return list_->is_ignored(first_ + index); }
  bool needs_details(uint32_t index) const override { return list_->needs_details(first_ + index); }

 private:
  const IChangeListConst* list_;
  uint32_t first_;
  uint32_t last_;
};

}  // namespace Qel::Differentiation::Seq
