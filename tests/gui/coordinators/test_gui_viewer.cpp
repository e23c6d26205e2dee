// The viewer base over panels in a fixed frame: the state views (one panel
// reused with its drop target, texts, parts, the animation from the
// resource archive, removal), the group's fly-by palette (kept when asked
// alike, its side and anchor, a tool's click), drops of files and content
// on a pane, and the deferred contextual menu.
#include <gtest/gtest.h>
#include <wx/animate.h>
#include <wx/dataobj.h>
#include <wx/accel.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <memory>
#include <string>

#include "app/app_application_services.h"
#include "app/app_coordinator_rules.h"
#include "coordinator_test_util.h"
#include "documents/doc_document_type.h"
#include "documents/gui/doc_source_data_object.h"
#include "documents_gui/probe_type.h"
#include "gui/app/gui_resources.h"
#include "gui/widgets/gui_script_popup.h"
#include "app/app_script_test.h"
#include "gui_common/gui_test.h"
#include "script/qel_gc.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_stack.h"

using namespace coordinator_test;
using gui_test::GuiTest;
using gui_test::Input;
using gui_test::KeyScript;
using probe_test::probe_format;
using probe_test::ProbeType;

namespace {

// Turns line breaks into spaces, so that texts compare alike wherever the panel breaks its lines.
wxString flat(const wxString& text) {
  wxString out = text;
  out.Replace("\n", " ");
  return out;
}

// The frame with two panes side by side (left at x 0, right at x 300, both
// 300 x 300) over a document of the kind.
class Viewers : public PageTest {
 protected:
  // The layout is set before the panes exist. The pane pointers are plain ones: a test that
  // destroys a pane has to null its slot, since TearDown uses those that are left.
  void make(int32_t kind, bool stacked = false) {
    make_page(kind, wxSize(600, 300));
    coordinator->set_stacked_layout(stacked);
    for (int32_t role = 0; role < 2; ++role) {
      panes[role] = new Pane(window, coordinator.get(), role, wxPoint(300 * role, 0), wxSize(300, 300));
      coordinator->set_viewer(role, panes[role]);
    }
    gui_test::pump_until_idle();
  }
  void TearDown() override {
    // The palettes are windows of their own, so they are closed while their panes still exist,
    // before the page is torn down.
    for (Pane* pane : panes)
      if (pane) pane->close_fly_by();
    PageTest::TearDown();
  }
  // The pane must be showing a state, because state_panel() is null otherwise. The cast relies on
  // the state panel's target being of this class.
  SourceFileOrContentDropTarget* target_of(Pane* pane) {
    return static_cast<SourceFileOrContentDropTarget*>(pane->state_panel()->GetDropTarget());
  }
  // A tool bitmap of one colour, so that a probe can find it on screen.
  static wxBitmap filled(const wxColour& colour) {
    wxImage image(16, 16);
    image.SetRGB(wxRect(0, 0, 16, 16), colour.Red(), colour.Green(), colour.Blue());
    return wxBitmap(image);
  }
  // Two tools, 7201 in red and 7202 in blue. The second tooltip can be varied, which lets a test
  // ask for a list that differs in nothing but the case of one letter.
  static std::vector<VqFlyByMenu::SToolDescription> tools(const wxString& second_tip = wxS("take right")) {
    std::vector<VqFlyByMenu::SToolDescription> list(2);
    list[0].id = 7201;
    list[0].bitmap = filled(*wxRED);
    list[0].tooltip = wxS("take left");
    list[1].id = 7202;
    list[1].bitmap = filled(*wxBLUE);
    list[1].tooltip = second_tip;
    return list;
  }

