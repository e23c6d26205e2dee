// The source-control plug-in, its worker, file system, URLs and items,
// over the project's git, svn and hg definitions and real repositories
// made here, and a fixture definition ("fix", "fixp") whose tool is a
// logging wrapper around git. The process-wide drivers are made once from
// the definitions folder set first, so every test runs in a fresh run of
// itself (a threadsafe death test) over its own definitions folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <sys/stat.h>
#include <wx/utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_scc_process.h"
#include "common/command_output.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/scc/scc_comment.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/scc/scc_file_system.h"
#include "vfs/scc/scc_plugin.h"
#include "vfs/scc/scc_settings.h"
#include "options/records/options_source_description.h"
#include "documents/doc_write_targets.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_test_interpreter.h"
#include "vfs/vfs_user_settings.h"
#include "xml/xml_serializer.h"

namespace {

namespace fs = std::filesystem;
using Plugin = QxFSCliSccFileSystemPlugin;

std::string utf8(const QelDescStr& s) { return s.to_wx_string().utf8_string(); }
QelDescStr text(const std::string& s) { return QelDescStr(wxString::FromUTF8(s)); }

std::string trimmed(std::string out) {
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
std::string which(const std::string& program) { return trimmed(command_output("command -v " + program)); }

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void sh(const std::string& command) {
  int status = 0;
  const std::string out = command_output("(" + command + ") 2>&1", &status);
  ASSERT_EQ(status, 0) << command << "\n" << out;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// Counts prompts, answers them with a text; a parent window only when
// asked (never shown). Stops the work once `stop_after` has run out.
class TestUi final : public VqUserInterface {
 public:
  bool prompt_text(const QelDescStr&, QelDescStr& value, const QelDescStr&, const QelDescStr&) override {
    ++prompts;
    value = text(answer);
    return true;
  }
  QelError ask_question(const QelDescStr& message, const VqAnswerSet*, int32_t, bool*, int32_t& out,
                        int32_t) override {
    asked.push_back(utf8(message));
    out = VQ_ANSWER_POSITIVE;
    return QelError(QEL_OK);
  }
  bool keep_going() override { return std::chrono::steady_clock::now() < stop_at; }
  wxWindow* get_parent_window() override { return with_parent ? reinterpret_cast<wxWindow*>(this) : nullptr; }
  void begin_work(int32_t) override {}
  void end_work() override {}

  int prompts = 0;
  bool with_parent = false;  // never shown: the dialog hook only passes it on
  std::string answer = "said \"so\" and\nthen 'more'";
  std::vector<std::string> asked;
  std::chrono::steady_clock::time_point stop_at = std::chrono::steady_clock::time_point::max();
};

// The tool of the fixture definitions: git behind a shell script that logs
// "start <pid> <arguments>" and "end <pid>" into log; with the file "slow" beside it,
// a fetch ("cat-file blob") writes its pid into "pid" and then a line
// every 50 ms forever.
const char* kFixtureTool =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "echo \"start $$ $*\" >> \"$here/log\"\n"
    "for a in \"$@\"; do if [ \"$a\" = blob ] && [ -e \"$here/slow\" ]; then\n"
    "  echo $$ > \"$here/pid\"; exec sh -c 'while :; do echo x; sleep 0.05; done'; fi; done\n"
    "sleep 0.2\n"
    "git \"$@\"; status=$?\n"
    "echo \"end $$\" >> \"$here/log\"\n"
    "exit $status\n";

// The child's failures, on its standard error, reach the parent's report.
void report_failures() {
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed()) fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.message());
  }
}

class SccPlugin : public ::testing::Test {
 protected:
  // The body in a fresh run of this test: drivers from data/scc and the
  // fixture definitions, the application's process holders (counted), the
  // local and source-control plug-ins, the tools found on PATH.
  template <class Body>
  void fresh(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
          prepare();
          body();
          Plugin::get_instance()->shutdown();
          fs::remove_all(m_root);
          report_failures();
          std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }

