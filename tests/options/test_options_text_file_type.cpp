// The options of text file types: the default sections as xmllint reads
// them, mandatory and kept sections and members, enumerations out of range,
// the older layout's migration, equality without the encoding record's
// class test, the column ranges and the ignorable text reaching the
// differencing engine; the script members of both records.
#include "options/text/options_text_file_type.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "diff/text/qel_text_diff_merge.h"
#include "options/records/options_source_description.h"
#include "options/text/options_text_comparison.h"
#include "options_test_filter.h"
#include "options_test_records.h"
#include "vfs/vfs_test_interpreter.h"
#include "xml/xml_serializable_script.h"

namespace {

using options_test::bytes;
using options_test::description_cleared;
using options_test::ParsedDocument;
using options_test::utf8;
using options_test::xpath;

// One text file type's three parts.
struct Parts {
  // The loader fills these three in place and leaves a part alone when its element is absent.
  // Tests therefore put marker values in before loading, which tells a part that was kept from one
  // that was reset.
  SQxBivaneLoadSavePair filters;
  STextEditionOptions edition;
  STextIgnorableOptions ignorable;

  // The parsed document lives only for this call, so what a test checks afterwards comes from the
  // three records alone. The empty name makes the loader take the document's top element itself.
  int32_t load(const std::string& text) {
    ParsedDocument document(text);
    return load_text_file_type_sections(document.serializer(), QelDescStr(), document.top(), filters, edition,
                                        ignorable);
  }
  // Mode 0 leaves out most members that stand at their defaults; mode 2 forces them out. The check
  // is EXPECT_EQ because ASSERT_EQ returns without a value and would not compile in a method that
  // returns a string.
  std::string write(uint32_t mode = 0) const {
    XmlSerializer serializer;
    EXPECT_EQ(write_text_file_type_sections(serializer, nullptr, QEL_STR(u"file_type"), filters, edition, ignorable,
                                            mode),
              QEL_OK);
    return bytes(serializer.to_text());
  }
};

// The shortest edition that loads, with both mandatory attributes. Its values differ from the
// defaults 65535 and 4, so a test can see that they were really read.
const std::string kEdition = "<edition default_encoding=\"1252\" tabs_into_spaces=\"8\"/>";

TEST(TextFileTypeXml, DefaultsWriteEditionSavingRecordAndOnlyTheFilterRemovesMode) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  const std::string text = Parts().write();
  // Joining the three names and the child count in one expression fixes the order of the sections
  // and rules out a fourth.
  EXPECT_EQ(xpath(text, "concat(name(/file_type/*[1]), \",\", name(/file_type/*[2]), \",\", name(/file_type/*[3]), \",\","
                        " count(/file_type/*))"),
            "edition,filters,ignorable_text,3");
  EXPECT_EQ(xpath(text, "/file_type/edition/@*"), " default_encoding=\"65535\"\n tabs_into_spaces=\"4\"");
  EXPECT_EQ(xpath(text, "/file_type/edition/default_saving_encoding/@*"),
            " encoding=\"65535\"\n line_delimiter=\"100\"\n use_signature=\"yes\"\n allow_approximations=\"no\"");
  // The filter's mode is written although it stands at its default of 2, while the record's other
  // five members are skipped.
  EXPECT_EQ(xpath(text, "/file_type/ignorable_text/@*"), " lines_filter_removes=\"2\"");
  // Forced, every member of both records.
  const std::string forced = Parts().write(2);
  // The three attributes are the default encoding, the tab width and the tab flag. The saving
  // record is a child element, so it does not count here.
  EXPECT_EQ(xpath(forced, "count(/file_type/edition/@*)"), "3");
  EXPECT_EQ(xpath(forced, "count(/file_type/ignorable_text/@*)"), "6");
}

