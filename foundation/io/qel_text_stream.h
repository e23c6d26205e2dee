#pragma once
// Text over byte streams: reading in a known or detected encoding (byte-order
// marks, content guess), lines and code points; writing with an optional
// signature and optional conversion of every line end to one delimiter;
// whole text files; and the translation of strings of the foundation.
//
// Line-delimiter kinds: 0 the encoding's default, 1 CR LF, 2 CR, 3 LF, 4 CR
// with the EBCDIC line feed, 100 not yet known.
#include <cstdint>
#include <optional>

#include "foundation/io/qel_byte_stream.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_unicode.h"

class QelTextStreamIter {
 public:
  // The bytes of a line end of the kind (0: the encoding's default) in the
  // encoding. 0xFFFF throws QEL_ERR_INVALID_PARAMETER; unit sizes other than 1, 2, 4 throw QEL_ERR_INCONSISTENT.
  static QelDescStr get_line_delimiter_text(uint32_t encoding, uint32_t kind);
};

// "CR LF", "CR", "LF", "CR %": the delimiter with CR and LF spelled out.
QelDescStr qel_line_delimiter_name(uint32_t kind, uint32_t encoding);
// The kind of line end the text ends with: 1, 2, 3, 100 for none or another
// pattern; 4 for an EBCDIC text.
uint32_t qel_trailing_line_delimiter_kind(const QelDescStr& text);

class QelTextStreamReader {
 public:
  static constexpr uint64_t kEverything = ~uint64_t(0);

  QelTextStreamReader();
  // Reads from the position in the encoding (0xFFFF: not yet known); detect
  // looks for a byte-order mark, and guesses from the content, first.
  QelTextStreamReader(const QelByteStreamIter& position, uint32_t encoding, bool detect);
  QelTextStreamReader(const QelTextStreamReader& other);
  QelTextStreamReader& operator=(const QelTextStreamReader& other);

  // Needs a seekable stream (else throws QEL_ERR_NOT_SUPPORTED).
  void detect_byte_order_mark(uint32_t default_encoding);
  void prepare();
  // Reads count bytes' worth of text (kEverything: all); true when the
  // reader and the stream are still good.
  [[nodiscard]] bool read(QelDescStr& out, uint64_t count = kEverything);
  [[nodiscard]] bool read_units(void* buffer, uint64_t byte_count, uint64_t* got);
  [[nodiscard]] bool read_code_point(uint32_t* code_point);
  // delimiter_status: 2 CR LF, 1 a lone CR or LF, 0 the data ended first.
  // True when a line end was found.
  [[nodiscard]] bool read_line(QelDescStr& out, bool keep_delimiter, int* delimiter_status = nullptr);
  [[nodiscard]] bool seek_to(uint64_t position);
  [[nodiscard]] bool length_in_units(uint64_t* count);
  // Lets detection settle the encoding by reading count bytes (or all);
  // copies the text out when asked, and goes back where it was when asked.
  // Without a copy out, a stream of known length is walked in pieces
  // (qel_detect_utf_in_pieces), the content guess still the whole text's.
  void probe_encoding(uint64_t count, QelDescStr* out, bool rewind);
  // Keeps the error unless the reader or the stream has already failed.
  void record_status(const QelError& error);

  [[nodiscard]] QelError get_status() const;
  int32_t status_code() const { return m_status ? m_status->code() : QEL_OK; }
  bool is_ok() const;
  uint32_t get_encoding() const { return m_encoding; }
  void set_encoding(uint32_t encoding);
  bool mark_found() const { return m_mark_found; }
  bool is_settled() const { return m_settled; }
  bool detection_done() const { return m_detection_done; }
  void set_detect(bool detect) { m_detect = detect; }
  bool detects() const { return m_detect; }
  QelByteStreamIter& position() { return m_position; }
  const QelByteStreamIter& position() const { return m_position; }

 private:
  // True when the whole count came; a failure is recorded in the status.
  bool read_chunk(QelDescStr& out, uint64_t count);
  void guess_from_content(QelDescStr& out);

  std::optional<QelSavedError> m_status;
  bool m_detect = false;
  bool m_mark_found = false;
  bool m_settled = false;
  bool m_detection_done = false;
  uint32_t m_encoding = QelEncoding::unspecified;
  const QelMbcsTable* m_descriptor = nullptr;
  QelCodePointAssembler m_assembler{m_descriptor};
  QelByteStreamIter m_position;
};

