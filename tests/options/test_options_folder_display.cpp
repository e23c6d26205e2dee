// The folder display and report options and the image comparison options:
// what their writers emit at the defaults (judged by xmllint), mandatory,
// defaulted and unchecked members on reading, the column commands, the
// report's choice of items, and the script views of the folder records.
#include "options/folders/options_folder_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/folders/options_folder_criteria.h"
#include "options/images/options_image_diff.h"
#include "options_test_xml.h"
#include "script/host/qel_structured_object.h"
#include "script/qel_runtime.h"
#include "vfs/vfs_test_interpreter.h"
#include "xml/xml_serializable_script.h"

namespace {

using options_test::bytes;
using options_test::ParsedDocument;
using options_test::xpath;
using Display = SFolderDisplayOptions;
using Reports = SFolderReportOptions;
using QxImagesDiff::SDiffOptions;

// Runs one of the free writer functions on a serializer of its own. The null parent makes `name`
// the root element, so the XPath checks can address it as "/name". EXPECT rather than ASSERT lets
// a failed write still return its text, so the comparison that follows shows what was produced.
template <class Record, class Writer>
std::string written(Writer writer, const Record& record, const char16_t* name, bool force = false) {
  XmlSerializer serializer;
  EXPECT_EQ(writer(serializer, nullptr, QelDescStr(name), record, force), QEL_OK);
  return bytes(serializer.to_text());
}

}  // namespace

TEST(FolderDisplay, DefaultsAsWritten) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  // xmllint prints each attribute node on its own line with a leading space, so these strings pin
  // the order of the attributes as well as their values. Reordering the writer's calls breaks
  // them.
  EXPECT_EQ(xpath(written(write_folder_display_options, Display(), u"display"), "/display/@*"),
            " use_font=\"no\"\n font=\"\"\n synchronize_selections=\"yes\"\n show_size=\"yes\"\n show_date=\"yes\"\n"
            " show_mime=\"no\"\n show_diffcount=\"yes\"\n compare_all=\"no\"\n asynchronous=\"yes\"\n"
            " multi_role_sort=\"2\"\n folders_grouping=\"1\"\n high_order_role=\"0\"");
  // Twelve attributes are written without force; force adds seven more. Among those missing from
  // the list above are show_marker and sort_column_id, both of which the reader knows.
  EXPECT_EQ(xpath(written(write_folder_display_options, Display(), u"display", true), "count(/display/@*)"), "19");
  // The report flags are written even at their defaults, which their reader relies on, since it
  // fails on a missing one.
  EXPECT_EQ(xpath(written(write_folder_report_options, Reports(), u"reports"), "/reports/@*"),
            " summary=\"yes\"\n details=\"yes\"\n generate_binary_files_reports=\"yes\"\n generate_identical=\"no\"\n"
            " generate_orphans=\"no\"\n generate_different=\"yes\"\n generate_conflicts=\"yes\"");
  EXPECT_EQ(xpath(written(write_image_comparison_options, SDiffOptions(), u"image"), "/image/@*"),
            " exactness_threshold=\"0\"\n difference_threshold=\"20\"\n chanel_per_chanel=\"no\"\n"
            " exact_colour=\"#FFFFFF\"\n diff_colour=\"#000000\"\n blanking_colour=\"#FFFFFF\"\n compute_psnr=\"no\"\n"
            " simple_diff_counters=\"yes\"");
  // Forced, an unset colour is still left out.
  EXPECT_EQ(xpath(written(write_image_comparison_options, SDiffOptions(), u"image", true),
                  "count(/image/@intermediate_colour)"),
            "0");
}

