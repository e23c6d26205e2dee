// Text operations of strings: code points, comparison, search and counting
// across encodings, appending and inserting, trimming, case mapping and the
// raw-byte layer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <wx/string.h>

#include "foundation/desc_str_text.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_conversion.h"

namespace {

QelDescStr u8s(const char* text) { return QelDescStr(text, -1, QelEncoding::utf8); }
// The code page is 1252, not ISO-8859-1, so bytes from 0x80 to 0x9F can be characters: 0x80 is the
// euro sign.
QelDescStr latin1(const char* text) { return QelDescStr(text, -1, QelEncoding::cp1252); }
QelDescStr u16s(const char16_t* text) { return QelDescStr(text); }
// Builds the string by appending to an empty one, which takes on the encoding of the first text it
// receives. EXPECT does not stop the caller, so a failed append shows up as a wrong string in the
// test.
QelDescStr u32s(const char32_t* text) {
  QelDescStr s;
  EXPECT_TRUE(s.append_raw(text, -1, QelEncoding::utf32));
  return s;
}

}  // namespace

// Indexes count units, which are bytes in UTF-8: a is at 0, é at 1, € at 3, U+1F600 at 6, and the
// length is 10.
TEST(DescStrOps, CodePoints) {
  QelDescStr s = u8s("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");  // a é € U+1F600
  int64_t units = 0;
  EXPECT_EQ(s.get_code_point(0, &units), 'a');
  EXPECT_EQ(units, 1);
  EXPECT_EQ(s.get_code_point(1, &units), 0xE9u);
  EXPECT_EQ(units, 2);
  EXPECT_EQ(s.get_code_point(3, &units), 0x20ACu);
  EXPECT_EQ(units, 3);
  EXPECT_EQ(s.get_code_point(6, &units), 0x1F600u);
  EXPECT_EQ(units, 4);
  // At the end the result is 0, which is also a valid code point. The -1 in units is what tells
  // the two apart.
  EXPECT_EQ(s.get_code_point(10, &units), 0u);
  EXPECT_EQ(units, -1);
  EXPECT_EQ(s.code_point_count(), 4);
  int64_t index = -1;
  EXPECT_TRUE(s.code_point_index(2, &index));
  EXPECT_EQ(index, 3);
  // The index of code point 4, one past the last, is the length 10. Going one further fails, and
  // the empty string follows the same rule with 0 and 1.
  EXPECT_TRUE(s.code_point_index(4, &index));
  EXPECT_EQ(index, 10);
  EXPECT_FALSE(s.code_point_index(5, &index));
  EXPECT_TRUE(QelDescStr().code_point_index(0, &index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(QelDescStr().code_point_index(1, &index));

  // A cut final code point is reported as incomplete.
  QelDescStr cut = u8s("a\xE2\x82");
  EXPECT_EQ(cut.get_code_point(1, &units), 0u);
  EXPECT_EQ(units, -1);

  QelDescStr w = u16s(u"x\U0001F600y");
  // The surrogate pair is one code point of two units, so the string has four units but a count of
  // 3.
  EXPECT_EQ(w.get_code_point(1, &units), 0x1F600u);
  EXPECT_EQ(units, 2);
  EXPECT_EQ(w.code_point_count(), 3);
}

TEST(DescStrOps, FindCharAndSets) {
  // Byte positions: a 0, comma 1, b 2, é 3 to 4, comma 5, c 6.
  QelDescStr s = u8s("a,b\xC3\xA9,c");
  int64_t at = -1;
  EXPECT_TRUE(s.find_char(',', &at));
  EXPECT_EQ(at, 1);
  EXPECT_TRUE(s.find_char(',', &at, 2));
  EXPECT_EQ(at, 5);
  // The range is half-open: the comma at 5 lies outside 2 to 5.
  EXPECT_FALSE(s.find_char(',', &at, 2, 5));
  EXPECT_TRUE(s.find_char(0xE9, &at));
  EXPECT_EQ(at, 3);
  EXPECT_TRUE(s.rfind_char(',', &at));
  EXPECT_EQ(at, 5);
  // Backward the start is the exclusive upper bound, so from 5 the comma at 5 is skipped and the
  // one at 1 is found. With a lower bound of 2 that one is out of range as well.
  EXPECT_TRUE(s.rfind_char(',', &at, 5));
  EXPECT_EQ(at, 1);
  EXPECT_FALSE(s.rfind_char(',', &at, 5, 2));
  EXPECT_TRUE(s.rfind_char(0xE9, &at));
  EXPECT_EQ(at, 3);
  EXPECT_FALSE(QelDescStr().find_char('a', &at));
  EXPECT_EQ(s.count_char(','), 2);

  // UTF-16 with a pair, a lone high surrogate before a comma and a lone low
  // one: every search agrees with a walk of the code points.
  const char16_t units[] = {u'a', u',', 0xD83D, u',', u'b', 0xD83D, 0xDE00, u',', 0xDC00, u',', u'c', 0};
  const QelDescStr t(units);
  // U+DE00 occurs only as the second half of the pair at 5, so a plain scan for the unit would
  // wrongly report 6. In the same way U+D83D must not be found at 5.
  for (uint32_t wanted : {uint32_t{','}, uint32_t{'c'}, uint32_t{'z'}, 0x1F600u, 0xD83Du, 0xDC00u, 0xDE00u}) {
    std::vector<int64_t> starts;
    int64_t step = 0;
    // The walk relies on get_code_point setting a positive step for each code point, lone
    // surrogates included; otherwise it would not move forward.
    for (int64_t i = 0; i < t.length(); i += step)
      if (t.get_code_point(i, &step) == wanted) starts.push_back(i);
    int64_t first = -1, last = -1;
    const bool found = t.find_char(wanted, &first);
    EXPECT_EQ(found, !starts.empty()) << wanted;
    EXPECT_EQ(t.rfind_char(wanted, &last), !starts.empty()) << wanted;
    if (found) {
      EXPECT_EQ(first, starts.front()) << wanted;
      EXPECT_EQ(last, starts.back()) << wanted;
      // Searching again behind the first hit must succeed exactly when the walk saw a second one.
      // For U+1F600 this starts in the middle of the pair, at its low half, and must find nothing.
      EXPECT_EQ(t.find_char(wanted, &first, first + 1), starts.size() > 1) << wanted;
    }
  }
  EXPECT_FALSE(t.find_char(',', &at, 2, 3));
  // The commas are at 1, 3, 7 and 9. The one at 7 is excluded as the upper bound, and the one at 3
  // counts although a lone high surrogate stands before it.
  EXPECT_TRUE(t.rfind_char(',', &at, 7));
  EXPECT_EQ(at, 3);

  QelDescStr w = u16s(u"x\U0001F600y\U0001F600");
  // A backward search returns the first unit of the pair, 4, not the unit 5 where the scan from
  // the end meets it.
  EXPECT_TRUE(w.rfind_char(0x1F600, &at));
  EXPECT_EQ(at, 4);
  EXPECT_TRUE(w.find_char('y', &at));
  EXPECT_EQ(at, 3);
  EXPECT_EQ(w.count_char(0x1F600), 2);

  const uint32_t set[] = {'c', 0xE9};
  int64_t after = -1;
  uint32_t member = 99;
  // The earliest position wins, not the order of the set: é at 3 comes before c at 6. The call
  // also gives the index behind the match, 3 + 2 = 5, and which set entry matched, here entry 1.
  EXPECT_TRUE(s.find_first_of(set, 2, &at, 0, -1, &after, &member));
  EXPECT_EQ(at, 3);
  EXPECT_EQ(after, 5);
  EXPECT_EQ(member, 1u);
  // Backward, -1 starts at the end and 0 is the lower bound, so c at 6 is found first and the
  // member is entry 0.
  EXPECT_TRUE(s.find_last_of(set, 2, &at, -1, 0, &member));
  EXPECT_EQ(at, 6);
  EXPECT_EQ(member, 0u);
}

TEST(DescStrOps, CompareTable) {
  // With prefix set, the result is 0 if b is a prefix of a. The field match is the length of the
  // equal start, in units of a.
  struct Case {
    QelDescStr a, b;
    int32_t mode;
    bool prefix;
    int32_t result;
    int64_t match;
  };
  // Mode 1 ignores case; mode 2 also ignores accents. In the é against E case the match is 2
  // because é takes two bytes in a. A b longer than a is not a prefix, so that case stays -1. For
  // the two emoji that differ only in the low surrogate the match is 2, not 3, as half a pair does
  // not count.
  const Case cases[] = {
      {u8s("abc"), u16s(u"ABC"), 1, false, 0, 3},
      {u8s("abc"), u16s(u"ABC"), 3, false, 0, 3},
      {u8s("abc"), u16s(u"ABC"), 0, false, 1, 0},
      {u8s("abc"), u8s("ab"), 0, false, 1, 2},
      {u8s("abc"), u8s("ab"), 0, true, 0, 2},
      {u8s("ab"), u8s("abc"), 0, false, -1, 2},
      {u8s("ab"), u8s("abc"), 0, true, -1, 2},
      {u8s("\xC3\xA9"), u8s("E"), 2, false, 0, 2},  // é vs E: search keys only
      {u8s("\xC3\xA9"), u8s("E"), 1, false, 1, 0},
      {u16s(u"\u00C4x"), u32s(U"\u00E4X"), 1, false, 0, 2},
      {QelDescStr(), QelDescStr(), 0, false, 0, 0},
      {QelDescStr(), u8s("a"), 0, false, -1, 0},
      {u8s("a"), QelDescStr(), 0, true, 0, 0},
      {u8s("a"), QelDescStr(), 0, false, 1, 0},
      // Code point order, not unit order: U+1F600 sorts after U+FFFD.
      {u16s(u"\U0001F600"), u8s("\xEF\xBF\xBD"), 0, false, 1, 0},
      // One encoding: the equal start is skipped, the code point that
      // differs read whole (a pair split by the difference; a folded one).
      {u16s(u"ab\U0001F600"), u16s(u"ab\uFFFD"), 0, false, 1, 2},
      {u16s(u"ab\U0001F600"), u16s(u"ab\U0001F601"), 0, false, -1, 2},
      {u16s(u"ab\U0001F600"), u16s(u"ab\U0001F600c"), 0, true, -1, 4},
      {u8s("ab\xC3\xA9x"), u8s("ab\xC3\x89y"), 1, false, -1, 4},
      {u32s(U"abcX\U0001F600"), u32s(U"abcx\U0001F600"), 1, false, 0, 5},
      {u16s(u"abcX"), u16s(u"abcx"), 1, false, 0, 4},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Starts at -1 so that a compare that forgets to report the match fails, also where the texts
    // differ at once and 0 is expected.
    int64_t match = -1;
    EXPECT_EQ(c.a.compare(c.b, c.mode, c.prefix, &match), c.result) << "case " << i;
    EXPECT_EQ(match, c.match) << "case " << i;
  }
  // Same identifier and unit size 1: bytes in unsigned order.
  EXPECT_EQ(latin1("\xE9").compare(latin1("z")), 1);
  EXPECT_EQ(u8s("abc").compare_raw(u"abd", -1, QelEncoding::utf16), -1);
  EXPECT_EQ(u8s("abc").compare_raw("abc", 3, QelEncoding::us_ascii), 0);
  // Strings in different encodings are never ==.
  EXPECT_FALSE(u8s("abc") == QelDescStr(u"abc"));
  // compare decodes both sides, so it finds equal text where == says the strings differ. The two
  // tests cannot stand in for each other.
  EXPECT_EQ(u8s("abc").compare(QelDescStr(u"abc")), 0);
}

// Two search paths: bytes when the encodings match and case counts, code points otherwise. They
// treat the upper bound differently, so a change to one must not be carried over to the other
// unchecked.
TEST(DescStrOps, FindAcrossCompatibleEncodings) {
  QelDescStr hay = u8s("Caf\xC3\xA9 CAF\xC3\x89 caf\xC3\xA9");  // Café CAFÉ café
  int64_t at = -1, match = -1;
  // Byte path (same encoding).
  EXPECT_TRUE(hay.find(u8s("caf"), &at));
  // Byte positions: Café 0 to 4, CAFÉ 6 to 10, café 12 to 16. The exact search passes the capital
  // C at 0.
  EXPECT_EQ(at, 12);
  // Code-point path: a UTF-16 needle in UTF-8 text.
  EXPECT_TRUE(hay.find(u16s(u"CAF\u00C9"), &at, 0, 0, -1, &match));
  // The reported match length is in units of the searched text: four needle units cover five UTF-8
  // bytes.
  EXPECT_EQ(at, 6);
  EXPECT_EQ(match, 5);
  EXPECT_TRUE(hay.find(u16s(u"caf\u00E9"), &at, 1, 1, -1, &match));
  EXPECT_EQ(at, 6);
  EXPECT_EQ(match, 5);
  // Mode 2 ignores the accent as well as the case, so "cafe" matches "Café" at 0. Mode 1 keeps the
  // accent apart and finds nothing.
  EXPECT_TRUE(hay.find(u32s(U"cafe"), &at, 2));
  EXPECT_EQ(at, 0);
  EXPECT_FALSE(hay.find(u32s(U"cafe"), &at, 1));
  // A match must start at or before `to` on the code-point path ...
  EXPECT_TRUE(hay.find(u16s(u"caf\u00E9"), &at, 1, 1, 6));
  EXPECT_FALSE(hay.find(u16s(u"caf\u00E9"), &at, 1, 1, 5));
  // ... and end at or before it on the byte path.
  EXPECT_FALSE(hay.find(u8s("CAF"), &at, 0, 0, 8));
  // CAF covers bytes 6 to 8, so its end is 9: a bound of 8 is too small and 9 is just enough.
  EXPECT_TRUE(hay.find(u8s("CAF"), &at, 0, 0, 9));

  EXPECT_TRUE(hay.rfind(u16s(u"caf"), &at, 1));
  EXPECT_EQ(at, 12);
  // A start of 12 excludes the match at 12 itself, so the one at 6 is returned.
  EXPECT_TRUE(hay.rfind(u16s(u"caf"), &at, 1, 12));
  EXPECT_EQ(at, 6);
  EXPECT_TRUE(hay.rfind(u8s("Caf"), &at, 0, 12));
  EXPECT_EQ(at, 0);
  // The only "Caf" is at 0, below the lower bound 1. In the next call both bounds are 3, which
  // leaves an empty range.
  EXPECT_FALSE(hay.rfind(u8s("Caf"), &at, 0, 12, 1));
  EXPECT_FALSE(hay.rfind(u8s("Caf"), &at, 0, 3, 3));
  // Backward on the byte path: the whole needle must lie inside the string.
  EXPECT_TRUE(hay.rfind(u8s("\xC3\xA9"), &at));
  // The string is 17 bytes long and the needle two, so 15 is the last place where it can start.
  EXPECT_EQ(at, 15);

  // UTF-16 haystack: byte path keeps unit alignment.
  QelDescStr w = u16s(u"\u4100\u0041\u0041");  // bytes 00 41 41 00 41 00
  // The match lies at byte 2, and the result is given as unit 1. Positions are in units on the
  // byte path too.
  EXPECT_TRUE(w.find(u16s(u"A"), &at));
  EXPECT_EQ(at, 1);
  EXPECT_TRUE(w.find_raw(u"AA", -1, QelEncoding::utf16, &at));
  EXPECT_EQ(at, 1);
}

// After a match the count goes on behind it, or with overlap at the next code point.
TEST(DescStrOps, CountWithOverlap) {
  struct Case {
    QelDescStr hay, needle;
    bool overlap;
    int64_t maximum;
    int32_t mode;
    int64_t expected;
  };
  // "aaaa" holds "aa" at 0 and 2 without overlap, and at 0, 1 and 2 with it. The maximum caps the
  // count, and -1 means no cap. In the é case the overlapping step is one code point, two bytes,
  // so the matches are at 0 and 2.
  const Case cases[] = {
      {u8s("aaaa"), u8s("aa"), false, -1, 0, 2}, {u8s("aaaa"), u8s("aa"), true, -1, 0, 3},
      {u8s("aaaa"), u8s("aa"), true, 1, 0, 1},   {u16s(u"aAaA"), u8s("aa"), true, -1, 1, 3},
      {u16s(u"aAaA"), u8s("aa"), true, -1, 0, 0}, {u8s("\xC3\xA9\xC3\xA9\xC3\xA9"), u16s(u"\u00E9\u00E9"), true, -1, 0, 2},
      {QelDescStr(), u8s("a"), false, -1, 0, 0},  {u8s("abcabc"), u8s("bc"), false, 5, 0, 2},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.hay.count(c.needle, c.overlap, c.maximum, c.mode), c.expected) << "case " << i;
  }
  EXPECT_EQ(u8s("aaaa").count_raw("aa", -1, QelEncoding::us_ascii, true), 3);
  try {
    // An empty needle would match everywhere, so count raises an error instead of returning a
    // number.
    u8s("abc").count(QelDescStr(), false);
    FAIL();
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(thread_text(), u"in QelDescStr::count, trying to count number of occurrences of empty string");
  }
}

TEST(DescStrOps, EndsWith) {
  EXPECT_TRUE(u8s("file.TXT").ends_with(u8s(".txt"), 1));
  EXPECT_FALSE(u8s("file.TXT").ends_with(u8s(".txt"), 0));
  EXPECT_TRUE(u8s("file.txt").ends_with(QelDescStr(qel_lit(".txt"))));  // US-ASCII into UTF-8
  // A suffix longer than the text is simply not there; the start position must not go below 0.
  EXPECT_FALSE(u8s("txt").ends_with(u8s(".txt")));
}

TEST(DescStrOps, AppendAndInsert) {
  QelDescStr s;
  // The second argument is a repeat count, so "ab" is added twice by one call.
  ASSERT_TRUE(s.append(u8s("ab"), 2));
  EXPECT_EQ(s.get_encoding(), QelEncoding::utf8);  // an empty string takes the encoding
  EXPECT_EQ(bytes_of(s), "abab");
  // Takes one unit from index 1 of the argument, the "y".
  ASSERT_TRUE(s.append_units(u8s("xyz"), 1, 1));
  EXPECT_EQ(bytes_of(s), "ababy");
  ASSERT_TRUE(s.append_code_point(0x20AC, QelEncoding::utf8, 2));
  EXPECT_EQ(bytes_of(s), "ababy\xE2\x82\xAC\xE2\x82\xAC");

  // insertc at the length appends; one more raises 1023.
  QelDescStr t = u8s("ac");
  ASSERT_TRUE(t.insertc(1, "b", 1, QelEncoding::utf8));
  EXPECT_EQ(bytes_of(t), "abc");
  ASSERT_TRUE(t.insertc(3, "d", 1, QelEncoding::us_ascii, 2));
  EXPECT_EQ(bytes_of(t), "abcdd");
  try {
    // The string has five units by now, so 5 would still append and 6 is the first position that
    // fails.
    static_cast<void>(t.insertc(6, "x", 1, QelEncoding::utf8));
    FAIL();
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(thread_text(), u"in QelDescStr::insertc, inserting after end of string");
  }
  ASSERT_TRUE(t.insertc(0, "", 0, QelEncoding::utf8));
  EXPECT_EQ(bytes_of(t), "abcdd");
  // Inserting a piece of the string itself.
  ASSERT_TRUE(t.insert(1, t, 2, 2, 2));
  // Two units from index 2 of "abcdd" are "cd", put in twice at 1: a + cdcd + bcdd. The piece must
  // be read before the string's own units are moved or overwritten.
  EXPECT_EQ(bytes_of(t), "acdcdbcdd");

  QelDescStr w = u16s(u"ad");
  ASSERT_TRUE(w.insert_code_point(1, 0x1F600, QelEncoding::utf16));
  EXPECT_EQ(units_of(w), u"a\U0001F600d");
  ASSERT_TRUE(w.insert(1, u16s(u"bc")));
  EXPECT_EQ(units_of(w), u"abc\U0001F600d");

  // Copy-on-write holds through insertion.
  QelDescStr base = u8s("xyz");
  // Both names share one buffer here, so the insertion has to give copy a buffer of its own before
  // writing.
  QelDescStr copy = base;
  ASSERT_TRUE(copy.insertc(1, "-", 1, QelEncoding::utf8));
  EXPECT_EQ(bytes_of(base), "xyz");
  EXPECT_EQ(bytes_of(copy), "x-yz");

  // The empty UTF-16 operand in the middle neither fails nor changes the encoding; the result
  // stays UTF-8.
  QelDescStr sum = u8s("a") + u16s(u"") + u8s("b");
  EXPECT_EQ(bytes_of(sum), "ab");
  QelDescStr empty;
  empty += u16s(u"w");
  EXPECT_EQ(empty.get_encoding(), QelEncoding::utf16);

  // A text the strict conversion cannot carry fails both operators; += leaves
  // the string as it was instead of quietly keeping it shorter.
  QelDescStr ascii("ab", -1, QelEncoding::us_ascii);
  // The in-place form runs first, so the check at the end of each round would catch text that +=
  // had left behind.
  for (const bool in_place : {true, false}) {
    try {
      if (in_place)
        ascii += u16s(u"\u00E9");
      else
        static_cast<void>(ascii + u16s(u"\u00E9"));
      FAIL() << in_place;
    } catch (const QelError& e) {
      EXPECT_EQ(e.code(), QEL_ERR_FAILED) << in_place;
    }
    EXPECT_EQ(bytes_of(ascii), "ab") << in_place;
  }
}

TEST(DescStrOps, Trim) {
  // Ideographic spaces and the tab count as white space at both ends. The space between a and b
  // stays, as trimming stops at the first other code point.
  QelDescStr w = u16s(u"\u3000 a b\t\u3000");
  EXPECT_TRUE(w.trim_spaces());
  EXPECT_EQ(units_of(w), u"a b");
  // In this code page the no-break space A0 does not count as white space. It stops the trimming
  // at the front at once, and at the back only the final space goes.
  QelDescStr l = latin1("\xA0 a \xA0 ");
  EXPECT_TRUE(l.trim_spaces());
  EXPECT_EQ(bytes_of(l), "\xA0 a \xA0");
  // Works on the end of the text only and takes off any mix of CR and LF there. The line break at
  // the front stays, and a second call returns false because nothing is left to remove.
  QelDescStr e = u8s("\r\nline\r\n\n\r");
  EXPECT_TRUE(e.trim_eol());
  EXPECT_EQ(bytes_of(e), "\r\nline");
  EXPECT_FALSE(e.trim_eol());
  // The rest is shared, not copied.
  QelDescStr src = u8s("  shared  ");
  QelDescStr t = src;
  EXPECT_TRUE(t.trim_spaces());
  // Trimming narrows the view on the buffer. The buffer is still the one src uses, so it must not
  // be written through t without copying first.
  EXPECT_EQ(t.get_buffer(), src.get_buffer());
  EXPECT_EQ(bytes_of(t), "shared");
  QelDescStr x = u8s("xxhixy");
  // The two flags select the front and the back. The set is UTF-16 and the text UTF-8, and members
  // may appear in any order and number.
  EXPECT_TRUE(x.trim_set(true, true, u16s(u"xy")));
  EXPECT_EQ(bytes_of(x), "hi");
  QelDescStr all = u8s("   ");
  EXPECT_TRUE(all.trim_spaces());
  EXPECT_TRUE(all.is_empty());
}

TEST(DescStrOps, Pad) {
  QelDescStr r;
  QelDescStr::pad(r, u8s("7"), u8s("0"), 3, true);
  EXPECT_EQ(bytes_of(r), "007");
  // Five units are missing, so "ab" is repeated and cut in the middle: "ababa". The last argument
  // false puts the filler behind the text.
  QelDescStr::pad(r, u8s("x"), u8s("ab"), 6, false);
  EXPECT_EQ(bytes_of(r), "xababa");
  // The width is a minimum: a longer text is returned whole.
  QelDescStr::pad(r, u8s("long"), u8s("ab"), 2, false);
  EXPECT_EQ(bytes_of(r), "long");
  // An empty filler could never reach the width, so it is refused with an error.
  EXPECT_THROW(QelDescStr::pad(r, u8s("x"), QelDescStr(), 3, true), QelError);
}

TEST(DescStrOps, RewritingCodePoints) {
  QelDescStr w = u16s(u"ab\U0001F600c");
  // Reverses code points, not units: the pair keeps its high half first. Swapping units would
  // leave two lone surrogates.
  ASSERT_TRUE(w.reverse());
  EXPECT_EQ(units_of(w), u"c\U0001F600ba");
  QelDescStr u = u8s("a\xC3\xA9z");
  ASSERT_TRUE(u.reverse());
  // The literal is split because a hex escape goes on as long as hex digits follow, and "a" is
  // one.
  EXPECT_EQ(bytes_of(u), "z\xC3\xA9" "a");

  QelDescStr s = u8s("Stra\xC3\x9F" "e \xC3\x84PFEL");
  ASSERT_TRUE(s.make_lower());
  EXPECT_EQ(bytes_of(s), "stra\xC3\x9F" "e \xC3\xA4pfel");
  // Mapping is one code point to one code point, so ß stays as it is rather than becoming two
  // letters.
  ASSERT_TRUE(s.make_upper());
  EXPECT_EQ(bytes_of(s), "STRA\xC3\x9F" "E \xC3\x84PFEL");
  // Untouched when nothing changes: no copy.
  QelDescStr lower = u8s("abc");
  // Comparing the data pointer shows whether a copy was made, which comparing the text could not.
  const uint8_t* before = lower.get_data();
  ASSERT_TRUE(lower.make_lower());
  EXPECT_EQ(lower.get_data(), before);
  EXPECT_TRUE(lower.apply_case_mode(0));
  // Mode 0 changes nothing and succeeds; mode 2 raises an error, so a search mode cannot be passed
  // on here unchecked.
  EXPECT_THROW(static_cast<void>(lower.apply_case_mode(2)), QelError);

  QelDescStr digits = u8s("a1b22c");
  const uint8_t* d0 = digits.get_data();
  // The predicate returns true for code points to remove. No character is a q, so the text has to
  // stay in the same memory.
  ASSERT_TRUE(digits.remove_code_points([](uint32_t c, void*) { return c == 'q'; }, nullptr));
  EXPECT_EQ(digits.get_data(), d0);
  ASSERT_TRUE(digits.remove_code_points([](uint32_t c, void*) { return c >= '0' && c <= '9'; }, nullptr));
  EXPECT_EQ(bytes_of(digits), "abc");

  QelDescStr m = u8s("(a<b) \xC2\xAB");
  // Swaps each glyph for its mirror image in place and keeps the order of the text, so "(a<b)"
  // becomes ")a>b(". « and » are swapped too, not just the ASCII brackets.
  m.mirror_glyphs();
  EXPECT_EQ(bytes_of(m), ")a>b( \xC2\xBB");
}

// The raw layer works on bytes and ignores the encoding. In "abcabcab", a is at 0, 3 and 6, b at
// 1, 4 and 7, c at 2 and 5.
TEST(DescStrOps, RawByteLayer) {
  QelDescStr s = u8s("abcabcab");
  int64_t pos = -1;
  EXPECT_TRUE(s.raw_find("ca", 2, &pos));
  EXPECT_EQ(pos, 2);
  EXPECT_TRUE(s.raw_find("ca", 2, &pos, 3));
  EXPECT_EQ(pos, 5);
  // The match at 2 ends at 4, behind the bound 3: the whole needle has to lie in the range.
  EXPECT_FALSE(s.raw_find("ca", 2, &pos, 0, 3));
  // An empty needle matches at the start of the range, provided the range is not empty: 4 to 5
  // gives 4, 5 to 5 gives nothing.
  EXPECT_TRUE(s.raw_find("", 0, &pos, 4, 5));
  EXPECT_EQ(pos, 4);
  EXPECT_FALSE(s.raw_find("", 0, &pos, 5, 5));
  // The last argument is the step between candidates, counted from the start. "bc" is at 1 and 4;
  // from 0 in steps of two, 1 is skipped. Searches in wider units need this to stay aligned.
  EXPECT_TRUE(s.raw_find("bc", 2, &pos, 0, -1, 2));  // only even candidates
  EXPECT_EQ(pos, 4);
  EXPECT_TRUE(s.raw_rfind("ab", 2, &pos));
  EXPECT_EQ(pos, 6);
  // The match at 6 starts at the exclusive upper bound, so 3 is returned. With a lower bound of 4
  // that one is ruled out too.
  EXPECT_TRUE(s.raw_rfind("ab", 2, &pos, 6));
  EXPECT_EQ(pos, 3);
  EXPECT_FALSE(s.raw_rfind("ab", 2, &pos, 6, 4));
  EXPECT_TRUE(s.raw_find_byte('c', &pos, 3));
  EXPECT_EQ(pos, 5);
  EXPECT_TRUE(s.raw_rfind_byte('c', &pos, 5));
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(s.raw_count_byte('a'), 3);
  int64_t diff = -1;
  // The first difference is c against d at index 2, which decides the order. With the prefix flag
  // the longer left side counts as equal.
  EXPECT_EQ(s.raw_compare("abd", 3, false, &diff), -1);
  EXPECT_EQ(diff, 2);
  EXPECT_EQ(s.raw_compare("abc", 3, true, &diff), 0);

  QelDescStr copy = s;
  // Returns the number of bytes replaced. The limit 2 leaves the a at 6, and the write must not
  // reach copy, which still shares the buffer.
  EXPECT_EQ(s.raw_replace_byte('a', 'A', 2), 2);
  EXPECT_EQ(bytes_of(s), "AbcAbcab");
  EXPECT_EQ(bytes_of(copy), "abcabcab");
  // Starting at 1 leaves the "ab" at 0 alone; those at 3 and 6 are replaced, and the text grows
  // from 8 to 10 bytes.
  EXPECT_EQ(copy.raw_replace("ab", 2, "XYZ", 3, -1, 1), 2);
  EXPECT_EQ(bytes_of(copy), "abcXYZcXYZ");
  // An empty replacement deletes. The limit 1 takes the first Z only.
  EXPECT_EQ(copy.raw_replace("Z", 1, "", 0, 1), 1);
  EXPECT_EQ(bytes_of(copy), "abcXYcXYZ");

  QelDescStr t = u8s(" \t x \r\n");
  EXPECT_TRUE(t.raw_trim_spaces());
  EXPECT_EQ(bytes_of(t), "x");

  QelDescStr n;
  n.set_encoding(QelEncoding::utf8);
  EXPECT_TRUE(n.raw_append_uint64(255, 16));
  EXPECT_EQ(bytes_of(n), "FF");
  EXPECT_FALSE(n.raw_append_uint64(1, 0));
  QelDescStr narrow;
  // Keeps the low byte of each unit and drops the rest: U+0142 becomes 0x42, the letter B. This
  // loses text and is not a conversion.
  ASSERT_TRUE(narrow.assign_narrowed(u"A\u0142", 2));
  EXPECT_EQ(bytes_of(narrow), "AB");
}

TEST(DescStrOps, PercentCoding) {
  struct Case {
    const char* in;
    bool encode;
    const char* out;
  };
  // Encoding writes a space as %20, but decoding also takes + for a space. Encoded digits are
  // upper case, and decoding accepts both cases. A % without two hex digits behind it stays as it
  // is, as in "100%" and "%4g".
  const Case cases[] = {
      {"a b", true, "a%20b"},        {"a\nb", true, "a%0Ab"},      {"A-z_0./~", true, "A-z_0./%7E"},
      {"a+b%41", false, "a bA"},     {"100%", false, "100%"},      {"%4g%41", false, "%4gA"},
      {"\xC3\xA9", true, "%C3%A9"}, {"%c3%A9", false, "\xC3\xA9"}, {"plain", false, "plain"},
  };
  for (const Case& c : cases) {
    QelDescStr s = u8s(c.in);
    ASSERT_TRUE(s.percent_code(c.encode));
    EXPECT_EQ(bytes_of(s), c.out) << c.in;
  }
  // Copied only from the first byte that changes: untouched text is shared.
  QelDescStr src = u8s("plain");
  QelDescStr same = src;
  ASSERT_TRUE(same.percent_code(true));
  EXPECT_EQ(same.get_buffer(), src.get_buffer());
}

// Operations across encodings whose bytes differ go through the conversion
// contexts.
class DescStrConversions : public ::testing::Test {
 protected:
  // Runs before each test of the fixture and tries a small real conversion. If that reports that
  // there are no contexts, the test body is skipped instead of failing for a missing resource.
  void SetUp() override {
    QelDescStr probe = u8s("a");
    if (probe.convert(QelEncoding::utf16, 1) == 1097) GTEST_SKIP() << "no conversion contexts";
  }
};

TEST(DescStrConvert, RelabelWithoutContext) {
  QelDescStr ascii(qel_lit("abc"));
  // These conversions succeed without a context, so the test does not use the fixture. ASCII bytes
  // mean the same in cp1252, and an empty string has no bytes to convert.
  ASSERT_EQ(ascii.convert(QelEncoding::cp1252, 1), 0);
  EXPECT_EQ(ascii.get_encoding(), QelEncoding::cp1252);
  EXPECT_TRUE(ascii.is_attached());  // only the label changed
  QelDescStr empty;
  ASSERT_EQ(empty.convert(QelEncoding::utf16, 1), 0);
  EXPECT_EQ(empty.get_encoding(), QelEncoding::utf16);
}

TEST_F(DescStrConversions, ConvertAdoptsExactSizePlusSpare) {
  QelDescStr s = latin1("\x80\xE9");
  QelDescStr copy = s;
  ASSERT_EQ(s.convert(QelEncoding::utf8, 1), 0);
  EXPECT_EQ(bytes_of(s), "\xE2\x82\xAC\xC3\xA9");
  // The euro sign takes three bytes and é two, so 5 + 4 = 9 is rounded up to 16.
  EXPECT_EQ(s.get_buffer()->capacity, 16u);  // 5 + 4 rounded up to 8
  // The spare four bytes hold the widest terminator, one UTF-32 unit, so ending the text needs no
  // new buffer: 5 + 4 fits in 16.
  EXPECT_TRUE(s.terminate_in_place(4));
  EXPECT_EQ(bytes_of(copy), "\x80\xE9");
  // A failure leaves the string unchanged.
  QelDescStr bad = u8s("\xC3\xA9");
  EXPECT_EQ(bad.convert(QelEncoding::us_ascii, 1), QEL_ERR_INVALID_CHAR);
  EXPECT_EQ(bytes_of(bad), "\xC3\xA9");
  EXPECT_EQ(bad.get_encoding(), QelEncoding::utf8);
  try {
    // convert returns the failure as a code, while get_converted has to raise it, since its return
    // value is the new string.
    bad.get_converted(QelEncoding::us_ascii, 1);
    FAIL();
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INVALID_CHAR);
  }
  QelDescStr wide = u8s("x\xF0\x9F\x98\x80").to_wide();
  EXPECT_EQ(units_of(wide), u"x\U0001F600");
}

