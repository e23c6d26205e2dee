// The base document: closing with question 38, the event dispatch, the
// item watches over a real folder, the loaded check, the action after an
// export, and the silent user interface's answers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/core/qel_error_codes.h"
#include "test_doc_fixture.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_user_settings.h"

namespace {

// Puts the base document through closing, events, file watches, loading checks and export actions
// without showing a window. TestDocument lets a test preset its sources, errors and save result,
// and records what it was asked to save, while a scripted or silent user interface supplies the
// answers. Outcomes are read from error codes, from those records and from watchers that count
// events. The last tests use a registry of window functions reached by key through free functions;
// it outlives a test's locals, so functions that capture locals are removed before the test ends.
// Texts are compared in wide form by same_text.
bool same_text(const QelDescStr& a, const QelDescStr& b) { return a.to_wide() == b.to_wide(); }

// Answers every question with a scripted button (or cancels) and records
// the questions and messages.
class ScriptedUi final : public VqUserInterface {
 public:
  QelError ask_question(const QelDescStr& message, const VqAnswerSet*, int32_t, bool* remember, int32_t& answer,
                        int32_t) override {
    // Recorded before the cancel check, so that a cancelled question is counted as well.
    questions.push_back(message);
    // Reports that the user did not tick the box to remember, so the next question is asked
    // afresh. The pointer may be null and is checked first.
    if (remember) *remember = false;
    // Returns with answer untouched; the caller has to go by the error code.
    if (cancel) return QelError(QEL_ERR_CANCELED);
    answer = button;
    return QelError(QEL_OK);
  }
  bool keep_going() override { return true; }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  void begin_work(int32_t) override {}
  void end_work() override {}
  int32_t show_message(const wxString& message, const wxString&, int32_t style, int32_t) override {
    // Converted to the same type as the questions, so that same_text can compare both.
    messages.push_back(QelDescStr(message));
    styles.push_back(style);
    return 4;
  }
  IQxMainFrame* get_frame() override { return frame; }

