// The text page's tools beside and over its panes, on real panes of real
// comparisons: the overview bar painting its groups at the computed rows in
// their colours and moving its pane to the line under a click, the link
// graph joining the groups both its panes hold, the go-to-line dialog, and
// the document's own editor changes as undo steps of their own.
#include <gtest/gtest.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include "app/app_application_services.h"
#include "documents/doc_document_type.h"
#include "diff/text/qel_text_filter.h"
#include "documents/doc_kind.h"
#include "gui/text/gui_diff_graph.h"
#include "gui/text/gui_goto_line_dialog.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/text/qx_text_diff_coordinator.h"
#include "gui_common/gui_test.h"
#include "gui_common/recording_help.h"
#include "tests/gui/text/text_viewer_test_util.h"

namespace {

using text_test::numbered;

const wxColour kLine(40, 40, 40), kChanged(230, 30, 30), kDeleted(30, 200, 30), kInserted(30, 30, 230);

// Two replacements of an editor's text: "line" at the start becomes
// "LINE", then a line is inserted after the first line's end.
class TwoEdits final : public QelTextFilter {
 public:
  void reset(uint64_t) override { m_step = 0; }
  int32_t get_next_piece(QelDescStr&, QelDescStr& chunk, uint64_t&, uint64_t&, uint32_t&) override {
    chunk.release();
    return kNoMore;
  }
  void set_end_of_input() override {}
  bool edits_in_place() const override { return true; }
  int32_t get_next_replacement(uint64_t& start, uint64_t& end, QelDescStr& replacement, int64_t& delta,
                               QelDescStr& chunk) override {
    chunk.release();
    delta = 0;
    if (m_step == 2) return kNoMore;
    start = m_step == 0 ? 0 : 7;
    end = m_step == 0 ? 4 : 7;
    replacement = QelDescStr(m_step == 0 ? QEL_STR(u"LINE") : QEL_STR(u"new\n"));
    ++m_step;
    return kPiece;
  }