  Pane* panes[2] = {};
};

TEST_F(Viewers, StateViewsShareOnePanelAndItsDropTarget) {
  make(3);
  Pane* pane = panes[0];
  pane->show_error_view(QelSavedError(QelError(QEL_OK)), SVqHelpReference());
  EXPECT_FALSE(pane->is_showing_state()) << "no error, no panel: nothing";
  EXPECT_TRUE(pane->content_hidden.empty());

  pane->show_loading_view(QelDescStr(), SVqHelpReference());
  VqStatePanel* panel = pane->state_panel();
  ASSERT_NE(panel, nullptr);
  // Panel and target are remembered here, to be compared with what the later views use.
  wxDropTarget* target = panel->GetDropTarget();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(panel->GetParent(), pane);
  EXPECT_TRUE(panel->IsShown());
  EXPECT_EQ(panel->text_control()->GetLabel(), "Loading...");
  // The parts are bits. 3 belongs to the loading view and 4 to the help link, so 7 is expected
  // here; the empty view below gives 1 | 4 = 5 and the error view 9 | 4 = 13.
  EXPECT_EQ(panel->shown_parts(), 3 | 4) << "the base's own topic (0) keeps the help link";
  EXPECT_EQ(panel->help_link()->help().section, 0);
  // The animation is the resource archive's (beside the program; the test
  // program lives elsewhere).
  qx_add_archive_fs_handler();
  wxAnimation animation;
  // The location names the archive, then "#zip:" and the entry within it. The archive handler has
  // to be registered before such a location can be opened.
  EXPECT_TRUE(load_animation(BIVANE_PROGRAM_DIR "/ui.zip#zip:" + wxString(kQxProgressAnimation), animation));
  EXPECT_EQ(animation.GetSize(), wxSize(32, 32));
  EXPECT_EQ(panel->GetSize(), pane->GetClientSize()) << "over the whole pane";

  pane->show_loading_view(QelDescStr(u"Reading"), SVqHelpReference());
  EXPECT_EQ(pane->state_panel(), panel) << "the same panel";
  EXPECT_EQ(panel->GetDropTarget(), target) << "and its drop target";
  EXPECT_EQ(panel->text_control()->GetLabel(), "Reading");
  size_t panels = 0;
  // wxDynamicCast gives null for a child of another class, so the sum counts state panels alone.
  for (wxWindow* child : pane->GetChildren()) panels += wxDynamicCast(child, VqStatePanel) ? 1 : 0;
  EXPECT_EQ(panels, 1u);

  pane->show_empty_view(QelDescStr(), SVqHelpReference());
  EXPECT_EQ(flat(panel->text_control()->GetLabel()), flat(QelDescStr(kQxEmptyViewText).to_wx_string()));
  EXPECT_EQ(panel->shown_parts(), 1 | 4);

  pane->show_error_view(QelSavedError(QelError(QEL_ERR_FAILED, QEL_STR(u"disk/gone"))), SVqHelpReference());
  EXPECT_TRUE(flat(panel->text_control()->GetLabel())
                  .StartsWith("The content of this view could not be loaded because of following error: "));
  EXPECT_NE(panel->text_control()->GetLabel().Find("disk/gone"), wxNOT_FOUND);
  EXPECT_EQ(panel->shown_parts(), 9 | 4);
  gui_test::save_screenshot(window, "error-view");

  // The weak reference turns null when the window is deleted. The pane stops showing a state at
  // once, while the deletion is checked after the queued events were handled.
  wxWeakRef<wxWindow> alive(panel);
  pane->show_error_view(QelSavedError(QelError(QEL_OK)), SVqHelpReference());
  EXPECT_FALSE(pane->is_showing_state());
  gui_test::pump_until_idle();
  EXPECT_FALSE(alive) << "the panel is gone";
  // One entry for each change: loading twice, empty and error each hid the content, and the error
  // without a code showed it again. The very first call added nothing, as there was no panel to
  // remove.
  EXPECT_EQ(pane->content_hidden, (std::vector<bool>{true, true, true, true, false}));
}

TEST_F(Viewers, AStatePanelGoneWithItsWindowIsForgotten) {
  // The window tree deletes the panel with the window it lies on, which
  // may go before the viewer: the viewer then shows no state and neither
  // removes nor detaches a deleted panel (its destructor included).
  make(3);
  Pane* pane = panes[0];
  // With own_event_window set, the state panel is laid on event_window instead of on the pane
  // itself, which the parent check below confirms.
  pane->own_event_window = true;
  pane->event_window = new wxPanel(pane, wxID_ANY, wxPoint(0, 0), wxSize(300, 300));
  pane->show_loading_view(QelDescStr(), SVqHelpReference());
  ASSERT_TRUE(pane->is_showing_state());
  EXPECT_EQ(pane->state_panel()->GetParent(), pane->event_window.get());
  delete pane->event_window.get();
  EXPECT_FALSE(pane->is_showing_state());
  EXPECT_EQ(pane->state_panel(), nullptr);
  pane->show_error_view(QelSavedError(QelError(QEL_OK)), SVqHelpReference());
  // The single entry comes from the loading view. Removing a state whose panel is already gone
  // must not report the content as shown again.
  EXPECT_EQ(pane->content_hidden, (std::vector<bool>{true})) << "no panel left to remove";
  pane->show_loading_view(QelDescStr(), SVqHelpReference());
  EXPECT_FALSE(pane->is_showing_state()) << "no window to show it on";
}

TEST_F(Viewers, HelpTopicsOfTheStateViews) {
  make(3);
  Pane* pane = panes[1];
  // Without a topic of its own the pane has nothing to fall back on, so the help link depends on
  // what the caller passes.
  pane->own_topic = false;
  pane->show_empty_view(QelDescStr(), SVqHelpReference());
  EXPECT_EQ(pane->state_panel()->shown_parts(), 1) << "no topic: no help link";
  SVqHelpReference given;
  given.topic = wxS("panes.html");
  pane->show_empty_view(QelDescStr(), given);
  EXPECT_EQ(pane->state_panel()->shown_parts(), 1 | 4) << "the caller's topic keeps the link";
  EXPECT_EQ(pane->state_panel()->help_link()->help().topic, "panes.html");
}

TEST_F(Viewers, TheGroupPaletteIsKeptWhenAskedAlike) {
  make(6);
  Pane* pane = panes[0];
  IQxDiffGroupPtr group(new Group(3, 2));
  // The area is in the pane's coordinates: a strip over its full width, 20 high, starting at y 40.
  const wxRect area(0, 40, 300, 20);
  ASSERT_TRUE(pane->show_fly_by(tools(), area, group.get()));
  VqDCFlyByMenu* palette = pane->fly_by();
  ASSERT_NE(palette, nullptr);
  // One reference is the test's own pointer, the other the palette's.
  EXPECT_EQ(group->reference_count(), 2) << "the palette holds the group";
  wxWeakRef<wxWindow> first(palette);
  // A second object with the same values shows that groups are compared by what they hold, not by
  // address.
  IQxDiffGroupPtr equal(new Group(3, 2));
  EXPECT_TRUE(pane->show_fly_by(tools(), area, equal.get()));
  EXPECT_EQ(pane->fly_by(), palette) << "same tools, area and an equal group";
  EXPECT_TRUE(pane->show_fly_by(tools(wxS("Take right")), area, group.get()));
  EXPECT_NE(pane->fly_by(), palette) << "a tool's text differs in case";
  gui_test::pump_until_idle();
  EXPECT_FALSE(first) << "the former palette is gone";
  palette = pane->fly_by();
  // One pixel lower, at y 41 instead of 40, is enough for a new palette.
  EXPECT_TRUE(pane->show_fly_by(tools(wxS("Take right")), wxRect(0, 41, 300, 20), group.get()));
  EXPECT_NE(pane->fly_by(), palette) << "another area";
  // Hiding keeps the palette for a later request, while closing makes the pane forget it at once.
  pane->hide_fly_by();
  ASSERT_NE(pane->fly_by(), nullptr);
  EXPECT_FALSE(pane->fly_by()->IsShown());
  pane->close_fly_by();
  EXPECT_EQ(pane->fly_by(), nullptr);
  gui_test::pump_until_idle();
  // The count falls from 2 to 1 when the palette window is really deleted, so the queued events
  // have to be handled first.
  EXPECT_EQ(group->reference_count(), 1) << "the palette went with its reference";
  // A pane that goes takes its palette along.
  ASSERT_TRUE(pane->show_fly_by(tools(), area, group.get()));
  // Closing left the pane without a palette, so this is a new one. Its end is seen through the
  // weak reference, since the pane can no longer be asked.
  wxWeakRef<wxWindow> last(pane->fly_by());
  pane->Destroy();
  panes[0] = nullptr;
  gui_test::pump_until_idle();
  EXPECT_FALSE(last);
  EXPECT_EQ(group->reference_count(), 1);
}

TEST_F(Viewers, ThePaletteAnchorsByTheTextSpan) {
  make(6);
  const wxRect area(0, 40, 300, 20);
  IQxDiffGroupPtr group(new Group(3, 2));
  // Side by side: the right pane at the left of its text span, aligned to
  // the left of that point; the left pane at the span's right.
  ASSERT_TRUE(panes[1]->show_fly_by(tools(), area, group.get()));
  gui_test::pump_until_idle();
  VqDCFlyByMenu* right = panes[1]->fly_by();
  // Anchor and palette rectangle are in screen coordinates, so the pane's origin is converted
  // before they are compared.
  const wxPoint right_origin = panes[1]->ClientToScreen(wxPoint(0, 0));
  EXPECT_EQ(right->side(), 16);
  EXPECT_EQ(right->alignment(), 0x200);
  // The test pane's text span runs from x 20 to x 220. The right pane takes its left end, and the
  // top of the area, 40, gives the height.
  EXPECT_EQ(right->anchor(), wxPoint(right_origin.x + 20, right_origin.y + 40));
  // GetRight is the last column inside the rectangle, so one is added to get the edge. Alignment
  // 0x200 makes the palette end at the anchor; with 0, as in the left pane, it begins there.
  EXPECT_EQ(right->GetScreenRect().GetRight() + 1, right_origin.x + 20) << "ends at the span's left";
  ASSERT_TRUE(panes[0]->show_fly_by(tools(), area, group.get()));
  gui_test::pump_until_idle();
  VqDCFlyByMenu* left = panes[0]->fly_by();
  const wxPoint left_origin = panes[0]->ClientToScreen(wxPoint(0, 0));
  EXPECT_EQ(left->side(), 32);
  EXPECT_EQ(left->alignment(), 0);
  EXPECT_EQ(left->GetScreenPosition(), wxPoint(left_origin.x + 220, left_origin.y + 40)) << "at the span's right";
  // Both palettes are painted where they stand, each tool with its bitmap.
  const wxImage shown = gui_test::capture_with_popups(window);
  for (VqDCFlyByMenu* palette : {left, right}) {
    const wxColour colours[2] = {*wxRED, *wxBLUE};
    ASSERT_EQ(palette->tools().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const wxRect button = palette->tools()[i].button->GetRect();
      // The probe is the middle of the button, taken from the palette's coordinates to the screen
      // and then into the window, in whose coordinates the picture is read.
      const wxPoint at = window->ScreenToClient(palette->ClientToScreen(button.GetPosition() + button.GetSize() / 2));
      EXPECT_PIXEL(shown, at.x, at.y, colours[i]) << "tool " << i;
    }
  }
  gui_test::save_screenshot(window, "palettes");
  // Both are closed before the layout changes, because a request with the same tools, area and
  // group keeps the palette that is already there.
  panes[0]->close_fly_by();
  panes[1]->close_fly_by();
  // Stacked: the right pane at its span's right too, aligned to the left.
  coordinator->set_stacked_layout(true);
  ASSERT_TRUE(panes[1]->show_fly_by(tools(), area, group.get()));
  gui_test::pump_until_idle();
  EXPECT_EQ(panes[1]->fly_by()->side(), 32);
  // The side is now 32, the span's right end, yet the palette still ends at its anchor: its right
  // edge lies at 220, not its left one.
  EXPECT_EQ(panes[1]->fly_by()->GetScreenRect().GetRight() + 1, right_origin.x + 220);
}

TEST_F(Viewers, AToolClickShowsTheGroupThenRunsTheCommand) {
  make(6);
  // The pane and the window's menu handler write to the same list, so it shows the order in which
  // they were reached.
  std::vector<std::string> events;
  panes[0]->events = &events;
  window->Bind(wxEVT_MENU, [&](wxCommandEvent& event) { events.push_back("menu " + std::to_string(event.GetId())); });
  IQxDiffGroupPtr group(new Group(3, 2));
  ASSERT_TRUE(panes[0]->show_fly_by(tools(), wxRect(0, 40, 300, 20), group.get()));
  gui_test::pump_until_idle();
  VqDCFlyByMenu* palette = panes[0]->fly_by();
  ASSERT_EQ(palette->tools().size(), 2u);
  Input::click(palette->tools()[1].button, wxPoint(8, 8));
  EXPECT_TRUE(gui_test::pump_until([&] { return events.size() >= 2; }));
  // The group has to be shown before the command runs, because the command acts on the group the
  // pane stands at.
  EXPECT_EQ(events, (std::vector<std::string>{"focus_at", "menu 7202"}));
  wxUpdateUIEvent update(7201);
  // The event starts out disabled, so the check below passes only if the palette itself enables
  // it.
  update.Enable(false);
  palette->ProcessWindowEvent(update);
  EXPECT_TRUE(update.GetEnabled()) << "every tool is enabled";
  // The pane closes the palette while showing the group: the command
  // still runs, and the palette goes afterwards.
  panes[0]->close_palette_on_focus = true;
  wxWeakRef<wxWindow> alive(palette);
  Input::click(palette->tools()[0].button, wxPoint(8, 8));
  // The first click left two events, so four mean that the second one was dealt with. The wait
  // also covers the palette's end, which comes after the command.
  EXPECT_TRUE(gui_test::pump_until([&] { return events.size() >= 4 && !alive; }));
  EXPECT_EQ(events.back(), "menu 7201");
}

TEST_F(Viewers, DropsOnAPane) {
  // A list of files in the URI form: each address ends with CR LF, and %20 stands for a space in
  // the name.
  const std::string uris_one = "file:///tmp/dropped%20one.txt\r\n";
  const std::string uris_two = "file:///tmp/a.txt\r\nfile:///tmp/b.txt\r\n";
  for (int32_t kind = 1; kind <= 6; ++kind) {
    SCOPED_TRACE(kind);
    make(kind);
    panes[1]->show_empty_view(QelDescStr(), SVqHelpReference());
    SourceFileOrContentDropTarget* target = target_of(panes[1]);
    EXPECT_EQ(target->role(), 1);
    // Filling the target's data object and calling take_data does the work of a drop without a
    // pointer or a drag loop.
    ASSERT_TRUE(target->data()->SetData(wxDataFormat(wxDF_FILENAME), uris_one.size(), uris_one.data()));
    EXPECT_EQ(target->take_data(), wxDragCopy);
    ASSERT_EQ(page->updates.size(), 1u);
    EXPECT_EQ(page->updates[0].role, 1);
    EXPECT_TRUE(page->updates[0].forced);
    EXPECT_TRUE(page->updates[0].has_url);
    // Kinds 1 and 2 expect an output, 3 to 6 none.
    EXPECT_EQ(page->updates[0].output, kind <= 2) << "the output only of a single-file document";
    EXPECT_TRUE(main->dropped.empty());
    // The next round builds a new page, so the coordinator goes and the old pane pointers are
    // forgotten; TearDown must not use them.
    coordinator.reset();
    panes[0] = panes[1] = nullptr;
  }
  // Two files go to the main window, which may refuse them.
  make(3);
  panes[0]->show_loading_view(QelDescStr(), SVqHelpReference());
  SourceFileOrContentDropTarget* target = target_of(panes[0]);
  ASSERT_TRUE(target->data()->SetData(wxDataFormat(wxDF_FILENAME), uris_two.size(), uris_two.data()));
  EXPECT_EQ(target->take_data(), wxDragCopy);
  // The same data are offered again. The main window notes the two files even when it refuses
  // them, hence {2, 2} below, and the refusal becomes the drop's result.
  main->accept_drops = false;
  EXPECT_EQ(target->take_data(), wxDragNone);
  EXPECT_EQ(main->dropped, (std::vector<uint32_t>{2, 2}));
  EXPECT_TRUE(page->updates.empty());
  // Once the page's coordinator is gone, its panes take nothing more.
  main->accept_drops = true;
  coordinator.reset();
  // The main window would accept again, so the refusal comes from the missing coordinator. That
  // dropped keeps its two entries shows the main window was not even asked.
  EXPECT_EQ(target->take_data(), wxDragNone);
  EXPECT_EQ(main->dropped.size(), 2u);
}

TEST_F(Viewers, ContentThatMakesNoSourceIsRefusedAndShownOnce) {
  ProbeType probe(QEL_STR(u"coordinator-probe"));
  make(3);
  panes[0]->show_empty_view(QelDescStr(), SVqHelpReference());
  SourceFileOrContentDropTarget* target = target_of(panes[0]);
  const std::string bytes = "probe";
  ASSERT_TRUE(target->data()->SetData(probe_format(), bytes.size(), bytes.data()));
  // The data object did take the content, so the refusal below comes from making a source of it,
  // not from an unknown format.
  ASSERT_NE(target->data()->received_entry(), nullptr);
  std::vector<QelSavedError> reported;
  // Reported errors are collected in this local vector until the recorder is set back to null,
  // which happens before an assertion can leave the test.
  QxBivaneAppServices::get_instance()->record_reported_errors(&reported);
  EXPECT_EQ(target->take_data(), wxDragNone);
  QxBivaneAppServices::get_instance()->record_reported_errors(nullptr);
  ASSERT_EQ(reported.size(), 1u) << "shown once";
  EXPECT_EQ(reported[0].get_message().to_wx_string(), "probe data make no source");
  EXPECT_TRUE(page->updates.empty());
}

TEST_F(Viewers, CommandsGoThroughTheCoordinator) {
  make(3);
  int32_t check = 7;
  EXPECT_FALSE(panes[0]->query(5000, &check));
  EXPECT_TRUE(panes[0]->execute(5000).is_undefined()) << "not handled by the base";
}

// What the command registry's accelerator update received last.
struct AcceleratorCall {
  // Counts the calls that fail too, since the hook records before it throws.
  int calls = 0;
  std::vector<int32_t> ids;
  size_t tools = 0;
  // Tells whether the caller wanted an accelerator table: it does for a window's keys, but not for
  // a popup menu's.
  bool table_asked = false;
  bool throw_error = false;
};
// The hook is a plain function without a context argument, so its record has to be global. A test
// resets it before use.
AcceleratorCall g_accelerators;

void record_accelerators(SQxAcceleratorUpdate& update) {
  ++g_accelerators.calls;
  g_accelerators.ids.clear();
  for (const auto& item : *update.items) g_accelerators.ids.push_back(item.first);
  g_accelerators.tools = update.tools->size();
  g_accelerators.table_asked = update.table != nullptr;
  // Thrown before the table is written, so the caller is left without a new one.
  if (g_accelerators.throw_error) throw QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"bad shortcut"));
  if (update.table) {
    // One entry is enough to make the table valid; a window that was never given a table has one
    // that is not.
    wxAcceleratorEntry entry(wxACCEL_CTRL, 'K', 7301);
    *update.table = wxAcceleratorTable(1, &entry);
  }
}

