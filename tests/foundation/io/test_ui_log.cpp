// The UI log: repeats collapse only into a pending entry with the same
// message and context, consumers empty the log, and the text of an entry
// with one, two and three occurrences.
#include <gtest/gtest.h>

#include <string>

#include "foundation/core/qel_smart_ptr.h"
#include "foundation/io/qel_ui_log.h"

namespace {

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

wxDateTime at(int second) { return wxDateTime(16, wxDateTime::Dec, 2026, 10, 20, second); }

}  // namespace

TEST(VqUILog, RepeatsCollapseOnlyIntoThePendingLastEntry) {
  struct Row {
    const char* name;
    int32_t level;
    const char* message;
    const char* first_context;
    const char* context;
    bool collapses;
  } rows[] = {
      {"the same again", 1, "disk full", "", "", true},
      {"another level", 5, "disk full", "", "", true},
      {"another case", 1, "Disk full", "", "", false},
      {"another context", 1, "disk full", "", "copy", false},
      {"a context of another case", 1, "disk full", "copy", "Copy", false},
      {"the same context", 1, "disk full", "copy", "copy", true},
  };
  for (const Row& row : rows) {
    QelSmartPtr<VqUILog> log(new VqUILog);
    log->add(1, at(1), "disk full", row.first_context);
    log->add(row.level, at(2), row.message, row.context);
    const VqUILog::SLogEntry* first = log->next_pending();
    ASSERT_NE(first, nullptr) << row.name;
    EXPECT_EQ(first->level, 1) << row.name;  // the first level stays
    if (row.collapses) {
      EXPECT_EQ(first->count, 2) << row.name;
      EXPECT_TRUE(first->last_time == at(2)) << row.name;
      EXPECT_EQ(log->next_pending(), nullptr) << row.name;
    } else {
      EXPECT_EQ(first->count, 1) << row.name;
      const VqUILog::SLogEntry* second = log->next_pending();
      ASSERT_NE(second, nullptr) << row.name;
      EXPECT_EQ(utf8(second->message), row.message) << row.name;
    }
  }

  // A repeat after the consumer took the entry starts a new one.
  QelSmartPtr<VqUILog> log(new VqUILog);
  log->add(2, at(1), "slow", "");
  const VqUILog::SLogEntry* taken = log->next_pending();
  ASSERT_NE(taken, nullptr);
  log->add(2, at(3), "slow", "");
  EXPECT_EQ(taken->count, 1);
  const VqUILog::SLogEntry* again = log->next_pending();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->count, 1);
  EXPECT_TRUE(again->time == at(3));
}

TEST(VqUILog, ConsumersEmptyTheLog) {
  QelSmartPtr<VqUILog> log(new VqUILog);
  for (int i = 0; i < 40; ++i) log->add(5, at(i % 60), wxString::Format("entry %d", i), "");
  // Copies hand nothing out.
  CombStorage<VqUILog::SLogEntry> copies;
  log->copy_pending(copies);
  ASSERT_EQ(copies.count(), 40u);
  EXPECT_EQ(utf8(copies.get(39)->message), "entry 39");
  EXPECT_EQ(log->pending_count(), 40u);

  const VqUILog::SLogEntry* first = log->next_pending();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(utf8(first->message), "entry 0");
  const VqUILog::SLogEntry* second = log->next_pending();
  // The entry handed out before is emptied.
  EXPECT_EQ(first->count, 0);
  EXPECT_TRUE(first->message.empty());
  EXPECT_EQ(utf8(second->message), "entry 1");
  log->copy_pending(copies);
  EXPECT_EQ(copies.count(), 40u + 38u);  // from the read position on

  int seen = 2;
  while (log->next_pending()) ++seen;
  EXPECT_EQ(seen, 40);
  EXPECT_EQ(log->pending_count(), 0u);
  // Emptied: a new entry is the first again, and nothing collapses into
  // what was taken.
  log->add(5, at(0), "entry 39", "");
  const VqUILog::SLogEntry* fresh = log->next_pending();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->count, 1);

  log->add(5, at(0), "a", "");
  log->clear();
  EXPECT_EQ(log->next_pending(), nullptr);
}

TEST(VqUILog, FormatEntry) {
  VqUILog::SLogEntry entry;
  entry.level = 1;
  entry.count = 1;
  entry.time = at(1);
  entry.last_time = at(9);
  entry.message = "could not read";
  const std::string first = utf8(at(1).FormatTime());
  const std::string last = utf8(at(9).FormatTime());
  EXPECT_EQ(utf8(VqUILog::format_entry(entry)), first + ": could not read\n");

  entry.context = "a.txt";
  EXPECT_EQ(utf8(VqUILog::format_entry(entry)), first + ": a.txt: could not read\n");

  entry.count = 2;
  EXPECT_EQ(utf8(VqUILog::format_entry(entry)), first + ": a.txt: could not read\n" + last + ": a.txt: could not read\n");

  entry.count = 3;
  EXPECT_EQ(utf8(VqUILog::format_entry(entry)),
            first + ": a.txt: could not read\nPrevious message was repeated 3 times, until " + last + "\n");
}

TEST(VqUILog, CountedReferences) {
  VqUILog* log = new VqUILog;
  EXPECT_EQ(log->reference_count(), 0);
  {
    QelSmartPtr<VqUILog> a(log);
    QelSmartPtr<VqUILog> b(a);
    EXPECT_EQ(log->reference_count(), 2);
  }
  // The last release deleted it (the sanitizers check).
}
