// The text pane over a recording coordinator in a fixed frame: scrolling
// in step (one synchronisation per burst, none back from a programmatic
// scroll), the coordinator's line operations, typing against undo, the
// line-number margin, the colours of differences and outlines (pixel
// probes), bookmarks, Escape, the fly-by palette, and the text enumerator
// that outlives its pane.
#include <gtest/gtest.h>
#include <wx/xrc/xmlres.h>

#include <fstream>
#include <string>

#include "foundation/core/qel_error_codes.h"
#include "options/settings/options_client_configuration.h"
#include "options/syntax/options_syntax_colouring.h"
#include "documents/text/doc_text_options.h"
#include "options/text/options_text_display.h"
#include "text_viewer_test_util.h"

using gui_test::Input;
using namespace text_test;

namespace {

wxColour colour_of(const QelColour& colour) { return wxColour(colour.red, colour.green, colour.blue); }

// A point inside the text of a line at a character position (editor
// coordinates, middle of the line's height).
wxPoint at_position(wxStyledTextCtrl* editor, int position) {
  const wxPoint point = editor->PointFromPosition(position);
  return wxPoint(point.x + 2, point.y + editor->TextHeight(0) / 2);
}

class TextViewer : public PaneTest {};

TEST_F(TextViewer, RegisteredFactoryMakesThePaneAndAttachesIt) {
  make(QxDocumentKind::kMerge2, 3);
  EXPECT_EQ(coordinator->count("attach"), 1u);
  EXPECT_EQ(coordinator->log.front(), "attach 3");
  EXPECT_EQ(viewer->get_pane_index(), 3);
  EXPECT_EQ(viewer->get_coordinator(), coordinator.get());
  EXPECT_EQ(viewer->get_focus_window(), viewer->editor());
  EXPECT_EQ(viewer->get_help_topic().topic, wxS("zephlor_filecomparisons.html"));
  EXPECT_EQ(viewer->get_help_topic().section, -1);
  EXPECT_TRUE(viewer->get_single_source_help_topic().topic.empty());
  EXPECT_EQ(viewer->get_single_source_help_topic().section, 51615670);
  // Find and mark always; replace only where the pane is editable.
  EXPECT_TRUE(viewer->can_find(0, 0));
  EXPECT_TRUE(viewer->can_find(1, 0));
  EXPECT_FALSE(viewer->can_find(4, 0));
}

TEST_F(TextViewer, ReadOnlySourcePaneRefusesReplaceButFinds) {
  make(QxDocumentKind::kMerge2, 0);
  EXPECT_TRUE(viewer->is_read_only());
  EXPECT_TRUE(viewer->editor()->GetReadOnly());
  EXPECT_TRUE(viewer->can_find(0, 0));
  EXPECT_TRUE(viewer->can_find(2, 0));
  EXPECT_FALSE(viewer->can_find(1, 0));
  EXPECT_FALSE(viewer->can_find(3, 0));
}

TEST_F(TextViewer, BurstOfScrollEventsSynchronisesOnce) {
  make(QxDocumentKind::kMerge2, 0);
  fill(lines(500));
  page->set_current_object(nullptr);
  coordinator->log.clear();
  for (int i = 0; i < 6; ++i) {
    wxScrollWinEvent event(wxEVT_SCROLLWIN_LINEDOWN, 0, wxVERTICAL);
    event.SetEventObject(viewer->editor());
    viewer->editor()->ProcessWindowEvent(event);
  }
  EXPECT_EQ(viewer->pending_scrolls(), 6);
  gui_test::pump_until_idle();
  EXPECT_EQ(coordinator->count("sync"), 1u);
  EXPECT_EQ(viewer->pending_scrolls(), 0);
  EXPECT_GT(viewer->get_scroll_position().vertical, 0);

  // The coordinator aligning this pane with scroll-sync off hears nothing
  // back, not even from the paint that follows: the pane is the page's
  // current object (with the focus), so a paint that saw the position
  // change would post.
  viewer->editor()->SetFocus();
  gui_test::pump_until_idle();
  ASSERT_EQ(page->current_object(), static_cast<IQxApplicativeObject*>(viewer));
  coordinator->log.clear();
  viewer->set_scroll_sync(false);
  viewer->set_scroll_position(SQxScrollPosition{0, 120});
  viewer->set_scroll_sync(true);
  ASSERT_TRUE(paint());
  EXPECT_EQ(viewer->get_scroll_position().vertical, 120);
  EXPECT_EQ(coordinator->count("sync"), 0u);
  // Scrolled by the caret, the paint notices and synchronises once.
  viewer->editor()->GotoLine(400);
  ASSERT_TRUE(paint());
  EXPECT_EQ(coordinator->count("sync"), 1u);

  // With scroll-sync off no notification is even posted.
  viewer->set_scroll_sync(false);
  viewer->post_deferred_scroll();
  EXPECT_EQ(viewer->pending_scrolls(), 0);
}

TEST_F(TextViewer, LineKindsTextsAndReplacements) {
  make(QxDocumentKind::kMerge2, 0);
  fill("a\nb\nc\nd\n");  // five lines, the last one empty
  viewer->mark_lines(1, 1, QxTextDiffCoordinator::kDeleted, 0, QxTextDiffCoordinator::kDeleted);
  viewer->mark_lines(3, 1, QxTextDiffCoordinator::kIgnored, 0, QxTextDiffCoordinator::kIgnored);
  QxTextDiffCoordinator::LineKindList kinds;
  viewer->read_line_kinds(3, 5, kinds);
  ASSERT_EQ(kinds.size(), 2u);  // stops at the last line
  EXPECT_EQ(kinds[0].kind, 4);  // an ignored change reads back as unchanged
  EXPECT_EQ(kinds[1].kind, 4);
  viewer->read_line_kinds(0, 1, kinds);
  ASSERT_EQ(kinds.size(), 2u);
  EXPECT_EQ(kinds[1].kind, QxTextDiffCoordinator::kDeleted);

  // Writing kinds with the conflict flag, then reading them again.
  QxTextDiffCoordinator::LineKindList written(2);
  written[0].kind = QxTextDiffCoordinator::kInserted;
  written[0].conflict = true;
  written[1].kind = QxTextDiffCoordinator::kUnchanged;
  viewer->write_line_kinds(1, written);
  viewer->read_line_kinds(1, 1, kinds);
  EXPECT_EQ(kinds[0].kind, QxTextDiffCoordinator::kInserted);
  EXPECT_TRUE(kinds[0].conflict);
  EXPECT_EQ(kinds[1].kind, QxTextDiffCoordinator::kUnchanged);
  EXPECT_FALSE(kinds[1].conflict);

  // An empty range with a final line end: one line end in the mode.
  viewer->editor()->SetEOLMode(wxSTC_EOL_CRLF);
  QxTextDiffCoordinator::SLinesRequest request;
  request.first = 2;
  request.count = 0;
  request.ensure_final_line_end = true;
  EXPECT_EQ(viewer->get_lines_text(request).to_wx_string(), wxS("\r\n"));

  // Skipping deleted lines leaves them out of the text and of the count.
  viewer->mark_lines(1, 1, QxTextDiffCoordinator::kDeleted, 0, QxTextDiffCoordinator::kDeleted);
  int64_t taken = -1;
  request.first = 0;
  request.count = 3;
  request.skip_deleted = true;
  request.taken = &taken;
  request.ensure_final_line_end = false;
  EXPECT_EQ(viewer->get_lines_text(request).to_wx_string(), wxS("a\nc\n"));
  EXPECT_EQ(taken, 2);
  request.skip_deleted = false;
  EXPECT_EQ(viewer->get_lines_text(request).to_wx_string(), wxS("a\nb\nc\n"));
  EXPECT_EQ(taken, 3);

  // A missing line fails with 1003 and leaves the guard ended.
  const int mask = viewer->editor()->GetModEventMask();
  QxTextDiffCoordinator::SLineReplacement replacement;
  replacement.first = 9;
  replacement.text = QelDescStr("x\n", -1, QelEncoding::utf8);
  try {
    viewer->replace_lines(replacement);
    ADD_FAILURE() << "no error";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
  }
  EXPECT_EQ(viewer->editor()->GetModEventMask(), mask);
  EXPECT_TRUE(viewer->editor()->GetReadOnly());
  EXPECT_TRUE(viewer->editor()->GetUndoCollection());

  // At the line count a CR LF goes first, whatever the mode.
  viewer->editor()->SetEOLMode(wxSTC_EOL_LF);
  replacement.first = viewer->get_line_count();
  replacement.text = QelDescStr("e", -1, QelEncoding::utf8);
  viewer->replace_lines(replacement);
  EXPECT_EQ(text(), "a\nb\nc\nd\n\r\ne");
  // Programmatic edits never reach the coordinator as typing.
  EXPECT_EQ(coordinator->count("lines"), 0u);
}

TEST_F(TextViewer, ReplacingLinesMovesTheFirstLinesMarkers) {
  make(QxDocumentKind::kMerge2, 3);
  fill("a\nb\nc\n");
  viewer->toggle_bookmark(0);
  QxTextDiffCoordinator::LineKindList old_kinds;
  QxTextDiffCoordinator::SLineReplacement replacement;
  replacement.first = 0;
  replacement.old_count = 1;
  replacement.marker_shift = 1;
  replacement.keep_undo = true;
  replacement.old_kinds = &old_kinds;
  replacement.text = QelDescStr("x\ny\n", -1, QelEncoding::utf8);
  viewer->replace_lines(replacement);
  EXPECT_EQ(text(), "x\ny\nb\nc\n");
  EXPECT_EQ(old_kinds.size(), 2u);
  EXPECT_FALSE(viewer->editor()->MarkerGet(0) & (1 << QxTextDiffViewer::kBookmarkMarker));
  EXPECT_TRUE(viewer->editor()->MarkerGet(1) & (1 << QxTextDiffViewer::kBookmarkMarker));
  EXPECT_TRUE(viewer->editor()->CanUndo());
}

TEST_F(TextViewer, TypingReachesTheCoordinatorOncePerChangeAndUndoNever) {
  make(QxDocumentKind::kMerge2, 3);
  fill("first\n");
  EXPECT_FALSE(viewer->editor()->GetReadOnly());
  viewer->editor()->SetFocus();
  viewer->editor()->GotoPos(5);
  gui_test::pump_until_idle();
  coordinator->log.clear();
  Input::type(wxS("ab"));
  Input::key(WXK_RETURN);
  Input::key(WXK_BACK);
  EXPECT_EQ(text(), "firstab\n");
  EXPECT_EQ(coordinator->count("lines"), 4u);
  EXPECT_GE(coordinator->count("start"), 1u);
  std::vector<std::string> changes;
  for (const std::string& entry : coordinator->log)
    if (entry.compare(0, 5, "lines") == 0) changes.push_back(entry);
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[2], "lines 3 0 1");
  EXPECT_EQ(changes[3], "lines 3 0 -1");

