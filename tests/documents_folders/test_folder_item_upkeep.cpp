// The folder document's items kept up to date and compared one at a time:
// opening an item's comparison document (and what it found going to the
// item), comparing an item now or a pair of its sides for a job, the
// listing and reading errors of items (a folder nobody may list, a file
// nobody may read), the recounted summaries against a walk over the items,
// nodes that go, item documents that save, restored flags and inherited
// rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "documents/doc_comparison_statistics.h"
#include "documents/doc_windows.h"
#include "documents/folders/doc_folder_item_states.h"
#include "documents/folders/doc_folder_options.h"
#include "foundation/core/qel_error_codes.h"
#include "folders_document_fixture.h"

namespace {

using namespace folders_test;

// Sizes equal, dates 100 s apart: the metadata cannot decide.
void undecided_pair(FoldersDocument& test, const std::string& name, const std::string& left,
                    const std::string& right) {
  test.file("left/" + name, left);
  test.file("right/" + name, right);
  test.touch("left/" + name, "2024-01-01 10:00:00");
  test.touch("right/" + name, "2024-01-01 10:01:40");
}

// A whole-items counter of the document's statistics (0 when unset).
int64_t whole_items(Doc& document, int32_t counter) {
  QelDataSet statistics;
  VqNoUserInterface quiet;
  EXPECT_EQ(document.compute_statistics(statistics, &quiet).code(), QEL_OK);
  int64_t value = 0;
  return Stats::get_value(statistics, Stats::kGlobalBlock + counter, value) ? value : 0;
}

struct ItemComparisons : ContentComparisons {
  // Background comparisons off: what is compared is what the test asks.
  ItemComparisons() { get_folder_options_from_config(*options)->comparison.compare_contents_if_unsure = false; }
  QxFolderItemNode* item(const QelSmartPtr<Doc>& document, const char16_t* path) {
    QxFolderItemNode* node = document->find_item(QelDescStr(path));
    EXPECT_NE(node, nullptr);
    return node;
  }
};

TEST_F(ItemComparisons, CompareItemNowGivesCmpsVerdictOnce) {
  undecided_pair(*this, "same", "abcdef", "abcdef");
  undecided_pair(*this, "other", "abcdef", "abcdeX");
  const QelSmartPtr<Doc> document = open_comparing(3, "left", "right");
  ASSERT_TRUE(document);
  ASSERT_EQ(comparing.opened.load(), 0) << "nothing compared in the background";
  for (const auto& [path, identical] : {std::pair{u"same", true}, std::pair{u"other", false}}) {
    QxFolderItemNode* node = item(document, path);
    ASSERT_NE(node, nullptr);
    ASSERT_FALSE(node->item.identities.quick.complete);
    QelSmartPtr<QxBivaneDocument> opened;
    document->compare_item_now(node, false, &ui, &opened);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->is_loaded());
    EXPECT_EQ(node->item.error_state.code(), QEL_OK) << utf8(node->item.error_state.get_message());
    ASSERT_TRUE(node->item.identities.detailed.complete);
    EXPECT_EQ(node->item.are_items_identical(0, 1), identical);
  }
  EXPECT_EQ(comparing.opened.load(), 2);
  // Compared already: only force opens it again.
  document->compare_item_now(item(document, u"same"), false, &ui);
  EXPECT_EQ(comparing.opened.load(), 2);
  document->compare_item_now(item(document, u"same"), true, &ui);
  EXPECT_EQ(comparing.opened.load(), 3);
  // The recounted figures: one identical file, one change.
  EXPECT_EQ(whole_items(*document, 3), 1);
  EXPECT_EQ(whole_items(*document, 1), 1);
  // An ignored item is never compared, and once judged again (as the
  // ignore commands do) it is hidden: its change leaves the figures.
  QxFolderItemNode* other = item(document, u"other");
  other->item.ignored = true;
  document->update_visibility(other, true, true);
  document->compare_item_now(other, true, &ui);
  EXPECT_EQ(comparing.opened.load(), 3);
  EXPECT_EQ(whole_items(*document, 3), 1);
  EXPECT_EQ(whole_items(*document, 1), 0);
}

// Contents the chosen type cannot load are compared again by their bytes,
// in the background and on demand: identical or different, none in error.
TEST_F(ContentComparisons, ContentsTheChosenTypeRefusesAreComparedByTheirBytes) {
  undecided_pair(*this, "same", "abcd", "abcd");
  undecided_pair(*this, "other", "abcd", "abce");
  comparing.refuse_untyped = true;
  comparing.refused_url = fsp_test::url_of(path("missing"));
  for (const bool background : {true, false}) {
    SCOPED_TRACE(background);
    get_folder_options_from_config(*options)->comparison.compare_contents_if_unsure = background;
    comparing.opened = 0;
    comparing.typed = 0;
    const QelSmartPtr<Doc> document = open_comparing(3, "left", "right");
    ASSERT_TRUE(document);
    for (const auto& [name, identical] : {std::pair{u"same", true}, std::pair{u"other", false}}) {
      QxFolderItemNode* node = document->find_item(QelDescStr(name));
      ASSERT_NE(node, nullptr);
      if (!background) document->compare_item_now(node, false, &ui);
      EXPECT_EQ(node->item.error_state.code(), QEL_OK) << utf8(node->item.error_state.get_message());
      ASSERT_TRUE(node->item.identities.detailed.complete);
      EXPECT_EQ(node->item.are_items_identical(0, 1), identical);
    }
    EXPECT_EQ(comparing.opened.load(), 4);
    EXPECT_EQ(comparing.typed.load(), 2);
    EXPECT_EQ(whole_items(*document, 6), 0);
    EXPECT_EQ(whole_items(*document, 3), 1);
    EXPECT_EQ(whole_items(*document, 1), 1);
  }
}

