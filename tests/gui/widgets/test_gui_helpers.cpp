// The forms' helpers: numbers and colours, controls found by resource name,
// choices and their client data, fonts, menus, the clipboard read back by
// xclip, and syntax-checked fields.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/timer.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/tooltip.h>
#include <wx/xrc/xmlres.h>

#include <thread>

#include "gui/widgets/gui_helpers.h"
#include "gui_common/gui_test.h"
#include "gui_widgets_test_util.h"

using gui_test::GuiTest;

namespace {
// Turns a small number into client data. The tests only compare these pointers, so they need not
// point at anything.
void* data(uintptr_t value) { return reinterpret_cast<void*>(value); }
// A checker that rejects text containing an x; a default constructed error stands for success.
QelSavedError fails_on_x(const QelDescStr& text) {
  if (text.to_wx_string().Contains("x")) return QelSavedError(QelError(QEL_ERR_FAILED, QEL_STR(u"no x here")));
  return QelSavedError();
}
}  // namespace

TEST(GuiHelpers, RoundingFittingAndBrightness) {
  // Halves go up, towards positive infinity, not away from zero: 2.5 gives 3 but -2.5 gives -2.
  const std::pair<double, double> rounded[] = {{2.5, 3}, {-2.5, -2}, {-2.6, -3}, {0.49, 0}, {7, 7},
                                               // just below a half, and whole values too large for a half
                                               {0.49999999999999994, 0}, {4503599627370497.0, 4503599627370497.0}};
  // Both last values defeat a plain floor(value + 0.5): in double arithmetic the first sum rounds
  // to 1, and 4503599627370497 + 0.5 rounds to the even neighbour ending in 498.
  for (const auto& [value, expected] : rounded) EXPECT_EQ(round_half_up(value), expected) << value;
  // The smaller of the two ratios scales both sides: 200 / 400 = 0.5 gives 200 x 150. A size that
  // already fits is not enlarged, and a zero width stays zero while the height still shrinks to
  // 300.
  EXPECT_EQ(fit_size(400, 300, wxSize(200, 300)), wxSize(200, 150));
  EXPECT_EQ(fit_size(100, 50, wxSize(200, 300)), wxSize(100, 50));
  EXPECT_EQ(fit_size(0, 600, wxSize(200, 300)), wxSize(0, 300));
  EXPECT_EQ(fit_size(3, 3, wxSize(2, 2)), wxSize(2, 2));
  // The mean of the three channels, 61 / 3, with its fraction dropped.
  EXPECT_EQ(colour_brightness(wxColour(10, 20, 31)), 20);
  // The packed form holds alpha in the top byte, then red, green and blue.
  EXPECT_EQ(colour_to_packed(wxColour(0x12, 0x34, 0x56, 0x78)), 0x78123456u);
  EXPECT_EQ(colour_from_packed(0xFF123456u), wxColour(0x12, 0x34, 0x56, 0xFF));
}

class GuiHelpersOnWindows : public GuiTest {};

TEST_F(GuiHelpersOnWindows, WindowColoursTakeAContrastingForeground) {
  auto* label = new wxStaticText(frame(), wxXmlResource::GetXRCID("colour_label"), wxS("text"));
  // The two greys sit on either side of the threshold: brightness 128 takes black text and 127
  // takes white.
  set_window_colour(label, wxColour(128, 128, 128), true, false);
  EXPECT_EQ(label->GetForegroundColour(), *wxBLACK);
  set_window_colour(label, wxColour(127, 127, 127), true, false);
  EXPECT_EQ(label->GetForegroundColour(), *wxWHITE);
  // With the last argument true the colour becomes the foreground itself, and no contrasting one
  // is chosen.
  set_window_colour(label, wxColour(1, 2, 3), true, true);
  EXPECT_EQ(label->GetForegroundColour(), wxColour(1, 2, 3));
  // The packed value has a zero alpha byte, yet the background comes out opaque. With both flags
  // false the earlier foreground stays.
  set_control_colour_by_name(frame(), "colour_label", 0x00FF0000u, false, false);
  EXPECT_EQ(label->GetBackgroundColour(), wxColour(255, 0, 0, 255));
  EXPECT_EQ(label->GetForegroundColour(), wxColour(1, 2, 3));
  set_control_colour_by_name(frame(), "no_such_control", 0, true, true);  // nothing
}

