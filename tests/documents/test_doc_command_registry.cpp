// The command dictionaries as registries: an identifier added again takes
// the new entry, names only when not empty, the merge rule, kinds by
// identifier, and copies that stand alone.
#include <gtest/gtest.h>

#include "documents/doc_document_type.h"

namespace {

// Fills command tables with small entries and checks what lookups by identifier and by name return
// after adding, merging, copying and reassigning. Each table keeps entries by identifier plus a
// way from name to identifier, and the tests query both, since a change must keep the two in step.
SQxDocumentCommand command(int32_t id, int32_t kind, const char16_t* name, const char16_t* shortcut = u"",
                           const char16_t* icon = u"") {
  SQxDocumentCommand c;
  c.id = id;
  c.kind = kind;
  c.name = QelDescStr(name);
  c.shortcut = QelDescStr(shortcut);
  c.icon = QelDescStr(icon);
  return c;
}

TEST(CommandRegistry, AddOverwritesByIdentifierAndIndexesOnlyNames) {
  QxDocumentCommandTable table;
  table.add(command(7, 1, u"first", u"F7"));
  table.add(command(8, 0, u""));
  table.add(command(7, 2, u"second", u"F8"));
  ASSERT_EQ(table.size(), 2u);
  // The second entry for 7 replaced the first as a whole, shortcut included, so the size stays at
  // 2.
  EXPECT_EQ(table.find(7)->shortcut.to_wx_string(), "F8");
  EXPECT_EQ(table.find_id_by_name(QelDescStr(u"second")), 7);
  EXPECT_EQ(table.find_id_by_name(QelDescStr(u"")), -1);
  EXPECT_EQ(table.find_id_by_name(QelDescStr(u"none")), -1);
  EXPECT_EQ(table.find(9), nullptr);
  int32_t flags = -5;
  EXPECT_FALSE(table.find_flags(9, flags));
  // A failed lookup leaves the caller's variable untouched; a successful one stores the entry's
  // kind, here 2.
  EXPECT_EQ(flags, -5);
  EXPECT_TRUE(table.find_flags(7, flags));
  EXPECT_EQ(flags, 2);
}

TEST(CommandRegistry, MergeKeepsNamedEntriesAgainstNamelessOnes) {
  QxDocumentCommandTable mine;
  mine.add(command(1, 0, u"", u"", u"old-icon"));  // nameless: replaced
  mine.add(command(2, 0, u"two"));                  // named: kept against a nameless one
  mine.add(command(3, 0, u"three"));                // named: replaced by a named one
  QxDocumentCommandTable theirs;
  theirs.add(command(1, 0, u"one", u"", u"new-icon"));
  theirs.add(command(2, 0, u"", u"Ctrl+2"));
  theirs.add(command(3, 4, u"drei"));
  theirs.add(command(4, 0, u"four"));
  mine.merge(theirs);
  ASSERT_EQ(mine.size(), 4u);
  EXPECT_EQ(mine.find(1)->icon.to_wx_string(), "new-icon");
  EXPECT_EQ(mine.find(2)->name.to_wx_string(), "two");
  // The nameless newcomer is rejected whole: its "Ctrl+2" is not merged into the kept entry.
  EXPECT_TRUE(mine.find(2)->shortcut.is_empty());
  EXPECT_EQ(mine.find(3)->kind, 4);
  EXPECT_EQ(mine.find_id_by_name(QelDescStr(u"four")), 4);
  EXPECT_EQ(mine.find_id_by_name(QelDescStr(u"one")), 1);
  EXPECT_EQ(mine.find_id_by_name(QelDescStr(u"drei")), 3);
}

TEST(CommandRegistry, CopiesAndAssignedTablesStandAlone) {
  // The second row has null for shortcut and icon, which the table accepts.
  static const SQxDocumentCommandDefinition kRows[] = {{nullptr, 5007, 3, u"undo", u"Ctrl+Z", u"undo"},
                                                       {nullptr, 5008, 0, u"redo", nullptr, nullptr}};
  const QxDocumentCommandTable built(kRows, 2);
  QxDocumentCommandTable copy(built);
  copy.add(command(5009, 0, u"more"));
  EXPECT_EQ(built.size(), 2u);
  EXPECT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy.find(5007)->icon.to_wx_string(), "undo");
  QxDocumentCommandTable assigned;
  assigned.add(command(1, 0, u"gone"));
  // Assignment replaces the old content instead of merging, so the name "gone" must vanish along
  // with identifier 1.
  assigned = copy;
  EXPECT_EQ(assigned.find(1), nullptr);
  EXPECT_EQ(assigned.find_id_by_name(QelDescStr(u"gone")), -1);
  EXPECT_EQ(assigned.find_id_by_name(QelDescStr(u"more")), 5009);
  // A count of 1 takes just the first row, so 5008 from the earlier content must be gone.
  assigned.assign_from_table(kRows, 1);
  EXPECT_EQ(assigned.size(), 1u);
  EXPECT_EQ(assigned.find(5008), nullptr);
  EXPECT_EQ(assigned.find_id_by_name(QelDescStr(u"undo")), 5007);
}

}  // namespace
