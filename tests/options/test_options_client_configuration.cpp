// The settings file: its form (judged by xmllint), loading with the
// version rules, the safe replacement and the backup of a file that was
// not read whole.
#include "options/settings/options_client_configuration.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <wx/log.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "foundation/core/qel_encoding.h"
#include "tools/xml_sample_records.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_test_tree.h"

namespace {

using vfs_test::read_file;
using vfs_test::TempTree;

// The three bytes of the UTF-8 byte order mark, which a written settings file starts with, before
// the declaration.
const std::string kMark = "\xEF\xBB\xBF";
const std::string kDeclaration = "<?xml version=\"1.0\" ?>";

// The byte length is passed along with the encoding, so the text is taken as UTF-8 whatever the
// locale of the test run is.
QelDescStr utf8(const std::string& s) {
  return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8);
}
std::string str(const QelDescStr& s) { return s.to_wx_string().utf8_string(); }

// Error descriptions are held per thread, so this has to be called on the thread that made the
// failing call, before another call replaces the text.
std::string thread_description() {
  const QelError::Description d = QelError::get_thread_description();
  return str(d.text);
}

// The exit code is 0 only for a file that parses. The start value -1 counts as refused if no
// status is stored.
bool xmllint_accepts(const std::string& path) {
  int status = -1;
  command_output("xmllint --noout '" + path + "' 2>/dev/null", &status);
  return status == 0;
}

// The expression and the path stand in single quotes for the shell, so neither may contain one;
// literals inside an expression use double quotes. The result keeps the newline xmllint ends with,
// which is why expected values look like "2\n".
std::string xpath(const std::string& path, const std::string& expression) {
  return command_output("xmllint --xpath '" + expression + "' '" + path + "' 2>/dev/null");
}

// The mask leaves the permission bits and drops the file type. If the file cannot be read the
// structure stays zero, and the result 0 matches none of the modes expected here.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// The warnings logged while it lives.
class WarningLog : public wxLog {
 public:
  // Installing the log returns the one that was active, and the destructor puts it back. Several
  // of these must therefore end in the reverse order of their creation, which local variables do
  // by themselves.
  WarningLog() { m_previous = wxLog::SetActiveTarget(this); }
  ~WarningLog() override { wxLog::SetActiveTarget(m_previous); }
  std::vector<std::string> warnings;

 protected:
  // Messages of other levels are dropped, so while this object lives they do not show up in the
  // test output either.
  void DoLogTextAtLevel(wxLogLevel level, const wxString& message) override {
    if (level == wxLOG_Warning) warnings.push_back(message.utf8_string());
  }

 private:
  wxLog* m_previous = nullptr;
};

// A plug-in settings record whose writer fails half-way.
class FailingRecord final : public QxCountedObject<IQxConfigurationObject> {
 public:
  // The element is opened and not closed before the error is returned, so the serializer is left
  // with a half-written document. The write that calls this must not let that reach the file.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool) override {
    XmlSerializer::Node* element = nullptr;
    static_cast<void>(serializer.begin_element(parent, element_name, &element));
    return QEL_ERR_FAILED;
  }
  // The remaining members only satisfy the interface; the tests use this record for saving.
  int32_t load(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*) override { return QEL_OK; }
  bool is_equal(const IQxConfigurationObject&) const override { return true; }
  void assign(const IQxConfigurationObject&) override {}
  wxDECLARE_DYNAMIC_CLASS(FailingRecord);
};
// The run-time class information names the interface as the parent and leaves out the counting
// template that stands between them in C++.
wxIMPLEMENT_DYNAMIC_CLASS(FailingRecord, IQxConfigurationObject);

// GoogleTest makes a new fixture for each test, so every test starts with its own folder tree and
// file names can be reused between them.
class ClientConfiguration : public ::testing::Test {
 protected:
  // An existing file of the same name is replaced, which the table tests rely on when they write
  // one name again and again. The full path comes back.
  std::string write_new(const std::string& relative, const std::string& content) const {
    return tree.file(relative, content);
  }
  TempTree tree;
};

