#pragma once
// The comparison document: the model behind one comparison or merge of up
// to three sources and an output. It adds to the base document what every
// comparison document shares: the kind and the source slots of its
// options, the two modification flags, the coordinators that show it, the
// parent link through which a sub-document hands on its result, the
// activity it was made for and the language menu. It is abstract: the text,
// folder, image, binary and equality-test documents fill the rest.
//
// Kinds: 0 "none", 1 "show", 2 "edit", 3 "diff2", 4 "diff3", 5 "merge2",
// 6 "merge3", 7 "open"; 1, 3, 4 are read-only, 4 and 6 three-way, 3 to 6
// the comparison and merge kinds.
#include <cstdint>
#include <list>
#include <vector>

#include "documents/doc_document.h"
#include "documents/doc_identification.h"
#include "documents/doc_options.h"
#include "documents/doc_sources_cache.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/text/qel_codecs.h"
#include "xml/xml_serializer.h"

class QelDataSet;
class QxBivaneFilterSideEffects;
class QxElementTextReport;
class wxCommandEvent;
class wxWindow;
class QxDiffViewer;
class QxFrame;
struct SQxViewerCreation;

// The side effects an in-memory converter left on a slot's text (counted).
class QxBivaneFilterSideEffects : public Qel::RefCounted<QxBivaneFilterSideEffects> {
 public:
  virtual ~QxBivaneFilterSideEffects() = default;
  void add_reference() { ref_add(); }
  void release() { ref_release(); }
};

class QxBivaneDocument : public QxBvDocument, public Qel::RefCounted<QxBivaneDocument> {
 public:
  // The script objects of the runtime information (documents/doc_scripters.h).
  class RuntimeInfoScripter;
  class RuntimeSourceInfoScripter;

  using SOptions = QxBivaneDocumentSOptions;
  // The language commands: command 6000 + n picks entry n of the
  // client configuration's syntax-colouring languages.
  static constexpr int32_t kFirstLanguageCommand = 6000;
  static constexpr int32_t kLastLanguageCommand = 6199;
  using SActivity = QxBivaneDocumentSActivity;
  using SFullDocOptions = QxBivaneDocumentSFullDocOptions;
  using SDocSourcesCachePointersProxyConst = QxDocSourcesCachePointersProxyConst;
  using SDocSourcesCachePointersProxy = QxDocSourcesCachePointersProxy;

  // The settings key of a source: the type's key, the source's resolved
  // file type (all bits set without cached information) and the key of the
  // document's option set.
  struct SSettingsKey {
    QelDescStr type_key;
    QelGuid file_type_id;
    QelGuid options_set_key;
  };

  // The side effects of one slot, those of reading first, with how many
  // the reading recorded.
  struct SideEffects {
    CQELList<QelRefPtr<QxBivaneFilterSideEffects>> entries;
    uint32_t reading_count = 0;
  };

  // --- kinds ---
  static bool is_read_only_kind_code(int32_t kind) noexcept { return QxDocumentKind::is_read_only(kind); }
  static bool is_three_way_kind(int32_t kind) noexcept { return QxDocumentKind::is_three_way(kind); }
  static bool is_comparison_kind(int32_t kind) noexcept { return QxDocumentKind::is_comparison(kind); }
  // The four slots a kind uses.
  static void sources_present_for_kind(int32_t kind, bool present[QX_SOURCE_SLOTS]);
  // 0 sources 0; 1: 1 or 2; 2: 3 or 5; 3: 4 or 6; otherwise QelError
  // QEL_ERR_INCONSISTENT is thrown.
  static int32_t compute_document_kind(bool read_only, int32_t sources);
  static int32_t compute_document_kind_from_mode(int32_t kind, bool read_only);
  static QelDescStr get_kind_key(int32_t kind);
  static int32_t kind_group(int32_t kind);

