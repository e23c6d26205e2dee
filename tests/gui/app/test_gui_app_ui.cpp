// The application's own interface over a stand-in main frame: status texts
// and log flushes go to the selected page's interface first, the log
// warning to the frame, the frame is the interface's frame; and the
// progress interface's status-bar message and text prompt.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "app/app_application_services.h"
#include "app/app_message_box.h"
#include "gui/app/gui_app_ui.h"
#include "gui/app/gui_main_frame.h"
#include "gui_common/gui_test.h"
#include "gui_common/stand_in_main_frame.h"

using gui_test::GuiTest;

namespace {

class AppUi : public GuiTest {};

class PageInterface final : public VqAttachedProgressUserInterface {
 public:
  using VqAttachedProgressUserInterface::VqAttachedProgressUserInterface;
  void set_status(const wxString& text, bool) override { status = text; }
  void flush_log() override { ++flushes; }
  wxString status;
  int flushes = 0;
};

}  // namespace

TEST_F(AppUi, StatusAndLogGoToTheSelectedPageAndTheWarningToTheFrame) {
  auto* services = QxBivaneAppServices::get_instance();
  ASSERT_NE(services, nullptr);
  QxBivaneAppGui ui(services);
  EXPECT_EQ(ui.get_frame(), nullptr);
  ui.set_status("nowhere", false);  // no frame: nothing
  ui.show_log_warning();
  PageInterface page(frame());
  gui_test::StandInMainFrame stand_in(frame(), &page);
  services->watch_main_frame(&stand_in, frame());
  EXPECT_EQ(ui.get_frame(), &stand_in);
  ui.set_status("compared", false);
  EXPECT_EQ(page.status, "compared");
  ui.flush_log();
  EXPECT_EQ(page.flushes, 1);
  // A hidden attached window warns through the frame.
  auto* hidden = new VqLogWindow(frame());
  hidden->Hide();
  ui.attach_log_window(hidden);
  ui.log_text(QEL_LOG_WARNING, "look", wxString(), wxDateTime::Now());
  ui.flush_log();
  EXPECT_EQ(hidden->view().row_count(), 1u);
  EXPECT_EQ(stand_in.warnings, 1);
  services->watch_main_frame(nullptr, nullptr);
  hidden->Destroy();
}

TEST_F(AppUi, StatusBarMessagesAndTheTextPrompt) {
  frame()->CreateStatusBar(2);
  VqAttachedProgressUserInterface ui(frame());
  EXPECT_EQ(ui.show_message("in the status bar", "c", 0x40000000 | QX_MB_OK), QX_MB_CODE_CANCEL);
  EXPECT_EQ(frame()->GetStatusBar()->GetStatusText(0), "in the status bar");
  ui.set_messages_enabled(false);
  EXPECT_EQ(ui.show_message("never", "c", QX_MB_OK), QX_MB_CODE_CANCEL);
  ui.set_messages_enabled(true);
  // Before any window exists a status line and the log go to standard
  // error, as the command-line interface writes them.
  {
    VqAttachedProgressUserInterface early(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(early.show_message("before the frame", "c", 0x40000000), QX_MB_CODE_CANCEL);
    early.log_text(QEL_LOG_WARNING, "an early entry", wxString(), wxDateTime::Now());
    early.flush_log();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.rfind("before the frame\n", 0), 0u) << written;
    EXPECT_NE(written.find(": an early entry\n"), std::string::npos) << written;
    EXPECT_EQ(early.get_ui_log()->pending_count(), 0u);
  }
  // The text prompt: the default shown, the entered text returned; a
  // caption-less prompt is "Input text".
  wxString title;
  (void)gui_test::answer_next_dialog(wxID_OK, [&](wxDialog& d) {
    title = d.GetTitle();
    for (wxWindow* child : d.GetChildren())
      if (auto* text = dynamic_cast<wxTextCtrl*>(child)) {
        EXPECT_EQ(text->GetValue(), "proposed");
        text->SetValue("entered");
      }
  });
  QelDescStr value;
  EXPECT_TRUE(ui.prompt_text(QEL_STR(u"Name?"), value, QelDescStr(), QEL_STR(u"proposed")));
  EXPECT_EQ(value.to_wx_string(), "entered");
  EXPECT_EQ(title, "Input text");
  (void)gui_test::answer_next_dialog(wxID_CANCEL);
  EXPECT_FALSE(ui.prompt_text(QEL_STR(u"Name?"), value, QEL_STR(u"c"), QEL_STR(u"proposed")));
  ui.set_questions_enabled(false);
  EXPECT_FALSE(ui.prompt_text(QEL_STR(u"Name?"), value, QEL_STR(u"c"), QEL_STR(u"proposed")));
}
