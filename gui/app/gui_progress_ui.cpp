#include "gui/app/gui_progress_ui.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/choicdlg.h>
#include <wx/combobox.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textdlg.h>
#include <wx/thread.h>
#include <wx/xrc/xmlres.h>

#include "app/app_common.h"
#include "app/app_message_box.h"
#include "documents/doc_app.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "gui/app/gui_log_window.h"
#include "gui/app/gui_message_dialog.h"
#include "gui/app/gui_progress_dialog.h"
#include "vfs/vfs_registry.h"

namespace {

wxString tr(const char16_t* text) { return qel_translate(text, kBivaneTextDomain).to_wx_string(); }

// Set while a progress dialog is being made: no second one meanwhile.
bool g_creating_dialog = false;

// The application's boolean option 0: the progress log closes by itself
// when the work had no error or warning.
constexpr int32_t kAutoCloseOption = 0;

// The option lives in the settings, whose loading may fail: the box then
// starts unticked and its state is not kept (finishing work runs in the
// destructor too, where nothing may be thrown).
bool read_auto_close() {
  QxApp* app = get_file_system_application();
  if (!app) return false;
  try {
    return app->get_bool_global_options(kAutoCloseOption) == 1;
  } catch (const QelError&) {  // settings that cannot be read: the default
    return false;
  }
}

void store_auto_close(bool on) {
  QxApp* app = get_file_system_application();
  if (!app) return;
  try {
    app->set_bool_global_options(kAutoCloseOption, on ? 1 : 0);
  } catch (const QelError&) {  // settings that cannot be read keep nothing
  }
}

class UpdatesSuspended {
 public:
  explicit UpdatesSuspended(VqUserInterface& ui) : m_ui(ui) { m_ui.suspend_updates(true); }
  ~UpdatesSuspended() { m_ui.suspend_updates(false); }
  UpdatesSuspended(const UpdatesSuspended&) = delete;
  UpdatesSuspended& operator=(const UpdatesSuspended&) = delete;

 private:
  VqUserInterface& m_ui;
};

}  // namespace

// A worker's range, progress message and detail, the latest of each,
// waiting for the one posted call that applies them. The texts are wide
// copies of their own: a worker's string may be attached to bytes that are
// gone by the time the main thread reads them.
struct VqProgressUserInterface::SPostedValues {
  bool posted = false;
  std::optional<int64_t> range;
  std::optional<wxString> title;
  std::optional<wxString> detail;
};

// What the main thread and the workers share; it outlives the interface
// while a posted call or a waiting worker holds it.
struct VqProgressUserInterface::SShared {
  std::mutex lock;
  std::condition_variable answered;
  bool ended = false;  // the interface is gone: posted calls do nothing
  VqProgressUserInterface* ui = nullptr;
  std::atomic<bool> update_pending{false};
  SPostedValues values;  // under lock
  // Questions waiting for the main thread; each answered or ended.
  struct SQuestion {
    bool done = false;
    QelError result{QEL_OK};
    int32_t answer = 0;
    bool remember = false;
  };
};

// Runs the coalesced update of a worker's keep_going at most every 200 ms.
class VqProgressUserInterface::UpdateTimer final : public wxTimer {
 public:
  explicit UpdateTimer(VqProgressUserInterface& ui) : m_ui(ui) {}
  void Notify() override {
    m_ui.m_shared->update_pending.store(false, std::memory_order_release);
    if (m_ui.m_work.depth() > 0) (void)m_ui.keep_going_on_main();
  }

 private:
  VqProgressUserInterface& m_ui;
};

VqProgressUserInterface::VqProgressUserInterface() : m_shared(std::make_shared<SShared>()) { m_shared->ui = this; }

VqProgressUserInterface::~VqProgressUserInterface() {
  if (m_work.depth() > 0) finish_work();
  if (m_update_timer) m_update_timer->Stop();
  end_waits();
  m_log_window = nullptr;
  m_dialog = nullptr;
}

void VqProgressUserInterface::end_waits() {
  {
    std::lock_guard<std::mutex> guard(m_shared->lock);
    m_shared->ended = true;
    m_shared->ui = nullptr;
  }
  m_shared->answered.notify_all();
}

void VqProgressUserInterface::set_clock(QxProgressWork::Clock clock) { m_work.set_clock(std::move(clock)); }

void VqProgressUserInterface::post_to_main(std::function<void(VqProgressUserInterface&)> call) {
  if (!wxTheApp) return;
  std::weak_ptr<SShared> shared = m_shared;
  wxTheApp->CallAfter([shared, call = std::move(call)] {
    const std::shared_ptr<SShared> held = shared.lock();
    if (!held || held->ended || !held->ui) return;
    call(*held->ui);
  });
}

