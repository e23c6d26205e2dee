#pragma once
// The log window: a virtual list of log entries (level icon, time, repeat
// count, message) that filters by level and offers copying, clearing and a
// detail box; it is also a toolkit log target. What it shows is the
// headless QxLogView's (app/app_log_view.h). VqLogFrame is a resizable
// dialog holding one.
#include <functional>

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/log.h>

#include "app/app_log_view.h"
#include "foundation/concurrency/qel_watched.h"

class VqLogWindow : public wxListCtrl, public QelWatched, public wxLog {
 public:
  VqLogWindow(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& position = wxDefaultPosition,
              const wxSize& size = wxDefaultSize);
  ~VqLogWindow() override;

  void add_entry(const VqUILog::SLogEntry& entry);
  // Takes every pending entry of the log (drawing frozen while more than
  // one is pending).
  void add_pending_entries(VqUILog& log);
  // Adds copies of the pending entries without handing them out.
  void add_entries_of(const VqUILog& log);
  void set_filter(const QxLogFilter& filter);
  void clear();
  wxString get_text() const { return m_view.get_text(); }
  bool has_errors_or_warnings() const { return m_view.has_errors_or_warnings(); }
  const QxLogView& view() const { return m_view; }

  // The context menu as it pops up (its caller deletes it).
  wxMenu* make_context_menu();

 protected:
  wxString OnGetItemText(long item, long column) const override;
  int OnGetItemImage(long item) const override;
  wxItemAttr* OnGetItemAttr(long item) const override;
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;

 private:
  void refresh();
  // Adds what next gives until it gives null, drawing frozen and refreshing
  // once: the selection ends where a refresh after each entry would have
  // moved it.
  void add_batch(const std::function<const VqUILog::SLogEntry*()>& next);
  void fit_message_column();
  void on_size(wxSizeEvent& event);
  void on_fit(wxCommandEvent& event);
  void on_right_down(wxMouseEvent& event);
  void on_copy_all(wxCommandEvent& event);
  void on_clear(wxCommandEvent& event);
  void on_all(wxCommandEvent& event);
  void on_warnings_and_errors(wxCommandEvent& event);
  void on_update_filter(wxUpdateUIEvent& event);
  void on_activated(wxListEvent& event);

  QxLogView m_view;
  wxImageList* m_images = nullptr;
};

class VqLogFrame : public wxDialog {
 public:
  VqLogFrame() = default;
  // 640 x 480 for the default size; false when the dialog is not made (no
  // log window then).
  bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position = wxDefaultPosition,
              const wxSize& size = wxDefaultSize);
  VqLogWindow* log_window() const { return m_log; }

 private:
  VqLogWindow* m_log = nullptr;
};
