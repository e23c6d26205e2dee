#pragma once
// The document interfaces and the base of every document.
//
// QxDocument is what the application, the document pages, the scripts and
// the coordinators see: a watchable, reference-counted script object with
// an undo processor. QxBvDocument, the base of all documents, keeps the
// application context and the watches on the file-system items the
// document depends on, and does what every document does alike: closing
// with the question whether to save, the action after an export or import,
// the check that a document is loaded whole, and the report of load and
// save errors.
//
// Documents live on the GUI thread (or on the one worker thread of a
// comparison task); their reference counts are interlocked. The file
// systems deliver the watched items' changes into the watch queue, never
// into the document directly.
#include <cstdint>
#include <functional>
#include <memory>

#include "documents/doc_document_type.h"
#include "documents/doc_events.h"
#include "documents/doc_interfaces.h"
#include "documents/doc_status.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_smart_ptr.h"
#include "options/records/options_export_options.h"
#include "options/records/options_source_description.h"
#include "script/qel_interpret_object.h"
#include "vfs/vfs_object_model.h"

class QxApp;
class QxAuxiliaryFiles;
class QxAuxiliaryFilesList;
class QxBivaneDocumentExportOptions;
class QxDocumentImportExportData;
class QxDocumentImportExportState;
class wxWindow;
class SVqUserSettings;
class VqUserInterface;
class QelByteStream;
struct QxBivaneDocumentSActivity;
class SSourceCachedInformation;

// The questions documents ask (remembered answers of SVqUserSettings).
inline constexpr int32_t QX_QUESTION_SAVE_THROUGH_PARENT = 2;   // hand a sub-document's result on
inline constexpr int32_t QX_QUESTION_SAVE_WITHOUT_BACKUP = 3;   // 4 "fm-save-wo-backup"
inline constexpr int32_t QX_QUESTION_INCLUSIVE_MERGE = 5;       // "inclusive-merge"
// The application asks it ("replace-with-app-settings"): whether a document
// takes the changed options of its option set; scripts answer it.
inline constexpr int32_t QX_QUESTION_REPLACE_WITH_APP_SETTINGS = 6;
inline constexpr int32_t QX_QUESTION_SAVE_EVEN_IF_MISSING = 8;  // "save-even-if-missing"
inline constexpr int32_t QX_QUESTION_MODIFIED_ON_CLOSE = 38;    // save, close without saving, cancel
inline constexpr int32_t QX_QUESTION_SIMULATE = 45;             // "simulate"
// Preparing write targets (the next number: the same with a skip button).
inline constexpr int32_t QX_QUESTION_UNPROTECT = 11;              // 12 "fm-unlock-item"
inline constexpr int32_t QX_QUESTION_OVERWRITE = 13;              // 14 "fm-overwrite-item"
inline constexpr int32_t QX_QUESTION_RETRY_UNPROTECT = 15;        // 16 "fm-retry-unlock-item"
inline constexpr int32_t QX_QUESTION_REMOVE_FOLDER = 17;          // 18 "fm-rm-folder"
inline constexpr int32_t QX_QUESTION_REMOVE_FULL_FOLDER = 19;     // 20 "fm-rm-f-folder"
inline constexpr int32_t QX_QUESTION_REMOVE_FILE = 21;            // 22 "fm-rm-file"
inline constexpr int32_t QX_QUESTION_REMOVE_PROTECTED_FILE = 23;  // 24 "fm-rm-ro-file"
// Changing the differentiation options of documents holding work.
inline constexpr int32_t QX_QUESTION_LOSE_WORK = 0;
// The folder comparison's write actions; from 25 to 34 remembered settings
// without a prompt, one per kind of step ("fm-mkdir" ... "fm-handle-masked").
inline constexpr int32_t QX_QUESTION_STOP_ON_ERROR = 9;         // "fm-stop-on-error"
inline constexpr int32_t QX_QUESTION_STOP_ON_UNRESOLVED = 10;   // "fm-stop-on-unresolved"
inline constexpr int32_t QX_QUESTION_FIRST_FOLDER_STEP = 25;    // "fm-mkdir"
inline constexpr int32_t QX_QUESTION_LAST_FOLDER_STEP = 34;     // "fm-handle-masked"
inline constexpr int32_t QX_QUESTION_ACCESS_RIGHTS_DEEP = 35;   // the rights of contained items too
inline constexpr int32_t QX_QUESTION_CHANGE_RESOLVED = 36;      // resolution of resolved items
inline constexpr int32_t QX_QUESTION_CHANGE_WRITTEN = 37;       // resolution of written items
inline constexpr int32_t QX_QUESTION_RENAME = 40;               // "fm-rename"

