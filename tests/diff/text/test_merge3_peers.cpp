// The three-way merge against git merge-file and GNU diff3 -m, on triples
// made from system C headers: the ancestor is a piece of a header, the left
// and right texts are edited from it by a seeded script (some edits far
// apart, some overlapping, some made alike on both sides).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diff/text/lcs_test_util.h"
#include "diff/text/peer_tools.h"
#include "diff/text/qel_text_diff_merge.h"
#include "foundation/core/qel_error.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kTool = BIVANE_LCS_DIFF;


std::string join(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Up to 160 lines of each header that the system has.
std::vector<Lines> header_pieces() {
  static const char* const kNames[] = {"stdio.h", "stdlib.h", "string.h", "unistd.h", "signal.h", "time.h",
                                       "fcntl.h", "math.h",   "locale.h", "wchar.h",  "pthread.h", "dirent.h",
                                       "ctype.h", "sched.h",  "pwd.h",    "grp.h",    "search.h", "stdint.h"};
  std::vector<Lines> out;
  for (const char* name : kNames) {
    std::ifstream in(std::string("/usr/include/") + name);
    Lines lines;
    std::string line;
    while (lines.size() < 160 && std::getline(in, line)) lines.push_back(line);
    if (lines.size() >= 40) out.push_back(lines);
  }
  return out;
}

// Edits of the ancestor near the given anchors (or anywhere): changed,
// inserted and deleted lines; the shared generator makes the same edit on
// both sides.
Lines edit(const Lines& base, std::mt19937& random, const std::string& tag, const std::vector<size_t>& anchors,
           uint32_t shared_seed) {
  Lines lines = base;
  std::mt19937 shared(shared_seed);
  const int edits = 1 + int(random() % 4);
  for (int e = 0; e < edits; ++e) {
    const bool alike = random() % 5 == 0;
    std::mt19937& r = alike ? shared : random;
    const std::string mark = alike ? "S" : tag;
    size_t at = r() % (lines.size() + 1);
    if (!anchors.empty() && r() % 2 == 0) at = std::min(lines.size(), anchors[r() % anchors.size()] + r() % 3);
    const int kind = int(r() % 3);
    const int count = 1 + int(r() % 3);
    if (kind == 0 && at < lines.size()) {
      for (int k = 0; k < count && at + size_t(k) < lines.size(); ++k)
        lines[at + size_t(k)] += " /* " + mark + " " + std::to_string(e) + " */";
    } else if (kind == 1) {
      for (int k = 0; k < count; ++k)
        lines.insert(lines.begin() + long(at), "#define " + mark + "_" + std::to_string(at) + "_" + std::to_string(k));
    } else if (at < lines.size()) {
      lines.erase(lines.begin() + long(at), lines.begin() + long(std::min(lines.size(), at + size_t(count))));
    }
  }
  return lines;
}

struct Triple {
  Lines ancestor, left, right;
};

std::vector<Triple> triples() {
  std::vector<Triple> out;
  std::mt19937 random(20261215);
  for (const Lines& base : header_pieces()) {
    for (int t = 0; t < 2; ++t) {
      // Every second triple puts the edits of both sides near the same lines.
      std::vector<size_t> anchors;
      if (t != 0)
        for (int k = 0; k < 2; ++k) anchors.push_back(random() % base.size());
      const uint32_t shared_seed = uint32_t(random());
      Triple triple{base, edit(base, random, "L", anchors, shared_seed), {}};
      triple.right = edit(base, random, "R", anchors, shared_seed);
      out.push_back(triple);
    }
  }
  return out;
}

// The merge of a triple with neutral options (lines only, line ends
// matched), as the merge3 tool makes it: 0 or QEL_ERR_CONFLICT.
int32_t merge_of(const Triple& triple, QelTextDiffMerge& merge) {
  STextComparisonOptions options;
  options.match_line_endings = true;
  return merge.realize_3ways_merge(utf8_text(join(triple.ancestor)), utf8_text(join(triple.left)),
                                   utf8_text(join(triple.right)), 0, options, nullptr, {}).code();
}

std::string merged_text(const QelTextDiffMerge& merge, bool diff3_markers) {
  SMergedTextSettings settings;
  settings.allow_conflicts = true;
  settings.mark_conflicts = true;
  if (diff3_markers) {
    settings.conflict_before_left = qel_lit("<<<<<<< left");
    settings.conflict_before_ancestor = qel_lit("||||||| ancestor");
    settings.conflict_after_ancestor = qel_lit("=======");
    settings.conflict_after_right = qel_lit(">>>>>>> right");
  }
  QelDescStr text;
  EXPECT_EQ(merge.build_merged_text(text, &settings).code(), 0);
  return utf8_of(text);
}

// Why our merge of a triple may differ from git's: the first reason that
// one of our conflict regions shows, or none.
std::string conflict_reason(const Triple& triple) {
  QelTextDiffMerge merge;
  if (merge_of(triple, merge) != QEL_ERR_CONFLICT) return "";
  const QelTextDiffMerge::SLCSMergeContext& context = *merge.get_context();
  for (uint32_t g = 0; g < context.conflicts_a.count(); ++g) {
    const QelLCSDiff::SConflict& region = *context.conflicts_a.get(g);
    QelDescStr left, right;
    context.read_change_text(1, region, left, 0);
    context.read_change_text(2, region, right, 0);
    const std::string l = utf8_of(left), r = utf8_of(right);
    // The same text on both sides, reached by changes of another shape.
    if (l == r) return "one edit split differently on the two sides";
    // Lines both sides share at the ends of the block.
    const size_t nl = l.find('\n'), nr = r.find('\n');
    if (nl != std::string::npos && nr != std::string::npos && l.substr(0, nl) == r.substr(0, nr))
      return "git's refinement of conflict blocks";
    const size_t pl = l.rfind('\n', l.size() - 2), pr = r.rfind('\n', r.size() - 2);
    if (!l.empty() && !r.empty() && l.substr(pl == std::string::npos ? 0 : pl) == r.substr(pr == std::string::npos ? 0 : pr))
      return "git's refinement of conflict blocks";
    // Changes of the two sides that only meet at a boundary.
    bool overlap = false;
    auto ascending = [](const QelLCSDiff::ChangeList& list, int32_t first, int32_t end) {
      std::vector<QelLCSDiff::SChange> out;
      for (int32_t k = std::max(first, 0); k < end; ++k) out.push_back(*list.get(uint32_t(k)));
      return out;
    };
    for (const auto& a : ascending(context.changes[0], region.first_a, region.end_a))
      for (const auto& b : ascending(context.changes[1], region.first_b, region.end_b))
        if (std::max(a.line0, b.line0) < std::min(a.line0 + a.deleted, b.line0 + b.deleted) ||
            (a.line0 == b.line0 && (a.deleted == 0 || b.deleted == 0)))
          overlap = true;
    if (!overlap) return "touching changes";
  }
  return "";
}

class MergePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/bivane_merge3_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_dir = folder;
  }
  void TearDown() override { run("rm -rf '" + m_dir + "'"); }
  std::string files(const Triple& triple) {
    write(m_dir + "/ancestor", join(triple.ancestor));
    write(m_dir + "/left", join(triple.left));
    write(m_dir + "/right", join(triple.right));
    return " " + m_dir + "/left " + m_dir + "/ancestor " + m_dir + "/right";
  }
  std::string m_dir;
};