TEST(FolderDisplay, Reading) {
  // Valid values for the eight attributes present in each successful case. The cases that add to
  // it change one thing at a time, so a bad result points at the added attribute.
  const std::string base =
      "font='' synchronize_selections='yes' show_size='yes' show_date='yes' show_mime='no' show_diffcount='yes'"
      " compare_all='no' asynchronous='yes'";
  struct Case {
    std::string document;
    int32_t code;
    std::string check;  // "field=value" after a successful read
  };
  // A missing use_font reads as true, although a fresh record writes "no"; only an explicit 'no'
  // gives 0. Numbers are taken without a range check: sort column 42 and grouping -1 both load.
  // The fourth case drops only font and fails, so even an empty font has to be present. The 'max'
  // case shows that the XML holds a number here, where scripts use words such as 'min'.
  const std::vector<Case> cases = {
      {"<display " + base + "/>", QEL_OK, "use_font=1 sort_column=1 multi_role_sort=2 folders_grouping=1"},
      {"<display use_font='no' " + base + "/>", QEL_OK, "use_font=0 sort_column=1 multi_role_sort=2 folders_grouping=1"},
      {"<display " + base + " sort_column_id='42' high_order_role='4' folders_grouping='-1'/>", QEL_OK,
       "use_font=1 sort_column=42 multi_role_sort=2 folders_grouping=-1"},
      {"<display synchronize_selections='yes' show_size='yes' show_date='yes' show_mime='no' show_diffcount='yes'"
       " compare_all='no' asynchronous='yes'/>",
       QEL_ERR_BAD_FORMAT, ""},
      {"<display " + base + " show_marker='maybe'/>", QEL_ERR_BAD_FORMAT, ""},
      {"<display " + base + " multi_role_sort='max'/>", QEL_ERR_BAD_FORMAT, ""},
      {"<other/>", QEL_ERR_XML_NODE, ""},
  };
  for (const Case& c : cases) {
    // The wrapper element gives load() a parent to search by name. That is why `<other/>` ends in
    // QEL_ERR_XML_NODE, a missing element, and not in a format error.
    ParsedDocument document("<r>" + c.document + "</r>");
    Display read;
    // Starts away from the default, so the 2 expected below proves that load() stores the default
    // for an absent attribute and does not just leave the member alone.
    read.multi_role_sort = 0;
    const int32_t code = read.load(document.serializer(), document.top(), QEL_STR(u"display"));
    EXPECT_EQ(code, c.code) << c.document;
    // After a failure only the code is checked, because the record may be partly filled.
    if (code != QEL_OK) continue;
    const std::string seen = "use_font=" + std::to_string(read.use_font) + " sort_column=" +
                             std::to_string(read.sort_column) + " multi_role_sort=" +
                             std::to_string(read.multi_role_sort) + " folders_grouping=" +
                             std::to_string(read.folders_grouping);
    EXPECT_EQ(seen, c.check) << c.document;
  }
  // Changed values round trip.
  Display changed;
  changed.show_marker = false;
  changed.indent_non_left_trees = true;
  changed.sort_column = Display::kChangeCount;
  changed.font = QEL_STR(u"Monospace 10");
  changed.use_font = true;
  changed.high_order_role = QelRole::ancestor;
  changed.sort_ascending = false;
  // Written without force, so this also shows that changed values are not dropped as if they were
  // defaults.
  ParsedDocument document("<r>" + written(write_folder_display_options, changed, u"display") + "</r>");
  Display back;
  ASSERT_EQ(back.load(document.serializer(), document.top(), QEL_STR(u"display")), QEL_OK);
  EXPECT_TRUE(back.equals(changed));
  // same_sorting() looks at the sort settings and equals() at the display ones too. The column is
  // put back before show_mime changes, so that each check depends on a single difference.
  back.sort_column = Display::kPath;
  EXPECT_FALSE(back.same_sorting(changed));
  back.sort_column = changed.sort_column;
  back.show_mime = true;
  EXPECT_TRUE(back.same_sorting(changed));
  EXPECT_FALSE(back.equals(changed));

  // Reports: every member mandatory.
  ParsedDocument reports(
      "<r><reports summary='yes' details='no' generate_binary_files_reports='yes' generate_identical='yes'"
      " generate_orphans='no' generate_different='yes'/></r>");
  Reports read_reports;
  // generate_conflicts is the one attribute left out. details and generate_identical were given
  // the opposite of their defaults, so the two checks below prove that load() stores members as it
  // goes and does not roll back. A caller that needs the old values after an error must keep a
  // copy.
  EXPECT_EQ(read_reports.load(reports.serializer(), reports.top(), QEL_STR(u"reports")), QEL_ERR_BAD_FORMAT);
  EXPECT_FALSE(read_reports.details) << "members read before the failure keep their values";
  EXPECT_TRUE(read_reports.generate_identical);
}

