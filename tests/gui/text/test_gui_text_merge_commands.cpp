// The merge commands of a text page over real panes of real merges: each
// resolution's result lines, kinds and ranges; every conflict resolved
// with left, right or left then right saved byte for byte as git
// merge-file writes --ours, --theirs and --union; one undo for a request
// that meets three conflicts and for typed lines; the question before
// hand-edited results are overwritten; orphans, the ancestor in a two-way
// merge and the enabling of the commands; the context menus and the fly-by
// tools of a side; the conflict marks of the result pane.
#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/stc/stc.h>

#include <functional>

#include "common/command_output.h"
#include "documents/doc_document_type.h"
#include "documents/doc_kind.h"
#include "documents/doc_outputs.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_options.h"
#include "gui/text/gui_text_commands.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/text/qx_text_diff_coordinator.h"
#include "gui_common/gui_test.h"
#include "tests/gui/text/text_viewer_test_util.h"

namespace {

using text_test::utf8_of;
using text_test::numbered;

// The text with line `line` ("line <n>\n") replaced.
std::string with(std::string text, int line, const std::string& now) {
  const std::string old = "line " + std::to_string(line) + "\n";
  const size_t at = text.find(old);
  if (at != std::string::npos) text.replace(at, old.size(), now);
  return text;
}

// The text without its final line end.
std::string unterminated(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

int32_t id(const char16_t* name) { return qx_resolve_xrc_id(QelDescStr(name)); }

// An event sink of the coordinator answering the hand-edit question.
class Sink final : public QxDiffCoordinator::UiEvents {
 public:
  bool confirm_discard_hand_edits(int32_t, int32_t) override {
    ++asked;
    return agree;
  }
  int asked = 0;
  bool agree = true;
};

class MergeCommands : public text_test::ShownTextTest {
 protected:
  // A merge's result goes to merged.txt (a result pane without an output
  // shows its empty view, which hands every command to the base).
  void open(int32_t kind, std::vector<std::string> files) {
    if (kind == QxDocumentKind::kMerge2 || kind == QxDocumentKind::kMerge3) {
      files.resize(3);
      files.push_back((dir / "merged.txt").string());
    }
    ShownTextTest::open(kind, files);
    coordinator->add_ui_events(&sink);
  }
  void open_merge3(const std::string& left, const std::string& right, const std::string& base) {
    paths = {file("left.txt", left), file("right.txt", right), file("base.txt", base)};
    open(QxDocumentKind::kMerge3, paths);
  }
  // The pane becomes the page's current pane with its caret on the line
  // (or everything selected with line -1).
  void focus(int32_t pane, int64_t line) {
    page->set_current_object(panes[pane]->get_applicative_object());
    wxStyledTextCtrl* editor = panes[pane]->editor();
    if (line < 0)
      editor->SelectAll();
    else
      editor->GotoLine(int(line));
  }
  QelVariant run(const char16_t* command, int32_t pane = QxSlot::kResult) {
    return coordinator->execute_command(pane, id(command));
  }
  bool enabled(const char16_t* command, int32_t pane = QxSlot::kResult) {
    return coordinator->query_command_state(pane, id(command), nullptr);
  }
  std::string text(int32_t pane) { return utf8_of(panes[pane]->result_editor()->get_text()); }
  // The result pane made current and focused for keys; its editor.
  wxStyledTextCtrl* focused_result_editor() {
    page->set_current_object(panes[QxSlot::kResult]->get_applicative_object());
    wxStyledTextCtrl* editor = panes[QxSlot::kResult]->editor();
    editor->SetFocus();
    return editor;
  }
  QxDiffSpanGroup* conflict(int32_t index) { return coordinator->model().find_group_by_conflict(index); }
  // The group's lines in the result pane, as text.
  std::string result_lines(QxDiffSpanGroup* group) {
    int64_t start = 0, length = 0;
    if (!group->get_range(QxSlot::kResult, start, length)) return "<absent>";
    QxTextDiffCoordinator::SLinesRequest request;
    request.first = start;
    request.count = length;
    return length ? utf8_of(panes[QxSlot::kResult]->get_lines_text(request)) : std::string();
  }
  // The result saved through the document; its path.
  std::string save() {
    const std::string out = (dir / "merged.txt").string();
    SSourceDescription& output = document->get_full_options().options.source(QxSlot::kResult);
    output.set_url(make_local_url(QelDescStr(out.c_str(), -1, QelEncoding::utf8), false).get());
    output.output = true;
    SVqUserSettings settings;
    EXPECT_EQ(document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::result, &settings, &ui, nullptr).code(),
              QEL_OK);
    return out;
  }
  std::string git_merge(const std::string& mode) {
    return command_output("git merge-file -p " + mode + " " + shell_quoted(paths[0]) + " " + shell_quoted(paths[2]) +
                          " " + shell_quoted(paths[1]));
  }

  // A merge of two conflicts: each resolution, undo, redo, unresolving and
  // a reload leave the conflict marks where unresolved conflicts start.
  void check_conflict_marks();

  Sink sink;
  // A second sink a test may register too.
  Sink second_sink;
  std::vector<std::string> paths;
};

// One conflict: left "left 10", right "right 10" and "right 10 bis", and
// a second one whose left side removed its line.
const std::string kBase = numbered(0, 30);
const std::string kLeft = with(with(kBase, 10, "left 10\n"), 20, "");
const std::string kRight = with(with(kBase, 10, "right 10\nright 10 bis\n"), 20, "right 20\n");

TEST_F(MergeCommands, EachResolutionWritesItsLinesWithItsKindsAndRange) {
  open_merge3(kLeft, kRight, kBase);
  ASSERT_EQ(coordinator->get_unresolved_conflict_count(), 2u);
  struct Case {
    const char* name;
    const char16_t* command;
    std::string lines;
    int32_t level, by, second;
    bool in_line;
    uint8_t kind;  // of the written lines in the result pane (4: any)
  };
  const int32_t L = QxSlot::kLeft, R = QxSlot::kRight, N = QX_NO_PANE;
  const Case cases[] = {
      {"left", u"ID_MERGE_RESOLVE_CONFLICT_L", "left 10\n", 1, L, N, false, 4},
      {"right", u"ID_MERGE_RESOLVE_CONFLICT_R", "right 10\nright 10 bis\n", 1, R, N, false, 4},
      {"left then right", u"ID_MERGE_RESOLVE_CONFLICT_LR", "left 10\nright 10\nright 10 bis\n", 1, L, R, false,
       QxTextLineKind::kInserted},
      {"right then left", u"ID_MERGE_RESOLVE_CONFLICT_RL", "right 10\nright 10 bis\nleft 10\n", 1, R, L, false,
       QxTextLineKind::kInserted},
      {"ancestor", u"ID_MERGE_RESOLVE_CONFLICT_O", "line 10\n", 1, QxSlot::kAncestor, N, false, 4},
      {"unresolve", u"ID_MERGE_RESOLVE_CONFLICT_NONE", "", 2, N, N, false, 4},
  };
  QxDiffSpanGroup* group = conflict(0);
  ASSERT_NE(group, nullptr);
  int64_t start = 0, length = 0;
  ASSERT_TRUE(group->get_range(QxSlot::kResult, start, length));
  const int64_t where = start;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    focus(QxSlot::kResult, where);
    run(c.command);
    EXPECT_EQ(result_lines(group), c.lines);
    EXPECT_EQ(group->conflict_level, c.level);
    EXPECT_EQ(group->resolved_by, c.by);
    EXPECT_EQ(group->resolved_by_second, c.second);
    EXPECT_EQ(group->merged_in_line, c.in_line);
    ASSERT_TRUE(group->get_range(QxSlot::kResult, start, length));
    EXPECT_EQ(start, where);
    if (c.kind != 4) {
      for (int64_t line = start; line < start + length; ++line)
        EXPECT_EQ(coordinator->model().span_at(QxSlot::kResult, line)->kinds[QxSlot::kResult], c.kind) << line;
    } else if (c.level == 1) {
      // One side: each written line keeps its kind in the side's pane.
      int64_t from = 0, count = 0;
      ASSERT_TRUE(group->get_range(c.by, from, count));
      ASSERT_EQ(count, length);
      for (int64_t k = 0; k < length; ++k)
        EXPECT_EQ(coordinator->model().span_at(QxSlot::kResult, start + k)->kinds[QxSlot::kResult],
                  coordinator->model().span_at(c.by, from + k)->kinds[c.by])
            << k;
    }
    EXPECT_EQ(coordinator->model().check_invariants(), "");
    // The result pane's text is the model's: one line per model line.
    EXPECT_EQ(panes[QxSlot::kResult]->get_line_count(), coordinator->get_pane_end(QxSlot::kResult));
  }
  // In line, inclusive: the document's merge of all sides, no difference
  // kind, resolved in line and inclusively.
  focus(QxSlot::kResult, where);
  run(u"ID_MERGE_RESOLVE_CONFLICT_INLINE");
  EXPECT_EQ(group->conflict_level, 1);
  EXPECT_TRUE(group->merged_in_line);
  EXPECT_TRUE(group->merged_inclusively);
  const std::string merged = result_lines(group);
  EXPECT_NE(merged.find("right"), std::string::npos) << merged;
  // The document's merge of the sides in the order left, ancestor, right.
  const int32_t order[3] = {QxSlot::kLeft, QxSlot::kAncestor, QxSlot::kRight};
  bool ends = false;
  QelDescStr wanted;
  ASSERT_EQ(document->merge_text_of_range_ordered(nullptr, group->conflict_index, order, 3, QelLCSDiff::SConflict(),
                                                  ends, true, wanted),
            QEL_OK);
  EXPECT_EQ(merged, utf8_of(wanted));
  ASSERT_TRUE(group->get_range(QxSlot::kResult, start, length));
  EXPECT_GT(length, 0);
  for (int64_t line = start; line < start + length; ++line)
    EXPECT_EQ(coordinator->model().span_at(QxSlot::kResult, line)->kinds[QxSlot::kResult], QxTextLineKind::kNone);
  // Left over an empty left range: resolved, no lines.
  QxDiffSpanGroup* removed = conflict(1);
  ASSERT_NE(removed, nullptr);
  ASSERT_TRUE(removed->get_range(QxSlot::kResult, start, length));
  focus(QxSlot::kResult, start);
  run(u"ID_MERGE_RESOLVE_CONFLICT_L");
  EXPECT_EQ(removed->conflict_level, 1);
  EXPECT_EQ(result_lines(removed), "");
  EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 0u);
  EXPECT_TRUE(coordinator->is_merge_complete());
  EXPECT_EQ(coordinator->model().check_invariants(), "");
}

