// The most-recently-used records of the settings file: the record of a
// document type, "mrus" written and read (judged by xmllint), a repeated
// key, the import of the lists of older files and when it is skipped, and
// the perspectives dropped from files before version 6.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/command_output.h"
#include "foundation/core/qel_encoding.h"
#include "options/settings/options_client_configuration.h"
#include "options_test_mru.h"
#include "options_test_xml.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_test_tree.h"

namespace {

using options_test::listed;
using options_test::local;
using options_test::Strings;
using options_test::utf8;

std::string str(const QelDescStr& s) { return options_test::bytes(s); }

// Errors go to /dev/null, so an unreadable file or a bad expression yields an empty string, which
// differs from the "0" that count() gives for no match. The expression sits between single quotes
// in the shell command, so string literals inside it must use double quotes.
std::string xpath(const std::string& path, const std::string& expression) {
  std::string out = command_output("xmllint --xpath '" + expression + "' '" + path + "' 2>/dev/null");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The shell prints nothing for an unknown command. Callers then skip the XPath checks but still
// run the rest of the test.
bool have_xmllint() { return command_output("command -v xmllint") != ""; }

// Gives a test its own temporary folder and a way to load a settings file built from a fragment of
// XML.
class ConfigurationMru : public ::testing::Test {
 protected:
  void SetUp() override { register_local_file_system_plugin(); }

  // Loads a settings file of the given root content.
  int32_t load(QxClientConfiguration& configuration, const std::string& root_content, const char* version = "6") {
    // The name is the same on every call, so a second load in one test replaces the file of the
    // first; the version loop below relies on this.
    const std::string path = m_tree.file(
        "in.xml", "<?xml version=\"1.0\" ?><configuration version=\"" + std::string(version) + "\">" + root_content +
                      "</configuration>");
    return configuration.load(utf8(path));
  }

  // googletest builds a new fixture for each test, so files written by one test are not seen by
  // another.
  vfs_test::TempTree m_tree;
};

// Items of file1 end up in the left list of the "texts" record, in this order.
const std::string kTwoOldTexts =
    "<most_recently_used><file1><item>/old/first</item><item>/old/second</item></file1></most_recently_used>";

}  // namespace

TEST_F(ConfigurationMru, FindNamedEntryCreatesAndKeepsOneRecordPerKey) {
  QxClientConfiguration configuration;
  EXPECT_TRUE(configuration.mrus().is_empty());
  SQxBivaneMRU& texts = configuration.find_named_entry(QEL_STR(u"texts"));  // UTF-16 key
  texts.add_url(0, true, local("/a"));
  // The same key in another encoding must find the record made from the UTF-16 key, not add a
  // second one.
  SQxBivaneMRU& again = configuration.find_named_entry(QelDescStrE<QelEncoding::utf8>(utf8("texts")));
  // Compares addresses, since a copy with equal contents would pass the list check below while
  // later changes went to the wrong record.
  EXPECT_EQ(&again, &texts);
  EXPECT_EQ(listed(again.for_role(0, true)), (Strings{"/a"}));
  // A lookup of an unknown key adds an empty record, which is why the count below is 2.
  EXPECT_TRUE(configuration.find_named_entry(utf8("folders")).left.is_empty());
  EXPECT_EQ(configuration.mrus().count(), 2U);
}

TEST_F(ConfigurationMru, MrusRoundTripThroughTheFileAndAnEmptyDictionaryWritesNone) {
  const std::string empty_path = m_tree.at("empty.xml");
  {
    QxClientConfiguration configuration;
    ASSERT_EQ(configuration.write(utf8(empty_path)), 0);
  }
  QxClientConfiguration configuration;
  // Index 1 with true goes to the right list, written as url2; index 0 with false, used for
  // "folders" below, goes to the single list, written as url_single.
  configuration.find_named_entry(utf8("texts")).add_url(1, true, local("/srv/right.txt"));
  configuration.find_named_entry(utf8("texts")).find_replace.find_mru.add(SQxBivaneFindEntry{utf8("needle"), 1}, true);
  configuration.find_named_entry(utf8("folders")).add_url(0, false, local("/srv/tree"));
  const std::string path = m_tree.at("mrus.xml");
  ASSERT_EQ(configuration.write(utf8(path)), 0);
  if (have_xmllint()) {
    // The "0" also shows that the file exists and parses, as a failed xmllint would give an empty
    // string.
    EXPECT_EQ(xpath(empty_path, "count(//mrus)"), "0");
    EXPECT_EQ(xpath(path, "count(/configuration/mrus/item)"), "2");
    EXPECT_EQ(xpath(path, "string(/configuration/mrus/item[@key=\"texts\"]/value/url2/item/url/@class)"),
              "IQxFileSystemDCUrl");
    EXPECT_EQ(xpath(path, "string(//item[@key=\"texts\"]/value/find_replace/find_mru/item/@text)"), "needle");
    EXPECT_EQ(xpath(path, "count(//item[@key=\"folders\"]/value/url_single/item)"), "1");
  }

  QxClientConfiguration back;
  // Put in before the load: if loading merged with what is there, the count below would be 3
  // instead of 2.
  back.find_named_entry(utf8("stale"));
  ASSERT_EQ(back.load(utf8(path)), 0);
  EXPECT_EQ(back.mrus().count(), 2U) << "replace mode drops the stale key";
  // The lookup would create a missing record, so it is the list contents that prove the record was
  // read.
  EXPECT_EQ(listed(back.find_named_entry(utf8("texts")).right), (Strings{"/srv/right.txt"}));
  EXPECT_EQ(back.find_named_entry(utf8("texts")).find_replace.find_mru.first()->find_type, 1);
  EXPECT_EQ(listed(back.find_named_entry(utf8("folders")).single), (Strings{"/srv/tree"}));
}

TEST_F(ConfigurationMru, ARepeatedKeyOrABadItemFailsTheLoad) {
  struct Row {
    const char* name;
    std::string mrus;
  };
  const std::vector<Row> rows = {
      {"a repeated key", "<mrus><item key=\"texts\"><value/></item><item key=\"texts\"><value/></item></mrus>"},
      {"no key", "<mrus><item><value/></item></mrus>"},
      {"no value", "<mrus><item key=\"texts\"/></mrus>"},
      {"an entry without date", "<mrus><item key=\"texts\"><value><url1><item/></url1></value></item></mrus>"},
  };
  for (const Row& row : rows) {
    QxClientConfiguration configuration;
    // The code must come back as a return value for every row, whichever level the fault is at:
    // the dictionary, the item or a URL entry inside the value.
    EXPECT_EQ(load(configuration, row.mrus), QEL_ERR_BAD_FORMAT) << row.name;
    EXPECT_EQ(str(QelError::get_thread_description().text), "in QxClientConfiguration::load") << row.name;
    EXPECT_EQ(configuration.version(), 6);
  }
  // The first record of the repeated key stays.
  QxClientConfiguration configuration;
  // A failed load is not rolled back: the first "texts" is already stored when the second is
  // refused, so the count is 1, not 0.
  EXPECT_EQ(load(configuration, rows[0].mrus), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(configuration.mrus().count(), 1U);
}

TEST_F(ConfigurationMru, OldListsAreImportedOnlyWithoutARecordOfTheirKey) {
  {
    // Only the old element: the left list in file order, a day apart.
    QxClientConfiguration configuration;
    // Taken before the load, so it is slightly older than the clock the import uses. Dates count
    // in days, and the tolerance of 1e-3 leaves about 86 seconds for the load.
    const double now = QelDateTime::now().value;
    ASSERT_EQ(load(configuration, kTwoOldTexts), 0);
    // Checked before the first lookup, because find_named_entry would itself bring the count to 1.
    ASSERT_EQ(configuration.mrus().count(), 1U);
    const SQxBivaneMRU& texts = configuration.find_named_entry(utf8("texts"));
    ASSERT_EQ(listed(texts.left), (Strings{"/old/first", "/old/second"}));
    // The first item gets yesterday's date and the second the day before, so file order agrees
    // with newest first.
    EXPECT_NEAR(texts.left.first()->date.value, now - 1, 1e-3);
    EXPECT_NEAR(texts.left.last()->date.value, now - 2, 1e-3);
    int others = 0;
    // The sum includes the left list, so a total of 2 means that the other source lists stayed
    // empty.
    texts.for_each_source_list([&](const QxRecentUrlList& list) { others += list.count(); });
    EXPECT_EQ(others, 2);
    EXPECT_TRUE(texts.find_replace.find_mru.is_empty());
  }
  {
    // "mrus" holding "texts": the old element is not read.
    QxClientConfiguration configuration;
    // The record is empty, yet it blocks the import: for this old element the presence of the key
    // decides, not what the record holds.
    ASSERT_EQ(load(configuration, "<mrus><item key=\"texts\"><value/></item></mrus>" + kTwoOldTexts), 0);
    EXPECT_TRUE(configuration.find_named_entry(utf8("texts")).left.is_empty());
  }
  {
    // "mrus" without "texts": imported all the same.
    QxClientConfiguration configuration;
    ASSERT_EQ(load(configuration, "<mrus><item key=\"images\"><value/></item></mrus>" + kTwoOldTexts), 0);
    EXPECT_EQ(listed(configuration.find_named_entry(utf8("texts")).left), (Strings{"/old/first", "/old/second"}));
    EXPECT_EQ(configuration.mrus().count(), 2U);
  }
}

TEST_F(ConfigurationMru, EditFilesGoToTheSingleListAndOldFoldersToFolders) {
  const std::string edit_mode =
      "<edit_mode_configuration><edit_files_mru><item>/e/1</item><item>/e/2</item></edit_files_mru>"
      "</edit_mode_configuration>";
  // Items of file0 go to the ancestor list, while those of file1 above go to the left one.
  const std::string dirs = "<most_recently_used_dirs><file0><item>/d/anc</item></file0></most_recently_used_dirs>";
  {
    QxClientConfiguration configuration;
    ASSERT_EQ(load(configuration, kTwoOldTexts + edit_mode + dirs), 0);
    // The "texts" record already exists from the older list at this point, but its single list is
    // empty, so the edit files still fill it.
    EXPECT_EQ(listed(configuration.find_named_entry(utf8("texts")).single), (Strings{"/e/1", "/e/2"}));
    EXPECT_EQ(listed(configuration.find_named_entry(utf8("texts")).left), (Strings{"/old/first", "/old/second"}));
    EXPECT_EQ(listed(configuration.find_named_entry(utf8("folders")).ancestor), (Strings{"/d/anc"}));
  }
  {
    // A "texts" record whose single list holds entries keeps it.
    QxClientConfiguration source;
    source.find_named_entry(utf8("texts")).add_url(0, false, local("/kept"));
    const std::string path = m_tree.at("kept.xml");
    ASSERT_EQ(source.write(utf8(path)), 0);
    std::string content = vfs_test::read_file(path);
    // Inserting before the last closing tag makes the old element a child of the root, beside the
    // "mrus" that write() produced.
    content.insert(content.rfind("</configuration>"), edit_mode);
    QxClientConfiguration configuration;
    ASSERT_EQ(configuration.load(utf8(m_tree.file("kept2.xml", content))), 0);
    EXPECT_EQ(listed(configuration.find_named_entry(utf8("texts")).single), (Strings{"/kept"}));
  }
  {
    // Without any record the edit list makes the "texts" record.
    QxClientConfiguration configuration;
    ASSERT_EQ(load(configuration, edit_mode), 0);
    EXPECT_EQ(listed(configuration.find_named_entry(utf8("texts")).single), (Strings{"/e/1", "/e/2"}));
    EXPECT_EQ(configuration.mrus().count(), 1U);
  }
}

TEST_F(ConfigurationMru, PerspectivesOfFilesBeforeVersionSixAreDropped) {
  const std::string layout =
      "<layout frame_width=\"640\"><per_doc_type_perspectives><item doc-type=\"texts\" perspective=\"p\"/>"
      "</per_doc_type_perspectives></layout>";
  // The same content is loaded under both versions, so a difference in the result can come from
  // the version alone.
  for (const char* version : {"5", "6"}) {
    QxClientConfiguration configuration;
    ASSERT_EQ(load(configuration, layout, version), 0) << version;
    // The width survives in both cases: version 5 loses its perspectives, not the whole layout.
    EXPECT_EQ(configuration.layout().frame_width, 640) << version;
    EXPECT_EQ(configuration.layout().per_doc_type_perspectives.count(), std::string(version) == "6" ? 1U : 0U)
        << version;
  }
  // Written back with the layout.
  QxClientConfiguration configuration;
  // Uses the default version "6", so the perspective is still there to be written.
  ASSERT_EQ(load(configuration, layout), 0);
  const std::string path = m_tree.at("layout.xml");
  ASSERT_EQ(configuration.write(utf8(path)), 0);
  if (have_xmllint()) {
    EXPECT_EQ(xpath(path, "string(/configuration/layout/@frame_width)"), "640");
    EXPECT_EQ(xpath(path, "string(/configuration/layout/per_doc_type_perspectives/item/@perspective)"), "p");
  }
}
