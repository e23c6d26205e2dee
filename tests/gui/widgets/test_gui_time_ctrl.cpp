// The time control on a shown window, driven by simulated keys: digits in
// the minutes, steps with wrap-around, the marker, Tab out of the last
// field and Shift+Tab at the first, the spin button, and the event every
// change sends with the whole text.
#include <gtest/gtest.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "gui/widgets/gui_time_ctrl.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;
using gui_test::Input;

namespace {

class TimeCtrl : public GuiTest {
 protected:
  void SetUp() override {
    control = new MyTimeCtrl(frame(), 4711, "12:00:00 AM", wxPoint(10, 10));
    next = new wxTextCtrl(frame(), wxID_ANY, "", wxPoint(10, 80), wxSize(100, -1));
    frame()->Bind(EVT_TIME_CHANGED, [this](MyTimeChangeEvent& event) {
      announced.push_back(event.GetTime().utf8_string());
      EXPECT_EQ(event.GetId(), 4711);
      EXPECT_EQ(event.GetEventObject(), control);
    });
    ASSERT_TRUE(gui_test::pump_until_idle());
  }
  MyTextCtrl* text() { return control->GetTextCtrl(); }
  std::string value() { return control->get_value().utf8_string(); }
  // The caret in a field, the field focused.
  void at(long position) {
    text()->SetFocus();
    text()->SetInsertionPoint(position);
    ASSERT_TRUE(gui_test::pump_until_idle());
  }
  MyTimeCtrl* control = nullptr;
  wxTextCtrl* next = nullptr;
  std::vector<std::string> announced;
};

}  // namespace

TEST_F(TimeCtrl, StartsDisabledAndSizesItsChildren) {
  EXPECT_FALSE(control->IsEnabled());
  EXPECT_FALSE(text()->IsEnabled());
  EXPECT_TRUE(text()->IsTwelveHour());
  const wxSize best = control->GetBestSize();
  // Room for the widest text beside the spin button, whatever the
  // toolkit's spin button measures.
  const int spin_width = control->GetSpinButton()->GetBestSize().x;
  EXPECT_GE(best.x - spin_width - 2, text()->GetTextExtent("00:00:00 PM").x);
  EXPECT_GE(best.y, text()->GetBestSize().y);
  control->SetSize(300, best.y);
  ASSERT_TRUE(gui_test::pump_until_idle());
  const int spin = control->GetSpinButton()->GetBestSize().x;
  EXPECT_EQ(text()->GetPosition(), wxPoint(0, 0));
  EXPECT_EQ(text()->GetSize().x, 300 - spin - 2);
  EXPECT_EQ(control->GetSpinButton()->GetPosition().x, 300 - spin);
  EXPECT_TRUE(control->Enable(true));
  EXPECT_TRUE(text()->IsEnabled());
  EXPECT_TRUE(control->GetSpinButton()->IsEnabled());
}

TEST_F(TimeCtrl, KeysEditFieldByField) {
  control->Enable(true);
  control->SetSize(300, control->GetBestSize().y);
  at(4);
  Input::type("7");
  EXPECT_EQ(value(), "12:07:00 AM");
  Input::type("5");
  EXPECT_EQ(value(), "12:05:00 AM");
  long from = 0, to = 0;
  text()->GetSelection(&from, &to);
  EXPECT_EQ(from, 3);
  EXPECT_EQ(to, 5);
  Input::type("00");
  EXPECT_EQ(value(), "12:00:00 AM");
  Input::key(WXK_DOWN);
  EXPECT_EQ(value(), "12:59:00 AM");
  Input::key(WXK_LEFT);
  Input::key(WXK_UP);
  EXPECT_EQ(value(), "01:59:00 AM");
  // Other keys change nothing.
  Input::type("x");
  Input::key(WXK_BACK);
  Input::key(WXK_DELETE);
  EXPECT_EQ(value(), "01:59:00 AM");
  // Shift+Tab out of the hours keeps the focus.
  Input::key(WXK_TAB, wxMOD_SHIFT);
  EXPECT_EQ(wxWindow::FindFocus(), text());
  // Through the fields to the marker, where Up toggles it.
  Input::key(WXK_TAB);
  Input::key(WXK_TAB);
  Input::key(WXK_TAB);
  text()->GetSelection(&from, &to);
  EXPECT_EQ(from, 9);
  Input::key(WXK_UP);
  EXPECT_EQ(value(), "01:59:00 PM");
  Input::type("a");
  EXPECT_EQ(value(), "01:59:00 AM");
  // The control keeps the focus until Tab leaves the marker.
  EXPECT_EQ(wxWindow::FindFocus(), text());
  Input::key(WXK_TAB);
  EXPECT_EQ(wxWindow::FindFocus(), next);
  EXPECT_EQ(announced.front(), "12:07:00 AM");
  EXPECT_EQ(announced.back(), "01:59:00 AM");
  for (const std::string& text : announced) EXPECT_EQ(text.size(), 11u) << text;
}

TEST_F(TimeCtrl, TheSpinButtonStepsTheFieldAtTheCaret) {
  control->Enable(true);
  at(7);
  wxSpinEvent up(wxEVT_SPIN_UP, control->GetSpinButton()->GetId());
  up.SetEventObject(control->GetSpinButton());
  control->GetSpinButton()->GetEventHandler()->ProcessEvent(up);
  EXPECT_EQ(value(), "12:00:01 AM");
  wxSpinEvent down(wxEVT_SPIN_DOWN, control->GetSpinButton()->GetId());
  down.SetEventObject(control->GetSpinButton());
  control->GetSpinButton()->GetEventHandler()->ProcessEvent(down);
  control->GetSpinButton()->GetEventHandler()->ProcessEvent(down);
  EXPECT_EQ(value(), "12:00:59 AM");
  EXPECT_EQ(wxWindow::FindFocus(), text());
  EXPECT_EQ(announced.size(), 3u);
}

// Real clicks on GTK's spin button (its "+" on the right, "-" on the
// left): the caret's field steps and the text field keeps the focus.
TEST_F(TimeCtrl, ClicksOnTheSpinButtonStepTheField) {
  control->Enable(true);
  control->SetSize(300, control->GetBestSize().y);
  at(7);
  MySpinButton* spin = control->GetSpinButton();
  const wxSize size = spin->GetSize();
  Input::click(spin, wxPoint(size.x * 3 / 4, size.y / 2));
  ASSERT_TRUE(gui_test::pump_until([this] { return value() == "12:00:01 AM"; })) << value();
  gui_test::pump_for(700);
  Input::click(spin, wxPoint(size.x / 4, size.y / 2));
  ASSERT_TRUE(gui_test::pump_until([this] { return value() == "12:00:00 AM"; })) << value();
  EXPECT_EQ(wxWindow::FindFocus(), text());
  EXPECT_EQ(announced, (std::vector<std::string>{"12:00:01 AM", "12:00:00 AM"}));
}

TEST_F(TimeCtrl, TimesSetAndRead) {
  control->set_time(wxDateTime(0, 0, 0, 0).SetHour(15).SetMinute(4).SetSecond(9));
  EXPECT_EQ(value(), "03:04:09 PM");
  const wxDateTime time = control->get_time();
  ASSERT_TRUE(time.IsValid());
  EXPECT_EQ(time.GetHour(), 15);
  EXPECT_EQ(time.GetMinute(), 4);
  EXPECT_EQ(time.GetSecond(), 9);
  text()->ChangeValue("not a time");
  EXPECT_FALSE(control->get_time().IsValid());
}
