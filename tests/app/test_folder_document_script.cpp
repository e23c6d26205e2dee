// Folder comparisons seen by scripts: the "FolderDocument" global and its
// refusals; through the program run as a whole process over real trees,
// walks, content comparisons, merges, copies and removals judged by find,
// cmp, sha256sum and diff -r; in the application's interpreter the
// resolution's undo history, the walks of filter and for_each and what
// outlives the document.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_script_test.h"
#include "documents/doc_command_processor.h"
#include "documents/doc_windows.h"
#include "documents/folders/doc_folders_script.h"
#include "documents/folders/doc_folders_type.h"
#include "program_sandbox.h"

namespace {

using namespace app_script_test;
using program_sandbox::ProcessRun;
using program_sandbox::Sandbox;

// --- the program over real trees ------------------------------------------------------------------

// The lines a script wrote with out(...), each "@"-prefixed on the
// program's output.
const char* const kOut = "function out(t) { System.Console.write('@' + t + '\\n'); }"
                         "function walk(it, p, f) { f(it, p); var c = it.children;"
                         " for (var i = 0; i < c.length; ++i) walk(c[i], p ? p + '/' + c[i].name : c[i].name, f); }"
                         "function child(it, n) { var c = it.children;"
                         " for (var i = 0; i < c.length; ++i) if (c[i].name == n) return c[i]; }";

// Keeps only the lines that out() wrote and strips their "@", so whatever else the program prints
// cannot disturb a comparison. A text with a line break in it would lose everything after the
// break, since the rest has no mark.
std::vector<std::string> script_lines(const ProcessRun& run) {
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '@') lines.push_back(line.substr(1));
  return lines;
}

// Splits a tool's output into its non-empty lines and sorts them by byte value. Sorting here makes
// the result independent of the order the shell's locale gives.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Runs the program on two small trees and holds its answers against standard command-line tools
// instead of fixed lists. gtest builds a new fixture for each test, so tests may change or delete
// files in the sandbox freely.
class FolderScriptProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing tool skips the test: GTEST_SKIP leaves SetUp at once and the test body does not
    // run.
    for (const char* tool : {"find", "cmp", "sha256sum", "diff"})
      if (!program_sandbox::have(tool)) GTEST_SKIP() << tool << " missing";
    // Plain names; files alike, files of one size that differ in content,
    // files and folders on one side only.
    box.put("a/same.txt", "same\n");
    box.put("b/same.txt", "same\n");
    // Both files have five bytes and differ in one letter. With the common date set below, neither
    // size nor time can tell them apart, only a look at the contents.
    box.put("a/equal-size.txt", "abcd\n");
    box.put("b/equal-size.txt", "abXd\n");
    box.put("a/longer.txt", "long text\n");
    box.put("b/longer.txt", "short\n");
    box.put("a/sub/left-only.txt", "L\n");
    box.put("a/sub/deep/deeper.txt", "D\n");
    box.put("b/sub/right-only.txt", "R\n");
    box.put("b/only-right/file.txt", "O\n");
    box.put("a/only-left/nested/n.txt", "N\n");
    // One modification time for every file: the contents have to tell.
    box.shell("find a b -type f -exec touch -d '2020-01-02 03:04:05' {} +");
  }
  // Puts the helpers and the variable d in front of the script and an exit(0) behind it, then
  // passes everything as one quoted argument. The options are pasted directly before
  // --script-text, so a non-empty value must end in a blank, as "-o out " does.
  ProcessRun run(const std::string& script, const std::string& options = "") const {
    const ProcessRun ran = box.bivane("-q a b " + options + "--script-text " +
                                         shell_quoted(std::string(kOut) + "var d = initial_document;" + script + " exit(0);"));
    EXPECT_EQ(ran.status, 0) << ran.err;
    return ran;
  }

  Sandbox box;
};

// fill(true) lists the whole tree first, since children are otherwise listed only on demand. The
// root has the empty path and is left out of the output. The last line checks that asking twice
// for the same item or list gives the same object, not a fresh wrapper.
TEST_F(FolderScriptProgram, AWalkFromTheRootListsBothTrees) {
  const ProcessRun ran =
      run("var r = d.root; r.children.fill(true);"
          "walk(r, '', function (it, p) { if (p) out(p); });"
          "out('same ' + (r === d.root) + ' ' + (r.children[0] === d.root.children[0]) + ' ' +"
          " (r.children === r.children));");
  std::vector<std::string> walked = script_lines(ran);
  ASSERT_FALSE(walked.empty());
  EXPECT_EQ(walked.back(), "same true true true");
  // The identity line is not a path and has to go before the paths are sorted and compared.
  walked.pop_back();
  std::sort(walked.begin(), walked.end());
  // find gives the union of both trees, folders included. -mindepth 1 leaves out the roots, sed
  // strips the leading "./", and sort -u merges names found on both sides. For these trees that
  // makes 13 paths.
  std::vector<std::string> expected = sorted_lines(box.shell("(cd a && find . -mindepth 1; cd ../b && find . -mindepth 1)"
                                                             " | sed 's|^\\./||' | sort -u")
                                                       .out);
  EXPECT_EQ(walked, expected);
}

