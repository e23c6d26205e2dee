#pragma once
// QxBivaneApp, the toolkit's application object of both programs: a shell
// over the application's services (QxBivaneAppServices,
// app/app_application_services.h) that owns the toolkit's side of the
// process: its start and end, the event loop, the event hooks, the GUI
// start and the main frame's window. Start-up (OnInit) runs the services'
// steps in their order with the toolkit's between them: the exit command,
// the crash report, the services' preparation, the command line (read once
// by main, app/app_command_line.h), then the services' start, whose window
// is this shell's start_gui.
//
// Runs that can never need a window (main decides it before the toolkit
// starts, set_windowless) start the toolkit's base only: no display
// connection is made, the toolkit's logs and message output go to standard
// error and its event loops are the console ones. A run without a display
// that reaches the GUI start fails with QEL_ERR_NOT_SUPPORTED.
//
// The GUI itself comes from the GUI library, which registers its start
// (set_gui_start). Without a registration the GUI start fails as a missing
// resource archive does: start-up ends without a window.
//
// The class is built twice: in the library app over the toolkit's GUI
// application, and in app_batch, without any GUI library, over the
// toolkit's console application (wxUSE_GUI 0 makes wxApp wxAppConsole).
// What needs the GUI toolkit (image handlers, update events, resources,
// the clipboard, the help provider, windows) lives in
// app_application_gui.cpp; app_application_console.cpp, the windowless
// build's counterpart, does without. The members are the same in both.
#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/cmdline.h>
#include <wx/timer.h>

#include "app/app_application_services.h"

class QxBivaneApp;
struct SQxParsedCommandLine;

// What the GUI library registers: opens the main window of the application
// (the resources, the main frame, its pages; the frame is handed over with
// set_main_frame). It takes over the document the command line prepared
// (null: none) and the documents to open beside it. False ends start-up
// without a window.
using QxGuiStart = bool (*)(QxBivaneApp& app, QelSmartPtr<QxBivaneDocument> document,
                            std::vector<QelSmartPtr<QxBivaneDocument>> documents);
// The script engine's window-event hook (script windows register it): every
// event the application filters, and window creations.
using QxWindowEventHook = void (*)(wxEvent& event);

class QxBivaneApp : public wxApp, public QxBivaneAppServices {
 public:
  // Edits the file type of a document's source in the file type dialog
  // (the options dialogs give it its window): 1091 until then.
  QelSavedError edit_document_file_type(QxBivaneDocument* document, int32_t slot);
  // The toolkit's set-up (image handlers, update events' mode) over the
  // services' construction.
  QxBivaneApp();

  // The toolkit's application object as the application, or null.
  static QxBivaneApp* get_instance();

  // The GUI library's start (null: none); returns the one it replaces.
  static QxGuiStart set_gui_start(QxGuiStart start) noexcept;
  // The script engine's window-event hook (null: none); returns the one it
  // replaces.
  static QxWindowEventHook set_window_event_hook(QxWindowEventHook hook) noexcept;
  // The command line main read (it outlives the toolkit's run); without
  // one, OnInit reads the application's own arguments.
  static void set_command_line(const SQxParsedCommandLine* line) noexcept;

  // --- the window's parts of the services ---
  [[nodiscard]] QelError put_data_on_clipboard(wxDataObject* data, bool owned) override;
  bool close_main_frame() override;
  void yield_events(bool only_if_needed) override;
  wxWindow* get_parent_window() override;
  // The main frame, handed over by the GUI start; its window watched, so
  // that the frame is gone once the window is destroyed. Only the GUI
  // build has it.
  void set_main_frame(IQxMainFrame* frame, wxWindow* window);
  // The GUI start's first step: the loop is woken every 2000 ms.
  void start_awaker();
  // No display, no registered start, or the start failing ends start-up.
  bool start_gui(QelSmartPtr<QxBivaneDocument> document,
                 std::vector<QelSmartPtr<QxBivaneDocument>> documents) override;

  // --- the toolkit's application ---
  bool Initialize(int& argument_count, wxChar** arguments) override;
  bool OnInit() override;
  int OnRun() override;
  int OnExit() override;
  void CleanUp() override;
  // Sets the crash flag and writes the crash report (app/app_crash_report.h),
  // interactive unless quiet or exporting.
  void OnFatalException() override;
  // OnInit 2: the crash handler installed (not under a debugger), and the
  // records a crash left reported.
  void install_crash_report();
  void OnInitCmdLine(wxCmdLineParser& parser) override;
  // The parser's line as a request, applied (apply_command_line).
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;
  int FilterEvent(wxEvent& event) override;
  void CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const override;
  void HandleEvent(wxEvtHandler* handler, wxEventFunction func, wxEvent& event) const override;
  void ProcessPendingEvents() override;
  bool ProcessIdle() override;
  void WakeUpIdle() override;

 protected:
  wxAppTraits* CreateTraits() override;

 private:
  // A timer whose notification does nothing: it only wakes the loop.
  class AwakerTimer final : public wxTimer {
   public:
    void Notify() override {}
  };

  // Objects waiting for deletion go off the main thread, without an active
  // loop or in the main loop; never inside a nested loop.
  bool may_delete_pending_objects() const;
  // The runnables queued for the main thread, at idle time (not again from
  // inside one of them).
  void run_idle_runnables();
  // The GUI toolkit's part of the application (app_application_gui.cpp;
  // the windowless build's do nothing): the image handlers and the update
  // events' mode at construction; the main frame's exit command; the
  // clipboard's content kept after the end; the toolkit's own clean-up;
  // whether an event is a window's creation.
  static void set_up_toolkit();
  void connect_toolkit_commands();
  void flush_clipboard();
  void clean_up_toolkit();
  static bool is_window_creation(const wxEvent& event);
  void on_file_exit(wxCommandEvent& event);

  AwakerTimer m_awaker;
};
