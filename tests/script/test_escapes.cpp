// Backslash escapes of script string literals, both ways.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "script_test_util.h"

namespace {

// Gives the result as UTF-8 so tests can compare it with plain char literals; a refused encode is
// recorded as a failure but does not stop the caller.
std::string encoded(const QelDescStr& text) {
  QelDescStr out;
  EXPECT_TRUE(encode_script_string_escapes(text, out));
  return utf8(out);
}

// Returns the descriptor itself, not UTF-8, because callers also check which encoding the decoder
// chose.
QelDescStr decoded(const QelDescStr& text) {
  QelDescStr out;
  EXPECT_TRUE(decode_script_string_escapes(text, out));
  return out;
}

}  // namespace

TEST(ScriptEscapes, Encode) {
  EXPECT_EQ(encoded(QEL_STR(u"\t\"\u00e9")), "\\t\\\"\u00e9");
  EXPECT_EQ(encoded(QEL_STR(u"plain")), "plain");
  // The list starts with NUL, so the length must be passed along; a terminator search would see an
  // empty text.
  std::u16string controls = {0, 1, 8, 11, 12, 13, 31, u'\'', u'\\', 127};
  EXPECT_EQ(encoded(QelDescStr(controls.data(), static_cast<int64_t>(controls.size()))),
            std::string("\\0\\x01\\b\\v\\f\\r\\x1F\\'\\\\\x7f"));
  // In the text's own encoding.
  QelDescStr latin(reinterpret_cast<const uint8_t*>("a\n\xe9"), 3, QelEncoding::cp1252);
  QelDescStr out;
  ASSERT_TRUE(encode_script_string_escapes(latin, out));
  EXPECT_EQ(out.get_encoding(), QelEncoding::cp1252);
  // Compares raw bytes: three go in and four come out, since the newline becomes a backslash and
  // an n while \xe9 stays one byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.get_data()), out.byte_length()), "a\\n\xe9");
}

TEST(ScriptEscapes, Decode) {
  struct Case {
    const char16_t* text;
    const char* expected;
  } cases[] = {
      {u"\\q", "q"},          {u"\\x4", "x4"},        {u"\\x41\\u0042", "AB"}, {u"a\\", "a\\"},
      {u"\\'\\\"\\\\", "'\"\\"}, {u"\\n\\t\\r", "\n\t\r"}, {u"\\u00zz", "u00zz"}, {u"none", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8(decoded(QelDescStr(c.text))), c.expected) << c.expected;
  // \u makes the result UTF-16.
  QelDescStr ascii("\\u0041b", -1, QelEncoding::us_ascii);
  QelDescStr out = decoded(ascii);
  EXPECT_EQ(out.get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(utf8(out), "Ab");
  EXPECT_EQ(decoded(QelDescStr("\\x41", -1, QelEncoding::utf8)).get_encoding(), QelEncoding::utf8);
  // Round trip of every control character.
  std::u16string all;
  // Going up to 39 takes in both quote characters (34 and 39) besides the controls.
  for (char16_t c = 0; c < 40; ++c) all.push_back(c);
  QelDescStr text(all.data(), static_cast<int64_t>(all.size()));
  QelDescStr body;
  ASSERT_TRUE(encode_script_string_escapes(text, body));
  EXPECT_TRUE(decoded(body) == text);
}

namespace {

// Merges stderr into the output, so a syntax error reported by node shows up in the failed
// comparison. Returns an empty string if the pipe cannot be opened.
std::string run_node(const std::string& path) {
  std::string output;
  if (FILE* pipe = ::popen(("node " + path + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

// Must match what the generated script prints: lower-case hex without padding, joined by commas.
// The pair 0xd83d, 0xde00 gives "d83d,de00", and an empty text gives an empty string.
std::string hex_units(const std::u16string& units) {
  std::string out;
  char piece[8];
  for (size_t i = 0; i < units.size(); ++i) {
    std::snprintf(piece, sizeof(piece), i ? ",%x" : "%x", static_cast<unsigned>(units[i]));
    out += piece;
  }
  return out;
}

}  // namespace

// node reads every encoded literal back as the text it came from; where a
// NUL stands before a digit ("\0" then "1" is a legacy octal escape there)
// our own decoder judges instead.
TEST(ScriptEscapes, NodeReadsTheEncodedLiteralsBack) {
  if (std::system("command -v node > /dev/null") != 0) GTEST_SKIP() << "node is not installed";
  const std::u16string pool = {0,      1,      7,      8,      9,      10,     11,     12,     13,     14,
                               27,     31,     u'"',   u'\'',  u'\\',  u'0',   u'1',   u'7',   u'8',   u'x',
                               u'u',   u'a',   u' ',   127,    0xe9,   0x20ac, 0x2028, 0xfeff, 0xd83d};
  // The fixed seed yields the same texts on each run, so a failure can be repeated.
  std::mt19937 random(20261215);
  std::vector<std::u16string> texts;
  std::string program = "var t = [\n";
  std::vector<std::string> expected;
  int judged_here = 0;
  for (int n = 0; n < 400; ++n) {
    std::u16string text;
    const size_t length = random() % 12;
    for (size_t i = 0; i < length; ++i) {
      const char16_t c = pool[random() % pool.size()];
      text.push_back(c);
      if (c == 0xd83d) text.push_back(0xde00);  // whole pairs only: node reads UTF-8
    }
    QelDescStr body;
    ASSERT_TRUE(encode_script_string_escapes(QelDescStr(text.data(), static_cast<int64_t>(text.size())), body));
    bool nul_before_digit = false;
    // Written as i + 1 < size() because size() - 1 would wrap around for an empty text. Example:
    // NUL then '7' encodes to \07, which node would read as the single character 7.
    for (size_t i = 0; i + 1 < text.size(); ++i)
      if (text[i] == 0 && text[i + 1] >= u'0' && text[i + 1] <= u'9') nul_before_digit = true;
    if (nul_before_digit) {
      ++judged_here;
      EXPECT_TRUE(decoded(body) == QelDescStr(text.data(), static_cast<int64_t>(text.size()))) << utf8(body);
      // Skips both appends below, keeping the script's array and the expected lines in step.
      continue;
    }
    program += "  \"" + utf8(body) + "\",\n";
    expected.push_back(hex_units(text));
  }
  // split('') cuts between UTF-16 units, so a surrogate pair prints as two numbers, as in
  // hex_units.
  program += "];\nfor (var i = 0; i < t.length; i++)\n"
             "  console.log(t[i].split('').map(function (c) { return c.charCodeAt(0).toString(16) }).join(','));\n";
  const std::string path = ::testing::TempDir() + "escapes_node.js";
  {
    // The inner block closes the stream, flushing the script to disk before node opens it.
    std::ofstream file(path, std::ios::binary);
    file << program;
  }
  std::string want;
  for (const std::string& line : expected) want += line + "\n";
  EXPECT_EQ(run_node(path), want);
  // Both judges must have had work: the two counts add up to 400.
  EXPECT_GT(judged_here, 0);
  EXPECT_GT(expected.size(), 300u);
}
