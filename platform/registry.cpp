/*
 * Keeps a tree of named values in plain text files, one file for each root, with sections in
 * brackets for keys and one line for each value. Opening a key scans the file and copies that
 * key's values and child names into memory, where the queries look them up without touching the
 * file again. Changing an opened key rereads the file under a process mutex and a file lock, edits
 * its lines, replaces the file whole and only then updates the copy in memory. So a key must be
 * opened or created before it is changed, and its queries show the state of that moment plus its
 * own later changes.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace platform {

namespace {

// Guards g_paths only; the writers use g_write_lock, and registry_file takes this one briefly
// while that is held.
std::mutex g_paths_lock;
// The root's numeric value is the index, so the enumerators used here must stay 0 and 1. An empty
// entry means the default place.
std::string g_paths[2];

// Folds ASCII letters only, whatever the locale, so the bytes of other UTF-8 characters must match
// exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The parts of a key path; empty parts (doubled or trailing separators) go.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    // Both separators count, so "HKCU\A//B\" gives HKCU, A and B, and no key name can contain
    // either character.
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Writes go one at a time through the process, each a read, a change and
// a replacement of the file.
std::mutex g_write_lock;

// On false `root` is left as it was; `classes` is always set.
bool root_name(const std::string& name, RegistryRoot& root, bool& classes) {
  classes = false;
  if (same_name(name, "HKEY_CURRENT_USER") || same_name(name, "HKCU")) {
    root = RegistryRoot::current_user;
    return true;
  }
  if (same_name(name, "HKEY_LOCAL_MACHINE") || same_name(name, "HKLM")) {
    root = RegistryRoot::local_machine;
    return true;
  }
  if (same_name(name, "HKEY_CLASSES_ROOT") || same_name(name, "HKCR")) {
    root = RegistryRoot::local_machine;
    classes = true;
    return true;
  }
  return false;
}

// The root of a split path and its parts below the root's file (the
// classes root's keys lie under the machine's "Software\Classes").
bool root_of_parts(std::vector<std::string>& parts, RegistryRoot& root) {
  // Example: "HKCR\.txt" becomes the local machine root with the parts Software, Classes, .txt. On
  // false the parts are left untouched, which the section readers rely on for headers that name no
  // root.
  bool classes = false;
  if (parts.empty() || !root_name(parts[0], root, classes)) return false;
  parts.erase(parts.begin());
  if (classes) parts.insert(parts.begin(), {"Software", "Classes"});
  return true;
}

// The user's file lies in the settings folder's place: XDG_CONFIG_HOME when
// it is absolute, else the home folder's ".config" (HOME when absolute, else
// the password database's); none without a home folder, never a relative one.
std::string default_file(RegistryRoot root) {
  if (root == RegistryRoot::local_machine) return "/etc/bivane/registry.reg";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/bivane/registry.reg";
  std::string home;
  const char* variable = std::getenv("HOME");
  if (variable && variable[0] == '/') {
    home = variable;
  } else {
    // An entry that does not fit this buffer makes getpwuid_r fail, and a user without an entry
    // leaves `found` null; both end as no home folder.
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  if (home.empty()) return std::string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // A home of "/" is emptied so that the result starts with one slash, not two.
  if (home == "/") home.clear();
  return home + "/.config/bivane/registry.reg";
}

// A quoted string starting at text[i] (the opening quote); i ends after the
// closing quote. False when it does not close.
bool read_quoted(const std::string& text, size_t& i, std::string& out) {
  out.clear();
  if (i >= text.size() || text[i] != '"') return false;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      ++i;
      return true;
    }
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next);
    } else {
      out.push_back(c);
    }
  }
  return false;
}

// The prefix must be given in lower case, since only the text is folded.
bool starts_with_ci(const std::string& text, size_t at, const char* prefix) {
  for (size_t k = 0; prefix[k]; ++k)
    if (at + k >= text.size() || lower(text[at + k]) != prefix[k]) return false;
  return true;
}

// One value line; false for a line that is none (it is skipped).
bool parse_value(const std::string& line, RegistryValue& value) {
  // The line must not be empty and must start at its first non-blank character; both callers trim
  // it and skip blank lines before. "@" and an empty quoted name both mean the key's default
  // value.
  size_t i = 0;
  if (line[0] == '@') {
    value.name.clear();
    i = 1;
  } else if (!read_quoted(line, i, value.name)) {
    return false;
  }
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i >= line.size() || line[i] != '=') return false;
  ++i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (starts_with_ci(line, i, "dword:")) {
    i += 6;
    // The digits end at a blank, a carriage return or a comment: "dword:0000000a ; ten" gives
    // "0000000a", which is 10. Without such an end the count is huge and substr stops at the end
    // of the line.
    const std::string digits = line.substr(i, line.find_first_of(" \t\r;", i) - i);
    // Eight hexadecimal digits are the most that 32 bits hold, so a longer number is refused
    // instead of being cut.
    if (digits.empty() || digits.size() > 8) return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(digits.c_str(), &end, 16);
    if (!end || *end) return false;
    value.kind = RegistryValue::Kind::dword;
    value.dword = static_cast<uint32_t>(parsed);
    return true;
  }
  // Both spellings of an expandable text are read here, but format_registry_value writes only
  // "expand:". Any other type prefix fails in read_quoted, and the line then counts as no value.
  value.kind = RegistryValue::Kind::text;
  if (starts_with_ci(line, i, "expand:")) {
    value.kind = RegistryValue::Kind::expandable;
    i += 7;
  } else if (starts_with_ci(line, i, "str(2):")) {
    value.kind = RegistryValue::Kind::expandable;
    i += 7;
  }
  return read_quoted(line, i, value.text);
}

}  // namespace

// An empty path brings the default place back.
void set_registry_file(RegistryRoot root, const std::string& path) {
  std::lock_guard<std::mutex> lock(g_paths_lock);
  g_paths[static_cast<int>(root)] = path;
}

std::string registry_file(RegistryRoot root) {
  {
    std::lock_guard<std::mutex> lock(g_paths_lock);
    const std::string& set = g_paths[static_cast<int>(root)];
    // The copy is made while the lock is still held, so a concurrent set_registry_file cannot
    // change the string during it.
    if (!set.empty()) return set;
  }
  return default_file(root);
}

// Replaces each %NAME% by the environment's value, in one pass: a % inside an inserted value is
// not expanded again. A variable that is set but empty vanishes together with its percent signs.
std::string expand_environment_strings(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('%', i);
    if (open == std::string::npos) break;
    const size_t close = text.find('%', open + 1);
    if (close == std::string::npos) break;
    out.append(text, i, open - i);
    const std::string name = text.substr(open + 1, close - open - 1);
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += value;
      i = close + 1;
    } else {
      // Unknown: kept, and its closing % may open the next name.
      out.append(text, open, close - open);
      // Example: in "50%%HOME%" the first pair holds an empty name, so one % is kept and the scan
      // resumes at the second %, which then opens HOME. The result is "50%" followed by the home
      // folder.
      i = close;
    }
  }
  out.append(text, i, std::string::npos);
  return out;
}

// Clears the key first, so after a failed open it holds nothing and its path is empty, which the
// writing methods report as no open key.
bool RegistryKey::open(const std::string& path) {
  m_values.clear();
  m_value_names.clear();
  m_subkeys.clear();
  m_path.clear();
  std::vector<std::string> wanted = split_path(path);
  RegistryRoot root;
  if (!root_of_parts(wanted, root)) return false;
  // Stores the path at whichever return is taken, but only when the key was found. It must be
  // declared after `found`, which it refers to, so that it is destroyed before it.
  struct PathOnSuccess {
    RegistryKey& key;
    const std::string& path;
    bool& found;
    ~PathOnSuccess() {
      if (found) key.m_path = path;
    }
  };
  bool found = wanted.empty();
  PathOnSuccess keep{*this, path, found};
  std::ifstream file(registry_file(root), std::ios::binary);
  // The root itself always opens; its file may be missing.
  if (!file) return found;
  std::string line;
  bool in_key = false;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    line.erase(0, start);
    if (line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t end = line.rfind(']');
      // The last "]" closes the header, so a key name may contain one. In "[HKCU\A]" it stands at
      // 7, and the 6 characters from 1 on are "HKCU\A". Without a "]" the rest of the line is
      // taken.
      std::vector<std::string> parts = split_path(line.substr(1, end == std::string::npos ? std::string::npos : end - 1));
      RegistryRoot section_root;
      // A header under another root is passed over, and so are the values after it. A header that
      // names no known root keeps all its parts and is compared as if it lay below this file's
      // root.
      if (!parts.empty() && root_of_parts(parts, section_root) && section_root != root) {
        in_key = false;
        continue;
      }
      in_key = parts.size() == wanted.size();
      bool prefix = parts.size() >= wanted.size();
      for (size_t k = 0; prefix && k < wanted.size(); ++k) prefix = same_name(parts[k], wanted[k]);
      in_key = in_key && prefix;
      // A key exists as soon as a section for it or for anything below it does. With Software\App
      // wanted, the section Software\App\Sub\X makes it found and adds Sub as a child, though its
      // values are not read.
      if (prefix) {
        found = true;
        if (parts.size() > wanted.size()) {
          const std::string& child = parts[wanted.size()];
          bool known = false;
          for (const std::string& name : m_subkeys) known = known || same_name(name, child);
          // Children are unique regardless of case, and the first spelling met is kept.
          if (!known) m_subkeys.push_back(child);
        }
      }
      continue;
    }
    if (!in_key) continue;
    RegistryValue value;
    if (!parse_value(line, value)) continue;
    bool replaced = false;
    for (RegistryValue& existing : m_values) {
      if (same_name(existing.name, value.name)) {
        // A key may have several sections and repeated names: the last line wins, at the position
        // of the first.
        existing = value;
        replaced = true;
      }
    }
    if (!replaced) {
      // The two lists run in parallel, so index i must mean the same value in both. The name is
      // copied before the value is moved from.
      m_value_names.push_back(value.name);
      m_values.push_back(std::move(value));
    }
  }
  return found;
}

// The pointer leads into m_values, so it must not be kept across an open or a change of the key.
const RegistryValue* RegistryKey::find(const std::string& name) const {
  for (const RegistryValue& value : m_values)
    if (same_name(value.name, name)) return &value;
  return nullptr;
}

bool RegistryKey::query_number(const std::string& name, int32_t& out) const {
  const RegistryValue* value = find(name);
  if (!value || value->kind != RegistryValue::Kind::dword) return false;
  // Numbers from 0x80000000 up come out negative: 0xffffffff gives -1.
  out = static_cast<int32_t>(value->dword);
  return true;
}

bool RegistryKey::query_text(const std::string& name, std::string& out) const {
  const RegistryValue* value = find(name);
  if (!value || value->kind == RegistryValue::Kind::dword) return false;
  // Expansion happens at each query, so the result follows the current environment while the
  // stored text keeps its %NAME%.
  out = value->kind == RegistryValue::Kind::expandable ? expand_environment_strings(value->text) : value->text;
  return true;
}

}  // namespace platform

namespace platform {

namespace {

// The counterpart of read_quoted. Line breaks must be escaped because the file is read line by
// line; a raw one would split the value in two.
std::string quote_registry_text(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// What a line of the file is for the writer: a section of the key, another
// section, or something else (a value line, a comment, a blank).
enum class LineKind { key_section, other_section, subkey_section, value, other };

// Judges a line by the same rules as RegistryKey::open, and the two must stay in step, or a writer
// would edit other lines than the reader sees. It works on a trimmed copy, so the caller can write
// untouched lines back as they were. `value_name` is set only for a value line, and the caller
// must track which section that line is in.
LineKind classify(const std::string& raw, RegistryRoot root, const std::vector<std::string>& wanted,
                  std::string& value_name) {
  std::string line = raw;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return LineKind::other;
  line.erase(0, start);
  if (line[0] == ';' || line[0] == '#') return LineKind::other;
  if (line[0] == '[') {
    const size_t end = line.rfind(']');
    std::vector<std::string> parts = split_path(line.substr(1, end == std::string::npos ? std::string::npos : end - 1));
    RegistryRoot section_root;
    if (!parts.empty() && root_of_parts(parts, section_root) && section_root != root) return LineKind::other_section;
    if (parts.size() < wanted.size()) return LineKind::other_section;
    for (size_t k = 0; k < wanted.size(); ++k)
      if (!same_name(parts[k], wanted[k])) return LineKind::other_section;
    // A subkey section may lie at any depth below the wanted key, not only directly under it.
    return parts.size() == wanted.size() ? LineKind::key_section : LineKind::subkey_section;
  }
  RegistryValue value;
  if (!parse_value(line, value)) return LineKind::other;
  value_name = value.name;
  return LineKind::value;
}

// The lock between program instances over one registry file: an exclusive
// flock on "<file>.lock" beside it, held while the file is read, changed
// and replaced (the mutex above covers the threads of this process).
class FileLock {
 public:
  explicit FileLock(const std::string& path) {
    // The lock needs a file of its own: the registry file is replaced by a rename, and a lock on
    // it would stay with the old file while another instance locked the new one.
    const std::string name = path + ".lock";
    // O_CLOEXEC keeps programs started meanwhile from inheriting the descriptor and with it the
    // lock. O_NOFOLLOW makes the open fail when the lock's name is a symbolic link.
    m_fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd < 0) {
      m_error = "cannot lock " + path + ": " + std::strerror(errno);
      return;
    }
    // Waits without a time limit for another holder; a signal only restarts the wait.
    while (::flock(m_fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      m_error = "cannot lock " + path + ": " + std::strerror(errno);
      ::close(m_fd);
      m_fd = -1;
      return;
    }
  }
  // A copy would close the same descriptor a second time, and the first close would already drop
  // the lock.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing drops the lock
  }
  bool held() const { return m_fd >= 0; }
  const std::string& error() const { return m_error; }

 private:
  int m_fd = -1;
  std::string m_error;
};

// Writes the text to a new file beside the path and renames it over the
// path; the old file's mode is kept (0600 for a new one).
bool replace_file(const std::string& path, const std::string& text, bool exclusive, std::string& error,
                  mode_t new_mode = 0600, const char* temporary = "/.registry.reg.XXXXXX") {
  std::string target = path;
  char resolved[PATH_MAX];
  struct stat link_info;
  // For a symbolic link the file it leads to is replaced, since a rename over the path itself
  // would turn the link into a plain file. Where the link cannot be resolved, the path stays the
  // target.
  if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode) && ::realpath(path.c_str(), resolved))
    target = resolved;
  mode_t mode = new_mode;
  struct stat info;
  if (::stat(target.c_str(), &info) == 0) mode = info.st_mode & 07777;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  // The temporary file must lie in the target's own folder, because neither rename nor link works
  // across file systems.
  std::string name = folder + temporary;
  // mkstemp writes the chosen name into its argument, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) {
    error = "cannot write beside " + target + ": " + std::strerror(errno);
    return false;
  }
  name = buffer.data();
  // mkstemp creates the file for its owner only; fchmod then sets the wanted mode, unaffected by
  // the umask.
  bool ok = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The data must be on disk before the name points to it, or a crash after the rename could leave
  // an empty or partial file in place of the old one.
  ok = ok && ::fsync(fd) == 0;
  // The close below may change errno, so the reason of an earlier failure is kept first.
  int saved = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok) {
    // A new file must not replace one made meanwhile: link fails then.
    ok = exclusive ? ::link(name.c_str(), target.c_str()) == 0 : ::rename(name.c_str(), target.c_str()) == 0;
    saved = errno;
  }
  // After a successful link the file has two names and the temporary one must go; after a
  // successful rename that name no longer exists.
  if (!ok || exclusive) ::unlink(name.c_str());
  if (!ok) {
    // Another thread or process made the file first. For an exclusive caller that is success, and
    // the other's content stays.
    if (exclusive && saved == EEXIST) return true;
    error = "cannot replace " + target + ": " + std::strerror(saved);
  }
  return ok;
}

// Makes the folders above a registry file as the settings folder is made.
bool make_file_folders(const std::string& path, std::string& error) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  // Makes each folder from the top down: for "/a/b/f" the last slash is at 4, so "/a" is made at 2
  // and "/a/b" at 4. Folders that exist keep their mode.
  for (size_t i = 1; i <= slash; ++i) {
    if (i == slash || path[i] == '/') {
      const std::string folder = path.substr(0, i);
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// `new_mode` counts only when no file exists yet; an existing one keeps its own mode.
bool write_file_replacing(const std::string& path, const std::string& text, unsigned new_mode, std::string& error) {
  return replace_file(path, text, false, error, static_cast<mode_t>(new_mode), "/.bivane-write.XXXXXX");
}

std::string format_registry_value(const RegistryValue& value) {
  std::string line = value.name.empty() ? "@" : quote_registry_text(value.name);
  line += '=';
  if (value.kind == RegistryValue::Kind::dword) {
    char digits[16];
    // Always eight digits, so 10 is written as "dword:0000000a": 14 characters and the terminator,
    // which fit the 16 bytes.
    std::snprintf(digits, sizeof digits, "dword:%08x", value.dword);
    return line + digits;
  }
  if (value.kind == RegistryValue::Kind::expandable) line += "expand:";
  return line + quote_registry_text(value.text);
}

namespace {

// Reads the lines of the file holding an opened key and hands them to
// `change`, under both locks; when it answers true the file is replaced
// by the lines it left. `wanted` gets the key's parts below its root.
template <typename Change>
bool rewrite_key_file(const std::string& key_path, std::vector<std::string>& wanted, RegistryRoot& root,
                      std::string& error, Change&& change) {
  error.clear();
  if (key_path.empty()) {
    error = "no registry key is open";
    return false;
  }
  wanted = split_path(key_path);
  // The root itself can be opened but not written: at least one part must remain below it.
  if (!root_of_parts(wanted, root) || wanted.empty()) {
    error = "no value can be set on " + key_path;
    return false;
  }
  std::lock_guard<std::mutex> lock(g_write_lock);
  const std::string path = registry_file(root);
  if (!std::ifstream(path, std::ios::binary)) {
    // Only the root of a missing file exists; its values need the file.
    error = "cannot read " + path;
    return false;
  }
  const FileLock file_lock(path);
  if (!file_lock.held()) {
    error = file_lock.error();
    return false;
  }
  // The lines are read afresh under the lock, because another instance may have changed the file
  // since the key was opened. A carriage return stays at the end of its line and is written back
  // with it.
  std::vector<std::string> lines;
  {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      error = "cannot read " + path;
      return false;
    }
    std::string line;
    while (std::getline(file, line)) lines.push_back(line);
  }
  // When `change` refuses, the file stays untouched, and it must have set `error` itself.
  if (!change(lines)) return false;
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return replace_file(path, text, false, error);
}

}  // namespace

bool RegistryKey::set_value(const RegistryValue& value, std::string& error) {
  std::vector<std::string> wanted;
  RegistryRoot root = RegistryRoot::current_user;
  const bool written = rewrite_key_file(m_path, wanted, root, error, [&](std::vector<std::string>& lines) {
    const std::string new_line = format_registry_value(value);
    std::vector<std::string> out;
    out.reserve(lines.size() + 2);
    bool in_key = false;
    bool placed = false;
    bool key_seen = false;
    // Where the first section of the key ends: after its last value line.
    size_t first_section_end = std::string::npos;
    bool in_first = false;
    for (const std::string& line : lines) {
      std::string name;
      const LineKind kind = classify(line, root, wanted, name);
      if (kind == LineKind::key_section || kind == LineKind::other_section || kind == LineKind::subkey_section) {
        in_key = kind == LineKind::key_section;
        in_first = in_key && first_section_end == std::string::npos;
        if (in_first) first_section_end = out.size() + 1;
        key_seen = key_seen || kind != LineKind::other_section;
        out.push_back(line);
        continue;
      }
      if (in_key && kind == LineKind::value && same_name(name, value.name)) {
        // The first line of that name is replaced where it stands and later ones are dropped,
        // since a leftover duplicate further down would win on the next open.
        if (!placed) out.push_back(new_line);
        placed = true;
        if (in_first) first_section_end = out.size();
        continue;
      }
      out.push_back(line);
      if (in_first && kind == LineKind::value) first_section_end = out.size();
    }
    // The key was there when it was opened, but its sections may have been removed from the file
    // since then.
    if (!key_seen) {
      error = "the registry key " + m_path + " does not exist";
      return false;
    }
    if (!placed) {
      if (first_section_end == std::string::npos) {
        // The key only holds other keys: its section goes at the end.
        if (!out.empty() && !out.back().empty()) out.emplace_back();
        std::string header = "[";
        header += root == RegistryRoot::current_user ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
        // `wanted` is already mapped, so a key opened under HKCR gets its header under
        // HKEY_LOCAL_MACHINE\Software\Classes.
        for (const std::string& part : wanted) header += "\\" + part;
        out.push_back(header + "]");
        out.push_back(new_line);
      } else {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(first_section_end), new_line);
      }
    }
    lines.swap(out);
    return true;
  });
  if (!written) return false;
  // The copy in memory follows only after the file was replaced, so a failed write leaves both as
  // they were.
  for (RegistryValue& existing : m_values) {
    if (same_name(existing.name, value.name)) {
      existing = value;
      return true;
    }
  }
  m_value_names.push_back(value.name);
  m_values.push_back(value);
  return true;
}

bool RegistryKey::delete_value(const std::string& name, std::string& error) {
  // A value that the opened key does not hold counts as deleted, and the file is not read. Without
  // an open key this is false with an empty `error`.
  if (!find(name)) {
    error.clear();
    return !m_path.empty();
  }
  std::vector<std::string> wanted;
  RegistryRoot root = RegistryRoot::current_user;
  const bool written = rewrite_key_file(m_path, wanted, root, error, [&](std::vector<std::string>& lines) {
    std::vector<std::string> out;
    bool in_key = false;
    for (const std::string& line : lines) {
      std::string value_name;
      const LineKind kind = classify(line, root, wanted, value_name);
      if (kind == LineKind::key_section || kind == LineKind::other_section || kind == LineKind::subkey_section)
        in_key = kind == LineKind::key_section;
      // Drops the name in every section of the key, so no duplicate comes back on the next open.
      if (in_key && kind == LineKind::value && same_name(value_name, name)) continue;
      out.push_back(line);
    }
    lines.swap(out);
    return true;
  });
  if (!written) return false;
  for (size_t i = 0; i < m_values.size(); ++i) {
    if (same_name(m_values[i].name, name)) {
      m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(i));
      m_value_names.erase(m_value_names.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return true;
}

bool RegistryKey::delete_key(std::string& error) {
  // A quick answer from the copy in memory; the file is checked again below, as another instance
  // may have added a key since.
  if (!m_path.empty() && !m_subkeys.empty()) {
    error = "the registry key " + m_path + " holds other keys";
    return false;
  }
  std::vector<std::string> wanted;
  RegistryRoot root = RegistryRoot::current_user;
  const bool written = rewrite_key_file(m_path, wanted, root, error, [&](std::vector<std::string>& lines) {
    std::vector<std::string> out;
    bool in_key = false;
    for (const std::string& line : lines) {
      std::string value_name;
      const LineKind kind = classify(line, root, wanted, value_name);
      if (kind == LineKind::subkey_section) {
        error = "the registry key " + m_path + " holds other keys";
        return false;
      }
      if (kind == LineKind::key_section) {
        // The blank line that set the section apart goes with it.
        if (!out.empty() && out.back().find_first_not_of(" \t\r") == std::string::npos) out.pop_back();
        in_key = true;
        // The scan goes on after the header, because the key may have further sections. If none is
        // left at all, the deletion still succeeds.
        continue;
      }
      if (kind == LineKind::other_section) in_key = false;
      // Blank lines close the section: they stay before the next one.
      if (in_key && kind != LineKind::other) continue;
      // Comments and unreadable lines inside the section go with it. Example: with A, a blank, B,
      // a blank and C, deleting B drops the blank before it and keeps the one after, so A and C
      // stay apart by one.
      if (in_key && line.find_first_not_of(" \t\r") != std::string::npos) continue;
      out.push_back(line);
    }
    lines.swap(out);
    return true;
  });
  if (!written) return false;
  // With the path gone, later writes through this object fail until it is opened again.
  m_path.clear();
  m_values.clear();
  m_value_names.clear();
  return true;
}

bool RegistryKey::set_number(const std::string& name, uint32_t number, std::string& error) {
  RegistryValue value;
  value.name = name;
  value.kind = RegistryValue::Kind::dword;
  value.dword = number;
  return set_value(value, error);
}

bool RegistryKey::set_text(const std::string& name, const std::string& text, std::string& error) {
  RegistryValue value;
  value.name = name;
  // The kind stays at RegistryValue's own default, which decides whether query_text will expand
  // the text.
  value.text = text;
  return set_value(value, error);
}

bool create_registry_file_once(RegistryRoot root, const std::vector<std::string>& keys, std::string& error) {
  error.clear();
  const std::string path = registry_file(root);
  if (path.empty()) {
    error = "no home folder for the registry file";
    return false;
  }
  struct stat info;
  // lstat does not follow links, so even a link that leads nowhere counts as an existing file and
  // is left alone.
  if (::lstat(path.c_str(), &info) == 0) return true;
  std::lock_guard<std::mutex> lock(g_write_lock);
  std::string text = "Windows Registry Editor Version 5.00\n";
  for (const std::string& key : keys) text += "\n[" + key + "]\n";
  if (!make_file_folders(path, error)) return false;
  // No file lock is taken: the exclusive replacement settles a race between instances, and the
  // loser's text is discarded.
  return replace_file(path, text, true, error);
}

// Gives the text with its %NAME% parts unexpanded, so it can be written back without fixing
// today's values into it.
bool RegistryKey::query_raw_text(const std::string& name, std::string& out) const {
  const RegistryValue* value = find(name);
  if (!value || value->kind == RegistryValue::Kind::dword) return false;
  out = value->text;
  return true;
}

bool RegistryKey::create(const std::string& path, std::string& error) {
  error.clear();
  std::vector<std::string> wanted = split_path(path);
  RegistryRoot root;
  if (!root_of_parts(wanted, root)) {
    error = "no registry root in " + path;
    return false;
  }
  // An existing key needs no write, and the root itself always opens, so `wanted` has at least one
  // part below.
  if (open(path)) return true;
  {
    std::lock_guard<std::mutex> lock(g_write_lock);
    const std::string file = registry_file(root);
    if (file.empty()) {
      error = "no home folder for the registry file";
      return false;
    }
    // The folders must come before the lock, whose file lies beside the registry file.
    if (!make_file_folders(file, error)) return false;
    const FileLock file_lock(file);
    if (!file_lock.held()) {
      error = file_lock.error();
      return false;
    }
    std::string text;
    bool existed = false;
    {
      std::ifstream in(file, std::ios::binary);
      if (in) {
        existed = true;
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
      } else if (::access(file.c_str(), F_OK) == 0 || errno != ENOENT) {
        // A file that exists but cannot be read is never replaced.
        error = "cannot read " + file;
        return false;
      }
    }
    if (!existed) text = "Windows Registry Editor Version 5.00\n";
    if (!text.empty() && text.back() != '\n') text += '\n';
    // Which of the key's paths (parents first) some section already holds.
    std::vector<bool> present(wanted.size(), false);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      std::string ignored;
      for (size_t depth = 1; depth <= wanted.size(); ++depth) {
        const std::vector<std::string> prefix(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(depth));
        // Example: for Software\App\Sub and a section Software\App, depth 1 is a subkey section
        // and depth 2 the key's own, so only Sub is still missing and gets a header.
        const LineKind kind = classify(line, root, prefix, ignored);
        if (kind == LineKind::key_section || kind == LineKind::subkey_section) present[depth - 1] = true;
      }
    }
    std::string header = root == RegistryRoot::current_user ? "[HKEY_CURRENT_USER" : "[HKEY_LOCAL_MACHINE";
    for (size_t depth = 0; depth < wanted.size(); ++depth) {
      // The header grows at every depth, also where nothing is written, so that each new section
      // carries its full path.
      header += "\\" + wanted[depth];
      if (!present[depth]) text += "\n" + header + "]\n";
    }
    if (!replace_file(file, text, false, error)) return false;
  }
  // Reading the key back fills this object from the file as it now is, including what another
  // instance wrote in between.
  if (open(path)) return true;
  error = "the registry key " + path + " cannot be read back";
  return false;
}

}  // namespace platform
