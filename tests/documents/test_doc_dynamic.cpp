// The dynamic document and its per-source sub-documents: the three
// sub-documents made by the type's class name (none for the output), the
// read-only kind of a type that cannot merge, the slots' watchers, sources
// set, reloaded, swapped and closed per slot, the stabilization event, and
// what the composite base answers.
#include "documents/doc_dynamic_document.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"
#include "test_doc_stubs.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"

class TestSubDocument;
// The sub-documents made so far by name, in creation order.
static std::vector<TestSubDocument*> g_made;

// A sub-document that records what its owner asks of it.
class TestSubDocument final : public QelWatchableForward<QxGuiCompositeDocument> {
 public:
  // The tests never see the creation itself, which happens by class name, so each instance enters
  // itself in the list.
  TestSubDocument() { g_made.push_back(this); }
  ~TestSubDocument() override {
    // The closing is done in this destructor, while the object is still a TestSubDocument and
    // virtual calls reach its overrides; in a base destructor they no longer would.
    close_and_release();
    std::erase(g_made, this);
  }

  void add_reference() override { m_count.fetch_add(1); }
  bool release() override {
    // fetch_sub returns the count before the subtraction, so only the call that finds 1 deletes
    // the object. With two references the first release sees 2 and returns false, the second sees
    // 1 and deletes. No member may be touched after the deletion.
    if (m_count.fetch_sub(1) != 1) return false;
    delete this;
    return true;
  }
  int32_t get_reference_count() const override { return m_count.load(); }
  QxCommandProcessor* get_command_processor() override { return nullptr; }
  void mark_saved() override {}
  QxBivaneDocumentType* get_document_type() const override { return nullptr; }
  QxBivaneDocumentType* choose_document_type(const QxBivaneDocumentSActivity&, VqUserInterface*,
                                             SSourceCachedInformation*) override {
    return nullptr;
  }
  void set_modified_flags(bool, int32_t) override {}
  QelSavedError serialize_output(QelByteStream*, int32_t, SSourceDescription*, VqUserInterface*,
                                 QxBivaneDocumentExportOptions*, SVqUserSettings*, bool) override {
    return code(QEL_ERR_NOT_SUPPORTED);
  }
  bool collect_source_error(QelSavedError&, const QxErrorPredicate&) override { return true; }
  QelSavedError load_and_compare(VqUserInterface*) override { return code(QEL_OK); }
  bool is_modified() const override { return false; }
  QelSavedError get_output_list(int32_t, int32_t, QxOutputList&,
                                QxBivaneDocumentExportOptions*) override {
    return code(QEL_ERR_NOT_SUPPORTED);
  }
  QelSavedError save_output(int32_t, int32_t, int32_t, SVqUserSettings*, VqUserInterface*, int32_t&,
                            QxBivaneDocumentExportOptions*, bool& handled) override {
    handled = false;
    return code(QEL_OK);
  }
  QelSavedError prepare_export(int32_t, int32_t, SVqUserSettings*, VqUserInterface*, QxBivaneDocumentExportOptions*,
                               QelSmartPtr<QxBvDocument>&) override {
    return code(QEL_ERR_NOT_SUPPORTED);
  }
  void close_source_streams() override { ++closes; }
  void get_default_name(QelDescStr& out, bool, int32_t) override { out = QelDescStr(u"part"); }
  // The flag is recorded before the preset result is returned, so a failing reload is counted as
  // well and a test can make one chosen slot fail.
  QelSavedError reload_sources(bool check, VqUserInterface*) override {
    reloads.push_back(check);
    return code(reload_result);
  }

  QelSavedError open_source(const SSourceDescription& description, SSourceCachedInformation* cached,
                            VqUserInterface*) override {
    // Plain pointers are recorded to check identity, that the owner passes on the very URL object
    // and not an equal one. They hold no reference, so they are for comparing only.
    opened.push_back(description.url.get());
    given_caches.push_back(cached);
    source_description().url = description.url;
    // Each opening reports a failure, yet the tests expect initialise and set_source to succeed,
    // which shows that the error stays with the sub-document.
    return code(QEL_ERR_NOT_FOUND);  // never examined by the owner
  }
  bool has_single_source() const override { return true; }
  const SSourceDescription& get_source_description() const override {
    return const_cast<TestSubDocument*>(this)->source_description();
  }
  SSourceCachedInformation* get_cached_information() override { return &cached_information(); }
  // The partner is only noted and no contents move, so a test sees who was asked to swap and with
  // whom.
  void swap_contents(QxGuiCompositeDocument& other) override { swapped_with.push_back(&other); }
  QelSavedError open_content(void* argument) override {
    content_arguments.push_back(argument);
    return code(QEL_OK);
  }

