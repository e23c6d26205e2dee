// A three-valued state kept in 32 bits.
#pragma once

#include <cstdint>

enum class QelTriState : uint32_t {
  no = 0,
  yes = 1,
  unknown = 2,
};
