#pragma once
// The application of the folder comparisons that compare contents: item
// documents are equality tests (sizes, then MD5), counted while they live;
// worker runnables go to a pool of three threads, the others wait for the
// test's thread, which runs them when the document delivers events.
#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "documents/doc_bivane_document.h"
#include "documents/eqtest/doc_eqtest_type.h"
#include "foundation/concurrency/qel_thread_pool.h"
#include "tools/headless_app.h"

namespace folders_test {

// Worker runnables go to the pool; the rest (the end events) wait for the
// test's thread, which runs them when the document delivers events.
class PoolAndLoop final : public QelRunnableHandler {
 public:
  PoolAndLoop() : pool(new QelThreadPool(-1, 3)) {}
  ~PoolAndLoop() { pool->request_stop(); }
  void submit(const QelSmartPtr<QelRunnable>& runnable) override {
    if (runnable->runs_on_worker()) {
      pool->submit(runnable);
      return;
    }
    std::lock_guard<std::mutex> guard(lock);
    queue.push_back(runnable);
  }
  void run_queued() {
    for (;;) {
      QelSmartPtr<QelRunnable> next;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (queue.empty()) return;
        next = queue.front();
        queue.pop_front();
      }
      bool more = false;
      next->run(false, more, nullptr);
    }
  }
  QelSmartPtr<QelThreadPool> pool;
  std::mutex lock;
  std::deque<QelSmartPtr<QelRunnable>> queue;
};

// Counts the item documents alive: each made one is watched until it goes.
class LiveDocuments final : public IQelWatcher {
 public:
  // A document's end reaches its watchers as an event of kind 0.
  void on_event(QelWatcherBase*, const QelWatcherEvent& event) override {
    if (event.kind() != QelWatcherEvent::destroyed_kind) return;
    std::lock_guard<std::mutex> guard(lock);
    --alive;
  }
  void on_watched_destroyed(QelWatcherBase*) override {}
  void made(QxBivaneDocument* document) {
    std::lock_guard<std::mutex> guard(lock);
    ++alive;
    most = std::max(most, alive);
    records.push_back(std::make_unique<QelWatcherBase>(this));
    document->add_watcher(records.back().get(), document);
  }
  std::mutex lock;
  int alive = 0;
  int most = 0;
  std::vector<std::unique_ptr<QelWatcherBase>> records;
};

// Item documents are equality tests (sizes, then MD5), counted while alive.
class ComparingApp final : public QxHeadlessApp {
 public:
  QelRunnableHandler* get_runnable_handler() override { return &handler; }
  void run_pending_runnables() override { handler.run_queued(); }
  QxBivaneDocument* find_or_open_document(const QxBivaneDocumentSOptions& options,
                                          const QxBivaneDocumentSActivity& activity, bool, bool, VqUserInterface* ui,
                                          SQxBivaneAllDocumentsOptions* all, SSourceCachedInformation*) override {
    ++opened;
    if (options.document_type) ++typed;
    // As a type that refuses the contents: a source it cannot load.
    QxBivaneDocumentSOptions used;
    used = options;
    if (refuse_untyped && !options.document_type) used.source(0).set_url(refused_url.get());
    QxBivaneDocument* document = qx_equality_test_document_type().create_document();
    document->add_reference();
    live.made(document);
    (void)document->initialise(this, used, nullptr, all, activity, 0, 0, ui);
    return document;
  }
  // Set: a document asked for without a type reads refused_url (a missing
  // file) in place of its left side; one asked for by its type reads them.
  bool refuse_untyped = false;
  QxUrlPtr refused_url;
  std::atomic<int> typed{0};
  PoolAndLoop handler;
  std::atomic<int> opened{0};
  LiveDocuments live;
};

}  // namespace folders_test
