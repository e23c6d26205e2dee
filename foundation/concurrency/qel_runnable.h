#pragma once
// Runnables: reference-counted units of work that a worker thread, a runnable
// list or the caller runs in steps, and the signalers through which other
// parties learn, without polling, that a runnable ended or became ready.
//
// Signalers are held weakly by the lists that call them: a waiter may give up
// and drop its signaler while runnables still list it; a dead signaler is
// skipped. Signalers always run outside the runnable's lock, on the thread
// that caused the transition.
//
// A runnable destroyed before it ended signals its end signalers from its
// destructor. The value then passed is a dying object: signalers must not
// take a reference to it or call its virtual operations (is_dying tells).
#include <atomic>
#include <cstdint>

#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_locks.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/concurrency/qel_watched.h"

class QelRunnable;
class QelRunnableBreaker;

// --- Signalers ----------------------------------------------------------------

namespace Qel {

// Counts shared between a signaler and the weak references to it. The
// signaler holds the first weak count; the block goes with the last one.
struct SignalerControlBlock : RefCounted<SignalerControlBlock, RefForm::atomic, 1> {
  void add_weak() noexcept { ref_add(); }
  // True when this was the last weak count and the block is gone.
  bool drop_weak() noexcept { return ref_release(); }
  RefCount<RefForm::atomic, 0> strong_count;
};

// Signals that pass the object that signals (a runnable pointer).
template <class T>
struct SignalerTraitsObj {
  using argument_type = T*;
  using pointer_type = T*;
  static argument_type from_pointer(pointer_type p) { return p; }
};

// Signals that pass a constant reference to an event record.
template <class T>
struct SignalerTraitsConstRef {
  using argument_type = const T&;
  using pointer_type = const T*;
  static argument_type from_pointer(pointer_type p) { return *p; }
};

// Receiver of signals. A new signaler has strong count 0 until a counted
// pointer takes it; it dies when its last strong reference goes.
template <class Traits>
class Signaler {
 public:
  using argument_type = typename Traits::argument_type;
  using pointer_type = typename Traits::pointer_type;

  virtual void add_reference() { m_block->strong_count.add(); }
  virtual bool release() {
    return m_block->strong_count.release_owner(this);
  }
  virtual int32_t reference_count() const { return m_block->strong_count.load(); }
  virtual void signal(argument_type value) = 0;

  SignalerControlBlock* control_block() const { return m_block; }

  Signaler(const Signaler&) = delete;
  Signaler& operator=(const Signaler&) = delete;

 protected:
  template <RefForm, int32_t>
  friend class RefCount;
  Signaler() : m_block(new SignalerControlBlock) {}
  virtual ~Signaler() { drop_weak(m_block); }

 public:
  static void drop_weak(SignalerControlBlock* block) {
    if (block) (void)block->drop_weak();
  }

 private:
  SignalerControlBlock* m_block;
};

// A weak reference to a signaler, as signaler lists keep them.
template <class Traits>
class WeakSignalerRef {
 public:
  using SignalerType = Signaler<Traits>;

  WeakSignalerRef() = default;
  explicit WeakSignalerRef(SignalerType* signaler) : m_signaler(signaler) {
    if (signaler) {
      m_block = signaler->control_block();
      m_block->add_weak();
    }
  }
  WeakSignalerRef(const WeakSignalerRef& other) : m_block(other.m_block), m_signaler(other.m_signaler) {
    if (m_block) m_block->add_weak();
  }
  WeakSignalerRef(WeakSignalerRef&& other) noexcept
      : m_block(std::exchange(other.m_block, nullptr)), m_signaler(std::exchange(other.m_signaler, nullptr)) {}
  WeakSignalerRef& operator=(WeakSignalerRef other) noexcept {
    std::swap(m_block, other.m_block);
    std::swap(m_signaler, other.m_signaler);
    return *this;
  }
  ~WeakSignalerRef() { SignalerType::drop_weak(m_block); }

  // A strong reference when the signaler is still alive, else null.
  QelRefPtr<SignalerType> lock() const {
    if (!m_block || !m_block->strong_count.add_if_live()) return nullptr;
    return QelRefPtr<SignalerType>::adopt(m_signaler);
  }
  bool is_dead() const { return !m_block || m_block->strong_count.load() == 0; }
  SignalerType* signaler() const { return m_signaler; }

