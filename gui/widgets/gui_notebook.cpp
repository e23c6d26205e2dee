/*
 * Keeps m_pages, a list of shown and hidden pages, in step with the toolkit's tabs. Callers name
 * pages by window identifier; find_page turns that into a list index and get_page_actual_order
 * turns the index into a tab position. Showing and hiding go through set_page_shown, which raises
 * m_internalRemoval around RemovePage so that a hidden page keeps its entry. Other removals of a
 * tab drop the entry in RemovePage, with on_page_closed as a second check after a close.
 */
#include "gui/widgets/gui_notebook.h"

wxIMPLEMENT_DYNAMIC_CLASS(QxNotebook, wxAuiNotebook);

wxBEGIN_EVENT_TABLE(QxNotebook, wxAuiNotebook)
  EVT_AUINOTEBOOK_PAGE_CLOSED(wxID_ANY, QxNotebook::on_page_closed)
wxEND_EVENT_TABLE()

namespace {
// Blocks of 16 entries.
constexpr uint8_t kPageBlockShift = 4;
}  // namespace

QxNotebook::QxNotebook() { init(); }

QxNotebook::QxNotebook(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style)
    : wxAuiNotebook(parent, id, position, size, style) {
  init();
}

void QxNotebook::init() {
  m_pages.reset_empty(kPageBlockShift);
  m_internalRemoval = false;
}

QxNotebook::~QxNotebook() {
  // The toolkit destroys the tabs' windows; the hidden ones are ours.
  for (uint32_t i = 0; i < m_pages.count(); ++i) {
    PageInfo& entry = *m_pages.item(i);
    // By the time the base destructor removes its tabs, virtual calls no longer reach the
    // RemovePage above it, so the list may be released first.
    if (!entry.shown && entry.page) entry.page->Destroy();
  }
  m_pages.release_blocks();
}

int QxNotebook::find_page(int id) const {
  for (uint32_t i = 0; i < m_pages.count(); ++i)
    if (m_pages.item(i)->page && m_pages.item(i)->page->GetId() == id) return static_cast<int>(i);
  return -1;
}

int QxNotebook::get_page_actual_order(int index) const {
  wxCHECK_MSG(index != -1, 0, "abs_pos!=TCOMBNONE");
  int shown = 0;
  // Stops at the index or at the end of the list, so passing the count counts all shown entries.
  // With shown, hidden, shown, index 2 gives tab position 1 and index 3 gives 2.
  for (uint32_t i = 0; i < m_pages.count() && static_cast<int>(i) < index; ++i)
    if (m_pages.item(i)->shown) ++shown;
  return shown;
}

int QxNotebook::get_shown_page_count() const { return get_page_actual_order(static_cast<int>(m_pages.count())); }

bool QxNotebook::is_page_shown(int id, int* position) const {
  const int index = find_page(id);
  if (index < 0) return false;
  if (position) *position = get_page_actual_order(index);
  return m_pages.item(static_cast<uint32_t>(index))->shown;
}

void QxNotebook::set_page_shown(int index, bool shown) {
  PageInfo& entry = *m_pages.item(static_cast<uint32_t>(index));
  const int position = get_page_actual_order(index);
  if (shown) {
    entry.page->Show();
    // The base method is named explicitly: the override would come back through InsertPageBefore
    // and add a second entry for the same window.
    wxAuiNotebook::InsertPage(static_cast<size_t>(position), entry.page, entry.caption, true, entry.image);
  } else {
    // While this is set, RemovePage takes the tab away but leaves the entry, which is needed to
    // show the page again.
    m_internalRemoval = true;
    RemovePage(static_cast<size_t>(position));
    m_internalRemoval = false;
  }
  m_pages.item(static_cast<uint32_t>(index))->shown = shown;
}

bool QxNotebook::InsertPageBefore(int before_id, bool shown, wxWindow* page, const wxString& caption, bool,
                                  int image) {
  wxCHECK_MSG(page, false, "no page window");
  const int at = before_id == -1 ? static_cast<int>(m_pages.count()) : find_page(before_id);
  wxCHECK_MSG(at >= 0, false, "insertion_pos!=TCOMBNONE");
  PageInfo entry;
  // Entered as hidden because no tab exists yet; set_page_shown sets the flag once the toolkit has
  // the tab.
  entry.shown = false;
  entry.caption = caption;
  entry.image = image;
  entry.page = page;
  if (!m_pages.insert(static_cast<uint32_t>(at), &entry, 1)) return false;
  if (shown)
    set_page_shown(at, true);
  else
    page->Hide();
  return true;
}