  static QelSavedError code(int32_t value) { return QelSavedError(QelError(value)); }

  std::vector<IQxDCVFSUrl*> opened;
  std::vector<SSourceCachedInformation*> given_caches;
  std::vector<bool> reloads;
  int32_t reload_result = QEL_OK;
  int32_t closes = 0;
  std::vector<QxGuiCompositeDocument*> swapped_with;
  std::vector<void*> content_arguments;

 private:
  // A new object starts without a reference; the first holder brings the count to 1, and giving
  // that up deletes it.
  std::atomic<int32_t> m_count{0};
  wxDECLARE_DYNAMIC_CLASS(TestSubDocument);
};

// This supplies the class information with a function that calls the default constructor.
// wxCLASSINFO refers to it, so the type can create sub-documents without naming their C++ class.
wxIMPLEMENT_DYNAMIC_CLASS(TestSubDocument, QxGuiCompositeDocument);

namespace {

// A binary-like type whose sub-documents are TestSubDocument; it may refuse
// merging.
class SubDocumentType final : public QxBivaneDocumentType {
 public:
  // The base is constructed before m_merges, so description() is static and cannot read the
  // member; supports_merge answers correctly only after construction.
  explicit SubDocumentType(bool merges) : QxBivaneDocumentType(description()), m_merges(merges) {}
  bool supports_merge() const override { return m_merges; }

 private:
  static SQxDocumentTypeDescription description() {
    SQxDocumentTypeDescription d;
    d.key = QelDescStr(u"binaries");
    // Only the first entry is set, and all three sub-documents are made from it.
    d.sub_document_classes[0] = wxCLASSINFO(TestSubDocument);
    return d;
  }
  bool m_merges;
};

// Records which slot's watcher an event came through.
class SlotReceiver final : public IQelWatcher {
 public:
  void on_event(QelWatcherBase* record, const QelWatcherEvent& event) override {
    // The record's owner word holds the slot, which lets one receiver serve all slots and still
    // tell the events apart.
    events.push_back({static_cast<int32_t>(record->owner_word), event.kind()});
  }
  std::vector<std::pair<int32_t, int32_t>> events;
};

class TestDynamicDocument final : public TestDocumentStubs<QxBivaneDynamicFileBasedDocument> {
 public:
  TestDynamicDocument(QxApp* app, QxBivaneDocumentType* type) : TestDocumentStubs(app, type) {}
  ~TestDynamicDocument() override { close_and_release(); }

  QelSavedError compute_differences(VqUserInterface*, bool) override { return QelSavedError(QelError(QEL_OK)); }
  IQelWatcher* get_sub_document_receiver() override { return &receiver; }
  void on_source_replaced(int32_t slot) override { replaced.push_back(slot); }
  void on_sub_document_attached(int32_t slot) override { attached.push_back(slot); }
  bool is_comparison_stable() override { return stable_now; }
  // The sub-documents are kept in this class's own member, and the base reaches them through this
  // accessor.
  SDynamicDocState& get_dynamic_state() override { return m_state; }
  const SDynamicDocState& get_dynamic_state() const override { return m_state; }
  bool describe_work_at_risk(SQxBivaneAllDocumentsOptions*, QelDescStr&) override { return false; }
  // The delivery is counted and then refused, and set_source is still expected to return QEL_OK,
  // so a refused delivery does not stop the change of source.
  QelSavedError deliver_to_parent(VqUserInterface*) override {
    ++deliveries;
    return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED));
  }

  // The cast holds because SubDocumentType names no other class. For slot 3, and before
  // initialise, the result is null.
  TestSubDocument* sub(int32_t slot) { return static_cast<TestSubDocument*>(m_state.sub_document(slot)); }

  SlotReceiver receiver;
  std::vector<int32_t> replaced, attached;
  int32_t deliveries = 0;
  bool stable_now = false;

 private:
  SDynamicDocState m_state;
};

