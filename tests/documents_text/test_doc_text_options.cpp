// The text document's option classes: their XML as xmllint reads it, the
// mandatory matching flags, the older file-type layout, copies, equality
// and aspects, the script members, the "texts" lookups of an option set,
// the recomparison test and the file addendum.
#include "documents/text/doc_text_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_error_codes.h"
#include "options/options_test_xml.h"
#include "options/sets/options_all_documents.h"
#include "options/text/options_text_comparison.h"
#include "vfs/vfs_test_interpreter.h"
#include "xml/xml_serializable_script.h"

namespace {

using options_test::bytes;
using options_test::ParsedDocument;
using options_test::thrown_code;
using options_test::xpath;

// The fixtures below share these short names. saved takes an object and the force flag and returns
// the XML text, whose root the XPath queries call /o. loaded reads such a text into an object and
// returns the error code. replaced returns the text with one piece exchanged.
constexpr auto saved = &options_test::saved_object;
constexpr auto loaded = &options_test::loaded_object;
constexpr auto replaced = &options_test::replaced_once;

// The type registers the option classes under "texts" in every option set.
class TextOptions : public ::testing::Test {
 protected:
  // The type reached through its accessor and the one found by key must be the same object. A
  // failed ASSERT in SetUp keeps the test body from running, so no test goes on without the
  // registration.
  void SetUp() override { ASSERT_EQ(&qx_text_document_type(), QxBivaneDocumentType::find_by_key(QEL_STR(u"texts"))); }
};

// Saves one default object, then a changed one, then the changed one with force, and counts what
// XPath finds. Counts are used so that an attribute written by mistake fails the test as surely as
// one left out.
TEST_F(TextOptions, SavedWithoutForceOmitsDefaultsButTheSixFlags) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  QelSerializableSmartPtr<QxBvTextDiffOptions> options(new QxBvTextDiffOptions);
  const std::string text = saved(*options, false);
  // Joins the names of the first three children with their total number, so the order of the
  // sections is checked along with their presence.
  EXPECT_EQ(xpath(text, "concat(name(/o/*[1]), \",\", name(/o/*[2]), \",\", name(/o/*[3]), \",\", count(/o/*))"),
            "display,comparison,reports,3");
  EXPECT_EQ(xpath(text, "count(/o/comparison/@*)"), "6");
  EXPECT_EQ(xpath(text, "count(/o/comparison/@char_level | /o/comparison/@join_if_nb_less)"), "0");
  EXPECT_EQ(xpath(text, "string(/o/comparison/@match_case)"), "yes");
  // The section was found to hold six attributes in total, so six hits here mean that no attribute
  // has a name outside this pattern.
  EXPECT_EQ(xpath(text, "count(/o/comparison/@*[starts-with(name(), \"match_\") or"
                        " name() = \"blank_lines_as_empty_lines\"])"),
            "6");
  // Changed members are written.
  options->comparison.char_level = true;
  // Both values differ from the defaults, which is what makes an unforced save write them. The
  // same two attributes were absent from the first text.
  options->comparison.join_if_nb_less = 7;
  EXPECT_EQ(xpath(saved(*options, false), "concat(/o/comparison/@char_level, \",\", /o/comparison/@join_if_nb_less)"),
            "yes,7");
  // Forced: every key of the three sections; the script-only members never.
  const std::string forced = saved(*options, true);
  // Fourteen is the six flags written in any case plus eight members that an unforced save leaves
  // out at their defaults.
  EXPECT_EQ(xpath(forced, "count(/o/comparison/@*)"), "14");
  EXPECT_EQ(xpath(forced, "count(/o/reports/@*)"), "13");
  // The language is an attribute of the display section while its other entries are child
  // elements, so the two counts have to be added.
  EXPECT_EQ(xpath(forced, "count(/o/display/*) + count(/o/display/@language)"), "5");
  // The // searches at every depth, so these members would be found in whichever section they
  // turned up.
  EXPECT_EQ(xpath(forced, "count(//@treat_changed_as_inserted_deleted | //@conflict_markers2)"), "0");
}

