#include "vfs/scc/scc_definitions.h"

#include <optional>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "platform/ansi_code_page.h"
#include "vfs/vfs_scc_names.h"

namespace scc {

namespace {

using Node = XmlSerializer::Node;
using S = IQxFSCliScc;

#define SCC_TRY(expr)                  \
  do {                                 \
    const int32_t scc_code_ = (expr);  \
    if (scc_code_ != 0) return scc_code_; \
  } while (0)

QelDescStr desc(const char* ascii) { return QelDescStr(wxString::FromAscii(ascii)); }
QelDescStr desc(const wxString& text) { return QelDescStr(text); }

// A missing attribute of an optional member: its value, no description left.
bool absent(int32_t code) {
  if (code != QEL_ERR_XML_NODE) return false;
  QelError::clear_thread_description();
  return true;
}

// `ignore_errors`: the optional attributes of four records take their
// value for any fault, not only when absent.
int32_t text(XmlSerializer& s, Node* node, const char* name, wxString& out,
             std::optional<const char*> fallback = std::nullopt) {
  QelDescStr value;
  const int32_t code = s.read_attribute(node, desc(name), value);
  if (fallback && absent(code)) {
    out = wxString::FromUTF8(*fallback);
    return 0;
  }
  if (code != 0) return code;
  out = value.to_wx_string();
  return 0;
}

int32_t flag(XmlSerializer& s, Node* node, const char* name, bool& out, std::optional<bool> fallback = std::nullopt) {
  const int32_t code = s.read_bool(node, desc(name), out);
  if (fallback && absent(code)) {
    out = *fallback;
    return 0;
  }
  return code;
}

int32_t signed_number(XmlSerializer& s, Node* node, const char* name, int32_t& out,
                      std::optional<int32_t> fallback = std::nullopt) {
  const int32_t code = s.read_int(node, desc(name), out);
  if (fallback && absent(code)) {
    out = *fallback;
    return 0;
  }
  return code;
}

// An unsigned attribute that is not a number answers 1024, as the files'
// readers always have.
int32_t unsigned_number(XmlSerializer& s, Node* node, const char* name, uint32_t& out) {
  const int32_t code = s.read_uint(node, desc(name), out);
  return code == QEL_ERR_BAD_FORMAT ? QEL_ERR_NO_MEMORY : code;
}

// Optional attributes whose every fault gives the initial value.
void lenient_text(XmlSerializer& s, Node* node, const char* name, wxString& out) {
  if (text(s, node, name, out) != 0) {
    out.clear();
    QelError::clear_thread_description();
  }
}

template <class T, class Read>
void lenient(Read read, T& out, T initial) {
  if (read() != 0) {
    out = initial;
    QelError::clear_thread_description();
  }
}

// The child element, or null (no description left) when there is none.
Node* child(XmlSerializer& s, Node* parent, const char* name) {
  Node* node = nullptr;
  if (s.open_element(parent, desc(name), &node) != 0) {
    QelError::clear_thread_description();
    return nullptr;
  }
  return node;
}

int32_t open(XmlSerializer& s, Node* parent, const QelDescStr& name, Node*& node) {
  return s.open_element(parent, name, &node);
}

template <class T>
int32_t read_list(XmlSerializer& s, Node* parent, const char* name, std::vector<T>& out) {
  out.clear();
  Node* container = child(s, parent, name);
  if (!container) return 0;
  XmlSerializer::Position cursor = nullptr;
  for (;;) {
    Node* item = nullptr;
    if (s.find_child_element(container, desc("item"), cursor, &cursor, &item) != 0) {
      QelError::clear_thread_description();
      return 0;
    }
    out.emplace_back();
    SCC_TRY(read_record(s, item, QelDescStr(), out.back()));
  }
}

int32_t read_text_list(XmlSerializer& s, Node* parent, const char* name, std::vector<wxString>& out) {
  out.clear();
  Node* container = child(s, parent, name);
  if (!container) return 0;
  XmlSerializer::Position cursor = nullptr;
  for (;;) {
    Node* item = nullptr;
    if (s.find_child_element(container, desc("item"), cursor, &cursor, &item) != 0) {
      QelError::clear_thread_description();
      return 0;
    }
    QelDescStr value;
    SCC_TRY(s.read_node_text(item, value));
    out.push_back(value.to_wx_string());
  }
}

template <class T>
int32_t read_dictionary(XmlSerializer& s, Node* parent, const char* name, std::map<std::string, T>& out) {
  out.clear();
  Node* container = child(s, parent, name);
  if (!container) return 0;
  XmlSerializer::Position cursor = nullptr;
  for (;;) {
    Node* item = nullptr;
    if (s.find_child_element(container, desc("item"), cursor, &cursor, &item) != 0) {
      QelError::clear_thread_description();
      return 0;
    }
    wxString key;
    SCC_TRY(text(s, item, "key", key));
    T value{};
    SCC_TRY(read_record(s, item, desc("value"), value));
    if (!out.emplace(key.utf8_string(), std::move(value)).second) {
      return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"duplicated key while loading dictionary from xml")).code();
    }
  }
}

