#pragma once
// Texts of real files for the controller's tests, cmp -l's lines and the
// lines our changes give for them.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "diff/seq/seq_change.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/text/qel_text_enumerator.h"
#include "tests/diff/seq/seq_test_util.h"

namespace dyntest {

// A UTF-16 text of ASCII characters.
inline std::string ascii_of(const QelDescStr& text) {
  std::string out;
  const auto* units = reinterpret_cast<const char16_t*>(text.get_data());
  for (uint32_t i = 0; units && i < text.byte_length() / 2; ++i) out.push_back(char(units[i]));
  return out;
}

inline QelTextEnumerator::Ptr text_of(const std::string& bytes) {
  return QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(QelDescStr(
      reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()), QelEncoding::raw_bytes)));
}

// "offset byte0 byte1" lines of cmp -l, whatever their padding.
inline std::vector<std::string> cmp_l(const std::string& a, const std::string& b) {
  const std::string output = seqtest::run("cmp -l '" + a + "' '" + b + "' 2>/dev/null");
  std::vector<std::string> lines;
  std::istringstream in(output.substr(0, output.find('\x01')));
  unsigned long long offset = 0;
  unsigned b0 = 0, b1 = 0;
  while (in >> offset >> std::oct >> b0 >> b1 >> std::dec) {
    char line[64];
    std::snprintf(line, sizeof line, "%llu %o %o", offset, b0, b1);
    lines.push_back(line);
  }
  return lines;
}

// cmp -l's lines for the changes between the two byte strings: every
// position inside a change that both hold at the same offset.
inline std::vector<std::string> cmp_lines(const std::vector<Qel::Differentiation::Seq::SChange>& changes,
                                          const std::string& first, const std::string& second) {
  std::vector<std::string> lines;
  char line[64];
  for (const auto& c : changes) {
    if (c.start[0] != c.start[1]) continue;
    for (uint64_t p = c.start[0]; p < std::min(c.end[0], c.end[1]); ++p) {
      std::snprintf(line, sizeof line, "%llu %o %o", static_cast<unsigned long long>(p + 1),
                    unsigned(static_cast<unsigned char>(first[p])), unsigned(static_cast<unsigned char>(second[p])));
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace dyntest
