// Common runs of a three-file chain against GNU diff3. A real text and two
// versions edited by sed scripts are given to diff3 with a wrapper as its
// diff program; the wrapper logs the two diff calls and their outputs. The
// chain is built from those two diffs with the file they share in the
// middle (a swapped view for the pair whose sides face the other way); the
// union of the common runs on every file is the complement of diff3's hunks,
// and the backward search finds the same runs in reverse order.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diff/seq/seq_common_runs.h"
#include "seq_diff3_util.h"

using namespace seqtest;
using Qel::SPointDyn;

namespace {

using namespace seqdiff3;

// The non-empty stretches of [0, length) outside the ranges (in order).
Ranges complement(const Ranges& ranges, uint64_t length) {
  Ranges out;
  uint64_t at = 0;
  for (const SRange1& r : ranges) {
    if (at < r.start) out.push_back({at, r.start});
    at = std::max(at, r.end);
  }
  if (at < length) out.push_back({at, length});
  return out;
}

}  // namespace

TEST(SeqDiff3Runs, CommonRunsAreTheComplementOfDiff3Hunks) {
  if (!tools_present())
    GTEST_SKIP() << "GNU diff3 and sed are needed";
  char dir_template[] = "/tmp/seq_diff3_runs_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string older = dir + "/older.txt", mine = dir + "/mine.txt", yours = dir + "/yours.txt";
  ASSERT_EQ(run("cp '" + std::string(BIVANE_SOURCE_DIR) + "/foundation/core/qel_storage.h' '" + older + "'"),
            "\x01" "0");
  // Two versions edited by scripts: lines dropped, reworked and added, some
  // edits shared by both versions, some next to each other.
  ASSERT_EQ(run("sed -e '5~37d' -e '11~29s/$/ \\/\\/ mine/' -e '50~61a\\// added in mine' -e '300,305d' '" + older +
                "' > '" + mine + "'"),
            "\x01" "0");
  ASSERT_EQ(run("sed -e '7~41d' -e '12~29s/$/ \\/\\/ yours/' -e '50~61a\\// added in yours' -e '300,302d' "
                "-e '400~53i\\// inserted in yours' '" + older + "' > '" + yours + "'"),
            "\x01" "0");
  const std::string names[3] = {mine, older, yours};
  const Diff3Run d3(dir, names, "a");
  ASSERT_EQ(d3.error, "");
  const std::vector<Ranges>& hunks = d3.hunks;
  ASSERT_GT(hunks[0].size(), 20u);
  for (int i = 0; i < 2; ++i)
    EXPECT_NE(std::find(d3.args[i].begin(), d3.args[i].end(), "--horizon-lines=100"), d3.args[i].end());
  const Diff3Chain couples(d3);
  // One of the two views is swapped: the shared file sits on side 1 of one diff.
  EXPECT_TRUE(couples.swapped(0) || couples.swapped(1));
  const SComparisonChain chain = couples.chain();
  const int* files = d3.files;
  const uint64_t* lines = d3.lines;

  std::vector<std::pair<std::vector<uint64_t>, uint64_t>> forward, backward;
  for (const bool ahead : {true, false}) {
    SFNCIContext context;
    IndexVector current(2), out;
    if (!ahead)
      for (uint32_t k = 0; k < 2; ++k) current.set(k, chain.list(k).count());
    SPointDyn p;
    uint64_t length = 0;
    while (find_next_common_run(ahead, context, p, length, chain, current, out))
      (ahead ? forward : backward).push_back({{p.data(), p.data() + 3}, length});
  }
  ASSERT_GT(forward.size(), 20u);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, forward);
  // On every file the runs are diff3's stretches between hunks, split
  // where a hunk is empty on that file (an insertion in another one).
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(names[files[j]]);
    Ranges runs;
    for (const auto& r : forward) runs.push_back({r.first[j], r.first[j] + r.second});
    EXPECT_EQ(runs, complement(hunks[files[j]], lines[files[j]]));
  }
  run("rm -rf '" + dir + "'");
}
