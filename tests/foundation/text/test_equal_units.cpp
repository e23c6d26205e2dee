// Equal-unit counts of two texts: unit values, not code points, compared in
// runs across pieces of different sizes, with the breaker and the progress.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_text_enumerator.h"
#include "foundation/test_text_enum_util.h"

namespace {

using Ptr = QelTextEnumerator::Ptr;

// Reference count for the forward direction. The ends ea and eb are exclusive and are tested
// before the characters are read, so an empty range gives 0 and nothing at or past an end is
// touched. For "abcd" and "abxd" from 0 and 0 it stops at the third character with 2.
uint64_t naive_forward(const std::string& a, const std::string& b, uint64_t sa, uint64_t sb, uint64_t ea,
                       uint64_t eb) {
  uint64_t n = 0;
  while (sa + n < ea && sb + n < eb && a[sa + n] == b[sb + n]) ++n;
  return n;
}

// Here ea and eb are the exclusive positions the count starts from, so the first pair compared
// lies one below them. Testing ea - n > sa first keeps the unsigned index ea - n - 1 from wrapping
// below zero.
uint64_t naive_backward(const std::string& a, const std::string& b, uint64_t ea, uint64_t eb, uint64_t sa,
                        uint64_t sb) {
  uint64_t n = 0;
  while (ea - n > sa && eb - n > sb && a[ea - n - 1] == b[eb - n - 1]) ++n;
  return n;
}

// Random bytes with runs of equal content and scattered differences, read
// in pieces of sizes that put piece ends anywhere against the runs.
TEST(EqualUnits, RawBytesAgreeWithAByteLoopAcrossPieces) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(47);
  for (int round = 0; round < 40; ++round) {
    std::string a(20000 + rng() % 20000, '\0');
    // With four byte values, even unrelated positions agree about one time in four, which gives
    // short runs besides the long ones.
    for (char& c : a) c = static_cast<char>(rng() % 4);
    std::string b = a;
    const int edits = static_cast<int>(rng() % 6);
    // XOR with 1 always changes the byte, but two edits on the same place undo each other, so b
    // has at most five differences.
    for (int e = 0; e < edits; ++e) b[rng() % b.size()] ^= 1;
    if (round % 3 == 0) b.resize(b.size() - rng() % 100);
    Ptr ta(new ChunkedText(a, QelEncoding::raw_bytes, 1 + rng() % 9000, true));
    Ptr tb(new ChunkedText(b, QelEncoding::raw_bytes, 1 + rng() % 9000, true));
    TextPieceCursor ca(ta.get(), 3);
    TextPieceCursor cb(tb.get(), 3);
    for (int q = 0; q < 8; ++q) {
      // Even queries start both texts at the same position for long runs, odd ones at unrelated
      // positions. The minimum is needed because b may have been shortened below sa.
      const uint64_t sa = rng() % a.size(), sb = q % 2 ? rng() % b.size() : std::min<uint64_t>(sa, b.size());
      // The + 1 lets a range reach the end of its text and avoids a remainder by zero: when sb
      // equals b.size(), the divisor is 1 and eb equals sb.
      const uint64_t ea = sa + rng() % (a.size() - sa + 1), eb = sb + rng() % (b.size() - sb + 1);
      const QelUnitPositionPair ends{ea, eb};
      const QelUnitPositionPair starts{sa, sb};
      uint64_t count = 0;
      ASSERT_EQ(qel_count_equal_units_forward(ca, cb, {sa, sb}, nullptr, nullptr, nullptr, count), QEL_OK);
      EXPECT_EQ(count, naive_forward(a, b, sa, sb, a.size(), b.size())) << sa << " " << sb;
      ASSERT_EQ(qel_count_equal_units_forward(ca, cb, {sa, sb}, &ends, nullptr, nullptr, count), QEL_OK);
      EXPECT_EQ(count, naive_forward(a, b, sa, sb, ea, eb));
      ASSERT_EQ(qel_count_equal_units_backward(ca, cb, {ea, eb}, nullptr, nullptr, nullptr, count), QEL_OK);
      EXPECT_EQ(count, naive_backward(a, b, ea, eb, 0, 0)) << ea << " " << eb;
      ASSERT_EQ(qel_count_equal_units_backward(ca, cb, {ea, eb}, &starts, nullptr, nullptr, count), QEL_OK);
      EXPECT_EQ(count, naive_backward(a, b, ea, eb, std::min(sa, ea), std::min(sb, eb)));
    }
  }
}

