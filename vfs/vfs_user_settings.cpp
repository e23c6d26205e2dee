/*
 * Looks up questions in linked tables and keeps the answers to them in a dictionary keyed by
 * question identifier. A static registrar links this file's table during start-up, and a settings
 * object takes the list head when it is constructed or reset. Answer texts pass from parse_answers
 * through set_answers and parse_keywords, which turns keywords into identifiers, to
 * set_remembered_answer. validate_yesno_question reads the stored answers before it turns to the
 * user interface. m_lock guards the dictionary.
 */
#include "vfs/vfs_user_settings.h"

#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"

namespace VqAnswerSets {
// The slots have fixed meanings (negative, positive, cancel), so a missing button is a null in its
// own place and the others do not move up.
const VqAnswerSet kNoYes = {2, {"_No", "_Yes", nullptr},
                            {"{'No' button shortcut key}N", "{'Yes' button shortcut key}Y", nullptr}};
const VqAnswerSet kNoYesCancel = {
    0, {"_No", "_Yes", "_Cancel"},
    {"{'No' button shortcut key}N", "{'Yes' button shortcut key}Y", "{'Cancel' button shortcut key}C"}};
const VqAnswerSet kSkipStop = {2, {"S_kip", "_Stop", nullptr},
                               {"{'Skip' button shortcut key}K", "{'Stop' button shortcut key}S", nullptr}};
const VqAnswerSet kSkipYesCancel = {
    0, {"S_kip", "_Yes", "_Cancel"},
    {"{'Skip' button shortcut key}K", "{'Yes' button shortcut key}Y", "{'Cancel' button shortcut key}C"}};
const VqAnswerSet kSkipRetryCancel = {
    0, {"S_kip", "_Retry", "_Cancel"},
    {"{'Skip' button shortcut key}K", "{'Retry' button shortcut key}R", "{'Cancel' button shortcut key}C"}};
const VqAnswerSet kCloseSaveCancel = {0,
                                      {"Close _Without Saving", "_Save", "_Cancel"},
                                      {"{'Close Without Saving' button shortcut key}W",
                                       "{'Save' button shortcut key}S", "{'Cancel' button shortcut key}C"}};
const VqAnswerSet kKeepReplace = {2, {"_Keep", "_Replace", nullptr},
                                  {"{'Keep' button shortcut key}K", "{'Replace' button shortcut key}R", nullptr}};
const VqAnswerSet kOk = {3, {nullptr, "_OK", nullptr}, {nullptr, "{'OK' button shortcut key}O", nullptr}};
const VqAnswerSet kOkCancel = {
    1, {nullptr, "_OK", "_Cancel"}, {nullptr, "{'OK' button shortcut key}O", "{'Cancel' button shortcut key}C"}};
}  // namespace VqAnswerSets

namespace {

// The head lives inside a function so that it is ready for whichever static initialiser asks
// first, in whatever order the translation units are initialised.
const SVqQuestionTable*& table_list_head() {
  static const SVqQuestionTable* head = nullptr;
  return head;
}

// The questions of the file systems: the comment of a source-control
// action, and whether a write-protected item may be checked out (the
// question removals ask about write-protected items).
const SVqQuestion kVfsQuestions[] = {
    {VQ_QUESTION_SCC_COMMENT, u"scc-comment", u"Comment for item $0:", 2, 1, nullptr, true, SVqQuestion::kText, 0},
    {VQ_QUESTION_CHECKOUT, u"checkout", u"The item $0 is write protected, do you want to check it out?", 1, 1,
     &VqAnswerSets::kNoYesCancel, true, SVqQuestion::kYesNo, 0},
};

SVqQuestionTable g_vfs_questions{sizeof kVfsQuestions / sizeof kVfsQuestions[0], kVfsQuestions, nullptr};

struct VfsQuestionsRegistrar {
  VfsQuestionsRegistrar() { vq_add_question_table(g_vfs_questions); }
} g_vfs_questions_registrar;

QelDescStr decimal(int32_t value) {
  QelDescStr text;
  text.set_encoding(QelEncoding::utf8);
  if (!text.append_int64(value, 10)) throw std::bad_alloc();
  return text;
}

bool contains_id(const CQELList<int32_t>& list, int32_t id) {
  for (int32_t value : list)
    if (value == id) return true;
  return false;
}

}  // namespace

const SVqQuestionTable* vq_question_tables() { return table_list_head(); }

// The new table goes in front, so it wins where two tables share an identifier or keyword. It is
// linked, not copied, so it must outlive the list. Link it once: linking the head again would make
// it its own successor, and a lookup without a match would not end.
void vq_add_question_table(SVqQuestionTable& table) {
  table.next = table_list_head();
  table_list_head() = &table;
}

