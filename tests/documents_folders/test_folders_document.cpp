// The folder document over real trees: two- and three-way documents loaded,
// listed and waited for idle, their item trees judged by diff -rq (the
// one-sided items and the file-against-folder pairs); names that differ
// only in case are two items, an NFC/NFD pair one; quick and full
// refreshes; a regular file as a side; the statuses from metadata (dates set
// with touch -d); the kind switches and the statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/command_output.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/doc_document_type.h"
#include "documents/folders/doc_folders_document.h"
#include "documents/folders/doc_folders_type.h"
#include "documents/doc_merge_events.h"
#include "documents/eqtest/doc_eqtest_type.h"
#include "foundation/concurrency/qel_thread_pool.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "folders_document_fixture.h"
#include "fsp_test_tree.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "documents/folders/doc_folder_options.h"
#include "tools/headless_app.h"

namespace {

using namespace folders_test;

// The two trees hold the outcomes diff -rq can report: files on both sides, files and folders on
// one side only, an empty folder, and a name that is a file on one side and a folder on the other.
// The whole set of lines is compared, so an item too many fails as surely as a missing one.
TEST_F(FoldersDocument, TwoWayItemsAreWhatDiffSays) {
  // The shared names cover the root level, nested folders, a name without an extension, a leading
  // dot and a space in a folder name.
  for (const char* both : {"same.txt", "sub/deep/both.txt", "sub/other", ".dot", "sp ace/x"}) {
    file(std::string("left/") + both);
    file(std::string("right/") + both, "yy");
  }
  file("left/only-left.txt");
  file("left/only-left-folder/inner/file");
  file("right/only-right-folder/f");
  file("right/sub/deep/only-right");
  folder("left/empty-left");
  // "kind" is a file on the left and a folder on the right, "kind2" the reverse, so the mismatch
  // is tested in both orders.
  file("left/kind", "file");
  file("right/kind/below");
  folder("left/kind2");
  file("right/kind2");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  // An assertion, not an expectation: a failed open would leave the following lines dereferencing
  // null.
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->is_loaded());
  // Sides 0 and 1 are left and right. The folder names are passed along as well, so that the item
  // tree can be put into the same lines diff prints.
  EXPECT_EQ(ours(*document, 0, 1, "left", "right"), diff_rq("left", "right"));
  // Every item is in the path index; one-sided folders are listed too.
  EXPECT_NE(document->find_item(QEL_STR(u"only-left-folder/inner/file")), nullptr);
  // The right side has a folder where the left has a file. The mismatch must not stop the folder's
  // content from being listed.
  EXPECT_NE(document->find_item(QEL_STR(u"kind/below")), nullptr);
  const QxFolderItemNode* deep = document->find_item(QEL_STR(u"sub/deep/both.txt"));
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(utf8(deep->item.path.get_path()), "sub/deep/both.txt");
  // The parent reached through the tree and the node found through the path index must be the same
  // object, not just equal paths.
  EXPECT_EQ(deep->parent(), document->find_item(QEL_STR(u"sub/deep")));
  // Nothing for the ancestor and the output of a two-way comparison.
  EXPECT_EQ(document->side_root(2), nullptr);
  EXPECT_EQ(document->side_root(3), nullptr);
  EXPECT_NE(document->side_root(0), nullptr);
}

// One three-way document has to agree with three separate two-way diffs, so an item's presence
// must be right for base, left and right independently.
TEST_F(FoldersDocument, ThreeWayItemsAreWhatDiffSaysForEachPair) {
  for (const char* all : {"a", "sub/b"}) {
    file(std::string("base/") + all);
    file(std::string("left/") + all);
    file(std::string("right/") + all);
  }
  // The one-sided cases differ in who lacks the file: "deleted-left" is missing only on the left,
  // "gone/x" on both sides, and the "added" files are missing in the base.
  file("base/deleted-left");
  file("right/deleted-left");
  file("left/added-left");
  file("right/sub/added-right");
  file("base/gone/x");
  folder("left/new-folder");
  // "k" is a file in base and left but a folder on the right. It must appear as a mismatch in the
  // pairs with the right side and not in base against left.
  file("base/k");
  folder("right/k");
  file("left/k");
  const QelSmartPtr<Doc> document = open(4, "left", "right", "base");
  ASSERT_TRUE(document);
  EXPECT_NE(document->side_root(2), nullptr);
  EXPECT_EQ(ours(*document, 0, 1, "left", "right"), diff_rq("left", "right"));
  // The base is side 2. The side numbers are given in the same order as the names handed to diff,
  // because a mismatch line names the first side first.
  EXPECT_EQ(ours(*document, 2, 0, "base", "left"), diff_rq("base", "left"));
  EXPECT_EQ(ours(*document, 2, 1, "base", "right"), diff_rq("base", "right"));
}

TEST_F(FoldersDocument, CaseOnlyNamesAreTwoItemsAndAnNfdPairIsOne) {
  file("left/Case");
  file("right/case");
  // The left name ends in the single character U+00E9 (bytes c3 a9), the right one in a plain "e"
  // followed by the combining accent U+0301 (bytes cc 81). They look alike but differ as byte
  // strings.
  file("left/caf\xc3\xa9");
  file("right/cafe\xcc\x81");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  std::set<std::string> items;
  const QxFolderItemNode* root = document->items().root();
  // Walking the root's direct children is enough, since the four files lie at the top level.
  for (auto it = root->begin_children(); it != root->end_children(); ++it) {
    const SFolderItemIdentities& ids = QxFolderItemNode::of(*it)->item.identities;
    // An item becomes its presence letters, a space and its name: "L Case" for left only, "R case"
    // for right only, and an "LR " entry for the accented pair.
    items.insert(std::string(ids.present[0] ? "L" : "") + (ids.present[1] ? "R" : "") + " " +
                 utf8(QxFolderItemNode::of(*it)->item.path.get_name(true)));
  }
  // Names compare with case on Linux: "Case" and "case" are two items; the
  // two spellings of "café" share a key, so one item, which diff -rq lists
  // as two one-sided names.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items.count("L Case"));
  EXPECT_TRUE(items.count("R case"));
  // Only the "LR " prefix is checked, so the test does not depend on which of the two spellings
  // the shared item shows.
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const std::string& s) { return s.rfind("LR ", 0) == 0; }),
            1);
  const std::set<std::string> diff = diff_rq("left", "right");
  EXPECT_TRUE(diff.count("Only in " + path("left") + ": caf\xc3\xa9"));
  EXPECT_TRUE(diff.count("Only in " + path("right") + ": cafe\xcc\x81"));
}

