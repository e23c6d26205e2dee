// The display and report records of the text document options: the
// default writes as xmllint reads them, kept and failing decorations,
// mandatory and defaulted report members, kinds out of range and the
// script words of the decoration kinds.
#include "options/text/options_text_decorations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/text/options_text_diff_sections.h"
#include "options_test_records.h"
#include "vfs/vfs_test_interpreter.h"

namespace {

using options_test::description_cleared;
using options_test::ParsedDocument;
using options_test::written;
using options_test::xpath;

// A complete decoration whose values both differ from the defaults no and 1, so a read that left
// the record alone would show.
const std::string kDecoration = "do_colour_text=\"yes\" decoration_kind=\"2\"";

// The attributes go straight behind the element name, so the caller supplies the leading space, as
// in " language=\"\"". The record is passed in rather than made here: tests preset members in it
// to see which ones a read leaves alone.
int32_t read_display(const std::string& inside, const std::string& attributes, STextDecorationOptions& record) {
  ParsedDocument document("<top><display" + attributes + ">" + inside + "</display></top>");
  return read_text_decorations(document.serializer(), document.top(), QEL_STR(u"display"), record);
}

// Here the space before the attributes is added by the helper, so kReports starts without one.
int32_t read_reports(const std::string& attributes, STextReportOptions& record) {
  ParsedDocument document("<top><reports " + attributes + "/></top>");
  return read_text_report_options(document.serializer(), document.top(), QEL_STR(u"reports"), record);
}

// Every mandatory report attribute, away from the defaults.
const std::string kReports =
    "summary=\"no\" details=\"no\" unchanged_of_interest=\"yes\" ignored_of_interest=\"yes\" "
    "difference_of_interest=\"no\" conflict_of_interest=\"no\" context_outside_of_interest=\"0\" "
    "unchanged_block_max_length=\"-1\" inserted_block_max_length=\"7\" changed_block_max_length=\"0\" "
    "show_skipped_lines=\"no\"";

// The XML is judged by xmllint and not by the project's own reader, since a mistake shared by
// writer and reader would cancel out in a round trip.
TEST(TextDecorationsXml, DefaultsWriteFourDecorationsThenAnEmptyLanguage) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  // The third argument is the force flag. With 0 the writer may leave out members that hold their
  // default, yet the decorations are still written in full.
  const std::string text = written(write_text_decorations, STextDecorationOptions(), 0, u"display");
  EXPECT_EQ(xpath(text, "concat(name(/display/*[1]), \",\", name(/display/*[2]), \",\", name(/display/*[3]), \",\","
                        " name(/display/*[4]), \",\", count(/display/*))"),
            "inserted_text_decorations,deleted_text_decorations,changed_text_decorations,"
            "ignored_change_text_decorations,4");
  // XPath positions count from 1, hence the loop from 1 to 4.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(xpath(text, "/display/*[" + std::to_string(i) + "]/@*"),
              " do_colour_text=\"no\"\n decoration_kind=\"1\"");
  }
  // The query returns every attribute of the element, so it also shows that
  // treat_changed_as_inserted_deleted is not written.
  EXPECT_EQ(xpath(text, "/display/@*"), " language=\"\"");
}

