#pragma once
// The result of a text document as serialize_result writes it, in UTF-8,
// and the bytes of a memory stream.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "documents/text/doc_text_document.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"

// The bytes a memory stream holds.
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

inline QelSavedError write_result_utf8(QxBivaneTextDocument& document, bool allow_conflicts, VqUserInterface* ui,
                                       std::string& out) {
  QelByteStream memory;
  QelByteStreamIter at(&memory, 0);
  QelTextStreamWriter writer(&at, QelEncoding::utf8, false);
  const QelSavedError written = document.serialize_result(writer, nullptr, allow_conflicts, ui);
  out = memory_stream_bytes(memory);
  return written;
}
