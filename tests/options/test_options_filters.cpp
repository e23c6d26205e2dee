// The converter base: "active" around the derived members in XML, the
// activation-blind comparison, the list operations and the pair's
// operations with the standard XML converters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/core/qel_error.h"
#include "options/filetypes/options_filter_options.h"
#include "options/records/options_load_save_pair.h"
#include "options_test_filter.h"
#include "options_test_xml.h"

wxIMPLEMENT_DYNAMIC_CLASS(OptionsTestFilter, QxBivaneFilterOptions);

namespace {

using options_test::bytes;
using options_test::ParsedDocument;
using options_test::utf8;

// A converter class without a name of its own.
class NamelessFilter : public QxCountedObject<QxBivaneFilterOptions> {
 public:
  QxBivaneFilter* create_filter(int32_t, QxBivaneSideEffectLists*) override { return nullptr; }
  int32_t edit(wxWindow*, QxBivaneSideEffectLists*) override { return QEL_OK; }
  // The fixed text is the whole name: this class has no set_name of its own, so a rename reaches
  // the base's version, which throws QEL_ERR_NOT_SUPPORTED.
  QelDescStr get_name() const override { return QEL_STR(u"nameless"); }
  int32_t write_members(XmlSerializer&, XmlSerializer::Node*, bool) override { return QEL_OK; }
  int32_t read_members(XmlSerializer&, XmlSerializer::Node*) override { return QEL_OK; }
  bool is_equal(const IQxConfigurationObject& other) const override {
    return base_equal(require_class<NamelessFilter>(other));
  }
  void assign(const IQxConfigurationObject& source) override { assign_base(require_class<NamelessFilter>(source)); }
  wxDECLARE_DYNAMIC_CLASS(NamelessFilter);
};
wxIMPLEMENT_DYNAMIC_CLASS(NamelessFilter, QxBivaneFilterOptions);

// Renders each entry as "name:activation" in list order, so one vector comparison checks order,
// names and activations together. An entry that is no converter shows as "?".
std::vector<std::string> names(QxConfig& list) {
  std::vector<std::string> out;
  for (uint32_t n = 0; n < list.counter(); ++n) {
    QxConfig::ObjectRef object = list.find_by_number(n);
    auto* filter = qel_object_cast<QxBivaneFilterOptions>(object.get());
    out.push_back(filter ? bytes(filter->get_name()) + ":" + std::to_string(filter->activation()) : "?");
  }
  return out;
}

TEST(OptionsFilterBase, ActiveWrapsTheMembersAndAnAbsentOneIsKept) {
  OptionsTestFilter filter("strip", 1);
  XmlSerializer out;
  ASSERT_EQ(filter.save(out, QEL_STR(u"f"), nullptr, false), QEL_OK);
  EXPECT_EQ(bytes(out.to_text()), "<f active=\"1\" name=\"strip\" />");

  // Deduction turns the three literals, of different lengths, into const char*, so the tuples
  // share one type and can stand in one braced list.
  for (auto [text, activation, code] : {std::tuple{"<f name='x'/>", 1, QEL_OK}, std::tuple{"<f active='0' name='x'/>", 0, QEL_OK},
                                        std::tuple{"<f active='two' name='x'/>", 1, QEL_ERR_BAD_FORMAT}}) {
    // Starting at 1 makes the outcomes distinct: an absent attribute keeps 1, "0" replaces it, and
    // "two" fails without touching it.
    OptionsTestFilter read("old", 1);
    ParsedDocument document(text);
    EXPECT_EQ(read.load(document.serializer(), QelDescStr(), document.top()), code) << text;
    EXPECT_EQ(read.activation(), activation) << text;
  }
  // The default activation, and the base's own answers.
  OptionsTestFilter fresh;
  EXPECT_EQ(fresh.activation(), 2);
  // With null and empty arguments the default activation 2 does not apply, while activation 1
  // below applies with the same arguments.
  EXPECT_FALSE(fresh.applies_to(nullptr, nullptr, nullptr, nullptr, {}, 5, nullptr));
  fresh.set_activation_state(1);
  EXPECT_TRUE(fresh.applies_to(nullptr, nullptr, nullptr, nullptr, {}, 5, nullptr));
  NamelessFilter nameless;
  // Caught by hand because EXPECT_THROW checks only the type. The error code matters here, and
  // ADD_FAILURE covers a call that returns normally.
  try {
    nameless.set_name(QEL_STR(u"x"));
    ADD_FAILURE() << "set_name of a class without a name";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_NOT_SUPPORTED);
  }
}

