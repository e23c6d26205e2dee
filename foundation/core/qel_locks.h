#pragma once
// The foundation's locking primitives and the scoped locker.
//
// Every lock of the system is one of the four mechanisms below, always taken
// through a QelLocker. Time-outs are in milliseconds: -1 waits without limit,
// 0 only tries. Results are foundation codes: below QEL_ERR_FIRST the lock is held.
#include <cstdint>
#include <memory>

// The wxWidgets primitives behind the mechanisms, kept out of this header.
class wxCriticalSection;
class wxMutex;
class wxSemaphore;
class wxCondition;

#include "foundation/core/qel_error_codes.h"

// Abstract locking mechanism (check, acquire, release in this order).
class QelLockingMechanism {
 public:
  virtual ~QelLockingMechanism() = default;
  // 0 when the primitive is usable, QEL_ERR_FAILED when it is not.
  [[nodiscard]] virtual int32_t check() = 0;
  // 0 when acquired, QEL_ERR_FIRST or more when not.
  [[nodiscard]] virtual int32_t acquire(int32_t timeout_ms) = 0;
  [[nodiscard]] virtual int32_t release() = 0;

  QelLockingMechanism() = default;
  QelLockingMechanism(const QelLockingMechanism&) = delete;
  QelLockingMechanism& operator=(const QelLockingMechanism&) = delete;
};

// Foundation codes for the results of wxWidgets' primitives: e is a
// wxMutexError, wxCondError, wxSemaError or wxThreadError value.
[[nodiscard]] int32_t qel_mutex_error_code(int e);
[[nodiscard]] int32_t qel_cond_error_code(int e);
[[nodiscard]] int32_t qel_sema_error_code(int e);
// Thread errors: no error 0, no resource QEL_ERR_NO_RESOURCE, already running
// QEL_ERR_ALREADY_RUNNING, else QEL_ERR_FAILED.
[[nodiscard]] int32_t qel_thread_error_code(int e);

// The common guard of shared state. It cannot time out: acquire enters
// whatever the time-out and always succeeds.
class QelCriticalSection : public QelLockingMechanism {
 public:
  QelCriticalSection();
  ~QelCriticalSection() override;
  [[nodiscard]] int32_t check() override;
  [[nodiscard]] int32_t acquire(int32_t timeout_ms) override;
  [[nodiscard]] int32_t release() override;
  // Enters only when no other thread holds the section (the holder enters
  // again); false without waiting otherwise.
  [[nodiscard]] bool try_acquire();

 private:
  std::unique_ptr<wxCriticalSection> m_section;
};

// A non-recursive mutex. A time-out of 0 only tries (QEL_ERR_BUSY when busy); any
// other time-out, a positive one included, blocks until the mutex is free.
class QelMutex : public QelLockingMechanism {
 public:
  QelMutex();
  ~QelMutex() override;
  [[nodiscard]] int32_t check() override;
  [[nodiscard]] int32_t acquire(int32_t timeout_ms) override;
  [[nodiscard]] int32_t release() override;

  // The underlying mutex, for conditions bound to it.
  wxMutex& wx_mutex() { return *m_mutex; }

 private:
  std::unique_ptr<wxMutex> m_mutex;
};

// A counting semaphore. acquire waits (-1), tries (0, QEL_ERR_BUSY when busy) or
// waits with a time-out (QEL_ERR_TIMEOUT when it expires); release posts (QEL_ERR_MALFORMED when the
// count would pass its maximum).
class QelSemaphore : public QelLockingMechanism {
 public:
  // A maximum of 0 means no maximum.
  explicit QelSemaphore(int initial_count = 0, int max_count = 0);
  ~QelSemaphore() override;
  [[nodiscard]] int32_t check() override;
  [[nodiscard]] int32_t acquire(int32_t timeout_ms) override;
  [[nodiscard]] int32_t release() override;

 private:
  std::unique_ptr<wxSemaphore> m_semaphore;
};

// A condition bound to the mutex of a QelMutex. Not a lock: acquire waits for
// a signal and must be called with the mutex held (it is released during the
// wait and held again on return); -1 waits without limit, any other time-out,
// 0 included, waits at most that long (QEL_ERR_TIMEOUT when it expires). release does
// nothing.
class QelSyncEvent : public QelLockingMechanism {
 public:
  explicit QelSyncEvent(QelMutex& mutex);
  ~QelSyncEvent() override;
  [[nodiscard]] int32_t check() override;
  [[nodiscard]] int32_t acquire(int32_t timeout_ms) override;
  [[nodiscard]] int32_t release() override;

  // Wake one waiter, or all of them; the wxWidgets result (a wxCondError)
  // unchanged.
  [[nodiscard]] int signal_one();
  [[nodiscard]] int broadcast();

 private:
  std::unique_ptr<wxCondition> m_condition;
};

// Scoped holder of a mechanism: {mechanism, result code}, QEL_ERR_NOT_HELD while not held.
// Leaving the scope, also by an exception, releases what it holds.
class QelLocker {
 public:
  static constexpr int32_t not_held = QEL_ERR_NOT_HELD;

  explicit QelLocker(QelLockingMechanism* mechanism) : m_mechanism(mechanism) {}
  explicit QelLocker(QelLockingMechanism& mechanism) : m_mechanism(&mechanism) {}
  ~QelLocker() { unlock(); }
  QelLocker(const QelLocker&) = delete;
  QelLocker& operator=(const QelLocker&) = delete;

  // Acquires the mechanism. With retries = 0 one acquire with the time-out;
  // with retries > 0 non-blocking attempts separated by yields, the last one
  // with the time-out. Returns (and stores) the last code.
  [[nodiscard]] int32_t lock(int32_t timeout_ms = -1, int32_t retries = 0);
  // lock (-1, retries) on a mechanism that cannot fail to be taken that way:
  // a critical section, or a mutex this thread does not hold. A failure is a
  // broken program, not a state to handle, and is asserted.
  void enter(int32_t retries = 0);
  // Releases the mechanism when it is held (a release that fails is a broken
  // program, asserted).
  void unlock();

  int32_t code() const { return m_code; }
  bool is_locked() const { return !qel_is_error(m_code); }

 private:
  QelLockingMechanism* m_mechanism;
  int32_t m_code = not_held;
};
