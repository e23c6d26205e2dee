/*
 * Finds, loads and saves the application's settings, and selects the language of the user
 * interface. Loading locates the settings file, then passes the folders found on to the
 * configuration, whose options later decide where saving writes. Saving writes the configuration
 * first and only then tidies up the other settings folder, moves the sessions and updates the
 * registry and the shell extensions. The language code travels between the options and the
 * registry, and picks the message catalogues; the list of installed languages is scanned from the
 * program folder and kept for the whole process.
 */
#include "app/app_settings.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <wx/log.h>

#include "app/app_common.h"
#include "app/app_shell_extension.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_os.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "options/settings/options_client_configuration.h"
#include "platform/registry.h"
#include "vfs/vfs_uri.h"
#include "xml/xml_serializer.h"

namespace {

QelDescStr from_wx(const wxString& text) { return QelDescStr(text, QelEncoding::utf16); }

QelDescStr join(const QelDescStr& folder, const wxString& name) {
  // An empty folder means there is none, so the result stays empty too; otherwise the name would
  // land in the file system's root as "/name".
  if (folder.is_empty()) return QelDescStr();
  return from_wx(folder.to_wx_string() + "/" + name);
}

QelDescStr program_folder_or(const QelDescStr& given) {
  return given.is_empty() ? get_application_directory() : given;
}

enum class Kind { none, file, folder };
Kind kind_of(const wxString& path) {
  struct stat info;
  // Follows symbolic links, so a dangling link counts as none, as does a path that cannot be
  // examined. Whatever exists and is not a folder counts as a file.
  if (::stat(path.utf8_str().data(), &info) != 0) return Kind::none;
  return S_ISDIR(info.st_mode) ? Kind::folder : Kind::file;
}

QelDescStr folder_of(const QelDescStr& path) {
  const wxString text = path.to_wx_string();
  const size_t slash = text.rfind('/');
  // The root keeps its slash: "/a/b.xml" gives "/a", "/b.xml" gives "/", and "b.xml" gives an
  // empty string.
  return slash == wxString::npos ? QelDescStr() : from_wx(text.substr(0, slash == 0 ? 1 : slash));
}

std::string utf8(const QelDescStr& text) { return text.to_wx_string().utf8_string(); }

const char kUserMergeKey[] = "HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge";
const char kMachineMergeKey[] = "HKEY_LOCAL_MACHINE\\Software\\Quenmoor\\Merge";
const char kCipherKeyValue[] = "PasswordCipherKey";
const char kLanguageValue[] = "Language";

// Whether the language (wxLANGUAGE_DEFAULT: the system's) has catalogues
// to look for: every language but English, in which the texts are written.
bool needs_catalogues(int language) {
  const int resolved = language == wxLANGUAGE_DEFAULT ? wxLocale::GetSystemLanguage() : language;
  if (resolved == wxLANGUAGE_UNKNOWN) return false;
  const wxLanguageInfo* info = wxLocale::GetLanguageInfo(resolved);
  // The prefix test covers the regional variants as well, such as "en_GB". A language without an
  // info record is treated like English: no catalogues.
  return info && !info->CanonicalName.StartsWith(wxS("en"));
}

// The process-wide language list; filled on the GUI thread.
QxUiLanguages& language_list() {
  static QxUiLanguages list;
  return list;
}

}  // namespace

// --- paths ------------------------------------------------------------------------

QelDescStr get_settings_folder(bool roaming) { return settings_folder(settings_folders_from_environment(), roaming); }

QelDescStr get_configuration_path(bool roaming) { return join(get_settings_folder(roaming), "bivaneconfig$0.xml"); }

QelDescStr get_default_syntax_colouring_path() { return join(get_application_directory(), "syntaxcolouring.xml"); }

QelDescStr get_user_syntax_colouring_path(bool roaming) {
  return join(get_settings_folder(roaming), "syntaxcolouring.xml");
}

QelDescStr get_factory_file_types_folder() { return join(get_application_directory(), "factory-file-types"); }

QelDescStr get_cli_program_path() {
  QelDescStr path;
  (void)get_executable_path(path);
  return path;
}

void record_syntax_colouring_paths(QxClientConfiguration& configuration) {
  record_syntax_colouring_paths(configuration, settings_folders_from_environment());
}

