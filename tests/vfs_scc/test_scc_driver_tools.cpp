// The project's git, svn and hg definitions driven against real
// repositories made here: listings judged by each tool's own machine
// output, fetched files compared byte for byte, the folder test, the
// errors, and what arguments a tool really receives.
#include <gtest/gtest.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_scc_process.h"
#include "common/command_output.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/vfs_registry.h"

namespace {

namespace fs = std::filesystem;
using S = IQxFSCliScc;

std::string utf8(const QelDescStr& text) { return text.to_wx_string().utf8_string(); }
QelDescStr text(const std::string& s) { return QelDescStr(wxString::FromUTF8(s)); }

std::string which(const std::string& program) {
  std::string out = command_output("command -v " + program);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string thread_message() { return utf8(QelError::get_thread_description().text); }

// The names a repository holds: blanks, a non-ASCII letter, a leading "-",
// a quote, a macro reference; nested folders; a CRLF file.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"top.txt", "top\n"},
    {"dir/with space.txt", "space\n"},
    {"dir/\xC3\xA9t\xC3\xA9.txt", "summer\n"},
    {"dir/-lead", "dash\n"},
    {"dir/it's", "quote\n"},
    {"dir/$(x)", "macro\n"},
    {"dir/crlf.txt", "one\r\ntwo\r\n"},
    {"dir/sub/deep/leaf.bin", std::string("\0\x01\xFF\n", 4)},
    {"dir/sub/mid.txt", "mid\n"},
};

class SccTools : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qx_install_scc_process_holders();
    register_local_file_system_plugin();
    scc::set_tool_path_lookup([](const wxString& tool) { return wxString::FromUTF8(which(tool.utf8_string())); });
    scc::set_definitions_folder_override(wxS(BIVANE_SOURCE_DIR "/data/scc"));
    s_driver = new QxFSCliSccRegExParser;
    scc::set_definitions_folder_override(wxString());
    s_root = fs::temp_directory_path() / ("bivane-scc-tools-" + std::to_string(getpid()));
    fs::remove_all(s_root);
    fs::create_directories(s_root);
    make_git();
    make_svn();
    make_hg();
  }
  static void TearDownTestSuite() {
    fs::remove_all(s_root);
    delete s_driver;
    s_driver = nullptr;
    scc::set_tool_path_lookup(nullptr);
  }

  static void populate(const fs::path& folder, bool second) {
    for (const auto& [name, bytes] : kFiles) write_bytes(folder / name, bytes);
    if (second) {
      write_bytes(folder / "dir/sub/mid.txt", "mid, changed and longer\n");
      write_bytes(folder / "dir/added.txt", "new\n");
    }
  }

  static void sh(const std::string& command) {
    int status = 0;
    const std::string out = command_output("(" + command + ") 2>&1", &status);
    ASSERT_EQ(status, 0) << command << "\n" << out;
  }

  static void make_git() {
    const fs::path repo = s_root / "git";
    populate(repo, false);
    const std::string g = "git -C " + shell_quoted(repo.string()) + " -c user.name=t -c user.email=t@example.org ";
    sh("git init -q " + shell_quoted(repo.string()));
    sh(g + "add -A && " + g + "commit -q -m one");
    s_git_old = command_output(g + "rev-parse HEAD").substr(0, 40);
    populate(repo, true);
    sh(g + "add -A && " + g + "commit -q -m two");
  }

  static void make_svn() {
    const fs::path repo = s_root / "svnrepo";
    const fs::path import = s_root / "svnimport";
    populate(import, false);
    sh("svnadmin create " + shell_quoted(repo.string()));
    sh("svn import -q -m one " + shell_quoted(import.string()) + " " + shell_quoted("file://" + repo.string()));
    populate(import, true);
    // The second revision: the changed and the added file.
    sh("svnmucc -m two -U " + shell_quoted("file://" + repo.string()) + " put " +
       shell_quoted((import / "dir/sub/mid.txt").string()) + " dir/sub/mid.txt put " +
       shell_quoted((import / "dir/added.txt").string()) + " dir/added.txt");
  }

  static void make_hg() {
    const fs::path repo = s_root / "hg";
    populate(repo, false);
    const std::string h = "HGPLAIN=1 HGRCPATH= hg -R " + shell_quoted(repo.string()) + " ";
    sh("HGRCPATH= hg init " + shell_quoted(repo.string()));
    sh(h + "add -q && " + h + "commit -q -u t -m one");
    populate(repo, true);
    sh(h + "add -q && " + h + "commit -q -u t -m two");
  }

  // A site of the tool over the repository; the revision may be empty.
  static S::SSiteDefinition site(const std::string& scheme, const std::string& database, const std::string& revision) {
    S::SSiteDefinition site = s_driver->get_default_site(wxString::FromUTF8(scheme), nullptr);
    site.uri = VqUri(wxString::FromUTF8(scheme + "://"));
    site.database = wxString::FromUTF8(database);
    site.revision = wxString::FromUTF8(revision);
    return site;
  }

  struct Run {
    int32_t code = 0;
    std::string message;
  };

  // The request's command lines, their processes, their output: run, then
  // read, or (arriving) read while they run.
  static Run run(S::SActionInfo& request, const S::ToolList* active = nullptr, bool arriving = false) {
    scc::ProcessList processes;
    Run result;
    QelError::clear_thread_description();
    result.code = s_driver->get_command_lines(request, processes, active);
    if (result.code == 0 && arriving) {
      result.code = s_driver->run_and_parse(request, processes);
      if (result.code != 0) result.message = thread_message();
      return result;
    }
    if (result.code == 0) {
      const QelError status = scc::run_processes(processes);
      result.code = status.code() >= QEL_ERR_FIRST ? status.code() : 0;
      if (result.code != 0) result.message = utf8(QelSavedError(status).get_message());
    }
    if (result.code == 0) result.code = s_driver->parse_output(request, processes);
    if (result.code != 0 && result.message.empty()) result.message = thread_message();
    return result;
  }

  // "kind size name" lines of the cache's record of the folder, sorted.
  static std::vector<std::string> cached(QxFSCache& cache, const fs::path& folder) {
    std::vector<std::string> lines;
    QxUrlPtr url = make_local_url(text(folder.string()), false);
    const QxFSCache::FolderHandle handle = cache.find_or_add_folder(url.get(), true, false);
    if (!handle.folder) return lines;
    for (auto it = handle.folder->entries().begin(); !it.is_end(); ++it) {
      const std::string name = utf8(CQELFileName(it->path).get_name(true));
      const long long size = it->is_folder ? -1 : static_cast<long long>(it->size);
      lines.push_back((it->is_folder ? "d " : "f ") + std::to_string(size) + " " + name);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // A listing request of the folder (repository path) of the view into the
  // cache.
  static void prepare_listing(S::SActionInfo& request, const S::SSiteDefinition& site, const std::string& path,
                              QxFSCache& cache) {
    request.fs_command = 1;
    request.site = &site;
    const fs::path view = s_root / "view";
    request.root_url = make_local_url(text(view.string()), false);
    request.url = make_local_url(text((view / path.substr(path.empty() ? 0 : 1)).string()), false);
    request.path = wxString::FromUTF8(path);
    request.cache = &cache;
  }

  // A listing of the folder (repository path) into a fresh cache, read
  // back from the cache's record of the view's folder.
  static std::vector<std::string> list(const S::SSiteDefinition& site, const std::string& path, Run* outcome = nullptr,
                                       const std::vector<std::string>& deeper = {},
                                       std::vector<std::vector<std::string>>* deeper_lines = nullptr) {
    // Read after the tool ends, then while it runs: the same answer.
    std::vector<std::string> lines[2];
    std::vector<std::vector<std::string>> deeper_found[2];
    for (const bool arriving : {false, true}) {
      QxFSCache cache;
      S::SActionInfo request;
      prepare_listing(request, site, path, cache);
      const fs::path view = s_root / "view";
      const Run result = run(request, nullptr, arriving);
      if (outcome && !arriving) *outcome = result;
      if (outcome && arriving) {
        EXPECT_EQ(result.code, outcome->code);
        EXPECT_EQ(result.message, outcome->message);
      }
      EXPECT_EQ(result.code, 0) << result.message;
      EXPECT_EQ(request.folder_answer, 1);
      for (const std::string& folder : deeper) deeper_found[arriving].push_back(cached(cache, view / folder.substr(1)));
      lines[arriving] = cached(cache, path.empty() ? view : view / path.substr(1));
    }
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(deeper_found[1], deeper_found[0]);
    if (deeper_lines) *deeper_lines = deeper_found[0];
    return lines[0];
  }

  // The root's listing into a fresh cache, read after the tool ends
  // ([0]) and while it runs ([1]): each run's result and cached lines.
  static void list_root_both_ways(const S::SSiteDefinition& site, Run (&results)[2],
                                  std::vector<std::string> (&lines)[2]) {
    for (const bool arriving : {false, true}) {
      QxFSCache cache;
      S::SActionInfo request;
      prepare_listing(request, site, "", cache);
      results[arriving] = run(request, nullptr, arriving);
      lines[arriving] = cached(cache, s_root / "view");
    }
  }

  static Run get(const S::SSiteDefinition& site, const std::string& path, const fs::path& target) {
    S::SActionInfo request;
    request.fs_command = 4;
    request.site = &site;
    request.path = wxString::FromUTF8(path);
    request.target_path = wxString::FromUTF8(target.string());
    return run(request);
  }

  static int32_t is_dir(const S::SSiteDefinition& site, const std::string& path) {
    S::SActionInfo request;
    request.fs_command = 11;
    request.site = &site;
    request.path = wxString::FromUTF8(path);
    const Run result = run(request);
    EXPECT_EQ(result.code, 0) << result.message;
    return request.folder_answer;
  }

  // The lines a python3 script prints about the tool's own machine output.
  static std::vector<std::string> expected(const std::string& script) {
    const std::string out = command_output("python3 -c " + shell_quoted(script));
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
      const size_t end = out.find('\n', at);
      lines.push_back(out.substr(at, end - at));
      at = end == std::string::npos ? out.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  static std::vector<std::string> git_expected(const std::string& rev, const std::string& dir) {
    return expected(
        "import subprocess\n"
        "out = subprocess.run(['git', '-C', " + py(s_root / "git") + ", 'ls-tree', '-l', '-z', " + py(rev) +
        ", '--'] + ([" + py(dir.empty() ? "" : dir.substr(1) + "/") + "] if " + py(dir) + " else []), capture_output=True, check=True).stdout\n"
        "for rec in out.split(b'\\0'):\n"
        "  if not rec: continue\n"
        "  meta, path = rec.split(b'\\t', 1)\n"
        "  mode, kind, sha, size = meta.split()\n"
        "  name = path.decode().split('/')[-1]\n"
        "  print(('d -1 ' if kind == b'tree' else 'f %d ' % int(size)) + name)\n");
  }

  static std::vector<std::string> svn_expected(const std::string& rev, const std::string& dir) {
    return expected(
        "import subprocess, urllib.parse, xml.etree.ElementTree as E\n"
        "url = 'file://' + urllib.parse.quote(" + py((s_root / "svnrepo").string() + dir) + ") + '@' + " + py(rev) + "\n"
        "out = subprocess.run(['svn', 'ls', '--xml', url], capture_output=True, check=True).stdout\n"
        "for e in E.fromstring(out).iter('entry'):\n"
        "  name = e.find('name').text\n"
        "  print('d -1 ' + name if e.get('kind') == 'dir' else 'f %s %s' % (e.find('size').text, name))\n");
  }

  static std::vector<std::string> hg_expected(const std::string& rev, const std::string& dir) {
    return expected(
        "import subprocess, os\n"
        "env = dict(os.environ, HGPLAIN='1', HGRCPATH='')\n"
        "out = subprocess.run(['hg', '-R', " + py(s_root / "hg") + ", '--config', 'ui.relative-paths=no', 'files', "
        "'-r', " + py(rev) + ", '-T', '{size}\\t{path}\\n', '--', 'path:' + " + py(dir.empty() ? "" : dir.substr(1)) +
        "], capture_output=True, check=True, env=env).stdout.decode()\n"
        "prefix = " + py(dir.empty() ? "" : dir.substr(1) + "/") + "\n"
        "seen = set()\n"
        "for line in out.splitlines():\n"
        "  size, path = line.split('\\t', 1)\n"
        "  rest = path[len(prefix):].split('/')\n"
        "  entry = 'd -1 ' + rest[0] if len(rest) > 1 else 'f %s %s' % (size, rest[0])\n"
        "  if entry not in seen: seen.add(entry); print(entry)\n");
  }

  static std::string py(const fs::path& path) { return py(path.string()); }
  static std::string py(const std::string& s) {
    std::string out = "b'";
    for (const unsigned char c : s) {
      char buffer[8];
      snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
    return out + "'.decode()";
  }

  static inline QxFSCliSccRegExParser* s_driver = nullptr;
  static inline fs::path s_root;
  static inline std::string s_git_old;
};

TEST_F(SccTools, ListingsEqualEachToolsOwnOutputAtTheNewestAndAnOlderRevision) {
  const std::string git_db = (s_root / "git").string();
  const std::string svn_db = (s_root / "svnrepo").string();
  const std::string hg_db = (s_root / "hg").string();
  struct Case {
    std::string scheme, database, revision, expected_revision;
  };
  for (const std::string& dir : {std::string(""), std::string("/dir"), std::string("/dir/sub")}) {
    SCOPED_TRACE("folder '" + dir + "'");
    EXPECT_EQ(list(site("git+file", git_db, ""), dir), git_expected("HEAD", dir));
    EXPECT_EQ(list(site("git+file", git_db, s_git_old), dir), git_expected(s_git_old, dir));
    EXPECT_EQ(list(site("svn+file", svn_db, ""), dir), svn_expected("HEAD", dir));
    EXPECT_EQ(list(site("svn+file", svn_db, "1"), dir), svn_expected("1", dir));
    EXPECT_EQ(list(site("hg+file", hg_db, ""), dir), hg_expected("tip", dir));
    EXPECT_EQ(list(site("hg+file", hg_db, "0"), dir), hg_expected("0", dir));
  }
  // A recursive listing fills every folder below in one run.
  S::SSiteDefinition recursive = site("git+file", git_db, "");
  recursive.try_recursive = true;
  std::vector<std::vector<std::string>> below;
  EXPECT_EQ(list(recursive, "/dir", nullptr, {"/dir/sub", "/dir/sub/deep"}, &below), git_expected("HEAD", "/dir"));
  ASSERT_EQ(below.size(), 2u);
  EXPECT_EQ(below[0], git_expected("HEAD", "/dir/sub"));
  EXPECT_EQ(below[1], git_expected("HEAD", "/dir/sub/deep"));
  EXPECT_EQ(below[1], std::vector<std::string>{"f 4 leaf.bin"});
  // The older revision really is another tree.
  EXPECT_NE(git_expected("HEAD", "/dir"), git_expected(s_git_old, "/dir"));
  // The names reached the cache as they are, the non-ASCII one decoded.
  const std::vector<std::string> names = list(site("git+file", git_db, ""), "/dir");
  EXPECT_NE(std::find(names.begin(), names.end(), "f 7 \xC3\xA9t\xC3\xA9.txt"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "f 6 $(x)"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "f 5 -lead"), names.end());
}

TEST_F(SccTools, GetGivesTheToolsBytesAndIsDirTellsFilesFromFolders) {
  const fs::path out = s_root / "out";
  fs::create_directories(out);
  struct Tool {
    S::SSiteDefinition site;
    S::SSiteDefinition old_site;
    std::string reference;  // the shell command that prints the file at $P (old revision: $O)
  };
  const std::string git_db = (s_root / "git").string();
  const std::string svn_db = (s_root / "svnrepo").string();
  const std::string hg_db = (s_root / "hg").string();
  std::vector<Tool> tools = {
      {site("git+file", git_db, ""), site("git+file", git_db, s_git_old), "git -C " + shell_quoted(git_db) + " show "},
      {site("svn+file", svn_db, ""), site("svn+file", svn_db, "1"), "svn cat "},
      {site("hg+file", hg_db, ""), site("hg+file", hg_db, "0"), "HGRCPATH= hg -R " + shell_quoted(hg_db) + " cat "},
  };
  int n = 0;
  for (const Tool& tool : tools) {
    for (const auto& [name, bytes] : kFiles) {
      for (const bool old : {false, true}) {
        const S::SSiteDefinition& s = old ? tool.old_site : tool.site;
        SCOPED_TRACE(utf8(QelDescStr(s.uri.GetScheme())) + " " + name + (old ? " (old)" : ""));
        const fs::path target = out / ("t" + std::to_string(n++));
        const Run result = get(s, "/" + name, target);
        ASSERT_EQ(result.code, 0) << result.message;
        std::string command;
        if (tool.reference.rfind("git", 0) == 0) {
          command = tool.reference + shell_quoted((old ? s_git_old : std::string("HEAD")) + ":" + name);
        } else if (tool.reference.rfind("svn", 0) == 0) {
          command = "svn cat -r " + std::string(old ? "1" : "HEAD") + " " + shell_quoted("file://" + svn_db + "/" + name);
        } else {
          command = tool.reference + "-r " + (old ? "0" : "tip") + " -- " + shell_quoted("path:" + name);
        }
        const fs::path reference = out / ("r" + std::to_string(n));
        int status = 0;
        command_output(command + " > " + shell_quoted(reference.string()), &status);
        ASSERT_EQ(status, 0) << command;
        command_output("cmp -s " + shell_quoted(target.string()) + " " + shell_quoted(reference.string()), &status);
        EXPECT_EQ(status, 0) << read_bytes(target);
        fs::remove(reference);
      }
    }
    EXPECT_EQ(is_dir(tool.site, "/dir"), 1);
    EXPECT_EQ(is_dir(tool.site, "/dir/sub/deep"), 1);
    EXPECT_EQ(is_dir(tool.site, "/dir/it's"), 0);
    EXPECT_EQ(is_dir(tool.site, "/top.txt"), 0);
  }
  // No hidden file is left beside the targets.
  for (const auto& entry : fs::directory_iterator(out)) EXPECT_NE(entry.path().filename().string()[0], '.');
}

TEST_F(SccTools, ABadRevisionFailsWithTheToolsErrorAndLeavesTheTargetAsItWas) {
  const fs::path out = s_root / "keep";
  fs::create_directories(out);
  const std::string original = "the user's own file\n";
  struct Bad {
    S::SSiteDefinition site;
    std::string path;
  };
  const std::vector<Bad> cases = {
      {site("git+file", (s_root / "git").string(), "0123456789abcdef0123456789abcdef01234567"), "/top.txt"},
      {site("svn+file", (s_root / "svnrepo").string(), "99"), "/top.txt"},
      // Not "77": hg reads a short number it has no revision for as the
      // prefix of a changeset's hash, which a fresh repository's may start with.
      {site("hg+file", (s_root / "hg").string(), "7777777777"), "/top.txt"},
      {site("git+file", (s_root / "git").string(), ""), "/no such file"},
  };
  int n = 0;
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.site.uri.GetScheme().utf8_string() + " " + bad.site.revision.utf8_string());
    const fs::path target = out / ("kept" + std::to_string(n++));
    write_bytes(target, original);
    const Run result = get(bad.site, bad.path, target);
    EXPECT_EQ(result.code, QEL_ERR_FAILED);
    EXPECT_NE(result.message.find("Error while launching the following command"), std::string::npos) << result.message;
    EXPECT_EQ(read_bytes(target), original);
  }
  for (const auto& entry : fs::directory_iterator(out)) EXPECT_NE(entry.path().filename().string()[0], '.');
  // A revision that would be read as an option never reaches the tool.
  const Run option = get(site("git+file", (s_root / "git").string(), "--output=/tmp/x"), "/top.txt", out / "kept0");
  EXPECT_EQ(option.code, QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(read_bytes(out / "kept0"), original);
}

TEST_F(SccTools, RequestFaultsGiveTheirMessages) {
  const S::SSiteDefinition git = site("git+file", (s_root / "git").string(), "");
  S::SActionInfo request;
  request.fs_command = 1;
  request.site = &git;
  const S::ToolList only_svn = {wxS("svn")};
  Run result = run(request, &only_svn);
  EXPECT_EQ(result.code, QEL_ERR_FAILED);
  EXPECT_EQ(result.message, "tool inactive or no path defined");
  S::SActionInfo make_folder;
  make_folder.fs_command = 2;  // "mk-dir": no definition has it
  make_folder.site = &git;
  result = run(make_folder);
  EXPECT_EQ(result.code, QEL_ERR_FAILED);
  EXPECT_EQ(result.message, "unknown command");
  EXPECT_FALSE(s_driver->supports_command(make_folder));
  EXPECT_TRUE(s_driver->supports_command(request));
}

TEST_F(SccTools, TheQueriesAnswerFromTheDefinitions) {
  // The three files are well-formed for xmllint too, and every one loaded.
  int status = 0;
  const std::string lint = command_output("xmllint --noout " BIVANE_SOURCE_DIR "/data/scc/*.xml 2>&1", &status);
  EXPECT_EQ(status, 0) << lint;
  EXPECT_EQ(s_driver->get_description().tools.size(), 3u);
  EXPECT_EQ(s_driver->get_description().schemes.size(), 7u);
  for (const S::SSchemeInfo& scheme : s_driver->get_description().schemes) {
    for (const char* taken : {"file", "ftp", "ftps", "http", "https", "sftp"}) EXPECT_NE(scheme.scheme, taken);
  }
  EXPECT_EQ(s_driver->get_available_fields(wxS("svn+file")) & (1u << 6), 0u);  // no password field
  EXPECT_NE(s_driver->get_available_fields(wxS("svn+file")) & (1u << 14), 0u);
  EXPECT_EQ(s_driver->get_available_scc_actions(wxS("svn+file"), nullptr), 3u);
  EXPECT_EQ(s_driver->get_action_fields(wxS("svn+file"), 1, nullptr), 1u);
  EXPECT_EQ(s_driver->get_action_fields(wxS("git+file"), 1, nullptr), 0u);
  EXPECT_EQ(s_driver->get_available_fields(wxS("file")), 0u);  // the local file system's scheme
  const S::ToolList none;
  EXPECT_EQ(s_driver->get_available_scc_actions(wxS("svn+file"), &none), 0u);
  S::SSiteDefinition site;
  s_driver->set_site_from_url(VqUri(wxS("svn+file://me:pw@host/repo;type=db/dir;revision=12")), site, nullptr);
  EXPECT_EQ(site.tool_id, "svn");
  EXPECT_EQ(site.database, "/repo");
  EXPECT_EQ(site.revision, "12");
  EXPECT_TRUE(site.uri.GetPath().empty());
  EXPECT_EQ(s_driver->make_url_text(wxS("/dir/a b"), site).utf8_string(), "svn+file://host/repo;type=db/dir/a%20b;revision=12");
}

}  // namespace

namespace {

TEST_F(SccTools, TheMacrosOfARequest) {
  S::SSiteDefinition svn = site("svn+file", "/repo", "");
  S::SActionInfo request;
  request.fs_command = 1;
  request.site = &svn;
  request.path = wxS("/dir/a b");
  scc::MacroDictionary execution, shown;
  ASSERT_EQ(s_driver->build_macros(request, execution, false), 0);
  ASSERT_EQ(s_driver->build_macros(request, shown, true), 0);
  EXPECT_EQ(scc::get_macro(execution, "password"), "");
  EXPECT_EQ(scc::get_macro(shown, "password"), "******");
  EXPECT_EQ(scc::get_macro(execution, "name"), "a b");
  EXPECT_EQ(scc::get_macro(execution, "localpathsep"), "/");
  EXPECT_EQ(scc::get_macro(execution, "commandscheme"), "file");
  EXPECT_EQ(scc::get_macro(execution, "commandurl"), "file:///repo/dir/a%20b");
  EXPECT_EQ(scc::get_macro(execution, "peg"), "HEAD");  // the flag's fallback
  EXPECT_EQ(scc::get_macro(execution, "date"), "");
  EXPECT_FALSE(scc::get_macro(execution, "os").empty());
  // No text of the svn definitions names "temppath": no file is made for it
  // (a definition that names it gets one: the fetch through a folder below).
  EXPECT_EQ(scc::get_macro(execution, "temppath"), "");
  // "recursive": asked by the site, and for a restricted site only for names its patterns take.
  EXPECT_EQ(scc::get_macro(execution, "recursive"), "");
  struct Recursion {
    bool restrict_recursive;
    const char* only_for;
    const char* path;
    const char* expected;
  };
  for (const Recursion& r : {Recursion{false, "src", "/x/other", "yes"}, Recursion{true, "", "/x/other", "yes"},
                             Recursion{true, "src;*.d", "/x/src", "yes"}, Recursion{true, "src;*.d", "/x/lib.d", "yes"},
                             Recursion{true, "src;*.d", "/x/other", ""}, Recursion{true, "src", "/x/SRC", ""}}) {
    S::SSiteDefinition recursive = svn;
    recursive.try_recursive = true;
    recursive.restrict_recursive = r.restrict_recursive;
    recursive.recursive_only_for = wxString::FromUTF8(r.only_for);
    S::SActionInfo asked;
    asked.site = &recursive;
    asked.path = wxString::FromUTF8(r.path);
    scc::MacroDictionary m;
    ASSERT_EQ(s_driver->build_macros(asked, m, false), 0);
    EXPECT_EQ(scc::get_macro(m, "recursive"), r.expected) << r.only_for << " " << r.path;
  }
  svn.revision = wxS("7");
  svn.version_date = 45000.5;  // 2023-03-15 12:00 local time
  ASSERT_EQ(s_driver->build_macros(request, execution, false), 0);
  EXPECT_EQ(scc::get_macro(execution, "peg"), "7");
  const std::string date = scc::get_macro(execution, "date");
  EXPECT_EQ(date.substr(0, 23), "2023-03-15 12:00:00.000");
  ASSERT_EQ(date.size(), 29u) << date;  // with " +HHMM", which "strftime" reads back
  std::string formatted;
  ASSERT_EQ(scc::expand_template(execution, "$(:strftime:date:%Y%m%d-%H%M)", formatted), 0);
  EXPECT_EQ(formatted, "20230315-1200");
}

// A tool that prints what it received: its arguments and the password of
// its environment.
TEST_F(SccTools, EveryMacroValueReachesTheToolAsExactlyOneArgumentAndThePasswordNever) {
  const fs::path folder = s_root / "argv-definitions";
  const fs::path script = s_root / "print argv.py";
  write_bytes(script, "import json, os, sys\n"
                      "print(json.dumps({'argv': sys.argv[1:], 'password': os.environ.get('ARGV_PASSWORD')}))\n");
  const std::string command =
      R"~(construction="$(database) -- $(comment) $(name) $(path) $(revision) $(branch) $(label)" use_stdout="yes" )~"
      R"~(use_stdin="yes" need_temp_dir="" temp_file_name="" use_return_code="yes" success_return_code="0" )~"
      R"~(accepted_lines="" specific_lines="" specific_lines_are_folders="yes" folder_change_lines="" )~"
      R"~(folder_change_rooted="no" folder_change_database_rooted="no" ignore_before_folder_change="no" )~"
      R"~(folder_each_line="no" folder_side_effect="no" folders_by_indentation="no" identation_char="9" )~"
      R"~(min_indentation_level="0" field_order_name="1" field_order_date="-1" field_order_size="-1" date_format="" )~"
      R"~(is_dir_matches="" is_dir_success="no" is_dir_matches_folder="yes")~";
  write_bytes(folder / "argv.xml",
              R"~(<?xml version="1.0" encoding="UTF-8"?><scc><description><schemes><item scheme="argv" label="Argv" tool_id="argv"/></schemes>)~"
              R"~(<tools><item tool_id="argv" label="Argv" priority="1" auto_detection_script=""/></tools></description>)~"
              R"~(<behaviours><item key="argv"><value command_common="$(apppath) $(specific)"><flags/>)~"
              R"~(<environment reset="no"><patched_variables><item>ARGV_PASSWORD=$(password)</item></patched_variables></environment>)~"
              R"~(<pre_command validity_for=""><command )~" + command + R"~(/></pre_command><commands>)~"
              R"~(<item key="run"><value sequence="no" available_action_fields="1"><commands><item )~" + command +
                  R"~(/></commands></value></item></commands><path_constructions/></value></item></behaviours></scc>)~");
  scc::set_definitions_folder_override(wxString::FromUTF8(folder.string()));
  QxFSCliSccRegExParser driver;
  scc::set_definitions_folder_override(wxString());
  scc::set_tool_path_lookup([](const wxString&) { return wxString::FromUTF8(which("python3")); });

  const std::vector<std::string> values = {
      "with space.txt", "\xC3\xA9t\xC3\xA9", "-lead", "it's", "$(x)", "a\"b\\\"", "`id`", "line\nbreak; rm -rf ~", ""};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    S::SSiteDefinition argv_site;
    argv_site.tool_id = wxS("argv");
    argv_site.uri = VqUri(wxS("argv://user:secret;pw%20x@host"));
    argv_site.database = wxString::FromUTF8(script.string());
    argv_site.revision = wxString::FromUTF8(value);
    argv_site.branch = wxString::FromUTF8(value + "b");
    argv_site.label = wxString::FromUTF8("-" + value);
    S::SActionInfo request;
    request.action = 11;  // "run"
    request.site = &argv_site;
    request.comment = wxString::FromUTF8("say \"" + value + "\"; 'q'\nnext line");
    request.path = wxString::FromUTF8("/dir/" + value);
    scc::ProcessList processes;
    ASSERT_EQ(driver.get_command_lines(request, processes, nullptr), 0) << thread_message();
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0]->command_line.Find(wxS("secret")), wxNOT_FOUND);
    EXPECT_EQ(processes[0]->display_line.Find(wxS("secret")), wxNOT_FOUND);
    ASSERT_EQ(scc::run_processes(processes).code(), 0);
    const std::string printed = processes[0]->captured_output();
    // python3 judges: each argument it received, then the password of its
    // environment, as JSON lines; ours are dumped by python3 too.
    const std::string judged = command_output(
        "printf %s " + shell_quoted(printed) +
        " | python3 -c 'import json,sys; d=json.load(sys.stdin); [print(json.dumps(a)) for a in d[\"argv\"]]; "
        "print(json.dumps(d[\"password\"]))'");
    std::vector<std::string> wanted = {"--", utf8(QelDescStr(request.comment)), value.empty() ? "dir" : value,
                                       "/dir/" + value};
    if (!value.empty()) wanted.push_back(value);  // an empty value gives no argument
    wanted.push_back(value + "b");
    wanted.push_back("-" + value);
    wanted.push_back("secret;pw x");
    std::string script_text = "import json,sys\nfor a in sys.argv[1:]: print(json.dumps(a))\n";
    std::string arguments;
    for (const std::string& w : wanted) arguments += " " + shell_quoted(w);
    EXPECT_EQ(judged, command_output("python3 -c " + shell_quoted(script_text) + arguments));
  }
  scc::set_tool_path_lookup([](const wxString& tool) { return wxString::FromUTF8(which(tool.utf8_string())); });
}

