// The working change list: a gap buffer of changes whose positions follow
// the edits of either side through a lazy shift per side.
//
// The real position of point p on side s is its stored position + base +
// (pending when p >= boundary), modulo 2^64: an edit moves every later
// position by adjusting the shift, and only the points the boundary walks
// over are rewritten.
#pragma once

#include <atomic>
#include <cstdint>

#include "diff/seq/seq_change.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Differentiation::Seq {

struct SSideShift {
  int64_t pending = 0;    // owed by the points from `boundary` on
  uint32_t boundary = 0;  // first point to which `pending` applies
  int64_t base = 0;       // owed by every point
};

class TChangeList final : public IChangeList, public RefCounted<TChangeList> {
 public:
  TChangeList() = default;
  // Copies the stored changes, the gap, both shifts and the origin; the copy
  // starts with a reference count of 0. Throws std::bad_alloc.
  TChangeList(const TChangeList& other);
  TChangeList& operator=(const TChangeList&) = delete;

  // Read and write faces.
  SChange item(uint32_t index) const override;
  uint32_t count() const override { return changes_.count(); }
  bool is_empty() const override { return changes_.count() == 0; }
  bool is_ignored(uint32_t index) const override { return changes_.item(index)->ignored(); }
  bool needs_details(uint32_t index) const override { return changes_.item(index)->needs_details(); }
  void set(uint32_t index, const SChange& change) override;

  void take_over(CombStorage<SChange>& changes) override;
  void splice_positions(int side, const SSplice& edit, uint32_t removal_point, uint32_t insertion_point) override;
  void replace(uint32_t first, uint32_t count, const IArrayConst<SChange>* source,
               const uint32_t* source_range) override;
  using IChangeList::splice;

  void add_reference() { ref_add(); }
  // True when this call deleted the list.
  bool release() { return ref_release(); }
  uint32_t reference_count() const { return static_cast<uint32_t>(ref_load()); }

  // Finds the point of a zone limit `key` among the points of the views
  // (side 0, side 1) from `from_point` on. False, with the reason in
  // `error` when given, for a limit that cuts a change, that matches a point
  // on one side only, or that lies in an equal stretch off the one-for-one
  // correspondence.
  static bool find_replacement_limit(const IObjArrayConst<uint64_t>* const views[2], const SPoint& key,
                                     bool& found, bool is_start, uint32_t from_point, uint32_t& point,
                                     QelDescStr* error);
  // The changes [first, last) lying in `zone`; raises QEL_ERR_INCONSISTENT for a bad zone.
  void zone_range(const SRange2& zone, uint32_t out[2]) const;
  // The same without raising, the start searched from change `from_change`.
  bool find_replacement_range(const SRange2& zone, uint32_t from_change, uint32_t out[2]) const;

  // Both shifts zeroed and no origin.
  void reset();
  // reset, and no changes.
  void clear();
  // Moves every position with the origin (unless `keep`), then records p.
  void set_origin(const SPoint& p, bool keep);
  const SPoint& origin() const { return origin_; }
  bool has_origin() const { return !(origin_[0] == kNoPosition && origin_[1] == kNoPosition); }
  // Puts a change at the end as it is (no shift subtracted); its index, or
  // all bits set when the storage cannot grow.
  uint32_t append(const SChange& change);
  // clear, then appends every change of `source`. Throws std::bad_alloc.
  void copy_from(const IChangeListConst& source);
  // Applies the shifts to the stored positions.
  void flush_shifts();
  // The smallest index range holding every change of [from, to) that needs
  // details; [0, 0) when none does.
  void needs_details_range(const uint32_t range[2], uint32_t out[2]) const;

  const SSideShift& side_shift(int side) const { return shift_[side]; }
  // The stored (unshifted) position of point p on side s.
  uint64_t stored_position(uint32_t p, int s) const;

 private:
  uint64_t& stored(uint32_t p, int s) {
    SChange* c = changes_.item(p / 2);
    return (p & 1) ? c->end[s] : c->start[s];
  }
  uint64_t real(uint32_t p, int s) const;
  void move_boundary(int s, uint32_t to, uint32_t limit);
  void apply_base(int s, uint32_t n);
  void shift_from(int s, uint64_t position, int64_t delta, uint32_t n, uint32_t start);

  GapStorage<SChange> changes_;
  SSideShift shift_[2];
  SPoint origin_{{kNoPosition, kNoPosition}};
};

}  // namespace Qel::Differentiation::Seq
