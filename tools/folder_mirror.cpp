// Mirrors a folder tree onto another through the folder document's copy
// job, headless, as the copy dialog's Mirror does:
//
//   folder_mirror [--dry] SOURCE TARGET
//
// Every file of SOURCE is copied onto TARGET where TARGET lacks it or holds
// a different one (sizes and dates decide; nothing is read to compare),
// every folder made, and what only TARGET holds deleted. A copied file
// replaces its target whole or not at all. Prints one line per operation
// kind that counted something ("<index> <count> <label>").
//
// Exit status: 0 done, 255 (-1) an error (described on standard error).
#include <cstdio>
#include <string>

#include <wx/init.h>

#include "documents/folders/doc_folder_copy.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folders_type.h"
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

int run(const char* source, const char* target, bool dry) {
  QxHeadlessApp app;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options(new SQxBivaneAllDocumentsOptions);
  app.all_documents_options = options.get();
  // Sizes and dates decide; nothing is read to compare.
  if (QxBvFoldersDiffOptions* folders = get_folder_options_from_config(*options)) {
    folders->comparison.use_size = true;
    folders->comparison.different_date_mean_different_files = true;
    folders->comparison.equal_date_and_size_mean_equal_files = true;
  }
  VqNoUserInterface ui;
  ui.set_logging_enabled(false);
  QxBivaneDocumentSOptions document_options(3);
  const char* names[2] = {source, target};
  for (int slot = 0; slot < 2; ++slot) {
    QxUrlPtr url;
    create_url_from_string(url, QelDescStr(names[slot], -1, QelEncoding::utf8), SQxUrlCreation());
    if (!url) {
      std::fprintf(stderr, "folder_mirror: no file system takes %s\n", names[slot]);
      return kError;
    }
    document_options.source(slot).set_url(url.get());
  }
  QelSmartPtr<QxBivaneFoldersDocument> document(
      dynamic_cast<QxBivaneFoldersDocument*>(qx_folders_document_type().create_document()));
  if (!document) return kError;
  (void)document->initialise(&app, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0, &ui);
  QelSavedError result = document->load_and_compare(&ui);
  if (!qel_is_error(result.code())) {
    QelSmartPtr<QxBivaneFoldersDocument::ItemIterator> items = document->make_scope_iterator(0);
    SQxFolderCopyJob job;
    job.source = 0;
    job.target = 1;
    folder_copy::set_copy_kind(job.statistics, folder_copy::kMirror);
    SVqUserSettings settings;
    result = folder_copy::copy_items(*document, *items, job, dry, &ui, &settings);
    for (int32_t kind = 0; kind < SQxFoldersWritePolicy::kKinds; ++kind)
      if (const uint32_t count = job.statistics.counter(kind))
        std::printf("%d %u %s\n", kind, count, utf8(QelDescStr(folder_copy::operation_kind(kind).label)).c_str());
  }
  if (qel_is_error(result.code())) {
    std::fprintf(stderr, "folder_mirror: %s (%d)\n", utf8(result.get_message()).c_str(), result.code());
    return kError;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool dry = argc == 4 && std::string(argv[1]) == "--dry";
  if (argc != 3 && !dry) {
    std::fprintf(stderr, "usage: folder_mirror [--dry] SOURCE TARGET\n");
    return kError;
  }
  wxInitializer initializer;
  if (!initializer.IsOk()) return kError;
  (void)qx_folders_document_type();
  register_local_file_system_plugin();
  register_special_file_system_plugin();
  int status = kError;
  try {
    status = run(argv[argc - 2], argv[argc - 1], dry);
  } catch (const QelError& error) {
    std::fprintf(stderr, "folder_mirror: %s (%d)\n", utf8(QelSavedError(error).get_message()).c_str(), error.code());
  }
  stop_all_plugin_workers();
  release_file_system_plugins();
  return status;
}
