// Folder merges of the main program's batch mode, judged by real tools: the
// merged tree against the one an edit script expects (diff -r, cmp), each
// file changed on both sides against diff3 -m, a clean merge against git's
// own, and what a failing write, a dry run and an existing output leave.
#include <string>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "program_sandbox.h"

namespace {

using program_sandbox::exists;
using program_sandbox::have;
using program_sandbox::ProcessRun;
using program_sandbox::Sandbox;

// Numbered lines, with line `at` replaced when given.
std::string numbered(int count, int at = 0, const std::string& replacement = std::string()) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += i == at ? replacement : "line " + std::to_string(i) + "\n";
  return text;
}

// The three trees of an edit script, each side's files dated apart (the
// ancestor oldest), so that metadata tell which side changed.
void make_trees(Sandbox& box, bool with_conflicts) {
  const std::string base = numbered(30);
  for (const char* side : {"anc", "left", "right"}) {
    box.put(std::string(side) + "/same.txt", "unchanged\n");
    box.put(std::string(side) + "/sub/deep/kept.txt", "kept\n");
    box.put(std::string(side) + "/both.txt", base);
  }
  box.put("anc/left-edit.txt", "old\n");
  box.put("left/left-edit.txt", "new on the left, longer\n");
  box.put("right/left-edit.txt", "old\n");
  box.put("anc/right-edit.txt", "old\n");
  box.put("left/right-edit.txt", "old\n");
  box.put("right/right-edit.txt", "new on the right, longer\n");
  box.put("left/both.txt", numbered(30, 3, "three on the left\n"));
  box.put("right/both.txt", numbered(30, 27, "twenty-seven on the right\n"));
  box.put("left/added-left/a.txt", "added on the left\n");
  box.put("right/added-right.txt", "added on the right\n");
  // Removed on one side, untouched on the other: removed.
  box.put("anc/gone.txt", "gone\n");
  box.put("right/gone.txt", "gone\n");
  (void)box.shell("mkdir -p left/empty-folder");
  // A name that is no UTF-8.
  (void)box.shell("printf 'bytes\\n' > \"right/$(printf 'n\\377me')\"");
  if (with_conflicts) {
    for (const char* side : {"anc", "left", "right"}) box.put(std::string(side) + "/overlap.txt", numbered(10));
    box.put("left/overlap.txt", numbered(10, 5, "five on the left\n"));
    box.put("right/overlap.txt", numbered(10, 5, "five on the right\n"));
    // Deleted on the left, changed on the right.
    box.put("anc/delmod.txt", "before\n");
    box.put("right/delmod.txt", "changed on the right\n");
    // A file on the left where the right made a folder.
    box.put("left/kind", "a file\n");
    box.put("right/kind/inside.txt", "a folder\n");
  }
  (void)box.shell(
      "find anc -exec touch -h -d '2024-01-01 10:00' {} + && "
      "find left -exec touch -h -d '2024-02-01 10:00' {} + && "
      "find right -exec touch -h -d '2024-03-01 10:00' {} +");
  // The sides' unchanged copies keep the ancestor's date.
  (void)box.shell(
      "for f in same.txt sub/deep/kept.txt left-edit.txt right-edit.txt gone.txt; do "
      "for s in left right; do [ -e $s/$f ] && cmp -s anc/$f $s/$f && touch -d '2024-01-01 10:00' $s/$f; "
      "done; done; true");
}

// What the merge of make_trees must leave, conflicts left out.
void make_expected(Sandbox& box) {
  (void)box.shell(
      "mkdir -p expected && cp -a anc/same.txt anc/sub expected/ && "
      "cp left/left-edit.txt right/right-edit.txt expected/ && cp -r left/added-left expected/ && "
      "cp right/added-right.txt expected/ && mkdir expected/empty-folder && "
      "cp right/n*me expected/ && diff3 -m left/both.txt anc/both.txt right/both.txt > expected/both.txt");
}

TEST(BatchFolderMerge, ThreeWayTreeIsWhatTheEditScriptAndDiff3Say) {
  if (!have("diff3")) GTEST_SKIP() << "diff3 is missing";
  Sandbox box;
  make_trees(box, false);
  make_expected(box);
  const ProcessRun run = box.bivane("-q anc left right -o out");
  EXPECT_EQ(run.status, 0) << run.err;
  const ProcessRun compared = box.shell("diff -r expected out");
  EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
  // Files the merge took from one side are that side's bytes.
  EXPECT_EQ(box.shell("cmp left/left-edit.txt out/left-edit.txt && cmp right/right-edit.txt out/right-edit.txt").status,
            0);
  EXPECT_FALSE(exists(box.file("out/gone.txt")));
}

