#pragma once
// What the platform targets share: the input cut into texts at 0xFF bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_platform {

// The bytes up to the next 0xFF byte (or the end), which is passed over.
inline std::string piece(const uint8_t*& data, const uint8_t* end) {
  const uint8_t* start = data;
  while (data < end && *data != 0xff) ++data;
  std::string out(reinterpret_cast<const char*>(start), static_cast<size_t>(data - start));
  if (data < end) ++data;
  return out;
}

}  // namespace fuzz_platform
