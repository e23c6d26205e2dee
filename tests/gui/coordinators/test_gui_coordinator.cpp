// The coordinator base over four panels in a fixed frame and a document of
// kinds 1 to 6: the panes kept in step, group navigation, coalesced
// refreshes, the focused viewer, the pane states it shows, the status text
// and log warning it relays, and its life with the document.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "app/app_application_services.h"
#include "coordinator_test_util.h"
#include "gui/widgets/gui_status_bar.h"
#include "gui_common/gui_test.h"
#include "options/sets/options_all_documents.h"
#include "script/qel_runtime.h"
#include "vfs/vfs_registry.h"

using namespace coordinator_test;
using gui_test::GuiTest;

namespace coordinator_test {

// The URL goes into the options, where the coordinator finds it, and the plain path is kept for
// the fake reload. A failed assertion leaves only this function, so the calling test would go on
// without the source.
void Document::set_source_path(int32_t role, const char* path) {
  QxUrlPtr url;
  create_url_from_string(url, QelDescStr(wxString::FromUTF8(path), QelEncoding::utf16), SQxUrlCreation());
  ASSERT_TRUE(url) << path;
  m_full.options.source(role).url = url;
  paths[role] = path;
}

// Reads the file of role 0 only, which is enough to show that a reload took place and when.
QelSavedError Document::reload_sources_mode(bool check, int32_t slot, VqUserInterface* ui) {
  auto* progress = dynamic_cast<VqProgressUserInterface*>(ui);
  // Recorded before anything can fail, so that tests can count failed reloads too. The depth is -1
  // when the caller passed no progress interface.
  reloads.push_back({check, slot, progress ? progress->work().depth() : -1});
  if (fail_reload) return QelSavedError(QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"the source is gone")));
  std::ifstream in(paths[0], std::ios::binary);
  if (!in) return QelSavedError(QelError(QEL_ERR_NOT_FOUND));
  slot_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return QelSavedError(QelError(QEL_OK));
}

// Only the first file on the clipboard counts. Without one the call is still recorded, with an
// empty name, so a test can tell a missing file from a missing call.
QelError Frame::fill_from_clipboard(int32_t role) {
  std::string file;
  if (wxTheClipboard->Open()) {
    wxFileDataObject files;
    if (wxTheClipboard->GetData(files) && !files.GetFilenames().empty())
      file = files.GetFilenames()[0].utf8_string();
    wxTheClipboard->Close();
  }
  clipboard_fills.emplace_back(role, file);
  return QelError(QEL_OK);
}

void Frame::post_source_update(int32_t role, const SSourceDescription& source, bool forced) {
  // Only the presence of a URL is noted, so the record keeps no hold on the source.
  updates.push_back({role, source.output, forced, static_cast<bool>(source.url)});
}

Pane::Pane(wxWindow* parent, Coordinator* coordinator, int32_t role, const wxPoint& at, const wxSize& size)
    : wxPanel(parent, wxID_ANY, at, size), m_coordinator(coordinator), m_role(role) {}

QxDiffCoordinator* Pane::get_coordinator() { return m_coordinator; }

QxDiffViewer::Scripter* Pane::create_scripter() {
  // A test that wants a scripter must give the pane a runtime first; until then the answer is
  // null.
  if (!runtime) return nullptr;
  auto* made = new Scripter(this);
  made->attach_to_runtime(*runtime, true);
  return made;
}

void Pane::focus_at(IQxDiffGroup*) {
  // Logged before the palette closes, so that the log shows the focus ahead of whatever the
  // closing adds.
  if (events) events->push_back("focus_at");
  if (close_palette_on_focus) close_fly_by();
}

}  // namespace coordinator_test