TEST_F(FoldersDocument, StatusesFromMetadataAndTheStatistics) {
  // Default criteria: equal dates (method 2, 2 s compensation, 3600 s
  // apart counted equal) and equal sizes mean equal files; anything else
  // waits for a content comparison.
  struct Case {
    const char* name;
    const char* left_date;
    const char* right_date;
    // The left file is "12345", five bytes, in all cases. Five bytes here give equal sizes, while
    // "123" gives the size mismatch.
    const char* right_bytes;
    bool identical;  // decided identical, else undecided
  } cases[] = {
      {"same", "2024-01-01 10:00:00", "2024-01-01 10:00:00", "12345", true},
      {"under-2s", "2024-01-01 10:00:00", "2024-01-01 10:00:01", "12345", true},
      {"hour", "2024-01-01 10:00:00", "2024-01-01 11:00:00", "12345", true},
      {"half-hour", "2024-01-01 10:00:00", "2024-01-01 10:30:00", "12345", false},
      {"sizes", "2024-01-01 10:00:00", "2024-01-01 10:00:00", "123", false},
  };
  // The dates are 0 s, 1 s, 3600 s, 1800 s and 0 s apart, in the order of the table. 1800 s is
  // neither within the 2 s tolerance nor a whole hour, so "half-hour" stays undecided although the
  // bytes are equal.
  for (const Case& c : cases) {
    file(std::string("left/") + c.name, "12345");
    file(std::string("right/") + c.name, c.right_bytes);
    // The dates are set after the files are written, because writing would set the modification
    // time to now.
    touch(std::string("left/") + c.name, c.left_date);
    touch(std::string("right/") + c.name, c.right_date);
  }
  file("right/new");
  folder("left/dir");
  folder("right/dir");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QxFolderItemNode* item = document->find_item(QelDescStr(wxString::FromUTF8(c.name)));
    ASSERT_NE(item, nullptr);
    // Undecided means only that the quick comparison is not complete. "sizes" is not reported as
    // different here, which is why the verdict is read for the identical cases alone.
    EXPECT_EQ(item->item.identities.quick.complete != 0, c.identical);
    if (c.identical) {
      EXPECT_TRUE(item->item.are_items_identical(0, 1));
      EXPECT_EQ(item->item.item_class, SQxBivaneRulesSet::kIdentical);
    }
  }
  // The file exists on side 1 only, and that side is the target.
  EXPECT_EQ(document->find_item(QEL_STR(u"new"))->item.item_class, SQxBivaneRulesSet::kTargetOnly);

  QelDataSet statistics;
  ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
  // Gives -1 for a figure the statistics do not hold, so an absent entry can be told from a zero.
  // The check on folders still to be listed relies on this.
  const auto value = [&](int32_t id) {
    int64_t v = -1;
    return Stats::get_value(statistics, id, v) ? v : -1;
  };
  // Whole items: the three files and the folder both sides hold; the pair
  // block counts files only.
  EXPECT_EQ(value(Stats::kGlobalBlock + Stats::kFilesUnchanged), 4);
  // The two unknown files are "half-hour" and "sizes"; the one inserted below is "new".
  EXPECT_EQ(value(Stats::kGlobalBlock + Stats::kFilesUnknown), 2);
  EXPECT_EQ(value(Stats::kGlobalBlock + Stats::kFilesInserted), 1);
  EXPECT_EQ(value(Stats::kGlobalBlock + QxBivaneFoldersDocumentType::kFolders), 1);
  EXPECT_EQ(value(Stats::kGlobalBlock + QxBivaneFoldersDocumentType::kFoldersToList), -1) << "every folder listed";
  EXPECT_EQ(value(2 * Stats::kPairBlock + Stats::kFilesInserted), 1);
  // Three here against four in the global block: "same", "under-2s" and "hour" count in both, the
  // folder "dir" only in the global one.
  EXPECT_EQ(value(2 * Stats::kPairBlock + Stats::kFilesUnchanged), 3);
}

