/*
 * Loads a Word binary document into in-memory tables, then walks its main text and hands it to a
 * handler as runs with properties. open reads the FIB first, because its version and offsets steer
 * the later loading of pieces, styles, bin tables and fonts. After that a character position leads
 * to a piece, the piece to a byte offset (FC), and the FC through a bin table to a run in a
 * 512-byte page. Properties are layered from the style, the page's lists and the piece's modifier.
 * compute_properties takes page bytes from the m_pages cache, so it must follow find_run directly.
 */
#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "extractor/ole/compound_document.h"
#include "extractor/word/word_parser.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"

namespace Qel::MSWord {

namespace {

// Where a FIB field lies in each version, and its size (2 or 4).
struct SFibField {
  // Indexed by version() (0, 1 or 2); the offsets count from the start of the WordDocument stream.
  uint16_t offset[3];
  uint8_t size[3];
};

// Each enumerator is both a row of kFibFields and a slot of the values array in read_fib, so the
// order here and the order of the rows must change together. fib_field_count stays last because it
// sizes both arrays.
enum FibField : uint32_t {
  fc_clx,
  fc_stshf,
  cpn_bte_chp,
  fc_plcf_bte_chpx,
  lcb_plcf_bte_chpx,
  cpn_bte_pap,
  fc_plcf_bte_papx,
  lcb_plcf_bte_papx,
  fc_sttbf_ffn,
  lcb_sttbf_ffn,
  fib_field_count,
};

// For example, lcb_plcf_bte_chpx takes 2 bytes at offset 164 in version 0, but 4 bytes at offset
// 254 in version 2.
constexpr SFibField kFibFields[fib_field_count] = {
    {{286, 352, 418}, {4, 4, 4}},  // fcClx
    {{94, 96, 162}, {4, 4, 4}},    // fcStshf
    {{322, 398, 116}, {2, 2, 4}},  // cpnBteChp
    {{160, 184, 250}, {4, 4, 4}},  // fcPlcfBteChpx
    {{164, 188, 254}, {2, 4, 4}},  // lcbPlcfBteChpx
    {{324, 400, 128}, {2, 2, 4}},  // cpnBtePap
    {{166, 192, 258}, {4, 4, 4}},  // fcPlcfBtePapx
    {{170, 196, 262}, {2, 4, 4}},  // lcbPlcfBtePapx
    {{178, 208, 274}, {4, 4, 4}},  // fcSttbfFfn
    {{182, 212, 278}, {2, 4, 4}},  // lcbSttbfFfn
};

// Bit 30 of a Word 97 piece's fc: 8-bit text at half the offset.
constexpr uint32_t kCompressedText = 0x40000000u;
// As the first word of a version 2 font table this value is no count: the count follows it, and
// each entry's length then takes 16 bits instead of 8.
constexpr uint16_t kExtendedStrings = 0xFFFF;
// Property lists kept per style kind (sgc 0 to 4), and the one of them that
// carries character properties (-1: none).
constexpr uint32_t kKeptLists[5] = {0, 2, 1, 3, 1};
// An index here must stay below the same kind's count in kKeptLists: sgc 3 keeps 3 lists and takes
// its character properties from list 2. Style::lists has 3 slots, which limits both tables.
constexpr int32_t kCharacterList[5] = {-1, 1, 0, 2, -1};

// Clears the description an earlier failure may have left on this thread, so that the code does
// not go out with a message that belongs to something else.
int32_t bare(int32_t code) {
  QelError::clear_thread_description();
  return code;
}

// The counterpart of bare for failures that carry a message; the literal's length is deduced from
// the array reference.
template <std::size_t N>
int32_t described(int32_t code, const char16_t (&message)[N]) {
  return QelError(code, message).code();
}

// Little-endian and byte by byte, so p needs no alignment: the bytes 34 12 (hex) give 0x1234. The
// caller makes sure that both bytes exist.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted left by 24 does
  // not fit a signed int.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The last index of [low, high) whose key is not beyond the value, the keys
// rising (low's key is not beyond it).
template <class Key>
uint32_t last_not_beyond(uint32_t low, uint32_t high, uint64_t value, Key key) {
  // Each step keeps key(low) <= value, and key(high) > value once high has moved. When the caller
  // has also checked the key at the initial high, the result i satisfies key(i) <= value < key(i +
  // 1), even if damaged keys do not rise. With keys 0, 50, 80 and the value 60, low moves to 1,
  // high to 2, and 1 is returned.
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    if (key(middle) <= value)
      low = middle;
    else
      high = middle;
  }
  return low;
}

// The bytes a stream holds from a position on (0 beyond its end).
uint64_t left_from(uint64_t length, uint64_t position) { return position < length ? length - position : 0; }

}  // namespace

Parser::~Parser() {
  // The streams read through the compound document: they go first.
  m_word_iter = QelByteStreamIter();
  m_table_iter = QelByteStreamIter();
  m_table_own.reset();
  m_word_own.reset();
  m_compound.reset();
}

// --- open --------------------------------------------------------------------------------------

