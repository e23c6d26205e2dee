// The script view of a binary comparison: the registration of the
// "BinaryDocument" classes, the document's own members, its differences
// per couple and its zones of interest, and the per-source information.
//
// The collections and zones hold the document weakly (a watcher that the
// document's destruction, or the end of its merge context, detaches); none
// keeps the document alive. A zone read once its document is gone raises
// the TypeError "TextDocument does not exist anymore" (the text the text
// document's objects use, kept for scripts that test it); the difference
// collections then count 0. A difference is a copy and answers after.
#include <iterator>
#include <optional>
#include <vector>

#include "diff/seq/seq_views.h"
#include "documents/binary/doc_binary_comparison.h"
#include "documents/binary/doc_binary_composite.h"
#include "documents/binary/doc_binary_file_type.h"
#include "documents/binary/doc_binary_script.h"
#include "documents/doc_document_script.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_scripters.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_roles.h"
#include "script/host/qel_linear_range.h"
#include "script/host/qel_native_array.h"
#include "script/host/qel_soi_table.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

using QelInterpreter::LinearRange;
using QelInterpreter::NativeArrayOptions;
using QelInterpreter::NativeArrayScripter;
using Qel::Differentiation::Seq::IChangeListConst;
using Qel::Differentiation::Seq::SChange;
using Qel::Differentiation::Seq::ZoneOfInterestList;

namespace {

// --- member tables ------------------------------------------------------------------------

constexpr int32_t kRangesMember = 0;
// The ids are shared by the tables below: "ignored" and "final" keep one id in both the difference
// and the zone table, so the switch of each class can use the same names. An id must stay at 0 or
// above, because a negative id_of() result is read as "no such member".
constexpr int32_t kIgnoredMember = 1;
constexpr int32_t kZonesMember = 2;
constexpr int32_t kConflictingMember = 3;
constexpr int32_t kFinalMember = 4;

const SQelSOI kDocumentRows[] = {{QEL_STR(u"zones_of_interest"), kZonesMember, 0, 1}};
const SQelSOI kSelectionRows[] = {{QEL_STR(u"ranges"), kRangesMember, 0, 1}};
const SQelSOI kDifferenceRows[] = {{QEL_STR(u"final"), kFinalMember, 0, 0}, {QEL_STR(u"ignored"), kIgnoredMember, 0, 0}};
const SQelSOI kZoneRows[] = {{QEL_STR(u"final"), kFinalMember, 0, 0},
                             {QEL_STR(u"ignored"), kIgnoredMember, 0, 0},
                             {QEL_STR(u"conflicting"), kConflictingMember, 0, 0}};
SQelSOITable g_document(kDocumentRows, std::size(kDocumentRows));
SQelSOITable g_selection(kSelectionRows, std::size(kSelectionRows));
SQelSOITable g_difference(kDifferenceRows, std::size(kDifferenceRows));
SQelSOITable g_zone(kZoneRows, std::size(kZoneRows));
// This table has no rows: the source information adds no member of its own and hands its lookups
// to the base class.
SQelSOITable g_source_information(nullptr, 0);

// The tables, bound together the first time any object here is asked.
struct STables {
  const SQelSOITable& document;
  const SQelSOITable& difference;
  const SQelSOITable& zone;
};
// Each lookup goes through here, so the order in which scripts touch the objects does not matter:
// whichever is asked first binds all five tables to the runtime. The selection and source
// information tables are bound with the others but not handed back, since no lookup below reads
// them.
STables tables(QelInterpretRuntime& runtime) {
  (void)g_selection.use(runtime);
  (void)g_source_information.use(runtime);
  return {g_document.use(runtime), g_difference.use(runtime), g_zone.use(runtime)};
}

// The couples of "differences": their files (0 left, 1 right, 2 ancestor).
constexpr int32_t kCoupleFiles[3][2] = {{2, 0}, {2, 1}, {0, 1}};

VqUserInterface* script_ui(QelInterpretStack& stack) { return qx_script_user_interface(stack); }

// Converts argument k to text with the runtime's own conversion. On false the error is already in
// code, so a caller just returns it and must not raise another.
bool text_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, int32_t k, QelDescStr& out) {
  stack.runtime()->to_string(code, stack, stack.get_argument(k, argc), out);
  return code == 0;
}

