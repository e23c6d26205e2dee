// Menu buttons (the arrow's picture, the held and the per-click menu) and
// the fly-by palette (layout, commands to the top-level window, hiding
// after the pointer leaves, held while its menu is open).
#include <gtest/gtest.h>
#include <wx/artprov.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <functional>

#include "gui/widgets/gui_fly_by_menu.h"
#include "gui/widgets/gui_menu_button.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;
using gui_test::Input;

namespace {

// Counts how often a menu is asked for and notes where it was to appear. The null menu means that
// no real popup opens and blocks the test.
class CountingMenuButton : public vqMenuButton {
 public:
  using vqMenuButton::vqMenuButton;
  wxMenu* CreateMenu() override {
    ++asked;
    return nullptr;
  }
  // Notes the point and then lets the base class do its usual work, so the real path is still
  // tested.
  void ShowMenu(const wxPoint& point) override {
    shown_at = point;
    vqMenuButton::ShowMenu(point);
  }
  int asked = 0;
  // The default position is (-1, -1), which cannot be mistaken for the expected point below the
  // button.
  wxPoint shown_at = wxDefaultPosition;
};

// A menu whose destruction is seen.
class WatchedMenu : public wxMenu {
 public:
  // The flag belongs to the test and is written in the destructor, so it must live longer than the
  // menu.
  explicit WatchedMenu(bool* deleted) : m_deleted(deleted) {}
  ~WatchedMenu() override { *m_deleted = true; }

 private:
  bool* m_deleted;
};

// Moves the real pointer, in screen coordinates, and then handles the pending events, so that
// windows have noticed the pointer entering or leaving before the test goes on.
void move_pointer(const wxPoint& screen) {
  wxUIActionSimulator pointer;
  pointer.MouseMove(screen);
  gui_test::pump_until_idle();
}

}  // namespace

TEST_F(GuiTest, MenuButtonArrowAndComposedBitmap) {
  const wxImage arrow = vqMenuButton::arrow_bitmap().ConvertToImage();
  ASSERT_EQ(arrow.GetSize(), wxSize(9, 5));
  wxImage square(16, 16);
  square.SetRGB(wxRect(0, 0, 16, 16), 200, 0, 0);
  const wxImage composed = vqMenuButton::composed_bitmap(wxBitmap(square)).ConvertToImage();
  // The width is 16 for the picture, 4 for the gap and 9 for the arrow, together 29. The height
  // stays 16.
  ASSERT_EQ(composed.GetSize(), wxSize(29, 16));
  ASSERT_TRUE(composed.HasAlpha());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 29; ++x) {
      // Position relative to the arrow, which starts at x = 20 and, centred in the height, at y =
      // (16 - 5) / 2 = 5. The pixel (20, 5) is thus row 0, column 0 of the pattern.
      const int ax = x - 20;
      const int ay = y - 5;
      // The range checks come first so that the pattern is not read outside its 5 rows and 9
      // columns.
      const bool arrow_pixel = ax >= 0 && ax < 9 && ay >= 0 && ay < 5 && vqMenuButton::kArrowPattern[ay][ax] == '0';
      // Three zones are told apart: the picture is opaque and keeps its red, arrow pixels are
      // opaque with no red, and the rest to the right is fully transparent.
      if (x < 16) {
        EXPECT_EQ(composed.GetAlpha(x, y), 255) << x << "," << y;
        EXPECT_EQ(composed.GetRed(x, y), 200);
      } else if (arrow_pixel) {
        EXPECT_EQ(composed.GetAlpha(x, y), 255) << x << "," << y;
        EXPECT_EQ(composed.GetRed(x, y), 0);
      } else {
        EXPECT_EQ(composed.GetAlpha(x, y), 0) << x << "," << y;
      }
      if (x >= 16 && ay >= 0 && ay < 5 && ax >= 0 && ax < 9) {
        EXPECT_EQ(arrow.GetAlpha(ax, ay), arrow_pixel ? 255 : 0);
      }
    }
}

