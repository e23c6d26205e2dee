// Preparing write targets: missing folders created top down (judged by
// find), write-protected targets unprotected (judged by the questions asked
// and by stat, since the tests may run as root, whom write bits do not
// stop), items in the way removed, the write policy forbidding, counting
// and remembering failed folders, the source-control check-out, and the
// refusals of a file system through a fake one.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/doc_document.h"
#include "documents/doc_process_list.h"
#include "documents/doc_write_policy.h"
#include "documents/doc_write_targets.h"
#include "foundation/concurrency/qel_continuation.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_user_settings.h"
#include "vfs/vfs_test_fs.h"
#include "vfs/vfs_test_util.h"

namespace {

using Policy = SQxFoldersWritePolicy;
using vfs_test::TestFileSystem;
using vfs_test::TestItem;
using vfs_test::TestUrl;
using vfs_test::utf8;

// Answers questions from a list (past its end: no), records the questions
// with whether they offered a skip button, and the information logged.
class Recorder final : public VqUserInterface {
 public:
  // One question as the tests compare it: its text, and whether the answer set's first label was
  // "S_kip", which is how the skip variant of a question is told from the plain one.
  struct Question {
    std::string message;
    bool skip_button;
  };
  // Answers by position: the first entry goes to the first question, and so on. An empty list
  // therefore answers no to whatever is asked.
  std::vector<int32_t> answers;
  std::vector<Question> asked;
  std::vector<std::string> logs;
  // Set to false, this tells a waiting operation to stop at its next keep_going call, which stands
  // in for a user pressing cancel.
  bool go = true;

  // Records first and answers second, so a question is on record even when the call ends with an
  // error. The answer is written only on the path that returns QEL_OK.
  QelError ask_question(const QelDescStr& message, const VqAnswerSet* set, int32_t, bool*, int32_t& answer,
                        int32_t) override {
    asked.push_back({utf8(message), set && set->labels[0] && std::string(set->labels[0]) == "S_kip"});
    // The question is already in the list, so its own index is size minus one. With answers {1},
    // the first question sees size 1 and gets 1; the second sees size 2, which is past the list,
    // and gets no.
    const int32_t next = asked.size() <= answers.size() ? answers[asked.size() - 1] : VQ_ANSWER_NEGATIVE;
    // This value in the list makes the question itself fail instead of being answered, and leaves
    // the caller's answer untouched.
    if (next == QEL_ERR_CANCELED) return QelError(QEL_ERR_CANCELED);
    answer = next;
    return QelError(QEL_OK);
  }
  bool keep_going() override { return go; }
  void log_text(int32_t level, const wxString& message, const wxString&, const wxDateTime&) override {
    // Other levels are dropped, so the tests can compare the whole list with the exact information
    // lines they expect.
    if (level == QEL_LOG_INFO) logs.push_back(utf8(message));
  }
  void begin_work(int32_t) override {}
  void end_work() override {}
};

// Wording of the question when skipping is not allowed. With skipping the text ends differently,
// and the tests spell that form out themselves.
std::string unprotect_prompt(const std::string& item) {
  return "The item " + item + " is write protected.\nDo you want to unprotect it?";
}

// One target of a URL, prepared with the rest of the arguments.
struct Prepare {
  // True when a folder is to be written to the target. It decides what counts as in the way: a
  // file where a folder goes, or a folder where a file goes.
  bool folder = false;
  // The target is to be removed rather than written, so an existing file there brings the deletion
  // question.
  bool deletion = false;
  // Allows skip buttons. Declining to unprotect then gives QEL_OK with skipped set, where without
  // it the same answer gives QEL_ERR_CANCELED.
  bool skip = false;
  bool overwrite = false;
  bool simulate = false;
  Policy* policy = nullptr;
  // Result of the last run, passed by reference. It has to be read together with the returned
  // code, since a forbidden step or a removed target also returns QEL_OK.
  bool skipped = false;

