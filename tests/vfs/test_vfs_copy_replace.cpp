// The copy of files between file systems and the safe replacement of
// written files, over the tests' file system.
#include <cmath>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "foundation/core/qel_error_codes.h"
#include "vfs/vfs_replacement.h"
#include "vfs_test_asker.h"
#include "vfs_test_fs.h"
#include "vfs_test_util.h"

using vfs_test::TestFileSystem;
using vfs_test::utf8;

namespace {

// The text of the last error described on this thread. Constructing a QelError with a text sets
// it, so a test reads it right after the call it checks.
std::string description() { return utf8(QelError::get_thread_description().text); }

// A user interface that counts its progress scales and stops the work at
// the stop_at-th keep_going question (0: never).
class CountingUi final : public VqUserInterface {
 public:
  int pushed = 0;
  int popped = 0;
  int questions = 0;
  int stop_at = 0;
  // The left side is tested first, so with stop_at 0 the questions are not even counted. With
  // stop_at 3 the first two questions get a yes; the third and every later one get a no, since the
  // counter keeps growing.
  bool keep_going() override { return stop_at == 0 || ++questions < stop_at; }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  void begin_work(int32_t) override {}
  void end_work() override {}
  // Scales are numbered 101, 102 and so on as they are pushed, which lets pop_scale check what it
  // is given.
  VqScale push_scale(VqScale, int64_t, int64_t, int64_t) override { return static_cast<VqScale>(++pushed + 100); }
  void pop_scale(VqScale scale) override {
    // Scales must be popped in the order they were pushed. Of two open at once the inner would be
    // popped first, 102 where 101 is expected, so this user interface accepts one open scale at a
    // time.
    EXPECT_EQ(scale, static_cast<VqScale>(popped + 101));
    ++popped;
  }
};

// Dates are counted in days, so an hour, an offset of 3600 seconds, is 1/24.
constexpr double kHour = 1.0 / 24.0;

class CopyTest : public ::testing::Test {
 protected:
  // Builds a new file system on each call, so a test can call it again to start clean. The three
  // numbers of a file are its modification, access and creation dates, in that order.
  void SetUp() override {
    fs = new TestFileSystem;
    fs->set_streams(true);
    fs->add_folder("/d");
    fs->add_file_with("/d/src", "new bytes", 45000.5, 45001.25, 44000.0);
  }
  // The offset is in seconds and moves the modification date of a preserving copy; the access and
  // creation dates stay those of the source.
  QelError copy(const std::string& from, const std::string& to, int32_t mode, bool preserve = false,
                VqUserInterface* ui = nullptr, int32_t offset = 0) {
    return IQxDCFileSystem::copy_file(fs->url(from), fs->url(to), mode, preserve, ui, offset);
  }
  QelSmartPtr<TestFileSystem> fs;
};

TEST_F(CopyTest, ModesCreateOpenOrReplaceTheTarget) {
  struct Case {
    int32_t mode;
    bool target_exists;
    int32_t code;
    // content_of gives "<missing>" for a path without a file, so one comparison covers both a kept
    // and an absent target.
    const char* content;  // what the target holds afterwards
    uint32_t open_mode;   // what create_file was asked (0: not asked)
  };
  // 27 characters against the 9 of the source, so a copy that did not cut the old file would show
  // the rest of it.
  const char* old_content = "old and much longer content";
  const Case cases[] = {
      {0, false, QEL_OK, "new bytes", 0x812},
      {0, true, QEL_ERR_EXISTS, old_content, 0x812},
      {1, true, QEL_OK, "new bytes", 0x812},
      {1, false, QEL_OK, "new bytes", 0x812},
      {2, false, QEL_ERR_NOT_FOUND, "<missing>", 0x882},
      {2, true, QEL_OK, "new bytes", 0x882},
      // Over a longer file the copy equals the source: no old tail.
      {3, true, QEL_OK, "new bytes", 0x80A},
      {3, false, QEL_OK, "new bytes", 0x80A},
      // No creation bit: this file system refuses an open without one.
      {4, true, QEL_ERR_INVALID_PARAMETER, old_content, 0x802},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.target_exists ? " over a file" : " to nothing"));
    // A new file system for each case: the target of the case before would turn a "to nothing"
    // case into an overwrite, and create_calls would hold its calls too.
    SetUp();
    if (c.target_exists) fs->add_file_with("/d/dst", old_content);
    EXPECT_EQ(copy("/d/src", "/d/dst", c.mode).code(), c.code);
    EXPECT_EQ(fs->content_of("/d/dst"), c.content);
    EXPECT_EQ(fs->content_of("/d/src"), "new bytes");
    // Asserted, because back() on an empty list is undefined.
    ASSERT_FALSE(fs->create_calls().empty());
    EXPECT_EQ(fs->create_calls().back().open_mode, c.open_mode);
    // Without preserve no template is passed to create_file; the next test sees the source's path
    // here.
    EXPECT_EQ(fs->create_calls().back().template_path, "");
  }
}

