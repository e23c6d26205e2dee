// Equal-unit counts of two texts: the pieces of both cursors are compared
// in runs of bytes while the two texts store their units alike, unit value
// by unit value otherwise.
#include <algorithm>
#include <bit>
#include <cstring>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_text_enumerator.h"

namespace {

// Counted in units, not bytes. It also caps each chunk, so no comparison runs past the point where
// the breaker is due.
constexpr uint64_t kBreakerInterval = 100000;
// Bytes handed to memcmp at once before the first differing word is looked for.
constexpr uint64_t kBlockBytes = 4096;

// How a text stores one unit.
struct UnitForm {
  uint32_t size = 1;
  bool big_endian = false;
};

UnitForm unit_form(const QelMbcsTable* table) {
  UnitForm form;
  // A missing table or a unit size of 0 counts as one byte, so the later divisions by size never
  // divide by zero.
  form.size = table && table->unit_size ? table->unit_size : 1;
  if (table)
    form.big_endian =
        table->encoding == QelEncoding::utf16_swapped || table->encoding == QelEncoding::utf32_swapped;
  return form;
}

// Builds the value from the most significant byte down, so units of different width or byte order
// can be compared as numbers. With size 2, the bytes 34 12 in little-endian form and 12 34 in
// big-endian form both give 0x1234.
uint32_t unit_value(const uint8_t* p, const UnitForm& form) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < form.size; ++i) {
    const uint32_t byte = p[form.big_endian ? i : form.size - 1 - i];
    v = (v << 8) | byte;
  }
  return v;
}

uint64_t load_word(const uint8_t* p) {
  uint64_t w;
  // Copied because p may have any alignment; reading through a cast pointer would be undefined
  // behaviour.
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Length of the common prefix of two byte runs of n bytes.
uint64_t common_prefix(const uint8_t* x, const uint8_t* y, uint64_t n) {
  uint64_t i = 0;
  while (n - i >= kBlockBytes && std::memcmp(x + i, y + i, kBlockBytes) == 0) i += kBlockBytes;
  // A failed memcmp tells only that the block differs, so this loop goes through it again to find
  // where.
  while (n - i >= 8) {
    const uint64_t d = load_word(x + i) ^ load_word(y + i);
    // The lowest address holds the least significant byte on a little-endian machine. If bytes 0
    // to 2 match and byte 3 differs, d has 24 to 31 trailing zero bits, and dividing by 8 gives 3.
    if (d) {
      if constexpr (std::endian::native == std::endian::little)
        return i + static_cast<uint64_t>(std::countr_zero(d)) / 8;
      else
        return i + static_cast<uint64_t>(std::countl_zero(d)) / 8;
    }
    i += 8;
  }
  while (i < n && x[i] == y[i]) ++i;
  return i;
}

// Length of the common suffix of two byte runs of n bytes ending at x and y.
uint64_t common_suffix(const uint8_t* x, const uint8_t* y, uint64_t n) {
  // Both x and y point one past their last byte, so i counts bytes already matched going down.
  uint64_t i = 0;
  while (n - i >= kBlockBytes && std::memcmp(x - i - kBlockBytes, y - i - kBlockBytes, kBlockBytes) == 0)
    i += kBlockBytes;
  while (n - i >= 8) {
    const uint64_t d = load_word(x - i - 8) ^ load_word(y - i - 8);
    // Mirror of the prefix case: the byte nearest the end is the most significant on a
    // little-endian machine, so leading zeros count the matching bytes.
    if (d) {
      if constexpr (std::endian::native == std::endian::little)
        return i + static_cast<uint64_t>(std::countl_zero(d)) / 8;
      else
        return i + static_cast<uint64_t>(std::countr_zero(d)) / 8;
    }
    i += 8;
  }
  while (i < n && x[-1 - static_cast<ptrdiff_t>(i)] == y[-1 - static_cast<ptrdiff_t>(i)]) ++i;
  return i;
}

int32_t canceled() {
  QelError::clear_thread_description();
  return QEL_ERR_CANCELED;
}

}  // namespace

