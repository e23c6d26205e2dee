#include "app/app_application.h"

#include "app/app_scc_process.h"

#include <atomic>

#include <wx/evtloop.h>
#include <wx/msgout.h>
#include <wx/thread.h>

#include "app/app_command_line.h"
#include "app/app_common.h"
#include "app/app_crash_report.h"
#include "documents/doc_bivane_document.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"

namespace {

std::atomic<QxGuiStart> g_gui_start{nullptr};
std::atomic<QxWindowEventHook> g_window_event_hook{nullptr};
std::atomic<const SQxParsedCommandLine*> g_command_line{nullptr};

}  // namespace

QxBivaneApp::QxBivaneApp() { set_up_toolkit(); }

QelSavedError QxBivaneApp::edit_document_file_type(QxBivaneDocument* document, int32_t slot) {
  if (!document || slot < 0 || slot > 3)
    return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"no source to edit the file type of")));
  return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"the file type dialog is not available")));
}

QxBivaneApp* QxBivaneApp::get_instance() {
  // Only an application object made by this class answers (the toolkit's
  // object of a test program is another).
  return dynamic_cast<QxBivaneApp*>(wxApp::GetInstance());
}

QxGuiStart QxBivaneApp::set_gui_start(QxGuiStart start) noexcept { return g_gui_start.exchange(start); }
QxWindowEventHook QxBivaneApp::set_window_event_hook(QxWindowEventHook hook) noexcept {
  return g_window_event_hook.exchange(hook);
}
void QxBivaneApp::set_command_line(const SQxParsedCommandLine* line) noexcept { g_command_line.store(line); }

void QxBivaneApp::yield_events(bool only_if_needed) { (void)Yield(only_if_needed); }

void QxBivaneApp::start_awaker() { (void)m_awaker.Start(2000, wxTIMER_CONTINUOUS); }

// --- the toolkit's application ------------------------------------------------------------------

void QxBivaneApp::OnInitCmdLine(wxCmdLineParser& parser) { qx_install_command_line(parser); }

bool QxBivaneApp::OnCmdLineParsed(wxCmdLineParser& parser) { return apply_command_line(qx_read_command_line(parser)); }

bool QxBivaneApp::OnInit() {
  connect_toolkit_commands();
  install_crash_report();
  qx_install_scc_process_holders();
  prepare_start();
  // The command line, read once: main's, else the application's own
  // arguments. The toolkit's answers to a refused line or the usage request
  // (the usage text, start-up ends) stay.
  SQxParsedCommandLine own;
  const SQxParsedCommandLine* line = g_command_line.load();
  if (!line) {
    own = qx_parse_command_line(std::make_unique<wxCmdLineParser>(argc, argv));
    line = &own;
  }
  if (!line->messages.empty())
    if (wxMessageOutput* output = wxMessageOutput::Get()) output->Printf(wxS("%s"), line->messages);
  if (line->status == -1) return OnCmdLineHelp(*line->parser);
  if (line->status != 0) return OnCmdLineError(*line->parser);
  return start(line->request);
}

bool QxBivaneApp::start_gui(QelSmartPtr<QxBivaneDocument> document,
                            std::vector<QelSmartPtr<QxBivaneDocument>> documents) {
  if (is_windowless()) return QxBivaneAppServices::start_gui(std::move(document), std::move(documents));
  QxGuiStart gui_start = g_gui_start.load();
  if (!gui_start) {
    report_error(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"cannot open a window: this program has no GUI")), true,
                 QelDescStr());
    return false;
  }
  // The program with a window carries its product's name (a windowless run
  // keeps the toolkit's, the program's own); a crash from here on is
  // reported under that name, with the preview unless the run is quiet or
  // an export.
  SetAppName(qel_translate(u"Quenmoor Merge", kBivaneTextDomain).to_wx_string());
  SetVendorName(qel_translate(u"Quenmoor", kBivaneTextDomain).to_wx_string());
  qx_set_crash_report_details(!quiet() && !is_export_run(), GetAppName());
  return gui_start(*this, std::move(document), std::move(documents));
}

int QxBivaneApp::OnRun() {
  if (!get_main_frame()) return exit_code();
  const int result = wxApp::OnRun();
  // What was copied stays available after the program ends.
  flush_clipboard();
  return result != 0 ? result : exit_code();
}

void QxBivaneApp::CleanUp() {
  shut_down();
  clean_up_toolkit();
  stop_thread_pool();
}

int QxBivaneApp::FilterEvent(wxEvent& event) {
  if (QxWindowEventHook hook = g_window_event_hook.load()) hook(event);
  return Event_Skip;
}

void QxBivaneApp::HandleEvent(wxEvtHandler* handler, wxEventFunction func, wxEvent& event) const {
  if (is_window_creation(event))
    if (QxWindowEventHook hook = g_window_event_hook.load()) hook(event);
  try {
    wxApp::HandleEvent(handler, func, event);
  } catch (const QelError& error) {  // the event loop's boundary: reported, never thrown through the toolkit
    report_event_error(error);
  }
}

void QxBivaneApp::CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const {
  // Handlers bound to functions or functors do not pass HandleEvent; their
  // errors are reported the same way.
  try {
    wxApp::CallEventHandler(handler, functor, event);
  } catch (const QelError& error) {  // the event loop's boundary: reported, never thrown through the toolkit
    report_event_error(error);
  }
}

bool QxBivaneApp::may_delete_pending_objects() const {
  const wxEventLoopBase* active = wxEventLoopBase::GetActive();
  return !wxThread::IsMain() || !active || active == GetMainLoop();
}

void QxBivaneApp::ProcessPendingEvents() {
  wxApp::ProcessPendingEvents();
  if (may_delete_pending_objects()) DeletePendingObjects();
}

void QxBivaneApp::run_idle_runnables() {
  // The wake-up a queued runnable asked for (and the awaker's, every
  // 2000 ms) runs the queue; a runnable that waits in a loop of its own
  // does not run the queue again from inside it.
  static bool running = false;
  if (running || !wxThread::IsMain()) return;
  struct Running {
    Running() { running = true; }
    ~Running() { running = false; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
  } guard;
  try {
    run_pending_runnables();
  } catch (const QelError& error) {  // the event loop's boundary, as for handlers
    report_event_error(error);
  }
}

bool QxBivaneApp::ProcessIdle() {
  run_idle_runnables();
  if (may_delete_pending_objects()) return wxApp::ProcessIdle();
  // The base deletes the waiting objects after each idle event; inside a
  // nested loop they wait on, with those scheduled meanwhile after them.
  wxList kept;
  for (wxList::compatibility_iterator node = wxPendingDelete.GetFirst(); node; node = node->GetNext())
    kept.Append(node->GetData());
  wxPendingDelete.Clear();
  const bool more = wxApp::ProcessIdle();
  for (wxList::compatibility_iterator node = wxPendingDelete.GetFirst(); node; node = node->GetNext())
    kept.Append(node->GetData());
  wxPendingDelete.Clear();
  for (wxList::compatibility_iterator node = kept.GetFirst(); node; node = node->GetNext())
    wxPendingDelete.Append(node->GetData());
  return more;
}
