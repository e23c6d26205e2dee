#pragma once
// A test double of the application's services (QxApp, which
// QxBivaneAppServices implements for the programs) for the document tests
// and developer tools: no window, no clipboard, no browser; errors, browser openings and
// launched commands are recorded (nothing is started), processes run
// through the application's process runner (app/), every answer settable.
// Not shipped.
#include <vector>

#include "documents/doc_app.h"
#include "foundation/core/qel_desc_str.h"

class QxHeadlessApp : public QxApp {
 public:
  struct ReportedError {
    int32_t code;
    QelDescStr text;
    int32_t flag;  // 1 interactive
    QelDescStr title;
  };

  void report_error(const QelSavedError& error, bool interactive, const QelDescStr& title) override;
  // The resource archive in the application directory.
  QelDescStr get_resources_location() override;
  // The configuration's plug-in settings; none without a configuration.
  QxConfig* get_plugins_settings() override;
  // No help here.
  bool display_help_section(int32_t) override { return false; }
  bool display_help_section(const QelDescStr&) override { return false; }
  QelInterpreterInstance* get_script_interpreter() override { return script_runtime; }
  [[nodiscard]] QelError get_mime_type(const QelDescStr& path, QelDescStr& mime_type) override;
  bool is_locked_ui() const override { return locked_ui; }
  QelDescStr get_language_name() const override { return language; }
  QelDescStr get_application_directory() const override { return application_directory; }
  QelDescStr get_xslt_processor_command() const override { return xslt_processor; }
  [[nodiscard]] QelError run_xslt_transformation(const QelDescStr& processor, const QelDescStr& input,
                                                 const QelDescStr& stylesheet, const QelDescStr& output,
                                                 VqUserInterface* ui) override;
  [[nodiscard]] QelError run_process_lists(IQxProcessList* const* lists, uint32_t count, bool stop_on_first_error,
                                           uint32_t slots, QelRunnableBreaker* breaker) override;
  [[nodiscard]] QelError put_data_on_clipboard(wxDataObject* data, bool owned) override;
  [[nodiscard]] QelError open_with_default_application(const QelDescStr& path, QelDescStr& command,
                                                       const CQELList<QelDescStr>& verbs,
                                                       const QelDescStr& mime_type) override;
  // Recorded; the answer is browser_answer.
  bool open_in_browser(const QelDescStr& text, bool folder) override;
  // Recorded, nothing started; the answer is launch_answer (false with
  // the error "no program is started here").
  [[nodiscard]] bool launch_command(const QelDescStr& command, QelDescStr& error) override;
  QxClientConfiguration* get_client_configuration() override { return client_configuration; }
  SQxBivaneAllDocumentsOptions* get_all_documents_options() override { return all_documents_options; }
  [[nodiscard]] QelError set_all_documents_options(QxBivaneDocument* document, SQxBivaneAllDocumentsOptions* options,
                                                   VqUserInterface* ui, bool always_forced = false) override;
  void update_document_options(QxBivaneDocument* document, VqUserInterface* ui,
                               SVqUserSettings* answers = nullptr) override;
  IQxMainFrame* get_main_frame() override { return main_frame; }
  QxBivaneDocument* find_or_open_document(const QxBivaneDocumentSOptions& options,
                                          const QxBivaneDocumentSActivity& activity, bool reuse,
                                          bool register_document, VqUserInterface* ui,
                                          SQxBivaneAllDocumentsOptions* all_options,
                                          SSourceCachedInformation* sources_cache) override;

  // With open_documents, find_or_open_document makes a new document of the
  // options' type, initialised with this context (never one reused or
  // registered); without, it throws QEL_ERR_NOT_SUPPORTED.
  bool open_documents = false;
  bool locked_ui = false;
  QelDescStr language{u"en"};
  QelDescStr application_directory;
  QelDescStr xslt_processor;  // empty: xsltproc with the default template
  QxClientConfiguration* client_configuration = nullptr;
  QelInterpreterInstance* script_runtime = nullptr;  // none: scripts fail
  SQxBivaneAllDocumentsOptions* all_documents_options = nullptr;
  IQxMainFrame* main_frame = nullptr;
  std::vector<ReportedError> errors;
  // set_all_documents_options calls, with the record given.
  std::vector<SQxBivaneAllDocumentsOptions*> options_given;
  // update_document_options calls.
  int32_t updates = 0;
  // open_in_browser calls, in order.
  struct BrowserOpening {
    QelDescStr text;
    bool folder;
  };
  std::vector<BrowserOpening> browser_openings;
  bool browser_answer = true;
  // launch_command calls, in order.
  std::vector<QelDescStr> launched_commands;
  bool launch_answer = true;
};
