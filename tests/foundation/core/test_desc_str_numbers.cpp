// Numbers in strings, lists, replacing and $-parameter substitution.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/desc_str_text.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_storage.h"

namespace {

// The length -1 makes the constructor read up to the terminating NUL. The bytes are only labelled
// UTF-8, not converted, so non-ASCII text has to be spelled out as UTF-8 bytes.
QelDescStr u8s(const char* text) { return QelDescStr(text, -1, QelEncoding::utf8); }

// The same ASCII text as UTF-16, to run the code-point paths.
QelDescStr u16_of(const char* text) {
  // Widens one char to one unit, which gives the same text only for ASCII. Where char is signed, a
  // byte above 0x7F would turn into a unit near 0xFFFF.
  std::u16string w(text, text + std::strlen(text));
  return QelDescStr(w.data(), static_cast<int64_t>(w.size()));
}

// Reduces the pieces to plain bytes so that a whole list can be compared in one expectation. The
// encodings are lost on the way and need their own check.
std::vector<std::string> pieces_of(const CQELList<QelDescStr>& list) {
  std::vector<std::string> out;
  for (const QelDescStr& s : list) out.push_back(bytes_of(s));
  return out;
}

CQELList<QelDescStr> list_of(std::initializer_list<QelDescStr> items) {
  CQELList<QelDescStr> list;
  for (const QelDescStr& s : items) list.push_back(s);
  return list;
}

}  // namespace

// Parsing is strict: the whole text must be digits of the base, with no sign, no white space and
// no overflow. Each case runs once as UTF-8 and once as UTF-16, because both paths have to agree.
TEST(DescStrNumbers, UnsignedParsing) {
  struct Case {
    const char* text;
    uint32_t base;
    bool ok;
    uint64_t value;
  };
  // Letters continue the digits from a = 10 in either case, so "z" is 35 in base 36, while "fg"
  // fails because g would be 16. 18446744073709551617 is 2^64 + 1, which wrapping arithmetic would
  // turn into 1.
  const Case cases[] = {
      {"ff", 16, true, 255},
      {"FF", 16, true, 255},
      {"fg", 16, false, 0},
      {"", 10, false, 0},
      {"0", 10, true, 0},
      {"z", 36, true, 35},
      {"12", 2, false, 0},
      {" 1", 10, false, 0},
      {"+1", 10, false, 0},
      {"18446744073709551615", 10, true, UINT64_MAX},
      {"18446744073709551616", 10, false, 0},
      {"18446744073709551617", 10, false, 0},  // out of range, never 1
      {"99999999999999999999999", 10, false, 0},
      {"1", 0, false, 0},
  };
  for (const Case& c : cases) {
    for (const QelDescStr& s : {u8s(c.text), u16_of(c.text)}) {
      // A value that no case expects, so a write on failure shows up in the second check.
      uint64_t v = 12345;
      EXPECT_EQ(s.to_uint64(c.base, &v), c.ok) << c.text << " in " << s.get_encoding();
      EXPECT_EQ(v, c.ok ? c.value : 12345u) << c.text;  // written only on success
    }
  }
  uint32_t v32 = 0;
  EXPECT_TRUE(u8s("4294967295").to_uint32(10, &v32));
  EXPECT_EQ(v32, UINT32_MAX);
  // 4294967296 is 2^32, which would become 0 if the 64-bit result were merely cut to 32 bits.
  EXPECT_FALSE(u8s("4294967296").to_uint32(10, &v32));
  EXPECT_FALSE(u16_of("4294967296").to_uint32(10, &v32));
}

