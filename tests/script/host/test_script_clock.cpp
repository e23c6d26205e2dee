// System.Clock under a headless event loop: identifiers, a timeout, an
// interval until cleared, timers due together, failures logged with their
// source name, clearing inside a run, stores dropped, and due times that a
// change of the local time does not move.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/io/qel_user_interface.h"
#include "script/host/qel_script_clock.h"
#include "script/qel_evaluator.h"
#include "script/qel_script_console.h"
#include "../script_test_util.h"

namespace {

using namespace std::chrono_literals;

class Recording final : public VqUserInterface {
 public:
  bool keep_going() override { return true; }
  void begin_work(int32_t) override {}
  void end_work() override {}
  void log_text(int32_t level, const wxString& message, const wxString&, const wxDateTime&) override {
    levels.push_back(level);
    messages.push_back(std::string(message.utf8_str()));
  }
  std::vector<int32_t> levels;
  std::vector<std::string> messages;
};

VqUserInterface* give_back(void* data) { return static_cast<VqUserInterface*>(data); }

void collect(void* data, const QelDescStr& line) {
  *static_cast<std::string*>(data) += utf8(line) + "\n";
}

// The console interpreter with the clock, an event loop of its own and a
// recording interface.
class ScriptClock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(wxAppConsole::GetInstance(), nullptr);
    m_loop.reset(wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
    ASSERT_TRUE(m_loop);
    m_activator = std::make_unique<wxEventLoopActivator>(m_loop.get());
    m_instance = qel_set_up_console_interpreter(&collect, &m_output);
    ASSERT_NE(m_instance, nullptr);
    m_instance->set_user_interface_provider(&give_back, &m_ui);
    ASSERT_EQ(qel_install_script_clock(*m_instance), 0);
  }
  void TearDown() override {
    qel_destroy_thread_interpreter();
    m_activator.reset();
    m_loop.reset();
  }

  std::string run(const char16_t* source) {
    m_output.clear();
    QelVariant this_value;
    this_value.set_object(m_instance->get_global_object());
    QelScriptFailure failure = run_script_text(QelDescStr(source), m_instance->scope_chain(), *m_instance, this_value);
    if (failure.code) return "<" + std::to_string(failure.code) + "> " + utf8(failure.message);
    return m_output;
  }

  // Runs the event loop for about the time.
  void pump(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) m_loop->DispatchTimeout(2);
  }
  // Runs it until the script's condition holds (at most a second).
  bool pump_until(const char16_t* condition) {
    const auto until = std::chrono::steady_clock::now() + 1s;
    const std::string test = "print(" + utf8(QelDescStr(condition)) + ")";
    const std::u16string source(test.begin(), test.end());
    while (std::chrono::steady_clock::now() < until) {
      if (run(source.c_str()) == "true\n") return true;
      m_loop->DispatchTimeout(2);
    }
    return false;
  }

  QelJavaScriptClock* clock() {
    QelVariant system, value;
    int32_t code = 0;
    m_instance->get_global_object()->get_member_value(code, SQelMemberName::from_name(QEL_STR(u"System")),
                                                      m_instance->stack(), system);
    system.object()->get_member_value(code, SQelMemberName::from_name(QEL_STR(u"Clock")), m_instance->stack(), value);
    return qel_object_cast<QelJavaScriptClock>(value.object());
  }

  std::unique_ptr<wxEventLoopBase> m_loop;
  std::unique_ptr<wxEventLoopActivator> m_activator;
  QelInterpreterInstance* m_instance = nullptr;
  Recording m_ui;
  std::string m_output;
};

}  // namespace