TEST_F(FoldersDocument, QuickRefreshKeepsAnUnchangedTreeAndAFullOneShowsANewFile) {
  file("left/a");
  file("right/a");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  // The base value for the test: opening counts as one load, so later values tell a refresh in
  // place from a reload.
  ASSERT_EQ(document->load_count(), 1u);
  const QxObject* root = document->root_object();
  QelSavedError error;
  EXPECT_TRUE(document->is_source_unchanged(0, error));
  EXPECT_EQ(error.code(), QEL_OK);
  EXPECT_TRUE(document->is_source_unchanged(2, error)) << "a side without URL";
  ASSERT_EQ(document->refresh_sides(true, Doc::kAllSides, &ui).code(), QEL_OK);
  EXPECT_EQ(document->load_count(), 1u) << "neither reset nor reloaded";
  // The same root object, by address, shows that the quick refresh did not build a second tree.
  EXPECT_EQ(document->root_object(), root);

  // A file the shell makes in a watched folder shows after a quick refresh
  // once its event was taken.
  ASSERT_EQ(std::system(("echo quick > " + shell_quoted(path("right/made-quickly"))).c_str()), 0);
  // The change event arrives asynchronously, so the test polls: up to 50 rounds with 20 ms of
  // sleep, about a second besides the work itself, and it stops as soon as the item shows. A
  // single refresh could run before the event was taken.
  for (int i = 0; i < 50 && !document->find_item(QEL_STR(u"made-quickly")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);
    ASSERT_EQ(document->refresh_sides(true, Doc::kAllSides, &ui).code(), QEL_OK);
    // The refresh alone is not relied on to list the changed folder; the subtree is listed before
    // the next lookup.
    ASSERT_EQ(document->list_subtree(nullptr, &ui), QEL_OK);
  }
  EXPECT_NE(document->find_item(QEL_STR(u"made-quickly")), nullptr);
  EXPECT_EQ(document->load_count(), 1u) << "listed again, not reloaded";
  // A file the shell makes shows after a full refresh.
  ASSERT_EQ(std::system(("echo new > " + shell_quoted(path("left/made-by-shell"))).c_str()), 0);
  // Passing false asks for the full refresh, which reloads even where nothing was noticed, so the
  // load count goes from 1 to 2.
  ASSERT_EQ(document->refresh_sides(false, Doc::kAllSides, &ui).code(), QEL_OK);
  EXPECT_EQ(document->load_count(), 2u);
  // The reload started a new tree, so it is listed again before items are looked up by path.
  ASSERT_EQ(document->list_subtree(nullptr, &ui), QEL_OK);
  const QxFolderItemNode* made = document->find_item(QEL_STR(u"made-by-shell"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->item.item_class, SQxBivaneRulesSet::kSourceOnly);
  EXPECT_NE(document->find_item(QEL_STR(u"a")), nullptr);
}

TEST_F(FoldersDocument, ASideThatBecameAFileGives1040AndReloads) {
  file("left/a");
  file("right/a");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  // The folder is replaced by a regular file of the same name, so the side's URL stays valid but
  // points to another kind of object.
  std::filesystem::remove_all(path("right"));
  file("right", "now a file");
  QelSavedError error;
  // The return value stays true here while the error carries the wrong type, so a caller has to
  // read both.
  EXPECT_TRUE(document->is_source_unchanged(1, error));
  EXPECT_EQ(error.code(), QEL_ERR_WRONG_TYPE) << utf8(error.get_message());
  EXPECT_NE(utf8(error.get_message()).find("does not point to a folder"), std::string::npos);
  // The refresh hands back the wrong type and still reloads: the error does not mean that the
  // document was left as it was.
  const QelSavedError refreshed = document->refresh_sides(true, 1, &ui);
  EXPECT_EQ(refreshed.code(), QEL_ERR_WRONG_TYPE);
  EXPECT_EQ(document->load_count(), 2u) << "the quick refresh reloads";
}

// Answers each question with the next answer (No when none is left).
class AnsweringUi final : public VqUserInterface {
 public:
  // Indexed by the number of questions asked so far, not consumed. A test that sets new answers
  // later must keep a slot for the questions already asked.
  std::vector<int32_t> answers;
  std::vector<std::string> asked;
  QelError ask_question(const QelDescStr& message, const VqAnswerSet*, int32_t, bool*, int32_t& answer,
                        int32_t) override {
    // The message is recorded first, so asked.size() - 1 is the index of the current question.
    // With one question already asked, the next takes answers[1].
    asked.push_back(utf8(message));
    answer = asked.size() <= answers.size() ? answers[asked.size() - 1] : VQ_ANSWER_NEGATIVE;
    // The call succeeds even when the answer is No. The refusal travels in the answer, and the
    // document turns it into its own error code.
    return QelError(QEL_OK);
  }
  void begin_work(int32_t) override {}
  void end_work() override {}
};

TEST_F(FoldersDocument, SwitchingToComparisonAsksOnlyWhenWorkWouldBeLost) {
  file("left/a");
  file("right/b");
  const QelSmartPtr<Doc> document = open(5, "left", "right");
  ASSERT_TRUE(document);
  EXPECT_FALSE(document->is_comparison_only());
  AnsweringUi asking;
  EXPECT_EQ(document->set_comparison_only(false, &asking).code(), QEL_OK) << "the current state: nothing";
  // A resolved item: the question; No refuses and changes nothing.
  QxFolderItemNode* item = document->find_item(QEL_STR(u"a"));
  ASSERT_NE(item, nullptr);
  // Setting an action directly on the item stands for a user's merge decision. It is enough to
  // make the document report resolved work, with nothing written to disk.
  item->item.resolution_action.action = SQxBivaneRulesSet::kCopy;
  ASSERT_TRUE(document->has_resolved_or_written_items());
  // The refusal comes back as a cancelled operation. The checks below make sure that neither the
  // kind nor the item nodes changed.
  EXPECT_EQ(document->set_comparison_only(true, &asking).code(), QEL_ERR_CANCELED);
  ASSERT_EQ(asking.asked.size(), 1u);
  EXPECT_EQ(asking.asked[0], "There is already some work in progress, it will be lost. Do you want to continue?");
  EXPECT_EQ(document->get_full_options().options.kind, 5);
  // The node's address is compared: a tree rebuilt and then restored would not pass for an
  // untouched one.
  EXPECT_EQ(document->find_item(QEL_STR(u"a")), item);
  // Yes switches; the items are made again.
  asking.answers = {VQ_ANSWER_NEGATIVE, VQ_ANSWER_POSITIVE};
  EXPECT_EQ(document->set_comparison_only(true, &asking).code(), QEL_OK);
  EXPECT_EQ(asking.asked.size(), 2u);
  EXPECT_EQ(document->get_full_options().options.kind, 3);
  EXPECT_TRUE(document->is_loaded());
  // The items were made anew, so the action set on "a" is gone. This is the loss the question
  // warned about.
  EXPECT_FALSE(document->has_resolved_or_written_items());
  // Back to merging from a comparison asks nothing.
  EXPECT_EQ(document->set_comparison_only(false, &asking).code(), QEL_OK);
  EXPECT_EQ(asking.asked.size(), 2u);
  EXPECT_EQ(document->get_full_options().options.kind, 5);
}

TEST_F(FoldersDocument, TheFlushThrottleFiresOnceForABurst) {
  file("left/a");
  file("right/a");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  int64_t now = 0;
  // The document reads the time through this callback and the pointer to "now", so the test moves
  // time by assigning the variable and needs no sleeping.
  document->set_throttle_clock([](void* data) { return *static_cast<int64_t*>(data); }, &now);
  const uint32_t before = document->flush_count();
  bool busy = true;
  // Eleven polls, at 0, 100 and so on up to 1000. The last falls exactly on the limit and still
  // must not flush, so the limit has to be exceeded.
  for (now = 0; now <= 1000; now += 100) document->poll_busy(busy, &ui);
  EXPECT_EQ(document->flush_count(), before) << "not before 1000 ms";
  // One millisecond past the limit is enough for the first flush.
  now = 1001;
  document->poll_busy(busy, &ui);
  EXPECT_EQ(document->flush_count(), before + 1);
  // Twenty polls from 1002 to 1192, all less than 200 ms after the flush at 1001.
  for (now = 1002; now <= 1201; now += 10) document->poll_busy(busy, &ui);
  EXPECT_EQ(document->flush_count(), before + 1) << "a burst within 200 ms: one flush";
  // 1202 is 201 ms after the flush at 1001, so the next one is due. A flush is thus held back, not
  // dropped.
  now = 1202;
  document->poll_busy(busy, &ui);
  EXPECT_EQ(document->flush_count(), before + 2);
}

TEST(FoldersDocumentType, RegistryEntry) {
  QxBivaneFoldersDocumentType& type = qx_folders_document_type();
  // The type has two names, "folder" as its key and "folders" for its options. The lookups below
  // must give the same object for both.
  EXPECT_EQ(utf8(type.key()), "folder");
  EXPECT_EQ(utf8(type.options_key()), "folders");
  EXPECT_EQ(QxBivaneDocumentType::find_by_key(QEL_STR(u"folders")), &type);
  EXPECT_EQ(QxBivaneDocumentType::find_by_key(QEL_STR(u"folder")), &type);
  EXPECT_EQ(type.get_type_number(), 602);
  EXPECT_TRUE(type.works_on_folders());
  EXPECT_EQ(type.kind_number(), 1);
  EXPECT_EQ(type.description().file_type_options_class, nullptr);
  EXPECT_EQ(utf8(type.get_label(true)), "Folder Document");
  EXPECT_EQ(utf8(type.get_label(false)), "Browser");
  // Starts as true, so that the false checked after the call must have been written by it.
  bool detail = true;
  EXPECT_TRUE(type.accepts_request({1, 9, false}, detail));
  EXPECT_FALSE(detail);
  // The same request with its last field set is refused, so that field alone decides here.
  EXPECT_FALSE(type.accepts_request({1, 9, true}, detail));
  // The find field's wildcards.
  const SQxTextInsertion* find = nullptr;
  const SQxTextInsertion* replace = &find[0];
  // The replace count starts at 9 so that the 0 expected at the end proves the call filled it in,
  // even though there are no entries to offer.
  uint32_t find_count = 0, replace_count = 9;
  SQxInsertionHelp find_help, replace_help;
  // With the first argument true there are no tables: the call returns false and leaves the find
  // count at 0.
  EXPECT_FALSE(type.get_find_inserter_tables(true, find, find_count, find_help, replace, replace_count, replace_help));
  EXPECT_EQ(find_count, 0u);
  ASSERT_TRUE(type.get_find_inserter_tables(false, find, find_count, find_help, replace, replace_count, replace_help));
  ASSERT_EQ(find_count, 2u);
  EXPECT_EQ(std::u16string(find[0].label), u"?");
  EXPECT_EQ(std::u16string(find[0].insertion), u"$&?");
  EXPECT_EQ(std::u16string(find[1].insertion), u"$&*");
  EXPECT_EQ(std::u16string(find[1].description), u"Zero or more of any character");
  EXPECT_EQ(find_help.topic, 84562478);
  EXPECT_EQ(replace_count, 0u);
  EXPECT_EQ(replace_help.topic, -1);
  // An option set has its "folders" member of the folder options' class.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
  // A newly made option set, with nothing loaded into it, must already hold the folder options;
  // callers use the result without creating them first.
  EXPECT_NE(get_folder_options_from_config(*set), nullptr);
}

}  // namespace

