/*
 * Holds a source-control site's connection settings and version selection, moves them to and from
 * XML, and translates the version selection to and from the ";name=value" parameters of a
 * repository path. Composing and parsing use the same date format and mirror each other's
 * escaping, while the database travels separately, as the part of the path before a ";type=db"
 * marker. An unset version date is a special bit pattern that reset, comparison, formatting and
 * parsing all share. The free path function instead strips database and parameters, leaving the
 * plain decoded path inside the repository.
 */
#include "vfs/scc/scc_site_definition.h"

#include <bit>
#include <cstring>
#include <string>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_escape.h"

namespace scc {

// Callers test for 16 as "no such name", so a known field must not take that index. The match is
// exact, including case.
uint32_t scc_field_index(std::string_view name) {
  for (uint32_t i = 0; i < kSccFieldNames.size(); ++i) {
    if (kSccFieldNames[i] == name) return i;
  }
  return 16;
}

// All bits set is a NaN, which compares unequal even to itself. The value must therefore be
// recognised by its bits, never with ==.
double unset_version_date() { return std::bit_cast<double>(~uint64_t{0}); }

bool is_unset_version_date(double date) { return std::bit_cast<uint64_t>(date) == ~uint64_t{0}; }


namespace {

// Copies the units out because the converted text lives only inside this function; null data gives
// an empty string.
std::u16string utf16_units(const QelDescStr& text) {
  const QelDescStr wide = text.to_wide();
  const auto* units = static_cast<const char16_t*>(static_cast<const void*>(wide.get_data()));
  return units ? std::u16string(units, static_cast<size_t>(wide.length())) : std::u16string();
}

}  // namespace

// Cuts first and unescapes last, so an escaped ';' or '/' in a name is not mistaken for syntax.
// For example "/repo;type=db/src/a.c;label=x" loses its first 13 units, leaving
// "/src/a.c;label=x", and then its parameters, giving "/src/a.c". Empty input gives "/".
QelDescStr normalize_repository_path(const QelDescStr& path) {
  std::u16string text = utf16_units(path);
  static constexpr std::u16string_view kDatabase = u";type=db";
  const size_t marker = text.find(kDatabase);
  if (marker != std::u16string::npos) {
    const size_t after = marker + kDatabase.size();
    // The marker counts only as the end of a component, so ";type=dbx" is left in place.
    if (after == text.size() || text[after] == u'/' || text[after] == u'\\') text.erase(0, after);
  }
  // Must precede the parameter search, which starts at the last '/' and relies on there being one.
  // A ';' in an earlier component is kept.
  if (text.empty() || text[0] != u'/') text.insert(text.begin(), u'/');
  const size_t parameters = text.find(u';', text.rfind(u'/'));
  if (parameters != std::u16string::npos) text.resize(parameters);
  std::u16string decoded = utf16_units(VqUri::unescape(QelDescStr(text.data(), static_cast<int64_t>(text.size()))));
  // The size test keeps the root "/" from becoming empty.
  if (decoded.size() > 1 && decoded.back() == u'/') decoded.pop_back();
  return QelDescStr(decoded.data(), static_cast<int64_t>(decoded.size()));
}

}  // namespace scc

namespace {

QelDescStr desc(const wxString& text) { return QelDescStr(text); }
QelDescStr desc(const char* ascii) { return QelDescStr(wxString::FromAscii(ascii)); }

int32_t read_text(XmlSerializer& s, XmlSerializer::Node* node, const char* name, wxString& out, bool required) {
  QelDescStr text;
  const int32_t code = s.read_attribute(node, desc(name), text);
  // Only a missing attribute is forgiven, and it clears the old value; any other error still goes
  // to the caller.
  if (code == QEL_ERR_XML_NODE && !required) {
    out.clear();
    return 0;
  }
  if (code != 0) return code;
  out = text.to_wx_string();
  return 0;
}

bool is_separator(wxUniChar c) { return c == '/' || c == '\\'; }

}  // namespace

void SccSiteDefinition::reset() {
  encrypt = false;
  compress = false;
  try_recursive = true;
  max_connections = 2;
  uri = VqUri();
  database.clear();
  label.clear();
  branch.clear();
  version_date = scc::unset_version_date();
  ignore_path_case = 200;
}

