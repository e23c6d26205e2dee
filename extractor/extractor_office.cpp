/*
 * Turns the one XML part of an office package into text, or copies it out as it stands. extract
 * reads the whole part into memory first and goes on to the output only when that worked. For text
 * it then parses the part, and the SAX reader calls a content handler that writes straight to the
 * output writer. The derived extractors supply the part's location, the logging choice and the
 * handler; the base does the rest. The list depth and heading counters live in the handler, which
 * is made anew for each text, so no numbering carries over between documents.
 */
#include "extractor/extractor_office.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/log.h>
#include <wx/stream.h>

#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_file.h"
#include "foundation/text/qel_escape.h"

// The base has pure virtual methods, so it is registered as abstract; the other two can be created
// by class name at run time.
wxIMPLEMENT_ABSTRACT_CLASS(OfficeXmlExtractor, Extractor);
wxIMPLEMENT_DYNAMIC_CLASS(MSOfficeXmlExtractor, OfficeXmlExtractor);
wxIMPLEMENT_DYNAMIC_CLASS(OpenOfficeExtractor, OfficeXmlExtractor);

namespace {

// Bytes of the part read at a time.
constexpr size_t kReadBlock = 64 * 1024;

// The element's name is exactly the ASCII literal: bytes compared for the
// UTF-8 parts the extractors read, code points for any other text.
bool is(const QelDescStr& name, const char* literal) {
  const size_t n = std::char_traits<char>::length(literal);
  const uint32_t encoding = name.get_encoding();
  // The lengths are compared first, so memcmp stays inside the name's data.
  if (encoding == QelEncoding::utf8 || encoding == QelEncoding::us_ascii)
    return name.byte_length() == n && std::memcmp(name.get_data(), literal, n) == 0;
  return name.compare(QelDescStr(literal, static_cast<int64_t>(n), QelEncoding::us_ascii)) == 0;
}

QelDescStr mid(const QelDescStr& text, int64_t first, int64_t count) {
  QelDescStr part;
  part.assign_mid(text, first, count);
  return part;
}

// An unsigned decimal attribute value; false for an absent attribute or one
// that is no such number.
bool decimal_value(Qel::SAX::Attributes& attributes, const QelDescStr& value, uint32_t* number) {
  // Absence is tested before the number is read, so a missing attribute is never mistaken for a
  // value.
  return !attributes.is_absent(value) && value.to_uint32(10, number);
}

}  // namespace

// --- Heading numbers -------------------------------------------------------------------------

QelDescStr HeadingNumbering::next_heading_label(uint32_t level) {
  if (level == 0) return QelDescStr();
  if (counters.count() < level) {
    while (counters.count() + 1 < level)
      if (counters.push_back(start) == CombStorage<uint32_t>::npos) throw std::bad_alloc();
    if (counters.push_back(start) == CombStorage<uint32_t>::npos) throw std::bad_alloc();
  } else {
    // Deeper counters are dropped before the level's own goes up, so numbering below it restarts:
    // {2,1,3} at level 2 becomes {2,2}, and a level 3 heading after that gets "2.2.1".
    counters.remove(level, counters.count() - level);
    ++*counters.at(level - 1);
  }
  wxString label;
  for (uint32_t i = 0; i < counters.count(); ++i) {
    if (i) label += '.';
    label << *counters.get(i);
  }
  return QelDescStr(label);
}

// --- Content handlers ------------------------------------------------------------------------

OfficeContentHandler::OfficeContentHandler(QelTextStreamWriter* writer)
    : indentation(QelDescStr(wxString(wxUniChar('\t'), kIndentationTabs))), m_writer(writer) {}

void OfficeContentHandler::characters(const QelDescStr& text, int64_t start, int64_t length) {
  if (length > 0) write(mid(text, start, length));
}

void OfficeContentHandler::write_indentation(int64_t n) {
  // Lets callers pass the list depth as it is, which is 0 outside ordered lists.
  if (n <= 0) return;
  write(mid(indentation, 0, n < kIndentationTabs ? n : kIndentationTabs));
}

