// Paths into the serializer's tree, element and attribute moves (a settings
// upgrade checked with xmllint --xpath) and data sets at their paths.
#include <string>

#include <gtest/gtest.h>

#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error.h"
#include "xml/xml_serializer.h"
#include "xml_test_util.h"
#include "xml_tool_util.h"

using Node = XmlSerializer::Node;
using xml_test::bytes;
using xml_test::dump_document;
using xml_test::utf8;

TEST(XmlPaths, CreateAndFind) {
  XmlSerializer s;
  Node* node = nullptr;
  QelDescStr attribute;
  ASSERT_EQ(s.find_element_by_path(nullptr, QEL_STR("a/b[@k='x']/@v"), false, &node, &attribute), 0);
  EXPECT_EQ(dump_document(s), "a(b{k=x})");
  EXPECT_EQ(bytes(node->name), "b");
  EXPECT_EQ(bytes(attribute), "v");
  // Found again, not created twice; the attribute need not exist yet.
  Node* again = nullptr;
  ASSERT_EQ(s.find_element_by_path(nullptr, QEL_STR("a/b[@k='x']/@v"), false, &again, &attribute), 0);
  EXPECT_EQ(again, node);
  EXPECT_EQ(s.find_element_by_path(nullptr, QEL_STR("a/b[@k='x']/@v"), true, &again, &attribute), QEL_ERR_XML_NODE);
  EXPECT_EQ(QelError::get_thread_description().secondary_code, XmlSerializer::kMissingAttribute);
  // Another value of the predicate makes a sibling; the form without value
  // takes any value and creates an empty one.
  ASSERT_EQ(s.find_element_by_path(nullptr, QEL_STR("a/b[@k='y']"), false, &again), 0);
  EXPECT_NE(again, node);
  ASSERT_EQ(s.find_element_by_path(nullptr, QEL_STR("a/b[@k]"), false, &again), 0);
  EXPECT_EQ(again, node);
  ASSERT_EQ(s.find_element_by_path(nullptr, QEL_STR("a/c[@j]/."), false, &again, &attribute), 0);
  EXPECT_TRUE(attribute.is_empty());
  EXPECT_EQ(dump_document(s), "a(b{k=x},b{k=y},c{j=})");
  // "*" takes the first element, texts and comments skipped; ".." goes up.
  ASSERT_EQ(s.write_text(s.root()->children.head()->value, QEL_STR("t")), 0);
  ASSERT_EQ(s.find_element_by_path(nullptr, QEL_STR("a/*[@k='y']/../*"), true, &again), 0);
  EXPECT_EQ(again, node);
  EXPECT_EQ(s.find_element_by_path(nullptr, QEL_STR(".."), true, &again), QEL_ERR_XML_NODE);
  EXPECT_EQ(s.find_element_by_path(nullptr, QEL_STR("a/d"), true, &again), QEL_ERR_XML_NODE);
  EXPECT_EQ(QelError::get_thread_description().secondary_code, XmlSerializer::kMissingElement);
  EXPECT_EQ(bytes(QelError::get_thread_description().item), "d");

  // Malformed segments; an attribute before the end.
  const char* bad[] = {"b[@k", "b[k='x']", "b@k", "[@k]", "b[@k='x'", "b[@k=x]", "b[@k]x", "a//b", "a/b[@k='x']/*"};
  for (const char* path : bad) {
    SCOPED_TRACE(path);
    EXPECT_EQ(s.find_element_by_path(nullptr, utf8(path), false, &again), QEL_ERR_INVALID_PARAMETER);
  }
  EXPECT_EQ(s.find_element_by_path(nullptr, QEL_STR("@v/b"), false, &again), QEL_ERR_ATTRIBUTE_NOT_LAST);
  EXPECT_EQ(dump_document(s), "a(b{k=x},b{k=y},c{j=},'t')");
  xml_test::expect_well_formed({bytes(s.to_text())});
}

