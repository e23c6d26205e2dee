// The log window and its frame: the filter chosen from the context menu,
// the message column's cut, the least width of the message column, the
// pending entries of a UI log, the detail box of an activated row, and the
// toolkit's log records.
#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/xrc/xmlres.h>

#include "app/app_message_box.h"
#include "gui/app/gui_log_window.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;

namespace {

class LogWindow : public GuiTest {};

VqUILog::SLogEntry entry(int32_t level, const wxString& message) {
  VqUILog::SLogEntry e;
  e.level = level;
  e.count = 1;
  e.time = wxDateTime::Now();
  e.last_time = e.time;
  e.message = message;
  return e;
}

void choose(VqLogWindow* log, const char* id) {
  wxCommandEvent event(wxEVT_MENU, XRCID(id));
  log->GetEventHandler()->ProcessEvent(event);
}

}  // namespace

TEST_F(LogWindow, MenuFilterAndTheMessageColumn) {
  auto* log = new VqLogWindow(frame(), wxID_ANY, wxPoint(0, 0), wxSize(700, 300));
  EXPECT_EQ(log->GetColumnCount(), 4);
  // The narrow columns show their whole titles: the header draws a title
  // 5 pixels in from each side of its column, cut short when it does not
  // fit. The contents fit as well.
  wxClientDC dc(log);
  const wxFont fonts[] = {log->GetFont(), wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT)};
  const struct {
    const char* title;
    const char* content;
    int least;
  } columns[] = {{"Error level", "", 24}, {"Time", "00:00:00 ", 0}, {"Count", "99 ", 0}};
  for (int column = 0; column < 3; ++column) {
    SCOPED_TRACE(columns[column].title);
    wxListItem item;
    item.SetMask(wxLIST_MASK_TEXT);
    ASSERT_TRUE(log->GetColumn(column, item));
    EXPECT_EQ(item.GetText(), columns[column].title);
    EXPECT_GE(log->GetColumnWidth(column), columns[column].least);
    for (const wxFont& font : fonts) {
      dc.SetFont(font);
      EXPECT_GE(log->GetColumnWidth(column), dc.GetTextExtent(columns[column].title).x + 10);
      EXPECT_GE(log->GetColumnWidth(column), dc.GetTextExtent(columns[column].content).x + 10);
    }
  }
  wxString text;
  for (int i = 0; i < 150; ++i) text += "0123456789";
  text.insert(20, "\n");
  log->add_entry(entry(5, text));
  log->add_entry(entry(2, "a warning"));
  EXPECT_EQ(log->GetItemCount(), 2);
  const wxString shown = log->GetItemText(0, 3);
  EXPECT_EQ(shown.length(), 1000u);
  EXPECT_EQ(shown.Find('\n'), wxNOT_FOUND);
  EXPECT_EQ(shown[20], ' ');
  EXPECT_EQ(log->GetItemText(1, 3), "a warning");
  gui_test::save_screenshot(log, "all");

  std::unique_ptr<wxMenu> menu(log->make_context_menu());
  EXPECT_NE(menu->FindItem(XRCID("ID_COPY_ALL")), nullptr);
  EXPECT_EQ(menu->FindItem(XRCID("ID_WARNINGSNERRORS"))->GetItemLabel(), "Show &Warning and Errors");
  choose(log, "ID_WARNINGSNERRORS");
  EXPECT_EQ(log->GetItemCount(), 1);
  EXPECT_EQ(log->GetItemText(0, 3), "a warning");
  EXPECT_EQ(log->view().entry_count(), 2u);
  choose(log, "ID_ALL");
  EXPECT_EQ(log->GetItemCount(), 2);
  choose(log, "ID_CLEAR");
  EXPECT_EQ(log->GetItemCount(), 0);
  EXPECT_FALSE(log->has_errors_or_warnings());

  // Narrower than the first three columns: the message column keeps 100.
  log->SetSize(60, 200);
  ASSERT_TRUE(gui_test::pump_until([&] { return log->GetColumnWidth(3) == 100; }));
  log->SetSize(700, 300);
  ASSERT_TRUE(gui_test::pump_until([&] { return log->GetColumnWidth(3) > 300; }));
}

