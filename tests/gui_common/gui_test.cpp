/*
 * Drives real windows from a test that has no main loop of its own. The pumps run toolkit events,
 * timers and idle handlers in bounded rounds, and the captures, the simulated input and the frames
 * rely on them to let the screen settle. Modal dialogs block the test in their own loop, so a
 * timer answers them from inside it; one waiting answerer is held for the whole program, and
 * TearDown drops it before it takes screenshots and destroys the test's frames.
 */
#include "gui_common/gui_test.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/popupwin.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#ifndef BIVANE_GUI_DEFAULT_TIME_SCALE
#define BIVANE_GUI_DEFAULT_TIME_SCALE 1
#endif

namespace gui_test {

// The timer repeats, so the first key comes 400 ms after construction and one more on each tick;
// the tick after the last key stops it.
KeyScript::KeyScript(std::vector<int> keys) : m_keys(std::move(keys)) { Start(400); }

void KeyScript::Notify() {
  if (m_next >= m_keys.size()) {
    Stop();
    return;
  }
  wxUIActionSimulator keyboard;
  keyboard.Char(m_keys[m_next++]);
}

namespace {

using Clock = std::chrono::steady_clock;

// An event loop made active for the pumps when no loop runs (the tests run
// outside the application's main loop).
class ActiveLoop {
 public:
  // Inside a running loop, such as a modal dialog's, nothing is made and the pumps use that loop.
  ActiveLoop() {
    if (wxEventLoopBase::GetActive() == nullptr) {
      m_loop = std::make_unique<wxGUIEventLoop>();
      m_activator = std::make_unique<wxEventLoopActivator>(m_loop.get());
    }
  }
  wxEventLoopBase* loop() const { return wxEventLoopBase::GetActive(); }

 private:
  std::unique_ptr<wxGUIEventLoop> m_loop;
  // Declared after m_loop so that it is destroyed first: the loop stops being the active one
  // before it goes away.
  std::unique_ptr<wxEventLoopActivator> m_activator;
};

// One round: every pending toolkit event, the queued events, one idle
// pass. Whether anything was done or asked for.
bool pump_once(wxEventLoopBase* loop) {
  bool busy = false;
  while (loop->Pending()) {
    loop->Dispatch();
    busy = true;
  }
  if (wxTheApp->HasPendingEvents()) {
    wxTheApp->ProcessPendingEvents();
    busy = true;
  }
  // ProcessIdle returns true when an idle handler asks for another pass, which counts as busy.
  if (wxTheApp->ProcessIdle()) busy = true;
  return busy;
}

std::string test_name() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "outside";
  return std::string(info->test_suite_name()) + "." + info->name();
}

std::string program_name() {
  std::error_code ignored;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  // When the link cannot be read the path is empty, and the fixed name stands in.
  return self.empty() ? std::string("gui_tests") : self.filename().string();
}

}  // namespace

int scaled_ms(int ms) {
  int scale = BIVANE_GUI_DEFAULT_TIME_SCALE;
  // Text that is not a positive number leaves the default in place. With "3", a limit of 5000
  // becomes 15000.
  if (const char* text = std::getenv("BIVANE_GUI_TIME_SCALE"); text != nullptr && std::atoi(text) > 0)
    scale = std::atoi(text);
  return ms * scale;
}

// The condition is tested after each round and before the deadline, so even a limit of 0 runs one
// round, and a condition met in the last round still counts.
bool pump_until(const std::function<bool()>& done, int limit_ms) {
  ActiveLoop active;
  const auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(limit_ms));
  for (;;) {
    (void)pump_once(active.loop());
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    // Nothing to do: wait for the next event or timer in the toolkit's own
    // loop, at most a few milliseconds (a timer wakes it).
    if (!active.loop()->Pending()) {
      // Dispatch blocks until something arrives. Without the one-shot timer a quiet display would
      // hold it past the deadline, and done() would not be asked again.
      wxTimer wake;
      wake.StartOnce(2);
      active.loop()->Dispatch();
    }
  }
}

bool pump_until_idle(int limit_ms) {
  ActiveLoop active;
  const auto deadline = Clock::now() + std::chrono::milliseconds(scaled_ms(limit_ms));
  for (;;) {
    // The queues are looked at again after the round, because its idle handlers may have queued
    // new events.
    if (!pump_once(active.loop()) && !active.loop()->Pending() && !wxTheApp->HasPendingEvents()) return true;
    if (Clock::now() >= deadline) return false;
  }
}

