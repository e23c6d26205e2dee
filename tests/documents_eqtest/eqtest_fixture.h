#pragma once
// What the equality-test tests share: a temporary folder per test, files
// written into it, local URLs, and equality-test documents made by their
// type's class name over those URLs, initialised with the headless
// application and a fresh option set, then loaded. cmp and md5sum judge.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "documents/eqtest/doc_eqtest_document.h"
#include "documents/eqtest/doc_eqtest_type.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "tests/documents/test_doc_files.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"

namespace eqtest {

using doc_files::read;
using doc_files::text16;
using doc_files::utf8;

inline std::string hex_of(const QelMessageDigest& digest) {
  char out[33];
  digest.to_hex(out);
  return out;
}

class EqTestFixture : public doc_files::SavingFixture {
 protected:
  EqTestFixture() : SavingFixture("bivane_eqtest_") {}
  void SetUp() override {
    SavingFixture::SetUp();
    options = new SQxBivaneAllDocumentsOptions;
    app.all_documents_options = options.get();
    ui.set_logging_enabled(false);
  }

  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = (dir / name).string();
    doc_files::write(path, bytes);
    return path;
  }
  static QxUrlPtr local(const std::string& path) {
    return path.empty() ? QxUrlPtr() : make_local_url(text16(path), false);
  }

  // A document of the kind made by the type's class name over the URLs
  // (left, right, ancestor; null: none), initialised, then loaded: the
  // load's result into loaded when given, else it must succeed.
  QelSmartPtr<QxBivaneEqTestDocument> open_urls(int32_t kind, const QxUrlPtr& left, const QxUrlPtr& right,
                                                const QxUrlPtr& ancestor = QxUrlPtr(), QelSavedError* loaded = nullptr,
                                                VqUserInterface* with = nullptr) {
    QxBivaneDocumentSOptions document_options(kind);
    const QxUrlPtr* urls[3] = {&left, &right, &ancestor};
    for (int32_t slot = 0; slot < 3; ++slot)
      if (*urls[slot]) document_options.source(slot).set_url(urls[slot]->get());
    QxBivaneDocument* made = qx_equality_test_document_type().create_document();
    auto* typed = dynamic_cast<QxBivaneEqTestDocument*>(made);
    EXPECT_NE(typed, nullptr);
    QelSmartPtr<QxBivaneEqTestDocument> document(typed);
    if (!document) return document;
    EXPECT_EQ(
        document->initialise(&app, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0, &ui)
            .code(),
        QEL_OK);
    const QelSavedError result = document->load_and_compare(with ? with : &ui);
    if (loaded)
      *loaded = result;
    else
      EXPECT_EQ(result.code(), QEL_OK) << utf8(result.get_message());
    return document;
  }
  QelSmartPtr<QxBivaneEqTestDocument> open_files(int32_t kind, const std::string& left, const std::string& right,
                                                 const std::string& ancestor = "", QelSavedError* loaded = nullptr) {
    return open_urls(kind, local(left), local(right), local(ancestor), loaded);
  }

  // Whether cmp finds the two files the same (its exit status 0), or
  // different (1); anything else fails the test.
  static int32_t cmp_state(const std::string& a, const std::string& b) {
    int status = -1;
    (void)command_output("cmp -s " + shell_quoted(a) + " " + shell_quoted(b), &status);
    EXPECT_TRUE(status == 0 || status == 1) << "cmp " << a << " " << b;
    return status == 0 ? QxBivaneEqTestDocument::kEqual : QxBivaneEqTestDocument::kDifferent;
  }
  static std::string md5sum_of(const std::string& path) {
    return command_output("md5sum " + shell_quoted(path) + " | cut -c1-32 | tr -d '\\n'");
  }

  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
  QxHeadlessApp app;
  VqNoUserInterface ui;
};

}  // namespace eqtest
