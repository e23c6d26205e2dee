// The windowed user interface: the progress dialog only after a second of
// work (at once for kind 1), the user's Cancel as a false keep_going,
// nesting, the range handed to the dialog, log entries moved into the
// dialog's log or an attached window, the combo prompt from the resource
// archive, and questions of a worker thread asked on the main thread (1004
// once the interface is gone).
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/app_message_box.h"
#include "documents/doc_app.h"
#include "documents/doc_document.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_error_codes.h"
#include "gui/app/gui_log_window.h"
#include "gui/app/gui_progress_dialog.h"
#include "gui/app/gui_progress_ui.h"
#include "gui/app/gui_resources.h"
#include "gui_common/gui_test.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_user_settings.h"

using gui_test::GuiTest;

namespace {

class ProgressUi : public GuiTest {};

// A main-thread runnable that counts its runs.
class Counted final : public QelSingleCounted<QelWatchedRunnable> {
 public:
  ~Counted() override { QelWatched::release_watchers(); }
  void run(bool, bool& more, QelRunnableBreaker*) override {
    set_started();
    more = false;
    ++runs;
    signal_end();
  }
  bool signals_end() override { return true; }
  int runs = 0;
};

void click_centre(wxWindow* window) {
  wxUIActionSimulator input;
  input.MouseMove(window->ClientToScreen(wxPoint(window->GetSize().x / 2, window->GetSize().y / 2)));
  input.MouseClick();
  (void)gui_test::pump_until_idle();
}

}  // namespace

TEST_F(ProgressUi, ShortWorkShowsNothingLongWorkShowsTheDialogAfterASecond) {
  VqAttachedProgressUserInterface ui(frame());
  int64_t now = 0;
  ui.set_clock([&] { return now; });
  ui.begin_work(0);
  for (int i = 0; i < 9; ++i) {
    now += 100;
    EXPECT_TRUE(ui.keep_going());
  }
  EXPECT_EQ(ui.dialog(), nullptr);
  ui.end_work();
  EXPECT_EQ(ui.dialog(), nullptr);
  // On the real clock: polled for 1.5 s, the dialog comes after about one.
  ui.set_clock(QxProgressWork::steady_milliseconds);
  ui.begin_work(0);
  const auto start = std::chrono::steady_clock::now();
  double shown_after = -1;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500)) {
    EXPECT_TRUE(ui.keep_going());
    if (ui.dialog() && shown_after < 0)
      shown_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(shown_after, 1.0);
  EXPECT_LT(shown_after, 1.0 + gui_test::scaled_ms(300) / 1000.0);
  ASSERT_NE(ui.dialog(), nullptr);
  EXPECT_EQ(ui.dialog()->GetTitle(), "Work in progress");
  // Style 0x000B: elapsed time only, until a range comes; the elapsed row
  // stays beside the two it adds.
  EXPECT_TRUE(ui.dialog()->elapsed_text()->IsShown());
  EXPECT_FALSE(ui.dialog()->estimated_text()->IsShown());
  ui.set_range(0, 500);
  EXPECT_TRUE(ui.dialog()->elapsed_text()->IsShown());
  EXPECT_TRUE(ui.dialog()->estimated_text()->IsShown());
  EXPECT_TRUE(ui.dialog()->remaining_text()->IsShown());
  EXPECT_EQ(ui.dialog()->state().requested_maximum(), 500);
  // A question while the dialog shows restarts the first second after it.
  (void)gui_test::answer_next_dialog(wxID_YES);
  int32_t answer = -1;
  EXPECT_EQ(ui.ask_question(QEL_STR(u"Go on?"), &VqAnswerSets::kNoYes, 1, nullptr, answer, 0).code(), QEL_OK);
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(ui.work().display_pacing().first_pending);
  // A paced update runs the application's main-thread runnables.
  QelSmartPtr<Counted> queued(new Counted);
  get_file_system_application()->get_runnable_handler()->submit(queued);
  ui.set_clock([&] { return now; });
  now += 1001;
  EXPECT_TRUE(ui.keep_going());
  EXPECT_EQ(queued->runs, 1);
  // A simulated Cancel: keep_going false from the next update on.
  click_centre(ui.dialog()->abort_button());
  now += 201;
  EXPECT_FALSE(ui.keep_going());
  EXPECT_TRUE(ui.cancelled());
  EXPECT_FALSE(ui.dialog()->abort_button()->IsEnabled());
  ui.end_work();
  (void)gui_test::pump_until_idle();
  EXPECT_EQ(ui.dialog(), nullptr);
  EXPECT_FALSE(ui.cancelled());
}