// The whole file is compared byte for byte, which pins down the order of the members, the spacing
// inside tags and which defaults are written. A member added to the configuration or to one of its
// records will show here first.
TEST_F(ClientConfiguration, FreshConfigurationWritesItsDefaults) {
  QxClientConfiguration configuration;
  EXPECT_EQ(configuration.version(), QxClientConfiguration::kConstructedVersion);
  const std::string guid = str(configuration.guid());
  // The identity is 32 upper-case hexadecimal digits with no braces or hyphens.
  ASSERT_EQ(guid.size(), 32u);
  EXPECT_EQ(guid.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // A second configuration must get another identity, so it is made at construction and is not a
  // constant.
  EXPECT_NE(QxClientConfiguration().guid().compare(configuration.guid()), 0);

  const std::string path = tree.at("settings.xml");
  ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
  const std::string bytes = read_file(path);
  // The identity differs from run to run and is the one part that is inserted. A tag with
  // attributes has a space before its end, while one without has none.
  EXPECT_EQ(bytes, kMark + kDeclaration +
                       // The names, folders and identity are always written.
                       "<configuration version=\"6\" default_session_name=\"-\" file_types_last_dir=\"\" "
                       "converters_last_dir=\"\" guid=\"" + guid + "\" scripts_settings=\"\" ><sites/><plugins/><sessions/>"
                       // The records' mandatory and kept members.
                       "<environment_options gui_terminal_command=\"xterm -e sh -c &quot;$0&quot;\" /><languages_options/>"
                       "<app_options maximize_at_startup=\"no\" default_view_id=\"\" default_view_as_diff=\"yes\" "
                       "open_diff_on_drag=\"2\" continue_above_open_limit=\"2\" open_limit=\"16\" "
                       "default_workspace_content=\"2\" ><software_update prompt_software_check=\"no\" "
                       "software_check_period=\"28\" last_software_check=\"FFFFFFFFFFFFFFFF\" /></app_options>"
                       "<options_handling max_sessions_count=\"256\" /><shared_documents_options><file_types_options/>"
                       "<filters><loading/><saving/></filters></shared_documents_options>"
                       "<open_merge_dlg_lu merge=\"yes\" ><three_way_output output0=\"no\" output1=\"no\" output2=\"no\" "
                       "output3=\"no\" /></open_merge_dlg_lu>"
                       // The empty lists are left out; the constructor's
                       // expressions from the head.
                       "<ignore_line_changes_matching_mru><item>^rem</item><item>^#</item><item>^&apos;</item>"
                       "<item>^//</item></ignore_line_changes_matching_mru>"
                       // The layout always writes its three kept texts.
                       "<layout help_settings=\"\" launcher_columns=\"\" comments=\"\" /></configuration>");
  EXPECT_TRUE(xmllint_accepts(path));
  // "{}" is the writer's default and is left out.
  configuration.set_scripts_settings(utf8("{}"));
  // A fresh configuration has an empty text, which is not the default and is therefore written.
  // Setting "{}" removes the attribute, and a load without it gives "{}" again.
  ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
  EXPECT_EQ(read_file(path).find("scripts_settings"), std::string::npos);
}

// The file is written, read into a second configuration and written again, so the second file
// shows what a load really took over. The name has characters that XML must escape, and the script
// text a letter outside ASCII.
TEST_F(ClientConfiguration, RoundTripWithVersionInTheStartTagAfterTheCollections) {
  QxClientConfiguration written;
  written.set_default_session_name(utf8("Work <1> & \"2\""));
  written.set_scripts_settings(utf8("({a:1, b:'\xC3\xA9'})"));
  // The sample record stands for the settings of a plug-in: its class name is stored in the file,
  // and the load has to create an object of that class from it.
  SSampleRecord* record = new SSampleRecord();
  record->count = 7;
  written.plugins().set_member(utf8("local"), record);
  const std::string first = tree.at("first.xml");
  ASSERT_EQ(written.write(utf8(first)), QEL_OK);

  QxClientConfiguration read;
  ASSERT_EQ(read.load(utf8(first)), QEL_OK);
  EXPECT_EQ(read.version(), QxClientConfiguration::kCurrentVersion);
  EXPECT_EQ(str(read.default_session_name()), "Work <1> & \"2\"");
  EXPECT_EQ(str(read.scripts_settings()), "({a:1, b:'\xC3\xA9'})");
  EXPECT_EQ(read.guid().compare(written.guid()), 0);
  auto local = read.plugins().get_member(utf8("local"));
  ASSERT_TRUE(local);
  // The type is checked before the cast, because the dictionary returns the general interface and
  // a wrong class would make the cast invalid.
  ASSERT_TRUE(local->IsKindOf(wxCLASSINFO(SSampleRecord)));
  EXPECT_EQ(static_cast<SSampleRecord*>(local.get())->count, 7);
  EXPECT_TRUE(read.unread_file().is_empty());

  const std::string second = tree.at("second.xml");
  ASSERT_EQ(read.write(utf8(second)), QEL_OK);
  const std::string bytes = read_file(second);
  // The position must be 0: mark, declaration and start tag with the version first, and nothing
  // before them.
  ASSERT_EQ(bytes.rfind(kMark + kDeclaration + "<configuration version=\"6\" default_session_name=", 0), 0u) << bytes;
  const std::string guid = str(read.plugins().get_member_guid(utf8("local")).to_string());
  // The start tag ends directly before the sites, so no attribute is lost to a later place, and
  // the plug-in entry carries its key and identity ahead of the typed value.
  EXPECT_NE(bytes.find("\" ><sites/><plugins><item key=\"local\" guid=\"" + guid +
                       "\" ><value class=\"SSampleRecord\" count=\"7\" />"),
            std::string::npos)
      << bytes;
  EXPECT_TRUE(xmllint_accepts(second));
  // Reading through xmllint turns the entities back into characters, so this checks the meaning of
  // the escaped name and not only its bytes.
  EXPECT_EQ(xpath(second, "string(/configuration/@default_session_name)"), "Work <1> & \"2\"\n");
  EXPECT_EQ(xpath(second, "string(/configuration/plugins/item/value/@class)"), "SSampleRecord\n");
}

TEST_F(ClientConfiguration, PluginSettingsKeepTheirGuids) {
  QxClientConfiguration written;
  SSampleRecord* record = new SSampleRecord();
  record->count = 3;
  written.plugins().set_member(utf8("local"), record);
  // The identity is given when the member is put in, before anything is written.
  const QelGuid guid = written.plugins().get_member_guid(utf8("local"));
  ASSERT_FALSE(qx_is_null_guid(guid));
  const std::string first = tree.at("first.xml");
  ASSERT_EQ(written.write(utf8(first)), QEL_OK);
  EXPECT_EQ(xpath(first, "string(/configuration/plugins/item[@key=\"local\"]/@guid)"), str(guid.to_string()) + "\n");

  // Read back and written again, the entry keeps its identity; an item
  // without one gets a fresh identity.
  const std::string second = write_new(
      "second.xml", read_file(first).substr(0, read_file(first).find("</plugins>")) +
                        "<item key=\"other\"><value class=\"SSampleRecord\" /></item></plugins></configuration>");
  QxClientConfiguration read;
  ASSERT_EQ(read.load(utf8(second)), QEL_OK);
  EXPECT_EQ(read.plugins().get_member_guid(utf8("local")), guid);
  EXPECT_FALSE(qx_is_null_guid(read.plugins().get_member_guid(utf8("other"))));
  const std::string third = tree.at("third.xml");
  ASSERT_EQ(read.write(utf8(third)), QEL_OK);
  EXPECT_EQ(xpath(third, "string(/configuration/plugins/item[@key=\"local\"]/@guid)"), str(guid.to_string()) + "\n");
  // The entry that came without an identity has one in the new file, so from then on it is kept
  // like the other.
  EXPECT_EQ(xpath(third, "count(/configuration/plugins/item[@guid])"), "2\n");
}

// Sites are numbered and carry no identity in the file, unlike plug-in settings: an order
// attribute takes its place. The local file system plug-in is registered first and released at the
// end, so later tests in the same process do not find it there.
TEST_F(ClientConfiguration, SitesWithLocalUrlsRoundTripWithoutGuids) {
  register_local_file_system_plugin();
  const std::string docs = tree.folder("docs");
  QxClientConfiguration written;
  for (const auto& [name, path] : {std::pair<std::string, std::string>{"Docs & co", docs},
                                   {"Home", tree.root()}}) {
    QelSerializableSmartPtr<SQxBivaneSite> site(new SQxBivaneSite);
    site->site_name = utf8(name);
    site->base_url = make_local_url(utf8(path), false);
    // The counter is the next free number, so the two sites get 0 and 1 and the second one is
    // found under order 1.
    written.sites().set_member_by_number(written.sites().counter(), site.get());
  }
  const std::string path = tree.at("sites.xml");
  ASSERT_EQ(written.write(utf8(path)), QEL_OK);
  EXPECT_TRUE(xmllint_accepts(path));
  EXPECT_EQ(xpath(path, "count(/configuration/sites/item)"), "2\n");
  // There are no plug-in settings in this file, so not a single item may have an identity.
  EXPECT_EQ(xpath(path, "count(//item[@guid])"), "0\n");
  EXPECT_EQ(xpath(path, "string(/configuration/sites/item[@order=\"1\"]/site/@site_name)"), "Home\n");

  QxClientConfiguration read;
  ASSERT_EQ(read.load(utf8(path)), QEL_OK);
  ASSERT_EQ(read.sites().count(), 2u);
  // The counter has to be restored along with the entries. At 0, the next site added by number
  // would land on the first one.
  EXPECT_EQ(read.sites().counter(), 2u);
  for (uint32_t n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const auto original = written.sites().at(n);
    const auto copy = read.sites().at(n);
    ASSERT_TRUE(copy);
    // This compares the whole record; the path below is checked apart, because it must still lead
    // to the real folder after the address was made anew.
    EXPECT_TRUE(copy->is_equal(*original));
    ASSERT_TRUE(copy->base_url);
    CQELFileName where;
    copy->base_url->get_path(where);
    EXPECT_EQ(str(where.get_path()), n == 0 ? docs : tree.root());
  }
  release_file_system_plugins();
}

// A version is read when it is a whole signed number no higher than the current 6: 4, +6 and -1
// pass, while 7 is too high and abc, the empty text and 6.0 are not whole numbers. The load
// reports success in both cases, so a caller must look at unread_file() to learn that nothing was
// taken over.
TEST_F(ClientConfiguration, VersionsThatAreNotReadAnswerSuccess) {
  struct Case {
    const char* version;
    bool read;
  };
  const Case cases[] = {{"7", false}, {"abc", false}, {"", false}, {"6.0", false}, {"4", true}, {"+6", true},
                        {"-1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::string path = write_new("v.xml", std::string("<configuration version=\"") + c.version +
                                                    "\" default_session_name=\"Mine\" />");
    QxClientConfiguration configuration;
    EXPECT_EQ(configuration.load(utf8(path)), QEL_OK);
    // The version of the file is not kept, read or not, so the next write gives the current one.
    EXPECT_EQ(configuration.version(), QxClientConfiguration::kCurrentVersion);
    EXPECT_EQ(str(configuration.default_session_name()), c.read ? "Mine" : "-");
    EXPECT_EQ(str(configuration.unread_file()), c.read ? "" : path);
  }
}

