#pragma once
// QxBivaneAppServices, the application's services: what lives as long as
// the process (the settings, the plug-in registrations, the thread pool,
// the runnables of the main thread, the GUI thread's interpreter with its
// Application object, the open documents, the user interface) and the steps
// of a run over them, from the command line's request to its exit code. It
// is the application services (QxApp) that documents, plug-ins and scripts
// reach, and it needs no toolkit application: the toolkit's application
// object (QxBivaneApp, app/app_application.h) is a shell over it that owns
// the event loop and the windows, and a batch run (run_batch,
// app/app_batch.h) drives the same services without one.
//
// Where a run would open a window, the services answer as a windowless run
// does (start_gui); the shell replaces that with the GUI library's start.
// The parts of the toolkit a window needs (the clipboard, the main frame's
// closing, the parent of dialogs, yielding to the event loop) are virtual
// here with the windowless answers, and the shell gives the GUI's.
//
// Its loading points are named steps: the constructor (plug-ins, pool,
// empty configuration), prepare_start (the Application object, the
// syntax-colouring paths), the command line's process_command_line (the
// settings, the plug-ins' settings, the language, the macros and the
// converter detection, the document), and shut_down at the end.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <wx/event.h>
#include <wx/intl.h>
#include <wx/weakref.h>

#include "app/app_batch_request.h"
#include "app/app_cmdline_ui.h"
#include "app/app_help.h"
#include "app/app_open_documents.h"
#include "app/app_services.h"
#include "documents/doc_app.h"
#include "vfs/vfs_mru.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/concurrency/qel_thread_pool.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"
#include "options/records/options_export_options.h"
#include "options/settings/options_settings_location.h"
#include "script/qel_gc.h"
#include "vfs/vfs_user_settings.h"

class QxBivaneAppServices;
class QxClientConfiguration;
class QxWorkspacesAndSessions;
struct SQxBivaneSession;
class SSourceDescription;
struct SQxUrlCreation;
class SQxBivaneAllDocumentsOptions;
class SQxBivaneSharedDocumentsOptions;
class QxBivaneDocumentSOptions;
struct QxBivaneDocumentSActivity;
class SSourceCachedInformation;
class wxEvtHandler;
class wxWindow;
class QelInterpreterInstance;
class QelScriptableObject;
struct QelScriptFailure;
struct SVqMacroCommandInfo;

// The application's command boundary: a command of the run (the command
// line's steps, the batch run, a file-system call of a command) that throws
// inside answers the status its caller gets, with the description the error
// was raised with; a status or a code it answers passes as it is.
template <class Step>
QelSavedError qx_command_status(Step&& step) {
  return qel_status_of(step);
}

// What the update check module registers: sends the update request in the
// background (show_dialog false) or shows the update dialog over it; its
// result code.
using QxUpdateCheckHook = int32_t (*)(QxBivaneAppServices& app, bool show_dialog, const QelDescStr& request);

// What the GUI library registers to reach the clipboard: puts the data
// object there (the clipboard takes it over), deletes it on failure when
// owned; its status.
using QxClipboardHook = QelError (*)(wxDataObject* data, bool owned);

class QxBivaneAppServices : public QxApp, public QelRunnableHandler {
 public:
  // The global "Application" of the GUI thread's scripts
  // (app/app_script_object.h).
  class Scripter;

  // The worker count of the thread pool: the processors plus one, or 2 when
  // the system reports no processor count.
  static uint32_t default_thread_count();

  // Registers the plug-in factories (local first, memory last), makes the
  // thread pool (started on its first runnable, priority 10) and the empty
  // configuration. The services are the file systems' application object
  // from here on.
  QxBivaneAppServices();
  QxBivaneAppServices(const QxBivaneAppServices&) = delete;
  QxBivaneAppServices& operator=(const QxBivaneAppServices&) = delete;
  ~QxBivaneAppServices() override;

  // The services made last and not yet destroyed, or null.
  static QxBivaneAppServices* get_instance();

  // Before the toolkit starts: whether this run may never open a window.
  static void set_windowless(bool windowless) noexcept;
  static bool is_windowless() noexcept;

