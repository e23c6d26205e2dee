#pragma once
// Shared by the fuzz targets that read their input as a script of small
// steps: a byte at a time (an operation, a choice) and short pieces of bytes
// each led by its length (modulo 16), all over one exactly sized heap copy
// of the input, so that a read one byte past its end is an AddressSanitizer
// report.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace fuzz {

class ByteScript {
 public:
  ByteScript(const uint8_t* data, size_t size) : m_copy(new char[size ? size : 1]) {
    if (size) std::memcpy(m_copy.get(), data, size);
    m_input = std::string_view(m_copy.get(), size);
  }

  // The next byte, or -1 at the end.
  int take() {
    if (m_input.empty()) return -1;
    const int byte = static_cast<unsigned char>(m_input.front());
    m_input.remove_prefix(1);
    return byte;
  }
  // A short piece: its length byte (modulo 16), then that many bytes, fewer
  // at the end; empty at the end. It points into the copy, which lives as
  // long as the script.
  std::string_view text() {
    const int length = take();
    if (length < 0) return {};
    const size_t count = std::min<size_t>(static_cast<size_t>(length % 16), m_input.size());
    const std::string_view piece = m_input.substr(0, count);
    m_input.remove_prefix(count);
    return piece;
  }

 private:
  std::unique_ptr<char[]> m_copy;
  std::string_view m_input;
};

}  // namespace fuzz
