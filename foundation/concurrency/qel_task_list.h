// Waiting for a list of runnables to end: the end signaler that counts them,
// and the dependencies that keep a dependent runnable unready until every
// runnable it depends on has ended.
//
// A runnable that others may hold weakly keeps its holders' count in a count
// block (QelBlockCounted); a QelWeakRunnableRef reaches it only while that
// count is above 0, so a runnable still in its constructor (count 0) or
// already released is never touched.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_locks.h"

// A weak reference to a runnable whose holders' count lives in a count block.
class QelWeakRunnableRef {
 public:
  QelWeakRunnableRef() = default;
  QelWeakRunnableRef(QelRunnable* runnable, Qel::SignalerControlBlock* block) : m_block(block), m_runnable(runnable) {
    if (m_block) m_block->add_weak();
  }
  QelWeakRunnableRef(const QelWeakRunnableRef& other) : QelWeakRunnableRef(other.m_runnable, other.m_block) {}
  QelWeakRunnableRef(QelWeakRunnableRef&& other) noexcept
      : m_block(std::exchange(other.m_block, nullptr)), m_runnable(std::exchange(other.m_runnable, nullptr)) {}
  QelWeakRunnableRef& operator=(QelWeakRunnableRef other) noexcept {
    std::swap(m_block, other.m_block);
    std::swap(m_runnable, other.m_runnable);
    return *this;
  }
  ~QelWeakRunnableRef() { QelRunnable::Signaler::drop_weak(m_block); }

  // A counted reference while the runnable's count is above 0, else null.
  QelRefPtr<QelRunnable> lock() const {
    if (!m_block || !m_block->strong_count.add_if_live()) return nullptr;
    return QelRefPtr<QelRunnable>::adopt(m_runnable);
  }
  bool is_alive() const { return m_block && m_block->strong_count.load() > 0; }

 private:
  Qel::SignalerControlBlock* m_block = nullptr;
  QelRunnable* m_runnable = nullptr;
};

// Counter 0 of the runnable (its holders) lives in a count block shared with
// its weak references; the last release deletes the runnable. The other
// counters answer the same count.
template <class Base>
class QelBlockCounted : public Base {
 public:
  using Base::Base;
  using Base::add_reference;
  using Base::release;
  void add_reference(int) override { m_block->strong_count.add(); }
  bool release(int) override { return m_block->strong_count.release_owner(this); }
  int32_t reference_count(int) override { return m_block->strong_count.load(); }
  QelWeakRunnableRef weak_reference() { return QelWeakRunnableRef(this, m_block); }

 protected:
  template <Qel::RefForm, int32_t>
  friend class Qel::RefCount;
  ~QelBlockCounted() override { QelRunnable::Signaler::drop_weak(m_block); }

 private:
  Qel::SignalerControlBlock* m_block = new Qel::SignalerControlBlock;
};

// Counts the runnables it is the end signaler of and the ends it received;
// the first time every registered runnable has ended it calls all_ended,
// which signals the waiter. Counted like every signaler (created at 0, the
// last release deletes it); the runnables hold it weakly, so it must be held
// by a counted reference while ends are to reach it.
class QelTaskListEndSignaler : public QelRunnable::Signaler {
 public:
  QelTaskListEndSignaler() = default;

  // Counts one runnable more, then registers as its end signaler (an ended
  // runnable signals at once); with keep, holds a reference to it until
  // this signaler goes.
  void add(QelRunnable* runnable, bool keep);
  // Counts one end; when the ended count first reaches the registered
  // count, calls all_ended with the runnable that ended last.
  void signal(QelRunnable* runnable) override;
  // Signalled once (with the runnable that ended last) when every
  // registered runnable has ended; a waiter set after that is signalled at
  // once, with no runnable.
  void set_waiter(const QelRunnable::WeakSignalerRef& waiter);

  uint32_t registered_count() const { return m_registered.load(std::memory_order_acquire); }
  uint32_t ended_count() const { return m_ended.load(std::memory_order_acquire); }
  // True once all_ended has been called.
  bool has_all_ended() const { return m_notified.load(std::memory_order_acquire); }

 protected:
  ~QelTaskListEndSignaler() override;
  // Signals the waiter, if any.
  virtual void all_ended(QelRunnable* last);

 private:
  mutable QelCriticalSection m_lock;
  std::atomic<uint32_t> m_registered{0};
  std::atomic<uint32_t> m_ended{0};
  std::atomic<bool> m_notified{false};
  QelRunnable::WeakSignalerRef m_waiter;
  // Set under the lock when all_ended took the waiter: a waiter set later
  // is signalled by set_waiter, so each waiter is signalled once.
  bool m_waiter_reached = false;
  std::vector<QelSmartPtr<QelRunnable>> m_kept;
};

// The runnables a dependent runnable waits for: made while the dependent is
// alive, it clears the dependent's ready flag; once every registered
// runnable has ended it sets the flag again. A dependent that is not alive
// (still in its constructor, or empty) is left as it is.
class QelRunnableDependencies : public QelTaskListEndSignaler {
 public:
  explicit QelRunnableDependencies(QelWeakRunnableRef dependent = {});

 protected:
  ~QelRunnableDependencies() override = default;
  void all_ended(QelRunnable* last) override;

 private:
  QelWeakRunnableRef m_dependent;
};
