// The image box on a shown window: a gradient made by ImageMagick fitted
// into the window (probes at the top and bottom), an empty image in the
// background colour, the cache kept while scrolling inside it and rebuilt
// beyond, the updated event, and the popup menu on the release of the
// right button.
#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <string>

#include "gui/widgets/gui_image_box.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;

namespace {

// Counts the scaled images the cache is built from.
class CountingImageBox : public wxImageBox {
 public:
  using wxImageBox::wxImageBox;
  void on_scaled_image(wxImage& image) override {
    ++scaled;
    last_size = image.GetSize();
  }
  void OnPaint(wxPaintEvent& event) override {
    ++paints;
    wxImageBox::OnPaint(event);
  }
  int scaled = 0;
  int paints = 0;
  wxSize last_size;
};

class ImageBox : public GuiTest {
 protected:
  CountingImageBox* make_box(const wxSize& size) {
    frame()->SetClientSize(800, 600);
    box = new CountingImageBox(frame(), 4712);
    box->SetSize(0, 0, size.x, size.y);
    box->Bind(wxEVT_IMAGEBOX_UPDATED, [this](wxCommandEvent& event) {
      ++updated;
      EXPECT_EQ(event.GetId(), 4712);
    });
    return box;
  }
  // Scrolled there, and until a paint followed.
  void scroll_and_paint(int x, int y) {
    const int paints = box->paints;
    box->Scroll(x, y);
    ASSERT_TRUE(gui_test::pump_until([&] { return box->paints > paints; }));
    ASSERT_TRUE(gui_test::pump_until_idle());
  }
  // Until the next paint has rebuilt the cache.
  bool painted() { return gui_test::pump_until([this] { return !box->IsDirty(); }) && gui_test::pump_until_idle(); }
  // The gradient ImageMagick makes: red at the top, blue at the bottom.
  std::string gradient(const std::string& size) {
    const std::string path = gui_test::output_folder() + "/gradient-" + size + ".png";
    const std::string command = "convert -size " + size + " gradient:red-blue '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  // A 1000 x 1000 image of one colour at zoom 2 in a 400 x 300 box, painted.
  void show_flat_image() {
    make_box(wxSize(400, 300));
    wxImage image(1000, 1000);
    image.SetRGB(wxRect(0, 0, 1000, 1000), kFlat.Red(), kFlat.Green(), kFlat.Blue());
    box->SetImage(image);
    box->set_zoom(2);
    ASSERT_TRUE(painted());
  }
  const wxColour kFlat{200, 100, 50};
  CountingImageBox* box = nullptr;
  int updated = 0;
};

// Escape pressed while a popup menu runs its own loop.
class EscapeSoon final : public wxTimer {
 public:
  EscapeSoon() { Start(300); }
  void Notify() override {
    wxUIActionSimulator keyboard;
    keyboard.Char(WXK_ESCAPE);
  }
};

}  // namespace

TEST_F(ImageBox, AGradientFitsTheWindowAndTheRestIsBackground) {
  if (!gui_test::program_exists("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  make_box(wxSize(500, 500));
  box->set_zoom(kQxZoomFitAll);
  ASSERT_TRUE(box->LoadFile(gradient("1000x500")));
  EXPECT_EQ(updated, 1);
  EXPECT_DOUBLE_EQ(box->GetZoom(), 0.5);
  ASSERT_TRUE(painted());
  EXPECT_EQ(box->GetVirtualArea(), wxSize(500, 250));
  const wxImage shot = gui_test::capture(box);
  gui_test::save_screenshot(box, "gradient");
  EXPECT_PIXEL(shot, 250, 2, *wxRED, 24);
  EXPECT_PIXEL(shot, 250, 247, *wxBLUE, 24);
  EXPECT_PIXEL(shot, 250, 400, wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX), 4);
  // A file that does not load leaves the image.
  EXPECT_FALSE(box->LoadFile(gui_test::output_folder() + "/no such image.png"));
  EXPECT_FALSE(box->is_empty());
}

TEST_F(ImageBox, AnEmptyImageShowsOnlyTheBackground) {
  make_box(wxSize(300, 200));
  box->SetBackgroundColour(wxColour(10, 200, 30));
  box->clear_image();
  EXPECT_TRUE(box->is_empty());
  EXPECT_DOUBLE_EQ(box->GetZoom(), 1.0);
  ASSERT_TRUE(painted());
  EXPECT_EQ(box->GetBitmap().GetSize(), wxSize(1, 1));
  EXPECT_EQ(box->GetVirtualArea(), wxSize(0, 0));
  const wxImage shot = gui_test::capture(box);
  for (const wxPoint& at : {wxPoint(0, 0), wxPoint(150, 100), wxPoint(299, 199)})
    EXPECT_PIXEL(shot, at.x, at.y, wxColour(10, 200, 30), 4) << at.x << "," << at.y;
}

TEST_F(ImageBox, ScrollingInsideTheCacheDoesNotRebuildIt) {
  ASSERT_NO_FATAL_FAILURE(show_flat_image());
  // Into the middle: a cache of the view and half a window on each side.
  scroll_and_paint(900, 900);
  const wxSize client = box->GetClientSize();
  const int scaled = box->scaled;
  EXPECT_EQ(box->last_size, wxSize(client.x * 2, client.y * 2));
  EXPECT_EQ(box->GetBitmapPosition(), wxPoint(900 - client.x / 2, 900 - client.y / 2));
  // Less than half a window either way: painted from the cache.
  scroll_and_paint(900 + client.x / 2 - 5, 900 - client.y / 2 + 5);
  EXPECT_EQ(box->scaled, scaled);
  // Further: rebuilt once, around the new view.
  scroll_and_paint(900 + client.x / 2 + 5, 900);
  EXPECT_EQ(box->scaled, scaled + 1);
  EXPECT_EQ(box->GetBitmapPosition(), wxPoint(900 + 5, 900 - client.y / 2));
  // A positive zoom stays whatever the window's size.
  box->SetSize(100, 100);
  EXPECT_DOUBLE_EQ(box->GetZoom(), 2.0);
}

// A zoom that makes the image smaller than the window while the view was
// scrolled far into it: the scroll position goes back to the corner, and
// the cache is made around the view the new virtual size leaves.
TEST_F(ImageBox, ZoomingOutFromAScrolledViewShowsTheImage) {
  ASSERT_NO_FATAL_FAILURE(show_flat_image());
  scroll_and_paint(1500, 1500);
  box->set_zoom(0.2);
  ASSERT_TRUE(painted());
  EXPECT_EQ(box->GetViewStart(), wxPoint(0, 0));
  ASSERT_TRUE(box->GetBitmap().IsOk());
  EXPECT_EQ(box->GetBitmapPosition(), wxPoint(0, 0));
  EXPECT_EQ(box->GetBitmap().GetSize(), wxSize(200, 200));
  const wxImage shot = gui_test::capture(box);
  EXPECT_PIXEL(shot, 100, 100, kFlat, 4);
  EXPECT_PIXEL(shot, 300, 100, wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX), 4);
}

TEST_F(ImageBox, TheMenuShowsOnTheReleaseOfTheRightButton) {
  make_box(wxSize(300, 200));
  wxMenu menu;
  menu.Append(wxID_ZOOM_FIT, "Fit");
  box->SetPopupMenu(&menu);
  int opened = 0;
  box->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
    if (event.GetMenu() == &menu) ++opened;
  });
  wxMouseEvent press(wxEVT_RIGHT_DOWN);
  press.SetPosition(wxPoint(40, 30));
  EXPECT_FALSE(box->OnMouse(press));
  EXPECT_EQ(opened, 0);
  wxMouseEvent release(wxEVT_RIGHT_UP);
  release.SetPosition(wxPoint(40, 30));
  {
    EscapeSoon escape;
    EXPECT_TRUE(box->OnMouse(release));
  }
  EXPECT_EQ(opened, 1);
  // The same through the mouse: nothing on the press, the menu on the
  // release.
  const wxPoint at = box->ClientToScreen(wxPoint(60, 50));
  wxUIActionSimulator mouse;
  mouse.MouseMove(at);
  ASSERT_TRUE(gui_test::pump_until_idle());
  mouse.MouseDown(wxMOUSE_BTN_RIGHT);
  ASSERT_TRUE(gui_test::pump_until_idle());
  EXPECT_EQ(opened, 1);
  {
    EscapeSoon escape;
    mouse.MouseUp(wxMOUSE_BTN_RIGHT);
    EXPECT_TRUE(gui_test::pump_until([&] { return opened == 2; }));
  }
  // Without a menu the release is still taken.
  box->SetPopupMenu(nullptr);
  EXPECT_TRUE(box->OnMouse(release));
}
