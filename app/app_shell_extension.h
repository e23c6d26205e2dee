#pragma once
// The file-manager extension's switch and the log catcher.
//
// The switch is the 32-bit value "ContextMenuEnabled" of the key
// Software\Quenmoor\Merge, read from the current user's hive, else the
// machine's; it counts as on only while the extension is registered (the
// key "Quenmoor.ZephlorShellExt" under the classes root). No such extension
// exists here, so the state reads off, and a settings save that wants it on
// writes 1 again each time. Keys are opened, never created.
#include <wx/log.h>

#include <vector>

#include "foundation/core/qel_desc_str.h"

class VqUserInterface;

inline constexpr char kQuenmoorMergeKeyPath[] = "Software\\Quenmoor\\Merge";
inline constexpr char kContextMenuEnabledValue[] = "ContextMenuEnabled";
inline constexpr char kShellExtensionProgId[] = "Quenmoor.ZephlorShellExt";

// Whether the extension is registered and switched on; never fails (the
// toolkit's log is silenced meanwhile).
bool get_shell_extension_state();
// Whether the registry state equals the wanted one (the list of wanted
// extensions is not used).
bool shell_extension_matches(VqUserInterface* ui, bool wanted, const std::vector<QelDescStr>& extensions);
// Writes 1 or 0 into the current user's existing key (the user's registry
// file made first when it does not exist); a failure is logged (not shown)
// through the interface, else the toolkit's log, as "Installation of $0
// failed because of error $1." with what the log catcher collected.
void set_shell_extension_state(VqUserInterface* ui, bool state, const std::vector<QelDescStr>& extensions);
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