TEST_F(MergePeers, AgreesWithGitMergeFile) {
  if (!have_tool("git")) GTEST_SKIP() << "git is needed";
  const std::vector<Triple> all = triples();
  if (all.size() < 20) GTEST_SKIP() << "the system C headers are needed";
  int same = 0, explained = 0, clean = 0, conflicting = 0;
  for (size_t t = 0; t < all.size(); ++t) {
    const std::string args = files(all[t]);
    int git_status = 0;
    const std::string theirs = run("git merge-file -p" + args, &git_status);
    QelTextDiffMerge merge;
    const int32_t code = merge_of(all[t], merge);
    ASSERT_TRUE(code == 0 || code == QEL_ERR_CONFLICT) << "triple " << t;
    const std::string mine = merged_text(merge, false);
    ASSERT_GE(git_status, 0);
    if (git_status == 0) ++clean;
    const bool git_clean = git_status == 0, our_clean = code == 0;
    // Clean merges byte for byte; with conflicts, git's diff3 style (the
    // ancestor shown, no refinement) against our markers of that style.
    bool equal = git_clean == our_clean && theirs == mine;
    if (git_clean == our_clean && !git_clean) {
      ++conflicting;
      equal = run("git merge-file -p --diff3 -L left -L ancestor -L right" + args) == merged_text(merge, true);
    }
    if (equal) {
      ++same;
      continue;
    }
    const std::string reason = conflict_reason(all[t]);
    if (!reason.empty()) {
      ++explained;
      std::printf("triple %zu differs from git merge-file (%s, ours %s): %s\n", t, git_clean ? "clean" : "conflict",
                  our_clean ? "clean" : "conflict", reason.c_str());
      continue;
    }
    ADD_FAILURE() << "triple " << t << ": git " << (git_clean ? "clean" : "conflict") << ", ours "
                  << (our_clean ? "clean" : "conflict") << "\n--- git\n" << theirs << "\n--- ours\n" << mine;
  }
  std::printf("%d of %zu triples agree with git merge-file (%d clean for git, %d with conflicts for both), %d differ "
              "for a listed reason\n",
              same, all.size(), clean, conflicting, explained);
  EXPECT_GT(clean, 10);
  EXPECT_GT(conflicting, 3);
  EXPECT_GT(same, int(all.size()) * 3 / 4);
}

