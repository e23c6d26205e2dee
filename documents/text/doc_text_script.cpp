// The text document's script objects (documents/text/doc_text_script.h).
#include "documents/text/doc_text_script.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

#include "documents/doc_kind.h"
#include "documents/text/doc_text_find_panes.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_roles.h"
#include "script/qel_evaluator.h"
#include "script/qel_gc.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

using QelInterpreter::LinearRange;
using QelInterpreter::NativeArrayOptions;
using QelInterpreter::NativeArrayScripter;

namespace {

// --- member tables ------------------------------------------------------------------------

constexpr int32_t kConflictsMember = 6;
// Member ids need to be distinct only inside one table: kIgnoredMember serves both the line and
// the inline difference tables. The getters compare the id that id_of returns with these
// constants, so a row and its constant must change together.
constexpr int32_t kRangeMember = 0;
constexpr int32_t kInlineDifferencesMember = 1;
constexpr int32_t kIgnoredMember = 2;
constexpr int32_t kSolutionMember = 3;
constexpr int32_t kResultTextMember = 4;
constexpr int32_t kConflictingMember = 5;
constexpr int32_t kLanguageMember = 14;

const SQelSOI kDocumentRows[] = {{QEL_STR(u"conflicts"), kConflictsMember, 0, 1}};
// The single row has index 0 and id 0, and selection_constructor asks the table for key(0) to set
// the range. A row put in front of this one would make the constructor assign a different member.
const SQelSOI kSelectionRows[] = {{QEL_STR(u"range"), kRangeMember, 0, 1}};
// LineDifferenceScripter::get_own_member tests for kIgnoredMember and answers every other known id
// with the inline collection. A new row here needs its own branch there.
const SQelSOI kLineDifferenceRows[] = {{QEL_STR(u"inline_differences"), kInlineDifferencesMember, 0, 0},
                                       {QEL_STR(u"ignored"), kIgnoredMember, 0, 0}};
// ConflictScripter::get_own_member tests for the solution and conflicting ids and treats what is
// left as result_text, so a fourth row without a branch would return the result text.
const SQelSOI kConflictRows[] = {{QEL_STR(u"solution"), kSolutionMember, 0, 1},
                                 {QEL_STR(u"result_text"), kResultTextMember, 0, 1},
                                 {QEL_STR(u"conflicting"), kConflictingMember, 0, 0}};
const SQelSOI kSourceInformationRows[] = {{QEL_STR(u"syntax_colouring_language"), kLanguageMember, 0, 1}};
const SQelSOI kInlineDifferenceRows[] = {{QEL_STR(u"ignored"), kIgnoredMember, 0, 0}};
SQelSOITable g_document(kDocumentRows, std::size(kDocumentRows));
SQelSOITable g_selection(kSelectionRows, std::size(kSelectionRows));
SQelSOITable g_line_difference(kLineDifferenceRows, std::size(kLineDifferenceRows));
SQelSOITable g_conflict(kConflictRows, std::size(kConflictRows));
SQelSOITable g_source_information(kSourceInformationRows, std::size(kSourceInformationRows));
SQelSOITable g_inline_difference(kInlineDifferenceRows, std::size(kInlineDifferenceRows));

// The resolution words, by value.
const char16_t* const kSolutionWords[] = {
    u"unresolved",         u"line-auto",          u"inline-auto",           u"none",
    u"hand-typed",         u"line-left",          u"line-right",            u"line-ancestor",
    u"line-left-then-right", u"line-right-then-left", u"line-inclusive",     u"inline-inclusive",
    u"inline-favor-left",  u"inline-favor-right", u"inline-left-then-right", u"inline-right-then-left",
};
// The table has 16 words, so valid resolution codes run from 0 to 15. A word's position is its
// code in both directions: the solution property reads word 3 as "none", and get_solution_text
// turns "none" back into 3. Reordering the words changes the meaning of the codes.
constexpr int32_t kSolutionWordCount = int32_t(std::size(kSolutionWords));

// --- helpers -----------------------------------------------------------------------------------

QelDescStr words(const char16_t* text) { return QelDescStr(text); }

VqUserInterface* script_ui(QelInterpretStack& stack) { return qx_script_user_interface(stack); }

// Returns the same code it was given to fill, so that a native routine can raise and leave in one
// return statement.
int32_t raise_code(int32_t& code, QelInterpretStack& stack, int32_t error, const QelDescStr& text) {
  stack.raise_native_error(code, QelSavedError(QelError(error, text)));
  return code;
}

int32_t raise_unsupported(int32_t& code, QelInterpretStack& stack) {
  return raise_code(code, stack, QEL_ERR_NOT_SUPPORTED, QelError::get_code_message(QEL_ERR_NOT_SUPPORTED));
}

// Runs a body that may throw QelError; the error raised in the script.
template <class Body>
int32_t guarded(int32_t& code, QelInterpretStack& stack, Body&& body) {
  // Only QelError is turned into a script error. Any other exception passes through to the caller,
  // so the body should throw nothing else that it expects to be handled here. The body returns
  // code itself, which keeps an error that it raised without throwing.
  try {
    return body();
  } catch (const QelError& error) {
    stack.raise_native_error(code, QelSavedError(error));
    return code;
  }
}

// The argument is converted by the script runtime, which can fail and leave its error in code. The
// output may be used only when this returns true; on false the caller returns at once and keeps
// the error already raised.
bool text_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, int32_t k, QelDescStr& out) {
  stack.runtime()->to_string(code, stack, stack.get_argument(k, argc), out);
  return code == 0;
}

// A couple key (0 to 2), or the Error "invalid value '$0'".
bool couple_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, int32_t& couple) {
  // The bounds are checked as well as the parse because the couple becomes an array index:
  // document_differences uses it for line_collections, and the collections use it for the merge
  // context's changes. A key that parses to 3 or more is refused like an unknown word.
  QelDescStr text;
  if (!text_argument(code, stack, argc, 0, text)) return false;
  if (!qel_parse_comparison_kind_key(text, couple) || couple < 0 || couple > 2) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"invalid value '$0'"), text);
    return false;
  }
  return true;
}

// "source" (true) or "target" (false).
bool side_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, bool& source) {
  // The output is written only on success. The comparison is with the two exact words, and the
  // error quotes the text after conversion, not the original value.
  QelDescStr text;
  if (!text_argument(code, stack, argc, 0, text)) return false;
  if (text == QEL_STR(u"source")) {
    source = true;
  } else if (text == QEL_STR(u"target")) {
    source = false;
  } else {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR,
                                      QEL_STR(u"expected 'source' or 'target' for parameter 0, got '$0'"), text);
    return false;
  }
  return true;
}

// Takes a start and a length, not a start and an end. Callers that hold a half-open pair must
// subtract first, as conflict_lines does: start 4 and end 7 become (4, 3).
int32_t store_range(QelInterpretStack& stack, QelVariant& out, int64_t start, int64_t length) {
  stack.runtime()->store_object(out, new LinearRange(stack, start, length));
  return 0;
}

// The range of a change record on one side: source = (line0, deleted),
// target = (line1, inserted).
int32_t store_change_range(QelInterpretStack& stack, QelVariant& out, const QelLCSDiff::SChange& change,
                           bool source) {
  // For a record with line0 10, deleted 2, line1 12 and inserted 3, the source side gives the
  // range (10, 2) and the target side (12, 3). A pure insertion has deleted 0, so its source range
  // is empty but still tells the position.
  return source ? store_range(stack, out, change.line0, change.deleted)
                : store_range(stack, out, change.line1, change.inserted);
}

void settle_prototype(QelPrototypedScriptableObject& object) { qx_settle_prototype(object); }

