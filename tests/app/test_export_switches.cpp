// The export switches of the command line: the output mode a run gets,
// the export options they leave in the option set, and each refusal.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/cmdline.h>

#include "app/app_batch.h"
#include "app/app_test_command_line.h"
#include "documents/doc_export_options.h"
#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"

namespace {

// The bytes are copied into the result before the temporary wxString goes away.
std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }

// Carries the error and the switches out together, so a test can check what parse_export_options
// left behind as well as what it returned.
struct Outcome {
  QelError error{QEL_OK};
  SQxExportSwitches switches;
};

// The arguments through the program's table, then the export switches over
// a fresh option set, starting from the mode and stylesheet given.
Outcome read_switches(std::vector<std::string> arguments, SQxBivaneAllDocumentsOptions& set, int32_t mode = 9,
                      const char16_t* stylesheet = u"") {
  // Parsing by the program's table must succeed, so that a refusal seen in a test comes from
  // parse_export_options. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  ParsedCommandLine line(std::move(arguments));
  EXPECT_TRUE(line.parsed());
  Outcome outcome;
  outcome.switches.output_mode = mode;
  outcome.switches.default_stylesheet = QelDescStr(stylesheet);
  outcome.error = parse_export_options(line.request(), set, outcome.switches);
  return outcome;
}

// Fetches the set's options for one format as the expected class. The lookup's own result is
// dropped: a failed lookup or another class ends as a null pointer, which the callers assert
// against. The pointer is not owned and the local holder lets go on return, so use it only while
// the set lives.
template <class Options>
Options* options_of(SQxBivaneAllDocumentsOptions& set, int32_t format) {
  QelSerializableSmartPtr<QxBivaneDocumentExportOptions> holder;
  (void)QxBivaneDocumentExportOptions::find_or_create_options(set.export_options.get(), true, format, holder, false);
  return dynamic_cast<Options*>(holder.get());
}

class ExportSwitchesTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so the registration is repeated when several tests share
  // one process.
  void SetUp() override { register_document_export_options(); }
};

// All refusals share one error code, so the message is what tells them apart. The rows start from
// mode 9 with no stylesheet, which is why "-x xml" alone is refused: no XML or HTML main format
// has been chosen.
TEST_F(ExportSwitchesTest, EachRefusalHasItsText) {
  struct Row {
    std::vector<std::string> arguments;
    const char* message;
  };
  // "none" counts as a chosen mode, so "-X none -u" is one too many. "-X html -u" is not refused,
  // as a later test shows, because -u then picks the sub-report format.
  const Row rows[] = {
      {{"-X", "pdf"}, "wrong value for export format"},
      {{"-u", "-c"}, "too many output modes specified"},
      {{"--normal", "-U", "2"}, "too many output modes specified"},
      {{"-X", "none", "-u"}, "too many output modes specified"},
      {{"-X", "xml", "-x", "html", "-E"}, "-x and -E are exclusive"},
      {{"-u", "-E"}, "cannot set sub-report format when main format is not XML or HTML"},
      {{"-x", "xml"}, "cannot set sub-report format when main format is not XML or HTML"},
      {{"-X", "html", "-x", "pdf"}, "wrong value for export format"},
      {{"--scope", "all"}, "cannot set scope when main format is not Unix patch, XML or HTML"},
      {{"-u", "--scope", "some"}, "wrong value for scope"},
      {{"-u", "-T", "Title"}, "cannot set report title when main format is not XML or HTML"},
      {{"-u", "-S", "my.xsl"}, "XSL stylesheet can be specified only for XML report"},
      {{"-X", "html", "-S", "my.xsl"}, "XSL stylesheet can be specified only for XML report"},
      {{"-C", "-1"}, "the number of context lines may not be negative"},
  };
  for (const Row& row : rows) {
    // A new set for each row keeps options written for one command line from reaching the next.
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
    const Outcome outcome = read_switches(row.arguments, *set);
    EXPECT_EQ(outcome.error.code(), QEL_ERR_INVALID_PARAMETER) << row.message;
    EXPECT_EQ(utf8(QelSavedError(outcome.error).get_message()), row.message);
  }
}

