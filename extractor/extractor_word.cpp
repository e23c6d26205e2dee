/*
 * Extracts the text of binary Word documents. extract opens the input and the parser before any
 * output is begun; the parser then drives WordContentHandler, which writes UTF-8 text as it goes.
 * font fills a table of symbol encodings, run_properties stores the state of the current run, and
 * characters reads both, so fonts and properties must arrive before the text they apply to.
 * Whether a field's code is being passed over is remembered between calls, as a field may spread
 * over several runs.
 */
#include "extractor/extractor_word.h"

#include <cstring>

#include "extractor/extractor_output.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/text/qel_conversion.h"

wxIMPLEMENT_DYNAMIC_CLASS(MSOfficeDocExtractor, Extractor);

namespace {

// The input's open mode: read, existing file, shared for reading.
constexpr uint32_t kInputOpenMode = 545;

// Marks of the text.
constexpr uint8_t kCellEnd = 0x07;
constexpr uint8_t kLineBreak = 0x0B;
constexpr uint8_t kPageBreak = 0x0C;
constexpr uint8_t kParagraphEnd = 0x0D;
constexpr uint8_t kColumnBreak = 0x0E;
// A field is stored as begin, code, separator, result, end. Text after the begin mark is held back
// until a separator or end mark, so the code is dropped and the result is written.
constexpr uint8_t kFieldBegin = 0x13;
constexpr uint8_t kFieldSeparator = 0x14;
constexpr uint8_t kFieldEnd = 0x15;
// Stands for the run's symbol character in a special run.
constexpr uint8_t kSymbol = 0x28;

// The whole name must match, case included: "Wingdings 2" is not "Wingdings".
bool named(const Qel::MSWord::FFN& font, const char* name) {
  const QelDescStr utf8 = font.name.get_converted(QelEncoding::utf8, 0);
  const size_t n = std::strlen(name);
  return utf8.byte_length() == n && std::memcmp(utf8.get_data(), name, n) == 0;
}

}  // namespace

MSOfficeDocExtractor::WordContentHandler::WordContentHandler(QelTextStreamWriter* writer) : m_writer(writer) {
  m_properties.reset_style_part();
}

void MSOfficeDocExtractor::WordContentHandler::font(uint32_t index, const Qel::MSWord::FFN& font) {
  // Fonts may come with gaps in their indexes: if 3 comes first, 0 to 2 are filled with
  // kNoSymbolSet. The sum is made in 64 bits so that the largest index cannot wrap to 0.
  if (m_font_encodings.count() <= index) {
    if (!m_font_encodings.ensure_capacity(uint64_t(index) + 1)) throw std::bad_alloc();
    while (m_font_encodings.count() <= index) (void)m_font_encodings.push_back(kNoSymbolSet);
  }
  uint32_t encoding = kNoSymbolSet;
  if (named(font, "Wingdings"))
    encoding = QelEncoding::wingdings;
  else if (named(font, "Symbol"))
    encoding = QelEncoding::symbol;
  *m_font_encodings.at(index) = encoding;
}

// The copy stays in force for characters and write_symbol until the next call.
void MSOfficeDocExtractor::WordContentHandler::run_properties(const Qel::MSWord::Parser::SRunProperties& properties) {
  m_properties.copy_character_part(properties);
}

// Gives 0 both for an ordinary font and for an index outside the table, so callers can test the
// result as a condition.
uint32_t MSOfficeDocExtractor::WordContentHandler::symbol_set(uint16_t font) const {
  if (font >= m_font_encodings.count()) return 0;
  const uint32_t encoding = *m_font_encodings.get(font);
  return encoding == kNoSymbolSet ? 0 : encoding;
}

void MSOfficeDocExtractor::WordContentHandler::write_symbol() {
  uint32_t c = m_properties.symbol_character;
  if (c == 0) return;
  // Symbol characters may be stored in the private use area: 0xF0A7 becomes 0xA7, the index the
  // tables below expect. The range checks keep larger values from being looked up.
  if (c >= 0xF020 && c <= 0xF0FF) c -= 0xF000;
  const uint32_t set = symbol_set(m_properties.symbol_font);
  // An unmapped symbol becomes U+0000, which the output's filter drops.
  if (set == QelEncoding::symbol && c >= 0x22 && c <= 0xFF)
    c = QelConversion::symbol_table()[c];
  else if (set == QelEncoding::wingdings && c >= 0x20 && c <= 0xFF)
    c = QelConversion::wingdings_table()[c];
  if (m_in_field_code) return;
  // One UTF-16 character through the writer, which puts the signature
  // first; a surrogate alone is no character: the replacement character.
  const char16_t unit = c >= 0xD800 && c <= 0xDFFF ? u'\uFFFD' : static_cast<char16_t>(c);
  m_writer->write(QelDescStr(&unit, 1, QelEncoding::utf16));
}

