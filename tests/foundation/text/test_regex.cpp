// Regular expressions over strings and text enumerators: flags, positions in
// code units, backward search, errors, escaping, and agreement with GNU grep.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include <wx/string.h>

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_regex.h"
#include "foundation/text/qel_text_enumerator.h"
#include "foundation/io_test_util.h"
#include "foundation/qel_test_thrown.h"
#include "foundation/test_text_enum_util.h"

namespace {

using Qel::RegularExpression;
using Range = RegularExpression::Range;
constexpr uint64_t npos = QelTextEnumerator::npos;

QelDescStr u8(const std::string& bytes) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                    QelEncoding::utf8);
}
QelDescStr u16(const std::u16string& text) { return QelDescStr(text.c_str(), static_cast<int64_t>(text.size())); }

RegularExpression compiled(const QelDescStr& pattern, uint32_t flags) {
  RegularExpression re;
  EXPECT_EQ(re.compile(pattern, flags), 0);
  return re;
}

// Group 0 of the first match, or {npos, npos} for none.
Range first_match(const RegularExpression& re, const QelDescStr& text, uint32_t flags) {
  RegularExpression::Results results;
  if (!re.search(text, &results, flags)) return {npos, npos};
  return *results.item(0);
}

std::string description_text() {
  return QelError::get_thread_description().text.to_wx_string().utf8_string();
}

TEST(Regex, EdgeCases) {
  RegularExpression empty = compiled(u8(""), 0);
  EXPECT_TRUE(empty.match(u8(""), nullptr, 0));
  EXPECT_TRUE(compiled(u8(""), RegularExpression::literal).match(u8(""), nullptr, 0));

  RegularExpression literal = compiled(u8("a.b"), RegularExpression::literal);
  EXPECT_FALSE(literal.search(u8("axb"), nullptr, 0));
  EXPECT_EQ(first_match(literal, u8("axb a.b"), 0), (Range{4, 3}));

  RegularExpression b = compiled(u8("b"), 0);
  EXPECT_FALSE(b.search(u8(""), nullptr, 0));
  EXPECT_FALSE(b.match(u8("ab"), nullptr, 0));
  EXPECT_EQ(first_match(b, u8("ab"), 0), (Range{1, 1}));

  RegularExpression::Results results;
  ASSERT_TRUE(b.search_backward(u8("abab"), &results, 0));
  EXPECT_EQ(*results.item(0), (Range{3, 1}));
  ASSERT_TRUE(b.search_backward(u8("abba"), &results, 0));
  EXPECT_EQ(*results.item(0), (Range{2, 1})) << "the latest start, though the match does not reach the end";
  ASSERT_TRUE(compiled(u8("b+a"), 0).search_backward(u8("abba"), &results, 0));
  EXPECT_EQ(*results.item(0), (Range{2, 2}));
  ASSERT_TRUE(compiled(u8("ab"), 0).search_backward(u8("abab"), &results, 0));
  EXPECT_EQ(*results.item(0), (Range{2, 2}));
  EXPECT_FALSE(b.search_backward(u8(""), &results, 0));
  EXPECT_FALSE(compiled(u8("x"), 0).search_backward(u8("abab"), &results, 0));
}

TEST(Regex, CompileFlagsAndMatchFlags) {
  struct Case {
    const char* pattern;
    uint32_t compile;
    uint32_t match;
    const char* text;
    Range expected;
  };
  const Range none{npos, npos};
  const Case cases[] = {
      {"^b", 0, 0, "a\nb", none},
      {"^b", 0x1, 0, "a\nb", {2, 1}},
      {"a$", 0, 0, "a\nb", none},
      {"a$", 0x1, 0, "a\nb", {0, 1}},
      {"A", 0, 0, "xa", none},
      {"A", 0x2, 0, "xa", {1, 1}},
      {"(a", 0x4, 0, "x(a", {1, 2}},
      {"A", 0x4 | 0x2, 0, "a", none},  // literal ignores every other bit
      {"a.b", 0, 0, "a\nb", none},
      {"a.b", 0, 0x1, "a\nb", {0, 3}},
      {"^a", 0x1, 0x4, "ab", none},
      {"^a", 0x1, 0x4, "b\nab", {2, 1}},
      {"b$", 0x1, 0x8, "ab", none},
      {"\\ba", 0, 0x10, "ab", none},
      {"b\\b", 0, 0x20, "ab", none},
      {"b", 0, 0x80, "ab", none},
      {"a", 0, 0x80, "ab", {0, 1}},
      {"\\w+", 0x1, 0x1, "a\nb", {0, 1}},  // the shared bit: multi-line and dot
  };
  for (const Case& c : cases) {
    RegularExpression re = compiled(u8(c.pattern), c.compile);
    EXPECT_EQ(first_match(re, u8(c.text), c.match), c.expected) << c.pattern << " / " << c.compile << " / " << c.match;
  }

  // Text before the start of the range.
  const QelDescStr text = u8("ab");
  QelTextEnumerator::Ptr e(new QelDescStrTextEnumerator(text));
  TextPieceCursor cursor(e.get(), 4);
  const auto end = cursor.at(2);
  const auto from = cursor.at(1);
  for (const char* pattern : {"^b", "\\bb"}) {
    RegularExpression re = compiled(u8(pattern), 0x1);
    EXPECT_TRUE(re.search_enumerator(from, end, nullptr, 0)) << pattern;
    EXPECT_FALSE(re.search_enumerator(from, end, nullptr, 0x100)) << pattern;
  }
  RegularExpression lookbehind = compiled(u8("(?<=a)b"), 0);
  EXPECT_FALSE(lookbehind.search_enumerator(from, end, nullptr, 0));
  EXPECT_TRUE(lookbehind.search_enumerator(from, end, nullptr, 0x100));
  EXPECT_FALSE(lookbehind.match_enumerator(from, end, nullptr, 0));
  EXPECT_TRUE(lookbehind.match_enumerator(from, end, nullptr, 0x100));
  // A whole-range match takes the alternative that reaches the end.
  EXPECT_TRUE(compiled(u8("a|ab"), 0).match(text, nullptr, 0));
  EXPECT_FALSE(compiled(u8("a|ab"), 0).match(u8("abc"), nullptr, 0));
}

