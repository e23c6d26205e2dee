// Zones of interest of a real three-file chain against GNU diff3: a real
// text and two versions edited by sed scripts go through diff3 with a
// wrapper that logs its two diffs; the zones of the chain built from them
// are diff3's hunks on every file. The middle file is then edited far from
// every hunk and diff3 run again: splice_edit, mark_changed for the two
// couples and update give diff3's new hunks. GNU diff3 compares both other
// files with the third one, so the middle of the chain is the file both
// logged diffs share, whichever it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/seq/seq_zones.h"
#include "seq_diff3_util.h"

using namespace seqdiff3;
using Qel::SPointDyn;

namespace {

Ranges zones_on(const ZoneOfInterestList& list, uint32_t file) {
  Ranges v;
  const ZoneOfInterestList::SideView side = list.side_view(file);
  for (uint32_t i = 0; i < side.count(); ++i) v.push_back({side.at(i).start, side.at(i).end});
  return v;
}

SPointDyn ends_of(const Diff3Run& r) {
  SPointDyn p(3);
  for (uint32_t j = 0; j < 3; ++j) p.set(j, r.lines[r.files[j]]);
  return p;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    v.push_back(text.substr(at, nl - at + 1));
    at = nl + 1;
  }
  return v;
}

// The stretch between two neighbouring associations of a couple that holds
// [from, to) on side s.
bool change_around(const IAssociationListConst& list, int s, uint64_t from, uint64_t to, SRange2& out) {
  for (uint32_t i = 0; i + 1 < list.count(); ++i) {
    const SRange2 a = list.item(i), b = list.item(i + 1);
    if (a.end[s] <= from && to <= b.start[s]) {
      out = r2(a.end[0], a.end[1], b.start[0], b.start[1]);
      return true;
    }
  }
  return false;
}

}  // namespace

TEST(ZoneDiff3, ZonesAreDiff3HunksBeforeAndAfterAnEdit) {
  if (!tools_present()) GTEST_SKIP() << "GNU diff3 and sed are needed";
  TempDir dir("seq_zones_diff3");
  const std::string older = dir.file("older.txt"), mine = dir.file("mine.txt"), yours = dir.file("yours.txt");
  ASSERT_EQ(run("cp '" + std::string(BIVANE_SOURCE_DIR) + "/foundation/core/qel_storage.h' '" + older + "'"),
            "\x01" "0");
  // Lines dropped, reworked and added in both versions, some at the same
  // places, with long untouched stretches between.
  ASSERT_EQ(run("sed -e '5~97d' -e '11~83s/$/ \\/\\/ mine/' -e '50~131a\\// added in mine' -e '300,305d' '" + older +
                "' > '" + mine + "'"),
            "\x01" "0");
  ASSERT_EQ(run("sed -e '7~101d' -e '11~83s/$/ \\/\\/ yours/' -e '52~131a\\// added in yours' -e '300,302d' "
                "-e '400~153i\\// inserted in yours' '" + older + "' > '" + yours + "'"),
            "\x01" "0");
  const std::string names[3] = {mine, older, yours};
  const Diff3Run before(dir.file(""), names, "a");
  ASSERT_EQ(before.error, "");
  ASSERT_GT(before.hunks[0].size(), 10u);
  const Diff3Chain chain_before(before);
  const int* files = before.files;
  const int shared = files[1];  // the file both diffs hold: chain file 1
  ASSERT_TRUE(shared >= 0 && shared < 3);
  ASSERT_TRUE(files[0] != shared && files[2] != shared && files[0] != files[2]);

  const SPointDyn start(3, 0), end = ends_of(before);
  ZoneOfInterestList list;
  list.reset(start, end);
  SPointPair extent;
  SReplaceResult result;
  list.update(chain_before.chain(), start, end, extent, result, nullptr);
  EXPECT_EQ(result, (SReplaceResult{0, 0, list.count()}));
  for (uint32_t j = 0; j < 3; ++j) {
    SCOPED_TRACE(names[files[j]]);
    EXPECT_EQ(zones_on(list, j), before.hunks[files[j]]);
  }

  // The middle of the longest stretch of the shared file between hunks:
  // two lines there become three.
  const Ranges& middle = before.hunks[shared];
  uint64_t best = 0, at = 0;
  for (size_t i = 0; i + 1 < middle.size(); ++i)
    if (middle[i + 1].start - middle[i].end > best) {
      best = middle[i + 1].start - middle[i].end;
      at = middle[i].end + best / 2;
    }
  ASSERT_GE(best, 30u);
  std::vector<std::string> text = lines_of(slurp(names[shared]));
  text.erase(text.begin() + at, text.begin() + at + 2);
  text.insert(text.begin() + at, {"// one\n", "// two\n", "// three\n"});
  const std::string edited = dir.file("edited.txt");
  std::string joined;
  for (const std::string& l : text) joined += l;
  write_file(edited, joined);
  std::string names2[3] = {mine, older, yours};
  names2[shared] = edited;
  const Diff3Run after(dir.file(""), names2, "b");
  ASSERT_EQ(after.error, "");
  ASSERT_EQ(std::vector<int>(after.files, after.files + 3), std::vector<int>(files, files + 3));

  // diff3's other hunks stay (moved by one line on the shared file after
  // the edit), one hunk more at the edit.
  uint32_t k = 0;
  while (k < middle.size() && middle[k].end <= at) ++k;
  for (uint32_t f = 0; f < 3; ++f) {
    Ranges expected = before.hunks[f];
    if (int(f) == shared)
      for (SRange1& r : expected)
        if (r.start > at) r = {r.start + 1, r.end + 1};
    Ranges got = after.hunks[f];
    ASSERT_EQ(got.size(), expected.size() + 1);
    got.erase(got.begin() + k);
    EXPECT_EQ(got, expected) << names2[f];
  }
  EXPECT_EQ(after.hunks[shared][k], (SRange1{at, at + 3}));

  // The edit of the shared file (chain file 1), then the two couples
  // compared again, then the update.
  SPointPair zone;
  list.splice_edit(1, {at, 2, 3}, start, end, 0, SZoneOfInterestMetadata(), zone, result);
  EXPECT_EQ(result, (SReplaceResult{k, 0, 1}));
  const SPointDyn end2 = ends_of(after);
  const Diff3Chain chain_after(after);
  const SComparisonChain chain = chain_after.chain();
  for (uint32_t c = 0; c < 2; ++c) {
    SRange2 changed;
    ASSERT_TRUE(change_around(chain.list(c), c == 0 ? 1 : 0, at, at + 3, changed)) << c;
    list.mark_changed(c, c + 1, changed);
  }
  list.update(chain, start, end2, extent, result, nullptr);
  EXPECT_EQ(result, (SReplaceResult{k, 1, 1}));
  EXPECT_FALSE(list.has_dirty());
  EXPECT_EQ(extent.first, zone.first);
  EXPECT_EQ(extent.second, zone.second);
  for (uint32_t j = 0; j < 3; ++j) {
    SCOPED_TRACE(names2[files[j]]);
    EXPECT_EQ(zones_on(list, j), after.hunks[files[j]]);
  }
}