// An application that opens nothing.
class NoDocumentsApp final : public QxHeadlessApp {
 public:
  QxBivaneDocument* find_or_open_document(const QxBivaneDocumentSOptions&, const QxBivaneDocumentSActivity&, bool,
                                          bool, VqUserInterface*, SQxBivaneAllDocumentsOptions*,
                                          SSourceCachedInformation*) override {
    ++asked;
    return nullptr;
  }
  int asked = 0;
};

TEST_F(FoldersDocument, AnItemWithoutDocumentShows1001AsADetailError) {
  undecided_pair(*this, "f", "abc", "abd");
  get_folder_options_from_config(*options)->comparison.compare_contents_if_unsure = false;
  NoDocumentsApp none;
  none.all_documents_options = options.get();
  QxBivaneDocumentSOptions document_options(3);
  document_options.source(0).set_url(fsp_test::url_of(path("left")).get());
  document_options.source(1).set_url(fsp_test::url_of(path("right")).get());
  QelSmartPtr<Doc> document(dynamic_cast<Doc*>(qx_folders_document_type().create_document()));
  ASSERT_EQ(document->initialise(&none, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0, &ui)
                .code(),
            QEL_OK);
  ASSERT_EQ(document->load_and_compare(&ui).code(), QEL_OK);
  ASSERT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);
  QxFolderItemNode* node = document->find_item(QEL_STR(u"f"));
  ASSERT_NE(node, nullptr);
  static const int32_t kDefault[4] = {5, 5, 5, 5};
  QelSmartPtr<QxBivaneDocument> opened;
  const QelSavedError result =
      document->open_item_comparison(node, kDefault, false, true, false, 0, nullptr, opened, &ui, nullptr);
  EXPECT_EQ(result.code(), QEL_ERR_FAILED);
  EXPECT_EQ(utf8(result.get_message()), "Could not open document");
  EXPECT_FALSE(opened);
  document->compare_item_now(node, false, &ui);
  EXPECT_EQ(none.asked, 2);
  EXPECT_EQ(node->item.error_state.code(), QEL_ERR_DETAIL);
  EXPECT_EQ(utf8(node->item.error_state.get_message()),
            "Failed to compute detailed comparison, because the following error occured: Could not open document");
  EXPECT_EQ(whole_items(*document, 6), 1) << "counted as a comparison error";
  EXPECT_EQ(whole_items(*document, 7), 0);
  // Folders are refused unless allowed: nothing is asked of the application.
  QxFolderItemNode* root = document->items().root();
  ASSERT_EQ(document->open_item_comparison(root, kDefault, false, true, false, 0, nullptr, opened, &ui, nullptr).code(),
            QEL_OK);
  EXPECT_EQ(none.asked, 2);
}

// Work counters that refuse from a given count on.
class Counters final : public IQxItemWorkCounters {
 public:
  bool count(int32_t counter) override {
    counted.push_back(counter);
    return counter == 13 ? allow13 : allow12;
  }
  bool allow12 = true;
  bool allow13 = true;
  std::vector<int32_t> counted;
};

TEST_F(ItemComparisons, CompareItemSidesForAJob) {
  undecided_pair(*this, "undecided", "abc", "abd");
  file("left/same", "xyz");
  file("right/same", "xyz");
  touch("left/same", "2024-01-01 10:00:00");
  touch("right/same", "2024-01-01 10:00:00");
  file("left/only");
  const QelSmartPtr<Doc> document = open_comparing(3, "left", "right");
  ASSERT_TRUE(document);
  struct Case {
    const char16_t* path;
    bool metadata_only;
    bool allow12, allow13;
    bool work_pending;
    int32_t code;
    std::vector<int32_t> counted;
    int opened;
  };
  const Case cases[] = {
      {u"only", false, true, true, false, QEL_OK, {}, 0},                             // presence differs
      {u"same", false, true, true, false, QEL_OK, {13}, 0},                           // the metadata tell
      {u"undecided", false, true, false, false, QEL_ERR_DECLINED, {13}, 0},           // 13 refused
      {u"undecided", true, true, false, false, QEL_OK, {13, 12}, 0},                  // metadata only
      {u"undecided", false, false, true, false, QEL_ERR_DECLINED, {13, 12}, 0},       // 12 refused
      {u"undecided", false, true, true, true, QEL_ERR_NOT_IMPLEMENTED, {13, 12}, 0},  // earlier work waits
      {u"undecided", false, true, true, false, QEL_OK, {13, 12}, 1},                  // compared
      {u"undecided", false, true, true, false, QEL_OK, {13, 12}, 0},                  // known now
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(utf8(QelDescStr(test.path)) + " case " + std::to_string(&test - cases));
    Counters counters;
    counters.allow12 = test.allow12;
    counters.allow13 = test.allow13;
    std::unique_ptr<SItemComparisonContinuation> continuation;
    if (test.work_pending) continuation = std::make_unique<SItemComparisonContinuation>(SItemComparisonContinuation{true, 0});
    const int before = comparing.opened.load();
    const QelSavedError result = document->compare_item_sides(continuation, item(document, test.path), 0, 1, &ui,
                                                              test.metadata_only, &counters);
    EXPECT_EQ(result.code(), test.code) << utf8(result.get_message());
    EXPECT_EQ(counters.counted, test.counted);
    EXPECT_EQ(comparing.opened.load() - before, test.opened);
    if (test.opened) {
      ASSERT_TRUE(continuation);
      EXPECT_EQ(continuation->steps, 1u);
    }
  }
  const QxFolderItemNode* undecided = item(document, u"undecided");
  ASSERT_TRUE(undecided->item.identities.detailed.known[0][1]);
  EXPECT_FALSE(undecided->item.identities.detailed.identical[0][1]);
}

