#pragma once
// Word binary property lists (grpprl): the decoding of property modifiers
// (sprms) into the few run properties that text extraction needs: special
// characters and symbols, fonts, character sets and the character,
// paragraph and table styles. Opcodes are 16-bit from Word 97 on (version
// 2) and one Word 6 byte mapped to them (version 1); version 0 decodes
// nothing. Every other property is skipped by its operand's size.
//
// The Word parser builds on this class: the stylesheet, the formatted-disk
// pages and the piece table hand their lists to it.
#include <cstdint>
#include <functional>

#include "foundation/io/qel_byte_stream.h"

namespace Qel::MSWord {

class Parser {
 public:
  static constexpr uint16_t kNoStyle = 4095;
  static constexpr uint16_t kDefaultCharacterStyle = 10;
  // Flag bits of SRunProperties::flags.
  static constexpr uint32_t kSpecial = 1u << 0;             // fSpec
  static constexpr uint32_t kCharacterSetDiffers = 1u << 4;  // fChsDiff

  // The text properties of a run: flags to character set are its character
  // part, the paragraph and table styles its style part.
  struct SRunProperties {
    uint32_t flags = 0;
    uint16_t ascii_font = 0;
    uint16_t font = 0;
    uint16_t symbol_font = 0;
    uint16_t symbol_character = 0;
    uint16_t character_style = kDefaultCharacterStyle;
    uint16_t character_set = 0;
    uint16_t paragraph_style = kNoStyle;
    uint16_t table_style = kNoStyle;

    void copy_character_part(const SRunProperties& from);
    void reset_character_part() { copy_character_part(SRunProperties()); }
    void copy_style_part(const SRunProperties& from) {
      paragraph_style = from.paragraph_style;
      table_style = from.table_style;
    }
    void reset_style_part() { copy_style_part(SRunProperties()); }
    bool operator==(const SRunProperties&) const = default;
  };

  // The properties of a style by istd: kNoStyle gives the no-style record,
  // an istd of the stylesheet that style's, any other null.
  using StyleLookup = std::function<const SRunProperties*(uint16_t istd)>;
  // The {position, length} in the table stream of entry n of the piece
  // table's property lists (Prc); false when there is no such entry.
  using ModifierListLookup = std::function<bool(uint32_t n, uint64_t* position, int64_t* length)>;

  explicit Parser(uint32_t version = 2) : m_version(version) {}

  uint32_t version() const { return m_version; }
  void set_version(uint32_t version) { m_version = version; }
  void set_style_lookup(StyleLookup lookup) { m_styles = std::move(lookup); }
  void set_modifier_lists(ModifierListLookup lookup) { m_modifier_lists = std::move(lookup); }

  // Decodes the list at {position, length} of the iterator's stream while
  // at least 3 bytes of it remain: 1003 "inconsistency in file format or
  // code encountered, while parsing grpprl" when the decoding ends past the
  // list's end or the length is unset (-1); 1039 for an opcode that cannot
  // be read; 1003 (no message) for a permutation of 5 bytes or less.
  [[nodiscard]] int32_t apply_property_list(QelByteStreamIter& iterator, uint64_t position, int64_t length,
                                            SRunProperties& properties);
  // A length byte at the iterator's position, then the list of that length.
  [[nodiscard]] int32_t apply_length_prefixed_list(QelByteStreamIter& iterator, SRunProperties& properties);
  // One opcode at the iterator's position and its operand, applied; the
  // iterator moves past them (an operand is skipped no further than `end`,
  // except the long form of sprmPChgTabs).
  [[nodiscard]] int32_t apply_opcode(QelByteStreamIter& iterator, uint64_t end, SRunProperties& properties);
  // A piece's prm: a list of the table stream (bit 0 set, through the
  // modifier-list lookup) or one opcode of the 128-entry table with the
  // high byte as its operand.
  [[nodiscard]] int32_t apply_piece_modifier(uint16_t prm, QelByteStreamIter& table_stream,
                                             SRunProperties& properties);

  // The version-2 opcode of a Word 6 number (0 when it has none), and the
  // opcode of a prm's isprm.
  static uint16_t word6_opcode(uint8_t number);
  static uint16_t isprm_opcode(uint8_t isprm);

 private:
  // The opcode's effect with its operand bytes (as many as the list holds).
  [[nodiscard]] int32_t apply_effect(uint16_t opcode, const uint8_t* operand, uint32_t length,
                                     SRunProperties& properties);

  uint32_t m_version;
  StyleLookup m_styles;
  ModifierListLookup m_modifier_lists;
};

}  // namespace Qel::MSWord