  // The viewer's undo goes to the document's processor, never to the
  // coordinator as typing; the editor's own Ctrl+Z does nothing.
  coordinator->log.clear();
  viewer->undo();
  viewer->redo();
  Input::key('Z', wxMOD_CONTROL);
  EXPECT_EQ(text(), "firstab\n");
  EXPECT_EQ(coordinator->count("lines"), 0u);
  EXPECT_EQ(coordinator->count("start"), 0u);

  // The result editor's own undo (the document's commands use it) changes
  // the text without reporting it.
  viewer->result_editor()->undo();
  EXPECT_NE(text(), "firstab\n");
  EXPECT_EQ(coordinator->count("lines"), 0u);
}

TEST_F(TextViewer, ResultEditorReplacesInsideTheCallersGuard) {
  make(QxDocumentKind::kMerge2, 3);
  fill("abc\n");
  coordinator->log.clear();
  IQxResultEditor* editor = viewer->result_editor();
  {
    QxResultEditorChange change(editor);
    EXPECT_EQ(editor->replace_range(1, 1, QelDescStr("XY\n", -1, QelEncoding::utf8)), QEL_OK);
  }
  EXPECT_EQ(text(), "aXY\nc\n");
  EXPECT_EQ(coordinator->count("lines"), 0u);
  EXPECT_EQ(editor->replace_range(5, 9, QelDescStr("z", -1, QelEncoding::utf8)), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(text(), "aXY\nc\n");
  // Unguarded, a replacement is typing.
  EXPECT_EQ(editor->replace_range(0, 0, QelDescStr("q\n", -1, QelEncoding::utf8)), QEL_OK);
  EXPECT_EQ(coordinator->count("lines"), 1u);
  editor->undo();
  EXPECT_EQ(text(), "aXY\nc\n");
}

TEST_F(TextViewer, LineNumberMarginFitsTheLineCount) {
  make(QxDocumentKind::kMerge2, 0);
  const int nine = viewer->editor()->TextWidth(QxTextDiffViewer::kLineNumberStyle, wxS("9"));
  struct Case {
    int text_lines;  // the editor counts one more (after the last line end)
    int digits;
  };
  for (const Case& c : {Case{1, 2}, Case{98, 2}, Case{99, 3}, Case{998, 3}, Case{999, 4}}) {
    fill(lines(c.text_lines));
    EXPECT_EQ(viewer->editor()->GetMarginWidth(0), c.digits * nine + 4) << c.text_lines + 1 << " lines";
  }
  fill(std::string(98, '\n'));
  EXPECT_EQ(viewer->get_line_count(), 99);
  EXPECT_EQ(viewer->editor()->GetMarginWidth(0), 2 * nine + 4);
  fill(std::string(99, '\n'));
  EXPECT_EQ(viewer->editor()->GetMarginWidth(0), 3 * nine + 4);
}

TEST_F(TextViewer, EmphasisPushesTheKindColourAwayFromWhite) {
  make(QxDocumentKind::kMerge2, 0);
  STextDisplayOptions display;
  STextDecoration coloured;
  coloured.do_colour_text = true;
  coloured.decoration_kind = QxTextDecorationKind::kUnderline;
  // The document's own decorations: a text coloured by its difference
  // kinds is not coloured by syntax, which would restyle it.
  STextDecorationOptions& own = get_text_document_options(*document->get_all_documents_options())->display;
  own.inserted_text_decorations = own.deleted_text_decorations = own.changed_text_decorations =
      own.ignored_change_text_decorations = coloured;
  const STextDecoration* decorations[6] = {&coloured, &coloured, &coloured, &coloured, nullptr, &coloured};
  struct Case {
    uint8_t channel;
    uint8_t emphasis;
  };
  for (const Case& c : {Case{255, 255}, Case{254, 251}, Case{200, 35}, Case{191, 0}, Case{0, 0}}) {
    display.inserted_text_background = QelColour(c.channel, 255, 0);
    viewer->apply_display_options(display, decorations, false);
    const wxColour style = viewer->editor()->StyleGetForeground(1);
    EXPECT_EQ(style.Red(), c.emphasis) << int(c.channel);
    EXPECT_EQ(style.Green(), 255);
    EXPECT_EQ(style.Blue(), 0);
    EXPECT_EQ(viewer->editor()->IndicatorGetForeground(30).Red(), c.emphasis);
  }
  EXPECT_EQ(viewer->editor()->IndicatorGetStyle(30), wxSTC_INDIC_PLAIN);
  // Without colour-text the in-line style is black.
  coloured.do_colour_text = false;
  viewer->apply_display_options(display, decorations, false);
  EXPECT_EQ(viewer->editor()->StyleGetForeground(1), *wxBLACK);
}

TEST_F(TextViewer, DifferencesAndOutlinesAsDrawn) {
  make(QxDocumentKind::kMerge2, 0);
  fill(lines(20));
  wxStyledTextCtrl* editor = viewer->editor();
  editor->GotoPos(0);
  const STextDisplayOptions& display = options->display;
  // Line 2 inserted (a line background); on line 4 a word-level changed
  // run over columns 0 to 4 ("line"); lines 6 and 7 a conflict group.
  viewer->mark_lines(2, 1, QxTextDiffCoordinator::kInserted, 0, QxTextDiffCoordinator::kInserted);
  viewer->mark_lines(4, 1, QxTextDiffCoordinator::kChangedInLine, 0, QxTextDiffCoordinator::kChangedInLine);
  viewer->style_span(4, 0, 4, QxTextDiffCoordinator::kChangedInLine, 0);
  coordinator->groups.push_back(IQxDiffGroupPtr(new Group(6, 2, 2)));
  editor->Refresh();
  gui_test::pump_until_idle();
  wxImage image = gui_test::capture(editor);
  gui_test::save_screenshot(viewer, "differences");

  const int right = editor->GetClientSize().GetWidth() - 40;
  EXPECT_PIXEL(image, right, at_position(editor, editor->PositionFromLine(2)).y,
               colour_of(display.inserted_text_background));
  // The run is changed-coloured, the rest of its line is not.
  const wxPoint inside = at_position(editor, editor->PositionFromLine(4) + 1);
  EXPECT_PIXEL(image, inside.x, inside.y - 3, colour_of(display.changed_text_background), 12);
  const wxPoint outside = at_position(editor, editor->PositionFromLine(4) + 7);
  EXPECT_PIXEL(image, outside.x + 12, outside.y - 3, colour_of(display.unchanged_text_background));
  EXPECT_PIXEL(image, right, inside.y, colour_of(display.unchanged_text_background));
  // The conflict group's left edge.
  const wxRect box = viewer->lines_rectangle(6, 7);
  EXPECT_PIXEL(image, box.GetLeft(), box.GetTop() + box.GetHeight() / 2,
               colour_of(display.conflict_marker.background), 12);
  EXPECT_EQ(viewer->conflict_outline_colour(), colour_of(display.conflict_marker.background));

  // The symbol margin shows the changed line's symbol; without the margin
  // it is gone and the kinds' margin symbols are empty.
  const int symbol_x = editor->GetMarginWidth(0) + 10;
  EXPECT_PIXEL(image, symbol_x, inside.y, colour_of(display.changed_text_background));
  options->display.show_margin = false;
  viewer->apply_options(options.get(), false);
  editor->Refresh();
  gui_test::pump_until_idle();
  image = gui_test::capture(editor);
  EXPECT_EQ(editor->GetMarginWidth(1), 0);
  EXPECT_EQ(editor->GetMarkerSymbolDefined(3), wxSTC_MARK_EMPTY);
  EXPECT_EQ(editor->GetMarkerSymbolDefined(QxTextDiffViewer::kConflictMarker), wxSTC_MARK_EMPTY);
  EXPECT_FALSE(gui_test::pixel_is(image, symbol_x, inside.y, colour_of(display.changed_text_background)));
}

TEST_F(TextViewer, GroupExtentForTheLinkGraphs) {
  make(QxDocumentKind::kMerge2, 0, wxSize(500, 200));
  fill(lines(100));
  const int64_t height = viewer->editor()->TextHeight(0);
  IQxDiffGroupPtr group(new Group(3, 2, 1));
  int64_t top = 0, extent = 0, top_visible = 0, bottom_visible = 0;
  viewer->get_group_extent(0, group.get(), top, extent, top_visible, bottom_visible);
  EXPECT_EQ(top, 3 * height);
  EXPECT_EQ(extent, 2 * height);
  EXPECT_TRUE(top_visible);
  EXPECT_TRUE(bottom_visible);
  // Scrolled past it: above the pane.
  viewer->set_scroll_position(SQxScrollPosition{0, 10});
  viewer->get_group_extent(0, group.get(), top, extent, top_visible, bottom_visible);
  EXPECT_EQ(top, -7 * height);
  EXPECT_FALSE(top_visible);
  EXPECT_FALSE(bottom_visible);
  // An insertion point has no height.
  IQxDiffGroupPtr point(new Group(12, 0, 1));
  viewer->get_group_extent(0, point.get(), top, extent, top_visible, bottom_visible);
  EXPECT_EQ(top, 2 * height);
  EXPECT_EQ(extent, 0);
  EXPECT_TRUE(top_visible);
}

TEST_F(TextViewer, BookmarksWrapAndTheOnlyOneStaysPut) {
  make(QxDocumentKind::kMerge2, 0);
  fill(lines(30));
  viewer->toggle_bookmark(5);
  viewer->go_to_line(5, false);
  coordinator->log.clear();
  viewer->next_bookmark(5);
  EXPECT_EQ(viewer->get_current_line(), 5);
  EXPECT_EQ(coordinator->log, std::vector<std::string>{"status  0"});
  viewer->previous_bookmark(5);
  EXPECT_EQ(viewer->get_current_line(), 5);

  viewer->toggle_bookmark(20);
  coordinator->log.clear();
  viewer->next_bookmark(5);
  EXPECT_EQ(viewer->get_current_line(), 20);
  EXPECT_EQ(coordinator->count("status"), 1u);
  viewer->next_bookmark(20);  // wraps to line 5
  EXPECT_EQ(viewer->get_current_line(), 5);
  EXPECT_EQ(coordinator->log.back(), "status Search: passed end of document 1");
  viewer->previous_bookmark(5);  // wraps back to line 20
  EXPECT_EQ(viewer->get_current_line(), 20);
  viewer->toggle_bookmark(20);
  viewer->clear_bookmarks();
  EXPECT_EQ(viewer->editor()->MarkerNext(0, 1 << QxTextDiffViewer::kBookmarkMarker), -1);
}

TEST_F(TextViewer, EscapePostsCloseFindBox) {
  make(QxDocumentKind::kMerge2, 3);
  fill("text\n");
  int closes = 0;
  window->Bind(wxEVT_MENU, [&](wxCommandEvent&) { ++closes; }, XRCID("ID_CLOSE_FIND_BOX"));
  viewer->editor()->SetFocus();
  gui_test::pump_until_idle();
  Input::key(WXK_ESCAPE);
  gui_test::pump_until([&] { return closes > 0; }, 2000);
  EXPECT_EQ(closes, 1);
}

TEST_F(TextViewer, HoveringAGroupShowsItsPaletteOnce) {
  make(QxDocumentKind::kMerge2, 0);
  fill(lines(20));
  coordinator->groups.push_back(IQxDiffGroupPtr(new Group(3, 2, 2)));
  wxStyledTextCtrl* editor = viewer->editor();
  auto move_to = [&](const wxPoint& point) {
    wxMouseEvent motion(wxEVT_MOTION);
    motion.SetPosition(point);
    motion.SetEventObject(editor);
    editor->ProcessWindowEvent(motion);
    gui_test::pump_until_idle();
  };
  move_to(at_position(editor, editor->PositionFromLine(10)));
  EXPECT_EQ(viewer->fly_by(), nullptr);
  move_to(at_position(editor, editor->PositionFromLine(3)));
  VqDCFlyByMenu* palette = viewer->fly_by();
  ASSERT_NE(palette, nullptr);
  // Asked for the conflicts at the line (level 1 up, any other pane).
  EXPECT_EQ(coordinator->last_group_at, "0 3 1 5");
  const wxRect lines_box = viewer->lines_rectangle(3, 4);
  EXPECT_EQ(palette->area().GetTop(), lines_box.GetTop() - 5);
  EXPECT_EQ(palette->area().GetHeight(), lines_box.GetHeight() + 10);
  EXPECT_EQ(coordinator->log.back(), "tools 0");
  move_to(at_position(editor, editor->PositionFromLine(4) + 2));
  EXPECT_EQ(viewer->fly_by(), palette);  // the same palette, kept
  EXPECT_TRUE(palette->IsShown());
  gui_test::save_screenshot(window, "palette");
  // A button press hides it.
  wxMouseEvent press(wxEVT_LEFT_DOWN);
  press.SetPosition(at_position(editor, editor->PositionFromLine(4)));
  editor->ProcessWindowEvent(press);
  EXPECT_FALSE(palette->IsShown());
  wxMouseEvent release(wxEVT_LEFT_UP);
  release.SetPosition(press.GetPosition());
  editor->ProcessWindowEvent(release);
  if (editor->HasCapture()) editor->ReleaseMouse();
}

TEST_F(TextViewer, MarginClickAndDoubleClickTakeTheLineFromThePane) {
  make(QxDocumentKind::kMerge2, 1);
  fill(lines(20));
  coordinator->log.clear();
  wxStyledTextEvent margin(wxEVT_STC_MARGINCLICK, viewer->editor()->GetId());
  margin.SetPosition(viewer->editor()->PositionFromLine(7));
  margin.SetEventObject(viewer->editor());
  viewer->editor()->ProcessWindowEvent(margin);
  EXPECT_EQ(viewer->get_current_line(), 7);
  EXPECT_EQ(coordinator->log.back(), "resolve 1 7 1 5 0 0 2");
  viewer->editor()->SetSelection(viewer->editor()->PositionFromLine(9), viewer->editor()->PositionFromLine(9) + 4);
  wxStyledTextEvent twice(wxEVT_STC_DOUBLECLICK, viewer->editor()->GetId());
  twice.SetEventObject(viewer->editor());
  viewer->editor()->ProcessWindowEvent(twice);
  EXPECT_EQ(coordinator->log.back(), "resolve 1 9 1 5 0 0 2");
}

TEST_F(TextViewer, InsertionPointAndConflictMark) {
  make(QxDocumentKind::kMerge2, 3);
  fill("a\nb\nc\n");
  viewer->mark_insertion_point(2);
  wxStyledTextCtrl* editor = viewer->editor();
  // On the line end before the line.
  EXPECT_TRUE(viewer->indicators().indicators_at(3) & (1u << QxTextIndicator::kInsertionPoint));
  EXPECT_FALSE(viewer->indicators().indicators_at(2) & (1u << QxTextIndicator::kInsertionPoint));
  EXPECT_FALSE(editor->MarkerGet(2) & (1 << QxTextDiffViewer::kConflictMarker));  // not a conflict-mark pane
  // Typing at the insertion point does not take the hidden indicator.
  editor->SetFocus();
  editor->GotoPos(editor->PositionFromLine(2));
  gui_test::pump_until_idle();
  Input::type(wxS("x"));
  EXPECT_EQ(text(), "a\nb\nxc\n");
  EXPECT_FALSE(viewer->indicators().indicators_at(editor->PositionFromLine(2)) &
               (1u << QxTextIndicator::kInsertionPoint));
}

TEST_F(TextViewer, ViewAndEditMenus) {
  make(QxDocumentKind::kMerge2, 3);
  wxMenu view;
  viewer->build_view_menu(&view, 0);
  ASSERT_EQ(view.GetMenuItemCount(), 4u);
  EXPECT_EQ(view.FindItemByPosition(0)->GetId(), XRCID("ID_OPTIONS_SHOW_SPACES"));
  EXPECT_EQ(view.FindItemByPosition(3)->GetItemLabelText(), wxS("Wrap long lines"));
  EXPECT_TRUE(view.FindItemByPosition(1)->IsCheckable());
  wxMenu edit;
  viewer->build_edit_menu(&edit, 0);
  ASSERT_EQ(edit.GetMenuItemCount(), 1u);
  EXPECT_EQ(edit.FindItemByPosition(0)->GetId(), XRCID("ID_EDIT_GOTO_LINE"));
}

TEST_F(TextViewer, EnumeratorReadsAlignedBlocksAndOutlivesThePane) {
  make(QxDocumentKind::kMerge2, 3);
  // A three-byte character over bytes 1023 to 1025.
  std::string content(1023, 'a');
  content += "\xE2\x82\xAC";
  content += std::string(2000, 'b');
  fill(content);
  QelTextEnumerator::Ptr enumerator = viewer->result_editor()->create_following_enumerator();
  EXPECT_EQ(enumerator->get_encoding(), 65001u);
  EXPECT_EQ(enumerator->get_length(), content.size());
  QelDescStr piece;
  enumerator->read_piece(0, piece);
  EXPECT_EQ(piece.byte_length(), 1024u);
  EXPECT_EQ(piece.get_data()[1023], 0xE2);
  enumerator->read_piece(1024, piece);
  EXPECT_EQ(piece.byte_length(), 1024u);
  EXPECT_EQ(piece.get_data()[0], 0x82);
  enumerator->read_piece(1500, piece);
  EXPECT_EQ(piece.byte_length(), 2048u - 1500u);
  uint64_t offset = 0;
  enumerator->read_block(1500, piece, offset);
  EXPECT_EQ(piece.byte_length(), 1024u);
  EXPECT_EQ(offset, 1500u - 1024u);
  enumerator->read_piece(2048, piece);
  EXPECT_EQ(piece.byte_length(), content.size() - 2048);
  EXPECT_EQ(enumerator->previous_block_position(1024), 0u);
  EXPECT_EQ(enumerator->previous_block_position(1030), 1024u);
  EXPECT_EQ(enumerator->previous_block_position(0), QelTextEnumerator::npos);
  EXPECT_EQ(enumerator->next_block_position(0), 1024u);
  EXPECT_EQ(enumerator->next_block_position(content.size()), QelTextEnumerator::npos);
  // It follows edits.
  fill("short");
  EXPECT_EQ(enumerator->get_length(), 5u);

  viewer->Destroy();
  viewer = nullptr;
  gui_test::pump_until_idle();
  EXPECT_EQ(enumerator->get_encoding(), 65001u);
  for (int call = 0; call < 3; ++call) {
    try {
      if (call == 0) enumerator->read_piece(0, piece);
      if (call == 1) (void)enumerator->get_length();
      if (call == 2) (void)enumerator->next_block_position(0);
      ADD_FAILURE() << "call " << call << " did not fail";
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_BAD_STATE);
    }
  }
}

}  // namespace

