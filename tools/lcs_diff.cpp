// lcs_diff: compares two files line by line with the difference engine and
// prints the change records or normal-format hunks (as diff(1) writes them).
// A developer tool for tests and benchmarks; not shipped.
//
//   lcs_diff [options] FILE0 FILE1
//     --records                 one "line0 deleted line1 inserted" record per change (items from 0)
//     -i                        case is not matched
//     --ignore-leading-space    leading whitespace is not matched
//     --squeeze-middle-space    whitespace runs between other characters compare as one space
//     --ignore-trailing-space   trailing whitespace is not matched
//     --blank-lines-empty       lines of only whitespace equal empty lines
//     --match-line-endings      CR LF, LF and CR differ
//     --columns=SET             columns to ignore, as "1-3;7"
//     --lines-filter=RE         with --lines-filter-removes=0 (compare only the matches) or 1 (ignore them)
//     --lines-filter-removes=N
//     --sub-expressions         the lines filter's parts are its sub-expression matches
//     --levels=SET              the multi-level comparison with the levels of SET (letters l, w, c:
//                               lines, words, characters); prints one line per line change,
//                               "line0 deleted line1 inserted" and "ignored" when flagged, then
//                               one indented line per inline record: "span line0 deleted line1
//                               inserted:" and its character changes as "offset0+deleted/offset1+inserted"
//     --ignore-lines-matching=RE  lines matching RE are ignorable (both sides)
//     --join-if-nb-less=N       the joiner threshold of every level (default 3)
//
//   lcs_diff merge3 [options] ANCESTOR LEFT RIGHT
//     writes the three-way merge of LEFT and RIGHT (both derived from
//     ANCESTOR) to the standard output, each conflict as a marked block
//     (left, ancestor, right). Exit status 0 when the merge is clean, 1
//     when a conflict remains, 2 on trouble. The matching options above,
//     and:
//     --levels=SET              compare by levels (the text document's way) instead of lines only
//     --diff3-markers           markers "<<<<<<< left", "||||||| ancestor", "=======", ">>>>>>> right"
//     --security-space=N        ancestor lines under which one-sided changes of both sides conflict
//     --output=FILE             save the merged text to FILE instead (replaced once written)
//   lcs_diff --write-patch=..., --apply-patch=..., --xml-pretty, --xml-compact:
//     the patch and XML modes (tools/lcs_diff_patch.cpp)
//
// The files are read as UTF-8. A text that ends with a line end has a last,
// empty item; hunks leave it out, as diff does. Exit status: 0 when no change
// was found, 1 when some were, 2 on trouble.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/init.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "diff/text/qel_lcs_diff.h"
#include "diff/text/qel_lcs_input.h"
#include "diff/text/qel_text_diff_merge.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_file.h"
#include "foundation/text/qel_text_array.h"
#include "tools/lcs_diff_patch.h"

namespace {

struct Side {
  std::vector<char> copy;  // the bytes of a file that could not be mapped
  const char* bytes = nullptr;
  size_t size = 0;
  void* mapped = nullptr;
  QelTextArray array;
  uint32_t items = 0;
  uint32_t lines = 0;  // items without the last empty one
  ~Side() {
    if (mapped) munmap(mapped, size);
  }
};

// Maps a regular file; reads anything else (pipes) whole.
bool read_file(const char* path, Side& side) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    void* p = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      side.mapped = p;
      side.size = size_t(info.st_size);
      side.bytes = static_cast<const char*>(p);
      close(fd);
      return true;
    }
  }
  char buffer[1 << 16];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) side.copy.insert(side.copy.end(), buffer, buffer + n);
  const int saved = errno;
  close(fd);
  errno = saved;
  side.bytes = side.copy.data();
  side.size = side.copy.size();
  return n == 0;
}

class Output {
 public:
  ~Output() { flush(); }
  void write(const char* data, size_t n) {
    if (m_buffer.size() + n > kSize) flush();
    if (n > kSize) {
      std::fwrite(data, 1, n, stdout);
      return;
    }
    m_buffer.append(data, n);
  }
  void write(std::string_view s) { write(s.data(), s.size()); }
  void number(int64_t v) { write(std::to_string(v)); }
  void flush() {
    if (!m_buffer.empty()) std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout);
    m_buffer.clear();
  }

 private:
  static constexpr size_t kSize = 1 << 16;
  std::string m_buffer;
};

void write_range(Output& out, int64_t first, int64_t count) {
  out.number(first + 1);
  if (count > 1) {
    out.write(",");
    out.number(first + count);
  }
}

