// Recursive removal and free numbered names over the test file system:
// linked folders are not descended, write-protected items are asked about
// (yes unprotects, no and a stop cancel, no question means yes), and the
// number a new item needs in both modes.
#include <gtest/gtest.h>

#include "vfs/vfs_user_settings.h"
#include "vfs_test_asker.h"
#include "vfs_test_fs.h"

using vfs_test::ScriptedAsker;
using vfs_test::TestFileSystem;

namespace {

// An entry without this bit counts as write-protected, so entries left at attributes 0 raise the
// question and entries given this value do not.
constexpr uint32_t kWritable = QxFileAttr::kFileAttrReadWrite;

// Builds a fresh tree for each use, because a removal changes it. Attributes are left unset here;
// each test marks the link and decides what is writable.
QelSmartPtr<TestFileSystem> tree() {
  QelSmartPtr<TestFileSystem> fs(new TestFileSystem);
  fs->add_folder("/w");
  fs->add_folder("/w/sub");
  fs->add_file("/w/sub/a.txt", 3);
  fs->add_file("/w/b.txt", 4);
  fs->add_folder("/w/link");         // a linked folder
  fs->add_file("/w/link/kept.txt");  // what it points to
  fs->add_folder("/outside");
  return fs;
}

}  // namespace

// Each row runs one removal of /w with its own scripted answers and compares the result code, the
// number of questions and whether /w is gone.
TEST(VfsItemTools, RemoveRecursivelyAsksAboutWriteProtectedItems) {
  struct Row {
    const char* what;
    // Replies the asker hands out, one per question; the rows that expect no question leave this
    // empty.
    std::vector<int32_t> answers;
    int32_t question;
    bool stop;
    int32_t code;
    size_t asked;
    // Whether /w itself is gone afterwards. A canceled run must leave it in place, whichever
    // answer canceled it.
    bool removed;
  } rows[] = {
      // Every entry is write protected (attributes 0): each is asked about.
      {"yes to all", {1, 1, 1, 1}, VQ_QUESTION_CHECKOUT, false, QEL_OK, 4, true},
      {"no to the first", {0}, VQ_QUESTION_CHECKOUT, false, QEL_ERR_CANCELED, 1, false},
      {"cancelled", {QEL_ERR_CANCELED}, VQ_QUESTION_CHECKOUT, false, QEL_ERR_CANCELED, 1, false},
      {"no question", {}, VQ_QUESTION_NONE, false, QEL_OK, 0, true},
      {"stopped", {}, VQ_QUESTION_CHECKOUT, true, QEL_ERR_CANCELED, 0, false},
  };
  for (const Row& row : rows) {
    QelSmartPtr<TestFileSystem> fs = tree();
    fs->set_entry_attributes("/w/link", QxFileAttr::kFileAttrSymLink);
    ScriptedAsker ui;
    ui.answers = row.answers;
    // A false value plays the user's stop: that row expects a cancel with no question asked at
    // all.
    ui.go = !row.stop;
    SVqUserSettings settings;
    QelSmartPtr<IQxDCFileSystemItem> root = fs->url("/w")->bind();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->remove_recursively(&settings, row.question, &ui, true).code(), row.code) << row.what;
    EXPECT_EQ(ui.asked.size(), row.asked) << row.what;
    EXPECT_EQ(!fs->has("/w"), row.removed) << row.what;
    // This holds even in the rows where /w is removed: the link goes, but the entry stored under
    // its path must survive, which shows that removal did not pass through the link.
    EXPECT_TRUE(fs->has("/w/link/kept.txt")) << row.what << ": the linked folder was descended";
    if (!ui.asked.empty()) {
      // A search limited to position 0 acts as a starts-with test. The slash after /w means the
      // first question concerns something inside the folder, not the folder itself.
      EXPECT_EQ(ui.asked[0].message.rfind("The item /w/", 0), 0u) << ui.asked[0].message;
    }
  }
}

TEST(VfsItemTools, AWritableTreeIsRemovedUnasked) {
  QelSmartPtr<TestFileSystem> fs = tree();
  for (const char* path : {"/w", "/w/sub", "/w/sub/a.txt", "/w/b.txt"}) fs->set_entry_attributes(path, kWritable);
  // The link gets the writable bit along with the link bit, so no entry of /w is left protected
  // and the checkout question has no occasion to arise.
  fs->set_entry_attributes("/w/link", kWritable | QxFileAttr::kFileAttrSymLink);
  ScriptedAsker ui;
  SVqUserSettings settings;
  QelSmartPtr<IQxDCFileSystemItem> root = fs->url("/w")->bind();
  EXPECT_EQ(root->remove_recursively(&settings, VQ_QUESTION_CHECKOUT, &ui, false).code(), QEL_OK);
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_FALSE(fs->has("/w/sub/a.txt"));
  EXPECT_FALSE(fs->has("/w"));
  // A sibling of /w, so it shows that the removal stays inside the folder it was called on.
  EXPECT_TRUE(fs->has("/outside"));
}