// A text argument the keys of a table turn into a number; another text is
// refused as the conversion refuses it.
template <class Parser>
bool keyed_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, Parser&& parse, int32_t& out) {
  // Two failures end in false, the conversion to text and a key that parse refuses; both leave
  // code set. The parser may also apply a range check of its own, as document_differences() does,
  // and its refusal then gives the same message with the text the script passed.
  QelDescStr text;
  if (!text_argument(code, stack, argc, 0, text)) return false;
  if (!parse(text, out)) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"invalid value '$0'"), text);
    return false;
  }
  return true;
}

// Turns a half-open pair of positions into a start and a length: start 16 and end 48 become a
// range at 16 of 32 bytes, and equal positions give an empty range. The subtraction is unsigned,
// so end must not lie before start.
int32_t store_range(QelInterpretStack& stack, QelVariant& out, uint64_t start, uint64_t end) {
  stack.runtime()->store_object(out, new LinearRange(stack, int64_t(start), int64_t(end - start)));
  return 0;
}

void settle_prototype(QelPrototypedScriptableObject& object) { qx_settle_prototype(object); }

// An object made for one access: the prototype of its class when adopted.
class QxBinaryScriptItem : public QelPrototypedScriptableObject {
 public:
  // Notification 0 stops here after the prototype is settled; the other codes go to the base
  // class. QxBinaryCollection differs: it settles the prototype and then passes 0 on as well.
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override {
    if (code == 0) {
      settle_prototype(*this);
      return;
    }
    QelPrototypedScriptableObject::gc_notify(code, runtime);
  }
  // Accepted and ignored.
  void put_own_member(int32_t& code, const SQelMemberName&, QelInterpretStack&, const QelVariant&) override {
    // Success without a store: a script that assigns to "ignored" gets no error, and the next read
    // still gives the value of the comparison.
    code = 0;
  }
};

}  // namespace

// --- the link to the document ----------------------------------------------------------------

class QxBivaneBinaryDocument::MergeContextAccessor final : public IQxMergeDocumentEvents {
 public:
  // The link is built with this object as its event receiver, then registered with the document.
  // The cast selects the QxDocument base of the document, and document() casts back through the
  // same base, so the two must be changed together. A null document leaves the link empty, and the
  // accessor then behaves as if the document were gone.
  explicit MergeContextAccessor(QxBivaneBinaryDocument* document) : m_link(this) {
    if (document) document->add_watcher(&m_link, static_cast<QxDocument*>(document));
  }
  // Takes the link off the document before this object's memory goes, so that a later event does
  // not reach a destroyed receiver.
  ~MergeContextAccessor() { m_link.detach(); }
  // Copying is ruled out because m_link was built with the address of this object; a copied link
  // would still refer to the first one.
  MergeContextAccessor(const MergeContextAccessor&) = delete;
  MergeContextAccessor& operator=(const MergeContextAccessor&) = delete;

  // The document, null once it was destroyed or its merge context ended.
  QxBivaneBinaryDocument* document() const {
    // Asked anew at each use instead of being kept, because the link can be emptied between two
    // script accesses.
    QelWatchable* watched = m_link.watched();
    return watched ? static_cast<QxBivaneBinaryDocument*>(static_cast<QxDocument*>(watched)) : nullptr;
  }
  // 0, or the TypeError "TextDocument does not exist anymore" raised.
  int32_t check(int32_t& code, QelInterpretStack& stack) const {
    // Returns the code as well as setting it, so that callers can write "if (check(...)) return".
    // A nonzero answer means the error has been raised.
    code = 0;
    if (!document()) stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"TextDocument does not exist anymore"));
    return code;
  }
  // Null has to be expected here by each caller: it is the answer for a detached document, and
  // whatever the live document returns is passed on unchanged.
  const ZoneOfInterestList* get_zones_of_interest() const {
    QxBivaneBinaryDocument* live = document();
    return live ? live->get_zones_of_interest() : nullptr;
  }
  const IChangeListConst* get_couple_changes(int32_t a, int32_t b, bool& swapped) const {
    // Set before the document is looked up, so that swapped has a defined value even when the
    // answer is null.
    swapped = false;
    QxBivaneBinaryDocument* live = document();
    return live ? live->get_couple_changes(a, b, swapped) : nullptr;
  }

  // The document object may still exist at this point. Detaching makes document() answer null from
  // now on, so script objects made earlier stop reading a comparison whose context is over.
  void on_merge_context_ended(QxBvDocument*) override { m_link.detach(); }

 private:
  QelWatcherBase m_link;
};

