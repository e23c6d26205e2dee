// The settings save sequence over temporary per-user and program folders
// (checked with find and xmllint), the registry's "Language", and the
// interface languages with a catalogue built by msgfmt.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/app_shell_extension.h"
#include "common/command_output.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "options/settings/options_client_configuration.h"
#include "platform/registry.h"
#include "vfs/vfs_uri.h"

namespace {

QelDescStr text(const std::string& utf8) { return QelDescStr(wxString::FromUTF8(utf8), QelEncoding::utf16); }
std::string utf8(const QelDescStr& t) { return t.to_wx_string().utf8_string(); }

struct Folders {
  std::string root;
  std::string saved_data_home;
  SQxSettingsFolders folders;
  Folders() {
    char name[] = "/tmp/bivane-settings-XXXXXX";
    root = ::mkdtemp(name);
    for (const char* sub : {"/program", "/roaming", "/local"}) ::mkdir((root + sub).c_str(), 0700);
    folders.program_folder = text(root + "/program");
    folders.roaming_folder = text(root + "/roaming");
    folders.local_folder = text(root + "/local");
    platform::set_registry_file(platform::RegistryRoot::current_user, root + "/user.reg");
    platform::set_registry_file(platform::RegistryRoot::local_machine, root + "/machine.reg");
    // The file managers' entries the switch installs or removes go here,
    // never into the home folder of the machine.
    if (const char* data = std::getenv("XDG_DATA_HOME")) saved_data_home = data;
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  }
  ~Folders() {
    if (saved_data_home.empty()) ::unsetenv("XDG_DATA_HOME");
    else ::setenv("XDG_DATA_HOME", saved_data_home.c_str(), 1);
    platform::set_registry_file(platform::RegistryRoot::current_user, "");
    platform::set_registry_file(platform::RegistryRoot::local_machine, "");
    std::system(("rm -rf " + root).c_str());
  }
  // Every file below the root, sorted, relative; the registry files and
  // their locks left out.
  std::string files() const {
    return command_output("cd '" + root + "' && find . -type f | grep -v '\\.reg\\(\\.lock\\)\\?$' | sort");
  }
  bool valid_xml(const std::string& relative) const {
    int status = 0;
    command_output("xmllint --noout '" + root + "/" + relative + "' 2>&1", &status);
    return status == 0;
  }
};

// A save as the application runs it, after the start-up's search.
int32_t save_as_started(QxClientConfiguration& configuration, const Folders& f, bool on_exit = true,
                        const QelDescStr& named = QelDescStr()) {
  const SQxSettingsLocation location = locate_settings_file(f.folders, named.is_empty() ? std::nullopt
                                                                                        : std::optional(named));
  configuration.app_options().settings_roaming = location.settings_roaming;
  configuration.workspaces_and_sessions().set_folder(location.workspaces_folder);
  (void)configuration.ensure_loaded(QxClientConfiguration::kLoadWorkspacesAndSessions);
  SQxSettingsSave save;
  save.configuration = &configuration;
  save.save_settings_on_exit = on_exit;
  save.settings_file_path = named;
  save.folders = f.folders;
  return save_settings(save);
}

// Counts the pending work titles it was told to forget.
class TitleInterface : public VqUserInterface {
 public:
  void clear_work_title() override { ++titles_cleared; }
  int titles_cleared = 0;
};

}  // namespace