TEST_F(MergeCommands, OneSideLeavesOutTheAncestorLinesItsPaneShows) {
  // The left side removed line 20, the right changed it: with the
  // ancestor's lines shown, the left pane holds "line 20" in the conflict
  // for the ancestor; resolving with left writes none of it.
  open_merge3(kLeft, kRight, kBase);
  ASSERT_TRUE(coordinator->set_ancestor_lines_hidden(false));
  QxDiffSpanGroup* removed = conflict(1);
  ASSERT_NE(removed, nullptr);
  int64_t start = 0, length = 0;
  ASSERT_TRUE(removed->get_range(QxSlot::kLeft, start, length));
  ASSERT_EQ(length, 1);
  EXPECT_EQ(coordinator->model().span_at(QxSlot::kLeft, start)->kinds[QxSlot::kLeft], QxTextLineKind::kDeleted);
  focus(QxSlot::kLeft, start);
  run(u"ID_MERGE_RESOLVE_CONFLICT_L", QxSlot::kLeft);
  EXPECT_EQ(removed->conflict_level, 1);
  EXPECT_EQ(result_lines(removed), "");
  // Left then right: the right side's line alone.
  run(u"ID_MERGE_RESOLVE_CONFLICT_LR", QxSlot::kLeft);
  EXPECT_EQ(result_lines(removed), "right 20\n");
  EXPECT_EQ(coordinator->model().check_invariants(), "");
}

TEST_F(MergeCommands, AnInLineMergeTheDocumentCannotMakeChangesNothing) {
  open_merge3(kLeft, kRight, kBase);
  QxDiffSpanGroup* group = conflict(0);
  ASSERT_NE(group, nullptr);
  // A group the document knows no conflict of.
  group->conflict_index = -1;
  int64_t start = 0, length = 0;
  ASSERT_TRUE(group->get_range(QxSlot::kResult, start, length));
  const std::string before = text(QxSlot::kResult);
  focus(QxSlot::kResult, start);
  run(u"ID_MERGE_RESOLVE_CONFLICT_INLINE");
  EXPECT_EQ(text(QxSlot::kResult), before);
  EXPECT_EQ(group->conflict_level, 2);
  EXPECT_FALSE(group->merged_in_line);
  // The failed command was not kept: an undo finds nothing but the empty
  // transaction the request left open.
  QxCommandProcessor* processor = document->get_command_processor();
  (void)processor->Undo();
  EXPECT_EQ(text(QxSlot::kResult), before);
  EXPECT_FALSE(processor->CanUndo());
  EXPECT_FALSE(processor->CanRedo());
  EXPECT_EQ(coordinator->model().check_invariants(), "");
}