TEST_F(LogWindow, PendingEntriesRecordsAndTheDetailBox) {
  VqLogFrame logs;
  ASSERT_TRUE(logs.Create(frame(), wxID_ANY, "Logs"));
  EXPECT_EQ(logs.GetSize(), wxSize(640, 480));
  logs.Show();
  VqLogWindow* log = logs.log_window();
  ASSERT_NE(log, nullptr);
  auto* ui_log = new VqUILog;
  ui_log->add_reference();
  for (int i = 0; i < 3; ++i) ui_log->add(1, wxDateTime::Now(), wxString::Format("error %d", i), "");
  log->add_entries_of(*ui_log);
  EXPECT_EQ(ui_log->pending_count(), 3u);  // copies: still pending
  log->add_pending_entries(*ui_log);
  EXPECT_EQ(ui_log->pending_count(), 0u);
  ui_log->release();
  EXPECT_EQ(log->GetItemCount(), 6);
  EXPECT_EQ(log->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 5);
  // A selection elsewhere stays.
  log->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  wxLog* previous = wxLog::SetActiveTarget(log);
  wxLogWarning("logged through the toolkit");
  wxLog::FlushActive();
  wxLog::SetActiveTarget(previous);
  EXPECT_EQ(log->GetItemCount(), 7);
  EXPECT_EQ(log->GetItemText(6, 3), "logged through the toolkit");
  EXPECT_EQ(log->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 1);
  gui_test::save_screenshot(&logs, "frame");

  auto seen = gui_test::answer_next_dialog(wxID_OK, [](wxDialog& d) {
    EXPECT_NE(d.FindWindow(wxID_COPY), nullptr);
    gui_test::save_screenshot(&d, "detail");
  });
  wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, log->GetId());
  activated.m_itemIndex = 6;
  activated.SetEventObject(log);
  log->GetEventHandler()->ProcessEvent(activated);
  ASSERT_TRUE(seen->seen);
  EXPECT_EQ(seen->title, "Message");
  EXPECT_TRUE(seen->message.EndsWith(": logged through the toolkit\n")) << seen->message;
}

// Many pending entries are drawn once; the selection ends where a refresh
// after each of them would have put it: it follows from the last row (or
// the row before it, even when only hidden entries come), and a selection
// elsewhere stays.
TEST_F(LogWindow, PendingBatchSelectsAsEntryByEntry) {
  struct Case {
    const char* name;
    bool errors_only;
    long selected_before;
    int32_t batch_level;
    long selected_after;
  } cases[] = {
      {"the last row follows", false, 2, 5, 5},
      {"a row elsewhere stays", false, 0, 5, 0},
      {"hidden entries move the row before the last", true, 1, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* log = new VqLogWindow(frame(), wxID_ANY, wxPoint(0, 0), wxSize(700, 300));
    if (c.errors_only) choose(log, "ID_WARNINGSNERRORS");
    for (int i = 0; i < 3; ++i) log->add_entry(entry(2, wxString::Format("warning %d", i)));
    log->SetItemState(c.selected_before, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    auto* ui_log = new VqUILog;
    ui_log->add_reference();
    for (int i = 0; i < 3; ++i) ui_log->add(c.batch_level, wxDateTime::Now(), wxString::Format("entry %d", i), "");
    log->add_pending_entries(*ui_log);
    ui_log->release();
    EXPECT_EQ(log->view().entry_count(), 6u);
    EXPECT_EQ(log->GetItemCount(), c.errors_only ? 3 : 6);
    EXPECT_EQ(log->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), c.selected_after);
    log->Destroy();
  }
}
