#pragma once
// Three small XML forms that many records share:
// - the description record of an error (its text, secondary code and item)
//   as the attributes "description", "role" and "hint" of an element;
// - the code record: a result code as the attribute "code" of an element
//   of its own;
// - the string list: one child element per string, its text the string
//   (the record-list form of xml/xml_record_list.h with strings as items).
//
// Every routine takes the serializer, the parent element (null: the root)
// and the element name (empty: the parent itself), and returns 0 or a
// QelError code. The writers' mode is passed to the member writers (non-zero
// forces them).
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "xml/xml_serializer.h"

// Reads "description", "role" and "hint" in this order: a missing one gives
// QEL_ERR_BAD_FORMAT (the thread's description cleared), another failure its
// code; members read before a failure keep their new values.
int32_t read_description_record(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                const QelDescStr& element_name, QelError::Description& description);
// Writes all three attributes, always, in that order.
int32_t write_description_record(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, const QelError::Description& description,
                                 uint32_t mode);

// The element's failure is returned unchanged (QEL_ERR_XML_NODE when it is
// absent); a missing or non-decimal "code" gives QEL_ERR_BAD_FORMAT. The code
// is stored only when it was read.
int32_t read_code_record(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                         int32_t& code);
// Opens the element, writes "code" always, ends the element.
int32_t write_code_record(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& element_name,
                          int32_t code, uint32_t mode);

// Empties the list, then appends the text of every child of the list
// element named item_name, in document order (other children are skipped);
// an item element without text is the empty string. A missing list element
// is an empty list and 0; its other failures are returned.
int32_t read_string_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                         CQELList<QelDescStr>& list, const QelDescStr& item_name);
// An empty list writes nothing, not even the list element; otherwise one
// item element per string, whatever its value.
int32_t write_string_list(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& list_name,
                          const CQELList<QelDescStr>& list, uint32_t mode, const QelDescStr& item_name);
