#pragma once
// The file-manager extension's switch and the log catcher.
//
// The switch is the 32-bit value "ContextMenuEnabled" of the key
// Software\Quenmoor\Merge, read from the current user's hive, else the
// machine's; it counts as on only while the extension is registered: the
// install's manifest lists a file manager's entries (shellext/
// shell_install.h), or the classes root holds "Quenmoor.ZephlorShellExt"
// (a packager's install). With the option on and no file manager named,
// nothing is installed and each settings save writes 1 again. Keys are
// opened, never created.
//
// The list of wanted extensions holds the words of
// "enabled_shell_extensions" ("nautilus", "konqueror", "thunar") and
// "home-bin" when "want_home_dir_zephlor" is on (qx_wanted_shell_extensions).
#include <wx/log.h>

#include <string>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"

class VqUserInterface;

inline constexpr char kQuenmoorMergeKeyPath[] = "Software\\Quenmoor\\Merge";
inline constexpr char kContextMenuEnabledValue[] = "ContextMenuEnabled";
inline constexpr char kShellExtensionProgId[] = "Quenmoor.ZephlorShellExt";

// Whether the extension is registered and switched on; never fails (the
// toolkit's log is silenced meanwhile).
bool get_shell_extension_state();
// Whether the registry state equals the wanted one and, when on, the
// components the settings installed are the list's.
bool shell_extension_matches(VqUserInterface* ui, bool wanted, const std::vector<QelDescStr>& extensions);
// On: installs the listed components as the settings' and removes the
// settings' others (never what `bivane-shell --install` asked for); off:
// removes every installed component. Then writes 1 or 0 into the current
// user's existing key (the user's registry file made first when it does
// not exist). A failure is logged (not shown) through the interface, else
// the toolkit's log, as "Installation of $0 failed because of error $1."
// with the install's messages or what the log catcher collected.
void set_shell_extension_state(VqUserInterface* ui, bool state, const std::vector<QelDescStr>& extensions);
// The list the start-up and the settings save pass: the words of
// "enabled_shell_extensions", and "home-bin" when "want_home_dir_zephlor".
std::vector<QelDescStr> qx_wanted_shell_extensions(const CQELList<QelDescStr>& enabled, bool want_home_dir_zephlor);
// The folder of bivane-shell and bivane that installs name (the running
// program's folder when empty, the default).
void set_shell_programs_folder(const std::string& folder);
// The user's registry file holding the empty key Software\Quenmoor\Merge,
// made once when it does not exist (an installer's job elsewhere); an
// existing file is left as it is, so a key missing from it stays missing.
void ensure_user_registry_file();

// Collects the toolkit's log records made while it lives: on the main
// thread as the process's active target, elsewhere as the calling thread's
// own, keeping each record's text without time stamp or level; destroyed, it restores the target it replaced, so catchers nest.
// Debug and trace records go their usual way; the text of every other
// record is kept, each followed by a line feed (GetBuffer). It never shows
// anything itself. Destroy it on the thread that made it.
class wxLogCatcher : public wxLogBuffer {
 public:
  wxLogCatcher();
  ~wxLogCatcher() override;
  wxLogCatcher(const wxLogCatcher&) = delete;
  wxLogCatcher& operator=(const wxLogCatcher&) = delete;

  // The collected text is never shown by the catcher.
  void Flush() override {}

 private:
  wxLog* m_previous = nullptr;
  bool m_main_thread = true;
};
