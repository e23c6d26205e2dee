// The text comparison options: what the writer emits at the defaults and
// forced (judged by xmllint), mandatory flags and defaults on reading, side
// numbers and malformed values, the two equality tests, the flag commands,
// the script face and the options reaching the differencing engine.
#include "options/text/options_text_comparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diff/text/qel_text_diff_merge.h"
#include "options_test_records.h"
#include "vfs/vfs_test_interpreter.h"

namespace {

using options_test::description_cleared;
using options_test::ParsedDocument;
using options_test::written;
using options_test::xpath;

// Five of these values are the opposite of the defaults, and match_whitespaces_in_middle alone
// repeats its default of yes. A successful read is therefore visible in the other five flags.
// There is no trailing space, so one has to be added before another attribute is appended.
const std::string kSixFlags =
    "match_whitespaces_at_start=\"no\" match_whitespaces_in_middle=\"yes\" match_whitespaces_at_end=\"no\" "
    "blank_lines_as_empty_lines=\"yes\" match_case=\"no\" match_line_endings=\"yes\"";

// Options with every member away from its default, the look and feel too.
STextComparisonOptions changed_options() {
  // Each value chosen here must be one the reader accepts, because the round-trip test writes this
  // record and reads it back. Side 2 takes 2 but not 0 or 3, and side 3 takes 0 but not -1 or 3.
  STextComparisonOptions options;
  options.match_whitespaces_at_start = false;
  options.match_whitespaces_at_end = false;
  options.blank_lines_as_empty_lines = true;
  options.match_case = false;
  options.match_line_endings = true;
  options.equivalent_texts_source_side2 = 2;
  options.equivalent_texts_source_side3 = 0;
  options.security_space = -1;
  options.line_level = false;
  options.word_level = false;
  options.char_level = true;
  options.join_if_nb_less = 0;
  options.ignore_ignorable_lines = false;
  // The look and feel is changed along with the rest so that tests can tell the functions that
  // ignore it from those that carry or compare it.
  options.inclusive_text_look_and_feel.conflict_after_left = QEL_STR(u"<<");
  options.inclusive_text_look_and_feel.text_escapement = SInclusiveTextLookAndFeel::kEscapeXml;
  return options;
}

// The attributes are pasted into the markup as they stand, so they must already be well formed,
// quotes included. The options are updated in place, and what they held before the call matters to
// the tests that check which members survive.
int32_t read(const std::string& attributes, STextComparisonOptions& options) {
  ParsedDocument document("<top><comparison " + attributes + "/></top>");
  return read_text_comparison_options(document.serializer(), document.top(), QEL_STR(u"comparison"), options);
}

// The fourth argument count matters here: with 0 the writer leaves out members that are at their
// defaults, except the six flags, and with 1 it writes those too.
TEST(TextComparisonXml, DefaultsWriteTheSixFlagsAndForcingWritesEveryMember) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  const std::string plain = written(write_text_comparison_options, STextComparisonOptions(), 0, u"comparison");
  // Selecting all attributes at once and comparing the whole string checks their order as well as
  // their values.
  EXPECT_EQ(xpath(plain, "/comparison/@*"),
            " match_whitespaces_at_start=\"yes\"\n match_whitespaces_in_middle=\"yes\"\n"
            " match_whitespaces_at_end=\"yes\"\n blank_lines_as_empty_lines=\"no\"\n match_case=\"yes\"\n"
            " match_line_endings=\"no\"");
  // No child element is written, so the look and feel leaves no trace in the form.
  EXPECT_EQ(xpath(plain, "count(/comparison/*)"), "0");
  const std::string forced = written(write_text_comparison_options, STextComparisonOptions(), 1, u"comparison");
  // The six flags plus eight further members make 14: the two side numbers, security_space, the
  // three level switches, join_if_nb_less and ignore_ignorable_lines.
  EXPECT_EQ(xpath(forced, "count(/comparison/@*)"), "14");
  // XPath positions start at 1, so 7 is the first attribute after the six flags and 14 is the last
  // one. Checking both ends pins where the optional group starts and stops.
  EXPECT_EQ(xpath(forced, "name(/comparison/@*[7])") + "," + xpath(forced, "name(/comparison/@*[14])"),
            "ignore_ignorable_lines,join_if_nb_less");
  EXPECT_EQ(xpath(forced, "string(/comparison/@equivalent_texts_source_side2)"), "1");
}

