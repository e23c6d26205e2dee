// The text report of two local trees streamed folder by folder, in the
// process: a cancel at any point of the walk, while folders are being
// listed ahead of the writer, ends the report with the cancel and loses
// nothing of the next one; the program's own runs are compared with the
// document's report in tests/app/test_batch_folder_stream.cpp.
#include <algorithm>
#include <string>

#include "documents/doc_export_options.h"
#include "folders_document_fixture.h"
#include "foundation/core/qel_error_codes.h"

namespace {

using folders_test::bytes_of;
using folders_test::Doc;
using folders_test::utf8;

// Says stop once keep_going was asked a given number of times (by the
// writer only: the workers ask nobody); the log is counted.
class CancellingUi final : public VqUserInterface {
 public:
  explicit CancellingUi(int32_t answers) : m_answers(answers) {}
  bool keep_going() override { return m_answers-- > 0; }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override { ++logged; }
  int32_t logged = 0;

 private:
  int32_t m_answers;
};


std::string after_first_line(const std::string& text) { return text.substr(std::min(text.find('\n'), text.size())); }

const bool export_options_registered = (register_document_export_options(), true);

struct FolderStreamReport : folders_test::ContentComparisons {};

TEST_F(FolderStreamReport, ACancelWhileFoldersAreListedAheadEndsTheReportAndSpoilsNoOther) {
  ASSERT_TRUE(export_options_registered);
  register_local_file_system_plugin();
  // 12 folders of 6 sub-folders, each with an equal file, one of equal
  // size and another date that differs (compared) and a one-sided one.
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 6; ++j) {
      const std::string folder = "/d" + std::to_string(10 + i) + "/e" + std::to_string(j);
      for (const char* side : {"a", "b"}) file(side + folder + "/same", "same\n");
      file("a" + folder + "/x", "abc\n");
      file("b" + folder + "/x", "xyz\n");
      touch("a" + folder + "/x", "2024-01-01 10:00");
      touch("b" + folder + "/x", "2024-02-01 10:00");
      file("a" + folder + "/only", "o\n");
    }
  QelSmartPtr<Doc> document = open_comparing(3, "a", "b");
  ASSERT_TRUE(document);
  QelSerializableSmartPtr<QxBivaneDocumentXmlExportOptions> held(new QxBivaneDocumentXmlExportOptions);
  QxBivaneDocumentXmlExportOptions* xml = held.get();
  xml->for_folders = true;
  xml->generate_artwork = false;
  xml->set_sub_reports_format(QxOutputFormat::none);
  const auto report = [&](VqUserInterface* asked, int32_t expected) {
    QelByteStream memory;
    bool written = false;
    const QelSavedError made = document->write_text_report(&memory, nullptr, asked, xml, written);
    EXPECT_EQ(made.code(), expected) << utf8(made.get_message());
    return bytes_of(memory);
  };
  const std::string whole = report(&ui, QEL_OK);
  EXPECT_NE(whole.find("Only in "), std::string::npos) << whole;
  EXPECT_NE(whole.find("/d21/e5/x differ"), std::string::npos) << whole;
  // The walk asks once an entry: at the first entry, in the first folders,
  // deep in the tree, at its last folders.
  for (const int32_t answers : {0, 1, 3, 17, 100, 250}) {
    SCOPED_TRACE(answers);
    CancellingUi cancelling(answers);
    (void)report(&cancelling, QEL_ERR_CANCELED);
  }
  // What a cancel left behind changes nothing of the next report.
  EXPECT_EQ(after_first_line(report(&ui, QEL_OK)), after_first_line(whole));
}

}  // namespace