TEST_F(MergeCommands, EveryConflictResolvedSavesWhatGitMergeFileWrites) {
  struct Triple {
    const char* name;
    std::string left, right, base;
    bool union_agrees;
  };
  const std::string base = numbered(0, 60);
  const Triple triples[] = {
      {"changes and a removal", with(with(with(base, 3, "left 3\n"), 15, "left 15\n"), 40, ""),
       with(with(base, 15, "right 15\nright 15 bis\n"), 40, "right 40\n"), base, true},
      {"first and last lines", with(with(base, 0, "left 0\n"), 59, "left 59\n"),
       with(with(base, 0, "right 0\n"), 59, "right 59\n"), base, true},
      {"insertions at one place", with(base, 30, "line 30\nleft a\nleft b\n"), with(base, 30, "line 30\nright a\n"),
       base, true},
      {"one side only, no conflict", with(base, 7, "left 7\n"), with(base, 50, "right 50\n"), base, true},
      // The last line without a line end: a resolution writes none either.
      {"no final line end", unterminated(with(base, 59, "left 59\n")), unterminated(with(base, 59, "right 59\n")),
       unterminated(base), true},
      {"no final line end on the left", unterminated(with(base, 59, "left 59\n")), with(base, 59, "right 59\n"), base,
       true},
      {"no final line end on the right", with(base, 59, "left 59\n"), unterminated(with(base, 59, "right 59\n")), base,
       true},
      {"no final line end in the ancestor", with(base, 59, "left 59\n"), with(base, 59, "right 59\n"),
       unterminated(base), true},
      {"one unterminated line each", "left", "right", "base", true},
  };
  struct Mode {
    const char16_t* command;
    const char* git;
  };
  const Mode modes[] = {{u"ID_MERGE_RESOLVE_CONFLICT_L", "--ours"},
                        {u"ID_MERGE_RESOLVE_CONFLICT_R", "--theirs"},
                        {u"ID_MERGE_RESOLVE_CONFLICT_LR", "--union"}};
  for (const Triple& triple : triples) {
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(triple.name) + " " + mode.git);
      if (std::string(mode.git) == "--union" && !triple.union_agrees) continue;
      open_merge3(triple.left, triple.right, triple.base);
      // As many conflicts as git marks.
      const std::string marked = git_merge("");
      size_t markers = 0;
      for (size_t at = marked.find("<<<<<<<"); at != std::string::npos; at = marked.find("<<<<<<<", at + 1))
        ++markers;
      ASSERT_EQ(coordinator->get_unresolved_conflict_count(), markers);
      focus(QxSlot::kResult, -1);
      run(mode.command);
      EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 0u);
      const std::string out = save();
      const std::string expected = file("expected.txt", git_merge(mode.git));
      int status = -1;
      (void)command_output("cmp " + shell_quoted(out) + " " + shell_quoted(expected), &status);
      EXPECT_EQ(status, 0) << command_output("diff " + shell_quoted(expected) + " " + shell_quoted(out));
      close();
    }
  }
}

// Every pane marks the place of each unresolved conflict, on the
// conflict's own first line; a resolved conflict leaves no mark, in the
// result neither on its lines nor on the line after them, through undo,
// redo, unresolving and a reload of the views.
TEST_F(MergeCommands, OnlyUnresolvedConflictsAreMarkedInTheResultEachOnItsOwnLine) {
  // Conflicts at both ends of the texts, the last without a final line end.
  const std::string base = unterminated(numbered(0, 10));
  const std::string left = with(with(base + "\n", 0, "left 0\n"), 9, "left 9");
  const std::string right = with(with(base + "\n", 0, "right 0\n"), 9, "right 9");
  for (const int32_t kind : {QxDocumentKind::kMerge3, QxDocumentKind::kMerge2, int32_t(0)}) {
    SCOPED_TRACE(kind);
    close();
    if (kind == 0) {
      open_merge3(left, right, base);
    } else if (kind == QxDocumentKind::kMerge3) {
      open_merge3(kLeft, kRight, kBase);
      const std::string merged = command_output("diff3 -m " + shell_quoted(paths[0]) + " " + shell_quoted(paths[2]) +
                                                " " + shell_quoted(paths[1]));
      size_t blocks = 0;
      for (size_t at = merged.find("\n<<<<<<<"); at != std::string::npos; at = merged.find("\n<<<<<<<", at + 1))
        ++blocks;
      ASSERT_EQ(blocks, 2u) << merged;
    } else {
      open(kind, {file("left.txt", kLeft), file("right.txt", kRight)});
    }
    check_conflict_marks();
  }
}