  // Number of the scripted answer, whose meaning depends on the question. On closing, 1 saves and
  // 0 closes without saving; on delivery to a parent, 1 hands over and 0 refuses.
  int32_t button = 0;
  bool cancel = false;
  IQxMainFrame* frame = nullptr;
  std::vector<QelDescStr> questions, messages;
  std::vector<int32_t> styles;
};

TEST(DocumentClose, UnmodifiedAndLockedViewsAskNothing) {
  QxHeadlessApp app;
  ScriptedUi ui;
  TestDocument unmodified(&app, 5);
  EXPECT_EQ(unmodified.close(nullptr, &ui, false).code(), QEL_OK);
  app.locked_ui = true;
  TestDocument view(&app, 1);
  view.set_modified(true);
  EXPECT_EQ(view.close(nullptr, &ui, false).code(), QEL_OK);
  // Covers both documents above: one has no changes, the other has changes but is a view in a
  // locked interface.
  EXPECT_TRUE(ui.questions.empty());
  // Locked, but an editable document still asks.
  TestDocument edit(&app, 2);
  edit.set_modified(true);
  // The script still holds button 0, so the close succeeds without a save and realized stays
  // empty.
  EXPECT_EQ(edit.close(nullptr, &ui, false).code(), QEL_OK);
  ASSERT_EQ(ui.questions.size(), 1u);
  EXPECT_TRUE(same_text(ui.questions[0], QelDescStr(u"'left.txt' was modified.\nDo you want to save it, close "
                                                    u"without saving or continue editing?")));
  EXPECT_TRUE(edit.realized.empty());
}

// Counts the closing events. The count shows whether a close really went through, which the error
// code alone does not tell: a query returns QEL_OK too.
class ClosingWatcher final : public IQxBvDocumentEvents {
 public:
  void on_document_being_closed(QxBvDocument*) override { ++closed; }
  void on_object_destroyed(QelWatchable*) override { ++destroyed; }
  int32_t closed = 0, destroyed = 0;
};

TEST(DocumentClose, AnswersSaveCloseOrCancel) {
  QxHeadlessApp app;
  ScriptedUi ui;
  TestDocument document(&app, 5);
  ClosingWatcher watcher;
  QelWatcherBase record(&watcher);
  // Ties the watcher to the document through the record, which forwards events to it. From here on
  // a completed close raises watcher.closed.
  document.add_watcher(&record, &document);
  document.set_modified(true);

  ui.button = 0;  // "Close _Without Saving"
  EXPECT_EQ(document.close(nullptr, &ui, false).code(), QEL_OK);
  EXPECT_TRUE(document.realized.empty());
  EXPECT_EQ(watcher.closed, 1);

  ui.cancel = true;  // "_Cancel"
  // The document still counts as modified after the close above, so the same object can be asked
  // again. Cancelling must not send the closing event, and the count stays at 1.
  EXPECT_EQ(document.close(nullptr, &ui, false).code(), QEL_ERR_CANCELED);
  EXPECT_EQ(watcher.closed, 1);

  // "_Save": the save format, and a failed save keeps the document open
  // with its message shown.
  ui.cancel = false;
  ui.button = 1;
  // The result that the scripted save will give. The attempt is recorded in realized even though
  // it fails, which is how the direction, mode and format can be checked below.
  document.save_result = QelSavedError(QelError(QEL_ERR_ACCESS_RIGHTS, QEL_STR(u"disk says no")));
  EXPECT_EQ(document.close(nullptr, &ui, false).code(), QEL_ERR_ACCESS_RIGHTS);
  ASSERT_EQ(document.realized.size(), 1u);
  EXPECT_EQ(document.realized[0].direction, QX_DIRECTION_OUTPUT);
  // Saving on close uses mode 2. The export in AfterActionBySettingAndAction ends up with mode 0.
  EXPECT_EQ(document.realized[0].mode, 2);
  EXPECT_EQ(document.realized[0].format, QxOutputFormat::result);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_TRUE(same_text(ui.messages[0],
                        QelDescStr(u"Could not save the document because of the following error:\ndisk says no")));
  EXPECT_EQ(ui.styles[0], wxOK | wxICON_ERROR);
  EXPECT_EQ(watcher.closed, 1);

  // The base's realize of a merge whose conflicts nobody answered (no
  // user interface reaches it) refuses the save: the document stays open
  // and says why.
  document.base_realize = true;
  // save_result still holds "disk says no" at this point. That makes the later check on the
  // message meaningful: the old description must not turn up in the new one.
  EXPECT_EQ(document.close(nullptr, &ui, false).code(), QEL_ERR_CONFLICT);
  ASSERT_EQ(ui.messages.size(), 2u);
  // The code's own text, not the description of the failed save before.
  const std::string shown(ui.messages[1].to_wx_string().utf8_str());
  // Searching backwards from position 0 can match at the very start and nowhere else, so a result
  // of 0 means that the text begins with this sentence.
  EXPECT_EQ(shown.rfind("Could not save the document because of the following error:\n", 0), 0u) << shown;
  EXPECT_NE(shown.find("Conflict detected"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("disk says no"), std::string::npos) << shown;
  EXPECT_EQ(watcher.closed, 1);
  document.base_realize = false;

  // Query only: no closing event, no hand-over.
  document.save_result = QelSavedError(QelError(QEL_OK));
  // The script still answers 1, so a save is chosen and now succeeds. With the last argument true
  // the document is merely asked whether it could close, and the watcher is not told.
  EXPECT_EQ(document.close(nullptr, &ui, true).code(), QEL_OK);
  EXPECT_EQ(watcher.closed, 1);
}

TEST(DocumentClose, SilentInterfaceTakesAndKeepsDefaults) {
  QxHeadlessApp app;
  TestDocument document(&app, 5);
  document.set_modified(true);
  SVqUserSettings settings;
  VqNoUserInterface& silent = vq_no_user_interface();
  EXPECT_EQ(document.close(&settings, &silent, false).code(), QEL_OK);
  ASSERT_EQ(document.realized.size(), 1u);  // 38's default saves
  // 38 offers no "Do not ask again": its default is not kept.
  EXPECT_EQ(settings.get_remembered_answer(QX_QUESTION_MODIFIED_ON_CLOSE), VQ_ANSWER_NONE);

  // Every question of the table takes its default; a rememberable one keeps
  // it, the others (the questions without a skip button) ask again.
  struct Case {
    // The arguments field says how many texts are to be filled into the question, 0 or 1. The kept
    // field says whether the default should be found among the remembered answers afterwards.
    int32_t id, expected, arguments;
    bool kept;
  } cases[] = {{QX_QUESTION_SAVE_THROUGH_PARENT, 1, 0, false}, {QX_QUESTION_INCLUSIVE_MERGE, 0, 0, true},
               {QX_QUESTION_SAVE_EVEN_IF_MISSING, 0, 0, false}, {VQ_QUESTION_CHECKOUT, 1, 1, true},
               {QX_QUESTION_REMOVE_FOLDER, 0, 1, false}, {QX_QUESTION_REMOVE_FOLDER + 1, 0, 1, true},
               {QX_QUESTION_REMOVE_FULL_FOLDER, 0, 1, false}, {QX_QUESTION_REMOVE_FULL_FOLDER + 1, 0, 1, true},
               {QX_QUESTION_REMOVE_FILE, 0, 1, false}, {QX_QUESTION_REMOVE_FILE + 1, 0, 1, true},
               {QX_QUESTION_REMOVE_PROTECTED_FILE, 0, 1, false}, {QX_QUESTION_REMOVE_PROTECTED_FILE + 1, 0, 1, true}};
  const QelDescStr argument(u"x");
  for (const Case& c : cases) {
    // New settings for each row, so that an answer kept by one question cannot decide a later one.
    SVqUserSettings fresh;
    int32_t answer = VQ_ANSWER_NONE;
    EXPECT_EQ(fresh.validate_yesno_question(&silent, c.id, answer, &argument, c.arguments,
                                            SVqUserSettings::kRememberAsQuestion).code(),
              QEL_OK);
    EXPECT_EQ(answer, c.expected) << c.id;
    // Checks both directions: a kept question must have stored exactly its default, the others
    // must have stored nothing. The removal questions come in pairs, where id asks again and id +
    // 1 is kept.
    EXPECT_EQ(fresh.get_remembered_answer(c.id), c.kept ? c.expected : VQ_ANSWER_NONE) << c.id;
  }
  // The removals with a skip button are answered in advance by keyword.
  SVqUserSettings answered;
  // One yes covers the whole comma-separated list. The two keywords set the protected file and the
  // full folder, and the plain folder, which is not listed, stays unanswered.
  ASSERT_EQ(answered.parse_answers(QelDescStr(u"yes:fm-rm-ro-file,fm-rm-f-folder")).code(), QEL_OK);
  EXPECT_EQ(answered.get_remembered_answer(QX_QUESTION_REMOVE_PROTECTED_FILE + 1), VQ_ANSWER_POSITIVE);
  EXPECT_EQ(answered.get_remembered_answer(QX_QUESTION_REMOVE_FULL_FOLDER + 1), VQ_ANSWER_POSITIVE);
  EXPECT_EQ(answered.get_remembered_answer(QX_QUESTION_REMOVE_FOLDER + 1), VQ_ANSWER_NONE);
  EXPECT_EQ(silent.show_message(QelDescStr(u"m"), QelDescStr(u"t"), wxOK), 16);
  EXPECT_EQ(silent.push_scale(0, 10, 0, 0), 0u);
  int32_t index = 0;
  EXPECT_EQ(silent.prompt_text_in_combo(QelDescStr(u"p"), wxArrayString(), index, QelDescStr(u"t"), 0, nullptr).code(),
            QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(silent.get_parent_window(), nullptr);
  EXPECT_EQ(silent.get_frame(), nullptr);
  EXPECT_TRUE(silent.is_logging_enabled());
}

// Turns each callback into a number so that the whole sequence can be compared as one list. 0
// stands for destruction, 1000 plus the value for object events, and numbers from 2000 for
// document events.
class RecordingWatcher final : public IQxBvDocumentEvents {
 public:
  void on_object_destroyed(QelWatchable*) override { seen.push_back(0); }
  void on_object_event(QelWatchable*, int32_t value) override { seen.push_back(1000 + value); }
  // The factor 100 keeps saved events apart from the other document codes: value 2 gives 2200,
  // whereas adding it plainly would give 2002, the code expected for the start of a reload. A null
  // document would show as -1.
  void on_document_saved(QxBvDocument* d, int32_t value) override { seen.push_back(d ? 2000 + value * 100 : -1); }
  void on_document_being_closed(QxBvDocument*) override { seen.push_back(2001); }
  void on_document_reloaded(QxBvDocument*, const QelWatcherEvent& e) override { seen.push_back(e.kind()); }
  void on_document_snapshots(QxBvDocument*, const QelWatcherEvent&) override { seen.push_back(2004); }
  void on_document_unrelated_data(QxBvDocument*, const QelWatcherEvent&) override { seen.push_back(2005); }
  std::vector<int32_t> seen;
};

TEST(DocumentEvents, DispatchByCode) {
  QxHeadlessApp app;
  RecordingWatcher watcher;
  QelWatcherBase record(&watcher);
  {
    // The inner block ends the document while watcher and record are still alive, so that its
    // destruction can be recorded as the final 0.
    TestDocument document(&app, 3);
    document.add_watcher(&record, &document);
    document.notify(QxObjectEvent(7));
    document.notify(QxBivaneDocumentSavedEvent());
    document.notify(QxBvDocumentBeingClosedEvent());
    document.notify(QxBvDocumentReloadEvent(QxDocumentEvent::reload_begins, 0));
    document.notify(QxBvDocumentReloadEvent(QxDocumentEvent::reloaded, 0));
    document.notify(QxBvDocumentSnapshotsEvent(0));
    document.notify(QxBvDocumentUnrelatedDataEvent(0));
    document.notify(QelWatcherEvent(1999));  // unknown: ignored
    // The event is sent through a base class pointer after cloning. It must still arrive as an
    // object event with its value, 1000 + 3 = 1003.
    std::unique_ptr<QelWatcherEvent> copy(QxObjectEvent(3).clone());
    document.notify(*copy);
  }  // destruction event last
  const std::vector<int32_t> expected{1007, 2200, 2001, 2002, 2003, 2004, 2005, 1003, 0};
  EXPECT_EQ(watcher.seen, expected);
  // The document's end has to detach the record, which would otherwise refer to an object that is
  // gone.
  EXPECT_FALSE(record.is_attached());
}

TEST(DocumentWatches, RefreshKeepsHandlesAndDropsUnlisted) {
  register_local_file_system_plugin();
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/bivane-doc-watch-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  std::ofstream(folder + "/a.txt") << "a";
  std::ofstream(folder + "/b.txt") << "b";
  // Builds a new URL object on each call. Lookups with it succeed because watches are found by the
  // address they stand for and not by object identity.
  auto url = [&](const char* name) {
    const std::string path = folder + "/" + name;
    return make_local_url(QelDescStr(path.c_str(), static_cast<int64_t>(path.size()), QelEncoding::utf8), false);
  };
  QxHeadlessApp app;
  {
    TestDocument document(&app, 3);
    document.watched_urls.push_back(url("a.txt"));
    document.watched_urls.push_back(url("b.txt"));
    document.refresh_item_watches();
    ASSERT_EQ(document.watch_count(), 2u);
    ASSERT_NE(document.watch_queue(), nullptr);
    IQxDCFileSystem::KeepAlive* a = document.watch_handle(url("a.txt").get());
    IQxDCFileSystem::KeepAlive* b = document.watch_handle(url("b.txt").get());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Same list, new URL objects: the same handles.
    document.watched_urls = CQELList<QxUrlPtr>();
    document.watched_urls.push_back(url("a.txt"));
    document.watched_urls.push_back(url("b.txt"));
    // The old and the new list name the same files, so the refresh has to match them up and keep
    // the running watches. Equal handle pointers show that neither was closed and opened again.
    document.refresh_item_watches();
    EXPECT_EQ(document.watch_handle(url("a.txt").get()), a);
    EXPECT_EQ(document.watch_handle(url("b.txt").get()), b);
    document.watched_urls = CQELList<QxUrlPtr>();
    // With nothing listed any more, the refresh has to drop both watches. The block then ends the
    // document before the folder is deleted.
    document.refresh_item_watches();
    EXPECT_EQ(document.watch_count(), 0u);
  }
  std::filesystem::remove_all(folder);
}

// Keeps what show_document was given, so that the test can check the arguments, and counts the
// refreshes.
class Frame final : public IQxMainFrame {
 public:
  QelError show_document(QxBvDocument* document, int32_t value, int32_t& page, void*) override {
    shown = document;
    given_value = value;
    given_page = page;
    return QelError(QEL_OK);
  }
  void refresh() override { ++refreshed; }
  QxBvDocument* shown = nullptr;
  int32_t given_value = 0, given_page = 0, refreshed = 0;
};

TEST(DocumentActions, AfterActionBySettingAndAction) {
  QxHeadlessApp app;
  TestDocument document(&app, 5);
  ScriptedUi ui;
  Frame frame;
  SVqUserSettings simulate;
  // Simulation is switched on through a remembered answer. Action 2 then reports success without
  // saving, while the same action further down, without these settings, leaves one entry in
  // realized.
  simulate.set_remembered_answer(QX_QUESTION_SIMULATE, 1);
  EXPECT_EQ(document.after_action(2, 0, &simulate, &ui, nullptr, nullptr).code(), QEL_OK);
  EXPECT_TRUE(document.realized.empty());
  // The scripted interface has no frame yet, so there is nowhere to show the document. That counts
  // as success and not as an error.
  EXPECT_EQ(document.after_action(1, 0, nullptr, &ui, nullptr, nullptr).code(), QEL_OK);  // no frame
  ui.frame = &frame;
  EXPECT_EQ(document.after_action(1, 0, nullptr, &ui, nullptr, nullptr).code(), QEL_OK);
  EXPECT_EQ(frame.shown, &document);
  EXPECT_EQ(frame.given_value, 1);
  EXPECT_EQ(frame.given_page, -6);
  EXPECT_EQ(document.after_action(2, 0, nullptr, &ui, nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(document.realized.size(), 1u);
  EXPECT_EQ(document.realized[0].mode, 0);
  // This action is expected to succeed with neither a frame setting nor a save of its own being
  // checked.
  EXPECT_EQ(document.after_action(13, 0, nullptr, &ui, nullptr, nullptr).code(), QEL_OK);
}

TEST(DocumentLoaded, CheckLoadedBySourcesCoordinatorsAndQuestion8) {
  QxHeadlessApp app;
  TestDocument document(&app, 3);
  QelSavedError error;
  EXPECT_TRUE(document.check_loaded(nullptr, nullptr, error));
  // A source that has not answered is an error of state and is told apart from one that answered
  // with an error, which is set further down and reported under its own code.
  document.answers[2] = false;  // a source that has not answered yet
  EXPECT_FALSE(document.check_loaded(nullptr, nullptr, error));
  EXPECT_EQ(error.code(), QEL_ERR_BAD_STATE);
  EXPECT_TRUE(same_text(error.get_message(), QelDescStr(u"Document not yet loaded completely")));

  document.answers[2] = true;
  document.source_errors[1] = QelSavedError(QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"Item right missing")));
  // Each check gets a new record, so an error left from an earlier call cannot be taken for the
  // result of this one.
  QelSavedError missing;
  EXPECT_FALSE(document.check_loaded(nullptr, nullptr, missing));
  EXPECT_EQ(missing.code(), QEL_ERR_NOT_FOUND);
  SVqUserSettings accept;
  // The user's consent is given in advance. The source's error is unchanged, but the check now
  // passes.
  accept.set_remembered_answer(QX_QUESTION_SAVE_EVEN_IF_MISSING, 1);
  QelSavedError accepted;
  EXPECT_TRUE(document.check_loaded(&accept, nullptr, accepted));
  TestCoordinator coordinator;
  document.attach_coordinator(&coordinator);
  QelSavedError shown;
  // Passes without the remembered answer, because a coordinator is now attached. The return value
  // and the record have to be read apart: true does not mean that the record is empty.
  EXPECT_TRUE(document.check_loaded(nullptr, nullptr, shown));
  // The record keeps the source's error for the caller.
  EXPECT_EQ(shown.code(), QEL_ERR_NOT_FOUND);
}

TEST(DocumentParent, DeliverAsksQuestion2AndHandsOver) {
  QxHeadlessApp app;
  // Declared before the child, and so destroyed after it, which keeps the link valid for as long
  // as the child exists.
  TestDocument parent(&app, 3);
  TestDocument child(&app, 5);
  QxBivaneDocument::SFullDocOptions& full = child.get_full_options();
  full.options.set_parent_document(&parent);
  EXPECT_EQ(child.get_parent_document(), &parent);
  ScriptedUi ui;
  ui.button = 0;
  // Refusing the question counts as a cancel, and nothing reaches the parent.
  EXPECT_EQ(child.deliver_to_parent(&ui).code(), QEL_ERR_CANCELED);
  EXPECT_TRUE(parent.accepted.empty());
  ui.button = 1;
  EXPECT_EQ(child.deliver_to_parent(&ui).code(), QEL_OK);
  // Without a user interface there is nobody to ask and the document is handed over directly.
  // Together with the answer of 1 above this makes two deliveries.
  EXPECT_EQ(child.deliver_to_parent(nullptr).code(), QEL_OK);
  EXPECT_EQ(parent.accepted.size(), 2u);
  // A copy of the options links to the parent too; the link clears when
  // the parent goes.
  QxBivaneDocument::SOptions copy(full.options);
  EXPECT_EQ(copy.parent_document(), &parent);
}

TEST(DocumentWindows, NoEntryIsNotSupported) {
  IQxCoordinator* coordinator = nullptr;
  // Nothing is registered under this key yet, which is reported as an error code and not as a
  // crash or a null coordinator with success.
  EXPECT_EQ(qx_create_document_coordinator(QelDescStr(u"texts"), nullptr, nullptr, coordinator).code(),
            QEL_ERR_NOT_SUPPORTED);
  TestCoordinator made;
  SQxDocumentWindows windows;
  // Holds a reference to the local made. The entry must therefore be gone from the registry before
  // this test returns, which the unregister call near the end sees to.
  windows.create_coordinator = [&made](QxBivaneDocument*, QxFrame*) -> IQxCoordinator* { return &made; };
  qx_register_document_windows(QelDescStr(u"texts"), windows);
  EXPECT_EQ(qx_create_document_coordinator(QelDescStr(u"texts"), nullptr, nullptr, coordinator).code(), QEL_OK);
  EXPECT_EQ(coordinator, &made);
  // The key is known now, but its entry has no open_window function. That gives the same code as
  // an unknown key.
  EXPECT_EQ(qx_open_document_window(QelDescStr(u"texts"), QelDescStr(u"statistics"), {}).code(),
            QEL_ERR_NOT_SUPPORTED);
  // The option-set dialog of a document goes through the same registry.
  QxHeadlessApp app;
  QxBivaneDocumentType texts(QelDescStr(u"texts"), true, false);
  TestDocument document(&app, 3, &texts);
  EXPECT_EQ(document.show_options_sets_dialog(nullptr, 0).code(), QEL_ERR_NOT_SUPPORTED);
  int32_t opened = 0;
  windows.open_window = [&opened](const QelDescStr& name, const SQxDocumentWindowRequest& request) {
    // Counts a call only when both the window name and the document are right, so opened also
    // checks the request.
    opened += name.to_wide() == QelDescStr(u"options_sets").to_wide() && request.document ? 1 : 0;
    return QelError(QEL_OK);
  };
  qx_register_document_windows(QelDescStr(u"texts"), windows);
  EXPECT_EQ(document.show_options_sets_dialog(nullptr, 0).code(), QEL_OK);
  EXPECT_EQ(opened, 1);
  // One update after two calls: the first one, which found no window function, did not make the
  // application re-synchronise.
  EXPECT_EQ(app.updates, 1);
  // After the dialog the application re-synchronises the document and the
  // main frame, when there is one, is refreshed.
  Frame frame;
  app.main_frame = &frame;
  EXPECT_EQ(document.show_options_sets_dialog(nullptr, 0).code(), QEL_OK);
  EXPECT_EQ(app.updates, 2);
  EXPECT_EQ(frame.refreshed, 1);
  // A viewer is asked for with the page's coordinator, the placeholder and
  // the creation record, all passed on as given.
  SQxViewerCreation seen;
  QelDescStr seen_placeholder;
  IQxCoordinator* seen_coordinator = nullptr;
  windows.create_viewer = [&](QxBivaneDocument*, IQxCoordinator* for_coordinator, wxWindow*,
                              const QelDescStr& placeholder, const SQxViewerCreation& creation) -> QxDiffViewer* {
    seen = creation;
    seen_placeholder = placeholder;
    seen_coordinator = for_coordinator;
    // Returning null makes the caller report QEL_ERR_FAILED. That differs from
    // QEL_ERR_NOT_SUPPORTED, which would mean that no function was registered to make a viewer.
    return nullptr;
  };
  qx_register_document_windows(QelDescStr(u"texts"), windows);
  QxDiffViewer* viewer = nullptr;
  SQxViewerCreation creation;
  creation.first_flag = true;
  creation.slot = 2;
  creation.kind = 5;
  creation.coordinator = &made;
  EXPECT_EQ(qx_create_document_viewer(QelDescStr(u"texts"), &document, &made, nullptr, QelDescStr(u"fnMergeFile0Window"),
                                      creation, viewer)
                .code(),
            QEL_ERR_FAILED)
      << "no viewer made";
  EXPECT_TRUE(seen.first_flag);
  // This flag was not set in the creation record and must arrive as its default, which shows that
  // the two flags are not mixed up.
  EXPECT_FALSE(seen.second_flag);
  EXPECT_EQ(seen.slot, 2);
  EXPECT_EQ(seen.kind, 5);
  EXPECT_EQ(seen.coordinator, &made);
  EXPECT_EQ(seen_coordinator, &made);
  EXPECT_EQ(seen_placeholder.to_wide(), QelDescStr(u"fnMergeFile0Window").to_wide());
  // A merging registration replaces what it sets and keeps the rest; a
  // whole registration replaces everything.
  SQxDocumentWindows more;
  more.create_data_object = []() -> wxDataObject* { return nullptr; };
  qx_merge_document_windows(QelDescStr(u"texts"), more);
  EXPECT_EQ(qx_create_document_coordinator(QelDescStr(u"texts"), nullptr, nullptr, coordinator).code(), QEL_OK);
  EXPECT_EQ(document.show_options_sets_dialog(nullptr, 0).code(), QEL_OK);
  // The third counted opening. The merged entry did not set open_window, so the earlier function
  // has to be still in place.
  EXPECT_EQ(opened, 3);
  qx_register_document_windows(QelDescStr(u"texts"), more);
  EXPECT_EQ(qx_create_document_coordinator(QelDescStr(u"texts"), nullptr, nullptr, coordinator).code(),
            QEL_ERR_NOT_SUPPORTED);
  qx_unregister_document_windows(QelDescStr(u"texts"));
  EXPECT_FALSE(qx_has_document_windows(QelDescStr(u"texts")));
  EXPECT_EQ(document.show_options_sets_dialog(nullptr, 0).code(), QEL_ERR_NOT_SUPPORTED);
}

TEST(DocumentWindows, ANamedWindowOutlivesTheOpenWindowsMergedLater) {
  const QelDescStr key(u"texts");
  int32_t bar = 0;
  int32_t others = 0;
  qx_register_document_window(key, QelDescStr(u"status_bar"), [&bar](const SQxDocumentWindowRequest& request) {
    // Adds the number of texts instead of 1, so the total shows that the request arrived with its
    // content: two texts give 2.
    bar += int32_t(request.texts.size());
    return QelError(QEL_OK);
  });
  SQxDocumentWindows windows;
  windows.open_window = [&others](const QelDescStr&, const SQxDocumentWindowRequest&) {
    ++others;
    return QelError(QEL_ERR_NOT_SUPPORTED);
  };
  // Both ways of registering are tried after the named window. The whole registration replaces the
  // entry's functions, yet the named window must survive it as well.
  qx_merge_document_windows(key, windows);
  qx_register_document_windows(key, windows);
  SQxDocumentWindowRequest request;
  request.texts = {QelDescStr(u"a"), QelDescStr(u"b")};
  EXPECT_EQ(qx_open_document_window(key, QelDescStr(u"status_bar"), request).code(), QEL_OK);
  // The code alone would not show that open_window was reached, since an unknown window gives the
  // same one. The counter others settles it.
  EXPECT_EQ(qx_open_document_window(key, QelDescStr(u"statistics"), request).code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(bar, 2);
  EXPECT_EQ(others, 1) << "other names still reach open_window";
  EXPECT_EQ(qx_open_document_window(QelDescStr(u"images"), QelDescStr(u"status_bar"), request).code(),
            QEL_ERR_NOT_SUPPORTED)
      << "named for its key only";
  // An empty function forgets the window; so does forgetting the key.
  qx_register_document_window(key, QelDescStr(u"status_bar"), {});
  EXPECT_EQ(qx_open_document_window(key, QelDescStr(u"status_bar"), request).code(), QEL_ERR_NOT_SUPPORTED);
  // With the named window forgotten, its name falls through to open_window like any other, which
  // raises the count from 1 to 2.
  EXPECT_EQ(others, 2);
  qx_register_document_window(key, QelDescStr(u"status_bar"), [&bar](const SQxDocumentWindowRequest&) {
    ++bar;
    return QelError(QEL_OK);
  });
  qx_unregister_document_windows(key);
  EXPECT_EQ(qx_open_document_window(key, QelDescStr(u"status_bar"), request).code(), QEL_ERR_NOT_SUPPORTED);
  // Still the 2 from the first opening. Had the window outlived its key, the function registered
  // last would have made it 3.
  EXPECT_EQ(bar, 2);
}

}  // namespace
