// The ignored flags of the multi-level comparison against GNU diff -I: on
// system headers edited by a script, the line changes that lcs_diff
// --levels leaves unflagged must be the hunks diff -I prints with the same
// pattern, or differ for a listed reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diff/text/lcs_test_util.h"
#include "diff/text/peer_tools.h"

namespace {

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const std::string& line : lines) out << line << "\n";
}

// "line0 deleted line1 inserted" of every change of a normal-format diff.
std::vector<std::string> diff_records(const std::string& hunks) {
  std::vector<std::string> out;
  std::istringstream in(hunks);
  std::string line;
  QelLCSDiff::SChange c{};
  while (std::getline(in, line))
    if (parse_normal_header(line, c))
      out.push_back(std::to_string(c.line0) + " " + std::to_string(c.deleted) + " " + std::to_string(c.line1) + " " +
                    std::to_string(c.inserted));
  return out;
}

// The line changes of lcs_diff --levels, without the flagged ones unless all.
std::vector<std::string> level_records(const std::string& output, bool flagged_too) {
  std::vector<std::string> out;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ' ') continue;
    const bool ignored = line.size() > 8 && line.compare(line.size() - 8, 8, " ignored") == 0;
    if (ignored) line.resize(line.size() - 8);
    if (!ignored || flagged_too) out.push_back(line);
  }
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& line : lines) s += "  " + line + "\n";
  return s;
}

TEST(IgnoredAgainstGnuDiff, UnflaggedChangesAreTheHunksOfDiffI) {
  const char* headers[] = {"stdio.h", "stdlib.h", "string.h", "unistd.h", "fcntl.h", "signal.h", "time.h",
                           "wchar.h"};
  if (run("command -v diff").empty()) GTEST_SKIP() << "GNU diff is needed";
  char folder[] = "/tmp/bivane_ignored_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  const std::string tool = BIVANE_LCS_DIFF;
  const std::string pattern = "^#include";
  std::mt19937 random(1215);
  int files = 0, agreed = 0, explained = 0, flagged = 0;
  for (const char* name : headers) {
    std::vector<std::string> lines = read_lines(std::string("/usr/include/") + name);
    if (lines.size() < 40) continue;
    ++files;
    std::vector<std::string> edited = lines;
    // Include lines changed, added and removed, some next to code edits.
    for (int e = 0; e < 12; ++e) {
      const size_t at = random() % edited.size();
      switch (random() % 4) {
        case 0:
          edited.insert(edited.begin() + long(at), "#include <added" + std::to_string(e) + ".h>");
          break;
        case 1:
          if (edited[at].rfind("#include", 0) == 0)
            edited[at] = "#include <changed" + std::to_string(e) + ".h>";
          else
            edited[at] += " /* edited */";
          break;
        case 2:
          edited.erase(edited.begin() + long(at));
          break;
        default:
          edited.insert(edited.begin() + long(at), "#include <near" + std::to_string(e) + ".h>");
          edited.insert(edited.begin() + long(at) + 1, "int edited_" + std::to_string(e) + ";");
          break;
      }
    }
    write_lines(dir + "/a", lines);
    write_lines(dir + "/b", edited);
    const std::string ours = run(tool + " --levels=lwc --ignore-lines-matching='" + pattern + "' " + dir + "/a " + dir +
                                 "/b");
    const std::vector<std::string> unflagged = level_records(ours, false);
    const std::vector<std::string> theirs = diff_records(run("diff -I '" + pattern + "' " + dir + "/a " + dir + "/b"));
    EXPECT_FALSE(ours.empty()) << name;
    flagged += int(level_records(ours, true).size() - unflagged.size());
    if (unflagged == theirs) {
      ++agreed;
      continue;
    }
    // Reason: the line comparison aligned differently from GNU diff (an
    // equally short edit script), so the blocks the flags are set on differ.
    const std::vector<std::string> all = level_records(ours, true);
    const std::vector<std::string> plain = diff_records(run("diff " + dir + "/a " + dir + "/b"));
    if (all != plain) {
      ++explained;
      std::printf("%s differs: line alignment differs from GNU diff\n", name);
      continue;
    }
    ADD_FAILURE() << name << ": same line changes, other flags\n ours (unflagged)\n"
                  << joined(unflagged) << " diff -I\n"
                  << joined(theirs);
  }
  std::printf("%d of %d edited headers agree with diff -I, %d differ for a listed reason\n", agreed, files,
              explained);
  EXPECT_GE(files, 4);
  EXPECT_GT(flagged, files);  // the flags are tested, not only their absence
  EXPECT_GE(agreed, files / 2);
  run("rm -rf " + dir);
}

}  // namespace
