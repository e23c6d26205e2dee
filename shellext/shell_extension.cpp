#include "shellext/shell_extension.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/ansi_code_page.h"
#include "platform/code_page.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace shellext {

namespace {

// UTF-8 split into code points; a byte that starts no valid sequence is a
// character of its own, so that nothing is lost on the way back.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 1;
    if (i + length > text.size()) length = 1;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) length = 1;
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < parts.size(); ++i) out += parts[i];
  return out;
}

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_uri(const std::string& item) {
  const size_t colon = item.find("://");
  if (colon == std::string::npos || colon == 0) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(item[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    const char c = item[i];
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// A text value as the registry's strings are read: text or expandable
// (never expanded), up to its first terminator.
bool read_registry_string(const platform::RegistryKey& key, const std::string& name, std::string& out) {
  if (!key.query_raw_text(name, out)) return false;
  const size_t terminator = out.find('\0');
  if (terminator != std::string::npos) out.resize(terminator);
  return true;
}

bool read_switch(const char* key_path, int32_t& value) {
  platform::RegistryKey key;
  return key.open(key_path) && key.query_number("ContextMenuEnabled", value);
}

}  // namespace

const char* shell_value_name(Role role, bool is_folder) {
  switch (role) {
    case Role::left: return is_folder ? "LeftFolderCompared" : "LeftFileCompared";
    case Role::ancestor: return is_folder ? "AncestorFolderCompared" : "AncestorFileCompared";
    case Role::right: break;
  }
  return is_folder ? "RightFolderCompared" : "RightFileCompared";
}

int help_text_of(MenuAction action) {
  switch (action) {
    case MenuAction::select_first: return kTextHelpSelectFirst;
    case MenuAction::select_ancestor: return kTextHelpSelectAncestor;
    case MenuAction::compare_to_first:
    case MenuAction::compare_to_first_with_ancestor: return kTextHelpCompareToFirst;
    case MenuAction::compare_selection: return kTextHelpCompareSelection;
    case MenuAction::open_as_conflict: break;
  }
  return kTextHelpOpenAsConflict;
}

size_t label_length(const std::string& text) { return characters(text).size(); }

std::string compact_path_for_label(const std::string& path, size_t maximum) {
  const std::vector<std::string> chars = characters(path);
  if (chars.size() < maximum) return path;
  const size_t limit = maximum > 0 ? maximum - 1 : 0;
  const std::string ellipsis = "...";
  if (limit <= ellipsis.size()) return joined(chars, 0, limit);
  size_t slash = chars.size();
  while (slash > 0 && chars[slash - 1] != "/") --slash;
  // The last component with its separator, kept whole when it fits.
  const size_t tail = slash > 0 ? chars.size() - (slash - 1) : chars.size();
  if (slash > 0 && tail + ellipsis.size() <= limit)
    return joined(chars, 0, limit - ellipsis.size() - tail) + ellipsis + joined(chars, slash - 1, chars.size());
  const size_t name_start = slash;
  return joined(chars, name_start, name_start + limit - ellipsis.size()) + ellipsis;
}

std::string resolve_item_path(const std::string& item, const std::string& working_folder) {
  std::string path = item;
  if (path.rfind("file://", 0) == 0) {
    std::string rest = path.substr(7);
    if (rest.empty()) return std::string();
    if (rest[0] != '/') {
      const size_t slash = rest.find('/');
      if (slash == std::string::npos || rest.substr(0, slash) != "localhost") return std::string();
      rest.erase(0, slash);
    }
    path.clear();
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '%' && i + 2 < rest.size() && hex_digit(rest[i + 1]) >= 0 && hex_digit(rest[i + 2]) >= 0) {
        path.push_back(static_cast<char>(hex_digit(rest[i + 1]) * 16 + hex_digit(rest[i + 2])));
        i += 2;
      } else {
        path.push_back(rest[i]);
      }
    }
  } else if (is_uri(path)) {
    return std::string();
  }
  // No file name holds a NUL ("%00" decoded): the system would read the
  // name only up to it, another file.
  if (path.empty() || path.find('\0') != std::string::npos) return std::string();
  if (path[0] != '/') {
    std::string folder = working_folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    path = (folder == "/" ? std::string() : folder) + "/" + path;
  }
  // The longest prefix that exists, component by component.
  size_t existing_end = 0;  // the separator before the first missing part
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i >= path.size()) {
      existing_end = path.size();
      break;
    }
    const size_t end = path.find('/', i);
    const size_t stop = end == std::string::npos ? path.size() : end;
    if (!exists(path.substr(0, stop))) break;
    existing_end = stop;
    i = stop;
  }
  const std::string rest = path.substr(existing_end);
  const std::string head = canonical(existing_end == 0 ? std::string("/") : path.substr(0, existing_end));
  if (head == "/" && !rest.empty() && rest[0] == '/') return rest;
  return head + rest;
}