// Compares the contents, then reports each file present on both sides. Folders and one-sided items
// are skipped, which leaves same.txt, equal-size.txt and longer.txt.
TEST_F(FolderScriptProgram, ContentComparisonAgreesWithCmp) {
  const ProcessRun ran =
      run("var s = new FolderDocument.Selection(d, true); d.compare_content(s);"
          "walk(d.root, '', function (it, p) { if (it.any_folder || !it.get_url('left') || !it.get_url('right'))"
          " return; out(p + ' ' + it.summary_computed + ' ' + it.are_objects_identical('left', 'right')"
          " + ' ' + it.are_objects_identical('left', 'left')); });"
          "var t = d.get_statistics(s), k = \"all/pair[@roles='1,2']/granularity[@type='files']/@\";"
          "out('statistics ' + t[k + 'changed'] + ' ' + t[k + 'unchanged']);");
  std::vector<std::string> lines = script_lines(ran);
  // Three file pairs and the closing statistics line.
  ASSERT_EQ(lines.size(), 4u) << ran.out;
  int changed = 0, unchanged = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // The path is cut at the first blank, which works because no name in the trees contains one.
    const std::string path = lines[i].substr(0, lines[i].find(' '));
    const bool equal = box.shell("cmp -s a/" + path + " b/" + path).status == 0;
    // Counts with cmp's verdict, not the script's: one unchanged pair and two changed ones for
    // these trees. The statistics line is held against these counts.
    ++(equal ? unchanged : changed);
    EXPECT_EQ(lines[i], path + " true " + (equal ? "true" : "false") + " true");
  }
  // The selection's figures count the same pairs.
  EXPECT_EQ(lines.back(), "statistics " + std::to_string(changed) + " " + std::to_string(unchanged));
}

// An item's metadata is read once and kept: the same object comes back on each request, and
// neither a changed file nor a recompare refreshes it. A script that needs current values cannot
// get them from an item whose metadata it has already read.
TEST_F(FolderScriptProgram, MetadataIsASnapshotOfEachSide) {
  const ProcessRun ran =
      run("var f = child(d.root, 'longer.txt'); var m = f.metadata; var o = child(d.root, 'only-right');"
          "out(m.left.size + ' ' + m.right.size + ' ' + (m === f.metadata));"
          "out(o.metadata.left.size + ' ' + o.metadata.left.last_update.valueOf() + ' ' + (o.metadata.left.error_state"
          " != 'Success') + ' ' + o.get_url('left'));"
          "System.Process.launch(\"sh -c 'printf 123456789012 > a/longer.txt'\", {});"
          "d.recompare(new FolderDocument.Selection(d, true));"
          "out(m.left.size + ' ' + f.metadata.left.size);"
          "try { m.left.size = 3; } catch (e) { out(e.message); }");
  const std::vector<std::string> lines = script_lines(ran);
  ASSERT_EQ(lines.size(), 4u) << ran.out;
  // "long text" and "short" with their line ends are 10 and 6 bytes.
  EXPECT_EQ(lines[0], "10 6 true");
    // Day -1 of the dates' count (from 30 December 1899).
  EXPECT_EQ(lines[1], "-1 -2209248000000 true null");
  // The first read's values stay: the file has 12 bytes now.
  EXPECT_EQ(box.shell("stat -c %s a/longer.txt").out, "12\n");
  EXPECT_EQ(lines[2], "10 10");
  EXPECT_EQ(lines[3], "trying to modify read-only object");
}

// Deletes a file on both sides and recompares, which takes its item out of the tree. The script's
// old reference then throws on reading, writing and calling alike, while a reference to another
// item goes on working. child() finds no match and so returns undefined.
TEST_F(FolderScriptProgram, AnItemGoneFromDiskIsNoMore) {
  const ProcessRun ran =
      run("var gone = child(d.root, 'same.txt'), kept = child(d.root, 'longer.txt');"
          "System.Process.launch(\"sh -c 'rm a/same.txt b/same.txt'\", {});"
          "d.recompare(new FolderDocument.Selection(d, true));"
          "try { out(gone.name); } catch (e) { out(e.name + ': ' + e.message); }"
          "try { gone.marked = true; } catch (e) { out(e.name + ': ' + e.message); }"
          "try { gone.get_url('left'); } catch (e) { out(e.name + ': ' + e.message); }"
          "out(kept.name + ' ' + (child(d.root, 'same.txt') === undefined));");
  EXPECT_EQ(script_lines(ran),
            (std::vector<std::string>{"ReferenceError: no more item/document", "ReferenceError: no more item/document",
                                      "ReferenceError: no more item/document", "longer.txt true"}));
}

