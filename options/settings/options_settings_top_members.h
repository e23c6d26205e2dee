#pragma once
// The one description of the settings top record's members (the table in
// options_settings_top_record.h), over a configuration: its reader, the
// writer's two passes, the configuration's copy and the equality walk it.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "options/records/options_mru.h"
#include "options/settings/options_client_configuration.h"
#include "xml/xml_members.h"
#include "xml/xml_record_list.h"
#include "xml/xml_serializer.h"

namespace options_top_record {

inline const QelDescStr kNoScriptSettings = QEL_STR(u"{}");

// A record with its own load and save under its element: absent, it keeps
// its value.
template <class V, class T>
void own_record(V& v, const char16_t* name, T& field) {
  v.custom(
      field,
      [name, &field](XmlSerializer& serializer, XmlSerializer::Node* element) {
        return xml_members::kept_result(field.load(serializer, QelDescStr(name), element));
      },
      [name, &field](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
        return field.save(serializer, QelDescStr(name), element, mode != 0);
      });
}

}  // namespace options_top_record

// The members in the order of the table (options_settings_top_record.h):
// none mandatory; an absent one keeps its value (a list reads empty), an
// error inside one stops the reading.
struct SQxSettingsTopRecord {
  using Node = XmlSerializer::Node;

  QxClientConfiguration& c;

  template <class V>
  void visit_members(V& v) {
    using xml_members::Presence;
    v.always(u"version", c.m_version, 1);
    v.kept(u"default_session_name", c.m_default_session_name);
    v.record(u"environment_options", c.m_environment_options, Presence::kept);
    options_top_record::own_record(v, u"languages_options", c.m_languages_options);
    options_top_record::own_record(v, u"app_options", c.m_app_options);
    v.record(u"options_handling", c.m_options_handling, Presence::kept);
    options_top_record::own_record(v, u"shared_documents_options", *c.m_shared_documents_options);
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
    v.custom(
        c.m_layout,
        [this](XmlSerializer& s, Node* e) {
          return xml_members::kept_result(c.m_layout.load(s, e, QEL_STR(u"layout")));
        },
        [this](XmlSerializer& s, Node* e, uint32_t mode) { return c.m_layout.save(s, e, QEL_STR(u"layout"), mode); });
    v.optional(u"scripts_settings", c.m_scripts_settings, options_top_record::kNoScriptSettings);
  }
};