  // --- QxApp, the application services ---
  // Interactive shows a message box on the user interface; a cancellation
  // and any report from a worker thread are logged instead. An empty title
  // is "Merge". Codes below QEL_ERR_FIRST report nothing. Never throws.
  void report_error(const QelSavedError& error, bool interactive, const QelDescStr& title) override;
  QelRunnableHandler* get_runnable_handler() override { return this; }
  // Runs the queued runnables of the main thread until none is left, on
  // the calling thread; the next queued runnable wakes the loop again.
  void run_pending_runnables() override;
  QelDescStr get_resources_location() override;
  QxConfig* get_plugins_settings() override;
  // Forwarded to the help controller's DisplaySection; false without a
  // controller.
  bool display_help_section(int32_t section) override;
  bool display_help_section(const QelDescStr& section) override;
  // Option 0 only: "auto_close_log_progress_if_no_error_warning" (set
  // stores value == 1); other options leave a debug record, set changes
  // nothing and get answers 2.
  void set_bool_global_options(int32_t option, int32_t value) override;
  int32_t get_bool_global_options(int32_t option) override;
  // The calling thread's interpreter, equipped on the thread's first
  // request (app/app_script_object.cpp); null when there is none.
  QelInterpreterInstance* get_script_interpreter() override;

  // Through the document types' recognisers, then the system's, by name
  // and then by content ("folder" for a folder); QEL_ERR_MIME_TYPE when
  // none answers, a read error as it is.
  [[nodiscard]] QelError get_mime_type(const QelDescStr& path, QelDescStr& mime_type) override;
  bool is_locked_ui() const override { return m_locked_ui; }
  QelDescStr get_language_name() const override;
  QelDescStr get_application_directory() const override;
  QelDescStr get_xslt_processor_command() const override;
  [[nodiscard]] QelError run_xslt_transformation(const QelDescStr& processor, const QelDescStr& input,
                                                 const QelDescStr& stylesheet, const QelDescStr& output,
                                                 VqUserInterface* ui) override;
  [[nodiscard]] QelError run_process_lists(IQxProcessList* const* lists, uint32_t count, bool stop_on_first_error,
                                           uint32_t slots, QelRunnableBreaker* breaker) override;
  // The clipboard comes with the GUI: through the hook it registers, else
  // QEL_ERR_FAILED "could not gain access to the clipboard" (the GUI shell
  // deletes the data when owned; without the GUI toolkit no data object is
  // ever made).
  [[nodiscard]] QelError put_data_on_clipboard(wxDataObject* data, bool owned) override;
  // The GUI library's clipboard (null: none); returns the one it replaces.
  static QxClipboardHook set_clipboard_hook(QxClipboardHook hook) noexcept;
  static QxClipboardHook clipboard_hook() noexcept;
  [[nodiscard]] QelError open_with_default_application(const QelDescStr& path, QelDescStr& command,
                                                       const CQELList<QelDescStr>& verbs,
                                                       const QelDescStr& mime_type) override;
  // The configured templates (app/app_browser.h), else xdg-open; a
  // failure is reported with the address.
  bool open_in_browser(const QelDescStr& text, bool local) override;
  // Split by the Unix rule and started detached; a command that needs a
  // shell is refused.
  [[nodiscard]] bool launch_command(const QelDescStr& command, QelDescStr& error) override;
  QxClientConfiguration* get_client_configuration() override { return m_configuration.get(); }
  SQxBivaneAllDocumentsOptions* get_all_documents_options() override;
  [[nodiscard]] QelError set_all_documents_options(QxBivaneDocument* document, SQxBivaneAllDocumentsOptions* options,
                                                   VqUserInterface* ui, bool always_forced = false) override;
  // The document's set by its identity (a copy of the document's options
  // registered, temporary, when the configuration has none); when the two
  // differ (mode-2 comparison), question 6: yes gives the document the
  // set's options, no registers the document's own as a set of their own
  // (find_or_add_options_set) which the document then takes.
  void update_document_options(QxBivaneDocument* document, VqUserInterface* ui,
                               SVqUserSettings* answers = nullptr) override;
  // Null without a main frame, and once the frame is destroyed.
  IQxMainFrame* get_main_frame() override;
  // find_or_open_document below, the document handed over with a
  // reference for the caller.
  QxBivaneDocument* find_or_open_document(const QxBivaneDocumentSOptions& options,
                                          const QxBivaneDocumentSActivity& activity, bool reuse, bool register_document,
                                          VqUserInterface* ui, SQxBivaneAllDocumentsOptions* all_options,
                                          SSourceCachedInformation* sources_cache) override;