void record_syntax_colouring_paths(QxClientConfiguration& configuration, const SQxSettingsFolders& folders) {
  // Which of the two settings folders is used depends on settings_roaming, so that option must be
  // final before this is called.
  configuration.syntax_colouring_options().set_file_names(
      folders.program_folder, settings_folder(folders, configuration.app_options().settings_roaming));
}

// --- the start-up load ---------------------------------------------------------------

int32_t load_configuration(QxClientConfiguration& configuration, const QelDescStr& named_path, QelDescStr& read,
                           const std::optional<SQxSettingsFolders>& given_folders) {
  const SQxSettingsFolders folders = given_folders ? *given_folders : settings_folders_from_environment();
  const bool named = !named_path.is_empty();
  // A named path is handed to the search; without one the location comes from the folders alone.
  const SQxSettingsLocation location =
      locate_settings_file(folders, named ? std::optional<QelDescStr>(named_path) : std::nullopt);
  read = location.path.value_or(QelDescStr());
  // A failing load does not end the function: the folders, the completion and the service address
  // are still set up, so the program has a usable configuration, and the code is returned at the
  // end.
  const int32_t loaded = configuration.load(read);
  SQxBivaneAppOptions& options = configuration.app_options();
  // Set after the load so that the place where the file was found overrides the value stored in
  // it. The syntax colouring paths recorded next depend on it.
  options.settings_roaming = location.settings_roaming;
  record_syntax_colouring_paths(configuration, folders);
  configuration.workspaces_and_sessions().set_folder(location.workspaces_folder);
  configuration.complete_after_load(join(folders.program_folder, "factory-file-types"));
  set_soft_updates_base_address(options.software_update.service_address);
  // The registry only fills a gap: a language in the options wins, and a named settings file is
  // left without the registry's influence.
  if (!named && options.ui_language.is_empty()) sync_registry_language(configuration, true);
  return loaded;
}

// --- the save sequence --------------------------------------------------------------

int32_t save_settings(const SQxSettingsSave& save) {
  if (!save.save_settings_on_exit || !save.configuration) return 0;
  QxClientConfiguration& configuration = *save.configuration;
  // Both callbacks run before the configuration is written, so what they change in it reaches the
  // file.
  if (save.save_plugin_settings) save.save_plugin_settings();
  if (save.save_scripts_settings && !save.quiet && (save.output_mode == QxOutputFormat::result || save.output_mode == QxOutputFormat::none))
    save.save_scripts_settings();
  const SQxSettingsFolders folders = save.folders ? *save.folders : settings_folders_from_environment();
  const bool roaming = configuration.app_options().settings_roaming;
  const bool named = !save.settings_file_path.is_empty();
  const QelDescStr target = named ? save.settings_file_path : settings_file_written(folders, roaming);
  const int32_t written = configuration.write(target);
  // Returning here keeps the settings file in the other folder and the sessions where they are, so
  // a failed write does not cost the previous settings.
  if (qel_is_error(written)) return written;
  QxWorkspacesAndSessions& workspaces = configuration.workspaces_and_sessions();
  // A named file stands on its own: the other folder, the sessions, the registry and the shell
  // extensions are left alone when one is given.
  if (!named) {
    const QelDescStr here = settings_folder(folders, roaming);
    const QelDescStr other = settings_folder(folders, !roaming);
    // Both settings can lead to the same folder; without this test the file just written would be
    // removed. When they differ, a roaming save removes the local file and the reverse, so that a
    // single settings file remains.
    if (here.to_wx_string() != other.to_wx_string()) {
      const QelDescStr other_file = settings_file_written(folders, !roaming);
      if (kind_of(other_file.to_wx_string()) == Kind::file) (void)QelFileSystem::remove(other_file, false, false);
    }
    const QelDescStr target_folder = folder_of(target);
    const QelDescStr old_folder = workspaces.folder();
    // The workspaces still have the folder they were loaded from. When the settings now go
    // elsewhere, the sessions folder moves along before the new folder is recorded, because its
    // old place is known only until then.
    if (target_folder.to_wx_string() != old_folder.to_wx_string()) {
      if (!old_folder.is_empty()) {
        const QelDescStr old_sessions = join(old_folder, "sessions");
        if (kind_of(old_sessions.to_wx_string()) == Kind::folder)
          (void)QelFileSystem::move(old_sessions, join(target_folder, "sessions"), false);
      }
      workspaces.set_folder(target_folder);
    }
    sync_registry_language(configuration, false);
    if (!save.quiet && (save.output_mode == QxOutputFormat::result || save.output_mode == QxOutputFormat::none)) {
      const SQxBivaneAppOptions& options = configuration.app_options();
      const bool wanted = options.enable_shell_extensions;
      const std::vector<QelDescStr> extensions =
          qx_wanted_shell_extensions(options.enabled_shell_extensions, options.want_home_dir_zephlor);
      // The state is set only when it differs from the one wanted, which spares an exit with
      // unchanged options that work.
      if (!shell_extension_matches(save.ui, wanted, extensions)) set_shell_extension_state(save.ui, wanted, extensions);
    }
  }
  (void)workspaces.save();
  return 0;
}

