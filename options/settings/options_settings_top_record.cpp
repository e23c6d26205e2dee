// The settings top record: the members of the root of the settings file.
#include "options/settings/options_settings_top_record.h"

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/settings/options_client_configuration.h"
#include "vfs/vfs_mru_xml.h"
#include "xml/xml_records.h"

namespace {

using Node = XmlSerializer::Node;

const QelDescStr kItem = QEL_STR(u"item");
const QelDescStr kNoScriptSettings = QEL_STR(u"{}");

// An absent member is no error of the top record: it keeps its value (or,
// for a list, reads empty) and the reading goes on.
bool stops_reading(int32_t result) { return qel_is_error(result) && result != QEL_ERR_XML_NODE; }

}  // namespace

int32_t read_settings_top_record(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                                 QxClientConfiguration& c) {
  Node* element = nullptr;
  int32_t result = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  // Each step runs only while no member has failed; the first failure is
  // the answer.
  auto step = [&result](auto&& read) {
    if (!stops_reading(result)) result = read();
  };
  step([&] { return serializer.read_int(element, QEL_STR(u"version"), c.m_version, 1); });
  step([&] { return serializer.read_string(element, QEL_STR(u"default_session_name"), c.m_default_session_name); });
  step([&] {
    return read_environment_options(serializer, element, QEL_STR(u"environment_options"), c.m_environment_options);
  });
  step([&] { return c.m_languages_options.load(serializer, QEL_STR(u"languages_options"), element); });
  step([&] { return c.m_app_options.load(serializer, QEL_STR(u"app_options"), element); });
  step([&] { return read_options_handling(serializer, element, QEL_STR(u"options_handling"), c.m_options_handling); });
  step([&] { return c.m_shared_documents_options->load(serializer, QEL_STR(u"shared_documents_options"), element); });
  step([&] { return read_recent_url_list(serializer, element, QEL_STR(u"patch_import_mru"), c.m_patch_import_mru, kItem); });
  step([&] {
    return read_open_merge_last_used(serializer, element, QEL_STR(u"open_merge_dlg_lu"), c.m_open_merge_dlg_lu);
  });
  step([&] { return read_recent_url_list(serializer, element, QEL_STR(u"zph_mru"), c.m_zph_mru, kItem); });
  step([&] { return serializer.read_string(element, QEL_STR(u"file_types_last_dir"), c.m_file_types_last_dir); });
  step([&] { return serializer.read_string(element, QEL_STR(u"converters_last_dir"), c.m_converters_last_dir); });
  step([&] { return serializer.read_string(element, QEL_STR(u"guid"), c.m_guid); });
  step([&] {
    return read_string_list(serializer, element, QEL_STR(u"ignore_line_changes_matching_mru"),
                            c.m_ignore_line_changes_matching_mru, kItem);
  });
  step([&] {
    return read_string_list(serializer, element, QEL_STR(u"ignore_line_changes_covered_mru"),
                            c.m_ignore_line_changes_covered_mru, kItem);
  });
  step([&] { return read_string_list(serializer, element, QEL_STR(u"filter_lines_mru"), c.m_filter_lines_mru, kItem); });
  step([&] {
    return read_string_list(serializer, element, QEL_STR(u"ignore_columns_mru"), c.m_ignore_columns_mru, kItem);
  });
  step([&] { return c.m_layout.load(serializer, element, QEL_STR(u"layout")); });
  step([&] {
    return serializer.read_string(element, QEL_STR(u"scripts_settings"), c.m_scripts_settings, kNoScriptSettings);
  });
  if (stops_reading(result)) return result;
  // The last absent member's "not found" is no news for the caller.
  QelError::clear_thread_description();
  return QEL_OK;
}

int32_t write_settings_top_record(XmlSerializer& serializer, Node* parent, const QelDescStr& element_name,
                                  const QxClientConfiguration& c, uint32_t mode, uint32_t parts) {
  Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(result)) return result;
  const bool force = mode != 0;
  // Attributes and children go in the table's order; either kind may be
  // left to another call (the attributes land in the start tag in the
  // order they are written, the children after those already there).
  auto attribute = [&result, parts](auto&& write) {
    if (!qel_is_error(result) && (parts & kTopRecordAttributes)) result = write();
  };
  auto child = [&result, parts](auto&& write) {
    if (!qel_is_error(result) && (parts & kTopRecordChildren)) result = write();
  };
  attribute([&] { return serializer.write_int(element, QEL_STR(u"version"), c.m_version, force); });
  attribute([&] { return serializer.write_string(element, QEL_STR(u"default_session_name"), c.m_default_session_name, force); });
  child([&] {
    return write_environment_options(serializer, element, QEL_STR(u"environment_options"), c.m_environment_options,
                                     mode);
  });
  child([&] { return c.m_languages_options.save(serializer, QEL_STR(u"languages_options"), element, force); });
  child([&] { return c.m_app_options.save(serializer, QEL_STR(u"app_options"), element, force); });
  child([&] {
    return write_options_handling(serializer, element, QEL_STR(u"options_handling"), c.m_options_handling, mode);
  });
  child([&] { return c.m_shared_documents_options->save(serializer, QEL_STR(u"shared_documents_options"), element, force); });
  child([&] {
    return write_recent_url_list(serializer, element, QEL_STR(u"patch_import_mru"), c.m_patch_import_mru, mode, kItem);
  });
  child([&] {
    return write_open_merge_last_used(serializer, element, QEL_STR(u"open_merge_dlg_lu"), c.m_open_merge_dlg_lu, mode);
  });
  child([&] { return write_recent_url_list(serializer, element, QEL_STR(u"zph_mru"), c.m_zph_mru, mode, kItem); });
  attribute([&] { return serializer.write_string(element, QEL_STR(u"file_types_last_dir"), c.m_file_types_last_dir, force); });
  attribute([&] { return serializer.write_string(element, QEL_STR(u"converters_last_dir"), c.m_converters_last_dir, force); });
  attribute([&] { return serializer.write_string(element, QEL_STR(u"guid"), c.m_guid, force); });
  child([&] {
    return write_string_list(serializer, element, QEL_STR(u"ignore_line_changes_matching_mru"),
                             c.m_ignore_line_changes_matching_mru, mode, kItem);
  });
  child([&] {
    return write_string_list(serializer, element, QEL_STR(u"ignore_line_changes_covered_mru"),
                             c.m_ignore_line_changes_covered_mru, mode, kItem);
  });
  child([&] {
    return write_string_list(serializer, element, QEL_STR(u"filter_lines_mru"), c.m_filter_lines_mru, mode, kItem);
  });
  child([&] {
    return write_string_list(serializer, element, QEL_STR(u"ignore_columns_mru"), c.m_ignore_columns_mru, mode, kItem);
  });
  child([&] { return c.m_layout.save(serializer, element, QEL_STR(u"layout"), mode); });
  attribute([&] {
    return serializer.write_string(element, QEL_STR(u"scripts_settings"), c.m_scripts_settings, force,
                                   kNoScriptSettings);
  });
  if (qel_is_error(result)) return result;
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
