// The folder text report over any stream of elements: the input is read as
// events (an element start with its name and attributes drawn from the
// report's own vocabulary or from the input, an end), never crashing or
// reading past what it was given; a report that finishes ends with a line
// end, and finishing it again gives the same text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "documents/doc_folder_text_report.h"
#include "fuzz/fuzz_byte_script.h"

namespace {

const char* const kNames[] = {"comparison-export", "metadata", "ancestor", "left", "right", "url", "details",
                              "item", "statistics", "all", "pair", "granularity", "sub-reports", "other"};
const char* const kKeys[] = {"object-type", "title", "date", "url", "filename", "is-folder", "diff-count", "status",
                             "roles", "type", "changed", "inserted", "deleted", "unchanged", "conflicting",
                             "inerror", "unknown", "count"};
const char* const kValues[] = {"folder", "yes", "no", "difference", "Comparison error", "files", "folders", "1,2",
                               "0,1", "3", "-2", "1.5", "x", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ByteScript script(data, size);
  const auto take = [&script]() { return script.take(); };
  const auto text = [&script]() { return script.text(); };
  QxFolderTextReport report;
  std::vector<std::string> kept;  // the views handed over live until the next event
  int depth = 0;
  for (int op = take(); op >= 0 && !report.refused(); op = take()) {
    if (op % 4 == 0 && depth > 0) {
      report.end_element();
      --depth;
      continue;
    }
    const int pick = take();
    const std::string_view name =
        pick >= 0 && pick < 200 ? std::string_view(kNames[pick % std::size(kNames)]) : text();
    QxFolderTextReport::Attributes attributes;
    for (int count = take() % 5; count > 0; --count) {
      const int key = take();
      const int value = take();
      if (key < 0 || value < 0) break;
      attributes.emplace_back(kKeys[key % std::size(kKeys)],
                              value < 200 ? std::string_view(kValues[value % std::size(kValues)]) : text());
    }
    report.start_element(name, attributes, op == 255);
    ++depth;
  }
  while (depth-- > 0) report.end_element();
  std::string first;
  if (report.finish(first)) {
    if (first.empty() || first.back() != '\n') std::abort();
    std::string second;
    if (!report.finish(second) || second != first) std::abort();
  }
  return 0;
}
