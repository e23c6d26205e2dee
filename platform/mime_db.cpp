/*
 * Parses globs2 files into a map keyed by lower-case extension, and answers a lookup by filtering,
 * ranking and renaming the globs under one key. The constructor reads the directories from last to
 * first and numbers the globs, so that a lookup can restore the order of importance which that
 * reverses. The map does not change after construction, so const lookups may run in several
 * threads at once. The shared instance reads the environment at its first use and does not see
 * later changes.
 */
#include "platform/mime_db.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {

namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool ends_with(const std::string& text, const char* suffix) {
  const size_t n = std::char_traits<char>::length(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Empty fields are kept so that positions stay fixed: "50::*.c" gives "50", "" and "*.c". Empty
// text gives one empty field.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

}  // namespace

std::string windows_mime_type(const std::string& type) {
  static const std::set<std::string> kXml = {"application/xml", "application/xml-external-parsed-entity"};
  static const std::set<std::string> kText = {
      "application/json",         "application/javascript",     "application/x-javascript",
      "application/ecmascript",   "application/x-ecmascript",   "application/vnd.coffeescript",
      "application/x-shellscript", "application/x-csh",          "application/x-perl",
      "application/x-php",        "application/x-ruby",         "application/x-awk",
      "application/x-m4",         "application/sql",            "application/x-sql",
      "application/x-yaml",       "application/yaml",           "application/toml",
      "application/x-desktop",    "application/xml-dtd",        "application/x-subrip",
  };
  // The prefix test limits the suffix rule to application types: application/atom+xml becomes
  // text/xml, but image/svg+xml is returned unchanged.
  if (kXml.count(type) || (starts_with(type, "application/") && ends_with(type, "+xml"))) return "text/xml";
  if (kText.count(type) || (starts_with(type, "application/") && ends_with(type, "+json"))) return "text/plain";
  return type;
}

MimeDatabase::MimeDatabase(const std::vector<std::string>& mime_directories) {
  // Less important directories first, so that "__NOGLOBS__" of a more
  // important one can take back what they said.
  for (size_t i = mime_directories.size(); i-- > 0;) {
    // The directory index fills the upper 32 bits, the running glob count the lower ones. Of two
    // directories the second is read first and counts from 4294967296, the first then from 0, so
    // sorting by order puts the more important one in front.
    uint64_t order = uint64_t(i) << 32;
    read_globs2(mime_directories[i] + "/globs2", order);
  }
}

void MimeDatabase::read_globs2(const std::string& path, uint64_t& order) {
  std::ifstream in(path);
  if (!in) return;
  // New globs wait here until the end of the file, because a "__NOGLOBS__" line may remove only
  // what earlier files said, wherever it stands among this file's own globs.
  std::vector<Glob> added;
  std::set<std::string> no_globs;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = split(line, ':');
    if (fields.size() < 3) continue;
    const std::string& type = fields[1];
    const std::string& glob = fields[2];
    if (glob == "__NOGLOBS__") {
      no_globs.insert(type);
      continue;
    }
    if (glob.size() < 3 || glob[0] != '*' || glob[1] != '.') continue;
    const std::string extension = glob.substr(2);
    // A remaining wildcard could not be found by an exact key. "*.tar.gz" passes and is stored
    // under "tar.gz", which a lookup of "gz" does not find.
    if (extension.find_first_of("*?[") != std::string::npos) continue;
    int weight = 50;
    std::istringstream(fields[0]) >> weight;
    bool case_sensitive = false;
    if (fields.size() > 3)
      for (const std::string& flag : split(fields[3], ','))
        if (flag == "cs") case_sensitive = true;
    added.push_back({weight, type, extension, case_sensitive, order++});
  }
  if (!no_globs.empty()) {
    for (auto& [key, globs] : m_globs)
      globs.erase(std::remove_if(globs.begin(), globs.end(), [&](const Glob& g) { return no_globs.count(g.type) != 0; }),
                  globs.end());
  }
  for (Glob& g : added) m_globs[ascii_lower(g.extension)].push_back(std::move(g));
}

std::vector<std::string> MimeDatabase::types_for_extension(const std::string& extension) const {
  std::vector<std::string> out;
  auto it = m_globs.find(ascii_lower(extension));
  if (it == m_globs.end()) return out;
  std::vector<const Glob*> matching;
  int best = 0;
  for (const Glob& g : it->second) {
    if (g.case_sensitive && g.extension != extension) continue;
    // The first match sets best whatever its weight, even below zero. Weights 50, 80, 80 end with
    // best at 80, and the 50 is dropped below.
    if (matching.empty() || g.weight > best) best = g.weight;
    matching.push_back(&g);
  }
  std::sort(matching.begin(), matching.end(), [](const Glob* a, const Glob* b) { return a->order < b->order; });
  for (const Glob* g : matching) {
    if (g->weight != best) continue;
    // Repeats are checked after the mapping because different types can merge: application/json
    // and application/x-yaml both become one text/plain.
    std::string type = windows_mime_type(g->type);
    if (std::find(out.begin(), out.end(), type) == out.end()) out.push_back(std::move(type));
  }
  return out;
}

std::vector<std::string> xdg_mime_directories() {
  std::vector<std::string> out;
  const char* home_data = std::getenv("XDG_DATA_HOME");
  if (home_data && *home_data) {
    out.push_back(std::string(home_data) + "/mime");
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    out.push_back(std::string(home) + "/.local/share/mime");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  for (const std::string& dir : split(list, ':'))
    if (!dir.empty()) out.push_back((ends_with(dir, "/") ? dir.substr(0, dir.size() - 1) : dir) + "/mime");
  return out;
}

const MimeDatabase& MimeDatabase::system() {
  static const MimeDatabase database(xdg_mime_directories());
  return database;
}

}  // namespace platform
