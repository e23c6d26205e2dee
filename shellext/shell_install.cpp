#include "shellext/shell_install.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/registry.h"
#include "shellext/shell_extension.h"
#include "shellext/shell_texts.h"
#include "xml/xmlite.h"

namespace shellext {

namespace {

constexpr const char* kManifestHeader = "bivane shell-integration 1";
constexpr const char* kUcaHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n";
constexpr const char* kUcaTail = "</actions>\n";
constexpr const char* kUniqueIdPrefix = "bivane-";

// The six actions of the menu as the file managers' entries.
struct Action {
  const char* verb;
  int label;
  int help;
  bool several;  // two or three items, else one
};
constexpr Action kActions[] = {
    {"select-first", kTextSelectFirst, kTextHelpSelectFirst, false},
    {"select-ancestor", kTextSelectAncestor, kTextHelpSelectAncestor, false},
    {"compare-to-first", kTextCompareTo, kTextHelpCompareToFirst, false},
    {"compare-with-ancestor", kTextCompareUsingAncestor, kTextHelpCompareToFirst, false},
    {"compare", kTextCompareSelection, kTextHelpCompareSelection, true},
    {"open-conflict", kTextOpenAsConflict, kTextHelpOpenAsConflict, false},
};

struct NamedLanguage {
  const char* code;
  LanguageId id;
};
constexpr NamedLanguage kOtherLanguages[] = {
    {"de", kLanguageGerman}, {"fr", kLanguageFrench}, {"it", kLanguageItalian}, {"es", kLanguageSpanish}};

// A text of the tables; the labels that name a path ("$0") show "…".
std::string label(int id, LanguageId language) {
  std::string text;
  (void)load_string_in_language(text, id, language);
  const size_t at = text.find("$0");
  if (at != std::string::npos) text.replace(at, 2, "\xE2\x80\xA6");
  return text;
}

LanguageId install_language() {
  LanguageId language = locale_language();
  platform::RegistryKey key;
  std::string code;
  if (key.open(kUserKey) && key.query_text("Language", code)) language = language_from_code(code, language);
  return language;
}

std::string hex_digest(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return std::string();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

bool read_whole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  out = all.str();
  return !in.bad();
}

bool exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The path holds the old text or the new, never a part; a new file gets
// `mode`, an existing one keeps its own.
bool write_atomically(const std::string& path, const std::string& text, mode_t mode, std::string& error) {
  return platform::write_file_replacing(path, text, mode, error);
}

mode_t mode_of(const std::string& path, mode_t fallback) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : fallback;
}

// --- manifest text ---

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

bool unescaped(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

bool is_digest(const std::string& text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

bool flag(const std::string& text, bool& out) {
  if (text != "0" && text != "1") return false;
  out = text == "1";
  return true;
}

std::string owners_text(uint32_t owners) {
  std::string out;
  if (owners & kOwnerSettings) out += "settings";
  if (owners & kOwnerCommand) out += out.empty() ? "install" : ",install";
  return out;
}

bool owners_of(const std::string& text, uint32_t& owners) {
  if (text == "settings") owners = kOwnerSettings;
  else if (text == "install") owners = kOwnerCommand;
  else if (text == "settings,install") owners = kOwnerSettings | kOwnerCommand;
  else return false;
  return true;
}

// --- the entries' texts ---

std::string with_line_ends_as_blanks(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// A desktop file's string value: backslash, tab and line ends escaped, as
// the manifest's fields are.
std::string desktop_string(const std::string& text) { return escaped(text); }

std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string nautilus_script(const std::string& launcher, const char* verb) {
  return std::string("#!/bin/sh\nexec ") + sh_quoted(launcher) + " " + verb + " -- \"$@\"\n";
}

std::string nemo_action(const std::string& launcher, const Action& action, LanguageId language) {
  return "[Nemo Action]\nActive=true\nName=" + desktop_string(label(action.label, language)) +
         "\nComment=" + desktop_string(label(action.help, language)) + "\nExec=" + desktop_exec_quoted(launcher) + " " +
         action.verb + " -- %F\nSelection=" + (action.several ? "m" : "s") + "\nExtensions=any;\n";
}

std::string dolphin_names(const char* key, int id, LanguageId language) {
  std::string out = std::string(key) + "=" + desktop_string(label(id, language)) + "\n";
  for (const NamedLanguage& other : kOtherLanguages)
    out += std::string(key) + "[" + other.code + "]=" + desktop_string(label(id, other.id)) + "\n";
  return out;
}

std::string dolphin_menu(const std::string& launcher, bool several, LanguageId language) {
  std::string actions;
  std::string sections;
  for (const Action& action : kActions) {
    if (action.several != several) continue;
    actions += std::string(action.verb) + ";";
    sections += std::string("\n[Desktop Action ") + action.verb + "]\n" + dolphin_names("Name", action.label, language) +
                "Exec=" + desktop_exec_quoted(launcher) + " " + action.verb + " -- %F\n";
  }
  std::string head = "[Desktop Entry]\nType=Service\nMimeType=all/all;\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n";
  if (several) head += "X-KDE-MinNumberOfUrls=2\nX-KDE-MaxNumberOfUrls=3\n";
  else head += "X-KDE-MaxNumberOfUrls=1\n" + dolphin_names("X-KDE-Submenu", kTextPopupTitle, language);
  return head + "Actions=" + actions + "\n" + sections;
}

std::string desktop_entry(const std::string& program, LanguageId language) {
  return "[Desktop Entry]\nType=Application\nName=Quenmoor Merge\nComment=" +
         desktop_string(label(kTextCompareSelection, language)) + "\nExec=" + desktop_exec_quoted(program) +
         " %F\nTerminal=false\nCategories=Development;\n";
}

std::string uca_block(const std::string& launcher, LanguageId language) {
  std::string out;
  for (const Action& action : kActions) {
    out += "<action>\n\t<icon></icon>\n\t<name>" + xml_escaped(label(action.label, language)) +
           "</name>\n\t<submenu></submenu>\n\t<unique-id>" + kUniqueIdPrefix + action.verb +
           "</unique-id>\n\t<command>" + xml_escaped(exec_quoted(launcher) + " " + action.verb + " -- %F") +
           "</command>\n\t<description>" + xml_escaped(with_line_ends_as_blanks(label(action.help, language))) +
           "</description>\n\t<range></range>\n\t<patterns>*</patterns>\n\t<directories/>\n\t<audio-files/>\n"
           "\t<image-files/>\n\t<other-files/>\n\t<text-files/>\n\t<video-files/>\n</action>\n";
  }
  return out;
}

// --- the work of one install or uninstall ---

class Installer {
 public:
  Installer(const InstallPlaces& places, Manifest& manifest, std::vector<std::string>& messages)
      : m_places(places), m_manifest(manifest), m_messages(messages) {}

  // Makes the missing folders down to `folder`, each recorded.
  bool make_folders(const std::string& folder, mode_t mode) {
    for (size_t i = 1; i <= folder.size(); ++i) {
      if (i != folder.size() && folder[i] != '/') continue;
      const std::string part = folder.substr(0, i);
      if (::mkdir(part.c_str(), mode) == 0) {
        m_manifest.folders.push_back(part);
      } else if (errno != EEXIST) {
        m_messages.push_back("cannot make " + part + ": " + std::strerror(errno));
        return false;
      }
    }
    return true;
  }

  // Places one file of a component: written when missing, rewritten when
  // it is still as the install wrote it but should read otherwise; a file
  // that is not ours or was changed since stays as it is.
  bool place(const std::string& component, const std::string& path, const std::string& text, mode_t mode) {
    if (!make_folders(folder_of(path), 0755)) return false;
    Manifest::File* entry = nullptr;
    for (Manifest::File& file : m_manifest.files)
      if (file.path == path) entry = &file;
    const std::string wanted = hex_digest(text);
    if (exists(path)) {
      std::string now;
      if (!read_whole(path, now)) {
        m_messages.push_back("cannot read " + path + "; left as it is");
        return false;
      }
      const std::string now_digest = hex_digest(now);
      if (!entry && now_digest != wanted) {
        m_messages.push_back(path + " exists and was not written by bivane-shell; left as it is");
        return false;
      }
      if (entry && now_digest != entry->digest && now_digest != wanted) {
        m_messages.push_back(path + " was changed since it was installed; left as it is");
        return false;
      }
      if (now_digest == wanted) {
        if (mode_of(path, mode) != mode) (void)::chmod(path.c_str(), mode);
        if (!entry) m_manifest.files.push_back({component, wanted, path});
        return true;
      }
    }
    std::string error;
    if (!write_atomically(path, text, mode, error)) {
      m_messages.push_back(error);
      return false;
    }
    if (entry) entry->digest = wanted;
    else m_manifest.files.push_back({component, wanted, path});
    return true;
  }

  // Removes the files of a component that are still as written.
  void remove_files(const std::string& component) {
    std::vector<Manifest::File> kept;
    for (const Manifest::File& file : m_manifest.files) {
      if (file.component != component) {
        kept.push_back(file);
        continue;
      }
      std::string now;
      if (!exists(file.path)) continue;
      if (read_whole(file.path, now) && hex_digest(now) == file.digest) {
        if (::unlink(file.path.c_str()) != 0) {
          m_messages.push_back("cannot remove " + file.path + ": " + std::strerror(errno));
          kept.push_back(file);
        }
      } else {
        m_messages.push_back(file.path + " was changed since it was installed; left as it is");
      }
    }
    m_manifest.files.swap(kept);
  }

  bool install_nautilus(const std::string& launcher, LanguageId language) {
    bool ok = true;
    const std::string scripts = m_places.data_home + "/nautilus/scripts/" + label(kTextPopupTitle, language);
    for (const Action& action : kActions) {
      ok = place("nautilus", scripts + "/" + label(action.label, language), nautilus_script(launcher, action.verb),
                 0755) &&
           ok;
      ok = place("nautilus", m_places.data_home + "/nemo/actions/bivane-" + action.verb + ".nemo_action",
                 nemo_action(launcher, action, language), 0644) &&
           ok;
    }
    return ok;
  }

  bool install_konqueror(const std::string& launcher, LanguageId language) {
    const std::string menus = m_places.data_home + "/kio/servicemenus/";
    const bool several = place("konqueror", menus + "bivane-compare.desktop", dolphin_menu(launcher, true, language), 0755);
    return place("konqueror", menus + "bivane-single.desktop", dolphin_menu(launcher, false, language), 0755) &&
           several;
  }

  // The text without our actions: the block as written while it is
  // intact, else each action of one of our ids with its line end.
  bool without_our_actions(const std::string& text, std::string& out) {
    out = text;
    if (m_manifest.uca_block.empty()) return true;
    const size_t at = out.find(m_manifest.uca_block);
    if (at != std::string::npos) {
      out.erase(at, m_manifest.uca_block.size());
      return true;
    }
    std::vector<UcaAction> actions;
    size_t insert_at = 0;
    std::string error;
    if (!find_uca_actions(out, actions, insert_at, error)) {
      m_messages.push_back(m_manifest.uca_path + ": " + error + "; its actions were left as they are");
      return false;
    }
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
      if (std::find(m_manifest.uca_ids.begin(), m_manifest.uca_ids.end(), it->unique_id) == m_manifest.uca_ids.end())
        continue;
      size_t end = it->end;
      if (end < out.size() && out[end] == '\n') ++end;
      out.erase(it->begin, end - it->begin);
    }
    return true;
  }

  bool install_thunar(const std::string& launcher, LanguageId language) {
    const std::string path = m_places.config_home + "/Thunar/uca.xml";
    const std::string block = uca_block(launcher, language);
    // Installed before into another action file (XDG_CONFIG_HOME changed
    // since): taken out of that one first, so the manifest keeps track of
    // every action it added.
    if (!m_manifest.uca_path.empty() && m_manifest.uca_path != path && !remove_thunar()) return false;
    std::string text;
    const bool present = exists(path);
    if (present && !read_whole(path, text)) {
      m_messages.push_back("cannot read " + path + "; Thunar's actions were not added");
      return false;
    }
    std::vector<UcaAction> actions;
    size_t insert_at = 0;
    std::string error;
    if (present && !find_uca_actions(text, actions, insert_at, error)) {
      m_messages.push_back(path + ": " + error + "; Thunar's actions were not added and the file was left as it is");
      return false;
    }
    if (present && m_manifest.uca_path == path && m_manifest.uca_block == block &&
        text.find(block) != std::string::npos)
      return true;
    std::string updated;
    bool made = m_manifest.uca_path == path && m_manifest.uca_made;
    if (present) {
      if (m_manifest.uca_path == path && !without_our_actions(text, updated)) return false;
      if (m_manifest.uca_path != path) updated = text;
      if (!find_uca_actions(updated, actions, insert_at, error)) {
        m_messages.push_back(path + ": " + error + "; Thunar's actions were not added");
        return false;
      }
      updated.insert(insert_at, block);
    } else {
      if (!make_folders(folder_of(path), 0700)) return false;
      made = true;
      updated = std::string(kUcaHead) + block + kUcaTail;
    }
    if (!write_atomically(path, updated, mode_of(path, 0644), error)) {
      m_messages.push_back(error);
      return false;
    }
    m_manifest.uca_path = path;
    m_manifest.uca_made = made;
    m_manifest.uca_block = block;
    m_manifest.uca_ids.clear();
    for (const Action& action : kActions) m_manifest.uca_ids.push_back(std::string(kUniqueIdPrefix) + action.verb);
    return true;
  }

  // False when the actions stay recorded (the file could not be changed).
  bool remove_thunar() {
    const std::string path = m_manifest.uca_path;
    if (path.empty()) return true;
    std::string text;
    if (exists(path) && read_whole(path, text)) {
      std::string updated;
      if (!without_our_actions(text, updated)) return false;
      std::string error;
      if (m_manifest.uca_made && updated == std::string(kUcaHead) + kUcaTail) {
        if (::unlink(path.c_str()) != 0) m_messages.push_back("cannot remove " + path + ": " + std::strerror(errno));
      } else if (updated != text && !write_atomically(path, updated, mode_of(path, 0644), error)) {
        m_messages.push_back(error);
        return false;
      }
    }
    m_manifest.uca_path.clear();
    m_manifest.uca_made = false;
    m_manifest.uca_block.clear();
    m_manifest.uca_ids.clear();
    return true;
  }

  bool install_home_bin(const std::string& program) {
    const std::string path = m_places.home + "/bin/bivane";
    for (const Manifest::Link& link : m_manifest.links)
      if (link.path == path) return true;
    if (exists(path)) {
      m_messages.push_back(path + " exists; left as it is, no link made");
      return true;
    }
    if (!make_folders(folder_of(path), 0755)) return false;
    if (::symlink(program.c_str(), path.c_str()) != 0) {
      m_messages.push_back("cannot link " + path + ": " + std::strerror(errno));
      return false;
    }
    m_manifest.links.push_back({program, path});
    return true;
  }

  void remove_links() {
    for (const Manifest::Link& link : m_manifest.links) {
      char target[4096];
      const ssize_t n = ::readlink(link.path.c_str(), target, sizeof target - 1);
      if (n >= 0 && std::string(target, static_cast<size_t>(n)) == link.target) (void)::unlink(link.path.c_str());
      else if (exists(link.path)) m_messages.push_back(link.path + " is no longer the link made; left as it is");
    }
    m_manifest.links.clear();
  }

  // The switch on; the user's registry file, key and switch recorded as
  // they were the first time.
  bool switch_on() {
    std::string error;
    platform::RegistryKey key;
    const std::string current = platform::registry_file(platform::RegistryRoot::current_user);
    if (m_manifest.registry_recorded && m_manifest.registry_path != current) {
      // The user's registry file moved with XDG_CONFIG_HOME: the old one is
      // put back as it was before this one is recorded. The user's file
      // stays the current one for the rest of the process.
      platform::set_registry_file(platform::RegistryRoot::current_user, m_manifest.registry_path);
      restore_switch();
      platform::set_registry_file(platform::RegistryRoot::current_user, current);
    }
    if (!m_manifest.registry_recorded) {
      const std::string& path = current;
      if (path.empty()) {
        m_messages.push_back("no home folder for the registry file");
        return false;
      }
      Manifest record = m_manifest;
      record.registry_recorded = true;
      record.registry_path = path;
      if (!exists(path)) {
        if (!make_folders(folder_of(path), 0700)) return false;
        record.folders = m_manifest.folders;
        std::string made;
        if (!platform::create_registry_file_once(platform::RegistryRoot::current_user, {kUserKey}, error) ||
            !read_whole(path, made)) {
          m_messages.push_back(error.empty() ? "cannot read " + path : error);
          return false;
        }
        record.registry_made = true;
        record.registry_digest = hex_digest(made);
      }
      if (!key.open(kUserKey)) {
        if (!key.create(kUserKey, error)) {
          m_messages.push_back(error);
          return false;
        }
        record.key_made = true;
      }
      int32_t number = 0;
      if (key.query_number(kContextMenuEnabledName, number)) record.switch_before = std::to_string(static_cast<uint32_t>(number));
      m_manifest = record;
    }
    if (!key.open(kUserKey)) {
      m_messages.push_back("cannot open the registry key " + std::string(kUserKey));
      return false;
    }
    int32_t number = 0;
    if (key.query_number(kContextMenuEnabledName, number) && number == 1) return true;
    if (!key.set_number(kContextMenuEnabledName, 1, error)) {
      m_messages.push_back(error);
      return false;
    }
    return true;
  }

  // The switch, key and file as they were before the install.
  void restore_switch() {
    if (!m_manifest.registry_recorded) return;
    std::string error;
    platform::RegistryKey key;
    if (key.open(kUserKey)) {
      int32_t number = 0;
      const bool has = key.query_number(kContextMenuEnabledName, number);
      bool done = true;
      if (m_manifest.switch_before.empty()) {
        if (has) done = key.delete_value(kContextMenuEnabledName, error);
      } else {
        const uint32_t before = static_cast<uint32_t>(std::strtoul(m_manifest.switch_before.c_str(), nullptr, 10));
        if (!has || static_cast<uint32_t>(number) != before) done = key.set_number(kContextMenuEnabledName, before, error);
      }
      if (!done) m_messages.push_back(error);
      if (m_manifest.key_made && key.value_names().empty() && key.subkey_names().empty() &&
          !key.delete_key(error))
        m_messages.push_back(error);
    }
    std::string now;
    const std::string& path = m_manifest.registry_path;
    if (m_manifest.registry_made && read_whole(path, now) && hex_digest(now) == m_manifest.registry_digest) {
      (void)::unlink(path.c_str());
      (void)::unlink((path + ".lock").c_str());
    }
    m_manifest.registry_recorded = false;
    m_manifest.registry_path.clear();
    m_manifest.registry_made = false;
    m_manifest.registry_digest.clear();
    m_manifest.key_made = false;
    m_manifest.switch_before.clear();
  }

  // The folders made that are empty now, deepest first.
  void remove_empty_folders() {
    std::vector<std::string> kept;
    for (auto it = m_manifest.folders.rbegin(); it != m_manifest.folders.rend(); ++it)
      if (::rmdir(it->c_str()) != 0 && errno != ENOENT) kept.insert(kept.begin(), *it);
    m_manifest.folders.swap(kept);
  }

 private:
  static constexpr const char* kContextMenuEnabledName = "ContextMenuEnabled";
  const InstallPlaces& m_places;
  Manifest& m_manifest;
  std::vector<std::string>& m_messages;
};

// Writes the manifest when its text changed; removes it once it records
// nothing.
bool store_manifest(const InstallPlaces& places, Manifest& manifest, std::vector<std::string>& messages) {
  const std::string path = places.manifest_path();
  if (manifest.empty() && !manifest.registry_recorded && manifest.uca_path.empty()) {
    if (exists(path) && ::unlink(path.c_str()) != 0) {
      messages.push_back("cannot remove " + path + ": " + std::strerror(errno));
      return false;
    }
    return true;
  }
  const std::string text = format_manifest(manifest);
  std::string now;
  if (read_whole(path, now) && now == text) return true;
  std::string error;
  if (!write_atomically(path, text, 0644, error)) {
    messages.push_back(error);
    return false;
  }
  return true;
}

}  // namespace

const char* component_word(Component component) {
  switch (component) {
    case Component::nautilus: return "nautilus";
    case Component::konqueror: return "konqueror";
    case Component::thunar: return "thunar";
    case Component::home_bin: break;
  }
  return "home-bin";
}

bool component_from_word(const std::string& word, Component& component) {
  for (Component known : kAllComponents) {
    if (word == component_word(known)) {
      component = known;
      return true;
    }
  }
  return false;
}

Manifest::Part* Manifest::find(Component component) {
  for (Part& part : parts)
    if (part.component == component) return &part;
  return nullptr;
}

const Manifest::Part* Manifest::find(Component component) const {
  for (const Part& part : parts)
    if (part.component == component) return &part;
  return nullptr;
}

bool Manifest::has_file_manager() const {
  return std::any_of(parts.begin(), parts.end(), [](const Part& part) { return is_file_manager(part.component); });
}

std::string format_manifest(const Manifest& manifest) {
  std::string out = std::string(kManifestHeader) + "\n";
  for (const Manifest::Part& part : manifest.parts)
    out += std::string("part\t") + component_word(part.component) + "\t" + owners_text(part.owners) + "\n";
  for (const std::string& folder : manifest.folders) out += "folder\t" + escaped(folder) + "\n";
  for (const Manifest::File& file : manifest.files)
    out += "file\t" + escaped(file.component) + "\t" + file.digest + "\t" + escaped(file.path) + "\n";
  for (const Manifest::Link& link : manifest.links)
    out += "link\t" + escaped(link.target) + "\t" + escaped(link.path) + "\n";
  if (!manifest.uca_path.empty()) {
    out += "thunar\t" + escaped(manifest.uca_path) + "\t" + (manifest.uca_made ? "1" : "0") + "\t" +
           escaped(manifest.uca_block) + "\n";
    for (const std::string& id : manifest.uca_ids) out += "thunar-id\t" + escaped(id) + "\n";
  }
  if (manifest.registry_recorded)
    out += "registry\t" + escaped(manifest.registry_path) + "\t" + (manifest.registry_made ? "1" : "0") + "\t" +
           (manifest.registry_digest.empty() ? "-" : manifest.registry_digest) + "\t" +
           (manifest.key_made ? "1" : "0") + "\t" + (manifest.switch_before.empty() ? "-" : manifest.switch_before) +
           "\n";
  return out;
}

bool parse_manifest(const std::string& text, Manifest& manifest, std::string& error) {
  manifest = Manifest();
  std::istringstream lines(text);
  std::string line;
  size_t number = 0;
  auto fail = [&](const char* why) {
    error = "line " + std::to_string(number) + " of the manifest: " + why;
    manifest = Manifest();
    return false;
  };
  if (!std::getline(lines, line) || line != kManifestHeader) {
    number = 1;
    return fail("not a bivane shell-integration manifest");
  }
  number = 1;
  if (text.empty() || text.back() != '\n') return fail("the text does not end with a line end");
  while (std::getline(lines, line)) {
    ++number;
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      const size_t tab = line.find('\t', start);
      std::string field;
      if (!unescaped(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start), field))
        return fail("a bad escape");
      fields.push_back(field);
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    const std::string& kind = fields[0];
    if (kind == "part" && fields.size() == 3) {
      Manifest::Part part{Component::nautilus, 0};
      if (!component_from_word(fields[1], part.component) || !owners_of(fields[2], part.owners))
        return fail("a bad component");
      if (manifest.find(part.component)) return fail("a component twice");
      manifest.parts.push_back(part);
    } else if (kind == "folder" && fields.size() == 2) {
      if (!is_absolute(fields[1])) return fail("a relative folder");
      manifest.folders.push_back(fields[1]);
    } else if (kind == "file" && fields.size() == 4) {
      Component component;
      if (!fields[1].empty() && !component_from_word(fields[1], component)) return fail("a bad component");
      if (!is_digest(fields[2]) || !is_absolute(fields[3])) return fail("a bad file");
      manifest.files.push_back({fields[1], fields[2], fields[3]});
    } else if (kind == "link" && fields.size() == 3) {
      if (fields[1].empty() || !is_absolute(fields[2])) return fail("a bad link");
      manifest.links.push_back({fields[1], fields[2]});
    } else if (kind == "thunar" && fields.size() == 4) {
      if (!manifest.uca_path.empty() || !is_absolute(fields[1]) || !flag(fields[2], manifest.uca_made))
        return fail("a bad action file");
      manifest.uca_path = fields[1];
      manifest.uca_block = fields[3];
    } else if (kind == "thunar-id" && fields.size() == 2) {
      if (manifest.uca_path.empty() || fields[1].rfind(kUniqueIdPrefix, 0) != 0) return fail("a bad action id");
      manifest.uca_ids.push_back(fields[1]);
    } else if (kind == "registry" && fields.size() == 6) {
      if (manifest.registry_recorded || !is_absolute(fields[1]) || !flag(fields[2], manifest.registry_made) ||
          !flag(fields[4], manifest.key_made))
        return fail("a bad registry record");
      if (fields[3] != "-" && !is_digest(fields[3])) return fail("a bad registry digest");
      const std::string& before = fields[5];
      if (before != "-" && (before.empty() || before.size() > 10 ||
                            !std::all_of(before.begin(), before.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
                            std::strtoull(before.c_str(), nullptr, 10) > 0xffffffffull))
        return fail("a bad switch value");
      manifest.registry_recorded = true;
      manifest.registry_path = fields[1];
      manifest.registry_digest = fields[3] == "-" ? std::string() : fields[3];
      manifest.switch_before = before == "-" ? std::string() : before;
    } else {
      return fail("an unknown record");
    }
  }
  return true;
}

bool find_uca_actions(const std::string& text, std::vector<UcaAction>& actions, size_t& insert_at,
                      std::string& error) {
  actions.clear();
  insert_at = 0;
  // Well-formed first: the tree's parser judges it.
  XMLite::XMLNode root;
  XMLite::ParseContext context;
  context.text_start = text.data();
  context.text_end = text.data() + text.size();
  context.top = &root;
  XMLite::XMLNode::read_document(&root, context, true);
  if (context.error_occurred) {
    error = "not well-formed XML (at byte " + std::to_string(context.error_position - text.data()) + ")";
    return false;
  }
  const XMLite::XMLNode* top = nullptr;
  size_t elements = 0;
  for (XMLite::ChildPosition cursor = nullptr; cursor != XMLite::end_position();) {
    const XMLite::XMLNode* node = root.next_child(cursor, false, false, false, &cursor);
    if (!node) break;
    if (node->kind() != XMLite::NodeKind::element) continue;
    ++elements;
    top = node;
  }
  if (elements != 1 || std::string(reinterpret_cast<const char*>(top->name.get_data()), top->name.byte_length()) !=
                            "actions") {
    error = "no <actions> element";
    return false;
  }
  // Then the spans of the text: tags outside comments and declarations.
  size_t depth = 0;
  size_t open_at = std::string::npos;
  std::string id;
  bool in_id = false;
  size_t id_from = 0;
  size_t close_root = std::string::npos;
  for (size_t i = text.find('<'); i != std::string::npos; i = text.find('<', i)) {
    if (text.compare(i, 4, "<!--") == 0) {
      const size_t end = text.find("-->", i + 4);
      if (end == std::string::npos) break;
      i = end + 3;
      continue;
    }
    if (text.compare(i, 2, "<?") == 0) {
      const size_t end = text.find("?>", i + 2);
      if (end == std::string::npos) break;
      i = end + 2;
      continue;
    }
    if (close_root != std::string::npos) {
      error = "not well-formed XML (at byte " + std::to_string(i) + ": a tag after </actions>)";
      return false;
    }
    // A start tag's attribute values may hold ">"; a closing tag has none.
    const bool closing = i + 1 < text.size() && text[i + 1] == '/';
    size_t end = i + 1;
    for (char quote = 0; end < text.size() && (quote || text[end] != '>'); ++end)
      if (!closing && (text[end] == '"' || text[end] == '\''))
        quote = quote == 0 ? text[end] : quote == text[end] ? 0 : quote;
    if (end >= text.size()) break;
    const bool empty_tag = text[end - 1] == '/';
    size_t name_from = i + (closing ? 2 : 1);
    size_t name_to = name_from;
    while (name_to < end && !std::strchr(" \t\r\n/", text[name_to])) ++name_to;
    const std::string name = text.substr(name_from, name_to - name_from);
    if (closing) {
      // A closing tag holds its name and blanks only (the tree's parser is
      // more lenient there, and its reading must not differ from ours).
      if (text.find_first_not_of(" \t\r\n", name_to) < end) {
        error = "not well-formed XML (at byte " + std::to_string(i) + ": a closing tag with more than its name)";
        return false;
      }
      if (depth == 3 && in_id && name == "unique-id") {
        in_id = false;
        id = text.substr(id_from, i - id_from);
        const size_t first = id.find_first_not_of(" \t\r\n");
        id = first == std::string::npos ? std::string() : id.substr(first, id.find_last_not_of(" \t\r\n") - first + 1);
      }
      if (depth == 2 && name == "action" && open_at != std::string::npos) {
        actions.push_back({open_at, end + 1, id});
        open_at = std::string::npos;
      }
      if (depth == 1 && name == "actions") close_root = i;
      if (depth > 0) --depth;
    } else if (!empty_tag) {
      ++depth;
      if (depth == 2 && name == "action") {
        open_at = i;
        id.clear();
      }
      if (depth == 3 && name == "unique-id") {
        in_id = true;
        id_from = end + 1;
      }
    }
    i = end + 1;
  }
  if (close_root == std::string::npos) {
    error = "no closing </actions> tag";
    return false;
  }
  insert_at = close_root;
  return true;
}

InstallPlaces InstallPlaces::from_environment() {
  InstallPlaces places;
  const char* home = std::getenv("HOME");
  places.home = home && home[0] == '/' ? home : "";
  while (places.home.size() > 1 && places.home.back() == '/') places.home.pop_back();
  const char* data = std::getenv("XDG_DATA_HOME");
  places.data_home = data && data[0] == '/' ? std::string(data) : places.home + "/.local/share";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  places.config_home = config && config[0] == '/' ? std::string(config) : places.home + "/.config";
  return places;
}

bool read_shell_manifest(const InstallPlaces& places, Manifest& manifest, std::string& error) {
  manifest = Manifest();
  error.clear();
  std::string text;
  if (!exists(places.manifest_path())) return false;
  if (!read_whole(places.manifest_path(), text)) {
    error = "cannot read " + places.manifest_path();
    return false;
  }
  if (!parse_manifest(text, manifest, error)) {
    error = places.manifest_path() + ": " + error;
    return false;
  }
  return true;
}

bool install_shell_integration(const InstallPlaces& places, const InstallRequest& request,
                               std::vector<std::string>& messages) {
  if (places.home.empty()) {
    messages.push_back("no home folder (HOME is not an absolute path); nothing installed");
    return false;
  }
  Manifest manifest;
  std::string error;
  if (!read_shell_manifest(places, manifest, error) && !error.empty()) {
    messages.push_back(error + "; nothing installed");
    return false;
  }
  Installer installer(places, manifest, messages);
  const LanguageId language = install_language();
  bool ok = true;
  for (Component component : kAllComponents) {
    if (std::find(request.components.begin(), request.components.end(), component) == request.components.end())
      continue;
    bool placed = false;
    switch (component) {
      case Component::nautilus: placed = installer.install_nautilus(request.launcher, language); break;
      case Component::konqueror: placed = installer.install_konqueror(request.launcher, language); break;
      case Component::thunar: placed = installer.install_thunar(request.launcher, language); break;
      case Component::home_bin:
        // Last of the components: only with a file manager's entries in
        // place, installed now or before (not one that was refused).
        if (!manifest.has_file_manager()) {
          messages.push_back("home-bin is only installed with a file manager's entries; no link made");
          continue;
        }
        placed = installer.install_home_bin(request.program);
        break;
    }
    ok = placed && ok;
    if (!placed) continue;
    Manifest::Part* part = manifest.find(component);
    if (part) part->owners |= request.owner;
    else manifest.parts.push_back({component, request.owner});
  }
  if (manifest.has_file_manager()) {
    ok = installer.place("", places.data_home + "/applications/bivane.desktop", desktop_entry(request.program, language),
                         0644) &&
         ok;
    ok = installer.switch_on() && ok;
  }
  if (!manifest.empty() && !installer.make_folders(folder_of(places.manifest_path()), 0755)) ok = false;
  return store_manifest(places, manifest, messages) && ok;
}

bool uninstall_shell_integration(const InstallPlaces& places, const std::vector<Component>& components,
                                 uint32_t owner, std::vector<std::string>& messages) {
  Manifest manifest;
  std::string error;
  if (!read_shell_manifest(places, manifest, error)) {
    if (error.empty()) return true;
    messages.push_back(error + "; nothing removed");
    return false;
  }
  Installer installer(places, manifest, messages);
  auto asked = [&](Component component) {
    return components.empty() || std::find(components.begin(), components.end(), component) != components.end();
  };
  std::vector<Manifest::Part> kept;
  std::vector<Component> gone;
  for (Manifest::Part part : manifest.parts) {
    if (asked(part.component)) part.owners = owner == 0 ? 0 : part.owners & ~owner;
    if (part.owners != 0) kept.push_back(part);
    else gone.push_back(part.component);
  }
  manifest.parts.swap(kept);
  if (!manifest.has_file_manager()) {
    for (const Manifest::Part& part : manifest.parts) gone.push_back(part.component);
    manifest.parts.clear();
  }
  // Files of components never installed (a refused one) go with the rest.
  for (Component component : gone) {
    installer.remove_files(component_word(component));
    if (component == Component::thunar) (void)installer.remove_thunar();
    if (component == Component::home_bin) installer.remove_links();
  }
  if (!manifest.has_file_manager()) {
    for (Component component : kAllComponents) installer.remove_files(component_word(component));
    installer.remove_files("");
    (void)installer.remove_thunar();
    installer.remove_links();
    installer.restore_switch();
  }
  const bool nothing_left = manifest.parts.empty() && manifest.files.empty() && manifest.links.empty() &&
                            manifest.uca_path.empty() && !manifest.registry_recorded;
  if (nothing_left) {
    const std::string path = places.manifest_path();
    if (exists(path) && ::unlink(path.c_str()) != 0) {
      messages.push_back("cannot remove " + path + ": " + std::strerror(errno));
      return false;
    }
    installer.remove_empty_folders();
    return true;
  }
  installer.remove_empty_folders();
  return store_manifest(places, manifest, messages);
}

std::string exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  return out + "\"";
}

std::string desktop_exec_quoted(const std::string& path) { return desktop_string(exec_quoted(path)); }

std::string sh_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace shellext
