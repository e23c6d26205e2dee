// Write plans, the write job, resolution with undo, iterators and renaming
// of a folder document over temporary trees.
#include <sys/stat.h>

#include "documents/folders/doc_folder_copy.h"
#include "documents/folders/doc_folder_jobs.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folder_search.h"
#include "documents/folders/doc_folder_write_plan.h"
#include "common/child_process.h"
#include "folder_write_fixture.h"
#include "vfs/vfs_user_settings.h"

namespace {

using folders_test::ContentComparisons;
using folders_test::Doc;
using folders_test::utf8;
using Rules = SQxBivaneRulesSet;
using Rule = SFolderMergeRule;

// --- the plan of one item --------------------------------------------------------------------

// Identities of an item: which sides hold it, which are folders, and the
// pairs known identical (all other present pairs known different).
SFolderItemIdentities identities(const std::vector<int>& present, const std::vector<int>& folders,
                                 const std::vector<std::pair<int, int>>& identical) {
  SFolderItemIdentities ids;
  for (int side : present) ids.present[side] = 1;
  for (int side : folders) ids.is_folder[side] = 1;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) ids.quick.known[a][b] = 1;
  for (const auto& [a, b] : identical) ids.quick.identical[a][b] = ids.quick.identical[b][a] = 1;
  ids.quick.complete = 1;
  return ids;
}

TEST(FolderWritePlan, OnlyOutputsReceiveAndWhatTheyHoldDecides) {
  const bool output_only[4] = {false, false, false, true};
  const bool left_and_output[4] = {true, false, false, true};
  const bool none[4] = {false, false, false, false};
  struct Case {
    const char* name;
    Rule action;
    const bool* outputs;
    SFolderItemIdentities ids;
    bool force;
    Rule expected[4];
    Rule derived;
  };
  const Rule no{};
  const Rule copy_left{Rules::kCopy, 0};
  const Rule del{Rules::kDelete, 5};
  const Rule merge{Rules::kMerge, 5};
  const Case cases[] = {
      {"no output marked: nothing, even for a missing item",
       copy_left,
       none,
       identities({0}, {}, {}),
       false,
       {no, no, no, no},
       copy_left},
      {"copy onto a missing output",
       copy_left,
       output_only,
       identities({0, 1}, {}, {}),
       false,
       {no, no, no, copy_left},
       copy_left},
      {"identical on left and output: nothing",
       copy_left,
       output_only,
       identities({0, 3}, {}, {{0, 3}}),
       false,
       {no, no, no, no},
       copy_left},
      {"identical, forced, a file: copied",
       copy_left,
       output_only,
       identities({0, 3}, {}, {{0, 3}}),
       true,
       {no, no, no, copy_left},
       copy_left},
      {"identical folders, forced: nothing",
       copy_left,
       output_only,
       identities({0, 3}, {0, 3}, {{0, 3}}),
       true,
       {no, no, no, no},
       copy_left},
      {"output holds a different item: nothing",
       copy_left,
       output_only,
       identities({0, 3}, {}, {}),
       false,
       {no, no, no, no},
       copy_left},
      {"output holds it, forced: copied",
       copy_left,
       output_only,
       identities({0, 3}, {}, {}),
       true,
       {no, no, no, copy_left},
       copy_left},
      {"delete only where held", del, left_and_output, identities({3}, {}, {}), false, {no, no, no, del}, del},
      {"keep of an ancestor-only item copies the ancestor",
       Rule{Rules::kKeep, 5},
       output_only,
       identities({2}, {}, {}),
       false,
       {no, no, no, Rule{Rules::kCopy, 2}},
       Rule{Rules::kCopy, 2}},
      {"keep of an item held nowhere deletes",
       Rule{Rules::kKeep, 5},
       left_and_output,
       identities({3}, {}, {}),
       false,
       {no, no, no, del},
       del},
      {"merge onto every output",
       merge,
       left_and_output,
       identities({0, 1, 2}, {}, {}),
       false,
       {merge, no, no, merge},
       merge},
      {"any other action plans nothing",
       Rule{Rules::kIgnore, 5},
       output_only,
       identities({0}, {}, {}),
       false,
       {no, no, no, no},
       Rule{Rules::kIgnore, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rule action = c.action;
    Rule out[4];
    folder_write_plan::plan_side_actions(action, c.outputs, c.ids, out, c.force);
    EXPECT_EQ(action, c.derived);
    for (int side = 0; side < 4; ++side) EXPECT_EQ(out[side], c.expected[side]) << "side " << side;
  }
}

// --- documents with an output -------------------------------------------------------------------

using folders_test::FolderWrite;

TEST_F(FolderWrite, TheWriteJobWritesTheTreeAndADryRunNothing) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  // Two slots on local folders: one connection each, plus one.
  EXPECT_EQ(document->job_slot_count(), 2);
  SVqUserSettings settings;
  settings.set_remembered_answer(QX_QUESTION_SIMULATE, 1);
  ASSERT_EQ(document->export_batch(&settings, &ui).code(), QEL_OK);
  EXPECT_FALSE(std::filesystem::exists(path("out")));

  Doc::SJobPlan plan;
  QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
  ASSERT_EQ(document->write_items(all.get(), true, &ui, &plan, nullptr).code(), QEL_OK);
  // The estimate: the files a, b and sub/d created, the folder sub made.
  EXPECT_EQ(plan.statistics.counter(SQxFoldersWritePolicy::kCopyTargetMissing), 3u);
  EXPECT_EQ(plan.statistics.counter(SQxFoldersWritePolicy::kCreateFolder), 1u);
  EXPECT_EQ(plan.statistics.counter(SQxFoldersWritePolicy::kUnresolvedItem), 0u);
  EXPECT_FALSE(std::filesystem::exists(path("out")));

  SVqUserSettings writing;
  ASSERT_EQ(document->export_batch(&writing, &ui).code(), QEL_OK);
  EXPECT_EQ(command_output("cd " + shell_quoted(base) + " && find out | sort"),
            "out\nout/a\nout/b\nout/sub\nout/sub/d\n");
  EXPECT_EQ(command_output("cat " + shell_quoted(path("out/a"))), "new and longer\n");
  EXPECT_TRUE(document->is_merge_complete(&writing, &ui));
  // Written items keep what they did.
  EXPECT_EQ(document->find_item(QEL_STR(u"a"))->item.result_action, (Rule{Rules::kCopy, 0}));
}

TEST_F(FolderWrite, AOneSidedItemOfATwoWayMergeIsAConflictThatIsNotWritten) {
  // Deleted on one side or added on the other: no rule tells which.
  file("left/both", "same\n");
  file("right/both", "same\n");
  file("left/only-left", "x\n");
  file("left/sub/below", "y\n");
  file("right/sub", "a file where the left has a folder\n");
  const QelSmartPtr<Doc> document = open_merge(5, "left", "right", "", "out");
  ASSERT_TRUE(document);
  SVqUserSettings settings;
  EXPECT_EQ(document->export_batch(&settings, &ui).code(), QEL_ERR_CONFLICT);
  EXPECT_FALSE(document->is_merge_complete(&settings, &ui));
  // Only what both sides agree on is written; nothing below the folder
  // whose kind is in conflict.
  EXPECT_EQ(command_output("cd " + shell_quoted(base) + " && find out | sort"), "out\nout/both\n");
  Doc::SWriteActions actions;
  QxObjectPtr one = tree_object_of(*document, u"only-left");
  EXPECT_EQ(document->determine_write_actions(static_cast<QxFolderDiffTreeObject*>(one.get()), actions, false).code(),
            QEL_ERR_CONFLICT);
}

TEST_F(FolderWrite, ARecursiveResolutionUndoesAndRedoes) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  QxFolderItemNode* sub = document->find_item(QEL_STR(u"sub"));
  QxFolderItemNode* d = document->find_item(QEL_STR(u"sub/d"));
  ASSERT_TRUE(sub && d);
  const Rule before = d->item.resolution_action;
  // Everything below "sub" ignored, recorded for undo.
  SQxBivaneRulesSet rules;
  for (uint32_t slot = 0; slot < SQxBivaneRulesSet::kSlotCount; ++slot) rules.slot(slot) = Rule{Rules::kIgnore, 5};
  auto* command = new QxBvFolderResolutionCommand(document.get());
  command->set_rules(rules, true);
  command->record_item(sub, true);
  ASSERT_TRUE(document->get_command_processor()->Submit(command));
  EXPECT_TRUE(sub->item.ignored);
  EXPECT_TRUE(d->item.ignored);
  EXPECT_EQ(d->item.resolution_action.action, Rules::kIgnore);
  // The recursion's saved states: the folder and its file.
  ASSERT_EQ(command->saved_states().children.size(), 1u);
  EXPECT_EQ(command->saved_states().children[0]->children.size(), 1u);
  ASSERT_TRUE(document->get_command_processor()->Undo());
  EXPECT_FALSE(sub->item.ignored);
  EXPECT_FALSE(d->item.ignored);
  EXPECT_EQ(d->item.resolution_action, before);
  ASSERT_TRUE(document->get_command_processor()->Redo());
  EXPECT_TRUE(d->item.ignored);
  // An ignored item is not written.
  SVqUserSettings settings;
  (void)document->export_batch(&settings, &ui);
  EXPECT_FALSE(std::filesystem::exists(path("out/sub")));
  EXPECT_TRUE(std::filesystem::exists(path("out/a")));

  // A command whose first Do changes nothing is not kept.
  auto* idle = new QxBvFolderResolutionCommand(document.get());
  idle->set_rules(rules, true);
  EXPECT_FALSE(idle->Do());
  delete idle;
}