// The weak link of the merge-context objects.
class MergeContextAccessor {
 public:
  // The link is made through the QxDocument base, and document() casts back along the same path.
  // Both casts must name the same base, otherwise the pointer that comes back from the link would
  // not be the document. A null document leaves the link unset, and document() then returns null.
  explicit MergeContextAccessor(QxBivaneTextDocument* document) {
    if (document) document->add_watcher(&m_link, static_cast<QxDocument*>(document));
  }
  // The link does not keep the document alive, so the result must be tested on each use and not
  // stored. Script objects can outlive the document they were taken from.
  QxBivaneTextDocument* document() const {
    QelWatchable* watched = m_link.watched();
    return watched ? static_cast<QxBivaneTextDocument*>(static_cast<QxDocument*>(watched)) : nullptr;
  }
  // The merge context, or the TypeError "TextDocument does not exist
  // anymore" raised into code.
  const QelTextDiffMerge::SLCSMergeContext* require(int32_t& code, QelInterpretStack& stack,
                                                    QxBivaneTextDocument** out = nullptr) const {
    // The same TypeError covers two cases: the document is gone, or it is alive but
    // merge_context() returns null because it has a single source or its differences are not
    // computed. The out parameter is written only on success, so callers may use it without a test
    // after a non-null return.
    QxBivaneTextDocument* live = document();
    const QelTextDiffMerge::SLCSMergeContext* context = live ? live->merge_context() : nullptr;
    if (!context) {
      stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"TextDocument does not exist anymore"));
      return nullptr;
    }
    if (out) *out = live;
    return context;
  }

 private:
  QelWatcherBase m_link;
};

// The first couple of a conflict record: "left-right" in a two-way
// document, "ancestor-left" in a three-way one.
bool three_way(const QelTextDiffMerge::SLCSMergeContext& context) { return context.side_count == 3; }

// What the item objects of a collection share: the link to the collection
// (told when either goes first) and the prototype of their class.
class QxCollectionItem : public QelPrototypedScriptableObject {
 public:
  // The item tells its collection that it goes away, so that the collection does not keep a
  // pointer to it. If the collection went first, container_destroyed has cleared the pointer and
  // nothing is called.
  ~QxCollectionItem() override {
    if (m_container) m_container->dereference_contained(this);
  }
  void container_destroyed() override { m_container = nullptr; }
  // The pointer arrives as void and is cast straight to QelScriptableObject, with no adjustment
  // for other bases. The caller therefore has to pass a QelScriptableObject pointer, not one to a
  // derived class with a different address.
  void set_container(void* container) override { m_container = static_cast<QelScriptableObject*>(container); }
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override {
    // Code 0 is fully handled by setting the prototype, and the base class is told only about the
    // other codes. The collections differ: they settle the prototype and then pass code 0 on as
    // well.
    if (code == 0) {
      settle_prototype(*this);
      return;
    }
    QelPrototypedScriptableObject::gc_notify(code, runtime);
  }

 private:
  QelScriptableObject* m_container = nullptr;
};

}  // namespace

// --- the line differences ----------------------------------------------------------------------

class QxBivaneTextDocument::InlineDifferenceScripter : public QxCollectionItem {
 public:
  // Keeps its own copy of the change record, unlike a line difference, which looks its record up
  // again. An inline difference therefore still answers after the merge context has been rebuilt
  // or the document has gone, with the values of the time it was created.
  InlineDifferenceScripter(const QelLCSDiff::SChange& change, uint32_t index) : m_change(change), m_index(index) {}
  QelDescStr get_class_name() const override { return QEL_STR(u"TextDocument.InlineDifference"); }
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override {
    g_inline_difference.use(*stack.runtime()).enumerate(list, include_hidden);
  }
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override {
    code = 0;
    if (g_inline_difference.use(*stack.runtime()).id_of(key) != kIgnoredMember) {
      code = QEL_SCRIPT_UNKNOWN_MEMBER;
      return;
    }
    out.set_boolean(m_change.ignored());
  }
  // Assignments are accepted and dropped: code 0 reports success and the record stays unchanged.
  void put_own_member(int32_t& code, const SQelMemberName&, QelInterpretStack&, const QelVariant&) override {
    code = 0;
  }
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override {
    return g_inline_difference.use(*stack.runtime()).attributes_of(key, enumerable, writable);
  }
  const QelLCSDiff::SChange& change() const noexcept { return m_change; }
  uint32_t index() const noexcept { return m_index; }

 private:
  QelLCSDiff::SChange m_change;
  uint32_t m_index;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneTextDocument::InlineDifferenceScripter);
};

// A collection over one list of the merge context.
class QxTextDifferenceCollection : public NativeArrayScripter {
 public:
  // Holds the document through the weak accessor, so a collection kept by a script does not
  // prolong the document's life. The couple is used unchecked as an index by the derived classes
  // and must already be in the range 0 to 2.
  QxTextDifferenceCollection(QxBivaneTextDocument* document, int32_t couple)
      : NativeArrayScripter(NativeArrayOptions(), 1000), m_accessor(document), m_couple(couple) {}
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override {
    if (code == 0) settle_prototype(*this);
    NativeArrayScripter::gc_notify(code, runtime);
  }
  uint32_t item_index(QelScriptableObject* wrapper) override;
  QxBivaneTextDocument* document() const { return m_accessor.document(); }
  // Unlike MergeContextAccessor::require, this raises nothing. The derived count methods turn a
  // null context into 0, so a collection whose document has gone looks empty instead of failing.
  const QelTextDiffMerge::SLCSMergeContext* context() const {
    QxBivaneTextDocument* live = document();
    return live ? live->merge_context() : nullptr;
  }
  int32_t couple() const noexcept { return m_couple; }

 protected:
  MergeContextAccessor m_accessor;
  int32_t m_couple;

  wxDECLARE_ABSTRACT_CLASS(QxTextDifferenceCollection);
};

// Presents one list of inline changes, chosen by couple and list number. The list is found again
// through the document on each access, and only its number is kept, because the lists belong to
// the engine's multi-level context.
class QxBivaneTextDocument::InlineDifferencesScripter : public QxTextDifferenceCollection {
 public:
  InlineDifferencesScripter(QxBivaneTextDocument* document, int32_t couple, int32_t list)
      : QxTextDifferenceCollection(document, couple), m_list(list) {}
  QelDescStr get_class_name() const override { return QEL_STR(u"TextDocument.InlineDifferences"); }
  const QelLCSDiff::ChangeList* changes() const {
    // A negative list number stands for "no inline differences", which get_inline_list_index
    // returns when there is no multi-level context. The collection is then empty.
    if (m_list < 0) return nullptr;
    QxBivaneTextDocument* live = document();
    const QelTextDiffMerge::SMultiLevelLCSMergeContext* multi =
        live ? live->state().engine.get_multi_level_context() : nullptr;
    // The merge_context() test adds the document's own conditions, namely several sources and
    // computed differences, to the engine having a context. Without it the list could be read
    // while the document regards its differences as not available.
    if (!multi || !live->merge_context()) return nullptr;
    const QelTextDiffMerge::InlineChangesList& lists = multi->inline_changes[m_couple];
    // The number was found earlier and the lists may have changed since, so it is checked against
    // the present count. The negative case has been dealt with above, which makes the unsigned
    // cast correct.
    return uint32_t(m_list) < lists.count() ? &lists.get(uint32_t(m_list))->changes : nullptr;
  }
  uint32_t count() override {
    const QelLCSDiff::ChangeList* list = changes();
    return list ? list->count() : 0;
  }
  QelScriptableObject* create_item(QelInterpretStack&, uint32_t index) override {
    // The index is checked again here, since count() and create_item() each fetch the list on
    // their own. Null means that there is no such item.
    const QelLCSDiff::ChangeList* list = changes();
    if (!list || index >= list->count()) return nullptr;
    return new InlineDifferenceScripter(*list->get(index), index);
  }

 private:
  int32_t m_list;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneTextDocument::InlineDifferencesScripter);
};

