#pragma once
// A flag that says whether something made on first use (a compiled
// pattern, a filled filter) is ready: one thread sets it once the thing is
// made, while others may test it; a copy takes the value. The making
// itself goes under a lock of its user's (QelReadyFlag::make).
#include <atomic>
#include <mutex>

class QelReadyFlag {
 public:
  explicit QelReadyFlag(bool ready = false) noexcept : m_ready(ready) {}
  QelReadyFlag(const QelReadyFlag& other) noexcept : m_ready(other.get()) {}
  QelReadyFlag& operator=(const QelReadyFlag& other) noexcept {
    set(other.get());
    return *this;
  }
  QelReadyFlag& operator=(bool ready) noexcept {
    set(ready);
    return *this;
  }

  bool get() const noexcept { return m_ready.load(std::memory_order_acquire); }
  void set(bool ready) noexcept { m_ready.store(ready, std::memory_order_release); }
  explicit operator bool() const noexcept { return get(); }

  // Runs make under lock unless the flag is set, the flag tested again
  // under the lock: make sets it (or leaves it clear to be called again).
  template <class Make>
  void make_once(std::mutex& lock, Make&& make) const {
    if (get()) return;
    const std::lock_guard<std::mutex> held(lock);
    if (!get()) make();
  }

 private:
  std::atomic<bool> m_ready;
};