  void prepare() {
    m_root = fs::temp_directory_path() / ("bivane-scc-plugin-" + std::to_string(getpid()));
    fs::remove_all(m_root);
    const fs::path definitions = m_root / "scc";
    fs::create_directories(definitions);
    for (const char* name : {"git.xml", "svn.xml", "hg.xml"}) {
      fs::copy_file(fs::path(BIVANE_SOURCE_DIR) / "data/scc" / name, definitions / name);
    }
    // "fix": git's definition under another scheme and tool (a detection
    // script that does not compile); "fixp": its first step protected, its
    // paths compared ignoring case.
    std::string fix = read_bytes(fs::path(BIVANE_SOURCE_DIR) / "data/scc/git.xml");
    fix = replaced(fix, "\"git+file\"", "\"fix\"");
    fix = replaced(fix, "tool_id=\"git\"", "tool_id=\"fix\"");
    fix = replaced(fix, "key=\"git\"", "key=\"fix\"");
    const size_t script = fix.find("auto_detection_script='");
    fix.replace(script, fix.find("'/>", script) - script, "auto_detection_script='var = ;");
    const size_t path_at = fix.find("<item key=\"fix\"><value available_fields");
    const size_t path_end = fix.find("</item>", path_at) + 7;
    std::string protected_scheme = fix.substr(path_at, path_end - path_at);
    protected_scheme = replaced(protected_scheme, "key=\"fix\"", "key=\"fixp\"");
    protected_scheme = replaced(protected_scheme, "scheme=\"fix\"", "scheme=\"fixp\"");
    protected_scheme = replaced(protected_scheme, "protected_path_steps=\"0\"", "protected_path_steps=\"1\"");
    protected_scheme = replaced(protected_scheme, "fs_capabilities=\"9216\"", "fs_capabilities=\"25600\"");
    fix.insert(path_end, protected_scheme);
    fix = replaced(fix, "<item scheme=\"fix\" label=\"Git (local repository)\" tool_id=\"fix\"/>",
                   "<item scheme=\"fix\" label=\"Fix\" tool_id=\"fix\"/><item scheme=\"fixp\" label=\"Fixp\" "
                   "tool_id=\"fix\"/>");
    // "fixn": the same tool without a folder test.
    const size_t behaviours = fix.find("<behaviours>") + 12;
    std::string plain = fix.substr(behaviours, fix.find("</behaviours>") - behaviours);
    plain = replaced(plain, "key=\"fix\"", "key=\"fixn\"");
    plain = replaced(plain, "tool_id=\"fix\"", "tool_id=\"fixn\"");
    plain = replaced(plain, "scheme=\"fix\"", "scheme=\"fixn\"");
    const size_t is_dir = plain.find("<item key=\"is-dir\">");
    plain.erase(is_dir, plain.find("</commands></value></item>", is_dir) + 26 - is_dir);
    // Its fetch runs three commands: the second fails.
    const size_t get_at = plain.find("<item construction=\"-C $(database) cat-file blob");
    const size_t get_end = plain.find("</item>", get_at) + 7;
    const std::string get = plain.substr(get_at, get_end - get_at);
    const std::string blob = "construction=\"-C $(database) cat-file blob $(rev):$(:noleadsep:path:)\" use_stdout=\"yes\"";
    std::string three;
    for (const char* step : {"rev-parse HEAD", "cat-file -t HEAD:nosuch", "rev-parse --third"}) {
      three += replaced(get, blob, std::string("construction=\"-C $(database) ") + step + "\" use_stdout=\"no\"");
    }
    plain.replace(get_at, get_end - get_at, three);
    fix.insert(fix.find("</behaviours>"), plain);
    fix = replaced(fix, "</schemes>", "<item scheme=\"fixn\" label=\"Fixn\" tool_id=\"fixn\"/></schemes>");
    fix = replaced(fix, "</tools>", "<item tool_id=\"fixn\" label=\"Fixn\" priority=\"1\" auto_detection_script=\"\"/></tools>");
    write_bytes(definitions / "fix.xml", fix);
    m_tool = m_root / "tool" / "fixtool";
    write_bytes(m_tool, kFixtureTool);
    fs::permissions(m_tool, fs::perms::owner_all);
    scc::set_definitions_folder_override(wxString::FromUTF8(definitions.string()));
    ASSERT_TRUE(scc::find_driver_for_scheme(wxS("fixp")));

    qx_install_scc_process_holders();
    register_local_file_system_plugin();
    register_scc_file_system_plugin();
    // Made through the registry, as the application makes it.
    QxUrlPtr first;
    create_url_from_string(first, QEL_STR(u"svn+file:///x"), SQxUrlCreation());
    ASSERT_TRUE(scc(first));

    QxFSCliSccGlobalOptions settings;
    for (const char* tool : {"git", "svn", "hg"}) {
      QelSerializableSmartPtr<QxFSCliSccGlobalOptions::STool> record = settings.find_tool(text(tool));
      ASSERT_TRUE(record) << tool;
      record->app_path = text(which(tool));
      record->active = true;
    }
    settings.find_tool(QEL_STR(u"fix"))->app_path = text(m_tool.string());
    ASSERT_TRUE(settings.find_tool(QEL_STR(u"fixn")));
    settings.find_tool(QEL_STR(u"fixn"))->app_path = text(m_tool.string());
    ASSERT_EQ(Plugin::get_instance()->apply_settings(settings, nullptr).code(), QEL_OK);
  }

  // The fixture tool's starts so far.
  int launches() const {
    const std::string log = read_bytes(m_tool.parent_path() / "log");
    int count = 0;
    for (size_t at = log.find("start"); at != std::string::npos; at = log.find("start", at + 1)) ++count;
    return count;
  }

  static QxUrlPtr url(const std::string& url_text, uint32_t flags = 0) {
    SQxUrlCreation creation;
    creation.flags = flags;
    int32_t reserved = 0;
    QxUrlPtr out;
    EXPECT_TRUE(Plugin::get_instance()->make_url(text(url_text), creation, reserved, &out, nullptr)) << url_text;
    return out;
  }
  static QxFSCliSccUrl* scc(const QxUrlPtr& u) { return dynamic_cast<QxFSCliSccUrl*>(u.get()); }
  static std::string display(const QxUrlPtr& u) {
    QelDescStr shown;
    u->get_display_string(shown);
    return utf8(shown);
  }
  static std::string path_of(const QxUrlPtr& u) {
    CQELFileName path;
    u->get_path(path);
    return utf8(path.get_path());
  }

  // A git repository: a.txt and dir/sub/b.txt in two commits.
  std::string make_git() {
    const fs::path repo = m_root / "git";
    const std::string g = "git -C " + shell_quoted(repo.string()) + " -c user.name=t -c user.email=t@example.org ";
    write_bytes(repo / "a.txt", "one\n");
    write_bytes(repo / "dir/sub/b.txt", "deep\n");
    write_bytes(repo / "dir/c.txt", "see\n");
    sh("git init -q " + shell_quoted(repo.string()) + " && " + g + "add -A && " + g + "commit -q -m one");
    return repo.string();
  }

  // An svn repository with a.txt (revisions 1 and 2) and dir/sub/b.txt;
  // its URL.
  std::string make_svn() {
    const fs::path repo = m_root / "svnrepo";
    const fs::path import = m_root / "svnimport";
    write_bytes(import / "a.txt", "one\n");
    write_bytes(import / "dir/sub/b.txt", "deep\n");
    sh("svnadmin create " + shell_quoted(repo.string()));
    const std::string file_url = "file://" + repo.string();
    sh("svn import -q -m one " + shell_quoted(import.string()) + " " + shell_quoted(file_url));
    return file_url;
  }

  fs::path m_root;
  fs::path m_tool;
};

