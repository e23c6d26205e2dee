// Patches imported by a script of the windowless program: GNU diff's three
// forms applied from left onto right give what GNU patch gives, a reversed
// patch what patch -R gives, a preview changes no file, a shifted hunk what
// patch -F0 gives when the allowed line moves cover the shift; a hunk that
// matches nowhere fails the call without a clipboard and is dropped (the
// others applied) when the rejects are not meant for the clipboard; a
// file of text without a patch fails as GNU patch's "only garbage" does,
// an empty one does not; a missing patch file fails.
#include <gtest/gtest.h>

#include <string>

#include "program_sandbox.h"

namespace {

using program_sandbox::Sandbox;

std::string lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += std::to_string(i) + "\n";
  return text;
}

class PatchImportProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!program_sandbox::have("patch") || !program_sandbox::have("diff")) GTEST_SKIP() << "GNU diff or patch missing";
  }
  // Imports the patch file from left onto right (the right file reset to
  // the left one first) with the extra settings of x; exit 0 when the call
  // succeeds, 3 when it throws.
  program_sandbox::ProcessRun import(const std::string& patch, const std::string& settings = std::string()) {
    return run_import(patch, settings + "try { d.do_import('unixpatch', false, undefined, o); } catch (e) { exit(3); } exit(0);");
  }
  // The same with the call's failure left to the program: it reports the
  // script's error on standard error and ends with -1. Other arguments
  // take the place of "-q left right".
  program_sandbox::ProcessRun import_uncaught(const std::string& patch, const std::string& arguments = std::string()) {
    return run_import(patch, "d.do_import('unixpatch', false, undefined, o);", arguments);
  }
  program_sandbox::ProcessRun run_import(const std::string& patch, const std::string& tail,
                                         const std::string& arguments = std::string()) {
    box.put("right", box.get("left"));
    const std::string script =
        "var p = Document.Parameters(); p.document_type = 'texts'; p.gui_type = 'diff2';"
        "p.left.url = new URL(" + js(box.file("left")) + "); p.right.url = new URL(" + js(box.file("right")) + ");"
        "var d = new Document(p); var o = new OptionsSet(); var x = o['export'].unixpatch_import;"
        "x['from.location'].url = new URL(" + js(box.file(patch)) + ");"
        "x.preview = false; x.source = 'left'; x.target = 'right';" + tail;
    return box.bivane((arguments.empty() ? "-q left right" : arguments) + " --script-text " + shell_quoted(script));
  }
  static std::string js(const std::string& text) { return "'" + text + "'"; }
  // Whether right equals GNU patch's output for left with the options.
  bool like_gnu(const std::string& options, const std::string& patch) {
    return box.shell("patch -s " + options + " -o gnu left " + patch + " && cmp gnu right").status == 0;
  }

  Sandbox box;
};

TEST_F(PatchImportProgram, AppliesGnuDiffOutputAsGnuPatchDoes) {
  std::string changed = lines(1, 60);
  changed.replace(changed.find("\n5\n"), 3, "\nfive\nand more\n");
  changed.replace(changed.find("\n40\n"), 4, "\n");
  box.put("left", lines(1, 60));
  box.put("new", changed);
  for (const char* form : {"", "-u", "-c"}) {
    ASSERT_EQ(box.shell(std::string("diff ") + form + " left new > p.diff").status, 1);
    const auto run = import("p.diff");
    EXPECT_EQ(run.status, 0) << form << run.err;
    EXPECT_TRUE(like_gnu("", "p.diff")) << form << box.get("right");
    EXPECT_EQ(box.get("right"), changed) << form;
  }
  // Made from new to left, applied in reverse.
  ASSERT_EQ(box.shell("diff -u new left > r.diff").status, 1);
  EXPECT_EQ(import("r.diff", "x.reversed = true;").status, 0);
  EXPECT_TRUE(like_gnu("-R", "r.diff")) << box.get("right");
  // A preview opens a merge of its own: no file changes.
  EXPECT_EQ(import("p.diff", "x.preview = true;").status, 0);
  EXPECT_EQ(box.get("right"), box.get("left"));
}