// Loads a text that holds only the six flags into an object that was changed beforehand, then
// removes single flags from the same text to see the load refuse it.
TEST_F(TextOptions, TheSixFlagsAloneReadAsDefaultsAndEachIsMandatory) {
  QelSerializableSmartPtr<QxBvTextDiffOptions> defaults(new QxBvTextDiffOptions);
  const std::string text = saved(*defaults, false);
  QelSerializableSmartPtr<QxBvTextDiffOptions> options(new QxBvTextDiffOptions);
  // These members are moved away from their defaults on purpose. Their attributes are absent from
  // the text, so the comparison with the default object holds only if the load resets what it
  // doesn't find. A load that skipped absent attributes would leave char_level true and
  // ignore_ignorable_lines false.
  options->comparison.char_level = true;
  options->comparison.join_if_nb_less = 9;
  options->comparison.security_space = -1;
  options->comparison.ignore_ignorable_lines = false;
  ASSERT_EQ(loaded(*options, text), QEL_OK) << text;
  EXPECT_TRUE(options->is_equal(*defaults));

  // Three of the six flags are tried, each on a fresh object and a fresh copy of the text, so
  // exactly one flag is missing at a time.
  for (const char* flag : {"match_case", "match_whitespaces_at_start", "match_line_endings"}) {
    QelSerializableSmartPtr<QxBvTextDiffOptions> partial(new QxBvTextDiffOptions);
    // The leading space and the trailing =" tie the search to a whole attribute name, so a name
    // that merely contains the flag can't match.
    const std::string attribute = std::string(" ") + flag + "=\"";
    const size_t at = text.find(attribute);
    ASSERT_NE(at, std::string::npos) << flag;
    // The search for the closing quote starts behind the opening one. For match_case="yes" with
    // its leading space at 0, the search text is 13 long, end is 16, and the erase below takes 17
    // characters, from the space to the closing quote. What remains is still well-formed XML.
    const size_t end = text.find('"', at + attribute.size());
    std::string without = text;
    without.erase(at, end + 1 - at);
    EXPECT_EQ(loaded(*partial, without), QEL_ERR_BAD_FORMAT) << without;
  }
  // A missing section ends the load with the serializer's code.
  EXPECT_EQ(loaded(*options, replaced(text, "<reports", "<other")), QEL_ERR_XML_NODE);
}

// Writes a changed object and reads it back into one created from its class name alone, the way a
// polymorphic member has to be restored. Loading and comparing go through the base interface, so
// the virtual methods of the class are exercised too.
TEST_F(TextOptions, ChangedMembersRoundTripThroughAClassMadeByName) {
  QelSerializableSmartPtr<QxBvTextDiffOptions> options(new QxBvTextDiffOptions);
  options->display.language = QEL_STR(u"cpp");
  options->display.changed_text_decorations = {true, QxTextDecorationKind::kStrikethrough};
  options->comparison.match_case = false;
  // The two sides get different values, so a save or load that mixed up their attributes would
  // fail the final comparison.
  options->comparison.equivalent_texts_source_side2 = 2;
  options->comparison.equivalent_texts_source_side3 = 0;
  options->comparison.word_level = false;
  options->reports.context_outside_of_interest = 7;
  options->reports.no_syntax_colouring = true;
  const std::string text = saved(*options, false);
  // The dynamic creation yields a null pointer when no class is registered under this name, and
  // the cast must also find the interface. The ASSERT below stops the test in either case before
  // back is used.
  QelSerializableSmartPtr<IQxConfigurationObject> back(
      qel_object_cast<IQxConfigurationObject>(wxCreateDynamicObject(wxT("QxBvTextDiffOptions"))));
  ASSERT_TRUE(back);
  ASSERT_EQ(loaded(*back, text), QEL_OK) << text;
  EXPECT_TRUE(back->is_equal(*options)) << text;
}

