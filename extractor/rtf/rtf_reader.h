#pragma once
// A streaming reader of Rich Text Format documents after the manner of the
// SAX reader: RTFParser reads the text of an input source once, tracks the
// groups and their properties, and reports the visible text and the control
// words to a content handler. It builds no tree and never fails on
// malformed input (unbalanced braces, bad "\'" digits, negative "\bin"
// counts set an error flag that nothing reads).
//
// Characters come three ways: plain text runs (passed on in the input's
// encoding), "\'hh" bytes (collected and passed on as a text in the code
// page of the current font or document) and "\uN" characters (as UTF-8,
// followed by dropping one fallback character). The font table tells which
// code page each font's bytes are in.
//
// Handlers are reference counted like those of the SAX reader (a new one
// starts at 0; its holders take the references).
#include <cstdint>
#include <memory>

#include "extractor/sax/sax_reader.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_storage.h"

namespace Qel::RTF::SAR {

// What the reader reports. Every operation is empty here, except that the
// first control word of a group is passed on to controlWord when accepted.
class ContentHandler : public Qel::RefCounted<ContentHandler> {
 public:
  ContentHandler();
  virtual void add_ref();
  virtual void release();
  // Never called by the reader.
  virtual void setDocumentLocator(Qel::SAX::Locator* locator);
  virtual void startDocument();
  virtual void endDocument();
  // A group opens that does not inherit skipped text.
  virtual void startGroup();
  // A group closes and the enclosing group does not skip text.
  virtual void endGroup();
  // The first control word of a group whose text is not already skipped.
  // `accept` comes in false for a group after "\*" or a skipped
  // destination; the group's text is skipped when it goes out false.
  virtual void firstControlWord(const QelDescStr& name, bool no_parameter, int32_t parameter, bool& accept);
  // Every later control word of a group that is not skipped. The name holds
  // the word's letters or the control symbol's one character; the
  // parameter is 0 when no_parameter is true.
  virtual void controlWord(const QelDescStr& name, bool no_parameter, int32_t parameter);
  // A piece of visible text, in the encoding it was read in.
  virtual void characters(const QelDescStr& text);
  // A slot kept for handlers written against it; never called.
  virtual void reserved(const QelDescStr& argument);

 protected:
  virtual ~ContentHandler();

 private:
  friend Qel::RefCounted<ContentHandler>;
};

// The state of one parse.
struct SParsingState {
  // The properties of one open group, inherited by the groups inside it.
  struct SProps {
    bool seen_control_word = false;
    bool skip_text = false;
    int32_t fallback_count = 1;
    int32_t fallback_to_drop = 0;
    int32_t code_page = 1252;
  };
  // The code page of one font, kNoCodePage when the font table gave none.
  struct SFontProp {
    static constexpr int32_t kNoCodePage = 0xFFFF;
    int32_t code_page = kNoCodePage;
  };

  enum Mode : uint8_t {
    mode_text = 0,
    mode_hex = 1,
    mode_binary = 2,
    mode_backslash = 3,
    mode_letters = 4,
    mode_parameter = 5,
  };

  // Letters of a control word kept, and characters of its parameter.
  static constexpr uint32_t kMaxName = 65;
  static constexpr uint32_t kMaxParameter = 12;
  // Bytes of "\'hh" collected before they are passed on.
  static constexpr int64_t kPendingBytes = 32;

  SParsingState();

  Mode mode = mode_text;
  int64_t binary_count = 0;
  int32_t hex_digits_left = 0;
  uint32_t byte_value = 0;
  // The document is malformed; kept for inspection, never reported.
  bool error = false;
  bool star_pending = false;
  char name[kMaxName + 1] = {};
  uint32_t name_length = 0;
  char parameter_text[kMaxParameter + 1] = {};
  uint32_t parameter_length = 0;
  int32_t parameter = 0;
  // "\'hh" bytes not yet passed on, in the code page they were read in.
  QelDescStr pending_bytes;
  // Bytes still expected to complete the last character of pending_bytes
  // in a double-byte code page or UTF-8: the bytes are passed on at a
  // character's end.
  uint32_t pending_trail = 0;
  // A "\u" high surrogate waiting for the low one that completes it.
  uint32_t high_surrogate = 0;
  // Innermost last; the outermost record exists from the start.
  CombStorage<SProps> groups;
  CQELDictionary<int32_t, SFontProp> fonts{11};
  int64_t font_table_group = -1;
  int32_t current_font = 0;

  SProps& group() { return *groups.at(groups.count() - 1); }
};

class RTFParser : public Qel::SAX::Locator {
 public:
  RTFParser();
  ~RTFParser() override;
  RTFParser(const RTFParser&) = delete;
  RTFParser& operator=(const RTFParser&) = delete;

  // Always 0: the reader keeps no position.
  virtual int64_t getPosition() const { return 0; }

  void setContentHandler(ContentHandler* handler) { m_handler.reset(handler); }
  ContentHandler* getContentHandler() const { return m_handler.get(); }

  // Reads the source's text to its end. A source without text reads as an
  // empty document. Errors of the source's stream are thrown as they come.
  void parse(Qel::SAX::InputSource& source);

  // Whether the last parse met malformed input (unbalanced groups, a bad
  // hexadecimal digit, a negative "\bin" count).
  bool had_error() const { return m_state && m_state->error; }

  // The code page of a "\fcharset" value, 0 when the table has none.
  static int32_t charset_code_page(int32_t charset);
  // The code page "\'hh" bytes are read in for a code-page word's value:
  // 0 (the system's ANSI code page) is that code page, and 1252 where the
  // system's is UTF-8, which single bytes never are.
  static int32_t ansi_or(int32_t code_page);
  // The code page as ansi_or gives it when its bytes can be converted, else
  // 1252: a document naming a code page this system cannot read still has
  // its text read.
  static int32_t readable_code_page(int32_t code_page);

 private:
  void scan(const QelDescStr& piece);
  void scan_units(const QelDescStr& piece, uint32_t unit_size, bool big_endian);
  static uint32_t unit_value(const uint8_t* bytes, uint32_t unit_size, bool big_endian, int64_t i);
  // The index after the character that starts at unit i.
  static int64_t next_character(const QelDescStr& text, int64_t i);
  void end_run(const QelDescStr& piece, int64_t start, int64_t end);
  void open_group();
  void close_group();
  void end_control_word();
  void handle_control_word();
  void handle_font_word(bool has_parameter);
  void handle_unicode(int32_t value);
  void emit_text(const QelDescStr& text);
  void add_ansi_byte(uint8_t byte);
  void add_code_point(uint32_t code_point);
  void flush_ansi_bytes();
  void settle_surrogate();

  Qel::SAX::SaxPtr<ContentHandler> m_handler;
  std::unique_ptr<SParsingState> m_state;
};

}  // namespace Qel::RTF::SAR