TEST(Regex, GroupsAndResults) {
  RegularExpression re = compiled(u8("(a)|(b)"), 0);
  EXPECT_EQ(re.group_count(), 2u);
  RegularExpression::Results results;
  ASSERT_TRUE(re.search(u8("xb"), &results, 0));
  ASSERT_EQ(results.count(), 3u);
  EXPECT_EQ(*results.item(0), (Range{1, 1}));
  EXPECT_EQ(results.item(1)->count, npos) << "a group that took no part";
  EXPECT_EQ(*results.item(2), (Range{1, 1}));
  // Groups without results, and a match of the whole text.
  EXPECT_TRUE(compiled(u8("(x)(b)"), 0).match(u8("xb"), nullptr, 0));
  ASSERT_TRUE(compiled(u8("(x)(b)"), 0).match(u8("xb"), &results, 0x40));
  EXPECT_EQ(*results.item(0), (Range{0, 2}));
}

// Positions are code units of the text, whatever its encoding; the pattern
// may be in another encoding than the text.
TEST(Regex, PositionsInCodeUnits) {
  const std::u16string text16 = u"\U0001F600\u00E9b\U0001F600b";
  RegularExpression b = compiled(u8("b"), 0);
  EXPECT_EQ(first_match(b, u16(text16), 0), (Range{3, 1}));
  RegularExpression emoji = compiled(u16(u"\U0001F600b"), 0);
  EXPECT_EQ(first_match(emoji, u16(text16), 0), (Range{4, 3}));
  EXPECT_EQ(first_match(emoji, u8("\xC3\xA9\xF0\x9F\x98\x80" "b"), 0), (Range{2, 5}));
  RegularExpression dot = compiled(u8("^.$"), 0);
  EXPECT_TRUE(dot.match(u16(u"\U0001F600"), nullptr, 0)) << "a surrogate pair is one character";
  RegularExpression::Results results;
  ASSERT_TRUE(b.search_backward(u16(text16), &results, 0));
  EXPECT_EQ(*results.item(0), (Range{6, 1}));
}

