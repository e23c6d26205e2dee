// The notebook with hidden pages (logical order, tabs, removal by every
// road) and the proportional splitter (resizes keep the proportion, a drag
// sets it).
#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include <string>

#include "gui/widgets/gui_notebook.h"
#include "gui/widgets/gui_splitter.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;
using gui_test::Input;

namespace {

// Starts each test with the shown pages A, B and C. The one-letter captions let the page order be
// compared as a short string.
class Notebooks : public GuiTest {
 protected:
  void SetUp() override {
    book = new QxNotebook(frame(), wxID_ANY, wxPoint(0, 0), wxSize(600, 400));
    for (const char* name : {"A", "B", "C"}) add(name);
  }
  // The page becomes a child of the notebook and takes the next number: A is 7000, B 7001 and C
  // 7002. A before_id of -1 puts it at the end.
  wxWindow* add(const char* name, int before_id = -1, bool shown = true) {
    auto* page = new wxPanel(book, next_id++);
    page->SetName(name);
    EXPECT_TRUE(book->InsertPageBefore(before_id, shown, page, name));
    return page;
  }
  // Searches the logical pages, so hidden ones are found too; -1 if no caption matches.
  int id_of(const char* name) const {
    for (uint32_t i = 0; i < book->logical_page_count(); ++i)
      if (book->logical_page(i).caption == name) return book->logical_page(i).page->GetId();
    return -1;
  }
  // Asks the toolkit's own page list, which holds only the pages with a tab. Compared with
  // logical(), it shows which pages are hidden.
  std::string tabs() const {
    std::string out;
    for (size_t i = 0; i < book->GetPageCount(); ++i) out += book->GetPageText(i).utf8_string();
    return out;
  }
  std::string logical() const {
    std::string out;
    for (uint32_t i = 0; i < book->logical_page_count(); ++i) out += book->logical_page(i).caption.utf8_string();
    return out;
  }
  QxNotebook* book = nullptr;
  int next_id = 7000;
};

}  // namespace

TEST_F(Notebooks, HidingAndShowingKeepsThePlace) {
  EXPECT_EQ(tabs(), "ABC");
  book->ShowPage(id_of("B"), false);
  EXPECT_EQ(tabs(), "AC");
  EXPECT_EQ(logical(), "ABC") << "hiding keeps the entry";
  int position = -1;
  EXPECT_FALSE(book->is_page_shown(id_of("B"), &position));
  // The position is the place in the logical order, so B keeps 1 while it has no tab.
  EXPECT_EQ(position, 1);
  EXPECT_EQ(book->get_shown_page_count(), 2);
  EXPECT_FALSE(book->logical_page(1).page->IsShown());
  book->ShowPage(id_of("B"), true);
  EXPECT_EQ(tabs(), "ABC");
  EXPECT_EQ(book->GetSelection(), 1) << "B is selected";
  book->ShowPage(id_of("B"), true);  // already shown: nothing
  EXPECT_EQ(tabs(), "ABC");
  // Page ids are counted up from 7000, so 4242 belongs to no page.
  EXPECT_FALSE(book->is_page_shown(4242));
  EXPECT_EQ(book->find_page(4242), -1);
  // The first entry's order is 0 whether or not it is shown.
  book->ShowPage(id_of("A"), false);
  EXPECT_EQ(book->get_page_actual_order(0), 0);
  // With A hidden, only B stands before C among the shown pages, so entry 2 has order 1.
  EXPECT_EQ(book->get_page_actual_order(2), 1);
}