  QelSavedError run(const CQELList<QxUrlPtr>& urls, Recorder& ui, SVqUserSettings* settings = nullptr) {
    // The raw pointers in targets own nothing, so this list holds the references that keep the
    // descriptions alive until the call has returned.
    CQELList<QelSerializableSmartPtr<SSourceDescription>> holders;
    CQELList<SSourceDescription*> targets;
    for (const QxUrlPtr& url : urls) {
      QelSerializableSmartPtr<SSourceDescription> d(new SSourceDescription);
      d->set_url(url.get());
      holders.push_back(d);
      targets.push_back(d.get());
    }
    // Used when the test passes no settings: with no remembered answers in it, the questions reach
    // the recorder.
    SVqUserSettings fresh;
    return prepare_write_targets(targets, folder, deletion, skip, skipped, settings ? settings : &fresh, &ui,
                                 overwrite, simulate, policy);
  }
  QelSavedError run(const QxUrlPtr& url, Recorder& ui) {
    CQELList<QxUrlPtr> urls;
    urls.push_back(url);
    return run(urls, ui);
  }
};

// --- On the local file system ----------------------------------------------------------

struct LocalTargets : testing::Test {
  // Leaves an empty folder whatever was there before. Tests that loop over cases call it again by
  // hand so that a round does not see the items of the one before.
  void SetUp() override {
    register_local_file_system_plugin();
    // The test's name is part of the path, so tests of this fixture do not share a folder.
    dir = testing::TempDir() + "/write_targets_" + testing::UnitTest::GetInstance()->current_test_info()->name();
    // The expected messages contain dir letter for letter, so doubled slashes are reduced to one.
    // Removing one slash per pass also handles longer runs: "a///b" becomes "a//b" and then "a/b".
    for (size_t at; (at = dir.find("//")) != std::string::npos;) dir.erase(at, 1);
    for (char& c : dir)
      if (c == '(' || c == ')' || c == ',' || c == ' ') c = '_';
    // Write bits are given back first, because a folder without them would keep rm from removing
    // its contents. The chmod is followed by a semicolon, so its failure on a folder that does not
    // exist yet does not stop the rest.
    std::system(("chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
  }
  void TearDown() override { std::system(("chmod -R u+w '" + dir + "'; rm -rf '" + dir + "'").c_str()); }

  // The relative part starts with a slash, as in "/f.txt", or is empty for the test folder itself.
  QxUrlPtr url(const std::string& relative) const { return make_local_url(qx_from_utf8(dir + relative), false); }
  void write(const std::string& relative, const std::string& bytes = "x") const {
    std::ofstream(dir + relative, std::ios::binary) << bytes;
  }
  // Gives the permission bits as octal digits, such as "644". The line end printed by stat is cut
  // off so that the text can be compared directly.
  std::string mode(const std::string& relative) const {
    std::string out = command_output("stat -c %a '" + dir + relative + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Lists what is on disk, one path per line in sorted order. The folder itself is left out by
  // -mindepth 1, so an empty test folder gives an empty string.
  std::string find() const {
    std::string out = command_output("cd '" + dir + "' && find . -mindepth 1 | sort");
    return out;
  }

  std::string dir;
};

TEST_F(LocalTargets, MissingFoldersAreCreatedTopDownOrOnlyLogged) {
  for (const bool simulate : {false, true}) {
    SCOPED_TRACE(simulate ? "simulated" : "real");
    // The real round comes first and leaves /a/b/c behind; without a fresh folder the simulated
    // round would find nothing to create.
    SetUp();
    Recorder ui;
    Policy policy;
    Prepare prepare;
    prepare.simulate = simulate;
    prepare.policy = &policy;
    ASSERT_EQ(prepare.run(url("/a/b/c/out.txt"), ui).code(), QEL_OK);
    EXPECT_FALSE(prepare.skipped);
    // Parents come before their children, and out.txt is not among them: only the folders leading
    // to the target are made.
    const std::vector<std::string> expected = {"Creating folder " + dir + "/a", "Creating folder " + dir + "/a/b",
                                               "Creating folder " + dir + "/a/b/c"};
    EXPECT_EQ(ui.logs, expected);
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_EQ(find(), simulate ? "" : "./a\n./a/b\n./a/b/c\n");
    EXPECT_EQ(policy.counter(Policy::kCreateFolder), 3u);
    // Holds in the simulated round too, although nothing is on disk: the policy records the folder
    // as if it had been made.
    EXPECT_EQ(policy.item_state(url("/a/b/c").get()), Policy::kStateExists);
  }
}

TEST_F(LocalTargets, ProtectedFileAsksToUnprotect) {
  struct Case {
    const char* what;
    bool skip;
    int32_t answer;
    int32_t code;
    bool skipped;
    const char* mode;
  };
  // The same negative answer stands for two things: without skipping it cancels the whole call,
  // with skipping it passes over this target and the call succeeds.
  const Case cases[] = {
      {"yes", false, VQ_ANSWER_POSITIVE, QEL_OK, false, "644"},
      {"yes, skipping allowed", true, VQ_ANSWER_POSITIVE, QEL_OK, false, "644"},
      {"no", false, VQ_ANSWER_NEGATIVE, QEL_ERR_CANCELED, false, "444"},
      {"skip", true, VQ_ANSWER_NEGATIVE, QEL_OK, true, "444"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file of the previous round is reused. Its bytes are not compared here, only its mode,
    // which is set back to 444 next.
    write("/f.txt");
    ::chmod((dir + "/f.txt").c_str(), 0444);
    Recorder ui;
    ui.answers = {c.answer};
    Policy policy;
    Prepare prepare;
    prepare.skip = c.skip;
    prepare.policy = &policy;
    EXPECT_EQ(prepare.run(url("/f.txt"), ui).code(), c.code);
    EXPECT_EQ(prepare.skipped, c.skipped);
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0].message, c.skip ? "The item " + dir + "/f.txt is write protected.\nDo you want to "
                                             "unprotect it or skip it?"
                                           : unprotect_prompt(dir + "/f.txt"));
    EXPECT_EQ(ui.asked[0].skip_button, c.skip);  // 11, or 12 when skipping
    EXPECT_EQ(mode("/f.txt"), c.mode);
    // The count is 1 in all four rows, also when the answer was no or skip: it counts the
    // unprotections that were met, not those carried out.
    EXPECT_EQ(policy.counter(Policy::kUnprotectFile), 1u);
    if (c.answer == VQ_ANSWER_POSITIVE) {
      EXPECT_EQ(ui.logs, std::vector<std::string>{"Unlocking " + dir + "/f.txt"});
    }
  }
}

TEST_F(LocalTargets, SimulationAsksNothingAndChangesNothing) {
  write("/f.txt");
  ::chmod((dir + "/f.txt").c_str(), 0444);
  ::mkdir((dir + "/d").c_str(), 0755);
  // Makes the folder non-empty, so the listing at the end would show it if the simulated removal
  // had touched anything inside.
  write("/d/inner");
  Recorder ui;
  Prepare prepare;
  prepare.simulate = true;
  CQELList<QxUrlPtr> urls;
  urls.push_back(url("/f.txt"));
  urls.push_back(url("/d"));  // a folder where a file goes: removed, simulated
  ASSERT_EQ(prepare.run(urls, ui).code(), QEL_OK);
  EXPECT_TRUE(ui.asked.empty());
  const std::vector<std::string> expected = {"Unlocking " + dir + "/f.txt", "Removing " + dir + "/d"};
  EXPECT_EQ(ui.logs, expected);
  EXPECT_FALSE(prepare.skipped);  // a simulated removal leaves the flag clear
  EXPECT_EQ(mode("/f.txt"), "444");
  EXPECT_EQ(find(), "./d\n./d/inner\n./f.txt\n");
}

// A forbidden step is not an error: the call returns QEL_OK, sets skipped and explains itself in
// the log. The answer list holds a yes, which would let the step through if a question were asked
// after all.
TEST_F(LocalTargets, PolicyForbiddingAStepLogsAndAsksNothing) {
  struct Case {
    const char* what;
    int32_t forbidden;
    bool deletion;
    const char* word;
  };
  const Case cases[] = {
      {"unprotecting a file", Policy::kUnprotectFile, false, "Unlocking"},
      {"deleting a file", Policy::kDeleteFile, true, "Deletion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("/f.txt");
    ::chmod((dir + "/f.txt").c_str(), 0444);
    Recorder ui;
    ui.answers = {VQ_ANSWER_POSITIVE};
    Policy policy;
    policy.set_allowed(c.forbidden, false);
    Prepare prepare;
    prepare.deletion = c.deletion;
    prepare.policy = &policy;
    CQELList<QxUrlPtr> urls;
    urls.push_back(url("/f.txt"));
    urls.push_back(url("/later/g.txt"));  // not prepared after a forbidden step
    EXPECT_EQ(prepare.run(urls, ui).code(), QEL_OK);
    EXPECT_TRUE(prepare.skipped);
    EXPECT_TRUE(ui.asked.empty());
    // In the deletion row the file is write protected as well, yet a single line is logged, the
    // one about the deletion.
    EXPECT_EQ(ui.logs, std::vector<std::string>{std::string(c.word) + " necessary to write to " + dir +
                                                "/f.txt but disabled. Skipping item"});
    EXPECT_EQ(policy.counter(c.forbidden), 1u);  // counted though declined
    EXPECT_EQ(mode("/f.txt"), "444");
    // Also shows that /later was not created for the second target, so the preparation ended at
    // the forbidden step.
    EXPECT_EQ(find(), "./f.txt\n");
    ::chmod((dir + "/f.txt").c_str(), 0644);
  }
}

// The wording depends on what would be lost: a folder with contents, an empty folder or a file.
// Allowing to skip adds a second half to the folder questions and a skip button.
TEST_F(LocalTargets, ItemInTheWayIsRemovedAfterItsQuestion) {
  struct Case {
    const char* what;
    bool full_folder;  // else an empty folder; a file when file is set
    bool file;
    bool source_folder;
    bool skip;
    const char* prompt;
  };
  const Case cases[] = {
      {"non-empty folder where a file goes", true, false, false, false,
       "Do you really want to remove folder $0, all the contained files and folders will be lost?"},
      {"non-empty folder, skipping allowed", true, false, false, true,
       "Do you really want to remove folder $0, all the contained files and folders will be lost? or do you want "
       "to skip it?"},
      {"empty folder where a file goes", false, false, false, false, "Do you really want to remove folder $0?"},
      {"empty folder, skipping allowed", false, false, false, true,
       "Do you really want to remove folder $0? or do you want to skip it?"},
      {"file where a folder goes", false, true, true, false,
       "Do you really want to remove file $0, its content will be lost?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round builds its own /t, a file in one row and a folder in the others, so it has to
    // start from an empty folder.
    SetUp();
    if (c.file) {
      write("/t");
    } else {
      ::mkdir((dir + "/t").c_str(), 0755);
      if (c.full_folder) write("/t/inner");
    }
    Recorder ui;
    ui.answers = {VQ_ANSWER_POSITIVE};
    Prepare prepare;
    prepare.folder = c.source_folder;
    prepare.skip = c.skip;
    EXPECT_EQ(prepare.run(url("/t"), ui).code(), QEL_OK);
    std::string prompt = c.prompt;
    // The table cannot hold the path, which is known only at run time, so $0 stands for it. The
    // placeholder is two characters long, hence the 2.
    prompt.replace(prompt.find("$0"), 2, dir + "/t");
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0].message, prompt);
    EXPECT_EQ(ui.asked[0].skip_button, c.skip);
    EXPECT_EQ(ui.logs, std::vector<std::string>{"Removing " + dir + "/t"});
    EXPECT_TRUE(prepare.skipped);  // the target is gone: nothing is written into it now
    // The folder goes together with its contents, and nothing is created in its place.
    EXPECT_EQ(find(), "");
  }
}

// Removing a protected file takes one question, not two: the text mentions the protection, and a
// single yes covers both. The policy still counts both a file deletion and a file unprotection.
TEST_F(LocalTargets, ProtectedFileInTheWayOfADeletion) {
  write("/f.txt");
  ::chmod((dir + "/f.txt").c_str(), 0444);
  Recorder ui;
  ui.answers = {VQ_ANSWER_POSITIVE};
  Policy policy;
  Prepare prepare;
  prepare.deletion = true;
  prepare.policy = &policy;
  EXPECT_EQ(prepare.run(url("/f.txt"), ui).code(), QEL_OK);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].message, "Do you really want to remove file " + dir +
                                     "/f.txt which is write protected, its content will be lost?");
  EXPECT_EQ(policy.counter(Policy::kDeleteFile), 1u);
  EXPECT_EQ(policy.counter(Policy::kUnprotectFile), 1u);
  EXPECT_TRUE(prepare.skipped);
  EXPECT_EQ(find(), "");
}

TEST_F(LocalTargets, OverwriteQuestionOnlyWhenAsked) {
  write("/f.txt");
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    Recorder ui;
    ui.answers = {VQ_ANSWER_POSITIVE};
    Prepare prepare;
    prepare.overwrite = overwrite;
    EXPECT_EQ(prepare.run(url("/f.txt"), ui).code(), QEL_OK);
    // Unlike a removal, agreeing to overwrite leaves the target in place and still to be written,
    // so the skipped flag stays clear.
    EXPECT_FALSE(prepare.skipped);
    EXPECT_EQ(ui.asked.size(), overwrite ? 1u : 0u);
    if (overwrite) {
      EXPECT_EQ(ui.asked[0].message, "The item " + dir +
                                         "/f.txt will be overwriten, its previous content will be lost.\nDo you "
                                         "want to continue?");
    }
  }
}

TEST_F(LocalTargets, RememberedAnswerIsNotAskedAgain) {
  write("/f.txt");
  ::chmod((dir + "/f.txt").c_str(), 0444);
  write("/g.txt");
  ::chmod((dir + "/g.txt").c_str(), 0444);
  SVqUserSettings settings;
  // Stores a yes for the unprotect question under its key, as if the user had asked for the answer
  // to be remembered.
  ASSERT_EQ(settings.parse_answers(QEL_STR(u"yes:fm-unlock-item")).code(), QEL_OK);
  // It has no answers, so a question that did reach it would be answered no, and with skipping
  // allowed the file would keep mode 444. Both files ending at 644 shows that the stored yes
  // served both targets.
  Recorder ui;
  Prepare prepare;
  prepare.skip = true;
  CQELList<QxUrlPtr> urls;
  urls.push_back(url("/f.txt"));
  urls.push_back(url("/g.txt"));
  EXPECT_EQ(prepare.run(urls, ui, &settings).code(), QEL_OK);
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(mode("/f.txt"), "644");
  EXPECT_EQ(mode("/g.txt"), "644");
}

TEST_F(LocalTargets, FolderCreationErrors) {
  Recorder ui;
  // A policy that does not allow folders: the first gives 1015, and the
  // folders below it are known as not created.
  Policy policy;
  policy.set_allowed(Policy::kCreateFolder, false);
  // The last part of the URL is the item to be written, so the folders needed are /x and /x/y. The
  // refusal of /x ends the work before /x/y is tried.
  EXPECT_EQ(ensure_path_to_url_exists(url("/x/y/f").get(), &ui, true, false, &policy).code(), QEL_ERR_DECLINED);
  EXPECT_EQ(policy.item_state(url("/x").get()), Policy::kStateFailed);
  EXPECT_EQ(policy.item_state(url("/x/y").get()), Policy::kStateFailed);
  EXPECT_TRUE(ui.logs.empty());
  EXPECT_EQ(find(), "");
  // A locked parent.
  Policy locked;
  // The parent is recorded as existing, so no folder has to be created and the lock alone is the
  // reason for the refusal.
  locked.set_item_state(url("").get(), Policy::kStateExists);
  locked.set_locked(url("").get(), true);
  const QelSavedError refused = ensure_path_to_url_exists(url("/f").get(), &ui, true, false, &locked);
  EXPECT_EQ(refused.code(), QEL_ERR_ACCESS_DENIED);
  EXPECT_EQ(utf8(refused.get_message()), "Folder " + dir + " is locked");
  // make_folder of an existing folder fails (a new folder is asked) and
  // marks it failed.
  Policy marks;
  ::mkdir((dir + "/e").c_str(), 0755);
  EXPECT_TRUE(qel_is_error(make_folder(url("/e").get(), &ui, false, &marks).code()));
  EXPECT_EQ(marks.item_state(url("/e").get()), Policy::kStateFailed);
  // The attempt is counted although it failed.
  EXPECT_EQ(marks.counter(Policy::kCreateFolder), 1u);
}

// --- Through a fake file system ------------------------------------------------------------

// The test file system with refusals: set_attributes failing a number of
// times, metadata without the deleted flag or with an error, failing or
// pending folder creations, and the calls the folder creation makes.
// A pending folder creation that the test ends, with the code it is given.
class LateRunnable : public QelTwoLevelCounted<QelWatchedRunnable> {
 public:
  explicit LateRunnable(int32_t end_code) : m_end_code(end_code) {}
  ~LateRunnable() override { QelWatched::release_watchers(); }
  // Finishes in a single call, setting started and then signalling the end. Tests call it by hand
  // to choose the moment at which the file system is done; the outcome is then read through
  // get_result.
  void run(bool, bool& more, QelRunnableBreaker*) override {
    more = false;
    set_started();
    signal_end();
  }
  QelError get_result() override { return QelError(m_end_code); }