// The units form reads UTF-16 in memory directly: from every start, forward
// and backward, with and without the text before the start, it finds what
// the cursor's form finds over the same well-formed text.
TEST(Regex, UnitSearchesAgreeWithTheCursor) {
  const std::u16string text = u"ab \U0001F600x\u00E9 12\nAb\U0001F600\U0001F600 b_c 7\n";
  const QelDescStr string = u16(text);
  QelTextEnumerator::Ptr e(new QelDescStrTextEnumerator(string));
  TextPieceCursor cursor(e.get(), 4);
  const auto end = cursor.at(cursor.length());
  struct Case {
    std::u16string pattern;
    uint32_t compile;
  } cases[] = {
      {u"[a-z]+", 0x2}, {u"\\d+", 0}, {u"^A", 0x1}, {u"b$", 0x1}, {u"\\bb", 0}, {u"(?<=\\s)\\w", 0},
      {u".", 0}, {u"\U0001F600+", 0}, {u"x(\u00E9)?( )", 0}, {u"(?:)", 0}, {u"q", 0},
  };
  for (const Case& c : cases) {
    const RegularExpression re = compiled(u16(c.pattern), c.compile);
    for (uint64_t start = 0; start <= text.size(); ++start) {
      for (uint32_t flags : {0u, 0x100u, 0x4u | 0x10u}) {
        // The cursor's form steps before the text's start for "text before
        // the range" at position 0 and fails: compared from 1 on.
        const bool before_start = (flags & 0x100u) != 0;
        RegularExpression::Results units, pieces;
        if (!before_start || start > 0) {
          const bool a = re.search_units(text.data(), text.size(), start, text.size(), &units, flags);
          const bool b = re.search_enumerator(cursor.at(start), end, &pieces, flags);
          ASSERT_EQ(a, b) << "start " << start << " flags " << flags;
          if (a) {
            ASSERT_EQ(units.count(), pieces.count());
            for (uint32_t i = 0; i < units.count(); ++i)
              EXPECT_EQ(*units.item(i), *pieces.item(i)) << "start " << start << " group " << i;
          }
        }
        if (before_start) continue;
        const bool back_a = re.search_backward_units(text.data(), text.size(), 0, start, &units, flags);
        const bool back_b = re.search_backward_enumerator(cursor.at(0), cursor.at(start), &pieces, flags);
        ASSERT_EQ(back_a, back_b) << "backward to " << start << " flags " << flags;
        if (back_a) {
          EXPECT_EQ(*units.item(0), *pieces.item(0)) << "backward to " << start;
        }
      }
    }
  }
  // A window ending early, and bounds past the text that stop at its end;
  // "text before the range" at the text's start is none.
  RegularExpression::Results results;
  ASSERT_TRUE(compiled(u8("^a"), 0).search_units(text.data(), text.size(), 0, text.size(), &results, 0x100));
  EXPECT_EQ(*results.item(0), (Range{0, 1}));
  ASSERT_TRUE(compiled(u8("b"), 0).search_backward_units(text.data(), text.size(), 0, 3, &results, 0x100));
  EXPECT_EQ(*results.item(0), (Range{1, 1}));
  const RegularExpression digits = compiled(u8("\\d+"), 0);
  ASSERT_TRUE(digits.search_units(text.data(), text.size(), 0, 11, &results, 0));
  EXPECT_EQ(*results.item(0), (Range{8, 2}));
  EXPECT_FALSE(digits.search_units(text.data(), text.size(), 40, 99, &results, 0));
  ASSERT_TRUE(digits.search_backward_units(text.data(), text.size(), 0, 99, &results, 0));
  EXPECT_EQ(*results.item(0), (Range{text.size() - 2, 1}));
  // A range cut inside the pair at 3: no match reaches across either end.
  const RegularExpression face = compiled(u16(u"\U0001F600"), 0);
  EXPECT_FALSE(face.search_units(text.data(), text.size(), 0, 4, &results, 0));
  EXPECT_FALSE(face.search_enumerator(cursor.at(0), cursor.at(4), &results, 0));
  const RegularExpression any = compiled(u8("[\\s\\S]"), 0);
  ASSERT_TRUE(any.search_backward_units(text.data(), text.size(), 4, 5, &results, 0));
  EXPECT_EQ(*results.item(0), (Range{4, 1}));
  ASSERT_TRUE(any.search_backward_enumerator(cursor.at(4), cursor.at(5), &results, 0));
  EXPECT_EQ(*results.item(0), (Range{4, 1}));
}

// The code points form (UTF-32 in memory, as wxString holds it) finds what
// the units form finds over the same text, its positions in code points.
TEST(Regex, PointSearchesAgreeWithTheUnits) {
  const std::u16string text = u"ab \U0001F600x\u00E9 12\nAb\U0001F600\U0001F600 b_c 7\n";
  std::wstring points;
  std::vector<uint64_t> unit_of;  // the unit offset of each code point, and of the end
  for (size_t i = 0; i < text.size(); ++i) {
    unit_of.push_back(i);
    const uint32_t u = text[i];
    if (u - 0xD800u < 0x400u) {
      points += static_cast<wchar_t>(0x10000u + ((u - 0xD800u) << 10) + (text[i + 1] - 0xDC00u));
      ++i;
    } else {
      points += static_cast<wchar_t>(u);
    }
  }
  unit_of.push_back(text.size());
  const auto units = [&](const Range& r) {
    return Range{unit_of[r.start], unit_of[r.start + r.count] - unit_of[r.start]};
  };
  for (const char16_t* pattern : {u"[a-z]+", u"\\d+", u"^A", u"b$", u"\\bb", u"(?<=\\s)\\w", u".",
                                  u"\U0001F600+", u"x(\u00E9)?( )", u"(?:)", u"q", u"^(\\S+) +(\\d*)$"}) {
    const RegularExpression re = compiled(u16(pattern), 0x1);
    for (uint64_t start = 0; start <= points.size(); ++start) {
      for (uint32_t flags : {0u, 0x100u, 0x4u | 0x10u}) {
        RegularExpression::Results in_points, in_units;
        const bool a = re.search_points(points.data(), points.size(), start, points.size(), &in_points, flags);
        const bool b = re.search_units(text.data(), text.size(), unit_of[start], text.size(), &in_units, flags);
        ASSERT_EQ(a, b) << "start " << start << " flags " << flags;
        if (!a) continue;
        ASSERT_EQ(in_points.count(), in_units.count());
        for (uint32_t i = 0; i < in_points.count(); ++i) {
          if (in_points.item(i)->count == ~uint64_t(0)) {
            EXPECT_EQ(in_units.item(i)->count, ~uint64_t(0));
          } else {
            EXPECT_EQ(units(*in_points.item(i)), *in_units.item(i)) << "start " << start << " group " << i;
          }
        }
      }
    }
  }
  // A range that ends early and bounds past the text.
  RegularExpression::Results results;
  const RegularExpression digits = compiled(u8("\\d+"), 0);
  ASSERT_TRUE(digits.search_points(points.data(), points.size(), 0, 10, &results, 0));
  EXPECT_EQ(*results.item(0), (Range{7, 2}));
  EXPECT_FALSE(digits.search_points(points.data(), points.size(), 40, 99, &results, 0));
}

