#include <wx/string.h>

#include "foundation/concurrency/qel_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

#include <wx/log.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_locks.h"

uint32_t qel_current_thread_id() {
  static thread_local uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

QelInterpretRuntime** get_thread_runtime_slot() {
  static thread_local QelInterpretRuntime* slot = nullptr;
  return &slot;
}

// --- Clean-up hooks ----------------------------------------------------------------

namespace {

constexpr uint32_t kMaxHooks = 16;
std::atomic<QelThreadCleanupHook> g_hooks[kMaxHooks];
std::atomic<uint32_t> g_hook_count{0};

QelCriticalSection& hook_lock() {
  static QelCriticalSection* lock = new QelCriticalSection;
  return *lock;
}

// Sets the owner's gone flag when the thread exits: thread-local objects are
// destroyed after the thread's function (wxWidgets' exit path included) has
// finished, so this is the thread's last act that touches the owner.
struct ThreadExitNotice {
  std::atomic<bool>* gone = nullptr;
  void (*last_act)(void*) = nullptr;
  void* last_act_data = nullptr;
  ~ThreadExitNotice() {
    if (gone) gone->store(true, std::memory_order_release);
    if (last_act) last_act(last_act_data);
  }
};
thread_local ThreadExitNotice t_exit_notice;

}  // namespace

// wxWidgets makes the lock that guards its per-thread information in the
// first thread that needs it (every wxThread does, as it starts). A thread
// joined once before the first user makes it, so that every later user is
// ordered after its creation.
void qel_prepare_wx_thread_info() {
  static std::once_flag once;
  std::call_once(once, [] { std::thread([] { wxLog::IsEnabled(); }).join(); });
}

bool qel_register_thread_cleanup(QelThreadCleanupHook hook) {
  if (!hook) return false;
  QelLocker locker(hook_lock());
  locker.enter();
  const uint32_t n = g_hook_count.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < n; ++i)
    if (g_hooks[i].load(std::memory_order_relaxed) == hook) return true;
  if (n == kMaxHooks) return false;
  g_hooks[n].store(hook, std::memory_order_relaxed);
  g_hook_count.store(n + 1, std::memory_order_release);
  return true;
}

void qel_thread_cleanup() {
  QelError::cleanup();
  const uint32_t n = g_hook_count.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; ++i) {
    try {
      g_hooks[i].load(std::memory_order_relaxed)();
    } catch (...) {
      // A failing step must not keep the thread from releasing the others.
    }
  }
  // A hook may have stored an error text while it ran.
  QelError::cleanup();
}

// --- QelThreadHelper ------------------------------------------------------------

QelThreadHelper::QelThreadHelper() : wxThreadHelper(wxTHREAD_JOINABLE) {}

QelThreadHelper::~QelThreadHelper() {
  if (is_thread_gone()) return;
  if (thread_id() == wxThread::GetCurrentId()) {
    // Destroyed by its own thread: the thread's exit must not report to it.
    if (t_exit_notice.gone == &m_gone) {
      t_exit_notice.gone = nullptr;
      t_exit_notice.last_act = nullptr;
    }
    return;
  }
  // Another thread waiting without limit: the thread is gone when it returns.
  [[maybe_unused]] const bool stopped = stop(-1);
  assert(stopped);
}

wxThreadError QelThreadHelper::create(unsigned int stack_size) {
  // A thread that still runs must be stopped first: it uses this object.
  if (!is_thread_gone()) return wxTHREAD_RUNNING;
  qel_prepare_wx_thread_info();
  m_ended.store(false, std::memory_order_release);
  m_gone.store(false, std::memory_order_release);
  m_entered.store(false, std::memory_order_release);
  const wxThreadError e = CreateThread(wxTHREAD_DETACHED, stack_size);
  if (e != wxTHREAD_NO_ERROR) {
    m_gone.store(true, std::memory_order_release);
  } else {
    wxCriticalSectionLocker locker(m_critSection);
    if (m_thread) m_thread_id.store(m_thread->GetId(), std::memory_order_release);
  }
  return e;
}

wxThreadError QelThreadHelper::start(unsigned int priority) {
  wxCriticalSectionLocker locker(m_critSection);
  if (!m_thread) return wxTHREAD_NO_RESOURCE;
  m_thread->SetPriority(priority);
  const wxThreadError e = m_thread->Run();
  // The id is known for certain once the thread runs.
  if (e == wxTHREAD_NO_ERROR) m_thread_id.store(m_thread->GetId(), std::memory_order_release);
  return e;
}

bool QelThreadHelper::at_thread_exit(void (*last_act)(void*), void* data) {
  if (t_exit_notice.gone != &m_gone) return false;
  t_exit_notice.last_act = last_act;
  t_exit_notice.last_act_data = data;
  return true;
}

bool QelThreadHelper::should_stop() const {
  if (m_stop_requested.load(std::memory_order_acquire)) return true;
  wxCriticalSectionLocker locker(m_critSection);
  return m_thread && wxThread::GetCurrentId() == m_thread->GetId() && m_thread->TestDestroy();
}

bool QelThreadHelper::is_thread_gone() const { return m_gone.load(std::memory_order_acquire); }

bool QelThreadHelper::is_running() const {
  wxCriticalSectionLocker locker(m_critSection);
  return m_thread && m_thread->IsAlive();
}

bool QelThreadHelper::stop(int32_t timeout_ms, int32_t* out_code) {
  if (!is_thread_gone()) {
    {
      // A thread created but never started is left as it is.
      wxCriticalSectionLocker locker(m_critSection);
      if (m_thread && !m_thread->IsAlive() && !m_entered.load(std::memory_order_acquire)) {
        if (out_code) *out_code = -1;
        return true;
      }
    }
    if (thread_id() == wxThread::GetCurrentId()) return false;  // a thread cannot wait for itself
    m_stop_requested.store(true, std::memory_order_release);
    // A thread asked to stop is mostly gone within a fraction of a
    // millisecond: the first millisecond is waited in twentieths, so that
    // an exit does not sleep a whole one for it; the time-out still counts
    // whole milliseconds.
    uint32_t short_waits = 0;
    while (!is_thread_gone()) {
      if (timeout_ms == 0) return false;
      if (short_waits < 20) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (++short_waits < 20) continue;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (timeout_ms != -1) --timeout_ms;
    }
  }
  if (out_code) *out_code = m_entered.load(std::memory_order_acquire) ? m_exit_code.load() : -1;
  m_stop_requested.store(false, std::memory_order_release);
  m_ended.store(false, std::memory_order_release);
  m_entered.store(false, std::memory_order_release);
  return true;
}

void* QelThreadHelper::Entry() {
  t_exit_notice.gone = &m_gone;
  m_entered.store(true, std::memory_order_release);
  int32_t code = 0;
  try {
    code = work();
  } catch (...) {
    // An exception must not leave a thread's entry: it would end the process.
    code = QEL_ERR_FAILED;
    qel_log_current_exception("worker thread");
  }
  m_exit_code.store(code, std::memory_order_release);
  m_ended.store(true, std::memory_order_release);
  qel_thread_cleanup();
  return reinterpret_cast<void*>(static_cast<intptr_t>(code));
}

void qel_log_current_exception(const char* where) {
  wxString text;
  try {
    throw;
  } catch (const QelError& e) {
    const QelSavedError saved(e);
    text = saved.get_message(true).to_wx_string();
  } catch (const std::exception& e) {
    text = wxString::FromUTF8(e.what());
  } catch (...) {
    text = "unknown exception";
  }
  wxLogWarning("Exception caught in %s: %s", where, text);
}
