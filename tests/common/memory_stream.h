#pragma once
// The bytes a memory stream holds, for tests that write through a stream
// into memory.
#include <algorithm>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "foundation/io/qel_byte_stream.h"

inline std::string memory_stream_bytes(QelByteStream& memory) {
  memory.flush_buffer(false);
  uint64_t length = 0;
  EXPECT_TRUE(memory.get_length(&length));
  std::string out;
  for (uint64_t position = 0; position < length;) {
    uint64_t run = 0;
    const uint8_t* p = memory.pointer_at(position, &run);
    run = std::min(run, length - position);
    out.append(reinterpret_cast<const char*>(p), run);
    position += run;
  }
  return out;
}