// Takes the checksums of all files and the list of all entries before and after. The second list
// is needed because checksums alone would miss a folder that was made or removed.
TEST_F(FolderScriptProgram, ASimulatedMergeChangesNoFile) {
  const std::string before = box.shell("find a b -type f | sort | xargs sha256sum; find a b | sort").out;
  run("var s = new FolderDocument.Selection(d, true); d.merge(s, 'yes:simulate'); out('merged');");
  EXPECT_EQ(box.shell("find a b -type f | sort | xargs sha256sum; find a b | sort").out, before);
}

TEST_F(FolderScriptProgram, AMergeIntoAnOutputFolderWritesTheResolvedSide) {
  // Everything resolved to the left: the output is dirA, and the items
  // only dirB holds are left out without a failure or a folder made.
  const char* const merge =
      "var s = new FolderDocument.Selection(d, true); d.resolve(s, new FolderDocument.MergeRulesSet('copy:left'));"
      "try { d.merge(s); out('merged'); } catch (e) { out(e.message); }"
      "d.root.children.fill(true); walk(d.root, '', function (it, p) {"
      " if (it.error_state != 'Success') out(p + ': ' + it.error_state); });";
  // The script first reports how the merge ended and then any item whose error state is not
  // Success. A lone "merged" therefore means that no item kept a failure either.
  EXPECT_EQ(script_lines(run(merge, "-o out ")), std::vector<std::string>{"merged"});
  EXPECT_EQ(box.shell("diff -r a out").status, 0) << box.shell("diff -r a out").out;
  // A file gone from disk before the write fails the call; its item keeps
  // the failure.
  box.shell("rm -r out");
  // The file is removed after the comparison has been loaded, so the tree still lists it and the
  // merge goes on to read it. The output folder was deleted just before, so this run does not meet
  // the files of the first one.
  const std::vector<std::string> lines = script_lines(run(
      "System.Process.launch(\"sh -c 'rm a/longer.txt'\", {});" + std::string(merge), "-o out "));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0], "merged");
  // rfind with position 0 tests for a prefix. The rest of the message is the cause of the failure
  // and is left open.
  EXPECT_EQ(lines[1].rfind("longer.txt: Failed to write output, because the following error occured: ", 0), 0u)
      << lines[1];
}

// The list of missing files is taken before the copy, because afterwards nothing would be missing.
// The untouched b.before is what shows that files only b has keep their bytes.
TEST_F(FolderScriptProgram, GenericCopyBringsWhatTheTargetLacks) {
  box.shell("cp -a b b.before");
  const std::vector<std::string> lacking =
      sorted_lines(box.shell("cd a && find . -type f | while read f; do [ -e ../b/$f ] || echo $f; done").out);
  // These are sub/left-only.txt, sub/deep/deeper.txt and only-left/nested/n.txt. The count guards
  // against an empty list, which would let the loop below pass without checking anything.
  ASSERT_EQ(lacking.size(), 3u);
  const ProcessRun ran = run("d.generic_copy(new FolderDocument.Selection(d, true), 'left', 'right'); out('copied');");
  EXPECT_EQ(script_lines(ran), std::vector<std::string>{"copied"});
  // Every file dirB lacked is there now with its bytes; the different one
  // is copied over; dirB's own files stay (the plain copy deletes nothing).
  for (const std::string& path : lacking) EXPECT_EQ(box.shell("cmp a/" + path + " b/" + path).status, 0) << path;
  EXPECT_EQ(box.shell("cmp a/longer.txt b/longer.txt").status, 0);
  EXPECT_EQ(box.shell("cmp b.before/sub/right-only.txt b/sub/right-only.txt").status, 0);
  EXPECT_EQ(box.shell("cmp b.before/only-right/file.txt b/only-right/file.txt").status, 0);
}

