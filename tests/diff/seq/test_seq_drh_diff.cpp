// The hash-anchored resynchronising diff along the controller's road: the
// changes it leaves between the runs it finds (the choice between
// candidates, collisions, ends of the zone, sampled anchors), its failures,
// the anchor window itself, its parameter record and the algorithm choice
// of the binary comparison.
#include <gtest/gtest.h>

#include <wx/object.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "diff/seq/seq_algorithm_choice.h"
#include "diff/seq/seq_drh_diff.h"
#include "diff/seq/seq_match_space.h"
#include "diff/seq/seq_test_util.h"
#include "seq_engine_util.h"

namespace {

using namespace seqtest;
using Changes = std::vector<std::array<uint64_t, 4>>;  // start0, end0, start1, end1

struct SSettings {
  uint32_t minimal_match = 4;
  uint32_t max_resync_distance = 16384;
  uint32_t sampling_bits = 0;
  uint32_t max_changes = 0xFFFFFFFFu;
};

QelSmartPtr<DRHDiff> make_drh(const SSettings& settings) {
  QelSmartPtr<DRHDiff> drh(new DRHDiff);
  QelSmartPtr<DRHDiff::SParameters> p(new DRHDiff::SParameters);
  p->minimal_match = settings.minimal_match;
  p->max_resync_distance = settings.max_resync_distance;
  p->anchor_sampling_bits = settings.sampling_bits;
  p->max_changes = settings.max_changes;
  drh->set_parameters(p.get());
  return drh;
}

SRoadResult drh_road(Input& a, Input& b, uint64_t length0, uint64_t length1, const SSettings& settings,
                     QelRunnableBreaker* breaker = nullptr, bool active = true,
                     RecordingProgress* progress = nullptr) {
  QelSmartPtr<DRHDiff> drh = make_drh(settings);
  return algorithm_road(*drh, a, b, r2(0, 0, length0, length1), breaker, active, progress);
}

SRoadResult drh_road(const std::string& a, const std::string& b, const SSettings& settings) {
  auto ia = bytes_input(a), ib = bytes_input(b);
  return drh_road(*ia, *ib, a.size(), b.size(), settings);
}

Changes changes_of(const std::vector<SChange>& leaves) {
  Changes v;
  for (const SChange& c : leaves) v.push_back({c.start[0], c.end[0], c.start[1], c.end[1]});
  return v;
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Two windows of four bytes with the same rolling hash.
const std::string kCollide1("\xC8\xE6\x0A\x32", 4);
const std::string kCollide2("\x67\x10\x96\x43", 4);

TEST(DRHDiff, ChangesLeftBetweenTheRunsFound) {
  struct Case {
    const char* what;
    std::string a, b;
    SSettings settings;
    Changes changes;
  };
  const std::string x10 = "0123456789";
  const std::vector<Case> cases = {
      {"identical zones: the prefix covers everything", "abcdefgh", "abcdefgh", {}, {}},
      {"a block inserted on side 1, the run after it longer", x10 + "abcdefghij", x10 + "XYZ" + "abcdefghij", {},
       {{10, 10, 10, 13}}},
      {"a block deleted from side 1", x10 + "XYZ" + "abcdefghij", x10 + "abcdefghij", {}, {{10, 13, 10, 10}}},
      {"the run after an insertion shorter than it: the last candidate", "0123abcd", "0123XXXXXXXXabcd", {},
       {{4, 4, 4, 12}}},
      {"a replaced block", x10 + "PQRS" + "abcdefghij", x10 + "uvwxyz" + "abcdefghij", {}, {{10, 14, 10, 16}}},
      {"equal scores on both sides: side 1's candidate wins", "abcdefgh12345678", "12345678abcdefgh", {},
       {{0, 8, 0, 0}, {16, 16, 8, 16}}},
      {"same-hash anchors: only the first verified one is scored", "#abcdefghijklmn", "$abcd0abcdefghijklmn", {},
       {{0, 1, 0, 1}, {5, 5, 5, 10}}},
      {"an equal score within a side keeps the older anchor's candidate", "abcdEFGHIJK", "wxyzabcd%bcdEFGHIJK", {},
       {{0, 0, 0, 4}, {4, 4, 8, 12}}},
      {"a hash collision is verified and the chain goes on", "#" + kCollide1 + "tail1234",
       "$" + kCollide2 + kCollide1 + "tail1234", {}, {{0, 1, 0, 5}}},
      {"a hash collision alone resynchronises nothing", "#" + kCollide1 + "@@@@", "$" + kCollide2 + "%%%%", {},
       {{0, 9, 0, 9}}},
      {"a remainder shorter than the window after the prefix", "abcdefXY", "abcdefZ", {}, {{6, 8, 6, 7}}},
      {"a prefix shorter than the minimal match stays in the change", "abXdefghij", "abYdefghij", {},
       {{0, 3, 0, 3}}},
      {"no distance: only the common prefix", "abcdefghXijklmnop", "abcdefghYijklmnop", {1, 0}, {{8, 17, 8, 17}}},
      {"a distance of 16 finds the rest", "abcdefghXijklmnop", "abcdefghYijklmnop", {1, 16}, {{8, 9, 8, 9}}},
      {"a minimal match of 0 counts as 1", "abcdefghXijklmnop", "abcdefghYijklmnop", {0, 16}, {{8, 9, 8, 9}}},
      {"no anchor can resynchronise beyond the distance", x10 + "XXXXXXXXXXXX" + "abcdefgh",
       x10 + "abcdefgh", {4, 8}, {{10, 30, 10, 18}}},
      {"one side empty", "", "abcdefgh", {}, {{0, 0, 0, 8}}},
  };
  for (const Case& c : cases) {
    const SRoadResult r = drh_road(c.a, c.b, c.settings);
    EXPECT_EQ(r.code, 0) << c.what;
    EXPECT_EQ(changes_of(r.leaves), c.changes) << c.what;
    EXPECT_EQ(r.progress, c.a.size() + c.b.size()) << c.what << ": the receiver ends at the whole zone";
  }
}

// Items of two positions: anchors are taken every item, the window is
// 2 × minimal match positions, the counts are whole items.
TEST(DRHDiff, Utf16InputsAnchorEveryItem) {
  const std::string a = utf16("0123456789abcdefghij"), b = utf16("0123456789XYabcdefghij");
  auto ia = bytes_input(a, QelEncoding::utf16), ib = bytes_input(b, QelEncoding::utf16);
  SSettings settings;
  settings.minimal_match = 2;
  const SRoadResult r = drh_road(*ia, *ib, 20, 22, settings);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(changes_of(r.leaves), (Changes{{10, 10, 10, 12}}));
}

// The hashing span is sampling modulus × item width × distance in 64 bits:
// with sampling bits 2 (modulus 3) and a distance of 1,431,655,766 it is
// 2^32 + 2, which as a 32-bit product leaves a span of 2 positions and no
// anchor at all.
TEST(DRHDiff, SampledAnchorsWithASpanAbove32Bits) {
  const std::string a = random_bytes(4000, 1);
  std::string b = a;
  b.insert(1000, random_bytes(100, 2));
  SSettings settings;
  settings.sampling_bits = 2;
  settings.max_resync_distance = 1431655766u;
  const SRoadResult r = drh_road(a, b, settings);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(changes_of(r.leaves), (Changes{{1000, 1000, 1000, 1100}}));
  settings.sampling_bits = 12;  // modulus 4093: too few anchors in 4000 bytes to find the rest
  settings.max_resync_distance = 16384;
  const SRoadResult sparse = drh_road(a, b, settings);
  ASSERT_EQ(sparse.leaves.size(), 1u);
  EXPECT_EQ(sparse.leaves[0].start[0], 1000u);
}

// Reports are counted by the result space: the prefix logs the zone and the
// rest (2), the next report a gap and a rest (4).
TEST(DRHDiff, ChangeLimitDroppedReportAndBreakerEndTheRunWith1004) {
  const std::string a = "abcdXefghYijklZmnop", b = "abcdQefghRijklSmnop";
  const SRoadResult all = drh_road(a, b, {});
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(changes_of(all.leaves), (Changes{{4, 5, 4, 5}, {9, 10, 9, 10}, {14, 15, 14, 15}}));

  for (uint32_t limit : {2u, 4u, 6u}) {
    SSettings settings;
    settings.max_changes = limit;
    auto ia = bytes_input(a), ib = bytes_input(b);
    const SRoadResult r = drh_road(*ia, *ib, a.size(), b.size(), settings);
    EXPECT_EQ(r.code, QEL_ERR_CANCELED) << limit;
    EXPECT_EQ(r.space->log_count(), limit) << "nothing is stored after the report that reached the limit";
  }
  SSettings unlimited;
  unlimited.max_changes = 9;
  EXPECT_EQ(drh_road(a, b, unlimited).code, 0);

  auto ia = bytes_input(a), ib = bytes_input(b);
  const SRoadResult inactive = drh_road(*ia, *ib, a.size(), b.size(), {}, nullptr, false);
  EXPECT_EQ(inactive.code, QEL_ERR_CANCELED);

  class StopAt final : public QelRunnableBreaker {
   public:
    bool keep_going() override { return ++asked < stop_at; }
    int asked = 0;
    int stop_at = 2;
  } breaker;
  const SRoadResult stopped = drh_road(*ia, *ib, a.size(), b.size(), {}, &breaker);
  EXPECT_EQ(stopped.code, QEL_ERR_CANCELED);
  EXPECT_EQ(breaker.asked, 2) << "asked once per equal run found after the prefix";
}

// Two unrelated files: no candidate ever, both windows slide to the end;
// the breaker is asked every 100000 slides.
TEST(DRHDiff, SlidingWithoutACandidateAsksTheBreaker) {
  const std::string a = random_bytes(300000, 7), b = random_bytes(300000, 8);
  auto ia = bytes_input(a), ib = bytes_input(b);
  class Counting final : public QelRunnableBreaker {
   public:
    bool keep_going() override { return ++asked < stop_at; }
    int asked = 0;
    int stop_at = 1000;
  } going, stopping;
  stopping.stop_at = 1;
  SSettings settings;
  settings.minimal_match = 8;
  const SRoadResult done = drh_road(*ia, *ib, a.size(), b.size(), settings, &going);
  EXPECT_EQ(done.code, 0);
  EXPECT_EQ(going.asked, 2);
  EXPECT_EQ(changes_of(done.leaves), (Changes{{0, 300000, 0, 300000}}));
  const SRoadResult stopped = drh_road(*ia, *ib, a.size(), b.size(), settings, &stopping);
  EXPECT_EQ(stopped.code, QEL_ERR_CANCELED);
  EXPECT_EQ(stopping.asked, 1);
}

// A stop asked while an input counts a long equal run: that count's 1004 is
// the run's result, in the common prefix and in the verification of a
// candidate after a change; nothing more is reported.
TEST(DRHDiff, AStopDuringAnEqualRunCountIsTheResult) {
  class StopAtOnce final : public QelRunnableBreaker {
   public:
    bool keep_going() override {
      ++asked;
      return false;
    }
    int asked = 0;
  };
  const std::string a = random_bytes(250000, 11);
  const std::string b = "XYZ" + a;
  for (const std::string* second : {&a, &b}) {
    auto ia = bytes_input(a), ib = bytes_input(*second);
    StopAtOnce breaker;
    const SRoadResult r = drh_road(*ia, *ib, a.size(), second->size(), {}, &breaker);
    EXPECT_EQ(r.code, QEL_ERR_CANCELED) << second->size();
    EXPECT_EQ(breaker.asked, 1) << second->size();
    EXPECT_EQ(r.space->log_count(), 1u) << second->size() << ": only the zone the space was filled with";
  }
}

TEST(DRHDiff, ProgressNeverDecreasesAndEndsAtTheWholeZone) {
  const std::string a = random_bytes(300000, 3);
  std::string b = a;
  b.erase(100000, 500);
  b.insert(200000, random_bytes(700, 4));
  auto ia = bytes_input(a), ib = bytes_input(b);
  RecordingProgress progress;
  const SRoadResult r = drh_road(*ia, *ib, a.size(), b.size(), {}, nullptr, true, &progress);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(changes_of(r.leaves), (Changes{{100000, 100500, 100000, 100000}, {200500, 200500, 200000, 200700}}));
  ASSERT_FALSE(progress.values.empty());
  EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
  EXPECT_EQ(progress.values.back(), a.size() + b.size());
}

// A zone that starts inside the files: progress counts from its begins.
TEST(DRHDiff, ZoneInsideTheFiles) {
  const std::string a = "ZZZZZZ" + std::string("abcdXefgh"), b = "YY" + std::string("abcdQefgh");
  auto ia = bytes_input(a), ib = bytes_input(b);
  QelSmartPtr<DRHDiff> drh = make_drh({});
  RecordingProgress progress;
  const SRoadResult r = algorithm_road(*drh, *ia, *ib, r2(6, 2, a.size(), b.size()), nullptr, true, &progress);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(changes_of(r.leaves), (Changes{{10, 11, 6, 7}}));
  EXPECT_EQ(progress.values.back(), 9u + 9u);
}

// An input without a text is inconsistent: QEL_ERR_INCONSISTENT, nothing reported.
TEST(DRHDiff, AnInputWithoutATextFailsWith1003) {
  class NoText final : public Input {
   public:
    QelTextEnumerator::Ptr get_text() override { return {}; }
    uint32_t item_width() override { return 1; }
    CoordinateSpacePtr get_coordinate_space() override { return {}; }
  };
  QelSmartPtr<NoText> none(new NoText);
  auto text = bytes_input("abcd");
  QelSmartPtr<DRHDiff> drh = make_drh({});
  QelSmartPtr<IndirectMatchSpace> match_space(new IndirectMatchSpace);
  QelSmartPtr<ResultSpace> space(new ResultSpace);
  SComparedZone zone;
  zone.end[0] = zone.end[1] = 4;
  Input* const pair[2] = {text.get(), none.get()};
  int32_t code = 0;
  EXPECT_EQ(*drh->run(&code, pair, zone, *match_space, *space, nullptr, nullptr), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(space->log_count(), 0u);
}

// --- The anchor window ----------------------------------------------------------

// Every anchor is reachable from its slot's head, chains run in increasing
// position order and end at the slot's tail.
void expect_chains_hold(const DRHDiff::AnchorWindow& w) {
  for (uint64_t i = 0; i < w.anchor_count(); ++i) {
    const DRHDiff::SPositionedHash& a = w.anchor(i);
    bool found = false;
    uint64_t last = 0;
    bool first = true;
    uint32_t tail = DRHDiff::kNone;
    for (uint32_t c = w.chain_head(a.hash); c != DRHDiff::kNone; c = w.at(c).next) {
      if (!first) {
        EXPECT_GT(w.at(c).position, last);
      }
      first = false;
      last = w.at(c).position;
      found = found || w.at(c).position == a.position;
      tail = c;
    }
    EXPECT_TRUE(found) << "anchor at " << a.position;
    EXPECT_EQ(tail, w.chain_tail(a.hash));
    if (i) {
      EXPECT_GT(a.position, w.anchor(i - 1).position);
    }
  }
}

TEST(DRHDiffAnchorWindow, SampledAnchorsAreTheWindowStartsTheModulusDivides) {
  const std::string text = random_bytes(5000, 5);
  auto input = bytes_input(text);
  DRHDiff::AnchorWindow w;
  w.init(16384, 3, 4, *input, 0, text.size());
  EXPECT_EQ(w.sampling_modulus(), 7u);
  EXPECT_EQ(w.window_length(), 4u);
  EXPECT_EQ(w.span(), 7u * 16384u);
  w.restart_at(10);
  RollingBlockHash hash(4);
  std::vector<uint64_t> expected;
  for (uint64_t p = 10; p + 4 <= text.size(); ++p)
    if (hash.hash(reinterpret_cast<const uint8_t*>(text.data()) + p) % 7 == 0) expected.push_back(p);
  std::vector<uint64_t> got;
  for (uint64_t i = 0; i < w.anchor_count(); ++i) {
    got.push_back(w.anchor(i).position);
    EXPECT_EQ(w.anchor(i).hash, hash.hash(reinterpret_cast<const uint8_t*>(text.data()) + w.anchor(i).position));
  }
  EXPECT_EQ(got, expected);
  expect_chains_hold(w);

  // Moving on drops the anchors before the position and keeps the rest.
  w.advance_to(2000);
  EXPECT_EQ(w.base(), 2000u);
  ASSERT_GT(w.anchor_count(), 0u);
  EXPECT_GE(w.anchor(0).position, 2000u);
  EXPECT_EQ(w.anchor(w.anchor_count() - 1).position, expected.back());
  expect_chains_hold(w);
  // Past the newest anchor: a restart there.
  w.advance_to(4999);
  EXPECT_EQ(w.anchor_count(), 0u);
  EXPECT_EQ(w.base(), 4999u);
}

// A unit's byte is the low 8 bits of its value, whatever the byte order:
// the same 16-bit values stored little- and big-endian give the same anchors,
// hashed over the values' low bytes (the high bytes all differ from them).
TEST(DRHDiffAnchorWindow, AUnitsByteIsItsLowByte) {
  std::mt19937 rng(9);
  std::string little, big, low;
  for (int k = 0; k < 600; ++k) {
    const auto lo = static_cast<uint8_t>(rng()), hi = static_cast<uint8_t>(lo ^ 0x5A);
    little += static_cast<char>(lo);
    little += static_cast<char>(hi);
    big += static_cast<char>(hi);
    big += static_cast<char>(lo);
    low += static_cast<char>(lo);
  }
  auto le = bytes_input(little, QelEncoding::utf16), be = bytes_input(big, QelEncoding::utf16_swapped);
  DRHDiff::AnchorWindow wl, wb;
  wl.init(16384, 0, 3, *le, 0, 600);
  wb.init(16384, 0, 3, *be, 0, 600);
  ASSERT_EQ(wl.item_width(), 2u);
  ASSERT_EQ(wb.item_width(), 2u);
  wl.restart_at(1);
  wb.restart_at(1);
  RollingBlockHash hash(6);
  ASSERT_EQ(wl.anchor_count(), (600u - 1 - 6) / 2 + 1);
  ASSERT_EQ(wb.anchor_count(), wl.anchor_count());
  for (uint64_t i = 0; i < wl.anchor_count(); ++i) {
    const uint64_t at = 1 + 2 * i;
    EXPECT_EQ(wl.anchor(i).position, at);
    EXPECT_EQ(wb.anchor(i).position, at);
    const uint32_t expected = hash.hash(reinterpret_cast<const uint8_t*>(low.data()) + at);
    EXPECT_EQ(wl.anchor(i).hash, expected) << at;
    EXPECT_EQ(wb.anchor(i).hash, expected) << at;
  }
}

TEST(DRHDiffAnchorWindow, TheRingHoldsAtMostItsCapacityAndRefills) {
  const std::string text = random_bytes(1000, 6);
  auto input = bytes_input(text);
  DRHDiff::AnchorWindow w;
  w.init(100, 0, 4, *input, 0, text.size());
  // The span is 100 positions: window starts 0 to 96.
  w.restart_at(0);
  ASSERT_EQ(w.anchor_count(), 97u);
  EXPECT_EQ(w.anchor(96).position, 96u);
  // The ring wraps: anchors 50 to 146 after moving to 50.
  w.advance_to(50);
  ASSERT_EQ(w.anchor_count(), 97u);
  EXPECT_EQ(w.anchor(0).position, 50u);
  EXPECT_EQ(w.anchor(96).position, 146u);
  expect_chains_hold(w);
  // Near the end only the window starts that fit are taken.
  w.restart_at(990);
  EXPECT_EQ(w.anchor_count(), 7u);
  EXPECT_EQ(w.anchor(6).position, 996u);
  w.clear_anchors();
  EXPECT_EQ(w.anchor_count(), 0u);
  EXPECT_EQ(w.chain_head(w.window_hash()), DRHDiff::kNone);
}

// The window links its chains only when reading its anchors in order costs
// more: the runs found are those of a window linked from the start, over
// single changes, insertions, repeated patterns (many anchors a hash), hash
// collisions, a long stretch without a match before the files meet again,
// and files with nothing in common (where the windows end up linking their
// chains).
TEST(DRHDiffAnchorWindow, LinkedLateOrFromTheStartTheSameRunsAreFound) {
  struct SFound {
    std::vector<std::array<uint64_t, 4>> runs;
    bool linked = false;
  };
  const auto search = [](const std::string& a, const std::string& b, uint32_t capacity, bool always) {
    auto ia = bytes_input(a), ib = bytes_input(b);
    Input* const inputs[2] = {ia.get(), ib.get()};
    DRHDiff::AnchorWindow w[2];
    const uint64_t ends[2] = {a.size(), b.size()};
    for (int s = 0; s < 2; ++s) {
      w[s].set_always_linked(always);
      w[s].init(capacity, 0, 4, *inputs[s], 0, ends[s]);
      w[s].restart_at(0);
    }
    QelSmartPtr<IndirectMatchSpace> space(new IndirectMatchSpace);
    DRHDiff::MonotoneProgress progress(nullptr, 0);
    SFound found;
    while (w[0].anchor_count() && w[1].anchor_count()) {
      SRange2 run;
      const int32_t code = DRHDiff::find_resync(w, inputs, ends, *space, progress, nullptr, run);
      found.linked = found.linked || w[0].late_links() || w[1].late_links();
      if (code == 1) break;
      EXPECT_EQ(code, 0);
      if (code != 0) break;
      found.runs.push_back({run.start[0], run.start[1], run.end[0], run.end[1]});
    }
    return found;
  };
  const std::string base = random_bytes(6000, 11);
  std::string changed = base, inserted;
  for (size_t p = 37; p < changed.size(); p += 97) changed[p] = static_cast<char>(changed[p] ^ 0x5A);
  for (size_t p = 0; p < base.size(); p += 700) inserted += base.substr(p, 700) + random_bytes(p % 50 + 1, p);
  std::string pattern, pattern_changed;
  for (int k = 0; k < 800; ++k) pattern += "abcab";
  pattern_changed = pattern;
  for (size_t p = 11; p < pattern_changed.size(); p += 333) pattern_changed[p] = 'Z';
  std::string collisions, collisions_b;
  for (int k = 0; k < 200; ++k) {
    collisions += kCollide1 + random_bytes(3, k);
    collisions_b += kCollide2 + random_bytes(3, k + 1000) + kCollide1;
  }
  struct Case {
    const char* what;
    std::string a, b;
    uint32_t capacity;
    bool links;
  };
  const std::vector<Case> cases = {
      {"one-byte changes", base, changed, 16384, false},
      {"insertions", base, inserted, 256, false},
      {"repeated patterns", pattern, pattern_changed, 64, false},
      {"hash collisions", collisions, collisions_b, 128, false},
      {"a long stretch without a match", random_bytes(3000, 12) + base, random_bytes(3000, 13) + base, 100, false},
      {"nothing in common", random_bytes(3000, 12), random_bytes(3000, 13), 100, true},
  };
  for (const Case& c : cases) {
    const SFound late = search(c.a, c.b, c.capacity, false);
    const SFound early = search(c.a, c.b, c.capacity, true);
    EXPECT_EQ(late.runs.empty(), c.links) << c.what;
    EXPECT_EQ(late.runs, early.runs) << c.what;
    if (c.links) {
      EXPECT_TRUE(late.linked) << c.what << ": reading in order went past its budget";
    }
  }
}

TEST(DRHDiffAnchorWindow, TableSizesAndSaturatedSpans) {
  const std::string big(0x100000 + 8, 'x');
  auto input = bytes_input(big);
  struct Row {
    uint32_t distance, bits;
    uint32_t table;
    uint64_t span;
  };
  const Row rows[] = {
      {0x100000, 0, 2097143, 0x100000},
      {16384, 0, 32749, 16384},
      {0, 0, 1, 0},
      {1431655766u, 2, 2097143, 4294967298ull},  // tables for the anchors the zone can hold
      {0xFFFFFFFFu, 31, 2097143, 2147483647ull * 0xFFFFFFFFull},
  };
  for (const Row& row : rows) {
    DRHDiff::AnchorWindow w;
    w.init(row.distance, row.bits, 1, *input, 0, big.size());
    EXPECT_EQ(w.table_size(), row.table) << row.distance;
    EXPECT_EQ(w.span(), row.span) << row.distance;
  }
  // Four positions an item: the product passes 2^64 and saturates.
  const std::string wide(64, 'y');
  auto utf32 = bytes_input(wide, QelEncoding::utf32);
  DRHDiff::AnchorWindow w;
  w.init(0xFFFFFFFFu, 31, 1, *utf32, 0, 16);
  EXPECT_EQ(w.item_width(), 4u);
  EXPECT_EQ(w.span(), ~uint64_t(0));
}

// The window's length in positions is the hash's 32-bit word: up to 2^32 - 1
// it is kept whole, past it the window is refused, never truncated.
TEST(DRHDiffAnchorWindow, WindowLengthsUpTo32BitsAndPast) {
  const std::string bytes(64, 'z');
  struct Row {
    uint32_t encoding;
    uint32_t minimal_match;
    uint64_t window;  // 0: refused
  };
  const Row rows[] = {
      {QelEncoding::raw_bytes, 0xFFFFFFFFu, 0xFFFFFFFFull},
      {QelEncoding::utf16, 0x7FFFFFFFu, 0xFFFFFFFEull},
      {QelEncoding::utf16, 0x80000000u, 0},
      {QelEncoding::utf32, 0x3FFFFFFFu, 0xFFFFFFFCull},
      {QelEncoding::utf32, 0x40000000u, 0},
      {QelEncoding::utf32, 0xFFFFFFFFu, 0},
  };
  for (const Row& row : rows) {
    auto input = bytes_input(bytes, row.encoding);
    DRHDiff::AnchorWindow w;
    const auto refused = thrown([&] { w.init(16384, 0, row.minimal_match, *input, 0, 16); });
    if (row.window == 0) {
      EXPECT_EQ(refused.first, QEL_ERR_INVALID_PARAMETER) << row.minimal_match;
      EXPECT_EQ(refused.second, "minimal match too long for the rolling hash's 32-bit window");
      continue;
    }
    ASSERT_EQ(refused.first, 0) << row.minimal_match;
    EXPECT_EQ(w.window_length(), row.window);
    w.restart_at(0);
    EXPECT_EQ(w.anchor_count(), 0u);  // no window start fits in the zone
  }
  // A run with such a window fails the same way and reports nothing.
  auto left = bytes_input(bytes, QelEncoding::utf16), right = bytes_input(bytes, QelEncoding::utf16);
  SSettings settings;
  settings.minimal_match = 0x80000000u;
  QelSmartPtr<DRHDiff> drh = make_drh(settings);
  QelSmartPtr<IndirectMatchSpace> match_space(new IndirectMatchSpace);
  QelSmartPtr<ResultSpace> space(new ResultSpace);
  SComparedZone zone;
  zone.end[0] = zone.end[1] = 64;
  Input* const pair[2] = {left.get(), right.get()};
  int32_t code = 0;
  EXPECT_EQ(thrown([&] { drh->run(&code, pair, zone, *match_space, *space, nullptr, nullptr); }).first,
            QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(space->log_count(), 0u);
}

// --- Parameters and the choice of the binary comparison ---------------------------

TEST(DRHDiff, ParametersAndTheirClassInformation) {
  QelSmartPtr<DRHDiff> drh(new DRHDiff);
  EXPECT_EQ(drh->count(), 1u);
  EXPECT_EQ(drh->parameters().anchor_sampling_bits, 0u);
  EXPECT_EQ(drh->parameters().max_resync_distance, 0x100000u);
  EXPECT_EQ(drh->parameters().minimal_match, 1u);
  EXPECT_EQ(drh->parameters().max_changes, 0xFFFFFFFFu);

  QelSmartPtr<DRHDiff::SParameters> p(new DRHDiff::SParameters);
  p->anchor_sampling_bits = 3;
  p->max_resync_distance = 77;
  p->minimal_match = 5;
  p->max_changes = 9;
  drh->set_parameters(p.get());
  EXPECT_EQ(drh->parameters().anchor_sampling_bits, 3u);
  EXPECT_EQ(drh->parameters().max_resync_distance, 77u);
  EXPECT_EQ(drh->parameters().minimal_match, 5u);
  EXPECT_EQ(drh->parameters().max_changes, 9u);
  EXPECT_EQ(drh->parameters().count(), 0u) << "the held copy keeps its own count";

  // Another class, or none, is refused and changes nothing.
  QelSmartPtr<PositionalMatchDiffAlgorithm::SParameters> other(new PositionalMatchDiffAlgorithm::SParameters);
  EXPECT_EQ(thrown([&] { drh->set_parameters(other.get()); }).first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(thrown([&] { drh->set_parameters(nullptr); }).first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(drh->parameters().max_resync_distance, 77u);

  // Clone: count 0, same values. Assignment: values, not the count.
  std::unique_ptr<Qel::AlgorithmSpecificInfoNC> copy(p->clone());
  auto* typed = dynamic_cast<DRHDiff::SParameters*>(copy.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->count(), 0u);
  EXPECT_EQ(typed->minimal_match, 5u);
  EXPECT_EQ(typed->max_changes, 9u);
  QelSmartPtr<DRHDiff::SParameters> q(new DRHDiff::SParameters);
  QelSmartPtr<DRHDiff::SParameters> q2 = q;
  *q = *p;
  EXPECT_EQ(q->count(), 2u);
  EXPECT_EQ(q->anchor_sampling_bits, 3u);
  EXPECT_EQ(q->max_resync_distance, 77u);

  const wxClassInfo* info = wxClassInfo::FindClass(L"DRHDiff::SParameters");
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->GetBaseClass1(), nullptr);
  EXPECT_EQ(wxString(info->GetBaseClass1()->GetClassName()), wxString(L"AlgorithmSpecificInfo"));
  EXPECT_FALSE(info->IsDynamic()) << "no dynamic constructor";
  EXPECT_TRUE(p->IsKindOf(wxCLASSINFO(Qel::AlgorithmSpecificInfo)));
}

TEST(BinaryAlgorithmChoice, ResynchronisingOrPositionalWithTheOptionValues) {
  DiffAlgorithmPtr algorithm;
  QelSmartPtr<IMatchSpace> space;
  SBinaryAlgorithmOptions defaults;
  EXPECT_TRUE(defaults.resync_after_change);
  EXPECT_EQ(defaults.max_resync_distance, 16384u);
  EXPECT_EQ(defaults.minimal_match, 4u);
  choose_binary_algorithm(defaults, algorithm, space);
  auto* drh = dynamic_cast<DRHDiff*>(algorithm.get());
  ASSERT_NE(drh, nullptr);
  EXPECT_EQ(drh->count(), 1u);
  EXPECT_EQ(drh->parameters().max_resync_distance, 16384u);
  EXPECT_EQ(drh->parameters().minimal_match, 4u);
  EXPECT_EQ(drh->parameters().anchor_sampling_bits, 0u);
  EXPECT_EQ(drh->parameters().max_changes, 0xFFFFFFFFu);
  ASSERT_NE(dynamic_cast<IndirectMatchSpace*>(space.get()), nullptr);
  EXPECT_EQ(space->count(), 1u);

  // The previous outputs are released; the values are taken as they are.
  DiffAlgorithmPtr kept = algorithm;
  QelSmartPtr<IMatchSpace> kept_space = space;
  choose_binary_algorithm({false, 0, 0}, algorithm, space);
  EXPECT_EQ(kept->count(), 1u);
  EXPECT_EQ(kept_space->count(), 1u);
  EXPECT_NE(space.get(), kept_space.get());
  auto* positional = dynamic_cast<PositionalMatchDiffAlgorithm*>(algorithm.get());
  ASSERT_NE(positional, nullptr);
  EXPECT_EQ(positional->parameters().minimal_match, 0u);
  EXPECT_EQ(positional->parameters().max_changes, 0xFFFFFFFFu);
  EXPECT_EQ(algorithm->count(), 1u);
}

}  // namespace
