// Text comparisons seen by scripts: the line and inline differences of each
// couple, the conflicts of a merge, the contents of the texts and their
// selections, judged against GNU diff and diff3 through the program run as
// a whole process, and in the application's interpreter where a document
// is made to go away.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_script_test.h"
#include "documents/doc_bivane_document.h"
#include "documents/text/doc_text_document.h"
#include "program_sandbox.h"
#include "tests/documents_text/text_fakes.h"

namespace {

using namespace app_script_test;
using program_sandbox::ProcessRun;
using program_sandbox::Sandbox;

// Runs the script over the files; its result is what it writes as the last
// line of the standard output.
std::string script_line(const Sandbox& box, const std::string& files, const std::string& body) {
  const ProcessRun run = box.bivane("-q " + files + " --script-text " +
                                    shell_quoted("var d = initial_document; var o = [];" + body +
                                                 "System.Console.write(o.join(' ') + '\\n'); exit(0);"));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("ERROR"), std::string::npos) << run.err;
  return last_line(run.out);
}

// GNU diff's normal commands as "source start,length/target start,length"
// from 0, an insertion's source (and a deletion's target) of length 0 at
// the line before which the other side's lines stand.
std::string diff_commands(const Sandbox& box, const std::string& a, const std::string& b) {
  const ProcessRun run = box.shell("diff " + a + " " + b + " | grep '^[0-9]'");
  std::istringstream lines(run.out);
  std::string line, out;
  int count = 0;
  while (std::getline(lines, line)) {
    const size_t op = line.find_first_of("acd");
    auto range = [](const std::string& text, bool empty_side, int64_t& start, int64_t& length) {
      const size_t comma = text.find(',');
      const int64_t first = std::stoll(text.substr(0, comma));
      const int64_t last = comma == std::string::npos ? first : std::stoll(text.substr(comma + 1));
      if (empty_side) {
        start = first;
        length = 0;
      } else {
        start = first - 1;
        length = last - first + 1;
      }
    };
    int64_t s0 = 0, n0 = 0, s1 = 0, n1 = 0;
    range(line.substr(0, op), line[op] == 'a', s0, n0);
    range(line.substr(op + 1), line[op] == 'd', s1, n1);
    out += " " + std::to_string(s0) + "," + std::to_string(n0) + "/" + std::to_string(s1) + "," + std::to_string(n1);
    ++count;
  }
  return std::to_string(count) + out;
}

TEST(TextDocumentScriptProgram, LineDifferencesAreTheCommandsOfGnuDiff) {
  if (!program_sandbox::have("diff")) GTEST_SKIP() << "diff missing";
  Sandbox box;
  struct Case {
    const char* left;
    const char* right;
  };
  // Separated edits: changes, deletions and insertions, at the ends too.
  const Case cases[] = {
      {"one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\n",
       "one\nTWO\nthree\nfour\nsix\nseven\neight\nnew\nnine\nten\n"},
      {"a\nb\nc\nd\ne\nf\ng\n", "start\na\nb\nc\nX\nY\nZ\nd\ne\nf\n"},
      {"same\n", "same\n"},
      {"", "only\nright\n"},
  };
  for (const Case& c : cases) {
    box.put("a", c.left);
    box.put("b", c.right);
    const std::string ours = script_line(box, "a b",
                                         "var l = d.differences('left-right'); o.push(l.length);"
                                         "for (var i = 0; i < l.length; ++i) { var s = l[i].lines('source'),"
                                         " t = l[i].lines('target');"
                                         " o.push(s.start + ',' + s.length + '/' + t.start + ',' + t.length); }");
    EXPECT_EQ(ours, diff_commands(box, "a", "b")) << c.left << "|" << c.right;
  }
}

