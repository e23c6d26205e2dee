// The data object a source is received into: the URL formats first, then a
// content data object per document type that offers one, the preferred
// type's format, data going to the URLs or to the first type that takes its
// format, the received content made into a source; and the clipboard filled
// by another program (xclip).
#include "documents/gui/doc_source_data_object.h"

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/filename.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "documents/doc_document_type.h"
#include "documents/doc_windows.h"
#include "documents/text/doc_text_type.h"
#include "documents/text/gui/doc_text_data_object.h"
#include "documents_gui/probe_type.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_source_description.h"
#include "tools/headless_app.h"
#include "vfs_gui/vfs_gui_test_util.h"

using namespace vfs_gui_test;
using probe_test::probe_format;
using probe_test::ProbeType;

namespace {

// A type without content data object.
class BareType : public QxBivaneDocumentType {
 public:
  BareType() : QxBivaneDocumentType(QEL_STR(u"bare"), true, false) {}
};

// The vector gets its size from the count first, because GetAllFormats writes into the array
// without knowing its length. Both calls must use the same direction, as the counts can differ.
std::vector<wxDataFormat> formats_of(const wxDataObject& data, wxDataObject::Direction direction) {
  std::vector<wxDataFormat> formats(data.GetFormatCount(direction));
  data.GetAllFormats(formats.data(), direction);
  return formats;
}

// Formats are compared by their ids as text, so that a failed comparison prints readable names.
std::vector<std::string> ids_of(const std::vector<wxDataFormat>& formats) {
  std::vector<std::string> ids;
  for (const wxDataFormat& format : formats) ids.push_back(utf8(format.GetId()));
  return ids;
}

// Read in binary, so that the byte order mark and the line ends are compared as they are on disk.
// A file that cannot be opened gives an empty string.
std::string file_bytes(IQxDCVFSUrl* url) {
  std::ifstream in(path_of(url), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class SourceData : public WithPlugins {
 protected:
  // The text type gets its content data object through these registered windows, so they must be
  // in place before a test builds a data object.
  void SetUp() override {
    SQxDocumentWindows windows;
    qx_set_text_data_object_windows(windows);
    qx_register_document_windows(QEL_STR(u"texts"), windows);
    texts = &qx_text_document_type();
  }
  // The registration outlives the fixture object, so it is taken back under the same key.
  void TearDown() override { qx_unregister_document_windows(QEL_STR(u"texts")); }

  // Not owned: it points to the text type that the library hands out by reference.
  QxBivaneDocumentType* texts = nullptr;
};

TEST_F(SourceData, UrlFormatsFirstThenOneContentObjectPerTypeThatHasOne) {
  // The types must exist before the data object, which makes its entries from the types known when
  // it is built. A type joins types() by being constructed.
  ProbeType probe;
  BareType bare;
  QxBvSourceFileOrContentDataObject data;
  std::vector<QxBivaneDocumentType*> expected;
  // The expected order is taken from types() itself, so the test does not depend on whether the
  // text type or the probe was registered first.
  for (QxBivaneDocumentType* type : QxBivaneDocumentType::types())
    if (type == texts || type == &probe) expected.push_back(type);
  // Two entries, not three: the bare type adds none. The check is fatal because the loop below
  // indexes the entries.
  ASSERT_EQ(data.entries().size(), 2u);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(data.entries()[i].type, expected[i]);

  // For each direction the whole list must be the URL formats followed by the formats of each
  // entry, in entry order.
  for (wxDataObject::Direction direction : {wxDataObject::Get, wxDataObject::Set}) {
    std::vector<wxDataFormat> want = formats_of(data.url_data(), direction);
    for (const auto& entry : data.entries())
      for (const wxDataFormat& format : formats_of(*entry.data, direction)) want.push_back(format);
    EXPECT_EQ(ids_of(formats_of(data, direction)), ids_of(want));
  }
  // Without a preferred type the URL format is the preferred one.
  EXPECT_EQ(utf8(data.GetPreferredFormat().GetId()), "application/x-quenmoor-url");
  EXPECT_EQ(data.preferred_entry(), nullptr);
  EXPECT_EQ(data.received_entry(), nullptr);
  // It only receives.
  char buffer[8] = {};
  EXPECT_EQ(data.GetDataSize(wxDataFormat(wxDF_UNICODETEXT)), 0u);
  EXPECT_FALSE(data.GetDataHere(wxDataFormat(wxDF_UNICODETEXT), buffer));

  // A preferred type gives its format.
  QxBvSourceFileOrContentDataObject for_texts(texts);
  ASSERT_NE(for_texts.preferred_entry(), nullptr);
  EXPECT_EQ(for_texts.preferred_entry()->type, texts);
  EXPECT_EQ(for_texts.GetPreferredFormat(), wxDataFormat(wxDF_UNICODETEXT));
  QxBvSourceFileOrContentDataObject for_probe(&probe);
  EXPECT_EQ(for_probe.GetPreferredFormat(), probe_format());
  // A type without content object prefers nothing.
  QxBvSourceFileOrContentDataObject for_bare(&bare);
  EXPECT_EQ(for_bare.preferred_entry(), nullptr);
  EXPECT_EQ(utf8(for_bare.GetPreferredFormat().GetId()), "application/x-quenmoor-url");
}

TEST_F(SourceData, FileDropsGoToTheUrlsTextToTheTextType) {
  const std::string dir = wxFileName::GetTempDir().utf8_string();
  QxBvSourceFileOrContentDataObject data;
  const std::string uris = "file://" + dir + "/a%20b.txt\r\n";
  ASSERT_TRUE(data.SetData(wxDataFormat(wxDF_FILENAME), uris.size(), uris.data()));
  ASSERT_EQ(data.get_urls().count(), 1u);
  EXPECT_EQ(path_of(data.get_urls().head()->value.get()), dir + "/a b.txt");
  EXPECT_EQ(data.received_entry(), nullptr);
  QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
  // URLs are no received content, so there is nothing to convert and the call fails.
  EXPECT_EQ(data.make_source_from_content(*source).code(), QEL_ERR_BAD_FORMAT);

  QxBvSourceFileOrContentDataObject pasted;
  // Six bytes, as the accented letter takes two in UTF-8. The size given to SetData counts bytes,
  // not characters.
  const std::string text = "caf\xc3\xa9\n";
  ASSERT_TRUE(pasted.SetData(wxDataFormat(wxDF_UNICODETEXT), text.size(), text.data()));
  EXPECT_TRUE(pasted.get_urls().is_empty());
  ASSERT_NE(pasted.received_entry(), nullptr);
  EXPECT_EQ(pasted.received_entry()->type, texts);
  ASSERT_EQ(pasted.make_source_from_content(*source).code(), QEL_OK);
  ASSERT_TRUE(source->url);
  // The content is written to a file with a UTF-8 byte order mark in front, so the six bytes
  // become nine.
  EXPECT_EQ(file_bytes(source->url.get()), "\xef\xbb\xbf" + text);
  EXPECT_EQ(utf8(source->title), "Clipboard");

  // A format nobody takes.
  QxBvSourceFileOrContentDataObject other;
  // A refused format leaves no received entry behind.
  EXPECT_FALSE(other.SetData(wxDataFormat("application/x-nobody"), 1, "x"));
  EXPECT_EQ(other.received_entry(), nullptr);
}

TEST_F(SourceData, AFailedConversionIsReportedThroughTheApplication) {
  ProbeType probe;
  QxBvSourceFileOrContentDataObject data;
  // Taking the bytes succeeds, since the probe's data object stores them unread. The failure comes
  // only when a source is to be made of them.
  ASSERT_TRUE(data.SetData(probe_format(), 3, "abc"));
  ASSERT_NE(data.received_entry(), nullptr);
  EXPECT_EQ(data.received_entry()->type, &probe);
  QxHeadlessApp app;
  QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
  // The error is both returned and shown through the application, once and with the type's own
  // text.
  EXPECT_EQ(data.make_source_from_content(*source, &app).code(), QEL_ERR_BAD_FORMAT);
  ASSERT_EQ(app.errors.size(), 1u);
  EXPECT_EQ(app.errors[0].code, QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(utf8(app.errors[0].text), "probe data make no source");
  EXPECT_EQ(app.errors[0].flag, 1);
}

// --- the clipboard filled by another program ---------------------------------------------------

class SourceClipboard : public SourceData {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once, before the text type's windows are registered.
    if (!program_exists("xclip")) GTEST_SKIP() << "xclip is missing: scripts/install-deps installs it";
    SourceData::SetUp();
  }
  void TearDown() override {
    SourceData::TearDown();
    // Clearing works only on an open clipboard. It keeps one test's content from reaching the
    // next.
    if (wxTheClipboard->Open()) {
      wxTheClipboard->Clear();
      wxTheClipboard->Close();
    }
  }
  // xclip owns the clipboard with the bytes in the target; the data object
  // reads it.
  static bool paste_from_xclip(const std::string& target, const std::string& bytes,
                               QxBvSourceFileOrContentDataObject& data) {
    // With -loops 1 xclip serves a single request and exits. With -quiet it stays in the
    // foreground and prints its messages, which the wait below reads.
    Child xclip({"xclip", "-i", "-selection", "clipboard", "-t", target, "-loops", "1", "-quiet"}, bytes);
    EXPECT_TRUE(xclip.started());
    // Reading before xclip owns the selection could return what was there earlier.
    EXPECT_TRUE(xclip.wait_for_text("Waiting", 10000)) << "xclip did not take the clipboard";
    EXPECT_TRUE(wxTheClipboard->Open());
    // The result is kept so that the clipboard is closed and the child finished before returning.
    const bool read = wxTheClipboard->GetData(data);
    wxTheClipboard->Close();
    (void)xclip.finish(10000);
    return read;
  }
};

TEST_F(SourceClipboard, PastedFilesGiveUrlsAndPastedTextAContentSource) {
  const std::string dir = wxFileName::GetTempDir().utf8_string();
  // The preference for texts does not get in the way: only a URI list is offered, so the data
  // still go to the URLs.
  QxBvSourceFileOrContentDataObject files(texts);
  ASSERT_TRUE(paste_from_xclip("text/uri-list", "file://" + dir + "/x%20y\r\n", files));
  ASSERT_EQ(files.get_urls().count(), 1u);
  EXPECT_EQ(path_of(files.get_urls().head()->value.get()), dir + "/x y");
  EXPECT_EQ(files.received_entry(), nullptr);

  QxBvSourceFileOrContentDataObject text;
  ASSERT_TRUE(paste_from_xclip("UTF8_STRING", "line one\nline two\n", text));
  EXPECT_TRUE(text.get_urls().is_empty());
  ASSERT_NE(text.received_entry(), nullptr);
  EXPECT_EQ(text.received_entry()->type, texts);
  QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
  ASSERT_EQ(text.make_source_from_content(*source).code(), QEL_OK);
  EXPECT_EQ(file_bytes(source->url.get()), "\xef\xbb\xbfline one\nline two\n");
}

}  // namespace
