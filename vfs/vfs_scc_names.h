#pragma once
// The names of the source-control actions and of the file-system commands,
// by number: the keys under which a tool definition lists the commands of
// each request.
#include <array>
#include <cstdint>
#include <string_view>

inline constexpr std::array<std::string_view, 12> scc_action_names = {
    "checkout", "checkin", "undo-checkout", "upadate", "lock", "unlock",
    "history",  "annotate", "auto-map",     "add",     "remove", "run"};

// Number 0 means the request is a source-control action; 9, 10 and 12 have
// no command.
inline constexpr std::array<std::string_view, 13> fs_command_names = {
    "", "list-dir", "mk-dir", "rm-dir", "get", "put", "rm-file", "move", "copy", "", "", "is-dir", ""};

// The name at that number; empty out of range.
constexpr std::string_view vfs_scc_action_name(int32_t action) {
  return action >= 0 && action < static_cast<int32_t>(scc_action_names.size()) ? scc_action_names[action] : "";
}
constexpr std::string_view vfs_fs_command_name(int32_t command) {
  return command >= 0 && command < static_cast<int32_t>(fs_command_names.size()) ? fs_command_names[command] : "";
}
