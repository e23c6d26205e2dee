/*
 * Shows the progress of work that runs in the caller and reports through Update. Each call moves
 * the gauge, text and times and then yields, so that clicks on Cancel or Skip are handled; the
 * handlers only record the wish in m_progress, and the caller learns of it from Update's results.
 * At the maximum the dialog either hides or turns modal until the user closes it. From
 * construction on it keeps other windows disabled and may stand in as the toolkit's log target;
 * hiding or destroying it undoes both.
 */
#include "gui/app/gui_progress_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/file.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "gui/app/gui_log_window.h"

wxIMPLEMENT_CLASS(VqProgressDialog, wxDialog);

wxBEGIN_EVENT_TABLE(VqProgressDialog, wxDialog)
  EVT_BUTTON(wxID_CANCEL, VqProgressDialog::OnCancelButton)
  EVT_BUTTON(VQ_PD_SKIP_ID, VqProgressDialog::OnSkipButton)
  EVT_BUTTON(wxID_SAVE, VqProgressDialog::OnSaveLogButton)
  EVT_CHECKBOX(VQ_PD_ERRORS_ONLY_ID, VqProgressDialog::OnErrorsOnlyToggled)
  EVT_CLOSE(VqProgressDialog::OnCloseWindow)
wxEND_EVENT_TABLE()

namespace {

// The result is empty when the user cancels. The selector itself asks before an existing file is
// chosen, so save_log_to may overwrite.
wxString ask_save_name() {
  return wxFileSelector("Saving logs to...", wxEmptyString, "logs", "txt", wxEmptyString,
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT, nullptr);
}

VqProgressDialog::SaveNameAsker& save_name_asker() {
  static VqProgressDialog::SaveNameAsker asker = ask_save_name;
  return asker;
}

QxProgressState::Clock& dialog_clock() {
  static QxProgressState::Clock clock;
  return clock;
}

// An empty stored clock means local time, so set_clock with an empty function restores the
// default.
QxProgressState::Clock clock_for_dialog() {
  return dialog_clock() ? dialog_clock() : QxProgressState::Clock(QxProgressState::local_time);
}

}  // namespace

// Returns the previous asker so that the caller can put it back. An empty argument selects the
// file dialog again, which keeps the stored function callable at any time.
VqProgressDialog::SaveNameAsker VqProgressDialog::set_save_name_asker(SaveNameAsker asker) {
  SaveNameAsker previous = save_name_asker();
  save_name_asker() = asker ? std::move(asker) : SaveNameAsker(ask_save_name);
  return previous;
}

// The clock is read only while a dialog is constructed, so a change affects later dialogs and not
// one already open.
void VqProgressDialog::set_clock(QxProgressState::Clock clock) { dialog_clock() = std::move(clock); }

