#pragma once
// The main window's toolbars: QxBvToolBar, an AUI toolbar whose tools take
// their images from the resource archive by the icon names of the command
// dictionaries ("<name>-<size>.png"), and whose drop-down tools own their
// menus; the image loader, the drop-down menus' items (always the 16-pixel
// images) and the collection of every tool by identifier.
#include <wx/aui/auibar.h>
#include <wx/bitmap.h>
#include <wx/image.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "gui/coordinators/gui_coordinator.h"
#include "gui/widgets/gui_helpers.h"

class QxDocumentCommandTable;
class wxMenu;
class wxMenuItem;

class QxBvToolBar : public wxAuiToolBar {
 public:
  using AutoMenuPtr = std::unique_ptr<wxMenu>;

  QxBvToolBar(wxWindow* parent, int32_t icon_size);
  ~QxBvToolBar() override;

  void set_icon_size(int32_t size);
  int32_t icon_size() const noexcept { return m_icon_size; }
  // Where icon names are looked up while the toolbar is filled (null: none).
  void set_icon_lookup(const std::vector<const QxDocumentCommandTable*>* lookup) noexcept { m_icon_lookup = lookup; }

  // kind: 0 normal, 1 check, 2 radio.
  void add_tool(int32_t id, int32_t kind, const wxString& short_help, const wxString& long_help);
  // With a menu the tool shows a drop-down arrow and owns the menu (one
  // held before for the identifier is deleted).
  void add_tool_with_menu(int32_t id, const wxString& label, bool check, wxMenu* menu, const wxString& short_help,
                          const wxString& long_help);
  void add_tool_entry(int32_t id, const wxString& label, const wxString& icon_name, bool check, wxMenu* menu,
                      const wxString& short_help, const wxString& long_help, bool radio);
  // The first non-empty icon name of the identifier in the lookup, or empty.
  wxString find_icon_name(int32_t id) const;
  // Reloads an existing tool's image.
  void set_tool_icon(int32_t id, const wxString& icon_name);
  // The drop-down menu of the tool, or null.
  wxMenu* drop_down_menu(int32_t id) const;

 private:
  wxBitmap load_icon(const wxString& icon_name);
  void on_tool_dropdown(wxAuiToolBarEvent& event);

  int32_t m_icon_size;
  const std::vector<const QxDocumentCommandTable*>* m_icon_lookup = nullptr;
  wxString m_icon_suffix;
  std::map<int32_t, AutoMenuPtr> m_drop_down_menus;

  wxDECLARE_CLASS(QxBvToolBar);
  wxDECLARE_EVENT_TABLE();
};

// An item of a drop-down menu: an empty icon name is looked up by the
// identifier in the list; a name found gives the item its 16-pixel image.
wxMenuItem* make_menu_item(wxMenu* menu, int32_t id, const wxString& label, const wxString& help,
                           const wxString& icon_name, const std::vector<const QxDocumentCommandTable*>& lookup);
// Every tool whose identifier is not -1; a later tool of an identifier
// replaces the earlier one.
void collect_tools(wxAuiToolBar* toolbar, std::map<int32_t, SAuiToolBarItemInToolBar>& tools);