void MergeCommands::check_conflict_marks() {
  ASSERT_EQ(coordinator->get_unresolved_conflict_count(), 2u);
  const auto marked = [&](int32_t pane) {
    std::vector<int64_t> lines;
    wxStyledTextCtrl* editor = panes[pane]->editor();
    for (int line = 0; line < editor->GetLineCount(); ++line)
      if (editor->MarkerGet(line) & (1 << QxTextDiffViewer::kConflictMarker)) lines.push_back(line);
    return lines;
  };
  const auto unresolved_starts = [&](int32_t pane = QxSlot::kResult) {
    std::vector<int64_t> lines;
    for (QxDiffSpanGroup* group : coordinator->model().conflict_set(pane)) {
      int64_t start = 0, length = 0;
      if (group->conflict_level == 2 && group->get_range(pane, start, length) &&
          start < panes[pane]->editor()->GetLineCount())
        lines.push_back(start);
    }
    return lines;
  };
  std::vector<int32_t> sources = {QxSlot::kLeft, QxSlot::kRight};
  if (panes[QxSlot::kAncestor]) sources.push_back(QxSlot::kAncestor);
  // Every marker of every line of the result pane.
  const auto markers = [&] {
    std::vector<int> all;
    wxStyledTextCtrl* editor = panes[QxSlot::kResult]->editor();
    for (int line = 0; line < editor->GetLineCount(); ++line) all.push_back(editor->MarkerGet(line));
    return all;
  };
  const std::vector<int> initial = markers();
  for (const int32_t pane : sources) {
    SCOPED_TRACE(pane);
    ASSERT_EQ(marked(pane).size(), 2u);
    ASSERT_EQ(marked(pane), unresolved_starts(pane));
  }
  ASSERT_EQ(marked(QxSlot::kResult), unresolved_starts());
  ASSERT_EQ(unresolved_starts().size(), 2u);
  QxCommandProcessor* processor = document->get_command_processor();
  const auto at_first = [&](const char16_t* command) {
    int64_t start = 0, length = 0;
    ASSERT_TRUE(conflict(0)->get_range(QxSlot::kResult, start, length));
    focus(QxSlot::kResult, start);
    run(command);
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    size_t unresolved;
    bool as_at_first = false;  // every marker of the result as when opened
  };
  const Step steps[] = {
      {"left", [&] { at_first(u"ID_MERGE_RESOLVE_CONFLICT_L"); }, 1},
      {"undo", [&] { ASSERT_TRUE(processor->Undo()); }, 2, true},
      {"redo", [&] { ASSERT_TRUE(processor->Redo()); }, 1},
      {"unresolve", [&] { at_first(u"ID_MERGE_RESOLVE_CONFLICT_NONE"); }, 2, true},
      {"right over none", [&] { at_first(u"ID_MERGE_RESOLVE_CONFLICT_R"); }, 1},
      {"left then right over right", [&] { at_first(u"ID_MERGE_RESOLVE_CONFLICT_LR"); }, 1},
      {"undo to right", [&] { ASSERT_TRUE(processor->Undo()); }, 1},
      {"in line", [&] { at_first(u"ID_MERGE_RESOLVE_CONFLICT_INLINE"); }, 1},
      {"work taken and views loaded again",
       [&] {
         ASSERT_EQ(document->take_result_from_editor().code(), QEL_OK);
         coordinator->on_document_loaded(document.get());
       },
       1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    gui_test::pump_until_idle();
    EXPECT_EQ(coordinator->get_unresolved_conflict_count(), step.unresolved);
    EXPECT_EQ(marked(QxSlot::kResult), unresolved_starts());
    EXPECT_EQ(unresolved_starts().size(), step.unresolved);
    for (const int32_t pane : sources) {
      SCOPED_TRACE(pane);
      EXPECT_EQ(marked(pane), unresolved_starts(pane));
      EXPECT_EQ(marked(pane).size(), step.unresolved);
    }
    if (step.as_at_first) {
      EXPECT_EQ(markers(), initial);
    }
  }
}

TEST_F(MergeCommands, OneUndoTakesBackARequestOverThreeConflictsAndRedoRepeatsIt) {
  const std::string base = numbered(0, 40);
  std::string left = base, right = base;
  for (int line : {5, 15, 25}) {
    left = with(left, line, "left " + std::to_string(line) + "\n");
    right = with(right, line, "right " + std::to_string(line) + "\nmore\n");
  }
  open_merge3(left, right, base);
  ASSERT_EQ(coordinator->get_unresolved_conflict_count(), 3u);
  const std::string before = text(QxSlot::kResult);
  QxCommandProcessor* processor = document->get_command_processor();
  EXPECT_FALSE(processor->CanUndo());
  focus(QxSlot::kResult, -1);
  run(u"ID_MERGE_RESOLVE_CONFLICT_RL");
  const std::string resolved = text(QxSlot::kResult);
  EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 0u);
  EXPECT_NE(resolved.find("right 15\nmore\nleft 15\n"), std::string::npos);
  ASSERT_TRUE(processor->CanUndo());
  ASSERT_TRUE(processor->Undo());
  EXPECT_EQ(text(QxSlot::kResult), before);
  EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 3u);
  for (int32_t k = 0; k < 3; ++k) {
    int64_t start = 0, length = -1;
    ASSERT_TRUE(conflict(k)->get_range(QxSlot::kResult, start, length));
    EXPECT_EQ(length, 0) << k;
  }
  EXPECT_EQ(panes[QxSlot::kResult]->get_line_count(), coordinator->get_pane_end(QxSlot::kResult));
  EXPECT_EQ(coordinator->model().check_invariants(), "");
  EXPECT_FALSE(processor->CanUndo());
  ASSERT_TRUE(processor->Redo());
  EXPECT_EQ(text(QxSlot::kResult), resolved);
  EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 0u);
  EXPECT_EQ(result_lines(conflict(2)), "right 25\nmore\nleft 25\n");
  EXPECT_EQ(coordinator->model().check_invariants(), "");
  // And back again: the swaps alternate without recomputing.
  ASSERT_TRUE(processor->Undo());
  EXPECT_EQ(text(QxSlot::kResult), before);
}

TEST_F(MergeCommands, ThreeTypedLinesGoWithOneUndoTextAndModelTogether) {
  open_merge3(kLeft, kRight, kBase);
  const std::string before = text(QxSlot::kResult);
  const int64_t lines = coordinator->get_pane_end(QxSlot::kResult);
  wxStyledTextCtrl* editor = focused_result_editor();
  editor->GotoLine(2);
  gui_test::pump_until_idle();
  gui_test::Input::type(wxS("one"));
  gui_test::Input::key(WXK_RETURN);
  gui_test::Input::type(wxS("two"));
  gui_test::Input::key(WXK_RETURN);
  gui_test::Input::type(wxS("three"));
  gui_test::Input::key(WXK_RETURN);
  ASSERT_EQ(coordinator->get_pane_end(QxSlot::kResult), lines + 3);
  EXPECT_EQ(text(QxSlot::kResult).find("one\ntwo\nthree\n"), before.find("line 2\n"));
  QxCommandProcessor* processor = document->get_command_processor();
  ASSERT_TRUE(processor->Undo());
  EXPECT_EQ(text(QxSlot::kResult), before);
  EXPECT_EQ(coordinator->get_pane_end(QxSlot::kResult), lines);
  EXPECT_EQ(coordinator->model().check_invariants(), "");
  ASSERT_TRUE(processor->Redo());
  EXPECT_EQ(coordinator->get_pane_end(QxSlot::kResult), lines + 3);
  EXPECT_EQ(panes[QxSlot::kResult]->get_line_count(), lines + 3);
}

TEST_F(MergeCommands, HandEditsAskTheSinksOnceAndARefusalChangesNothing) {
  open_merge3(kLeft, kRight, kBase);
  QxDiffSpanGroup* group = conflict(0);
  int64_t start = 0, length = 0;
  ASSERT_TRUE(group->get_range(QxSlot::kResult, start, length));
  focus(QxSlot::kResult, start);
  run(u"ID_MERGE_RESOLVE_CONFLICT_L");
  EXPECT_EQ(sink.asked, 0);
  // A typed line inside the resolved conflict.
  wxStyledTextCtrl* editor = panes[QxSlot::kResult]->editor();
  editor->SetFocus();
  editor->GotoLine(int(start));
  gui_test::pump_until_idle();
  gui_test::Input::type(wxS("typed"));
  gui_test::Input::key(WXK_RETURN);
  EXPECT_TRUE(group->hand_edited);
  const std::string edited = text(QxSlot::kResult);
  sink.agree = false;
  focus(QxSlot::kResult, start);
  run(u"ID_MERGE_RESOLVE_CONFLICT_R");
  EXPECT_EQ(sink.asked, 1);
  EXPECT_EQ(text(QxSlot::kResult), edited);
  EXPECT_EQ(group->resolved_by, QxSlot::kLeft);
  sink.agree = true;
  run(u"ID_MERGE_RESOLVE_CONFLICT_R");
  EXPECT_EQ(sink.asked, 2);
  EXPECT_EQ(result_lines(group), "right 10\nright 10 bis\n");
  EXPECT_FALSE(group->hand_edited);
  // Two conflicts edited by hand in one selection: every sink is asked
  // once for the whole request.
  focus(QxSlot::kResult, -1);
  run(u"ID_MERGE_RESOLVE_CONFLICT_R");
  for (int32_t k = 0; k < 2; ++k) {
    ASSERT_TRUE(conflict(k)->get_range(QxSlot::kResult, start, length));
    editor->SetFocus();
    editor->GotoLine(int(start));
    gui_test::pump_until_idle();
    gui_test::Input::type(wxS("typed"));
    gui_test::Input::key(WXK_RETURN);
    ASSERT_TRUE(conflict(k)->hand_edited) << k;
  }
  Sink& second = second_sink;
  coordinator->add_ui_events(&second);
  const int asked = sink.asked;
  focus(QxSlot::kResult, -1);
  run(u"ID_MERGE_RESOLVE_CONFLICT_L");
  EXPECT_EQ(sink.asked, asked + 1);
  EXPECT_EQ(second.asked, 1);
  EXPECT_EQ(result_lines(conflict(0)), "left 10\n");
  EXPECT_EQ(conflict(1)->resolved_by, QxSlot::kLeft);
  EXPECT_EQ(coordinator->model().check_invariants(), "");
}

