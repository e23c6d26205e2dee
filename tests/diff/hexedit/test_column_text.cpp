// The texts of a tabular view: shown lines, the header and the clipboard
// copy, judged against od on random bytes, with placeholders, the end of
// the data and the copy's errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "tests/common/command_output.h"
#include "tests/diff/hexedit/hexedit_views.h"

using namespace VqBinary;
using namespace VqBinaryTest;

namespace {

std::string utf8(const QelDescStr& text) {
  EXPECT_EQ(text.get_encoding(), QelEncoding::utf16);
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

// od's words, each followed by one blank.
std::string od_cells(const std::string& output) {
  std::string joined;
  size_t at = 0;
  while ((at = output.find_first_not_of(" \n", at)) != std::string::npos) {
    const size_t end = output.find_first_of(" \n", at);
    joined += output.substr(at, end - at) + " ";
    at = end;
  }
  return upper(joined);
}

class TextsAgainstOd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(139);
    bytes.resize(4099);
    for (uint8_t& b : bytes) b = uint8_t(random());
    path = ::testing::TempDir() + "hexedit_texts_" + std::to_string(getpid()) + ".bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void TearDown() override { std::remove(path.c_str()); }
  std::string od(const std::string& options) { return command_output("od -An -v " + options + " " + shell_quoted(path)); }

  std::vector<uint8_t> bytes;
  std::string path;
};

std::string copy(TabularView& view, PresentationGrid& grid, uint64_t start, uint64_t end) {
  QelDescStr out;
  view.copy_as_text(out, 0, GridPosition(grid.make_coordinate(start, 1, 0)), GridPosition(grid.make_coordinate(end, 1, 0)));
  return utf8(out);
}

}  // namespace

TEST_F(TextsAgainstOd, HexLinesEqualOd) {
  MemoryData data(bytes);
  GridFixture g(&data, 16, 8);
  ColumnView view;
  g.attach(view, 1, nullptr);
  for (uint64_t line : {0u, 1u, 77u, 255u}) {
    g.grid.scroll_to_line(line);
    g.grid.refresh(false);
    for (uint64_t row = 0; row < 8; ++row) {
      const uint64_t offset = (line + row) * 16;
      if (offset + 16 > bytes.size()) break;
      SCOPED_TRACE(offset);
      QelDescStr text;
      view.line_text(row, text);
      std::string expected = upper(od("-tx1 -j " + std::to_string(offset) + " -N 16"));
      expected.erase(expected.find_last_not_of('\n') + 1);
      EXPECT_EQ(utf8(text), expected.substr(1) + " ");  // od's leading blank moved to the end
    }
  }
}

TEST_F(TextsAgainstOd, CopiesEqualOdInEveryUnit) {
  MemoryData data(bytes);
  GridFixture g(&data, 16, 4);
  std::mt19937 random(7);
  for (uint32_t unit : {1u, 2u, 4u, 8u}) {
    ColumnView view;
    g.attach(view, unit, nullptr);
    for (int k = 0; k < 6; ++k) {
      const uint64_t start = random() % 3000, n = 1 + random() % 1000;
      SCOPED_TRACE(testing::Message() << "unit " << unit << " from " << start << " " << n << " bytes");
      // The cell that the end cuts is read whole.
      const uint64_t whole = (n + unit - 1) / unit * unit;
      const std::string expected = od_cells(od("-j " + std::to_string(start) + " -N " + std::to_string(whole) + " -tx" +
                                               std::to_string(unit) + " --endian=little"));
      EXPECT_EQ(copy(view, g.grid, start, start + n), expected);
    }
  }
}

TEST(ColumnText, PartlyShownCellsAndRowsPastTheItems) {
  // Byte i is 7 i + 3. 23 bytes in 2-byte cells: line 1 holds three whole cells and one cut by
  // the end; the third line is never cached.
  MemoryData data(23);
  GridFixture g(&data, 16, 3);
  ColumnView view;
  g.attach(view, 2, nullptr);
  QelDescStr text;
  view.line_text(1, text);
  EXPECT_EQ(utf8(text), "7A73 8881 968F !!!! " + std::string(4 * 5, ' '));
  view.line_text(2, text);
  EXPECT_EQ(utf8(text), "");
  view.line_text(99, text);
  EXPECT_EQ(utf8(text), "");

  // Four placeholders before data position 5: cells 2 and 4 mix bytes and
  // placeholders, cell 3 shows none.
  GapProvider gap(data, 5, 4);
  g.grid.set_annotation_provider(&gap);
  g.grid.refresh(true);
  view.line_text(0, text);
  EXPECT_EQ(utf8(text), "0A03 1811 !!!!      !!!! 342D 423B 5049 ");
  view.set_presentation([] {
    SColumnPresentation p = hex_column(2);
    p.separator = false;
    return p;
  }());
  view.line_text(0, text);
  EXPECT_EQ(utf8(text), "0A031811!!!!    !!!!342D423B5049");
  g.grid.set_annotation_provider(nullptr);
}

