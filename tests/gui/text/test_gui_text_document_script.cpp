// Scripts over a text document that the real text coordinator shows in
// real panes: the conflicts of a shown merge (their result lines from the
// groups' byte ranges, "conflicting", "result_text"), `transaction` editing
// the result editor as one undo step and rolling back on a native failure,
// and `set_text` of the whole result, which the panes and groups follow
// and which the saved result holds byte for byte (cmp), refused by a
// read-only editor; the lines and positions of a shown content are the
// editor's, and an editor page's single text is written through its pane.
#include <gtest/gtest.h>
#include <wx/stc/stc.h>

#include <stdexcept>
#include <string>

#include "app/app_application_services.h"
#include "app/app_script_test.h"
#include "common/command_output.h"
#include "documents/doc_kind.h"
#include "documents/doc_outputs.h"
#include "documents/text/doc_text_document.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/text/qx_text_diff_coordinator.h"
#include "gui_common/gui_test.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_stack.h"
#include "tests/gui/text/text_viewer_test_util.h"

namespace {

using text_test::utf8_of;

// Lines "<prefix><k> é\n": two bytes more than characters on every line.
std::string accented(int from, int to, const std::string& prefix = "ligne ") {
  std::string text;
  for (int k = from; k < to; ++k) text += prefix + std::to_string(k) + " \u00e9\n";
  return text;
}

// The result editor of the real coordinator, failing with a C++ exception
// that is no QelError at the replacement it is told (0: never).
class FailingEditor final : public IQxResultEditor {
 public:
  QelDescStr get_text() override { return real->get_text(); }
  int32_t replace_range(int64_t start, int64_t length, const QelDescStr& text) override {
    if (fail_at > 0 && --fail_at == 0) throw std::runtime_error("editor failure");
    return real->replace_range(start, length, text);
  }
  void undo() override { real->undo(); }
  void redo() override { real->redo(); }
  void set_save_point() override { real->set_save_point(); }
  bool is_modified() override { return real->is_modified(); }
  void freeze() override { real->freeze(); }
  void thaw() override { real->thaw(); }
  void begin_undo_action() override { real->begin_undo_action(); }
  void end_undo_action() override { real->end_undo_action(); }
  void enter_edit_guard() override { real->enter_edit_guard(); }
  void leave_edit_guard() override { real->leave_edit_guard(); }
  QelTextEnumerator::Ptr create_following_enumerator() override { return real->create_following_enumerator(); }

