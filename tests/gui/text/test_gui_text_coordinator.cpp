// The text coordinator over real panes of real documents: groups where
// GNU diff -U0 puts its hunks, an inserted line painted in its colour, a
// source that cannot be read showing the error view while the other loads,
// a pane refusing its text ending the load while the word levels complete,
// a merge opening on its first unresolved conflict, many model changes
// repainted once, the visual state saved and put back, and a patch made by
// diff -u imported into a shown text equal to GNU patch's output, undone in
// one step, three wrapped panes that lines wrapped anew move nowhere
// while a real scroll brings them all along, and Ctrl+End on a large
// wrapped text that wraps only what it shows, in two panes and in three.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <iostream>
#include <sstream>

#include "app/app_application_services.h"
#include "common/command_output.h"
#include "documents/doc_kind.h"
#include "documents/doc_options.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_patch_import.h"
#include "foundation/io/qel_user_interface.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/text/qx_text_diff_coordinator.h"
#include "gui_common/gui_test.h"
#include "options/records/options_source_description.h"
#include "options/settings/options_client_configuration.h"
#include "options/syntax/options_syntax_colouring.h"
#include "options/sets/options_all_documents.h"
#include "options/text/options_text_display.h"
#include "tests/gui/text/text_viewer_test_util.h"
#include "vfs/local/vfs_local_url.h"

namespace {

using text_test::utf8_of;
using text_test::numbered;

namespace fs = std::filesystem;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The hunks of diff -U0 as 0-based ranges {left start, left count, right
// start, right count}: a count of 0 names the line after which the lines
// stand.
std::vector<std::array<int64_t, 4>> diff_hunks(const std::string& left, const std::string& right) {
  const std::string out = command_output("diff -U0 " + shell_quoted(left) + " " + shell_quoted(right));
  std::vector<std::array<int64_t, 4>> hunks;
  const std::regex hunk(R"(@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), hunk); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    const int64_t a = std::stoll(m[1]), b = m[2].matched ? std::stoll(m[2]) : 1;
    const int64_t c = std::stoll(m[3]), d = m[4].matched ? std::stoll(m[4]) : 1;
    hunks.push_back({b == 0 ? a : a - 1, b, d == 0 ? c : c - 1, d});
  }
  return hunks;
}

class TextCoordinator : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("bivane_textcoord_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    // The program's own syntax colouring, as the panes' tests load it: the
    // configuration loads it once for the whole program.
    if (QxClientConfiguration* configuration = QxBivaneAppServices::get_instance()->get_client_configuration())
      configuration->syntax_colouring_options().set_default_file(
          QelDescStr(BIVANE_SOURCE_DIR "/data/syntaxcolouring.xml", -1, QelEncoding::utf8));
  }
  void TearDown() override {
    coordinator.reset();
    if (window) window->DestroyChildren();
    document.reset();
    std::error_code ignored;
    fs::permissions(dir, fs::perms::owner_all, ignored);
    for (const auto& entry : fs::directory_iterator(dir, ignored))
      fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write, ignored);
    fs::remove_all(dir, ignored);
    GuiTest::TearDown();
  }
  std::string file(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // A document of the kind over the files (slots 0, 1, 2 in order), its
  // coordinator and a pane per role it uses, loaded and compared.
  void open(int32_t kind, const std::vector<std::string>& files, bool compare = true) {
    window = make_frame(wxSize(1200, 500));
    page = std::make_unique<text_test::Frame>(window);
    options = new SQxBivaneAllDocumentsOptions;
    document = text_test::make_text_document(kind, files, options.get());
    coordinator = std::make_unique<QxTextDiffCoordinator>(page.get(), document);
    text_test::show_text_document(*document, *coordinator, window, options.get(), panes, &ui, compare);
  }
  std::string pane_text(int32_t role) { return utf8_of(panes[role]->result_editor()->get_text()); }

  fs::path dir;
  VqNoUserInterface ui;
  wxFrame* window = nullptr;
  std::unique_ptr<text_test::Frame> page;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
  QelSmartPtr<QxBivaneTextDocument> document;
  std::unique_ptr<QxTextDiffCoordinator> coordinator;
  QxTextDiffViewer* panes[4] = {};
};

TEST_F(TextCoordinator, GroupsStandWhereDiffPutsItsHunks) {
  struct Pair {
    const char* name;
    std::string left, right;
  };
  const Pair pairs[] = {
      {"inserted", numbered(0, 10), numbered(0, 4) + "new\nnewer\n" + numbered(4, 10)},
      {"deleted at start and end", numbered(0, 10), numbered(2, 9)},
      {"changed and moved", numbered(0, 30), numbered(0, 5) + "five\n" + numbered(6, 20) + "x\ny\n" + numbered(25, 30)},
      {"no final line end", "a\nb\nc", "a\nB\nc"},
  };
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.name);
    const std::string left = file("left.txt", pair.left), right = file("right.txt", pair.right);
    open(QxDocumentKind::kDiff2, {left, right});
    const auto hunks = diff_hunks(left, right);
    const std::vector<QxDiffSpanGroup*> groups = coordinator->model().difference_set(0, 1);
    ASSERT_EQ(groups.size(), hunks.size());
    for (size_t k = 0; k < hunks.size(); ++k) {
      int64_t start = 0, length = 0;
      ASSERT_TRUE(groups[k]->get_range(0, start, length));
      EXPECT_EQ(start, hunks[k][0]) << k;
      EXPECT_EQ(length, hunks[k][1]) << k;
      ASSERT_TRUE(groups[k]->get_range(1, start, length));
      EXPECT_EQ(start, hunks[k][2]) << k;
      EXPECT_EQ(length, hunks[k][3]) << k;
    }
    EXPECT_EQ(coordinator->model().check_invariants(), "");
    // The panes count the text's final empty line, as the editor does.
    EXPECT_EQ(coordinator->get_pane_end(0), panes[0]->get_line_count());
    // The panes map the lines after the last hunk onto each other.
    int64_t mapped[4];
    coordinator->map_position(0, 0, mapped);
    EXPECT_EQ(mapped[1], hunks.front()[0] == 0 && hunks.front()[1] > 0 ? hunks.front()[2] : 0);
    coordinator.reset();
    window->DestroyChildren();
    window->Hide();
    document.reset();
  }
}

