#pragma once
// Sample configuration records of the developer tools and the tests: a
// record with scalar members that have defaults (name "sample", count 3,
// enabled yes, colour #0000FF, encoding UTF-8) and a sub-record (depth 0,
// label empty), registered creatable by name ("SSampleRecord",
// "SSampleSubRecord") and, for scripts, as the classes "SampleRecord" and
// "SampleSubRecord" (base "ConfigurationObject").
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_codecs.h"
#include "xml/xml_serializable.h"

class QelInterpreterInstance;
class QelInterpretObject;

class SSampleSubRecord final : public QxCountedObject<IQxConfigurationObject> {
 public:
  SSampleSubRecord() = default;

  QelDescStr get_class_name() const override;
  // The element of that name; nothing when every member has its default
  // and it is not forced.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }
  bool is_equal(const IQxConfigurationObject& other) const override;
  void assign(const IQxConfigurationObject& source) override;

  bool has_defaults() const { return depth == 0 && label.is_empty(); }
  void set_defaults();

  int32_t depth = 0;
  QelDescStr label;

  wxDECLARE_DYNAMIC_CLASS(SSampleSubRecord);
};

class SSampleRecord final : public QxCountedObject<IQxConfigurationObject> {
 public:
  SSampleRecord();

  QelDescStr get_class_name() const override;
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // Members absent from the element take their defaults (an absent
  // sub-record all of its own).
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }
  // Mode 1: equal but for the colour; any other mode: is_equal.
  bool is_equivalent(const IQxConfigurationObject& other, int32_t mode) const override;
  bool is_equal(const IQxConfigurationObject& other) const override;
  // The sub-record is assigned into the existing one.
  void assign(const IQxConfigurationObject& source) override;

  static QelColour default_colour() { return QelColour(0, 0, 255); }

  QelDescStr name;
  int32_t count = 3;
  uint8_t enabled = 1;
  QelColour colour;
  uint32_t encoding;
  QxSubRecord<SSampleSubRecord> sub;

  wxDECLARE_DYNAMIC_CLASS(SSampleRecord);
};

// The script classes "SampleRecord" and "SampleSubRecord" and the globals
// "SampleRecord" (a constructor of a new record, also callable without
// new), "SampleConfiguration(automatic keys, keep GUIDs, untyped)" (a new
// collection of sample records; with untyped true, a plain collection of
// any configuration objects) and "set_read_only(object, flag,
// recursive)"; the first failing code.
int32_t install_sample_records(QelInterpreterInstance& instance, QelInterpretObject* target);
