// Differing bytes at the limits of nested user associations: each
// association's change list holds the runs of cmp -l's offsets inside its
// own ranges and one matched change per association nested directly in it,
// never a change that joins the two; the diff-couple source and the
// statistics see the same. Compared with insertions and deletions, the
// nested stretch keeps its two ranges beside the bytes inserted or removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "diff/dyn/dyn_rendering_sources.h"
#include "diff/dyn/dyn_statistics.h"
#include "diff/seq/seq_role_mapping.h"
#include "dyn_merge_fixture.h"

namespace {

using namespace dyntest;
using Qel::Differentiation::Seq::SChange;
using Qel::Differentiation::Seq::SingleFileToRoleMapping;

// Two files, no base, no reference.
FourWayMergeSchema::Description pair_of_files() {
  FourWayMergeSchema::Description d;
  d.first_file = 0;
  d.last_file = 1;
  d.reference_role = FourWayMergeSchema::kNoRole;
  return d;
}

struct SStretch {
  uint64_t start, end;
  bool matched;
  friend bool operator==(const SStretch&, const SStretch&) = default;
};

std::ostream& operator<<(std::ostream& out, const SStretch& s) {
  return out << "[" << s.start << ", " << s.end << ")" << (s.matched ? " matched" : "");
}

// The changes of a list of a pair of one length compared positionally: the
// same stretch on both files.
std::vector<SStretch> stretches_of(const std::vector<SChange>& changes) {
  std::vector<SStretch> out;
  for (const SChange& c : changes) {
    EXPECT_EQ(c.start[0], c.start[1]);
    EXPECT_EQ(c.end[0], c.end[1]);
    out.push_back({c.start[0], c.end[0], c.ignored()});
  }
  return out;
}

// The expected list of an association over [start, end) whose direct
// children are `children`: the runs of the differing offsets outside the
// children, and each child as a matched change.
std::vector<SStretch> model(uint64_t start, uint64_t end, const std::vector<std::pair<uint64_t, uint64_t>>& children,
                            const std::set<uint64_t>& differing) {
  std::vector<SStretch> out;
  auto inside_child = [&](uint64_t p) {
    for (const auto& [b, e] : children)
      if (b <= p && p < e) return true;
    return false;
  };
  for (uint64_t p = start; p < end; ++p) {
    for (const auto& [b, e] : children)
      if (p == b) out.push_back({b, e, true});
    if (inside_child(p) || !differing.count(p)) continue;
    if (!out.empty() && !out.back().matched && out.back().end == p)
      out.back().end = p + 1;
    else
      out.push_back({p, p + 1, false});
  }
  return out;
}

std::vector<SChange> own_changes(const DiffController& controller, uint64_t key) {
  const auto* a = controller.association_of_key(key);
  EXPECT_NE(a, nullptr);
  if (a)
    for (const auto& e : a->built_in_excerpts)
      if (e.couple == 0) return seqtest::read_all(*e.changes);
  return {};
}

TEST(DynNestedLimits, ADifferenceBesideANestedAssociationIsAChangeOfItsOwn) {
  const uint64_t length = 40;
  struct SLevel {
    uint64_t start, end;
  };
  const std::vector<SLevel> one{{10, 20}};
  const std::vector<SLevel> two{{10, 20}, {13, 17}};
  struct SCase {
    const char* name;
    const std::vector<SLevel>* levels;
    std::vector<uint64_t> marks;
  };
  const std::vector<SCase> cases{
      {"equal", &one, {}},
      {"before", &one, {9}},
      {"at the start", &one, {10}},
      {"inside", &one, {15}},
      {"at the end", &one, {19}},
      {"after", &one, {20}},
      {"on both sides", &one, {9, 20}},
      {"on both sides, unequal inside", &one, {9, 15, 20}},
      {"over both limits", &one, {8, 9, 10, 19, 20, 21}},
      {"around the file", &one, {0, 9, 20, 39}},
      {"two levels, before the inner", &two, {12}},
      {"two levels, at the inner start", &two, {13}},
      {"two levels, inside the inner", &two, {15}},
      {"two levels, at the inner end", &two, {16}},
      {"two levels, after the inner", &two, {17}},
      {"two levels, around both", &two, {9, 12, 17, 20}},
      {"two levels, every limit", &two, {9, 10, 12, 13, 16, 17, 19, 20}},
  };
  seqtest::TempDir dir("dyn_nested_limits");
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string first(length, 'a');
    for (size_t i = 0; i < first.size(); ++i) first[i] = char('A' + i % 26);
    std::string second = first;
    for (const uint64_t p : c.marks) second[p] = '#';
    const std::set<uint64_t> differing = dyntest::differing(dir, first, second);
    ASSERT_EQ(differing, std::set<uint64_t>(c.marks.begin(), c.marks.end()));

    Merged m({first, second}, pair_of_files());
    std::vector<uint64_t> keys;
    for (const SLevel& l : *c.levels) keys.push_back(m.associate(2, l.start, l.end));
    ASSERT_GT(m.settle(), 0);
    ASSERT_TRUE(m.controller.recorded_errors().empty());

    // Each association's own list against the model.
    std::vector<SStretch> all_changes;
    auto check = [&](const std::vector<SChange>& changes, uint64_t start, uint64_t end,
                     const std::vector<std::pair<uint64_t, uint64_t>>& children) {
      const std::vector<SStretch> expected = model(start, end, children, differing);
      EXPECT_EQ(stretches_of(changes), expected) << "over [" << start << ", " << end << ")";
      for (const SStretch& s : expected)
        if (!s.matched) all_changes.push_back(s);
    };
    check(built_in_changes(m.controller, 0), 0, length, {{(*c.levels)[0].start, (*c.levels)[0].end}});
    for (size_t k = 0; k < c.levels->size(); ++k) {
      std::vector<std::pair<uint64_t, uint64_t>> children;
      if (k + 1 < c.levels->size()) children.push_back({(*c.levels)[k + 1].start, (*c.levels)[k + 1].end});
      check(own_changes(m.controller, keys[k]), (*c.levels)[k].start, (*c.levels)[k].end, children);
    }
    std::sort(all_changes.begin(), all_changes.end(),
              [](const SStretch& a, const SStretch& b) { return a.start < b.start; });

    // The diff-couple source over the whole of each file: the differing
    // runs, cut at the associations' limits, and nothing of the nested
    // stretches as such.
    std::vector<std::string> expected_limits;
    for (const SStretch& s : all_changes) {
      expected_limits.push_back("start@" + std::to_string(s.start));
      expected_limits.push_back("end@" + std::to_string(s.end));
    }
    for (int32_t file : {0, 1}) {
      SCOPED_TRACE(file);
      DiffCoupleRenderingSource source(m.controller, 0, file, SingleFileToRoleMapping(uint32_t(file)),
                                       SCoupleWindow(), nullptr, 1);
      std::vector<std::string> limits;
      Qel::Text::SAnnotationLimit limit;
      while (source.next(limit))
        limits.push_back(std::string(limit.is_start ? "start@" : "end@") + std::to_string(limit.data_position));
      EXPECT_EQ(limits, expected_limits);
    }

    // The statistics: every differing byte once on each side, one changed
    // operation per run, nothing else.
    FileDiffStatistics statistics;
    statistics.attach(&m.merge);
    statistics.compute();
    ASSERT_TRUE(statistics.is_complete());
    const SDiffStatistics& amounts = statistics.couple_amounts(0);
    EXPECT_EQ(amounts.changes, int64_t(differing.size()) * 2);
    EXPECT_EQ(amounts.unchanged, int64_t(2 * length) - amounts.changes);
    EXPECT_EQ(amounts.insertions + amounts.deletions + amounts.not_yet_compared, 0);
    EXPECT_EQ(statistics.couple_counts(0).changes, int64_t(all_changes.size()));
    EXPECT_EQ(amounts.equality_state(), differing.empty() ? 1 : 0);
  }
}