  // --- reference count ---
  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  int32_t get_reference_count() const override { return ref_load(); }
  void hold_while_destroyed() override { ref_hold_in_destructor(); }

  void mark_saved() override;
  QxBivaneDocumentType* choose_document_type(const SActivity& activity, VqUserInterface* ui,
                                             SSourceCachedInformation* sources_cache) override;
  bool works_on_folders() const override { return is_folder_comparison(); }
  void set_modified_flags(bool modified, int32_t output_state) override;
  int32_t get_save_format() override;
  QelSavedError deliver_to_parent(VqUserInterface* ui) override;
  bool collect_source_error(QelSavedError& error, const QxErrorPredicate& predicate) override;
  bool check_loaded(SVqUserSettings* settings, VqUserInterface* ui, QelSavedError& error) override;
  bool is_read_only_kind() const override { return is_read_only_kind_code(kind()); }
  bool is_single_source() const override { return QxDocumentKind::is_single_source(kind()); }
  bool is_modified() const override { return m_modified || m_output_pending; }
  bool is_content_modified() const override { return m_modified; }
  bool is_merge_complete(SVqUserSettings* settings, VqUserInterface* ui) override;
  QxBvDocument* get_parent_document() const override;
  QelSavedError reload_sources(bool check, VqUserInterface* ui) override;
  void close_source_streams() override;

  // --- outputs (documents/doc_outputs.cpp) ---
  // Format 0: a copy of every source description marked as an output, in
  // slot order, without index. Other formats: what the format's export
  // options (given, or found or made) list.
  QelSavedError get_output_list(int32_t direction, int32_t format, QxOutputList& list,
                                QxBivaneDocumentExportOptions* export_options) override;
  // The save command of a viewer pane: only a read-only kind, single-source
  // or from the output pane (3), writes the result to the outputs and
  // becomes editable; false at once otherwise, and after a failure, which
  // the application reports.
  virtual bool save_pane(VqUserInterface* ui, int32_t pane);
  // Replaces the description of a role. An equal one of the same title and
  // output mark changes nothing; another source than the output only sets
  // changed (and, with reload, asks whether the document may close);
  // otherwise the description is taken, the sources handed to
  // change_sources and the reopened event raised with the options before.
  virtual QelSavedError replace_source(int32_t role, const SSourceDescription& description, bool reload,
                                       VqUserInterface* ui, bool& changed);
  // The export or import options of the format in the document's option
  // set, created when asked; no reference for the caller (the collection
  // holds one).
  QelSavedError get_export_options(int32_t direction, int32_t format, QxBivaneDocumentExportOptions*& options,
                                   bool create) override;
  QelSavedError find_export_options(int32_t direction, int32_t format,
                                    QxBivaneDocumentExportOptions*& options) override;
  // The comparison statistics: the HTML report of the statistics alone
  // written into a new temporary ".html" file and shown in the statistics
  // dialog the GUI registers (qx_set_statistics_dialog,
  // documents/doc_outputs.h), over the user interface's window. A folder
  // comparison reports the selected items when selection is set, else the
  // whole document, with HTML sub-reports. The report is written through
  // a copy of the option set's HTML options, which stay as the user left
  // them. The file goes with the last reference to its URL: when the
  // dialog is destroyed, at once after a failure. Without a dialog,
  // QEL_ERR_NOT_SUPPORTED before anything is written.
  QelSavedError show_statistics(bool selection, VqUserInterface* ui);
  // The document that realises the format: nothing for the result; the
  // options' own preparation; then, for a patch or report of a document
  // that is not a folder comparison, another type's document when the
  // sources ask for one (exports), or the refusal of an import the type
  // does not take (QEL_ERR_BAD_STATE).
  QelSavedError prepare_export(int32_t direction, int32_t format, SVqUserSettings* settings, VqUserInterface* ui,
                               QxBivaneDocumentExportOptions* export_options,
                               QelSmartPtr<QxBvDocument>& delegate) override;

