#pragma once
// Sorting and set tests over unsigned 32-bit values, for the pattern-hiding
// detector's literal sets (sorted code points of a pattern):
// `qel_quick_sort`, an iterative quicksort with a bounded stack, and
// `qel_sorted_includes`, the inclusion test of two ascending sequences.
#include <cstdint>

#include "foundation/core/qel_compare.h"
#include "foundation/core/qel_desc_str.h"

// A comparison callback with its user data.
struct SQelUlongComparator {
  QelUlongCompareFunction function = qel_compare_ulong;
  void* user_data = nullptr;

  int32_t operator()(const uint32_t& first, const uint32_t& second) const {
    return function(&first, &second, user_data);
  }
};

// Sorts count values in place into ascending order of the comparator. The
// pivot of each range is its middle element; the larger part waits on a
// stack of 128 pending ranges while the smaller one is sorted first, so the
// stack never holds more than log2(count) ranges. Answers false, leaving
// the values partly sorted, only when that stack would overflow, which a
// 32-bit count cannot cause; true otherwise (also for count 0 or 1).
[[nodiscard]] bool qel_quick_sort(uint32_t* values, uint32_t count, const SQelUlongComparator& comparator);

// The code points of a string, one by one, as a forward iterator; the end
// is the iterator at the string's length.
class QelCodePointCursor {
 public:
  QelCodePointCursor() = default;
  // At the first code point of text (at the end when at_end); the text must
  // outlive the cursor.
  explicit QelCodePointCursor(const QelDescStr& text, bool at_end = false);

  uint32_t operator*() const { return m_code_point; }
  QelCodePointCursor& operator++();
  friend bool operator==(const QelCodePointCursor& a, const QelCodePointCursor& b) { return a.m_index == b.m_index; }

 private:
  void read();

  const QelDescStr* m_text = nullptr;
  int64_t m_index = 0;
  int64_t m_length = 0;
  int64_t m_units = 0;
  uint32_t m_code_point = 0;
};

// Walks two ascending sequences together: a value of the first that the
// second lacks sets missing (left untouched otherwise). Both ends: stop;
// only the second at its end: missing, the first advances; only the first
// at its end: the second advances; else the comparator on (first, second):
// negative sets missing and advances the first, zero advances both,
// positive advances the second. So missing stays false exactly when every
// value of the first occurs in the second.
template <class FirstIterator, class SecondIterator>
void qel_sorted_includes(FirstIterator first, FirstIterator first_end, SecondIterator second,
                         SecondIterator second_end, bool& missing, const SQelUlongComparator& comparator) {
  for (;;) {
    const bool first_done = first == first_end;
    const bool second_done = second == second_end;
    if (first_done && second_done) return;
    if (second_done) {
      missing = true;
      ++first;
    } else if (first_done) {
      ++second;
    } else {
      const uint32_t a = *first;
      const uint32_t b = *second;
      const int32_t order = comparator(a, b);
      if (order < 0) {
        missing = true;
        ++first;
      } else if (order == 0) {
        ++first;
        ++second;
      } else {
        ++second;
      }
    }
  }
}
