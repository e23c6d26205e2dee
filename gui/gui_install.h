#pragma once
// The GUI library's start: every hook through which the libraries below
// reach the toolkit's GUI, registered once before the application starts
// (bivane-gui's entry, gui/main.cpp, and the GUI test programs):
//   - the GUI font's point size for option sets without a font
//     (qx_set_gui_font_size_hook, options/sets/options_all_documents.h);
//   - the clipboard's text objects of realize (qx_set_clipboard_text_maker,
//     documents/doc_realize.h): a wxTextDataObject;
//   - the application services' clipboard (QxBivaneAppServices::
//     set_clipboard_hook): put_on_clipboard (gui/widgets/gui_helpers.h);
//   - the help controller the services make at start
//     (QxBivaneAppServices::set_help_controller_factory): QxHelpController
//     (gui/app/gui_help.h);
//   - the browser launch's failure box (set_browser_failure_hook,
//     app/app_browser.h): show_browser_failure_box;
//   - the application's user interface in a run with windows
//     (QxBivaneAppServices::set_user_interface_factory): QxBivaneAppGui
//     (gui/app/gui_app_ui.h);
//   - realize's save dialog (qx_set_file_selector): the toolkit's file
//     dialog;
//   - the comparison status's save dialog (QxBivaneDocumentStatusExportOptions::
//     set_save_dialog): qx_choose_status_file (gui/app/gui_save_dialog.h);
//   - the GUI start (QxBivaneApp::set_gui_start): qx_gui_start
//     (gui/app/gui_start.h), whose main frame comes from the main window's
//     factory (gui/app/gui_main_frame.h).
// Later parts of the GUI add theirs here.
void qx_install_gui();