// The answers a user gives, in order, to the questions asked.
class ScriptedAnswers final : public VqUserInterface {
 public:
  explicit ScriptedAnswers(std::vector<int32_t> answers) : m_answers(std::move(answers)) {}
  QelError ask_question(const QelDescStr& message, const VqAnswerSet*, int32_t, bool* remember, int32_t& answer,
                        int32_t) override {
    asked.push_back(utf8(message));
    if (remember) *remember = false;
    if (m_next >= m_answers.size() || m_answers[m_next] < 0) {
      ++m_next;
      return QelError(QEL_ERR_CANCELED);
    }
    answer = m_answers[m_next++];
    return QelError(QEL_OK);
  }
  std::vector<std::string> asked;

 private:
  std::vector<int32_t> m_answers;
  size_t m_next = 0;
};

TEST_F(FolderWrite, AReadOnlyTargetAsksToRetrySkipOrCancel) {
  // Root writes anywhere: the write runs as nobody.
  file("left/a", "added on the left\n");
  folder("anc");
  folder("right");
  folder("out");
  ASSERT_EQ(
      std::system(("chmod -R a+rwX " + shell_quoted(base) + " && chmod 555 " + shell_quoted(path("out"))).c_str()), 0);
  // The run's own temporary folders, searchable on the way.
  for (std::filesystem::path up = std::filesystem::path(base).parent_path(); up.has_relative_path() && up != "/tmp";
       up = up.parent_path())
    std::filesystem::permissions(up, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  const int code = run_as_nobody(path("out"), R_OK, [&]() -> int {
    const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out", &app);
    if (!document) return 1;
    // Retry, then skip: the item stays in error, the batch fails with it.
    ScriptedAnswers retry_then_skip({1, 0});
    SVqUserSettings settings;
    const QelSavedError skipped = document->export_batch(&settings, &retry_then_skip);
    if (skipped.code() < QEL_ERR_FIRST || skipped.code() == QEL_ERR_CONFLICT) return 2;
    if (retry_then_skip.asked.size() != 2) return 3;
    if (retry_then_skip.asked[0].find("a") == std::string::npos) return 4;
    if (document->is_merge_complete(&settings, &retry_then_skip)) return 5;
    // Cancel: 1004.
    ScriptedAnswers cancel({-1});
    SVqUserSettings again;
    if (document->export_batch(&again, &cancel).code() != QEL_ERR_CANCELED) return 6;
    return std::filesystem::exists(path("out/a")) ? 7 : 0;
  });
  if (code == kCannotRunAsNobody) GTEST_SKIP() << "cannot run as nobody here";
  EXPECT_EQ(code, 0);
}

TEST_F(FolderWrite, RulesAppliedToMarkedItemsAreAskedAboutOnceAndUndone) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
  // Nothing resolved or written yet: no question.
  ScriptedAnswers nobody({});
  bool written = true, resolved = true;
  ASSERT_EQ(document->ask_overwrite_questions(*all, &nobody, nullptr, written, resolved).code(), QEL_OK);
  EXPECT_TRUE(nobody.asked.empty());
  EXPECT_FALSE(written || resolved);
  // Copy from the right for the marked "a".
  SQxBivaneRulesSet rules;
  for (uint32_t slot = 0; slot < SQxBivaneRulesSet::kSlotCount; ++slot) rules.slot(slot) = Rule{Rules::kCopy, 1};
  document->find_item(QEL_STR(u"a"))->item.marked = true;
  QelSmartPtr<Doc::ItemIterator> marked = document->make_scope_iterator(1);
  ASSERT_EQ(document->apply_rules_to_items(*marked, rules, false, true, true, false, &ui).code(), QEL_OK);
  EXPECT_EQ(document->find_item(QEL_STR(u"a"))->item.resolution_action, (Rule{Rules::kCopy, 1}));
  EXPECT_EQ(document->find_item(QEL_STR(u"b"))->item.resolution_action.action == Rules::kCopy &&
                document->find_item(QEL_STR(u"b"))->item.resolution_action.source == 1 &&
                document->find_item(QEL_STR(u"b"))->item.ignored,
            false);
  // Now one item has its own resolution: question 36 once, for them all.
  ScriptedAnswers yes({1});
  ASSERT_EQ(document->ask_overwrite_questions(*all, &yes, nullptr, written, resolved).code(), QEL_OK);
  EXPECT_EQ(yes.asked.size(), 1u);
  EXPECT_TRUE(resolved);
  EXPECT_FALSE(written);
  // Undone: the rule of its class again.
  ASSERT_TRUE(document->get_command_processor()->Undo());
  EXPECT_NE(document->find_item(QEL_STR(u"a"))->item.resolution_action, (Rule{Rules::kCopy, 1}));
  // What is left to compare is compared; the items are then all settled.
  EXPECT_EQ(document->compare_remaining_items(*all, &ui).code(), QEL_OK);
  bool done = false;
  QelSmartPtr<Doc::ItemIterator> again = document->make_scope_iterator(0);
  ASSERT_EQ(document->all_items_done(*again, &ui, done).code(), QEL_OK);
  EXPECT_FALSE(done) << "nothing is written yet";
}