  IQxResultEditor* real = nullptr;
  int fail_at = 0;
};

// The real text coordinator; with failing set, the result editor it hands
// out goes through FailingEditor.
class Coordinator final : public QxTextDiffCoordinator {
 public:
  using QxTextDiffCoordinator::QxTextDiffCoordinator;
  IQxResultEditor* get_pane_editor(int32_t role) override {
    IQxResultEditor* real = QxTextDiffCoordinator::get_pane_editor(role);
    if (!failing || !real || role != QxSlot::kResult) return real;
    failing_editor.real = real;
    return &failing_editor;
  }
  bool failing = false;
  FailingEditor failing_editor;
};

class ShownTextScript : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    instance = text_test::application_interpreter();
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override {
    text_test::release_script_globals(instance, "d = c = k = undefined;");
    if (document && coordinator) document->detach_coordinator(static_cast<QxDiffCoordinator*>(coordinator.get()));
    coordinator.reset();
    if (window) window->DestroyChildren();
    document.reset();
    GuiTest::TearDown();
  }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = folder.path + "/" + name;
    app_script_test::write_file(path, text);
    return path;
  }
  // A document of the kind over the files (slots 0, 1, 2), shown by the
  // coordinator in a pane per role, compared, and the global d of the
  // scripts.
  void open(int32_t kind, const std::vector<std::string>& files) {
    window = make_frame(wxSize(1200, 500));
    page = std::make_unique<text_test::Frame>(window);
    options = new SQxBivaneAllDocumentsOptions;
    document = text_test::make_text_document(kind, files, options.get());
    coordinator = std::make_unique<Coordinator>(page.get(), document);
    text_test::show_text_document(*document, *coordinator, window, options.get(), panes, &ui);
    ASSERT_FALSE(HasFatalFailure());
    QelIGCVariant value(instance->stack());
    value.set_object(document.get());
    int32_t code = 0;
    instance->get_global_object()->put_own_member(code, SQelMemberName::from_text(QelDescStr("d")), instance->stack(),
                                                  value);
    ASSERT_EQ(code, 0);
  }
  // A three-way merge of numbered accented lines: the left side alone
  // changes line 3, both sides change lines 20 and 30 (two conflicts;
  // without, the right side changes line 35 alone).
  void open_merge(bool conflicts = true) {
    const std::string base = accented(0, 40);
    std::string left_text = base, right_text = base;
    auto change = [](std::string& text, int line, const std::string& now) {
      const std::string old = "ligne " + std::to_string(line) + " \u00e9\n";
      text.replace(text.find(old), old.size(), now);
    };
    change(left_text, 3, "gauche 3\n");
    if (!conflicts) {
      change(right_text, 35, "droite 35\n");
    } else {
      change(left_text, 20, "gauche 20\n");
      change(right_text, 20, "droite 20\ndroite 20 bis\n");
      change(left_text, 30, "gauche 30\n");
      change(right_text, 30, "droite 30\n");
    }
    left = file("left.txt", left_text);
    right = file("right.txt", right_text);
    ancestor = file("base.txt", base);
    open(QxDocumentKind::kMerge3, {left, right, ancestor});
  }
  std::string run(const std::string& script) { return app_script_test::run_script(*instance, script); }
  std::string result_text() { return utf8_of(panes[QxSlot::kResult]->result_editor()->get_text()); }
  wxStyledTextCtrl* result_control() { return panes[QxSlot::kResult]->editor(); }
  // The model's lines of conflict i in the result pane.
  void model_result_lines(int32_t conflict, int64_t& start, int64_t& length) {
    QxDiffSpanGroup* group = coordinator->model().find_group_by_conflict(conflict);
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(group->get_range(QxSlot::kResult, start, length));
  }
  // The panes and groups agree with the result editor's text.
  void expect_model_follows() {
    EXPECT_EQ(coordinator->model().check_invariants(), "");
    EXPECT_EQ(coordinator->get_pane_end(QxSlot::kResult), panes[QxSlot::kResult]->get_line_count());
  }

  app_script_test::TempFolder folder;
  std::string left, right, ancestor;
  VqNoUserInterface ui;
  QelInterpreterInstance* instance = nullptr;
  wxFrame* window = nullptr;
  std::unique_ptr<text_test::Frame> page;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
  QelSmartPtr<QxBivaneTextDocument> document;
  std::unique_ptr<Coordinator> coordinator;
  QxTextDiffViewer* panes[4] = {};
};

TEST_F(ShownTextScript, TheConflictsOfAShownMergeComeFromTheResultPanesGroups) {
  open_merge();
  // As many conflicts as diff3 -m writes blocks.
  const std::string merged =
      command_output("diff3 -m " + shell_quoted(left) + " " + shell_quoted(ancestor) + " " + shell_quoted(right));
  size_t blocks = 0;
  for (size_t at = merged.find("<<<<<<<"); at != std::string::npos; at = merged.find("<<<<<<<", at + 1)) ++blocks;
  ASSERT_EQ(blocks, 2u);
  ASSERT_EQ(run("d.conflicts.length"), "2");
  // Unresolved, each group stands empty in the result where its lines go:
  // the script's line is the model's, found from the group's byte offset
  // over accented lines.
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    int64_t start = 0, length = 0;
    model_result_lines(i, start, length);
    SQxConflictGroup group;
    ASSERT_TRUE(coordinator->get_conflict_group(uint32_t(i), group));
    EXPECT_EQ(group.state, 2);
    EXPECT_EQ(result_control()->LineFromPosition(int(group.start)), start);
    const std::string k = "d.conflicts[" + std::to_string(i) + "]";
    EXPECT_EQ(run("var k = " + k + "; var r = k.lines('result'); [k.conflicting, k.solution, '[' + k.result_text + ']',"
                  " r.start, r.length].join()"),
              "true,unresolved,[]," + std::to_string(start) + "," + std::to_string(length));
  }
  EXPECT_EQ(run("var l = d.conflicts[0].lines('left'), a = d.conflicts[0].lines('ancestor'),"
                " r = d.conflicts[0].lines('right'); [l.start, l.length, a.start, a.length, r.start, r.length].join()"),
            "20,1,20,1,20,2");
  EXPECT_EQ(run("d.conflicts[1].differences('left-right')"),
            "throws Error: invalid couple 'left-right' for this type of comparison");

  // Lines typed at the group's place through the script: the group takes
  // them, and the script reads them back through its bytes.
  int64_t before = 0, empty = 0;
  model_result_lines(0, before, empty);
  SQxConflictGroup group;
  ASSERT_TRUE(coordinator->get_conflict_group(0, group));
  EXPECT_EQ(run("var c = d.content.result; c.set_text(new TextDocument.Selection(c, new LinearRange(" +
                std::to_string(group.start) + ", 0)), 'choisi \u00e9\\nencore\\n')"),
            std::to_string(group.start + 17));
  gui_test::pump_until_idle();
  expect_model_follows();
  int64_t start = 0, length = 0;
  model_result_lines(0, start, length);
  ASSERT_TRUE(coordinator->get_conflict_group(0, group));
  const std::string shown = result_text();
  EXPECT_EQ(run("var k = d.conflicts[0]; var r = k.lines('result'); r.start + ',' + r.length"),
            std::to_string(start) + "," + std::to_string(length));
  EXPECT_EQ(run("d.conflicts[0].result_text"), shown.substr(size_t(group.start), size_t(group.length)));
  // The second conflict moved down by the lines typed above it.
  int64_t second = 0;
  model_result_lines(1, second, length);
  EXPECT_EQ(run("d.conflicts[1].lines('result').start"), std::to_string(second));
  EXPECT_EQ(run("d.conflicts[0].solution = 'line-left'"), "throws Error: Function not implemented");
}