// Directions of realize: 0 load or import, 1 save or export.
inline constexpr int32_t QX_DIRECTION_INPUT = 0;
inline constexpr int32_t QX_DIRECTION_OUTPUT = 1;

// The output format codes are QxOutputFormat (options/records/options_export_options.h).

// The result of a bare code. The thread's last description is cleared
// first: a bare code would otherwise carry the text of an earlier error.
QelSavedError qx_code_result(int32_t code);

// One output of a save or export: where it goes and its output index (-1:
// none). An output list holds them in writing order.
struct SQxOutputDescription {
  QelSerializableSmartPtr<SSourceDescription> description;
  int32_t index = -1;
};
using QxOutputList = CQELList<SQxOutputDescription>;

// Accepts error codes (collect_source_error's predicate).
using QxErrorPredicate = std::function<bool(int32_t code)>;

// The abstract document: wx class "QxDocument", base QelInterpretObject,
// not creatable.
class QxDocument : public QelWatchable, public QelInterpretObject {
 public:
  // --- the watchable operations ---
  void notify(const QelWatcherEvent& event) override = 0;
  void post_event(QelRunnableHandler* runner, const QelWatcherEvent& event) override = 0;
  void release_watchers() override = 0;
  void add_watcher(QelWatcherBase* record, QelWatchable* watchable) override = 0;
  void remove_watcher(QelWatcherBase* record) override = 0;
  // The same as notify: sends the event to every watcher at once.
  void notify_watchers(const QelWatcherEvent& event) { notify(event); }

  virtual void add_reference() = 0;
  // True when the count reached 0 and the document was destroyed.
  virtual bool release() = 0;
  virtual int32_t get_reference_count() const = 0;
  virtual QxCommandProcessor* get_command_processor() = 0;
  virtual void set_modified(bool modified) = 0;
  virtual void mark_saved() = 0;

 protected:
  QxDocument() = default;
  ~QxDocument() override = default;

 private:
  wxDECLARE_ABSTRACT_CLASS(QxDocument);
};

// The base of every document: wx class "QxBvDocument", base "QxDocument",
// not creatable.
class QxBvDocument : public QxDocument {
 public:
  // Modes of set_modified_flags for the output state.
  static constexpr int32_t kOutputClear = 0;
  static constexpr int32_t kOutputSet = 1;
  static constexpr int32_t kOutputKeep = 2;

  void set_modified(bool modified) override { set_modified_flags(modified, kOutputKeep); }

