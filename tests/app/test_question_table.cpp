// Every question the program can ask, as the process-wide list holds it
// once the application's libraries are linked: identifier, keyword,
// default, argument count, buttons, whether "Do not ask again" is offered,
// value type, help topic and prompt.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/core/qel_desc_str.h"
#include "vfs/vfs_user_settings.h"

namespace {

// A null text gives "", so an empty string in a row matches a question whose keyword or prompt is
// either null or empty; the test does not tell the two apart.
std::string utf8(const char16_t* text) {
  if (!text) return "";
  return std::string(QelDescStr(text).to_wx_string().utf8_str());
}

// One expected question. The rows of kRows fill these fields by position, so a field added or
// moved here has to be added or moved in every row. The help topic has no field: the test derives
// it from the identifier.
struct Row {
  // The key given to find_question. It must be unique within kRows, because the last check of the
  // test compares the number of rows with the number of distinct identifiers.
  int id;
  const char* keyword;
  // Compared as a plain number. Row 1000 has 2 here together with a null answer set, so the number
  // cannot be read as a position in a set for every row.
  int default_answer;
  // In each row this equals the number of distinct placeholders in the prompt: 0 when there is
  // none, 3 for row 15, which uses $0, $1 and $2. A prompt that gains or loses a placeholder needs
  // its count changed with it.
  int arguments;
  // Compared by address, not by content: the question has to point at the very object named here,
  // and an equal copy of the set would fail. Null stands for no buttons, as in row 1000, which
  // asks for a text.
  const VqAnswerSet* answers;
  // This follows from no other field. Rows 6 and 8 have a keyword and are false, rows 35, 39, 43
  // and 44 have none and are true, and rows 36 and 37 offer to skip and are still false.
  bool rememberable;
  // True expects the value type kText, false kYesNo. The latter also covers the questions with
  // three buttons; row 1000 is the one text question.
  bool text;
  // Compared byte for byte after conversion to UTF-8, so spelling, spaces and line breaks all
  // count, and a reworded question fails until its row follows. Rows such as 25 to 34 have ""
  // because their questions carry no prompt.
  const char* prompt;
};

using namespace VqAnswerSets;

// The skip variants of the removal and write-target questions.
#define SKIP "? or do you want to skip it?"

// The identifiers run from 0 to 47 without a gap, then 1000 and 1001: 50 rows. Their order does
// not matter to the test, which looks each one up by identifier. Where a prompt ends in SKIP, the
// literal before it stops without a question mark, since the macro's text begins with one: row 18
// is the prompt of row 17 with its final "?" replaced by the longer ending.
const Row kRows[] = {
    {0, "", 0, 1, &kOkCancel, false, false,
     "Some work has already been realized in following documents and you are changing the differentiation "
     "options.\nDo you want to continue and loose current work?\n$0"},
    {1, "", 0, 0, &kNoYes, false, false,
     "Another document viewing the same files is already opened.\nDo you want to reuse it?"},
    {2, "", 1, 0, &kNoYes, false, false,
     "This document is used to solve conflicts in a folder. You cannot save the merge result elsewhere without "
     "breaking the link to the folder.\nDo you want to disconnect the output settings of this document from the "
     "folder's?"},
    {3, "", 0, 2, &kNoYes, false, false,
     "Could not backup item $0 before saving because of error $1. Do you want to continue to save?"},
    {4, "fm-save-wo-backup", 0, 2, &kSkipYesCancel, true, false,
     "Could not backup item $0 before saving because of error $1. Do you want to continue to save this item or "
     "skip it?"},
    {5, "inclusive-merge", 0, 0, &kSkipYesCancel, true, false,
     "Some conflicts were not resolved. Do you want to save conflicts with all sides included or skip?"},
    {6, "replace-with-app-settings", 1, 2, &kKeepReplace, false, false,
     "The reference copy of options set '$0' changed in the application since the session was last activated,\n "
     "do you want to replace the session settings or keep them?\n$1"},
    {7, "", 1, 2, &kKeepReplace, false, false,
     "The change of options set for current session to '$0' causes loss of modifications,\n do you want to "
     "replace the session settings or keep them?\n$1"},
    {8, "save-even-if-missing", 0, 0, &kNoYes, false, false, ""},
    {9, "fm-stop-on-error", 0, 2, &kSkipRetryCancel, true, false,
     "The error $1 happened during the treatment of item $0.\nDo you want to retry, skip the item or cancel?"},
    {10, "fm-stop-on-unresolved", 0, 1, &kSkipStop, true, false,
     "The item $0 is not yet resolved.\nDo you want to stop or skip it?"},
    {11, "", 0, 1, &kNoYes, false, false, "The item $0 is write protected.\nDo you want to unprotect it?"},
    {12, "fm-unlock-item", 0, 1, &kSkipYesCancel, true, false,
     "The item $0 is write protected.\nDo you want to unprotect it or skip it?"},
    {13, "", 0, 1, &kNoYes, false, false,
     "The item $0 will be overwriten, its previous content will be lost.\nDo you want to continue?"},
    {14, "fm-overwrite-item", 0, 1, &kSkipYesCancel, true, false,
     "The item $0 will be overwriten, its previous content will be lost.\nDo you want to continue or skip it?"},
    {15, "", 0, 3, &kNoYes, false, false,
     "The item $0 could not be unprotected because of the error $1 of class '$2'.\nDo you want to retry to "
     "unprotect it?"},
    {16, "fm-retry-unlock-item", 0, 3, &kSkipYesCancel, true, false,
     "The item $0 could not be unprotected because of the error $1 of class '$2'.\nDo you want to retry to "
     "unprotect it or skip it?"},
    {17, "", 0, 1, &kNoYes, false, false, "Do you really want to remove folder $0?"},
    {18, "fm-rm-folder", 0, 1, &kSkipYesCancel, true, false, "Do you really want to remove folder $0" SKIP},
    {19, "", 0, 1, &kNoYes, false, false,
     "Do you really want to remove folder $0, all the contained files and folders will be lost?"},
    {20, "fm-rm-f-folder", 0, 1, &kSkipYesCancel, true, false,
     "Do you really want to remove folder $0, all the contained files and folders will be lost" SKIP},
    {21, "", 0, 1, &kNoYes, false, false, "Do you really want to remove file $0, its content will be lost?"},
    {22, "fm-rm-file", 0, 1, &kSkipYesCancel, true, false,
     "Do you really want to remove file $0, its content will be lost" SKIP},
    {23, "", 0, 1, &kNoYes, false, false,
     "Do you really want to remove file $0 which is write protected, its content will be lost?"},
    {24, "fm-rm-ro-file", 0, 1, &kSkipYesCancel, true, false,
     "Do you really want to remove file $0 which is write protected, its content will be lost" SKIP},
    {25, "fm-mkdir", 0, 0, &kSkipYesCancel, true, false, ""},
    {26, "fm-mkfile", 0, 0, &kSkipYesCancel, true, false, ""},
    {27, "fm-overwrite-older", 0, 0, &kSkipYesCancel, true, false, ""},
    {28, "fm-overwrite-newer", 0, 0, &kSkipYesCancel, true, false, ""},
    {29, "fm-overwrite-same-date", 0, 0, &kSkipYesCancel, true, false, ""},
    {30, "fm-overwrite-no-date", 0, 0, &kSkipYesCancel, true, false, ""},
    {31, "fm-plain-text-recog", 0, 0, &kSkipYesCancel, true, false, ""},
    {32, "fm-content-comparison", 0, 0, &kSkipYesCancel, true, false, ""},
    {33, "fm-metadata-comparison", 0, 0, &kSkipYesCancel, true, false, ""},
    {34, "fm-handle-masked", 0, 0, &kSkipYesCancel, true, false, ""},
    {35, "", 0, 1, &kNoYesCancel, true, false,
     "You are changing the access rights for the folder $0.\nDo you also want to the set the access rights for "
     "contained items?"},
    {36, "", 0, 0, &kSkipYesCancel, false, false,
     "Some items were already resolved.\nDo you want to change their resolution action? or do you want to skip "
     "them?"},
    {37, "", 0, 0, &kSkipYesCancel, false, false,
     "Some items were already written. Resetting their resolution action may produce unexpected results.\nDo you "
     "want to change their resolution action? or do you want to skip them?"},
    {38, "", 1, 1, &kCloseSaveCancel, false, false,
     "'$0' was modified.\nDo you want to save it, close without saving or continue editing?"},
    {39, "", 1, 1, &kNoYes, true, false, "$0 documents were opened. Do you want to continue?"},
    {40, "fm-rename", 1, 2, &kSkipYesCancel, true, false, "Do you want to rename item at path $0 with name $1?"},
    {41, "", 1, 0, &kNoYesCancel, false, false,
     "The source files for loaded comparisons changed. Some of the saved modifications could not be restored.\nDo "
     "you want to copy saved information into the clipboard?"},
    {42, "", 1, 0, &kNoYesCancel, false, false,
     "The source files for loaded comparisons changed.\nDo you want to reload saved modifications using partial "
     "matching and displacement or discard them?"},
    {43, "", 1, 0, &kOk, true, false,
     "The source files for loaded comparisons changed.\nDo you want to reload saved modifications using partial "
     "matching and displacement or discard them?"},
    {44, "", 1, 0, &kNoYes, true, false, "You dropped 2 or 3 items.\nDo you want to launch a comparison for them?"},
    {45, "simulate", 0, 0, &kNoYes, true, false, ""},
    {46, "", 1, 0, &kCloseSaveCancel, false, false,
     "Do you want to save the changes you've made in the property pages?"},
    {47, "", 1, 0, &kNoYesCancel, false, false, "Do you want to close the documents before opening the workspace?"},
    {1000, "scc-comment", 2, 1, nullptr, true, true, "Comment for item $0:"},
    {1001, "checkout", 1, 1, &kNoYesCancel, true, false,
     "The item $0 is write protected, do you want to check it out?"},
};

#undef SKIP

// Checks in both directions. The first loop shows that each row is found with the expected
// content, the walk over the tables that no identifier is registered twice and that no further
// question exists. A question added to the program therefore needs a row here as well.
TEST(QuestionTable, EveryRowOfTheProcessWideList) {
  SVqUserSettings settings;
  for (const Row& row : kRows) {
    // The expectations below print only the two values that differ; the trace adds the identifier
    // of the row they belong to.
    SCOPED_TRACE(row.id);
    const SVqQuestion& q = settings.find_question(row.id);
    EXPECT_EQ(utf8(q.keyword), row.keyword);
    EXPECT_EQ(q.default_answer, row.default_answer);
    EXPECT_EQ(q.argument_count, row.arguments);
    EXPECT_EQ(q.answer_set, row.answers);
    EXPECT_EQ(q.rememberable, row.rememberable);
    EXPECT_EQ(q.value_type, row.text ? SVqQuestion::kText : SVqQuestion::kYesNo);
    // Question 6 is the only one with a help topic, the others have 0.
    EXPECT_EQ(q.help_id, row.id == 6 ? 154609900 : 0);
    EXPECT_EQ(utf8(q.prompt), row.prompt);
  }
  // Nothing beyond these: every identifier once, none outside the table.
  std::set<int> seen;
  // The list is a chain of tables, each with its own row count. The set is shared by the whole
  // walk, so an identifier used in two different tables fails just like one repeated within a
  // table.
  for (const SVqQuestionTable* t = vq_question_tables(); t; t = t->next)
    for (uint32_t i = 0; i < t->count; ++i)
      EXPECT_TRUE(seen.insert(t->rows[i].identifier).second) << t->rows[i].identifier;
  // The count is enough here because the content was compared row by row above: a further question
  // linked in would give 51 against the 50 rows, whatever its number.
  EXPECT_EQ(seen.size(), sizeof kRows / sizeof kRows[0]);
}

}  // namespace