namespace {

class TextPaneBehaviour : public PaneTest {};

TEST_F(TextPaneBehaviour, ReturnKeepsThePreviousLinesIndentation) {
  make(QxDocumentKind::kMerge2, 3);
  fill("    indented\n");
  wxStyledTextCtrl* editor = viewer->editor();
  editor->SetFocus();
  editor->GotoPos(editor->GetLineEndPosition(0));
  gui_test::pump_until_idle();
  Input::key(WXK_RETURN);
  Input::type(wxS("x"));
  // Tabs unless the source indents with spaces.
  EXPECT_EQ(text(), "    indented\n\tx\n");
}

TEST_F(TextPaneBehaviour, TheFocusMakesThePaneTheCurrentObject) {
  make(QxDocumentKind::kMerge2, 3);
  fill("some\ntext\n");
  page->set_current_object(nullptr);
  viewer->editor()->SetFocus();
  gui_test::pump_until_idle();
  EXPECT_EQ(page->current_object(), static_cast<IQxApplicativeObject*>(viewer));
  // The control's update with the focus makes the pane the coordinator's
  // current one.
  coordinator->log.clear();
  wxStyledTextEvent update(wxEVT_STC_UPDATEUI, viewer->editor()->GetId());
  update.SetEventObject(viewer->editor());
  viewer->editor()->ProcessWindowEvent(update);
  ASSERT_TRUE(viewer->editor()->HasFocus());
  EXPECT_EQ(coordinator->log, std::vector<std::string>{"current 3"});
}

TEST_F(TextPaneBehaviour, ScrollBarsCachesAndTheErrorView) {
  make(QxDocumentKind::kMerge2, 3);
  EXPECT_TRUE(viewer->has_scroll_bar(QxDiffViewer::kVerticalBar));
  // Lines are wrapped by default: no horizontal bar.
  EXPECT_FALSE(viewer->has_scroll_bar(QxDiffViewer::kHorizontalBar));
  EXPECT_FALSE(viewer->has_scroll_bar(64));
  options->display.wrap_lines = false;
  viewer->apply_options(options.get(), false);
  EXPECT_TRUE(viewer->has_scroll_bar(QxDiffViewer::kHorizontalBar));

  // The display font becomes every style's.
  options->display.default_font = QelDescStr("DejaVu Sans Mono 9", -1, QelEncoding::utf8);
  viewer->apply_options(options.get(), false);
  EXPECT_EQ(viewer->editor()->StyleGetFaceName(QxTextDiffViewer::kDefaultStyle), wxS("DejaVu Sans Mono"));
  EXPECT_EQ(viewer->editor()->StyleGetFaceName(1), wxS("DejaVu Sans Mono"));
  EXPECT_EQ(viewer->editor()->StyleGetSize(0), 9);

  viewer->release_caches();
  EXPECT_EQ(viewer->editor()->GetLayoutCache(), wxSTC_CACHE_NONE);
  viewer->Hide();
  viewer->Show();
  EXPECT_EQ(viewer->editor()->GetLayoutCache(), wxSTC_CACHE_CARET);
  // A page coming back shows its panes without a show event of theirs:
  // the next paint restores the cache.
  viewer->release_caches();
  window->Hide();
  window->Show();
  EXPECT_EQ(viewer->editor()->GetLayoutCache(), wxSTC_CACHE_NONE);
  ASSERT_TRUE(paint());
  EXPECT_EQ(viewer->editor()->GetLayoutCache(), wxSTC_CACHE_CARET);

  // An error of the pane keeps it read-only at the next load.
  viewer->show_error_view(QelSavedError(QelError(QEL_ERR_FAILED)), SVqHelpReference());
  viewer->on_document_loaded(true);
  EXPECT_TRUE(viewer->editor()->GetReadOnly());
  viewer->show_error_view(QelSavedError(QelError(QEL_OK)), SVqHelpReference());
  viewer->on_document_loaded(true);
  EXPECT_FALSE(viewer->editor()->GetReadOnly());
}

TEST_F(TextPaneBehaviour, LineEndModesFollowTheSource) {
  make(QxDocumentKind::kMerge2, 3);
  struct Case {
    uint32_t delimiter;
    int mode;
  };
  for (const Case& c : {Case{1, wxSTC_EOL_CRLF}, Case{2, wxSTC_EOL_CR}, Case{3, wxSTC_EOL_LF}, Case{4, wxSTC_EOL_CRLF},
                        Case{0, wxSTC_EOL_LF}, Case{100, wxSTC_EOL_LF}}) {
    document->get_full_options().options.source(3).saving().line_delimiter = c.delimiter;
    viewer->on_document_loaded(true);
    EXPECT_EQ(viewer->editor()->GetEOLMode(), c.mode) << c.delimiter;
  }
}

TEST_F(TextPaneBehaviour, SyntaxColouringOnlyWhereTheDocumentAllowsIt) {
  make(QxDocumentKind::kEdit, 0);
  // The program's own syntax colouring.
  QxClientConfiguration* configuration = document->context()->get_client_configuration();
  ASSERT_NE(configuration, nullptr);
  configuration->syntax_colouring_options().set_default_file(
      QelDescStr(BIVANE_SOURCE_DIR "/data/syntaxcolouring.xml", -1, QelEncoding::utf8));
  QxBvTextDiffOptions* own = get_text_document_options(*document->get_all_documents_options());
  own->display.language = QelDescStr("C / C++", -1, QelEncoding::utf8);
  viewer->apply_options(options.get(), false);
  const SQxSyntaxColouringOptions* colouring = document->report_syntax_colouring();
  ASSERT_NE(colouring, nullptr);
  EXPECT_EQ(colouring->get_lexer_name(own->display.language).to_wx_string(), wxS("cpp"));
  EXPECT_EQ(viewer->editor()->GetLexer(), wxSTC_LEX_CPP);
  EXPECT_FALSE(viewer->is_read_only());
  // Plain text drops the lexer (it would go on colouring the text).
  own->display.language = QelDescStr("Text", -1, QelEncoding::utf8);
  viewer->apply_options(options.get(), false);
  EXPECT_EQ(viewer->editor()->GetLexer(), wxSTC_LEX_CONTAINER);
}

TEST_F(TextPaneBehaviour, NoSyntaxColouringWhenAKindColoursTheText) {
  make(QxDocumentKind::kMerge2, 3);
  document->context()->get_client_configuration()->syntax_colouring_options().set_default_file(
      QelDescStr(BIVANE_SOURCE_DIR "/data/syntaxcolouring.xml", -1, QelEncoding::utf8));
  QxBvTextDiffOptions* own = get_text_document_options(*document->get_all_documents_options());
  own->display.language = QelDescStr("C / C++", -1, QelEncoding::utf8);
  own->display.inserted_text_decorations.do_colour_text = true;
  viewer->apply_options(options.get(), false);
  EXPECT_NE(viewer->editor()->GetLexer(), wxSTC_LEX_CPP);
  // Colouring allowed, then a kind colours its text: the lexer goes, and
  // the in-line style stays on the text it was given.
  own->display.inserted_text_decorations.do_colour_text = false;
  viewer->apply_options(options.get(), false);
  ASSERT_EQ(viewer->editor()->GetLexer(), wxSTC_LEX_CPP);
  fill("int a;\nint b;\n");
  own->display.inserted_text_decorations.do_colour_text = true;
  // The pane takes its decorations from the options it is given.
  QxBvTextDiffOptions* given = get_text_document_options(*options);
  ASSERT_NE(given, nullptr);
  given->display.inserted_text_decorations.do_colour_text = true;
  viewer->apply_options(options.get(), false);
  EXPECT_EQ(viewer->editor()->GetLexer(), wxSTC_LEX_CONTAINER);
  viewer->style_span(1, 0, 3, QxTextDiffCoordinator::kInserted, 0);
  viewer->editor()->Colourise(0, -1);
  viewer->editor()->Refresh();
  gui_test::pump_until_idle();
  EXPECT_EQ(viewer->editor()->GetStyleAt(viewer->editor()->PositionFromLine(1)), 1);
  EXPECT_EQ(viewer->editor()->GetStyleAt(0), 0);
}

TEST_F(TextPaneBehaviour, TypingIntoAReadOnlyResultMakesTheComparisonAMerge) {
  const std::string folder = gui_test::output_folder();
  const std::string left = folder + "/readonly_left.txt";
  const std::string right = folder + "/readonly_right.txt";
  std::ofstream(left) << "a\nb\n";
  std::ofstream(right) << "a\nc\n";
  make(QxDocumentKind::kDiff2, 3, wxSize(500, 400), {left, right});
  EXPECT_TRUE(viewer->editor()->GetReadOnly());
  viewer->editor()->SetFocus();
  gui_test::pump_until_idle();
  Input::type(wxS("x"));
  gui_test::pump_until([&] { return document->kind() == QxDocumentKind::kMerge2; }, 3000);
  EXPECT_EQ(document->kind(), QxDocumentKind::kMerge2);
  EXPECT_EQ(text(), "");  // nothing typed into the read-only pane
}

TEST_F(TextPaneBehaviour, RightClickCollapsesTheCaretAndOpensTheContextMenu) {
  make(QxDocumentKind::kMerge2, 3);
  fill(lines(10));
  wxStyledTextCtrl* editor = viewer->editor();
  coordinator->log.clear();
  const int target = editor->PositionFromLine(4) + 2;
  gui_test::KeyScript escape({WXK_ESCAPE});
  escape.Start(gui_test::scaled_ms(400));
  wxMouseEvent right(wxEVT_RIGHT_DOWN);
  right.SetPosition(editor->PointFromPosition(target) + wxPoint(1, 2));
  right.SetEventObject(editor);
  editor->ProcessWindowEvent(right);
  escape.Stop();
  EXPECT_EQ(editor->GetCurrentLine(), 4);
  EXPECT_EQ(coordinator->count("context"), 1u);
}

}  // namespace

