// Source descriptions: copies and comparisons, the XML forms (status
// files, exports judged by xmllint, the older layout), and scripts.
#include "options/records/options_source_description.h"

#include <gtest/gtest.h>

#include <string>

#include "options_test_xml.h"
#include "platform/ansi_code_page.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_test_interpreter.h"
#include "vfs/vfs_url_script.h"
#include "xml/xml_config.h"
#include "xml/xml_serializable_script.h"

namespace {

using options_test::ParsedDocument;
using vfs_test::utf8;
using options_test::xpath;

QelDescStr text(const std::string& value) { return QelDescStr(wxString::FromUTF8(value.data(), value.size())); }

std::string path_of(const QxUrlPtr& url) {
  CQELFileName name;
  url->get_path(name);
  return utf8(name.get_path());
}

std::string saved(SSourceDescription& description, bool force) {
  XmlSerializer out;
  EXPECT_EQ(description.save(out, QEL_STR(u"left"), nullptr, force), QEL_OK);
  return utf8(out.to_text());
}

int32_t read_from(const std::string& xml, SSourceDescription& description) {
  XmlSerializer in;
  EXPECT_EQ(in.load_text(text(xml)), QEL_OK) << xml;
  return description.load(in, QEL_STR(u"left"), nullptr);
}

class SourceDescriptions : public ::testing::Test {
 protected:
  void SetUp() override { register_local_file_system_plugin(); }
  void TearDown() override { release_file_system_plugins(); }
};

QelGuid some_guid() { return QelGuid::from_hex("00112233445566778899AABBCCDDEEFF"); }

}  // namespace

TEST_F(SourceDescriptions, ConstructorsCopiesAndMoves) {
  const SSourceDescription empty;
  EXPECT_TRUE(empty.title.is_empty());
  EXPECT_FALSE(empty.url);
  EXPECT_TRUE(qx_is_null_guid(empty.file_type_id));
  EXPECT_FALSE(empty.output);
  EXPECT_TRUE(empty.loading().same_values(SEncodingProperties()));
  EXPECT_NE(empty.loading_encoding.get(), empty.saving_encoding.get());

  const QxUrlPtr url = make_local_url(QEL_STR(u"/srv/left.txt"), false);
  SEncodingProperties loading, saving;
  loading.encoding = 1252;
  saving.encoding = 65001;
  saving.use_signature = false;
  SSourceDescription made(url.get(), true, loading, saving);
  EXPECT_EQ(made.url.get(), url.get());
  EXPECT_TRUE(made.output);
  EXPECT_EQ(made.loading().encoding, 1252u);
  EXPECT_EQ(made.saving().encoding, 65001u);
  EXPECT_NE(&made.loading(), &loading) << "copied into records of its own";
  made.title = QEL_STR(u"Left");
  made.file_type_id = some_guid();

  // From a model: its configuration with another URL, the file type unset.
  const QxUrlPtr other_url = make_local_url(QEL_STR(u"/srv/right.txt"), false);
  const SSourceDescription modelled(other_url.get(), made);
  EXPECT_EQ(utf8(modelled.title), "Left");
  EXPECT_EQ(modelled.url.get(), other_url.get());
  EXPECT_TRUE(qx_is_null_guid(modelled.file_type_id));
  EXPECT_TRUE(modelled.saving().same_values(made.saving()));
  EXPECT_TRUE(modelled.output);

  // The copy: every member, the URL shared, the records new.
  const SSourceDescription copy(made);
  EXPECT_TRUE(copy.same_source(made));
  EXPECT_EQ(copy.url.get(), url.get());
  EXPECT_NE(&copy.loading(), &made.loading());

  // Configuration transfer leaves URL and file type.
  SSourceDescription target(other_url.get(), false, SEncodingProperties(), SEncodingProperties());
  target.assign_configuration(made);
  EXPECT_EQ(target.url.get(), other_url.get());
  EXPECT_TRUE(qx_is_null_guid(target.file_type_id));
  EXPECT_EQ(target.loading().encoding, 1252u);
  target = made;
  EXPECT_TRUE(target.same_source(made));

  // A move empties the other; a self-move changes nothing.
  SSourceDescription moved;
  moved.move_from(target);
  EXPECT_TRUE(moved.same_source(made));
  EXPECT_FALSE(target.url);
  EXPECT_FALSE(target.output);
  EXPECT_TRUE(qx_is_null_guid(target.file_type_id));
  EXPECT_TRUE(target.loading().same_values(SEncodingProperties()));
  EXPECT_TRUE(target.saving().same_values(SEncodingProperties()));
  moved.move_from(moved);
  EXPECT_TRUE(moved.same_source(made));
  EXPECT_EQ(moved.url.get(), url.get());

  // set_url with the same URL keeps it alive; reset gives the defaults.
  const int32_t count = url->reference_count();
  moved.set_url(url.get());
  EXPECT_EQ(url->reference_count(), count);
  moved.reset();
  EXPECT_TRUE(moved.same_source(SSourceDescription()));
  EXPECT_EQ(url->reference_count(), count - 1);
}

