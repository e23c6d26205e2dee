/*
 * Forwards the menu interface to a wxMenu it only refers to, so that menu must outlive the
 * adapter. Positions are checked against the current count first: reads past the end give false or
 * an empty label, changes do nothing, and insertions go to the end.
 */
#include "gui/widgets/gui_menu_adapter.h"

#include <wx/menu.h>

#include "foundation/core/qel_desc_str.h"

uint32_t QxMenuAdapter::item_count() const { return static_cast<uint32_t>(m_menu.GetMenuItemCount()); }

bool QxMenuAdapter::is_separator(uint32_t position) const {
  const wxMenuItem* item = position < item_count() ? m_menu.FindItemByPosition(position) : nullptr;
  return item && item->IsSeparator();
}

// Destroy also deletes the item, and later items move down by one.
void QxMenuAdapter::delete_item(uint32_t position) {
  if (position < item_count()) m_menu.Destroy(m_menu.FindItemByPosition(position));
}

void QxMenuAdapter::insert_check_item(uint32_t position, int32_t id, const QelDescStr& text, const QelDescStr& help) {
  if (position > item_count()) position = item_count();
  // The text as it is: an "&" is no mnemonic here.
  wxString label = text.to_wx_string();
  // "R&D" is stored as "R&&D", and get_label gives "R&D" again.
  label.Replace(wxS("&"), wxS("&&"));
  m_menu.InsertCheckItem(position, id, label, help.to_wx_string());
}

void QxMenuAdapter::insert_separator(uint32_t position) {
  if (position > item_count()) position = item_count();
  m_menu.InsertSeparator(position);
}

void QxMenuAdapter::enable(int32_t id, bool on) {
  // wxMenu::Enable asserts on an unknown identifier, hence the lookup.
  if (m_menu.FindItem(id)) m_menu.Enable(id, on);
}

bool QxMenuAdapter::is_check_item(uint32_t position) const {
  const wxMenuItem* item = position < item_count() ? m_menu.FindItemByPosition(position) : nullptr;
  return item && item->IsCheckable();
}

QelDescStr QxMenuAdapter::get_label(uint32_t position) const {
  const wxMenuItem* item = position < item_count() ? m_menu.FindItemByPosition(position) : nullptr;
  return item ? QelDescStr(item->GetItemLabelText()) : QelDescStr();
}

void QxMenuAdapter::check(uint32_t position, bool on) {
  wxMenuItem* item = position < item_count() ? m_menu.FindItemByPosition(position) : nullptr;
  // Check is meant for checkable items only.
  if (item && item->IsCheckable()) item->Check(on);
}