VqProgressDialog::VqProgressDialog(const wxString& title, const wxString& message, int maximum, wxWindow* parent,
                                   long style)
    : m_style(style),
      m_progress(maximum, (style & VQ_PD_CAN_ABORT) != 0, clock_for_dialog()),
      m_hasAbortButton((style & VQ_PD_CAN_ABORT) != 0),
      m_hasSkipButton((style & VQ_PD_CAN_SKIP) != 0) {
  const bool with_log = (style & VQ_PD_OPERATIONS_LOG) != 0;
  long frame_style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
  // Only the log list gains from more room, so only a dialog with a log can be resized.
  if (with_log) frame_style |= wxRESIZE_BORDER;
  wxDialog::Create(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, frame_style);
  // Keeps the toolkit from choosing this short-lived window as the implicit parent of another
  // dialog, which would be destroyed along with it.
  SetExtraStyle(GetExtraStyle() | wxWS_EX_TRANSIENT);
  // Without an abort button the dialog cannot be closed while work runs; Update enables the close
  // button again at the end.
  if (!m_hasAbortButton) EnableCloseButton(false);
  m_parentTop = parent ? wxGetTopLevelParent(parent) : nullptr;

  wxClientDC dc(this);
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  // A sample time gives the value labels a fixed minimum width, so the rows do not shift as the
  // digits change.
  const int time_width = dc.GetTextExtent("XX:XX:XX").x;

  auto* main = new wxBoxSizer(wxVERTICAL);
  // With a log the three times share one horizontal row; otherwise they are stacked directly in
  // the main sizer, which must then not be added to itself further down.
  m_timeContainer = with_log ? static_cast<wxSizer*>(new wxBoxSizer(wxHORIZONTAL)) : main;
  m_msg = new wxStaticText(this, wxID_ANY, message);
  main->Add(m_msg, 0, wxLEFT | wxTOP, 16);
  // A maximum of 0 or less gives no gauge, so later code tests m_gauge before using it.
  if (maximum > 0) {
    m_gauge = new wxGauge(this, wxID_ANY, static_cast<int>(m_progress.maximum()), wxDefaultPosition,
                          wxDefaultSize, wxGA_HORIZONTAL | (style & VQ_PD_SMOOTH ? wxGA_SMOOTH : 0));
    main->Add(m_gauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 16);
    m_gauge->SetValue(0);
  }
  const wxString labels[3] = {_("Elapsed time : "), _("Estimated time : "), _("Remaining time : ")};
  const long bits[3] = {VQ_PD_ELAPSED_TIME, VQ_PD_ESTIMATED_TIME, VQ_PD_REMAINING_TIME};
  wxStaticText** values[3] = {&m_elapsed, &m_estimated, &m_remaining};
  for (int i = 0; i < 3; ++i) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // Right-aligned by its own style: a horizontal sizer aligns only vertically.
    row->Add(new wxStaticText(this, wxID_ANY, labels[i], wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT), 1);
    *values[i] = new wxStaticText(this, wxID_ANY, _("unknown"));
    (*values[i])->SetMinSize(wxSize(time_width, -1));
    row->Add(*values[i], 1, wxLEFT, 8);
    m_timeContainer->Add(row, 0, (with_log ? 0 : wxALIGN_CENTRE_HORIZONTAL) | wxTOP, 8);
    // All three rows are made and the unwanted ones only hidden, so SetTimeRowsShown can bring
    // them back later.
    m_timeContainer->Show(row, (style & bits[i]) != 0);
    m_timeRows[i] = row;
  }
  if (m_timeContainer != main) main->Add(m_timeContainer, 0, wxALIGN_CENTRE_HORIZONTAL | wxALL, 8);

  m_progress = QxProgressState(maximum, m_hasAbortButton, clock_for_dialog());

  if (with_log) {
    auto* section = new wxBoxSizer(wxVERTICAL);
    section->Add(new wxStaticText(this, wxID_ANY, _("Operations:")));
    m_log = new VqLogWindow(this);
    section->Add(m_log, 1, wxEXPAND | wxRIGHT, 8);
    main->Add(section, 1, wxEXPAND | wxLEFT | wxTOP, 8);
    if (style & VQ_PD_CAPTURE_LOG) {
      // The previous target may be null, so a separate flag records that it was replaced.
      m_oldLogTarget = wxLog::SetActiveTarget(m_log);
      m_replacedLogTarget = true;
    }
    if (style & VQ_PD_NOERROR_AUTOCLOSE) {
      m_noErrorAutoClose = new wxCheckBox(this, wxID_ANY, _("Automatically close unless there are errors or warnings"));
      main->Add(m_noErrorAutoClose, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    }
    m_errorsOnly = new wxCheckBox(this, VQ_PD_ERRORS_ONLY_ID, _("Show only errors and warnings"));
    main->Add(m_errorsOnly, 0, wxEXPAND | wxALL, 8);
  }

  // The row stands right-aligned; its buttons follow each other in it.
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  if ((style & VQ_PD_SAVE_LOG_BUTTON) && m_log)
    buttons->Add(new wxButton(this, wxID_SAVE, _("Save log...")), 0, wxALL, 8);
  if (m_hasSkipButton) {
    m_btnSkip = new wxButton(this, VQ_PD_SKIP_ID, _("Skip"));
    buttons->Add(m_btnSkip, 0, wxALL, 8);
  }
  if (m_hasAbortButton) {
    // The empty label makes the toolkit use its stock text for Cancel; Update changes it to
    // "Close" at the end.
    m_btnAbort = new wxButton(this, wxID_CANCEL, wxEmptyString);
    buttons->Add(m_btnAbort, 0, wxALL, 8);
  }
  main->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 8);

  SetSizerAndFit(main);
  refit(true);
  CentreOnParent(wxBOTH);

  // Application-modal disables every other top-level window through the disabler; otherwise only
  // the parent's top-level window is disabled.
  if (style & VQ_PD_APP_MODAL)
    m_windowDisabler = std::make_unique<wxWindowDisabler>(this);
  else if (m_parentTop)
    m_parentTop->Disable();

  wxDialog::Show(true);
  Enable();
  // The elapsed time starts at zero, while the other two read "unknown" until Update has figures.
  set_time_label(m_elapsed, 0);
  // Qualified because this class's own Update hides it. It paints at once, as the caller may work
  // for a while before it lets events run.
  wxWindow::Update();
}

