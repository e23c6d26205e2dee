// The pair of loading and saving filter lists: its children are optional
// and an absent one empties its list; lists come back through the text with
// their filters' classes; copies own their lists.
#include "options/records/options_load_save_pair.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options_test_filter.h"
#include "options_test_xml.h"
#include "script/qel_scriptable.h"

namespace {

using options_test::bytes;
using options_test::ParsedDocument;
using options_test::utf8;
using Node = XmlSerializer::Node;

// A configuration class that is no filter.
class PairOtherRecord : public QxCountedObject<IQxConfigurationObject> {
 public:
  int32_t save(XmlSerializer&, const QelDescStr&, Node*, bool) override { return QEL_OK; }
  int32_t load(XmlSerializer&, const QelDescStr&, Node*) override { return QEL_OK; }
  bool is_equal(const IQxConfigurationObject&) const override { return true; }
  void assign(const IQxConfigurationObject&) override {}
  wxDECLARE_DYNAMIC_CLASS(PairOtherRecord);
};
wxIMPLEMENT_DYNAMIC_CLASS(PairOtherRecord, IQxConfigurationObject);

void add_filter(QxBivaneFilterList& list, const char* name) { add_test_filter(list, name); }

// The filters' names in key order.
std::vector<std::string> names(QxBivaneFilterList& list) {
  std::vector<std::string> out;
  for (uint32_t n = 0; n < list.counter(); ++n) {
    QelSerializableSmartPtr<QxBivaneFilterOptions> filter = list.at(n);
    const OptionsTestFilter* test = qel_object_cast<OptionsTestFilter>(filter.get());
    out.push_back(test ? bytes(test->name) : "?");
  }
  return out;
}

TEST(OptionsLoadSavePair, AFiltersElementWithoutChildrenEmptiesBothLists) {
  for (const char* text : {"<r><filters/></r>", "<r><filters><other/></filters></r>"}) {
    SQxBivaneLoadSavePair pair;
    add_filter(*pair.loading, "in");
    add_filter(*pair.saving, "out");
    ParsedDocument document(text);
    EXPECT_EQ(read_load_save_pair(document.serializer(), document.top(), QEL_STR(u"filters"), pair), QEL_OK) << text;
    EXPECT_EQ(pair.loading->count(), 0U) << text;
    EXPECT_EQ(pair.saving->count(), 0U) << text;
  }
  // Without the element the owner decides; the lists are left alone.
  SQxBivaneLoadSavePair pair;
  add_filter(*pair.loading, "in");
  ParsedDocument none("<r/>");
  EXPECT_EQ(read_load_save_pair(none.serializer(), none.top(), QEL_STR(u"filters"), pair), QEL_ERR_XML_NODE);
  EXPECT_EQ(names(*pair.loading), std::vector<std::string>{"in"});
}

TEST(OptionsLoadSavePair, ListsComeBackWithTheirFiltersAndOnlyFiltersAreMade) {
  SQxBivaneLoadSavePair pair;
  add_filter(*pair.loading, "pretty");
  add_filter(*pair.loading, "strip");
  add_filter(*pair.saving, "compact");
  XmlSerializer out;
  ASSERT_EQ(write_load_save_pair(out, nullptr, QEL_STR(u"filters"), pair, 0), QEL_OK);
  const std::string text = bytes(out.to_text());
  if (xml_test::have_tool("xmllint")) {
    EXPECT_EQ(options_test::xpath(text, "count(/filters/loading/item[@class=\"OptionsTestFilter\"][@key][@guid])"), "2");
    EXPECT_EQ(options_test::xpath(text, "string(/filters/saving/item/@name)"), "compact");
  }

  SQxBivaneLoadSavePair read;
  add_filter(*read.saving, "stale");
  ParsedDocument document(text);
  ASSERT_EQ(read_load_save_pair(document.serializer(), nullptr, QEL_STR(u"filters"), read), QEL_OK);
  EXPECT_EQ(names(*read.loading), (std::vector<std::string>{"pretty", "strip"}));
  EXPECT_EQ(names(*read.saving), std::vector<std::string>{"compact"});
  EXPECT_EQ(read.loading->get_member_guid_by_number(1), pair.loading->get_member_guid_by_number(1));

  // A failing list stops the reading with its code: an unknown class, and
  // a configuration class that is no filter, are not made.
  for (const char* broken_text : {"<filters><loading><item key='0' class='NoSuchFilter'/></loading></filters>",
                                  "<filters><saving><item key='0' class='PairOtherRecord'/></saving></filters>",
                                  "<filters><saving><item key='0' class='QxConfig'/></saving></filters>",
                                  // An item without a member it requires is
                                  // no filter that a save could write back.
                                  "<filters><loading><item key='0' class='OptionsTestFilter'/></loading></filters>"}) {
    ParsedDocument broken(broken_text);
    EXPECT_EQ(read_load_save_pair(broken.serializer(), nullptr, QEL_STR(u"filters"), read), QEL_ERR_BAD_FORMAT)
        << broken_text;
    for (uint32_t n = 0; n < read.saving->counter(); ++n) {
      const QxConfig::ObjectRef object = read.saving->find_by_number(n);
      if (object) {
        EXPECT_NE(qel_object_cast<QxBivaneFilterOptions>(object.get()), nullptr) << broken_text;
      }
    }
  }
}

TEST(OptionsLoadSavePair, CopiesHoldListsOfTheirOwn) {
  SQxBivaneLoadSavePair pair;
  add_filter(*pair.loading, "a");
  add_filter(*pair.saving, "b");
  SQxBivaneLoadSavePair copy(pair);
  EXPECT_NE(copy.loading.get(), pair.loading.get());
  EXPECT_EQ(names(*copy.loading), std::vector<std::string>{"a"});
  EXPECT_EQ(names(*copy.saving), std::vector<std::string>{"b"});
  add_filter(*pair.loading, "later");
  EXPECT_EQ(copy.loading->count(), 1U);

  // Assignment keeps the target's list objects; a missing source list
  // empties the target's.
  QxBivaneFilterList* own = copy.loading.get();
  copy = pair;
  EXPECT_EQ(copy.loading.get(), own);
  EXPECT_EQ(names(*copy.loading), (std::vector<std::string>{"a", "later"}));
  pair.saving.reset();
  copy = pair;
  EXPECT_EQ(copy.saving->count(), 0U);
  // Writing skips the missing list.
  XmlSerializer out;
  ASSERT_EQ(write_load_save_pair(out, nullptr, QEL_STR(u"filters"), pair, 0), QEL_OK);
  EXPECT_EQ(bytes(out.to_text()).find("<saving"), std::string::npos);
}

}  // namespace
