// User text objects of the dynamic comparison: the plain objects a client
// builds (associations and their sides, synchronisation links, demands for
// differences), the item coordinates they hold and the comparator that
// orders item coordinates at equal positions.
//
// Every position an object holds is an item coordinate: a tag word (the
// owner's address, bit 0 marking a range's end, bit 1 a link's second side),
// a 64-bit offset and the 32-bit physical slot it has in its segment (-1 when
// not stored). An unset position has all bits set. The controller copies
// client objects into its own annotated variants (dyn_controller.h); objects
// registered in a segmentation are never moved by value.
//
// Class information: every class but SIdentifiedTextItem registers its
// name; none registers a creation function. Faults: STextAssociation's
// is_applicable throws the plain integer 1 and its get_range QelError
// QEL_ERR_INCONSISTENT (callers ask the sides).
#pragma once

#include <wx/object.h>

#include <cstdint>

#include "diff/dyn/dyn_segmentation.h"

namespace Qel::Differentiation::DynamicText {

class SPositionedTextItem;
struct SPositionAnnotation;

// A range of absolute positions [start, end).
struct SPositionRange {
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const SPositionRange&, const SPositionRange&) = default;
};

inline constexpr uint64_t kUnsetPosition = ~uint64_t(0);

class SIdentifiedTextItem : public wxObject {
 public:
  static constexpr uint64_t kNoKey = ~uint64_t(0);
  uint64_t key = kNoKey;
};

// A chain of items with room for 64 in place (the comparator's scratch).
class SItemChain {
 public:
  static constexpr uint32_t kInline = 64;
  SItemChain() = default;
  SItemChain(const SItemChain&) : SItemChain() {}
  SItemChain& operator=(const SItemChain&) { return *this; }
  ~SItemChain() { delete[] more_; }
  uint32_t count() const { return count_; }
  bool is_empty() const { return count_ == 0; }
  const SPositionedTextItem* at(uint32_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }
  // Throws std::bad_alloc when it cannot grow (the chain is unchanged).
  void push(const SPositionedTextItem* item);
  void clear() { count_ = 0; }

 private:
  const SPositionedTextItem* inline_[kInline] = {};
  const SPositionedTextItem** more_ = nullptr;
  uint32_t more_capacity_ = 0;
  uint32_t count_ = 0;
};

class SPositionedTextItem : public SIdentifiedTextItem {
 public:
  // Marks of a tag word.
  static constexpr uintptr_t kEndMark = 1;
  static constexpr uintptr_t kSecondSideMark = 2;
  static SPositionedTextItem* owner_of(uintptr_t tag) {
    return reinterpret_cast<SPositionedTextItem*>(tag & ~(kEndMark | kSecondSideMark));
  }
  uintptr_t tag(uintptr_t marks = 0) const { return reinterpret_cast<uintptr_t>(this) | marks; }

  struct SCoord {
    uintptr_t tag = 0;
    int64_t offset = 0;
    int32_t slot = -1;
  };

  // Orders item coordinates: by position, then by the items' hierarchy on
  // one side (the file). Bound to a side, a reference item (one that may not
  // be registered yet) and the parent the reference item is given. Its two
  // scratch chains must be empty when a comparison starts: a comparison
  // started from inside another on the same object (through an item's
  // operation) throws QEL_ERR_INCONSISTENT and leaves them as they were.
  class SidedHierarchicalComparator {
   public:
    SidedHierarchicalComparator() = default;
    explicit SidedHierarchicalComparator(int32_t file, const SPositionedTextItem* reference = nullptr,
                                         const SPositionedTextItem* parent_of_reference = nullptr)
        : side(file), reference_item(reference), reference_parent(parent_of_reference) {}

    // -1, 0 or 1; each position is a segment start plus an offset, each
    // marker a tag word (0: a key with no owner).
    int compare(uint64_t start_a, uint64_t offset_a, uintptr_t marker_a, uint64_t start_b, uint64_t offset_b,
                uintptr_t marker_b);