TEST_F(GuiTest, MenuButtonMenusAndClicks) {
  // Declared outside the block because the menus write to these flags when they are destroyed.
  bool first_deleted = false;
  bool second_deleted = false;
  {
    auto* button = new vqMenuButton(frame(), wxID_ANY, wxS("Browse"), wxPoint(10, 10));
    auto* first = new WatchedMenu(&first_deleted);
    button->SetMenu(first);
    button->SetMenu(new WatchedMenu(&second_deleted));
    EXPECT_TRUE(first_deleted) << "a replaced menu is deleted";
    EXPECT_FALSE(second_deleted);
    // A child window is deleted at once by Destroy, so the flag can be read without pumping
    // events.
    button->Destroy();
    EXPECT_TRUE(second_deleted) << "the held menu goes with the button";
  }
  // Without a held menu each click asks CreateMenu; null does nothing.
  auto* button = new CountingMenuButton(frame(), wxID_ANY, wxArtProvider::GetBitmap(wxART_FOLDER, wxART_OTHER,
                                                                                   wxSize(16, 16)),
                                        wxPoint(10, 60));
  // A button command would normally travel up to the frame; a count of 0 shows that the click was
  // used for the menu alone.
  int frame_commands = 0;
  frame()->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++frame_commands; });
  gui_test::pump_until_idle();
  Input::click(button, wxPoint(button->GetSize().x / 2, button->GetSize().y / 2));
  EXPECT_TRUE(gui_test::pump_until([&] { return button->asked == 1; }));
  // The point is in the button's own coordinates: its left edge and its full height, which is the
  // bottom left corner.
  EXPECT_EQ(button->shown_at, wxPoint(0, button->GetSize().y)) << "below the button";
  EXPECT_EQ(frame_commands, 0);
  // Made by the default constructor and never given a window, so a plain delete is enough.
  wxObject* made = wxCreateDynamicObject("vqMenuButton");
  EXPECT_NE(dynamic_cast<vqMenuButton*>(made), nullptr);
  delete made;
}

namespace {

class Palettes : public GuiTest {
 protected:
  // Makes a palette with three tools. The optional function runs between construction and Create,
  // for settings that must be in place before the controls are built.
  VqFlyByMenu* palette(int direction, bool menu, std::function<void(VqFlyByMenu&)> before_create = nullptr) {
    auto* made = new MenuPalette(menu);
    if (before_create) before_create(*made);
    // The ids are 7100, 7101 and 7102, and the tooltips "tool 0" to "tool 2", so a test can derive
    // both from the index.
    VqFlyByMenu::SToolDescription tools[3];
    for (int i = 0; i < 3; ++i) {
      tools[i].id = 7100 + i;
      tools[i].bitmap = wxArtProvider::GetBitmap(wxART_NEW, wxART_OTHER, wxSize(16, 16));
      tools[i].tooltip = wxString::Format("tool %d", i);
    }
    EXPECT_TRUE(made->Create(area, tools, 3, direction, wxSize(16, 16)));
    return made;
  }
  void SetUp() override {
    area = new wxPanel(frame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 300));
    gui_test::pump_until_idle();
  }
  // A palette whose menu can be left out and whose ShowMenu only imitates an open menu.
  struct MenuPalette : VqFlyByMenu {
    explicit MenuPalette(bool with_menu) : menu(with_menu) {}
    // A null menu leaves the palette without a menu button, as the layout test checks.
    wxMenu* CreateMenu() override {
      if (!menu) return nullptr;
      auto* made = new wxMenu;
      made->Append(7200, "more");
      return made;
    }
    // Does not call the base class, so no real menu opens. Events are pumped inside the call, as
    // an open menu would do, which lets the hide timer run while the palette believes its menu is
    // open.
    void ShowMenu(const wxPoint&) override {
      // The menu's modal loop, the pointer gone meanwhile.
      move_pointer(wxPoint(900, 900));
      gui_test::pump_for(400);
      // Read before returning, as the state while the menu is open is what counts. The pointer is
      // null unless a test sets it.
      if (seen_pending) *seen_pending = is_hide_pending();
    }
    bool menu;
    bool* seen_pending = nullptr;
  };
  wxPanel* area = nullptr;
};

}  // namespace