// The different causes end in one code and one description. They differ only in unread_file(): a
// file that exists is marked for backup, a missing one is not.
TEST_F(ClientConfiguration, LoadFailuresGiveTheLoadError) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
  };
  const Case cases[] = {
      {"no file", nullptr},
      {"empty file", ""},
      {"unparsable", "<configuration version=\"6\"><plugins></configuration>"},
      {"another root", "<settings version=\"6\" />"},
      {"a member that fails", "<configuration version=\"6\" default_session_name=\"Mine\"><plugins><item key=\"a\">"
                              "<value class=\"SSampleRecord\" count=\"many\" /></item></plugins></configuration>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null content stands for the missing file, so no file is made for that case and another
    // name is used.
    const std::string path = c.content ? write_new("bad.xml", c.content) : tree.at("missing.xml");
    QxClientConfiguration configuration;
    EXPECT_EQ(configuration.load(utf8(path)), QEL_ERR_BAD_FORMAT);
    EXPECT_EQ(thread_description(), "in QxClientConfiguration::load");
    EXPECT_EQ(configuration.version(), QxClientConfiguration::kCurrentVersion);
    // A file that was there but not read whole is kept at the next write.
    EXPECT_EQ(str(configuration.unread_file()), c.content ? path : "");
    // Removing a file that does not exist is no error for this call, so the first case needs no
    // exception.
    std::filesystem::remove(path);
  }
  QxClientConfiguration configuration;
  // An empty path is refused like a missing file and leaves no mark.
  EXPECT_EQ(configuration.load(QelDescStr(u"", 0)), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(thread_description(), "in QxClientConfiguration::load");
  EXPECT_TRUE(configuration.unread_file().is_empty());
}

// A failed load is not rolled back. The attributes are read before the plug-in list, so they hold
// the values from the file while the error comes from the second plug-in entry.
TEST_F(ClientConfiguration, MembersReadBeforeAFailureKeepTheirValues) {
  const std::string path = write_new(
      "bad.xml", "<configuration version=\"6\" default_session_name=\"Mine\" scripts_settings=\"({x:1})\"><plugins>"
                 "<item key=\"a\"><value class=\"SSampleRecord\" count=\"2\" /></item>"
                 "<item key=\"b\"><value class=\"SSampleRecord\" count=\"many\" /></item></plugins></configuration>");
  QxClientConfiguration configuration;
  EXPECT_EQ(configuration.load(utf8(path)), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(str(configuration.default_session_name()), "Mine");
  EXPECT_EQ(str(configuration.scripts_settings()), "({x:1})");
}

// These are the values a file without the attributes stands for. The writer leaves "{}" out, so
// the two sides must agree on it.
TEST_F(ClientConfiguration, ScriptSettingsDefaultWhenAbsentFromTheFile) {
  const std::string path = write_new("s.xml", "<configuration version=\"6\" />");
  QxClientConfiguration configuration;
  ASSERT_EQ(configuration.load(utf8(path)), QEL_OK);
  EXPECT_EQ(str(configuration.scripts_settings()), "{}");
  EXPECT_EQ(str(configuration.default_session_name()), "-");
}

TEST_F(ClientConfiguration, WriteCreatesPrivateFoldersAndKeepsTheOldFileAndItsMode) {
  QxClientConfiguration configuration;
  // Neither a nor b exists yet, so the write has to make two levels. Both are closed to the group
  // and to others.
  const std::string path = tree.at("a/b/bivaneconfig.9.xml");
  ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
  EXPECT_EQ(mode_of(tree.at("a")), 0700u);
  EXPECT_EQ(mode_of(tree.at("a/b")), 0700u);

  ::chmod(path.c_str(), 0640);
  // The mode was changed to 0640 by hand before this, to tell a kept mode from one that the write
  // chooses itself.
  const std::string before = read_file(path);
  configuration.plugins().set_member(utf8("broken"), new FailingRecord());
  // The code of the failing record comes back unchanged and the old file is intact, so the content
  // has to be complete before the file is touched.
  EXPECT_EQ(configuration.write(utf8(path)), QEL_ERR_FAILED);
  EXPECT_EQ(read_file(path), before);
  configuration.plugins().remove_member(utf8("broken"));
  configuration.set_scripts_settings(utf8("({changed:1})"));
  ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
  EXPECT_NE(read_file(path), before);
  // The file was replaced by a new one, which must take over the mode of the old.
  EXPECT_EQ(mode_of(path), 0640u);
  // Nothing left beside it.
  std::vector<std::string> names;
  // The failed and the successful writes must both have cleared away whatever they put next to the
  // settings file.
  for (const auto& entry : std::filesystem::directory_iterator(tree.at("a/b")))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"bivaneconfig.9.xml"});

  // A folder in the way of a missing one.
  tree.file("file", "x");
  // A regular file stands where the path needs a folder, so sub cannot be made and the write must
  // report it.
  EXPECT_TRUE(qel_is_error(configuration.write(utf8(tree.at("file/sub/settings.xml")))));
  EXPECT_TRUE(qel_is_error(configuration.write(QelDescStr(u"", 0))));
}

