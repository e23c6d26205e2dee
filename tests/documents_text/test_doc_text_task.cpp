// The comparison task on the foundation's thread pool, with the test's
// thread as the event loop that the application's runnable handler feeds:
// the end event arrives there, a document that serves two activities is
// loaded once and listed twice, a stop request while loading gives
// QEL_ERR_CANCELED, and a document that throws still ends the task with
// its event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "documents/doc_comparison_task.h"
#include "documents/text/doc_text_document.h"
#include "foundation/concurrency/qel_thread.h"
#include "foundation/concurrency/qel_thread_pool.h"
#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"
#include "tests/documents_text/text_document_fixture.h"

namespace {

using namespace std::chrono_literals;

// The loop's queue: runnables handed to the application run on the test's
// thread when it turns the loop.
class LoopHandler final : public QelRunnableHandler {
 public:
  // Called from whichever thread hands the runnable over, so the lock guards the queue. Nothing
  // runs here; the runnable waits until turn() takes it.
  void submit(const QelSmartPtr<QelRunnable>& runnable) override {
    std::lock_guard<std::mutex> guard(lock);
    queue.push_back(runnable);
  }
  // Runs what is queued; false when nothing came within the limit.
  bool turn(std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Declared outside the locked block so that the runnable is run after the lock is released.
      // Run under the lock, a runnable that submits another would block on this non-recursive
      // mutex.
      QelSmartPtr<QelRunnable> next;
      {
        std::lock_guard<std::mutex> guard(lock);
        if (!queue.empty()) {
          next = queue.front();
          queue.pop_front();
        }
      }
      if (next) {
        bool more = false;
        // Whatever the runnable reports in more is ignored: each one taken from the queue is run
        // once and dropped.
        next->run(false, more, nullptr);
        return true;
      }
      // The limit is checked only after the queue was found empty, so a runnable already waiting
      // is run even with a limit of zero.
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  std::mutex lock;
  std::deque<QelSmartPtr<QelRunnable>> queue;
};

// Records the events without a lock. That works because the event is expected on the loop's
// thread, the same one that reads the fields after turn().
class EndWatcher final : public IQelRunnableWatcher {
 public:
  void on_runnable_event(QelWatchable* from, const QelRunnableEvent&) override {
    ++events;
    thread = qel_current_thread_id();
    source = from;
  }
  int events = 0;
  uint32_t thread = 0;
  // Kept only to compare its address with the task's; it is never dereferenced and holds no
  // reference.
  QelWatchable* source = nullptr;
};

// A text document whose loading misbehaves as the test asks.
class ProbeDocument final : public QxBivaneTextDocument {
 public:
  enum Mode { kThrow, kRaise, kWaitForStop };
  explicit ProbeDocument(Mode mode) : m_mode(mode) {}
  QelSavedError load_and_compare(VqUserInterface* ui) override {
    // Not a QelError, so it carries no code of its own; the test expects the task to end with
    // QEL_ERR_INCONSISTENT.
    if (m_mode == kThrow) throw std::runtime_error("not a QelError");
    if (m_mode == kRaise) throw QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"Item left.txt went missing"));
    // Set before the wait begins, so a test that sees it knows its stop request will arrive during
    // loading and not before it.
    loading = true;
    while (ui->keep_going()) std::this_thread::sleep_for(1ms);
    return QelSavedError(QelError(QEL_ERR_CANCELED));
  }
  // Static because the document is made inside the application, where the test has no pointer to
  // it; atomic because one thread sets it while another polls it. It outlives a single test, so it
  // is reset before use.
  static std::atomic<bool> loading;

 private:
  Mode m_mode;
};
std::atomic<bool> ProbeDocument::loading{false};