// --- the differences ---------------------------------------------------------------------------

class QxBivaneBinaryDocument::InlineDifferenceScripter final : public QxBinaryScriptItem {
 public:
  // The change is copied, not referenced. That is why a difference needs no accessor: it keeps its
  // flags and byte positions after the list it came from was rebuilt or its document destroyed.
  InlineDifferenceScripter(const SChange& change, uint32_t index) : m_change(change), m_index(index) {}
  QelDescStr get_class_name() const override { return QEL_STR(u"BinaryDocument.Difference"); }
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override {
    tables(*stack.runtime()).difference.enumerate(list, include_hidden);
  }
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override {
    code = 0;
    // The two flags are read in opposite senses: bit 0 set means ignored, while bit 8 set means
    // not yet final. Flags 0x101 give ignored true and final false; flags 0 give ignored false and
    // final true. The routine "bytes" is not a row of this table but a member of the registered
    // class, so its key takes the default branch.
    switch (tables(*stack.runtime()).difference.id_of(key)) {
      case kIgnoredMember: out.set_boolean((m_change.flags & (1u << 0)) != 0); return;
      case kFinalMember: out.set_boolean((m_change.flags & (1u << 8)) == 0); return;
      default: code = QEL_SCRIPT_GET_VALUE_FAILED; return;
    }
  }
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override {
    return tables(*stack.runtime()).difference.attributes_of(key, enumerable, writable);
  }
  const SChange& change() const noexcept { return m_change; }
  uint32_t index() const noexcept { return m_index; }

 private:
  SChange m_change;
  // The position in the list when the object was made. It is not adjusted if the list changes
  // later.
  uint32_t m_index;

  // Gives the class the wxWidgets type information that the member table names through
  // wxCLASSINFO. The abstract form fits a class without a default constructor.
  wxDECLARE_ABSTRACT_CLASS(QxBivaneBinaryDocument::InlineDifferenceScripter);
};

// A collection whose items are made anew at every access (each reads the
// list as it is then).
class QxBinaryCollection : public NativeArrayScripter {
 public:
  explicit QxBinaryCollection(QxBivaneBinaryDocument* document)
      : NativeArrayScripter(NativeArrayOptions(), 16), m_accessor(document) {}
  // Notification 0 is handled twice on purpose: the prototype is settled first, then the array
  // base gets the code too.
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override {
    if (code == 0) settle_prototype(*this);
    NativeArrayScripter::gc_notify(code, runtime);
  }
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override {
    code = 0;
    // The sign is tested before the cast to unsigned, so a negative index is not taken for a large
    // one. With a count of 3, keys 0 to 2 make an item; key 3 and keys that are not indexes go to
    // the array base class.
    if (key.is_index() && key.index() >= 0 && uint32_t(key.index()) < count()) {
      // Reading the same index twice gives two separate objects, which is why the items carry
      // their index and item_index() reads it back. A null item, possible when the list no longer
      // reaches the index, falls through to the base class.
      if (QelScriptableObject* item = create_item(stack, uint32_t(key.index()))) {
        stack.runtime()->store_object(out, item);
        return;
      }
    }
    NativeArrayScripter::get_own_member(code, key, stack, out);
  }
  const QxBivaneBinaryDocument::MergeContextAccessor& accessor() const { return m_accessor; }

 private:
  QxBivaneBinaryDocument::MergeContextAccessor m_accessor;

  wxDECLARE_ABSTRACT_CLASS(QxBinaryCollection);
};