namespace {

// A frame of 800 x 400 with the four panes in a row, a page of kind k.
class Coordinators : public PageTest {
 protected:
  // The listener is added on each call, because a page made again has a new coordinator that does
  // not know it.
  void make(int32_t kind) {
    make_page(kind, wxSize(800, 400));
    add_panes(panes);
    coordinator->add_ui_events(&listener);
    gui_test::pump_until_idle();
  }
  Pane* panes[4] = {};
  Listener listener;
};

TEST_F(Coordinators, PanesFollowTheOneThatScrolled) {
  // Every pane starts at line 0 with 10 lines on screen, positions mapped
  // one to one; the driver goes to `to` (its caret out of view unless
  // given). -1 in `recorded`: no position known yet.
  const struct {
    const char* name;
    int32_t kind, driver;
    // The line at which each pane stands before the driver moves, by role.
    int64_t start[4];
    // What the coordinator believes before the move. It is kept apart from the panes' own
    // positions, because the direction of the driver's move follows from comparing the two.
    int64_t recorded[4];
    // Only pane 1 gets a height of its own. With 20 lines against the driver's 10 its target would
    // lie above the first line, so it is held at 0, while panes 2 and 3 go to 2 with the driver.
    int64_t to, caret, own_lines_1;
    int64_t expected[4];
    bool scrolled;
  } cases[] = {
      // clang-format off
      {"diff2: the ancestor and the result stay", 3, 0, {0, 0, 0, 0}, {-1, -1, -1, -1}, 20, -100, 10,
       {20, 20, 0, 0}, true},
      {"diff3: the result stays", 4, 0, {0, 0, 0, 0}, {-1, -1, -1, -1}, 20, -100, 10, {20, 20, 20, 0}, true},
      {"show: the result stays", 1, 0, {0, 0, 0, 0}, {-1, -1, -1, -1}, 20, -100, 10, {20, 20, 0, 0}, true},
      {"merge2: the ancestor stays", 5, 0, {0, 0, 0, 0}, {-1, -1, -1, -1}, 20, -100, 10, {20, 20, 0, 20}, true},
      {"merge3: all follow", 6, 1, {0, 0, 0, 0}, {-1, -1, -1, -1}, 20, -100, 10, {20, 20, 20, 20}, true},
      {"merge3 from the result: the others follow", 6, 3, {0, 0, 0, 0}, {-1, -1, -1, -1}, 20, -100, 10,
       {20, 20, 20, 20}, true},
      {"only the result moved: nobody hears", 6, 3, {20, 20, 20, 0}, {-1, -1, -1, -1}, 20, -100, 10,
       {20, 20, 20, 20}, false},
      {"against the driver's direction: kept", 6, 0, {10, 30, 30, 30}, {10, 30, 30, 30}, 20, -100, 10,
       {20, 30, 30, 30}, true},
      {"kept, unless the caret must stay in view", 6, 0, {10, 30, 30, 30}, {10, 30, 30, 30}, 20, 25, 10,
       {20, 25, 25, 25}, true},
      {"a negative target is 0", 6, 0, {0, 5, 0, 0}, {-1, -1, -1, -1}, 2, -100, 20, {2, 0, 2, 2}, true},
      // clang-format on
  };
  // In the two "kept" rows the driver goes down from 10 to 20 while the others stand at 30, so
  // following would move them up, and they stay. With the caret at 25 the line must be visible in
  // them too: 30 would hide it, so they go to 25 and not as far as 20.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.kind);
    for (int32_t role = 0; role < 4; ++role) {
      panes[role]->position = SQxScrollPosition{0, c.start[role]};
      coordinator->view(role).position =
          c.recorded[role] < 0 ? SQxScrollPosition() : SQxScrollPosition{0, c.recorded[role]};
    }
    panes[1]->lines = c.own_lines_1;
    // Moved after the old position was recorded, which is what lets the coordinator see a change.
    panes[c.driver]->position.vertical = c.to;
    panes[c.driver]->caret = c.caret;
    coordinator->sync_scroll_from(c.driver);
    for (int32_t role = 0; role < 4; ++role) {
      EXPECT_EQ(panes[role]->position.vertical, c.expected[role]) << "pane " << role;
      // A pane must have its synchronisation switched off while the coordinator moves it, or its
      // own scrolling would start another round. It has to be on again at the end.
      EXPECT_FALSE(panes[role]->moved_while_synchronised) << "pane " << role << " moved with its sync on";
      EXPECT_TRUE(panes[role]->sync) << "pane " << role;
      // A pane that stayed has nothing new to record, so only those that moved are compared.
      if (role != c.driver && panes[role]->moves > 0) {
        EXPECT_EQ(coordinator->view(role).position, panes[role]->position) << "recorded where it went";
      }
    }
    // The driver's position is recorded even when no other pane had to move. Otherwise the next
    // move would be measured from an outdated line.
    EXPECT_EQ(coordinator->view(c.driver).position, panes[c.driver]->position);
    // In the row where only the result moved, the other panes already stand at 20. Nothing
    // follows, and the listeners are not told.
    EXPECT_EQ(listener.scrolled, c.scrolled ? 1 : 0);
    // The next row builds a new page, and its counts have to start from zero.
    coordinator.reset();
    listener = Listener();
  }
}

