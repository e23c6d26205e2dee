// Option sets: declarations, copies and comparisons, the XML form judged by
// xmllint, the migration of older layouts, the document-options lookups and
// the script view.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/core/qel_error.h"
#include "options/filetypes/options_document_options.h"
#include "options/sets/options_all_documents.h"
#include "options_test_exports.h"
#include "options_test_file_types.h"
#include "options_test_filter.h"
#include "options_test_xml.h"
#include "script/qel_scriptable.h"
#include "vfs/vfs_test_interpreter.h"
#include "xml/xml_serializable_script.h"

namespace {

using options_test::bytes;
using options_test::ParsedDocument;
using options_test::utf8;
using Set = SQxBivaneAllDocumentsOptions;
using SetPtr = QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions>;

// xmllint's answer; the expression's quotes may be single ones.
std::string xpath(const std::string& document, std::string expression) {
  // The expression is taken by value, so the swap works on a copy. Each single quote becomes a
  // double one, so no expression passed here can hold an apostrophe as part of a literal.
  for (char& c : expression)
    if (c == '\'') c = '"';
  return options_test::xpath(document, expression);
}

using options_test::thrown_code;

// Null when create is false and the set holds no options of that type yet; with create the options
// are made and kept, so a plain lookup changes the set. The static cast is unchecked: key has to
// name a test document type whose options are TestDocumentTypeOptions. The set owns the object.
TestDocumentTypeOptions* typed_options(Set& set, const char16_t* key, bool create = true) {
  return static_cast<TestDocumentTypeOptions*>(set.get_document_type_options(QelDescStr(key), create).get());
}

// Nothing is sorted here: the expected strings in the tests rely on the order get_keys gives.
// Declared keys are listed even where no object has been made for them.
std::string keys_of(QxConfig& collection) {
  QxConfig::KeyList keys;
  collection.get_keys(keys);
  std::string out;
  for (const QelDescStr& key : keys) out += (out.empty() ? "" : ",") + bytes(key);
  return out;
}

// The set written as the element "options".
std::string xml_of(Set& set, bool force = false) {
  XmlSerializer out;
  // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed save
  // the text written so far is still returned, and the caller's checks run on it.
  EXPECT_EQ(set.save(out, QEL_STR(u"options"), nullptr, force), QEL_OK);
  return bytes(out.to_text());
}

// The default display record's element, and a set's two mandatory members.
std::string display_xml() {
  XmlSerializer out;
  EXPECT_EQ(write_text_display_options(out, nullptr, QEL_STR(u"display_options"), STextDisplayOptions(), false),
            QEL_OK);
  return bytes(out.to_text());
}
// Both elements are needed for a load to succeed, and the shared cache passes with its filters
// child alone: file types may be absent. MissingMembers checks this by leaving out one or the
// other.
std::string mandatory_members() {
  return display_xml() + "<shared_options_cache><filters/></shared_options_cache>";
}

// Registers the test document types and export classes before a test builds its first set, because
// the collections of a new set are declared from them. SetUp runs again for each test in the
// process, so both calls must stand being repeated.
class OptionSets : public ::testing::Test {
 protected:
  void SetUp() override {
    test_document_types();
    register_test_export_classes();
  }
};

TEST_F(OptionSets, NewSetDeclaresItsCollections) {
  SetPtr set(new Set);
  EXPECT_TRUE(qx_is_null_guid(set->unique_id));
  EXPECT_EQ(set->isolation, SQxBivaneSharedOptionsIsolation(false));
  // These are keys only. A collection announces what it can hold, and the object behind a key is
  // made when it is asked for with create.
  EXPECT_EQ(keys_of(*set->export_options), "html_export,status,unixpatch_export,unixpatch_import,xml_export");
  EXPECT_EQ(keys_of(*set->typed), "binaries,folders,images,texts");
  // The folder type has no default file-type options.
  EXPECT_EQ(keys_of(*set->default_file_types), "binaries,images,texts");
  // Has to come before the next check, which makes the options: "texts" is among the declared
  // keys, yet a lookup without create finds nothing.
  EXPECT_EQ(typed_options(*set, u"texts", false), nullptr);
  ASSERT_NE(typed_options(*set, u"texts"), nullptr);
  EXPECT_NE(qel_object_cast<QxBvTextFileTypeOptions>(set->default_file_types->get_member(QEL_STR(u"texts"), true).get()),
            nullptr);
  EXPECT_NE(qel_object_cast<QxBivaneDocumentHtmlExportOptions>(
                set->export_options->get_member(QEL_STR(u"html_export"), true).get()),
            nullptr);
  // compare gives 0 for equal strings. This is the name scripts use for the class in
  // ScriptConstructorAndView, not the C++ one.
  EXPECT_EQ(set->get_class_name().compare(QEL_STR(u"OptionsSet")), 0);
}

// The source gets a value of its own in each part that is checked later, so a part that a copy
// skips shows up as a difference. The deep copy must equal the source and then change
// independently; the shallow one leaves the export options alone.
TEST_F(OptionSets, DeepAndShallowCopies) {
  SetPtr source(new Set);
  source->unique_id = QelGuid::create_new();
  source->preferred_name = QEL_STR(u"Work");
  source->display.wrap_lines = false;
  source->reports.css = 2;
  source->isolation.filters = true;
  typed_options(*source, u"texts")->level = 3;
  static_cast<QxBivaneDocumentXmlExportOptions*>(source->export_options->get_member(QEL_STR(u"xml_export"), true).get())
      ->title = QEL_STR(u"t");
  source->shared.file_types->set_member_by_number(0, make_file_type(test_document_types().texts, "*.c").get());
  const auto default_text = [](Set& set) {
    return static_cast<QxBvTextFileTypeOptions*>(set.default_file_types->get_member(QEL_STR(u"texts"), true).get());
  };
  default_text(*source)->tab = 2;

  SetPtr deep(new Set);
  *deep = *source;
  EXPECT_TRUE(deep->is_equal(*source));
  EXPECT_EQ(deep->isolation, source->isolation);
  EXPECT_EQ(deep->reports.css, 2);
  // The copy owns its members.
  typed_options(*deep, u"texts")->level = 4;
  // Level 4 went into the copy only. Had the copy shared the object, the source would read 4 here
  // instead of 3.
  EXPECT_EQ(typed_options(*source, u"texts")->level, 3);
  default_text(*deep)->tab = 8;
  EXPECT_EQ(default_text(*source)->tab, 2);
  EXPECT_FALSE(deep->is_equal(*source));

  SetPtr shallow(new Set);
  shallow->assign_shallow(*source);
  EXPECT_EQ(shallow->unique_id, source->unique_id);
  EXPECT_EQ(typed_options(*shallow, u"texts")->level, 3);  // cloned, the target had none
  EXPECT_EQ(shallow->shared.file_types->count(), 1u);
  EXPECT_EQ(default_text(*shallow)->tab, 2);
  // Even the shallow copy has its own default file-type object: the tab value 2 is the same, the
  // address is not.
  EXPECT_NE(default_text(*shallow), default_text(*source));
  EXPECT_TRUE(shallow->isolation.filters);
  // Export stays as it was: unequal in full, equal in mode 2.
  EXPECT_FALSE(shallow->is_equal(*source));
  // The source's xml_export title "t" never reached the shallow copy. Mode 2 leaves export options
  // out of the comparison, so this passes only if the other parts were all carried over.
  EXPECT_TRUE(shallow->compare(*source, 2));

  // Another class anywhere: QEL_ERR_TYPE.
  SQxBivaneSharedDocumentsOptions other;
  EXPECT_EQ(thrown_code([&] { shallow->assign(other); }), QEL_ERR_TYPE);
  EXPECT_EQ(thrown_code([&] { shallow->transfer(other); }), QEL_ERR_TYPE);
  // The cast selects the interface's is_equal, which accepts any configuration object, so the
  // wrong class is noticed at run time and reported by a throw rather than by returning false.
  EXPECT_EQ(thrown_code([&] { (void)static_cast<IQxConfigurationObject&>(*shallow).is_equal(other); }), QEL_ERR_TYPE);
  EXPECT_EQ(thrown_code([&] { (void)shallow->is_equivalent(other, 1); }), QEL_ERR_TYPE);
}

TEST_F(OptionSets, ComparisonByMode) {
  // Each row changes one thing in the second set of an equal pair and gives the answer expected of
  // compare in modes 0, 1 and 2. Mode 0 notices every change in the table. Mode 1 notices just the
  // typed level and the file types. Mode 2 notices everything but the export options. A new member
  // of the set needs a row that fixes which modes see it.
  struct Case {
    const char* what;
    std::function<void(Set&)> change;
    bool mode0, mode1, mode2;
  } cases[] = {
      {"name", [](Set& s) { s.preferred_name = QEL_STR(u"other"); }, false, true, false},
      {"identity", [](Set& s) { s.unique_id = QelGuid::create_new(); }, false, true, false},
      {"display", [](Set& s) { s.display.show_margin = false; }, false, true, false},
      {"export",
       [](Set& s) {
         static_cast<QxBivaneDocumentXmlExportOptions*>(s.export_options->get_member(QEL_STR(u"xml_export"), true).get())
             ->title = QEL_STR(u"x");
       },
       false, true, true},
      {"typed note", [](Set& s) { typed_options(s, u"texts")->note = QEL_STR(u"n"); }, false, true, false},
      {"typed level", [](Set& s) { typed_options(s, u"texts")->level = 9; }, false, false, false},
      {"file types", [](Set& s) { s.shared.file_types->set_member_by_number(0, make_file_type(test_document_types().texts, "*.c").get()); },
       false, false, false},
      {"reports", [](Set& s) { s.reports.legend = false; }, false, true, false},
      {"isolation", [](Set& s) { s.isolation.file_types_options = true; }, false, true, false},
      {"display's unsaved flag", [](Set& s) { s.display.reserved_flag = false; }, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetPtr a(new Set), b(new Set);
    // The identity counts in modes 0 and 2, so both sets share one GUID; the "identity" row then
    // gives the second set another.
    a->unique_id = b->unique_id = QelGuid::create_new();
    // Both sets get their text options beforehand, so the "typed note" and "typed level" rows
    // compare two existing objects that differ in one field, not an object with a missing one.
    typed_options(*a, u"texts");
    typed_options(*b, u"texts");
    // Without an equal pair to start from, the results after the change would say nothing, so a
    // failure here ends the whole test, including the remaining rows.
    ASSERT_TRUE(a->compare(*b, 0));
    c.change(*b);
    EXPECT_EQ(a->compare(*b, 0), c.mode0);
    EXPECT_EQ(a->compare(*b, 1), c.mode1);
    EXPECT_EQ(a->compare(*b, 2), c.mode2);
  }
}

TEST_F(OptionSets, SharedListsDiffer) {
  SetPtr a(new Set), b(new Set);
  EXPECT_FALSE(a->shared_lists_differ(*b));
  // Inactive loading filters and saving filters do not count.
  add_test_filter(*b->shared.filters.saving, "s");
  // The last argument, 0, makes this filter inactive. The second set now has one saving filter and
  // one inactive loading filter against none in the first, and still counts as the same.
  add_test_filter(*b->shared.filters.loading, "off", 0);
  EXPECT_FALSE(a->shared_lists_differ(*b));
  add_test_filter(*b->shared.filters.loading, "on");
  EXPECT_TRUE(a->shared_lists_differ(*b));
  // A fresh set, because the second one already differs by its active filter and would hide
  // whether a file type alone is enough.
  SetPtr c(new Set);
  c->shared.file_types->set_member_by_number(0, make_file_type(test_document_types().texts, "*.c").get());
  EXPECT_TRUE(a->shared_lists_differ(*c));
}

TEST_F(OptionSets, CopyForOneDocumentType) {
  SetPtr source(new Set);
  source->preferred_name = QEL_STR(u"src");
  typed_options(*source, u"texts")->level = 1;
  typed_options(*source, u"binaries")->level = 2;
  SetPtr target(new Set);
  typed_options(*target, u"binaries")->level = 7;
  // The copy goes from the object called to the argument. The target takes the general members,
  // such as the name, and the options of the type asked for: its texts become 1, while its
  // binaries keep 7 although the source has 2.
  source->copy_for_document_type(*target, QEL_STR(u"texts"));
  EXPECT_EQ(typed_options(*target, u"texts")->level, 1);
  EXPECT_EQ(typed_options(*target, u"binaries")->level, 7);
  EXPECT_EQ(bytes(target->preferred_name), "src");
  // The folder type takes every document type's options.
  source->copy_for_document_type(*target, QEL_STR(u"folders"));
  EXPECT_EQ(typed_options(*target, u"binaries")->level, 2);
}

TEST_F(OptionSets, CompleteDefaultsAndReset) {
  SetPtr set(new Set);
  set->complete_defaults();
  EXPECT_FALSE(qx_is_null_guid(set->unique_id));
  EXPECT_EQ(bytes(set->display.default_font), "Monospace 10");
  const QelGuid first = set->unique_id;
  set->complete_defaults();
  // Completing is repeatable: an identity that is already set must be kept, or references to the
  // set by GUID would be lost.
  EXPECT_EQ(set->unique_id, first);

  // The hook is global and outlives this test, so it has to be cleared again below. The check
  // between is an EXPECT, which lets the clearing run even when it fails; a hook left in place
  // would turn the later "Monospace 10" into "Monospace 12".
  qx_set_gui_font_size_hook([]() -> int32_t { return 12; });
  EXPECT_EQ(bytes(qx_default_text_font()), "Monospace 12");
  qx_set_gui_font_size_hook(nullptr);

  set->preferred_name = QEL_STR(u"mine");
  set->isolation.file_types_options = true;
  set->reports.legend = false;
  set->display.show_margin = false;
  typed_options(*set, u"texts")->level = 5;
  // Made only so that the reset has an export object to drop; otherwise the null found afterwards
  // would prove nothing.
  set->export_options->get_member(QEL_STR(u"status"), true);
  set->reset();
  // A reset set is a new set: it gets another identity at once instead of being left without one.
  EXPECT_NE(set->unique_id, first);
  EXPECT_TRUE(set->preferred_name.is_empty());
  EXPECT_TRUE(set->display.show_margin);
  EXPECT_EQ(bytes(set->display.default_font), "Monospace 10");
  // Read without create, and before the level check below makes the options again. The reset drops
  // the objects but keeps the keys declared, so the level is back at 0 on the next request.
  EXPECT_EQ(typed_options(*set, u"texts", false), nullptr);
  EXPECT_EQ(keys_of(*set->typed), "binaries,folders,images,texts");
  EXPECT_EQ(set->export_options->get_member(QEL_STR(u"status")).get(), nullptr);
  EXPECT_EQ(typed_options(*set, u"texts")->level, 0);
  // Isolation and report options are not part of the reset: both keep the values given before it,
  // unlike the name, the display record and the typed options.
  EXPECT_TRUE(set->isolation.file_types_options);
  EXPECT_FALSE(set->reports.legend);
}

TEST_F(OptionSets, WrittenAndReadBack) {
  SetPtr set(new Set);
  set->complete_defaults();
  set->preferred_name = QEL_STR(u"Work");
  set->isolation.filters = true;
  typed_options(*set, u"texts")->level = 3;
  static_cast<QxBivaneDocumentXmlExportOptions*>(set->export_options->get_member(QEL_STR(u"xml_export"), true).get())
      ->title = QEL_STR(u"report");
  set->shared.file_types->set_member_by_number(0, make_file_type(test_document_types().texts, "*.c", "C").get());
  const std::string text = xml_of(*set);
  // The root node of a well-formed document is never empty, so an empty answer means the tool did
  // not run. Stopping here avoids a row of misleading failures below.
  ASSERT_FALSE(xpath(text, "/").empty()) << "xmllint is missing";
  // The order of the children, and the export item carrying its object.
  EXPECT_EQ(xpath(text, "count(/options/*)"), "7") << text;
  EXPECT_EQ(xpath(text, "name(/options/*[1])"), "document_types");
  EXPECT_EQ(xpath(text, "name(/options/*[2])"), "export_options");
  EXPECT_EQ(xpath(text, "name(/options/*[3])"), "display_options");
  EXPECT_EQ(xpath(text, "name(/options/*[7])"), "default_file_types_options");
  EXPECT_EQ(xpath(text, "string(/options/@unique_id)"), bytes(set->unique_id.to_string()));
  // Typed options sit in a value element inside their item, whereas an export item, checked next,
  // carries class and attributes itself. A reader has to treat the two collections differently.
  EXPECT_EQ(xpath(text, "string(/options/document_types/item[@key='texts']/value/@level)"), "3");
  EXPECT_EQ(xpath(text, "string(/options/export_options/item[@key='xml_export']/@class)"),
            "QxBivaneDocumentXmlExportOptions");
  EXPECT_EQ(xpath(text, "string(/options/export_options/item[@key='xml_export']/@file_report_title)"), "report");
  EXPECT_EQ(xpath(text, "string(/options/shared_options_isolation/@filters)"), "yes");
  EXPECT_EQ(xpath(text, "string(/options/shared_options_cache/file_types_options/item/value/@label)"), "C");

  SetPtr read(new Set);
  ParsedDocument document(text);
  ASSERT_EQ(read->load(document.serializer(), QelDescStr(), document.top()), QEL_OK);
  EXPECT_TRUE(read->is_equal(*set));
  // Written again, the same text.
  EXPECT_EQ(xml_of(*read), text);

  // The exporters' form: one document type's options as the element.
  XmlSerializer out;
  ASSERT_EQ(set->write_document_type_options(out, QEL_STR(u"text_options"), nullptr, false, QEL_STR(u"texts")), QEL_OK);
  // The named element holds the options directly, without the item and value elements that the
  // set's own document_types collection puts around them.
  EXPECT_EQ(bytes(out.to_text()), "<text_options level=\"3\" />");
}

TEST_F(OptionSets, MissingMembers) {
  const struct {
    const char* what;
    std::string xml;
    int32_t code;
  } cases[] = {
      {"no display", "<options><shared_options_cache><filters/></shared_options_cache></options>", QEL_ERR_BAD_FORMAT},
      {"no shared lists", "<options>" + display_xml() + "</options>", QEL_ERR_BAD_FORMAT},
      {"only the mandatory", "<options>" + mandatory_members() + "</options>", QEL_OK},
      {"isolation without filters",
       "<options>" + mandatory_members() + "<shared_options_isolation file_types_options='yes'/></options>",
       QEL_ERR_BAD_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetPtr set(new Set);
    // Values that differ from a new set's are put in before the load. If the load reset absent
    // members to their defaults, the checks after it would find those instead.
    set->preferred_name = QEL_STR(u"kept");
    set->reports.css = 1;
    set->isolation.filters = true;
    set->default_file_types->get_member(QEL_STR(u"texts"), true);
    ParsedDocument document(c.xml);
    EXPECT_EQ(set->load(document.serializer(), QelDescStr(), document.top()), c.code);
    if (c.code != QEL_OK) {
      // A failed load reports by its code alone and leaves no error description behind. What the
      // set holds after a failure is not checked, hence the continue.
      EXPECT_TRUE(options_test::description_cleared());
      continue;
    }
    // Absent members keep their values; no identity stays unset.
    EXPECT_EQ(bytes(set->preferred_name), "kept");
    EXPECT_EQ(set->reports.css, 1);
    EXPECT_TRUE(set->isolation.filters);
    EXPECT_NE(set->default_file_types->get_member(QEL_STR(u"texts")).get(), nullptr);
    EXPECT_TRUE(qx_is_null_guid(set->unique_id));
    // Once completed, the identity survives a save and a read.
    set->complete_defaults();
    SetPtr again(new Set);
    ParsedDocument written(xml_of(*set));
    ASSERT_EQ(again->load(written.serializer(), QelDescStr(), written.top()), QEL_OK);
    EXPECT_EQ(again->unique_id, set->unique_id);
  }
}

TEST_F(OptionSets, OlderLayoutsMovedFirst) {
  // "filters" replaces what "file_comparison_options/filters" moved there.
  const std::string text = "<options>" + display_xml() +
                           "<file_comparison_options><filters><loading><item class='OptionsTestFilter' name='old'/>"
                           "</loading></filters></file_comparison_options>"
                           "<filters><loading><item class='OptionsTestFilter' name='new'/></loading></filters>"
                           "<edition_options wrap_lines='no'/><folder_comparison_options level='4'/>"
                           "<shared_options_cache><file_types_options/></shared_options_cache></options>";
  SetPtr set(new Set);
  ParsedDocument document(text);
  ASSERT_EQ(set->load(document.serializer(), QelDescStr(), document.top()), QEL_OK);
  // Two old places supply a loading filter, "old" and "new". Exactly one may remain: a count of 2
  // would mean that the second move appended to the first instead of replacing it.
  ASSERT_EQ(set->shared.filters.loading->count(), 1u);
  EXPECT_EQ(bytes(static_cast<OptionsTestFilter*>(set->shared.filters.loading->at(0).get())->name), "new");
  // The edition's wrap_lines went to the display record.
  EXPECT_FALSE(set->display.wrap_lines) << bytes(document.serializer().to_text());
  // Fetched without create, so the load itself has made the folder options. The level of 4 in the
  // old element must not arrive in them.
  EXPECT_EQ(typed_options(*set, u"folders", false)->level, 0);  // a "comparison" child, ignored
  const std::string written = xml_of(*set);
  EXPECT_EQ(xpath(written, "count(//folder_comparison_options)"), "0");
}

TEST_F(OptionSets, ExportItemsOfOlderFiles) {
  const std::string text =
      "<options><export_options><item unique_format='9' tree_subset_scope='1' class='QxBivaneDocumentStatusExportOptions'/>"
      "<item key='html_export' class='QxBivaneDocumentXmlExportOptions' unique_format='5' tree_subset_scope='2'"
      " file_report_title='r'/></export_options>" +
      mandatory_members() + "</options>";
  SetPtr set(new Set);
  ParsedDocument document(text);
  ASSERT_EQ(set->load(document.serializer(), QelDescStr(), document.top()), QEL_OK);
  auto* status = qel_object_cast<QxBivaneDocumentStatusExportOptions>(
      set->export_options->get_member(QEL_STR(u"status")).get());
  ASSERT_NE(status, nullptr);
  // This item has no key. The unique_format of 9 leads to the key "status"; the class attribute
  // would not be enough, as the items without a usable format show below.
  EXPECT_EQ(status->tree_subset_scope, 1);
  // Key and class disagree in this item: it is stored under html_export but names the XML class.
  // The key decides, so the object is an HTML one, and it still takes its title "r" from
  // file_report_title.
  auto* html = qel_object_cast<QxBivaneDocumentHtmlExportOptions>(
      set->export_options->get_member(QEL_STR(u"html_export")).get());
  ASSERT_NE(html, nullptr);
  EXPECT_EQ(bytes(html->title), "r");

  // No key and no format: the reading fails with the absent member; a
  // format that is no number leaves the item without key, which the
  // collection refuses.
  for (const char* item : {"<item class='QxBivaneDocumentStatusExportOptions'/>",
                           "<item unique_format='x' class='QxBivaneDocumentStatusExportOptions'/>"}) {
    SetPtr failed(new Set);
    ParsedDocument bad("<options><export_options>" + std::string(item) + "</export_options>" + mandatory_members() +
                       "</options>");
    EXPECT_EQ(failed->load(bad.serializer(), QelDescStr(), bad.top()), QEL_ERR_XML_NODE) << item;
  }
}

// The oldest layout: extensions per document type, the text ones beside the
// comparison options, the XML converters in the shared lists.
std::string oldest_layout(bool with_images) {
  // The root is "configuration", not "options", as these settings stood directly in the file's
  // root. The images item comes before the binaries when asked for, so the two forms show how the
  // later keys shift.
  return "<configuration>" + display_xml() +
         "<file_comparison_options text_file_extensions='*.txt;*.c' ignore_line_changes_matching='^#'/>"
         "<edition_options wrap_lines='no' tab_size='8'/>"
         "<filters><loading><item class='QxBivaneXmlFilterOptions' mode='0'/><item class='OptionsTestFilter' name='kept'/>"
         "</loading><saving><item class='QxBivaneXmlFilterOptions' mode='1'/></saving></filters>"
         "<document_types>" +
         std::string(with_images ? "<item key='images'><value image_file_extensions='*.png'/></item>" : "") +
         "<item key='binaries'><value binary_file_extensions='*.bin'/></item></document_types></configuration>";
}

TEST_F(OptionSets, OldestLayoutBecomesFileTypes) {
  SetPtr set(new Set);
  ParsedDocument document(oldest_layout(true));
  ASSERT_EQ(set->load(document.serializer(), QelDescStr(), document.top()), QEL_OK);
  const std::string text = xml_of(*set);
  const std::string types = "/options/shared_options_cache/file_types_options/item";
  // Three extension lists, for texts, images and binaries, give three file types. The texts come
  // first although they stand outside document_types.
  ASSERT_EQ(xpath(text, "count(" + types + ")"), "3") << text;
  const struct {
    const char* key;
    const char* label;
    const char* patterns;
  } expected[] = {{"0", "texts", "*.txt;*.c"}, {"1", "images", "*.png"}, {"2", "binaries", "*.bin"}};
  for (const auto& e : expected) {
    const std::string item = types + "[@key='" + e.key + "']";
    EXPECT_EQ(xpath(text, "string(" + item + "/value/@label)"), e.label);
    // A migrated file type is labelled with its document type's id, so one expected string serves
    // both attributes.
    EXPECT_EQ(xpath(text, "string(" + item + "/value/@document_type_id)"), e.label);
    EXPECT_EQ(xpath(text, "string(" + item + "/value/@patterns)"), e.patterns);
    EXPECT_EQ(xpath(text, "string(" + item + "/value/@active)"), "yes");
    EXPECT_EQ(xpath(text, "string(" + item + "/value/@class)"), "SQxBivaneFileTypesOptions");
    // The old file has no GUID for these entries, so the value cannot be known beforehand and only
    // its length is checked.
    EXPECT_EQ(xpath(text, "string-length(" + item + "/@guid)"), "32");
  }
  // The texts' options are a text file-type record; the XML converters
  // moved into it, the other converter stays shared.
  EXPECT_EQ(xpath(text, "string(" + types + "[@key='0']/value/options/@class)"), "QxBvTextFileTypeOptions");
  // Of the two loading filters only the XML one leaves the shared list, so 2 become 1; the single
  // saving filter is an XML one, so that list ends up empty.
  EXPECT_EQ(xpath(text, "count(/options/shared_options_cache/filters/loading/item)"), "1");
  EXPECT_EQ(xpath(text, "count(/options/shared_options_cache/filters/saving/item)"), "0");
  EXPECT_FALSE(set->display.wrap_lines);

  // What the migration leaves in the tree before the record reads it.
  ParsedDocument raw(oldest_layout(true));
  SetPtr migrated(new Set);
  ASSERT_EQ(migrated->load(raw.serializer(), QelDescStr(), raw.top()), QEL_OK);
  const std::string tree = bytes(raw.serializer().to_text());
  const std::string options = "/configuration/shared_options_cache/file_types_options/item[@key='0']/value/options";
  // The old edition_options are split up: tab_size goes to the text file type's edition element,
  // while wrap_lines went to the display record checked above.
  EXPECT_EQ(xpath(tree, "string(" + options + "/edition/@tab_size)"), "8");
  // The attribute has changed its name on the way, from ignore_line_changes_matching to
  // ignore_lines_matching.
  EXPECT_EQ(xpath(tree, "string(" + options + "/@ignore_lines_matching)"), "^#");
  EXPECT_EQ(xpath(tree, "string(" + options + "/filters/loading/item/@mode)"), "0");
  EXPECT_EQ(xpath(tree, "string(" + options + "/filters/saving/item/@mode)"), "1");

  // Without image extensions the binaries come next, as key 1.
  SetPtr without(new Set);
  ParsedDocument second(oldest_layout(false));
  ASSERT_EQ(without->load(second.serializer(), QelDescStr(), second.top()), QEL_OK);
  const std::string text2 = xml_of(*without);
  EXPECT_EQ(xpath(text2, "count(" + types + ")"), "2");
  // Keys are running numbers over the types that have extensions, not fixed per document type: the
  // binaries had key 2 with images present and have 1 here.
  EXPECT_EQ(xpath(text2, "string(" + types + "[@key='1']/value/@label)"), "binaries");
}

TEST_F(OptionSets, EmptyTextExtensionsGiveTheDefaultTextOptions) {
  SetPtr set(new Set);
  ParsedDocument document("<configuration>" + display_xml() +
                          "<file_comparison_options text_file_extensions='' ignore_line_changes_matching='^;'/>"
                          "<filters/></configuration>");
  ASSERT_EQ(set->load(document.serializer(), QelDescStr(), document.top()), QEL_OK);
  // An empty extension list makes no file type, since it would have no patterns. The comparison
  // options beside it are not lost: they become the default options of the texts, checked next.
  EXPECT_EQ(set->shared.file_types->count(), 0u);
  const std::string tree = bytes(document.serializer().to_text());
  EXPECT_EQ(xpath(tree, "string(/configuration/default_file_types_options/item[@key='texts']/value/@class)"),
            "QxBvTextFileTypeOptions");
  EXPECT_EQ(xpath(tree, "string(/configuration/default_file_types_options/item/value/@ignore_lines_matching)"), "^;");
  EXPECT_NE(qel_object_cast<QxBvTextFileTypeOptions>(set->default_file_types->get_member(QEL_STR(u"texts")).get()),
            nullptr);
}

TEST_F(OptionSets, DocumentOptionsLookups) {
  const TestDocumentTypes& types = test_document_types();
  SetPtr set(new Set);
  auto text_type = make_file_type(types.texts, "*.c");
  auto foreign = make_file_type(types.texts, "*.x");
  // Options of another document type's class.
  foreign->options.reset(new TestSignatureFileTypeOptions);
  auto bare = make_file_type(types.texts, "*.y");
  bare->options.reset();
  set->shared.file_types->set_member_by_number(0, text_type.get());
  set->shared.file_types->set_member_by_number(1, foreign.get());
  set->shared.file_types->set_member_by_number(2, bare.get());
  QxFileTypeList& list = *set->shared.file_types;
  QxConfig& defaults = *set->default_file_types;
  const QelDescStr texts = QEL_STR(u"texts");
  QelGuid zero;

  // Without a file type GUID the lookup goes to the document type's defaults. These are still
  // empty, so this has to run before the call with create, which makes the object that later
  // checks compare with.
  EXPECT_EQ(find_document_options(list, defaults, texts, qx_null_guid(), false).get(), nullptr);
  IQxConfigurationObject* made = find_document_options(list, defaults, texts, zero, true).get();
  ASSERT_NE(made, nullptr);
  // The object returned is the one stored in the defaults, not a copy, so changes made through it
  // reach the set.
  EXPECT_EQ(made, defaults.get_member(texts).get());
  // With a GUID the find function returns the file type entry itself; its options are one step
  // further, which is what the resolve function below returns.
  EXPECT_EQ(find_document_options(list, defaults, texts, list.get_member_guid_by_number(0), false).get(),
            text_type.get());
  // A GUID missing from the list is an error and throws. It does not fall back to the defaults as
  // having no GUID does.
  EXPECT_EQ(thrown_code([&] { find_document_options(list, defaults, texts, QelGuid::create_new(), false); }),
            QEL_ERR_INCONSISTENT);

  EXPECT_EQ(resolve_document_options(list, defaults, texts, list.get_member_guid_by_number(0), false).get(),
            text_type->options.object());
  // Another type's class, or no options: the document type's defaults.
  EXPECT_EQ(resolve_document_options(list, defaults, texts, list.get_member_guid_by_number(1), false).get(), made);
  EXPECT_EQ(resolve_document_options(list, defaults, texts, list.get_member_guid_by_number(2), false).get(), made);

  // The last field, the set's own identity, may stay null here: the lookup is called on the set
  // itself and searches its own lists.
  SQxBivaneFileTypeReference reference{texts, list.get_member_guid_by_number(0), qx_null_guid()};
  EXPECT_EQ(set->find_file_type_options(reference, false).get(), text_type.get());
}

TEST_F(OptionSets, ScriptConstructorAndView) {
  vfs_test::Interpreter interpreter;
  ASSERT_EQ(install_serialization_classes(interpreter.instance(), nullptr), 0);
  ASSERT_EQ(install_options_set_script_class(interpreter.instance(), nullptr), 0);
  {
    SetPtr rows(new Set);
    ASSERT_TRUE(rows->get_member_table()->rows_sorted());
  }
  QelInterpreterInstance& instance = interpreter.instance();
  // Nested records by their dotted paths, collections as objects.
  EXPECT_EQ(vfs_test::run_script(instance,
                                 "var s = new OptionsSet(); [s instanceof OptionsSet, s.preferred_name,"
                                 " s['isolation.file_types'], s['isolation.filters'], s['reports.css'],"
                                 " s['reports.legend'], typeof s.typed, s['display.wrap_lines'],"
                                 " s['filters.loading'].length, s.file_types.length, typeof s['export'],"
                                 " typeof s.default_file_types, s.unique_id].join()"),
            "true,script,true,true,internal-coloured,true,object,true,0,0,object,object,");
  // Enumeration yields dotted paths such as "reports.css". The script keeps the part before the
  // first dot, uses an object's keys to drop repeats and sorts them, so the order of enumeration
  // does not matter. unique_id is not among them.
  EXPECT_EQ(vfs_test::run_script(instance,
                                 "var m = {}, a = []; for (var k in s) m[k.split('.')[0]] = 1; for (var k in m) a.push(k); a.sort().join()"),
            "default_file_types,display,export,file_types,filters,isolation,preferred_name,reports,typed");
  EXPECT_EQ(vfs_test::run_script(instance, "s['reports.css'] = 'external'; s['reports.css']"), "external");
  // Names of values are matched with their case, and a refused assignment throws in the script.
  // The earlier value stays: the C++ side still reads css as 2, the number behind "external".
  EXPECT_EQ(vfs_test::run_script(instance, "try { s['reports.css'] = 'External'; 'taken' } catch (x) { x.message }"),
            "invalid value 'External'");
  QelVariant value;
  vfs_test::run_script(instance, "(function () { return s; })()", &value);
  // The cast gives null for an object of another class, so a script that returned something else
  // stops at the next check.
  auto* set = qel_object_cast<SQxBivaneAllDocumentsOptions>(value.object());
  ASSERT_NE(set, nullptr);
  EXPECT_FALSE(qx_is_null_guid(set->unique_id));
  EXPECT_EQ(set->reports.css, 2);
  // Two sets made by scripts have their own identities.
  vfs_test::run_script(instance, "OptionsSet()", &value);
  auto* second = qel_object_cast<SQxBivaneAllDocumentsOptions>(value.object());
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->unique_id, set->unique_id);
}

}  // namespace