TEST_F(FolderWrite, TheIgnorePresetHidesAnItemAndTheUnignorePresetGivesItItsParentsRules) {
  SQxBivaneRulesSet preset;
  bool ignore = false, include_ignored = true;
  Doc::make_ignore_rules(true, preset, ignore, include_ignored);
  EXPECT_TRUE(ignore);
  EXPECT_FALSE(include_ignored);
  EXPECT_TRUE(preset.is_empty());
  for (uint32_t slot = 0; slot < SQxBivaneRulesSet::kSlotCount; ++slot)
    EXPECT_EQ(preset.slot(slot), (Rule{Rules::kNone, 5})) << slot;

  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  QxFolderItemNode* a = document->find_item(QEL_STR(u"a"));
  ASSERT_TRUE(a);
  const Rule before = a->item.resolution_action;
  a->item.marked = true;
  // Ignoring: resolutions and result actions overridden, ignored items left.
  QelSmartPtr<Doc::ItemIterator> marked = document->make_scope_iterator(1);
  ASSERT_EQ(document->apply_rules_to_items(*marked, preset, ignore, true, true, include_ignored, &ui).code(), QEL_OK);
  EXPECT_TRUE(a->item.ignored);

  SQxBivaneRulesSet unignore;
  Doc::make_ignore_rules(false, unignore, ignore, include_ignored);
  EXPECT_FALSE(ignore);
  EXPECT_TRUE(include_ignored);
  EXPECT_EQ(unignore.slot(0), (Rule{static_cast<Rules::MergeAction>(Doc::kTakeParentRules), 5}));
  for (uint32_t slot = 1; slot < SQxBivaneRulesSet::kSlotCount; ++slot)
    EXPECT_EQ(unignore.slot(slot), (Rule{Rules::kNone, 5})) << slot;
  // Unignoring (as a script's "ignored_by_user" does: the item alone)
  // reaches the ignored item and gives it the root's rules: the rule of its
  // class again.
  EXPECT_EQ(document->resolve_conflict(a, unignore, ignore, true, false, include_ignored, nullptr, false,
                                       document->next_stamp(), false),
            1);
  EXPECT_FALSE(a->item.ignored);
  EXPECT_EQ(a->item.resolution_action, before);
  SVqUserSettings settings;
  ASSERT_EQ(document->export_batch(&settings, &ui).code(), QEL_OK);
  EXPECT_EQ(command_output("cat " + shell_quoted(path("out/a"))), "new and longer\n");
}

TEST_F(FolderWrite, TheWriteActionsJobEstimatesMergeResultsAndThenWrites) {
  // m changed on both sides, to be merged.
  const QelSmartPtr<Doc> document = open_with_merged_item();
  ASSERT_TRUE(document);
  // A dry run counts the merge result, writes nothing.
  Doc::SJobPlan dry;
  QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
  ASSERT_EQ(document->write_items(all.get(), true, &ui, &dry, nullptr).code(), QEL_OK);
  EXPECT_EQ(dry.statistics.counter(SQxFoldersWritePolicy::kMergeResultWrite), 1u);
  EXPECT_FALSE(std::filesystem::exists(path("out")));
  // Hidden items not enabled: the listing evaluates the hiding rules.
  ASSERT_EQ(document->prepare_output_folder(nullptr, &ui).code(), QEL_OK);
  Doc::SJobPlan plan;
  plan.statistics.enable_all();
  plan.statistics.set_allowed(SQxFoldersWritePolicy::kMaskedItem, false);
  ASSERT_EQ(document->run_write_actions(*all, true, &ui, plan).code(), QEL_OK);
  EXPECT_EQ(plan.mode, 1);
  EXPECT_EQ(plan.statistics.counter(SQxFoldersWritePolicy::kMergeResultWrite), 1u);
  EXPECT_EQ(plan.statistics.counter(SQxFoldersWritePolicy::kCopyTargetMissing), 3u);
  EXPECT_EQ(command_output("cd " + shell_quoted(base) + " && find out | sort"), "out\n");
  // Run: the merge of these documents fails, the item keeps its error and
  // the copies are written.
  EXPECT_GE(document->run_write_actions(*all, false, &ui, plan).code(), QEL_OK);
  EXPECT_EQ(command_output("cd " + shell_quoted(base) + " && find out | sort"),
            "out\nout/a\nout/b\nout/sub\nout/sub/d\n");
  EXPECT_FALSE(document->is_merge_complete(nullptr, &ui));
}