TEST_F(Coordinators, SharedPositionsAndTheCurrentPane) {
  make(6);
  coordinator->share = true;
  // Both directions are set, to show that the horizontal position is shared as well as the line.
  panes[2]->position = SQxScrollPosition{7, 40};
  coordinator->set_current_pane(2);
  EXPECT_EQ(listener.panes, std::vector<int32_t>{2});
  for (int32_t role : {0, 1, 3}) EXPECT_EQ(panes[role]->position, (SQxScrollPosition{7, 40})) << role;
  // One notice for the whole change, not one for each of the three panes that moved.
  EXPECT_EQ(listener.scrolled, 1);
}

TEST_F(Coordinators, GoingToGroups) {
  make(6);
  Pane* pane = panes[0];
  EXPECT_FALSE(coordinator->go_to_group(0, true, -1, pane)) << "no group";
  // -2 is the fake's starting value, so it shows that the pane was not asked to go anywhere.
  EXPECT_EQ(pane->went_to, -2) << "the pane stays";
  // The first number is the line, the second the kind that the filters below look for.
  coordinator->groups = {IQxDiffGroupPtr(new Group(0, 2)), IQxDiffGroupPtr(new Group(12, 1)),
                         IQxDiffGroupPtr(new Group(30, 2))};
  EXPECT_TRUE(coordinator->go_to_group(0, true, -1, pane));
  EXPECT_EQ(pane->went_to, 0) << "forward from -1: the first group";
  EXPECT_TRUE(pane->went_centred);
  // Backward from 30 the group at 30 itself does not count, so the one at 12 is next. The first
  // argument, 0, lets both kinds through.
  EXPECT_TRUE(coordinator->go_to_group(0, false, 30, pane));
  EXPECT_EQ(pane->went_to, 12);
  // From the current line, by kind: conflicts only (1) wins over
  // unresolved only (2).
  pane->caret = 0;
  EXPECT_TRUE(coordinator->go_to_group_from_current(true, true, true, pane));
  EXPECT_EQ(pane->went_to, 12);
  EXPECT_TRUE(coordinator->go_to_group_from_current(true, false, true, pane));
  EXPECT_EQ(pane->went_to, 30);
  pane->caret = 30;
  EXPECT_FALSE(coordinator->go_to_group_from_current(false, false, true, pane));
  EXPECT_EQ(pane->went_to, 30);
  // Unresolved conflicts alone go round past either end, however far the
  // last one lies.
  const int64_t far = int64_t{5} << 30;
  // The line is 5368709120, beyond 32 bits. Cut to 32 bits it would become 1073741824 and the
  // checks below would fail.
  coordinator->groups.push_back(IQxDiffGroupPtr(new Group(far, 2)));
  pane->caret = far;
  EXPECT_TRUE(coordinator->go_to_group_from_current(true, false, true, pane));
  EXPECT_EQ(pane->went_to, 0);
  pane->caret = 0;
  EXPECT_TRUE(coordinator->go_to_group_from_current(true, false, false, pane));
  EXPECT_EQ(pane->went_to, far);
  EXPECT_FALSE(coordinator->go_to_group_from_current(false, true, false, pane)) << "conflicts stop at the first";
  // Only the list's own reference is left, so the navigation gave back those it took, after failed
  // searches too.
  for (const IQxDiffGroupPtr& group : coordinator->groups) EXPECT_EQ(group->reference_count(), 1) << "released";
}