// Another type for viewing than the one compared: the item is opened again
// without loading.
TEST_F(ItemComparisons, RetypeOpensTheViewingTypeUnloaded) {
  undecided_pair(*this, "t.txt", "one\n", "two\n");
  const QelSmartPtr<Doc> document = open_comparing(3, "left", "right");
  ASSERT_TRUE(document);
  QxFolderItemNode* node = item(document, u"t.txt");
  static const int32_t kDefault[4] = {5, 5, 5, 5};
  QelSmartPtr<QxBivaneDocument> opened;
  ASSERT_EQ(document->open_item_comparison(node, kDefault, false, true, false, 0, nullptr, opened, &ui, nullptr).code(),
            QEL_OK);
  ASSERT_TRUE(opened);
  QxBivaneDocumentSActivity viewing;
  viewing.mode = 0;
  viewing.as_sub_document = 0;
  const QxBivaneDocumentType* viewer = opened->choose_document_type(viewing, &ui, nullptr);
  const bool other_type = viewer != opened->get_document_type();
  const int before = comparing.opened.load();
  ASSERT_EQ(document->open_item_comparison(node, kDefault, false, true, false, 1, nullptr, opened, &ui, nullptr).code(),
            QEL_OK);
  ASSERT_TRUE(opened);
  EXPECT_EQ(comparing.opened.load() - before, other_type ? 2 : 1);
  EXPECT_EQ(opened->is_loaded(), !other_type);
  ASSERT_TRUE(node->item.identities.detailed.complete);
  EXPECT_FALSE(node->item.are_items_identical(0, 1));
}

// The process's effective user for a scope (root only): what another user
// may not read stays unread.
class AsNobody {
 public:
  AsNobody() { active = ::geteuid() == 0 && ::seteuid(65534) == 0; }
  ~AsNobody() {
    if (active) {
      EXPECT_EQ(::seteuid(0), 0);
    }
  }
  bool active = false;
};

// A folder nobody may list shows 1115 on its item with the side's name; a
// file nobody may read gives 1112 from its comparison.
TEST_F(ContentComparisons, UnlistableFolderAndUnreadableFile) {
  // The trees where the other user reaches them: right below /tmp.
  std::string own = "/tmp/bivane_nobody_XXXXXX";
  ASSERT_NE(::mkdtemp(own.data()), nullptr);
  std::filesystem::remove_all(base);
  base = own;
  file("left/sub/a");
  file("right/sub/a");
  undecided_pair(*this, "secret", "abc", "abd");
  ASSERT_EQ(::chmod(path("left/sub").c_str(), 0), 0);
  ASSERT_EQ(::chmod(path("left/secret").c_str(), 0), 0);
  ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
  QelSmartPtr<Doc> document;
  {
    const AsNobody nobody;
    if (::geteuid() == 0) {
      (void)::chmod(path("left/sub").c_str(), 0755);
      GTEST_SKIP() << "cannot act as another user";
    }
    document = open_comparing(3, "left", "right");
  }
  ASSERT_EQ(::chmod(path("left/sub").c_str(), 0755), 0);
  ASSERT_TRUE(document);
  const QxFolderItemNode* sub = document->find_item(QEL_STR(u"sub"));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->item.error_state.code(), QEL_ERR_LIST_FOLDER);
  const std::string listing = utf8(sub->item.error_state.get_message());
  EXPECT_EQ(listing.rfind("Failed to list the content of a folder, because the following error occured: ", 0), 0u)
      << listing;
  EXPECT_GE(listing.size(), 7u);
  EXPECT_EQ(listing.substr(listing.size() - 7), " (left)") << listing;
  EXPECT_FALSE(sub->item.listed);
  const QxFolderItemNode* secret = document->find_item(QEL_STR(u"secret"));
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(secret->item.error_state.code(), QEL_ERR_SUMMARY);
  const std::string reading = utf8(secret->item.error_state.get_message());
  EXPECT_EQ(reading.rfind("Failed to compute comparison summary, because the following error occured: ", 0), 0u)
      << reading;
  // The figures: one comparison error, one folder still to be listed.
  EXPECT_EQ(whole_items(*document, 6), 1);
  EXPECT_EQ(whole_items(*document, 12), 1);
}

// The walk's figures of every item below the root, as each counts alone.
QelDataSet walked_figures(const Doc& document) {
  QelDataSet total(folder_states::get_folder_statistics_profile());
  const QxFolderItemNode* root = document.items().root();
  for (const QxFolderItemNode* node = QxFolderItemTree::next_depth_first(root, true, root); node;
       node = QxFolderItemTree::next_depth_first(node, true, root)) {
    const SFolderItemDiffStatus& status = node->item;
    QelDataSet own(folder_states::get_folder_statistics_profile());
    folder_states::compute_item_statistics(status.is_folder(), status.identities,
                                           folder_states::compute_resolution(status, document.item_context(), false),
                                           status.error_state.code(), status.listed, document.is_three_way(), own);
    EXPECT_EQ(total.add(own, true), QEL_OK);
  }
  return total;
}

void expect_same_figures(const QelDataSet& a, const QelDataSet& b) {
  for (int32_t block : {0, 10000, 20000, 100000})
    for (int32_t counter : {1, 2, 3, 4, 5, 6, 7, 12, 15}) {
      int64_t x = 0, y = 0;
      const bool has_x = Stats::get_value(a, block + counter, x) && x != 0;
      const bool has_y = Stats::get_value(b, block + counter, y) && y != 0;
      EXPECT_EQ(has_x ? x : 0, has_y ? y : 0) << "counter " << block + counter;
    }
}

