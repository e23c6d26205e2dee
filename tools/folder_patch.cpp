// Applies a unified patch to a folder tree through the folder document,
// headless, as the folder comparison's patch import does:
//
//   folder_patch [-pN] [-R] [--dry-run] [--remove=0|1|2] [--answers=yn...]
//                [--no-mark] [--rejects-to-log] SOURCE TARGET PATCH
//
// A folder comparison of SOURCE (left) and TARGET (right) takes the patch
// file: each file section patches its file under SOURCE and writes the
// result under TARGET, or removes it there when the section deletes the
// file. TARGET may be SOURCE (the tree patched in place) and is made when
// missing. -pN strips N leading path components, -R applies the patch
// reversed, --dry-run writes and removes nothing; --remove says whether
// deletions may remove files (0 no, 1 yes, 2 ask: the questions take the
// letters of --answers in turn, y yes, anything else no, then their
// defaults). Rejected hunks go to a ".rej" file beside the target, or with
// --rejects-to-log to the log. The log goes to standard error, one
// "<level> <text>" line per entry (1 error, 2 warning, 5 information).
//
// Exit status: 0 every section applied, 1 something was rejected or failed
// (see the log), 255 (-1) the import itself failed.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <wx/init.h>

#include "documents/doc_export_options.h"
#include "documents/doc_patch_import.h"
#include "documents/folders/doc_folders_document.h"
#include "documents/folders/doc_folders_type.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_user_settings.h"

namespace {

constexpr int kError = 255;

std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }

// The log on standard error; questions answered from a script of letters.
class ConsoleInterface final : public VqUserInterface {
 public:
  explicit ConsoleInterface(std::string answers) : m_answers(std::move(answers)) {}
  void log_text(int32_t level, const wxString& message, const wxString&, const wxDateTime&) override {
    std::fprintf(stderr, "%d %s\n", level, message.utf8_str().data());
    if (level <= QEL_LOG_WARNING) ++troubles;
  }
  QelError ask_question(const QelDescStr& message, const VqAnswerSet*, int32_t default_answer, bool*, int32_t& answer,
                        int32_t) override {
    answer = default_answer;
    if (m_next < m_answers.size()) answer = m_answers[m_next++] == 'y' ? VQ_ANSWER_POSITIVE : VQ_ANSWER_NEGATIVE;
    std::fprintf(stderr, "? %s -> %s\n", utf8(message).c_str(), answer == VQ_ANSWER_POSITIVE ? "yes" : "no");
    return QelError(QEL_OK);
  }
  void begin_work(int32_t) override {}
  void end_work() override {}
  int troubles = 0;

 private:
  std::string m_answers;
  size_t m_next = 0;
};

struct SArguments {
  int32_t steps = 0;
  bool reversed = false;
  bool dry = false;
  bool mark = true;
  bool rejects_to_log = false;
  int32_t remove = 1;
  std::string answers;
  const char* paths[3] = {nullptr, nullptr, nullptr};
};

bool parse(int argc, char** argv, SArguments& out) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("-p", 0) == 0 && argument.size() > 2) {
      out.steps = std::atoi(argument.c_str() + 2);
    } else if (argument == "-R") {
      out.reversed = true;
    } else if (argument == "--dry-run") {
      out.dry = true;
    } else if (argument == "--no-mark") {
      out.mark = false;
    } else if (argument == "--rejects-to-log") {
      out.rejects_to_log = true;
    } else if (argument.rfind("--remove=", 0) == 0) {
      out.remove = std::atoi(argument.c_str() + 9);
    } else if (argument.rfind("--answers=", 0) == 0) {
      out.answers = argument.substr(10);
    } else if (positional < 3 && (argument.empty() || argument[0] != '-')) {
      out.paths[positional++] = argv[i];
    } else {
      return false;
    }
  }
  return positional == 3;
}

