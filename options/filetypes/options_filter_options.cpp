// The base of the converter filters' options, the filter list and its
// operations.
#include "options/filetypes/options_filter_options.h"

#include <utility>
#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/filetypes/options_list_walk.h"
#include "options/records/options_record_members.h"

// Gives converter filters their shared behaviour and works on lists of them: comparing, searching,
// copying activation and serving merges. The base class stores the activation state itself and
// leaves the other members to write_members and read_members of the derived class. List functions
// fetch the keys first and then each member by key, passing over objects that are not filters.
// Standard XML filters come from a replaceable maker, which must be registered before
// make_xml_filter is called.
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneFilterOptions, IQxConfigurationObject);

namespace {

const QelDescStr& active_attribute() {
  static const QelDescStr name = QEL_STR(u"active");
  return name;
}

QxBivaneFilterOptions* as_filter(IQxConfigurationObject* object) {
  return options_lists::as<QxBivaneFilterOptions>(object);
}

// A function-local static exists from its first use, so a maker can be registered even during
// static initialization. The reference lets both functions below share one slot.
QxXmlFilterMaker& xml_filter_maker() {
  static QxXmlFilterMaker maker;
  return maker;
}

}  // namespace

// A filter class whose name can change has to override this; for the others filter_rename lets the
// error through.
void QxBivaneFilterOptions::set_name(const QelDescStr&) {
  QelError::clear_thread_description();
  throw QelError(QEL_ERR_NOT_SUPPORTED);
}

// Only state 1 applies; 0 and every other value do not, whatever the source or the expectation.
bool QxBivaneFilterOptions::applies_to(QxApp*, SSourceDescription*, QelByteStream*, SEncodingProperties*,
                                       const SQxFilterExpectation&, int32_t, QxBivaneSideEffectLists*) {
  return m_activation == 1;
}

int32_t QxBivaneFilterOptions::save(XmlSerializer& serializer, const QelDescStr& element_name,
                                    XmlSerializer::Node* parent, bool force) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.write_int(element, active_attribute(), m_activation, true);
  if (qel_is_error(result)) return result;
  // The derived members go into the same element, after the activation attribute; load keeps that
  // order.
  result = write_members(serializer, element, force);
  if (qel_is_error(result)) return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t QxBivaneFilterOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                    XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = options_records::open_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  result = options_records::kept(serializer.read_int(element, active_attribute(), m_activation));
  if (qel_is_error(result)) return result;
  return read_members(serializer, element);
}

bool QxBivaneFilterOptions::is_equivalent(const IQxConfigurationObject& other_object, int32_t aspect) const {
  // Needed before the clones too: the static casts and the final is_equal rely on both objects
  // having one class.
  if (other_object.GetClassInfo() != GetClassInfo()) throw_wrong_class();
  if (aspect != 1) return is_equal(other_object);
  QelSerializableSmartPtr<IQxConfigurationObject> mine = IQxConfigurationObject::clone(*this);
  QelSerializableSmartPtr<IQxConfigurationObject> theirs = IQxConfigurationObject::clone(other_object);
  // Both states are set to 0 on clones, so the operands stay unchanged and the derived class's own
  // is_equal can decide. Filters with states 1 and 0 that agree otherwise come out equal.
  static_cast<QxBivaneFilterOptions*>(mine.get())->m_activation = 0;
  static_cast<QxBivaneFilterOptions*>(theirs.get())->m_activation = 0;
  return mine->is_equal(*theirs);
}

QelSerializableSmartPtr<QxBivaneFilterList> qx_new_filter_list() {
  QelSerializableSmartPtr<QxBivaneFilterList> list(new QxBivaneFilterList(false, true, true));
  list->set_key_attribute_name(QEL_STR(u"key"));
  // The value element name is empty here, while the file-type list uses "value".
  list->set_value_element_name(QelDescStr());
  return list;
}