TEST(TextDocumentScriptProgram, ConflictsAreTheBlocksOfDiff3) {
  if (!program_sandbox::have("diff3")) GTEST_SKIP() << "diff3 missing";
  Sandbox box;
  box.put("ancestor", "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\n");
  box.put("left", "a\nB1\nc\nd\ne\nF1\nF2\ng\nh\ni\nj\nK1\n");
  box.put("right", "a\nB2\nc\nd\ne\nF3\ng\nh\ni\nj\nK2\nK3\n");
  // Each block of diff3 -m: its left, ancestor and right line counts.
  const ProcessRun merged = box.shell(
      "diff3 -m left ancestor right | awk '/^<<<<<<< /{s=1;l=0;a=0;r=0;next} /^\\|\\|\\|\\|\\|\\|\\| /{s=2;next}"
      " /^=======$/{s=3;next} /^>>>>>>> /{b=b \" \" l \"/\" a \"/\" r; n++; s=0; next}"
      " s==1{l++} s==2{a++} s==3{r++} END{print n b}'");
  std::string expected = merged.out;
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  ASSERT_EQ(expected, "3 1/1/1 2/1/1 1/1/2");
  const std::string ours = script_line(
      box, "ancestor left right",
      "var c = d.conflicts; o.push(c.length);"
      "for (var i = 0; i < c.length; ++i) o.push(c[i].lines('left').length + '/' + c[i].lines('ancestor').length +"
      " '/' + c[i].lines('right').length);");
  EXPECT_EQ(ours, expected);
  // The couples a conflict and the document take.
  EXPECT_EQ(script_line(box, "ancestor left right",
                        "var k = d.conflicts[0]; try { k.differences('left-right') } catch (e) { o.push(e.message) }"
                        "o.push(k.differences('ancestor-left').length, k.differences('ancestor-right').length);"
                        "o.push(d.differences('ancestor-left').length > 0, d.differences('ancestor-right').length > 0,"
                        " d.differences('left-right').length > 0);"
                        "try { k.lines('result') } catch (e) { o.push(e.message) }"),
            "invalid couple 'left-right' for this type of comparison 1 1 true true true "
            "role result unexpected for this document");
}

TEST(TextDocumentScriptProgram, ConflictTextsAndTheResultLayoutOfAMerge) {
  Sandbox box;
  box.put("ancestor", "a\nb\nc\nd\ne\nf\ng\n");
  box.put("left", "a\nB1\nc\nd\ne\nF1\nF2\ng\n");
  box.put("right", "a\nB2\nc\nd\ne\nF3\ng\n");
  // Without a coordinator: the result lines are the conflict's lines in
  // the automatic merge text, markers included; the group's properties
  // are not there.
  EXPECT_EQ(script_line(box, "ancestor left right -o out",
                        "var k = d.conflicts[1]; var r = k.lines('result'); o.push(r.start + ',' + r.length);"
                        "o.push(k.get_solution_text('line-left') === 'F1\\nF2\\n',"
                        " k.get_solution_text('line-right') === 'F3\\n', typeof k.solution, typeof k.conflicting,"
                        " typeof k.result_text);"
                        "try { k.solution = 'line-left' } catch (e) { o.push(e.message) }"
                        "try { k.get_solution_text('sideways') } catch (e) { o.push(e.message) }"),
            "11,8 true true undefined undefined undefined Function not implemented invalid value 'sideways'");
}

