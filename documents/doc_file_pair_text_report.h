// The plain-text report of a comparison of files as bytes (a binary
// comparison, "binary-file", or an equality test, "eqtest-file"), made from
// its XML report's elements as the program's default text stylesheet
// (data/en/text-report.xsl) makes it, without writing, reading or
// transforming that XML: a quiet run then needs neither the XML libraries
// nor the stylesheet.
//
// The stylesheet's rules: the title ("Comparison report" when the report
// has none or an empty one) and " (date)"; one line "Ancestor: URL",
// "Left: URL" or "Right: URL" per source of the metadata, ancestors first,
// then left, then right, each with the url attribute of its first "url"
// element that has one; then one part per statistics pair, "Files R1 / R2:"
// and, for a binary comparison, "identical" (a "files" count
// unchanged="1"), "different" (changed="1") or "not compared", then its
// "byteblocks" and "bytes" counts, each the first such attribute given, as
// written; for an equality test "identical" or "different" and, when the
// pair's "bytes" count has a changed attribute, ", N bytes changed". A
// report with details, of another object type, under another root or with
// an element or attribute in a namespace is refused: the stylesheet runs
// over it instead.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/doc_folder_text_report.h"

class QxFilePairTextReport final : public QxElementTextReport {
 public:
  void start_element(std::string_view name, const Attributes& attributes, bool in_namespace) override;
  void end_element() override;
  bool finish(std::string& text) override;

 private:
  // Counts in the stylesheet's order: changed, inserted, deleted, unchanged.
  using Counts = std::array<std::optional<std::string>, 4>;
  struct Pair {
    std::string roles;
    bool identical = false;
    bool different = false;
    Counts blocks;
    Counts bytes;
  };
  struct Source {
    int kind = 0;  // 0 ancestor, 1 left, 2 right
    std::optional<std::string> url;
  };

  std::vector<std::string> m_path;  // the open elements' names
  bool m_root_seen = false;
  bool m_binary = true;  // a binary comparison, else an equality test
  std::string m_title;
  std::string m_date;
  std::vector<Source> m_sources;  // in document order
  std::vector<Pair> m_pairs;      // in document order
};
