#pragma once
// Helpers of the impoverished-input tests: a file's text restricted to kept
// ranges the way the dynamic comparison builds it (a root impoverishment
// over a zone, restricted to the ranges, whose child takes the parent's own
// changes), and the walk of a change list back to parent positions.
#include <cstdint>
#include <string>
#include <vector>

#include "diff/seq/seq_impoverished_input.h"

namespace seqtest {

using namespace Qel::Differentiation::Seq;

// The impoverishment list: [0] the child (the parent's changes), [1] the
// root over [zone_begin, zone_end), restricted to the ranges.
inline std::vector<STextImpoverishment> restricted_to(const std::vector<SRange1>& ranges, uint64_t zone_begin = 0,
                                                      uint64_t zone_end = kNoPosition) {
  std::vector<STextImpoverishment> list(2);
  list[0].key = -1;
  list[1].key = -1;
  list[1].zone_begin = zone_begin;
  list[1].zone_end = zone_end;
  list[1].child = 0;
  list[1].restricted = 1;
  list[1].subset.assign_ranges(ranges.data(), static_cast<uint32_t>(ranges.size()));
  return list;
}

// An impoverished input over the text with the list, its parent space the
// given one (a file's space: a shifted space of shift 0 when none).
inline QelSmartPtr<TextImpoverishmentSeqInput> impoverished_input(QelTextEnumerator* text,
                                                                  const std::vector<STextImpoverishment>& list,
                                                                  ICoordinateSpace* parent = nullptr) {
  QelSmartPtr<TextImpoverishmentSeqInput> input(new TextImpoverishmentSeqInput);
  input->set_impoverishments(list.data(), static_cast<uint32_t>(list.size()));
  CoordinateSpacePtr file_space(parent ? parent : new ShiftedCoordinateSpace(nullptr, 0, kNoPosition));
  input->set_text(text, file_space.get());
  return input;
}

// The bytes of a text read piece by piece from 0 on (each piece from the
// position's offset in it).
inline std::string read_pieces(QelTextEnumerator& text) {
  std::string out;
  for (uint64_t p = 0;;) {
    QelDescStr piece;
    uint64_t offset = 0;
    text.read_block(p, piece, offset);
    if (piece.is_empty()) break;
    out.append(reinterpret_cast<const char*>(piece.get_data()) + offset, piece.byte_length() - offset);
    p += piece.byte_length() - offset;
  }
  return out;
}

// The parent position of every impoverished position, from the change list
// (parent on side 0): positions outside the changes correspond one for one.
// Empty when the list does not cover [0, parent) x [0, length) in order.
inline std::vector<uint64_t> parent_positions(const IChangeListConst& changes, uint64_t parent, uint64_t length) {
  std::vector<uint64_t> out;
  uint64_t p0 = 0, p1 = 0;
  auto equal_run = [&](uint64_t to0, uint64_t to1) {
    if (to0 < p0 || to1 < p1 || to0 - p0 != to1 - p1) return false;
    for (; p1 < to1; ++p0, ++p1) out.push_back(p0);
    return true;
  };
  for (uint32_t i = 0; i < changes.count(); ++i) {
    const SChange c = changes.item(i);
    if (!equal_run(c.start[0], c.start[1]) || c.end[0] < c.start[0] || c.end[1] < c.start[1]) return {};
    // Inside a change, positions of side 1 have no single origin; the
    // impoverished input's changes only remove (side 1 empty).
    if (c.end[1] != c.start[1]) return {};
    p0 = c.end[0];
  }
  if (!equal_run(parent, length)) return {};
  return out;
}

// The parent positions the kept ranges cover, in order (the model).
inline std::vector<uint64_t> kept_positions(const std::vector<SRange1>& ranges, uint64_t zone_begin, uint64_t zone_end,
                                            uint64_t length) {
  std::vector<uint64_t> out;
  const uint64_t end = zone_end < length ? zone_end : length;
  for (uint64_t p = 0; p < zone_begin && p < length; ++p) out.push_back(p);
  for (const SRange1& r : ranges)
    for (uint64_t p = r.start < zone_begin ? zone_begin : r.start; p < r.end && p < end; ++p) out.push_back(p);
  for (uint64_t p = end < zone_begin ? zone_begin : end; p < length; ++p) out.push_back(p);
  return out;
}

}  // namespace seqtest
