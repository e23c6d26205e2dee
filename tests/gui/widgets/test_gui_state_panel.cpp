// The state panel over a host pane (placement, wrapping, the focus border,
// giving the focus back, the animation with the panel's visibility) and its
// help link (help shown, no browser).
#include <gtest/gtest.h>
#include <wx/animate.h>
#include <wx/hyperlink.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui/widgets/gui_state_panel.h"
#include "gui_common/gui_test.h"
#include "gui_widgets_test_util.h"

using gui_test::GuiTest;
using gui_test::Input;
using widgets_test::desc;

namespace {

// The pane (the panel's parent): the panel takes its upper part, 20 pixels
// in.
class PaneHost final : public VqHost {
 public:
  explicit PaneHost(wxWindow* pane) : m_pane(pane) {}
  void get_placement(int, VqStatePanel*, wxRect& out) override {
    const wxSize size = m_pane->GetSize();
    out = wxRect(wxPoint(20, 20), wxSize(size.x - 40, 120));
    ++placements;
  }
  wxWindow* get_window(int, int) override { return m_pane; }
  int placements = 0;

 private:
  wxWindow* m_pane;
};

class StatePanels : public GuiTest {
 protected:
  void SetUp() override {
    pane = new wxWindow(frame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 300), wxWANTS_CHARS);
    other = new wxTextCtrl(frame(), wxID_ANY, wxString(), wxPoint(450, 0), wxSize(200, 30));
    host = std::make_unique<PaneHost>(pane);
    panel = new VqStatePanel(pane, wxID_ANY, host.get());
  }
  void focus(wxWindow* window) {
    frame()->Raise();
    window->SetFocus();
    ASSERT_TRUE(gui_test::pump_until([&] { return window->HasFocus(); }, 2000));
    gui_test::pump_until_idle();
  }
  wxWindow* pane = nullptr;
  wxTextCtrl* other = nullptr;
  std::unique_ptr<PaneHost> host;
  VqStatePanel* panel = nullptr;
};

}  // namespace

TEST_F(StatePanels, PlacementWrappingAndTheHostsResize) {
  EXPECT_FALSE(panel->IsShown()) << "created hidden";
  EXPECT_EQ(panel->GetRect(), wxRect(20, 20, 360, 120));
  const wxString long_text =
      wxS("The files are being compared; this text is long enough to need more than one line in the panel.");
  panel->set_state(VqStatePanel::kShowText | VqStatePanel::kShowBitmap, QelDescStr(long_text, QelEncoding::utf16),
                   desc(""), SVqHelpReference{}, wxS("wxART_INFORMATION"), wxString());
  panel->Show();
  gui_test::pump_until_idle();
  EXPECT_TRUE(panel->text_control()->IsShown());
  EXPECT_FALSE(panel->help_link()->IsShown());
  EXPECT_FALSE(panel->animation_control()->IsShown());
  EXPECT_TRUE(panel->bitmap_control()->GetBitmap().IsOk());
  EXPECT_TRUE(panel->text_control()->GetLabel().Contains("\n")) << "wrapped to the text's width";
  // The host's resize moves the panel once the pending events are handled.
  pane->SetSize(600, 300);
  EXPECT_EQ(panel->GetRect().width, 360) << "not before the resize is handled";
  EXPECT_TRUE(gui_test::pump_until([&] { return panel->GetRect().width == 560; }, 2000));
  // Shown parts 0: the white rectangle and its border only.
  panel->set_state(0, desc("gone"), desc(""), SVqHelpReference{}, wxS("wxART_MISSING_IMAGE"), wxString());
  EXPECT_FALSE(panel->text_control()->IsShown());
  EXPECT_FALSE(panel->bitmap_control()->IsShown());
  gui_test::pump_until_idle();
  const wxImage shot = gui_test::capture(panel);
  EXPECT_PIXEL(shot, shot.GetWidth() / 2, shot.GetHeight() / 2, *wxWHITE);
}

TEST_F(StatePanels, BorderShowsTheHostsFocusAndAClickGivesItBack) {
  panel->set_state(VqStatePanel::kShowText, desc("Comparing"), desc(""), SVqHelpReference{},
                   wxS("wxART_MISSING_IMAGE"), wxString());
  panel->Show();
  focus(pane);
  wxImage shot = gui_test::capture(panel);
  EXPECT_PIXEL(shot, 0, 0, VqStatePanel::kFocusColour, 2);
  EXPECT_PIXEL(shot, shot.GetWidth() - 1, shot.GetHeight() / 2, VqStatePanel::kFocusColour, 2);
  gui_test::save_screenshot(frame(), "focused");
  focus(other);
  shot = gui_test::capture(panel);
  EXPECT_PIXEL(shot, 0, 0, *wxWHITE, 2);
  // A click on the panel (beside its text) gives the focus back to the
  // pane beneath it and redraws the border in the focus colour.
  Input::click(panel, wxPoint(panel->GetSize().x - 4, panel->GetSize().y - 4));
  ASSERT_TRUE(gui_test::pump_until([&] { return pane->HasFocus(); }, 2000));
  gui_test::pump_until_idle();
  shot = gui_test::capture(panel);
  EXPECT_PIXEL(shot, 0, 0, VqStatePanel::kFocusColour, 2);
}

