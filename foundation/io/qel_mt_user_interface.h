#pragma once
// A user interface shared by several threads: a wrapper that passes every
// call on to another interface under a lock of its own.
//
// keep_going is special: on the main thread it is passed on and its answer
// kept; on any other thread the kept answer is returned at once, without the
// lock and without reaching the wrapped interface, so that a worker polling
// for cancellation never blocks and never touches windows. A worker thus
// sees the answer of the main thread's last call, even when the wrapped
// interface would answer otherwise by now.
#include <atomic>

#include "foundation/core/qel_locks.h"
#include "foundation/io/qel_user_interface.h"

class VqMTUserInterface : public VqUserInterface {
 public:
  // Wraps the process-wide silent interface.
  VqMTUserInterface();
  // Wraps the interface, which stays its owner's.
  explicit VqMTUserInterface(VqUserInterface* wrapped);

  VqUserInterface* wrapped() const noexcept { return m_wrapped; }

  // Passed on under the lock, with the same arguments and result.
  QelError ask_question(const QelDescStr& message, const VqAnswerSet* answer_set, int32_t default_answer,
                        bool* remember, int32_t& answer, int32_t help_id) override;
  bool keep_going() override;
  void clear_work_title() override;
  int32_t show_message(const wxString& text, const wxString& caption, int32_t style, int32_t unused = 0) override;
  using VqUserInterface::show_message;
  bool prompt_text(const QelDescStr& message, QelDescStr& value, const QelDescStr& caption,
                   const QelDescStr& default_value) override;
  [[nodiscard]] QelError prompt_text_in_combo(const QelDescStr& message, const wxArrayString& choices,
                                              int32_t& index, const QelDescStr& caption, int32_t initial_selection,
                                              QelDescStr* value) override;
  void log_text(int32_t level, const wxString& message, const wxString& context, const wxDateTime& time) override;
  void set_ui_log(VqUILog* log) override;
  QelSmartPtr<VqUILog> get_ui_log() override;
  void flush_log() override;
  wxWindow* get_parent_window() override;
  void begin_work(int32_t kind) override;
  void end_work() override;
  void set_range(VqScale scale, int64_t range) override;
  void set_position(VqScale scale, int64_t position) override;
  VqScale push_scale(VqScale parent, int64_t length, int64_t second, int64_t start) override;
  void pop_scale(VqScale scale) override;
  void set_progress_message(const QelDescStr& text) override;
  void set_progress_detail(const QelDescStr& text) override;
  void suspend_updates(bool suspend) override;
  void suspend_logging(bool suspend) override;
  bool is_logging_enabled() const override;
  IQxMainFrame* get_frame() override;
  // Not passed on: set_status, start_timing and set_scale_object do
  // nothing; set_forward_logs and keep_previous_log_target act on the
  // wrapper itself.

 private:
  // Runs the call on the wrapped interface under the lock.
  template <class Call>
  decltype(auto) locked(Call call) const;

  std::atomic<bool> m_keep_going{true};
  mutable QelCriticalSection m_lock;
  VqUserInterface* m_wrapped;
};
