/*
 * Turns XML text into a series of handler callbacks. parse asks the XML breaker for items and
 * feeds it another piece whenever it runs dry; handle_item rebuilds the item's text in m_item,
 * passes on text and CDATA itself and leaves tags and other markup to handle_markup. The reader
 * hands itself to startElement as the Attributes, and the tag is split out of m_item on the first
 * query, so a handler has to ask before startElement returns: the next item overwrites m_item.
 * Names of open elements wait on m_open_elements until an end tag takes them off. Problems in
 * references and attributes go through report and do not end the parse.
 */
#include "extractor/sax/sax_reader.h"

#include <new>

#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_stream_enumerators.h"
#include "foundation/text/qel_text_break.h"

namespace Qel::SAX {

namespace features {
// setFeature and getFeature compare identifiers with these spellings exactly, so changing a
// character here makes callers that pass the old text get SAXNotRecognizedException.
const QelStrLiteral namespace_prefixes = qel_lit(u"http://xml.org/sax/features/namespace-prefixes");
const QelStrLiteral namespaces = qel_lit(u"http://xml.org/sax/features/namespace");
const QelStrLiteral normalize = qel_lit(u"https://bivane.invalid/sax/features/normalize");
const QelStrLiteral resolve_entities = qel_lit(u"https://bivane.invalid/sax/features/resolve-entities");
const QelStrLiteral output_source = qel_lit(u"https://bivane.invalid/sax/features/output-source");
}  // namespace features

namespace {

// Gives the code point at index and sets units to its width, which is at least 1. The scanning
// loops advance by that width, so a width of 0 would make them spin forever.
uint32_t code_point_at(const QelDescStr& text, int64_t index, int64_t* units) {
  const uint32_t c = text.get_code_point(index, units);
  if (*units <= 0) *units = 1;  // a broken unit is stepped over as one
  return c;
}

// The ranges are those of NameStartChar in XML 1.0. The colon is among them, so a prefixed name
// such as w:p is scanned as one name and is never split into prefix and local part.
bool is_name_start(uint32_t c) {
  if (c < 0x80) return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Characters allowed after the first one of a name: digits, '-' and '.' may continue a name but
// not begin it, so "a1" is a name and "1a" is not.
bool is_name_char(uint32_t c) {
  if (is_name_start(c)) return true;
  return c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// Wider than the four white space characters of XML: it also takes vertical tab, form feed, the
// no-break space and the Unicode spaces, so these separate attributes too.
bool is_blank(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The units of [first, first + count) as a string of their own, so that a
// name kept beyond its item does not hold the item's piece.
QelDescStr own_copy(const QelDescStr& text, int64_t first, int64_t count) {
  // The encoding is set before any units go in, so that even an empty copy carries the encoding of
  // its source.
  QelDescStr copy;
  copy.set_encoding(text.get_encoding());
  if (count > 0 && !copy.append_units(text, first, count)) throw std::bad_alloc();
  return copy;
}

QelDescStr mid(const QelDescStr& text, int64_t first, int64_t count) {
  QelDescStr part;
  part.assign_mid(text, first, count);
  return part;
}

bool starts_with(const QelDescStr& text, const QelStrLiteral& prefix, int32_t case_mode = 0) {
  return text.compare(QelDescStr(prefix), case_mode, true) == 0;
}

// The character a predefined entity stands for, 0 for any other name.
uint32_t predefined_entity(const QelDescStr& name) {
  static constexpr struct {
    QelStrLiteral name;
    uint32_t code_point;
  } kEntities[] = {{qel_lit("gt"), '>'},
                   {qel_lit("lt"), '<'},
                   {qel_lit("apos"), '\''},
                   {qel_lit("quot"), '"'},
                   {qel_lit("amp"), '&'}};
  // Names are compared exactly, so "AMP" is not found. 0 can mean "not found" because none of the
  // five characters has that code.
  for (const auto& entity : kEntities)
    if (name.compare(QelDescStr(entity.name)) == 0) return entity.code_point;
  return 0;
}

// The handlers a parse uses when none was given.
class DefaultContentHandler final : public ContentHandler {};
class DefaultErrorHandler final : public ErrorHandler {};

}  // namespace

// --- InputSource -------------------------------------------------------------------------------

InputSource::InputSource() = default;
InputSource::~InputSource() = default;
void InputSource::add_ref() { ref_add(); }
void InputSource::release() { (void)ref_release(); }

// Replaces whatever text was set before; of set_text and set_byte_stream, the last call decides
// what parse reads.
void InputSource::set_text(const QelDescStr& text) { m_text = new QelDescStrTextEnumerator(text); }

void InputSource::set_byte_stream(const QelTextStreamReader& reader) {
  // A reader whose encoding is set keeps it: 0xFFFF would let the
  // enumerator detect one from a signature the caller chose not to look for.
  m_text = new QelTextStreamEnumerator(reader, reader.get_encoding(), kStreamBlockUnits);
}

// --- Attributes --------------------------------------------------------------------------------

Attributes::Attributes() : null_value(qel_lit("<null value>")) {}
QelDescStr Attributes::getURI(int64_t) { return QelDescStr(); }
QelDescStr Attributes::getLocalName(int64_t) { return QelDescStr(); }
// XMLReader does not override the lookups by URI and local name, so they find nothing, whatever
// the tag holds. This one answers with an empty text, not with null_value as the lookup by
// qualified name does.
QelDescStr Attributes::getValue(const QelDescStr&, const QelDescStr&) { return QelDescStr(); }
int64_t Attributes::getIndex(const QelDescStr&, const QelDescStr&) { return -1; }
QelDescStr Attributes::getType(int64_t) { return QEL_STR("CDATA"); }
QelDescStr Attributes::getType(const QelDescStr&, const QelDescStr&) { return QEL_STR("CDATA"); }

// --- Exceptions --------------------------------------------------------------------------------

SAXParseException::SAXParseException(const QelError& error, const Locator& locator)
    : SAXException(error),
      m_public_id(locator.getPublicId()),
      m_system_id(locator.getSystemId()),
      m_line(locator.getLineNumber()),
      m_column(locator.getColumnNumber()) {}

SAXNotRecognizedException::SAXNotRecognizedException(const QelDescStr& identifier)
    : SAXException(QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"feature '$0' is not recognized"), identifier)) {}

SAXNotSupportedException::SAXNotSupportedException(const QelDescStr& identifier)
    : SAXException(
          QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"this value of feature '$0' is not supported"), identifier)) {}

