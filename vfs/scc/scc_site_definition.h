#pragma once
// The site of a source-control URL: which tool serves it, the URL of the
// repository, the version to read (database, label, branch, revision,
// date) and the listing options; its XML form, its comparisons and the
// version path parameters (";label=...;date=...") that carry the version
// fields at the end of a URL path.
#include <array>
#include <cstdint>
#include <string_view>

#include <wx/string.h>

#include "vfs/vfs_uri.h"
#include "xml/xml_serializer.h"

namespace scc {

// The site fields, by position (bit n of a path construction's
// available_fields); also the names of the macros set from a site.
inline constexpr std::array<std::string_view, 15> kSccFieldNames = {
    "server",  "database", "label",     "branch",  "date",        "username",   "password", "port",
    "encrypt", "compress", "recursive", "connections", "exepath", "exeversion", "revision"};
// The position of the name (exact), 16 when it is not a field name.
uint32_t scc_field_index(std::string_view name);

// The date that is not set: the double whose 64 bits are all set.
double unset_version_date();
bool is_unset_version_date(double date);

// The repository path of a URL, in UTF-16: the database part up to and
// including the first ";type=db" that a separator ("/" or "\\") or the end
// follows is dropped, a leading "/" is ensured, the last step is cut before
// its first ";" (the version parameters), the rest percent-decoded
// (VqUri::unescape) and a trailing "/" dropped unless it is the whole path.
// The database and the version belong to the site definition.
QelDescStr normalize_repository_path(const QelDescStr& path);

}  // namespace scc

struct SccSiteDefinition {
  VqUri uri;
  wxString tool_id;
  bool encrypt = false;
  bool compress = false;
  bool try_recursive = true;
  bool restrict_recursive = false;
  int32_t max_connections = 2;
  wxString database;
  wxString branch;
  wxString label;
  wxString revision;
  // Days since 1899-12-30 (local time), or scc::unset_version_date().
  double version_date = scc::unset_version_date();
  wxString recursive_only_for;
  // 200: not known yet; 0: paths compare exactly; otherwise ignoring case.
  // Never stored.
  int32_t ignore_path_case = 200;

  SccSiteDefinition() = default;

  // Encrypt and compress no, try_recursive yes, max_connections 2, an empty
  // uri, database, label and branch empty, the date unset and
  // ignore_path_case 200; tool_id, restrict_recursive, recursive_only_for
  // and revision are kept.
  void reset();

  // The element `name` below parent (empty: parent itself): its child
  // "uri" and twelve attributes. 0; QEL_ERR_XML_NODE for a missing required
  // one, QEL_ERR_BAD_FORMAT for a malformed number, boolean or date (which
  // must be 16 hexadecimal digits). The record is unusable after an error.
  [[nodiscard]] int32_t read(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& name);
  // Writes every member; as_text writes the date in the local
  // "%Y-%m-%d %H:%M:%S.%l" form for people (which read refuses).
  [[nodiscard]] int32_t write(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& name,
                              bool as_text) const;

  // uri, tool_id, max_connections, try_recursive, encrypt, compress and the
  // version; restrict_recursive, recursive_only_for and ignore_path_case
  // take no part.
  bool operator==(const SccSiteDefinition& other) const;
  bool operator!=(const SccSiteDefinition& other) const { return !(*this == other); }
  // Database, label, branch and revision exactly equal, and both dates
  // unset or both set and equal.
  bool same_version(const SccSiteDefinition& other) const;

  // The date as "%Y-%m-%d,%H:%M:%S" in local time; empty when unset.
  wxString format_version_date() const;
  // ";label=V", ";branch=V", ";date=V", ";revision=V" for each field that
  // is not empty, each value percent-encoded (letters, digits, "-._~$&,:@",
  // the space and bytes from 128 stay; lower-case hexadecimal).
  wxString compose_path_parameters() const;
  // Reads the version parameters of the path's last component and the
  // database before ";type=db" (followed by a separator or the end); label,
  // branch, revision, date and database are emptied first. What cannot be
  // read is skipped; the path is not changed.
  void parse_path_parameters(const wxString& path, bool db_without_lead_path_sep);
};
