// The folder text report, or the file pair one (binary comparisons and
// equality tests; the input's first byte chooses), fed by a serializer's
// elements: a document of
// elements drawn from the input (names from the report's vocabulary or the
// input, attribute values of any bytes, text, attributes given twice) is
// made with the report's observer attached. Never a crash or a read past
// what was given; a report that finishes ends with a line end, and
// finishing it again gives the same text. Some childless elements are
// written whole (write_leaf_element, after their parent's start may have
// been flushed); the same input with those elements made as nodes gives
// the same report.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents/doc_file_pair_text_report.h"
#include "documents/doc_folder_text_report.h"
#include "foundation/core/qel_encoding.h"
#include "fuzz/fuzz_byte_script.h"
#include "xml/xml_serializer.h"

namespace {

const char* const kNames[] = {"comparison-export", "metadata", "left", "right", "url", "details",
                              "item", "statistics", "all", "pair", "granularity", "other", "ancestor"};
const char* const kKeys[] = {"object-type", "url", "filename", "is-folder", "diff-count", "status",
                             "roles", "type", "changed", "count", "x:y", "xmlns", "unchanged", "title"};
const char* const kValues[] = {"folder", "yes", "no", "difference", "Comparison error", "files", "1,2", "3",
                               "binary-file", "eqtest-file", "byteblocks", "bytes", "1"};

QelDescStr utf8_text(std::string_view bytes) {
  if (bytes.empty()) return QelDescStr();
  return QelDescStr(bytes.data(), static_cast<int64_t>(bytes.size()), QelEncoding::utf8);
}

// The report the input makes, leaves written whole or as nodes; false when
// it does not finish.
bool report_text(const uint8_t* data, size_t size, bool leaves, std::string& out) {
  fuzz::ByteScript script(data, size);
  const auto take = [&script]() { return script.take(); };
  const auto text = [&script]() { return script.text(); };
  QxFolderTextReport folder_report;
  QxFilePairTextReport pair_report;
  QxElementTextReport& report = take() % 2 == 0 ? static_cast<QxElementTextReport&>(folder_report) : pair_report;
  QxFolderTextReportObserver observer(report);
  {
    XmlSerializer serializer;
    serializer.attach_observer(&observer);
    std::vector<XmlSerializer::Node*> open;
    for (int op = take(); op >= 0 && open.size() < 64; op = take()) {
      XmlSerializer::Node* parent = open.empty() ? serializer.root() : open.back();
      if (op % 5 == 0 && !open.empty()) {
        serializer.end_element(open.back());
        open.pop_back();
        continue;
      }
      if (op % 5 == 1 && !open.empty()) {
        (void)serializer.write_text(parent, utf8_text(text()));
        continue;
      }
      const bool leaf = op % 10 == 2 && !open.empty();
      if (leaf && take() % 2 == 1) serializer.flush_element(parent);
      const int pick = take();
      const std::string_view name = pick >= 0 && pick < 200 ? std::string_view(kNames[pick % std::size(kNames)]) : text();
      if (name.empty()) continue;
      std::vector<XmlSerializer::LeafAttribute> attributes;
      for (int count = take() % 5; count > 0; --count) {
        const int key = take();
        const int value = take();
        if (key < 0 || value < 0) break;
        attributes.push_back({kKeys[key % std::size(kKeys)], value < 200 ? kValues[value % std::size(kValues)] : text()});
      }
      if (leaf && leaves) {
        if (serializer.write_leaf_element(parent, name, attributes.data(), attributes.size()) != 0) break;
        continue;
      }
      XmlSerializer::Node* element = nullptr;
      if (serializer.create_child_element(parent, utf8_text(name), &element) != 0 || !element) break;
      for (const XmlSerializer::LeafAttribute& attribute : attributes)
        element->append_attribute(utf8_text(attribute.name), utf8_text(attribute.value));
      if (leaf)
        serializer.end_element(element);
      else
        open.push_back(element);
    }
    while (!open.empty()) {
      serializer.end_element(open.back());
      open.pop_back();
    }
  }
  if (!report.finish(out)) return false;
  if (out.empty() || out.back() != '\n') std::abort();
  std::string second;
  if (!report.finish(second) || second != out) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string from_leaves, from_nodes;
  const bool finished = report_text(data, size, true, from_leaves);
  if (report_text(data, size, false, from_nodes) != finished || from_leaves != from_nodes) std::abort();
  return 0;
}
