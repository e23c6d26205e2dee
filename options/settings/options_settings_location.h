#pragma once
// Where the settings file lives and which one the start-up reads.
//
// Two settings folders: the roaming one ($XDG_CONFIG_HOME/bivane, else
// ~/.config/bivane) and the local one ($XDG_DATA_HOME/bivane, else
// ~/.local/share/bivane); a variable that is empty or not an absolute path
// is ignored, as the XDG rules say. When the folder "portable-settings"
// lies beside the program, both flavours are that folder (portable mode).
//
// The file is "bivaneconfig$0.xml" with $0 one of the generations ".9" down
// to ".3" and then the empty text, newest first; every save writes ".9".
// The search tries, for each generation in turn, the roaming folder and
// then the local one (only one of them when both are the same folder), and
// takes the first name that exists and is not a folder.
#include <optional>

#include "foundation/core/qel_desc_str.h"

// The folders the search starts from; paths without a trailing separator.
struct SQxSettingsFolders {
  QelDescStr program_folder;  // the folder of the executable
  QelDescStr roaming_folder;  // the roaming per-user folder, possibly empty (unknown)
  QelDescStr local_folder;    // the local per-user folder, possibly empty (unknown)
};

// What the start-up binds: the file to read (none: load the empty path),
// whether the settings are roaming, and the folder of the workspaces and
// sessions.
struct SQxSettingsLocation {
  std::optional<QelDescStr> path;
  bool settings_roaming = true;
  // The folder of the file read; without one the folder the first save
  // writes into (the roaming flavour's).
  QelDescStr workspaces_folder;
};

// The file name pattern and its generations, newest first.
inline constexpr char16_t kSettingsFilePattern[] = u"bivaneconfig$0.xml";
inline constexpr const char16_t* kSettingsFileSuffixes[] = {u".9", u".8", u".7", u".6", u".5", u".4", u".3", u""};
// The generation every save writes.
inline constexpr char16_t kSettingsFileWrittenSuffix[] = u".9";
// The folder beside the program that switches to portable mode.
inline constexpr char16_t kPortableSettingsFolder[] = u"portable-settings";

// The per-user folders from the environment (XDG_CONFIG_HOME, XDG_DATA_HOME,
// HOME; the password database's home folder when HOME is empty or
// relative) and the program folder from the running executable.
SQxSettingsFolders settings_folders_from_environment();
// The same from given values (null: the variable is unset); home is used
// only where a variable does not answer.
SQxSettingsFolders settings_folders_from(const QelDescStr& program_folder, const char* xdg_config_home,
                                         const char* xdg_data_home, const char* home);

// The portable folder when it exists as a folder, else the per-user folder
// of the flavour.
QelDescStr settings_folder(const SQxSettingsFolders& folders, bool roaming);
// The folder joined with the pattern, $0 replaced by the suffix.
QelDescStr settings_file_in(const QelDescStr& folder, const QelDescStr& suffix);
// The ".9" file of the flavour: where a save without an explicit path
// writes.
QelDescStr settings_file_written(const SQxSettingsFolders& folders, bool roaming);

// The search above. With an explicit path (the command line's), that path
// is taken as it is, settings_roaming is false and the workspaces folder is
// its folder.
SQxSettingsLocation locate_settings_file(const SQxSettingsFolders& folders,
                                         const std::optional<QelDescStr>& explicit_path = std::nullopt);