TEST_F(DescStrConversions, AsciiTextBetweenUnicodeFormsKeepsItsUnits) {
  // Every pair of the forms whose units below 0x80 are ASCII, for ASCII
  // text (a NUL, a DEL, 300 characters) and for text that is not (which the
  // tables convert): the same code points, the room a conversion gives, and
  // UTF-16 text with a lone half of a pair still refused in UTF-8.
  const uint32_t forms[] = {QelEncoding::utf8, QelEncoding::utf16, QelEncoding::utf32};
  const std::u32string texts[] = {U"a", U"name with spaces.txt", std::u32string(U"nul\0del\x7F", 7),
                                  std::u32string(300, U'x'), U"caf\u00E9", U"x\U0001F600", U"\u0080", U"\u20AC"};
  // Encodes by hand, so the expected bytes do not depend on the code under test. It serves for the
  // source text as well as for the result.
  const auto in_form = [](const std::u32string& text, uint32_t form) {
    std::string bytes;
    for (const char32_t c : text) {
      if (form == QelEncoding::utf32) {
        bytes.append(reinterpret_cast<const char*>(&c), 4);
      } else if (form == QelEncoding::utf16) {
        std::u16string units;
        if (c >= 0x10000) {
          // U+1F600 minus 0x10000 is 0xF600. Its upper bits, 0x3D, give D83D and its low ten bits,
          // 0x200, give DE00. The low half needs no subtraction, because 0x10000 has no bits
          // there.
          units = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
        } else {
          units = {static_cast<char16_t>(c)};
        }
        bytes.append(reinterpret_cast<const char*>(units.data()), 2 * units.size());
      } else if (c < 0x80) {
        bytes += static_cast<char>(c);
      } else if (c < 0x800) {
        // For example é, U+00E9: E9 >> 6 is 3, giving C3, and the low six bits 29 give A9.
        bytes += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      } else if (c < 0x10000) {
        bytes += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                  static_cast<char>(0x80 | (c & 0x3F))};
      } else {
        bytes += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                  static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
      }
    }
    return bytes;
  };
  for (const uint32_t from : forms) {
    for (const uint32_t to : forms) {
      for (const std::u32string& text : texts) {
        SCOPED_TRACE(testing::Message() << from << " -> " << to << ", " << text.size() << " code points");
        const std::string source = in_form(text, from);
        QelDescStr s(reinterpret_cast<const uint8_t*>(source.data()), static_cast<int64_t>(source.size()), from);
        ASSERT_EQ(s.convert(to, 1), 0);
        EXPECT_EQ(s.get_encoding(), to);
        EXPECT_EQ(bytes_of(s), in_form(text, to));
        // With equal encodings nothing is converted, so the rule for the buffer size of a
        // conversion does not apply.
        if (from != to) {
          EXPECT_EQ(s.get_buffer()->capacity, (s.byte_length() + 4 + 7) / 8 * 8);
        }
      }
    }
  }
  QelDescStr ascii_label(reinterpret_cast<const uint8_t*>("plain"), 5, QelEncoding::us_ascii);
  ASSERT_EQ(ascii_label.convert(QelEncoding::utf32, 1), 0);
  EXPECT_EQ(ascii_label.to_wx_string(), wxString(L"plain"));
  // The label US-ASCII is not believed blindly: the byte E9 makes the conversion fail, and the old
  // label is kept.
  QelDescStr not_ascii(reinterpret_cast<const uint8_t*>("caf\xE9"), 4, QelEncoding::us_ascii);
  EXPECT_NE(not_ascii.convert(QelEncoding::utf16, 1), 0);
  EXPECT_EQ(not_ascii.get_encoding(), QelEncoding::us_ascii);
  const char16_t lone[] = {u'a', 0xD800};
  // The length is given because the array has no terminator. The high surrogate is the last unit,
  // so its other half can never follow.
  QelDescStr half(lone, 2);
  EXPECT_NE(half.convert(QelEncoding::utf8, 0), 0);
  EXPECT_EQ(half.get_encoding(), QelEncoding::utf16);
}