// An unchanged save is seen by comparing contents, not by a flag: writing the same bytes leaves
// the file with its inode, and a difference in the file on disk is enough to write it anew.
TEST_F(ClientConfiguration, ASaveOfWhatTheFileHoldsLeavesTheFileAlone) {
  QxClientConfiguration configuration;
  const std::string path = tree.at("bivaneconfig.9.xml");
  ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
  // A write puts a new file in place: another inode.
  auto inode = [&] {
    // The inode tells a replaced file from one that was left alone, even when the bytes are the
    // same.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_ino;
  };
  const auto first = inode();
  const std::string bytes = read_file(path);
  ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
  EXPECT_EQ(inode(), first);
  EXPECT_EQ(read_file(path), bytes);
  // The same length with other bytes, and a changed setting, are written.
  std::string other = bytes;
  // The last byte is exchanged for a blank, or for a newline if it is a blank already. The length
  // stays the same, so a comparison of sizes alone would miss the change.
  other.back() = other.back() == ' ' ? '\n' : ' ';
  write_new("bivaneconfig.9.xml", other);
  ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
  EXPECT_EQ(read_file(path), bytes);
  configuration.set_default_session_name(utf8("Changed"));
  // Taken again here, because the write that repaired the file has replaced it in between.
  const auto before = inode();
  ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
  EXPECT_NE(inode(), before);
  EXPECT_NE(read_file(path).find("default_session_name=\"Changed\""), std::string::npos);
}

