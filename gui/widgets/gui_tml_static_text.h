#pragma once
// VqTMLStaticText: a one-line label whose label is TML markup
// (gui/widgets/gui_tml_renderer.h), measured and painted by its own
// renderer; or, after SetPlainText, a plain text shown by a native static
// text child (made once, then shown or hidden). Creatable by name
// ("VqTMLStaticText"); it never takes the focus.
//
// Style bits: kTMLTransparent (0x2) leaves the parent's background visible;
// the alignment bits (wxALIGN_CENTRE_HORIZONTAL, wxALIGN_RIGHT, wxALIGN_BOTTOM,
// wxALIGN_CENTRE_VERTICAL) place the markup, the horizontal ones also the
// plain text.
//
// A label the renderer refuses (malformed markup) paints nothing and
// measures 0 x 0, with one debug log line per such label: the control
// never lets the error out of a paint or size handler, where it would be
// reported again at every repaint.
#include <wx/control.h>
#include <wx/stattext.h>

#include "gui/widgets/gui_tml_renderer.h"

class VqTMLStaticText : public wxControl {
 public:
  static constexpr long kTMLTransparent = 0x2;

  VqTMLStaticText();
  VqTMLStaticText(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
                  const wxSize& size = wxDefaultSize, long style = 0,
                  const wxString& name = wxASCII_STR("VqTMLStaticText"));
  // False when the window is not made.
  bool Create(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = 0,
              const wxString& name = wxASCII_STR("VqTMLStaticText"));

  // The markup; hides the plain text.
  void SetLabel(const wxString& markup) override;
  bool AcceptsFocus() const override { return false; }
  bool SetFont(const wxFont& font) override;
  // The plain text shown, or the markup's plain text (empty for a label
  // the renderer refuses).
  wxString GetLabelText() const override;
  virtual bool IsTransparentBackground() const { return (GetWindowStyleFlag() & kTMLTransparent) != 0; }

  // Shows the text as it is, through the native child.
  void SetPlainText(const wxString& text);
  // The native child, null until the first plain text.
  wxStaticText* GetPlainTextControl() const { return m_plainText; }
  VqTMLRenderer& GetRenderer() { return m_renderer; }

 protected:
  wxSize DoGetBestSize() const override;

 private:
  bool plain_text_shown() const { return m_plainText != nullptr && m_plainText->IsShown(); }
  int plain_text_offset() const;
  // Logs the refused label once.
  void report_refused(const QelError& error) const;

  void OnPaint(wxPaintEvent& event);
  void OnEraseBackground(wxEraseEvent& event);
  void OnSize(wxSizeEvent& event);

  mutable VqTMLRenderer m_renderer{16};
  wxStaticText* m_plainText = nullptr;
  mutable wxString m_refusedLabel;

  wxDECLARE_DYNAMIC_CLASS(VqTMLStaticText);
  wxDECLARE_EVENT_TABLE();
};