namespace {

class TextPaneLimits : public PaneTest {};

TEST_F(TextPaneLimits, ATextTooLargeForTheEditorShowsTheErrorViewAndChangesNothing) {
  make(QxDocumentKind::kMerge2, 3);
  fill("kept\n");
  viewer->set_size_limit(64);
  QxTextDiffCoordinator::SLineReplacement replacement;
  replacement.first = 0;
  replacement.old_count = 1;
  const std::string big(100, 'x');
  replacement.text = QelDescStr(big.c_str(), -1, QelEncoding::utf8);
  try {
    viewer->replace_lines(replacement);
    ADD_FAILURE() << "no error";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_NOT_SUPPORTED);
  }
  EXPECT_EQ(text(), "kept\n");
  EXPECT_TRUE(viewer->is_showing_state());
  EXPECT_EQ(viewer->result_editor()->replace_range(0, 0, replacement.text), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(text(), "kept\n");
  // The pane stays read-only at the next load.
  viewer->on_document_loaded(true);
  EXPECT_TRUE(viewer->editor()->GetReadOnly());
}

}  // namespace

namespace {

// A key as the toolkit delivers it to the pane: the pane's own handling
// first, the editor's when the pane lets it through.
void press(wxStyledTextCtrl* editor, int code, bool shift, bool control) {
  wxKeyEvent event(wxEVT_KEY_DOWN);
  event.m_keyCode = code;
  event.SetShiftDown(shift);
  event.SetControlDown(control);
  event.SetEventObject(editor);
  editor->ProcessWindowEvent(event);
}

}  // namespace

