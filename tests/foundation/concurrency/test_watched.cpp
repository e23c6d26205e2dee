// Watched objects: synchronous notification order and its safety against
// watchers that change the list or destroy the object, and posted events
// delivered through a runnable list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/concurrency/qel_watched.h"

namespace {

class Subject : public QelWatchedObject {
 public:
  ~Subject() override { QelWatched::release_watchers(); }
};

struct Log {
  std::vector<std::string> entries;
};

// A watcher that logs what it receives and runs an optional action.
class Spy final : public IQelWatcher {
 public:
  Spy(std::string label, Log& events) : name(std::move(label)), log(events), record(this) {}
  void on_event(QelWatcherBase* r, const QelWatcherEvent& event) override {
    EXPECT_EQ(r, &record);
    log.entries.push_back(name + ":" + std::to_string(event.kind()));
    if (action) action();
  }
  void attach(QelWatchable& subject) { subject.add_watcher(&record, &subject); }

  std::string name;
  Log& log;
  QelWatcher<Subject> record;
  std::function<void()> action;
};

class KindEvent : public QelWatcherEvent {
 public:
  explicit KindEvent(int32_t kind, std::string text = {}) : QelWatcherEvent(kind), payload(std::move(text)) {}
  QelWatcherEvent* clone() const override { return new KindEvent(*this); }
  std::string payload;

 protected:
  KindEvent(const KindEvent&) = default;
};

class PayloadSpy final : public IQelWatcher {
 public:
  void on_event(QelWatcherBase*, const QelWatcherEvent& event) override {
    auto* e = dynamic_cast<const KindEvent*>(&event);
    payloads.push_back(e ? e->payload : "<other>");
    thread = std::this_thread::get_id();
  }
  std::vector<std::string> payloads;
  std::thread::id thread;
};

void run_list(QelRunnableList& list) {
  bool more = false;
  list.run(false, more, nullptr);
  EXPECT_FALSE(more);
}

}  // namespace

TEST(QelWatched, NotifiesNewestFirst) {
  Log log;
  Subject s;
  Spy a("A", log), b("B", log), c("C", log);
  a.attach(s);
  b.attach(s);
  c.attach(s);
  s.notify(QelWatcherEvent(7));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"C:7", "B:7", "A:7"}));
  EXPECT_EQ(s.count_watchers(), 3u);
  EXPECT_EQ(c.record.get(), &s);
}

TEST(QelWatched, ListChangesDuringTheWalk) {
  // B removes itself / removes A (the next one) / adds D.
  {
    Log log;
    Subject s;
    Spy a("A", log), b("B", log), c("C", log);
    a.attach(s), b.attach(s), c.attach(s);
    b.action = [&] { s.remove_watcher(&b.record); };
    s.notify(QelWatcherEvent(1));
    s.notify(QelWatcherEvent(2));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"C:1", "B:1", "A:1", "C:2", "A:2"}));
    EXPECT_FALSE(b.record.is_attached());
  }
  {
    Log log;
    Subject s;
    Spy a("A", log), b("B", log), c("C", log);
    a.attach(s), b.attach(s), c.attach(s);
    b.action = [&] { a.record.detach(); };
    s.notify(QelWatcherEvent(1));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"C:1", "B:1"}));
  }
  {
    Log log;
    Subject s;
    Spy a("A", log), b("B", log), d("D", log);
    a.attach(s), b.attach(s);
    b.action = [&] {
      if (!d.record.is_attached()) d.attach(s);
    };
    s.notify(QelWatcherEvent(1));
    EXPECT_EQ(log.entries, (std::vector<std::string>{"B:1", "A:1"}));  // D joined after the walk's start
    s.notify(QelWatcherEvent(2));
    EXPECT_EQ(log.entries.back(), "A:2");
    EXPECT_EQ(log.entries.size(), 5u);
  }
}

TEST(QelWatched, ObjectDestroyedByAWatcherEndsTheWalk) {
  Log log;
  auto* s = new Subject;
  Spy a("A", log), b("B", log), c("C", log);
  a.attach(*s), b.attach(*s), c.attach(*s);
  c.action = [&] {
    if (s) {
      Subject* dying = s;
      s = nullptr;
      delete dying;
    }
  };
  Subject* raw = s;
  raw->notify(QelWatcherEvent(5));
  // C got 5, then everyone (C too) got the destruction event from
  // release_watchers; the walk for 5 stopped there.
  EXPECT_EQ(log.entries, (std::vector<std::string>{"C:5", "C:0", "B:0", "A:0"}));
  for (Spy* spy : {&a, &b, &c}) EXPECT_FALSE(spy->record.is_attached());
}