TEST(BatchFolderMerge, ConflictsExitOneAndAreNotWritten) {
  if (!have("diff3")) GTEST_SKIP() << "diff3 is missing";
  Sandbox box;
  make_trees(box, true);
  make_expected(box);
  const ProcessRun run = box.bivane("-q anc left right -o out");
  EXPECT_EQ(run.status, 1) << run.err;
  // diff3 agrees the overlap is one.
  EXPECT_EQ(box.shell("diff3 -m left/overlap.txt anc/overlap.txt right/overlap.txt > /dev/null").status, 1);
  // Everything else merged; the three conflicts left out.
  const ProcessRun compared = box.shell("diff -r expected out");
  EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
}

TEST(BatchFolderMerge, ACleanMergeIsGitsTree) {
  if (!have("git") || !have("diff3")) GTEST_SKIP() << "git or diff3 is missing";
  Sandbox box;
  make_trees(box, false);
  // The ancestor committed, each side a branch of it, merged by git.
  const ProcessRun git = box.shell(
      "set -e; git init -q repo; cd repo; git config user.email t@example.org; git config user.name t; "
      "cp -a ../anc/. .; git add -A; git commit -qm base; git branch right; git checkout -qb left; "
      "rm -rf ./*; cp -a ../left/. .; git add -A; git commit -qm left; git checkout -q right; "
      "rm -rf ./*; cp -a ../right/. .; git add -A; git commit -qm right; git checkout -q left; "
      "git merge -q --no-edit right");
  ASSERT_EQ(git.status, 0) << git.out << git.err;
  const ProcessRun run = box.bivane("-q anc left right -o out");
  EXPECT_EQ(run.status, 0) << run.err;
  // git keeps no empty folder.
  const ProcessRun compared = box.shell("rmdir out/empty-folder && diff -r -x .git repo out");
  EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
}

TEST(BatchFolderMerge, ADryRunWritesNothing) {
  Sandbox box;
  make_trees(box, false);
  const ProcessRun run = box.bivane("-q --yes simulate anc left right -o out");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(exists(box.file("out")));
}

TEST(BatchFolderMerge, AnExistingOutputKeepsWhatItHolds) {
  // A copy onto an output that already holds the item plans nothing: the
  // merge adds what is missing and never overwrites.
  Sandbox box;
  make_trees(box, false);
  box.put("out/left-edit.txt", "stale\n");
  box.put("out/extra.txt", "only in the output\n");
  (void)box.shell("touch -d '2023-01-01 10:00' out/left-edit.txt out/extra.txt");
  const ProcessRun run = box.bivane("-q --log-to=log.txt anc left right -o out");
  EXPECT_EQ(run.status, 0) << box.get("log.txt") << run.err;
  EXPECT_EQ(box.get("out/left-edit.txt"), "stale\n");
  EXPECT_EQ(box.get("out/extra.txt"), "only in the output\n");
  EXPECT_EQ(box.get("out/added-right.txt"), "added on the right\n");
}

TEST(BatchFolderMerge, AWriteFailingMidwayIsAnErrorAndLeavesNoPartialFile) {
  Sandbox box;
  make_trees(box, false);
  // One file far beyond the file-size limit of the run.
  (void)box.shell("head -c 300000 /dev/urandom > left/big.bin && touch -d '2024-02-01 10:00' left/big.bin");
  for (const char* answers : {"", "--yes fm-stop-on-error "}) {
    (void)box.shell("rm -rf out");
    const ProcessRun run =
        box.shell(std::string("trap '' XFSZ; ulimit -f 64; bivane -q ") + answers + "anc left right -o out");
    EXPECT_EQ(run.status, 255) << answers << run.err;
    EXPECT_NE(run.err.find("big.bin"), std::string::npos) << answers << run.err;
    // Nothing half written: the big file is absent, the others whole.
    EXPECT_FALSE(exists(box.file("out/big.bin"))) << answers;
    EXPECT_EQ(box.shell("ls -a out | grep -v -e '^\\.\\.\\?$' -e '^[a-z-]*\\(\\.txt\\)\\?$' -e 'n.me'").out, "")
        << answers;
    EXPECT_EQ(box.get("out/right-edit.txt"), "new on the right, longer\n") << answers;
  }
}

}  // namespace