// A lone surrogate is a code point of its own in the units form: the unit
// after it is read as itself, and a pair is never made across the start or
// the end of the text.
TEST(Regex, UnitSearchesReadLoneSurrogatesAlone) {
  RegularExpression::Results results;
  const std::u16string high_then_a = u"\xD800" u"a";
  ASSERT_TRUE(compiled(u8("a"), 0).search_units(high_then_a.data(), 2, 0, 2, &results, 0));
  EXPECT_EQ(*results.item(0), (Range{1, 1}));
  ASSERT_TRUE(compiled(u8("^.a$"), 0).search_units(high_then_a.data(), 2, 0, 2, &results, 0));
  const std::u16string low_first = u"\xDC00\xD800";
  ASSERT_TRUE(compiled(u8("^..$"), 0).search_units(low_first.data(), 2, 0, 2, &results, 0));
  // The high half at the end of a shorter text is alone too.
  const std::u16string pair = u"\U0001F600";
  ASSERT_TRUE(compiled(u8("^.$"), 0).search_units(pair.data(), 1, 0, 1, &results, 0));
  EXPECT_EQ(*results.item(0), (Range{0, 1}));
  ASSERT_TRUE(compiled(u8("^.$"), 0).search_units(pair.data(), 2, 0, 2, &results, 0));
  EXPECT_EQ(*results.item(0), (Range{0, 2}));
  // Backward over a lone high surrogate before a pair.
  const std::u16string mixed = u"\xD800\U0001F600";
  ASSERT_TRUE(compiled(u8("."), 0).search_backward_units(mixed.data(), 3, 0, 3, &results, 0));
  EXPECT_EQ(*results.item(0), (Range{1, 2}));
  // The breaker is asked in the units form as well.
  const std::u16string long_text(4000, u'a');
  int asked = 0;
  auto bounded = [&] { return ++asked < 3; };
  const RegularExpression slow = compiled(u8("(.*)\\1x"), 0);
  EXPECT_EQ(qel_thrown_code([&] {
              static_cast<void>(slow.search_units(long_text.data(), long_text.size(), 0, long_text.size(),
                                                  nullptr, 0, bounded));
            }),
            QEL_ERR_CANCELED);
}

TEST(Regex, CaseInsensitiveBeyondAscii) {
  struct Case {
    const char* pattern;
    const char* text;
  };
  const Case cases[] = {
      {"\xC3\x84\xC3\x96\xC3\x9C", "x\xC3\xA4\xC3\xB6\xC3\xBC"},          // ÄÖÜ / äöü
      {"\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", "\xCF\x89\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1"},  // Ωμέγα
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2"},  // привет
      {"[\xC3\xA0-\xC3\xBF]+", "\xC3\x80\xC3\x89"},                        // a range folds too
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(compiled(u8(c.pattern), 0).search(u8(c.text), nullptr, 0)) << c.pattern;
    EXPECT_TRUE(compiled(u8(c.pattern), RegularExpression::case_insensitive).search(u8(c.text), nullptr, 0))
        << c.pattern;
    // The same through UTF-16.
    const QelDescStr text16 = QelDescStr(wxString::FromUTF8(c.text), QelEncoding::utf16);
    EXPECT_TRUE(compiled(u8(c.pattern), RegularExpression::case_insensitive).search(text16, nullptr, 0));
  }
  // Word characters beyond ASCII.
  EXPECT_EQ(first_match(compiled(u8("\\w+"), 0), u8("--\xC3\xA9t\xC3\xA9--"), 0), (Range{2, 5}));
}