    int32_t side = -1;
    const SPositionedTextItem* reference_item = nullptr;
    const SPositionedTextItem* reference_parent = nullptr;
    SItemChain chain_a;
    SItemChain chain_b;

   private:
    const SPositionedTextItem* parent_of(const SPositionedTextItem* item, uintptr_t marker) const;
    int order_siblings(const SPositionedTextItem* a, uintptr_t marker_a, const SPositionedTextItem* b,
                       uintptr_t marker_b, uint64_t position) const;
  };

  struct CoordTraits {
    using Comparator = SidedHierarchicalComparator;
    static int64_t& offset(SCoord& v) { return v.offset; }
    static int64_t offset(const SCoord& v) { return v.offset; }
    static SCoord base_value(int64_t position) { return SCoord{0, position, -1}; }
    static constexpr bool kStoresSlot = true;
    static int32_t slot(const SCoord& v) { return v.slot; }
    static void set_slot(SCoord& v, int32_t slot) { v.slot = slot; }
    static int compare(Comparator& c, int64_t start_a, const SCoord& a, int64_t start_b, const SCoord& b) {
      return c.compare(uint64_t(start_a), uint64_t(a.offset), a.tag, uint64_t(start_b), uint64_t(b.offset), b.tag);
    }
  };

  using Coordinate = Qel::SegmentedCoordinate<SCoord, CoordTraits>;
  using Segmentation = Qel::CoordinateSegmentation<SCoord, CoordTraits>;

  // Operations in slot order after wxObject's four.
  virtual bool is_applicable() const { return true; }
  // The controller's record of one of the object's coordinates, null when none.
  virtual SPositionAnnotation* get_annotation(uintptr_t tag, int32_t file) const;
  // The object enclosing that coordinate among the file's applicable sides.
  virtual const SPositionedTextItem* get_container(uintptr_t tag, int32_t file) const;
  virtual bool get_opposite_end(void* context, uintptr_t tag, Coordinate** out);
  virtual bool get_other_side(uintptr_t tag, Coordinate** out);
  virtual SPositionRange& get_range(SPositionRange& out, int32_t file, uintptr_t tag) const = 0;
  virtual bool is_marked() const = 0;

  // A coordinate's absolute position as a file position.
  static uint64_t position_of(const Coordinate& c) { return uint64_t(c.absolute_position()); }

 protected:
  SPositionedTextItem() = default;
  SPositionedTextItem(const SPositionedTextItem&) = default;
  SPositionedTextItem& operator=(const SPositionedTextItem&) = default;

 private:
  wxDECLARE_ABSTRACT_CLASS(SPositionedTextItem);
};

// [begin, end): begin's tag is the owner, end's the owner with bit 0.
class SPositionedTextRange : public SPositionedTextItem {
 public:
  bool get_opposite_end(void* context, uintptr_t tag, Coordinate** out) override;
  SPositionRange& get_range(SPositionRange& out, int32_t file, uintptr_t tag) const override;

  Coordinate begin{int64_t(kUnsetPosition)};
  Coordinate end{int64_t(kUnsetPosition)};

 protected:
  SPositionedTextRange() { write_tags(); }
  SPositionedTextRange(const SPositionedTextRange& other) : SPositionedTextItem(other), begin(other.begin), end(other.end) {
    write_tags();
  }
  SPositionedTextRange& operator=(const SPositionedTextRange& other) {
    SPositionedTextItem::operator=(other);
    begin = other.begin;
    end = other.end;
    return *this;
  }

 private:
  void write_tags() {
    begin.value.tag = tag();
    end.value.tag = tag(kEndMark);
  }
  wxDECLARE_ABSTRACT_CLASS(SPositionedTextRange);
};

class STextAssociationSide : public SPositionedTextRange {
 public:
  static constexpr uint32_t kDisabled = 1;
  static constexpr uint32_t kMarked = 2;

  STextAssociationSide() = default;
  STextAssociationSide(const STextAssociationSide&) = default;
  STextAssociationSide& operator=(const STextAssociationSide&) = default;

