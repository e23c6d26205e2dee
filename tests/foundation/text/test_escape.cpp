// Text escaping, natural order (against sort -V) and numbered names.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wx/string.h>

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_escape.h"
#include "foundation/io/qel_os.h"

namespace {

// Brings a result of whatever encoding to UTF-8 bytes, so expectations can be plain literals. The
// encoding itself is lost here and has to be checked through get_encoding.
std::string u8(const QelDescStr& s) { return std::string(s.to_wx_string().utf8_str()); }
QelDescStr utf8(const std::string& s) { return QelDescStr(s.data(), static_cast<int64_t>(s.size()), QelEncoding::utf8); }
// The length is counted in UTF-16 units and passed explicitly, so a zero unit inside the text is
// kept.
QelDescStr utf16(const std::u16string& s) {
  return QelDescStr(s.data(), static_cast<int64_t>(s.size()), QelEncoding::utf16);
}

TEST(UrlEscape, KeepsWhatItMayAndEscapesTheRest) {
  QelDescStr text = QEL_STR(u"a b/c");
  // The flags, in order, add the space, the characters from U+0080 and separators such as the
  // slash to what is escaped.
  EXPECT_EQ(u8(qel_url_escape(text, false, false, false)), "a b/c");
  EXPECT_EQ(u8(qel_url_escape(text, true, false, false)), "a%20b/c");
  EXPECT_EQ(u8(qel_url_escape(text, true, false, true)), "a%20b%2fc");
  EXPECT_EQ(qel_url_escape(text, true, false, true).get_encoding(), 65563u);
  EXPECT_EQ(u8(qel_url_escape(QEL_STR(u"x\\y#?=%~-._$&,:@"), false, false, true)), "x%5cy%23%3f%3d%25~-._$&,:@");
  // With the second flag set, a character beyond ASCII is written as its UTF-8 bytes: U+00E9
  // becomes %c3%a9 and U+263A becomes %e2%98%ba.
  EXPECT_EQ(u8(qel_url_escape(QEL_STR(u8"caf\u00e9 \u263a"), true, true, false)), "caf%c3%a9%20%e2%98%ba");
  // Kept characters from U+0080 stay themselves.
  EXPECT_EQ(u8(qel_url_escape(QEL_STR(u8"caf\u00e9 \U0001F600"), true, false, false)), "caf\u00e9%20\U0001F600");
  EXPECT_TRUE(qel_url_escape(QEL_STR(u""), true, true, true).is_empty());
  // Bytes of no valid sequence are escaped, and what follows them keeps its
  // own rule (a "#" after a stray lead byte is escaped too).
  QelDescStr broken(reinterpret_cast<const uint8_t*>("a\xFF" "b\xC3#c\xE2\x82"), 8, QelEncoding::utf8);
  // FF can start no sequence, C3 is followed by "#" instead of a continuation byte, and E2 82
  // breaks off before its third byte. Each of these bytes is escaped by itself, while b and c
  // stay.
  EXPECT_EQ(u8(qel_url_escape(broken, false, false, false)), "a%ffb%c3%23c%e2%82");
  // C0 AF is an overlong form of the slash and ED A0 80 encodes a surrogate, both invalid in
  // UTF-8, so their bytes are escaped one by one. The valid C3 A9 after them stays a character.
  QelDescStr overlong(reinterpret_cast<const uint8_t*>("\xC0\xAF\xED\xA0\x80\xC3\xA9"), 7, QelEncoding::utf8);
  EXPECT_EQ(u8(qel_url_escape(overlong, false, false, false)), "%c0%af%ed%a0%80\u00e9");
}

TEST(CEscape, UnescapesTheListedForms) {
  // An octal escape takes at most three digits, so \0017 is U+0001 followed by 7, and \400 is 256,
  // or U+0100. \x needs two hexadecimal digits; without them just the backslash goes, as for any
  // unlisted letter such as \q.
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"a\\nb", u"a\nb"},          {u"x\\101y", u"xAy"},     {u"\\q", u"q"},
      {u"\\0017", u"\0017"},        {u"\\x41\\x4a", u"AJ"},   {u"\\x4", u"x4"},
      {u"\\xZZ", u"xZZ"},           {u"\\u263A!", u"\u263A!"}, {u"\\uD83D\\uDE00", u"\U0001F600"},
      {u"\\\"\\'\\\\", u"\"'\\"},   {u"\\b\\f\\r\\t\\v", u"\b\f\r\t\v"}, {u"\\0", u"\0"},
      {u"\\400", u"\u0100"},
  };
  for (const Case& c : cases) {
    QelDescStr out;
    std::u16string in(c.in);
    std::u16string want = c.out;
    // The expected text is read as a zero-terminated string, so a lone U+0000 arrives empty and is
    // put back here. A case that really expects empty output would need another form.
    if (want.empty() && c.out[0] == 0) want.push_back(0);
    ASSERT_TRUE(qel_c_unescape(utf16(in), out)) << u8(utf16(in));
    EXPECT_EQ(std::u16string(out.wc_str(), static_cast<size_t>(out.length())), want) << u8(utf16(in));
  }
  QelDescStr out;
  // A backslash at the very end has nothing to escape and makes the call fail.
  EXPECT_FALSE(qel_c_unescape(QEL_STR(u"ab\\"), out));
  // Without a backslash: a shared copy.
  QelDescStr plain = QEL_STR(u8"plain");
  ASSERT_TRUE(qel_c_unescape(plain, out));
  int64_t offset = -1;
  EXPECT_TRUE(out.is_inside(plain, &offset));
  // In a one-byte encoding an octal escape is one byte; \u makes UTF-16.
  ASSERT_TRUE(qel_c_unescape(QEL_STR(u8"a\\303\\251"), out));
  // \303 and \251 are the bytes C3 and A9, which read together as one é in UTF-8.
  EXPECT_EQ(out.get_encoding(), 65001u);
  EXPECT_EQ(u8(out), "a\u00e9");
  ASSERT_TRUE(qel_c_unescape(QEL_STR(u8"\u00e9\\u263A"), out));
  EXPECT_EQ(out.get_encoding(), 65563u);
  EXPECT_EQ(u8(out), "\u00e9\u263A");
}