TEST_F(TextCoordinator, ALineOfTheRightTextAloneIsPaintedInTheInsertedColourAndTheFirstDifferenceIsShown) {
  // As the reports show them: a line of the second text alone is inserted
  // (marker 0, the inserted colour), one of the first text alone deleted
  // (marker 1, the deleted colour); the groups carry the same kinds.
  const std::string left = file("left.txt", numbered(0, 40) + "removed here\n" + numbered(40, 60));
  const std::string right = file("right.txt", numbered(0, 42) + "added here\n" + numbered(42, 60));
  open(QxDocumentKind::kDiff2, {left, right});
  wxStyledTextCtrl* editor = panes[0]->editor();
  // The pane opened on the first difference.
  EXPECT_EQ(editor->GetCurrentLine(), 40);
  EXPECT_NE(editor->MarkerGet(40) & (1 << 1), 0);
  EXPECT_EQ(editor->MarkerGet(39) & QxTextDiffViewer::kDifferenceMarkers, 0);
  wxStyledTextCtrl* right_editor = panes[1]->editor();
  EXPECT_NE(right_editor->MarkerGet(42) & (1 << 0), 0);
  const std::vector<QxDiffSpanGroup*> groups = coordinator->model().difference_set(0, 1);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]->get_kind(0, 1), QxTextDiffKind::kDeleted);
  EXPECT_EQ(groups[1]->get_kind(1, 0), QxTextDiffKind::kInserted);
  window->Refresh();
  gui_test::pump_until_idle();
  gui_test::save_screenshot(window, "inserted");
  struct Probe {
    wxStyledTextCtrl* editor;
    int line;
    const QelColour& colour;
  };
  for (const Probe& probe : {Probe{editor, 40, options->display.deleted_text_background},
                             Probe{right_editor, 42, options->display.inserted_text_background}}) {
    SCOPED_TRACE(probe.line);
    const wxImage image = gui_test::capture(probe.editor);
    const wxPoint point = probe.editor->PointFromPosition(probe.editor->PositionFromLine(probe.line));
    EXPECT_PIXEL(image, probe.editor->GetClientSize().GetWidth() - 30, point.y + probe.editor->TextHeight(probe.line) / 2,
                 wxColour(probe.colour.red, probe.colour.green, probe.colour.blue));
  }
}

