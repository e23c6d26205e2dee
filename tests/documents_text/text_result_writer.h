/*
 * Collects what the document serialises in an in-memory byte stream and hands it back as a plain
 * string beside the error that serialisation returned.
 */
#pragma once
// The result of a text document as serialize_result writes it, in UTF-8.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "common/memory_stream.h"
#include "documents/text/doc_text_document.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"

inline QelSavedError write_result_utf8(QxBivaneTextDocument& document, bool allow_conflicts, VqUserInterface* ui,
                                       std::string& out) {
  QelByteStream memory;
  QelByteStreamIter at(&memory, 0);
  QelTextStreamWriter writer(&at, QelEncoding::utf8, false);
  const QelSavedError written = document.serialize_result(writer, nullptr, allow_conflicts, ui);
  // The bytes are taken whether or not writing succeeded, so after a failure out is still
  // overwritten.
  out = memory_stream_bytes(memory);
  return written;
}
