/*
 * Fills an AUI toolbar with tools whose images are resource pictures picked by name and size, and
 * opens the menus that drop-down tools own. Tools added by identifier alone take their icon name
 * from the lookup and then go through add_tool_entry, which loads the bitmap, adds the tool and
 * keeps its menu under the identifier. The drop-down event later finds the menu by that
 * identifier. The lookup therefore has to be set before such tools are added, or they get no
 * image.
 */
#include "gui/main/gui_toolbar.h"

#include <wx/filesys.h>
#include <wx/log.h>
#include <wx/menu.h>

#include "app/app_application_services.h"
#include "documents/doc_document_type.h"

wxIMPLEMENT_CLASS(QxBvToolBar, wxAuiToolBar);

// clang-format off
wxBEGIN_EVENT_TABLE(QxBvToolBar, wxAuiToolBar)
  EVT_AUITOOLBAR_TOOL_DROPDOWN(wxID_ANY, QxBvToolBar::on_tool_dropdown)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// Tables are tried in list order and null entries are skipped. A command found with an empty icon
// does not end the search, so a later table can still supply the name.
wxString find_icon_in(const std::vector<const QxDocumentCommandTable*>& lookup, int32_t id) {
  for (const QxDocumentCommandTable* dictionary : lookup) {
    const SQxDocumentCommand* command = dictionary ? dictionary->find(id) : nullptr;
    if (command && !command->icon.is_empty()) return command->icon.to_wx_string();
  }
  return wxString();
}

}  // namespace

QxBvToolBar::QxBvToolBar(wxWindow* parent, int32_t icon_size)
    : wxAuiToolBar(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0), m_icon_size(icon_size) {
  SetToolBitmapSize(wxSize(icon_size, icon_size));
  // With wxWidgets set to send update events only to windows that ask for them, the tools would
  // not be enabled or ticked without this style.
  SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_UI_UPDATES);
}

QxBvToolBar::~QxBvToolBar() = default;

void QxBvToolBar::set_icon_size(int32_t size) {
  m_icon_size = size;
  // The suffix is built from the size on demand, so it is dropped here and the next load_icon
  // makes the new one. Tools already added keep their bitmaps until set_tool_icon is called for
  // them.
  m_icon_suffix.clear();
  SetToolBitmapSize(wxSize(size, size));
}

wxBitmap QxBvToolBar::load_icon(const wxString& icon_name) {
  // At size 24 the suffix is "-24.png", so the name "open" loads "open-24.png". An empty name or a
  // failed load gives an invalid bitmap, not an error.
  if (m_icon_suffix.empty()) m_icon_suffix = wxString::Format(wxS("-%d.png"), m_icon_size);
  wxImage image;
  if (icon_name.empty() || !load_resource_image(icon_name + m_icon_suffix, image)) return wxBitmap();
  return wxBitmap(image);
}

wxString QxBvToolBar::find_icon_name(int32_t id) const {
  return m_icon_lookup ? find_icon_in(*m_icon_lookup, id) : wxString();
}

void QxBvToolBar::add_tool_entry(int32_t id, const wxString& label, const wxString& icon_name, bool check,
                                 wxMenu* menu, const wxString& short_help, const wxString& long_help, bool radio) {
  const wxBitmap bitmap = load_icon(icon_name);
  const wxString status = long_help.empty() ? short_help : long_help;
  const wxItemKind kind = check ? wxITEM_CHECK : radio ? wxITEM_RADIO : wxITEM_NORMAL;
  AddTool(id, label, bitmap, wxNullBitmap, kind, short_help, status, nullptr);
  // The tool has to exist before its arrow can be set, so this follows AddTool. The toolbar takes
  // the bare pointer over, and the caller must not delete the menu.
  if (menu) {
    SetToolDropDown(id, true);
    m_drop_down_menus[id].reset(menu);
  }
}

void QxBvToolBar::add_tool(int32_t id, int32_t kind, const wxString& short_help, const wxString& long_help) {
  add_tool_entry(id, wxString(), find_icon_name(id), kind == 1, nullptr, short_help, long_help, kind == 2);
}

void QxBvToolBar::add_tool_with_menu(int32_t id, const wxString& label, bool check, wxMenu* menu,
                                     const wxString& short_help, const wxString& long_help) {
  add_tool_entry(id, label, find_icon_name(id), check, menu, short_help, long_help, false);
}

void QxBvToolBar::set_tool_icon(int32_t id, const wxString& icon_name) {
  SetToolBitmap(id, load_icon(icon_name));
  Refresh(false);
}

wxMenu* QxBvToolBar::drop_down_menu(int32_t id) const {
  const auto found = m_drop_down_menus.find(id);
  return found != m_drop_down_menus.end() ? found->second.get() : nullptr;
}

void QxBvToolBar::on_tool_dropdown(wxAuiToolBarEvent& event) {
  // Only a click on the arrow opens the menu. A click on the tool's body, or a tool without a
  // menu, is skipped so that other handlers get the event.
  wxMenu* menu = event.IsDropDownClicked() ? drop_down_menu(event.GetId()) : nullptr;
  if (!menu) {
    event.Skip();
    return;
  }
  const wxRect rect = event.GetItemRect();
  PopupMenu(menu, rect.GetBottomLeft());
}

wxMenuItem* make_menu_item(wxMenu* menu, int32_t id, const wxString& label, const wxString& help,
                           const wxString& icon_name, const std::vector<const QxDocumentCommandTable*>& lookup) {
  auto* item = new wxMenuItem(menu, id, label, help, wxITEM_NORMAL, nullptr);
  const wxString name = icon_name.empty() ? find_icon_in(lookup, id) : icon_name;
  wxImage image;
  if (!name.empty() && load_resource_image(name + wxS("-16.png"), image)) item->SetBitmap(wxBitmap(image));
  return item;
}

void collect_tools(wxAuiToolBar* toolbar, std::map<int32_t, SAuiToolBarItemInToolBar>& tools) {
  if (!toolbar) return;
  for (size_t i = 0; i < toolbar->GetToolCount(); ++i) {
    wxAuiToolBarItem* item = toolbar->FindToolByIndex(static_cast<int>(i));
    // The map keeps a bare pointer to the toolbar's own item, so an entry is good only while that
    // tool stays in the toolbar.
    if (item && item->GetId() != -1) tools[item->GetId()] = {item, toolbar};
  }
}