// --- Handlers ----------------------------------------------------------------------------------

ContentHandler::ContentHandler() = default;
ContentHandler::~ContentHandler() = default;
void ContentHandler::add_ref() { ref_add(); }
void ContentHandler::release() { (void)ref_release(); }
void ContentHandler::setDocumentLocator(Locator*) {}
void ContentHandler::startDocument() {}
void ContentHandler::endDocument() {}
void ContentHandler::startPrefixMapping(const QelDescStr&, const QelDescStr&) {}
void ContentHandler::endPrefixMapping(const QelDescStr&) {}
void ContentHandler::startElement(const QelDescStr&, const QelDescStr&, const QelDescStr&, Attributes&) {}
void ContentHandler::endElement(const QelDescStr&, const QelDescStr&, const QelDescStr&) {}
void ContentHandler::characters(const QelDescStr&, int64_t, int64_t) {}
void ContentHandler::ignorableWhitespace(const QelDescStr&, int64_t, int64_t) {}
void ContentHandler::processingInstruction(const QelDescStr&, const QelDescStr&) {}
void ContentHandler::skippedEntity(const QelDescStr&) {}
void ContentHandler::sourceText(const QelDescStr&) {}

ErrorHandler::ErrorHandler() = default;
ErrorHandler::~ErrorHandler() = default;
void ErrorHandler::add_ref() { ref_add(); }
void ErrorHandler::release() { (void)ref_release(); }
void ErrorHandler::warning(const SAXParseException&) {}
void ErrorHandler::error(const SAXParseException&) {}
void ErrorHandler::fatalError(const SAXParseException&) {}

