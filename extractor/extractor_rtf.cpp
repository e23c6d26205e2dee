#include "extractor/extractor_rtf.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"

wxIMPLEMENT_DYNAMIC_CLASS(RichTextFormatExtractor, Extractor);

namespace {

// The input's open mode: read, existing file, shared for reading.
constexpr uint32_t kInputOpenMode = 545;

bool is(const QelDescStr& name, const char* literal) {
  const size_t n = std::strlen(literal);
  return name.byte_length() == n && std::memcmp(name.get_data(), literal, n) == 0;
}

}  // namespace

void RichTextFormatExtractor::RTFContentHandler::firstControlWord(const QelDescStr& name, bool no_parameter,
                                                                  int32_t parameter, bool& accept) {
  if (is(name, "cs")) accept = true;
  if (accept) controlWord(name, no_parameter, parameter);
}

void RichTextFormatExtractor::RTFContentHandler::controlWord(const QelDescStr& name, bool, int32_t) {
  if (is(name, "cell") || is(name, "line")) m_writer->write_line_end();
}

void RichTextFormatExtractor::RTFContentHandler::characters(const QelDescStr& text) {
  // The input is read as US-ASCII, which the writer passes on byte for
  // byte: a byte above 0x7F would leave the output invalid UTF-8. It is
  // written as U+FFFD, visibly not a character of the document.
  const uint8_t* bytes = text.get_data();
  const uint32_t n = text.byte_length();
  const uint32_t encoding = text.get_encoding();
  if (encoding != QelEncoding::us_ascii) {
    // "\'hh" bytes that are no characters of their code page (a lead byte
    // without its trail, a broken UTF-8 sequence) are written as U+FFFD,
    // character by character, instead of failing the whole text or leaving
    // the output invalid UTF-8.
    QelDescStr converted(text);
    if (!qel_is_error(converted.convert(QelEncoding::utf8, 0)) &&
        QelMbcsTool::check_utf(converted.get_data(), converted.byte_length(), QelEncoding::utf8)) {
      m_writer->write(converted);
      return;
    }
    const QelMbcsTable* table = QelMbcsTable::get(encoding);
    for (uint32_t i = 0; i < n;) {
      const uint32_t width = std::min<uint32_t>(1 + (table->unit_size == 1 ? table->lead_class(bytes[i]) : 0), n - i);
      QelDescStr character(bytes + i, width, encoding);
      // A broken character stands for its first byte alone: the bytes after
      // it may begin characters of their own.
      if (qel_is_error(character.convert(QelEncoding::utf8, 0)) ||
          !QelMbcsTool::check_utf(character.get_data(), character.byte_length(), QelEncoding::utf8)) {
        m_writer->write(QelDescStr("\xEF\xBF\xBD", 3, QelEncoding::utf8));
        i += 1;
      } else {
        m_writer->write(character);
        i += width;
      }
    }
    return;
  }
  if (std::find_if(bytes, bytes + n, [](uint8_t b) { return b >= 0x80; }) == bytes + n) {
    m_writer->write(text);
    return;
  }
  std::string utf8;
  utf8.reserve(n + 16);
  for (uint32_t i = 0; i < n; ++i) {
    if (bytes[i] < 0x80)
      utf8 += static_cast<char>(bytes[i]);
    else
      utf8 += "\xEF\xBF\xBD";
  }
  m_writer->write(QelDescStr(utf8.data(), static_cast<int64_t>(utf8.size()), QelEncoding::utf8));
}

void RichTextFormatExtractor::write_text(Qel::SAX::InputSource& source, QelTextStreamWriter& writer) {
  Qel::SAX::SaxPtr<RTFContentHandler> handler(new RTFContentHandler(&writer));
  Qel::RTF::SAR::RTFParser parser;
  parser.setContentHandler(handler.get());
  parser.parse(source);
}

bool RichTextFormatExtractor::can_handle(const CQELFileName& name) {
  return lower_extension(name).compare(QEL_STR("rtf")) == 0;
}

int32_t RichTextFormatExtractor::extract(const CQELFileName& input, const CQELFileName& output, bool force,
                                         EOutputFormat format) {
  const LoggingOff quiet(true);
  QelByteStream in;
  const int32_t code = in.open_file(input.get_path(), kInputOpenMode).code();
  if (qel_is_error(code)) return code;
  return write_output(output, force, [&](QelTextStreamWriter& writer) {
    if (format != format_text) return;
    const QelTextStreamReader reader(QelByteStreamIter(&in, 0), QelEncoding::us_ascii, false);
    Qel::SAX::SaxPtr<Qel::SAX::InputSource> source(new Qel::SAX::InputSource);
    source->set_byte_stream(reader);
    write_text(*source.get(), writer);
    // A read error that did not surface as a throw still fails the text.
    const QelError status = in.get_status();
    if (qel_is_error(status.code())) throw status;
  });
}
