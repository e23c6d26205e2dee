#pragma once
// The file manager's context menu for comparing with bivane: the items
// selected, the menu built for them, its actions and the start of the main
// program. What outlives one menu (items picked one at a time) is kept in
// the user's registry file under kShellKey, per kind (files, folders):
//
//   HKCU "Software\Quenmoor\Merge"    "ContextMenuEnabled" (dword; only as
//                                     a dword), "Language" (a code)
//   HKLM "Software\Wow6432Node\Quenmoor\Merge", else
//   HKLM "Software\Quenmoor\Merge"    "ContextMenuEnabled" when the user
//                                     has none; "Path" (used unexpanded)
//   HKCU kShellKey                    "LeftFileCompared", ... six texts,
//                                     empty = not remembered
//
// The main program is started with an argument vector, never through a
// shell: {program, "--default", "--", [ancestor], left, right} and
// {program, "--open-conflict", "--", left}; a name with blanks, quotes or
// a leading "-" stays one argument.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "shellext/shell_texts.h"

namespace shellext {

inline constexpr const char* kUserKey = "HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge";
inline constexpr const char* kShellKey = "HKEY_CURRENT_USER\\Software\\Wow6432Node\\Quenmoor\\Merge\\Shell";
inline constexpr const char* kMachineKey = "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Quenmoor\\Merge";
inline constexpr const char* kMachineKeyNative = "HKEY_LOCAL_MACHINE\\Software\\Quenmoor\\Merge";

// The menu's actions; each entry of a built menu has one.
enum class MenuAction : uint32_t {
  select_first = 0,
  select_ancestor = 1,
  compare_to_first = 2,
  compare_to_first_with_ancestor = 3,
  compare_selection = 4,
  open_as_conflict = 5,
};

enum class Role { left, ancestor, right };

// The remembered value of a role and kind ("LeftFileCompared", ...).
const char* shell_value_name(Role role, bool is_folder);

// The help text id of an action (107 to 110, 115).
int help_text_of(MenuAction action);

// A path of fewer than `maximum` characters (code points) unchanged; a
// longer one shortened to at most maximum - 1 characters, inner parts
// replaced by "...", the last component kept whole when it fits.
std::string compact_path_for_label(const std::string& path, size_t maximum = 32);
// The characters a label counts in a text: a UTF-8 lead byte with its
// continuation bytes, and any byte that starts no whole sequence by itself.
size_t label_length(const std::string& text);

// The path a selected item stands for: a "file://" URI becomes its path
// (percent escapes decoded; one that decodes to a NUL names no file: none),
// another URI ("scheme://...") none (empty); a
// relative name is made absolute against `working_folder`; then the
// longest prefix that exists is canonicalised (symbolic links followed)
// and the rest is kept as given.
std::string resolve_item_path(const std::string& item, const std::string& working_folder);

// The failure result of query_context_menu (severity error, code 0).
inline constexpr uint32_t kMenuFailed = 0x80000000u;
// Flags of query_context_menu: only verbs are asked for (no entry then).
inline constexpr uint32_t kMenuVerbsOnly = 0x2;

// One entry of the built menu; its identifier is the first identifier plus
// its index in `entries`.
struct MenuEntry {
  MenuAction action = MenuAction::select_first;
  bool enabled = true;
  std::string label;
};

// The menu built by query_context_menu: one entry (two or three items) or
// a popup under `title` (one item).
struct MenuModel {
  bool popup = false;
  std::string title;
  std::vector<MenuEntry> entries;
};

class ShellExtension {
 public:
  // Sets the thread's language, reads the switch and, when it is on, takes
  // the items (each resolved; one that cannot be stat'ed is left out) into
  // the files and folders in the given order. Without a switch anywhere
  // nothing else changes.
  void initialize(const std::vector<std::string>& items, const std::string& working_folder);

  // Builds the menu: the number of identifiers used (0, 1, 4 or 5), or
  // kMenuFailed. Two or three items of one kind forget that kind's ancestor.
  uint32_t query_context_menu(MenuModel& menu, uint32_t first_id = 0, uint32_t last_id = 0xffff,
                              uint32_t flags = 0);

  // Acts on the entry at `verb` (a command offset; a verb above 16 bits is
  // a string verb): true for a known action whatever the writes and start
  // did, false (unexpected) otherwise.
  bool invoke_command(uint32_t verb);

  // The help text of the entry at `offset`: type 5 as UTF-8, at most
  // buffer_size - 1 characters; type 1 in the ANSI code page, at most
  // buffer_size - 1 bytes; another type writes nothing. False for an offset
  // outside the menu.
  bool get_command_string(size_t offset, uint32_t type, size_t buffer_size, std::string& text) const;

  // "Language" of the user key, when it is a code of the table.
  void read_interface_language();

  bool write_shell_value(const std::string& text, bool is_folder, Role role);
  bool remember_item(Role role);
  bool remember_right() { return remember_item(Role::right); }
  bool remember_selection();
  bool forget_ancestor(bool is_folder);
  // The remembered value of a role for the selection's kind ("" when none).
  std::string remembered(Role role) const;

  // The main program: "Path" of the first machine key that exists (raw);
  // with neither, the fallback program when it exists, else the start
  // error is shown. False when there is nothing to start.
  bool read_program_path(std::string& path);
  void show_start_error();
  bool start_comparison(bool with_ancestor);
  bool start_conflict();

  // The program started when no machine key exists (bivane beside the
  // launcher); empty: none.
  void set_fallback_program(const std::string& path) { m_fallback_program = path; }

  const std::vector<std::string>& selected_files() const noexcept { return m_files; }
  const std::vector<std::string>& selected_folders() const noexcept { return m_folders; }
  const std::vector<MenuAction>& menu_actions() const noexcept { return m_actions; }
  LanguageId interface_language() const noexcept { return m_language; }
  bool menu_enabled() const noexcept { return m_enabled; }
  // The text of an id in the interface language ("" when there is none).
  std::string text(int id) const;

 private:
  bool folders_selected() const { return m_files.empty(); }
  const std::vector<std::string>& selection() const { return m_files.empty() ? m_folders : m_files; }
  bool build_compare_popup(MenuModel& menu, uint32_t first_id, uint32_t& next_id);

  std::vector<std::string> m_files;
  std::vector<std::string> m_folders;
  LanguageId m_language = kLanguageNeutral;
  bool m_enabled = false;
  std::vector<MenuAction> m_actions;
  std::string m_fallback_program;
};

}  // namespace shellext
