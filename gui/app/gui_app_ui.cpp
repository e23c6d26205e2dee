#include "gui/app/gui_app_ui.h"

#include "app/app_application_services.h"
#include "gui/app/gui_main_frame.h"

IQxGuiMainFrame* QxBivaneAppGui::gui_frame() const {
  return m_app ? dynamic_cast<IQxGuiMainFrame*>(m_app->get_main_frame()) : nullptr;
}

void QxBivaneAppGui::set_status(const wxString& text, bool log) {
  if (IQxGuiMainFrame* frame = gui_frame())
    if (VqUserInterface* page = frame->selected_page_interface()) page->set_status(text, log);
}

void QxBivaneAppGui::flush_log() {
  if (IQxGuiMainFrame* frame = gui_frame())
    if (VqUserInterface* page = frame->selected_page_interface(); page && page != this) page->flush_log();
  VqProgressUserInterface::flush_log();
}

wxWindow* QxBivaneAppGui::get_parent_window() { return m_app ? m_app->get_parent_window() : nullptr; }

IQxMainFrame* QxBivaneAppGui::get_frame() { return m_app ? m_app->get_main_frame() : nullptr; }

void QxBivaneAppGui::show_log_warning() {
  if (IQxGuiMainFrame* frame = gui_frame()) frame->show_log_warning();
}