TEST_F(TextCoordinator, AWordChangedInALineCarriesTheChangedIndicatorOnBothSides) {
  const std::string left = file("left.txt", "one\nalpha beta gamma\nthree\n");
  const std::string right = file("right.txt", "one\nalpha BETA gamma\nthree\n");
  open(QxDocumentKind::kDiff2, {left, right});
  // With the text option that draws changes as deletions and insertions
  // (as the reports do), the left side shows the changed line and word
  // deleted and the right side inserted.
  struct Case {
    bool as_inserted_deleted;
    uint8_t left_kind, right_kind;
  };
  for (const Case& c : {Case{false, QxTextLineKind::kChanged, QxTextLineKind::kChanged},
                        Case{true, QxTextLineKind::kDeleted, QxTextLineKind::kInserted}}) {
    SCOPED_TRACE(c.as_inserted_deleted);
    ASSERT_NE(document->get_all_documents_options(), nullptr);
    QxBvTextDiffOptions* text = get_text_document_options(*document->get_all_documents_options());
    ASSERT_NE(text, nullptr);
    text->display.treat_changed_as_inserted_deleted = c.as_inserted_deleted;
    coordinator->on_document_loaded(document.get());
    gui_test::pump_until_idle();
    for (int32_t pane = 0; pane < 2; ++pane) {
      SCOPED_TRACE(pane);
      const uint8_t kind = pane == 0 ? c.left_kind : c.right_kind;
      wxStyledTextCtrl* editor = panes[pane]->editor();
      const int line = editor->PositionFromLine(1);
      const SQxLineKindDrawing drawing = qx_line_kind_drawing(kind);
      EXPECT_EQ(editor->MarkerGet(1) & QxTextDiffViewer::kDifferenceMarkers, 1 << drawing.marker);
      EXPECT_NE(editor->IndicatorAllOnFor(line + 7) & (1 << drawing.indicator), 0);
      EXPECT_EQ(editor->IndicatorAllOnFor(line + 1) & (1 << drawing.indicator), 0);
      EXPECT_EQ(editor->IndicatorAllOnFor(line + 13) & (1 << drawing.indicator), 0);
    }
  }
}

// The word and character levels complete on a thread of their own while the
// panes take their texts: a pane that refuses its text ends the load with
// its error, the thread waited for, and the next load shows the levels.
TEST_F(TextCoordinator, APaneThatRefusesItsTextEndsTheLoadAndTheNextLoadShowsTheWordChanges) {
  const std::string left = file("left.txt", numbered(0, 20) + "alpha beta gamma\n");
  const std::string right = file("right.txt", numbered(0, 20) + "alpha BETA gamma\n");
  open(QxDocumentKind::kDiff2, {left, right}, false);
  (void)document->ensure_loaded(0, &ui);
  const auto* multi = document->state().engine.get_multi_level_context();
  ASSERT_NE(multi, nullptr);
  ASSERT_TRUE(multi->lower_levels_pending[2]);
  panes[0]->set_size_limit(64);
  try {
    coordinator->on_document_loaded(document.get());
    ADD_FAILURE() << "the load went through";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_NOT_SUPPORTED);
  }
  EXPECT_TRUE(panes[0]->is_showing_state());
  EXPECT_FALSE(multi->lower_levels_pending[2]);
  panes[0]->set_size_limit(QxTextDiffViewer::kMaxEditorBytes);
  coordinator->on_document_loaded(document.get());
  gui_test::pump_until_idle();
  for (int32_t pane = 0; pane < 2; ++pane) {
    SCOPED_TRACE(pane);
    wxStyledTextCtrl* editor = panes[pane]->editor();
    const int line = editor->PositionFromLine(20);
    const SQxLineKindDrawing drawing = qx_line_kind_drawing(QxTextLineKind::kChanged);
    EXPECT_NE(editor->IndicatorAllOnFor(line + 7) & (1 << drawing.indicator), 0);
    EXPECT_EQ(editor->IndicatorAllOnFor(line + 1) & (1 << drawing.indicator), 0);
  }
}

TEST_F(TextCoordinator, ALeftFileThatCannotBeReadShowsTheErrorViewAndTheRightPaneLoads) {
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "mode 000" : "missing");
    if (unreadable && ::geteuid() == 0) {
      std::cout << "[  SKIPPED ] mode 000: root reads it\n";
      continue;
    }
    std::string left = (dir / "missing.txt").string();
    if (unreadable) {
      left = file("left.txt", "secret\n");
      ::chmod(left.c_str(), 0);
    }
    const std::string right = file("right.txt", numbered(0, 5));
    open(QxDocumentKind::kDiff2, {left, right});
    EXPECT_EQ(coordinator->get_pane_end(0), 1);
    EXPECT_EQ(pane_text(0), "");
    EXPECT_TRUE(panes[0]->is_showing_state());
    EXPECT_EQ(pane_text(1), numbered(0, 5));
    EXPECT_EQ(coordinator->get_pane_end(1), 6);
    EXPECT_FALSE(panes[1]->is_showing_state());
    EXPECT_EQ(coordinator->model().check_invariants(), "");
    coordinator.reset();
    window->DestroyChildren();
    window->Hide();
    document.reset();
  }
}

