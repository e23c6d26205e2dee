// Cell widths and cell text of the hexadecimal editor's columns, judged by
// od, xxd, python3 and iconv on random bytes, and the edge cases as a table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diff/hexedit/vq_cell_format.h"
#include "foundation/core/qel_encoding.h"
#include "tests/common/command_output.h"

using VqBinary::CellFormatContext;
using VqBinary::SColumnPresentation;

namespace {

// The separator is on by default and adds one trailing blank to the width: a hex byte takes 3
// characters, or 2 without it.
SColumnPresentation column(int32_t base, uint32_t unit, bool sign = false, bool little = true, bool separator = true) {
  SColumnPresentation p;
  p.base = base;
  p.unit = unit;
  p.with_sign = sign;
  p.little_endian = little;
  p.separator = separator;
  return p;
}

// No separator, so a cell's text is exactly the character it shows.
SColumnPresentation characters(uint32_t encoding, uint32_t unit = 1) {
  SColumnPresentation p;
  p.text_encoding = encoding;
  p.unit = unit;
  p.separator = false;
  return p;
}

SColumnPresentation floats(uint32_t unit, bool little = true) {
  SColumnPresentation p = column(10, unit, false, little, false);
  p.floating = true;
  return p;
}

// Copies the raw bytes without converting, so the string must already be UTF-8 for the comparisons
// here to hold.
std::string text_of(const QelDescStr& s) { return std::string(reinterpret_cast<const char*>(s.get_data()), s.byte_length()); }

// Every cell of the bytes as its own text (UTF-8 output), one context.
std::vector<std::string> cells(const SColumnPresentation& p, const std::vector<uint8_t>& bytes) {
  // One context and one output serve all the cells, as when a line is formatted, so state carried
  // wrongly from one cell to the next would show. p.unit must not be 0, because the loop advances
  // by it.
  CellFormatContext context;
  QelDescStr out;
  out.set_encoding(QelEncoding::utf8);
  std::vector<std::string> result;
  size_t before = 0;
  // Bytes at the end that do not fill a whole unit are left out.
  for (size_t at = 0; at + p.unit <= bytes.size(); at += p.unit) {
    p.format_cell(std::span(bytes.data() + at, p.unit), out, context);
    // format_cell appends, so the new cell is whatever follows the length noted after the previous
    // one.
    result.push_back(text_of(out).substr(before));
    before = out.byte_length();
  }
  return result;
}

// Fewer bytes than one unit make no cell, and at(0) then throws instead of reading past the
// vector.
std::string cell(const SColumnPresentation& p, std::vector<uint8_t> bytes) { return cells(p, bytes).at(0); }

// Splits at any white space, which drops the tools' column padding and line breaks.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The first code point of UTF-8 text (~0 when there is none).
uint32_t utf8_code_point(const std::string& text) {
  // Decodes one to three bytes: E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC. Longer or cut
  // sequences give ~0, which lies outside every range the caller accepts.
  if (text.empty()) return ~uint32_t(0);
  const auto b = [&](size_t k) { return uint32_t(uint8_t(text[k])); };
  if (b(0) < 0x80) return b(0);
  if (b(0) < 0xE0 && text.size() >= 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (b(0) < 0xF0 && text.size() >= 3) return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return ~uint32_t(0);
}

// Our zeros-before-minus form read back as a number.
long long parse_back(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // std::stoll would stop at the minus in "00-5" and return 0, so the zeros are dropped first,
  // leaving "-5". A cell of zeros only becomes empty and counts as 0.
  size_t at = 0;
  while (at < text.size() && text[at] == '0') ++at;
  text = text.substr(at);
  return text.empty() ? 0 : std::stoll(text);
}

// Writes the same random bytes to a file for the tools and keeps them in memory for our formatter.
// The fixed seed makes failures repeatable, and 4096 divides evenly by every unit tested, so
// neither side has a partial cell at the end.
class CellsAgainstTools : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(138);
    bytes.resize(4096);
    for (uint8_t& b : bytes) b = uint8_t(random());
    // The process id keeps test processes running at the same time from sharing a file.
    path = ::testing::TempDir() + "hexedit_cells_" + std::to_string(getpid()) + ".bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  void TearDown() override { std::remove(path.c_str()); }
  // The path goes last, so a command with a pipe after the file name has to be built by hand.
  std::string tool(const std::string& command) { return command_output(command + " " + shell_quoted(path)); }

  std::vector<uint8_t> bytes;
  std::string path;
};

}  // namespace

