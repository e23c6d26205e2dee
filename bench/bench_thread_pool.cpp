// The thread pool against a plain queue: two std::threads serving a
// std::deque under a std::mutex and a std::condition_variable. The producer
// is the benchmark thread in every case.
//  - Throughput: a burst of 10 000 items submitted, then the producer yields
//    until every one has run.
//  - Latency: one item submitted to idle workers; the time from the submit
//    call to the start of its work.
// The main peer queues the very runnables the pool runs (counted pointers on
// heap-allocated runnables, run the same way), so that only the queue and
// its threads differ; a second peer queues std::function objects without any
// allocation, the cheapest work item a plain queue can have.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <wx/init.h>

#include "foundation/concurrency/qel_thread_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kBurst = 10000;

std::atomic<int64_t> g_done{0};
std::atomic<int64_t> g_start_ns{0};

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void wait_done(int64_t target) {
  while (g_done.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

void work(bool stamp) {
  if (stamp) g_start_ns.store(now_ns(), std::memory_order_relaxed);
  g_done.fetch_add(1, std::memory_order_release);
}

// The work item: one atomic increment.
class Increment : public QelSingleCounted<QelWatchedRunnable> {
 public:
  explicit Increment(bool stamp = false) : m_stamp(stamp) {}
  void run(bool, bool& more, QelRunnableBreaker*) override {
    more = false;
    work(m_stamp);
  }

 private:
  bool m_stamp;
};

// --- the plain queue ------------------------------------------------------------

template <class Item, class Run>
class PlainQueue {
 public:
  explicit PlainQueue(int threads) {
    for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { serve(); });
  }
  ~PlainQueue() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    for (auto& t : m_threads) t.join();
  }
  void submit(Item item) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(std::move(item));
    }
    m_cv.notify_one();
  }

 private:
  void serve() {
    for (;;) {
      Item item;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty()) return;
        item = std::move(m_queue.front());
        m_queue.pop_front();
      }
      Run()(item);
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Item> m_queue;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

struct RunRunnable {
  void operator()(QelSmartPtr<QelRunnable>& r) const {
    bool more = false;
    do r->run(true, more, nullptr);
    while (more);
  }
};
struct RunFunction {
  void operator()(std::function<void()>& f) const { f(); }
};

using RunnableQueue = PlainQueue<QelSmartPtr<QelRunnable>, RunRunnable>;
using FunctionQueue = PlainQueue<std::function<void()>, RunFunction>;

// --- submitters -------------------------------------------------------------------

struct Pool {
  static QelThreadPool& get() {
    static QelThreadPool* p = [] {
      auto* created = new QelThreadPool(3, 2);
      created->add_reference(0);
      return created;
    }();
    return *p;
  }
  static void submit(bool stamp) { get().submit(QelSmartPtr<QelRunnable>(new Increment(stamp))); }
};

struct PlainRunnables {
  static RunnableQueue& get() {
    static auto* q = new RunnableQueue(2);
    return *q;
  }
  static void submit(bool stamp) { get().submit(QelSmartPtr<QelRunnable>(new Increment(stamp))); }
};

struct PlainFunctions {
  static FunctionQueue& get() {
    static auto* q = new FunctionQueue(2);
    return *q;
  }
  static void submit(bool stamp) {
    get().submit([stamp] { work(stamp); });
  }
};

template <class Q>
void BM_Throughput(benchmark::State& state) {
  for (auto _ : state) {
    const int64_t target = g_done.load() + kBurst;
    for (int64_t i = 0; i < kBurst; ++i) Q::submit(false);
    wait_done(target);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

template <class Q>
void BM_Latency(benchmark::State& state) {
  std::vector<double> samples;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // the workers idle again
    const int64_t target = g_done.load() + 1;
    const int64_t submitted = now_ns();
    Q::submit(true);
    wait_done(target);
    const double seconds = double(g_start_ns.load() - submitted) * 1e-9;
    samples.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  // Scheduling delays of a busy machine make the mean noisy: the median and
  // the 90th percentile tell more.
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2] * 1e6;
  state.counters["p90_us"] = samples[samples.size() * 9 / 10] * 1e6;
}

BENCHMARK_TEMPLATE(BM_Throughput, Pool)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, PlainRunnables)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Throughput, PlainFunctions)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Latency, Pool)->UseManualTime()->Iterations(2000);
BENCHMARK_TEMPLATE(BM_Latency, PlainRunnables)->UseManualTime()->Iterations(2000);
BENCHMARK_TEMPLATE(BM_Latency, PlainFunctions)->UseManualTime()->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Pool::get().request_stop();
  return 0;
}
