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

#include "app/app_folder_text_report.h"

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
  // Exactly sized, so that a read past the end is a report.
  std::unique_ptr<char[]> copy(new char[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  std::string_view input(copy.get(), size);
  const auto take = [&input]() -> int {
    if (input.empty()) return -1;
    const int byte = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
    return byte;
  };
  // A short text of the input: its length first.
  const auto text = [&input, &take]() -> std::string_view {
    const int length = take();
    if (length < 0) return {};
    const size_t count = std::min<size_t>(static_cast<size_t>(length % 16), input.size());
    const std::string_view piece = input.substr(0, count);
    input.remove_prefix(count);
    return piece;
  };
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