TEST(QelWatched, ThrowingWatcherDoesNotStopTheOthers) {
  Log log;
  Subject s;
  Spy a("A", log), b("B", log), c("C", log);
  a.attach(s), b.attach(s), c.attach(s);
  b.action = [] { throw std::runtime_error("watcher failed"); };
  c.action = [] { throw 42; };
  s.notify(QelWatcherEvent(3));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"C:3", "B:3", "A:3"}));
}

TEST(QelWatched, ReleaseAndRecordLifetimes) {
  Log log;
  {
    Subject empty;
    empty.release_watchers();  // nothing to tell
    EXPECT_FALSE(empty.has_records());
  }
  Spy a("A", log);
  QelWatcherBase passive;
  {
    Subject s;
    a.attach(s);
    s.add_watcher(&passive, &s);
    EXPECT_EQ(s.count_watchers(), 1u);  // the passive record is no watcher
    {
      Spy temporary("T", log);
      temporary.attach(s);
      EXPECT_EQ(s.count_watchers(), 2u);
    }  // a destroyed record detaches itself
    EXPECT_EQ(s.count_watchers(), 1u);
  }
  EXPECT_EQ(log.entries, (std::vector<std::string>{"A:0"}));
  EXPECT_FALSE(a.record.is_attached());
  EXPECT_FALSE(passive.is_attached());
  EXPECT_EQ(a.record.get(), nullptr);
}

TEST(QelWatched, GetWatchersKeepsALargeEnoughArray) {
  Log log;
  Subject s;
  Spy a("A", log), b("B", log);
  QelWatcherBase passive;
  a.attach(s), s.add_watcher(&passive, &s), b.attach(s);

  FixedStorage<QelWatcherBase*> records;
  ASSERT_TRUE(records.set_count(8));
  QelWatcherBase** allocation = records.data();
  EXPECT_TRUE(s.get_watchers(records));
  EXPECT_EQ(records.count(), 2u);
  EXPECT_EQ(records.data(), allocation);
  EXPECT_EQ(*records.item(0), &b.record);
  EXPECT_EQ(*records.item(1), &a.record);

  FixedStorage<QelWatcherBase*> small;
  EXPECT_TRUE(s.get_watchers(small));
  EXPECT_EQ(small.count(), 2u);

  Subject none;
  EXPECT_FALSE(none.get_watchers(small));
  EXPECT_EQ(small.count(), 0u);
}

TEST(QelWatched, MoveAndTakeOverKeepOrder) {
  Log log;
  Subject s, t, u;
  Spy a("A", log), b("B", log);
  a.attach(s), b.attach(s);
  s.move_watchers(&t);
  EXPECT_FALSE(s.has_records());
  EXPECT_EQ(a.record.get(), &t);
  t.notify(QelWatcherEvent(1));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"B:1", "A:1"}));

  u.take_over(t, &u);
  EXPECT_FALSE(t.has_records());
  EXPECT_EQ(b.record.get(), &u);
  log.entries.clear();
  u.notify(QelWatcherEvent(2));
  EXPECT_EQ(log.entries, (std::vector<std::string>{"B:2", "A:2"}));

  u.move_watchers(nullptr);  // detach only
  EXPECT_FALSE(a.record.is_attached());
  EXPECT_FALSE(b.record.is_attached());
}

TEST(QelWatched, PostedEventRunsThroughTheRunnableList) {
  QelSmartPtr<QelRunnableList> list(new QelRunnableList);
  Subject s;
  PayloadSpy spy;
  QelWatcherBase record(&spy);

  s.post_event(list.get(), KindEvent(9, "none"));  // no watcher yet: nothing queued
  EXPECT_EQ(list->queued_count(), 0u);

  s.add_watcher(&record, &s);
  s.post_event(list.get(), KindEvent(9, "first"));
  s.post_event(list.get(), KindEvent(9, "second"));
  EXPECT_EQ(list->queued_count(), 2u);
  EXPECT_TRUE(spy.payloads.empty());  // nothing delivered before the list runs

  std::thread runner([&] { run_list(*list); });
  const auto runner_id = runner.get_id();
  runner.join();
  EXPECT_EQ(spy.payloads, (std::vector<std::string>{"first", "second"}));  // event class kept by the copy
  EXPECT_EQ(spy.thread, runner_id);
  EXPECT_TRUE(list->is_ended());
  EXPECT_FALSE(QelWatchedEventRunnable(nullptr, nullptr).runs_on_worker());
}

