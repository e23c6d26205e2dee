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
  bool contains(const SRange1& other) const { return other.start >= start && other.end <= end; }
  SRange1 unite(const SRange1& other) const { return {std::min(start, other.start), std::max(end, other.end)}; }
  // The intersection with its ends compared unsigned, so an all-ones end (a
  // whole-file window) stays the largest.
  SRange1 intersect(const SRange1& other) const { return intersection(other); }
  // [start − before, end + after] within `clip`: a start that goes below 0
  // becomes the clip's start; an end that would pass all ones stays there.
  SRange1 grow_and_clip(T before, T after, const SRange1& clip) const {
    const int64_t grown_start = static_cast<int64_t>(start) - static_cast<int64_t>(before);
    const T grown_end = end + after < end ? ~T(0) : end + after;
    return SRange1{grown_start < 0 ? clip.start : static_cast<T>(grown_start), grown_end}.intersection(clip);
  }
  // Unless interesting, a range longer than twice the context gives the
  // context around its start and around its end; otherwise the whole range
  // grown by the context, and an empty second range. Both clipped.
  void context_ends(bool interesting, T context, const SRange1& clip, SRange1& first, SRange1& second) const {
    const bool long_range = length() / 2 > context || (length() / 2 == context && length() % 2 == 1);
    if (!interesting && long_range) {
      first = SRange1{start, start}.grow_and_clip(context, context, clip);
      second = SRange1{end, end}.grow_and_clip(context, context, clip);
    } else {
      first = grow_and_clip(context, context, clip);
      second = SRange1{};
    }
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