TEST_F(DescStrConversions, UnicodeFormsConvertAsTheirConversionContextDoes) {
  // Text of ASCII units at lengths around the word and vector steps, alone
  // or with one unit above 0x7F (valid or not: a stray UTF-8 byte, a lone
  // surrogate, a UTF-32 unit past U+10FFFF) at its start, middle or end,
  // and with a cut last unit: convert gives what the conversion context
  // gives, or refuses as it does and leaves the text as it was.
  const uint32_t forms[] = {QelEncoding::us_ascii, QelEncoding::utf8, QelEncoding::utf16, QelEncoding::utf32};
  const auto width = [](uint32_t form) -> size_t {
    return form == QelEncoding::utf16 ? 2 : form == QelEncoding::utf32 ? 4 : 1;
  };
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(144);
  std::vector<size_t> lengths;
  // Covers each short length, then the values around powers of two, where a loop over blocks hands
  // over to its remainder.
  for (size_t n = 1; n <= 40; ++n) lengths.push_back(n);
  for (const size_t n : {63, 64, 65, 127, 128, 129, 255, 256, 257, 4095, 4096, 4097}) lengths.push_back(n);
  for (const uint32_t from : forms) {
    const size_t w = width(from);
    for (const size_t units : lengths) {
      // Variant 0 is plain ASCII, 1 to 3 put a unit above 0x7F at the start, middle or end, and 4
      // cuts the last unit.
      for (int variant = 0; variant < 5; ++variant) {
        std::string bytes(units * w, '\0');
        const auto put = [&bytes, w](size_t at, uint32_t unit) {
          const uint8_t u8 = static_cast<uint8_t>(unit);
          const uint16_t u16 = static_cast<uint16_t>(unit);
          const void* in = w == 1 ? static_cast<const void*>(&u8) : w == 2 ? static_cast<const void*>(&u16) : &unit;
          // Copies the unit in the machine's byte order; memcpy avoids a misaligned write into the
          // char buffer.
          std::memcpy(&bytes[at * w], in, w);
        };
        for (size_t i = 0; i < units; ++i) put(i, random() % 0x80);  // NULs and DELs among them
        if (variant >= 1 && variant <= 3) {
          const size_t at = variant == 1 ? 0 : variant == 2 ? units / 2 : units - 1;
          // The upper limits give 0x80 to 0xFF for bytes, up to 0xFFFF for 16-bit units and up to
          // 0x7FFFFFFF for 32-bit ones.
          uint32_t unit = 0x80 + random() % (w == 1 ? 0x80 : w == 2 ? 0xFF80 : 0x7FFFFF80);
          // Few 32-bit values are code points, so about half of these units are drawn again from
          // 0x80 to 0x10FFFF. Otherwise the successful path would hardly be met.
          if (w == 4 && random() % 2) unit = 0x80 + random() % 0x10FF80;
          put(at, unit);
        }
        // Removes one byte, which leaves a partial unit in the wider forms. A one-byte form has no
        // partial unit, so there this variant is plain ASCII again.
        if (variant == 4 && w > 1) bytes.pop_back();
        for (const uint32_t to : forms) {
          // ASCII text is only relabelled for a target of single bytes.
          if (to == from || (from == QelEncoding::us_ascii && width(to) == 1)) continue;
          for (const uint32_t flags : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << from << " -> " << to << ", " << units << " units, variant "
                                            << variant << ", flags " << flags);
            QelMbcsConversionHolder context;
            // The reference context gets the same strictness as convert: bit 0 of the flags.
            QelMbcsTool::get_conversion(context, from, to, (flags & 1) != 0, 2);
            ASSERT_TRUE(context);
            size_t size = 0;
            int32_t expected = qel_conversion_status_to_error(
                context->measure(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), size));
            std::string converted;
            // Conversion runs only if measuring succeeded, since the output buffer takes its size
            // from it. An error from either step is the expected result.
            if (!qel_is_error(expected)) {
              converted.resize(size);
              size_t produced = size, lost = 0;
              // The same context has just read the text for measuring, so it is set back to its
              // start before it reads the text again.
              context->reset();
              expected = qel_conversion_status_to_error(context->convert(
                  reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                  reinterpret_cast<uint8_t*>(converted.data()), produced, lost));
              converted.resize(produced);
            }
            QelDescStr s(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()), from);
            const int32_t code = s.convert(to, flags);
            if (qel_is_error(expected)) {
              // The refusal must carry the same error code as the context, not just fail, and
              // neither the label nor the bytes may have changed.
              EXPECT_EQ(code, expected);
              EXPECT_EQ(s.get_encoding(), from);
              EXPECT_TRUE(bytes_of(s) == bytes);
              continue;
            }
            ASSERT_EQ(code, 0);
            EXPECT_EQ(s.get_encoding(), to);
            // Compared through EXPECT_TRUE so that a mismatch does not print texts of up to 16
            // KiB.
            EXPECT_TRUE(bytes_of(s) == converted);
            ASSERT_NE(s.get_buffer(), nullptr);
            EXPECT_EQ(s.get_buffer()->capacity, (converted.size() + 4 + 7) / 8 * 8);
          }
        }
      }
    }
  }
}