 private:
  int32_t m_end_code;
};

// The switches are read at the time of each call, so a test can change them between two runs on
// the same file system.
class RefusingFs : public TestFileSystem {
 public:
  int refusals = 0;  // set_attributes failures still to give
  // Counts refused calls as well as successful ones.
  int attribute_calls = 0;
  bool without_deleted_flag = false;
  bool unreadable = false;
  bool fail_creation = false;
  bool pending_creation = false;
  int32_t pending_end_code = QEL_OK;  // what a pending creation ends with
  // Atomic because one test polls it from a second thread while the main thread is inside
  // make_folder.
  std::atomic<int> creations{0};
  int ancestor_searches = 0;
  // The runnable of the latest pending creation, kept here so that the test can end it. A new
  // pending creation replaces it.
  QelSmartPtr<QelRunnable> pending;

  QelSmartPtr<IQxDCFileSystemItem> bind_url(IQxDCVFSUrl* url) override;
  QelError find_existing_ancestor(IQxDCVFSUrl* url, QxUrlPtr& out, bool include_self) override {
    ++ancestor_searches;
    return TestFileSystem::find_existing_ancestor(url, out, include_self);
  }
  using TestFileSystem::create_folder;
  void create_folder(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t create_parents, VqUserInterface* ui,
                     QelSmartPtr<QelRunnable>& runnable) override {
    if (fail_creation) {
      // Counted before the raise, which leaves the function, so that a refused attempt shows in
      // the count too.
      ++creations;
      QelError::raise(QEL_ERR_ACCESS_DENIED);
    }
    if (pending_creation) {
      // The folder appears when the test ends the runnable.
      pending = QelSmartPtr<QelRunnable>(new LateRunnable(pending_end_code));
      runnable = pending;
      // Comes after pending is set: the thread that polls this counter goes on to use pending as
      // soon as the count is reached.
      ++creations;
      return;
    }
    ++creations;
    TestFileSystem::create_folder(url, open_mode, create_parents, ui, runnable);
  }
};

// An item whose calls obey the switches of its file system. It keeps a plain pointer to that file
// system, which must therefore outlive it; the tests hold the file system in a smart pointer for
// the whole round.
class RefusingItem : public TestItem {
 public:
  RefusingItem(TestUrl* url, const TestFileSystem::Entry& entry, RefusingFs* fs)
      : TestItem(url, entry), m_fs(fs), m_path(url->path()) {}
  const SFileMetaData& get_metadata(SFileMetaData& out, uint32_t mask, bool refresh, VqUserInterface* ui) override {
    // Raised and not returned, since the function gives back a metadata reference and has no error
    // result.
    if (m_fs->unreadable) QelError::raise(QEL_ERR_ACCESS_RIGHTS);
    TestItem::get_metadata(out, mask, refresh, ui);
    // Clears only the bit in the mask that says the deleted flag was filled in, so the metadata
    // look complete except for that one statement.
    if (m_fs->without_deleted_flag) out.mask &= ~SFileMetaData::kDeleted;
    return out;
  }
  QelError set_attributes(uint32_t mask, uint32_t value, CQELIODesc::Breaker* breaker) override {
    ++m_fs->attribute_calls;
    // Counts down to success: with refusals at 2, the first two calls fail and the third goes
    // through.
    if (m_fs->refusals > 0) {
      --m_fs->refusals;
      return QelError(QEL_ERR_ACCESS_RIGHTS, QEL_STR(u"not permitted"));
    }
    TestFileSystem::Entry entry;
    // Bits outside the mask keep their value and those inside come from value: attributes 1010,
    // mask 0011 and value 0001 give 1001. The entry in the file system is changed as well as the
    // item, because items bound later and the tests read it from there.
    if (m_fs->find(m_path, entry)) m_fs->set_entry_attributes(m_path, (entry.attributes & ~mask) | (value & mask));
    return TestItem::set_attributes(mask, value, breaker);
  }

