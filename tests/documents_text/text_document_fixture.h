#pragma once
// What the text document tests share: a temporary folder per test, files
// written into it, local URLs, and text documents over them initialised
// with the headless application and a fresh option set, then loaded. A
// fake coordinator is at hand; the documents are detached from it at the
// end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "documents/text/doc_text_document.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "tests/documents_text/text_fakes.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"

namespace {

class TextDocumentFixture : public ::testing::Test {
 protected:
  explicit TextDocumentFixture(const char* folder_prefix) : m_prefix(folder_prefix) {}

  void SetUp() override {
    register_local_file_system_plugin();
    register_special_file_system_plugin();
    dir = std::filesystem::temp_directory_path() /
          (m_prefix + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    options = new SQxBivaneAllDocumentsOptions;
    app.all_documents_options = options.get();
    ui.set_logging_enabled(false);
  }
  void TearDown() override {
    for (auto& document : opened)
      if (document) document->detach_coordinator(&coordinator);
    std::filesystem::remove_all(dir);
  }

  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static QxUrlPtr local(const std::string& path) {
    return path.empty() ? QxUrlPtr() : make_local_url(QelDescStr(path.c_str(), -1, QelEncoding::utf8), false);
  }

  // A document of the kind over the URLs (left, right, ancestor; null:
  // none), read in the loading encoding, prepared by the caller, then
  // loaded: the load's result goes to loaded when it is given, else it must
  // be a success.
  QelSmartPtr<QxBivaneTextDocument> open_urls(int32_t kind, const QxUrlPtr& left, const QxUrlPtr& right,
                                              const QxUrlPtr& ancestor,
                                              uint32_t encoding = QelEncoding::unspecified,
                                              QelSavedError* loaded = nullptr,
                                              const std::function<void(QxBivaneTextDocument&)>& prepare = {}) {
    QxBivaneDocumentSOptions document_options(kind);
    const QxUrlPtr* urls[3] = {&left, &right, &ancestor};
    for (int32_t slot = 0; slot < 3; ++slot) {
      if (!*urls[slot]) continue;
      document_options.source(slot).set_url(urls[slot]->get());
      document_options.source(slot).loading().encoding = encoding;
    }
    QelSmartPtr<QxBivaneTextDocument> document(new QxBivaneTextDocument);
    EXPECT_EQ(document->initialise(&app, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0,
                                   &ui)
                  .code(),
              QEL_OK);
    if (prepare) prepare(*document);
    const QelSavedError result = document->load_and_compare(&ui);
    if (loaded)
      *loaded = result;
    else
      EXPECT_EQ(result.code(), QEL_OK);
    opened.push_back(document);
    return document;
  }
  // The same over files (empty: none).
  QelSmartPtr<QxBivaneTextDocument> open_files(int32_t kind, const std::string& left, const std::string& right = "",
                                               const std::string& ancestor = "",
                                               uint32_t encoding = QelEncoding::unspecified,
                                               QelSavedError* loaded = nullptr,
                                               const std::function<void(QxBivaneTextDocument&)>& prepare = {}) {
    return open_urls(kind, local(left), local(right), local(ancestor), encoding, loaded, prepare);
  }

  std::filesystem::path dir;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
  QxHeadlessApp app;
  VqNoUserInterface ui;
  FakeCoordinator coordinator;
  std::vector<QelSmartPtr<QxBivaneTextDocument>> opened;

 private:
  std::string m_prefix;
};

}  // namespace