TEST_F(SccPlugin, TextsBecomeUrlsWithTheirSiteAndVersionApart) {
  fresh([&] {
    Plugin* plugin = Plugin::get_instance();
    SQxUrlCreation plain;
    SQxUrlCreation auto_delete;
    auto_delete.flags = QxUrlFlag::kAutoDelete;
    int32_t reserved = 0;
    EXPECT_TRUE(plugin->make_url(QEL_STR(u"svn+file:///r/a.txt"), plain, reserved, nullptr, nullptr));
    EXPECT_FALSE(plugin->make_url(QEL_STR(u"nothing:/r/a.txt"), plain, reserved, nullptr, nullptr));
    EXPECT_FALSE(plugin->make_url(QEL_STR(u"no colon"), plain, reserved, nullptr, nullptr));
    EXPECT_FALSE(plugin->make_url(QEL_STR(u"svn+file:///r/a.txt"), auto_delete, reserved, nullptr, nullptr));
    QelDescStr id;
    plugin->get_plugin_id(id);
    EXPECT_EQ(utf8(id), "cliscc");
    const struct {
      bool files, folders;
      const char* label;
    } menus[] = {{true, true, "Select file or directory (SCC)..."},
                 {true, false, "Select file ($0)..."},
                 {false, true, "Select directory (SCC)..."}};
    for (const auto& m : menus) {
      CQELList<SQxBrowseMenuEntry> entries;
      plugin->append_browse_menu_items({m.files, m.folders}, entries);
      ASSERT_EQ(entries.count(), 1u);
      EXPECT_EQ(utf8(entries.head()->value.label), replaced(m.label, "$0", "SCC"));
      EXPECT_EQ(utf8(entries.head()->value.icon), "scc-16");
    }
    int32_t filter = 0;
    EXPECT_FALSE(plugin->browse(nullptr, nullptr, nullptr, false, false, QelDescStr(), filter));
    QxUrlPtr emptied = url("svn+file:///r");
    EXPECT_FALSE(plugin->make_url(QelDescStr(), plain, reserved, &emptied, nullptr));
    EXPECT_FALSE(emptied);

    // The database and the version belong to the site; the display puts
    // them back; the full texts of two revisions differ.
    const QxUrlPtr a = url("svn+file:///srv/repo;type=db/dir/a%20b.txt;label=rel;revision=7");
    ASSERT_TRUE(scc(a));
    EXPECT_EQ(path_of(a), "/dir/a b.txt");
    const SccSiteDefinition& site = scc(a)->file_system()->site_definition();
    EXPECT_EQ(site.label, "rel");
    EXPECT_EQ(site.revision, "7");
    EXPECT_EQ(site.database, "/srv/repo");
    EXPECT_EQ(site.ignore_path_case, 0);  // svn's capabilities: case-sensitive
    const std::string shown = display(a);
    EXPECT_NE(shown.find(";type=db"), std::string::npos) << shown;
    EXPECT_NE(shown.find("a%20b.txt;label=rel;revision=7"), std::string::npos) << shown;
    CQELFileName one, two;
    a->get_url_text(one);
    url("svn+file:///srv/repo;type=db/dir/a%20b.txt;revision=8")->get_url_text(two);
    EXPECT_NE(utf8(one.get_path()), utf8(two.get_path()));

    // Separately made URLs have separate file systems; adoption of the
    // same site and version shares it, another version gets this site's
    // options.
    const QxUrlPtr b = url("svn+file:///srv/repo;type=db/dir/a%20b.txt;label=rel;revision=7");
    EXPECT_FALSE(a->equals(b.get()));
    EXPECT_TRUE(a->equals(a->clone().get()));
    EXPECT_EQ(a->hash(), b->hash());
    QxUrlPtr adopted;
    ASSERT_EQ(a->derive_url(b.get(), adopted).code(), QEL_OK);
    EXPECT_TRUE(a->equals(adopted.get()));
    const QxUrlPtr other = url("svn+file:///srv/repo;type=db/dir/x.txt;revision=9");
    ASSERT_EQ(a->derive_url(other.get(), adopted).code(), QEL_OK);
    EXPECT_EQ(adopted.get(), other.get());
    EXPECT_EQ(scc(other)->file_system()->site_definition().revision, "9");
    EXPECT_TRUE(a->contains(other.get(), false) == false);
    EXPECT_TRUE(url("svn+file:///srv/repo;type=db/dir")->contains(other.get(), false));
    EXPECT_FALSE(url("svn+file:///srv/repo;type=db/di")->contains(other.get(), false));

    // Case: svn compares paths exactly, "fixp" ignores case.
    QxUrlPtr lower;
    ASSERT_EQ(scc(a)->compose(QEL_STR(u"../A B.TXT"), lower), QEL_OK);
    EXPECT_FALSE(a->equals(lower.get()));
    const QxUrlPtr p = url("fixp:///top/Dir/File");
    QxUrlPtr q;
    ASSERT_EQ(scc(p)->compose(QEL_STR(u"../../dir/file"), q), QEL_OK);
    EXPECT_EQ(scc(p)->file_system()->site_definition().ignore_path_case, 1);
    EXPECT_TRUE(p->equals(q.get()));
    EXPECT_EQ(p->hash(), q->hash());
    CQELFileName key;
    p->get_key_text(key);
    EXPECT_NE(utf8(key.get_path()).find("/top/dir/file"), std::string::npos) << utf8(key.get_path());

    // Composition decodes "%xx" again.
    QxUrlPtr decoded;
    ASSERT_EQ(scc(a)->compose(QEL_STR(u"../%41%C3%A9"), decoded), QEL_OK);
    EXPECT_EQ(path_of(decoded), "/dir/A\xC3\xA9");

    // A scheme no definition serves any more.
    QelSmartPtr<QxFSCliSccFileSystem> gone = plugin->create_file_system();
    SccSiteDefinition gone_site;
    gone_site.uri = VqUri(wxS("gone://host"));
    gone->set_site_definition(gone_site);
    const QxUrlPtr orphan(new QxFSCliSccUrl(gone.get(), QEL_STR(u"/x"), SQxUrlCreation()));
    EXPECT_EQ(display(orphan), "SCC definition not available any more");

    // The XML form: no "url" unless forced; read back to a new file system
    // with an equal site and the same path.
    XmlSerializer writer;
    ASSERT_EQ(a->save(writer, QEL_STR(u"u"), nullptr, false), QEL_OK);
    const std::string xml = utf8(writer.to_text());
    EXPECT_EQ(xml.find(" url="), std::string::npos) << xml;
    XmlSerializer forced;
    ASSERT_EQ(a->save(forced, QEL_STR(u"u"), nullptr, true), QEL_OK);
    EXPECT_NE(utf8(forced.to_text()).find(" url="), std::string::npos) << utf8(forced.to_text());
    XmlSerializer reader;
    ASSERT_EQ(reader.load_text(writer.to_text()), 0);
    QelSerializableSmartPtr<QxFSCliSccUrl> back(new QxFSCliSccUrl);
    ASSERT_EQ(back->load(reader, QEL_STR(u"u"), nullptr), QEL_OK);
    EXPECT_EQ(utf8(back->path()), "/dir/a b.txt");
    EXPECT_NE(back->file_system(), scc(a)->file_system());
    const SccSiteDefinition& read_site = back->file_system()->site_definition();
    EXPECT_TRUE(read_site == site) << xml;
    EXPECT_EQ(display(QxUrlPtr(back.get())), display(a));
    EXPECT_EQ(launches(), 0);

    // Nothing here ran a tool: settings, equal or not, are taken without a
    // worker.
    QxFSCliSccGlobalOptions settings(*plugin->current_settings());
    EXPECT_EQ(plugin->apply_settings(settings, nullptr).code(), QEL_OK);
    settings.find_tool(QEL_STR(u"hg"))->active = false;
    EXPECT_EQ(plugin->apply_settings(settings, nullptr).code(), QEL_OK);
    EXPECT_FALSE(plugin->has_worker());
    const IQxFSCliScc::ToolList active = plugin->active_tools();
    EXPECT_EQ(std::count(active.begin(), active.end(), wxString(wxS("hg"))), 0);
    EXPECT_EQ(std::count(active.begin(), active.end(), wxString(wxS("svn"))), 1);
  });
}