void OfficeContentHandler::start_heading(Qel::SAX::Attributes& attributes) {
  // Comes before the level is looked at, so a heading without a usable level still begins on a new
  // line, just without a number.
  line_end();
  QelDescStr value = attributes.getValue(QEL_STR("text:level"));
  if (attributes.is_absent(value)) value = attributes.getValue(QEL_STR("text:outline-level"));
  uint32_t level = 0;
  // The upper bound also limits memory: next_heading_label adds a counter for each missing level,
  // and the number comes from the document. Level 0 passes and leaves only the space, as its label
  // is empty.
  if (!decimal_value(attributes, value, &level) || level > kDeepestHeading) return;
  write(heading_numbering.next_heading_label(level));
  write(QEL_STR(" "));
}

void MSContentHandler::startElement(const QelDescStr&, const QelDescStr&, const QelDescStr& name,
                                    Qel::SAX::Attributes& attributes) {
  if (is(name, "text:h")) {
    start_heading(attributes);
  } else if (is(name, "w:ilvl")) {
    uint32_t n = 0;
    // Without a numeric level neither the indentation nor the bullet is written.
    if (!decimal_value(attributes, attributes.getValue(QEL_STR("w:val")), &n)) return;
    write_indentation(n);
    static constexpr char16_t kBullets[] = u"o*-+";
    // The bullets repeat every four levels: level 5 gets five tabs and, since 5 % 4 is 1, a "*".
    write(QelDescStr(kBullets + n % 4, 1));
    write(QEL_STR(" "));
  } else if (is(name, "text:ordered-list")) {
    ++list_depth;
  }
}

void MSContentHandler::endElement(const QelDescStr&, const QelDescStr&, const QelDescStr& name) {
  // An empty element such as a break also reports an end, so handling both names here gives one
  // line end for each.
  if (is(name, "w:p") || is(name, "w:br")) {
    line_end();
  } else if (is(name, "text:h")) {
    // The first line end closes the heading's line, the second leaves a blank line below it.
    line_end();
    line_end();
  } else if (is(name, "w:pBdr")) {
    // The borders belong to the paragraph's properties, which precede its text, so the rule stands
    // above the paragraph.
    write(QEL_STR("----------------------------------------"));
    line_end();
  } else if (is(name, "w:tab")) {
    write(QEL_STR("\t"));
  } else if (is(name, "text:ordered-list")) {
    --list_depth;
  }
}

void OOContentHandler::startElement(const QelDescStr&, const QelDescStr&, const QelDescStr& name,
                                    Qel::SAX::Attributes& attributes) {
  if (is(name, "text:h")) {
    start_heading(attributes);
  } else if (is(name, "text:list-item")) {
    // The depth already counts the enclosing ordered list, as its start came first: an item there
    // gets one tab, an item one ordered list deeper gets two.
    write_indentation(list_depth);
    write(QEL_STR("o "));
  } else if (is(name, "text:ordered-list")) {
    ++list_depth;
  }
}

void OOContentHandler::endElement(const QelDescStr&, const QelDescStr&, const QelDescStr& name) {
  if (is(name, "text:p")) {
    line_end();
  } else if (is(name, "text:h")) {
    line_end();
    line_end();
  } else if (is(name, "text:tab-stop") || is(name, "text:tab")) {
    write(QEL_STR("\t"));
  } else if (is(name, "text:ordered-list")) {
    --list_depth;
  }
}

// --- Extractors ------------------------------------------------------------------------------

bool MSOfficeXmlExtractor::can_handle(const CQELFileName& name) {
  return lower_extension(name).compare(QEL_STR("docx")) == 0;
}

// The caller owns the handler; write_text holds it in a SaxPtr for the length of the parse.
OfficeContentHandler* MSOfficeXmlExtractor::create_handler(QelTextStreamWriter* writer) const {
  return new MSContentHandler(writer);
}