TEST_F(FolderWrite, TheDefaultStepWritesEvaluatesAndComparesByTheJobsMode) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  // The missing output made, its new root attached; once there, nothing
  // changes.
  const QxObject* missing = document->side_root(3);
  ASSERT_EQ(document->prepare_output_folder(nullptr, &ui).code(), QEL_OK);
  EXPECT_TRUE(std::filesystem::is_directory(path("out")));
  const QxObject* made = document->side_root(3);
  EXPECT_NE(made, missing);
  ASSERT_TRUE(dynamic_cast<const QxFspTreeObject*>(made) && static_cast<const QxFspTreeObject*>(made)->exists());
  ASSERT_EQ(document->prepare_output_folder(nullptr, &ui).code(), QEL_OK);
  EXPECT_EQ(document->side_root(3), made);
  Doc::SJobPlan plan;
  plan.statistics.enable_all();
  plan.estimating = false;
  folder_jobs::SItemProcessing processing{document.get(), &plan, false};
  for (const int32_t mode : {1, 2, 3}) {
    plan.mode = mode;
    QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
    EXPECT_EQ(folder_jobs::run_job_over_items(*document, nullptr, *all, 2, &ui, nullptr, &processing), QEL_OK) << mode;
    ASSERT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);
    EXPECT_EQ(command_output("cd " + shell_quoted(base) + " && find out | sort"), "out\n") << mode;
  }
  // Mode 4 writes, recording what was written.
  plan.mode = 4;
  QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
  ASSERT_EQ(folder_jobs::run_job_over_items(*document, nullptr, *all, 2, &ui, nullptr, &processing), QEL_OK);
  EXPECT_EQ(command_output("cd " + shell_quoted(base) + " && find out | sort"),
            "out\nout/a\nout/b\nout/sub\nout/sub/d\n");
  EXPECT_EQ(document->find_item(QEL_STR(u"a"))->item.result_action, (Rule{Rules::kCopy, 0}));
  EXPECT_EQ(document->find_item(QEL_STR(u"b"))->item.result_action, (Rule{Rules::kCopy, 1}));
  EXPECT_EQ(command_output("cat " + shell_quoted(path("out/b"))), "added\n");
  // A walk without step or data only walks.
  QelSmartPtr<Doc::ItemIterator> walk = document->make_scope_iterator(0);
  EXPECT_EQ(folder_jobs::run_job_over_items(*document, nullptr, *walk, 2, &ui, nullptr, nullptr), QEL_OK);
}

TEST_F(FolderWrite, RenamingRefusesNamesThatLeaveTheFolder) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  QxObjectPtr held = tree_object_of(*document, u"sub/d");
  auto* d = static_cast<QxFolderDiffTreeObject*>(held.get());
  SVqUserSettings settings;
  settings.set_remembered_answer(QX_QUESTION_RENAME, 1);
  for (const char16_t* name : {u"", u".", u"..", u"../d", u"x/y"}) {
    SCOPED_TRACE(utf8(QelDescStr(name)));
    EXPECT_EQ(document->rename_item_side(d, 0, QelDescStr(name), true, &settings, &ui).code(), QEL_ERR_NOT_IMPLEMENTED);
  }
  EXPECT_EQ(command_output("cd " + shell_quoted(base) + " && find left | sort"),
            "left\nleft/a\nleft/sub\nleft/sub/d\n");
  // A plain name renames inside the folder.
  EXPECT_EQ(document->rename_item_side(d, 0, QEL_STR(u"e"), false, &settings, &ui).code(), QEL_OK);
  EXPECT_TRUE(std::filesystem::exists(path("left/sub/e")));
  EXPECT_FALSE(std::filesystem::exists(path("left/sub/d")));
  // Asked and answered no: nothing moves.
  SVqUserSettings declining;
  declining.set_remembered_answer(QX_QUESTION_RENAME, 0);
  EXPECT_EQ(document
                ->rename_item_side(static_cast<QxFolderDiffTreeObject*>(tree_object_of(*document, u"a").get()), 0,
                                   QEL_STR(u"z"), false, &declining, &ui)
                .code(),
            QEL_OK);
  EXPECT_TRUE(std::filesystem::exists(path("left/a")));
}

