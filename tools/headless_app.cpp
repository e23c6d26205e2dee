/*
 * Answers the application's service calls from public fields that the owner sets beforehand, and
 * appends what it is asked to do to lists that the owner reads afterwards. Transformations and
 * process lists are the exception: they go on to the free functions of the same names. The option
 * record last given to set_all_documents_options stays in a field, and find_or_open_document falls
 * back on it for later documents.
 */
#include "tools/headless_app.h"

#include <wx/dataobj.h>

#include "app/app_process_lists.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_document_type.h"
#include "options/settings/options_client_configuration.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"

// The braces fill ReportedError by position, so their order must follow its fields.
void QxHeadlessApp::report_error(const QelSavedError& error, bool interactive, const QelDescStr& title) {
  errors.push_back({error.code(), error.get_message(), interactive ? 1 : 0, title});
}

// With application_directory "/opt/x" this gives "/opt/x/ui.zip#zip:", the form in which
// wxWidgets' file systems name the inside of an archive.
QelDescStr QxHeadlessApp::get_resources_location() {
  return application_directory + QelDescStr(u"/ui.zip#zip:");
}

QxConfig* QxHeadlessApp::get_plugins_settings() {
  return client_configuration ? &client_configuration->plugins() : nullptr;
}

// The output is emptied and the thread's description cleared first, so neither carries over from
// an earlier call.
QelError QxHeadlessApp::get_mime_type(const QelDescStr& /*path*/, QelDescStr& mime_type) {
  mime_type = QelDescStr();
  QelError::clear_thread_description();
  return QelError(QEL_ERR_MIME_TYPE);
}

// Without a user interface the runs wait through the silent one.
QelError QxHeadlessApp::run_xslt_transformation(const QelDescStr& processor, const QelDescStr& input,
                                                const QelDescStr& stylesheet, const QelDescStr& output,
                                                VqUserInterface* ui) {
  // Needed for the call only: the caller gets the QelError and never sees the exit code.
  int32_t exit_code = 0;
  return ::run_xslt_transformation(input, stylesheet, output, ui ? ui : &vq_no_user_interface(), exit_code,
                                   processor, application_directory);
}

QelError QxHeadlessApp::run_process_lists(IQxProcessList* const* lists, uint32_t count, bool stop_on_first_error,
                                          uint32_t slots, QelRunnableBreaker* breaker) {
  // Without the leading :: the name would find this method, which takes the same arguments, and
  // recurse without end.
  return ::run_process_lists(lists, count, stop_on_first_error, slots, breaker);
}

// A data object exists only where the GUI toolkit is linked; the headless
// programs and tests link none, and the deletion through the virtual
// destructor needs nothing of it, but the sanitizer's check of the dynamic
// type would (the class's type information).
__attribute__((no_sanitize("vptr"))) QelError QxHeadlessApp::put_data_on_clipboard(wxDataObject* data, bool owned) {
  // Nothing takes the data here: an owned object goes at once.
  if (owned) delete data;
  return QelError(QEL_ERR_FAILED, QEL_STR(u"could not gain access to the clipboard"));
}

QelError QxHeadlessApp::open_with_default_application(const QelDescStr& path, QelDescStr& command,
                                                      const CQELList<QelDescStr>& /*verbs*/,
                                                      const QelDescStr& /*mime_type*/) {
  command = QelDescStr();
  return QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"No default application can open $0 file type"), path);
}

bool QxHeadlessApp::open_in_browser(const QelDescStr& text, bool folder) {
  // Recorded before the answer is given, so refused openings are listed too.
  browser_openings.push_back({text, folder});
  return browser_answer;
}

bool QxHeadlessApp::launch_command(const QelDescStr& command, QelDescStr& error) {
  launched_commands.push_back(command);
  // On success the caller's error text is left untouched.
  if (!launch_answer) error = QEL_STR(u"no program is started here");
  return launch_answer;
}

QelError QxHeadlessApp::set_all_documents_options(QxBivaneDocument* document, SQxBivaneAllDocumentsOptions* options,
                                                  VqUserInterface* ui, bool always_forced) {
  options_given.push_back(options);
  // Only the pointer is kept, so the record must outlive its use by later documents. It is set
  // before apply_options, so a query made during that call already gets the new record.
  all_documents_options = options;
  // The one open document is the one given.
  if (document) (void)document->apply_options(options, always_forced, 0, ui);
  return QelError(QEL_OK);
}

void QxHeadlessApp::update_document_options(QxBivaneDocument* /*document*/, VqUserInterface* /*ui*/,
                                            SVqUserSettings* /*answers*/) {
  ++updates;
}

// Failures leave as exceptions, so a returned pointer is never null.
QxBivaneDocument* QxHeadlessApp::find_or_open_document(const QxBivaneDocumentSOptions& options,
                                                       const QxBivaneDocumentSActivity& activity,
                                                       bool /*reuse*/, bool /*register_document*/,
                                                       VqUserInterface* ui, SQxBivaneAllDocumentsOptions* all,
                                                       SSourceCachedInformation* /*sources_cache*/) {
  if (!open_documents || !options.document_type) QelError::raise(QEL_ERR_NOT_SUPPORTED);
  QelSmartPtr<QxBivaneDocument> document(options.document_type->create_document());
  if (!document) QelError::raise(QEL_ERR_NOT_SUPPORTED);
  // Options passed by the caller win over the stored ones.
  const QelSavedError made = document->initialise(this, options, nullptr, all ? all : all_documents_options, activity,
                                                  0, 0, ui);
  if (qel_is_error(made.code())) made.rethrow();
  QxBivaneDocument* given = document.get();
  // The local smart pointer drops its reference on return; this extra one keeps the document alive
  // and is the caller's to release.
  given->add_reference();
  return given;
}