TEST_F(TextCoordinator, AMergeOpensOnItsFirstUnresolvedConflict) {
  // One change each side takes alone, then two conflicts.
  const std::string base = numbered(0, 40);
  std::string left_text = base, right_text = base;
  left_text.replace(left_text.find("line 3\n"), 7, "left 3\n");
  left_text.replace(left_text.find("line 20\n"), 8, "left 20\n");
  right_text.replace(right_text.find("line 20\n"), 8, "right 20\n");
  left_text.replace(left_text.find("line 30\n"), 8, "left 30\n");
  right_text.replace(right_text.find("line 30\n"), 8, "right 30\n");
  const std::string left = file("left.txt", left_text), right = file("right.txt", right_text);
  const std::string ancestor = file("base.txt", base);
  open(QxDocumentKind::kMerge3, {left, right, ancestor});
  EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 2u);
  EXPECT_EQ(coordinator->get_conflict_count(), 2u);
  EXPECT_FALSE(coordinator->is_merge_complete());
  // git writes as many conflict markers.
  const std::string merged = command_output("git merge-file -p " + shell_quoted(left) + " " + shell_quoted(ancestor) +
                                            " " + shell_quoted(right));
  size_t markers = 0;
  for (size_t at = merged.find("<<<<<<<"); at != std::string::npos; at = merged.find("<<<<<<<", at + 1)) ++markers;
  EXPECT_EQ(markers, 2u);
  QxDiffViewer* first = coordinator->get_first_shown_viewer();
  ASSERT_NE(first, nullptr);
  const int32_t pane = first->get_pane_index();
  QxDiffSpanGroup* conflict = coordinator->model().find_group_by_conflict(0);
  ASSERT_NE(conflict, nullptr);
  int64_t start = 0, length = 0;
  ASSERT_TRUE(conflict->get_range(pane, start, length));
  EXPECT_EQ(first->get_current_line(), start);
  EXPECT_EQ(start, 20);
  // The conflict's first line carries the conflict marker; its group is in
  // the result with its state.
  EXPECT_NE(panes[pane]->editor()->MarkerGet(int(start)) & (1 << QxTextDiffViewer::kConflictMarker), 0);
  // The lines a pane asks about are counted: a selection ending on the
  // line above the conflict, or the mouse there, meets no group.
  EXPECT_FALSE(coordinator->has_group_at(pane, start - 2, 2));
  EXPECT_TRUE(coordinator->has_group_at(pane, start - 2, 3));
  EXPECT_TRUE(coordinator->has_group_at(pane, start, 1));
  IQxDiffGroupPtr at;
  coordinator->group_at(at, pane, start - 1, 1, QX_NO_PANE);
  EXPECT_FALSE(at);
  coordinator->group_at(at, pane, start, 1, QX_NO_PANE);
  EXPECT_EQ(at.get(), static_cast<IQxDiffGroup*>(conflict));
  SQxConflictGroup group;
  ASSERT_TRUE(coordinator->get_conflict_group(0, group));
  EXPECT_EQ(group.state, 2);
  // An unresolved conflict has no lines in the result yet: its group
  // stands empty where they go, the change of the left side alone taken.
  const std::string result = pane_text(3);
  EXPECT_EQ(group.length, 0);
  EXPECT_EQ(result.compare(size_t(group.start), 8, "line 21\n"), 0) << result;
  EXPECT_NE(result.find("left 3\n"), std::string::npos);
  EXPECT_FALSE(coordinator->get_conflict_group(7, group));
  // After loading there is nothing to undo.
  EXPECT_FALSE(document->get_command_processor()->CanUndo());
}

TEST_F(TextCoordinator, AMergeLoadedAgainComesBackToItsCurrentWork) {
  const std::string base = numbered(0, 30);
  std::string left_text = base, right_text = base;
  left_text.replace(left_text.find("line 10\n"), 8, "left 10\n");
  right_text.replace(right_text.find("line 10\n"), 8, "right 10\n");
  right_text.replace(right_text.find("line 20\n"), 8, "right 20\n");
  const std::string left = file("left.txt", left_text), right = file("right.txt", right_text);
  const std::string ancestor = file("base.txt", base);
  open(QxDocumentKind::kMerge3, {left, right, ancestor});
  ASSERT_EQ(coordinator->get_unresolved_conflict_count(), 1u);
  // A line typed at the top of the result, then the work taken from the
  // editor and the panes loaded again.
  ASSERT_EQ(panes[3]->result_editor()->replace_range(0, 0, QelDescStr(QEL_STR(u"typed\n"))), QEL_OK);
  gui_test::pump_until_idle();
  const std::string edited = pane_text(3);
  ASSERT_EQ(edited.compare(0, 6, "typed\n"), 0);
  ASSERT_EQ(document->take_result_from_editor().code(), QEL_OK);
  ASSERT_GT(document->current_work().merged_chunks.count(), 0u);
  coordinator->on_document_loaded(document.get());
  gui_test::pump_until_idle();
  EXPECT_EQ(pane_text(3), edited);
  EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 1u);
  EXPECT_EQ(coordinator->model().check_invariants(), "");
  SQxConflictGroup group;
  ASSERT_TRUE(coordinator->get_conflict_group(0, group));
  EXPECT_EQ(group.length, 0);
  EXPECT_EQ(edited.compare(size_t(group.start), 8, "line 11\n"), 0);
  EXPECT_FALSE(document->get_command_processor()->CanUndo());
}

