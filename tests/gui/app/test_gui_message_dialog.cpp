// The program's message dialog, its message box and the question asked
// through it: buttons and labels, the check box of remembered answers, the
// copy button (read back by xclip), wrapping and widening, and the cancel
// that a yes/no question drops.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <memory>
#include <vector>

#include "app/app_application_services.h"
#include "app/app_message_box.h"
#include "documents/doc_document.h"
#include "foundation/core/qel_error_codes.h"
#include "gui/app/gui_message_dialog.h"
#include "gui_common/gui_test.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_user_settings.h"

using gui_test::GuiTest;

namespace {

// Opens message boxes and questions, looks at them while they are up and checks what comes back
// after they close. A modal call blocks its caller, so a test first arms answer_next_dialog with
// the closing answer and often a callback, then makes the call. The callback runs while the dialog
// is open and copies what it finds into locals, which the checks read afterwards. The wrapping
// test instead builds its dialogs directly and measures them without a modal run. Answers come
// back as an index, apart from the error code that tells a cancel.
class MessageDialog : public GuiTest {};

// Walks the whole window tree depth first, so buttons nested in panels count too. The copy button
// is left out because it does not answer the dialog. The lambda sits in a named std::function so
// that it can call itself.
std::vector<wxButton*> buttons_of(wxWindow& dialog) {
  std::vector<wxButton*> out;
  std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
    for (wxWindow* child : w->GetChildren()) {
      if (auto* b = dynamic_cast<wxButton*>(child); b && child->GetId() != wxID_COPY) out.push_back(b);
      walk(child);
    }
  };
  walk(&dialog);
  return out;
}

// Looks at direct children only, unlike buttons_of. The dynamic_cast also counts classes derived
// from T.
template <class T>
int count_of(wxWindow& dialog) {
  int n = 0;
  for (wxWindow* child : dialog.GetChildren())
    if (dynamic_cast<T*>(child)) ++n;
  return n;
}

// The point is relative to the window itself, so it must pass through that window's ClientToScreen
// before the mouse can use it.
wxPoint centre_of(wxWindow* w) { return wxPoint(w->GetSize().x / 2, w->GetSize().y / 2); }

}  // namespace

TEST_F(MessageDialog, BoxWithStyleZeroHasOneOkButtonAndTheInformationIcon) {
  int buttons = 0;
  wxString label;
  bool icon = false;
  auto seen = gui_test::answer_next_dialog(wxID_OK, [&](wxDialog& d) {
    gui_test::save_screenshot(&d, "box");
    const auto all = buttons_of(d);
    buttons = static_cast<int>(all.size());
    // With no button found the label stays empty and the count check reports it, instead of an
    // index past the end.
    if (!all.empty()) label = all[0]->GetLabel();
    icon = count_of<wxStaticBitmap>(d) == 1;
  });
  EXPECT_EQ(VqMessageBox("Plain message", "Caption", 0, frame()), QX_MB_CODE_OK);
  ASSERT_TRUE(seen->seen);
  EXPECT_EQ(seen->message, "Plain message");
  EXPECT_EQ(seen->title, "Caption");
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(label, "&OK");
  EXPECT_TRUE(icon);
  // Closing a box with Cancel reads 16, No 8, Yes 2.
  (void)gui_test::answer_next_dialog(wxID_NO);
  EXPECT_EQ(VqMessageBox("q", "c", QX_MB_YES | QX_MB_NO, frame()), QX_MB_CODE_NO);
  (void)gui_test::answer_next_dialog(wxID_CANCEL);
  EXPECT_EQ(VqMessageBox("q", "c", QX_MB_OK | QX_MB_CANCEL, frame()), QX_MB_CODE_CANCEL);
}

