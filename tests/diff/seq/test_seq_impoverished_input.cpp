// The impoverished text input: texts restricted to ranges of a zone with
// their removal changes, the reuse of a preparation, the errors of the
// cases not built, the coordinate-space face, and a filtered input over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "diff/seq/seq_algorithm.h"
#include "diff/seq/seq_engine_util.h"
#include "diff/seq/seq_impoverish_util.h"
#include "diff/seq/seq_test_util.h"

namespace {

using namespace Qel::Differentiation::Seq;
using seqtest::ch;
using seqtest::impoverished_input;
using seqtest::restricted_to;
using Ranges = std::vector<SRange1>;

std::string letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

QelTextEnumerator::Ptr text_of(const std::string& s, uint32_t encoding = QelEncoding::raw_bytes) {
  return QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(
      QelDescStr(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int64_t>(s.size()), encoding)));
}

std::string read_text(QelTextEnumerator& text) {
  const QelDescStr all = text.read_all();
  return std::string(reinterpret_cast<const char*>(all.get_data()), all.byte_length());
}

std::vector<SChange> changes_of(const ICoordinateSpace& space) {
  std::unique_ptr<const IChangeListConst> list(space.changes());
  return seqtest::read_all(*list);
}

SChange removal(uint64_t b, uint64_t e, uint64_t at) {
  SChange c = ch(b, at, e, at);
  c.set_sub_associations(true);
  return c;
}

TEST(ImpoverishedInput, RestrictedZonesKeepTheirRanges) {
  const std::string parent = letters(100);
  struct Case {
    Ranges ranges;
    uint64_t zone_begin, zone_end;
    std::string text;
    std::vector<SChange> changes;
  } cases[] = {
      // The whole text restricted to [10, 20) + [30, 40): 20 units and three
      // removals.
      {{{10, 20}, {30, 40}}, 0, kNoPosition, parent.substr(10, 10) + parent.substr(30, 10),
       {removal(0, 10, 0), removal(20, 30, 10), removal(40, 100, 20)}},
      // A zone inside the text: what lies outside the zone stays.
      {{{10, 20}, {30, 40}}, 5, 60, parent.substr(0, 5) + parent.substr(10, 10) + parent.substr(30, 10) + parent.substr(60),
       {removal(5, 10, 5), removal(20, 30, 15), removal(40, 60, 25)}},
      // Ranges at both ends of the text: only the gap between them goes.
      {{{0, 10}, {90, 100}}, 0, kNoPosition, parent.substr(0, 10) + parent.substr(90), {removal(10, 90, 10)}},
      // One range; three ranges; ranges running past the zone are cut to it.
      {{{50, 51}}, 0, kNoPosition, parent.substr(50, 1), {removal(0, 50, 0), removal(51, 100, 1)}},
      {{{1, 2}, {3, 4}, {5, 6}}, 0, 7, parent.substr(1, 1) + parent.substr(3, 1) + parent.substr(5, 1) + parent.substr(7),
       {removal(0, 1, 0), removal(2, 3, 1), removal(4, 5, 2), removal(6, 7, 3)}},
      {{{0, 30}, {70, 200}}, 20, 80, parent.substr(0, 30) + parent.substr(70), {removal(30, 70, 30)}},
      // No range kept: the zone goes; a zone end past the text stops at it.
      {{}, 40, 60, parent.substr(0, 40) + parent.substr(60), {removal(40, 60, 40)}},
      {{}, 90, 500, parent.substr(0, 90), {removal(90, 100, 90)}},
  };
  for (const Case& c : cases) {
    QelTextEnumerator::Ptr text = text_of(parent);
    auto input = impoverished_input(text.get(), restricted_to(c.ranges, c.zone_begin, c.zone_end));
    int32_t result = -1;
    input->prepare(result, {0, 100}, nullptr);
    ASSERT_EQ(result, 0);
    QelTextEnumerator::Ptr store = input->get_text();
    EXPECT_EQ(read_text(*store), c.text) << c.zone_begin << " " << c.ranges.size();
    EXPECT_EQ(changes_of(*input), c.changes) << c.zone_begin << " " << c.ranges.size();
    std::unique_ptr<const IChangeListConst> shared(input->shared_changes());
    EXPECT_EQ(seqtest::read_all(*shared), c.changes);
    uint64_t covered[4];
    input->covered_range(covered);
    EXPECT_EQ(std::vector<uint64_t>(covered, covered + 4),
              (std::vector<uint64_t>{0, 0, 100, static_cast<uint64_t>(c.text.size())}));
    // The removals share one selection of the own list and the kept runs
    // one segment each.
    EXPECT_EQ(input->store().selection_count(), c.changes.empty() ? 0u : 1u);
    uint32_t runs = 0;
    for (size_t k = 0; k <= c.changes.size(); ++k) {
      const uint64_t b = k ? c.changes[k - 1].end[0] : 0, e = k < c.changes.size() ? c.changes[k].start[0] : 100;
      runs += b < e ? 1 : 0;
    }
    EXPECT_EQ(input->store().segment_count(), runs);
  }
}