// Stops at the first non-zero code. Fields are filled in place, so after a failure those already
// read hold new values and the rest their former ones.
int32_t SccSiteDefinition::read(XmlSerializer& s, XmlSerializer::Node* parent, const QelDescStr& name) {
  XmlSerializer::Node* node = nullptr;
  int32_t code = s.open_element(parent, name, &node);
  if (code != 0) return code;
  XmlSerializer::Node* uri_node = nullptr;
  code = s.open_element(node, desc("uri"), &uri_node);
  if (code != 0) return code;
  uri = VqUri();
  if ((code = uri.read_fields(s, QelDescStr(), uri_node)) != 0) return code;
  if ((code = read_text(s, node, "tool_id", tool_id, true)) != 0) return code;
  if ((code = s.read_int(node, desc("max_connections"), max_connections)) != 0) return code;
  if ((code = s.read_bool(node, desc("try_recursive"), try_recursive)) != 0) return code;
  if ((code = s.read_bool(node, desc("restrict_recursive"), restrict_recursive, false)) != 0) return code;
  if ((code = read_text(s, node, "recursive_only_for", recursive_only_for, false)) != 0) return code;
  if ((code = s.read_bool(node, desc("encrypt"), encrypt)) != 0) return code;
  if ((code = s.read_bool(node, desc("compress"), compress)) != 0) return code;
  if ((code = read_text(s, node, "database", database, true)) != 0) return code;
  if ((code = read_text(s, node, "revision", revision, false)) != 0) return code;
  if ((code = read_text(s, node, "label", label, true)) != 0) return code;
  if ((code = read_text(s, node, "branch", branch, true)) != 0) return code;
  return s.read_double(node, desc("version_date"), version_date);
}

// The element and attribute names must stay in step with read. Only version_date is affected by
// as_text.
int32_t SccSiteDefinition::write(XmlSerializer& s, XmlSerializer::Node* parent, const QelDescStr& name,
                                 bool as_text) const {
  XmlSerializer::Node* node = nullptr;
  int32_t code = s.begin_element(parent, name, &node);
  if (code != 0) return code;
  if ((code = uri.write_fields(s, desc("uri"), node, true)) != 0) return code;
  if ((code = s.write_string(node, desc("tool_id"), desc(tool_id), true)) != 0) return code;
  if ((code = s.write_int(node, desc("max_connections"), max_connections, true)) != 0) return code;
  if ((code = s.write_bool(node, desc("try_recursive"), try_recursive, true)) != 0) return code;
  if ((code = s.write_bool(node, desc("restrict_recursive"), restrict_recursive, true)) != 0) return code;
  if ((code = s.write_string(node, desc("recursive_only_for"), desc(recursive_only_for), true)) != 0) return code;
  if ((code = s.write_bool(node, desc("encrypt"), encrypt, true)) != 0) return code;
  if ((code = s.write_bool(node, desc("compress"), compress, true)) != 0) return code;
  if ((code = s.write_string(node, desc("database"), desc(database), true)) != 0) return code;
  if ((code = s.write_string(node, desc("revision"), desc(revision), true)) != 0) return code;
  if ((code = s.write_string(node, desc("label"), desc(label), true)) != 0) return code;
  if ((code = s.write_string(node, desc("branch"), desc(branch), true)) != 0) return code;
  return s.write_date_time(node, desc("version_date"), QelDateTime(version_date), as_text);
}

bool SccSiteDefinition::same_version(const SccSiteDefinition& other) const {
  if (database != other.database || label != other.label || branch != other.branch || revision != other.revision) {
    return false;
  }
  // The unset date is settled before the numeric comparison, because two unset dates would compare
  // unequal as NaN. Both unset is a match, one unset is a difference.
  const bool unset = scc::is_unset_version_date(version_date);
  if (unset != scc::is_unset_version_date(other.version_date)) return false;
  return unset || version_date == other.version_date;
}

