#pragma once
// Zip-packaged XML documents as text: Office Open XML word-processing files
// ("docx", MSOfficeXmlExtractor) and OpenDocument and older office text
// files ("odt", "sxw", OpenOfficeExtractor). Each reads one XML part out of
// the package and, in text format, streams it through the SAX reader into a
// content handler that writes the character data with a light layout: line
// ends after paragraphs, tabs, numbered headings, bullets with indentation
// and a 40-hyphen rule for bordered paragraphs. In xml format the part
// itself is written; other formats write nothing.
//
// Every text node of the part reaches the output, whatever element holds
// it (deleted text of tracked changes and field instructions included).
#include <cstdint>

#include <wx/object.h>

#include "extractor/extractor.h"
#include "extractor/sax/sax_reader.h"

// The counters of numbered headings: the label of the next heading of a
// level ("1", "1.1", "1.2", "2", "2.1.1" for levels 1, 2, 2, 1, 3).
struct HeadingNumbering {
  uint32_t start = 1;
  CombStorage<uint32_t> counters;

  // Level 0 gives an empty label and leaves the counters.
  QelDescStr next_heading_label(uint32_t level);
};

// What both content handlers share: the writer, the list depth, the 100
// tabs of indentation and the heading counters.
class OfficeContentHandler : public Qel::SAX::ContentHandler {
 public:
  // The deepest indentation written: deeper levels take all of it.
  static constexpr int32_t kIndentationTabs = 100;
  // The heading level above which no label is made.
  static constexpr uint32_t kDeepestHeading = 100;

  explicit OfficeContentHandler(QelTextStreamWriter* writer);

  void characters(const QelDescStr& text, int64_t start, int64_t length) override;

  int32_t list_depth = 0;
  const QelDescStr indentation;
  HeadingNumbering heading_numbering;

 protected:
  // A line end, then the heading's label and " " when the element has a
  // level ("text:level", else "text:outline-level") that is a decimal
  // number up to 100.
  void start_heading(Qel::SAX::Attributes& attributes);
  // The first n tabs of the indentation (none for n <= 0, all 100 beyond).
  void write_indentation(int64_t n);
  void write(const QelDescStr& text) { m_writer->write(text); }
  void line_end() { m_writer->write_line_end(); }

  QelTextStreamWriter* m_writer;
};

// The Office Open XML handler; it also knows the OpenDocument heading and
// ordered-list elements.
class MSContentHandler final : public OfficeContentHandler {
 public:
  using OfficeContentHandler::OfficeContentHandler;
  void setDocumentLocator(Qel::SAX::Locator* locator) override { document_locator = locator; }
  void startElement(const QelDescStr& uri, const QelDescStr& local_name, const QelDescStr& qualified_name,
                    Qel::SAX::Attributes& attributes) override;
  void endElement(const QelDescStr& uri, const QelDescStr& local_name, const QelDescStr& qualified_name) override;

  // Kept as given; nothing reads it.
  Qel::SAX::Locator* document_locator = nullptr;
};

class OOContentHandler final : public OfficeContentHandler {
 public:
  using OfficeContentHandler::OfficeContentHandler;
  void startElement(const QelDescStr& uri, const QelDescStr& local_name, const QelDescStr& qualified_name,
                    Qel::SAX::Attributes& attributes) override;
  void endElement(const QelDescStr& uri, const QelDescStr& local_name, const QelDescStr& qualified_name) override;
};

// The shared road of both extractors.
class OfficeXmlExtractor : public Extractor {
 public:
  // Reads the part (1001 "could not open file" for a package without it or
  // a file that is no zip, 1024 when its text cannot be held, 1001 "error
  // while reading"; no output file then), opens the output (mode 10
  // forced, 18 otherwise) and writes by format. The part is taken as UTF-8.
  // The text is written to a hidden file beside the output that the end
  // puts in place; a failure drops it, and a file --force would replace
  // stays whole.
  [[nodiscard]] int32_t extract(const CQELFileName& input, const CQELFileName& output, bool force,
                                EOutputFormat format) override;

  // The location of the part inside the package of the path: the path
  // escaped for a URL, ":" and "\" escaped too, then the suffix.
  wxString part_location(const CQELFileName& input) const;

 protected:
  // "#zip:..." of the part.
  virtual const char* location_suffix() const = 0;
  // Whether wxWidgets' logging stays off while the package is read.
  virtual bool logging_off() const = 0;
  virtual OfficeContentHandler* create_handler(QelTextStreamWriter* writer) const = 0;

 private:
  int32_t read_part(const CQELFileName& input, QelDescStr& part) const;
  void write_text(const QelDescStr& part, QelTextStreamWriter& writer) const;

  wxDECLARE_ABSTRACT_CLASS(OfficeXmlExtractor);
};

class MSOfficeXmlExtractor final : public OfficeXmlExtractor {
 public:
  // "docx".
  [[nodiscard]] bool can_handle(const CQELFileName& name) override;

 protected:
  const char* location_suffix() const override { return "#zip:word/document.xml"; }
  bool logging_off() const override { return true; }
  OfficeContentHandler* create_handler(QelTextStreamWriter* writer) const override;

 private:
  wxDECLARE_DYNAMIC_CLASS(MSOfficeXmlExtractor);
};

class OpenOfficeExtractor final : public OfficeXmlExtractor {
 public:
  // "sxw" and "odt".
  [[nodiscard]] bool can_handle(const CQELFileName& name) override;

 protected:
  const char* location_suffix() const override { return "#zip:content.xml"; }
  bool logging_off() const override { return false; }
  OfficeContentHandler* create_handler(QelTextStreamWriter* writer) const override;

 private:
  wxDECLARE_DYNAMIC_CLASS(OpenOfficeExtractor);
};