// Holds a pair of file numbers rather than a list. count() and create_item() both go through
// changes(), which asks the document again, so one collection object kept by a script follows the
// comparison as it is recomputed.
class QxBivaneBinaryDocument::InlineDifferencesScripter final : public QxBinaryCollection {
 public:
  InlineDifferencesScripter(QxBivaneBinaryDocument* document, int32_t first, int32_t second)
      : QxBinaryCollection(document), m_files{first, second} {}
  QelDescStr get_class_name() const override { return QEL_STR(u"BinaryDocument.Differences"); }
  // The couple's list asked again; seen from the first file when the
  // document stores the couple the other way round.
  const IChangeListConst* changes() {
    bool swapped = false;
    const IChangeListConst* list = accessor().get_couple_changes(m_files[0], m_files[1], swapped);
    m_list = list;
    if (!list || !swapped) return list;
    // Rebuilt on every call, because the document may hand out another list than last time. This
    // destroys the previous adapter, so a pointer obtained from changes() for a swapped couple is
    // valid until the next call of changes() and must not be kept beyond it.
    m_swapped.emplace(*list);
    return &*m_swapped;
  }
  uint32_t count() override {
    const IChangeListConst* list = changes();
    return list ? list->count() : 0;
  }
  QelScriptableObject* create_item(QelInterpretStack&, uint32_t index) override {
    const IChangeListConst* list = changes();
    // Checked again although get_own_member() has just compared the index with count(): that was a
    // separate request to the document, and this method fetches the list anew.
    if (!list || index >= list->count()) return nullptr;
    return new InlineDifferenceScripter(list->item(index), index);
  }
  uint32_t item_index(QelScriptableObject* wrapper) override {
    // An object of another class answers 0, which is also the index of the first difference, so a
    // caller cannot tell the two cases apart by the result.
    auto* difference = qel_object_cast<InlineDifferenceScripter>(wrapper);
    return difference ? difference->index() : 0;
  }
  int32_t first_file() const noexcept { return m_files[0]; }
  int32_t second_file() const noexcept { return m_files[1]; }

 private:
  // The file numbers in the order the script sees them: the first is side 0 of each change, the
  // second side 1. They come from kCoupleFiles, for example 2 and 0 for couple 0.
  int32_t m_files[2];
  const IChangeListConst* m_list = nullptr;
  std::optional<Qel::Differentiation::Seq::SwappedChangeListConst> m_swapped;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneBinaryDocument::InlineDifferencesScripter);
};

// --- the zones of interest ---------------------------------------------------------------------

class QxBivaneBinaryDocument::ZoneOfInterestScripter final : public QxBinaryScriptItem {
 public:
  // In contrast to a difference, a zone copies nothing but its index and reads the list at each
  // access. After an edit the same object therefore describes whatever zone now stands at that
  // index, or raises an error when there is none.
  ZoneOfInterestScripter(QxBivaneBinaryDocument* document, uint32_t index) : m_accessor(document), m_index(index) {}
  QelDescStr get_class_name() const override { return QEL_STR(u"BinaryDocument.ZoneOfInterest"); }
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override {
    tables(*stack.runtime()).zone.enumerate(list, include_hidden);
  }
  // The zone's list now: the accessor's check, then the zone itself, which
  // edits may have taken away ("zone $0 does not exist any more").
  const ZoneOfInterestList* require(int32_t& code, QelInterpretStack& stack) const {
    // Null from this method means that code holds a raised error, either the TypeError of a lost
    // document or the missing zone. Callers return at once.
    if (m_accessor.check(code, stack)) return nullptr;
    const ZoneOfInterestList* zones = m_accessor.get_zones_of_interest();
    // Index 4 is refused as soon as the list has shrunk to four zones. A document without a zone
    // list gives the same error, not the TypeError.
    if (!zones || m_index >= zones->count()) {
      QelDescStr index;
      (void)index.append_uint64(m_index, 10);
      stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"zone $0 does not exist any more"), index);
      return nullptr;
    }
    return zones;
  }
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override {
    code = 0;
    // The order of the tests decides which error a script sees. With the document gone, even an
    // unknown key raises the TypeError. With the document alive, a key outside the table, such as
    // "bytes", is answered before the zone is looked up, so it does not fail because the zone has
    // vanished.
    if (m_accessor.check(code, stack)) return;
    const int32_t id = tables(*stack.runtime()).zone.id_of(key);
    if (id < 0) {
      code = QEL_SCRIPT_GET_VALUE_FAILED;
      return;
    }
    const ZoneOfInterestList* zones = require(code, stack);
    if (!zones) return;
    // The bits differ from those of a difference: here bit 0 set means not ignored, and bits 2 and
    // 3 together hold a number whose value 2 means not final. Word 9 (binary 1001) gives ignored
    // false and final false; word 5 (binary 0101) gives ignored false and final true; word 0 gives
    // ignored true and final true.
    const uint32_t word = zones->metadata(m_index).word;
    switch (id) {
      case kIgnoredMember: out.set_boolean((word & 1u) == 0); return;
      case kConflictingMember: out.set_boolean(zone_class(word) == 2); return;
      // Stands for kFinalMember, the one id of the zone table not named above. A new row in
      // kZoneRows needs its own case, or it would answer as "final".
      default: out.set_boolean(((word >> 2) & 3u) != 2); return;
    }
  }
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override {
    return tables(*stack.runtime()).zone.attributes_of(key, enumerable, writable);
  }
  // bytes (role): the zone's bytes on the file of the role.
  int32_t bytes(int32_t& code, QelInterpretStack& stack, int32_t argc, QelVariant& out) {
    code = 0;
    // Tested before the argument is read, so a lost document is reported even when the role is
    // wrong too.
    if (m_accessor.check(code, stack)) return code;
    int32_t role = 0;
    if (!keyed_argument(code, stack, argc, [](const QelDescStr& text, int32_t& r) { return qel_parse_role_key(text, r); },
                        role))
      return code;
    // The list is fetched after the argument has been converted, directly before it is used.
    // require() repeats the document check, which also covers the call of document() below.
    const ZoneOfInterestList* zones = require(code, stack);
    if (!zones) return code;
    std::vector<int32_t> files;
    // Positions are stored by side, not by role, so the role has to be turned into its place among
    // the compared files. If the files were 2, 0, 1, role 0 would be side 1.
    m_accessor.document()->get_compared_files(files);
    uint32_t file = 0;
    while (file < files.size() && files[file] != role) ++file;
    // Two cases share this error: the role is not among the compared files, or it is but the zone
    // list has no such side. The second test keeps position() from being asked for a side beyond
    // side_count().
    if (file == files.size() || file >= zones->side_count()) {
      QelDescStr number;
      (void)number.append_int64(role, 10);
      stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"role $0 unexpected for this document"),
                                        number);
      return code;
    }
    // Each zone takes two consecutive positions per side, its start and its end: zone 3 reads
    // positions 6 and 7.
    return store_range(stack, out, zones->position(2 * m_index, file), zones->position(2 * m_index + 1, file));
  }
  uint32_t index() const noexcept { return m_index; }

 private:
  QxBivaneBinaryDocument::MergeContextAccessor m_accessor;
  uint32_t m_index;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneBinaryDocument::ZoneOfInterestScripter);
};