TEST_F(Notebooks, InsertionBeforeAHiddenNeighbour) {
  book->ShowPage(id_of("B"), false);
  // D goes before C in both orders: third in the logical order, after the hidden B, but second
  // among the tabs.
  add("D", id_of("C"));
  EXPECT_EQ(logical(), "ABDC");
  EXPECT_EQ(tabs(), "ADC");
  EXPECT_EQ(book->GetPageText(static_cast<size_t>(book->GetSelection())), "D");
  // A hidden insertion, and the toolkit's InsertPage before the tab now at 1.
  add("E", -1, false);
  EXPECT_EQ(tabs(), "ADC");
  auto* f = new wxPanel(book, next_id++);
  // Here the position counts tabs. Tab 1 of "ADC" is D, so F goes directly before D, and the
  // hidden B stays ahead of it.
  ASSERT_TRUE(book->InsertPage(1, f, "F", false, -1));
  EXPECT_EQ(logical(), "ABFDCE");
  EXPECT_EQ(tabs(), "AFDC");
  auto* stray = new wxPanel(book, next_id++);
  // A refused insertion does not take the page over, so the test destroys it itself.
  EXPECT_FALSE(book->InsertPageBefore(4242, true, stray, "X"));
  EXPECT_EQ(logical(), "ABFDCE");
  stray->Destroy();
}

TEST_F(Notebooks, EveryRemovalTakesExactlyItsEntry) {
  book->ShowPage(id_of("A"), false);
  // The tab's close button (the active tab shows it): the tab bar's button
  // event, which the notebook turns into its close road (the page-close
  // question, DeletePage, the page-closed event).
  book->SetSelection(0);  // B
  gui_test::pump_until_idle();
  wxAuiTabCtrl* tabs_ctrl = nullptr;
  int index = -1;
  // Yields the tab strip that holds the page and the index within that strip; the event below
  // needs both.
  ASSERT_TRUE(book->FindTab(book->GetPage(0), &tabs_ctrl, &index));
  ASSERT_TRUE(tabs_ctrl->GetPage(static_cast<size_t>(index)).active);
  wxWeakRef<wxWindow> b(book->GetPage(0));
  int closed_events = 0;
  book->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSED, [&](wxAuiNotebookEvent& event) {
    ++closed_events;
    // Lets the event go on to other handlers, so that counting it does not change the closing.
    event.Skip();
  });
  // Built like the one from a real close button: which button, which tab, and the strip as the
  // source.
  wxAuiNotebookEvent press(wxEVT_AUINOTEBOOK_BUTTON, tabs_ctrl->GetId());
  press.SetInt(wxAUI_BUTTON_CLOSE);
  press.SetSelection(index);
  press.SetEventObject(tabs_ctrl);
  tabs_ctrl->GetEventHandler()->ProcessEvent(press);
  // The destruction may come later than the event, so the test waits for it, for up to 3 seconds.
  gui_test::pump_until([&] { return !b; }, 3000);
  EXPECT_FALSE(b) << "the closed tab's window is destroyed";
  EXPECT_EQ(closed_events, 1);
  EXPECT_EQ(logical(), "AC");
  EXPECT_EQ(tabs(), "C");
  // By identifier: a shown page through the toolkit, a hidden one by hand.
  wxWeakRef<wxWindow> c(book->logical_page(1).page);
  EXPECT_TRUE(book->delete_page_by_id(id_of("C")));
  gui_test::pump_until_idle();
  EXPECT_FALSE(c);
  EXPECT_EQ(logical(), "A");
  wxWindow* a = book->logical_page(0).page;
  EXPECT_TRUE(book->remove_page_by_id(id_of("A")));
  EXPECT_EQ(logical(), "");
  // After a removal the page is still a child of the notebook, but the caller now decides about
  // its end.
  EXPECT_EQ(a->GetParent(), book) << "removed, not destroyed";
  a->Destroy();
  EXPECT_FALSE(book->delete_page_by_id(4242));
}

