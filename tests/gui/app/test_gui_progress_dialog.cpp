// The progress dialog: the gauge's scaled range, the end of the work with
// and without a gauge, the time rows on a clock of the test's own, cancel
// with simulated input, skip, the log's check box and "Save log..." (the
// bytes checked with od).
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "gui/app/gui_log_window.h"
#include "gui/app/gui_progress_dialog.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;

namespace {

// Takes progress dialogs through their life: updates, cancel and skip, logging, and the end at the
// maximum. The fixture replaces the dialog class's shared clock with a counter, so hours of work
// pass by adding to a number. Tests step the dialog with Update, whose result tells whether to go
// on, and read its controls in between. Reaching the maximum hides an auto-hide dialog, while one
// without that style turns modal and needs an armed answer first.
class ProgressDialog : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    VqProgressDialog::set_clock([this] { return now; });
  }
  // The clock is static and its lambda holds this fixture, so it must be removed before the
  // fixture goes away.
  void TearDown() override {
    VqProgressDialog::set_clock(nullptr);
    GuiTest::TearDown();
  }
  // Counts seconds. Starting at 1000 rather than 0 shows that the dialog displays a difference:
  // its first reading is still 0:00:00.
  uint32_t now = 1000;
};

// Makes an entry that occurred once, hence the count of 1 and the equal times. Lower levels are
// more serious: the tests use 2 for a warning and 5 for information.
VqUILog::SLogEntry entry(int32_t level, const wxString& message) {
  VqUILog::SLogEntry e;
  e.level = level;
  e.count = 1;
  e.time = wxDateTime::Now();
  e.last_time = e.time;
  e.message = message;
  return e;
}

// Returns the first three bytes as hex, without the offset column. Each byte has a space before it
// and the line ends in a newline.
std::string run_od(const std::string& path) {
  gui_test::Child od({"od", "-An", "-tx1", "-N3", path}, std::string());
  return od.finish(gui_test::scaled_ms(5000)).out;
}

}  // namespace

TEST_F(ProgressDialog, ScaledRangeAndTheEnd) {
  VqProgressDialog dialog("Work", "Starting", 200000, frame(),
                          VQ_PD_AUTO_HIDE | VQ_PD_CAN_ABORT | VQ_PD_ELAPSED_TIME | VQ_PD_ESTIMATED_TIME |
                              VQ_PD_REMAINING_TIME);
  ASSERT_NE(dialog.gauge(), nullptr);
  // One gauge step stands for four units: 200000 / 4 = 50000.
  EXPECT_EQ(dialog.gauge()->GetRange(), 50000);
  EXPECT_FALSE(frame()->IsEnabled());  // the parent is disabled while the dialog lives
  EXPECT_EQ(dialog.elapsed_text()->GetLabel(), "0:00:00");
  // 3725 seconds are 3600 + 2 * 60 + 5, shown as 1:02:05.
  now += 3725;
  EXPECT_TRUE(dialog.Update(199999, "Almost"));
  // 199999 / 4 is 49999.75 and shows as 50000. A full gauge is therefore no sign of the end, which
  // depends on the unscaled value.
  EXPECT_EQ(dialog.gauge()->GetValue(), 50000);
  EXPECT_FALSE(dialog.state().is_finished());
  EXPECT_EQ(dialog.elapsed_text()->GetLabel(), "1:02:05");
  gui_test::save_screenshot(&dialog, "running");
  EXPECT_TRUE(dialog.Update(200000));
  EXPECT_TRUE(dialog.state().is_finished());
  EXPECT_FALSE(dialog.IsShown());  // auto-hide
  EXPECT_TRUE(frame()->IsEnabled());
  EXPECT_TRUE(dialog.Update(200000));  // a second end returns at once
}

