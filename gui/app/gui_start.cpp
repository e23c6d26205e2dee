#include "gui/app/gui_start.h"

#include <atomic>
#include <cstdio>

#include <wx/thread.h>
#include <wx/window.h>

#include "app/app_application.h"
#include "app/app_shell_extension.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_kind.h"
#include "documents/gui/doc_clipboard_gui.h"
#include "gui/app/gui_app_ui.h"
#include "gui/app/gui_help.h"
#include "gui/app/gui_main_frame.h"
#include "gui/app/gui_resources.h"
#include "options/settings/options_client_configuration.h"
#include "vfs/gui/vfs_local_browse.h"

namespace {

std::atomic<QxMainFrameFactory> g_main_frame_factory{nullptr};

// Before the frame exists nothing can be shown: the reason goes to
// standard error, as the command-line interface writes it.
void write_start_failure(const QelError& error) {
  const QelSavedError saved(error);
  std::fprintf(stderr, "%s\n", saved.get_message().to_wx_string().utf8_str().data());
}

}  // namespace

QxMainFrameFactory qx_set_main_frame_factory(QxMainFrameFactory factory) noexcept {
  return g_main_frame_factory.exchange(factory);
}

QxMainFrameFactory qx_main_frame_factory() noexcept { return g_main_frame_factory.load(); }

TemporaryEventLoop::TemporaryEventLoop() {
  if (!wxThread::IsMain() || wxEventLoopBase::GetActive()) return;
  m_loop = new wxEventLoop;
  wxEventLoopBase::SetActive(m_loop);
}

TemporaryEventLoop::~TemporaryEventLoop() {
  if (!m_loop) return;
  delete m_loop;
  wxEventLoopBase::SetActive(nullptr);
}

bool qx_gui_start(QxBivaneApp& app, QelSmartPtr<QxBivaneDocument> document,
                  std::vector<QelSmartPtr<QxBivaneDocument>> documents) {
  // 1, 2. (3 is the application's own: the product's names.) The local
  // file system browses with the toolkit's choosers from now on.
  // The command tables' XRC names resolve as the resources' from here: a
  // table built earlier would hold identifiers no menu item carries.
  const bool resolved = qx_register_xrc_ids();
  wxASSERT_MSG(resolved, "a command table was built before the GUI start");
  (void)resolved;
  app.start_awaker();
  register_local_file_system_browsing();
  VqUserInterface& ui = app.get_user_interface();
  ui.set_messages_enabled(true);
  ui.set_questions_enabled(true);
  // Copies of texts and imported patches go through the desktop's clipboard.
  qx_install_clipboard_text_hooks();
  // 4. The toolkit's drawing is not batched here: nothing to set.
  // 5.
  const QelError resources = qx_load_xrc_resources();
  if (qel_is_error(resources.code())) {
    write_start_failure(resources);
    return false;
  }
  // 6. A merge open in the window ends with 1 unless its result decides.
  if (document) {
    const int32_t kind = document->kind();
    if (!QxDocumentKind::is_read_only(kind) && !QxDocumentKind::is_single_source(kind)) app.set_gui_exit_code(1);
    else app.set_gui_exit_code(0);
  } else {
    app.set_gui_exit_code(0);
  }
  // 7.
  const QxMainFrameFactory factory = g_main_frame_factory.load();
  IQxGuiMainFrame* frame = factory ? factory(app, app.is_locked_ui(), 0) : nullptr;
  if (!frame) {
    // Until the main window registers its frame the program answers as
    // one without a GUI.
    write_start_failure(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"cannot open a window: this program has no GUI")));
    return false;
  }
  wxWindow* window = frame->window();
  app.set_main_frame(frame, window);
  // 8.
  const QelError opened = frame->open_documents(documents, document);
  if (qel_is_error(opened.code())) {
    app.set_main_frame(nullptr, nullptr);  // the window goes: nothing reaches it any more
    window->Destroy();
    write_start_failure(opened);
    return false;
  }
  // 9.
  if (auto* gui = dynamic_cast<VqProgressUserInterface*>(&ui)) gui->attach_log_window(frame->logs_pane());
  window->Show();
  app.SetTopWindow(window);
  QxClientConfiguration* configuration = app.get_client_configuration();
  (void)configuration->ensure_loaded(0);
  // 10.
  const bool has_script = app.has_start_script();
  if (!has_script) {
    SQxBivaneAppOptions& options = configuration->app_options();
    const bool wanted = options.enable_shell_extensions;
    const std::vector<QelDescStr> extensions =
        qx_wanted_shell_extensions(options.enabled_shell_extensions, options.want_home_dir_zephlor);
    if (!shell_extension_matches(&ui, wanted, extensions)) set_shell_extension_state(&ui, wanted, extensions);
    if (options.show_tip) show_tip_of_the_day(window, options.show_tip, options.last_tip);
    (void)app.check_for_updates_periodically(false);
  }
  // 11.
  {
    TemporaryEventLoop loop;
    ui.begin_work(0);
    (void)app.run_script_text(document.get());
    ui.end_work();
  }
  // 12.
  if (!has_script && configuration->app_options().default_workspace_content == 2 && frame->has_single_empty_page())
    frame->open_comparison_dialog();
  return true;
}
