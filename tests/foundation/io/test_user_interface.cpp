// The log of the abstract user interface: the level of a result code, and
// errors logged with their display text, the code's level, the detail and
// the time.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <wx/log.h>

#include "foundation/io/qel_user_interface.h"

namespace {

// Stores what log_error_at_time and log_error hand to log_text, so the tests can read level, text,
// context and time one by one. The override does not call the base, so these entries are neither
// kept in a UI log nor forwarded.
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
  // The strings are converted to UTF-8 so that they can be compared with literals and printed by a
  // failing check; the time is stored as it came.
  void log_text(int32_t level, const wxString& message, const wxString& context, const wxDateTime& time) override {
    entries.push_back({level, std::string(message.utf8_str()), std::string(context.utf8_str()), time});
  }
  std::vector<Entry> entries;
};

}  // namespace

// The rows sit at the edges of the mapping: QEL_OK alone is information, 1, 999 and the negative
// -1 are warnings, and codes from QEL_ERR_FIRST on are errors.
TEST(VqUserInterface, LogLevelOfACode) {
  struct Row {
    int32_t code, level;
  } rows[] = {{QEL_OK, QEL_LOG_INFO},          {1, QEL_LOG_WARNING},           {999, QEL_LOG_WARNING},
              {-1, QEL_LOG_WARNING},           {QEL_ERR_FIRST, QEL_LOG_ERROR}, {QEL_ERR_CANCELED, QEL_LOG_ERROR},
              {2017, QEL_LOG_ERROR}};
  for (const Row& row : rows) EXPECT_EQ(log_level_for_code(row.code), row.level) << row.code;
  // Pins the numbers themselves, since entries carry the level as a plain int32_t. Among these
  // three a smaller number means a more severe entry.
  EXPECT_EQ(QEL_LOG_ERROR, 1);
  EXPECT_EQ(QEL_LOG_WARNING, 2);
  EXPECT_EQ(QEL_LOG_INFO, 5);
}

