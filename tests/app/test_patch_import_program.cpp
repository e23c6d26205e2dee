// Patches imported by a script of the windowless program: GNU diff's three
// forms applied from left onto right give what GNU patch gives, a reversed
// patch what patch -R gives, a preview changes no file, a shifted hunk what
// patch -F0 gives when the allowed line moves cover the shift; a hunk that
// matches nowhere fails the call without a clipboard and is dropped (the
// others applied) when the rejects are not meant for the clipboard; a
// missing patch file fails.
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
    box.put("right", box.get("left"));
    const std::string script =
        "var p = Document.Parameters(); p.document_type = 'texts'; p.gui_type = 'diff2';"
        "p.left.url = new URL(" + js(box.file("left")) + "); p.right.url = new URL(" + js(box.file("right")) + ");"
        "var d = new Document(p); var o = new OptionsSet(); var x = o['export'].unixpatch_import;"
        "x['from.location'].url = new URL(" + js(box.file(patch)) + ");"
        "x.preview = false; x.source = 'left'; x.target = 'right';" + settings +
        "try { d.do_import('unixpatch', false, undefined, o); } catch (e) { exit(3); } exit(0);";
    return box.bivane("-q left right --script-text " + shell_quoted(script));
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

TEST_F(PatchImportProgram, AMissingPatchFileFails) {
  box.put("left", lines(1, 3));
  const auto run = import("missing.diff");
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(box.get("right"), lines(1, 3));
}

}  // namespace