int32_t Parser::open(QelByteStream* input) {
  // The loaders below use standard containers and calls that may throw; the handlers at the end
  // turn QelError and a failed allocation into return codes.
  try {
    m_input = input;
    m_compound = std::make_unique<Qel::OLE::CompoundDocument>();
    const int32_t code = m_compound->open(input);
    if (code == QEL_OK) {
      m_document = m_compound.get();
      Qel::OLE::CompoundDocument::StreamIO* stream = nullptr;
      const int32_t opened = m_document->open_stream(QEL_STR("WordDocument"), &stream);
      if (qel_is_error(opened)) return opened;
      m_word_own.attach(stream, true);
      m_word = &m_word_own;
    } else if (code == QEL_ERR_BAD_FORMAT) {
      // No compound file: the file is its own WordDocument stream.
      m_word = input;
    } else {
      return code;
    }
    // The tables lie in the WordDocument stream unless open_table_stream finds a separate stream,
    // so this default serves plain files and versions 0 and 1.
    m_table = m_word;
    // The length must be known before the loaders run: it bounds the page numbers of the bin
    // tables and, later, the reads of text.
    if (!m_word->get_length(&m_word_length)) return m_word->status_code();

    int32_t result = read_fib();
    if (qel_is_error(result)) return result;
    result = open_table_stream();
    if (qel_is_error(result)) return result;
    // Stops before the pieces, styles and bin tables are decoded, as their bytes could not be
    // interpreted.
    if (m_fib.flags & kEncrypted) return bare(QEL_ERR_NOT_IMPLEMENTED);
    // The iterators are made only now because open_table_stream may have changed m_table.
    m_table_iter = QelByteStreamIter(m_table, 0);
    m_word_iter = QelByteStreamIter(m_word, 0);
    // Both lookups must be in place before load_stylesheet, which already applies property lists.
    // They capture this, so they are tied to this one object; the class cannot be copied.
    set_style_lookup([this](uint16_t istd) { return style_properties(istd); });
    set_modifier_lists([this](uint32_t n, uint64_t* position, int64_t* length) {
      if (n >= m_prc.count()) return false;
      *position = m_prc.get(n)->position;
      *length = m_prc.get(n)->length;
      return true;
    });

    result = load_piece_table();
    if (qel_is_error(result)) return result;
    result = load_stylesheet();
    if (qel_is_error(result)) return result;
    result = load_bin_table(m_fib.fc_plcf_bte_chpx, m_fib.lcb_plcf_bte_chpx, m_fib.cpn_bte_chp, m_chp_bins);
    if (qel_is_error(result)) return result;
    result = load_bin_table(m_fib.fc_plcf_bte_papx, m_fib.lcb_plcf_bte_papx, m_fib.cpn_bte_pap, m_pap_bins);
    if (qel_is_error(result)) return result;
    result = load_font_table();
    // load_font_table uses this code to say that the document has no font table, which leaves
    // m_fonts empty and still counts as a successful open.
    if (result == QEL_ERR_NOT_SUPPORTED) return bare(QEL_OK);
    return result;
  } catch (const QelError& error) {
    return error.code();
  } catch (const std::bad_alloc&) {
    return bare(QEL_ERR_NO_MEMORY);
  }
}

int32_t Parser::read_fib() {
  SFib& fib = m_fib;
  if (!m_word->read_exactly_at(0, fib.head, sizeof fib.head)) return bare(QEL_ERR_NEED_MORE);
  fib.nfib = u16(fib.head + 2);
  // Must come before the reads below, which choose their offsets and sizes by version(). An nfib
  // of 100 gives version 0, 101 to 104 give version 1, and 105 or more gives version 2.
  set_version(fib.nfib <= 100 ? 0 : fib.nfib <= 104 ? 1 : 2);
  fib.flags = u16(fib.head + 0x0A);
  // 0 and 256 are mapped to code pages; other values are taken as code page numbers as they stand.
  const auto code_page = [](uint16_t chs) -> uint16_t { return chs == 0 ? 1252 : chs == 256 ? 10000 : chs; };
  fib.chs = code_page(u16(fib.head + 0x14));
  fib.chs_tables = code_page(u16(fib.head + 0x16));
  fib.fc_min = u32(fib.head + 0x18);
  fib.fc_mac = u32(fib.head + 0x1C);

  uint8_t ccp[32] = {};
  // Only the first count, the length of the main text, is kept, but a stream too short for the
  // whole group is rejected.
  if (!m_word->read_exactly_at(version() == 2 ? 76 : 52, ccp, version() == 0 ? 20 : 32))
    return bare(QEL_ERR_NEED_MORE);
  fib.ccp_text = u32(ccp);

  uint32_t values[fib_field_count] = {};
  for (uint32_t i = 0; i < fib_field_count; ++i) {
    const SFibField& field = kFibFields[i];
    uint8_t bytes[4] = {};
    if (!m_word->read_exactly_at(field.offset[version()], bytes, field.size[version()])) return bare(QEL_ERR_NEED_MORE);
    // Fields of 2 bytes are widened here, so the rest of the parser sees 32-bit values in each
    // version.
    values[i] = field.size[version()] == 2 ? u16(bytes) : u32(bytes);
  }
  fib.fc_clx = values[fc_clx];
  fib.fc_stshf = values[fc_stshf];
  fib.cpn_bte_chp = values[cpn_bte_chp];
  fib.fc_plcf_bte_chpx = values[fc_plcf_bte_chpx];
  fib.lcb_plcf_bte_chpx = values[lcb_plcf_bte_chpx];
  fib.cpn_bte_pap = values[cpn_bte_pap];
  fib.fc_plcf_bte_papx = values[fc_plcf_bte_papx];
  fib.lcb_plcf_bte_papx = values[lcb_plcf_bte_papx];
  fib.fc_sttbf_ffn = values[fc_sttbf_ffn];
  fib.lcb_sttbf_ffn = values[lcb_sttbf_ffn];
  return QEL_OK;
}

int32_t Parser::open_table_stream() {
  // Only a version 2 compound file has a separate table stream; otherwise m_table stays equal to
  // m_word.
  if (version() != 2 || !m_document) return QEL_OK;
  const bool one = (m_fib.flags & kWhichTable) != 0;
  Qel::OLE::CompoundDocument::StreamIO* stream = nullptr;
  const int32_t first = m_document->open_stream(one ? QEL_STR("1Table") : QEL_STR("0Table"), &stream);
  if (qel_is_error(first)) {
    // The stream named by the flag is tried first, then the other one. The first failure is saved
    // because the second attempt may replace the thread's error details, and it is the first that
    // gets reported if both fail.
    const QelSavedError why{QelError(first)};
    if (qel_is_error(m_document->open_stream(one ? QEL_STR("0Table") : QEL_STR("1Table"), &stream)))
      return QelError(why).code();
  }
  m_table_own.attach(stream, true);
  m_table = &m_table_own;
  if (!m_table->get_length(&m_table_length)) return m_table->status_code();
  return QEL_OK;
}