 private:
  int m_step = 0;
};

class TextPageTools : public text_test::ShownTextTest {
 protected:
  // The texts as the files of the slots in order.
  void open_texts(int32_t kind, const std::vector<std::string>& texts) {
    std::vector<std::string> files;
    for (size_t k = 0; k < texts.size(); ++k) files.push_back(file("side" + std::to_string(k) + ".txt", texts[k]));
    open(kind, files);
  }
  QxDiffGraphFrame* graph(int32_t kind, int32_t pane, int32_t other, const wxRect& where) {
    QxDiffGraphFrame::SDescriptor descriptor;
    descriptor.kind = kind;
    descriptor.pane = pane;
    descriptor.other_pane = other;
    descriptor.coordinator = coordinator.get();
    auto* made = new QxDiffGraphFrame(descriptor, window, window);
    made->set_colours(kLine, kChanged, kDeleted, kInserted);
    made->SetSize(where);
    coordinator->add_ui_events(made);
    made->Refresh();
    made->Update();
    gui_test::pump_until_idle();
    return made;
  }
};

TEST_F(TextPageTools, TheOverviewBarPaintsItsGroupsAtTheirRowsAndAClickMovesThePane) {
  // Left: 200 lines. Right: lines 20-29 changed, lines 100-109 removed.
  const std::string left = numbered(0, 200);
  const std::string right = numbered(0, 20) + numbered(20, 30, "changed ") + numbered(30, 100) + numbered(110, 200);
  open_texts(QxDocumentKind::kDiff2, {left, right});
  // The bar where a third pane would stand.
  QxDiffGraphFrame* bar = graph(QxDiffGraphFrame::kOverviewBar, 0, 1, wxRect(600, 0, 10, 420));
  EXPECT_EQ(bar->GetCursor().IsOk(), true);
  EXPECT_EQ(bar->GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  gui_test::save_screenshot(window, "bar");
  const wxRect track = bar->bar_rectangle();
  const int64_t lines = coordinator->get_pane_end(0);
  const wxImage image = gui_test::capture(bar);
  struct Probe {
    int64_t line, count;
    wxColour colour;
  };
  for (const Probe& probe : {Probe{20, 10, kChanged}, Probe{100, 10, kDeleted}}) {
    SCOPED_TRACE(probe.line);
    const SQxGraphRows rows = qx_graph_bar_rows(track.height, lines, probe.line, probe.count);
    ASSERT_GT(rows.y1 - rows.y0, 2);
    const int x = track.x + track.width / 2;
    // The black outline, the fill inside, the background after.
    EXPECT_PIXEL(image, x, int(track.y + rows.y0), *wxBLACK);
    EXPECT_PIXEL(image, x, int(track.y + rows.y0 + 1), probe.colour);
    EXPECT_PIXEL(image, x, int(track.y + rows.y1 - 2), probe.colour);
    EXPECT_PIXEL(image, x, int(track.y + rows.y1 + 1), bar->GetBackgroundColour());
  }
  // A click: the line ((y - Y0) × N + H - 1) / H, in the left pane.
  const int y = track.y + track.height / 2;
  wxMouseEvent up(wxEVT_LEFT_UP);
  up.SetPosition(wxPoint(5, y));
  up.SetEventObject(bar);
  bar->ProcessWindowEvent(up);
  gui_test::pump_until_idle();
  EXPECT_EQ(panes[0]->get_current_line(), qx_graph_click_line(y, track.y, track.height, lines));
  // The display options' notification leaves a bar alone.
  const uint64_t paints = bar->paint_count();
  bar->views_scrolled();
  gui_test::pump_until_idle();
  EXPECT_EQ(bar->paint_count(), paints);
}

TEST_F(TextPageTools, TheGraphsClassIsMadeByNameAndItsFormsHaveTheirWidths) {
  std::unique_ptr<wxObject> made(wxCreateDynamicObject("QxDiffGraphFrame"));
  auto* bare = dynamic_cast<QxDiffGraphFrame*>(made.get());
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->kind(), QxDiffGraphFrame::kNone);
  EXPECT_EQ(bare->pane(), 5);
  EXPECT_EQ(bare->other_pane(), 5);
  wxFrame* host = make_frame(wxSize(200, 200));
  auto* from_resource = new QxDiffGraphFrame(host, host);
  EXPECT_EQ(from_resource->GetSize().GetWidth(), 10);
  EXPECT_EQ(from_resource->owner(), host);
  QxDiffGraphFrame::SDescriptor link;
  link.kind = QxDiffGraphFrame::kLinkGraph;
  EXPECT_EQ((new QxDiffGraphFrame(link, host, host))->GetSize().GetWidth(), 20);
  // Nothing to paint without a coordinator.
  from_resource->Refresh();
  from_resource->Update();
  EXPECT_TRUE(gui_test::pump_until_idle());
}

TEST_F(TextPageTools, ALinkGraphJoinsOnlyGroupsBothItsPanesHold) {
  // A three-way comparison: the left side changed line 5; the left and
  // right panes share no plain difference.
  const std::string base = numbered(0, 40);
  const std::string left = numbered(0, 5) + "left 5\n" + numbered(6, 40);
  open_texts(QxDocumentKind::kDiff3, {left, base, base});
  QxDiffGraphFrame* joined = graph(QxDiffGraphFrame::kLinkGraph, 0, 2, wxRect(600, 0, 20, 420));
  QxDiffGraphFrame* apart = graph(QxDiffGraphFrame::kLinkGraph, 0, 1, wxRect(640, 0, 20, 420));
  EXPECT_EQ(joined->GetSize().GetWidth(), 20);
  gui_test::save_screenshot(window, "links");
  const std::vector<QxDiffSpanGroup*> groups = coordinator->model().difference_set(0, 2);
  ASSERT_EQ(groups.size(), 1u);
  int64_t top = 0, height = 0, a = 0, b = 0;
  coordinator->get_group_extent(0, groups[0], top, height, a, b);
  ASSERT_GT(height, 2);
  const int edge = std::max(wxSystemSettings::GetMetric(wxSYS_EDGE_Y, joined), 0);
  const int y = int(top + height / 2 + edge);
  EXPECT_PIXEL(gui_test::capture(joined), 10, y, kChanged, 24);
  EXPECT_PIXEL(gui_test::capture(apart), 10, y, apart->GetBackgroundColour());
  // The display options' notification repaints a link graph.
  const uint64_t paints = joined->paint_count();
  joined->views_scrolled();
  EXPECT_TRUE(gui_test::pump_until([&] { return joined->paint_count() > paints; }));
}

TEST_F(TextPageTools, GoToLineClampsToTheHighestLineAndRefusesWhatIsNoNumber) {
  // 100 lines, the last without a line end.
  std::string text = numbered(1, 101);
  text.pop_back();
  open_texts(QxDocumentKind::kShow, {text});
  QxTextDiffViewer* pane = panes[0];
  ASSERT_EQ(pane->get_line_count(), 100);
  page->set_current_object(pane->get_applicative_object());
  pane->go_to_line(41, false);
  std::vector<int> asked;
  const bool own_help = QxBivaneAppServices::get_instance()->help_controller() == nullptr;
  if (own_help)
    QxBivaneAppServices::get_instance()->set_help_controller(std::make_unique<gui_test::RecordingHelp>(asked));
  struct Entry {
    const char* typed;
    int64_t line;  // where the pane goes (-1: the dialog stays open)
  };
  const Entry entries[] = {{"250", 99}, {"0", 0}, {"-5", 0}, {"abc", -1}, {"12", 11}};
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.typed);
    pane->go_to_line(41, false);
    wxString label, field;
    bool stayed_open = false;
    auto seen = gui_test::answer_next_dialog(gui_test::kNoAnswer, [&](wxDialog& dialog) {
      label = dynamic_cast<wxStaticText*>(dialog.FindWindow(XRCID("ID_TEXT_LINE")))->GetLabel();
      auto* number = dynamic_cast<wxTextCtrl*>(dialog.FindWindow(XRCID("ID_LINE_NUMBER")));
      field = number->GetValue();
      number->ChangeValue(wxString::FromUTF8(entry.typed));
      wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
      ok.SetEventObject(&dialog);
      dialog.ProcessWindowEvent(ok);
      stayed_open = dialog.IsModal() && dialog.IsShown();
      if (entry.line >= 0) return;
      // The help button and F1 ask for the dialog's topic.
      wxCommandEvent help(wxEVT_BUTTON, wxID_HELP);
      dialog.ProcessWindowEvent(help);
      wxHelpEvent f1(wxEVT_HELP, dialog.GetId());
      dialog.ProcessWindowEvent(f1);
      dialog.EndModal(wxID_CANCEL);
    });
    coordinator->execute_command(0, qx_resolve_xrc_id(QelDescStr(u"ID_EDIT_GOTO_LINE")));
    ASSERT_TRUE(seen->seen);
    EXPECT_NE(label.Find("100"), wxNOT_FOUND) << label;
    EXPECT_EQ(field, "42");
    EXPECT_EQ(stayed_open, entry.line < 0);
    EXPECT_EQ(pane->get_current_line(), entry.line < 0 ? 41 : entry.line);
  }
  if (own_help) {
    EXPECT_EQ(asked, (std::vector<int>{QxGoToLineDialog::kHelpContext, QxGoToLineDialog::kHelpContext}));
    QxBivaneAppServices::get_instance()->set_help_controller(nullptr);
  }
}