// Refers to a line change by couple and index, not by pointer. Each access goes back to the merge
// context, so after the differences are recomputed the object shows whatever change now has that
// index, or raises a TypeError when the list has become shorter.
class QxBivaneTextDocument::LineDifferenceScripter : public QxCollectionItem {
 public:
  LineDifferenceScripter(QxBivaneTextDocument* document, int32_t couple, uint32_t index)
      : m_accessor(document), m_couple(couple), m_index(index) {}
  QelDescStr get_class_name() const override { return QEL_STR(u"TextDocument.LineDifference"); }
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override {
    g_line_difference.use(*stack.runtime()).enumerate(list, include_hidden);
  }
  // The change record now, or the TypeError raised.
  const QelLCSDiff::SChange* require(int32_t& code, QelInterpretStack& stack) const {
    // The returned pointer belongs to the merge context. It should be used before anything that
    // could recompute the differences or run script code; difference_range copies the record for
    // this reason.
    const QelTextDiffMerge::SLCSMergeContext* context = m_accessor.require(code, stack);
    if (!context) return nullptr;
    const QelLCSDiff::ChangeList& list = context->changes[m_couple];
    if (m_index >= list.count()) {
      stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"TextDocument does not exist anymore"));
      return nullptr;
    }
    return list.get(m_index);
  }
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override {
    code = 0;
    const int32_t id = g_line_difference.use(*stack.runtime()).id_of(key);
    if (id < 0) {
      code = QEL_SCRIPT_UNKNOWN_MEMBER;
      return;
    }
    // This comes before both members, so a lost document raises the TypeError even when the inline
    // collection is already cached. It also guarantees that the document fetched again below is
    // not null.
    const QelLCSDiff::SChange* change = require(code, stack);
    if (!change) return;
    if (id == kIgnoredMember) {
      out.set_boolean(change->ignored());
      return;
    }
    // The inline collection is made on first use and then kept, so a script gets the same object
    // each time. The list number is settled at that moment and is not looked up again later.
    if (!m_inline) {
      QxBivaneTextDocument* live = m_accessor.document();
      int32_t list = -1;
      // The lookup may have to complete the lower comparison levels and throws QelError when that
      // fails. The guard turns this into a script error, and the code test after it leaves before
      // anything is cached, so a later access tries again. The change pointer from above is not
      // used beyond this point.
      guarded(code, stack, [&] {
        list = live->get_inline_list_index(m_couple, int32_t(m_index));
        return code;
      });
      if (code) return;
      m_inline = new InlineDifferencesScripter(live, m_couple, list);
      stack.runtime()->adopt_object(m_inline);
    }
    stack.runtime()->store_object(out, m_inline);
  }
  void put_own_member(int32_t& code, const SQelMemberName&, QelInterpretStack&, const QelVariant&) override {
    code = 0;
  }
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override {
    return g_line_difference.use(*stack.runtime()).attributes_of(key, enumerable, writable);
  }
  void mark_references(QelInterpretRuntime& runtime) override {
    // This object's pointer to the cached collection has to be reported to the collector. Without
    // the mark the collection could be reclaimed while m_inline still points to it.
    if (m_inline) runtime.mark_object(m_inline);
    QxCollectionItem::mark_references(runtime);
  }
  uint32_t index() const noexcept { return m_index; }

 private:
  MergeContextAccessor m_accessor;
  int32_t m_couple;
  uint32_t m_index;
  QelScriptableObject* m_inline = nullptr;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneTextDocument::LineDifferenceScripter);
};

// The line changes of one couple, counted directly from the merge context at each call. Items are
// created from the index alone, and the bounds check is left to LineDifferenceScripter::require,
// which runs when a property or the lines method is used.
class QxBivaneTextDocument::LineDifferencesScripter : public QxTextDifferenceCollection {
 public:
  using QxTextDifferenceCollection::QxTextDifferenceCollection;
  QelDescStr get_class_name() const override { return QEL_STR(u"TextDocument.LineDifferences"); }
  uint32_t count() override {
    const QelTextDiffMerge::SLCSMergeContext* merge = context();
    return merge ? merge->changes[m_couple].count() : 0;
  }
  QelScriptableObject* create_item(QelInterpretStack&, uint32_t index) override {
    return new LineDifferenceScripter(document(), m_couple, index);
  }

  wxDECLARE_ABSTRACT_CLASS(QxBivaneTextDocument::LineDifferencesScripter);
};

// --- the conflicts -----------------------------------------------------------------------------

class QxBivaneTextDocument::ConflictScripter : public QxCollectionItem {
 public:
  ConflictScripter(QxBivaneTextDocument* document, uint32_t index) : m_accessor(document), m_index(index) {}
  QelDescStr get_class_name() const override { return QEL_STR(u"TextDocument.Conflict"); }
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override {
    g_conflict.use(*stack.runtime()).enumerate(list, include_hidden);
  }
  // The conflict record now, or the TypeError raised.
  const QelLCSDiff::SConflict* require(int32_t& code, QelInterpretStack& stack,
                                       QxBivaneTextDocument** document = nullptr,
                                       const QelTextDiffMerge::SLCSMergeContext** merge = nullptr) const {
    QxBivaneTextDocument* live = nullptr;
    const QelTextDiffMerge::SLCSMergeContext* context = m_accessor.require(code, stack, &live);
    if (!context) return nullptr;
    // An index past the end means that the conflict list has shrunk since the object was created.
    // It raises the same TypeError as a lost document, and the two output pointers are left
    // untouched.
    if (m_index >= context->conflicts_a.count()) {
      stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"TextDocument does not exist anymore"));
      return nullptr;
    }
    if (document) *document = live;
    if (merge) *merge = context;
    return context->conflicts_a.get(m_index);
  }
  // The properties come from the coordinator's group: without one they are
  // not found here and read through the prototype chain.
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override {
    code = 0;
    const int32_t id = g_conflict.use(*stack.runtime()).id_of(key);
    QxBivaneTextDocument* live = nullptr;
    // An unknown name stops before require is called, so code is still 0 and becomes "unknown
    // member". When require fails, code already holds its TypeError, and the test on code keeps
    // that error from being overwritten.
    if (id < 0 || !require(code, stack, &live)) {
      if (!code) code = QEL_SCRIPT_UNKNOWN_MEMBER;
      return;
    }
    IQxTextCoordinator* coordinator = live->get_text_coordinator();
    SQxConflictGroup group;
    if (!coordinator || !coordinator->get_conflict_group(m_index, group)) {
      code = QEL_SCRIPT_UNKNOWN_MEMBER;
      return;
    }
    if (id == kSolutionMember) {
      // A code outside the table falls back to word 0, "unresolved", so the array is not read
      // beyond its 16 entries.
      const int32_t word = group.resolution.get_resolution_code();
      out.assign_string(words(kSolutionWords[word >= 0 && word < kSolutionWordCount ? word : 0]));
    } else if (id == kConflictingMember) {
      out.set_boolean(group.state == 2);
    } else {
      // The text is cut out of the result editor as it stands now, not out of a stored merge
      // result. Without an editor the text is empty, and the clamping below then gives an empty
      // piece.
      IQxResultEditor* editor = coordinator->get_pane_editor(QxSlot::kResult);
      QelDescStr text = editor ? editor->get_text() : QelDescStr(u"", 0);
      QelDescStr piece;
      const int64_t size = text.length();
      // Start and length are fitted to the present text, which may be shorter than the group
      // expects. With a text of 10 bytes and a group at 8 of length 5, the start stays 8 and the
      // length becomes 2. A start beyond the end gives an empty string.
      const int64_t start = std::clamp<int64_t>(group.start, 0, size);
      piece.assign_mid(text, start, std::clamp<int64_t>(group.length, 0, size - start));
      out.assign_string(piece);
    }
  }
  // Every assignment raises "not implemented", whatever the name. can_put answers true for all
  // names so that an assignment gets as far as this error and is not turned away earlier.
  void put_own_member(int32_t& code, const SQelMemberName&, QelInterpretStack& stack, const QelVariant&) override {
    raise_code(code, stack, QEL_ERR_NOT_IMPLEMENTED, QelError::get_code_message(QEL_ERR_NOT_IMPLEMENTED));
  }
  bool can_put(const SQelMemberName&, QelInterpretStack&) override { return true; }
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override {
    return g_conflict.use(*stack.runtime()).attributes_of(key, enumerable, writable);
  }
  uint32_t index() const noexcept { return m_index; }

 private:
  MergeContextAccessor m_accessor;
  uint32_t m_index;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneTextDocument::ConflictScripter);
};

class QxBivaneTextDocument::ConflictsScripter : public QxTextDifferenceCollection {
 public:
  // The couple 0 only satisfies the base class. Conflicts belong to the whole merge context, and
  // neither method here reads the couple.
  explicit ConflictsScripter(QxBivaneTextDocument* document) : QxTextDifferenceCollection(document, 0) {}
  QelDescStr get_class_name() const override { return QEL_STR(u"TextDocument.Conflicts"); }
  uint32_t count() override {
    const QelTextDiffMerge::SLCSMergeContext* merge = context();
    return merge ? merge->conflicts_a.count() : 0;
  }
  QelScriptableObject* create_item(QelInterpretStack&, uint32_t index) override {
    return new ConflictScripter(document(), index);
  }

  wxDECLARE_ABSTRACT_CLASS(QxBivaneTextDocument::ConflictsScripter);
};