bool OpenOfficeExtractor::can_handle(const CQELFileName& name) {
  const QelDescStr extension = lower_extension(name);
  return extension.compare(QEL_STR("sxw")) == 0 || extension.compare(QEL_STR("odt")) == 0;
}

OfficeContentHandler* OpenOfficeExtractor::create_handler(QelTextStreamWriter* writer) const {
  return new OOContentHandler(writer);
}

wxString OfficeXmlExtractor::part_location(const CQELFileName& input) const {
  // The general escape has to run first: done later, it would meet the "%" of "%3a" and "%5c". The
  // suffix is added last because the colon in "#zip:" must stay a real one.
  wxString path = qel_url_escape(input.get_path(), true, true, false).to_wx_string();
  // Here ":" and "\" are plain characters of a name, which the file system
  // would take for a protocol's end and a folder separator.
  path.Replace(":", "%3a");
  path.Replace("\\", "%5c");
  return path + location_suffix();
}

int32_t OfficeXmlExtractor::read_part(const CQELFileName& input, QelDescStr& part) const {
  wxFileSystem file_system;
  // The handler list is the toolkit's, shared by every file system.
  wxFileSystem::AddHandler(new wxArchiveFSHandler);
  // The file object owns its stream, so it must outlive the read loop. A null file and a file
  // without a stream end in the same error.
  std::unique_ptr<wxFSFile> file(file_system.OpenFile(part_location(input), wxFS_READ));
  wxInputStream* stream = file ? file->GetStream() : nullptr;
  if (!stream) return QelError(QEL_ERR_FAILED, u"could not open file").code();
  // The length may be unknown: the part is read to its end either way.
  const wxFileOffset length = stream->GetLength();
  part.release();
  // An unknown length is negative and asks for no room; a known one only sizes the first
  // reservation.
  if (!part.reserve(length > 0 ? length : 0, QelEncoding::utf8))
    return QelError(QEL_ERR_NO_MEMORY, u"Insufficient memory").code();
  std::vector<char> block(kReadBlock);
  for (;;) {
    stream->Read(block.data(), block.size());
    const size_t n = stream->LastRead();
    if (n == 0) break;
    if (!part.append_raw(block.data(), static_cast<int64_t>(n), QelEncoding::utf8))
      return QelError(QEL_ERR_NO_MEMORY, u"Insufficient memory").code();
  }
  // A read of 0 bytes ends the loop at the end of the data and on a failure alike, so only the
  // stream's state tells a complete part from a broken one.
  const wxStreamError state = stream->GetLastError();
  if (state != wxSTREAM_NO_ERROR && state != wxSTREAM_EOF)
    return QelError(QEL_ERR_FAILED, u"error while reading").code();
  part.set_encoding(QelEncoding::utf8);
  return QEL_OK;
}

void OfficeXmlExtractor::write_text(const QelDescStr& part, QelTextStreamWriter& writer) const {
  Qel::SAX::SaxPtr<OfficeContentHandler> handler(create_handler(&writer));
  Qel::SAX::SaxPtr<Qel::SAX::InputSource> source(new Qel::SAX::InputSource);
  source->set_text(part);
  Qel::SAX::XMLReader reader;
  reader.setFeature(QelDescStr(Qel::SAX::features::output_source), true);
  reader.setFeature(QelDescStr(Qel::SAX::features::resolve_entities), true);
  reader.setFeature(QelDescStr(Qel::SAX::features::normalize), false);
  reader.setContentHandler(handler.get());
  reader.parse(*source.get());
}

int32_t OfficeXmlExtractor::extract(const CQELFileName& input, const CQELFileName& output, bool force,
                                    EOutputFormat format) {
  // For the whole call, restored on every way out.
  const LoggingOff quiet(logging_off());
  QelDescStr part;
  const int32_t code = read_part(input, part);
  if (qel_is_error(code)) return code;

  // In xml format the part is never parsed, so malformed markup matters only to text format.
  return write_output(output, force, [&](QelTextStreamWriter& writer) {
    if (format == format_xml)
      writer.write(part);
    else if (format == format_text)
      write_text(part, writer);
  });
}