// --- XMLReader ---------------------------------------------------------------------------------

XMLReader::XMLReader() = default;
XMLReader::~XMLReader() = default;
void XMLReader::add_ref() { ref_add(); }
void XMLReader::release() { (void)ref_release(); }

void XMLReader::setFeature(const QelDescStr& identifier, bool value) {
  if (identifier.compare(QelDescStr(features::namespace_prefixes)) == 0) {
    // Only the value the reader already works with is accepted for the two namespace features:
    // false here and true for the next one. Setting it changes nothing; the other value throws.
    if (value) throw SAXNotSupportedException(identifier);
  } else if (identifier.compare(QelDescStr(features::namespaces)) == 0) {
    if (!value) throw SAXNotSupportedException(identifier);
  } else if (identifier.compare(QelDescStr(features::normalize)) == 0) {
    m_normalize = value;
  } else if (identifier.compare(QelDescStr(features::resolve_entities)) == 0) {
    // Governs both character data and attribute values. It is read as each item is handled or each
    // tag is split, so a change made inside a callback affects what follows.
    m_resolve_entities = value;
  } else if (identifier.compare(QelDescStr(features::output_source)) == 0) {
    m_output_source = value;
  } else {
    throw SAXNotRecognizedException(identifier);
  }
}

bool XMLReader::getFeature(const QelDescStr& identifier) const {
  if (identifier.compare(QelDescStr(features::namespace_prefixes)) == 0) return false;
  if (identifier.compare(QelDescStr(features::namespaces)) == 0) return true;
  if (identifier.compare(QelDescStr(features::normalize)) == 0) return m_normalize;
  if (identifier.compare(QelDescStr(features::resolve_entities)) == 0) return m_resolve_entities;
  if (identifier.compare(QelDescStr(features::output_source)) == 0) return m_output_source;
  throw SAXNotRecognizedException(identifier);
}

// The first character is tested as a name start and the later ones as name characters; the scan
// stops at the first that fails. For "</w:p>" and from 2 it answers 3. The result counts code
// units, so a character that takes two units adds 2. A start at or past the end gives 0, which
// callers take as "no name".
int64_t XMLReader::scan_xml_name(const QelDescStr& text, int64_t from) {
  const int64_t length = text.length();
  int64_t i = from;
  while (i < length) {
    int64_t units = 0;
    const uint32_t c = code_point_at(text, i, &units);
    if (!(i == from ? is_name_start(c) : is_name_char(c))) break;
    i += units;
  }
  return i - from;
}

// Answers the text's length when only blanks remain, and from itself when from is already past the
// end, so callers must compare the result with the length before reading there.
int64_t XMLReader::skip_xml_blanks(const QelDescStr& text, int64_t from) {
  const int64_t length = text.length();
  int64_t i = from;
  while (i < length) {
    int64_t units = 0;
    if (!is_blank(code_point_at(text, i, &units))) break;
    i += units;
  }
  return i;
}

// Needs an error handler to be set; parse installs an empty one when the caller gave none. The
// reader passes itself as the locator, whose line and column stay at -1. When the handler returns,
// the caller carries on with its own recovery.
void XMLReader::report(const QelDescStr& pattern, const QelDescStr& p0, const QelDescStr& p1) {
  const QelError error(QEL_ERR_XML_FORMAT, pattern, p0, p1, QelDescStr(), QelDescStr(), QelDescStr());
  const SAXParseException exception(error, *this);
  m_errors->fatalError(exception);
}