TEST(Regex, Errors) {
  RegularExpression re;
  EXPECT_EQ(re.compile(u8("a(b"), 0), QEL_ERR_BAD_FORMAT);
  const std::string text = description_text();
  EXPECT_NE(text.find("could not parse regular expression, because of error: "), std::string::npos) << text;
  EXPECT_NE(text.find(" at position 3"), std::string::npos) << text;
  EXPECT_FALSE(re.is_compiled());
  EXPECT_EQ(qel_thrown_code([&] { static_cast<void>(re.search(u8("ab"), nullptr, 0)); }), QEL_ERR_FAILED) << "an empty expression";
  EXPECT_EQ(re.compile(u8("[z-a]"), 0), QEL_ERR_BAD_FORMAT);

  // A pattern that cannot be converted.
  EXPECT_NE(re.compile(u8("a\xFF"), 0), 0);

  RegularExpression b = compiled(u8("b"), 0);
  int asked = 0;
  auto stop = [&] {
    ++asked;
    return false;
  };
  EXPECT_EQ(qel_thrown_code([&] { static_cast<void>(b.search(u8("ab"), nullptr, 0, stop)); }), QEL_ERR_CANCELED);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(qel_thrown_code([&] { static_cast<void>(b.search_backward(u8("ab"), nullptr, 0, stop)); }), QEL_ERR_CANCELED);
  auto go = [] { return true; };
  EXPECT_TRUE(b.match(u8("b"), nullptr, 0, go));
}

// Backtracking searches ask the breaker as they go: each stops soon after
// the breaker declines, forward and backward.
TEST(Regex, BreakerStopsALongSearch) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    std::string pattern;
    std::string subject;
  } cases[] = {
      {"(.*)\\1x", std::string(4000, 'a')},
      {std::string("\\0(.+)+b"), std::string("\0aaaaaaaaaaaaa\0aaaaaaaaaaaaaa", 30)},
  };
  for (const Case& c : cases) {
    const RegularExpression re = compiled(u8(c.pattern), 0);
    for (bool backward : {false, true}) {
      const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(50);
      Clock::time_point declined{};
      auto breaker = [&] {
        if (Clock::now() < deadline) return true;
        if (declined == Clock::time_point{}) declined = Clock::now();
        return false;
      };
      const int32_t code = qel_thrown_code([&] {
        if (backward) {
          static_cast<void>(re.search_backward(u8(c.subject), nullptr, 0, breaker));
        } else {
          static_cast<void>(re.search(u8(c.subject), nullptr, 0, breaker));
        }
      });
      const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - declined).count();
      // Boost may give up first on the exponential one (its complexity limit).
      if (code == QEL_ERR_BAD_FORMAT) continue;
      EXPECT_EQ(code, QEL_ERR_CANCELED) << c.pattern << " backward " << backward;
      EXPECT_LT(late, 100) << c.pattern << " backward " << backward;
    }
  }
  // Work the matcher does while saving its state counts as well: a search
  // whose breaker declines at its 64th question ends soon.
  const std::string subject = std::string("\0aa", 3) + std::string(48, '\xA5') + std::string("aa\0aaaa", 7);
  const RegularExpression nested = compiled(u8(std::string("\\0(.+)+b")), 0);
  int asked = 0;
  auto bounded = [&] { return ++asked < 64; };
  const auto start = Clock::now();
  const int32_t code = qel_thrown_code([&] { static_cast<void>(nested.search(u8(subject), nullptr, 0, bounded)); });
  EXPECT_TRUE(code == QEL_ERR_CANCELED || code == 0) << code;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 500);

  // A search without a breaker still finds its match.
  const RegularExpression re = compiled(u8("(a+)\\1b"), 0);
  EXPECT_TRUE(re.search(u8(std::string(200, 'a') + "b"), nullptr, 0));
}

TEST(Regex, Escape) {
  EXPECT_EQ(piece_bytes(RegularExpression::escape(u8("a\t$"))), "a\\x09\\$");
  EXPECT_EQ(piece_bytes(RegularExpression::escape(u8("\x1F"))), "\\x1f");
  const std::u16string special = u"$()*+.?[\\]^{|}\u00E9\U0001F600\n";
  const QelDescStr text = u16(special);
  const QelDescStr pattern = RegularExpression::escape(text);
  EXPECT_EQ(pattern.get_encoding(), QelEncoding::utf16);
  EXPECT_TRUE(compiled(pattern, 0).match(text, nullptr, 0));
  EXPECT_FALSE(compiled(pattern, 0).match(u16(u"x"), nullptr, 0));
}

