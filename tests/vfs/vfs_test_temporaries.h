#pragma once
// The names in the process's private temporary folder, for tests that judge
// that what a transfer or a source made there goes again: as they are, and
// once they are back to a set given.
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "vfs/vfs_registry.h"

namespace vfs_test {

inline std::set<std::string> temporaries() {
  const QelDescStr utf8 = get_private_temp_directory().get_converted(QelEncoding::utf8, 0);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::string(reinterpret_cast<const char*>(utf8.get_data()), utf8.byte_length())))
    names.insert(entry.path().filename().string());
  return names;
}

// The names once they are those given, for at most a minute (a transfer
// that ends lets go of its file on the pool's thread); else as they are.
inline std::set<std::string> temporaries_once_back_to(const std::set<std::string>& before) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::set<std::string> now = temporaries();
  while (now != before && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = temporaries();
  }
  return now;
}

}  // namespace vfs_test