TEST(TextDecorationsXml, AbsentDecorationsAreKeptIncompleteOnesFail) {
  // The members are preset to values unlike the defaults, so that a decoration kept by the read
  // can be told from one reset to no and 1.
  STextDecorationOptions record;
  record.ignored_change_text_decorations = {true, 3};
  record.treat_changed_as_inserted_deleted = true;
  ASSERT_EQ(read_display("<inserted_text_decorations " + kDecoration + "/>", " language=\"C / C++\"", record), QEL_OK);
  EXPECT_EQ(record.inserted_text_decorations, (STextDecoration{true, 2}));
  // The element for this decoration is absent from the text, and the {true, 3} set before the read
  // survives.
  EXPECT_EQ(record.ignored_change_text_decorations, (STextDecoration{true, 3}));
  EXPECT_EQ(options_test::bytes(record.language), "C / C++");

  struct Case {
    std::string inside;
    std::string attributes;
  };
  // In turn: no kind, no flag, a kind just above and just below the range 0 to 3, a word where the
  // XML form needs a number, and a missing language. The words of the kinds belong to the script
  // view alone.
  const std::vector<Case> failing = {
      {"<deleted_text_decorations do_colour_text=\"yes\"/>", " language=\"\""},
      {"<deleted_text_decorations decoration_kind=\"0\"/>", " language=\"\""},
      {"<deleted_text_decorations do_colour_text=\"yes\" decoration_kind=\"4\"/>", " language=\"\""},
      {"<deleted_text_decorations do_colour_text=\"yes\" decoration_kind=\"-1\"/>", " language=\"\""},
      {"<deleted_text_decorations do_colour_text=\"yes\" decoration_kind=\"underline\"/>", " language=\"\""},
      {"", ""},
  };
  for (const Case& c : failing) {
    STextDecorationOptions failed;
    // The preset 3 differs from the default 1 and from each kind in the cases, so any store by a
    // failing read is visible. That includes the second case, where the kind 0 is valid and just
    // the flag is missing.
    failed.deleted_text_decorations.decoration_kind = 3;
    EXPECT_EQ(read_display(c.inside, c.attributes, failed), QEL_ERR_BAD_FORMAT) << c.inside << c.attributes;
    EXPECT_EQ(failed.deleted_text_decorations.decoration_kind, 3) << c.inside;
  }
  // Checked once behind the loop, so it speaks for the last read, the one without a language.
  EXPECT_TRUE(description_cleared());
  ParsedDocument none("<top/>");
  // A missing element has its own code, which lets a caller tell an absent record from a malformed
  // one.
  EXPECT_EQ(read_text_decorations(none.serializer(), none.top(), QEL_STR(u"display"), record), QEL_ERR_XML_NODE);
}

TEST(TextDecorationsXml, TheUnpersistedFlagIsLostOnSaveAndLoad) {
  STextDecorationOptions record;
  record.language = QEL_STR(u"XML");
  record.changed_text_decorations = {true, 0};
  record.treat_changed_as_inserted_deleted = true;
  // The record is the root element here, and the read below passes a default-constructed name,
  // with which the reader takes the given node itself instead of looking for a child.
  ParsedDocument document(written(write_text_decorations, record, 0, u"display"));
  STextDecorationOptions back;
  ASSERT_EQ(read_text_decorations(document.serializer(), document.top(), QelDescStr(), back), QEL_OK);
  EXPECT_FALSE(back.treat_changed_as_inserted_deleted);
  EXPECT_FALSE(back == record) << "equality takes the flag";
  // Setting the flag by hand makes the records equal, which proves it was the only member lost on
  // the way.
  back.treat_changed_as_inserted_deleted = true;
  EXPECT_TRUE(back == record);
}

TEST(TextReportsXml, DefaultsLeaveOutTheTwoDefaultedFlagsAndReadBack) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  const std::string text = written(write_text_report_options, STextReportOptions(), 0, u"reports");
  // Eleven of the thirteen members appear. The two left out are no_syntax_colouring and
  // identical_parts_as_single_column.
  EXPECT_EQ(xpath(text, "/reports/@*"),
            " summary=\"yes\"\n details=\"yes\"\n unchanged_of_interest=\"no\"\n ignored_of_interest=\"no\"\n"
            " difference_of_interest=\"yes\"\n conflict_of_interest=\"yes\"\n context_outside_of_interest=\"3\"\n"
            " unchanged_block_max_length=\"5\"\n inserted_block_max_length=\"50\"\n changed_block_max_length=\"50\"\n"
            " show_skipped_lines=\"yes\"");
  ParsedDocument document(text);
  STextReportOptions back;
  // Both flags start opposite to their defaults, so the comparison below holds only if the reader
  // resets absent flags. Absent decorations behave the other way round and keep the target's
  // value.
  back.no_syntax_colouring = true;
  back.identical_parts_as_single_column = false;
  ASSERT_EQ(read_text_report_options(document.serializer(), document.top(), QelDescStr(), back), QEL_OK);
  EXPECT_TRUE(back == STextReportOptions());
  // With force set to 1 the two defaulted flags are written too, giving 11 + 2 = 13 attributes,
  // with no_syntax_colouring at its fixed place behind details.
  const std::string forced = written(write_text_report_options, STextReportOptions(), 1, u"reports");
  EXPECT_EQ(xpath(forced, "name(/reports/@*[3]) = \"no_syntax_colouring\" and count(/reports/@*) = 13"), "true");
}