// Maps an item back to its position by trying the three item classes in turn. It is defined here,
// after those classes, because it calls their index() methods. An object of another class yields
// 0, the same value as the first item, so a new item class has to be added to this list.
uint32_t QxTextDifferenceCollection::item_index(QelScriptableObject* wrapper) {
  if (auto* line = qel_object_cast<QxBivaneTextDocument::LineDifferenceScripter>(wrapper)) return line->index();
  if (auto* in_line = qel_object_cast<QxBivaneTextDocument::InlineDifferenceScripter>(wrapper))
    return in_line->index();
  if (auto* conflict = qel_object_cast<QxBivaneTextDocument::ConflictScripter>(wrapper)) return conflict->index();
  return 0;
}

// --- the text source information ---------------------------------------------------------------

class QxBivaneTextDocument::TextRuntimeSourceInfoScripter : public QxBivaneDocument::RuntimeSourceInfoScripter {
 public:
  using RuntimeSourceInfoScripter::RuntimeSourceInfoScripter;
  // Adds the language to the members of the general source information. Names are looked up in
  // this class's table first, and the rest goes to the base class.
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override {
    RuntimeSourceInfoScripter::enumerate_own_members(stack, list, include_hidden);
    g_source_information.use(*stack.runtime()).enumerate(list, include_hidden);
  }
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override {
    code = 0;
    if (g_source_information.use(*stack.runtime()).id_of(key) != kLanguageMember) {
      RuntimeSourceInfoScripter::get_own_member(code, key, stack, out);
      return;
    }
    // require_document reports a missing document through code, so a null result simply returns.
    // The cast down holds because create_source_info_scripter makes these objects for text
    // documents.
    auto* live = static_cast<QxBivaneTextDocument*>(require_document(code, stack));
    if (!live) return;
    guarded(code, stack, [&] {
      out.assign_string(live->get_language());
      return code;
    });
  }
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override {
    code = 0;
    // Assigning the language does nothing and reports success. Returning here keeps the name from
    // reaching the base class, which would treat it as a member of its own or an unknown one.
    if (g_source_information.use(*stack.runtime()).id_of(key) == kLanguageMember) return;
    RuntimeSourceInfoScripter::put_own_member(code, key, stack, value);
  }
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override {
    if (g_source_information.use(*stack.runtime()).attributes_of(key, enumerable, writable)) return true;
    return RuntimeSourceInfoScripter::get_own_member_attributes(key, stack, enumerable, writable);
  }

  wxDECLARE_ABSTRACT_CLASS(QxBivaneTextDocument::TextRuntimeSourceInfoScripter);
};

wxIMPLEMENT_ABSTRACT_CLASS(QxTextDifferenceCollection, NativeArrayScripter);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneTextDocument::ContentScripter, QelScriptableTextEnumerator);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneTextDocument::SelectionScripter, QxDocumentSelectionScripter);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneTextDocument::LineDifferencesScripter, QxTextDifferenceCollection);
// QxCollectionItem declares no run-time class information, so the item classes name the nearest
// ancestor that does. The C++ base and the base given here differ for that reason; the collections
// have both in step because QxTextDifferenceCollection is registered.
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneTextDocument::LineDifferenceScripter, QelPrototypedScriptableObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneTextDocument::InlineDifferencesScripter, QxTextDifferenceCollection);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneTextDocument::InlineDifferenceScripter, QelPrototypedScriptableObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneTextDocument::ConflictsScripter, QxTextDifferenceCollection);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneTextDocument::ConflictScripter, QelPrototypedScriptableObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneTextDocument::TextRuntimeSourceInfoScripter,
                           QxBivaneDocument::RuntimeSourceInfoScripter);

// --- the contents ------------------------------------------------------------------------------

QxBivaneTextDocument::ContentScripter::ContentScripter(QxBivaneTextDocument* document, int32_t slot)
    : QelScriptableTextEnumerator(QelTextEnumerator::Ptr()), m_slot(slot) {
  if (document) document->add_watcher(&m_link, static_cast<QxDocument*>(document));
}

QxBivaneTextDocument::ContentScripter::~ContentScripter() = default;

QelDescStr QxBivaneTextDocument::ContentScripter::get_class_name() const {
  return QEL_STR(u"TextDocument.Content");
}

QxBivaneTextDocument* QxBivaneTextDocument::ContentScripter::document() const {
  QelWatchable* watched = m_link.watched();
  return watched ? static_cast<QxBivaneTextDocument*>(static_cast<QxDocument*>(watched)) : nullptr;
}

// Only the slot that can be edited may be served from an editor, and only while the coordinator
// has an editor for it. A true result also guarantees that the document, its coordinator and the
// pane editor exist, which is why text(), content_text and content_lines use them without further
// tests.
bool QxBivaneTextDocument::ContentScripter::shown_in_editor() const {
  QxBivaneTextDocument* live = document();
  if (!live || m_slot != live->editable_slot()) return false;
  IQxTextCoordinator* coordinator = live->get_text_coordinator();
  return coordinator && coordinator->get_pane_editor(m_slot);
}

QelDescStr QxBivaneTextDocument::ContentScripter::text() {
  QxBivaneTextDocument* live = document();
  if (!live) return QelDescStr(u"", 0);
  // While the pane is being edited, scripts see the editor's current text. The other slots, and a
  // document without an editor, give the stored text. A lost document gives an empty string here,
  // while refresh() raises an error for it.
  if (shown_in_editor()) return live->get_text_coordinator()->get_pane_editor(m_slot)->get_text();
  return live->stored_text(m_slot);
}

// Brings the wrapped enumerator into line with the place the text now comes from. m_seen_valid
// tells which kind is wrapped: false for the editor's enumerator, true for one made from stored
// text. The returned document is non-null exactly when no error was raised.
QxBivaneTextDocument* QxBivaneTextDocument::ContentScripter::refresh(int32_t& code, QelInterpretStack& stack) {
  code = 0;
  QxBivaneTextDocument* live = document();
  if (!live) {
    raise_code(code, stack, QEL_ERR_BAD_STATE, QEL_STR(u"no more document"));
    return nullptr;
  }
  if (shown_in_editor()) {
    // The editor's enumerator follows its text: made once.
    if (!wrapped() || m_seen_valid) {
      QelTextEnumerator::Ptr next;
      const int32_t made = live->create_text_enumerator(m_slot, next);
      if (qel_is_error(made)) {
        raise_code(code, stack, made, QelError::get_code_message(made));
        return nullptr;
      }
      set_wrapped(next);
      m_seen_valid = false;
    }
    return live;
  }
  const QelDescStr& now = live->stored_text(m_slot);
  // Rebuilds when nothing is wrapped, when the last enumerator came from the editor, or when the
  // stored text has changed. If the text is the same, the existing enumerator is kept, and with it
  // any state that a running script loop has in it.
  if (!wrapped() || !m_seen_valid || !(m_seen == now)) {
    m_seen = now;
    m_seen_valid = true;
    set_wrapped(QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(m_seen)));
  }
  return live;
}

void QxBivaneTextDocument::ContentScripter::get_own_member(int32_t& code, const SQelMemberName& key,
                                                          QelInterpretStack& stack, QelVariant& out) {
  // The base class answers from the wrapped enumerator, so it has to be current before the lookup.
  // On failure the error is already in code and the base class is not asked.
  if (!refresh(code, stack)) return;
  QelScriptableTextEnumerator::get_own_member(code, key, stack, out);
}

void QxBivaneTextDocument::ContentScripter::gc_notify(int32_t code, QelInterpretRuntime& runtime) {
  if (code == 0) settle_prototype(*this);
  QelScriptableTextEnumerator::gc_notify(code, runtime);
}