 private:
  SignalerControlBlock* m_block = nullptr;
  SignalerType* m_signaler = nullptr;
};

// A guarded list of weakly held signalers that follows one boolean state.
// One-shot lists drop their signalers once they have signalled them.
template <class Traits>
class SignalerList {
 public:
  using Ref = WeakSignalerRef<Traits>;
  using pointer_type = typename Traits::pointer_type;

  // Without an outside state the list follows its own state flag.
  SignalerList(QelLockingMechanism* lock, bool one_shot, std::atomic<bool>* state = nullptr)
      : m_lock(lock), m_one_shot(one_shot), m_state(state ? state : &m_own_state) {}
  SignalerList(const SignalerList&) = delete;
  SignalerList& operator=(const SignalerList&) = delete;

  // Registers the signaler unless the list is one-shot and the state is
  // already set; when the state is set and a value is given, signals it at
  // once (outside the lock).
  void add(const Ref& ref, pointer_type value) {
    QelLocker locker(m_lock);
    locker.enter();
    const bool state = m_state->load(std::memory_order_acquire);
    if (!(m_one_shot && state)) m_entries.push_back(ref);
    locker.unlock();
    if (state && value) {
      if (auto strong = ref.lock()) strong->signal(Traits::from_pointer(value));
    }
  }

  // Signals every live entry in registration order; `held` holds the lock
  // and is released before the first signaler runs.
  void signal_all(pointer_type value, QelLocker& held) {
    CQELList<Ref> entries;
    if (m_one_shot) {
      entries.swap(m_entries);
    } else {
      for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->is_dead()) {
          it = m_entries.erase(it);
        } else {
          entries.push_back(*it);
          ++it;
        }
      }
    }
    held.unlock();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (auto strong = it->lock()) strong->signal(Traits::from_pointer(value));
    }
  }

  // Stores the state; a change from false to true signals the entries.
  void set_state(bool state, pointer_type value) {
    QelLocker locker(m_lock);
    locker.enter();
    const bool was = m_state->exchange(state, std::memory_order_acq_rel);
    if (!was && state)
      signal_all(value, locker);
    else
      locker.unlock();
  }

  void clear() {
    QelLocker locker(m_lock);
    locker.enter();
    m_entries.clear();
  }

  uint32_t count() const {
    QelLocker locker(m_lock);
    locker.enter();
    return m_entries.count();
  }

 private:
  QelLockingMechanism* m_lock;
  bool m_one_shot;
  std::atomic<bool>* m_state;
  std::atomic<bool> m_own_state{false};
  CQELList<Ref> m_entries;
};

}  // namespace Qel

// An object held through a counted reference (add_reference and release
// first), as runnables may expose one.
class IQelCounted {
 public:
  virtual void add_reference() = 0;
  virtual bool release() = 0;

 protected:
  ~IQelCounted() = default;
};

// --- Runnables ----------------------------------------------------------------

class QelRunnable : public QelWatchable {
 public:
  using SignalerTraits = Qel::SignalerTraitsObj<QelRunnable>;
  using Signaler = Qel::Signaler<SignalerTraits>;
  using WeakSignalerRef = Qel::WeakSignalerRef<SignalerTraits>;
  using SignalerList = Qel::SignalerList<SignalerTraits>;

  QelRunnable();
  // Signals the end signalers when the runnable had not ended.
  virtual ~QelRunnable();

  QelRunnable(const QelRunnable&) = delete;
  QelRunnable& operator=(const QelRunnable&) = delete;