TEST_F(MergeCommands, EnablingFollowsTheKindTheSelectionAndThePosition) {
  // With changes the left side alone made before and after the conflicts.
  open_merge3(with(with(kLeft, 3, "left 3\n"), 25, "left 25\n"), kRight, kBase);
  QxDiffSpanGroup* group = conflict(0);
  int64_t start = 0, length = 0;
  ASSERT_TRUE(group->get_range(QxSlot::kResult, start, length));
  focus(QxSlot::kResult, start);
  EXPECT_TRUE(enabled(u"ID_MERGE_RESOLVE_CONFLICT_L"));
  EXPECT_TRUE(enabled(u"ID_MERGE_RESOLVE_CONFLICT_O"));
  EXPECT_TRUE(enabled(u"ID_MERGE_RESOLVE_CONFLICT_INLINE_L"));
  // Orphans are the two-way kinds'.
  EXPECT_FALSE(enabled(u"ID_MERGE_RESOLVE_CONFLICT_KEEP_ORPHANS"));
  EXPECT_FALSE(enabled(u"ID_MERGE_RESOLVE_CONFLICT_NONE"));
  run(u"ID_MERGE_RESOLVE_CONFLICT_L");
  EXPECT_FALSE(enabled(u"ID_MERGE_RESOLVE_CONFLICT_L"));
  EXPECT_TRUE(enabled(u"ID_MERGE_RESOLVE_CONFLICT_NONE"));
  run(u"ID_MERGE_RESOLVE_CONFLICT_NONE");
  EXPECT_EQ(group->conflict_level, 2);
  EXPECT_FALSE(enabled(u"ID_MERGE_RESOLVE_CONFLICT_NONE"));
  EXPECT_TRUE(enabled(u"ID_MERGE_RESOLVE_CONFLICT_L"));
  // Navigation: nothing after the last difference, nothing before the first.
  QxDiffSpanGroup* last = coordinator->model().find_last_group(QxSlot::kLeft, 0);
  ASSERT_EQ(coordinator->model().difference_set(QxSlot::kLeft, QxSlot::kAncestor).size(), 2u);
  ASSERT_NE(last, nullptr);
  ASSERT_TRUE(last->get_range(QxSlot::kLeft, start, length));
  focus(QxSlot::kLeft, start);
  EXPECT_FALSE(enabled(u"ID_GOTO_NEXT_DIFF", QxSlot::kLeft));
  EXPECT_TRUE(enabled(u"ID_GOTO_PREV_DIFF", QxSlot::kLeft));
  focus(QxSlot::kLeft, start - 1);
  EXPECT_TRUE(enabled(u"ID_GOTO_NEXT_DIFF", QxSlot::kLeft));
  focus(QxSlot::kLeft, 0);
  EXPECT_FALSE(enabled(u"ID_GOTO_PREV_DIFF", QxSlot::kLeft));
  run(u"ID_GOTO_NEXT_CONFLICT", QxSlot::kLeft);
  ASSERT_TRUE(conflict(0)->get_range(QxSlot::kLeft, start, length));
  EXPECT_EQ(panes[QxSlot::kLeft]->get_current_line(), start);
  // The view options carry their check marks; go to line is always on.
  int32_t check = -1;
  EXPECT_TRUE(coordinator->query_command_state(QxSlot::kLeft, id(u"ID_OPTIONS_SHOW_LINE_NUMBERS"), &check));
  const int32_t shown = options->display.show_line_numbers ? 1 : 0;
  EXPECT_EQ(check, shown);
  EXPECT_TRUE(enabled(u"ID_EDIT_GOTO_LINE"));
  // Running a view option toggles it through the document, and back.
  for (const int32_t wanted : {1 - shown, shown}) {
    run(u"ID_OPTIONS_SHOW_LINE_NUMBERS", QxSlot::kLeft);
    EXPECT_TRUE(coordinator->query_command_state(QxSlot::kLeft, id(u"ID_OPTIONS_SHOW_LINE_NUMBERS"), &check));
    EXPECT_EQ(check, wanted);
  }
}

TEST_F(MergeCommands, EachViewOptionsCheckMarkIsItsOwnOption) {
  open_merge3(kLeft, kRight, kBase);
  focus(QxSlot::kResult, 0);
  using Display = STextDisplayOptions;
  using Comparison = decltype(QxBvTextDiffOptions::comparison);
  struct Case {
    const char16_t* command;
    bool Comparison::*compared;  // the comparison option, or null
    bool Display::*shown;        // else the display option
    bool ticked_when;            // the mark's value when the option is set
  };
  const Case cases[] = {
      {u"ID_OPTIONS_IGNORE_WS_START", &Comparison::match_whitespaces_at_start, nullptr, false},
      {u"ID_OPTIONS_IGNORE_WS_MIDDLE", &Comparison::match_whitespaces_in_middle, nullptr, false},
      {u"ID_OPTIONS_IGNORE_WS_END", &Comparison::match_whitespaces_at_end, nullptr, false},
      {u"ID_OPTIONS_BLANK_LINES_EMPTY", &Comparison::blank_lines_as_empty_lines, nullptr, true},
      {u"ID_OPTIONS_IGNORE_CASE", &Comparison::match_case, nullptr, false},
      {u"ID_OPTIONS_IGNORE_EOL", &Comparison::match_line_endings, nullptr, false},
      {u"ID_OPTIONS_SHOW_SPACES", nullptr, &Display::display_white_spaces, true},
      {u"ID_OPTIONS_SHOW_EOL", nullptr, &Display::display_line_endings, true},
      {u"ID_OPTIONS_SHOW_LINE_NUMBERS", nullptr, &Display::show_line_numbers, true},
      {u"ID_OPTIONS_WRAP_LINES", nullptr, &Display::wrap_lines, true},
  };
  auto option = [&](const Case& c) {
    SQxBivaneAllDocumentsOptions* all = document->get_all_documents_options();
    return c.compared ? get_text_document_options(*all)->comparison.*c.compared : all->display.*c.shown;
  };
  for (const Case& c : cases) {
    const std::string name = utf8_of(QelDescStr(c.command));
    SCOPED_TRACE(name);
    for (int round = 0; round < 2; ++round) {
      const bool before = option(c);
      int32_t check = -1;
      EXPECT_TRUE(coordinator->query_command_state(QxSlot::kResult, id(c.command), &check));
      EXPECT_EQ(check, before == c.ticked_when ? 1 : 0);
      run(c.command);
      EXPECT_NE(option(c), before);
    }
  }
}

