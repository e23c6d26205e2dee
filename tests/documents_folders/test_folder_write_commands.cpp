// The folder document's commands around a write: the output location asked
// for before anything is written, the output side shown again by the
// coordinators of a merge, and the ignore and unignore commands.
#include <algorithm>

#include "documents/doc_interfaces.h"
#include "documents/folders/doc_folder_jobs.h"
#include "folder_write_fixture.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_user_settings.h"

namespace {

using folders_test::Doc;
using folders_test::FolderWrite;
using folders_test::utf8;

// Records the messages it is shown.
class MessagesShown final : public VqUserInterface {
 public:
  // The answer is a fixed wxOK, so the code under test goes on as if the user had closed the box
  // at once. The text is kept as UTF-8 to compare directly with plain string literals.
  int32_t show_message(const wxString& text, const wxString&, int32_t, int32_t) override {
    shown.push_back(std::string(text.utf8_str()));
    return wxOK;
  }
  std::vector<std::string> shown;
};

// Records what its document tells it.
class NoticedCoordinator final : public IQxCoordinator {
 public:
  // Notices are kept as pairs in the order they arrive, so comparing the whole vector checks their
  // number and order as well as their values.
  void notify(int32_t code, int32_t value) override { notices.emplace_back(code, value); }
  int32_t on_document_loaded(QxBivaneDocument*) override { return 0; }
  void on_document_unloaded(QxBivaneDocument*) override {}
  void apply_options(SQxBivaneAllDocumentsOptions*) override {}
  // An empty reference: this coordinator has no view state to offer the document.
  QelRefPtr<QxDiffVisualState> get_view_state() override { return QelRefPtr<QxDiffVisualState>(); }
  std::vector<std::pair<int32_t, int32_t>> notices;
};

// Compared word for word below, so a change of the document's wording has to be made here too.
const std::string kChooseFirst = "Please choose where to write the merge result before saving it.";

TEST_F(FolderWrite, AMergeWithoutOutputIsToldToChooseOneAndWritesNothing) {
  three_way_tree();
  // A merge whose output has no location: told so, the write cancelled.
  const QelSmartPtr<Doc> merge = open(6, "left", "right", "anc");
  ASSERT_TRUE(merge);
  // The names below the base folder, taken before the attempts and compared after them. The sort
  // is needed because find promises no order.
  const std::string tree = command_output("cd " + shell_quoted(base) + " && find . | sort");
  MessagesShown told;
  EXPECT_EQ(merge->prepare_output_folder(nullptr, &told).code(), QEL_ERR_CANCELED);
  EXPECT_EQ(told.shown, std::vector<std::string>{kChooseFirst});
  // The check takes no user interface, so it can report the lack only through its result. It is
  // called twice, once for the code and once for the text, and told still holds a single message
  // afterwards.
  EXPECT_EQ(merge->check_output_folders().code(), QEL_ERR_BAD_STATE);
  EXPECT_EQ(utf8(merge->check_output_folders().get_message()), "Output folders not defined");
  SVqUserSettings settings;
  // The batch export asks for the location as well: its own message joins the one from
  // prepare_output_folder, which makes the two counted on the next line.
  EXPECT_EQ(merge->export_batch(&settings, &told).code(), QEL_ERR_CANCELED);
  EXPECT_EQ(told.shown.size(), 2u);
  EXPECT_EQ(command_output("cd " + shell_quoted(base) + " && find . | sort"), tree);
  // A comparison writes no result: not asked.
  const QelSmartPtr<Doc> comparison = open(4, "left", "right", "anc");
  ASSERT_TRUE(comparison);
  // A fresh recorder, as told already holds two messages.
  MessagesShown quiet;
  EXPECT_EQ(comparison->prepare_output_folder(nullptr, &quiet).code(), QEL_OK);
  EXPECT_TRUE(quiet.shown.empty());
  // With its location the output is made, nobody is asked, and the check
  // finds every folder defined (its own write is the job's).
  const QelSmartPtr<Doc> located = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(located);
  MessagesShown none;
  EXPECT_EQ(located->prepare_output_folder(nullptr, &none).code(), QEL_OK);
  EXPECT_TRUE(none.shown.empty());
  EXPECT_TRUE(std::filesystem::is_directory(path("out")));
  // The expected answer is not QEL_OK even here. What matters is that it differs from the
  // QEL_ERR_BAD_STATE given to the merge without a location.
  EXPECT_EQ(located->check_output_folders().code(), QEL_ERR_NOT_IMPLEMENTED);
}

TEST_F(FolderWrite, NewOutputSettingsRefreshTheOutputWindowOfAMergesCoordinators) {
  three_way_tree();
  // Kind 6 is the merge and must send a notice; kind 4 is the comparison and must send none.
  for (const int32_t kind : {6, 4}) {
    const QelSmartPtr<Doc> document =
        kind == 6 ? open_merge(6, "left", "right", "anc", "out") : open(4, "left", "right", "anc");
    ASSERT_TRUE(document);
    // Both are new in each round, so their notices start empty. Declared after the document, they
    // are destroyed before it, which is why they are detached at the end of the round.
    NoticedCoordinator first, second;
    document->attach_coordinator(&first);
    document->attach_coordinator(&second);
    // The same settings, not forced: nothing happens.
    ASSERT_EQ(document->set_output(document->get_sources_cache_info(), &ui, false).code(), QEL_OK);
    EXPECT_TRUE(first.notices.empty()) << kind;
    // The last argument forces the settings through although they have not changed. As the lists
    // were empty just before, whatever they hold now comes from this call.
    ASSERT_EQ(document->set_output(document->get_sources_cache_info(), &ui, true).code(), QEL_OK);
    // Side 3 is the output. Exactly one refresh is expected per coordinator, so a repeated notice
    // fails the comparison just as a lost one does.
    const std::vector<std::pair<int32_t, int32_t>> expected =
        kind == 6 ? std::vector<std::pair<int32_t, int32_t>>{{QX_COORDINATOR_REFRESH_SIDE, 3}}
                  : std::vector<std::pair<int32_t, int32_t>>{};
    EXPECT_EQ(first.notices, expected) << kind;
    EXPECT_EQ(second.notices, expected) << kind;
    document->detach_coordinator(&second);
    document->detach_coordinator(&first);
  }
}

TEST_F(FolderWrite, TheOutputRootFollowsTheOutputsLocationAndOnlyAMarkedOutputIsListed) {
  three_way_tree();
  // Gives the output side its own copy of a before the merge is opened; without it, present[3]
  // could not tell a side that lists from one that does not.
  file("out/a", "old\n");
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  // The cast of a null root is null too, so a true result means both that the side has a root and
  // that it is of this type.
  const auto output_root = [&]() { return dynamic_cast<QxFspTreeObject*>(document->side_root(3)); };
  // Lists the tree again, waits for the background work to end and only then looks the item up, so
  // the answer reflects the latest settings and not a node from an earlier listing. Index 3 of
  // present is the output side.
  const auto output_lists_a = [&]() {
    EXPECT_EQ(document->list_subtree(nullptr, &ui), QEL_OK);
    EXPECT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);
    const QxFolderItemNode* a = document->find_item(QelDescStr(u"a"));
    return a && a->item.identities.present[3];
  };
  // Sets the mark in both places that carry it, the flag of side 3 and the output's description,
  // so that they agree. The settings are not forced, so the difference itself must make them take
  // effect. A failed ASSERT leaves only this lambda, not the test.
  const auto apply = [&](bool marked, bool located) {
    SDocumentSourcesInfo sources = document->get_sources_cache_info();
    sources.output_flags[3] = marked;
    sources.output_description->output = marked;
    sources.output_description->set_url(located ? fsp_test::url_of(path("out")).get() : nullptr);
    ASSERT_EQ(document->set_output(sources, &ui, false).code(), QEL_OK);
  };
  // The starting state: the output as opened is marked and located, so it lists a.
  EXPECT_TRUE(output_lists_a());
  // Without a location the side has no root.
  apply(true, false);
  EXPECT_EQ(document->side_root(3), nullptr);
  // Marked at its location: a root that lists.
  apply(true, true);
  ASSERT_TRUE(output_root());
  EXPECT_TRUE(output_root()->exists());
  EXPECT_TRUE(output_lists_a());
  // Unmarked, the output keeps a root at its location but lists nothing
  // through it.
  apply(false, true);
  ASSERT_TRUE(output_root());
  QelDescStr shown;
  output_root()->url->get_display_string(shown);
  EXPECT_EQ(utf8(shown), path("out"));
  EXPECT_FALSE(document->get_sources_cache_info().output_flags[3]);
  // Nothing here has removed out/a from the disk; the item loses its output side only because the
  // mark is gone.
  EXPECT_FALSE(output_lists_a());
}