// --- the piece table ---------------------------------------------------------------------------

int32_t Parser::load_piece_table() {
  // open_table_stream sets the length only for a separate table stream, so a shared stream takes
  // its length from the WordDocument stream here. The later loaders check their sizes against it.
  if (m_table == m_word) m_table_length = m_word_length;
  if (version() != 2 && !is_complex()) {
    // One 8-bit piece from fcMin to fcMac.
    const SLoadedPiece text{0, 0, m_fib.fc_min, 0};
    // The end record's cp is the number of characters, one byte each: with fcMin 768 and fcMac
    // 1000 the piece covers positions 0 to 231 and the end record stands at 232.
    const SLoadedPiece end{m_fib.fc_mac - m_fib.fc_min, 0, m_fib.fc_mac, 0};
    if (m_pieces.push_back(text) == m_pieces.npos || m_pieces.push_back(end) == m_pieces.npos)
      return bare(QEL_ERR_NO_MEMORY);
    return QEL_OK;
  }
  // The CLX: Prc blocks, then the Pcdt; other type bytes are skipped alone.
  // A CLX that runs out of its stream before the Pcdt is malformed.
  uint64_t at = m_fib.fc_clx;
  // Each turn moves at least one byte forward, so the loop ends at a Pcdt or at the failed read
  // past the end of the stream.
  for (;;) {
    uint8_t type = 0;
    if (!m_table->read_byte_at(at, &type)) return bare(QEL_ERR_BAD_FORMAT);
    if (type == 1) {
      uint16_t size = 0;
      if (!m_table->read_u16_at(at + 1, &size)) return bare(QEL_ERR_BAD_FORMAT);
      // Stores where the list's own bytes begin, after the type byte and the 2-byte size. The
      // bytes are not loaded; a piece's prm refers to the list by its index in m_prc, so the order
      // of the blocks matters.
      if (m_prc.push_back(SIndexedGrpPrl{at + 3, size}) == m_prc.npos) return bare(QEL_ERR_NO_MEMORY);
      at += 3 + static_cast<uint64_t>(size);
    } else if (type == 2) {
      uint32_t lcb = 0;
      if (!m_table->read_u32_at(at + 1, &lcb)) return bare(QEL_ERR_BAD_FORMAT);
      at += 5;
      // Checked before the vector below is allocated, so a false size cannot ask for more memory
      // than the stream has bytes.
      if (lcb > left_from(m_table_length, at)) return bare(QEL_ERR_NEED_MORE);
      // n pieces take n + 1 positions of 4 bytes and n descriptors of 8 bytes. An lcb of 28 gives
      // (28 - 4) / 12 = 2 pieces: 12 bytes of positions and 16 of descriptors.
      const uint32_t n = lcb >= 4 ? (lcb - 4) / 12 : 0;
      std::vector<uint8_t> bytes(static_cast<size_t>(n) * 12 + 4);
      if (!m_table->read_exactly_at(at, bytes.data(), bytes.size())) return bare(QEL_ERR_NEED_MORE);
      // Room for the n pieces and the end record is reserved here, which is why the results of
      // push_back below are ignored.
      if (!m_pieces.ensure_capacity(uint64_t(n) + 1)) return bare(QEL_ERR_NO_MEMORY);
      const uint8_t* descriptors = bytes.data() + 4 * (static_cast<size_t>(n) + 1);
      for (uint32_t i = 0; i < n; ++i) {
        // Within a descriptor the flags lie at 0, the fc at 2 and the prm at 6.
        const uint8_t* d = descriptors + 8 * static_cast<size_t>(i);
        (void)m_pieces.push_back(SLoadedPiece{u32(bytes.data() + 4 * i), u16(d), u32(d + 2), u16(d + 6)});
      }
      (void)m_pieces.push_back(SLoadedPiece{u32(bytes.data() + 4 * static_cast<size_t>(n)), 0, 0, 0});
      return QEL_OK;
    } else {
      at += 1;
    }
  }
}

// --- the stylesheet ----------------------------------------------------------------------------