TEST(XmlPaths, MoveElementRefusesItsOwnSubtree) {
  XmlSerializer s;
  ASSERT_EQ(s.load_text(QEL_STR("<r><a x=\"1\"><b/><c/></a><d/></r>")), 0);
  const std::string before = dump_document(s);
  // Into a child of its own, or onto an element that holds it.
  EXPECT_EQ(s.move_element(nullptr, QEL_STR("r/a"), QEL_STR("r/a/b")), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(s.move_element(nullptr, QEL_STR("r/a"), QEL_STR("r/a/new/deeper")), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(s.move_element(nullptr, QEL_STR("r/a"), QEL_STR("r")), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(s.move_element(nullptr, QEL_STR("r/a"), QEL_STR(".")), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(s.move_element(nullptr, QEL_STR("r/missing"), QEL_STR("r/d")), QEL_ERR_XML_NODE);
  // Onto itself: nothing changes.
  EXPECT_EQ(s.move_element(nullptr, QEL_STR("r/a"), QEL_STR("r/a")), 0);
  EXPECT_EQ(dump_document(s), before);
  // Onto a sibling: it drops its own content and takes the other's.
  ASSERT_EQ(s.load_text(QEL_STR("<o/>")), 0);
  Node* r = s.root()->children.head()->value;
  EXPECT_EQ(s.move_element(r, QEL_STR("a"), QEL_STR("o"), s.root()), 0);
  EXPECT_EQ(dump_document(s), "r(d),o{x=1}(b,c)");
  EXPECT_EQ(s.root()->children.tail()->value->children.head()->value->parent, s.root()->children.tail()->value);
  // To a new path beside it, below the parent that holds both.
  XmlSerializer t;
  ASSERT_EQ(t.load_text(QEL_STR("<r><a x=\"1\"><b/></a></r>")), 0);
  EXPECT_EQ(t.move_element(nullptr, QEL_STR("r/a"), QEL_STR("r/n[@k='v']/m")), 0);
  EXPECT_EQ(dump_document(t), "r(n{k=v}(m{x=1}(b)))");
}

TEST(XmlPaths, MoveAttribute) {
  XmlSerializer s;
  ASSERT_EQ(s.load_text(QEL_STR("<r a=\"1\" b=\"2\"><e/></r>")), 0);
  EXPECT_EQ(s.move_attribute(nullptr, QEL_STR("r"), QEL_STR("r/@x")), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(s.move_attribute(nullptr, QEL_STR("r/@a"), QEL_STR("r/new")), QEL_ERR_INCONSISTENT);
  // The form comes first: a missing from element or a to path that is no
  // attribute still answers QEL_ERR_INCONSISTENT, and nothing of the to path is created.
  EXPECT_EQ(s.move_attribute(nullptr, QEL_STR("missing/x"), QEL_STR("r/@x")), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(s.move_attribute(nullptr, QEL_STR("missing/@a"), QEL_STR("r/made/x")), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(s.move_attribute(nullptr, QEL_STR("r/@zz"), QEL_STR("r/@x")), QEL_ERR_XML_NODE);
  EXPECT_EQ(dump_document(s), "r{a=1,b=2}(e)");
  // Onto itself it stays.
  EXPECT_EQ(s.move_attribute(nullptr, QEL_STR("r/@a"), QEL_STR("r/@a")), 0);
  EXPECT_EQ(s.move_attribute(nullptr, QEL_STR("r/@a"), QEL_STR("r/e/@a2")), 0);
  EXPECT_EQ(s.move_attribute(nullptr, QEL_STR("r/@b"), QEL_STR("r/f[@k='v']/@b")), 0);
  EXPECT_EQ(dump_document(s), "r(e{a2=1},f{k=v,b=2})");
  xml_test::expect_well_formed({bytes(s.to_text())});
}

TEST(XmlPaths, SettingsUpgradeChecksWithXpath) {
  if (!xml_test::have_tool("xmllint")) GTEST_SKIP() << "xmllint not installed";
  // An older layout: colours beside the options, a flag on the wrong element.
  XmlSerializer s;
  ASSERT_EQ(s.load_text(QEL_STR("<?xml version=\"1.0\" ?><settings version=\"1\"><colours><c n=\"added\" v=\"#00FF00\" />"
                                "<c n=\"removed\" v=\"#FF0000\" /></colours><options wrap=\"yes\"><tabs>4</tabs></options>"
                                "<view/></settings>")),
            0);
  Node* settings = nullptr;
  ASSERT_EQ(s.open_element(nullptr, QEL_STR("settings"), &settings), 0);
  ASSERT_EQ(s.move_element(settings, QEL_STR("colours"), QEL_STR("view/appearance[@kind='colours']")), 0);
  // The to element keeps none of its own attributes, the predicate's included.
  ASSERT_EQ(s.move_attribute(settings, QEL_STR("options/@wrap"), QEL_STR("view/@wrap")), 0);
  ASSERT_EQ(s.move_attribute(settings, QEL_STR("view/appearance/c[@n='removed']/@v"),
                             QEL_STR("view/appearance/c[@n='removed']/@colour")),
            0);
  ASSERT_EQ(s.write_attribute(settings, QEL_STR("version"), QEL_STR("2")), 0);

  xml_test::ScratchFolder folder;
  const std::string path = folder.write("settings.xml", bytes(s.to_text()));
  const struct {
    const char* xpath;
    const char* expected;
  } checks[] = {
      {"string(/settings/@version)", "2"},
      {"count(/settings/colours)", "0"},
      {"string(/settings/view/@wrap)", "yes"},
      {"count(/settings/options/@wrap)", "0"},
      {"string(/settings/options/tabs)", "4"},
      {"count(/settings/view/appearance/@kind)", "0"},
      {"string(/settings/view/appearance/c[@n='added']/@v)", "#00FF00"},
      {"string(/settings/view/appearance/c[@n='removed']/@colour)", "#FF0000"},
      {"count(/settings/view/appearance/c[@n='removed']/@v)", "0"},
  };
  for (const auto& check : checks) {
    int status = -1;
    std::string got =
        xml_test::run(std::string("xmllint --xpath \"") + check.xpath + "\" " + path + " 2>&1", &status);
    EXPECT_EQ(status, 0) << check.xpath;
    if (!got.empty() && got.back() == '\n') got.pop_back();
    EXPECT_EQ(got, check.expected) << check.xpath << "\n" << bytes(s.to_text());
  }
}

namespace {

const QelDataSetProfile::SMemberRecord kReport[] = {
    {1, -1, qel_lit("totals/@lines"), QelDataType::int32},
    {2, -1, qel_lit("totals/@bytes"), QelDataType::int64},
    {3, -1, qel_lit("totals/@ratio"), QelDataType::real},
    {4, -1, qel_lit("totals/@equal"), QelDataType::boolean},
    {5, -1, qel_lit("granularity[@type='blocks']/name"), QelDataType::string},
    {6, -1, qel_lit("granularity[@type='blocks']/@conflict"), QelDataType::int32},
    {7, -1, qel_lit(""), QelDataType::int32},
};

}  // namespace

TEST(XmlPaths, DataSetsSaveAndLoadAtTheirPaths) {
  QelRefPtr<QelDataSetProfile> profile(new QelDataSetProfile(kReport, 7));
  QelDataSet set(profile);
  set.set_int32(*set.member(1), -3);
  set.set_int64(*set.member(2), 1ll << 40);
  set.set_double(*set.member(3), 0.25);
  set.set_bool(*set.member(4), true);
  set.set_string(*set.member(5), utf8("a & b"));
  set.set_int32(*set.member(7), 99);  // no path: not written
  XmlSerializer s;
  ASSERT_EQ(s.SaveToXML(nullptr, QEL_STR("stats"), set, false), 0);
  EXPECT_EQ(bytes(s.to_text()),
            "<stats><totals lines=\"-3\" bytes=\"1099511627776\" ratio=\"000000000000D03F\" equal=\"1\" />"
            "<granularity type=\"blocks\" ><name>a &amp; b</name></granularity></stats>");
  EXPECT_TRUE(s.root()->children.head()->value->ended);
  xml_test::expect_well_formed({bytes(s.to_text())});

  XmlSerializer in;
  ASSERT_EQ(in.load_text(s.to_text()), 0);
  QelDataSet back(profile);
  back.set_int32(*back.member(6), 5);  // absent in the document: its flag is cleared
  ASSERT_EQ(in.LoadFromXML(nullptr, QEL_STR("stats"), back), 0);
  EXPECT_EQ(back.get_int32(*back.member(1)), -3);
  EXPECT_EQ(back.get_int64(*back.member(2)), 1ll << 40);
  EXPECT_EQ(back.get_double(*back.member(3)), 0.25);
  EXPECT_TRUE(back.get_bool(*back.member(4)));
  EXPECT_EQ(bytes(back.get_string(*back.member(5))), "a & b");
  EXPECT_FALSE(back.has_value(*back.member(6)));
  EXPECT_FALSE(back.has_value(*back.member(7)));
  EXPECT_EQ(in.LoadFromXML(nullptr, QEL_STR("other"), back), QEL_ERR_XML_NODE);
  // A value that does not read as its type fails the load.
  XmlSerializer broken;
  ASSERT_EQ(broken.load_text(QEL_STR("<stats><totals lines=\"many\" /></stats>")), 0);
  EXPECT_EQ(broken.LoadFromXML(nullptr, QEL_STR("stats"), back), QEL_ERR_BAD_FORMAT);

  // No member with a path: only the element; no profile: nothing.
  const QelDataSetProfile::SMemberRecord bare[] = {{1, -1, qel_lit(""), QelDataType::int32}};
  QelDataSet unnamed(QelRefPtr<QelDataSetProfile>(new QelDataSetProfile(bare, 1)));
  unnamed.set_int32(*unnamed.member(1), 4);
  XmlSerializer only;
  ASSERT_EQ(only.SaveToXML(nullptr, QEL_STR("e"), unnamed, true), 0);
  ASSERT_EQ(only.SaveToXML(nullptr, QEL_STR("none"), QelDataSet(), true), 0);
  EXPECT_EQ(bytes(only.to_text()), "<e/>");
  EXPECT_TRUE(only.root()->children.head()->value->ended);
  // A path that cannot be resolved ends the save with its code.
  const QelDataSetProfile::SMemberRecord malformed[] = {{1, -1, qel_lit("a[@b"), QelDataType::int32}};
  QelDataSet bad(QelRefPtr<QelDataSetProfile>(new QelDataSetProfile(malformed, 1)));
  bad.set_int32(*bad.member(1), 4);
  EXPECT_EQ(only.SaveToXML(nullptr, QelDescStr(), bad, true), QEL_ERR_INVALID_PARAMETER);
}
