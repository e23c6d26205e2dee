#pragma once
// A counted holder of one lock: the locker handed out with a result that
// must keep a lock taken for as long as the caller holds the result (a
// cached folder handed out under its cache's lock). Its state code is
// QEL_ERR_NOT_HELD while it does not hold the lock; the release that drops
// the last reference unlocks when it holds it.
#include <cstdint>

#include "foundation/core/qel_locks.h"
#include "foundation/core/qel_ref_count.h"

class QelSmartLocker : public QelLocker {
 public:
  // Locked at once (waiting without limit) when asked; a critical section
  // or a mutex this thread does not hold cannot fail to be taken so.
  QelSmartLocker(QelLockingMechanism& mechanism, bool locked) : QelLocker(mechanism) {
    if (locked) enter();
  }
  QelSmartLocker(const QelSmartLocker&) = delete;
  QelSmartLocker& operator=(const QelSmartLocker&) = delete;

  virtual void add_reference() { m_count.add(); }
  virtual void release() {
    if (m_count.drop()) delete this;
  }
  int32_t reference_count() const noexcept { return m_count.load(); }

 protected:
  // Only the last release deletes; the base's destructor unlocks.
  virtual ~QelSmartLocker() = default;

 private:
  Qel::RefCount<Qel::RefForm::atomic, 0> m_count;
};