TEST_F(Coordinators, RefreshesAreCoalesced) {
  make(3);
  coordinator->request_refresh();
  coordinator->request_refresh();
  // Nothing runs inside the request itself; both requests wait for the event loop and share one
  // refresh.
  EXPECT_EQ(coordinator->refreshes, 0) << "never at once";
  EXPECT_TRUE(coordinator->is_refresh_pending());
  gui_test::pump_until_idle();
  EXPECT_EQ(coordinator->refreshes, 1);
  EXPECT_FALSE(coordinator->is_refresh_pending());
  // The pending mark must have been cleared by the first refresh, or this request would be taken
  // for a repeat and lost.
  coordinator->request_refresh();
  gui_test::pump_until_idle();
  EXPECT_EQ(coordinator->refreshes, 2);
}

TEST_F(Coordinators, TheFocusedViewer) {
  make(3);
  // The ancestor is no pane of a two-way comparison: the first shown one
  // becomes current.
  page->set_current_object(panes[2]);
  // With the left pane hidden, the right one is the first pane of this kind still shown.
  panes[0]->Hide();
  EXPECT_EQ(coordinator->get_focused_viewer(), panes[1]);
  EXPECT_EQ(page->current_object(), panes[1]);
  // Asked again, the pane just made current is valid and is returned as it is.
  EXPECT_EQ(coordinator->get_focused_viewer(), panes[1]);
  panes[0]->Show();
  page->set_current_object(panes[3]);
  EXPECT_EQ(coordinator->get_focused_viewer(), panes[0]) << "nor the result of a comparison";
  // Finding the viewer of a window ignores the kind: the result pane is found here, although the
  // focus search above passed it over.
  EXPECT_EQ(coordinator->get_viewer_of_window(panes[3]), panes[3]);
  EXPECT_EQ(coordinator->get_viewer_of_window(window), nullptr);
  // A current object that goes is forgotten.
  auto* extra = new Pane(window, coordinator.get(), 0, wxPoint(0, 0), wxSize(10, 10));
  page->set_current_object(extra);
  EXPECT_EQ(page->current_object(), extra);
  // A child window is deleted at once by Destroy(), unlike a top-level one, so the page must have
  // dropped its pointer by the next line.
  extra->Destroy();
  EXPECT_EQ(page->current_object(), nullptr);
}

TEST_F(Coordinators, PaneStatesFromTheDocument) {
  make(5);
  // Left loading, right in error, result loaded, ancestor unused.
  document->set_source_path(0, "/tmp/left.txt");
  // The right source only has a path so far. Its error comes later, so that the change from
  // loading to error is seen.
  document->set_source_path(1, "/tmp/right.txt");
  document->set_source_path(3, "/tmp/out.txt");
  coordinator->update_state_views();
  EXPECT_TRUE(panes[0]->is_showing_state());
  // The parts are bits: 1 for the message, 2 for the animation, 8 for the picture.
  EXPECT_EQ(panes[0]->state_panel()->shown_parts() & 3, 3) << "loading: message and animation";
  EXPECT_FALSE(panes[2]->is_showing_state()) << "not a pane of a two-way merge";
  // A source that failed has finished loading, though the document (which
  // stopped there) is not loaded: its error, not the loading view.
  document->errors[1] = QelSavedError(QelError(QEL_ERR_FAILED, QEL_STR(u"cannot read right.txt")));
  coordinator->update_state_views();
  EXPECT_EQ(panes[0]->state_panel()->shown_parts() & 3, 3) << "still loading";
  ASSERT_TRUE(panes[1]->is_showing_state());
  // The mask 11 covers all three bits, and 9 leaves out the animation's 2.
  EXPECT_EQ(panes[1]->state_panel()->shown_parts() & 11, 9) << "error: message and picture, no animation";
  document->loaded = true;
  coordinator->update_state_views();
  EXPECT_FALSE(panes[0]->is_showing_state()) << "loaded: the content";
  EXPECT_TRUE(panes[1]->is_showing_state());
  EXPECT_EQ(panes[1]->state_panel()->shown_parts() & 9, 9) << "error: message and picture";
  // Searched for within the label, so other words around the error's text do no harm.
  EXPECT_NE(panes[1]->state_panel()->text_control()->GetLabel().Find("cannot read right.txt"), wxNOT_FOUND);
  EXPECT_FALSE(panes[3]->is_showing_state());
  // The document unloaded: the states again.
  document->clear_source(0);
  // The notification alone must bring the states up to date; update_state_views() is not called
  // here.
  coordinator->on_document_unloaded(document.get());
  ASSERT_TRUE(panes[0]->is_showing_state());
  // The message without the picture, which tells the empty view from an error.
  EXPECT_EQ(panes[0]->state_panel()->shown_parts() & 9, 1) << "no source: the empty view";
}

