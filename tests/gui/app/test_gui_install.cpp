// The hooks the GUI library installs at the start: the services' clipboard
// (read back by xclip, and the windowless answer without the hook), realize's
// clipboard text, and the GUI font's size for option sets.
#include <gtest/gtest.h>
#include <wx/dataobj.h>
#include <wx/settings.h>

#include "app/app_application_services.h"
#include "documents/doc_realize.h"
#include "gui_common/gui_test.h"
#include "options/sets/options_all_documents.h"

using gui_test::GuiTest;

class GuiInstall : public GuiTest {};

TEST_F(GuiInstall, TheServicesReachTheClipboardThroughTheHook) {
  QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
  ASSERT_NE(services, nullptr);
  ASSERT_NE(QxBivaneAppServices::clipboard_hook(), nullptr);
  QxClipboardTextMaker maker = qx_clipboard_text_maker();
  ASSERT_NE(maker, nullptr);
  wxDataObject* text = maker(QelDescStr(wxString::FromUTF8("from the services ü"), QelEncoding::utf16));
  ASSERT_NE(dynamic_cast<wxTextDataObject*>(text), nullptr);
  EXPECT_EQ(QelSavedError(services->put_data_on_clipboard(text, true)).code(), 0);
  if (gui_test::program_exists("xclip")) {
    gui_test::Child xclip({"xclip", "-o", "-selection", "clipboard"}, std::string());
    const gui_test::ChildRun run = xclip.finish(gui_test::scaled_ms(10000));
    EXPECT_EQ(run.out, "from the services \xc3\xbc") << run.err;
  }
  // Without the hook the services answer as a windowless run does.
  const QxClipboardHook hook = QxBivaneAppServices::set_clipboard_hook(nullptr);
  const QelSavedError refused(services->put_data_on_clipboard(nullptr, false));
  (void)QxBivaneAppServices::set_clipboard_hook(hook);
  EXPECT_EQ(refused.code(), QEL_ERR_FAILED);
  EXPECT_EQ(refused.get_message().to_wx_string(), wxS("could not gain access to the clipboard"));
}

TEST_F(GuiInstall, OptionSetsTakeTheGuiFontsSize) {
  const int size = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).GetPointSize();
  ASSERT_GT(size, 0);
  EXPECT_EQ(qx_default_text_font().to_wx_string(), wxString::Format("Monospace %d", size));
}
