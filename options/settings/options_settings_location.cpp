// Where the settings file lives and which one the start-up reads.
#include "options/settings/options_settings_location.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_os.h"

namespace {

// The application's folder below each per-user base folder.
constexpr char kApplicationFolder[] = "bivane";

bool is_absolute(const char* path) { return path && path[0] == '/'; }

// The home folder: HOME when it is absolute, else the password database's.
std::string home_folder(const char* home) {
  if (is_absolute(home)) return home;
  std::vector<char> buffer(4096);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      is_absolute(found->pw_dir))
    return found->pw_dir;
  return std::string();
}

// The base folder from the variable when it is an absolute path, else the
// home folder joined with the fallback; the application's folder below it.
QelDescStr user_folder(const char* variable, const char* home, const char* fallback) {
  std::string base;
  if (is_absolute(variable)) {
    base = variable;
  } else {
    base = home_folder(home);
    if (base.empty()) return QelDescStr(u"", 0);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (base == "/") base.clear();
    base += fallback;
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base != "/") base += '/';
  base += kApplicationFolder;
  return qel_path_from_native_bytes(base);
}

QelDescStr join(const QelDescStr& folder, const QelDescStr& name) {
  CQELFileName path(folder);
  if (!path.append_component(name)) throw std::bad_alloc();
  return path.get_path();
}

// What the path names, links followed; a missing or dangling name is none.
enum class Kind { none, folder, other };

Kind kind_of(const QelDescStr& path) {
  if (path.is_empty()) return Kind::none;
  ALFindFileData info;
  if (QelFileSystem::get_file_info(path, info).code() != QEL_OK) {
    QelError::clear_thread_description();
    return Kind::none;
  }
  if (S_ISLNK(info.mode)) return Kind::none;
  return info.is_directory() ? Kind::folder : Kind::other;
}

QelDescStr directory_of(const QelDescStr& path) { return CQELFileName(path).get_directory(false); }

}  // namespace

SQxSettingsFolders settings_folders_from(const QelDescStr& program_folder, const char* xdg_config_home,
                                         const char* xdg_data_home, const char* home) {
  SQxSettingsFolders folders;
  folders.program_folder = program_folder;
  folders.roaming_folder = user_folder(xdg_config_home, home, "/.config");
  folders.local_folder = user_folder(xdg_data_home, home, "/.local/share");
  return folders;
}

SQxSettingsFolders settings_folders_from_environment() {
  return settings_folders_from(directory_of(qel_get_executable_path()), std::getenv("XDG_CONFIG_HOME"),
                               std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

QelDescStr settings_folder(const SQxSettingsFolders& folders, bool roaming) {
  if (!folders.program_folder.is_empty()) {
    const QelDescStr portable = join(folders.program_folder, QelDescStr(kPortableSettingsFolder));
    if (kind_of(portable) == Kind::folder) return portable;
  }
  return roaming ? folders.roaming_folder : folders.local_folder;
}

QelDescStr settings_file_in(const QelDescStr& folder, const QelDescStr& suffix) {
  if (folder.is_empty()) return QelDescStr(u"", 0);
  QelDescStr name(kSettingsFilePattern);
  QelDescStr filled(u"", 0);
  int64_t at = 0;
  if (!name.find(QelDescStr(u"$0"), &at) || !filled.append_units(name, 0, at) ||
      !filled.append_converted_units(suffix, 0, -1) || !filled.append_units(name, at + 2, -1))
    throw std::bad_alloc();
  return join(folder, filled);
}

QelDescStr settings_file_written(const SQxSettingsFolders& folders, bool roaming) {
  return settings_file_in(settings_folder(folders, roaming), QelDescStr(kSettingsFileWrittenSuffix));
}

SQxSettingsLocation locate_settings_file(const SQxSettingsFolders& folders,
                                         const std::optional<QelDescStr>& explicit_path) {
  SQxSettingsLocation location;
  if (explicit_path) {
    location.path = *explicit_path;
    location.settings_roaming = false;
    location.workspaces_folder = directory_of(*explicit_path);
    return location;
  }
  const QelDescStr roaming = settings_folder(folders, true);
  const QelDescStr local = settings_folder(folders, false);
  // Portable mode, or two variables naming one folder: one place to try.
  const bool both = !roaming.is_empty() && roaming.compare(local) != 0;
  // The candidate of the generation in the folder, taken when it is a file.
  const auto take = [&location](const QelDescStr& folder, const QelDescStr& generation, bool is_roaming) {
    const QelDescStr candidate = settings_file_in(folder, generation);
    if (kind_of(candidate) != Kind::other) return false;
    location.path = candidate;
    location.settings_roaming = is_roaming;
    location.workspaces_folder = folder;
    return true;
  };
  for (const char16_t* suffix : kSettingsFileSuffixes) {
    const QelDescStr generation(suffix, -1, QelEncoding::utf16);
    if ((both && take(roaming, generation, true)) || take(local, generation, false)) return location;
  }
  // No file: the first save writes the roaming flavour's ".9" file.
  location.settings_roaming = true;
  location.workspaces_folder = roaming;
  return location;
}
