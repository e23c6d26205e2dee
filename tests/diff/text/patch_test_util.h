#pragma once
// Helpers of the patch tests: patches of two UTF-8 texts, written, parsed
// and applied through the library.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diff/text/lcs_test_util.h"
#include "diff/text/qel_patch.h"

namespace patch_test {

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_all(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Runs a shell command: its exit status and its standard output (with the errors).
inline int run(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A text cut into lines, kept alive with its array.
struct Text {
  QelDescStr string;
  QelTextArray array;
  explicit Text(const std::string& text) : string(utf8_text(text)) {
    string.set_encoding(QelEncoding::utf8);
    if (array.load(string) != 0) ADD_FAILURE() << "load";
  }
};

inline QelLCSDiff::ChangeList compare(Text& a, Text& b, bool forward = true) {
  SQelTextOptions options;
  options.match_line_endings = true;
  QelSmartPtr<QelLCSTextArrayInput::Comparator> comparator(new QelLineComparator(options));
  QelLCSTextArrayInput inputs[2];
  inputs[0].bind(&a.array, false, false);
  inputs[1].bind(&b.array, false, false);
  inputs[0].set_comparator(comparator.get());
  inputs[1].set_comparator(comparator.get());
  QelLCSDiff engine;
  QelLCSDiff::ChangeList changes;
  QelLCSDiff::SParameters parameters;
  parameters.forward_order = forward;
  EXPECT_EQ(engine.compute(inputs[0], inputs[1], changes, nullptr, &parameters), 0);
  return changes;
}

inline std::string joined(const QelUnixDiff::LineList& pieces) {
  QelDescStr out;
  QelDescStr::join(out, pieces, QelDescStr(), QelEncoding::utf8);
  return utf8_of(out);
}

// The whole patch of left to right in the format.
inline std::string write(const std::string& left, const std::string& right, int32_t format, int32_t context = 3,
                         const char* name0 = "a", const char* name1 = "b") {
  Text a(left), b(right);
  const QelLCSDiff::ChangeList changes = compare(a, b);
  QelUnixDiff::SPatchOptions options{format, context};
  QelUnixDiff::SPatch patch;
  QelSavedError result;
  QelUnixDiff::prepare_patch(result, a.array, b.array, changes, options, false, patch);
  EXPECT_EQ(result.code(), 0);
  patch.names[0] = utf8_text(name0);
  patch.names[1] = utf8_text(name1);
  QelUnixDiff::LineList out;
  QelUnixDiff::write_patch_end(result, options, patch, out);
  EXPECT_EQ(result.code(), 0);
  return joined(out);
}

inline std::string message(const QelSavedError& error) { return utf8_of(error.get_message()); }

// Parses the patch text: the records, or the error's message.
inline QelUnixDiff::PatchList parse(const std::string& text, QelSavedError& result,
                                    QelUnixDiff::SPatchOptions* options = nullptr) {
  QelUnixDiff::PatchList list;
  QelUnixDiff::parse_patch(result, utf8_text(text), list, options);
  return list;
}

struct Applied {
  int32_t code = 0;
  std::string text;
  std::vector<int32_t> rejected;
  std::vector<int32_t> offsets;
};

inline Applied apply(const std::string& base, const QelUnixDiff::SPatch& patch, int32_t moves = 3,
                     int32_t reduction = 2, bool reversed = false, bool detect = false, bool with_rejects = true,
                     uint32_t line_end = 0) {
  Text text(base);
  QelLCSDiff::OutputList pieces;
  QelUnixDiff::StringList added;
  QelUnixDiff::IndexList rejected, offsets;
  QelSavedError result;
  QelUnixDiff::apply_patch(result, text.array, patch.items, pieces, added, line_end, reversed, detect, moves,
                           reduction, with_rejects ? &rejected : nullptr, nullptr, nullptr, nullptr, &offsets);
  Applied out;
  out.code = result.code();
  out.text = utf8_of(QelUnixDiff::compose_applied(text.array, pieces, added));
  // Passing through the text while composing gives the same text.
  const QelDescStr released = QelUnixDiff::compose_applied_releasing(text.array, text.string, pieces, added);
  EXPECT_EQ(utf8_of(released), out.text);
  EXPECT_TRUE(text.string.is_empty());
  EXPECT_EQ(text.array.get_token_count(), 0u);
  for (uint32_t k = 0; k < rejected.count(); ++k) out.rejected.push_back(*rejected.get(k));
  for (uint32_t k = 0; k < offsets.count(); ++k) out.offsets.push_back(*offsets.get(k));
  return out;
}

// Parses one file's patch and applies it.
inline Applied parse_and_apply(const std::string& patch_text, const std::string& base, int32_t moves = 3,
                               int32_t reduction = 2, bool detect = false) {
  QelSavedError result;
  QelUnixDiff::PatchList list = parse(patch_text, result);
  EXPECT_EQ(result.code(), 0) << message(result);
  EXPECT_EQ(list.count(), 1u);
  if (list.count() != 1) return Applied{-1, "", {}, {}};
  return apply(base, list.head()->value, moves, reduction, false, detect);
}

// A parsed patch written whole again in the format. The normal format's
// header lines are written but never read back: written in it, the patch
// keeps no names and dates.
inline std::string rewritten(const QelUnixDiff::SPatch& patch, int32_t format) {
  QelUnixDiff::LineList out;
  QelSavedError result;
  QelUnixDiff::SPatch carried = patch;
  if (format == QelUnixDiff::kFormatNormal)
    for (int s = 0; s < 2; ++s) {
      carried.names[s] = QelDescStr();
      carried.dates[s] = QelDateTime();
    }
  QelUnixDiff::write_patch_end(result, QelUnixDiff::SPatchOptions{format, 3}, carried, out);
  EXPECT_EQ(result.code(), 0);
  return joined(out);
}

inline std::string numbered(int first, int last, const char* prefix = "l") {
  std::string out;
  for (int k = first; k <= last; ++k) out += prefix + std::to_string(k) + "\n";
  return out;
}

}  // namespace patch_test