  // --- the comparison document's own operations ---
  // Reloads the source of a slot (5: every slot), with the check flag only
  // when its file changed; QEL_ERR_NOT_SUPPORTED here.
  virtual QelSavedError reload_sources_mode(bool check, int32_t slot, VqUserInterface* ui);
  virtual bool has_source_data() const { return true; }
  virtual bool is_live() const { return false; }
  virtual IQxCoordinator* get_auxiliary_object() { return nullptr; }
  virtual QelSavedError apply_patch(void* patch, SVqUserSettings* settings, VqUserInterface* ui);
  // Shows which items a patch application wrote (format 3, the patch
  // import options and their state) in the coordinator's first shown
  // viewer. Only a folder document records them on its items; every other
  // document answers 1091.
  virtual QelSavedError show_patch_state(int32_t format, int32_t mode, QxBivaneDocumentExportOptions* import_options,
                                         QxDocumentImportExportState* patch_state, IQxCoordinator* coordinator);

  // --- saved documents (documents/doc_saved_envelope.cpp) ---
  // What the envelope of a status file or template reads before the
  // document's own part: the document options (kind 2 until "gui-type" is
  // read), the four slots' cached information (mime-type, last metadata;
  // each record's description is the slot's of these options), the
  // activity the load was asked for and the context word.
  struct SLoadedStartOptions {
    SLoadedStartOptions();
    SLoadedStartOptions(const SLoadedStartOptions&) = delete;
    SLoadedStartOptions& operator=(const SLoadedStartOptions&) = delete;
    SOptions options{2};
    SSourceCachedInformation cache[QX_SOURCE_SLOTS];
    SSourcesCache::PointersProxy cache_proxy{cache, QX_SOURCE_SLOTS};
    SActivity activity;
    uint32_t context_word = 1;
  };
  // The natural extension of an output format with its dot (".zphs",
  // ".zpht", ".patch", ".xml", ".html"); empty for any other code.
  static QelDescStr get_natural_extension(int32_t format);
  // Whether the name's extension is exactly "zphs" or "zpht".
  static bool is_saved_document_file(const QelDescStr& file_name);
  // Opens the root element (element_name below parent; empty: parent
  // itself) and writes "class", "version" 3.0 and "date", then
  // "start-options" (status, template) or "metadata" (formats 4, 5: every
  // member, readable, source URLs without credentials) with "gui-type" and
  // one role element per slot with a URL (its description, "mime-type",
  // "last-metadata"), then the document's own part (save_to_xml_inner).
  // The root stays open for the caller (*root).
  QelSavedError write_document_header(int32_t format, XmlSerializer& serializer, const QelDescStr& element_name,
                                      XmlSerializer::Node* parent, XmlSerializer::Node** root,
                                      SSourceDescription* target, QxBivaneDocumentExportOptions* export_options,
                                      VqUserInterface* ui);
  // Reads "start-options" from the root (element_name below node; empty:
  // node itself) into a record, hands it to load_from_xml_inner, and then
  // gives an unset option-set key the application's current one.
  QelSavedError load_start_options(int32_t format, XmlSerializer& serializer, const QelDescStr& element_name,
                                   XmlSerializer::Node* node, QxApp* context, const SActivity& activity,
                                   VqUserInterface* ui);
  // The document's own part of a status file (1) or template (2): read
  // from the root, then the document initialised with the record's
  // options, cached information, activity and context word.
  // QEL_ERR_NOT_SUPPORTED here.
  virtual QelSavedError load_from_xml_inner(QxApp* context, int32_t format, XmlSerializer& serializer,
                                            XmlSerializer::Node* root, SLoadedStartOptions& record,
                                            VqUserInterface* ui);

