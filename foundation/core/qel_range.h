// Ranges of positions: one-sided (start and end on one sequence) and
// two-sided (a start point and an end point, each with a position on side 0
// and on side 1). Every range is half-open: [start, end) on each side.
#pragma once

#include <algorithm>
#include <cstdint>

namespace Qel {

template <class T>
struct SRange1 {
  T start{};
  T end{};

  bool is_empty() const { return !(start < end); }
  T length() const { return start < end ? end - start : T(0); }
  bool contains(T position) const { return start <= position && position < end; }
  // [larger start, smaller end), empty at the larger start when the two do
  // not overlap.
  SRange1 intersection(const SRange1& other) const {
    const T s = std::max(start, other.start);
    const T e = std::min(end, other.end);
    return {s, e < s ? s : e};
  }
  friend bool operator==(const SRange1&, const SRange1&) = default;
};

// A point: one position per side, side 0 first.
template <class T>
struct SPoint2 {
  T pos[2]{};

  T& operator[](int side) { return pos[side]; }
  const T& operator[](int side) const { return pos[side]; }
  SPoint2 swapped() const { return {{pos[1], pos[0]}}; }
  friend bool operator==(const SPoint2&, const SPoint2&) = default;
};

template <class T>
struct SRange2 {
  SPoint2<T> start{};
  SPoint2<T> end{};

  SRange1<T> side(int s) const { return {start[s], end[s]}; }
  void set_side(int s, const SRange1<T>& r) {
    start[s] = r.start;
    end[s] = r.end;
  }
  bool is_empty_on(int s) const { return !(start[s] < end[s]); }
  // Empty on both sides.
  bool is_empty() const { return is_empty_on(0) && is_empty_on(1); }
  SRange2 swapped() const { return {start.swapped(), end.swapped()}; }
  friend bool operator==(const SRange2&, const SRange2&) = default;
};

}  // namespace Qel
