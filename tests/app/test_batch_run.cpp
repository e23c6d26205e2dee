// The batch run as a function: run_batch over services made for the run,
// in this process, against the same command line run by the program in a
// sandbox of its own. Both read no settings (a missing file, read-only) and
// load no macros, so that nothing but the command line tells them apart.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "app/app_application_services.h"
#include "app/app_batch.h"
#include "app_test_command_line.h"
#include "documents/folders/doc_folders_type.h"
#include "documents/text/doc_text_type.h"
#include "program_sandbox.h"
#include "vfs/vfs_registry.h"

namespace {

using program_sandbox::exists;
using program_sandbox::have;
using program_sandbox::ProcessRun;
using program_sandbox::Sandbox;

std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }

// 30 numbered lines, some replaced.
std::string lines_with(const std::map<int, std::string>& replaced) {
  std::string text;
  for (int i = 1; i <= 30; ++i) {
    const auto found = replaced.find(i);
    text += found != replaced.end() ? found->second : "line " + std::to_string(i) + "\n";
  }
  return text;
}

class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)qx_text_document_type();
    box.put("base", lines_with({}));
  }

  // The switches that keep a run away from the user's settings and macros.
  std::vector<std::string> isolated(std::vector<std::string> arguments) const {
    std::vector<std::string> all = {"--no-macros", "--app-settings-file", box.file("none.xml"),
                                    "--app-settings-file-read-only"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
  }

  // The run in this process, over services of its own.
  SQxBatchResult in_process(const std::vector<std::string>& arguments) {
    ParsedCommandLine line(isolated(arguments));
    EXPECT_TRUE(line.parsed());
    QxBivaneAppServices::set_windowless(true);
    auto services = std::make_unique<QxBivaneAppServices>();
    SQxBatchResult result = run_batch(line.request(), *services);
    services->shut_down();
    services->stop_thread_pool();
    services.reset();
    release_file_system_plugins();
    // The services' end leaves the toolkit without a log target.
    wxLog::DoCreateOnDemand();
    return result;
  }

  // The program with the same arguments.
  ProcessRun program(const std::vector<std::string>& arguments) const {
    std::string line;
    for (const std::string& argument : isolated(arguments)) line += " '" + argument + "'";
    return box.bivane(line);
  }

  Sandbox box;
};

TEST_F(BatchRun, ACleanMergeWritesTheResultAsTheProgramDoes) {
  box.put("left", lines_with({{3, "three\n"}}));
  box.put("right", lines_with({{25, "twenty-five\n"}}));
  const std::vector<std::string> arguments = {"-q", box.file("base"), box.file("left"), box.file("right"), "-o",
                                              box.file("out")};
  const SQxBatchResult result = in_process(arguments);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.errors.empty()) << utf8(result.errors.front().get_message());
  ASSERT_EQ(result.outputs.size(), 1u);
  EXPECT_EQ(utf8(result.outputs[0]), box.file("out"));
  const std::string merged = box.get("out");
  EXPECT_EQ(merged, lines_with({{3, "three\n"}, {25, "twenty-five\n"}}));

  ::unlink(box.file("out").c_str());
  const ProcessRun run = program(arguments);
  EXPECT_EQ(run.status, result.exit_code) << run.err;
  EXPECT_EQ(box.get("out"), merged);
}

TEST_F(BatchRun, AConflictEndsWithOneAndLeavesTheResultAlone) {
  box.put("left", lines_with({{7, "seven on the left\n"}}));
  box.put("right", lines_with({{7, "seven on the right\n"}}));
  box.put("out", "kept\n");
  const std::vector<std::string> arguments = {"-q", box.file("base"), box.file("left"), box.file("right"), "-o",
                                              box.file("out")};
  const SQxBatchResult result = in_process(arguments);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.outputs.empty());
  EXPECT_EQ(box.get("out"), "kept\n");

  const ProcessRun run = program(arguments);
  EXPECT_EQ(run.status, result.exit_code) << run.err;
  EXPECT_EQ(box.get("out"), "kept\n");
}