// The recounts, item by item into the parents' summaries, give what a walk
// over every item gives; a node that goes takes its figures with it.
TEST_F(ContentComparisons, RecountedSummariesAreTheWalksAndNodesTakeTheirFiguresAway) {
  for (int i = 0; i < 12; ++i) {
    const std::string name = "d" + std::to_string(i % 3) + "/e" + std::to_string(i % 2) + "/f" + std::to_string(i);
    undecided_pair(*this, name, std::string(10 + i, 'a'), std::string(10 + i, i % 3 ? 'a' : 'b'));
  }
  file("left/d0/only-left");
  file("right/d1/only-right/x");
  file("left/d2/kind");
  folder("right/d2/kind");
  const QelSmartPtr<Doc> document = open_comparing(3, "left", "right");
  ASSERT_TRUE(document);
  QelDataSet statistics;
  ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
  expect_same_figures(statistics, walked_figures(*document));
  int64_t folders = 0;
  ASSERT_TRUE(Stats::get_value(statistics, Stats::kGlobalBlock + 15, folders));
  EXPECT_EQ(folders, 3 + 6 + 2);
  // d1 goes while it and two children wait for a recount (its own count
  // 3): the root's count drops by exactly one, and d1's figures leave the
  // summary.
  QxFolderItemNode* d1 = document->find_item(QEL_STR(u"d1"));
  ASSERT_NE(d1, nullptr);
  const QxFolderItemNode* root = document->items().root();
  ASSERT_EQ(root->item.pending_descendants, 0);
  for (const char16_t* waiting : {u"d1/e0", u"d1/e1", u"d1"})
    (void)document->queue_pending_work(document->find_item(QelDescStr(waiting)), true, false);
  EXPECT_EQ(d1->item.pending_descendants, 3);
  EXPECT_EQ(root->item.pending_descendants, 1);
  const QxObjectPtr object = d1->item.get_tree_object();
  document->on_node_destroyed(dynamic_cast<QxFolderDiffTreeObject*>(object.get()));
  EXPECT_EQ(root->item.pending_descendants, 1) << "one less, one more for the root's own recount";
  EXPECT_EQ(document->find_item(QEL_STR(u"d1")), nullptr);
  EXPECT_EQ(document->find_item(QEL_STR(u"d1/e0")), nullptr);
  QelDataSet after;
  ASSERT_EQ(document->compute_statistics(after, &ui).code(), QEL_OK);
  expect_same_figures(after, walked_figures(*document));
  EXPECT_EQ(root->item.pending_descendants, 0);
  EXPECT_EQ(document->pending_count(), 0u) << "the entries of the gone items dropped";
  ASSERT_TRUE(Stats::get_value(after, Stats::kGlobalBlock + 15, folders));
  EXPECT_EQ(folders, 3 + 6 + 2 - 4) << "d1, its two sub-folders and only-right";
}

// Items counted while their comparisons wait ("unknown") and counted again
// once compared leave no figure of 0 behind, in their folders or the root:
// the figures are what counting the items as they now are gives, not the
// states they went through (which the comparisons' timing decides).
TEST_F(ItemComparisons, StatesCountedOnTheWayLeaveNoFigureBehind) {
  undecided_pair(*this, "d/e/f", "abc", "abd");
  undecided_pair(*this, "d/g", "abc", "abc");
  const QelSmartPtr<Doc> document = open_comparing(3, "left", "right");
  ASSERT_TRUE(document);
  const auto figure = [&](const char16_t* path, int32_t counter) {
    QelDataSet statistics;
    EXPECT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
    const QelDataSet& summary = path ? item(document, path)->item.current_summary() : statistics;
    int64_t value = 0;
    return summary.get_profile() && Stats::get_value(summary, Stats::kGlobalBlock + counter, value) ? value : -1;
  };
  EXPECT_EQ(figure(nullptr, Stats::kFilesUnknown), 2) << "counted while waiting";
  EXPECT_EQ(figure(u"d", Stats::kFilesUnknown), 2);
  for (const char16_t* path : {u"d/e/f", u"d/g"}) document->compare_item_now(item(document, path), false, &ui);
  for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u"d", u"d/e"}) {
    SCOPED_TRACE(path ? utf8(QelDescStr(path)) : std::string("root"));
    EXPECT_EQ(figure(path, Stats::kFilesUnknown), -1) << "no unknown of 0 left";
  }
  EXPECT_EQ(figure(nullptr, Stats::kFilesChanged), 1);
  QelDataSet statistics;
  ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
  expect_same_figures(statistics, walked_figures(*document));
}

TEST_F(FoldersDocument, InheritedRulesRestoredFlagsAndMovesUnderADescendant) {
  file("left/sub/a");
  file("right/sub/a");
  const QelSmartPtr<Doc> document = open(5, "left", "right");
  ASSERT_TRUE(document);
  QxFolderItemNode* sub = document->find_item(QEL_STR(u"sub"));
  ASSERT_NE(sub, nullptr);
  // A parent's rules reach a child made below it (its stamp is not older).
  sub->item.rules = QxSubRecord<SQxBivaneRulesSet>(new SQxBivaneRulesSet);
  sub->item.rules->slot(SQxBivaneRulesSet::kAlways) = SFolderMergeRule{SQxBivaneRulesSet::kIgnore, 5};
  sub->item.ignored = true;
  sub->item.result_action_stamp = 7;
  // Without the index a bound item is found by its name, and nothing is
  // made unless asked.
  EXPECT_EQ(document->ensure_path_status(QEL_STR(u"sub/a"), false, false), document->find_item(QEL_STR(u"sub/a")));
  EXPECT_EQ(document->ensure_path_status(QEL_STR(u"sub/new"), false, false), nullptr);
  QxFolderItemNode* newer = document->ensure_path_status(QEL_STR(u"sub/new"), false, true);
  ASSERT_NE(newer, nullptr);
  EXPECT_TRUE(newer->item.ignored);
  ASSERT_TRUE(newer->item.rules);
  EXPECT_EQ(newer->item.rules->rule_for_state(SQxBivaneRulesSet::kIdentical).action, SQxBivaneRulesSet::kIgnore);
  sub->item.ignored = false;
  sub->item.rules = QxSubRecord<SQxBivaneRulesSet>();
  // Restoring flags leaves an item whose write was chosen after the stamp.
  QxFolderItemNode* a = document->find_item(QEL_STR(u"sub/a"));
  ASSERT_NE(a, nullptr);
  a->item.result_action = SFolderMergeRule{SQxBivaneRulesSet::kCopy, 0};
  a->item.result_action_stamp = document->get_command_processor()->operation_counter() + 100;
  document->restore_item_flags({Doc::SItemFlags{QEL_STR(u"sub/a"), true, true}});
  EXPECT_EQ(a->item.result_action.action, SQxBivaneRulesSet::kCopy);
  EXPECT_FALSE(a->item.ignored);
  EXPECT_TRUE(a->item.marked) << "the mark is restored whatever the stamp";
  a->item.result_action_stamp = 0;
  document->restore_item_flags({Doc::SItemFlags{QEL_STR(u"sub/a"), true, false}});
  EXPECT_EQ(a->item.result_action.action, SQxBivaneRulesSet::kNone);
  EXPECT_TRUE(a->item.ignored);
  // An item never goes under itself or its descendants.
  EXPECT_THROW(document->move_item(sub, a), int);
  EXPECT_THROW(document->move_item(sub, sub), int);
  EXPECT_NO_THROW(document->move_item(a, document->items().root()));
  EXPECT_EQ(a->parent(), document->items().root());
}