TEST(TextComparisonXml, ChangedMembersRoundTripAndTheLookAndFeelStays) {
  const STextComparisonOptions options = changed_options();
  const std::string text = written(write_text_comparison_options, options, 0, u"comparison");
  ParsedDocument document(text);
  STextComparisonOptions back;
  // This marker is one that changed_options leaves alone, and its text is neither a default nor in
  // the document, so finding it afterwards shows that the reader did not reset it.
  back.inclusive_text_look_and_feel.conflict_before_left = QEL_STR(u"kept");
  // The written record is itself the root of this document, so the reader gets an empty name here
  // instead of the name of a child element.
  ASSERT_EQ(read_text_comparison_options(document.serializer(), document.top(), QelDescStr(), back), QEL_OK);
  // This equality leaves out the look and feel. It holds although the source has "<<" as a marker
  // and XML escapement while the record read back has neither.
  EXPECT_TRUE(back.is_comparison_equal(options)) << text;
  EXPECT_EQ(back.security_space, -1);
  // Not in the form: the reader leaves the look and feel alone.
  EXPECT_EQ(options_test::bytes(back.inclusive_text_look_and_feel.conflict_before_left), "kept");
  EXPECT_EQ(options_test::bytes(back.inclusive_text_look_and_feel.conflict_after_left), "<<<<<<<<<<<<<<<<");
}

// Starting from changed options shows that an absent optional attribute is reset to its default,
// not left as it was. For example, join_if_nb_less goes in as 0 and must come out as 3.
TEST(TextComparisonXml, OnlyTheSixFlagsReadTheOtherMembersAtTheirDefaults) {
  STextComparisonOptions options = changed_options();
  ASSERT_EQ(read(kSixFlags, options), QEL_OK);
  STextComparisonOptions expected;
  expected.match_whitespaces_at_start = false;
  expected.match_whitespaces_at_end = false;
  expected.blank_lines_as_empty_lines = true;
  expected.match_case = false;
  expected.match_line_endings = true;
  EXPECT_TRUE(options.is_comparison_equal(expected));
  // The reset to defaults stops at the look and feel: the XML escapement set before the read is
  // still there.
  EXPECT_EQ(options.inclusive_text_look_and_feel.text_escapement, SInclusiveTextLookAndFeel::kEscapeXml);
}

TEST(TextComparisonXml, MissingFlagsMalformedValuesAndSidesOutOfRangeAre1090) {
  using Options = STextComparisonOptions;
  struct Case {
    std::string attributes;
    // True for absent flags and for side numbers that parse but lie out of range. When false, the
    // value itself could not be parsed, and the loop makes no check on the description.
    bool cleared;                  // the thread's description says nothing
    // A pointer to member lets one loop compare a different field in each case. It is null where
    // the failure does not concern a number.
    int32_t Options::*untouched;  // the failing number, left as it was
  };
  const std::string flags = kSixFlags + " ";
  // The first two cases lack mandatory flags. The rest fail on a value: flags take yes or no, so
  // "true" and "1" are refused, and 4294967296 is 2^32, which would wrap to 0 if it were cut down
  // to 32 bits.
  const std::vector<Case> cases = {
      {"match_whitespaces_at_start=\"no\" match_whitespaces_in_middle=\"yes\" match_whitespaces_at_end=\"no\" "
       "blank_lines_as_empty_lines=\"yes\" match_line_endings=\"yes\"",
       true, nullptr},
      {"match_case=\"no\"", true, nullptr},
      {flags + "equivalent_texts_source_side2=\"0\"", true, &Options::equivalent_texts_source_side2},
      {flags + "equivalent_texts_source_side2=\"3\"", true, &Options::equivalent_texts_source_side2},
      {flags + "equivalent_texts_source_side3=\"3\"", true, &Options::equivalent_texts_source_side3},
      {flags + "equivalent_texts_source_side3=\"-1\"", true, &Options::equivalent_texts_source_side3},
      {flags + "security_space=\"near\"", false, &Options::security_space},
      {flags + "line_level=\"true\"", false, nullptr},
      {flags + "join_if_nb_less=\"4294967296\"", false, &Options::join_if_nb_less},
      {"match_whitespaces_at_start=\"1\"", false, nullptr},
  };
  for (const Case& c : cases) {
    Options options;
    // These starting numbers differ from the values in the failing attributes, and 2, 7 and 9 also
    // differ from the defaults 1, 0 and 3 of side 2, security_space and join_if_nb_less. Both a
    // stored bad value and a reset would show up in the comparison with the saved copy.
    options.equivalent_texts_source_side2 = 2;
    options.equivalent_texts_source_side3 = 2;
    options.security_space = 7;
    options.join_if_nb_less = 9;
    const Options before = options;
    EXPECT_EQ(read(c.attributes, options), QEL_ERR_BAD_FORMAT) << c.attributes;
    if (c.cleared) { EXPECT_TRUE(description_cleared()) << c.attributes; }
    if (c.untouched) { EXPECT_EQ(options.*c.untouched, before.*c.untouched) << c.attributes; }
    // The flags read before the failure keep their new values.
    if (c.attributes.starts_with(flags)) { EXPECT_FALSE(options.match_case) << c.attributes; }
  }
  // The sides' valid ends read.
  Options options;
  ASSERT_EQ(read(flags + "equivalent_texts_source_side2=\"2\" equivalent_texts_source_side3=\"0\"", options), QEL_OK);
  EXPECT_EQ(options.equivalent_texts_source_side2, 2);
  EXPECT_EQ(options.equivalent_texts_source_side3, 0);
}