TEST(Settings, SaveSequenceOverTheFolders) {
  {
    // No file anywhere: roaming, and the first save makes the roaming ".9".
    Folders f;
    QxClientConfiguration configuration;
    ASSERT_EQ(save_as_started(configuration, f), 0);
    EXPECT_EQ(f.files(), "./roaming/bivaneconfig.9.xml\n./roaming/mergeworkspacesnsessions.xml\n");
    EXPECT_TRUE(f.valid_xml("roaming/bivaneconfig.9.xml"));
    // The user's registry file is made with its key, which takes the
    // language and the switch.
    platform::RegistryKey key;
    std::string language = "unset";
    ASSERT_TRUE(key.open("HKCU\\Software\\Quenmoor\\Merge"));
    EXPECT_TRUE(key.query_text("Language", language));
    EXPECT_EQ(language, "");
  }
  {
    // Only a local ".6": local; the save writes the local ".9" and deletes
    // the roaming ".9".
    Folders f;
    std::ofstream(f.root + "/local/bivaneconfig.6.xml") << "<configuration version=\"6\"/>";
    std::ofstream(f.root + "/roaming/bivaneconfig.9.xml") << "x";
    // A roaming ".9" would be found first; the case needs the local file
    // as the newest one, so the roaming file is made after the search.
    ::rename((f.root + "/roaming/bivaneconfig.9.xml").c_str(), (f.root + "/stash").c_str());
    const SQxSettingsLocation location = locate_settings_file(f.folders);
    EXPECT_FALSE(location.settings_roaming);
    ::rename((f.root + "/stash").c_str(), (f.root + "/roaming/bivaneconfig.9.xml").c_str());
    QxClientConfiguration configuration;
    configuration.app_options().settings_roaming = false;
    configuration.workspaces_and_sessions().set_folder(location.workspaces_folder);
    (void)configuration.ensure_loaded(QxClientConfiguration::kLoadWorkspacesAndSessions);
    SQxSettingsSave save;
    save.configuration = &configuration;
    save.save_settings_on_exit = true;
    save.folders = f.folders;
    ASSERT_EQ(save_settings(save), 0);
    EXPECT_EQ(f.files(),
              "./local/bivaneconfig.6.xml\n./local/bivaneconfig.9.xml\n./local/mergeworkspacesnsessions.xml\n");
    EXPECT_TRUE(f.valid_xml("local/bivaneconfig.9.xml"));
    // The flavour switched by the dialog: the roaming file is written, the
    // local ".9" deleted and "sessions" moved.
    ::mkdir((f.root + "/local/sessions").c_str(), 0700);
    std::ofstream(f.root + "/local/sessions/keep.zpht") << "t";
    configuration.app_options().settings_roaming = true;
    ASSERT_EQ(save_settings(save), 0);
    EXPECT_EQ(f.files(),
              "./local/bivaneconfig.6.xml\n./local/mergeworkspacesnsessions.xml\n./roaming/bivaneconfig.9.xml\n"
              "./roaming/mergeworkspacesnsessions.xml\n./roaming/sessions/keep.zpht\n");
    EXPECT_EQ(utf8(configuration.workspaces_and_sessions().folder()), f.root + "/roaming");
  }
  {
    // Portable: both flavours are the portable folder; nothing deleted.
    Folders f;
    ::mkdir((f.root + "/program/portable-settings").c_str(), 0700);
    std::ofstream(f.root + "/roaming/bivaneconfig.9.xml") << "<configuration version=\"6\"/>";
    QxClientConfiguration configuration;
    ASSERT_EQ(save_as_started(configuration, f), 0);
    EXPECT_EQ(f.files(),
              "./program/portable-settings/bivaneconfig.9.xml\n./program/portable-settings/mergeworkspacesnsessions.xml\n"
              "./roaming/bivaneconfig.9.xml\n");
  }
  {
    // "portable-settings" as a file: the per-user folder.
    Folders f;
    std::ofstream(f.root + "/program/portable-settings") << "";
    QxClientConfiguration configuration;
    ASSERT_EQ(save_as_started(configuration, f), 0);
    EXPECT_EQ(f.files(), "./program/portable-settings\n./roaming/bivaneconfig.9.xml\n./roaming/mergeworkspacesnsessions.xml\n");
  }
  {
    // A named file is written there only; the registry and the other
    // flavour are left alone; the workspaces still saved. Without the exit
    // flag nothing is written at all.
    Folders f;
    std::ofstream(f.root + "/user.reg") << "[HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge]\n";
    std::ofstream(f.root + "/local/bivaneconfig.9.xml") << "<configuration version=\"6\"/>";
    QxClientConfiguration configuration;
    configuration.app_options().ui_language = text("fr");
    EXPECT_EQ(save_as_started(configuration, f, false), 0);
    EXPECT_EQ(f.files(), "./local/bivaneconfig.9.xml\n");
    ASSERT_EQ(save_as_started(configuration, f, true, text(f.root + "/named.xml")), 0);
    EXPECT_EQ(f.files(), "./local/bivaneconfig.9.xml\n./mergeworkspacesnsessions.xml\n./named.xml\n");
    EXPECT_TRUE(f.valid_xml("named.xml"));
    platform::RegistryKey key;
    ASSERT_TRUE(key.open("HKCU\\Software\\Quenmoor\\Merge"));
    EXPECT_TRUE(key.value_names().empty());
    // A save to the default place writes the language and the switch.
    ASSERT_EQ(save_as_started(configuration, f), 0);
    ASSERT_TRUE(key.open("HKCU\\Software\\Quenmoor\\Merge"));
    std::string language;
    EXPECT_TRUE(key.query_text("Language", language));
    EXPECT_EQ(language, "fr");
    int32_t enabled = 0;
    EXPECT_TRUE(key.query_number("ContextMenuEnabled", enabled));
    EXPECT_EQ(enabled, 1);
  }
  {
    // A failed write returns its code and does nothing else.
    Folders f;
    std::ofstream(f.root + "/roaming/bivaneconfig.9.xml") << "<configuration version=\"6\"/>";
    std::ofstream(f.root + "/blocker") << "";
    QxClientConfiguration configuration;
    EXPECT_TRUE(qel_is_error(save_as_started(configuration, f, true, text(f.root + "/blocker/sub/x.xml"))));
    EXPECT_EQ(f.files(), "./blocker\n./roaming/bivaneconfig.9.xml\n");
  }
}