// log_error_at_time receives a code, a context and a time, but no text. The text comes from the
// description which constructing the discarded QelError leaves with the thread, so that
// construction has to come first.
TEST(VqUserInterface, LogErrorAtTimeTakesTheThreadsDescription) {
  Recording ui;
  const wxDateTime when(15, wxDateTime::Dec, 2026, 21, 30, 5);
  (void)QelError(QEL_ERR_NOT_FOUND, u"the catalogue xyz is missing");
  ui.log_error_at_time(QEL_ERR_NOT_FOUND, "reading", when);
  ASSERT_EQ(ui.entries.size(), 1u);
  EXPECT_EQ(ui.entries[0].level, QEL_LOG_ERROR);
  // A search instead of an equality check, because the display text may hold more than the
  // description.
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
  // Both answers are tried so that a fixed answer would fail in one round. The flag is reset each
  // time, or the true of the first round would satisfy the second.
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

// The state changes are made on a local object, because the global one is shared by every caller
// of vq_no_user_interface() and would stay changed for later tests.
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
  // The refused prompt is a bare 1091 without the text of an earlier error.
  (void)QelError(QEL_ERR_FAILED, QEL_STR(u"stale words"));
  int32_t index = 0;
  // The returned error is saved at once, so that the code and message checked below belong to this
  // refusal. The error built just before has left "stale words" as bait.
  const QelSavedError refused(local.prompt_text_in_combo(QEL_STR(u"p"), wxArrayString(), index, QEL_STR(u"t"), 0,
                                                         nullptr));
  EXPECT_EQ(refused.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(std::string(refused.get_message().to_wx_string().utf8_str()).find("stale"), std::string::npos);
}

namespace {

// A toolkit log target that records its records and tells when it is deleted.
class Target : public wxLog {
 public:
  explicit Target(bool* deleted = nullptr) : m_deleted(deleted) {}
  // Reporting through an outside flag lets a test learn of the deletion without touching the dead
  // object. The flag must therefore outlive the target.
  ~Target() override {
    if (m_deleted) *m_deleted = true;
  }
  struct Record {
    wxLogLevel level;
    std::string text;
    // Milliseconds since the epoch, the same count wxDateTime::GetValue() gives, so the two can be
    // compared directly.
    wxLongLong_t stamp;
  };
  std::vector<Record> records;

 protected:
  // Overrides the wxLog step that runs before a time stamp or level prefix is added to the text,
  // so the message arrives bare and the time comes separately in info.
  void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override {
    records.push_back({level, std::string(message.utf8_str()), info.timestampMS});
  }

 private:
  bool* m_deleted;
};

// Takes the toolkit's log entries of the calling (main) thread.
class LogCatcher final : public Target {
 public:
  // SetActiveTarget returns the target it replaces. The base and the entries reference are
  // initialized before m_previous, so the object can already take records when it is installed.
  LogCatcher() : m_previous(wxLog::SetActiveTarget(this)) {}
  // The catcher lives on the stack, so it must be taken out of the toolkit before it dies, or
  // wxLog would keep a pointer to a dead object.
  ~LogCatcher() override { wxLog::SetActiveTarget(m_previous); }
  // Another name for the inherited records, not a second list.
  std::vector<Record>& entries = records;

 private:
  wxLog* m_previous;
};

}  // namespace

TEST(VqNoUserInterface, LogsToTheToolkitWhileLoggingIsOn) {
  LogCatcher catcher;
  VqNoUserInterface silent;
  // The 400 milliseconds make the stamp comparison below fail if the time is cut to whole seconds.
  const wxDateTime when(1, wxDateTime::Mar, 2021, 10, 20, 30, 400);
  silent.log_text(QEL_LOG_WARNING, wxS("disk almost full"), wxString(), when);
  // A default-constructed wxDateTime is invalid. The entry is expected to get a usable stamp
  // instead, which the check against the 2021 time shows.
  silent.log_text(QEL_LOG_INFO, wxS("copied"), wxS("a.txt"), wxDateTime());
  // A fatal level is logged as an error: the entry must not end the process.
  silent.log_text(QEL_LOG_FATAL, wxS("broken"), wxString(), when);
  silent.set_logging_enabled(false);
  silent.log_text(QEL_LOG_ERROR, wxS("dropped"), wxString(), when);
  wxLog::FlushActive();
  ASSERT_EQ(catcher.entries.size(), 3u);
  // The cast gives both sides the type wxLogLevel, as the toolkit's level constants are
  // enumerators.
  EXPECT_EQ(catcher.entries[0].level, static_cast<wxLogLevel>(wxLOG_Warning));
  EXPECT_EQ(catcher.entries[0].text, "disk almost full");
  EXPECT_EQ(catcher.entries[0].stamp, when.GetValue().GetValue());
  EXPECT_EQ(catcher.entries[1].level, static_cast<wxLogLevel>(wxLOG_Info));
  EXPECT_EQ(catcher.entries[1].text, "a.txt: copied");
  EXPECT_GT(catcher.entries[1].stamp, when.GetValue().GetValue());
  EXPECT_EQ(catcher.entries[2].level, static_cast<wxLogLevel>(wxLOG_Error));
}

// Two independent switches are at work. "not forwarded" reaches the catcher alone, "forwarded"
// reaches both, and "while off" reaches the held target alone, so each side ends with two records.
TEST(VqNoUserInterface, ForwardsAsTheBaseDoes) {
  LogCatcher catcher;
  VqNoUserInterface silent;
  // Allocated with new because the interface takes ownership and deletes a target it holds. The
  // pointer stays usable here as long as silent lives.
  auto* held = new Target;
  silent.keep_previous_log_target(held);
  const wxDateTime when(1, wxDateTime::Mar, 2021, 10, 20, 30, 400);
  silent.log_text(QEL_LOG_ERROR, wxS("not forwarded"), wxString(), when);
  silent.set_forward_logs(true);
  silent.log_text(QEL_LOG_ERROR, wxS("forwarded"), wxS("ctx"), when);
  // Logging off: nothing reaches the toolkit's log, still forwarded.
  silent.set_logging_enabled(false);
  silent.log_text(QEL_LOG_DEBUG, wxS("while off"), wxString(), when);
  wxLog::FlushActive();
  ASSERT_EQ(catcher.entries.size(), 2u);
  ASSERT_EQ(held->records.size(), 2u);
  // Information records with the entry's time, without the context.
  for (const Target::Record& record : held->records) {
    // The error and the debug entry both arrive as information, so the original severity cannot be
    // read from a forwarded record.
    EXPECT_EQ(record.level, static_cast<wxLogLevel>(wxLOG_Info));
    EXPECT_EQ(record.stamp, when.GetValue().GetValue());
  }
  EXPECT_EQ(held->records[0].text, "forwarded");
  EXPECT_EQ(held->records[1].text, "while off");
}

namespace {

// Overrides nothing: every slot answers as the base does.
class Bare final : public VqUserInterface {};

// Keeps its entries in the UI log while logging is on.
class Keeping final : public VqUserInterface {
 public:
  // The base answers false, and then log_text keeps nothing; the field lets a test switch this in
  // mid-run.
  bool is_logging_enabled() const override { return logging; }
  // Counts the calls, which shows that set_ui_log flushes.
  void flush_log() override { ++flushes; }
  bool logging = true;
  int flushes = 0;
};

class Positions final : public VqUserInterface {
 public:
  void set_position(VqScale scale, int64_t position) override { seen.push_back({scale, position}); }
  std::vector<std::pair<VqScale, int64_t>> seen;
};

}  // namespace

// Runs the same calls through base pointers on both classes. The trailing numbers mark the slots;
// the only expected answer that differs between the two is that of is_logging_enabled.
TEST(VqUserInterface, EverySlotsBaseAndSilentAnswer) {
  LogCatcher catcher;  // the silent interface's entries go to the toolkit's log
  Bare bare;
  VqNoUserInterface silent;
  silent.set_yield_on_keep_going(false);
  for (VqUserInterface* ui : {static_cast<VqUserInterface*>(&bare), static_cast<VqUserInterface*>(&silent)}) {
    const bool is_silent = ui == &silent;
    SCOPED_TRACE(is_silent ? "silent" : "base");
    int32_t answer = -1;
    bool remember = false;
    EXPECT_EQ(ui->ask_question(QEL_STR(u"Go?"), nullptr, 1, &remember, answer, 0).code(), QEL_OK);  // 0
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(remember);
    EXPECT_TRUE(ui->keep_going());  // 1
    ui->clear_work_title();         // 2
    EXPECT_EQ(ui->show_message(wxS("text"), wxS("caption"), 4, 0), 16);  // 3
    EXPECT_EQ(ui->show_message(QEL_STR(u"text"), QEL_STR(u"caption"), 4), 16);
    ui->set_status(wxS("status"), true);  // 4
    QelDescStr value(u"kept");
    EXPECT_FALSE(ui->prompt_text(QEL_STR(u"Name?"), value, QEL_STR(u""), QEL_STR(u"x")));  // 5
    // 7 lies outside the list of one choice, so the later check shows that a refused prompt
    // neither clamps nor resets the index.
    int32_t index = 7;
    wxArrayString choices;
    choices.Add(wxS("a"));
    EXPECT_EQ(ui->prompt_text_in_combo(QEL_STR(u"Pick"), choices, index, QEL_STR(u""), 0, &value).code(),  // 6
              QEL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(index, 7);
    ui->log_text(QEL_LOG_ERROR, wxS("m"), wxString(), wxDateTime::Now());  // 7
    QelSmartPtr<VqUILog> log = ui->get_ui_log();                             // 9
    ASSERT_TRUE(log);
    // The log is made once and then reused, so two calls must yield the same object.
    EXPECT_EQ(log.get(), ui->get_ui_log().get());
    ui->set_ui_log(log.get());  // 8
    ui->flush_log();            // 10
    EXPECT_EQ(ui->get_parent_window(), nullptr);  // 11
    ui->begin_work(1);                            // 12
    ui->end_work();                               // 13
    ui->start_timing();                           // 14
    ui->set_range(0, 100);                        // 15
    ui->set_position(0, 5);                       // 16
    EXPECT_EQ(ui->push_scale(0, 100, 0, 10), 0u);  // 17
    ui->pop_scale(0);                              // 18
    ui->set_scale_object(0, nullptr);              // 19
    ui->set_progress_message(QEL_STR(u"m"));       // 20
    ui->set_progress_detail(QEL_STR(u"d"));        // 21
    ui->suspend_updates(true);                     // 22
    ui->suspend_logging(true);                     // 23
    EXPECT_EQ(ui->is_logging_enabled(), is_silent);  // 24
    ui->set_forward_logs(true);                      // 25
    EXPECT_TRUE(ui->forward_logs());
    EXPECT_FALSE(ui->holds_previous_log_target());
    // Holding a null target still counts as holding one: the state is kept apart from the pointer,
    // and forwarding must cope with the null.
    ui->keep_previous_log_target(nullptr);  // 26
    EXPECT_TRUE(ui->holds_previous_log_target());
    EXPECT_EQ(ui->get_frame(), nullptr);  // 27
  }
  EXPECT_TRUE(bare.messages_enabled());
  EXPECT_TRUE(bare.questions_enabled());
}

// Four entries cover the combinations: "first" is kept, "second" is kept and forwarded, "third" is
// forwarded, and "fourth" goes nowhere.
TEST(VqUserInterface, LogTextKeepsAndForwards) {
  Keeping ui;
  const wxDateTime when(1, wxDateTime::Mar, 2021, 10, 20, 30, 400);
  // No previous target yet: kept only.
  ui.set_forward_logs(true);
  ui.log_text(QEL_LOG_WARNING, wxS("first"), wxS("ctx"), when);
  auto* target = new Target;
  ui.keep_previous_log_target(target);
  ui.log_text(QEL_LOG_ERROR, wxS("second"), wxS("ctx"), when);
  // Logging off: nothing kept, still forwarded.
  ui.logging = false;
  ui.log_text(QEL_LOG_DEBUG, wxS("third"), wxString(), when);
  // Forwarding off: nothing forwarded.
  ui.set_forward_logs(false);
  ui.log_text(QEL_LOG_ERROR, wxS("fourth"), wxString(), when);

  QelSmartPtr<VqUILog> log = ui.get_ui_log();
  const VqUILog::SLogEntry* entry = log->next_pending();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::string(entry->message.utf8_str()), "first");
  EXPECT_EQ(entry->level, QEL_LOG_WARNING);
  // Taking the next entry empties the one handed out before, so the first must be checked before
  // this call.
  entry = log->next_pending();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(std::string(entry->message.utf8_str()), "second");
  EXPECT_EQ(log->next_pending(), nullptr);

  // Forwarded as information records with the entry's time, without the context.
  ASSERT_EQ(target->records.size(), 2u);
  for (const Target::Record& record : target->records) {
    EXPECT_EQ(record.level, static_cast<wxLogLevel>(wxLOG_Info));
    EXPECT_EQ(record.stamp, when.GetValue().GetValue());
  }
  EXPECT_EQ(target->records[0].text, "second");
  EXPECT_EQ(target->records[1].text, "third");
}

TEST(VqUserInterface, TheUiLogIsSharedAndCounted) {
  Keeping ui;
  QelSmartPtr<VqUILog> shared(new VqUILog);
  ui.set_ui_log(shared.get());
  EXPECT_EQ(ui.flushes, 1);
  // One reference belongs to the test's pointer and one to the interface.
  EXPECT_EQ(shared->reference_count(), 2);
  // The same log again only flushes.
  ui.set_ui_log(shared.get());
  EXPECT_EQ(ui.flushes, 2);
  EXPECT_EQ(shared->reference_count(), 2);
  ui.log_text(QEL_LOG_INFO, wxS("x"), wxString(), wxDateTime::Now());
  EXPECT_EQ(shared->pending_count(), 1u);
  ui.set_ui_log(nullptr);
  // The test still holds its log, so a newly made one cannot land at the same address and the
  // comparison below is meaningful.
  EXPECT_EQ(shared->reference_count(), 1);
  // Made anew on the next need.
  EXPECT_NE(ui.get_ui_log().get(), shared.get());
}

TEST(VqUserInterface, ALogTargetOfItsOwn) {
  bool deleted = false;
  // Declared outside the block because the held target writes it while the interface is being
  // destroyed, after the block's later locals are gone.
  bool held_deleted = false;
  auto* previous = new Target(&deleted);
  wxLog* before = wxLog::SetActiveTarget(previous);
  {
    Keeping ui;
    ui.become_log_target();
    EXPECT_EQ(wxLog::GetActiveTarget(), &ui);
    EXPECT_EQ(ui.previous_log_target(), previous);
    // A toolkit record becomes log_text with its level.
    wxLogWarning("%s", "from the toolkit");
    QelSmartPtr<VqUILog> log = ui.get_ui_log();
    const VqUILog::SLogEntry* entry = log->next_pending();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->level, QEL_LOG_WARNING);
    EXPECT_EQ(std::string(entry->message.utf8_str()), "from the toolkit");
    EXPECT_TRUE(entry->context.empty());
    // Restored, not deleted.
    ui.restore_log_target();
    EXPECT_EQ(wxLog::GetActiveTarget(), previous);
    EXPECT_FALSE(ui.holds_previous_log_target());
    EXPECT_FALSE(deleted);

    // A held target goes with the interface; one replaced by another too.
    bool first_deleted = false;
    ui.keep_previous_log_target(new Target(&first_deleted));
    ui.keep_previous_log_target(new Target(&held_deleted));
    EXPECT_TRUE(first_deleted);
    EXPECT_FALSE(held_deleted);
    // Puts the earlier target back before previous is deleted, so that the toolkit is not left
    // pointing at it.
    wxLog::SetActiveTarget(before);
  }
  EXPECT_TRUE(held_deleted);
  // restore_log_target ended the interface's hold on previous, so the test still owns it and
  // deletes it itself.
  EXPECT_FALSE(deleted);
  delete previous;
}

