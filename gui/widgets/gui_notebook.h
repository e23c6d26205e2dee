#pragma once
// A docking-style notebook whose pages can be hidden and shown again in
// place. Beside the toolkit's visible tabs it keeps its own ordered list of
// every page, shown or hidden; a hidden page leaves the tab bar but keeps
// its entry, and shown again it goes back to the tab position that the
// shown pages before it give. Pages are named by their window identifier.
//
// Invariant: the tabs are exactly the shown entries, in list order; the tab
// position of a shown entry is the number of shown entries before it.
//
// The toolkit's notebook takes tabs out in RemovePage, which DeletePage,
// DeleteAllPages and a tab's close button all go through: RemovePage drops
// the entry of the removed tab (unless the notebook hides the page itself);
// the page-closed event that follows a close removes only a shown entry
// whose window is no longer a tab, so exactly one entry goes per tab.
#include <wx/aui/auibook.h>

#include "foundation/core/qel_storage.h"

class QxNotebook : public wxAuiNotebook {
 public:
  struct PageInfo {
    bool shown = false;
    wxString caption;
    int image = -1;
    wxWindow* page = nullptr;
  };

  QxNotebook();
  QxNotebook(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& position = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = wxAUI_NB_DEFAULT_STYLE);
  ~QxNotebook() override;

  // Inserts a page before the page of the window identifier before_id, or
  // at the end for -1; shown, its tab is inserted and selected (select is
  // not used), else its window is hidden. False when before_id names no
  // page.
  bool InsertPageBefore(int before_id, bool shown, wxWindow* page, const wxString& caption, bool select = false,
                        int image = -1);
  // A shown page before the page now at that tab position, or at the end
  // when it is the tab count.
  bool InsertPage(size_t index, wxWindow* page, const wxString& caption, bool select, int image) override;
  bool AddPage(wxWindow* page, const wxString& caption, bool select = false, int image = -1) override;
  // Shows or hides the page of the identifier; nothing when it already is
  // in that state or when no page has it.
  void ShowPage(int id, bool show);
  // Whether the page is shown; with position, the tab position it has or
  // would have. False when no page has the identifier.
  bool is_page_shown(int id, int* position = nullptr) const;
  int get_shown_page_count() const;
  // The number of shown entries before the entry (0 for -1).
  int get_page_actual_order(int index) const;
  // The entry whose window has the identifier, -1 when none.
  int find_page(int id) const;
  // A shown page through the toolkit (tab and window); a hidden page's
  // window destroyed and its entry removed. False when no page has it.
  bool delete_page_by_id(int id);
  // The same, the window kept.
  bool remove_page_by_id(int id);
  // Every tab, then the hidden pages' windows; the list emptied.
  bool DeleteAllPages() override;
  bool RemovePage(size_t page) override;

  // The logical order, for callers that walk every page.
  uint32_t logical_page_count() const { return m_pages.count(); }
  const PageInfo& logical_page(uint32_t index) const { return *m_pages.item(index); }

 private:
  void init();
  void set_page_shown(int index, bool shown);
  // Removes the entry of the shown tab at the position.
  void remove_shown_entry(size_t tab_position);
  void on_page_closed(wxAuiNotebookEvent& event);
  bool take_out(int id, bool destroy);

  CombStorage<PageInfo> m_pages;
  bool m_internalRemoval = false;

  wxDECLARE_DYNAMIC_CLASS(QxNotebook);
  wxDECLARE_EVENT_TABLE();
};