namespace {

// The line starts of a text (LF, CR LF and a lone CR end a line); an empty
// text has no line.
std::vector<int64_t> line_starts(const QelDescStr& text) {
  std::vector<int64_t> starts;
  const char* bytes = reinterpret_cast<const char*>(text.get_data());
  const int64_t size = text.length();
  // For "a\r\nb" the pair at 1 and 2 counts as one line end and the starts are 0 and 3. A start is
  // added only if text follows, so "a\n" has the single start 0.
  if (size > 0) starts.push_back(0);
  for (int64_t i = 0; i < size; ++i) {
    // Steps onto the LF of a CR LF pair, so that the pair gives one start after the LF and not a
    // second one between the two characters.
    if (bytes[i] == '\r' && i + 1 < size && bytes[i + 1] == '\n') ++i;
    if ((bytes[i] == '\n' || bytes[i] == '\r') && i + 1 < size) starts.push_back(i + 1);
  }
  return starts;
}

// The line starts as an editor counts them: one more after a final line
// end (an empty text has one line).
std::vector<int64_t> editor_line_starts(const QelDescStr& text) {
  std::vector<int64_t> starts = line_starts(text);
  const int64_t size = text.length();
  const auto* bytes = text.get_data();
  // "a\n" gives 0 and 2 here, but only 0 from line_starts. An empty text gives 0, so the list has
  // at least one entry, and the size test comes first to keep the last byte from being read in an
  // empty text.
  if (size == 0 || bytes[size - 1] == '\n' || bytes[size - 1] == '\r') starts.push_back(size);
  return starts;
}

}  // namespace

int64_t IQxResultEditor::line_from_position(int64_t position) {
  const std::vector<int64_t> starts = editor_line_starts(get_text());
  const auto after = std::upper_bound(starts.begin(), starts.end(), std::max<int64_t>(position, 0));
  return after == starts.begin() ? 0 : after - starts.begin() - 1;
}

int64_t IQxResultEditor::position_from_line(int64_t line) {
  const QelDescStr text = get_text();
  const std::vector<int64_t> starts = editor_line_starts(text);
  const int64_t count = int64_t(starts.size());
  if (line <= 0) return 0;
  if (line > count) return -1;
  return line == count ? text.length() : starts[size_t(line)];
}

namespace {

// The byte range of a selection argument (undefined: the whole text),
// clipped below at 0 and above at the size; false with the TypeError raised.
bool selection_range(int32_t& code, QelInterpretStack& stack, const QelVariant& value, int64_t size, int64_t& start,
                     int64_t& end, QxBivaneTextDocument::SelectionScripter** selection = nullptr) {
  if (value.is_undefined()) {
    start = 0;
    end = size;
    return true;
  }
  auto* found = qel_object_cast<QxBivaneTextDocument::SelectionScripter>(value.object());
  if (!found) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected a TextDocument.Selection as parameter 0"));
    return false;
  }
  // The selection is handed out before its range is fitted, so the caller gets the object itself,
  // with its stored range unchanged. Only the start and end outputs are clipped.
  if (selection) *selection = found;
  const QelInterpreter::SLinearRange& range = found->range()->range();
  // Keeps 0 <= start <= end <= size. For a size of 10, the range -3 to 50 becomes 0 to 10, and 12
  // to 15 becomes the empty range 10 to 10. Raising the end to at least the start turns a reversed
  // range into an empty one, so a length computed from the two is not negative.
  start = std::max<int64_t>(range.start, 0);
  end = std::max<int64_t>(range.end(), 0);
  start = std::min(start, size);
  end = std::clamp(end, start, size);
  return true;
}

// Widens a byte range of UTF-8 text so that neither end falls inside a
// character: a start on a continuation byte moves back to its lead byte,
// an end on one moves forward past the character.
void widen_to_characters(const QelDescStr& text, int64_t& start, int64_t& end) {
  const auto* bytes = text.get_data();
  const int64_t size = text.length();
  // Position 0 and the end of the text never count as inside a character, which stops both loops
  // at the borders. With "é" stored as two bytes, a start of 1 moves back to 0 and an end of 1
  // moves on to 2.
  auto continuation = [&](int64_t i) { return i > 0 && i < size && (bytes[i] & 0xC0) == 0x80; };
  while (continuation(start)) --start;
  while (continuation(end)) ++end;
}

// toString (11), get_text (9), set_text (10).
int32_t content_text(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                     QelVariant& result, int32_t member_id, bool) {
  code = 0;
  auto* content = qel_object_cast<QxBivaneTextDocument::ContentScripter>(self);
  if (!content) return code;
  // refresh comes first because it raises the error for a lost document; text() alone would return
  // an empty string and hide it. The offsets that follow all refer to this one copy of the text.
  QxBivaneTextDocument* document = content->refresh(code, stack);
  if (!document) return code;
  const QelDescStr text = content->text();
  int64_t start = 0, end = text.length();
  // toString takes the whole text and ignores its arguments, so it does not fail on a first
  // argument that is not a selection. For the other two an undefined argument also means the whole
  // text.
  if (member_id != 11 && !selection_range(code, stack, stack.get_argument(0, argc), text.length(), start, end))
    return code;
  // Neither a read nor a write splits a UTF-8 sequence: a range end inside
  // a character takes the whole character.
  widen_to_characters(text, start, end);
  if (member_id != 10) {
    QelDescStr piece;
    piece.assign_mid(text, start, end - start);
    result.assign_string(piece);
    return code;
  }
  QelDescStr replacement;
  if (!text_argument(code, stack, argc, 1, replacement)) return code;
  // Writing needs the editor: text from a stored slot can be read but not replaced. The test
  // follows the argument checks, so a wrong selection or a failed conversion is reported before
  // the missing support.
  if (!content->shown_in_editor()) return raise_unsupported(code, stack);
  IQxResultEditor* editor = document->get_text_coordinator()->get_pane_editor(content->slot());
  // The offsets count bytes of UTF-8 text, so the replacement is converted before it is inserted
  // and measured. The result is the offset just after the inserted text: replacing bytes 4 to 6
  // with "é" returns 4 + 2 = 6, which a script can use as its next insertion point.
  const QelDescStr utf8 = replacement.get_converted(QelEncoding::utf8, 0);
  const int32_t replaced = editor->replace_range(start, end - start, utf8);
  if (qel_is_error(replaced)) return raise_code(code, stack, replaced, QelError::get_code_message(replaced));
  result.assign_double(static_cast<double>(start + int64_t(utf8.byte_length())));
  return code;
}

// line_from_position (7), position_from_line (8).
int32_t content_lines(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                      QelVariant& result, int32_t member_id, bool) {
  code = 0;
  auto* content = qel_object_cast<QxBivaneTextDocument::ContentScripter>(self);
  if (!content) return code;
  QxBivaneTextDocument* document = content->refresh(code, stack);
  if (!document) return code;
  // A single text has its lines from the editor that shows it.
  if (document->is_single_source() && !document->get_text_coordinator()) return raise_unsupported(code, stack);
  int32_t value = 0;
  stack.runtime()->to_int32(code, stack, stack.get_argument(0, argc), value);
  if (code) return code;
  // Shown in the editor: the editor's own lines.
  if (content->shown_in_editor()) {
    IQxResultEditor* editor = document->get_text_coordinator()->get_pane_editor(content->slot());
    result.assign_double(static_cast<double>(member_id == 7 ? editor->line_from_position(value)
                                                            : editor->position_from_line(value)));
    return code;
  }
  const QelDescStr text = content->text();
  const std::vector<int64_t> starts = line_starts(text);
  const int64_t count = int64_t(starts.size());
  if (member_id == 7) {
    const auto after = std::upper_bound(starts.begin(), starts.end(), int64_t(value));
    result.assign_double(static_cast<double>(after == starts.begin() ? 0 : after - starts.begin() - 1));
  } else {
    const int64_t line = std::clamp<int64_t>(value, 0, count);
    result.assign_double(static_cast<double>(line < count ? starts[size_t(line)] : text.length()));
  }
  return code;
}

// --- the selection ----------------------------------------------------------------------------------

int32_t selection_constructor(int32_t& code, QelScriptableObject*, int32_t argc, QelInterpretStack& stack,
                              QelVariant& result, int32_t, bool) {
  code = 0;
  auto* content = qel_object_cast<QxBivaneTextDocument::ContentScripter>(stack.get_argument(0, argc).object());
  if (!content) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"parameter 0 should be a TextDocument.Content"));
    return code;
  }
  // The contents must be current before they are measured, as the new selection first covers the
  // whole text from 0 to its byte length.
  if (!content->refresh(code, stack)) return code;
  auto* range = new LinearRange(stack, 0, content->text().length());
  stack.runtime()->adopt_object(range);
  auto* selection = new QxBivaneTextDocument::SelectionScripter(content, range);
  stack.runtime()->store_object(result, selection);
  const QelVariant& given = stack.get_argument(1, argc);
  // A second argument is assigned in the same way as a script would set the range property, so
  // anything but a LinearRange raises the same TypeError. The selection is already stored in the
  // result by then. An undefined argument leaves the whole text selected.
  if (!given.is_undefined()) selection->put_own_member(code, g_selection.use(*stack.runtime()).key(0), stack, given);
  return code;
}