TEST_F(ProgressUi, KindOneShowsAtOnceNestingMakesNoSecondDialogAndTheRangeReachesIt) {
  VqAttachedProgressUserInterface ui(frame());
  int64_t now = 0;
  ui.set_clock([&] { return now; });
  ui.begin_work(1);
  VqProgressDialog* dialog = ui.dialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(dialog->log_window(), nullptr);  // 0x0D5B: with the operations log
  ui.begin_work(0);
  EXPECT_EQ(ui.dialog(), dialog);
  ui.set_range(0, 10000000000);
  EXPECT_EQ(ui.work().divisor(), 5);
  EXPECT_EQ(dialog->state().requested_maximum(), 2000000000);
  const VqScale scale = ui.push_scale(0, 1000, 0, 50);
  ui.set_position(0, 0);
  ui.set_position(scale, 7);
  EXPECT_EQ(ui.work().value_of(0), 57);
  // Entries logged during work go into the dialog's log.
  ui.log_text(QEL_LOG_INFO, "copied a.txt", wxString(), wxDateTime::Now());
  ui.flush_log();
  EXPECT_EQ(dialog->log_window()->view().row_count(), 1u);
  ui.end_work();
  EXPECT_EQ(ui.dialog(), dialog);  // only the outermost end finishes
  // Finishing waits for the user, who closes the dialog.
  dialog->SetAutoCloseIfNoError(false);
  auto closed = gui_test::answer_next_dialog(wxID_CANCEL);
  ui.end_work();
  EXPECT_TRUE(closed->seen);
  EXPECT_EQ(ui.dialog(), nullptr);
  // Kind 1 keeps the box's state in the application's option 0.
  QxApp* app = get_file_system_application();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->get_bool_global_options(0), 0);
  app->set_bool_global_options(0, 1);
  ui.begin_work(1);
  ASSERT_NE(ui.dialog(), nullptr);
  EXPECT_TRUE(ui.dialog()->ShouldAutoCloseIfNoError());  // ticked from the option
  ui.end_work();  // no error or warning, ticked: closes without waiting
  EXPECT_EQ(ui.dialog(), nullptr);
  EXPECT_EQ(app->get_bool_global_options(0), 1);
  app->set_bool_global_options(0, 0);
}

TEST_F(ProgressUi, EntriesGoToTheAttachedWindowOutsideADialog) {
  VqAttachedProgressUserInterface ui(frame());
  auto* window = new VqLogWindow(frame(), wxID_ANY, wxPoint(0, 0), wxSize(400, 200));
  ui.attach_log_window(window);
  ui.log_text(QEL_LOG_WARNING, "look here", wxString(), wxDateTime::Now());
  ui.flush_log();
  EXPECT_EQ(window->view().row_count(), 1u);
  window->Destroy();
  (void)gui_test::pump_until_idle();
  EXPECT_EQ(ui.attached_log_window(), nullptr);  // watched: gone with the window
  ui.log_text(QEL_LOG_WARNING, "kept for later", wxString(), wxDateTime::Now());
  ui.flush_log();  // no target: the entry stays pending
  EXPECT_EQ(ui.get_ui_log()->pending_count(), 1u);
}

TEST_F(ProgressUi, ComboPromptFromTheResourceArchive) {
  bool loaded = false;
  ASSERT_EQ(qx_load_xrc_resources(BIVANE_PROGRAM_DIR "/ui.zip#zip:", loaded).code(), QEL_OK);
  VqAttachedProgressUserInterface ui(frame());
  wxArrayString choices;
  choices.Add("first");
  choices.Add("second");
  (void)gui_test::answer_next_dialog(wxID_OK, [](wxDialog& d) {
    auto* combo = dynamic_cast<wxComboBox*>(d.FindWindow(XRCID("ID_VALUE")));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->GetValue(), "second");
    combo->SetValue("typed");
  });
  int32_t index = -1;
  QelDescStr value;
  EXPECT_EQ(ui.prompt_text_in_combo(QEL_STR(u"Name?"), choices, index, QEL_STR(u"c"), 1, &value).code(), QEL_OK);
  EXPECT_EQ(value.to_wx_string(), "typed");
  (void)gui_test::answer_next_dialog(wxID_CANCEL);
  EXPECT_EQ(ui.prompt_text_in_combo(QEL_STR(u"Name?"), choices, index, QEL_STR(u"c"), 0, &value).code(),
            QEL_ERR_CANCELED);
  ui.set_questions_enabled(false);
  EXPECT_EQ(ui.prompt_text_in_combo(QEL_STR(u"Name?"), choices, index, QEL_STR(u"c"), 0, &value).code(),
            QEL_ERR_DECLINED);
}