TEST_F(FolderWrite, IgnoreHidesTheSelectionAndUnignoreReachesHiddenItemsBelowAFolder) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  // Uses EXPECT because a lambda that returns a value cannot hold an ASSERT; on failure the
  // position comes back as it was constructed.
  const auto shown = [&](const char16_t* item) {
    QxObjectTreeIterator position;
    EXPECT_EQ(document->find_shown_item_by_path(QelDescStr(item), &ui, 5, position), QEL_OK);
    return position;
  };
  // Captures nothing, so it can be passed as a plain function. It gets the document through the
  // untyped pointer, which therefore has to be a Doc.
  const auto listable = [](const QxObjectTreeIterator& position, void* of) {
    return static_cast<Doc*>(of)->is_listable(position);
  };
  // Builds a new selection and iterator for each command. In an entry, the flag says whether the
  // item's contents are taken too: {at_a, false} is the file alone, {sub, true} the folder with
  // sub/d below it.
  const auto select = [&](std::vector<Doc::VisualSelection::Entry> entries) {
    QelSmartPtr<Doc::VisualSelection> selection(new Doc::VisualSelection(document.get()));
    selection->entries = std::move(entries);
    return QelSmartPtr<Doc::ItemIterator>(
        new Doc::SelectionIterator(document.get(), true, selection, true, listable, document.get()));
  };
  QxFolderItemNode* a = document->find_item(QEL_STR(u"a"));
  QxFolderItemNode* d = document->find_item(QEL_STR(u"sub/d"));
  ASSERT_TRUE(a && d);
  // The local object holds the tree object for as long as the document is looking at it.
  const auto passes = [&](QxFolderItemNode* node) {
    QxObjectPtr object = node->item.get_tree_object();
    return document->item_passes_hiding_rules(dynamic_cast<QxFolderDiffTreeObject*>(object.get()));
  };
  // Kept from before the first command, to show that ignoring an item and releasing it brings back
  // the same resolution.
  const SFolderMergeRule resolved = a->item.resolution_action;
  // The three positions are taken while the items are still shown, since the search covers shown
  // items. at_a is used again later, when a is hidden and could no longer be looked up this way.
  const QxObjectTreeIterator sub = shown(u"sub");
  const QxObjectTreeIterator at_a = shown(u"a");
  const QxObjectTreeIterator at_d = shown(u"/sub/d");
  // Ignoring: the selected items are hidden; undone and done again.
  ASSERT_EQ(document->run_ignore_command(QEL_STR(u"ID_EDIT_IGNORE_CONFLICT"),
                                         *select({{at_a, false}, {at_d, false}}), &ui)
                .code(),
            QEL_OK);
  EXPECT_TRUE(a->item.ignored && d->item.ignored);
  EXPECT_FALSE(passes(a) || passes(d));
  // One Undo releases both items, so the command is a single step in the history however many
  // items it touched.
  ASSERT_TRUE(document->get_command_processor()->Undo());
  EXPECT_FALSE(a->item.ignored || d->item.ignored);
  EXPECT_EQ(a->item.resolution_action, resolved);
  EXPECT_TRUE(passes(a));
  // Puts both items back into the ignored state, which the unignore steps below start from.
  ASSERT_TRUE(document->get_command_processor()->Redo());
  EXPECT_TRUE(a->item.ignored && d->item.ignored);
  // A marked item that is hidden is not met: unignoring the marks leaves it.
  a->item.marked = true;
  // Scope 1 walks the marked items, and a is the one marked here. The command still answers QEL_OK
  // when it meets nothing, so only the item's own flag shows that it was left alone.
  QelSmartPtr<Doc::ItemIterator> marked = document->make_scope_iterator(1);
  ASSERT_EQ(document->run_ignore_command(QEL_STR(u"ID_EDIT_UNIGNORE_CONFLICT"), *marked, &ui).code(), QEL_OK);
  EXPECT_TRUE(a->item.ignored);
  // Its folder, selected with its contents, reaches it: the parent's rules
  // again, shown.
  ASSERT_EQ(document->run_ignore_command(QEL_STR(u"ID_EDIT_UNIGNORE_CONFLICT"), *select({{sub, true}}), &ui).code(),
            QEL_OK);
  EXPECT_FALSE(d->item.ignored);
  EXPECT_TRUE(passes(d));
  // A selection keeps the position of an item it hides: unignoring it
  // there reaches it too.
  ASSERT_EQ(document->run_ignore_command(QEL_STR(u"ID_EDIT_UNIGNORE_CONFLICT"), *select({{at_a, false}}), &ui).code(),
            QEL_OK);
  EXPECT_FALSE(a->item.ignored);
  // By now a has been ignored, released by Undo, ignored again by Redo and unignored, and its
  // resolution still equals the one saved at the start.
  EXPECT_EQ(a->item.resolution_action, resolved);
  EXPECT_TRUE(passes(a));
  // A command name that is neither ignore nor unignore is refused, even with nothing selected.
  EXPECT_EQ(document->run_ignore_command(QEL_STR(u"ID_EDIT_COMPARE_AGAIN"), *select({}), &ui).code(),
            QEL_ERR_INVALID_PARAMETER);
}

