#pragma once
// The GUI tests' harness (library gui_test_common). Each GUI test program
// (one per gui/ subfolder: tests/gui/widgets/ is gui_widgets_tests) runs
// under tests/common/xvfb_test_run, which pins the screen (1280x1024x24),
// the theme (Adwaita), the font ("DejaVu Sans 10") and the locale; its start
// (gui_test_main.cpp) makes the application services over a temporary HOME
// and installs the GUI library's hooks.
//
// Tests drive windows with posted commands or Input (the toolkit's
// simulated mouse and keys; there is no window manager: tests set the focus
// themselves), wait with the pumps below (never sleeps) and judge state,
// files written and, where colour is the point, a few pixel probes; a
// screenshot goes to the output folder for people, never compared whole.
#include <gtest/gtest.h>
#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxDialog;

namespace gui_test {

// BIVANE_GUI_TIME_SCALE (3 in the sanitizer build, else 1) times the limit.
int scaled_ms(int ms);

// Runs events, timers and idle handlers until done() holds: false at the
// limit (scaled).
bool pump_until(const std::function<bool()>& done, int limit_ms = 5000);
// Until nothing is pending and no idle handler asks for more; false at the
// limit (scaled).
bool pump_until_idle(int limit_ms = 2000);
// Runs events for that long (for the widgets' own timers; not scaled).
void pump_for(int ms);
// Lets the toolkit handle what is pending, once.
void pump_events();

// The window's client area as painted now (after pump_until_idle).
wxImage capture(wxWindow* window);
// capture with the shown popups of the window's descendants (fly-by
// palettes) laid over it where they stand; capture alone leaves them black.
wxImage capture_with_popups(wxWindow* window);
// The folder screenshots go to: $BIVANE_TEST_OUTPUT_DIR, else
// <build>/test-output/<program>/ (made when missing; kept after the run).
std::string output_folder();
// Saves capture_with_popups(window) as <Suite>.<Test>-<label>.png there, popups
// included; its path.
std::string save_screenshot(wxWindow* window, const std::string& label);

// The pixel within tolerance of the colour in each channel (the failure
// names the colour found).
::testing::AssertionResult pixel_is(const wxImage& image, int x, int y, const wxColour& colour, int tolerance = 8);
#define EXPECT_PIXEL(image, x, y, colour, ...) EXPECT_TRUE(::gui_test::pixel_is(image, x, y, colour, ##__VA_ARGS__))
void expect_pixel(const wxImage& image, int x, int y, const wxColour& colour, int tolerance = 8);
// The image has the reference PNG's size and at most max_bad pixels off by
// more than the tolerance in some channel.
::testing::AssertionResult near_reference(const wxImage& image, const std::string& png, int tolerance, int max_bad);
void expect_near_reference(const wxImage& image, const std::string& png, int tolerance, int max_bad);

// A shown frame at (0, 0) with a client area of 800 x 600 (frame()), or
// one of the tests' own (make_frame). After a failure TearDown saves a
// screenshot of every top-level window; the frames go with the test.
class GuiTest : public ::testing::Test {
 protected:
  wxFrame* frame();
  wxFrame* make_frame(const wxSize& client, bool shown = true);
  void TearDown() override;

 private:
  wxFrame* m_frame = nullptr;
  std::vector<wxFrame*> m_frames;
};

// The toolkit's simulated input (XTest); each action then pump_until_idle.
// Points are client coordinates of the window.
class Input {
 public:
  static void click(wxWindow* window, const wxPoint& at, int button = 1);
  static void double_click(wxWindow* window, const wxPoint& at, int button = 1);
  static void drag(wxWindow* window, const wxPoint& from, const wxPoint& to, int button = 1);
  static void key(int code, int modifiers = 0);
  static void type(const wxString& text);
};

// Keys typed one after another (every 400 ms) while a popup menu or a
// dialog runs its own loop; the typing stops with the object.
class KeyScript final : public wxTimer {
 public:
  explicit KeyScript(std::vector<int> keys);
  void Notify() override;

 private:
  std::vector<int> m_keys;
  size_t m_next = 0;
};

// The next modal dialog, answered when it shows: `before` runs first (to
// tick a box, save a screenshot, send simulated input or events), then the
// button of the identifier is pressed with a posted button event; with
// kEscapeKey an Escape key is posted instead, with kNoAnswer nothing more
// is done (before, or simulated input, ends the dialog). The record is
// filled when the dialog was seen. An answer still waiting at the end of a
// test is dropped.
inline constexpr int kEscapeKey = -2;
inline constexpr int kNoAnswer = -3;
struct AnsweredDialog {
  bool seen = false;
  wxString title;
  wxString message;  // of a message dialog (the toolkit's message-dialog base)
};
std::shared_ptr<AnsweredDialog> answer_next_dialog(int button_id,
                                                   std::function<void(wxDialog&)> before = nullptr);
// The next modal dialogs, one after the other, each answered with its
// button as above; a record for each, in order.
std::vector<std::shared_ptr<AnsweredDialog>> answer_next_dialogs(const std::vector<int>& button_ids);
// Drops an answer still waiting.
void drop_dialog_answer();

// A program run as a child with its standard input written and closed, its
// output and errors collected while the test pumps its own events (the
// child may be waiting for this process to answer the display): bivane-gui,
// xclip, xdotool.
struct ChildRun {
  bool started = false;
  bool exited = false;  // false: killed at the time limit
  int status = -1;      // the exit status when exited
  std::string out;
  std::string err;
};

class Child {
 public:
  // Starts argv[0] (looked up in PATH); started() false when it cannot.
  Child(const std::vector<std::string>& argv, const std::string& input);
  ~Child();
  bool started() const { return m_pid > 0; }
  // Pumps events and reads output until the child's errors or output
  // contain the text or the time runs out; true when seen.
  bool wait_for_text(const std::string& needle, int timeout_ms);
  // Pumps events until the child ends or the time runs out (then kills it).
  ChildRun finish(int timeout_ms);

 private:
  void read_available();
  int m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  ChildRun m_run;
};

// True when the program is found in PATH.
bool program_exists(const std::string& name);

}  // namespace gui_test