TEST(TextFileTypeXml, ChangedPartsRoundTrip) {
  Parts parts;
  // Each value set below differs from its default, so a member lost in writing or reading shows as
  // inequality. The flag keep_coherent_signatures is left alone on purpose: equality compares it
  // but the XML does not carry it, so changing it would make the round trip fail.
  parts.edition.default_encoding = 65001;
  parts.edition.default_saving_encoding->encoding = 1252;
  parts.edition.default_saving_encoding->line_delimiter = 3;
  parts.edition.tab_inserts_spaces = true;
  parts.edition.tabs_into_spaces = 2;
  // The values are positional and the first four are all texts, so reordering those members in the
  // record would still compile and silently swap them. The 1 is neither the default 2 nor zero.
  parts.ignorable = {QEL_STR(u"^#"), QEL_STR(u"/\\*.*?\\*/"), QEL_STR(u"1-3;8-"), QEL_STR(u"v=([0-9]+)"), 1, true};
  add_test_filter(*parts.filters.loading, "loader");
  const std::string text = parts.write();
  Parts back;
  ASSERT_EQ(back.load(text), QEL_OK) << text;
  // The comparison takes edition, filters, ignorable text for each side, whereas the loader and
  // writer take the filters first.
  EXPECT_TRUE(text_file_type_sections_equal(back.edition, back.filters, back.ignorable, parts.edition, parts.filters,
                                            parts.ignorable))
      << text;
}

TEST(TextFileTypeXml, MissingEditionFailsAbsentFiltersAndIgnorableTextKeepTheirParts) {
  Parts parts;
  // Markers for the two optional sections. The first load has neither element and must leave both
  // markers; the second has both elements, nearly empty, and must wipe them.
  add_test_filter(*parts.filters.loading, "kept");
  parts.ignorable.lines_filter = QEL_STR(u"kept");
  ASSERT_EQ(parts.load("<file_type>" + kEdition + "</file_type>"), QEL_OK);
  EXPECT_EQ(parts.edition.default_encoding, 1252u);
  EXPECT_EQ(parts.edition.tabs_into_spaces, 8u);
  EXPECT_EQ(parts.filters.loading->count(), 1u);
  EXPECT_EQ(options_test::bytes(parts.ignorable.lines_filter), "kept");

  // A "filters" element replaces both lists, an absent "loading" child
  // leaving that list empty.
  ASSERT_EQ(parts.load("<file_type>" + kEdition + "<filters><saving/></filters><ignorable_text/></file_type>"), QEL_OK);
  EXPECT_EQ(parts.filters.loading->count(), 0u);
  // A present but empty ignorable_text resets the whole record, including the "kept" filter put in
  // above. Only the element's absence preserves the old values.
  EXPECT_TRUE(parts.ignorable == STextIgnorableOptions());

  EXPECT_EQ(parts.load("<file_type><filters/><ignorable_text/></file_type>"), QEL_ERR_BAD_FORMAT);
  // The failure is told by its code alone; the thread's error description must not be left holding
  // some earlier text.
  EXPECT_TRUE(description_cleared());
}

TEST(TextFileTypeXml, EditionAndIgnorableMembersMissingOrMalformed) {
  // The text between the file_type tags and the code its load must give. Rows that start with
  // kEdition have a valid edition, so their result depends on the ignorable text alone.
  struct Case {
    std::string inside;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"<edition tabs_into_spaces=\"8\"/>", QEL_ERR_BAD_FORMAT},
      {"<edition default_encoding=\"1252\"/>", QEL_ERR_BAD_FORMAT},
      {"<edition default_encoding=\"1252\" tabs_into_spaces=\"-1\"/>", QEL_ERR_BAD_FORMAT},
      {"<edition default_encoding=\"1252\" tabs_into_spaces=\"8\" tab_inserts_spaces=\"on\"/>", QEL_ERR_BAD_FORMAT},
      // The encoding record's own rule: every member mandatory.
      {"<edition default_encoding=\"1252\" tabs_into_spaces=\"8\"><default_saving_encoding encoding=\"1252\"/>"
       "</edition>",
       QEL_ERR_BAD_FORMAT},
      {kEdition + "<ignorable_text lines_filter_removes=\"3\"/>", QEL_ERR_BAD_FORMAT},
      {kEdition + "<ignorable_text lines_filter_removes=\"-1\"/>", QEL_ERR_BAD_FORMAT},
      {kEdition + "<ignorable_text lines_filter_use_sub_expression=\"1\"/>", QEL_ERR_BAD_FORMAT},
      {kEdition + "<ignorable_text lines_filter_removes=\"0\" unknown=\"x\"><other/></ignorable_text>", QEL_OK},
  };
  for (const Case& c : cases) {
    Parts parts;
    // A marker that is neither the default 2 nor a value used in the rows, so an overwritten
    // member can be recognised after a failure.
    parts.ignorable.lines_filter_removes = 1;
    EXPECT_EQ(parts.load("<file_type>" + c.inside + "</file_type>"), c.expected) << c.inside;
    // This picks the two failing rows that carry lines_filter_removes, with 3 and -1. The accepted
    // values are 0 to 2, and a number outside them must be refused before it reaches the record,
    // which keeps its 1.
    if (c.inside.find("removes=\"") != std::string::npos && c.expected != QEL_OK) {
      EXPECT_EQ(parts.ignorable.lines_filter_removes, 1) << c.inside;
    }
  }
  // Absent saving record and tab flag: the record kept, the flag "no".
  Parts parts;
  parts.edition.default_saving_encoding->encoding = 437;
  parts.edition.tab_inserts_spaces = true;
  ASSERT_EQ(parts.load("<file_type>" + kEdition + "</file_type>"), QEL_OK);
  EXPECT_EQ(parts.edition.default_saving_encoding->encoding, 437u);
  // The flag was true before the load. An absent attribute resets its member to the default, while
  // the absent saving record above keeps its 437.
  EXPECT_FALSE(parts.edition.tab_inserts_spaces);
}