// Works like the differences collection, but without a couple: one list serves all compared files,
// and the file is chosen later by the role passed to "bytes" of a zone.
class QxBivaneBinaryDocument::ZonesOfInterestScripter final : public QxBinaryCollection {
 public:
  using QxBinaryCollection::QxBinaryCollection;
  QelDescStr get_class_name() const override { return QEL_STR(u"BinaryDocument.ZonesOfInterest"); }
  uint32_t count() override {
    const ZoneOfInterestList* zones = accessor().get_zones_of_interest();
    // A detached document thus looks like an empty collection, so a script's loop over it ends
    // without an error; a zone object it still holds raises one.
    return zones ? zones->count() : 0;
  }
  QelScriptableObject* create_item(QelInterpretStack&, uint32_t index) override {
    // The index is not tested here: get_own_member() has compared it with count(), and the zone
    // tests it again whenever it is read.
    return new ZoneOfInterestScripter(accessor().document(), index);
  }
  uint32_t item_index(QelScriptableObject* wrapper) override {
    auto* zone = qel_object_cast<ZoneOfInterestScripter>(wrapper);
    return zone ? zone->index() : 0;
  }

  wxDECLARE_ABSTRACT_CLASS(QxBivaneBinaryDocument::ZonesOfInterestScripter);
};

// --- the source information --------------------------------------------------------------------

class QxBivaneBinaryDocument::BinaryRuntimeSourceInfoScripter final
    : public QxBivaneDocument::RuntimeSourceInfoScripter {
 public:
  using RuntimeSourceInfoScripter::RuntimeSourceInfoScripter;
  // The source's side must still have its document.
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override {
    code = 0;
    (void)tables(*stack.runtime());
    // The base class hands out its document under a more general type. The cast gives null both
    // for a null document and for one that is not a binary comparison, and both end in the error
    // below.
    auto* live = dynamic_cast<QxBivaneBinaryDocument*>(document());
    if (!live || !live->get_side_document(slot())) {
      stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"document does not exist any more"));
      return;
    }
    // Reached with a live side document; the members themselves are those of the base class.
    RuntimeSourceInfoScripter::get_own_member(code, key, stack, out);
  }

  wxDECLARE_ABSTRACT_CLASS(QxBivaneBinaryDocument::BinaryRuntimeSourceInfoScripter);
};

