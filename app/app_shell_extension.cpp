/*
 * Reads and writes the switch of the file-manager extension and brings the installed components in
 * line with it. Reading combines a registry number with proof of registration, from the install's
 * manifest or else the classes root. Switching first installs or removes components through
 * shellext, then writes the number, and the second step runs even when the first failed. Component
 * lists come either from the settings' words or from the manifest's parts, and the comparison and
 * the switch both work on these two lists. The log catcher gathers the toolkit's messages while
 * the number is written, so that a failure can be reported as one text.
 */
#include "app/app_shell_extension.h"

#include "app/app_common.h"

#include <wx/datetime.h>
#include <wx/thread.h>

#include <algorithm>
#include <string>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "platform/compiler_warnings.h"
#include "platform/registry.h"
#include "shellext/shell_install.h"

namespace {

constexpr const char16_t* kAppDomain = kBivaneTextDomain;

// The catcher keeps the records' own texts: no time stamp, no level prefix.
class PlainLogFormatter : public wxLogFormatter {
 public:
  wxString Format(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) const override { return msg; }
};

// The root comes without a trailing backslash: "HKEY_CURRENT_USER" gives
// "HKEY_CURRENT_USER\Software\Quenmoor\Merge".
std::string key_of(const char* root) { return std::string(root) + "\\" + kQuenmoorMergeKeyPath; }

// A UTF-8 path without a trailing slash, since "/bivane-shell" and "/bivane" are appended to it.
// While it is empty, set_shell_extension_state takes the application directory instead.
std::string g_shell_programs_folder;

std::string utf8_of(const QelDescStr& text) { return text.to_wx_string().ToStdString(wxConvUTF8); }

// The components a list of words names (unknown words left out), in order.
std::vector<shellext::Component> components_of(const std::vector<QelDescStr>& extensions) {
  std::vector<shellext::Component> out;
  // A repeated word adds its component once, so "thunar", "thunar" gives one entry. same_set
  // compares lengths too and depends on this.
  for (const QelDescStr& word : extensions) {
    shellext::Component component;
    if (shellext::component_from_word(utf8_of(word), component) &&
        std::find(out.begin(), out.end(), component) == out.end())
      out.push_back(component);
  }
  return out;
}

// The manifest's components that the settings asked for.
std::vector<shellext::Component> settings_components(const shellext::Manifest& manifest) {
  std::vector<shellext::Component> out;
  // owners is a set of bits, so a part that the settings share with another owner is listed as
  // well.
  for (const shellext::Manifest::Part& part : manifest.parts)
    if (part.owners & shellext::kOwnerSettings) out.push_back(part.component);
  return out;
}

// Takes copies because it sorts them; the callers' order stays as it was. Repeats count: a list
// holding a component twice differs from one holding it once.
bool same_set(std::vector<shellext::Component> a, std::vector<shellext::Component> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// Logs (not shows) "Installation of $0 failed because of error $1.".
void log_install_failure(VqUserInterface* ui, const QelDescStr& detail) {
  QelDescStr message;
  // The two arguments fill $0 with the translated extension name and $1 with the detail, which is
  // inserted as given and may span several lines.
  qel_translate(u"Installation of $0 failed because of error $1.", kAppDomain)
      .parameterize_args(message, 2, qel_translate(u"Explorer extension", kAppDomain), detail);
  // Without an interface the failure goes to the toolkit's log.
  if (ui)
    ui->log_error(QelSavedError(QelError(QEL_ERR_FAILED, message)), wxString(), wxDateTime::Now());
  else
    wxLogError("%s", message.to_wx_string());
}

}  // namespace

// Which thread made the catcher is remembered, because the destructor must put the previous target
// back into the same slot, the process's or the thread's.
wxLogCatcher::wxLogCatcher() : m_main_thread(wxThread::IsMain()) {
  // SetFormatter hands back the formatter it replaces and leaves its deletion to the caller.
  delete SetFormatter(new PlainLogFormatter);
  m_previous = m_main_thread ? wxLog::SetActiveTarget(this) : wxLog::SetThreadActiveTarget(this);
}

wxLogCatcher::~wxLogCatcher() {
  if (m_main_thread)
    wxLog::SetActiveTarget(m_previous);
  else
    wxLog::SetThreadActiveTarget(m_previous);
}

// GCC 12 under ThreadSanitizer takes the key names joined below for copies
// past the end of a short string.
BIVANE_GCC12_FALSE_WARNING_BEGIN("-Warray-bounds")
BIVANE_GCC12_FALSE_WARNING_ALSO("-Wstringop-overflow")
bool get_shell_extension_state() {
  wxLogNull silence;
  int32_t number = 0;
  bool decided = false;
  platform::RegistryKey key;
  // A number found in the user's key settles the matter even when it is 0: user 0 with machine 1
  // means off. The machine's key counts only when the user's key or its value cannot be read.
  if (key.open(key_of("HKEY_CURRENT_USER")) && key.query_number(kContextMenuEnabledValue, number)) decided = true;
  if (!decided && key.open(key_of("HKEY_LOCAL_MACHINE")) && key.query_number(kContextMenuEnabledValue, number))
    decided = true;
  // Any number other than 0 counts as on, but that alone is not enough; the registration is
  // checked next.
  if (!decided || number == 0) return false;
  shellext::Manifest manifest;
  std::string error;
  if (shellext::read_shell_manifest(shellext::InstallPlaces::from_environment(), manifest, error) &&
      manifest.has_file_manager())
    return true;
  platform::RegistryKey registered;
  return registered.open(std::string("HKEY_CLASSES_ROOT\\") + kShellExtensionProgId);
}

bool shell_extension_matches(VqUserInterface*, bool wanted, const std::vector<QelDescStr>& extensions) {
  if (get_shell_extension_state() != wanted) return false;
  // When off is wanted and the state is off, the list of extensions plays no part.
  if (!wanted) return true;
  // The state can be on through the classes root alone, without a manifest, so a failed read is
  // not treated as an error here.
  shellext::Manifest manifest;
  std::string error;
  (void)shellext::read_shell_manifest(shellext::InstallPlaces::from_environment(), manifest, error);
  return same_set(settings_components(manifest), components_of(extensions));
}

std::vector<QelDescStr> qx_wanted_shell_extensions(const CQELList<QelDescStr>& enabled, bool want_home_dir_zephlor) {
  std::vector<QelDescStr> out(enabled.begin(), enabled.end());
  // Added without looking whether the enabled words already hold it; components_of drops the
  // repeat later.
  if (want_home_dir_zephlor) out.push_back(QEL_STR(u"home-bin"));
  return out;
}

void set_shell_programs_folder(const std::string& folder) { g_shell_programs_folder = folder; }

void set_shell_extension_state(VqUserInterface* ui, bool state, const std::vector<QelDescStr>& extensions) {
  {
    // Silences the toolkit's log for this block only. It has to end before the catcher below is
    // made, which would otherwise collect nothing.
    wxLogNull silence;
    const shellext::InstallPlaces places = shellext::InstallPlaces::from_environment();
    std::vector<std::string> messages;
    // Turns false when the install or the removal fails. A failed install does not prevent the
    // removal, whose call stands to the left of the "&&".
    bool ok = true;
    if (state) {
      const std::vector<shellext::Component> wanted = components_of(extensions);
      shellext::Manifest manifest;
      std::string error;
      (void)shellext::read_shell_manifest(places, manifest, error);
      // The components the settings installed earlier and no longer want. With nautilus and thunar
      // in the manifest as the settings' and only thunar wanted, this holds nautilus.
      std::vector<shellext::Component> others;
      for (shellext::Component component : settings_components(manifest))
        if (std::find(wanted.begin(), wanted.end(), component) == wanted.end()) others.push_back(component);
      // home-bin alone goes in beside the entries `bivane-shell --install`
      // made; with no file manager's entries at all nothing is installed.
      if (!wanted.empty()) {
        const std::string folder =
            g_shell_programs_folder.empty() ? utf8_of(get_application_directory()) : g_shell_programs_folder;
        shellext::InstallRequest request;
        request.components = wanted;
        request.owner = shellext::kOwnerSettings;
        request.launcher = folder + "/bivane-shell";
        request.program = folder + "/bivane";
        ok = shellext::install_shell_integration(places, request, messages);
      }
      // Removed after the install, so that the shared parts stay while a
      // file manager's entries remain.
      if (!others.empty())
        ok = shellext::uninstall_shell_integration(places, others, shellext::kOwnerSettings, messages) && ok;
    } else {
      // The empty list and owner 0 ask for the removal of everything, including what other owners
      // installed, unlike the removal above, which is limited to the settings' own.
      ok = shellext::uninstall_shell_integration(places, {}, 0, messages);
    }
    if (!ok) {
      std::string detail;
      for (const std::string& line : messages) detail += (detail.empty() ? "" : "\n") + line;
      log_install_failure(ui, QelDescStr(detail.c_str(), static_cast<int64_t>(detail.size()), QelEncoding::utf8));
    }
  }
  // Must come before the key is opened, because opening never creates it. If the key is still
  // missing afterwards, the open below fails and the failure is reported.
  ensure_user_registry_file();
  QelDescStr message;
  {
    wxLogCatcher catcher;
    platform::RegistryKey key;
    std::string error;
    bool ok = key.open(key_of("HKEY_CURRENT_USER"));
    if (!ok)
      wxLogError("%s", wxString::FromUTF8("cannot open the registry key HKEY_CURRENT_USER\\" +
                                          std::string(kQuenmoorMergeKeyPath)));
    else if (!(ok = key.set_number(kContextMenuEnabledValue, state ? 1 : 0, error)))
      wxLogError("%s", wxString::FromUTF8(error));
    // Leaving here also destroys the catcher, which restores the previous log target.
    if (ok) return;
    // Taken while the catcher still lives, since the buffer belongs to it.
    message = QelDescStr(catcher.GetBuffer(), QelEncoding::utf16);
  }
  // Logged once the catcher has gone: without an interface to its target.
  log_install_failure(ui, message);
}

void ensure_user_registry_file() {
  // The outcome and the error text are dropped: a key that is missing afterwards shows itself when
  // the caller opens it.
  std::string error;
  (void)platform::create_registry_file_once(platform::RegistryRoot::current_user,
                                            {std::string("HKEY_CURRENT_USER\\") + kQuenmoorMergeKeyPath}, error);
}
BIVANE_GCC12_FALSE_WARNING_END