// Changes one member of b at a time to see which of the two comparisons notices it, then copies b
// into a in both ways, and last tries every operation across the two option classes.
TEST_F(TextOptions, EqualityAspectsAndCopies) {
  QelSerializableSmartPtr<QxBvTextDiffOptions> a(new QxBvTextDiffOptions), b(new QxBvTextDiffOptions);
  // Aspect 1 is the comparison record, the look and feel included; any
  // other aspect is false even for equal records.
  EXPECT_TRUE(a->is_aspect_equal(*b, 1));
  EXPECT_FALSE(a->is_aspect_equal(*b, 0));
  EXPECT_FALSE(a->is_aspect_equal(*b, 2));
  // A display member lies outside aspect 1, so only the full comparison notices the change. It is
  // taken back afterwards so that the next difference stands alone.
  b->display.treat_changed_as_inserted_deleted = true;
  EXPECT_TRUE(a->is_aspect_equal(*b, 1));
  EXPECT_FALSE(a->is_equal(*b));
  b->display.treat_changed_as_inserted_deleted = false;
  // The look and feel is part of the comparison record, so this single change breaks aspect 1 and
  // full equality together.
  b->comparison.inclusive_text_look_and_feel.conflict_markers3 = 1;
  EXPECT_FALSE(a->is_aspect_equal(*b, 1));
  EXPECT_FALSE(a->is_equal(*b));

  // assign_except_language keeps the target's language, copies the rest.
  a->display.language = QEL_STR(u"python");
  // From here a and b differ in language, decoration, report summary and look and feel. The first
  // copy must bring over all but the language, and the plain assign afterwards must copy that as
  // well, or the final is_equal would fail.
  b->display.language = QEL_STR(u"cpp");
  b->display.inserted_text_decorations = {true, QxTextDecorationKind::kUnderline};
  b->reports.summary = false;
  a->assign_except_language(*b);
  EXPECT_EQ(bytes(a->display.language), "python");
  EXPECT_EQ(a->display.inserted_text_decorations, b->display.inserted_text_decorations);
  EXPECT_EQ(a->comparison.inclusive_text_look_and_feel.conflict_markers3, 1);
  EXPECT_FALSE(a->reports.summary);
  a->assign(*b);
  EXPECT_TRUE(a->is_equal(*b));

  // Another class: 1029, nothing changed.
  QelSerializableSmartPtr<QxBvTextFileTypeOptions> other(new QxBvTextFileTypeOptions);
  // Each call is wrapped in a function so that thrown_code can run it and return the code it
  // throws. The list covers both directions, because each class has to check the type of its
  // argument itself.
  const std::function<void()> foreign[] = {
      [&] { a->assign(*other); },
      [&] { a->assign_except_language(*other); },
      [&] { (void)a->is_equal(*other); },
      [&] { (void)a->is_aspect_equal(*other, 1); },
      [&] { other->assign(*a); },
      [&] { (void)other->is_equal(*a); },
  };
  for (const auto& operation : foreign) EXPECT_EQ(thrown_code(operation), QEL_ERR_TYPE);
  // None of the refused calls had b as an operand, so a still being equal to b shows that the
  // failed copies into a left nothing half done.
  EXPECT_TRUE(a->is_equal(*b));
}