// A sign may be followed by white space, but white space before the sign or after the digits
// fails, and so does a sign with no digits after it.
TEST(DescStrNumbers, SignedParsing) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // The digits after the sign must fit INT64_MAX, whichever sign it is. That is why
  // -9223372036854775808 is refused although an int64_t could hold it, and why
  // -18446744073709551617 must not wrap to -1.
  const Case cases[] = {
      {"-  42", true, -42},
      {"+7", true, 7},
      {"-\t\r\n5", true, -5},
      {" 42", false, 0},
      {"42 ", false, 0},
      {"-", false, 0},
      {"+", false, 0},
      {"--1", false, 0},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775807", true, -INT64_MAX},
      {"9223372036854775808", false, 0},
      {"-9223372036854775808", false, 0},
      {"-18446744073709551617", false, 0},
  };
  for (const Case& c : cases) {
    for (const QelDescStr& s : {u8s(c.text), u16_of(c.text)}) {
      int64_t v = 0;
      EXPECT_EQ(s.to_int64(10, &v), c.ok) << c.text << " in " << s.get_encoding();
      // The output is compared on success only; these cases make no promise about its content
      // after a failure.
      if (c.ok) {
        EXPECT_EQ(v, c.value) << c.text;
      }
    }
  }
  int64_t v = 0;
  EXPECT_TRUE(QelDescStr(u"-\u3000 42").to_int64(10, &v));  // Unicode white space after the sign
  EXPECT_EQ(v, -42);
  EXPECT_TRUE(u8s("-ff").to_int64(16, &v));
  EXPECT_EQ(v, -255);
  int32_t v32 = 0;
  // The 32-bit form does reach its minimum: 2147483648 is too large for a positive int32_t, but
  // the negative value fits. One further, -2147483649, is refused.
  EXPECT_TRUE(u8s("-2147483648").to_int32(10, &v32));
  EXPECT_EQ(v32, INT32_MIN);
  EXPECT_FALSE(u8s("2147483648").to_int32(10, &v32));
  EXPECT_FALSE(u16_of("-2147483649").to_int32(10, &v32));
}

// Reads the longest run of digits from the start. With a stop pointer the rest of the text is
// allowed and its index is reported; with a null pointer the whole text has to be digits.
TEST(DescStrNumbers, ParseDigits) {
  for (const QelDescStr& s : {u8s("12ab"), u16_of("12ab")}) {
    double v = 0;
    int64_t stop = -1;
    EXPECT_TRUE(s.parse_digits(10, &v, &stop));
    EXPECT_EQ(v, 12.0);
    EXPECT_EQ(stop, 2);
    EXPECT_FALSE(s.parse_digits(10, &v, nullptr));
    // In base 16 the letters a and b are digits too, so all four units are used: 0x12ab is 4779
    // and the stop index is 4.
    EXPECT_TRUE(s.parse_digits(16, &v, &stop));
    EXPECT_EQ(v, double(0x12ab));
    EXPECT_EQ(stop, 4);
  }
  double v = 0;
  int64_t stop = -1;
  // Empty text is a failure even with a stop pointer, and the stop index is still written.
  EXPECT_FALSE(u8s("").parse_digits(10, &v, &stop));
  EXPECT_EQ(stop, 0);
  EXPECT_TRUE(u8s("123").parse_digits(10, &v, nullptr));
  // Text that starts with a non-digit succeeds with stop at 0. A caller that needs a number must
  // look at the stop index as well as at the result.
  EXPECT_TRUE(u8s("x").parse_digits(10, &v, &stop));
  EXPECT_EQ(stop, 0);
  // No limit on the number of digits.
  EXPECT_TRUE(u8s("100000000000000000000000000000").parse_digits(10, &v, nullptr));
  // The text is a 1 with 29 zeros. Building it up in a double may round on the way, so the
  // comparison allows a few units in the last place.
  EXPECT_DOUBLE_EQ(v, 1e29);
}