// --- writing ---

int32_t put(XmlSerializer& s, Node* node, const char* name, const wxString& value) {
  return s.write_string(node, desc(name), desc(value), true);
}
int32_t put(XmlSerializer& s, Node* node, const char* name, bool value) {
  return s.write_bool(node, desc(name), value, true);
}
int32_t put(XmlSerializer& s, Node* node, const char* name, int32_t value) {
  return s.write_int(node, desc(name), value, true);
}
int32_t put(XmlSerializer& s, Node* node, const char* name, uint32_t value) {
  return s.write_uint(node, desc(name), value, true);
}

template <class T>
int32_t write_list(XmlSerializer& s, Node* parent, const char* name, const std::vector<T>& items, bool as_text) {
  if (items.empty()) return 0;
  Node* container = nullptr;
  SCC_TRY(s.create_child_element(parent, desc(name), &container));
  for (const T& item : items) SCC_TRY(write_record(s, container, desc("item"), item, as_text));
  return 0;
}

template <class T>
int32_t write_dictionary(XmlSerializer& s, Node* parent, const char* name, const std::map<std::string, T>& items,
                         bool as_text) {
  if (items.empty()) return 0;
  Node* container = nullptr;
  SCC_TRY(s.create_child_element(parent, desc(name), &container));
  for (const auto& [key, value] : items) {  // a std::map: sorted by key
    Node* item = nullptr;
    SCC_TRY(s.create_child_element(container, desc("item"), &item));
    SCC_TRY(s.write_string(item, desc("key"), QelDescStr(wxString::FromUTF8(key)), true));
    SCC_TRY(write_record(s, item, desc("value"), value, as_text));
  }
  return 0;
}

int32_t read_command_members(XmlSerializer& s, Node* node, S::SCommand& out) {
  SCC_TRY(text(s, node, "construction", out.construction));
  SCC_TRY(flag(s, node, "use_stdout", out.use_stdout));
  SCC_TRY(flag(s, node, "use_stdin", out.use_stdin));
  SCC_TRY(text(s, node, "need_temp_dir", out.need_temp_dir));
  SCC_TRY(text(s, node, "temp_file_name", out.temp_file_name));
  SCC_TRY(flag(s, node, "use_return_code", out.use_return_code));
  SCC_TRY(signed_number(s, node, "success_return_code", out.success_return_code));
  SCC_TRY(text(s, node, "accepted_lines", out.accepted_lines));
  SCC_TRY(text(s, node, "specific_lines", out.specific_lines));
  SCC_TRY(flag(s, node, "specific_lines_are_folders", out.specific_lines_are_folders));
  SCC_TRY(text(s, node, "folder_change_lines", out.folder_change_lines));
  SCC_TRY(flag(s, node, "folder_change_rooted", out.folder_change_rooted));
  SCC_TRY(flag(s, node, "folder_change_database_rooted", out.folder_change_database_rooted));
  SCC_TRY(flag(s, node, "ignore_before_folder_change", out.ignore_before_folder_change));
  SCC_TRY(flag(s, node, "folder_each_line", out.folder_each_line));
  SCC_TRY(flag(s, node, "folder_side_effect", out.folder_side_effect));
  SCC_TRY(flag(s, node, "folders_by_indentation", out.folders_by_indentation));
  uint32_t indentation = 0;
  SCC_TRY(unsigned_number(s, node, "identation_char", indentation));
  out.identation_char = static_cast<uint16_t>(indentation);
  SCC_TRY(signed_number(s, node, "min_indentation_level", out.min_indentation_level));
  SCC_TRY(signed_number(s, node, "decode_names", out.decode_names, 0));
  SCC_TRY(signed_number(s, node, "field_order_name", out.field_order_name));
  SCC_TRY(signed_number(s, node, "field_order_date", out.field_order_date));
  SCC_TRY(signed_number(s, node, "field_order_size", out.field_order_size));
  SCC_TRY(text(s, node, "date_format", out.date_format));
  SCC_TRY(text(s, node, "is_dir_matches", out.is_dir_matches));
  SCC_TRY(flag(s, node, "is_dir_success", out.is_dir_success));
  SCC_TRY(flag(s, node, "is_dir_matches_folder", out.is_dir_matches_folder));
  for (const auto& [name, encoding] : {std::pair{"stdin_encoding", &out.stdin_encoding},
                                       std::pair{"stdout_encoding", &out.stdout_encoding}}) {
    if (Node* element = child(s, node, name)) SCC_TRY(read_record(s, element, QelDescStr(), *encoding));
  }
  return 0;
}

