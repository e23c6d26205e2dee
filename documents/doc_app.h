#pragma once
// The application services a document reaches through its context, QxApp:
// first the services every part of the program shares (error reports, the
// runnable handler, the resources location, the plug-in settings, help, the
// calling thread's script interpreter, global switches), then what the
// documents need besides: the MIME type of a path, the locked user
// interface, the interface language, the program folder, the XSLT
// processor and the process runner, the clipboard, the default application
// of a file, the browser and the launch of a command, the option sets and
// the document factory. The application object implements it; the tests
// and the developer tools share a headless implementation (tools/).
//
// The file-system library declares the class under the same name: its
// plug-in factories receive the same object.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_smart_ptr.h"

class IQxMainFrame;
class IQxProcessList;
class QelInterpreterInstance;
class QelRunnableBreaker;
class QelRunnableHandler;
class QxBaseDocument;
class QxBivaneDocument;
class SSourceDescription;
class QxClientConfiguration;
class QxConfig;
class SQxBivaneAllDocumentsOptions;
class SSourceCachedInformation;
class VqUserInterface;
class IQxDCVFSUrl;
struct SVqUserSettings;
class wxDataObject;
struct QxBivaneDocumentSActivity;
class QxBivaneDocumentSOptions;

class QxApp {
 public:
  virtual ~QxApp() = default;

  // --- the application services, in slot order ---
  // 1. Shows an error (nothing for codes below QEL_ERR_FIRST) with the
  // title: in a message box when interactive and possible, else in the log.
  virtual void report_error(const QelSavedError& error, bool interactive, const QelDescStr& title) = 0;
  // 2. The handler that runs the application's runnables; none here.
  virtual QelRunnableHandler* get_runnable_handler() { return nullptr; }
  // 3. Runs the runnables queued for the main thread now, on the calling
  // thread, until none is left; nothing here.
  virtual void run_pending_runnables() {}
  // 4. Where the user-interface resources are read from: the resource
  // archive beside the program, "<program folder>/ui.zip#zip:".
  virtual QelDescStr get_resources_location() = 0;
  // 5. The settings store of the file-system plug-ins (each looks its own
  // up by its identifier), the settings loaded first.
  virtual QxConfig* get_plugins_settings() = 0;
  // 6, 7. Opens the help at a section, by number or by name.
  virtual bool display_help_section(int32_t section) = 0;
  virtual bool display_help_section(const QelDescStr& section) = 0;
  // 8. The calling thread's script interpreter, equipped on its first
  // request; none here.
  virtual QelInterpreterInstance* get_script_interpreter() { return nullptr; }
  // 9, 10. Application-wide switches by number: get answers 0 false, 1
  // true, 2 not handled; nothing is handled here.
  virtual void set_bool_global_options(int32_t /*option*/, int32_t /*value*/) {}
  virtual int32_t get_bool_global_options(int32_t /*option*/) { return 2; }

