// The thread-safe wrapper: calls of eight threads reach the wrapped
// interface one at a time (the ThreadSanitizer build reports any overlap,
// since the recording interface keeps plain counters), workers never reach
// the wrapped keep_going and see the main thread's last answer, and the
// operations that are not passed on.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/io/qel_mt_user_interface.h"

namespace {

// Records calls in plain fields: only serialised callers may use it.
class Recording final : public VqUserInterface {
 public:
  bool keep_going() override {
    ++keep_going_calls;
    return answer;
  }
  void log_text(int32_t, const wxString& message, const wxString&, const wxDateTime&) override {
    ++logged;
    last_message = message;
  }
  void set_position(VqScale, int64_t position) override { total += position; }
  VqScale push_scale(VqScale, int64_t, int64_t, int64_t) override { return ++scales; }
  void pop_scale(VqScale) override { --scales; }
  QelError ask_question(const QelDescStr&, const VqAnswerSet*, int32_t default_answer, bool* remember,
                        int32_t& given, int32_t) override {
    ++questions;
    given = default_answer;
    if (remember) *remember = false;
    return QelError(QEL_OK);
  }
  int32_t show_message(const wxString&, const wxString&, int32_t style, int32_t) override { return style; }
  void set_status(const wxString&, bool) override { ++statuses; }
  void start_timing() override { ++timings; }
  void set_scale_object(VqScale, VqScaleObject*) override { ++objects; }
  void set_forward_logs(bool) override { ++forwards; }
  bool is_logging_enabled() const override { return true; }

  bool answer = true;
  int keep_going_calls = 0, logged = 0, scales = 0, questions = 0, statuses = 0, timings = 0, objects = 0,
      forwards = 0;
  int64_t total = 0;
  wxString last_message;
};

}  // namespace

TEST(VqMTUserInterface, EightThreadsOneAtATime) {
  Recording recording;
  VqMTUserInterface shared(&recording);
  EXPECT_EQ(recording.keep_going_calls, 1);  // the construction asks once

  // The main thread's answer is what the workers see.
  recording.answer = false;
  EXPECT_FALSE(shared.keep_going());
  EXPECT_EQ(recording.keep_going_calls, 2);

  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::vector<std::thread> workers;
  std::vector<int> stopped(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (!shared.keep_going()) ++stopped[t];
        shared.log_text(QEL_LOG_INFO, wxString::Format("thread %d", t), wxString(), wxDateTime::Now());
        const VqScale scale = shared.push_scale(0, 10, 0, 0);
        shared.set_position(scale, 1);
        shared.pop_scale(scale);
        int32_t answer = -1;
        bool remember = true;
        (void)shared.ask_question(QEL_STR(u"Go?"), nullptr, 1, &remember, answer, 0);
        EXPECT_EQ(answer, 1);
        EXPECT_TRUE(shared.is_logging_enabled());
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(stopped[t], kRounds) << t;
  EXPECT_EQ(recording.keep_going_calls, 2);  // workers never reached it
  EXPECT_EQ(recording.logged, kThreads * kRounds);
  EXPECT_EQ(recording.total, kThreads * kRounds);
  EXPECT_EQ(recording.scales, 0);
  EXPECT_EQ(recording.questions, kThreads * kRounds);
}

TEST(VqMTUserInterface, TheMainThreadAsksWhileWorkersRead) {
  Recording recording;
  VqMTUserInterface shared(&recording);
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  std::atomic<int> reads{0};
  for (int t = 0; t < 8; ++t)
    workers.emplace_back([&] {
      while (!done.load()) {
        (void)shared.keep_going();
        shared.set_position(0, 1);  // passed on, under the lock
        ++reads;
      }
    });
  constexpr int kAsks = 500;
  for (int i = 0; i < kAsks; ++i) {
    recording.answer = i % 2 == 0;
    EXPECT_EQ(shared.keep_going(), recording.answer);
  }
  recording.answer = false;
  EXPECT_FALSE(shared.keep_going());
  while (reads.load() < 64) std::this_thread::yield();
  done = true;
  for (std::thread& worker : workers) worker.join();
  // Only the main thread reached the wrapped keep_going: the construction,
  // its asks and the last one.
  EXPECT_EQ(recording.keep_going_calls, 1 + kAsks + 1);
  EXPECT_EQ(recording.total, reads.load());
  bool seen = true;
  std::thread([&] { seen = shared.keep_going(); }).join();
  EXPECT_FALSE(seen);
}

TEST(VqMTUserInterface, AWorkersAnswerStaysUntilTheMainThreadAsks) {
  Recording recording;
  VqMTUserInterface shared(&recording);
  recording.answer = false;  // the user cancelled, but nobody asked yet
  bool seen = false;
  std::thread([&] { seen = shared.keep_going(); }).join();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(shared.keep_going());  // the main thread asks
  std::thread([&] { seen = shared.keep_going(); }).join();
  EXPECT_FALSE(seen);
  recording.answer = true;
  std::thread([&] { seen = shared.keep_going(); }).join();
  EXPECT_FALSE(seen);
}

TEST(VqMTUserInterface, WhatIsNotPassedOn) {
  Recording recording;
  VqMTUserInterface shared(&recording);
  shared.set_status(wxS("status"), true);
  shared.start_timing();
  shared.set_scale_object(0, nullptr);
  shared.set_forward_logs(true);
  EXPECT_EQ(recording.statuses + recording.timings + recording.objects + recording.forwards, 0);
  EXPECT_TRUE(shared.forward_logs());  // on the wrapper itself
  // Passed on with the result.
  EXPECT_EQ(shared.show_message(wxS("t"), wxS("c"), 8), 8);
  // A toolkit record through the wrapper reaches the wrapped log_text.
  wxLog* before = wxLog::SetActiveTarget(&shared);
  wxLogWarning("%s", "recorded");
  wxLog::SetActiveTarget(before);
  EXPECT_EQ(recording.logged, 1);
  EXPECT_EQ(std::string(recording.last_message.utf8_str()), "recorded");

  // Without an interface it wraps the silent one.
  VqMTUserInterface silent;
  EXPECT_EQ(silent.wrapped(), &vq_no_user_interface());
  EXPECT_TRUE(silent.keep_going());
}