// Through an enumerator whose pieces split the text, forward and backward.
TEST(Regex, SearchesThroughPieces) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += "line " + std::to_string(i) + " \xC3\xA9t\xC3\xA9\n";
  bytes += "needle at the end";
  QelTextEnumerator::Ptr base(new ChunkedText(bytes, QelEncoding::utf8, 500));
  QelTextEnumerator::Ptr aligned(new QelTextAutoAlignEnumerator(base.get(), QelEncoding::unspecified, 64));
  TextPieceCursor cursor(aligned.get(), 4);
  const auto end = cursor.at(cursor.length());
  const auto begin = cursor.at(0);
  RegularExpression::Results results;
  RegularExpression needle = compiled(u8("needle (\\w+)"), 0);
  ASSERT_TRUE(needle.search_enumerator(begin, end, &results, 0));
  EXPECT_EQ(results.item(0)->start, bytes.find("needle"));
  EXPECT_EQ(*results.item(1), (Range{bytes.find("at the"), 2}));
  RegularExpression line = compiled(u8("^line (\\d+) \xC3\xA9t\xC3\xA9$"), RegularExpression::multi_line);
  ASSERT_TRUE(line.search_backward_enumerator(begin, end, &results, 0));
  EXPECT_EQ(results.item(0)->start, bytes.find("line 2999"));
  ASSERT_TRUE(line.search_enumerator(cursor.at(bytes.find("line 1500") + 1), end, &results, 0x100));
  EXPECT_EQ(results.item(0)->start, bytes.find("line 1501"));
  EXPECT_LE(cursor.piece_count(), 6u);
}

// ---------------------------------------------------------------------------
// Agreement with GNU grep on an ASCII corpus

std::string make_corpus(size_t lines) {
  static const char* words[] = {"the",   "foo12", "bar",    "Running", "hello", "HeLLo", "abcde", "xyyy",
                                "cdabe", "quiz",  "aac",    "abc",     "12-345", "zz",    "Singing", "q",
                                "look",  "x",     "letter", "moon",    "$5",    "(a)",   "tab\tin", ""};
  std::mt19937 rng(99);
  std::uniform_int_distribution<size_t> word(0, std::size(words) - 1);
  std::uniform_int_distribution<int> count(0, 12);
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    const int n = count(rng);
    for (int w = 0; w < n; ++w) {
      if (w) out += (rng() % 7 == 0) ? ", " : " ";
      out += words[word(rng)];
    }
    out += '\n';
  }
  return out;
}

std::vector<uint64_t> grep_offsets(const std::string& pattern_file, const std::string& corpus_file) {
  std::istringstream out(io_test::run("LC_ALL=C grep -P -ob -f '" + pattern_file + "' '" + corpus_file + "'"));
  std::vector<uint64_t> offsets;
  for (std::string line; std::getline(out, line);) offsets.push_back(std::stoull(line));
  return offsets;
}

TEST(Regex, MatchOffsetsEqualGrep) {
  io_test::TempDir dir;
  const std::string corpus = make_corpus(4000);
  const std::string corpus_file = dir.file("corpus.txt");
  std::ofstream(corpus_file, std::ios::binary) << corpus;
  const char* patterns[] = {
      "foo\\d+",          "\\b[a-z]{5}\\b", "^\\w+",         "\\w+$",          "(ab|cd)+e",
      "[A-Z][a-z]*ing",   "(?<=x)y+",       "a.c",           "\\d{2,3}-\\d+",  "(?i)hello",
      "q[^u \\n]",        "(\\w)\\1",       "\\bthe\\b",     "\\$\\d",         "\\(a\\)",
      "^the [a-z]+",      "t\\w*[ \\t]",       "[[:upper:]]\\w+", "o{2}n?",        "(?:, )\\w",
  };
  QelTextEnumerator::Ptr base(new ChunkedText(corpus, QelEncoding::utf8, 1000));
  QelTextEnumerator::Ptr aligned = base->get_aligned();
  const QelDescStr corpus16(wxString::FromUTF8(corpus), QelEncoding::utf16);
  for (const char* pattern : patterns) {
    const std::string pattern_file = dir.file("pattern.txt");
    std::ofstream(pattern_file, std::ios::binary) << pattern << '\n';
    const std::vector<uint64_t> expected = grep_offsets(pattern_file, corpus_file);
    ASSERT_FALSE(expected.empty()) << pattern;
    RegularExpression re = compiled(u8(pattern), RegularExpression::multi_line);
    // Successive matches, each search starting where the last match ended.
    auto offsets = [&](QelTextEnumerator* text) {
      RegularExpression::Results results;
      std::vector<uint64_t> out;
      TextPieceCursor cursor(text, 4);
      const auto end = cursor.at(cursor.length());
      uint64_t from = 0;
      while (re.search_enumerator(cursor.at(from), end, &results, from ? 0x100 : 0)) {
        out.push_back(results.item(0)->start);
        from = results.item(0)->start + results.item(0)->count;
      }
      return out;
    };
    // Through the cursor piece by piece (UTF-8), and over one UTF-16 string.
    EXPECT_EQ(offsets(aligned.get()), expected) << pattern;
    QelTextEnumerator::Ptr whole(new QelDescStrTextEnumerator(corpus16));
    EXPECT_EQ(offsets(whole.get()), expected) << pattern;
  }
}

}  // namespace