// --- the document ---------------------------------------------------------------------------------

// differences (couple).
int32_t document_differences(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                             QelVariant& result, int32_t, bool) {
  code = 0;
  auto* document = qel_object_cast<QxBivaneTextDocument>(self);
  if (!document) return code;
  int32_t couple = 0;
  if (!couple_argument(code, stack, argc, couple)) return code;
  // One collection per couple is kept in the document, so repeated calls return the same object.
  // mark_references keeps it alive and gc_notify drops it. The collection itself links back only
  // weakly.
  QelScriptableObject*& cached = document->line_collections[couple];
  if (!cached) cached = new QxBivaneTextDocument::LineDifferencesScripter(document, couple);
  stack.runtime()->store_object(result, cached);
  return code;
}

// transaction (function).
int32_t document_transaction(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                             QelVariant& result, int32_t, bool) {
  code = 0;
  result.reset();
  auto* document = qel_object_cast<QxBivaneTextDocument>(self);
  if (!document) return code;
  if (!document->get_text_coordinator()) return raise_unsupported(code, stack);
  if (argc != 1) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"only 1 parameter expected"));
    return code;
  }
  auto* function = qel_object_cast<QelJavaScriptFunction>(stack.get_argument(0, argc).object());
  if (!function) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected a function as parameter 0"));
    return code;
  }
  // The called function may release the last other reference to the document. Holding one here
  // keeps the document, its command processor and its editor pointer usable until the transaction
  // has been closed.
  QelSmartPtr<QxBivaneDocument> held(document);
  QxCommandProcessor& processor = document->text_command_processor();
  IQxResultEditor* editor = document->get_result_editor();
  processor.restart_transaction();
  processor.BeginTransaction();
  // The editor groups the changes into one undo action and stays frozen meanwhile. close_editor
  // undoes the two steps in reverse order, and it has to run on both ways out, or the editor would
  // stay frozen with an open undo action. A document without a result editor skips both parts.
  if (editor) {
    editor->freeze();
    editor->begin_undo_action();
  }
  auto close_editor = [editor] {
    if (!editor) return;
    editor->end_undo_action();
    editor->thaw();
  };
  try {
    // The function receives the document as its only argument. If pushing the argument fails, the
    // function is not called and code keeps that error.
    QelIGCVariant argument(stack);
    stack.runtime()->store_object(argument, document);
    stack.push(code, argument);
    if (!code) code = call_script_function(*function, nullptr, 1, stack, result, false);
  } catch (...) {
    processor.RollbackTransaction();
    close_editor();
    throw;
  }
  close_editor();
  processor.CommitTransaction();
  return code;
}

// --- conflict members -------------------------------------------------------------------------------

// differences (couple).
int32_t conflict_differences(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                             QelVariant& result, int32_t, bool) {
  code = 0;
  auto* conflict = qel_object_cast<QxBivaneTextDocument::ConflictScripter>(self);
  if (!conflict) return code;
  QelDescStr text;
  if (!text_argument(code, stack, argc, 0, text)) return code;
  const QelTextDiffMerge::SLCSMergeContext* merge = nullptr;
  const QelLCSDiff::SConflict* record = conflict->require(code, stack, nullptr, &merge);
  if (!record) return code;
  int32_t couple = -1;
  // The conflict is looked up before the couple is judged, because the accepted keys depend on the
  // number of texts: 0 and 1 in a three-way comparison, 2 alone in a two-way one. The merge
  // pointer is set whenever require returns a record.
  const bool parsed = qel_parse_comparison_kind_key(text, couple);
  const bool accepted = parsed && (three_way(*merge) ? (couple == 0 || couple == 1) : couple == 2);
  if (!accepted) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR,
                                      QEL_STR(u"invalid couple '$0' for this type of comparison"), text);
    return code;
  }
  // Couple 1 reads the record's b pair, couples 0 and 2 read the a pair. The pairs are half-open:
  // first 4 and end 7 give start 4 and length 3. Widening before the subtraction keeps it from
  // overflowing 32 bits.
  if (couple == 1) return store_range(stack, result, record->first_b, int64_t(record->end_b) - record->first_b);
  return store_range(stack, result, record->first_a, int64_t(record->end_a) - record->first_a);
}

// lines (role).
int32_t conflict_lines(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                       QelVariant& result, int32_t, bool) {
  code = 0;
  auto* conflict = qel_object_cast<QxBivaneTextDocument::ConflictScripter>(self);
  if (!conflict) return code;
  QelDescStr text;
  if (!text_argument(code, stack, argc, 0, text)) return code;
  QxBivaneTextDocument* document = nullptr;
  const QelTextDiffMerge::SLCSMergeContext* merge = nullptr;
  const QelLCSDiff::SConflict* record = conflict->require(code, stack, &document, &merge);
  if (!record) return code;
  int32_t role = -1;
  // A role has to pass three tests: it is a known word, it is not beyond the result slot, and the
  // document has it. The code below relies on this when it turns the role into an array index.
  if (!qel_parse_role_key(text, role) || role > QxSlot::kResult || !document->role_applies(role)) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"role $0 unexpected for this document"),
                                      text);
    return code;
  }
  // The result's lines come from the first source that can give them: the coordinator's live
  // group, then a freshly computed automatic merge, then the merge context's own layout. Only the
  // first one reflects edits made in the result editor.
  if (role == QxSlot::kResult) {
    SQxConflictGroup group;
    if (IQxTextCoordinator* coordinator = document->get_text_coordinator();
        coordinator && coordinator->get_conflict_group(conflict->index(), group)) {
      // The group's range counts bytes of the result editor's text: its
      // lines are those from the line holding its start to the line holding
      // its last byte.
      IQxResultEditor* editor = coordinator->get_pane_editor(QxSlot::kResult);
      if (!editor) return store_range(stack, result, 0, 0);
      const int64_t first = editor->line_from_position(group.start);
      const int64_t end = group.length > 0 ? editor->line_from_position(group.start + group.length - 1) + 1 : first;
      return store_range(stack, result, first, std::max<int64_t>(end - first, 0));
    }
    SMergedTextSettings::ConflictRangeList ranges;
    if (document->get_result_layout(script_ui(stack), ranges) && conflict->index() < ranges.count()) {
      const SMergedTextSettings::SConflictRange& row = *ranges.get(conflict->index());
      return store_range(stack, result, row.first, row.count);
    }
    // The conflict layout of the merge context: the lines it gives the
    // result are those of the first text shown there.
    return store_range(stack, result, record->start0, int64_t(record->end0) - record->start0);
  }
  // The merge context's text of the role: ancestor 0, left 1, right 2 (one
  // less in a two-way document).
  int32_t text_index = role == QxSlot::kAncestor ? 0 : role == QxSlot::kLeft ? 1 : 2;
  if (!three_way(*merge)) --text_index;
  const int32_t starts[3] = {record->start0, record->start1, record->start2};
  const int32_t ends[3] = {record->end0, record->end1, record->end2};
  return store_range(stack, result, starts[text_index], int64_t(ends[text_index]) - starts[text_index]);
}

// get_solution_text (word).
int32_t conflict_solution_text(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                               QelVariant& result, int32_t, bool) {
  code = 0;
  auto* conflict = qel_object_cast<QxBivaneTextDocument::ConflictScripter>(self);
  if (!conflict) return code;
  QelDescStr text;
  if (!text_argument(code, stack, argc, 0, text)) return code;
  QxBivaneTextDocument* document = nullptr;
  if (!conflict->require(code, stack, &document)) return code;
  // The position found is passed on as the resolution code, so the argument must be one of the
  // words the solution property can return. Unknown text leaves -1 and raises the error before any
  // merge work is done.
  int32_t word = -1;
  for (int32_t i = 0; i < kSolutionWordCount; ++i)
    if (text == words(kSolutionWords[i])) word = i;
  if (word < 0) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"invalid value '$0'"), text);
    return code;
  }
  // The document is held while the text is built, and a QelError thrown on the way becomes a
  // script error instead of leaving the native routine.
  QelSmartPtr<QxBivaneDocument> held(document);
  return guarded(code, stack, [&] {
    result.assign_string(document->get_solution_text(script_ui(stack), int32_t(conflict->index()), word));
    return code;
  });
}