TEST_F(TextViewer, CaretKeysOfAWrappingPaneLandWhereTheEditorsOwnCommandsDo) {
  make(QxDocumentKind::kMerge2, 3, wxSize(300, 200));
  // Wrapped lines of words (three display lines and more), indented lines,
  // short lines and empty ones.
  std::string text;
  for (int k = 0; k < 60; ++k) {
    if (k % 5 == 0) text += "    ";
    if (k % 3 == 0)
      for (int w = 0; w < 14; ++w) text += "word" + std::to_string(k * w) + " ";
    else if (k % 7 != 1)
      text += "short " + std::to_string(k);
    // Some short lines with a tab, multi-byte characters and a CR LF end.
    if (k % 3 != 0 && k % 4 == 2) text += "\t\xC3\xBC\xE2\x82\xAC \xC3\xA9";
    text += k % 3 != 0 && k % 4 == 2 ? "\r\n" : "\n";
  }
  fill(text);
  wxStyledTextCtrl* editor = viewer->editor();
  editor->SetWrapMode(wxSTC_WRAP_WORD);
  viewer->SetSize(wxSize(300, 200));
  editor->SetSize(wxSize(300, 200));
  gui_test::pump_until_idle();
  ASSERT_GT(editor->WrapCount(3), 2) << "long lines wrap";
  ASSERT_EQ(editor->GetCharAt(editor->GetLineEndPosition(10)), '\r') << "a CR LF end";

  struct Key {
    int code;
    int command;
    int extending;
    bool control;
  };
  const Key keys[] = {
      {WXK_UP, wxSTC_CMD_LINEUP, wxSTC_CMD_LINEUPEXTEND, false},
      {WXK_DOWN, wxSTC_CMD_LINEDOWN, wxSTC_CMD_LINEDOWNEXTEND, false},
      {WXK_PAGEUP, wxSTC_CMD_PAGEUP, wxSTC_CMD_PAGEUPEXTEND, false},
      {WXK_PAGEDOWN, wxSTC_CMD_PAGEDOWN, wxSTC_CMD_PAGEDOWNEXTEND, false},
      {WXK_HOME, wxSTC_CMD_VCHOME, wxSTC_CMD_VCHOMEEXTEND, false},
      {WXK_END, wxSTC_CMD_LINEEND, wxSTC_CMD_LINEENDEXTEND, false},
      {WXK_LEFT, wxSTC_CMD_CHARLEFT, wxSTC_CMD_CHARLEFTEXTEND, false},
      {WXK_RIGHT, wxSTC_CMD_CHARRIGHT, wxSTC_CMD_CHARRIGHTEXTEND, false},
      {WXK_HOME, wxSTC_CMD_DOCUMENTSTART, wxSTC_CMD_DOCUMENTSTARTEXTEND, true},
      {WXK_END, wxSTC_CMD_DOCUMENTEND, wxSTC_CMD_DOCUMENTENDEXTEND, true},
  };
  // Starts: inside the second display line of a wrapped line, an indented
  // line's start and its indentation, a short line under a long one, the
  // first and the last line, a selection, and both sides of a CR LF end
  // after multi-byte characters.
  const int line_3 = editor->PositionFromLine(3);
  const int starts[][2] = {
      {line_3 + 70, line_3 + 70},
      {editor->PositionFromLine(15), editor->PositionFromLine(15)},
      {editor->PositionFromLine(15) + 4, editor->PositionFromLine(15) + 4},
      {editor->PositionFromLine(4) + 3, editor->PositionFromLine(4) + 3},
      {2, 2},
      {editor->GetLength(), editor->GetLength()},
      {editor->PositionFromLine(20) + 2, editor->PositionFromLine(21) + 3},
      {editor->GetLineEndPosition(10), editor->GetLineEndPosition(10)},
      {editor->PositionFromLine(11), editor->PositionFromLine(11)},
  };
  const int tops[] = {0, 9, 40};
  struct State {
    int caret, anchor, top;
  };
  auto state = [&] { return State{editor->GetCurrentPos(), editor->GetAnchor(), editor->GetFirstVisibleLine()}; };
  auto start_at = [&](const int* start, int top) {
    editor->SetFirstVisibleLine(top);
    editor->SetSelection(start[0], start[1]);
    editor->ChooseCaretX();
    editor->EnsureCaretVisible();
  };
  // Without wrapping the editor does the keys itself: they are the commands
  // compared with below.
  editor->SetWrapMode(wxSTC_WRAP_NONE);
  // The editor drops the wrapped lines' heights at its next paint or caret
  // command, whichever comes first.
  editor->CmdKeyExecute(wxSTC_CMD_LINEDOWN);
  gui_test::pump_until_idle();
  for (const Key& key : keys) {
    for (bool shift : {false, true}) {
      start_at(starts[0], 0);
      editor->CmdKeyExecute(shift ? key.extending : key.command);
      const State expected = state();
      start_at(starts[0], 0);
      press(editor, key.code, shift, key.control);
      const State got = state();
      EXPECT_EQ(got.caret, expected.caret) << key.code << " " << shift;
      EXPECT_EQ(got.anchor, expected.anchor) << key.code << " " << shift;
    }
  }
  editor->SetWrapMode(wxSTC_WRAP_WORD);
  gui_test::pump_until_idle();
  for (const Key& key : keys) {
    for (bool shift : {false, true}) {
      for (const auto& start : starts) {
        for (int top : tops) {
          // Three presses: vertical moves keep their horizontal place.
          start_at(start, top);
          std::vector<State> expected;
          for (int k = 0; k < 3; ++k) {
            editor->CmdKeyExecute(shift ? key.extending : key.command);
            expected.push_back(state());
          }
          start_at(start, top);
          for (int k = 0; k < 3; ++k) {
            press(editor, key.code, shift, key.control);
            const State got = state();
            SCOPED_TRACE(::testing::Message() << "key " << key.code << (key.control ? " ctrl" : "")
                                              << (shift ? " shift" : "") << " from " << start[0] << "-"
                                              << start[1] << " top " << top << " press " << k);
            EXPECT_EQ(got.caret, expected[k].caret);
            EXPECT_EQ(got.anchor, expected[k].anchor);
            EXPECT_EQ(got.top, expected[k].top);
          }
        }
      }
    }
  }

  // A click right of a short line's end: the vertical moves after it keep
  // the caret's place at the line's end, as the editor's own do, not the
  // click's.
  auto click = [&](wxPoint at) {
    for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
      wxMouseEvent event(type);
      event.m_x = at.x;
      event.m_y = at.y;
      if (type == wxEVT_LEFT_DOWN) event.SetLeftDown(true);
      event.SetEventObject(editor);
      editor->ProcessWindowEvent(event);
    }
  };
  editor->SetFirstVisibleLine(0);
  const int height = editor->TextHeight(0);
  const wxPoint short_line = editor->PointFromPosition(editor->PositionFromLine(5));  // "    short 5"
  const wxPoint beyond(editor->PointFromPosition(editor->GetLineEndPosition(5)).x + 120, short_line.y + height / 2);
  ASSERT_LT(beyond.x, editor->GetClientSize().GetWidth());
  ASSERT_GT(editor->WrapCount(6), 1) << "a long line under it";
  for (const Key& key : {keys[0], keys[1], keys[3]}) {
    SCOPED_TRACE(key.code);
    click(wxPoint(2, 2));
    click(beyond);
    ASSERT_EQ(editor->GetCurrentPos(), editor->GetLineEndPosition(5));
    std::vector<State> expected;
    for (int k = 0; k < 2; ++k) {
      editor->CmdKeyExecute(key.command);
      expected.push_back(state());
    }
    click(wxPoint(2, 2));
    editor->SetFirstVisibleLine(0);
    click(beyond);
    for (int k = 0; k < 2; ++k) {
      press(editor, key.code, false, false);
      EXPECT_EQ(editor->GetCurrentPos(), expected[k].caret) << k;
      EXPECT_EQ(editor->GetFirstVisibleLine(), expected[k].top) << k;
    }
    editor->SetFirstVisibleLine(0);
  }

  // A caret the program places (the next difference, a bookmark, a found
  // text): the vertical moves after it keep the place chosen before it, as
  // the editor's own do.
  for (const Key& key : {keys[0], keys[1], keys[3]}) {
    SCOPED_TRACE(key.code);
    std::vector<int> expected;
    for (bool ours : {false, true}) {
      editor->SetFirstVisibleLine(0);
      editor->SetEmptySelection(line_3 + 70);
      editor->ChooseCaretX();
      viewer->set_caret_position(editor->PositionFromLine(5) + 2);
      for (int k = 0; k < 2; ++k) {
        if (!ours) {
          editor->CmdKeyExecute(key.command);
          expected.push_back(editor->GetCurrentPos());
          continue;
        }
        press(editor, key.code, false, false);
        EXPECT_EQ(editor->GetCurrentPos(), expected[k]) << k;
      }
    }
  }
}
