/*
 * Gives document tests two parts: a template that fills in a document base's overrides so that a
 * small test class can be instantiated, and a watcher that writes down the merge events it
 * receives. In the template a load does no work but is counted, and the loaded state is read from
 * that same counter. The recorder hears nothing until it is attached to a document with watch;
 * after that each callback appends a record in order of arrival, and codes reduces the records to
 * a plain sequence that a test can compare.
 */
#pragma once
// The operations every comparison document must have, answered plainly, for
// the test documents built on an intermediate document class (file-based,
// dynamic): the watcher list, the type, the load counter, and "not
// supported" for the rest. The test class adds what it looks at.
#include <vector>

#include "documents/doc_bivane_document.h"
#include "documents/doc_merge_events.h"
#include "foundation/core/qel_error_codes.h"

// Base has to supply SActivity and SFullDocOptions. The aliases are needed because names from a
// dependent base class are not found by unqualified lookup inside a template.
template <class Base>
class TestDocumentStubs : public QelWatchableForward<Base> {
 public:
  using SActivity = typename Base::SActivity;
  using SFullDocOptions = typename Base::SFullDocOptions;

  TestDocumentStubs(QxApp* app, QxBivaneDocumentType* type) : QelWatchableForward<Base>(app), m_type(type) {}

  QxCommandProcessor* get_command_processor() override { return nullptr; }
  QxBivaneDocumentType* get_document_type() const override { return m_type; }
  QelSavedError serialize_output(QelByteStream*, int32_t, SSourceDescription*, VqUserInterface*,
                                 QxBivaneDocumentExportOptions*, SVqUserSettings*, bool) override {
    return unsupported();
  }
  // Succeeds without touching a source. Each call counts, so a test can tell one load from a
  // reload: after two calls loads is 2, while is_loaded has been true since the first.
  QelSavedError load_and_compare(VqUserInterface*) override {
    ++loads;
    return QelSavedError(QelError(QEL_OK));
  }
  QelSavedError get_output_list(int32_t, int32_t, QxOutputList&,
                                QxBivaneDocumentExportOptions*) override {
    return unsupported();
  }
  QelSavedError save_output(int32_t, int32_t, int32_t, SVqUserSettings*, VqUserInterface*, int32_t&,
                            QxBivaneDocumentExportOptions*, bool& handled) override {
    // Success together with handled == false means that nothing was saved here and no error
    // occurred, which differs from the unsupported() answer of the other output calls. The int32_t
    // reference is left as the caller set it.
    handled = false;
    return QelSavedError(QelError(QEL_OK));
  }
  QelSavedError prepare_export(int32_t, int32_t, SVqUserSettings*, VqUserInterface*, QxBivaneDocumentExportOptions*,
                               QelSmartPtr<QxBvDocument>&) override {
    return unsupported();
  }
  void get_default_name(QelDescStr& out, bool, int32_t) override { out = QelDescStr(u"test"); }
  bool is_loaded() const override { return loads > 0; }
  void swap_sources() override {}
  QelSavedError change_kind(int32_t, VqUserInterface*) override { return unsupported(); }
  bool get_source_error(int32_t, QelSavedError& error) override {
    // The out parameter is overwritten even though there is no error, so an older error held by
    // the caller does not survive the call.
    error = QelSavedError(QelError(QEL_OK));
    return true;
  }
  QelSavedError compute_statistics(QelDataSet&, VqUserInterface*) override { return unsupported(); }
  QelSavedError create_viewer(IQxCoordinator*, wxWindow*, const QelDescStr&, const SQxViewerCreation&,
                              QxDiffViewer*& viewer) override {
    // Cleared before the error is returned, so a caller that looks at the pointer despite the
    // failure finds null and not an indeterminate value. create_coordinator does the same.
    viewer = nullptr;
    return unsupported();
  }
  QelSavedError create_coordinator(QxFrame*, IQxCoordinator*& coordinator) override {
    coordinator = nullptr;
    return unsupported();
  }
  QelSavedError save_to_xml_inner(int32_t, XmlSerializer&, XmlSerializer::Node*, SSourceDescription*,
                                  QxBivaneDocumentExportOptions*, VqUserInterface*) override {
    return unsupported();
  }
  QelSavedError export_xml_html(XmlSerializer&, XmlSerializer::Node*, QxBivaneDocumentExportOptions*,
                                VqUserInterface*) override {
    return unsupported();
  }
  QelSavedError save_outputs(SVqUserSettings*, VqUserInterface*) override { return unsupported(); }
  QelSavedError update_status_bar(VqUserInterface*) override { return QelSavedError(QelError(QEL_OK)); }
  QelSavedError set_encoding(bool, int32_t, const SEncodingProperties&) override { return unsupported(); }
  QelDescStr get_toolbar_name() const override { return QelDescStr(); }
  QelDescStr get_options_menu_name() const override { return QelDescStr(); }
  QelSavedError change_sources(const SDocumentSourcesInfo&, VqUserInterface*) override { return unsupported(); }