// The last argument answers in advance the question the copy would ask about making folders. With
// "no" the call still completes without an exception and b keeps exactly the folders it had.
TEST_F(FolderScriptProgram, AnUpdateToldNotToMakeFoldersMakesNone) {
  const std::string folders = box.shell("find b -type d | sort").out;
  const ProcessRun ran =
      run("d.generic_copy(new FolderDocument.Selection(d, true), 'left', 'right', 'update', 'no:fm-mkdir');"
          "out('updated');");
  EXPECT_EQ(script_lines(ran), std::vector<std::string>{"updated"});
  EXPECT_EQ(box.shell("find b -type d | sort").out, folders);
  EXPECT_FALSE(program_sandbox::exists(box.file("b/only-left")));
  // Told yes, the same update makes them.
  const std::string more =
      box.shell("(find b -type d; echo b/only-left; echo b/only-left/nested; echo b/sub/deep) | sort").out;
  run("d.generic_copy(new FolderDocument.Selection(d, true), 'left', 'right', 'update', 'yes:fm-mkdir');");
  EXPECT_EQ(box.shell("find b -type d | sort").out, more);
}

// The selection holds one file, one folder with everything below it (the true passed to add) and
// one nested file. The two refused roles come first, and the tree a must be unchanged at the end.
// The three yes answers allow the removal of files, folders and filled folders.
TEST_F(FolderScriptProgram, RemoveDeletesExactlyTheSelectedItemsOfOneSide) {
  box.shell("cp -a a a.before && cp -a b b.before");
  const ProcessRun ran =
      run("var s = new FolderDocument.Selection(d); s.add(child(d.root, 'longer.txt'));"
          "s.add(child(d.root, 'only-right'), true); s.add(child(child(d.root, 'sub'), 'right-only.txt'));"
          "try { d.remove(s, 'undefined'); } catch (e) { out(e.message); }"
          "try { d.remove(s, 'ancestor'); } catch (e) { out(e.message); }"
          "d.remove(s, 'right', 'yes:fm-rm-file,fm-rm-folder,fm-rm-f-folder'); out('removed');");
  EXPECT_EQ(script_lines(ran), (std::vector<std::string>{"expected a role with a set base folder as parameter 1",
                                                         "expected a role with a set base folder as parameter 1",
                                                         "removed"}));
  EXPECT_EQ(box.shell("diff -r a.before a").status, 0);
  // diff names exactly the three selected items. It looks inside b/sub to find the last one, so
  // that folder is still there, although its only file is gone.
  EXPECT_EQ(box.shell("diff -r b.before b").out,
            "Only in b.before: longer.txt\nOnly in b.before: only-right\nOnly in b.before/sub: right-only.txt\n");
}

// --- in the application's interpreter ----------------------------------------------------------------

// A coordinator that shows the document and does nothing else.
class StandInCoordinator final : public IQxCoordinator {
 public:
  void notify(int32_t, int32_t) override {}
  int32_t on_document_loaded(QxBivaneDocument*) override { return 0; }
  int32_t reload_views_frozen(QxBivaneDocument*) override { return 0; }
  void on_document_unloaded(QxBivaneDocument*) override {}
  void apply_options(SQxBivaneAllDocumentsOptions*) override {}
  QelRefPtr<QxDiffVisualState> get_view_state() override { return {}; }
};

// Runs scripts inside the test process, so C++ code can look at the document behind the global d.
// Variables persist from one run() to the next within a test, and many scripts here build on names
// set earlier.
class FolderDocumentScript : public AppScriptTest {
 protected:
  void SetUp() override {
    (void)qx_folders_document_type();
    AppScriptTest::SetUp();
  }
  // A two-way comparison of the trees a and b below the folder as the
  // global d, with the helpers of the program's scripts; background
  // comparisons off, so that what is compared is what the script compares.
  void open() {
    // The value of the last expression is what run() returns, so the instanceof test doubles as
    // the check that the document was made. The folder's path is pasted into quoted script text
    // and must contain no quote. The parameters stay in the global p, which the failure table uses
    // again.
    const std::string script = std::string(kOut) + "var p = Document.Parameters(); p.document_type = 'folder';"
                               "p.gui_type = 'diff2'; p.left.url = new URL('" + folder.path + "/a');"
                               "p.right.url = new URL('" + folder.path + "/b');"
                               "p.settings.typed.folders['comparison.background_comparison'] = false;"
                               "var d = new Document(p); d instanceof FolderDocument";
    // A failed ASSERT leaves only this method, not the test that called it.
    ASSERT_EQ(run(script), "true");
  }
  // A small tree: x holding x1 and x2, and y.
  void small_tree() {
    // x1 and x2 are the same on both sides. y holds the side's own name, "/a" or "/b": one size,
    // different bytes.
    for (const char* side : {"/a", "/b"}) {
      write_file(folder.path + side + "/x/x1", "1\n");
      write_file(folder.path + side + "/x/x2", "2\n");
      write_file(folder.path + side + "/y", side);
    }
    open();
  }