TEST_F(TextCoordinator, AConflictTheCurrentWorkLeavesUnsettledShowsNoLinesInTheResult) {
  // A current work (as a merge status file may bring it) whose unresolved
  // conflict holds a line of the result: loading takes that line out, the
  // group stays empty in its place and the rest of the work stays.
  const std::string base = numbered(0, 30);
  std::string left_text = base, right_text = base;
  left_text.replace(left_text.find("line 10\n"), 8, "left 10\n");
  right_text.replace(right_text.find("line 10\n"), 8, "right 10\n");
  const std::string left = file("left.txt", left_text), right = file("right.txt", right_text);
  const std::string ancestor = file("base.txt", base);
  open(QxDocumentKind::kMerge3, {left, right, ancestor});
  SQxConflictGroup group;
  ASSERT_TRUE(coordinator->get_conflict_group(0, group));
  ASSERT_EQ(group.length, 0);
  const std::string plain = pane_text(3);
  ASSERT_EQ(panes[3]->result_editor()->replace_range(group.start, 0, QelDescStr(QEL_STR(u"in the conflict\n"))),
            QEL_OK);
  ASSERT_EQ(panes[3]->result_editor()->replace_range(0, 0, QelDescStr(QEL_STR(u"typed\n"))), QEL_OK);
  gui_test::pump_until_idle();
  ASSERT_EQ(document->take_result_from_editor().code(), QEL_OK);
  ASSERT_EQ(document->current_work().merged_chunks.count(), 1u);
  SMergedChunk& chunk = *document->current_work().merged_chunks.item(0);
  ASSERT_EQ(chunk.conflict_level, QX_CHUNK_UNRESOLVED);
  // The conflict's place after the typed line; its record takes the line
  // typed there.
  chunk.start = 11;
  chunk.length = 1;
  coordinator->on_document_loaded(document.get());
  gui_test::pump_until_idle();
  EXPECT_EQ(pane_text(3), "typed\n" + plain);
  EXPECT_EQ(coordinator->get_unresolved_conflict_count(), 1u);
  EXPECT_EQ(coordinator->model().check_invariants(), "");
  EXPECT_EQ(coordinator->get_pane_end(3), panes[3]->get_line_count());
  ASSERT_TRUE(coordinator->get_conflict_group(0, group));
  EXPECT_EQ(group.length, 0);
  EXPECT_EQ(pane_text(3).compare(size_t(group.start), 8, "line 11\n"), 0);
  EXPECT_FALSE(document->get_command_processor()->CanUndo());
}

TEST_F(TextCoordinator, TheAncestorLinesASideRemovedAreShownAndHiddenAgain) {
  const std::string base = numbered(0, 12);
  std::string left_text = base;
  left_text.erase(left_text.find("line 5\n"), 7);
  const std::string left = file("left.txt", left_text), right = file("right.txt", base);
  const std::string ancestor = file("base.txt", base);
  open(QxDocumentKind::kDiff3, {left, right, ancestor});
  EXPECT_FALSE(coordinator->set_ancestor_lines_hidden(true));
  EXPECT_TRUE(coordinator->are_ancestor_lines_hidden());
  ASSERT_TRUE(coordinator->set_ancestor_lines_hidden(false));
  EXPECT_TRUE(coordinator->are_ancestor_lines_shown());
  EXPECT_FALSE(coordinator->are_ancestor_lines_hidden());
  EXPECT_EQ(pane_text(0), base);
  EXPECT_NE(panes[0]->editor()->MarkerGet(5) & (1 << 1), 0);
  EXPECT_EQ(coordinator->get_pane_end(0), panes[0]->get_line_count());
  EXPECT_FALSE(coordinator->set_ancestor_lines_hidden(false));
  ASSERT_TRUE(coordinator->set_ancestor_lines_hidden(true));
  EXPECT_TRUE(coordinator->are_ancestor_lines_hidden());
  EXPECT_EQ(pane_text(0), left_text);
  EXPECT_EQ(coordinator->model().check_invariants(), "");
  // The in-view collections reach the group; the script object is the
  // text coordinator's own.
  std::vector<IQxDiffGroupPtr> visible;
  coordinator->collect_link_groups(2, 0, visible);
  EXPECT_EQ(visible.size(), 1u);
  std::unique_ptr<QxDiffCoordinator::Scripter> scripter(coordinator->create_scripter());
  ASSERT_NE(scripter, nullptr);
  EXPECT_EQ(wxString(scripter->GetClassInfo()->GetClassName()), "QxTextDiffCoordinator::TextScripter");
  EXPECT_EQ(scripter->coordinator(), coordinator.get());
  // Released panes count as hidden again.
  ASSERT_TRUE(coordinator->set_ancestor_lines_hidden(false));
  coordinator->reset_views();
  EXPECT_TRUE(coordinator->are_ancestor_lines_hidden());
  EXPECT_FALSE(coordinator->are_ancestor_lines_shown());
}

