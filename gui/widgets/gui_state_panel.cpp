/*
 * A panel with text, bitmap, animation and help link, placed over a window according to its host.
 * set_state stores what to show and fills the controls; update_placement asks the host for a
 * rectangle and wraps the text to fit. Size changes of the host's window come back as a queued
 * placement event, and focus changes repaint the border. The host is optional, and after
 * detach_host the panel neither listens to it nor places itself.
 */
#include "gui/widgets/gui_state_panel.h"

#include <wx/animate.h>
#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>

wxDEFINE_EVENT(VQ_EVT_STATE_PANEL_PLACEMENT, wxSizeEvent);

wxIMPLEMENT_DYNAMIC_CLASS(VqHelpLink, wxGenericHyperlinkCtrl);

const wxColour VqStatePanel::kFocusColour(29, 0, 0);

wxBEGIN_EVENT_TABLE(VqHelpLink, wxGenericHyperlinkCtrl)
  EVT_HYPERLINK(wxID_ANY, VqHelpLink::on_link)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(VqStatePanel, wxPanel)
  EVT_PAINT(VqStatePanel::OnPaint)
  EVT_LEFT_DOWN(VqStatePanel::OnLeftDown)
  wx__DECLARE_EVT0(VQ_EVT_STATE_PANEL_PLACEMENT, wxSizeEventHandler(VqStatePanel::OnPlacement))
wxEND_EVENT_TABLE()

wxWindow* VqHost::get_focus_window(int panel_id, VqStatePanel* panel) {
  // The panel as flags, as the hosts have always been asked.
  return get_window(panel_id, static_cast<int>(reinterpret_cast<intptr_t>(panel)));
}

// --- the help link ------------------------------------------------------------------

VqHelpLink::VqHelpLink(wxWindow* parent, wxWindowID id, const wxString& label, const SVqHelpReference& help,
                       const wxPoint& position, const wxSize& size, long style, const wxString& name)
    : m_help(help) {
  // The toolkit refuses a link without both a label and an address.
  const bool blank = label.empty() && help.topic.empty();
  Create(parent, id, blank ? wxString(wxS(" ")) : label, help.topic, position, size, style, name);
  // The single blank only got the link past creation; the visible label is emptied again.
  if (blank) SetLabel(wxString());
}

void VqHelpLink::set_help(const SVqHelpReference& help) {
  m_help = help;
  // The address must follow the stored reference, because go_to_address looks at the address
  // first.
  SetURL(help.topic);
}

void VqHelpLink::go_to_address() {
  const wxString address = GetURL();
  // Only an empty address passes on the stored reference whole; otherwise a new one is made from
  // the address and -1.
  if (address.empty()) {
    (void)display_help(m_help);
  } else {
    (void)display_help(SVqHelpReference{address, -1});
  }
}

// Handled here, not skipped: the toolkit starts a browser only for a link
// event nobody handled.
void VqHelpLink::on_link(wxHyperlinkEvent&) { go_to_address(); }

// --- the panel ----------------------------------------------------------------------

VqStatePanel::VqStatePanel(wxWindow* parent, wxWindowID id, VqHost* host, const wxPoint& position,
                           const wxSize& size, long style)
    : wxPanel(parent, id, position, size, style | wxFULL_REPAINT_ON_RESIZE), m_host(host) {
  Hide();
  if (m_host) {
    m_sizeWindow = m_host->get_window(GetId(), 0);
    m_focusWindow = m_host->get_focus_window(GetId(), this);
    // The handlers sit on the host's windows, not on the panel, so detach_host has to take them
    // off with the same event, method and object.
    if (m_sizeWindow) m_sizeWindow->Bind(wxEVT_SIZE, &VqStatePanel::on_host_size, this);
    if (m_focusWindow) {
      m_focusWindow->Bind(wxEVT_SET_FOCUS, &VqStatePanel::on_host_focus, this);
      m_focusWindow->Bind(wxEVT_KILL_FOCUS, &VqStatePanel::on_host_focus, this);
    }
  }
  // Must come before the colours and update_placement, which use the controls it creates.
  build_layout();
  SetBackgroundColour(*wxWHITE);
  m_link->SetBackgroundColour(*wxWHITE);
  m_animation->SetBackgroundColour(*wxWHITE);
  if (m_host) update_placement();
}