TEST(VfsItemTools, FreeNumbers) {
  struct Row {
    // The first two rows hold the same names in opposite order: the result must not depend on the
    // order of listing.
    std::vector<const char*> entries;
    const char* name;
    // Expected lowest unused number, or -1 when the plain name is itself free. With new, new1 and
    // new2 taken it is 3; with only new2 taken it is -1.
    int32_t first_free;
    // Expected number one above the greatest in use, the plain name counting as 0: new and new3
    // give 4. It is -1 only when no entry matches, so new2 alone gives 3 here.
    int32_t highest;
  } rows[] = {
      {{"new.txt", "new3.txt"}, "new.txt", 1, 4},
      {{"new3.txt", "new.txt"}, "new.txt", 1, 4},
      {{}, "new.txt", -1, -1},
      {{"newer.txt"}, "new.txt", -1, -1},          // "er" is no number
      {{"new.txt", "newer.txt"}, "new.txt", 1, 1},
      {{"new.txt", "new1.txt", "new2.txt"}, "new.txt", 3, 3},
      {{"NEW.txt", "New2.txt"}, "new.txt", 1, 3},  // the base compares without regard to case
      {{"new.TXT", "new2.doc"}, "new.txt", -1, -1}, // the extension compares exactly
      {{"new", "new7"}, "new", 1, 8},
      {{"new2.txt"}, "new.txt", -1, 3},
  };
  for (const Row& row : rows) {
    QelSmartPtr<TestFileSystem> fs(new TestFileSystem);
    fs->add_folder("/d");
    for (const char* entry : row.entries) fs->add_file(std::string("/d/") + entry);
    const QxUrlPtr folder = fs->url("/d");
    // No row expects 99, so a call that succeeds without setting the number fails the first
    // comparison.
    int32_t number = 99;
    ASSERT_EQ(qx_find_free_number(folder.get(), QelDescStr(row.name, -1, QelEncoding::utf8), nullptr,
                                  QX_UNIQUE_FIRST_FREE, number)
                  .code(),
              QEL_OK);
    EXPECT_EQ(number, row.first_free) << row.name << " first free, " << row.entries.size() << " entries";
    ASSERT_EQ(qx_find_free_number(folder.get(), QelDescStr(row.name, -1, QelEncoding::utf8), nullptr,
                                  QX_UNIQUE_HIGHEST, number)
                  .code(),
              QEL_OK);
    EXPECT_EQ(number, row.highest) << row.name << " highest, " << row.entries.size() << " entries";
  }
  QelSmartPtr<TestFileSystem> fs(new TestFileSystem);
  fs->add_folder("/d");
  fs->add_file("/d/f.txt");
  int32_t number = 0;
  // A file and a path without an entry get the same code: numbers are looked up only in an
  // existing folder.
  EXPECT_EQ(qx_find_free_number(fs->url("/d/f.txt").get(), QEL_STR(u"a"), nullptr, false, number).code(),
            QEL_ERR_WRONG_TYPE);
  EXPECT_EQ(qx_find_free_number(fs->url("/missing").get(), QEL_STR(u"a"), nullptr, false, number).code(),
            QEL_ERR_WRONG_TYPE);
  // The number goes between base and extension, so new.txt with 2 becomes new2.txt.
  const QxUrlPtr numbered = qx_make_numbered_url(fs->url("/d").get(), QEL_STR(u"new.txt"), 2);
  EXPECT_EQ(static_cast<vfs_test::TestUrl*>(numbered.get())->path(), "/d/new2.txt");
}

TEST(VfsItemTools, CreateWithUniqueNameMakesTheNumberedFolder) {
  QelSmartPtr<TestFileSystem> fs(new TestFileSystem);
  fs->add_folder("/d");
  fs->add_folder("/d/new");
  fs->add_folder("/d/new1");
  int32_t number = 0;
  QelSmartPtr<IQxDCFileSystemItem> item;
  // The plain name and new1 are taken, so the first free number is 2; the call must report it,
  // create that folder and hand back its item.
  ASSERT_EQ(create_with_unique_name(fs->url("/d").get(), QEL_STR(u"new"), true, nullptr, nullptr, number,
                                    QX_UNIQUE_FIRST_FREE, item)
                .code(),
            QEL_OK);
  EXPECT_EQ(number, 2);
  EXPECT_TRUE(item);
  EXPECT_TRUE(fs->has("/d/new2"));
  // A file system that cannot make files: its thrown error is the result.
  EXPECT_EQ(create_with_unique_name(fs->url("/d").get(), QEL_STR(u"f.txt"), false, nullptr, nullptr, number,
                                    QX_UNIQUE_FIRST_FREE, item)
                .code(),
            QEL_ERR_NOT_SUPPORTED);
}