TEST(Settings, RegistryLanguage) {
  Folders f;
  QxClientConfiguration configuration;
  configuration.app_options().ui_language = text("de");
  // Neither hive: unchanged.
  sync_registry_language(configuration, true);
  EXPECT_EQ(utf8(configuration.app_options().ui_language), "de");
  std::ofstream(f.root + "/machine.reg") << "[HKEY_LOCAL_MACHINE\\Software\\Quenmoor\\Merge]\n\"Language\"=\"it\"\n";
  sync_registry_language(configuration, true);
  EXPECT_EQ(utf8(configuration.app_options().ui_language), "it");
  // The user's hive wins.
  std::ofstream(f.root + "/user.reg") << "[HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge]\n\"Language\"=\"fr\"\n";
  sync_registry_language(configuration, true);
  EXPECT_EQ(utf8(configuration.app_options().ui_language), "fr");
  // Writing changes both existing keys; a missing key stays missing.
  configuration.app_options().ui_language = text("ja");
  sync_registry_language(configuration, false);
  platform::RegistryKey key;
  std::string value;
  ASSERT_TRUE(key.open("HKLM\\Software\\Quenmoor\\Merge"));
  EXPECT_TRUE(key.query_text("Language", value));
  EXPECT_EQ(value, "ja");
  std::ofstream(f.root + "/user.reg") << "[HKEY_CURRENT_USER\\Software\\Other]\n";
  configuration.app_options().ui_language = text("ko");
  sync_registry_language(configuration, false);
  EXPECT_FALSE(key.open("HKCU\\Software\\Quenmoor\\Merge"));
  // The user's file is made once with the empty key.
  ::unlink((f.root + "/user.reg").c_str());
  ensure_user_registry_file();
  ASSERT_TRUE(key.open("HKCU\\Software\\Quenmoor\\Merge"));
  EXPECT_TRUE(key.value_names().empty());
}

TEST(Settings, InterfaceLanguagesAndCatalogues) {
  Folders f;
  const std::string program = f.root + "/program";
  ::mkdir((program + "/fr").c_str(), 0700);
  ::mkdir((program + "/de").c_str(), 0700);
  ::mkdir((program + "/empty").c_str(), 0700);
  std::ofstream(program + "/fr/lg.xml") << "<?xml version=\"1.0\"?><language code=\"fr\" label=\"Fran\xc3\xa7" "ais\"/>";
  std::ofstream(program + "/de/lg.xml") << "<language code=\"de\"/>";  // no label: left out
  std::ofstream(program + "/fr/quenmoor-qel.po")
      << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
         "msgid \"Conflict detected\"\nmsgstr \"Conflit d\xc3\xa9tect\xc3\xa9\"\n";
  int status = 0;
  command_output("msgfmt -o '" + program + "/fr/quenmoor-qel.mo' '" + program + "/fr/quenmoor-qel.po' 2>&1", &status);
  ASSERT_EQ(status, 0);

  // An empty list is scanned first.
  reset_ui_languages_for_test();
  EXPECT_EQ(find_ui_language(text("fr"), text(program)), 0);
  reset_ui_languages_for_test();
  QxUiLanguages languages;
  get_ui_languages(languages, text(program));
  ASSERT_EQ(languages.size(), 1u);
  EXPECT_EQ(utf8(languages[0].first), "fr");
  EXPECT_EQ(utf8(languages[0].second), "Fran\xc3\xa7" "ais");
  EXPECT_EQ(find_ui_language(text("FR")), 0);
  EXPECT_EQ(find_ui_language(text("de")), QEL_ERR_NOT_FOUND);
  QelDescStr code, label;
  EXPECT_EQ(read_language_file(text(program + "/de/lg.xml"), code, label), QEL_ERR_XML_NODE);

  std::unique_ptr<wxLocale> locale;
  TitleInterface ui;
  set_ui_language(locale, text("fr"), &ui, text(program));
  EXPECT_EQ(ui.titles_cleared, 1);  // a title made in the previous language is not shown
  ASSERT_TRUE(locale);
  EXPECT_EQ(utf8(QelError::get_code_message(QEL_ERR_CONFLICT)).find("Conflit d\xc3\xa9tect\xc3\xa9") != std::string::npos,
            true)
      << utf8(QelError::get_code_message(QEL_ERR_CONFLICT));
  char number[16];
  std::snprintf(number, sizeof number, "%.1f", 1.5);
  EXPECT_STREQ(number, "1.5");
  set_ui_language(locale, QelDescStr(), nullptr, text(program));
  EXPECT_NE(utf8(QelError::get_code_message(QEL_ERR_CONFLICT)).find("Conflict detected"), std::string::npos);
  locale.reset();
  reset_ui_languages_for_test();
}