  virtual void update(QxApp* context, uint32_t context_word);
  virtual QxBivaneDocumentType* get_document_type() const = 0;
  virtual QxBivaneDocumentType* choose_document_type(const QxBivaneDocumentSActivity& activity, VqUserInterface* ui,
                                                     SSourceCachedInformation* sources_cache) = 0;
  virtual bool has_viewer() const;
  // Whether the main window shows the document in a page (the type's
  // viewer flag: the equality test has none and only reports its result).
  bool is_shown_in_pages() const { return has_viewer(); }
  virtual bool works_on_folders() const;
  virtual void set_modified_flags(bool modified, int32_t output_state) = 0;
  // The question whether to save, then (unless query_only) the hand-over
  // to the parent and the closing event; the question's or the save's
  // error is the result.
  virtual QelSavedError close(SVqUserSettings* settings, VqUserInterface* ui, bool query_only);
  virtual QelSavedError query_close(SVqUserSettings* settings, VqUserInterface* ui, bool query_only);
  // The format a plain save writes (7: nothing to write).
  virtual int32_t get_save_format() = 0;
  // Hands the result to the parent document; QEL_ERR_NOT_SUPPORTED here.
  virtual QelSavedError deliver_to_parent(VqUserInterface* ui);
  // Saves, exports or imports: the one entry of every save, export,
  // clipboard copy, preview and import (documents/doc_realize.cpp). The
  // mode is the ask mode (0 never ask, 1 always ask where to write, other
  // values only when no location is known); settings and export options
  // may be null. The user interface's work period is balanced and a
  // parent document is told the end of a sub-document's save on every path.
  virtual QelSavedError realize(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings,
                                VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options);
  // Writes the document into every output of the list: the targets made
  // ready first (a skipped one: 0, nothing written, skipped set), a
  // ".vqbak" backup kept beside each existing file of formats 0 to 2 that
  // is no memory file while it is written, HTML (and XML asking for it)
  // run through the export options' stylesheet. A failure puts every file
  // backed up so far back as it was.
  QelSavedError write_outputs(const QxOutputList& outputs, int32_t format, bool skip_allowed, bool& skipped,
                              SVqUserSettings* settings, VqUserInterface* ui,
                              QxBivaneDocumentExportOptions* export_options);
  // What an export wrote beside its output (a folder report's sub-reports
  // and icons) goes with that output: within write_outputs it is kept once
  // every output is written and the stylesheet has run, and taken back on
  // any failure; outside it, it is kept at once.
  void hand_over_auxiliary_files(std::unique_ptr<QxAuxiliaryFiles> files);
  // Writes the document into a temporary file in native UTF-16 with its
  // mark and puts the text on the application's clipboard; only the patch,
  // XML and HTML formats (QEL_ERR_NOT_SUPPORTED otherwise, after the file
  // was written).
  QelSavedError write_to_clipboard(int32_t format, SVqUserSettings* settings, VqUserInterface* ui,
                                   QxBivaneDocumentExportOptions* export_options);
  // The save dialog (the hook the GUI registers, doc_realize.h): the chosen
  // name, given the default extension when it has none of the wildcard's,
  // replaces the URL. QEL_ERR_CANCELED when nothing was chosen,
  // QEL_ERR_NOT_SUPPORTED without a dialog.
  QelSavedError choose_output_file(const QelDescStr& title, const QelDescStr& default_extension,
                                   const QelDescStr& wildcard, QxUrlPtr& url, wxWindow* parent);
  // What an export or import does next (action of the export options).
  virtual QelSavedError after_action(int32_t action, int32_t format, SVqUserSettings* settings,
                                     VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options,
                                     void* extra);
  // Applies an input the import options read (format 3: a patch);
  // QEL_ERR_NOT_SUPPORTED here.
  virtual QelSavedError import_patch(int32_t format, QxDocumentImportExportData* data,
                                     QxBivaneDocumentExportOptions* import_options, SVqUserSettings* settings,
                                     VqUserInterface* ui, QxDocumentImportExportState* extra);
  // Writes the document in an output format into the stream, at its
  // current end: 0 the result, 1 status file, 2 template, 3 patch, 4 XML
  // export, 5 HTML export (the XML that the stylesheet transforms). The
  // target is the output's description (its saving encoding), the settings
  // hold the remembered answers (the result asks question 5). With
  // no_signature nothing comes before the text: no byte-order mark, and
  // no XML declaration in the XML formats.
  virtual QelSavedError serialize_output(QelByteStream* stream, int32_t format, SSourceDescription* target,
                                         VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options,
                                         SVqUserSettings* settings, bool no_signature) = 0;
  // The text the program's own text stylesheet makes of the XML report
  // (format 4), written into the stream without that XML: written is false,
  // and nothing written, where the document has no such writer or its report
  // is one the writer does not follow. Asked only when the stylesheet in
  // force is the shipped one and no processor command is set.
  virtual QelSavedError write_text_report(QelByteStream* stream, SSourceDescription* target, VqUserInterface* ui,
                                          QxBivaneDocumentExportOptions* export_options, bool& written);
  // Whether the document has such a writer at all: without one, the
  // output is not opened for it.
  virtual bool has_text_report_writer() const { return false; }
  virtual bool is_url_handled(IQxDCVFSUrl* url, void* object);
  // The first source error the predicate accepts goes into the record;
  // true when every source answered.
  virtual bool collect_source_error(QelSavedError& error, const QxErrorPredicate& predicate) = 0;
  // True when the document is loaded whole; otherwise the record holds
  // the source error or QEL_ERR_BAD_STATE "Document not yet loaded completely".
  virtual bool check_loaded(SVqUserSettings* settings, VqUserInterface* ui, QelSavedError& error);
  virtual QelSavedError load_and_compare(VqUserInterface* ui) = 0;
  virtual QelSavedError import_data(void* data, SVqUserSettings* settings, VqUserInterface* ui);
  virtual QelSavedError set_read_only(bool read_only, VqUserInterface* ui);
  virtual bool is_read_only_kind() const = 0;
  virtual bool is_single_source() const = 0;
  virtual bool is_modified() const = 0;
  virtual bool is_content_modified() const { return is_modified(); }
  virtual QelSavedError ensure_loaded(int32_t format, VqUserInterface* ui);
  virtual bool is_merge_complete(SVqUserSettings* settings, VqUserInterface* ui);
  virtual QxBvDocument* get_parent_document() const { return nullptr; }
  virtual bool has_parent_document() const { return get_parent_document() != nullptr; }
  virtual void on_sub_document_save_begins(QxBvDocument* /*sub_document*/) {}
  virtual void on_sub_document_saved(QxBvDocument* /*sub_document*/, bool /*changed*/) {}
  virtual QelSavedError get_export_options(int32_t direction, int32_t format,
                                           QxBivaneDocumentExportOptions*& options, bool create);
  virtual QelSavedError find_export_options(int32_t direction, int32_t format,
                                            QxBivaneDocumentExportOptions*& options);
  virtual QelSavedError get_output_list(int32_t direction, int32_t format, QxOutputList& list,
                                        QxBivaneDocumentExportOptions* export_options) = 0;
  virtual QelSavedError save_output(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings,
                                    VqUserInterface* ui, int32_t& io_format,
                                    QxBivaneDocumentExportOptions* export_options, bool& handled) = 0;
  virtual QelSavedError prepare_export(int32_t direction, int32_t format, SVqUserSettings* settings,
                                       VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options,
                                       QelSmartPtr<QxBvDocument>& delegate) = 0;
  virtual void close_source_streams() = 0;
  // Reloads the sources, only those whose files changed with the check
  // flag; QEL_ERR_NOT_SUPPORTED here.
  virtual QelSavedError reload_sources(bool check, VqUserInterface* ui);
  virtual void get_default_name(QelDescStr& out, bool long_form, int32_t format) = 0;
  // Appends the URLs whose items the document watches; nothing here.
  virtual void collect_watched_urls(CQELList<QxUrlPtr>& urls);