TEST_F(SccTools, AListingReadWhileTheToolRunsReachesTheCacheOnlyOnceTheToolEndsWell) {
  const S::SSiteDefinition git = site("git+file", (s_root / "git").string(), "");
  // git's whole listing, then a failure; git's listing, then a line that
  // is not UTF-8 (read whole after the end, as before: the replacement
  // character stands for the byte). With 1.6 MB of lines after git's, more
  // than the holder keeps whole while the listing arrives: plain, the tool
  // runs once a reading; with the late line the arriving reading runs it
  // again to read it whole; a tool that fails is not run again. Every
  // answer is the one of reading the output after the end.
  const std::string late_line = "printf '100644 blob %040d       1\\t\\377bad.txt\\n' 0\n";
  const std::string bulk =
      "awk 'BEGIN { for (i = 0; i < 20000; i++) printf \"100644 blob %040d %7d\\tbulk %d\\n\", 0, i, i }'\n";
  // The same lines with the tool pausing half-way: the lines read before
  // the pause go on into the listing's private cache meanwhile, and still
  // reach the request's cache only once the tool has ended well.
  const std::string paused_bulk =
      "awk 'BEGIN { for (i = 0; i < 10000; i++) printf \"100644 blob %040d %7d\\tbulk %d\\n\", 0, i, i }'\n"
      "sleep 0.3\n"
      "awk 'BEGIN { for (i = 10000; i < 20000; i++) printf \"100644 blob %040d %7d\\tbulk %d\\n\", 0, i, i }'\n";
  struct Case {
    std::string before;  // lines after git's
    std::string tail;
    int32_t runs;        // of the tool, both readings together
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"", "exit 3\n", 2, false}, {"", late_line, 2, true},        {bulk, "", 2, true},
      {bulk, late_line, 3, true}, {bulk, "exit 3\n", 2, false}, {paused_bulk, "", 2, true},
      {paused_bulk, "exit 3\n", 2, false},
  };
  const fs::path runs = s_root / "late-runs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + c.tail);
    fs::remove(runs);
    const fs::path tool = s_root / "late-tool";
    write_bytes(tool, "#!/bin/sh\necho run >> " + shell_quoted(runs.string()) + "\n" + which("git") +
                          " \"$@\" || exit 1\n" + c.before + c.tail);
    fs::permissions(tool, fs::perms::owner_all);
    scc::set_tool_path_lookup([&](const wxString&) { return wxString::FromUTF8(tool.string()); });
    Run results[2];
    std::vector<std::string> lines[2];
    list_root_both_ways(git, results, lines);
    EXPECT_EQ(results[1].code, results[0].code);
    EXPECT_EQ(results[1].message, results[0].message);
    EXPECT_EQ(lines[1], lines[0]);
    const std::string ran = read_bytes(runs);
    EXPECT_EQ(static_cast<int32_t>(std::count(ran.begin(), ran.end(), '\n')), c.runs);
    if (c.succeeds) {
      EXPECT_EQ(results[1].code, 0) << results[1].message;
      const bool late = c.tail == late_line;
      EXPECT_EQ(lines[1].size(), git_expected("HEAD", "").size() + (late ? 1 : 0) + (c.before.empty() ? 0 : 20000));
      if (late) {
        EXPECT_NE(std::find(lines[1].begin(), lines[1].end(), "f 1 \xEF\xBF\xBD" "bad.txt"), lines[1].end());
      }
      if (!c.before.empty()) {
        EXPECT_NE(std::find(lines[1].begin(), lines[1].end(), "f 19999 bulk 19999"), lines[1].end());
      }
    } else {
      EXPECT_GE(results[1].code, QEL_ERR_FIRST);
      EXPECT_TRUE(lines[1].empty());
    }
  }
  scc::set_tool_path_lookup([](const wxString& tool) { return wxString::FromUTF8(which(tool.utf8_string())); });
}