TEST_F(ProgressDialog, NoGaugeWithoutMaximumAndTheCloseButton) {
  auto* dialog = new VqProgressDialog("Work", "No range", 0, frame(), VQ_PD_CAN_ABORT);
  EXPECT_EQ(dialog->gauge(), nullptr);
  wxString label;
  wxString message;
  // Armed before Update because, without auto-hide, the final Update blocks until the dialog is
  // closed.
  auto seen = gui_test::answer_next_dialog(wxID_CANCEL, [&](wxDialog& d) {
    label = dialog->abort_button()->GetLabel();
    // Keeps the first label that is not empty; later texts are passed over.
    for (wxWindow* child : d.GetChildren())
      if (auto* text = dynamic_cast<wxStaticText*>(child); text && message.empty()) message = text->GetLabel();
  });
  EXPECT_TRUE(dialog->Update(0));  // value 0 is the end: modal until closed
  EXPECT_TRUE(seen->seen);
  EXPECT_EQ(label, "Close");
  EXPECT_EQ(message, "Done.");
  // No answer is armed here, so a second modal run would have nothing to close it.
  EXPECT_TRUE(dialog->Update(0));  // once finished, not modal again
  // wx deletes a top-level window later, once its pending events are dealt with, so Destroy is
  // used instead of delete.
  dialog->Destroy();
}

TEST_F(ProgressDialog, CancelWithTheMouseAndSkip) {
  VqProgressDialog dialog("Work", "Cancel me", 100, frame(), VQ_PD_CAN_ABORT | VQ_PD_CAN_SKIP | VQ_PD_AUTO_HIDE);
  ASSERT_NE(dialog.abort_button(), nullptr);
  ASSERT_NE(dialog.skip_button(), nullptr);
  (void)gui_test::pump_until_idle();
  bool skip = false;
  wxCommandEvent skip_click(wxEVT_BUTTON, VQ_PD_SKIP_ID);
  dialog.GetEventHandler()->ProcessEvent(skip_click);
  // The button stays disabled while the request waits. The next Update hands it over through its
  // pointer and enables the button again.
  EXPECT_FALSE(dialog.skip_button()->IsEnabled());
  EXPECT_TRUE(dialog.Update(10, "", &skip));
  EXPECT_TRUE(skip);
  EXPECT_TRUE(dialog.skip_button()->IsEnabled());

  wxUIActionSimulator input;
  wxButton* cancel = dialog.abort_button();
  input.MouseMove(cancel->ClientToScreen(wxPoint(cancel->GetSize().x / 2, cancel->GetSize().y / 2)));
  (void)gui_test::pump_until_idle();
  input.MouseClick();
  // The click travels through the window system, so the new state has to be waited for.
  ASSERT_TRUE(gui_test::pump_until([&] { return dialog.state().state() == QxProgressState::kCancelled; }));
  EXPECT_FALSE(dialog.Update(20));
  // A cancel holds through further updates until Resume lifts it.
  EXPECT_FALSE(dialog.Update(30));
  EXPECT_FALSE(dialog.abort_button()->IsEnabled());
  EXPECT_FALSE(dialog.skip_button()->IsEnabled());
  dialog.Resume();
  EXPECT_TRUE(dialog.Update(40));
  EXPECT_TRUE(dialog.abort_button()->IsEnabled());
}