TEST_F(Viewers, AcceleratorsThroughTheCommandRegistry) {
  make(3);
  std::multimap<int32_t, wxMenuItem*> none;
  // Without a registry nothing happens (the GUI's own is set aside).
  const QxAcceleratorUpdateHook installed = qx_set_accelerator_update_hook(nullptr);
  // With no hook set the call returns quietly and the window keeps its invalid table.
  coordinator->update_accelerators(none, {}, nullptr, window);
  EXPECT_FALSE(window->GetAcceleratorTable()->IsOk());
  g_accelerators = AcceleratorCall();
  // The setter returns the hook it replaces. Here that is null, because the GUI's own was taken
  // out above and is held in "installed".
  const QxAcceleratorUpdateHook before = qx_set_accelerator_update_hook(&record_accelerators);
  coordinator->update_accelerators(none, {}, nullptr, window);
  EXPECT_EQ(g_accelerators.calls, 1);
  EXPECT_TRUE(g_accelerators.table_asked);
  EXPECT_TRUE(window->GetAcceleratorTable()->IsOk()) << "the target takes the table";
  // A failure is logged, not passed on.
  g_accelerators.throw_error = true;
  EXPECT_NO_THROW(coordinator->update_accelerators(none, {}, nullptr, window));
  // The window still has the table from the call before: a failed update must not take the
  // existing keys away.
  EXPECT_TRUE(window->GetAcceleratorTable()->IsOk());
  // A popup menu's items by identifier, without tools or table.
  g_accelerators.throw_error = false;
  wxMenu menu;
  menu.Append(7302, wxS("Copy"));
  auto* sub = new wxMenu;
  sub->Append(7303, wxS("Inner"));
  // The inner entry 7303 is expected beside 7302, so sub-menus are searched. The "More" entry and
  // the separator add no identifier of their own.
  menu.AppendSubMenu(sub, wxS("More"));
  menu.AppendSeparator();
  panes[0]->update_menu_shortcuts(coordinator.get(), &menu);
  EXPECT_EQ(g_accelerators.ids, (std::vector<int32_t>{7302, 7303}));
  EXPECT_EQ(g_accelerators.tools, 0u);
  EXPECT_FALSE(g_accelerators.table_asked);
  // Emptied so that the next check cannot pass on identifiers left by the call before.
  g_accelerators.ids.clear();
  coordinator->update_menu_shortcuts(&menu);
  EXPECT_EQ(g_accelerators.ids, (std::vector<int32_t>{7302, 7303})) << "the coordinator's own";
  // A failure while a popup takes its keys is logged too.
  g_accelerators.throw_error = true;
  EXPECT_NO_THROW(coordinator->update_menu_shortcuts(&menu));
  g_accelerators.throw_error = false;
  // Puts the null hook back and proves that the recorder was still the one in place; the next line
  // then restores the GUI's own.
  EXPECT_EQ(qx_set_accelerator_update_hook(before), &record_accelerators);
  qx_set_accelerator_update_hook(installed);
}