  // Public so that tests can read it or preset it; setting it to 1 makes is_loaded true without a
  // load. Nothing in this class lowers it.
  int32_t loads = 0;

 protected:
  static QelSavedError unsupported() { return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED)); }

 private:
  // Kept as passed in and not deleted here, so the type must outlive the document.
  QxBivaneDocumentType* m_type;
};

// Records the merge-document events a document sends, through the dispatch
// of the merge-document watchers.
class RecordingMergeWatcher final : public IQxMergeDocumentEvents {
 public:
  // The meaning of the flags depends on code: an options change fills all three, a diff
  // stabilization only first. The other events give just the code, and the default initialisers
  // leave the flags false.
  struct Seen {
    int32_t code;
    bool first = false, second = false, third = false;
  };
  void on_document_options_changed(QxBvDocument*, const QxBivaneDocumentDocOptionsChangedEvent& event) override {
    seen.push_back({event.kind(), event.sources_reloaded, event.options_changed, event.saving_settings_changed});
  }
  void on_document_reopened(QxBvDocument*, const QxBivaneDocumentReopenedEvent& event) override {
    seen.push_back({event.kind()});
    // Grows only on a reopening, so its indexes do not match those of seen: after an options
    // change and then a reopening, seen has two entries and previous_kinds one.
    previous_kinds.push_back(event.previous_options().kind);
  }
  void on_display_options_changed(QxBvDocument*) override { seen.push_back({qx_event_kind(QxDocumentEvent::options_applied)}); }
  void on_diff_stabilization(QxBvDocument*, const QxBivaneDocumentDiffStabilization& event) override {
    seen.push_back({event.kind(), event.first_time});
  }
  void on_document_state_changed(QxBvDocument*) override { seen.push_back({qx_event_kind(QxDocumentEvent::state_changed)}); }
  void on_merge_context_ended(QxBvDocument*) override { seen.push_back({qx_event_kind(QxDocumentEvent::merge_context)}); }
  // The number passed in is dropped, so different object events are recorded with the same code.
  void on_object_event(QelWatchable*, int32_t) override { seen.push_back({qx_event_kind(QxDocumentEvent::object)}); }
  void on_object_destroyed(QelWatchable*) override { seen.push_back({QelWatcherEvent::destroyed_kind}); }
  std::vector<int32_t> codes() const {
    std::vector<int32_t> out;
    for (const Seen& s : seen) out.push_back(s.code);
    return out;
  }
  // Watches the document until the watcher goes.
  void watch(QxDocument& document) {
    // The watcher is set before the document gets the record, so the record is complete once
    // events can reach it. The record points to this object and the document is given the record's
    // address, so the recorder must not be moved or copied while it watches.
    record.set_watcher(this);
    document.add_watcher(&record, &document);
  }

  std::vector<Seen> seen;
  std::vector<int32_t> previous_kinds;
  // Declared last and therefore destroyed first, while the two vectors above still exist.
  QelWatcherBase record;
};