// The result is built in a separate string and moved into text only at the very end, which is what
// leaves text untouched on failure. Decoded characters are not scanned again: "&amp;lt;" becomes
// "&lt;" and not "<".
bool XMLReader::decode_entities(QelDescStr& text, const QelDescStr& attribute_name) {
  int64_t amp = 0;
  if (!text.find_char('&', &amp)) return true;
  const uint32_t encoding = text.get_encoding();
  QelDescStr decoded;
  decoded.set_encoding(encoding);
  // First unit of text not yet copied. For "a&#65;b" amp is 1 and semicolon 5, so the reference is
  // the three units "#65"; 'A' is appended, done becomes 6, and the "b" is copied after the loop.
  int64_t done = 0;
  for (;;) {
    if (!decoded.append_units(text, done, amp - done)) throw std::bad_alloc();
    int64_t semicolon = 0;
    // The search runs to the end of the text and does not stop at a blank, so in "a & b; c" the
    // reference is " b", which then fails as bad syntax, while "a & b" fails here.
    if (!text.find_char(';', &semicolon, amp + 1)) {
      report(QEL_STR(u"missing trailing ';' in character entity for attribute $0"), attribute_name);
      return false;
    }
    const QelDescStr reference = mid(text, amp + 1, semicolon - amp - 1);
    uint32_t code_point = 0;
    bool good;
    // The hexadecimal prefix has to be tested before the plain "#", which would match it as well
    // and try to read "x41" as a decimal number.
    if (starts_with(reference, qel_lit("#x")) || starts_with(reference, qel_lit("#X")))
      good = mid(reference, 2, -1).to_uint32(16, &code_point);
    else if (starts_with(reference, qel_lit("#")))
      good = mid(reference, 1, -1).to_uint32(10, &code_point);
    else
      good = (code_point = predefined_entity(reference)) != 0;
    // A number no character has, or one the text's encoding cannot carry,
    // is bad syntax too: it cannot become one character.
    if (good) good = code_point <= 0x10FFFF && decoded.append_code_point(code_point, encoding);
    if (!good) {
      report(QEL_STR(u"bad syntax in entity '&$1;' for attribute $0"), attribute_name, reference);
      return false;
    }
    done = semicolon + 1;
    if (!text.find_char('&', &amp, done)) break;
  }
  if (!decoded.append_units(text, done, -1)) throw std::bad_alloc();
  text = std::move(decoded);
  return true;
}

// Splits the start tag in m_item into name and value pairs. A malformed attribute ends the split,
// and the pairs found before it stay available. In <a b="x"> the name is at 3, the quotes are at 5
// and 7, so the value starts at 6 and has 7 - 5 - 1 = 1 unit; the scan resumes at 8, meets '>' and
// ends.
void XMLReader::parse_attributes() {
  // Set before the work, so that a tag whose split ends early is not split and reported again on
  // the next query, nor when the error handler queries the attributes from within report.
  m_attributes_parsed = true;
  m_attributes.remove(0, m_attributes.count());
  const QelDescStr& tag = m_item;
  const int64_t length = tag.length();
  int64_t i = skip_xml_blanks(tag, 1 + scan_xml_name(tag, 1));
  while (i < length) {
    const int64_t name_length = scan_xml_name(tag, i);
    int64_t units = 0;
    // No name here is the normal end of a tag if the character is '/' or '>'; anything else is
    // reported. Either way the split is over.
    if (name_length == 0) {
      const uint32_t c = code_point_at(tag, i, &units);
      if (c != '/' && c != '>') report(QEL_STR(u"missing attribute name"));
      return;
    }
    QelDescStr name = own_copy(tag, i, name_length);
    i += name_length;
    // The '=' has to follow the name directly, and the quote has to follow the '='; no blanks are
    // skipped in between.
    if (i >= length || code_point_at(tag, i, &units) != '=') {
      report(QEL_STR(u"name not followed by '='"));
      return;
    }
    i += units;
    // 0 stands for a tag that ends right after the '='. It matches neither quote, so close stays
    // -1 and the value is reported as not well-formed.
    const uint32_t quote = i < length ? code_point_at(tag, i, &units) : 0;
    int64_t close = -1;
    if (quote == '"' || quote == '\'') {
      int64_t at = 0;
      // Only the same kind of quote closes the value, so "it's" in double quotes is whole. A '<'
      // before the closing quote makes the value malformed, which is marked by leaving close at
      // -1.
      if (tag.find_char(quote, &at, i + units)) {
        int64_t less = 0;
        close = tag.find_char('<', &less, i + units, at) && less < at ? -1 : at;
      }
    }
    if (close < 0) {
      report(QEL_STR(u"value for attribute $0 not well-formed"), name);
      return;
    }
    QelDescStr value = own_copy(tag, i + units, close - i - units);
    // A failed decode has already been reported and leaves the value as written; the attribute is
    // kept with that raw value. This must come before the push, which moves name and value away.
    if (m_resolve_entities) (void)decode_entities(value, name);
    if (m_attributes.push_back(CQELPair<QelDescStr, QelDescStr>{std::move(name), std::move(value)}) ==
        CombStorage<CQELPair<QelDescStr, QelDescStr>>::npos)
      throw std::bad_alloc();
    i = skip_xml_blanks(tag, close + 1);
  }
}