  // With step true performs one slice of the work and sets more when slices
  // remain; with step false runs to the end. The breaker may be null.
  virtual void run(bool step, bool& more, QelRunnableBreaker* breaker) = 0;
  // Whether the runnable runs on a worker thread rather than on the
  // user-interface thread.
  virtual bool runs_on_worker() { return false; }
  virtual bool is_started() { return m_started.load(std::memory_order_acquire); }
  virtual bool is_ready() { return m_ready.load(std::memory_order_acquire); }
  virtual void add_ready_signaler(const WeakSignalerRef& signaler);
  // Null in every runnable class.
  virtual void* get_extension() { return nullptr; }
  // The id (qel_current_thread_id) of the thread that may take the runnable
  // from a pool out of queue order.
  virtual void set_thread_tag(uint32_t id) { m_thread_tag.store(id, std::memory_order_release); }
  virtual uint32_t get_thread_tag() { return m_thread_tag.load(std::memory_order_acquire); }
  // Asks the work to stop early; nothing in the base.
  virtual void request_stop() {}
  virtual bool is_ended() { return m_ended.load(std::memory_order_acquire); }
  // The outcome of the work; success in the base.
  virtual QelError get_result() { return QelError(QEL_OK); }
  // An object the runnable holds; null in the base.
  virtual QelRefPtr<IQelCounted> get_held_object() { return nullptr; }
  // Whether signal_end is guaranteed when the work ends (waiters then block
  // on an end signaler instead of polling).
  virtual bool signals_end() { return false; }
  virtual void add_reference(int index) = 0;
  virtual bool release(int index) = 0;
  virtual int32_t reference_count(int index) = 0;
  // Counter 0, the holders' (what QelSmartPtr takes). A class that
  // overrides the indexed operations brings these in with a using-declaration.
  void add_reference() { add_reference(0); }
  bool release() { return release(0); }

  // Marks the runnable ended; the first time, signals every end signaler.
  // Always leaves the runnable ready.
  void signal_end();
  void add_end_signaler(const WeakSignalerRef& signaler);
  void set_ready(bool ready);
  // True once the runnable's destructor has begun.
  bool is_dying() const { return m_dying.load(std::memory_order_acquire); }

 protected:
  void set_started(bool started = true) { m_started.store(started, std::memory_order_release); }
  // Writes the ended flag directly, without the end signalers.
  void set_ended_flag(bool ended) { m_ended.store(ended, std::memory_order_release); }

 private:
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_ended{false};
  std::atomic<bool> m_ready{true};
  std::atomic<uint32_t> m_thread_tag{0};
  std::atomic<bool> m_dying{false};
  QelCriticalSection m_lock;
  SignalerList m_end_signalers{&m_lock, true, &m_ended};
  SignalerList m_ready_signalers{&m_lock, true, &m_ready};
};

// A runnable with a watcher list of its own.
using QelWatchedRunnable = QelWatchableForward<QelRunnable>;

// Single-counter reference counting: the index is ignored; the last release
// deletes the object.
template <class Base>
class QelSingleCounted : public Base, public Qel::RefCounted<QelSingleCounted<Base>> {
  using Counted = Qel::RefCounted<QelSingleCounted<Base>>;

 public:
  using Base::Base;
  using Base::add_reference;
  using Base::release;
  void add_reference(int) override { Counted::ref_add(); }
  bool release(int) override { return Counted::ref_release(); }
  int32_t reference_count(int) override { return Counted::ref_load(); }

 protected:
  friend Counted;
  ~QelSingleCounted() override = default;
};

// Two-level reference counting: counter 0 counts holders, counter 1 the
// object's lifetime. The first holder takes a lifetime reference; the last
// holder asks the work to stop and gives it back; the last lifetime
// reference deletes the object. Returns true when the index's counter
// reached zero.
template <class Base>
class QelTwoLevelCounted : public Base, public Qel::RefCounted<QelTwoLevelCounted<Base>> {
  using Life = Qel::RefCounted<QelTwoLevelCounted<Base>>;

 public:
  using Base::Base;
  using Base::add_reference;
  using Base::release;
  void add_reference(int index) override {
    if (index != 0 || m_holders.add() == 0) Life::ref_add();
  }
  bool release(int index) override {
    if (index == 0) {
      if (!m_holders.drop()) return false;
      this->request_stop();
      Life::ref_release();
      return true;
    }
    return Life::ref_release();
  }
  int32_t reference_count(int index) override { return index == 0 ? m_holders.load() : Life::ref_load(); }

 protected:
  friend Life;
  ~QelTwoLevelCounted() override = default;

 private:
  Qel::RefCount<Qel::RefForm::atomic, 0> m_holders;
};

// --- Semaphore end signaler, wait list --------------------------------------

// Posts its semaphore once per signal, whatever the value.
template <class Traits = Qel::SignalerTraitsObj<QelRunnable>>
class QelSemaphoreRunnableEndSignalerT : public Qel::Signaler<Traits> {
 public:
  QelSemaphoreRunnableEndSignalerT(int initial_count, int max_count) : m_semaphore(initial_count, max_count) {}
  // A semaphore at its maximum count has posts enough: one more is no loss.
  void signal(typename Traits::argument_type) override { static_cast<void>(m_semaphore.release()); }
  QelSemaphore& semaphore() { return m_semaphore; }