  // realize, then on failure (not QEL_ERR_CANCELED) the message box
  // "Could not save the document ..." or "Could not load/import ..." when a
  // user interface is given; the code is returned unchanged.
  QelSavedError report_load_save_error(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings,
                                       VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options);
  // Shows an error (not below QEL_ERR_FIRST, not QEL_ERR_CANCELED) through
  // the application, with the user interface's updates suspended.
  void show_error(const QelSavedError& error, VqUserInterface* ui);
  // Renews the item watches from collect_watched_urls: a URL watched
  // before keeps its handle, one no longer listed loses its watch.
  void refresh_item_watches();
  // The first step of every concrete document's destructor: a reference
  // taken, then every watcher told of the destruction and unlinked.
  void close_and_release();
  // The reference close_and_release takes while the destructor runs; a
  // class whose count has already reached zero there holds it again.
  virtual void hold_while_destroyed() { add_reference(); }

  // The MIME type of the URL's file from its path, as the application
  // context determines it (QEL_ERR_MIME_TYPE when no recogniser answers);
  // QEL_ERR_BAD_STATE without a context.
  QelSavedError get_mime_type(IQxDCVFSUrl* url, QelDescStr& mime_type);
  // Hands the URL's file to the program the system associates with it for
  // the first of the verbs (";" between them, "open;edit") that has one, a
  // folder or a web page to the browser (documents/doc_open_source.h).
  // The file's attributes must be readable (their error is the result),
  // but for a URL of a scheme other than "file", which goes to the
  // browser; 1001 "Could not execute command: $0" when the associated
  // command cannot be started, 1001 "Could not open $0" when the browser
  // cannot.
  QelSavedError open_with_associated_application(IQxDCVFSUrl* url, const QelDescStr& verbs);

  QxApp* context() const noexcept { return m_context; }
  uint32_t context_word() const noexcept { return m_context_word; }
  IQxDCFileSystem::MetadataEventQueue* watch_queue() const noexcept { return m_watch_queue.get(); }
  uint32_t watch_count() const noexcept { return m_item_watches.count(); }
  // The handle of a watched URL, null when not watched.
  IQxDCFileSystem::KeepAlive* watch_handle(IQxDCVFSUrl* url) const;

 protected:
  explicit QxBvDocument(QxApp* context);
  ~QxBvDocument() override;

 private:
  struct UrlHash {
    uint32_t operator()(const QxUrlPtr& url) const { return url_hash(url.get()); }
  };
  struct UrlEqual {
    bool operator()(const QxUrlPtr& a, const QxUrlPtr& b) const { return urls_equal(a.get(), b.get()); }
  };
  using WatchTable = CQELDictionary<QxUrlPtr, QelRefPtr<IQxDCFileSystem::KeepAlive>, UrlHash, UrlEqual>;
  static constexpr uint32_t kWatchBuckets = 11;

  QelRefPtr<IQxDCFileSystem::MetadataEventQueue> m_watch_queue;
  WatchTable m_item_watches{kWatchBuckets};
  QxApp* m_context;
  uint32_t m_context_word = 0;
  // The auxiliary files of the write_outputs running, if one is.
  QxAuxiliaryFilesList* m_auxiliary_files = nullptr;

  wxDECLARE_ABSTRACT_CLASS(QxBvDocument);
};

// The questions of documents are in the process-wide table from start-up.
void qx_register_document_questions();
