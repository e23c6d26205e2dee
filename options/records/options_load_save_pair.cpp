// The pair of loading and saving filter lists.
#include "options/records/options_load_save_pair.h"

#include <initializer_list>
#include <iterator>
#include <utility>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_list_member.h"
#include "options/records/options_record_members.h"

namespace {

// Keeps two filter lists side by side and gives scripts, settings files and callers one way to
// handle them together. Copying, clearing, comparing, reading and writing take loading first and
// then saving, and cope with a list that is missing. Assignment copies contents into the list
// objects the pair already holds instead of swapping the pointers, so a list obtained through the
// script members stays the pair's own. Reading and writing open one element for the pair and leave
// the child elements to the lists.
const SQelTypeDescription kFilterListType = {&options_records::set_list_member<QxBivaneFilterList>,
                                             &options_records::get_list_member<QxBivaneFilterList>};
// The getter and setter receive a bare address and cast it to a smart pointer to
// QxBivaneFilterList, so each row must name a field of exactly that type; the compiler cannot
// check a cast from void*.
const SQelTypeMember kPairRows[] = {
    {QEL_STR(u"loading"), QEL_MEMBER_OFFSET(SQxBivaneLoadSavePair, loading), &kFilterListType},
    {QEL_STR(u"saving"), QEL_MEMBER_OFFSET(SQxBivaneLoadSavePair, saving), &kFilterListType},
};

// The list made a copy of the source's; a missing source empties it.
void assign_list(QelSerializableSmartPtr<QxBivaneFilterList>& target,
                 const QelSerializableSmartPtr<QxBivaneFilterList>& source) {
  // Equal pointers mean one shared list or none on either side. Going on would assign a list to
  // itself, or make a new list where both are missing.
  if (target.get() == source.get()) return;
  if (!target) target = qx_new_filter_list();
  if (source)
    target->assign(*source);
  else
    target->clear();
}

// The string is built on the first call and lives until the program ends, so the loops below may
// keep its address.
const QelDescStr& loading_name() {
  static const QelDescStr name = QEL_STR(u"loading");
  return name;
}

const QelDescStr& saving_name() {
  static const QelDescStr name = QEL_STR(u"saving");
  return name;
}

}  // namespace

const SQelTypeDescription qx_type_load_save_pair = {nullptr, nullptr, nullptr, kPairRows, std::size(kPairRows)};

SQxBivaneLoadSavePair::SQxBivaneLoadSavePair() : loading(qx_new_filter_list()), saving(qx_new_filter_list()) {}

// Delegating first gives the copy two list objects of its own; assign_list then fills them, and no
// list is shared with the other pair.
SQxBivaneLoadSavePair::SQxBivaneLoadSavePair(const SQxBivaneLoadSavePair& other) : SQxBivaneLoadSavePair() {
  assign_list(loading, other.loading);
  assign_list(saving, other.saving);
}

SQxBivaneLoadSavePair& SQxBivaneLoadSavePair::operator=(const SQxBivaneLoadSavePair& other) {
  assign_list(loading, other.loading);
  assign_list(saving, other.saving);
  return *this;
}

void SQxBivaneLoadSavePair::take(SQxBivaneLoadSavePair& other) {
  // Without this test, taking from itself would copy nothing and then empty the pair.
  if (&other == this) return;
  *this = other;
  for (QxBivaneFilterList* list : {other.loading.get(), other.saving.get()})
    if (list) list->clear();
}

void SQxBivaneLoadSavePair::clear() {
  for (QxBivaneFilterList* list : {loading.get(), saving.get()})
    if (list) list->clear();
}

namespace {

// The mode comes by address so that null can ask for full equality while 0 stays usable as a mode.
// Two missing lists are equal, but a missing list differs from an existing one, even an empty one.
bool lists_equal(const QxBivaneFilterList* first, const QxBivaneFilterList* second, const int32_t* mode) {
  if (!first || !second) return first == second;
  return mode ? first->is_equivalent(*second, *mode) : first->is_equal(*second);
}

}  // namespace

bool SQxBivaneLoadSavePair::operator==(const SQxBivaneLoadSavePair& other) const {
  return lists_equal(loading.get(), other.loading.get(), nullptr) &&
         lists_equal(saving.get(), other.saving.get(), nullptr);
}

bool SQxBivaneLoadSavePair::compare(const SQxBivaneLoadSavePair& other, int32_t mode) const {
  return lists_equal(loading.get(), other.loading.get(), &mode) && lists_equal(saving.get(), other.saving.get(), &mode);
}

QelSerializableSmartPtr<QxBivaneFilterOptions> SQxBivaneLoadSavePair::find_filter(const QelDescStr& name,
                                                                                  bool from_loading) const {
  QxBivaneFilterList* list = from_loading ? loading.get() : saving.get();
  if (!list) return {};
  return find_converter_by_name(name, *list);
}

void SQxBivaneLoadSavePair::ensure_xml_filters() {
  static const QelDescStr pretty = QEL_STR(u"pretty-print-xml");
  static const QelDescStr compact = QEL_STR(u"compact-xml");
  // Both lists must exist before the steps below, because find_filter answers none for a missing
  // list and the filter is then added through the pointer.
  if (!loading) loading = qx_new_filter_list();
  if (!saving) saving = qx_new_filter_list();
  // Only the name within this one list counts: a filter of that name in the saving list does not
  // prevent the adding, and one already here is left as it is.
  if (!find_filter(pretty, true)) {
    QelSerializableSmartPtr<QxBivaneFilterOptions> filter = make_xml_filter(0);
    loading->set_member_by_number(loading->counter(), filter.get());
  }
  if (!find_filter(compact, false)) {
    QelSerializableSmartPtr<QxBivaneFilterOptions> filter = make_xml_filter(1);
    saving->set_member_by_number(saving->counter(), filter.get());
  }
}

bool qx_filter_lists_differ(QxConfig& first, QxConfig& second) {
  return !compare_active_converters(first, second, true);
}

// An absent child leaves its list empty (the list answers 0); an item of a
// list that lacks a member it requires fails the pair with
// QEL_ERR_BAD_FORMAT.
int32_t read_load_save_pair(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                            SQxBivaneLoadSavePair& pair) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  for (auto [list, name] :
       {std::pair{pair.loading.get(), &loading_name()}, std::pair{pair.saving.get(), &saving_name()}}) {
    if (!list) continue;
    // A list answers 0 for its absent element: QEL_ERR_XML_NODE comes from
    // a member missing inside one of its items, which makes the list
    // malformed (the half-read item is never kept).
    result = options_records::mandatory(list->load(serializer, *name, element));
    // An error in loading leaves saving untouched; an error in saving leaves loading with what was
    // just read.
    if (qel_is_error(result)) return result;
  }
  return QEL_OK;
}

int32_t write_load_save_pair(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                             const SQxBivaneLoadSavePair& pair, uint32_t mode) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  for (auto [list, name] :
       {std::pair{pair.loading.get(), &loading_name()}, std::pair{pair.saving.get(), &saving_name()}}) {
    if (!list) continue;
    // The list takes a plain flag, so modes 1 and 2 both arrive as true and only 0 as false.
    result = list->save(serializer, *name, element, mode != 0);
    if (qel_is_error(result)) return result;
  }
  return options_records::end_record(serializer, element_name, element);
}