void sync_registry_language(QxClientConfiguration& configuration, bool read) {
  wxLogNull silence;
  platform::RegistryKey key;
  std::string value;
  if (read) {
    // The user's key takes precedence; the machine's is asked only when the user's key or its
    // value cannot be read. If neither gives a value, the option stays as it was.
    bool taken = key.open(kUserMergeKey) && key.query_text(kLanguageValue, value);
    if (!taken) taken = key.open(kMachineMergeKey) && key.query_text(kLanguageValue, value);
    if (!taken) return;
    configuration.app_options().ui_language = from_wx(wxString::FromUTF8(value));
    return;
  }
  ensure_user_registry_file();
  const std::string language = utf8(configuration.app_options().ui_language);
  std::string error;
  // A value that holds the language already is not written again (each
  // write replaces the whole file and waits for the disk).
  for (const char* path : {kUserMergeKey, kMachineMergeKey}) {
    // A key that cannot be opened is passed over, and the other one is still brought up to date.
    if (!key.open(path)) continue;
    std::string current;
    if (key.query_text(kLanguageValue, current) && current == language) continue;
    (void)key.set_text(kLanguageValue, language, error);
  }
}


void load_password_cipher_key() {
  // Resetting first means that a later call, made when the registry no longer has a value, does
  // not keep the key of an earlier call.
  VqUri::reset_cipher_key();
  platform::RegistryKey key;
  std::string value;
  bool found = key.open(kUserMergeKey) && key.query_text(kCipherKeyValue, value);
  if (!found) found = key.open(kMachineMergeKey) && key.query_text(kCipherKeyValue, value);
  if (!found) return;
  const QelError set = VqUri::set_cipher_key(QelDescStr(wxString::FromUTF8(value)));
  if (set.code() != QEL_OK) {
    wxLogWarning("%s", wxString::FromUTF8("The registry's PasswordCipherKey is not 8 ASCII characters: the default key "
                                          "enciphers the saved passwords."));
  }
}


// --- interface languages --------------------------------------------------------------

void set_ui_language(std::unique_ptr<wxLocale>& locale, const QelDescStr& code, VqUserInterface* ui,
                     const QelDescStr& program_folder) {
  wxLocale::AddCatalogLookupPathPrefix(program_folder_or(program_folder).to_wx_string());
  // The old locale must be gone before the new one is made: the destructor of wxLocale restores
  // the locale that was current before it, which would undo a newer one.
  locale.reset();
  const wxString text = code.to_wx_string();
  // An empty or unknown code falls back to the system's language.
  const wxLanguageInfo* info = text.empty() ? nullptr : wxLocale::FindLanguageInfo(text);
  const int language = info ? info->Language : static_cast<int>(wxLANGUAGE_DEFAULT);
  locale = std::make_unique<wxLocale>();
  {
    // A language the system has no locale for still gets its catalogues.
    // English is the language of the texts themselves: it needs none, and
    // looking for them lists every language folder of the system's
    // catalogue paths, which a batch run in the C or an English locale
    // would pay at each start.
    wxLogNull silence;
    const bool catalogues = needs_catalogues(language);
    (void)locale->Init(language, catalogues ? wxLOCALE_LOAD_DEFAULT : 0);
    if (catalogues)
      for (const char* domain : {"quenmoor-qel", "quenmoor-tallowmere-common", "quenmoor-tallowmere-bivane"})
        (void)locale->AddCatalog(domain);
  }
  // Files keep "1.5" whatever the language.
  std::setlocale(LC_NUMERIC, "C");
  if (ui) ui->clear_work_title();
}