void write_lines(Output& out, Side& side, QelTextArray::UsageCtxt& context, int64_t first, int64_t count,
                 const char* prefix) {
  for (int64_t k = first; k < first + count; ++k) {
    uint32_t start = 0, end = 0;
    side.array.get_token(context, uint32_t(k), &start, &end);
    out.write(prefix, 2);
    out.write(side.bytes + start, end - start);
    if (end == start || (side.bytes[end - 1] != '\n' && side.bytes[end - 1] != '\r'))
      out.write("\n\\ No newline at end of file\n");
  }
}

// The multi-level comparison of the two texts, printed.
int print_levels(Side* sides, const SQelTextOptions& text_options, const std::string& set,
                 const QelLineFilterSettings& settings, int32_t join) {
  STextComparisonOptions options;
  static_cast<SQelTextOptions&>(options) = text_options;
  options.line_level = set.find('l') != std::string::npos;
  options.word_level = set.find('w') != std::string::npos;
  options.char_level = set.find('c') != std::string::npos;
  options.join_if_nb_less = join;
  QelSmartPtr<QelTextDiffMerge::SAddendum> addendum(QelTextDiffMerge::SMultiLevelAddendum::from_options(options));
  QelSmartPtr<QelTextDiffMerge::SFileAddendum> files[2];
  if (!settings.ignore_lines_matching.is_empty()) {
    for (auto& file : files) {
      file = new QelTextDiffMerge::SFileAddendum();
      file->ignore_lines_matching = settings.ignore_lines_matching;
    }
  }
  QelTextDiffMerge merge;
  const QelDescStr a = QelDescStr::attached(sides[0].bytes, int64_t(sides[0].size), QelEncoding::utf8);
  const QelDescStr b = QelDescStr::attached(sides[1].bytes, int64_t(sides[1].size), QelEncoding::utf8);
  const int32_t code = merge.realize_diff(a, b, 1, options, nullptr, addendum, files[0], files[1]).code();
  if (code != 0) {
    std::fprintf(stderr, "lcs_diff: the comparison failed (error %d)\n", code);
    return 2;
  }
  const QelTextDiffMerge::SMultiLevelLCSMergeContext& context = *merge.get_multi_level_context();
  const QelLCSDiff::ChangeList& changes = context.changes[2];
  const QelTextDiffMerge::InlineChangesList& records = context.inline_changes[2];
  Output out;
  uint32_t next = 0;
  for (uint32_t k = 0; k < changes.count(); ++k) {
    const QelLCSDiff::SChange& c = *changes.get(k);
    out.number(c.line0);
    out.write(" ");
    out.number(c.deleted);
    out.write(" ");
    out.number(c.line1);
    out.write(" ");
    out.number(c.inserted);
    if (c.ignored()) out.write(" ignored");
    out.write("\n");
    while (next < records.count() && records.get(next)->line_change < int32_t(k)) ++next;
    for (; next < records.count() && records.get(next)->line_change == int32_t(k); ++next) {
      const QelTextDiffMerge::SInlineChanges& r = *records.get(next);
      out.write("  span ");
      out.number(r.span.line0);
      out.write(" ");
      out.number(r.span.deleted);
      out.write(" ");
      out.number(r.span.line1);
      out.write(" ");
      out.number(r.span.inserted);
      out.write(":");
      for (uint32_t j = 0; j < r.changes.count(); ++j) {
        const QelLCSDiff::SChange& x = *r.changes.get(j);
        out.write(" ");
        out.number(x.line0);
        out.write("+");
        out.number(x.deleted);
        out.write("/");
        out.number(x.line1);
        out.write("+");
        out.number(x.inserted);
      }
      out.write("\n");
    }
  }
  out.flush();
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "lcs_diff: cannot write the output: %s\n", std::strerror(errno));
    return 2;
  }
  return changes.count() ? 1 : 0;
}

int usage();

// The line comparator's matching options; false for any other argument.
bool text_option(std::string_view arg, SQelTextOptions& options) {
  if (arg == "-i")
    options.match_case = false;
  else if (arg == "--ignore-leading-space")
    options.match_whitespaces_at_start = false;
  else if (arg == "--squeeze-middle-space")
    options.match_whitespaces_in_middle = false;
  else if (arg == "--ignore-trailing-space")
    options.match_whitespaces_at_end = false;
  else if (arg == "--blank-lines-empty")
    options.blank_lines_as_empty_lines = true;
  else if (arg == "--match-line-endings")
    options.match_line_endings = true;
  else
    return false;
  return true;
}