TEST_F(DescStrConversions, Latin1AgainstUtf8AndUtf16) {
  // One byte per character: é is at 3, the capital C at 5 and É at 8.
  QelDescStr hay = latin1("caf\xE9 CAF\xC9");
  int64_t at = -1, match = -1;
  EXPECT_TRUE(hay.find(u8s("\xC3\xA9"), &at, 0, 0, -1, &match));  // é, converted once
  EXPECT_EQ(at, 3);
  // The match length is 1, one byte in the searched text, although the needle has two.
  EXPECT_EQ(match, 1);
  EXPECT_TRUE(hay.find(u16s(u"caf\u00E9"), &at, 1, 1));
  EXPECT_EQ(at, 5);
  EXPECT_TRUE(hay.rfind(u8s("\xC3\xA9"), &at, 1));
  EXPECT_EQ(at, 8);
  EXPECT_FALSE(hay.find(u8s("\xE2\x82\xAC"), &at));  // not in the text
  // U+4E00 has no byte in the code page, so it cannot occur in the text. That is reported as not
  // found and raises no error, and count returns 0 for the same reason.
  EXPECT_FALSE(hay.find(u8s("\xE4\xB8\x80"), &at));  // not representable: not found
  EXPECT_EQ(hay.count(u8s("\xC3\xA9"), false, -1, 1), 2);
  EXPECT_EQ(hay.count(u8s("\xE4\xB8\x80")), 0);
  // ISO-8859-1 proper, converted through iconv, takes the same paths.
  const QelDescStr iso("x caf\xE9 y", -1, 28591);
  EXPECT_TRUE(iso.find(u8s("\xC3\xA9"), &at));
  EXPECT_EQ(at, 5);
  EXPECT_TRUE(iso.rfind(u16s(u"caf\u00E9"), &at));
  EXPECT_EQ(at, 2);
  EXPECT_EQ(iso.compare(u8s("x caf\xC3\xA9 y")), 0);
  EXPECT_EQ(iso.compare(u16s(u"x caf\u00E9 z")), -1);
  EXPECT_EQ(QelDescStr("\xE9\xE9\xE9", -1, 28591).count(u16s(u"\u00E9\u00E9"), true), 2);

  EXPECT_EQ(latin1("\xE9").compare(u8s("\xC3\x89"), 1), 0);
  // Without case folding the code points decide: E9 is above C9.
  EXPECT_EQ(latin1("\xE9").compare(u16s(u"\u00C9")), 1);
  EXPECT_EQ(latin1("a\xE9").compare(u8s("a\xC3\xA9" "b"), 0, false, &match), -1);
  // Two units of the left side match. The same two characters take three bytes on the right, so
  // the number must not be used as an index there.
  EXPECT_EQ(match, 2);
  EXPECT_TRUE(latin1("x.\xC9").ends_with(u8s(".\xC3\xA9"), 1));

  QelDescStr s = latin1("a");
  ASSERT_TRUE(s.append(u8s("b")));  // same-unit append stores as it is
  // Converts before storing: é becomes E9 and the euro sign 80. The call below it cannot convert
  // its character, and the text must come out of it unchanged.
  ASSERT_TRUE(s.append_converted_units(u8s("\xC3\xA9\xE2\x82\xAC"), 0, -1));
  EXPECT_EQ(bytes_of(s), "ab\xE9\x80");
  EXPECT_FALSE(s.append_converted_units(u8s("\xE4\xB8\x80"), 0, -1));
  EXPECT_EQ(bytes_of(s), "ab\xE9\x80");
  // The left operand sets the encoding of the sum; the right one is converted to it.
  QelDescStr sum = latin1("x") + u16s(u"\u00E9");
  EXPECT_EQ(bytes_of(sum), "x\xE9");
  try {
    latin1("x") + u8s("\xE4\xB8\x80");
    FAIL();
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_FAILED);
    EXPECT_EQ(thread_text(), u"in QelDescStr::operator +");
  }
  QelDescStr w = u16s(u"ac");
  ASSERT_TRUE(w.insertc(1, "\xE9", 1, QelEncoding::cp1252));
  EXPECT_EQ(units_of(w), u"a\u00E9c");
  QelDescStr r;
  // The filler is converted to the encoding of the text, so the result is UTF-16 like "x".
  QelDescStr::pad(r, u16s(u"x"), u8s("-"), 3, true);
  EXPECT_EQ(units_of(r), u"--x");
}