TEST(FolderDisplay, ColumnCommandsAndReportedItems) {
  Display display;
  display.show_size = false;
  struct Case {
    int32_t offset;
    bool allowed;
    bool checked;
    bool enabled;
  };
  // Offsets 1, 5 and 6 are columns that cannot be hidden: checked but disabled, whatever `allowed`
  // says. Offset 2 is unchecked because show_size was switched off above. Offset 7 depends on
  // `allowed`: without it the command is neither checked nor enabled, though its column is on. 8
  // and -1 lie outside the range and get false for both.
  const Case cases[] = {
      {0, true, true, true},   {1, true, true, false},  {2, true, false, true},  {3, true, true, true},
      {4, true, false, true},  {5, false, true, false}, {6, true, true, false},  {7, true, true, true},
      {7, false, false, false}, {8, true, false, false}, {-1, true, false, false},
  };
  for (const Case& c : cases) {
    const int32_t command = Display::kColumnCommandFirst + c.offset;
    EXPECT_EQ(display.column_command_checked(command, c.allowed), c.checked) << c.offset << " " << c.allowed;
    EXPECT_EQ(Display::column_command_enabled(command, c.allowed), c.enabled) << c.offset << " " << c.allowed;
  }
  // Even offsets are switched on and odd ones off. Size and mime thereby go from off to on, date
  // and diffcount from on to off, so a command wired to the wrong member shows up in the checks
  // below.
  for (int32_t offset = 0; offset < Display::kColumnCommandCount; ++offset)
    display.set_column_command(Display::kColumnCommandFirst + offset, offset % 2 == 0);
  EXPECT_TRUE(display.show_marker);
  EXPECT_TRUE(display.show_size);
  EXPECT_FALSE(display.show_date);
  EXPECT_TRUE(display.show_mime);
  EXPECT_FALSE(display.show_diffcount);
  EXPECT_TRUE(Display().same_sorting(display)) << "the always-shown columns write nothing";

  // The binary and orphan switches only exclude; an item that passes them
  // follows its status's flag, an orphan included.
  struct Item {
    int32_t status;
    bool orphan;
    bool binary;
    bool generate_orphans;
    bool generate_binary;
    bool generate_different;
    bool reported;
  };
  const Item items[] = {
      {Reports::kDifferent, false, false, false, true, true, true},
      {Reports::kConflict, false, false, false, true, true, true},
      {Reports::kIdentical, false, false, false, true, true, false},
      {Reports::kDifferent, true, false, false, true, true, false},   // orphans off
      {Reports::kDifferent, true, false, true, true, true, true},     // orphans on, different on
      {Reports::kDifferent, true, false, true, true, false, false},   // orphans on, different off
      {Reports::kConflict, true, false, true, true, false, true},     // an orphan in conflict
      {Reports::kIdentical, true, false, true, true, true, false},    // identical stays off
      {Reports::kDifferent, false, true, false, true, true, true},    // binary reports on
      {Reports::kDifferent, false, true, false, false, true, false},  // binary reports off
      {Reports::kDifferent, true, true, true, false, true, false},
  };
  // generate_identical and generate_conflicts keep their defaults, off and on. So identical items
  // are refused in each row, and conflicts pass even when generate_different is off. The last row
  // has orphans enabled and is refused by the binary switch alone.
  for (const Item& item : items) {
    Reports options;
    options.generate_orphans = item.generate_orphans;
    options.generate_binary_files_reports = item.generate_binary;
    options.generate_different = item.generate_different;
    EXPECT_EQ(options.is_reported(item.status, item.orphan, item.binary), item.reported)
        << item.status << item.orphan << item.binary << item.generate_orphans << item.generate_binary
        << item.generate_different;
  }
  Reports reports;
  reports.generate_binary_files_reports = false;
  reports.generate_orphans = true;
  Reports other;
  EXPECT_FALSE(other.equals(reports));
  other = reports;
  EXPECT_TRUE(other.equals(reports));
}

