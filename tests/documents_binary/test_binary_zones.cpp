// The zones of interest of a three-way binary comparison, judged by GNU
// diff3 over one-byte-a-line dumps of the files: the conflicting zones are
// its "====" hunks, the other differences its "====1/2/3" hunks, and the
// zone search steps through them; the couples' change lists.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/doc_kind.h"
#include "tests/documents_binary/binary_comparison_fixture.h"

namespace {

using binary_fixture::BinaryComparison;
using binary_fixture::Document;
using Qel::Differentiation::Seq::SZoneOfInterest;

// One hunk on the left file: [start, end) and whether all three differ.
struct SHunk {
  int64_t start;
  int64_t end;
  bool conflict;
  friend bool operator==(const SHunk&, const SHunk&) = default;
};

std::string describe(const std::vector<SHunk>& hunks) {
  std::string out;
  for (const SHunk& h : hunks)
    out += (h.conflict ? " C" : " D") + std::to_string(h.start) + "-" + std::to_string(h.end);
  return out;
}

// diff3's hunks of the dumps, by their lines in the first file (left). It
// reads the older file twice: the dumps are files.
std::vector<SHunk> diff3_hunks(const std::string& left, const std::string& base, const std::string& right) {
  std::string command = "diff3";
  for (const std::string* path : {&left, &base, &right}) {
    (void)command_output("od -An -v -tx1 -w1 " + shell_quoted(*path) + " > " + shell_quoted(*path + ".od"));
    command += " " + shell_quoted(*path + ".od");
  }
  std::istringstream lines(command_output(command));
  std::vector<SHunk> hunks;
  std::string line;
  bool pending = false;
  bool conflict = false;
  while (std::getline(lines, line)) {
    if (line.rfind("====", 0) == 0) {
      pending = true;
      conflict = line == "====";
      continue;
    }
    if (!pending || line.rfind("1:", 0) != 0) continue;
    pending = false;
    // "1:Nc", "1:N,Mc" or "1:Na" (an insertion after line N).
    const std::string range = line.substr(2, line.size() - 3);
    const char op = line.back();
    const size_t comma = range.find(',');
    const int64_t first = std::stoll(range.substr(0, comma));
    const int64_t last = comma == std::string::npos ? first : std::stoll(range.substr(comma + 1));
    if (op == 'a')
      hunks.push_back({first, first, conflict});
    else
      hunks.push_back({first - 1, last, conflict});
  }
  return hunks;
}

bool have_tools() {
  for (const char* tool : {"diff3", "od"})
    if (command_output(std::string("command -v ") + tool).empty()) return false;
  return true;
}

class BinaryZones : public BinaryComparison {
 protected:
  // Equal lengths, substitutions only, at least 16 bytes apart: left only
  // at 20, right only at 60-62, both alike at 100, both differently at
  // 140-141 and at 250.
  void SetUp() override {
    BinaryComparison::SetUp();
    binary(*options).comparison.resync_after_change = false;
    std::string b = random_bytes(300, 7);
    std::string l = b, r = b;
    const auto flip = [](std::string& s, size_t at, char with) { s[at] = char(s[at] ^ with); };
    flip(l, 20, 0x11);
    for (size_t at : {60, 61, 62}) flip(r, at, 0x22);
    flip(l, 100, 0x33);
    flip(r, 100, 0x33);
    for (size_t at : {140, 141}) {
      flip(l, at, 0x44);
      flip(r, at, 0x55);
    }
    flip(l, 250, 0x66);
    flip(r, 250, 0x77);
    left = file("left", l);
    right = file("right", r);
    base = file("base", b);
  }
  // The zones with differences, on the left file.
  static std::vector<SHunk> differing_zones(const Document& document, uint32_t left_index) {
    std::vector<SHunk> out;
    const auto* zones = document.get_zones_of_interest();
    if (!zones) return out;
    for (uint32_t i = 0; i < zones->count(); ++i) {
      const uint32_t word = zones->metadata(i).word;
      if (!(word & 1u)) continue;
      out.push_back({int64_t(zones->position(2 * i, left_index)), int64_t(zones->position(2 * i + 1, left_index)),
                     Document::zone_class(word) == 2});
    }
    return out;
  }
  static uint32_t index_of(const Document& document, int32_t file) {
    std::vector<int32_t> files;
    document.get_compared_files(files);
    return uint32_t(std::find(files.begin(), files.end(), file) - files.begin());
  }