bool QxNotebook::InsertPage(size_t index, wxWindow* page, const wxString& caption, bool select, int image) {
  const size_t tabs = GetPageCount();
  int before_id = -1;
  if (index < tabs) {
    // A tab position becomes the identifier of the page there, so hidden pages just before that
    // page stay ahead of the new one. An index equal to the tab count leaves -1 and appends after
    // trailing hidden entries too.
    before_id = GetPage(index)->GetId();
  } else if (index > tabs) {
    return false;
  }
  return InsertPageBefore(before_id, true, page, caption, select, image);
}

bool QxNotebook::AddPage(wxWindow* page, const wxString& caption, bool select, int image) {
  return InsertPage(GetPageCount(), page, caption, select, image);
}

void QxNotebook::ShowPage(int id, bool show) {
  const int index = find_page(id);
  wxCHECK_RET(index != -1, "wrong page id");
  // Showing a shown page again would insert its window as a second tab.
  if (m_pages.item(static_cast<uint32_t>(index))->shown == show) return;
  set_page_shown(index, show);
}

void QxNotebook::remove_shown_entry(size_t tab_position) {
  size_t shown = 0;
  for (uint32_t i = 0; i < m_pages.count(); ++i) {
    if (!m_pages.item(i)->shown) continue;
    // Hidden entries are skipped uncounted: with shown, hidden, shown, tab position 1 removes
    // entry 2.
    if (shown == tab_position) {
      m_pages.remove(i, 1);
      return;
    }
    ++shown;
  }
}

bool QxNotebook::RemovePage(size_t page) {
  if (page >= GetPageCount()) return false;
  // Runs after the range check, so a bad position leaves the list alone, and before the toolkit's
  // removal, while positions and entries still match.
  if (!m_internalRemoval) remove_shown_entry(page);
  GetPage(page)->Hide();
  return wxAuiNotebook::RemovePage(page);
}

void QxNotebook::on_page_closed(wxAuiNotebookEvent& event) {
  if (!m_internalRemoval) {
    // The close went through RemovePage already; a toolkit that did not
    // leaves a shown entry whose window is no longer a tab.
    for (uint32_t i = 0; i < m_pages.count(); ++i) {
      const PageInfo& entry = *m_pages.item(i);
      if (entry.shown && FindPage(entry.page) == wxNOT_FOUND) {
        m_pages.remove(i, 1);
        break;
      }
    }
  }
  // Lets handlers further along, such as the parent's, see the close as well.
  event.Skip();
}

bool QxNotebook::take_out(int id, bool destroy) {
  const int index = find_page(id);
  if (index < 0) return false;
  PageInfo& entry = *m_pages.item(static_cast<uint32_t>(index));
  if (entry.shown) {
    const int tab = FindPage(entry.page);
    if (tab == wxNOT_FOUND) return false;
    // Both calls reach RemovePage, which drops the entry, so it must not be removed here too.
    return destroy ? DeletePage(static_cast<size_t>(tab)) : RemovePage(static_cast<size_t>(tab));
  }
  // Copied first, because entry refers into the storage that the removal changes.
  wxWindow* window = entry.page;
  m_pages.remove(static_cast<uint32_t>(index), 1);
  if (destroy) window->Destroy();
  return true;
}

bool QxNotebook::delete_page_by_id(int id) { return take_out(id, true); }

bool QxNotebook::remove_page_by_id(int id) { return take_out(id, false); }

bool QxNotebook::DeleteAllPages() {
  if (!wxAuiNotebook::DeleteAllPages()) return false;
  // The shown entries left with their tabs, so what remains is hidden pages, whose windows the
  // toolkit does not hold as tabs.
  for (uint32_t i = 0; i < m_pages.count(); ++i) {
    PageInfo& entry = *m_pages.item(i);
    if (!entry.shown && entry.page) entry.page->Destroy();
  }
  m_pages.release_blocks();
  return true;
}
