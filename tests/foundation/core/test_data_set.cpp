// Data sets: profile building and merging, aliases, names, typed values,
// combining sets and defaults.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/desc_str_text.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/qel_test_thrown.h"

namespace {

using Profile = QelDataSetProfile;
using Record = QelDataSetProfile::SMemberRecord;
using Desc = QelDataSetProfile::SDataDescription;

// Statistics of one comparison: counters in two blocks, one alias.
const Record kStats[] = {
    {1, -1, qel_lit("all/lines"), QelDataType::int32},
    {2, -1, qel_lit("all/bytes"), QelDataType::int64},
    {3, -1, qel_lit("all/ratio"), QelDataType::real},
    {4, -1, qel_lit("all/equal"), QelDataType::boolean},
    {5, -1, qel_lit("all/name"), QelDataType::string},
    {6, 1, qel_lit("lines"), QelDataType::string},  // an alias takes its member's type
    {10, -1, qel_lit("conflicts/lines"), QelDataType::int32},
    {11, -1, qel_lit(""), QelDataType::int32},
};

QelRefPtr<Profile> stats_profile() { return QelRefPtr<Profile>(new Profile(kStats, 8)); }

const Desc& m(const QelDataSet& set, int32_t id) {
  const Desc* d = set.member(id);
  EXPECT_NE(d, nullptr) << id;
  return *d;
}

}  // namespace

TEST(DataSetProfile, MembersSlotsAndFlags) {
  QelRefPtr<Profile> p = stats_profile();
  ASSERT_EQ(p->member_count(), 8u);
  EXPECT_EQ(p->slot_count(QelDataType::int32), 3u);
  EXPECT_EQ(p->slot_count(QelDataType::int64), 1u);
  EXPECT_EQ(p->slot_count(QelDataType::string), 1u);
  EXPECT_EQ(p->flag_count(), 7u);  // the alias has no flag of its own
  const Desc* alias = p->get_member_by_id(6);
  const Desc* original = p->get_member_by_id(1);
  ASSERT_TRUE(alias && original);
  EXPECT_EQ(alias->type, QelDataType::int32);
  EXPECT_EQ(alias->index, original->index);
  EXPECT_EQ(alias->flag, original->flag);
  EXPECT_EQ(p->get_member_by_id(10)->index, 1u);
  EXPECT_EQ(p->get_member_by_id(11)->flag, 6u);
  EXPECT_EQ(p->find_member(7), -1);
}