int32_t Parser::load_stylesheet() {
  uint64_t at = m_fib.fc_stshf;
  uint32_t header_size = 4;
  // Newer files store the header's size in front of it; for an nfib of 66 or less the header is
  // taken as 4 bytes.
  if (m_fib.nfib > 66) {
    uint16_t size = 0;
    if (!m_table->read_u16_at(at, &size)) return bare(QEL_ERR_NEED_MORE);
    header_size = size;
    at += 2;
  }
  const uint64_t header_start = at;
  // Only the first 22 bytes are kept. Of a shorter header the missing part stays zero in
  // m_stylesheet_header, so the fields read below come out as 0.
  const uint32_t kept = std::min<uint32_t>(header_size, sizeof m_stylesheet_header);
  if (!m_table->read_exactly_at(at, m_stylesheet_header, kept)) return bare(QEL_ERR_NEED_MORE);
  const uint8_t* h = m_stylesheet_header;
  const uint16_t cstd = u16(h);
  const uint16_t cb_base = u16(h + 2);
  // The size of the latent style data is a count times an entry size, multiplied in 64 bits so
  // that two large 16-bit values cannot overflow.
  const uint64_t latent = static_cast<uint64_t>(u16(h + 6)) * u16(h + 20);
  at += kept;
  if (latent > left_from(m_table_length, at)) return bare(QEL_ERR_NEED_MORE);
  m_latent_styles.resize(static_cast<size_t>(latent));
  if (latent && !m_table->read_exactly_at(at, m_latent_styles.data(), latent)) return bare(QEL_ERR_NEED_MORE);
  // Moves past the rest of a header longer than the part kept: with a size of 30 and no latent
  // data, reading goes on at header_start + 30, not + 22.
  at = std::max(at + latent, header_start + header_size);

  for (uint32_t istd = 0; istd < cstd; ++istd) {
    // A slot is added even for an empty style, so that the index in m_styles equals the istd other
    // records refer to.
    Style* style = m_styles.append_new();
    if (!style) return bare(QEL_ERR_NO_MEMORY);
    uint16_t size = 0;
    if (!m_table->read_u16_at(at, &size)) return bare(QEL_ERR_NEED_MORE);
    at += 2;
    // Beyond telling an empty slot, size is not used: the place of the next record follows from
    // walking this one's base, name and lists.
    if (size == 0) continue;
    style->empty = false;
    const uint64_t start = at;
    // Reads no more than Style::base can hold, while the position moves by the full cb_base. Bytes
    // missing from a short base stay zero.
    if (!m_table->read_exactly_at(at, style->base, std::min<uint32_t>(cb_base, Style::kBaseSize)))
      return bare(QEL_ERR_NEED_MORE);
    at += cb_base;
    // The name: 8-bit in the tables' code page after a short base record,
    // else UTF-16; a NUL character ends it.
    const bool narrow = cb_base < 10;
    uint16_t length = 0;
    if (narrow) {
      uint8_t byte = 0;
      if (!m_table->read_byte_at(at, &byte)) return bare(QEL_ERR_NEED_MORE);
      length = byte;
      at += 1;
    } else {
      if (!m_table->read_u16_at(at, &length)) return bare(QEL_ERR_NEED_MORE);
      at += 2;
    }
    const uint64_t name_bytes = static_cast<uint64_t>(length) * (narrow ? 1 : 2);
    if (name_bytes > left_from(m_table_length, at)) return bare(QEL_ERR_NEED_MORE);
    std::string name(static_cast<size_t>(name_bytes), '\0');
    if (name_bytes && !m_table->read_exactly_at(at, name.data(), name_bytes)) return bare(QEL_ERR_NEED_MORE);
    style->name = QelDescStr(reinterpret_cast<const uint8_t*>(name.data()), static_cast<int64_t>(name_bytes),
                             narrow ? m_fib.chs_tables : QelEncoding::utf16);
    // The stored length leaves out the terminating NUL, which takes one byte or one UTF-16 unit.
    at += name_bytes + (narrow ? 1 : 2);
    // Evenness is counted from the start of this record, not of the stream: a record starting at
    // 1001 whose name ends at 1030 has used 29 bytes, so one pad byte is skipped.
    if ((at - start) & 1) at += 1;
    // The property lists, each padded to an even count.
    const uint32_t sgc = style->sgc();
    // An sgc above 4 keeps no lists, but its lists are still walked below to reach the next style.
    const uint32_t keep = sgc <= 4 ? kKeptLists[sgc] : 0;
    for (uint32_t k = 0; k < style->cupx(); ++k) {
      uint16_t list = 0;
      if (!m_table->read_u16_at(at, &list)) return bare(QEL_ERR_NEED_MORE);
      // Only the position and length are stored; build_style decodes the character list later
      // through m_table_iter. The limit also keeps k within the 3 slots of Style::lists.
      if (k < keep) style->lists[k] = SListDescriptor{at + 2, list};
      at += 2 + static_cast<uint64_t>(list);
      if ((at - start) & 1) at += 1;
    }
  }

  // The record that styles without a base start from, so it must be filled before the first
  // build_style.
  m_no_style = SRunProperties();
  m_no_style.ascii_font = u16(h + 12);
  m_no_style.font = version() == 2 ? u16(h + 16) : u16(h + 12);
  // Building waits until the whole sheet is read, because a style may be based on one with a
  // higher istd.
  for (uint32_t istd = 0; istd < m_styles.count(); ++istd) {
    const int32_t code = build_style(static_cast<uint16_t>(istd));
    if (qel_is_error(code)) return code;
  }
  return QEL_OK;
}

// Walks down the bases to one already built (or the no-style record), then
// builds back up: a long chain of bases costs no stack.
int32_t Parser::build_style(uint16_t istd) {
  // Holds the styles still to build, from the requested one down to its furthest base. If 5 is
  // based on 2 and 2 on nothing, the chain is 5, 2; then 2 is built from the no-style record and 5
  // from 2.
  std::vector<uint16_t> chain;
  uint16_t current = istd;
  while (current != kNoStyle) {
    if (current >= m_styles.count()) return described(QEL_ERR_INVALID_PARAMETER, u"style index out of range in build_style");
    Style* style = m_styles.at(current);
    if (style->built) break;
    // Meeting a style already marked in this walk means that the bases form a circle, such as 3 on
    // 7 on 3, which would otherwise never end.
    if (style->being_built) return described(QEL_ERR_BAD_STATE, u"loops within styles definitions");
    style->being_built = true;
    chain.push_back(current);
    // An empty slot of the stylesheet has no base: it holds the defaults.
    current = style->empty ? kNoStyle : style->istd_base();
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Style* style = m_styles.at(*it);
    const SRunProperties* base = style_properties(style->empty ? kNoStyle : style->istd_base());
    if (!base) return described(QEL_ERR_FAILED, u"base style not defined");
    // The style starts as a full copy of its base, and its own list then changes only what it
    // mentions.
    style->properties = *base;
    const uint32_t sgc = style->sgc();
    const int32_t list = sgc <= 4 ? kCharacterList[sgc] : -1;
    // A list the style does not hold (fewer lists than its kind keeps) has
    // no length, and fails as an inconsistent list.
    if (list >= 0 && !style->empty) {
      const SListDescriptor& descriptor = style->lists[list];
      const int32_t code = apply_property_list(m_table_iter, descriptor.position, descriptor.length, style->properties);
      if (qel_is_error(code)) return code;
    }
    style->being_built = false;
    style->built = true;
  }
  return QEL_OK;
}