  // --- open documents (app/app_open_documents.cpp) ---
  using BaseDocumentEventReceiver = QxBivaneAppBaseDocumentEventReceiver;
  QxOpenDocumentTable& open_documents() noexcept { return m_open_documents; }
  // The remembered answers of the application's questions.
  SVqUserSettings& user_settings() noexcept { return m_user_settings; }
  void register_open_document(QxBivaneDocument* document);
  // QEL_ERR_INCONSISTENT "document not referenced from application, not
  // possible" when the document is not registered under the options.
  void unregister_open_document(const QxBivaneDocumentSOptions& options, QxBivaneDocument* document);
  // Null unless a left, right or ancestor URL is set.
  QelSmartPtr<QxBivaneDocument> find_open_document(const QxBivaneDocumentSOptions& options);
  void register_document_identification(QxBivaneDocument* document);
  // Null for an identification that is no URL alone, or unknown.
  QelSmartPtr<QxBivaneDocument> find_document_by_identification(const QxDocumentIdentification& identification);
  // Prepends each open document of the option set (by its identity).
  void list_documents_of_options_set(const QelGuid& identity, std::vector<QelSmartPtr<QxBivaneDocument>>& list);
  // With reuse, an open document for the same sources when the user answers
  // question 1 yes (found tells whether there was one); otherwise a new
  // document from document_type_from_sources. Throws QelError.
  QelSmartPtr<QxBivaneDocument> find_or_open_document(const QxBivaneDocumentSOptions& options,
                                                      const QxBivaneDocumentSActivity& activity, bool reuse,
                                                      bool& found, VqUserInterface* ui, bool register_document,
                                                      SQxBivaneAllDocumentsOptions* options_set,
                                                      SSourceCachedInformation* sources_cache);
  // Nothing (0) when the slot holds a document; otherwise the slot takes
  // find_or_open_document's registered document for no export. A failure
  // is reported in a message box ("Could not open document") and its code
  // answered.
  [[nodiscard]] int32_t get_or_load_document(QelSmartPtr<QxBivaneDocument>& slot,
                                                  const QxBivaneDocumentSOptions& options, bool reuse,
                                                  SQxBivaneAllDocumentsOptions* options_set,
                                                  SSourceCachedInformation* sources_cache);
  // The merge of a conflict file (detect_conflict_ancestor); the first
  // failure's code.
  [[nodiscard]] int32_t open_conflict_document(IQxDCVFSUrl* url, QelSmartPtr<QxBivaneDocument>& out,
                                               VqUserInterface* ui, bool reuse) override;
  // A saved status file or template (format 1, 2, or 7 for either) as a
  // registered document, inside a work period of the user interface (the
  // application's when null). Reopened (a session's template), it takes
  // its option set's current options and keeps no save target; otherwise
  // saving it writes the file again. Throws QelError; nothing is
  // registered then.
  QelSmartPtr<QxBivaneDocument> open_saved_document(IQxDCVFSUrl* url, const QxBivaneDocumentSActivity& activity,
                                                    VqUserInterface* ui, int32_t format, bool reopen = false) override;
  // The documents of a composite document's items: a document of the
  // options' type, its sources prepared as a sub-document's; with register,
  // entered by identification. Throws QelError.
  QelSmartPtr<QxBivaneDocument> create_sub_document(const QxBivaneDocumentSOptions& options,
                                                    const QxBivaneDocumentSActivity& activity,
                                                    SQxBivaneAllDocumentsOptions* options_set, VqUserInterface* ui,
                                                    bool register_document);
  QelSmartPtr<QxBivaneDocument> find_or_create_sub_document(const QxBivaneDocumentSOptions& options,
                                                            const QxBivaneDocumentSActivity& activity,
                                                            SQxBivaneAllDocumentsOptions* options_set,
                                                            VqUserInterface* ui, bool register_document, bool look_up,
                                                            bool& found);
  // The existing document, refreshed, when its identification and type
  // stay; else a new one.
  QelSmartPtr<QxBivaneDocument> recreate_sub_document(QxBivaneDocument* existing,
                                                      const QxBivaneDocumentSOptions& options,
                                                      const QxBivaneDocumentSActivity& activity,
                                                      SQxBivaneAllDocumentsOptions* options_set, VqUserInterface* ui,
                                                      bool register_document);
  // Opens every entry of the workspace of that name (none: nothing), which
  // becomes the current one; a failing entry is reported and skipped.
  void open_workspace(const QelDescStr& name, std::vector<QelSmartPtr<QxBivaneDocument>>& list);
  // A key no session has is logged ("Session with key '$0' was already
  // recycled", level 2) and opens nothing.
  void open_session(const QelGuid& key, std::vector<QelSmartPtr<QxBivaneDocument>>& list);
  // The options set stored in the configuration and carried to the open
  // documents that use it: question 46 first when asked; question 7 (the
  // change comes from a document of another set) or 6 when documents would
  // lose work; Replace gives them the new options, Keep keeps theirs.
  [[nodiscard]] QelError set_all_documents_options(SQxBivaneAllDocumentsOptions* options, bool ask_first,
                                                   QxBivaneDocument* from, bool always_forced, VqUserInterface* ui);
  // The update module's check (null: none); returns the one it replaces.
  static QxUpdateCheckHook set_update_check_hook(QxUpdateCheckHook hook) noexcept;
  // An automatic check (manual false) does nothing while the period is
  // negative; a check is due when manual, never made, or the period has
  // passed since the last. A due automatic check without the prompt flag
  // sends the request in the background, any other shows the dialog, both
  // through the update module (QEL_ERR_NOT_SUPPORTED without one). 0 when
  // nothing was due.
  [[nodiscard]] int32_t check_for_updates_periodically(bool manual);
  // The update request: "MERGE" 2.5.205, no install date, the language
  // code of the interface's locale (qx_update_language_code).
  QelDescStr build_update_request(bool in_future);
  // The configuration's file types, and with include_options_sets those of
  // each option set (or of the one of that identity), through FileTypeNamer.
  void list_file_types(QxFileTypeEntries& entries, bool include_options_sets, const QxBivaneDocumentType* filter,
                       bool include_unlisted, const QelGuid* options_set_identity);
  // The MIME type through the document types' recognisers and the system's,
  // unmarked text read in the system's code page; none: QEL_ERR_MIME_TYPE
  // and the type cleared.
  [[nodiscard]] int32_t recognise_mime_type(const QelDescStr& path, QelDescStr& mime_type);

