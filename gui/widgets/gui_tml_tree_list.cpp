/*
 * Draws tree list cells as TML markup through one shared renderer. Text of markup columns is
 * passed on as it is and other text is escaped first, so a single drawing path serves both.
 * Drawing and width measuring both try the markup with Accepted first; a refused cell draws
 * nothing and counts as 0 wide.
 */
#include "gui/widgets/gui_tml_tree_list.h"

#include <wx/dcclient.h>
#include <wx/log.h>

#include "foundation/core/qel_error.h"

wxIMPLEMENT_DYNAMIC_CLASS(VqTMLTreeListCtrl, VqTreeListCtrl);

VqTMLTreeListCtrl::VqTMLTreeListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                     long style, const wxValidator& validator, const wxString& name) {
  Create(parent, id, pos, size, style, validator, name);
}

bool VqTMLTreeListCtrl::SetFont(const wxFont& font) {
  const bool done = VqTreeListCtrl::SetFont(font);
  if (done) m_renderer.ResetFonts();
  return done;
}

void VqTMLTreeListCtrl::SetColumnMarkup(int column, bool on) {
  wxCHECK_RET(column >= 0 && column < GetColumnCount(), "Invalid column");
  VqTreeListColumnInfo info = GetColumn(column);
  // Replaces the whole flag set, so other flags the column had are lost either way.
  info.flags = on ? (VQ_TLC_DRAW_TEXT | VQ_TLC_MARKUP) : 0;
  SetColumn(column, info);
}

bool VqTMLTreeListCtrl::IsMarkupColumn(int column) const {
  wxCHECK_MSG(column >= 0 && column < GetColumnCount(), false, "Invalid column");
  return (GetColumn(column).flags & VQ_TLC_MARKUP) != 0;
}

wxString VqTMLTreeListCtrl::CellMarkup(const wxTreeItemId& item, int column) const {
  const wxString text = GetItemText(item, column);
  const bool markup = column >= 0 && column < GetColumnCount() && (GetColumn(column).flags & VQ_TLC_MARKUP);
  return markup ? text : VqTMLRenderer::Escape(text);
}

bool VqTMLTreeListCtrl::Accepted(wxDC& dc, const wxString& markup) {
  try {
    // A trial run whose size is dropped: malformed markup is found before anything of the cell is
    // painted.
    m_renderer.Measure(dc, markup);
    return true;
  } catch (const QelError& error) {
    if (m_refused != markup) {
      m_refused = markup;
      const QelSavedError saved(error);
      wxLogDebug("cell \"%s\" not shown: %s", markup, saved.get_message().to_wx_string());
    }
    return false;
  }
}

void VqTMLTreeListCtrl::DrawCellText(wxDC& dc, int column, const wxRect& cell, int, const wxTreeItemId& item, int) {
  const wxString markup = CellMarkup(item, column);
  if (!Accepted(dc, markup)) return;
  try {
    // Drawing reads colours, pens and image indexes that the trial did not, so the catch keeps a
    // late error from leaving the paint.
    m_renderer.Draw(dc, cell, markup, wxALIGN_CENTRE_VERTICAL);
  } catch (const QelError&) {
    // Measured as sound above: nothing is left to report.
  }
}

int VqTMLTreeListCtrl::GetCellTextWidth(int column, const wxTreeItemId& item) {
  wxClientDC dc(GetMainWindow());
  const wxFont font = GetItemFont(item, -1);
  dc.SetFont(font.IsOk() ? font : GetFont());
  // Items may have fonts of their own, and variants cached from another font would give wrong
  // widths. An empty plain entry also differs and causes a reset.
  if (dc.GetFont() != m_renderer.GetCachedFont(false, false, false)) m_renderer.ResetFonts();
  const wxString markup = CellMarkup(item, column);
  if (!Accepted(dc, markup)) return 0;
  return m_renderer.Measure(dc, markup).x;
}
