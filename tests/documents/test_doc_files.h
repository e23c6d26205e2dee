#pragma once
// What the tests that save documents into files share: text conversions,
// whole files read and written, and a fixture that registers the local
// and memory file systems and the export option classes and gives each
// test a folder of its own, removed after it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "documents/doc_export_options.h"
#include "foundation/core/qel_desc_str.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"

namespace doc_files {

namespace fs = std::filesystem;

inline std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }
inline QelDescStr text16(const std::string& text) { return QelDescStr(text.c_str(), -1, QelEncoding::utf8); }

inline std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class SavingFixture : public ::testing::Test {
 protected:
  // The folder is "<prefix><process>_<test name>" in the system's
  // temporary folder.
  explicit SavingFixture(const char* prefix) : m_prefix(prefix) {}
  void SetUp() override {
    register_local_file_system_plugin();
    register_special_file_system_plugin();
    register_document_export_options();
    dir = fs::temp_directory_path() / (m_prefix + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  static QxUrlPtr local(const fs::path& path) { return make_local_url(text16(path.string()), false); }

  fs::path dir;

 private:
  std::string m_prefix;
};

}  // namespace doc_files
