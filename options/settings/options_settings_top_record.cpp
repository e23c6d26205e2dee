// The settings top record: the members of the root of the settings file.
#include "options/settings/options_settings_top_record.h"

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/settings/options_settings_top_members.h"
#include "xml/xml_members.h"

namespace {

using Node = XmlSerializer::Node;

// Passes one kind of member on to the writer: the scalars (attributes of
// the root) or the records and lists (its children).
class PartWriter : public xml_members::MemberVisitor<PartWriter> {
 public:
  PartWriter(xml_members::Writer& writer, uint32_t parts) : m_writer(writer), m_parts(parts) {}

  template <class T>
  void scalar(const char16_t* name, T& field, xml_members::Presence presence, const std::optional<T>& default_value) {
    if (m_parts & kTopRecordAttributes) m_writer.scalar(name, field, presence, default_value);
  }
  template <class T, class Read, class Write>
  void custom(T& field, Read&& read, Write&& write) {
    if (m_parts & kTopRecordChildren) m_writer.custom(field, read, write);
  }
  template <class R>
  void record(const char16_t* name, R& sub, xml_members::Presence presence = xml_members::Presence::mandatory) {
    if (m_parts & kTopRecordChildren) m_writer.record(name, sub, presence);
  }

 private:
  xml_members::Writer& m_writer;
  uint32_t m_parts;
};

}  // namespace

int32_t read_settings_top_record(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                                 QxClientConfiguration& c) {
  SQxSettingsTopRecord members{c};
  return xml_members::read_record(serializer, parent, element_name, members);
}

int32_t write_settings_top_record(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                                  const QxClientConfiguration& c, uint32_t mode, uint32_t parts) {
  Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  // The writer changes nothing it writes.
  SQxSettingsTopRecord members{const_cast<QxClientConfiguration&>(c)};
  xml_members::Writer writer(serializer, element, mode);
  PartWriter part(writer, parts);
  members.visit_members(part);
  if (qel_is_error(writer.result())) return writer.result();
  // The root (an empty name) is its owner's to end.
  if (!element_name.is_empty()) serializer.end_element(element);
  return QEL_OK;
}

void copy_settings_top_record(QxClientConfiguration& to, const QxClientConfiguration& from) {
  SQxSettingsTopRecord mine{to};
  // The copy changes nothing it reads.
  const SQxSettingsTopRecord theirs{const_cast<QxClientConfiguration&>(from)};
  xml_members::copy(mine, theirs);
}

bool settings_top_records_equal(const QxClientConfiguration& a, const QxClientConfiguration& b) {
  return xml_members::equal(SQxSettingsTopRecord{const_cast<QxClientConfiguration&>(a)},
                            SQxSettingsTopRecord{const_cast<QxClientConfiguration&>(b)});
}

void push_recent_text(CQELList<QelDescStr>& list, const QelDescStr& text) {
  if (text.is_empty()) return;
  // The node is made first, so that a failed allocation changes nothing.
  CQELList<QelDescStr>::Node* node = list.new_node(text);
  for (auto it = list.begin(); !it.is_end(); ++it) {
    // Mode 3: the foundation's default, without regard to case.
    if (it->compare(text, 3) == 0) {
      list.erase(it);
      break;
    }
  }
  list.prepend_node(node);
  if (list.count() > kRecentTextListMaximum) list.erase(list.last());
}