TEST_F(ShownTextScript, ATransactionEditsTheResultEditorAsOneUndoStep) {
  open_merge();
  const std::string before = result_text();
  wxStyledTextCtrl* control = result_control();
  ASSERT_FALSE(control->CanUndo());
  int64_t conflict = 0, length = 0;
  model_result_lines(1, conflict, length);
  EXPECT_EQ(run("d.transaction(1, 2)"), "throws Error: only 1 parameter expected");
  EXPECT_EQ(run("d.transaction('f')"), "throws TypeError: expected a function as parameter 0");
  EXPECT_EQ(run("d.content.left.set_text(undefined, 'x')"), "throws Error: The functionality is not supported");
  // Two edits; the function's result is the call's: the end of the second
  // edit, the end of the text.
  const std::string end = run(
      "d.transaction(function (doc) { var c = doc.content.result;"
      " c.set_text(new TextDocument.Selection(c, new LinearRange(0, 0)), 'premi\u00e8re\\n');"
      " return c.set_text(new TextDocument.Selection(c, new LinearRange(c.length, 0)), 'fin \u00e9\\n'); })");
  const std::string edited = "premi\u00e8re\n" + before + "fin \u00e9\n";
  EXPECT_EQ(result_text(), edited);
  EXPECT_EQ(end, std::to_string(edited.size()));
  EXPECT_FALSE(panes[QxSlot::kResult]->IsFrozen());
  gui_test::pump_until_idle();
  expect_model_follows();
  EXPECT_EQ(run("d.conflicts[1].lines('result').start"), std::to_string(conflict + 1));
  // One step of the editor's history takes both edits back, byte for byte.
  panes[QxSlot::kResult]->result_editor()->undo();
  EXPECT_EQ(result_text(), before);
  EXPECT_FALSE(control->CanUndo());
  panes[QxSlot::kResult]->result_editor()->redo();
  EXPECT_EQ(result_text(), edited);
  panes[QxSlot::kResult]->result_editor()->undo();

  // A script exception keeps the edits made before it, as one step.
  EXPECT_EQ(run("d.transaction(function (doc) { var c = doc.content.result;"
                " c.set_text(new TextDocument.Selection(c, new LinearRange(0, 0)), 'un\\n');"
                " c.set_text(new TextDocument.Selection(c, new LinearRange(0, 0)), 'deux\\n');"
                " throw new Error('halte'); })"),
            "throws Error: halte");
  EXPECT_EQ(result_text(), "deux\nun\n" + before);
  EXPECT_FALSE(panes[QxSlot::kResult]->IsFrozen());
  panes[QxSlot::kResult]->result_editor()->undo();
  EXPECT_EQ(result_text(), before);
  EXPECT_FALSE(control->CanUndo());
  EXPECT_EQ(run("d.content.result.toString()"), before);
}

