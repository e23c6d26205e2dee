// Sites: the record, its XML form, and the sites collection judged by
// xmllint.
#include "options/sites/options_site.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/command_output.h"
#include "options/records/options_polymorphic.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"
#include "xml/xml_polymorphic.h"

namespace {

std::string utf8_of(const QelDescStr& text) { return text.to_wx_string().utf8_string(); }
QelDescStr text(const std::string& utf8) { return QelDescStr(wxString::FromUTF8(utf8)); }

// A null URL is allowed and makes a site without one, which several tests below need.
QelSerializableSmartPtr<SQxBivaneSite> site(const std::string& name, const QxUrlPtr& url) {
  QelSerializableSmartPtr<SQxBivaneSite> made(new SQxBivaneSite);
  made->site_name = text(name);
  made->base_url = url;
  return made;
}

// The URL must not be null: it is used without a check.
std::string path_of(const QxUrlPtr& url) {
  CQELFileName name;
  url->get_path(name);
  return utf8_of(name.get_path());
}

class Sites : public ::testing::Test {
 protected:
  void SetUp() override { register_local_file_system_plugin(); }
  void TearDown() override { release_file_system_plugins(); }
};

// Reads the document's element of that name as a site.
int32_t read_site(const std::string& xml, SQxBivaneSite& out) {
  // The parse is checked with EXPECT because the function returns a value. With a null parent,
  // "site" has to be the document's top element, which is why the root "other" below ends in
  // QEL_ERR_XML_NODE.
  XmlSerializer in;
  EXPECT_EQ(in.load_text(text(xml)), 0);
  return out.load(in, QEL_STR(u"site"), nullptr);
}

}  // namespace

TEST_F(Sites, CreatedByNameAndCopiedByItsOwnRules) {
  // wxWidgets finds the class by its registered name and gives null for an unknown one. Creating
  // by name is what reading a polymorphic element depends on.
  wxObject* made = wxCreateDynamicObject("SQxBivaneSite");
  ASSERT_NE(made, nullptr);
  // The new object is raw, so it goes straight into a smart pointer that owns it from here on.
  QelSerializableSmartPtr<SQxBivaneSite> empty(wxDynamicCast(made, SQxBivaneSite));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->site_name.is_empty());
  EXPECT_FALSE(empty->base_url);
  EXPECT_FALSE(empty->is_read_only());
  EXPECT_TRUE(empty->IsKindOf(wxCLASSINFO(IQxConfigurationObject)));
  // This is not the name the object was created by: get_class_name gives a name of its own, so the
  // two must not be exchanged for each other.
  EXPECT_EQ(utf8_of(empty->get_class_name()), "ConfigurationObject");

  const QxUrlPtr url = make_local_url(QEL_STR(u"/srv/share"), false);
  // Equal to the first URL but a separate object, which lets the equality checks tell comparison
  // by value from comparison by pointer.
  const QxUrlPtr same_path = make_local_url(QEL_STR(u"/srv/share"), false);
  const auto a = site("Home", url);
  // Each copy shares the URL: one more reference each.
  const int32_t before = url->reference_count();
  SQxBivaneSite plain;
  plain = *a;
  EXPECT_EQ(plain.base_url.get(), url.get());
  EXPECT_EQ(url->reference_count(), before + 1);
  // Assigning a site to itself must neither add a reference nor drop the last one.
  plain = plain;
  EXPECT_EQ(url->reference_count(), before + 1);
  QelSerializableSmartPtr<IQxConfigurationObject> clone;
  // Shallow or not makes no difference for the URL: both kinds of clone point to the same object.
  for (const bool shallow : {true, false}) {
    create_same_class_object(*a, clone, shallow);
    ASSERT_TRUE(clone && clone->IsKindOf(wxCLASSINFO(SQxBivaneSite)));
    EXPECT_EQ(static_cast<SQxBivaneSite*>(clone.get())->base_url.get(), url.get());
    EXPECT_TRUE(clone->is_equal(*a));
  }

  // Equality: names exactly, URLs the same object or equal URLs.
  EXPECT_TRUE(a->is_equal(*site("Home", same_path)));
  EXPECT_FALSE(a->is_equal(*site("home", url)));
  EXPECT_FALSE(a->is_equal(*site("Home", nullptr)));
  EXPECT_FALSE(site("Home", nullptr)->is_equal(*a));
  EXPECT_TRUE(site("Home", nullptr)->is_equal(*site("Home", nullptr)));
  // Paths are compared with their case, so "Share" and "share" are different places.
  EXPECT_FALSE(a->is_equal(*site("Home", make_local_url(QEL_STR(u"/srv/Share"), false))));

  // Another class is refused by the three slots, and nothing changes.
  QxSiteCollection other;
  // 0 is assign, 1 is transfer, 2 is is_equal. ADD_FAILURE is reached only when the call does not
  // throw, so an operation that quietly accepts the wrong class fails the test.
  for (int operation = 0; operation < 3; ++operation) {
    try {
      if (operation == 0) a->assign(other);
      if (operation == 1) a->transfer(other);
      if (operation == 2) (void)a->is_equal(other);
      ADD_FAILURE() << "operation " << operation << " took another class";
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_TYPE);
    }
  }
  EXPECT_EQ(utf8_of(a->site_name), "Home");
}