int64_t XMLReader::getLength() {
  ensure_attributes();
  return m_attributes.count();
}

// Out-of-range answers must return null_value itself and not an equal text, because is_absent goes
// by shared characters and not by content.
QelDescStr XMLReader::getQName(int64_t index) {
  ensure_attributes();
  if (index < 0 || index >= m_attributes.count()) return null_value;
  return m_attributes.get(static_cast<uint32_t>(index))->first;
}

QelDescStr XMLReader::getValue(int64_t index) {
  ensure_attributes();
  if (index < 0 || index >= m_attributes.count()) return null_value;
  return m_attributes.get(static_cast<uint32_t>(index))->second;
}

// A tag that repeats a name keeps both pairs, and the search from the front makes the first one
// win.
int64_t XMLReader::getIndex(const QelDescStr& qualified_name) {
  ensure_attributes();
  for (uint32_t i = 0; i < m_attributes.count(); ++i)
    if (m_attributes.get(i)->first.compare(qualified_name) == 0) return i;
  return -1;
}

QelDescStr XMLReader::getValue(const QelDescStr& qualified_name) {
  // getIndex also splits the tag if that has not happened yet, so m_attributes is filled by the
  // time it is read below.
  const int64_t index = getIndex(qualified_name);
  return index < 0 ? null_value : m_attributes.get(static_cast<uint32_t>(index))->second;
}

// Positions count code units from the start of the input. With pieces covering 100 to 110 and 110
// to 120, the range 105 to 113 takes units 5 to 10 of the first and 0 to 3 of the second, 8 in
// all. Pieces holding any part of the range must not have been dropped yet, or the text comes out
// short.
QelDescStr XMLReader::text_of(uint64_t start, uint64_t end) const {
  QelDescStr text;
  uint64_t piece_start = m_pieces_start;
  for (uint32_t i = 0; i < m_pieces.count() && piece_start < end; ++i) {
    const QelDescStr& piece = *m_pieces.get(i);
    const uint64_t piece_end = piece_start + static_cast<uint64_t>(piece.length());
    if (piece_end > start) {
      const uint64_t from = start > piece_start ? start - piece_start : 0;
      const uint64_t to = (end < piece_end ? end : piece_end) - piece_start;
      // The item is exactly one piece, so the piece is assigned whole. An item lying inside one
      // piece is cut out of it; only one that crosses a piece boundary is put together by
      // appending.
      if (text.is_empty() && from == 0 && to == static_cast<uint64_t>(piece.length()) && end <= piece_end) {
        text = piece;
      } else if (text.is_empty() && end <= piece_end) {
        text.assign_mid(piece, static_cast<int64_t>(from), static_cast<int64_t>(to - from));
      } else {
        // The first part decides the encoding; this has to happen before any units are appended.
        if (text.is_empty()) text.set_encoding(piece.get_encoding());
        if (!text.append_units(piece, static_cast<int64_t>(from), static_cast<int64_t>(to - from)))
          throw std::bad_alloc();
      }
    }
    piece_start = piece_end;
  }
  return text;
}

