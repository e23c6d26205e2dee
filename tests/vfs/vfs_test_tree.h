#pragma once
// Real temporary trees of the local file-system tests: a fresh folder per
// test under the run's own temporary folder, files and links in it, and
// running a check in a child that has become nobody (common/child_process.h:
// permissions do not stop root, as which CI runs).
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/child_process.h"

namespace vfs_test {

class TempTree {
 public:
  // open_to_others: in the system's temporary folder, readable by all (the
  // run's own folder is closed to other users).
  explicit TempTree(bool open_to_others = false) {
    const char* base = std::getenv("TMPDIR");
    std::string folder = open_to_others ? std::string(base && *base ? base : "/tmp") : ::testing::TempDir();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string pattern = folder + "/tree_XXXXXX";
    if (::mkdtemp(pattern.data())) m_root = pattern;
    if (open_to_others) ::chmod(m_root.c_str(), 0755);
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::permissions(m_root, std::filesystem::perms::all, ignored);
    std::filesystem::remove_all(m_root, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return m_root; }
  std::string at(const std::string& relative) const { return m_root + "/" + relative; }
  std::string file(const std::string& relative, const std::string& bytes = "") const {
    const std::string path = at(relative);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string folder(const std::string& relative) const {
    const std::string path = at(relative);
    std::filesystem::create_directories(path);
    return path;
  }
  std::string link(const std::string& relative, const std::string& target) const {
    const std::string path = at(relative);
    std::filesystem::create_symlink(target, path);
    return path;
  }

 private:
  std::string m_root;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The check's exit code in a child that became nobody; -2 when that cannot
// be done here (not root, or nobody cannot reach the tree).
inline int run_as_nobody(const std::string& reachable, const std::function<int()>& check) {
  return ::run_as_nobody(reachable, X_OK, check);
}

}  // namespace vfs_test
