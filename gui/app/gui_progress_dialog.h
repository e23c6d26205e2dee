#pragma once
// The progress dialog: a message, a gauge, the elapsed, estimated and
// remaining times, and on request an operations log with its check boxes
// and a button that saves it. The worker calls Update with a value and a
// message and learns whether the user asked to stop. The arithmetic and
// the states are the headless QxProgressState's (app/app_progress_state.h).
#include <functional>
#include <memory>

#include <wx/dialog.h>
#include <wx/log.h>
#include <wx/weakref.h>

#include "app/app_progress_state.h"
#include "foundation/concurrency/qel_watched.h"

class wxButton;
class wxCheckBox;
class wxGauge;
class wxSizer;
class wxStaticText;
class wxWindowDisabler;
class VqLogWindow;

// Style bits (the toolkit's progress-dialog ones, and the program's own).
inline constexpr long VQ_PD_CAN_ABORT = 0x001;
inline constexpr long VQ_PD_APP_MODAL = 0x002;
inline constexpr long VQ_PD_AUTO_HIDE = 0x004;
inline constexpr long VQ_PD_ELAPSED_TIME = 0x008;
inline constexpr long VQ_PD_ESTIMATED_TIME = 0x010;
inline constexpr long VQ_PD_SMOOTH = 0x020;
inline constexpr long VQ_PD_REMAINING_TIME = 0x040;
inline constexpr long VQ_PD_CAN_SKIP = 0x080;
inline constexpr long VQ_PD_OPERATIONS_LOG = 0x100;
inline constexpr long VQ_PD_CAPTURE_LOG = 0x200;
inline constexpr long VQ_PD_SAVE_LOG_BUTTON = 0x400;
inline constexpr long VQ_PD_NOERROR_AUTOCLOSE = 0x800;

inline constexpr int VQ_PD_SKIP_ID = 32000;
inline constexpr int VQ_PD_ERRORS_ONLY_ID = 32001;

class VqProgressDialog : public wxDialog, public QelWatchable {
 public:
  // The file name the "Save log..." dialog gives (empty: cancelled); tests
  // replace it.
  using SaveNameAsker = std::function<wxString()>;
  static SaveNameAsker set_save_name_asker(SaveNameAsker asker);
  // The clock of the dialogs made from now on (null: the local clock).
  static void set_clock(QxProgressState::Clock clock);

  VqProgressDialog(const wxString& title, const wxString& message, int maximum = 100, wxWindow* parent = nullptr,
                   long style = VQ_PD_APP_MODAL | VQ_PD_AUTO_HIDE);
  ~VqProgressDialog() override;

  // False once the user has cancelled.
  virtual bool Update(int value, const wxString& message = wxEmptyString, bool* skip = nullptr);
  void SetRange(int maximum, bool keep_timing = false);
  void SetTimeRowsShown(long style);
  bool ShouldAutoCloseIfNoError() const;
  void SetAutoCloseIfNoError(bool value);
  bool CanCloseWithoutWaiting() const;
  bool Show(bool show = true) override;
  void Resume();

  // For the watchers and tests.
  const QxProgressState& state() const { return m_progress; }
  wxGauge* gauge() const { return m_gauge; }
  VqLogWindow* log_window() const { return m_log; }
  wxStaticText* elapsed_text() const { return m_elapsed; }
  wxStaticText* estimated_text() const { return m_estimated; }
  wxStaticText* remaining_text() const { return m_remaining; }
  wxButton* abort_button() const { return m_btnAbort; }
  wxButton* skip_button() const { return m_btnSkip; }
  // Writes the log's whole text to the file as UTF-8 without byte-order
  // mark (0666); false when the file cannot be made.
  bool save_log_to(const wxString& path) const;

  void notify(const QelWatcherEvent& event) override { m_watched.notify(event); }
  void post_event(QelRunnableHandler* runner, const QelWatcherEvent& event) override {
    m_watched.post_event(runner, event);
  }
  void release_watchers() override { m_watched.release_watchers(); }
  void add_watcher(QelWatcherBase* record, QelWatchable* watchable) override {
    m_watched.add_watcher(record, watchable);
  }
  void remove_watcher(QelWatcherBase* record) override { m_watched.remove_watcher(record); }

 private:
  void set_time_label(wxStaticText* label, uint32_t seconds);
  void refit(bool allow_shrink);
  void reenable_others();
  void restore_log_target();
  void OnCancelButton(wxCommandEvent& event);
  void OnSkipButton(wxCommandEvent& event);
  void OnSaveLogButton(wxCommandEvent& event);
  void OnErrorsOnlyToggled(wxCommandEvent& event);
  void OnCloseWindow(wxCloseEvent& event);

  long m_style;
  QxProgressState m_progress;
  QelWatched m_watched;
  wxStaticText* m_msg = nullptr;
  wxGauge* m_gauge = nullptr;
  wxStaticText* m_elapsed = nullptr;
  wxStaticText* m_estimated = nullptr;
  wxStaticText* m_remaining = nullptr;
  wxSizer* m_timeContainer = nullptr;
  wxSizer* m_timeRows[3] = {};
  VqLogWindow* m_log = nullptr;
  wxLog* m_oldLogTarget = nullptr;
  bool m_replacedLogTarget = false;
  wxCheckBox* m_noErrorAutoClose = nullptr;
  wxCheckBox* m_errorsOnly = nullptr;
  wxButton* m_btnAbort = nullptr;
  wxButton* m_btnSkip = nullptr;
  bool m_hasAbortButton;
  bool m_hasSkipButton;
  wxWeakRef<wxWindow> m_parentTop;
  std::unique_ptr<wxWindowDisabler> m_windowDisabler;

  wxDECLARE_CLASS(VqProgressDialog);
  wxDECLARE_EVENT_TABLE();
};
