// Locking primitives over wxWidgets' critical section, mutex, semaphore and
// condition, and the scoped locker's retry policy.
#include "foundation/core/qel_locks.h"

#include <cassert>
#include <thread>

#include <wx/thread.h>

#include "foundation/core/qel_error.h"

// Adapts the wxWidgets lock primitives to one check, acquire and release interface that reports
// foundation codes. The conversion functions turn each library result into such a code, and the
// mechanisms pass their library calls through them. QelLocker drives any mechanism through that
// interface and remembers the code of its last acquire. That stored code alone decides whether
// unlock, also run by the destructor, has something to release.
int32_t qel_mutex_error_code(int e) {
  switch (static_cast<wxMutexError>(e)) {
    case wxMUTEX_NO_ERROR: return QEL_OK;
    case wxMUTEX_INVALID: return QEL_ERR_NOT_READY;
    case wxMUTEX_DEAD_LOCK: return QEL_ERR_DEAD_LOCK;
    case wxMUTEX_BUSY: return QEL_ERR_BUSY;
    case wxMUTEX_UNLOCKED: return QEL_ERR_NOT_LOCKED;
    default: return QEL_ERR_FAILED;  // a mutex time-out included
  }
}

// The parameter is a plain int, as in the other conversions, so that the header can declare them
// without including the wxWidgets thread header. The cast restores the enumeration here.
int32_t qel_cond_error_code(int e) {
  switch (static_cast<wxCondError>(e)) {
    case wxCOND_NO_ERROR: return QEL_OK;
    case wxCOND_INVALID: return QEL_ERR_NOT_READY;
    case wxCOND_TIMEOUT: return QEL_ERR_TIMEOUT;
    default: return QEL_ERR_FAILED;
  }
}

int32_t qel_sema_error_code(int e) {
  switch (static_cast<wxSemaError>(e)) {
    case wxSEMA_NO_ERROR: return QEL_OK;
    case wxSEMA_INVALID: return QEL_ERR_NOT_READY;
    case wxSEMA_BUSY: return QEL_ERR_BUSY;
    case wxSEMA_TIMEOUT: return QEL_ERR_TIMEOUT;
    case wxSEMA_OVERFLOW: return QEL_ERR_MALFORMED;
    default: return QEL_ERR_FAILED;
  }
}

int32_t qel_thread_error_code(int e) {
  switch (static_cast<wxThreadError>(e)) {
    case wxTHREAD_NO_ERROR: return QEL_OK;
    case wxTHREAD_NO_RESOURCE: return QEL_ERR_NO_RESOURCE;
    case wxTHREAD_RUNNING: return QEL_ERR_ALREADY_RUNNING;
    default: return QEL_ERR_FAILED;
  }
}

// --- QelCriticalSection ---------------------------------------------------

QelCriticalSection::QelCriticalSection() : m_section(std::make_unique<wxCriticalSection>()) {}

// Defaulted here and not in the header, because unique_ptr needs the complete wxCriticalSection to
// delete it and the header only declares that name. The other mechanisms' destructors follow the
// same rule.
QelCriticalSection::~QelCriticalSection() = default;

int32_t QelCriticalSection::check() { return QEL_OK; }

int32_t QelCriticalSection::acquire(int32_t) {
  m_section->Enter();
  return QEL_OK;
}

int32_t QelCriticalSection::release() {
  m_section->Leave();
  return QEL_OK;
}

bool QelCriticalSection::try_acquire() { return m_section->TryEnter(); }

// --- QelMutex -------------------------------------------------------------

QelMutex::QelMutex() : m_mutex(std::make_unique<wxMutex>(wxMUTEX_DEFAULT)) {}

QelMutex::~QelMutex() = default;

int32_t QelMutex::check() { return m_mutex->IsOk() ? QEL_OK : QEL_ERR_FAILED; }

int32_t QelMutex::acquire(int32_t timeout_ms) {
  return qel_mutex_error_code(timeout_ms == 0 ? m_mutex->TryLock() : m_mutex->Lock());
}