void pump_for(int ms) {
  // The condition ends the pump at the unscaled time; the scaled limit of ms + 1000 is only a
  // backstop.
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  (void)pump_until([&] { return Clock::now() >= until; }, ms + 1000);
}

void pump_events() {
  ActiveLoop active;
  (void)pump_once(active.loop());
}

wxImage capture(wxWindow* window) {
  // A window made just now is mapped and painted when the display has
  // answered: the pumps wait for it, a short round lets the last exposes in.
  (void)pump_until([window] { return window->IsShownOnScreen(); }, 2000);
  (void)pump_until_idle();
  // Invalidates the whole client area and repaints it at once, so the copy below does not depend
  // on which parts were exposed earlier.
  window->Refresh(false);
  window->Update();
  pump_for(30);
  (void)pump_until_idle();
  const wxSize size = window->GetClientSize();
  // A bitmap needs at least one pixel each way, so an empty client area gives a 1 x 1 image.
  wxBitmap bitmap(std::max(size.x, 1), std::max(size.y, 1), 24);
  {
    // The inner scope ends the memory DC's hold on the bitmap before it is converted.
    wxMemoryDC memory(bitmap);
    wxClientDC client(window);
    memory.Blit(0, 0, size.x, size.y, &client, 0, 0);
  }
  return bitmap.ConvertToImage();
}

namespace {
// The shown popups among the window's descendants, in creation order.
void find_popups(wxWindow* window, std::vector<wxWindow*>& popups) {
  for (wxWindow* child : window->GetChildren()) {
    if (child->IsKindOf(wxCLASSINFO(wxPopupWindow)) && child->IsShown()) popups.push_back(child);
    // Popups nested in a popup are found too, and come after their parent, so they are pasted on
    // top of it.
    find_popups(child, popups);
  }
}
}  // namespace

wxImage capture_with_popups(wxWindow* window) {
  wxImage image = capture(window);
  std::vector<wxWindow*> popups;
  find_popups(window, popups);
  // A popup is a window of its own above the frame: the frame's capture
  // holds black there. Each is captured alone and laid over it.
  for (wxWindow* popup : popups) {
    const wxImage part = capture(popup);
    // The popup's client origin in the window's client coordinates: with the window's client area
    // at (10, 20) on screen and the popup's at (110, 70), it is pasted at (100, 50).
    const wxPoint at = window->ScreenToClient(popup->ClientToScreen(wxPoint(0, 0)));
    image.Paste(part, at.x, at.y);
  }
  return image;
}

std::string output_folder() {
  std::string folder;
  // A variable set to an empty string counts as unset.
  if (const char* given = std::getenv("BIVANE_TEST_OUTPUT_DIR"); given != nullptr && *given != '\0')
    folder = given;
  else
    folder = std::string(BIVANE_TEST_OUTPUT_ROOT) + "/" + program_name();
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

std::string save_screenshot(wxWindow* window, const std::string& label) {
  const std::string path = output_folder() + "/" + test_name() + "-" + label + ".png";
  const wxImage image = capture_with_popups(window);
  // An empty path tells the caller that nothing was saved; TearDown then reports no screenshot.
  if (!image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) return std::string();
  return path;
}

::testing::AssertionResult pixel_is(const wxImage& image, int x, int y, const wxColour& colour, int tolerance) {
  // Checked first, since the image's pixel getters need a point inside a valid image.
  if (!image.IsOk() || x < 0 || y < 0 || x >= image.GetWidth() || y >= image.GetHeight())
    return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside the image";
  const int r = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
  // The tolerance is inclusive: for a channel of 200 and a tolerance of 8, 192 to 208 pass.
  if (std::abs(r - colour.Red()) <= tolerance && std::abs(g - colour.Green()) <= tolerance &&
      std::abs(b - colour.Blue()) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << r << "," << g << "," << b
                                       << ", not " << int(colour.Red()) << "," << int(colour.Green()) << ","
                                       << int(colour.Blue());
}

void expect_pixel(const wxImage& image, int x, int y, const wxColour& colour, int tolerance) {
  EXPECT_TRUE(pixel_is(image, x, y, colour, tolerance));
}

::testing::AssertionResult near_reference(const wxImage& image, const std::string& png, int tolerance, int max_bad) {
  wxImage reference;
  if (!reference.LoadFile(wxString::FromUTF8(png), wxBITMAP_TYPE_PNG))
    return ::testing::AssertionFailure() << "cannot read the reference " << png;
  if (reference.GetSize() != image.GetSize())
    return ::testing::AssertionFailure() << "the image is " << image.GetWidth() << " x " << image.GetHeight()
                                         << ", the reference " << reference.GetWidth() << " x "
                                         << reference.GetHeight();
  // Counts pixels, not channels: one that is off in all three adds 1. Exactly max_bad such pixels
  // still pass.
  int bad = 0;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      if (std::abs(image.GetRed(x, y) - reference.GetRed(x, y)) > tolerance ||
          std::abs(image.GetGreen(x, y) - reference.GetGreen(x, y)) > tolerance ||
          std::abs(image.GetBlue(x, y) - reference.GetBlue(x, y)) > tolerance)
        ++bad;
  if (bad > max_bad)
    return ::testing::AssertionFailure() << bad << " pixels differ from " << png << " (at most " << max_bad << ")";
  return ::testing::AssertionSuccess();
}

void expect_near_reference(const wxImage& image, const std::string& png, int tolerance, int max_bad) {
  EXPECT_TRUE(near_reference(image, png, tolerance, max_bad));
}

wxFrame* GuiTest::make_frame(const wxSize& client, bool shown) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(test_name()), wxPoint(0, 0));
  frame->SetClientSize(client);
  frame->Move(0, 0);
  if (shown) {
    frame->Show();
    (void)pump_until([frame] { return frame->IsShownOnScreen(); }, 2000);
    (void)pump_until_idle();
  }
  // Only noted here for TearDown to destroy, so a test must not destroy the frame itself.
  m_frames.push_back(frame);
  return frame;
}

