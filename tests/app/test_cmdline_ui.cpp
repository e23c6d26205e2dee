// The console user interface: questions answered through a pipe in a child
// process (nothing on standard output), messages and the log through the
// toolkit's message output, its place as the toolkit's log target, and the
// answers of other threads.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/msgout.h>

#include "app/app_cmdline_ui.h"
#include "app/app_test_output.h"
#include "documents/doc_app.h"
#include "tools/headless_app.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/vfs_user_settings.h"

namespace {

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

struct ChildRun {
  std::string out, err, results;
  int status = -1;
};

// Asks `questions` console questions of kNoYesCancel with default 1 in a
// child whose standard input is a pipe fed with `input` and then closed.
// Each answer comes back as a line "code answer remember description".
ChildRun ask_in_child(const std::string& input, int questions) {
  int in[2], out[2], err[2], res[2];
  ChildRun run;
  if (::pipe(in) || ::pipe(out) || ::pipe(err) || ::pipe(res)) return run;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1], res[0]}) ::close(fd);
    std::string report;
    {
      VqCmdLineUserInterface ui;
      for (int i = 0; i < questions; ++i) {
        int32_t answer = -1;
        bool remember = true;
        const QelError e = ui.ask_question(QEL_STR(u"Replace a.txt?"), &VqAnswerSets::kNoYesCancel, 1, &remember,
                                           answer, 0);
        const std::string description = qel_is_error(e.code()) ? utf8(QelError::get_thread_description().text.to_wx_string()) : "";
        report += std::to_string(e.code()) + " " + std::to_string(answer) + " " + (remember ? "1" : "0") + " " +
                  description + "\n";
      }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    (void)!::write(res[1], report.data(), report.size());
    ::_exit(0);
  }
  for (int fd : {in[0], out[1], err[1], res[1]}) ::close(fd);
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_all(out[0]);
  run.err = read_all(err[0]);
  run.results = read_all(res[0]);
  for (int fd : {out[0], err[0], res[0]}) ::close(fd);
  return run;
}

class RecordingTarget final : public wxLog {
 public:
  struct Record {
    wxLogLevel level;
    std::string text;
    wxLongLong_t stamp;
  };
  std::vector<Record> records;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override {
    records.push_back({level, utf8(message), info.timestampMS});
  }
};

}  // namespace

TEST(VqCmdLineUserInterface, ConsoleQuestionsThroughAPipe) {
  struct Row {
    const char* input;
    const char* result;
  } rows[] = {
      {"Y\n", "0 1 1 \n"},
      {"y\n", "0 1 0 \n"},
      {" n \n", "0 0 0 \n"},
      {"N", "0 0 1 \n"},  // the last line needs no line end
      {"c\n", "1004 2 0 \n"},
      {"maybe\n", "1002 2 0 QxDevCmdLineClient::ask_question\n"},
      {"\n", "1002 2 0 QxDevCmdLineClient::ask_question\n"},
      {"", "1001 2 0 \n"},
  };
  for (const Row& row : rows) {
    const ChildRun run = ask_in_child(row.input, 1);
    EXPECT_EQ(run.status, 0) << row.input;
    EXPECT_EQ(run.results, row.result) << "input '" << row.input << "'";
    EXPECT_EQ(run.out, "") << row.input;  // standard output carries patches and reports only
    // The answer is typed on the prompt's line: no line end after it.
    EXPECT_EQ(run.err, "Replace a.txt?(Y/N/C) [Y]") << row.input;
  }
  // A line longer than an answer may be fails as a whole: its rest does not
  // answer the next question.
  std::string long_line(300, 'Y');
  long_line += "\nY\n";
  const ChildRun run = ask_in_child(long_line, 2);
  EXPECT_EQ(run.results, "1002 2 0 QxDevCmdLineClient::ask_question\n0 1 1 \n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Replace a.txt?(Y/N/C) [Y]Replace a.txt?(Y/N/C) [Y]");
}

TEST(VqCmdLineUserInterface, DefaultAnswersWithoutAsking) {
  VqCmdLineUserInterface ui;
  CapturedOutput output;
  int32_t answer = -1;
  bool remember = false;
  // Questions disabled: the default, remembered, success; nothing shown.
  ui.set_questions_enabled(false);
  EXPECT_EQ(ui.ask_question(QEL_STR(u"Go?"), &VqAnswerSets::kNoYes, 0, &remember, answer, 0).code(), QEL_OK);
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(remember);
  // Another thread: the same, even with questions enabled.
  ui.set_questions_enabled(true);
  remember = false;
  std::thread worker([&] {
    (void)ui.ask_question(QEL_STR(u"Go?"), &VqAnswerSets::kNoYes, 1, &remember, answer, 0);
    EXPECT_EQ(ui.show_message(wxS("from a worker"), wxS(""), 4), 16);
  });
  worker.join();
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(remember);
  EXPECT_EQ(output.text, "");
}