TEST_F(MergeCommands, TwoWayMergesHaveOrphansAndNoAncestor) {
  // Left removed line 8 (an orphan: the right side alone has lines) and
  // both changed line 20.
  const std::string base = numbered(0, 30);
  const std::string left = with(with(base, 8, ""), 20, "left 20\n");
  const std::string right = with(base, 20, "right 20\n");
  paths = {file("left.txt", left), file("right.txt", right)};
  open(QxDocumentKind::kMerge2, paths);
  const std::vector<QxDiffSpanGroup*> groups = coordinator->model().conflict_set(QxSlot::kResult);
  ASSERT_EQ(groups.size(), 2u);
  const std::string before = text(QxSlot::kResult);
  // The ancestor: nothing, never enabled.
  focus(QxSlot::kResult, -1);
  EXPECT_FALSE(enabled(u"ID_MERGE_RESOLVE_CONFLICT_O"));
  run(u"ID_MERGE_RESOLVE_CONFLICT_O");
  EXPECT_EQ(text(QxSlot::kResult), before);
  EXPECT_FALSE(document->get_command_processor()->CanUndo());
  // Keep orphans: the orphan takes its non-empty side, the two-sided
  // conflict stays unresolved.
  EXPECT_TRUE(enabled(u"ID_MERGE_RESOLVE_CONFLICT_KEEP_ORPHANS"));
  run(u"ID_MERGE_RESOLVE_CONFLICT_KEEP_ORPHANS");
  EXPECT_EQ(groups[0]->conflict_level, 1);
  EXPECT_EQ(groups[0]->resolved_by, QxSlot::kRight);
  EXPECT_EQ(result_lines(groups[0]), "line 8\n");
  EXPECT_EQ(groups[1]->conflict_level, 2);
  EXPECT_EQ(result_lines(groups[1]), "");
  // Remove orphans: the empty side.
  run(u"ID_MERGE_RESOLVE_CONFLICT_REMOVE_ORPHANS");
  EXPECT_EQ(groups[0]->resolved_by, QxSlot::kLeft);
  EXPECT_EQ(result_lines(groups[0]), "");
  EXPECT_EQ(groups[1]->conflict_level, 2);
  // In line over both sides of a two-way conflict.
  int64_t start = 0, length = 0;
  ASSERT_TRUE(groups[1]->get_range(QxSlot::kResult, start, length));
  focus(QxSlot::kResult, start);
  EXPECT_TRUE(enabled(u"ID_MERGE_RESOLVE_CONFLICT_INLINE"));
  EXPECT_FALSE(enabled(u"ID_MERGE_RESOLVE_CONFLICT_INLINE_L"));
  run(u"ID_MERGE_RESOLVE_CONFLICT_INLINE");
  EXPECT_EQ(groups[1]->conflict_level, 1);
  EXPECT_TRUE(groups[1]->merged_in_line);
  // All sides of a two-way merge: left, then right.
  const int32_t order[2] = {QxSlot::kLeft, QxSlot::kRight};
  bool ends = false;
  QelDescStr wanted;
  ASSERT_EQ(document->merge_text_of_range_ordered(nullptr, groups[1]->conflict_index, order, 2,
                                                  QelLCSDiff::SConflict(), ends, true, wanted),
            QEL_OK);
  EXPECT_EQ(result_lines(groups[1]), utf8_of(wanted));
  EXPECT_EQ(coordinator->model().check_invariants(), "");
}