 private:
  RefusingFs* m_fs;
  std::string m_path;
};

// Defined after RefusingItem, whose full type it needs. The base class decides whether there is an
// item at all, and its null result is passed on; otherwise its item is dropped for a refusing one
// built from the same path's entry.
QelSmartPtr<IQxDCFileSystemItem> RefusingFs::bind_url(IQxDCVFSUrl* url) {
  QelSmartPtr<IQxDCFileSystemItem> plain = TestFileSystem::bind_url(url);
  if (!plain) return plain;
  TestUrl* test_url = static_cast<TestUrl*>(url);
  Entry entry;
  find(test_url->path(), entry);
  return QelSmartPtr<IQxDCFileSystemItem>(new RefusingItem(test_url, entry, this));
}

// Entries added by add_file and add_folder lack this, so they count as write protected until a
// test or the code under test sets it.
constexpr uint32_t kWritable = QxFileAttr::kFileAttrReadWrite;

TEST(FakeTargets, FailedUnprotectionIsRetriedWhileTheAnswerIsYes) {
  struct Case {
    const char* what;
    int refusals;
    bool skip;
    std::vector<int32_t> answers;
    int expected_calls;
    bool writable_after;
  };
  // The answers are 1 for yes and 0 for no. In the first row, yes leads to a failed call, a second
  // yes to another failure, and a third yes to the call that succeeds: three questions and three
  // calls. In the last row one call fails and the no ends it.
  const Case cases[] = {
      {"two failures, retried twice", 2, false, {1, 1, 1}, 3, true},
      {"retry with skipping allowed", 1, true, {1, 1}, 2, true},
      {"retry declined: the target stays protected", 5, false, {1, 0}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QelSmartPtr<RefusingFs> fs(new RefusingFs);
    fs->add_folder("/");
    fs->add_file("/f");
    fs->refusals = c.refusals;
    Recorder ui;
    ui.answers = c.answers;
    Prepare prepare;
    prepare.skip = c.skip;
    // QEL_OK in the declined row too: giving up the retry is neither an error nor a skip, although
    // the file is still protected.
    EXPECT_EQ(prepare.run(fs->url("/f"), ui).code(), QEL_OK);
    EXPECT_FALSE(prepare.skipped);
    EXPECT_EQ(fs->attribute_calls, c.expected_calls);
    ASSERT_EQ(ui.asked.size(), c.answers.size());
    // The questions with a skip button say so.
    EXPECT_EQ(ui.asked[0].message, c.skip ? "The item /f is write protected.\nDo you want to unprotect it or skip it?"
                                          : unprotect_prompt("/f"));
    for (size_t i = 1; i < ui.asked.size(); ++i) {
      const std::string& retry = ui.asked[i].message;
      // A match at position 0 means the text starts this way. The class name that follows is left
      // out of the comparison, and the end of the sentence is looked for separately.
      EXPECT_EQ(retry.rfind("The item /f could not be unprotected because of the error not permitted of class '", 0),
                0u)
          << retry;
      const std::string end = c.skip ? "'.\nDo you want to retry to unprotect it or skip it?"
                                     : "'.\nDo you want to retry to unprotect it?";
      EXPECT_NE(retry.find(end), std::string::npos) << retry;
      EXPECT_EQ(ui.asked[i].skip_button, c.skip);  // 15, or 16 when skipping
    }
    TestFileSystem::Entry entry;
    ASSERT_TRUE(fs->find("/f", entry));
    EXPECT_EQ((entry.attributes & kWritable) != 0, c.writable_after);
  }
}

TEST(FakeTargets, MetadataThatCannotBeTrusted) {
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip);
    QelSmartPtr<RefusingFs> fs(new RefusingFs);
    fs->add_folder("/");
    fs->add_file("/f");
    Recorder ui;
    Policy policy;
    Prepare prepare;
    prepare.skip = skip;
    prepare.policy = &policy;
    // Unreadable: action 10 counted; skipped when skipping is allowed.
    fs->unreadable = true;
    // With skipping allowed the read error turns into a skipped target; without it the error is
    // returned to the caller.
    EXPECT_EQ(prepare.run(fs->url("/f"), ui).code(), skip ? QEL_OK : QEL_ERR_ACCESS_RIGHTS);
    EXPECT_EQ(prepare.skipped, skip);
    EXPECT_EQ(policy.counter(Policy::kUnreadableTarget), 1u);
    // Without the deleted flag: refused whatever skipping says.
    fs->unreadable = false;
    fs->without_deleted_flag = true;
    const QelSavedError wrong = prepare.run(fs->url("/f"), ui);
    EXPECT_EQ(wrong.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(utf8(wrong.get_message()), "metadata of item /f are wrong, 'has_deletion' flag not set");
    EXPECT_TRUE(ui.asked.empty());
  }
}

// Such a target counts as absent. It has the wrong kind, is protected and is to be overwritten,
// and each of these alone would bring a question for an existing item.
TEST(FakeTargets, DeletedTargetNeedsNeitherDeletionNorUnprotection) {
  QelSmartPtr<RefusingFs> fs(new RefusingFs);
  fs->add_folder("/");
  fs->add_folder("/d");  // a folder where a file goes, but marked deleted and protected
  fs->mark_deleted("/d");
  Recorder ui;
  // Answers are ready so that a question asked by mistake would be agreed to and show up in the
  // calls as well.
  ui.answers = {1, 1};
  Prepare prepare;
  prepare.overwrite = true;
  EXPECT_EQ(prepare.run(fs->url("/d"), ui).code(), QEL_OK);
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_FALSE(prepare.skipped);
  EXPECT_EQ(fs->attribute_calls, 0);
}

TEST(FakeTargets, ProtectedFolderCountsAsFolderUnprotection) {
  QelSmartPtr<RefusingFs> fs(new RefusingFs);
  fs->add_folder("/");
  fs->add_folder("/d");
  Recorder ui;
  ui.answers = {1};
  Policy policy;
  Prepare prepare;
  // The target is expected to be a folder, so /d is not in the way and only its protection remains
  // to be dealt with.
  prepare.folder = true;
  prepare.policy = &policy;
  EXPECT_EQ(prepare.run(fs->url("/d"), ui).code(), QEL_OK);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].message, unprotect_prompt("/d"));
  EXPECT_EQ(policy.counter(Policy::kUnprotectFolder), 1u);
  EXPECT_EQ(policy.counter(Policy::kUnprotectFile), 0u);
  // A policy without folder unprotection forbids it.
  Policy forbidding;
  forbidding.set_allowed(Policy::kUnprotectFolder, false);
  // The first run made the folder writable; it has to be protected again for the second policy to
  // have something to forbid.
  fs->set_entry_attributes("/d", 0);
  Recorder quiet;
  prepare.policy = &forbidding;
  EXPECT_EQ(prepare.run(fs->url("/d"), quiet).code(), QEL_OK);
  EXPECT_TRUE(prepare.skipped);
  EXPECT_TRUE(quiet.asked.empty());
}