TEST_F(FolderWrite, IteratorsWalkInPreOrderMarksAndClonesApart) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  const auto walk = [&](Doc::ItemIterator& iterator, size_t limit = 100) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < limit; ++i) {
      QxObjectTreeIterator position;
      EXPECT_EQ(iterator.next(&ui, position), QEL_OK);
      if (position.at_end()) break;
      auto* node = dynamic_cast<QxFolderDiffTreeObject*>(position.node->item.object.get());
      paths.push_back(node ? utf8(node->name.get_path()) : "?");
    }
    return paths;
  };
  // Every item once, the root first, a folder before its contents (in
  // the shown tree's order).
  QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
  const std::vector<std::string> order = walk(*all);
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
            (std::set<std::string>{"", "a", "b", "c", "sub", "sub/d"}));
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[0], "");
  EXPECT_EQ(std::find(order.begin(), order.end(), "sub") + 1, std::find(order.begin(), order.end(), "sub/d"));
  // A clone taken midway goes on alone.
  QelSmartPtr<Doc::ItemIterator> first = document->make_scope_iterator(0);
  EXPECT_EQ(walk(*first, 2), (std::vector<std::string>(order.begin(), order.begin() + 2)));
  QelSmartPtr<Doc::ItemIterator> clone = first->clone();
  EXPECT_EQ(walk(*clone), (std::vector<std::string>(order.begin() + 2, order.end())));
  EXPECT_EQ(walk(*first, 1), (std::vector<std::string>{order[2]}));
  // No mark: the marker walk ends at once; a marked folder brings its
  // subtree; a hidden marked item is passed over.
  QelSmartPtr<Doc::ItemIterator> marked = document->make_scope_iterator(1);
  EXPECT_TRUE(walk(*marked).empty());
  document->find_item(QEL_STR(u"sub"))->item.marked = true;
  document->find_item(QEL_STR(u"b"))->item.marked = true;
  document->find_item(QEL_STR(u"b"))->item.ignored = true;
  marked = document->make_scope_iterator(1);
  EXPECT_EQ(walk(*marked), (std::vector<std::string>{"sub", "sub/d"}));
  // A marked item deeper down is found too.
  document->clear_marks();
  document->find_item(QEL_STR(u"sub/d"))->item.marked = true;
  marked = document->make_scope_iterator(1);
  EXPECT_EQ(walk(*marked), (std::vector<std::string>{"sub/d"}));
  EXPECT_FALSE(document->make_scope_iterator(7));
  // Level by level: every item below the root before sub/d.
  Doc::BreadthFirstIterator levels(document.get(), document->make_scope_iterator(0));
  const std::vector<std::string> by_level = walk(levels);
  ASSERT_EQ(by_level.size(), 5u);
  EXPECT_EQ(by_level.back(), "sub/d");
  EXPECT_EQ(std::set<std::string>(by_level.begin(), by_level.end() - 1), (std::set<std::string>{"a", "b", "c", "sub"}));
  // A selection: its entries in order, a folder with its contents, an
  // entry without children alone; post-order from the last entry, the
  // contents before their folder.
  const auto shown = [&](const char16_t* item) {
    QxObjectTreeIterator position;
    EXPECT_EQ(document->find_shown_item_by_path(QelDescStr(item), &ui, 5, position), QEL_OK);
    return position;
  };
  QelSmartPtr<Doc::VisualSelection> selection(new Doc::VisualSelection(document.get()));
  selection->entries = {{shown(u"sub"), true}, {shown(u"a"), false}, {shown(u"c"), true}};
  const auto listable = [](const QxObjectTreeIterator& position, void* of) {
    return static_cast<Doc*>(of)->is_listable(position);
  };
  Doc::SelectionIterator forward(document.get(), true, selection, true, listable, document.get());
  EXPECT_EQ(walk(forward), (std::vector<std::string>{"sub", "sub/d", "a", "c"}));
  Doc::SelectionIterator backward(document.get(), false, selection, true, listable, document.get());
  EXPECT_EQ(walk(backward), (std::vector<std::string>{"c", "a", "sub/d", "sub"}));
  Doc::SelectionIterator flat(document.get(), true, selection, false, listable, document.get());
  EXPECT_EQ(walk(flat), (std::vector<std::string>{"sub", "a", "c"}));
  selection->entries.clear();
  Doc::SelectionIterator none(document.get(), true, selection, true, listable, document.get());
  EXPECT_TRUE(walk(none).empty());
}

TEST(FolderWorkStatistics, FreshDisabledEnableAllAndReset) {
  SQxFoldersWritePolicy statistics;
  for (int32_t kind = 0; kind < SQxFoldersWritePolicy::kKinds; ++kind) EXPECT_FALSE(statistics.is_enabled(kind));
  // The write preparation still allows what was never set.
  EXPECT_TRUE(statistics.allows(SQxFoldersWritePolicy::kDeleteFile));
  statistics.count(SQxFoldersWritePolicy::kMergeResultWrite);
  statistics.add_bytes(SQxFoldersWritePolicy::kCopyTargetMissing, 10);
  EXPECT_EQ(statistics.enabled_count_sum(), 0u);
  statistics.enable_all();
  EXPECT_EQ(statistics.enabled_count_sum(), 1u);
  EXPECT_EQ(statistics.enabled_bytes_sum(), 10u);
  statistics.add_notification(15);
  statistics.reset();
  EXPECT_EQ(statistics.counter(SQxFoldersWritePolicy::kMergeResultWrite), 0u);
  EXPECT_FALSE(statistics.is_enabled(0));
  EXPECT_EQ(statistics.pending_notifications(), 0u);
}

}  // namespace