TEST(TextComparisonXml, AMissingElementIsTheSerializersAbsentNode) {
  ParsedDocument document("<top><other/></top>");
  STextComparisonOptions options;
  EXPECT_EQ(read_text_comparison_options(document.serializer(), document.top(), QEL_STR(u"comparison"), options),
            QEL_ERR_XML_NODE);
  // Older saved documents carry the record under another name; unknown
  // attributes and children are ignored.
  ParsedDocument older("<doc><differentiation-options " + kSixFlags +
                       " unknown=\"1\"><child/></differentiation-options></doc>");
  // The element name comes from the caller, so the same reader serves both spellings.
  EXPECT_EQ(read_text_comparison_options(older.serializer(), older.top(), QEL_STR(u"differentiation-options"),
                                         options),
            QEL_OK);
  // The default is true, so false proves that the attributes were really taken from the renamed
  // element.
  EXPECT_FALSE(options.match_case);
}

// Two tests of equality are contrasted: text_comparison_options_differ ignores the look and feel,
// while text_comparison_options_equal counts it. A change to a marker or to the escapement is thus
// unequal without being a difference that matters to the comparison.
TEST(TextComparisonOptions, OnlyMembersOutsideTheLookAndFeelCallForANewComparison) {
  const STextComparisonOptions base;
  STextComparisonOptions look = base;
  look.inclusive_text_look_and_feel.inline_conflict_after_right = QEL_STR(u" >> ");
  EXPECT_FALSE(text_comparison_options_differ(base, look));
  EXPECT_FALSE(text_comparison_options_equal(base, look));
  STextComparisonOptions escapement = base;
  escapement.inclusive_text_look_and_feel.text_escapement = SInclusiveTextLookAndFeel::kEscapeXml;
  EXPECT_FALSE(text_comparison_options_differ(base, escapement));
  EXPECT_FALSE(text_comparison_options_equal(base, escapement));
  STextComparisonOptions join = base;
  // The default is 3, so a step of one is enough to count as a difference.
  join.join_if_nb_less = 4;
  EXPECT_TRUE(text_comparison_options_differ(base, join));
  STextComparisonOptions ignorable = base;
  ignorable.ignore_ignorable_lines = false;
  EXPECT_TRUE(text_comparison_options_differ(base, ignorable));
  // Markers compare as text: the same marker read as UTF-8 is equal.
  STextComparisonOptions utf8_look = base;
  utf8_look.inclusive_text_look_and_feel.conflict_after_left = options_test::utf8("<<<<<<<<<<<<<<<<");
  EXPECT_TRUE(text_comparison_options_equal(base, utf8_look));
  // A copy carries every member.
  const STextComparisonOptions changed = changed_options();
  const STextComparisonOptions copy = changed;
  EXPECT_TRUE(text_comparison_options_equal(copy, changed));
}