TEST_F(TextPageTools, TheDocumentsOwnEditorChangesAreOneUndoStepOfTheirOwn) {
  // A typed character, then the document's change of the editor (its own
  // stored step, inside the editor's edit guard): one undo takes back the
  // change alone, the next the typing.
  open_texts(QxDocumentKind::kEdit, {numbered(1, 6)});
  QxTextDiffViewer* pane = panes[0];
  page->set_current_object(pane->get_applicative_object());
  pane->editor()->SetFocus();
  pane->editor()->GotoPos(pane->editor()->GetLineEndPosition(2));
  gui_test::pump_until_idle();
  gui_test::Input::type(wxS("x"));
  const std::string typed = numbered(1, 3) + "line 3x\n" + numbered(4, 6);
  auto text = [&] {
    const QelDescStr all = pane->result_editor()->get_text().get_converted(QelEncoding::utf8, 0);
    return std::string(reinterpret_cast<const char*>(all.get_data()), size_t(all.byte_length()));
  };
  ASSERT_EQ(text(), typed);
  TwoEdits edits;
  ASSERT_EQ(document->apply_text_changes(edits), QelTextFilter::kNoMore);
  EXPECT_EQ(text(), "LINE 1\nnew\n" + typed.substr(7));
  QxCommandProcessor* processor = document->get_command_processor();
  ASSERT_TRUE(processor->Undo());
  EXPECT_EQ(text(), typed);
  ASSERT_TRUE(processor->Undo());
  EXPECT_EQ(text(), numbered(1, 6));
  EXPECT_FALSE(processor->CanUndo());
  ASSERT_TRUE(processor->Redo());
  EXPECT_EQ(text(), typed);
}

}  // namespace