TEST_F(MergePeers, MarkedMergeEqualsDiff3WhereTheRegionsAgree) {
  if (!have_tool("diff3")) GTEST_SKIP() << "GNU diff3 is needed";
  const std::vector<Triple> all = triples();
  int compared = 0, conflicts = 0, alike = 0;
  for (size_t t = 0; t < all.size(); ++t) {
    const Triple& triple = all[t];
    const std::string args = files(triple);
    QelTextDiffMerge merge;
    const int32_t code = merge_of(triple, merge);
    ASSERT_TRUE(code == 0 || code == QEL_ERR_CONFLICT);
    // Our regions against diff3's hunks.
    QelLCSDiff::ConflictList regions;
    ASSERT_EQ(QelLCSDiff::compose_3_sides(merge.get_context()->changes[0], merge.get_context()->changes[1], regions,
                                          false),
              0);
    std::vector<Bounds> bounds;
    for (uint32_t g = 0; g < regions.count(); ++g) {
      const QelLCSDiff::SConflict& c = *regions.get(g);
      bounds.push_back(Bounds{c.start0, c.start1, c.start2, c.end0, c.end1, c.end2});
    }
    const std::string hunks = run("diff3" + args);
    if (bounds != parse_diff3(hunks)) continue;
    // diff3 -m brackets a change made alike on both sides as a conflict of
    // the ancestor ("====2"); we take it.
    if (hunks.find("====2") != std::string::npos) {
      ++alike;
      continue;
    }
    ++compared;
    if (code == QEL_ERR_CONFLICT) ++conflicts;
    int diff3_status = 0;
    const std::string theirs = run("diff3 -m -L left -L ancestor -L right" + args, &diff3_status);
    EXPECT_EQ(diff3_status, code == 0 ? 0 : 1) << "triple " << t;
    EXPECT_EQ(merged_text(merge, true), theirs) << "triple " << t;
  }
  std::printf("%d triples whose regions agree with diff3's hunks compared, %d of them with conflicts; %d left out "
              "for changes made alike on both sides\n",
              compared, conflicts, alike);
  EXPECT_GT(compared, int(all.size()) / 3);
  EXPECT_GT(conflicts, 3);
}

// The tool mode: the merged text on the standard output or saved, exit 0
// when clean, 1 with a conflict, 2 on trouble.
TEST_F(MergePeers, Merge3ToolMode) {
  const std::string dir = m_dir;
  write(dir + "/o", "a\nb\nc\nd\n");
  write(dir + "/l", "a\nB\nc\nd\n");
  write(dir + "/r", "a\nb\nc\nD\n");
  write(dir + "/x", "a\nb\nc\nX\n");
  const std::string tool = kTool + " merge3 --diff3-markers ";
  int status = -1;
  EXPECT_EQ(run(tool + dir + "/o " + dir + "/l " + dir + "/r", &status), "a\nB\nc\nD\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run(tool + dir + "/o " + dir + "/r " + dir + "/x", &status),
            "a\nb\nc\n<<<<<<< left\nD\n||||||| ancestor\nd\n=======\nX\n>>>>>>> right\n");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(run(tool + "--output=" + dir + "/saved " + dir + "/o " + dir + "/l " + dir + "/r", &status), "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run("cat " + dir + "/saved"), "a\nB\nc\nD\n");
  run(tool + dir + "/o " + dir + "/missing " + dir + "/r 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  run(kTool + " merge3 " + dir + "/o " + dir + "/l 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
}

}  // namespace
