#include "tools/headless_app.h"

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "documents/doc_bivane_document.h"
#include "foundation/core/qel_error_codes.h"

namespace {

std::string utf8(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

// Single quotes for the shell, each quote inside closed and escaped.
std::string quoted(const QelDescStr& text) {
  std::string out = "'";
  for (char c : utf8(text)) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

void QxHeadlessApp::report_error(const QelSavedError& error, int32_t flag, const QelDescStr& /*title*/) {
  errors.push_back({error.code(), error.get_message(), flag});
}

QelError QxHeadlessApp::get_mime_type(const QelDescStr& /*path*/, QelDescStr& mime_type) {
  mime_type = QelDescStr();
  return QelError(QEL_ERR_MIME_TYPE);
}

QelError QxHeadlessApp::run_xslt_transformation(const QelDescStr& processor, const QelDescStr& input,
                                                const QelDescStr& stylesheet, const QelDescStr& output,
                                                VqUserInterface* ui) {
  // The command is the processor's own text (a setting of the user); the
  // paths are quoted.
  const std::string line = utf8(processor) + " -o " + quoted(output) + " " + quoted(stylesheet) + " " + quoted(input);
  int32_t exit_code = 0;
  const QelError ran = run_process(QelDescStr(line.c_str(), static_cast<int64_t>(line.size()), QelEncoding::utf8),
                                   ui, exit_code);
  if (qel_is_error(ran.code())) return ran;
  return QelError(exit_code == 0 ? QEL_OK : QEL_ERR_FAILED);
}

QelError QxHeadlessApp::run_process(const QelDescStr& command_line, VqUserInterface* /*ui*/, int32_t& exit_code) {
  const int status = std::system(utf8(command_line).c_str());
  if (status == -1) return QelError(QEL_ERR_FAILED);
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return QelError(QEL_OK);
}

QelError QxHeadlessApp::put_data_on_clipboard(wxDataObject* /*data*/, bool /*owned*/) {
  return QelError(QEL_ERR_FAILED, QEL_STR(u"could not gain access to the clipboard"));
}

QelError QxHeadlessApp::open_with_default_application(const QelDescStr& path, QelDescStr& command,
                                                      const CQELList<QelDescStr>& /*verbs*/,
                                                      const QelDescStr& /*mime_type*/) {
  command = QelDescStr();
  return QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"No default application can open $0 file type"), path);
}

QelError QxHeadlessApp::set_all_documents_options(QxBivaneDocument* document, SQxBivaneAllDocumentsOptions* options,
                                                  VqUserInterface* ui) {
  options_given.push_back(options);
  all_documents_options = options;
  // The one open document is the one given.
  if (document) (void)document->apply_options(options, false, 0, ui);
  return QelError(QEL_OK);
}

void QxHeadlessApp::update_document_options(QxBivaneDocument* /*document*/, VqUserInterface* /*ui*/) { ++updates; }

QxBivaneDocument* QxHeadlessApp::find_or_open_document(const QxBivaneDocumentSOptions& /*options*/,
                                                       const QxBivaneDocumentSActivity& /*activity*/,
                                                       bool /*reuse*/, bool /*register_document*/,
                                                       VqUserInterface* /*ui*/, SQxBivaneAllDocumentsOptions* /*all*/,
                                                       SSourceCachedInformation* /*sources_cache*/) {
  throw QelError(QEL_ERR_NOT_SUPPORTED);
}
