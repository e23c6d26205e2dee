/*
 * Shows either TML markup painted by its own renderer or plain text in a native child window, and
 * plain_text_shown picks the branch when measuring, painting and reading the label. SetLabel hides
 * the child and SetPlainText shows it, while the stored markup survives a plain text. The renderer
 * throws on malformed markup, so its three callers here catch the error and pass it to
 * report_refused. A change of label, text or font drops the cached best size, so the next layout
 * measures again.
 */
#include "gui/widgets/gui_tml_static_text.h"

#include <wx/dcclient.h>
#include <wx/log.h>
#include <wx/settings.h>

#include "foundation/core/qel_error.h"

wxIMPLEMENT_DYNAMIC_CLASS(VqTMLStaticText, wxControl);

wxBEGIN_EVENT_TABLE(VqTMLStaticText, wxControl)
  EVT_PAINT(VqTMLStaticText::OnPaint)
  EVT_ERASE_BACKGROUND(VqTMLStaticText::OnEraseBackground)
  EVT_SIZE(VqTMLStaticText::OnSize)
wxEND_EVENT_TABLE()

namespace {
constexpr long kAlignmentBits =
    wxALIGN_CENTRE_HORIZONTAL | wxALIGN_RIGHT | wxALIGN_BOTTOM | wxALIGN_CENTRE_VERTICAL;
constexpr long kHorizontalBits = wxALIGN_CENTRE_HORIZONTAL | wxALIGN_RIGHT;
}  // namespace

VqTMLStaticText::VqTMLStaticText() = default;

VqTMLStaticText::VqTMLStaticText(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                                 const wxSize& size, long style, const wxString& name) {
  Create(parent, id, label, pos, size, style, name);
}

bool VqTMLStaticText::Create(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                             const wxSize& size, long style, const wxString& name) {
  if (style & kTMLTransparent) style |= wxTRANSPARENT_WINDOW;
  if (!wxControl::Create(parent, id, pos, size, style | wxBORDER_NONE, wxDefaultValidator, name)) return false;
  SetLabel(label);
  return true;
}

void VqTMLStaticText::SetLabel(const wxString& markup) {
  if (m_plainText) m_plainText->Hide();
  wxControl::SetLabel(markup);
  InvalidateBestSize();
  // No background erase is asked for, since OnPaint fills the client area itself unless the
  // control is transparent.
  Refresh(false);
}

bool VqTMLStaticText::SetFont(const wxFont& font) {
  if (!wxControl::SetFont(font)) return false;
  if (m_plainText) m_plainText->SetFont(font);
  // The cached variants were derived from the old font and would keep its face and size for b and
  // i text.
  m_renderer.ResetFonts();
  InvalidateBestSize();
  return true;
}

wxString VqTMLStaticText::GetLabelText() const {
  if (plain_text_shown()) return m_plainText->GetLabel();
  try {
    return VqTMLRenderer::GetPlainText(GetLabel());
  } catch (const QelError& error) {
    report_refused(error);
    return wxString();
  }
}

void VqTMLStaticText::report_refused(const QelError& error) const {
  const QelSavedError saved(error);
  // Remembers just the last refused label: repeated paints of it stay quiet, and it is logged
  // again only after another label was refused in between.
  if (m_refusedLabel == GetLabel()) return;
  m_refusedLabel = GetLabel();
  wxLogDebug("label \"%s\" not shown: %s", m_refusedLabel, saved.get_message().to_wx_string());
}

int VqTMLStaticText::plain_text_offset() const {
  if (m_plainText == nullptr) return 0;
  // A client height of 40 and a text 16 high leave 24: offset 12 centred, 24 at the bottom. A text
  // taller than the control gives a negative offset, which moves its top out of view.
  const int free = GetClientSize().y - m_plainText->GetBestSize().y;
  const long style = GetWindowStyleFlag();
  if (style & wxALIGN_CENTRE_VERTICAL) return free / 2;
  if (style & wxALIGN_BOTTOM) return free;
  return 0;
}

void VqTMLStaticText::SetPlainText(const wxString& text) {
  if (m_plainText) {
    m_plainText->SetLabel(text);
    m_plainText->Show();
  } else {
    m_plainText = new wxStaticText(this, wxID_ANY, text, wxDefaultPosition, GetClientSize(),
                                   (GetWindowStyleFlag() & kHorizontalBits) | wxST_NO_AUTORESIZE |
                                       wxFULL_REPAINT_ON_RESIZE);
    m_plainText->SetBackgroundColour(GetBackgroundColour());
    m_plainText->SetBackgroundStyle(GetBackgroundStyle());
    if (GetFont().IsOk()) m_plainText->SetFont(GetFont());
  }
  // Must come before the offset is computed, which reads the child's best size and would otherwise
  // place the new text by a stale height.
  m_plainText->InvalidateBestSize();
  m_plainText->SetSize(0, plain_text_offset(), GetClientSize().x, GetClientSize().y);
  InvalidateBestSize();
  Refresh(false);
}

wxSize VqTMLStaticText::DoGetBestSize() const {
  if (plain_text_shown()) return m_plainText->GetBestSize();
  wxClientDC dc(const_cast<VqTMLStaticText*>(this));
  dc.SetFont(GetFont().IsOk() ? GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  try {
    const wxSize size = m_renderer.Measure(dc, GetLabel());
    // Cached for accepted markup only; a refused label returns 0 x 0 uncached and is measured
    // again at the next request.
    CacheBestSize(size);
    return size;
  } catch (const QelError& error) {
    report_refused(error);
    return wxSize(0, 0);
  }
}

void VqTMLStaticText::OnPaint(wxPaintEvent& event) {
  // Created on every path, even when the child shows the text: a paint handler has to make a
  // wxPaintDC, or on Windows the area stays invalid and is painted again endlessly.
  wxPaintDC dc(this);
  dc.SetFont(GetFont().IsOk() ? GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  const wxSize client = GetClientSize();
  const bool transparent = IsTransparentBackground();
  if (!transparent) {
    dc.SetBrush(wxBrush(GetBackgroundColour()));
    dc.SetPen(wxPen(GetBackgroundColour()));
    dc.DrawRectangle(0, 0, client.x, client.y);
  }
  if (plain_text_shown()) {
    event.Skip();
    return;
  }
  if (transparent) {
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
  }
  dc.SetTextForeground(GetForegroundColour());
  try {
    m_renderer.Draw(dc, wxRect(0, 0, client.x, client.y), GetLabel(), static_cast<int>(GetWindowStyleFlag() & kAlignmentBits));
  } catch (const QelError& error) {
    report_refused(error);
  }
}

// Left empty to avoid flicker: the background is drawn in OnPaint.
void VqTMLStaticText::OnEraseBackground(wxEraseEvent& /*event*/) {}

void VqTMLStaticText::OnSize(wxSizeEvent& event) {
  if (m_plainText) {
    if (m_plainText->IsShown()) m_plainText->Move(0, plain_text_offset());
    m_plainText->SetSize(event.GetSize());
  } else {
    Refresh(true);
  }
  event.Skip();
}