TEST(DataSetProfile, OrderAndAliasErrors) {
  QelRefPtr<Profile> p(new Profile());
  uint32_t flag = 99;
  EXPECT_EQ(p->add_member(1, QelDataType::int32, &flag, QEL_STR(u"a")), 0);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(p->add_member(2, QelDataType::int32, &flag, QEL_STR(u"b")), 0);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(p->add_member(2, QelDataType::int32, &flag, QEL_STR(u"c")), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(thread_text(), u"adding members of dataset profile in wrong order (must be always strictly increasing)");
  EXPECT_EQ(p->add_member(1, QelDataType::int32, nullptr, QEL_STR(u"c")), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(p->add_member(3, QelDataType::int32, nullptr, QEL_STR(u"c"), 7), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(thread_text(), u"in QelDataSetProfile::add_member, could not found the original member for an alias");
  EXPECT_EQ(p->add_member(3, 9, nullptr, QEL_STR(u"c")), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(p->member_count(), 2u);

  // 1, 3, 2 fails at the third; a table stops at its first failure.
  const Record bad[] = {{1, -1, qel_lit("x"), 0}, {3, -1, qel_lit("y"), 0}, {2, -1, qel_lit("z"), 0},
                        {4, -1, qel_lit("w"), 0}};
  EXPECT_EQ(p->load_members(bad, 4), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(p->member_count(), 2u);
  EXPECT_EQ(qel_thrown_code([&] { QelRefPtr<Profile> q(new Profile(bad, 4)); }), QEL_ERR_INCONSISTENT);
}

TEST(DataSetProfile, NamesAreLookedUpAsText) {
  QelRefPtr<Profile> p = stats_profile();
  EXPECT_EQ(p->find_member_by_name(QEL_STR("all/bytes")), 1);
  EXPECT_EQ(p->find_member_by_name(QEL_STR(u"all/bytes")), 1);  // a UTF-16 name finds the member too
  EXPECT_EQ(p->find_member_by_name(QEL_STR(u8"conflicts/lines")), 6);
  EXPECT_EQ(p->find_member_by_name(QEL_STR(u"All/bytes")), -1);
  EXPECT_EQ(p->find_member_by_name(QelDescStr()), -1);  // members without a name are not indexed
  EXPECT_EQ(p->get_member_by_name(QEL_STR(u"lines"))->id, 6);
  EXPECT_EQ(p->get_member_by_name(QEL_STR(u"nothing")), nullptr);
  // Adding a member drops the index; the new name is found.
  EXPECT_EQ(p->add_member(20, QelDataType::real, nullptr, QEL_STR(u"late")), 0);
  EXPECT_EQ(p->find_member_by_name(QEL_STR(u"late")), 8);
}

TEST(DataSetProfile, MergeKeepsOwnMembersAndShiftsTheOthers) {
  const Record mine[] = {{0, -1, qel_lit("a"), QelDataType::int32}, {5, -1, qel_lit("b"), QelDataType::real}};
  const Record theirs[] = {{0, -1, qel_lit("x"), QelDataType::int32},
                           {1, -1, qel_lit("y"), QelDataType::int32},
                           {2, 1, qel_lit("z"), QelDataType::int32}};
  QelRefPtr<Profile> p(new Profile(mine, 2));
  const QelRefPtr<Profile> q(new Profile(theirs, 3));
  ASSERT_EQ(p->merge(*q, 0, QEL_STR(u"other/")), 0);
  ASSERT_EQ(p->member_count(), 4u);
  const int32_t ids[] = {0, 1, 2, 5};
  const char16_t* names[] = {u"a", u"other/y", u"other/z", u"b"};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(p->member(i).id, ids[i]);
    EXPECT_EQ(units_of(p->member(i).name.to_wide()), names[i]);
  }
  EXPECT_EQ(p->member(1).index, 1u);  // the next int32 slot of this profile
  EXPECT_EQ(p->member(1).flag, 1u);
  EXPECT_EQ(p->member(2).alias_of, 1);
  EXPECT_EQ(p->member(2).flag, 1u);
  EXPECT_EQ(p->member(3).flag, 3u);
  EXPECT_EQ(p->slot_count(QelDataType::int32), 2u);
  // A member added after the merge gets a flag of its own.
  uint32_t flag = 0;
  ASSERT_EQ(p->add_member(6, QelDataType::int32, &flag, QEL_STR(u"c")), 0);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NE(p->member(i).flag, flag);
  QelDataSet set(p);
  set.set_int32(*set.member(6), 7);
  EXPECT_FALSE(set.has_value(*set.member(0)));
  EXPECT_FALSE(set.has_value(*set.member(1)));
  EXPECT_FALSE(set.has_value(*set.member(5)));

  // Offsets shift ids and aliases.
  QelRefPtr<Profile> r(new Profile(mine, 2));
  ASSERT_EQ(r->merge(*q, 100, QelDescStr()), 0);
  EXPECT_EQ(r->member(2).id, 100);
  EXPECT_EQ(r->member(4).alias_of, 101);
  EXPECT_EQ(units_of(r->member(3).name.to_wide()), u"y");
  EXPECT_EQ(r->find_member_by_name(QEL_STR(u"z")), 4);
}

TEST(DataSet, AliasSharesValueAndFlag) {
  QelDataSet set(stats_profile());
  const Desc& lines = m(set, 1);
  const Desc& alias = m(set, 6);
  EXPECT_FALSE(set.has_value(alias));
  set.set_int32(alias, 12);
  EXPECT_TRUE(set.has_value(lines));
  EXPECT_EQ(set.get_int32(lines), 12);
  EXPECT_EQ(set.get_int32(m(set, 10)), 0);
  EXPECT_FALSE(set.has_value(m(set, 10)));
  EXPECT_EQ(qel_thrown_code([&] { set.set_double(lines, 1.0); }), QEL_ERR_WRONG_TYPE);
  Desc foreign = lines;
  foreign.index = 40;
  EXPECT_EQ(qel_thrown_code([&] { set.set_int32(foreign, 1); }), QEL_ERR_INVALID_PARAMETER);
  QelDataSet empty;
  EXPECT_EQ(qel_thrown_code([&] { (void)empty.has_value(lines); }), QEL_ERR_INVALID_PARAMETER);
}

TEST(DataSet, ValuesCopiesAndMoves) {
  QelDataSet set(stats_profile());
  set.set_int32(m(set, 1), -5);
  set.set_int64(m(set, 2), int64_t(1) << 40);
  set.set_double(m(set, 3), 0.25);
  set.set_bool(m(set, 4), true);
  set.set_string(m(set, 5), QEL_STR(u"left.txt"));
  QelDataSet copy(set);
  set.set_string(m(set, 5), QEL_STR(u"changed"));
  EXPECT_EQ(copy.get_int32(m(copy, 1)), -5);
  EXPECT_EQ(copy.get_int64(m(copy, 2)), int64_t(1) << 40);
  EXPECT_EQ(copy.get_double(m(copy, 3)), 0.25);
  EXPECT_TRUE(copy.get_bool(m(copy, 4)));
  EXPECT_EQ(units_of(copy.get_string(m(copy, 5))), u"left.txt");
  EXPECT_EQ(copy.get_profile(), set.get_profile());
  QelDataSet moved(std::move(copy));
  EXPECT_FALSE(copy.get_profile());
  EXPECT_EQ(units_of(moved.get_string(m(moved, 5))), u"left.txt");
  moved.set_profile(moved.get_profile());  // laid out again: no value left
  EXPECT_FALSE(moved.has_value(m(moved, 5)));
  moved.clear();
  EXPECT_EQ(moved.member(1), nullptr);
}

// A set that holds no value makes its numeric storage only at the first
// value; until then, and in copies of it, every member reads as its default
// and the members are checked as before.
TEST(DataSet, ASetWithoutValuesReadsAsDefaultsUntilItsFirstValue) {
  QelDataSet empty(stats_profile());
  QelDataSet copy(empty);
  QelDataSet assigned;
  assigned = empty;
  for (const QelDataSet* set : {&empty, &copy, &assigned}) {
    for (int32_t id : {1, 2, 3, 4, 5, 10, 11}) EXPECT_FALSE(set->has_value(m(*set, id))) << id;
    EXPECT_EQ(set->get_int32(m(*set, 1)), 0);
    EXPECT_EQ(set->get_int64(m(*set, 2)), 0);
    EXPECT_EQ(set->get_double(m(*set, 3)), 0.0);
    EXPECT_FALSE(set->get_bool(m(*set, 4)));
    EXPECT_TRUE(set->get_string(m(*set, 5)).is_empty());
    EXPECT_EQ(qel_thrown_code([&] { (void)set->get_double(m(*set, 1)); }), QEL_ERR_WRONG_TYPE);
  }
  const Desc foreign{99, -1, QelDescStr(), QelDataType::int32, 200, 200};
  EXPECT_EQ(qel_thrown_code([&] { (void)empty.get_int32(foreign); }), QEL_ERR_INVALID_PARAMETER);
  // Clearing a flag that was never set, and combining sets without values,
  // leave it without values.
  copy.set_has_value(m(copy, 1), false);
  ASSERT_EQ(copy.add(empty), QEL_OK);
  ASSERT_EQ(copy.assign(assigned), QEL_OK);
  EXPECT_FALSE(copy.has_value(m(copy, 1)));
  // The first value, through each way of setting one.
  copy.set_has_value(m(copy, 10), true);
  EXPECT_TRUE(copy.has_value(m(copy, 10)));
  EXPECT_EQ(copy.get_int32(m(copy, 10)), 0);
  assigned.set_double(m(assigned, 3), 1.5);
  ASSERT_EQ(empty.add(assigned), QEL_OK);
  EXPECT_EQ(empty.get_double(m(empty, 3)), 1.5);
  EXPECT_FALSE(empty.has_value(m(empty, 1)));
  QelDataSet strings(stats_profile());
  strings.set_string(m(strings, 5), QEL_STR(u"x"));
  EXPECT_TRUE(strings.has_value(m(strings, 5)));
  // A set with values copied over one without, and back.
  QelDataSet target(stats_profile());
  target = assigned;
  EXPECT_EQ(target.get_double(m(target, 3)), 1.5);
  target = QelDataSet(stats_profile());
  EXPECT_FALSE(target.has_value(m(target, 3)));
  EXPECT_EQ(target.get_double(m(target, 3)), 0.0);
  target.set_int64(m(target, 2), 7);
  EXPECT_EQ(target.get_int64(m(target, 2)), 7);
}

TEST(DataSet, AddSubtractAssign) {
  QelRefPtr<Profile> p = stats_profile();
  QelDataSet a(p), b(p);
  const Desc& lines = m(a, 1);
  const Desc& bytes = m(a, 2);
  const Desc& ratio = m(a, 3);
  const Desc& name = m(a, 5);
  const Desc& conflicts = m(a, 10);
  b.set_int32(lines, 3);
  b.set_int64(bytes, INT64_MAX);
  b.set_double(ratio, 0.5);
  b.set_string(name, QEL_STR(u"b"));
  a.set_int64(bytes, 1);
  ASSERT_EQ(a.add(b), 0);
  EXPECT_TRUE(a.has_value(lines));  // only the source had a value
  EXPECT_EQ(a.get_int32(lines), 3);
  EXPECT_EQ(a.get_int64(bytes), INT64_MIN);  // wraps
  EXPECT_EQ(a.get_double(ratio), 0.5);
  EXPECT_FALSE(a.has_value(name));  // strings are not added
  EXPECT_FALSE(a.has_value(conflicts));  // neither had a value

  QelDataSet c(p);
  ASSERT_EQ(c.subtract(b), 0);
  EXPECT_EQ(c.get_int32(lines), -3);
  EXPECT_EQ(c.get_int64(bytes), -INT64_MAX);
  EXPECT_EQ(c.get_double(ratio), -0.5);

  QelDataSet d;  // without a profile it takes the source's
  ASSERT_EQ(d.assign(b), 0);
  EXPECT_EQ(d.get_profile(), p);
  EXPECT_EQ(units_of(d.get_string(name)), u"b");
  EXPECT_EQ(d.get_int32(m(d, 6)), 3);
  EXPECT_EQ(d.add(QelDataSet()), 0);  // a source without profile changes nothing
  EXPECT_EQ(d.get_int32(lines), 3);
}

TEST(DataSet, CombiningAcrossProfiles) {
  const Record small[] = {{1, -1, qel_lit("all/lines"), QelDataType::int32},
                          {6, -1, qel_lit("own"), QelDataType::int32},
                          {7, -1, qel_lit("extra"), QelDataType::int32},
                          {10, -1, qel_lit("conflicts/lines"), QelDataType::int32}};
  QelDataSet target(stats_profile());
  QelDataSet source(QelRefPtr<Profile>(new Profile(small, 4)));
  for (int32_t id : {1, 6, 7, 10}) source.set_int32(*source.member(id), id);
  // Id 7 is missing in the target: the walk stops there.
  EXPECT_EQ(target.add(source), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(thread_text(), u"in for_all_members");
  EXPECT_EQ(target.get_int32(m(target, 1)), 1);  // combined before the stop; 6 is an alias in the target
  EXPECT_FALSE(target.has_value(m(target, 10)));
  EXPECT_EQ(target.add(source, true), 0);
  EXPECT_EQ(target.get_int32(m(target, 1)), 2);
  EXPECT_EQ(target.get_int32(m(target, 10)), 10);
}

TEST(DataSet, DefaultsByPrefix) {
  QelDataSet set(stats_profile());
  set.set_int32(m(set, 1), 4);
  ASSERT_EQ(set.set_defaults(QEL_STR(u"all/")), 0);
  EXPECT_EQ(set.get_int32(m(set, 1)), 4);  // had a value already
  for (int32_t id : {2, 3, 4, 5}) EXPECT_TRUE(set.has_value(m(set, id))) << id;
  EXPECT_EQ(set.get_int64(m(set, 2)), 0);
  EXPECT_TRUE(set.get_string(m(set, 5)).is_empty());
  EXPECT_FALSE(set.has_value(m(set, 10)));
  EXPECT_FALSE(set.has_value(m(set, 11)));
  ASSERT_EQ(set.set_defaults(QelDescStr()), 0);  // an empty prefix matches every name
  EXPECT_TRUE(set.has_value(m(set, 10)));
  EXPECT_TRUE(set.has_value(m(set, 11)));
}

TEST(DataSetProfile, CloneTakeOverAndCopy) {
  QelRefPtr<Profile> p = stats_profile();
  ASSERT_EQ(p->find_member_by_name(QEL_STR(u"all/name")), 4);
  QelRefPtr<Profile> c = p->clone();
  EXPECT_EQ(c->member_count(), 8u);
  EXPECT_EQ(c->flag_count(), 7u);
  EXPECT_EQ(c->find_member_by_name(QEL_STR(u"all/name")), 4);
  QelRefPtr<Profile> t(new Profile());
  t->take_over(*c);
  EXPECT_EQ(c->member_count(), 0u);
  EXPECT_EQ(c->flag_count(), 0u);
  EXPECT_EQ(c->find_member_by_name(QEL_STR(u"all/name")), -1);
  EXPECT_EQ(t->find_member_by_name(QEL_STR(u"all/name")), 4);
  EXPECT_EQ(t->slot_count(QelDataType::int32), 3u);
}

TEST(DataSetProfile, SharedProfileIsLookedUpFromSeveralThreads) {
  // The name index is built by whichever thread asks first; the others wait
  // for it or use it.
  for (int round = 0; round < 20; ++round) {
    QelRefPtr<Profile> p = stats_profile();
    std::vector<std::thread> threads;
    std::atomic<int> found{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([p, &found] {
        QelRefPtr<Profile> mine = p;  // reference counts change from each thread
        if (mine->find_member_by_name(QEL_STR(u"conflicts/lines")) == 6) ++found;
        QelDataSet set(mine);
        set.set_int32(*set.member(1), 1);
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(found.load(), 4);
    EXPECT_EQ(p->get_reference_count(), 1);
  }
}