TEST_F(SccTools, ALongListingReadWhileTheToolRunsLosesNoLineAcrossItsReads) {
  // Half a megabyte of lines of every length after git's own: the reads
  // while the tool runs end inside lines, and the answer is still the one
  // of reading the output whole after the end.
  const S::SSiteDefinition git = site("git+file", (s_root / "git").string(), "");
  const fs::path tool = s_root / "long-tool";
  write_bytes(tool, "#!/bin/sh\n" + which("git") + " \"$@\" || exit 1\n" +
                        "awk 'BEGIN { pad = sprintf(\"%300s\", \"\"); gsub(/ /, \"x\", pad);"
                        " for (i = 0; i < 5000; i++) printf \"100644 blob %040d %7d\\tlong %d %s\\n\", 0, i, i,"
                        " substr(pad, 1, i % 293) }'\n");
  fs::permissions(tool, fs::perms::owner_all);
  scc::set_tool_path_lookup([&](const wxString&) { return wxString::FromUTF8(tool.string()); });
  Run results[2];
  std::vector<std::string> lines[2];
  list_root_both_ways(git, results, lines);
  scc::set_tool_path_lookup([](const wxString& name) { return wxString::FromUTF8(which(name.utf8_string())); });
  EXPECT_EQ(results[1].code, 0) << results[1].message;
  EXPECT_EQ(results[0].code, 0) << results[0].message;
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(lines[1].size(), git_expected("HEAD", "").size() + 5000);
  EXPECT_NE(std::find(lines[1].begin(), lines[1].end(), "f 4999 long 4999 " + std::string(4999 % 293, 'x')),
            lines[1].end());
}

