#pragma once
// VqTMLRenderer: measures and draws TML markup (the syntax, the walk and its
// errors: app/app_tml_markup.h) on a device context, and turns markup into
// plain text and back.
//
// Tags, lower case on and upper case off: b/B bold, i/I italic, u/U
// underline, l/L strike-through (pen "p" index or "P" colour), s text colour
// ("f", required), P a panel filling the whole rectangle ("B", brush "b",
// pen "p"), S a coloured square ("w" width, "M" wide without; brush "b" or
// colour "B", pen "p" or colour "P", "v" vertical shift), p a picture of the
// image list ("w", "i", "v"), o/O groups; any other letter does nothing.
// Measuring applies only b, i and the sizes of S, p, o and O. The items
// advance a pen by their width (leftwards with direction -1); a group "o"
// brings the pen back to where it began and keeps the larger size.
//
// Every operation throws QelError on malformed markup and stops there; what
// was drawn stays drawn and the context keeps what the applied tags set
// (Draw); Measure gives the context its font back. Nothing is caught here.
// The 8 bold/italic/underline variants of the font are cached until
// ResetFonts. GUI thread only; one walk at a time.
#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/pen.h>
#include <wx/string.h>

#include <vector>

#include "app/app_tml_markup.h"
#include "foundation/core/qel_desc_str.h"

class wxImageList;

class VqTMLRenderer : private IQxTmlActions {
 public:
  // Room for that many open tags at first; deeper markup grows the stack.
  explicit VqTMLRenderer(int state_room = 16);

  // The size of the laid-out markup in the context's current font.
  wxSize Measure(wxDC& dc, const wxString& markup);
  wxSize Measure(wxDC& dc, const QelDescStr& markup);
  // Draws the markup inside the rectangle; alignment: wxALIGN_CENTRE_HORIZONTAL
  // (0x100), wxALIGN_RIGHT (0x200), wxALIGN_BOTTOM (0x400),
  // wxALIGN_CENTRE_VERTICAL (0x800).
  void Draw(wxDC& dc, const wxRect& rect, const wxString& markup, int alignment);
  void Draw(wxDC& dc, const wxRect& rect, const QelDescStr& markup, int alignment);

  static wxString GetPlainText(const wxString& markup) { return qx_tml_plain_text(markup); }
  static QelDescStr GetPlainText(const QelDescStr& markup) { return qx_tml_plain_text(markup); }
  static wxString Escape(const wxString& text) { return qx_tml_escape(text); }
  static QelDescStr Escape(const QelDescStr& text) { return qx_tml_escape(text); }

  // A copy of the cached variant (possibly invalid).
  wxFont GetCachedFont(bool bold, bool italic, bool underline) const;
  // Drops the 8 cached variants; owners call it when their font changes.
  void ResetFonts();

  // +1 left to right (the default), -1 leftwards from the right edge.
  void SetDirection(int direction) { m_direction = direction < 0 ? -1 : 1; }
  void SetImageList(wxImageList* images) { m_images = images; }
  void SetBrushes(const wxBrush* brushes, int count);
  void SetPens(const wxPen* pens, int count);

  // Where the pen stands after the last operation (for layout probes).
  wxPoint GetPenPosition() const { return m_pos; }

 private:
  // One open tag: what it saved on the context. The style fields hold 2
  // when the tag did not change the style, 1 when it was on before, 0 off.
  struct SParsingState {
    wchar_t tag = 0;
    wxPen pen;
    wxBrush brush;
    wxColour text_colour;
    unsigned styles = 0xAA;  // bits 0-1 bold, 2-3 italic, 4-5 strike, 6-7 underline
    wxSize saved_size;
  };
  enum Style { kBold = 0, kItalic = 2, kStrike = 4, kUnderline = 6 };

  void run(const wxString& text) override;
  void open(const SQxTmlTag& tag) override;
  void close(wchar_t letter) override;
  void pop() override;

  void walk(wxDC& dc, const wxString& markup, bool drawing);
  void advance(const wxSize& item);
  void set_font_style(Style style, bool on);
  wxBrush brush_of(const SQxTmlTag& tag, const char16_t* index_name, const char16_t* colour_name, char colour_letter);
  wxPen pen_of(const SQxTmlTag& tag, const char16_t* index_name, const char16_t* colour_name, char colour_letter);
  int vertical_shift(const SQxTmlTag& tag, int height);

  wxDC* m_dc = nullptr;
  bool m_drawing = false;
  wxRect m_rect;
  wxPoint m_pos;
  wxSize m_size;
  bool m_strike = false;
  int m_direction = 1;
  wxFont m_fonts[8];
  std::vector<SParsingState> m_states;
  wxImageList* m_images = nullptr;
  const wxBrush* m_brushes = nullptr;
  int m_brush_count = 0;
  const wxPen* m_pens = nullptr;
  int m_pen_count = 0;
};