TEST(ImageOptions, Reading) {
  const std::string flags =
      "exactness_threshold='3' difference_threshold='30' chanel_per_chanel='yes' compute_psnr='yes'"
      " simple_diff_counters='no'";
  struct Case {
    std::string attributes;
    int32_t code;
    const char* colours;  // exact diff intermediate blanking, "-" for unset
  };
  // A colour attribute that is absent reads as unset, even where a fresh record has a colour, such
  // as white for exact_colour. The short form doubles each digit, so #ABC becomes #AABBCC, and the
  // eight-digit form keeps its last byte. Numbers and flags are strict by contrast: 'x' is no
  // number and '1' is no flag, since flags are spelled yes or no.
  const std::vector<Case> cases = {
      {flags, QEL_OK, "- - - -"},
      {flags + " exact_colour='#102030' diff_colour='#ABC' blanking_colour='#01020380'", QEL_OK,
       "#102030 #AABBCC - #01020380"},
      // A colour that does not parse reads as unset without failing.
      {flags + " exact_colour='red' intermediate_colour='#12345'", QEL_OK, "- - - -"},
      {"exactness_threshold='3' difference_threshold='30' chanel_per_chanel='yes' simple_diff_counters='no'",
       QEL_ERR_BAD_FORMAT, ""},
      {"exactness_threshold='x' difference_threshold='30' chanel_per_chanel='yes' compute_psnr='yes'"
       " simple_diff_counters='no'",
       QEL_ERR_BAD_FORMAT, ""},
      {"exactness_threshold='3' difference_threshold='30' chanel_per_chanel='1' compute_psnr='yes'"
       " simple_diff_counters='no'",
       QEL_ERR_BAD_FORMAT, ""},
  };
  for (const Case& c : cases) {
    // respect_aspect_ratio belongs to the element's owner; the reader has to pass over it without
    // failing.
    ParsedDocument document("<image respect_aspect_ratio='yes' " + c.attributes + "/>");
    SDiffOptions read;
    const int32_t code = read_image_comparison_options(document.serializer(), document.top(), QelDescStr(), read);
    EXPECT_EQ(code, c.code) << c.attributes;
    if (code != QEL_OK) continue;
    std::string colours;
    // Zero alpha marks an unset colour, so a fully transparent colour cannot be told apart from
    // none.
    for (const QelColour& colour : {read.exact_colour, read.diff_colour, read.intermediate_colour,
                                    read.blanking_colour})
      colours += (colours.empty() ? "" : " ") + (colour.alpha == 0 ? std::string("-") : bytes(colour.to_string()));
    EXPECT_EQ(colours, c.colours) << c.attributes;
    // Each of these values differs from the default (0, 20, no, no, yes), so a reader that skipped
    // a member would be caught.
    EXPECT_EQ(read.exactness_threshold, 3);
    EXPECT_EQ(read.difference_threshold, 30);
    EXPECT_TRUE(read.chanel_per_chanel && read.compute_psnr && !read.simple_diff_counters);
  }
  // Round trip on the owner's element, beside its own members.
  SDiffOptions changed;
  changed.intermediate_colour = QelColour(1, 2, 3);
  // Unset replaces the white default here. It is left out on writing and must come back as unset,
  // not as white.
  changed.exact_colour = QxImagesDiff::kUnsetColour;
  // Negative thresholds are neither clamped nor refused.
  changed.difference_threshold = -5;
  XmlSerializer serializer;
  XmlSerializer::Node* element = nullptr;
  ASSERT_EQ(serializer.begin_element(nullptr, QEL_STR(u"image"), &element), QEL_OK);
  ASSERT_EQ(serializer.write_bool(element, QEL_STR(u"respect_aspect_ratio"), true), QEL_OK);
  ASSERT_EQ(write_image_comparison_options(serializer, element, QelDescStr(), changed, false), QEL_OK);
  ParsedDocument document(bytes(serializer.to_text()));
  SDiffOptions back;
  ASSERT_EQ(read_image_comparison_options(document.serializer(), document.top(), QelDescStr(), back), QEL_OK);
  EXPECT_TRUE(back.equals(changed)) << bytes(serializer.to_text());
}