// The pointer refers to the parser's own records. It may be given for a style not yet built, so
// build_style orders its work to have the base ready first.
const Parser::SRunProperties* Parser::style_properties(uint16_t istd) const {
  if (istd == kNoStyle) return &m_no_style;
  if (istd < m_styles.count()) return &m_styles.get(istd)->properties;
  return nullptr;
}

// --- bin tables and the font table -------------------------------------------------------------

int32_t Parser::load_bin_table(uint32_t fc, uint32_t lcb, uint32_t pages, CombStorageS<SFKPIndexEntry>& bins) {
  if (lcb > left_from(m_table_length, fc)) return bare(QEL_ERR_NEED_MORE);
  const uint32_t page_size = version() == 2 ? 4 : 2;
  // n entries take n + 1 FCs of 4 bytes and n page numbers. In version 2 an lcb of 20 gives (20 -
  // 4) / 8 = 2; in the older versions 16 gives (16 - 4) / 6 = 2.
  const uint32_t n = lcb >= 4 ? (lcb - 4) / (4 + page_size) : 0;
  std::vector<uint8_t> bytes(lcb);
  if (lcb && !m_table->read_exactly_at(fc, bytes.data(), lcb)) return bare(QEL_ERR_NEED_MORE);
  // A count of more pages than the stream can hold is no count of this file.
  if (pages > m_word_length / kPageSize) return bare(QEL_ERR_NEED_MORE);
  // The extension below continues from the last entry, so it needs at least one.
  if (n == 0) return QEL_OK;
  if (!bins.ensure_capacity(n)) return bare(QEL_ERR_NO_MEMORY);
  // The page numbers follow the n + 1 FCs; the last FC is not stored in bins.
  const uint8_t* numbers = bytes.data() + 4 * (static_cast<size_t>(n) + 1);
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* number = numbers + static_cast<size_t>(page_size) * i;
    (void)bins.push_back(SFKPIndexEntry{u32(bytes.data() + 4 * i), page_size == 4 ? u32(number) : u16(number)});
  }
  // A table shorter than the FIB's page count goes on with the pages that
  // follow its last one, as far as the WordDocument stream holds them.
  for (uint64_t k = n; k < pages; ++k) {
    const uint64_t page = static_cast<uint64_t>(bins.get(bins.count() - 1)->page) + 1;
    if (page > std::numeric_limits<uint32_t>::max() || (page + 1) * kPageSize > m_word_length) break;
    uint32_t first = 0;
    if (!m_word->read_u32_at(page * kPageSize, &first)) break;
    if (bins.push_back(SFKPIndexEntry{first, static_cast<uint32_t>(page)}) == bins.npos) return bare(QEL_ERR_NO_MEMORY);
  }
  return QEL_OK;
}

int32_t Parser::load_font_table() {
  // No font table: nothing to read, which is no failure.
  if (m_fib.lcb_sttbf_ffn == 0) return bare(QEL_ERR_NOT_SUPPORTED);
  // Added in 64 bits, so that an offset near the top of the 32-bit range does not wrap.
  const uint64_t end = static_cast<uint64_t>(m_fib.fc_sttbf_ffn) + m_fib.lcb_sttbf_ffn;
  uint64_t at = m_fib.fc_sttbf_ffn;
  uint32_t count = 0;
  bool extended = false;
  if (version() == 2) {
    uint16_t value = 0;
    if (!m_table->read_u16_at(at, &value)) return bare(QEL_ERR_NEED_MORE);
    at += 2;
    if (value == kExtendedStrings) {
      extended = true;
      if (!m_table->read_u16_at(at, &value)) return bare(QEL_ERR_NEED_MORE);
      at += 2;
    }
    count = value;
    at += 2;  // the size of the extra data
  } else {
    at += 2;  // the table's total size
  }
  // Where the name starts in an entry, counted after the entry's length field.
  const uint32_t name_offset = version() == 2 ? 39 : version() == 1 ? 5 : 34;
  std::vector<uint8_t> entry;
  // The loop ends well only when the count is reached and the position is exactly at the table's
  // end. The older versions leave count at 0, so there the end alone decides.
  while (m_fonts.count() < count || at != end) {
    // An entry that went past the table's end leaves the read position
    // beyond it for good: the table cannot end well, and reading on would
    // only take the rest of the stream as fonts.
    if (at > end) return bare(QEL_ERR_NEED_MORE);
    uint32_t length = 0;
    if (extended) {
      uint16_t value = 0;
      if (!m_table->read_u16_at(at, &value)) return bare(QEL_ERR_NEED_MORE);
      length = value;
      at += 2;
    } else {
      uint8_t value = 0;
      if (!m_table->read_byte_at(at, &value)) return bare(QEL_ERR_NEED_MORE);
      length = value;
      at += 1;
    }
    entry.assign(length, 0);
    if (length && !m_table->read_exactly_at(at, entry.data(), length)) return bare(QEL_ERR_NEED_MORE);
    at += length;
    FFN* font = m_fonts.append_new();
    if (!font) return bare(QEL_ERR_NO_MEMORY);
    font->length = static_cast<uint8_t>(length);
    // The fixed fields take 5 bytes; a shorter entry, or one of version 0, keeps the defaults of
    // FFN.
    if (version() != 0 && length >= 5) {
      font->flags = entry[0];
      font->weight = u16(entry.data() + 1);
      font->character_set = entry[3];
      font->alternate_name = entry[4];
    }
    // An entry too short to reach its name still takes a slot, so that font indexes stay in step
    // with the table.
    if (length > name_offset) {
      const uint8_t* name = entry.data() + name_offset;
      const uint32_t bytes = length - name_offset;
      if (version() == 1) {
        // The name ends at its first NUL or, without one, at the end of the entry.
        const uint32_t n = static_cast<uint32_t>(std::find(name, name + bytes, 0) - name);
        font->name = QelDescStr(name, n, m_fib.chs_tables);
      } else {
        // A unit counts only if both of its bytes lie in the entry, so an odd last byte is left
        // out: 7 bytes hold at most 3 units.
        uint32_t units = 0;
        while (2 * units + 1 < bytes && (name[2 * units] | name[2 * units + 1]) != 0) ++units;
        font->name = QelDescStr(name, 2 * static_cast<int64_t>(units), QelEncoding::utf16);
      }
    }
  }
  return QEL_OK;
}

