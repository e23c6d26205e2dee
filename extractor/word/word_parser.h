#pragma once
// The Word binary document parser: it reads the file information block, the
// piece table, the stylesheet, the character and paragraph bin tables with
// their formatted-disk pages (FKP) and the font table of a Word 6/95 or Word
// 97 and later document, and reports the main text to a ContentHandler as
// runs of characters with their text properties.
//
// Property lists (grpprl) are decoded into the few run properties that
// text extraction needs: special characters and symbols, fonts, character
// sets and the character, paragraph and table styles. Opcodes are 16-bit
// from Word 97 on (version 2) and one Word 6 byte mapped to them (version
// 1); version 0 decodes nothing. Every other property is skipped by its
// operand's size.
//
// The file is outside input: every count and size read from it is checked
// against the bytes its stream still holds before anything is allocated for
// it (1039), and the walk of the text always moves forward.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "extractor/ole/compound_document.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_storage.h"
#include "foundation/io/qel_byte_stream.h"

namespace Qel::MSWord {

// A font of the font table.
struct FFN {
  uint8_t length = 0;  // the entry's length (its low byte in extended tables)
  uint8_t flags = 0;
  uint16_t weight = 0;
  uint8_t character_set = 0;
  uint8_t alternate_name = 0;  // index of the alternate name
  QelDescStr name;
};

class ContentHandler;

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
  void set_style_lookup(StyleLookup lookup) { m_style_lookup = std::move(lookup); }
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

  // --- the document ----------------------------------------------------------

  // A piece of the piece table: its first character position and its
  // descriptor. The table holds one record more than there are pieces; the
  // last one's position ends the text.
  struct SLoadedPiece {
    uint32_t cp = 0;
    uint16_t descriptor_flags = 0;
    uint32_t fc = 0;
    uint16_t prm = 0;
  };
  // One property list of the piece table's Prc blocks, in the table stream.
  struct SIndexedGrpPrl {
    uint64_t position = 0;
    uint32_t length = 0;
  };
  // One entry of a bin table: the first FC of the page and its number.
  struct SFKPIndexEntry {
    uint32_t fc = 0;
    uint32_t page = 0;
  };
  // A property list in the table stream; length -1 until read.
  struct SListDescriptor {
    uint64_t position = 0;
    int64_t length = -1;
  };
  struct Style {
    static constexpr uint32_t kBaseSize = 14;
    uint8_t base[kBaseSize] = {};  // the STD's base record, as much as the file has of it
    bool empty = true;             // a size of 0 in the file
    QelDescStr name;
    SListDescriptor lists[3];
    SRunProperties properties;
    bool built = false;
    bool being_built = false;

