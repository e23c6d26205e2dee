/*
 * Supplies tests with a concrete filter that can be named, saved, loaded, compared and copied, but
 * that converts nothing. The name travels through write_members and read_members under one
 * attribute, while comparison and assignment join it with the base's part. add_test_filter puts a
 * new filter into a configuration list and hands back a plain pointer for further changes.
 */
#pragma once
// A converter of the option tests: the filter base with one attribute
// "name" of its own, which set_name changes.
#include <string>

#include "options/filetypes/options_filter_options.h"
#include "xml/xml_test_util.h"

class OptionsTestFilter : public QxCountedObject<QxBivaneFilterOptions> {
 public:
  OptionsTestFilter() = default;
  explicit OptionsTestFilter(const std::string& filter_name, int32_t activation = kDefaultActivation)
      : name(xml_test::utf8(filter_name)) {
    set_activation_state(activation);
  }

  // Answers null for each request, so these options cannot drive code that needs a working filter.
  QxBivaneFilter* create_filter(int32_t, QxBivaneSideEffectLists*) override { return nullptr; }
  int32_t edit(wxWindow*, QxBivaneSideEffectLists*) override { return QEL_ERR_INCONSISTENT; }
  QelDescStr get_name() const override { return name; }
  void set_name(const QelDescStr& new_name) override { name = new_name; }
  int32_t write_members(XmlSerializer& serializer, XmlSerializer::Node* element, bool force) override {
    return serializer.write_string(element, QEL_STR(u"name"), name, force);
  }
  int32_t read_members(XmlSerializer& serializer, XmlSerializer::Node* element) override {
    return serializer.read_string(element, QEL_STR(u"name"), name);
  }
  bool is_equal(const IQxConfigurationObject& other_object) const override {
    const OptionsTestFilter& other = require_class<OptionsTestFilter>(other_object);
    return base_equal(other) && name == other.name;
  }
  void assign(const IQxConfigurationObject& source) override {
    const OptionsTestFilter& other = require_class<OptionsTestFilter>(source);
    // is_equal looks at the base part as well as the name, so both must be copied for a copy to
    // equal its source.
    assign_base(other);
    name = other.name;
  }

  QelDescStr name;
  wxDECLARE_DYNAMIC_CLASS(OptionsTestFilter);
};

// Appends a filter under the list's next key; its GUID is new.
inline OptionsTestFilter* add_test_filter(QxConfig& list, const std::string& name,
                                          int32_t activation = QxBivaneFilterOptions::kDefaultActivation) {
  QelSerializableSmartPtr<OptionsTestFilter> filter(new OptionsTestFilter(name, activation));
  list.set_member_by_number(list.counter(), filter.get());
  // The smart pointer lets go on return, so the result is borrowed: it is good only while the list
  // keeps the filter.
  return filter.get();
}
