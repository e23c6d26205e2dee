#pragma once
// The windowed user interface: questions in the program's message dialog,
// small prompt dialogs, and long work shown in a progress dialog once it
// lasts beyond a second (at once for the kinds 1 and 3), whose Cancel makes
// keep_going false. Log entries gathered during work go into the dialog's
// operations log or into an attached log window. What it keeps of the work
// (nesting, pacing, range, scales) is the headless QxProgressWork
// (app/app_progress_work.h).
//
// Threads: no window is touched off the main thread. A worker's question
// goes to the main thread and the worker waits for the answer (1004 when
// the interface ends first); a worker's keep_going answers the atomic
// cancelled flag and asks the main thread for one update (coalesced, at
// most one pending); a worker's range, progress message and detail are
// applied on the main thread, the latest of each by one posted call. Before any window exists (no parent), log
// entries and messages that cannot be shown go to standard error as the
// command-line interface writes them.
#include <atomic>
#include <functional>
#include <memory>

#include <wx/timer.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include "app/app_progress_work.h"
#include "foundation/io/qel_user_interface.h"
#include "gui/app/gui_log_window.h"
#include "gui/app/gui_progress_dialog.h"

class VqProgressUserInterface : public VqUserInterface {
 public:
  VqProgressUserInterface();
  // Finishes any work, then releases the scales and stops watching the
  // windows; a worker still waiting for an answer gets 1004.
  ~VqProgressUserInterface() override;

  // 0. With questions off: the default answer, remember set. Else, updates
  // suspended, the message dialog with the caption "Quenmoor" and the
  // question icon over get_parent_window.
  QelError ask_question(const QelDescStr& message, const VqAnswerSet* answer_set, int32_t default_answer,
                        bool* remember, int32_t& answer, int32_t help_id) override;
  // 1. True outside work; during work paced (1000 ms, then 200 ms): the
  // dialog shown, the log flushed every 5 s, events handled and the dialog
  // updated; false once the user cancelled.
  bool keep_going() override;
  void clear_work_title() override { m_pending_title.clear(); }
  // 3. 16 with messages off; bit 0x40000000: the text to field 0 of the
  // status bar of the frame above the parent (without a parent window, to
  // standard error); else VqMessageBox with the style's low 30 bits.
  int32_t show_message(const wxString& text, const wxString& caption, int32_t style, int32_t unused = 0) override;
  // 5. The toolkit's text entry ("Input text" without caption); true when
  // the text is not empty. False with questions off.
  bool prompt_text(const QelDescStr& message, QelDescStr& value, const QelDescStr& caption,
                   const QelDescStr& default_value) override;
  // 6. With a value pointer the dialog "fnPromptTextInComboDialog"
  // ("ID_PROMPT", "ID_VALUE"; QEL_ERR_NOT_FOUND when the resource is
  // missing); without, the toolkit's single choice. 1015 with questions
  // off, 1004 on Cancel.
  [[nodiscard]] QelError prompt_text_in_combo(const QelDescStr& message, const wxArrayString& choices, int32_t& index,
                                              const QelDescStr& caption, int32_t initial_selection,
                                              QelDescStr* value) override;
  // 10. The pending entries into the dialog's log, else into the attached
  // window (show_log_warning when that or its parent is hidden); with
  // neither and no parent window yet, to standard error as the
  // command-line interface writes them.
  void flush_log() override;
  // 11. Supplied by the derived classes.
  wxWindow* get_parent_window() override = 0;
  void begin_work(int32_t kind) override;
  void end_work() override;
  void start_timing() override { m_work.start_timing(); }
  void set_range(VqScale scale, int64_t range) override;
  void set_position(VqScale scale, int64_t position) override { m_work.set_position(scale, position); }
  VqScale push_scale(VqScale parent, int64_t length, int64_t second, int64_t start) override;
  void pop_scale(VqScale scale) override { m_work.pop_scale(scale); }
  void set_scale_object(VqScale scale, VqScaleObject* object) override { m_work.set_scale_object(scale, object); }
  void set_progress_message(const QelDescStr& text) override;
  void set_progress_detail(const QelDescStr& text) override;
  void suspend_updates(bool suspend) override;
  void suspend_logging(bool suspend) override;
  bool is_logging_enabled() const override { return m_logging_suspension == 0; }
  // 28. Nothing here; the derived classes warn that the log has entries.
  virtual void show_log_warning() {}

  // Ends the waits of workers' questions (they get 1004) and drops what is
  // still posted to the main thread. The destructor does it too; an owner
  // whose workers may still be asking calls it before the interface goes,
  // so that no worker is inside a call of an object being destroyed.
  void end_waits();

  // Watches the window (null: none) as the target of flush_log.
  void attach_log_window(VqLogWindow* window);
  VqLogWindow* attached_log_window() const { return m_log_window; }

  // The breaker's wait: the condition, then while retries remain and
  // keep_going, the application's pending runnables, the condition, 1 ms,
  // the condition again.
  [[nodiscard]] bool wait_until(Predicate predicate, void* data, int32_t timeout_ms) override;

  // For tests and the windows above.
  VqProgressDialog* dialog() const { return m_dialog; }
  const QxProgressWork& work() const { return m_work; }
  // Whether the display's updates are stopped (suspend_updates, nested).
  bool updates_suspended() const noexcept { return m_update_suspension > 0; }
  bool cancelled() const { return m_cancelled.load(std::memory_order_acquire); }
  // The clock of the pacing (tests).
  void set_clock(QxProgressWork::Clock clock);

 private:
  struct SPostedValues;
  struct SShared;
  class UpdateTimer;

  void show_dialog();
  void update_dialog(const wxString& message);
  void finish_work();
  bool keep_going_on_main();
  // Runs the call on the main thread (posted; dropped when the interface
  // is gone by then).
  void post_to_main(std::function<void(VqProgressUserInterface&)> call);
  // A worker's range, progress message or detail: kept as the latest, one
  // call posted for all of them while none is pending.
  void post_value(const std::function<void(SPostedValues&)>& store);
  void apply_posted_values();

  QxProgressWork m_work;
  wxWeakRef<VqProgressDialog> m_dialog;
  wxWeakRef<VqLogWindow> m_log_window;
  std::atomic<bool> m_cancelled{false};
  QelDescStr m_work_title;
  QelDescStr m_pending_title;
  int m_update_suspension = 0;
  int m_logging_suspension = 0;
  std::shared_ptr<SShared> m_shared;
  std::unique_ptr<UpdateTimer> m_update_timer;
};

// The interface whose dialogs take the window given at construction as
// their parent.
class VqAttachedProgressUserInterface : public VqProgressUserInterface {
 public:
  explicit VqAttachedProgressUserInterface(wxWindow* parent) : m_parent(parent) {}
  wxWindow* get_parent_window() override { return m_parent; }

 private:
  wxWeakRef<wxWindow> m_parent;
};