TEST_F(TextOptions, FileTypeHoldsTheXmlConvertersAndLoadsTheOlderLayout) {
  QelSerializableSmartPtr<QxBvTextFileTypeOptions> options(new QxBvTextFileTypeOptions);
  EXPECT_EQ(bytes(options->get_document_type_key()), "texts");
  // The second argument selects the direction of the conversion. A new object has pretty-print-xml
  // under true and compact-xml under false, and the third check shows that the two directions are
  // kept apart.
  EXPECT_TRUE(options->filters.find_filter(QEL_STR(u"pretty-print-xml"), true));
  EXPECT_TRUE(options->filters.find_filter(QEL_STR(u"compact-xml"), false));
  EXPECT_FALSE(options->filters.find_filter(QEL_STR(u"compact-xml"), true));

  // Both rules as attributes of the file type's own element, which is the
  // element itself for a polymorphic member and the named child otherwise.
  const std::string older =
      "<options ignore_lines_matching=\"^#\" ignore_lines_covered_by_multiline_pattern=\"/\\*.*?\\*/\">"
      "<edition default_encoding=\"65001\" tabs_into_spaces=\"2\"/></options>";
  // The first pass loads from the top element itself with a default-constructed name. The second
  // wraps the same text in file_type and has the load look for the child called options. Both must
  // give the same result.
  for (const bool named : {false, true}) {
    QelSerializableSmartPtr<QxBvTextFileTypeOptions> read(new QxBvTextFileTypeOptions);
    ParsedDocument document(named ? "<file_type>" + older + "</file_type>" : older);
    ASSERT_EQ(read->load(document.serializer(), named ? QEL_STR(u"options") : QelDescStr(), document.top()), QEL_OK);
    // The older layout has no element for these rules, yet the values must arrive in the ignorable
    // part, where the current members live.
    EXPECT_EQ(bytes(read->ignorable.ignore_lines_matching), "^#") << named;
    EXPECT_EQ(bytes(read->ignorable.ignore_lines_covered_by_multiline_pattern), "/\\*.*?\\*/") << named;
    EXPECT_EQ(read->edition.tabs_into_spaces, 2u);
    // Without a filters section the converters stay.
    EXPECT_TRUE(read->filters.find_filter(QEL_STR(u"pretty-print-xml"), true));
  }

  // A round trip, and the copy of every part.
  options->edition.default_encoding = 1252;
  // The saving encoding is an object of its own behind a pointer, so this value checks that the
  // save, the load and the comparison all go through the pointer to its contents.
  options->edition.default_saving_encoding->line_delimiter = 2;
  options->ignorable.columns_to_ignore = QEL_STR(u"1-8");
  options->ignorable.lines_filter_removes = 1;
  QelSerializableSmartPtr<QxBvTextFileTypeOptions> back(new QxBvTextFileTypeOptions);
  const std::string text = saved(*options, false);
  ASSERT_EQ(loaded(*back, text), QEL_OK) << text;
  EXPECT_TRUE(back->is_equal(*options)) << text;
  QelSerializableSmartPtr<QxBvTextFileTypeOptions> copy(new QxBvTextFileTypeOptions);
  copy->assign(*options);
  EXPECT_TRUE(copy->is_equal(*options));
  // The copy must own a separate encoding object. With a shared one, editing the copy would
  // silently change the source, and the equality check above would not reveal it.
  EXPECT_NE(copy->edition.default_saving_encoding.get(), options->edition.default_saving_encoding.get());

  // Aspect 1: the filters alone.
  copy->ignorable.ignore_lines_matching = QEL_STR(u"x");
  EXPECT_TRUE(copy->is_aspect_equal(*options, 1));
  EXPECT_FALSE(copy->is_aspect_equal(*options, 0));
  EXPECT_FALSE(copy->is_equal(*options));
  // Removing a converter from the copy must leave the source's list alone. If both used the same
  // list, the removal would show in both and aspect 1 would still be equal.
  copy->filters.loading->remove_member_at(0);
  EXPECT_FALSE(copy->is_aspect_equal(*options, 1));
}

// --- scripts ----------------------------------------------------------------------------

