#pragma once
// Texts of real files for the controller's tests, cmp -l's lines and the
// lines our changes give for them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <random>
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

// The first system binary of at least `minimum` bytes among the
// candidates; empty when none.
inline std::string system_binary(std::initializer_list<const char*> candidates, uint64_t minimum) {
  for (const char* candidate : candidates)
    if (std::filesystem::exists(candidate) && std::filesystem::file_size(candidate) >= minimum) return candidate;
  return {};
}

// Writes `out`, a copy of `source` with `count` edits (replacements,
// insertions, deletions of up to 40 bytes, at least 64 bytes apart) made by
// tools/apply_edits.py; its exit status.
inline int write_edited_copy(const std::string& source, const seqtest::TempDir& dir, uint32_t seed, int count,
                             const std::string& out) {
  const uint64_t size = std::filesystem::file_size(source);
  std::mt19937 rng(seed);
  std::vector<uint64_t> at;
  for (int i = 0; i < count; ++i) at.push_back(rng() % (size - 64));
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end(), [](uint64_t a, uint64_t b) { return b - a < 64; }), at.end());
  std::ostringstream edits;
  static const char* hex = "0123456789abcdef";
  // Last first: every position is the source's.
  for (auto p = at.rbegin(); p != at.rend(); ++p) {
    const unsigned removed = rng() % 3 == 0 ? 0 : 1 + rng() % 40;
    const unsigned inserted = rng() % 3 == 1 ? 0 : 1 + rng() % 40;
    edits << *p << ' ' << removed << ' ';
    for (unsigned k = 0; k < inserted; ++k) {
      const unsigned char c = static_cast<unsigned char>(rng());
      edits << hex[c >> 4] << hex[c & 15];
    }
    edits << '\n';
  }
  seqtest::write_file(dir.file("edits"), edits.str());
  return seqtest::status_of(seqtest::run("python3 '" + std::string(BIVANE_TOOLS_DIR) + "/apply_edits.py' '" + source +
                                         "' '" + dir.file("edits") + "' '" + out + "'"));
}

}  // namespace dyntest