TEST_F(PatchImportProgram, ShiftedAndMisplacedHunks) {
  // The patch is made of a file with three more lines at its head: its
  // hunks stand three lines off.
  box.put("left", lines(1, 60));
  box.put("shifted", lines(1, 3) + lines(1, 60));
  std::string changed = lines(1, 3) + lines(1, 60);
  changed.replace(changed.find("\n20\n"), 4, "\ntwenty\n");
  box.put("new", changed);
  ASSERT_EQ(box.shell("diff -u shifted new > s.diff").status, 1);
  EXPECT_EQ(import("s.diff", "x.max_line_moves = 5;").status, 0);
  EXPECT_TRUE(like_gnu("-F0", "s.diff")) << box.get("right");
  EXPECT_NE(box.get("right"), box.get("left"));
  // No moves allowed: rejected (GNU applies it with an offset); without a
  // clipboard the call fails and the target is left alone.
  EXPECT_EQ(import("s.diff", "x.max_line_moves = -1;").status, 3);
  EXPECT_EQ(box.get("right"), box.get("left"));

  // A hunk whose lines are nowhere, beside one that applies: kept out of
  // the clipboard, it is dropped and the other applied as by patch -F0.
  std::string good = lines(1, 60);
  good.replace(good.find("\n50\n"), 4, "\nfifty\n");
  box.put("good", good);
  ASSERT_EQ(box.shell("diff -u left good > g.diff").status, 1);
  box.put("bad.diff", box.get("g.diff") + "@@ -10,2 +10,2 @@\n-nowhere\n-at all\n+x\n+y\n");
  EXPECT_EQ(import("bad.diff", "x.reject_remain_to_clipboard = false;").status, 0);
  EXPECT_EQ(box.get("right"), good);
  (void)box.shell("patch -s -F0 -o gnu left bad.diff");
  EXPECT_EQ(box.get("gnu"), good);
  // Bound for the clipboard, windowless: the call fails, and the target
  // has the hunk that applied, as GNU patch writes it beside its failure.
  EXPECT_EQ(import("bad.diff").status, 3);
  EXPECT_EQ(box.get("right"), good);
}

TEST_F(PatchImportProgram, InputWithoutAPatchFailsAsGnuPatchDoes) {
  // GNU patch: no bytes at all is an empty patch (exit 0); any text with
  // no patch in it, blank lines or a file's names alone too, is "only
  // garbage" (exit 2).
  box.put("left", lines(1, 10));
  box.put("other1", "x\n");
  box.put("other2", "y\n");
  struct Case {
    const char* text;
    int gnu;
  };
  for (const Case& c : {Case{"", 0}, Case{"hello world, not a patch\n", 2}, Case{"\n\n", 2},
                        Case{"hello world, not a patch", 2}, Case{"--- left\n+++ right\n", 2}}) {
    box.put("p.diff", c.text);
    EXPECT_EQ(box.shell("patch -s -o gnu left p.diff").status, c.gnu) << c.text;
    const auto run = import_uncaught("p.diff");
    EXPECT_EQ(box.get("right"), lines(1, 10)) << c.text;
    if (c.gnu == 0) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.status, 255) << c.text;
      EXPECT_NE(run.err.find("Error: only garbage was found in the patch input"), std::string::npos) << run.err;
    }
    // A quiet run logs nowhere but in the log it is given: there, both
    // read as empty, with the warning, and the failure follows it.
    const auto logged = import_uncaught("p.diff", "-q left right --log-to log.txt");
    EXPECT_EQ(logged.status, run.status) << c.text;
    const std::string log = box.get("log.txt");
    EXPECT_NE(log.find("Warning: patch to apply is empty"), std::string::npos) << c.text;
    EXPECT_EQ(log.find("only garbage") != std::string::npos, c.gnu != 0) << log;
    // A batch run that is not quiet (an export of two other files) shows
    // the warning on standard error.
    const auto shown = import_uncaught("p.diff", "other1 other2 -X unixpatch -O out.diff");
    EXPECT_EQ(shown.status, run.status) << shown.err;
    EXPECT_NE(shown.err.find("Warning: patch to apply is empty"), std::string::npos) << shown.err;
  }
  // The one hunk rejected, no clipboard in a windowless run: the call
  // fails with the clipboard's own message (GNU patch fails too, exit 1).
  box.put("r.diff", "--- left\n+++ right\n@@ -3,2 +3,2 @@\n-nowhere\n-at all\n+x\n+y\n");
  EXPECT_EQ(box.shell("patch -s -o gnu left r.diff").status, 1);
  const auto rejected = import_uncaught("r.diff");
  EXPECT_EQ(rejected.status, 255);
  EXPECT_NE(rejected.err.find("Error: there is no clipboard"), std::string::npos) << rejected.err;
  EXPECT_EQ(box.get("right"), lines(1, 10));
}

TEST_F(PatchImportProgram, AMissingPatchFileFails) {
  box.put("left", lines(1, 3));
  const auto run = import("missing.diff");
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(box.get("right"), lines(1, 3));
}

}  // namespace