class TextOptionScripts : public TextOptions {
 protected:
  // The base SetUp checks the type first. Then the serialization classes are installed in the
  // interpreter, with 0 as the success code, and the fixture's two option objects are published as
  // globals.
  void SetUp() override {
    TextOptions::SetUp();
    ASSERT_EQ(install_serialization_classes(interpreter.instance(), nullptr), 0);
    define(u"texts", diff.get());
    define(u"file_type", file_type.get());
  }
  // Makes an option object visible to scripts: the runtime wraps the pointer in a variant, which
  // then becomes a member of the global object under the given name. The script works on the
  // fixture's own object, so tests can check its writes directly in C++.
  void define(const char16_t* name, IQxConfigurationObject* object) {
    QelVariant value;
    interpreter.stack().runtime()->store_object(value, object);
    int32_t code = 0;
    static_cast<QelInterpretObject*>(interpreter.instance().get_global_object())
        ->define_member(code, SQelMemberName::from_text(QelDescStr(name)), value, 0);
    EXPECT_EQ(code, 0);
  }
  // Returns the value of the script's last expression as text. That is why the scripts below end
  // in a join() or a bare string.
  std::string run(const std::string& script) { return vfs_test::run_script(interpreter.instance(), script); }

  // Members are destroyed in reverse order of declaration. The interpreter comes last, so it goes
  // first, while the option objects its globals refer to still exist. Keep it below them.
  QelSerializableSmartPtr<QxBvTextDiffOptions> diff{new QxBvTextDiffOptions};
  QelSerializableSmartPtr<QxBvTextFileTypeOptions> file_type{new QxBvTextFileTypeOptions};
  vfs_test::Interpreter interpreter;
};

// Writes members from a script and checks them both through the script and in the C++ objects, so
// a value that only the script side remembered would not pass.
TEST_F(TextOptionScripts, MembersOfBothClasses) {
  // Members by their dotted paths; decoration kinds by name; the members
  // XML never holds.
  EXPECT_EQ(run("var kind = texts['display.inserted_text_decorations.decoration_kind'];"
                " texts['display.inserted_text_decorations.decoration_kind'] = 'underline';"
                " texts['display.treat_changed_as_inserted_deleted'] = true;"
                " texts['comparison.inclusive_text_look_and_feel.conflict_after_left'] = '<<<';"
                " texts['comparison.match_case'] = false; texts['reports.summary'] = false;"
                " [kind, texts['display.inserted_text_decorations.decoration_kind'],"
                " texts['comparison.inclusive_text_look_and_feel.conflict_markers2']].join()"),
            "background,underline,27");
  // The script read the kind once before and once after its write, which gives background and then
  // underline. Here the same write has to show up as the enumeration value.
  EXPECT_EQ(diff->display.inserted_text_decorations.decoration_kind, QxTextDecorationKind::kUnderline);
  EXPECT_TRUE(diff->display.treat_changed_as_inserted_deleted);
  EXPECT_EQ(bytes(diff->comparison.inclusive_text_look_and_feel.conflict_after_left), "<<<");
  EXPECT_FALSE(diff->comparison.match_case);
  EXPECT_FALSE(diff->reports.summary);
  // A kind name outside the enumeration must raise a script exception. If the assignment were
  // accepted, the try block would end with 'none' and the comparison would fail.
  EXPECT_EQ(run("try { texts['display.deleted_text_decorations.decoration_kind'] = 'bold'; 'none' }"
                " catch (e) { e.message }"),
            "invalid value 'bold'");

  // The script name ignorable.lines_matching differs from the C++ member ignore_lines_matching, so
  // the member table has to map one to the other. The two lengths are the one converter each list
  // starts with.
  EXPECT_EQ(run("file_type['edition.tabs_into_spaces'] = 3; file_type['ignorable.lines_matching'] = '^//';"
                " [file_type['edition.tabs_into_spaces'], file_type['filters.loading'].length,"
                " file_type['filters.saving'].length].join()"),
            "3,1,1");
  EXPECT_EQ(file_type->edition.tabs_into_spaces, 3u);
  EXPECT_EQ(bytes(file_type->ignorable.ignore_lines_matching), "^//");
}

