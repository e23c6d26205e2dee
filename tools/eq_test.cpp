// Tells whether two or three files are byte for byte the same, through the
// equality-test document over the headless application context, as batch
// mode would:
//
//   eq_test LEFT RIGHT [ANCESTOR]
//
// Sources are file paths or URLs. Prints, for each source that was read,
// its MD5 digest and its name as md5sum does ("<32 hex digits>  <name>", in
// the order left, right, ancestor), then the verdict: "identical",
// "different" (two files), or "agreed" and "conflict" (three). Files whose
// sizes differ are told apart without being read, so no digest is printed
// for them.
//
// Exit status: 0 the files agree, 1 they do not, 255 (-1) an error (a
// source that cannot be read included, described on standard error).
#include <cstdio>
#include <string>

#include <wx/init.h>

#include "documents/eqtest/doc_eqtest_document.h"
#include "documents/eqtest/doc_eqtest_type.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"

namespace {

constexpr int kError = 255;

std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }

QelDescStr text_of(const char* bytes) { return QelDescStr(bytes, -1, QelEncoding::utf8); }

int run(int count, char** names) {
  QxHeadlessApp app;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options(new SQxBivaneAllDocumentsOptions);
  app.all_documents_options = options.get();
  VqNoUserInterface ui;
  ui.set_logging_enabled(false);

  const bool three_way = count == 3;
  QxBivaneDocumentSOptions document_options(three_way ? 4 : 3);
  for (int slot = 0; slot < count; ++slot) {
    QxUrlPtr url;
    create_url_from_string(url, text_of(names[slot]), SQxUrlCreation());
    if (!url) {
      std::fprintf(stderr, "eq_test: no file system takes %s\n", names[slot]);
      return kError;
    }
    document_options.source(slot).set_url(url.get());
  }
  QelSmartPtr<QxBivaneEqTestDocument> document(
      dynamic_cast<QxBivaneEqTestDocument*>(qx_equality_test_document_type().create_document()));
  if (!document) return kError;
  (void)document->initialise(&app, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0, &ui);
  const QelSavedError compared = document->load_and_compare(&ui);
  if (qel_is_error(compared.code())) {
    std::fprintf(stderr, "eq_test: %s (%d)\n", utf8(compared.get_message()).c_str(), compared.code());
    return kError;
  }
  for (int slot = 0; slot < count; ++slot) {
    if (!document->digest(slot).is_finalized()) continue;
    char hex[33];
    document->digest(slot).to_hex(hex);
    std::printf("%s  %s\n", hex, names[slot]);
  }
  const bool agreed = document->evaluate_verdict() == QEL_OK;
  std::printf("%s\n", three_way ? (agreed ? "agreed" : "conflict") : (agreed ? "identical" : "different"));
  return agreed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: eq_test LEFT RIGHT [ANCESTOR]\n");
    return kError;
  }
  wxInitializer initializer;
  if (!initializer.IsOk()) return kError;
  (void)qx_equality_test_document_type();
  register_local_file_system_plugin();
  register_special_file_system_plugin();
  int status = kError;
  try {
    status = run(argc - 1, argv + 1);
  } catch (const QelError& error) {
    std::fprintf(stderr, "eq_test: %s (%d)\n", utf8(QelSavedError(error).get_message()).c_str(), error.code());
  }
  stop_all_plugin_workers();
  release_file_system_plugins();
  return status;
}
