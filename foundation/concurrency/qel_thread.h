#pragma once
// Worker threads and the per-thread clean-up.
//
// QelThreadHelper is the base of every worker thread: a detached wxThread
// runs its work; stop sets a flag and polls every millisecond until the
// thread has left for good. Every worker ends through qel_thread_cleanup,
// which frees what the thread kept in thread-local slots: its last error
// description, and what other libraries registered clean-up hooks for (the
// script runtime and its collector register theirs).
#include <atomic>
#include <cstdint>

#include <wx/thread.h>

class QelInterpretRuntime;

// The calling thread's id: the kernel's 32-bit thread id, never 0. Thread
// tags of runnables hold it.
uint32_t qel_current_thread_id();

// The calling thread's runtime slot: a pointer to its script runtime, null
// while the thread never ran a script. The runtime's clean-up hook reads it,
// destroys what it points to and writes null into it.
QelInterpretRuntime** get_thread_runtime_slot();

// A clean-up step that qel_thread_cleanup runs on the ending thread.
using QelThreadCleanupHook = void (*)();

// Registers a hook (once; later registrations of the same hook are ignored).
// Hooks run in registration order. Up to 16 hooks; false when full.
[[nodiscard]] bool qel_register_thread_cleanup(QelThreadCleanupHook hook);

// The per-thread clean-up: frees the thread's last error description, runs
// the registered hooks, then frees a description that a hook may have left.
void qel_thread_cleanup();

// Makes wxWidgets' per-thread information lock once, before threads of
// ours use wx logging (thread log targets) or start wx threads.
void qel_prepare_wx_thread_info();

// Logs the exception being handled (call it inside a catch block); `where`
// names the boundary that caught it.
void qel_log_current_exception(const char* where);

class QelThreadHelper : public wxThreadHelper {
 public:
  QelThreadHelper();
  // Waits for a thread that still runs: an owner stops its thread before its
  // own members go.
  ~QelThreadHelper() override;

  QelThreadHelper(const QelThreadHelper&) = delete;
  QelThreadHelper& operator=(const QelThreadHelper&) = delete;

  // Creates the detached thread (not started); stack size 0 for the default.
  // wxTHREAD_RUNNING while the previous thread has not ended for good.
  wxThreadError create(unsigned int stack_size = 0);
  // Gives the created thread its priority (wxWidgets scale 0 to 100) and
  // starts it.
  wxThreadError start(unsigned int priority);

  // True when a stop was requested or wxWidgets asks the thread to end.
  bool should_stop() const;
  // True when no thread runs for this helper: none was created, or it has
  // ended for good (its last act, from its thread-exit handlers, sets the
  // flag this reads; nothing of the thread touches the helper afterwards).
  bool is_thread_gone() const;
  // True once the work returned (cleared by stop).
  bool is_ended() const { return m_ended.load(std::memory_order_acquire); }

  // Asks the thread to stop and waits for it: time-out in ms, -1 without
  // limit, 0 only tests. True when no thread runs any more (out code: the
  // work's exit code, -1 when no thread ran since the last stop); false when
  // the time-out ran out first or when called from the thread itself.
  [[nodiscard]] bool stop(int32_t timeout_ms = -1, int32_t* out_code = nullptr);

  // The id of the thread made by create.
  wxThreadIdType thread_id() const { return m_thread_id.load(std::memory_order_acquire); }
  // Whether a thread object exists and runs.
  bool is_running() const;

 protected:
  // The body of the thread; its result is the exit code.
  [[nodiscard]] virtual int32_t work() = 0;
  // From the thread itself: calls last_act(data) once the thread has left
  // for good (after is_thread_gone turned true), as the thread's very last
  // act. It may destroy this helper. False on any other thread.
  [[nodiscard]] bool at_thread_exit(void (*last_act)(void*), void* data);

 private:
  void* Entry() override;

  std::atomic<bool> m_stop_requested{false};
  std::atomic<bool> m_gone{true};
  std::atomic<bool> m_entered{false};  // the thread ran its entry
  std::atomic<bool> m_ended{false};
  std::atomic<wxThreadIdType> m_thread_id{0};
  std::atomic<int32_t> m_exit_code{0};
};