TEST_F(TextCoordinator, TheResultGoesToTheDocumentWhenTheCoordinatorGoes) {
  const std::string left = file("left.txt", "a\nb\n"), right = file("right.txt", "a\nc\n");
  open(QxDocumentKind::kMerge2, {left, right});
  ASSERT_EQ(panes[3]->result_editor()->replace_range(0, 0, QelDescStr(QEL_STR(u"typed\n"))), QEL_OK);
  const std::string edited = pane_text(3);
  coordinator.reset();
  EXPECT_EQ(utf8_of(document->get_slot_text(3)), edited);
}

TEST_F(TextCoordinator, AThousandModelChangesAreRepaintedOnce) {
  const std::string left = file("left.txt", numbered(0, 3000));
  const std::string right = file("right.txt", numbered(0, 1500) + "x\n" + numbered(1500, 3000));
  open(QxDocumentKind::kDiff2, {left, right});
  const uint64_t before = coordinator->repaint_count();
  for (int k = 0; k < 1000; ++k) {
    coordinator->model().on_lines_changed_in_model(0, 10 + k, 1, false, nullptr, QX_NO_PANE, 0, false,
                                                   QxTextLineKind::kNone);
    coordinator->model().on_lines_changed_in_model(0, 10 + k, -1, false, nullptr, QX_NO_PANE, 0, false,
                                                   QxTextLineKind::kNone);
  }
  EXPECT_TRUE(coordinator->is_refresh_pending());
  gui_test::pump_until_idle();
  EXPECT_EQ(coordinator->repaint_count(), before + 1);
  EXPECT_FALSE(coordinator->is_refresh_pending());
  EXPECT_EQ(coordinator->model().check_invariants(), "");
}

TEST_F(TextCoordinator, TheVisualStateComesBack) {
  const std::string left = file("left.txt", numbered(0, 300));
  const std::string right = file("right.txt", numbered(0, 150) + "x\n" + numbered(150, 300));
  open(QxDocumentKind::kDiff2, {left, right});
  wxStyledTextCtrl* editor = panes[1]->editor();
  page->set_current_object(panes[1]->get_applicative_object());
  editor->ScrollToLine(100);
  editor->SetSelection(editor->PositionFromLine(110), editor->PositionFromLine(110) + 4);
  gui_test::pump_until_idle();
  const SQxScrollPosition scrolled = panes[1]->get_scroll_position();
  QelRefPtr<QxDiffVisualState> saved = coordinator->get_visual_state();
  ASSERT_TRUE(saved);
  auto* text_state = dynamic_cast<QxTextVisualState*>(saved.get());
  ASSERT_NE(text_state, nullptr);
  EXPECT_EQ(text_state->pane, 1);
  EXPECT_EQ(text_state->selection_length, 4);

  editor->ScrollToLine(0);
  editor->SetSelection(3, 3);
  page->set_current_object(panes[0]->get_applicative_object());
  ASSERT_TRUE(coordinator->restore_visual_state(saved.get()));
  gui_test::pump_until_idle();
  EXPECT_EQ(panes[1]->get_scroll_position(), scrolled);
  EXPECT_EQ(editor->GetSelectionStart(), editor->PositionFromLine(110));
  EXPECT_EQ(editor->GetSelectionEnd(), editor->PositionFromLine(110) + 4);
  EXPECT_EQ(coordinator->QxDiffCoordinator::get_focused_viewer(), panes[1]);

  // A state without selection gives back only the caret.
  QxTextVisualState caret_only;
  caret_only.pane = 1;
  caret_only.set_view_position(0, 0);
  caret_only.set_caret(int32_t(editor->PositionFromLine(5)));
  editor->SetSelection(editor->PositionFromLine(7), editor->PositionFromLine(8));
  ASSERT_TRUE(coordinator->restore_visual_state(&caret_only));
  EXPECT_EQ(editor->GetCurrentPos(), editor->PositionFromLine(5));
  EXPECT_EQ(editor->GetSelectionStart(), editor->GetSelectionEnd());

  // The ancestor is no pane of a two-way comparison; another page's state
  // and no state at all change nothing.
  QxTextVisualState ancestor;
  ancestor.pane = 2;
  EXPECT_FALSE(coordinator->restore_visual_state(&ancestor));
  QxDiffVisualState foreign;
  foreign.pane = 1;
  EXPECT_FALSE(coordinator->restore_visual_state(&foreign));
  EXPECT_FALSE(coordinator->restore_visual_state(nullptr));
  EXPECT_EQ(editor->GetCurrentPos(), editor->PositionFromLine(5));
}

