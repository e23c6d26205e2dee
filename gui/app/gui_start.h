#pragma once
// The application's GUI start (QxBivaneApp::set_gui_start), registered by
// qx_install_gui: the awaker, messages and questions on, the clipboard's
// text hooks, the resources (start-up fails without them), the exit code 1 while a merge is open, the
// main frame from the main window's factory with the documents in its
// pages, the interface bound to its logs pane, the frame shown; then,
// without a start-up script, the shell extension's switch, the tip of the
// day and the update check; the start-up scripts inside a temporary event
// loop between begin_work and end_work; and the open-comparison dialog on
// a single empty page. What cannot be shown before the frame exists goes
// to standard error.
#include <vector>

#include <wx/evtloop.h>

#include "foundation/core/qel_smart_ptr.h"

class QxBivaneApp;
class QxBivaneDocument;

bool qx_gui_start(QxBivaneApp& app, QelSmartPtr<QxBivaneDocument> document,
                  std::vector<QelSmartPtr<QxBivaneDocument>> documents);

// Lets start-up scripts run modal windows before the main loop exists: on
// the main thread without an active loop it makes one and makes it active,
// and removes it again at its end; otherwise it does nothing.
class TemporaryEventLoop {
 public:
  TemporaryEventLoop();
  ~TemporaryEventLoop();
  TemporaryEventLoop(const TemporaryEventLoop&) = delete;
  TemporaryEventLoop& operator=(const TemporaryEventLoop&) = delete;
  bool made() const { return m_loop != nullptr; }

 private:
  wxEventLoopBase* m_loop = nullptr;
};