TEST_F(FolderWrite, IgnoredByUserIsTheSamePresetOnOneItemWithoutAStamp) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  QxFolderItemNode* a = document->find_item(QEL_STR(u"a"));
  ASSERT_TRUE(a);
  // Holds the tree object while the raw pointer taken from it on the next line is in use.
  QxObjectPtr held = a->item.get_tree_object();
  auto* object = dynamic_cast<QxFolderDiffTreeObject*>(held.get());
  ASSERT_TRUE(object);
  const SFolderMergeRule resolved = a->item.resolution_action;
  // Read before both calls and compared after them, so a call that counted as an operation would
  // show.
  const uint64_t operations = document->get_command_processor()->operation_counter();
  EXPECT_TRUE(document->set_ignored_by_user(object, true));
  EXPECT_TRUE(a->item.ignored);
  EXPECT_FALSE(document->item_passes_hiding_rules(object));
  // The result says that the call was carried out, not the new state: it is true for releasing the
  // item as well.
  EXPECT_TRUE(document->set_ignored_by_user(object, false));
  EXPECT_FALSE(a->item.ignored);
  EXPECT_EQ(a->item.resolution_action, resolved);
  EXPECT_EQ(document->get_command_processor()->operation_counter(), operations);
  EXPECT_FALSE(document->get_command_processor()->CanUndo());
  // No object is an accepted input and is answered with false.
  EXPECT_FALSE(document->set_ignored_by_user(nullptr, true));
}