// The application: text documents over the task's options, made on the
// calling thread, and the loop's handler.
class TaskApp final : public QxHeadlessApp {
 public:
  QelRunnableHandler* get_runnable_handler() override { return &handler; }
  QxBivaneDocument* find_or_open_document(const QxBivaneDocumentSOptions& options,
                                          const QxBivaneDocumentSActivity& activity, bool reuse, bool registered,
                                          VqUserInterface* ui, SQxBivaneAllDocumentsOptions* all,
                                          SSourceCachedInformation*) override {
    // The task must ask for a new document that is not registered.
    EXPECT_FALSE(reuse);
    EXPECT_FALSE(registered);
    ++opened;
    // A probe of 1, for example, makes a ProbeDocument in mode kRaise, while -1 makes the plain
    // text document.
    QxBivaneTextDocument* document = probe >= 0 ? new ProbeDocument(ProbeDocument::Mode(probe))
                                                : new QxBivaneTextDocument;
    // Taken before initialise, so that a smart pointer made and dropped in there cannot bring the
    // count to zero. The reference is still held when the raw pointer is returned.
    document->add_reference();
    (void)document->initialise(this, options, nullptr, all, activity, 0, 0, ui);
    return document;
  }
  LoopHandler handler;
  std::atomic<int> opened{0};
  // Negative means no probe, since the modes count from 0. Set it before submitting the task, as
  // it is read without a lock while documents are opened.
  int probe = -1;
};

// Each test builds a task with make_task, which also registers the watcher, then submits it to the
// pool and turns the handler's loop on its own thread. A test that doesn't use run_to_end has to
// remove the watcher itself, because watcher_record belongs to the fixture.
class ComparisonTask : public TextDocumentFixture {
 protected:
  ComparisonTask() : TextDocumentFixture("bivane_task_") {}
  void SetUp() override {
    TextDocumentFixture::SetUp();
    pool = QelSmartPtr<QelThreadPool>(new QelThreadPool(-1, 2));
    // The options come from the base fixture, so its SetUp has to run first.
    task_app.all_documents_options = options.get();
  }
  void TearDown() override {
    // A test that left early through a failed ASSERT may still have its task in the pool, so the
    // stop is requested before the base fixture cleans up.
    pool->request_stop();
    TextDocumentFixture::TearDown();
  }

  QelSmartPtr<QxBivaneComparisonTask> make_task(const QxBivaneComparisonTask::ActivityList& activities) {
    QxBivaneDocumentSOptions document_options(3);
    // The two files differ in their second line only, b against c, which gives the comparison one
    // change to find.
    document_options.source(0).set_url(local(file("left.txt", "a\nb\n")).get());
    document_options.source(1).set_url(local(file("right.txt", "a\nc\n")).get());
    QelSmartPtr<QxBivaneComparisonTask> task(new QxBivaneComparisonTask);
    // Four different values, so that a mixed-up index shows: status(2) has to give 3.
    const int32_t status[4] = {1, 2, 3, 4};
    task->init(&task_app, document_options, options.get(), status, activities, QelDescStr());
    task->add_watcher(&watcher_record, task.get());
    return task;
  }
  // Submits the task and turns the loop until its end event.
  void run_to_end(const QelSmartPtr<QxBivaneComparisonTask>& task) {
    pool->submit(QelSmartPtr<QelRunnable>(task.get()));
    ASSERT_TRUE(task_app.handler.turn());
    EXPECT_EQ(watcher.events, 1);
    // Equal ids show that the event came through the loop and not directly from the pool's thread.
    EXPECT_EQ(watcher.thread, qel_current_thread_id());
    EXPECT_EQ(watcher.source, static_cast<QelWatchable*>(task.get()));
    EXPECT_TRUE(task->is_ended());
    task->remove_watcher(&watcher_record);
  }

  TaskApp task_app;
  QelSmartPtr<QelThreadPool> pool;
  EndWatcher watcher;
  QelWatcherBase watcher_record{&watcher};
};

QxBivaneDocumentSActivity activity(int32_t mode, int32_t format) {
  QxBivaneDocumentSActivity made;
  made.mode = mode;
  made.format = format;
  return made;
}

TEST_F(ComparisonTask, NoActivityStillPostsTheEvent) {
  auto task = make_task({});
  run_to_end(task);
  EXPECT_EQ(task->result().code(), QEL_OK);
  EXPECT_TRUE(task->documents().is_empty());
  EXPECT_EQ(task->status(2), 3);
}

