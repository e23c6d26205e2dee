// The log of the abstract user interface: the level of a result code, and
// errors logged with their display text, the code's level, the detail and
// the time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/log.h>

#include "foundation/io/qel_user_interface.h"

namespace {

class Recording final : public VqUserInterface {
 public:
  struct Entry {
    int32_t level;
    std::string message, context;
    wxDateTime time;
  };
  bool keep_going() override { return true; }
  void begin_work(int32_t) override {}
  void end_work() override {}
  void log_text(int32_t level, const wxString& message, const wxString& context, const wxDateTime& time) override {
    entries.push_back({level, std::string(message.utf8_str()), std::string(context.utf8_str()), time});
  }
  std::vector<Entry> entries;
};

}  // namespace

TEST(VqUserInterface, LogLevelOfACode) {
  struct Row {
    int32_t code, level;
  } rows[] = {{QEL_OK, QEL_LOG_INFO},          {1, QEL_LOG_WARNING},           {999, QEL_LOG_WARNING},
              {-1, QEL_LOG_WARNING},           {QEL_ERR_FIRST, QEL_LOG_ERROR}, {QEL_ERR_CANCELED, QEL_LOG_ERROR},
              {2017, QEL_LOG_ERROR}};
  for (const Row& row : rows) EXPECT_EQ(log_level_for_code(row.code), row.level) << row.code;
  EXPECT_EQ(QEL_LOG_ERROR, 1);
  EXPECT_EQ(QEL_LOG_WARNING, 2);
  EXPECT_EQ(QEL_LOG_INFO, 5);
}

TEST(VqUserInterface, LogErrorAtTimeTakesTheThreadsDescription) {
  Recording ui;
  const wxDateTime when(15, wxDateTime::Dec, 2026, 21, 30, 5);
  (void)QelError(QEL_ERR_NOT_FOUND, u"the catalogue xyz is missing");
  ui.log_error_at_time(QEL_ERR_NOT_FOUND, "reading", when);
  ASSERT_EQ(ui.entries.size(), 1u);
  EXPECT_EQ(ui.entries[0].level, QEL_LOG_ERROR);
  EXPECT_NE(ui.entries[0].message.find("the catalogue xyz is missing"), std::string::npos) << ui.entries[0].message;
  EXPECT_EQ(ui.entries[0].context, "reading");
  EXPECT_TRUE(ui.entries[0].time == when);
  // A bare code: its own message.
  QelError::clear_thread_description();
  ui.log_error(QelSavedError(QelError(QEL_ERR_CANCELED)), wxString(), when);
  ASSERT_EQ(ui.entries.size(), 2u);
  EXPECT_EQ(ui.entries[1].level, QEL_LOG_ERROR);
  EXPECT_NE(ui.entries[1].message.find("Operation canceled by the user"), std::string::npos) << ui.entries[1].message;
}

TEST(VqUserInterface, QuestionsAndScalesByDefault) {
  Recording ui;
  int32_t answer = -1;
  bool remember = false;
  for (int32_t default_answer : {VQ_ANSWER_NEGATIVE, VQ_ANSWER_POSITIVE}) {
    remember = false;
    const QelError e = ui.ask_question(QEL_STR(u"Go on?"), nullptr, default_answer, &remember, answer, -1);
    EXPECT_EQ(e.code(), QEL_OK);
    EXPECT_EQ(answer, default_answer);
    EXPECT_TRUE(remember);
  }
  // No remember flag asked for is allowed.
  EXPECT_EQ(ui.ask_question(QEL_STR(u"Go on?"), nullptr, 1, nullptr, answer, 0).code(), QEL_OK);
  // Every scale is the root; popping it does nothing.
  EXPECT_EQ(ui.push_scale(0, 100, 0, 10), 0u);
  ui.pop_scale(0);
}

TEST(VqNoUserInterface, SilentDefaults) {
  VqNoUserInterface& global = vq_no_user_interface();
  EXPECT_EQ(&global, &vq_no_user_interface());
  EXPECT_TRUE(global.keep_going());
  EXPECT_TRUE(global.is_logging_enabled());
  int32_t answer = 0;
  bool remember = false;
  EXPECT_EQ(global.ask_question(QEL_STR(u"Replace?"), nullptr, 1, &remember, answer, 0).code(), QEL_OK);
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(remember);
  // A local instance stops the work once told to; the global one goes on.
  VqNoUserInterface local;
  local.set_yield_on_keep_going(false);
  local.set_keep_going(false);
  EXPECT_FALSE(local.keep_going());
  EXPECT_TRUE(global.keep_going());
  // As a runnable breaker it stops a wait at once.
  EXPECT_FALSE(static_cast<QelRunnableBreaker&>(local).wait_until([](void*) { return false; }, nullptr, -1));
}

namespace {

// Takes the toolkit's log entries of the calling (main) thread.
class LogCatcher final : public wxLog {
 public:
  LogCatcher() : m_previous(wxLog::SetActiveTarget(this)) {}
  ~LogCatcher() override { wxLog::SetActiveTarget(m_previous); }
  struct Entry {
    wxLogLevel level;
    std::string text;
    wxLongLong_t stamp;
  };
  std::vector<Entry> entries;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override {
    entries.push_back({level, std::string(message.utf8_str()), info.timestampMS});
  }

 private:
  wxLog* m_previous;
};

}  // namespace

TEST(VqNoUserInterface, LogsToTheToolkitWhileLoggingIsOn) {
  LogCatcher catcher;
  VqNoUserInterface silent;
  const wxDateTime when(1, wxDateTime::Mar, 2021, 10, 20, 30, 400);
  silent.log_text(QEL_LOG_WARNING, wxS("disk almost full"), wxString(), when);
  silent.log_text(QEL_LOG_INFO, wxS("copied"), wxS("a.txt"), wxDateTime());
  // A fatal level is logged as an error: the entry must not end the process.
  silent.log_text(QEL_LOG_FATAL, wxS("broken"), wxString(), when);
  silent.set_logging_enabled(false);
  silent.log_text(QEL_LOG_ERROR, wxS("dropped"), wxString(), when);
  wxLog::FlushActive();
  ASSERT_EQ(catcher.entries.size(), 3u);
  EXPECT_EQ(catcher.entries[0].level, static_cast<wxLogLevel>(wxLOG_Warning));
  EXPECT_EQ(catcher.entries[0].text, "disk almost full");
  EXPECT_EQ(catcher.entries[0].stamp, when.GetValue().GetValue());
  EXPECT_EQ(catcher.entries[1].level, static_cast<wxLogLevel>(wxLOG_Info));
  EXPECT_EQ(catcher.entries[1].text, "a.txt: copied");
  EXPECT_GT(catcher.entries[1].stamp, when.GetValue().GetValue());
  EXPECT_EQ(catcher.entries[2].level, static_cast<wxLogLevel>(wxLOG_Error));
}
