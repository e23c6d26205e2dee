#include "diff/dyn/dyn_text_items.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"

namespace Qel::Differentiation::DynamicText {

wxIMPLEMENT_ABSTRACT_CLASS(SPositionedTextItem, wxObject);
wxIMPLEMENT_ABSTRACT_CLASS(SPositionedTextRange, SPositionedTextItem);
wxIMPLEMENT_ABSTRACT_CLASS(STextAssociationSide, SPositionedTextRange);
wxIMPLEMENT_ABSTRACT_CLASS(STextAssociation, SPositionedTextItem);
wxIMPLEMENT_ABSTRACT_CLASS(SSynchronizationLink, SPositionedTextItem);
wxIMPLEMENT_ABSTRACT_CLASS(SDemandForDifferences, SPositionedTextItem);

void SItemChain::push(const SPositionedTextItem* item) {
  if (count_ < kInline) {
    inline_[count_++] = item;
    return;
  }
  const uint32_t more = count_ - kInline;
  if (more == more_capacity_) {
    const uint32_t capacity = more_capacity_ ? more_capacity_ * 2 : kInline;
    auto* grown = new const SPositionedTextItem*[capacity];
    if (more) std::memcpy(static_cast<void*>(grown), more_, more * sizeof *grown);
    delete[] more_;
    more_ = grown;
    more_capacity_ = capacity;
  }
  more_[more] = item;
  ++count_;
}

// --- virtual operations --------------------------------------------------------

SPositionAnnotation* SPositionedTextItem::get_annotation(uintptr_t, int32_t) const { return nullptr; }
const SPositionedTextItem* SPositionedTextItem::get_container(uintptr_t, int32_t) const { return nullptr; }
bool SPositionedTextItem::get_opposite_end(void*, uintptr_t, Coordinate**) { return false; }
bool SPositionedTextItem::get_other_side(uintptr_t, Coordinate**) { return false; }

bool SPositionedTextRange::get_opposite_end(void*, uintptr_t tag, Coordinate** out) {
  *out = (tag & kEndMark) ? &begin : &end;
  return true;
}

SPositionRange& SPositionedTextRange::get_range(SPositionRange& out, int32_t, uintptr_t) const {
  out = {position_of(begin), position_of(end)};
  return out;
}

bool STextAssociation::is_applicable() const { throw 1; }

SPositionRange& STextAssociation::get_range(SPositionRange&, int32_t, uintptr_t) const {
  QelError::raise(QEL_ERR_INCONSISTENT);
}

bool SSynchronizationLink::get_other_side(uintptr_t tag, Coordinate** out) {
  *out = (tag & kSecondSideMark) ? &associated[0] : &associated[1];
  return true;
}

SPositionRange& SSynchronizationLink::get_range(SPositionRange& out, int32_t, uintptr_t tag) const {
  const uint64_t p = position_of(associated[(tag & kSecondSideMark) ? 1 : 0]);
  out = {p, p};
  return out;
}

SPositionRange& SDemandForDifferences::get_range(SPositionRange& out, int32_t, uintptr_t) const {
  out = {position_of(begin), position_of(end)};
  return out;
}

// --- the comparator -----------------------------------------------------------

namespace {

// The coordinate at which an item starts on a side: a range's begin, a
// link's coordinate that the marker names (its side on this file); null for
// other items.
const SPositionedTextItem::Coordinate* start_coordinate(const SPositionedTextItem* item, uintptr_t marker) {
  if (const auto* range = dynamic_cast<const SPositionedTextRange*>(item)) return &range->begin;
  if (const auto* link = dynamic_cast<const SSynchronizationLink*>(item))
    return &link->associated[(marker & SPositionedTextItem::kSecondSideMark) ? 1 : 0];
  return nullptr;
}

}  // namespace

const SPositionedTextItem* SPositionedTextItem::SidedHierarchicalComparator::parent_of(
    const SPositionedTextItem* item, uintptr_t marker) const {
  if (!item) return nullptr;
  if (item == reference_item) return reference_parent;
  return item->get_container(marker, side);
}

// Two different items whose markers share `position`, each the first
// ancestor that differs in its chain: ordered by their start markers in the
// side's coordinate list. An item that is the reference item, or whose start
// is not stored yet, sorts like a sibling inserted at the position: after a
// sibling that starts before it, before one that starts at it.
int SPositionedTextItem::SidedHierarchicalComparator::order_siblings(const SPositionedTextItem* a, uintptr_t marker_a,
                                                                     const SPositionedTextItem* b, uintptr_t marker_b,
                                                                     uint64_t position) const {
  const Coordinate* sa = start_coordinate(a, marker_a);
  const Coordinate* sb = start_coordinate(b, marker_b);
  const bool stored_a = a != reference_item && sa && sa->is_registered();
  const bool stored_b = b != reference_item && sb && sb->is_registered();
  if (stored_a && stored_b) {
    const uint32_t ia = sa->segment()->index(), ib = sb->segment()->index();
    if (ia != ib) return ia < ib ? -1 : 1;
    const int32_t pa = sa->value.slot, pb = sb->value.slot;  // physical order is the logical order
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
  }
  if (!stored_a && !stored_b) return 0;
  const Coordinate* other = stored_a ? sa : sb;
  const bool other_starts_before = position_of(*other) < position;
  // The new item goes after the other when the other starts before.
  const int new_vs_other = other_starts_before ? 1 : -1;
  return stored_b ? new_vs_other : -new_vs_other;
}

int SPositionedTextItem::SidedHierarchicalComparator::compare(uint64_t start_a, uint64_t offset_a, uintptr_t marker_a,
                                                              uint64_t start_b, uint64_t offset_b,
                                                              uintptr_t marker_b) {
  const uint64_t pa = start_a + offset_a, pb = start_b + offset_b;
  if (pa != pb) return pa < pb ? -1 : 1;

  const SPositionedTextItem* a = owner_of(marker_a);
  const SPositionedTextItem* b = owner_of(marker_b);
  const SPositionedTextItem* parent_a = parent_of(a, marker_a);
  const SPositionedTextItem* parent_b = parent_of(b, marker_b);
  const bool top_a = !a || !parent_a, top_b = !b || !parent_b;
  if ((top_a && top_b) || !a || !b) {
    if (top_a == top_b) return 0;
    return top_a ? -1 : 1;
  }
  const bool end_a = (marker_a & kEndMark) != 0, end_b = (marker_b & kEndMark) != 0;
  if (a == b) {
    if (end_a == end_b) return 0;
    return end_a ? 1 : -1;
  }
  if (!chain_a.is_empty() || !chain_b.is_empty())
    throw QelError(QEL_ERR_INCONSISTENT,
                   u"SPositionedTextItem::SidedHierarchicalComparator is not expected to be used with reentrancy or "
                   u"parallelism");
  struct Empty {
    SItemChain& a;
    SItemChain& b;
    ~Empty() {
      a.clear();
      b.clear();
    }
  } empty_on_return{chain_a, chain_b};

  chain_a.push(a);
  for (const SPositionedTextItem* p = parent_a; p; p = parent_of(p, p->tag())) chain_a.push(p);
  chain_b.push(b);
  for (const SPositionedTextItem* p = parent_b; p; p = parent_of(p, p->tag())) chain_b.push(p);

  const uint32_t na = chain_a.count(), nb = chain_b.count();
  uint32_t common = 0;
  while (common < std::min(na, nb) && chain_a.at(na - 1 - common) == chain_b.at(nb - 1 - common)) ++common;

  if (common == nb) return end_b ? -1 : 1;  // b contains a
  if (common == na) return end_a ? 1 : -1;  // a contains b
  // The compared item keeps its marker (a link's side on this file); an
  // ancestor is named by its start.
  const uint32_t da = na - 1 - common, db = nb - 1 - common;
  return order_siblings(chain_a.at(da), da ? chain_a.at(da)->tag() : marker_a, chain_b.at(db),
                        db ? chain_b.at(db)->tag() : marker_b, pa);
}

}  // namespace Qel::Differentiation::DynamicText
