// The start of every GUI test program: GoogleTest, a temporary folder of
// the run's own (TEST_TMPDIR, removed at the end), the GUI toolkit on the
// display xvfb-run gives (tests/common/xvfb_test_run), the application
// services over a temporary HOME, and the GUI library's hooks; then the
// tests, and the services' end. Listing the tests needs no display.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/app_application_services.h"
#include "common/gui_leak_suppressions.h"
#include "common/unsharded_children.h"
#include "gui/gui_install.h"
#include "vfs/vfs_registry.h"

namespace {

// A toolkit assertion goes to standard error: the default handler's
// message box would wait for a click that never comes.
void print_assertion(const wxString& file, int line, const wxString& function, const wxString& condition,
                     const wxString& message) {
  std::fprintf(stderr, "%s:%d: %s: assertion \"%s\" failed: %s\n", static_cast<const char*>(file.utf8_str()),
               line, static_cast<const char*>(function.utf8_str()), static_cast<const char*>(condition.utf8_str()),
               static_cast<const char*>(message.utf8_str()));
}

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

int run_tests(int argc, char** argv, const std::string& own_folder) {
  wxSetAssertHandler(print_assertion);
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "the GUI could not start (no display?): run under tests/common/xvfb_test_run\n");
    return 2;
  }
  int status = 2;
  if (wxTheApp->CallOnInit()) {
    // As the application does: PNG screenshots and references, GIF
    // animations.
    wxInitAllImageHandlers();
    // The toolkit has read its settings from the HOME xvfb_test_run made;
    // the services read and write under a HOME of their own.
    const std::string home = own_folder + "/home";
    std::error_code ignored;
    std::filesystem::create_directories(home + "/.config", ignored);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    QxBivaneAppServices::set_windowless(false);
    auto services = std::make_unique<QxBivaneAppServices>();
    services->prepare_start();
    qx_install_gui();
    status = RUN_ALL_TESTS();
    services->shut_down();
    services->stop_thread_pool();
    services.reset();
    release_file_system_plugins();
    wxLog::DoCreateOnDemand();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new bivane_test::UnshardedChildren);
  if (::testing::GTEST_FLAG(list_tests)) {
    wxInitializer wx;
    return wx.IsOk() ? RUN_ALL_TESTS() : 2;
  }
  std::string own_folder;
  bool made = false;
  if (const char* given = std::getenv("TEST_TMPDIR"); given != nullptr && *given != '\0') {
    own_folder = given;
  } else {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bivane_gui_test_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return 2;
    own_folder = pattern;
    made = true;
    setenv("TEST_TMPDIR", own_folder.c_str(), 1);
  }
  const int status = run_tests(argc, argv, own_folder);
  if (made) {
    std::error_code ignored;
    std::filesystem::remove_all(own_folder, ignored);
  }
  return status;
}