namespace {

TEST_F(FoldersDocument, TheDiffObjectOfAViewItem) {
  file("left/a");
  file("right/a");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  // The object of a folder item is its own diff object, so the function can be applied to its own
  // result.
  EXPECT_EQ(folder_document::get_diff_object(document->root_object()), document->root_object());
  // Two wrong inputs, a side's file-system root and null, must end in the same exception. The cast
  // gives both list elements one type, which the braced list needs.
  for (QxObject* other : {document->side_root(0), static_cast<QxObject*>(nullptr)}) {
    try {
      (void)folder_document::get_diff_object(other);
      // Reached only if nothing was thrown, so it turns a silent acceptance into a failure.
      ADD_FAILURE() << "a file-system object taken for a folder item";
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
      EXPECT_EQ(utf8(QelSavedError(error).get_message()),
                "wrong type of object in QxFolderDiffCoordinator::get_diff_object");
    }
  }
}

// The item tree without a document: an existing name stays (the insertion
// gives null), and the pre-order step with and without a bound.
TEST(FolderItemTree, NamesStayUniqueAndTheWalkIsPreOrder) {
  QxFolderItemTree tree;
  // Builds a status with nothing but a path, which is all that the tree needs for ordering and
  // finding.
  const auto status = [](const char16_t* path) {
    SFolderItemDiffStatus made;
    made.path = QelDescStr(path);
    return made;
  };
  // "b" goes in before "a" on purpose: the walk below has to show them in name order, not in the
  // order of insertion.
  QxFolderItemNode* b = tree.add_child(tree.root(), status(u"b"));
  QxFolderItemNode* a = tree.add_child(tree.root(), status(u"a"));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // A caller adding a child must be ready for null and look up the existing node instead.
  EXPECT_EQ(tree.add_child(tree.root(), status(u"b")), nullptr) << "the existing child is not replaced";
  QxFolderItemNode* a1 = tree.add_child(a, status(u"a/1"));
  QxFolderItemNode* a2 = tree.add_child(a, status(u"a/2"));
  // Only "2" is compared and the "x" is ignored, so the caller has to pass the right parent; the
  // path's folder part is not checked.
  EXPECT_EQ(QxFolderItemTree::find_child(a, status(u"x/2")), a2) << "children are found by their last component";
  std::string order;
  for (const QxFolderItemNode* node = tree.root(); node; node = QxFolderItemTree::next_depth_first(node, true))
    order += utf8(node->item.path.get_path()) + ";";
  // The leading ";" is the root with its empty path. Then "a" comes before its children, and "b"
  // follows only when the subtree of "a" is done.
  EXPECT_EQ(order, ";a;a/1;a/2;b;");
  // The count includes the root: root, a, a/1, a/2 and b. The refused second "b" added nothing.
  EXPECT_EQ(tree.size(), 5u);
  // Bounded by a: its subtree only; without descending: a's next sibling.
  EXPECT_EQ(QxFolderItemTree::next_depth_first(a2, true, a), nullptr);
  EXPECT_EQ(QxFolderItemTree::next_depth_first(a1, true, a), a2);
  EXPECT_EQ(QxFolderItemTree::next_depth_first(a, false), b);
  // With the bound itself as the current node and no descending, there is nowhere left to go,
  // although "b" is a sibling.
  EXPECT_EQ(QxFolderItemTree::next_depth_first(a, false, a), nullptr);
  // The node is entered in the path index by an explicit call, after which the full path finds it.
  tree.index(a1);
  EXPECT_EQ(tree.find_path(QEL_STR(u"a/1")), a1);
  tree.clear();
  EXPECT_EQ(tree.find_path(QEL_STR(u"a/1")), nullptr);
  // Clearing empties the index and the nodes but keeps the root, so the tree can be filled again.
  EXPECT_EQ(tree.size(), 1u);
}

}  // namespace