void XMLReader::clear_pieces() {
  for (uint32_t i = 0; i < m_pieces.count(); ++i) m_pieces.at(i)->release();
  m_pieces.remove(0, m_pieces.count());
}

// Drops the leading pieces that end at or before m_position and moves m_pieces_start to the first
// one kept, so that text_of still maps positions to the right units. A piece reaching even one
// unit beyond m_position stays whole.
void XMLReader::drop_consumed_pieces() {
  uint32_t dropped = 0;
  uint64_t start = m_pieces_start;
  while (dropped < m_pieces.count()) {
    const uint64_t end = start + static_cast<uint64_t>(m_pieces.get(dropped)->length());
    if (end > m_position) break;
    start = end;
    ++dropped;
  }
  if (dropped == 0) return;
  // The removed slots are emptied so that no dropped piece stays alive.
  for (uint32_t i = 0; i < dropped; ++i) m_pieces.at(i)->release();
  m_pieces.remove(0, dropped);
  m_pieces_start = start;
}

// Takes no reference on source, so the caller must keep it alive until the call returns. Piece,
// position and subset state start afresh here, but m_open_elements is not cleared.
void XMLReader::parse(InputSource& source) {
  if (!m_content) m_content.reset(new DefaultContentHandler);
  if (!m_errors) m_errors.reset(new DefaultErrorHandler);
  // Code points are never cut between two pieces.
  QelTextEnumerator::Ptr text;
  if (source.text()) text = source.text()->get_aligned();
  QelTextBreaking::XmlAlgorithm breaker;
  breaker.reset(0);
  clear_pieces();
  m_pieces_start = 0;
  m_position = 0;
  m_subset_depth = 0;
  uint64_t next_read = 0;
  m_content->startDocument();
  for (;;) {
    uint64_t start = 0;
    uint64_t end = 0;
    uint8_t type = 0;
    const int32_t code = breaker.get_next_item(start, end, type);
    if (code == QelTextBreaking::kNeedMore) {
      QelDescStr piece;
      if (text) text->read_piece(next_read, piece);
      // An empty piece means the end of the input, as does a source without text. The breaker is
      // told so and asked again, since it may still have items to give from the text it was fed.
      if (piece.is_empty()) {
        breaker.end_of_text();
        continue;
      }
      if (m_pieces.count() == 0) m_pieces_start = next_read;
      // The length has to be taken before the piece is moved into storage in the next step.
      // next_read is where the following read begins, in code units.
      next_read += static_cast<uint64_t>(piece.length());
      const uint32_t index = m_pieces.push_back(std::move(piece));
      if (index == CombStorage<QelDescStr>::npos) throw std::bad_alloc();
      breaker.feed(*m_pieces.get(index));
      continue;
    }
    if (code != QelTextBreaking::kItem) break;  // exhausted (the breaker raises no error at level 0)
    handle_item(start, end, type);
  }
  // Lets go of the last item's text, so that it does not outlive the parse.
  m_item.release();
  clear_pieces();
  m_content->endDocument();
}

