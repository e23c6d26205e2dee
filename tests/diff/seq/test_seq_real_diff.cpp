// Change lists read from GNU diff's normal output of real text files follow
// random line splices of one side: after each edit the provisional zone is
// compared again by diff (its lines cut out with sed) and spliced in, and the
// edited file rebuilt from the other file, the list and its own changed
// lines matches it byte for byte (cmp).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "diff/seq/seq_change_list.h"
#include "seq_test_util.h"

using namespace seqtest;

namespace {

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line + "\n");
  return lines;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines, size_t from = 0,
                 size_t to = std::string::npos) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (size_t i = from; i < std::min(to, lines.size()); ++i) out << lines[i];
}

std::string sed_cut(const std::string& path, uint64_t from, uint64_t to, const std::string& out) {
  if (from >= to) return run(": > '" + out + "'");
  return run("sed -n '" + std::to_string(from + 1) + "," + std::to_string(to) + "p' '" + path + "' > '" + out + "'");
}

}  // namespace

TEST(SeqRealDiff, ChangeListFollowsEditsOfOneSide) {
  if (system("diff --version > /dev/null 2>&1") != 0 || system("sed --version > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "GNU diff and sed are needed";
  char dir_template[] = "/tmp/seq_real_diff_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string a_path = dir + "/a.txt", b_path = dir + "/b.txt";
  // Two real texts that share much: a source file and a reworked copy.
  const std::vector<std::string> a = read_lines(std::string(BIVANE_SOURCE_DIR) + "/foundation/core/qel_storage.h");
  ASSERT_GT(a.size(), 300u);
  std::mt19937_64 rng(45);
  std::vector<std::string> b;
  for (size_t i = 0; i < a.size(); ++i) {
    const uint64_t r = rng() % 40;
    if (r == 0) continue;                                // dropped
    if (r == 1) b.push_back("// a line of the copy\n");  // added
    b.push_back(r == 2 ? "  // reworked: " + a[i] : a[i]);
  }
  write_lines(a_path, a);
  write_lines(b_path, b);
  const std::string first = run("diff '" + a_path + "' '" + b_path + "'");
  TChangeList* list = make_list(parse_normal(first, SPoint{{0, 0}}));
  ASSERT_GT(list->count(), 10u);

  for (int edit = 0; edit < 12; ++edit) {
    SCOPED_TRACE(edit);
    const std::vector<SChange> before = read_all(*list);
    // A random line splice of side 1.
    SSplice e;
    e.position = rng() % (b.size() + 1);
    e.removed = std::min<uint64_t>(rng() % 4, b.size() - e.position);
    e.inserted = rng() % 4;
    std::vector<std::string> fresh;
    for (uint64_t i = 0; i < e.inserted; ++i) fresh.push_back(rng() % 2 ? a[rng() % a.size()] : "new line " + std::to_string(edit) + "\n");
    b.erase(b.begin() + e.position, b.begin() + e.position + e.removed);
    b.insert(b.begin() + e.position, fresh.begin(), fresh.end());
    write_lines(b_path, b);

    const uint32_t range[2] = {0, list->count()};
    const SRange2 bounds = r2(0, 0, a.size(), b.size() - e.inserted + e.removed);
    SReplaceResult out;
    uint32_t rp, ip;
    SRange2 zone;
    list->replace_for_edit(1, e, range, 0, bounds, out, rp, ip, zone);
    list->splice_positions(1, e, rp, ip);
    // Changes before the replaced run are untouched, those after it moved.
    for (uint32_t i = 0; i < out.first; ++i) ASSERT_EQ(list->item(i), before[i]);
    const int64_t delta = int64_t(e.inserted) - int64_t(e.removed);
    for (uint32_t i = out.first + out.removed; i < before.size(); ++i) {
      SChange moved = before[i];
      moved.start[1] += delta;
      moved.end[1] += delta;
      ASSERT_EQ(list->item(i - out.removed + out.inserted), moved) << i;
    }
    if (out.inserted) {
      // Compare the provisional zone again and splice the result in.
      ASSERT_EQ(sed_cut(a_path, zone.start[0], zone.end[0], dir + "/za.txt"), "\x01" "0");
      ASSERT_EQ(sed_cut(b_path, zone.start[1], zone.end[1], dir + "/zb.txt"), "\x01" "0");
      const std::string zone_diff = run("diff '" + dir + "/za.txt' '" + dir + "/zb.txt'");
      CombStorage<SChange> comb;
      fill(comb, parse_normal(zone_diff, zone.start));
      SReplaceResult spliced;
      list->splice(zone, comb, spliced);
    }
    // Rebuild side 1 from side 0, the list and side 1's changed lines.
    std::vector<std::string> rebuilt;
    uint64_t x = 0;
    for (uint32_t i = 0; i < list->count(); ++i) {
      const SChange c = list->item(i);
      ASSERT_LE(x, c.start[0]);
      for (; x < c.start[0]; ++x) rebuilt.push_back(a[x]);
      for (uint64_t y = c.start[1]; y < c.end[1]; ++y) rebuilt.push_back(b[y]);
      x = c.end[0];
    }
    for (; x < a.size(); ++x) rebuilt.push_back(a[x]);
    write_lines(dir + "/rebuilt.txt", rebuilt);
    ASSERT_EQ(run("cmp '" + dir + "/rebuilt.txt' '" + b_path + "'"), "\x01" "0");
  }
  list->release();
  run("rm -rf '" + dir + "'");
}
