// Status files and templates of image comparisons: temporary sources
// embedded in base64 (judged by xmllint, base64 and cmp) and read back into
// new temporary files; templates without images; the refusals.
#include <filesystem>
#include <string>

#include "documents/doc_export_options.h"
#include "tests/documents/test_doc_files.h"
#include "tests/documents_images/images_document_fixture.h"
#include "tests/documents_text/text_result_writer.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_registry.h"

namespace {

using images_test::ImageDocumentFixture;
using images_test::utf8;
using Document = QxBivaneImageDocument;

constexpr int32_t kDiff2 = 3;

using doc_files::read;
using doc_files::write;

// The exit status of which is 0 only if all three tools are found. The start value of -1 makes a
// status that was not set count as missing.
bool xml_test_tools() {
  int status = -1;
  (void)command_output("which xmllint base64 cmp >/dev/null", &status);
  return status == 0;
}
// The path of a URL as UTF-8, for comparing and for std::filesystem. The URL must not be null, as
// it is dereferenced at once.
std::string local_path(const IQxDCVFSUrl* url) {
  CQELFileName path;
  url->get_path(path);
  return utf8(path.get_path());
}

class ImageSaved : public ImageDocumentFixture {
 protected:
  void SetUp() override {
    ImageDocumentFixture::SetUp();
    // Temporary files are the local file system's.
    register_local_file_system_plugin();
    // The status file's export options, which reloading records.
    register_document_export_options();
    magick("convert -size 40x30 xc:'#336699' $D/left.png");
    // One red pixel is the whole difference between the two files; a later test counts on exactly
    // 1.
    magick("convert $D/left.png -fill red -draw 'point 3,3' $D/right.png");
  }
  // A comparison whose right source is a temporary copy of the file.
  QelSmartPtr<Document> open_with_temporary_right(const std::string& right = "right.png") {
    // The document first opens the named file, then has source 1 replaced by the temporary copy.
    // No load_and_compare follows set_source, so the identity checked below is the one set_source
    // itself leaves behind. Index 2 is the left-right pair, the only one without the ancestor.
    auto document = open(kDiff2, "left.png", right);
    // Always ".png", whatever the type of the file copied. The fixture holds the URL so that a
    // test can compare its path with the one that reloading makes.
    temporary = create_temporary_url(QEL_STR(u".png"));
    EXPECT_TRUE(temporary);
    // copy_file refuses an existing target unless told to overwrite, and the temporary file may
    // already have been created along with its URL.
    std::filesystem::copy_file(path(right), local_path(temporary.get()),
                               std::filesystem::copy_options::overwrite_existing);
    SSourceDescription source;
    source.set_url(temporary.get());
    EXPECT_EQ(document->set_source(1, source, &ui).code(), QEL_OK);
    EXPECT_EQ(document->pair_identity(2), Document::kDifferent);
    return document;
  }
  // Serialises into memory and then writes the bytes to a file. The tests use format 1 for a
  // status file and 2 for a template. A failed serialisation is recorded, but the path is still
  // returned, so the test goes on.
  std::string save(Document& document, int32_t format, const std::string& name) {
    QelByteStream memory;
    const QelSavedError written = document.serialize_output(&memory, format, nullptr, &ui, nullptr, nullptr, false);
    EXPECT_EQ(written.code(), QEL_OK) << utf8(written.get_message());
    write(path(name), memory_stream_bytes(memory));
    return path(name);
  }
  // load_new_document reports failure by throwing a QelError, which is turned into a returned
  // value here so that tests can compare codes. When it throws, out is left as it was. A document
  // of another type makes out null and fails the expectation, though the code returned is still
  // QEL_OK.
  QelSavedError load(const std::string& file, QelSmartPtr<Document>& out) {
    try {
      QxBivaneDocument::SActivity activity;
      activity.mode = QxBivaneDocument::SActivity::kView;
      QelSmartPtr<QxBivaneDocument> document;
      QxUrlPtr url = make_local_url(QelDescStr(file.c_str(), int64_t(file.size()), QelEncoding::utf8), false);
      QxBivaneDocument::load_new_document(document, url.get(), &app, 1, activity, false, &ui);
      out = QelSmartPtr<Document>(dynamic_cast<Document*>(document.get()));
      EXPECT_TRUE(out);
      return QelSavedError(QelError(QEL_OK));
    } catch (const QelError& error) {
      return QelSavedError(error);
    }
  }
  QxUrlPtr temporary;
};

TEST_F(ImageSaved, ATemporarySourceTravelsInTheStatusFile) {
  if (!xml_test_tools()) GTEST_SKIP() << "xmllint or base64 missing";
  auto document = open_with_temporary_right();
  const std::string file = save(*document, 1, "status.zphs");
  // Only the temporary source is embedded, hence one image for two sources. These calls use
  // command_output directly, so the newline stays in the expected text.
  EXPECT_EQ(command_output("xmllint --xpath 'count(//image)' " + shell_quoted(file)), "1\n");
  EXPECT_EQ(command_output("xmllint --xpath 'count(//session-options)' " + shell_quoted(file)), "1\n");
  // The shell gives the status of the last command in the pipe, cmp. Zero therefore means that the
  // decoded bytes equal right.png; if xmllint failed, cmp would get empty input and report a
  // difference.
  int status = -1;
  (void)command_output("xmllint --xpath 'string(//image[@role=\"right\"])' " + shell_quoted(file) +
                           " | base64 -d | cmp - " + shell_quoted(path("right.png")),
                       &status);
  EXPECT_EQ(status, 0);
  // Matching by local-name() finds the attribute whatever namespace prefix it carries, which a
  // plain @content-encoding would not.
  EXPECT_EQ(command_output("xmllint --xpath 'string(//image/@*[local-name()=\"content-encoding\"])' " +
                           shell_quoted(file)),
            "base64\n");

  QelSmartPtr<Document> loaded;
  const QelSavedError reloaded = load(file, loaded);
  ASSERT_EQ(reloaded.code(), QEL_OK) << utf8(reloaded.get_message());
  const SSourceDescription& right = loaded->get_full_options().options.source(1);
  // Asserted, because the URL is dereferenced on the next line.
  ASSERT_TRUE(right.url);
  const std::string copy = local_path(right.url.get());
  // Reloading must unpack into a file of its own and not point back to the first temporary file,
  // which still exists with the same content.
  EXPECT_NE(copy, local_path(temporary.get()));
  EXPECT_EQ(read(copy), read(path("right.png")));
  EXPECT_TRUE(right.title.is_empty());
  // The ordinary left source is named, not embedded.
  EXPECT_EQ(local_path(loaded->get_full_options().options.source(0).url.get()), path("left.png"));
  // Comparing again shows that the unpacked file can be read as an image, beyond having the same
  // bytes.
  ASSERT_EQ(loaded->load_and_compare(&ui).code(), QEL_OK);
  EXPECT_EQ(loaded->pair_identity(2), Document::kDifferent);
}

// The embedded bytes come back as they were, whatever their format: the
// ".png" of the new file only names it, the reader looks at the content.
TEST_F(ImageSaved, AnEmbeddedImageKeepsItsFormat) {
  // BMP stores the pixels without loss, so the converted file still differs from left.png at the
  // single red point.
  magick("convert $D/right.png $D/right.bmp");
  auto document = open_with_temporary_right("right.bmp");
  const std::string file = save(*document, 1, "bitmap.zphs");
  QelSmartPtr<Document> loaded;
  const QelSavedError reloaded = load(file, loaded);
  ASSERT_EQ(reloaded.code(), QEL_OK) << utf8(reloaded.get_message());
  const std::string copy = local_path(loaded->get_full_options().options.source(1).url.get());
  EXPECT_EQ(read(copy), read(path("right.bmp")));
  ASSERT_EQ(loaded->load_and_compare(&ui).code(), QEL_OK);
  // The state of the source is checked as well as the overall result, to show that BMP content
  // under a ".png" name was really read.
  EXPECT_EQ(loaded->source_state(1).error.code(), QEL_OK);
  EXPECT_EQ(loaded->comparison_data().pairs[2].result.different_count, 1);
}

TEST_F(ImageSaved, TemplatesAndRefusals) {
  if (!xml_test_tools()) GTEST_SKIP() << "xmllint or base64 missing";
  auto document = open_with_temporary_right();
  const std::string file = save(*document, 2, "template.zpht");
  // A template leaves out the temporary image but keeps the session options.
  EXPECT_EQ(command_output("xmllint --xpath 'count(//image)' " + shell_quoted(file)), "0\n");
  EXPECT_EQ(command_output("xmllint --xpath 'count(//session-options)' " + shell_quoted(file)), "1\n");

  // An image of a role that is none of the four.
  std::string text = read(save(*document, 1, "status.zphs"));
  const size_t at = text.find("role=\"right\"");
  // Without a match, replace would throw on npos, so the test stops here instead.
  ASSERT_NE(at, std::string::npos);
  // The 12 is the length of role="right" with both quotes: 6 + 5 + 1. The rest of the file stays
  // intact, so the role alone causes the refusal.
  text.replace(at, 12, "role=\"output\"");
  write(path("bad.zphs"), text);
  QelSmartPtr<Document> loaded;
  EXPECT_EQ(load(path("bad.zphs"), loaded).code(), QEL_ERR_BAD_FORMAT);

  XmlSerializer serializer;
  QxBivaneDocument::SLoadedStartOptions record;
  // Format 4 is neither of the two saved above. The method is called directly and returns its
  // error, so no catch is needed, and the message names the method that refused.
  const QelSavedError refused = document->load_from_xml_inner(&app, 4, serializer, nullptr, record, &ui);
  EXPECT_EQ(refused.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(utf8(refused.get_message()), "format not supported for QxBivaneImageDocument::load_from_xml_inner");
}

}  // namespace