wxIMPLEMENT_ABSTRACT_CLASS(QxBinaryCollection, NativeArrayScripter);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneBinaryDocument::InlineDifferencesScripter, QxBinaryCollection);
// The two item classes name QelPrototypedScriptableObject as their base because
// QxBinaryScriptItem, which lies between, declares no type information of its own. The collections
// can name QxBinaryCollection, which does.
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneBinaryDocument::InlineDifferenceScripter, QelPrototypedScriptableObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneBinaryDocument::ZonesOfInterestScripter, QxBinaryCollection);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneBinaryDocument::ZoneOfInterestScripter, QelPrototypedScriptableObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneBinaryDocument::BinaryRuntimeSourceInfoScripter,
                           QxBivaneDocument::RuntimeSourceInfoScripter);

namespace {

// --- routines ----------------------------------------------------------------------------------

// differences (couple): the couple's collection, made once.
int32_t document_differences(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                             QelVariant& result, int32_t, bool) {
  code = 0;
  // A call on an object of another class does nothing: code stays 0 and result is left as it came.
  // The other routines below that cast self treat a failed cast the same way.
  auto* document = qel_object_cast<QxBivaneBinaryDocument>(self);
  if (!document) return code;
  int32_t couple = 0;
  const auto parse = [](const QelDescStr& text, int32_t& c) {
    // The range test protects the two arrays indexed by couple below. A key that parses to a
    // number outside 0 to 2 is refused like an unknown text.
    return qel_parse_comparison_kind_key(text, c) && c >= 0 && c <= 2;
  };
  if (!keyed_argument(code, stack, argc, parse, couple)) return code;
  // A reference to the document's slot, so the assignment below fills the cache. Later calls for
  // the same couple return the same object, whose content still follows the comparison. The slot
  // is a plain pointer: mark_references() is what keeps the object alive between calls.
  QelScriptableObject*& cached = document->difference_collections[couple];
  if (!cached)
    cached = new QxBivaneBinaryDocument::InlineDifferencesScripter(document, kCoupleFiles[couple][0],
                                                                   kCoupleFiles[couple][1]);
  stack.runtime()->store_object(result, cached);
  return code;
}

// finalize_differences (): the comparison settled under the script's
// progress; 1004 when it was stopped.
int32_t document_finalize(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack& stack,
                          QelVariant& result, int32_t, bool) {
  code = 0;
  result.reset();
  auto* document = qel_object_cast<QxBivaneBinaryDocument>(self);
  if (!document) return code;
  // False means the run did not reach its end. It is turned into a script error so that a script
  // does not go on with differences that are not settled.
  if (!document->run_until_complete(script_ui(stack)))
    stack.raise_native_error(code, QelSavedError(QelError(QEL_ERR_CANCELED)));
  return code;
}

// bytes (side) of a difference.
int32_t difference_bytes(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                         QelVariant& result, int32_t, bool) {
  code = 0;
  auto* difference = qel_object_cast<QxBivaneBinaryDocument::InlineDifferenceScripter>(self);
  if (!difference) return code;
  QelDescStr text;
  if (!text_argument(code, stack, argc, 0, text)) return code;
  int side = 0;
  // The sides are those of the couple, not fixed roles. For a difference of couple 0 (files 2 and
  // 0), "source" is the ancestor and "target" the left file.
  if (text == QEL_STR(u"source")) {
    side = 0;
  } else if (text == QEL_STR(u"target")) {
    side = 1;
  } else {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR,
                                      QEL_STR(u"expected 'source' or 'target' for parameter 0, got '$0'"), text);
    return code;
  }
  const SChange& change = difference->change();
  // Reads the copied change alone, so it works without the document. A change that is empty on the
  // chosen side, as an insertion is on its source side, gives a range of length 0 at that
  // position.
  return store_range(stack, result, change.start[side], change.end[side]);
}

// bytes (role) of a zone.
int32_t zone_bytes(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                   QelVariant& result, int32_t, bool) {
  code = 0;
  auto* zone = qel_object_cast<QxBivaneBinaryDocument::ZoneOfInterestScripter>(self);
  if (!zone) return code;
  // The lookup is left to the zone object, because it needs the accessor and index that are
  // private to it.
  return zone->bytes(code, stack, argc, result);
}