// Fixture for the menu hook that scripts set on a pane's script object. It keeps that object alive
// for the length of a test, so that the hook stored on it is not collected.
class ContextMenus : public Viewers {
 protected:
  void SetUp() override {
    services = QxBivaneAppServices::get_instance();
    instance = services_interpreter();
    ASSERT_NE(instance, nullptr);
    make(3);
    panes[0]->runtime = &instance->runtime();
    // Held by pointer, so that TearDown can let go of the object before it collects.
    object = std::make_unique<QelIGCVariant>(instance->stack());
    object->set_object(panes[0]->get_script_object());
  }
  void TearDown() override {
    // The order matters: while this variant holds the script object, the collection cannot take
    // it, and the pane would still have it when asked below.
    object.reset();
    // What the test made goes with the next collection, and the pane
    // forgets it.
    instance->runtime().collect_garbage();
    // A test may have destroyed the pane and nulled its slot, in which case there is nothing to
    // ask.
    EXPECT_FALSE(panes[0] && panes[0]->has_script_object());
    Viewers::TearDown();
  }
  // The pane's hook: the function the script gives (none for "").
  void set_hook(const std::string& function) {
    QelIGCVariant value(instance->stack());
    // The parentheses make the text an expression whose value is the function; without them it
    // would be read as a declaration. For an empty text the value is stored as it was made,
    // replacing a hook set earlier.
    if (!function.empty()) {
      ASSERT_EQ(app_script_test::run_script(*instance, "(" + function + ")", nullptr, &value).rfind("throws", 0),
                std::string::npos);
    }
    int32_t code = 0;
    panes[0]->get_script_object()->put_own_member(code, SQelMemberName::from_text(QelDescStr(u"query_contextual_menu")),
                                                  instance->stack(), value);
    ASSERT_EQ(code, 0);
  }
  QxBivaneAppServices* services = nullptr;
  QelInterpreterInstance* instance = nullptr;
  std::unique_ptr<QelIGCVariant> object;
};