TEST_F(Coordinators, StatusTextAndLogWarningGoToTheMainWindow) {
  make(3);
  coordinator->set_status(wxS("nothing shown"), false);  // no status bar: nothing
  auto* bar = new VqStatusBar(window);
  window->SetStatusBar(bar);
  // The coordinator asks the main window for the bar, so setting it on the frame alone would not
  // be enough.
  main->bar = bar;
  coordinator->set_status(wxS("a < b & c"), true);
  EXPECT_EQ(bar->GetFieldText(0), "a < b & c") << "escaped into the markup";
  ASSERT_NE(bar->GetFieldControl(0), nullptr);
  // The field keeps the plain text, while its control gets the markup. There the less-than sign
  // becomes &l; and the ampersand &a;, so that neither is read as a tag.
  EXPECT_EQ(bar->GetFieldControl(0)->GetLabel(), "<P B=#00F ><s f=#FFF >a &l; b &a; c</s></P>") << "white on blue";
  coordinator->set_status(wxS("<b>plain</b>"), false);
  // Without the highlight the text is stored as it comes, tags included.
  EXPECT_EQ(bar->GetFieldText(0), "<b>plain</b>");
  coordinator->show_log_warning();
  EXPECT_EQ(main->warnings, 1);
  EXPECT_EQ(coordinator->get_parent_window(), window);
  EXPECT_EQ(coordinator->get_frame(), main.get());
  // Another kind of status bar: nothing.
  main->bar = new wxStatusBar(window);
  // The coordinator has to check the type of the bar before using it. The first bar must still
  // show its old text, which proves that no earlier pointer was kept.
  coordinator->set_status(wxS("x"), true);
  EXPECT_EQ(bar->GetFieldText(0), "<b>plain</b>");
}