// An item's own document saved its merge result: the item is written and
// compared again.
TEST_F(ItemComparisons, ASavedItemDocumentMarksItsItemWritten) {
  undecided_pair(*this, "m", "abc", "abd");
  const QelSmartPtr<Doc> document = open_comparing(5, "left", "right");
  ASSERT_TRUE(document);
  QxFolderItemNode* node = item(document, u"m");
  QelSmartPtr<QxBivaneDocument> opened;
  document->compare_item_now(node, false, &ui, &opened);
  ASSERT_TRUE(opened);
  ASSERT_TRUE(node->item.identities.flags & SFolderItemIdentities::kContentCompared);
  document->on_item_document_changed(opened.get(), true);
  EXPECT_EQ(node->item.result_action.action, SQxBivaneRulesSet::kMerge);
  EXPECT_EQ(node->item.result_action_stamp, document->get_command_processor()->operation_counter());
  EXPECT_FALSE(node->item.identities.flags & SFolderItemIdentities::kContentCompared) << "compared again";
  EXPECT_TRUE(node->item.identities.flags & SFolderItemIdentities::kPresenceListed);
  // Not saved, or another document's: nothing.
  const uint64_t stamp = node->item.result_action_stamp;
  document->on_item_document_changed(opened.get(), false);
  EXPECT_EQ(node->item.result_action_stamp, stamp);
}

// Items of a folder not yet visited wait; visiting offers them again, and
// leaving withdraws them.
TEST_F(ContentComparisons, VisitedItemsAreComparedAndUnvisitedOnesWithdrawn) {
  undecided_pair(*this, "sub/f", "abc", "abd");
  const QelSmartPtr<Doc> document = open_comparing(3, "left", "right");
  ASSERT_TRUE(document);
  QxFolderItemNode* f = document->find_item(QEL_STR(u"sub/f"));
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->item.identities.detailed.complete);
  // Unvisited, compared again on demand: marked pending, not scheduled.
  document->set_items_visited(false, nullptr);
  EXPECT_TRUE(f->item.comparison_suspended);
  f->item.identities = SFolderItemIdentities();
  document->refresh_presence(dynamic_cast<QxFolderDiffTreeObject*>(f->item.get_tree_object().get()), true);
  EXPECT_TRUE(f->item.comparison_pending);
  EXPECT_FALSE(document->scheduler().is_scheduled(f->item.get_tree_object().get()));
  const int before = comparing.opened.load();
  document->set_items_visited(true, nullptr);
  EXPECT_FALSE(f->item.comparison_suspended);
  ASSERT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);
  EXPECT_EQ(comparing.opened.load() - before, 1);
  EXPECT_TRUE(f->item.identities.detailed.complete);
  EXPECT_FALSE(f->item.comparison_pending);
}

}  // namespace

namespace {

// The shown tree is the item tree: every item has its shown object, found by
// its key and by its path on a side.
TEST_F(FoldersDocument, TheShownTreeAndItsPaths) {
  file("left/sub/a");
  file("right/sub/a");
  file("right/sub/only-right");
  file("left/top");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  QxGuiTemplatedObjectManagement& shown = document->object_management();
  uint32_t shown_items = 0;
  for (QxObjectTreeNode* node = shown.root_iterator().node; node; node = node->next_in_pre_order()) {
    ++shown_items;
    const QxItemKey key = shown.root_iterator().tree ? reinterpret_cast<QxItemKey>(node) : 0;
    const QxObjectPtr object = document->get_view_item_object(key);
    auto* item = dynamic_cast<QxFolderDiffTreeObject*>(object.get());
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->status, nullptr) << "every shown item has its status";
    EXPECT_EQ(document->find_view_item(key).node, node);
  }
  EXPECT_EQ(shown_items, document->items().size());
  EXPECT_FALSE(document->get_view_item_object(0));
  struct Case {
    const char16_t* path;
    int32_t side;
    int32_t code;
    const char16_t* item;
  };
  for (const Case& test : {Case{u"/sub/a", 0, QEL_OK, u"sub/a"}, Case{u"/sub/only-right", 1, QEL_OK, u"sub/only-right"},
                           Case{u"/sub/only-right", 5, QEL_OK, u"sub/only-right"}, Case{u"/top", 0, QEL_OK, u"top"},
                           Case{u"/sub/missing", 0, QEL_ERR_INCOMPLETE_PATH, nullptr}}) {
    SCOPED_TRACE(utf8(QelDescStr(test.path)));
    QxObjectTreeIterator found;
    EXPECT_EQ(document->find_shown_item_by_path(QelDescStr(test.path), &ui, test.side, found), test.code);
    if (!test.item) continue;
    ASSERT_NE(found.node, nullptr);
    auto* item = dynamic_cast<QxFolderDiffTreeObject*>(found.node->item.object.get());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->status, document->find_item(QelDescStr(test.item)));
  }
}