// Digits are written in the encoding the string already has, with upper-case letters for values
// from 10. A string without an encoding becomes UTF-8.
TEST(DescStrNumbers, AppendNumbers) {
  QelDescStr s;
  ASSERT_TRUE(s.append_uint64(255, 16));
  EXPECT_EQ(s.get_encoding(), QelEncoding::utf8);
  EXPECT_EQ(bytes_of(s), "FF");
  ASSERT_TRUE(s.append_uint64(0, 10));
  EXPECT_EQ(bytes_of(s), "FF0");
  // Bases 0 and 37 are refused and nothing is appended: the text compared after the next append
  // still continues from "FF0".
  EXPECT_FALSE(s.append_uint64(1, 0));
  EXPECT_FALSE(s.append_uint64(1, 37));
  // Base 2 gives the longest output a 64-bit value can have, 64 digits, so any digit buffer has to
  // be at least that long.
  ASSERT_TRUE(s.append_uint64(UINT64_MAX, 2));
  EXPECT_EQ(bytes_of(s), "FF0" + std::string(64, '1'));

  QelDescStr w(u"n=");
  ASSERT_TRUE(w.append_uint64(35, 36));
  ASSERT_TRUE(w.append_int64(-12, 10));
  EXPECT_EQ(units_of(w), u"n=Z-12");
  QelDescStr be;
  be.set_encoding(QelEncoding::utf16_swapped);
  ASSERT_TRUE(be.append_uint64(42, 10));
  // Each digit is stored with its zero byte first. The literal is split because "\04" would be
  // read as one octal escape, and the length 4 is given because the first byte is NUL.
  EXPECT_EQ(bytes_of(be), std::string("\0" "4" "\0" "2", 4));
  QelDescStr wide;
  wide.set_encoding(QelEncoding::utf32);
  // INT64_MIN has no positive counterpart in int64_t, so its digits cannot be obtained by plain
  // negation.
  ASSERT_TRUE(wide.append_int64(INT64_MIN, 10));
  EXPECT_EQ(wide.get_encoding(), QelEncoding::utf16);  // a negative value gives an empty string 65563
  EXPECT_EQ(units_of(wide), u"-9223372036854775808");
  QelDescStr u32;
  u32.set_encoding(QelEncoding::utf32);
  // The unsigned form keeps the UTF-32 label of an empty string, so one digit takes four bytes.
  ASSERT_TRUE(u32.append_uint64(7, 10));
  EXPECT_EQ(u32.byte_length(), 4u);
  EXPECT_EQ(u32.get_code_point(0, nullptr), '7');
  QelDescStr latin;
  latin.set_encoding(QelEncoding::cp1252);
  ASSERT_TRUE(latin.append_int64(5, 10));
  EXPECT_EQ(latin.get_encoding(), QelEncoding::cp1252);
  EXPECT_EQ(bytes_of(latin), "5");
}

