#pragma once
// The items of every annotation source of the compared-text views: visual
// positions, the identity of an annotation and one limit of it, and the
// ordered source that streams limits in increasing visual position.
//
// A visual position is a signed 64-bit value with 16 fractional bits: the
// upper bits are the index of a visual item, the lower 16 a sub-position
// inside it. Without a position mapping the visual position of a data
// position is the data position shifted left 16.
#include <cstddef>
#include <cstdint>

namespace Qel {

// A stream of values in a source-defined order: `next` fills `out` and
// answers true, or answers false once the stream is exhausted (and keeps
// answering false). Deleted through its base by whoever owns it.
template <class T>
class OrderedSource {
 public:
  virtual ~OrderedSource() = default;
  virtual bool next(T& out) = 0;
};

}  // namespace Qel

namespace Qel::Text {

struct SVisualPosition {
  int64_t value = 0;

  static constexpr int kFractionBits = 16;
  static constexpr SVisualPosition of_item(int64_t item) { return SVisualPosition{int64_t(uint64_t(item) << 16)}; }
  // The item index (arithmetic shift).
  constexpr int64_t item() const { return value >> kFractionBits; }

  struct IncreasingOrder {
    constexpr bool operator()(const SVisualPosition& a, const SVisualPosition& b) const { return a.value < b.value; }
  };
  friend constexpr bool operator==(const SVisualPosition&, const SVisualPosition&) = default;
};

// The identity of an annotation: its kind word belongs to the source that
// made it and is read only by the colorizer (-1: made from a presented item;
// 35: the closing limit the presenter adds).
struct SAnnotationInfo {
  int64_t first_key = -1;
  uint32_t kind = 0;
  int64_t second_key = -1;

  // XOR of the 32-bit halves of both keys and the kind word.
  struct Hash {
    constexpr size_t operator()(const SAnnotationInfo& info) const {
      const uint64_t a = uint64_t(info.first_key), b = uint64_t(info.second_key);
      return size_t(uint32_t(a) ^ uint32_t(a >> 32) ^ uint32_t(b) ^ uint32_t(b >> 32) ^ info.kind);
    }
  };
  struct Equality {
    constexpr bool operator()(const SAnnotationInfo& x, const SAnnotationInfo& y) const { return x == y; }
  };
  friend constexpr bool operator==(const SAnnotationInfo&, const SAnnotationInfo&) = default;
};

// One limit of an annotation, the item of every annotation source.
struct SAnnotationLimit {
  SAnnotationInfo info;
  uint8_t is_start = 0;
  uint8_t is_end = 0;
  uint8_t inside_folded_block = 0;
  // -1 on limits made from presented items.
  int64_t data_position = 0;
  SVisualPosition at;

  struct AtAccessor {
    constexpr const SVisualPosition& operator()(const SAnnotationLimit& limit) const { return limit.at; }
  };
  friend constexpr bool operator==(const SAnnotationLimit&, const SAnnotationLimit&) = default;
};

}  // namespace Qel::Text