TEST(TextDocumentScriptProgram, ContentsReadTheTextAsConvertedInUtf8Units) {
  if (!program_sandbox::have("iconv")) GTEST_SKIP() << "iconv missing";
  Sandbox box;
  box.put("latin", "caf\xe9\nna\xefve\nend");
  box.put("other.c", "int main() { return 0; }\n");
  const std::string converted = box.shell("iconv -f iso-8859-1 -t utf-8 latin").out;
  ASSERT_EQ(converted, "caf\xc3\xa9\nna\xc3\xafve\nend");
  const ProcessRun run = box.bivane(
      "-q --encoding0 iso-8859-1 latin other.c --script-text " +
      shell_quoted("var c = initial_document.content.left; System.Console.write('<' + c.toString() + '>\\n');"
                   "exit(0);"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("<" + converted + ">\n"), std::string::npos) << run.out;
  // Positions count UTF-8 bytes: "café\n" is 6 of them.
  EXPECT_EQ(script_line(box, "--encoding0 iso-8859-1 latin other.c",
                        "var c = d.content.left; o.push(c.length, c.position_from_line(0), c.position_from_line(1),"
                        " c.position_from_line(2), c.position_from_line(3), c.line_from_position(5),"
                        " c.line_from_position(6), c.line_from_position(100));"
                        "var s = new TextDocument.Selection(c); s.range.start = 6; s.range.length = 3;"
                        // An end inside "ï" takes the whole character.
                        "o.push(c.get_text(s) === 'na\\u00ef');"
                        "s.range.start = -5; s.range.length = 10; o.push(c.get_text(s) === 'caf\\u00e9');"
                        "o.push(d.information.right.syntax_colouring_language);"),
            "16 0 6 13 16 0 1 2 true true C / C++");
}

TEST(TextDocumentScriptProgram, AScriptThatKeepsItsDocumentEndsCleanly) {
  Sandbox box;
  box.put("a", "one\n");
  box.put("b", "two\n");
  // The global outlives the run; the document lives until the interpreter
  // is shut down (it was freed before, and the collection read it).
  for (const char* script : {"var kept = initial_document;", "var kept = initial_document; exit(0);"}) {
    const ProcessRun run = box.bivane("-q a b --script-text " + shell_quoted(script));
    EXPECT_EQ(run.status, std::string(script).find("exit") == std::string::npos ? 1 : 0) << script << run.err;
    EXPECT_EQ(run.err, "") << script;
  }
}

// --- in the application's interpreter -----------------------------------------------------------

class TextDocumentScript : public AppScriptTest {
 protected:
  // Opens a comparison of the two texts (gui type diff2) as the global d.
  // With characters, the inline differences go down to single characters.
  void open(const std::string& left_text, const std::string& right_text, bool characters = false,
            const std::string& gui_type = "diff2") {
    write_file(folder.path + "/left.txt", left_text);
    write_file(folder.path + "/right.txt", right_text);
    ASSERT_EQ(run("var p = Document.Parameters(); p.document_type = 'texts'; p.gui_type = '" + gui_type + "';"
                  "p.left.url = new URL('" + folder.path + "/left.txt'); p.right.url = new URL('" + folder.path +
                  "/right.txt');" + (characters ? "p.settings.typed.texts['comparison.char_level'] = true;" : "") +
                  "var d = new Document(p); d.parameters.gui_type"),
              gui_type);
  }

  TempFolder folder;
};

TEST_F(TextDocumentScript, BadArgumentsGiveTheirErrors) {
  open("one\ntwo\n", "one\nTWO\n");
  struct Case {
    const char* script;
    const char* outcome;
  };
  const Case cases[] = {
      {"d.differences('sideways')", "throws Error: invalid value 'sideways'"},
      {"d.differences('none')", "throws Error: invalid value 'none'"},
      {"d.conflicts[0].differences('ancestor-left')",
       "throws Error: invalid couple 'ancestor-left' for this type of comparison"},
      {"d.conflicts[0].lines('ancestor')", "throws Error: role ancestor unexpected for this document"},
      {"d.transaction(function () {})", "throws Error: The functionality is not supported"},
      {"d.transaction(1, 2)", "throws Error: The functionality is not supported"},
      {"d.content.left.set_text(undefined, 'x')", "throws Error: The functionality is not supported"},
      {"d.content.left.get_text(5)", "throws TypeError: expected a TextDocument.Selection as parameter 0"},
      {"TextDocument.Selection(5)", "throws TypeError: parameter 0 should be a TextDocument.Content"},
      {"new TextDocument.Selection(d.content.left).range = 3",
       "throws TypeError: range can only be set with a LinearRange"},
      {"d.conflicts[0].result_text = 'x'", "throws Error: Function not implemented"},
      // Accepted and ignored.
      {"d.information.left.syntax_colouring_language = 'C'; 'kept'", "kept"},
      {"var s = new TextDocument.Selection(d.content.left); s.other = 1; typeof s.other", "undefined"},
      {"var c = d.conflicts; d.conflicts = 5; c === d.conflicts", "true"},
      {"d.differences('left-right') === d.differences('left-right')", "true"},
      {"d.conflicts[0].differences('left-right').length", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.script).rfind(c.outcome, 0), 0u) << c.script << " -> " << run(c.script);
}

// The panes' class: its three methods sit on a prototype whose parent is
// "View"; without a pane behind them (no window here) they refuse.
TEST_F(TextDocumentScript, TheViewClassWithoutAPane) {
  open("one\n", "two\n");
  EXPECT_EQ(run("var p = TextDocument.View.prototype; [typeof p.clone_selection, typeof p.set_selection,"
                " typeof p.navigate, p.navigate.length, Document.View.prototype.isPrototypeOf(p)].join()"),
            "function,function,function,1,true");
  EXPECT_EQ(run("TextDocument.View.prototype.navigate.call(d, 3)"), "throws ReferenceError: no more viewer");
  EXPECT_EQ(run("TextDocument.View.prototype.clone_selection.call({})"), "throws ReferenceError: no more viewer");
}

TEST_F(TextDocumentScript, SelectionsHoldTheirVeryRange) {
  open("", "x\n");
  EXPECT_EQ(run("var s = new TextDocument.Selection(d.content.left); s.is_empty()"), "true");
  EXPECT_EQ(run("var s = TextDocument.Selection(d.content.right); s.is_empty() + ',' + s.range.length"), "false,2");
  EXPECT_EQ(run("s.empty(); s.is_empty() + ',' + s.range.start + ',' + s.range.length"), "true,0,0");
  // The selection holds the range given, and follows its changes.
  EXPECT_EQ(run("var r = new LinearRange(1, 1); s.range = r; r.start = 0; r.length = 1;"
                "s.range === r && d.content.right.get_text(s)"),
            "x");
  EXPECT_EQ(run("var t = new TextDocument.Selection(d.content.right, new LinearRange(0, 1)); t.range.length"), "1");
  EXPECT_EQ(run("d.content.right.position_from_line(d.content.right.line_from_position(1) + 1)"), "2");
}

TEST_F(TextDocumentScript, WhatOutlivesTheDocument) {
  open("same\nabcXdef\nsame\n", "same\nabcYdef\nsame\n", true);
  ASSERT_EQ(run("var l = d.differences('left-right'); var one = l[0]; var n = one.inline_differences;"
                "var x = n[0]; var c = d.content.left; var i = d.information.left; var k = d.conflicts;"
                "var q = k[0]; l.length + ',' + k.length"),
            "1,1");
  close_global_document();
  // Copies answer; collections count nothing; the rest refuses.
  EXPECT_EQ(run("var r = x.characters('source'); r.start + ',' + r.length + ',' + x.ignored"), "3,1,false");
  EXPECT_EQ(run("l.length + ',' + n.length + ',' + k.length"), "0,0,0");
  EXPECT_EQ(run("one.lines('source')"), "throws TypeError: TextDocument does not exist anymore");
  EXPECT_EQ(run("one.ignored"), "throws TypeError: TextDocument does not exist anymore");
  EXPECT_EQ(run("q.lines('left')"), "throws TypeError: TextDocument does not exist anymore");
  EXPECT_EQ(run("try { c.toString() } catch (e) { e.message }").find("no more document"), 0u);
  EXPECT_EQ(run("try { c.length } catch (e) { e.message }").find("no more document"), 0u);
  EXPECT_EQ(run("try { i.syntax_colouring_language } catch (e) { e.message }"), "document does not exist any more");
}

TEST_F(TextDocumentScript, ASingleTextWithoutItsEditorHasNoLines) {
  write_file(folder.path + "/one.txt", "x\ny\n");
  ASSERT_EQ(run("var p = Document.Parameters(); p.document_type = 'texts'; p.gui_type = 'show';"
                "p.left.url = new URL('" + folder.path + "/one.txt'); var e = new Document(p); e.content.left"),
            "x\ny\n");
  EXPECT_EQ(run("e.content.left.position_from_line(1)"), "throws Error: The functionality is not supported");
  EXPECT_EQ(run("e.content.left.line_from_position(0)"), "throws Error: The functionality is not supported");
  EXPECT_EQ(run("e.differences('left-right').length + ',' + e.conflicts.length"), "0,0");
}

TEST_F(TextDocumentScript, CollectionsFollowARecomparison) {
  open("a\nb\nc\n", "a\nB\nc\n");
  ASSERT_EQ(run("var l = d.differences('left-right'); var f = l[0]; l.length + ',' + f.lines('source').start"),
            "1,1");
  write_file(folder.path + "/right.txt", "A\nb\nc\nD\n");
  ASSERT_EQ(run("d.reload(false); d.get_statistics(); 'reloaded'"), "reloaded");
  // The same collection and item: the new list's entries.
  EXPECT_EQ(run("l.length + ',' + (l === d.differences('left-right')) + ',' + f.lines('source').start + ',' +"
                "l[1].lines('target').start + ',' + d.content.right.toString().length"),
            "2,true,0,3,8");
}

TEST_F(TextDocumentScript, InlineDifferencesCountCharactersFromTheChangedLines) {
  open("same\nabcXdef\nsame\n", "same\nabcYdef\nsame\n", true);
  EXPECT_EQ(run("var o = []; var l = d.differences('left-right'); var n = l[0].inline_differences;"
                "o.push(l.length, n.length, n === l[0].inline_differences);"
                "var s = n[0].characters('source'), t = n[0].characters('target');"
                "o.push(s.start, s.length, t.start, t.length, n[0].ignored, l[0].ignored);"
                "try { n[0].characters('middle') } catch (e) { o.push(e.message) }"
                "try { l[0].lines('both') } catch (e) { o.push(e.message) } o.join(' ')"),
            "1 1 true 3 1 3 1 false false expected 'source' or 'target' for parameter 0, got 'middle' "
            "expected 'source' or 'target' for parameter 0, got 'both'");
}

// --- shown by a coordinator (stand-ins for the panes) -------------------------------------------

class ShownTextDocumentScript : public TextDocumentScript {
 protected:
  // A two-way merge whose result pane shows the editor.
  void show(const std::string& result) {
    open("a\nb\nc\n", "a\nB\nc\n", false, "merge2");
    document = dynamic_cast<QxBivaneTextDocument*>(global_document());
    ASSERT_NE(document, nullptr);
    editor.text = result;
    coordinator.panes[QxSlot::kResult] = &editor;
    document->attach_coordinator(&coordinator);
  }
  void TearDown() override {
    if (document) document->detach_coordinator(&coordinator);
    TextDocumentScript::TearDown();
  }

  QxBivaneTextDocument* document = nullptr;
  FakeEditor editor;
  FakeCoordinator coordinator;
};

TEST_F(ShownTextDocumentScript, EditsInsideATransactionAreOneUndoStep) {
  show("r\u00e9sultat\n");
  EXPECT_EQ(run("d.transaction(1, 2)"), "throws Error: only 1 parameter expected");
  EXPECT_EQ(run("d.transaction(5)"), "throws TypeError: expected a function as parameter 0");
  EXPECT_EQ(run("d.content.left.set_text(undefined, 'x')"), "throws Error: The functionality is not supported");
  // Two edits, one step; the function's result is the call's; the editor
  // frozen and its undo group closed again.
  EXPECT_EQ(run("d.transaction(function (doc) { var c = doc.content.result;"
                " c.set_text(new TextDocument.Selection(c, new LinearRange(0, 1)), 'R');"
                " return c.set_text(new TextDocument.Selection(c, new LinearRange(9, 0)), 'X!'); })"),
            "11");
  EXPECT_EQ(editor.text, "R\u00e9sultatX!\n");
  EXPECT_EQ(editor.undo_stack.size(), 1u);
  EXPECT_EQ(editor.frozen, 0);
  EXPECT_EQ(editor.action_depth, 0);
  // The script's transaction is committed; the one the restart began stays
  // open for the next restart or undo to commit.
  EXPECT_EQ(document->text_command_processor().transaction_level(), 1);
  editor.undo();
  EXPECT_EQ(editor.text, "r\u00e9sultat\n");
  // A script exception keeps what was done before it, as one step.
  EXPECT_EQ(run("d.transaction(function (doc) { doc.content.result.set_text(undefined, 'one\\n');"
                " doc.content.result.set_text(undefined, 'two\\n'); throw new Error('stop'); })"),
            "throws Error: stop");
  EXPECT_EQ(editor.text, "two\n");
  EXPECT_EQ(editor.undo_stack.size(), 1u);
  EXPECT_EQ(editor.action_depth, 0);
  EXPECT_EQ(document->text_command_processor().transaction_level(), 1);
  editor.undo();
  EXPECT_EQ(editor.text, "r\u00e9sultat\n");
}

TEST_F(ShownTextDocumentScript, ANativeFailureInsideATransactionRollsItBack) {
  show("r\u00e9sultat\n");
  const int32_t level = document->text_command_processor().transaction_level();
  editor.throw_after = 1;
  // The second edit fails in the editor itself: the exception goes on to
  // the caller, the script's transaction is rolled back and the editor is
  // thawed with its undo group closed.
  EXPECT_THROW(run("d.transaction(function (doc) { var c = doc.content.result; c.set_text(undefined, 'one\\n');"
                   " c.set_text(undefined, 'two\\n'); })"),
               std::runtime_error);
  EXPECT_EQ(editor.frozen, 0);
  EXPECT_EQ(editor.action_depth, 0);
  EXPECT_EQ(editor.text, "one\n");
  EXPECT_EQ(editor.undo_stack.size(), 1u);
  EXPECT_EQ(document->text_command_processor().transaction_level(), level + 1);
  EXPECT_EQ(run("d.content.result.toString()"), "one\n");
}

TEST_F(ShownTextDocumentScript, ASetTextNeverSplitsACharacter) {
  show("caf\u00e9 au lait\n");
  // Byte 4 is the second of the accented letter's two: the whole letter
  // goes; the answer is the end of what was put in.
  EXPECT_EQ(run("var c = d.content.result; c.set_text(new TextDocument.Selection(c, new LinearRange(4, 1)), 'E')"),
            "4");
  EXPECT_EQ(editor.text, "cafE au lait\n");
  EXPECT_EQ(run("c.set_text(new TextDocument.Selection(c, new LinearRange(0, 0)), '\u00e0 ')"), "3");
  EXPECT_EQ(editor.text, "\u00e0 cafE au lait\n");
  // Positions and texts are the editor's while it shows the content.
  EXPECT_EQ(run("c.length + ',' + c.get_text(new TextDocument.Selection(c, new LinearRange(1, 1)))"),
            "16,\u00e0");
  // And the lines are the editor's: a final line end starts a last, empty
  // line, which the end of the text is on.
  EXPECT_EQ(run("[c.line_from_position(c.length), c.position_from_line(1), c.position_from_line(2),"
                " c.position_from_line(3)].join()"),
            "1,16,16,-1");
}

TEST_F(ShownTextDocumentScript, ConflictPropertiesComeFromTheCoordinatorsGroup) {
  // The group covers "X1\nX2\n", bytes 2 to 8 of the result: lines 1 and 2.
  show("a\nX1\nX2\nc\n");
  SQxConflictGroup group;
  group.start = 2;
  group.length = 6;
  group.state = 2;
  group.resolution.conflict_level = 0;
  group.resolution.resolved_by = QelRole::left;
  coordinator.groups.push_back(group);
  EXPECT_EQ(run("var k = d.conflicts[0]; [k.solution, k.conflicting, k.result_text, k.lines('result').start,"
                " k.lines('result').length].join(',')"),
            "line-left,true,X1\nX2\n,1,2");
  coordinator.groups[0].state = 0;
  EXPECT_EQ(run("k.conflicting"), "false");
  EXPECT_EQ(run("k.solution = 'none'"), "throws Error: Function not implemented");
}

}  // namespace
