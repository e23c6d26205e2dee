#pragma once
// Helpers of the XMLite sources: the encodings whose bytes can be scanned
// for the five markup characters, UTF-8 copies of strings, name equality and
// a growing byte buffer that becomes a string without a copy.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "xml/xmlite.h"

namespace XMLite::detail {

// True when every byte below 0x80 of the encoding is that ASCII character
// and no byte of a multi-byte character is below 0x80: UTF-8, US-ASCII and
// the single-byte code pages other than EBCDIC.
bool scans_as_ascii(uint32_t encoding);

// The string in UTF-8: shared when it is UTF-8 already or US-ASCII,
// converted (strictly; a failure raises QelError) otherwise.
QelDescStr to_utf8(const QelDescStr& text);

// UTF-8 bytes (the names and values of XmlSerializer::LeafAttribute) as a
// UTF-8 string of their own.
inline QelDescStr from_utf8(std::string_view text) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()),
                    QelEncoding::utf8);
}

// Byte equality for UTF-8 and US-ASCII strings, code-point equality through
// a conversion otherwise.
bool same_name(const QelDescStr& a, const QelDescStr& b);

// Code unit i of a string in its own byte order (0 beyond the end).
uint32_t unit_at(const QelDescStr& text, int64_t i);

// A byte buffer allocated with new[], adopted by the string at the end.
class ByteSink {
 public:
  ByteSink() = default;
  ~ByteSink() { delete[] m_data; }
  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;

  void append(const void* bytes, size_t n) {
    if (n == 0) return;
    if (n > m_capacity - m_size) grow(n);
    std::memcpy(m_data + m_size, bytes, n);
    m_size += n;
  }
  void append(char c) {
    if (m_size == m_capacity) grow(1);
    m_data[m_size++] = static_cast<uint8_t>(c);
  }
  // Room for n more bytes; the caller writes them at end() and commits.
  uint8_t* reserve(size_t n) {
    if (n > m_capacity - m_size) grow(n);
    return m_data + m_size;
  }
  void commit(size_t n) { m_size += n; }
  size_t size() const { return m_size; }
  // The bytes as a UTF-8 string; the sink is empty afterwards.
  QelDescStr take();

 private:
  void grow(size_t n);
  uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

// Appends the UTF-8 bytes [p, p + n) with the five characters replaced by
// their references and zero bytes dropped.
void append_escaped(ByteSink& sink, const EntityTable& table, const uint8_t* p, size_t n);

// The same for an attribute value, with a tab, a line feed and a carriage
// return written as the references "&#9;", "&#10;" and "&#13;": a reader
// turns each of them, written as it is, into a space (and a CR LF pair
// into one), so only a reference reads back as the character it was.
void append_escaped_attribute(ByteSink& sink, const EntityTable& table, const uint8_t* p, size_t n);

}  // namespace XMLite::detail