// The selections and views of the binary panes are not made here: their
// rows are declared so that the classes carry them.
int32_t pane_routine(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack, QelVariant&, int32_t,
                     bool) {
  code = 0;
  stack.raise_native_error(code, QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED)));
  return code;
}

// "BinaryDocument.Field": a new, empty field of a binary file type.
int32_t field_constructor(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack, QelVariant& result,
                          int32_t, bool) {
  code = 0;
  // The smart pointer holds the new field while it is being stored and gives up its hold when the
  // routine returns.
  QelSerializableSmartPtr<QxBvBinaryFileTypeOptions::SField> field(new QxBvBinaryFileTypeOptions::SField);
  stack.runtime()->store_object(result, field.get());
  return code;
}

// --- the registration ----------------------------------------------------------------------------

const SQelScriptMemberEntry kBinaryDocumentNested[] = {
    {QEL_STR(u"Selection"), 0, 0, &pane_routine, &pane_routine, 3},
    // "Field" is a constructor only: called without new it is refused.
    {QEL_STR(u"Field"), 0, 0, nullptr, &field_constructor, 0, QEL_STR(u"BinaryDocument.Field")},
    {QEL_STR(u"View"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"BinaryDocument.View")},
};

// Documents are not made by their class: the global answers every call
// with QEL_ERR_NOT_IMPLEMENTED.
const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"BinaryDocument"), 0, 0, &qx_document_kind_global_routine, &qx_document_kind_global_routine, 1,
     QEL_STR(u"BinaryDocument"), nullptr, kBinaryDocumentNested, std::size(kBinaryDocumentNested)},
};

// The class information in each row names the kind of object the routine works on; it matches the
// cast of self at the start of the routine, and the two should be changed together.
const SQelScriptMemberEntry kDocumentMembers[] = {
    {QEL_STR(u"differences"), 0, 0, &document_differences, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QxBivaneBinaryDocument)},
    {QEL_STR(u"finalize_differences"), 0, 0, &document_finalize, nullptr, 0, QelDescStr(),
     wxCLASSINFO(QxBivaneBinaryDocument)},
};

const SQelScriptMemberEntry kContentMembers[] = {
    {QEL_STR(u"get_text"), 0, 0, &qx_binary_content_get_text, nullptr, 3, QelDescStr(),
     &QxGuiCompositeBinaryDocument::ContentScripter::ms_classInfo},
    {QEL_STR(u"read_number"), 0, 0, &qx_binary_content_read_number, nullptr, 4, QelDescStr(),
     &QxGuiCompositeBinaryDocument::ContentScripter::ms_classInfo},
};

// These rows name no class information, which fits pane_routine: it ignores the object it is
// called on.
const SQelScriptMemberEntry kViewMembers[] = {
    {QEL_STR(u"clone_selection"), 0, 0, &pane_routine, nullptr, 0},
    {QEL_STR(u"set_selection"), 0, 0, &pane_routine, nullptr, 1},
    {QEL_STR(u"navigate"), 0, 0, &pane_routine, nullptr, 1},
};

const SQelScriptMemberEntry kZoneMembers[] = {
    {QEL_STR(u"bytes"), 0, 0, &zone_bytes, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QxBivaneBinaryDocument::ZoneOfInterestScripter)},
};

// "bytes" exists for zones and differences but takes different words: a role key for a zone,
// "source" or "target" for a difference.
const SQelScriptMemberEntry kDifferenceMembers[] = {
    {QEL_STR(u"bytes"), 0, 0, &difference_bytes, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QxBivaneBinaryDocument::InlineDifferenceScripter)},
};

