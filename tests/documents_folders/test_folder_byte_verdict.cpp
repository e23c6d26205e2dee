// The streamed byte comparison behind an item's verdict: equality of the
// bytes, and equality once every line end (CR LF, a lone CR, a lone LF)
// reads as one LF, across the reader's chunk boundaries.
#include <string>

#include <gtest/gtest.h>

#include "documents/folders/doc_folders_document.h"
#include "foundation/io/qel_byte_stream.h"

namespace {

folder_items::SByteComparison compared(const std::string& first, const std::string& second) {
  QelByteStream a, b;
  a.attach_memory(first.data(), first.size());
  b.attach_memory(second.data(), second.size());
  folder_items::SByteComparison result;
  const QelSavedError status = folder_items::compare_streams(a, b, true, result, nullptr);
  EXPECT_EQ(status.code(), QEL_OK);
  return result;
}

TEST(FolderByteVerdict, BytesAndFoldedLineEndsCompareAsTheTextReadsThem) {
  const std::string chunk(64 * 1024 - 1, 'x');
  const struct {
    std::string first, second;
    bool equal, equal_but_line_ends;
  } cases[] = {
      {"", "", true, true},
      {"abc", "abc", true, true},
      {"abc", "abd", false, false},
      {"abc", "abcd", false, false},
      {"", "\n", false, false},
      {"a\r\nb\n", "a\nb\r\n", false, true},
      {"a\rb", "a\nb", false, true},
      {"a\r\r\n", "a\n\n", false, true},
      {"a\r\n", "a\n\n", false, false},
      {"a\n\r", "a\r\n", false, false},
      {"a\r", "a", false, false},
      // Equal lengths: the first differing byte decides alone unless it is
      // a CR or an LF.
      {"a\r", "a\n", false, true},
      {"x\r\nA", "x\r\nB", false, false},
      {"x\r\nyz", "x\rQyz", false, false},
      {"a\r\nb\r", "a\nb\r\n", false, true},
      // A CR at the end of a chunk and its LF at the start of the next.
      {chunk + "\r\nend", chunk + "\nend", false, true},
      {chunk + "\r\r\n", chunk + "\n\n", false, true},
      {chunk + "\rX", chunk + "\nY", false, false},
      {chunk + "\rA", chunk + "\rB", false, false},
      {chunk + "\r\nA", chunk + "\n\rA", false, false},
      {chunk + chunk + "tail", chunk + chunk + "tail", true, true},
  };
  for (const auto& row : cases) {
    const folder_items::SByteComparison result = compared(row.first, row.second);
    EXPECT_EQ(result.equal, row.equal) << row.first.size() << " " << row.second.size();
    EXPECT_EQ(result.equal_but_line_ends, row.equal_but_line_ends) << row.first.size() << " " << row.second.size();
    const folder_items::SByteComparison swapped = compared(row.second, row.first);
    EXPECT_EQ(swapped.equal_but_line_ends, row.equal_but_line_ends);
  }
}

// Without folding, streams of different lengths are told apart by their
// lengths alone, and equal ones by their bytes.
TEST(FolderByteVerdict, WithoutFoldingOnlyTheBytesCount) {
  const struct {
    std::string first, second;
    bool equal;
  } cases[] = {{"a\r\n", "a\n", false}, {"same", "same", true}, {"abc", "abd", false}, {"", "", true}};
  for (const auto& row : cases) {
    QelByteStream a, b;
    a.attach_memory(row.first.data(), row.first.size());
    b.attach_memory(row.second.data(), row.second.size());
    folder_items::SByteComparison result;
    EXPECT_EQ(folder_items::compare_streams(a, b, false, result, nullptr).code(), QEL_OK);
    EXPECT_EQ(result.equal, row.equal) << row.first;
    EXPECT_EQ(result.equal_but_line_ends, row.equal) << row.first;
  }
}

}  // namespace