  TempFolder folder;
};

// One interpreter runs all rows in order, so the order matters. s and r come from the row that
// joins four objects, e from the second comparison and p from open(); moving a row above the one
// that sets its variables changes its outcome.
TEST_F(FolderDocumentScript, GlobalRowsAndTheFailureTable) {
  small_tree();
  struct Case {
    std::string script;
    const char* outcome;
  };
  // Three kinds of refusal are kept apart: a wrong argument type is a TypeError naming the
  // parameter's index, a selection of another comparison is an Error, and so is a bad role. For
  // roles, "result" is a known one without a base folder, while "middle" is no role and gets the
  // "invalid value" text.
  const Case cases[] = {
      {"FolderDocument()", "throws Error: Function not implemented"},
      {"new FolderDocument()", "throws Error: Function not implemented"},
      {"[FolderDocument.length, FolderDocument.Selection.length, FolderDocument.MergeRulesSet.length].join()",
       "1,1,1"},
      {"FolderDocument.MergeRulesSet('copy:left').always", "copy:left"},
      {"typeof FolderDocument.View", "function"},
      {"FolderDocument.View()", "throws TypeError: this constructor is not intended to be called directly"},
      {"var s = new FolderDocument.Selection(d, true); var r = d.root; [s, r, r.children, r.metadata].join()",
       "[object FolderDocument.Selection],[object FolderDocument.Item],[object FolderDocument.Items],"
       "[object Object]"},
      // The failures, in the table's order.
      {"new FolderDocument.Selection(p)", "throws TypeError: expected FolderDocument as parameter 0"},
      {"d.compare({})", "throws TypeError: expected selection as parameter 0"},
      {"d.get_statistics(r)", "throws TypeError: expected selection as parameter 0"},
      // A second comparison, of the same trees the other way round.
      {"var q = Document.Parameters(); q.document_type = 'folder'; q.gui_type = 'diff2';"
       " q.left.url = p.right.url; q.right.url = p.left.url; var e = new Document(q); e.compare(s)",
       "throws Error: selection not for this document"},
      {"d.generic_copy(new FolderDocument.Selection(e, true), 'left', 'right')",
       "throws Error: selection not for this document"},
      {"d.resolve(s)", "throws TypeError: expected FolderDocument.MergeRulesSet as parameter 1"},
      {"d.remove(s, 'undefined')", "throws Error: expected a role with a set base folder as parameter 1"},
      {"d.remove(s, 'result')", "throws Error: expected a role with a set base folder as parameter 1"},
      {"d.remove(s, 'middle')", "throws Error: invalid value 'middle'"},
      {"d.generic_copy(s, 'left', 'right', 'sideways')", "throws Error: unexpected mode parameter sideways"},
      {"r.get_url('undefined')", "throws Error: invalid side parameter"},
      {"r.get_url()", "throws Error: invalid side parameter"},
      {"s.add(d)", "throws TypeError: expected FolderDocument.Item as parameter 0"},
      {"s.remove(5, true)", "throws TypeError: expected FolderDocument.Item as parameter 0"},
      {"s.filter('f')", "throws TypeError: function object expected as parameter 0"},
      {"s.for_each()", "throws TypeError: function object expected as parameter 0"},
      {"r.get_url('right') == '" + folder.path + "/b'", "true"},
      {"[r.name, r.action_class, r.error_state, r.any_folder, r.ignored, r.ignored_by_user].join()",
       "a,identical,Success,true,false,false"},
      // Background comparisons are off here; a walk is a job.
      {"d.information.background_content_diff + ',' + d.information.visiting_sub_folders", "false,false"},
      {"var v = []; s.for_each(function () { v.push(d.information.visiting_sub_folders); }); v.join()", "true"},
      {"d.information.file_type + ',' + d.information.left.file_type", "undefined,undefined"},
      {"d.content.left", "null"},
      {"var k = []; for (var n in d) if (n == 'root') k.push(n); k.length", "0"},
      {"d.get_item(new URL('" + folder.path + "/a/x/x2')).name", "x2"},
      {"d.get_item(new URL('" + folder.path + "/b/x/x1'), 'right') === child(child(r, 'x'), 'x1')", "true"},
      {"d.get_item(new URL('" + folder.path + "/a/none'))", "undefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.script), c.outcome) << c.script;
}

TEST_F(FolderDocumentScript, SummaryNotFaithfulUntilCompared) {
  // One size, two dates: only the contents can tell.
  write_file(folder.path + "/a/f", "abc\n");
  write_file(folder.path + "/b/f", "abd\n");
  // Only the left file gets the old date; the right one keeps the time it was just written. Both
  // have four bytes, so the sizes agree and the dates do not.
  ASSERT_EQ(std::system(("touch -d '2020-01-01' " + folder.path + "/a/f").c_str()), 0);
  open();
  EXPECT_EQ(run("var f = child(d.root, 'f'); f.summary_computed"), "false");
  // Before the contents are read the question is refused, not answered from size and date. After
  // compare_content the same reference f answers false without being fetched again.
  EXPECT_EQ(run("f.are_objects_identical('left', 'right')"), "throws Error: summary not faithful");
  EXPECT_EQ(run("d.compare_content(new FolderDocument.Selection(d, true));"
                "f.summary_computed + ' ' + f.are_objects_identical('left', 'right')"),
            "true false");
}

// An unlisted folder reports length 0, which does not mean that it is empty: check is_filled or
// call fill() first. Without an argument one fill() is enough to list the two files of x.
TEST_F(FolderDocumentScript, ListingOnDemand) {
  small_tree();
  EXPECT_EQ(run("var x = child(d.root, 'x'); x.children.is_filled"), "false");
  EXPECT_EQ(run("x.children.length"), "0");
  EXPECT_EQ(run("x.children.fill(); x.children.is_filled + ' ' + x.children.length"), "true 2");
  EXPECT_EQ(run("var k = []; for (var n in x.children) k.push(n); k.join()"), "0,1");
  // x holds x1 and x2 at the indexes 0 and 1. An index past the end gives undefined and does not
  // throw.
  EXPECT_EQ(run("x.children[1].name + ' ' + typeof x.children[2]"), "x2 undefined");
}

// Marking an item makes it part of the bookmarks selection, and clearing the mark takes it out
// again. The 0 assigned to marked works as false.
TEST_F(FolderDocumentScript, WritableMembers) {
  small_tree();
  EXPECT_EQ(run("var y = child(d.root, 'y'); y.marked = true; y.marked"), "true");
  EXPECT_EQ(run("var b = d.get_bookmarks_selection(); var o = []; b.for_each(function (i) { o.push(i.name); });"
                "o.join()"),
            "y");
  EXPECT_EQ(run("y.marked = 0; d.get_bookmarks_selection().is_empty()"), "true");
  EXPECT_EQ(run("y.ignored_by_user = true; y.ignored_by_user"), "true");
  EXPECT_EQ(run("y.ignored_by_user = false; y.ignored_by_user"), "false");
  // Writing a read-only member of an item is ignored without an exception, unlike writing into its
  // metadata, which throws.
  EXPECT_EQ(run("y.name = 'z'; y.name"), "y");
}

// Resolving either adds one command to the undo history or clears it. Keeping it takes both a
// coordinator that shows the document and true as third argument of resolve.
TEST_F(FolderDocumentScript, ResolveClearsTheUndoHistoryUnlessShownAndAsked) {
  small_tree();
  auto* document = global_document();
  ASSERT_NE(document, nullptr);
  QxCommandProcessor* processor = document->get_command_processor();
  // The second parameter is pasted behind the rules, so it is either empty or a comma and the
  // third argument. The closing 'resolved' gives run() a fixed result, so an exception shows up as
  // a different text.
  const auto resolve = [&](const char* rules, const char* keep) {
    return run(std::string("d.resolve(new FolderDocument.Selection(d, true), new FolderDocument.MergeRulesSet('") +
               rules + "')" + keep + "); 'resolved'");
  };
  // Shown: kept when asked, as one command; else cleared.
  StandInCoordinator coordinator;
  document->attach_coordinator(&coordinator);
  EXPECT_EQ(resolve("copy:left", ", true"), "resolved");
  // One command for the whole selection, however many items it resolved.
  EXPECT_EQ(processor->command_count(), 1u);
  EXPECT_EQ(resolve("copy:right", ""), "resolved");
  // The count falls from 1 to 0: a resolve that does not ask to keep the history also drops the
  // command recorded before it.
  EXPECT_EQ(processor->command_count(), 0u);
  // Not shown: the third argument is not read.
  document->detach_coordinator(&coordinator);
  // The coordinator is a local variable, so it has to be detached before the test returns in any
  // case. Done here, it also shows that the true is ignored once the document is no longer shown.
  EXPECT_EQ(resolve("copy:left", ", true"), "resolved");
  EXPECT_EQ(processor->command_count(), 0u);
}

// For filter, true keeps the item, no answer drops it but still visits its children, and false
// drops it together with everything below. For for_each, true goes on into the children, false
// skips them, and no answer stops at the first item.
TEST_F(FolderDocumentScript, FilterAndForEachFollowTheFunctionsAnswers) {
  small_tree();
  // names() always answers true and so lists the whole selection. It stays defined for the rest of
  // the test. Leaving out the last two arguments gives entries in order and parents before
  // children.
  ASSERT_EQ(run("function names(s, first, breadth) { var o = [];"
                " s.for_each(function (i) { o.push(i.name); return true; }, first, breadth); return o.join(); }"
                "names(new FolderDocument.Selection(d, true))"),
            "a,x,x1,x2,y");
  struct Case {
    const char* method;
    const char* answer;  // the function's body
    const char* visited;
    const char* kept;  // the selection afterwards
  };
  // The two filter rows about x show the difference. With no answer for x only x goes, and x1 and
  // x2 are visited and kept; with false x takes both along unvisited, which leaves a and y.
  const Case cases[] = {
      {"filter", "return true;", "a,x,x1,x2,y", "a,x,x1,x2,y"},
      {"filter", "", "a,x,x1,x2,y", ""},
      {"filter", "return false;", "a", ""},
      {"filter", "if (i.name != 'x') return true;", "a,x,x1,x2,y", "a,x1,x2,y"},
      {"filter", "return i.name != 'x';", "a,x,y", "a,y"},
      {"for_each", "", "a", "a,x,x1,x2,y"},
      {"for_each", "return true;", "a,x,x1,x2,y", "a,x,x1,x2,y"},
      {"for_each", "return i.name != 'x';", "a,x,y", "a,x,x1,x2,y"},
  };
  for (const Case& c : cases) {
    // v records what the function was called with, and names(s) then reads what the selection
    // still holds, so one result covers both the visits and the effect.
    const std::string script = std::string("var s = new FolderDocument.Selection(d, true); var v = [];"
                                           "s.") + c.method + "(function (i) { v.push(i.name); " + c.answer +
                               " }); v.join() + ' / ' + names(s)";
    EXPECT_EQ(run(script), std::string(c.visited) + " / " + c.kept) << c.method << " " << c.answer;
  }
  // The function's this is the selection; a selection of an item alone
  // visits it alone; the entries from the last to the first; breadth
  // first.
  EXPECT_EQ(run("var s = new FolderDocument.Selection(d); var t; s.add(child(d.root, 'x'));"
                "s.for_each(function () { t = this; return true; }); (t === s) + ' ' + names(s)"),
            "true x");
  EXPECT_EQ(run("s.add(child(d.root, 'y')); names(s, false)"), "y,x");
  // Adding x again with its children widens the entry it already has instead of adding a second
  // one. Going backwards, the children come before their parent, but x1 still precedes x2.
  EXPECT_EQ(run("s.add(child(d.root, 'x'), true); names(s, false)"), "y,x1,x2,x");
  // Removing x2 from an entry that covered all of x leaves x and x1 selected.
  EXPECT_EQ(run("s.remove(child(child(d.root, 'x'), 'x2')); names(s)"), "x,x1,y");
  // The result ends in a blank because names() returns an empty text for an empty selection.
  EXPECT_EQ(run("s.empty(); s.is_empty() + ' ' + names(s)"), "true ");
  // Breadth first lists x and y before the children of x. The expected list begins with the root's
  // children, while the depth-first walk above begins with the root.
  EXPECT_EQ(run("names(new FolderDocument.Selection(d, true), true, true)"), "x,y,x1,x2");
  // A failing function ends the walk and its exception goes on.
  EXPECT_EQ(run("var n = 0; new FolderDocument.Selection(d, true).for_each(function () { ++n; throw new "
                "RangeError('stop'); })"),
            "throws RangeError: stop");
  // One call only: the exception stopped the walk at the first item.
  EXPECT_EQ(run("n"), "1");
}

// Each item and each selection a script holds raises the tree's deferral depth by one until the
// collector frees it. Code that keeps such an object for long therefore holds back the tree's
// updates for as long.
TEST_F(FolderDocumentScript, ItemsAndSelectionsDeferTheTreesUpdatesWhileTheyLive) {
  small_tree();
  auto* document = dynamic_cast<QxBivaneFoldersDocument*>(global_document());
  ASSERT_NE(document, nullptr);
  const QxGuiTemplatedObjectManagement& management = document->object_management();
  // Collects the leftovers of earlier scripts first. Otherwise their release later on would lower
  // the depth and spoil the differences measured from idle.
  ASSERT_EQ(run("gc(); 'collected'"), "collected");
  const int32_t idle = management.deferral_depth();
  EXPECT_EQ(run("var r = d.root; 'held'"), "held");
  EXPECT_EQ(management.deferral_depth(), idle + 1);
  // Dropping the reference is not enough: the object lives until the collector runs, so gc() has
  // to follow before the depth is read.
  EXPECT_EQ(run("r = undefined; gc(); 'dropped'"), "dropped");
  EXPECT_EQ(management.deferral_depth(), idle);
  EXPECT_EQ(run("var s = new FolderDocument.Selection(d); 'held'"), "held");
  EXPECT_EQ(management.deferral_depth(), idle + 1);
  EXPECT_EQ(run("s = undefined; gc(); 'dropped'"), "dropped");
  EXPECT_EQ(management.deferral_depth(), idle);
  EXPECT_EQ(run("var r = d.root, x = r.children[0], s = new FolderDocument.Selection(d); x.name"), "x");
  // One each for the root r, the child x and the selection s. The children list used on the way to
  // x adds nothing.
  EXPECT_EQ(management.deferral_depth(), idle + 3);
  EXPECT_EQ(run("r = x = s = undefined; gc(); 'dropped'"), "dropped");
  EXPECT_EQ(management.deferral_depth(), idle);
}

// Builds a selection in C++ as a view would, stores it as the global v and then changes it with
// assign() while the script holds it. The script must see each new content through the same
// object.
TEST_F(FolderDocumentScript, AViewsSelectionHandedToAScript) {
  small_tree();
  auto* document = dynamic_cast<QxBivaneFoldersDocument*>(global_document());
  ASSERT_NE(document, nullptr);
  // The shown x (with its children) and y alone, as a view selects them.
  ASSERT_EQ(run("var x = child(d.root, 'x'); x.children.fill(); x = undefined; 'listed'"), "listed");
  std::vector<QxBivaneFoldersDocument::VisualSelection::Entry> entries;
  const QxObjectTreeIterator root = document->object_management().root_iterator();
  // entries.empty() is true only for the first child, so x is entered with its children and y
  // alone.
  for (QxObjectTreeNode* child = root.node->first_child(); child; child = child->next_sibling())
    entries.push_back({QxObjectTreeIterator{root.tree, child}, entries.empty()});
  ASSERT_EQ(entries.size(), 2u);
  auto* selection = new QxBivaneFoldersDocument::SelectionScripter(document);
  QelVariant value;
  // The test goes on using the raw pointer after handing the object to the runtime. The global v,
  // set next, keeps it referenced from the script's side meanwhile.
  instance->runtime().store_object(value, selection);
  int32_t code = 0;
  instance->get_global_object()->put_member(code, SQelMemberName::from_text(QEL_STR(u"v")), instance->stack(), value);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(run("v.add(child(d.root, 'y')); v.is_empty()"), "false");
  // assign() replaces the content and does not add to it. The y the script added is listed once
  // here, and the later assign leaves y as the only entry.
  selection->assign(entries);
  EXPECT_EQ(run("var o = []; v.for_each(function (i) { o.push(i.name); return true; }); o.join()"), "x,x1,x2,y");
  selection->assign({entries[1]});
  EXPECT_EQ(run("o = []; v.for_each(function (i) { o.push(i.name); return true; }); o.join()"), "y");
}

// Holds an item, its children list, a selection and the information object, then closes the
// document under them. Each must notice the loss and report it in its own way.
TEST_F(FolderDocumentScript, ScriptersOutliveTheirDocument) {
  small_tree();
  ASSERT_EQ(run("var r = d.root, c = r.children, s = new FolderDocument.Selection(d, true), i = d.information;"
                "r.name"),
            "a");
  // The document goes with its last script reference.
  close_global_document();
  struct Case {
    const char* script;
    const char* outcome;
  };
  // Not every use throws. Enumerating the children list finds nothing, and the selection calls
  // itself empty although it held the whole tree. Items and selections raise a ReferenceError,
  // each with its own text, and the information object a plain Error.
  const Case cases[] = {
      {"r.name", "throws ReferenceError: no more item/document"},
      {"r.metadata", "throws ReferenceError: no more item/document"},
      {"r.marked = true", "throws ReferenceError: no more item/document"},
      {"c.length", "throws ReferenceError: no more item/document"},
      {"c.fill()", "throws ReferenceError: no more item/document"},
      {"var k = []; for (var n in c) k.push(n); k.length", "0"},
      {"s.add(r)", "throws ReferenceError: document does not exist any more"},
      {"s.for_each(function () {})", "throws ReferenceError: document does not exist any more"},
      {"s.is_empty()", "true"},
      {"i.background_content_diff", "throws Error: document does not exist any more"},
      {"i.visiting_sub_folders", "throws Error: document does not exist any more"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.script), c.outcome) << c.script;
}

}  // namespace
