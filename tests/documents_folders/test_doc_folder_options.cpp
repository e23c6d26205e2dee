// The folder document type's comparison options: their XML as xmllint reads
// it, the order of the sections and the first failing one, copies of the
// rules sets, equality and aspect 1, the script members, and the "folders"
// member every option set holds.
#include "documents/folders/doc_folder_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/core/qel_error_codes.h"
#include "options/filetypes/options_document_types.h"
#include "options/folders/options_merge_rules.h"
#include "options/options_test_xml.h"
#include "options/sets/options_all_documents.h"
#include "vfs/vfs_test_interpreter.h"
#include "xml/xml_serializable_script.h"

namespace {

using options_test::bytes;
using options_test::ParsedDocument;
using options_test::thrown_code;
using options_test::xpath;
using Options = QxBvFoldersDiffOptions;
using Rules = SQxBivaneRulesSet;

constexpr auto saved = &options_test::saved_object;
constexpr auto loaded = &options_test::loaded_object;
constexpr auto replaced = &options_test::replaced_once;

// The element renamed, its end tag too when it has one.
std::string renamed(const std::string& text, const std::string& name, const std::string& other) {
  std::string out = replaced(text, "<" + name + " ", "<" + other + " ");
  const std::string end = "</" + name + ">";
  if (out.find(end) != std::string::npos) out = replaced(out, end, "</" + other + ">");
  return out;
}

QelSerializableSmartPtr<Options> make() { return QelSerializableSmartPtr<Options>(new Options); }

// A record whose three sections all differ from the defaults, the rules
// sets and the filters included.
QelSerializableSmartPtr<Options> changed() {
  QelSerializableSmartPtr<Options> options = make();
  options->display.show_mime = true;
  options->display.sort_column = SFolderDisplayOptions::kDate;
  options->display.font = QEL_STR(u"Monospace 9");
  options->comparison.use_size = true;
  options->comparison.date_comparison_method = 3;
  options->comparison.date_diff = 7200;
  options->comparison.filters_options.names_filters.include_list = QEL_STR(u"*.c;*.h");
  options->comparison.filters_options.names_filters.exclude_list = QEL_STR(u"build/");
  options->comparison.filters_options.ignore_hidden = true;
  options->comparison.two_way_rules->rules[Rules::kAlways] = {Rules::kMimic, QelRole::right};
  options->comparison.three_way_rules->rules[Rules::kAbsent] = {Rules::kNone, QelRole::undefined};
  options->reports.generate_identical = true;
  options->reports.summary = false;
  return options;
}

TEST(FolderOptions, SectionsInOrderWithTheForceFlag) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  QelSerializableSmartPtr<Options> options = make();
  const std::string fresh = saved(*options, false);
  EXPECT_EQ(xpath(fresh, "concat(name(/o/*[1]), \",\", name(/o/*[2]), \",\", name(/o/*[3]), \",\", count(/o/*))"),
            "display,comparison,reports,3");
  // Unforced, the display leaves out what equals the writer's defaults but
  // keeps use_font, whose fresh false is not the reader's default.
  EXPECT_EQ(xpath(fresh, "count(/o/display/@show_marker | /o/display/@sort_ascending | /o/display/@sort_column_id)"),
            "0");
  EXPECT_EQ(xpath(fresh, "string(/o/display/@use_font)"), "no");
  EXPECT_EQ(xpath(fresh, "concat(name(/o/comparison/*[1]), \",\", name(/o/comparison/*[2]), \",\","
                         " name(/o/comparison/*[3]))"),
            "filters_options,two_way_rules,three_way_rules");
  EXPECT_EQ(xpath(fresh, "count(/o/reports/@*)"), "7");
  // Forced: every display key, the defaults included.
  const std::string forced = saved(*options, true);
  EXPECT_EQ(xpath(forced, "count(/o/display/@show_marker | /o/display/@sort_ascending | /o/display/@sort_column_id)"),
            "3");
  EXPECT_GT(std::stoi(xpath(forced, "count(//@*)")), std::stoi(xpath(fresh, "count(//@*)")));
  // An empty name writes into the parent itself.
  XmlSerializer serializer;
  XmlSerializer::Node* top = nullptr;
  ASSERT_EQ(serializer.begin_element(nullptr, QEL_STR(u"folders"), &top), QEL_OK);
  ASSERT_EQ(options->save(serializer, QelDescStr(), top, false), QEL_OK);
  serializer.end_element(top);
  EXPECT_EQ(xpath(bytes(serializer.to_text()), "concat(count(/folders/*), name(/folders/*[1]))"), "3display");
}