// --- locating runs -----------------------------------------------------------------------------

int64_t Parser::piece_of(uint32_t cp) const {
  const uint32_t count = m_pieces.count();
  // One record alone is just an end record, so there is no piece.
  if (count < 2) return -1;
  // The last piece whose position is not beyond cp; none at or beyond the
  // end record's position.
  const uint32_t last = count - 1;
  // With these two checks the search returns a piece that starts at or before cp and whose
  // following record lies beyond cp. Callers rely on this when they compute cp - piece.cp and read
  // the record at found + 1.
  if (cp >= m_pieces.get(last)->cp || m_pieces.get(0)->cp > cp) return -1;
  return last_not_beyond(0, last, cp, [this](uint32_t i) { return m_pieces.get(i)->cp; });
}

uint32_t Parser::bytes_per_character(const SLoadedPiece& piece) const {
  // In version 2 a piece is UTF-16 unless bit 30 of its fc is set; older text has one byte per
  // character.
  return version() == 2 && !(piece.fc & kCompressedText) ? 2 : 1;
}

uint64_t Parser::piece_offset(const SLoadedPiece& piece) const {
  if (version() != 2) return piece.fc;
  // An fc of 0x40001000 means 8-bit text at 0x1000 / 2 = 0x800, while 0x1000 without the bit means
  // UTF-16 text at 0x1000.
  return piece.fc & kCompressedText ? (piece.fc & ~kCompressedText) / 2 : piece.fc;
}

int32_t Parser::read_page(Kind kind, uint32_t number, const uint8_t** bytes) {
  SPage& page = m_pages[kind == Kind::character ? 0 : 1];
  if (page.number != number) {
    // The cached number is cleared before the read, so that a failed read that has changed the
    // buffer is not taken for the old page later.
    page.number = 0xFFFFFFFFu;
    if (!m_word->read_exactly_at(static_cast<uint64_t>(number) * kPageSize, page.bytes, kPageSize)) return 1;
    page.number = number;
  }
  *bytes = page.bytes;
  return QEL_OK;
}

int32_t Parser::find_run(Kind kind, uint64_t fc, SRun& run) {
  const CombStorageS<SFKPIndexEntry>& bins = kind == Kind::character ? m_chp_bins : m_pap_bins;
  const uint32_t count = bins.count();
  if (count == 0 || bins.get(0)->fc > fc) return 1;
  const uint32_t low = last_not_beyond(0, count, fc, [&bins](uint32_t i) { return bins.get(i)->fc; });
  // Size of the entry that follows the FCs for each run: a single offset byte for characters; for
  // paragraphs the offset byte comes first in a longer entry.
  const uint32_t entry_size = kind == Kind::character ? 1 : version() == 2 ? 13 : 7;
  // Looks at the page the bin table names and, at most, the one after it.
  for (uint32_t bin = low; bin < count && bin <= low + 1; ++bin) {
    const uint8_t* page = nullptr;
    if (read_page(kind, bins.get(bin)->page, &page) != QEL_OK) return 1;
    // The last byte of a page is its run count. The check below makes the crun + 1 FCs and the
    // crun entries fit in the other 511 bytes: for character pages 101 runs need 408 + 101 = 509
    // bytes and pass, 102 need 514 and fail.
    const uint32_t crun = page[kPageSize - 1];
    if (4 * (crun + 1) + crun * entry_size > kPageSize - 1) return bare(QEL_ERR_INCONSISTENT);
    if (crun == 0) return 1;
    const uint32_t first = u32(page);
    const uint32_t last = u32(page + 4 * crun);
    uint32_t index = 0;
    if (fc >= last) {
      // A run that ends at its page's last FC makes the next page current.
      if (bin == low && fc == last) continue;
      return 1;
    }
    // On the following page an fc before the first run is a gap between the pages, and index stays
    // 0 to take that first run.
    if (fc < first) {
      if (bin == low) return 1;
    } else {
      // The run whose FCs hold fc.
      index = last_not_beyond(0, crun, fc, [page](uint32_t i) { return u32(page + 4 * i); });
    }
    run.bin = bin;
    run.index = index;
    run.start = u32(page + 4 * index);
    run.end = u32(page + 4 * (index + 1));
    // The byte counts 2-byte steps from the start of the page, so 200 means offset 400.
    run.offset = 2u * page[4 * (crun + 1) + index * entry_size];
    return QEL_OK;
  }
  return 1;
}