TEST_F(Sites, ElementForms) {
  struct Case {
    const char* name;
    std::string xml;
    int32_t result;
    const char* site_name;
    const char* url_path;  // "" none
  };
  // The name is read before the URL, and this explains what is left after an error. Without a name
  // the reading stops at once, so the valid URL is not taken; with a bad URL the name, such as "e"
  // or "g", is already in place. A URL element without a class counts as no URL and is no error.
  const Case cases[] = {
      {"whole", "<site site_name=\"a\"><base_url class=\"IQxFileSystemDCUrl\" url=\"/srv/a b\" /></site>", 0, "a",
       "/srv/a b"},
      {"no URL", "<site site_name=\"b\" />", 0, "b", ""},
      {"URL without class", "<site site_name=\"c\"><base_url url=\"/srv/c\" /></site>", 0, "c", ""},
      {"no name", "<site><base_url class=\"IQxFileSystemDCUrl\" url=\"/srv/d\" /></site>", QEL_ERR_BAD_FORMAT, "", ""},
      {"a site is no URL", "<site site_name=\"e\"><base_url class=\"SQxBivaneSite\" site_name=\"x\" /></site>",
       QEL_ERR_BAD_FORMAT, "e", ""},
      {"unknown class", "<site site_name=\"f\"><base_url class=\"NoSuchUrl\" /></site>", QEL_ERR_BAD_FORMAT, "f", ""},
      {"URL missing its path", "<site site_name=\"g\"><base_url class=\"IQxFileSystemDCUrl\" /></site>",
       QEL_ERR_XML_NODE, "g", ""},
      {"absent element", "<other site_name=\"h\" />", QEL_ERR_XML_NODE, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SQxBivaneSite read;
    EXPECT_EQ(read_site(c.xml, read), c.result);
    EXPECT_EQ(utf8_of(read.site_name), c.site_name);
    // An empty path in the table stands for a site that must have no URL at all.
    if (*c.url_path) {
      ASSERT_TRUE(read.base_url);
      EXPECT_EQ(path_of(read.base_url), c.url_path);
    } else {
      EXPECT_FALSE(read.base_url);
    }
    if (c.result == QEL_ERR_BAD_FORMAT) {
      EXPECT_TRUE(QelError::get_thread_description().item.is_empty());
    }
    // The description belongs to the thread and outlives the call, so it is cleared to keep one
    // case's error from showing up in the next.
    QelError::clear_thread_description();
  }

  // A site without URL writes only its name, the empty name too.
  XmlSerializer out;
  ASSERT_EQ(SQxBivaneSite().save(out, QEL_STR(u"site"), nullptr, false), 0);
  EXPECT_EQ(utf8_of(out.to_text()), "<site site_name=\"\" />");
}

TEST_F(Sites, TheCollectionRoundTripsThroughItsXml) {
  // The space, the ampersand and the two UTF-8 bytes of é exercise the XML escaping, the encoding
  // and the quoting in the shell all at once.
  const std::string folder = ::testing::TempDir() + "sites a&b \xC3\xA9";
  std::filesystem::create_directories(folder);
  QxSiteCollection sites;
  EXPECT_TRUE(sites.has_automatic_keys());
  EXPECT_FALSE(sites.keeps_guids());
  // The counter gives the next free key, so the three sites get 0, 1 and 2, the values looked up
  // as "order" below.
  sites.set_member_by_number(sites.counter(), site("Local <root>", make_local_url(text(folder), false)).get());
  sites.set_member_by_number(sites.counter(), site("Bare", nullptr).get());
  sites.set_member_by_number(sites.counter(), site("Docs", make_local_url(text(folder + "/docs"), false)).get());

  XmlSerializer out;
  XmlSerializer::Node* configuration = nullptr;
  ASSERT_EQ(out.create_child_element(nullptr, QEL_STR(u"configuration"), &configuration), 0);
  ASSERT_EQ(sites.save(out, QEL_STR(u"sites"), configuration, false), 0);
  const std::string xml = utf8_of(out.to_text());
  const std::string file = folder + "/sites.xml";
  // The temporary stream is closed at the end of this statement, so xmllint finds the complete
  // file. Binary mode keeps the bytes as they were serialized.
  std::ofstream(file, std::ios::binary) << xml;

  // xmllint reads the document and finds the form: items keyed by "order",
  // each holding a "site" of class SQxBivaneSite, URLs as polymorphic
  // members, no GUIDs.
  const auto xpath = [&](const std::string& expression) {
    int status = -1;
    // The expression stands in single quotes for the shell, so the expressions below may contain
    // double quotes but no single ones.
    std::string answer = command_output("xmllint --xpath '" + expression + "' '" + file + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << expression << ": " << answer;
    // xmllint ends its answer with a newline, which would spoil the exact comparisons.
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  };
  EXPECT_EQ(xpath("count(/configuration/sites/item)"), "3");
  EXPECT_EQ(xpath("count(//@guid)"), "0");
  EXPECT_EQ(xpath("count(/configuration/sites/item/site[@class=\"SQxBivaneSite\"])"), "3");
  EXPECT_EQ(xpath("string(/configuration/sites/item[@order=\"0\"]/site/@site_name)"), "Local <root>");
  EXPECT_EQ(xpath("string(/configuration/sites/item[@order=\"0\"]/site/base_url/@class)"), "IQxFileSystemDCUrl");
  EXPECT_EQ(xpath("string(/configuration/sites/item[@order=\"2\"]/site/base_url/@url)"), folder + "/docs");
  // The site without a URL has no child element at all, not an empty base_url.
  EXPECT_EQ(xpath("count(/configuration/sites/item[@order=\"1\"]/site/*)"), "0");

  XmlSerializer in;
  ASSERT_EQ(in.load_text(text(xml)), 0);
  XmlSerializer::Node* back = nullptr;
  ASSERT_EQ(in.open_element(nullptr, QEL_STR(u"configuration"), &back), 0);
  QxSiteCollection read;
  ASSERT_EQ(read.load(in, QEL_STR(u"sites"), back), 0);
  EXPECT_EQ(read.count(), 3u);
  // The counter is restored along with the entries, so a site added after a load gets key 3 and
  // replaces nothing.
  EXPECT_EQ(read.counter(), 3u);
  // The URLs were built anew by the load, so this equality rests on their values and not on shared
  // objects.
  EXPECT_TRUE(read.is_equal(sites));
  EXPECT_EQ(path_of(read.get(QEL_STR(u"0"))->base_url), folder);
  EXPECT_FALSE(read.get(QEL_STR(u"1"))->base_url);
  EXPECT_EQ(utf8_of(read.get(QEL_STR(u"2"))->site_name), "Docs");
  std::filesystem::remove_all(folder);
}

TEST_F(Sites, ItemsWithoutKeyOrClassAreSitesInOrder) {
  XmlSerializer in;
  // The sites in the first three items name no class and are still read as sites. Only the last
  // names one, and it is a URL class, which this collection cannot hold.
  ASSERT_EQ(in.load_text(text("<sites><item order=\"4\"><site site_name=\"four\" /></item>"
                              "<item><site site_name=\"first\" /></item><item><site site_name=\"second\" /></item>"
                              "<item order=\"x\"><site class=\"IQxFileSystemDCUrl\" url=\"/\" /></item></sites>")),
            0);
  QxSiteCollection read;
  // The load reports the error, but the three items read before it stay in the collection.
  EXPECT_EQ(read.load(in, QEL_STR(u"sites"), nullptr), QEL_ERR_BAD_FORMAT);
  // Keys filled in for the items that had none, the counter past the
  // largest; the item naming a class that is no configuration class stops
  // the reading there.
  EXPECT_EQ(utf8_of(read.get(QEL_STR(u"0"))->site_name), "first");
  EXPECT_EQ(utf8_of(read.get(QEL_STR(u"1"))->site_name), "second");
  EXPECT_EQ(utf8_of(read.get(QEL_STR(u"4"))->site_name), "four");
  EXPECT_EQ(read.counter(), 5u);
}