TEST_F(MessageDialog, LongMessagesWrapAndShortOnesAreWide) {
  const int screen = wxSystemSettings::GetMetric(wxSYS_SCREEN_X);
  // Each pass adds 14 characters, so the loop stops after 143 passes with 2002.
  wxString words;
  while (words.length() < 2000) words += "wrapped words ";
  {
    VqMessageDialog d(frame(), words, "c", "_OK", "", "", nullptr, QX_MB_OK, wxDefaultPosition, -1);
    // Four fifths of the screen less 48: a screen 1920 wide gives 1536 - 48 = 1488. The
    // multiplication comes first, so integer division loses less than one pixel.
    EXPECT_EQ(d.wrap_width(), 4 * screen / 5 - 48);
    wxStaticText* text = nullptr;
    // If the dialog has several static texts as direct children, the last one is measured.
    for (wxWindow* child : d.GetChildren())
      if (auto* t = dynamic_cast<wxStaticText*>(child)) text = t;
    ASSERT_NE(text, nullptr);
    // Lines break between words, so the text may end up narrower than the limit but not wider.
    EXPECT_LE(text->GetSize().x, d.wrap_width());
    EXPECT_GT(text->GetLabel().Freq('\n'), 3);
    gui_test::save_screenshot(&d, "wrapped");
  }
  VqMessageDialog d(frame(), "Hi", "c", "_OK", "", "", nullptr, QX_MB_OK, wxDefaultPosition, -1);
  // The width must be at least one and a half times the height: a dialog 120 high needs 180.
  EXPECT_GE(d.GetSize().x, 3 * d.GetSize().y / 2);
}

TEST_F(MessageDialog, LabelsTakeTheToolkitsMnemonic) {
  wxString no;
  auto seen = gui_test::answer_next_dialog(wxID_CANCEL, [&](wxDialog& d) {
    if (auto* b = dynamic_cast<wxButton*>(d.FindWindow(wxID_NO))) no = b->GetLabel();
  });
  // -1 marks an answer that was not written. A cancel leaves it alone, so a caller has to test the
  // error code before using the index.
  int32_t answer = -1;
  const QelError asked = vq_ask_question(QelDescStr(u"'x' was modified."), QelDescStr(u"c"),
                                         VqAnswerSets::kCloseSaveCancel, 1, answer, 0, nullptr, 0, frame(), -1, -1);
  EXPECT_EQ(asked.code(), QEL_ERR_CANCELED);
  EXPECT_EQ(answer, -1);
  EXPECT_EQ(no, "Close &Without Saving");
}

TEST_F(MessageDialog, CopyButtonPutsTheMessageOnTheClipboard) {
  // The clipboard is read from another process, which needs this tool.
  if (!gui_test::program_exists("xclip")) GTEST_SKIP() << "xclip is missing: scripts/install-deps installs it";
  (void)gui_test::answer_next_dialog(wxID_OK, [](wxDialog& d) {
    // A failed ASSERT returns from the callback only; the test itself goes on.
    ASSERT_NE(d.FindWindow(wxID_COPY), nullptr);
    EXPECT_EQ(d.FindWindow(wxID_COPY)->GetToolTipText(), "Copy this message to the clipboard");
    wxCommandEvent copy(wxEVT_BUTTON, wxID_COPY);
    // ProcessEvent handles the press before it returns, so the copy is done before the armed OK
    // closes the box.
    d.GetEventHandler()->ProcessEvent(copy);
  });
  EXPECT_EQ(VqMessageBox(wxString::FromUTF8("copied text \xc3\xa9"), "c", QX_MB_OK | QX_MB_COPY_BUTTON, frame()),
            QX_MB_CODE_OK);
  // Read after the box has closed, so the copied text has to outlast the dialog. The accented
  // letter shows that it survives as UTF-8.
  gui_test::Child xclip({"xclip", "-o", "-selection", "clipboard"}, std::string());
  const gui_test::ChildRun run = xclip.finish(gui_test::scaled_ms(10000));
  EXPECT_EQ(run.out, "copied text \xc3\xa9") << run.err;
}