// --- the option set's entries and the document's questions --------------------------

TEST_F(TextOptions, TheSetHoldsBothUnderTexts) {
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
  QxBvTextDiffOptions* diff = get_text_document_options(*set);
  QxBvTextFileTypeOptions* file_type = get_text_file_type_options(*set);
  ASSERT_NE(diff, nullptr);
  ASSERT_NE(file_type, nullptr);
  // The lookup must return the entry held by the set, not a copy. The later tests depend on this,
  // since they change a set by writing through the returned pointer.
  EXPECT_EQ(diff, set->typed->get_member(QEL_STR(u"texts")).get());
  EXPECT_EQ(file_type, set->default_file_types->get_member(QEL_STR(u"texts")).get());
  EXPECT_EQ(get_text_document_options(*set), diff);
  EXPECT_TRUE(file_type->filters.find_filter(QEL_STR(u"pretty-print-xml"), true));
}

// Changes two members in each of the two entries, one of them in a different section from the
// other, and takes the whole option set through its XML.
TEST_F(TextOptions, AnOptionSetKeepsBothThroughItsXml) {
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
  get_text_document_options(*set)->comparison.match_whitespaces_at_end = false;
  get_text_document_options(*set)->display.language = QEL_STR(u"xml");
  get_text_file_type_options(*set)->ignorable.ignore_lines_matching = QEL_STR(u"^;");
  get_text_file_type_options(*set)->edition.tab_inserts_spaces = true;
  const std::string text = saved(*set, false);
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> back(new SQxBivaneAllDocumentsOptions);
  ASSERT_EQ(loaded(*back, text), QEL_OK) << text;
  EXPECT_TRUE(get_text_document_options(*back)->is_equal(*get_text_document_options(*set))) << text;
  // These values are also compared with literals, so the test doesn't rest on is_equal alone. For
  // the file type it is the only check, along with the converter that must survive the trip.
  EXPECT_FALSE(get_text_document_options(*back)->comparison.match_whitespaces_at_end);
  EXPECT_EQ(bytes(get_text_file_type_options(*back)->ignorable.ignore_lines_matching), "^;");
  EXPECT_TRUE(get_text_file_type_options(*back)->edition.tab_inserts_spaces);
  EXPECT_TRUE(get_text_file_type_options(*back)->filters.find_filter(QEL_STR(u"compact-xml"), false));
}

