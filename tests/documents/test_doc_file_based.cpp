// The file-based document over real files: which sources a reload takes
// (the check flag, one slot, touched files, never the output), the question
// that may keep the work, what an unloaded source forgets, the work at risk
// of new options, and how new options are taken (nothing for equal ones,
// 2008 then 2006, recompare or reload).
#include "documents/doc_file_based_document.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "documents/doc_filters.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "options/sets/options_all_documents.h"
#include "test_doc_fixture.h"
#include "test_doc_stubs.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"

namespace {

// A file-based document cut down to what a reload and an options change call: it opens real files
// but compares nothing, and records each unload, discard and recompute in public members. Tests
// set loaded, recompare, hides_actions and save_target directly to steer the base class, then read
// the records back.
class TestFileDocument final : public TestDocumentStubs<QxBivaneFileBasedDocument> {
 public:
  TestFileDocument(QxApp* app, int32_t kind) : TestDocumentStubs(app, nullptr) {
    m_full.options.kind = kind;
    // Each cache slot points at the description inside m_full rather than holding its own, so a
    // URL set through get_full_options() or set_source() is what the next load opens. The pointers
    // lead into this same object, so they hold only while it stays where it is.
    for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) cache[slot].description = &m_full.options.source(slot);
  }
  // Closing has to happen here and not in a base destructor: virtual calls made while closing
  // still reach the overrides of this class, and cache and m_full still exist.
  ~TestFileDocument() override { close_and_release(); }

  // Reads every source with a URL but the output (keeping its metadata).
  QelSavedError load_and_compare(VqUserInterface* ui) override {
    // Counted before anything can fail, so loads tells how many loads were attempted.
    ++loads;
    // The bound of 3 leaves out slot 3, the output. A slot without a URL is passed over with its
    // loaded flag untouched, and the first failure ends the loop with the earlier slots still
    // marked as loaded.
    for (int32_t slot = 0; slot < 3; ++slot) {
      IQxDCVFSUrl* url = m_full.options.source(slot).url.get();
      if (!url) continue;
      // Opening the stream also fills the slot's last_metadata, the record a later checked reload
      // needs to tell a touched file from an unchanged one.
      const QelSavedError opened = cache[slot].open_stream(url, ui, nullptr, SSourceCachedInformation::kReadMode);
      if (qel_is_error(opened.code())) return opened;
      loaded[slot] = true;
    }
    return QelSavedError(QelError(QEL_OK));
  }
  // Counted apart from unload_source(), so that a test can tell the unloading of everything at
  // once, done for new converters, from the slot by slot unloading of a reload.
  void unload_sources() override {
    unloaded_all += 1;
    for (bool& flag : loaded) flag = false;
  }
  void discard_work() override { ++discards; }
  // Only the tell flag is kept. The size of computes therefore also shows how often the
  // differences were asked for without a load.
  QelSavedError compute_differences(VqUserInterface*, bool tell) override {
    computes.push_back(tell);
    return QelSavedError(QelError(QEL_OK));
  }
  // The answer is a switch set by the test, independent of the two option sets, so the path taken
  // does not depend on which option was changed.
  bool options_need_recompare(const SQxBivaneAllDocumentsOptions&, const SQxBivaneAllDocumentsOptions&) override {
    return recompare;
  }
  bool is_source_loaded(int32_t slot) const override { return loaded[slot]; }
  void unload_source(int32_t slot) override {
    unloaded.push_back(slot);
    loaded[slot] = false;
  }
  QelSavedError set_source(int32_t slot, const SSourceDescription& source, VqUserInterface*) override {
    m_full.options.source(slot) = source;
    return QelSavedError(QelError(QEL_OK));
  }
  SFullDocOptions& get_full_options() override { return m_full; }
  SSourceCachedInformation* get_sources_cache() override { return cache; }
  QelSavedError initialise(QxApp*, const SOptions&, SSourceCachedInformation*, SQxBivaneAllDocumentsOptions*,
                           const SActivity&, uint32_t, uint32_t, VqUserInterface*) override {
    return unsupported();
  }
  QelSavedError get_content_object(int32_t, void*) override { return unsupported(); }
  QxUrlPtr get_output_document_url() const override { return save_target; }
  bool hides_resolution_actions() const override { return hides_actions; }