TEST_F(MergeCommands, ContextMenusAndTheSideToolsHoldTheirItems) {
  auto labels = [](wxMenu* menu) {
    std::vector<std::string> out;
    for (wxMenuItem* item : menu->GetMenuItems())
      out.push_back(item->IsSeparator() ? "-" : std::string(item->GetItemLabel().utf8_str()));
    return out;
  };
  const std::vector<std::string> editing = {"&Undo", "&Redo", "-", "Cu&t", "&Copy", "&Paste", "-", "Select &All"};
  const std::vector<std::string> resolutions = {"Resolve with left",
                                                "Resolve with ancestor",
                                                "Resolve with right",
                                                "Resolve with left then right",
                                                "Resolve with right then left",
                                                "Resolve with left and right in-line",
                                                "Resolve in-line (favour left)",
                                                "Resolve in-line (favour right)",
                                                "Resolve in-line (left then right)",
                                                "Resolve in-line (right then left)",
                                                "Unresolve"};
  struct Case {
    const char* name;
    int32_t kind;
    std::vector<std::string> after_editing;
  };
  std::vector<std::string> merge_items = {"-"};
  merge_items.insert(merge_items.end(), resolutions.begin(), resolutions.end());
  const Case cases[] = {
      {"merge", QxDocumentKind::kMerge3, merge_items},
      {"read-only comparison", QxDocumentKind::kDiff3, {}},
      {"single text", QxDocumentKind::kEdit, {"-", "&Pretty-print XML...", "&Compact XML..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> files =
        c.kind == QxDocumentKind::kEdit ? std::vector<std::string>{file("one.txt", kBase)}
                                        : std::vector<std::string>{file("l.txt", kLeft), file("r.txt", kRight),
                                                                   file("b.txt", kBase)};
    open(c.kind, files);
    std::unique_ptr<wxMenu> menu(coordinator->build_context_menu(nullptr, false));
    std::vector<std::string> wanted = editing;
    wanted.insert(wanted.end(), c.after_editing.begin(), c.after_editing.end());
    EXPECT_EQ(labels(menu.get()), wanted);
    if (c.kind == QxDocumentKind::kMerge3) {
      // Identifiers and bitmaps: none for the four preferring variants.
      wxMenuItem* left = menu->FindItem(id(u"ID_MERGE_RESOLVE_CONFLICT_L"));
      ASSERT_NE(left, nullptr);
      EXPECT_TRUE(left->GetBitmap().IsOk());
      wxMenuItem* favour = menu->FindItem(id(u"ID_MERGE_RESOLVE_CONFLICT_INLINE_L"));
      ASSERT_NE(favour, nullptr);
      EXPECT_FALSE(favour->GetBitmap().IsOk());
      EXPECT_TRUE(menu->FindItem(wxID_UNDO)->GetBitmap().IsOk());
      std::unique_ptr<wxMenu> bare(coordinator->build_context_menu(nullptr, true));
      EXPECT_EQ(labels(bare.get()), resolutions);
    }
    close();
  }
}

TEST_F(MergeCommands, TheFlyByToolsOfALeftConflictResolveIt) {
  open_merge3(kLeft, kRight, kBase);
  std::vector<VqFlyByMenu::SToolDescription> tools;
  coordinator->build_side_resolution_menu(QxSlot::kLeft, tools);
  ASSERT_TRUE(document->wants_inline_differences());
  std::vector<int32_t> ids;
  for (const auto& tool : tools) ids.push_back(tool.id);
  EXPECT_EQ(ids, (std::vector<int32_t>{id(u"ID_MERGE_RESOLVE_CONFLICT_L"), id(u"ID_MERGE_RESOLVE_CONFLICT_LR"),
                                       id(u"ID_MERGE_RESOLVE_CONFLICT_INLINE"), id(u"ID_MERGE_RESOLVE_CONFLICT_NONE")}));
  EXPECT_EQ(tools[0].tooltip, wxS("Resolve with left"));
  EXPECT_EQ(tools[0].bitmap_resource, wxS("resolve-conflict-left-16"));
  coordinator->build_side_resolution_menu(QxSlot::kAncestor, tools);
  EXPECT_EQ(tools.size(), 2u);
  // Over the conflict in the left pane, the palette shows; its first tool,
  // run on the pane, takes the left lines.
  QxDiffSpanGroup* group = conflict(0);
  int64_t start = 0, length = 0;
  ASSERT_TRUE(group->get_range(QxSlot::kLeft, start, length));
  wxStyledTextCtrl* editor = panes[QxSlot::kLeft]->editor();
  editor->GotoLine(int(start));
  gui_test::pump_until_idle();
  const wxPoint at = editor->PointFromPosition(editor->PositionFromLine(int(start))) + wxPoint(20, 3);
  wxMouseEvent motion(wxEVT_MOTION);
  motion.SetPosition(at);
  motion.SetEventObject(editor);
  editor->ProcessWindowEvent(motion);
  gui_test::pump_until_idle();
  VqDCFlyByMenu* palette = panes[QxSlot::kLeft]->fly_by();
  ASSERT_NE(palette, nullptr);
  ASSERT_EQ(palette->tools().size(), 4u);
  gui_test::save_screenshot(window, "left-tools");
  focus(QxSlot::kLeft, start);
  panes[QxSlot::kLeft]->execute(palette->tools()[0].id);
  EXPECT_EQ(result_lines(group), "left 10\n");
  EXPECT_EQ(group->resolved_by, QxSlot::kLeft);
  panes[QxSlot::kLeft]->close_fly_by();
}

TEST_F(MergeCommands, RemovedLinesOverAConflictGoAndComeBackWithTheModel) {
  // Lines 9-11 removed by a key, over the place of the first conflict
  // (unresolved: no result lines): undo and redo, twice, keep the text, the
  // model and the conflicts together; a resolution afterwards still lands.
  open_merge3(kLeft, kRight, kBase);
  const std::string before = text(QxSlot::kResult);
  const int64_t lines = coordinator->get_pane_end(QxSlot::kResult);
  wxStyledTextCtrl* editor = focused_result_editor();
  editor->SetSelection(editor->PositionFromLine(9), editor->PositionFromLine(12));
  gui_test::pump_until_idle();
  gui_test::Input::key(WXK_DELETE);
  EXPECT_EQ(coordinator->get_pane_end(QxSlot::kResult), panes[QxSlot::kResult]->get_line_count());
  EXPECT_EQ(coordinator->model().check_invariants(), "");
  QxCommandProcessor* processor = document->get_command_processor();
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(processor->Undo());
    EXPECT_EQ(text(QxSlot::kResult), before);
    EXPECT_EQ(coordinator->get_pane_end(QxSlot::kResult), lines);
    EXPECT_EQ(coordinator->model().check_invariants(), "");
    EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 2u);
    ASSERT_TRUE(processor->Redo());
    EXPECT_EQ(coordinator->get_pane_end(QxSlot::kResult), panes[QxSlot::kResult]->get_line_count());
    EXPECT_EQ(coordinator->model().check_invariants(), "");
  }
  // Resolving after it all still works.
  ASSERT_TRUE(processor->Undo());
  focus(QxSlot::kResult, -1);
  run(u"ID_MERGE_RESOLVE_CONFLICT_L");
  EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 0u);
  EXPECT_EQ(coordinator->model().check_invariants(), "");
  EXPECT_EQ(coordinator->get_pane_end(QxSlot::kResult), panes[QxSlot::kResult]->get_line_count());
  EXPECT_EQ(result_lines(conflict(0)), "left 10\n");
}

TEST_F(MergeCommands, ResolutionsAndTypingInterleavedUndoAndRedoOneStepEach) {
  // Resolve, type a line, resolve, type a character: each undo takes back
  // exactly the step before it (the editor's history and the commands'
  // stay in step), twice over, and each redo brings it back.
  open_merge3(kLeft, kRight, kBase);
  std::vector<std::string> states{text(QxSlot::kResult)};
  QxCommandProcessor* processor = document->get_command_processor();
  int64_t start = 0, length = 0;
  ASSERT_TRUE(conflict(0)->get_range(QxSlot::kResult, start, length));
  focus(QxSlot::kResult, start);
  run(u"ID_MERGE_RESOLVE_CONFLICT_R");
  states.push_back(text(QxSlot::kResult));
  wxStyledTextCtrl* editor = panes[QxSlot::kResult]->editor();
  editor->SetFocus();
  editor->GotoLine(2);
  gui_test::pump_until_idle();
  gui_test::Input::type(wxS("typed"));
  gui_test::Input::key(WXK_RETURN);
  states.push_back(text(QxSlot::kResult));
  ASSERT_TRUE(conflict(1)->get_range(QxSlot::kResult, start, length));
  focus(QxSlot::kResult, start);
  run(u"ID_MERGE_RESOLVE_CONFLICT_LR");
  states.push_back(text(QxSlot::kResult));
  editor->SetFocus();
  editor->GotoLine(0);
  gui_test::pump_until_idle();
  gui_test::Input::type(wxS("x"));
  states.push_back(text(QxSlot::kResult));
  for (int round = 0; round < 2; ++round) {
    for (size_t k = states.size() - 1; k > 0; --k) {
      ASSERT_TRUE(processor->Undo()) << k;
      EXPECT_EQ(text(QxSlot::kResult), states[k - 1]) << k;
      EXPECT_EQ(coordinator->model().check_invariants(), "");
      EXPECT_EQ(coordinator->get_pane_end(QxSlot::kResult), panes[QxSlot::kResult]->get_line_count());
    }
    EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 2u);
    for (size_t k = 1; k < states.size(); ++k) {
      ASSERT_TRUE(processor->Redo()) << k;
      EXPECT_EQ(text(QxSlot::kResult), states[k]) << k;
      EXPECT_EQ(coordinator->model().check_invariants(), "");
      EXPECT_EQ(coordinator->get_pane_end(QxSlot::kResult), panes[QxSlot::kResult]->get_line_count());
    }
    EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 0u);
  }
}


