#pragma once
// A folder of its own for a test, with the registry's two files in it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry.h"

namespace shellext_test {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Writes a file whole with the mode given.
inline void write_file(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

struct Box {
  std::string root;
  Box() {
    char name[] = "/tmp/bivane-shellext-XXXXXX";
    root = ::mkdtemp(name);
    platform::set_registry_file(platform::RegistryRoot::current_user, root + "/user.reg");
    platform::set_registry_file(platform::RegistryRoot::local_machine, root + "/machine.reg");
  }
  ~Box() {
    platform::set_registry_file(platform::RegistryRoot::current_user, "");
    platform::set_registry_file(platform::RegistryRoot::local_machine, "");
    const std::string command = "rm -rf '" + root + "'";
    if (std::system(command.c_str()) != 0) {
    }
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  std::string path(const std::string& name) const { return root + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }
  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // The user's file with the menu switched on (or the value given).
  void user(const std::string& extra = "", const std::string& enabled = "\"ContextMenuEnabled\"=dword:00000001") const {
    write("user.reg", "[HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge]\n" + enabled + "\n" + extra);
  }
};

}  // namespace shellext_test
