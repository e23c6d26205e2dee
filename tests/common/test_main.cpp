// Test entry point shared by every test program: starts wxWidgets' base
// library first, since the error registry and the encoding cache live in wx
// modules that exist only between their OnInit and OnExit.
//
// Each run gets a temporary folder of its own, which GoogleTest's TempDir()
// answers: two builds running the same test at once must not write, read and
// remove each other's files. The folder goes when the run ends.
//
// The test programs of GUI libraries (built with BIVANE_TEST_GUI) start the
// GUI instead, on the display xvfb-run gives them (tests/common/xvfb_test_run);
// only listing the tests needs no display.
//
// A run split into shards (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) has chosen
// its tests before its environment is set up; the environment then drops
// the shard variables, so that a test that runs its own program again with
// a filter of one test (a child process of its own) runs that test instead
// of a shard of it, which may be none.
#include <gtest/gtest.h>
#include <wx/init.h>
#if BIVANE_TEST_GUI
#include <wx/app.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "common/unsharded_children.h"


#if BIVANE_TEST_GUI
#include "common/gui_leak_suppressions.h"

namespace {
class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// Starts the GUI library and the application object, runs the tests, ends both.
int run_gui_tests(int argc, char** argv) {
  if (::testing::GTEST_FLAG(list_tests)) {
    wxInitializer wx;
    return wx.IsOk() ? RUN_ALL_TESTS() : 2;
  }
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "the GUI could not start (no display?): run under xvfb-run\n");
    return 2;
  }
  int status = 2;
  if (wxTheApp->CallOnInit()) status = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return status;
}
}  // namespace
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new bivane_test::UnshardedChildren);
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
#if BIVANE_TEST_GUI
  status = run_gui_tests(argc, argv);
#else
  {
    wxInitializer wx;
    if (wx.IsOk()) status = RUN_ALL_TESTS();
  }
#endif
  if (!own_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(own_folder, ignored);
  }
  return status;
}