TEST(TextComparisonOptions, EachMenuCommandInvertsItsFlagInACopy) {
  struct Case {
    const char16_t* command;
    // The flags belong to SQelTextOptions, and the pointers still apply to STextComparisonOptions
    // objects because that type derives from it.
    bool SQelTextOptions::*flag;
  };
  const Case cases[] = {
      {u"ID_OPTIONS_IGNORE_WS_START", &SQelTextOptions::match_whitespaces_at_start},
      {u"ID_OPTIONS_IGNORE_WS_MIDDLE", &SQelTextOptions::match_whitespaces_in_middle},
      {u"ID_OPTIONS_IGNORE_WS_END", &SQelTextOptions::match_whitespaces_at_end},
      {u"ID_OPTIONS_BLANK_LINES_EMPTY", &SQelTextOptions::blank_lines_as_empty_lines},
      {u"ID_OPTIONS_IGNORE_CASE", &SQelTextOptions::match_case},
      {u"ID_OPTIONS_IGNORE_EOL", &SQelTextOptions::match_line_endings},
  };
  const STextComparisonOptions options;
  for (const Case& c : cases) {
    STextComparisonOptions copy;
    ASSERT_TRUE(invert_text_comparison_flag(options, QelDescStr(c.command), copy));
    EXPECT_NE(copy.*c.flag, options.*c.flag);
    // Putting the one flag back and then comparing everything, look and feel included, shows that
    // the command touched nothing else.
    copy.*c.flag = options.*c.flag;
    EXPECT_TRUE(text_comparison_options_equal(copy, options)) << "only one flag changes";
  }
  // The name is matched as text, whatever its encoding.
  STextComparisonOptions named;
  // The result points into the record passed in, so it is valid only as long as that record is.
  EXPECT_EQ(text_comparison_command_flag(named, options_test::utf8("ID_OPTIONS_IGNORE_CASE")), &named.match_case);
  // The target starts out different from the source on purpose. An unknown command returns false,
  // yet the target still ends up as a plain copy of the source with no flag inverted.
  STextComparisonOptions copy = changed_options();
  EXPECT_FALSE(invert_text_comparison_flag(options, QEL_STR(u"ID_OPTIONS_OTHER"), copy));
  EXPECT_TRUE(text_comparison_options_equal(copy, options));
}

TEST(TextComparisonOptions, BlanksInTheMiddleReachTheEngine) {
  // Read from the settings form, handed to the two-way comparison.
  struct Case {
    // With middle blanks ignored, two blanks against one give 0 changes, but "a b" against "ab"
    // still gives 1. The length of a run stops mattering, while its presence does not.
    std::string a, b;
    uint32_t changes;
  };
  const std::vector<Case> cases = {
      {"x\na  b\ny\n", "x\na b\ny\n", 0},
      {"x\na b\ny\n", "x\nab\ny\n", 1},
  };
  STextComparisonOptions options;
  ASSERT_EQ(read("match_whitespaces_at_start=\"yes\" match_whitespaces_in_middle=\"no\" "
                 "match_whitespaces_at_end=\"yes\" blank_lines_as_empty_lines=\"no\" match_case=\"yes\" "
                 "match_line_endings=\"no\"",
                 options),
            QEL_OK);
  for (const Case& c : cases) {
    QelTextDiffMerge merge;
    // The options go to the engine exactly as the reader filled them, so this covers the path from
    // saved form to result.
    ASSERT_EQ(merge.realize_diff(options_test::utf8(c.a), options_test::utf8(c.b), 0, options, nullptr, {}, {}, {}).code(),
              QEL_OK);
    EXPECT_EQ(merge.get_context()->changes[2].count(), c.changes) << c.a << "|" << c.b;
  }
}

// --- scripts -------------------------------------------------------------------------

class TextComparisonScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script global c is bound to the address of the fixture's own record, so assignments made
    // in a script can be checked directly on the C++ side.
    options_test::define_record_global(interpreter.instance(), u"c", &options, qx_type_text_comparison_options);
  }
  std::string run(const std::string& script) { return vfs_test::run_script(interpreter.instance(), script); }
  // Declared before the interpreter, so it is destroyed after it and the address held by c stays
  // valid for the interpreter's whole life.
  STextComparisonOptions options;
  vfs_test::Interpreter interpreter;
};