void ShellExtension::initialize(const std::vector<std::string>& items, const std::string& working_folder) {
  m_language = locale_language();
  int32_t value = 0;
  if (!read_switch(kUserKey, value) && !read_switch(kMachineKey, value) && !read_switch(kMachineKeyNative, value))
    return;
  m_enabled = value != 0;
  m_files.clear();
  m_folders.clear();
  if (!m_enabled) return;
  for (const std::string& item : items) {
    const std::string path = resolve_item_path(item, working_folder);
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0) continue;
    (S_ISDIR(info.st_mode) ? m_folders : m_files).push_back(path);
  }
}

void ShellExtension::read_interface_language() {
  platform::RegistryKey key;
  std::string code;
  if (key.open(kUserKey) && read_registry_string(key, "Language", code)) m_language = language_from_code(code, m_language);
}

std::string ShellExtension::text(int id) const {
  std::string out;
  return load_string_in_language(out, id, m_language) ? out : std::string();
}

uint32_t ShellExtension::query_context_menu(MenuModel& menu, uint32_t first_id, uint32_t last_id, uint32_t flags) {
  menu = MenuModel();
  read_interface_language();
  if (!m_enabled) return 0;
  if ((m_files.empty() && m_folders.empty()) || (!m_files.empty() && !m_folders.empty())) return 0;
  if ((flags & kMenuVerbsOnly) != 0) return 0;
  if (m_files.size() > 3 || m_folders.size() > 3) return 0;
  m_actions.clear();
  if (selection().size() >= 2) {
    const std::string label = text(kTextCompareSelection);
    if (label.empty() || !forget_ancestor(folders_selected())) return kMenuFailed;
    m_actions.push_back(MenuAction::compare_selection);
    menu.entries.push_back({MenuAction::compare_selection, true, label});
    return 1;
  }
  uint32_t next_id = first_id;
  const std::string title = text(kTextPopupTitle);
  if (title.empty() || !build_compare_popup(menu, first_id, next_id) || next_id > last_id) {
    menu = MenuModel();
    m_actions.clear();
    return kMenuFailed;
  }
  menu.popup = true;
  menu.title = title;
  return next_id - first_id;
}

bool ShellExtension::build_compare_popup(MenuModel& menu, uint32_t first_id, uint32_t& next_id) {
  const std::string first = remembered(Role::left);
  const std::string ancestor = remembered(Role::ancestor);
  const auto add = [&](int id, MenuAction action, bool enabled, const std::string& item) {
    std::string label = text(id);
    if (label.empty()) return false;
    if (!item.empty()) label = replace_all(label, "$0", compact_path_for_label(item));
    m_actions.push_back(action);
    menu.entries.push_back({action, enabled, label});
    return true;
  };
  bool ok = add(kTextSelectFirst, MenuAction::select_first, true, "") &&
            add(kTextSelectAncestor, MenuAction::select_ancestor, true, "");
  if (ok && selection().size() == 1) ok = add(kTextOpenAsConflict, MenuAction::open_as_conflict, true, "");
  if (ok && !first.empty()) ok = add(kTextCompareTo, MenuAction::compare_to_first, true, first);
  if (ok && first.empty()) ok = add(kTextCompareDisabled, MenuAction::compare_to_first, false, "");
  if (ok && !first.empty() && !ancestor.empty())
    ok = add(kTextCompareUsingAncestor, MenuAction::compare_to_first_with_ancestor, true, ancestor);
  next_id = first_id + static_cast<uint32_t>(m_actions.size());
  return ok;
}

bool ShellExtension::invoke_command(uint32_t verb) {
  if ((verb >> 16) != 0) return false;
  const uint32_t offset = verb & 0xffff;
  if (offset >= m_actions.size()) return false;
  switch (m_actions[offset]) {
    case MenuAction::select_first: (void)remember_item(Role::left); break;
    case MenuAction::select_ancestor: (void)remember_item(Role::ancestor); break;
    case MenuAction::compare_to_first:
      (void)remember_right();
      (void)start_comparison(false);
      break;
    case MenuAction::compare_to_first_with_ancestor:
      (void)remember_right();
      (void)start_comparison(true);
      break;
    case MenuAction::compare_selection:
      (void)remember_selection();
      (void)start_comparison(selection().size() == 3);
      break;
    case MenuAction::open_as_conflict:
      (void)remember_item(Role::left);
      (void)start_conflict();
      break;
  }
  return true;
}