TEST(QelWatched, PostedEventOfADeadSourceIsDropped) {
  QelSmartPtr<QelRunnableList> list(new QelRunnableList);
  PayloadSpy spy;
  QelWatcherBase record(&spy);
  {
    Subject s;
    s.add_watcher(&record, &s);
    s.post_event(list.get(), KindEvent(9, "late"));
  }
  spy.payloads.clear();  // the destruction event
  run_list(*list);       // the runnable finds its source gone and touches nothing
  EXPECT_TRUE(spy.payloads.empty());
}

TEST(QelWatched, NullRunnerIsRejected) {
  Subject s;
  PayloadSpy spy;
  QelWatcherBase record(&spy);
  s.add_watcher(&record, &s);
  try {
    s.post_event(nullptr, KindEvent(1));
    FAIL() << "no error";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INVALID_PARAMETER);
  }
}

// A worker posts while the owning thread runs the list, watches and
// unwatches: the source's list is shared between them.
TEST(QelWatched, PostingFromAWorkerWhileTheOwnerWatches) {
  QelSmartPtr<QelRunnableList> list(new QelRunnableList);
  auto* source = new Subject;
  PayloadSpy spy;
  QelWatcherBase record(&spy);
  source->add_watcher(&record, source);

  constexpr int kPosts = 2000;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < kPosts; ++i) source->post_event(list.get(), KindEvent(9, "x"));
    done = true;
  });
  Log log;
  while (!done) {
    {
      Spy transient("T", log);
      transient.attach(*source);
      bool more = false;
      list->run(true, more, nullptr);
    }
    source->notify(QelWatcherEvent(1));
  }
  worker.join();
  run_list(*list);
  EXPECT_EQ(std::count(spy.payloads.begin(), spy.payloads.end(), "x"), kPosts);

  // The queued runnables and their source die on two threads at once.
  for (int i = 0; i < 50; ++i) source->post_event(list.get(), KindEvent(9, "dropped"));
  std::thread killer([&] { delete source; });
  list.reset();
  killer.join();
  EXPECT_EQ(std::count(spy.payloads.begin(), spy.payloads.end(), "dropped"), 0);
}

// A posted event's delivery finds its source and starts the notification
// under one hold of the watch-link lock: a source whose last reference goes
// on another thread in between is not freed before the walk has its place
// (its release waits), so the delivery never reaches freed memory.
TEST(QelWatched, ASourceDestroyedElsewhereWaitsForTheDeliveryToStart) {
  class Source final : public QelWatchedObject {
   public:
    explicit Source(const std::function<void()>& entered) : m_entered(entered) {}
    ~Source() override { QelWatched::release_watchers(); }
    void notify(const QelWatcherEvent& event) override {
      if (event.kind() != QelWatcherEvent::destroyed_kind) m_entered();
      QelWatched::notify(event);
    }

   private:
    const std::function<void()>& m_entered;  // the test's, outliving the source
  };
  // Told from two threads: once the delivery lets the lock go around its
  // call, the destruction's walk may tell the spy at the same time.
  class LockedSpy final : public IQelWatcher {
   public:
    void on_event(QelWatcherBase*, const QelWatcherEvent& event) override {
      auto* e = dynamic_cast<const KindEvent*>(&event);
      const std::lock_guard<std::mutex> hold(lock);
      payloads.push_back(e ? e->payload : "<other>");
    }
    std::mutex lock;
    std::vector<std::string> payloads;
  };
  QelSmartPtr<QelRunnableList> list(new QelRunnableList);
  LockedSpy spy;
  QelWatcherBase record(&spy);
  std::thread killer;
  std::atomic<bool> destroyed{false};
  bool destroyed_before_the_walk = true;
  Source* source = nullptr;
  // Between the look-up and the walk, the source's destruction starts on
  // another thread; it must not end before the walk.
  const std::function<void()> entered = [&] {
    killer = std::thread([&] {
      delete source;
      destroyed = true;
    });
    for (int i = 0; i < 200 && !destroyed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    destroyed_before_the_walk = destroyed;
  };
  source = new Source(entered);
  source->add_watcher(&record, source);
  source->post_event(list.get(), KindEvent(9, "posted"));
  run_list(*list);
  killer.join();
  EXPECT_FALSE(destroyed_before_the_walk) << "the source was destroyed while its delivery was under way";
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(record.is_attached());
  // The posted event and the destruction's, in either order: the two walks
  // overlap while the spy is called.
  std::sort(spy.payloads.begin(), spy.payloads.end());
  EXPECT_EQ(spy.payloads, (std::vector<std::string>{"<other>", "posted"}));
}