TEST_F(FolderWrite, ResettingTheWrittenStateForgetsWhatWasWrittenOfTheSelection) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  SVqUserSettings settings;
  // Something has to be written first, or there would be nothing for the reset to forget.
  ASSERT_EQ(document->export_batch(&settings, &ui).code(), QEL_OK);
  // A missing item counts as not written as well. That is why all four items are first asserted to
  // be written: a later false then comes from the reset.
  const auto written = [&](const char16_t* item) {
    QxFolderItemNode* node = document->find_item(QelDescStr(item));
    return node && node->item.result_action.action != SQxBivaneRulesSet::kNone;
  };
  for (const char16_t* item : {u"a", u"b", u"sub", u"sub/d"}) ASSERT_TRUE(written(item)) << utf8(QelDescStr(item));
  const auto shown = [&](const char16_t* item) {
    QxObjectTreeIterator position;
    EXPECT_EQ(document->find_shown_item_by_path(QelDescStr(item), &ui, 5, position), QEL_OK);
    return position;
  };
  {
    QelSmartPtr<Doc::VisualSelection> selection(new Doc::VisualSelection(document.get()));
    // A folder with its contents, a file alone.
    selection->entries = {{shown(u"sub"), true}, {shown(u"b"), false}};
    ASSERT_EQ(document->reset_written_state(*selection, &ui).code(), QEL_OK);
  }
  // sub/d goes with sub because that entry includes its contents, while b was selected by itself.
  // a was in no entry and must keep its written state.
  EXPECT_FALSE(written(u"sub"));
  EXPECT_FALSE(written(u"sub/d"));
  EXPECT_FALSE(written(u"b"));
  EXPECT_TRUE(written(u"a"));
}

}  // namespace