// The head is read once, here. Tables are linked in front of it, so one added later stays
// invisible to this object until reset or an assignment takes a newer head.
SVqUserSettings::SVqUserSettings(const SVqQuestionTable* tables)
    : m_values(11, QelVariant()), m_tables(tables ? tables : vq_question_tables()) {
  QelVariant undefined;
  undefined.reset();
  m_values.set_default_value(undefined);
}

SVqUserSettings::SVqUserSettings(const SVqUserSettings& other) : m_values(11), m_tables(other.m_tables) {
  QelLocker locker(other.m_lock);
  locker.enter();
  m_values = other.m_values;
}

SVqUserSettings& SVqUserSettings::operator=(const SVqUserSettings& other) {
  if (this == &other) return *this;
  // The source is copied under its own lock and swapped in under this object's lock afterwards.
  // The two locks are not held together, so a = b in one thread and b = a in another cannot
  // deadlock.
  CQELCPDictionary<int32_t, QelVariant> copy(11);
  {
    QelLocker locker(other.m_lock);
    locker.enter();
    copy = other.m_values;
  }
  QelLocker locker(m_lock);
  locker.enter();
  m_values.swap(copy);
  m_tables = other.m_tables;
  return *this;
}

void SVqUserSettings::reset(const SVqQuestionTable* tables) {
  m_tables = tables ? tables : vq_question_tables();
  m_values.remove_all();
}

int32_t SVqUserSettings::get_remembered_answer(int32_t identifier, bool lock) const {
  QelLocker locker(m_lock);
  // Constructing the locker does not enter the lock, so validate_yesno_question can pass false
  // while it holds m_lock itself.
  if (lock) locker.enter();
  const QelVariant* value = m_values.find_value(identifier);
  // A value of another type, such as a text stored through set_value, counts as no answer.
  if (!value || value->tag() != QelVariant::tag_boolean) return VQ_ANSWER_NONE;
  return value->boolean() ? VQ_ANSWER_POSITIVE : VQ_ANSWER_NEGATIVE;
}

void SVqUserSettings::set_remembered_answer(int32_t identifier, int32_t answer, bool lock) {
  QelLocker locker(m_lock);
  if (lock) locker.enter();
  if (answer == VQ_ANSWER_NEGATIVE || answer == VQ_ANSWER_POSITIVE) {
    QelVariant* value = m_values.find_or_insert(identifier);
    value->set_boolean(answer == VQ_ANSWER_POSITIVE);
  } else {
    // Every value other than the two answers lands here, so "unknown" in an answer text erases the
    // entry.
    m_values.remove(identifier);
  }
}

QelVariant SVqUserSettings::get_value(int32_t identifier) const {
  QelLocker locker(m_lock);
  locker.enter();
  const QelVariant* value = m_values.find_value(identifier);
  return value ? *value : m_values.default_value();
}

void SVqUserSettings::set_value(int32_t identifier, const QelVariant& value) {
  QelLocker locker(m_lock);
  locker.enter();
  if (value.is_undefined()) {
    m_values.remove(identifier);
    return;
  }
  *m_values.find_or_insert(identifier) = value;
}

const SVqQuestion& SVqUserSettings::find_question(int32_t identifier) const {
  for (const SVqQuestionTable* table = m_tables; table; table = table->next)
    for (uint32_t i = 0; i < table->count; ++i)
      if (table->rows[i].identifier == identifier) return table->rows[i];
  throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"question for setting $0 does not exist"), decimal(identifier));
}

const SVqQuestion* SVqUserSettings::find_question(const QelDescStr& keyword) const {
  for (const SVqQuestionTable* table = m_tables; table; table = table->next)
    for (uint32_t i = 0; i < table->count; ++i) {
      const SVqQuestion& row = table->rows[i];
      if (row.keyword && row.keyword[0] && keyword.compare(QelDescStr(row.keyword)) == 0) return &row;
    }
  return nullptr;
}