namespace {

// The document events a folder document sends.
class DocumentEvents final : public IQxMergeDocumentEvents {
 public:
  void on_document_reopened(QxBvDocument*, const QxBivaneDocumentReopenedEvent& event) override {
    codes.push_back(event.kind());
    // Taken from the options the event carries, so a test can check that watchers learn the kind
    // from before the change.
    previous_kinds.push_back(event.previous_options().kind);
  }
  // This callback brings no event object to ask for its code, so the number is written here to
  // keep all notifications in one ordered list.
  void on_document_state_changed(QxBvDocument*) override { codes.push_back(2009); }
  void on_document_options_changed(QxBvDocument*, const QxBivaneDocumentDocOptionsChangedEvent& event) override {
    codes.push_back(event.kind());
  }
  void watch(QxDocument& document) {
    // The record links this watcher to the document. It gets its receiver before it is attached,
    // so the first notification already has somewhere to go.
    record.set_watcher(this);
    document.add_watcher(&record, &document);
  }
  std::vector<int32_t> codes;
  std::vector<int32_t> previous_kinds;
  QelWatcherBase record;
};

TEST_F(FoldersDocument, PendingWorkIsFlushedOldestFirstWithOneStateEvent) {
  file("left/sub/a");
  file("right/sub/a");
  file("left/b");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  DocumentEvents events;
  events.watch(*document);
  QxFolderItemNode* sub = document->find_item(QEL_STR(u"sub"));
  QxFolderItemNode* a = document->find_item(QEL_STR(u"sub/a"));
  QxFolderItemNode* root = const_cast<QxFolderItemNode*>(document->items().root());
  ASSERT_NE(a, nullptr);
  // The result tells whether the item was newly queued. Queueing it again returns false and must
  // not raise the counters checked below.
  EXPECT_TRUE(document->queue_pending_work(a, true, false));
  EXPECT_FALSE(document->queue_pending_work(a, true, true)) << "already queued for a recount";
  // One for the item, one for each ancestor whose subtree now waits.
  EXPECT_EQ(a->item.pending_descendants, 1);
  EXPECT_EQ(sub->item.pending_descendants, 1);
  EXPECT_EQ(root->item.pending_descendants, 1);
  EXPECT_TRUE(document->queue_pending_work(document->find_item(QEL_STR(u"b")), true, false));
  // The root counts waiting children, not levels: "sub", because of "sub/a", and "b" make two.
  EXPECT_EQ(root->item.pending_descendants, 2) << "a second child waits";
  // Starts as false, so the true after the first poll must come from the document.
  bool busy = false;
  int64_t now = 0;
  document->set_throttle_clock([](void* data) { return *static_cast<int64_t*>(data); }, &now);
  // At time 0 the throttle is not yet due, so the poll reports busy and flushes nothing.
  document->poll_busy(busy, &ui);
  EXPECT_TRUE(busy) << "work waits for the throttle";
  now = 1001;
  document->poll_busy(busy, &ui);
  EXPECT_FALSE(busy);
  EXPECT_EQ(document->pending_count(), 0u);
  // The counters must come back to zero along the whole chain of ancestors. One left over would
  // make a folder look as if something below it were still waiting.
  EXPECT_EQ(root->item.pending_descendants, 0);
  EXPECT_EQ(a->item.pending_descendants, 0);
  // Two items were flushed, yet the list must hold a single state event: the notification is sent
  // for the flush, not per item.
  EXPECT_EQ(events.codes, std::vector<int32_t>{2009});
}

TEST_F(FoldersDocument, FlagsOutliveAKindChange) {
  file("left/sub/a");
  file("right/sub/a");
  file("left/b");
  const QelSmartPtr<Doc> document = open(5, "left", "right");
  ASSERT_TRUE(document);
  DocumentEvents events;
  events.watch(*document);
  // One flag lies deep and one at the top level, and they are of different kinds, so a restore
  // that mixed up paths or flags would show.
  document->find_item(QEL_STR(u"sub/a"))->item.marked = true;
  document->find_item(QEL_STR(u"b"))->item.ignored = true;
  std::vector<Doc::SItemFlags> saved;
  document->save_item_flags(saved);
  // Only items that carry a flag are saved; the root and "sub" have none.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(utf8(saved[0].path), "b") << "pre-order, children by name";
  EXPECT_EQ(utf8(saved[1].path), "sub/a");
  // The counter must grow over the kind change.
  const uint64_t before = document->get_command_processor()->operation_counter();
  ASSERT_EQ(document->change_kind(3, &ui).code(), QEL_OK);
  EXPECT_GT(document->get_command_processor()->operation_counter(), before);
  EXPECT_EQ(events.codes, std::vector<int32_t>{2007});
  EXPECT_EQ(events.previous_kinds, std::vector<int32_t>{5});
  ASSERT_EQ(document->list_subtree(nullptr, &ui), QEL_OK);
  // Looked up again rather than kept from before, because the kind change makes the items anew.
  const QxFolderItemNode* a = document->find_item(QEL_STR(u"sub/a"));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->item.marked);
  EXPECT_TRUE(document->find_item(QEL_STR(u"b"))->item.ignored);
  // The mark on "sub/a" must not spread to its folder when it is restored.
  EXPECT_FALSE(document->find_item(QEL_STR(u"sub"))->item.marked);
  // The restored items are the listed ones, bound to their tree objects.
  EXPECT_NE(a->item.get_tree_object().get(), nullptr);
  // Root, "b", "sub" and "sub/a". A fifth node would mean that restoring the flags and listing the
  // folders had each made their own item.
  EXPECT_EQ(document->items().size(), 4u);
}