// Files gone from both sides and listed again: their nodes go, and with
// them their statuses and figures.
TEST_F(FoldersDocument, ItemsListedAgainAfterTheyWentLeaveTheTree) {
  file("left/sub/a");
  file("right/sub/a");
  file("left/sub/b", "left");
  file("right/sub/b", "right side");
  touch("left/sub/b", "2024-01-01 10:00:00");
  touch("right/sub/b", "2024-01-01 10:01:40");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  ASSERT_NE(document->find_item(QEL_STR(u"sub/b")), nullptr);
  EXPECT_EQ(whole_items(*document, 7), 1) << "b waits for a comparison no application here makes";
  std::filesystem::remove(path("left/sub/b"));
  std::filesystem::remove(path("right/sub/b"));
  const QxSelectionList everything{{document->object_management().root_iterator().key(), true}};
  ASSERT_EQ(document->list_again(&ui, 5, everything).code(), QEL_OK);
  ASSERT_EQ(document->list_subtree(nullptr, &ui), QEL_OK);
  ASSERT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);
  EXPECT_EQ(document->find_item(QEL_STR(u"sub/b")), nullptr);
  ASSERT_NE(document->find_item(QEL_STR(u"sub/a")), nullptr);
  EXPECT_EQ(document->items().size(), 3u);
  EXPECT_EQ(whole_items(*document, 7), 0) << "nothing left to compare";
  EXPECT_EQ(whole_items(*document, 3), 2) << "sub and a";
}

}  // namespace

namespace {

TEST_F(FoldersDocument, ItemFiltersOverTheShownTree) {
  file("left/both/x");
  file("right/both/x");
  file("left/orphan/x");
  file("left/top");
  file("right/top");
  const QelSmartPtr<Doc> document = open(5, "left", "right");
  ASSERT_TRUE(document);
  const auto shown = [&](const char16_t* path) {
    QxObjectTreeIterator found;
    EXPECT_EQ(document->find_shown_item_by_path(QelDescStr(path), &ui, 5, found), QEL_OK);
    return found;
  };
  const QxObjectTreeIterator both = shown(u"/both"), orphan = shown(u"/orphan"), top = shown(u"/top");
  EXPECT_TRUE(document->is_listable(both));
  EXPECT_TRUE(document->is_listable(orphan));
  EXPECT_FALSE(document->is_listable(top)) << "a listed file";
  EXPECT_FALSE(document->is_listable(QxObjectTreeIterator{})) << "no item";
  // Orphaned folders are entered only when the display says so.
  EXPECT_TRUE(document->is_listable_entering_orphans(both));
  EXPECT_FALSE(document->is_listable_entering_orphans(orphan));
  ASSERT_NE(document->folder_options(), nullptr);
  document->folder_options()->display.enter_orphaned_folders = true;
  EXPECT_TRUE(document->is_listable_entering_orphans(orphan));
  // An item to be deleted, or ignored, is not listed.
  auto* orphan_node = dynamic_cast<QxFolderDiffTreeObject*>(orphan.node->item.object.get());
  ASSERT_NE(orphan_node, nullptr);
  EXPECT_TRUE(document->is_listable_not_deleted(orphan));
  orphan_node->status->item.result_action = SFolderMergeRule{SQxBivaneRulesSet::kDelete, 5};
  EXPECT_FALSE(document->is_listable_not_deleted(orphan));
  EXPECT_TRUE(document->is_listable(orphan));
  orphan_node->status->item.ignored = true;
  EXPECT_FALSE(document->is_listable(orphan));
  // Outside a set of objects only.
  const std::unordered_set<const QxObject*> chosen{both.node->item.object.get()};
  EXPECT_FALSE(document->is_listable_outside_set(both, chosen));
  EXPECT_TRUE(document->is_listable_outside_set(both, {}));
  // A removed item passes none.
  both.node->item.removed = true;
  EXPECT_FALSE(document->is_listable(both));
  both.node->item.removed = false;
}

}  // namespace

namespace {

// Counts the property notices an object sends (code 1000), by property.
class PropertyNotices final : public IQelWatcher {
 public:
  explicit PropertyNotices(QxObject* object) : m_link(this) { object->add_watcher(&m_link, object); }
  void on_event(QelWatcherBase*, const QelWatcherEvent& event) override {
    if (const auto* change = dynamic_cast<const QxObjectPropertyChangedEvent*>(&event)) properties.push_back(change->value());
  }
  void on_watched_destroyed(QelWatcherBase*) override {}
  std::vector<int32_t> properties;