TEST_F(ShownTextScript, ANativeFailureInsideATransactionRollsItBackAndThawsTheEditor) {
  open_merge();
  const std::string before = result_text();
  const int32_t level = document->text_command_processor().transaction_level();
  coordinator->failing = true;
  coordinator->failing_editor.fail_at = 2;
  EXPECT_THROW(run("d.transaction(function (doc) { var c = doc.content.result;"
                   " c.set_text(new TextDocument.Selection(c, new LinearRange(0, 0)), 'un\\n');"
                   " c.set_text(new TextDocument.Selection(c, new LinearRange(0, 0)), 'deux\\n'); })"),
               std::runtime_error);
  coordinator->failing = false;
  // The first edit was recorded in the transaction as a step of the
  // document's undo processor: the rollback takes it back too. The editor
  // is thawed with its undo group closed: an edit after it is a step of its
  // own, undone alone.
  EXPECT_EQ(result_text(), before);
  // The model's lines went back with the text.
  EXPECT_EQ(coordinator->get_pane_end(QxSlot::kResult), panes[QxSlot::kResult]->get_line_count());
  EXPECT_EQ(coordinator->model().check_invariants(), "");
  EXPECT_FALSE(panes[QxSlot::kResult]->IsFrozen());
  EXPECT_EQ(document->text_command_processor().transaction_level(), level + 1);
  ASSERT_EQ(run("d.content.result.set_text(new TextDocument.Selection(d.content.result, new LinearRange(0, 0)),"
                " 'apr\u00e8s\\n')"),
            "7");
  EXPECT_EQ(result_text(), "apr\u00e8s\n" + before);
  ASSERT_TRUE(document->text_command_processor().Undo());
  EXPECT_EQ(result_text(), before);
  // The interpreter still runs.
  EXPECT_EQ(run("1 + 1"), "2");
}

TEST_F(ShownTextScript, SetTextOfTheWholeResultIsWhatTheSavedResultHolds) {
  open_merge(false);
  ASSERT_EQ(run("d.conflicts.length"), "0");
  const std::string wanted = accented(0, 5) + "r\u00e9sultat \u00e0 la main\n" + accented(5, 12, "fin ");
  std::string literal;
  for (char ch : wanted) literal += ch == '\n' ? std::string("\\n") : std::string(1, ch);
  EXPECT_EQ(run("d.content.result.set_text(undefined, '" + literal + "')"),
            std::to_string(wanted.size()));
  gui_test::pump_until_idle();
  EXPECT_EQ(result_text(), wanted);
  expect_model_follows();
  // Lengths and positions are the editor's bytes; a negative line is line
  // 0 wherever the caret stands.
  wxStyledTextCtrl* control = result_control();
  control->GotoLine(4);
  EXPECT_EQ(run("var c = d.content.result; [c.length, c.toString() === c.get_text(), c.line_from_position(" +
                std::to_string(control->PositionFromLine(6) + 3) + "), c.position_from_line(6),"
                " c.position_from_line(c.line_from_position(c.length)), c.position_from_line(-1)].join()"),
            std::to_string(wanted.size()) + ",true,6," + std::to_string(control->PositionFromLine(6)) + "," +
                std::to_string(wanted.size()) + ",0");
  // A read-only editor (as a read-only document or a result that failed
  // to load leaves it) would ignore the edit: refused, the text kept.
  control->SetReadOnly(true);
  EXPECT_EQ(run("d.content.result.set_text(undefined, 'x')"), "throws Error: Insufficient access rights");
  EXPECT_EQ(result_text(), wanted);
  control->SetReadOnly(false);
  // Saved through the document: the very bytes set.
  const std::string out = folder.path + "/merged.txt";
  SSourceDescription& output = document->get_full_options().options.source(QxSlot::kResult);
  output.set_url(make_local_url(QelDescStr(out.c_str(), -1, QelEncoding::utf8), false).get());
  output.output = true;
  SVqUserSettings settings;
  ASSERT_EQ(document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::result, &settings, &ui, nullptr).code(), QEL_OK);
  const std::string expected = file("expected.txt", wanted);
  int status = -1;
  (void)command_output("cmp " + shell_quoted(out) + " " + shell_quoted(expected), &status);
  EXPECT_EQ(status, 0) << command_output("diff " + shell_quoted(expected) + " " + shell_quoted(out));
}

TEST_F(ShownTextScript, TheSingleTextOfAnEditorIsItsEditablePane) {
  const std::string text = accented(0, 4);
  open(QxDocumentKind::kEdit, {file("one.txt", text)});
  // Its lines come from the editor that shows it; a range ending inside
  // the accented letter of line 1 (bytes 19 and 20) takes the whole letter.
  wxStyledTextCtrl* control = panes[0]->editor();
  EXPECT_EQ(run("var c = d.content.left; [c.line_from_position(" + std::to_string(control->PositionFromLine(2)) +
                "), c.position_from_line(4), c.line_from_position(c.length)].join()"),
            "2," + std::to_string(text.size()) + ",4");
  EXPECT_EQ(run("c.set_text(new TextDocument.Selection(c, new LinearRange(17, 3)), 'X')"), "18");
  const std::string edited = utf8_of(panes[0]->result_editor()->get_text());
  EXPECT_EQ(edited, "ligne 0 \u00e9\nligne X\n" + accented(2, 4));
  EXPECT_EQ(run("c.toString()"), edited);
  EXPECT_EQ(coordinator->get_pane_end(0), panes[0]->get_line_count());
}

}  // namespace