  // Appended to the services: closes the main frame (not forced) when
  // there is one, false when it refuses; the toolkit's Yield. Without a
  // window: true, and nothing to yield to.
  virtual bool close_main_frame();
  virtual void yield_events(bool only_if_needed);

  // --- QelRunnableHandler ---
  // A runnable that runs on a worker goes to the thread pool; any other is
  // queued for the main thread, and the first of a batch wakes the event
  // loop (once, until the queue runs).
  void submit(const QelSmartPtr<QelRunnable>& runnable) override;

  // --- the non-virtual services (GUI thread) ---
  // The configuration with the parts loaded (QxClientConfiguration's
  // ensure_loaded flags); a loading error propagates.
  QxClientConfiguration* get_client_configuration(uint32_t parts);
  // The current (default) option set, the parts loaded first.
  SQxBivaneAllDocumentsOptions* get_all_documents_options(uint32_t parts);
  QxWorkspacesAndSessions& get_workspaces_and_sessions();
  void set_default_session_name(const QelDescStr& name);
  // Only while the settings are saved at the end and no workspace save is
  // recording: the document recorded as the most recent session (its
  // merge template written), the store's answer; false otherwise.
  bool record_document_in_session(QxBivaneDocument* document);
  // A page's document as it closes: record_document_in_session, which
  // records nothing while a close batch is open.
  bool record_closed_document(QxBivaneDocument* document);
  // The close batch of the recent sessions (nesting on the store's
  // recording depth): the pages closed inside are not recorded one by one.
  void begin_close_batch();
  void end_close_batch();
  // While the settings are saved at the end: the documents (pages without
  // one are null and skipped) recorded as sessions in their order, in one
  // batch, so that none pushes another out. How many were recorded.
  int32_t record_open_documents(const std::vector<QxBivaneDocument*>& documents);
  // While the settings are saved at the end, the session (its template
  // written by its maker) recorded as the most recent one. Whether the
  // settings are saved at the end.
  bool record_in_session(const SQxBivaneSession& item);
  // The help controller the GUI makes (null: none); the application owns
  // it until clean-up, which deletes it while the toolkit still runs.
  void set_help_controller(std::unique_ptr<IQxHelpController> controller);
  // What the GUI library registers to make the application's user
  // interface (null: none); returns the one it replaces. Services made
  // while it is registered, in a run that is not windowless, take their
  // interface from it; the others keep the command-line interface.
  using QxUserInterfaceFactory = std::unique_ptr<VqUserInterface> (*)(QxBivaneAppServices& services);
  static QxUserInterfaceFactory set_user_interface_factory(QxUserInterfaceFactory factory) noexcept;
  // What the GUI library registers to make the help controller (null:
  // none); returns the one it replaces. A run that may show a window and
  // is not windowless makes its controller at start (install_help).
  using QxHelpControllerFactory = std::unique_ptr<IQxHelpController> (*)();
  static QxHelpControllerFactory set_help_controller_factory(QxHelpControllerFactory factory) noexcept;
  // Start-up's help: unless windowless, the controller from the factory
  // (kept when one is set already), the context-help provider over it, its
  // book "bivane_en" in the program folder and the customisation of the
  // settings ("help_settings" of "layout"). False when no controller is made.
  bool install_help();
  IQxHelpController* help_controller() const noexcept { return m_help_controller.get(); }
  // The most-recently-used list of a record (a document type) for a role
  // (0 left, 1 right, 2 ancestor, 3 result), or its single list without a
  // role; the record is made when missing. Another role throws
  // QEL_ERR_INCONSISTENT.
  QxRecentUrlList& get_mru_list(const QelDescStr& record, int32_t role, bool per_role);
  // A source description of a command-line target: the path made a URL in
  // the context, but "-" is standard output (standard input with
  // for_input), where a code page other than 0xFFFF becomes the saving
  // encoding without a byte-order mark; the output flag unless for_input.
  QelSerializableSmartPtr<SSourceDescription> make_source_description(const QelDescStr& path, bool for_input,
                                                                      uint32_t code_page,
                                                                      const SQxUrlCreation& context);
  VqUserInterface& get_user_interface() { return *m_user_interface; }
  // Puts another user interface (not null) in the application's place and
  // hands back the former one, which its holder keeps alive for as long as
  // anything made meanwhile may still point at it.
  std::unique_ptr<VqUserInterface> replace_user_interface(std::unique_ptr<VqUserInterface> ui);
  // The parent of dialogs; null without main frame.
  virtual wxWindow* get_parent_window();
  // The selected page of the main frame; null without one.
  wxWindow* get_active_page();
  // An output mode other than 0 (save) and 9 (interactive): the run
  // writes a patch or a report.
  bool is_export_run() const;
  // Quiet, or an export run.
  bool is_batch_mode() const;
  // Whether --script or --script-text gave a start-up script.
  bool has_start_script() const noexcept { return m_script_url || !m_script_text.is_empty(); }
  bool runs_scripts() const override { return has_start_script() || m_pdl_script_url || !m_pdl_script_text.is_empty(); }
  // Whether the run's exit code follows the merge state of its document:
  // --watch-merge, quiet, locked or sip.
  bool tracks_merge_result() const noexcept { return m_watch_merge || m_quiet || m_locked_ui || m_sip; }
  // Whether the GUI starts after the batch decision: never when quiet;
  // otherwise only for output modes 0 and 9, when a document is present or
  // the interface is not locked, and without --sip or on a conflict.
  bool show_gui(bool document_present, int32_t result) const;
  // The options of a new comparison from "default_view_id",
  // "default_view_as_diff" and "start_comparisons_as_merge", three-way
  // comparisons allowed.
  QxBivaneDocumentSOptions make_default_document_options();
  // The largest number of leading bytes a file type of the configuration
  // needs to recognise a source.
  uint64_t get_max_signature_extent();
  // Every plug-in made so far loads its settings from the plug-in store;
  // the flag is set even when there is none.
  void load_plugin_settings();
  // Only once load_plugin_settings ran: every plug-in made saves its
  // settings into the store.
  void save_plugin_settings();
  bool plugin_settings_loaded() const noexcept { return m_plugin_settings_loaded; }

