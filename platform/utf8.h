#pragma once
// The one UTF-8 encoder of the tree: a code point as its one to four bytes.
//
// It encodes whatever it is given below 0x200000, surrogates and values
// above U+10FFFF included, in the form of their range; what a caller
// refuses (a lone surrogate of a file name, a character reference outside
// Unicode) it refuses before asking, and a caller that may meet 0x200000
// or more reports that itself.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The most bytes one code point takes.
inline constexpr size_t kUtf8MaxBytes = 4;

// The largest code point the encoder writes, plus one.
inline constexpr uint32_t kUtf8EncodableEnd = 0x200000;

// Writes cp (below kUtf8EncodableEnd) at out, which has room for
// kUtf8MaxBytes; answers the byte count.
constexpr size_t utf8_encode(uint32_t cp, uint8_t* out) noexcept {
  assert(cp < kUtf8EncodableEnd && "code point beyond UTF-8's four bytes");
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
  return 4;
}

// Appends cp (below kUtf8EncodableEnd) to a byte string.
inline void utf8_append(std::string& out, uint32_t cp) {
  uint8_t bytes[kUtf8MaxBytes];
  const size_t n = utf8_encode(cp, bytes);
  out.append(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace platform