namespace {

// Records the progress messages of its pieces of work.
class ProgressMessages final : public VqUserInterface {
 public:
  void set_progress_message(const QelDescStr& text) override { messages.push_back(utf8(text)); }
  std::vector<std::string> messages;
};

TEST_F(FolderWrite, DeletingWithProgressIsADeletingJobOverTheItems) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  SVqUserSettings settings;
  // Answers stored in advance under two neighbouring question numbers, so that the deletion does
  // not depend on an interface that overrides nothing but the progress text.
  settings.set_remembered_answer(QX_QUESTION_REMOVE_FILE, 1);
  settings.set_remembered_answer(QX_QUESTION_REMOVE_FILE + 1, 1);
  document->find_item(QEL_STR(u"a"))->item.marked = true;
  document->find_item(QEL_STR(u"sub/d"))->item.marked = true;
  QelSmartPtr<Doc::ItemIterator> marked = document->make_scope_iterator(1);
  ProgressMessages progress;
  // The 1 picks the side to delete from, the right one: right/a and right/sub/d go, while left/a
  // stays although the same item is marked. right/b stays because its item is not marked.
  ASSERT_EQ(document->delete_items(*marked, 1, &progress, &settings, true).code(), QEL_OK);
  // Comparing the whole list also rules out a second message, although two items are deleted.
  EXPECT_EQ(progress.messages, std::vector<std::string>{"Deleting..."});
  EXPECT_FALSE(std::filesystem::exists(path("right/a")));
  EXPECT_FALSE(std::filesystem::exists(path("right/sub/d")));
  EXPECT_TRUE(std::filesystem::exists(path("left/a")));
  EXPECT_TRUE(std::filesystem::exists(path("right/b")));
}

}  // namespace

namespace {

// An iterator whose walk fails at once with the code it is given.
class FailingWalk final : public Doc::ItemIterator {
 public:
  explicit FailingWalk(int32_t code) : m_code(code) {}
  // A copy fails with the same code, so the outcome is the same whether a job walks the iterator
  // itself or a clone.
  QelSmartPtr<ItemIterator> clone() const override { return QelSmartPtr<ItemIterator>(new FailingWalk(m_code)); }
  // Never done, so a loop over it ends only through the code from next. The code given must
  // therefore be a failure; QEL_OK would keep such a loop running.
  bool is_done() const override { return false; }
  Position get_position() const override { return Position(); }
  int32_t next(VqUserInterface*, Position& out) override {
    out = Position();
    return m_code;
  }