 private:
  QelSemaphore m_semaphore;
};

using QelSemaphoreRunnableEndSignaler = QelSemaphoreRunnableEndSignalerT<>;

class QelRunnableHandler;

// Keeps runnables until they signal, then hands each to the listener.
// Entries are keyed by the runnable's full address.
class QelRunnableWaitList : public QelRunnable::Signaler {
 public:
  using Registration = void (QelRunnable::*)(const QelRunnable::WeakSignalerRef&);

  explicit QelRunnableWaitList(QelRunnableHandler* listener = nullptr) : m_listener(listener) {}
  void set_listener(QelRunnableHandler* listener);

  // Keeps the runnable (replacing an entry for the same runnable), then
  // registers the wait list on it with the given operation:
  // &QelRunnable::add_end_signaler or &QelRunnable::add_ready_signaler.
  void add(const QelSmartPtr<QelRunnable>& runnable, Registration registration);
  // Hands the runnable to the listener when it is kept and a listener is
  // set. A dying runnable's entry is dropped without touching the runnable.
  void signal(QelRunnable* runnable) override;
  uint32_t count() const;

 protected:
  ~QelRunnableWaitList() override;

 private:
  mutable QelCriticalSection m_lock;
  CQELDictionary<QelRunnable*, QelSmartPtr<QelRunnable>> m_waiting;
  QelRunnableHandler* m_listener;
};

// --- Breakers -----------------------------------------------------------------

// The interface through which long waits ask whether to go on.
class QelRunnableBreaker {
 public:
  using Predicate = bool (*)(void* data);

  virtual bool keep_going() = 0;
  // True as soon as the predicate holds; false when the time-out runs out
  // (0 tests once, -1 has no limit) or keep_going turns false. Polls every ms.
  [[nodiscard]] virtual bool wait_until(Predicate predicate, void* data, int32_t timeout_ms);
  // Waits for every runnable to end; false as soon as keep_going is false.
  [[nodiscard]] virtual bool wait_for_runnables(QelRunnable* const* runnables, uint32_t count);
  // Acquires the mechanism, trying again on time-outs while keep_going.
  [[nodiscard]] virtual bool acquire(QelLockingMechanism* mechanism, int32_t timeout_ms);
  // wait_for_runnables on the runnables of the list (QelError QEL_ERR_NO_MEMORY
  // "FixedStorageS" when the array cannot be allocated).
  [[nodiscard]] bool wait_for_list(const CQELList<QelSmartPtr<QelRunnable>>& runnables);

 protected:
  ~QelRunnableBreaker() = default;
};

// Never breaks by itself: its owner clears the flag to stop.
class QelRunnableNoBreaker final : public QelRunnableBreaker {
 public:
  bool keep_going() override { return m_keep_going.load(std::memory_order_acquire); }
  void set_keep_going(bool keep_going) { m_keep_going.store(keep_going, std::memory_order_release); }

 private:
  std::atomic<bool> m_keep_going{true};
};

// True when the reference is null or the runnable has ended; false without a
// breaker; otherwise waits through the breaker (false when it stops or the
// time-out runs out), blocking on an end signaler when the runnable
// signals_end and there is no time-out, polling every ms otherwise.
[[nodiscard]] bool qel_wait_for_runnable(const QelSmartPtr<QelRunnable>& runnable, QelRunnableBreaker* breaker,
                           int32_t timeout_ms);

// --- Handlers, providers, runnable lists ---------------------------------------

// Takes runnables to run.
class QelRunnableHandler {
 public:
  virtual void submit(const QelSmartPtr<QelRunnable>& runnable) = 0;

 protected:
  ~QelRunnableHandler() = default;
};

// A source of runnables for worker tasks.
class QelRunnableProvider {
 public:
  virtual void add_reference() = 0;
  virtual bool release() = 0;
  virtual int32_t reference_count() = 0;
  // Moves the next runnable into `next` and returns true; otherwise reports
  // through `exhausted` whether more may come, and keeps `wake_up` to signal
  // when work arrives.
  [[nodiscard]] virtual bool take_next(QelSmartPtr<QelRunnable>& next, bool& exhausted,
                         const QelRefPtr<QelRunnable::Signaler>& wake_up) = 0;
  virtual void detach_consumer(const QelRefPtr<QelRunnable::Signaler>& wake_up) = 0;