TEST(OptionsFilterBase, AspectOneIgnoresTheActivationAndOtherClassesAreRefused) {
  OptionsTestFilter on("a", 2), off("a", 0), other("b", 2);
  // Aspect 0 counts the activation, 2 against 0. Aspect 1 leaves it out but still compares the
  // name, so "a" and "b" differ.
  EXPECT_FALSE(on.is_aspect_equal(off, 0));
  EXPECT_TRUE(on.is_aspect_equal(off, 1));
  EXPECT_FALSE(on.is_aspect_equal(other, 1));
  // The copies leave the originals alone.
  EXPECT_EQ(off.activation(), 0);
  EXPECT_EQ(on.activation(), 2);
  NamelessFilter nameless;
  EXPECT_THROW((void)on.is_aspect_equal(nameless, 1), QelError);
}

TEST(OptionsFilterLists, ActiveComparisonNameLookupAndActivationsByGuid) {
  auto first = qx_new_filter_list();
  auto second = qx_new_filter_list();
  add_test_filter(*first, "a");
  add_test_filter(*first, "off", 0);
  add_test_filter(*first, "b", 1);
  add_test_filter(*second, "a");
  add_test_filter(*second, "b", 1);
  add_test_filter(*second, "other off", 0);
  // Only inactive entries differ.
  EXPECT_TRUE(compare_active_converters(*first, *second, true));
  // The last argument limits the comparison to active entries. With false, "off" and "other off"
  // count too, and qx_filter_lists_differ agrees with the active-only answer.
  EXPECT_FALSE(compare_active_converters(*first, *second, false));
  EXPECT_FALSE(qx_filter_lists_differ(*first, *second));
  // One more active filter, or a changed one, makes them differ.
  add_test_filter(*second, "c");
  EXPECT_TRUE(qx_filter_lists_differ(*first, *second));
  auto copy = qx_new_filter_list();
  copy->assign(*first);
  EXPECT_TRUE(compare_active_converters(*first, *copy, false));
  // The copy owns its entries: renaming its third one must not reach the first list, where "b" is
  // still found below.
  static_cast<OptionsTestFilter*>(copy->find_by_number(2).get())->name = QEL_STR(u"B");
  EXPECT_TRUE(qx_filter_lists_differ(*first, *copy));

  EXPECT_EQ(find_converter_by_name(QEL_STR(u"b"), *first).get(), first->find_by_number(2).get());
  // The lookup is case-sensitive and gives a null pointer when nothing matches.
  EXPECT_EQ(find_converter_by_name(QEL_STR(u"B"), *first).get(), nullptr);

  // Activations travel by GUID: the copy's entries share the GUIDs, a new
  // entry keeps its own.
  auto target = qx_new_filter_list();
  target->assign(*first);
  add_test_filter(*target, "new", 1);
  // Changed after the assign, so the target still holds 2 and 0 for these two entries until
  // copy_activation_states runs.
  static_cast<OptionsTestFilter*>(first->find_by_number(0).get())->set_activation_state(0);
  static_cast<OptionsTestFilter*>(first->find_by_number(1).get())->set_activation_state(2);
  // The target comes first, the source second. "a" goes from 2 to 0, "off" from 0 to 2, and "new",
  // whose GUID the source lacks, stays at 1.
  copy_activation_states(*target, *first);
  EXPECT_EQ(names(*target), (std::vector<std::string>{"a:0", "off:2", "b:1", "new:1"}));

  // The merge callbacks: an inactive clone, the name, a new name, the test.
  QxConfig::ObjectRef object = target->find_by_number(2);
  QxConfig::ObjectRef clone = filter_clone_inactive(*target, QEL_STR(u"2"), object.get());
  EXPECT_NE(clone.get(), object.get());
  EXPECT_FALSE(filter_is_active(*target, QEL_STR(u"2"), clone.get()));
  EXPECT_TRUE(filter_is_active(*target, QEL_STR(u"2"), object.get()));
  // The key names the target's own entry, but the callbacks work on the object passed in, so the
  // rename and the name read back concern the clone.
  filter_rename(*target, QEL_STR(u"2"), clone.get(), QEL_STR(u"b (2)"));
  EXPECT_EQ(bytes(filter_name_of(*target, QEL_STR(u"2"), clone.get())), "b (2)");
}