TEST(ImpoverishedInput, ZoneEndOfAllBitsBecomesTheLength) {
  QelTextEnumerator::Ptr text = text_of(letters(64));
  auto input = impoverished_input(text.get(), restricted_to({{8, 16}}));
  EXPECT_EQ(input->impoverishments().item(1)->zone_end, kNoPosition);
  int32_t result = -1;
  input->prepare(result, {0, 64}, nullptr);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(input->impoverishments().item(1)->zone_end, 64u);
  EXPECT_EQ(changes_of(*input), (std::vector<SChange>{removal(0, 8, 0), removal(16, 64, 8)}));
}

TEST(ImpoverishedInput, PreparedOnceThenOnlyChecked) {
  QelTextEnumerator::Ptr text = text_of(letters(300));
  auto input = impoverished_input(text.get(), restricted_to({{10, 20}, {30, 40}}));
  int32_t result = -1;
  input->prepare(result, {0, 100}, nullptr);
  ASSERT_EQ(result, 0);
  const uint32_t segments = input->store().segment_count();
  QelError::clear_thread_description();
  input->prepare(result, {10, 50}, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(input->store().segment_count(), segments);  // nothing rebuilt
  EXPECT_EQ(input->store().change_count(), 3u);
  input->prepare(result, {0, 200}, nullptr);
  EXPECT_EQ(result, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(seqtest::last_error_text(), "trying to reuse more from impoverished text than what was prepared");
  EXPECT_EQ(input->store().change_count(), 3u);
  EXPECT_EQ(input->impoverisher().prepared_range(), (SRange1{0, 100}));
}

TEST(ImpoverishedInput, NothingToApplyGivesTheParentText) {
  const std::string parent = letters(50);
  QelTextEnumerator::Ptr text = text_of(parent);
  std::vector<STextImpoverishment> plain(1);  // the parent's changes: none
  for (const auto& list : {plain, std::vector<STextImpoverishment>()}) {
    auto input = impoverished_input(text.get(), list);
    int32_t result = -1;
    input->prepare(result, {0, 50}, nullptr);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(read_text(*input->get_text()), parent);
    EXPECT_TRUE(changes_of(*input).empty());
    EXPECT_EQ(input->store().segment_count(), 1u);
  }
}

TEST(ImpoverishedInput, CasesNotBuiltAreRefused) {
  QelTextEnumerator::Ptr text = text_of(letters(100));
  // A restricted impoverishment inside a root of two ranges.
  {
    auto list = restricted_to({{10, 20}, {30, 40}});
    list[0].restricted = 1;
    list[0].subset.assign_ranges(Ranges{{12, 15}}.data(), 1);
    auto input = impoverished_input(text.get(), list);
    for (int attempt = 0; attempt < 2; ++attempt) {
      int32_t result = -1;
      const auto error = seqtest::thrown([&] { input->prepare(result, {0, 100}, nullptr); });
      EXPECT_EQ(error.first, QEL_ERR_NOT_SUPPORTED);
      EXPECT_EQ(error.second, "multi subset filtering not yet supported");
      EXPECT_FALSE(input->impoverisher().prepared());  // refused again, not taken as done
      EXPECT_EQ(input->get_text()->get_length(), 0u);
    }
  }
  // A restricted root whose inner level yields changes: the parent is
  // itself impoverished, with three removals.
  {
    auto inner = impoverished_input(text.get(), restricted_to({{10, 20}, {30, 40}}));
    auto outer = impoverished_input(nullptr, restricted_to({{2, 5}}));
    outer->set_source(inner.get());
    int32_t result = -1;
    const auto error = seqtest::thrown([&] { outer->prepare(result, {0, 20}, nullptr); });
    EXPECT_EQ(error.first, QEL_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(error.second, "subset of filtered, not yet implemented");
    EXPECT_TRUE(inner->impoverisher().prepared());  // the source was prepared first
  }
  // A source that fails to prepare gives its code.
  {
    auto inner = impoverished_input(text.get(), restricted_to({{10, 20}}));
    int32_t result = -1;
    inner->prepare(result, {0, 50}, nullptr);
    ASSERT_EQ(result, 0);
    auto outer = impoverished_input(nullptr, {});
    outer->set_source(inner.get());
    outer->prepare(result, {0, 80}, nullptr);
    EXPECT_EQ(result, QEL_ERR_INCONSISTENT);
    EXPECT_FALSE(outer->impoverisher().prepared());
  }
  // A tree that points outside the list.
  {
    auto list = restricted_to({{10, 20}});
    list[1].child = 7;
    auto input = impoverished_input(text.get(), list);
    int32_t result = -1;
    EXPECT_EQ(seqtest::thrown([&] { input->prepare(result, {0, 100}, nullptr); }).first, QEL_ERR_INCONSISTENT);
  }
}

// A parent space that lends its change list (not owned by the caller) and
// tells when it is destroyed.
class LendingSpace final : public ICoordinateSpace, public Qel::RefCounted<LendingSpace> {
 public:
  explicit LendingSpace(bool& gone) : gone_(gone) {}
  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  uint32_t count() const override { return static_cast<uint32_t>(ref_load()); }
  void set_parent(ICoordinateSpace*) override {}
  CoordinateSpacePtr get_parent() const override { return nullptr; }
  void covered_range(uint64_t out[4]) const override {
    const uint64_t r[4] = {0, 0, 20, 20};
    std::copy(r, r + 4, out);
  }
  const IChangeListConst* changes() const override { return &list; }
  bool changes_owned() const override { return false; }
  const IChangeListConst* shared_changes() const override { return &list; }
  bool is_plain_view() const override { return false; }
  bool is_identity() const override { return false; }
  bool is_derived(bool*) const override { return true; }

  SingleChangeList list{ch(5, 5, 8, 8)};

 private:
  friend class Qel::RefCounted<LendingSpace>;
  ~LendingSpace() override { gone_ = true; }
  bool& gone_;
};

// The impoverished text's change list, taken from a root that passes the
// parent's own changes, reads the parent's list after the input and the
// parent space have been let go: the store keeps the lender alive.
TEST(ImpoverishedInput, ListsKeepTheParentsLentList) {
  bool gone = false;
  std::unique_ptr<const IChangeListConst> list;
  {
    QelTextEnumerator::Ptr text = text_of(letters(20));
    CoordinateSpacePtr space(new LendingSpace(gone));
    auto input = impoverished_input(text.get(), std::vector<STextImpoverishment>(1), space.get());
    int32_t result = -1;
    input->prepare(result, {0, 20}, nullptr);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(read_text(*input->get_text()), letters(20));
    list.reset(input->changes());
  }
  EXPECT_FALSE(gone);
  ASSERT_EQ(list->count(), 1u);
  EXPECT_EQ(list->item(0), ch(5, 5, 8, 8));
  list.reset();
  EXPECT_TRUE(gone);
}

// The request queue of a level: four held inline, more in the overflow, and
// always the newest taken first, whichever part holds it.
TEST(ImpoverishedInput, RequestQueueTakesTheNewestFirst) {
  TextImpoverisher::SNextChangeRequest level;
  auto push = [&](uint64_t at) {
    TextImpoverisher::SChangeWithReplacementSource request;
    request.change = ch(at, at, at + 1, at);
    request.replacement = QelDescStr(std::to_string(at).c_str(), -1, QelEncoding::utf8);
    request.index = static_cast<int32_t>(at);
    level.push(std::move(request));
  };
  std::vector<int32_t> taken;
  auto pop = [&](int n) {
    TextImpoverisher::SChangeWithReplacementSource request;
    for (int k = 0; k < n && level.pop_newest(request); ++k) {
      EXPECT_EQ(request.change.start[0], static_cast<uint64_t>(request.index));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.replacement.get_data()),
                            request.replacement.byte_length()),
                std::to_string(request.index));
      taken.push_back(request.index);
    }
  };
  for (uint64_t at = 1; at <= 6; ++at) push(at);
  EXPECT_EQ(level.pending(), 6u);
  pop(2);
  push(7);
  push(8);
  pop(100);
  EXPECT_EQ(taken, (std::vector<int32_t>{6, 5, 8, 7, 4, 3, 2, 1}));
  EXPECT_EQ(level.pending(), 0u);
  push(9);
  pop(100);
  EXPECT_EQ(taken.back(), 9);
}