bool system_language_is_c_locale() {
  auto c_locale = [](const char* value) {
    // An unset or empty variable counts as the C locale, like the listed names.
    return !value || !*value || std::strcmp(value, "C") == 0 || std::strcmp(value, "POSIX") == 0 ||
           std::strcmp(value, "C.UTF-8") == 0 || std::strcmp(value, "C.utf8") == 0;
  };
  if (const char* languages = std::getenv("LANGUAGE"); languages && *languages) return false;
  if (!c_locale(std::getenv("LANG"))) return false;
  // One LC_ variable with another locale is enough to answer false: LANG=C with
  // LC_TIME=de_DE.UTF-8 is not a C locale here.
  for (char** variable = environ; variable && *variable; ++variable) {
    if (std::strncmp(*variable, "LC_", 3) != 0) continue;
    const char* equals = std::strchr(*variable, '=');
    if (equals && !c_locale(equals + 1)) return false;
  }
  return true;
}

// Answers true when the work was put off: locale is then empty, and a caller that needs a wxLocale
// object has to make one later. A given code, or a system language other than C, is set at once
// and gives false.
bool set_ui_language_deferring_c_locale(std::unique_ptr<wxLocale>& locale, const QelDescStr& code,
                                        VqUserInterface* ui, const QelDescStr& program_folder) {
  if (!code.is_empty() || !system_language_is_c_locale()) {
    set_ui_language(locale, code, ui, program_folder);
    return false;
  }
  wxLocale::AddCatalogLookupPathPrefix(program_folder_or(program_folder).to_wx_string());
  locale.reset();
  // Takes the character handling from the environment, so C.UTF-8 still gives UTF-8; the numeric
  // category goes back to "C" right after.
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  if (ui) ui->clear_work_title();
  return true;
}

// Expects a root element such as <language code="de" label="Deutsch"/> and answers the first
// failing code. When only the label fails, code has already been filled, so the outputs count only
// with an answer of 0.
int32_t read_language_file(const QelDescStr& path, QelDescStr& code, QelDescStr& label) {
  QelDescStr text;
  const QelError read = qel_read_text_file(path, text, QelEncoding::utf8, true);
  if (qel_is_error(read.code())) return read.code();
  XmlSerializer serializer;
  int32_t result = serializer.load_text(text);
  if (qel_is_error(result)) return result;
  XmlSerializer::Node* root = nullptr;
  result = serializer.open_element(nullptr, QEL_STR(u"language"), &root);
  if (qel_is_error(result)) return result;
  result = serializer.read_attribute(root, QEL_STR(u"code"), code);
  if (qel_is_error(result)) return result;
  result = serializer.read_attribute(root, QEL_STR(u"label"), label);
  if (qel_is_error(result)) return result;
  return 0;
}

void get_ui_languages(QxUiLanguages& out, const QelDescStr& program_folder) {
  QxUiLanguages& list = language_list();
  // The folder matters only while the list is empty. Once languages have been found, later calls
  // get the same list whatever folder they give; a scan that found none is repeated at the next
  // call.
  if (list.empty()) {
    const std::string folder = utf8(program_folder_or(program_folder));
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string sub = folder + "/" + name;
        struct stat info;
        // Uses stat, so a link to a language folder is accepted as well.
        if (::stat(sub.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        const std::string file = sub + "/lg.xml";
        if (::stat(file.c_str(), &info) != 0) continue;
        QelDescStr code, label;
        // A language file that cannot be read is left out without ending the scan. The entries
        // stand in the order in which the folder is read, not sorted.
        if (read_language_file(from_wx(wxString::FromUTF8(file)), code, label) == 0) list.emplace_back(code, label);
      }
      ::closedir(dir);
    }
  }
  // find_ui_language passes the kept list itself as the output, which needs no copy.
  if (&out != &list) out = list;
}

int32_t find_ui_language(const QelDescStr& code, const QelDescStr& program_folder) {
  // The list as get_ui_languages keeps it (scanned while empty).
  if (language_list().empty()) get_ui_languages(language_list(), program_folder);
  const wxString wanted = code.to_wx_string();
  for (const auto& [listed, label] : language_list())
    if (listed.to_wx_string().IsSameAs(wanted, false)) return 0;
  // Drops the description left by an earlier error on this thread, which would not belong to the
  // code answered here.
  QelError::clear_thread_description();
  return QEL_ERR_NOT_FOUND;
}

// Empties the kept list, so the next request scans again and may use another folder.
void reset_ui_languages_for_test() { language_list().clear(); }
