// The difference engine on sequences of numbers: edge cases, the breaker,
// imposed changes, and shortest scripts against a dynamic-programming LCS.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "diff/text/lcs_test_util.h"
#include "foundation/core/qel_error.h"
#include "foundation/concurrency/qel_runnable.h"

namespace {

using Changes = std::vector<QelLCSDiff::SChange>;

Changes run(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, bool forward = true,
            int32_t* result = nullptr) {
  NumberInput in0(a), in1(b);
  QelLCSDiff engine;
  QelLCSDiff::ChangeList list;
  QelLCSDiff::SParameters parameters;
  parameters.forward_order = forward;
  const int32_t code = engine.compute(in0, in1, list, nullptr, forward ? &parameters : nullptr);
  if (result) *result = code;
  EXPECT_EQ(code, 0);
  return to_vector(list);
}

enum : uint32_t { A = 1, B, C, X, Y };

struct EdgeCase {
  const char* name;
  std::vector<uint32_t> side0;
  std::vector<uint32_t> side1;
  Changes expected;
};

TEST(LcsEngine, EdgeCases) {
  const EdgeCase cases[] = {
      {"both empty", {}, {}, {}},
      {"side 0 empty", {}, {A, B, C}, {change(3, 0, 0, 0)}},
      {"side 1 empty", {A, B}, {}, {change(0, 2, 0, 0)}},
      {"identical", {A, B, C, A}, {A, B, C, A}, {}},
      {"A X B against A Y B", {A, X, B}, {A, Y, B}, {change(1, 1, 1, 1)}},
      {"A B B C against A B C slides", {A, B, B, C}, {A, B, C}, {change(0, 1, 2, 2)}},
      {"insertion at the end", {A, B}, {A, B, C, C}, {change(2, 0, 2, 2)}},
  };
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Changes got = run(c.side0, c.side1);
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(apply_changes(c.side0, c.side1, got), c.side1);
  }
}

TEST(LcsEngine, WithoutParametersTheListDescends) {
  std::vector<uint32_t> a, b;
  for (uint32_t i = 0; i < 14; ++i) a.push_back(100 + i);
  b = a;
  b[2] = 900;
  b[10] = 901;
  NumberInput in0(a), in1(b);
  QelLCSDiff engine;
  QelLCSDiff::ChangeList list;
  ASSERT_EQ(engine.compute(in0, in1, list), 0);
  const Changes got = to_vector(list);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], change(1, 1, 10, 10));
  EXPECT_EQ(got[1], change(1, 1, 2, 2));
  EXPECT_EQ(QelLCSDiff::get_direction(list), -1);
  QelLCSDiff::reverse_changes(list);
  EXPECT_EQ(to_vector(list)[0], change(1, 1, 10, 10));  // inserted and deleted both 1: the same record
}

class StopBreaker final : public QelRunnableBreaker {
 public:
  bool keep_going() override { return false; }
};

TEST(LcsEngine, BreakerIsAskedEveryTenThousandItems) {
  StopBreaker breaker;
  for (const uint32_t total : {9998u, 10000u, 20002u}) {
    SCOPED_TRACE(total);
    std::vector<uint32_t> a(total / 2), b(total / 2);
    for (uint32_t i = 0; i < total / 2; ++i) a[i] = b[i] = i;
    NumberInput in0(a), in1(b);
    QelLCSDiff engine;
    QelLCSDiff::ChangeList list;
    *list.append_new() = change(1, 1, 1, 1);  // a failed run leaves the list as it was
    const int32_t code = engine.compute(in0, in1, list, &breaker);
    if (total < 10000) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(list.count(), 0u);
    } else {
      EXPECT_EQ(code, QEL_ERR_CANCELED);
      EXPECT_EQ(list.count(), 1u);
    }
  }
}

TEST(LcsEngine, ImposedChangesStayWholeAndUntrimmed) {
  const std::vector<uint32_t> a = {A, B, C, X, A};
  const std::vector<uint32_t> b = {A, B, C, Y, A};
  NumberInput in0(a), in1(b);
  QelLCSDiff engine;
  QelLCSDiff::ChangeList list;
  QelLCSDiff::SParameters parameters;
  parameters.forward_order = true;
  // Items 1..2 match on both sides, yet are imposed as changed.
  *parameters.imposed_changes.append_new() = change(2, 2, 1, 1);
  ASSERT_EQ(engine.compute(in0, in1, list, nullptr, &parameters), 0);
  EXPECT_EQ(to_vector(list), (Changes{change(3, 3, 1, 1)}));
  // An imposed change over the first item keeps it too, although its class
  // is 0.
  QelLCSDiff::SParameters first;
  first.forward_order = true;
  *first.imposed_changes.append_new() = change(1, 1, 0, 0);
  ASSERT_EQ(engine.compute(in0, in1, list, nullptr, &first), 0);
  EXPECT_EQ(to_vector(list), (Changes{change(1, 1, 0, 0), change(1, 1, 3, 3)}));
}