QxUrlPtr url_of(const char* path) {
  // The plugin is registered before the URL is made, and again on each call, so no test depends on
  // another having done it.
  register_local_file_system_plugin();
  return make_local_url(QelDescStr(path, -1, QelEncoding::utf8), false);
}

struct DynamicFixture : testing::Test {
  void SetUp() override {
    g_made.clear();
    options.kind = 6;
    // The output slot gets a URL too, so the missing fourth sub-document cannot be explained by an
    // empty source.
    for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot)
      options.source(slot).set_url(url_of(("/tmp/dynamic-" + std::to_string(slot)).c_str()).get());
    activity.as_sub_document = 7;
  }
  QelSavedError initialise(TestDynamicDocument& document) {
    // The word 42 and the 7 in activity are arbitrary marks, found again in each sub-document as
    // context_word() and preparation_word().
    return document.initialise(&app, options, cache, set.get(), activity, 42, 0, nullptr);
  }

  QxHeadlessApp app;
  QxBivaneDocument::SOptions options;
  SSourceCachedInformation cache[QX_SOURCE_SLOTS];
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set{new SQxBivaneAllDocumentsOptions};
  QxBivaneDocument::SActivity activity;
};

TEST_F(DynamicFixture, InitialiseMakesThreeSubDocumentsByClassName) {
  for (bool merges : {false, true}) {
    // The type is declared before the document and so destroyed after it; the document keeps a
    // pointer to it.
    SubDocumentType type(merges);
    TestDynamicDocument document(&app, &type);
    g_made.clear();
    ASSERT_EQ(initialise(document).code(), QEL_OK);
    // A type that cannot merge shows the read-only kind of as many sources.
    EXPECT_EQ(document.kind(), merges ? 6 : 4);
    EXPECT_EQ(document.get_full_options().options.document_type, &type);
    ASSERT_EQ(g_made.size(), 3u);
    EXPECT_EQ(document.get_dynamic_state().sub_document_count(), 4u);
    EXPECT_EQ(document.get_dynamic_state().sub_document(3), nullptr);
    EXPECT_EQ(document.attached, (std::vector<int32_t>{0, 1, 2}));
    for (int32_t slot = 0; slot < 3; ++slot) {
      TestSubDocument* sub = document.sub(slot);
      ASSERT_EQ(sub, g_made[slot]);
      // A count of 1 means the document's state is the only holder, which is why the sub-documents
      // disappear together with it.
      EXPECT_EQ(sub->get_reference_count(), 1);
      EXPECT_EQ(sub->context(), &app);
      EXPECT_EQ(sub->context_word(), 42u);
      EXPECT_EQ(sub->shared_options(), &set->shared);
      EXPECT_EQ(sub->preparation_word(), 7u);
      EXPECT_EQ(sub->opened, (std::vector<IQxDCVFSUrl*>{options.source(slot).url.get()}));
      // Each slot receives its own element of the cache array, by address and in slot order.
      EXPECT_EQ(sub->given_caches, (std::vector<SSourceCachedInformation*>{&cache[slot]}));
      // The slot's watcher carries the slot to the document's receiver.
      sub->notify(QxPlainDocumentEvent(QxDocumentEvent::object));
    }
    EXPECT_EQ(document.receiver.events,
              (std::vector<std::pair<int32_t, int32_t>>{{0, 1000}, {1, 1000}, {2, 1000}}));
    // The composite base: nothing to save, editable, one source.
    EXPECT_EQ(document.sub(0)->get_save_format(), 0);
    EXPECT_FALSE(document.sub(0)->is_read_only_kind());
    EXPECT_TRUE(document.sub(0)->is_single_source());
    // Per-slot operations reach the slots' sub-documents, never slot 3.
    document.close_source_streams();
    EXPECT_EQ(document.sub(2)->closes, 1);
    EXPECT_EQ(document.get_source_cache(1), document.sub(1)->get_cached_information());
    EXPECT_EQ(document.get_source_cache(3), nullptr);
    // Only the address of this variable matters: it must arrive at the sub-document unchanged, and
    // nothing reads the value.
    int argument = 0;
    EXPECT_EQ(document.get_content_object(2, &argument).code(), QEL_OK);
    EXPECT_EQ(document.sub(2)->content_arguments, (std::vector<void*>{&argument}));
    EXPECT_TRUE(qel_is_error(document.get_content_object(3, &argument).code()));
  }
  EXPECT_TRUE(g_made.empty());  // every sub-document went with its document
}