TEST_F(Coordinators, TheDocumentsNotifications) {
  make(6);
  document->set_modified_flags(true, QxBvDocument::kOutputKeep);
  document->set_modified_flags(false, QxBvDocument::kOutputKeep);
  // One notice for each change, in order and with the new value.
  EXPECT_EQ(listener.states, (std::vector<bool>{true, false}));
  EXPECT_EQ(coordinator->on_document_loaded(document.get()), 0);
  EXPECT_EQ(coordinator->loads, 1);
  // A reload hands the first coordinator back the state it had.
  coordinator->state = new QxDiffVisualState;
  ASSERT_EQ(document->reload_after_options_change(nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(coordinator->applied.size(), 1u);
  // Compared by address: the very object the coordinator gave out must come back, not a new one.
  EXPECT_EQ(coordinator->applied[0], coordinator->state.get());
  // At least one load more than before the reload. The exact number is left open.
  EXPECT_GE(coordinator->loads, 2);
}

TEST_F(Coordinators, DestructionDetachesFromTheDocument) {
  make(3);
  EXPECT_EQ(document->coordinator_count(), 1u);
  // Checked beforehand, so that the 1 below can only come from the destruction.
  EXPECT_EQ(document->last_detached, 0);
  coordinator.reset();
  EXPECT_EQ(document->coordinator_count(), 0u);
  EXPECT_EQ(document->last_detached, 1) << "the document's last-coordinator hook ran";
  EXPECT_EQ(document->count_watchers(), 0u) << "the document watch is gone";
}

TEST_F(Coordinators, ClassNamesAndAPageWithoutDocument) {
  make(3);
  // wxWidgets looks classes up by these names, so renaming a class would change what such a lookup
  // finds.
  EXPECT_STREQ(coordinator->GetClassInfo()->GetClassName(), L"QxDiffCoordinator");
  EXPECT_STREQ(coordinator->GetClassInfo()->GetBaseClassName1(), L"wxEvtHandler");
  EXPECT_STREQ(CLASSINFO(VqDCFlyByMenu)->GetBaseClassName1(), L"VqFlyByMenu");
  // Without a document: no command of its own, no panes, no states.
  Coordinator alone(page.get(), QelSmartPtr<QxBivaneDocument>());
  EXPECT_FALSE(alone.handles_command(wxID_COPY));
  EXPECT_FALSE(alone.uses_pane(0));
  EXPECT_EQ(alone.document_kind(), 0);
  // Setting a pane and updating must both cope with the missing document and leave the pane's
  // content on show.
  alone.set_viewer(0, panes[0]);
  alone.update_state_views();
  EXPECT_FALSE(panes[0]->is_showing_state());
}

TEST_F(Coordinators, PageHooksReachThePanes) {
  make(5);
  coordinator->freeze_views();
  // All four are frozen, including the ancestor that a two-way merge does not use.
  for (Pane* pane : panes) EXPECT_TRUE(pane->IsFrozen());
  coordinator->thaw_views();
  for (Pane* pane : panes) EXPECT_FALSE(pane->IsFrozen());
  // A patched document's views load again with the first pane frozen.
  const int loads = coordinator->loads;
  EXPECT_EQ(coordinator->on_document_loaded(document.get()), 0);
  // The fake notes whether the first pane was frozen during the load. An ordinary load leaves it
  // unfrozen, which makes the true further down meaningful.
  EXPECT_FALSE(coordinator->loaded_frozen);
  EXPECT_EQ(coordinator->reload_views_frozen(document.get()), 0);
  EXPECT_EQ(coordinator->loads, loads + 2);
  EXPECT_TRUE(coordinator->loaded_frozen);
  // The freeze has to be undone again, or the panes would stop painting.
  for (Pane* pane : panes) EXPECT_FALSE(pane->IsFrozen());
  coordinator->page_hidden();
  for (Pane* pane : panes) EXPECT_EQ(pane->releases, 1);
  // Options go to the panes the document uses, with the layout.
  coordinator->set_stacked_layout(true);
  // Holds a reference for the length of the test, since the panes record only the plain pointer
  // that is compared at the end.
  const QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> held(new SQxBivaneAllDocumentsOptions);
  SQxBivaneAllDocumentsOptions* options = held.get();
  coordinator->apply_options(options);
  for (int32_t role = 0; role < 4; ++role)
    EXPECT_EQ(panes[role]->applied.size(), role == 2 ? 0u : 1u) << "the ancestor is no pane of a two-way merge";
  EXPECT_EQ(panes[0]->applied[0], std::make_pair(options, true));
}

// A main frame that overrides none of the view operations.
TEST(MainFrameBase, ViewOperationsAreNotImplementedByDefault) {
  MainFrame frame(nullptr);
  // Each default returns an error code rather than pretending success, and must cope with null
  // arguments.
  EXPECT_EQ(frame.close_view(nullptr).code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(frame.select_view(nullptr).code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(frame.close().code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(frame.show_document_in_view(nullptr, nullptr, true).code(), QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(frame.get_current_view(), nullptr);
  EXPECT_EQ(frame.as_main_frame(), &frame);
  EXPECT_EQ(frame.get_application(), nullptr);
  // The notifications do nothing.
  frame.update_titles(nullptr);
  // There is nothing to compare here: the test only needs these calls to return.
  frame.request_async_update(2);
  frame.show_logs_request(true);
}

}  // namespace