TEST(DescStrNumbers, Join) {
  QelDescStr r;
  // With an unspecified target encoding the elements decide, so the result is UTF-8 whatever the
  // separator's encoding is.
  QelDescStr::join(r, list_of({u8s("a"), u8s("b")}), QelDescStr(qel_lit(",")), QelEncoding::unspecified);
  EXPECT_EQ(bytes_of(r), "a,b");
  EXPECT_EQ(r.get_encoding(), QelEncoding::utf8);
  // An empty list clears both the text and the encoding left in r by the previous join.
  QelDescStr::join(r, CQELList<QelDescStr>(), u8s(","));
  EXPECT_TRUE(r.is_empty());
  EXPECT_EQ(r.get_encoding(), QelEncoding::unspecified);
  QelDescStr one = u8s("only");
  QelDescStr::join(r, list_of({one}), u8s(","));
  EXPECT_EQ(r.get_buffer(), one.get_buffer());  // shared
  // The empty first element is passed over when the encoding is chosen but still counts as an
  // element, so the result starts with a separator. The UTF-16 é is converted to C3 A9.
  QelDescStr::join(r, list_of({QelDescStr(), u8s("x"), QelDescStr(u"\u00E9")}), QelDescStr(u"-"));
  EXPECT_EQ(r.get_encoding(), QelEncoding::utf8);  // the first non-empty element's
  EXPECT_EQ(bytes_of(r), "-x-\xC3\xA9");
  // With nothing but empty elements the separator's encoding is used. Two elements still give one
  // separator.
  QelDescStr::join(r, list_of({QelDescStr(), QelDescStr()}), QelDescStr(u"+"));
  EXPECT_EQ(r.get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(units_of(r), u"+");
  QelDescStr::join(r, list_of({u8s("a"), u8s("b")}), u8s("/"), QelEncoding::utf16);
  EXPECT_EQ(units_of(r), u"a/b");
}

TEST(DescStrNumbers, Split) {
  CQELList<QelDescStr> out;
  // Left in the list on purpose: split has to clear its output, even when the text is empty and
  // yields no pieces.
  out.push_back(u8s("stale"));
  u8s("").split(out, u8s(","));
  EXPECT_TRUE(out.is_empty());
  try {
    u8s("a").split(out, QelDescStr());
    FAIL();
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(thread_text(), u"in QelDescStr::split, trying to split with empty separator string");
  }
  QelDescStr src = u8s("a,b,");
  // The separator is UTF-16 and the text UTF-8. A separator at the very end yields a last empty
  // piece, so two commas give three pieces.
  src.split(out, QelDescStr(u","));
  EXPECT_EQ(pieces_of(out), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(out.head()->value.get_buffer(), src.get_buffer());  // shared pieces
  u8s(",a").split(out, u8s(","));
  EXPECT_EQ(pieces_of(out), (std::vector<std::string>{"", "a"}));
  // Mode 1 ignores case, so both "AND" and "and" separate.
  u8s("xANDyandz").split(out, u8s("and"), 1);
  EXPECT_EQ(pieces_of(out), (std::vector<std::string>{"x", "y", "z"}));
  u8s("none").split(out, u8s(";"));
  EXPECT_EQ(pieces_of(out), (std::vector<std::string>{"none"}));

  const uint32_t set[] = {',', ';'};
  CQELList<QelDescStr> seps;
  // The second list receives the separators in the order found, one fewer than the pieces: four
  // pieces, three separators. The two adjacent semicolons enclose an empty piece.
  u8s("a,b;;c").split_any(out, set, 2, &seps);
  EXPECT_EQ(pieces_of(out), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(pieces_of(seps), (std::vector<std::string>{",", ";", ";"}));
}

// Replacement across modes, limits and ranges. The call returns true even when nothing matched, as
// the "none" case shows, so true means no failure rather than a change.
TEST(DescStrNumbers, Replace) {
  struct Case {
    QelDescStr text, needle, replacement;
    int32_t mode;
    int64_t max, from, to;
    std::string expected;
  };
  // A max of -1 sets no limit and a to of -1 means the end. From 2 skips the dash at 1, and to 3
  // excludes the dash at 3. Matches do not overlap: in "aaa" the search resumes at 2 after the
  // match at 0, which gives "ba".
  const Case cases[] = {
      {u8s("a-b-c"), u8s("-"), u8s("+"), 0, -1, 0, -1, "a+b+c"},
      {u8s("a-b-c"), u8s("-"), u8s("--"), 0, 1, 0, -1, "a--b-c"},
      {u8s("a-b-c"), u8s("-"), u8s(""), 0, -1, 2, -1, "a-bc"},
      {u8s("a-b-c"), u8s("-"), u8s("+"), 0, -1, 0, 3, "a+b-c"},
      {u8s("xAbxaB"), u8s("ab"), u8s("_"), 1, -1, 0, -1, "x_x_"},
      {u8s("caf\xC3\xA9!"), QelDescStr(u"\u00E9"), QelDescStr(u"e\u0301"), 0, -1, 0, -1, "cafe\xCC\x81!"},
      {u8s("aaa"), u8s("aa"), u8s("b"), 0, -1, 0, -1, "ba"},
      {u8s("none"), u8s("x"), u8s("y"), 0, -1, 0, -1, "none"},
      {u8s("abab"), u8s("ab"), u8s(""), 1, -1, 0, -1, ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    QelDescStr s = cases[i].text;
    // Shares its text with s until replace changes s, so the last check of the loop would catch a
    // write into the shared buffer.
    QelDescStr before = s;
    ASSERT_TRUE(s.replace(cases[i].needle, cases[i].replacement, cases[i].mode, cases[i].max, cases[i].from,
                          cases[i].to))
        << i;
    EXPECT_EQ(bytes_of(s), cases[i].expected) << "case " << i;
    EXPECT_EQ(s.get_encoding(), QelEncoding::utf8) << i;
    EXPECT_EQ(bytes_of(before), bytes_of(cases[i].text)) << i;  // the source string keeps its text
  }
  QelDescStr w(u"one two");
  // The raw form takes a length for each text, -1 for up to the NUL, and converts the US-ASCII
  // bytes to the string's UTF-16.
  ASSERT_TRUE(w.replace_raw("two", -1, QelEncoding::us_ascii, "2", 1, QelEncoding::us_ascii));
  EXPECT_EQ(units_of(w), u"one 2");
  try {
    static_cast<void>(w.replace(QelDescStr(), u8s("x")));
    FAIL();
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(thread_text(), u"in QelDescStr::replace, searching empty string");
  }
}

TEST(DescStrNumbers, ParameterizeTable) {
  const QelDescStr two[] = {u8s("a.txt"), u8s("2")};
  std::vector<QelDescStr> eleven;
  // Eleven parameters whose text equals their index, enough to reach index 10, which is written as
  // the letter a.
  for (int i = 0; i < 11; ++i) eleven.push_back(u8s(std::to_string(i).c_str()));
  struct Case {
    const char16_t* pattern;
    const QelDescStr* params;
    uint32_t count;
    std::u16string expected;
  };
  // $ takes a single digit or letter, in either case. "$$" is a literal dollar, so "$$0" gives
  // "$0" and not the first parameter, and a $ before anything else stays. An index at or past the
  // count, such as $b = 11 of 11, puts in the fixed message instead of raising an error.
  const Case cases[] = {
      {u"File $0 not found ($1)", two, 2, u"File a.txt not found (2)"},
      {u"$$0", two, 2, u"$0"},
      {u"$$", two, 2, u"$"},
      {u"$9", two, 2, u"(missing parameter in QelDescStr::parameterize)"},
      {u"cost: 5$", two, 2, u"cost: 5$"},
      {u"$-$ $.", two, 2, u"$-$ $."},
      {u"$1$0", two, 2, u"2a.txt"},
      {u"[$A|$a]", eleven.data(), 11, u"[10|10]"},
      {u"$b", eleven.data(), 11, u"(missing parameter in QelDescStr::parameterize)"},
      {u"no placeholders", nullptr, 0, u"no placeholders"},
      {u"\U0001F600$0\U0001F600$1 $", two, 2, u"\U0001F600a.txt\U0001F6002 $"},
  };
  for (const Case& c : cases) {
    QelDescStr r;
    QelDescStr(c.pattern).parameterize(r, c.params, c.count);
    // The narrowed copy of the expected text only labels a failure; units outside ASCII are cut in
    // it.
    EXPECT_EQ(units_of(r), c.expected) << std::string(c.expected.begin(), c.expected.end());
    EXPECT_EQ(r.get_encoding(), QelEncoding::utf16);
  }
  QelDescStr r;
  QelDescStr().parameterize(r, two, 2);
  EXPECT_TRUE(r.is_empty());
  EXPECT_EQ(r.get_encoding(), QelEncoding::unspecified);
  const QelDescStr empty_param[] = {QelDescStr(u"")};
  // When the only content is an empty parameter, the result is empty and labelled US-ASCII, not
  // with the pattern's UTF-16.
  QelDescStr(u"$0").parameterize(r, empty_param, 1);
  EXPECT_TRUE(r.is_empty());
  EXPECT_EQ(r.get_encoding(), QelEncoding::us_ascii);
  // Parameters in other encodings are converted to the pattern's.
  const QelDescStr mixed[] = {u8s("\xC3\xA9"), QelDescStr("x", -1, QelEncoding::cp1252)};
  u8s("<$0$1>").parameterize(r, mixed, 2);
  EXPECT_EQ(bytes_of(r), "<\xC3\xA9x>");
  EXPECT_EQ(r.get_encoding(), QelEncoding::utf8);
}

TEST(DescStrNumbers, ParameterizeSwitchesToUtf8) {
  // A Latin-1 pattern and a parameter it cannot hold: the result is UTF-8.
  const QelDescStr params[] = {QelDescStr(u"\u4E00"), QelDescStr("\xE9", -1, QelEncoding::cp1252)};
  QelDescStr r;
  // U+4E00 has no place in the pattern's code page. After the switch, the byte E9 in the pattern
  // and the one in the second parameter both have to become C3 A9, so text of either origin is
  // converted.
  QelDescStr("caf\xE9 $0 $1", -1, QelEncoding::cp1252).parameterize(r, params, 2);
  EXPECT_EQ(r.get_encoding(), QelEncoding::utf8);
  EXPECT_EQ(bytes_of(r), "caf\xC3\xA9 \xE4\xB8\x80 \xC3\xA9");
  // A parameter that not even UTF-8 can take fails with the conversion's
  // code and a text, whether the pattern had to switch first or was UTF-8.
  const QelDescStr unconvertible[] = {QelDescStr(reinterpret_cast<const uint8_t*>("ab"), 2, 4242)};
  // The three patterns cover the switch to UTF-8, a UTF-8 pattern and a UTF-16 one. ADD_FAILURE
  // lets the loop go on to the next pattern, where FAIL would leave the test.
  for (const QelDescStr& pattern : {QelDescStr("x $0", -1, QelEncoding::cp1252), u8s("x $0"), QelDescStr(u"x $0")}) {
    try {
      pattern.parameterize(r, unconvertible, 1);
      ADD_FAILURE() << "no error for a pattern in " << pattern.get_encoding();
    } catch (const QelError& e) {
      EXPECT_EQ(e.code(), QEL_ERR_NO_MAPPING);
      EXPECT_EQ(thread_text(), u"in QelDescStr::parameterize(const QelDescStr*)") << pattern.get_encoding();
    }
  }
  // Checks that an error is raised at all. The try block below would pass silently if nothing were
  // thrown; it is there for the code and the text.
  EXPECT_THROW(QelDescStr("$0", -1, 37).parameterize(r, params, 2), QelError);
  try {
    QelDescStr("$0", -1, 37).parameterize(r, params, 2);
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(thread_text(), u"in QelDescStr::parameterize, EBCDIC not yet handled");
  }
}

TEST(DescStrNumbers, ParameterizeForms) {
  QelDescStr pattern(u"$0-$1-$2");
  QelDescStr r;
  // The count 2 covers $0 and $1, so $2 gets the message for a missing parameter.
  pattern.parameterize_args(r, 2, u8s("a"), u8s("b"));
  EXPECT_EQ(units_of(r), u"a-b-(missing parameter in QelDescStr::parameterize)");
  try {
    // A count of 6 is refused with an error rather than filled with missing parameters.
    pattern.parameterize_args(r, 6);
    FAIL();
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
  }
  pattern.parameterize_list(r, list_of({u8s("x"), u8s("y"), u8s("z")}));
  EXPECT_EQ(units_of(r), u"x-y-z");
  QelDescStr(u"[$0]").parameterize_list(r, list_of({u8s("solo")}));
  EXPECT_EQ(units_of(r), u"[solo]");
  // An empty list is valid: the placeholder gets the message, as with a count that is too small.
  QelDescStr(u"[$0]").parameterize_list(r, CQELList<QelDescStr>());
  EXPECT_EQ(units_of(r), u"[(missing parameter in QelDescStr::parameterize)]");
  FixedStorage<QelDescStr> array;
  // The items must exist before they can be assigned through item().
  ASSERT_TRUE(array.set_count(3));
  *array.item(0) = u8s("1");
  *array.item(1) = u8s("2");
  *array.item(2) = u8s("3");
  pattern.parameterize_array(r, array);
  EXPECT_EQ(units_of(r), u"1-2-3");
}

TEST(DescStrNumbers, ErrorTextsWithParameters) {
  try {
    // The constructor substitutes the parameters itself, so the thread's error text is complete by
    // the time the error is caught. The empty strings fill the slots the message does not use.
    throw QelError(QEL_ERR_NOT_FOUND, QelDescStr(u"File $0 not found ($1)"), u8s("a.txt"), u8s("2"), QelDescStr(), QelDescStr(),
                   QelDescStr());
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_NOT_FOUND);
    EXPECT_EQ(thread_text(), u"File a.txt not found (2)");
  }
}