  // --- loading and saving (documents/doc_load_save.cpp) ---
  // Opens the saved document at the URL (a status file or template; its
  // root decides which, not the format asked, which must be 1, 2, 7 or 9)
  // and gives it with a reference. Without reopen the document's save
  // target becomes the file; with reopen, or when the settings say that
  // reloads take the option set's changes, the option set it records is
  // applied. Throws QelError on every failure; no document is left then.
  // The user interface is the application's (may be null).
  static void load_new_document(QelSmartPtr<QxBivaneDocument>& document, IQxDCVFSUrl* url, QxApp* application,
                                int32_t format, const SActivity& activity, bool reopen, VqUserInterface* ui);
  // Formats 1, 2, 4 and 5: the saved document or XML report (envelope and
  // the document's own part) in UTF-8, the declaration and the byte-order
  // mark unless no_signature; format 3: one line that tells whether the
  // two roles of the patch options are identical, or which one was added
  // or removed. Other formats: QEL_ERR_NOT_SUPPORTED.
  QelSavedError serialize_output(QelByteStream* stream, int32_t format, SSourceDescription* target,
                                 VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options,
                                 SVqUserSettings* settings, bool no_signature) override;
  // Formats 4 and 5 as serialize_output makes them, handed to the observer
  // element by element in place of their text.
  QelSavedError serialize_observed(XmlSerializer::ElementObserver& observer, int32_t format,
                                   SSourceDescription* target, VqUserInterface* ui,
                                   QxBivaneDocumentExportOptions* export_options);
  // The report's text made from its XML elements (format 4) by the report,
  // written into the stream: written is false, and nothing written, when
  // the report refuses the document.
  QelSavedError write_element_text_report(QxElementTextReport& report, QelByteStream* stream,
                                          SSourceDescription* target, VqUserInterface* ui,
                                          QxBivaneDocumentExportOptions* export_options, bool& written);
  // The header and the document's part written by the serializer, whose
  // output or observer is attached.
  QelSavedError write_serialized(XmlSerializer& serializer, int32_t format, SSourceDescription* described,
                                 VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options);
  // Loads, compares and shows whether the left and right sides are
  // identical; a failure is reported through the application ("Could not
  // compare documents") and returned.
  QelSavedError compare_and_report(VqUserInterface* ui);
  // A comparison asked for a saved-document name (formats 1, 2, 7, 9):
  // its save target (display string, or its last component in the short
  // form); otherwise the name the document options make.
  void get_default_name(QelDescStr& out, bool long_form, int32_t format) override;
  // The save target's name without extension; without one the option
  // set's preferred name.
  void get_output_name(QelDescStr& out) const;
  // The save and export entry: the result asks where to write when it has
  // no valid output (ask mode 0: QEL_ERR_BAD_STATE "output locations not
  // well specified"), saved documents go through their export options,
  // reports through the reports dialog.
  QelSavedError save_output(int32_t direction, int32_t mode, int32_t format, SVqUserSettings* settings,
                            VqUserInterface* ui, int32_t& io_format, QxBivaneDocumentExportOptions* export_options,
                            bool& handled) override;
  virtual bool hides_resolution_actions() const { return works_on_folders(); }
  // load_and_compare when loaded or shown, else nothing.
  virtual QelSavedError refresh(SVqUserSettings* settings);
  virtual bool is_loaded() const = 0;