TEST_F(CopyTest, PreserveGivesAttributesAndDatesWithTheOffset) {
  fs->set_entry_attributes("/d/src", 0x20);
  CountingUi ui;
  ASSERT_EQ(copy("/d/src", "/d/dst", 0, true, &ui, 3600).code(), QEL_OK);
  TestFileSystem::Entry target;
  ASSERT_TRUE(fs->find("/d/dst", target));
  EXPECT_EQ(target.content, "new bytes");
  EXPECT_EQ(target.attributes, 0x20u);
  EXPECT_EQ(fs->create_calls().back().template_path, "/d/src");
  // 1/24 has no exact binary form, so the moved date is compared within a tolerance. The other two
  // dates are passed on unchanged and must match exactly.
  EXPECT_NEAR(target.modification, 45000.5 + kHour, 1e-9);
  EXPECT_EQ(target.access, 45001.25);
  EXPECT_EQ(target.creation, 44000.0);
  EXPECT_EQ(ui.pushed, 1);
  EXPECT_EQ(ui.popped, 1);

  // A target that cannot take dates still gives a good copy.
  fs->set_dates_supported(false);
  EXPECT_EQ(copy("/d/src", "/d/other", 1, true).code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/d/other"), "new bytes");

  // A source with only a modification date gives only that.
  fs->set_dates_supported(true);
  fs->add_file_with("/d/plain", "p", 45000.0, NAN, NAN);
  // -86400 seconds is one whole day back: 45000 becomes 44999, which a double holds exactly, so
  // the comparison below needs no tolerance.
  ASSERT_EQ(copy("/d/plain", "/d/plain2", 0, true, nullptr, -86400).code(), QEL_OK);
  ASSERT_TRUE(fs->find("/d/plain2", target));
  EXPECT_EQ(target.modification, 44999.0);
  // A NaN stands for a date that is not known. It is unequal even to itself, so it has to be
  // tested with isnan.
  EXPECT_TRUE(std::isnan(target.access));
  EXPECT_TRUE(std::isnan(target.creation));
}

TEST_F(CopyTest, RefusalsAndMissingSources) {
  fs->add_folder("/d/folder");
  fs->add_file_with("/d/gone", "x");
  // The entry is still in the file system but marked as deleted; as a source it must count as
  // missing.
  fs->mark_deleted("/d/gone");
  CountingUi ui;
  // preserve with modes 2 and 3 is refused before the source is bound.
  for (int32_t mode : {2, 3}) {
    // Without this the second pass could find the text that the first one left.
    QelError::clear_thread_description();
    // "/nowhere" does not exist, so binding it first would give QEL_ERR_NOT_FOUND. The other code
    // shows that the arguments are checked earlier.
    EXPECT_EQ(copy("/nowhere", "/d/dst", mode, true, &ui).code(), QEL_ERR_INVALID_PARAMETER);
    EXPECT_EQ(description(), "in IQxDCFileSystem::copy_file");
  }
  EXPECT_EQ(copy("/d/missing", "/d/dst", 0, false, &ui).code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(copy("/d/gone", "/d/dst", 0, false, &ui).code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(copy("/d/folder", "/d/dst", 0, false, &ui).code(), QEL_ERR_INVALID_PARAMETER);
  for (int32_t mode : {0, 1, 3}) {
    // Mode 1 removes an existing target before it copies, so the folder has to be recognised
    // before that step; has() below checks that it is still there.
    EXPECT_EQ(copy("/d/src", "/d/folder", mode, false, &ui).code(), QEL_ERR_WRONG_TYPE);
    EXPECT_EQ(description(), "trying to overwrite a folder (/d/folder) with file copy");
    EXPECT_TRUE(fs->has("/d/folder"));
  }
  EXPECT_FALSE(fs->has("/d/dst"));
  // Every scale pushed was popped, whatever the way out.
  EXPECT_EQ(ui.pushed, ui.popped);
  // Eight calls above were given this ui, so at least five of them ended before pushing a scale.
  EXPECT_EQ(ui.pushed, 3);
  // A null URL is a missing source.
  EXPECT_EQ(IQxDCFileSystem::copy_file(QxUrlPtr(), fs->url("/d/dst"), 0, false, nullptr, 0).code(),
            QEL_ERR_NOT_FOUND);
}

TEST_F(CopyTest, CancellingOrAFailedWriteLeavesNoPartialTarget) {
  // Large enough that the third question and the write limit of 5000 both fall before the end of
  // the copy.
  const std::string big(20000, 'b');
  fs->add_file_with("/d/big", big);
  // Mode 1 removed the old target before the copy: a stopped copy leaves
  // it removed.
  for (int32_t mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    // Modes 2 and 3 leave "old" behind, and mode 0 needs a free name, so each pass sets up its own
    // target.
    fs->erase("/d/dst");
    if (mode != 0) fs->add_file_with("/d/dst", "old");
    CountingUi ui;
    ui.stop_at = 3;
    EXPECT_EQ(copy("/d/big", "/d/dst", mode, false, &ui).code(), QEL_ERR_CANCELED);
    // A target that the copy created goes away again. Modes 2 and 3 work on an existing file,
    // which must come out with its old content.
    EXPECT_EQ(fs->content_of("/d/dst"), mode <= 1 ? "<missing>" : "old");
    EXPECT_EQ(ui.pushed, 1);
    EXPECT_EQ(ui.popped, 1);
  }
  fs->erase("/d/dst");
  // The limit lies below the 20000 bytes of the source, so the write fails part of the way; -1
  // lifts the limit again.
  fs->set_write_limit(5000);
  EXPECT_EQ(copy("/d/big", "/d/dst", 0).code(), QEL_ERR_WRITE_OUTPUT);
  EXPECT_FALSE(fs->has("/d/dst"));
  fs->set_write_limit(-1);
  EXPECT_EQ(copy("/d/big", "/d/dst", 0).code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/d/dst"), big);
  // An empty source gives an empty target.
  fs->add_file_with("/d/empty", "");
  // The target still holds the 20000 bytes of the copy before, so an empty result shows that mode
  // 3 cuts it even when there is nothing to write.
  EXPECT_EQ(copy("/d/empty", "/d/dst", 3).code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/d/dst"), "");
}

// --- safe replacement ---------------------------------------------------------------

class ReplacementTest : public CopyTest {
 protected:
  void SetUp() override {
    CopyTest::SetUp();
    fs->add_file_with("/d/a.txt", "old a", 45000.0, 45000.5, 44000.0);
    fs->add_file_with("/d/b.txt", "old b", 45001.0, 45001.5, 44001.0);
    fs->add_file_with("/d/c.txt", "old c", 45002.0, 45002.5, 44002.0);
  }
  // Strategy 1 backs the target up by a copy and leaves it in place; strategy 0 renames it to the
  // backup's name. The constructor does the work at once and reports through get_status.
  QelSmartPtr<IQxDCReplacement> replace(const std::string& path, int32_t strategy = 1, bool missing_ok = false) {
    return QelSmartPtr<IQxDCReplacement>(
        new IQxDCReplacement(&ui, fs->url(path), missing_ok, strategy, QEL_STR(u".vqbak")));
  }
  // The backups in /d, by path.
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    // The size test comes first because size() - 6 would wrap around for a shorter path. Six is
    // the length of ".vqbak".
    for (const auto& [path, entry] : fs->children_of("/d"))
      if (path.size() > 6 && path.compare(path.size() - 6, 6, ".vqbak") == 0) out.push_back(path);
    return out;
  }
  void write(const std::string& path, const std::string& content) {
    // For an existing file find fills the entry, so its dates and attributes survive and just the
    // content changes. For a new path the entry keeps its defaults and store creates the file.
    TestFileSystem::Entry entry;
    fs->find(path, entry);
    entry.content = content;
    fs->store(path, entry);
  }
  CountingUi ui;
};

// The cast holds because the URLs in these tests come from TestFileSystem. Without a backup the
// result is an empty string.
std::string backup_path(IQxDCReplacement& r) {
  return r.backup_url() ? static_cast<vfs_test::TestUrl*>(r.backup_url())->path() : std::string();
}

TEST_F(ReplacementTest, CopyStrategyKeepsABackupUntilCommit) {
  QelSmartPtr<IQxDCReplacement> r = replace("/d/a.txt");
  EXPECT_EQ(r->get_status().code(), QEL_OK);
  ASSERT_TRUE(r->is_armed());
  const std::string backup = backup_path(*r);
  EXPECT_TRUE(std::regex_match(backup, std::regex("/d/a\\.txt\\.[0-9A-Z]+\\.vqbak"))) << backup;
  TestFileSystem::Entry kept;
  ASSERT_TRUE(fs->find(backup, kept));
  EXPECT_EQ(kept.content, "old a");
  EXPECT_EQ(kept.modification, 45000.0);
  EXPECT_EQ(kept.access, 45000.5);
  EXPECT_EQ(kept.creation, 44000.0);
  EXPECT_EQ(fs->content_of("/d/a.txt"), "old a");

  QxReplacementList list;
  // The test keeps its own pointer beside the list's, so r can still be asked after commit_all has
  // emptied the list.
  list.append(r.get());
  write("/d/a.txt", "new a");
  EXPECT_EQ(list.commit_all().code(), QEL_OK);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_FALSE(r->is_armed());
  EXPECT_TRUE(backups().empty());
  // A replacement that is destroyed while armed rolls back. The commit disarmed this one, so the
  // new content must stay.
  r.reset();
  EXPECT_EQ(fs->content_of("/d/a.txt"), "new a");
}

TEST_F(ReplacementTest, AFailedSaveRestoresEveryWrittenTarget) {
  {
    // The inner scope matters: the list's destructor at its end does the rollback, and the checks
    // after it need that to be over.
    QxReplacementList list;
    for (const char* path : {"/d/a.txt", "/d/b.txt", "/d/c.txt"}) {
      QelSmartPtr<IQxDCReplacement> r = replace(path);
      ASSERT_EQ(r->get_status().code(), QEL_OK);
      list.append(r.get());
    }
    EXPECT_EQ(backups().size(), 3u);
    write("/d/a.txt", "new a");
    // Longer than the old content, so a rollback that did not cut the file would leave a tail.
    write("/d/b.txt", "new b and longer");
    // The third write fails: the list goes without a commit.
  }
  EXPECT_EQ(fs->content_of("/d/a.txt"), "old a");
  EXPECT_EQ(fs->content_of("/d/b.txt"), "old b");
  EXPECT_EQ(fs->content_of("/d/c.txt"), "old c");
  EXPECT_TRUE(backups().empty());
}

TEST_F(ReplacementTest, MissingTargetsAndBadArguments) {
  // missing_ok: nothing to keep, nothing to roll back.
  QelSmartPtr<IQxDCReplacement> fresh = replace("/d/new.txt", 1, true);
  EXPECT_EQ(fresh->get_status().code(), QEL_OK);
  EXPECT_FALSE(fresh->is_armed());
  EXPECT_EQ(fresh->backup_url(), nullptr);
  EXPECT_EQ(fresh->rollback().code(), QEL_OK);
  QelSmartPtr<IQxDCReplacement> renamed = replace("/d/new.txt", 0, true);
  EXPECT_EQ(renamed->get_status().code(), QEL_OK);
  EXPECT_FALSE(renamed->is_armed());
  {
    // Destroying the list must not delete or change a file that did not exist when its replacement
    // was made.
    QxReplacementList list;
    list.append(fresh.get());
    write("/d/new.txt", "written");
  }
  EXPECT_EQ(fs->content_of("/d/new.txt"), "written");
  EXPECT_TRUE(backups().empty());

  // Without missing_ok the missing target is the status.
  fs->erase("/d/new.txt");
  EXPECT_EQ(replace("/d/new.txt", 1, false)->get_status().code(), QEL_ERR_NOT_FOUND);
  // No ui, or no URL: 1023 and nothing made.
  QelSmartPtr<IQxDCReplacement> no_ui(new IQxDCReplacement(nullptr, fs->url("/d/a.txt"), false, 1, QEL_STR(u".b")));
  EXPECT_EQ(no_ui->get_status().code(), QEL_ERR_INVALID_PARAMETER);
  EXPECT_FALSE(no_ui->is_armed());
  QelSmartPtr<IQxDCReplacement> no_url(new IQxDCReplacement(&ui, QxUrlPtr(), false, 1, QEL_STR(u".b")));
  EXPECT_EQ(no_url->get_status().code(), QEL_ERR_INVALID_PARAMETER);
  EXPECT_TRUE(backups().empty());
  // The source and the three targets of SetUp: no backup under another suffix either.
  EXPECT_EQ(fs->children_of("/d").size(), 4u);
}

TEST_F(ReplacementTest, RenameStrategyMovesTheTargetAndBack) {
  QelSmartPtr<IQxDCReplacement> r = replace("/d/a.txt", 0);
  ASSERT_EQ(r->get_status().code(), QEL_OK);
  const std::string backup = backup_path(*r);
  // Unlike a backup by copy, the rename leaves no file under the target's name until something new
  // is written.
  EXPECT_FALSE(fs->has("/d/a.txt"));
  EXPECT_EQ(fs->content_of(backup), "old a");
  // The target exists again: the backup replaces it.
  fs->add_file_with("/d/a.txt", "half written");
  EXPECT_EQ(r->rollback().code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/d/a.txt"), "old a");
  EXPECT_FALSE(fs->has(backup));

  // Through the rename of a pool thread.
  QelSmartPtr<QelThreadPool> pool(new QelThreadPool(-1, 1));
  fs->set_pool(pool.get());
  QelSmartPtr<IQxDCReplacement> pooled = replace("/d/b.txt", 0);
  ASSERT_EQ(pooled->get_status().code(), QEL_OK);
  EXPECT_FALSE(fs->has("/d/b.txt"));
  QxReplacementList list;
  list.append(pooled.get());
  EXPECT_EQ(list.rollback_all().code(), QEL_OK);
  EXPECT_EQ(fs->content_of("/d/b.txt"), "old b");
  // The pool is taken out of the file system before it stops, so no later rename is handed to a
  // stopped pool.
  fs->set_pool(nullptr);
  pool->request_stop();
}

TEST_F(ReplacementTest, TagsDifferAndReadInBase36) {
  QelSmartPtr<IQxDCReplacement> first = replace("/d/a.txt");
  QelSmartPtr<IQxDCReplacement> second = replace("/d/a.txt");
  EXPECT_NE(backup_path(*first), backup_path(*second));
  EXPECT_EQ(backups().size(), 2u);

  struct Case {
    uint32_t words[4];
    const char* tag;
  };
  // The expected tags are the exclusive or of the four words, in base 36 without leading zeros.
  // 0xFF with 0x0F gives 240, which is 6 * 36 + 24, so "6O" with O as the digit 24. In the last
  // case equal words cancel out to 0.
  const Case cases[] = {
      {{0, 0, 0, 0}, "0"},
      {{35, 0, 0, 0}, "Z"},
      {{0, 36, 0, 0}, "10"},
      {{0xFF, 0x0F, 0, 0}, "6O"},
      {{0xFFFFFFFF, 0, 0, 0}, "1Z141Z3"},
      {{0x12345678, 0x12345678, 0xABCDEF01, 0xABCDEF01}, "0"},
  };
  for (const Case& c : cases) {
    uint8_t guid[16];
    std::memcpy(guid, c.words, sizeof guid);
    EXPECT_EQ(utf8(IQxDCReplacement::make_tag(guid)), c.tag);
  }
}

TEST_F(ReplacementTest, UnknownStrategyThrowsOnlyWhenAskedDirectly) {
  // The constructor accepts the unknown strategy and arms the replacement; it is rollback that
  // rejects it.
  QelSmartPtr<IQxDCReplacement> odd = replace("/d/a.txt", 7);
  EXPECT_EQ(odd->get_status().code(), QEL_OK);
  EXPECT_TRUE(odd->is_armed());
  try {
    static_cast<void>(odd->rollback());
    ADD_FAILURE() << "no throw";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(description(), "in IQxDCReplacement::rollback, strategy type unknown");
  }
  // In a list it does not stop the entries after it.
  QelSmartPtr<IQxDCReplacement> good = replace("/d/b.txt");
  write("/d/b.txt", "new b");
  QxReplacementList list;
  list.append(odd.get());
  list.append(good.get());
  // The bad entry's throw is caught and becomes the result, the good entry is still restored, and
  // the list ends up empty.
  EXPECT_EQ(list.rollback_all().code(), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(fs->content_of("/d/b.txt"), "old b");
  EXPECT_EQ(list.count(), 0u);
  // Its destructor drops the throw, and the caller's description stays.
  static_cast<void>(QelError(QEL_ERR_FAILED, QEL_STR(u"the caller's")));
  good.reset();
  // The rollback in this destructor throws again; an exception leaving a destructor would end the
  // program.
  odd.reset();
  EXPECT_EQ(description(), "the caller's");
}

TEST_F(ReplacementTest, DestructorsKeepTheCallersDescription) {
  {
    QxReplacementList list;
    // The temporary pointer is gone at the end of this statement, so the list has to hold a
    // reference of its own.
    list.append(replace("/d/a.txt").get());
    QelSmartPtr<IQxDCReplacement> alone = replace("/d/b.txt");
    write("/d/a.txt", "new a");
    write("/d/b.txt", "new b");
    // Set after the replacements are made, since their backups are written through the same file
    // system and would fail as well.
    fs->set_write_limit(0);  // the rollbacks fail
    static_cast<void>(QelError(QEL_ERR_FAILED, QEL_STR(u"save failed")));
  }
  EXPECT_EQ(description(), "save failed");
  fs->set_write_limit(-1);
  // Both rollbacks failed: the backups keep the old contents.
  ASSERT_EQ(backups().size(), 2u);
  EXPECT_EQ(fs->content_of("/d/a.txt"), "new a");
  // The first four characters are enough: they fit both "old a" and "old b", whichever backup
  // comes first.
  for (const std::string& path : backups()) EXPECT_EQ(fs->content_of(path).substr(0, 4), "old ");
}

}  // namespace