// Never the stream encodings nor decode_names; the indentation character
// as the signed value of its low byte.
int32_t write_command_members(XmlSerializer& s, Node* node, const S::SCommand& v) {
  SCC_TRY(put(s, node, "construction", v.construction));
  SCC_TRY(put(s, node, "use_stdout", v.use_stdout));
  SCC_TRY(put(s, node, "use_stdin", v.use_stdin));
  SCC_TRY(put(s, node, "need_temp_dir", v.need_temp_dir));
  SCC_TRY(put(s, node, "temp_file_name", v.temp_file_name));
  SCC_TRY(put(s, node, "use_return_code", v.use_return_code));
  SCC_TRY(put(s, node, "success_return_code", v.success_return_code));
  SCC_TRY(put(s, node, "accepted_lines", v.accepted_lines));
  SCC_TRY(put(s, node, "specific_lines", v.specific_lines));
  SCC_TRY(put(s, node, "specific_lines_are_folders", v.specific_lines_are_folders));
  SCC_TRY(put(s, node, "folder_change_lines", v.folder_change_lines));
  SCC_TRY(put(s, node, "folder_change_rooted", v.folder_change_rooted));
  SCC_TRY(put(s, node, "folder_change_database_rooted", v.folder_change_database_rooted));
  SCC_TRY(put(s, node, "ignore_before_folder_change", v.ignore_before_folder_change));
  SCC_TRY(put(s, node, "folder_each_line", v.folder_each_line));
  SCC_TRY(put(s, node, "folder_side_effect", v.folder_side_effect));
  SCC_TRY(put(s, node, "folders_by_indentation", v.folders_by_indentation));
  SCC_TRY(put(s, node, "identation_char", static_cast<int32_t>(static_cast<int8_t>(v.identation_char & 0xFF))));
  SCC_TRY(put(s, node, "min_indentation_level", v.min_indentation_level));
  SCC_TRY(put(s, node, "field_order_name", v.field_order_name));
  SCC_TRY(put(s, node, "field_order_date", v.field_order_date));
  SCC_TRY(put(s, node, "field_order_size", v.field_order_size));
  SCC_TRY(put(s, node, "date_format", v.date_format));
  SCC_TRY(put(s, node, "is_dir_matches", v.is_dir_matches));
  SCC_TRY(put(s, node, "is_dir_success", v.is_dir_success));
  return put(s, node, "is_dir_matches_folder", v.is_dir_matches_folder);
}

}  // namespace