TEST_F(SccPlugin, AScriptObjectsMembersOverrideTheTextAndComeBackOut) {
  fresh([&] {
    vfs_test::Interpreter interpreter;
    QelScriptableObject* fields = interpreter.object_of(
        u"({revision: '5', max_connections: 3, label: 'L', try_recursive: true, repository_path: '/raw%41'})");
    ASSERT_NE(fields, nullptr);
    SQxUrlCreation creation;
    int32_t reserved = 0;
    QxUrlPtr made;
    ASSERT_TRUE(Plugin::get_instance()->make_url(QEL_STR(u"svn+file:///r;type=db/a.txt;revision=1"), creation,
                                                 reserved, &made, fields));
    ASSERT_TRUE(scc(made));
    const SccSiteDefinition& site = scc(made)->file_system()->site_definition();
    EXPECT_EQ(site.revision, "5");
    EXPECT_EQ(site.label, "L");
    EXPECT_EQ(site.max_connections, 3);
    EXPECT_TRUE(site.try_recursive);
    EXPECT_EQ(path_of(made), "/raw%41");  // as given, not decoded
    QelScriptableObject* out = interpreter.object_of(u"({})");
    ASSERT_NE(out, nullptr);
    made->fill_script_object(interpreter.instance(), out);
    EXPECT_EQ(interpreter.member(*out, u"revision"), "'5'");
    EXPECT_EQ(interpreter.member(*out, u"database"), "'/r'");
    EXPECT_EQ(interpreter.member(*out, u"max_connections"), "3");
    EXPECT_EQ(interpreter.member(*out, u"repository_path"), "'/raw%41'");
    EXPECT_EQ(interpreter.member(*out, u"path"), "'/raw%41'");
    EXPECT_EQ(interpreter.member(*out, u"scheme"), "'svn+file'");
    // "date": a script Date, or a text read as the path parameter is.
    for (const char16_t* given : {u"({date: new Date(2024, 4, 6, 7, 8, 9)})", u"({date: '2024-05-06,07:08:09'})"}) {
      QelScriptableObject* dated = interpreter.object_of(given);
      ASSERT_NE(dated, nullptr);
      ASSERT_TRUE(Plugin::get_instance()->make_url(QEL_STR(u"svn+file:///r/a.txt"), creation, reserved, &made, dated));
      EXPECT_EQ(scc(made)->file_system()->site_definition().format_version_date(), "2024-05-06,07:08:09");
    }
  });
}

TEST_F(SccPlugin, TheRootIsTheProtectedStepsAndBindsAsAFolderWithoutATool) {
  fresh([&] {
    struct Case {
      const char* url;
      const char* below;
    } const cases[] = {{"fixp:///top", "/top/dir"}, {"fix:///", "/dir"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.url);
      const QxUrlPtr root = url(c.url);
      ASSERT_TRUE(scc(root));
      EXPECT_TRUE(scc(root)->is_root());
      QxUrlPtr parent;
      const QelError up = root->get_parent(parent);
      EXPECT_EQ(up.code(), QEL_ERR_BAD_PATH_JOIN);
      EXPECT_NE(utf8(QelSavedError(up).get_message()).find("could not compose steps .."), std::string::npos);
      const QelSmartPtr<IQxDCFileSystemItem> item = root->bind();
      ASSERT_TRUE(item);
      EXPECT_EQ(item->is_object_folder(), 1);
      QxUrlPtr child;
      ASSERT_EQ(scc(root)->compose(QEL_STR(u"dir"), child), QEL_OK);
      EXPECT_EQ(path_of(child), c.below);
      ASSERT_EQ(child->get_parent(parent).code(), QEL_OK);
      EXPECT_TRUE(parent->equals(root.get()));
      // Never listed: the child binds, of unknown kind.
      const QelSmartPtr<IQxDCFileSystemItem> unknown = child->bind();
      ASSERT_TRUE(unknown);
      EXPECT_EQ(unknown->is_object_folder(), 2);
    }
    EXPECT_EQ(launches(), 0);
  });
}

