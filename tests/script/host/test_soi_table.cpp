// Member id tables: lookups by interned key, enumeration, ids back to keys,
// and one class-wide table first used by several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "../script_test_util.h"
#include "foundation/core/qel_error.h"
#include "script/host/qel_soi_table.h"

namespace {

const SQelSOI kRows[] = {
    {QEL_STR(u"start"), 0, 1, 1}, {QEL_STR(u"length"), 1, 1, 1}, {QEL_STR(u"end"), 2, 1, 0},
    {QEL_STR(u"is_empty"), 3, 0, 0}, {QEL_STR(u"alias"), 2, 0, 1},
};

std::string names(const QelMemberNameList& keys) {
  std::string out;
  for (const SQelMemberName& key : keys) out += utf8(key.to_text()) + " ";
  return out;
}

}  // namespace

TEST(SOITable, LookupsEnumerationAndIds) {
  QelInterpreterInstance* instance = get_thread_interpreter();
  ASSERT_TRUE(instance);
  SQelSOITable table;
  table.initialise(instance->runtime(), kRows, 5);
  EXPECT_EQ(table.id_of(SQelMemberName::from_text(QEL_STR(u"length"))), 1);
  // The key of another encoding interns to the same name.
  EXPECT_EQ(table.id_of(SQelMemberName::from_text(QelDescStr("is_empty", -1, 65001))), 3);
  EXPECT_EQ(table.id_of(SQelMemberName::from_text(QEL_STR(u"Length"))), -1);
  EXPECT_EQ(table.id_of(SQelMemberName::from_index(0)), -1);
  EXPECT_EQ(table.id_of(SQelMemberName()), -1);

  bool enumerable = true, writable = true;
  EXPECT_FALSE(table.attributes_of(SQelMemberName::from_text(QEL_STR(u"nothing")), &enumerable, &writable));
  EXPECT_TRUE(table.attributes_of(SQelMemberName::from_text(QEL_STR(u"end")), &enumerable, &writable));
  EXPECT_TRUE(enumerable);
  EXPECT_FALSE(writable);
  EXPECT_TRUE(table.attributes_of(SQelMemberName::from_text(QEL_STR(u"alias")), &enumerable, &writable));
  EXPECT_FALSE(enumerable);
  EXPECT_TRUE(writable);

  QelMemberNameList keys;
  table.enumerate(keys, false);
  EXPECT_EQ(names(keys), "start length end ");
  keys.clear();
  table.enumerate(keys, true);
  EXPECT_EQ(names(keys), "start length end is_empty alias ");

  // The first row of an id; an unknown id is an inconsistency.
  EXPECT_EQ(table.uid_of(2), SQelMemberName::from_text(QEL_STR(u"end")));
  try {
    (void)table.uid_of(-7);
    ADD_FAILURE() << "no error";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(utf8(QelSavedError(error).get_message()), "in SQelSOITable::uid_of, unexpected ID -7");
  }
  qel_destroy_thread_interpreter();
}

// One class-wide table: eight threads with their own interpreters reach
// its first use together; each sees it whole.
TEST(SOITable, FirstUsedByEightThreads) {
  static SQelSOITable table(kRows, 5);
  ASSERT_FALSE(table.is_initialised());
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      QelInterpreterInstance* instance = get_thread_interpreter();
      start.arrive_and_wait();
      bool ok = instance != nullptr;
      if (ok) {
        const SQelSOITable& used = table.use(instance->runtime());
        ok = used.count() == 5 && used.id_of(SQelMemberName::from_text(QEL_STR(u"end"))) == 2 &&
             used.id_of(SQelMemberName::from_text(QEL_STR(u"alias"))) == 2 &&
             used.uid_of(3) == SQelMemberName::from_text(QEL_STR(u"is_empty"));
        QelMemberNameList keys;
        used.enumerate(keys, false);
        ok = ok && names(keys) == "start length end ";
      }
      if (ok) good.fetch_add(1);
      qel_destroy_thread_interpreter();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads);
  EXPECT_TRUE(table.is_initialised());
}
