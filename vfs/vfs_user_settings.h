#pragma once
// Remembered answers of the questions the program asks during work.
//
// Each question has a number, usually a keyword (by which --yes, --no and
// answer texts name it), a prompt with "$0"-style placeholders, a default
// answer and a set of answer buttons. SVqUserSettings keeps the answers
// remembered for questions (a boolean for a yes/no question, a text for a
// text question) and asks through its user interface when nothing is
// remembered. The question tables form one process-wide list that
// subsystems extend at start-up; the tables never change afterwards and are
// read without a lock.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_locks.h"
#include "foundation/io/qel_user_interface.h"
#include "script/qel_variant.h"

// One question. The prompt is translated before use; a question without a
// prompt only keeps a remembered setting.
struct SVqQuestion {
  static constexpr int32_t kYesNo = QelVariant::tag_boolean;  // 7
  static constexpr int32_t kText = QelVariant::tag_string;    // 9

  int32_t identifier = 0;
  const char16_t* keyword = nullptr;  // empty or null: cannot be answered in advance
  const char16_t* prompt = nullptr;
  int32_t default_answer = 0;
  int32_t argument_count = 0;
  const VqAnswerSet* answer_set = nullptr;
  bool rememberable = false;  // "Do not ask again" is offered when the caller leaves it to the question
  int32_t value_type = kYesNo;
  int32_t help_id = 0;
};

// A table of questions, linked into a list of tables.
struct SVqQuestionTable {
  uint32_t count = 0;
  const SVqQuestion* rows = nullptr;
  const SVqQuestionTable* next = nullptr;
};

// The head of the process-wide list of question tables.
const SVqQuestionTable* vq_question_tables();
// Links a table at the head of the process-wide list. Call it during
// start-up only (static initialisers do): the list is read without a lock.
void vq_add_question_table(SVqQuestionTable& table);

// The answer sets of the tables (negative, positive, cancel labels).
namespace VqAnswerSets {
extern const VqAnswerSet kNoYes;           // type 2
extern const VqAnswerSet kNoYesCancel;     // type 0
extern const VqAnswerSet kSkipStop;        // type 2
extern const VqAnswerSet kSkipYesCancel;   // type 0
extern const VqAnswerSet kSkipRetryCancel; // type 0
extern const VqAnswerSet kCloseSaveCancel; // type 0
extern const VqAnswerSet kKeepReplace;     // type 2
extern const VqAnswerSet kOk;              // type 3
extern const VqAnswerSet kOkCancel;        // type 1
}  // namespace VqAnswerSets

// The questions of the virtual file system.
inline constexpr int32_t VQ_QUESTION_SCC_COMMENT = 1000;  // "scc-comment", a text prompt
inline constexpr int32_t VQ_QUESTION_CHECKOUT = 1001;     // "checkout", yes/no about a write-protected item
// Callers that pass no question: no question is asked and the answer is yes.
inline constexpr int32_t VQ_QUESTION_NONE = -1;

struct SVqUserSettings {
  // The asking side: the foundation's question asker.
  using UserInterface = VqQuestionAsker;

  // Remember modes of validate_yesno_question.
  static constexpr int32_t kRememberNever = 0;
  static constexpr int32_t kRememberOffer = 1;
  static constexpr int32_t kRememberAsQuestion = 2;

  // Over the given list of tables (null: the process-wide one).
  explicit SVqUserSettings(const SVqQuestionTable* tables = nullptr);
  SVqUserSettings(const SVqUserSettings& other);
  SVqUserSettings& operator=(const SVqUserSettings& other);

  // Uses the list (null: the process-wide one) and forgets every remembered
  // value. Takes no lock: for an object nobody else uses yet.
  void reset(const SVqQuestionTable* tables = nullptr);

  // 0 or 1, or 2 when nothing is remembered.
  int32_t get_remembered_answer(int32_t identifier, bool lock = true) const;
  // 0 and 1 are remembered; 2 forgets.
  void set_remembered_answer(int32_t identifier, int32_t answer, bool lock = true);
  // The raw remembered value (undefined when none), under the lock.
  QelVariant get_value(int32_t identifier) const;
  void set_value(int32_t identifier, const QelVariant& value);

  // The answer of a yes/no question: the remembered one, else the user
  // interface's (with the prompt's placeholders filled with the
  // arguments), else without user interface the question's default (then
  // remembered). Throws QEL_ERR_INCONSISTENT for an unknown question, a
  // question that is no yes/no one, or a wrong argument count; the asker's
  // error (QEL_ERR_CANCELED) is returned with the answer untouched.
  [[nodiscard]] QelError validate_yesno_question(UserInterface* ui, int32_t identifier, int32_t& answer,
                                                 const QelDescStr* arguments, uint32_t argument_count,
                                                 int32_t remember_mode);

  // The question of the identifier; throws QEL_ERR_INCONSISTENT "question
  // for setting $0 does not exist".
  const SVqQuestion& find_question(int32_t identifier) const;
  // The question of the keyword (exact), or null.
  const SVqQuestion* find_question(const QelDescStr& keyword) const;

  // The identifiers of a text of keywords separated by ",": 0, or
  // QEL_ERR_INVALID_PARAMETER for an empty keyword, QEL_ERR_NOT_FOUND for
  // an unknown one.
  [[nodiscard]] QelError parse_keywords(const QelDescStr& text, CQELList<int32_t>& out) const;
  // Stores the answer (0, 1, 2 forgets) for every keyword of the text; a
  // keyword already in used (when given) is QEL_ERR_INVALID_PARAMETER.
  [[nodiscard]] QelError set_answers(const QelDescStr& keywords, int32_t answer, CQELList<int32_t>* used);
  // "answer:keyword,keyword;..." with the answers "no", "yes" and "unknown";
  // items of another answer are skipped; a keyword given twice anywhere is
  // an error. Answers stored before an error stay stored.
  [[nodiscard]] QelError parse_answers(const QelDescStr& text);

  const SVqQuestionTable* tables() const noexcept { return m_tables; }

 private:
  mutable QelCriticalSection m_lock;
  CQELCPDictionary<int32_t, QelVariant> m_values;
  const SVqQuestionTable* m_tables;
};
