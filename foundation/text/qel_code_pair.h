#pragma once
// Tables of {code, byte value} pairs sorted by code.
#include <cstdint>

// One entry of a table sorted by code.
struct QelCodePair {
  uint16_t code;
  uint8_t value;
  uint8_t reserved = 0;
};

// The value of the entry whose code equals the code, else the default.
[[nodiscard]] int32_t qel_lookup_code_pair(uint32_t code, const QelCodePair* table, uint32_t count, int32_t default_value);
