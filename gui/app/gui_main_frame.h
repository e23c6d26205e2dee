#pragma once
// The main frame as the application's GUI start and its user interface see
// it: one object, which the libraries below see as IQxMainFrame. The main
// window registers the factory that makes it (qx_set_main_frame_factory);
// without one the GUI start opens no window and start-up ends (the program
// has no main window to show yet).
#include <vector>

#include "documents/doc_interfaces.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"

class QxBivaneApp;
class QxBivaneDocument;
class VqLogWindow;
class VqUserInterface;
class wxWindow;

class IQxGuiMainFrame : public IQxMainFrame {
 public:
  virtual ~IQxGuiMainFrame() = default;
  // The frame's window: shown by the start, the parent of dialogs, the
  // window the application's interface binds to.
  virtual wxWindow* window() = 0;
  // Opens the documents in pages, then the prepared one (each with the
  // value -10). An error ends the start: the frame is destroyed and the
  // error written as the start's failure.
  [[nodiscard]] virtual QelError open_documents(const std::vector<QelSmartPtr<QxBivaneDocument>>& documents,
                              QelSmartPtr<QxBivaneDocument> document) = 0;
  // The logs pane, or null.
  virtual VqLogWindow* logs_pane() = 0;
  // The selected page, and the user interface of its coordinator; null
  // without a selected page.
  virtual wxWindow* selected_page() = 0;
  virtual VqUserInterface* selected_page_interface() = 0;
  // The status bar's log-warning indicator.
  virtual void show_log_warning() = 0;
  // Exactly one page, whose document has no active source.
  virtual bool has_single_empty_page() = 0;
  // The open-comparison dialog on the selected page.
  virtual void open_comparison_dialog() = 0;
};

// Makes the main frame (the application, the locked-interface flag, 0).
using QxMainFrameFactory = IQxGuiMainFrame* (*)(QxBivaneApp& app, bool locked_ui, int32_t flags);
// Returns the factory it replaces (null: none).
QxMainFrameFactory qx_set_main_frame_factory(QxMainFrameFactory factory) noexcept;
QxMainFrameFactory qx_main_frame_factory() noexcept;
