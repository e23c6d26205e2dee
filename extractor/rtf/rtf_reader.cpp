/*
 * Turns RTF text into handler calls with a state machine that reads one code unit at a time. parse
 * feeds the source's pieces to scan, which settles how their units are read, and scan_units steps
 * through them in the mode held in SParsingState, so a control word, hex byte or binary block may
 * be cut between two pieces. Finished words go to handle_control_word, which emits a character,
 * changes group or font state, or reports the word. Plain runs, gathered "\'hh" bytes and code
 * points meet in emit_text, which settles skipping, fallback dropping and waiting surrogates
 * before the handler sees any text. A handler must be set before parse is called.
 */
#include "extractor/rtf/rtf_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "foundation/core/qel_encoding.h"
#include "foundation/text/qel_conversion.h"
#include "platform/ansi_code_page.h"

namespace Qel::RTF::SAR {

// --- Content handler ----------------------------------------------------------------------------

ContentHandler::ContentHandler() = default;
ContentHandler::~ContentHandler() = default;
void ContentHandler::add_ref() { ref_add(); }
void ContentHandler::release() { (void)ref_release(); }
void ContentHandler::setDocumentLocator(Qel::SAX::Locator*) {}
void ContentHandler::startDocument() {}
void ContentHandler::endDocument() {}
void ContentHandler::startGroup() {}
void ContentHandler::endGroup() {}
// Leaves `accept` as it came, so the parser's own choice stands unless a derived handler overrides
// this. A handler that overrides controlWord alone still receives accepted first words.
void ContentHandler::firstControlWord(const QelDescStr& name, bool no_parameter, int32_t parameter, bool& accept) {
  if (accept) controlWord(name, no_parameter, parameter);
}
void ContentHandler::controlWord(const QelDescStr&, bool, int32_t) {}
void ContentHandler::characters(const QelDescStr&) {}
void ContentHandler::reserved(const QelDescStr&) {}

// group() reads the record at count() - 1, so one record must exist before anything else runs;
// close_group keeps this by refusing to remove the last one. The encoding matches the default code
// page of SProps.
SParsingState::SParsingState() {
  if (groups.push_back(SProps()) == CombStorage<SProps>::npos) throw std::bad_alloc();
  pending_bytes.set_encoding(1252);
}

namespace {

// Selects the branch of handle_control_word. Words of the kinds character, unicode, special and
// code_page are consumed there; destination and other go on to the font handling and the handler.
enum class Kind : uint8_t { character, unicode, destination, other, special, code_page };

// Values of the special words.
constexpr int32_t kBin = 0;
// Kept apart from the other special words because "\'" is the one word that does not flush the
// gathered bytes.
constexpr int32_t kHex = 1;
constexpr int32_t kStar = 2;
// Values of the destinations.
constexpr int32_t kSkipped = 1;

// What `value` means depends on `kind`: a code point for character, the default code page for
// code_page, one of the constants above for special and destination.
struct Word {
  std::string_view name;
  Kind kind;
  int32_t value;
};

// Sorted by the bytes of the name (checked below): found by binary search.
constexpr Word kWords[] = {
    {"\n", Kind::character, 10},
    {"\r", Kind::character, 13},
    {"'", Kind::special, kHex},
    {"*", Kind::special, kStar},
    {"\\", Kind::character, 92},
    {"_", Kind::character, 8209},
    {"ansi", Kind::code_page, 1252},
    {"ansicpg", Kind::code_page, 0},
    {"author", Kind::destination, kSkipped},
    {"bin", Kind::special, kBin},
    {"bullet", Kind::character, 8226},
    {"buptim", Kind::destination, kSkipped},
    {"colortbl", Kind::destination, kSkipped},
    {"comment", Kind::destination, kSkipped},
    {"creatim", Kind::destination, kSkipped},
    {"doccomm", Kind::destination, kSkipped},
    {"emdash", Kind::character, 8212},
    {"emspace", Kind::character, 8195},
    {"endash", Kind::character, 8211},
    {"enspace", Kind::character, 8194},
    {"fonttbl", Kind::destination, kSkipped},
    {"footer", Kind::destination, kSkipped},
    {"footerf", Kind::destination, kSkipped},
    {"footerl", Kind::destination, kSkipped},
    {"footerr", Kind::destination, kSkipped},
    {"footnote", Kind::destination, kSkipped},
    {"ftncn", Kind::destination, kSkipped},
    {"ftnsep", Kind::destination, kSkipped},
    {"ftnsepc", Kind::destination, kSkipped},
    {"header", Kind::destination, kSkipped},
    {"headerf", Kind::destination, kSkipped},
    {"headerl", Kind::destination, kSkipped},
    {"headerr", Kind::destination, kSkipped},
    {"i", Kind::other, 0},
    {"info", Kind::destination, kSkipped},
    {"keywords", Kind::destination, kSkipped},
    {"ldblquote", Kind::character, 8220},
    {"lquote", Kind::character, 8216},
    {"ltrmark", Kind::character, 8206},
    {"mac", Kind::code_page, 10000},
    {"operator", Kind::destination, kSkipped},
    {"par", Kind::character, 10},
    {"pc", Kind::code_page, 437},
    {"pca", Kind::code_page, 850},
    {"pict", Kind::destination, kSkipped},
    {"printim", Kind::destination, kSkipped},
    {"private1", Kind::destination, kSkipped},
    {"qmspace", Kind::character, 8197},
    {"rdblquote", Kind::character, 8221},
    {"revtim", Kind::destination, kSkipped},
    {"rquote", Kind::character, 8217},
    {"rtlmark", Kind::character, 8207},
    {"rxe", Kind::destination, kSkipped},
    {"stylesheet", Kind::destination, kSkipped},
    {"subject", Kind::destination, kSkipped},
    {"tab", Kind::character, 9},
    {"tc", Kind::destination, kSkipped},
    {"title", Kind::destination, kSkipped},
    {"txe", Kind::destination, kSkipped},
    {"u", Kind::unicode, 0},
    {"ud", Kind::destination, 2},
    {"upr", Kind::destination, kSkipped},
    {"xe", Kind::destination, kSkipped},
    {"zwj", Kind::character, 8205},
    {"zwnj", Kind::character, 8204},
    {"{", Kind::character, 123},
    {"}", Kind::character, 125},
    {"~", Kind::character, 160},
};

// The comparison is strict, so a name entered twice fails the check as well as one out of order.
constexpr bool sorted_words() {
  for (size_t i = 1; i < std::size(kWords); ++i)
    if (!(kWords[i - 1].name < kWords[i].name)) return false;
  return true;
}
static_assert(sorted_words(), "the control-word table is searched by halves");

// Stands for any word not in the table, and for a known word whose parameter could not be
// converted. Such words are still reported to the handler under their own name.
constexpr Word kOther{"", Kind::other, 0};

// lower_bound gives the first entry not below the name, which may be a longer word ("foot" lands
// on "footer"), hence the test for equality. The result refers to static data, so callers may keep
// its address.
const Word& find_word(std::string_view name) {
  const Word* end = std::end(kWords);
  const Word* found =
      std::lower_bound(std::begin(kWords), end, name, [](const Word& w, std::string_view n) { return w.name < n; });
  return found != end && found->name == name ? *found : kOther;
}

struct Charset {
  int32_t charset;
  int32_t code_page;
};
// Searched from front to back, so the order is free. The values 1 and 255 are answered by
// charset_code_page before it looks here.
constexpr Charset kCharsets[] = {
    {0, 1252},    {2, 42},     {77, 10000}, {78, 10001}, {79, 10003}, {80, 10008},  {81, 10002},
    {128, 932},   {129, 949},  {130, 1361}, {134, 936},  {136, 950},  {161, 1253},  {222, 874},
    {162, 1254},  {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251},  {238, 1250},
};

// Lower case only: in "\parA" the "A" ends the word and is read again as text, and a capital right
// after the backslash is a control symbol of one character.
bool is_letter(uint32_t c) { return c >= 'a' && c <= 'z'; }
bool is_digit(uint32_t c) { return c >= '0' && c <= '9'; }
int hex_value(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The private-use block where symbol fonts' characters are written.
constexpr int32_t kSymbolFirst = 0xF020;
constexpr int32_t kSymbolLast = 0xF0FF;

QelDescStr mid(const QelDescStr& text, int64_t first, int64_t count) {
  QelDescStr part;
  part.assign_mid(text, first, count);
  return part;
}

}  // namespace

// Charset 1 follows the system's ANSI code page, others come from the table: 161 gives 1253, 204
// gives 1251. Callers must treat 0 as "nothing known", not as a code page, because ansi_or would
// turn 0 into the system's.
int32_t RTFParser::charset_code_page(int32_t charset) {
  if (charset == 1) return ansi_or(0);
  if (charset == 255) return 437;
  for (const Charset& c : kCharsets)
    if (c.charset == charset) return c.code_page;
  return 0;
}

int32_t RTFParser::ansi_or(int32_t code_page) {
  if (code_page != 0) return code_page;
  const uint32_t system = platform::ansi_code_page();
  return system == QelEncoding::utf8 ? static_cast<int32_t>(QelEncoding::cp1252) : static_cast<int32_t>(system);
}

// Zero is resolved first, so the later test for values <= 0 catches negative ones: a parameter of
// -5 gives 1252. What remains is kept only if a conversion to UTF-8 can be had for it.
int32_t RTFParser::readable_code_page(int32_t code_page) {
  code_page = ansi_or(code_page);
  if (code_page == QelEncoding::cp1252) return code_page;
  // Single bytes are never units of a wider encoding (UTF-16, UTF-32);
  // UTF-8 they may be.
  const uint32_t encoding = static_cast<uint32_t>(code_page);
  if (code_page <= 0 || QelMbcsTool::get_unit_size(encoding) != 1 ||
      (QelMbcsTool::get_encoding_kind(encoding) == QelEncodingKind::unicode && encoding != QelEncoding::utf8) ||
      encoding == QelEncoding::ucs2_le || encoding == QelEncoding::ucs2_be || encoding == QelEncoding::ucs4_le ||
      encoding == QelEncoding::ucs4_be)
    return QelEncoding::cp1252;
  QelMbcsConversionHolder conversion;
  QelMbcsTool::get_conversion(conversion, encoding, QelEncoding::utf8, false, 2);
  return conversion ? code_page : static_cast<int32_t>(QelEncoding::cp1252);
}

// --- The parse ----------------------------------------------------------------------------------

RTFParser::RTFParser() = default;
RTFParser::~RTFParser() = default;

// Each call starts with a fresh state, so groups, fonts and the error flag of an earlier parse are
// gone. had_error answers for this parse until the next one begins.
void RTFParser::parse(Qel::SAX::InputSource& source) {
  m_state = std::make_unique<SParsingState>();
  if (QelTextEnumerator* text = source.text()) {
    uint64_t position = 0;
    QelDescStr piece;
    for (;;) {
      text->read_piece(position, piece);
      const int64_t units = piece.length();
      if (units <= 0) break;
      scan(piece);
      // Advances by the units of the piece as it was read; scan converts a copy when it must, so a
      // change of encoding does not shift the position.
      position += static_cast<uint64_t>(units);
    }
  }
  SParsingState& s = *m_state;
  // A word cut by the end of the input is still a word.
  if (s.mode == SParsingState::mode_letters || s.mode == SParsingState::mode_parameter) end_control_word();
  // What is still held back goes out now, after the last word has been handled, since that word
  // may itself add a character.
  flush_ansi_bytes();
  settle_surrogate();
  // Only the outermost record may be left; a higher count means groups were never closed.
  if (s.groups.count() != 1) s.error = true;
}

// An empty run must return before the flush: between the two halves of "\'93\'fa" lies an empty
// run, and flushing there would cut a double-byte character. A run with text flushes first, so
// that earlier bytes come out ahead of it.
void RTFParser::end_run(const QelDescStr& piece, int64_t start, int64_t end) {
  if (end <= start) return;
  flush_ansi_bytes();
  emit_text(mid(piece, start, end - start));
}

// The value of code unit i of a piece: only values below 0x80 mean
// anything to the reader, so units are never combined into code points.
uint32_t RTFParser::unit_value(const uint8_t* bytes, uint32_t unit_size, bool big_endian, int64_t i) {
  const uint8_t* p = bytes + i * unit_size;
  switch (unit_size) {
    case 1: return p[0];
    // With big_endian false the bytes 5C 00 give 0x5C, the backslash; with it true the same
    // character is stored as 00 5C.
    case 2: return big_endian ? (uint32_t(p[0]) << 8 | p[1]) : (uint32_t(p[1]) << 8 | p[0]);
    default:
      return big_endian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                        : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
  }
}

// Chooses unit size and byte order for scan_units. If the conversion to UTF-8 fails, the piece is
// scanned by its bytes in its own encoding.
void RTFParser::scan(const QelDescStr& piece) {
  // Single-byte, UTF-8, UTF-16 and UTF-32 pieces are classified by their
  // code units (no unit of a multi-byte UTF character is an ASCII value);
  // a piece of another multi-byte encoding, where a trail byte may look
  // like "\\" or a brace, is read as UTF-8.
  const uint32_t encoding = piece.get_encoding();
  const uint32_t unit_size = piece.unit_size();
  if (unit_size == 1 && encoding != QelEncoding::utf8 && encoding != QelEncoding::raw_bytes &&
      encoding != QelEncoding::us_ascii && QelMbcsTool::get_encoding_kind(encoding) != QelEncodingKind::single_byte) {
    QelDescStr converted(piece);
    if (!qel_is_error(converted.convert(QelEncoding::utf8, 0))) {
      scan_units(converted, 1, false);
      return;
    }
  }
  const bool big_endian = encoding == QelEncoding::utf16_swapped || encoding == QelEncoding::utf32_swapped ||
                          encoding == QelEncoding::ucs2_be || encoding == QelEncoding::ucs4_be;
  scan_units(piece, unit_size == 2 || unit_size == 4 ? unit_size : 1, big_endian);
}

// Holds to one rule: units from run_start up to i are plain text not yet passed on. Each branch
// that consumes anything else sets run_start to i, or else syntax would leak into the text. All
// other progress lives in the state, because the piece may end anywhere.
void RTFParser::scan_units(const QelDescStr& piece, uint32_t unit_size, bool big_endian) {
  SParsingState& s = *m_state;
  const uint8_t* bytes = piece.get_data();
  const int64_t units = piece.byte_length() / unit_size;
  const bool by_byte = unit_size == 1;
  int64_t run_start = 0;
  int64_t i = 0;
  while (i < units) {
    const uint32_t c = by_byte ? bytes[i] : unit_value(bytes, unit_size, big_endian, i);
    // Characters beyond ASCII are plain text in every mode.
    switch (s.mode) {
      case SParsingState::mode_text:
        // Raw line ends split the run and are dropped; a line break in the output comes from
        // "\par", or from a backslash followed by the line end, both of which are character words
        // in the table.
        if (c == '\\' || c == '{' || c == '}' || c == '\n' || c == '\r') {
          end_run(piece, run_start, i);
          ++i;
          run_start = i;
          if (c == '\\')
            s.mode = SParsingState::mode_backslash;
          else if (c == '{')
            open_group();
          else if (c == '}')
            close_group();
        } else if (by_byte) {
          // The rest of a plain run in one step.
          ++i;
          // Must stop at the same five characters as the test above. The one that stops it is not
          // consumed, so the outer loop reads it again and acts on it.
          while (i < units) {
            const uint8_t b = bytes[i];
            if (b == '\\' || b == '{' || b == '}' || b == '\n' || b == '\r') break;
            ++i;
          }
        } else {
          ++i;
        }
        continue;
      case SParsingState::mode_backslash:
        ++i;
        if (is_letter(c)) {
          s.name[0] = static_cast<char>(c);
          s.name_length = 1;
          s.parameter_length = 0;
          s.mode = SParsingState::mode_letters;
        } else {
          // A control symbol: its one character is the name. One above
          // ASCII is no symbol of the table and is named U+FFFD.
          if (c < 0x80) {
            s.name[0] = static_cast<char>(c);
            s.name_length = 1;
          } else {
            std::memcpy(s.name, "\xEF\xBF\xBD", 3);
            s.name_length = 3;
          }
          s.parameter_length = 0;
          // The mode is set before the word is handled because the word may change it: "\'" leaves
          // mode_hex behind. Setting it afterwards would undo that.
          s.mode = SParsingState::mode_text;
          handle_control_word();
        }
        run_start = i;
        continue;
      case SParsingState::mode_letters:
        if (is_letter(c)) {
          // Letters beyond kMaxName are consumed but not kept, so an overlong word is looked up
          // and reported by its first 65 letters.
          if (s.name_length < SParsingState::kMaxName) s.name[s.name_length++] = static_cast<char>(c);
          ++i;
          continue;
        }
        if (c == '-' || is_digit(c)) {
          s.mode = SParsingState::mode_parameter;
          continue;  // read again as the parameter's first character
        }
        break;
      case SParsingState::mode_parameter:
        if (c == '-' || is_digit(c)) {
          // Twelve characters hold any 32-bit number, as "-2147483648" takes eleven. Further ones
          // are consumed and dropped.
          if (s.parameter_length < SParsingState::kMaxParameter)
            s.parameter_text[s.parameter_length++] = static_cast<char>(c);
          ++i;
          continue;
        }
        break;
      case SParsingState::mode_hex: {
        const int digit = hex_value(c);
        if (digit < 0) {
          // The byte is given up and the character read again as text.
          s.error = true;
          s.mode = SParsingState::mode_text;
          run_start = i;
          continue;
        }
        ++i;
        // For "\'e9" the value goes from 0 to 14, then to 14 * 16 + 9 = 233.
        s.byte_value = s.byte_value * 16 + static_cast<uint32_t>(digit);
        if (--s.hex_digits_left == 0) {
          add_ansi_byte(static_cast<uint8_t>(s.byte_value));
          // A hex byte counts as content of the group: a "\*" after it has no effect, and later
          // words go to controlWord instead of firstControlWord.
          s.group().seen_control_word = true;
          s.mode = SParsingState::mode_text;
          run_start = i;
        }
        continue;
      }
      case SParsingState::mode_binary: {
        // Skipped unseen, in as large steps as the piece allows.
        const int64_t step = std::min<int64_t>(units - i, s.binary_count);
        i += step;
        s.binary_count -= step;
        if (s.binary_count <= 0) s.mode = SParsingState::mode_text;
        run_start = i;
        continue;
      }
    }
    // A character that ends a control word: a blank is part of the word,
    // anything else is read again in the mode the word leaves.
    if (c == ' ') ++i;
    end_control_word();
    run_start = i;
  }
  // In the other modes the run before the backslash has already been passed on, so nothing is left
  // to emit.
  if (s.mode == SParsingState::mode_text) end_run(piece, run_start, units);
}

// Resets the mode first, for handle_control_word may set mode_binary.
void RTFParser::end_control_word() {
  m_state->mode = SParsingState::mode_text;
  handle_control_word();
}

// The new group takes over the code page, the skipping and the fallback state of the enclosing
// one, but starts without a control word of its own. The enclosing group is marked as having
// content, so its next word is no longer a first word.
void RTFParser::open_group() {
  SParsingState& s = *m_state;
  s.group().seen_control_word = true;
  SParsingState::SProps inner = s.group();
  inner.seen_control_word = false;
  if (s.groups.push_back(inner) == CombStorage<SParsingState::SProps>::npos) throw std::bad_alloc();
  // "\*" belongs to the group it was read in.
  s.star_pending = false;
  // Tests the inherited flag. A group that becomes skipped through its own first word has
  // therefore had its startGroup, and close_group gives it the matching endGroup.
  if (!inner.skip_text) m_handler->startGroup();
}

// Removing the record is what restores the enclosing group's code page, skipping and fallback
// state.
void RTFParser::close_group() {
  SParsingState& s = *m_state;
  // A "}" that closes nothing changes nothing.
  if (s.groups.count() <= 1) {
    s.error = true;
    return;
  }
  s.star_pending = false;
  const int64_t closing = static_cast<int64_t>(s.groups.count()) - 1;
  // Leaving the font table's group ends the table; from here "\f" selects a font again instead of
  // defining one.
  if (s.font_table_group == closing) s.font_table_group = -1;
  s.groups.remove(s.groups.count() - 1, 1);
  if (!s.group().skip_text) m_handler->endGroup();
}

// Runs once for each finished word or symbol, with its name and parameter text in the state.
// Character, unicode and code-page words and "\*" return without marking the group, so in
// "{\ansi\fonttbl" the second word still counts as the first.
void RTFParser::handle_control_word() {
  SParsingState& s = *m_state;
  const std::string_view name(s.name, s.name_length);
  const bool has_parameter = s.parameter_length > 0;
  s.parameter = 0;
  const Word* word = &find_word(name);
  if (has_parameter &&
      !QelDescStr(s.parameter_text, s.parameter_length, QelEncoding::us_ascii).to_int32(10, &s.parameter)) {
    s.parameter = 0;
    word = &kOther;
  }
  if (!(word->kind == Kind::special && word->value == kHex)) flush_ansi_bytes();
  SParsingState::SProps& group = s.group();
  switch (word->kind) {
    case Kind::character:
      add_code_point(static_cast<uint32_t>(word->value));
      return;
    case Kind::unicode:
      handle_unicode(s.parameter);
      return;
    case Kind::special:
      if (word->value == kBin) {
        // "\bin" without a parameter has the count 0 and skips nothing.
        s.binary_count = s.parameter;
        if (s.binary_count < 0) {
          s.error = true;
          s.binary_count = 0;
        }
        if (s.binary_count > 0) s.mode = SParsingState::mode_binary;
      } else if (word->value == kHex) {
        s.hex_digits_left = 2;
        s.byte_value = 0;
        s.mode = SParsingState::mode_hex;
      } else if (!group.seen_control_word) {
        s.star_pending = true;
      }
      return;
    case Kind::code_page:
      // A parameter replaces the table's value: "\ansicpg1251" gives 1251, while "\ansicpg" alone
      // gives 0, which becomes the system's code page.
      group.code_page = readable_code_page(has_parameter ? s.parameter : word->value);
      return;
    case Kind::destination:
    case Kind::other:
      break;
  }
  const QelDescStr text_name(s.name, s.name_length, QelEncoding::utf8);
  if (group.seen_control_word) {
    // Comes before the skip test because font words count in skipped groups too: the font table is
    // itself a skipped destination unless the handler accepts it.
    handle_font_word(has_parameter);
    if (!s.group().skip_text) m_handler->controlWord(text_name, !has_parameter, s.parameter);
    return;
  }
  // The parser's proposal, which the handler may turn round either way. A destination with another
  // value, such as "ud" with 2, is accepted when no "\*" came before it.
  bool accept = !(s.star_pending || (word->kind == Kind::destination && word->value == kSkipped));
  s.star_pending = false;
  if (name == "fonttbl") {
    // The index of the open group, which close_group compares with the one it closes. Font 0 is
    // current until the first "\f".
    s.font_table_group = static_cast<int64_t>(s.groups.count()) - 1;
    s.current_font = 0;
  } else {
    handle_font_word(has_parameter);
  }
  SParsingState::SProps& current = s.group();
  // A group that inherited skipping is not offered to the handler, so it cannot be made visible
  // again from inside.
  if (!current.skip_text) {
    m_handler->firstControlWord(text_name, !has_parameter, s.parameter, accept);
    s.group().skip_text = !accept;
  }
  s.group().seen_control_word = true;
}

// Inside the font table the words describe a font; outside it "\f" applies what was described.
// After "\f1\fcharset204" in the table, "\f1" in the text sets the group's code page to 1251, and
// a following "\'cf" is read in it.
void RTFParser::handle_font_word(bool has_parameter) {
  SParsingState& s = *m_state;
  const std::string_view name(s.name, s.name_length);
  if (s.font_table_group >= 0) {
    if (name == "f") {
      s.current_font = s.parameter;
      // A font named again keeps the code page it already has.
      s.fonts.insert_if_absent(s.current_font, SParsingState::SFontProp());
    } else if (name == "cpg" && has_parameter) {
      s.fonts.find_or_insert(s.current_font)->code_page = readable_code_page(s.parameter);
    } else if (name == "fcharset") {
      // A charset without a known code page leaves the font's record as it was.
      if (const int32_t code_page = charset_code_page(s.parameter))
        s.fonts.find_or_insert(s.current_font)->code_page = readable_code_page(code_page);
    }
  } else if (name == "f") {
    const SParsingState::SFontProp* font = s.fonts.find_value(s.parameter);
    // An undefined font, or one without a code page, leaves the group's code page unchanged.
    if (font && font->code_page != SParsingState::SFontProp::kNoCodePage) s.group().code_page = font->code_page;
  }
}

void RTFParser::handle_unicode(int32_t value) {
  SParsingState& s = *m_state;
  // Writers give code points above U+7FFF as signed 16-bit numbers.
  if (value < 0) value += 0x10000;
  if (value >= kSymbolFirst && value <= kSymbolLast) {
    const int32_t code = value - 0xF000;
    // 0xF020 and 0xF021 become 0x20 and 0x21 directly; from 0xF022 on the symbol table gives the
    // character.
    value = code >= 0x22 ? static_cast<int32_t>(QelConversion::symbol_table()[code]) : code;
  }
  const uint32_t code_point = value < 0 ? 0xFFFDu : static_cast<uint32_t>(value);
  // The fallback of an earlier "\u" ends here: a character written as
  // "\u" is never taken for one (LibreOffice writes the two halves of a
  // surrogate pair as "\uc0 \uH\uc1 \uL\'3f", and "\uc" is not read).
  s.group().fallback_to_drop = 0;
  if (code_point >= 0xD800 && code_point < 0xDC00) {
    // The first half of a pair; its fallback is dropped as usual.
    settle_surrogate();
    s.high_surrogate = code_point;
  } else if (code_point >= 0xDC00 && code_point < 0xE000 && s.high_surrogate) {
    const uint32_t high = s.high_surrogate;
    // Cleared before the joined character is emitted, otherwise emit_text would take it for an
    // unpaired half and put U+FFFD in front. The halves 0xD83D and 0xDE00 give 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600.
    s.high_surrogate = 0;
    add_code_point(0x10000 + ((high - 0xD800) << 10) + (code_point - 0xDC00));
  } else {
    // A low half with nothing waiting also comes here, and add_code_point turns it into U+FFFD.
    add_code_point(code_point);
  }
  // Set after the character went out, since emit_text would otherwise drop the character itself as
  // its own fallback.
  s.group().fallback_to_drop = s.group().fallback_count;
}

void RTFParser::settle_surrogate() {
  SParsingState& s = *m_state;
  if (!s.high_surrogate) return;
  // Must be cleared first: add_code_point leads to emit_text, which calls this method again.
  s.high_surrogate = 0;
  add_code_point(0xFFFD);
}

void RTFParser::emit_text(const QelDescStr& text) {
  SParsingState& s = *m_state;
  SParsingState::SProps& group = s.group();
  if (group.skip_text) return;
  int64_t first = 0;
  const int64_t units = text.length();
  if (group.fallback_to_drop > 0) {
    // Characters, not code units, are dropped.
    int64_t dropped = 0;
    while (first < units && dropped < group.fallback_to_drop) {
      first = next_character(text, first);
      ++dropped;
    }
    // With one character to drop, "?abc" is passed on as "abc". If the text is too short, the rest
    // of the count waits for the next text.
    group.fallback_to_drop -= static_cast<int32_t>(dropped);
  }
  if (first >= units) return;
  settle_surrogate();
  m_handler->characters(first == 0 ? text : mid(text, first, units - first));
}

// One unit is taken at once, then those that belong to it: UTF-8 continuation bytes, the trail
// bytes of a multi-byte code page, or the low half of a UTF-16 pair. The bytes E2 82 AC thus count
// as one character.
int64_t RTFParser::next_character(const QelDescStr& text, int64_t i) {
  const uint8_t* bytes = text.get_data();
  const int64_t units = text.length();
  const uint32_t encoding = text.get_encoding();
  const uint32_t unit_size = text.unit_size();
  ++i;
  if (unit_size == 1 && encoding == QelEncoding::utf8) {
    while (i < units && (bytes[i] & 0xC0) == 0x80) ++i;
  } else if (unit_size == 1 && QelMbcsTool::get_encoding_kind(encoding) == QelEncodingKind::multi_byte) {
    i += QelMbcsTable::get(encoding)->lead_class(bytes[i - 1]);
  } else if (unit_size == 2 && i < units) {
    const bool big_endian = encoding == QelEncoding::utf16_swapped || encoding == QelEncoding::ucs2_be;
    const uint32_t first = unit_value(bytes, 2, big_endian, i - 1);
    const uint32_t second = unit_value(bytes, 2, big_endian, i);
    if (first >= 0xD800 && first < 0xDC00 && second >= 0xDC00 && second < 0xE000) ++i;
  }
  // A lead byte at the end of the text may announce trail bytes that are not there.
  return std::min(i, units);
}

void RTFParser::add_ansi_byte(uint8_t byte) {
  SParsingState& s = *m_state;
  SParsingState::SProps& group = s.group();
  if (group.skip_text) return;
  // Each "\'hh" counts as one fallback character. It returns before settle_surrogate, so a dropped
  // byte does not break up a waiting pair.
  if (group.fallback_to_drop > 0) {
    --group.fallback_to_drop;
    return;
  }
  settle_surrogate();
  const uint32_t code_page = static_cast<uint32_t>(group.code_page);
  // Passed on when the code page changes, or when enough have gathered and
  // the last character is whole (a double-byte character is never cut).
  if (!s.pending_bytes.is_empty() &&
      (s.pending_bytes.get_encoding() != code_page ||
       (s.pending_bytes.byte_length() > SParsingState::kPendingBytes && s.pending_trail == 0))) {
    flush_ansi_bytes();
  }
  if (s.pending_bytes.is_empty()) {
    s.pending_bytes.set_encoding(code_page);
    s.pending_trail = 0;
  }
  if (!s.pending_bytes.append_raw(&byte, 1, code_page)) throw std::bad_alloc();
  // In code page 932 the byte 0x93 sets the count to 1 and the next byte brings it back to 0,
  // whatever its value, so a trail byte is not taken for a new lead byte.
  if (s.pending_trail > 0) {
    --s.pending_trail;
  } else {
    // The bytes of one character that follow its first, in a double-byte
    // code page or UTF-8 (a broken sequence ends early; the count only
    // keeps a flush from cutting a whole character).
    const QelMbcsTable* table = QelMbcsTable::get(code_page);
    if (table->unit_size == 1 && (table->family == QelEncodingKind::multi_byte || code_page == QelEncoding::utf8))
      s.pending_trail = table->lead_class(byte);
  }
}

// Encodes one code point as UTF-8 for emit_text; values past U+10FFFF and lone surrogates become
// U+FFFD. 8212 (0x2014) gives E2 80 94, and 0x1F600 gives F0 9F 98 80.
void RTFParser::add_code_point(uint32_t code_point) {
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point < 0xE000)) code_point = 0xFFFD;
  char bytes[4];
  int n = 0;
  if (code_point < 0x80) {
    bytes[n++] = static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (code_point >> 6));
    bytes[n++] = static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    bytes[n++] = static_cast<char>(0xE0 | (code_point >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xF0 | (code_point >> 18));
    bytes[n++] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (code_point & 0x3F));
  }
  emit_text(QelDescStr(bytes, n, QelEncoding::utf8));
}

// The bytes pass to a local text, so pending_bytes is already empty when the handler runs. They
// keep the encoding they were gathered in, even if the group's code page has changed since.
void RTFParser::flush_ansi_bytes() {
  SParsingState& s = *m_state;
  if (s.pending_bytes.is_empty()) return;
  QelDescStr bytes;
  bytes.share(s.pending_bytes);
  bytes.set_encoding(s.pending_bytes.get_encoding());
  s.pending_bytes.release();
  s.pending_trail = 0;
  emit_text(bytes);
}

}  // namespace Qel::RTF::SAR