QxUrlPtr url_of(const char* path) {
  QxUrlPtr url;
  create_url_from_string(url, QelDescStr(path, -1, QelEncoding::utf8), SQxUrlCreation());
  if (!url) std::fprintf(stderr, "folder_patch: no file system takes %s\n", path);
  return url;
}

int run(const SArguments& arguments) {
  QxHeadlessApp app;
  app.open_documents = true;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options(new SQxBivaneAllDocumentsOptions);
  app.all_documents_options = options.get();
  ConsoleInterface ui(arguments.answers);

  const std::filesystem::path source = std::filesystem::absolute(arguments.paths[0]);
  const std::filesystem::path target = std::filesystem::absolute(arguments.paths[1]);
  std::error_code ignored;
  std::filesystem::create_directories(target, ignored);
  const bool in_place = std::filesystem::equivalent(source, target, ignored);
  QxBivaneDocumentSOptions document_options(3);
  const QxUrlPtr source_url = url_of(source.c_str());
  const QxUrlPtr target_url = url_of(target.c_str());
  const QxUrlPtr patch_url = url_of(arguments.paths[2]);
  if (!source_url || !target_url || !patch_url) return kError;
  document_options.source(0).set_url(source_url.get());
  document_options.source(1).set_url(target_url.get());
  QelSmartPtr<QxBivaneFoldersDocument> document(
      dynamic_cast<QxBivaneFoldersDocument*>(qx_folders_document_type().create_document()));
  if (!document) return kError;
  QelSavedError result =
      document->initialise(&app, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0, &ui);
  if (!qel_is_error(result.code())) result = document->load_and_compare(&ui);

  QxBivaneDocumentExportOptions* found = nullptr;
  if (!qel_is_error(result.code()))
    result = document->get_export_options(QX_DIRECTION_INPUT, QxOutputFormat::unix_patch, found, true);
  auto* import = dynamic_cast<QxBivaneDocumentUnixPatchImportOptions*>(found);
  if (!qel_is_error(result.code()) && !import)
    result = QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"no patch import options")));
  if (!qel_is_error(result.code())) {
    SSourceDescription location;
    location.set_url(patch_url.get());
    result = import->input_location.set(0, &location);
    import->source = 0;
    import->target = in_place ? 0 : 1;
    import->path_steps_to_remove = arguments.steps;
    import->reversed = arguments.reversed ? 1 : 0;
    import->patching_may_remove = arguments.remove;
    import->mark_patched_items = arguments.mark;
    import->preview = false;
    import->reject_to_file = !arguments.rejects_to_log;
  }
  if (!qel_is_error(result.code())) {
    SVqUserSettings settings;
    if (arguments.dry) settings.set_remembered_answer(QX_QUESTION_SIMULATE, VQ_ANSWER_POSITIVE);
    result = document->realize(QX_DIRECTION_INPUT, 0, QxOutputFormat::unix_patch, &settings, &ui, import);
  }
  if (qel_is_error(result.code())) {
    std::fprintf(stderr, "folder_patch: %s (%d)\n", utf8(result.get_message()).c_str(), result.code());
    return kError;
  }
  return ui.troubles > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  SArguments arguments;
  if (!parse(argc, argv, arguments)) {
    std::fprintf(stderr,
                 "usage: folder_patch [-pN] [-R] [--dry-run] [--remove=0|1|2] [--answers=yn...] [--no-mark]\n"
                 "                    [--rejects-to-log] SOURCE TARGET PATCH\n");
    return kError;
  }
  wxInitializer initializer;
  if (!initializer.IsOk()) return kError;
  register_document_export_options();
  (void)qx_folders_document_type();
  (void)qx_text_document_type();
  register_local_file_system_plugin();
  register_special_file_system_plugin();
  int status = kError;
  try {
    status = run(arguments);
  } catch (const QelError& error) {
    std::fprintf(stderr, "folder_patch: %s (%d)\n", utf8(QelSavedError(error).get_message()).c_str(), error.code());
  }
  stop_all_plugin_workers();
  release_file_system_plugins();
  return status;
}