TEST_F(ContextMenus, TheHooksMacrosGoAtTheTop) {
  // The hook reads the entries from "this", so it also shows that it is called on the pane's own
  // script object.
  set_hook("function() { return this.entries; }");
  QelIGCVariant entries(instance->stack());
  ASSERT_EQ(app_script_test::run_script(*instance, "[{label: 'run me', event: function() {}}]", nullptr, &entries)
                .rfind("throws", 0),
            std::string::npos);
  int32_t code = 0;
  panes[0]->get_script_object()->put_own_member(code, SQelMemberName::from_text(QelDescStr(u"entries")),
                                                instance->stack(), entries);
  auto* menu = new wxMenu;
  menu->Append(7302, wxS("Copy"));
  QelWxScriptingPopupHelper* popup = nullptr;
  // The given menu itself comes back, with the macros put in front. The helper is returned through
  // the reference, and the caller has to delete both.
  std::unique_ptr<wxMenu> built(panes[0]->build_contextual_menu(menu, popup));
  std::unique_ptr<QelWxScriptingPopupHelper> helper(popup);
  ASSERT_EQ(built.get(), menu);
  ASSERT_NE(helper, nullptr) << "made when none was given";
  // The pane's "Copy" and the new macros entry.
  ASSERT_EQ(menu->GetMenuItemCount(), 2u);
  wxMenuItem* macros = menu->FindItemByPosition(0);
  ASSERT_NE(macros->GetSubMenu(), nullptr);
  EXPECT_EQ(macros->GetItemLabel(), "&Macros");
  // The macro is looked for from the end of the sub-menu, so entries that may stand before it do
  // not matter.
  EXPECT_EQ(macros->GetSubMenu()->FindItemByPosition(macros->GetSubMenu()->GetMenuItemCount() - 1)->GetId(), 8634);
  // Without a menu, the macros' menu is the answer.
  QelWxScriptingPopupHelper* second = nullptr;
  // With no menu to extend there is no sub-menu either: the macro stands directly in the menu
  // returned.
  std::unique_ptr<wxMenu> alone(panes[0]->build_contextual_menu(nullptr, second));
  std::unique_ptr<QelWxScriptingPopupHelper> second_helper(second);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(alone->FindItemByPosition(alone->GetMenuItemCount() - 1)->GetItemLabel(), "run me");
}