TEST(CEscape, WritesTheListedForms) {
  // These initializers go by position: the first flag allows letter escapes such as \n, the fourth
  // octal and the fifth hexadecimal ones. Reordering the fields would still compile but change
  // what the tests ask for.
  QelCEscapeOptions letters{true, false, false, false, false};
  QelCEscapeOptions octal{false, false, false, true, false};
  QelCEscapeOptions hex{false, false, false, false, true};
  QelCEscapeOptions all;
  // An octal escape is as short as the next character allows: U+0001 before x is \1, but before 7
  // it is padded to \001, since \17 would read back as 15. A character above U+FFFF is written as
  // its two surrogates.
  struct Case {
    const char16_t* in;
    QelCEscapeOptions options;
    const char* out;
  } cases[] = {
      {u"\n7", letters, "\\n7"},
      {u"\0017", octal, "\\0017"},
      {u"\001x", octal, "\\1x"},
      {u"\u263A", hex, "\\u263A"},
      {u"\U0001F600", hex, "\\uD83D\\uDE00"},
      {u"\x07z", hex, "\\x07z"},
      {u"\x07" u"A0", hex, "\\x07A0"},   // hexadecimal escapes have a fixed width
      {u"say \"hi\"\\", all, "say \\\"hi\\\"\\\\"},
      {u"tab\there", all, "tab\\there"},
      {u"\x7F~", all, "\x7F~"},
  };
  for (const Case& c : cases) {
    std::u16string in(c.in);
    if (in.empty()) in.push_back(0);
    QelDescStr out;
    ASSERT_TRUE(qel_c_escape(utf16(in), out, c.options)) << c.out;
    EXPECT_EQ(u8(out), c.out);
  }
  QelDescStr out;
  // The literal is split because C++ would otherwise take the A as a further digit of \x07. A is
  // no octal digit, so the short form \7 is enough.
  ASSERT_TRUE(qel_c_escape(utf16(u"\x07" u"A"), out, all));
  EXPECT_EQ(u8(out), "\\7A");  // octal wins over hexadecimal, so no digit follows a \x
  // Three octal digits reach no further than 777, or 511, so U+263A cannot be written when octal
  // is the one form allowed, and the call returns false.
  EXPECT_FALSE(qel_c_escape(QEL_STR(u"\u263A"), out, octal));
  // With all forms switched off a newline has no way to be written, which is reported as failure.
  EXPECT_FALSE(qel_c_escape(QEL_STR(u"\n"), out, QelCEscapeOptions{false, false, false, false, false}));
  // Letter escapes are off, so the quote is written by its value, 34, which is 42 in octal.
  ASSERT_TRUE(qel_c_escape(QEL_STR(u"\""), out, octal));
  EXPECT_EQ(u8(out), "\\42");
  // UTF-8 text: octal escapes are the bytes of the character, unless a
  // hexadecimal escape may carry it.
  ASSERT_TRUE(qel_c_escape(QEL_STR(u8"\u00e9"), out, octal));
  EXPECT_EQ(u8(out), "\\303\\251");
  EXPECT_EQ(out.get_encoding(), 65001u);
  ASSERT_TRUE(qel_c_escape(QEL_STR(u8"\u00e9\u0100"), out, all));
  EXPECT_EQ(u8(out), "\\xE9\\u0100");
}

