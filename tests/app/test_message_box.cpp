// The message dialog's arithmetic: the question dialog's style from its
// answer set, default and help, the message box's defaults, the codes of
// the closing buttons and the wrap and widening rules.
#include <gtest/gtest.h>
#include <wx/defs.h>

#include "app/app_message_box.h"
#include "foundation/core/qel_error_codes.h"
#include "vfs/vfs_user_settings.h"

// Checks the arithmetic behind the dialogs through plain function calls, with no window created. A
// question's style is built from its answer set, default answer, help number, icon bits and
// position, and comes back through an out-parameter beside an error code. The second test covers
// the later steps: filling in a default style, turning button ids into codes or answers, and
// sizing the text.
TEST(MessageBoxRules, QuestionDialogStyles) {
  struct Case {
    const VqAnswerSet* answers;
    int32_t default_answer;
    int32_t help;
    int32_t icon;
    int x;
    int32_t style;
  } cases[] = {
      {&VqAnswerSets::kNoYesCancel, 1, 0, 0, -1, 0x1A | 0x1},
      {&VqAnswerSets::kOkCancel, 1, 0, 0, -1, 0x14 | 0x1},
      {&VqAnswerSets::kNoYes, 0, 0, 0, -1, 0xA | 0x1 | 0x80},
      {&VqAnswerSets::kNoYes, 1, 7, 0, -1, 0xA | 0x1 | 0x1000},
      {&VqAnswerSets::kNoYes, 1, 0, 0x400 | 0x4 | 0x40000 | 0x100000, 10, 0xA | 0x400 | 0x40000},
  };
  // Read together, the rows show 0x1 present while x is -1 and gone at x = 10, default answer 0
  // adding 0x80, help 7 adding 0x1000, and only 0x400 and 0x40000 surviving from the icon bits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    int32_t style = -1;
    EXPECT_EQ(qx_question_dialog_style(*c.answers, c.default_answer, c.help, c.icon, c.x, -1, style).code(), QEL_OK);
    EXPECT_EQ(style, c.style);
  }
  int32_t style = -1;
  const QelError ok_only = qx_question_dialog_style(VqAnswerSets::kOk, 1, 0, 0, -1, -1, style);
  EXPECT_EQ(ok_only.code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(QelSavedError(ok_only).get_message().to_wx_string(), "SVqUserSettings::ask_question with TSAK_Ok");
}

TEST(MessageBoxRules, BoxDefaultsCodesAndSizes) {
  EXPECT_EQ(qx_message_box_style(0), 0x804);
  EXPECT_EQ(qx_message_box_style(0x200 | 0x2 | 0x8), 0x200 | 0x2 | 0x8);
  EXPECT_STREQ(qx_message_box_positive_label(0x804), "_OK");
  EXPECT_STREQ(qx_message_box_positive_label(0x80A), "_Yes");
  EXPECT_EQ(qx_message_box_code(wxID_OK), 4);
  EXPECT_EQ(qx_message_box_code(wxID_YES), 2);
  EXPECT_EQ(qx_message_box_code(wxID_NO), 8);
  EXPECT_EQ(qx_message_box_code(wxID_CANCEL), 16);
  EXPECT_EQ(qx_message_box_code(wxID_HELP), 16);
  int32_t answer = -1;
  EXPECT_EQ(qx_question_answer(wxID_YES, answer).code(), QEL_OK);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(qx_question_answer(wxID_NO, answer).code(), QEL_OK);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(qx_question_answer(wxID_CLOSE, answer).code(), QEL_ERR_CANCELED);
  // The calls share this variable, so the 0 is what wxID_NO left there; cancelling is told by the
  // error code, not by the answer.
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(qx_message_wrap_width(1280), 976);
  // One and a half times 101 is 151.5, cut to 151; against 100, the given 400 is already wide
  // enough and stays.
  EXPECT_EQ(qx_message_dialog_width(100, 101), 151);
  EXPECT_EQ(qx_message_dialog_width(400, 100), 400);
  EXPECT_TRUE(qx_message_ignores_cancel(0xA));
  EXPECT_FALSE(qx_message_ignores_cancel(0x1A));
  EXPECT_EQ(qx_mnemonic_label("Close _Without Saving"), "Close &Without Saving");
}
