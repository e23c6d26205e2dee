/*
 * Decodes Word property lists into the run properties that text extraction uses.
 * apply_property_list steps an iterator through a list and hands each entry to apply_opcode, which
 * finds the opcode, works out the operand's size, and loads the operand just for opcodes that have
 * an effect. apply_effect then changes the caller's SRunProperties. apply_piece_modifier reaches
 * the same code either through a stored list or with a single operand byte. Changes build up in
 * list order, and an error ends decoding with the earlier changes still in place.
 */
#include "extractor/word/word_parser.h"

#include <algorithm>
#include <new>
#include <vector>

#include "foundation/core/qel_error.h"

namespace Qel::MSWord {

namespace {

// Word 6 sprm numbers to their Word 97 opcodes (0: none).
constexpr uint16_t kWord6Opcodes[256] = {
    0x0000, 0x0000, 0x4600, 0xC601, 0x2602, 0x2403, 0x2404, 0x2405,  // 0
    0x2406, 0x2407, 0x2408, 0x2409, 0xC63E, 0x240D, 0x240C, 0xC60D,  // 8
    0x840E, 0x840F, 0x4610, 0x8411, 0x6412, 0xA413, 0xA414, 0xC615,  // 16
    0x2416, 0x2417, 0x8418, 0x8419, 0x841A, 0x261B, 0x461C, 0x461D,  // 24
    0x461E, 0x461F, 0x4620, 0x4621, 0x4622, 0x2423, 0x6424, 0x6425,  // 32
    0x6426, 0x6427, 0x6428, 0x6629, 0x242A, 0x442B, 0x442C, 0x442D,  // 40
    0x842E, 0x842F, 0x2430, 0x2431, 0xC632, 0x0000, 0x0000, 0x0000,  // 48
    0x0000, 0x2400, 0x2401, 0x4400, 0x0000, 0x0000, 0x0000, 0x0000,  // 56
    0x0000, 0x0841, 0x0801, 0x0802, 0x6A03, 0x4804, 0x6805, 0x0806,  // 64
    0x4807, 0xEA08, 0x6A09, 0x080A, 0x0000, 0x0000, 0x0000, 0x0000,  // 72
    0x4A30, 0xCA31, 0x2A32, 0x2A33, 0x0000, 0x0835, 0x0836, 0x0837,  // 80
    0x0838, 0x0839, 0x083A, 0x083B, 0x083C, 0x483D, 0x2A3E, 0xEA3F,  // 88
    0x8840, 0x4A41, 0x2A42, 0x4A43, 0x2A44, 0x4845, 0x2A46, 0xCA47,  // 96
    0x2A48, 0xCA49, 0xCA4A, 0x484B, 0xCA4C, 0x4A4D, 0x484E, 0x4800,  // 104
    0x4801, 0x4802, 0x0000, 0x0000, 0x0000, 0x0855, 0x0856, 0x2E00,  // 112
    0xCE01, 0x6C02, 0x6C03, 0x6C04, 0x6C05, 0x0000, 0x0000, 0x0000,  // 120
    0x0000, 0x0000, 0x0000, 0x3000, 0x3001, 0xD202, 0x0000, 0x0000,  // 128
    0xF203, 0xF203, 0x3005, 0x3006, 0x5007, 0x5008, 0x3009, 0x300A,  // 136
    0x500B, 0x900C, 0x300D, 0x300E, 0xB00F, 0xB010, 0x3011, 0x3012,  // 144
    0x3013, 0x3014, 0x5015, 0x9016, 0xB017, 0xB018, 0x0000, 0x301A,  // 152
    0x501B, 0x501C, 0x301D, 0x301E, 0xB01F, 0xB020, 0xB021, 0xB022,  // 160
    0x9023, 0x9024, 0xB025, 0x5026, 0x0000, 0x0000, 0x0000, 0x0000,  // 168
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x5400, 0x9601,  // 176
    0x9602, 0x3403, 0x3404, 0xD605, 0xD606, 0x9407, 0xD608, 0xD609,  // 184
    0x740A, 0xD620, 0x7621, 0x5622, 0x7623, 0x5624, 0x5625, 0xD626,  // 192
    0x7627, 0x0000, 0x0000, 0x0000, 0xD400, 0x0000, 0x0000, 0x0000,  // 200
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 208
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 216
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 224
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 232
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 240
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 248
};

// A prm's isprm to its opcode (0: none).
constexpr uint16_t kIsprmOpcodes[128] = {
    0x0000, 0x0000, 0x0000, 0x0000, 0x2602, 0x2403, 0x2404, 0x2405,  // 0
    0x2406, 0x2407, 0x2408, 0x2409, 0x0000, 0x0000, 0x240C, 0x0000,  // 8
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 16
    0x2416, 0x2417, 0x0000, 0x0000, 0x0000, 0x261B, 0x0000, 0x0000,  // 24
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x2423, 0x0000, 0x0000,  // 32
    0x0000, 0x0000, 0x0000, 0x0000, 0x242A, 0x0000, 0x0000, 0x0000,  // 40
    0x0000, 0x0000, 0x2430, 0x2431, 0x0000, 0x0000, 0x0000, 0x0000,  // 48
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 56
    0x0000, 0x0841, 0x0801, 0x0802, 0x0000, 0x0000, 0x0000, 0x0806,  // 64
    0x0000, 0x0000, 0x0000, 0x080A, 0x0000, 0x0000, 0x0000, 0x0000,  // 72
    0x0000, 0x0000, 0x0000, 0x2A33, 0x0000, 0x0835, 0x0836, 0x0837,  // 80
    0x0838, 0x0839, 0x083A, 0x083B, 0x083C, 0x0000, 0x2A3E, 0x0000,  // 88
    0x0000, 0x0000, 0x2A42, 0x0000, 0x2A44, 0x0000, 0x2A46, 0x0000,  // 96
    0x2A48, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 104
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0855, 0x0856, 0x2E00,  // 112
    0x2640, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 120
};

// Apart from kPHugePapx and kPChgTabs, these are the opcodes whose operands apply_opcode loads. A
// new effect needs a case both there and in apply_effect.
constexpr uint16_t kCFSpec = 0x0855;
constexpr uint16_t kPIncLvl = 0x2602;
constexpr uint16_t kCPlain = 0x2A33;
constexpr uint16_t kPIstd = 0x4600;
constexpr uint16_t kCFtcWord6 = 0x483D;
constexpr uint16_t kCIstd = 0x4A30;
// Neither table above holds kCRgFtc0, kCRgFtc2 or kTIstd, so they arrive only as 16-bit opcodes
// from version 2 lists.
constexpr uint16_t kCRgFtc0 = 0x4A4F;
constexpr uint16_t kCRgFtc2 = 0x4A51;
constexpr uint16_t kTIstd = 0x563A;
constexpr uint16_t kPHugePapx = 0x6645;
constexpr uint16_t kCSymbol = 0x6A09;
constexpr uint16_t kPIstdPermute = 0xC601;
constexpr uint16_t kPChgTabs = 0xC615;
constexpr uint16_t kCIstdPermute = 0xCA31;
constexpr uint16_t kCChs = 0xEA08;
// The long form of sprmPChgTabs.
constexpr uint8_t kLongTabs = 255;

// Low byte first: 0x30 0x4A gives 0x4A30. The caller must have checked that two bytes are there.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Clears the thread's error description first, so that text left by an earlier error is not taken
// for this one's.
int32_t bare(int32_t code) {
  QelError::clear_thread_description();
  return code;
}

int32_t inconsistent_list() {
  return QelError(QEL_ERR_INCONSISTENT, u"inconsistency in file format or code encountered, while parsing grpprl")
      .code();
}

// The istd through the permutation operand.
int32_t permute(const uint8_t* operand, uint32_t length, uint16_t& istd) {
  // operand[0] is cb; then 2 bytes skipped, istdFirst, istdLast, the styles.
  if (length < 1 || operand[0] <= 5) return bare(QEL_ERR_INCONSISTENT);
  // At least 6 from here on, so cb - 6 below cannot wrap.
  const uint32_t cb = operand[0];
  // The list ended before the first style, so the istd stays as it is.
  if (length < 1 + 6) return QEL_OK;
  const uint16_t first = u16(operand + 3);
  // The smaller of what cb promises and what was loaded: cb 12 with 13 bytes loaded gives 3
  // styles. istdLast is not consulted.
  const uint32_t count = std::min<uint32_t>((cb - 6) / 2, (length - 7) / 2);
  std::vector<uint16_t> styles;
  try {
    styles.resize(count);
  } catch (const std::bad_alloc&) {
    return bare(QEL_ERR_NO_MEMORY);
  }
  for (uint32_t i = 0; i < count; ++i) styles[i] = u16(operand + 7 + 2 * i);
  // The lower bound is tested first because the subtraction would go negative. With first 10 and 3
  // styles, istd 12 becomes styles[2], while 9 and 13 stay unchanged.
  if (istd >= first && static_cast<uint32_t>(istd - first) < count) istd = styles[istd - first];
  return QEL_OK;
}

}  // namespace

// reset_character_part and the kCPlain effect both rely on this copy, so a new character field has
// to be added here too. The paragraph and table styles must stay untouched.
void Parser::SRunProperties::copy_character_part(const SRunProperties& from) {
  flags = from.flags;
  ascii_font = from.ascii_font;
  font = from.font;
  symbol_font = from.symbol_font;
  symbol_character = from.symbol_character;
  character_style = from.character_style;
  character_set = from.character_set;
}

uint16_t Parser::word6_opcode(uint8_t number) { return kWord6Opcodes[number]; }
// The table has 128 entries, so larger values give 0 instead of reading past it.
uint16_t Parser::isprm_opcode(uint8_t isprm) { return isprm < 128 ? kIsprmOpcodes[isprm] : 0; }

int32_t Parser::apply_property_list(QelByteStreamIter& iterator, uint64_t position, int64_t length,
                                    SRunProperties& properties) {
  if (length < 0) return inconsistent_list();
  const uint64_t end = position + static_cast<uint64_t>(length);
  uint64_t at = position;
  // Testing at < end first keeps the unsigned subtraction from wrapping. One or two trailing bytes
  // are ignored.
  while (at < end && end - at >= 3) {
    iterator.set_position(at);
    const int32_t code = apply_opcode(iterator, end, properties);
    if (qel_is_error(code)) return code;
    // apply_opcode leaves the iterator just after the operand, which is where the next opcode
    // starts.
    at = iterator.position();
  }
  // Operands are cut at the list's end except in the long tab form, so that is what can carry the
  // position past it.
  if (at > end) return inconsistent_list();
  return QEL_OK;
}

int32_t Parser::apply_length_prefixed_list(QelByteStreamIter& iterator, SRunProperties& properties) {
  uint8_t length = 0;
  if (!iterator.read_byte(&length)) return bare(QEL_ERR_NEED_MORE);
  // The position is taken after the length byte has been read, so the list starts right behind it.
  // A length of 0 succeeds and changes nothing.
  return apply_property_list(iterator, iterator.position(), length, properties);
}

int32_t Parser::apply_opcode(QelByteStreamIter& iterator, uint64_t end, SRunProperties& properties) {
  uint16_t opcode = 0;
  if (m_version == 2) {
    if (!iterator.read_u16(&opcode)) return bare(QEL_ERR_NEED_MORE);
  } else if (m_version == 1) {
    uint8_t number = 0;
    if (!iterator.read_byte(&number)) return bare(QEL_ERR_NEED_MORE);
    // From here a Word 6 entry is treated like a Word 97 one, with its operand size also taken
    // from the mapped opcode.
    opcode = kWord6Opcodes[number];
  }
  const uint64_t start = iterator.position();
  // Zero when the opcode itself reached or passed the end, which also prevents a wrapped
  // difference.
  const uint64_t left = end > start ? end - start : 0;
  // The operand's extent from the opcode's top three bits.
  uint64_t size = 0;
  bool clamp = true;
  uint8_t first = 0;
  // Peeks at the byte that may hold the operand's size, but not beyond the list. The position is
  // put back right after.
  const bool has_first = left > 0 && iterator.read_byte(&first);
  iterator.set_position(start);
  if (opcode == kPChgTabs) {
    if (!has_first) {
      size = 1;
    } else if (first == kLongTabs) {
      // Skipped in full: deleted tabs of 8 bytes, added tabs of 5.
      uint8_t deleted = 0;
      uint8_t added = 0;
      if (!iterator.seek_to(start + 1) || !iterator.read_byte(&deleted)) return bare(QEL_ERR_NEED_MORE);
      // The count of added tabs follows the deleted ones. With 2 deleted and 3 added, the size is
      // 2 + 16 + 1 + 15 = 34. If the count cannot be read, the size stops just after its place.
      if (!iterator.seek_to(start + 2 + 8ull * deleted) || !iterator.read_byte(&added)) {
        size = 2 + 8ull * deleted + 1;
      } else {
        size = 2 + 8ull * deleted + 1 + 5ull * added;
      }
      // Left uncut so that an overlong operand moves past the end and apply_property_list reports
      // it.
      clamp = false;
    } else if (first == 0) {
      // A size byte of zero uses up the rest of the list, so no further opcode is decoded from it.
      size = left;
    } else {
      size = first;  // the size byte and cb - 1 bytes
    }
  } else {
    // For example 0x2602 gives 1 and so one byte, 0x4600 gives 2 and two bytes, 0x6A09 gives 3 and
    // four bytes, and 0xEA08 gives 7 and three bytes.
    switch (opcode >> 13) {
      case 0:
      case 1: size = 1; break;
      case 2:
      case 4:
      case 5: size = 2; break;
      case 3: size = 4; break;
      case 7: size = 3; break;
      // 6: a size byte, then that many bytes; sprmTDefTable10 (0xD606) and
      // sprmTDefTable (0xD608) are of this kind, with their one-byte size.
      default: size = 1 + (has_first ? first : 0); break;
    }
  }
  // A size of 13 with 5 bytes left moves 5, which lands exactly on the list's end.
  const uint64_t taken = clamp ? std::min(size, left) : size;
  // The bytes of an applied opcode's operand, as many as the list holds.
  int32_t code = QEL_OK;
  switch (opcode) {
    case kCFSpec:
    case kPIncLvl:
    case kCPlain:
    case kPIstd:
    case kCFtcWord6:
    case kCIstd:
    case kCRgFtc0:
    case kCRgFtc2:
    case kTIstd:
    case kCSymbol:
    case kPIstdPermute:
    case kCIstdPermute:
    case kCChs: {
      // At most 256 bytes, since the opcodes listed here have a fixed size or one size byte. A cut
      // operand is passed on short, and apply_effect checks the length before it reads.
      std::vector<uint8_t> operand(static_cast<size_t>(std::min(size, left)));
      iterator.set_position(start);
      if (!operand.empty() && !iterator.read(operand.data(), operand.size())) return bare(QEL_ERR_NEED_MORE);
      code = apply_effect(opcode, operand.data(), static_cast<uint32_t>(operand.size()), properties);
      break;
    }
    default: break;
  }
  // Set from start, not from where reading stopped, so skipped and loaded operands advance alike,
  // even when the effect failed.
  iterator.set_position(start + taken);
  return code;
}

int32_t Parser::apply_effect(uint16_t opcode, const uint8_t* operand, uint32_t length, SRunProperties& properties) {
  switch (opcode) {
    case kCFSpec:
      // Bit 0 of the operand is also the kSpecial bit, so it needs no shift.
      if (length >= 1) properties.flags = (properties.flags & ~kSpecial) | (operand[0] & 1u);
      break;
    case kPIncLvl:
      // Only styles 1 to 9 move. The operand is signed: 0xFF is -1 and turns style 3 into 2.
      if (length >= 1 && properties.paragraph_style >= 1 && properties.paragraph_style <= 9)
        properties.paragraph_style = static_cast<uint16_t>(properties.paragraph_style + static_cast<int8_t>(operand[0]));
      break;
    // Returns the run to the properties of its current character style. Without a lookup or a
    // record nothing changes.
    case kCPlain:
      if (m_style_lookup) {
        if (const SRunProperties* style = m_style_lookup(properties.character_style)) {
          // Saved before the copy overwrites flags, so a special character stays special whatever
          // the style's record says.
          const uint32_t special = properties.flags & kSpecial;
          properties.copy_character_part(*style);
          properties.flags = (properties.flags & ~kSpecial) | special;
        }
      }
      break;
    case kPIstd:
      if (length >= 2) properties.paragraph_style = u16(operand);
      break;
    case kCFtcWord6:
      // One font number serves both fields here, whereas kCRgFtc0 and kCRgFtc2 set them
      // separately.
      if (length >= 2) properties.ascii_font = properties.font = u16(operand);
      break;
    case kCIstd:
      if (length >= 2) properties.character_style = u16(operand);
      break;
    case kCRgFtc0:
      if (length >= 2) properties.ascii_font = u16(operand);
      break;
    case kCRgFtc2:
      if (length >= 2) properties.font = u16(operand);
      break;
    case kTIstd:
      if (length >= 2) properties.table_style = u16(operand);
      break;
    case kCSymbol:
      if (m_version == 1) {
        // A length byte, the font, one byte of the symbol font's private block.
        if (length >= 4) {
          properties.symbol_font = u16(operand + 1);
          // A character byte of 0x4A becomes 0xF04A.
          properties.symbol_character = static_cast<uint16_t>(0xF000 + operand[3]);
          properties.flags |= kSpecial;
        }
      } else if (length >= 4) {
        // In this form there is no length byte, and the character is a full 16-bit value.
        properties.symbol_font = u16(operand);
        properties.symbol_character = u16(operand + 2);
        properties.flags |= kSpecial;
      }
      break;
    case kPIstdPermute:
      return permute(operand, length, properties.paragraph_style);
    case kCIstdPermute:
      return permute(operand, length, properties.character_style);
    case kCChs:
      if (length >= 3) {
        // Moves bit 0 of the operand to bit 4, which is kCharacterSetDiffers.
        properties.flags = (properties.flags & ~kCharacterSetDiffers) | ((operand[0] & 1u) << 4);
        properties.character_set = u16(operand + 1);
      }
      break;
    case kPHugePapx:
    default: break;
  }
  return QEL_OK;
}

int32_t Parser::apply_piece_modifier(uint16_t prm, QelByteStreamIter& table_stream, SRunProperties& properties) {
  if (prm & 1) {
    uint64_t position = 0;
    // Stays negative if the lookup succeeds without setting it, and apply_property_list then
    // rejects the list.
    int64_t length = -1;
    // The upper 15 bits are the entry number, so prm 0x0007 asks for entry 3. A missing lookup or
    // entry leaves the properties as they are.
    if (!m_modifier_lists || !m_modifier_lists(prm >> 1, &position, &length)) return QEL_OK;
    return apply_property_list(table_stream, position, length, properties);
  }
  // For prm 0x01EA the low byte 0xEA gives isprm 117, hence opcode 0x0855, and the operand is 1,
  // which sets kSpecial.
  const uint16_t opcode = kIsprmOpcodes[(prm & 0xFE) >> 1];
  if (opcode == 0) return QEL_OK;
  const uint8_t operand = static_cast<uint8_t>(prm >> 8);
  // With one operand byte, effects that need two or more do nothing.
  return apply_effect(opcode, &operand, 1, properties);
}

}  // namespace Qel::MSWord