TEST_F(TextOptions, WhatCallsForANewComparison) {
  // Each case makes one change to a copy of an option set and states whether the documents must
  // then be compared again. To cover a new option, add a row with a single change, so that a
  // failure names its cause.
  struct Case {
    const char* name;
    std::function<void(SQxBivaneAllDocumentsOptions&)> change;
    bool recompare;
  } cases[] = {
      {"nothing", [](SQxBivaneAllDocumentsOptions&) {}, false},
      {"look and feel",
       [](SQxBivaneAllDocumentsOptions& s) {
         // This change makes aspect 1 of the text options unequal, yet it needs no new comparison.
         // The recomparison test therefore can't be replaced by a plain aspect check.
         get_text_document_options(s)->comparison.inclusive_text_look_and_feel.conflict_after_right = QEL_STR(u">");
       },
       false},
      {"language", [](SQxBivaneAllDocumentsOptions& s) { get_text_document_options(s)->display.language = QEL_STR(u"c"); },
       false},
      {"decoration",
       [](SQxBivaneAllDocumentsOptions& s) {
         get_text_document_options(s)->display.ignored_change_text_decorations.do_colour_text = true;
       },
       false},
      {"changed as inserted and deleted",
       [](SQxBivaneAllDocumentsOptions& s) {
         // This flag only affects display, so the existing comparison result can still be used.
         get_text_document_options(s)->display.treat_changed_as_inserted_deleted = true;
       },
       false},
      {"report", [](SQxBivaneAllDocumentsOptions& s) { get_text_document_options(s)->reports.details = false; },
       false},
      {"tab width", [](SQxBivaneAllDocumentsOptions& s) { get_text_file_type_options(s)->edition.tabs_into_spaces = 8; },
       false},
      {"match_case", [](SQxBivaneAllDocumentsOptions& s) { get_text_document_options(s)->comparison.match_case = false; },
       true},
      {"word_level", [](SQxBivaneAllDocumentsOptions& s) { get_text_document_options(s)->comparison.word_level = false; },
       true},
      {"join_if_nb_less",
       [](SQxBivaneAllDocumentsOptions& s) { get_text_document_options(s)->comparison.join_if_nb_less = 4; }, true},
      {"side of three", [](SQxBivaneAllDocumentsOptions& s) {
         get_text_document_options(s)->comparison.equivalent_texts_source_side3 = 0;
       },
       true},
      {"shared file types",
       [](SQxBivaneAllDocumentsOptions& s) {
         // The shared file types count as well as the text entries, so adding one pattern there is
         // enough to call for a new comparison.
         QelSerializableSmartPtr<SQxBivaneFileTypesOptions> entry(new SQxBivaneFileTypesOptions);
         entry->patterns = QEL_STR(u"*.c");
         s.shared.file_types->set_member_by_number(0, entry.get());
       },
       true},
      {"file-type filters",
       [](SQxBivaneAllDocumentsOptions& s) {
         QxBivaneFilterList& saving = *get_text_file_type_options(s)->filters.saving;
         saving.remove_member_at(0);
       },
       true},
      {"ignorable rule",
       [](SQxBivaneAllDocumentsOptions& s) {
         get_text_file_type_options(s)->ignorable.columns_to_ignore = QEL_STR(u"1-3");
       },
       true},
      // Converters that never run change nothing; switching one off does.
      {"inactive converter added",
       [](SQxBivaneAllDocumentsOptions& s) {
         QxBivaneFilterList& loading = *get_text_file_type_options(s)->filters.loading;
         const QelSerializableSmartPtr<QxBivaneFilterOptions> inactive = make_xml_filter(1);
         inactive->set_activation_state(0);
         // Writing at the index equal to the current count appends. With the one converter a new
         // list holds, the inactive one goes to index 1 and the first stays in place.
         loading.set_member_by_number(loading.counter(), inactive.get());
       },
       false},
      {"converter switched off",
       [](SQxBivaneAllDocumentsOptions& s) {
         QxBivaneFilterList& loading = *get_text_file_type_options(s)->filters.loading;
         // State 0 turns off a converter that was active, so the set of converters that run really
         // changes, unlike in the case before.
         loading.at(0)->set_activation_state(0);
       },
       true},
  };
  // Both sets are made anew for each case, so no change carries over into the next one.
  for (const Case& c : cases) {
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> current(new SQxBivaneAllDocumentsOptions);
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> next(new SQxBivaneAllDocumentsOptions);
    // The new options are an edited copy of the current ones (their filters
    // keep the identities of the current ones).
    ASSERT_TRUE(get_text_document_options(*current) && get_text_file_type_options(*current));
    next->assign(*current);
    c.change(*next);
    EXPECT_EQ(QxTextDocumentOptions::options_need_recompare(*current, *next), c.recompare) << c.name;
  }

  // Two sets made apart hold equal converters under identities of their
  // own: equal options, no new comparison.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> one(new SQxBivaneAllDocumentsOptions);
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> other(new SQxBivaneAllDocumentsOptions);
  EXPECT_FALSE(QxTextDocumentOptions::options_need_recompare(*one, *other));
  // Aspect 1 of the file-type options compares the converters without regard to their identities,
  // in agreement with the recomparison test. Removing one converter below must turn both answers
  // around.
  EXPECT_TRUE(get_text_file_type_options(*one)->is_aspect_equal(*get_text_file_type_options(*other), 1));
  get_text_file_type_options(*other)->filters.saving->remove_member_at(0);
  EXPECT_TRUE(QxTextDocumentOptions::options_need_recompare(*one, *other));
  EXPECT_FALSE(get_text_file_type_options(*one)->is_aspect_equal(*get_text_file_type_options(*other), 1));
}