  // The main frame, handed over by the GUI start with its window (as the
  // event handler it is), watched, so that the frame is gone once the
  // window is destroyed (the GUI shell's set_main_frame).
  void watch_main_frame(IQxMainFrame* frame, wxEvtHandler* window);
  // The main frame's window, while it exists.
  wxEvtHandler* main_frame_window() const { return m_main_frame_window.get(); }

  // --- settings and languages ---
  // The save sequence of the settings (app/app_settings.h): 0 or the
  // write's error code.
  [[nodiscard]] int32_t save_settings();
  // The start-up load of the settings (app/app_settings.h), the named file
  // (the command line's, empty: the default places) then kept as the save's
  // target; the settings are saved at the end from now on. The load's code.
  [[nodiscard]] int32_t load_configuration(const QelDescStr& named_path);
  // The registry's "Language" into the configuration (read) or back.
  void sync_registry_language(bool read);
  // Makes the language current with its catalogues (empty: the system's).
  // The system's language in the C locale leaves the locale unmade
  // (set_ui_language_deferring_c_locale) until ui_locale asks for it.
  void set_ui_language(const QelDescStr& code);
  // The interface locale, the deferred one made now; null before a language
  // was made current.
  wxLocale* ui_locale();
  // The locale's name as the toolkit reports it (kCLocaleLanguageName for
  // the deferred one), empty without a locale.
  QelDescStr ui_locale_name() const;
  void set_save_settings_on_exit(bool on) noexcept { m_save_settings_on_exit = on; }
  void set_settings_file_path(const QelDescStr& path) { m_settings_file_path = path; }