TEST(CEscape, EscapedTextReadsBackUnchanged) {
  std::mt19937 rng(11);
  // Digits, hexadecimal letters and x stand beside control characters, so an escape that takes in
  // too much of what follows shows up. The values above U+FFFF need surrogate pairs in UTF-16.
  const char32_t pool[] = {U'a', U'7', U'0', U'F', U'f', U'x', U'\\', U'"', U'\'', U'\n', U'\t', U'\r', 0, 1, 7,
                           0x1F, 0x7F, 0x80, 0xA0, 0xE9, 0xFF, 0x100, 0x263A, 0xFFFD, 0x1F600, 0x10FFFF};
  // Hexadecimal escapes are allowed in every set, because with octal alone a character such as
  // U+263A can make the escape fail. A new set without them could break the assertion on
  // qel_c_escape.
  const QelCEscapeOptions option_sets[] = {
      {true, true, false, true, true},   {false, false, false, false, true}, {false, true, false, false, true},
      {true, false, false, true, true},  {true, true, false, false, true},
  };
  for (int round = 0; round < 3000; ++round) {
    std::u32string text;
    // The length runs from 0 to 9, so the empty text is tried as well.
    for (size_t n = rng() % 10; n > 0; --n) text.push_back(pool[rng() % (sizeof pool / sizeof pool[0])]);
    QelDescStr original(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size() * 4),
                        QelEncoding::utf32);
    for (uint32_t encoding : {QelEncoding::utf16, QelEncoding::utf8}) {
      QelDescStr source = original.get_converted(encoding, 1);
      for (const QelCEscapeOptions& options : option_sets) {
        QelDescStr escaped, back;
        ASSERT_TRUE(qel_c_escape(source, escaped, options));
        ASSERT_TRUE(qel_c_unescape(escaped, back)) << u8(escaped);
        ASSERT_EQ(back.compare(source, 0), 0) << u8(escaped);
      }
    }
  }
  // A single-byte code page with octal escapes only.
  QelDescStr latin(reinterpret_cast<const uint8_t*>("\x80\x01" "7\xFF\\"), 5, 1252);
  QelDescStr escaped, back;
  ASSERT_TRUE(qel_c_escape(latin, escaped, QelCEscapeOptions{false, true, false, true, false}));
  ASSERT_TRUE(qel_c_unescape(escaped, back));
  EXPECT_EQ(back, latin);
}