QelError SVqUserSettings::validate_yesno_question(UserInterface* ui, int32_t identifier, int32_t& answer,
                                                  const QelDescStr* arguments, uint32_t argument_count,
                                                  int32_t remember_mode) {
  // The locker lives until the return, so the lock also spans ask_question: another thread with
  // the same question waits and can then find the remembered answer. The nested calls pass false
  // for the same reason.
  QelLocker locker(m_lock);
  (void)locker.lock(-1, 50);
  const SVqQuestion& question = find_question(identifier);
  if (question.value_type != SVqQuestion::kYesNo)
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"validate_yesno_question called on non-yes/no setting"));
  const int32_t remembered = get_remembered_answer(identifier, false);
  if (remembered != VQ_ANSWER_NONE) {
    answer = remembered;
    return QelError(QEL_OK);
  }
  // Comes after the remembered answer, which is returned whatever the count. The checkout row
  // expects 1 argument, the item for $0.
  if (argument_count != static_cast<uint32_t>(question.argument_count))
    throw QelError(QEL_ERR_INCONSISTENT,
                   QEL_STR(u"validate_yesno_question called with wrong number of prompt arguments"));
  if (!ui) {
    answer = question.default_answer;
    // Stored whatever remember_mode says, so later calls return it too, even with a user
    // interface.
    set_remembered_answer(identifier, answer, false);
    return QelError(QEL_OK);
  }
  if (remember_mode == kRememberAsQuestion) remember_mode = question.rememberable ? kRememberOffer : kRememberNever;
  QelDescStr prompt = qel_translate(question.prompt ? question.prompt : u"");
  QelDescStr message;
  prompt.get_converted(QelEncoding::utf8, 1).parameterize(message, arguments, argument_count);
  bool remember = false;
  // The asker writes to a copy, so an error leaves the caller's answer as it was.
  int32_t given = answer;
  const QelError asked = ui->ask_question(message, question.answer_set, question.default_answer,
                                          remember_mode == kRememberOffer ? &remember : nullptr, given,
                                          question.help_id);
  if (qel_is_error(asked.code())) return asked;
  answer = given;
  if (remember) set_remembered_answer(identifier, answer, false);
  return QelError(QEL_OK);
}

QelError SVqUserSettings::parse_keywords(const QelDescStr& text, CQELList<int32_t>& out) const {
  CQELList<QelDescStr> pieces;
  text.split(pieces, QEL_STR(u","));
  // Taken by value because trimming changes the piece. "checkout, scc-comment" appends 1001, then
  // 1000; on an error the identifiers already appended stay in out.
  for (QelDescStr piece : pieces) {
    (void)piece.trim_spaces();
    if (piece.is_empty()) return QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"a setting keyword may not be empty"));
    const SVqQuestion* question = find_question(piece);
    if (!question) return QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"unknown setting keyword $0"), piece);
    out.push_back(question->identifier);
  }
  return QelError(QEL_OK);
}

QelError SVqUserSettings::set_answers(const QelDescStr& keywords, int32_t answer, CQELList<int32_t>* used) {
  CQELList<int32_t> identifiers;
  // All keywords are resolved before the first answer is stored, so an unknown one changes
  // nothing. A repeat is found later, in the loop: with used given, "checkout,checkout" stores the
  // first and fails on the second.
  const QelError parsed = parse_keywords(keywords, identifiers);
  if (qel_is_error(parsed.code())) return parsed;
  for (int32_t id : identifiers) {
    if (used) {
      if (contains_id(*used, id))
        return QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"setting keyword $0 repeated"),
                        QelDescStr(find_question(id).keyword));
      used->push_back(id);
    }
    set_remembered_answer(id, answer, true);
  }
  return QelError(QEL_OK);
}

QelError SVqUserSettings::parse_answers(const QelDescStr& text) {
  CQELList<QelDescStr> items;
  text.split(items, QEL_STR(u";"));
  // Shared by all items, so "no:checkout;yes:checkout" fails at the second item and the negative
  // answer stays.
  CQELList<int32_t> used;
  for (const QelDescStr& item : items) {
    int64_t colon = 0;
    if (!item.find(QEL_STR(u":"), &colon))
      return QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"missing equal sign in $0"), item);
    QelDescStr name;
    name.assign_mid(item, 0, colon);
    int32_t answer = 0;
    // An item with another name is passed over before its keywords are read, so they are neither
    // checked nor counted as used.
    if (name.compare(QEL_STR(u"no")) == 0)
      answer = VQ_ANSWER_NEGATIVE;
    else if (name.compare(QEL_STR(u"yes")) == 0)
      answer = VQ_ANSWER_POSITIVE;
    else if (name.compare(QEL_STR(u"unknown")) == 0)
      answer = VQ_ANSWER_NONE;
    else
      continue;
    QelDescStr keywords;
    // For "yes:checkout" colon is 3 and the length 12, so the keywords are the 12 - 3 - 1 = 8
    // characters from position 4.
    keywords.assign_mid(item, colon + 1, item.length() - colon - 1);
    const QelError stored = set_answers(keywords, answer, &used);
    if (qel_is_error(stored.code())) return stored;
  }
  return QelError(QEL_OK);
}