TEST(LcsEngine, ListHelpers) {
  QelLCSDiff::ChangeList list;
  EXPECT_EQ(QelLCSDiff::get_direction(list), 1);
  *list.append_new() = change(1, 2, 3, 4);
  *list.append_new() = change(0, 1, 9, 7);
  EXPECT_EQ(QelLCSDiff::get_direction(list), 1);
  list.item(1)->set_ignored(true);
  EXPECT_TRUE(QelLCSDiff::all_ignored_equal(list, 0, 1, false));
  EXPECT_FALSE(QelLCSDiff::all_ignored_equal(list, 0, 2, false));
  EXPECT_TRUE(QelLCSDiff::all_ignored_equal(list, 1, 2, true));
  QelLCSDiff::reverse_changes(list);
  EXPECT_EQ(*list.get(0), change(2, 1, 4, 3));
  EXPECT_TRUE(list.get(1)->ignored());
}

TEST(LcsEngine, DiscardingAndTooExpensive) {
  // Items with no counterpart are discarded: the kept counts shrink.
  std::vector<uint32_t> a, b;
  for (uint32_t i = 0; i < 200; ++i) {
    a.push_back(i % 7 == 0 ? 1000 + i : i);
    b.push_back(i % 5 == 0 ? 5000 + i : i);
  }
  NumberInput in0(a), in1(b);
  QelLCSDiff engine;
  QelLCSDiff::ChangeList list;
  QelLCSDiff::SParameters parameters;
  parameters.forward_order = true;
  ASSERT_EQ(engine.compute(in0, in1, list, nullptr, &parameters), 0);
  EXPECT_EQ(engine.get_too_expensive(), 256);
  EXPECT_EQ(apply_changes(a, b, to_vector(list)), b);
}

// An input whose count disagrees with its items is refused, never read
// past its arrays.
class MiscountedInput final : public QelLCSDiff::Input {
 public:
  MiscountedInput(std::vector<uint32_t> items, uint32_t count) : m_inner(std::move(items)), m_count(count) {}
  Iterator* begin() override { return m_inner.begin(); }
  void seek(int32_t index, Iterator& iterator) override { m_inner.seek(index, iterator); }
  bool hash_key(Iterator& iterator, uint32_t& hash) override { return m_inner.hash_key(iterator, hash); }
  bool get_count(uint32_t& count) override {
    count = m_count;
    return false;
  }
  bool equal(Iterator& iterator, Input& other, Iterator& other_iterator) override {
    return m_inner.equal(iterator, static_cast<MiscountedInput&>(other).m_inner, other_iterator);
  }

 private:
  NumberInput m_inner;
  uint32_t m_count;
};

TEST(LcsEngine, CountThatDisagreesWithTheItemsFails) {
  for (const uint32_t count : {2u, 5u}) {
    MiscountedInput in0({A, B, C}, count), in1({A, C, C}, 3);
    QelLCSDiff engine;
    QelLCSDiff::ChangeList list;
    EXPECT_EQ(engine.compute(in0, in1, list), QEL_ERR_INCONSISTENT) << count;
  }
}

uint32_t lcs_length(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<std::vector<uint32_t>> t(a.size() + 1, std::vector<uint32_t>(b.size() + 1, 0));
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

// Every value occurs on both sides, at most 5 times on each: nothing is
// discarded and no heuristic can fire, so every script is a shortest one.
TEST(LcsEngine, ShortestScriptsOnRandomPairs) {
  std::mt19937 random(12345);
  for (int round = 0; round < 400; ++round) {
    const uint32_t values = 1 + random() % 12;
    std::vector<uint32_t> pool;
    for (uint32_t v = 0; v < values; ++v) {
      const uint32_t times = 1 + random() % 5;
      for (uint32_t t = 0; t < times; ++t) pool.push_back(v);
    }
    std::vector<uint32_t> a = pool, b;
    for (uint32_t v = 0; v < values; ++v) {
      const uint32_t times = 1 + random() % 5;
      for (uint32_t t = 0; t < times; ++t) b.push_back(v);
    }
    while (a.size() > 60) a.pop_back();
    while (b.size() > 60) b.pop_back();
    // Keep every value on both sides after the cut.
    for (uint32_t v = 0; v < values; ++v) {
      if (std::find(a.begin(), a.end(), v) == a.end()) a.back() = v;
      if (std::find(b.begin(), b.end(), v) == b.end()) b.back() = v;
    }
    std::shuffle(a.begin(), a.end(), random);
    std::shuffle(b.begin(), b.end(), random);
    bool all_shared = true;
    for (uint32_t v : a) all_shared &= std::find(b.begin(), b.end(), v) != b.end();
    for (uint32_t v : b) all_shared &= std::find(a.begin(), a.end(), v) != a.end();
    if (!all_shared) continue;
    const bool forward = round % 2 == 0;
    Changes got = run(a, b, forward);
    if (!forward) std::reverse(got.begin(), got.end());
    int64_t changed = 0;
    for (const auto& c : got) changed += c.inserted + c.deleted;
    SCOPED_TRACE(round);
    EXPECT_EQ(changed, int64_t(a.size() + b.size()) - 2 * int64_t(lcs_length(a, b)));
    EXPECT_EQ(apply_changes(a, b, got), b);
  }
}

// Large and very different sides stay fast: discarding, the heuristic and
// the cost cut-off bound every split.
TEST(LcsEngine, ShuffledSidesFinishAndRebuild) {
  std::mt19937 random(7);
  std::vector<uint32_t> a(30000);
  for (uint32_t i = 0; i < a.size(); ++i) a[i] = i % 3000;
  std::vector<uint32_t> b = a;
  std::shuffle(b.begin(), b.end(), random);
  const Changes got = run(a, b);
  EXPECT_EQ(apply_changes(a, b, got), b);
}

}  // namespace
