// Windows filled from most-recently-used URL lists: display strings newest
// first with the entries as client data, entries without a URL skipped, the
// window emptied first; several lists together ordered by date.
#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/panel.h>

#include <string>
#include <vector>

#include "vfs/gui/vfs_mru_window.h"
#include "vfs/local/vfs_local_url.h"

namespace {

using Strings = std::vector<std::string>;

struct Frame {
  wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "mru");
  ~Frame() { frame->Destroy(); }
};

QxUrlPtr local(const std::string& path) {
  QxUrlPtr url;
  EXPECT_TRUE(qx_make_local_url(QelDescStr(path.c_str(), -1, QelEncoding::utf8), SQxUrlCreation(), &url, nullptr));
  return url;
}

SQxBivaneRecentUrl entry(const QxUrlPtr& url, double date) { return SQxBivaneRecentUrl{url, QelDateTime(date)}; }

Strings labels(wxItemContainer* box) {
  Strings out;
  for (unsigned i = 0; i < box->GetCount(); ++i) out.push_back(box->GetString(i).ToStdString());
  return out;
}

}  // namespace

TEST(MruWindow, FillWindowListsDisplayStringsNewestFirstWithoutEntriesLackingAUrl) {
  QxRecentUrlList list;
  SQxRecentUrlListOps::add(list, entry(local("/srv/a.txt"), 1));
  SQxRecentUrlListOps::add(list, entry(local("/srv/A.txt"), 2));
  SQxRecentUrlListOps::insert(list, entry(QxUrlPtr(), 3), true);
  SQxRecentUrlListOps::add(list, entry(local("file:///srv/b c.txt"), 4));
  ASSERT_EQ(list.count(), 4);

  Frame f;
  auto* panel = new wxPanel(f.frame);
  for (wxWindow* window : std::vector<wxWindow*>{new wxComboBox(panel, wxID_ANY), new wxChoice(panel, wxID_ANY),
                                                 new wxListBox(panel, wxID_ANY)}) {
    wxItemContainer* box = as_item_container(window);
    ASSERT_NE(box, nullptr);
    box->Append("stale");
    fill_window(list, window);
    EXPECT_EQ(labels(box), (Strings{"/srv/b c.txt", "/srv/A.txt", "/srv/a.txt"}));
    // Each item's client data is its entry in the list.
    std::vector<const SQxBivaneRecentUrl*> expected;
    for (const SQxBivaneRecentUrl& e : list)
      if (e.url) expected.push_back(&e);
    ASSERT_EQ(box->GetCount(), expected.size());
    for (unsigned i = 0; i < box->GetCount(); ++i) EXPECT_EQ(box->GetClientData(i), expected[i]) << i;
  }

  // An empty list empties the window.
  auto* combo = new wxComboBox(panel, wxID_ANY);
  combo->Append("stale");
  fill_window(QxRecentUrlList(), combo);
  EXPECT_EQ(combo->GetCount(), 0u);
}

TEST(MruWindow, FillWindowByDateMergesListsNewestFirst) {
  QxRecentUrlList texts;
  QxRecentUrlList folders;
  SQxRecentUrlListOps::add(texts, entry(local("/t/old"), 10));
  SQxRecentUrlListOps::add(texts, entry(local("/t/new"), 40));
  SQxRecentUrlListOps::add(folders, entry(local("/f/mid"), 20));
  SQxRecentUrlListOps::add(folders, entry(local("/f/newest"), 50));
  SQxRecentUrlListOps::insert(folders, entry(QxUrlPtr(), 60), true);  // no URL: not listed

  QxLabelledEntries entries = labelled_entries(texts);
  for (const SQxLabelledEntry& e : labelled_entries(folders)) entries.push_back(e);
  ASSERT_EQ(entries.count(), 4u);

  Frame f;
  auto* combo = new wxComboBox(f.frame, wxID_ANY);
  combo->Append("stale");
  fill_window_by_date(combo, entries);
  EXPECT_EQ(labels(combo), (Strings{"/f/newest", "/t/new", "/f/mid", "/t/old"}));
  EXPECT_EQ(static_cast<const SQxBivaneRecentUrl*>(combo->GetClientData(0))->date.value, 50);
  EXPECT_FALSE(combo->IsFrozen());
}

TEST(MruWindow, FillWindowByDateKeepsEveryUrlOfADateAndPutsUndefinedDatesLast) {
  // Two lists: another URL of the same date is listed too, undefined dates
  // come after every date (by URL), and one entry copied into both lists
  // (the same URL and date) is listed once.
  QxRecentUrlList texts;
  QxRecentUrlList folders;
  SQxRecentUrlListOps::add(texts, entry(local("/t/b"), 10));
  SQxRecentUrlListOps::add(texts, SQxBivaneRecentUrl{local("/t/undated2")});
  SQxRecentUrlListOps::add(texts, entry(local("/t/newest"), 20));
  SQxRecentUrlListOps::add(folders, SQxBivaneRecentUrl{local("/t/undated1")});
  SQxRecentUrlListOps::add(folders, entry(local("/t/a"), 10));
  SQxRecentUrlListOps::add(folders, entry(local("/t/b"), 10));

  QxLabelledEntries entries = labelled_entries(texts);
  for (const SQxLabelledEntry& e : labelled_entries(folders)) entries.push_back(e);
  ASSERT_EQ(entries.count(), 6u);

  Frame f;
  auto* choice = new wxChoice(f.frame, wxID_ANY);
  fill_window_by_date(choice, entries);
  EXPECT_EQ(labels(choice), (Strings{"/t/newest", "/t/a", "/t/b", "/t/undated1", "/t/undated2"}));
}
