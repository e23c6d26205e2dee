// A shown main window over a temporary folder of the test's files: the
// set-up the window tests share. The window is the application's main
// window, so the event redirector finds its pages.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_application_services.h"
#include "documents/doc_kind.h"
#include "gui/main/gui_main_window.h"
#include "gui_common/gui_test.h"

namespace gui_test {

class MainWindowTest : public GuiTest {
 protected:
  // An emptied folder named after `folder` and this process, "out.txt" in it
  // as `out`, and the window at the given client size.
  void open_window(const std::string& folder, int width, int height) {
    qx_register_document_types();
    dir = std::filesystem::path(::testing::TempDir()) / (folder + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    out = (dir / "out.txt").string();
    frame = new QxBivaneMainFrame(*QxBivaneAppServices::get_instance(), false);
    frame->SetClientSize(width, height);
    QxBivaneAppServices::get_instance()->watch_main_frame(frame, frame);
    frame->Show();
    pump_until_idle();
  }
  void TearDown() override {
    if (frame) frame->Destroy();
    frame = nullptr;
    pump_until_idle();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    GuiTest::TearDown();
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path dir;
  std::string out;
  QxBivaneMainFrame* frame = nullptr;
};

}  // namespace gui_test