TEST_F(SccTools, ARecursiveListingOfAGeneratedTreeCachesGitsOwnEntries) {
  // 3 000 files in 6 x 10 nested folders, names with blanks and letters
  // beyond ASCII (git quotes them), made by git fast-import; one recursive
  // listing of the root, read after git's end and while git writes it (a
  // quarter of a megabyte: either reading runs on a thread of its own):
  // every folder's cached entries are those of git ls-tree -r -t.
  const fs::path repo = s_root / "generated";
  sh("git init -q " + shell_quoted(repo.string()));
  std::string stream = "commit refs/heads/master\ncommitter b <b@example.org> 1700000000 +0000\ndata 4\nmany\n";
  for (int i = 0; i < 3000; ++i) {
    const std::string content = "file " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), '+') + "\n";
    const std::string name = i % 11 == 0 ? "\xC3\xA9t\xC3\xA9 " + std::to_string(i) : "file " + std::to_string(i) + ".txt";
    stream += "M 644 inline \"d" + std::to_string(i % 6) + "/s" + std::to_string((i / 6) % 10) + "/" + name +
              "\"\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
  }
  write_bytes(s_root / "generated.stream", stream);
  sh("git -C " + shell_quoted(repo.string()) + " fast-import --quiet < " + shell_quoted((s_root / "generated.stream").string()) +
     " && git -C " + shell_quoted(repo.string()) + " symbolic-ref HEAD refs/heads/master");
  // "FOLDER|kind size name" for every entry, as git lists them.
  const std::vector<std::string> git_lines = expected(
      "import subprocess\n"
      "out = subprocess.run(['git', '-C', " + py(repo) + ", 'ls-tree', '-r', '-t', '-l', '-z', 'HEAD', '--'],"
      " capture_output=True, check=True).stdout\n"
      "for rec in out.split(b'\\0'):\n"
      "  if not rec: continue\n"
      "  meta, path = rec.split(b'\\t', 1)\n"
      "  mode, kind, sha, size = meta.split()\n"
      "  folder, _, name = path.decode().rpartition('/')\n"
      "  print(folder + '|' + ('d -1 ' if kind == b'tree' else 'f %d ' % int(size)) + name)\n");
  std::map<std::string, std::vector<std::string>> by_folder;
  for (const std::string& line : git_lines) {
    const size_t bar = line.find('|');
    by_folder[line.substr(0, bar)].push_back(line.substr(bar + 1));
  }
  ASSERT_EQ(by_folder.size(), 67u);  // the root, d0..d5, 60 below them
  S::SSiteDefinition recursive = site("git+file", repo.string(), "");
  recursive.try_recursive = true;
  for (const bool arriving : {false, true}) {
    SCOPED_TRACE(arriving);
    QxFSCache cache;
    S::SActionInfo request;
    prepare_listing(request, recursive, "", cache);
    const Run result = run(request, nullptr, arriving);
    ASSERT_EQ(result.code, 0) << result.message;
    EXPECT_EQ(cache.folder_count(), by_folder.size());
    for (auto& [folder, lines] : by_folder) {
      std::sort(lines.begin(), lines.end());
      EXPECT_EQ(cached(cache, folder.empty() ? s_root / "view" : s_root / "view" / folder), lines) << folder;
    }
  }
}