// Units, not code points: "é" and "è" share their first UTF-8 byte; the
// same UTF-16 units stored in the two byte orders are equal; a single-byte
// text against UTF-16 compares unit values.
TEST(EqualUnits, CountsUnitValuesWhateverTheirStorage) {
  // In this struct ea and eb are encodings, not end positions; forward and backward are the
  // expected counts in units.
  struct Case {
    std::string a;
    uint32_t ea;
    std::string b;
    uint32_t eb;
    uint64_t forward;
    uint64_t backward;
  };
  // Explicit lengths keep the zero bytes, which would otherwise end the literal. In the first case
  // a, b and C3 agree from the front, then A9 meets A8; from the back only z agrees.
  const std::vector<Case> cases = {
      {"ab\xC3\xA9z", QelEncoding::utf8, "ab\xC3\xA8z", QelEncoding::utf8, 3, 1},
      {std::string("a\0b\0c\0", 6), QelEncoding::utf16, std::string("\0a\0b\0d", 6), QelEncoding::utf16_swapped, 2,
       0},
      {std::string("x\0y\0", 4), QelEncoding::utf16, "xy", QelEncoding::raw_bytes, 2, 2},
      {std::string("x\0\0\0y\0\0\0", 8), QelEncoding::utf32, std::string("\0\0\0x\0\0\0z", 8),
       QelEncoding::utf32_swapped, 1, 0},
  };
  for (const Case& c : cases) {
    Ptr ta(new ChunkedText(c.a, c.ea, 3));
    Ptr tb(new ChunkedText(c.b, c.eb, 2));
    Ptr aa = ta->get_aligned(), ab = tb->get_aligned();
    TextPieceCursor ca(aa.get(), 2);
    TextPieceCursor cb(ab.get(), 2);
    // No case expects 99, so a call that leaves the count unwritten is noticed.
    uint64_t count = 99;
    EXPECT_EQ(qel_count_equal_units_forward(ca, cb, {0, 0}, nullptr, nullptr, nullptr, count), QEL_OK);
    EXPECT_EQ(count, c.forward) << c.a;
    EXPECT_EQ(qel_count_equal_units_backward(ca, cb, {ca.length(), cb.length()}, nullptr, nullptr, nullptr, count),
              QEL_OK);
    EXPECT_EQ(count, c.backward) << c.a;
  }
}

TEST(EqualUnits, BreakerEveryHundredThousandUnitsAndProgress) {
  const std::string a(350000, 'q');
  Ptr ta(new ChunkedText(a, QelEncoding::raw_bytes, 65536, true));
  Ptr tb(new ChunkedText(a, QelEncoding::raw_bytes, 10000, true));
  TextPieceCursor ca(ta.get(), 4);
  TextPieceCursor cb(tb.get(), 4);
  std::vector<uint64_t> reports;
  auto sink = [&](uint64_t v) { reports.push_back(v); };
  int asked = 0;
  // True for the first 99 calls after a reset to 0, then false; setting asked beforehand chooses
  // which question stops the count.
  auto go_on = [&] { return ++asked < 100; };
  uint64_t count = 0;
  // The second text has 349980 units left after position 20, which bounds the count. The breaker
  // is asked after 100000, 200000 and 300000 units, and both positions advance together, so their
  // sum grows from 30 by 200000 a time.
  ASSERT_EQ(qel_count_equal_units_forward(ca, cb, {10, 20}, nullptr, sink, go_on, count), QEL_OK);
  EXPECT_EQ(count, 349980u);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(reports, (std::vector<uint64_t>{30, 200030, 400030, 600030})) << "starts first, then both positions";

  // Without a breaker only the first report.
  reports.clear();
  ASSERT_EQ(qel_count_equal_units_forward(ca, cb, {0, 0}, nullptr, sink, nullptr, count), QEL_OK);
  EXPECT_EQ(reports, std::vector<uint64_t>{0});

  // A breaker that says stop: 1004, no count, the description cleared.
  { const QelError stale(QEL_ERR_INCONSISTENT, u"stale"); }
  // Makes sure there is a description to clear, or the later check for an empty one would prove
  // nothing.
  ASSERT_NE(QelError::get_thread_description().text.length(), 0);
  // The first question makes asked 99 and passes, the second makes it 100 and cancels, so the stop
  // comes after some units have already been counted.
  asked = 98;
  count = 5;
  EXPECT_EQ(qel_count_equal_units_forward(ca, cb, {0, 0}, nullptr, nullptr, go_on, count), QEL_ERR_CANCELED);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(QelError::get_thread_description().text.length(), 0);
  reports.clear();
  // The canceled call left asked at 100, which would stop the next count at its first question.
  asked = 0;
  ASSERT_EQ(qel_count_equal_units_backward(ca, cb, {350000, 350000}, nullptr, sink, go_on, count), QEL_OK);
  EXPECT_EQ(count, 350000u);
  EXPECT_EQ(reports, (std::vector<uint64_t>{0, 200000, 400000, 600000})) << "counted from the ends";
  asked = 99;
  EXPECT_EQ(qel_count_equal_units_backward(ca, cb, {350000, 350000}, nullptr, nullptr, go_on, count),
            QEL_ERR_CANCELED);
}

}  // namespace