TEST(TextFileTypeXml, TheOlderLayoutsPatternsMoveIntoIgnorableText) {
  // The attributes stand on file_type itself, as the older layout had them. The two other fields
  // are the patterns expected in the record afterwards, empty where the old attribute is not
  // given.
  struct Case {
    std::string attributes;
    const char16_t* matching;
    const char16_t* multiline;
  };
  const std::vector<Case> cases = {
      {" ignore_lines_matching=\"^//\"", u"^//", u""},
      {" ignore_lines_covered_by_multiline_pattern=\"/\\*.*\\*/\"", u"", u"/\\*.*\\*/"},
      // Both survive.
      {" ignore_lines_matching=\"^#\" ignore_lines_covered_by_multiline_pattern=\"&lt;!--.*--&gt;\"", u"^#",
       u"<!--.*-->"},
  };
  for (const Case& c : cases) {
    Parts parts;
    // A marker that must vanish: the migration adds an ignorable_text element, so the loader
    // replaces the whole record instead of keeping it as it does when the element is absent.
    parts.ignorable.lines_filter = QEL_STR(u"before");
    ParsedDocument document("<file_type" + c.attributes + ">" + kEdition + "</file_type>");
    ASSERT_EQ(load_text_file_type_sections(document.serializer(), QelDescStr(), document.top(), parts.filters,
                                           parts.edition, parts.ignorable),
              QEL_OK);
    EXPECT_EQ(options_test::bytes(parts.ignorable.ignore_lines_matching), options_test::bytes(QelDescStr(c.matching))) << c.attributes;
    EXPECT_EQ(options_test::bytes(parts.ignorable.ignore_lines_covered_by_multiline_pattern), options_test::bytes(QelDescStr(c.multiline))) << c.attributes;
    // The added element carries only the two patterns: the rest defaults.
    EXPECT_TRUE(parts.ignorable.lines_filter.is_empty());
  }
  // No old attribute: nothing added.
  ParsedDocument plain("<file_type>" + kEdition + "</file_type>");
  // Starts as true so that the call has to write false itself for the check to pass.
  bool migrated = true;
  EXPECT_EQ(migrate_older_text_file_type_layout(plain.serializer(), plain.top(), &migrated), QEL_OK);
  EXPECT_FALSE(migrated);
  XmlSerializer::Node* child = nullptr;
  // Opening the element must fail with the code for a node that does not exist, which proves that
  // the migration left the tree without an empty ignorable_text.
  EXPECT_EQ(plain.serializer().open_element(plain.top(), QEL_STR(u"ignorable_text"), &child), QEL_ERR_XML_NODE);
}