  // --- scripts (app/app_script_object.cpp) ---
  // Once, at start-up: the GUI thread's interpreter with the user
  // interface as its host callback, the Application object as the global
  // "Application" and on the scope chain, its fixed properties filled.
  void create_script_object();
  // The fixed properties again (the interface language is known by then).
  void fill_script_properties();
  // The Application object (null before create_script_object).
  Scripter* get_script_object() const;
  // At clean-up: the script value reset, the root handle unlinked, a last
  // collection, then the thread's interpreter destroyed.
  void shutdown_script_object();
  // "1," and the settings' scripts_settings text evaluated; the value (the
  // empty one after a failure, which is shown) becomes
  // Application.scripts_settings.
  void load_scripts_settings();
  // Application.scripts_settings.toSource() into the settings; on failure
  // the settings keep their text and the error is shown.
  void save_scripts_settings();
  // Calls the global vq_detect_converters with the options' script object,
  // which the runtime adopts (a reference held while scripts can reach
  // it); the result is reported interactively and answered.
  int32_t detect_converters(QelScriptableObject* options);
  // 0 and an ended script (exit) are silent; any other code is shown.
  // Returns whether the script failed.
  bool report_script_result(const QelScriptFailure& failure);
  // Shows a script's error: a message box, or in a quiet run the log or
  // standard error.
  void report_script_error(const QelSavedError& error);

  // --- macros and start-up scripts (app/app_macros.cpp) ---
  // Reloads every macro: the generation counter up, a new Application.macros,
  // then the program folder's, the roaming and the local settings folder's
  // macros (the folders of the environment, or those given).
  void reset_macros();
  void reset_macros(const SQxSettingsFolders& folders);
  // The macro files of one root's "macros" folder.
  void load_macros(const QelDescStr& root);
  // Runs the macro of that name with Application as this; the failure code.
  int32_t call_macro_function(const QelDescStr& name, QelVariant& result);
  // Gives each member of Application.macros an identifier: first plus its
  // position in the array's enumeration of every member. The array's own
  // "length" is numbered too: a menu keeps only the names register_macro
  // accepts (functions), so no such member ever shows as a command.
  void number_macros(int32_t first, std::vector<std::pair<QelDescStr, int32_t>>& table);
  // Fills the record from the macro's properties; QEL_ERR_INVALID_PARAMETER
  // "macro $0 not found" when the member is no script function.
  [[nodiscard]] QelError register_macro(const QelDescStr& name, SVqMacroCommandInfo& record);
  // Runs a script file and then a script text with initial_document set;
  // true when one of them ran. A file that cannot be read or a script that
  // fails is reported and marks the start-up scripts as failed: a batch run
  // then ends with -1 unless a script gave its own exit code.
  bool run_start_script(QxBivaneDocument* document, IQxDCVFSUrl* url, const QelDescStr& text,
                        const QelDescStr& label);
  // --pdl-script and --pdl-script-text; --script and --script-text.
  bool run_pdl_script_text(QxBivaneDocument* document);
  bool run_script_text(QxBivaneDocument* document);
  // What the command line sets: --compile-macros and the start-up scripts.
  void set_macros_to_compile(const QelDescStr& request) { m_macros_to_compile = request; }
  const QelDescStr& macros_to_compile() const noexcept { return m_macros_to_compile; }
  void set_start_scripts(IQxDCVFSUrl* pdl_url, const QelDescStr& pdl_text, IQxDCVFSUrl* url, const QelDescStr& text);
  // The exit code a script's exit() stores (marked as set).
  void set_exit_code(int32_t code) noexcept {
    m_exit_code = code;
    m_exit_code_set = true;
  }
  bool exit_code_set() const noexcept { return m_exit_code_set; }
  // The GUI start's exit code (1 while a merge is open), which a merge
  // result may still replace: not marked as set.
  void set_gui_exit_code(int32_t code) noexcept { m_exit_code = code; }

