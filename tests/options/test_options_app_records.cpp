// The application-wide option records: what their writers emit at the
// defaults (judged by xmllint), mandatory, kept and defaulted members on
// reading, and round trips of changed values.
#include "options/records/options_app_records.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "options_test_xml.h"

namespace {

using options_test::bytes;
using options_test::description_cleared;
using options_test::ParsedDocument;
using options_test::utf8;
using options_test::xpath;

// The document a writer gives for one record written under "r" as the
// child of a fresh document (mode as given).
template <class Record, class Writer>
std::string written(Writer writer, const Record& record, uint32_t mode, const char16_t* name) {
  // A null parent makes the record the root element of its document. The code is checked with
  // EXPECT because ASSERT returns without a value, which a function that returns a string cannot
  // do; after a failed write the text made so far is still handed back.
  XmlSerializer serializer;
  EXPECT_EQ(writer(serializer, nullptr, QelDescStr(name), record, mode), QEL_OK);
  return bytes(serializer.to_text());
}

// Mode 0 is judged on the full attribute list, so a member that starts to be written at its
// default fails here just as one that goes missing does. Change a default in a record and its row
// here must change with it.
TEST(OptionsAppRecords, WritersAtDefaultsEmitExactlyTheAlwaysWrittenMembers) {
  // The expected lists are in the form xmllint prints, so without the tool there is nothing to
  // compare with and the test is skipped instead of failed.
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  // One document and one element path in it. A record with a sub-record needs two rows, one for
  // its own attributes and one for those of the child.
  struct Case {
    std::string document;
    std::string path;
    std::string attributes;
  };
  // The attribute text has a space before each attribute and a newline between two of them, in the
  // order they were written. Swapping two members in a writer therefore fails the comparison even
  // though the XML means the same.
  const std::vector<Case> cases = {
      {written(write_environment_options, SQxBivaneEnvironmentOptions(), 0, u"environment_options"),
       "/environment_options", " gui_terminal_command=\"xterm -e sh -c &quot;$0&quot;\""},
      // The terminal command has no default to leave it out at: written
      // even when the user emptied it.
      {written(write_environment_options, SQxBivaneEnvironmentOptions{QelDescStr()}, 0, u"environment_options"),
       "/environment_options", " gui_terminal_command=\"\""},
      {written(write_options_handling, SQxBivaneOptionsHandling(), 0, u"options_handling"), "/options_handling",
       " max_sessions_count=\"256\""},
      {written(write_open_merge_last_used, SQxBivaneOpenMergeLastUsed(), 0, u"open_merge_dlg_lu"), "/open_merge_dlg_lu",
       " merge=\"yes\""},
      {written(write_open_merge_last_used, SQxBivaneOpenMergeLastUsed(), 0, u"open_merge_dlg_lu"),
       "/open_merge_dlg_lu/three_way_output", " output0=\"no\"\n output1=\"no\"\n output2=\"no\"\n output3=\"no\""},
      {written(write_software_update_check, SQxBivaneSoftwareUpdateCheck(), 0, u"software_update"), "/software_update",
       " prompt_software_check=\"no\"\n software_check_period=\"28\"\n last_software_check=\"FFFFFFFFFFFFFFFF\""},
      {written(write_shortcut, SQxBivaneShortcut(), 0, u"item"), "/item", " macro_name=\"\"\n keys=\"\""},
      {written(write_find_entry, SQxBivaneFindEntry(), 0, u"item"), "/item", " text=\"\"\n find_type=\"0\""},
      {written(write_reports_options, SQxBivaneReportsOptions(), 0, u"reports_options"), "/reports_options",
       " legend=\"yes\"\n css=\"0\"\n css_path=\"\"\n generate_subdocuments_in_subfolder=\"yes\""},
  };
  for (const Case& c : cases) {
    // The whole document is the failure message, since the attribute list alone would not show
    // that a member went to another element.
    EXPECT_EQ(xpath(c.document, c.path + "/@*"), c.attributes) << c.document;
    // No other element than the one sub-record of the open-merge record.
    const std::string children = c.path == "/open_merge_dlg_lu" ? "1" : "0";
    // The path is compared exactly, so the row for three_way_output itself expects 0 children and
    // only the row of its parent expects 1.
    EXPECT_EQ(xpath(c.document, "count(" + c.path + "/*)"), children) << c.document;
  }
  // The template itself, as the application core will read it.
  EXPECT_EQ(xpath(cases[0].document, "string(//environment_options/@gui_terminal_command)"), "xterm -e sh -c \"$0\"");
}

// Mode 1 adds the members that mode 0 drops at their defaults. For example, last_nb_of_sources is
// missing from the mode 0 list above and comes out here as 0.
TEST(OptionsAppRecords, ANonZeroModeWritesEveryMemberAndReadsBack) {
  const std::string environment = written(write_environment_options, SQxBivaneEnvironmentOptions(), 1, u"e");
  // The search is for the name with the opening quote, so an empty value passes: what counts is
  // that the attribute is there.
  for (const char* name : {"gui_terminal_command", "xsltproc_command", "htmlbrowser_command", "localbrowser_command"})
    EXPECT_NE(environment.find(std::string(name) + "=\""), std::string::npos) << name;
  // Both flags come out at their default values, yes and no. The reader has to restore the same
  // two when they are absent.
  const std::string handling = written(write_options_handling, SQxBivaneOptionsHandling(), 1, u"h");
  EXPECT_NE(handling.find("disconnect_isolates_conv_filetype=\"yes\""), std::string::npos);
  EXPECT_NE(handling.find("zph_reload_accepts_changes=\"no\""), std::string::npos);
  EXPECT_NE(written(write_open_merge_last_used, SQxBivaneOpenMergeLastUsed(), 1, u"o").find("last_nb_of_sources=\"0\""),
            std::string::npos);
  SQxBivaneSoftwareUpdateCheck check;
  // The fraction .5 is exact in a double, so the value read back can be compared for plain
  // equality without a tolerance.
  check.last_software_check = QelDateTime(45000.5);
  // The date goes as its sixteen digits, the only form the reader takes:
  // what every mode writes reads back equal.
  for (const uint32_t mode : {0u, 1u}) {
    // The date is set, so both modes have to write it, and both texts go through the same reader.
    const std::string forced = written(write_software_update_check, check, mode, u"s");
    // A calendar form of this value would begin with its year, so finding that prefix would mean
    // the writer had left the digit form.
    EXPECT_EQ(forced.find("last_software_check=\"2023-"), std::string::npos) << forced;
    ParsedDocument document(forced);
    SQxBivaneSoftwareUpdateCheck read;
    // The null parent and the name s address the root element, the counterpart of how written()
    // placed it.
    EXPECT_EQ(read_software_update_check(document.serializer(), nullptr, QEL_STR(u"s"), read), QEL_OK) << forced;
    EXPECT_EQ(read.last_software_check.value, 45000.5);
  }
}

// The update service's address is written only when set, even when every
// member is asked for, and read back; absent, it stays empty.
TEST(OptionsAppRecords, TheUpdateServiceAddressOnlyWhenSet) {
  SQxBivaneSoftwareUpdateCheck check;
  // Mode 1 forces the other members out even when they are empty, so this one is the exception: an
  // empty address leaves no attribute behind.
  EXPECT_EQ(written(write_software_update_check, check, 1, u"s").find("service_address"), std::string::npos);
  check.service_address = QEL_STR(u"http://127.0.0.1:8080/updates");
  // Mode 0 is enough here, because a set address differs from the empty default.
  const std::string text = written(write_software_update_check, check, 0, u"s");
  EXPECT_NE(text.find("service_address=\"http://127.0.0.1:8080/updates\""), std::string::npos) << text;
  ParsedDocument document(text);
  SQxBivaneSoftwareUpdateCheck read;
  // The old value has to be replaced by the one in the document. Without it a reader that left the
  // member untouched could not be told from one that set it.
  read.service_address = QEL_STR(u"stale");
  ASSERT_EQ(read_software_update_check(document.serializer(), nullptr, QEL_STR(u"s"), read), QEL_OK);
  EXPECT_EQ(read.service_address.to_wx_string(), "http://127.0.0.1:8080/updates");
  ParsedDocument without(written(write_software_update_check, SQxBivaneSoftwareUpdateCheck(), 0, u"s"));
  // The same record is read into again and still holds the address from the first document. The
  // absent attribute has to reset it to empty, not leave it.
  ASSERT_EQ(read_software_update_check(without.serializer(), nullptr, QEL_STR(u"s"), read), QEL_OK);
  EXPECT_TRUE(read.service_address.is_empty());
}

// A missing mandatory member gives QEL_ERR_BAD_FORMAT. A missing element gives QEL_ERR_XML_NODE
// instead, which a later test checks, so callers can tell a damaged record from one that is not
// there.
TEST(OptionsAppRecords, AMissingMandatoryMemberFailsTheRecordWithTheDescriptionCleared) {
  // Each reader over a record lacking one mandatory member.
  using Read = std::function<int32_t(XmlSerializer&, XmlSerializer::Node*)>;
  // The readers take different record types. Wrapping each call in a lambda with its own local
  // record lets one table hold them all, and the record is dropped because only the code and the
  // error description matter.
  struct Case {
    const char* document;
    Read read;
  };
  const std::vector<Case> cases = {
      {"<r xsltproc_command='x'/>",
       [](XmlSerializer& s, XmlSerializer::Node* p) {
         // The terminal command is the missing member; the xsltproc command is optional and does
         // not make up for it.
         SQxBivaneEnvironmentOptions r;
         return read_environment_options(s, p, QelDescStr(), r);
       }},
      {"<r disconnect_isolates_conv_filetype='no'/>",
       [](XmlSerializer& s, XmlSerializer::Node* p) {
         // The document lacks max_sessions_count. Both flags are optional, and one of them is
         // given to show that the element itself was found.
         SQxBivaneOptionsHandling r;
         return read_options_handling(s, p, QelDescStr(), r);
       }},
      {"<r merge='yes' last_nb_of_sources='3'/>",
       [](XmlSerializer& s, XmlSerializer::Node* p) {
         // What is missing here is a child element, three_way_output, and it counts as mandatory
         // in the same way as an attribute.
         SQxBivaneOpenMergeLastUsed r;
         return read_open_merge_last_used(s, p, QelDescStr(), r);
       }},
      {"<r merge='yes'><three_way_output output0='no' output1='no' output3='no'/></r>",
       [](XmlSerializer& s, XmlSerializer::Node* p) {
         // The child is there but lacks output2. The failure inside the sub-record has to come out
         // as the failure of the whole record.
         SQxBivaneOpenMergeLastUsed r;
         return read_open_merge_last_used(s, p, QelDescStr(), r);
       }},
      {"<r prompt_software_check='yes' software_check_period='3'/>",
       [](XmlSerializer& s, XmlSerializer::Node* p) {
         // Only last_software_check is missing that must be there; the period could have been left
         // out, as it has a default.
         SQxBivaneSoftwareUpdateCheck r;
         return read_software_update_check(s, p, QelDescStr(), r);
       }},
      {"<r macro_name='m'/>",
       [](XmlSerializer& s, XmlSerializer::Node* p) {
         // The keys are missing. An empty text would have been written as an attribute, so absence
         // is not the same as empty here.
         SQxBivaneShortcut r;
         return read_shortcut(s, p, QelDescStr(), r);
       }},
      {"<r find_type='1'/>",
       [](XmlSerializer& s, XmlSerializer::Node* p) {
         // The text is missing, while find_type is the optional one of the two.
         SQxBivaneFindEntry r;
         return read_find_entry(s, p, QelDescStr(), r);
       }},
      {"<r legend='yes' css='2' generate_subdocuments_in_subfolder='no'/>",
       [](XmlSerializer& s, XmlSerializer::Node* p) {
         // The path of the style sheet is missing. It is mandatory even though it is empty by
         // default, which is why mode 0 writes it.
         SQxBivaneReportsOptions r;
         return read_reports_options(s, p, QelDescStr(), r);
       }},
  };
  for (const Case& c : cases) {
    ParsedDocument document(c.document);
    EXPECT_EQ(c.read(document.serializer(), document.top()), QEL_ERR_BAD_FORMAT) << c.document;
    EXPECT_TRUE(description_cleared()) << c.document;
  }
}

// Members that were set beforehand show which rule applies to an absent one: most are reset to
// their defaults, but the find type keeps what the caller had put in. Each preset therefore
// differs from the default.
TEST(OptionsAppRecords, AbsentMembersTakeTheirDefaultsOrKeepTheirValues) {
  // The last_software_check digits are the eight bytes of the double from the lowest up. 44800.0
  // has the bits 40E5E00000000000, which gives 0000000000E0E540.
  ParsedDocument document(
      "<r><e gui_terminal_command=''/><h max_sessions_count='3'/><o merge='no'>"
      "<three_way_output output0='yes' output1='no' output2='yes' output3='no'/></o>"
      "<s prompt_software_check='yes' last_software_check='0000000000E0E540'/><f text='x'/></r>");
  XmlSerializer& s = document.serializer();
  XmlSerializer::Node* top = document.top();

  // The terminal command is present but empty and has to stay empty: the xterm template must not
  // take its place. The other three are absent and lose their old texts.
  SQxBivaneEnvironmentOptions environment;
  environment.xsltproc_command = QEL_STR(u"old");
  environment.htmlbrowser_command = QEL_STR(u"old");
  environment.localbrowser_command = QEL_STR(u"old");
  ASSERT_EQ(read_environment_options(s, top, QEL_STR(u"e"), environment), QEL_OK);
  EXPECT_TRUE(environment.gui_terminal_command.is_empty());
  EXPECT_TRUE(environment.xsltproc_command.is_empty());
  EXPECT_TRUE(environment.htmlbrowser_command.is_empty());
  EXPECT_TRUE(environment.localbrowser_command.is_empty());

  // Both flags start as the opposite of their defaults, so a reader that merely left them alone
  // would fail the checks.
  SQxBivaneOptionsHandling handling;
  handling.disconnect_isolates_conv_filetype = false;
  handling.zph_reload_accepts_changes = true;
  ASSERT_EQ(read_options_handling(s, top, QEL_STR(u"h"), handling), QEL_OK);
  EXPECT_TRUE(handling.disconnect_isolates_conv_filetype);
  EXPECT_FALSE(handling.zph_reload_accepts_changes);
  EXPECT_EQ(handling.max_sessions_count, 3);

  // The 3 must fall back to 0, the value that mode 0 leaves out. If it were kept, a file saved
  // with 0 would read back as 3.
  SQxBivaneOpenMergeLastUsed open;
  open.last_nb_of_sources = 3;
  ASSERT_EQ(read_open_merge_last_used(s, top, QEL_STR(u"o"), open), QEL_OK);
  EXPECT_FALSE(open.merge);
  EXPECT_TRUE(open.three_way_output.output0 && open.three_way_output.output2);
  EXPECT_FALSE(open.three_way_output.output1 || open.three_way_output.output3);
  EXPECT_EQ(open.last_nb_of_sources, 0);

  // The -1 is itself a value the file can hold, as the round trip below shows, but when the
  // attribute is absent the reader puts in 28.
  SQxBivaneSoftwareUpdateCheck check;
  check.software_check_period = -1;
  ASSERT_EQ(read_software_update_check(s, top, QEL_STR(u"s"), check), QEL_OK);
  EXPECT_TRUE(check.prompt_software_check);
  EXPECT_EQ(check.software_check_period, 28);
  EXPECT_EQ(check.last_software_check.value, 44800.0);

  SQxBivaneFindEntry entry;
  // A constructed entry is written with find_type 0, so the value set here is recognisable as the
  // caller's own after the read.
  entry.find_type = SQxBivaneFindEntry::kRegularExpression;
  ASSERT_EQ(read_find_entry(s, top, QEL_STR(u"f"), entry), QEL_OK);
  EXPECT_EQ(bytes(entry.text), "x");
  EXPECT_EQ(entry.find_type, SQxBivaneFindEntry::kRegularExpression);

  // An absent element is the owner's to judge.
  SQxBivaneReportsOptions reports;
  // The name has no element under the top one. The reader reports that with its own code, so an
  // owner can accept a missing record and still refuse a damaged one.
  EXPECT_EQ(read_reports_options(s, top, QEL_STR(u"reports_options"), reports), QEL_ERR_XML_NODE);
  EXPECT_EQ(read_software_update_check(s, top, QEL_STR(u"software_update"), check), QEL_ERR_XML_NODE);
}

// A reader takes its members in a fixed order and stops at the first bad one. Members before it
// hold the new values, while the bad one and those after it keep what they had, so a failed record
// can be partly changed.
TEST(OptionsAppRecords, MalformedValuesFailAndLeaveTheirMembers) {
  ParsedDocument document(
      "<r><f text='t' find_type='regex'/><h max_sessions_count='3' zph_reload_accepts_changes='Yes'/>"
      "<s prompt_software_check='no' software_check_period='x' last_software_check='0000000000E0E540'/>"
      "<c legend='no' css='two' css_path='p' generate_subdocuments_in_subfolder='no'/></r>");
  XmlSerializer& s = document.serializer();
  SQxBivaneFindEntry entry;
  entry.find_type = SQxBivaneFindEntry::kRegularExpression;
  EXPECT_EQ(read_find_entry(s, document.top(), QEL_STR(u"f"), entry), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(bytes(entry.text), "t");  // read before the failure
  EXPECT_EQ(entry.find_type, SQxBivaneFindEntry::kRegularExpression);
  SQxBivaneOptionsHandling handling;
  // The flag value Yes is refused because of its capital letter. It comes before
  // max_sessions_count in reading order, so the valid 3 in the document is not reached.
  EXPECT_EQ(read_options_handling(s, document.top(), QEL_STR(u"h"), handling), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(handling.max_sessions_count, 256);  // after the failure: not read
  SQxBivaneSoftwareUpdateCheck check;
  // The period is preset to 7, not to the default 28, to show that a bad number neither changes
  // the member nor resets it.
  check.software_check_period = 7;
  EXPECT_EQ(read_software_update_check(s, document.top(), QEL_STR(u"s"), check), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(check.software_check_period, 7);
  // The document has a valid date, but it comes after the bad period. The member still has its
  // unset value, which is not a number.
  EXPECT_TRUE(check.last_software_check.is_nan());
  SQxBivaneReportsOptions reports;
  reports.css = SQxBivaneReportsOptions::kCssExternal;
  EXPECT_EQ(read_reports_options(s, document.top(), QEL_STR(u"c"), reports), QEL_ERR_BAD_FORMAT);
  // The legend went from yes to no before css failed, so this is a new value beside the kept css.
  EXPECT_FALSE(reports.legend);
  EXPECT_EQ(reports.css, SQxBivaneReportsOptions::kCssExternal);
}

// The values differ from the defaults, so mode 0 has to write them. Quotes, angle brackets, an
// ampersand and a non-ASCII letter test the escaping and the encoding, and negative numbers test
// the sign.
TEST(OptionsAppRecords, ChangedValuesComeBackThroughTheText) {
  SQxBivaneEnvironmentOptions environment;
  environment.gui_terminal_command = QEL_STR(u"konsole -e \"$0\" <&>");
  environment.xsltproc_command = QEL_STR(u"xsltproc -o $(output) $(xsl) $(input)");
  environment.htmlbrowser_command = QEL_STR(u"firefox $(inputurl)");
  environment.localbrowser_command = QEL_STR(u"xdg-open \u00e9$(input)");
  // These are aggregates filled by position, so reordering the fields of a record changes what is
  // tested here, with no compiler error where neighbours have the same type.
  SQxBivaneOptionsHandling handling{false, true, -4};
  SQxBivaneOpenMergeLastUsed open{false, {true, false, false, true}, 3};
  SQxBivaneSoftwareUpdateCheck check{true, -1, QelDateTime(46000.25)};
  SQxBivaneShortcut shortcut{QEL_STR(u"run_tests"), QEL_STR(u"Ctrl+Shift+T")};
  SQxBivaneFindEntry entry{QEL_STR(u"^a.*b$"), SQxBivaneFindEntry::kRegularExpression};
  SQxBivaneReportsOptions reports{false, SQxBivaneReportsOptions::kCssExternal, QEL_STR(u"/home/u/r.css"), false};

  XmlSerializer out;
  XmlSerializer::Node* top = nullptr;
  // Seven records go side by side under one element with a different name each, which also shows
  // that a reader picks its own element and not the first one.
  ASSERT_EQ(out.begin_element(nullptr, QEL_STR(u"r"), &top), QEL_OK);
  ASSERT_EQ(write_environment_options(out, top, QEL_STR(u"e"), environment, 0), QEL_OK);
  ASSERT_EQ(write_options_handling(out, top, QEL_STR(u"h"), handling, 0), QEL_OK);
  ASSERT_EQ(write_open_merge_last_used(out, top, QEL_STR(u"o"), open, 0), QEL_OK);
  ASSERT_EQ(write_software_update_check(out, top, QEL_STR(u"s"), check, 0), QEL_OK);
  ASSERT_EQ(write_shortcut(out, top, QEL_STR(u"k"), shortcut, 0), QEL_OK);
  ASSERT_EQ(write_find_entry(out, top, QEL_STR(u"f"), entry, 0), QEL_OK);
  ASSERT_EQ(write_reports_options(out, top, QEL_STR(u"c"), reports, 0), QEL_OK);
  out.end_element(top);

  ParsedDocument document(bytes(out.to_text()));
  XmlSerializer& s = document.serializer();
  SQxBivaneEnvironmentOptions environment2;
  SQxBivaneOptionsHandling handling2;
  SQxBivaneOpenMergeLastUsed open2;
  SQxBivaneSoftwareUpdateCheck check2;
  SQxBivaneShortcut shortcut2;
  SQxBivaneFindEntry entry2;
  SQxBivaneReportsOptions reports2;
  // A failed read ends the test, since the comparisons below would then only repeat the failure.
  ASSERT_EQ(read_environment_options(s, document.top(), QEL_STR(u"e"), environment2), QEL_OK);
  ASSERT_EQ(read_options_handling(s, document.top(), QEL_STR(u"h"), handling2), QEL_OK);
  ASSERT_EQ(read_open_merge_last_used(s, document.top(), QEL_STR(u"o"), open2), QEL_OK);
  ASSERT_EQ(read_software_update_check(s, document.top(), QEL_STR(u"s"), check2), QEL_OK);
  ASSERT_EQ(read_shortcut(s, document.top(), QEL_STR(u"k"), shortcut2), QEL_OK);
  ASSERT_EQ(read_find_entry(s, document.top(), QEL_STR(u"f"), entry2), QEL_OK);
  ASSERT_EQ(read_reports_options(s, document.top(), QEL_STR(u"c"), reports2), QEL_OK);

  EXPECT_EQ(bytes(environment2.gui_terminal_command), bytes(environment.gui_terminal_command));
  EXPECT_EQ(bytes(environment2.xsltproc_command), bytes(environment.xsltproc_command));
  EXPECT_EQ(bytes(environment2.htmlbrowser_command), bytes(environment.htmlbrowser_command));
  EXPECT_EQ(bytes(environment2.localbrowser_command), bytes(environment.localbrowser_command));
  EXPECT_EQ(handling2.disconnect_isolates_conv_filetype, false);
  EXPECT_EQ(handling2.zph_reload_accepts_changes, true);
  // Neither the writer nor the reader limits the count to positive numbers.
  EXPECT_EQ(handling2.max_sessions_count, -4);
  EXPECT_EQ(open2.merge, false);
  EXPECT_TRUE(open2.three_way_output.output0 && open2.three_way_output.output3);
  EXPECT_FALSE(open2.three_way_output.output1 || open2.three_way_output.output2);
  EXPECT_EQ(open2.last_nb_of_sources, 3);
  EXPECT_EQ(check2.prompt_software_check, true);
  EXPECT_EQ(check2.software_check_period, -1);
  EXPECT_EQ(check2.last_software_check.value, 46000.25);
  EXPECT_EQ(bytes(shortcut2.macro_name), "run_tests");
  EXPECT_EQ(bytes(shortcut2.keys), "Ctrl+Shift+T");
  EXPECT_EQ(bytes(entry2.text), "^a.*b$");
  EXPECT_EQ(entry2.find_type, SQxBivaneFindEntry::kRegularExpression);
  EXPECT_EQ(reports2.legend, false);
  EXPECT_EQ(reports2.css, SQxBivaneReportsOptions::kCssExternal);
  EXPECT_EQ(bytes(reports2.css_path), "/home/u/r.css");
  EXPECT_EQ(reports2.generate_subdocuments_in_subfolder, false);
  // An unset date comes back unset, bit for bit.
  SQxBivaneSoftwareUpdateCheck unset;
  // The unset date is written as sixteen F digits, which the reader has to accept as a value.
  ParsedDocument again(written(write_software_update_check, unset, 0, u"s"));
  // A real date is put in first, so that the unset value must come from the document.
  check2.last_software_check = QelDateTime(1.0);
  ASSERT_EQ(read_software_update_check(again.serializer(), nullptr, QEL_STR(u"s"), check2), QEL_OK);
  // Two values that are not numbers compare unequal even when they are the same, so the bits are
  // compared.
  EXPECT_EQ(std::bit_cast<uint64_t>(check2.last_software_check.value), ~uint64_t{0});
}

// The load clears the list, reads the item elements, and puts in the four defaults if nothing was
// found. The element has to be there for this: without it the caller fills the list itself.
TEST(OptionsAppRecords, FavouriteLanguagesFillTheFourDefaultsOnlyWhenEmpty) {
  const std::vector<std::string> four = {"C / C++", "Java", "Text", "XML"};
  // Plain strings let a whole list be compared at once, including its order.
  auto names = [](const SQxBivaneLanguagesOptions& record) {
    std::vector<std::string> out;
    for (const QelDescStr& name : record.favourite_languages) out.push_back(bytes(name));
    return out;
  };
  struct Case {
    const char* document;
    std::vector<std::string> expected;
  };
  // A missing list and an empty one are treated alike. In the last row the element named other is
  // skipped without an error, and one name is enough to keep the defaults out.
  const std::vector<Case> cases = {
      {"<r><languages_options/></r>", four},
      {"<r><languages_options><favourite_languages/></languages_options></r>", four},
      {"<r><languages_options><favourite_languages><item>Python</item><other>Go</other></favourite_languages>"
       "</languages_options></r>",
       {"Python"}},
  };
  for (const Case& c : cases) {
    ParsedDocument document(c.document);
    SQxBivaneLanguagesOptions record;
    // The old entry must be gone afterwards; if the load only appended, it would also stop the
    // defaults from being filled in.
    record.favourite_languages.push_back(QEL_STR(u"stale"));
    EXPECT_EQ(record.load(document.serializer(), QEL_STR(u"languages_options"), document.top()), QEL_OK);
    EXPECT_EQ(names(record), c.expected) << c.document;
  }
  // Without the element nothing is filled: the application fills after
  // loading its settings.
  ParsedDocument none("<r/>");
  SQxBivaneLanguagesOptions record;
  // The failure code leaves the list empty, so fill_defaults below starts from nothing.
  EXPECT_EQ(record.load(none.serializer(), QEL_STR(u"languages_options"), none.top()), QEL_ERR_XML_NODE);
  EXPECT_TRUE(record.favourite_languages.is_empty());
  record.fill_defaults();
  EXPECT_EQ(names(record), four);

  // Saving: the element always, the list only when it holds names.
  XmlSerializer empty_out;
  SQxBivaneLanguagesOptions empty;
  // An empty list is saved without its element, and the load turns that back into the four
  // defaults: an empty list does not survive a save and a load.
  ASSERT_EQ(empty.save(empty_out, QEL_STR(u"languages_options"), nullptr, false), QEL_OK);
  EXPECT_EQ(bytes(empty_out.to_text()), "<languages_options/>");
  XmlSerializer out;
  ASSERT_EQ(record.save(out, QEL_STR(u"languages_options"), nullptr, false), QEL_OK);
  ParsedDocument back(bytes(out.to_text()));
  SQxBivaneLanguagesOptions read;
  ASSERT_EQ(read.load(back.serializer(), QEL_STR(u"languages_options"), nullptr), QEL_OK);
  EXPECT_EQ(names(read), four);
}

// The numbers go into the settings and the names into scripts, so both directions have to agree
// for 0, 1 and 2.
TEST(OptionsAppRecords, ReportStyleSheetsHaveTheirScriptNames) {
  for (int32_t css : {SQxBivaneReportsOptions::kCssInternalColoured, SQxBivaneReportsOptions::kCssInternalMonochrome,
                      SQxBivaneReportsOptions::kCssExternal}) {
    // The start value is outside the valid range, so the comparison fails if the parser does not
    // store its result.
    int32_t back = -1;
    EXPECT_TRUE(SQxBivaneReportsOptions::parse_css_name(SQxBivaneReportsOptions::css_name(css), &back));
    EXPECT_EQ(back, css);
  }
  EXPECT_EQ(bytes(SQxBivaneReportsOptions::css_name(1)), "internal-monochrome");
  int32_t value = 7;
  EXPECT_TRUE(SQxBivaneReportsOptions::parse_css_name(utf8("external"), &value));
  EXPECT_EQ(value, 2);
  // Names are matched with their case, so a capital letter is enough to refuse one.
  EXPECT_FALSE(SQxBivaneReportsOptions::parse_css_name(utf8("External"), &value));
  // A number past the last style sheet gives an empty name instead of failing.
  EXPECT_TRUE(SQxBivaneReportsOptions::css_name(3).is_empty());
}

}  // namespace
