// Association lists of the sequence engine: a stored list filled by push, a
// change list seen as the equal stretches between its changes, and a list
// of spans; the searches of the association and the change at a point.
#pragma once

#include <cstdint>

#include "diff/seq/seq_change.h"
#include "diff/seq/seq_mapping.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/core/qel_storage.h"

namespace Qel::Differentiation::Seq {

using IAssociationListConst = Qel::IAssociationListConstT<uint64_t>;

// Associations kept in a gap buffer, appended through the push face.
template <class T>
class TAssociationListT final : public Qel::AtomicCountedList<Qel::IAssociationListConstT<T>>,
                                public ICollectionPush<Qel::SRange2<T>> {
 public:
  Qel::SRange2<T> item(uint32_t index) const override { return *ranges_.item(index); }
  uint32_t count() const override { return ranges_.count(); }
  Qel::SRange2<T>& bounds(Qel::SRange2<T>& out) const override {
    out = bounds_;
    return out;
  }
  // Appends at the end; the new index, or all bits set when the storage
  // cannot grow.
  uint32_t push(const Qel::SRange2<T>& range) override {
    const uint32_t n = ranges_.count();
    return ranges_.insert(n, &range, 1) ? n : kNoIndex;
  }
  void set_bounds(const Qel::SRange2<T>& b) { bounds_ = b; }
  void clear() { ranges_.clear(); }

 private:
  GapStorage<Qel::SRange2<T>> ranges_;
  Qel::SRange2<T> bounds_;
};

// A change list of n changes seen as its n + 1 associations within bounds:
// association k runs from the end of change k - 1 (the bounds' start for
// k = 0) to the start of change k (the bounds' end for k = n). An owned
// change list is deleted with the view.
//
// A view made on the stack is never referenced by its maker; before handing
// it to an operation that keeps a counted reference (subset views over three
// or more associations, swapped views), reference it once so that the last
// release never deletes it.
class AssociationListOverChangeList final : public Qel::AtomicCountedList<IAssociationListConst> {
 public:
  AssociationListOverChangeList(const IChangeListConst* changes, const SRange2& bounds, bool owns = false)
      : changes_(changes), bounds_(bounds), owns_(owns) {}
  ~AssociationListOverChangeList() override {
    if (owns_) delete changes_;
  }
  AssociationListOverChangeList(const AssociationListOverChangeList&) = delete;
  AssociationListOverChangeList& operator=(const AssociationListOverChangeList&) = delete;

  SRange2 item(uint32_t index) const override;
  uint32_t count() const override { return (changes_ ? changes_->count() : 0) + 1; }
  SRange2& bounds(SRange2& out) const override {
    out = bounds_;
    return out;
  }
  const IChangeListConst* changes() const { return changes_; }

 private:
  const IChangeListConst* changes_;
  SRange2 bounds_;
  bool owns_;
};

// A list of spans, each beginning with its association and carrying the
// finer associations of its stretch (or none). Counted without atomic
// operations: its holders never share it between threads.
class SpannedAssociationList final : public IAssociationListConst,
                                     public RefCounted<SpannedAssociationList, RefForm::plain> {
 public:
  struct Span {
    SRange2 association;
    Qel::AssociationListPtr<uint64_t> inner;
  };

  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  uint32_t reference_count() const override { return static_cast<uint32_t>(ref_load()); }

  SRange2 item(uint32_t index) const override { return spans_.item(index)->association; }
  uint32_t count() const override { return spans_.count(); }
  SRange2& bounds(SRange2& out) const override {
    out = bounds_;
    return out;
  }
  void set_bounds(const SRange2& b) { bounds_ = b; }

  // Appends a span; its index, or all bits set when the storage cannot grow.
  uint32_t append(const Span& span);
  const Span& span(uint32_t index) const { return *spans_.item(index); }
  // Reverses the order of the spans in place.
  void reverse();
  void clear() { spans_.clear(); }

 private:
  GapStorage<Span> spans_;
  SRange2 bounds_;
};

// The association that holds point p, searched on side s among associations
// [range[0], range[1]) (all when range is null): the one into which p(s)
// falls, or the next one; among associations meeting at p(s), the walk
// goes towards p(1 - s).
uint32_t find_association(const IAssociationListConst& list, const SPoint& p, int s,
                          const uint32_t* range = nullptr);

// The index of the first change a walk from point p on side s must consider,
// among the changes [range[0], range[1]] (inclusive; all when null); the
// change count when none is left.
uint32_t change_index_at(const IChangeListConst& changes, const SPoint& p, int s, const SRange2& bounds,
                         const uint32_t* range = nullptr);

}  // namespace Qel::Differentiation::Seq