    // sgc: 1 paragraph, 2 character, 3 table, 4 numbering.
    uint16_t sgc() const { return static_cast<uint16_t>((base[2] | base[3] << 8) & 0x0F); }
    uint16_t istd_base() const { return static_cast<uint16_t>((base[2] | base[3] << 8) >> 4); }
    uint16_t cupx() const { return static_cast<uint16_t>((base[4] | base[5] << 8) & 0x0F); }
  };
  // The values of the file information block that the parser uses.
  struct SFib {
    uint8_t head[32] = {};
    uint16_t nfib = 0;
    uint16_t flags = 0;
    uint16_t chs = 1252;
    uint16_t chs_tables = 1252;
    uint32_t fc_min = 0;
    uint32_t fc_mac = 0;
    uint32_t ccp_text = 0;
    uint32_t fc_clx = 0;
    uint32_t fc_stshf = 0;
    uint32_t cpn_bte_chp = 0;
    uint32_t fc_plcf_bte_chpx = 0;
    uint32_t lcb_plcf_bte_chpx = 0;
    uint32_t cpn_bte_pap = 0;
    uint32_t fc_plcf_bte_papx = 0;
    uint32_t lcb_plcf_bte_papx = 0;
    uint32_t fc_sttbf_ffn = 0;
    uint32_t lcb_sttbf_ffn = 0;
  };
  // Flag bits of the FIB's flags word.
  static constexpr uint16_t kComplex = 1u << 2;      // fComplex
  static constexpr uint16_t kEncrypted = 1u << 8;    // fEncrypted
  static constexpr uint16_t kWhichTable = 1u << 9;   // fWhichTblStm: "1Table"
  // Part 8 of parse: every part.
  static constexpr uint32_t kAllParts = 8;
  static constexpr uint32_t kPageSize = 512;

  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Loads the document of the stream (not owned; it must outlive the
  // parser): a compound file's "WordDocument" stream with its table stream,
  // or a plain file that is its own WordDocument and table stream. 1039 for
  // a FIB or structure that cannot be read whole, 1002 for an encrypted
  // document, 1090 for a piece table without its Pcdt block, the stylesheet's
  // failures (1023, 1007, 1001) and those of the compound-file reader.
  [[nodiscard]] int32_t open(QelByteStream* input);
  // Reports the fonts, then the parts: kAllParts announces parts 0 to 6,
  // another value only that part; only part 0, the main text, gives runs.
  // A read of text that fails throws QelError 1039, as does anything the
  // handler throws.
  [[nodiscard]] int32_t parse(ContentHandler& handler, uint32_t part);
  // The properties at a character position, reported through run_styles and
  // run_properties.
  [[nodiscard]] int32_t properties_at(uint32_t cp, ContentHandler& handler);
  // The end of the paragraph or character run that holds the position, -1
  // when it cannot be found.
  int64_t paragraph_run_end(uint32_t cp);
  int64_t character_run_end(uint32_t cp);

  const SFib& fib() const { return m_fib; }
  bool is_complex() const { return (m_fib.flags & kComplex) != 0; }
  bool is_compound() const { return m_document != nullptr; }
  uint32_t style_count() const { return m_styles.count(); }
  const Style* style(uint32_t istd) const { return istd < m_styles.count() ? m_styles.get(istd) : nullptr; }
  uint32_t font_count() const { return m_fonts.count(); }
  const FFN* font(uint32_t index) const { return index < m_fonts.count() ? m_fonts.get(index) : nullptr; }
  uint32_t piece_count() const { return m_pieces.count(); }
  const SLoadedPiece* piece(uint32_t index) const {
    return index < m_pieces.count() ? m_pieces.get(index) : nullptr;
  }
  const CombStorageS<SFKPIndexEntry>& character_bins() const { return m_chp_bins; }
  const CombStorageS<SFKPIndexEntry>& paragraph_bins() const { return m_pap_bins; }

 private:
  // An FKP page read whole, and the run of it that holds an FC.
  struct SPage {
    uint32_t number = 0xFFFFFFFFu;
    uint8_t bytes[kPageSize] = {};
  };
  struct SRun {
    uint32_t bin = 0;      // the bin table entry of its page
    uint32_t index = 0;    // the run in the page
    uint32_t start = 0;    // its FCs
    uint32_t end = 0;
    uint32_t offset = 0;   // of its CHPX or PAPX in the page, 0: none
  };
  enum class Kind { character, paragraph };

  [[nodiscard]] int32_t read_fib();
  [[nodiscard]] int32_t open_table_stream();
  [[nodiscard]] int32_t load_piece_table();
  [[nodiscard]] int32_t load_stylesheet();
  [[nodiscard]] int32_t build_style(uint16_t istd);
  [[nodiscard]] int32_t load_bin_table(uint32_t fc, uint32_t lcb, uint32_t pages, CombStorageS<SFKPIndexEntry>& bins);
  [[nodiscard]] int32_t load_font_table();
  const SRunProperties* style_properties(uint16_t istd) const;

  // The piece that holds the position (-1: none) and the position's FC.
  int64_t piece_of(uint32_t cp) const;
  uint32_t bytes_per_character(const SLoadedPiece& piece) const;
  uint64_t piece_offset(const SLoadedPiece& piece) const;
  // The run of the bin table that holds the FC: 0 with it, 1 when there is
  // none, 1003 for a page whose run count does not fit it.
  [[nodiscard]] int32_t find_run(Kind kind, uint64_t fc, SRun& run);
  [[nodiscard]] int32_t read_page(Kind kind, uint32_t number, const uint8_t** bytes);
  int64_t run_end(Kind kind, uint32_t cp);
  // The properties of the position, as the walk of the text keeps them.
  [[nodiscard]] int32_t compute_properties(uint32_t cp, bool new_paragraph, bool new_characters,
                                           SRunProperties& properties, SRunProperties& paragraph_base);
  [[nodiscard]] int32_t apply_fkp_list(const uint8_t* page, uint64_t position, int64_t length,
                                       SRunProperties& properties);
  // The text of [start, end), joined across pieces.
  QelDescStr read_text(uint32_t start, uint32_t end, const SRunProperties& properties);

  // --- the property decoding ---

  // The opcode's effect with its operand bytes (as many as the list holds).
  // The opcode's effect with its operand bytes (as many as the list holds).
  [[nodiscard]] int32_t apply_effect(uint16_t opcode, const uint8_t* operand, uint32_t length,
                                     SRunProperties& properties);

  uint32_t m_version;
  StyleLookup m_style_lookup;
  ModifierListLookup m_modifier_lists;

  QelByteStream* m_input = nullptr;
  std::unique_ptr<Qel::OLE::CompoundDocument> m_compound;
  // Set when the input is a compound file.
  Qel::OLE::CompoundDocument* m_document = nullptr;
  QelByteStream m_word_own;
  QelByteStream m_table_own;
  QelByteStream* m_word = nullptr;
  QelByteStream* m_table = nullptr;
  uint64_t m_word_length = 0;
  uint64_t m_table_length = 0;
  QelByteStreamIter m_word_iter;
  QelByteStreamIter m_table_iter;
  SFib m_fib;
  CombStorageS<SIndexedGrpPrl> m_prc;
  CombStorageS<SLoadedPiece> m_pieces;
  uint8_t m_stylesheet_header[22] = {};
  std::vector<uint8_t> m_latent_styles;
  CombStorage<Style> m_styles;
  CombStorageS<SFKPIndexEntry> m_chp_bins;
  CombStorageS<SFKPIndexEntry> m_pap_bins;
  CombStorage<FFN> m_fonts;
  SRunProperties m_no_style;
  // The last page read of each kind.
  SPage m_pages[2];
};

// How the parser reports a document; every operation does nothing unless
// overridden.
class ContentHandler {
 public:
  virtual ~ContentHandler() = default;
  // The text of one run of the main text, UTF-16 or 8-bit.
  virtual void characters(const QelDescStr& text) { (void)text; }
  // The run's properties, before its text.
  virtual void run_properties(const Parser::SRunProperties& properties) { (void)properties; }
  // The run's paragraph and table styles, before its properties.
  virtual void run_styles(uint16_t paragraph_style, uint16_t table_style) {
    (void)paragraph_style;
    (void)table_style;
  }
  // Kept for the handler's layout; the parser never calls it.
  virtual void reserved(uint32_t value) { (void)value; }
  // The start of a part of the text, 0 (the main text) to 6.
  virtual void start_text_part(uint32_t part) { (void)part; }
  // One font of the font table, before any text.
  virtual void font(uint32_t index, const FFN& font) {
    (void)index;
    (void)font;
  }
};

}  // namespace Qel::MSWord