TEST_F(SourceDescriptions, Comparisons) {
  const QxUrlPtr url = make_local_url(QEL_STR(u"/srv/a"), false);
  const QxUrlPtr same = make_local_url(QEL_STR(u"/srv/a"), false);
  SSourceDescription a(url.get(), false, SEncodingProperties(), SEncodingProperties());
  SSourceDescription b(same.get(), true, SEncodingProperties(), SEncodingProperties());
  b.title = QEL_STR(u"other title");
  b.saving().encoding = 1252;
  // Titles, saving encodings and the output flag are not compared by equal.
  EXPECT_TRUE(a.equal(b));
  EXPECT_FALSE(a.same_source(b));
  EXPECT_TRUE(a.same_url(b, 1));
  EXPECT_FALSE(a.same_url(b, 0));
  EXPECT_TRUE(a.is_equivalent(b, 1));
  b.loading().keep_coherent_signatures = false;
  EXPECT_FALSE(a.equal(b));
  b.loading().keep_coherent_signatures = true;
  b.file_type_id = some_guid();
  EXPECT_FALSE(a.equal(b));
  b.set_url(nullptr);
  EXPECT_FALSE(a.same_url(b, 1));
  EXPECT_TRUE(SSourceDescription().same_url(SSourceDescription(), 1));

  // The configuration operations: transfer, set, equal, and another class.
  SSourceDescription c;
  c.transfer(b);
  EXPECT_EQ(utf8(c.title), "other title");
  EXPECT_TRUE(qx_is_null_guid(c.file_type_id));
  c.assign(b);
  EXPECT_TRUE(c.is_equal(b));
  const SEncodingProperties record;
  for (int operation = 0; operation < 4; ++operation) {
    try {
      if (operation == 0) c.transfer(record);
      if (operation == 1) c.assign(record);
      if (operation == 2) (void)c.is_equal(record);
      if (operation == 3) (void)c.is_equivalent(record, 1);
      ADD_FAILURE() << "operation " << operation << " took another class";
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_TYPE);
    }
  }
  EXPECT_TRUE(c.is_equal(b));
}