TEST_F(SccPlugin, WritingIsRefusedWithoutATool) {
  fresh([&] {
    const QxUrlPtr a = url("fix:///r;type=db/a.txt");
    QelSmartPtr<IQxDCFileSystem> file_system;
    a->get_file_system(file_system);
    QelSmartPtr<QelRunnable> job;
    const auto thrown = [](auto&& call) {
      try {
        call();
      } catch (const QelError& error) {
        return error.code();
      }
      return 0;
    };
    EXPECT_EQ(thrown([&] { file_system->create_file(a.get(), QxOpenMode::kWrite, 0, nullptr, nullptr, nullptr); }),
              QEL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(thrown([&] { file_system->create_folder(a.get(), 0, 0, nullptr); }), QEL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(file_system->rename(a.get(), a.get(), 0, nullptr, job).code(), QEL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(file_system->copy(a.get(), a.get(), nullptr, job).code(), QEL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(file_system->put(QEL_STR(u"/tmp/x"), a.get(), nullptr, job).code(), QEL_ERR_NOT_SUPPORTED);
    const QelSmartPtr<IQxDCFileSystemItem> item = a->bind();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->remove(false, nullptr, 0, nullptr).code(), QEL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(item->set_attributes(1, 1, nullptr).code(), QEL_ERR_NOT_SUPPORTED);
    const QelDateTime now = QelDateTime::now();
    EXPECT_EQ(item->set_dates(nullptr, &now, &now, &now).code(), QEL_ERR_NOT_SUPPORTED);
    EXPECT_FALSE(job);
    EXPECT_EQ(launches(), 0);
    // Another class of URL.
    const QxUrlPtr local = make_local_url(QEL_STR(u"/tmp"), false);
    EXPECT_EQ(thrown([&] { file_system->bind_url(local.get()); }), QEL_ERR_INCONSISTENT);
    QxUrlPtr relative;
    EXPECT_EQ(file_system->get_relative_url(local.get(), QEL_STR(u"x"), relative).code(), QEL_ERR_INCONSISTENT);
  });
}

// The entries of a folder's listing through its item: "d name" or "f name",
// sorted; the listing's job (none when the cache answered).
std::vector<std::string> listed(const QxUrlPtr& folder, VqUserInterface& ui, bool* made_job = nullptr) {
  std::vector<std::string> lines;
  const QelSmartPtr<IQxDCFileSystemItem> item = folder->bind();
  EXPECT_TRUE(item && item->get_folder());
  if (!item || !item->get_folder()) return lines;
  QelSmartPtr<IQxDCFolderContents> contents;
  QelSmartPtr<QelRunnable> job;
  item->get_folder()->list_contents(contents, QelDateTime(), &ui, job, 0);
  if (made_job) *made_job = static_cast<bool>(job);
  EXPECT_EQ(wait_for_runnable(job, &ui, -1).code(), QEL_OK);
  SQxFileMetaData record;
  for (uint32_t i = 0; contents && contents->get(record, i); ++i) {
    lines.push_back(std::string(record.is_folder ? "d " : "f ") + utf8(CQELFileName(record.path).get_name(true)));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Sorted output lines of a command.
std::vector<std::string> lines_of(const std::string& command) {
  std::vector<std::string> lines;
  std::string out = command_output(command);
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    lines.push_back(out.substr(at, end - at));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

QelError fetch(const QxUrlPtr& remote, const fs::path& target, VqUserInterface& ui) {
  QelSmartPtr<IQxDCFileSystem> file_system;
  remote->get_file_system(file_system);
  QelSmartPtr<QelRunnable> job;
  const QelError queued = file_system->get(remote.get(), text(target.string()), &ui, job);
  if (queued.code() >= QEL_ERR_FIRST) return queued;
  return wait_for_runnable(job, &ui, -1);
}

TEST_F(SccPlugin, RepositoriesAreListedFetchedAndToldApartOnceFromTheirTools) {
  fresh([&] {
    TestUi ui;
    const std::string svn = make_svn();
    const std::string repo = svn.substr(7);
    const fs::path git = make_git();
    struct Case {
      std::string folder;  // the URL of a folder
      std::vector<std::string> expected;
    };
    const std::string svn_ls = "svn ls " + shell_quoted(svn + "/dir") + " | sed -e 's|^\\(.*\\)/$|d \\1|; t; s|^|f |'";
    const std::string git_ls = "git -C " + shell_quoted(git.string()) +
                               " ls-tree HEAD | awk -F '\t' '{split($1, m, \" \"); print (m[2] == \"tree\" ? \"d \" : \"f \") $2}'";
    const Case cases[] = {
        {"svn+file://" + repo + ";type=db/dir", lines_of(svn_ls)},
        {"fix://" + git.string() + ";type=db/", lines_of(git_ls)},
    };
    QxUrlPtr git_root;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.folder);
      const QxUrlPtr folder = url(c.folder);
      git_root = folder;
      ASSERT_TRUE(folder);
      bool made_job = false;
      EXPECT_EQ(listed(folder, ui, &made_job), c.expected);
      EXPECT_TRUE(made_job);
      // The second listing comes from the cache: no job, no tool.
      const int before = launches();
      EXPECT_EQ(listed(folder, ui, &made_job), c.expected);
      EXPECT_FALSE(made_job);
      EXPECT_EQ(launches(), before);
    }
    EXPECT_EQ(launches(), 1);

    // Binding from the listed folder: a known file and folder, a name the
    // complete listing lacks gives no item.
    QxUrlPtr child;
    ASSERT_EQ(scc(git_root)->compose(QEL_STR(u"a.txt"), child), QEL_OK);
    EXPECT_EQ(child->bind()->is_object_folder(), 0);
    ASSERT_EQ(scc(git_root)->compose(QEL_STR(u"dir"), child), QEL_OK);
    EXPECT_EQ(child->bind()->is_object_folder(), 1);
    ASSERT_EQ(scc(git_root)->compose(QEL_STR(u"missing"), child), QEL_OK);
    EXPECT_FALSE(child->bind());

    // Folder tests and fetches of svn, git and hg items, byte for byte.
    const fs::path hg = m_root / "hg";
    write_bytes(hg / "h.txt", "hg bytes\n");
    write_bytes(hg / "hdir/x", "x\n");
    sh("HGRCPATH= hg init " + shell_quoted(hg.string()) + " && HGPLAIN=1 HGRCPATH= hg -R " + shell_quoted(hg.string()) +
       " commit -q -A -u t -m one");
    struct Item {
      std::string url;
      bool folder;
      std::string bytes;
    };
    const Item items[] = {
        {"svn+file://" + repo + ";type=db/a.txt", false, "one\n"},
        {"svn+file://" + repo + ";type=db/dir/sub", true, ""},
        {"git+file://" + git.string() + ";type=db/dir/sub/b.txt", false, "deep\n"},
        {"git+file://" + git.string() + ";type=db/dir", true, ""},
        {"hg+file://" + hg.string() + ";type=db/h.txt", false, "hg bytes\n"},
        {"hg+file://" + hg.string() + ";type=db/hdir", true, ""},
    };
    for (const Item& item : items) {
      SCOPED_TRACE(item.url);
      const QxUrlPtr u = url(item.url);
      const QelSmartPtr<IQxDCFileSystemItem> bound = u->bind();
      ASSERT_TRUE(bound);
      bool folder = !item.folder;
      ASSERT_EQ(bound->is_object_folder_safe(folder, &ui, false).code(), QEL_OK);
      EXPECT_EQ(folder, item.folder);
      EXPECT_EQ(u->bind()->is_object_folder(), item.folder ? 1 : 0);  // recorded in the cache
      if (item.folder) continue;
      const fs::path target = m_root / "fetched";
      ASSERT_EQ(fetch(u, target, ui).code(), QEL_OK);
      EXPECT_EQ(read_bytes(target), item.bytes);
      fs::remove(target);
    }
    // A missing file: the tool's error, nothing at the target.
    const fs::path target = m_root / "never";
    EXPECT_GE(fetch(url("svn+file://" + repo + ";type=db/missing.txt"), target, ui).code(), QEL_ERR_FIRST);
    EXPECT_FALSE(fs::exists(target));
  });
}

TEST_F(SccPlugin, AToolWithoutAFolderTestListsTheParentAndItsCommandsRunInTurn) {
  fresh([&] {
    TestUi ui;
    const fs::path git = make_git();
    struct Case {
      const char* path;
      int32_t code;
      bool folder;
    } const cases[] = {
        {"dir/c.txt", QEL_OK, false},
        {"dir/sub", QEL_OK, true},
        {"nowhere/x", QEL_OK, false},  // an empty listing of the parent: a file
        {"dir/missing", QEL_ERR_INCONSISTENT, false},  // listed, and not there
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      const QxUrlPtr u = url("fixn://" + git.string() + ";type=db/" + c.path);
      const QelSmartPtr<IQxDCFileSystemItem> item = u->bind();
      ASSERT_TRUE(item);
      bool folder = !c.folder;
      const QelError tested = item->is_object_folder_safe(folder, &ui, false);
      EXPECT_EQ(tested.code(), c.code) << utf8(QelSavedError(tested).get_message());
      if (c.code == QEL_OK) {
        EXPECT_EQ(folder, c.folder);
      }
    }
    // A parent listing that fails stands for a file too.
    {
      const QxUrlPtr u = url("fixn://" + (m_root / "no-repository").string() + ";type=db/d/x");
      bool folder = true;
      EXPECT_EQ(u->bind()->is_object_folder_safe(folder, &ui, false).code(), QEL_OK);
      EXPECT_FALSE(folder);
    }
    // Each test listed the parent (cat-file never ran).
    EXPECT_EQ(read_bytes(m_tool.parent_path() / "log").find("cat-file"), std::string::npos);
    // Three commands one after another: the second fails with its exit
    // code, the third never starts.
    const int before = launches();
    const fs::path target = m_root / "three";
    const QelError fetched = fetch(url("fixn://" + git.string() + ";type=db/a.txt"), target, ui);
    EXPECT_GE(fetched.code(), QEL_ERR_FIRST);
    EXPECT_EQ(launches(), before + 2);
    const std::string log = read_bytes(m_tool.parent_path() / "log");
    EXPECT_NE(log.find("rev-parse HEAD"), std::string::npos) << log;
    EXPECT_NE(log.find("cat-file -t HEAD:nosuch"), std::string::npos) << log;
    EXPECT_EQ(log.find("--third"), std::string::npos) << log;
    const size_t first = log.find("rev-parse HEAD");
    EXPECT_LT(log.find("\nend ", first), log.find("cat-file -t HEAD:nosuch")) << log;  // the first ended before
    EXPECT_FALSE(fs::exists(target));
  });
}

TEST_F(SccPlugin, ASiteOfOneConnectionRunsItsJobsOneAfterAnother) {
  fresh([&] {
    TestUi ui;
    const fs::path git = make_git();
    const QxUrlPtr root = url("fix://" + git.string() + ";type=db/");
    ASSERT_EQ(scc(root)->file_system()->site_definition().max_connections, 1);
    QxUrlPtr a, b;
    ASSERT_EQ(scc(root)->compose(QEL_STR(u"a.txt"), a), QEL_OK);
    ASSERT_EQ(scc(root)->compose(QEL_STR(u"dir/c.txt"), b), QEL_OK);
    QelSmartPtr<IQxDCFileSystem> file_system;
    root->get_file_system(file_system);
    // The second is cancelled while it waits: it ends at once with 1004
    // and leaves without launching; the third runs after the first.
    QelSmartPtr<QelRunnable> first, second, third;
    ASSERT_EQ(file_system->get(a.get(), text((m_root / "a").string()), &ui, first).code(), QEL_OK);
    ASSERT_EQ(file_system->get(a.get(), text((m_root / "x").string()), &ui, second).code(), QEL_OK);
    ASSERT_EQ(file_system->get(b.get(), text((m_root / "b").string()), &ui, third).code(), QEL_OK);
    second->request_stop();
    EXPECT_TRUE(second->is_ended());
    EXPECT_EQ(second->get_result().code(), QEL_ERR_CANCELED);
    EXPECT_EQ(wait_for_runnable(first, &ui, -1).code(), QEL_OK);
    EXPECT_EQ(wait_for_runnable(third, &ui, -1).code(), QEL_OK);
    EXPECT_EQ(read_bytes(m_root / "a"), "one\n");
    EXPECT_EQ(read_bytes(m_root / "b"), "see\n");
    EXPECT_FALSE(fs::exists(m_root / "x"));
    std::vector<std::string> order;
    {
      std::ifstream in(m_tool.parent_path() / "log");
      for (std::string line; std::getline(in, line);) order.push_back(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"start", "end", "start", "end"}));
  });
}

TEST_F(SccPlugin, ACheckInTakesItsCommentExactlyAndARememberedOneAsksNothing) {
  fresh([&] {
    TestUi ui;
    const std::string svn = make_svn();
    const QxUrlPtr a = url("svn+file://" + svn.substr(7) + ";type=db/a.txt");
    QelSmartPtr<IQxDCFileSystem> file_system;
    a->get_file_system(file_system);
    EXPECT_EQ(file_system->get_scc_capabilities() & 3u, 3u);  // checkout, checkin
    const fs::path changed = m_root / "changed.txt";
    write_bytes(changed, "two\n");
    ASSERT_EQ(file_system->scc_do_and_wait(a.get(), 1, text(changed.string()), &ui, nullptr).code(), QEL_OK);
    EXPECT_EQ(ui.prompts, 1);
    EXPECT_EQ(trimmed(command_output("svn cat " + shell_quoted(svn + "/a.txt"))), "two");
    const std::string log = command_output("svn log -l 1 --xml " + shell_quoted(svn));
    EXPECT_NE(log.find("<msg>said \"so\" and\nthen 'more'</msg>"), std::string::npos) << log;
    // Without remembered settings the prompt asks each time; a comment
    // remembered under 1000 asks nothing.
    write_bytes(changed, "three\n");
    ASSERT_EQ(file_system->scc_do_and_wait(a.get(), 1, text(changed.string()), &ui, nullptr).code(), QEL_OK);
    EXPECT_EQ(ui.prompts, 2);
    SVqUserSettings remembered;
    QelVariant value;
    value.assign_string(QEL_STR(u"kept comment"));
    remembered.set_value(VQ_QUESTION_SCC_COMMENT, value);
    write_bytes(changed, "four\n");
    ASSERT_EQ(file_system->scc_do_and_wait(a.get(), 1, text(changed.string()), &ui, &remembered).code(), QEL_OK);
    EXPECT_EQ(ui.prompts, 2);
    EXPECT_NE(command_output("svn log -l 1 --xml " + shell_quoted(svn)).find("<msg>kept comment</msg>"),
              std::string::npos);
    // With a parent window the comment dialog asks; cancelled, no job.
    ui.with_parent = true;
    const scc::CommentDialogHook previous = scc::set_comment_dialog_hook([](scc::SCommentRequest&) { return false; });
    QelSmartPtr<QelRunnable> job;
    EXPECT_EQ(file_system->scc_do(a.get(), 1, text(changed.string()), &ui, nullptr, job).code(), QEL_ERR_CANCELED);
    EXPECT_FALSE(job);
    scc::set_comment_dialog_hook(previous);
    EXPECT_EQ(ui.prompts, 2);
  });
}

TEST_F(SccPlugin, AMappedWorkingCopyTranslatesAndIsCheckedOutBeforeItsFileIsWritten) {
  fresh([&] {
    TestUi ui;
    const std::string svn = make_svn();
    const fs::path wc = m_root / "wc";
    sh("svn checkout -q " + shell_quoted(svn) + " " + shell_quoted(wc.string()));
    Plugin* plugin = Plugin::get_instance();
    QxFSCliSccGlobalOptions settings(*plugin->current_settings());
    QelSerializableSmartPtr<QxFSCliSccGlobalOptions::SMapping> mapping(new QxFSCliSccGlobalOptions::SMapping);
    mapping->local_path = text(wc.string());
    mapping->repository_url = url("svn+file://" + svn.substr(7) + ";type=db/");
    settings.mappings.set_member(QEL_STR(u"1"), mapping.get(), QelGuid::create_new());
    ASSERT_EQ(plugin->apply_settings(settings, &ui).code(), QEL_OK);

    // The mapping's URL is kept in the settings file by its class name.
    {
      XmlSerializer writer;
      ASSERT_EQ(settings.save(writer, QEL_STR(u"cliscc"), nullptr, false), QEL_OK);
      XmlSerializer reader;
      ASSERT_EQ(reader.load_text(writer.to_text()), 0);
      QxFSCliSccGlobalOptions read;
      ASSERT_EQ(read.load(reader, QEL_STR(u"cliscc"), nullptr), QEL_OK) << utf8(writer.to_text());
      QxConfig::ObjectRef member = read.mappings.get_member(QEL_STR(u"1"));
      auto* kept = dynamic_cast<QxFSCliSccGlobalOptions::SMapping*>(member.get());
      ASSERT_TRUE(kept && scc(kept->repository_url)) << utf8(writer.to_text());
      EXPECT_EQ(display(kept->repository_url), display(mapping->repository_url));
    }
    QxUrlPtr mapped;
    ASSERT_TRUE(plugin->translate_mapped_url(nullptr, text((wc / "dir/sub/b.txt").string()), mapped));
    EXPECT_EQ(display(mapped), "svn+file://" + svn.substr(7) + ";type=db/dir/sub/b.txt");
    ASSERT_TRUE(plugin->translate_mapped_url(nullptr, text(wc.string()), mapped));
    EXPECT_TRUE(mapped->equals(mapping->repository_url.get()));
    std::string upper = wc.string();
    upper.back() = 'C';
    EXPECT_FALSE(plugin->translate_mapped_url(nullptr, text(upper + "/a.txt"), mapped));

    // Saving over a read-only file of the working copy: the check-out
    // question, then svn's lock on the mapped URL.
    fs::permissions(wc / "a.txt", fs::perms::owner_read);
    CQELList<QelSerializableSmartPtr<SSourceDescription>> holders;
    CQELList<SSourceDescription*> targets;
    QelSerializableSmartPtr<SSourceDescription> target(new SSourceDescription);
    target->set_url(make_local_url(text((wc / "a.txt").string()), false).get());
    holders.push_back(target);
    targets.push_back(target.get());
    SVqUserSettings answers;
    bool skipped = false;
    const QelSavedError prepared =
        prepare_write_targets(targets, false, false, false, skipped, &answers, &ui, false, false, nullptr);
    EXPECT_EQ(prepared.code(), QEL_OK) << utf8(prepared.get_message());
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_NE(ui.asked[0].find("do you want to check it out?"), std::string::npos) << ui.asked[0];
    const std::string info = command_output("svn info --xml " + shell_quoted(svn + "/a.txt"));
    EXPECT_NE(info.find("<lock>"), std::string::npos) << info;

    // An inactive mapping maps nothing.
    mapping->active = false;
    QxFSCliSccGlobalOptions inactive(*plugin->current_settings());
    inactive.mappings.set_member(QEL_STR(u"1"), mapping.get(), QelGuid::create_new());
    ASSERT_EQ(plugin->apply_settings(inactive, &ui).code(), QEL_OK);
    EXPECT_FALSE(plugin->translate_mapped_url(nullptr, text((wc / "a.txt").string()), mapped));
  });
}

TEST_F(SccPlugin, AStoppedCopyOfASlowFetchLeavesNothingAndItsToolGoes) {
  fresh([&] {
    const fs::path git = make_git();
    write_bytes(m_tool.parent_path() / "slow", "");
    const QxUrlPtr source = url("fix://" + git.string() + ";type=db/a.txt");
    const fs::path folder = m_root / "out";
    fs::create_directories(folder);
    const QxUrlPtr target = make_local_url(text((folder / "copy.txt").string()), false);
    TestUi ui;
    const auto started = std::chrono::steady_clock::now();
    ui.stop_at = started + std::chrono::milliseconds(200);
    const QelError copied = IQxDCFileSystem::copy_file(source, target, 0, false, &ui, 0);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(copied.code(), QEL_ERR_CANCELED);
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    const std::string pid_text = trimmed(read_bytes(m_tool.parent_path() / "pid"));
    ASSERT_FALSE(pid_text.empty());
    const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
      gone = ::kill(pid, 0) != 0;
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::is_empty(folder)) << (fs::is_empty(folder) ? "" : fs::directory_iterator(folder)->path().string());
  });
}

}  // namespace

// A site made while its tool is inactive learns its case rule when the
// worker applies settings that make the tool active, while another thread
// keeps making, comparing and hashing URLs of such sites.
TEST_F(SccPlugin, TheWorkerLearnsACaseRuleWhileAnotherThreadUsesTheUrls) {
  fresh([&] {
    Plugin* plugin = Plugin::get_instance();
    ASSERT_EQ(plugin->ensure_worker().code(), QEL_OK);
    QxFSCliSccGlobalOptions on;
    on.assign(*plugin->current_settings());
    on.find_tool(QEL_STR(u"fix"))->active = true;
    QxFSCliSccGlobalOptions off;
    off.assign(on);
    off.find_tool(QEL_STR(u"fix"))->active = false;

    std::atomic<bool> done{false};
    std::thread user([&] {
      while (!done.load()) {
        const QxUrlPtr a = url("fixp:///top/Dir/File");
        QxUrlPtr b;
        if (scc(a)->compose(QEL_STR(u"../../dir/file"), b) != QEL_OK) continue;
        static_cast<void>(a->equals(b.get()));
        static_cast<void>(a->hash() ^ b->hash());
        CQELFileName key;
        a->get_key_text(key);
      }
    });
    for (int i = 0; i < 20; ++i) EXPECT_EQ(plugin->apply_settings(i % 2 ? on : off, nullptr).code(), QEL_OK);
    done.store(true);
    user.join();

    ASSERT_EQ(plugin->apply_settings(off, nullptr).code(), QEL_OK);
    const QxUrlPtr p = url("fixp:///top/Dir/File");
    QxUrlPtr q;
    ASSERT_EQ(scc(p)->compose(QEL_STR(u"../../dir/file"), q), QEL_OK);
    EXPECT_EQ(scc(p)->file_system()->ignore_path_case(), 200);
    EXPECT_TRUE(p->equals(q.get()));  // unknown counts as ignoring case
    ASSERT_EQ(plugin->apply_settings(on, nullptr).code(), QEL_OK);
    EXPECT_EQ(scc(p)->file_system()->ignore_path_case(), 1);
    EXPECT_EQ(scc(p)->file_system()->site_definition().ignore_path_case, 1);
    EXPECT_EQ(p->hash(), q->hash());
  });
}
