#pragma once
// Fixtures shared by the text enumerator, editor and regular-expression
// tests: a text in memory read in fixed blocks that split code points
// anywhere (an unaligned base), and builders of random encoded texts.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_text_enumerator.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizer run time.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define BIVANE_TEST_SANITIZED 1
#endif

// The memory a long read holds: the highest live heap seen by sample(), and
// the growth of the process's peak resident size (meaningful only without
// sanitizers, whose allocators keep freed blocks in quarantine).
class MemoryWatch {
 public:
  MemoryWatch() : m_heap_start(live_heap()), m_rss_start(peak_rss_kb()) {}
  void sample() { m_heap_peak = std::max(m_heap_peak, live_heap()); }
  uint64_t heap_growth_mb() const { return m_heap_peak > m_heap_start ? (m_heap_peak - m_heap_start) >> 20 : 0; }
  uint64_t rss_growth_mb() const { return (peak_rss_kb() - m_rss_start) / 1024; }
  static constexpr bool rss_is_meaningful() {
#ifdef BIVANE_TEST_SANITIZED
    return false;
#else
    return true;
#endif
  }

  static uint64_t live_heap() {
#ifdef BIVANE_TEST_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
  }
  static uint64_t peak_rss_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss);
  }

 private:
  uint64_t m_heap_start;
  uint64_t m_heap_peak = 0;
  uint64_t m_rss_start;
};

// Bytes in memory as a text of the given encoding, read in blocks of
// block_size units through the default block reading.
class ChunkedText final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  // aligned: the caller knows that the blocks never split a code point.
  ChunkedText(std::string bytes, uint32_t encoding, uint32_t block_size, bool aligned = false)
      : m_bytes(std::move(bytes)), m_encoding(encoding), m_block_size(block_size),
        m_unit(QelMbcsTool::get_unit_size(encoding)), m_aligned(aligned) {}

  bool is_aligned() const override { return m_aligned; }
  void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override {
    ++reads;
    const uint64_t length = get_length();
    units_read = position >= length ? 0 : std::min(count, length - position);
    std::memcpy(buffer, m_bytes.data() + position * m_unit, units_read * m_unit);
  }
  uint32_t get_block_size() const override { return m_block_size; }
  uint64_t get_length() const override { return m_bytes.size() / m_unit; }
  uint32_t get_encoding() const override { return m_encoding; }

  const std::string& bytes() const { return m_bytes; }
  uint64_t reads = 0;

 private:
  std::string m_bytes;
  uint32_t m_encoding;
  uint32_t m_block_size;
  uint32_t m_unit;
  bool m_aligned;
};

inline std::string piece_bytes(const QelDescStr& s) {
  return std::string(reinterpret_cast<const char*>(s.get_data()), s.byte_length());
}

inline void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

inline void append_utf16le(std::string& out, uint32_t cp) {
  auto unit = [&](uint32_t u) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  };
  if (cp < 0x10000) {
    unit(cp);
  } else {
    unit(0xD800 + ((cp - 0x10000) >> 10));
    unit(0xDC00 + (cp & 0x3FF));
  }
}

// Random code points of every UTF-8 length (1 to 4 bytes), no surrogates.
inline std::vector<uint32_t> random_code_points(std::mt19937& rng, size_t count) {
  static const uint32_t samples[] = {'a', 'Z', '\n', 0xE9, 0x3B1, 0x20AC, 0x4E2D, 0xFFFD, 0x1F600, 0x10348};
  std::uniform_int_distribution<size_t> pick(0, std::size(samples) - 1);
  std::vector<uint32_t> out(count);
  for (auto& c : out) c = samples[pick(rng)];
  return out;
}

// Starts of code points, in code units, of a UTF-8 or UTF-16LE text.
inline std::vector<bool> code_point_starts(const std::string& bytes, uint32_t unit) {
  std::vector<bool> starts(bytes.size() / unit + 1, false);
  for (size_t i = 0; i < bytes.size() / unit; ++i) {
    if (unit == 1) {
      starts[i] = (static_cast<uint8_t>(bytes[i]) & 0xC0) != 0x80;
    } else {
      const uint32_t u = uint8_t(bytes[2 * i]) | (uint32_t(uint8_t(bytes[2 * i + 1])) << 8);
      starts[i] = !(u >= 0xDC00 && u <= 0xDFFF);
    }
  }
  starts.back() = true;
  return starts;
}