  // --- left to the concrete documents ---
  // Binds a new document to its context (update_from_context first), its
  // options, sources cache, option set and the activity it was made for.
  virtual QelSavedError initialise(QxApp* context, const SOptions& options, SSourceCachedInformation* sources_cache,
                                   SQxBivaneAllDocumentsOptions* options_set, const SActivity& activity,
                                   uint32_t context_word, uint32_t flags, VqUserInterface* ui) = 0;
  // Fills the data set with the document's statistics (its type's layout).
  virtual QelSavedError compute_statistics(QelDataSet& statistics, VqUserInterface* ui) = 0;
  // The viewer of a pane of the document's page, made for the page's
  // coordinator inside the parent window in place of the placeholder of
  // that name; and a new coordinator for the page (its frame), which the
  // document appends to its coordinators and the caller owns.
  virtual QelSavedError create_viewer(IQxCoordinator* coordinator, wxWindow* parent, const QelDescStr& placeholder,
                                      const SQxViewerCreation& creation, QxDiffViewer*& viewer) = 0;
  virtual QelSavedError create_coordinator(QxFrame* frame, IQxCoordinator*& coordinator) = 0;
  // The document's own part of a saved document (formats 1, 2) or of a
  // report (4, 5) below the root element; the report's part alone.
  virtual QelSavedError save_to_xml_inner(int32_t format, XmlSerializer& serializer, XmlSerializer::Node* root,
                                          SSourceDescription* target,
                                          QxBivaneDocumentExportOptions* export_options, VqUserInterface* ui) = 0;
  virtual QelSavedError export_xml_html(XmlSerializer& serializer, XmlSerializer::Node* root,
                                        QxBivaneDocumentExportOptions* export_options, VqUserInterface* ui) = 0;
  // Writes the document's outputs.
  virtual QelSavedError save_outputs(SVqUserSettings* settings, VqUserInterface* ui) = 0;
  virtual QelSavedError update_status_bar(VqUserInterface* ui) = 0;
  // The loading (flag set) or saving encoding of a slot, of all four for 5.
  virtual QelSavedError set_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding) = 0;
  // set_encoding asked from a window: a type that reopens its sources asks
  // the user interface first (unsaved changes) and shows its progress.
  virtual QelSavedError apply_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding,
                                       VqUserInterface* /*ui*/) {
    return set_encoding(loading, slot, encoding);
  }
  // Names of interface resources (the toolbar, the options menu).
  virtual QelDescStr get_toolbar_name() const = 0;
  virtual QelDescStr get_options_menu_name() const = 0;
  // Whether taking the options would cost the document its work, and that
  // work named.
  virtual bool describe_work_at_risk(SQxBivaneAllDocumentsOptions* options, QelDescStr& description) = 0;
  // Applies a new sources record.
  virtual QelSavedError change_sources(const SDocumentSourcesInfo& sources, VqUserInterface* ui) = 0;
  // The content of a slot as the argument asks for it.
  virtual QelSavedError get_content_object(int32_t slot, void* argument) = 0;

  virtual QelSavedError check_result_encoding(const SEncodingProperties& encoding);
  void apply_options_to_coordinators();
  // A command of the document's own (the language menu's, a type's); 0 and
  // nothing here.
  virtual QelSavedError execute_command(int32_t command, VqUserInterface* ui);
  virtual QelDescStr get_export_menu_name() const { return QelDescStr(u"fnNoExportMenu"); }
  // Drops the previous build's items (up to the first separator), inserts
  // the client configuration's syntax-colouring languages (6000, 6001,
  // ...) and a separator, then updates.
  virtual void build_language_menu(IQxMenu* menu);
  // The syntax-colouring languages of the client configuration, in menu
  // order (item 6000 + i is entry i), loaded on first use; none without a
  // configuration or when it cannot load them.
  void get_language_names(CQELList<QelDescStr>& names);
  // Disables the items 6000 to 6000 + n - 3 of a menu of n items.
  virtual void update_language_menu(IQxMenu* menu);
  // Fills the main window's "Languages" submenu with the languages of the
  // settings' "languages_options"; nothing here.
  virtual void fill_languages_menu(IQxMenu* /*menu*/) {}
  // Of a menu of more than one item, the items up to and including the
  // first separator (a previous build's languages); a menu without a
  // separator keeps every item.
  static void drop_language_items(IQxMenu& menu);
  virtual bool has_source(int32_t slot) const;
  virtual bool is_folder_comparison() const { return false; }
  virtual QelSavedError accept_sub_document_result(QxBivaneDocument* sub_document);
  virtual void swap_sources() = 0;
  // Exchanges the sources of two slots with the user interface: left and
  // right through swap_sources here, any other pair QEL_ERR_NOT_SUPPORTED;
  // the types that swap every pair answer themselves.
  virtual QelSavedError swap_source_roles(int32_t first, int32_t second, VqUserInterface* ui);
  // The part of taking new all-documents options that every document
  // shares: when the new record's shared documents options (file types,
  // converters) differ from the current record's, the cached sources
  // forget their resolved file types, so that the next preparation detects
  // them again. Answers whether the shared options were equal. The
  // subclasses store the record and reload or recompare after it.
  virtual bool apply_options(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags,
                             VqUserInterface* ui);
  bool apply_options_forward(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags,
                             VqUserInterface* ui) {
    return apply_options(options, forced, flags, ui);
  }
  // Applies new full options: type and parent must stay, each source is
  // set, the kind changes within its group; QEL_ERR_INVALID_PARAMETER
  // with the reason otherwise.
  // Through the application, the calling document is refreshed too only
  // with refresh_self.
  virtual QelSavedError change_options(const SFullDocOptions& options, VqUserInterface* ui, uint32_t flags,
                                       bool through_application, bool refresh_self = false);
  virtual QelSavedError change_kind(int32_t kind, VqUserInterface* ui) = 0;
  virtual QelSavedError set_source(int32_t slot, const SSourceDescription& source, VqUserInterface* ui) = 0;
  virtual QelSavedError paste_source(int32_t slot, VqUserInterface* ui);
  virtual QelSavedError import_source_data(int32_t slot, VqUserInterface* ui);
  virtual void on_last_coordinator_detached() {}
  // Whether a role (slot) takes part in the document's kind.
  virtual bool role_applies(int32_t role) const;
  // The questions the page's panes ask: whether the document has a pane of
  // the role (role_applies), whether the role's source has a URL, whether
  // the pane shows content of its own (a set source here), and the load
  // result of its source: its error once its load failed (the document's
  // load stops there), code 0 once the document has loaded; false before.
  bool is_pane_used(int32_t role) const { return role_applies(role); }
  bool is_source_set(int32_t role) const { return role >= 0 && role < 4 && has_source(role); }
  virtual bool has_source_content(int32_t role) const { return is_source_set(role); }
  virtual bool get_source_result(int32_t role, QelSavedError& result);
  virtual bool source_in_use(int32_t slot) const { return has_source(slot); }
  virtual bool get_source_error(int32_t slot, QelSavedError& error) = 0;
  virtual SFullDocOptions& get_full_options() = 0;
  // The concrete class's array of the four cached sources; none here.
  virtual SSourceCachedInformation* get_sources_cache() { return nullptr; }
  // One slot's record of that array (null without it or out of range).
  virtual SSourceCachedInformation* get_source_cache(int32_t slot);
  SSettingsKey get_settings_key(int32_t slot);
  // The file types the cached sources use (the descriptions' set ones and
  // the resolved ones, in slot order), and the part of the option set that
  // concerns the document copied into the target.
  std::vector<QelGuid> collect_file_types(SQxBivaneAllDocumentsOptions& target);
  // The file type the automatic choice gives the slot's source: the one
  // its cache resolved while the source has no type of its own, else
  // detected anew on a copy of its record from the document's file types
  // (none: qx_no_file_type()); qx_unresolved_file_type() when it cannot be
  // told (no record or options, a detection that fails).
  QelGuid automatic_file_type(int32_t slot, VqUserInterface* ui);
  // The file types of the document's own set (its all-documents options)
  // that belong to its type: each one's name and identifier, by name with
  // the case ignored.
  struct SNamedFileType {
    QelDescStr name;
    QelGuid id;
  };
  std::vector<SNamedFileType> list_own_file_types() const;
  const SFullDocOptions& get_full_options() const { return const_cast<QxBivaneDocument*>(this)->get_full_options(); }
  SQxBivaneAllDocumentsOptions* get_all_documents_options() const {
    return get_full_options().all_documents_options();
  }
  // The key of the document's option set: the identity of its
  // all-documents options (all bits set: none).
  QelGuid get_options_set_key() const;
  // The application re-synchronises the document's options with its
  // option set first; then the name of the client configuration's option
  // set with that key, empty when none has it.
  QelDescStr get_options_set_name(VqUserInterface* ui);
  // A copy of a slot's loading or saving encoding; slot 5: the first
  // source whose encoding has a code page, else slot 0's saving one.
  SEncodingProperties* get_source_encoding(bool loading, int32_t slot) const;

  // Hands new all-documents options for this document to the application,
  // which stores them and carries them to the document.
  QelSavedError set_options_set(SQxBivaneAllDocumentsOptions* options, VqUserInterface* ui);
  // The option-set dialog ("options_sets" in the window registry) for the
  // document, then the application re-synchronises its options;
  // QEL_ERR_NOT_SUPPORTED without that window.
  virtual QelSavedError show_options_sets_dialog(VqUserInterface* ui, int32_t value);

  // --- coordinators ---
  void attach_coordinator(IQxCoordinator* coordinator);
  // Removes it, hands the result to the parent without asking, and tells
  // the document when it was the last one.
  void detach_coordinator(IQxCoordinator* coordinator);
  uint32_t coordinator_count() const noexcept { return static_cast<uint32_t>(m_coordinators.size()); }
  // Every coordinator, in the order they were attached.
  const std::list<IQxCoordinator*>& coordinators() const noexcept { return m_coordinators; }
  // The coordinator attached first, or null.
  IQxCoordinator* first_coordinator() const noexcept {
    return m_coordinators.empty() ? nullptr : m_coordinators.front();
  }
  int32_t notify_coordinators_loaded();
  void notify_coordinators_unloaded();
  // Recomputes and redisplays the document after its options changed:
  // refresh, the coordinators load their views again and take the
  // all-documents options, the first one handles the command event (when
  // given); then the options-changed event with sources_reloaded goes
  // through on_watched_event. 0: the refresh's outcome stays in the
  // document's source errors.
  // The first coordinator's view state, taken first (or the one given,
  // taken by the caller before it changed the document), goes back to it
  // once the views are loaded again and the options applied.
  virtual QelSavedError reload_after_options_change(VqUserInterface* ui, wxCommandEvent* command_event,
                                                    QxDiffVisualState* saved_state = nullptr);

  // --- events ---
  // Sends a document event (2006, 2007, ...) to the watchers. Unless the
  // state is kept, a document with a save target first counts its result as
  // still to be handed on; a reopened event (2007) renews the watches of
  // the document's items.
  void on_watched_event(const QelWatcherEvent& event, bool keep_state);
  // The URL a save of the document writes to again: for the comparison
  // and merge kinds the target of its status-family export options; none
  // otherwise.
  virtual QxUrlPtr get_output_document_url() const;
  // The document's identification: the source of a single-file kind as a
  // URL alone; none (no URL) for the other kinds. A document whose
  // identification changes tells its watchers with the plain event 2056.
  virtual QxDocumentIdentification get_identification() const;
  // The view state of the first coordinator, null without coordinators.
  QelRefPtr<QxDiffVisualState> get_first_coordinator_state();

  // --- the sources snapshot ---
  // The snapshot of the document's sources over its own cached sources
  // (SOptions::make_sources_snapshot), carrying the document's
  // sources-information watcher.
  SDocumentSourcesInfo get_sources_cache_info();
  // The watcher the document hands to the sources records it makes (null:
  // none). Not owned: a watcher takes itself off before it goes.
  void set_sources_info_watcher(IQxSourcesInfoWatcher* watcher) noexcept { m_sources_info_watcher = watcher; }
  IQxSourcesInfoWatcher* sources_info_watcher() const noexcept { return m_sources_info_watcher; }

  // --- state ---
  void update_from_context(QxApp* context, const SActivity& activity, uint32_t context_word);
  const SActivity& activity() const noexcept { return m_activity; }
  int32_t kind() const { return get_full_options().options.kind; }
  bool output_pending() const noexcept { return m_output_pending; }
  SideEffects& side_effects(int32_t slot) { return m_side_effects[slot]; }

  // --- scripting ---
  // The script object of a slot's content: none here (the documents with
  // contents make theirs). A new object belongs to the caller.
  virtual QelScriptableObject* create_content_scripter(int32_t /*slot*/) { return nullptr; }
  // The script object of the slot's content, made once (content_objects);
  // null for a slot out of range or a document without contents.
  QelScriptableObject* get_content_scripter(int32_t slot);
  // A new runtime information object of a slot, and of the document.
  virtual RuntimeSourceInfoScripter* create_source_info_scripter(int32_t slot);
  virtual RuntimeInfoScripter* create_runtime_info_scripter();

  // The script object (documents/doc_document_script.cpp): the first class
  // of the type's registration ("Document" without one); its own members
  // "parameters" (the document's "Document.Parameters", made once and
  // read-only; assigning another one applies it through change_options),
  // "content" (the content collection, made once; writes are ignored) and
  // "information" (made once through create_runtime_info_scripter), none
  // enumerable. Adopted by a runtime, the document takes a reference on
  // itself until that runtime collects the object, the prototype
  // registered under its class name, and has the runtime adopt its option
  // set; collected, it forgets its script objects.
  QelDescStr get_class_name() const override;
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  // The document of a script value (its script object), with a reference;
  // none for any other value.
  static QelSmartPtr<QxBivaneDocument> from_script_value(const QelVariant& value);

  // The script references for the collector, and the option set.
  void mark_references(QelInterpretRuntime& runtime) override;
  QelScriptableObject* parameters_object = nullptr;
  QelScriptableObject* content_collection_object = nullptr;
  QelScriptableObject* runtime_info_object = nullptr;
  QelScriptableObject* document_object = nullptr;
  QelScriptableObject* source_objects[QX_SOURCE_SLOTS] = {};
  QelScriptableObject* content_objects[QX_SOURCE_SLOTS] = {};

 protected:
  explicit QxBivaneDocument(QxApp* context);

  // Format 3 of a document without a patch of its own: whether the two
  // roles of the patch options are identical, one line in the target's
  // encoding (documents/doc_load_save.cpp); different is the pattern of two
  // files that differ, their names $0 and $1.
  QelSavedError serialize_identity_line(QelByteStream* stream, SSourceDescription* target,
                                        QxBivaneDocumentExportOptions* export_options, bool no_signature,
                                        VqUserInterface* ui,
                                        const char16_t* different = u"Files $0 and $1 are different");
  friend class Qel::RefCounted<QxBivaneDocument>;
  ~QxBivaneDocument() override;

  // The file-type reset of apply_options: every cached source's resolved
  // file type back to unset (nothing without a sources cache).
  void reset_cached_file_types();
  // The given sources cache (when any) copied into the document's own,
  // each entry's description the document's source of its slot.
  void take_sources_cache(const SSourceCachedInformation* given);
  // New all-documents options taken into the document's own (copied deep
  // when forced, else shared), unless they are those options.
  void take_all_documents_options(SQxBivaneAllDocumentsOptions* options, bool forced);

 private:
  bool m_modified = false;
  bool m_output_pending = false;
  SideEffects m_side_effects[QX_SOURCE_SLOTS];
  SActivity m_activity;
  std::list<IQxCoordinator*> m_coordinators;
  IQxSourcesInfoWatcher* m_sources_info_watcher = nullptr;
  // Adopted by a runtime: the reference the document holds on itself.
  bool m_script_held = false;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneDocument);
};
