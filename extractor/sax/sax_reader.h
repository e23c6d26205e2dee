#pragma once
// A small streaming XML reader after the SAX interfaces, for the XML parts
// of office documents: XMLReader cuts the text of an input into items with
// the foundation's XML breaking algorithm and reports them one by one to a
// content handler. It builds no tree, does not validate, ignores namespaces
// and document type declarations, and never stops on malformed input: each
// problem goes to the error handler (fatalError, code 1117) and reading goes
// on. A start tag is split into attributes only when the handler asks.
//
// Handlers, input sources and readers are reference counted: add_ref and
// release are their first two virtual operations; a new object starts at 0
// and its holders take the references (SaxPtr).
//
// The input is never held whole: the reader reads the text in pieces and
// drops the pieces consumed after every item.
#include <cstdint>
#include <utility>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_storage.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/text/qel_text_enumerator.h"

// A plain pair.
template <class A, class B>
struct CQELPair {
  A first;
  B second;
};

namespace Qel::SAX {

// A counted pointer over add_ref / release.
template <class T>
class SaxPtr {
 public:
  SaxPtr() = default;
  SaxPtr(T* p) : m_p(p) {  // NOLINT: implicit by design
    if (m_p) m_p->add_ref();
  }
  SaxPtr(const SaxPtr& other) : SaxPtr(other.m_p) {}
  SaxPtr& operator=(const SaxPtr& other) {
    reset(other.m_p);
    return *this;
  }
  ~SaxPtr() { reset(nullptr); }
  // The new pointee gains its reference before the old one is released.
  void reset(T* p) {
    if (p) p->add_ref();
    T* old = std::exchange(m_p, p);
    if (old) old->release();
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

// The text a parse reads.
class InputSource : public Qel::RefCounted<InputSource> {
 public:
  // Code units a stream input is read in at a time.
  static constexpr uint32_t kStreamBlockUnits = 16384;

  InputSource();
  // Public: a caller may also keep a source as a local object.
  virtual ~InputSource();
  virtual void add_ref();
  virtual void release();

  // The string's text, in the string's own encoding.
  void set_text(const QelDescStr& text);
  // The text of a stream reader in the reader's own encoding, in blocks of
  // 16384 code units; a reader without one (0xFFFF) has the enumerator
  // detect it. The reader is copied.
  void set_byte_stream(const QelTextStreamReader& reader);

  // The text to read, null before one of the two was set.
  QelTextEnumerator* text() const { return m_text.get(); }

 private:
  QelTextEnumerator::Ptr m_text;
};

// Where in the input the reader is. The base knows nothing.
class Locator {
 public:
  virtual ~Locator() = default;
  virtual QelDescStr getPublicId() const { return QelDescStr(); }
  virtual QelDescStr getSystemId() const { return QelDescStr(); }
  virtual int64_t getLineNumber() const { return -1; }
  virtual int64_t getColumnNumber() const { return -1; }
};

// The attributes of the current start tag. A missing attribute comes back as
// a text sharing null_value's characters: test absence with
// `is_absent` (identity), never by comparing contents, so a real value
// "<null value>" is still present.
class Attributes {
 public:
  Attributes();
  virtual ~Attributes() = default;

  virtual int64_t getLength() = 0;
  virtual QelDescStr getURI(int64_t index);
  virtual QelDescStr getLocalName(int64_t index);
  // The name, or null_value outside 0 to length - 1.
  virtual QelDescStr getQName(int64_t index) = 0;
  // The value of the first attribute with exactly that name, or null_value.
  virtual QelDescStr getValue(const QelDescStr& qualified_name) = 0;
  virtual QelDescStr getValue(const QelDescStr& uri, const QelDescStr& local_name);
  virtual QelDescStr getValue(int64_t index) = 0;
  // The index of the first attribute with exactly that name, or -1.
  virtual int64_t getIndex(const QelDescStr& qualified_name) = 0;
  virtual int64_t getIndex(const QelDescStr& uri, const QelDescStr& local_name);
  virtual QelDescStr getType(int64_t index);
  virtual QelDescStr getType(const QelDescStr& uri, const QelDescStr& local_name);

  // True when the text is this object's null_value (an absent attribute).
  bool is_absent(const QelDescStr& value) const { return value.is_inside(null_value, nullptr); }

  // "<null value>" in US-ASCII (20127).
  const QelDescStr null_value;
};

class SAXException {
 public:
  // Keeps the error's code and the thread's description that goes with it.
  explicit SAXException(const QelError& error) : m_error(error) {}
  virtual ~SAXException() = default;
  const QelSavedError& error() const { return m_error; }
  int32_t code() const { return m_error.code(); }

 private:
  QelSavedError m_error;
};

class SAXParseException : public SAXException {
 public:
  // The locator's four values are copied.
  SAXParseException(const QelError& error, const Locator& locator);
  virtual QelDescStr getPublicId() const { return m_public_id; }
  virtual QelDescStr getSystemId() const { return m_system_id; }
  virtual int64_t getLineNumber() const { return m_line; }
  virtual int64_t getColumnNumber() const { return m_column; }

 private:
  QelDescStr m_public_id;
  QelDescStr m_system_id;
  int64_t m_line;
  int64_t m_column;
};

// A feature identifier the reader does not know (1090).
class SAXNotRecognizedException : public SAXException {
 public:
  explicit SAXNotRecognizedException(const QelDescStr& identifier);
};

// A feature value the reader cannot take (1091).
class SAXNotSupportedException : public SAXException {
 public:
  explicit SAXNotSupportedException(const QelDescStr& identifier);
};

// What the reader reports. Every operation is empty here; a handler
// overrides the ones it uses. `characters` hands a text and a range in it
// (code units); the handler takes that range.
class ContentHandler : public Qel::RefCounted<ContentHandler> {
 public:
  ContentHandler();
  virtual void add_ref();
  virtual void release();
  virtual void setDocumentLocator(Locator* locator);
  virtual void startDocument();
  virtual void endDocument();
  virtual void startPrefixMapping(const QelDescStr& prefix, const QelDescStr& uri);
  virtual void endPrefixMapping(const QelDescStr& prefix);
  virtual void startElement(const QelDescStr& uri, const QelDescStr& local_name, const QelDescStr& qualified_name,
                            Attributes& attributes);
  virtual void endElement(const QelDescStr& uri, const QelDescStr& local_name, const QelDescStr& qualified_name);
  virtual void characters(const QelDescStr& text, int64_t start, int64_t length);
  virtual void ignorableWhitespace(const QelDescStr& text, int64_t start, int64_t length);
  virtual void processingInstruction(const QelDescStr& target, const QelDescStr& data);
  virtual void skippedEntity(const QelDescStr& name);
  // Every item's text, when the output-source feature is on.
  virtual void sourceText(const QelDescStr& text);

 protected:
  virtual ~ContentHandler();

 private:
  friend Qel::RefCounted<ContentHandler>;
};

// Where problems go. The reader reports every one through fatalError.
class ErrorHandler : public Qel::RefCounted<ErrorHandler> {
 public:
  ErrorHandler();
  virtual void add_ref();
  virtual void release();
  virtual void warning(const SAXParseException& exception);
  virtual void error(const SAXParseException& exception);
  virtual void fatalError(const SAXParseException& exception);

 protected:
  virtual ~ErrorHandler();

 private:
  friend Qel::RefCounted<ErrorHandler>;
};

// The feature identifiers.
namespace features {
extern const QelStrLiteral namespace_prefixes;  // http://xml.org/sax/features/namespace-prefixes
extern const QelStrLiteral namespaces;          // http://xml.org/sax/features/namespace
extern const QelStrLiteral normalize;           // https://bivane.invalid/sax/features/normalize
extern const QelStrLiteral resolve_entities;    // https://bivane.invalid/sax/features/resolve-entities
extern const QelStrLiteral output_source;       // https://bivane.invalid/sax/features/output-source
}  // namespace features

// The reader; its locator knows no line or column, only the position (code
// units from the start of the input, at the end of the current item). It
// serves one parse: elements a parse leaves open stay on its stack.
class XMLReader : public Locator, public Attributes, public Qel::RefCounted<XMLReader> {
 public:
  XMLReader();
  ~XMLReader() override;
  XMLReader(const XMLReader&) = delete;
  XMLReader& operator=(const XMLReader&) = delete;

  virtual int64_t getPosition() const { return static_cast<int64_t>(m_position); }
  virtual void add_ref();
  virtual void release();

  void setContentHandler(ContentHandler* handler) { m_content.reset(handler); }
  void setErrorHandler(ErrorHandler* handler) { m_errors.reset(handler); }
  ContentHandler* getContentHandler() const { return m_content.get(); }
  ErrorHandler* getErrorHandler() const { return m_errors.get(); }

  // Identifiers compared exactly; an unknown one throws
  // SAXNotRecognizedException, an unsupported value SAXNotSupportedException.
  void setFeature(const QelDescStr& identifier, bool value);
  bool getFeature(const QelDescStr& identifier) const;

  // Reads the whole input and calls the handlers. A source without text
  // reads as an empty text.
  void parse(InputSource& source);

  // Attributes of the current start tag, split on the first call.
  int64_t getLength() override;
  QelDescStr getQName(int64_t index) override;
  QelDescStr getValue(const QelDescStr& qualified_name) override;
  QelDescStr getValue(int64_t index) override;
  int64_t getIndex(const QelDescStr& qualified_name) override;
  using Attributes::getIndex;
  using Attributes::getValue;

  // Elements open at the end of the last parse, innermost last.
  const CombStorage<QelDescStr>& open_elements() const { return m_open_elements; }

  // The building blocks, public for their tests.
  // Units of the XML Name at `from` (0 when none).
  static int64_t scan_xml_name(const QelDescStr& text, int64_t from);
  // The index of the first non-blank at or after `from`.
  static int64_t skip_xml_blanks(const QelDescStr& text, int64_t from);
  // Decodes the references of the text in place; on failure reports the
  // problem, leaves the text as it was and answers false.
  bool decode_entities(QelDescStr& text, const QelDescStr& attribute_name);

 private:
  void handle_item(uint64_t start, uint64_t end, uint8_t type);
  void handle_markup();
  // The text of [start, end) from the pieces read.
  QelDescStr text_of(uint64_t start, uint64_t end) const;
  void drop_consumed_pieces();
  void clear_pieces();
  void parse_attributes();
  void ensure_attributes() {
    if (!m_attributes_parsed) parse_attributes();
  }
  void report(const QelDescStr& pattern, const QelDescStr& p0 = QelDescStr(), const QelDescStr& p1 = QelDescStr());

  SaxPtr<ContentHandler> m_content;
  SaxPtr<ErrorHandler> m_errors;
  CombStorage<QelDescStr> m_pieces;
  uint64_t m_pieces_start = 0;
  QelDescStr m_item;
  uint64_t m_position = 0;
  bool m_attributes_parsed = false;
  bool m_resolve_entities = true;
  bool m_normalize = true;
  bool m_output_source = false;
  CombStorage<CQELPair<QelDescStr, QelDescStr>> m_attributes;
  CombStorage<QelDescStr> m_open_elements;
  uint32_t m_subset_depth = 0;
};

}  // namespace Qel::SAX
