/*
 * Keeps log entries in m_view and shows them through a virtual list, which asks for text, picture
 * and colour by row number as it paints. Entries arrive one at a time, in batches from a VqUILog,
 * or as toolkit log records; each route stores them in m_view first and then gives the control the
 * new row count. The view also decides whether the selection moves, and the control is made to
 * follow. Menu commands and filter changes take the same way through m_view, so a row number is
 * good only until the view changes.
 */
#include "gui/app/gui_log_window.h"

#include <algorithm>

#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/xrc/xmlres.h>

#include "app/app_message_box.h"
#include "gui/app/gui_message_dialog.h"
#include "gui/widgets/gui_helpers.h"

namespace {

// The column fit runs after the size event has been handled.
wxDEFINE_EVENT(VQ_EVT_LOG_FIT_COLUMN, wxCommandEvent);

// One static attribute serves every red row: the list uses the returned pointer without taking
// ownership, so the object has to outlive the call.
wxItemAttr& red_text() {
  static wxItemAttr attr(*wxRED, wxNullColour, wxNullFont);
  return attr;
}

// A column at least as wide as its header title needs: the title in the
// wider of the list's and the header's fonts, with the header button's
// margins on both sides and its frame.
int fitting_width(wxWindow* window, const wxString& title, int least) {
  // A 60 pixel title needs 60 + 16 = 76 pixels; with a least width of 24 the result is 76, with a
  // least width of 90 it is 90.
  constexpr int kHeaderMargins = 2 * 5 + 6;
  wxClientDC dc(window);
  dc.SetFont(window->GetFont());
  int title_width = dc.GetTextExtent(title).x;
  dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  title_width = std::max(title_width, dc.GetTextExtent(title).x);
  return std::max(least, title_width + kHeaderMargins);
}

}  // namespace