// Builds the addendum first with the rules in force, then with the option switched off, and then
// with no file-type options at all.
TEST_F(TextOptions, FileAddendumTakesTheRulesOnlyWhenIgnorableLinesAreIgnored) {
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
  QelSerializableSmartPtr<QxBvTextFileTypeOptions> file_type(new QxBvTextFileTypeOptions);
  // The order is lines to match, multiline pattern, columns, lines filter, what the filter removes
  // and the sub-expression flag. The last two are set to 0 and true because an addendum without
  // rules has 2 and false, so a value that wasn't copied would be noticed.
  file_type->ignorable = {QEL_STR(u"^#"), QEL_STR(u"a.*b"), QEL_STR(u"1-2"), QEL_STR(u"x(y)"), 0, true};
  QelSmartPtr<QelTextDiffMerge::SFileAddendum> addendum;
  QxTextDocumentOptions::make_file_addendum(addendum, *set, file_type.get());
  ASSERT_TRUE(addendum);
  EXPECT_EQ(bytes(addendum->ignore_lines_matching), "^#");
  EXPECT_EQ(bytes(addendum->ignore_lines_covered_by_multiline_pattern), "a.*b");
  EXPECT_EQ(bytes(addendum->columns_to_ignore), "1-2");
  EXPECT_EQ(bytes(addendum->lines_filter), "x(y)");
  EXPECT_EQ(addendum->lines_filter_removes, 0);
  EXPECT_TRUE(addendum->lines_filter_use_sub_expression);

  // Off, or without file-type options: a fresh addendum each time.
  get_text_document_options(*set)->comparison.ignore_ignorable_lines = false;
  // The first pass has file-type options but ignoring switched off. The second has ignoring on
  // again but a null source. Each pass thus tests one reason for leaving the rules out. The casts
  // give both list elements the same type, which the braced list needs.
  for (const QxBvTextFileTypeOptions* source : {static_cast<const QxBvTextFileTypeOptions*>(file_type.get()),
                                                static_cast<const QxBvTextFileTypeOptions*>(nullptr)}) {
    QelTextDiffMerge::SFileAddendum* before = addendum.get();
    QxTextDocumentOptions::make_file_addendum(addendum, *set, source);
    ASSERT_TRUE(addendum);
    // The addendum from the previous call must be replaced, not refilled, or rules from an earlier
    // file could remain in it.
    EXPECT_NE(addendum.get(), before);
    EXPECT_TRUE(addendum->ignore_lines_matching.is_empty());
    EXPECT_TRUE(addendum->columns_to_ignore.is_empty());
    EXPECT_EQ(addendum->lines_filter_removes, 2);
    EXPECT_FALSE(addendum->lines_filter_use_sub_expression);
    // Switches ignoring back on for the second pass, so that there the null source alone accounts
    // for the empty rules.
    get_text_document_options(*set)->comparison.ignore_ignorable_lines = true;
  }
}

// Checks the member tables of both classes. It needs no registered type, so it runs without the
// fixture.
TEST(TextOptionTables, RowsAreInNameOrder) {
  QelSerializableSmartPtr<QxBvTextDiffOptions> diff(new QxBvTextDiffOptions);
  QelSerializableSmartPtr<QxBvTextFileTypeOptions> file_type(new QxBvTextFileTypeOptions);
  for (const SQelTypeDescription* table : {diff->get_member_table(), file_type->get_member_table()}) {
    // Passed by address to rows_sorted and printed if the check fails, to help find the row that
    // is out of order.
    uint32_t first = 0;
    EXPECT_TRUE(table->rows_sorted(&first)) << first;
  }
}

}  // namespace
