// Word property lists decoded into run properties: a table of lists for
// both opcode forms, the operand sizes that skipping relies on, the
// failures, and piece modifiers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extractor/word/word_parser.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_byte_stream.h"

namespace {

using Qel::MSWord::Parser;
using Props = Parser::SRunProperties;

// Style 10 (the default character style) has font 7, the character-set
// flag and character set 5; style 11 exists with defaults.
const Props* style(uint16_t istd) {
  static const Props ten = [] {
    Props p;
    p.flags = Parser::kCharacterSetDiffers;
    p.ascii_font = p.font = 7;
    p.character_set = 5;
    return p;
  }();
  static const Props plain;
  if (istd == 10) return &ten;
  if (istd == 11 || istd == Parser::kNoStyle) return &plain;
  return nullptr;
}

struct Case {
  const char* what;
  uint32_t version;
  std::vector<uint8_t> list;
  Props before;
  int32_t code;
  Props after;
  // Bytes of the stream after the list (for lists that claim more).
  size_t tail = 0;
};

Props with(void (*change)(Props&)) {
  Props p;
  change(p);
  return p;
}

TEST(WordProperties, ListsChangeTheRunAsTheirOpcodesSay) {
  const Case cases[] = {
      {"sprmCFSpec, sprmCIstd, sprmCRgFtc0, sprmCRgFtc2", 2,
       {0x55, 0x08, 0x01, 0x30, 0x4A, 0x0B, 0x00, 0x4F, 0x4A, 0x03, 0x00, 0x51, 0x4A, 0x04, 0x00}, Props(), QEL_OK,
       with([](Props& p) {
         p.flags = Parser::kSpecial;
         p.character_style = 11;
         p.ascii_font = 3;
         p.font = 4;
       })},
      {"sprmPIstd, sprmTIstd, sprmCChs", 2, {0x00, 0x46, 0x02, 0x00, 0x3A, 0x56, 0x03, 0x00, 0x08, 0xEA, 0x01, 0xCC, 0x00},
       Props(), QEL_OK, with([](Props& p) {
         p.paragraph_style = 2;
         p.table_style = 3;
         p.flags = Parser::kCharacterSetDiffers;
         p.character_set = 0xCC;
       })},
      {"sprmCSymbol", 2, {0x09, 0x6A, 0x02, 0x00, 0x41, 0xF0}, Props(), QEL_OK, with([](Props& p) {
         p.symbol_font = 2;
         p.symbol_character = 0xF041;
         p.flags = Parser::kSpecial;
       })},
      // sprmCPlain takes the character style's character part and keeps
      // the special-character flag and the style part.
      {"sprmCPlain", 2, {0x33, 0x2A, 0x00}, with([](Props& p) {
         p.flags = Parser::kSpecial;
         p.font = 99;
         p.paragraph_style = 3;
       }),
       QEL_OK, with([](Props& p) {
         p.flags = Parser::kSpecial | Parser::kCharacterSetDiffers;
         p.ascii_font = p.font = 7;
         p.character_set = 5;
         p.paragraph_style = 3;
       })},
      {"sprmCPlain of a style that does not exist", 2, {0x33, 0x2A, 0x00},
       with([](Props& p) { p.character_style = 200; p.font = 9; }), QEL_OK,
       with([](Props& p) { p.character_style = 200; p.font = 9; })},
      // sprmPIncLvl only for outline styles 1 to 9, by a signed byte.
      {"sprmPIncLvl", 2, {0x02, 0x26, 0xFF, 0x02, 0x26, 0x03}, with([](Props& p) { p.paragraph_style = 3; }), QEL_OK,
       with([](Props& p) { p.paragraph_style = 5; })},
      {"sprmPIncLvl outside 1 to 9", 2, {0x02, 0x26, 0x01}, Props(), QEL_OK, Props()},
      // Word 6: one byte per opcode. 93 is the font, 80 the character
      // style; the symbol skips a length byte and takes 0xF000 + a byte.
      {"Word 6 font and style", 1, {93, 0x05, 0x00, 80, 0x0C, 0x00}, Props(), QEL_OK, with([](Props& p) {
         p.ascii_font = p.font = 5;
         p.character_style = 12;
       })},
      {"Word 6 symbol", 1, {74, 0x03, 0x02, 0x00, 0x41}, Props(), QEL_OK, with([](Props& p) {
         p.symbol_font = 2;
         p.symbol_character = 0xF041;
         p.flags = Parser::kSpecial;
       })},
      // A 2-byte tail is not decoded: the sprmCFSpec after the style stays.
      {"Word 6 two-byte tail", 1, {2, 0x05, 0x00, 117, 0x01}, Props(), QEL_OK,
       with([](Props& p) { p.paragraph_style = 5; })},
      // Skipped opcodes of every operand size, then one that applies.
      {"skipped sizes", 2,
       {0x35, 0x08, 0x01,                                   // 1 byte
        0x0F, 0x84, 0x01, 0x02,                             // 2 bytes (spra 4)
        0x03, 0x64, 1, 2, 3, 4,                             // 4 bytes
        0x08, 0xD6, 0x03, 9, 9, 9,                          // variable
        0x26, 0xF6, 1, 2, 3,                                // 3 bytes (spra 7)
        0x15, 0xC6, 0x03, 0x30, 0x4A,                       // sprmPChgTabs: cb 3
        0x15, 0xC6, 0xFF, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 1, 2, 3, 4, 5,  // long form
        0x45, 0x66, 1, 2, 3, 4,                             // sprmPHugePapx
        0x30, 0x4A, 0x0B, 0x00},
       Props(), QEL_OK, with([](Props& p) { p.character_style = 11; })},
      // An operand longer than the list stops at its end without failing.
      {"long operand", 2, {0x30, 0x4A, 0x0B}, Props(), QEL_OK, Props(), 4},
      {"long variable operand", 2, {0x08, 0xD6, 0x40, 1, 2}, Props(), QEL_OK, Props(), 100},
      // The long form of sprmPChgTabs is skipped in full, past the list.
      {"sprmPChgTabs long form past the list", 2, {0x15, 0xC6, 0xFF, 0x02, 1, 2}, Props(), QEL_ERR_INCONSISTENT,
       Props(), 40},
      // A version-0 list changes nothing and does not fail.
      {"version 0", 0, {0x30, 0x4A, 0x0B, 0x00, 0x55, 0x08, 0x01}, Props(), QEL_OK, Props()},
      // Permutations: style s in [first, first + count) becomes entry s - first.
      {"sprmCIstdPermute", 2, {0x31, 0xCA, 10, 0, 0, 11, 0, 12, 0, 20, 0, 21, 0},
       with([](Props& p) { p.character_style = 12; }), QEL_OK, with([](Props& p) { p.character_style = 21; })},
      {"sprmPIstdPermute outside its range", 2, {0x01, 0xC6, 8, 0, 0, 5, 0, 5, 0, 9, 0},
       with([](Props& p) { p.paragraph_style = 6; }), QEL_OK, with([](Props& p) { p.paragraph_style = 6; })},
      {"permutation of 5 bytes", 2, {0x31, 0xCA, 5, 0, 0, 11, 0, 12}, Props(), QEL_ERR_INCONSISTENT, Props()},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = {0xAA, 0xBB};  // the list does not start the stream
    bytes.insert(bytes.end(), c.list.begin(), c.list.end());
    bytes.insert(bytes.end(), c.tail, 0x00);
    QelByteStream stream;
    stream.attach_memory(bytes.data(), bytes.size());
    QelByteStreamIter iterator(&stream, 0);
    Parser parser(c.version);
    parser.set_style_lookup(style);
    Props props = c.before;
    EXPECT_EQ(parser.apply_property_list(iterator, 2, static_cast<int64_t>(c.list.size()), props), c.code) << c.what;
    EXPECT_TRUE(props == c.after) << c.what;
  }
}

TEST(WordProperties, UnsetLengthsShortStreamsAndLengthPrefixes) {
  const std::vector<uint8_t> bytes = {0x04, 0x55, 0x08, 0x01, 0x00, 0x55};
  QelByteStream stream;
  stream.attach_memory(bytes.data(), bytes.size());
  QelByteStreamIter iterator(&stream, 0);
  Parser parser;
  Props props;
  EXPECT_EQ(parser.apply_property_list(iterator, 1, -1, props), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(parser.apply_property_list(iterator, 1, 0, props), QEL_OK);
  // The list claims more than the stream holds: the opcode cannot be read.
  EXPECT_EQ(parser.apply_property_list(iterator, 5, 4, props), QEL_ERR_NEED_MORE);
  // A length byte, then the list (sprmCFSpec and a one-byte tail).
  iterator.set_position(0);
  EXPECT_EQ(parser.apply_length_prefixed_list(iterator, props), QEL_OK);
  EXPECT_EQ(props.flags, Parser::kSpecial);
}

TEST(WordProperties, PieceModifiers) {
  Parser parser;
  parser.set_style_lookup(style);
  // isprm 4 is sprmPIncLvl, the high byte its operand.
  Props props;
  props.paragraph_style = 2;
  QelByteStream empty;
  QelByteStreamIter none(&empty, 0);
  EXPECT_EQ(parser.apply_piece_modifier(static_cast<uint16_t>(4 << 1 | 3 << 8), none, props), QEL_OK);
  EXPECT_EQ(props.paragraph_style, 5);
  // isprm 117 is sprmCFSpec; isprm 1 has no opcode.
  EXPECT_EQ(parser.apply_piece_modifier(static_cast<uint16_t>(117 << 1 | 1 << 8), none, props), QEL_OK);
  EXPECT_EQ(props.flags, Parser::kSpecial);
  const Props kept = props;
  EXPECT_EQ(parser.apply_piece_modifier(static_cast<uint16_t>(1 << 1 | 9 << 8), none, props), QEL_OK);
  EXPECT_TRUE(props == kept);
  EXPECT_EQ(Parser::isprm_opcode(120), 0x2640);
  EXPECT_EQ(Parser::word6_opcode(204), 0xD400);
  EXPECT_EQ(Parser::word6_opcode(114), 0);

  // Bit 0 set: entry prm >> 1 of the modifier lists, from the table stream.
  const std::vector<uint8_t> table = {0, 0, 0, 0x30, 0x4A, 0x0B, 0x00};
  QelByteStream stream;
  stream.attach_memory(table.data(), table.size());
  QelByteStreamIter at(&stream, 0);
  parser.set_modifier_lists([](uint32_t n, uint64_t* position, int64_t* length) {
    if (n != 6) return false;
    *position = 3;
    *length = 4;
    return true;
  });
  EXPECT_EQ(parser.apply_piece_modifier(6 << 1 | 1, at, props), QEL_OK);
  EXPECT_EQ(props.character_style, 11);
  EXPECT_EQ(parser.apply_piece_modifier(7 << 1 | 1, at, props), QEL_OK);
}

}  // namespace
