/*
 * Puts controls and measured widths on top of the toolkit's status bar. Two vectors run parallel
 * to the bar's fields, holding a control slot and an auto-size flag for each, and must change
 * length together with the field count. Layout does the work in a fixed order: it recomputes the
 * auto-sized widths, then fits the controls to the field rectangles, which depend on those widths.
 * The derived bar shows markup, plain text and animations through controls stored with
 * SetFieldControl, so they follow the same layout.
 */
#include "gui/widgets/gui_status_bar.h"

#include <wx/animate.h>
#include <wx/dcclient.h>
#include <wx/settings.h>

#include <memory>

#include "gui/widgets/gui_helpers.h"
#include "gui/widgets/gui_tml_static_text.h"

wxIMPLEMENT_DYNAMIC_CLASS(wxPanelStatusBar, wxStatusBar);
wxIMPLEMENT_CLASS(VqStatusBar, wxPanelStatusBar);

wxBEGIN_EVENT_TABLE(wxPanelStatusBar, wxStatusBar)
  EVT_SIZE(wxPanelStatusBar::OnSize)
wxEND_EVENT_TABLE()

wxPanelStatusBar::wxPanelStatusBar() : m_fieldControls(1, nullptr), m_autoSized(1, false) {}

// The base is constructed first, so GetFieldsCount already answers when the two vectors are sized
// from it.
wxPanelStatusBar::wxPanelStatusBar(wxWindow* parent, wxWindowID id, long style, const wxString& name)
    : wxStatusBar(parent, id, style, name), m_fieldControls(static_cast<size_t>(GetFieldsCount()), nullptr),
      m_autoSized(static_cast<size_t>(GetFieldsCount()), false) {}

wxPanelStatusBar::~wxPanelStatusBar() = default;  // the controls are children: they go with the bar

void wxPanelStatusBar::OnSize(wxSizeEvent& event) {
  Layout();
  // Skipping lets the base class handle the size event as well.
  event.Skip();
}

