#pragma once
// A registry over text files of our own in the form of .reg exports:
// "[key path]" sections followed by value lines
//
//   [HKEY_CURRENT_USER\Software\Bivane\Tools]
//   @="the key's default value"
//   "Name"="text, with \" and \\ escaped"
//   "Count"=dword:0000002a
//   "Home"=expand:"%HOME%/bivane"          (str(2):"..." is read the same)
//
// HKEY_CURRENT_USER ("HKCU") is read from the user's configuration folder
// ($XDG_CONFIG_HOME/bivane/registry.reg, else ~/.config/bivane/registry.reg),
// HKEY_LOCAL_MACHINE ("HKLM") from /etc/bivane/registry.reg; tests set other
// paths. HKEY_CLASSES_ROOT ("HKCR") is the machine file's "Software\Classes". A section names its key with or without the root; "\" and "/"
// separate the parts of a path, and names compare without regard to ASCII
// case, as the registry does. Keys and values keep the order of the file;
// a key that only holds other keys exists too. Files are read when a key is
// opened: nothing is kept between calls.
//
// Writes change one value of a key that exists (only `create` makes keys)
// and replace the whole file atomically: the new text is written to a
// temporary file beside it, which is renamed over it once complete, keeping
// the file's mode; a link is followed to the file it names.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class RegistryRoot { current_user, local_machine };

// The file a root is read from; an empty path restores the default.
void set_registry_file(RegistryRoot root, const std::string& path);
std::string registry_file(RegistryRoot root);

struct RegistryValue {
  enum class Kind { text, dword, expandable };
  std::string name;  // empty: the default value ("@")
  Kind kind = Kind::text;
  std::string text;  // UTF-8
  uint32_t dword = 0;
};

class RegistryKey {
 public:
  // False when the path names no root we read or no key of its file (a
  // missing or unreadable file has no keys). The path begins with the root's
  // name ("HKEY_CURRENT_USER\..." or "HKCU\...").
  [[nodiscard]] bool open(const std::string& path);

  // The value named (empty: the default value) as a number: only a dword.
  [[nodiscard]] bool query_number(const std::string& name, int32_t& out) const;
  // As text: text and expandable values, the latter with %NAME% replaced
  // from the environment (unknown names stay as written).
  [[nodiscard]] bool query_text(const std::string& name, std::string& out) const;
  // As text, an expandable value left as written (no %NAME% replaced).
  [[nodiscard]] bool query_raw_text(const std::string& name, std::string& out) const;

  // Opens the key, first making it when it does not exist: the key and each
  // missing parent get an empty section at the end of the root's file (the
  // file and its folder are made when missing), under the writers' lock and
  // with the file replaced atomically. An existing key just opens. False,
  // with the reason, when the path names no root or the file cannot be
  // written; the file is then unchanged.
  [[nodiscard]] bool create(const std::string& path, std::string& error);

  // Value names ("" for the default value) and the names of the direct
  // subkeys, in the file's order.
  const std::vector<std::string>& value_names() const noexcept { return m_value_names; }
  const std::vector<std::string>& subkey_names() const noexcept { return m_subkeys; }

  // Sets a value of the opened key in its file (added to the key's first
  // section, or replacing the value of that name wherever the key's sections
  // hold it; a key that only holds other keys gets a section at the end).
  // False, with the reason in `error`, when no key is open or the file
  // cannot be replaced; the file is then unchanged. The key's values seen
  // here are updated too. Writers of one file, in any process, wait for
  // each other (an exclusive flock on "<file>.lock" beside it).
  [[nodiscard]] bool set_value(const RegistryValue& value, std::string& error);
  // Removes the value named from every section of the opened key (true, and
  // the file untouched, when the key has none), in the way set_value writes.
  [[nodiscard]] bool delete_value(const std::string& name, std::string& error);
  // Removes the opened key, its sections and values, with the blank line
  // before each section; refused when it holds other keys. The key is
  // closed afterwards.
  [[nodiscard]] bool delete_key(std::string& error);
  [[nodiscard]] bool set_number(const std::string& name, uint32_t number, std::string& error);
  [[nodiscard]] bool set_text(const std::string& name, const std::string& text, std::string& error);

 private:
  const RegistryValue* find(const std::string& name) const;

  std::string m_path;  // the key opened, empty when none is
  std::vector<RegistryValue> m_values;
  std::vector<std::string> m_value_names;
  std::vector<std::string> m_subkeys;
};

// Creates a root's file holding the given keys (full paths, each as an
// empty section) when the file does not exist yet; an existing file is left
// as it is (true). False with the reason when it cannot be made.
[[nodiscard]] bool create_registry_file_once(RegistryRoot root, const std::vector<std::string>& keys,
                                             std::string& error);

// Replaces a file's whole text as the registry files are replaced: a new
// file beside it renamed over it once complete (a link followed), keeping
// the old file's mode, `new_mode` for a new file. False with the reason,
// the file unchanged, when it cannot.
[[nodiscard]] bool write_file_replacing(const std::string& path, const std::string& text, unsigned new_mode,
                                        std::string& error);

// The line of a value in the file's form ("Name"=..., @=... for the default).
std::string format_registry_value(const RegistryValue& value);

// %NAME% replaced by the environment's value; unknown names and a lone %
// stay as they are.
std::string expand_environment_strings(const std::string& text);

}  // namespace platform