VqLogWindow::VqLogWindow(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size)
    : wxListCtrl(parent, id, position, size, wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxBORDER_SUNKEN) {
  // The level's picture, the time and a count of repeats are narrow: each
  // column is as wide as its content or its title, whichever is wider, so
  // that no title is cut.
  InsertColumn(0, _("Error level"), wxLIST_FORMAT_LEFT, fitting_width(this, _("Error level"), 24));
  InsertColumn(1, _("Time"), wxLIST_FORMAT_LEFT,
               fitting_width(this, _("Time"), get_text_width(this, "00:00:00 ") + 10));
  InsertColumn(2, _("Count"), wxLIST_FORMAT_LEFT, fitting_width(this, _("Count"), get_text_width(this, "99 ") + 10));
  // This width is only a start value; fit_message_column sets the real one after a size event.
  InsertColumn(3, _("Message"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
  m_images = new wxImageList(16, 16);
  // The order fixes the image indexes: error 0, warning 1, information 2. A missing picture ends
  // the loop, because skipping it would shift the later ones to wrong indexes.
  for (const char* art : {"wxART_ERROR", "wxART_WARNING", "wxART_INFORMATION"}) {
    const wxBitmap bitmap = wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX, wxSize(16, 16));
    if (!bitmap.IsOk()) break;
    m_images->Add(bitmap);
  }
  // SetImageList leaves ownership with the caller, unlike AssignImageList, so the destructor has
  // to delete the list.
  SetImageList(m_images, wxIMAGE_LIST_SMALL);

  Bind(wxEVT_SIZE, &VqLogWindow::on_size, this);
  Bind(VQ_EVT_LOG_FIT_COLUMN, &VqLogWindow::on_fit, this);
  Bind(wxEVT_RIGHT_DOWN, &VqLogWindow::on_right_down, this);
  // The menu is popped up on this window, so its commands and the update events for its radio
  // items arrive here.
  Bind(wxEVT_MENU, &VqLogWindow::on_copy_all, this, XRCID("ID_COPY_ALL"));
  Bind(wxEVT_MENU, &VqLogWindow::on_clear, this, XRCID("ID_CLEAR"));
  Bind(wxEVT_MENU, &VqLogWindow::on_all, this, XRCID("ID_ALL"));
  Bind(wxEVT_MENU, &VqLogWindow::on_warnings_and_errors, this, XRCID("ID_WARNINGSNERRORS"));
  Bind(wxEVT_UPDATE_UI, &VqLogWindow::on_update_filter, this, XRCID("ID_ALL"));
  Bind(wxEVT_UPDATE_UI, &VqLogWindow::on_update_filter, this, XRCID("ID_WARNINGSNERRORS"));
  Bind(wxEVT_LIST_ITEM_ACTIVATED, &VqLogWindow::on_activated, this);
}

// Watchers are released first, while the members still exist. The image list is detached before it
// is deleted, so that the control never holds a dangling pointer.
VqLogWindow::~VqLogWindow() {
  release_watchers();
  SetImageList(nullptr, wxIMAGE_LIST_SMALL);
  delete m_images;
}

void VqLogWindow::add_entry(const VqUILog::SLogEntry& entry) {
  m_view.add_entry(entry);
  refresh();
}

void VqLogWindow::add_pending_entries(VqUILog& log) {
  // With no entry or just one there is nothing to gain from freezing, so the plain route is taken.
  if (log.pending_count() <= 1) {
    while (const VqUILog::SLogEntry* entry = log.next_pending()) add_entry(*entry);
    return;
  }
  add_batch([&log] { return log.next_pending(); });
}

// The log is const here: its entries are copied out and stay pending, whereas add_pending_entries
// takes them with next_pending.
void VqLogWindow::add_entries_of(const VqUILog& log) {
  CombStorage<VqUILog::SLogEntry> copies{8};
  log.copy_pending(copies);
  if (copies.count() <= 1) {
    if (copies.count() == 1) add_entry(*copies.item(0));
    return;
  }
  uint32_t next = 0;
  // The index is captured by reference and advances with each call: three copies give items 0, 1
  // and 2, then null, which ends the batch.
  add_batch([&] { return next < copies.count() ? copies.item(next++) : nullptr; });
}

// The control learns the new row count only after the loop, so it cannot be asked about the
// selection in between. The local variable stands in for it: each row the view names becomes the
// selection passed in for the next entry.
void VqLogWindow::add_batch(const std::function<const VqUILog::SLogEntry*()>& next) {
  Freeze();
  long selected = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  bool moved = false;
  while (const VqUILog::SLogEntry* entry = next()) {
    m_view.add_entry(*entry);
    const long last = m_view.row_to_select(selected);
    if (last >= 0) {
      selected = last;
      moved = true;
    }
  }
  // The count has to be set before a row is selected, since the control does not know the new rows
  // until then.
  SetItemCount(m_view.row_count());
  if (moved) {
    SetItemState(selected, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EnsureVisible(selected);
    // The row before the selected one is repainted as well: for row 5 these are rows 4 and 5, for
    // row 0 only row 0.
    RefreshItems(selected > 0 ? selected - 1 : 0, selected);
  }
  Thaw();
}

// An unchanged filter leaves the list alone. Otherwise the control's rows are dropped first,
// because a selection made under the former filter would point at a different entry under the new
// one.
void VqLogWindow::set_filter(const QxLogFilter& filter) {
  if (!m_view.set_filter(filter)) return;
  DeleteAllItems();
  refresh();
}

void VqLogWindow::clear() {
  m_view.clear();
  refresh();
}

void VqLogWindow::refresh() {
  SetItemCount(m_view.row_count());
  const long selected = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
  // A negative answer means that the selection stays where it is, and nothing is scrolled.
  const long last = m_view.row_to_select(selected);
  if (last < 0) return;
  SetItemState(last, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  EnsureVisible(last);
  RefreshItems(last > 0 ? last - 1 : 0, last);
}

wxString VqLogWindow::OnGetItemText(long item, long column) const {
  // The sign is tested before the cast to unsigned, and a row outside the view gives an empty text
  // instead of reaching m_view.
  if (item < 0 || static_cast<uint32_t>(item) >= m_view.row_count()) return wxString();
  return m_view.item_text(static_cast<uint32_t>(item), static_cast<int>(column));
}

int VqLogWindow::OnGetItemImage(long item) const {
  // -1 tells the control to draw no picture.
  if (item < 0 || static_cast<uint32_t>(item) >= m_view.row_count()) return -1;
  return m_view.item_image(static_cast<uint32_t>(item));
}

wxItemAttr* VqLogWindow::OnGetItemAttr(long item) const {
  if (item < 0 || static_cast<uint32_t>(item) >= m_view.row_count()) return nullptr;
  // Null leaves the row in the list's normal colours.
  return m_view.item_is_red(static_cast<uint32_t>(item)) ? &red_text() : nullptr;
}

// Makes a toolkit record into an entry that occurred once, so its first and last times are equal.
// The toolkit's numeric level is kept as it is, and on_activated relies on that numbering.
void VqLogWindow::DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) {
  VqUILog::SLogEntry entry;
  entry.level = static_cast<int32_t>(level);
  entry.count = 1;
  entry.time = wxDateTime(static_cast<time_t>(info.timestamp));
  entry.last_time = entry.time;
  entry.message = message;
  add_entry(entry);
}

// The fit is posted, not called, so the client size it reads is the settled one. Skip lets the
// control do its own sizing.
void VqLogWindow::on_size(wxSizeEvent& event) {
  wxCommandEvent fit(VQ_EVT_LOG_FIT_COLUMN);
  wxPostEvent(this, fit);
  event.Skip();
}

// The message column is sized from the client width, the sum of the other three columns and the
// width of a vertical scroll bar.
void VqLogWindow::fit_message_column() {
  const int first_three = GetColumnWidth(0) + GetColumnWidth(1) + GetColumnWidth(2);
  SetColumnWidth(3, QxLogView::message_column_width(GetClientSize().x, first_three,
                                                    wxSystemSettings::GetMetric(wxSYS_VSCROLL_X)));
}

void VqLogWindow::on_fit(wxCommandEvent&) { fit_message_column(); }

wxMenu* VqLogWindow::make_context_menu() {
  auto* menu = new wxMenu;
  auto* copy = new wxMenuItem(menu, XRCID("ID_COPY_ALL"), _("&Copy All"));
  wxBitmap bitmap;
  {
    wxLogNull quiet;  // before the resources are loaded the item has no bitmap
    bitmap = wxXmlResource::Get()->LoadBitmap("copy-16");
  }
  // The bitmap is set before the item is appended, as the toolkit requires; without one the item
  // shows text only.
  if (bitmap.IsOk()) copy->SetBitmap(bitmap);
  menu->Append(copy);
  menu->AppendSeparator();
  menu->Append(XRCID("ID_CLEAR"), _("Clear Al&l"));
  menu->AppendSeparator();
  // Adjacent radio items form one group; on_update_filter sets the mark from the current filter.
  menu->AppendRadioItem(XRCID("ID_ALL"), _("&Show All"));
  menu->AppendRadioItem(XRCID("ID_WARNINGSNERRORS"), _("Show &Warning and Errors"));
  return menu;
}

// PopupMenu returns only after the menu has closed, so the menu can be deleted straight away.
void VqLogWindow::on_right_down(wxMouseEvent&) {
  wxMenu* menu = make_context_menu();
  PopupMenu(menu);
  delete menu;
}

void VqLogWindow::on_copy_all(wxCommandEvent&) { (void)copy_text_to_clipboard(QelDescStr(get_text())); }
void VqLogWindow::on_clear(wxCommandEvent&) { clear(); }
void VqLogWindow::on_all(wxCommandEvent&) { set_filter(QxLogFilter::all()); }
void VqLogWindow::on_warnings_and_errors(wxCommandEvent&) { set_filter(QxLogFilter::warnings_and_errors()); }

// Serves both radio items: under the warnings filter shows_all is false, so ID_ALL is unchecked
// and the other item checked.
void VqLogWindow::on_update_filter(wxUpdateUIEvent& event) {
  const bool all = m_view.filter().shows_all();
  event.Check(event.GetId() == XRCID("ID_ALL") ? all : !all);
}

void VqLogWindow::on_activated(wxListEvent& event) {
  const long item = event.GetIndex();
  if (item < 0 || static_cast<uint32_t>(item) >= m_view.row_count()) return;
  const VqUILog::SLogEntry& entry = m_view.row(static_cast<uint32_t>(item));
  // Follows the toolkit's level numbers: 0 and 1 are errors, 2 is a warning, and 3 or more gets
  // the information icon.
  const int32_t icon = entry.level <= 1   ? QX_MB_ICON_ERROR
                       : entry.level == 2 ? QX_MB_ICON_WARNING
                                          : QX_MB_ICON_INFORMATION;
  (void)VqMessageBox(VqUILog::format_entry(entry), _("Message"), QX_MB_OK | QX_MB_COPY_BUTTON | icon, this);
}

bool VqLogFrame::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                        const wxSize& size) {
  const wxSize initial = size == wxDefaultSize ? wxSize(640, 480) : size;
  // On failure m_log stays null, which is how log_window() shows that there is no list.
  if (!wxDialog::Create(parent, id, title, position, initial, 0x20001840)) return false;
  // The dialog is the list's parent and destroys it, so m_log is not an owning pointer.
  m_log = new VqLogWindow(this, wxID_ANY);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(m_log, 1, wxEXPAND | wxALL, wxSizerFlags::GetDefaultBorder());
  SetSizer(sizer);
  Layout();
  return true;
}