TEST_F(SccTools, AToolKilledFromAnotherThreadMidListingFailsAndCachesNothing) {
  // The tool writes 20 000 lines, says so and sleeps; another thread kills
  // it then. Read after the end or while it runs, the listing fails with
  // the tool's death and the cache holds nothing; no reading waits for the
  // sleep's end.
  const S::SSiteDefinition git = site("git+file", (s_root / "git").string(), "");
  const fs::path pid_file = s_root / "killed.pid";
  const fs::path written = s_root / "killed.written";
  const fs::path tool = s_root / "killed-tool";
  write_bytes(tool, "#!/bin/sh\necho $$ > " + shell_quoted(pid_file.string()) + "\nexec python3 -c " +
                        shell_quoted("import sys, time\n"
                                     "for i in range(20000): print('100644 blob %040d %7d\\tbulk %d' % (0, i, i))\n"
                                     "sys.stdout.flush()\n"
                                     "open(" + py(written) + ", 'w').close()\n"
                                     "time.sleep(120)\n") +
                        "\n");
  fs::permissions(tool, fs::perms::owner_all);
  scc::set_tool_path_lookup([&](const wxString&) { return wxString::FromUTF8(tool.string()); });
  for (const bool arriving : {false, true}) {
    SCOPED_TRACE(arriving);
    fs::remove(pid_file);
    fs::remove(written);
    std::thread killer([&] {
      // Bounded: at most a minute for the tool to start and write.
      for (int i = 0; i < 60000 && !(fs::exists(written) && fs::file_size(pid_file) > 0); ++i) wxMilliSleep(1);
      const std::string pid = read_bytes(pid_file);
      if (!pid.empty() && pid[0] >= '1' && pid[0] <= '9') ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    });
    QxFSCache cache;
    S::SActionInfo request;
    prepare_listing(request, git, "", cache);
    const auto begun = std::chrono::steady_clock::now();
    const Run result = run(request, nullptr, arriving);
    killer.join();
    EXPECT_GE(result.code, QEL_ERR_FIRST);
    EXPECT_EQ(cache.folder_count(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(100));
  }
  scc::set_tool_path_lookup([](const wxString& name) { return wxString::FromUTF8(which(name.utf8_string())); });
}

TEST_F(SccTools, ATemporaryFolderOutsideThePrivateOneIsRefused) {
  S::SSiteDefinition git = site("git+file", (s_root / "git").string(), "");
  // A driver whose "get" needs a temporary folder the site's database names.
  const fs::path folder = s_root / "temp-definitions";
  std::string text = read_bytes(BIVANE_SOURCE_DIR "/data/scc/git.xml");
  const std::string from = R"~(need_temp_dir="")~";
  const size_t at = text.find(from, text.find(R"~(<item key="get">)~"));
  ASSERT_NE(at, std::string::npos);
  text.replace(at, from.size(), R"~(need_temp_dir="$(label)")~");
  write_bytes(folder / "git.xml", text);
  scc::set_definitions_folder_override(wxString::FromUTF8(folder.string()));
  QxFSCliSccRegExParser driver;
  scc::set_definitions_folder_override(wxString());
  const std::string inside = get_private_temp_directory().to_wx_string().utf8_string() + "/scc-fetch";
  fs::create_directories(s_root / "outside");
  fs::create_symlink(s_root / "outside", s_root / "link");
  for (const std::string& label : {(s_root / "outside").string(), inside + "/../../escaped", (s_root / "link").string(),
                                   get_private_temp_directory().to_wx_string().utf8_string()}) {
    SCOPED_TRACE(label);
    git.label = wxString::FromUTF8(label);
    S::SActionInfo request;
    request.fs_command = 4;
    request.site = &git;
    request.path = wxS("/top.txt");
    request.target_path = wxString::FromUTF8((s_root / "never").string());
    scc::ProcessList processes;
    EXPECT_EQ(driver.get_command_lines(request, processes, nullptr), QEL_ERR_NOT_A_DIRECTORY);
    EXPECT_NE(thread_message().find(label), std::string::npos) << thread_message();
  }
  git.label = wxString::FromUTF8(inside);
  S::SActionInfo request;
  request.fs_command = 4;
  request.site = &git;
  request.path = wxS("/top.txt");
  request.target_path = wxString::FromUTF8((s_root / "made").string());
  scc::ProcessList processes;
  ASSERT_EQ(driver.get_command_lines(request, processes, nullptr), 0) << thread_message();
  EXPECT_TRUE(fs::is_directory(inside));
  EXPECT_TRUE(request.temp_folder_url);
}

}  // namespace

