// Remembered answers: yes/no questions answered from memory, by the user
// interface or by default, the misuses that throw, and answers given in
// advance by keyword.
#include <gtest/gtest.h>

#include "vfs/vfs_user_settings.h"
#include "vfs_test_asker.h"

using vfs_test::ScriptedAsker;
using vfs_test::utf8;

namespace {

// A table of the tests, linked before the process-wide one.
const SVqQuestion kRows[] = {
    {7, u"fm-mkdir", nullptr, 0, 0, &VqAnswerSets::kSkipYesCancel, true, SVqQuestion::kYesNo, 0},
    {8, u"fm-rm-file", u"Remove $0 from $1?", 0, 2, &VqAnswerSets::kSkipYesCancel, true, SVqQuestion::kYesNo, 0},
    {9, u"", u"Really $0?", 1, 1, &VqAnswerSets::kNoYes, false, SVqQuestion::kYesNo, 0},
};

SVqQuestionTable test_tables() { return {3, kRows, vq_question_tables()}; }

std::string thread_text() { return utf8(QelError::get_thread_description().text); }

}  // namespace

TEST(VfsUserSettings, TheFileSystemQuestionsAreInTheProcessWideList) {
  SVqUserSettings settings;
  const SVqQuestion& comment = settings.find_question(VQ_QUESTION_SCC_COMMENT);
  EXPECT_EQ(utf8(QelDescStr(comment.keyword)), "scc-comment");
  EXPECT_EQ(utf8(QelDescStr(comment.prompt)), "Comment for item $0:");
  EXPECT_EQ(comment.value_type, SVqQuestion::kText);
  const SVqQuestion* checkout = settings.find_question(QEL_STR(u"checkout"));
  ASSERT_NE(checkout, nullptr);
  EXPECT_EQ(checkout->identifier, VQ_QUESTION_CHECKOUT);
  EXPECT_EQ(utf8(QelDescStr(checkout->prompt)), "The item $0 is write protected, do you want to check it out?");
  EXPECT_EQ(checkout->default_answer, 1);
  EXPECT_EQ(checkout->answer_set->type, 0);
  EXPECT_EQ(settings.find_question(QEL_STR(u"Checkout")), nullptr);  // keywords compare exactly
  try {
    (void)settings.find_question(4711);
    ADD_FAILURE() << "no throw";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(thread_text(), "question for setting 4711 does not exist");
  }
}

TEST(VfsUserSettings, YesNoQuestions) {
  SVqQuestionTable tables = test_tables();
  SVqUserSettings settings(&tables);
  const QelDescStr args[2] = {QEL_STR(u"a.txt"), QEL_STR(u"/w")};
  int32_t answer = 7;

  // Asked with the placeholders filled; ticking the box remembers.
  ScriptedAsker ui;
  ui.answers = {1};
  ui.tick_remember = true;
  ASSERT_EQ(settings.validate_yesno_question(&ui, 8, answer, args, 2, SVqUserSettings::kRememberAsQuestion).code(),
            QEL_OK);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].message, "Remove a.txt from /w?");
  EXPECT_TRUE(ui.asked[0].offered_remember);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(settings.get_remembered_answer(8), 1);
  // Remembered: not asked again, and the argument count no longer matters.
  ASSERT_EQ(settings.validate_yesno_question(&ui, 8, answer, nullptr, 0, 0).code(), QEL_OK);
  EXPECT_EQ(ui.asked.size(), 1u);

  // Mode 2 follows the question: question 9 is not rememberable.
  ui.answers = {1, 0};
  ASSERT_EQ(settings.validate_yesno_question(&ui, 9, answer, args, 1, SVqUserSettings::kRememberAsQuestion).code(),
            QEL_OK);
  EXPECT_FALSE(ui.asked.back().offered_remember);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(settings.get_remembered_answer(9), 2);

  // Cancelled: the error, the answer untouched, nothing remembered.
  settings.set_remembered_answer(8, 2);
  ui.answers = {QEL_ERR_CANCELED, QEL_ERR_CANCELED, QEL_ERR_CANCELED};
  ui.asked.clear();
  answer = 5;
  EXPECT_EQ(settings.validate_yesno_question(&ui, 8, answer, args, 2, 1).code(), QEL_ERR_CANCELED);
  EXPECT_EQ(answer, 5);
  EXPECT_EQ(settings.get_remembered_answer(8), 2);

  // No user interface: the default, remembered.
  ASSERT_EQ(settings.validate_yesno_question(nullptr, 9, answer, args, 1, 1).code(), QEL_OK);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(settings.get_remembered_answer(9), 1);

  // A copy keeps the answers; the original may forget its own.
  SVqUserSettings copy(settings);
  settings.reset(&tables);
  EXPECT_EQ(settings.get_remembered_answer(9), 2);
  EXPECT_EQ(copy.get_remembered_answer(9), 1);
}