wxFrame* GuiTest::frame() {
  // Made on first use and kept for the rest of the test; TearDown clears the pointer.
  if (m_frame == nullptr) m_frame = make_frame(wxSize(800, 600), true);
  return m_frame;
}

namespace {

// Looks for a shown modal dialog on each timer tick, which also comes while the dialog's own loop
// has the test blocked. It takes one button per dialog, in order, and stops after the last. The
// list of buttons must not be empty, since record() takes the first record.
class DialogAnswerer final : public wxTimer {
 public:
  DialogAnswerer(std::vector<int> buttons, std::function<void(wxDialog&)> before)
      : m_buttons(std::move(buttons)), m_before(std::move(before)) {
    // Records are shared with the caller, who can read them after the answerer has been replaced
    // or dropped.
    for (size_t each = 0; each < m_buttons.size(); ++each) m_records.push_back(std::make_shared<AnsweredDialog>());
  }
  std::shared_ptr<AnsweredDialog> record() const { return m_records.front(); }
  const std::vector<std::shared_ptr<AnsweredDialog>>& records() const { return m_records; }

  void Notify() override {
    wxDialog* dialog = nullptr;
    for (wxWindow* window : wxTopLevelWindows) {
      auto* candidate = dynamic_cast<wxDialog*>(window);
      // The search goes on after a match, so with nested modal dialogs the one latest in the
      // toolkit's list is taken.
      if (candidate && candidate->IsModal() && candidate->IsShown()) dialog = candidate;
    }
    if (!dialog) return;
    auto* message = dynamic_cast<wxMessageDialogBase*>(dialog);
    const wxString text = message ? message->GetMessage() : wxString();
    // The dialog answered last may still be closing.
    if (m_next > 0 && dialog == m_last && text == m_records[m_next - 1]->message) return;
    AnsweredDialog& record = *m_records[m_next];
    const int button = m_buttons[m_next];
    m_last = dialog;
    // Moves on before `before` runs: if that pumps events, a tick in the middle must not use the
    // same answer again or, after the last one, read past the end.
    if (++m_next == m_buttons.size()) Stop();
    record.seen = true;
    record.title = dialog->GetTitle();
    record.message = text;
    if (m_before) m_before(*dialog);
    if (button == kEscapeKey) {
      // Posted rather than handled here, so this tick returns before the dialog starts to close.
      // The queue holds its own copy of the event.
      wxKeyEvent key(wxEVT_CHAR_HOOK);
      key.m_keyCode = WXK_ESCAPE;
      key.SetEventObject(dialog);
      dialog->GetEventHandler()->AddPendingEvent(key);
    } else if (button != kNoAnswer) {
      // When the dialog has no window with that identifier, the click goes to the dialog itself,
      // still carrying the identifier.
      wxWindow* pressed = dialog->FindWindow(button);
      wxCommandEvent click(wxEVT_BUTTON, button);
      click.SetEventObject(pressed ? pressed : dialog);
      (pressed ? pressed : static_cast<wxWindow*>(dialog))->GetEventHandler()->AddPendingEvent(click);
    }
  }

