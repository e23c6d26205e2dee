// The options record of the equality test.
#include "documents/eqtest/doc_eqtest_options.h"

#include "options/records/options_record_members.h"

wxIMPLEMENT_DYNAMIC_CLASS(QxBvEqTestOptions, IQxConfigurationObject);

// Nothing is written between the opening and the closing of the element, and force is ignored
// because there is no value whose writing it could decide.
int32_t QxBvEqTestOptions::save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                                bool /*force*/) {
  XmlSerializer::Node* element = nullptr;
  const int32_t result = options_records::begin_record(serializer, parent, element_name, &element);
  if (qel_is_error(result)) return result;
  return options_records::end_record(serializer, element_name, element);
}

int32_t QxBvEqTestOptions::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = nullptr;
  // The opened node is dropped: only the code, which tells whether the element was there, reaches
  // the caller.
  return options_records::open_record(serializer, parent, element_name, &element);
}

// The other object is not looked at, so unlike is_equal this answers for an object of another
// class without throwing.
bool QxBvEqTestOptions::is_equivalent(const IQxConfigurationObject& /*other*/, int32_t aspect) const {
  return aspect == 1;
}

bool QxBvEqTestOptions::is_equal(const IQxConfigurationObject& other) const {
  (void)require_class<QxBvEqTestOptions>(other);
  return true;
}

void QxBvEqTestOptions::assign(const IQxConfigurationObject& source) { (void)require_class<QxBvEqTestOptions>(source); }