bool SccSiteDefinition::operator==(const SccSiteDefinition& other) const {
  return uri == other.uri && tool_id == other.tool_id && max_connections == other.max_connections &&
         try_recursive == other.try_recursive && encrypt == other.encrypt && compress == other.compress &&
         same_version(other);
}

// An unset date gives empty text, which makes compose_path_parameters leave the date out.
wxString SccSiteDefinition::format_version_date() const {
  if (scc::is_unset_version_date(version_date)) return {};
  return QelDateTime(version_date).format(desc("%Y-%m-%d,%H:%M:%S"), false, false).to_wx_string();
}

// Writes the non-empty fields in table order: label "v1" and revision "7" alone give
// ";label=v1;revision=7". The database is not included.
wxString SccSiteDefinition::compose_path_parameters() const {
  wxString out;
  const wxString date = format_version_date();
  // The table holds pointers, so the formatted date needs its own variable that outlives the loop.
  const std::pair<const char*, const wxString*> fields[] = {
      {"label", &label}, {"branch", &branch}, {"date", &date}, {"revision", &revision}};
  for (const auto& [field, value] : fields) {
    if (value->empty()) continue;
    out << ';' << field << '=' << qel_url_escape(desc(*value), false, false, true).to_wx_string();
  }
  return out;
}

// Clears all five version fields first, so a parameter absent from the path leaves its field empty
// or unset. With "/repo;type=db/src/a.c;label=v1" and the flag false, label becomes "v1" and
// database "/repo".
void SccSiteDefinition::parse_path_parameters(const wxString& path, bool db_without_lead_path_sep) {
  label.clear();
  branch.clear();
  revision.clear();
  version_date = scc::unset_version_date();
  database.clear();
  // Parameters are taken from the last component only; an unescaped separator inside a value would
  // therefore cut it.
  const size_t last_sep = path.find_last_of(wxS("/\\"));
  const wxString component = last_sep == wxString::npos ? path : path.Mid(last_sep + 1);
  size_t at = component.find(';');
  while (at != wxString::npos) {
    const size_t next = component.find(';', at + 1);
    const wxString parameter = component.Mid(at + 1, next == wxString::npos ? wxString::npos : next - at - 1);
    // Advances before the checks below, since their continue would otherwise repeat the same
    // parameter forever.
    at = next;
    // Splits at the first '=', so a value may contain more of them.
    const size_t equals = parameter.find('=');
    if (equals == wxString::npos) continue;
    const std::string name_bytes = parameter.Left(equals).utf8_string();
    const uint32_t field = scc::scc_field_index(name_bytes);
    if (field == 16) continue;
    // Unescaped only after splitting, so an escaped ';' stays part of the value. When a name
    // occurs twice, the later value replaces the earlier.
    const wxString value = VqUri::unescape(desc(parameter.Mid(equals + 1))).to_wx_string();
    if (field == 2) {
      label = value;
    } else if (field == 3) {
      branch = value;
    } else if (field == 14) {
      revision = value;
    } else if (field == 4) {
      QelDateTime date;
      // Tries the format that format_version_date writes, then the general parser. If both fail,
      // version_date stays as it was.
      if (date.parse_format(desc("%Y-%m-%d,%H:%M:%S"), desc(value)) == 0 || date.parse(desc(value)) == 0) {
        version_date = date.value;
      }
    }
  }
  const size_t marker = path.find(wxS(";type=db"));
  if (marker == wxString::npos) return;
  // 8 is the length of ";type=db". As in normalize_repository_path, the marker must end the path
  // or be followed by a separator; otherwise the database stays empty.
  const size_t after = marker + 8;
  if (after < path.length() && !is_separator(path[after])) return;
  database = VqUri::unescape(desc(path.Left(marker))).to_wx_string();
  // The flag decides the form: "/repo" becomes "repo" when it is true, and "repo" becomes "/repo"
  // when false. Only one leading separator is removed, and an empty database becomes "/" when the
  // flag is false.
  const bool leading = !database.empty() && is_separator(database[0]);
  if (leading && db_without_lead_path_sep) {
    database.erase(0, 1);
  } else if (!leading && !db_without_lead_path_sep) {
    database.insert(0, '/');
  }
}
