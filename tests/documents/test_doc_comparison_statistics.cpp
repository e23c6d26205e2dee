// The questions asked of a comparison's statistics, over data sets laid out
// as a document type lays out its statistics.
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "documents/doc_comparison_statistics.h"
#include "foundation/core/qel_data_set.h"
#include "test_doc_types.h"

namespace {

using S = QxComparisonStatistics;
using Items = std::initializer_list<std::pair<int32_t, int64_t>>;

// The file-level items of the three pairs and the global block, each pair's
// difference count, the type's further global counter and the conflict
// count (an alias of the type's conflict counter, as types declare it).
QelRefPtr<QelDataSetProfile> full_profile() {
  QelRefPtr<QelDataSetProfile> profile(new QelDataSetProfile());
  uint32_t flag = 0;
  auto add = [&](int32_t id, int32_t alias_of = -1) {
    // ASSERT_EQ needs a function that returns void, so the check sits in this lambda and not in
    // full_profile() itself, which returns a value. A member that can't be added ends only its own
    // add() call; the loops go on with the next id.
    ASSERT_EQ(profile->add_member(id, QelDataType::int64, &flag, QelDescStr(), alias_of), 0) << id;
  };
  // The pair blocks start at 0, 10000 and 20000, so item 1 of pair 2 is id 20001 and its
  // difference count is 29900. The tables below write these ids out as numbers, and a changed
  // block size would break them.
  for (int32_t block : {0, S::kPairBlock, 2 * S::kPairBlock}) {
    for (int32_t n = 1; n <= S::kFileItemCount; ++n) add(block + n);
    add(block + S::kPairDifferences);
  }
  for (int32_t n = 1; n <= S::kFileItemCount; ++n) add(S::kGlobalBlock + n);
  add(S::kTypeCounter);
  add(S::kGlobalBlock + 1035);
  // The alias lets a value set under 101035 be read as the conflict count: the merge case sets
  // {101035, 2} and expects a conflict count of 2 without ever setting kConflicts.
  add(S::kConflicts, S::kGlobalBlock + 1035);
  return profile;
}

QelDataSet statistics_with(Items items, const QelRefPtr<QelDataSetProfile>& profile = full_profile()) {
  QelDataSet set(profile);
  for (const auto& [id, value] : items) {
    const QelDataSet::SDataDescription* member = set.member(id);
    // An id the profile lacks is reported and skipped, so a typing error in a table shows up by
    // its id instead of as a null dereference.
    EXPECT_NE(member, nullptr) << id;
    if (member) set.set_int64(*member, value);
  }
  return set;
}

// Every answer of one data set.
struct Answers {
  // Totals and counts use -1 for unknown, while 0 is a real answer. The identities, the load error
  // and the conflict flag are three-valued instead: 0, 1 or U.
  int64_t change_total[3];
  int64_t difference_total;
  int64_t file_total;
  int32_t load_error;
  int32_t identity[3];
  int64_t difference_count[3];
  int64_t conflict_count;
  int32_t conflicts;
  bool empty;  // with the default false; a profile makes the default irrelevant
};

void expect_answers(const QelDataSet& set, const Answers& want, const std::string& what) {
  for (int32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(S::get_pair_change_total(set, k), want.change_total[k]) << what << ", pair " << k;
    EXPECT_EQ(S::get_pair_identity(set, k), want.identity[k]) << what << ", pair " << k;
    EXPECT_EQ(S::get_pair_difference_count(set, k), want.difference_count[k]) << what << ", pair " << k;
  }
  EXPECT_EQ(S::get_difference_total(set), want.difference_total) << what;
  EXPECT_EQ(S::get_file_total(set), want.file_total) << what;
  EXPECT_EQ(S::has_load_error(set), want.load_error) << what;
  EXPECT_EQ(S::get_conflict_count(set), want.conflict_count) << what;
  EXPECT_EQ(S::has_conflicts(set), want.conflicts) << what;
  EXPECT_EQ(S::is_empty_comparison(set, false), want.empty) << what;
  // With a profile the passed default must not matter, so both defaults have to give the same
  // answer. Without one the default itself comes back, and only the call with false can match
  // want.empty.
  if (set.get_profile()) {
    EXPECT_EQ(S::is_empty_comparison(set, true), want.empty) << what;
  }
}

constexpr int32_t U = S::kUnknown;

TEST(ComparisonStatistics, AnswersOfDataSets) {
  struct Case {
    const char* what;
    Items items;
    Answers want;
  };
  // Items left out of a row are unset, which differs from set to 0. In the identical two-way row
  // pair 2 has 20001 = 0 and 20003 = 1, giving change total 0 and identity 1, while pairs 0 and 1
  // have no items and stay at -1 and U.
  const Case cases[] = {
      {"nothing set: totals of the global block are 0, pair totals unknown",
       {},
       {{-1, -1, -1}, 0, 0, U, {U, U, U}, {-1, -1, -1}, -1, U, true}},
      {"a two-way comparison of identical files",
       {{20001, 0}, {20003, 1}, {29900, 0}, {100003, 1}, {100006, 0}},
       {{-1, -1, 0}, 0, 1, 0, {U, U, 1}, {-1, -1, 0}, -1, U, false}},
      {"a two-way comparison that differs",
       {{20001, 1}, {20003, 0}, {29900, 4}, {100001, 1}, {100006, 0}},
       {{-1, -1, 1}, 1, 1, 0, {U, U, 0}, {-1, -1, 4}, -1, U, false}},
      {"a three-way merge with conflicts",
       {{1, 1}, {9900, 3}, {10001, 1}, {19900, 2}, {20001, 1}, {29900, 5}, {100002, 1}, {100006, 0}, {101035, 2}},
       {{1, 1, 1}, 1, 1, 0, {0, 0, 0}, {3, 2, 5}, 2, 1, false}},
      {"a three-way merge without conflict",
       {{1, 0}, {10001, 1}, {100002, 0}, {100003, 1}, {100006, 0}, {101035, 0}},
       {{0, 1, -1}, 0, 1, 0, {1, 0, U}, {-1, -1, -1}, 0, 0, false}},
      {"a load error makes identities, counts and conflicts unknown",
       {{20001, 0}, {29900, 0}, {100002, 0}, {100006, 1}, {101035, 0}},
       {{-1, -1, 0}, 1, 1, 1, {U, U, U}, {-1, -1, -1}, -1, U, false}},
      {"the four change states of a pair add up, unchanged and the rest do not",
       {{1, 1}, {2, 2}, {3, 100}, {4, 4}, {5, 8}, {6, 16}, {7, 32}},
       {{15, -1, -1}, 0, 0, U, {0, U, U}, {-1, -1, -1}, -1, U, true}},
      {"every global state but unchanged is a difference",
       {{100001, 1}, {100002, 2}, {100003, 100}, {100004, 4}, {100005, 8}, {100007, 32}},
       {{-1, -1, -1}, 47, 147, U, {U, U, U}, {-1, -1, -1}, -1, 1, false}},
      {"one unchanged file is not an empty comparison",
       {{100003, 1}},
       {{-1, -1, -1}, 0, 1, U, {U, U, U}, {-1, -1, -1}, -1, U, false}},
      {"the type's further counter makes it not empty",
       {{S::kTypeCounter, 2}},
       {{-1, -1, -1}, 0, 0, U, {U, U, U}, {-1, -1, -1}, -1, U, false}},
      {"the type's further counter at 0 keeps it empty",
       {{S::kTypeCounter, 0}, {100001, 0}},
       {{-1, -1, -1}, 0, 0, U, {U, U, U}, {-1, -1, -1}, -1, U, true}},
      {"sums stay at the end of the range",
       {{20001, std::numeric_limits<int64_t>::max()}, {20004, 5}},
       {{-1, -1, std::numeric_limits<int64_t>::max()}, 0, 0, U, {U, U, 0}, {-1, -1, -1}, -1, U, true}},
  };
  // Some sums behind the table: the pair states give 1 + 2 + 4 + 8 = 15, leaving out 100, 16 and
  // 32. The global states give 1 + 2 + 4 + 8 + 32 = 47 differences, and with the 100 unchanged 147
  // files. The largest int64_t plus 5 stays at the largest value and does not wrap to a negative
  // number.
  for (const Case& c : cases) expect_answers(statistics_with(c.items), c.want, c.what);
}

TEST(ComparisonStatistics, WithoutProfileNothingIsKnown) {
  const QelDataSet none;
  // Unlike the row with nothing set, the difference and file totals are -1 here and not 0: the
  // zeros need a profile that lays out the global block.
  expect_answers(none, {{-1, -1, -1}, -1, -1, U, {U, U, U}, {-1, -1, -1}, -1, U, false}, "no profile");
  EXPECT_TRUE(S::is_empty_comparison(none, true)) << "the default comes back";
  // The start value 7 makes it visible that a failed read also resets the output to 0.
  int64_t value = 7;
  EXPECT_FALSE(S::get_value(none, 1, value));
  EXPECT_EQ(value, 0);
}

TEST(ComparisonStatistics, PairsOutsideTheThreeAreUnknown) {
  // A pair index for equal roles or the output role (4) and nonsense.
  const QelDataSet set = statistics_with({{1, 0}, {10001, 0}, {20001, 0}, {9900, 0}});
  // Item 1 of each real pair is set, so an index clamped or wrapped into 0 to 2 would return 0 or
  // an identity and fail. The largest index times kPairBlock does not fit int32_t, which covers
  // arithmetic done ahead of a range check.
  for (int32_t pair : {-1, 3, 4, std::numeric_limits<int32_t>::max()}) {
    EXPECT_EQ(S::get_pair_identity(set, pair), S::kUnknown) << pair;
    EXPECT_EQ(S::get_pair_change_total(set, pair), -1) << pair;
    EXPECT_EQ(S::get_pair_difference_count(set, pair), -1) << pair;
  }
}

TEST(ComparisonStatistics, ReadsEveryIntegerWidthAndSkipsOtherTypes) {
  QelRefPtr<QelDataSetProfile> profile(new QelDataSetProfile());
  uint32_t flag = 0;
  // The ids are the four change states of pair 0, each with another data type, so one layout
  // serves both the single reads and the sum at the end. Id 3 is left out on purpose to have a
  // member that does not exist.
  ASSERT_EQ(profile->add_member(1, QelDataType::int32, &flag, QelDescStr()), 0);
  ASSERT_EQ(profile->add_member(2, QelDataType::boolean, &flag, QelDescStr()), 0);
  ASSERT_EQ(profile->add_member(4, QelDataType::string, &flag, QelDescStr()), 0);
  ASSERT_EQ(profile->add_member(5, QelDataType::real, &flag, QelDescStr()), 0);
  QelDataSet set(profile);
  set.set_int32(*set.member(1), -3);
  set.set_bool(*set.member(2), true);
  set.set_string(*set.member(4), QelDescStr(u"9"));
  set.set_double(*set.member(5), 9.0);
  int64_t value = 0;
  EXPECT_TRUE(S::get_value(set, 1, value));
  EXPECT_EQ(value, -3);
  EXPECT_TRUE(S::get_value(set, 2, value));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(S::get_value(set, 4, value)) << "a text is no counter";
  EXPECT_FALSE(S::get_value(set, 5, value)) << "nor is a real number";
  EXPECT_FALSE(S::get_value(set, 3, value)) << "not in the profile";
  // Only the integer and the boolean count: -3 + 1 = -2. The text "9" and the real 9.0 are passed
  // over without making the total unknown, and a negative sum is not cut off at 0.
  EXPECT_EQ(S::get_pair_change_total(set, 0), -2);
}

// The layout a document type builds holds the items these questions read.
TEST(ComparisonStatistics, OverADocumentTypeLayout) {
  const QelRefPtr<QelDataSetProfile> layout = doc_test::text_type().get_statistics_profile();
  QelDataSet two_way = statistics_with({{20001, 0}, {100006, 0}}, layout);
  EXPECT_EQ(S::get_pair_identity(two_way, 2), S::kYes);
  // Only the load error item changes, from 0 to 1. The pair's own counter is still 0, so the
  // switch from yes to unknown can come from nothing else.
  two_way.set_int64(*two_way.member(100006), 1);
  EXPECT_EQ(S::get_pair_identity(two_way, 2), S::kUnknown) << "a source failed to load";
  EXPECT_EQ(S::has_load_error(two_way), S::kYes);
}

}  // namespace