// --- questions and prompts ---------------------------------------------------------------------

QelError VqProgressUserInterface::ask_question(const QelDescStr& message, const VqAnswerSet* answer_set,
                                               int32_t default_answer, bool* remember, int32_t& answer,
                                               int32_t help_id) {
  if (!questions_enabled() || !answer_set)
    return VqUserInterface::ask_question(message, answer_set, default_answer, remember, answer, help_id);
  if (!wxThread::IsMain()) {
    // The main thread asks; this thread waits for its answer, or for the
    // interface's end (1004).
    auto question = std::make_shared<SShared::SQuestion>();
    const std::shared_ptr<SShared> shared = m_shared;
    const bool wants_remember = remember != nullptr;
    post_to_main([=](VqProgressUserInterface& ui) {
      bool remembered = false;
      int32_t given = answer;
      const QelError result = ui.ask_question(message, answer_set, default_answer,
                                              wants_remember ? &remembered : nullptr, given, help_id);
      std::lock_guard<std::mutex> guard(shared->lock);
      question->result = result;
      question->answer = given;
      question->remember = remembered;
      question->done = true;
      shared->answered.notify_all();
    });
    std::unique_lock<std::mutex> guard(shared->lock);
    while (!question->done && !shared->ended) shared->answered.wait_for(guard, std::chrono::milliseconds(100));
    if (!question->done) return QelError(QEL_ERR_CANCELED);
    if (remember) *remember = question->remember;
    if (!qel_is_error(question->result.code())) answer = question->answer;
    return question->result;
  }
  UpdatesSuspended suspended(*this);
  return vq_ask_question(message, qel_translate(u"Quenmoor", kBivaneTextDomain), *answer_set, default_answer, answer,
                         help_id, remember, QX_MB_ICON_QUESTION, get_parent_window(), -1, -1);
}

int32_t VqProgressUserInterface::show_message(const wxString& text, const wxString& caption, int32_t style,
                                              int32_t /*unused*/) {
  if (!messages_enabled()) return QX_MB_CODE_CANCEL;
  if (!wxThread::IsMain()) {
    // No window off the main thread: the message is logged instead.
    log_text(QEL_LOG_INFO, text, caption, wxDateTime::UNow());
    return QX_MB_CODE_CANCEL;
  }
  if (style & 0x40000000) {
    wxWindow* parent = get_parent_window();
    if (auto* frame = dynamic_cast<wxFrame*>(parent ? wxGetTopLevelParent(parent) : nullptr))
      if (wxStatusBar* bar = frame->GetStatusBar()) bar->SetStatusText(text, 0);
    // No window yet to hold a status line: the text goes to standard error,
    // as the command-line interface writes a message.
    if (!parent) std::fprintf(stderr, "%s\n", static_cast<const char*>(text.utf8_str()));
    return QX_MB_CODE_CANCEL;
  }
  UpdatesSuspended suspended(*this);
  return VqMessageBox(text, caption, style & 0x3fffffff, get_parent_window(), -1, -1);
}

bool VqProgressUserInterface::prompt_text(const QelDescStr& message, QelDescStr& value, const QelDescStr& caption,
                                          const QelDescStr& default_value) {
  if (!questions_enabled() || !wxThread::IsMain()) return false;
  UpdatesSuspended suspended(*this);
  const wxString title = caption.is_empty() ? tr(u"Input text") : caption.to_wx_string();
  const wxString entered = wxGetTextFromUser(message.to_wx_string(), title, default_value.to_wx_string(),
                                             get_parent_window(), wxDefaultCoord, wxDefaultCoord, true);
  value = QelDescStr(entered);
  return !entered.empty();
}

