#pragma once
// The in-line indicators of a text pane over the styled text control of
// the toolkit: the pane speaks of numbered indicators with a drawing
// order, a background fill behind the text, and one indicator that edits
// must not extend; the control offers the modern indicator operations
// (a current indicator filled over ranges, a style and a fill drawn under
// the text). This adapter is where the two meet:
//
// - indicators 26 to 30 carry the in-line differences, 31 the hidden
//   insertion point; the in-line mask is bits 26 to 30 of the control's
//   IndicatorAllOnFor;
// - the background form is a full box drawn under the text, opaque;
//   hidden indicators draw nothing;
// - the control draws indicators in number order (the drawing order the
//   pane asks for is kept as a value only);
// - the control's fills do not spread into inserted text by themselves;
//   text inserted next to indicator 31 is cleared of it by the pane's
//   modification handler (clear_inserted).
#include <wx/colour.h>
#include <wx/stc/stc.h>

#include <cstdint>

namespace QxTextIndicator {
inline constexpr int kFirstInline = 26;
inline constexpr int kLastInline = 30;
inline constexpr int kInsertionPoint = 31;
// Bits 26 to 30.
inline constexpr uint32_t kInlineMask = 0x7C000000u;
// The indicator forms the pane uses.
inline constexpr int kUnderline = wxSTC_INDIC_PLAIN;
inline constexpr int kStrikeThrough = wxSTC_INDIC_STRIKE;
inline constexpr int kHidden = wxSTC_INDIC_HIDDEN;
}  // namespace QxTextIndicator

class QxTextIndicators {
 public:
  explicit QxTextIndicators(wxStyledTextCtrl& editor) : m_editor(editor) {}

  // The in-line indicators and the insertion point set up: hidden, drawn
  // under the text.
  void set_up();
  // The mask of the in-line indicators' bits in indicators_at.
  static uint32_t inline_mask() { return QxTextIndicator::kInlineMask; }
  // Forms: hidden (nothing drawn), background (an opaque box of the colour
  // under the text), underline or strike-through in the colour.
  void set_hidden(int indicator);
  void set_background(int indicator, const wxColour& colour);
  void set_line(int indicator, int form, const wxColour& colour);
  // Puts the indicator on [start, start + length).
  void fill(int indicator, int start, int length);
  void clear(int indicator, int start, int length);
  // The bits of the indicators on at the position.
  uint32_t indicators_at(int position);
  // Text inserted at [start, start + length) loses the insertion point.
  void clear_inserted(int start, int length) { clear(QxTextIndicator::kInsertionPoint, start, length); }
  // The drawing order asked for an indicator (kept; the control draws by
  // number).
  void set_order(int indicator, int order);
  int order(int indicator) const;

 private:
  wxStyledTextCtrl& m_editor;
  int m_orders[32] = {};
};