class QelTextStreamWriter {
 public:
  QelTextStreamWriter() = default;
  // encoding 0xFFFF takes the encoding of the first text written. With
  // convert_line_ends every line end becomes the delimiter of the kind.
  QelTextStreamWriter(QelByteStreamIter* destination, uint32_t encoding, bool signature,
                      uint32_t conversion_flags = 1, bool convert_line_ends = false, uint32_t kind = 0);
  QelTextStreamWriter(const QelTextStreamWriter&) = default;
  QelTextStreamWriter& operator=(const QelTextStreamWriter&) = default;

  // Converts and writes the text (conversion failures are thrown), then a
  // line end when asked.
  void write(const QelDescStr& text, bool line_end = false);
  // A line end; a CR still waiting for its partner counts as a line end of
  // its own first.
  void write_line_end();
  void update_line_delimiter();
  void write_signature();
  void write_code_point(uint32_t code_point);
  void write_bytes(const void* bytes, uint64_t length);
  // Copies the reader's text from its position to the end, holding one
  // piece of it at a time: a context that converts step by step gets reads
  // of 10 240 bytes; one for whole texts only (a pair through UTF-16) gets
  // pieces of 1 MiB cut where a code point ends, for encodings without
  // shift state (qel_text_chunks.h sets the piece size for tests).
  [[nodiscard]] QelError copy_from(QelTextStreamReader& reader);
  // The text has ended: a trailing CR waiting for its partner is written as
  // the line end it is.
  void finish();

  // Settings changed before the first text is written (what the encoding
  // records of the options set up). The signature is written with the
  // first text when still asked for.
  void set_signature(bool signature) { m_signature_pending = signature; }
  // Strict: a character the encoding cannot represent exactly is an error
  // (conversion flag 1); otherwise approximations are accepted.
  void set_strict(bool strict) { m_conversion_flags = strict ? (m_conversion_flags | 1u) : (m_conversion_flags & ~1u); }
  bool is_strict() const { return (m_conversion_flags & 1u) != 0; }
  // 0xFFFF: the encoding of the first text written. The cached delimiter
  // text is emptied.
  void set_encoding(uint32_t encoding);
  // Empties the cached delimiter text: the next line end is made anew from
  // the encoding and the kind.
  void clear_delimiter_text() { m_delimiter.release(); }
  // The kind of delimiter every line end becomes when converting (0: the
  // encoding's default; 100: learnt from the first line end written).
  void set_kind(uint32_t kind) {
    m_kind = kind;
    m_delimiter.release();
  }
  void set_convert_line_ends(bool convert) { m_convert_line_ends = convert; }
  bool converts_line_ends() const { return m_convert_line_ends; }

  uint32_t get_encoding() const { return m_encoding; }
  uint32_t get_kind() const { return m_kind; }
  bool signature_pending() const { return m_signature_pending; }
  QelByteStreamIter* destination() const { return m_destination; }

 private:
  void emit_delimiter();
  void convert_line_ends(const uint8_t* bytes, uint64_t length);
  void write_raw(const void* bytes, uint64_t length);
  void learn_kind(uint32_t kind);

  bool m_signature_pending = false;
  uint32_t m_conversion_flags = 1;
  bool m_convert_line_ends = false;
  bool m_pending_cr = false;
  uint32_t m_encoding = QelEncoding::unspecified;
  QelByteStreamIter* m_destination = nullptr;
  const QelMbcsTable* m_encoder = QelMbcsTable::get(QelEncoding::us_ascii);
  QelDescStr m_delimiter;
  uint32_t m_kind = 0;
};

// Reads a whole text file (opened with mode 545).
[[nodiscard]] QelError qel_read_text_file(const QelDescStr& path, QelDescStr& out, uint32_t default_encoding, bool detect,
                            bool* mark_found = nullptr, uint64_t count = QelTextStreamReader::kEverything);
[[nodiscard]] QelError qel_read_text_stream(QelByteStream& stream, QelDescStr& out, uint32_t default_encoding, bool detect,
                              bool* mark_found = nullptr, uint64_t count = QelTextStreamReader::kEverything);
// Writes the text in the encoding, with its signature when asked, to a file
// opened with the QelOpenMode bits. The text is converted before the file is
// opened, so a conversion failure (thrown) leaves the file untouched.
[[nodiscard]] QelError qel_write_text_file(const QelDescStr& path, const QelDescStr& text, uint32_t encoding, bool signature,
                             uint32_t open_mode = 10);

// Translation of a string in a catalogue domain (null: the default domain).
QelDescStr qel_translate_desc(const QelDescStr& text, const char16_t* domain = QEL_FOUNDATION_DOMAIN);
QelDescStr qel_translate_plural_desc(const QelDescStr& singular, const QelDescStr& plural, uint32_t count,
                                     const char16_t* domain = QEL_FOUNDATION_DOMAIN);