TEST_F(TextCoordinator, APatchImportedIntoAShownTextEqualsGnuPatchAndOneUndoRestoresIt) {
  std::string original, changed;
  for (int k = 0; k < 400; ++k) {
    const std::string line = "value_" + std::to_string(k) + " = compute(" + std::to_string(k % 13) + ");\n";
    original += line;
    if (k % 40 == 7) continue;
    changed += k % 40 == 1 ? "longer " + line : line;
    if (k % 40 == 30) changed += "added_" + std::to_string(k) + "();\n";
  }
  const std::string left = file("left.txt", original);
  const std::string right = file("right.txt", changed);
  const std::string patch = file("change.diff", command_output("diff -u " + shell_quoted(left) + " " + shell_quoted(right)));
  const std::string gnu = (dir / "gnu.txt").string();
  int status = -1;
  (void)command_output("patch -s -f -o " + shell_quoted(gnu) + " " + shell_quoted(left) + " " + shell_quoted(patch),
                       &status);
  ASSERT_EQ(status, 0);
  open(QxDocumentKind::kEdit, {left});
  ASSERT_EQ(pane_text(0), original);

  QxBivaneDocumentUnixPatchImportOptions import_options;
  import_options.source = 0;
  import_options.target = 0;
  QxTextPatchImportData data;
  data.text = QelDescStr(read_file(patch).c_str(), -1, QelEncoding::utf8);
  ASSERT_EQ(document->import_patch(QxOutputFormat::unix_patch, &data, &import_options, nullptr, &ui, nullptr).code(),
            QEL_OK);
  const std::string ours = file("ours.txt", pane_text(0));
  (void)command_output("cmp -s " + shell_quoted(ours) + " " + shell_quoted(gnu), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(coordinator->get_pane_end(0), panes[0]->get_line_count());
  EXPECT_EQ(coordinator->model().check_invariants(), "");
  // One step of the document's undo history, as the page's Undo takes it.
  ASSERT_TRUE(document->get_command_processor()->Undo());
  EXPECT_EQ(pane_text(0), original);
  ASSERT_TRUE(document->get_command_processor()->Redo());
  EXPECT_EQ(pane_text(0), read_file(gnu));
}

}  // namespace

namespace {

// The document line at the top of a pane.
int64_t top_line(QxTextDiffViewer* pane) {
  wxStyledTextCtrl* editor = pane->editor();
  return editor->DocLineFromVisible(editor->GetFirstVisibleLine());
}

}  // namespace

TEST_F(TextCoordinator, LinesWrappedAnewMoveNoPaneAndAllPanesFollowTheNextScroll) {
  // Three equal long lines of words in every pane (one changed near the
  // top), wrapped in panes of the same width: the panes show the same lines.
  std::string base;
  for (int k = 0; k < 400; ++k) {
    base += "line " + std::to_string(k);
    for (int w = 0; w < 24; ++w) base += " word" + std::to_string(w);
    base += "\n";
  }
  std::string right_text = base;
  right_text.replace(right_text.find("line 5 "), 7, "LINE 5 ");
  const std::string left = file("left.txt", base), right = file("right.txt", right_text);
  const std::string ancestor = file("base.txt", base);
  open(QxDocumentKind::kDiff3, {left, right, ancestor});
  QxTextDiffViewer* shown[3] = {panes[0], panes[1], panes[2]};
  for (QxTextDiffViewer* pane : shown) ASSERT_NE(pane, nullptr);
  // Painted, as a shown window is: the panes check their position there.
  auto settle = [&] {
    for (int round = 0; round < 3; ++round) {
      for (QxTextDiffViewer* pane : shown) {
        pane->editor()->Refresh();
        pane->editor()->Update();
      }
      gui_test::pump_until_idle();
    }
  };
  wxStyledTextCtrl* current = panes[0]->editor();
  page->set_current_object(panes[0]->get_applicative_object());
  current->ScrollToLine(current->VisibleFromDocLine(200));
  settle();
  ASSERT_GT(current->GetFirstVisibleLine(), 400) << "the lines wrap";
  for (QxTextDiffViewer* pane : shown) ASSERT_EQ(top_line(pane), 200);

  // Narrower panes wrap every line anew: the display lines are numbered
  // otherwise while each pane still shows line 200 at its top.
  const int before = current->GetFirstVisibleLine();
  for (int k = 0; k < 3; ++k) shown[k]->SetSize(wxRect(wxPoint(k * 220, 0), wxSize(210, 480)));
  settle();
  ASSERT_NE(current->GetFirstVisibleLine(), before) << "the lines were wrapped anew";
  for (QxTextDiffViewer* pane : shown) EXPECT_EQ(top_line(pane), 200);

  // A real scroll of the current pane, down and then up, brings the others
  // along to the same lines.
  for (int lines : {37, -90}) {
    current->LineScroll(0, lines);
    settle();
    const int64_t top = top_line(panes[0]);
    EXPECT_NE(top, 200);
    for (QxTextDiffViewer* pane : shown) EXPECT_NEAR(double(top_line(pane)), double(top), 1.0) << lines;
  }
  // Wider again, then a scroll: the same.
  for (int k = 0; k < 3; ++k) shown[k]->SetSize(wxRect(wxPoint(k * 300, 0), wxSize(290, 480)));
  settle();
  const int64_t kept = top_line(panes[0]);
  for (QxTextDiffViewer* pane : shown) EXPECT_EQ(top_line(pane), kept);
  current->LineScroll(0, 5);
  settle();
  for (QxTextDiffViewer* pane : shown) EXPECT_NEAR(double(top_line(pane)), double(top_line(panes[0])), 1.0);
}