TEST_F(ProgressDialog, OperationsLogFilterAndSave) {
  VqProgressDialog dialog("Work", "Logging", 10, frame(),
                          VQ_PD_AUTO_HIDE | VQ_PD_OPERATIONS_LOG | VQ_PD_SAVE_LOG_BUTTON | VQ_PD_NOERROR_AUTOCLOSE |
                              VQ_PD_CAPTURE_LOG);
  VqLogWindow* log = dialog.log_window();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(wxLog::GetActiveTarget(), static_cast<wxLog*>(log));
  log->add_entry(entry(5, wxString::FromUTF8("info \xc3\xa9")));
  // Information alone does not hold the dialog open; the auto-close setting is still off.
  EXPECT_FALSE(dialog.CanCloseWithoutWaiting());
  dialog.SetAutoCloseIfNoError(true);
  EXPECT_TRUE(dialog.ShouldAutoCloseIfNoError());
  EXPECT_TRUE(dialog.CanCloseWithoutWaiting());
  log->add_entry(entry(2, "warn"));
  // One warning is enough to keep the dialog waiting, even with auto-close on.
  EXPECT_FALSE(dialog.CanCloseWithoutWaiting());

  auto* only = dynamic_cast<wxCheckBox*>(dialog.FindWindow(VQ_PD_ERRORS_ONLY_ID));
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->GetLabel(), "Show only errors and warnings");
  only->SetValue(true);
  // SetValue sends no event, so the toggle is sent by hand, with the checked state in its integer.
  wxCommandEvent toggled(wxEVT_CHECKBOX, VQ_PD_ERRORS_ONLY_ID);
  toggled.SetInt(1);
  dialog.GetEventHandler()->ProcessEvent(toggled);
  EXPECT_EQ(log->GetItemCount(), 1);
  toggled.SetInt(0);
  dialog.GetEventHandler()->ProcessEvent(toggled);
  // The filter only hides rows: the information entry returns when it is lifted.
  EXPECT_EQ(log->GetItemCount(), 2);
  gui_test::save_screenshot(&dialog, "log");

  const std::string path = gui_test::output_folder() + "/saved-logs.txt";
  // Removes the file of an earlier run, so what is read below must come from this save.
  std::remove(path.c_str());
  // The asker is shared by all progress dialogs and this lambda refers to a local, so the previous
  // one is put back right after the save.
  auto previous = VqProgressDialog::set_save_name_asker([&] { return wxString::FromUTF8(path); });
  wxCommandEvent save(wxEVT_BUTTON, wxID_SAVE);
  dialog.GetEventHandler()->ProcessEvent(save);
  (void)VqProgressDialog::set_save_name_asker(previous);
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, std::string(log->get_text().utf8_str()));
  EXPECT_NE(bytes.find("info \xc3\xa9"), std::string::npos);
  if (gui_test::program_exists("od")) {
    // A file that began with a UTF-8 byte order mark would give exactly this string.
    EXPECT_NE(run_od(path), " ef bb bf\n");
  }
  // A cancelled save dialog writes nothing.
  std::remove(path.c_str());
  // An empty name stands for a cancelled save dialog.
  previous = VqProgressDialog::set_save_name_asker([] { return wxString(); });
  dialog.GetEventHandler()->ProcessEvent(save);
  (void)VqProgressDialog::set_save_name_asker(previous);
  EXPECT_FALSE(wxFileName::FileExists(path));

  dialog.Show(false);  // hiding gives the log target back
  EXPECT_NE(wxLog::GetActiveTarget(), static_cast<wxLog*>(log));
}

// Application-modal: every other top-level window is disabled while the
// dialog shows, not only its parent, and all come back at the end. The time
// rows follow the style bits given later, and the dialog only grows.
TEST_F(ProgressDialog, ApplicationModalAndTimeRowsShownLater) {
  // Has no parent, so disabling frame() alone would leave it enabled.
  auto* other = new wxFrame(nullptr, wxID_ANY, "other");
  other->Show();
  {
    VqProgressDialog dialog("Work", "Modal", 100, frame(), VQ_PD_APP_MODAL | VQ_PD_AUTO_HIDE | VQ_PD_ELAPSED_TIME);
    EXPECT_FALSE(frame()->IsEnabled());
    EXPECT_FALSE(other->IsEnabled());
    EXPECT_TRUE(dialog.IsEnabled());
    EXPECT_TRUE(dialog.elapsed_text()->IsShown());
    EXPECT_FALSE(dialog.estimated_text()->IsShown());
    EXPECT_FALSE(dialog.remaining_text()->IsShown());
    const wxSize before = dialog.GetSize();
    // The bits replace the set of rows rather than add to it: the elapsed row's bit is missing, so
    // that row goes.
    dialog.SetTimeRowsShown(VQ_PD_ESTIMATED_TIME | VQ_PD_REMAINING_TIME);
    EXPECT_FALSE(dialog.elapsed_text()->IsShown());
    EXPECT_TRUE(dialog.estimated_text()->IsShown());
    EXPECT_TRUE(dialog.remaining_text()->IsShown());
    EXPECT_GE(dialog.GetSize().x, before.x);
    EXPECT_GE(dialog.GetSize().y, before.y);
    EXPECT_TRUE(dialog.Update(100));
    EXPECT_FALSE(dialog.IsShown());
    EXPECT_TRUE(frame()->IsEnabled());
    EXPECT_TRUE(other->IsEnabled());
  }
  // The inner scope has already destroyed the dialog, so it no longer needs this window.
  other->Destroy();
}
