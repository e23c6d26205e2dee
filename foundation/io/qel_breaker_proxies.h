#pragma once
// Breakers that streams are given in place of the user interface's, so
// that a long read or write can be stopped without the interface hearing
// of the stream's progress: one drops the progress, the other sends it to
// a lock-free progress counter.
#include <cstdint>

#include "foundation/concurrency/qel_no_lock_progress.h"
#include "foundation/io/qel_io_desc.h"

// keep_going asks the given breaker (none: go on); progress goes nowhere.
class VqNoProgressBreakerProxy final : public CQELIODesc::Breaker {
 public:
  explicit VqNoProgressBreakerProxy(CQELIODesc::Breaker* breaker = nullptr) : m_breaker(breaker) {}
  bool keep_going() override { return !m_breaker || m_breaker->keep_going(); }
  void on_progress(uint64_t) override {}

 private:
  CQELIODesc::Breaker* m_breaker;
};

// keep_going asks the given breaker (none: go on); each progress becomes
// the counter's position. The proxy holds a reference on the counter.
class VqProgressBreakerProxyForNoLockProgress final : public CQELIODesc::Breaker {
 public:
  VqProgressBreakerProxyForNoLockProgress(CQELIODesc::Breaker* breaker, Qel::NoLockProgress* progress)
      : m_breaker(breaker), m_progress(progress) {
    if (m_progress) m_progress->add_reference();
  }
  ~VqProgressBreakerProxyForNoLockProgress() {
    if (m_progress) m_progress->release();
  }
  VqProgressBreakerProxyForNoLockProgress(const VqProgressBreakerProxyForNoLockProgress&) = delete;
  VqProgressBreakerProxyForNoLockProgress& operator=(const VqProgressBreakerProxyForNoLockProgress&) = delete;

  bool keep_going() override { return !m_breaker || m_breaker->keep_going(); }
  void on_progress(uint64_t position) override {
    if (m_progress) m_progress->set_position(position);
  }

 private:
  CQELIODesc::Breaker* m_breaker;
  Qel::NoLockProgress* m_progress;
};