 private:
  QelWatcherBase m_link;
};

// A two-way document over one equal file, sub/a.txt, and its node.
struct OneFolderNode : FoldersDocument {
  void SetUp() override {
    file("left/sub/a.txt");
    file("right/sub/a.txt");
    document = open(5, "left", "right");
    ASSERT_TRUE(document);
    held = tree_object_of(*document, u"sub/a.txt");
    node = dynamic_cast<QxFolderDiffTreeObject*>(held.get());
    ASSERT_NE(node, nullptr);
  }
  QelSmartPtr<Doc> document;
  QxObjectPtr held;
  QxFolderDiffTreeObject* node = nullptr;
};

// A side change makes the item's identities unknown: suspended, nothing is
// sent and nothing else changes; otherwise the written action goes, the
// identities are read again and what the item shows is told.
TEST_F(OneFolderNode, SideChanges) {
  SFolderItemDiffStatus& a = node->status->item;
  EXPECT_EQ(utf8(node->name.get_path()), "sub/a.txt");
  for (int32_t side : {0, 1})
    EXPECT_EQ(utf8(document->relative_item_path(side, *node->get_fsp_side(side))), "sub/a.txt");
  EXPECT_EQ(utf8(document->relative_item_path(0, *static_cast<QxFspTreeObject*>(document->side_root(0)))), "");
  const uint32_t known = a.identities.flags;
  const FolderItemClass verdict = a.item_class;
  ASSERT_NE(known, 0u);
  ASSERT_NE(verdict, SQxBivaneRulesSet::kUnknown);
  const SFolderMergeRule written{SQxBivaneRulesSet::kCopy, 0};
  QxFspTreeObject* right = node->get_fsp_side(1);
  PropertyNotices notices(node);

  node->notifications_suspended = true;
  a.result_action = written;
  node->set_side(1, QxObjectPtr(right));
  EXPECT_EQ(a.identities.flags, 0u);
  EXPECT_EQ(a.item_class, SQxBivaneRulesSet::kUnknown);
  EXPECT_EQ(a.result_action.action, written.action) << "kept while suspended";
  a.identities.flags = known;
  right->notify_property_changed(2);
  EXPECT_EQ(a.identities.flags, 0u);
  EXPECT_TRUE(notices.properties.empty());

  node->notifications_suspended = false;
  node->set_side(1, QxObjectPtr(right));
  EXPECT_EQ(a.result_action.action, SQxBivaneRulesSet::kNone);
  EXPECT_EQ(a.identities.flags, known) << "read again: the listing has settled";
  EXPECT_EQ(a.item_class, verdict);
  notices.properties.clear();
  struct Case {
    int32_t property;
    std::vector<int32_t> told;
  };
  // 8 restarts the side's listing instead of being relayed; 1 is a side's
  // own and is not relayed either.
  for (const Case& test : {Case{5, {5, 2}}, Case{2, {2}}, Case{1, {2}}, Case{8, {2}}}) {
    SCOPED_TRACE(test.property);
    notices.properties.clear();
    right->notify_property_changed(test.property);
    EXPECT_EQ(notices.properties, test.told);
  }
  EXPECT_EQ(a.identities.flags, known);
}


// The folder node: found from its shown position, its name on a side or its
// own, its mark told once per change, its reset.
TEST_F(OneFolderNode, NameMarkAndReset) {
  QxFolderItemNode* a = node->status;
  // The shown tree's positions give their folder items.
  const QxObjectTreeIterator shown = document->object_management().locate_object(node);
  ASSERT_FALSE(shown.at_end());
  EXPECT_EQ(QxObjectPtr::from_tree_iterator(shown).get(), node);
  EXPECT_FALSE(QxObjectPtr::from_tree_iterator(QxObjectTreeIterator()));
  for (int32_t side : {0, 1, 5}) {
    QelDescStr name;
    int32_t asked = side;
    ASSERT_TRUE(node->get_text_property(asked, 1, name));
    EXPECT_EQ(utf8(name), "a.txt");
  }
  QelDescStr other;
  int32_t side = 0;
  EXPECT_FALSE(node->get_text_property(side, 2, other));
  PropertyNotices notices(node);
  node->set_status_flag(true);
  node->set_status_flag(true);
  node->set_status_flag(false);
  EXPECT_EQ(notices.properties, (std::vector<int32_t>{2, 2}));
  EXPECT_FALSE(a->item.marked);
  a->item.result_action = SFolderMergeRule{SQxBivaneRulesSet::kCopy, 0};
  a->item.result_action_stamp = 9;
  node->reset();
  EXPECT_EQ(a->item.result_action.action, SQxBivaneRulesSet::kNone);
  EXPECT_EQ(a->item.result_action.source, 5);
  EXPECT_EQ(a->item.result_action_stamp, 0u);
  // Each side's metadata again: a change once, a removal once.
  constexpr uint32_t kFields = SQxFileMetaData::kPath | SQxFileMetaData::kModificationDate | SQxFileMetaData::kSize;
  (void)node->refresh_side_metadata(kFields);
  EXPECT_FALSE(node->refresh_side_metadata(kFields)) << "nothing changed";
  std::ofstream(path("right/sub/a.txt"), std::ios::app) << "more";
  EXPECT_TRUE(node->refresh_side_metadata(kFields));
  EXPECT_EQ(a->item.metadata[1].size, 5);
  EXPECT_FALSE(node->refresh_side_metadata(kFields));
  std::filesystem::remove(path("left/sub/a.txt"));
  EXPECT_TRUE(node->refresh_side_metadata(kFields));
  EXPECT_TRUE(a->item.metadata[0].deleted);
  EXPECT_EQ(a->item.metadata[0].mask, SQxFileMetaData::kDeleted);
  EXPECT_FALSE(node->refresh_side_metadata(kFields)) << "marked deleted once";
  // An unbound node has nothing to reset.
  QxFolderDiffTreeObject loose(nullptr, nullptr);
  try {
    loose.reset();
    ADD_FAILURE() << "no error";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(utf8(QelSavedError(error).get_message()), "QxFolderDiffTreeObject::reset");
  }
}

}  // namespace