// Replacing the path itself would turn the link into a plain file and leave the real one with the
// old settings. The write has to follow the link first.
TEST_F(ClientConfiguration, LinkIsKeptAndItsTargetReplaced) {
  const std::string target = write_new("real.xml", "<configuration version=\"6\" default_session_name=\"Old\" />");
  const std::string link = tree.link("link.xml", target);
  QxClientConfiguration configuration;
  ASSERT_EQ(configuration.load(utf8(link)), QEL_OK);
  configuration.set_default_session_name(utf8("New"));
  ASSERT_EQ(configuration.write(utf8(link)), QEL_OK);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(read_file(target).find("default_session_name=\"New\""), std::string::npos);
}

// Version 7 makes the load skip the file and mark it. The mark lasts until that same file is
// written; then the old bytes go to the .bak file, one warning names it, and the mark is cleared.
TEST_F(ClientConfiguration, FileNotReadWholeIsBackedUpOnceBeforeItIsReplaced) {
  const std::string unread = "<configuration version=\"7\" future=\"yes\"><plugins/></configuration>";
  const std::string path = write_new("bivaneconfig.9.xml", unread);
  const std::string backup = path + ".bak";
  QxClientConfiguration configuration;
  // The log is in place before the load, so the empty list checked below also shows that the load
  // gives no warning itself.
  WarningLog log;
  ASSERT_EQ(configuration.load(utf8(path)), QEL_OK);
  // Another file is written: nothing to keep, the mark stays.
  ASSERT_EQ(configuration.write(utf8(tree.at("other.xml"))), QEL_OK);
  EXPECT_FALSE(std::filesystem::exists(backup));
  EXPECT_TRUE(log.warnings.empty());

  ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
  EXPECT_EQ(read_file(backup), unread);
  // The settings did not change between the two writes, so the same bytes must come out, with or
  // without a backup on the way.
  EXPECT_EQ(read_file(path), read_file(tree.at("other.xml")));
  ASSERT_EQ(log.warnings.size(), 1u);
  EXPECT_NE(log.warnings[0].find(backup), std::string::npos) << log.warnings[0];
  EXPECT_TRUE(configuration.unread_file().is_empty());
  // A second write leaves the backup alone.
  configuration.set_default_session_name(utf8("Second"));
  // The changed name forces a real write. With the mark gone, the file just written must not
  // replace the backup of the unread one.
  ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
  EXPECT_EQ(read_file(backup), unread);
  EXPECT_EQ(log.warnings.size(), 1u);
  int status = -1;
  // An outside tool repeats the comparison byte for byte.
  command_output("cmp -s '" + backup + "' '" + tree.file("expected", unread) + "'", &status);
  EXPECT_EQ(status, 0);

  // A load that reads the file whole sets no mark.
  QxClientConfiguration again;
  ASSERT_EQ(again.load(utf8(path)), QEL_OK);
  ASSERT_EQ(again.write(utf8(path)), QEL_OK);
  EXPECT_EQ(read_file(backup), unread);
}

