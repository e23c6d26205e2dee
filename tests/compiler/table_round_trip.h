#pragma once
// Writing a table that has a transfer(QelBinaryArchive&) routine and
// reading it back, for the tests of the toolkit's tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "compiler/qel_binary_archive.h"
#include "foundation/core/qel_error.h"

// The bytes the table writes in the given mode.
template <class Table>
std::vector<uint8_t> written(Table& table, bool compact) {
  QelByteStream stream;
  QelBinaryArchive a(&stream, true);
  a.compact = compact;
  table.transfer(a);
  EXPECT_TRUE(a.is_ok());
  uint64_t length = 0;
  EXPECT_TRUE(stream.get_length(&length));
  std::vector<uint8_t> bytes(length);
  if (length) {
    EXPECT_TRUE(stream.read_exactly_at(0, bytes.data(), length));
  }
  return bytes;
}

// Reads the table from bytes: 0, the code of the QelError thrown, or -1
// when the data ran out.
template <class Table>
int32_t read_code(const std::vector<uint8_t>& bytes, bool compact, Table& out) {
  QelByteStream stream;
  stream.attach_memory(bytes.data(), bytes.size());
  QelBinaryArchive a(&stream, false);
  a.compact = compact;
  try {
    out.transfer(a);
  } catch (const QelError& e) {
    return e.code();
  }
  return a.is_ok() ? 0 : -1;
}
