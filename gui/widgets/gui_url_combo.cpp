/*
 * Keeps a URL object and the text standing for it in step while the user edits, picks, pastes or
 * moves the focus. Handlers and setters change the held URL, the display text and the modified
 * flag, and GetUrl reads all three to decide between handing out the held object and parsing the
 * text. Text the control sets itself goes through show_text, which leaves the modified flag to its
 * caller. The clipboard commands try the URL format first and let the event go on to the toolkit
 * when they answer false.
 */
#include "gui/widgets/gui_url_combo.h"

#include <wx/clipbrd.h>

#include "foundation/core/qel_error.h"
#include "vfs/gui/vfs_mru_window.h"
#include "vfs/gui/vfs_url_data_object.h"
#include "vfs/vfs_registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(VqUrlComboBox, wxComboBox);

wxBEGIN_EVENT_TABLE(VqUrlComboBox, wxComboBox)
  EVT_SET_FOCUS(VqUrlComboBox::OnSetFocus)
  EVT_KILL_FOCUS(VqUrlComboBox::OnKillFocus)
  EVT_MENU(wxID_COPY, VqUrlComboBox::OnCopy)
  EVT_MENU(wxID_CUT, VqUrlComboBox::OnCut)
  EVT_MENU(wxID_PASTE, VqUrlComboBox::OnPaste)
  EVT_TEXT(wxID_ANY, VqUrlComboBox::OnText)
  EVT_COMBOBOX(wxID_ANY, VqUrlComboBox::OnSelect)
wxEND_EVENT_TABLE()

namespace {

wxString display_string_of(const IQxDCVFSUrl* url) {
  QelDescStr text;
  if (url) url->get_display_string(text);
  return text.to_wx_string();
}

}  // namespace

VqUrlComboBox::VqUrlComboBox(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& position,
                             const wxSize& size, long style, const wxValidator& validator, const wxString& name)
    : wxComboBox(parent, id, value, position, size, 0, nullptr, style, validator, name) {}

void VqUrlComboBox::show_text(const wxString& text) {
  m_settingText = true;
  ChangeValue(text);
  m_settingText = false;
}

void VqUrlComboBox::SetUrl(IQxDCVFSUrl* url, const QelDescStr& text) {
  if (url != m_url.get()) m_url = url;
  m_displayText = text;
  if (!text.is_empty()) {
    show_text(text.to_wx_string());
  } else if (m_url) {
    const wxString shown = display_string_of(m_url.get());
    // The derived text is stored as the display text too, because GetUrl detects a change by
    // comparing the control's text with it.
    m_displayText = QelDescStr(shown, QelEncoding::utf16);
    show_text(shown);
  } else {
    show_text(wxString());
  }
  m_modified = false;
}

QxUrlPtr VqUrlComboBox::GetUrl() {
  const wxString text = GetValue();
  // The comparison catches a text that differs without m_modified having been set. A disabled
  // control skips it, so there only a flag set earlier leads to parsing.
  if (IsEnabled() && text != m_displayText.to_wx_string()) {
    const SQxBivaneRecentUrl* first = m_mru ? m_mru->first() : nullptr;
    if (!m_url && first && first->url && display_string_of(first->url.get()) == text) {
      m_url = first->url;
      m_modified = false;
    } else {
      m_modified = true;
    }
  }
  if (!m_modified) return m_url;
  if (text.empty()) return QxUrlPtr();
  QxUrlPtr made;
  const QelError error = try_create_url_from_string(m_url.get(), QelDescStr(text, QelEncoding::utf16), made);
  // Codes up to 999 are not thrown, and whatever the call left in made is answered, possibly null.
  if (error.code() > 999) throw error;
  return made;
}

void VqUrlComboBox::update_url() {
  // GetUrl has to run before the display text is renewed, since it compares against the old one.
  // If it throws, the held URL and the display text stay as they were.
  m_url = GetUrl();
  if (IsEnabled()) m_displayText = QelDescStr(GetValue(), QelEncoding::utf16);
  m_modified = false;
}

void VqUrlComboBox::set_mru(const QxRecentUrlList* list) {
  m_mru = list;
  if (m_mru) refill_from_mru();
}

void VqUrlComboBox::refill_from_mru() {
  if (!m_mru) return;
  // Filling the items leaves the text as it is.
  const wxString text = GetValue();
  // Text events raised while the list is filled could reach OnText and set the flag, so it is
  // saved here and put back after the text.
  const bool modified = m_modified;
  fill_window(*m_mru, this);
  show_text(text);
  m_modified = modified;
}

void VqUrlComboBox::OnText(wxCommandEvent& event) {
  if (!m_settingText) m_modified = true;
  event.Skip();
}