// --- records ---

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SSiteDefinition& out) {
  return out.read(s, parent, name);
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SSchemeInfo& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  SCC_TRY(text(s, node, "scheme", out.scheme));
  SCC_TRY(text(s, node, "label", out.label));
  SCC_TRY(text(s, node, "tool_id", out.tool_id));
  lenient_text(s, node, "handled_as_scheme", out.handled_as_scheme);
  lenient_text(s, node, "command_scheme", out.command_scheme);
  lenient_text(s, node, "command_encrypted_scheme", out.command_encrypted_scheme);
  return 0;
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SSchemeInfo& v, bool) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  SCC_TRY(put(s, node, "scheme", v.scheme));
  SCC_TRY(put(s, node, "label", v.label));
  SCC_TRY(put(s, node, "tool_id", v.tool_id));
  SCC_TRY(put(s, node, "handled_as_scheme", v.handled_as_scheme));
  SCC_TRY(put(s, node, "command_scheme", v.command_scheme));
  return put(s, node, "command_encrypted_scheme", v.command_encrypted_scheme);
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SToolInfo& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  SCC_TRY(text(s, node, "tool_id", out.tool_id));
  SCC_TRY(text(s, node, "label", out.label));
  SCC_TRY(unsigned_number(s, node, "priority", out.priority));
  lenient_text(s, node, "auto_detection_script", out.auto_detection_script);
  return 0;
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SToolInfo& v, bool) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  SCC_TRY(put(s, node, "tool_id", v.tool_id));
  SCC_TRY(put(s, node, "label", v.label));
  SCC_TRY(put(s, node, "priority", v.priority));
  return put(s, node, "auto_detection_script", v.auto_detection_script);
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SDescription& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  SCC_TRY(read_list(s, node, "schemes", out.schemes));
  return read_list(s, node, "tools", out.tools);
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SDescription& v,
                     bool as_text) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  SCC_TRY(write_list(s, node, "schemes", v.schemes, as_text));
  return write_list(s, node, "tools", v.tools, as_text);
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SFlagConstruction& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  SCC_TRY(text(s, node, "url_format", out.url_format));
  SCC_TRY(text(s, node, "command_format", out.command_format));
  SCC_TRY(signed_number(s, node, "presence", out.presence));
  SCC_TRY(text(s, node, "presence_tested_on", out.presence_tested_on));
  return read_list(s, node, "fallback_on", out.fallback_on);
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SFlagConstruction& v,
                     bool as_text) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  SCC_TRY(put(s, node, "url_format", v.url_format));
  SCC_TRY(put(s, node, "command_format", v.command_format));
  SCC_TRY(put(s, node, "presence", v.presence));
  SCC_TRY(put(s, node, "presence_tested_on", v.presence_tested_on));
  return write_list(s, node, "fallback_on", v.fallback_on, as_text);
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SFlag& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  SCC_TRY(text(s, node, "key", out.key));
  return read_record(s, node, desc("value"), out.construction);
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SFlag& v, bool as_text) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  SCC_TRY(put(s, node, "key", v.key));
  return write_record(s, node, desc("value"), v.construction, as_text);
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SEnvironmentPatch& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  SCC_TRY(flag(s, node, "reset", out.reset));
  return read_text_list(s, node, "patched_variables", out.patched_variables);
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SEnvironmentPatch& v, bool) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  SCC_TRY(put(s, node, "reset", v.reset));
  if (v.patched_variables.empty()) return 0;
  Node* container = nullptr;
  SCC_TRY(s.create_child_element(node, desc("patched_variables"), &container));
  for (const wxString& variable : v.patched_variables) {
    Node* item = nullptr;
    SCC_TRY(s.create_child_element(container, desc("item"), &item));
    if (!variable.empty()) SCC_TRY(s.write_text(item, desc(variable)));
  }
  return 0;
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SStreamEncoding& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  // Present: a missing system_encoding means the named encoding.
  lenient([&] { return signed_number(s, node, "system_encoding", out.system_encoding, 0); }, out.system_encoding, 0);
  wxString encoding;
  lenient_text(s, node, "encoding", encoding);
  out.encoding = encoding.empty() ? QelEncoding::unspecified : QelMbcsTool::find_encoding_by_name(desc(encoding));
  lenient_text(s, node, "use_utf_if", out.use_utf_if);
  return 0;
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SStreamEncoding& v, bool) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  SCC_TRY(put(s, node, "system_encoding", v.system_encoding));
  const std::string encoding = v.encoding == QelEncoding::unspecified ? "" : QelMbcsTool::get_encoding_name(v.encoding);
  SCC_TRY(put(s, node, "encoding", wxString::FromUTF8(encoding)));
  return put(s, node, "use_utf_if", v.use_utf_if);
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SCommand& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  return read_command_members(s, node, out);
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SCommand& v, bool) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  return write_command_members(s, node, v);
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SCommandValidity& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  SCC_TRY(text(s, node, "validity_for", out.validity_for));
  return read_record(s, node, desc("command"), static_cast<S::SCommand&>(out));
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SCommandValidity& v,
                     bool as_text) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  SCC_TRY(put(s, node, "validity_for", v.validity_for));
  return write_record(s, node, desc("command"), static_cast<const S::SCommand&>(v), as_text);
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SCommandBehaviour& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  SCC_TRY(flag(s, node, "sequence", out.sequence));
  lenient([&] { return unsigned_number(s, node, "available_action_fields", out.available_action_fields); },
          out.available_action_fields, 0u);
  return read_list(s, node, "commands", out.commands);
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SCommandBehaviour& v,
                     bool as_text) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  SCC_TRY(put(s, node, "sequence", v.sequence));
  SCC_TRY(put(s, node, "available_action_fields", v.available_action_fields));
  return write_list(s, node, "commands", v.commands, as_text);
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SUrlBuilding& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  SCC_TRY(flag(s, node, "build_as_url", out.build_as_url));
  SCC_TRY(flag(s, node, "use_user_info", out.use_user_info));
  SCC_TRY(text(s, node, "scheme", out.scheme));
  SCC_TRY(text(s, node, "encrypted_scheme", out.encrypted_scheme));
  return text(s, node, "path_format", out.path_format);
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SUrlBuilding& v, bool) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  SCC_TRY(put(s, node, "build_as_url", v.build_as_url));
  SCC_TRY(put(s, node, "use_user_info", v.use_user_info));
  SCC_TRY(put(s, node, "scheme", v.scheme));
  SCC_TRY(put(s, node, "encrypted_scheme", v.encrypted_scheme));
  return put(s, node, "path_format", v.path_format);
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SDatabaseHandling& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  SCC_TRY(flag(s, node, "use_database", out.use_database));
  SCC_TRY(flag(s, node, "use_database_type", out.use_database_type));
  SCC_TRY(flag(s, node, "db_without_lead_path_sep", out.db_without_lead_path_sep, false));
  return signed_number(s, node, "protected_path_steps", out.protected_path_steps, 0);
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SDatabaseHandling& v, bool) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  SCC_TRY(put(s, node, "use_database", v.use_database));
  SCC_TRY(put(s, node, "use_database_type", v.use_database_type));
  SCC_TRY(put(s, node, "db_without_lead_path_sep", v.db_without_lead_path_sep));
  return put(s, node, "protected_path_steps", v.protected_path_steps);
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SPathConstruction& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  SCC_TRY(unsigned_number(s, node, "available_fields", out.available_fields));
  SCC_TRY(unsigned_number(s, node, "available_scc_actions", out.available_scc_actions));
  SCC_TRY(unsigned_number(s, node, "fs_capabilities", out.fs_capabilities));
  SCC_TRY(read_record(s, node, desc("command_path"), out.command_path));
  SCC_TRY(read_record(s, node, desc("url"), out.url));
  return out.defaults.read(s, node, desc("defaults"));
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SPathConstruction& v,
                     bool as_text) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  SCC_TRY(put(s, node, "available_fields", v.available_fields));
  SCC_TRY(put(s, node, "available_scc_actions", v.available_scc_actions));
  SCC_TRY(put(s, node, "fs_capabilities", v.fs_capabilities));
  SCC_TRY(write_record(s, node, desc("command_path"), v.command_path, as_text));
  SCC_TRY(write_record(s, node, desc("url"), v.url, as_text));
  return v.defaults.write(s, node, desc("defaults"), as_text);
}

