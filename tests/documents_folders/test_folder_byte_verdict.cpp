// The streamed byte comparison behind an item's verdict: equality of the
// bytes, and equality once every line end (CR LF, a lone CR, a lone LF)
// reads as one LF, across the reader's chunk boundaries.
#include <string>
#include <vector>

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

// Every pair of short texts over CR, LF and two letters, equal lengths
// included (where the first differing byte may settle the folded verdict
// without the second pass), agrees with the line ends folded one by one.
TEST(FolderByteVerdict, FoldedVerdictAgreesWithAPlainFoldOnEveryShortText) {
  const auto fold = [](const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
      if (text[at] != '\r') {
        out += text[at];
        continue;
      }
      out += '\n';
      if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
    }
    return out;
  };
  const char alphabet[] = {'\r', '\n', 'a', 'b'};
  std::vector<std::string> texts{""};
  for (size_t begin = 0, length = 1; length <= 3; ++length) {
    const size_t end = texts.size();
    for (size_t at = begin; at < end; ++at)
      for (const char c : alphabet) texts.push_back(texts[at] + c);
    begin = end;
  }
  for (const std::string& first : texts)
    for (const std::string& second : texts) {
      const folder_items::SByteComparison result = compared(first, second);
      ASSERT_EQ(result.equal, first == second);
      ASSERT_EQ(result.equal_but_line_ends, fold(first) == fold(second))
          << testing::PrintToString(first) << " " << testing::PrintToString(second);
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
