#pragma once
// A stand-in for the main window as the application sees it, over a test's
// frame: its window, the selected page's user interface (may be null) and
// a count of log warnings shown; everything else does nothing. For the GUI
// test programs (they link the GUI library).
#include <wx/frame.h>

#include <vector>

#include "gui/app/gui_main_frame.h"

namespace gui_test {

class StandInMainFrame final : public IQxGuiMainFrame {
 public:
  explicit StandInMainFrame(wxFrame* window, VqUserInterface* page = nullptr) : m_window(window), m_page(page) {}
  QelError show_document(QxBvDocument*, int32_t, int32_t&, void*) override { return QelError(QEL_OK); }
  void refresh() override {}
  wxWindow* window() override { return m_window; }
  QelError open_documents(const std::vector<QelSmartPtr<QxBivaneDocument>>&, QelSmartPtr<QxBivaneDocument>) override {
    return QelError(QEL_OK);
  }
  VqLogWindow* logs_pane() override { return nullptr; }
  wxWindow* selected_page() override { return m_page ? m_window : nullptr; }
  VqUserInterface* selected_page_interface() override { return m_page; }
  void show_log_warning() override { ++warnings; }
  bool has_single_empty_page() override { return false; }
  void open_comparison_dialog() override {}
  int warnings = 0;

 private:
  wxFrame* m_window;
  VqUserInterface* m_page;
};

}  // namespace gui_test
