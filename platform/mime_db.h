#pragma once
// The system's table of MIME types by file extension, read from the
// shared-mime-info database ("mime/globs2" under the XDG data directories),
// with its answers put the way the Windows database gives them for the
// common text types: XML types as "text/xml", textual application types
// (JSON, scripts and the like) as "text/plain".
//
// Only globs of the form "*.ext" take part: a lookup is by extension. Of the
// globs that match an extension only those of the highest weight count,
// in the order of the files; the more important directory's "__NOGLOBS__"
// removes what less important ones say about a type.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

// The type a Windows database gives where shared-mime-info names a textual
// application type differently; other types unchanged:
//   application/xml, application/xml-external-parsed-entity and every
//   application/*+xml                                    -> text/xml
//   application/json, every application/*+json, application/javascript,
//   application/x-javascript, application/ecmascript,
//   application/x-ecmascript, application/vnd.coffeescript,
//   application/x-shellscript, application/x-csh, application/x-perl,
//   application/x-php, application/x-ruby, application/x-awk,
//   application/x-m4, application/sql, application/x-sql,
//   application/x-yaml, application/yaml, application/toml,
//   application/x-desktop, application/xml-dtd,
//   application/x-subrip                                 -> text/plain
std::string windows_mime_type(const std::string& type);

class MimeDatabase {
 public:
  // Reads "<directory>/globs2" of each directory, the most important first
  // (a directory without the file is skipped).
  explicit MimeDatabase(const std::vector<std::string>& mime_directories);

  // The types of an extension given without its dot (UTF-8), best first,
  // mapped by windows_mime_type and without repeats; empty when unknown.
  // Extensions compare without regard to ASCII case unless a glob asks for
  // case (the "cs" flag).
  std::vector<std::string> types_for_extension(const std::string& extension) const;

  // The database of the XDG directories: $XDG_DATA_HOME (~/.local/share)
  // then $XDG_DATA_DIRS (/usr/local/share:/usr/share), each with "/mime".
  // Read once, on first use; safe from any thread.
  static const MimeDatabase& system();

 private:
  struct Glob {
    int weight;
    std::string type;
    std::string extension;  // as written
    bool case_sensitive;
    uint64_t order;
  };
  void read_globs2(const std::string& path, uint64_t& order);

  std::map<std::string, std::vector<Glob>> m_globs;  // by lower-case extension
};

// The XDG "mime" directories, the most important first.
std::vector<std::string> xdg_mime_directories();

}  // namespace platform