// Positions are in units, and a null ends means up to both lengths. Units are compared without
// encoding conversion, so a one-byte 0x41 equals a UTF-16 0x0041. On cancellation count is left
// unwritten.
int32_t qel_count_equal_units_forward(TextPieceCursor& a, TextPieceCursor& b, QelUnitPositionPair starts,
                                      const QelUnitPositionPair* ends, QelProgressRef progress,
                                      QelBreakerRef breaker, uint64_t& count) {
  const uint64_t end_a = ends ? std::min(ends->a, a.length()) : a.length();
  const uint64_t end_b = ends ? std::min(ends->b, b.length()) : b.length();
  // A start beyond the end gives no room; a plain unsigned subtraction would wrap to a huge limit.
  const uint64_t room_a = end_a > starts.a ? end_a - starts.a : 0;
  const uint64_t room_b = end_b > starts.b ? end_b - starts.b : 0;
  const uint64_t limit = std::min(room_a, room_b);
  const UnitForm fa = unit_form(a.m_reader_table);
  const UnitForm fb = unit_form(b.m_reader_table);
  // Byte order has no meaning for one-byte units, so equal size is enough there.
  const bool bytewise = fa.size == fb.size && (fa.big_endian == fb.big_endian || fa.size == 1);
  progress.report(starts.a + starts.b);
  TextPieceCursor::Iterator ia;
  TextPieceCursor::Iterator ib;
  uint64_t n = 0;
  uint64_t until_check = kBreakerInterval;
  while (n < limit) {
    // Each side seeks only when its own piece is used up, since the two texts may be split at
    // different places.
    if (!ia.m_piece || ia.m_cur >= ia.m_limit) a.seek(starts.a + n, ia, false);
    if (!ib.m_piece || ib.m_cur >= ib.m_limit) b.seek(starts.b + n, ib, false);
    const uint64_t avail_a = static_cast<uint64_t>(ia.m_limit - ia.m_cur) / fa.size;
    const uint64_t avail_b = static_cast<uint64_t>(ib.m_limit - ib.m_cur) / fb.size;
    // With 300 units left in a's piece and 1000 in b's, the chunk is 300; the next round seeks
    // only in a, and b goes on within its piece.
    const uint64_t chunk = std::min({avail_a, avail_b, limit - n, until_check});
    if (chunk == 0) break;  // a text ended before its length said
    uint64_t equal = 0;
    if (bytewise) {
      // The division drops a partly equal unit: 5 equal bytes of two-byte units count as 2.
      equal = common_prefix(ia.m_cur, ib.m_cur, chunk * fa.size) / fa.size;
    } else {
      while (equal < chunk &&
             unit_value(ia.m_cur + equal * fa.size, fa) == unit_value(ib.m_cur + equal * fb.size, fb))
        ++equal;
    }
    ia.m_cur += equal * fa.size;
    ib.m_cur += equal * fb.size;
    n += equal;
    if (equal < chunk) break;
    // The chunk never exceeds until_check, so the counter reaches exactly 0 and cannot wrap.
    until_check -= chunk;
    if (until_check == 0) {
      until_check = kBreakerInterval;
      if (breaker) {
        if (!breaker.keep_going()) return canceled();
        // Both texts have advanced by n, hence twice n.
        progress.report(starts.a + starts.b + 2 * n);
      }
    }
  }
  count = n;
  return QEL_OK;
}

// Counts equal units going down from ends, which are exclusive; a null starts allows going back to
// position 0.
int32_t qel_count_equal_units_backward(TextPieceCursor& a, TextPieceCursor& b, QelUnitPositionPair ends,
                                       const QelUnitPositionPair* starts, QelProgressRef progress,
                                       QelBreakerRef breaker, uint64_t& count) {
  const uint64_t end_a = std::min(ends.a, a.length());
  const uint64_t end_b = std::min(ends.b, b.length());
  // Clamping the start to the end keeps the subtractions for limit from wrapping.
  const uint64_t start_a = starts ? std::min(starts->a, end_a) : 0;
  const uint64_t start_b = starts ? std::min(starts->b, end_b) : 0;
  const uint64_t limit = std::min(end_a - start_a, end_b - start_b);
  const UnitForm fa = unit_form(a.m_reader_table);
  const UnitForm fb = unit_form(b.m_reader_table);
  const bool bytewise = fa.size == fb.size && (fa.big_endian == fb.big_endian || fa.size == 1);
  const uint64_t total = a.length() + b.length();
  // Progress is the distance from the two text ends: lengths 100 and 80 with ends 90 and 70 report
  // 20, and 40 once 10 units have matched.
  progress.report(total - (end_a + end_b));
  TextPieceCursor::Iterator ia;
  TextPieceCursor::Iterator ib;
  uint64_t n = 0;
  uint64_t until_check = kBreakerInterval;
  while (n < limit) {
    if (!ia.m_piece || ia.m_cur <= ia.m_piece->data) a.seek(end_a - n, ia, true);
    if (!ib.m_piece || ib.m_cur <= ib.m_piece->data) b.seek(end_b - n, ib, true);
    // Room is measured back to the start of the piece, so m_cur has to stand just past the next
    // unit to compare.
    const uint64_t avail_a = static_cast<uint64_t>(ia.m_cur - ia.m_piece->data) / fa.size;
    const uint64_t avail_b = static_cast<uint64_t>(ib.m_cur - ib.m_piece->data) / fb.size;
    const uint64_t chunk = std::min({avail_a, avail_b, limit - n, until_check});
    if (chunk == 0) break;
    uint64_t equal = 0;
    if (bytewise) {
      equal = common_suffix(ia.m_cur, ib.m_cur, chunk * fa.size) / fa.size;
    } else {
      // The extra 1 steps back over the unit itself, because m_cur points past it.
      while (equal < chunk && unit_value(ia.m_cur - (equal + 1) * fa.size, fa) ==
                                  unit_value(ib.m_cur - (equal + 1) * fb.size, fb))
        ++equal;
    }
    ia.m_cur -= equal * fa.size;
    ib.m_cur -= equal * fb.size;
    n += equal;
    if (equal < chunk) break;
    until_check -= chunk;
    if (until_check == 0) {
      until_check = kBreakerInterval;
      if (breaker) {
        if (!breaker.keep_going()) return canceled();
        progress.report(total - (end_a + end_b - 2 * n));
      }
    }
  }
  count = n;
  return QEL_OK;
}