TEST_F(TextComparisonScripts, MembersLookAndFeelAndRefusedValues) {
  EXPECT_EQ(run("[c.match_case, c.blank_lines_as_empty_lines, c.equivalent_texts_source_side2, c.security_space,"
                " c.join_if_nb_less, c.ignore_ignorable_lines].join()"),
            "true,false,1,0,3,true");
  // The look and feel's members are reached by their paths.
  const auto look = [](const char* member) {
    // The path contains a dot and is a single property name, so it needs the bracket form.
    return std::string("c['inclusive_text_look_and_feel.") + member + "']";
  };
  // The separator also occurs inside the ancestor marker, so the expected text reads as the left
  // marker, then " ||| ", 27, 43 and none.
  EXPECT_EQ(run("[" + look("conflict_after_left") + ", " + look("inline_conflict_before_ancestor") + ", " +
                look("conflict_markers2") + ", " + look("conflict_markers3") + ", " + look("text_escapement") +
                "].join('|')"),
            "<<<<<<<<<<<<<<<<| ||| |27|43|none");
  // A script returns the value of its last expression, so ending with a read of text_escapement
  // checks that the new value is also visible from the script.
  EXPECT_EQ(run(look("text_escapement") + " = 'xml'; " + look("conflict_after_right") +
                " = '>>'; c.word_level = false; c.equivalent_texts_source_side3 = 0;"
                " c.equivalent_texts_source_side2 = 2; c.security_space = -1; " + look("text_escapement")),
            "xml");
  EXPECT_EQ(options.inclusive_text_look_and_feel.text_escapement, SInclusiveTextLookAndFeel::kEscapeXml);
  EXPECT_EQ(options_test::bytes(options.inclusive_text_look_and_feel.conflict_after_right), ">>");
  EXPECT_FALSE(options.word_level);
  EXPECT_EQ(options.equivalent_texts_source_side3, 0);
  EXPECT_EQ(options.equivalent_texts_source_side2, 2);
  EXPECT_EQ(options.security_space, -1);
  struct Refused {
    std::string statement;
    const char* message;
  };
  const Refused refused[] = {
      {"c.equivalent_texts_source_side2 = 0", "invalid value '0'"},
      {"c.equivalent_texts_source_side2 = 3", "invalid value '3'"},
      {"c.equivalent_texts_source_side3 = -1", "invalid value '-1'"},
      {"c.equivalent_texts_source_side3 = 'left'", "invalid value 'left'"},
      {look("text_escapement") + " = 'html'", "invalid value 'html'"},
  };
  // A statement that does not throw yields 'none', which matches no expected message, so a value
  // accepted by mistake fails the test too.
  for (const Refused& r : refused)
    EXPECT_EQ(run("try { " + r.statement + "; 'none' } catch (e) { e.message }"), r.message) << r.statement;
  // These are the values assigned earlier in this test: a refused assignment leaves the member
  // unchanged.
  EXPECT_EQ(options.equivalent_texts_source_side2, 2);
  EXPECT_EQ(options.equivalent_texts_source_side3, 0);
  EXPECT_EQ(options.inclusive_text_look_and_feel.text_escapement, SInclusiveTextLookAndFeel::kEscapeXml);
}

TEST(TextOptionTables, RowsAreInNameOrder) {
  const SQelTypeDescription* tables[] = {&qx_type_text_comparison_options, &qx_type_inclusive_text_look_and_feel};
  for (const SQelTypeDescription* table : tables) {
    uint32_t first = 0;
    // On failure, first selects the row whose name is printed, which points to where the order
    // breaks.
    EXPECT_TRUE(table->rows_sorted(&first)) << options_test::bytes(table->rows[first].name);
  }
  // Adding or removing a row in either table means updating these counts, and a new row has to go
  // in at its place by name.
  EXPECT_EQ(qx_type_text_comparison_options.row_count, 15u);
  EXPECT_EQ(qx_type_inclusive_text_look_and_feel.row_count, 15u);
}

}  // namespace