// The log target is restored here because m_log is a child window and goes when the base class is
// destroyed; the toolkit must not be left logging to it.
VqProgressDialog::~VqProgressDialog() {
  m_watched.release_watchers();
  reenable_others();
  restore_log_target();
}

void VqProgressDialog::set_time_label(wxStaticText* label, uint32_t seconds) {
  if (!label) return;
  const wxString text = QxProgressState::time_text(seconds);
  // An unchanged text is not set again, which spares a repaint on each Update.
  if (label->GetLabel() != text) label->SetLabel(text);
}

// Without allow_shrink each dimension can only grow: a window of 400 x 200 with a computed size of
// 380 x 240 becomes 400 x 240.
void VqProgressDialog::refit(bool allow_shrink) {
  if (wxSystemSettings::GetScreenType() <= wxSYS_SCREEN_PDA) return;
  const wxSize best = GetBestSize();
  int width = 0;
  int height = 0;
  QxProgressState::refit_size(m_log != nullptr, m_msg->GetSize().x, best.x, best.y, width, height);
  if (allow_shrink) {
    SetSize(width, height);
    return;
  }
  const wxSize now = GetSize();
  if (width <= now.x && height <= now.y) return;
  SetSize(std::max(width, now.x), std::max(height, now.y));
}

// Returns false once the user has cancelled. Because events are handled inside the call, a click
// made during it already counts in the result.
bool VqProgressDialog::Update(int value, const wxString& message, bool* skip) {
  const int64_t mapped = m_progress.map_value(value);
  if (m_gauge) {
    const int64_t position = m_progress.gauge_position(mapped);
    // A negative position means that the gauge is left where it is.
    if (position >= 0) m_gauge->SetValue(static_cast<int>(position));
  }
  if (!message.empty() && message != m_msg->GetLabel()) {
    m_msg->SetLabel(message);
    wxYieldIfNeeded();
  }
  // No time is estimated from a mapped value of 0, so the labels keep their texts.
  if (mapped != 0) {
    m_progress.update_times(mapped);
    set_time_label(m_elapsed, m_progress.elapsed());
    set_time_label(m_estimated, m_progress.displayed_estimate());
    set_time_label(m_remaining, m_progress.remaining());
  }
  if (mapped < static_cast<int64_t>(m_progress.maximum())) {
    wxYieldIfNeeded();
    // Taking the skip request hands it to the caller and re-enables the button that OnSkipButton
    // disabled, so the next step can be skipped too.
    if (m_progress.take_skip(skip) && m_btnSkip) m_btnSkip->Enable();
  } else {
    if (!m_progress.finish()) return true;
    if (m_style & VQ_PD_AUTO_HIDE) {
      // The other windows are enabled before this one disappears, so that the system can activate
      // one of them.
      reenable_others();
      Hide();
    } else {
      // The abort button now serves as Close. With the state finished, OnCancelButton passes the
      // click on to the base dialog, which ends the ShowModal below.
      if (m_btnAbort) {
        m_btnAbort->Enable();
        m_btnAbort->SetLabel(_("Close"));
        m_btnAbort->SetDefault();
      }
      if (m_btnSkip) m_btnSkip->Disable();
      EnableCloseButton(true);
      if (message.empty()) m_msg->SetLabel(_("Done."));
      wxYieldIfNeeded();
      (void)ShowModal();
    }
  }
  wxWindow::Update();
  return m_progress.state() != QxProgressState::kCancelled;
}

void VqProgressDialog::SetRange(int maximum, bool) {
  m_progress.set_range(maximum);
  // The gauge takes the maximum that m_progress holds and not the raw argument, so the two stay on
  // the same scale.
  if (m_gauge) m_gauge->SetRange(static_cast<int>(m_progress.maximum()));
}

