#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/utf8.h"

namespace {

// Each form's bounds, and what the encoder writes as it comes for its
// callers to refuse first: surrogates and values above U+10FFFF.
TEST(Utf8Encoder, WritesEachRangeInItsForm) {
  struct Row {
    uint32_t cp;
    std::string bytes;
  };
  const Row rows[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD800, "\xED\xA0\x80"},
      {0xDFFF, "\xED\xBF\xBF"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xF4\x90\x80\x80"},
      {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
  };
  for (const Row& row : rows) {
    uint8_t out[platform::kUtf8MaxBytes + 1] = {0, 0, 0, 0, 0xAA};
    const size_t n = platform::utf8_encode(row.cp, out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), n), row.bytes) << std::hex << row.cp;
    EXPECT_EQ(out[platform::kUtf8MaxBytes], 0xAA) << "wrote past four bytes";
    std::string appended = "x";
    platform::utf8_append(appended, row.cp);
    EXPECT_EQ(appended, "x" + row.bytes) << std::hex << row.cp;
  }
}

}  // namespace