TEST_F(ScriptClock, TimeoutAndIntervalUntilCleared) {
  EXPECT_EQ(run(u"var C = System.Clock, t0 = new Date().getTime(), late = -1, n = 0, times = [];"
                u"var a = C.setTimeout(function () { late = new Date().getTime() - t0 }, 100);"
                u"var b = C.setInterval(function () { times.push(new Date().getTime() - t0);"
                u"  if (++n == 4) C.clearInterval(b) }, 50);"
                u"C.clearTimeout(b); C.clearInterval(a); print(a, b)"),
            "1 2\n");
  ASSERT_TRUE(pump_until(u"n == 4 && late >= 0"));
  pump(60ms);
  EXPECT_EQ(run(u"print(n, late >= 99, late < 400, times[0] >= 49, times[3] >= 199)"), "4 true true true true\n");
  EXPECT_EQ(clock()->timer_count(), 0u);
  EXPECT_EQ(clock()->source().event_count(), 0u);
  EXPECT_FALSE(clock()->source().timer().IsRunning());
  // Identifiers are never reused.
  EXPECT_EQ(run(u"print(C.setTimeout('n = 10'))"), "3\n");
  ASSERT_TRUE(pump_until(u"n == 10"));
  // A timer's function runs with the global object as its this.
  EXPECT_EQ(run(u"var self; C.setTimeout(function () { self = this }, 1); print(typeof self)"), "undefined\n");
  ASSERT_TRUE(pump_until(u"self !== undefined"));
  EXPECT_EQ(run(u"print(self === this)"), "true\n");
  EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(ScriptClock, FailuresAreLoggedAndTimersGoOn) {
  EXPECT_EQ(run(u"var k = 0, C = System.Clock;"
                u"C.setTimeout('var = ;');"
                u"var i = C.setInterval(function () { if (++k == 3) C.clearInterval(i); throw new Error('boom ' + k) }, 5);"
                u"C.setInterval('k.no.such', 1000); print('set')"),
            "set\n");
  ASSERT_TRUE(pump_until(u"k == 3"));
  pump(20ms);
  ASSERT_EQ(m_ui.messages.size(), 4u);
  EXPECT_NE(m_ui.messages[0].find("timeout script"), std::string::npos) << m_ui.messages[0];
  for (int k = 1; k <= 3; ++k)
    EXPECT_NE(m_ui.messages[k].find("boom " + std::to_string(k)), std::string::npos) << m_ui.messages[k];
  for (int32_t level : m_ui.levels) EXPECT_EQ(level, QEL_LOG_ERROR);
  // The interval of text still waits; a store into the clock is dropped.
  EXPECT_EQ(clock()->timer_count(), 1u);
  EXPECT_EQ(run(u"C.x = 1; C.setTimeout = null; print(C.x, typeof C.setTimeout, typeof C.toString, 'x' in C)"),
            "undefined function undefined false\n");
}

TEST_F(ScriptClock, TimersDueTogetherRunInOnePassAndClearingInsideARunIsHarmless) {
  EXPECT_EQ(run(u"var order = [], C = System.Clock, passes = [];"
                u"var a = C.setTimeout(function () { order.push('a'); C.clearTimeout(a); C.clearTimeout(e) }, 20);"
                u"var b = C.setTimeout(function () { order.push('b') }, 10);"
                u"var c = C.setTimeout(function () { order.push('c'); C.setTimeout(function () { order.push('d') }) });"
                u"var z = C.setInterval(function () { order.push('z') }, 0);"
                u"var e = C.setTimeout(function () { order.push('e') }, 10000); print(a, b, c, z, e)"),
            "1 2 3 4 5\n");
  // All four are due when the loop first runs: one pass runs each once,
  // the interval of 0 included (the timeout added during the pass may join
  // it when it falls due within the pass's millisecond).
  std::this_thread::sleep_for(30ms);
  const uint64_t before = clock()->source().passes();
  m_loop->DispatchTimeout(50);
  EXPECT_EQ(clock()->source().passes(), before + 1);
  EXPECT_EQ(run(u"print(order.sort().join('').replace('d', ''))"), "abcz\n");
  ASSERT_TRUE(pump_until(u"order.join('').indexOf('d') >= 0"));
  pump(10ms);
  EXPECT_EQ(run(u"C.clearInterval(z); var zs = order.join('').split('z').length - 1; print(zs > 2)"), "true\n");
  EXPECT_EQ(clock()->timer_count(), 0u);
  EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(ScriptClock, NativeFunctionsAndConversionFailures) {
  EXPECT_EQ(run(u"System.Clock.setTimeout(print, 1); print('set')"), "set\n");
  pump(20ms);
  EXPECT_EQ(m_output, "set\n\n");
  EXPECT_EQ(run(u"var bad = { toString: function () { throw new Error('no text') } };"
                u"try { System.Clock.setTimeout(bad, 1) } catch (e) { print(e.message) }"
                u"try { System.Clock.setTimeout('1', bad) } catch (e) { print(e.message) }"
                u"try { System.Clock.setTimeout.call({}, '1', 1) } catch (e) { print(e.name) }"),
            "no text\nno text\nTypeError\n");
  EXPECT_EQ(clock()->timer_count(), 0u);
  EXPECT_EQ(clock()->source().event_count(), 0u);
}

TEST(QelTimeEventSource, ALocalTimeChangeDoesNotMoveTheDueTimes) {
  ASSERT_NE(wxAppConsole::GetInstance(), nullptr);
  std::unique_ptr<wxEventLoopBase> loop(wxAppConsole::GetInstance()->GetTraits()->CreateEventLoop());
  wxEventLoopActivator activator(loop.get());
  struct Handler final : QelTimeEventHandler {
    bool on_time_event(QelTimeEventSource&, int32_t identifier) override {
      fired.push_back(identifier);
      return true;
    }
    std::vector<int32_t> fired;
  } handler;
  const char* saved = std::getenv("TZ");
  const std::string old_tz = saved ? saved : "";
  QelTimeEventSource source;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(source.add_event(60, &handler, true), 1);
  EXPECT_EQ(source.add_event(60, nullptr, true), 2);
  // Local time one hour earlier: a local-time schedule would wait an hour.
  setenv("TZ", "XYZ+1", 1);
  tzset();
  // The second event falls due a moment after the first and may come in the next pass.
  while ((handler.fired.empty() || source.event_count() != 0) && std::chrono::steady_clock::now() - start < 1s)
    loop->DispatchTimeout(2);
  const auto took = std::chrono::steady_clock::now() - start;
  if (saved)
    setenv("TZ", old_tz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_EQ(handler.fired, std::vector<int32_t>{1});
  EXPECT_GE(took, 59ms);
  EXPECT_LT(took, 500ms);
  EXPECT_EQ(source.event_count(), 0u);
  source.remove_event(7);
  EXPECT_EQ(source.add_event(1000, &handler, false), 3);
  source.remove_event(3);
  EXPECT_FALSE(source.timer().IsRunning());
}