int32_t read_record(XmlSerializer& s, Node* parent, const QelDescStr& name, S::SToolBehaviour& out) {
  Node* node = nullptr;
  SCC_TRY(open(s, parent, name, node));
  SCC_TRY(text(s, node, "command_common", out.command_common));
  SCC_TRY(read_list(s, node, "flags", out.flags));
  SCC_TRY(read_record(s, node, desc("environment"), out.environment));
  SCC_TRY(read_record(s, node, desc("pre_command"), out.pre_command));
  SCC_TRY(read_dictionary(s, node, "commands", out.commands));
  return read_dictionary(s, node, "path_constructions", out.path_constructions);
}

int32_t write_record(XmlSerializer& s, Node* parent, const QelDescStr& name, const S::SToolBehaviour& v,
                     bool as_text) {
  Node* node = nullptr;
  SCC_TRY(s.begin_element(parent, name, &node));
  SCC_TRY(put(s, node, "command_common", v.command_common));
  SCC_TRY(write_list(s, node, "flags", v.flags, as_text));
  SCC_TRY(write_record(s, node, desc("environment"), v.environment, as_text));
  SCC_TRY(write_record(s, node, desc("pre_command"), v.pre_command, as_text));
  SCC_TRY(write_dictionary(s, node, "commands", v.commands, as_text));
  return write_dictionary(s, node, "path_constructions", v.path_constructions, as_text);
}

int32_t read_definitions(XmlSerializer& s, Node* element, DefinitionSet& out) {
  SCC_TRY(read_record(s, element, desc("description"), out.description));
  return read_dictionary(s, element, "behaviours", out.behaviours);
}