VqStatePanel::~VqStatePanel() {
  if (!GetParent() || !m_host) return;
  detach_host();
}

void VqStatePanel::detach_host() {
  if (!m_host) return;
  if (m_sizeWindow) m_sizeWindow->Unbind(wxEVT_SIZE, &VqStatePanel::on_host_size, this);
  if (m_focusWindow) {
    m_focusWindow->Unbind(wxEVT_SET_FOCUS, &VqStatePanel::on_host_focus, this);
    m_focusWindow->Unbind(wxEVT_KILL_FOCUS, &VqStatePanel::on_host_focus, this);
  }
  // With the pointers cleared a second call returns at once, and a placement event still in the
  // queue finds no host and does nothing.
  m_sizeWindow = nullptr;
  m_focusWindow = nullptr;
  m_host = nullptr;
}

void VqStatePanel::build_layout() {
  m_text = new wxStaticText(this, kTextId, m_textValue.to_wx_string(), wxDefaultPosition, wxDefaultSize,
                            wxALIGN_CENTRE_HORIZONTAL);
  m_animation = new wxAnimationCtrl(this, kAnimationId, wxNullAnimation);
  m_link = new VqHelpLink(this, kHelpLinkId, m_helpLabel.to_wx_string(), m_help);
  m_bitmap = new wxStaticBitmap(this, kBitmapId, wxNullBitmap);
  auto* column = new wxBoxSizer(wxVERTICAL);
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  // The border of 5 on both sides is the 10 that update_placement subtracts for the bitmap and for
  // the text; change them together.
  row->Add(m_bitmap, 0, wxALL, 5);
  row->Add(m_text, 1, wxEXPAND | wxALL, 5);
  column->Add(row, 0, wxEXPAND);
  column->Add(m_animation, 0, wxALIGN_CENTER | wxALL, 5);
  column->Add(m_link, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
  SetSizer(column);
}

namespace {

// A control that shows no animation clears itself to its background with
// an image of its own size when stopped or emptied; while it has no room
// (before the panel's first layout, or left out of it) the toolkit refuses
// that image with a critical warning. Such a control shows nothing, so
// there is nothing to stop or clear.
bool has_room(const wxWindow* window) {
  const wxSize size = window->GetClientSize();
  return size.GetWidth() > 0 && size.GetHeight() > 0;
}

void stop_animation(wxAnimationCtrl* control) {
  if (control->IsPlaying() || control->GetAnimation().IsOk() || has_room(control)) control->Stop();
}

void clear_animation(wxAnimationCtrl* control) {
  // Stopped while the old animation is still set, then emptied under the same condition about
  // room.
  stop_animation(control);
  if (control->GetAnimation().IsOk() || has_room(control)) control->SetAnimation(wxNullAnimation);
}

}  // namespace

void VqStatePanel::set_state(int32_t shown_parts, const QelDescStr& text, const QelDescStr& help_label,
                             const SVqHelpReference& help, const wxString& art_id, const wxString& animation_path) {
  // Kept as members because update_placement reads the parts and the text again on later resizes,
  // long after this call.
  m_shown = shown_parts;
  m_textValue = text;
  m_helpLabel = help_label;
  m_help = help;
  wxSizer* sizer = GetSizer();
  // The last argument makes the search go into nested sizers, which m_text and m_bitmap need as
  // they sit in the inner row.
  sizer->Show(m_text, (shown_parts & kShowText) != 0, true);
  sizer->Show(m_animation, (shown_parts & kShowAnimation) != 0, true);
  sizer->Show(m_link, (shown_parts & kShowHelpLink) != 0, true);
  sizer->Show(m_bitmap, (shown_parts & kShowBitmap) != 0, true);
  m_text->SetLabel(text.to_wx_string());
  m_link->SetLabel(help_label.to_wx_string());
  m_link->set_help(help);
  // For this one identifier the bitmap already set is left in place.
  if (art_id != wxS("wxART_MISSING_IMAGE")) m_bitmap->SetBitmap(wxArtProvider::GetBitmap(art_id, wxART_OTHER));
  wxAnimation animation;
  if (animation_path.empty()) {
    // An empty path only stops the playback; the loaded animation stays in the control.
    stop_animation(m_animation);
  } else if (load_animation(animation_path, animation)) {
    m_animation->SetAnimation(animation);
    m_animation->Play();
  } else {
    // What does not load leaves the control empty, not showing the last one.
    clear_animation(m_animation);
  }
  Layout();
  if (m_host) update_placement();
}

void VqStatePanel::update_placement() {
  wxCHECK_RET(m_host, "host not set!");
  wxRect rect;
  m_host->get_placement(GetId(), this, rect);
  // Sized and laid out once before measuring, since the wrapping below depends on the client width
  // this gives.
  SetSize(rect);
  Layout();
  if (m_shown & kShowText) {
    // Wrap writes line breaks into the label, so each pass starts again from the stored text;
    // otherwise breaks made for a narrow panel would remain in a wide one.
    m_text->SetLabel(m_textValue.to_wx_string());
    // The text's own width, within what the panel leaves it beside the
    // bitmap (the unwrapped text asks for more than there is).
    int room = GetClientSize().GetWidth() - 10;
    // For a client width of 200 and a bitmap 32 wide, room goes from 190 to 148.
    if (m_bitmap->IsShown()) room -= m_bitmap->GetSize().GetWidth() + 10;
    const int width = std::min(m_text->GetSize().GetWidth(), room);
    // A panel too narrow for its margins gives zero or less, and the text is then left unwrapped.
    if (width > 0) m_text->Wrap(width);
  }
  // Applied again because wrapping changed the text's size and the controls need a second layout
  // within the same rectangle.
  SetSize(rect);
  Layout();
}

bool VqStatePanel::Show(bool show) {
  // Hide in the constructor arrives here before build_layout has made the control, hence the test.
  if (m_animation) {
    if (show)
      m_animation->Play();
    else
      stop_animation(m_animation);
  }
  return wxPanel::Show(show);
}

bool VqStatePanel::host_has_focus() const {
  // Without the first test, no focus window and no focus anywhere would compare as equal.
  return m_focusWindow && wxWindow::FindFocus() == m_focusWindow;
}

void VqStatePanel::on_host_size(wxSizeEvent& event) {
  wxSizeEvent placement(event);
  placement.SetEventType(VQ_EVT_STATE_PANEL_PLACEMENT);
  placement.SetEventObject(this);
  // Queued instead of handled at once, so the host's window can finish its own resize before its
  // placement is asked for. The copy carries the panel's event type; the original is skipped on to
  // the window.
  GetEventHandler()->AddPendingEvent(placement);
  event.Skip();
}

void VqStatePanel::on_host_focus(wxFocusEvent& event) {
  Refresh();
  // The host's window still needs its focus event, as the panel only listens in.
  event.Skip();
}

void VqStatePanel::OnPlacement(wxSizeEvent&) {
  // The host may have been detached between queuing and delivery, and update_placement insists on
  // one.
  if (m_host) update_placement();
}

void VqStatePanel::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  const wxSize size = GetClientSize();
  dc.SetBrush(*wxWHITE_BRUSH);
  // The outline shows the focus of the host's window, not the panel's own; without it the white
  // pen blends into the fill. wxFULL_REPAINT_ON_RESIZE in the constructor keeps old outlines from
  // remaining after a resize.
  dc.SetPen(host_has_focus() ? wxPen(kFocusColour, 1, wxPENSTYLE_SOLID) : *wxWHITE_PEN);
  dc.DrawRectangle(0, 0, size.GetWidth(), size.GetHeight());
}

void VqStatePanel::OnLeftDown(wxMouseEvent&) {
  // A click on the panel gives the focus to the window beneath it instead of keeping it here.
  if (GetParent()) GetParent()->SetFocus();
  Refresh();
}