TEST_F(ContextMenus, AFailingHookIsReportedAndTheMenuGoesOn) {
  // No hook, a hook that throws, and one whose answer is not a list. Only the throwing one is
  // reported; the other two just give no macros.
  const struct {
    const char* hook;
    size_t reports;
  } cases[] = {{"", 0}, {"function() { throw new Error('hook broke'); }", 1}, {"function() { return 3; }", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hook);
    set_hook(c.hook);
    std::vector<QelSavedError> reported;
    services->record_reported_errors(&reported);
    auto* menu = new wxMenu;
    menu->Append(7302, wxS("Copy"));
    QelWxScriptingPopupHelper* popup = nullptr;
    std::unique_ptr<wxMenu> built(panes[0]->build_contextual_menu(menu, popup));
    // Deleting is right in each case, as a null pointer is allowed here.
    delete popup;
    services->record_reported_errors(nullptr);
    EXPECT_EQ(built.get(), menu);
    EXPECT_EQ(menu->GetMenuItemCount(), 1u) << "no macros";
    ASSERT_EQ(reported.size(), c.reports);
    if (c.reports) {
      EXPECT_NE(reported[0].get_message().to_wx_string().Find("hook broke"), wxNOT_FOUND);
    }
  }
}

TEST_F(Viewers, TheContextualMenuOpensOnceQueuedEventsAreHandled) {
  make(6);
  Pane* pane = panes[1];
  // The pane notes the point of each menu in popups, which is what the test compares.
  pane->record_popups = true;
  pane->post_contextual_menu(wxPoint(12, 34));
  pane->post_contextual_menu(wxPoint(56, 78));
  EXPECT_TRUE(pane->popups.empty()) << "not at once";
  gui_test::pump_until_idle();
  // Two requests made before the events are handled are both kept, in the order they were posted.
  EXPECT_EQ(pane->popups, (std::vector<wxPoint>{wxPoint(12, 34), wxPoint(56, 78)}));
  // A right click on the group palette opens it at that point of the pane.
  IQxDiffGroupPtr group(new Group(3, 2));
  ASSERT_TRUE(pane->show_fly_by(tools(), wxRect(0, 40, 300, 20), group.get()));
  gui_test::pump_until_idle();
  wxWindow* button = pane->fly_by()->tools()[0].button;
  // The last argument is the mouse button, 3 for the right one.
  Input::click(button, wxPoint(4, 5), 3);
  EXPECT_TRUE(gui_test::pump_until([&] { return pane->popups.size() == 3; }));
  ASSERT_EQ(pane->popups.size(), 3u);
  // The point on the button is taken to the screen and back into the pane, because the palette is
  // a window apart from the pane.
  EXPECT_EQ(pane->popups[2], pane->ScreenToClient(button->ClientToScreen(wxPoint(4, 5))));
}