int64_t Parser::run_end(Kind kind, uint32_t cp) {
  const int64_t found = piece_of(cp);
  if (found < 0) return -1;
  uint32_t p = static_cast<uint32_t>(found);
  const SLoadedPiece* piece = m_pieces.get(p);
  // The FC of cp itself; for later pieces the loop starts at the piece's first FC instead.
  uint64_t fc = piece_offset(*piece) + static_cast<uint64_t>(cp - piece->cp) * bytes_per_character(*piece);
  // A run that goes on past its piece goes on in the next one, from that
  // piece's first FC; at most once through the pieces.
  const uint32_t last = m_pieces.count() - 1;
  for (; p < last; ++p) {
    piece = m_pieces.get(p);
    const SLoadedPiece* next = m_pieces.get(p + 1);
    if (p != static_cast<uint32_t>(found)) fc = piece_offset(*piece);
    SRun run;
    // The caller takes -1 as unknown and looks the run up again at its next position.
    if (find_run(kind, fc, run) != QEL_OK) return -1;
    const uint32_t width = bytes_per_character(*piece);
    const uint64_t start = piece_offset(*piece);
    const uint64_t length = next->cp > piece->cp ? next->cp - piece->cp : 0;
    // The end counts only if it lies inside this piece, as FCs of one piece say nothing about
    // positions in another. For a piece at cp 100 with 50 UTF-16 characters from offset 2048, a
    // run end of 2088 gives 100 + 40 / 2 = 120.
    if (run.end > fc && run.end <= start + length * width) return piece->cp + (run.end - start) / width;
  }
  return -1;
}

int64_t Parser::paragraph_run_end(uint32_t cp) { return run_end(Kind::paragraph, cp); }
int64_t Parser::character_run_end(uint32_t cp) { return run_end(Kind::character, cp); }

int32_t Parser::apply_fkp_list(const uint8_t* page, uint64_t position, int64_t length, SRunProperties& properties) {
  // The list is read through a stream over the page alone, so position is an offset in the page
  // and reading stops at its 512 bytes.
  QelByteStream stream;
  stream.attach_memory(page, kPageSize);
  QelByteStreamIter iterator(&stream, position);
  return apply_property_list(iterator, position, length, properties);
}

int32_t Parser::compute_properties(uint32_t cp, bool new_paragraph, bool new_characters, SRunProperties& properties,
                                   SRunProperties& paragraph_base) {
  const int64_t found = piece_of(cp);
  if (found < 0) return bare(QEL_ERR_INVALID_PARAMETER);
  const SLoadedPiece& piece = *m_pieces.get(static_cast<uint32_t>(found));
  const uint64_t fc = piece_offset(piece) + static_cast<uint64_t>(cp - piece.cp) * bytes_per_character(piece);
  SRun run;
  // Both records belong to the caller and carry over between calls: when neither flag is set,
  // properties stays as it was, and paragraph_base must still come from the last paragraph start
  // when only new_characters is set.
  if (new_paragraph) {
    const int32_t code = find_run(Kind::paragraph, fc, run);
    if (qel_is_error(code)) return code;
    if (code == QEL_OK && run.offset != 0) {
      if (version() == 0) return bare(QEL_ERR_NOT_IMPLEMENTED);
      // find_run has just loaded this page into the paragraph slot of the cache.
      const uint8_t* page = m_pages[1].bytes;
      uint32_t start = run.offset + 1;
      uint32_t length = 0;
      const uint8_t cb = page[run.offset];
      // In version 2 a zero first byte puts the size in the next byte. A first byte of 5 gives 2 *
      // 5 - 1 = 9 bytes from offset + 1; bytes 0 and 6 give 12 bytes from offset + 2.
      if (version() == 2 && cb == 0) {
        if (run.offset + 1 >= kPageSize) return bare(QEL_ERR_INCONSISTENT);
        length = 2u * page[run.offset + 1];
        start += 1;
      } else {
        length = version() == 2 ? 2u * cb - 1 : 2u * cb;
      }
      // The istd takes the first 2 bytes, so they must exist and lie in the page; what remains is
      // the property list.
      if (length < 2 || start + 2 > kPageSize) return bare(QEL_ERR_INCONSISTENT);
      const uint16_t istd = u16(page + start);
      const SRunProperties* style = style_properties(istd);
      if (!style) return described(QEL_ERR_INCONSISTENT, u"referring to inexistent style");
      // paragraph_base keeps the bare style, without the paragraph's own list, as the start for
      // later character runs.
      paragraph_base = *style;
      properties = paragraph_base;
      properties.paragraph_style = istd;
      const int32_t applied = apply_fkp_list(page, start + 2, length - 2, properties);
      if (qel_is_error(applied)) return applied;
    } else {
      // A paragraph without a PAPX starts from style 0, or from the defaults when the stylesheet
      // is empty.
      paragraph_base = m_styles.count() > 0 ? m_styles.get(0)->properties : SRunProperties();
      properties = paragraph_base;
    }
    // The character run that goes on into this paragraph keeps its own
    // properties over the new paragraph's.
    new_characters = true;
  }
  if (new_characters) {
    // Returns the character part to the paragraph style's, so that nothing of the previous
    // character run leaks into this one.
    properties.copy_character_part(paragraph_base);
    const int32_t code = find_run(Kind::character, fc, run);
    if (qel_is_error(code)) return code;
    if (code == QEL_OK && run.offset != 0) {
      const uint8_t* page = m_pages[0].bytes;
      QelByteStream stream;
      stream.attach_memory(page, kPageSize);
      QelByteStreamIter iterator(&stream, run.offset);
      const int32_t applied = apply_length_prefixed_list(iterator, properties);
      if (qel_is_error(applied)) return applied;
    }
  }
  // The piece's modifier comes last and so overrides styles and page lists. It is applied again
  // for a new character run because the reset above has removed its character effects.
  if (new_paragraph || new_characters) return apply_piece_modifier(piece.prm, m_table_iter, properties);
  return QEL_OK;
}

int32_t Parser::properties_at(uint32_t cp, ContentHandler& handler) {
  // Starts from fresh records with both flags set, so the result does not depend on earlier calls
  // or on a walk by parse.
  SRunProperties properties;
  SRunProperties base;
  const int32_t code = compute_properties(cp, true, true, properties, base);
  if (qel_is_error(code)) return code;
  handler.run_styles(properties.paragraph_style, properties.table_style);
  handler.run_properties(properties);
  return QEL_OK;
}