TEST_F(StatePanels, AnimationFollowsTheVisibility) {
  if (!gui_test::program_exists("convert")) GTEST_SKIP() << "ImageMagick's convert is missing";
  const std::string gif = gui_test::output_folder() + "/state-panel-animation.gif";
  const std::string command =
      "convert -delay 10 -size 8x8 xc:red xc:blue -loop 0 '" + gif + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  panel->set_state(VqStatePanel::kShowAnimation, desc(""), desc(""), SVqHelpReference{}, wxS("wxART_MISSING_IMAGE"),
                   wxString::FromUTF8(gif));
  EXPECT_TRUE(panel->animation_control()->GetAnimation().IsOk());
  EXPECT_TRUE(panel->animation_control()->IsPlaying());
  panel->Show(false);
  EXPECT_FALSE(panel->animation_control()->IsPlaying());
  panel->Show(true);
  EXPECT_TRUE(panel->animation_control()->IsPlaying());
  // No path: stopped.
  panel->set_state(VqStatePanel::kShowAnimation, desc(""), desc(""), SVqHelpReference{}, wxS("wxART_MISSING_IMAGE"),
                   wxString());
  EXPECT_FALSE(panel->animation_control()->IsPlaying());
  EXPECT_TRUE(panel->animation_control()->GetAnimation().IsOk());
  // A file that is no animation, or none at all, leaves the control empty.
  const std::string text_file = gui_test::output_folder() + "/state-panel-not-animation.gif";
  std::FILE* out = std::fopen(text_file.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs("no picture", out);
  std::fclose(out);
  for (const std::string& path : {text_file, text_file + ".missing"}) {
    panel->set_state(VqStatePanel::kShowAnimation, desc(""), desc(""), SVqHelpReference{},
                     wxS("wxART_MISSING_IMAGE"), wxString::FromUTF8(gif));
    ASSERT_TRUE(panel->animation_control()->IsPlaying());
    panel->set_state(VqStatePanel::kShowAnimation, desc(""), desc(""), SVqHelpReference{},
                     wxS("wxART_MISSING_IMAGE"), wxString::FromUTF8(path));
    EXPECT_FALSE(panel->animation_control()->IsPlaying()) << path;
    EXPECT_FALSE(panel->animation_control()->GetAnimation().IsOk()) << path;
  }
  std::filesystem::remove(gif);
  std::filesystem::remove(text_file);
}

TEST_F(StatePanels, HelpLinkShowsHelpAndStartsNoBrowser) {
  widgets_test::RecordedHelp help;
  int reached_parent = 0;
  frame()->Bind(wxEVT_HYPERLINK, [&](wxHyperlinkEvent&) { ++reached_parent; });
  panel->set_state(VqStatePanel::kShowText | VqStatePanel::kShowHelpLink, desc("Nothing to compare"),
                   desc("What now?"), SVqHelpReference{wxString(), 4711}, wxS("wxART_MISSING_IMAGE"), wxString());
  panel->Show();
  gui_test::pump_until_idle();
  VqHelpLink* link = panel->help_link();
  ASSERT_TRUE(link->IsShown());
  EXPECT_EQ(link->GetLabel(), "What now?");
  Input::click(link, wxPoint(link->GetSize().x / 2, link->GetSize().y / 2));
  EXPECT_TRUE(gui_test::pump_until([&] { return !help.shown.empty(); }, 2000));
  EXPECT_EQ(help.shown, std::vector<std::string>{"#4711"}) << "the section, the topic being empty";
  EXPECT_EQ(reached_parent, 0) << "handled by the link: the toolkit starts a browser only for an unhandled one";
  // A topic becomes the address, which names the topic shown.
  link->set_help(SVqHelpReference{wxS("compare.html"), 12});
  EXPECT_EQ(link->GetURL(), "compare.html");
  link->go_to_address();
  EXPECT_EQ(help.shown.back(), "compare.html");
  wxObject* made = wxCreateDynamicObject("VqHelpLink");
  EXPECT_NE(dynamic_cast<VqHelpLink*>(made), nullptr);
  delete made;
}

// A panel that has not been laid out yet (its host gave it no room, as a
// pane not yet sized does) takes states without an animation, and
// animations that do not load, quietly: the toolkit refuses to clear an
// empty control to its background (a critical warning, fatal under the
// G_DEBUG=fatal-criticals run of this suite).
TEST_F(StatePanels, APanelWithoutRoomTakesStatesWithoutAnimation) {
  auto* bare = new VqStatePanel(pane, wxID_ANY, nullptr);
  for (int32_t parts : {VqStatePanel::kShowText, VqStatePanel::kShowText | VqStatePanel::kShowAnimation}) {
    bare->set_state(parts, desc("Nothing to compare"), desc(""), SVqHelpReference{}, wxS("wxART_MISSING_IMAGE"),
                    wxString());
    bare->set_state(parts, desc("Nothing to compare"), desc(""), SVqHelpReference{}, wxS("wxART_MISSING_IMAGE"),
                    wxString::FromUTF8(gui_test::output_folder() + "/state-panel-no-such.gif"));
    EXPECT_FALSE(bare->animation_control()->IsPlaying());
    EXPECT_FALSE(bare->animation_control()->GetAnimation().IsOk());
  }
  bare->Show(true);
  bare->Show(false);
  EXPECT_FALSE(bare->animation_control()->IsPlaying());
  bare->Destroy();
}