namespace {

// rsync's itemized changes of a dry run with checksums, in our classes:
// ">f+++" and "cd+++" a new item (only on the left), "*deleting" one only
// on the right, ">fc" a different file; identical files are not listed.
// Under a new folder rsync lists each file too, as we list them.
std::set<std::string> rsync_classes(const std::string& left, const std::string& right, const std::string& flags = "") {
  std::istringstream output(command_output("rsync -rcn" + flags + " --delete --itemize-changes " +
                                           shell_quoted(left + "/") + " " + shell_quoted(right + "/")));
  std::set<std::string> lines;
  for (std::string line; std::getline(output, line);) {
    std::string path = line.substr(line.find(' ') + 1);
    while (!path.empty() && path.front() == ' ') path.erase(0, 1);
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (line.rfind("*deleting", 0) == 0)
      lines.insert("target-only " + path);
    else if (line.rfind(">f+++", 0) == 0 || line.rfind("cd+++", 0) == 0)
      lines.insert("source-only " + path);
    else if (line.rfind(">fc", 0) == 0)
      lines.insert("different " + path);
    // Links (with -l): a new one, or one whose target changed.
    else if (line.rfind("cL+++", 0) == 0)
      lines.insert("source-only " + path.substr(0, path.find(" -> ")));
    else if (line.rfind("cLc", 0) == 0)
      lines.insert("different " + path.substr(0, path.find(" -> ")));
  }
  return lines;
}

// Our classes of a two-way comparison's items: source-only, target-only,
// different, and error for a pair of files that could not be compared.
std::set<std::string> item_classes(const Doc& document) {
  std::set<std::string> classes;
  for (const QxFolderItemNode* at = QxFolderItemTree::next_depth_first(document.items().root(), true); at;
       at = QxFolderItemTree::next_depth_first(at, true)) {
    const SFolderItemDiffStatus& status = at->item;
    const std::string item = utf8(status.path.get_path());
    const bool on_left = status.identities.present[0], on_right = status.identities.present[1];
    if (on_left && !on_right) classes.insert("source-only " + item);
    if (on_right && !on_left) classes.insert("target-only " + item);
    if (!on_left || !on_right || status.is_folder()) continue;
    if (status.error_state.code() >= QEL_ERR_FIRST || !status.identities.chosen())
      classes.insert("error " + item);
    else if (!status.are_items_identical(0, 1))
      classes.insert("different " + item);
  }
  return classes;
}

// What diff -rq (which follows links) says of two trees: the same classes,
// and "error" for a path it cannot read.
std::set<std::string> diff_classes(const std::string& base, const std::string& left, const std::string& right) {
  std::istringstream output(
      command_output("cd " + shell_quoted(base) + " && diff -rq " + left + " " + right + " 2>&1"));
  std::set<std::string> lines;
  const auto relative = [&](std::string path) {
    for (const std::string& side : {left, right})
      if (path.rfind(side + "/", 0) == 0) return path.substr(side.size() + 1);
    return path;
  };
  for (std::string line; std::getline(output, line);) {
    if (line.rfind("Only in ", 0) == 0) {
      const size_t colon = line.find(": ");
      const std::string folder = line.substr(8, colon - 8), name = line.substr(colon + 2);
      const std::string under = folder == left || folder == right ? "" : relative(folder) + "/";
      lines.insert((folder.rfind(left, 0) == 0 ? "source-only " : "target-only ") + under + name);
    } else if (line.rfind("Files ", 0) == 0) {
      lines.insert("different " + relative(line.substr(6, line.find(" and ") - 6)));
    } else if (line.rfind("diff: ", 0) == 0) {
      lines.insert("error " + relative(line.substr(6, line.find(": ", 6) - 6)));
    }
  }
  return lines;
}

TEST_F(ContentComparisons, TwoWayLinksAreFollowedAsDiffDoes) {
  if (std::system("command -v rsync >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsync is missing";
  file("left/f", "target\n");
  file("right/f", "target\n");
  file("left/g", "other\n");
  file("right/g", "other\n");
  file("right/f-copy", "target\n");
  const std::string l = shell_quoted(path("left")), r = shell_quoted(path("right"));
  // Links to the same file, to files that differ, to files with the same
  // bytes under other names, one on one side only, one left dangling.
  ASSERT_EQ(std::system(("ln -s f " + l + "/same && ln -s f " + r + "/same && ln -s f " + l + "/retarget && ln -s g " +
                         r + "/retarget && ln -s f " + l + "/alias && ln -s f-copy " + r + "/alias && ln -s f " + l +
                         "/new-link && ln -s f " + r + "/gone-link && ln -s f " + l + "/dangling && ln -s nowhere " +
                         r + "/dangling && find " + l + " -exec touch -h -d '2024-01-01 10:00' {} + && find " + r +
                         " -exec touch -h -d '2024-05-01 10:00' {} +")
                            .c_str()),
            0);
  const QelSmartPtr<Doc> document = open_comparing(3, "left", "right");
  ASSERT_TRUE(document);
  // A link whose target is missing cannot be read: an item in error.
  std::set<std::string> ours = item_classes(*document);
  EXPECT_EQ(ours, diff_classes(base, "left", "right"));
  EXPECT_EQ(ours, (std::set<std::string>{"different retarget", "error dangling", "source-only new-link",
                                         "target-only f-copy", "target-only gone-link"}));
  // rsync -l compares the links themselves: the alias differs there, the
  // dangling link is merely retargeted; the rest agrees.
  std::set<std::string> theirs = rsync_classes(path("left"), path("right"), "l");
  EXPECT_EQ(theirs.count("different alias"), 1u);
  EXPECT_EQ(theirs.count("different dangling"), 1u);
  theirs.erase("different alias");
  theirs.erase("different dangling");
  ours.erase("error dangling");
  EXPECT_EQ(ours, theirs);
}

TEST_F(ContentComparisons, TwoWayClassesAreRsyncs) {
  if (std::system("command -v rsync >/dev/null 2>&1") != 0) GTEST_SKIP() << "rsync is missing";
  file("left/same", "same bytes\n");
  file("right/same", "same bytes\n");
  file("left/changed", "left bytes\n");
  file("right/changed", "RIGHT BYTES\n");
  file("left/grown", "short\n");
  file("right/grown", "a good deal longer\n");
  file("left/new/inside/deep", "x\n");
  file("left/new/top", "y\n");
  file("right/old/only", "z\n");
  file("right/lone", "w\n");
  file("left/sub/kept", "k\n");
  file("right/sub/kept", "k\n");
  file("left/sub/added", "a\n");
  // Dates apart everywhere: the contents decide.
  ASSERT_EQ(std::system(("find " + shell_quoted(path("left")) + " -exec touch -d '2024-01-01 10:00' {} + && find " +
                         shell_quoted(path("right")) + " -exec touch -d '2024-05-01 10:00' {} +")
                            .c_str()),
            0);
  const QelSmartPtr<Doc> document = open_comparing(3, "left", "right");
  ASSERT_TRUE(document);
  const std::set<std::string> ours = item_classes(*document);
  EXPECT_EQ(ours, rsync_classes(path("left"), path("right")));
  EXPECT_EQ(ours.count("different changed"), 1u);
  EXPECT_EQ(ours.count("source-only new/inside/deep"), 1u);
}

}  // namespace

namespace {

TEST(FolderCopyKinds, FlagsQuestionsAndTheJobsCopy) {
  const auto enabled = [](const SQxFoldersWritePolicy& flags) {
    std::vector<int32_t> kinds;
    for (int32_t kind = 0; kind < SQxFoldersWritePolicy::kKinds; ++kind)
      if (flags.is_enabled(kind)) kinds.push_back(kind);
    return kinds;
  };
  struct Case {
    int32_t kind;
    std::vector<int32_t> flags;
  };
  std::vector<int32_t> mirror;
  for (int32_t kind = 0; kind < 20; ++kind)
    if (kind != 16) mirror.push_back(kind);
  const Case cases[] = {
      {folder_copy::kCopy, {0, 1, 2, 3, 4, 5, 11, 13}},
      {folder_copy::kBinaryCopy, {0, 1, 2, 3, 4, 5, 13}},
      {folder_copy::kMirror, mirror},
      {folder_copy::kUpdate, {2, 11}},
      {folder_copy::kCustom, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SQxFoldersWritePolicy flags;
    folder_copy::set_copy_kind(flags, folder_copy::kMirror);
    folder_copy::set_copy_kind(flags, c.kind);
    EXPECT_EQ(enabled(flags), c.flags);
  }
  EXPECT_EQ(folder_copy::operation_kind_question(1), 26);
  EXPECT_EQ(folder_copy::operation_kind_question(8), -1);
  EXPECT_EQ(folder_copy::operation_kind_question(20), -1);
  EXPECT_EQ(utf8(QelDescStr(folder_copy::operation_kind(16).label)), "Operations on masked items");
  // A script's copy: a remembered no forbids, an unanswered question keeps
  // the kind's flag.
  SQxFoldersWritePolicy flags;
  folder_copy::set_copy_kind(flags, folder_copy::kCopy);
  SVqUserSettings settings;
  settings.set_remembered_answer(26, 0);
  settings.set_remembered_answer(34, 1);
  folder_copy::apply_remembered_answers(flags, settings);
  EXPECT_EQ(enabled(flags), (std::vector<int32_t>{0, 2, 3, 4, 5, 11, 13, 16}));
  // Copying a job: statistics reset, flags, sides and the estimating flag
  // taken.
  SQxFolderCopyJob from;
  folder_copy::set_copy_kind(from.statistics, folder_copy::kUpdate);
  from.source = 1;
  from.target = 0;
  from.estimating = true;
  SQxFolderCopyJob to;
  to.statistics.count(7);
  to.copy_permission_flags(from);
  EXPECT_EQ(enabled(to.statistics), (std::vector<int32_t>{2, 11}));
  EXPECT_EQ(to.statistics.counter(7), 0u);
  EXPECT_EQ(to.source, 1);
  EXPECT_EQ(to.target, 0);
  EXPECT_TRUE(to.estimating);
}

}  // namespace

namespace {

TEST(FolderSearch, ReplacementSubstitutions) {
  const QelDescStr name(QEL_STR(u"report-2024.txt"));
  // "2024" matched at 7, group 1 "20", group 2 "24".
  const std::vector<folder_search::Range> groups = {{7, 4}, {7, 2}, {9, 2}};
  struct Case {
    const char16_t* pattern;
    const char* expected;
  } cases[] = {
      {u"$`$2$1$'", "report-2420.txt"}, {u"[$&]", "[2024]"}, {u"$$1", "$1"}, {u"x$9y", "xy"}, {u"plain", "plain"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf8(folder_search::expand_replacement(QelDescStr(c.pattern), name, groups)), c.expected)
        << utf8(QelDescStr(c.pattern));
}

TEST_F(FolderWrite, SearchMarksRenamesAndRefusesABadExpression) {
  three_way_tree();
  file("left/sub/notes.txt", "n\n");
  file("right/sub/notes.txt", "n\n");
  file("anc/sub/notes.txt", "n\n");
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
  const auto marked = [&] {
    std::set<std::string> paths;
    for (QxFolderItemNode* at = document->items().root(); at; at = QxFolderItemTree::next_depth_first(at, true))
      if (at->item.marked) paths.insert(utf8(at->item.path.get_path()));
    return paths;
  };
  QxObjectTreeIterator found;
  // Wildcards, anywhere in the name unless whole word.
  SQxFolderSearchCriteria criteria;
  criteria.find = QEL_STR(u"*.txt");
  criteria.whole_word = true;
  ASSERT_EQ(document->search_items(0, criteria, QxObjectTreeIterator(), *all, 2, found, &ui).code(), QEL_OK);
  EXPECT_EQ(marked(), (std::set<std::string>{"sub/notes.txt"}));
  EXPECT_FALSE(found.at_end());
  document->clear_marks();
  // A regular expression: whole word matches the whole name, else it is
  // searched for in it.
  criteria.regular_expression = true;
  criteria.find = QEL_STR(u"[ab]");
  ASSERT_EQ(document->search_items(0, criteria, QxObjectTreeIterator(), *all, 2, found, &ui).code(), QEL_OK);
  EXPECT_EQ(marked(), (std::set<std::string>{"a", "b"}));
  document->clear_marks();
  criteria.whole_word = false;
  criteria.find = QEL_STR(u"o");
  ASSERT_EQ(document->search_items(0, criteria, QxObjectTreeIterator(), *all, 2, found, &ui).code(), QEL_OK);
  EXPECT_EQ(marked(), (std::set<std::string>{"sub/notes.txt"}));
  // Replace all on the left: the groups of the match.
  SQxFolderSearchCriteria rename;
  rename.regular_expression = true;
  rename.whole_word = true;
  rename.find = QEL_STR(u"(notes)\\.(txt)");
  rename.replace = QEL_STR(u"$2.$1");
  ASSERT_EQ(document->search_items(0, rename, QxObjectTreeIterator(), *all, 3, found, &ui).code(), QEL_OK);
  // Question 40 unasked (no one to ask): its default, yes.
  EXPECT_TRUE(std::filesystem::exists(path("left/sub/txt.notes")));
  EXPECT_TRUE(std::filesystem::exists(path("right/sub/notes.txt")));
  // A bad expression: its error, nothing tested.
  rename.find = QEL_STR(u"(unclosed");
  EXPECT_GE(document->search_items(0, rename, QxObjectTreeIterator(), *all, 2, found, &ui).code(), QEL_ERR_FIRST);
  // A mode above 3 does nothing.
  EXPECT_EQ(document->search_items(0, criteria, QxObjectTreeIterator(), *all, 4, found, &ui).code(), QEL_OK);
  EXPECT_TRUE(found.at_end());
  // Deleting the left's "sub" takes it whole.
  SVqUserSettings settings;
  settings.set_remembered_answer(QX_QUESTION_REMOVE_FULL_FOLDER, 1);
  settings.set_remembered_answer(QX_QUESTION_REMOVE_FULL_FOLDER + 1, 1);
  document->find_item(QEL_STR(u"sub"))->item.marked = true;
  QelSmartPtr<Doc::ItemIterator> chosen = document->make_scope_iterator(1);
  ASSERT_EQ(document->delete_items(*chosen, 0, &ui, &settings).code(), QEL_OK);
  EXPECT_FALSE(std::filesystem::exists(path("left/sub")));
  EXPECT_TRUE(std::filesystem::exists(path("right/sub/d")));
}

}  // namespace

namespace {

// What the interface was told to log.
class LogLines final : public VqUserInterface {
 public:
  void log_text(int32_t level, const wxString& message, const wxString&, const wxDateTime&) override {
    lines.push_back(std::to_string(level) + " " + std::string(message.utf8_str()));
  }
  std::vector<std::string> lines;
};

TEST_F(FolderWrite, TheItemOfAURLTheOutputAndSourceControlWithoutMapping) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  const auto item_of = [&](const std::string& where, int32_t& role) {
    const QxObjectTreeIterator found = document->find_item_by_url(fsp_test::url_of(path(where)).get(), role, &ui);
    auto* node = found.at_end() ? nullptr : dynamic_cast<QxFolderDiffTreeObject*>(found.node->item.object.get());
    return node ? utf8(node->name.get_path()) : std::string("(none)");
  };
  int32_t role = 5;
  EXPECT_EQ(item_of("right/b", role), "b");
  role = 5;
  EXPECT_EQ(item_of("left/sub", role), "sub");
  role = 5;
  EXPECT_EQ(item_of("right/sub/d", role), "sub/d");
  EXPECT_EQ(role, 1);
  role = 2;
  EXPECT_EQ(item_of("anc/a", role), "a");
  EXPECT_EQ(role, 2);
  role = 5;
  EXPECT_EQ(item_of("elsewhere/a", role), "(none)");
  role = 5;
  EXPECT_EQ(item_of("left/missing", role), "(none)");
  // The same sources, not forced: nothing changes.
  const QxObject* before = document->side_root(3);
  ASSERT_EQ(document->set_output(document->get_sources_cache_info(), &ui, false).code(), QEL_OK);
  EXPECT_EQ(document->side_root(3), before);
  ASSERT_EQ(document->set_output(document->get_sources_cache_info(), &ui, true).code(), QEL_OK);
  EXPECT_NE(document->side_root(3), before);
  // No plug-in maps a local path here: a warning, no failure.
  LogLines log;
  bool descend = true;
  QxObjectPtr held = tree_object_of(*document, u"a");
  EXPECT_EQ(document
                ->run_source_control_operation(static_cast<QxFolderDiffTreeObject*>(held.get()), 0, 1, QelDescStr(),
                                               descend, &log)
                .code(),
            QEL_OK);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("is not under a known mapping"), std::string::npos) << log.lines[0];
  EXPECT_EQ(log.lines[0].substr(0, 2), "2 ");
  EXPECT_TRUE(descend);
  // Over every item of the left, in a piece of work: one warning each for
  // a, c (gone from the ancestor only), sub and sub/d; none fails the run.
  LogLines each;
  QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
  EXPECT_EQ(document->run_item_operation(Doc::SItemOperation{0, 1, QelDescStr()}, *all, &each, nullptr, true).code(),
            QEL_OK);
  size_t warned = 0;
  for (const std::string& line : each.lines) warned += line.find("is not under a known mapping") != std::string::npos;
  EXPECT_EQ(warned, 3u) << each.lines.size();
  // A document no comparison opened cannot be detached.
  EXPECT_EQ(document->detach_item_document(document.get()).code(), QEL_ERR_INCONSISTENT);
}

}  // namespace

namespace {

TEST_F(FolderWrite, HidingRulesTogglesAndTheWorkAnOptionsChangeWouldLose) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  const auto shown = [&](const char16_t* item) {
    QxObjectPtr held = tree_object_of(*document, item);
    return document->item_passes_hiding_rules(static_cast<QxFolderDiffTreeObject*>(held.get()));
  };
  // Everything shown at first; sub/d is the same on every side.
  EXPECT_TRUE(shown(u"sub/d"));
  EXPECT_TRUE(shown(u"a"));
  ASSERT_EQ(document->toggle_option(QEL_STR(u"ID_OPTIONS_HIDE_IDENTICAL_FILES"), &ui).code(), QEL_OK);
  EXPECT_FALSE(document->folder_options()->comparison.filters_options.display_identical);
  EXPECT_FALSE(shown(u"sub/d"));
  EXPECT_TRUE(shown(u"a"));
  EXPECT_TRUE(shown(u"sub")) << "folders follow hide_empty_identical_folders only";
  ASSERT_EQ(document->toggle_option(QEL_STR(u"ID_OPTIONS_HIDE_IDENTICAL_FILES"), &ui).code(), QEL_OK);
  EXPECT_TRUE(shown(u"sub/d"));
  // Every display flag clear: no file shows, folders still do.
  for (const char16_t* command :
       {u"ID_OPTIONS_HIDE_IDENTICAL_FILES", u"ID_OPTIONS_HIDE_DIFFERENT_FILES", u"ID_OPTIONS_HIDE_CONFLICTING_FILES"})
    ASSERT_EQ(document->toggle_option(QelDescStr(command), &ui).code(), QEL_OK);
  EXPECT_TRUE(document->shows_no_files());
  EXPECT_FALSE(shown(u"a"));
  EXPECT_FALSE(shown(u"sub/d"));
  EXPECT_TRUE(shown(u"sub"));
  // An unknown command changes nothing.
  ASSERT_EQ(document->toggle_option(QEL_STR(u"ID_NOT_AN_OPTION"), &ui).code(), QEL_OK);
  EXPECT_TRUE(document->shows_no_files());
  // An ignored item stays hidden whatever is displayed.
  for (const char16_t* command :
       {u"ID_OPTIONS_HIDE_IDENTICAL_FILES", u"ID_OPTIONS_HIDE_DIFFERENT_FILES", u"ID_OPTIONS_HIDE_CONFLICTING_FILES"})
    ASSERT_EQ(document->toggle_option(QelDescStr(command), &ui).code(), QEL_OK);
  document->find_item(QEL_STR(u"b"))->item.ignored = true;
  EXPECT_FALSE(shown(u"b"));
  // Options that leave the folder options alone lose nothing; others lose
  // the resolved items.
  document->find_item(QEL_STR(u"a"))->item.resolution_action = Rule{Rules::kCopy, 1};
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> same(new SQxBivaneAllDocumentsOptions);
  same->assign(*document->get_all_documents_options());
  QelDescStr lost;
  EXPECT_FALSE(document->describe_work_at_risk(same.get(), lost));
  get_folder_options_from_config(*same)->comparison.use_size = !document->folder_options()->comparison.use_size;
  EXPECT_TRUE(document->describe_work_at_risk(same.get(), lost));
  EXPECT_EQ(utf8(lost), "resolved/written states");
}

}  // namespace