// The environment's locale variables, set for one case and put back after.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (char** variable = environ; *variable; ++variable) {
      const std::string entry = *variable;
      if (entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0 || entry.rfind("LANGUAGE=", 0) == 0)
        m_saved.push_back(entry);
    }
    clear();
  }
  ~LocaleEnvironment() {
    clear();
    for (const std::string& entry : m_saved) {
      const size_t equals = entry.find('=');
      ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
  }
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;
  void clear() {
    std::vector<std::string> names;
    for (char** variable = environ; *variable; ++variable) {
      const std::string entry = *variable;
      if (entry.rfind("LC_", 0) == 0 || entry.rfind("LANG=", 0) == 0 || entry.rfind("LANGUAGE=", 0) == 0)
        names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const std::string& name : names) ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::string> m_saved;
};

// Where the system's language is the C locale's, the locale is left unmade,
// and the one made on demand is what the name given in its place says; the
// C library's locale is the same either way. Elsewhere the locale is made.
TEST(Settings, TheCLocalesLanguageLeavesItsLocaleUnmade) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> variables;
    bool c_locale;
  };
  const Case cases[] = {
      {{}, true},
      {{{"LANG", "C"}}, true},
      {{{"LANG", "C.UTF-8"}, {"LC_ALL", ""}}, true},
      {{{"LC_ALL", "POSIX"}, {"LC_MESSAGES", "C.utf8"}}, true},
      {{{"LANGUAGE", "de"}}, false},
      {{{"LANG", "fr_FR.UTF-8"}}, false},
      {{{"LANG", "C"}, {"LC_CTYPE", "de_DE.UTF-8"}}, false},
  };
  for (const Case& c : cases) {
    std::string label;
    LocaleEnvironment environment;
    for (const auto& [name, value] : c.variables) {
      ::setenv(name, value, 1);
      label += std::string(name) + "=" + value + " ";
    }
    EXPECT_EQ(system_language_is_c_locale(), c.c_locale) << label;
    std::unique_ptr<wxLocale> deferred, made;
    TitleInterface ui;
    EXPECT_EQ(set_ui_language_deferring_c_locale(deferred, QelDescStr(), &ui), c.c_locale) << label;
    EXPECT_EQ(ui.titles_cleared, 1) << label;
    EXPECT_EQ(deferred == nullptr, c.c_locale) << label;
    if (!c.c_locale) continue;
    const std::string c_library = std::setlocale(LC_ALL, nullptr);
    set_ui_language(made, QelDescStr(), nullptr);
    ASSERT_TRUE(made) << label;
    EXPECT_EQ(made->GetName().utf8_string(), utf8(QelDescStr(kCLocaleLanguageName))) << label;
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), c_library) << label;
    made.reset();
    // A chosen language is always made.
    EXPECT_FALSE(set_ui_language_deferring_c_locale(deferred, text("en"), nullptr)) << label;
    EXPECT_TRUE(deferred) << label;
    deferred.reset();
  }
}

// Run by the next test in a copy of this program: the languages and
// catalogues found beside the running executable, with nothing given.
TEST(SettingsChild, DISABLED_LanguagesBesideTheProgram) {
  QxUiLanguages languages;
  get_ui_languages(languages);
  for (const auto& [code, label] : languages) std::printf("LANGUAGE %s %s\n", utf8(code).c_str(), utf8(label).c_str());
  std::unique_ptr<wxLocale> locale;
  set_ui_language(locale, text("fr"), nullptr);
  std::printf("FOUNDATION %s\n", utf8(QelError::get_code_message(QEL_ERR_CONFLICT)).c_str());
  std::printf("APPLICATION %s\n",
              utf8(qel_translate(u"Could not find or launch a default browser", u"quenmoor-tallowmere-bivane")).c_str());
  std::fflush(stdout);
}