TEST(TextReportsXml, ChangedValuesRoundTripAndEachMandatoryMemberIsNeeded) {
  STextReportOptions record;
  // With both optional flags turned round as well, no member is left at its default, so a member
  // forgotten by writer or reader would break the round trip below.
  ASSERT_EQ(read_reports(kReports + " no_syntax_colouring=\"yes\" identical_parts_as_single_column=\"no\"", record),
            QEL_OK);
  // A negative length is accepted and kept as it stands.
  EXPECT_EQ(record.unchanged_block_max_length, -1);
  EXPECT_TRUE(record.no_syntax_colouring);
  ParsedDocument document(written(write_text_report_options, record, 0, u"reports"));
  STextReportOptions back;
  ASSERT_EQ(read_text_report_options(document.serializer(), document.top(), QelDescStr(), back), QEL_OK);
  EXPECT_TRUE(back == record);

  // Dropping any one mandatory attribute fails the record.
  size_t start = 0;
  // Each round cuts out one attribute. It ends at a closing quote followed by a space, and the + 2
  // takes both along: summary="no" has its closing quote at 11, so the cut covers 0 to 13 and the
  // next starts at 13. The last attribute has no space behind it and runs to the end of the text.
  while (start < kReports.size()) {
    size_t end = kReports.find("\" ", start);
    end = end == std::string::npos ? kReports.size() : end + 2;
    const std::string without = kReports.substr(0, start) + kReports.substr(end);
    STextReportOptions failed;
    EXPECT_EQ(read_reports(without, failed), QEL_ERR_BAD_FORMAT) << without;
    EXPECT_TRUE(description_cleared()) << without;
    start = end;
  }
  STextReportOptions malformed;
  // A defaulted flag may be absent, but when present it must be readable: "0" is not taken for no.
  EXPECT_EQ(read_reports(kReports + " no_syntax_colouring=\"0\"", malformed), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(read_reports("summary=\"maybe\"", malformed), QEL_ERR_BAD_FORMAT);
}

TEST(TextDiffSections, DisplayComparisonReportsInOrderAndAMissingOneEndsTheRead) {
  // The null parent below makes "texts" the root element, which is why the read back starts at the
  // top node with a default-constructed name.
  XmlSerializer serializer;
  STextComparisonOptions comparison;
  comparison.join_if_nb_less = 8;
  ASSERT_EQ(write_text_diff_sections(serializer, nullptr, QEL_STR(u"texts"), STextDecorationOptions(), comparison,
                                     STextReportOptions(), 0),
            QEL_OK);
  const std::string text = options_test::bytes(serializer.to_text());
  // Without xmllint just this block is passed over, as the read back below needs no tool.
  if (xml_test::have_tool("xmllint")) {
    EXPECT_EQ(xpath(text, "concat(name(/texts/*[1]), \",\", name(/texts/*[2]), \",\", name(/texts/*[3]), \",\","
                          " count(/texts/*), \",\", /texts/comparison/@join_if_nb_less)"),
              "display,comparison,reports,3,8");
  }
  ParsedDocument document(text);
  STextDecorationOptions display;
  STextComparisonOptions back;
  STextReportOptions reports;
  ASSERT_EQ(read_text_diff_sections(document.serializer(), document.top(), QelDescStr(), display, back, reports),
            QEL_OK);
  EXPECT_EQ(back.join_if_nb_less, 8);

  // Without "comparison" the display is read, the reports are not.
  ParsedDocument partial("<texts><display language=\"XML\"/><reports/></texts>");
  // The language is emptied so that "XML" can only come from this read, and summary is set against
  // its default so that a reset would be seen.
  display.language = QelDescStr();
  reports.summary = false;
  // The bare reports element lacks its mandatory attributes and would give QEL_ERR_BAD_FORMAT if
  // it were reached, so this code shows that the read stopped at the comparison.
  EXPECT_EQ(read_text_diff_sections(partial.serializer(), partial.top(), QelDescStr(), display, back, reports),
            QEL_ERR_XML_NODE);
  EXPECT_EQ(options_test::bytes(display.language), "XML");
  EXPECT_FALSE(reports.summary);
}

// --- scripts -------------------------------------------------------------------------

class TextDecorationScripts : public ::testing::Test {
 protected:
  // The globals are bound to the fixture's own records by address, so a script's assignment can be
  // checked in the C++ fields straight after the run.
  void SetUp() override {
    options_test::define_record_global(interpreter.instance(), u"display", &display, qx_type_text_decoration_options);
    options_test::define_record_global(interpreter.instance(), u"reports", &reports, qx_type_text_report_options);
  }
  std::string run(const std::string& script) { return vfs_test::run_script(interpreter.instance(), script); }
  // The records are declared before the interpreter and so are destroyed after it. The interpreter
  // holds their addresses and must not outlive them.
  STextDecorationOptions display;
  STextReportOptions reports;
  vfs_test::Interpreter interpreter;
};

TEST_F(TextDecorationScripts, KindsAsWordsAndTheReportMembers) {
  // A member of a nested decoration is a single dotted name, hence the brackets. The empty
  // language shows as nothing between two commas.
  EXPECT_EQ(run("[display['inserted_text_decorations.decoration_kind'],"
                " display['ignored_change_text_decorations.do_colour_text'], display.language,"
                " display.treat_changed_as_inserted_deleted].join()"),
            "background,false,,false");
  // The index of each word is the number stored in the record, so the order matters.
  const char* words[] = {"none", "background", "underline", "strikethrough"};
  for (int kind = 0; kind < 4; ++kind) {
    EXPECT_EQ(run(std::string("display['changed_text_decorations.decoration_kind'] = '") + words[kind] +
                  "'; display['changed_text_decorations.decoration_kind']"),
              words[kind]);
    EXPECT_EQ(display.changed_text_decorations.decoration_kind, kind);
  }
  // The number is refused although 2 is a valid stored kind: scripts must use the words. The field
  // then still holds its default.
  EXPECT_EQ(run("try { display['deleted_text_decorations.decoration_kind'] = 2; 'none' } catch (e) { e.message }"),
            "invalid value '2'");
  EXPECT_EQ(display.deleted_text_decorations.decoration_kind, QxTextDecorationKind::kBackground);
  EXPECT_EQ(run("display.treat_changed_as_inserted_deleted = true; display.language = 'XML'; 1"), "1");
  EXPECT_TRUE(display.treat_changed_as_inserted_deleted);

  EXPECT_EQ(run("reports.context_outside_of_interest = 0; reports.no_syntax_colouring = true;"
                " [reports.summary, reports.changed_block_max_length, reports.show_skipped_lines].join()"),
            "true,50,true");
  EXPECT_EQ(reports.context_outside_of_interest, 0);
  EXPECT_TRUE(reports.no_syntax_colouring);
}

TEST(TextDecorationTables, RowsAreInNameOrder) {
  for (const SQelTypeDescription* table :
       {&qx_type_text_decoration, &qx_type_text_decoration_options, &qx_type_text_report_options}) {
    // Receives the index of the row that breaks the order, which the failure message turns into a
    // name.
    uint32_t first = 0;
    EXPECT_TRUE(table->rows_sorted(&first)) << options_test::bytes(table->rows[first].name);
  }
  // The same thirteen members that the forced write gives as attributes.
  EXPECT_EQ(qx_type_text_report_options.row_count, 13u);
}

}  // namespace