// Style 0 is --normal, 1 is the context form of -c and -C, and 2 the unified form of -u, -U and
// "-X unixpatch". Without a number the context is 3 lines. "-U 0" must stay 0 and not fall back to
// that default.
TEST_F(ExportSwitchesTest, PatchStylesGiveAPatchRun) {
  struct Row {
    std::vector<std::string> arguments;
    int32_t style;
    int32_t lines;
  };
  const Row rows[] = {
      {{"--normal"}, 0, 3}, {{"-c"}, 1, 3},  {{"-C", "5"}, 1, 5},
      {{"-u"}, 2, 3},       {{"-U", "0"}, 2, 0}, {{"-X", "unixpatch"}, 2, 3},
  };
  for (const Row& row : rows) {
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
    // A quiet two-file run starts as an XML report with the default
    // stylesheet: a patch switch replaces both.
    const Outcome outcome = read_switches(row.arguments, *set, 4, kQxDefaultTextReportStylesheet);
    ASSERT_EQ(outcome.error.code(), QEL_OK) << row.arguments[0];
    EXPECT_EQ(outcome.switches.output_mode, 3) << row.arguments[0];
    // 9 is also the output mode that "-X none" gives; for sub-reports it means that no format was
    // set.
    EXPECT_EQ(outcome.switches.sub_report_format, 9) << row.arguments[0];
    EXPECT_TRUE(outcome.switches.default_stylesheet.is_empty()) << row.arguments[0];
    // The output mode doubles as the key of the options: 3 finds the patch options here, 4 and 5
    // the XML and HTML ones below.
    auto* patch = options_of<QxBivaneDocumentUnixPatchExportOptions>(*set, 3);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->format, row.style) << row.arguments[0];
    EXPECT_EQ(patch->context_lines, row.lines) << row.arguments[0];
    EXPECT_EQ(patch->last_source, 0);
    EXPECT_EQ(patch->last_target, 1);
  }
}

// Modes 4 (XML) and 5 (HTML) share one options class and differ only in the format they are looked
// up by. Sub-report formats use the same numbers as the output modes.
TEST_F(ExportSwitchesTest, ReportsTheirStylesheetAndSubReports) {
  {
    // The default stylesheet of a quiet comparison: an XML report made
    // into HTML.
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
    // With no arguments the starting mode 4 stays, and the default stylesheet moves from the
    // switches into the XML options.
    const Outcome outcome = read_switches({}, *set, 4, kQxDefaultTextReportStylesheet);
    ASSERT_EQ(outcome.error.code(), QEL_OK);
    EXPECT_EQ(outcome.switches.output_mode, 4);
    auto* xml = options_of<QxBivaneDocumentXmlExportOptions>(*set, 4);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(utf8(xml->post_process_with_xsl), "$(app_path)/$(language)/text-report.xsl");
  }
  {
    // -X html drops the default stylesheet; -u makes patch sub-reports; the
    // title goes to the report.
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
    const Outcome outcome =
        read_switches({"-X", "html", "-u", "-T", "Week", "--scope", "bookmarks"}, *set, 4,
                      kQxDefaultTextReportStylesheet);
    ASSERT_EQ(outcome.error.code(), QEL_OK) << utf8(QelSavedError(outcome.error).get_message());
    EXPECT_EQ(outcome.switches.output_mode, 5);
    EXPECT_EQ(outcome.switches.sub_report_format, 3);
    EXPECT_TRUE(outcome.switches.scope_given);
    auto* html = options_of<QxBivaneDocumentXmlExportOptions>(*set, 5);
    ASSERT_NE(html, nullptr);
    EXPECT_EQ(html->sub_reports_format, 3);
    EXPECT_EQ(utf8(html->get_report_title()), "Week");
    // The word "bookmarks" of --scope is stored as 1.
    EXPECT_EQ(html->tree_subset_scope, 1);
  }
  {
    // -S with -X xml; -E gives sub-reports of the main format.
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
    // Starts from mode 9 without a stylesheet, so both the mode and the stylesheet found
    // afterwards come from the arguments.
    const Outcome outcome = read_switches({"-X", "xml", "-E", "-S", "mine.xsl"}, *set);
    ASSERT_EQ(outcome.error.code(), QEL_OK) << utf8(QelSavedError(outcome.error).get_message());
    EXPECT_EQ(outcome.switches.output_mode, 4);
    EXPECT_EQ(outcome.switches.sub_report_format, 4);
    auto* xml = options_of<QxBivaneDocumentXmlExportOptions>(*set, 4);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(utf8(xml->post_process_with_xsl), "mine.xsl");
    EXPECT_TRUE(xml->embed_file_reports);
  }
  {
    // "none" leaves an interactive run without the default stylesheet.
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
    const Outcome outcome = read_switches({"-X", "none"}, *set, 4, kQxDefaultTextReportStylesheet);
    ASSERT_EQ(outcome.error.code(), QEL_OK);
    EXPECT_EQ(outcome.switches.output_mode, 9);
    EXPECT_TRUE(outcome.switches.default_stylesheet.is_empty());
  }
}

}  // namespace