TEST_F(DynamicFixture, ATypeWithoutSubDocumentClassFails) {
  QxBivaneDocumentType type(QelDescStr(u"binaries"), true, false);
  TestDynamicDocument document(&app, &type);
  // This type was given no sub-document class, so initialise fails, and it must do so before any
  // sub-document is made.
  EXPECT_EQ(initialise(document).code(), QEL_ERR_INCONSISTENT);
  EXPECT_TRUE(g_made.empty());
}

TEST_F(DynamicFixture, SettingSources) {
  SubDocumentType type(true);
  TestDynamicDocument document(&app, &type);
  SSourceDescription next;
  next.set_url(url_of("/tmp/dynamic-next").get());
  // Before initialise no slot has a sub-document.
  EXPECT_EQ(document.set_source(0, next, nullptr).code(), QEL_ERR_INCONSISTENT);
  ASSERT_EQ(initialise(document).code(), QEL_OK);
  RecordingMergeWatcher watcher;
  watcher.watch(document);

  ASSERT_EQ(document.set_source(1, next, nullptr).code(), QEL_OK);
  EXPECT_EQ(document.sub(1)->opened.back(), next.url.get());
  // The null cache is passed on as it is; the one given for this slot at initialise is not used
  // again.
  EXPECT_EQ(document.sub(1)->given_caches.back(), nullptr);
  EXPECT_EQ(document.get_full_options().options.source(1).url.get(), next.url.get());
  EXPECT_EQ(watcher.codes(), (std::vector<int32_t>{qx_event_kind(QxDocumentEvent::reopened)}));
  // The event carries the kind from before the change, 6 as in the options, since this type can
  // merge.
  EXPECT_EQ(watcher.previous_kinds, (std::vector<int32_t>{6}));
  EXPECT_EQ(document.replaced, (std::vector<int32_t>{1}));
  // Another source: the result went to the parent first; the same URL
  // object again is a re-open only.
  EXPECT_EQ(document.deliveries, 1);
  SSourceCachedInformation* before = document.sub(1)->get_cached_information();
  ASSERT_EQ(document.set_source(1, next, nullptr).code(), QEL_OK);
  EXPECT_EQ(document.deliveries, 1);
  // One opening came from initialise and one from each of the two set_source calls, so the same
  // URL object is opened again and not skipped.
  EXPECT_EQ(document.sub(1)->opened.size(), 3u);
  EXPECT_EQ(document.sub(1)->get_cached_information(), before);  // the sub-document stays
  EXPECT_EQ(watcher.codes().size(), 2u);

  // No sub-document for the output: only a description without URL passes.
  const QelSavedError refused = document.set_source(3, next, nullptr);
  EXPECT_EQ(refused.code(), QEL_ERR_INCONSISTENT);
  // Both texts are made wide first, because the message and the literal may be stored in different
  // encodings.
  EXPECT_EQ(refused.get_message().to_wide(), QelDescStr(u"setting unexpected role's source").to_wide());
  ASSERT_NE(refused.description(), nullptr);
  EXPECT_EQ(refused.description()->text.get_encoding(), QelEncoding::us_ascii);
  EXPECT_EQ(document.set_source(3, SSourceDescription(), nullptr).code(), QEL_OK);
  // The two entries come from the two calls for slot 1. Neither the refused call nor the empty
  // description for slot 3 adds one.
  EXPECT_EQ(document.replaced.size(), 2u);
  EXPECT_EQ(document.deliveries, 1);
}