// --- the text ----------------------------------------------------------------------------------

QelDescStr Parser::read_text(uint32_t start, uint32_t end, const SRunProperties& properties) {
  // The run's own character set, if it has one, decides how 8-bit text is decoded; otherwise the
  // document's code page does. Pieces with 2 bytes per character ignore both.
  const uint32_t narrow = properties.character_set != 0 ? properties.character_set : m_fib.chs;
  QelDescStr text;
  bool first = true;
  for (uint32_t cp = start; cp < end;) {
    const int64_t found = piece_of(cp);
    if (found < 0) throw QelError(bare(QEL_ERR_INVALID_PARAMETER));
    const SLoadedPiece& piece = *m_pieces.get(static_cast<uint32_t>(found));
    const uint32_t stop = std::min(end, m_pieces.get(static_cast<uint32_t>(found) + 1)->cp);
    // Each turn must move cp forward, or the loop would not end.
    if (stop <= cp) throw QelError(bare(QEL_ERR_BAD_FORMAT));
    const uint32_t width = bytes_per_character(piece);
    const uint64_t offset = piece_offset(piece) + static_cast<uint64_t>(cp - piece.cp) * width;
    const uint64_t count = static_cast<uint64_t>(stop - cp) * width;
    // Checked before the buffer is allocated, so its size is bounded by what the stream holds.
    if (count > left_from(m_word_length, offset)) throw QelError(bare(QEL_ERR_NEED_MORE));
    std::string bytes(static_cast<size_t>(count), '\0');
    if (!m_word->read_exactly_at(offset, bytes.data(), count)) throw QelError(bare(QEL_ERR_NEED_MORE));
    QelDescStr part(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(count),
                    width == 2 ? QelEncoding::utf16 : narrow);
    if (first) {
      text = part;
      first = false;
    } else {
      // Joined in UTF-16 when either side is.
      if (text.get_encoding() != part.get_encoding()) {
        // An 8-bit piece followed by a UTF-16 one converts the text gathered so far; the reverse
        // order converts only the new part. Raw bytes are appended below, so both must share one
        // encoding by then.
        if (text.get_encoding() != QelEncoding::utf16) {
          const int32_t code = text.convert(QelEncoding::utf16, 0);
          if (qel_is_error(code)) throw QelError(code);
        }
        if (part.get_encoding() != QelEncoding::utf16) {
          const int32_t code = part.convert(QelEncoding::utf16, 0);
          if (qel_is_error(code)) throw QelError(code);
        }
      }
      if (!text.append_raw(part.get_data(), part.byte_length(), text.get_encoding()))
        throw QelError(bare(QEL_ERR_NO_MEMORY));
    }
    cp = stop;
  }
  return text;
}

int32_t Parser::parse(ContentHandler& handler, uint32_t part) {
  for (uint32_t i = 0; i < m_fonts.count(); ++i) handler.font(i, *m_fonts.get(i));
  const uint32_t first_part = part == kAllParts ? 0 : part;
  const uint32_t last_part = part == kAllParts ? 6 : part;
  for (uint32_t announced = first_part; announced <= last_part; ++announced) {
    handler.start_text_part(announced);
    // Parts other than the main text are announced without runs.
    if (announced != 0) continue;
    // These two records and the two run ends live across the loop, so that properties are worked
    // out anew only where a run starts.
    SRunProperties properties;
    SRunProperties base;
    int64_t paragraph_end = -1;
    int64_t character_end = -1;
    const uint32_t text_end = m_fib.ccp_text;
    for (uint32_t cp = 0; cp < text_end;) {
      const int64_t found = piece_of(cp);
      if (found < 0) return bare(QEL_ERR_INVALID_PARAMETER);
      // An unknown paragraph end (-1) makes each step count as a new paragraph, which costs
      // another lookup but keeps no outdated properties.
      const bool new_paragraph = cp == 0 || paragraph_end < 0 || cp >= paragraph_end;
      if (new_paragraph) paragraph_end = paragraph_run_end(cp);
      // A new paragraph also forces a new character lookup, as its style changes what the
      // character run builds on.
      const bool new_characters = new_paragraph || character_end < 0 || cp >= character_end;
      if (new_characters) character_end = character_run_end(cp);
      const int32_t code = compute_properties(cp, new_paragraph, new_characters, properties, base);
      if (qel_is_error(code)) return code;
      handler.run_styles(properties.paragraph_style, properties.table_style);
      handler.run_properties(properties);
      // The nearest boundary beyond cp: the piece's end, the character
      // run's and the paragraph run's (an end at or before cp does not
      // count, so that the walk always moves on).
      const int64_t piece_end = m_pieces.get(static_cast<uint32_t>(found) + 1)->cp;
      int64_t next = -1;
      for (const int64_t candidate : {piece_end, character_end, paragraph_end}) {
        // No run goes beyond the main text, even if its piece does. At cp 0 with a piece end of
        // 100, a character end of 40 and a paragraph end of 70, next becomes 40; from there a
        // character end of 90 makes the next stop 70.
        const int64_t bounded = std::min<int64_t>(candidate, text_end);
        if (bounded > cp && (next < 0 || bounded < next)) next = bounded;
      }
      if (next < 0) return bare(QEL_ERR_BAD_FORMAT);
      // The text comes after the styles and properties that apply to it. read_text may throw, and
      // nothing here catches that, so the exception reaches the caller of parse.
      handler.characters(read_text(cp, static_cast<uint32_t>(next), properties));
      cp = static_cast<uint32_t>(next);
    }
  }
  return QEL_OK;
}

}  // namespace Qel::MSWord