// The standard XML converters of the tests: a test filter named by mode.
QelSerializableSmartPtr<QxBivaneFilterOptions> make_standard(int32_t mode) {
  return QelSerializableSmartPtr<QxBivaneFilterOptions>(
      new OptionsTestFilter(mode == 0 ? "pretty-print-xml" : "compact-xml"));
}

TEST(OptionsLoadSavePairOperations, EnsureXmlFiltersAddsOnlyWhatIsMissing) {
  SQxBivaneLoadSavePair pair;
  // The maker is shared by the whole program. The previous one is kept and put back at the end so
  // that other tests find it unchanged. With an empty maker ensure_xml_filters throws.
  const QxXmlFilterMaker previous = set_xml_filter_maker({});
  EXPECT_THROW(pair.ensure_xml_filters(), QelError);
  set_xml_filter_maker(&make_standard);

  // An inactive converter still counts as present: ensure_xml_filters neither adds a second one
  // nor switches this one on.
  add_test_filter(*pair.loading, "pretty-print-xml", 0);
  add_test_filter(*pair.saving, "other");
  pair.ensure_xml_filters();
  EXPECT_EQ(names(*pair.loading), std::vector<std::string>{"pretty-print-xml:0"});
  EXPECT_EQ(names(*pair.saving), (std::vector<std::string>{"other:2", "compact-xml:2"}));
  // An added entry needs a GUID of its own, since activations are matched by GUID.
  EXPECT_FALSE(qx_is_null_guid(pair.saving->get_member_guid_by_number(1)));
  // A second call finds both names and must add nothing.
  pair.ensure_xml_filters();
  EXPECT_EQ(pair.loading->count(), 1U);
  EXPECT_EQ(pair.saving->count(), 2U);
  EXPECT_EQ(pair.find_filter(QEL_STR(u"compact-xml"), false).get(), pair.saving->find_by_number(1).get());
  // The flag selects the list: true searches loading, false saving.
  EXPECT_EQ(pair.find_filter(QEL_STR(u"compact-xml"), true).get(), nullptr);
  set_xml_filter_maker(previous);
}

TEST(OptionsLoadSavePairOperations, EqualityModesTakeAndClear) {
  SQxBivaneLoadSavePair pair;
  add_test_filter(*pair.loading, "in", 1);
  add_test_filter(*pair.saving, "out");
  SQxBivaneLoadSavePair copy(pair);
  EXPECT_TRUE(copy == pair);
  static_cast<OptionsTestFilter*>(copy.loading->find_by_number(0).get())->set_activation_state(0);
  EXPECT_FALSE(copy == pair);
  EXPECT_TRUE(copy.compare(pair, 1));
  EXPECT_FALSE(copy.compare(pair, 0));

  // Taking empties the source, so a pair taken from itself must be left as it is or it would lose
  // its entries.
  pair.take(pair);
  EXPECT_EQ(pair.loading->count(), 1U);
  SQxBivaneLoadSavePair target;
  // Remembered to show that take fills the target's existing list instead of replacing it, so
  // pointers to that list stay valid.
  QxBivaneFilterList* own = target.loading.get();
  target.take(pair);
  EXPECT_EQ(target.loading.get(), own);
  EXPECT_EQ(names(*target.loading), std::vector<std::string>{"in:1"});
  EXPECT_EQ(pair.loading->count() + pair.saving->count(), 0U);
  EXPECT_EQ(pair.loading->counter(), 0U);
  target.clear();
  EXPECT_EQ(target.saving->count(), 0U);
}

}  // namespace
