// Texts that end inside a multi-byte sequence: every walker over outside
// text reads the cut sequence as one invalid code point and never past the
// last byte. The texts are 8 bytes long, so their buffers have no slack and
// AddressSanitizer sees any read beyond the end.
#include <string>

#include <gtest/gtest.h>

#include "foundation/text/qel_codecs.h"
#include "foundation/text/qel_escape.h"
#include "foundation/io/qel_file_name.h"

namespace {

QelDescStr bytes(const std::string& b, uint32_t encoding) {
  return QelDescStr(b.data(), static_cast<int64_t>(b.size()), encoding);
}
QelDescStr utf8(const std::string& b) { return bytes(b, QelEncoding::utf8); }

TEST(TruncatedText, EscapesAndNaturalOrder) {
  QelDescStr out;
  // The octal escape stays unread to the end: 'y' is no hexadecimal digit.
  const QelDescStr cut = utf8("abcd\\xy\xF0");
  ASSERT_EQ(cut.byte_length(), 8u);
  EXPECT_TRUE(qel_c_unescape(cut, out));
  EXPECT_EQ(out.byte_length(), 7u);  // "abcdxy" and the lone lead byte

  // Eleven ASCII bytes that unescape to eight ending in F0, escaped again.
  QelDescStr unescaped;
  ASSERT_TRUE(qel_c_unescape(utf8("abcdefg\\360"), unescaped));
  ASSERT_EQ(unescaped.byte_length(), 8u);
  const QelDescStr exact = utf8(std::string(reinterpret_cast<const char*>(unescaped.get_data()), 8));
  QelDescStr escaped;
  EXPECT_TRUE(qel_c_escape(exact, escaped, QelCEscapeOptions()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(escaped.get_data()), escaped.byte_length()), "abcdefg\\360");

  const QelDescStr digits = utf8("abcdefg\xF0");
  const QelDescStr other = utf8("abcdefg\xF0");
  QelNaturalComparator numeric;
  EXPECT_EQ(qel_natural_compare(numeric, digits, other, 0, false), 0);
  const QelDescStr run_a = utf8("a1234567"), run_b = utf8("a123456\xF0");
  // 1234567 against 123456 (the cut byte ends the run).
  EXPECT_EQ(qel_natural_compare(numeric, run_a, run_b, 0, false), 1);
  EXPECT_EQ(qel_natural_compare(numeric, run_b, run_a, 0, false), -1);
}

TEST(TruncatedText, Codecs) {
  QelGuid guid;
  EXPECT_EQ(QelGuid::parse(utf8("0123456\xF0"), guid).code(), QEL_ERR_INCONSISTENT);
  QelColour colour;
  EXPECT_EQ(colour.parse(utf8("#1234a\xE2\xF0")).code(), QEL_ERR_BAD_FORMAT);
  // Three units of a cut sequence: no digits.
  uint8_t out[4] = {};
  EXPECT_FALSE(decode_hexadecimal_string(utf8("123456\xE2\x82"), out, 4));
}

TEST(TruncatedText, CommonPartOfFileNames) {
  const CQELFileName a(utf8("/a/bcdx\xF0")), b(utf8("/a/bcdx\xF0"));
  int64_t other = 0;
  EXPECT_EQ(a.CommonPart(b, 0, &other), 8);
  EXPECT_EQ(other, 8);
  const CQELFileName shorter(utf8("/a/bcdx"));
  EXPECT_EQ(a.CommonPart(shorter, 0, &other), 2);

  // UTF-16 ending in a lone lead surrogate.
  const CQELFileName w(bytes(std::string("/\0a\0b\0\x3D\xD8", 8), QelEncoding::utf16));
  const CQELFileName w2(bytes(std::string("/\0a\0b\0\x3D\xD8", 8), QelEncoding::utf16));
  EXPECT_EQ(w.CommonPart(w2, 0, &other), 4);
  EXPECT_EQ(w.CommonPart(w2, 1, &other), 4);
}

}  // namespace