TEST(VfsUserSettings, MisusesThrow) {
  SVqQuestionTable tables = test_tables();
  SVqUserSettings settings(&tables);
  int32_t answer = 0;
  struct Row {
    int32_t id;
    uint32_t count;
    const char* text;
  } rows[] = {
      {VQ_QUESTION_SCC_COMMENT, 1, "validate_yesno_question called on non-yes/no setting"},
      {8, 1, "validate_yesno_question called with wrong number of prompt arguments"},
      {99, 0, "question for setting 99 does not exist"},
  };
  const QelDescStr arg = QEL_STR(u"x");
  for (const Row& row : rows) {
    try {
      (void)settings.validate_yesno_question(nullptr, row.id, answer, &arg, row.count, 1);
      ADD_FAILURE() << row.text;
    } catch (const QelError& e) {
      EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
      EXPECT_EQ(thread_text(), row.text);
    }
  }
}

TEST(VfsUserSettings, AnswersGivenInAdvance) {
  SVqQuestionTable tables = test_tables();
  SVqUserSettings settings(&tables);
  ASSERT_EQ(settings.parse_answers(QEL_STR(u"yes: fm-rm-file , checkout;maybe:fm-mkdir;No:fm-mkdir")).code(),
            QEL_OK);
  EXPECT_EQ(settings.get_remembered_answer(8), 1);
  EXPECT_EQ(settings.get_remembered_answer(VQ_QUESTION_CHECKOUT), 1);
  // "maybe" is skipped, and so is "No": answer names compare case included.
  EXPECT_EQ(settings.get_remembered_answer(7), 2);
  ASSERT_EQ(settings.parse_answers(QEL_STR(u"unknown:fm-rm-file")).code(), QEL_OK);
  EXPECT_EQ(settings.get_remembered_answer(8), 2);

  struct Row {
    const char16_t* text;
    int32_t code;
    const char* description;
  } rows[] = {
      {u"yes:fm-mkdir;no:fm-mkdir", QEL_ERR_INVALID_PARAMETER, "setting keyword fm-mkdir repeated"},
      {u"fm-mkdir", QEL_ERR_INVALID_PARAMETER, "missing equal sign in fm-mkdir"},
      {u"no:fm-mkdir,,checkout", QEL_ERR_INVALID_PARAMETER, "a setting keyword may not be empty"},
      {u"no:nothing", QEL_ERR_NOT_FOUND, "unknown setting keyword nothing"},
  };
  for (const Row& row : rows) {
    SVqUserSettings fresh(&tables);
    EXPECT_EQ(fresh.parse_answers(QelDescStr(row.text)).code(), row.code) << row.description;
    EXPECT_EQ(thread_text(), row.description);
  }
  // The first answer of the repeated keyword stays stored.
  SVqUserSettings partly(&tables);
  EXPECT_EQ(partly.parse_answers(QEL_STR(u"yes:fm-mkdir;no:fm-mkdir")).code(), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(partly.get_remembered_answer(7), 1);

  // Text values.
  QelVariant text;
  text.assign_string(QEL_STR(u"fixed"));
  settings.set_value(VQ_QUESTION_SCC_COMMENT, text);
  EXPECT_EQ(utf8(settings.get_value(VQ_QUESTION_SCC_COMMENT).string()), "fixed");
  EXPECT_TRUE(settings.get_value(VQ_QUESTION_CHECKOUT + 5).is_undefined());
  EXPECT_EQ(settings.get_remembered_answer(VQ_QUESTION_SCC_COMMENT), 2);  // a text is no yes/no answer
}

TEST(VfsUserSettings, YesAndNoListsShareOneUsedSet) {
  SVqQuestionTable tables = test_tables();
  SVqUserSettings settings(&tables);
  CQELList<int32_t> used;
  // As --yes and --no give them: one used set for both lists.
  ASSERT_EQ(settings.set_answers(QEL_STR(u"fm-rm-file, fm-mkdir"), VQ_ANSWER_POSITIVE, &used).code(), QEL_OK);
  EXPECT_EQ(settings.set_answers(QEL_STR(u"checkout,fm-mkdir"), VQ_ANSWER_NEGATIVE, &used).code(),
            QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(thread_text(), "setting keyword fm-mkdir repeated");
  // What was stored before the repetition stays, the first answer included.
  EXPECT_EQ(settings.get_remembered_answer(VQ_QUESTION_CHECKOUT), 0);
  EXPECT_EQ(settings.get_remembered_answer(7), 1);
  // A text naming an unknown keyword stores none of its answers.
  CQELList<int32_t> fresh;
  EXPECT_EQ(settings.set_answers(QEL_STR(u"fm-rm-file,nothing"), VQ_ANSWER_NEGATIVE, &fresh).code(),
            QEL_ERR_NOT_FOUND);
  EXPECT_EQ(settings.get_remembered_answer(8), 1);
  // Without a used set a keyword may come again.
  ASSERT_EQ(settings.set_answers(QEL_STR(u"fm-mkdir"), VQ_ANSWER_NEGATIVE, nullptr).code(), QEL_OK);
  EXPECT_EQ(settings.get_remembered_answer(7), 0);

  // The remembered answer is given without asking.
  ScriptedAsker ui;
  ui.answers = {0};
  int32_t answer = 7;
  const QelDescStr args[2] = {QEL_STR(u"a.txt"), QEL_STR(u"/w")};
  ASSERT_EQ(settings.validate_yesno_question(&ui, 8, answer, args, 2, SVqUserSettings::kRememberAsQuestion).code(),
            QEL_OK);
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(ui.asked.empty());
}
