// Loads a settings file and saves it again and again, as the application
// saves its settings, for the tests that kill it part-way through a save:
//   settings_save_loop FILE COUNT
// The configuration read from FILE (whatever the load answers, as the
// application goes on with what it read) is completed as start-up completes
// it (there are no factory file types beside this tool), so that a file it
// wrote reads back to the same content; it and its option sets get fixed
// identities, the configuration large
// script settings, so that every save writes the same sizeable content;
// then it is written to FILE COUNT times (0: until the process is killed).
// Exit 0 when every save succeeded, 1 with the error on stderr otherwise.
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "options/settings/options_client_configuration.h"

namespace {

QelDescStr utf8_text(const std::string& s) {
  return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8);
}

// About 300 KB of script settings: the saves take long enough for kills to
// fall inside them.
std::string large_script_settings() {
  std::string text = "({";
  for (int i = 0; i < 12000; ++i) text += "k" + std::to_string(i) + ":\"value " + std::to_string(i) + " <&>\",";
  text += "last:0})";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: settings_save_loop FILE COUNT\n");
    return 2;
  }
  wxInitializer wx;
  if (!wx.IsOk()) return 2;
  // The backup warning goes to stderr, not to a window.
  wxLogStderr log;
  wxLog* const previous = wxLog::SetActiveTarget(&log);
  const QelDescStr path = utf8_text(argv[1]);
  const long count = std::strtol(argv[2], nullptr, 10);
  QxClientConfiguration configuration;
  static_cast<void>(configuration.load(path));
  configuration.complete_after_load(utf8_text(std::string(argv[1]) + ".no-factory-file-types"));
  configuration.set_guid(utf8_text("0123456789ABCDEF0123456789ABCDEF"));
  configuration.set_scripts_settings(utf8_text(large_script_settings()));
  // The default option set that a load makes has a new identity each time.
  QxConfig::KeyList keys;
  configuration.list_options_set_keys(keys);
  for (const QelDescStr& key : keys)
    configuration.find_options_set(key, false)->unique_id = QelGuid::from_hex("00112233445566778899AABBCCDDEEFF");
  for (long i = 0; count == 0 || i < count; ++i) {
    const int32_t result = configuration.write(path);
    if (qel_is_error(result)) {
      std::fprintf(stderr, "save failed: %d\n", result);
      wxLog::SetActiveTarget(previous);
      return 1;
    }
  }
  wxLog::SetActiveTarget(previous);
  return 0;
}