  bool is_applicable() const override { return (flags & kDisabled) == 0; }
  bool is_marked() const override { return (flags & kMarked) != 0; }

  int32_t user_values[3] = {-1, -1, -1};
  uint32_t flags = 0;

 private:
  wxDECLARE_ABSTRACT_CLASS(STextAssociationSide);
};

class STextAssociation : public SPositionedTextItem {
 public:
  // Bit 0 keeps the association out of the comparison work.
  static constexpr uint32_t kNotCompared = 1;
  static constexpr uint32_t kIgnored = 2;
  static constexpr uint32_t kMarked = 4;

  STextAssociation() = default;
  STextAssociation(const STextAssociation&) = default;
  STextAssociation& operator=(const STextAssociation&) = default;

  // Must not be called: throws the integer 1.
  bool is_applicable() const override;
  // Throws QEL_ERR_INCONSISTENT.
  SPositionRange& get_range(SPositionRange& out, int32_t file, uintptr_t tag) const override;
  bool is_marked() const override { return (flags & kMarked) != 0; }

  // category, second_number, bit 0 and ignored; not marked nor the key.
  friend bool operator==(const STextAssociation& a, const STextAssociation& b) {
    constexpr uint32_t compared = kNotCompared | kIgnored;
    return a.category == b.category && a.second_number == b.second_number &&
           (a.flags & compared) == (b.flags & compared);
  }

  int16_t category = 0;
  int16_t second_number = -1;
  uint32_t flags = 0;

 private:
  wxDECLARE_ABSTRACT_CLASS(STextAssociation);
};

// associated[0] lies in the couple's first file, associated[1] (tag bit 1)
// in its second.
class SSynchronizationLink : public SPositionedTextItem {
 public:
  static constexpr uint32_t kMarked = 1;

  SSynchronizationLink() { write_tags(); }
  SSynchronizationLink(const SSynchronizationLink& other)
      : SPositionedTextItem(other), associated{other.associated[0], other.associated[1]}, flags(other.flags) {
    write_tags();
  }
  SSynchronizationLink& operator=(const SSynchronizationLink& other) {
    SPositionedTextItem::operator=(other);
    associated[0] = other.associated[0];
    associated[1] = other.associated[1];
    flags = other.flags;
    return *this;
  }

  bool get_other_side(uintptr_t tag, Coordinate** out) override;
  // [p, p] at the tagged side.
  SPositionRange& get_range(SPositionRange& out, int32_t file, uintptr_t tag) const override;
  bool is_marked() const override { return (flags & kMarked) != 0; }

  friend bool operator==(const SSynchronizationLink& a, const SSynchronizationLink& b) {
    return a.associated[0].absolute_position() == b.associated[0].absolute_position() &&
           a.associated[1].absolute_position() == b.associated[1].absolute_position();
  }

  Coordinate associated[2] = {Coordinate(int64_t(kUnsetPosition)), Coordinate(int64_t(kUnsetPosition))};
  uint32_t flags = 0;

 private:
  void write_tags() {
    associated[0].value.tag = tag();
    associated[1].value.tag = tag(kSecondSideMark);
  }
  wxDECLARE_ABSTRACT_CLASS(SSynchronizationLink);
};

// Its coordinates keep tag 0; destroying it destroys end, then begin.
class SDemandForDifferences : public SPositionedTextItem {
 public:
  SDemandForDifferences() = default;
  SDemandForDifferences(const SDemandForDifferences&) = default;
  SDemandForDifferences& operator=(const SDemandForDifferences&) = default;

  SPositionRange& get_range(SPositionRange& out, int32_t file, uintptr_t tag) const override;
  bool is_marked() const override { return true; }

  int32_t priority = 0;
  int32_t file = -1;
  Coordinate begin{int64_t(0)};
  Coordinate end{int64_t(0)};

 private:
  wxDECLARE_ABSTRACT_CLASS(SDemandForDifferences);
};

}  // namespace Qel::Differentiation::DynamicText