int32_t QelMutex::release() { return qel_mutex_error_code(m_mutex->Unlock()); }

// --- QelSemaphore ---------------------------------------------------------

QelSemaphore::QelSemaphore(int initial_count, int max_count)
    : m_semaphore(std::make_unique<wxSemaphore>(initial_count, max_count)) {}

QelSemaphore::~QelSemaphore() = default;

int32_t QelSemaphore::check() { return m_semaphore->IsOk() ? QEL_OK : QEL_ERR_FAILED; }

int32_t QelSemaphore::acquire(int32_t timeout_ms) {
  // Zero takes the TryWait path, so an exhausted semaphore reports busy and not an expired
  // time-out. Below, every negative value waits without limit, not just -1, unlike in
  // QelSyncEvent.
  if (timeout_ms == 0) return qel_sema_error_code(m_semaphore->TryWait());
  if (timeout_ms < 0) return qel_sema_error_code(m_semaphore->Wait());
  return qel_sema_error_code(m_semaphore->WaitTimeout(static_cast<unsigned long>(timeout_ms)));
}

int32_t QelSemaphore::release() { return qel_sema_error_code(m_semaphore->Post()); }

// --- QelSyncEvent ---------------------------------------------------------

QelSyncEvent::QelSyncEvent(QelMutex& mutex) : m_condition(std::make_unique<wxCondition>(mutex.wx_mutex())) {}

QelSyncEvent::~QelSyncEvent() = default;

int32_t QelSyncEvent::check() { return m_condition->IsOk() ? QEL_OK : QEL_ERR_FAILED; }

int32_t QelSyncEvent::acquire(int32_t timeout_ms) {
  if (timeout_ms == -1) return qel_cond_error_code(m_condition->Wait());
  // Any other value, 0 included, is a bounded wait; a negative one other than
  // -1 waits no time at all.
  unsigned long ms = timeout_ms < 0 ? 0 : static_cast<unsigned long>(timeout_ms);
  return qel_cond_error_code(m_condition->WaitTimeout(ms));
}

// The mutex held again after a wait belongs to whoever locked the QelMutex. A QelLocker placed
// over the event therefore leaves that mutex locked when it unlocks.
int32_t QelSyncEvent::release() { return QEL_OK; }

int QelSyncEvent::signal_one() { return m_condition->Signal(); }

int QelSyncEvent::broadcast() { return m_condition->Broadcast(); }

// --- QelLocker ------------------------------------------------------------

int32_t QelLocker::lock(int32_t timeout_ms, int32_t retries) {
  // A failed check returns before m_code is written, so a fresh locker stays at not_held and its
  // destructor releases nothing.
  int32_t code = m_mechanism->check();
  if (qel_is_error(code)) return code;
  if (retries <= 0) {
    m_code = m_mechanism->acquire(timeout_ms);
    return m_code;
  }
  // With retries = 3 and a time-out of -1, up to four acquires run: this one, two more that only
  // try, and a last one that waits without limit. The first success ends the loop.
  code = m_mechanism->acquire(0);
  while (qel_is_error(code) && retries > 0) {
    // A yield: on Linux a zero-length sleep (wxThread::Sleep(0)) still waits
    // for the timer slack, some 50 microseconds.
    std::this_thread::yield();
    --retries;
    // The count is already lowered here, so 0 marks the final attempt, the one that may block.
    code = m_mechanism->acquire(retries > 0 ? 0 : timeout_ms);
  }
  m_code = code;
  return m_code;
}

void QelLocker::enter(int32_t retries) {
  // The code is read only by the assert, which disappears when NDEBUG is defined; the attribute
  // keeps that build free of an unused-variable warning.
  [[maybe_unused]] const int32_t code = lock(-1, retries);
  assert(!qel_is_error(code));
}

void QelLocker::unlock() {
  if (!qel_is_error(m_code)) {
    // Reset before the release, so that an explicit unlock followed by the destructor releases the
    // mechanism once and not twice.
    m_code = not_held;
    [[maybe_unused]] const int32_t code = m_mechanism->release();
    assert(!qel_is_error(code));
  }
}
