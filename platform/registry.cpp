#include "platform/registry.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace platform {

namespace {

std::mutex g_paths_lock;
std::string g_paths[2];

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

bool root_of(const std::string& name, RegistryRoot& root) {
  if (same_name(name, "HKEY_CURRENT_USER") || same_name(name, "HKCU")) {
    root = RegistryRoot::current_user;
    return true;
  }
  if (same_name(name, "HKEY_LOCAL_MACHINE") || same_name(name, "HKLM")) {
    root = RegistryRoot::local_machine;
    return true;
  }
  return false;
}

std::string default_file(RegistryRoot root) {
  if (root == RegistryRoot::local_machine) return "/etc/bivane/registry.reg";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return std::string(config) + "/bivane/registry.reg";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "") + "/.config/bivane/registry.reg";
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

bool starts_with_ci(const std::string& text, size_t at, const char* prefix) {
  for (size_t k = 0; prefix[k]; ++k)
    if (at + k >= text.size() || lower(text[at + k]) != prefix[k]) return false;
  return true;
}

// One value line; false for a line that is none (it is skipped).
bool parse_value(const std::string& line, RegistryValue& value) {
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
    const std::string digits = line.substr(i, line.find_first_of(" \t\r;", i) - i);
    if (digits.empty() || digits.size() > 8) return false;
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(digits.c_str(), &end, 16);
    if (!end || *end) return false;
    value.kind = RegistryValue::Kind::dword;
    value.dword = static_cast<uint32_t>(parsed);
    return true;
  }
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

void set_registry_file(RegistryRoot root, const std::string& path) {
  std::lock_guard<std::mutex> lock(g_paths_lock);
  g_paths[static_cast<int>(root)] = path;
}

std::string registry_file(RegistryRoot root) {
  {
    std::lock_guard<std::mutex> lock(g_paths_lock);
    const std::string& set = g_paths[static_cast<int>(root)];
    if (!set.empty()) return set;
  }
  return default_file(root);
}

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
      i = close;
    }
  }
  out.append(text, i, std::string::npos);
  return out;
}

bool RegistryKey::open(const std::string& path) {
  m_values.clear();
  m_value_names.clear();
  m_subkeys.clear();
  std::vector<std::string> wanted = split_path(path);
  RegistryRoot root;
  if (wanted.empty() || !root_of(wanted[0], root)) return false;
  wanted.erase(wanted.begin());
  std::ifstream file(registry_file(root), std::ios::binary);
  // The root itself always opens; its file may be missing.
  bool found = wanted.empty();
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
      std::vector<std::string> parts = split_path(line.substr(1, end == std::string::npos ? std::string::npos : end - 1));
      RegistryRoot section_root;
      if (!parts.empty() && root_of(parts[0], section_root)) {
        if (section_root != root) {
          in_key = false;
          continue;
        }
        parts.erase(parts.begin());
      }
      in_key = parts.size() == wanted.size();
      bool prefix = parts.size() >= wanted.size();
      for (size_t k = 0; prefix && k < wanted.size(); ++k) prefix = same_name(parts[k], wanted[k]);
      in_key = in_key && prefix;
      if (prefix) {
        found = true;
        if (parts.size() > wanted.size()) {
          const std::string& child = parts[wanted.size()];
          bool known = false;
          for (const std::string& name : m_subkeys) known = known || same_name(name, child);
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
        existing = value;
        replaced = true;
      }
    }
    if (!replaced) {
      m_value_names.push_back(value.name);
      m_values.push_back(std::move(value));
    }
  }
  return found;
}

const RegistryValue* RegistryKey::find(const std::string& name) const {
  for (const RegistryValue& value : m_values)
    if (same_name(value.name, name)) return &value;
  return nullptr;
}

bool RegistryKey::query_number(const std::string& name, int32_t& out) const {
  const RegistryValue* value = find(name);
  if (!value || value->kind != RegistryValue::Kind::dword) return false;
  out = static_cast<int32_t>(value->dword);
  return true;
}

bool RegistryKey::query_text(const std::string& name, std::string& out) const {
  const RegistryValue* value = find(name);
  if (!value || value->kind == RegistryValue::Kind::dword) return false;
  out = value->kind == RegistryValue::Kind::expandable ? expand_environment_strings(value->text) : value->text;
  return true;
}

}  // namespace platform