TEST_F(FoldersDocument, WhereAnItemLives) {
  file("left/sub/a.txt", "text\n");
  file("right/sub/other");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  const QxObjectPtr object = tree_object_of(*document, u"sub/a.txt");
  auto* item = dynamic_cast<QxFolderDiffTreeObject*>(object.get());
  ASSERT_NE(item, nullptr);
  // The tree object leads to its node in the item tree; the MIME checks below work on the node,
  // the URL checks on the object.
  QxFolderItemNode* a = item->status;
  QelDescStr text;
  document->get_item_url(item, 0)->get_display_string(text);
  EXPECT_EQ(utf8(text), path("left/sub/a.txt"));
  // The side without the item: the path resolved against its root.
  document->get_item_url(item, 1)->get_display_string(text);
  EXPECT_EQ(utf8(text), path("right/sub/a.txt"));
  EXPECT_EQ(utf8(document->get_item_display_path(item, 5)), path("left/sub/a.txt"));
  // The display path is empty for a side without the item, whereas the URL above is still built
  // for it. A copy needs the target's URL, so the two calls are not interchangeable.
  EXPECT_EQ(utf8(document->get_item_display_path(item, 1)), "");
  try {
    (void)document->get_item_url(item, 2);
    ADD_FAILURE() << "a URL without a root";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(utf8(QelSavedError(error).get_message()), "in get_item_url (root)");
  }
  // MIME types: a folder, nothing on a side without the item, a file
  // detected once (its cache kept).
  EXPECT_EQ(utf8(document->get_side_mime_type(document->find_item(QEL_STR(u"sub")), 0)), "folder");
  EXPECT_EQ(utf8(document->get_side_mime_type(a, 1)), "");
  const std::string detected = utf8(document->get_side_mime_type(a, 0));
  EXPECT_FALSE(detected.empty());
  // The detected type is stored in the item, so the plain getter returns it from then on.
  EXPECT_EQ(utf8(a->item.mime_type(0)), detected);
  QelDescStr out;
  // An unused side is reported through the returned error here, not by an exception as in
  // get_item_url.
  EXPECT_EQ(document->detect_item_mime_type(item, 2, out).code(), QEL_ERR_NOT_FOUND) << "a side not in use";
}

}  // namespace

// --- content comparisons ----------------------------------------------------------------------

namespace {

// Equal sizes, dates an odd 100 s apart: metadata cannot decide, the
// contents do; each verdict is cmp's.
TEST_F(ContentComparisons, VerdictsThatMetadataCannotGiveAreCmps) {
  const int kFiles = 60;
  // Sizes run from 100 to 159 bytes, and odd files get one changed byte at i % 50, which is within
  // the smallest size. For i = 7 the file is d3/f7 with 107 bytes, and the byte at 7 becomes "b"
  // on the right.
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i);
    std::string bytes(100 + i, 'a');
    file("left/" + name, bytes);
    if (i % 2) bytes[static_cast<size_t>(i % 50)] = 'b';
    file("right/" + name, bytes);
    touch("left/" + name, "2024-01-01 10:00:00");
    touch("right/" + name, "2024-01-01 10:01:40");
  }
  const QelSmartPtr<Doc> document = open_comparing(3, "left", "right");
  ASSERT_TRUE(document);
  // Nothing may be running or queued before the verdicts are read, otherwise an item could still
  // be undecided.
  EXPECT_EQ(document->scheduler().running_count(), 0u);
  EXPECT_EQ(document->scheduler().queued_count(), 0u);
  int compared = 0;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i);
    SCOPED_TRACE(name);
    const QxFolderItemNode* node = document->find_item(QelDescStr(wxString::FromUTF8(name)));
    ASSERT_NE(node, nullptr);
    // Starts at -1 so that a command that did not run is caught below. cmp gives 0 for equal and 1
    // for different files; other values mean trouble and must not count as a verdict.
    int status = -1;
    (void)command_output("cmp -s " + shell_quoted(path("left/" + name)) + " " + shell_quoted(path("right/" + name)),
                         &status);
    ASSERT_TRUE(status == 0 || status == 1);
    // Quick incomplete and detailed complete together show that the verdict came from the contents
    // and not from date or size.
    EXPECT_FALSE(node->item.identities.quick.complete) << "the metadata did not decide";
    ASSERT_TRUE(node->item.identities.detailed.complete) << utf8(node->item.error_state.get_message());
    EXPECT_EQ(node->item.are_items_identical(0, 1), status == 0);
    ++compared;
  }
  EXPECT_EQ(compared, kFiles);
  EXPECT_EQ(comparing.opened.load(), kFiles) << "one item document per undecided file";
  QelDataSet statistics;
  ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
  int64_t value = 0;
  ASSERT_TRUE(QxComparisonStatistics::get_value(statistics, QxComparisonStatistics::kGlobalBlock + 3, value));
  // 30 of the 60 files have an even number and are identical; with the folders d0 to d3 that makes
  // 34.
  EXPECT_EQ(value, kFiles / 2 + 4) << "the identical files and the four folders";
}

// Background comparisons off: listed and given metadata statuses, nothing
// compared until they are switched on.
TEST_F(ContentComparisons, WithBackgroundComparisonsOffNothingIsCompared) {
  file("left/f", "abc");
  file("right/f", "abd");
  touch("left/f", "2024-01-01 10:00:00");
  touch("right/f", "2024-01-01 10:01:40");
  // Changed before the document is opened, so the scheduler is already held back when the item is
  // queued.
  get_folder_options_from_config(*options)->comparison.compare_contents_if_unsure = false;
  const QelSmartPtr<Doc> document = open_comparing(3, "left", "right");
  ASSERT_TRUE(document);
  EXPECT_TRUE(document->scheduler().stopping);
  EXPECT_EQ(comparing.opened.load(), 0);
  EXPECT_EQ(document->scheduler().queued_count(), 1u) << "queued, waiting for the switch";
  // The switch releases the item that was queued earlier; no refresh or reload is needed. The
  // comparison runs in the background, hence the wait before the checks.
  document->set_background_comparisons(true, &ui);
  EXPECT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);
  EXPECT_EQ(comparing.opened.load(), 1);
  const QxFolderItemNode* node = document->find_item(QEL_STR(u"f"));
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->item.identities.detailed.complete);
  EXPECT_FALSE(node->item.are_items_identical(0, 1));
}

}  // namespace