// The names of the difference and zone classes are spelled exactly as get_class_name() of the
// classes above returns them. Renaming one means changing both places.
const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"BinaryDocument"), QEL_STR(u"Document"), wxCLASSINFO(QelInterpretObject), kDocumentMembers,
     std::size(kDocumentMembers)},
    {QEL_STR(u"BinaryDocument.Content"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kContentMembers,
     std::size(kContentMembers)},
    {QEL_STR(u"BinaryDocument.View"), QEL_STR(u"View"), wxCLASSINFO(QelInterpretObject), kViewMembers,
     std::size(kViewMembers)},
    {QEL_STR(u"BinaryDocument.Coordinator"), QEL_STR(u"Coordinator"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"BinaryDocument.Selection"), QEL_STR(u"Document.Selection"), wxCLASSINFO(QelInterpretObject), nullptr,
     0},
    {QEL_STR(u"BinaryDocument.ZoneOfInterest"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kZoneMembers,
     std::size(kZoneMembers)},
    {QEL_STR(u"BinaryDocument.ZonesOfInterest"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"BinaryDocument.Difference"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kDifferenceMembers,
     std::size(kDifferenceMembers)},
    {QEL_STR(u"BinaryDocument.Differences"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"BinaryDocument.Field"), QEL_STR(u"ConfigurationObject"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};

// Holds pointers into the tables above and their lengths, so those tables must live as long as the
// registration; as statics of this file they do.
const SQelScriptRegistration kRegistration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};

}  // namespace

const SQelScriptRegistration& qx_binary_document_script_classes() { return kRegistration; }

// --- the document's script state ----------------------------------------------------------------

QelScriptableObject* QxBivaneBinaryDocument::create_content_scripter(int32_t slot) {
  QxGuiCompositeBinaryDocument* side = get_side_document(slot);
  // A side without a document gives null rather than an error, so the caller has to expect it.
  return side ? side->get_content_scripter() : nullptr;
}

QxBivaneDocument::RuntimeSourceInfoScripter* QxBivaneBinaryDocument::create_source_info_scripter(int32_t slot) {
  return new BinaryRuntimeSourceInfoScripter(this, slot);
}

void QxBivaneBinaryDocument::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                   bool include_hidden) {
  // The document's own row comes first, then the members of the base classes.
  tables(*stack.runtime()).document.enumerate(list, include_hidden);
  QelWatchableForward<QxBivaneDynamicFileBasedDocument>::enumerate_own_members(stack, list, include_hidden);
}

void QxBivaneBinaryDocument::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                            QelVariant& out) {
  code = 0;
  // Unknown keys and keys of the base classes both leave here; the base decides whether they exist
  // and sets code.
  if (tables(*stack.runtime()).document.id_of(key) != kZonesMember) {
    QelWatchableForward<QxBivaneDynamicFileBasedDocument>::get_own_member(code, key, stack, out);
    return;
  }
  // Made at the first read and then kept, so a script gets the same collection object at each
  // access. One object is enough even when the zones change, since the collection reads the list
  // anew.
  if (!zones_object) zones_object = new ZonesOfInterestScripter(this);
  stack.runtime()->store_object(out, zones_object);
}

void QxBivaneBinaryDocument::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                            const QelVariant& value) {
  code = 0;
  // Declared writable; a write is accepted and changes nothing.
  if (tables(*stack.runtime()).document.id_of(key) == kZonesMember) return;
  QelWatchableForward<QxBivaneDynamicFileBasedDocument>::put_own_member(code, key, stack, value);
}

bool QxBivaneBinaryDocument::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                       bool* enumerable, bool* writable) {
  // The own table is asked first, in line with get_own_member(), so both describe the same member
  // should the base have one of that name.
  if (tables(*stack.runtime()).document.attributes_of(key, enumerable, writable)) return true;
  return QelWatchableForward<QxBivaneDynamicFileBasedDocument>::get_own_member_attributes(key, stack, enumerable,
                                                                                         writable);
}

void QxBivaneBinaryDocument::mark_references(QelInterpretRuntime& runtime) {
  QelWatchableForward<QxBivaneDynamicFileBasedDocument>::mark_references(runtime);
  // The document holds its cached objects by plain pointers, which the collector cannot see.
  // Without these marks it could free a collection that no script variable holds, and the next
  // access would use a dead pointer. A further cached object needs a mark here and a reset in
  // gc_notify().
  if (zones_object) runtime.mark_object(zones_object);
  for (QelScriptableObject* object : difference_collections)
    if (object) runtime.mark_object(object);
}

void QxBivaneBinaryDocument::gc_notify(int32_t code, QelInterpretRuntime& runtime) {
  // The cached pointers are dropped without deleting the objects, which belong to the runtime.
  // Both accessors test for null, so a later read would make new collections.
  if (code == 1) {
    zones_object = nullptr;
    for (QelScriptableObject*& object : difference_collections) object = nullptr;
  }
  QelWatchableForward<QxBivaneDynamicFileBasedDocument>::gc_notify(code, runtime);
}
