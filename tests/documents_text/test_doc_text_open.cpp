// A text document opened from its sources: the load reads the records the
// opening prepared, a converter's output included, without running the
// converters again; the output lives as long as the document's records.
#include <sys/stat.h>

#include "documents/doc_converter_chain.h"
#include "documents/doc_filters.h"
#include "documents/doc_open_from_sources.h"
#include "documents/doc_sources_cache.h"
#include "documents/text/doc_text_type.h"
#include "options/filetypes/options_shared_documents.h"
#include "tests/documents_text/text_document_fixture.h"

namespace {

class OpenFromSources : public TextDocumentFixture {
 protected:
  OpenFromSources() : TextDocumentFixture("bivane_open_") {}

  // A converter of "*.src" files that counts its runs in "runs" and writes
  // the text in capitals into a temporary ".txt" file.
  void add_upper_case_converter() {
    const std::string script = file("upper.sh", "#!/bin/sh\necho run >> \"" + (dir / "runs").string() +
                                                    "\"\ntr a-z A-Z < \"$1\" > \"$2\"\n");
    ::chmod(script.c_str(), 0755);
    QelSerializableSmartPtr<QxBivaneUserFilterOptions> converter(new QxBivaneUserFilterOptions);
    converter->name = QelDescStr(u"upper");
    converter->application = QelDescStr(script.c_str(), -1, QelEncoding::utf8);
    converter->arguments = QelDescStr(u"$(input) $(output)");
    converter->pattern = QelDescStr(u"*.src");
    converter->set_output_naming(true, QelDescStr(u".txt"), QelDescStr());
    options->shared.filters.loading->set_member_by_number(0, converter.get());
  }
  std::string runs() {
    std::ifstream in(dir / "runs");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

}  // namespace

TEST_F(OpenFromSources, TheLoadReadsTheConvertedSourcesTheOpeningPrepared) {
  add_upper_case_converter();
  QxBivaneDocumentSOptions sources(QxDocumentKind::kDiff2);
  sources.source(QxSlot::kLeft).set_url(local(file("left.src", "one\ntwo\n")).get());
  sources.source(QxSlot::kRight).set_url(local(file("right.txt", "ONE\nTHREE\n")).get());
  QxBivaneDocumentSActivity activity;
  activity.mode = QxBivaneDocumentSActivity::kView;
  activity.as_sub_document = 0;  // the converter serves no sub-document

  QelSmartPtr<QxBivaneDocument> made;
  const QelSavedError result = qx_open_document_from_sources(&app, sources, activity, &ui, *options, nullptr, made);
  ASSERT_EQ(result.code(), QEL_OK) << qx_utf8_bytes(result.get_message());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->get_document_type(), &qx_text_document_type());
  EXPECT_EQ(runs(), "run\n");
  const SSourceCachedInformation* left = made->get_source_cache(QxSlot::kLeft);
  ASSERT_TRUE(left && left->converted_url);
  CQELFileName converted;
  left->converted_url->get_path(converted);
  const std::string output = qx_utf8_bytes(converted.get_path());
  EXPECT_TRUE(std::filesystem::exists(output));

  auto* document = dynamic_cast<QxBivaneTextDocument*>(made.get());
  ASSERT_TRUE(document);
  ASSERT_EQ(document->load_and_compare(&ui).code(), QEL_OK);
  EXPECT_EQ(runs(), "run\n");  // not converted again
  EXPECT_EQ(qx_utf8_bytes(document->get_text(QxSlot::kLeft)), "ONE\nTWO\n");
  EXPECT_EQ(qx_utf8_bytes(document->get_text(QxSlot::kRight)), "ONE\nTHREE\n");

  // The converter's output goes with the document's records.
  made = QelSmartPtr<QxBivaneDocument>();
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(OpenFromSources, SourcesNoTypeTakesAreRefusedWithTheirText) {
  QxBivaneDocumentSOptions sources(QxDocumentKind::kDiff2);
  sources.source(QxSlot::kLeft).set_url(local(file("a.txt", "a\n")).get());
  sources.source(QxSlot::kRight).set_url(local(dir.string()).get());
  QelSmartPtr<QxBivaneDocument> made;
  const QelSavedError result =
      qx_open_document_from_sources(&app, sources, QxBivaneDocumentSActivity(), &ui, *options, nullptr, made);
  EXPECT_EQ(result.code(), QEL_ERR_WRONG_TYPE);
  EXPECT_NE(qx_utf8_bytes(result.get_message()).find("mixed objects types"), std::string::npos);
  EXPECT_FALSE(made);
  // Without sources: no document and no error.
  EXPECT_EQ(qx_open_document_from_sources(&app, QxBivaneDocumentSOptions(), QxBivaneDocumentSActivity(), &ui,
                                          *options, nullptr, made)
                .code(),
            QEL_OK);
  EXPECT_FALSE(made);
}