// --- script views ------------------------------------------------------------------------

TEST(FolderScriptViews, RowsAreSorted) {
  // A row added to one of these tables has to go in at its sorted place. On failure, `first` holds
  // the index of the offending row, used to print its name.
  for (const SQelTypeDescription* type : {&qx_type_folder_display_options, &qx_type_folder_report_options,
                                          &qx_type_folder_filter_options, &qx_type_folder_comparison_criteria,
                                          &qx_type_image_diff_options}) {
    uint32_t first = 0;
    EXPECT_TRUE(type->rows_sorted(&first)) << bytes(type->rows[first].name);
  }
}

namespace {

// Scripts see one record of each kind: "d" display, "r" reports, "c"
// criteria, "i" image options.
class FolderScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(install_serialization_classes(interpreter.instance(), nullptr), 0);
    ASSERT_EQ(install_folder_option_classes(interpreter.instance(), nullptr), 0);
    bind(u"d", &display, &qx_type_folder_display_options);
    bind(u"r", &reports, &qx_type_folder_report_options);
    bind(u"c", &criteria, &qx_type_folder_comparison_criteria);
    bind(u"i", &image, &qx_type_image_diff_options);
  }
  // The script object is given the record's address, so a script assignment changes the fixture's
  // member itself, and a change made in C++ is seen by the next script. An ASSERT failing here
  // leaves only this function; SetUp carries on with the next record.
  void bind(const char16_t* name, void* record, const SQelTypeDescription* type) {
    QelIGCVariant value(interpreter.stack());
    interpreter.instance().runtime().store_object(
        value, new QelInterpreter::StructuredObject(interpreter.stack(), record, type));
    int32_t code = 0;
    interpreter.instance().get_global_object()->put_member(code, SQelMemberName::from_text(QelDescStr(name)),
                                                           interpreter.stack(), value);
    ASSERT_EQ(code, 0);
  }
  std::string run(const std::string& script) { return vfs_test::run_script(interpreter.instance(), script); }

  Display display;
  Reports reports;
  SFolderComparisonCriteria criteria;
  SDiffOptions image;
  // Declared last so that it is destroyed first: its script objects point into the records above,
  // which must outlive it.
  vfs_test::Interpreter interpreter;
};

}  // namespace