  // --- the command line and batch mode (app/app_process_command_line.cpp) ---
  // The switches applied in their order: modes, settings, language, log,
  // answers, scripts, macros, option set, sources, batch checks, comparison
  // and export switches, then the prepared document and its export target.
  // The first refusal ends it (its code and text); the work period of the
  // user interface is balanced on every path.
  [[nodiscard]] QelSavedError process_command_line(const SQxBatchRequest& request);
  // --log-to: the file opened (appended to, mode 71, or rewritten, mode
  // 11) and its log made the user interface's previous target, to which
  // every entry is forwarded. A path that makes no URL is
  // QEL_ERR_INVALID_PARAMETER "invalid log URL"; a file that cannot be
  // opened its error.
  [[nodiscard]] QelSavedError open_log_destination(bool append, const QelDescStr& path);
  // 0 when the document's merge is complete, 1 otherwise; -1 (reported)
  // when a source failed to load.
  int32_t exit_from_merge_result(QxBivaneDocument* document, VqUserInterface* ui);
  // The batch run: load and compare the document, then save its result or
  // write its export; the result code in batch_result, an error that does
  // not open the window reported. Whether a save or export was done.
  bool run_batch_document(QxBivaneDocument* document);
  // The target the batch run wrote: the merge's result, else the export's.
  void note_written_output(QxBivaneDocument* document);
  // The batch ending: the start-up scripts, "nothing to do" when nothing
  // ran, then the exit code (a result code of 1000 or more but 1088 is -1
  // whatever the merge state; runs that track the merge take its result).
  void end_batch(QxBivaneDocument* document, bool exported);
  // A quiet run without a --log-to file that ends with -1 writes the last
  // error reported, "error <code>: <text>", on standard error: quiet stops
  // questions and the log, not the news of the failure.
  void write_quiet_failure();
  // Writes "error <code>: <message>" on standard error (the text of a quiet
  // run's failures); a failure to write is dropped.
  static void write_error_line(const QelSavedError& error);
  // An interactive start without a document: the current workspace when
  // the settings ask for it, else an empty comparison. False after a
  // failure, which is reported.
  bool open_default_documents();
  int32_t batch_result() const noexcept { return m_batch_result; }
  // The document the command line prepared, or none.
  QxBivaneDocument* prepared_document() const noexcept { return m_prepared_document.get(); }

  // --- state the command line sets ---
  bool quiet() const noexcept { return m_quiet; }
  bool sip() const noexcept { return m_sip; }
  int32_t output_mode() const noexcept { return m_output_mode; }
  int32_t exit_code() const noexcept { return m_exit_code; }
  const QelDescStr& ui_language() const noexcept { return m_ui_language; }
  QelThreadPool& thread_pool() noexcept { return *m_thread_pool; }
  // The runnables queued for the main thread.
  uint32_t pending_runnable_count() const;
  // How often the event loop was woken for queued runnables.
  uint32_t wake_count() const noexcept { return m_wakes.load(std::memory_order_acquire); }
  void set_wake_enabled(bool on) noexcept { m_wake_enabled.store(on, std::memory_order_release); }

  // For the tests: the modes the command line will set.
  void set_modes_for_test(bool quiet, bool sip, bool locked_ui, int32_t output_mode) noexcept;
  void set_prepared_documents_for_test(QelSmartPtr<QxBivaneDocument> document,
                                       std::vector<QelSmartPtr<QxBivaneDocument>> documents);

  // --- the run (app/app_application_services.cpp) ---
  // The start-up steps before the command line: the Application object of
  // scripts, the syntax-colouring files of the configuration, the help
  // folder.
  void prepare_start();
  // The command line's request applied: --version ends the run at once
  // (false), -L is kept, process_command_line, and its refusal reported
  // once; an interactive start that is refused ends there (false), one
  // without a document opens the default documents. True: the run goes on.
  bool apply_command_line(const SQxBatchRequest& request);
  // The whole start of a run over the request: apply_command_line, then the
  // pre-document script, the batch run, and either start_gui or the batch
  // ending. Whether the run goes on (the toolkit's OnInit answer).
  bool start(const SQxBatchRequest& request);
  // Where a run opens its window: here, as a windowless run, the error
  // that no window can be opened, reported, and false (start-up ends).
  virtual bool start_gui(QelSmartPtr<QxBivaneDocument> document,
                         std::vector<QelSmartPtr<QxBivaneDocument>> documents);
  // The end of the process's services, in order: the plug-ins' workers,
  // the settings saved and emptied, the prepared documents, the
  // Application object and the interpreter, the open documents, the log
  // target, the help controller, the log file and the plug-ins. The thread
  // pool stops last, after the toolkit's clean-up (stop_thread_pool).
  void shut_down();
  void stop_thread_pool();
  // While set, every error reported through report_error is appended to
  // the list too (any thread); null stops it.
  void record_reported_errors(std::vector<QelSavedError>* list);
  // The display texts of what the last batch run wrote: the merge's result
  // or the export's target, once written.
  const std::vector<QelDescStr>& written_outputs() const noexcept { return m_written_outputs; }