namespace {

// New folder options: other criteria decide the items again (a size rule
// now tells files of other sizes apart), other rules only show them again;
// either way the watchers hear 2006.
TEST_F(FoldersDocument, OtherFolderOptionsDecideTheItemsAgain) {
  file("left/sizes", "1");
  file("right/sizes", "22");
  touch("left/sizes", "2024-01-01 10:00:00");
  touch("right/sizes", "2024-01-01 10:30:00");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  DocumentEvents events;
  events.watch(*document);
  const QxFolderItemNode* item = document->find_item(QEL_STR(u"sizes"));
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->item.identities.quick.complete) << "undecided by the default criteria";
  // A separate copy is changed, so that the document can compare the new options with those it was
  // opened with.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> changed(new SQxBivaneAllDocumentsOptions);
  changed->assign(*options);
  get_folder_options_from_config(*changed)->comparison.use_size = true;
  (void)document->apply_options(changed.get(), true, 0, &ui);
  // The node fetched before the change is read again, so this relies on the items being decided in
  // place and not made anew.
  EXPECT_TRUE(item->item.identities.quick.complete);
  // The files hold one and two bytes, so with the size rule on they are known to differ without
  // opening them.
  EXPECT_FALSE(item->item.are_items_identical(0, 1));
  EXPECT_EQ(events.codes, std::vector<int32_t>{2006});
  // The same options again: nothing.
  (void)document->apply_options(changed.get(), true, 0, &ui);
  EXPECT_EQ(events.codes.size(), 1u);
  // The figures follow: one change, nothing left to compare.
  QelDataSet statistics;
  ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
  // The waiting count starts at 0 and the lookup's result is ignored, because an absent entry also
  // means that nothing waits.
  int64_t changes = 0, waiting = 0;
  EXPECT_TRUE(Stats::get_value(statistics, Stats::kGlobalBlock + 1, changes));
  (void)Stats::get_value(statistics, Stats::kGlobalBlock + 7, waiting);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(waiting, 0);
}

}  // namespace

namespace {

// Stopping the comparisons empties the scheduler and leaves it running;
// a new source sends 2007 with the old options and loads the new tree.
TEST_F(ContentComparisons, StoppingComparisonsAndANewSource) {
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i);
    // The texts end in one digit on both sides, so the sizes match, and the digits always differ:
    // file 9 has 9 on the left and 0 on the right. Neither size nor date decides, so all twelve
    // need a content comparison.
    file("left/" + name, "same size " + std::to_string(i % 10));
    file("right/" + name, "same size " + std::to_string((i + 1) % 10));
    touch("left/" + name, "2024-01-01 10:00:00");
    touch("right/" + name, "2024-01-01 10:01:40");
  }
  file("other/only-here");
  QxBivaneDocumentSOptions document_options(3);
  document_options.source(0).set_url(fsp_test::url_of(path("left")).get());
  document_options.source(1).set_url(fsp_test::url_of(path("right")).get());
  // The document is built step by step here, without a wait for idle, because the test needs
  // comparisons that are still under way when it stops them.
  QelSmartPtr<Doc> document(dynamic_cast<Doc*>(qx_folders_document_type().create_document()));
  ASSERT_EQ(
      document->initialise(&comparing, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0, &ui)
          .code(),
      QEL_OK);
  ASSERT_EQ(document->load_and_compare(&ui).code(), QEL_OK);
  EXPECT_GT(document->scheduler().running_count() + document->scheduler().queued_count(), 0u);
  document->stop_comparisons(&ui);
  EXPECT_EQ(document->scheduler().running_count(), 0u);
  EXPECT_EQ(document->scheduler().queued_count(), 0u);
  // Empty but not stopping: comparisons started later, such as those for the new source, still
  // run.
  EXPECT_FALSE(document->scheduler().stopping) << "running again";
  DocumentEvents events;
  // Attached only now, so the first recorded event belongs to the change of source and not to the
  // load.
  events.watch(*document);
  SSourceDescription other;
  other.set_url(fsp_test::url_of(path("other")).get());
  ASSERT_EQ(document->set_source(1, other, &ui).code(), QEL_OK);
  // Only the first event is fixed; loading the new tree may send more after it.
  EXPECT_EQ(events.codes.front(), 2007);
  EXPECT_EQ(events.previous_kinds.front(), 3);
  ASSERT_EQ(document->list_subtree(nullptr, &ui), QEL_OK);
  ASSERT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);
  const QxFolderItemNode* only = document->find_item(QEL_STR(u"only-here"));
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->item.item_class, SQxBivaneRulesSet::kTargetOnly);
}

}  // namespace

namespace {

// Many files metadata cannot decide, half of them one byte changed, and
// one-sided files: every verdict is cmp's, the left/right block's
// insertions and deletions are diff -rq's "Only in" lines of each side, and
// never more than five item documents are alive, none once all is done.
// Text and binary files (every third one holds every byte value); the
// count can be raised for a longer run: BIVANE_FOLDER_TEST_FILES=20000.
TEST_F(FoldersDocument, ManyItemsComparedWithFiveDocumentsAtMost) {
  const char* asked = std::getenv("BIVANE_FOLDER_TEST_FILES");
  // An unset variable, text that is no number, zero or a negative value falls back to 2000 files.
  const int kFiles = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 2000;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "p" + std::to_string(i % 7) + "/q" + std::to_string(i % 3) + "/f" + std::to_string(i);
    // Sizes run from 64 to 160 bytes. File 10, for example, is p3/q1/f10 with 74 bytes of "k".
    std::string bytes(64 + i % 97, static_cast<char>('a' + i % 26));
    if (i % 3 == 0)
      for (size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<char>((at * 7 + static_cast<size_t>(i)) & 0xff);
    file("left/" + name, bytes);
    // Flipping the lowest bit always gives another byte, and i % 64 stays within the smallest size
    // of 64, so odd files differ in one byte and keep their size.
    if (i % 2) bytes[static_cast<size_t>(i % 64)] ^= 1;
    file("right/" + name, bytes);
  }
  for (int i = 0; i < 5; ++i) file("left/p1/only-left" + std::to_string(i));
  for (int i = 0; i < 3; ++i) file("right/only-right" + std::to_string(i));
  // Dates are set once all files are written, in batches by find, which avoids starting touch for
  // every file. The two sides end up 100 s apart, so the dates do not decide.
  ASSERT_EQ(std::system(("find " + shell_quoted(path("left")) + " -type f -exec touch -d '2024-01-01 10:00:00' {} +").c_str()), 0);
  ASSERT_EQ(std::system(("find " + shell_quoted(path("right")) + " -type f -exec touch -d '2024-01-01 10:01:40' {} +").c_str()), 0);
  // An application object of its own, so that its counts of living item documents start fresh for
  // this test.
  ComparingApp counting;
  counting.all_documents_options = options.get();
  {
    // The document lives in this inner block, so it is gone before the counts of tasks and item
    // documents are checked after it.
    QxBivaneDocumentSOptions document_options(3);
    document_options.source(0).set_url(fsp_test::url_of(path("left")).get());
    document_options.source(1).set_url(fsp_test::url_of(path("right")).get());
    QelSmartPtr<Doc> document(dynamic_cast<Doc*>(qx_folders_document_type().create_document()));
    ASSERT_EQ(document->initialise(&counting, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0,
                                   &ui).code(),
              QEL_OK);
    ASSERT_EQ(document->load_and_compare(&ui).code(), QEL_OK);
    ASSERT_EQ(document->list_subtree(nullptr, &ui), QEL_OK);
    ASSERT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "p" + std::to_string(i % 7) + "/q" + std::to_string(i % 3) + "/f" + std::to_string(i);
      const QxFolderItemNode* node = document->find_item(QelDescStr(wxString::FromUTF8(name)));
      ASSERT_NE(node, nullptr) << name;
      int status = -1;
      (void)command_output("cmp -s " + shell_quoted(path("left/" + name)) + " " + shell_quoted(path("right/" + name)),
                           &status);
      ASSERT_TRUE(node->item.identities.detailed.complete) << name;
      EXPECT_EQ(node->item.are_items_identical(0, 1), status == 0) << name;
    }
    QelDataSet statistics;
    ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
    const std::set<std::string> diff = diff_rq("left", "right");
    const auto only_in = [&](const std::string& side) {
      return static_cast<int64_t>(std::count_if(diff.begin(), diff.end(), [&](const std::string& line) {
        // Matching the start of the line also takes in subfolders: the left's extra files lie in
        // p1, so their lines name that folder.
        return line.rfind("Only in " + path(side), 0) == 0;
      }));
    };
    int64_t inserted = 0, deleted = 0;
    ASSERT_TRUE(QxComparisonStatistics::get_value(statistics, 2 * Stats::kPairBlock + Stats::kFilesInserted, inserted));
    ASSERT_TRUE(QxComparisonStatistics::get_value(statistics, 2 * Stats::kPairBlock + Stats::kFilesDeleted, deleted));
    EXPECT_EQ(inserted, only_in("right"));
    EXPECT_EQ(deleted, only_in("left"));
    // The fixed numbers back up the comparison with diff, which would also pass if both counts
    // were zero.
    EXPECT_EQ(inserted, 3);
    EXPECT_EQ(deleted, 5);
  }
  EXPECT_EQ(QxBivaneFolderComparisonTask::alive(), 0) << "every task released";
  EXPECT_LE(counting.live.most, 5) << "never more than five item documents at once";
  // Guards the upper limit above, which would hold just as well if no item document had ever been
  // counted.
  EXPECT_GT(counting.live.most, 0);
  EXPECT_EQ(counting.live.alive, 0) << "every item document released";
}

}  // namespace

