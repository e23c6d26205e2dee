// The help controller over the shipped book (its sections, the window's
// place kept through the settings' text, a missing book reported at every
// request), the tip of the day over a tips file, and the browser's failure
// box through the application's open_in_browser.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/html/helpfrm.h>
#include <wx/html/helpwnd.h>
#include <wx/html/htmlwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <fstream>
#include <string>

#include "app/app_application_services.h"
#include "gui/app/gui_help.h"
#include "gui_common/gui_test.h"
#include "options/records/options_app_records.h"
#include "options/settings/options_client_configuration.h"
#include "vfs/vfs_registry.h"

using gui_test::GuiTest;

namespace {

class Help : public GuiTest {};

constexpr char kBook[] = BIVANE_PROGRAM_DIR "/bivane_en";

wxString opened_page(QxHelpController& help) {
  return help.GetHelpWindow() ? help.GetHelpWindow()->GetHtmlWindow()->GetOpenedPage() : wxString();
}

// Every text control and check box of a dialog, depth first.
template <class T>
T* first_of(wxWindow* window) {
  for (wxWindow* child : window->GetChildren()) {
    if (auto* found = dynamic_cast<T*>(child)) return found;
    if (T* below = first_of<T>(child)) return below;
  }
  return nullptr;
}

}  // namespace

TEST_F(Help, SectionsOfTheBookOpenAndTheWindowsPlaceComesBack) {
  wxString saved;
  {
    QxHelpController help;
    help.set_book(kBook);
    help.load_help_customisation(wxString());
    ASSERT_TRUE(help.DisplaySection(154609900));
    EXPECT_TRUE(help.initialised());
    ASSERT_NE(help.GetFrame(), nullptr);
    (void)gui_test::pump_until_idle();
    EXPECT_TRUE(opened_page(help).EndsWith("options-sets.html")) << opened_page(help);
    // The page is shown as HTML, not as its markup (the MIME database takes
    // ".htm" for XHTML, which the HTML window would show as text).
    EXPECT_EQ(help.GetHelpWindow()->GetHtmlWindow()->ToText().Find("<"), wxNOT_FOUND)
        << help.GetHelpWindow()->GetHtmlWindow()->ToText();
    EXPECT_TRUE(help.DisplaySection(212623516));
    (void)gui_test::pump_until_idle();
    EXPECT_TRUE(opened_page(help).EndsWith("support-ticket.html")) << opened_page(help);
    EXPECT_TRUE(help.DisplaySection(0));
    EXPECT_FALSE(help.DisplayContextPopup(0));
    gui_test::save_screenshot(help.GetFrame(), "help");
    help.GetFrame()->SetSize(wxRect(40, 30, 700, 520));
    (void)gui_test::pump_until_idle();
    saved = help.save_help_customisation();
    help.GetFrame()->Close(true);
    (void)gui_test::pump_until_idle();
  }
  EXPECT_FALSE(saved.empty());
  // The next run reads the text back: its window takes the same size.
  QxHelpController next;
  next.set_book(kBook);
  next.load_help_customisation(saved);
  ASSERT_TRUE(next.DisplayContents());
  ASSERT_NE(next.GetFrame(), nullptr);
  EXPECT_EQ(next.GetFrame()->GetSize(), wxSize(700, 520)) << saved.utf8_string();
  next.GetFrame()->Close(true);
  (void)gui_test::pump_until_idle();
}

TEST_F(Help, AMissingBookIsReportedAtEveryRequest) {
  QxHelpController help;
  help.set_book(wxString(BIVANE_PROGRAM_DIR) + "/no_such_book");
  for (int request = 0; request < 2; ++request) {
    auto seen = gui_test::answer_next_dialog(wxID_OK);
    EXPECT_FALSE(help.DisplaySection(154609900));
    ASSERT_TRUE(seen->seen) << request;
    EXPECT_EQ(seen->message, "Cannot find help file " + help.book() + ".");
    EXPECT_EQ(seen->title, "Error");
    EXPECT_FALSE(help.initialised());
    EXPECT_EQ(help.GetFrame(), nullptr);
  }
  auto seen = gui_test::answer_next_dialog(wxID_OK);
  EXPECT_EQ(help.GetFrameParameters(), nullptr);
  EXPECT_TRUE(seen->seen);
  // Nothing to save before a window or a stored text made a customisation.
  EXPECT_EQ(help.save_help_customisation(), "");
}

TEST_F(Help, TipOfTheDayShowsALineAndKeepsTheBoxAndTheNextTip) {
  const std::string tips = gui_test::output_folder() + "/tips.txt";
  std::ofstream(tips) << "first tip\nsecond tip\nthird tip\n";
  bool show = true;
  int32_t index = 1;
  wxString shown;
  (void)gui_test::answer_next_dialog(wxID_CANCEL, [&](wxDialog& d) {
    if (auto* text = first_of<wxTextCtrl>(&d)) shown = text->GetValue();
    if (auto* box = first_of<wxCheckBox>(&d)) box->SetValue(false);
  });
  show_tip_of_the_day(frame(), wxString::FromUTF8(tips), show, index);
  EXPECT_EQ(shown, "second tip");
  EXPECT_FALSE(show);
  EXPECT_EQ(index, 2);
  // The shipped file has tips of its own.
  show = true;
  index = 0;
  shown.clear();
  (void)gui_test::answer_next_dialog(wxID_CANCEL, [&](wxDialog& d) {
    if (auto* text = first_of<wxTextCtrl>(&d)) shown = text->GetValue();
  });
  show_tip_of_the_day(frame(), BIVANE_PROGRAM_DIR "/tips.txt", show, index);
  EXPECT_TRUE(show);
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(index, 1);
}

TEST_F(Help, AFailedBrowserLaunchOffersTheAddress) {
  auto* services = dynamic_cast<QxBivaneAppServices*>(get_file_system_application());
  ASSERT_NE(services, nullptr);
  (void)services->get_client_configuration()->ensure_loaded(0);
  SQxBivaneEnvironmentOptions& environment = services->get_client_configuration()->environment_options();
  const QelDescStr kept = environment.htmlbrowser_command;
  environment.htmlbrowser_command = QEL_STR(u"/nonexistent/browser $(inputurl)");
  wxString address;
  wxString caption;
  wxString message;
  auto seen = gui_test::answer_next_dialog(wxID_OK, [&](wxDialog& d) {
    caption = d.GetTitle();
    if (auto* text = first_of<wxTextCtrl>(&d)) address = text->GetValue();
    if (auto* label = first_of<wxStaticText>(&d)) message = label->GetLabel();
  });
  EXPECT_FALSE(services->open_in_browser(QEL_STR(u"https://example.invalid/page?a=1"), false));
  EXPECT_TRUE(seen->seen);
  EXPECT_EQ(caption, "Quenmoor");
  EXPECT_EQ(message, "Could not find or launch a default browser");
  EXPECT_EQ(address, "https://example.invalid/page?a=1");
  environment.htmlbrowser_command = kept;
}
