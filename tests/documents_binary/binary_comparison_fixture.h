/*
 * Gives the binary comparison tests a fresh option set, files with chosen bytes, and a document
 * opened over them through the type's own factory. A test first changes the option set and writes
 * its files, then opens the document and reads its counts from a settled data set by number. The
 * option set is shared with the application object by address, so a test that puts another set
 * there has to restore this one. Opening and settling record failures without stopping the test.
 */
#pragma once
// The binary comparison document over real files in a saving folder: made
// by its type's class name over the paths, initialised and loaded, with
// the settled statistics and a loop that steps it until it is idle.
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "documents/binary/doc_binary_comparison.h"
#include "documents/binary/doc_binary_type.h"
#include "documents/doc_comparison_statistics.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "options/sets/options_all_documents.h"
#include "tests/documents/test_doc_files.h"
#include "tools/headless_app.h"

namespace binary_fixture {

using Document = QxBivaneBinaryDocument;
using doc_files::utf8;
using Stats = QxComparisonStatistics;

// A missing number reads as -1, so it cannot pass for a count of zero. The tests also use -1 to
// show that a block of statistics is absent.
inline int64_t value_of(const QelDataSet& data, int32_t id) {
  int64_t value = -1;
  return Stats::get_value(data, id, value) ? value : -1;
}

class BinaryComparison : public doc_files::SavingFixture {
 protected:
  BinaryComparison() : SavingFixture("bivane_binary_comparison_") {}
  void SetUp() override {
    SavingFixture::SetUp();
    (void)qx_register_binary_option_classes();
    options = new SQxBivaneAllDocumentsOptions;
    app.all_documents_options = options.get();
    ui.set_logging_enabled(false);
  }
  // The returned reference points into the record kept by held. The next call replaces held, so a
  // reference from an earlier call then depends on its own option set to stay alive. The cast is
  // not checked and relies on the classes registered in SetUp.
  QxBvBinaryDiffOptions& binary(SQxBivaneAllDocumentsOptions& set) {
    held = set.get_document_type_options(qx_binary_document_type().key(), true);
    return *dynamic_cast<QxBvBinaryDiffOptions*>(held.get());
  }
  // Writing under a name used before replaces that file, which the tests that loop over pairs rely
  // on.
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = (dir / name).string();
    doc_files::write(path, bytes);
    return path;
  }
  // A document of the kind over the paths (left, right, ancestor; empty:
  // none), made by the type, initialised and loaded.
  QelSmartPtr<Document> open(int32_t kind, const std::string& left, const std::string& right,
                             const std::string& ancestor = "") {
    QxBivaneDocumentSOptions document_options(kind);
    const std::string* paths[3] = {&left, &right, &ancestor};
    for (int32_t slot = 0; slot < 3; ++slot)
      if (!paths[slot]->empty()) document_options.source(slot).set_url(local(*paths[slot]).get());
    QelSmartPtr<Document> document(dynamic_cast<Document*>(qx_binary_document_type().create_document()));
    // EXPECT and an explicit return are used because a fatal assertion cannot return a value from
    // this function.
    EXPECT_TRUE(document);
    if (!document) return document;
    EXPECT_EQ(document->initialise(&app, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0,
                                   &ui)
                  .code(),
              QEL_OK);
    EXPECT_EQ(document->load_and_compare(&ui).code(), QEL_OK);
    return document;
  }
  // The settled statistics.
  QelDataSet settled(Document& document) {
    // Passing a user interface lets the computation finish a comparison that is still running;
    // without one, an unsettled document answers that it is not ready.
    QelDataSet data;
    const QelSavedError computed = document.compute_statistics(data, &ui);
    EXPECT_EQ(computed.code(), QEL_OK) << utf8(computed.get_message());
    return data;
  }
  // Both conditions are needed to stop: no work pending and the comparison complete. The limit of
  // 1000 rounds turns a document that never settles into a failure instead of a hang.
  static void step_until_idle(Document& document) {
    for (int round = 0; round < 1000; ++round) {
      bool pending = false;
      document.compute_step(false, pending, nullptr);
      if (!pending && document.is_comparison_complete()) return;
    }
    ADD_FAILURE() << "never settled";
  }
  static QxUrlPtr local_url(const std::string& path) { return local(path); }
  // The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
  // run. Each byte uses the low 8 bits of one draw.
  static std::string random_bytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(generator() & 0xFF);
    return bytes;
  }

  // Declared before app and so destroyed after it, because app is given this set's address.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
  SQxBivaneAllDocumentsOptions::ObjectRef held;
  QxHeadlessApp app;
  VqNoUserInterface ui;
};

}  // namespace binary_fixture
