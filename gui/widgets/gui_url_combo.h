#pragma once
// An editable combo box for the URL of a source or target. It holds the URL
// object the text stands for and a display text shown while it does not
// have the focus; with the focus it shows the URL's own display string, for
// the user to edit the whole URL. Until the user changes the text (the
// modified flag) GetUrl answers the held object unchanged, with its
// settings (a site's login, say), instead of parsing the text again. The
// drop-down list comes from a recent-URL list; cut, copy and paste of a
// selection that starts at 0 carry URL objects in the private URL format
// (FSDCUrlDataObject), so that a URL keeps its settings from one field to
// another; other selections are plain text, as the toolkit copies them.
#include <wx/combobox.h>

#include "foundation/core/qel_desc_str.h"
#include "vfs/vfs_mru.h"
#include "vfs/vfs_object_model.h"

class VqUrlComboBox : public wxComboBox {
 public:
  VqUrlComboBox() = default;
  VqUrlComboBox(wxWindow* parent, wxWindowID id, const wxString& value = wxString(),
                const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0,
                const wxValidator& validator = wxDefaultValidator,
                const wxString& name = wxASCII_STR(wxComboBoxNameStr));

  // The URL, and the text shown without the focus (empty: the URL's display
  // string); not modified.
  void SetUrl(IQxDCVFSUrl* url, const QelDescStr& text);
  // The held URL while the text is unchanged; a changed text parsed with the
  // held URL as reference (a code from 1000 up is thrown); null for an
  // empty changed text. The text equal to the display string of the first
  // recent URL, while none is held, takes that URL.
  QxUrlPtr GetUrl();
  // GetUrl's answer becomes the held URL (and, enabled, the text the
  // display text).
  void update_url();
  // The recent list (not owned, may be null) fills the drop-down items.
  void set_mru(const QxRecentUrlList* list);
  void refill_from_mru();

  bool is_modified() const { return m_modified; }
  const QelDescStr& display_text() const { return m_displayText; }
  IQxDCVFSUrl* current_url() const { return m_url.get(); }

  // The clipboard commands (the standard copy, cut and paste identifiers
  // reach them as menu commands); each answers whether it took the URL
  // road (else the toolkit's plain-text command runs). placed tells
  // whether the clipboard took the data (it may not open: then cut leaves
  // the text as it is).
  bool copy_url(bool* placed = nullptr);
  bool cut_url();
  bool paste_url();

 private:
  void OnSetFocus(wxFocusEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  void OnCopy(wxCommandEvent& event);
  void OnCut(wxCommandEvent& event);
  void OnPaste(wxCommandEvent& event);
  void OnText(wxCommandEvent& event);
  void OnSelect(wxCommandEvent& event);
  // The URL the selection from 0 names, or null.
  QxUrlPtr url_under_selection(long& from, long& to);
  void show_text(const wxString& text);

  QxUrlPtr m_url;
  QelDescStr m_displayText;
  bool m_modified = false;
  const QxRecentUrlList* m_mru = nullptr;
  // Set while the control changes its own text (no user change).
  bool m_settingText = false;

  wxDECLARE_DYNAMIC_CLASS(VqUrlComboBox);
  wxDECLARE_EVENT_TABLE();
};