// Compared with insertions and deletions (DRHDiff), the nested association
// [10, 20) of the first file, placed over the same bytes of the second:
// its placeholder spans its two ranges and the bytes inserted or removed
// beside it are changes of their own.
TEST(DynNestedLimits, BesideAnInsertionOrADeletionTheNestedStretchStaysMatched) {
  std::string first;
  for (int i = 0; i < 40; ++i) first.push_back(char('A' + i % 26));
  const std::string before = first.substr(0, 9), head = first.substr(9, 1), nested = first.substr(10, 10),
                    after = first.substr(20);
  struct SCase {
    const char* name;
    std::string second;
    uint64_t nested_start;
    std::vector<SChange> changes;
  };
  using seqtest::ch;
  const std::vector<SCase> cases{
      {"inserted before", before + "#" + head + nested + after, 11,
       {ch(9, 9, 9, 10), ch(10, 11, 20, 21, SChange::kIgnoredMask)}},
      {"inserted after", before + head + nested + "#" + after, 10,
       {ch(10, 10, 20, 20, SChange::kIgnoredMask), ch(20, 20, 20, 21)}},
      {"removed before", before + nested + after, 9, {ch(9, 9, 10, 9), ch(10, 9, 20, 19, SChange::kIgnoredMask)}},
      {"removed after", before + head + nested + after.substr(1), 10,
       {ch(10, 10, 20, 20, SChange::kIgnoredMask), ch(20, 20, 21, 20)}},
      {"inserted on both sides", before + "##" + head + nested + "#" + after, 12,
       {ch(9, 9, 10, 12), ch(10, 12, 20, 22, SChange::kIgnoredMask), ch(20, 22, 20, 23)}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.second.substr(c.nested_start, 10), nested);
    DiffController controller;
    BinaryOwner owner;
    owner.options = Qel::Differentiation::Seq::SBinaryAlgorithmOptions{true, 16384, 1};
    controller.set_algorithms_controller(&owner);
    controller.set_file_source(0, text_of(first));
    controller.set_file_source(1, text_of(c.second));
    const uint32_t couple = controller.add_couple(SCouple{0, 1}, false);
    STextAssociationSide side;
    side.begin.set_absolute_position(10);
    side.end.set_absolute_position(20);
    side.key = controller.set_association_side(0, side);
    side.begin.set_absolute_position(int64_t(c.nested_start));
    side.end.set_absolute_position(int64_t(c.nested_start + 10));
    static_cast<void>(controller.set_association_side(1, side));
    run_until_idle(controller);
    std::vector<SChange> got = built_in_changes(controller, couple);
    for (SChange& change : got) change.flags &= SChange::kIgnoredMask;
    EXPECT_EQ(got, c.changes);
    EXPECT_TRUE(own_changes(controller, side.key).empty()) << "the nested bytes are equal";
    controller.disable_comparison();
  }
}