namespace {

// Reloads drop the items' objects: the items stay in name order, unbound,
// and bind again to the new objects (each found, none twice).
TEST_F(FoldersDocument, ItemsKeptOverReloadsStayInOrder) {
  for (int i = 0; i < 40; ++i) {
    file("left/d" + std::to_string(i % 4) + "/f" + std::to_string(i));
    file("right/d" + std::to_string(i % 4) + "/f" + std::to_string(i));
  }
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  const uint32_t size = document->items().size();
  // 40 files, the folders d0 to d3 and the root.
  EXPECT_EQ(size, 45u);
  // Several reloads in a row, so that items made twice would show as a size growing from round to
  // round.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(document->refresh_sides(false, Doc::kAllSides, &ui).code(), QEL_OK);
    ASSERT_EQ(document->list_subtree(nullptr, &ui), QEL_OK);
    EXPECT_EQ(document->items().size(), size);
    for (int i = 0; i < 40; ++i) {
      const QxFolderItemNode* node =
          document->find_item(QelDescStr(wxString::FromUTF8("d" + std::to_string(i % 4) + "/f" + std::to_string(i))));
      ASSERT_NE(node, nullptr);
      EXPECT_NE(node->item.get_tree_object().get(), nullptr) << "bound again";
    }
  }
}

}  // namespace

namespace {

// An item comparison task taken down with records still on it: a watcher
// told of the end sees the whole task, and a record detached on another
// thread (the task's end event, delivered elsewhere, while the pool thread
// drops the last reference) is done with before any of the task goes.
TEST(FolderComparisonTask, WatchersGoBeforeAnyOfTheTaskIsTakenDown) {
  struct Watcher final : IQelWatcher {
    virtual ~Watcher() = default;
    // Both fields start with values that fail the checks below, so a notification that never comes
    // is noticed.
    bool whole = false;
    int32_t alive = -1;
    void on_watched_destroyed(QelWatcherBase* record) override {
      // Once destruction has moved on to a base class, a dynamic_cast to the task's own class
      // gives null. A non-null result therefore proves that the whole object was still there.
      whole = dynamic_cast<QxBivaneFolderComparisonTask*>(record->watched()) != nullptr;
      alive = QxBivaneFolderComparisonTask::alive();
    }
  } watcher;
  // The count of living tasks is shared by the whole process, so the test compares with this
  // starting value and not with zero.
  const int32_t before = QxBivaneFolderComparisonTask::alive();
  {
    QelWatcherBase told(&watcher);
    // A record without a receiver has nobody to tell, but it must still be detached when the task
    // goes.
    QelWatcherBase passive;
    QelSmartPtr<QelRunnable> task(new QxBivaneFolderComparisonTask);
    task->add_watcher(&told, task.get());
    task->add_watcher(&passive, task.get());
    // Assigning an empty pointer drops the only reference, so the task is destroyed on this line,
    // while both records still exist.
    task = QelSmartPtr<QelRunnable>();
    EXPECT_TRUE(watcher.whole) << "the destruction told of a task already partly taken down";
    EXPECT_EQ(watcher.alive, before + 1);
    EXPECT_FALSE(told.is_attached());
    EXPECT_FALSE(passive.is_attached());
  }
  // The other thread's detach and this thread's release are ordered only
  // by the watch-link lock (the flag is relaxed, which orders nothing):
  // under ThreadSanitizer a destruction that began before it took the lock
  // is reported.
  for (int round = 0; round < 20; ++round) {
    QelWatcherBase record;
    QelSmartPtr<QelRunnable> task(new QxBivaneFolderComparisonTask);
    task->add_watcher(&record, task.get());
    std::atomic<bool> detached{false};
    std::thread other([&] {
      record.detach();
      detached.store(true, std::memory_order_relaxed);
    });
    while (!detached.load(std::memory_order_relaxed)) std::this_thread::yield();
    task = QelSmartPtr<QelRunnable>();
    // The thread uses the record and the flag, both local to this round, so it has to end before
    // they go out of scope.
    other.join();
    EXPECT_FALSE(record.is_attached());
  }
  EXPECT_EQ(QxBivaneFolderComparisonTask::alive(), before);
}

}  // namespace