TEST_F(FolderScripts, DisplayWordsAndRoles) {
  EXPECT_EQ(run("d.sort_column"), "filename");
  EXPECT_EQ(run("d.folders_grouping = 'bottom'; d.folders_grouping"), "bottom");
  EXPECT_EQ(display.folders_grouping, Display::kGroupBottom);
  EXPECT_EQ(run("d.multi_role_sort = 'min'; d.sort_column = 'changeCount'; d.high_order_role = 'right';"
                " [d.multi_role_sort, d.sort_column, d.high_order_role].join()"),
            "min,changeCount,right");
  EXPECT_EQ(display.sort_column, Display::kChangeCount);
  EXPECT_EQ(display.high_order_role, QelRole::right);
  // Three kinds of refusal: a placeholder word, a word in the wrong case, and a number where a
  // word is expected. rfind with position 0 tests for a prefix; an assignment that went through
  // would return 'none' and fail it. The checks after the loop show that a refused value leaves
  // the member as it was.
  for (const char* refused : {"d.high_order_role = '-unused-'", "d.sort_column = 'Filename'", "d.folders_grouping = 3"})
    EXPECT_EQ(run(std::string("try { ") + refused + "; 'none' } catch (x) { x.message }").rfind("invalid value '", 0), 0u)
        << refused;
  EXPECT_EQ(display.high_order_role, QelRole::right);
  EXPECT_EQ(display.folders_grouping, Display::kGroupBottom);
  // A value without a word, which the XML reader lets in, is shown to scripts as its number in
  // text form.
  display.sort_column = 42;
  EXPECT_EQ(run("d.sort_column"), "42");
  // These members exist in the record and in the XML but have no script row, so reading them gives
  // undefined.
  EXPECT_EQ(run("[typeof d.synchronize_selections, typeof d.compare_all, typeof d.asynchronous].join()"),
            "undefined,undefined,undefined");
  EXPECT_EQ(run("d.use_font = true; d.font = 'Sans 9'; d.use_font"), "true");
  EXPECT_EQ(bytes(display.font), "Sans 9");
  EXPECT_EQ(run("r.generate_orphans = true; r.summary"), "true");
  EXPECT_TRUE(reports.generate_orphans);
}

TEST_F(FolderScripts, CriteriaAndImageNames) {
  // Several script names differ from the members they set: different_size_mean_different_files
  // sets use_size, and background_comparison sets compare_contents_if_unsure. A dotted name is one
  // single property name, not a path through objects, hence the brackets.
  EXPECT_EQ(run("c.different_size_mean_different_files = true; c.background_comparison = false;"
                " c['filters_options.hide_system_hidden'] = true; c['filters_options.hide_missing_in_target'] = true;"
                " c['filters_options.names_filters.include_list'] = '*.c'; c['time_shifts.right'] = -60;"
                " c['filters_options.days_number'] = 3; typeof c.use_crc32"),
            "undefined");
  EXPECT_TRUE(criteria.use_size);
  EXPECT_FALSE(criteria.compare_contents_if_unsure);
  EXPECT_TRUE(criteria.filters_options.ignore_hidden);
  EXPECT_TRUE(criteria.filters_options.ignore_missing_in_target);
  EXPECT_EQ(bytes(criteria.filters_options.names_filters.include_list), "*.c");
  EXPECT_EQ(criteria.time_shifts.right, -60);
  EXPECT_EQ(criteria.filters_options.days_number, 3u);
  // The rules sets are the criteria's own objects.
  EXPECT_EQ(run("c.three_way_rules['diff-merge-able']"), "auto-merge");
  EXPECT_EQ(run("c.two_way_rules.always = 'mimic:left'; c.two_way_rules.always"), "mimic:left");
  // Read through the criteria's pointer to show that the script changed this rules set and not a
  // copy. The word before the colon selects the action.
  EXPECT_EQ(criteria.two_way_rules->rules[0].action, SQxBivaneRulesSet::kMimic);
  // A cutoff set from a script Date is that day.
  EXPECT_EQ(run("c['filters_options.day_cutoff'] = new Date(Date.UTC(2020, 0, 2, 12)); 'set'"), "set");
  // The cutoff counts days from 30 December 1899: 2 January 2020 is day 43832, and noon UTC adds
  // 0.5. The half is exact in binary, so plain equality is enough.
  EXPECT_EQ(criteria.filters_options.day_cutoff, 43832.5);

  // Scripts see a colour as its text form, here the default of the diff colour.
  EXPECT_EQ(run("i.chanel_per_chanel = true; i.difference_threshold = 9; i.diff_colour"), "#000000");
  EXPECT_TRUE(image.chanel_per_chanel);
  EXPECT_EQ(image.difference_threshold, 9);
}