namespace {

// Names the filters refuse are neither compared nor listed.
TEST_F(ContentComparisons, NamesTheFiltersRefuseAreNotCompared) {
  undecided_pair(*this, "kept.txt", "abc", "abd");
  undecided_pair(*this, "left-out.skip", "abc", "abd");
  get_folder_options_from_config(*options)->comparison.filters_options.names_filters.exclude_list = QEL_STR(u"*.skip");
  const QelSmartPtr<Doc> document = open_comparing(3, "left", "right");
  ASSERT_TRUE(document);
  EXPECT_EQ(comparing.opened.load(), 1) << "only kept.txt";
  const QxObjectPtr skipped = tree_object_of(*document, u"left-out.skip");
  auto* node = dynamic_cast<QxFolderDiffTreeObject*>(skipped.get());
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->is_filtered_out());
  EXPECT_FALSE(node->status->item.identities.detailed.complete);
  auto* kept = dynamic_cast<QxFolderDiffTreeObject*>(tree_object_of(*document, u"kept.txt").get());
  ASSERT_NE(kept, nullptr);
  EXPECT_FALSE(kept->is_filtered_out());
  EXPECT_TRUE(kept->status->item.identities.detailed.complete);
}

}  // namespace

namespace {

// The status bar's one field is the summary; without a status bar (a batch
// run) nothing is shown and nothing fails.
TEST_F(FoldersDocument, TheStatusBarShowsTheSummary) {
  file("left/sub/a");
  file("right/sub/a");
  file("left/only");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  const QelDescStr key = qx_folders_document_type().key();
  ASSERT_FALSE(qx_has_document_windows(key));
  EXPECT_EQ(document->update_status_bar(&ui).code(), QEL_OK) << "no status bar";
  std::vector<std::vector<std::string>> shown;
  SQxDocumentWindows windows;
  windows.open_window = [&](const QelDescStr& window, const SQxDocumentWindowRequest& request) {
    EXPECT_EQ(utf8(window), "status_bar");
    std::vector<std::string> texts;
    for (const QelDescStr& text : request.texts) texts.push_back(utf8(text));
    shown.push_back(texts);
    return QelError(QEL_OK);
  };
  qx_register_document_windows(key, windows);
  const QelSavedError result = document->update_status_bar(&ui);
  qx_unregister_document_windows(key);
  EXPECT_EQ(result.code(), QEL_OK);
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_EQ(shown[0].size(), 1u);
  const std::string& text = shown[0][0];
  EXPECT_EQ(text.rfind("1 folder (0 to be listed) - <S B='#", 0), 0u) << text;
  // The whole items count a one-sided item of a two-way comparison on both sides.
  for (const char* part : {" 0 changes ", " 1 insertion ", " 1 deletion ", "<S B='#FFFFFF' P='#000'/> 2 identical "})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  EXPECT_EQ(text.find("conflict"), std::string::npos) << "a comparison shows no conflicts";
}

}  // namespace

namespace {

// A full refresh counts what is listed again: a file gone from both sides
// leaves the figures.
TEST_F(FoldersDocument, AFullRefreshCountsOnlyWhatIsListedAgain) {
  undecided_pair(*this, "sub/gone", "abc", "abd");
  undecided_pair(*this, "sub/kept", "abc", "abd");
  const QelSmartPtr<Doc> document = open(3, "left", "right");
  ASSERT_TRUE(document);
  EXPECT_EQ(whole_items(*document, 7), 2) << "no application compares them here";
  std::filesystem::remove(path("left/sub/gone"));
  std::filesystem::remove(path("right/sub/gone"));
  ASSERT_EQ(document->refresh_sides(false, 5, &ui).code(), QEL_OK);
  ASSERT_EQ(document->list_subtree(nullptr, &ui), QEL_OK);
  ASSERT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);
  EXPECT_EQ(whole_items(*document, 7), 1);
  EXPECT_EQ(whole_items(*document, 15), 1);
}

}  // namespace

namespace {

// A file on one side against a folder on the other: one changed item in
// conflict and a folder, whose folder side's contents count as items of
// their own; with every folder left out (the filter "*/") its folder side is
// not entered and it counts as the file it shows, in no pair block.
TEST_F(ContentComparisons, AFileAgainstAFolderCountsAsAChangedItemInConflict) {
  file("left/kind");
  file("right/kind/in.txt");
  struct Case {
    const char16_t* exclude;
    int64_t changed, inserted, deleted, conflicts, folders, pair_inserted;
  } cases[] = {
      {u"", 1, 1, 1, 2, 1, 1},  // in.txt: right only, a deletion seen from the left
      {u"*/", 1, 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utf8(QelDescStr(c.exclude)));
    get_folder_options_from_config(*options)->comparison.filters_options.names_filters.exclude_list =
        QelDescStr(c.exclude);
    const QelSmartPtr<Doc> document = open_comparing(3, "left", "right");
    ASSERT_TRUE(document);
    QelDataSet statistics;
    ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
    const auto value = [&](int32_t id) {
      int64_t v = 0;
      return Stats::get_value(statistics, id, v) ? v : 0;
    };
    EXPECT_EQ(value(Stats::kGlobalBlock + Stats::kFilesChanged), c.changed);
    EXPECT_EQ(value(Stats::kGlobalBlock + Stats::kFilesInserted), c.inserted);
    EXPECT_EQ(value(Stats::kGlobalBlock + Stats::kFilesDeleted), c.deleted);
    EXPECT_EQ(value(Stats::kGlobalBlock + Stats::kFilesConflicting), c.conflicts);
    EXPECT_EQ(value(Stats::kGlobalBlock + QxBivaneFoldersDocumentType::kFolders), c.folders);
    EXPECT_EQ(value(Stats::kGlobalBlock + QxBivaneFoldersDocumentType::kFoldersToList), 0);
    EXPECT_EQ(value(2 * Stats::kPairBlock + Stats::kFilesInserted), c.pair_inserted);
    EXPECT_EQ(value(2 * Stats::kPairBlock + Stats::kFilesChanged), 0) << "a folder pair counts no change";
    EXPECT_EQ(document->find_item(QEL_STR(u"kind/in.txt")) != nullptr, c.exclude[0] == 0);
  }
}

}  // namespace