TEST_F(MessageDialog, YesNoWithoutCancelIgnoresEscapeAndClosing) {
  bool open_after_escape = false;
  bool open_after_close = false;
  (void)gui_test::answer_next_dialog(wxID_NO, [&](wxDialog& d) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(&d);
    d.GetEventHandler()->ProcessEvent(key);
    // Sampled at once, inside the callback: the armed No ends the dialog later and would hide
    // whether Escape had done so.
    open_after_escape = d.IsModal();
    // Close() without force sends a close event that the dialog may refuse, so it can still be
    // modal afterwards.
    d.Close();
    open_after_close = d.IsModal();
  });
  int32_t answer = -1;
  EXPECT_EQ(vq_ask_question(QelDescStr(u"q"), QelDescStr(u"c"), VqAnswerSets::kNoYes, 1, answer, 0, nullptr, 0,
                            frame(), -1, -1)
                .code(),
            QEL_OK);
  EXPECT_TRUE(open_after_escape);
  EXPECT_TRUE(open_after_close);
  // The index follows the order in the set's name: No is 0 and Yes is 1.
  EXPECT_EQ(answer, 0);
  // With Cancel, Escape cancels.
  (void)gui_test::answer_next_dialog(gui_test::kEscapeKey);
  EXPECT_EQ(vq_ask_question(QelDescStr(u"q"), QelDescStr(u"c"), VqAnswerSets::kNoYesCancel, 1, answer, 0, nullptr,
                            0, frame(), -1, -1)
                .code(),
            QEL_ERR_CANCELED);
}

TEST_F(MessageDialog, RememberModesAndAnswersGivenInAdvance) {
  SVqUserSettings settings;
  VqDialogQuestionAsker asker(frame());
  const QelDescStr item(u"/tmp/x");
  // Mode 1: the box is shown; ticked and Yes (simulated input) remembers 1.
  bool had_box = false;
  // kNoAnswer leaves the closing to the callback, here through the simulated click on Yes.
  auto seen = gui_test::answer_next_dialog(gui_test::kNoAnswer, [&](wxDialog& d) {
    auto* box = dynamic_cast<wxCheckBox*>(d.FindWindow(QX_DO_NOT_ASK_AGAIN_ID));
    had_box = box != nullptr;
    if (!box) {
      // Without the check box the clicks below are skipped, so the dialog has to be ended here or
      // the question would stay open.
      d.EndModal(wxID_CANCEL);
      return;
    }
    EXPECT_EQ(box->GetLabel(), "Do not ask again");
    gui_test::save_screenshot(&d, "question");
    wxUIActionSimulator input;
    // A fixed 8 pixels from the left edge keeps the click at the start of the box, whatever the
    // length of its label.
    input.MouseMove(box->ClientToScreen(wxPoint(8, box->GetSize().y / 2)));
    input.MouseClick();
    wxWindow* yes = d.FindWindow(wxID_YES);
    // Yes comes last because it ends the question, and the tick must be in place by then.
    input.MouseMove(yes->ClientToScreen(centre_of(yes)));
    input.MouseClick();
  });
  int32_t answer = -1;
  EXPECT_EQ(settings.validate_yesno_question(&asker, QX_QUESTION_REMOVE_FILE, answer, &item, 1,
                                             SVqUserSettings::kRememberOffer)
                .code(),
            QEL_OK);
  EXPECT_TRUE(seen->seen);
  EXPECT_TRUE(had_box);
  EXPECT_EQ(seen->message, "Do you really want to remove file /tmp/x, its content will be lost?");
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(settings.get_remembered_answer(QX_QUESTION_REMOVE_FILE), 1);
  // Mode 0 never shows the box; nothing is remembered.
  had_box = true;
  (void)gui_test::answer_next_dialog(wxID_YES,
                                     [&](wxDialog& d) { had_box = d.FindWindow(QX_DO_NOT_ASK_AGAIN_ID) != nullptr; });
  // The folder question has no stored answer yet, so the 1 just remembered for the file question
  // cannot affect the check for VQ_ANSWER_NONE.
  EXPECT_EQ(settings.validate_yesno_question(&asker, QX_QUESTION_REMOVE_FOLDER, answer, &item, 1,
                                             SVqUserSettings::kRememberNever)
                .code(),
            QEL_OK);
  EXPECT_FALSE(had_box);
  EXPECT_EQ(settings.get_remembered_answer(QX_QUESTION_REMOVE_FOLDER), VQ_ANSWER_NONE);
  // --yes fm-rm-file,fm-rm-folder: question 22 shows nothing and answers 1.
  SVqUserSettings given;
  EXPECT_EQ(given.set_answers(QelDescStr(u"fm-rm-file,fm-rm-folder"), 1, nullptr).code(), QEL_OK);
  // Armed only as a detector: a dialog that did open would be answered No and would set seen.
  auto none = gui_test::answer_next_dialog(wxID_NO);
  // The call before left 1 here, which would let the check below pass without a new answer.
  answer = -1;
  EXPECT_EQ(given.validate_yesno_question(&asker, QX_QUESTION_REMOVE_FILE + 1, answer, &item, 1,
                                          SVqUserSettings::kRememberAsQuestion)
                .code(),
            QEL_OK);
  EXPECT_EQ(answer, 1);
  (void)gui_test::pump_until_idle();
  EXPECT_FALSE(none->seen);
  // OK has no handler of its own: a ticked box is not written then.
  bool target = true;
  (void)gui_test::answer_next_dialog(wxID_OK, [](wxDialog& d) {
    if (auto* box = dynamic_cast<wxCheckBox*>(d.FindWindow(QX_DO_NOT_ASK_AGAIN_ID))) box->SetValue(true);
  });
  EXPECT_EQ(vq_ask_question(QelDescStr(u"q"), QelDescStr(u"c"), VqAnswerSets::kOkCancel, 1, answer, 0, &target, 0,
                            frame(), -1, -1)
                .code(),
            QEL_OK);
  EXPECT_EQ(answer, 1);
  // The target started as true, so false shows that the call changed it even though the box was
  // ticked.
  EXPECT_FALSE(target);
  // An OK-only set asks nothing.
  EXPECT_EQ(vq_ask_question(QelDescStr(u"q"), QelDescStr(u"c"), VqAnswerSets::kOk, 1, answer, 0, nullptr, 0,
                            frame(), -1, -1)
                .code(),
            QEL_ERR_NOT_IMPLEMENTED);
}

