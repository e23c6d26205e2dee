// The description, code and string-list records.
#include "xml/xml_records.h"

#include "xml/xml_members.h"
#include "xml/xml_record_list.h"

namespace {

// The two records' members, over the caller's fields.
struct DescriptionMembers {
  // Held by reference, so whatever the visitor stores lands directly in the caller's object, which
  // must outlive this struct.
  QelError::Description& description;
  // One member list serves both reading and writing, so the two directions cannot drift apart in
  // names or order.
  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"description", description.text);
    // The stored names differ from the field names here and for the hint. They are the document
    // format, so renaming one would stop existing documents from being read.
    v.mandatory(u"role", description.secondary_code);
    v.mandatory(u"hint", description.item);
  }
};

struct CodeMembers {
  int32_t& code;
  template <class V>
  void visit_members(V& v) {
    v.mandatory(u"code", code);
  }
};

}  // namespace

int32_t read_description_record(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                const QelDescStr& element_name, QelError::Description& description) {
  DescriptionMembers members{description};
  return xml_members::read_record(serializer, parent, element_name, members);
}

int32_t write_description_record(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, const QelError::Description& description,
                                 uint32_t mode) {
  // The struct holds a plain reference because reading needs one, so the const has to be cast away
  // to reuse it for writing.
  const DescriptionMembers members{const_cast<QelError::Description&>(description)};
  return xml_members::write_record(serializer, parent, element_name, members, mode);
}

int32_t read_code_record(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                         int32_t& code) {
  CodeMembers members{code};
  return xml_members::read_record(serializer, parent, element_name, members);
}

int32_t write_code_record(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                          int32_t code, uint32_t mode) {
  // Binds to the by-value parameter, so the reference is good only until this call returns.
  const CodeMembers members{code};
  return xml_members::write_record(serializer, parent, element_name, members, mode);
}

namespace {

// A string item is its element's text, always written.
int32_t write_string_item(XmlSerializer& serializer, XmlSerializer::Node* item, const QelDescStr& element_name,
                          const QelDescStr& text, uint32_t mode) {
  // write_record_list has already created the item element and passes an empty name, so the text
  // goes into that element. A list of "a" and "" therefore gives two elements, and the count
  // survives. Any non-zero mode becomes true.
  return serializer.write_string(item, element_name, text, mode != 0);
}

// An element without text gives the empty string.
int32_t read_string_item(XmlSerializer& serializer, XmlSerializer::Node* item, const QelDescStr& element_name,
                         QelDescStr& text) {
  // The text is the default item read_record_list has just appended, so it is filled in place and
  // stays in the list even if this read fails.
  return serializer.read_string(item, element_name, text);
}

}  // namespace

int32_t read_string_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                         CQELList<QelDescStr>& list, const QelDescStr& item_name) {
  return read_record_list<read_string_item>(serializer, parent, list_name, list, item_name);
}

int32_t write_string_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                          const CQELList<QelDescStr>& list, uint32_t mode, const QelDescStr& item_name) {
  return write_record_list<write_string_item>(serializer, parent, list_name, list, mode, item_name);
}
