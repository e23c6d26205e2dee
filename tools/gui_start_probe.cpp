// bivane-gui with a stand-in main frame, for the GUI start's tests
// (tests/gui/app): the shared entry and qx_install_gui, then a frame
// factory making a plain frame with a logs pane. On standard output it
// says when the frame is shown ("frame shown: N documents") and, at the
// end, what a window-event hook saw. BIVANE_PROBE_CLOSE_MS closes the frame
// that long after it is shown (without saving; a modal dialog open then,
// such as the tip of the day, is cancelled first and named on standard
// output); BIVANE_PROBE_EVENT_HOOK
// installs the hook, which counts window creations and filtered events;
// BIVANE_PROBE_HELP opens the help before closing, prints its frame's size
// and sets it to the one given ("WxH"). Once the frame shows, a runnable
// for the main thread is queued; it says when it runs ("runnable ran").
// BIVANE_PROBE_CLIPBOARD puts its text on the clipboard through the
// documents' hooks once the frame shows and prints what they read back
// ("clipboard: TEXT", or the code that failed).
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <cstdio>
#include <cstdlib>

#include "app/app_application.h"
#include "app/app_application_services.h"
#include "app/app_program_main.h"
#include "documents/doc_clipboard.h"
#include "foundation/concurrency/qel_runnable.h"
#include "gui/app/gui_help.h"
#include "gui/app/gui_log_window.h"
#include "gui/app/gui_main_frame.h"
#include "gui/gui_install.h"

#if BIVANE_LEAK_SUPPRESSIONS
#include "common/gui_leak_suppressions.h"
#endif

namespace {

// A runnable for the main thread, queued once the frame shows: the event
// loop's idle time runs it (no work is going on to run it).
class MainThreadRunnable final : public QelSingleCounted<QelWatchedRunnable> {
 public:
  ~MainThreadRunnable() override { QelWatched::release_watchers(); }
  void run(bool, bool& more, QelRunnableBreaker*) override {
    set_started();
    more = false;
    std::printf("runnable ran%s\n", wxThread::IsMain() ? " on the main thread" : "");
    std::fflush(stdout);
    signal_end();
  }
  bool signals_end() override { return true; }
};

long g_created = 0;
long g_filtered = 0;

void count_event(wxEvent& event) {
  if (event.GetEventType() == wxEVT_CREATE)
    ++g_created;
  else
    ++g_filtered;
}

class StandInFrame final : public wxFrame, public IQxGuiMainFrame {
 public:
  StandInFrame() : wxFrame(nullptr, wxID_ANY, "stand-in main frame", wxPoint(0, 0), wxSize(640, 400)) {
    m_logs = new VqLogWindow(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_logs, 1, wxEXPAND);
    SetSizer(sizer);
    m_close.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { close_all(); });
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
      event.Skip();
      if (!event.IsShown() || m_reported) return;
      m_reported = true;
      std::printf("frame shown: %zu documents\n", m_documents);
      std::fflush(stdout);
      if (const char* text = std::getenv("BIVANE_PROBE_CLIPBOARD")) report_clipboard(text);
      if (const char* ms = std::getenv("BIVANE_PROBE_CLOSE_MS")) m_close.StartOnce(std::atoi(ms));
      if (auto* services = QxBivaneAppServices::get_instance())
        services->get_runnable_handler()->submit(QelSmartPtr<QelRunnable>(new MainThreadRunnable));
    });
  }

  // A modal dialog of the start (the tip of the day) is cancelled first,
  // then the frame closes as the user closes it.
  static void report_clipboard(const char* text) {
    const QelError written = qx_copy_text_to_clipboard(QelDescStr(text, -1, QelEncoding::utf8));
    QelDescStr read;
    bool offered = false;
    const QelError got = qel_is_error(written.code()) ? written : qx_read_text_from_clipboard(read, offered);
    if (qel_is_error(got.code()) || !offered)
      std::printf("clipboard failed: %d\n", got.code());
    else
      std::printf("clipboard: %s\n", read.to_wx_string().utf8_str().data());
    std::fflush(stdout);
  }

  void close_all() {
    for (wxWindow* window : wxTopLevelWindows)
      if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal()) {
        std::printf("closed dialog: %s\n", dialog->GetTitle().utf8_str().data());
        dialog->EndModal(wxID_CANCEL);
        m_close.StartOnce(100);
        return;
      }
    if (const char* help = std::getenv("BIVANE_PROBE_HELP"); help && !m_help_done) {
      m_help_done = true;
      show_help(help);
      m_close.StartOnce(300);
      return;
    }
    // The help window closes as the user closes it (writing its layout).
    for (wxWindow* window : wxTopLevelWindows)
      if (window != this) window->Close(true);
    Close(false);
  }

  // The application's help at the section of question 6; its frame's size
  // printed, then set to the size given ("WxH"; anything else keeps it).
  static void show_help(const char* size) {
    auto* services = QxBivaneAppServices::get_instance();
    const bool shown = services && services->display_help_section(154609900);
    auto* help = services ? dynamic_cast<QxHelpController*>(services->help_controller()) : nullptr;
    wxFrame* frame = help ? help->GetFrame() : nullptr;
    if (!shown || !frame) {
      std::printf("help not shown\n");
      return;
    }
    const wxSize now = frame->GetSize();
    std::printf("help frame %dx%d\n", now.x, now.y);
    int width = 0;
    int height = 0;
    if (std::sscanf(size, "%dx%d", &width, &height) == 2) frame->SetSize(width, height);
  }

  QelError show_document(QxBvDocument*, int32_t, int32_t& page, void*) override {
    page = 0;
    return QelError(QEL_OK);
  }
  void refresh() override {}
  wxWindow* window() override { return this; }
  QelError open_documents(const std::vector<QelSmartPtr<QxBivaneDocument>>& documents,
                          QelSmartPtr<QxBivaneDocument> document) override {
    m_documents = documents.size();
    if (document && documents.empty()) m_documents = 1;
    return QelError(QEL_OK);
  }
  VqLogWindow* logs_pane() override { return m_logs; }
  wxWindow* selected_page() override { return nullptr; }
  VqUserInterface* selected_page_interface() override { return nullptr; }
  void show_log_warning() override {}
  bool has_single_empty_page() override { return false; }
  void open_comparison_dialog() override {}

 private:
  VqLogWindow* m_logs;
  wxTimer m_close;
  size_t m_documents = 0;
  bool m_reported = false;
  bool m_help_done = false;
};

IQxGuiMainFrame* make_stand_in(QxBivaneApp&, bool, int32_t) { return new StandInFrame; }

}  // namespace

int main(int argc, char** argv) {
  qx_install_gui();
  (void)qx_set_main_frame_factory(make_stand_in);
  if (std::getenv("BIVANE_PROBE_EVENT_HOOK")) (void)QxBivaneApp::set_window_event_hook(count_event);
  const int code = qx_program_main(argc, argv);
  if (std::getenv("BIVANE_PROBE_EVENT_HOOK")) std::printf("created %ld filtered %ld\n", g_created, g_filtered);
  return code;
}
