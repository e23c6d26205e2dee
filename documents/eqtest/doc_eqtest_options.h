#pragma once
// QxBvEqTestOptions (wx class "QxBvEqTestOptions", creatable by name): the
// per-type options record an option set keeps under "equality-test". The
// byte comparison has nothing to set: the record has no members, its XML
// form is an empty element, and any two records are equal. Assignment and
// equality with an object of another class throw QelError QEL_ERR_TYPE;
// aspect 1 (what decides a new comparison) answers true, every other aspect
// false.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class QxBvEqTestOptions : public QxCountedObject<IQxConfigurationObject> {
 public:
  QxBvEqTestOptions() = default;
  ~QxBvEqTestOptions() override = default;

  // The element (empty name: the parent itself), with nothing in it.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // Opens the element: QEL_ERR_XML_NODE when it is absent.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  bool is_equivalent(const IQxConfigurationObject& other, int32_t aspect) const override;
  bool is_aspect_equal(const IQxConfigurationObject& other, int32_t aspect) const {
    return is_equivalent(other, aspect);
  }
  bool is_equal(const IQxConfigurationObject& other) const override;
  void assign(const IQxConfigurationObject& source) override;

 private:
  wxDECLARE_DYNAMIC_CLASS_NO_COPY(QxBvEqTestOptions);
};