// lines (0) of a line difference, characters (0) of an inline one.
int32_t difference_range(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                         QelVariant& result, int32_t, bool) {
  code = 0;
  bool source = true;
  if (auto* line = qel_object_cast<QxBivaneTextDocument::LineDifferenceScripter>(self)) {
    const QelLCSDiff::SChange* change = line->require(code, stack);
    if (!change) return code;
    // The record is copied before the side argument is converted, because the conversion goes
    // through the script runtime while the record belongs to the merge context. The lookup comes
    // first, so a lost document is reported before a wrong side word.
    const QelLCSDiff::SChange copy = *change;
    if (!side_argument(code, stack, argc, source)) return code;
    return store_change_range(stack, result, copy, source);
  }
  if (auto* in_line = qel_object_cast<QxBivaneTextDocument::InlineDifferenceScripter>(self)) {
    if (!side_argument(code, stack, argc, source)) return code;
    return store_change_range(stack, result, in_line->change(), source);
  }
  return code;
}

// --- the view ------------------------------------------------------------------------------------

constexpr int32_t kCloneSelection = 0;
constexpr int32_t kSetSelection = 1;
constexpr int32_t kNavigate = 2;

// clone_selection, set_selection (selection) and navigate (position) of a
// "TextDocument.View".
int32_t view_routine(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                     QelVariant& result, int32_t member_id, bool) {
  code = 0;
  result.reset();
  // The view is recognised by its interface, not by a class entry in the member table. An object
  // of another kind and a view whose pane has gone both end in the same "no more viewer" error.
  auto* target = dynamic_cast<IQxTextViewScriptTarget*>(self);
  IQxTextPaneAccess* pane = target ? target->text_pane() : nullptr;
  if (!pane) {
    stack.raise_error(code, QEL_SCRIPT_REFERENCE_ERROR, QEL_STR(u"no more viewer"));
    return code;
  }
  switch (member_id) {
    case kCloneSelection: {
      QxBivaneTextDocument* document = pane->document();
      // The selection is tied to the contents object that the document has for this pane, so its
      // text offsets refer to the same source. Without a document or contents no selection can be
      // made.
      auto* content = document ? qel_object_cast<QxBivaneTextDocument::ContentScripter>(
                                     document->get_content_scripter(pane->pane_index()))
                               : nullptr;
      if (!content) {
        stack.raise_error(code, QEL_SCRIPT_REFERENCE_ERROR, QEL_STR(u"no more viewer"));
        return code;
      }
      int64_t start = 0, length = 0;
      pane->get_selection(start, length);
      // The new range is handed to the runtime before the selection that will refer to it is
      // created, in the same order as in selection_constructor.
      auto* range = new LinearRange(stack, start, length);
      stack.runtime()->adopt_object(range);
      stack.runtime()->store_object(result, new QxBivaneTextDocument::SelectionScripter(content, range));
      return code;
    }
    case kSetSelection: {
      // Taken as it is: the selection is not compared with the pane's source.
      auto* selection = qel_object_cast<QxBivaneTextDocument::SelectionScripter>(stack.get_argument(0, argc).object());
      if (!selection) {
        stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected TextDocument.Selection for parameter 0"));
        return code;
      }
      const QelInterpreter::SLinearRange& range = selection->range()->range();
      pane->set_selection(range.start, range.end());
      return code;
    }
    // Handles navigate, and with it any id that has no case above, so a new view method needs its
    // own case. The result is set to 0 only after the position was converted without error.
    default: {
      int32_t position = 0;
      stack.runtime()->to_integer(code, stack, stack.get_argument(0, argc), position);
      if (code) return code;
      pane->go_to_position(position);
      result.set_int32(0);
      return code;
    }
  }
}

// --- the registration ---------------------------------------------------------------------------

const SQelScriptMemberEntry kViewMembers[] = {
    {QEL_STR(u"clone_selection"), kCloneSelection, 0, &view_routine, nullptr, 0},
    {QEL_STR(u"set_selection"), kSetSelection, 0, &view_routine, nullptr, 1},
    {QEL_STR(u"navigate"), kNavigate, 0, &view_routine, nullptr, 1},
};

const SQelScriptMemberEntry kTextDocumentNested[] = {
    {QEL_STR(u"Selection"), 0, 0, &selection_constructor, &selection_constructor, 3},
    {QEL_STR(u"View"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"TextDocument.View")},
};

const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"TextDocument"), 0, 0, &qx_document_kind_global_routine, &qx_document_kind_global_routine, 1,
     QEL_STR(u"TextDocument"), nullptr, kTextDocumentNested, std::size(kTextDocumentNested)},
};

// These entries name the class they apply to, and the routines still cast self and return without
// a result if the cast fails. The view entries above carry no class, so view_routine checks its
// object alone.
const SQelScriptMemberEntry kDocumentMembers[] = {
    {QEL_STR(u"transaction"), 0, 0, &document_transaction, nullptr, 1, QelDescStr(), wxCLASSINFO(QxBivaneTextDocument)},
    {QEL_STR(u"differences"), 0, 0, &document_differences, nullptr, 2, QelDescStr(),
     wxCLASSINFO(QxBivaneTextDocument)},
};

// The ids are written as bare numbers here and tested as such in the routines: content_text knows
// 9, 10 and 11, content_lines knows 7 and 8. content_text treats an id other than 10 as a read,
// and content_lines treats an id other than 7 as position_from_line, so an id changed on one side
// only would silently run the wrong operation.
const SQelScriptMemberEntry kContentMembers[] = {
    {QEL_STR(u"toString"), 11, 0, &content_text, nullptr, 3, QelDescStr(),
     wxCLASSINFO(QxBivaneTextDocument::ContentScripter)},
    {QEL_STR(u"set_text"), 10, 0, &content_text, nullptr, 3, QelDescStr(),
     wxCLASSINFO(QxBivaneTextDocument::ContentScripter)},
    {QEL_STR(u"get_text"), 9, 0, &content_text, nullptr, 3, QelDescStr(),
     wxCLASSINFO(QxBivaneTextDocument::ContentScripter)},
    {QEL_STR(u"line_from_position"), 7, 0, &content_lines, nullptr, 2, QelDescStr(),
     wxCLASSINFO(QxBivaneTextDocument::ContentScripter)},
    {QEL_STR(u"position_from_line"), 8, 0, &content_lines, nullptr, 2, QelDescStr(),
     wxCLASSINFO(QxBivaneTextDocument::ContentScripter)},
};

const SQelScriptMemberEntry kConflictMembers[] = {
    {QEL_STR(u"differences"), 0, 0, &conflict_differences, nullptr, 2, QelDescStr(),
     wxCLASSINFO(QxBivaneTextDocument::ConflictScripter)},
    {QEL_STR(u"lines"), 0, 0, &conflict_lines, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QxBivaneTextDocument::ConflictScripter)},
    {QEL_STR(u"get_solution_text"), 0, 0, &conflict_solution_text, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QxBivaneTextDocument::ConflictScripter)},
};

// Line and inline differences share difference_range, which finds out from the object which of the
// two it serves. The script names differ because the ranges count lines in one case and characters
// in the other.
const SQelScriptMemberEntry kLineDifferenceMembers[] = {
    {QEL_STR(u"lines"), 0, 0, &difference_range, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QxBivaneTextDocument::LineDifferenceScripter)},
};

const SQelScriptMemberEntry kInlineDifferenceMembers[] = {
    {QEL_STR(u"characters"), 0, 0, &difference_range, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QxBivaneTextDocument::InlineDifferenceScripter)},
};