QelError VqProgressUserInterface::prompt_text_in_combo(const QelDescStr& message, const wxArrayString& choices,
                                                       int32_t& index, const QelDescStr& caption,
                                                       int32_t initial_selection, QelDescStr* value) {
  if (!questions_enabled()) return QelError(QEL_ERR_DECLINED);
  if (!wxThread::IsMain()) return QelError(QEL_ERR_NOT_SUPPORTED);
  UpdatesSuspended suspended(*this);
  if (value) {
    wxDialog dialog;
    bool loaded = false;
    {
      wxLogNull quiet;  // the error below says it
      loaded = wxXmlResource::Get()->LoadDialog(&dialog, get_parent_window(), "fnPromptTextInComboDialog");
    }
    if (!loaded)
      return QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"cannot load the resource $0"),
                      QelDescStr(u"fnPromptTextInComboDialog"));
    dialog.SetTitle(caption.to_wx_string());
    if (auto* prompt = dynamic_cast<wxStaticText*>(dialog.FindWindow(XRCID("ID_PROMPT"))))
      prompt->SetLabel(message.to_wx_string());
    auto* combo = dynamic_cast<wxComboBox*>(dialog.FindWindow(XRCID("ID_VALUE")));
    if (combo) {
      combo->Set(choices);
      if (initial_selection >= 0 && static_cast<size_t>(initial_selection) < choices.size())
        combo->SetSelection(initial_selection);
    }
    dialog.Fit();
    dialog.Layout();
    if (dialog.ShowModal() == wxID_CANCEL) return QelError(QEL_ERR_CANCELED);
    if (combo) *value = QelDescStr(combo->GetValue());
    return QelError(QEL_OK);
  }
  const int chosen = wxGetSingleChoiceIndex(message.to_wx_string(), caption.to_wx_string(), choices,
                                            get_parent_window(), wxDefaultCoord, wxDefaultCoord, true, 200, 150);
  if (chosen == -1) return QelError(QEL_ERR_CANCELED);
  index = chosen;
  return QelError(QEL_OK);
}

// --- work --------------------------------------------------------------------------------------

void VqProgressUserInterface::begin_work(int32_t kind) {
  if (m_pending_title.is_empty()) m_pending_title = qel_translate(u"Working...", kBivaneTextDomain);
  if (m_work.depth() > 0) {
    (void)m_work.begin(kind);
    return;
  }
  // Leftover state of an earlier work (a dialog still there) goes first.
  if (m_dialog) finish_work();
  (void)m_work.begin(kind);
  m_work_title = m_pending_title;
  if (m_work.shows_at_once()) show_dialog();
  become_log_target();
}

void VqProgressUserInterface::end_work() {
  if (m_work.end()) finish_work();
}

void VqProgressUserInterface::finish_work() {
  restore_log_target();
  flush_log();
  if (VqProgressDialog* dialog = m_dialog) {
    m_dialog = nullptr;
    if (!dialog->CanCloseWithoutWaiting()) {
      (void)dialog->Update(static_cast<int>(m_work.maximum()), wxString());
      wxWeakRef<VqProgressDialog> watched(dialog);
      while (watched && watched->IsShown()) {
        wxEventLoopBase* loop = wxEventLoopBase::GetActive();
        if (!loop || !loop->Dispatch()) break;
        if (!watched || !watched->Update(static_cast<int>(m_work.display_value()), wxString())) break;
      }
      dialog = watched;
    }
    if (dialog) {
      if (m_work.kind() == 1) store_auto_close(dialog->ShouldAutoCloseIfNoError());
      dialog->Destroy();
    }
  }
  m_cancelled.store(false, std::memory_order_release);
}

void VqProgressUserInterface::show_dialog() {
  if (m_update_suspension > 0 || g_creating_dialog || m_dialog) return;
  g_creating_dialog = true;
  const long style = m_work.dialog_style();
  auto* dialog = new VqProgressDialog(tr(u"Work in progress"), m_work_title.to_wx_string(),
                                      static_cast<int>(m_work.maximum()), get_parent_window(), style);
  m_dialog = dialog;
  if (style & VQ_PD_NOERROR_AUTOCLOSE) dialog->SetAutoCloseIfNoError(read_auto_close());
  g_creating_dialog = false;
}

void VqProgressUserInterface::update_dialog(const wxString& message) {
  if (VqProgressDialog* dialog = m_dialog)
    if (!dialog->Update(static_cast<int>(m_work.display_value()), message))
      m_cancelled.store(true, std::memory_order_release);
}

bool VqProgressUserInterface::keep_going() {
  if (!wxThread::IsMain()) {
    // A worker never touches a window: one update is asked of the main
    // thread while none is pending.
    if (!m_shared->update_pending.load(std::memory_order_acquire) &&
        !m_shared->update_pending.exchange(true, std::memory_order_acq_rel))
      post_to_main([](VqProgressUserInterface& ui) {
        // Made on first need, on the main thread (the interface itself may
        // be made before the toolkit's application runs).
        if (!ui.m_update_timer) ui.m_update_timer = std::make_unique<UpdateTimer>(ui);
        if (!ui.m_update_timer->IsRunning()) ui.m_update_timer->StartOnce(static_cast<int>(QxProgressWork::kIntervalMs));
      });
    return !m_cancelled.load(std::memory_order_acquire);
  }
  if (m_work.depth() == 0) return true;
  return keep_going_on_main();
}