TEST_F(DescStrConversions, WxStringRoundTrip) {
  QelDescStr s = latin1("\xE9t\xE9");
  EXPECT_EQ(s.to_wx_string(), wxString::FromUTF8("\xC3\xA9t\xC3\xA9"));
  QelDescStr back(wxString::FromUTF8("\xC3\xA9t\xC3\xA9"), QelEncoding::cp1252);
  EXPECT_EQ(bytes_of(back), "\xE9t\xE9");
  EXPECT_EQ(back.get_encoding(), QelEncoding::cp1252);
  // The encoding is part of the type, so constructing from another encoding converts the bytes
  // instead of relabelling them.
  QelDescStrE<QelEncoding::utf8> key(latin1("\xE9"));
  EXPECT_EQ(bytes_of(key), "\xC3\xA9");
}

TEST_F(DescStrConversions, NormalizeAndUtfChecks) {
  QelDescStr s = u8s("A\xCC\x81");  // A + combining acute
  // Composes the two code points into U+00C1 and leaves the string in UTF-16, whatever encoding it
  // had before.
  ASSERT_EQ(s.normalize(2), 0);
  EXPECT_EQ(s.get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(units_of(s), u"\u00C1");
  QelSavedError error;
  EXPECT_TRUE(u8s("ok").check_utf(&error));
  EXPECT_EQ(error.code(), 0);
  // ED B0 80 follows the three-byte pattern but stands for U+DC00, a surrogate, which UTF-8 does
  // not allow.
  EXPECT_FALSE(u8s("a\xED\xB0\x80").check_utf(&error));
  EXPECT_EQ(error.code(), QEL_ERR_INVALID_CHAR);
  EXPECT_TRUE(latin1("\xFF").check_utf(&error));  // not a Unicode encoding
  EXPECT_TRUE(u8s("text").test_binary(&error));
  EXPECT_EQ(error.code(), 0);
  // The length 3 is given because reading up to the NUL would stop at "a" and miss the byte the
  // test is about.
  QelDescStr bin(reinterpret_cast<const uint8_t*>("a\0b"), 3, QelEncoding::utf8);
  EXPECT_FALSE(bin.test_binary(&error));
  EXPECT_EQ(error.code(), QEL_ERR_INVALID_PARAMETER);
  // Stops the test if there is no description, as the next line dereferences it.
  ASSERT_NE(error.description(), nullptr);
  EXPECT_EQ(units_of(error.description()->text), u"The text contains binary characters");
}

TEST(DescStrOps, ByteSearchWhenTheRareByteIsCommon) {
  // Every byte of the needle is frequent in the text, so the search moves on
  // from single-byte probing to a whole-needle search part way through.
  std::string text;
  // 500 times four bytes puts the final "bbbb" at 2000. Before it no run of b is longer than
  // three, so it is the only match.
  for (int i = 0; i < 500; ++i) text += "bbba";
  text += "bbbb";
  QelDescStr hay(QelByteRange{text.data(), static_cast<uint32_t>(text.size())}, QelEncoding::utf8);
  int64_t at = -1;
  ASSERT_TRUE(hay.raw_find("bbbb", 4, &at));
  EXPECT_EQ(at, 2000);
  // The only match starts at an odd offset: not a candidate with step 2
  // from 0, one with step 2 from 1.
  EXPECT_FALSE(hay.raw_find("abbbb", 5, &at, 0, -1, 2));
  ASSERT_TRUE(hay.raw_find("abbbb", 5, &at, 1, -1, 2));
  // The match begins with the last a of the repeated part, one byte before 2000.
  EXPECT_EQ(at, 1999);
  // The match ends at 2004, so a bound of 2003 cuts off its last byte and it does not count.
  EXPECT_FALSE(hay.raw_find("bbbb", 4, &at, 0, 2003));
}
