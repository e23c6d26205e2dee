// libFuzzer target: a listing pattern and a line (split at the first NUL
// byte, each byte one character) through the quick listing-line matcher
// and the regular expression. Wherever the quick matcher reads both, it
// gives the expression's answer and captures exactly; never a crash or a
// hang (a pathological pattern hands the line back).
#include <cstddef>
#include <cstdint>
#include <string>

#include <wx/init.h>
#include <wx/string.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_regex.h"
#include "vfs/scc/scc_line_matcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static wxInitializer wx;
  if (size > 512) return 0;
  std::wstring pattern, line;
  size_t i = 0;
  for (; i < size && data[i] != 0; ++i) pattern += static_cast<wchar_t>(data[i]);
  for (++i; i < size; ++i) line += static_cast<wchar_t>(data[i]);
  scc::LineMatcher quick;
  if (!quick.compile(pattern) || !scc::LineMatcher::matches_line(line.data(), line.size())) return 0;
  Qel::RegularExpression expression;
  try {
    if (expression.compile(QelDescStr(wxString(pattern)), 0) != 0) __builtin_trap();  // read but refused
    Qel::RegularExpression::Results expected, got;
    const bool found = expression.search_points(line.data(), line.size(), 0, line.size(), &expected, 0);
    const int answer = quick.search(line.data(), line.size(), &got);
    if (answer < 0) return 0;
    if ((answer == 1) != found) __builtin_trap();
    // The line's bytes read as they are: the same answer and captures.
    const std::string bytes(line.begin(), line.end());
    Qel::RegularExpression::Results narrow;
    if (!scc::LineMatcher::matches_line(bytes.data(), bytes.size())) __builtin_trap();
    if (quick.search(bytes.data(), bytes.size(), &narrow) != answer) __builtin_trap();
    if (found) {
      if (narrow.count() != got.count()) __builtin_trap();
      for (uint32_t g = 0; g < got.count(); ++g) {
        const auto& a = *got.item(g);
        const auto& b = *narrow.item(g);
        if (a.count != b.count || (a.count != ~uint64_t(0) && a.start != b.start)) __builtin_trap();
      }
    }
    if (!found) return 0;
    if (got.count() != expected.count()) __builtin_trap();
    for (uint32_t g = 0; g < got.count(); ++g) {
      const auto& a = *got.item(g);
      const auto& b = *expected.item(g);
      if (a.count != b.count || (a.count != ~uint64_t(0) && a.start != b.start)) __builtin_trap();
    }
  } catch (...) {
    // The expression gave up (too complex): nothing to compare.
  }
  return 0;
}
