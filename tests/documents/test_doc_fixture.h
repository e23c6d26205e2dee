/*
 * Replaces the parts of a comparison document that would need real sources, windows or files with
 * answers a test can choose. A test sets the public fields of TestDocument, calls the code under
 * test, and then reads the logs that the overrides filled. The document's options live in one
 * private structure, which the overrides change and get_full_options hands to the base class, so
 * base logic and stubs work on the same state. TestCoordinator is the receiving end: attached to a
 * document, it keeps what it is told in order.
 */
#pragma once
// A concrete comparison document for the tests: fake coordinators record
// their notifications, the sources' errors and the save are set by the test.
#include <vector>

#include "documents/doc_bivane_document.h"
#include "documents/doc_windows.h"
#include "test_doc_stubs.h"
#include "tools/headless_app.h"

class TestCoordinator final : public IQxCoordinator {
 public:
  void notify(int32_t code, int32_t value) override { notes.push_back({code, value}); }
  // Answers the running count, so the first load returns 1.
  int32_t on_document_loaded(QxBivaneDocument*) override { return ++loaded; }
  // Counts as a load as well: one plain load followed by one frozen reload leaves loaded at 2 and
  // frozen_reloads at 1.
  int32_t reload_views_frozen(QxBivaneDocument* document) override {
    ++frozen_reloads;
    return on_document_loaded(document);
  }
  void on_document_unloaded(QxBivaneDocument*) override {}
  // Keeps the bare pointer, so a test may look inside a record only while its owner still holds
  // it.
  void apply_options(SQxBivaneAllDocumentsOptions* options) override { applied.push_back(options); }
  // Null until a test assigns a state.
  QelRefPtr<QxDiffVisualState> get_view_state() override { return state; }
  std::vector<std::pair<int32_t, int32_t>> notes;
  std::vector<SQxBivaneAllDocumentsOptions*> applied;
  QelRefPtr<QxDiffVisualState> state;
  int32_t loaded = 0;
  int32_t frozen_reloads = 0;
};

// Overrides that change the kind also note their name in calls, which lets a test check both which
// steps ran and their order.
class TestDocument final : public TestDocumentStubs<QxBivaneDocument> {
 public:
  // The kind is written straight into the options, not through change_kind, so calls starts empty.
  // The type goes both to the base and to the options, which keeps the two in agreement.
  explicit TestDocument(QxApp* app, int32_t kind = 3, QxBivaneDocumentType* type = nullptr)
      : TestDocumentStubs(app, type) {
    m_full.options.kind = kind;
    m_full.options.document_type = type;
  }
  // Closing happens here, not in a base destructor, because virtual calls made during it still
  // reach the overrides of this class and its members are still alive.
  ~TestDocument() override { close_and_release(); }

  QxCommandProcessor* get_command_processor() override { return processor; }