// The three-way merge of three files, written or saved.
int merge3(int argc, char** argv) {
  STextComparisonOptions options;
  std::string levels;
  bool diff3_markers = false;
  const char* output = nullptr;
  std::vector<const char*> files;
  for (int a = 2; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (text_option(arg, options))
      continue;
    if (arg.starts_with("--levels="))
      levels = std::string(arg.substr(std::strlen("--levels=")));
    else if (arg == "--diff3-markers")
      diff3_markers = true;
    else if (arg.starts_with("--security-space="))
      options.security_space = std::atoi(argv[a] + std::strlen("--security-space="));
    else if (arg.starts_with("--output="))
      output = argv[a] + std::strlen("--output=");
    else if (arg.starts_with("-") && arg.size() > 1)
      return usage();
    else
      files.push_back(argv[a]);
  }
  if (files.size() != 3) return usage();
  Side sides[3];
  QelDescStr texts[3];
  for (int s = 0; s < 3; ++s) {
    if (!read_file(files[s], sides[s])) {
      std::fprintf(stderr, "lcs_diff: %s: %s\n", files[s], std::strerror(errno));
      return 2;
    }
    texts[s] = QelDescStr::attached(sides[s].bytes, int64_t(sides[s].size), QelEncoding::utf8);
  }
  QelTextDiffMerge::SMergeAddenda addenda;
  uint32_t mode = 0;
  if (!levels.empty()) {
    mode = 1;
    options.line_level = levels.find('l') != std::string::npos;
    options.word_level = levels.find('w') != std::string::npos;
    options.char_level = levels.find('c') != std::string::npos;
    QelSmartPtr<QelTextDiffMerge::SAddendum> addendum(QelTextDiffMerge::SMultiLevelAddendum::from_options(options));
    for (auto& couple : addenda.couples) couple = addendum;
  }
  QelTextDiffMerge merge;
  int32_t code = QEL_OK;
  try {
    code = merge.realize_3ways_merge(texts[0], texts[1], texts[2], mode, options, nullptr, addenda).code();
  } catch (const QelError& error) {
    code = error.code();
  }
  if (code != QEL_OK && code != QEL_ERR_CONFLICT) {
    std::fprintf(stderr, "lcs_diff: the merge failed (error %d)\n", code);
    return 2;
  }
  const bool conflicts = code == QEL_ERR_CONFLICT;
  SMergedTextSettings settings(options.inclusive_text_look_and_feel);
  settings.allow_conflicts = true;
  settings.mark_conflicts = true;
  if (diff3_markers) {
    settings.conflict_before_left = qel_lit("<<<<<<< left");
    settings.conflict_before_ancestor = qel_lit("||||||| ancestor");
    settings.conflict_after_ancestor = qel_lit("=======");
    settings.conflict_after_right = qel_lit(">>>>>>> right");
  }
  if (output) {
    code = merge.save_merged_text(QelDescStr(output, -1, QelEncoding::utf8), QelOpenMode::write |
                                  QelOpenMode::create_always, QelEncoding::unspecified, false, &settings);
    if (code != QEL_OK) {
      std::fprintf(stderr, "lcs_diff: %s: cannot save the merged text (error %d)\n", output, code);
      return 2;
    }
    return conflicts ? 1 : 0;
  }
  QelDescStr text;
  code = merge.build_merged_text(text, &settings).code();
  if (code != QEL_OK) {
    std::fprintf(stderr, "lcs_diff: cannot build the merged text (error %d)\n", code);
    return 2;
  }
  if ((text.byte_length() && std::fwrite(text.get_data(), 1, text.byte_length(), stdout) != text.byte_length()) ||
      std::fflush(stdout) != 0) {
    std::fprintf(stderr, "lcs_diff: cannot write the output: %s\n", std::strerror(errno));
    return 2;
  }
  return conflicts ? 1 : 0;
}