TEST_F(Notebooks, DeleteAllPagesDestroysHiddenPagesToo) {
  book->ShowPage(id_of("B"), false);
  // Taken before the deletion, one shown page and one hidden page, since the entries are gone
  // afterwards.
  wxWeakRef<wxWindow> a(book->logical_page(0).page), b(book->logical_page(1).page);
  ASSERT_TRUE(book->DeleteAllPages());
  EXPECT_EQ(book->logical_page_count(), 0u);
  EXPECT_EQ(book->GetPageCount(), 0u);
  gui_test::pump_until_idle();
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
}

TEST_F(GuiTest, NotebookIsCreatableByName) {
  wxObject* made = wxCreateDynamicObject("QxNotebook");
  ASSERT_NE(dynamic_cast<QxNotebook*>(made), nullptr);
  // Neither object was ever given a window, so deleting it directly is enough.
  delete made;
  made = wxCreateDynamicObject("wxProportionalSplitterWindow");
  ASSERT_NE(dynamic_cast<wxProportionalSplitterWindow*>(made), nullptr);
  delete made;
}

TEST_F(GuiTest, SplitterKeepsItsProportion) {
  wxFrame* window = make_frame(wxSize(400, 300));
  auto* splitter = new wxProportionalSplitterWindow(window, wxID_ANY, 0.25f, wxSP_3D | wxSP_LIVE_UPDATE);
  splitter->SetMinimumPaneSize(10);
  splitter->SplitVertically(new wxPanel(splitter), new wxPanel(splitter));
  window->SetClientSize(400, 300);
  splitter->SetSize(0, 0, 400, 300);
  gui_test::pump_until_idle();
  // A quarter of 400 is 100, and after the resize to 800 it is 200.
  EXPECT_EQ(splitter->GetSashPosition(), 100);
  splitter->SetSize(0, 0, 800, 300);
  gui_test::pump_until_idle();
  EXPECT_EQ(splitter->GetSashPosition(), 200);
  EXPECT_FLOAT_EQ(splitter->GetSashProportion(), 0.25f) << "a resize never changes the proportion";

  // A drag of the sash to 300 in 400 pixels.
  splitter->SetSize(0, 0, 400, 300);
  window->SetClientSize(400, 300);
  gui_test::pump_until_idle();
  // The drag starts from this position, so going on makes no sense if it is wrong.
  ASSERT_EQ(splitter->GetSashPosition(), 100);
  // The sash is gripped in its middle, and the target is shifted by the same half width, so the
  // sash travels exactly from 100 to 300. That is 300 / 400 = 0.75.
  const int sash_middle = 100 + splitter->GetSashSize() / 2;
  Input::drag(splitter, wxPoint(sash_middle, 150), wxPoint(300 + splitter->GetSashSize() / 2, 150));
  // The wait ends at the first change or after 2 seconds; the exact position is checked
  // afterwards.
  gui_test::pump_until([&] { return splitter->GetSashPosition() != 100; }, 2000);
  EXPECT_EQ(splitter->GetSashPosition(), 300);
  EXPECT_FLOAT_EQ(splitter->GetSashProportion(), 0.75f);
  splitter->SetSize(0, 0, 800, 300);
  gui_test::pump_until_idle();
  EXPECT_EQ(splitter->GetSashPosition(), 600) << "the next resize keeps three quarters";

  // The setter limits its value: 1.5 becomes 1.0.
  splitter->SetSashProportion(1.5f);
  EXPECT_FLOAT_EQ(splitter->GetSashProportion(), 1.0f);
  // The conversion does not limit but falls back to one half: 800 * 0.5 = 400. It also stores that
  // half, as the next check shows, so the call can change the splitter's state.
  EXPECT_EQ(splitter->proportion_to_position(1.5f), 400);
  EXPECT_FLOAT_EQ(splitter->GetSashProportion(), 0.5f);
  // Too small a value is treated like too large a one and does not become position 0.
  EXPECT_EQ(splitter->proportion_to_position(-0.5f), 400);
  // A value within the range is simply multiplied: 800 * 0.1 = 80.
  EXPECT_EQ(splitter->proportion_to_position(0.1f), 80);
}
