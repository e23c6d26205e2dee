#pragma once
// The document kinds and the source slots by name.
//
// A kind is a 32-bit code, kept as a plain int32_t wherever it is stored or
// scripted (the document options' `kind`, the "gui-type" of saved documents
// by its key): these names and tests are the only place its values are
// spelt.
//
// Slots number a document's sources: 0 left, 1 right, 2 ancestor, 3 result.
// The comparison engine and the command line number the three compared
// sides otherwise: 0 ancestor, 1 left, 2 right (the files of a three-way
// command line come in that order, base first; a two-way one starts at
// side 1). qx_slot_of_side and qx_side_of_slot are the one mapping between
// the two.
#include <cstdint>

namespace QxDocumentKind {
inline constexpr int32_t kNone = 0;
inline constexpr int32_t kShow = 1;
inline constexpr int32_t kEdit = 2;
inline constexpr int32_t kDiff2 = 3;
inline constexpr int32_t kDiff3 = 4;
inline constexpr int32_t kMerge2 = 5;
inline constexpr int32_t kMerge3 = 6;
// One source whose kind is left open: a saved status or template file.
inline constexpr int32_t kOpenSaved = 7;
// The number of codes (0 to 7).
inline constexpr int32_t kCount = 8;

// One source: view or edit.
constexpr bool is_single_source(int32_t kind) noexcept { return kind == kShow || kind == kEdit; }
// Nothing to write: view and the comparisons.
constexpr bool is_read_only(int32_t kind) noexcept { return kind == kShow || kind == kDiff2 || kind == kDiff3; }
// With an ancestor.
constexpr bool is_three_way(int32_t kind) noexcept { return kind == kDiff3 || kind == kMerge3; }
// The comparisons and merges.
constexpr bool is_comparison(int32_t kind) noexcept { return kind >= kDiff2 && kind <= kMerge3; }
constexpr bool is_merge(int32_t kind) noexcept { return kind == kMerge2 || kind == kMerge3; }
constexpr bool is_diff(int32_t kind) noexcept { return kind == kDiff2 || kind == kDiff3; }
// The kinds that edit something: edit and the merges.
constexpr bool is_editable(int32_t kind) noexcept { return kind == kEdit || is_merge(kind); }
}  // namespace QxDocumentKind

namespace QxSlot {
inline constexpr int32_t kLeft = 0;
inline constexpr int32_t kRight = 1;
inline constexpr int32_t kAncestor = 2;
inline constexpr int32_t kResult = 3;
}  // namespace QxSlot

// The compared sides of the engine and of the command line.
namespace QxSide {
inline constexpr int32_t kAncestor = 0;
inline constexpr int32_t kLeft = 1;
inline constexpr int32_t kRight = 2;
inline constexpr int32_t kCount = 3;
}  // namespace QxSide

// The slot of a side (0 ancestor, 1 left, 2 right); -1 for any other value.
constexpr int32_t qx_slot_of_side(int32_t side) noexcept {
  return side == QxSide::kAncestor ? QxSlot::kAncestor
         : side == QxSide::kLeft   ? QxSlot::kLeft
         : side == QxSide::kRight  ? QxSlot::kRight
                                   : -1;
}
// The side of a compared slot (left, right, ancestor); -1 for the result
// and any other value.
constexpr int32_t qx_side_of_slot(int32_t slot) noexcept {
  return slot == QxSlot::kAncestor ? QxSide::kAncestor
         : slot == QxSlot::kLeft   ? QxSide::kLeft
         : slot == QxSlot::kRight  ? QxSide::kRight
                                   : -1;
}