TEST_F(ContextMenus, ScriptObjectsForgetTheirOwnersWhenTheyGo) {
  // The fixture gave the runtime to pane 0 alone; the coordinator needs it before it can make its
  // script object.
  coordinator->runtime = &instance->runtime();
  // Holding the object on the interpreter's stack keeps it valid after the coordinator is gone, so
  // it can still be asked for its owner.
  QelIGCVariant held(instance->stack());
  held.set_object(coordinator->get_script_object());
  EXPECT_EQ(coordinator->get_script_object(), held.object()) << "made once";
  auto* scripter = static_cast<QxDiffCoordinator::Scripter*>(held.object());
  auto* pane_scripter = static_cast<QxDiffViewer::Scripter*>(object->object());
  EXPECT_EQ(scripter->coordinator(), coordinator.get());
  EXPECT_EQ(pane_scripter->viewer(), panes[0]);
  coordinator.reset();
  EXPECT_EQ(scripter->coordinator(), nullptr);
  panes[0]->Destroy();
  // Nulled so that TearDown neither closes a palette on the deleted pane nor asks it for its
  // script object.
  panes[0] = nullptr;
  EXPECT_EQ(pane_scripter->viewer(), nullptr);
}

// Drives the pointer while a drag runs its own loop: steps towards the
// point, then releases the button.
class DragPointer final : public wxTimer {
 public:
  // The timer starts with the object, so it is made just before the drag begins and its ticks
  // arrive inside the drag's loop.
  DragPointer(const wxPoint& from, const wxPoint& to) : m_from(from), m_to(to) { Start(60); }
  void Notify() override {
    wxUIActionSimulator pointer;
    if (m_step <= kSteps) {
      // Multiplying before dividing makes the last step land exactly on the target. For a way of
      // -300 by 40, step 4 gives -150 by 20 and step 8 the whole; dividing first would end 4
      // pixels short in x.
      const wxPoint at = m_from + (m_to - m_from) * m_step / kSteps;
      pointer.MouseMove(at);
    } else if (m_step == kSteps + 2) {
      // Steps 0 to 8 move the pointer, step 9 does nothing, and step 10 releases. The pause gives
      // the target a tick to answer the last move before the drop.
      pointer.MouseUp();
      Stop();
    }
    ++m_step;
  }

 private:
  static constexpr int kSteps = 8;
  wxPoint m_from;
  wxPoint m_to;
  int m_step = 0;
};