// Single-byte texts reach the expression as Unicode code points: the bytes of
// the code page are mapped, not passed on as their values.
TEST(Regex, SingleByteTextsMatchAsUnicode) {
  struct Case {
    uint32_t encoding;
    std::string bytes;
    const char* pattern;  // UTF-8
    uint32_t flags;
    Range expected;
  };
  const Range none{npos, npos};
  const Case cases[] = {
      {1252, "price \x80 5", "\xE2\x82\xAC", 0, {6, 1}},                    // euro sign
      {1252, "x\x93quoted\x94", "\xE2\x80\x9C(\\w+)\xE2\x80\x9D", 0, {1, 8}},  // curly quotes
      {1252, "\x8Akoda", "\xC5\xA0koda", 0, {0, 5}},                        // S caron
      {1252, "\x9Akoda", "\xC5\xA0KODA", 0x2, {0, 5}},                      // s caron, any case
      {1252, "caf\xC9", "caf\xC3\xA9", 0x2, {0, 4}},
      {1252, "\x80", "\\x{80}", 0, none},
      {1251, "\xC6\xE8\xE2", "\xD0\xB6\xD0\x98\xD0\x92", 0x2, {0, 3}},    // Cyrillic, any case
      {28591, "\xE9t\xE9", "\xC3\xA9t", 0, {0, 2}},
  };
  for (const Case& c : cases) {
    const QelDescStr text(reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<int64_t>(c.bytes.size()),
                          c.encoding);
    RegularExpression re = compiled(u8(c.pattern), c.flags);
    EXPECT_EQ(first_match(re, text, 0), c.expected) << c.encoding << " / " << c.pattern;
  }
  // Raw bytes stay byte values.
  const std::string raw = "\x01\x80\xFF";
  const QelDescStr bytes(reinterpret_cast<const uint8_t*>(raw.data()), 3, QelEncoding::raw_bytes);
  EXPECT_EQ(first_match(compiled(u8("\\x{80}\\x{ff}"), 0), bytes, 0), (Range{1, 2}));
}

TEST(RegexChar, EscapesTheCharactersOfTheSyntax) {
  const struct {
    uint32_t code;
    const char16_t* text;
  } cases[] = {
      {'a', u"a"},       {'-', u"-"},       {'$', u"\\$"},     {'(', u"\\("},        {')', u"\\)"},
      {'*', u"\\*"},     {'+', u"\\+"},     {'.', u"\\."},     {'?', u"\\?"},        {'[', u"\\["},
      {'\\', u"\\\\"},   {']', u"\\]"},     {'^', u"\\^"},     {'{', u"\\{"},        {'|', u"\\|"},
      {'}', u"\\}"},     {0, u"\\x00"},     {0x1F, u"\\x1F"},  {0x0A, u"\\x0A"},     {' ', u" "},
      {0x7F, u"\x7F"},   {0xE9, u"\u00E9"}, {0x1F600, u"\U0001F600"}, {0xD800, u"\\x{D800}"},
      {0x110000, u"\\x{110000}"},
  };
  for (const auto& c : cases) {
    QelDescStr text;
    ASSERT_TRUE(qel_append_regex_char(c.code, text));
    EXPECT_EQ(text.get_encoding(), QelEncoding::utf16);
    EXPECT_TRUE(text == QelDescStr(c.text)) << std::hex << c.code;
  }
  // Appended in the text's own encoding.
  QelDescStr utf8("x", -1, QelEncoding::utf8);
  ASSERT_TRUE(qel_append_regex_char(0xE9, utf8));
  ASSERT_TRUE(qel_append_regex_char('*', utf8));
  EXPECT_EQ(utf8.get_encoding(), QelEncoding::utf8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length()), "x\xC3\xA9\\*");
  // What it writes matches the character itself, and only it.
  for (uint32_t code = 1; code < 0x180; ++code) {
    QelDescStr pattern;
    ASSERT_TRUE(qel_append_regex_char(code, pattern));
    RegularExpression re;
    ASSERT_EQ(re.compile(pattern, 0), QEL_OK) << code;
    QelDescStr subject;
    subject.set_encoding(QelEncoding::utf16);
    ASSERT_TRUE(subject.append_code_point(code, QelEncoding::utf16));
    ASSERT_TRUE(subject.append_code_point(code == 'b' ? 'c' : 'b', QelEncoding::utf16));
    EXPECT_EQ(first_match(re, subject, 0), (Range{0, 1})) << code;
  }
}