TEST(TextFileTypeOptions, EqualityComparesTheSavingRecordsFiveMembers) {
  const Parts first;
  Parts second;
  // This flag takes part in equality but not in the XML. Two editions that differ only here write
  // the same text, so comparing the written forms could not replace the comparison of the records.
  second.edition.default_saving_encoding->keep_coherent_signatures = false;
  EXPECT_FALSE(second.edition == first.edition);
  EXPECT_FALSE(text_file_type_sections_equal(first.edition, first.filters, first.ignorable, second.edition,
                                             second.filters, second.ignorable));
  EXPECT_EQ(first.write(), second.write()) << "the flag is not in the form";

  // Copies own their saving record.
  STextEditionOptions copy = second.edition;
  EXPECT_NE(copy.default_saving_encoding.get(), second.edition.default_saving_encoding.get());
  EXPECT_TRUE(copy == second.edition);
  // The edition holds its saving record through a pointer. If a copy shared it, this change would
  // show in the source, which must still have its default 0xFFFF. The assignment below is held to
  // the same rule.
  copy.default_saving_encoding->encoding = 1252;
  EXPECT_EQ(second.edition.default_saving_encoding->encoding, 0xFFFFu);
  second.edition = copy;
  EXPECT_TRUE(copy == second.edition);
  EXPECT_NE(copy.default_saving_encoding.get(), second.edition.default_saving_encoding.get());

  // Texts compare exactly; the filter pairs count.
  Parts third;
  third.ignorable.ignore_lines_matching = QEL_STR(u"A");
  Parts fourth;
  fourth.ignorable.ignore_lines_matching = QEL_STR(u"a");
  EXPECT_FALSE(third.ignorable == fourth.ignorable);
  Parts fifth;
  // The fifth set has default edition and ignorable text, so only the extra saving filter can make
  // the comparison false.
  add_test_filter(*fifth.filters.saving, "other");
  EXPECT_FALSE(text_file_type_sections_equal(first.edition, first.filters, first.ignorable, fifth.edition,
                                             fifth.filters, fifth.ignorable));
}

TEST(TextFileTypeOptions, ColumnRanges) {
  struct Case {
    const char16_t* text;
    int32_t code;
    std::vector<std::pair<int32_t, bool>> probes;  // column, in the set
  };
  // Bounds are inclusive and either may be left out: "7-" runs up to INT_MAX, and "-2" is a range
  // open at its lower end, not a negative number, so it holds INT_MIN to 2. Spaces around numbers
  // and semicolons are ignored.
  const std::vector<Case> cases = {
      {u"4", QEL_OK, {{3, false}, {4, true}, {5, false}}},
      {u"7-", QEL_OK, {{6, false}, {7, true}, {INT_MAX, true}}},
      {u"-2", QEL_OK, {{INT_MIN, true}, {2, true}, {3, false}}},
      {u" 1-2 ; 8 ", QEL_OK, {{1, true}, {2, true}, {3, false}, {8, true}}},
      {u"5-3", QEL_ERR_BAD_NAME, {}},
      {u"1-x", QEL_ERR_BAD_FORMAT, {}},
  };
  for (const Case& c : cases) {
    STextIgnorableOptions record;
    record.columns_to_ignore = QelDescStr(c.text);
    QelNumericSet<int32_t> columns;
    const QelError error = record.parse_columns(columns);
    EXPECT_EQ(error.code(), c.code) << bytes(QelDescStr(c.text));
    // The failing rows have no probes, so nothing is asserted about what the set holds after an
    // error.
    for (const auto& [column, in] : c.probes) { EXPECT_EQ(columns.contains(column), in) << column; }
    // Only the reversed range is checked for its text, which quotes the offending part, here
    // '5-3'.
    if (c.code == QEL_ERR_BAD_NAME) {
      EXPECT_EQ(bytes(QelError::get_thread_description().text),
                "in range '5-3', upper bound must be greater than or equal to lower bound");
    }
  }
}

TEST(TextFileTypeOptions, TheIgnorableTextReachesTheEngineUnlessTheFilterIsUnused) {
  // "#.*" removed from both lines: equal when it is used, not when unused.
  for (const int32_t removes : {QxLinesFilterRemoves::kIgnoreMatched, QxLinesFilterRemoves::kUnused}) {
    STextIgnorableOptions ignorable;
    ignorable.lines_filter = QEL_STR(u"#.*");
    ignorable.lines_filter_removes = removes;
    // Each side of the comparison gets its own addendum, both filled from the same options.
    QelSmartPtr<QelTextDiffMerge::SFileAddendum> a(new QelTextDiffMerge::SFileAddendum);
    QelSmartPtr<QelTextDiffMerge::SFileAddendum> b(new QelTextDiffMerge::SFileAddendum);
    ignorable.to_file_addendum(*a);
    ignorable.to_file_addendum(*b);
    QelTextDiffMerge merge;
    ASSERT_EQ(merge.realize_diff(QEL_STR(u"same\ncode # old\n"), QEL_STR(u"same\ncode # new\n"), 0,
                                 STextComparisonOptions(), nullptr, {}, a, b).code(),
              QEL_OK);
    // With the filter in use both second lines shrink to "code " and there is no change. Unused,
    // "code # old" and "code # new" differ and give one change.
    EXPECT_EQ(merge.get_context()->changes[2].count(), removes == QxLinesFilterRemoves::kUnused ? 1u : 0u) << removes;
  }
}