TEST_F(GuiHelpersOnWindows, ChoicesSelectAndReadTheirClientData) {
  auto* choice = new wxChoice(frame(), wxXmlResource::GetXRCID("choice_by_name"));
  QxLabelledEntries entries;
  entries.push_back({wxS("item10"), data(10)});
  entries.push_back({wxS("Item9"), data(9)});
  entries.push_back({wxS("ITEM9"), data(99)});
  entries.push_back({wxS("none"), nullptr});
  // The order ignores case and compares digits as numbers, so Item9 precedes item10. ITEM9 equals
  // Item9 and is dropped, leaving three of the four entries. The entry with null client data comes
  // first, although its label would sort last.
  fill_choice_sorted(choice, entries, compare_entries, nullptr, true);
  ASSERT_EQ(choice->GetCount(), 3u);
  EXPECT_EQ(choice->GetString(0), wxS("none"));
  EXPECT_EQ(choice->GetString(1), wxS("Item9"));
  EXPECT_EQ(choice->GetString(2), wxS("item10"));
  // No entry with client data is selected yet, so the fallback comes back here and the plain form
  // gives null.
  EXPECT_EQ(get_selected_client_data_or(choice, data(5)), data(5));
  EXPECT_EQ(get_selected_client_data(choice), nullptr);
  EXPECT_EQ(select_by_client_data(choice, data(10)), 0);
  // This data belonged to the dropped duplicate. A failed search leaves the selection where it
  // was, at row 2.
  EXPECT_EQ(select_by_client_data(choice, data(99)), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(choice->GetSelection(), 2);
  EXPECT_EQ(get_selected_client_data_by_name(frame(), "choice_by_name"), data(10));
  EXPECT_EQ(select_client_data_by_name(frame(), "choice_by_name", data(9)), 0);
  EXPECT_EQ(get_selected_client_data(choice), data(9));
  // A frame holds no items, so the cast gives null and the selection reports not found.
  EXPECT_EQ(as_item_container(frame()), nullptr);
  EXPECT_EQ(select_by_client_data(frame(), data(9)), QEL_ERR_NOT_FOUND);
}

TEST_F(GuiHelpersOnWindows, CheckBoxesMenusAndFontsByName) {
  auto* box = new wxCheckBox(frame(), wxXmlResource::GetXRCID("run_at_once"), wxS("run"));
  set_check_box_value("run_at_once", frame(), true);
  EXPECT_TRUE(box->GetValue());
  EXPECT_TRUE(get_check_box_value("run_at_once", frame()));
  EXPECT_FALSE(get_check_box_value("missing", frame()));
  // No key is held down during the test, so the answer follows the box's value.
  EXPECT_TRUE(is_checked_without_key(box, kShiftKeyCode));
  box->SetValue(false);
  EXPECT_FALSE(is_checked_without_key(box, kShiftKeyCode));

  wxMenu destination, source;
  destination.Append(1, wxS("one"));
  destination.Append(4, wxS("four"));
  source.Append(2, wxS("two"));
  source.Append(3, wxS("three"));
  // The source's items go in at position 1, between one and four, in their own order. Identifiers
  // 1 to 4 then stand at positions 0 to 3, which the loop below checks.
  move_menu_items(&destination, &source, 1);
  EXPECT_EQ(source.GetMenuItemCount(), 0u);
  ASSERT_EQ(destination.GetMenuItemCount(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(destination.FindItemByPosition(static_cast<size_t>(i))->GetId(), i + 1);

  auto* label = new wxStaticText(frame(), wxXmlResource::GetXRCID("font_label"), wxS("x"), wxDefaultPosition,
                                 wxSize(30, 17));
  // A label whose font was not set describes itself with an empty string.
  EXPECT_EQ(get_font_description(label), wxS(""));
  wxFont bold = label->GetFont().Bold();
  const char* names[] = {"font_label", "no_such_label"};
  // The second name has no control; it is skipped and the call still returns 0.
  EXPECT_EQ(set_font_of_labels(frame(), bold, names, 2), 0);
  // The 30 pixel wide label is widened to the minimum, while its height of 17 is kept.
  EXPECT_EQ(label->GetSize(), wxSize(kFontLabelMinWidth, 17));
  EXPECT_TRUE(label->GetFont().GetWeight() == wxFONTWEIGHT_BOLD);
  const wxString description = get_font_description(label);
  EXPECT_FALSE(description.empty());
  // An empty description takes the label back to the unset font, and the saved description then
  // restores the bold one.
  apply_font_description(frame(), wxString(), names, 1);
  EXPECT_EQ(get_font_description(label), wxS(""));
  apply_font_description(frame(), description, names, 1);
  EXPECT_EQ(label->GetFont().GetWeight(), wxFONTWEIGHT_BOLD);
}

TEST_F(GuiHelpersOnWindows, TextWidthsMeasureInTheWindowsFont) {
  auto* status = new wxStatusBar(frame());
  status->SetFieldsCount(2);
  wxClientDC dc(status);
  // The reference width must be measured in the status bar's own font, as the helper does.
  dc.SetFont(status->GetFont());
  const int width = dc.GetTextExtent(wxS("measured text")).x;
  EXPECT_EQ(get_text_width(status, wxS("measured text")), width);
  int out = 0;
  set_status_text_measured(status, wxS("measured text"), 1, &out);
  // The reported width includes a margin of 10 pixels beyond the text. The pointer may be null
  // when the caller does not want it.
  EXPECT_EQ(out, width + 10);
  EXPECT_EQ(status->GetStatusText(1), wxS("measured text"));
  set_status_text_measured(status, wxS("no width"), 0, nullptr);
}

TEST_F(GuiHelpersOnWindows, CopiedTextReadsBackThroughXclip) {
  if (!gui_test::program_exists("xclip")) GTEST_SKIP() << "xclip is missing: scripts/install-deps installs it";
  ASSERT_EQ(copy_text_to_clipboard(widgets_test::desc("héllo €")).code(), 0);
  // Under X11 the program owning the clipboard hands its text over on request, so a separate
  // process proves that other programs can read it.
  gui_test::Child xclip({"xclip", "-o", "-selection", "clipboard"}, std::string());
  const gui_test::ChildRun run = xclip.finish(gui_test::scaled_ms(10000));
  EXPECT_TRUE(run.exited) << run.err;
  // The expected bytes are UTF-8: two for the accented letter and three for the euro sign.
  EXPECT_EQ(run.out, "h\xc3\xa9llo \xe2\x82\xac");
}

TEST_F(GuiHelpersOnWindows, FieldsShowTheirCheckersVerdict) {
  auto* field = new wxTextCtrl(frame(), wxID_ANY, wxS("fine"));
  check_field_with_defaults(field, fails_on_x);
  EXPECT_EQ(field->GetForegroundColour(), *wxBLACK);
  // A field that passes may have no tooltip at all or an empty one; both count as no message.
  EXPECT_TRUE(field->GetToolTip() == nullptr || field->GetToolTip()->GetTip().empty());
  // ChangeValue sends no text event, so the field is checked again by an explicit call.
  field->ChangeValue(wxS("with x"));
  check_field_with_defaults(field, fails_on_x);
  EXPECT_EQ(field->GetForegroundColour(), *wxRED);
  ASSERT_NE(field->GetToolTip(), nullptr);
  EXPECT_EQ(field->GetToolTip()->GetTip(), wxS("no x here"));
  auto* label = new wxStaticText(frame(), wxID_ANY, wxS("x"));
  // A static text is not an editable field, so the helper throws instead of ignoring it.
  const auto wrong = widgets_test::thrown_by([&] { check_field_with_defaults(label, fails_on_x); });
  EXPECT_EQ(wrong.code, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(wrong.text, "unexpected field type or field not found");
}

TEST(GuiHelpers, ScriptAndPatternCheckers) {
  EXPECT_EQ(check_script_text(widgets_test::desc("var a = 1 + 2;")).code(), 0);
  const QelSavedError syntax = check_script_text(widgets_test::desc("1+"));
  // Syntax errors are numbered from 1000, which keeps them apart from the missing interpreter
  // tested below.
  EXPECT_GE(syntax.code(), 1000);
  EXPECT_NE(syntax.code(), QEL_ERR_BAD_STATE);
  EXPECT_TRUE(syntax.get_message().to_wx_string().Contains("line")) << syntax.get_message().to_wx_string();
  // A thread without an interpreter.
  QelSavedError elsewhere;
  // The lambda writes to a local by reference, so the thread is joined before the result is read.
  std::thread([&] { elsewhere = check_script_text(widgets_test::desc("1+")); }).join();
  EXPECT_EQ(elsewhere.code(), QEL_ERR_BAD_STATE);
  EXPECT_EQ(elsewhere.get_message().to_wx_string(), wxS("no javascript environment available"));
  EXPECT_EQ(check_regular_expression(widgets_test::desc("a+b*")).code(), 0);
  EXPECT_GE(check_regular_expression(widgets_test::desc("(a")).code(), 1000);
}

namespace {
// Answers the next single-choice dialog with the row (OK) or cancels it
// (row -1), from a timer of the dialog's own loop.
class ChoiceAnswer {
 public:
  // Must be constructed before the dialog opens, because the modal call blocks its caller and only
  // the timer can act from then on.
  explicit ChoiceAnswer(int row) : m_row(row) {
    m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxSingleChoiceDialog*>(window);
        // The dialog may exist before its modal loop has begun; such a tick does nothing and the
        // next one, 20 ms later, tries again.
        if (dialog == nullptr || !dialog->IsModal()) continue;
        // Stopped before the dialog ends, so that one object answers only one dialog.
        m_timer.Stop();
        shown.clear();
        for (wxWindow* child : dialog->GetChildren())
          if (auto* list = dynamic_cast<wxListBox*>(child)) shown = list->GetStrings();
        // EndModal does not go through the OK button, so the row is set on the dialog first.
        if (m_row >= 0) dialog->SetSelection(m_row);
        dialog->EndModal(m_row >= 0 ? wxID_OK : wxID_CANCEL);
        return;
      }
    });
    m_timer.Start(20);
  }
  // The rows the dialog listed, copied before it closes so that the test can read them afterwards.
  wxArrayString shown;

 private:
  int m_row;
  wxTimer m_timer;
};
}  // namespace

TEST_F(GuiHelpersOnWindows, AListChoiceAnswersTheChosenEntrysPosition) {
  QxLabelledEntries entries;
  entries.push_back({wxS("file10"), data(1)});
  entries.push_back({wxS("File9"), data(2)});
  entries.push_back({wxS("file9"), data(3)});
  {
    // The dialog lists File9 and file10, with file9 dropped as a duplicate. Row 1 is therefore
    // file10, and the result must lead back to the caller's entry with data 1, not to whatever
    // stands at index 1.
    ChoiceAnswer answer(1);
    const auto chosen = choose_from_list(wxS("Pick"), wxS("Files"), entries, compare_entries, nullptr, frame(), -1,
                                         -1, true, 300, 200);
    ASSERT_NE(chosen, entries.end());
    EXPECT_EQ(chosen->client_data, data(1));
    ASSERT_EQ(answer.shown.size(), 2u);
    EXPECT_EQ(answer.shown[0], wxS("File9"));
    EXPECT_EQ(answer.shown[1], wxS("file10"));
  }
  {
    // Without a comparison function nothing is dropped, so there is a row 2 and it is file9 with
    // data 3.
    ChoiceAnswer answer(2);
    const auto chosen =
        choose_from_list(wxS("Pick"), wxS("Files"), entries, nullptr, nullptr, frame(), -1, -1, true, 300, 200);
    ASSERT_NE(chosen, entries.end());
    EXPECT_EQ(chosen->client_data, data(3));
  }
  // A cancelled dialog gives the end iterator, which callers must test for before they dereference
  // the result.
  ChoiceAnswer cancel(-1);
  EXPECT_EQ(choose_from_list(wxS("Pick"), wxS("Files"), entries, nullptr, nullptr, frame(), -1, -1, true, 300, 200),
            entries.end());
}