TEST_F(SourceDescriptions, StatusFileFormRoundTrips) {
  const std::string folder = ::testing::TempDir() + "source a&b";
  SSourceDescription description(make_local_url(text(folder + "/left.txt"), false).get(), true, SEncodingProperties(),
                                 SEncodingProperties());
  description.title = text("Left <\xC3\xA9>");
  description.file_type_id = some_guid();
  description.loading().encoding = 1252;
  description.loading().use_signature = false;
  description.saving().encoding = 65563;
  description.saving().line_delimiter = 1;
  description.saving().allow_approximations = true;
  const std::string xml = saved(description, false);

  const std::string names = xpath(xml, "name(/left/*[1])");
  if (names.empty()) GTEST_SKIP() << "xmllint is missing";
  EXPECT_EQ(names, "saving-encoding-props");
  EXPECT_EQ(xpath(xml, "name(/left/*[2])"), "loading-encoding-props");
  EXPECT_EQ(xpath(xml, "string(/left/@output)"), "yes");
  EXPECT_EQ(xpath(xml, "string(/left/url/@class)"), "IQxFileSystemDCUrl");
  EXPECT_EQ(xpath(xml, "string(/left/@file_type_id)"), "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(xpath(xml, "string(/left/loading-encoding-props/@encoding)"), "1252");
  EXPECT_EQ(xpath(xml, "count(/left/@prefered-ansi-encoding)"), "0");

  SSourceDescription back;
  ASSERT_EQ(read_from(xml, back), QEL_OK) << xml;
  EXPECT_TRUE(back.same_source(description));
  EXPECT_TRUE(back.saving().same_values(description.saving()));
  EXPECT_EQ(path_of(back.url), folder + "/left.txt");

  // An unset file type and no URL: neither is written, and both read back.
  SSourceDescription bare;
  const std::string bare_xml = saved(bare, false);
  EXPECT_EQ(xpath(bare_xml, "count(/left/@file_type_id | /left/url)"), "0");
  EXPECT_EQ(xpath(bare_xml, "string(/left/@title)"), "");
  EXPECT_EQ(read_from(bare_xml, description), QEL_OK);
  EXPECT_FALSE(description.url) << "the URL held before is released";
  EXPECT_TRUE(qx_is_null_guid(description.file_type_id));
}

TEST_F(SourceDescriptions, ExportFormIsNotReadBack) {
  SSourceDescription description;
  description.title = QEL_STR(u"L");
  description.saving().encoding = 1252;
  const std::string xml = saved(description, true);
  const std::string answer = xpath(xml, "count(/left/loading-encoding-props)");
  if (answer.empty()) GTEST_SKIP() << "xmllint is missing";
  EXPECT_EQ(answer, "1");
  EXPECT_EQ(xpath(xml, "count(/left/saving-encoding-props)"), "0");
  // Every member, the file type too; the loading encoding unset, so the
  // ANSI code page is named as the serializer names encodings.
  EXPECT_EQ(xpath(xml, "string(/left/@file_type_id)"), "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  XmlSerializer named;
  XmlSerializer::Node* element = nullptr;
  ASSERT_EQ(named.create_child_element(nullptr, QEL_STR(u"e"), &element), QEL_OK);
  ASSERT_EQ(named.write_encoding(element, QEL_STR(u"n"), platform::ansi_code_page(), 1), QEL_OK);
  EXPECT_EQ(xpath(xml, "string(/left/@prefered-ansi-encoding)"), xpath(utf8(named.to_text()), "string(/e/@n)"));
  EXPECT_NE(xpath(xml, "string(/left/@prefered-ansi-encoding)"), "");

  SSourceDescription back;
  EXPECT_EQ(read_from(xml, back), QEL_ERR_BAD_FORMAT);
  EXPECT_TRUE(options_test::description_cleared());

  // A named loading encoding: no ANSI attribute, the encoding by name; the
  // URL with its class.
  description.loading().encoding = 65001;
  description.set_url(make_local_url(QEL_STR(u"/srv/l.txt"), false).get());
  const std::string named_xml = saved(description, true);
  EXPECT_EQ(xpath(named_xml, "count(/left/@prefered-ansi-encoding)"), "0");
  EXPECT_EQ(xpath(named_xml, "string(/left/loading-encoding-props/@encoding)").rfind("UTF-8 (", 0), 0u) << named_xml;
  EXPECT_EQ(xpath(named_xml, "string(/left/url/@class)"), "IQxFileSystemDCUrl");
  EXPECT_EQ(xpath(named_xml, "name(/left/*[last()])"), "url");
}

TEST_F(SourceDescriptions, ElementForms) {
  struct Case {
    const char* name;
    const char* xml;
    int32_t result;
    uint32_t loading, saving;
    bool saving_signature;
    bool has_url;
  } cases[] = {
      {"older layout", "<left output='no' title='t' encoding='1252'/>", QEL_OK, 1252, 1252, true, false},
      {"older layout, saving side", "<left output='no' title='t' encoding='1252' saving-encoding='65001' "
       "saving-use-signature='no'/>", QEL_OK, 1252, 65001, false, false},
      {"no encoding at all", "<left output='no' title='t'/>", QEL_ERR_XML_NODE, 0xFFFF, 0xFFFF, true, false},
      {"no output", "<left title='t' encoding='1252'/>", QEL_ERR_XML_NODE, 0xFFFF, 0xFFFF, true, false},
      {"no title", "<left output='yes' encoding='1252'/>", QEL_ERR_XML_NODE, 0xFFFF, 0xFFFF, true, false},
      {"saving only",
       "<left output='no' title='t'><saving-encoding-props encoding='1252' line_delimiter='1' use_signature='no' "
       "allow_approximations='no'/></left>",
       QEL_ERR_BAD_FORMAT, 0xFFFF, 1252, false, false},
      {"incomplete record",
       "<left output='no' title='t'><saving-encoding-props encoding='1252'/><loading-encoding-props/></left>",
       QEL_ERR_BAD_FORMAT, 0xFFFF, 1252, true, false},
      {"URL", "<left output='no' title='t' encoding='20127'><url class='IQxFileSystemDCUrl' url='/srv/x'/></left>",
       QEL_OK, 20127, 20127, true, true},
      {"URL without class", "<left output='no' title='t' encoding='20127'><url url='/srv/x'/></left>", QEL_OK, 20127,
       20127, true, false},
      {"a record is no URL",
       "<left output='no' title='t' encoding='20127'><url class='SEncodingProperties' encoding='1'/></left>",
       QEL_ERR_BAD_FORMAT, 20127, 20127, true, false},
      {"unknown class", "<left output='no' title='t' encoding='20127'><url class='wxTimer'/></left>",
       QEL_ERR_BAD_FORMAT, 20127, 20127, true, false},
      {"bad file type", "<left output='no' title='t' encoding='20127' file_type_id='12'/>", QEL_ERR_BAD_FORMAT, 20127,
       20127, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SSourceDescription read;
    EXPECT_EQ(read_from(c.xml, read), c.result);
    EXPECT_EQ(read.loading().encoding, c.loading);
    EXPECT_EQ(read.saving().encoding, c.saving);
    EXPECT_EQ(read.saving().use_signature, c.saving_signature);
    EXPECT_EQ(static_cast<bool>(read.url), c.has_url);
    QelError::clear_thread_description();
  }
}

TEST_F(SourceDescriptions, CreatedByNameAndInCollections) {
  wxObject* made = wxCreateDynamicObject("SSourceDescription");
  ASSERT_NE(made, nullptr);
  QelSerializableSmartPtr<SSourceDescription> held(wxDynamicCast(made, SSourceDescription));
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->same_source(SSourceDescription()));

  // A collection item naming the class makes a description.
  QxConfig collection(true, false);
  held->title = QEL_STR(u"kept");
  collection.set_member_by_number(0, held.get());
  XmlSerializer out;
  ASSERT_EQ(collection.save(out, QEL_STR(u"sources"), nullptr, false), QEL_OK);
  XmlSerializer in;
  ASSERT_EQ(in.load_text(out.to_text()), QEL_OK);
  QxConfig back(true, false);
  ASSERT_EQ(back.load(in, QEL_STR(u"sources"), nullptr), QEL_OK) << utf8(out.to_text());
  auto* read = qel_object_cast<SSourceDescription>(back.get_member(QEL_STR(u"0")).get());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(utf8(read->title), "kept");
}

TEST_F(SourceDescriptions, Scripts) {
  vfs_test::Interpreter interpreter;
  ASSERT_EQ(register_vfs_script_classes(interpreter.instance()).code(), QEL_OK);
  ASSERT_EQ(install_serialization_classes(interpreter.instance(), nullptr), 0);
  ASSERT_EQ(install_option_record_classes(interpreter.instance(), nullptr), 0);
  QelInterpreterInstance& instance = interpreter.instance();
  EXPECT_EQ(vfs_test::run_script(instance,
                                 "var d = new SourceDescription('ignored'); d.title = 'Left'; d.output = true;\n"
                                 "d.loading_encoding.encoding = 'windows-1252'; d.url = '/srv/left.txt';\n"
                                 "[d instanceof SourceDescription, d.loading_encoding.encoding, d.saving_encoding.encoding"
                                 " === '', d.url.path, d.loading_encoding instanceof EncodingProperties].join()"),
            "true,CP1252,true,/srv/left.txt,true");
  QelVariant value;
  vfs_test::run_script(instance, "(function () { return d; })()", &value);
  auto* description = qel_object_cast<SSourceDescription>(value.object());
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->loading().encoding, 1252u);
  EXPECT_EQ(utf8(description->title), "Left");
  ASSERT_TRUE(description->url);
  EXPECT_EQ(path_of(description->url), "/srv/left.txt");

  // An encoding record assigned into the member keeps the member's record.
  EXPECT_EQ(vfs_test::run_script(instance,
                                 "var keep = d.saving_encoding; var e = EncodingProperties(); e.encoding = 'UTF-16';\n"
                                 "d.saving_encoding = e; [keep === d.saving_encoding, d.saving_encoding.encoding,"
                                 " d.clone().equal(d)].join()"),
            "true,UTF-16LE,true");

  // Read-only, down through its records: every write refused.
  description->set_read_only(true, true);
  EXPECT_EQ(vfs_test::run_script(instance, "try { d.loading_encoding.encoding = 'UTF-8'; 'none' } catch (x) { x.message }"),
            "trying to modify read-only object");
  EXPECT_EQ(vfs_test::run_script(instance, "try { d.title = 'x'; 'none' } catch (x) { x.message }"),
            "trying to modify read-only object");
  EXPECT_EQ(description->loading().encoding, 1252u);
}