bool VqProgressUserInterface::keep_going_on_main() {
  if (!m_work.update_due()) return !m_cancelled.load(std::memory_order_acquire);
  if (m_update_suspension == 0) {
    if (!m_dialog) show_dialog();
    if (m_work.log_flush_due()) flush_log();
  }
  // The events, and the application's runnables of the main thread, as the
  // console interface runs them.
  if (wxTheApp) (void)wxTheApp->Yield(true);
  if (QxApp* app = get_file_system_application()) app->run_pending_runnables();
  update_dialog(wxString());
  return !m_cancelled.load(std::memory_order_acquire);
}

void VqProgressUserInterface::post_value(const std::function<void(SPostedValues&)>& store) {
  bool post = false;
  {
    std::lock_guard<std::mutex> guard(m_shared->lock);
    store(m_shared->values);
    post = !m_shared->values.posted;
    m_shared->values.posted = true;
  }
  if (post) post_to_main([](VqProgressUserInterface& ui) { ui.apply_posted_values(); });
}

void VqProgressUserInterface::apply_posted_values() {
  SPostedValues values;
  {
    std::lock_guard<std::mutex> guard(m_shared->lock);
    values = std::move(m_shared->values);
    m_shared->values = SPostedValues();
  }
  if (values.range) set_range(0, *values.range);
  if (values.title) set_progress_message(QelDescStr(*values.title));
  if (values.detail) set_progress_detail(QelDescStr(*values.detail));
}

void VqProgressUserInterface::set_range(VqScale scale, int64_t range) {
  if (!wxThread::IsMain()) {
    // Only the root has a range; the latest one counts.
    if (scale == 0) post_value([range](SPostedValues& values) { values.range = range; });
    return;
  }
  bool first = false;
  if (!m_work.set_range(scale, range, first)) return;
  if (VqProgressDialog* dialog = m_dialog) {
    // The first range of a work adds the estimated and remaining rows; the
    // elapsed row stays.
    if (first) dialog->SetTimeRowsShown(VQ_PD_ELAPSED_TIME | VQ_PD_ESTIMATED_TIME | VQ_PD_REMAINING_TIME);
    dialog->SetRange(static_cast<int>(m_work.maximum()), true);
  }
}

VqScale VqProgressUserInterface::push_scale(VqScale parent, int64_t length, int64_t /*second*/, int64_t start) {
  return m_work.push_scale(parent, length, start);
}

void VqProgressUserInterface::set_progress_message(const QelDescStr& text) {
  if (!wxThread::IsMain()) {
    post_value([title = text.to_wx_string()](SPostedValues& values) { values.title = title; });
    return;
  }
  m_work_title = text;
  if (VqProgressDialog* dialog = m_dialog) dialog->SetLabel(text.to_wx_string());
}

void VqProgressUserInterface::set_progress_detail(const QelDescStr& text) {
  if (!wxThread::IsMain()) {
    post_value([detail = text.to_wx_string()](SPostedValues& values) { values.detail = detail; });
    return;
  }
  update_dialog(text.to_wx_string());
}

void VqProgressUserInterface::suspend_updates(bool suspend) {
  if (suspend) {
    ++m_update_suspension;
    return;
  }
  if (m_update_suspension > 0) --m_update_suspension;
  start_timing();
}

void VqProgressUserInterface::suspend_logging(bool suspend) {
  if (suspend)
    ++m_logging_suspension;
  else if (m_logging_suspension > 0)
    --m_logging_suspension;
}

// --- logs --------------------------------------------------------------------------------------

void VqProgressUserInterface::attach_log_window(VqLogWindow* window) { m_log_window = window; }

void VqProgressUserInterface::flush_log() {
  if (!is_logging_enabled()) return;
  QelSmartPtr<VqUILog> log = get_ui_log();
  if (log->pending_count() == 0) return;
  VqProgressDialog* dialog = m_dialog;
  VqLogWindow* target = dialog && dialog->log_window() ? dialog->log_window() : m_log_window.get();
  if (!target) {
    if (!get_parent_window())
      while (const VqUILog::SLogEntry* entry = log->next_pending())
        std::fputs(static_cast<const char*>(VqUILog::format_entry(*entry).utf8_str()), stderr);
    return;
  }
  target->add_pending_entries(*log);
  if (target == m_log_window.get()) {
    wxWindow* parent = target->GetParent();
    if (!target->IsShown() || (parent && !parent->IsShown())) show_log_warning();
  }
}

// --- waits -------------------------------------------------------------------------------------

bool VqProgressUserInterface::wait_until(Predicate predicate, void* data, int32_t timeout_ms) {
  if (predicate(data)) return true;
  int32_t retries = timeout_ms;
  while (retries != 0 && keep_going()) {
    if (wxThread::IsMain())
      if (QxApp* app = get_file_system_application()) app->run_pending_runnables();
    if (predicate(data)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (predicate(data)) return true;
    if (retries > 0) --retries;
  }
  return false;
}