void VqUrlComboBox::OnSelect(wxCommandEvent& event) {
  const int index = event.GetSelection();
  // The sign test comes before the cast, since a selection of -1 would otherwise turn into a huge
  // unsigned index.
  if (index >= 0 && static_cast<unsigned>(index) < GetCount()) {
    const auto* entry = static_cast<const SQxBivaneRecentUrl*>(GetClientData(static_cast<unsigned>(index)));
    // m_modified is left alone, so if it is set GetUrl parses the text with the newly picked URL
    // as reference.
    if (entry && entry->url && entry->url.get() != m_url.get()) m_url = entry->url;
  }
  event.Skip();
}

void VqUrlComboBox::OnSetFocus(wxFocusEvent& event) {
  if (!m_modified && !m_displayText.is_empty() && m_url) {
    show_text(display_string_of(m_url.get()));
    m_modified = false;
  }
  SelectAll();
  event.Skip();
}

void VqUrlComboBox::OnKillFocus(wxFocusEvent& event) {
  // A modified text stays visible as typed; replacing it with the display text would lose the
  // user's edit.
  if (!m_modified && !m_displayText.is_empty()) {
    show_text(m_displayText.to_wx_string());
    m_modified = false;
  }
  SetSelection(0, 0);
  event.Skip();
}

// Fills from and to even when it answers null. Unlike GetUrl it turns codes above 999 into null
// instead of throwing, so that copying falls back to plain text.
QxUrlPtr VqUrlComboBox::url_under_selection(long& from, long& to) {
  GetSelection(&from, &to);
  if (from != 0) return QxUrlPtr();
  // The held URL's own text, unchanged: the held object, with every
  // setting (a URL made again from its text keeps only what the plug-in's
  // derive_url carries over).
  const wxString selected = GetRange(0, to);
  if (!m_modified && m_url && selected == display_string_of(m_url.get())) return m_url;
  QxUrlPtr made;
  const QelError error =
      try_create_url_from_string(m_url.get(), QelDescStr(selected, QelEncoding::utf16), made);
  if (error.code() > 999) return QxUrlPtr();
  return made;
}

bool VqUrlComboBox::copy_url(bool* placed) {
  if (placed) *placed = false;
  long from = 0;
  long to = 0;
  const QxUrlPtr url = url_under_selection(from, to);
  if (!url) return false;
  auto* data = new FSDCUrlDataObject;
  data->set_text(GetRange(from, to));
  data->add_url(url.get());
  if (wxTheClipboard->Open()) {
    // The clipboard owns the data from here on.
    const bool taken = wxTheClipboard->SetData(data);
    wxTheClipboard->Close();
    if (placed) *placed = taken;
  } else {
    delete data;
  }
  return true;
}

bool VqUrlComboBox::cut_url() {
  long from = 0;
  long to = 0;
  GetSelection(&from, &to);
  bool placed = false;
  if (!copy_url(&placed)) return false;
  // The text goes only once the clipboard holds it.
  if (placed) Replace(from, to, wxString());
  return true;
}

bool VqUrlComboBox::paste_url() {
  long from = 0;
  long to = 0;
  GetSelection(&from, &to);
  // The selection is tested first, so the clipboard is not opened, and needs no closing, for a
  // paste left to the toolkit.
  if (from != 0 || !wxTheClipboard->Open()) return false;
  FSDCUrlDataObject data;
  const bool got = wxTheClipboard->IsSupported(fsdc_url_data_format()) && wxTheClipboard->GetData(data);
  wxTheClipboard->Close();
  if (!got || data.get_urls().count() == 0) return false;
  const QxUrlPtr url = data.get_urls().head()->value;
  const wxString text = GetValue();
  // The pasted URL is held even when it lands in other text, where it becomes the reference for
  // GetUrl's parsing.
  m_url = url;
  const wxString joined =
      wxString::Format("%s%s%s", text.Mid(0, static_cast<size_t>(from)), display_string_of(url.get()),
                       text.Mid(static_cast<size_t>(to)));
  show_text(joined);
  // The whole text replaced stands for the pasted URL, which GetUrl then
  // answers as it is; a URL pasted into other text is a change to parse.
  if (from == 0 && to >= static_cast<long>(text.length())) {
    m_displayText = QelDescStr(joined, QelEncoding::utf16);
    m_modified = false;
  } else {
    m_modified = true;
  }
  SelectAll();
  return true;
}

void VqUrlComboBox::OnCopy(wxCommandEvent& event) {
  if (!copy_url()) event.Skip();
}

void VqUrlComboBox::OnCut(wxCommandEvent& event) {
  if (!cut_url()) event.Skip();
}

void VqUrlComboBox::OnPaste(wxCommandEvent& event) {
  if (!paste_url()) event.Skip();
}