int usage() {
  std::fprintf(stderr, "usage: lcs_diff [--records] [-i] [--ignore-leading-space] [--squeeze-middle-space]\n"
                       "  [--ignore-trailing-space] [--blank-lines-empty] [--match-line-endings] [--columns=SET]\n"
                       "  [--lines-filter=RE] [--lines-filter-removes=N] [--sub-expressions]\n"
                       "  [--levels=lwc] [--ignore-lines-matching=RE] [--join-if-nb-less=N] FILE0 FILE1\n"
                       "       lcs_diff merge3 [matching options] [--levels=lwc] [--diff3-markers]\n"
                       "  [--security-space=N] [--output=FILE] ANCESTOR LEFT RIGHT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  if (!wx.IsOk()) return 2;
  if (argc > 1 && std::string_view(argv[1]) == "merge3") return merge3(argc, argv);
  if (int status = 0; lcs_diff_patch_mode(argc, argv, status)) return status;
  SQelTextOptions options;
  QelLineFilterSettings settings;
  bool records = false;
  std::string levels;
  int32_t join = 3;
  std::vector<const char*> files;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    auto value = [&](std::string_view name) { return QelDescStr(argv[a] + name.size(), -1, QelEncoding::utf8); };
    if (text_option(arg, options))
      continue;
    if (arg == "--records")
      records = true;
    else if (arg.starts_with("--columns="))
      settings.columns_to_ignore = value("--columns=");
    else if (arg.starts_with("--lines-filter="))
      settings.lines_filter = value("--lines-filter=");
    else if (arg.starts_with("--lines-filter-removes="))
      settings.lines_filter_removes = std::atoi(argv[a] + std::strlen("--lines-filter-removes="));
    else if (arg.starts_with("--levels="))
      levels = std::string(arg.substr(std::strlen("--levels=")));
    else if (arg.starts_with("--ignore-lines-matching="))
      settings.ignore_lines_matching = value("--ignore-lines-matching=");
    else if (arg.starts_with("--join-if-nb-less="))
      join = std::atoi(argv[a] + std::strlen("--join-if-nb-less="));
    else if (arg == "--sub-expressions")
      settings.lines_filter_use_sub_expression = true;
    else if (arg.starts_with("-") && arg.size() > 1)
      return usage();
    else
      files.push_back(argv[a]);
  }
  if (files.size() != 2) return usage();
  settings.compile();

  Side sides[2];
  QelLCSTextArrayInput inputs[2];
  QelSmartPtr<QelLCSTextArrayInput::Comparator> comparator(new QelLineComparator(options));
  for (int s = 0; s < 2; ++s) {
    Side& side = sides[s];
    if (!read_file(files[s], side)) {
      std::fprintf(stderr, "lcs_diff: %s: %s\n", files[s], std::strerror(errno));
      return 2;
    }
    if (!levels.empty()) continue;
    const QelDescStr text =
        QelDescStr::attached(side.bytes, int64_t(side.size), QelEncoding::utf8);
    if (const int32_t code = side.array.load(text); code != 0) {
      std::fprintf(stderr, "lcs_diff: %s: cannot read the lines (error %d)\n", files[s], code);
      return 2;
    }
    side.items = side.array.get_token_count();
    side.lines = side.items;
    QelTextArray::UsageCtxt context;
    uint32_t start = 0, end = 0;
    if (side.items) {
      side.array.get_token(context, side.items - 1, &start, &end);
      if (start == end) --side.lines;
    }
    inputs[s].bind(&side.array, false, false);
    inputs[s].set_comparator(comparator.get());
    inputs[s].filter_settings() = settings;
  }

  if (!levels.empty()) return print_levels(sides, options, levels, settings, join);
  QelLCSDiff engine;
  QelLCSDiff::ChangeList changes;
  QelLCSDiff::SParameters parameters;
  parameters.forward_order = true;
  const int32_t code = engine.compute(inputs[0], inputs[1], changes, nullptr, &parameters);
  if (code != 0) {
    std::fprintf(stderr, "lcs_diff: the comparison failed (error %d)\n", code);
    return 2;
  }
  Output out;
  QelTextArray::UsageCtxt contexts[2];
  bool any = false;
  for (uint32_t k = 0; k < changes.count(); ++k) {
    const QelLCSDiff::SChange& c = *changes.get(k);
    if (records) {
      out.number(c.line0);
      out.write(" ");
      out.number(c.deleted);
      out.write(" ");
      out.number(c.line1);
      out.write(" ");
      out.number(c.inserted);
      out.write("\n");
      any = true;
      continue;
    }
    // The last, empty item is no line.
    const int64_t deleted = std::min<int64_t>(c.deleted, int64_t(sides[0].lines) - c.line0);
    const int64_t inserted = std::min<int64_t>(c.inserted, int64_t(sides[1].lines) - c.line1);
    if (deleted <= 0 && inserted <= 0) continue;
    any = true;
    if (deleted > 0 && inserted > 0) {
      write_range(out, c.line0, deleted);
      out.write("c");
      write_range(out, c.line1, inserted);
    } else if (deleted > 0) {
      write_range(out, c.line0, deleted);
      out.write("d");
      out.number(c.line1);
    } else {
      out.number(c.line0);
      out.write("a");
      write_range(out, c.line1, inserted);
    }
    out.write("\n");
    write_lines(out, sides[0], contexts[0], c.line0, std::max<int64_t>(deleted, 0), "< ");
    if (deleted > 0 && inserted > 0) out.write("---\n");
    write_lines(out, sides[1], contexts[1], c.line1, std::max<int64_t>(inserted, 0), "> ");
  }
  out.flush();
  // Output that could not be written is no answer.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "lcs_diff: cannot write the output: %s\n", std::strerror(errno));
    return 2;
  }
  return any ? 1 : 0;
}