namespace {

// The length of the code point at `at` as the cursor reads UTF-8 bounded by
// `end`: a well-formed sequence whole, any other byte alone.
uint64_t utf8_reference_length(const std::string& bytes, uint64_t at, uint64_t end) {
  const auto b = [&](uint64_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = b(at);
  const uint64_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (n < 2) return 1;
  if (at + n > end) return 1;
  const uint8_t lo = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const uint8_t hi = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (b(at + 1) < lo || b(at + 1) > hi) return 1;
  for (uint64_t i = 2; i < n; ++i)
    if ((b(at + i) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace

// Ill-formed UTF-8 read through the cursor, whole or in blocks that cut
// sequences anywhere: every bad byte is one U+FFFD, steps forward and back
// agree, and searches over any range [s, e) report only matches inside it,
// a sequence cut by the range's end read byte by byte.
TEST(Regex, IllFormedUtf8StaysInsideTheRange) {
  const std::string texts[] = {
      // found by the find-and-replace fuzz target
      std::string("\xff\xff\x15\xb8\xb8\xb8\xb8\xb8\xe2\x03\x00\xf6\x03\xff\xff\xff\xff\xff\xff\xff\xff\x05\x61\x05\x61",
                  25),
      "a\xC3",  "a\xE2\x82",  "a\xF0\x9F\x98",             // cut at the text's end
      "\xC3" "a\xE2\x82" "a\xF0\x9F\x98" "a\x05" "a",       // cut inside the text
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x05" "A",       // well formed: é € 😀
      "\xC0\xAF\xE0\x80\xAF\xED\xA0\x80\xF4\x90\x80\x80\xF8\x88\x80\x80\x80\x05" "a",  // overlong, surrogate, too large
      "\x80\xBF\xC3\xA9\xA9\xE2\x82\xAC\x82",                // stray continuations around whole ones
  };
  const RegularExpression any = compiled(u8("[\\s\\S]"), 0);
  const RegularExpression crash = compiled(u8("\x05" "a"), 0x2);
  for (const std::string& text : texts) {
    const uint64_t n = text.size();
    for (uint32_t block : {2u, 3u, 4u, 5u, 16384u}) {
      // Claimed aligned, so that the pieces end inside sequences.
      QelTextEnumerator::Ptr e(new ChunkedText(text, QelEncoding::utf8, block, true));
      TextPieceCursor cursor(e.get(), 2);
      const auto piece_end = [&](uint64_t at) { return std::min<uint64_t>(n, (at / block + 1) * block); };
      const std::string where = "text of " + std::to_string(n) + " bytes, blocks of " + std::to_string(block);

      // The whole text forward, then back: the same boundaries.
      std::vector<uint64_t> forward;
      for (auto it = cursor.at(0); it.position() < n; ++it) {
        const uint64_t at = it.position();
        const uint64_t length = utf8_reference_length(text, at, piece_end(at));
        ASSERT_TRUE(forward.empty() || forward.back() < at) << where;
        forward.push_back(at);
        uint64_t value = 0xFFFD;
        if (length == 1 && static_cast<uint8_t>(text[at]) < 0x80) value = static_cast<uint8_t>(text[at]);
        if (length > 1) value = wxString::FromUTF8(text.data() + at, length)[0].GetValue();
        ASSERT_EQ(static_cast<uint64_t>(it.code_point()), value) << where << " at " << at;
        auto next = it;
        ++next;
        ASSERT_EQ(next.position(), at + length) << where << " at " << at;
      }
      std::vector<uint64_t> backward;
      auto back = cursor.at(n);
      while (back.position() > 0) {
        --back;
        backward.insert(backward.begin(), back.position());
      }
      ASSERT_EQ(forward, backward) << where;

      for (uint64_t s = 0; s <= n; ++s) {
        for (uint64_t end = s; end <= n; ++end) {
          const auto last = cursor.at(end);
          RegularExpression::Results results;
          // Code point by code point up to the range's end.
          for (uint64_t at = s; at < end;) {
            ASSERT_TRUE(any.search_enumerator(cursor.at(at), last, &results, 0)) << where << " at " << at;
            const uint64_t length = utf8_reference_length(text, at, std::min(end, piece_end(at)));
            ASSERT_EQ(*results.item(0), (Range{at, length})) << where << " range " << s << ".." << end;
            at += length;
          }
          EXPECT_FALSE(any.search_enumerator(cursor.at(end), last, &results, 0)) << where;
          for (const RegularExpression* re : {&any, &crash}) {
            if (re->search_enumerator(cursor.at(s), last, &results, 0x100)) {
              const Range found = *results.item(0);
              EXPECT_TRUE(found.start >= s && found.start + found.count <= end)
                  << where << " range " << s << ".." << end << " found " << found.start << "+" << found.count;
            }
            if (re->search_backward_enumerator(cursor.at(s), last, &results, 0x100)) {
              const Range found = *results.item(0);
              EXPECT_TRUE(found.start >= s && found.start + found.count <= end)
                  << where << " backward " << s << ".." << end << " found " << found.start << "+" << found.count;
            }
          }
        }
      }
    }
  }
}
