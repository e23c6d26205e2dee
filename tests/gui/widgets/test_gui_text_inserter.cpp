// The text inserter button: its menu (items, separators, ampersands, the
// help entry), insertions at the caret or around the selection the target
// had, a target that never had the focus, and a bad escape.
#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include <memory>

#include "gui/widgets/gui_text_inserter.h"
#include "gui_common/gui_test.h"
#include "gui_widgets_test_util.h"

using gui_test::GuiTest;
using widgets_test::desc;

namespace {

// Checks VqTextInserterButton, which offers these rows in a menu and writes the chosen one into a
// target control. The tests call choose directly with 5999 plus the row's index, the identifier
// build_menu gives the item. If the target had a selection, the second column replaces it, with $&
// standing for the selected text and $$ for a dollar sign; otherwise the first column is inserted
// at the caret. Tests that depend on a selection or caret focus the target, set it, and move the
// focus away before choosing, as a click would.
const SVqTextProposition kPropositions[] = {
    {desc("\\d"), desc("[$&]"), desc("a digit")},
    {desc(""), desc(""), desc("")},  // a separator
    {desc("(...)"), desc("($&)"), desc("a group")},
    {desc("a&b"), desc("$$x$&"), desc("both")},
    {desc("$"), desc("$z"), desc("bad")},
};
// Counts the separator row too, so the help entry's identifier is 5999 + 5 = 6004.
constexpr uint32_t kCount = sizeof(kPropositions) / sizeof(kPropositions[0]);

class Inserters : public GuiTest {
 protected:
  void SetUp() override {
    field = new wxTextCtrl(frame(), wxID_ANY, wxS("abc def"), wxPoint(10, 10), wxSize(300, 30));
    other = new wxTextCtrl(frame(), wxID_ANY, wxString(), wxPoint(10, 60), wxSize(300, 30));
    button = new VqTextInserterButton;
    ASSERT_TRUE(button->Create(frame(), wxID_ANY, wxBitmap(16, 16), wxPoint(320, 10)));
    button->SetTarget(field);
    button->set_propositions(kPropositions, kCount);
    gui_test::pump_until_idle();
  }
  // Waits until the focus has really arrived, since a request may take effect only after further
  // events are handled.
  void focus(wxWindow* window) {
    frame()->Raise();
    window->SetFocus();
    ASSERT_TRUE(gui_test::pump_until([&] { return window->HasFocus(); }, 2000));
  }
  wxTextCtrl* field = nullptr;
  wxTextCtrl* other = nullptr;
  VqTextInserterButton* button = nullptr;
};

}  // namespace

TEST_F(Inserters, MenuItemsSeparatorsAndHelp) {
  // The caller owns the menu that build_menu returns.
  std::unique_ptr<wxMenu> menu(button->build_menu());
  ASSERT_EQ(menu->GetMenuItemCount(), kCount) << "no help entry without a topic or section";
  EXPECT_EQ(menu->FindItemByPosition(0)->GetId(), 5999);
  const wxString gap = wxString::FromUTF8("\u2003\u2003");
  EXPECT_EQ(menu->FindItemByPosition(0)->GetItemLabel(), "\\d" + gap + "a digit");
  EXPECT_TRUE(menu->FindItemByPosition(1)->IsSeparator());
  // The separator uses up an index although it cannot be chosen, so positions and identifiers stay
  // in step.
  EXPECT_EQ(menu->FindItemByPosition(3)->GetId(), 5999 + 3);
  EXPECT_EQ(menu->FindItemByPosition(3)->GetItemLabel(), "a&&b" + gap + "both") << "the ampersand shown itself";
  EXPECT_EQ(menu->FindItemByPosition(3)->GetItemLabelText(), "a&b" + gap + "both");
  widgets_test::RecordedHelp help;
  button->set_help(desc("Help && more"), SVqHelpReference{wxString(), 77});
  // Built anew, since the help entry is expected only in a menu made after set_help.
  menu.reset(button->build_menu());
  ASSERT_EQ(menu->GetMenuItemCount(), kCount + 2);
  EXPECT_TRUE(menu->FindItemByPosition(kCount)->IsSeparator());
  EXPECT_EQ(menu->FindItemByPosition(kCount + 1)->GetId(), static_cast<int>(5999 + kCount));
  button->choose(5999 + kCount);
  EXPECT_EQ(help.shown, std::vector<std::string>{"#77"});
  // 6005 lies just past the help entry and 5998 just before the first row; neither may touch the
  // field.
  button->choose(5999 + kCount + 1);  // outside: ignored
  button->choose(5998);
  EXPECT_EQ(field->GetValue(), "abc def");
  wxObject* made = wxCreateDynamicObject("VqTextInserterButton");
  EXPECT_NE(dynamic_cast<VqTextInserterButton*>(made), nullptr);
  delete made;
}

TEST_F(Inserters, TheSelectionTheTargetHadWhenTheButtonWasClicked) {
  focus(field);
  field->SetSelection(0, 3);  // abc
  focus(other);               // the click took the focus away
  button->choose(5999 + 2);
  EXPECT_EQ(field->GetValue(), "(abc) def");
  long from = 0, to = 0;
  field->GetSelection(&from, &to);
  EXPECT_EQ(from, 0);
  // "($&)" on abc gives "(abc)", five characters from position 0.
  EXPECT_EQ(to, 5) << "the whole replacement selected";
  // "$$x$&" on y gives $xy.
  field->ChangeValue(wxS("y"));
  focus(field);
  field->SetSelection(0, 1);
  focus(other);
  button->choose(5999 + 3);
  EXPECT_EQ(field->GetValue(), "$xy");
  // Nothing selected: the text at the caret, the caret after it.
  field->ChangeValue(wxS("12"));
  focus(field);
  field->SetInsertionPoint(1);
  focus(other);
  button->choose(5999);
  EXPECT_EQ(field->GetValue(), "1\\d2");
  // The caret was at 1 and two characters went in, so it ends at 3.
  EXPECT_EQ(field->GetInsertionPoint(), 3);
}

TEST_F(Inserters, ATargetThatNeverHadTheFocusGetsTheTextAtItsEnd) {
  // The combo box is never focused, so there is no earlier caret or selection to use.
  auto* combo = new wxComboBox(frame(), wxID_ANY, wxS("mask"), wxPoint(10, 110), wxSize(200, -1));
  button->SetTarget(combo);
  button->choose(5999);
  EXPECT_EQ(combo->GetValue(), "mask\\d");
}

TEST_F(Inserters, ABadEscapeInsertsNothing) {
  focus(field);
  // Needed so that the replacement pattern "$z" is applied.
  field->SetSelection(0, 3);
  focus(other);
  const widgets_test::Thrown thrown = widgets_test::thrown_by([&] { button->choose(5999 + 4); });
  EXPECT_EQ(thrown.code, 1003);
  EXPECT_EQ(thrown.text, "bad escaping in VqTextInserterButton::do_replacement");
  // The pattern fails before the target is changed, so the selected text survives.
  EXPECT_EQ(field->GetValue(), "abc def");
}