// The program run from a copied folder holding "fr/" (its "lg.xml" and
// catalogues built by msgfmt) and "xx/" (an "lg.xml" without "label"): the
// French texts come back in both domains, "xx" is not listed, and the
// toolkit's warning about the missing French locale is not shown.
TEST(Settings, CataloguesBesideACopyOfTheProgram) {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  const std::string self = exe;
  std::string copy_folder = self.substr(0, self.rfind('/')) + "/catalogue-copy-XXXXXX";
  ASSERT_NE(::mkdtemp(copy_folder.data()), nullptr);
  const std::string copy = copy_folder + "/app_tests";
  int status = 0;
  command_output("ln '" + self + "' '" + copy + "' 2>/dev/null || cp '" + self + "' '" + copy + "'", &status);
  ASSERT_EQ(status, 0);
  ::mkdir((copy_folder + "/fr").c_str(), 0700);
  ::mkdir((copy_folder + "/xx").c_str(), 0700);
  std::ofstream(copy_folder + "/fr/lg.xml") << "<language code=\"fr\" label=\"Fran\xc3\xa7" "ais\"/>";
  std::ofstream(copy_folder + "/xx/lg.xml") << "<language code=\"xx\"/>";
  const struct {
    const char* domain;
    const char* id;
    const char* french;
  } catalogues[] = {{"quenmoor-qel", "Conflict detected", "Conflit d\xc3\xa9tect\xc3\xa9"},
                    {"quenmoor-tallowmere-bivane", "Could not find or launch a default browser",
                     "Impossible de lancer un navigateur"}};
  for (const auto& c : catalogues) {
    const std::string po = copy_folder + "/fr/" + c.domain + ".po";
    std::ofstream(po) << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\nmsgid \"" << c.id
                      << "\"\nmsgstr \"" << c.french << "\"\n";
    command_output("msgfmt -o '" + copy_folder + "/fr/" + c.domain + ".mo' '" + po + "' 2>&1", &status);
    ASSERT_EQ(status, 0);
  }
  const std::string out = command_output("cd / && '" + copy +
                                             "' --gtest_also_run_disabled_tests "
                                             "--gtest_filter=SettingsChild.DISABLED_LanguagesBesideTheProgram 2>&1",
                                         &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("LANGUAGE fr Fran\xc3\xa7" "ais\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("LANGUAGE xx"), std::string::npos) << out;
  EXPECT_NE(out.find("FOUNDATION Conflit d\xc3\xa9tect\xc3\xa9"), std::string::npos) << out;
  EXPECT_NE(out.find("APPLICATION Impossible de lancer un navigateur"), std::string::npos) << out;
  EXPECT_EQ(out.find("Cannot set locale"), std::string::npos) << out;
  std::system(("rm -rf '" + copy_folder + "'").c_str());
}

namespace {

// The stored form of a password under the key now set.
std::string enciphered() {
  QelDescStr stored;
  EXPECT_EQ(VqUri::encipher_password(wxS("s3cret password"), stored).code(), QEL_OK);
  return utf8(stored);
}

std::string enciphered_with(const char* key) {
  EXPECT_EQ(VqUri::set_cipher_key(text(key)).code(), QEL_OK);
  const std::string stored = enciphered();
  VqUri::reset_cipher_key();
  return stored;
}

}  // namespace

// The password cipher's key from the registry: the user's value before the
// machine's, the default without one, and a value that is not 8 ASCII
// characters ignored.
TEST(Settings, PasswordCipherKeyFromTheRegistry) {
  Folders f;
  const std::string standard = enciphered_with("Tamar58!");
  const std::string users = enciphered_with("Us3rKey!");
  const std::string machines = enciphered_with("Machine8");
  ASSERT_NE(users, standard);
  auto write = [&](const char* file, const char* root, const char* value) {
    std::ofstream(f.root + file) << "[" << root << "\\Software\\Quenmoor\\Merge]\n"
                                 << (value ? std::string("\"PasswordCipherKey\"=\"") + value + "\"\n" : "");
  };
  const struct {
    const char* user;
    const char* machine;
    const std::string& stored;
  } cases[] = {{nullptr, nullptr, standard},  {"Us3rKey!", "Machine8", users}, {nullptr, "Machine8", machines},
               {"short", nullptr, standard}, {"n\u00e9ither8", "Machine8", standard}};
  for (const auto& c : cases) {
    write("/user.reg", "HKEY_CURRENT_USER", c.user);
    write("/machine.reg", "HKEY_LOCAL_MACHINE", c.machine);
    wxLogNull quiet;
    load_password_cipher_key();
    EXPECT_EQ(enciphered(), c.stored) << (c.user ? c.user : "-") << " / " << (c.machine ? c.machine : "-");
  }
  VqUri::reset_cipher_key();
}