TEST(ImpoverishedInput, InputAndSpaceFaces) {
  const std::string parent = seqtest::utf16(letters(40));
  QelTextEnumerator::Ptr text = text_of(parent, QelEncoding::utf16);
  QelSmartPtr<TextImpoverishmentSeqInput> input = impoverished_input(text.get(), restricted_to({{4, 8}, {20, 30}}));
  EXPECT_EQ(input->item_width(), 2u);
  EXPECT_EQ(input->encoding(), 65563u);
  EXPECT_EQ(input->input_kind(), 1u);
  EXPECT_EQ(input->clone(), nullptr);
  CoordinateSpacePtr space = input->get_coordinate_space();
  EXPECT_EQ(space.get(), static_cast<ICoordinateSpace*>(input.get()));
  EXPECT_TRUE(space->changes_owned());
  EXPECT_FALSE(space->is_identity());
  EXPECT_FALSE(space->is_plain_view());
  bool flag = false;
  EXPECT_TRUE(space->is_derived(&flag));
  ASSERT_TRUE(space->get_parent());
  EXPECT_EQ(input->count(), 2u);  // one count for both faces
  int32_t result = -1;
  input->prepare(result, {0, 40}, nullptr);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(input->get_text()->get_encoding(), 65563u);
  EXPECT_EQ(read_text(*input->get_text()), parent.substr(8, 8) + parent.substr(40, 20));
  QelSmartPtr<PositionalMatchDiffAlgorithm::SParameters> info(new PositionalMatchDiffAlgorithm::SParameters);
  space->attach(info.get());
  EXPECT_EQ(input->impoverisher().attached(), info.get());
  input->set_association(3, info.get());  // does nothing

  // A filtered input over it reads the impoverished text, with the same
  // length and encoding, and maps every position onto itself.
  QelSmartPtr<TextFilteredInput> filtered(new TextFilteredInput);
  filtered->set_source(input.get());
  filtered->prepare(result, {0, 40}, nullptr);
  EXPECT_EQ(result, 0);
  QelTextEnumerator::Ptr seen = filtered->get_text();
  EXPECT_EQ(read_text(*seen), read_text(*input->get_text()));
  EXPECT_EQ(seen->get_length(), 14u);
  EXPECT_EQ(seen->get_encoding(), 65563u);
  EXPECT_EQ(filtered->item_width(), 2u);
  CoordinateSpacePtr filtered_space = filtered->get_coordinate_space();
  EXPECT_TRUE(filtered_space->is_identity());
  EXPECT_TRUE(filtered_space->changes()->is_empty());
  uint64_t covered[4];
  filtered_space->covered_range(covered);
  EXPECT_EQ(std::vector<uint64_t>(covered, covered + 4), (std::vector<uint64_t>{0, 0, 14, 14}));
  EXPECT_EQ(filtered_space->get_parent().get(), space.get());
}

}  // namespace