namespace {

// A key as the toolkit delivers it to a pane's editor.
void press(wxStyledTextCtrl* editor, int code, bool control) {
  wxKeyEvent event(wxEVT_KEY_DOWN);
  event.m_keyCode = code;
  event.SetControlDown(control);
  event.SetEventObject(editor);
  editor->ProcessWindowEvent(event);
}

}  // namespace

TEST_F(TextCoordinator, CtrlEndOnALargeWrappedTextWrapsOnlyWhatItShowsAndEveryPaneShowsTheEnd) {
  // 20,000 lines that each wrap to three display lines or more, a change
  // near the end; wrapping every line takes the editor seconds.
  std::string base;
  for (int k = 0; k < 20000; ++k) {
    base += "line " + std::to_string(k);
    for (int w = 0; w < 30; ++w) base += " w" + std::to_string(w);
    base += "\n";
  }
  std::string right_text = base;
  right_text.replace(right_text.find("line 19990 "), 11, "LINE 19990 ");
  const std::string left = file("left.txt", base), right = file("right.txt", right_text);
  const std::string ancestor = file("base.txt", base);
  for (int32_t kind : {QxDocumentKind::kDiff2, QxDocumentKind::kDiff3}) {
    SCOPED_TRACE(kind);
    const bool three = kind == QxDocumentKind::kDiff3;
    if (three)
      open(kind, {left, right, ancestor});
    else
      open(kind, {left, right});
    const int count = three ? 3 : 2;
    for (int k = 0; k < count; ++k) {
      ASSERT_NE(panes[k], nullptr);
      // Nothing wrapped yet, as just after loading: a paint without
      // wrapping undoes what idle time wrapped, and wrapping comes back on
      // unpainted.
      panes[k]->editor()->SetWrapMode(wxSTC_WRAP_NONE);
      panes[k]->editor()->Refresh();
      panes[k]->editor()->Update();
      ASSERT_EQ(panes[k]->editor()->WrapCount(10000), 1);
    }
    for (int k = 0; k < count; ++k) panes[k]->editor()->SetWrapMode(wxSTC_WRAP_WORD);
    wxStyledTextCtrl* current = panes[0]->editor();
    page->set_current_object(panes[0]->get_applicative_object());
    current->SetFocus();
    current->GotoPos(0);

    const auto started = std::chrono::steady_clock::now();
    press(current, WXK_END, true);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 0.5) << "no whole-text wrap";
    EXPECT_EQ(current->WrapCount(10000), 1) << "a line far above the view is not wrapped yet";
    EXPECT_EQ(current->GetCurrentPos(), current->GetLength());

    // Painted: the lines shown are wrapped, the caret's line is in view, and
    // every pane shows the same lines.
    auto settle = [&] {
      for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < count; ++k) {
          panes[k]->editor()->Refresh();
          panes[k]->editor()->Update();
        }
        gui_test::pump_until_idle(300);
      }
    };
    settle();
    const int height = current->TextHeight(0);
    const int caret_y = current->PointFromPosition(current->GetCurrentPos()).y;
    EXPECT_GE(caret_y, 0);
    EXPECT_LE(caret_y + height, current->GetClientSize().GetHeight());
    EXPECT_GT(current->WrapCount(19998), 2);
    const int64_t top = top_line(panes[0]);
    EXPECT_GT(top, 19980);
    for (int k = 1; k < count; ++k) EXPECT_NEAR(double(top_line(panes[k])), double(top), 1.0) << k;

    // A page up from there is as quick, and the others come along.
    const auto paged = std::chrono::steady_clock::now();
    press(current, WXK_PAGEUP, false);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - paged).count(), 0.5);
    settle();
    EXPECT_LT(top_line(panes[0]), top);
    for (int k = 1; k < count; ++k) EXPECT_NEAR(double(top_line(panes[k])), double(top_line(panes[0])), 1.0) << k;
    gui_test::save_screenshot(window, three ? "end-three" : "end-two");
    coordinator.reset();
    window->DestroyChildren();
    window->Hide();
    document.reset();
  }
}