TEST(ColumnText, HeadersKeepTheLastDigitsThatFit) {
  ColumnView view;
  QelDescStr text;
  view.header_text(text);
  EXPECT_EQ(utf8(text), "0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F  ");
  SColumnPresentation two = hex_column(1);
  two.separator = false;
  view.set_presentation(two);
  view.set_cells_per_line(300);
  view.header_text(text);
  const std::string header = utf8(text);
  ASSERT_EQ(header.size(), 600u);
  EXPECT_EQ(header.substr(0, 4), "0 1 ");
  EXPECT_EQ(header.substr(255 * 2, 2), "FF");
  EXPECT_EQ(header.substr(256 * 2, 2), "00");
  EXPECT_EQ(header.substr(299 * 2, 2), "2B");
  view.set_header_base(10);
  view.header_text(text);
  EXPECT_EQ(utf8(text).substr(123 * 2, 2), "23");
}

TEST(ColumnText, CopiesCutCellsErrorsAndEmptyRanges) {
  MemoryData data(10);
  GridFixture g(&data, 16, 2);
  ColumnView view;
  g.attach(view, 4, nullptr);
  // Inside the data the third cell is read whole; at the end of the data
  // only its two bytes exist, and no read goes past them.
  MemoryData longer(16);
  GridFixture inside(&longer, 16, 2);
  ColumnView inside_view;
  inside.attach(inside_view, 4, nullptr);
  EXPECT_EQ(copy(inside_view, inside.grid, 0, 10), "18110A03 342D261F 5049423B ");
  EXPECT_EQ(copy(view, g.grid, 0, 10), "18110A03 342D261F !!!!!!!! ");
  EXPECT_EQ(copy(view, g.grid, 4, 4), "");

  SColumnPresentation wide = hex_column(513);
  view.set_presentation(wide);
  const auto code_of = [&](uint64_t start, uint64_t end) {
    try {
      copy(view, g.grid, start, end);
    } catch (const QelError& e) {
      return e.code();
    }
    return 0;
  };
  EXPECT_EQ(code_of(0, 10), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(code_of(8, 2), QEL_ERR_MALFORMED);  // an unordered range: too large, before the unit
  try {
    copy(view, g.grid, 8, 2);
  } catch (const QelError& e) {
    EXPECT_EQ(utf8(QelError::get_thread_description().text.to_wide()), "Clipboard copy too large");
  }

  // A read that fails: the error as it is, the cells before it kept.
  MemoryData big(2048);
  big.fail_after = 1;
  GridFixture failing(&big, 16, 2);
  ColumnView one;
  failing.attach(one, 1, nullptr);
  big.reads = 0;
  QelDescStr out;
  EXPECT_THROW(one.copy_as_text(out, 0, GridPosition(failing.grid.make_coordinate(0, 1, 0)),
                                GridPosition(failing.grid.make_coordinate(2000, 1, 0))),
               QelError);
  EXPECT_EQ(out.length(), 512 * 3);

  view.line_delimiter(out);
  EXPECT_EQ(utf8(out), "\n");
}

// One-byte cells are formatted once per byte value: a character column and a
// decimal one copy as their cells format.
TEST(ColumnText, OneByteCopiesInOtherFormats) {
  MemoryData data(std::vector<uint8_t>{0x41, 0x0D, 0xE9, 0x41, 0x80});
  GridFixture g(&data, 16, 2);
  ColumnView view;
  g.attach(view, 1, nullptr);
  SColumnPresentation text;
  text.text_encoding = 1252;
  text.separator = false;
  view.set_presentation(text);
  EXPECT_EQ(copy(view, g.grid, 0, 5), "A.\xC3\xA9" "A\xE2\x82\xAC");
  SColumnPresentation decimal = hex_column(1);
  decimal.base = 10;
  decimal.with_sign = true;
  view.set_presentation(decimal);
  EXPECT_EQ(copy(view, g.grid, 1, 5), "0013 0-23 0065 -128 ");
}