  std::string left, right, base;
};

TEST_F(BinaryZones, ConflictsAreTheAllDifferentHunksOfDiff3) {
  if (!have_tools()) GTEST_SKIP() << "diff3 or od missing";
  const std::vector<SHunk> expected = diff3_hunks(left, base, right);
  ASSERT_EQ(describe(expected), " D20-21 D60-63 D100-101 C140-142 C250-251");
  for (const int32_t kind : {QxDocumentKind::kDiff3, QxDocumentKind::kMerge3}) {
    const QelSmartPtr<Document> document = open(kind, left, right, base);
    ASSERT_TRUE(document);
    step_until_idle(*document);
    std::vector<int32_t> files;
    document->get_compared_files(files);
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(describe(differing_zones(*document, index_of(*document, 0))), describe(expected)) << kind;
  }
}

TEST_F(BinaryZones, TheSearchStepsThroughTheHunksBothWays) {
  if (!have_tools()) GTEST_SKIP() << "diff3 or od missing";
  const std::vector<SHunk> hunks = diff3_hunks(left, base, right);
  const QelSmartPtr<Document> document = open(QxDocumentKind::kDiff3, left, right, base);
  ASSERT_TRUE(document);
  step_until_idle(*document);
  const uint32_t k = index_of(*document, 0);
  // The answer diff3's hunks give: forward the first one starting after the
  // position, backward the last one ending before it.
  const auto expected = [&](bool forward, int64_t at, bool conflicts_only) -> int64_t {
    int64_t answer = -2;
    for (const SHunk& h : hunks) {
      if (conflicts_only && !h.conflict) continue;
      if (forward && h.start > at) return h.start;
      if (!forward && h.end < at) answer = h.start;
    }
    return answer;
  };
  std::vector<int64_t> positions = {-1, 0, 299};
  for (const SHunk& h : hunks) {
    positions.push_back(h.start);               // at the start
    if (h.end - h.start > 1) positions.push_back(h.start + 1);  // inside
    positions.push_back(h.end);                 // at the end
    positions.push_back(h.end + 5);             // between
  }
  for (const int32_t navigation : {Document::kNavigateDifferences, Document::kNavigateConflicts,
                                   Document::kNavigateUnresolved}) {
    for (const bool forward : {true, false}) {
      for (const int64_t at : positions) {
        Qel::SPointDyn point(3, 0);
        point.set(k, uint64_t(at));
        SZoneOfInterest zone;
        zone.metadata.word = 0xABCDu;
        const bool found = document->find_zone(forward, point, k, navigation, zone);
        const int64_t want = expected(forward, at, navigation != Document::kNavigateDifferences);
        const std::string where = std::to_string(navigation) + (forward ? " forward from " : " backward from ") +
                                  std::to_string(at);
        if (want == -2) {
          EXPECT_FALSE(found) << where;
          EXPECT_EQ(zone.metadata.word, 0xABCDu) << where << ": the out record is untouched";
        } else {
          ASSERT_TRUE(found) << where;
          EXPECT_EQ(int64_t(zone.start.item(k)), want) << where;
          EXPECT_TRUE(Document::zone_qualifies(zone.metadata.word, navigation)) << where;
        }
      }
    }
  }
  // The call takes the array over: a shared one is copied, the caller's
  // unknown position stays as it was.
  Qel::SPointDyn shared(3, Qel::SPointDyn::kUnknown);
  const Qel::SPointDyn kept = shared;
  SZoneOfInterest zone;
  ASSERT_TRUE(document->find_zone(true, shared, k, Document::kNavigateDifferences, zone));
  EXPECT_EQ(zone.start.item(k), 20u);
  EXPECT_EQ(kept.item(k), Qel::SPointDyn::kUnknown);
  EXPECT_FALSE(document->find_zone(true, shared, 7, Document::kNavigateDifferences, zone)) << "no such file";
}

TEST_F(BinaryZones, ZoneClassesAndQualification) {
  struct Case {
    uint32_t word;
    int32_t zone_class;
    bool qualifies[3];
  };
  // Bits: 0 differences, 2-3 state, 4 solved, 5 draft.
  const Case cases[] = {
      {0x0u, 0, {false, false, false}},          // equal, not mergeable
      {0x1u, 2, {true, true, true}},             // differs, not mergeable: a conflict
      {0x1u | 1u << 2, 1, {true, false, false}}, // differs, mergeable from one side
      {0x1u | 1u << 2 | 1u << 5, 2, {true, true, true}},  // a draft is a conflict
      {0x1u | 1u << 4, 2, {true, true, false}},  // a solved conflict
      {2u << 2, 4, {true, false, false}},        // not compared yet: never a conflict
      {0x1u | 2u << 2 | 1u << 5, 4, {true, false, false}},
      {3u << 2, 0, {false, false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Document::zone_class(c.word), c.zone_class) << c.word;
    for (int32_t navigation = 0; navigation < 3; ++navigation)
      EXPECT_EQ(Document::zone_qualifies(c.word, navigation), c.qualifies[navigation]) << c.word << "/" << navigation;
  }
}

TEST_F(BinaryZones, CoupleChangesAreLookedUpBothWays) {
  const QelSmartPtr<Document> document = open(QxDocumentKind::kDiff3, left, right, base);
  ASSERT_TRUE(document);
  step_until_idle(*document);
  bool swapped = true;
  const auto* direct = document->get_couple_changes(0, 1, swapped);
  ASSERT_NE(direct, nullptr);
  EXPECT_FALSE(swapped);
  // Left and right differ at 20, 60-62, 140-141 and 250; the merge puts
  // the ancestor's change at 100 on the couple too, matched (bit 0).
  std::string listed;
  for (uint32_t i = 0; i < direct->count(); ++i) {
    const auto c = direct->item(i);
    listed += " " + std::to_string(c.start[0]) + "-" + std::to_string(c.end[0]) + "/" + std::to_string(c.flags & 1u);
  }
  EXPECT_EQ(listed, " 20-21/0 60-63/0 100-101/1 140-142/0 250-251/0");
  const auto* reverse = document->get_couple_changes(1, 0, swapped);
  EXPECT_EQ(reverse, direct);
  EXPECT_TRUE(swapped);
  EXPECT_EQ(document->get_couple_changes(0, 5, swapped), nullptr);
  EXPECT_FALSE(swapped);

  const QelSmartPtr<Document> single = open(QxDocumentKind::kShow, left, "");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->get_couple_changes(0, 1, swapped), nullptr);
  EXPECT_EQ(single->get_zones_of_interest(), nullptr);
  SZoneOfInterest zone;
  EXPECT_FALSE(single->find_zone(true, Qel::SPointDyn(1, 0), 0, Document::kNavigateDifferences, zone));
}

}  // namespace
