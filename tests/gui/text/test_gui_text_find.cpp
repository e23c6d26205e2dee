// Find and replace in real text panes of real documents, and the panes'
// script object "TextDocument.View": a replace-all of a single text is one
// undo step; a replacement inside a resolved conflict of a merge's result
// marks it edited by hand and one undo takes text and model back; a side
// pane refuses replacements; "within differences" on a word-level change
// gives only the highlighted run; find again before any search does
// nothing; navigate, clone_selection and set_selection, and the reference
// error once the pane is gone.
#include <gtest/gtest.h>
#include <wx/stc/stc.h>

#include <string>
#include <utility>

#include "app/app_application_services.h"
#include "app/app_script_test.h"
#include "documents/doc_kind.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_find_panes.h"
#include "gui/text/gui_text_commands.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/text/qx_text_diff_coordinator.h"
#include "gui_common/gui_test.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_stack.h"
#include "tests/documents_text/find_test_options.h"
#include "tests/gui/text/text_viewer_test_util.h"

namespace {

using text_test::utf8_of;
using text_test::numbered;

using Engine = QxFindReplaceEngine;

class TextFind : public text_test::ShownTextTest {
 protected:
  void SetUp() override {
    ShownTextTest::SetUp();
    instance = text_test::application_interpreter();
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override {
    text_test::release_script_globals(instance, "v = s = d = undefined;");
    ShownTextTest::TearDown();
  }
  std::string text(int32_t pane) { return utf8_of(panes[pane]->result_editor()->get_text()); }
  std::string run(const std::string& script) { return app_script_test::run_script(*instance, script); }
  // The pane's script object as the global v, the document's as d.
  void expose(int32_t pane) {
    QxDiffViewer::Scripter* object = panes[pane]->get_script_object();
    ASSERT_NE(object, nullptr);
    for (auto [name, value_object] : {std::pair<const char*, QelScriptableObject*>{"v", object},
                                      std::pair<const char*, QelScriptableObject*>{"d", document.get()}}) {
      QelIGCVariant value(instance->stack());
      value.set_object(value_object);
      int32_t code = 0;
      instance->get_global_object()->put_own_member(code, SQelMemberName::from_text(QelDescStr(name)),
                                                    instance->stack(), value);
      ASSERT_EQ(code, 0);
    }
  }
  QelVariant command(int32_t pane, int32_t id) { return coordinator->execute_command(pane, id); }
  // Undo (5007) as the page carries it out: enabled for the focused pane,
  // then the pane's undo.
  void undo(int32_t pane) {
    page->set_current_object(panes[pane]->get_applicative_object());
    panes[pane]->editor()->SetFocus();
    gui_test::pump_until_idle();
    ASSERT_TRUE(panes[pane]->query(wxID_UNDO, nullptr));
    panes[pane]->undo();
    gui_test::pump_until_idle();
  }

  QelInterpreterInstance* instance = nullptr;
  Engine::SSearchState state;
};

TEST_F(TextFind, ReplaceAllInASingleTextIsOneUndoStep) {
  const std::string before = numbered(0, 30);
  open(QxDocumentKind::kEdit, {file("one.txt", before)});
  ASSERT_EQ(text(0), before);
  ASSERT_TRUE(panes[0]->can_find(3, 0));
  // Words swapped by groups on every line, as sed does it.
  ASSERT_EQ(panes[0]->find(find_test::options("(\\w+) (\\d+)", "$2\\t$1", true), Engine::replace_all, state), QEL_OK);
  std::string expected;
  for (int k = 0; k < 30; ++k) expected += std::to_string(k) + "\tline\n";
  EXPECT_EQ(text(0), expected);
  gui_test::pump_until_idle();
  undo(0);
  EXPECT_EQ(text(0), before);
  // Mark all marks each line of a match once: one toggle takes it away.
  ASSERT_EQ(panes[0]->find(find_test::options("1"), Engine::mark_all, state), QEL_OK);
  wxStyledTextCtrl* editor = panes[0]->editor();
  int marked = 0;
  for (int line = 0; line < editor->GetLineCount(); ++line)
    if (editor->MarkerGet(line) & (1 << QxTextDiffViewer::kBookmarkMarker)) ++marked;
  EXPECT_EQ(marked, 12);  // 1, 10-19, 21
  panes[0]->toggle_bookmark(11);
  EXPECT_EQ(editor->MarkerGet(11) & (1 << QxTextDiffViewer::kBookmarkMarker), 0);
  // Found by mark-all: the first match selected.
  EXPECT_EQ(editor->GetSelectionStart(), editor->PositionFromLine(1) + 5);
}

TEST_F(TextFind, AReplacementInsideAResolvedConflictIsAHandEditOneUndoTakesBack) {
  const std::string base = numbered(0, 20);
  std::string left = base, right = base;
  left.replace(left.find("line 10\n"), 8, "left 10\n");
  right.replace(right.find("line 10\n"), 8, "right 10\n");
  open(QxDocumentKind::kMerge3, {file("left.txt", left), file("right.txt", right), file("base.txt", base),
                                 (dir / "merged.txt").string()});
  QxDiffSpanGroup* group = coordinator->model().find_group_by_conflict(0);
  ASSERT_NE(group, nullptr);
  int64_t start = 0, length = 0;
  ASSERT_TRUE(group->get_range(QxSlot::kResult, start, length));
  page->set_current_object(panes[QxSlot::kResult]->get_applicative_object());
  panes[QxSlot::kResult]->editor()->GotoLine(int(start));
  (void)command(QxSlot::kResult, qx_resolve_xrc_id(QelDescStr(u"ID_MERGE_RESOLVE_CONFLICT_L")));
  gui_test::pump_until_idle();
  ASSERT_EQ(group->resolved_by, QxSlot::kLeft);
  ASSERT_FALSE(group->hand_edited);
  ASSERT_TRUE(group->get_range(QxSlot::kResult, start, length));
  ASSERT_EQ(length, 1);
  const std::string resolved = text(QxSlot::kResult);
  ASSERT_EQ(resolved, left);
  // The side panes refuse replacements; the result pane takes them.
  EXPECT_FALSE(panes[QxSlot::kLeft]->can_find(1, 0));
  EXPECT_FALSE(panes[QxSlot::kLeft]->can_find(3, 0));
  EXPECT_TRUE(panes[QxSlot::kLeft]->can_find(2, 0));
  EXPECT_TRUE(panes[QxSlot::kResult]->can_find(3, 0));
  panes[QxSlot::kResult]->editor()->GotoPos(0);
  // One line of the conflict becomes two: the group grows with them.
  ASSERT_EQ(panes[QxSlot::kResult]->find(find_test::options("left (\\d+)", "hand\\n$1", true), Engine::replace_all, state),
            QEL_OK);
  gui_test::pump_until_idle();
  std::string edited = left;
  edited.replace(edited.find("left 10"), 7, "hand\n10");
  EXPECT_EQ(text(QxSlot::kResult), edited);
  EXPECT_TRUE(group->hand_edited);
  int64_t grown_start = 0, grown = 0;
  ASSERT_TRUE(group->get_range(QxSlot::kResult, grown_start, grown));
  EXPECT_EQ(grown_start, start);
  EXPECT_EQ(grown, length + 1);
  EXPECT_EQ(coordinator->get_pane_end(QxSlot::kResult), panes[QxSlot::kResult]->get_line_count());
  EXPECT_EQ(coordinator->model().check_invariants(), "");
  undo(QxSlot::kResult);
  EXPECT_EQ(text(QxSlot::kResult), resolved);
  int64_t back_start = 0, back = 0;
  ASSERT_TRUE(group->get_range(QxSlot::kResult, back_start, back));
  EXPECT_EQ(back_start, start);
  EXPECT_EQ(back, length);
  EXPECT_EQ(group->resolved_by, QxSlot::kLeft);
  EXPECT_EQ(coordinator->get_pane_end(QxSlot::kResult), panes[QxSlot::kResult]->get_line_count());
  EXPECT_EQ(coordinator->model().check_invariants(), "");
  // A replacement that still reaches a side pane changes nothing and does
  // not stop the command.
  ASSERT_EQ(panes[QxSlot::kLeft]->find(find_test::options("line", "x"), Engine::replace_all, state), QEL_OK);
  EXPECT_EQ(text(QxSlot::kLeft), left);
}

TEST_F(TextFind, WithinDifferencesAWordChangeGivesItsHighlightedRunOnly) {
  open(QxDocumentKind::kDiff2, {file("left.txt", "one\nalpha beta gamma\nthree\n"),
                                file("right.txt", "one\nalpha BETA gamma\nthree\n")});
  ASSERT_TRUE(document->wants_inline_differences());
  wxStyledTextCtrl* editor = panes[0]->editor();
  const int line = editor->PositionFromLine(1);
  ASSERT_NE(editor->MarkerGet(1) & (1 << 3), 0);
  QxTextDiffViewer::FindReplaceRangeEnumerator ranges(panes[0]->pane_access());
  const Engine::Range found = ranges.next_range(Engine::Range{0, editor->GetTextLength()}, false);
  EXPECT_EQ(found.start, line + 6);
  EXPECT_EQ(found.count, 4);
  const Engine::Range back = ranges.next_range(Engine::Range{0, editor->GetTextLength()}, true);
  EXPECT_EQ(back.start, line + 6);
  EXPECT_EQ(back.count, 4);
  // "a" within differences: only the one in "beta"; without, all of them.
  Engine::SOptions o = find_test::options("a");
  o.within_differences = true;
  ASSERT_EQ(panes[0]->find(o, Engine::mark_all, state), QEL_OK);
  EXPECT_EQ(editor->GetSelectionStart(), line + 9);
  o.within_differences = false;
  ASSERT_EQ(panes[0]->find(o, Engine::mark_all, state), QEL_OK);
  EXPECT_EQ(editor->GetSelectionStart(), line);
}

TEST_F(TextFind, FindAgainBeforeAnySearchDoesNothing) {
  open(QxDocumentKind::kEdit, {file("one.txt", numbered(0, 5))});
  wxStyledTextCtrl* editor = panes[0]->editor();
  editor->GotoPos(7);
  Engine::SOptions never;
  never.text_to_find = QelDescStr("line");
  EXPECT_EQ(panes[0]->find_again(never, false, state), QEL_OK);
  EXPECT_EQ(editor->GetSelectionStart(), 7);
  EXPECT_EQ(editor->GetSelectionEnd(), 7);
  // Filled, it finds the next match after the caret, then the one before.
  ASSERT_EQ(panes[0]->find_again(find_test::options("line"), false, state), QEL_OK);
  EXPECT_EQ(editor->GetSelectionStart(), 7);
  EXPECT_EQ(editor->GetSelectionEnd(), 11);
  ASSERT_EQ(panes[0]->find_again(find_test::options("line"), true, state), QEL_OK);
  EXPECT_EQ(editor->GetSelectionStart(), 0);
  EXPECT_EQ(panes[0]->find_again(find_test::options("absent"), false, state), QEL_ERR_NOT_FOUND);
}

TEST_F(TextFind, TheViewScriptObjectMovesAndCopiesTheSelection) {
  open(QxDocumentKind::kEdit, {file("one.txt", numbered(0, 5))});
  expose(0);
  wxStyledTextCtrl* editor = panes[0]->editor();
  struct Case {
    const char* call;
    int caret;
  } cases[] = {{"v.navigate('abc')", 0}, {"v.navigate()", 0}, {"v.navigate(12.7)", 12}, {"v.navigate(-3.5)", 0},
               {"v.navigate('9')", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    editor->SetSelection(3, 20);
    EXPECT_EQ(run(c.call), "0");
    EXPECT_EQ(editor->GetCurrentPos(), c.caret);
    EXPECT_EQ(editor->GetSelectionStart(), editor->GetSelectionEnd());
  }
  EXPECT_EQ(run("v.role"), "0");
  editor->SetSelection(7, 14);
  EXPECT_EQ(run("var s = v.clone_selection(); [s.range.start, s.range.length].join()"), "7,7");
  // A selection of the pane's content: the document reads its text.
  EXPECT_EQ(run("d.content.left.get_text(s)"), "line 1\n");
  EXPECT_EQ(run("s.range.start = 2; s.range.length = 3; v.set_selection(s)"), "undefined");
  EXPECT_EQ(editor->GetSelectionStart(), 2);
  EXPECT_EQ(editor->GetSelectionEnd(), 5);
  EXPECT_EQ(run("v.set_selection(42)"), "throws TypeError: expected TextDocument.Selection for parameter 0");
  EXPECT_EQ(run("v.set_selection()"), "throws TypeError: expected TextDocument.Selection for parameter 0");
  // Kept after its pane is gone.
  close();
  EXPECT_EQ(run("v.navigate(1)"), "throws ReferenceError: no more viewer");
  EXPECT_EQ(run("v.clone_selection()"), "throws ReferenceError: no more viewer");
}

}  // namespace