  // The request is logged before the branch, so it is recorded whether the base runs or the preset
  // save_result is returned. The base gets null for the user settings and the interface, whatever
  // the caller passed.
  QelSavedError realize(int32_t direction, int32_t mode, int32_t format, SVqUserSettings*, VqUserInterface*,
                        QxBivaneDocumentExportOptions* export_options) override {
    realized.push_back({direction, mode, format});
    if (base_realize) return QxBivaneDocument::realize(direction, mode, format, nullptr, nullptr, export_options);
    return save_result;
  }
  // Reports success without touching the output document, so a caller's pointer stays as it was.
  QelSavedError prepare_export(int32_t, int32_t, SVqUserSettings*, VqUserInterface*,
                               QxBivaneDocumentExportOptions*, QelSmartPtr<QxBvDocument>&) override {
    return QelSavedError(QelError(QEL_OK));
  }
  void get_default_name(QelDescStr& out, bool, int32_t) override { out = QelDescStr(u"left.txt"); }
  void collect_watched_urls(CQELList<QxUrlPtr>& urls) override {
    for (const QxUrlPtr& url : watched_urls) urls.push_back(url);
  }
  bool is_loaded() const override { return loaded_flag; }
  bool is_folder_comparison() const override { return folder; }
  QelSavedError change_kind(int32_t kind, VqUserInterface*) override {
    calls.push_back(u"change_kind");
    m_full.options.kind = kind;
    return QelSavedError(QelError(QEL_OK));
  }
  // Derives the new kind from the current one by the real rule: kind 4 with read_only false
  // becomes 6.
  QelSavedError set_read_only(bool read_only, VqUserInterface*) override {
    calls.push_back(u"set_read_only");
    m_full.options.kind = compute_document_kind_from_mode(m_full.options.kind, read_only);
    return QelSavedError(QelError(QEL_OK));
  }
  QelSavedError set_source(int32_t slot, const SSourceDescription& source, VqUserInterface*) override {
    m_full.options.source(slot) = source;
    return QelSavedError(QelError(QEL_OK));
  }
  // With answers[slot] false the caller's error is left untouched. The slot is used as an index
  // unchecked and must be 0 to 3.
  bool get_source_error(int32_t slot, QelSavedError& error) override {
    if (!answers[slot]) return false;
    error = source_errors[slot];
    return true;
  }
  SFullDocOptions& get_full_options() override { return m_full; }
  SSourceCachedInformation* get_sources_cache() override { return with_cache ? cache : nullptr; }
  QelSavedError initialise(QxApp* context, const SOptions& options, SSourceCachedInformation*,
                           SQxBivaneAllDocumentsOptions* options_set, const SActivity& activity, uint32_t word,
                           uint32_t, VqUserInterface* ui) override {
    // The context comes first, then the options are replaced as a whole, and the shared record is
    // applied last, on top of them. The bool from apply_options is no error code; it is dropped
    // here but remains in shared_equal.
    update_from_context(context, activity, word);
    m_full.options = options;
    (void)apply_options(options_set, true, 0, ui);
    return QelSavedError(QelError(QEL_OK));
  }
  QelSavedError compute_statistics(QelDataSet&, VqUserInterface*) override {
    return QelSavedError(QelError(QEL_OK));
  }
  QelSavedError set_encoding(bool, int32_t, const SEncodingProperties&) override {
    return QelSavedError(QelError(QEL_OK));
  }
  bool describe_work_at_risk(SQxBivaneAllDocumentsOptions*, QelDescStr&) override { return false; }
  QelSavedError change_sources(const SDocumentSourcesInfo& sources, VqUserInterface*) override {
    m_full.options.apply_source_settings(sources);
    return QelSavedError(QelError(QEL_OK));
  }
  QelSavedError get_content_object(int32_t, void*) override { return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED)); }
  // As a folder document when records_patch_state is set: it takes the
  // state and answers patch_state_code.
  QelSavedError show_patch_state(int32_t format, int32_t mode, QxBivaneDocumentExportOptions* import_options,
                                 QxDocumentImportExportState* patch_state, IQxCoordinator* coordinator) override {
    if (!records_patch_state)
      return QxBivaneDocument::show_patch_state(format, mode, import_options, patch_state, coordinator);
    // Stored without ownership, for comparison with the pointer the test passed in.
    recorded_patch_state = patch_state;
    return QelSavedError(QelError(patch_state_code));
  }
  // The shared part, then the record taken as it is.
  bool apply_options(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags,
                     VqUserInterface* ui) override {
    // The base runs before m_full takes the new record, so it still sees the document's previous
    // one. Its answer is both logged and returned.
    const bool equal = QxBivaneDocument::apply_options(options, forced, flags, ui);
    shared_equal.push_back(equal);
    m_full.set_all_documents_options(options);
    return equal;
  }
  QelSavedError accept_sub_document_result(QxBivaneDocument* sub) override {
    accepted.push_back(sub);
    return QelSavedError(QelError(QEL_OK));
  }

  struct Realized {
    int32_t direction, mode, format;
  };
  std::vector<Realized> realized;
  QelSavedError save_result{QelError(QEL_OK)};
  // realize as the base answers it.
  bool base_realize = false;
  std::vector<std::u16string> calls;
  std::vector<QxBivaneDocument*> accepted;
  CQELList<QxUrlPtr> watched_urls;
  bool answers[4] = {true, true, true, true};
  QelSavedError source_errors[4];
  std::vector<bool> shared_equal;
  QxCommandProcessor* processor = nullptr;
  bool loaded_flag = false;
  bool folder = false;
  // The document's sources cache (with_cache false: none).
  SSourceCachedInformation cache[4];
  bool with_cache = true;
  bool records_patch_state = false;
  int32_t patch_state_code = 0;
  QxDocumentImportExportState* recorded_patch_state = nullptr;

 private:
  SFullDocOptions m_full;
};