TEST_F(BatchRun, APatchExportIsWrittenWhereAskedAndAppliesWithGnuPatch) {
  box.put("new", lines_with({{12, "twelve\n"}}));
  const std::vector<std::string> arguments = {"-u", "-O", box.file("patch"), box.file("base"), box.file("new")};
  const SQxBatchResult result = in_process(arguments);
  ASSERT_EQ(result.outputs.size(), 1u);
  EXPECT_EQ(utf8(result.outputs[0]), box.file("patch"));
  EXPECT_TRUE(result.errors.empty()) << utf8(result.errors.front().get_message());
  const std::string patch = box.get("patch");
  EXPECT_NE(patch.find("+twelve\n"), std::string::npos) << patch;
  if (have("patch")) {
    const ProcessRun applied = box.shell("patch -s -o patched base patch");
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(box.get("patched"), box.get("new"));
  }

  ::unlink(box.file("patch").c_str());
  const ProcessRun run = program(arguments);
  EXPECT_EQ(run.status, result.exit_code) << run.err;
  EXPECT_EQ(box.get("patch"), patch);
}

TEST_F(BatchRun, ARefusedCommandLineEndsWith255AndItsText) {
  const std::vector<std::string> arguments = {"-u", "-c", box.file("base"), box.file("base")};
  const SQxBatchResult result = in_process(arguments);
  EXPECT_EQ(result.exit_code, 255);
  EXPECT_TRUE(result.outputs.empty());
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].code(), QEL_ERR_INVALID_PARAMETER);
  const std::string text = utf8(result.errors[0].get_message());
  EXPECT_EQ(text, "too many output modes specified");

  const ProcessRun run = program(arguments);
  EXPECT_EQ(run.status, result.exit_code);
  EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
}

// An output the file system refuses deep inside the save: the error keeps
// the text it was raised with up to the run's result, and nothing is
// written in its place.
TEST_F(BatchRun, AnOutputTheFileSystemRefusesKeepsItsTextUpToTheResult) {
  box.put("left", lines_with({{3, "three\n"}}));
  box.put("right", lines_with({{25, "twenty-five\n"}}));
  ::mkdir(box.file("folder").c_str(), 0755);
  struct Case {
    const char* name;
    std::string target;
    const char* text;  // what the error's text names
  };
  const Case cases[] = {
      {"a folder", box.file("folder"), "folder"},
      {"below a file", box.file("base") + "/out", "base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> arguments = {"-q", box.file("base"), box.file("left"), box.file("right"), "-o",
                                                c.target};
    const SQxBatchResult result = in_process(arguments);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_TRUE(result.outputs.empty());
    ASSERT_FALSE(result.errors.empty());
    const QelSavedError& error = result.errors.back();
    EXPECT_GE(error.code(), QEL_ERR_FIRST);
    const std::string text = utf8(error.get_message());
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_EQ(box.get("base"), lines_with({}));

    const ProcessRun run = program(arguments);
    EXPECT_EQ(run.status, result.exit_code) << run.err;
  }
}

}  // namespace

namespace {

// Two folders are a folder comparison ("folder", type 602), however named.
// Compared, it reports the item only on one side (exit 1). A merge writes
// its result: an item only on one side is a conflict of a two-way merge
// (exit 1), left out of the output. A folder against a file keeps the
// refusal of mixed sources.
TEST_F(BatchRun, TwoFoldersAreAFolderComparisonReportedOrMerged) {
  (void)qx_folders_document_type();
  for (const char* side : {"l", "r"}) {
    ::mkdir(box.file(side).c_str(), 0755);
    box.put(std::string(side) + "/same", "same\n");
  }
  box.put("l/only-left", "x\n");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* text;
  } cases[] = {
      {"compared", {"-q", box.file("l"), box.file("r")}, 1, "Only in "},
      {"by the options key", {"-q", "--doc-type", "folders", box.file("l"), box.file("r")}, 1, ": only-left"},
      {"merged", {"-q", box.file("l"), box.file("r"), "-o", box.file("out")}, 1, ""},
      {"a folder and a file", {"-q", box.file("l"), box.file("base")}, 255, "mixed objects types"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessRun run = program(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE((run.out + run.err).find(c.text), std::string::npos) << run.out << run.err;
    EXPECT_FALSE(exists(box.file("out/only-left")));
    EXPECT_EQ(box.get("l/only-left"), "x\n");
  }
}

}  // namespace