// The mark was set under the name of the link and the write uses the name of the target, so the
// two must be recognised as one file and not compared as text. The backup is named after the path
// that was loaded.
TEST_F(ClientConfiguration, BackupThroughALinkAndAFailedBackupStopsTheWrite) {
  const std::string unread = "<configuration><oops";
  const std::string target = write_new("real.xml", unread);
  ::chmod(target.c_str(), 0600);
  const std::string link = tree.link("link.xml", target);
  QxClientConfiguration configuration;
  WarningLog log;
  EXPECT_EQ(configuration.load(utf8(link)), QEL_ERR_BAD_FORMAT);
  // Written by its target's name: the same file.
  ASSERT_EQ(configuration.write(utf8(target)), QEL_OK);
  EXPECT_EQ(read_file(link + ".bak"), unread);
  // The backup is as private as the file.
  EXPECT_EQ(mode_of(link + ".bak"), 0600u);
  EXPECT_EQ(mode_of(target), 0600u);

  // A backup that cannot be made keeps the unread file as it is.
  tree.folder("dir/bivaneconfig.9.xml.bak/inside");
  const std::string other = write_new("dir/bivaneconfig.9.xml", unread);
  QxClientConfiguration blocked;
  EXPECT_EQ(blocked.load(utf8(other)), QEL_ERR_BAD_FORMAT);
  // A folder that is not empty has the name of the backup, so the backup fails. The write must
  // give up before it replaces the unread file, and the mark stays set.
  EXPECT_TRUE(qel_is_error(blocked.write(utf8(other))));
  EXPECT_EQ(read_file(other), unread);
  EXPECT_EQ(str(blocked.unread_file()), other);
}

}  // namespace