 private:
  std::vector<int> m_buttons;
  std::function<void(wxDialog&)> m_before;
  std::vector<std::shared_ptr<AnsweredDialog>> m_records;
  size_t m_next = 0;
  wxDialog* m_last = nullptr;
};

// The one slot both answer functions share: storing a new answerer destroys the waiting one and
// its timer.
std::unique_ptr<DialogAnswerer>& pending_answerer() {
  static std::unique_ptr<DialogAnswerer> answerer;
  return answerer;
}

}  // namespace

std::shared_ptr<AnsweredDialog> answer_next_dialog(int button_id, std::function<void(wxDialog&)> before) {
  auto& answerer = pending_answerer();
  answerer = std::make_unique<DialogAnswerer>(std::vector<int>{button_id}, std::move(before));
  answerer->Start(20);
  return answerer->record();
}

std::vector<std::shared_ptr<AnsweredDialog>> answer_next_dialogs(const std::vector<int>& button_ids) {
  auto& answerer = pending_answerer();
  // Cleared before the empty check, so an empty list still cancels an earlier answer.
  answerer.reset();
  if (button_ids.empty()) return {};
  answerer = std::make_unique<DialogAnswerer>(button_ids, nullptr);
  answerer->Start(20);
  return answerer->records();
}

void drop_dialog_answer() { pending_answerer().reset(); }

void GuiTest::TearDown() {
  // Comes first because the screenshots below pump events, and a waiting answerer could otherwise
  // act on a dialog meanwhile.
  drop_dialog_answer();
  if (HasFailure()) {
    int index = 0;
    for (wxWindow* window : wxTopLevelWindows) {
      if (!window->IsShown()) continue;
      const std::string path = save_screenshot(window, "window" + std::to_string(index++));
      // The test has already failed; this only puts the picture's path into its output.
      if (!path.empty()) ADD_FAILURE() << "screenshot: " << path;
    }
  }
  // Destroy only marks a frame for deletion; the pump at the end gives the toolkit the idle time
  // to delete it.
  for (wxFrame* frame : m_frames) frame->Destroy();
  m_frames.clear();
  m_frame = nullptr;
  (void)pump_until_idle();
}

namespace {
wxPoint on_screen(wxWindow* window, const wxPoint& at) { return window->ClientToScreen(at); }
// Numbers follow X: 1 left, 2 middle, 3 right; any other number is taken as left.
int mouse_button(int button) { return button == 3 ? wxMOUSE_BTN_RIGHT : button == 2 ? wxMOUSE_BTN_MIDDLE : wxMOUSE_BTN_LEFT; }
}  // namespace

void Input::click(wxWindow* window, const wxPoint& at, int button) {
  wxUIActionSimulator simulator;
  // The move is pumped separately so that the window has handled the pointer's arrival before the
  // button goes down.
  simulator.MouseMove(on_screen(window, at));
  (void)pump_until_idle();
  simulator.MouseClick(mouse_button(button));
  (void)pump_until_idle();
}

void Input::double_click(wxWindow* window, const wxPoint& at, int button) {
  wxUIActionSimulator simulator;
  simulator.MouseMove(on_screen(window, at));
  (void)pump_until_idle();
  simulator.MouseDblClick(mouse_button(button));
  (void)pump_until_idle();
}

void Input::drag(wxWindow* window, const wxPoint& from, const wxPoint& to, int button) {
  wxUIActionSimulator simulator;
  // Press, move and release go out in one call, with no pump of this harness in between.
  simulator.MouseDragDrop(on_screen(window, from), on_screen(window, to), mouse_button(button));
  (void)pump_until_idle();
}

void Input::key(int code, int modifiers) {
  wxUIActionSimulator simulator;
  simulator.Char(code, modifiers);
  (void)pump_until_idle();
}

void Input::type(const wxString& text) {
  wxUIActionSimulator simulator;
  simulator.Text(text.utf8_str());
  (void)pump_until_idle();
}

}  // namespace gui_test
