// The text type's data objects: the toolkit's text data object made empty
// through the window registry, and a pasted text made into a source.
#include "documents/text/gui/doc_text_data_object.h"

#include <gtest/gtest.h>
#include <wx/dataobj.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_source_description.h"
#include "vfs/local/vfs_local_fs.h"

namespace {

std::string utf8_of(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }

// Reads through the URL's local path in binary mode, so a byte order mark and line ends reach the
// comparison unchanged. A file that cannot be opened gives an empty string.
std::string file_bytes(IQxDCVFSUrl* url) {
  CQELFileName path;
  url->get_path(path);
  std::ifstream in(utf8_of(path.get_path()), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class TextDataObjects : public ::testing::Test {
 protected:
  // The windows are registered under the same key that TearDown removes, so each test starts with
  // its own registration and leaves none behind.
  void SetUp() override {
    register_local_file_system_plugin();
    SQxDocumentWindows windows;
    qx_set_text_data_object_windows(windows);
    qx_register_document_windows(QEL_STR(u"texts"), windows);
  }
  void TearDown() override { qx_unregister_document_windows(QEL_STR(u"texts")); }
};

TEST_F(TextDataObjects, PastedTextBecomesAReadOnlyTemporaryFileTitledClipboard) {
  std::unique_ptr<wxDataObject> data(qx_text_document_type().create_data_object());
  auto* text_data = dynamic_cast<wxTextDataObject*>(data.get());
  ASSERT_NE(text_data, nullptr);
  EXPECT_TRUE(text_data->GetText().empty());
  // The text holds characters of two and of four UTF-8 bytes, so a conversion that handles only
  // ASCII or the basic plane would show.
  text_data->SetText(wxString::FromUTF8("pasted\n\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\n"));

  QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
  // A title set beforehand proves that the call replaces it rather than filling in an empty one.
  source->title = QEL_STR(u"before");
  ASSERT_EQ(qx_text_document_type().make_source_from_data(data.get(), *source).code(), QEL_OK);
  EXPECT_EQ(utf8_of(source->title), "Clipboard");
  ASSERT_TRUE(source->url);
  EXPECT_TRUE(source->url->is_auto_delete());
  EXPECT_TRUE(source->url->flags() & QxUrlFlag::kReadOnly);
  // The file is the pasted text in UTF-8 behind the three byte mark EF BB BF, with its line feeds
  // kept as they were.
  EXPECT_EQ(file_bytes(source->url.get()), "\xef\xbb\xbfpasted\n\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\n");
}

TEST_F(TextDataObjects, AnotherKindOfDataIsRefused) {
  wxFileDataObject files;
  files.AddFile("/tmp/a");
  QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
  // The title is preset and the URL left unset, so the checks below show that a refusal changes
  // neither.
  source->title = QEL_STR(u"kept");
  EXPECT_EQ(qx_text_document_type().make_source_from_data(&files, *source).code(), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(utf8_of(source->title), "kept");
  EXPECT_FALSE(source->url);
}

}  // namespace