// --- scripts -------------------------------------------------------------------------

class TextFileTypeScripts : public ::testing::Test {
 protected:
  // The globals are given the addresses of the fixture's own records, so a script's assignment
  // lands in parts and the tests can read it back from C++.
  void SetUp() override {
    ASSERT_EQ(install_serialization_classes(interpreter.instance(), nullptr), 0);
    ASSERT_EQ(install_option_record_classes(interpreter.instance(), nullptr), 0);
    options_test::define_record_global(interpreter.instance(), u"edition", &parts.edition,
                                       qx_type_text_edition_options);
    options_test::define_record_global(interpreter.instance(), u"ignorable", &parts.ignorable,
                                       qx_type_text_ignorable_options);
    options_test::define_record_global(interpreter.instance(), u"filters", &parts.filters, qx_type_load_save_pair);
  }
  std::string run(const std::string& script) { return vfs_test::run_script(interpreter.instance(), script); }
  // Declared before the interpreter because members are destroyed in reverse order: the
  // interpreter, whose globals point into these records, goes first.
  Parts parts;
  vfs_test::Interpreter interpreter;
};

TEST_F(TextFileTypeScripts, MembersUnderTheirScriptNames) {
  // Scripts see an encoding as a name and the record stores its number. 'utf-8' goes in, the
  // record holds 65001, and reading gives the canonical spelling "UTF-8".
  EXPECT_EQ(run("edition.default_encoding = 'utf-8'; edition.tabs_into_spaces = 2; edition.tab_inserts_spaces = true;"
                " [edition.default_encoding, edition.tabs_into_spaces, edition.tab_inserts_spaces,"
                " edition.default_saving_encoding instanceof EncodingProperties].join()"),
            "UTF-8,2,true,true");
  EXPECT_EQ(parts.edition.default_encoding, 65001u);
  // The assignment goes through the nested object, so the getter must hand out the live saving
  // record and not a copy. The final 1 gives the script a result that does not depend on the
  // assignment.
  EXPECT_EQ(run("edition.default_saving_encoding.encoding = 'windows-1252'; 1"), "1");
  EXPECT_EQ(parts.edition.default_saving_encoding->encoding, 1252u);

  EXPECT_EQ(run("ignorable.lines_matching = '^#'; ignorable.lines_covered_by_multiline_pattern = 'a.*b';"
                " ignorable.columns_to_ignore = '1-2'; ignorable.lines_filter_removes = 0;"
                " ignorable.lines_filter_use_sub_expression = true; ignorable.lines_filter_removes"),
            "0");
  EXPECT_EQ(options_test::bytes(parts.ignorable.ignore_lines_matching), "^#");
  EXPECT_EQ(options_test::bytes(parts.ignorable.ignore_lines_covered_by_multiline_pattern), "a.*b");
  EXPECT_EQ(options_test::bytes(parts.ignorable.columns_to_ignore), "1-2");
  EXPECT_TRUE(parts.ignorable.lines_filter_use_sub_expression);
  // The two patterns lose their "ignore_" prefix in scripts, so the C++ member name is unknown
  // there.
  EXPECT_EQ(run("ignorable.ignore_lines_matching"), "undefined");
  // A value out of range raises a script exception; 'none' would be returned if it were accepted.
  // The 0 set earlier must survive.
  EXPECT_EQ(run("try { ignorable.lines_filter_removes = 3; 'none' } catch (e) { e.message }"), "invalid value '3'");
  EXPECT_EQ(parts.ignorable.lines_filter_removes, 0);

  // Reading a list twice must give the same script object, since === compares objects by identity,
  // and the two lists must stay distinct.
  EXPECT_EQ(run("filters.loading === filters.loading && filters.saving !== filters.loading"), "true");
}

TEST(TextFileTypeTables, RowsAreInNameOrder) {
  for (const SQelTypeDescription* table : {&qx_type_text_edition_options, &qx_type_text_ignorable_options}) {
    // Receives the index of a row that breaks the order, so that a failure can print its name.
    uint32_t first = 0;
    EXPECT_TRUE(table->rows_sorted(&first)) << bytes(table->rows[first].name);
  }
}

}  // namespace
