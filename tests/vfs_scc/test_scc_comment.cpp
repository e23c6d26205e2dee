// The comment of a source-control action: remembered, asked through the
// dialog hook on a parent window, or through the text prompt each time.
#include <gtest/gtest.h>

#include <string>

#include "foundation/io/qel_user_interface.h"
#include "script/qel_variant.h"
#include "vfs/scc/scc_comment.h"
#include "vfs/scc/scc_settings.h"
#include "vfs/vfs_user_settings.h"

namespace {

std::string utf8(const QelDescStr& s) { return s.to_wx_string().utf8_string(); }
QelDescStr text(const char* s) { return QelDescStr(wxString::FromUTF8(s)); }

// Counts the prompts and answers them with a fixed text; a parent window
// only when asked for (never shown: the dialog hook only passes it on).
class CountingUi final : public VqUserInterface {
 public:
  bool prompt_text(const QelDescStr& message, QelDescStr& value, const QelDescStr& caption,
                   const QelDescStr&) override {
    ++prompts;
    last_message = utf8(message);
    last_caption = utf8(caption);
    value = text(answer.c_str());
    return true;
  }
  wxWindow* get_parent_window() override { return with_parent ? reinterpret_cast<wxWindow*>(this) : nullptr; }

  int prompts = 0;
  bool with_parent = false;
  std::string answer = "typed \"quoted\"\nsecond line";
  std::string last_message, last_caption;
};

// The dialog stand-in: its answer and how often it was shown.
struct DialogAnswer {
  bool ok = true;
  bool dont_ask_again = false;
  const char* comment = "from the dialog";
  int shown = 0;
  std::string caption;
  bool had_recent = false;
};
DialogAnswer g_answer;

bool test_dialog(scc::SCommentRequest& request) {
  ++g_answer.shown;
  g_answer.caption = utf8(request.caption);
  g_answer.had_recent = request.recent != nullptr && request.parent != nullptr && !request.text_required;
  request.comment = text(g_answer.comment);
  request.dont_ask_again = g_answer.dont_ask_again;
  return g_answer.ok;
}

class SccComment : public ::testing::Test {
 protected:
  void SetUp() override {
    g_answer = DialogAnswer();
    previous = scc::set_comment_dialog_hook(&test_dialog);
  }
  void TearDown() override { scc::set_comment_dialog_hook(previous); }

  int32_t ask(VqUserInterface* ui, SVqUserSettings* settings, QxFSCliSccGlobalOptions* recent, std::string& out) {
    QelDescStr comment = text("stale");
    const int32_t code = scc::ask_action_comment(text("svn://host/a.txt"), ui, settings, recent, comment).code();
    out = utf8(comment);
    return code;
  }

  scc::CommentDialogHook previous = nullptr;
};

TEST_F(SccComment, WithoutAParentWindowThePromptAsksEachTime) {
  CountingUi ui;
  SVqUserSettings settings;
  std::string comment;
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(ask(&ui, &settings, nullptr, comment), QEL_OK);
    EXPECT_EQ(comment, ui.answer);
    EXPECT_EQ(ui.prompts, round);
  }
  EXPECT_EQ(ui.last_message, "Comment for svn://host/a.txt");
  EXPECT_EQ(ui.last_caption, "");
  EXPECT_EQ(g_answer.shown, 0);
  EXPECT_TRUE(settings.get_value(VQ_QUESTION_SCC_COMMENT).is_undefined());  // nothing remembered
  // Without a user interface at all the comment is empty.
  EXPECT_EQ(ask(nullptr, nullptr, nullptr, comment), QEL_OK);
  EXPECT_EQ(comment, "");
}

TEST_F(SccComment, ARememberedCommentIsTakenWithoutAsking) {
  CountingUi ui;
  ui.with_parent = true;
  SVqUserSettings settings;
  QelVariant remembered;
  remembered.assign_string(text("kept <comment>"));
  settings.set_value(VQ_QUESTION_SCC_COMMENT, remembered);
  std::string comment;
  EXPECT_EQ(ask(&ui, &settings, nullptr, comment), QEL_OK);
  EXPECT_EQ(comment, "kept <comment>");
  QelVariant number;
  number.set_int32(42);
  settings.set_value(VQ_QUESTION_SCC_COMMENT, number);
  EXPECT_EQ(ask(&ui, &settings, nullptr, comment), QEL_OK);
  EXPECT_EQ(comment, "42");  // the value as text
  EXPECT_EQ(ui.prompts, 0);
  EXPECT_EQ(g_answer.shown, 0);
}

TEST_F(SccComment, TheDialogOnAParentWindow) {
  CountingUi ui;
  ui.with_parent = true;
  SVqUserSettings settings;
  const QxFSCliSccGlobalOptions::Drivers none;
  QxFSCliSccGlobalOptions recent(&none);
  std::string comment;

  // OK: the comment goes to the front of the recent ones, asked again next time.
  EXPECT_EQ(ask(&ui, &settings, &recent, comment), QEL_OK);
  EXPECT_EQ(comment, "from the dialog");
  EXPECT_EQ(g_answer.caption, "Comment for svn://host/a.txt");
  EXPECT_TRUE(g_answer.had_recent);
  ASSERT_EQ(recent.comments_mru.count(), 1);
  EXPECT_TRUE(settings.get_value(VQ_QUESTION_SCC_COMMENT).is_undefined());

  // Any other end cancels.
  g_answer.ok = false;
  EXPECT_EQ(ask(&ui, &settings, &recent, comment), QEL_ERR_CANCELED);

  // Don't ask again: remembered for the later actions of these settings.
  g_answer.ok = true;
  g_answer.dont_ask_again = true;
  g_answer.comment = "once for all";
  EXPECT_EQ(ask(&ui, &settings, &recent, comment), QEL_OK);
  EXPECT_EQ(ask(&ui, &settings, &recent, comment), QEL_OK);
  EXPECT_EQ(comment, "once for all");
  EXPECT_EQ(g_answer.shown, 3);
  EXPECT_EQ(ui.prompts, 0);
  EXPECT_EQ(utf8(settings.get_value(VQ_QUESTION_SCC_COMMENT).string()), "once for all");

  // An empty comment is no recent one.
  SVqUserSettings fresh;
  g_answer.comment = "";
  g_answer.dont_ask_again = false;
  EXPECT_EQ(ask(&ui, &fresh, &recent, comment), QEL_OK);
  EXPECT_EQ(recent.comments_mru.count(), 2);

  // Without a dialog the prompt asks, also with a parent window.
  scc::set_comment_dialog_hook(nullptr);
  EXPECT_EQ(ask(&ui, &fresh, &recent, comment), QEL_OK);
  EXPECT_EQ(ui.prompts, 1);
}

}  // namespace