TEST_F(Palettes, LayoutInBothDirections) {
  VqFlyByMenu* right = palette(wxRIGHT, true);
  right->ShowAt(wxPoint(100, 100), 0);
  // The menu button accounts for 20 of the 86 pixels; the palette without it, below, is 66 wide.
  EXPECT_EQ(right->GetSize(), wxSize(86, 26));
  EXPECT_EQ(right->GetPosition(), wxPoint(100, 100));
  ASSERT_EQ(right->tools().size(), 3u);
  EXPECT_EQ(right->tools()[0].button->GetPosition(), wxPoint(4, 4));
  ASSERT_NE(right->menu_button(), nullptr);
  EXPECT_EQ(right->menu_button()->GetPosition().x, 65);
  EXPECT_EQ(right->menu_button()->GetId(), VqFlyByMenu::kMenuButtonId);
  EXPECT_FALSE(right->tools()[0].button->AcceptsFocus());
  EXPECT_EQ(right->tools()[1].button->GetToolTipText(), "tool 1");
  right->Destroy();
  VqFlyByMenu* left = palette(wxLEFT, true);
  // With these flags the given point is the lower right corner: 100 - 86 = 14 and 100 - 26 = 74.
  left->ShowAt(wxPoint(100, 100), 0x200 | 0x400);
  EXPECT_EQ(left->GetPosition(), wxPoint(14, 74));
  // The order is mirrored: the first tool stands at the right end and the menu button at the left.
  EXPECT_EQ(left->tools()[0].button->GetPosition().x, 64);
  EXPECT_EQ(left->menu_button()->GetPosition().x, 4);
  left->Destroy();
  VqFlyByMenu* plain = palette(wxRIGHT, false);
  plain->ShowAt(wxPoint(0, 0), 0);
  EXPECT_EQ(plain->menu_button(), nullptr);
  EXPECT_EQ(plain->GetSize(), wxSize(66, 26));
  plain->Destroy();
}

TEST_F(Palettes, ToolClicksReachTheTopLevelWindow) {
  VqFlyByMenu* shown = palette(wxRIGHT, true);
  // Zero means that no command has arrived; the tool ids start at 7100.
  int command = 0;
  frame()->Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) { command = event.GetId(); });
  shown->ShowAt(frame()->ClientToScreen(wxPoint(200, 200)), 0);
  gui_test::pump_until_idle();
  Input::click(shown->tools()[1].button, wxPoint(8, 8));
  EXPECT_TRUE(gui_test::pump_until([&] { return command != 0; }));
  EXPECT_EQ(command, 7101);
  EXPECT_TRUE(shown->IsShown()) << "the palette stays";
  shown->Destroy();
}

TEST_F(Palettes, HidesAfterThePointerLeavesPaletteAndArea) {
  VqFlyByMenu* shown = palette(wxRIGHT, false);
  // The reference turns null when the window is destroyed. Auto-hiding ends in destruction, so
  // this is how the test sees it, and the bare pointer must not be used afterwards.
  wxWeakRef<wxWindow> alive(shown);
  shown->EnableAutoHide(true);
  // The rectangle is in the area's own coordinates and ends at x = 100, while the palette begins
  // at x = 150.
  shown->AddKeepAlive(area, wxRect(0, 0, 100, 100));
  shown->AddKeepAlive(nullptr, wxRect(0, 0, 10, 10));  // ignored
  shown->ShowAt(area->ClientToScreen(wxPoint(150, 50)), 0);
  // Inside the keep-alive area, then onto the palette: it stays.
  move_pointer(area->ClientToScreen(wxPoint(50, 50)));
  // This point lies in the gap between the two. Crossing it must not cost the palette its life,
  // provided the pointer arrives on it soon after.
  move_pointer(area->ClientToScreen(wxPoint(120, 50)));
  move_pointer(area->ClientToScreen(wxPoint(160, 60)));
  // As long as the limit for disappearing below, so a hide that was still running would show here.
  gui_test::pump_for(300);
  ASSERT_TRUE(alive) << "over the palette it stays";
  // Away from both: gone within 300 ms.
  move_pointer(area->ClientToScreen(wxPoint(300, 250)));
  EXPECT_TRUE(gui_test::pump_until([&] { return !alive; }, 300));
}

TEST_F(Palettes, WithItsMenuOpenItGoesOnlyAfterTheMenuCloses) {
  auto* shown = static_cast<MenuPalette*>(palette(wxRIGHT, true));
  bool pending_while_open = false;
  // Must be set before the click, because ShowMenu writes through it during the click.
  shown->seen_pending = &pending_while_open;
  wxWeakRef<wxWindow> alive(shown);
  shown->EnableAutoHide(true);
  shown->AddKeepAlive(area, wxRect(0, 0, 100, 100));
  shown->ShowAt(area->ClientToScreen(wxPoint(150, 50)), 0);
  move_pointer(area->ClientToScreen(wxPoint(50, 50)));
  move_pointer(area->ClientToScreen(wxPoint(300, 250)));  // the timer runs
  // The click runs ShowMenu above, which sends the pointer far away and waits 400 ms. That is
  // longer than the 300 ms in which the previous test sees the palette go, so a hide still pending
  // afterwards was really held back.
  Input::click(shown->menu_button(), wxPoint(8, 8));
  EXPECT_TRUE(pending_while_open) << "held while the menu was open";
  EXPECT_TRUE(gui_test::pump_until([&] { return !alive; }, 500));
}
