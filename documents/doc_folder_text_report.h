// The plain-text report of a folder comparison, written from its XML report
// as the program's default text stylesheet (data/en/text-report.xsl, its
// "folder" branch) writes it, without holding the XML document: the XML is
// given as a stream of element starts and ends, the text is made as the
// items go by and only the text is kept.
//
// The stylesheet's rules, as it states them: the title ("Comparison
// report" when the report has none; in C quotes when it holds a line
// break, as a path) and the date; one line per source of
// the metadata (ancestors, then left, then right); then, for a report with
// details, a blank line and one line per item that differs, in document
// order, worded as diff -rq words it (and one for each side of a folder on
// both sides that could not be listed, with no line for what is below it:
// one of its sides is not known); then, for a report with statistics, a
// blank line and the counts of each pair and of all items.
//
// A document this writer does not follow as the stylesheet would (another
// object type, elements in a namespace, an item whose sides come after its
// children, counts that are not whole numbers of an int's range) is
// refused: the caller runs the stylesheet instead.
//
// The elements come from a reader of the XML's text, or straight from the
// serializer that would write it (QxFolderTextReportObserver): then the
// attributes are read as a reader of that text would read them, and a
// document whose text a reader would refuse is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/xml_serializer.h"

// What a text report made from an XML report's elements takes: each
// element's start with its attributes, and its end. A report that meets a
// document it does not follow refuses it, and the stylesheet runs instead.
class QxElementTextReport {
 public:
  using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

  virtual ~QxElementTextReport() = default;
  // An element, its attributes (without namespace), and whether it or one
  // of its attributes is in a namespace.
  virtual void start_element(std::string_view name, const Attributes& attributes, bool in_namespace) = 0;
  virtual void end_element() = 0;
  // The text, UTF-8; false when the document is refused.
  virtual bool finish(std::string& text) = 0;
  // The same text handed to write in pieces, in order; false, nothing
  // handed, when the document is refused. By default the whole text in one
  // piece.
  virtual bool finish(const std::function<void(std::string_view)>& write);
  bool refused() const { return m_refused; }
  void refuse() { m_refused = true; }

 protected:
  bool m_refused = false;
};

class QxFolderTextReport final : public QxElementTextReport {
 public:
  void start_element(std::string_view name, const Attributes& attributes, bool in_namespace) override;
  void end_element() override;
  bool finish(std::string& text) override;
  bool finish(const std::function<void(std::string_view)>& write) override;

 private:
  struct Side {
    std::string kind;  // "left", "right" or "ancestor"
    bool has_filename = false;
    std::string filename;
    bool has_is_folder = false;
    std::string is_folder;
    std::string file_type;  // a fifo, a socket or a device: diff's word for its kind
    std::string diff_count;
    bool has_diff_count = false;
    bool has_status = false;
    std::string status;
    bool unlisted = false;  // a folder whose content could not be listed ("in-error" 1115)
  };
  struct Item {
    std::string name;         // "/" and the first named side's name
    std::vector<Side> sides;  // in document order
    bool decided = false;     // its line is made (a child item started)
    bool parent_is_item = false;
    bool left_folder_yes = false;
    bool right_folder_yes = false;
  };
  struct Source {
    std::string kind;
    bool has_url = false;
    std::string url;
  };
  struct Pair {
    std::string roles;
    double files[4] = {0, 0, 0, 0};  // changed, inserted, deleted, unchanged
  };
  struct All {
    std::vector<Pair> pairs;
    double files[7] = {0, 0, 0, 0, 0, 0, 0};  // changed, inserted, deleted, unchanged, conflicting, inerror, unknown
    double folders = 0;
  };

  void decide(Item& item);
  void decide_line(const Item& item);
  void add_path(std::string& line, int32_t source, bool parent_only) const;
  void add_number(std::string& text, double value);
  std::string source_url(int32_t source) const;

  std::vector<std::string> m_path;  // the open elements' names
  bool m_root_seen = false;
  std::string m_title;
  std::string m_date;
  bool m_has_details = false;
  bool m_has_statistics = false;
  std::vector<Source> m_sources;   // metadata children, in document order
  std::vector<Item> m_items;       // the open items
  // The side lists of items ended, emptied, for the next items to take.
  std::vector<std::vector<Side>> m_spare_sides;
  // The items' lines, in document order (an item without one adds
  // nothing); a NUL (which no name or URL holds) and the digit of a source
  // (0 ancestor, 1 left, 2 right) stand for that source's URL, known once
  // the metadata are read.
  std::string m_body;
  std::vector<All> m_alls;
  Pair* m_pair = nullptr;  // the open statistics pair (in m_alls.back())
};

// A report (the folder one or another QxElementTextReport) fed by a
// serializer's elements in place of its text. Each name and value is taken
// in UTF-8 as a reader of the text would read it: NUL, which the text leaves
// out, is left out; a value's tabs and line ends, which the text carries as
// character references, are kept (the report prints a name holding a line
// break in C quotes, and a tab as it is, as diff does). What a reader would
// refuse refuses the report: bytes that are no UTF-8, characters XML does
// not allow (but the C0 controls of a value, which no XML of a report can
// hold and the text prints as they are, as diff prints a name), a name with
// a prefix, an attribute given twice, a value longer than the reader takes.
class QxFolderTextReportObserver : public XmlSerializer::ElementObserver {
 public:
  explicit QxFolderTextReportObserver(QxElementTextReport& report) : m_report(report) {}
  void start_element(const XmlSerializer::Node& element) override;
  void end_element(const XmlSerializer::Node& element) override;
  void text(const XmlSerializer::Node& node) override;
  // A childless element straight from its UTF-8 texts, taken as
  // start_element and end_element take its node.
  bool takes_leaves() const override { return true; }
  void leaf_element(std::string_view name, const XmlSerializer::LeafAttribute* attributes, size_t count) override;

 private:
  // The text as UTF-8 (as an attribute value with as_value); false when a
  // reader would refuse it.
  bool take(const QelDescStr& text, std::string& out, bool as_value);
  bool take(std::string_view bytes, std::string& out, bool as_value);
  // The element's name in m_name and count attributes in m_keys and
  // m_values handed to the report.
  void start_taken(size_t count);

  QxElementTextReport& m_report;
  std::string m_name;
  std::vector<std::string> m_keys;
  std::vector<std::string> m_values;
  QxElementTextReport::Attributes m_attributes;
};