TEST(FakeTargets, FolderRecordedAsFailedGives1064WithoutAskingTheFileSystem) {
  QelSmartPtr<RefusingFs> fs(new RefusingFs);
  fs->add_folder("/");
  fs->fail_creation = true;
  Recorder ui;
  Policy policy;
  Prepare prepare;
  prepare.policy = &policy;
  // The creation is tried and refused, so the error is the file system's own. The policy remembers
  // /m as failed, which changes the outcome for the next target below it.
  EXPECT_EQ(prepare.run(fs->url("/m/f1"), ui).code(), QEL_ERR_ACCESS_DENIED);
  EXPECT_EQ(fs->creations, 1);
  EXPECT_EQ(policy.item_state(fs->url("/m").get()), Policy::kStateFailed);
  // Kept to show that the later runs take their answer from the policy's record and do not look
  // for an existing ancestor again.
  const int searches = fs->ancestor_searches;
  ui.logs.clear();
  const QelSavedError second = prepare.run(fs->url("/m/f2"), ui);
  EXPECT_EQ(second.code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(utf8(second.get_message()), "Folder /m was not created");
  EXPECT_EQ(fs->creations, 1);
  EXPECT_EQ(fs->ancestor_searches, searches);
  EXPECT_TRUE(ui.logs.empty());
  // A known parent that exists needs no search either.
  fs->fail_creation = false;
  policy.set_item_state(fs->url("/m").get(), Policy::kStateExists);
  // The creation of /m was refused earlier, so it is not in the fake file system; success with an
  // unchanged search count rests on the recorded state alone.
  EXPECT_EQ(prepare.run(fs->url("/m/f3"), ui).code(), QEL_OK);
  EXPECT_EQ(fs->ancestor_searches, searches);
}

TEST(FakeTargets, NoExistingItemOnThePath) {
  QelSmartPtr<RefusingFs> fs(new RefusingFs);
  fs->add_folder("/");
  fs->mark_deleted("/");  // not even the root
  Recorder ui;
  // Works without a policy too: the null pointer means nothing is counted or remembered.
  const QelSavedError none = ensure_path_to_url_exists(fs->url("/a/b").get(), &ui, true, false, nullptr);
  EXPECT_EQ(none.code(), QEL_ERR_NO_VOLUME);
  EXPECT_EQ(utf8(none.get_message()), "The volume for this path does not exist, cannot create directories under it");
}

TEST(FakeTargets, PendingFolderCreationIsWaitedFor) {
  QelSmartPtr<RefusingFs> fs(new RefusingFs);
  fs->add_folder("/");
  fs->pending_creation = true;
  // One step: the holder keeps the continuation while the file system works.
  {
    Recorder ui;
    QelSmartPtr<QelContinuation> holder;
    // An empty holder starts the creation. QEL_OK together with a filled holder means it is still
    // running, so the code alone does not say that the folder exists.
    ASSERT_EQ(make_folder_async(holder, fs->url("/p").get(), &ui, QxOpenMode::kCreateNew, 0, false, nullptr).code(),
              QEL_OK);
    ASSERT_TRUE(holder);
    EXPECT_EQ(ui.logs, std::vector<std::string>{"Creating folder /p"});
    bool more = false;
    fs->pending->run(false, more, nullptr);
    // Calling again with the filled holder resumes the same creation instead of starting another
    // one. The holder is emptied when the creation is over.
    ASSERT_EQ(make_folder_async(holder, fs->url("/p").get(), &ui, QxOpenMode::kCreateNew, 0, false, nullptr).code(),
              QEL_OK);
    EXPECT_FALSE(holder);
    EXPECT_EQ(ui.logs.size(), 1u);  // logged once per creation
  }
  // make_folder waits until the file system is done.
  {
    Recorder ui;
    Policy policy;
    // make_folder blocks this thread, so another one has to end the creation. The count already
    // stands at 1 from the step above, which is why the thread waits for 2.
    std::thread finisher([&] {
      while (fs->creations.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Gives make_folder time to get from starting the creation to waiting for it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Added before the end is signalled, so the folder is there by the time make_folder wakes
      // up.
      fs->add_folder("/q");
      bool more = false;
      fs->pending->run(false, more, nullptr);
    });
    EXPECT_EQ(make_folder(fs->url("/q").get(), &ui, false, &policy).code(), QEL_OK);
    // The thread uses fs by reference, so it has to be finished before fs is examined and before
    // the block ends.
    finisher.join();
    EXPECT_TRUE(fs->has("/q"));
    EXPECT_EQ(policy.counter(Policy::kCreateFolder), 1u);
    EXPECT_EQ(policy.item_state(fs->url("/q").get()), Policy::kStateExists);
  }
  // The breaker ends the wait with 1004.
  {
    Recorder ui;
    ui.go = false;
    Policy policy;
    // Nobody ends this creation; the wait stops because keep_going answers false. The folder is
    // then recorded as failed, since its creation was not seen to succeed.
    EXPECT_EQ(make_folder(fs->url("/r").get(), &ui, false, &policy).code(), QEL_ERR_CANCELED);
    EXPECT_EQ(policy.item_state(fs->url("/r").get()), Policy::kStateFailed);
  }
}

TEST(FakeTargets, EveryFolderCreationCountsOnce) {
  // The policy's counter of action 0 counts the creations met: one for each,
  // whether it is made, declined, simulated, refused at once or while
  // pending, or its wait stopped; the error path never counts it twice.
  struct Case {
    const char* what;
    bool allowed;
    bool simulate;
    bool fail;
    bool pending;
    // What the pending runnable reports when it ends. Only the rows with pending set make use of
    // it.
    int32_t pending_end;
    bool stop;
    int32_t code;
    uint32_t state;
  };
  const Case cases[] = {
      {"made", true, false, false, false, QEL_OK, false, QEL_OK, Policy::kStateExists},
      {"made after pending", true, false, false, true, QEL_OK, false, QEL_OK, Policy::kStateExists},
      {"declined", false, false, false, false, QEL_OK, false, QEL_ERR_DECLINED, Policy::kStateFailed},
      {"simulated", true, true, false, false, QEL_OK, false, QEL_OK, Policy::kStateExists},
      {"refused at once", true, false, true, false, QEL_OK, false, QEL_ERR_ACCESS_DENIED, Policy::kStateFailed},
      {"refused while pending", true, false, false, true, QEL_ERR_ACCESS_DENIED, false, QEL_ERR_ACCESS_DENIED,
       Policy::kStateFailed},
      {"wait stopped", true, false, false, true, QEL_OK, true, QEL_ERR_CANCELED, Policy::kStateFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QelSmartPtr<RefusingFs> fs(new RefusingFs);
    fs->add_folder("/");
    fs->fail_creation = c.fail;
    fs->pending_creation = c.pending;
    fs->pending_end_code = c.pending_end;
    Recorder ui;
    ui.go = !c.stop;
    Policy policy;
    policy.set_allowed(Policy::kCreateFolder, c.allowed);
    const QxUrlPtr folder = fs->url("/d");
    QelSavedError result{QelError(QEL_OK)};
    // A stopped wait needs the form that waits. The other rows drive the asynchronous form by
    // hand, so they need no second thread.
    if (c.stop) {
      result = make_folder(folder.get(), &ui, c.simulate, &policy);
    } else {
      QelSmartPtr<QelContinuation> holder;
      result = make_folder_async(holder, folder.get(), &ui, QxOpenMode::kCreateNew, 0, c.simulate, &policy);
      // Filled only in the pending rows. The others are finished after the first call, and their
      // result is already the final one.
      if (holder) {
        ASSERT_EQ(result.code(), QEL_OK);
        bool more = false;
        fs->pending->run(false, more, nullptr);
        result = make_folder_async(holder, folder.get(), &ui, QxOpenMode::kCreateNew, 0, c.simulate, &policy);
        EXPECT_FALSE(holder);
      }
    }
    EXPECT_EQ(result.code(), c.code);
    EXPECT_EQ(policy.counter(Policy::kCreateFolder), 1u);
    EXPECT_EQ(policy.item_state(folder.get()), c.state);
    // Declined and simulated creations do not reach the file system, while the policy counts them
    // all the same. The remaining rows reach it once, also when it refuses.
    EXPECT_EQ(fs->creations.load(), c.allowed && !c.simulate ? 1 : 0);
  }
}

// --- Source control -----------------------------------------------------------------------

// The file system of the fake source-control plug-in: its check-out (action
// 0) makes the mapped file of the target file system writable.
TestFileSystem* g_scc_target = nullptr;
// The source-control calls made, as the action number and the path, for example "0 /scc/f".
// Cleared at the start of a round.
std::vector<std::string> g_scc_calls;

class SccFs : public TestFileSystem {
 public:
  QelError scc_do(IQxDCVFSUrl* url, int32_t action, const QelDescStr&, VqUserInterface*, void*,
                  QelSmartPtr<QelRunnable>&) override {
    // Mapped files have the same path in both fake file systems, so this path can be used on the
    // target directly.
    const std::string path = static_cast<TestUrl*>(url)->path();
    g_scc_calls.push_back(std::to_string(action) + " " + path);
    if (action == 0 && g_scc_target) g_scc_target->set_entry_attributes(path, kWritable);
    // No runnable is handed back, so the check-out is complete when the call returns.
    return QelError(QEL_OK);
  }
};

class SccPlugin : public IQxDCFileSystemPlugin {
 public:
  SccPlugin() : m_fs(new SccFs) {}
  // Claims only texts starting with "scctest:". The prefix is 8 characters long, so "scctest:/x"
  // gives the path "/x". A null out asks only whether the text is recognised.
  bool make_url(const QelDescStr& text, const SQxUrlCreation&, int32_t&, QxUrlPtr* out, QelScriptableObject*) override {
    const std::string t = utf8(text);
    if (t.rfind("scctest:", 0) != 0) return false;
    if (out) *out = m_fs->url(t.substr(8));
    return true;
  }
  // Files of the target file system under "/scc/" are under source control.
  bool translate_mapped_url(IQxDCVFSUrl* url, const QelDescStr&, QxUrlPtr& out) override {
    // The URL may belong to any file system, hence the checked cast. Comparing with g_scc_target
    // then limits the mapping to the one file system of the running round.
    auto* test_url = dynamic_cast<TestUrl*>(url);
    if (!test_url || !g_scc_target || test_url->test_file_system() != g_scc_target) return false;
    if (test_url->path().rfind("/scc/", 0) != 0) return false;
    out = m_fs->url(test_url->path());
    return true;
  }
  void append_browse_menu_items(const std::pair<bool, bool>&, CQELList<SQxBrowseMenuEntry>&) override {}
  QxUrlPtr browse(wxWindow*, IQxDCVFSUrl*, IQxDCVFSUrl*, bool, bool, const QelDescStr&, int32_t&) override {
    return QxUrlPtr();
  }

 private:
  QelSmartPtr<SccFs> m_fs;
};

// Registers the plug-in once per process, however often it is called. The static pointer is set
// when the registered function runs, not at registration.
void make_scc_plugin() {
  static SccPlugin* plugin = nullptr;
  if (!plugin) {
    register_file_system_plugin(
        [](QxApp*) {
          plugin = new SccPlugin;
          // One reference is held for the static pointer, so the plug-in stays alive as long as
          // the pointer may be used.
          plugin->add_reference();
          return plugin;
        },
        [] {});
  }
  QxUrlPtr made;
  create_url_from_string(made, QEL_STR(u"scctest:/x"), SQxUrlCreation());  // makes the plug-in
  ASSERT_TRUE(made);
}

TEST(FakeTargets, ProtectedFileUnderSourceControlIsCheckedOut) {
  register_local_file_system_plugin();
  make_scc_plugin();
  struct Case {
    const char* what;
    std::vector<int32_t> answers;
    bool simulate;
    size_t questions;
    std::vector<std::string> calls;
  };
  // In the second row, no to the check-out is followed by yes to the ordinary unprotect question,
  // so the file becomes writable with no source-control call. The last row asks nothing and leaves
  // the file as it was.
  const Case cases[] = {
      {"yes checks out and asks nothing more", {1}, false, 1, {"0 /scc/f"}},
      {"no goes on to unprotect", {0, 1}, false, 2, {}},
      {"simulated: the protection counts as gone", {}, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QelSmartPtr<RefusingFs> fs(new RefusingFs);
    fs->add_folder("/");
    fs->add_folder("/scc");
    fs->add_file("/scc/f");
    // Turns the mapping on for this round's file system; until then translate_mapped_url refuses
    // its files.
    g_scc_target = fs.get();
    g_scc_calls.clear();
    Recorder ui;
    ui.answers = c.answers;
    Policy policy;
    Prepare prepare;
    prepare.simulate = c.simulate;
    prepare.policy = &policy;
    EXPECT_EQ(prepare.run(fs->url("/scc/f"), ui).code(), QEL_OK);
    ASSERT_EQ(ui.asked.size(), c.questions);
    if (c.questions) {
      EXPECT_EQ(ui.asked[0].message, "The item /scc/f is write protected, do you want to check it out?");
    }
    if (c.questions > 1) {
      EXPECT_EQ(ui.asked[1].message, unprotect_prompt("/scc/f"));
    }
    EXPECT_EQ(g_scc_calls, c.calls);
    TestFileSystem::Entry entry;
    ASSERT_TRUE(fs->find("/scc/f", entry));
    EXPECT_EQ((entry.attributes & kWritable) != 0, !c.simulate);
    // A check-out does not count as an unprotection. Only the row with two questions gets as far
    // as that step.
    EXPECT_EQ(policy.counter(Policy::kUnprotectFile), c.questions == 2 ? 1u : 0u);
    // Done before fs is released at the end of the round, as this is a plain pointer. The plug-in
    // stays registered but maps nothing while it is null.
    g_scc_target = nullptr;
  }
}

}  // namespace
