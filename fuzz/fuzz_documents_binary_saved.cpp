// libFuzzer target: the input as a saved binary comparison (a template;
// a status file is refused). What opens is compared, saved as a template,
// and the save opened again: the second open must succeed with the same
// sources and the same "binaries" options, and neither open may run a
// file-type script the file brought (the local option set has none).
//
// "@DIR@" in the input stands for a folder of two small files made at
// start ("left.bin", "right.bin"), so that the seeds name sources that
// exist; the document itself is read from a file beside them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "documents/binary/doc_binary_comparison.h"
#include "documents/binary/doc_binary_type.h"
#include "foundation/core/qel_data_set.h"
#include "fuzz/fuzz_documents_saved.h"
#include "options/filetypes/options_document_types.h"
#include "options/filetypes/options_shared_documents.h"

namespace {

fuzz_saved::Setting* g_setting = nullptr;

bool open_template(const std::string& text, QelSmartPtr<QxBivaneDocument>& document) {
  fuzz_saved::write_file(g_setting->document, text);
  try {
    QxBivaneDocument::SActivity activity;
    activity.mode = QxBivaneDocument::SActivity::kView;
    const QxUrlPtr url = make_local_url(QelDescStr(g_setting->document.c_str(), -1, QelEncoding::utf8), false);
    QxBivaneDocument::load_new_document(document, url.get(), &g_setting->app, 2, activity, false, &g_setting->ui);
  } catch (const QelError&) {
    return false;
  }
  return static_cast<bool>(document);
}

// The document's template, or false when it cannot be written.
bool save_template(QxBivaneDocument& document, std::string& saved) {
  QelByteStream memory;
  const QelSavedError written = document.serialize_output(&memory, 2, nullptr, &g_setting->ui, nullptr, nullptr, false);
  if (qel_is_error(written.code())) return false;
  return fuzz_saved::bytes_of(memory, saved);
}

// Whether a binary file type of the document's option set holds a script.
bool holds_script(QxBivaneDocument& document) {
  SQxBivaneAllDocumentsOptions* options = document.get_all_documents_options();
  QxFileTypeList* list = options ? options->shared.file_types.get() : nullptr;
  for (uint32_t n = 0; list && n < list->count(); ++n) {
    auto* entry = qel_object_cast<SQxBivaneFileTypesOptions>(list->find_by_number(n).get());
    auto* binary = entry ? dynamic_cast<QxBvBinaryFileTypeOptions*>(entry->specific_options()) : nullptr;
    if (binary && !binary->dynamic_fields_script.is_empty()) return true;
  }
  return false;
}

bool same_options(QxBivaneDocument& a, QxBivaneDocument& b) {
  auto* first = dynamic_cast<QxBivaneBinaryDocument*>(&a);
  auto* second = dynamic_cast<QxBivaneBinaryDocument*>(&b);
  if (!first || !second) return first == second;
  return first->binary_options().is_equal(second->binary_options());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_setting = fuzz_saved::make_setting("/tmp/bivane-fuzz-binary-saved-XXXXXX");
  if (!g_setting) return 1;
  (void)qx_binary_document_type();
  (void)qx_register_binary_option_classes();
  fuzz_saved::write_file(g_setting->dir + "/left.bin", std::string("head\0\x01\x02tail", 11));
  fuzz_saved::write_file(g_setting->dir + "/right.bin", std::string("head\0\x01\x03tail!", 12));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input =
      fuzz_saved::substitute_dir(std::string(reinterpret_cast<const char*>(data), size), g_setting->dir);
  QelSmartPtr<QxBivaneDocument> document;
  if (!open_template(input, document)) return 0;
  if (holds_script(*document)) {
    std::fprintf(stderr, "a file-type script of the file was kept:\n%s\n", input.c_str());
    std::abort();
  }
  // Compared as far as it goes: a source that cannot be read stays its
  // side's error.
  if (!qel_is_error(document->load_and_compare(&g_setting->ui).code())) {
    QelDataSet statistics;
    (void)document->compute_statistics(statistics, &g_setting->ui);
  }
  std::string saved;
  if (!save_template(*document, saved)) return 0;
  QelSmartPtr<QxBivaneDocument> again;
  if (!open_template(saved, again)) {
    std::fprintf(stderr, "the document's own template does not open again:\n%s\n", saved.c_str());
    std::abort();
  }
  if (!same_options(*document, *again)) {
    std::fprintf(stderr, "the binary options changed on a second open:\n%s\n", saved.c_str());
    std::abort();
  }
  return 0;
}
