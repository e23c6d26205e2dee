#include "app/app_shell_extension.h"

#include "app/app_common.h"

#include <wx/datetime.h>
#include <wx/thread.h>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "platform/compiler_warnings.h"
#include "platform/registry.h"

namespace {

constexpr const char16_t* kAppDomain = kBivaneTextDomain;

// The catcher keeps the records' own texts: no time stamp, no level prefix.
class PlainLogFormatter : public wxLogFormatter {
 public:
  wxString Format(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) const override { return msg; }
};

std::string key_of(const char* root) { return std::string(root) + "\\" + kQuenmoorMergeKeyPath; }

}  // namespace

wxLogCatcher::wxLogCatcher() : m_main_thread(wxThread::IsMain()) {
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
  if (key.open(key_of("HKEY_CURRENT_USER")) && key.query_number(kContextMenuEnabledValue, number)) decided = true;
  if (!decided && key.open(key_of("HKEY_LOCAL_MACHINE")) && key.query_number(kContextMenuEnabledValue, number))
    decided = true;
  if (!decided || number == 0) return false;
  platform::RegistryKey registered;
  return registered.open(std::string("HKEY_CLASSES_ROOT\\") + kShellExtensionProgId);
}

bool shell_extension_matches(VqUserInterface*, bool wanted, const std::vector<QelDescStr>&) {
  return get_shell_extension_state() == wanted;
}

void set_shell_extension_state(VqUserInterface* ui, bool state, const std::vector<QelDescStr>&) {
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
    if (ok) return;
    qel_translate(u"Installation of $0 failed because of error $1.", kAppDomain)
        .parameterize_args(message, 2, qel_translate(u"Explorer extension", kAppDomain),
                           QelDescStr(catcher.GetBuffer(), QelEncoding::utf16));
  }
  // Without an interface the failure goes to the log the catcher covered.
  if (ui)
    ui->log_error(QelSavedError(QelError(QEL_ERR_FAILED, message)), wxString(), wxDateTime::Now());
  else
    wxLogError("%s", message.to_wx_string());
}

void ensure_user_registry_file() {
  std::string error;
  (void)platform::create_registry_file_once(platform::RegistryRoot::current_user,
                                            {std::string("HKEY_CURRENT_USER\\") + kQuenmoorMergeKeyPath}, error);
}
BIVANE_GCC12_FALSE_WARNING_END