namespace {

// The attributes of one command of a fixture definition.
std::string command_attributes(const std::string& construction, bool use_stdout, const std::string& need_temp_dir) {
  return "construction=\"" + construction + "\" use_stdout=\"" + (use_stdout ? "yes" : "no") +
         "\" use_stdin=\"yes\" need_temp_dir=\"" + need_temp_dir +
         "\" temp_file_name=\"\" use_return_code=\"yes\" success_return_code=\"0\" accepted_lines=\"\" "
         "specific_lines=\"\" specific_lines_are_folders=\"yes\" folder_change_lines=\"\" folder_change_rooted=\"no\" "
         "folder_change_database_rooted=\"no\" ignore_before_folder_change=\"no\" folder_each_line=\"no\" "
         "folder_side_effect=\"no\" folders_by_indentation=\"no\" identation_char=\"9\" min_indentation_level=\"0\" "
         "field_order_name=\"1\" field_order_date=\"-1\" field_order_size=\"-1\" date_format=\"\" is_dir_matches=\"\" "
         "is_dir_success=\"no\" is_dir_matches_folder=\"yes\"";
}

std::string flag_xml(const std::string& key, const std::string& format, int presence, const std::string& tested,
                     const std::string& fallbacks = "") {
  return "<item key=\"" + key + "\"><value url_format=\"\" command_format=\"" + format + "\" presence=\"" +
         std::to_string(presence) + "\" presence_tested_on=\"" + tested + "\"><fallback_on>" + fallbacks +
         "</fallback_on></value></item>";
}

std::string fallback_xml(const std::string& format, int presence, const std::string& tested,
                         const std::string& fallbacks = "") {
  return "<item url_format=\"\" command_format=\"" + format + "\" presence=\"" + std::to_string(presence) +
         "\" presence_tested_on=\"" + tested + "\"><fallback_on>" + fallbacks + "</fallback_on></item>";
}

TEST_F(SccTools, FlagsReplaceMacrosAndAFetchComesThroughItsTemporaryFolder) {
  const fs::path folder = s_root / "fx-definitions";
  const fs::path script = s_root / "write file.py";
  write_bytes(script, "import sys\nopen(sys.argv[1], 'wb').write(b'fetched\\x00bytes\\r\\n')\n");
  const std::string flags =
      flag_xml("path", "/flagged$(path)", 2, "") + flag_xml("commandurl", "mine", 2, "") +
      flag_xml("chain", "L=$(label)", 1, "$(label)",
               fallback_xml("no-branch", 0, "$(branch)") + fallback_xml("B=$(branch)", 2, ""));
  write_bytes(folder / "fx.xml",
              "<?xml version=\"1.0\"?><scc><description><schemes><item scheme=\"fx\" label=\"Fx\" tool_id=\"fx\"/>"
              "</schemes><tools><item tool_id=\"fx\" label=\"Fx\" priority=\"1\" auto_detection_script=\"\"/></tools>"
              "</description><behaviours><item key=\"fx\"><value command_common=\"$(apppath) $(specific)\"><flags>" +
                  flags +
                  "</flags><environment reset=\"no\"><patched_variables/></environment><pre_command validity_for=\"\">"
                  "<command " + command_attributes("", false, "") + "/></pre_command><commands>"
                  "<item key=\"get\"><value sequence=\"no\" available_action_fields=\"0\"><commands><item " +
                  command_attributes("$(database) $(temppath).d/$(name)", false, "$(temppath).d") +
                  "/></commands></value></item></commands><path_constructions><item key=\"fx\"><value "
                  "available_fields=\"2\" available_scc_actions=\"0\" fs_capabilities=\"0\"><command_path "
                  "build_as_url=\"yes\" use_user_info=\"no\" scheme=\"fxcmd\" encrypted_scheme=\"\" path_format=\"\"/>"
                  "<url use_database=\"yes\" use_database_type=\"no\"/><defaults tool_id=\"fx\" max_connections=\"1\" "
                  "try_recursive=\"no\" encrypt=\"no\" compress=\"no\" database=\"\" label=\"\" branch=\"\" "
                  "version_date=\"FFFFFFFFFFFFFFFF\"><uri scheme=\"fx\"/></defaults></value></item>"
                  "</path_constructions></value></item></behaviours></scc>");
  scc::set_definitions_folder_override(wxString::FromUTF8(folder.string()));
  QxFSCliSccRegExParser driver;
  scc::set_definitions_folder_override(wxString());
  scc::set_tool_path_lookup([](const wxString&) { return wxString::FromUTF8(which("python3")); });

  S::SSiteDefinition fx;
  fx.tool_id = wxS("fx");
  fx.uri = VqUri(wxS("fx://host"));
  fx.database = wxString::FromUTF8(script.string());
  S::SActionInfo request;
  request.fs_command = 4;
  request.site = &fx;
  request.path = wxS("/a/file");
  scc::MacroDictionary macros;
  ASSERT_EQ(driver.build_macros(request, macros, false), 0);
  // A new empty file in the private temporary folder, gone once the macros are built.
  const std::string temp = scc::get_macro(macros, "temppath");
  EXPECT_EQ(temp.rfind(get_private_temp_directory().to_wx_string().utf8_string() + "/", 0), 0u)
      << temp << " " << get_private_temp_directory().to_wx_string().utf8_string();
  EXPECT_GT(temp.size(), get_private_temp_directory().to_wx_string().utf8_string().size() + 1);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(scc::get_macro(macros, "path"), "/flagged/a/file");
  EXPECT_EQ(scc::get_macro(macros, "commandscheme"), "fxcmd");
  // Computed last, from the URL's own path (no path_format here).
  EXPECT_EQ(scc::get_macro(macros, "commandurl"), "fxcmd://host/a/file");
  EXPECT_EQ(scc::get_macro(macros, "chain"), "no-branch");
  fx.branch = wxS("x");
  ASSERT_EQ(driver.build_macros(request, macros, false), 0);
  EXPECT_EQ(scc::get_macro(macros, "chain"), "B=x");
  fx.label = wxS("y");
  ASSERT_EQ(driver.build_macros(request, macros, false), 0);
  EXPECT_EQ(scc::get_macro(macros, "chain"), "L=y");

  const fs::path target = s_root / "fetched through a folder";
  write_bytes(target, "old");
  fs::permissions(target, fs::perms::owner_read);
  fs::path temp_folder;
  {
    S::SActionInfo get;
    get.fs_command = 4;
    get.site = &fx;
    get.path = wxS("/a/file");
    get.target_path = wxString::FromUTF8(target.string());
    scc::ProcessList processes;
    ASSERT_EQ(driver.get_command_lines(get, processes, nullptr), 0) << thread_message();
    ASSERT_TRUE(get.temp_folder_url);
    CQELFileName path;
    get.temp_folder_url->get_path(path);
    temp_folder = fs::path(utf8(path.get_path()));
    EXPECT_TRUE(fs::is_directory(temp_folder));
    ASSERT_EQ(scc::run_processes(processes).code(), 0);
    ASSERT_EQ(driver.parse_output(get, processes), 0) << thread_message();
    EXPECT_EQ(read_bytes(target), std::string("fetched\0bytes\r\n", 15));
    EXPECT_NE(fs::status(target).permissions() & fs::perms::owner_write, fs::perms::none);
  }
  // The temporary folder went with the request.
  EXPECT_FALSE(fs::exists(temp_folder)) << temp_folder;
  scc::set_tool_path_lookup([](const wxString& tool) { return wxString::FromUTF8(which(tool.utf8_string())); });
}

TEST_F(SccTools, ADriverWithoutDefinitionsKnowsNothing) {
  const fs::path empty = s_root / "no-definitions";
  fs::create_directories(empty);
  scc::set_definitions_folder_override(wxString::FromUTF8(empty.string()));
  QxFSCliSccRegExParser driver;
  scc::set_definitions_folder_override(wxString());
  EXPECT_TRUE(driver.get_description().schemes.empty());
  EXPECT_EQ(driver.get_available_fields(wxS("svn+file")), 0u);
  EXPECT_EQ(driver.get_fs_capabilities(wxS("svn+file"), nullptr), 0u);
  EXPECT_EQ(driver.get_protected_path_steps(wxS("svn+file"), nullptr), 0);
  const S::SSiteDefinition svn = site("svn+file", "/repo", "");
  S::SActionInfo request;
  request.fs_command = 1;
  request.site = &svn;
  scc::ProcessList processes;
  EXPECT_EQ(driver.get_command_lines(request, processes, nullptr), QEL_ERR_FAILED);
  EXPECT_EQ(thread_message(), "unknown command");
  EXPECT_TRUE(processes.empty());
}

}  // namespace