bool ShellExtension::get_command_string(size_t offset, uint32_t type, size_t buffer_size, std::string& out) const {
  if (offset >= m_actions.size()) return false;
  if (type != 1 && type != 5) return true;
  out.clear();
  if (buffer_size == 0) return true;
  const std::vector<std::string> chars = characters(text(help_text_of(m_actions[offset])));
  if (type == 5) {
    out = joined(chars, 0, buffer_size - 1);
    return true;
  }
  // Narrow: bytes of the ANSI code page, at most buffer_size - 1 of them
  // (never a part of a UTF-8 character).
  const uint32_t code_page = platform::ansi_code_page();
  if (code_page == 65001) {
    for (const std::string& c : chars) {
      if (out.size() + c.size() > buffer_size - 1) break;
      out += c;
    }
    return true;
  }
  const std::string utf8 = joined(chars, 0, chars.size());
  std::u16string wide(utf8.size() + 1, u'\0');
  const int units = platform::multi_byte_to_wide_char(65001, 0, utf8.data(), static_cast<int>(utf8.size()),
                                                      wide.data(), static_cast<int>(wide.size()));
  std::string narrow(static_cast<size_t>(units) * 4 + 1, '\0');
  const int bytes = units <= 0 ? 0
                               : platform::wide_char_to_multi_byte(code_page, 0, wide.data(), units, narrow.data(),
                                                                   static_cast<int>(narrow.size()), nullptr, nullptr);
  out = narrow.substr(0, std::min(static_cast<size_t>(bytes > 0 ? bytes : 0), buffer_size - 1));
  return true;
}

bool ShellExtension::write_shell_value(const std::string& value, bool is_folder, Role role) {
  platform::RegistryKey key;
  std::string error;
  return key.create(kShellKey, error) && key.set_text(shell_value_name(role, is_folder), value, error);
}

bool ShellExtension::remember_item(Role role) {
  const std::vector<std::string>& items = selection();
  return !items.empty() && write_shell_value(items.front(), folders_selected(), role);
}

bool ShellExtension::remember_selection() {
  const std::vector<std::string>& items = selection();
  if (items.empty()) return false;
  bool ok = write_shell_value(items[0], folders_selected(), Role::left);
  if (items.size() > 1) ok = write_shell_value(items[1], folders_selected(), Role::right) && ok;
  if (items.size() == 3) ok = write_shell_value(items[2], folders_selected(), Role::ancestor) && ok;
  return ok;
}

bool ShellExtension::forget_ancestor(bool is_folder) { return write_shell_value("", is_folder, Role::ancestor); }

std::string ShellExtension::remembered(Role role) const {
  platform::RegistryKey key;
  std::string value;
  if (!key.open(kShellKey) || !read_registry_string(key, shell_value_name(role, folders_selected()), value)) return {};
  return value;
}

bool ShellExtension::read_program_path(std::string& path) {
  path.clear();
  platform::RegistryKey key;
  if (key.open(kMachineKey) || key.open(kMachineKeyNative)) return read_registry_string(key, "Path", path) && !path.empty();
  if (!m_fallback_program.empty() && ::access(m_fallback_program.c_str(), X_OK) == 0) {
    path = m_fallback_program;
    return true;
  }
  show_start_error();
  return false;
}

void ShellExtension::show_start_error() {
  const std::string caption = text(kTextErrorCaption);
  const std::string message = text(kTextStartError);
  std::fprintf(stderr, "%s\n%s\n", caption.c_str(), message.c_str());
  std::fflush(stderr);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !display[0]) && (!wayland || !wayland[0])) return;
  // Not waited for: without a notification service it may take long.
  std::string error;
  (void)platform::spawn_detached({"notify-send", "--icon=dialog-warning", caption, message}, error);
}

bool ShellExtension::start_comparison(bool with_ancestor) {
  std::string program;
  if (!read_program_path(program)) return false;
  const std::string left = remembered(Role::left);
  const std::string right = remembered(Role::right);
  const std::string ancestor = with_ancestor ? remembered(Role::ancestor) : std::string();
  if (left.empty() || right.empty() || (with_ancestor && ancestor.empty())) return false;
  std::vector<std::string> argv = {program, "--default", "--"};
  if (with_ancestor) argv.push_back(ancestor);
  argv.push_back(left);
  argv.push_back(right);
  std::string error;
  return platform::spawn_detached(argv, error);
}

bool ShellExtension::start_conflict() {
  std::string program;
  if (!read_program_path(program)) return false;
  const std::string left = remembered(Role::left);
  if (left.empty()) return false;
  std::string error;
  return platform::spawn_detached({program, "--open-conflict", "--", left}, error);
}

}  // namespace shellext