TEST_F(ComparisonTask, ADocumentServingTwoActivitiesIsLoadedOnceAndListedTwice) {
  QxBivaneComparisonTask::ActivityList activities;
  activities.push_back(activity(QxBivaneDocumentSActivity::kView, QxBivaneDocumentSActivity::kNoFormat));
  activities.push_back(activity(QxBivaneDocumentSActivity::kExport, 3));
  auto task = make_task(activities);
  run_to_end(task);
  EXPECT_EQ(task->result().code(), QEL_OK);
  EXPECT_EQ(task_app.opened.load(), 1);
  ASSERT_EQ(task->documents().count(), 2u);
  // Both entries must point to the same object, not to two equal documents.
  EXPECT_EQ(task->documents().begin()->get(), (++task->documents().begin())->get());
  QelSmartPtr<QxBivaneDocument> found = task->find_document(activity(QxBivaneDocumentSActivity::kExport, 3));
  ASSERT_TRUE(found);
  auto* text = dynamic_cast<QxBivaneTextDocument*>(found.get());
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->state().differences_computed);
  // No merge was among the activities, so the lookup gives a null pointer.
  EXPECT_FALSE(task->find_document(activity(QxBivaneDocumentSActivity::kMerge, 0)));
}

TEST_F(ComparisonTask, AStopWhileLoadingCancelsTheRest) {
  task_app.probe = ProbeDocument::kWaitForStop;
  ProbeDocument::loading = false;
  QxBivaneComparisonTask::ActivityList activities;
  activities.push_back(activity(QxBivaneDocumentSActivity::kView, QxBivaneDocumentSActivity::kNoFormat));
  activities.push_back(activity(QxBivaneDocumentSActivity::kMerge, 0));
  auto task = make_task(activities);
  // Submitted by hand instead of through run_to_end, because the stop has to fall between the
  // submission and the turn of the loop.
  pool->submit(QelSmartPtr<QelRunnable>(task.get()));
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!ProbeDocument::loading && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(ProbeDocument::loading);
  task->request_stop();
  ASSERT_TRUE(task_app.handler.turn());
  EXPECT_EQ(watcher.events, 1);
  task->remove_watcher(&watcher_record);
  EXPECT_EQ(task->result().code(), QEL_ERR_CANCELED);
  // The merge activity is never opened after the stop, yet the document whose loading was
  // cancelled stays in the list.
  EXPECT_EQ(task_app.opened.load(), 1);
  EXPECT_EQ(task->documents().count(), 1u);
}

TEST_F(ComparisonTask, AThrowingDocumentStillEndsTheTaskWithItsEvent) {
  task_app.probe = ProbeDocument::kThrow;
  QxBivaneComparisonTask::ActivityList activities;
  activities.push_back(activity(QxBivaneDocumentSActivity::kView, QxBivaneDocumentSActivity::kNoFormat));
  auto task = make_task(activities);
  run_to_end(task);
  EXPECT_EQ(task->result().code(), QEL_ERR_INCONSISTENT);
}

// An error raised on the pool thread reaches the task's result with its
// own text, read on the loop's thread.
TEST_F(ComparisonTask, AnErrorRaisedWhileLoadingKeepsItsTextInTheResult) {
  task_app.probe = ProbeDocument::kRaise;
  QxBivaneComparisonTask::ActivityList activities;
  activities.push_back(activity(QxBivaneDocumentSActivity::kView, QxBivaneDocumentSActivity::kNoFormat));
  activities.push_back(activity(QxBivaneDocumentSActivity::kMerge, 0));
  auto task = make_task(activities);
  run_to_end(task);
  EXPECT_EQ(task->result().code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(utf8(task->result().get_message()), "Item left.txt went missing");
  // The same text has to survive the second route too, where a saved error is rebuilt from
  // get_result().
  EXPECT_EQ(utf8(QelSavedError(task->get_result()).get_message()), "Item left.txt went missing");
  // The first failure ends the activities.
  EXPECT_EQ(task_app.opened.load(), 1);
}

}  // namespace