 private:
  int32_t m_code;
};

// Outside the test because the hook's lambda captures nothing and can write only to something
// global. It outlives the test, so it is cleared before use.
std::vector<std::pair<int32_t, std::string>> g_reported;

// Notes whether its views were held while a failure was reported.
class HeldViews final : public VqUserInterface {
 public:
  // Stores true for a hold and false for a release, so {true, false} reads as held once and then
  // given back.
  void suspend_updates(bool suspend) override { calls.push_back(suspend); }
  std::vector<bool> calls;
};

TEST_F(FolderWrite, AReportingJobShowsItsFailureButNotACancellation) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  // The hook is global state: the one that was set before is kept, to be put back when both jobs
  // have run.
  const QxResultReporter previous = set_result_report_hook(
      [](int32_t code, const QelDescStr& text, bool, const QelDescStr&) { g_reported.emplace_back(code, utf8(text)); });
  g_reported.clear();
  for (const int32_t code : {QEL_ERR_ACCESS_DENIED, QEL_ERR_CANCELED}) {
    FailingWalk walk(code);
    Doc::SJobPlan plan;
    plan.run_phase = true;
    HeldViews views;
    // The function to call per item can be null here, as the walk fails before it yields an item.
    // The job returns the walk's code in both rounds; they differ only in what is shown.
    EXPECT_EQ(folder_jobs::list_and_estimate_reporting(*document, nullptr, walk, plan, nullptr, &views, nullptr).code(),
              code);
    EXPECT_EQ(views.calls, code == QEL_ERR_CANCELED ? std::vector<bool>{} : (std::vector<bool>{true, false}));
  }
  // Restored before the assertion below, which would leave the test on failure and skip it.
  set_result_report_hook(previous);
  // Two jobs failed but one report arrived: the cancellation was passed back without being shown.
  ASSERT_EQ(g_reported.size(), 1u);
  EXPECT_EQ(g_reported[0].first, QEL_ERR_ACCESS_DENIED);
}

}  // namespace

namespace {

// Notes, per item, whether the document's background comparisons were held.
struct HeldNotes {
  Doc* document = nullptr;
  std::vector<bool> held;
};

// Called by the job for each item, with the pointer given to list_and_estimate arriving as data;
// that pointer has to be a HeldNotes. Returning QEL_OK lets the walk go on to the next item.
int32_t note_held(QelSmartPtr<QelContinuation>&, const QxObjectTreeIterator&, QxFolderDiffTreeObject*,
                  SVqUserSettings*, VqUserInterface*, void* data) {
  auto& notes = *static_cast<HeldNotes*>(data);
  // Has to be read during the job: once it ends, the scheduler is back in its earlier state and
  // the hold can no longer be seen.
  notes.held.push_back(notes.document->scheduler().stopping);
  return QEL_OK;
}

TEST_F(FolderWrite, AJobHoldsTheBackgroundComparisonsAndGivesBackOnlyWhatItHeld) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  // The first round starts with the scheduler running and must end so; the second pauses it
  // beforehand and must find it still paused.
  for (const bool paused_before : {false, true}) {
    if (paused_before) document->scheduler().pause(&ui);
    ASSERT_EQ(document->scheduler().stopping, paused_before);
    HeldNotes notes{document.get(), {}};
    Doc::SJobPlan plan;
    plan.mode = 0;
    plan.run_phase = true;
    QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
    ASSERT_EQ(folder_jobs::list_and_estimate(*document, note_held, *all, plan, &notes, &ui, nullptr).code(), QEL_OK);
    // Without this, a job that met no item would pass the next check, since an empty list also
    // holds no false.
    ASSERT_FALSE(notes.held.empty());
    EXPECT_EQ(std::count(notes.held.begin(), notes.held.end(), false), 0) << paused_before;
    // A scheduler paused before the job stays paused.
    EXPECT_EQ(document->scheduler().stopping, paused_before);
  }
  // The second round left the scheduler paused. It has to run again here, or the last check could
  // not tell whether the failing job gave it back.
  document->scheduler().resume();
  // A failing job gives it back too.
  FailingWalk walk(QEL_ERR_ACCESS_DENIED);
  Doc::SJobPlan plan;
  plan.run_phase = true;
  EXPECT_EQ(folder_jobs::list_and_estimate(*document, nullptr, walk, plan, nullptr, &ui, nullptr).code(),
            QEL_ERR_ACCESS_DENIED);
  EXPECT_FALSE(document->scheduler().stopping);
}

}  // namespace