// The stored form (unforced) reads back whole; the forced form is the full
// one, whose dates are texts.
TEST(FolderOptions, ChangedRecordsRoundTripThroughAClassMadeByName) {
  QelSerializableSmartPtr<Options> options = changed();
  const std::string text = saved(*options, false);
  QelSerializableSmartPtr<IQxConfigurationObject> back(
      qel_object_cast<IQxConfigurationObject>(wxCreateDynamicObject(wxT("QxBvFoldersDiffOptions"))));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->IsKindOf(wxClassInfo::FindClass(wxT("IQxConfigurationObject"))));
  ASSERT_EQ(loaded(*back, text), QEL_OK) << text;
  EXPECT_TRUE(back->is_equal(*options)) << text;
  EXPECT_FALSE(back->is_equal(*make()));
}

// Reading stops at the first failing section: those before it keep what
// they read, those after it what they held.
TEST(FolderOptions, LoadStopsAtTheFirstFailingSection) {
  const std::string text = saved(*changed(), false);
  struct Case {
    const char* name;
    std::string text;
    int32_t code;
    bool display_read, comparison_read, reports_read;
  };
  const Case cases[] = {
      {"whole", text, QEL_OK, true, true, true},
      {"no display", renamed(text, "display", "other"), QEL_ERR_XML_NODE, false, false, false},
      {"no comparison", renamed(text, "comparison", "other"), QEL_ERR_XML_NODE, true, false, false},
      {"no reports", renamed(text, "reports", "other"), QEL_ERR_XML_NODE, true, true, false},
      // A mandatory member: the criteria read before it change, the
      // filters and rules sets after it do not.
      {"no date method", replaced(text, " date_comparison_method=\"3\"", ""), QEL_ERR_BAD_FORMAT, true, false, false},
      {"no reports member", replaced(text, " summary=\"no\"", ""), QEL_ERR_BAD_FORMAT, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelSerializableSmartPtr<Options> target = make();
    EXPECT_EQ(loaded(*target, c.text), c.code) << c.text;
    EXPECT_EQ(target->display.show_mime, c.display_read);
    EXPECT_EQ(bytes(target->comparison.filters_options.names_filters.include_list), c.comparison_read ? "*.c;*.h" : "");
    EXPECT_EQ(target->comparison.two_way_rules->rules[Rules::kAlways].action, c.comparison_read ? Rules::kMimic : Rules::kNone);
    EXPECT_EQ(target->reports.generate_identical, c.reports_read);
  }
  // The date method's absence leaves the members read before it changed.
  QelSerializableSmartPtr<Options> target = make();
  EXPECT_EQ(loaded(*target, replaced(text, " date_comparison_method=\"3\"", "")), QEL_ERR_BAD_FORMAT);
  EXPECT_TRUE(target->comparison.use_size);
  EXPECT_EQ(target->comparison.date_comparison_method, 2);
  // No element at all.
  ParsedDocument document("<o/>");
  EXPECT_EQ(make()->load(document.serializer(), QEL_STR(u"absent"), document.top()), QEL_ERR_XML_NODE);
}

TEST(FolderOptions, CopiesOwnTheirRulesSets) {
  QelSerializableSmartPtr<Options> source = changed();
  source->comparison.time_shifts.right = -3600;
  QelSerializableSmartPtr<Options> target = make();
  Rules* two_way = target->comparison.two_way_rules.get();
  target->assign(*source);
  EXPECT_TRUE(target->is_equal(*source));
  EXPECT_EQ(target->comparison.time_shifts.right, -3600);
  // The rules went into the target's own sets.
  EXPECT_EQ(target->comparison.two_way_rules.get(), two_way);
  source->comparison.two_way_rules->rules[Rules::kAlways] = {Rules::kNone, QelRole::undefined};
  EXPECT_EQ(target->comparison.two_way_rules->rules[Rules::kAlways].action, Rules::kMimic);
  EXPECT_FALSE(target->is_equal(*source));

  Options copy(*target);
  EXPECT_TRUE(copy.is_equal(*target));
  EXPECT_NE(copy.comparison.three_way_rules.get(), target->comparison.three_way_rules.get());
  QelSerializableSmartPtr<IQxConfigurationObject> clone = IQxConfigurationObject::clone(*target, true);
  ASSERT_TRUE(clone);
  EXPECT_TRUE(clone->is_equal(*target));

  // Another class: assignment, transfer and equality refuse it and change
  // nothing; the aspect answers false.
  QelSerializableSmartPtr<Rules> other(new Rules);
  EXPECT_EQ(thrown_code([&] { target->assign(*other); }), QEL_ERR_TYPE);
  EXPECT_EQ(thrown_code([&] { target->transfer(*other); }), QEL_ERR_TYPE);
  EXPECT_EQ(thrown_code([&] { (void)target->is_equal(*other); }), QEL_ERR_TYPE);
  EXPECT_FALSE(target->is_aspect_equal(*other, 1));
  EXPECT_TRUE(target->is_equal(copy));
}

// Aspect 1 is what decides the identities a comparison computes; full
// equality covers every section.
TEST(FolderOptions, EqualityAndAspectOne) {
  struct Case {
    const char* name;
    std::function<void(Options&)> change;
    bool aspect_equal;
  };
  const Case cases[] = {
      {"nothing", [](Options&) {}, true},
      {"time shifts under a date rule", [](Options& o) { o.comparison.time_shifts.left = 60; }, false},
      {"display", [](Options& o) { o.display.show_size = false; }, true},
      {"reports", [](Options& o) { o.reports.details = false; }, true},
      {"filters", [](Options& o) { o.comparison.filters_options.display_identical = false; }, true},
      {"names filter", [](Options& o) { o.comparison.filters_options.names_filters.exclude_list = QEL_STR(u"*/"); },
       true},
      {"rules", [](Options& o) { o.comparison.three_way_rules->rules[Rules::kAdded] = {Rules::kNone, QelRole::undefined}; }, true},
      {"names case", [](Options& o) { o.comparison.compare_names_sensitively = false; }, true},
      {"contents if unsure", [](Options& o) { o.comparison.compare_contents_if_unsure = false; }, true},
      {"size rule", [](Options& o) { o.comparison.use_size = true; }, false},
      {"date difference", [](Options& o) { o.comparison.date_diff = 1; }, false},
      {"md5", [](Options& o) { o.comparison.use_md5 = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelSerializableSmartPtr<Options> a = make(), b = make();
    c.change(*b);
    const bool unchanged = std::string(c.name) == "nothing";
    EXPECT_EQ(a->is_equal(*b), unchanged);
    EXPECT_EQ(b->is_equal(*a), unchanged);
    EXPECT_EQ(a->is_aspect_equal(*b, 1), c.aspect_equal);
    EXPECT_FALSE(a->is_aspect_equal(*b, 0));
    EXPECT_FALSE(a->is_aspect_equal(*b, 2));
  }
  // The time shifts count for aspect 1 only while a date rule is set on
  // the record asked.
  QelSerializableSmartPtr<Options> a = make(), b = make();
  for (Options* o : {a.get(), b.get()}) {
    o->comparison.different_date_mean_different_files = false;
    o->comparison.equal_date_mean_equal_files = false;
  }
  b->comparison.time_shifts.ancestor = 7;
  EXPECT_TRUE(a->is_aspect_equal(*b, 1));
  EXPECT_FALSE(a->is_equal(*b));
  a->comparison.equal_date_mean_equal_files = true;
  b->comparison.equal_date_mean_equal_files = true;
  EXPECT_FALSE(a->is_aspect_equal(*b, 1));
}

// --- scripts ----------------------------------------------------------------------------

class FolderOptionScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(install_serialization_classes(interpreter.instance(), nullptr), 0);
    ASSERT_EQ(install_folder_option_classes(interpreter.instance(), nullptr), 0);
    QelVariant value;
    interpreter.stack().runtime()->store_object(value, options.get());
    int32_t code = 0;
    static_cast<QelInterpretObject*>(interpreter.instance().get_global_object())
        ->define_member(code, SQelMemberName::from_text(QEL_STR(u"folders")), value, 0);
    ASSERT_EQ(code, 0);
  }
  std::string run(const std::string& script) { return vfs_test::run_script(interpreter.instance(), script); }

  QelSerializableSmartPtr<Options> options = make();
  vfs_test::Interpreter interpreter;
};

TEST_F(FolderOptionScripts, TheThreeSectionsByTheirScriptNames) {
  // The members are the sections' paths.
  EXPECT_EQ(run("var sections = {}; for (var n in folders) sections[n.split('.')[0]] = 1;"
                " var names = []; for (var s in sections) names.push(s); names.sort().join()"),
            "comparison,display,reports");
  EXPECT_EQ(run("folders['comparison.different_size_mean_different_files'] = true;"
                " folders['comparison.filters_options.names_filters.exclude_list'] = 'obj/';"
                " folders['comparison.time_shifts.result'] = 30; folders['display.sort_column'] = 'path';"
                " folders['reports.generate_orphans'] = true;"
                " [folders['display.sort_column'], folders['comparison.three_way_rules'].removed,"
                " folders['comparison.background_comparison'], typeof folders['comparison.use_md5']].join()"),
            "path,delete,true,undefined");
  EXPECT_TRUE(options->comparison.use_size);
  EXPECT_EQ(bytes(options->comparison.filters_options.names_filters.exclude_list), "obj/");
  EXPECT_EQ(options->comparison.time_shifts.result, 30);
  EXPECT_EQ(options->display.sort_column, SFolderDisplayOptions::kPath);
  EXPECT_TRUE(options->reports.generate_orphans);
  // The rules sets are the record's own objects.
  EXPECT_EQ(run("var rules = folders['comparison.two_way_rules']; rules.always = 'copy:left'; rules.always"),
            "copy:left");
  EXPECT_EQ(options->comparison.two_way_rules->rules[Rules::kAlways].action, Rules::kCopy);
  // Read-only: a write is refused and changes nothing.
  options->set_read_only(true, true);
  EXPECT_NE(run("try { folders['reports.summary'] = false; 'written' } catch (x) { x.message }"), "written");
  EXPECT_TRUE(options->reports.summary);
  EXPECT_NE(run("try { folders['comparison.two_way_rules'].always = 'keep'; 'written' } catch (x) { x.message }"),
            "written");
  EXPECT_EQ(options->comparison.two_way_rules->rules[Rules::kAlways].action, Rules::kCopy);
}

// --- the option set ---------------------------------------------------------------------

TEST(FolderOptionsInSets, EverySetHoldsTheFoldersMember) {
  const SQxRegisteredDocumentType& entry = qx_folders_document_options_entry();
  EXPECT_EQ(&entry, qx_find_document_type(QEL_STR(u"folders")));
  EXPECT_EQ(entry.options_class, wxCLASSINFO(QxBvFoldersDiffOptions));
  EXPECT_EQ(entry.file_type_options_class, nullptr);
  EXPECT_TRUE(entry.compares_collections);
  EXPECT_EQ(bytes(entry.label), "Folder Document");
  EXPECT_EQ(bytes(entry.short_label), "Browser");

  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
  QxBvFoldersDiffOptions* folders = get_folder_options_from_config(*set);
  ASSERT_NE(folders, nullptr);
  EXPECT_TRUE(folders->is_equal(*make()));
  // The same member at every request; no file-type member for folders.
  EXPECT_EQ(get_folder_options_from_config(*set), folders);
  EXPECT_FALSE(set->default_file_types->get_member(QEL_STR(u"folders"), true));

  // The set's XML carries the member; a copy of the set reads it back.
  folders->comparison.filters_options.names_filters.exclude_list = QEL_STR(u"*.o;*/");
  folders->display.show_date = false;
  XmlSerializer serializer;
  ASSERT_EQ(set->save(serializer, QEL_STR(u"set"), nullptr, false), QEL_OK);
  const std::string text = bytes(serializer.to_text());
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> back(new SQxBivaneAllDocumentsOptions);
  ParsedDocument document(text);
  ASSERT_EQ(back->load(document.serializer(), QelDescStr(), document.top()), QEL_OK) << text;
  QxBvFoldersDiffOptions* read = get_folder_options_from_config(*back);
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->is_equal(*folders)) << text;
  // A deep copy of the set holds a copy of its own.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> copy(new SQxBivaneAllDocumentsOptions);
  *copy = *set;
  QxBvFoldersDiffOptions* copied = get_folder_options_from_config(*copy);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, folders);
  EXPECT_TRUE(copied->is_equal(*folders));
}

}  // namespace