namespace {

TEST_F(SccTools, AHolderThatPassesItsOutputHandsOverEveryByteOnce) {
  // Three megabytes in lines of every length, read in steps of odd sizes
  // while the child writes them: once passed, the holder lets what was read
  // go, and the bytes read are still exactly the child's, in order; the
  // whole output is no longer there to be had, until the next launch.
  const std::string script =
      "import sys\n"
      "out = sys.stdout.buffer\n"
      "for i in range(60000): out.write(b'%d ' % i + b'x' * (i % 97) + bytes([10]))\n";
  const std::string expected = command_output("python3 -c " + shell_quoted(script));
  ASSERT_GT(expected.size(), 3000000u);
  scc::ProcessHolderPtr holder = scc::make_process_holder();
  ASSERT_TRUE(holder);
  holder->command_line = wxString::FromUTF8("python3 -c " + shell_quoted(script));
  holder->output_wanted = true;
  for (const bool passed : {true, false}) {
    SCOPED_TRACE(passed);
    ASSERT_LT(holder->launch().code(), QEL_ERR_FIRST);
    EXPECT_FALSE(holder->output_passed());
    if (passed) holder->pass_output();
    EXPECT_EQ(holder->output_passed(), passed);
    std::string got;
    const uint64_t steps[] = {1, 4093, 65536, 100000, 7};
    for (size_t k = 0;; ++k) {
      const bool finished = holder->is_finished();
      const uint64_t n = holder->read_output(got.size(), got, steps[k % 5]);
      if (n == 0 && finished) break;
      if (n == 0) wxMilliSleep(1);
    }
    EXPECT_LT(holder->get_status().code(), QEL_ERR_FIRST);
    const auto differs = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes, first difference at "
                                 << (differs.first - got.begin()) << ": "
                                 << got.substr(static_cast<size_t>(differs.first - got.begin()), 40);
    if (passed) {
      EXPECT_TRUE(holder->captured_output().empty());
      // What was let go is not read again.
      std::string again;
      EXPECT_EQ(holder->read_output(0, again), 0u);
    } else {
      EXPECT_TRUE(holder->captured_output() == expected);
    }
  }
}

TEST_F(SccTools, OutputWrittenAfterTheHolderLetsItsRoomGoArrivesWhole) {
  // Three megabytes are kept whole (not yet passed), so the stream grows
  // past a pipe's worth; once passed and read to the end, the stream goes
  // back to its first mebibyte; only then does the child write three more,
  // from the stream's start again: every byte arrives once, in order.
  const fs::path flag = s_root / "output-room-flag";
  fs::remove(flag);
  const std::string script =
      "import os, sys, time\n"
      "out = sys.stdout.buffer\n"
      "for i in range(60000): out.write(b'%d ' % i + b'y' * (i % 89) + bytes([10]))\n"
      "out.flush()\n"
      "while not os.path.exists(sys.argv[1]): time.sleep(0.002)\n"
      "for i in range(60000): out.write(b'z%d ' % i + b'z' * (i % 83) + bytes([10]))\n";
  const std::string expected = command_output("python3 -c " + shell_quoted(script) + " /");
  ASSERT_GT(expected.size(), 5000000u);
  const size_t first_bytes = expected.find('z');
  ASSERT_GT(first_bytes, 2000000u);
  scc::ProcessHolderPtr holder = scc::make_process_holder();
  ASSERT_TRUE(holder);
  holder->command_line = wxString::FromUTF8("python3 -c " + shell_quoted(script) + " " + shell_quoted(flag.string()));
  holder->output_wanted = true;
  ASSERT_LT(holder->launch().code(), QEL_ERR_FIRST);
  std::string got;
  // The first lot, kept whole while the child waits.
  while (got.size() < first_bytes) {
    const bool finished = holder->is_finished();
    if (holder->read_output(got.size(), got, 100000) == 0) {
      ASSERT_FALSE(finished) << got.size() << " of " << first_bytes << " bytes";
      wxMilliSleep(1);
    }
  }
  EXPECT_EQ(got.size(), first_bytes);
  EXPECT_TRUE(holder->captured_output() == got);
  // Passed, and everything captured read: the next read lets it go.
  holder->pass_output();
  EXPECT_EQ(holder->read_output(got.size(), got), 0u);
  EXPECT_TRUE(holder->captured_output().empty());
  write_bytes(flag, "go");
  for (size_t k = 0;; ++k) {
    const bool finished = holder->is_finished();
    const uint64_t n = holder->read_output(got.size(), got, k % 2 ? 65536 : 333333);
    if (n == 0 && finished) break;
    if (n == 0) wxMilliSleep(1);
  }
  EXPECT_LT(holder->get_status().code(), QEL_ERR_FIRST);
  const auto differs = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes, first difference at "
                               << (differs.first - got.begin());
  std::string again;
  EXPECT_EQ(holder->read_output(0, again), 0u);
}

TEST_F(SccTools, AChildDiesWithItsHolderAndNoMakerMeansNoRequest) {
  const fs::path marker = s_root / "child.pid";
  {
    scc::ProcessHolderPtr holder = scc::make_process_holder();
    ASSERT_TRUE(holder);
    holder->command_line = wxString::FromUTF8("sh -c " + shell_quoted("echo $$ > " + shell_quoted(marker.string()) +
                                                                      "; exec sleep 60"));
    ASSERT_LT(holder->launch().code(), QEL_ERR_FIRST);
    for (int i = 0; i < 5000 && read_bytes(marker).empty(); ++i) wxMilliSleep(1);
    ASSERT_FALSE(read_bytes(marker).empty());
    EXPECT_FALSE(holder->is_finished());
  }
  std::string pid = read_bytes(marker);
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  int status = 0;
  command_output("kill -0 " + pid + " 2>/dev/null", &status);
  EXPECT_NE(status, 0) << "the child outlived its holder";

  scc::set_process_holder_maker(nullptr);
  const S::SSiteDefinition git = site("git+file", (s_root / "git").string(), "");
  S::SActionInfo request;
  request.fs_command = 11;
  request.site = &git;
  scc::ProcessList processes;
  EXPECT_EQ(s_driver->get_command_lines(request, processes, nullptr), QEL_ERR_INCONSISTENT);
  qx_install_scc_process_holders();
}

}  // namespace