namespace {

TEST_F(FolderWrite, OnlyAWriteJobNeedsTheMergeOfAnItemResolvedByAMerge) {
  const QelSmartPtr<Doc> document = open_with_merged_item();
  ASSERT_TRUE(document);
  const QxObjectPtr m = tree_object_of(*document, u"m");
  const QxObjectPtr a = tree_object_of(*document, u"a");
  auto* merged = static_cast<QxFolderDiffTreeObject*>(m.get());
  auto* copied = static_cast<QxFolderDiffTreeObject*>(a.get());
  // Job kind 4 is the write job. Kinds 2 and 0 show that the same merged item needs no merge in
  // other jobs, and the last two rows that a copied item or no object needs none even in a write.
  const struct {
    int32_t job_kind;
    QxFolderDiffTreeObject* object;
    bool needed;
  } cases[] = {{4, merged, true}, {2, merged, false}, {0, merged, false}, {4, copied, false}, {4, nullptr, false}};
  for (const auto& c : cases)
    EXPECT_EQ(document->needs_merge_write(c.job_kind, c.object), c.needed) << c.job_kind << " " << (c.object == merged);
  // Both items have something to write, so the false for the copied one above does not mean that
  // it is left out of the write.
  EXPECT_TRUE(document->has_write_actions(merged));
  EXPECT_TRUE(document->has_write_actions(copied));
}

}  // namespace

namespace {

// Notes the kinds of the pieces of work begun on it.
class WorkKinds final : public VqUserInterface {
 public:
  void begin_work(int32_t kind) override { kinds.push_back(kind); }
  std::vector<int32_t> kinds;
};

TEST_F(FolderWrite, AJobShowsItsProgressAtOnceWithTheEstimateWhenItStartsByEstimating) {
  three_way_tree();
  const QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
  ASSERT_TRUE(document);
  // The two rounds differ only in estimating, so a different first kind of work can come from
  // nothing else.
  for (const bool estimating : {true, false}) {
    Doc::SJobPlan plan;
    plan.mode = 0;
    plan.estimating = estimating;
    plan.estimate_phase = false;
    plan.run_phase = true;
    WorkKinds work;
    // The notes are not checked in this test, but note_held writes through the pointer it is given
    // and so needs them.
    HeldNotes notes{document.get(), {}};
    QelSmartPtr<Doc::ItemIterator> all = document->make_scope_iterator(0);
    ASSERT_EQ(folder_jobs::list_and_estimate(*document, note_held, *all, plan, &notes, &work, nullptr).code(), QEL_OK);
    // Asserted first because front() on an empty vector is undefined.
    ASSERT_FALSE(work.kinds.empty());
    // Only the first piece of work is checked, as that is what shows at once: kind 3 when the job
    // starts by estimating, kind 1 when it does not.
    EXPECT_EQ(work.kinds.front(), estimating ? 3 : 1);
  }
}

}  // namespace