TEST(Repair, ReplacesInvalidSequences) {
  QelDescStr bad(reinterpret_cast<const uint8_t*>("a\xFF" "b\xC3"), 4, QelEncoding::utf8);
  QelDescStr out;
  uint32_t count = 0;
  // FF and the C3 cut off at the end are two separate faults, hence a count of 2. The result stays
  // in the encoding of the source although the replacement is UTF-16.
  qel_replace_invalid_sequences(out, bad, QEL_STR(u"\uFFFD"), &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(out.get_encoding(), 65001u);
  EXPECT_EQ(u8(out), "a\uFFFDb\uFFFD");
  const char16_t lone[] = {u'x', 0xD800, u'y'};
  qel_replace_invalid_sequences(out, QelDescStr(lone, 3), QEL_STR("?"), &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(u8(out), "x?y");
  QelDescStr good = QEL_STR(u8"fine \u00e9");
  // The count still holds 1 from the call before, so the zero shows that it is written even when
  // nothing is replaced. The result then shares the source's storage.
  qel_replace_invalid_sequences(out, good, QEL_STR("?"), &count);
  EXPECT_EQ(count, 0u);
  int64_t offset = -1;
  EXPECT_TRUE(out.is_inside(good, &offset));
}

TEST(Quoting, QuotesAndShellEscapesForDisplay) {
  EXPECT_EQ(u8(qel_quote(QEL_STR(u8"a b"))), "\"a b\"");
  EXPECT_EQ(qel_quote(QEL_STR(u8"a b")).get_encoding(), 65001u);
  EXPECT_EQ(u8(qel_shell_escape_short(QEL_STR(u"it's a\\b"))), "it\\'s\\ a\\\\b");
  EXPECT_EQ(u8(qel_shell_escape(QEL_STR(u"$(rm -rf *) && `x`;"))),
            "\\$\\(rm\\ -rf\\ \\*\\)\\ \\&\\&\\ \\`x\\`\\;");
  // The set is a list of code points with its size passed separately. The prefix goes before each
  // member found, and the character itself stays.
  const uint32_t set[] = {'a'};
  EXPECT_EQ(u8(qel_escape_set(QEL_STR(u"banana"), set, 1, QEL_STR(u"^"))), "b^an^an^a");
  QelDescStr untouched = QEL_STR(u"none");
  EXPECT_EQ(u8(qel_escape_set(untouched, set, 1, QEL_STR(u"^"))), "none");
}

TEST(NaturalOrder, NumbersCompareByValueFromTheStartOfTheirRun) {
  QelNaturalComparator numeric;
  QelNaturalComparator plain;
  plain.options = 0;
  // For a12 and a1x the difference lies inside a number, so comparison goes back to the start of
  // the run: 12 against 1 gives 1, while plain order sees 2 before x. file010 and file10 have
  // equal values, and the leading zero decides. The 20-digit number exceeds 64 bits, so values
  // cannot simply be held in an integer.
  struct Case {
    const char* a;
    const char* b;
    int numeric, plain;
  } cases[] = {
      {"file9", "file10", -1, 1},   {"file19", "file100", -1, 1}, {"file010", "file10", -1, -1},
      {"a12", "a1x", 1, -1},        {"a1", "a1x", -1, -1},         {"x2y10", "x2y9", 1, -1},
      {"abc", "abd", -1, -1},       {"", "a", -1, -1},            {"10", "9", 1, -1},
      {"v1.10", "v1.9", 1, -1},     {"same", "same", 0, 0},        {"99999999999999999999", "100000000000000000000", -1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qel_natural_compare(numeric, utf8(c.a), utf8(c.b), 0, false), c.numeric) << c.a << " " << c.b;
    // Swapping the arguments must flip the sign, which sorting with this comparator relies on.
    EXPECT_EQ(qel_natural_compare(numeric, utf8(c.b), utf8(c.a), 0, false), -c.numeric) << c.a << " " << c.b;
    EXPECT_EQ(qel_natural_compare(plain, utf8(c.a), utf8(c.b), 0, false), c.plain) << c.a << " " << c.b;
  }
  int64_t match = -1;
  // Option 1 ignores case, so F matches f and the match length is 4, up to where the numbers 9 and
  // 10 begin.
  EXPECT_EQ(qel_natural_compare(numeric, QEL_STR(u"File9"), QEL_STR(u8"file10"), 1, false, &match), -1);
  EXPECT_EQ(match, 4);
  // With the last flag set, a first text that begins with the second counts as equal.
  EXPECT_EQ(qel_natural_compare(numeric, QEL_STR(u"abc"), QEL_STR(u"ab"), 0, true), 0);
  // Option 2 ignores accents as well as case, so the words agree and 2 against 10 decides.
  EXPECT_EQ(qel_natural_compare(numeric, QEL_STR(u"\u00c9t\u00e92"), QEL_STR(u"ete10"), 2, false), -1);
  // Encodings that must be converted to compare.
  QelDescStr latin(reinterpret_cast<const uint8_t*>("caf\xE9" "9"), 5, 1252);
  EXPECT_EQ(qel_natural_compare(numeric, latin, QEL_STR(u8"caf\u00e910"), 0, false), -1);
  // The comparison above needs the same conversion and succeeds without a match pointer; asking
  // for the length is what makes it throw.
  EXPECT_THROW(qel_natural_compare(numeric, latin, QEL_STR(u8"x"), 0, false, &match), QelError);
  // A Unicode first text is not converted: the match length is in its units.
  EXPECT_EQ(qel_natural_compare(numeric, QEL_STR(u8"caf\u00e9x"), latin, 0, false, &match), 1);
  // The match is caf plus the two UTF-8 bytes of é, 5 units rather than 4 characters.
  EXPECT_EQ(match, 5);
  EXPECT_TRUE(numeric.less(QEL_STR(u"file2"), QEL_STR(u"file10")));
}

TEST(NaturalOrder, AgreesWithSortVersion) {
  std::vector<std::string> names;
  // The names are all different, so there is one correct order and the unstable std::sort can be
  // compared with the tool's output line by line.
  for (int major : {1, 2, 9, 10, 11, 19, 100, 101})
    for (int minor : {0, 3, 12, 200}) names.push_back("pkg" + std::to_string(major) + "-r" + std::to_string(minor) + ".tar");
  for (int n : {1, 2, 7, 10, 19, 20, 99, 100, 1000, 123456789}) names.push_back("img" + std::to_string(n) + ".png");
  std::shuffle(names.begin(), names.end(), std::mt19937(5));

  QelDescStr dir = qel_create_temp_directory();
  std::string list_path;
  ASSERT_EQ(qel_native_path_bytes(dir, list_path), QEL_OK);
  std::string file = list_path + "/names";
  {
    // The inner block closes the stream, and so flushes it, before sort opens the file.
    std::ofstream out(file);
    for (const std::string& n : names) out << n << "\n";
  }
  // The C locale keeps the expected order independent of the machine's settings.
  std::string command = "LC_ALL=C sort -V " + file;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> expected;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    expected.push_back(s);
  }
  pclose(p);
  // Removed before the size assertion, which would leave the test early and the directory behind.
  EXPECT_EQ(QelFileSystem::remove(dir, true, true).code(), QEL_OK);
  ASSERT_EQ(expected.size(), names.size());

  QelNaturalComparator comparator;
  std::vector<std::string> ours = names;
  std::sort(ours.begin(), ours.end(),
            [&](const std::string& a, const std::string& b) { return comparator.less(utf8(a), utf8(b)); });
  EXPECT_EQ(ours, expected);
}

TEST(NumericOrText, NumbersFirstThenText) {
  EXPECT_EQ(qel_numeric_or_text_compare(QEL_STR(u"10"), QEL_STR(u"9")), 1);
  EXPECT_EQ(qel_numeric_or_text_compare(QEL_STR(u"-3"), QEL_STR(u"2")), -1);
  EXPECT_EQ(qel_numeric_or_text_compare(QEL_STR(u"10"), QEL_STR(u"abc")), -1);
  EXPECT_EQ(qel_numeric_or_text_compare(QEL_STR(u"abc"), QEL_STR(u"10")), 1);
  EXPECT_EQ(qel_numeric_or_text_compare(QEL_STR(u"abc"), QEL_STR(u"abd")), -1);
  EXPECT_EQ(qel_numeric_or_text_compare(QEL_STR(u"7"), QEL_STR(u8"7")), 0);
  auto reversed = [](int64_t a, int64_t b) { return a < b ? 1 : a > b ? -1 : 0; };
  // The replacement stays in force after the call and would affect later comparisons, so the
  // previous function is kept and put back below.
  QelNumberComparison previous = qel_set_number_comparison(reversed);
  EXPECT_EQ(qel_numeric_or_text_compare(QEL_STR(u"10"), QEL_STR(u"9")), -1);
  qel_set_number_comparison(previous);
  EXPECT_EQ(qel_numeric_or_text_compare(QEL_STR(u"10"), QEL_STR(u"9")), 1);
}

TEST(NumberedNames, TakeTheFirstFreeNumber) {
  CQELList<QelDescStr> taken;
  QelDescStr result;
  int32_t number = 0;
  qel_numbered_name(result, taken, QEL_STR(u"Copy "), QEL_STR(u""), false, 0, &number);
  EXPECT_EQ(u8(result), "Copy 1");
  EXPECT_EQ(number, 1);
  taken.push_back(QEL_STR(u"Copy 1"));
  taken.push_back(QEL_STR(u"Copy 3"));
  taken.push_back(QEL_STR(u"Copy x"));
  taken.push_back(QEL_STR(u"Other 2"));
  // Copy 1 and Copy 3 leave 2 as the first gap. Copy x carries no number, and Other 2 has another
  // prefix, so it does not occupy the 2.
  qel_numbered_name(result, taken, QEL_STR(u"Copy "), QEL_STR(u""), false, 0, &number);
  EXPECT_EQ(u8(result), "Copy 2");
  EXPECT_EQ(result.get_encoding(), 65001u);
  // With the flag set the gap at 2 is passed over and the result is one above the largest number,
  // 3 + 1.
  qel_numbered_name(result, taken, QEL_STR(u"Copy "), QEL_STR(u""), true, 0, &number);
  EXPECT_EQ(u8(result), "Copy 4");
  EXPECT_EQ(number, 4);
  // Option 1 ignores case, so Copy 1 blocks the number 1 for the prefix "copy "; with option 0
  // below nothing matches and 1 is free.
  qel_numbered_name(result, taken, QEL_STR(u"copy "), QEL_STR(u""), false, 1, &number);
  EXPECT_EQ(u8(result), "copy 2");
  qel_numbered_name(result, taken, QEL_STR(u"copy "), QEL_STR(u""), false, 0, &number);
  EXPECT_EQ(u8(result), "copy 1");

  CQELList<QelDescStr> files;
  files.push_back(QEL_STR(u"a1.txt"));
  files.push_back(QEL_STR(u"a2.txt"));
  files.push_back(QEL_STR(u"a3.doc"));
  // a3.doc has the prefix but not the suffix, so 3 is still free.
  qel_numbered_name(result, files, QEL_STR(u"a"), QEL_STR(u".txt"), false, 0, &number);
  EXPECT_EQ(u8(result), "a3.txt");
  // With the maximum: one more than the largest number, whatever its sign.
  CQELList<QelDescStr> negative;
  negative.push_back(QEL_STR(u"n-5"));
  negative.push_back(QEL_STR(u"n-9"));
  // The largest of -5 and -9 is -5, which gives -4. Without the flag, in the next call, the search
  // begins at 1 and finds it free.
  qel_numbered_name(result, negative, QEL_STR(u"n"), QEL_STR(u""), true, 0, &number);
  EXPECT_EQ(u8(result), "n-4");
  EXPECT_EQ(number, -4);
  qel_numbered_name(result, negative, QEL_STR(u"n"), QEL_STR(u""), false, 0, &number);
  EXPECT_EQ(u8(result), "n1");
  // Names in another encoding than the suffix: the number is still found.
  CQELList<QelDescStr> copies;
  copies.push_back(QEL_STR(u8"r\u00e9sum\u00e9 1 \u2013 copie"));
  copies.push_back(QEL_STR(u8"r\u00e9sum\u00e9 2 \u2013 copie"));
  qel_numbered_name(result, copies, QEL_STR(u"r\u00e9sum\u00e9 "), QEL_STR(u" \u2013 copie"), false, 0, &number);
  EXPECT_EQ(u8(result), "r\u00e9sum\u00e9 3 \u2013 copie");
  EXPECT_EQ(number, 3);

  // The wished name is not in the list, so it is used as it stands, and -1 says that no number was
  // given.
  qel_free_name(result, taken, QEL_STR(u"Fresh"), QEL_STR(u"Copy "), QEL_STR(u""), 0, &number);
  EXPECT_EQ(u8(result), "Fresh");
  EXPECT_EQ(number, -1);
  // Ignoring case, "copy 1" is already taken, so the prefix is numbered instead, and 2 is the
  // first free number.
  qel_free_name(result, taken, QEL_STR(u"copy 1"), QEL_STR(u"Copy "), QEL_STR(u""), 1, &number);
  EXPECT_EQ(u8(result), "Copy 2");
  EXPECT_EQ(number, 2);
}

}  // namespace