namespace {

// svn's check-in writes a file into the repository with svnmucc, its
// check-out takes the lock; the comment reaches svn as one argument.
TEST_F(SccTools, SvnChecksAFileInAndOut) {
  const std::string db = (s_root / "svnrepo").string();
  const S::SSiteDefinition svn = site("svn+file", db, "");
  const fs::path local = s_root / "checkin.txt";
  write_bytes(local, "checked in\r\nwith bytes \xC3\xA9\n");
  const std::string comment = "it's \"done\"; -m x\nsecond line";
  S::SActionInfo checkin;
  checkin.action = 1;
  checkin.site = &svn;
  checkin.path = wxS("/dir/with space.txt");
  checkin.target_path = wxString::FromUTF8(local.string());
  checkin.comment = wxString::FromUTF8(comment);
  Run result = run(checkin);
  ASSERT_EQ(result.code, 0) << result.message;
  const std::string url = "file://" + db + "/dir/with space.txt";
  EXPECT_EQ(command_output("svn cat " + shell_quoted(url)), read_bytes(local));
  EXPECT_EQ(command_output("svn log -l 1 --xml " + shell_quoted(url) +
                           " | python3 -c 'import sys,xml.etree.ElementTree as E; "
                           "sys.stdout.write(E.parse(sys.stdin).find(\".//msg\").text)'"),
            comment);

  S::SActionInfo checkout;
  checkout.action = 0;
  checkout.site = &svn;
  checkout.path = wxS("/top.txt");
  checkout.comment = wxS("mine");
  result = run(checkout);
  ASSERT_EQ(result.code, 0) << result.message;
  const std::string info = command_output("svn info " + shell_quoted("file://" + db + "/top.txt"));
  EXPECT_NE(info.find("Lock Comment (1 line):\nmine"), std::string::npos) << info;
  // A second lock fails with svn's own error.
  result = run(checkout);
  EXPECT_EQ(result.code, QEL_ERR_FAILED);
}

}  // namespace