// Rows already in the wanted state are passed over, and layout runs only if one changed. The
// window may grow for new rows but does not shrink when rows go.
void VqProgressDialog::SetTimeRowsShown(long style) {
  const long bits[3] = {VQ_PD_ELAPSED_TIME, VQ_PD_ESTIMATED_TIME, VQ_PD_REMAINING_TIME};
  bool changed = false;
  for (int i = 0; i < 3; ++i) {
    const bool shown = (style & bits[i]) != 0;
    if (m_timeContainer->IsShown(m_timeRows[i]) == shown) continue;
    m_timeContainer->Show(m_timeRows[i], shown);
    changed = true;
  }
  if (!changed) return;
  Layout();
  refit(false);
  Refresh();
}

bool VqProgressDialog::ShouldAutoCloseIfNoError() const {
  return m_noErrorAutoClose && m_noErrorAutoClose->GetValue();
}

void VqProgressDialog::SetAutoCloseIfNoError(bool value) {
  if (m_noErrorAutoClose) m_noErrorAutoClose->SetValue(value);
}

// Without a log there is nothing to read, so closing is fine. With one, the box must be ticked and
// the log free of errors and warnings: a single warning gives false.
bool VqProgressDialog::CanCloseWithoutWaiting() const {
  if (!m_log) return true;
  return m_noErrorAutoClose && m_noErrorAutoClose->GetValue() && !m_log->has_errors_or_warnings();
}

bool VqProgressDialog::Show(bool show) {
  // Both are undone before the window is hidden, so neither disabled windows nor a replaced log
  // target outlast the visible dialog.
  if (!show) {
    reenable_others();
    restore_log_target();
  }
  return wxDialog::Show(show);
}

// Takes back a cancel: the state goes on and the buttons that OnCancelButton disabled work again.
void VqProgressDialog::Resume() {
  m_progress.resume();
  if (m_btnAbort) m_btnAbort->Enable();
  if (m_btnSkip) m_btnSkip->Enable();
}

// Undoes whichever of the two the constructor did; destroying the disabler enables the windows it
// had disabled.
void VqProgressDialog::reenable_others() {
  if (m_windowDisabler) {
    m_windowDisabler.reset();
  } else if (m_parentTop) {
    m_parentTop->Enable();
  }
}

// Clearing the flag makes a second call do nothing, as when the dialog is hidden and then
// destroyed.
void VqProgressDialog::restore_log_target() {
  if (!m_replacedLogTarget) return;
  m_replacedLogTarget = false;
  wxLog::SetActiveTarget(m_oldLogTarget);
  m_oldLogTarget = nullptr;
}

// While work runs, a click only marks the state as cancelled; the window stays until the caller
// sees false from Update. The disabled buttons prevent a second request.
void VqProgressDialog::OnCancelButton(wxCommandEvent& event) {
  if (m_progress.is_finished()) {
    event.Skip();
    return;
  }
  if (!m_progress.cancel()) return;
  if (m_btnAbort) m_btnAbort->Disable();
  if (m_btnSkip) m_btnSkip->Disable();
}

void VqProgressDialog::OnSkipButton(wxCommandEvent&) {
  if (m_btnSkip) m_btnSkip->Disable();
  m_progress.request_skip();
}

// Writes the log as UTF-8 over any existing file. An empty log leaves an empty file and counts as
// success; a short write gives false.
bool VqProgressDialog::save_log_to(const wxString& path) const {
  wxFile file;
  if (!file.Create(path, true, wxS_DEFAULT)) return false;
  const wxString text = m_log ? m_log->get_text() : wxString();
  const std::string bytes = text.utf8_string();
  return bytes.empty() || file.Write(bytes.data(), bytes.size()) == bytes.size();
}

void VqProgressDialog::OnSaveLogButton(wxCommandEvent&) {
  const wxString path = save_name_asker()();
  // An empty path means that no name was chosen, and nothing is written.
  if (!path.empty()) (void)save_log_to(path);
}

void VqProgressDialog::OnErrorsOnlyToggled(wxCommandEvent& event) {
  if (!m_log) return;
  m_log->set_filter(event.IsChecked() ? QxLogFilter::warnings_and_errors() : QxLogFilter::all());
}

// Closing depends on the state: it is vetoed if the work cannot be cancelled, passed to the base
// dialog once finished, and otherwise treated as a click on Cancel, which leaves the window open.
void VqProgressDialog::OnCloseWindow(wxCloseEvent& event) {
  if (m_progress.state() == QxProgressState::kUncancellable) {
    event.Veto();
    return;
  }
  if (m_progress.is_finished()) {
    event.Skip();
    return;
  }
  wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
  OnCancelButton(cancel);
}
