#pragma once
// Installing and removing the file managers' entries that call bivane-shell,
// and the record of what was installed.
//
// Components ("words"):
//   nautilus   Nautilus scripts in $XDG_DATA_HOME/nautilus/scripts/<105>/
//              and Nemo actions in $XDG_DATA_HOME/nemo/actions/
//   konqueror  Dolphin service menus in $XDG_DATA_HOME/kio/servicemenus/
//   thunar     <action> elements in $XDG_CONFIG_HOME/Thunar/uca.xml
//   home-bin   ~/bin/bivane linked to the program (only with one of the
//              three above, never over an existing file)
// With any file-manager component also $XDG_DATA_HOME/applications/
// bivane.desktop and the switch "ContextMenuEnabled" = 1 of the user key.
//
// The manifest $XDG_DATA_HOME/bivane/shell-integration lists what was
// written (files with their SHA-256), the folders made, the Thunar actions,
// the user's registry file, key and switch as they were, and for each
// component who asked for it (the settings, the command line or both).
// Uninstalling undoes exactly that: a file changed since is left with a
// message, a folder only goes once empty. Nothing is ever written when a
// second install has the same inputs.
//
// No selected name reaches a shell: scripts pass "$@", every other form %F,
// both after "--".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace shellext {

enum class Component { nautilus, konqueror, thunar, home_bin };
inline constexpr Component kAllComponents[] = {Component::nautilus, Component::konqueror, Component::thunar,
                                               Component::home_bin};

const char* component_word(Component component);
bool component_from_word(const std::string& word, Component& component);
inline bool is_file_manager(Component component) { return component != Component::home_bin; }

// Who asked for a component (bits).
enum Owner : uint32_t { kOwnerSettings = 1, kOwnerCommand = 2 };

// The record of an installation.
struct Manifest {
  struct Part {
    Component component;
    uint32_t owners = 0;
  };
  struct File {
    std::string component;  // its word; "" for the shared .desktop file
    std::string digest;     // SHA-256 of what was written, hexadecimal
    std::string path;
  };
  struct Link {
    std::string target;
    std::string path;
  };
  std::vector<Part> parts;
  std::vector<File> files;
  std::vector<Link> links;
  std::vector<std::string> folders;  // made by the install, parents first
  // Thunar: the action file, whether the install made it, the text added
  // (one block) and the unique ids of its actions.
  std::string uca_path;
  bool uca_made = false;
  std::string uca_block;
  std::vector<std::string> uca_ids;
  // The user's registry file: whether the install made it (and its digest
  // then), made the key, and the switch before ("" when it had none).
  bool registry_recorded = false;
  std::string registry_path;
  bool registry_made = false;
  std::string registry_digest;
  bool key_made = false;
  std::string switch_before;

  Part* find(Component component);
  const Part* find(Component component) const;
  bool has_file_manager() const;
  bool empty() const { return parts.empty() && files.empty() && links.empty() && folders.empty(); }
};

// The manifest's text form and its reader; false with the reason for any
// text the writer would not have made.
std::string format_manifest(const Manifest& manifest);
[[nodiscard]] bool parse_manifest(const std::string& text, Manifest& manifest, std::string& error);

// An <action> element of a Thunar action file: [begin, end) of its text and
// its <unique-id>.
struct UcaAction {
  size_t begin = 0;
  size_t end = 0;
  std::string unique_id;
};
// The actions of a Thunar action file and where new ones go (before the
// closing tag of its <actions> root). False with the reason when the text is
// no well-formed action list.
[[nodiscard]] bool find_uca_actions(const std::string& text, std::vector<UcaAction>& actions, size_t& insert_at,
                                    std::string& error);

// Where the files go: $XDG_DATA_HOME and $XDG_CONFIG_HOME when absolute,
// else ~/.local/share and ~/.config; home is $HOME.
struct InstallPlaces {
  std::string home;
  std::string data_home;
  std::string config_home;
  static InstallPlaces from_environment();
  std::string manifest_path() const { return data_home + "/bivane/shell-integration"; }
};

struct InstallRequest {
  std::vector<Component> components;
  uint32_t owner = kOwnerCommand;
  std::string launcher;  // bivane-shell, absolute
  std::string program;   // bivane, absolute
};

// Installs the components asked for. Messages (one line each) tell what
// was left alone or refused; false when something asked for could not be
// installed (the rest is installed all the same).
bool install_shell_integration(const InstallPlaces& places, const InstallRequest& request,
                               std::vector<std::string>& messages);

// Takes `owner` off the components given (all components when empty) and
// uninstalls those nobody asks for any more; owner 0 uninstalls them
// whoever asked. With no file-manager component left the shared parts go
// too, and the manifest once it records nothing.
bool uninstall_shell_integration(const InstallPlaces& places, const std::vector<Component>& components,
                                 uint32_t owner, std::vector<std::string>& messages);

// The manifest of the places (false when there is none or it is unreadable;
// messages then say why for an unreadable one).
bool read_shell_manifest(const InstallPlaces& places, Manifest& manifest, std::string& error);

// Quoting of the launcher for an Exec value or a Thunar command: in double
// quotes with '"', '`', '$' and '\' escaped and '%' doubled.
std::string exec_quoted(const std::string& path);
// The same as a desktop file's string value (backslashes doubled again).
std::string desktop_exec_quoted(const std::string& path);
// Single-quoted for sh.
std::string sh_quoted(const std::string& text);

}  // namespace shellext