namespace {

// Records the sections asked for; the application's controller while the
// test runs.
class RecordingHelp final : public IQxHelpController {
 public:
  // The vector is borrowed, so it must outlive the controller.
  explicit RecordingHelp(std::vector<int>* sections) : m_sections(sections) {}
  bool DisplaySection(int section) override {
    m_sections->push_back(section);
    return true;
  }
  // Records nothing, so help asked for by name would leave the list without an entry.
  bool DisplaySection(const wxString&) override { return false; }

 private:
  std::vector<int>* m_sections;
};

}  // namespace

TEST_F(MessageDialog, HelpButtonShowsTheQuestionsSectionAndKeepsTheDialog) {
  // The cast is needed because set_help_controller is called on the concrete services class.
  auto* services = dynamic_cast<QxBivaneAppServices*>(get_file_system_application());
  ASSERT_NE(services, nullptr);
  std::vector<int> sections;
  services->set_help_controller(std::make_unique<RecordingHelp>(&sections));
  bool has_help = false;
  bool open_after_help = false;
  (void)gui_test::answer_next_dialog(wxID_YES, [&](wxDialog& d) {
    has_help = d.FindWindow(wxID_HELP) != nullptr;
    wxCommandEvent help(wxEVT_BUTTON, wxID_HELP);
    help.SetEventObject(d.FindWindow(wxID_HELP));
    // Handled synchronously, so the IsModal read that follows tells whether Help closed the
    // question.
    d.GetEventHandler()->ProcessEvent(help);
    open_after_help = d.IsModal();
  });
  int32_t answer = -1;
  EXPECT_EQ(vq_ask_question(QelDescStr(u"q"), QelDescStr(u"c"), VqAnswerSets::kNoYes, 1, answer, 154609900, nullptr,
                            0, frame(), -1, -1)
                .code(),
            QEL_OK);
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(has_help);
  EXPECT_TRUE(open_after_help);
  // One press gives exactly one entry, and the identifier passed to the question arrives
  // unchanged.
  EXPECT_EQ(sections, std::vector<int>{154609900});
  // Without a help identifier there is no Help button.
  has_help = true;
  (void)gui_test::answer_next_dialog(wxID_NO, [&](wxDialog& d) { has_help = d.FindWindow(wxID_HELP) != nullptr; });
  EXPECT_EQ(vq_ask_question(QelDescStr(u"q"), QelDescStr(u"c"), VqAnswerSets::kNoYes, 1, answer, 0, nullptr, 0,
                            frame(), -1, -1)
                .code(),
            QEL_OK);
  EXPECT_FALSE(has_help);
  // Takes the controller out while the vector it points to still exists.
  services->set_help_controller(nullptr);
}