// Once a nested association goes, the one around it compares its stretch
// as its own: the byte differing there is found, and nothing stays matched;
// placed again, the stretch is a matched change of the one around it.
TEST(DynNestedLimits, PlacingOrRemovingANestedAssociationComparesTheOneAroundIt) {
  for (const bool two_levels : {false, true}) {
    SCOPED_TRACE(two_levels);
    std::string first;
    for (int i = 0; i < 40; ++i) first.push_back(char('A' + i % 26));
    std::string second = first;
    second[15] = '#';
    Merged m({first, second}, pair_of_files());
    const uint64_t outer = two_levels ? m.associate(2, 5, 30) : 0;
    const uint64_t nested = m.associate(2, 10, 20);
    ASSERT_GT(m.settle(), 0);
    const auto around = [&] { return two_levels ? own_changes(m.controller, outer) : built_in_changes(m.controller, 0); };
    EXPECT_EQ(stretches_of(own_changes(m.controller, nested)), (std::vector<SStretch>{{15, 16, false}}));
    EXPECT_EQ(stretches_of(around()), (std::vector<SStretch>{{10, 20, true}}));
    m.controller.remove_object(nested, -1);
    ASSERT_GT(m.settle(), 0);
    EXPECT_EQ(stretches_of(around()), (std::vector<SStretch>{{15, 16, false}}));
    if (two_levels) {
      EXPECT_EQ(stretches_of(built_in_changes(m.controller, 0)), (std::vector<SStretch>{{5, 30, true}}));
    }
    // Placed again: the stretch is the nested association's once more.
    const uint64_t again = m.associate(2, 10, 20);
    ASSERT_GT(m.settle(), 0);
    EXPECT_EQ(stretches_of(own_changes(m.controller, again)), (std::vector<SStretch>{{15, 16, false}}));
    EXPECT_EQ(stretches_of(around()), (std::vector<SStretch>{{10, 20, true}}));
  }
}

}  // namespace