 protected:
  ~QelRunnableProvider() = default;
};

// A runnable made of a FIFO queue of runnables. Its ended flag follows the
// queue: submit clears it, run sets it when it finds or leaves the queue
// empty.
class QelRunnableList : public QelWatchedRunnable,
                        public QelRunnableHandler,
                        public QelRunnableProvider,
                        public Qel::RefCounted<QelRunnableList> {
 public:
  // The two option bytes are kept; nothing reads them.
  explicit QelRunnableList(bool option_a = false, bool option_b = true);
  ~QelRunnableList() override;

  void run(bool step, bool& more, QelRunnableBreaker* breaker) override;
  void submit(const QelSmartPtr<QelRunnable>& runnable) override;
  [[nodiscard]] bool take_next(QelSmartPtr<QelRunnable>& next, bool& exhausted,
                 const QelRefPtr<QelRunnable::Signaler>& wake_up) override;
  void detach_consumer(const QelRefPtr<QelRunnable::Signaler>& wake_up) override;

  void add_reference(int) override { add_reference(); }
  bool release(int) override { return release(); }
  int32_t reference_count(int) override { return reference_count(); }
  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  int32_t reference_count() override { return ref_load(); }

  uint32_t queued_count() const;
  bool option_a() const { return m_option_a; }
  bool option_b() const { return m_option_b; }

 private:
  mutable QelCriticalSection m_queue_lock;
  CQELList<QelSmartPtr<QelRunnable>> m_queue;
  QelRefPtr<QelRunnable::Signaler> m_consumer;
  bool m_option_a;
  bool m_option_b;
  bool m_closed = false;
};

// --- Runnable events ------------------------------------------------------------

// The watcher event that runnables post when they finish.
class QelRunnableEvent : public QelWatcherEvent {
 public:
  static constexpr int32_t runnable_kind = 50;

  QelRunnableEvent() : QelWatcherEvent(runnable_kind) {}
  QelWatcherEvent* clone() const override { return new QelRunnableEvent(*this); }

 protected:
  QelRunnableEvent(const QelRunnableEvent&) = default;
};

// Watcher of runnables: runnable events go to on_runnable_event, other
// events (the destruction event included) are ignored.
class IQelRunnableWatcher : public IQelWatcher {
 public:
  void on_event(QelWatcherBase* record, const QelWatcherEvent& event) override;
  void on_watched_destroyed(QelWatcherBase*) override {}
  virtual void on_runnable_event(QelWatchable* source, const QelRunnableEvent& event) = 0;

 protected:
  ~IQelRunnableWatcher() = default;
};

// Delivers one event later: holds a passive record on the source and the
// event copy; its run notifies the source when it is still alive. A source
// destroyed on another thread meanwhile releases its watchers first in its
// destructor, as watched classes do (qel_notify_watched, qel_watch_link.h).
class QelWatchedEventRunnable : public QelSingleCounted<QelWatchedRunnable> {
 public:
  // Takes ownership of the event copy.
  QelWatchedEventRunnable(QelWatchable* source, QelWatcherEvent* event);
  ~QelWatchedEventRunnable() override;

  void run(bool step, bool& more, QelRunnableBreaker* breaker) override;
  // Whether the source is still alive.
  bool has_source() const { return m_source.is_attached(); }

 private:
  QelWatcherBase m_source;
  QelWatcherEvent* m_event;
};

// A two-level counted runnable without work: its run ends it at once. Made
// from an error it is born started and ended, and its result is that error
// with the description the thread had for it when it was made (the
// thread's description is left as it was). What an operation that finished
// at once hands to a caller that waits on a runnable.
class QelDummyRunnable : public QelTwoLevelCounted<QelWatchedRunnable> {
 public:
  QelDummyRunnable() = default;
  explicit QelDummyRunnable(const QelError& error);
  ~QelDummyRunnable() override { QelWatched::release_watchers(); }
  void run(bool step, bool& more, QelRunnableBreaker* breaker) override;
  // The kept error, its description installed as the thread's last one.
  QelError get_result() override { return QelError(m_result); }

 private:
  QelSavedError m_result;
};
