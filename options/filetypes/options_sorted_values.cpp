// Iterative quicksort over unsigned 32-bit values and the code-point cursor.
#include "options/filetypes/options_sorted_values.h"

#include <utility>

namespace {

constexpr int32_t kStackSize = 128;

}  // namespace

bool qel_quick_sort(uint32_t* values, uint32_t count, const SQelUlongComparator& comparator) {
  if (count <= 1) return true;
  // Bounds of the pending ranges; entry s is the range being sorted.
  int64_t low_bounds[kStackSize];
  int64_t high_bounds[kStackSize];
  int32_t s = 0;
  low_bounds[0] = 0;
  high_bounds[0] = int64_t(count) - 1;
  // The range being sorted was taken from entry s and frees it; a push
  // writes at s and moves s up.
  while (s >= 0) {
    int64_t lo = low_bounds[s];
    int64_t hi = high_bounds[s];
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      std::swap(values[mid], values[lo]);
      const uint32_t pivot = values[lo];
      int64_t i = lo + 1;
      int64_t j = hi;
      for (;;) {
        while (i < j && comparator(pivot, values[i]) > 0) ++i;
        while (j >= i && comparator(values[j], pivot) > 0) --j;
        if (i >= j) break;
        std::swap(values[i], values[j]);
        ++i;
        --j;
      }
      std::swap(values[lo], values[j]);
      int64_t push_lo = 0;
      int64_t push_hi = 0;
      bool push = false;
      if (j - lo <= hi - j) {
        if (j + 1 < hi) {
          push = true;
          push_lo = j + 1;
          push_hi = hi;
        }
        hi = j - 1;
      } else {
        if (lo < j - 1) {
          push = true;
          push_lo = lo;
          push_hi = j - 1;
        }
        lo = j + 1;
      }
      if (push) {
        if (s >= kStackSize) return false;
        low_bounds[s] = push_lo;
        high_bounds[s] = push_hi;
        ++s;
      }
    }
    --s;
  }
  return true;
}

QelCodePointCursor::QelCodePointCursor(const QelDescStr& text, bool at_end)
    : m_text(&text), m_length(text.length()) {
  m_index = at_end ? m_length : 0;
  read();
}

QelCodePointCursor& QelCodePointCursor::operator++() {
  m_index += m_units > 0 ? m_units : 1;
  if (m_index > m_length) m_index = m_length;
  read();
  return *this;
}

void QelCodePointCursor::read() {
  if (m_index >= m_length) {
    m_code_point = 0;
    m_units = 0;
    return;
  }
  m_code_point = m_text->get_code_point(m_index, &m_units);
}
