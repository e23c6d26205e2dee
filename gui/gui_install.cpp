/*
 * Adapts the toolkit's fonts, clipboard objects, file dialog and popup menus to the plain
 * functions and factories that the lower libraries call through hooks. Small local functions do
 * the adapting, and the installer at the end hands them over together with functions from other
 * GUI sources. Control comes back through a hook when a library needs the toolkit, so errors leave
 * these functions as result values or script failures.
 */
#include "gui/gui_install.h"

#include <wx/dataobj.h>
#include <wx/filedlg.h>
#include <wx/settings.h>

#include "app/app_application.h"
#include "app/app_application_services.h"
#include "app/app_browser.h"
#include "app/app_script_object.h"
#include "documents/doc_export_options.h"
#include "documents/doc_realize.h"
#include "foundation/core/qel_error_codes.h"
#include "gui/app/gui_app_ui.h"
#include "gui/app/gui_help.h"
#include "gui/app/gui_main_frame.h"
#include "gui/app/gui_save_dialog.h"
#include "gui/app/gui_start.h"
#include "gui/main/gui_main_window.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/widgets/gui_helpers.h"
#include "gui/widgets/gui_script_popup.h"
#include "script/qel_raise_failure.h"
#include "options/sets/options_all_documents.h"

namespace {

// Answers 0 when the toolkit has no valid default font, so a caller must be ready for that size.
int32_t gui_font_size() {
  const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  return font.IsOk() ? font.GetPointSize() : 0;
}

// The object is made with new and nothing here deletes it, so it passes to whoever asked for it.
wxDataObject* make_clipboard_text(const QelDescStr& text) { return new wxTextDataObject(text.to_wx_string()); }

QelError clipboard(wxDataObject* data, bool owned) { return put_on_clipboard(data, owned); }

std::unique_ptr<IQxHelpController> make_help_controller() { return std::make_unique<QxHelpController>(); }

std::unique_ptr<VqUserInterface> make_user_interface(QxBivaneAppServices& services) {
  return std::make_unique<QxBivaneAppGui>(&services);
}

// An empty path is how wxFileSelector reports a cancelled dialog. It becomes QEL_ERR_CANCELED and
// leaves chosen untouched, so check the result before using the path.
QelSavedError choose_file_to_save(const QelDescStr& title, const QelDescStr& default_extension,
                                  const QelDescStr& wildcard, wxWindow* parent, QelDescStr& chosen) {
  const wxString path = wxFileSelector(title.to_wx_string(), wxString(), wxString(), default_extension.to_wx_string(),
                                       wildcard.to_wx_string(), wxFD_SAVE | wxFD_OVERWRITE_PROMPT, parent);
  if (path.empty()) return QelSavedError(QelError(QEL_ERR_CANCELED));
  chosen = QelDescStr(path);
  return QelSavedError(QelError(QEL_OK));
}

// Application.popup_menu: over the main frame's window at the mouse.
int32_t script_popup_menu(QxBivaneAppServices& app, QelScriptableObject* description, QelInterpretStack& stack) {
  // The cast gives null for a missing main frame as well as for one of another type. Both cases,
  // and a frame without a window, end in the script failure below.
  auto* frame = dynamic_cast<IQxGuiMainFrame*>(app.get_main_frame());
  wxWindow* window = frame ? frame->window() : nullptr;
  int32_t code = 0;
  if (!window)
    return qel_raise_failure(code, stack,
                             QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"popup menus need the main window")));
  QelWxScriptingPopupHelper helper;
  // The mouse position comes in screen coordinates, while the menu is placed relative to the
  // window, hence the conversion.
  return helper.build_and_popup(window, nullptr, description, stack, QelWxScriptingPopupHelper::kMacroBaseId,
                                window->ScreenToClient(wxGetMousePosition()),
                                QelDescStr(QelWxScriptingPopupHelper::kMacroTitle).to_wx_string());
}

}  // namespace

// main calls this before qx_program_main, so the hooks are set when the program starts. The
// results of the setters cast to void are dropped.
void qx_install_gui() {
  (void)qx_set_script_popup_menu_hook(script_popup_menu);
  qx_set_gui_font_size_hook(gui_font_size);
  qx_set_clipboard_text_maker(make_clipboard_text);
  (void)QxBivaneAppServices::set_clipboard_hook(clipboard);
  (void)QxBivaneAppServices::set_help_controller_factory(make_help_controller);
  set_browser_failure_hook(show_browser_failure_box);
  (void)QxBivaneAppServices::set_user_interface_factory(make_user_interface);
  qx_set_file_selector(choose_file_to_save);
  QxBivaneDocumentStatusExportOptions::set_save_dialog(qx_choose_status_file);
  qx_register_text_viewers();
  qx_register_text_coordinator();
  (void)QxBivaneApp::set_gui_start(qx_gui_start);
  qx_register_main_window();
}