TEST_F(DynamicFixture, ReloadsAndSwapsGoThroughTheSubDocuments) {
  SubDocumentType type(true);
  TestDynamicDocument document(&app, &type);
  ASSERT_EQ(initialise(document).code(), QEL_OK);
  ASSERT_EQ(document.reload_sources(true, nullptr).code(), QEL_OK);
  // With a slot given, only that sub-document reloads: slot 1 now has true and false recorded, the
  // others just the true of the full reload.
  ASSERT_EQ(document.reload_sources_mode(false, 1, nullptr).code(), QEL_OK);
  EXPECT_EQ(document.sub(0)->reloads, (std::vector<bool>{true}));
  EXPECT_EQ(document.sub(1)->reloads, (std::vector<bool>{true, false}));
  EXPECT_EQ(document.sub(2)->reloads, (std::vector<bool>{true}));
  // The first failure stops the reload.
  document.sub(1)->reload_result = QEL_ERR_NOT_FOUND;
  EXPECT_EQ(document.reload_sources(true, nullptr).code(), QEL_ERR_NOT_FOUND);
  // Slot 2 still has its single entry from the first reload, since the failure in slot 1 ended the
  // pass before its turn.
  EXPECT_EQ(document.sub(2)->reloads.size(), 1u);

  IQxDCVFSUrl* left = document.get_full_options().options.source(0).url.get();
  IQxDCVFSUrl* right = document.get_full_options().options.source(1).url.get();
  document.swap_sub_documents(0, 1);
  EXPECT_EQ(document.get_full_options().options.source(0).url.get(), right);
  EXPECT_EQ(document.get_full_options().options.source(1).url.get(), left);
  // The sub-documents stay in their slots and exchange contents; the request goes once, to slot 0
  // with slot 1's document as partner.
  EXPECT_EQ(document.sub(0)->swapped_with, (std::vector<QxGuiCompositeDocument*>{document.sub(1)}));
  EXPECT_EQ(document.replaced, (std::vector<int32_t>{0, 1}));
}

TEST_F(DynamicFixture, StabilizationIsFirstOnlyOnce) {
  SubDocumentType type(true);
  TestDynamicDocument document(&app, &type);
  RecordingMergeWatcher watcher;
  watcher.watch(document);
  // An event belongs to each change from unstable to stable. The states at indexes 1, 5 and 7 make
  // that change, while the repeated true at index 2 does not, so three events are expected.
  const bool states[] = {false, true, true, false, false, true, false, true};
  for (bool stable : states) {
    document.stable_now = stable;
    document.notify_stabilization();
  }
  ASSERT_EQ(watcher.seen.size(), 3u);
  for (const RecordingMergeWatcher::Seen& seen : watcher.seen) EXPECT_EQ(seen.code, 2011);
  // Only the first event has the flag set; becoming unstable in between does not make a later one
  // first again.
  EXPECT_TRUE(watcher.seen[0].first);
  EXPECT_FALSE(watcher.seen[1].first);
  EXPECT_FALSE(watcher.seen[2].first);
}

// A counted object that tells when it is released.
class CountedLink final : public IQelCounted {
 public:
  void add_reference() override { ++count; }
  // Nothing is deleted at zero, since these objects live on the stack and their count is read
  // after the last release.
  bool release() override { return --count == 0; }
  int32_t count = 0;
};

TEST(DocComposite, LinkedObjectIsHeldUntilReplaced) {
  // The links are declared outside the inner block, so they outlive the sub-document and can be
  // examined once it is gone.
  CountedLink first, second;
  {
    QelSmartPtr<TestSubDocument> sub(new TestSubDocument);
    sub->set_linked_object(&first);
    EXPECT_EQ(first.count, 1);
    // Replacing gives back the old link and takes the new one: the counts go from 1 and 0 to 0 and
    // 1.
    sub->set_linked_object(&second);
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(sub->linked_object(), &second);
    // Built without a context, with an empty source whose cache is its own.
    EXPECT_EQ(sub->context(), nullptr);
    EXPECT_EQ(sub->get_source_description().url.get(), nullptr);
    EXPECT_EQ(sub->get_cached_information()->description, &sub->get_source_description());
  }
  // The sub-document's only holder left the block, and its destruction gave the second link back.
  EXPECT_EQ(second.count, 0);
}

}  // namespace
