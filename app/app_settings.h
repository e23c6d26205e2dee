#pragma once
// Where the program keeps its settings and how it writes them back, the
// "Language" value it shares through the registry, and the interface
// languages (folders of the program holding an "lg.xml" and the message
// catalogues of their language).
//
// The folders are the options model's (options_settings_location.h:
// "portable-settings" beside the program, else $XDG_CONFIG_HOME/bivane
// roaming or $XDG_DATA_HOME/bivane local).
#include <wx/intl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "options/records/options_export_options.h"
#include "options/settings/options_settings_location.h"

class QxClientConfiguration;
class VqUserInterface;

// --- paths ------------------------------------------------------------------------
// The folders seen from the process's environment and executable.
QelDescStr get_settings_folder(bool roaming);
// The folder joined with "bivaneconfig$0.xml" ("$0" left in place).
QelDescStr get_configuration_path(bool roaming);
QelDescStr get_default_syntax_colouring_path();
// In the settings folder of the flavour given (the loaded settings').
QelDescStr get_user_syntax_colouring_path(bool roaming);
QelDescStr get_factory_file_types_folder();
// The command-line companion: the program itself (it runs from a shell).
QelDescStr get_cli_program_path();
// Records both syntax-colouring files in the configuration: the program
// folder's and the one in the settings folder of the configuration's
// settings_roaming flavour (the folders: the environment's when not given).
void record_syntax_colouring_paths(QxClientConfiguration& configuration);
void record_syntax_colouring_paths(QxClientConfiguration& configuration, const SQxSettingsFolders& folders);

// --- the start-up load ---------------------------------------------------------------
// Reads the settings: the named file, else the newest settings file of the
// two flavours (locate_settings_file); settings_roaming follows where it
// was found (true when none was, false for a named file). Then, whatever
// the load answered: the user syntax-colouring file of that flavour, the
// workspaces' folder (the file's), the completion with the factory file
// types, the update service's address from "software_update", and without
// a named file the registry's "Language" when the settings set none. The
// load's code. `read` gets the file read (empty when none).
[[nodiscard]] int32_t load_configuration(QxClientConfiguration& configuration, const QelDescStr& named_path,
                                         QelDescStr& read,
                                         const std::optional<SQxSettingsFolders>& folders = std::nullopt);

// --- the save sequence --------------------------------------------------------------
// What a save needs of the application.
struct SQxSettingsSave {
  QxClientConfiguration* configuration = nullptr;
  bool save_settings_on_exit = false;
  QelDescStr settings_file_path;  // the command line's; empty: the default place
  bool quiet = false;
  int32_t output_mode = QxOutputFormat::none;
  VqUserInterface* ui = nullptr;
  // Stores the plug-ins' settings into the configuration (may be empty).
  std::function<void()> save_plugin_settings;
  // Stores the scripts' settings into the configuration (may be empty);
  // only for a run that is not quiet, saving the result or interactive.
  std::function<void()> save_scripts_settings;
  // The folders; the environment's when not given.
  std::optional<SQxSettingsFolders> folders;
};

// Writes the configuration: nothing (0) while save_settings_on_exit is
// false. The target is the named file, else the ".9" file of the
// settings_roaming flavour. A failed write returns its code and nothing
// else happens. After a successful write to the default place: the other
// flavour's ".9" goes (when the folders differ), "sessions" moves to the
// new folder, which becomes the workspaces' folder, the language goes to
// the registry (the user's registry file made first when missing) and, not quiet with output mode 0 or 9, the extension switch
// follows "enable_shell_extensions". The workspaces-and-sessions file
// follows any successful write. Failures after the write are not reported.
[[nodiscard]] int32_t save_settings(const SQxSettingsSave& save);

// Read: "Language" of the current user's key, else the machine's, stored
// as "ui_language" (nothing changes without one). Write: "ui_language"
// into both keys where they exist; keys are never created. Silent.
void sync_registry_language(QxClientConfiguration& configuration, bool read);

// The key that enciphers saved passwords: "PasswordCipherKey" of the
// current user's key, else the machine's; without one the default key.
// A value that is not 8 ASCII characters is logged as a warning and
// ignored (the default key stays). Run at start, before any settings file
// is read.
void load_password_cipher_key();

// --- interface languages --------------------------------------------------------------
// Makes the language current: the program folder as catalogue prefix, a
// new locale (the system's language for an empty or unknown code) with the
// toolkit's catalogue, then "quenmoor-qel", "quenmoor-tallowmere-common",
// "quenmoor-tallowmere-bivane". The toolkit's warning about a locale the
// system lacks is silenced; numbers keep the "C" form (LC_NUMERIC). The
// pending work title of the interface is cleared.
void set_ui_language(std::unique_ptr<wxLocale>& locale, const QelDescStr& code, VqUserInterface* ui,
                     const QelDescStr& program_folder = QelDescStr());
// Whether the system's language is the C locale's, known from the
// environment alone: LANGUAGE empty or unset, and LC_ALL, LANG and every
// other LC_ variable unset, empty or naming the C or POSIX locale (its
// UTF-8 forms included). A default locale of the toolkit is English (United
// States) there, named kCLocaleLanguageName, without catalogues.
bool system_language_is_c_locale();
inline constexpr char16_t kCLocaleLanguageName[] = u"en_US";
// set_ui_language, except for an empty code where the system's language is
// the C locale's: no locale is made then (any locale builds the toolkit's
// table of a thousand languages, half of a short batch run's instructions),
// the C library takes the environment's locale as the locale's
// initialisation would, numbers keep the "C" form and the pending work title
// is cleared. True when the locale was left unmade; set_ui_language with an
// empty code makes it when something needs the object itself.
bool set_ui_language_deferring_c_locale(std::unique_ptr<wxLocale>& locale, const QelDescStr& code,
                                        VqUserInterface* ui, const QelDescStr& program_folder = QelDescStr());

using QxUiLanguages = std::vector<std::pair<QelDescStr, QelDescStr>>;  // (code, label)
// The process-wide list, scanned from the program folder's subfolders
// while it is empty (folder listing order).
void get_ui_languages(QxUiLanguages& out, const QelDescStr& program_folder = QelDescStr());
// 0 when the code is in the process-wide list (ignoring case; the list is
// scanned first while it is empty), else QEL_ERR_NOT_FOUND with the
// thread's description cleared.
[[nodiscard]] int32_t find_ui_language(const QelDescStr& code, const QelDescStr& program_folder = QelDescStr());
// The root "language" and its "code" and "label"; 0 or the first failing
// code (1116 for a missing element or attribute).
[[nodiscard]] int32_t read_language_file(const QelDescStr& path, QelDescStr& code, QelDescStr& label);
// Empties the process-wide list (for the tests).
void reset_ui_languages_for_test();