TEST_F(ProgressUi, AWorkersQuestionIsAskedOnTheMainThread) {
  SVqUserSettings settings;
  const QelDescStr item(u"/tmp/folder");
  bool on_main = false;
  wxString caption;
  {
    VqAttachedProgressUserInterface ui(frame());
    auto seen = gui_test::answer_next_dialog(wxID_YES, [&](wxDialog& d) {
      on_main = wxThread::IsMain();
      caption = d.GetTitle();
    });
    std::atomic<bool> done{false};
    int32_t answer = -1;
    QelError result(QEL_ERR_FAILED);
    std::thread worker([&] {
      result = settings.validate_yesno_question(&ui, QX_QUESTION_REMOVE_FOLDER, answer, &item, 1,
                                                SVqUserSettings::kRememberNever);
      done = true;
    });
    EXPECT_TRUE(gui_test::pump_until([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_EQ(result.code(), QEL_OK);
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(seen->seen);
    EXPECT_TRUE(on_main);
    EXPECT_EQ(caption, "Quenmoor");
  }
  // The interface's waits end before the main thread asks: the worker gets
  // 1004.
  std::atomic<bool> done{false};
  QelError result(QEL_OK);
  std::thread worker;
  {
    VqAttachedProgressUserInterface ui(frame());
    worker = std::thread([&] {
      int32_t answer = -1;
      result = settings.validate_yesno_question(&ui, QX_QUESTION_REMOVE_FOLDER, answer, &item, 1,
                                                SVqUserSettings::kRememberNever);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ui.end_waits();
    worker.join();  // the worker leaves the interface before it goes
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(result.code(), QEL_ERR_CANCELED);
  auto none = gui_test::answer_next_dialog(wxID_YES);
  (void)gui_test::pump_until_idle();
  EXPECT_FALSE(none->seen);  // the posted question found no interface
  gui_test::drop_dialog_answer();
}

TEST_F(ProgressUi, TheBreakersWaitRunsUntilTheConditionOrTheRetriesEnd) {
  VqAttachedProgressUserInterface ui(frame());
  int checks = 0;
  auto third = [](void* data) { return ++*static_cast<int*>(data) >= 3; };
  EXPECT_TRUE(ui.wait_until(third, &checks, -1));
  EXPECT_EQ(checks, 3);  // once, then twice in the first round
  auto never = [](void*) { return false; };
  EXPECT_FALSE(ui.wait_until(never, nullptr, 5));
  EXPECT_FALSE(ui.wait_until(never, nullptr, 0));
}

TEST_F(ProgressUi, AWorkersKeepGoingAsksTheMainThreadForOneUpdate) {
  VqAttachedProgressUserInterface ui(frame());
  std::atomic<int64_t> now{0};
  ui.set_clock([&] { return now.load(); });
  ui.begin_work(0);
  now = 1001;
  bool kept = false;
  std::thread([&] { kept = ui.keep_going(); }).join();
  EXPECT_TRUE(kept);
  EXPECT_EQ(ui.dialog(), nullptr);  // nothing touched off the main thread
  ASSERT_TRUE(gui_test::pump_until([&] { return ui.dialog() != nullptr; }, 3000));
  // The user cancels; the worker sees it once the main thread has updated.
  click_centre(ui.dialog()->abort_button());
  now = 1300;
  std::thread([&] { (void)ui.keep_going(); }).join();
  ASSERT_TRUE(gui_test::pump_until([&] { return ui.cancelled(); }, 3000));
  std::thread([&] { kept = ui.keep_going(); }).join();
  EXPECT_FALSE(kept);
  ui.end_work();
  EXPECT_EQ(ui.dialog(), nullptr);
}

TEST_F(ProgressUi, AWorkersRangeTitleAndDetailReachTheDialogAsTheLatestOfEach) {
  VqAttachedProgressUserInterface ui(frame());
  ui.begin_work(1);
  VqProgressDialog* dialog = ui.dialog();
  ASSERT_NE(dialog, nullptr);
  std::thread([&] {
    for (int i = 0; i < 1000; ++i) {
      // Attached to bytes of this loop: gone before the main thread reads.
      const std::string number = std::to_string(i);
      const std::u16string detail = u"file " + std::u16string(number.begin(), number.end());
      ui.set_progress_detail(QelDescStr::attached(detail.c_str(), static_cast<int64_t>(detail.size()),
                                                  QelEncoding::utf16));
      ui.set_range(0, 10000000000 + i);
    }
    ui.set_progress_message(QEL_STR(u"copying"));
    ui.set_range(7, 5);  // not the root: ignored
  }).join();
  EXPECT_NE(dialog->GetTitle(), "copying");  // nothing applied off the main thread
  (void)gui_test::pump_until_idle();
  EXPECT_EQ(dialog->GetTitle(), "copying");
  EXPECT_EQ(ui.work().divisor(), 5);
  EXPECT_EQ(ui.work().maximum(), (10000000000 + 999) / 5);
  bool detail_shown = false;
  for (wxWindow* child : dialog->GetChildren())
    if (auto* text = dynamic_cast<wxStaticText*>(child); text && text->GetLabel() == "file 999") detail_shown = true;
  EXPECT_TRUE(detail_shown);
  dialog->SetAutoCloseIfNoError(true);
  ui.end_work();
}
