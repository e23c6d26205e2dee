#pragma once
// The application's user interface in a run with windows: the progress
// interface (gui/app/gui_progress_ui.h) whose parent window and frame are
// the main frame's. Status texts and log flushes go first to the selected
// page's coordinator; the log warning is the main frame's indicator.
#include "gui/app/gui_progress_ui.h"

class QxBivaneAppServices;
class IQxGuiMainFrame;

class QxBivaneAppGui : public VqProgressUserInterface {
 public:
  explicit QxBivaneAppGui(QxBivaneAppServices* app) : m_app(app) {}

  // To the selected page's coordinator interface; nothing without one.
  void set_status(const wxString& text, bool log) override;
  // The selected page's coordinator first, then the base.
  void flush_log() override;
  // The application's parent window (the main frame's), or null.
  wxWindow* get_parent_window() override;
  IQxMainFrame* get_frame() override;
  // The main frame's log-warning indicator; nothing without a main frame.
  void show_log_warning() override;

  QxBivaneAppServices* application() const { return m_app; }

 private:
  IQxGuiMainFrame* gui_frame() const;

  QxBivaneAppServices* m_app;
};