int32_t write_definitions(XmlSerializer& s, Node* element, const DefinitionSet& set, bool as_text) {
  SCC_TRY(write_record(s, element, desc("description"), set.description, as_text));
  return write_dictionary(s, element, "behaviours", set.behaviours, as_text);
}

void apply_derived_schemes(DefinitionSet& set) {
  for (const S::SSchemeInfo& entry : set.description.schemes) {
    if (entry.handled_as_scheme.empty()) continue;
    auto& constructions = set.behaviours[entry.tool_id.utf8_string()].path_constructions;
    const S::SPathConstruction base = constructions[entry.handled_as_scheme.utf8_string()];
    S::SPathConstruction& derived = constructions[entry.scheme.utf8_string()];
    derived = base;
    derived.command_path.scheme = entry.command_scheme;
    derived.command_path.encrypted_scheme = entry.command_encrypted_scheme;
  }
}

void merge_definitions(DefinitionSet& into, const DefinitionSet& from) {
  into.description.merge(from.description);
  for (const auto& [tool_id, behaviour] : from.behaviours) into.behaviours.emplace(tool_id, behaviour);
}

#undef SCC_TRY

}  // namespace scc

wxIMPLEMENT_ABSTRACT_CLASS(IQxFSCliScc, wxObject);

// --- queries ---

namespace {

bool active(const IQxFSCliScc::ToolList* tools, const wxString& tool_id) {
  if (!tools) return true;
  for (const wxString& tool : *tools) {
    if (tool == tool_id) return true;
  }
  return false;
}

}  // namespace

wxString IQxFSCliScc::SDescription::choose_tool_for_scheme(const wxString& scheme, const ToolList* active_tools) const {
  wxString best;
  uint32_t best_priority = 0;
  for (const SSchemeInfo& entry : schemes) {
    if (entry.scheme != scheme || !active(active_tools, entry.tool_id)) continue;
    const SToolInfo* tool = find_tool(entry.tool_id);
    if (tool && tool->priority > best_priority) {
      best_priority = tool->priority;
      best = entry.tool_id;
    }
  }
  return best;
}

wxString IQxFSCliScc::SDescription::choose_tool_for_url(const VqUri& url, const ToolList* active_tools) const {
  return choose_tool_for_scheme(wxURI(url.display_text()).GetScheme(), active_tools);
}

bool IQxFSCliScc::SDescription::has_scheme(const wxString& scheme, const ToolList* active_tools) const {
  for (const SSchemeInfo& entry : schemes) {
    if (entry.scheme.IsSameAs(scheme, false) && active(active_tools, entry.tool_id)) return true;
  }
  return false;
}

bool IQxFSCliScc::SDescription::has_scheme_for_tool(const wxString& scheme, const wxString& tool_id) const {
  for (const SSchemeInfo& entry : schemes) {
    if (entry.scheme == scheme && entry.tool_id == tool_id) return true;
  }
  return false;
}

const IQxFSCliScc::SToolInfo* IQxFSCliScc::SDescription::find_tool(const wxString& tool_id) const {
  for (const SToolInfo& tool : tools) {
    if (tool.tool_id == tool_id) return &tool;
  }
  return nullptr;
}

void IQxFSCliScc::SDescription::merge(const SDescription& other) {
  for (const SSchemeInfo& entry : other.schemes) {
    bool present = false;
    for (const SSchemeInfo& mine : schemes) present = present || mine == entry;
    if (!present) schemes.push_back(entry);
  }
  for (const SToolInfo& entry : other.tools) {
    bool present = false;
    for (const SToolInfo& mine : tools) present = present || mine == entry;
    if (!present) tools.push_back(entry);
  }
}

uint32_t IQxFSCliScc::SStreamEncoding::choose_encoding(const scc::MacroDictionary& macros) const {
  if (!use_utf_if.empty()) {
    std::string expanded;
    if (scc::expand_template(macros, use_utf_if.utf8_string(), expanded) == 0 && !expanded.empty()) {
      return QelEncoding::utf8;
    }
    QelError::clear_thread_description();
  }
  // The OEM and ANSI code pages are both the locale's codeset here.
  if (system_encoding == 1 || system_encoding == 2) return platform::ansi_code_page();
  return encoding;
}

wxString IQxFSCliScc::SActionInfo::get_command_name() const {
  if (fs_command != 0) return wxString::FromUTF8(std::string(vfs_fs_command_name(fs_command)));
  return wxString::FromUTF8(std::string(vfs_scc_action_name(action)));
}