// Turns the content of auto-sized fields into fixed widths and leaves the others as they were.
// With three equal fields of which the middle one is auto-sized and 40 pixels wide in content, the
// widths become -1, 50, -1: the outer two share what remains.
void wxPanelStatusBar::auto_size_fields() {
  const int count = GetFieldsCount();
  std::vector<int> widths;
  std::unique_ptr<wxClientDC> dc;
  for (int i = 0; i < count; ++i) {
    if (static_cast<size_t>(i) >= m_autoSized.size() || !m_autoSized[i]) continue;
    // The widths and the device context are made at the first auto-sized field. A bar without one
    // leaves widths empty, and its widths are not touched.
    if (widths.empty()) {
      widths.resize(static_cast<size_t>(count), -1);
      if (!m_bSameWidthForAllPanes)
        for (int k = 0; k < count; ++k) widths[k] = GetStatusWidth(k);
      dc = std::make_unique<wxClientDC>(this);
      dc->SetFont(GetFont().IsOk() ? GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    }
    wxWindow* control = m_fieldControls[i];
    // The best size is measured, not the current one: Layout sets the current size from the field,
    // so using it would widen the field by the margin on each pass.
    const int content = control ? control->GetBestSize().x : dc->GetTextExtent(GetStatusText(i)).x;
    widths[i] = content + kAutoSizeMargin;
  }
  // The base version is called by name because the override calls Layout, which would come back
  // here without end.
  if (!widths.empty()) wxStatusBar::SetStatusWidths(count, widths.data());
}

bool wxPanelStatusBar::Layout() {
  auto_size_fields();
  for (int i = 0; i < GetFieldsCount() && static_cast<size_t>(i) < m_fieldControls.size(); ++i) {
    wxRect rect;
    if (m_fieldControls[i] && GetFieldRect(i, rect)) m_fieldControls[i]->SetSize(rect);
  }
  return true;
}

void wxPanelStatusBar::SetFieldsCount(int number, const int* widths) {
  if (number < 1) return;  // a bar keeps at least one field (the toolkit refuses fewer)
  const size_t count = static_cast<size_t>(number);
  // Shrinking from four fields to two deletes the controls of fields 2 and 3; deleting an empty
  // slot does nothing.
  for (size_t i = count; i < m_fieldControls.size(); ++i) delete m_fieldControls[i];
  m_fieldControls.resize(count, nullptr);
  m_autoSized.resize(count, false);
  wxStatusBar::SetFieldsCount(number, widths);
}

// Layout follows at once, so a width given here for an auto-sized field is replaced by its
// measured one.
void wxPanelStatusBar::SetStatusWidths(int n, const int widths_field[]) {
  wxStatusBar::SetStatusWidths(n, widths_field);
  Layout();
}

void wxPanelStatusBar::SetStatusStyles(int n, const int styles[]) { wxStatusBar::SetStatusStyles(n, styles); }

void wxPanelStatusBar::SetMinHeight(int height) { wxStatusBar::SetMinHeight(height); }

void wxPanelStatusBar::SetFieldControl(wxWindow* control, int field, bool delete_old) {
  if (!valid_field(field)) return;
  SetAutoLayout(true);
  wxWindow*& slot = m_fieldControls[field];
  // Storing the same control again must not delete it. With delete_old false the previous control
  // stays alive, but the bar no longer places it.
  if (delete_old && slot && slot != control) delete slot;
  slot = control;
  Layout();
}

wxWindow* wxPanelStatusBar::GetFieldControl(int field) const {
  return valid_field(field) ? m_fieldControls[field] : nullptr;
}

void wxPanelStatusBar::SetFieldStatusText(const wxString& text, int field) {
  if (!valid_field(field)) return;
  if (m_fieldControls[field])
    m_fieldControls[field]->SetLabel(text);
  else
    SetStatusText(text, field);
}

void wxPanelStatusBar::SetStatusFieldAutoSized(bool auto_sized, int field) {
  if (!valid_field(field) || m_autoSized[field] == auto_sized) return;
  m_autoSized[field] = auto_sized;
  // Switching the flag off leaves the last measured width in force until widths are set again.
  if (auto_sized) Layout();
}

bool wxPanelStatusBar::IsStatusFieldAutoSized(int field) const { return valid_field(field) && m_autoSized[field]; }

void wxPanelStatusBar::SpliceFields(int start, int end, int count, const int* widths, const int* styles,
                                    const bool* auto_sized) {
  const int old_count = GetFieldsCount();
  // An empty range (start equal to end) is allowed and inserts without removing.
  if (start < 0 || end < start || end >= old_count || count < 0) return;
  // With four fields, start 1, end 2 and count 3 this gives 3 + 1 + 2 = 6: field 0 stays, 1 to 3
  // are new, and the old fields 2 and 3 become 4 and 5.
  const int new_count = count + start + (old_count - end);
  std::vector<int> new_widths(static_cast<size_t>(new_count), -1);
  std::vector<int> new_styles(static_cast<size_t>(new_count), wxSB_NORMAL);
  std::vector<wxWindow*> new_controls(static_cast<size_t>(new_count), nullptr);
  std::vector<bool> new_auto(static_cast<size_t>(new_count), false);
  std::vector<wxString> tail_texts;
  // A bar of equal widths holds no widths of its own: its kept fields stay
  // variable (-1), as the new ones are.
  const bool equal_widths = m_bSameWidthForAllPanes;
  auto keep = [&](int from, int to) {
    new_widths[to] = equal_widths ? -1 : GetStatusWidth(from);
    new_styles[to] = GetStatusStyle(from);
    new_controls[to] = m_fieldControls[from];
    new_auto[to] = m_autoSized[from];
  };
  for (int i = 0; i < start; ++i) keep(i, i);
  for (int k = 0; k < count; ++k) {
    if (widths) new_widths[start + k] = widths[k];
    if (styles) new_styles[start + k] = styles[k];
    if (auto_sized) new_auto[start + k] = auto_sized[k];
  }
  // The tail's texts are read now, while the old indices still hold.
  for (int i = end; i < old_count; ++i) {
    keep(i, start + count + (i - end));
    tail_texts.push_back(GetStatusText(i));
  }
  for (int i = start; i < end; ++i) delete m_fieldControls[i];
  // Both vectors are replaced before the base changes its field count, so a layout set off by that
  // call finds controls and flags in their new places.
  m_fieldControls = std::move(new_controls);
  m_autoSized = std::move(new_auto);
  wxStatusBar::SetFieldsCount(new_count, new_widths.data());
  wxStatusBar::SetStatusStyles(new_count, new_styles.data());
  // The base keeps texts by index, so the new fields may hold those of replaced ones; they are
  // cleared, and the tail's texts are written at their shifted places.
  for (int k = 0; k < count; ++k) SetStatusText(wxString(), start + k);
  for (size_t t = 0; t < tail_texts.size(); ++t) SetStatusText(tail_texts[t], start + count + static_cast<int>(t));
  Layout();
}

// --- VqStatusBar ------------------------------------------------------------------

VqTMLStaticText* VqStatusBar::tml_label(int field, const wxString& markup) {
  // An existing label is reused; a control of another kind fails the cast and is deleted when the
  // new label takes its slot.
  if (auto* label = dynamic_cast<VqTMLStaticText*>(GetFieldControl(field))) {
    label->SetLabel(markup);
    return label;
  }
  long style = wxFULL_REPAINT_ON_RESIZE | wxALIGN_CENTRE_VERTICAL;
  // Field 0 keeps the default horizontal alignment; the others are centred.
  if (field != 0) style |= wxALIGN_CENTRE_HORIZONTAL;
  auto* label = new VqTMLStaticText(this, wxID_ANY, markup, wxDefaultPosition, wxDefaultSize, style);
  SetFieldControl(label, field, true);
  return label;
}

void VqStatusBar::SetFieldText(const wxString& markup, int field) {
  if (!valid_field(field)) return;
  (void)tml_label(field, markup);
}

void VqStatusBar::SetFieldStatusText(const wxString& text, int field) {
  if (!valid_field(field)) return;
  VqTMLStaticText* label = dynamic_cast<VqTMLStaticText*>(GetFieldControl(field));
  // The label is made with empty markup and filled below through SetPlainText, so the text does
  // not pass through as markup.
  if (label == nullptr) label = tml_label(field, wxString());
  label->SetPlainText(text);
}

wxString VqStatusBar::GetFieldText(int field) const {
  wxWindow* control = GetFieldControl(field);
  if (control == nullptr) return valid_field(field) ? GetStatusText(field) : wxString();
  if (auto* label = dynamic_cast<VqTMLStaticText*>(control)) return label->GetLabelText();
  return control->GetLabel();
}

// An existing player is reused; otherwise a new one replaces the field's control before the
// animation is loaded. If loading fails, a reused player keeps what it had and a new one stays
// empty.
void VqStatusBar::SetFieldAnimation(const wxString& location, int field) {
  if (!valid_field(field)) return;
  auto* player = dynamic_cast<wxAnimationCtrl*>(GetFieldControl(field));
  if (player == nullptr) {
    player = new wxAnimationCtrl(this, wxID_ANY, wxNullAnimation, wxDefaultPosition, wxDefaultSize,
                                 wxFULL_REPAINT_ON_RESIZE);
    player->SetBackgroundColour(GetBackgroundColour());
    SetFieldControl(player, field, true);
  }
  wxAnimation animation;
  if (load_animation(location, animation)) {
    player->SetAnimation(animation);
    player->Play();
  }
}
