// The settings top record: the members of the root of the settings file.
#include "options/settings/options_settings_top_record.h"

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/settings/options_client_configuration.h"
#include "options/records/options_mru.h"
#include "vfs/vfs_mru_xml.h"
#include "xml/xml_members.h"
#include "xml/xml_record_list.h"
#include "xml/xml_records.h"

namespace {

using Node = XmlSerializer::Node;

const QelDescStr kNoScriptSettings = QEL_STR(u"{}");

// A member with a reader and writer of its own (a configuration object, a
// record with its own load and save): absent, it keeps its value.
template <class V, class T, class Load, class Save>
void own_member(V& v, T& field, Load load, Save save) {
  v.custom(
      field,
      [load](XmlSerializer& serializer, Node* element) { return xml_members::kept_result(load(serializer, element)); },
      [save](XmlSerializer& serializer, Node* element, uint32_t mode) { return save(serializer, element, mode); });
}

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

// The members in the order of the table (options_settings_top_record.h):
// none mandatory; an absent one keeps its value (a list reads empty), an
// error inside one stops the reading.
struct SQxSettingsTopRecord {
  QxClientConfiguration& c;

  template <class V>
  void visit_members(V& v) {
    using xml_members::Presence;
    v.always(u"version", c.m_version, 1);
    v.kept(u"default_session_name", c.m_default_session_name);
    v.record(u"environment_options", c.m_environment_options, Presence::kept);
    own_member(
        v, c.m_languages_options,
        [this](XmlSerializer& s, Node* e) { return c.m_languages_options.load(s, QEL_STR(u"languages_options"), e); },
        [this](XmlSerializer& s, Node* e, uint32_t mode) {
          return c.m_languages_options.save(s, QEL_STR(u"languages_options"), e, mode != 0);
        });
    own_member(
        v, c.m_app_options, [this](XmlSerializer& s, Node* e) { return c.m_app_options.load(s, QEL_STR(u"app_options"), e); },
        [this](XmlSerializer& s, Node* e, uint32_t mode) {
          return c.m_app_options.save(s, QEL_STR(u"app_options"), e, mode != 0);
        });
    v.record(u"options_handling", c.m_options_handling, Presence::kept);
    own_member(
        v, c.m_shared_documents_options,
        [this](XmlSerializer& s, Node* e) {
          return c.m_shared_documents_options->load(s, QEL_STR(u"shared_documents_options"), e);
        },
        [this](XmlSerializer& s, Node* e, uint32_t mode) {
          return c.m_shared_documents_options->save(s, QEL_STR(u"shared_documents_options"), e, mode != 0);
        });
    recent_url_list(v, u"patch_import_mru", c.m_patch_import_mru);
    v.record(u"open_merge_dlg_lu", c.m_open_merge_dlg_lu, Presence::kept);
    recent_url_list(v, u"zph_mru", c.m_zph_mru);
    v.kept(u"file_types_last_dir", c.m_file_types_last_dir);
    v.kept(u"converters_last_dir", c.m_converters_last_dir);
    v.kept(u"guid", c.m_guid);
    xml_members::string_list(v, u"ignore_line_changes_matching_mru", c.m_ignore_line_changes_matching_mru);
    xml_members::string_list(v, u"ignore_line_changes_covered_mru", c.m_ignore_line_changes_covered_mru);
    xml_members::string_list(v, u"filter_lines_mru", c.m_filter_lines_mru);
    xml_members::string_list(v, u"ignore_columns_mru", c.m_ignore_columns_mru);
    own_member(
        v, c.m_layout, [this](XmlSerializer& s, Node* e) { return c.m_layout.load(s, e, QEL_STR(u"layout")); },
        [this](XmlSerializer& s, Node* e, uint32_t mode) { return c.m_layout.save(s, e, QEL_STR(u"layout"), mode); });
    v.optional(u"scripts_settings", c.m_scripts_settings, kNoScriptSettings);
  }
};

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
