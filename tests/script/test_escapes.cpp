// Backslash escapes of script string literals, both ways.
#include <gtest/gtest.h>

#include "script_test_util.h"

namespace {

std::string encoded(const QelDescStr& text) {
  QelDescStr out;
  EXPECT_TRUE(encode_script_string_escapes(text, out));
  return utf8(out);
}

QelDescStr decoded(const QelDescStr& text) {
  QelDescStr out;
  EXPECT_TRUE(decode_script_string_escapes(text, out));
  return out;
}

}  // namespace

TEST(ScriptEscapes, Encode) {
  EXPECT_EQ(encoded(QEL_STR(u"\t\"\u00e9")), "\\t\\\"\u00e9");
  EXPECT_EQ(encoded(QEL_STR(u"plain")), "plain");
  std::u16string controls = {0, 1, 8, 11, 12, 13, 31, u'\'', u'\\', 127};
  EXPECT_EQ(encoded(QelDescStr(controls.data(), static_cast<int64_t>(controls.size()))),
            std::string("\\0\\x01\\b\\v\\f\\r\\x1F\\'\\\\\x7f"));
  // In the text's own encoding.
  QelDescStr latin(reinterpret_cast<const uint8_t*>("a\n\xe9"), 3, QelEncoding::cp1252);
  QelDescStr out;
  ASSERT_TRUE(encode_script_string_escapes(latin, out));
  EXPECT_EQ(out.get_encoding(), QelEncoding::cp1252);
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
  for (char16_t c = 0; c < 40; ++c) all.push_back(c);
  QelDescStr text(all.data(), static_cast<int64_t>(all.size()));
  QelDescStr body;
  ASSERT_TRUE(encode_script_string_escapes(text, body));
  EXPECT_TRUE(decoded(body) == text);
}
