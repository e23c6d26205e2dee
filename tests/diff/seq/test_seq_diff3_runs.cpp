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
#include "diff/seq/seq_views.h"
#include "seq_test_util.h"

using namespace seqtest;
using Qel::SPointDyn;

namespace {

using Ranges = std::vector<SRange1>;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

uint64_t line_count(const std::string& path) {
  const std::string text = slurp(path);
  return uint64_t(std::count(text.begin(), text.end(), '\n'));
}

// The hunks of diff3's default output per file ("1:5a", "2:3,7c"), as line
// ranges: file f's range of every hunk.
std::vector<Ranges> diff3_hunks(const std::string& output) {
  std::vector<Ranges> hunks(3);
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    unsigned file = 0;
    unsigned long a = 0, b = 0;
    char kind = 0;
    int used = 0;
    if (sscanf(line.c_str(), "%u:%lu,%lu%c%n", &file, &a, &b, &kind, &used) == 4) {
    } else if (sscanf(line.c_str(), "%u:%lu%c%n", &file, &a, &kind, &used) == 3) {
      b = a;
    } else {
      continue;
    }
    if (file < 1 || file > 3 || size_t(used) != line.size()) continue;
    hunks[file - 1].push_back(kind == 'a' ? SRange1{a, a} : SRange1{a - 1, b});
  }
  return hunks;
}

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

namespace Qel {
inline std::ostream& operator<<(std::ostream& os, const SRange1<uint64_t>& r) {
  return os << "[" << r.start << "," << r.end << ")";
}
}  // namespace Qel

TEST(SeqDiff3Runs, CommonRunsAreTheComplementOfDiff3Hunks) {
  if (system("diff3 --version > /dev/null 2>&1") != 0 || system("sed --version > /dev/null 2>&1") != 0)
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
  // The wrapper logs each call's arguments and output.
  const std::string wrapper = dir + "/diff_wrapper.sh";
  {
    std::ofstream w(wrapper);
    w << "#!/bin/sh\n"
         "n=$(ls '" << dir << "' | grep -c '^call_.*args$')\n"
         "printf '%s\\n' \"$@\" > '" << dir << "'/call_$n.args\n"
         "diff \"$@\" > '" << dir << "'/call_$n.out\n"
         "rc=$?\n"
         "cat '" << dir << "'/call_$n.out\n"
         "exit $rc\n";
  }
  ASSERT_EQ(run("chmod +x '" + wrapper + "'"), "\x01" "0");
  std::string merged = run("diff3 --diff-program='" + wrapper + "' '" + mine + "' '" + older + "' '" + yours + "'");
  ASSERT_TRUE(merged.size() >= 2 && merged[merged.size() - 2] == '\x01');
  ASSERT_NE(merged.back(), '2') << merged;
  merged.resize(merged.size() - 2);
  const std::vector<Ranges> hunks = diff3_hunks(merged);
  ASSERT_GT(hunks[0].size(), 20u);

  // The two calls: their files (the last two arguments) and changes.
  const std::string names[3] = {mine, older, yours};
  struct Call {
    int files[2];
    std::vector<SChange> changes;
  } calls[2];
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> args;
    std::istringstream in(slurp(dir + "/call_" + std::to_string(i) + ".args"));
    for (std::string a; std::getline(in, a);) args.push_back(a);
    ASSERT_GE(args.size(), 2u);
    EXPECT_NE(std::find(args.begin(), args.end(), "--horizon-lines=100"), args.end());
    for (int s = 0; s < 2; ++s) {
      const std::string& name = args[args.size() - 2 + s];
      calls[i].files[s] = int(std::find(names, names + 3, name) - names);
      ASSERT_LT(calls[i].files[s], 3) << name;
    }
    calls[i].changes = parse_normal(slurp(dir + "/call_" + std::to_string(i) + ".out"), SPoint{{0, 0}});
  }
  // The file both calls share goes in the middle of the chain.
  int shared = -1;
  for (int a : calls[0].files)
    for (int b : calls[1].files)
      if (a == b) shared = a;
  ASSERT_GE(shared, 0);
  const uint64_t lines[3] = {line_count(mine), line_count(older), line_count(yours)};

  std::vector<std::unique_ptr<TChangeList, void (*)(TChangeList*)>> changes;
  std::vector<std::unique_ptr<AssociationListOverChangeList>> direct;
  std::vector<IAssociationListConst*> couples;
  int files[3];
  files[1] = shared;
  for (int i = 0; i < 2; ++i) {
    changes.emplace_back(make_list(calls[i].changes), [](TChangeList* l) { l->dereference(); });
    const Call& c = calls[i];
    direct.push_back(std::make_unique<AssociationListOverChangeList>(
        changes.back().get(), r2(0, 0, lines[c.files[0]], lines[c.files[1]])));
    direct.back()->reference();  // held here, never deleted by a view's release
    // Couple 0 ends at the shared file, couple 1 starts from it.
    const bool facing = i == 0 ? c.files[1] == shared : c.files[0] == shared;
    if (facing) {
      couples.push_back(direct.back().get());
    } else {
      couples.push_back(new Qel::SwappedAssociationListConst<uint64_t>(*direct.back()));
      couples.back()->reference();
    }
    files[i == 0 ? 0 : 2] = facing ? c.files[i == 0 ? 0 : 1] : c.files[i == 0 ? 1 : 0];
  }
  // One of the two views is swapped: the shared file sits on side 1 of one diff.
  EXPECT_TRUE(couples[0] != direct[0].get() || couples[1] != direct[1].get());
  const IAssociationListConst* const lists[2] = {couples[0], couples[1]};
  const SComparisonChain chain{2, lists};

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
  for (IAssociationListConst* c : couples)
    if (c != direct[0].get() && c != direct[1].get()) c->dereference();
  run("rm -rf '" + dir + "'");
}