void XMLReader::handle_item(uint64_t start, uint64_t end, uint8_t type) {
  m_item = text_of(start, end);
  // Set before the callbacks, so that getPosition called from a handler gives the end of the item
  // being reported. drop_consumed_pieces relies on it afterwards.
  m_position = end;
  if (type == QelTextBreaking::XmlItem::text) {
    // Text between the items that open and close a document type's internal subset belongs to the
    // declaration and is not reported as characters.
    if (m_subset_depth == 0) {
      if (m_resolve_entities) (void)decode_entities(m_item, QelDescStr());
      m_content->characters(m_item, 0, m_item.length());
    }
  } else if (type == QelTextBreaking::XmlItem::cdata) {
    const int64_t length = m_item.length();
    // The position stops before the closing "]]>", at the end of the content. A piece holding any
    // of those three units is therefore kept until a later item moves the position on.
    m_position = end >= 3 ? end - 3 : 0;
    // "<![CDATA[" takes 9 units and "]]>" takes 3, so <![CDATA[ab]]> with its 14 units reports 2
    // units from 9. Under 12 units there is no complete section to report. References inside are
    // not decoded.
    if (m_subset_depth == 0 && length >= 12) m_content->characters(m_item, 9, length - 12);
  } else if (type == QelTextBreaking::XmlItem::markup) {
    handle_markup();
  }
  // Comes after the decoding above, so with resolve-entities on, a text item arrives here with its
  // references already replaced.
  if (m_output_source) m_content->sourceText(m_item);
  drop_consumed_pieces();
}

// Tells the kinds of markup apart by their first characters; whatever matches none of the prefixes
// is handled as a start tag.
void XMLReader::handle_markup() {
  const QelDescStr& markup = m_item;
  if (starts_with(markup, qel_lit("</"))) {
    const uint32_t open = m_open_elements.count();
    if (open == 0) return;
    const QelDescStr name = mid(markup, 2, scan_xml_name(markup, 2));
    const QelDescStr& innermost = *m_open_elements.get(open - 1);
    // Each end tag takes one element off the stack, but endElement is called only if the name
    // matches the innermost one. With a and b open, "</a>" removes b and calls nothing. The call
    // comes before the removal because innermost refers to the slot itself.
    if (name.compare(innermost) == 0) m_content->endElement(QelDescStr(), QelDescStr(), innermost);
    m_open_elements.at(open - 1)->release();
    m_open_elements.remove(open - 1, 1);
    return;
  }
  if (starts_with(markup, qel_lit("]"))) {
    // The test keeps the unsigned depth from wrapping below 0 on a stray "]", after which all
    // later text would be suppressed.
    if (m_subset_depth > 0) --m_subset_depth;
    return;
  }
  if (starts_with(markup, qel_lit("<?"))) {
    // Tests only the beginning, so besides the XML declaration this also passes over instructions
    // whose target merely starts with xml, such as <?xml-stylesheet.
    if (starts_with(markup, qel_lit("<?xml"), 1)) return;
    const int64_t target_length = scan_xml_name(markup, 2);
    // The data is the rest of the item after the target, with nothing stripped, so the blank
    // between the two is still at its front.
    m_content->processingInstruction(mid(markup, 2, target_length), mid(markup, 2 + target_length, -1));
    return;
  }
  if (starts_with(markup, qel_lit("<!"))) {
    int64_t units = 0;
    const int64_t length = markup.length();
    // A declaration ending in '[' opens an internal subset, whose content arrives as items of its
    // own until one starting with "]". Comments and other declarations are passed over without a
    // callback.
    if (starts_with(markup, qel_lit("<!DOCTYPE")) && length > 0 && code_point_at(markup, length - 1, &units) == '[')
      ++m_subset_depth;
    return;
  }
  // Marks the pairs of the previous tag as stale; without this the handler would be given the
  // attributes of an earlier element.
  m_attributes_parsed = false;
  const int64_t name_length = scan_xml_name(markup, 1);
  const QelDescStr name = mid(markup, 1, name_length);
  m_content->startElement(QelDescStr(), QelDescStr(), name, *this);
  // An empty element gets its endElement at once and never goes on the stack, since no end tag
  // will come to take it off. Other names are pushed as copies of their own, because they outlive
  // this item.
  if (markup.ends_with(QEL_STR("/>"))) {
    m_content->endElement(QelDescStr(), QelDescStr(), name);
  } else if (m_open_elements.push_back(own_copy(markup, 1, name_length)) == CombStorage<QelDescStr>::npos) {
    throw std::bad_alloc();
  }
}

}  // namespace Qel::SAX
