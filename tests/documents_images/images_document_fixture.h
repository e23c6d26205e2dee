#pragma once
// Image documents over ImageMagick fixtures: documents made by the image
// type's class name over local files, initialised with the headless
// application and a fresh option set, then loaded.
#include <gtest/gtest.h>

#include <string>

#include "documents/images/img_document.h"
#include "documents/images/img_options.h"
#include "documents/images/img_type.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "tests/documents_images/images_fixture.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_url.h"

namespace images_test {

inline std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }

class ImageDocumentFixture : public ImagesFolder {
 protected:
  void SetUp() override {
    ImagesFolder::SetUp();
    options = new SQxBivaneAllDocumentsOptions;
    app.all_documents_options = options.get();
    ui.set_logging_enabled(false);
  }

  // The option set's image options, which new documents copy.
  QxBvImageDiffOptions& image_options() {
    held = options->get_document_type_options(qx_image_document_type().key(), true);
    auto* found = dynamic_cast<QxBvImageDiffOptions*>(held.get());
    EXPECT_NE(found, nullptr);
    return *found;
  }

  // A document of the kind over the files of the folder (left, right,
  // ancestor; empty: none), loaded.
  QelSmartPtr<QxBivaneImageDocument> open(int32_t kind, const std::string& left, const std::string& right,
                                          const std::string& ancestor = "") {
    QxBivaneDocumentSOptions document_options(kind);
    const std::string* names[3] = {&left, &right, &ancestor};
    for (int32_t slot = 0; slot < 3; ++slot) {
      if (names[slot]->empty()) continue;
      const std::string full = path(*names[slot]);
      QxUrlPtr url = make_local_url(QelDescStr(full.c_str(), int64_t(full.size()), QelEncoding::utf8), false);
      document_options.source(slot).set_url(url.get());
    }
    auto* typed = dynamic_cast<QxBivaneImageDocument*>(qx_image_document_type().create_document());
    EXPECT_NE(typed, nullptr);
    QelSmartPtr<QxBivaneImageDocument> document(typed);
    if (!document) return document;
    EXPECT_EQ(
        document->initialise(&app, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0, &ui)
            .code(),
        QEL_OK);
    const QelSavedError loaded = document->load_and_compare(&ui);
    EXPECT_EQ(loaded.code(), QEL_OK) << utf8(loaded.get_message());
    return document;
  }

  // What ImageMagick's compare prints for the metric (on its error stream).
  std::string compare_metric(const std::string& metric, const std::string& a, const std::string& b) const {
    return command_output("compare -metric " + metric + " " + shell_quoted(path(a)) + " " + shell_quoted(path(b)) +
                          " null: 2>&1");
  }

  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
  SQxBivaneAllDocumentsOptions::ObjectRef held;
  QxHeadlessApp app;
  VqNoUserInterface ui;
};

}  // namespace images_test
