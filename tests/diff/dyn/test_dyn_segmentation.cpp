// Coordinate segmentations over plain positions: the slot search, splices,
// replacements, iterators, lifetimes, and random edits against a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "diff/dyn/dyn_segmentation.h"
#include "tests/diff/seq/seq_test_util.h"

namespace {

using Plain = Qel::CoordinateSegmentation<int64_t, Qel::BaseCoordTraits>;
using Coord = Qel::SegmentedCoordinate<int64_t, Qel::BaseCoordTraits>;
using seqtest::thrown;

std::vector<int64_t> positions(const std::vector<std::unique_ptr<Coord>>& cs) {
  std::vector<int64_t> out;
  for (const auto& c : cs) out.push_back(c->absolute_position());
  return out;
}

// Walks the segmentation with its iterator.
std::vector<int64_t> walk(Plain& s) {
  std::vector<int64_t> out;
  for (auto it = s.begin(); it != s.end(); ++it) out.push_back((*it)->absolute_position());
  return out;
}

std::vector<std::unique_ptr<Coord>> place(Plain& s, const std::vector<int64_t>& at) {
  std::vector<std::unique_ptr<Coord>> cs;
  for (int64_t p : at) {
    cs.push_back(std::make_unique<Coord>(p));
    s.register_coordinate(*cs.back());
  }
  return cs;
}

TEST(DynSegmentation, EditsTable) {
  struct Case {
    const char* what;
    std::vector<int64_t> at;
    int64_t position, removed, inserted;  // removed < 0: splice at position by inserted
    std::vector<int64_t> expected;
  };
  const Case cases[] = {
      {"splice -10 at 20", {5, 10, 15, 20, 25}, 20, -1, -10, {5, 10, 10, 10, 15}},
      {"splice +5 at 30", {31, 40}, 30, -1, 5, {36, 45}},
      {"splice 0", {1, 2}, 1, -1, 0, {1, 2}},
      {"replace insert 4 at 10", {12}, 10, 0, 4, {16}},
      {"replace remove 5 at 10", {12, 20}, 10, 5, 0, {10, 15}},
      // The coordinate at the end of the removed range goes after the
      // inserted units; the one at the start stays.
      {"replace 5 by 3 at 10", {9, 10, 12, 15, 16}, 10, 5, 3, {9, 10, 10, 13, 14}},
      {"replace at a coordinate, nothing removed", {10}, 10, 0, 4, {14}},
  };
  for (const Case& c : cases) {
    Plain s;
    auto cs = place(s, c.at);
    if (c.removed < 0)
      s.splice(c.position, c.inserted);
    else
      s.replace(c.position, c.removed, c.inserted);
    EXPECT_EQ(positions(cs), c.expected) << c.what;
    EXPECT_EQ(walk(s), c.expected) << c.what;
  }
}

TEST(DynSegmentation, SegmentLifeAndOrigin) {
  Plain s(100);
  EXPECT_TRUE(s.is_empty());
  EXPECT_EQ(s.begin(), s.end());
  {
    Coord a(130), b(90);
    EXPECT_EQ(s.register_coordinate(a), 0u);
    ASSERT_EQ(s.count(), 1u);
    EXPECT_EQ(s.segment_at(0)->base_position(), 100);
    EXPECT_EQ(a.value, 30);  // relative to the origin
    EXPECT_EQ(s.register_coordinate(b), 0u);  // before the first base: the first segment
    EXPECT_EQ(b.value, -10);
    EXPECT_EQ(walk(s), (std::vector<int64_t>{90, 130}));
    s.unregister_coordinate(a);
    EXPECT_FALSE(a.is_registered());
    EXPECT_EQ(a.absolute_position(), 130);
    EXPECT_EQ(s.count(), 1u);
  }  // b's destruction takes out the last coordinate
  EXPECT_EQ(s.count(), 0u);
  Coord c(7);
  s.register_coordinate(c);
  ASSERT_EQ(s.count(), 1u);
  EXPECT_EQ(s.segment_at(0)->base_position(), 100);
}

TEST(DynSegmentation, IteratorsAndTheirErrors) {
  Plain s;
  auto cs = place(s, {1, 2, 3});
  auto end = s.end();
  EXPECT_EQ(thrown([&] { ++end; }), std::make_pair(QEL_ERR_INCONSISTENT, std::string("segmentation::iterator++")));
  auto first = s.begin();
  EXPECT_EQ(thrown([&] { --first; }), std::make_pair(QEL_ERR_INCONSISTENT, std::string("segmentation::iterator--")));
  auto it = s.begin();
  it.advance(0);
  EXPECT_EQ(it, s.begin());
  it.advance(3);
  EXPECT_EQ(it, s.end());
  EXPECT_EQ(*it, nullptr);
  it.advance(-2);
  EXPECT_EQ((*it)->absolute_position(), 2);
  Plain empty;
  EXPECT_EQ(empty.end(), Plain::iterator());
  EXPECT_EQ(thrown([&] { ++empty.end(); }).first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(thrown([&] { --empty.end(); }).first, QEL_ERR_INCONSISTENT);
}

TEST(DynSegmentation, SlotSearchStopsAtFirstEqualProbe) {
  // Each case: stored positions, key, the slot and found flag the search gives.
  struct Case {
    std::vector<int64_t> at;
    int64_t key;
    uint32_t slot;
    bool found;
  };
  const Case cases[] = {
      {{}, 5, 0, false},
      {{5}, 4, 0, false},
      {{5}, 5, 0, true},
      {{5}, 6, 1, false},
      {{1, 3, 5, 7}, 4, 2, false},
      {{1, 3, 5, 7}, 8, 4, false},
      {{1, 3, 5, 7}, 0, 0, false},
      {{5, 5, 5, 5, 5}, 5, 2, true},  // the first probe, not the first equal
      {{1, 5, 5, 5, 9}, 5, 2, true},
      {{1, 2, 5, 5}, 5, 2, true},
  };
  for (const Case& c : cases) {
    Plain s;
    auto cs = place(s, c.at);
    const auto [it, found] = s.find(c.key);
    EXPECT_EQ(it.slot(), c.slot) << c.key;
    EXPECT_EQ(found, c.found) << c.key;
  }
}

TEST(DynSegmentation, RegistrationOrderAndHints) {
  Plain s;
  Coord a(5), b(5), c(5), d(1);
  s.register_coordinate(a);
  // Without a hint a new coordinate equal to a stored one goes before it.
  EXPECT_EQ(s.register_coordinate(b), 0u);
  EXPECT_EQ(*s.begin(), &b);
  // With a hint, at the hint's slot.
  Plain::iterator hint(s.segment_at(0), 2);
  EXPECT_EQ(s.register_coordinate(c, &hint), 2u);
  EXPECT_EQ(*s.find(5).first.segment()->coordinates.item(2), &c);
  // A hint beyond its segment's end is not used: the search places it.
  Plain::iterator far(s.segment_at(0), 99);
  s.register_coordinate(d, &far);
  EXPECT_EQ(*s.begin(), &d);
  // Taking out a middle one keeps the order of the others.
  s.unregister_coordinate(a);
  std::vector<Coord*> order;
  for (auto it = s.begin(); it != s.end(); ++it) order.push_back(*it);
  EXPECT_EQ(order, (std::vector<Coord*>{&d, &b, &c}));
}

TEST(DynSegmentation, CopiesAndDestruction) {
  auto s = std::make_unique<Plain>(10);
  Coord a(25);
  s->register_coordinate(a);
  s->splice(int64_t(0), 5);
  const Coord copy(a);
  EXPECT_FALSE(copy.is_registered());
  EXPECT_EQ(copy.absolute_position(), 30);
  Coord assigned(1);
  assigned = a;
  EXPECT_EQ(assigned.absolute_position(), 30);
  EXPECT_FALSE(assigned.is_registered());
  s.reset();  // the segmentation goes first
  EXPECT_FALSE(a.is_registered());
  EXPECT_EQ(a.absolute_position(), 30);
  EXPECT_EQ(a.segment(), nullptr);
  // And the reverse: coordinates go first.
  Plain t;
  {
    auto cs = place(t, {3, 1, 2});
  }
  EXPECT_TRUE(t.is_empty());
}

TEST(DynSegmentation, CustomComparisonFunction) {
  // Descending order, as a segmentation holding its own function would keep.
  Qel::BaseCoordTraits::Comparator descending{[](int64_t a, int64_t b) { return a > b ? -1 : (a < b ? 1 : 0); }};
  Plain s(0, descending);
  auto cs = place(s, {1, 3, 2});
  EXPECT_EQ(walk(s), (std::vector<int64_t>{3, 2, 1}));
}

// Random registrations, unregistrations and edits, each checked against a
// plain sorted vector of absolute positions.
TEST(DynSegmentation, RandomEditsAgreeWithSortedVector) {
  std::mt19937_64 random(12345);
  for (int round = 0; round < 20; ++round) {
    Plain s;
    std::vector<std::unique_ptr<Coord>> live;
    for (int step = 0; step < 400; ++step) {
      const int what = int(random() % 10);
      if (what < 4 || live.empty()) {
        live.push_back(std::make_unique<Coord>(int64_t(random() % 1000)));
        s.register_coordinate(*live.back());
      } else if (what < 6) {
        const size_t i = random() % live.size();
        if (random() % 2)
          s.unregister_coordinate(*live[i]);
        live.erase(live.begin() + long(i));  // destruction unregisters
      } else {
        const int64_t position = int64_t(random() % 1000), removed = int64_t(random() % 50),
                      inserted = int64_t(random() % 50);
        const int kind = int(random() % 4);
        const int64_t end = position + removed;
        // Which coordinates the search for the edit's key places at or
        // after its slot: those at the key itself move with the later ones.
        const int64_t key = kind == 3 ? position : end;
        std::vector<Coord*> after;
        for (auto it = s.find(key).first; it != s.end(); ++it) after.push_back(*it);
        std::vector<int64_t> model = positions(live);
        for (size_t i = 0; i < live.size(); ++i) {
          int64_t& p = model[i];
          const bool moved = std::find(after.begin(), after.end(), live[i].get()) != after.end();
          if (kind == 0) {  // shift_from the first coordinate at or after the position
            if (p >= position) p += inserted;
          } else if (kind == 1) {  // removal ending at `end`
            if (p > end) p -= removed;
            else if (p >= position) p = position;
          } else if (kind == 2) {  // replace
            if (p > end) p += inserted - removed;
            else if (p == end) p = moved ? position + inserted : position;
            else if (p >= position) p = position;
          } else {  // insertion splice at the position
            if (p > position || (p == position && moved)) p += inserted;
          }
        }
        if (kind == 0) {
          auto it = s.begin();
          while (it != s.end() && (*it)->absolute_position() < position) ++it;
          s.shift_from(it, inserted);
        } else if (kind == 1) {
          s.splice(end, -removed);
        } else if (kind == 2) {
          s.replace(position, removed, inserted);
        } else {
          s.splice(position, inserted);
        }
        ASSERT_EQ(positions(live), model) << "round " << round << " step " << step << " kind " << kind;
      }
      std::vector<int64_t> sorted = positions(live);
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(walk(s), sorted) << "round " << round << " step " << step;
    }
  }
}

}  // namespace