  // --- what documents need besides ---
  // The MIME type of the file of a path; QEL_ERR_MIME_TYPE when no
  // recogniser answers.
  [[nodiscard]] virtual QelError get_mime_type(const QelDescStr& path, QelDescStr& mime_type) = 0;
  // The locked user-interface mode (locked, quiet and silent-if-possible runs).
  virtual bool is_locked_ui() const = 0;
  // A script of the run's (before the document or after the batch) may
  // reach the documents of the run: what they hold must be whole.
  virtual bool runs_scripts() const { return false; }
  // The canonical name of the interface language ("en", "fr", ...).
  virtual QelDescStr get_language_name() const = 0;
  // The program's folder, "/" separated, without a trailing separator.
  virtual QelDescStr get_application_directory() const = 0;
  // The client configuration's XSLT processor command.
  virtual QelDescStr get_xslt_processor_command() const = 0;
  // Runs the XSLT processor over the input with the stylesheet into the
  // output; QEL_ERR_CANCELED when the user interface cancels the wait.
  [[nodiscard]] virtual QelError run_xslt_transformation(const QelDescStr& processor, const QelDescStr& input,
                                                         const QelDescStr& stylesheet, const QelDescStr& output,
                                                         VqUserInterface* ui) = 0;
  // Runs the commands of the lists through at most `slots` processes at a
  // time, handing each ended command back to its list; without
  // stop_on_first_error a failed command skips the rest of its list only.
  // 0 when all lists are done, the failure when stopping at the first,
  // QEL_ERR_CANCELED when the breaker cancels the wait,
  // QEL_ERR_NO_USER_INTERFACE when it must wait without a breaker.
  [[nodiscard]] virtual QelError run_process_lists(IQxProcessList* const* lists, uint32_t count,
                                                   bool stop_on_first_error, uint32_t slots,
                                                   QelRunnableBreaker* breaker) = 0;
  // Sets the data object on the clipboard (deleted when owned, also on
  // failure); QEL_ERR_FAILED "could not gain access to the clipboard".
  [[nodiscard]] virtual QelError put_data_on_clipboard(wxDataObject* data, bool owned) = 0;
  // The command of the default application of a file for the first verb
  // that has one.
  [[nodiscard]] virtual QelError open_with_default_application(const QelDescStr& path, QelDescStr& command,
                                                               const CQELList<QelDescStr>& verbs,
                                                               const QelDescStr& mime_type) = 0;
  // Opens a URL's text or a local path in the configured or the default
  // browser, a folder as a local path; a failed launch is shown to the user
  // with the address. True when launched.
  virtual bool open_in_browser(const QelDescStr& text, bool folder) = 0;
  // Starts a command in the form open_with_default_application gives it
  // (arguments quoted for the Unix rule, never through a shell) without
  // waiting for it; false with the reason in `error` when it cannot be
  // started.
  [[nodiscard]] virtual bool launch_command(const QelDescStr& command, QelDescStr& error) = 0;
  // The settings a document falls back to.
  virtual QxClientConfiguration* get_client_configuration() = 0;
  // The current option set's all-documents options (no reference taken).
  virtual SQxBivaneAllDocumentsOptions* get_all_documents_options() = 0;
  // Stores new all-documents options for the document and carries them to
  // the open documents.
  // The calling document takes them as well, and with always_forced it
  // is refreshed even when they change nothing for it.
  [[nodiscard]] virtual QelError set_all_documents_options(QxBivaneDocument* document,
                                                           SQxBivaneAllDocumentsOptions* options,
                                                           VqUserInterface* ui, bool always_forced = false) = 0;
  // Re-synchronises a document's options with its option set; the
  // question whether the document takes the set's changed options
  // (setting 6) is answered from the answers when they hold one. Throws
  // QelError.
  virtual void update_document_options(QxBivaneDocument* document, VqUserInterface* ui,
                                       SVqUserSettings* answers = nullptr) = 0;
  // The main frame, null without one (batch runs, tools).
  virtual IQxMainFrame* get_main_frame() = 0;
  // A document of the type chosen for the options and the activity, with a
  // reference for the caller; with reuse an open document with the same
  // options; with register it joins the open documents. Throws QelError.
  virtual QxBivaneDocument* find_or_open_document(const QxBivaneDocumentSOptions& options,
                                                  const QxBivaneDocumentSActivity& activity, bool reuse,
                                                  bool register_document, VqUserInterface* ui,
                                                  SQxBivaneAllDocumentsOptions* all_options,
                                                  SSourceCachedInformation* sources_cache) = 0;
  // The saved status file or template at the URL (format 1, 2, or 7 for
  // either) as a registered document, with a reference. Throws QelError;
  // QEL_ERR_NOT_SUPPORTED here.
  virtual QelSmartPtr<QxBivaneDocument> open_saved_document(IQxDCVFSUrl* url,
                                                            const QxBivaneDocumentSActivity& activity,
                                                            VqUserInterface* ui, int32_t format, bool reopen = false);
  // The loaded one-source document of a side's source (a binary side's
  // part): the current document when given and its description equals the
  // one asked for, else a new document of the run-time class named
  // ("QxBinaryDocument" when empty) with this context; its source is set
  // and it is reloaded. The reload's code is answered; from
  // QEL_ERR_FIRST on out stays empty. A class that makes no one-source
  // document: QEL_ERR_INCONSISTENT.
  virtual QelSavedError open_source_document(const SSourceDescription& description, QxBaseDocument* current,
                                             const QelDescStr& class_name, VqUserInterface* ui,
                                             QelSmartPtr<QxBaseDocument>& out);
  // The merge of a file with conflict markers; the first failure's code,
  // QEL_ERR_NOT_SUPPORTED here.
  [[nodiscard]] virtual int32_t open_conflict_document(IQxDCVFSUrl* url, QelSmartPtr<QxBivaneDocument>& out,
                                                       VqUserInterface* ui, bool reuse);
};