TEST_F(Viewers, AFileDraggedOntoAPaneReachesItsDropTarget) {
  // Kind 2 is a single-file document, which is why the update is expected to carry the output as
  // well.
  make(2);
  panes[0]->show_empty_view(QelDescStr(), SVqHelpReference());
  VqStatePanel* panel = panes[0]->state_panel();
  gui_test::pump_until_idle();
  bool dragged = false;
  wxDragResult result = wxDragError;
  const wxPoint from = panes[1]->ClientToScreen(wxPoint(150, 150));
  // The middle of the state panel, 40 lower: (150, 190) in the left pane, against (150, 150) in
  // the right pane where the drag starts.
  const wxPoint to = panel->ClientToScreen(wxPoint(panel->GetSize().x / 2, panel->GetSize().y / 2 + 40));
  std::unique_ptr<DragPointer> driver;
  // The drag begins in the handler of the button press and DoDragDrop returns only when it has
  // ended, so the pointer has to be driven by a timer started beforehand.
  panes[1]->Bind(wxEVT_LEFT_DOWN, [&](wxMouseEvent&) {
    wxFileDataObject files;
    files.AddFile(wxS("/tmp/bivane-dropped.txt"));
    wxDropSource source(files, panes[1]);
    driver = std::make_unique<DragPointer>(from, to);
    result = source.DoDragDrop(wxDrag_CopyOnly);
    dragged = true;
  });
  wxUIActionSimulator pointer;
  pointer.MouseMove(from);
  gui_test::pump_until_idle();
  pointer.MouseDown();
  ASSERT_TRUE(gui_test::pump_until([&] { return dragged; }, 8000));
  driver.reset();
  EXPECT_EQ(result, wxDragCopy);
  ASSERT_EQ(page->updates.size(), 1u);
  EXPECT_EQ(page->updates[0].role, 0);
  EXPECT_TRUE(page->updates[0].forced);
  EXPECT_TRUE(page->updates[0].output) << "the source of an edit";
}

TEST_F(ContextMenus, AChosenMacroRunsItsScript) {
  set_hook("function() { return [{label: 'pick', event: function() { picked = 'yes'; }}]; }");
  // The variable is declared as a global, which the macro's function then assigns when it runs.
  app_script_test::run_script(*instance, "var picked = 'no'");
  // Raised so that the simulated keys reach this window and its menu.
  window->Raise();
  gui_test::pump_until_idle();
  {
    // Made before the menu opens, since the call below does not return until the menu is closed.
    // The pane has no entries here, so Down reaches the macro directly and Return chooses it.
    KeyScript keys({WXK_DOWN, WXK_RETURN});
    panes[0]->popup_contextual_menu(wxPoint(20, 20));
  }
  EXPECT_EQ(app_script_test::run_script(*instance, "picked"), "yes");
  // Dismissed: nothing runs.
  app_script_test::run_script(*instance, "picked = 'no'");
  {
    // The variable was set back to "no", so a macro that ran in spite of Escape would show.
    KeyScript keys({WXK_ESCAPE});
    panes[0]->popup_contextual_menu(wxPoint(20, 20));
  }
  EXPECT_EQ(app_script_test::run_script(*instance, "picked"), "no");
}

TEST_F(ContextMenus, APanesOwnEntriesBesideTheMacros) {
  // The hook's error is reported, and the pane's menu opens all the same,
  // without the macros.
  set_hook("function() { throw new Error('hook broke'); }");
  // Gives the pane's menu an entry of its own, whose command arrives as 7305.
  panes[0]->own_entry = true;
  std::vector<int> chosen;
  panes[0]->Bind(wxEVT_MENU, [&](wxCommandEvent& event) { chosen.push_back(event.GetId()); });
  std::vector<QelSavedError> reported;
  services->record_reported_errors(&reported);
  window->Raise();
  gui_test::pump_until_idle();
  {
    // Without macros the pane's entry is the first one, so a single Down reaches it.
    KeyScript keys({WXK_DOWN, WXK_RETURN});
    panes[0]->popup_contextual_menu(wxPoint(20, 20));
  }
  services->record_reported_errors(nullptr);
  EXPECT_EQ(reported.size(), 1u);
  gui_test::pump_until_idle();
  EXPECT_EQ(chosen, std::vector<int>{7305});
  // With the hook's macros at the top of the pane's menu, the macro chosen
  // in that sub-menu runs, and the pane's entry keeps its command.
  set_hook("function() { return [{label: 'pick', event: function() { picked = 'sub'; }}]; }");
  app_script_test::run_script(*instance, "var picked = 'no'");
  {
    // Down selects the macros entry, Right opens its sub-menu, and Return chooses the macro there.
    KeyScript keys({WXK_DOWN, WXK_RIGHT, WXK_RETURN});
    panes[0]->popup_contextual_menu(wxPoint(20, 20));
  }
  EXPECT_EQ(app_script_test::run_script(*instance, "picked"), "sub");
  {
    // The macros entry now comes first, so the pane's own needs a second Down.
    KeyScript keys({WXK_DOWN, WXK_DOWN, WXK_RETURN});
    panes[0]->popup_contextual_menu(wxPoint(20, 20));
  }
  gui_test::pump_until_idle();
  // The second 7305 comes from the last menu. The macro chosen in between added nothing, so its
  // command does not reach the pane's handler.
  EXPECT_EQ(chosen, (std::vector<int>{7305, 7305}));
}

}  // namespace
