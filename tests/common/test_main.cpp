// Test entry point shared by every test program: starts wxWidgets' base
// library first, since the error registry and the encoding cache live in wx
// modules that exist only between their OnInit and OnExit.
//
// Each run gets a temporary folder of its own, which GoogleTest's TempDir()
// answers: two builds running the same test at once must not write, read and
// remove each other's files. The folder goes when the run ends.
#include <gtest/gtest.h>
#include <wx/init.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string own_folder;
  if (std::getenv("TEST_TMPDIR") == nullptr) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bivane_test_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      own_folder = pattern;
      setenv("TEST_TMPDIR", own_folder.c_str(), 1);
    }
  }
  int status = 2;
  {
    wxInitializer wx;
    if (wx.IsOk()) status = RUN_ALL_TESTS();
  }
  if (!own_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(own_folder, ignored);
  }
  return status;
}