TEST(VqUserInterface, NeverHoldsItself) {
  bool deleted = false;
  auto* previous = new Target(&deleted);
  wxLog* before = wxLog::SetActiveTarget(previous);
  {
    Keeping ui;
    ui.become_log_target();
    // Becoming the target again keeps the first previous target; the
    // interface itself is never held (it would delete itself).
    ui.become_log_target();
    EXPECT_EQ(ui.previous_log_target(), previous);
    // Replacing a held target normally deletes the old one. Here the call must change nothing, so
    // previous stays both held and alive.
    ui.keep_previous_log_target(&ui);
    EXPECT_EQ(ui.previous_log_target(), previous);
    EXPECT_FALSE(deleted);
    ui.restore_log_target();
    EXPECT_EQ(wxLog::GetActiveTarget(), previous);
  }
  EXPECT_FALSE(deleted);
  wxLog::SetActiveTarget(before);
  delete previous;
}

TEST(VqUserInterface, DestroyedWhileActiveLeavesNoDanglingTarget) {
  wxLog* before = wxLog::SetActiveTarget(nullptr);
  {
    Keeping ui;
    ui.become_log_target();
  }
  // One call reads the active target and reinstates the earlier one. GetActiveTarget would not do,
  // since it may create a default target when none is set.
  EXPECT_EQ(wxLog::SetActiveTarget(before), nullptr);
}

// A byte count reported through the transfer's breaker interface must arrive as one set_position
// call on scale 0, with 4096 unscaled.
TEST(VqUserInterface, TransferProgressIsTheRootPosition) {
  Positions ui;
  static_cast<CQELIODesc::Breaker&>(ui).on_progress(4096);
  ASSERT_EQ(ui.seen.size(), 1u);
  EXPECT_EQ(ui.seen[0].first, 0u);
  EXPECT_EQ(ui.seen[0].second, 4096);
}