namespace {

// The active filters of the list in key order.
std::vector<QxBivaneFilterOptions*> active_filters(QxConfig& list, std::vector<QxConfig::ObjectRef>& keep) {
  QxConfig::KeyList keys;
  list.get_keys(keys);
  std::vector<QxBivaneFilterOptions*> filters;
  for (const QelDescStr& key : keys) {
    QxConfig::ObjectRef object = list.get_member(key);
    QxBivaneFilterOptions* filter = as_filter(object.get());
    if (!filter || !filter->is_active()) continue;
    filters.push_back(filter);
    // The raw pointers in filters are borrowed; the references moved into keep hold the objects,
    // so keep must live as long as the result is used.
    keep.push_back(std::move(object));
  }
  return filters;
}

}  // namespace

// With active_only, keys and inactive filters do not count but order does: A inactive, B active
// equals a list of B alone, while A, B differs from B, A. Otherwise the lists' own equality
// decides.
bool compare_active_converters(QxConfig& first, QxConfig& second, bool active_only) {
  if (!active_only) return first.is_equal(second);
  std::vector<QxConfig::ObjectRef> keep;
  const std::vector<QxBivaneFilterOptions*> mine = active_filters(first, keep);
  const std::vector<QxBivaneFilterOptions*> theirs = active_filters(second, keep);
  // Equal sizes also make the index into theirs valid in the loop.
  if (mine.size() != theirs.size()) return false;
  for (size_t i = 0; i < mine.size(); ++i) {
    // Filters of two classes differ; the class equality would refuse them.
    if (mine[i]->GetClassInfo() != theirs[i]->GetClassInfo() || !mine[i]->is_equal(*theirs[i])) return false;
  }
  return true;
}

// The first filter in key order wins when several share the name, active or not; without a match
// the result is null. The returned pointer holds its own reference, as object ends with the loop
// pass.
QelSerializableSmartPtr<QxBivaneFilterOptions> find_converter_by_name(const QelDescStr& name, QxConfig& list) {
  QxConfig::KeyList keys;
  list.get_keys(keys);
  for (const QelDescStr& key : keys) {
    QxConfig::ObjectRef object = list.get_member(key);
    QxBivaneFilterOptions* filter = as_filter(object.get());
    if (filter && filter->get_name().compare(name, 0) == 0) return QelSerializableSmartPtr<QxBivaneFilterOptions>(filter);
  }
  return {};
}

// Copies the state number itself rather than on or off, so values besides 0 and 1 carry over as
// well.
void copy_activation_states(QxConfig& list, QxConfig& other) {
  options_lists::for_each_same_guid<QxBivaneFilterOptions>(
      list, other, [](QxBivaneFilterOptions& to, QxBivaneFilterOptions& from) { to.set_activation_state(from.activation()); });
}

QxConfig::ObjectRef filter_clone_inactive(QxConfig&, const QelDescStr&, IQxConfigurationObject* object) {
  return options_lists::clone_inactive<QxBivaneFilterOptions>(object,
                                                              [](QxBivaneFilterOptions& copy) { copy.set_activation_state(0); });
}

QelDescStr filter_name_of(QxConfig&, const QelDescStr&, IQxConfigurationObject* object) {
  QxBivaneFilterOptions* filter = as_filter(object);
  return filter ? filter->get_name() : QelDescStr();
}

void filter_rename(QxConfig&, const QelDescStr&, IQxConfigurationObject* object, const QelDescStr& new_name) {
  if (QxBivaneFilterOptions* filter = as_filter(object)) filter->set_name(new_name);
}

bool filter_is_active(QxConfig&, const QelDescStr&, IQxConfigurationObject* object) {
  QxBivaneFilterOptions* filter = as_filter(object);
  return filter && filter->is_active();
}

// Returns the former maker so that a caller can put it back later. Passing an empty maker
// unregisters, and make_xml_filter then throws.
QxXmlFilterMaker set_xml_filter_maker(QxXmlFilterMaker maker) {
  return std::exchange(xml_filter_maker(), std::move(maker));
}

QelSerializableSmartPtr<QxBivaneFilterOptions> make_xml_filter(int32_t mode) {
  const QxXmlFilterMaker& maker = xml_filter_maker();
  // Calling an empty std::function would throw std::bad_function_call; this check gives callers a
  // QelError with a message instead.
  if (!maker) {
    QelError::clear_thread_description();
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"no maker of the standard XML filters is registered"));
  }
  return maker(mode);
}