 protected:
  // The report of an event handler's error (interactive).
  void report_event_error(const QelError& error) const;

 private:
  std::unique_ptr<QxClientConfiguration> m_configuration;
  SVqUserSettings m_user_settings;
  // The locale of the interface language; replaced with the language.
  std::unique_ptr<wxLocale> m_locale;
  // The system's language in the C locale is current, its locale unmade.
  bool m_locale_deferred = false;
  bool m_save_settings_on_exit = false;
  QelDescStr m_settings_file_path;
  // The document the command line prepared, and those to open beside it.
  QelSmartPtr<QxBivaneDocument> m_prepared_document;
  std::vector<QelSmartPtr<QxBivaneDocument>> m_prepared_documents;
  // The batch document a start-up script was given as initial_document: a
  // script may keep it in a global, so it lives until the interpreter is
  // shut down.
  std::vector<QelSmartPtr<QxBivaneDocument>> m_script_documents;
  QxUrlPtr m_script_url;
  QelDescStr m_script_text;
  QxUrlPtr m_pdl_script_url;
  QelDescStr m_pdl_script_text;
  // Watches the prepared document when its merge result decides the exit
  // code.
  QelWatcher<QxBivaneDocument> m_result_watcher;
  bool m_quiet = false;
  QelDescStr m_ui_language;
  bool m_watch_merge = false;
  bool m_locked_ui = false;
  int32_t m_output_mode = QxOutputFormat::none;
  uint32_t m_stdout_encoding = 0xFFFF;
  bool m_exit_code_set = false;
  int32_t m_exit_code = -1;
  bool m_start_script_failed = false;
  bool m_resources_loaded = false;
  int32_t m_batch_result = 0;
  bool m_sip = false;
  IQxMainFrame* m_main_frame = nullptr;
  // The main frame's window (a wxWindow), watched as the event handler it
  // is, which both builds know.
  wxWeakRef<wxEvtHandler> m_main_frame_window;
  std::unique_ptr<VqUserInterface> m_user_interface;
  QelSmartPtr<QelRunnableList> m_runnables;
  QelSmartPtr<QelThreadPool> m_thread_pool;
  std::atomic<bool> m_wake_pending{false};
  std::atomic<bool> m_wake_enabled{true};
  std::atomic<uint32_t> m_wakes{0};
  QelDescStr m_help_folder;
  std::unique_ptr<IQxHelpController> m_help_controller;
  bool m_plugin_settings_loaded = false;
  // The Application object, kept alive by the GUI interpreter's roots.
  QelIGCVariant m_application_script_value;
  QelDescStr m_macros_to_compile;
  // The --log-to file, which the log target writes.
  QelSmartPtr<IQxDCFileStream> m_log_destination;
  // Where an export goes (-O, else standard output in a batch run).
  QelSerializableSmartPtr<SSourceDescription> m_export_target;
  // The error behind batch_result, with its text.
  QelSavedError m_batch_error;
  // The last error report_error received (under m_error_record_lock): what
  // a quiet run that fails writes on standard error at its end.
  QelSavedError m_last_reported_error;
  // The command line was refused (reported): no document, no scripts.
  bool m_command_line_failed = false;
  std::vector<QelDescStr> m_written_outputs;
  std::mutex m_error_record_lock;
  std::vector<QelSavedError>* m_error_record = nullptr;
  // Declared last: emptied first, while the documents' watchers can still
  // reach the application.
  QxOpenDocumentTable m_open_documents{this};
};

// The application's services, or null (QxBivaneAppServices::get_instance).
inline QxBivaneAppServices* get_instance() { return QxBivaneAppServices::get_instance(); }
