#pragma once
// Test helpers: the content of a string as bytes or UTF-16 units, and the
// calling thread's last error text.
#include <string>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

inline std::string bytes_of(const QelDescStr& s) {
  const uint8_t* d = s.get_data();
  return d ? std::string(reinterpret_cast<const char*>(d), s.byte_length()) : std::string();
}

inline std::u16string units_of(const QelDescStr& s) {
  const uint8_t* d = s.get_data();
  return d ? std::u16string(reinterpret_cast<const char16_t*>(d), s.byte_length() / 2) : std::u16string();
}

inline std::u16string thread_text() { return units_of(QelError::get_thread_description().text); }
