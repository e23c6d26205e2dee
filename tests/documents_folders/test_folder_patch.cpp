// A unified patch applied to a folder tree. Real multi-file patches (GNU
// diff -ruN, git diff, -p0 to -p2) applied by the patching tool to a fresh
// target and in place, judged against GNU patch on copies of the same tree
// (diff -r of the results, the failing files of patch --dry-run, the hunks of
// the rejects); reversed patches, dry runs, removals with their questions,
// names that would leave the folders, strip counts beyond the names, and the
// tool killed at random points. In-process: the items marked and recorded in
// the patch state, the refusals and a target folder made for a missing role.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/doc_document.h"
#include "documents/doc_export_options.h"
#include "documents/doc_patch_import.h"
#include "documents/folders/doc_folder_patch.h"
#include "documents/text/doc_text_type.h"
#include "folders_document_fixture.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_console.h"
#include "vfs/vfs_user_settings.h"

namespace {

namespace fs = std::filesystem;
using folders_test::utf8;
using Options = QxBivaneDocumentUnixPatchImportOptions;

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The trees every patch is made from: edits, additions in new nested
// folders, a removal that empties a folder, a removal beside a kept file,
// names with a space; every file of "new" differs from "old" or is new.
void make_trees(const std::string& base) {
  const auto put = [&](const std::string& relative, const std::string& bytes) {
    const fs::path path = fs::path(base) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  };
  std::string long_text;
  for (int i = 1; i <= 40; ++i) long_text += "line " + std::to_string(i) + "\n";
  std::string long_edited = long_text;
  long_edited.replace(long_edited.find("line 3\n"), 7, "line three\n");
  long_edited.replace(long_edited.find("line 30\n"), 8, "line thirty\nline 30.5\n");
  put("old/a.txt", "one\ntwo\nthree\n");
  put("new/a.txt", "one\nTWO\nthree\n");
  put("old/long.txt", long_text);
  put("new/long.txt", long_edited);
  put("old/sub/b c.txt", "x\ny\n");
  put("new/sub/b c.txt", "x\ny\nz\n");
  put("old/sub/gone.txt", "removed beside a kept file\n");
  put("old/gone/only/g.txt", "bye\n");
  put("new/fresh/deep/n.txt", "hi\n");
  put("new/sub/added.txt", "added\n");
  put("old/noeol.txt", "no newline");
  put("new/noeol.txt", "no newline, changed");
}

struct FolderPatchTool : ::testing::Test {
  FolderPatchTool() {
    std::string pattern = ::testing::TempDir();
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += "/folderpatch_XXXXXX";
    if (::mkdtemp(pattern.data())) base = pattern;
    make_trees(base);
  }
  ~FolderPatchTool() override {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
  std::string path(const std::string& relative) const { return base + "/" + relative; }
  std::string in_base(const std::string& command, int* status = nullptr) const {
    return command_output("cd " + shell_quoted(base) + " && " + command, status);
  }
  void copy(const std::string& from, const std::string& to) const {
    std::error_code ignored;
    fs::remove_all(path(to), ignored);
    fs::copy(path(from), path(to), fs::copy_options::recursive);
  }
  std::string patch_file(const std::string& name, const std::string& command) const {
    const std::string text = in_base(command);
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }
#ifdef BIVANE_FOLDER_PATCH
  // The tool's log and status.
  std::string tool(const std::string& arguments, int* status) const {
    return command_output(
        "ASAN_OPTIONS=detect_leaks=0 " + shell_quoted(BIVANE_FOLDER_PATCH) + " " + arguments + " 2>&1", status);
  }
#endif
  // diff -r's differences (backups of GNU patch left out); empty when equal.
  std::string differences(const std::string& a, const std::string& b) const {
    return in_base("diff -r -x '*.orig' " + shell_quoted(a) + " " + shell_quoted(b));
  }
  std::string base;
};

#ifdef BIVANE_FOLDER_PATCH

struct PatchForm {
  const char* label;
  const char* command;  // run in the base folder
  int steps;
  // Reversed, the names are the new side's: "../new/..." leaves the folder.
  bool reversible;
};

// GNU diff (epoch dates), git (a/ b/ prefixes, /dev/null), and names that
// start with "./" (-p0).
const PatchForm kForms[] = {
    {"diff -ruN", "diff -ruN old new", 1, true},
    {"git diff --no-index", "git diff --no-index old new", 2, true},
    {"diff -ruN inside old", "cd old && diff -ruN . ../new", 0, false},
};

TEST_F(FolderPatchTool, MultiFilePatchesGiveWhatGnuPatchGives) {
  copy("old", "pristine");
  for (const PatchForm& form : kForms) {
    SCOPED_TRACE(form.label);
    const std::string patch = patch_file("p.diff", form.command);
    const std::string steps = "-p" + std::to_string(form.steps) + " ";
    int status = -1;
    // A fresh target receives every patched, created file; nothing removed
    // reaches it.
    std::error_code ignored;
    fs::remove_all(path("fresh"), ignored);
    std::string log = tool(
        steps + shell_quoted(path("old")) + " " + shell_quoted(path("fresh")) + " " + shell_quoted(patch), &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(differences("fresh", "new"), "") << log;
    // A copy of the source as the target: its removals take their emptied
    // folders too, as in place.
    copy("old", "copy");
    log = tool(
        steps + shell_quoted(path("old")) + " " + shell_quoted(path("copy")) + " " + shell_quoted(patch), &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(differences("copy", "new"), "") << log;
    // The source folder is only read.
    EXPECT_EQ(differences("old", "pristine"), "");

    // In place, as GNU patch on a copy of the same tree: removals take their
    // emptied folders with them.
    copy("old", "ours");
    copy("old", "gnu");
    log = tool(steps + shell_quoted(path("ours")) + " " + shell_quoted(path("ours")) + " " + shell_quoted(patch),
               &status);
    EXPECT_EQ(status, 0) << log;
    int gnu_status = -1;
    (void)in_base("cd gnu && patch -s " + steps + "< " + shell_quoted(patch), &gnu_status);
    EXPECT_EQ(gnu_status, 0);
    EXPECT_EQ(differences("ours", "gnu"), "") << log;
    EXPECT_EQ(differences("ours", "new"), "");

    // Reversed on the new tree, as patch -R.
    if (form.reversible) {
      copy("new", "ours");
      copy("new", "gnu");
      log = tool(
          "-R " + steps + shell_quoted(path("ours")) + " " + shell_quoted(path("ours")) + " " + shell_quoted(patch),
          &status);
      EXPECT_EQ(status, 0) << log;
      (void)in_base("cd gnu && patch -s -R " + steps + "< " + shell_quoted(patch), &gnu_status);
      EXPECT_EQ(differences("ours", "gnu"), "") << log;
      EXPECT_EQ(differences("ours", "old"), "");
    }

    // A dry run writes and removes nothing, not even a target folder's
    // new sub-folders.
    copy("old", "ours");
    log = tool("--dry-run " + steps + shell_quoted(path("ours")) + " " + shell_quoted(path("ours")) + " " +
                   shell_quoted(patch),
               &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Removing "), std::string::npos) << log;
    EXPECT_EQ(differences("ours", "old"), "") << log;
  }
}

// The hunks of a reject file, from its first "@@" on (the headers' names
// and date precision are each program's own).
std::string hunks_of(const std::string& reject) {
  const size_t at = reject.find("@@");
  return at == std::string::npos ? reject : reject.substr(at);
}

TEST_F(FolderPatchTool, HunksThatDoNotApplyFailAsUnderGnuPatchAndTheRestApplies) {
  const std::string patch = patch_file("p.diff", "diff -ruN old new");
  copy("old", "spoiled");
  // One file whose only hunk cannot apply, one whose second hunk cannot.
  std::ofstream(path("spoiled/a.txt"), std::ios::binary) << "one\nDIFFERENT\nthree\n";
  std::string lines = read_bytes(path("spoiled/long.txt"));
  lines.replace(lines.find("line 29\n"), 8, "line 29 changed\n");
  lines.replace(lines.find("line 31\n"), 8, "line 31 changed\n");
  std::ofstream(path("spoiled/long.txt"), std::ios::binary) << lines;
  copy("spoiled", "ours");
  copy("spoiled", "gnu");
  // The files GNU patch's dry run says fail.
  copy("spoiled", "dry");
  const std::string dry = in_base("cd dry && patch --dry-run -p1 < " + shell_quoted(patch));
  std::set<std::string> gnu_failing;
  std::istringstream dry_lines(dry);
  std::string current;
  for (std::string line; std::getline(dry_lines, line);) {
    if (line.rfind("checking file ", 0) == 0 || line.rfind("patching file ", 0) == 0) current = line.substr(14);
    if (line.find("FAILED") != std::string::npos && line.rfind("Hunk", 0) == 0) gnu_failing.insert(current);
  }
  EXPECT_EQ(gnu_failing, (std::set<std::string>{"a.txt", "long.txt"})) << dry;

  int status = -1;
  const std::string log =
      tool("-p1 " + shell_quoted(path("ours")) + " " + shell_quoted(path("ours")) + " " + shell_quoted(patch), &status);
  EXPECT_EQ(status, 1) << log;
  std::set<std::string> ours_failing;
  for (const std::string& name :
       {std::string("a.txt"), std::string("long.txt"), std::string("noeol.txt"), std::string("sub/b c.txt")}) {
    const std::string item = path("ours/" + name);
    if (log.find("patch for item " + item + " was totally rejected") != std::string::npos ||
        log.find("patch for item " + item + " was partially rejected") != std::string::npos)
      ours_failing.insert(name);
  }
  EXPECT_EQ(ours_failing, gnu_failing) << log;
  (void)in_base("cd gnu && patch -s -p1 < " + shell_quoted(patch));
  // The same files patched, the same hunks rejected beside them.
  for (const std::string& name : gnu_failing) {
    EXPECT_TRUE(fs::exists(path("ours/" + name + ".rej"))) << name;
    EXPECT_EQ(hunks_of(read_bytes(path("ours/" + name + ".rej"))), hunks_of(read_bytes(path("gnu/" + name + ".rej"))))
        << name;
  }
  EXPECT_EQ(in_base("diff -r -x '*.orig' -x '*.rej' ours gnu"), "") << log;

  // Rejects kept out of files reach the log of this windowless run.
  copy("spoiled", "ours");
  const std::string logged = tool("--rejects-to-log -p1 " + shell_quoted(path("ours")) + " " +
                                      shell_quoted(path("ours")) + " " + shell_quoted(patch),
                                  &status);
  EXPECT_EQ(status, 1) << logged;
  EXPECT_NE(logged.find("could not put rejected patch in clipboard because of following error:"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("-two\n+TWO"), std::string::npos) << logged;
  EXPECT_FALSE(fs::exists(path("ours/a.txt.rej")));
}

TEST_F(FolderPatchTool, RemovalsFollowPatchingMayRemove) {
  const std::string patch = patch_file("p.diff", "diff -ruN old new");
  struct Case {
    const char* arguments;
    bool removed;
    bool asked;
  } cases[] = {
      {"--remove=1", true, false},
      {"--remove=0", false, false},
      {"--remove=2 --answers=nn", false, true},
      {"--remove=2 --answers=yy", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    copy("old", "ours");
    int status = -1;
    const std::string log = tool(std::string(c.arguments) + " -p1 " + shell_quoted(path("ours")) + " " +
                                     shell_quoted(path("ours")) + " " + shell_quoted(patch),
                                 &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_EQ(fs::exists(path("ours/sub/gone.txt")), !c.removed) << log;
    EXPECT_EQ(fs::exists(path("ours/gone/only/g.txt")), !c.removed) << log;
    EXPECT_EQ(log.find("? Do you really want to remove file") != std::string::npos, c.asked) << log;
    // The other sections are applied either way.
    EXPECT_EQ(read_bytes(path("ours/a.txt")), read_bytes(path("new/a.txt")));
  }
}

TEST_F(FolderPatchTool, NamesLeavingTheFoldersAreRefusedAndNothingIsWrittenOutside) {
  fs::create_directories(path("outside"));
  fs::create_directories(path("target"));
  ASSERT_EQ(::symlink(path("outside").c_str(), path("target/link").c_str()), 0);
  ASSERT_EQ(::symlink(path("outside").c_str(), path("old/link").c_str()), 0);
  // A link that points nowhere yet: writing through it creates its file.
  ASSERT_EQ(::symlink(path("outside/dangling.txt").c_str(), path("target/dangling").c_str()), 0);
  const std::string created = "@@ -0,0 +1 @@\n+planted\n";
  const std::string epoch = "\t1970-01-01 00:00:00.000000000 +0000";
  const std::string dated = "\t2020-01-01 00:00:00.000000000 +0000";
  const auto section = [&](const std::string& name) {
    return "--- " + name + epoch + "\n+++ " + name + dated + "\n" + created;
  };
  const std::string absolute = path("outside/absolute.txt");
  std::ofstream(path("p.diff"), std::ios::binary)
      << section("../outside/up.txt") << section("sub/../../outside/down.txt") << section(absolute)
      << section("link/through.txt") << section("dangling") << section("fine.txt");
  int status = -1;
  const std::string log =
      tool("-p0 " + shell_quoted(path("old")) + " " + shell_quoted(path("target")) + " " + shell_quoted(path("p.diff")),
           &status);
  EXPECT_EQ(status, 1) << log;
  for (const std::string& refused :
       {path("outside/up.txt"), path("outside/down.txt"), absolute, path("target/link/through.txt"),
        path("target/dangling")})
    EXPECT_NE(log.find("patch item path '" + refused + "' not strictly under base target directory"), std::string::npos)
        << refused << "\n"
        << log;
  EXPECT_EQ(in_base("find outside -mindepth 1"), "");
  EXPECT_EQ(read_bytes(path("target/fine.txt")), "planted\n");
}

TEST_F(FolderPatchTool, StripCountsBeyondTheNamesFailEverySection) {
  const std::string patch = patch_file("p.diff", "diff -ruN old new");
  fs::create_directories(path("target"));
  int status = -1;
  const std::string log = tool(
      "-p3 " + shell_quoted(path("old")) + " " + shell_quoted(path("target")) + " " + shell_quoted(patch), &status);
  EXPECT_EQ(status, 1) << log;
  // "old/a.txt" has two components; "old/fresh/deep/n.txt" four.
  EXPECT_NE(log.find("number of steps (3) to remove too large for 'old/a.txt', name totally removed"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("fresh/deep/n.txt', name totally removed"), std::string::npos) << log;
  // -p4 leaves nothing of any name: nothing patched at all.
  const std::string none = tool(
      "-p4 " + shell_quoted(path("old")) + " " + shell_quoted(path("target")) + " " + shell_quoted(patch), &status);
  EXPECT_EQ(status, 1) << none;
  EXPECT_EQ(none.find("was applied"), std::string::npos) << none;
  // Every section fails with the text, once.
  const auto count = [](const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
  };
  EXPECT_EQ(count(none, "name totally removed"), count(read_bytes(patch), "\n+++ ")) << none;
  std::error_code ignored;
  fs::remove_all(path("target"), ignored);
  fs::create_directories(path("target"));
  (void)tool("-p4 " + shell_quoted(path("old")) + " " + shell_quoted(path("target")) + " " + shell_quoted(patch),
             &status);
  EXPECT_EQ(in_base("find target -mindepth 1"), "");
}

// The tool killed at random points leaves every target with its old or its
// new bytes, never a part.
TEST_F(FolderPatchTool, KilledAtRandomPointsEveryFileIsOldOrNew) {
  constexpr int kFiles = 30;
  std::string old_text;
  for (int i = 0; i < 20000; ++i) old_text += "row " + std::to_string(i) + " of the big file\n";
  const auto edited = [&](int file) {
    std::string text = old_text;
    text.replace(text.find("row 10 of"), 9, "row " + std::to_string(file) + " edited of");
    text += "appended to " + std::to_string(file) + "\n";
    return text;
  };
  for (int i = 0; i < kFiles; ++i) {
    fs::create_directories(path("bigold/d" + std::to_string(i % 3)));
    fs::create_directories(path("bignew/d" + std::to_string(i % 3)));
    const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt";
    std::ofstream(path("bigold/" + name), std::ios::binary) << old_text;
    std::ofstream(path("bignew/" + name), std::ios::binary) << edited(i);
  }
  const std::string patch = patch_file("big.diff", "diff -ruN bigold bignew");
  const auto start = [&]() {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) ::dup2(quiet, 2);
      const std::string work = path("work");
      ::execl(BIVANE_FOLDER_PATCH, BIVANE_FOLDER_PATCH, "-p1", work.c_str(), work.c_str(), patch.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return child;
  };
  // A whole run first, timed: the kills fall inside its span.
  copy("bigold", "work");
  const auto began = std::chrono::steady_clock::now();
  const pid_t whole = start();
  ASSERT_GT(whole, 0);
  int status = 0;
  ::waitpid(whole, &status, 0);
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(differences("work", "bignew"), "");
  std::mt19937 random(1234);
  int interrupted = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    copy("bigold", "work");
    const pid_t child = start();
    ASSERT_GT(child, 0);
    const int at = std::uniform_int_distribution<int>(int(span.count() / 10), int(span.count() * 9 / 10))(random);
    std::this_thread::sleep_for(std::chrono::milliseconds(at));
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    int finished = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt";
      const std::string now = read_bytes(path("work/" + name));
      EXPECT_TRUE(now == old_text || now == edited(i)) << name << " holds " << now.size() << " bytes";
      if (now == edited(i)) ++finished;
    }
    if (finished < kFiles) ++interrupted;
  }
  // Most kills fell while files were still to patch.
  EXPECT_GT(interrupted, 0);
}

#endif  // BIVANE_FOLDER_PATCH

// --- in-process ----------------------------------------------------------------------------------------

// A log to read and questions answered in turn.
class RecordingUi final : public VqUserInterface {
 public:
  void log_text(int32_t level, const wxString& message, const wxString&, const wxDateTime&) override {
    entries.push_back({level, utf8(QelDescStr(message))});
    // Whom scripts would ask while a section is applied.
    if (entries.back().second.rfind("Patch for item", 0) == 0) {
      ++applied;
      if (scripts) scripts_asked.push_back(scripts->get_user_interface());
    }
  }
  // Stop is said once stop_after sections were applied.
  bool keep_going() override { return stop_after < 0 || applied < stop_after; }
  QelError ask_question(const QelDescStr& message, const VqAnswerSet*, int32_t, bool*, int32_t& answer,
                        int32_t) override {
    asked.push_back(utf8(message));
    answer = VQ_ANSWER_NEGATIVE;
    return QelError(QEL_OK);
  }
  void begin_work(int32_t kind) override { works.push_back(kind); }
  void end_work() override { ++ended; }
  bool logged(const std::string& part) const {
    for (const auto& entry : entries)
      if (entry.second.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<std::pair<int32_t, std::string>> entries;
  std::vector<std::string> asked;
  std::vector<int32_t> works;
  int ended = 0;
  int applied = 0;
  int stop_after = -1;
  QelInterpreterInstance* scripts = nullptr;
  std::vector<VqUserInterface*> scripts_asked;
};

struct FolderPatchImport : folders_test::FoldersDocument {
  FolderPatchImport() {
    register_document_export_options();
    // The temporary folder of a missing role is made through the plug-ins.
    register_local_file_system_plugin();
    (void)qx_text_document_type();
    app.open_documents = true;
    make_trees(base);
  }
  // The document's import options reading the patch file.
  Options* import_options(folders_test::Doc& compared, const std::string& patch) {
    QxBivaneDocumentExportOptions* found = nullptr;
    EXPECT_EQ(compared.get_export_options(QX_DIRECTION_INPUT, QxOutputFormat::unix_patch, found, true).code(), QEL_OK);
    auto* made = dynamic_cast<Options*>(found);
    EXPECT_NE(made, nullptr);
    if (!made) return nullptr;
    SSourceDescription location;
    location.set_url(fsp_test::url_of(patch).get());
    EXPECT_EQ(made->input_location.set(0, &location).code(), QEL_OK);
    made->source = 0;
    made->target = 1;
    made->path_steps_to_remove = 1;
    made->reversed = 0;
    made->patching_may_remove = 1;
    made->preview = false;
    return made;
  }
  // "old" compared with an empty "target", and the import options
  // reading the diff -ruN patch of the trees; false when either failed.
  bool open_on_empty_target() {
    folder("target");
    document = open(3, "old", "target");
    if (!document) return false;
    import = import_options(*document, diff_patch());
    return import != nullptr;
  }
  std::string diff_patch() const {
    const std::string text = command_output("cd " + shell_quoted(base) + " && diff -ruN old new");
    std::ofstream(path("p.diff"), std::ios::binary) << text;
    return path("p.diff");
  }
  RecordingUi recording;
  QelSmartPtr<folders_test::Doc> document;
  Options* import = nullptr;
};

TEST_F(FolderPatchImport, PatchedItemsAreMarkedAndRecordedInThePatchState) {
  file("target/keep.txt", "kept\n");
  document = open(3, "old", "target");
  ASSERT_TRUE(document);
  import = import_options(*document, diff_patch());
  ASSERT_NE(import, nullptr);
  QxDocumentImportExportData* data_pointer = nullptr;
  QxDocumentImportExportState* state_pointer = nullptr;
  ASSERT_EQ(import
                ->read_input(QX_DIRECTION_INPUT, QxOutputFormat::unix_patch, document.get(), nullptr, &recording,
                             data_pointer, state_pointer)
                .code(),
            QEL_OK);
  QelSmartPtr<QxDocumentImportExportData> data;
  data.attach(data_pointer);
  QelSmartPtr<QxDocumentImportExportState> state;
  state.attach(state_pointer);
  // Scripts ask the import's interface while a section is applied, the
  // application's before and after.
  VqNoUserInterface application_ui;
  app.script_runtime = qel_set_up_console_interpreter([](void*, const QelDescStr&) {}, nullptr);
  ASSERT_NE(app.script_runtime, nullptr);
  app.script_runtime->set_user_interface_provider([](void* given) { return static_cast<VqUserInterface*>(given); },
                                                  &application_ui);
  recording.scripts = app.script_runtime;
  SVqUserSettings settings;
  const QelSavedError imported =
      document->import_patch(QxOutputFormat::unix_patch, data.get(), import, &settings, &recording, state.get());
  recording.scripts = nullptr;
  EXPECT_EQ(app.script_runtime->get_user_interface(), &application_ui);
  app.script_runtime = nullptr;
  qel_destroy_thread_interpreter();
  ASSERT_EQ(imported.code(), QEL_OK);
  ASSERT_FALSE(recording.scripts_asked.empty());
  for (VqUserInterface* asked : recording.scripts_asked) EXPECT_EQ(asked, &recording);
  EXPECT_EQ(recording.works, std::vector<int32_t>{1});
  EXPECT_EQ(recording.ended, 1);
  EXPECT_EQ(read_bytes(path("target/a.txt")), read_bytes(path("new/a.txt")));
  EXPECT_EQ(read_bytes(path("target/fresh/deep/n.txt")), "hi\n");
  // The roles' options are the folder document's again.
  EXPECT_EQ(import->source, 0);
  EXPECT_EQ(import->target, 1);
  EXPECT_EQ(import->get_after_action(QxOutputFormat::unix_patch), QxBivaneDocumentExportOptions::kNoApplicationMode);
  // Items of files that existed are marked on the source side.
  const QxFolderItemNode* a = document->find_item(QEL_STR(u"a.txt"));
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->item.marked);
  EXPECT_FALSE(document->find_item(QEL_STR(u"keep.txt"))->item.marked);
  auto* patch_state = dynamic_cast<Options::PatchState*>(state.get());
  ASSERT_NE(patch_state, nullptr);
  const std::string old_a = path("old/a.txt");
  auto* written = patch_state->items.find_value(qel_path_from_native_bytes("file://" + old_a));
  ASSERT_NE(written, nullptr);
  auto* flag = dynamic_cast<Options::PatchState::ItemWritten*>(written->get());
  ASSERT_NE(flag, nullptr);
  EXPECT_TRUE(flag->written);
  // Another format, no patch or no options: nothing done.
  EXPECT_EQ(document->import_patch(1, data.get(), import, &settings, &recording, nullptr).code(), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(document->import_patch(3, nullptr, import, &settings, &recording, nullptr).code(), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(document->import_patch(3, data.get(), nullptr, &settings, &recording, nullptr).code(),
            QEL_ERR_INCONSISTENT);
}

TEST_F(FolderPatchImport, ADryRunWritesNothingAndMarksNothing) {
  ASSERT_TRUE(open_on_empty_target());
  import->patching_may_remove = 2;
  SVqUserSettings settings;
  settings.set_remembered_answer(QX_QUESTION_SIMULATE, VQ_ANSWER_POSITIVE);
  ASSERT_EQ(document->realize(QX_DIRECTION_INPUT, 0, QxOutputFormat::unix_patch, &settings, &recording, import).code(),
            QEL_OK);
  // The import's piece of work is a dry run's.
  EXPECT_EQ(recording.works.back(), 3);
  EXPECT_EQ(command_output("find " + shell_quoted(path("target")) + " -mindepth 1"), "");
  EXPECT_FALSE(document->find_item(QEL_STR(u"a.txt"))->item.marked);
  // Nothing is asked in a dry run, not even a removal.
  EXPECT_TRUE(recording.asked.empty());
}

TEST_F(FolderPatchImport, StoppingWhileTheDocumentIsAwaitedEndsTheImportCanceled) {
  ASSERT_TRUE(open_on_empty_target());
  import->mark_patched_items = true;
  recording.stop_after = 1;
  SVqUserSettings settings;
  const QelSavedError realized =
      document->realize(QX_DIRECTION_INPUT, 0, QxOutputFormat::unix_patch, &settings, &recording, import);
  EXPECT_EQ(realized.code(), QEL_ERR_CANCELED) << utf8(realized.get_message());
  // The work period is closed all the same; no item was marked.
  EXPECT_EQ(recording.works.size(), size_t(recording.ended));
  EXPECT_FALSE(document->find_item(QEL_STR(u"a.txt"))->item.marked);
}

TEST_F(FolderPatchImport, AMissingTargetRoleGetsATemporaryFolder) {
  document = open(3, "old", "");
  ASSERT_TRUE(document);
  import = import_options(*document, diff_patch());
  ASSERT_NE(import, nullptr);
  SVqUserSettings settings;
  const QelSavedError realized =
      document->realize(QX_DIRECTION_INPUT, 0, QxOutputFormat::unix_patch, &settings, &recording, import);
  ASSERT_EQ(realized.code(), QEL_OK) << utf8(realized.get_message());
  IQxDCVFSUrl* made = document->get_full_options().options.source(1).url.get();
  ASSERT_NE(made, nullptr);
  QelDescStr shown;
  made->get_display_string(shown);
  EXPECT_EQ(read_bytes(utf8(shown) + "/sub/added.txt"), "added\n");
  EXPECT_EQ(read_bytes(utf8(shown) + "/a.txt"), read_bytes(path("new/a.txt")));
}

TEST(FolderPatchMapping, NamesAreStrippedAndKeptInsideTheBase) {
  EXPECT_EQ(utf8(qx_strip_patch_steps(QEL_STR(u"a/b/c.txt"), 1, false)), "b/c.txt");
  EXPECT_EQ(utf8(qx_strip_patch_steps(QEL_STR(u"a//b/c.txt"), 1, false)), "b/c.txt");
  EXPECT_EQ(utf8(qx_strip_patch_steps(QEL_STR(u"a/b/c.txt"), 2, false)), "c.txt");
  EXPECT_EQ(utf8(qx_strip_patch_steps(QEL_STR(u"a/b/c.txt"), 3, false)), "");
  EXPECT_EQ(utf8(qx_strip_patch_steps(QEL_STR(u"/etc/x"), 1, false)), "etc/x");
  EXPECT_EQ(utf8(qx_strip_patch_steps(QEL_STR(u"a/b"), -1, false)), "a/b");
  // The text import's form keeps the last step.
  EXPECT_EQ(utf8(qx_strip_patch_steps(QEL_STR(u"a/b/c.txt"), 3, true)), "c.txt");
  // Names in C quotes, as GNU diff writes one with a space.
  EXPECT_EQ(utf8(folder_patch::unquote_name(QEL_STR(u"\"old/b c.txt\""))), "old/b c.txt");
  EXPECT_EQ(utf8(folder_patch::unquote_name(QEL_STR(u"\"q\\\"t\\303\\251\""))), "q\"t\u00e9");
  EXPECT_EQ(utf8(folder_patch::unquote_name(QEL_STR(u"\"bad\\q\""))), "\"bad\\q\"");
  EXPECT_EQ(utf8(folder_patch::unquote_name(QEL_STR(u"plain"))), "plain");

  const QxUrlPtr base = fsp_test::url_of("/nonexistent/bivane/base");
  struct Row {
    const char16_t* name;
    int32_t steps;
    const char* url;  // empty: refused with 1023
  } rows[] = {
      {u"a/b/c.txt", 1, "/nonexistent/bivane/base/b/c.txt"},
      {u"./x/./y", 0, "/nonexistent/bivane/base/x/y"},
      {u"x/../y", 0, "/nonexistent/bivane/base/y"},
      {u"a/b/c.txt", 3, ""},
      {u"x/..", 0, ""},
      {u"../x", 0, ""},
      {u"x/../../base2/y", 0, ""},
      {u"/etc/passwd", 0, ""},
      {u"../../../../../../../../x", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(utf8(QelDescStr(row.name)));
    QxUrlPtr url;
    const QelSavedError mapped = folder_patch::map_item_url(base.get(), QelDescStr(row.name), row.steps, url);
    if (*row.url) {
      ASSERT_EQ(mapped.code(), QEL_OK) << utf8(mapped.get_message());
      QelDescStr shown;
      url->get_display_string(shown);
      EXPECT_EQ(utf8(shown), row.url);
    } else {
      EXPECT_EQ(mapped.code(), QEL_ERR_INVALID_PARAMETER);
      EXPECT_FALSE(url);
    }
  }
  QxUrlPtr url;
  const QelSavedError whole = folder_patch::map_item_url(base.get(), QEL_STR(u"a/b/c.txt"), 3, url);
  EXPECT_EQ(utf8(whole.get_message()), "number of steps (3) to remove too large for 'a/b/c.txt', name totally removed");
}

}  // namespace
