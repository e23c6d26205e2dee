#pragma once
// Shared by the fuzz targets: the input as an exactly sized heap copy (so
// that a read one byte past its end is seen by AddressSanitizer), strings
// attached to such copies without the rounding of an owned buffer, and wx
// set up once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <wx/init.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"

namespace fuzz {

// Bytes of the input, each piece in its own exactly sized heap block.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  size_t left() const { return m_size - m_at; }
  uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | byte();
    return v;
  }
  // The next count bytes (fewer at the end) as a string of the encoding,
  // attached to a heap block of exactly that size.
  QelDescStr text(size_t count, uint32_t encoding) {
    count = std::min(count, left());
    const uint8_t* bytes = copy(m_data + m_at, count);
    m_at += count;
    QelDescStr s;
    s.attach(reinterpret_cast<const char*>(bytes), static_cast<int64_t>(count), encoding);
    return s;
  }
  // Up to the next 0xFF byte (or the end): a length-delimited piece.
  QelDescStr piece(uint32_t encoding) {
    size_t n = 0;
    while (m_at + n < m_size && m_data[m_at + n] != 0xFF) ++n;
    QelDescStr s = text(n, encoding);
    if (m_at < m_size) ++m_at;
    return s;
  }
  QelDescStr rest(uint32_t encoding) { return text(left(), encoding); }
  // A heap block of exactly count bytes holding these bytes; it lives until
  // the input is destroyed.
  const uint8_t* copy(const uint8_t* bytes, size_t count) {
    m_blocks.emplace_back(new uint8_t[count ? count : 1]);
    if (count) std::memcpy(m_blocks.back().get(), bytes, count);
    return m_blocks.back().get();
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
  std::vector<std::unique_ptr<uint8_t[]>> m_blocks;
};

// Encodings worth trying on outside text, chosen by a byte.
inline uint32_t encoding_of(uint8_t b) {
  static const uint32_t kEncodings[] = {QelEncoding::utf8, QelEncoding::utf16, QelEncoding::utf16_swapped,
                                        QelEncoding::utf32, QelEncoding::utf32_swapped, 1252,
                                        QelEncoding::us_ascii};
  return kEncodings[b % (sizeof kEncodings / sizeof kEncodings[0])];
}

inline void init_wx() { static wxInitializer initializer; }

}  // namespace fuzz