// Widths hold the longest value of the unit: 255 needs 3 decimal digits, a sign adds one, and 16
// bits need 6 octal digits. The separator adds one more, so 16 bytes in hex take 32 + 1 = 33.
TEST(CellFormat, CellWidths) {
  struct Case {
    SColumnPresentation p;
    int32_t width;
  } cases[] = {
      {column(16, 1, false, true, false), 2}, {column(16, 4, false, true, false), 8},
      {column(10, 1, false, true, false), 3}, {column(10, 1, true, true, false), 4},
      {column(2, 1, false, true, false), 8},  {column(8, 2, false, true, false), 6},
      {column(16, 1), 3},                     {column(16, 16), 33},
      {column(2, 4, true, true, false), 33},  // the double reckoning counts 32 digits
      {floats(4), 11},                        {floats(8), 21},
      {floats(2), 9},                         {floats(10), 28},
      {floats(16), 42},                       {floats(3), 3},
      {characters(1252), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.p.cell_width(), c.width) << c.p.base << " " << c.p.unit;
  SColumnPresentation signed_float = floats(4);
  signed_float.with_sign = true;
  signed_float.separator = true;
  // The 11 characters of a plain 4-byte float, plus the sign and the separator.
  EXPECT_EQ(signed_float.cell_width(), 13);
  SColumnPresentation with_blank = characters(1252);
  with_blank.separator = true;
  EXPECT_EQ(with_blank.cell_width(), 2);
  // An explicit character count is the whole cell width. The separator comes out of it, leaving 2
  // of the 3 for text.
  SColumnPresentation fixed = column(16, 1);
  fixed.characters = 3;
  EXPECT_EQ(fixed.cell_width(), 3);
  EXPECT_EQ(fixed.text_width(), 2);
}

TEST(CellFormat, EdgeCases) {
  SColumnPresentation fixed = column(16, 1);
  fixed.characters = 3;
  // Of the 5 characters the separator takes one, so -5 is padded to four as "00-5".
  SColumnPresentation five = column(10, 1, true);
  five.characters = 5;
  char nan_text[64];
  // 28 is the width of a 10-byte float cell. The C library prints the expected text, so its own
  // spelling of a not-a-number is used.
  std::snprintf(nan_text, sizeof nan_text, "%*g", 28, std::nan(""));
  // In the integer rows, text that does not fit becomes question marks: -128 in binary needs nine
  // characters and has eight. A 16-byte unit shows only its low eight bytes, so the 09 bytes do
  // not appear. In the character rows, "?" mostly marks bytes that form no character by
  // themselves, and "." a control, an invisible character or a trailing part such as a low
  // surrogate.
  struct Case {
    const char* what;
    SColumnPresentation p;
    std::vector<uint8_t> bytes;
    std::string text;
  } cases[] = {
      {"hex byte", column(16, 1), {0x0A}, "0A "},
      {"decimal big-endian", column(10, 2, false, false), {0x01, 0x02}, "00258 "},
      {"-128 too long", column(2, 1, true, true, false), {0x80}, "????????"},
      {"-1 binary", column(2, 1, true, true, false), {0xFF}, "000000-1"},
      {"-1 hex", column(16, 4, true, true, false), {0xFF, 0xFF, 0xFF, 0xFF}, "0000000-1"},
      {"smallest hex", column(16, 4, true, true, false), {0, 0, 0, 0x80}, "-80000000"},
      {"zeros before the minus", five, {0xFB}, "00-5 "},
      {"16-byte low bits", column(16, 16), {1, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9},
       "00000000000000000000000000000001 "},
      {"explicit width", fixed, {0xAB}, "AB "},
      {"float 10", floats(10), std::vector<uint8_t>(10, 0x3F), nan_text},
      {"float 4", floats(4, false), {0xC0, 0x20, 0, 0}, "       -2.5"},
      {"1252 letter", characters(1252), {0x41}, "A"},
      {"1252 CR", characters(1252), {0x0D}, "."},
      {"1252 tab", characters(1252), {0x09}, "."},
      {"1252 euro", characters(1252), {0x80}, "\xE2\x82\xAC"},
      {"1252 DEL", characters(1252), {0x7F}, "."},
      {"UTF-8 lead alone", characters(QelEncoding::utf8), {0xC3}, "?"},
      {"UTF-8 continuation", characters(QelEncoding::utf8), {0xA9}, "."},
      {"UTF-8 ASCII", characters(QelEncoding::utf8), {0x7A}, "z"},
      {"UTF-16 one byte", characters(QelEncoding::utf16), {0x41}, "?"},
      {"UTF-16 letter", characters(QelEncoding::utf16, 2), {0xE9, 0x00}, "\xC3\xA9"},
      {"UTF-16 low surrogate", characters(QelEncoding::utf16, 2), {0x00, 0xDC}, "."},
      {"UTF-16 swapped low surrogate", characters(QelEncoding::utf16_swapped, 2), {0xDC, 0x00}, "."},
      {"UTF-16 high surrogate alone", characters(QelEncoding::utf16, 2), {0x00, 0xD8}, "?"},
      {"UTF-16 byte-order mark", characters(QelEncoding::utf16, 2), {0xFF, 0xFE}, "."},
      {"UTF-16 line separator", characters(QelEncoding::utf16_swapped, 2), {0x20, 0x28}, "."},
      {"UTF-32 letter", characters(QelEncoding::utf32_swapped, 4), {0, 0, 0, 0x41}, "A"},
      {"UTF-32 too large", characters(QelEncoding::utf32, 4), {0, 0, 0x11, 0}, "?"},
      {"EBCDIC letter", characters(37), {0xC1}, "A"},
      {"EBCDIC line feed kept", characters(37), {0x25}, "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(cell(c.p, c.bytes), c.text) << c.what;
}

// Cells must be appended in the encoding the output already has, not as raw UTF-8 bytes.
TEST(CellFormat, WritesInTheOutputsEncoding) {
  CellFormatContext context;
  QelDescStr out;
  out.set_encoding(QelEncoding::utf16);
  const uint8_t bytes[] = {0x0A, 0xE9};
  column(16, 1).format_cell(std::span(bytes, 1), out, context);
  column(16, 1).format_cell(std::span(bytes + 1, 1), out, context);
  // Two cells of two digits and a blank make 6 characters, whatever their size in bytes.
  EXPECT_EQ(out.length(), 6);
  EXPECT_EQ(out.get_converted(QelEncoding::utf8, 0).byte_length(), 6u);
  EXPECT_EQ(text_of(out.get_converted(QelEncoding::utf8, 0)), "0A E9 ");
  // Each context in these tests serves one presentation, so the character column starts a new one.
  CellFormatContext char_context;
  QelDescStr wide;
  wide.set_encoding(QelEncoding::utf16);
  characters(1252).format_cell(std::span(bytes + 1, 1), wide, char_context);
  EXPECT_EQ(text_of(wide.get_converted(QelEncoding::utf8, 0)), "\xC3\xA9");
}

// Settings files can hold any numbers: the cells stay bounded and never
// divide by zero or loop.
TEST(CellFormat, OddPresentationsStayBounded) {
  // The same 64 bytes go to every unit, so the span is longer than some units and far shorter than
  // 100000. format_cell is called directly because the cells helper cannot step by a unit of 0.
  const std::vector<uint8_t> bytes(64, 0xA5);
  for (int32_t base : {-7, 0, 1, 37, 1000})
    for (uint32_t unit : {0u, 3u, 17u, 64u, 100000u}) {
      SColumnPresentation p = column(base, unit);
      EXPECT_LE(p.cell_width(), VqBinary::kMaxCellWidth);
      CellFormatContext context;
      QelDescStr out;
      out.set_encoding(QelEncoding::utf8);
      p.format_cell(bytes, out, context);
      EXPECT_LE(out.byte_length(), uint32_t(VqBinary::kMaxCellWidth));
    }
  SColumnPresentation wide = column(16, 1);
  wide.characters = 2000000000;
  // An explicit count is capped as well, and the cell's text fills exactly the capped width.
  EXPECT_EQ(wide.cell_width(), VqBinary::kMaxCellWidth);
  EXPECT_EQ(cell(wide, {0x41}).size(), size_t(VqBinary::kMaxCellWidth));
  // An encoding number that names no known code page gives "?" instead of an error.
  EXPECT_EQ(cell(characters(123456), {0x41}), "?");
}

TEST_F(CellsAgainstTools, IntegersMatchOdAndXxd) {
  std::vector<std::string> ours = cells(column(16, 1, false, true, false), bytes);
  std::vector<std::string> od = words(tool("od -An -tx1 -v"));
  ASSERT_EQ(od.size(), ours.size());
  for (size_t i = 0; i < od.size(); ++i) {
    // od writes hexadecimal digits in lower case, our cells in upper case.
    for (char& ch : od[i]) ch = char(toupper(ch));
    ASSERT_EQ(ours[i], od[i]) << i;
  }

  ours = cells(column(10, 2, false, false), bytes);
  od = words(tool("od -An -tu2 --endian=big -v"));
  ASSERT_EQ(od.size(), ours.size());
  // Compared as numbers, since od prints decimals without leading zeros while our cells are padded
  // with them.
  for (size_t i = 0; i < od.size(); ++i) ASSERT_EQ(parse_back(ours[i]), std::stoll(od[i])) << i;

  ours = cells(column(10, 4, true, true, false), bytes);
  od = words(tool("od -An -td4 --endian=little -v"));
  ASSERT_EQ(od.size(), ours.size());
  for (size_t i = 0; i < od.size(); ++i) ASSERT_EQ(parse_back(ours[i]), std::stoll(od[i])) << ours[i];

  ours = cells(column(2, 1, false, true, false), bytes);
  // With one byte a line, xxd prints the offset, the bits and the character; cut keeps the bits.
  std::vector<std::string> xxd = words(command_output("xxd -b -c1 " + shell_quoted(path) + " | cut -d' ' -f2"));
  ASSERT_EQ(xxd.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) ASSERT_EQ(ours[i], xxd[i]) << i;

  ours = cells(column(8, 2, false, true, false), bytes);
  // Both sides pad 16 bits to six octal digits, so the texts compare directly. Without --endian od
  // uses the host's byte order, which has to be little-endian here.
  od = words(tool("od -An -to2 -v"));
  ASSERT_EQ(od.size(), ours.size());
  for (size_t i = 0; i < od.size(); ++i) ASSERT_EQ(ours[i], od[i]) << i;
}

TEST_F(CellsAgainstTools, FloatsMatchPython) {
  for (uint32_t unit : {2u, 4u, 8u}) {
    for (bool little : {true, false}) {
      const SColumnPresentation p = floats(unit, little);
      const std::vector<std::string> ours = cells(p, bytes);
      // The struct module's codes for floats of 2, 4 and 8 bytes.
      const char code = unit == 2 ? 'e' : (unit == 4 ? 'f' : 'd');
      // Python prints each value with %g at the width our column reports, so padding and rounding
      // are both compared. The "<" or ">" in the unpack format sets the byte order.
      const std::string script = std::string("import struct,sys\nd=open(sys.argv[1],'rb').read()\nfor i in range(0,len(d),") +
                                 std::to_string(unit) + "):\n print('%*g|' % (" + std::to_string(p.text_width()) +
                                 ", struct.unpack('" + (little ? "<" : ">") + code + "', d[i:i+" + std::to_string(unit) +
                                 "])[0]))\n";
      std::istringstream python(command_output("python3 -c " + shell_quoted(script) + " " + shell_quoted(path)));
      size_t i = 0;
      for (std::string line; std::getline(python, line); ++i) {
        // Stops before indexing past our cells if Python prints more lines than expected.
        ASSERT_LT(i, ours.size());
        line.pop_back();  // the "|" that keeps the blanks
        std::string mine = ours[i];
        // The C library writes the sign of a not-a-number; Python does not.
        const size_t minus_nan = mine.find("-nan");
        // The blank takes the place of the minus, so the cell keeps its width.
        if (minus_nan != std::string::npos) mine.replace(minus_nan, 4, " nan");
        ASSERT_EQ(mine, line) << unit << little << " cell " << i;
      }
      // Catches too few lines as well: if python3 printed nothing, the loop would never run and no
      // cell would be compared.
      EXPECT_EQ(i, ours.size());
    }
  }
}

TEST(CellFormat, CodePage1252MatchesIconv) {
  // Prints one line of hex digits per byte value. The echo ends the line even when iconv rejects
  // the byte, so line i always belongs to byte i and an empty line means no character.
  const std::string hex = command_output(
      "for i in $(seq 0 255); do printf \"\\\\$(printf %03o $i)\" | iconv -f CP1252 -t UTF-8 2>/dev/null | od -An -tx1 | tr -d ' \\n'; echo; done");
  std::istringstream lines(hex);
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
  // One cell per byte in ascending order, so the index is the byte value.
  const std::vector<std::string> ours = cells(characters(1252), all);
  int compared = 0;
  for (int i = 0; i < 256; ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << i;
    std::string theirs;
    // Turns the digits back into bytes two at a time: "e282ac" becomes the three bytes of the euro
    // sign.
    for (size_t k = 0; k + 1 < line.size(); k += 2) theirs += char(std::stoi(line.substr(k, 2), nullptr, 16));
    // Our dot stands for several things, so it passes only where iconv gives nothing, a real dot,
    // or a code point in the listed control and invisible ranges. A dot in place of a letter
    // fails.
    if (ours[size_t(i)] == ".") {
      // The controls and invisible characters; a byte without a character
      // may be taken as its C1 control.
      const uint32_t cp = utf8_code_point(theirs);
      EXPECT_TRUE(theirs.empty() || theirs == "." || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ||
                  (cp >= 0x200C && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || cp == 0xFEFF)
          << i;
      continue;
    }
    if (theirs.empty()) {
      EXPECT_EQ(ours[size_t(i)], "?") << i;  // no character in the code page
      continue;
    }
    EXPECT_EQ(ours[size_t(i)], theirs) << i;
    ++compared;
  }
  // At least 250 - 33 - 33 = 184 bytes must have matched iconv directly, so the branches that skip
  // the comparison cannot carry the test.
  EXPECT_GE(compared, 250 - 0x21 - 33);
  // The loop would also accept a raw control character, since it equals iconv's output; this
  // requires the dot for these bytes.
  for (int i : {0x00, 0x09, 0x0A, 0x0D, 0x1F, 0x7F}) EXPECT_EQ(ours[size_t(i)], ".") << i;
}