// Each entry gives a class name, the name of the parent it inherits from, and its own methods. The
// names must match what get_class_name returns in the scripter classes; properties such as "range"
// or "ignored" are not listed here, since the objects answer those themselves.
const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"TextDocument"), QEL_STR(u"Document"), wxCLASSINFO(QelInterpretObject), kDocumentMembers,
     std::size(kDocumentMembers)},
    {QEL_STR(u"TextDocument.Content"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kContentMembers,
     std::size(kContentMembers)},
    {QEL_STR(u"TextDocument.View"), QEL_STR(u"View"), wxCLASSINFO(QelInterpretObject), kViewMembers,
     std::size(kViewMembers)},
    {QEL_STR(u"TextDocument.Coordinator"), QEL_STR(u"Coordinator"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"TextDocument.Selection"), QEL_STR(u"Document.Selection"), wxCLASSINFO(QelInterpretObject), nullptr,
     0},
    {QEL_STR(u"TextDocument.Conflict"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kConflictMembers,
     std::size(kConflictMembers)},
    {QEL_STR(u"TextDocument.Conflicts"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"TextDocument.LineDifference"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject),
     kLineDifferenceMembers, std::size(kLineDifferenceMembers)},
    {QEL_STR(u"TextDocument.InlineDifference"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject),
     kInlineDifferenceMembers, std::size(kInlineDifferenceMembers)},
    {QEL_STR(u"TextDocument.LineDifferences"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"TextDocument.InlineDifferences"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};

// Gathers the tables above by pointer and count. They have static storage, so the reference
// returned by qx_text_document_script_classes stays valid while the program runs.
const SQelScriptRegistration kRegistration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};

}  // namespace

const SQelScriptRegistration& qx_text_document_script_classes() { return kRegistration; }

// --- the selection's members --------------------------------------------------------------------

QelDescStr QxBivaneTextDocument::SelectionScripter::get_class_name() const {
  return QEL_STR(u"TextDocument.Selection");
}

void QxBivaneTextDocument::SelectionScripter::enumerate_own_members(QelInterpretStack& stack,
                                                                    QelMemberNameList& list, bool include_hidden) {
  g_selection.use(*stack.runtime()).enumerate(list, include_hidden);
}

void QxBivaneTextDocument::SelectionScripter::get_own_member(int32_t& code, const SQelMemberName& key,
                                                             QelInterpretStack& stack, QelVariant& out) {
  code = 0;
  if (g_selection.use(*stack.runtime()).id_of(key) != kRangeMember) {
    code = QEL_SCRIPT_UNKNOWN_MEMBER;
    return;
  }
  // Returns the range object itself, so a script that changes it changes this selection as well.
  stack.runtime()->store_object(out, m_range);
}

void QxBivaneTextDocument::SelectionScripter::put_own_member(int32_t& code, const SQelMemberName& key,
                                                             QelInterpretStack& stack, const QelVariant& value) {
  code = 0;
  // Other names are dropped without an error. For the range, anything but a LinearRange raises a
  // TypeError and leaves the old range in place, so m_range does not become null through an
  // assignment.
  if (g_selection.use(*stack.runtime()).id_of(key) != kRangeMember) return;
  auto* range = qel_object_cast<LinearRange>(value.object());
  if (!range) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"range can only be set with a LinearRange"));
    return;
  }
  // Keeps the object that was passed in, not a copy: two selections given the same LinearRange
  // share it from then on.
  m_range = range;
}

bool QxBivaneTextDocument::SelectionScripter::get_own_member_attributes(const SQelMemberName& key,
                                                                        QelInterpretStack& stack, bool* enumerable,
                                                                        bool* writable) {
  return g_selection.use(*stack.runtime()).attributes_of(key, enumerable, writable);
}

void QxBivaneTextDocument::SelectionScripter::mark_references(QelInterpretRuntime& runtime) {
  // Both pointers are marked without a null test. This holds because selection_constructor and
  // view_routine check the contents and create the range before they build a selection. A new
  // place that creates selections must do the same.
  runtime.mark_object(m_content);
  runtime.mark_object(m_range);
  QxDocumentSelectionScripter::mark_references(runtime);
}

// --- the document's script state ----------------------------------------------------------------

QelScriptableObject* QxBivaneTextDocument::create_content_scripter(int32_t slot) {
  return new ContentScripter(this, slot);
}

// Replaces the general source information with the text version, which is how the language
// property reaches scripts.
QxBivaneDocument::RuntimeSourceInfoScripter* QxBivaneTextDocument::create_source_info_scripter(int32_t slot) {
  return new TextRuntimeSourceInfoScripter(this, slot);
}

void QxBivaneTextDocument::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                 bool include_hidden) {
  g_document.use(*stack.runtime()).enumerate(list, include_hidden);
  QelWatchableForward<QxBivaneFileBasedDocument>::enumerate_own_members(stack, list, include_hidden);
}

void QxBivaneTextDocument::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                          QelVariant& out) {
  code = 0;
  if (g_document.use(*stack.runtime()).id_of(key) != kConflictsMember) {
    QelWatchableForward<QxBivaneFileBasedDocument>::get_own_member(code, key, stack, out);
    return;
  }
  // The collection is made on first access and kept in the document, so scripts that read the
  // property repeatedly get one object. Its contents are not cached: the count is read from the
  // merge context each time.
  if (!conflicts_object) conflicts_object = new ConflictsScripter(this);
  stack.runtime()->store_object(out, conflicts_object);
}

void QxBivaneTextDocument::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                          const QelVariant& value) {
  code = 0;
  // The conflicts property cannot be replaced. The assignment ends here without an error and does
  // not reach the base class.
  if (g_document.use(*stack.runtime()).id_of(key) == kConflictsMember) return;
  QelWatchableForward<QxBivaneFileBasedDocument>::put_own_member(code, key, stack, value);
}

bool QxBivaneTextDocument::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                     bool* enumerable, bool* writable) {
  if (g_document.use(*stack.runtime()).attributes_of(key, enumerable, writable)) return true;
  return QelWatchableForward<QxBivaneFileBasedDocument>::get_own_member_attributes(key, stack, enumerable, writable);
}

void QxBivaneTextDocument::mark_references(QelInterpretRuntime& runtime) {
  // The cached collections are held by plain pointers, so they survive a collection only if they
  // are marked here. Any further script object cached in the document has to be added both here
  // and in gc_notify.
  if (conflicts_object) runtime.mark_object(conflicts_object);
  for (QelScriptableObject* object : line_collections)
    if (object) runtime.mark_object(object);
  QelWatchableForward<QxBivaneFileBasedDocument>::mark_references(runtime);
}

void QxBivaneTextDocument::gc_notify(int32_t code, QelInterpretRuntime& runtime) {
  if (code == 1) {
    // Forgets the cached objects so that no stale pointer is marked or handed out later; the next
    // access creates new ones. The base class is told afterwards, for this and every other code.
    conflicts_object = nullptr;
    for (QelScriptableObject*& object : line_collections) object = nullptr;
  }
  QelWatchableForward<QxBivaneFileBasedDocument>::gc_notify(code, runtime);
}

const QelTextDiffMerge::SLCSMergeContext* QxBivaneTextDocument::merge_context() const {
  // This is the common gate for the script objects: a single source or differences not yet
  // computed count as no context. Collections then look empty, and single differences and
  // conflicts raise their TypeError. The pointer belongs to the engine and should be fetched again
  // for each use.
  if (is_single_source() || !m_state.differences_computed) return nullptr;
  return m_state.engine.get_context();
}

int32_t QxBivaneTextDocument::get_inline_list_index(int32_t couple, int32_t index) {
  QelTextDiffMerge::SMultiLevelLCSMergeContext* multi = m_state.engine.get_multi_level_context();
  if (!multi) return -1;
  // The lower levels of a couple are completed only when inline differences are first asked for,
  // so reading lines or ignored does not pay for them. A failure is thrown as QelError, so script
  // code has to call this inside guarded, as LineDifferenceScripter does.
  if (multi->lower_levels_pending[couple]) {
    const int32_t completed = m_state.engine.complete_lower_levels(couple, nullptr);
    if (qel_is_error(completed)) throw QelError(completed);
  }
  return multi->find_inline_changes(couple, index);
}

bool QxBivaneTextDocument::get_result_layout(VqUserInterface*, SMergedTextSettings::ConflictRangeList& rows) const {
  QelDescStr merged;
  // Builds the automatic merge for the sake of the conflict rows and discards its text. Each call
  // repeats that work, and the rows should be used only when this returns true.
  return !qel_is_error(make_automatic_merge_text(merged, -1, &rows).code());
}

QelDescStr QxBivaneTextDocument::get_solution_text(VqUserInterface*, int32_t conflict, int32_t resolution) {
  // The user interface argument is not used; the call goes on with a null one. Errors may come
  // back as exceptions, which conflict_solution_text catches through guarded.
  return get_conflict_text(nullptr, conflict, resolution);
}