namespace {

// The option sets go out in key order, whatever order the dictionary holds
// them in: a file read (and completed, as the program does) and written
// again is the same file. "jkl" is read, the default set "-" comes with the
// load; several more make the dictionary's order differ from the keys' for
// certain.
TEST_F(ClientConfiguration, OptionSetsAreWrittenInKeyOrderAndWriteBackTheSame) {
  // The keys are mixed so that several orders can be told apart: by number, without regard to
  // case, and by plain text.
  std::string sessions;
  for (const char* key : {"jkl", "b", "zz", "a1", "M", "10", "9", "\xc3\xa9t\xc3\xa9"})
    sessions += std::string("<item name=\"") + key + "\"/>";
  const std::string source = write_new(
      "source.xml", "<?xml version=\"1.0\"?>\n<configuration version=\"6\"><sessions>" + sessions +
                        "</sessions></configuration>\n");
  // The folder is empty, so the completion finds no files there to work with. The same one is used
  // for both rounds.
  const QelDescStr factory = utf8(tree.folder("factory"));
  QxClientConfiguration first;
  ASSERT_EQ(first.load(utf8(source)), QEL_OK);
  first.complete_after_load(factory);
  const std::string once = tree.at("once.xml");
  ASSERT_EQ(first.write(utf8(once)), QEL_OK);
  // The order is by character code: the hyphen, then digits, capitals, small letters and last the
  // accented letter. 10 comes before 9 because it is compared as text. Eight names come from the
  // file and the ninth is the default set.
  EXPECT_EQ(command_output("xmllint --xpath '/configuration/sessions/item/@name' '" + once + "' 2>/dev/null"),
            " name=\"-\"\n name=\"10\"\n name=\"9\"\n name=\"M\"\n name=\"a1\"\n name=\"b\"\n name=\"jkl\"\n"
            " name=\"zz\"\n name=\"&#xE9;t&#xE9;\"\n");
  QxClientConfiguration second;
  ASSERT_EQ(second.load(utf8(once)), QEL_OK);
  second.complete_after_load(factory);
  const std::string twice = tree.at("twice.xml");
  ASSERT_EQ(second.write(utf8(twice)), QEL_OK);
  EXPECT_EQ(read_file(twice), read_file(once));
}

// A configuration with entries in each keyed dictionary, put in in the
// order given.
void fill_keyed(QxClientConfiguration& configuration, const std::vector<std::string>& keys) {
  // The first call returns the place of the value, which is then filled. The second is made for
  // the entry it leaves under the key, so its result is dropped.
  for (const std::string& key : keys) {
    *configuration.layout().per_doc_type_perspectives.find_or_insert(QelDescStrE<QelEncoding::utf8>(utf8(key))) =
        utf8("perspective of " + key);
    static_cast<void>(configuration.find_named_entry(utf8(key)));
  }
}

TEST_F(ClientConfiguration, FreshConfigurationReadsBackWithItsPerspectives) {
  QxClientConfiguration written;
  // A fresh configuration already has the current version, so kConstructedVersion and
  // kCurrentVersion are equal. If they drifted apart, this check or the one on a fresh file would
  // fail.
  EXPECT_EQ(written.version(), QxClientConfiguration::kCurrentVersion);
  fill_keyed(written, {"texts", "folders"});
  const std::string path = tree.at("fresh.xml");
  ASSERT_EQ(written.write(utf8(path)), QEL_OK);
  EXPECT_TRUE(xmllint_accepts(path));
  EXPECT_EQ(xpath(path, "string(/configuration/@version)").substr(0, 1), "6");
  QxClientConfiguration read;
  ASSERT_EQ(read.load(utf8(path)), QEL_OK);
  EXPECT_TRUE(read.unread_file().is_empty());
  const QxPerspectiveDictionary& perspectives = read.layout().per_doc_type_perspectives;
  EXPECT_EQ(perspectives.count(), 2u);
  // The result points into the dictionary and is null for an unknown key, so it is tested before
  // it is used.
  const QelDescStr* texts = perspectives.find_value(QelDescStrE<QelEncoding::utf8>(utf8("texts")));
  ASSERT_NE(texts, nullptr);
  EXPECT_EQ(str(*texts), "perspective of texts");
}

// Both configurations hold the same entries put in in opposite orders, and must still give the
// same file.
TEST_F(ClientConfiguration, TwoSavesOfTheSameSettingsAreTheSameBytes) {
  std::vector<std::string> keys;
  // This gives 24 different numbers in a scattered order, since 101 is prime and does not divide
  // 7919. The checks below need three of them: 0 gives type0, 15 gives type9 and 20 gives type12.
  for (int i = 0; i < 24; ++i) keys.push_back("type" + std::to_string(i * 7919 % 101));
  std::vector<std::string> reversed(keys.rbegin(), keys.rend());
  QxClientConfiguration first, second;
  fill_keyed(first, keys);
  fill_keyed(second, reversed);
  // Each configuration has an identity of its own, which would make the files differ whatever the
  // order is.
  second.set_guid(first.guid());
  const std::string a = tree.at("a.xml"), b = tree.at("b.xml"), c = tree.at("c.xml"), d = tree.at("d.xml");
  ASSERT_EQ(first.write(utf8(a)), QEL_OK);
  ASSERT_EQ(second.write(utf8(b)), QEL_OK);
  // A file read (the load adds the default option set) and written twice
  // is the same file each time.
  QxClientConfiguration read, again;
  ASSERT_EQ(read.load(utf8(a)), QEL_OK);
  ASSERT_EQ(read.write(utf8(c)), QEL_OK);
  ASSERT_EQ(again.load(utf8(c)), QEL_OK);
  ASSERT_EQ(again.write(utf8(d)), QEL_OK);
  // The second pair starts from c and not from a, because the load adds an option set that a does
  // not have.
  for (const auto& [one, other] : {std::pair{a, b}, std::pair{c, d}}) {
    int status = -1;
    command_output("cmp -s '" + one + "' '" + other + "'", &status);
    EXPECT_EQ(status, 0) << command_output("cmp '" + one + "' '" + other + "' 2>&1");
    EXPECT_TRUE(xmllint_accepts(other));
  }
  // The keys go out in text order.
  const std::string bytes = read_file(a);
  ASSERT_NE(bytes.find("doc-type=\"type9\""), std::string::npos);
  // In text order type12 comes before type9, as 1 is less than 9; by number it would be the other
  // way round.
  EXPECT_LT(bytes.find("doc-type=\"type12\""), bytes.find("doc-type=\"type9\""));
  EXPECT_LT(bytes.find("key=\"type0\""), bytes.find("key=\"type12\""));
}

// Wherever the file breaks off, the load must notice it, mark the file and leave it alone. The
// next write then keeps the damaged bytes in the backup and puts a readable file in place.
TEST_F(ClientConfiguration, CutOrBadlyEncodedFileIsTheLoadErrorAndIsBackedUp) {
  QxClientConfiguration full;
  fill_keyed(full, {"texts", "folders", "images", "binaries"});
  full.set_default_session_name(utf8("Caf\xC3\xA9"));
  const std::string source = tree.at("full.xml");
  ASSERT_EQ(full.write(utf8(source)), QEL_OK);
  const std::string whole = read_file(source);
  // This guards the loop below: with more than 640 bytes there are at least ten cuts, so a much
  // shorter file cannot empty the test unnoticed.
  ASSERT_GT(whole.size(), 640u);
  // Each cut and one byte that is no UTF-8 (inside the session name).
  std::vector<std::string> damaged;
  // The cut stays below the full length, so the complete file is not among the damaged ones.
  for (size_t cut = 64; cut < whole.size(); cut += 64) damaged.push_back(whole.substr(0, cut));
  std::string bad_byte = whole;
  const size_t at = bad_byte.find("Caf\xC3\xA9");
  ASSERT_NE(at, std::string::npos);
  // The three letters before it take one byte each, so this replaces the first of the two bytes of
  // the accented letter. The value FF does not occur in UTF-8 at all.
  bad_byte[at + 3] = '\xFF';
  damaged.push_back(bad_byte);
  for (const std::string& content : damaged) {
    SCOPED_TRACE(content.size());
    const std::string path = write_new("bivaneconfig.9.xml", content);
    // xmllint refuses each as well.
    EXPECT_FALSE(xmllint_accepts(path));
    QxClientConfiguration configuration;
    EXPECT_EQ(configuration.load(utf8(path)), QEL_ERR_BAD_FORMAT);
    EXPECT_EQ(str(configuration.unread_file()), path);
    // The load itself must not change the file; it only sets the mark.
    EXPECT_EQ(read_file(path), content);
    ASSERT_EQ(configuration.write(utf8(path)), QEL_OK);
    EXPECT_EQ(read_file(path + ".bak"), content);
    EXPECT_TRUE(xmllint_accepts(path));
    // The backup is removed so that the next round has to make its own.
    std::filesystem::remove(path + ".bak");
  }
}

TEST_F(ClientConfiguration, ForcedSaveReadsBackWhole) {
  // Forced, every member of every record is written (the option sets'
  // folder and text records with them): the same build reads it all back.
  QxClientConfiguration written;
  // The folder is only named, not created, so the completion has to cope with one that does not
  // exist.
  written.complete_after_load(utf8(tree.at("no-factory-types")));
  fill_keyed(written, {"texts"});
  XmlSerializer out;
  // The last argument forces the members out. The document is written through a serializer
  // directly, as this test is about the text and not about replacing a file.
  ASSERT_EQ(written.write_members(out, utf8("configuration"), nullptr, true), QEL_OK);
  const std::string text = str(out.to_text());
  const std::string path = write_new("forced.xml", text);
  EXPECT_TRUE(xmllint_accepts(path));
  XmlSerializer in;
  ASSERT_EQ(in.load_text(utf8(text)), QEL_OK);
  QxClientConfiguration read;
  // The description is added to the message because the code alone would not tell which member was
  // refused.
  EXPECT_EQ(read.read_members(in, utf8("configuration"), nullptr), QEL_OK) << thread_description();
  XmlSerializer again;
  ASSERT_EQ(read.write_members(again, utf8("configuration"), nullptr, true), QEL_OK);
  // Comparing two forced texts covers the members that have no check of their own: a value lost in
  // reading would come out as its default in the second text.
  EXPECT_EQ(str(again.to_text()), text);
}

}  // namespace