  SSourceCachedInformation cache[QX_SOURCE_SLOTS];
  bool loaded[QX_SOURCE_SLOTS] = {};
  std::vector<int32_t> unloaded;
  int32_t unloaded_all = 0;
  int32_t discards = 0;
  std::vector<bool> computes;
  bool recompare = false;
  bool hides_actions = false;
  QxUrlPtr save_target;

 private:
  SFullDocOptions m_full;
};

// Cancels every question it is asked, and counts them.
class CancellingUi final : public VqUserInterface {
 public:
  // The cancel is returned as an error and the answer parameter stays unset, so the caller has to
  // act on the code alone.
  QelError ask_question(const QelDescStr&, const VqAnswerSet*, int32_t, bool*, int32_t&, int32_t) override {
    ++questions;
    return QelError(QEL_ERR_CANCELED);
  }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  int32_t questions = 0;
};

QelDescStr desc(const std::string& text) {
  return QelDescStr(text.c_str(), static_cast<int64_t>(text.size()), QelEncoding::utf8);
}

// A merge of left and right into an output, three real files.
struct FileFixture : testing::Test {
  // The order matters: the files must exist before the load, the load records the metadata that
  // later checks compare with, and the watcher joins last so that its list starts empty.
  void SetUp() override {
    register_local_file_system_plugin();
    char pattern[] = "/tmp/bivane-doc-file-based-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // Slot 2 gets neither file nor URL. It stands for an absent source, which a load skips and
    // whose metadata mask stays 0.
    for (int32_t slot : {0, 1, 3}) {
      const std::string path = dir + "/" + names[slot];
      // The stream is a temporary, closed at the end of the statement, so the text is on disk
      // before the URL is opened.
      std::ofstream(path) << names[slot] << "\n";
      document.get_full_options().options.source(slot).set_url(make_local_url(desc(path), false).get());
    }
    ASSERT_EQ(document.load_and_compare(nullptr).code(), QEL_OK);
    watcher.watch(document);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // A fixed time in the past differs from that of the file just written, with no need to wait for
  // the clock, and the content stays the same, so only metadata gives the change away. Touching a
  // slot again after its reload would set the same time and show no change.
  void touch(int32_t slot) {
    ASSERT_EQ(system(("touch -d '2001-02-03 04:05:06' " + dir + "/" + names[slot]).c_str()), 0);
  }

  // Declared before the document, which takes its address, and so destroyed after it: the document
  // still has its application while closing.
  QxHeadlessApp app;
  TestFileDocument document{&app, 5};
  RecordingMergeWatcher watcher;
  std::string dir;
  const char* names[4] = {"left.txt", "right.txt", "", "out.txt"};
};

TEST_F(FileFixture, WithTheCheckFlagOnlyTouchedSourcesReload) {
  VqNoUserInterface ui;
  // Nothing changed: nothing asked, nothing reloaded.
  ASSERT_EQ(document.reload_sources(true, &ui).code(), QEL_OK);
  EXPECT_TRUE(document.unloaded.empty());
  EXPECT_EQ(document.loads, 1);
  EXPECT_TRUE(watcher.seen.empty());

  // The output never counts as changed; only the given slot is looked at.
  touch(3);
  touch(1);
  // Both slots 3 and 1 are touched by now, but mode 0 looks at slot 0 alone and finds nothing.
  // Mode 5 below matches none of the slots 0 to 3 and covers the sources together: it finds slot 1
  // and still leaves out the touched output.
  ASSERT_EQ(document.reload_sources_mode(true, 0, &ui).code(), QEL_OK);
  EXPECT_TRUE(document.unloaded.empty());
  ASSERT_EQ(document.reload_sources_mode(true, 5, &ui).code(), QEL_OK);
  EXPECT_EQ(document.unloaded, (std::vector<int32_t>{1}));
  EXPECT_EQ(document.discards, 1);
  // One load from SetUp and one from this reload; the call for slot 0 added none.
  EXPECT_EQ(document.loads, 2);  // the loaded document was refreshed
  ASSERT_EQ(watcher.seen.size(), 1u);
  EXPECT_EQ(watcher.seen[0].code, qx_event_kind(QxDocumentEvent::options_changed));
  EXPECT_TRUE(watcher.seen[0].first);  // sources_reloaded alone
  EXPECT_FALSE(watcher.seen[0].second || watcher.seen[0].third);

  // The reload read the touched file again: it no longer counts as changed.
  document.unloaded.clear();
  ASSERT_EQ(document.reload_sources(true, &ui).code(), QEL_OK);
  EXPECT_TRUE(document.unloaded.empty());

  // A source that is not loaded has changed.
  document.loaded[0] = false;
  ASSERT_EQ(document.reload_sources(true, &ui).code(), QEL_OK);
  EXPECT_EQ(document.unloaded, (std::vector<int32_t>{0}));
}

TEST_F(FileFixture, WithoutTheCheckFlagEverySlotReloads) {
  VqNoUserInterface ui;
  bool changed[QX_SOURCE_SLOTS] = {};
  bool any = false;
  // Without the check flag the slot argument 1 does not narrow the search: even slot 2, which has
  // no URL, and the output are reported as changed.
  ASSERT_EQ(document.find_changed_sources(false, 1, &ui, changed, any).code(), QEL_OK);
  EXPECT_TRUE(any);
  for (bool flag : changed) EXPECT_TRUE(flag);

  // What an unloaded source forgets: its stream, copies and metadata.
  document.cache[0].local_copy_url = make_local_url(desc(dir + "/copy.txt"), false);
  // These two hold before the reload, so the checks after it compare against a source that really
  // had something to forget.
  ASSERT_TRUE(document.cache[0].stream);
  ASSERT_NE(document.cache[0].last_metadata.mask, 0u);
  ASSERT_EQ(document.reload_sources(false, &ui).code(), QEL_OK);
  // Unlike a checked reload, this one unloads the empty slot 2 and the output slot 3 too.
  EXPECT_EQ(document.unloaded, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(document.loads, 2);
  EXPECT_EQ(document.cache[0].local_copy_url.get(), nullptr);
  // The refresh read the source again: a new stream and new metadata.
  EXPECT_TRUE(document.cache[0].stream);
  EXPECT_NE(document.cache[0].last_metadata.mask, 0u);
  EXPECT_EQ(document.cache[2].last_metadata.mask, 0u);
}

TEST_F(FileFixture, AModifiedDocumentKeepsItsWorkWhenTheQuestionIsDeclined) {
  CancellingUi ui;
  // The modified flag is what brings up the question. With slot 0 touched as well there is both a
  // reason to reload and work to lose, and the cancel must come back before anything is unloaded
  // or discarded.
  document.set_modified(true);
  touch(0);
  EXPECT_EQ(document.reload_sources(true, &ui).code(), QEL_ERR_CANCELED);
  EXPECT_EQ(ui.questions, 1);
  EXPECT_TRUE(document.unloaded.empty());
  EXPECT_EQ(document.discards, 0);
  EXPECT_TRUE(watcher.seen.empty());
  // Without a change nothing is asked.
  document.loaded[0] = true;
  CancellingUi quiet;
  // The cancelled reload left slot 0 touched and unread, so the check is limited to the unchanged
  // slot 1. The document is still modified, which shows that this alone does not raise the
  // question.
  EXPECT_EQ(document.reload_sources_mode(true, 1, &quiet).code(), QEL_OK);
  EXPECT_EQ(quiet.questions, 0);
}

TEST(DocFileBased, WorkAtRiskOfNewOptions) {
  QxHeadlessApp app;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> next(new SQxBivaneAllDocumentsOptions);
  struct Case {
    int32_t kind;
    bool modified, recompare, hides, at_risk;
  } const cases[] = {
      {5, true, true, false, true},   {5, true, false, false, false}, {5, false, true, false, false},
      {3, true, true, false, false},  {6, true, true, false, true},   {1, true, true, false, false},
      {5, true, true, true, false},
  };
  // Work is at risk only if the document is modified, the new options need a recompare, the
  // resolution actions are not hidden and the kind is 5 or 6. The rows switch off one condition at
  // a time: kinds 3 and 1 fail though modified and due a recompare, and the last row fails through
  // hides alone.
  for (const Case& c : cases) {
    TestFileDocument document(&app, c.kind);
    document.set_modified(c.modified);
    document.recompare = c.recompare;
    document.hides_actions = c.hides;
    QelDescStr description;
    EXPECT_EQ(document.describe_work_at_risk(next.get(), description), c.at_risk) << c.kind << c.modified;
    if (c.at_risk) {
      EXPECT_EQ(description.to_wide(), QelDescStr(u"resolutions actions").to_wide());
    }
  }
}

TEST(DocFileBased, TakingNewOptions) {
  QxHeadlessApp app;
  using SetPtr = QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions>;
  TestFileDocument document(&app, 5);
  TestCoordinator coordinator;
  document.attach_coordinator(&coordinator);
  RecordingMergeWatcher watcher;
  watcher.watch(document);
  // The document keeps this one option object for its whole life and copies new values into it, so
  // the pointer stays usable through every step below.
  SQxBivaneAllDocumentsOptions* current = document.get_all_documents_options();

  // Equal options: nothing at all.
  SetPtr equal(new SQxBivaneAllDocumentsOptions);
  equal->copy_from(*current, true);
  ASSERT_EQ(document.apply_options_and_refresh(equal.get(), nullptr, true, false, true).code(), QEL_OK);
  EXPECT_TRUE(watcher.seen.empty());

  // Options that need no recompare are copied; 2008, then 2006 with
  // options_changed alone.
  SetPtr renamed(new SQxBivaneAllDocumentsOptions);
  renamed->copy_from(*current, true);
  renamed->preferred_name = QelDescStr(u"renamed");
  ASSERT_EQ(document.apply_options_and_refresh(renamed.get(), nullptr, true, false, false).code(), QEL_OK);
  EXPECT_EQ(watcher.codes(), (std::vector<int32_t>{qx_event_kind(QxDocumentEvent::options_applied), qx_event_kind(QxDocumentEvent::options_changed)}));
  EXPECT_FALSE(watcher.seen[1].first);
  EXPECT_TRUE(watcher.seen[1].second);
  EXPECT_FALSE(watcher.seen[1].third);
  EXPECT_EQ(document.get_all_documents_options(), current);
  EXPECT_TRUE(current->is_equal(*renamed));
  EXPECT_EQ(document.discards, 0);
  EXPECT_TRUE(document.computes.empty());

  // A recompare without new converters: the work goes, the differences are
  // computed again with the coordinators told.
  document.recompare = true;
  SetPtr recompared(new SQxBivaneAllDocumentsOptions);
  recompared->copy_from(*current, true);
  recompared->preferred_name = QelDescStr(u"recompared");
  ASSERT_EQ(document.apply_options_and_refresh(recompared.get(), nullptr, true, false, true).code(), QEL_OK);
  EXPECT_EQ(document.discards, 1);
  EXPECT_EQ(document.computes, (std::vector<bool>{true}));
  // With the loading converters unchanged the sources stay loaded and only the comparison is
  // repeated.
  EXPECT_EQ(document.unloaded_all, 0);

  // New loading converters: the sources are unloaded and loaded again, and
  // the coordinators told; without the recompute flag only unloaded.
  for (bool recompute : {true, false}) {
    // Each round starts from the current options, which after the first round already hold its
    // converter, and adds one of another name. The loading converters thus differ again in the
    // second round, which would otherwise count as equal options and do nothing.
    SetPtr converted(new SQxBivaneAllDocumentsOptions);
    converted->copy_from(*current, true);
    QelSerializableSmartPtr<QxBivaneUserFilterOptions> converter(new QxBivaneUserFilterOptions);
    converter->name = recompute ? QelDescStr(u"first") : QelDescStr(u"second");
    converter->pattern = QelDescStr(u"*.txt");
    converted->shared.filters.loading->set_member_by_number(converted->shared.filters.loading->counter(),
                                                            converter.get());
    // The counters run on from the earlier steps and from the previous round, so each round
    // compares with its own starting values.
    const int32_t loads = document.loads;
    const int32_t notified = coordinator.loaded;
    const int32_t unloaded = document.unloaded_all;
    ASSERT_EQ(document.apply_options_and_refresh(converted.get(), nullptr, recompute, false, true).code(), QEL_OK);
    EXPECT_EQ(document.unloaded_all, unloaded + 1);
    EXPECT_EQ(document.loads, loads + (recompute ? 1 : 0));
    EXPECT_EQ(coordinator.loaded, notified + (recompute ? 1 : 0));
    // Still the single entry of the recompare above, although recompare is still set: with new
    // converters the comparison comes with the load, not from a separate compute_differences().
    EXPECT_EQ(document.computes.size(), 1u);
    EXPECT_TRUE(current->is_equal(*converted));
  }
  // The coordinator is declared after the document and so destroyed first; detaching it keeps the
  // closing document from calling an object that is gone.
  document.detach_coordinator(&coordinator);
}

TEST(DocFileBased, MergeDocumentEventsDispatchByCodeAndClass) {
  QxHeadlessApp app;
  RecordingMergeWatcher watcher;
  {
    // The document lives only in this inner block, so anything its closing reports is already in
    // the watcher's list when the codes are compared.
    TestFileDocument document(&app, 5);
    watcher.watch(document);
    const QxBivaneDocument::SOptions previous(3);
    document.notify(QxBivaneDocumentDocOptionsChangedEvent(true, false, false));
    document.notify(QxBivaneDocumentReopenedEvent(previous));
    for (int32_t code : {2008, 2009, 2010}) document.notify(QelWatcherEvent(code));
    document.notify(QxBivaneDocumentDiffStabilization(true));
    // A code of the merge events in another class is no such event.
    for (int32_t code : {2006, 2007, 2011}) document.notify(QelWatcherEvent(code));
    document.notify(QxObjectEvent(4));  // the object dispatch below
  }
  // The codes 2006, 2007 and 2011 appear once each, from the events of their own classes; the
  // plain events with the same numbers leave no second entry. A handler of those three may
  // therefore rely on the class of the event it gets.
  EXPECT_EQ(watcher.codes(), (std::vector<int32_t>{2006, 2007, 2008, 2009, 2010, 2011, 1000, 0}));
}

TEST(DocFileBased, TheIntermediateClassesAreRegisteredButNotCreatable) {
  const struct {
    const wxChar* name;
    const wxChar* base;
  } classes[] = {
      {wxT("QxBivaneFileBasedDocument"), wxT("QxBivaneDocument")},
      {wxT("QxBivaneDynamicFileBasedDocument"), wxT("QxBivaneDocument")},
      {wxT("QxGuiCompositeDocument"), wxT("QxBvDocument")},
      {wxT("QxBaseDocument"), wxT("QxBvDocument")},
  };
  for (const auto& c : classes) {
    // The lookup goes by name in the runtime class table. A class that is not dynamic is found
    // there but has no creating function, so it can serve as a base in kind checks and not be made
    // by name.
    const wxClassInfo* info = wxClassInfo::FindClass(c.name);
    ASSERT_NE(info, nullptr) << wxString(c.name);
    EXPECT_FALSE(info->IsDynamic()) << wxString(c.name);
    EXPECT_EQ(wxString(info->GetBaseClassName1()), wxString(c.base));
  }
}

TEST(DocFileBased, EventsThroughTheDocumentCountTheResultAsStillToBeHandedOn) {
  QxHeadlessApp app;
  TestFileDocument document(&app, 5);
  RecordingMergeWatcher watcher;
  watcher.watch(document);
  const QxBivaneDocumentDocOptionsChangedEvent changed(false, false, true);
  // The result becomes pending only if there is a save target and the second argument, which keeps
  // the state, is false. The three calls go through no target, a target with the state kept, and a
  // target without, and only the last sets it. The watcher is told all three times.
  document.on_watched_event(changed, false);
  EXPECT_FALSE(document.output_pending());  // no save target
  document.save_target = make_local_url(QelDescStr(u"/tmp/saved.zphs"), false);
  document.on_watched_event(changed, true);
  EXPECT_FALSE(document.output_pending());  // state kept
  document.on_watched_event(changed, false);
  EXPECT_TRUE(document.output_pending());
  // A pending output is tracked apart from modified content: the first was just set, the second
  // stays false.
  EXPECT_FALSE(document.is_content_modified());
  ASSERT_EQ(watcher.seen.size(), 3u);
  EXPECT_TRUE(watcher.seen[2].third);

  // A reopened event carries the previous options; its posted copy owns them.
  QxBivaneDocument::SOptions previous(6);
  std::unique_ptr<QelWatcherEvent> copy;
  {
    QxBivaneDocument::SOptions gone(4);
    // The options of kind 4 end with this block while the clone lives on. Its later delivery still
    // reports 4, which it could not do reliably if it only referred to them.
    copy.reset(QxBivaneDocumentReopenedEvent(gone).clone());
  }
  // Only a reopened event renews the watches of the document's items.
  EXPECT_EQ(document.watch_queue(), nullptr);
  // The three options events before this left the queue null. The state-keeping argument is true
  // here, so it does not hold back the renewal of the watches.
  document.on_watched_event(QxBivaneDocumentReopenedEvent(previous), true);
  EXPECT_NE(document.watch_queue(), nullptr);
  document.notify_watchers(*copy);
  EXPECT_EQ(watcher.previous_kinds, (std::vector<int32_t>{6, 4}));
}

}  // namespace