void MSOfficeDocExtractor::WordContentHandler::characters(const QelDescStr& text) {
  // The text as UTF-8; a symbol font's bytes read in its symbol set, Unicode
  // text first made 1252 (approximations allowed) to have bytes.
  QelDescStr utf8;
  // set_encoding only relabels the bytes, and the conversion after it does the mapping. U+00B7 in
  // a Symbol run thus becomes byte 0xB7 in 1252 and is then read as the Symbol set's 0xB7.
  if (const uint32_t set = symbol_set(m_properties.font)) {
    QelDescStr bytes = QelMbcsTool::is_unicode(text.get_encoding()) ? text.get_converted(QelEncoding::cp1252, 0) : text;
    bytes.set_encoding(set);
    utf8 = bytes.get_converted(QelEncoding::utf8, 0);
  } else {
    utf8 = text.get_converted(QelEncoding::utf8, 0);
  }
  const uint8_t* data = utf8.get_data();
  const uint32_t n = utf8.byte_length();

  // Characters of a special run are marks and not text: field marks and symbols are acted on, and
  // other bytes write nothing.
  if (m_properties.flags & Qel::MSWord::Parser::kSpecial) {
    for (uint32_t i = 0; i < n; ++i) {
      switch (data[i]) {
        case kFieldBegin: m_in_field_code = true; break;
        case kFieldSeparator:
        case kFieldEnd: m_in_field_code = false; break;
        // Only a special run gives 0x28 this meaning; elsewhere it is an ordinary "(" and is
        // written as text.
        case kSymbol: write_symbol(); break;
        default: break;
      }
    }
    return;
  }
  const auto line_ends = [this](const char* ends) {
    if (!m_in_field_code) m_writer->write(QelDescStr(ends, -1, QelEncoding::utf8));
  };
  // Writes the stretches between control characters whole. For "ab", 0x07, "cd" it writes "ab", a
  // line end, then "cd". Bytes of multi-byte UTF-8 characters are all 0x80 or above, so no
  // character is split.
  for (uint32_t i = 0; i < n;) {
    uint32_t stop = i;
    while (stop < n && data[stop] >= 0x20) ++stop;
    if (stop > i && !m_in_field_code)
      m_writer->write(QelDescStr(data + i, static_cast<int64_t>(stop - i), QelEncoding::utf8));
    // The text ended without a mark, and data[stop] would lie past its end.
    if (stop == n) break;
    switch (data[stop]) {
      case kCellEnd:
      case kLineBreak:
      case kParagraphEnd: line_ends("\n"); break;
      case kPageBreak: line_ends("\n\n\n"); break;
      case kColumnBreak: line_ends("\n\n"); break;
      case kFieldBegin: m_in_field_code = true; break;
      case kFieldSeparator:
      case kFieldEnd: m_in_field_code = false; break;
      default: break;  // tabs and the other control characters
    }
    i = stop + 1;
  }
}

bool MSOfficeDocExtractor::can_handle(const CQELFileName& name) {
  return lower_extension(name).compare(QEL_STR("doc")) == 0;
}

int32_t MSOfficeDocExtractor::extract(const CQELFileName& input, const CQELFileName& output, bool force,
                                      EOutputFormat format) {
  const LoggingOff quiet(true);
  QelByteStream in;
  int32_t code = in.open_file(input.get_path(), kInputOpenMode).code();
  if (qel_is_error(code)) return code;
  Qel::MSWord::Parser parser;
  code = parser.open(&in);
  if (qel_is_error(code)) return code;
  // Only a notice: the extraction goes on. It goes through the message output, not the log, so
  // switching logging off does not silence it.
  if (parser.is_complex()) extractor_print("this is a complex file\n");
  return write_output(output, force, [&](QelTextStreamWriter& writer) {
    if (format != format_text) return;
    WordContentHandler handler(&writer);
    const int32_t parsed = parser.parse(handler, Qel::MSWord::Parser::kAllParts);
    // The callback returns nothing, so a parser error has to leave it as an exception.
    if (qel_is_error(parsed)) throw QelError(parsed);
    // Catches a read error of the input that the parser did not report itself.
    const QelError status = in.get_status();
    if (qel_is_error(status.code())) throw status;
  });
}
