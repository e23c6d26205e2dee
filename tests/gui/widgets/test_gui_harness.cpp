// The GUI tests' harness judged by itself: a painted pattern found by
// probes and against a 32 x 32 reference, a screenshot that ImageMagick
// reads as a PNG of the window's size, and waits that end at their limit.
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <string>

#include "common/command_output.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;

namespace {

// Four quadrants: red, green / blue, white.
class Quadrants : public wxPanel {
 public:
  explicit Quadrants(wxWindow* parent) : wxPanel(parent, wxID_ANY, wxPoint(20, 10), wxSize(32, 32)) {
    Bind(wxEVT_PAINT, [this](wxPaintEvent&) {
      wxPaintDC dc(this);
      const wxColour colours[] = {*wxRED, *wxGREEN, *wxBLUE, *wxWHITE};
      for (int i = 0; i < 4; ++i) {
        dc.SetBrush(wxBrush(colours[i]));
        // DrawRectangle strokes its outline with the pen, so the pen takes the brush's colour;
        // another pen would leave a border around each quadrant.
        dc.SetPen(wxPen(colours[i]));
        // The remainder picks the column and the quotient the row: i = 2 gives x 0 and y 16, the
        // blue quadrant at the lower left.
        dc.DrawRectangle(i % 2 * 16, i / 2 * 16, 16, 16);
      }
    });
  }
};

}  // namespace

class Harness : public GuiTest {};

TEST_F(Harness, APaintedPatternIsFoundByProbesAndItsReference) {
  ASSERT_EQ(frame()->GetClientSize(), wxSize(800, 600));
  auto* pattern = new Quadrants(frame());
  const wxImage image = gui_test::capture(pattern);
  ASSERT_EQ(image.GetSize(), wxSize(32, 32));
  // The probes sit three pixels in from the outer edges, well away from the colour changes at 16.
  EXPECT_PIXEL(image, 3, 3, *wxRED);
  EXPECT_PIXEL(image, 28, 3, *wxGREEN);
  EXPECT_PIXEL(image, 3, 28, *wxBLUE);
  EXPECT_PIXEL(image, 28, 28, *wxWHITE);
  EXPECT_FALSE(gui_test::pixel_is(image, 3, 3, *wxBLUE));
  // Column 40 lies outside the 32 pixel wide image, so the probe has to answer false instead of
  // reading past the row.
  EXPECT_FALSE(gui_test::pixel_is(image, 40, 3, *wxBLUE));
  const std::string reference = std::string(BIVANE_SOURCE_DIR) + "/tests/gui/widgets/data/quadrants-32.png";
  gui_test::expect_near_reference(image, reference, 8, 0);
  // A flipped pattern is not near it.
  EXPECT_FALSE(gui_test::near_reference(image.Mirror(), reference, 8, 100));
}

TEST_F(Harness, AScreenshotIsAPngOfTheWindowsSize) {
  wxFrame* window = make_frame(wxSize(300, 200));
  new Quadrants(window);
  const std::string path = gui_test::save_screenshot(window, "quadrants");
  ASSERT_FALSE(path.empty());
  // The file name joins the suite, the test and the label given to save_screenshot, so equal
  // labels in different tests do not collide.
  EXPECT_NE(path.find("Harness.AScreenshotIsAPngOfTheWindowsSize-quadrants.png"), std::string::npos) << path;
  int status = -1;
  // Standard error is merged into the output, so a failing identify shows its message in the
  // comparison below. The shell's status 127 means that the program was not found, which skips the
  // test.
  const std::string identified = command_output("identify -format '%m %w %h' '" + path + "' 2>&1", &status);
  if (status == 127) GTEST_SKIP() << "ImageMagick's identify is missing";
  EXPECT_EQ(identified, "PNG 300 200");
}

TEST_F(Harness, WaitsEndAtTheirLimitsAndTimersRun) {
  const auto start = std::chrono::steady_clock::now();
  // The condition never holds, so only the time limit can end this wait. The lower bound proves
  // that it was not cut short, and the upper one leaves two seconds for a slow machine.
  EXPECT_FALSE(gui_test::pump_until([] { return false; }, 200));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(gui_test::scaled_ms(200)));
  EXPECT_LT(waited, std::chrono::milliseconds(gui_test::scaled_ms(200) + 2000));
  bool fired = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { fired = true; });
  // The timer's event is only delivered while an event loop runs, so this passes only if
  // pump_until dispatches timers.
  timer.StartOnce(30);
  EXPECT_TRUE(gui_test::pump_until([&] { return fired; }));
  int idles = 0;
  frame()->Bind(wxEVT_IDLE, [&](wxIdleEvent& event) {
    // The first four idle events each ask for another and the fifth does not, so pump_until_idle
    // must keep going until the handler is satisfied.
    if (++idles < 5) event.RequestMore();
  });
  EXPECT_TRUE(gui_test::pump_until_idle());
  EXPECT_GE(idles, 5);
}

TEST_F(Harness, SimulatedInputReachesTheWindows) {
  auto* button = new wxButton(frame(), wxID_ANY, wxS("Press"), wxPoint(10, 10), wxSize(120, 40));
  auto* field = new wxTextCtrl(frame(), wxID_ANY, wxString(), wxPoint(10, 80), wxSize(200, 30));
  int pressed = 0;
  button->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++pressed; });
  (void)gui_test::pump_until_idle();
  // The point is in the button's own coordinates: (60, 20) is the middle of its 120 x 40 area.
  gui_test::Input::click(button, wxPoint(60, 20));
  EXPECT_TRUE(gui_test::pump_until([&] { return pressed == 1; })) << "the click did not press the button";
  // No window manager: the test gives the focus.
  frame()->Raise();
  // The focus may arrive later than this call, so the wait below comes before typing; keys sent
  // earlier could miss the field.
  field->SetFocus();
  (void)gui_test::pump_until([&] { return field->HasFocus(); }, 2000);
  gui_test::Input::type(wxS("typed"));
  EXPECT_TRUE(gui_test::pump_until([&] { return field->GetValue() == wxS("typed"); })) << field->GetValue();
}