TEST(VqCmdLineUserInterface, MessagesStatusAndTheLog) {
  CapturedOutput output;
  const wxDateTime when(16, wxDateTime::Dec, 2026, 9, 0, 0);
  {
    VqCmdLineUserInterface ui;
    EXPECT_EQ(ui.show_message(wxS("Saved."), wxS("caption"), 4), 16);
    ui.set_messages_enabled(false);
    EXPECT_EQ(ui.show_message(wxS("hidden"), wxS("caption"), 4), 16);
    EXPECT_EQ(output.text, "Saved.\n");
    output.text.clear();

    // Status texts are logged only when asked, as information.
    ui.set_status(wxS("not logged"), false);
    ui.set_status(wxS("status"), true);
    CombStorage<VqUILog::SLogEntry> pending;
    ui.get_ui_log()->copy_pending(pending);
    ASSERT_EQ(pending.count(), 1u);
    EXPECT_EQ(pending.get(0)->level, QEL_LOG_INFO);
    EXPECT_TRUE(pending.get(0)->context.empty());
    for (int i = 0; i < 3; ++i) ui.log_text(QEL_LOG_WARNING, wxS("again"), wxString(), when);
    // Suspended logging keeps nothing.
    ui.suspend_logging(true);
    EXPECT_FALSE(ui.is_logging_enabled());
    ui.log_text(QEL_LOG_ERROR, wxS("suspended"), wxString(), when);
    ui.suspend_logging(false);
    EXPECT_TRUE(ui.is_logging_enabled());
    // A resume without its suspension leaves logging on, and the next
    // suspension still counts.
    ui.suspend_logging(false);
    EXPECT_TRUE(ui.is_logging_enabled());
    ui.suspend_logging(true);
    EXPECT_FALSE(ui.is_logging_enabled());
    ui.suspend_logging(false);
    EXPECT_TRUE(ui.is_logging_enabled());
    ui.flush_log();
    const std::string stamp = utf8(when.FormatTime());
    EXPECT_NE(output.text.find(": status\n"), std::string::npos) << output.text;
    EXPECT_NE(output.text.find(stamp + ": again\nPrevious message was repeated 3 times, until " + stamp + "\n"),
              std::string::npos)
        << output.text;
    EXPECT_EQ(output.text.find("suspended"), std::string::npos);
    EXPECT_EQ(output.text.find("not logged"), std::string::npos);
    EXPECT_EQ(ui.get_ui_log()->pending_count(), 0u);
    output.text.clear();
    // Destruction writes what is still pending.
    ui.log_text(QEL_LOG_INFO, wxS("last words"), wxS("ctx"), when);
  }
  EXPECT_EQ(output.text, utf8(when.FormatTime()) + ": ctx: last words\n");
}

TEST(VqCmdLineUserInterface, TheActiveLogTargetDuringOutermostWork) {
  RecordingTarget* previous = new RecordingTarget;
  wxLog* before = wxLog::SetActiveTarget(previous);
  {
    VqCmdLineUserInterface ui;
    ui.begin_work(0);
    ui.begin_work(0);
    EXPECT_EQ(wxLog::GetActiveTarget(), &ui);
    EXPECT_EQ(ui.previous_log_target(), previous);
    ui.end_work();
    EXPECT_EQ(wxLog::GetActiveTarget(), &ui);  // only the outermost end restores

    // Records go to the standard-error log, and with forwarding on to the
    // previous target with their own level, when within the current level.
    wxLogRecordInfo info;
    info.timestampMS = 1'700'000'000'123;
    info.timestamp = static_cast<time_t>(info.timestampMS / 1000);
    ui.LogRecord(wxLOG_Warning, wxS("not forwarded"), info);
    ui.set_forward_logs(true);
    ui.LogRecord(wxLOG_Warning, wxS("warned"), info);
    const wxLogLevel level = wxLog::GetLogLevel();
    wxLog::SetLogLevel(wxLOG_Warning);
    ui.LogRecord(wxLOG_Message, wxS("above the level"), info);
    wxLog::SetLogLevel(level);
    ASSERT_EQ(previous->records.size(), 1u);
    EXPECT_EQ(previous->records[0].level, static_cast<wxLogLevel>(wxLOG_Warning));
    EXPECT_EQ(previous->records[0].text, "warned");
    EXPECT_EQ(previous->records[0].stamp, info.timestampMS);
    // Records do not join the UI log.
    EXPECT_EQ(ui.get_ui_log()->pending_count(), 0u);
    // Entries logged through the interface reach the previous target as
    // information, stamped with the entry's time, without the context.
    const wxDateTime when(16, wxDateTime::Dec, 2026, 9, 15, 30, 250);
    ui.log_text(QEL_LOG_ERROR, wxS("entry"), wxS("ctx"), when);
    ASSERT_EQ(previous->records.size(), 2u);
    EXPECT_EQ(previous->records[1].level, static_cast<wxLogLevel>(wxLOG_Info));
    EXPECT_EQ(previous->records[1].text, "entry");
    EXPECT_EQ(previous->records[1].stamp, when.GetValue().GetValue());
    ui.get_ui_log()->clear();

    ui.end_work();
    EXPECT_EQ(wxLog::GetActiveTarget(), previous);
    EXPECT_EQ(ui.work_depth(), 0);
    ui.end_work();  // one end too many changes nothing
    EXPECT_EQ(ui.work_depth(), 0);
  }
  wxLog::SetActiveTarget(before);
  delete previous;
}

namespace {

class CountingApp final : public QxHeadlessApp {
 public:
  void run_pending_runnables() override { ++runs; }
  int runs = 0;
};

}  // namespace

TEST(VqCmdLineUserInterface, KeepGoingRunsThePendingRunnables) {
  CountingApp app;
  VqCmdLineUserInterface ui(&app);
  EXPECT_TRUE(ui.keep_going());
  EXPECT_TRUE(ui.keep_going());
  EXPECT_EQ(app.runs, 2);
  // Another thread goes on without running them: they are the main
  // thread's.
  bool answer = false;
  std::thread([&] { answer = ui.keep_going(); }).join();
  EXPECT_TRUE(answer);
  EXPECT_EQ(app.runs, 2);
  VqCmdLineUserInterface alone;
  EXPECT_TRUE(alone.keep_going());
}