TEST_F(MergeCommands, ResolutionsAtAnUnterminatedEndUndoAndRedoTextModelAndConflictsTogether) {
  // The conflict holds the last line, which ends without a line end in
  // every source or in the left one only: each resolution ends the text as
  // its sources do, and each undo and redo brings back the text, the
  // model's lines and the conflict together.
  const std::string base = numbered(0, 60);
  const std::string head = numbered(0, 59);
  struct Case {
    const char* name;
    std::string left, right, base;
    // The result pane's whole text after L, R, LR, NONE and RL.
    std::string texts[5];
  };
  const Case cases[] = {
      {"every source",
       unterminated(with(base, 59, "left 59\n")),
       unterminated(with(base, 59, "right 59\n")),
       unterminated(base),
       {head + "left 59", head + "right 59", head + "left 59\nright 59", head, head + "right 59\nleft 59"}},
      {"the left source",
       unterminated(with(base, 59, "left 59\n")),
       with(base, 59, "right 59\n"),
       base,
       {head + "left 59", head + "right 59\n", head + "left 59\nright 59\n", head, head + "right 59\nleft 59"}},
  };
  const char16_t* commands[] = {u"ID_MERGE_RESOLVE_CONFLICT_L", u"ID_MERGE_RESOLVE_CONFLICT_R",
                                u"ID_MERGE_RESOLVE_CONFLICT_LR", u"ID_MERGE_RESOLVE_CONFLICT_NONE",
                                u"ID_MERGE_RESOLVE_CONFLICT_RL", u"ID_MERGE_RESOLVE_CONFLICT_INLINE"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_merge3(c.left, c.right, c.base);
    ASSERT_EQ(coordinator->get_unresolved_conflict_count(), 1u);
    QxDiffSpanGroup* group = conflict(0);
    ASSERT_NE(group, nullptr);
    auto expect_state = [&](const std::string& wanted, int32_t level) {
      const std::string now = text(QxSlot::kResult);
      if (!wanted.empty()) {
        EXPECT_EQ(now, wanted);
      }
      EXPECT_EQ(group->conflict_level, level);
      EXPECT_EQ(panes[QxSlot::kResult]->get_line_count(), coordinator->get_pane_end(QxSlot::kResult));
      EXPECT_EQ(coordinator->model().check_invariants(), "");
      int64_t start = 0, length = 0;
      ASSERT_TRUE(group->get_range(QxSlot::kResult, start, length));
      EXPECT_EQ(start, 59);
      // The conflict's lines end the text, before the empty line after a
      // final line end.
      EXPECT_EQ(start + length, panes[QxSlot::kResult]->get_line_count() - (now.back() == '\n' ? 1 : 0));
      EXPECT_EQ(result_lines(group), now.substr(head.size()));
    };
    std::vector<std::pair<std::string, int32_t>> states{{text(QxSlot::kResult), 2}};
    for (size_t k = 0; k < std::size(commands); ++k) {
      SCOPED_TRACE(utf8_of(QelDescStr(commands[k])));
      focus(QxSlot::kResult, 59);
      run(commands[k]);
      const int32_t level = k == 3 ? 2 : 1;
      expect_state(k < 5 ? c.texts[k] : std::string(), level);
      states.emplace_back(text(QxSlot::kResult), level);
    }
    // An in-line merge of sides that all end without a line end ends so.
    if (c.texts[0].back() != '\n' && c.texts[1].back() != '\n') {
      EXPECT_NE(states.back().first.back(), '\n');
    }
    QxCommandProcessor* processor = document->get_command_processor();
    for (size_t k = states.size() - 1; k > 0; --k) {
      SCOPED_TRACE("undo to " + std::to_string(k - 1));
      ASSERT_TRUE(processor->Undo());
      expect_state(states[k - 1].first, states[k - 1].second);
    }
    EXPECT_EQ(text(QxSlot::kResult), head);
    for (size_t k = 1; k < states.size(); ++k) {
      SCOPED_TRACE("redo to " + std::to_string(k));
      ASSERT_TRUE(processor->Redo());
      expect_state(states[k].first, states[k].second);
    }
    // Saved as the pane holds it.
    focus(QxSlot::kResult, 59);
    run(u"ID_MERGE_RESOLVE_CONFLICT_L");
    const std::string out = save();
    EXPECT_EQ(command_output("cat " + shell_quoted(out)), head + "left 59");
    close();
  }
}

TEST_F(MergeCommands, APageReloadedOverAResultWithoutAFinalLineEndShowsItUnchanged) {
  // The result's current work is replayed over the marked merge: its last
  // line, without a line end, does not run into the marker line after it.
  const std::string base = numbered(0, 60);
  for (const bool terminated : {true, false}) {
    SCOPED_TRACE(terminated ? "with a final line end" : "without");
    auto end = [&](const std::string& t) { return terminated ? t : unterminated(t); };
    open_merge3(end(with(base, 59, "left 59\n")), end(with(base, 59, "right 59\n")), end(base));
    focus(QxSlot::kResult, 59);
    run(u"ID_MERGE_RESOLVE_CONFLICT_L");
    const std::string resolved = text(QxSlot::kResult);
    ASSERT_EQ(resolved, end(with(base, 59, "left 59\n")));
    (void)document->take_result_from_editor();
    coordinator->load_views(document.get());
    EXPECT_EQ(text(QxSlot::kResult), resolved);
    EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 0u);
    EXPECT_EQ(panes[QxSlot::kResult]->get_line_count(), coordinator->get_pane_end(QxSlot::kResult));
    EXPECT_EQ(coordinator->model().check_invariants(), "");
    EXPECT_EQ(result_lines(conflict(0)), "left 59" + std::string(terminated ? "\n" : ""));
    close();
  }
}

TEST_F(MergeCommands, ATwoWayMergeResolvedWithOneSideSavesThatSidesBytes) {
  // Every conflict resolved with one side leaves that side's text, its
  // final line end or its absence included (cmp).
  const std::string base = numbered(0, 20);
  const std::string left = unterminated(with(with(base, 5, "left 5\n"), 19, "left 19\n"));
  const std::string right = with(with(base, 5, "right 5\n"), 19, "right 19\nright 20\n");
  for (const auto& [command, side] : {std::pair{u"ID_MERGE_RESOLVE_CONFLICT_L", 0}, {u"ID_MERGE_RESOLVE_CONFLICT_R", 1}}) {
    SCOPED_TRACE(side);
    paths = {file("left.txt", left), file("right.txt", right)};
    open(QxDocumentKind::kMerge2, paths);
    focus(QxSlot::kResult, -1);
    run(command);
    EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 0u);
    const std::string out = save();
    int status = -1;
    (void)command_output("cmp " + shell_quoted(out) + " " + shell_quoted(paths[size_t(side)]), &status);
    EXPECT_EQ(status, 0) << command_output("diff " + shell_quoted(paths[size_t(side)]) + " " + shell_quoted(out));
    close();
  }
}

}  // namespace
