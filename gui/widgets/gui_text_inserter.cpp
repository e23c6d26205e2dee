/*
 * Offers propositions in a popup menu and writes the chosen one into the target. Losing the focus
 * makes the target's selection be recorded, the click builds the menu, and the menu event leads to
 * choose, which refreshes the recorded selection, computes the replacement and edits the target.
 * Menu identifiers are offsets into the caller's proposition array, so the array and its count
 * must not change between building the menu and handling the choice.
 */
#include "gui/widgets/gui_text_inserter.h"

#include <wx/combobox.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include <memory>

#include "foundation/core/qel_translate.h"

wxIMPLEMENT_DYNAMIC_CLASS(VqTextInserterButton, wxBitmapButton);

wxBEGIN_EVENT_TABLE(VqTextInserterButton, wxBitmapButton)
  EVT_BUTTON(wxID_ANY, VqTextInserterButton::OnButton)
  EVT_MENU(wxID_ANY, VqTextInserterButton::OnMenu)
wxEND_EVENT_TABLE()

namespace {

// Menu texts show an ampersand itself, not as a mnemonic.
wxString doubled_ampersands(const wxString& text) {
  // "R&D" becomes "R&&D", which the menu shows as "R&D".
  wxString out(text);
  out.Replace(wxS("&"), wxS("&&"));
  return out;
}

// Between an item's text and its description (an em space each side of
// two).
const wxString kDescriptionGap = wxString::FromUTF8("\u2003\u2003");

// The target's text operations (text controls and combo boxes alike).
wxTextEntry* entry_of(wxWindow* target) {
  // Each control type reaches wxTextEntry by its own base, hence two casts. A null target or
  // another kind of window gives null, on which the callers do nothing.
  if (auto* text = dynamic_cast<wxTextCtrl*>(target)) return text;
  if (auto* combo = dynamic_cast<wxComboBox*>(target)) return combo;
  return nullptr;
}

}  // namespace

// The binding holds a pointer to this button, so a target that outlives the button must be
// released from it.
VqTextInserterButton::~VqTextInserterButton() {
  // A target destroyed first has taken its bindings with it.
  if (m_target) m_target->Unbind(wxEVT_KILL_FOCUS, &VqTextInserterButton::on_target_kill_focus, this);
}

void VqTextInserterButton::SetTarget(wxWindow* target) {
  // The old target is unbound before m_target changes; setting the same target twice therefore
  // leaves one binding, and null just detaches.
  if (m_target) m_target->Unbind(wxEVT_KILL_FOCUS, &VqTextInserterButton::on_target_kill_focus, this);
  m_target = target;
  m_selection.forget();
  if (m_target) m_target->Bind(wxEVT_KILL_FOCUS, &VqTextInserterButton::on_target_kill_focus, this);
}

void VqTextInserterButton::set_propositions(const SVqTextProposition* propositions, uint32_t count) {
  m_propositions = propositions;
  // A null array forces the count to zero, so the loops and index checks never reach into it.
  m_count = propositions ? count : 0;
}

void VqTextInserterButton::set_help(const QelDescStr& label, const SVqHelpReference& help) {
  m_helpLabel = label;
  m_help = help;
}

QelDescStr VqTextInserterButton::do_replacement(const QelDescStr& text, const QelDescStr& selection_template,
                                                const QelDescStr& selected, int64_t& inserted_length) {
  return qx_text_insertion(text, selection_template, selected, inserted_length);
}

wxMenu* VqTextInserterButton::build_menu() const {
  auto menu = std::make_unique<wxMenu>();
  // Separators use up an index too, which keeps identifiers equal to array positions. Of three
  // propositions with the second a separator, the items get 5999 and 6001, and help gets 6002.
  for (uint32_t i = 0; i < m_count; ++i) {
    const SVqTextProposition& proposition = m_propositions[i];
    if (proposition.description.is_empty()) {
      menu->AppendSeparator();
      continue;
    }
    // Translated in the foundation's domain.
    QelDescStr key(proposition.description.to_wx_string(), QelEncoding::utf16);
    const char16_t* units = key.wc_str();
    const wxString description = units ? qel_translate(units).to_wx_string() : key.to_wx_string();
    menu->Append(kFirstItemId + static_cast<int>(i),
                 doubled_ampersands(proposition.text.to_wx_string()) + kDescriptionGap + description);
  }
  if (m_help.is_set()) {
    menu->AppendSeparator();
    menu->Append(kFirstItemId + static_cast<int>(m_count), doubled_ampersands(m_helpLabel.to_wx_string()));
  }
  return menu.release();
}

void VqTextInserterButton::OnButton(wxCommandEvent&) {
  std::unique_ptr<wxMenu> menu(build_menu());
  // The menu is deleted once PopupMenu has returned.
  PopupMenu(menu.get(), ScreenToClient(wxGetMousePosition()));
}

void VqTextInserterButton::OnMenu(wxCommandEvent& event) { choose(event.GetId()); }

// Hands the target's text end and current selection to the remembered selection; query is false on
// focus loss and true when a choice is being carried out.
void VqTextInserterButton::refresh_selection(bool query) {
  wxTextEntry* entry = entry_of(m_target.get());
  if (!entry) return;
  long from = 0;
  long to = 0;
  entry->GetSelection(&from, &to);
  m_selection.refresh(static_cast<int64_t>(entry->GetLastPosition()), from, to, query);
}

void VqTextInserterButton::on_target_kill_focus(wxFocusEvent& event) {
  refresh_selection(false);
  event.Skip();
}

void VqTextInserterButton::choose(int command_id) {
  const int index = command_id - kFirstItemId;
  // Help is tested first because its index equals the count, which the range check below would
  // reject.
  if (index == static_cast<int>(m_count)) {
    (void)display_help(m_help);
    return;
  }
  if (index < 0 || index >= static_cast<int>(m_count)) return;
  wxTextEntry* entry = entry_of(m_target.get());
  if (!entry) return;
  refresh_selection(true);
  const long from = static_cast<long>(m_selection.from);
  const long to = static_cast<long>(m_selection.to);
  const SVqTextProposition& proposition = m_propositions[index];
  const QelDescStr selected(entry->GetRange(from, to), QelEncoding::utf16);
  int64_t units = 0;
  const wxString replacement =
      do_replacement(proposition.text, proposition.selection_template, selected, units).to_wx_string();
  // Positions in the control count characters.
  const long length = static_cast<long>(replacement.length());
  entry->Replace(from, to, replacement);
  // The focus comes first, since gaining it can change the selection in some toolkits; the caret
  // and selection are set afterwards.
  m_target->SetFocus();
  entry->SetInsertionPoint(from + length);
  // A replaced selection stays selected at its new length: 2 to 5 replaced by five characters
  // becomes 2 to 7. A plain insertion only leaves the caret behind the new text.
  if (from != to) entry->SetSelection(from, from + length);
}
