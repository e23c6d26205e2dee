#pragma once
// VqTMLTreeListCtrl: the tree-list control whose VQ_TLC_DRAW_TEXT columns
// are drawn and measured by one TML renderer (gui_tml_renderer.h): with
// VQ_TLC_MARKUP the cell text is markup, else it is escaped and shows
// literally. A markup cell fills its whole cell, from the cell's left edge
// (in the main column over the indentation), centred vertically.
//
// A cell whose markup the renderer refuses draws nothing and measures 0,
// with one debug log line per refused text: the error never leaves a
// paint or a measure.
#include "gui/widgets/gui_tml_renderer.h"
#include "gui/widgets/gui_tree_list.h"

class VqTMLTreeListCtrl : public VqTreeListCtrl {
 public:
  VqTMLTreeListCtrl() = default;
  VqTMLTreeListCtrl(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, long style = kQxTrHasButtons,
                    const wxValidator& validator = wxDefaultValidator,
                    const wxString& name = wxASCII_STR("treelistctrl"));

  bool SetFont(const wxFont& font) override;
  // Flags 0x101 (drawn as markup) when on, else 0 (every other flag goes).
  void SetColumnMarkup(int column, bool on);
  bool IsMarkupColumn(int column) const;

  void DrawCellText(wxDC& dc, int column, const wxRect& cell, int text_x, const wxTreeItemId& item,
                    int flags) override;
  int GetCellTextWidth(int column, const wxTreeItemId& item) override;

  VqTMLRenderer& GetRenderer() { return m_renderer; }
  // The cell's markup: its text, escaped unless the column is markup.
  wxString CellMarkup(const wxTreeItemId& item, int column) const;

 private:
  // The markup when the renderer accepts it, else logs it once and false.
  bool Accepted(wxDC& dc, const wxString& markup);

  VqTMLRenderer m_renderer;
  wxString m_refused;

  wxDECLARE_DYNAMIC_CLASS(VqTMLTreeListCtrl);
};
