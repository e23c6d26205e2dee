// The main window: its geometry and layouts kept in the settings (judged by
// xmllint on the written file), the locked build, the logs pane's close,
// maximising under a window manager, the command path through the event
// redirector, the toolbars' images and per-type layouts, and the
// accelerator rebuild with the user's shortcuts.
#include <gtest/gtest.h>
#include <wx/accel.h>
#include <wx/aui/auibook.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app_application_services.h"
#include "app/app_program_main.h"
#include "documents/doc_document_type.h"
#include "gui/app/gui_resources.h"
#include "gui/main/gui_command_registry.h"
#include "gui/main/gui_main_window.h"
#include "gui/main/gui_toolbar.h"
#include "gui_common/gui_test.h"
#include "options/records/options_app_records.h"
#include "options/settings/options_client_configuration.h"

namespace {

// As the program's start and the GUI start do, once.
class MainWindowWorld : public testing::Environment {
 public:
  // GoogleTest runs this once before the first test. The identifiers and document types are
  // registered before the resources are loaded, and the archive link has to stand beside the
  // program before the load looks for it. A fatal failure here keeps the tests from running.
  void SetUp() override {
    (void)qx_register_xrc_ids();
    qx_register_document_types();
    // The window reads its images from the archive beside the program, as
    // the installed program does: the test program's folder gets a link.
    const std::filesystem::path beside =
        std::filesystem::path(QxBivaneAppServices::get_instance()->get_application_directory().to_wx_string().utf8_string()) /
        "ui.zip";
    // With the error_code overload a failed link does not throw; the code of the load that follows
    // is what decides.
    std::error_code ignored;
    if (!std::filesystem::exists(beside)) std::filesystem::create_symlink(BIVANE_PROGRAM_DIR "/ui.zip", beside, ignored);
    // Codes below 1000 are accepted, so a result other than zero can still pass.
    const QelError loaded = qx_load_xrc_resources();
    ASSERT_LT(loaded.code(), 1000);
  }
};
// Registration happens while static objects are initialised, before the tests run. GoogleTest
// takes ownership of the object and deletes it; the pointer exists just to give the call a place
// at namespace scope.
[[maybe_unused]] testing::Environment* const g_world = testing::AddGlobalTestEnvironment(new MainWindowWorld);

// GetXRCID hands out a fresh identifier for a name it does not know. A misspelt name therefore
// raises no error here; it shows up as an item or tool that cannot be found.
int xrc(const char* name) { return wxXmlResource::GetXRCID(name); }

// Runs the command through the shell and returns its standard output. The exit status is dropped,
// and a pipe that cannot be opened gives an empty string too, so callers read "empty" as "not
// there". Anything spliced into the command must already be quoted for the shell.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    // The count from fread, not a terminating zero, says how much of the buffer is valid.
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose waits for the command to end, so files it wrote are complete when the function
    // returns.
    pclose(pipe);
  }
  return out;
}

// Holds at most one main window at a time and plays program starts with it: a test changes the
// settings, calls open(), checks, and calls close() to get the layout back into the settings. The
// settings object belongs to the services singleton and outlives each window, which is what lets a
// second open() stand for the next start.
class MainWindow : public gui_test::GuiTest {
 protected:
  QxBivaneAppServices& services() { return *QxBivaneAppServices::get_instance(); }
  QxClientConfiguration& settings() { return *services().get_client_configuration(); }

  // The settings are shared by the whole process, so what an earlier test left in them is
  // overwritten here: a default layout, no maximising, no logs pane, 24-pixel icons and no user
  // shortcuts. Tests that need other values set them before open().
  void SetUp() override {
    SQxBivaneFrameLayout& layout = settings().layout();
    layout = SQxBivaneFrameLayout();
    SQxBivaneAppOptions& options = settings().app_options();
    options.maximize_at_startup = false;
    options.show_logs = false;
    options.icon_size = 24;
    options.shortcuts.clear();
  }
  // The window goes before the base class tears down its part.
  void TearDown() override {
    close();
    gui_test::GuiTest::TearDown();
  }

  // Closes the window of an earlier call first, so calling it twice in a test is a restart with
  // the settings the first window left. The events are pumped after Show so that sizes and pane
  // layouts have settled when the caller checks them.
  QxBivaneMainFrame* open(bool locked = false) {
    close();
    m_frame = new QxBivaneMainFrame(services(), locked);
    services().watch_main_frame(m_frame, m_frame);
    m_frame->Show();
    gui_test::pump_until_idle();
    return m_frame;
  }
  // Destroyed as the application destroys it: the settings are put back.
  void close() {
    // Does nothing without a window, so open() and TearDown can call it freely. Destroy on a
    // top-level window just queues the deletion, which happens in idle time; without the pump the
    // settings would be read before the window had put its layout back. Use m_frame again only
    // after another open().
    if (!m_frame) return;
    m_frame->Destroy();
    m_frame = nullptr;
    gui_test::pump_until_idle();
  }
  // The settings file as the application writes it.
  std::string write_settings() {
    // The name is fixed, so a later call overwrites the file of an earlier one. A failed write is
    // reported as a test failure, but the path is returned all the same.
    const std::string path = ::testing::TempDir() + "/main_window_settings.xml";
    EXPECT_EQ(settings().write(QelDescStr(wxString::FromUTF8(path))), 0);
    return path;
  }
  // Evaluates an XPath expression on the file and returns the text without trailing newlines, so
  // "1000\n" becomes "1000". The expression stands in single quotes for the shell and must use
  // double quotes itself. Error output is discarded: a missing file, a bad expression and an
  // absent attribute all give an empty string.
  static std::string xpath(const std::string& file, const std::string& expression) {
    std::string out = run("xmllint --xpath '" + expression + "' '" + file + "' 2>/dev/null");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The window has two AUI managers: this one lays out the toolbars, panel_manager the history and
  // logs panes. Both helpers return a reference to the manager's own entry, so a change made
  // through it counts in the next Update().
  wxAuiPaneInfo& pane(const char* name) { return m_frame->frame_manager().GetPane(name); }
  wxAuiPaneInfo& panel_pane(const char* name) { return m_frame->panel_manager().GetPane(name); }

  // Null while no window is open. The window is freed through Destroy in close(), not by delete.
  QxBivaneMainFrame* m_frame = nullptr;
};

TEST_F(MainWindow, FirstStartThenTheSettingsWrittenAndUsedAgain) {
  open();
  // SetUp left a default layout without a recorded size, so this is the size the window picks by
  // itself.
  EXPECT_EQ(m_frame->GetSize(), wxSize(1000, 700));
  EXPECT_FALSE(m_frame->IsMaximized());
  EXPECT_FALSE(panel_pane("history").IsShown());
  EXPECT_FALSE(panel_pane("logs").IsShown());
  EXPECT_EQ(m_frame->GetTitle(), "Quenmoor");
  EXPECT_TRUE(m_frame->GetIcons().GetIconCount() >= 4);
  ASSERT_NE(m_frame->GetStatusBar(), nullptr);
  EXPECT_EQ(m_frame->GetStatusBar()->GetFieldsCount(), 4);
  EXPECT_TRUE(m_frame->notebook()->HasFlag(wxAUI_NB_CLOSE_ON_ALL_TABS));
  gui_test::save_screenshot(m_frame, "first-start");
  // The window has to be gone before the file is written, because its destruction is what puts the
  // geometry and perspectives into the settings.
  close();
  const std::string file = write_settings();
  // On a mismatch the whole written file is printed with the failure.
  EXPECT_EQ(xpath(file, "string(/configuration/layout/@frame_width)"), "1000") << run("cat '" + file + "'");
  EXPECT_EQ(xpath(file, "string(/configuration/layout/@frame_height)"), "700");
  // "maximized" is written only when set.
  EXPECT_EQ(xpath(file, "count(/configuration/layout/@maximized[. != \"no\"])"), "0");
  // The logs pane was hidden all along, yet the perspective has to name it.
  EXPECT_NE(xpath(file, "string(/configuration/layout/@panels_perspective)").find("name=logs"), std::string::npos);
  // The next start takes the recorded size.
  settings().layout().frame_width = 900;
  settings().layout().frame_height = 600;
  open();
  EXPECT_EQ(m_frame->GetSize(), wxSize(900, 600));
  close();
  // A width without a height is no recorded size.
  settings().layout().frame_width = 900;
  settings().layout().frame_height = 0;
  open();
  EXPECT_EQ(m_frame->GetSize(), wxSize(1000, 700));
}

TEST_F(MainWindow, LogsPaneFollowsTheSettingAndItsCloseClearsIt) {
  settings().app_options().show_logs = true;
  open();
  ASSERT_TRUE(panel_pane("logs").IsShown());
  EXPECT_NE(m_frame->logs_pane(), nullptr);
  // The pane's close button, as the manager hands it on.
  wxAuiManagerEvent button(wxEVT_AUI_PANE_BUTTON);
  // The event is filled in by hand with what a click on the close button would supply: the
  // manager, the pane and the button. ProcessEvent handles it before returning; the pump then lets
  // any follow-up work finish.
  button.SetManager(&m_frame->panel_manager());
  button.SetPane(&panel_pane("logs"));
  button.SetButton(wxAUI_BUTTON_CLOSE);
  m_frame->panel_manager().ProcessEvent(button);
  gui_test::pump_until_idle();
  // The cleared setting is what the second open() goes by, so the pane stays away after the
  // restart as well.
  EXPECT_FALSE(settings().app_options().show_logs);
  EXPECT_FALSE(panel_pane("logs").IsShown()) << "the pane closed";
  close();
  open();
  EXPECT_FALSE(panel_pane("logs").IsShown()) << "the next start shows no logs pane";
}

TEST_F(MainWindow, LockedBuildHasTheLockedBarNoCloseButtonsAndNoHistory) {
  // A perspective that shows the history pane.
  open();
  // Showing the pane in the manager's entry, then updating and closing, leaves a perspective with
  // a visible history pane in the settings.
  panel_pane("history").Show();
  m_frame->panel_manager().Update();
  close();
  ASSERT_NE(settings().layout().panels_perspective.to_wx_string().Find("name=history"), wxNOT_FOUND);
  // The unlocked window comes first as a control: it shows the pane from the saved perspective, so
  // its absence in the locked window below is due to the lock and not to a perspective that failed
  // to load.
  open(false);
  EXPECT_TRUE(panel_pane("history").IsShown()) << "the saved perspective shows it";
  open(true);
  EXPECT_TRUE(m_frame->is_locked());
  EXPECT_FALSE(panel_pane("history").IsShown());
  EXPECT_FALSE(m_frame->notebook()->HasFlag(wxAUI_NB_CLOSE_BUTTON));
  EXPECT_FALSE(m_frame->notebook()->HasFlag(wxAUI_NB_CLOSE_ON_ALL_TABS));
  EXPECT_EQ(m_frame->GetDropTarget(), nullptr);
  wxMenuBar* bar = m_frame->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  // FindItem searches the submenus too and returns null for an identifier no item has. Save and
  // Exit are present in the locked bar while New is absent.
  EXPECT_NE(bar->FindItem(xrc("ID_FILE_SAVE")), nullptr);
  EXPECT_NE(bar->FindItem(xrc("ID_FILE_EXIT")), nullptr);
  EXPECT_EQ(bar->FindItem(xrc("ID_FILE_NEW")), nullptr);
  EXPECT_EQ(m_frame->view_menu(), nullptr);
}

TEST_F(MainWindow, MainMenuBarHasTheMenusTheWindowLooksUp) {
  open();
  EXPECT_NE(m_frame->side_menu(), nullptr);
  EXPECT_NE(m_frame->actions_menu(), nullptr);
  ASSERT_NE(m_frame->view_menu(), nullptr);
  EXPECT_NE(m_frame->goto_menu(), nullptr);
  // Checked before the cast below, since a negative position would turn into a huge unsigned
  // index.
  ASSERT_GE(m_frame->languages_item_position(), 0);
  wxMenuItem* languages = m_frame->view_menu()->FindItemByPosition(static_cast<size_t>(m_frame->languages_item_position()));
  EXPECT_EQ(languages->GetItemLabelText(), "Languages");
  // The Toolbars submenu: only the user-managed "Edit", then "Reset toolbars".
  wxMenuItem* toolbars = m_frame->GetMenuBar()->FindItem(xrc("ID_VIEW_TOOLBARS"));
  ASSERT_NE(toolbars, nullptr);
  wxMenu* sub = toolbars->GetSubMenu();
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(sub->GetMenuItemCount(), 3u);
  // The offset from the first toggle identifier is 2 although the entry stands at position 0, so
  // it is not the position in this menu.
  EXPECT_EQ(sub->FindItemByPosition(0)->GetId(), QxBivaneMainFrame::kFirstToolbarToggleId + 2);
  EXPECT_EQ(sub->FindItemByPosition(0)->GetItemLabelText(), "Edit");
  EXPECT_TRUE(sub->FindItemByPosition(1)->IsSeparator());
  EXPECT_EQ(sub->FindItemByPosition(2)->GetId(), xrc("ID_VIEW_RESET_TOOLBARS"));
  EXPECT_EQ(sub->FindItemByPosition(2)->GetHelp(), "Displays all the toolbars");
  // Every named command of the tables (the main window's, the common
  // document commands, each type's) has its item.
  std::vector<const QxDocumentCommandTable*> tables = {m_frame->window_commands(), &QxBivaneDocumentType::common_table()};
  // The tables gathered are the window's own, the common one and one for each registered type, so
  // a type added later is covered without a change here.
  for (QxBivaneDocumentType* type : QxBivaneDocumentType::types()) tables.push_back(&type->get_table());
  for (const QxDocumentCommandTable* table : tables) {
    for (const SQxDocumentCommand& command : table->commands()) {
      // Commands with an empty name are passed over; the rule about menu items holds for named
      // ones.
      if (!command.name.is_empty()) {
        EXPECT_NE(m_frame->GetMenuBar()->FindItem(command.id), nullptr) << command.name.to_wx_string();
      }
    }
  }
}

TEST_F(MainWindow, MaximisedUnderAWindowManagerAndTheNormalRectangleKept) {
  // "command -v" prints nothing when the program is not on the path, and the test is then skipped
  // rather than failed.
  if (run("command -v openbox").empty()) GTEST_SKIP() << "openbox is missing (scripts/install-deps)";
  gui_test::Child manager({"openbox", "--sm-disable"}, "");
  ASSERT_TRUE(manager.started());
  // The window manager needs a moment to take over the display; a window shown before that could
  // miss its maximising.
  gui_test::pump_for(700);
  settings().layout().frame_x = 30;
  settings().layout().frame_y = 40;
  settings().layout().frame_width = 800;
  settings().layout().frame_height = 500;
  // The start gets both a recorded 800 by 500 rectangle and the wish to be maximised, so the two
  // have to be kept apart.
  settings().app_options().maximize_at_startup = true;
  open();
  // Maximising is a request to the window manager and its answer arrives later as an event, so the
  // state is polled while events are pumped.
  EXPECT_TRUE(gui_test::pump_until([&] { return m_frame->IsMaximized(); }));
  EXPECT_EQ(m_frame->normal_rect().GetSize(), wxSize(800, 500));
  m_frame->Maximize(false);
  // State and size can change in separate events; waiting for both avoids checking between them.
  EXPECT_TRUE(gui_test::pump_until([&] { return !m_frame->IsMaximized() && m_frame->GetSize() == wxSize(800, 500); }));
  close();
  EXPECT_FALSE(settings().layout().maximized);
  EXPECT_EQ(settings().layout().frame_width, 800);
  EXPECT_EQ(settings().layout().frame_height, 500);
  const std::string file = write_settings();
  EXPECT_EQ(xpath(file, "count(/configuration/layout/@maximized[. != \"no\"])"), "0");
  // Closed while maximised: recorded so, with the normal rectangle, never
  // the maximised one.
  open();
  // The start-up option is still set, so this window maximises again although the last one was
  // closed at its normal size.
  EXPECT_TRUE(gui_test::pump_until([&] { return m_frame->IsMaximized(); }));
  // Gives late size events time to arrive. They carry the maximised size, and the checks below
  // show that it has not replaced the 800 by 500 rectangle.
  gui_test::pump_for(300);
  close();
  EXPECT_TRUE(settings().layout().maximized);
  EXPECT_EQ(settings().layout().frame_width, 800);
  EXPECT_EQ(settings().layout().frame_height, 500);
  (void)manager.finish(100);
}

// A page that handles one command and counts it.
class TestPage : public wxPanel {
 public:
  // The handler does not call Skip, so an undo that reaches the page ends there and the window's
  // own counter stays put.
  explicit TestPage(wxWindow* parent) : wxPanel(parent) {
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { ++handled; }, wxID_UNDO);
  }
  int handled = 0;
};

TEST_F(MainWindow, RedirectorHandsMenuEventsToTheSelectedPageFirst) {
  open();
  int window_undo = 0;
  int window_choice = 0;
  int page_choice = 0;
  // Both counters sit on the window itself. Compared with those of the page, they tell who
  // received an event.
  m_frame->Bind(wxEVT_MENU, [&](wxCommandEvent&) { ++window_undo; }, wxID_UNDO);
  m_frame->Bind(wxEVT_CHOICE, [&](wxCommandEvent&) { ++window_choice; }, xrc("ID_DIFF_TYPE"));
  // Sends a command event straight into the window's handler and returns the propagation level it
  // has afterwards. StopPropagation returns the current level while clearing it, so the pair
  // before ProcessEvent leaves the event unchanged, and the last call serves to read the level out
  // once the event is no longer needed.
  const auto post = [&](wxEventType type, int id) {
    wxCommandEvent event(type, id);
    event.SetEventObject(m_frame);
    const int level = event.StopPropagation();
    event.ResumePropagation(level);
    m_frame->GetEventHandler()->ProcessEvent(event);
    return event.StopPropagation();
  };
  // No page: the window's own table.
  const int level = post(wxEVT_MENU, wxID_UNDO);
  EXPECT_EQ(window_undo, 1);
  EXPECT_EQ(level, wxEVENT_PROPAGATE_MAX) << "the level on entry is kept";
  auto* page = new TestPage(m_frame->notebook());
  // Skip lets the event travel on, so a choice that did reach the page would be counted here
  // without hiding it from the window.
  page->Bind(wxEVT_CHOICE, [&](wxCommandEvent& event) {
    ++page_choice;
    event.Skip();
  });
  // The last argument selects the page; the redirector goes by the selected page.
  m_frame->notebook()->AddPage(page, "page", true);
  gui_test::pump_until_idle();
  EXPECT_EQ(post(wxEVT_MENU, wxID_UNDO), wxEVENT_PROPAGATE_MAX) << "the level on entry is kept";
  EXPECT_EQ(page->handled, 1);
  EXPECT_EQ(window_undo, 1) << "the page handled it";
  // The page has no redo handler, so here the level must survive being offered to the page and
  // coming back unhandled.
  EXPECT_EQ(post(wxEVT_MENU, wxID_REDO), wxEVENT_PROPAGATE_MAX);  // the page leaves it
  // Every redirected kind reaches the page first.
  int page_other = 0;
  const auto count = [&](wxEvent&) { ++page_other; };
  page->Bind(wxEVT_TEXT, count);
  page->Bind(wxEVT_COMBOBOX, count);
  page->Bind(wxEVT_SPINCTRL, count);
  page->Bind(wxEVT_SPIN, count);
  page->Bind(wxEVT_SPIN_UP, count);
  page->Bind(wxEVT_SPIN_DOWN, count);
  for (wxEventType type : std::initializer_list<wxEventType>{wxEVT_TEXT, wxEVT_COMBOBOX}) post(type, xrc("ID_IMAGE_ZOOM"));
  // Spin handlers expect a wxSpinEvent, which post() does not build, so these four are made and
  // sent here. With the two command events above they give the 6 counted below.
  for (wxEventType type : std::initializer_list<wxEventType>{wxEVT_SPINCTRL, wxEVT_SPIN, wxEVT_SPIN_UP, wxEVT_SPIN_DOWN}) {
    wxSpinEvent event(type, xrc("ID_IMAGE_EQ_UNDER"));
    m_frame->GetEventHandler()->ProcessEvent(event);
  }
  EXPECT_EQ(page_other, 6);
  post(wxEVT_CHOICE, xrc("ID_DIFF_TYPE"));
  EXPECT_EQ(window_choice, 1);
  EXPECT_EQ(page_choice, 0) << "choices never pass the page";
}

// A pixel of the tile of the tool's image, whose colour comes from the icon
// name (the middle holds the mark every image has), and the image file's.
wxColour tool_pixel(QxBvToolBar* toolbar, int id, const wxString& file, wxColour& expected) {
  // Returns the colour shown on the tool and puts the one from the image file into "expected". The
  // tool's bitmap must also have the width of the file's image, so a 24-pixel file matched against
  // a 16-pixel tool fails even if the colours agree.
  wxImage reference;
  EXPECT_TRUE(load_resource_image(file, reference)) << file;
  wxAuiToolBarItem* item = toolbar->FindTool(id);
  EXPECT_NE(item, nullptr);
  const wxBitmap bitmap = item ? item->GetBitmap() : wxBitmap();
  EXPECT_EQ(bitmap.GetWidth(), reference.GetWidth()) << file;
  const int at = 3;
  expected = wxColour(reference.GetRed(at, at), reference.GetGreen(at, at), reference.GetBlue(at, at));
  wxImage shown = bitmap.ConvertToImage();
  // An image that cannot be converted gives an invalid colour, which does not equal a valid one.
  return shown.IsOk() ? wxColour(shown.GetRed(at, at), shown.GetGreen(at, at), shown.GetBlue(at, at)) : wxColour();
}

TEST_F(MainWindow, ToolImagesFollowTheIconSize) {
  open();
  // Entry 0 of the toolbar list is the standard toolbar, the one that holds the file and
  // difference commands.
  QxBvToolBar* standard = m_frame->toolbar_infos()[0].toolbar;
  wxColour expected;
  // The call fills "expected" within the same assertion. That works because EXPECT_EQ takes its
  // arguments by reference and compares them after the call has returned. The 24 in the file name
  // matches the icon size set in SetUp.
  EXPECT_EQ(tool_pixel(standard, xrc("ID_FILE_SAVE"), "save-24.png", expected), expected);
  wxColour other;
  EXPECT_NE(tool_pixel(standard, xrc("ID_FILE_SAVE"), "new-24.png", other), other) << "the probe tells images apart";
  // The drop-down's items take the 16-pixel images.
  wxMenu* menu = standard->drop_down_menu(xrc("ID_FILE_OPEN_DIFFMERGE_FILES_UI"));
  ASSERT_NE(menu, nullptr);
  wxMenuItem* item = menu->FindItem(xrc("ID_FILE_NEW"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetItemLabelText(), "New Text File");
  // The window's icon size is 24 here, so a width of 16 shows that menu images do not follow it.
  EXPECT_EQ(item->GetBitmap().GetWidth(), 16);
  wxImage new16;
  ASSERT_TRUE(load_resource_image("new-16.png", new16));
  const wxImage shown_new = item->GetBitmap().ConvertToImage();
  EXPECT_EQ(wxColour(shown_new.GetRed(3, 3), shown_new.GetGreen(3, 3), shown_new.GetBlue(3, 3)),
            wxColour(new16.GetRed(3, 3), new16.GetGreen(3, 3), new16.GetBlue(3, 3)));
  // Status-bar text: the long help, or the short one without.
  EXPECT_EQ(standard->FindTool(xrc("ID_FILE_SAVE"))->GetLongHelp(), "Saves the result");
  EXPECT_EQ(standard->FindTool(xrc("ID_FILE_WRITE_ALL_TO_RESULT"))->GetLongHelp(), "Write to result folder(s)");
  EXPECT_EQ(standard->FindTool(xrc("ID_VIEW_SWAP_2_3"))->GetShortHelp(), "Swap beetwen 2-way and 3-way Comparisons");
  // The comparison type's choice: "Auto" first, then the types.
  auto* types = dynamic_cast<wxChoice*>(m_frame->FindWindow(xrc("ID_DIFF_TYPE")));
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types->GetString(0), "Auto");
  // One entry for "Auto" plus one for each registered type.
  EXPECT_EQ(types->GetCount(), 1 + QxBivaneDocumentType::count());
  gui_test::save_screenshot(m_frame, "icons-24");

  settings().app_options().icon_size = 16;
  // The same window is used on, without a restart. The toolbar pointer taken at the start is used
  // again below, so the new size has to reach the existing toolbar.
  m_frame->apply_toolbar_settings(true);
  std::map<int32_t, SAuiToolBarItemInToolBar> tools;
  m_frame->collect_all_tools(tools);
  int checked = 0;
  for (const auto& [id, tool] : tools) {
    // Tools that carry a control, such as the comparison type's choice, are left out, as they show
    // a window instead of an image.
    if (tool.item->GetWindow()) continue;
    ASSERT_TRUE(tool.item->GetBitmap().IsOk()) << id;
    EXPECT_EQ(tool.item->GetBitmap().GetWidth(), 16) << id;
    ++checked;
  }
  // Guards the loop: with an empty or nearly empty collection it would pass without having checked
  // much.
  EXPECT_GT(checked, 40);
  EXPECT_EQ(tool_pixel(standard, xrc("ID_FILE_SAVE"), "save-16.png", expected), expected);
  gui_test::save_screenshot(m_frame, "icons-16");
}

TEST_F(MainWindow, ToolbarLayoutsPerDocumentType) {
  open();
  const QxBivaneDocumentType* images = QxBivaneDocumentType::find_by_key(QEL_STR(u"images"));
  const QxBivaneDocumentType* folders = QxBivaneDocumentType::find_by_key(QEL_STR(u"folders"));
  const QxBivaneDocumentType* texts = QxBivaneDocumentType::find_by_key(QEL_STR(u"texts"));
  ASSERT_TRUE(images && folders && texts);
  struct Case {
    const QxBivaneDocumentType* type;
    bool image_tools;
    bool folder_tools;
  };
  // Images bring the image tools, folders the merge tools and texts neither. The common tools are
  // shown for each of the three, the editing tools for none.
  for (const Case& c : {Case{images, true, false}, Case{folders, false, true}, Case{texts, false, false}}) {
    m_frame->apply_type_perspective(c.type, true);
    SCOPED_TRACE(c.type->key().to_wx_string());
    EXPECT_TRUE(pane("common_tools").IsShown());
    EXPECT_EQ(pane("image_tools").IsShown(), c.image_tools);
    EXPECT_EQ(pane("folder_merge_tools").IsShown(), c.folder_tools);
    EXPECT_FALSE(pane("editing_tools").IsShown());
  }
  // A toolbar moved in the folders' layout stays there, and not in the images'.
  m_frame->apply_type_perspective(folders, true);
  // Row and Position change the pane's entry in place; Update then lays the toolbars out by it.
  // 105 differs from the row the pane starts in, which the reset below shows to be 101.
  pane("folder_merge_tools").Row(105).Position(3);
  m_frame->frame_manager().Update();
  // Switching to another type is what stores the moved layout under the folders type; switching
  // back must bring row 105 again.
  m_frame->apply_type_perspective(images, true);
  EXPECT_NE(pane("folder_merge_tools").dock_row, 105);
  m_frame->apply_type_perspective(folders, true);
  EXPECT_EQ(pane("folder_merge_tools").dock_row, 105);
  // Images, folders and texts have been applied, some of them repeatedly. Each type has one entry,
  // so the count is 3 and not the number of switches.
  EXPECT_EQ(settings().layout().per_doc_type_perspectives.count(), 3u);
  gui_test::save_screenshot(m_frame, "folders-layout");
  // The Toolbars submenu's toggle shows "Edit".
  wxCommandEvent toggle(wxEVT_MENU, QxBivaneMainFrame::kFirstToolbarToggleId + 2);
  // A menu event keeps its check state in the integer: 1 stands for an entry that has just been
  // checked.
  toggle.SetInt(1);
  m_frame->GetEventHandler()->ProcessEvent(toggle);
  EXPECT_TRUE(pane("editing_tools").IsShown());
  // "Reset toolbars" forgets every type's layout and rebuilds the current one.
  wxCommandEvent reset(wxEVT_MENU, xrc("ID_VIEW_RESET_TOOLBARS"));
  m_frame->GetEventHandler()->ProcessEvent(reset);
  // The layouts of images and texts are gone. Folders was applied last, so its rebuilt layout is
  // the one entry left.
  EXPECT_EQ(settings().layout().per_doc_type_perspectives.count(), 1u);
  EXPECT_EQ(pane("folder_merge_tools").dock_row, 101);
  EXPECT_FALSE(pane("editing_tools").IsShown());
}

// A right click on a tool, or a right button released over the window, opens
// the Toolbars menu: its first entry, "Edit", toggles that toolbar.
TEST_F(MainWindow, RightClicksOpenTheToolbarsMenu) {
  open();
  m_frame->Raise();
  gui_test::pump_until_idle();
  ASSERT_FALSE(pane("editing_tools").IsShown());
  {
    // The script has to exist before the event is sent: a popup menu runs its own event loop, so
    // ProcessEvent does not return until the menu has closed. Down moves to the first entry,
    // "Edit", and Return picks it. The braces end the script before the next one begins.
    gui_test::KeyScript keys({WXK_DOWN, WXK_RETURN});
    wxCommandEvent click(wxEVT_TOOL_RCLICKED, xrc("ID_FILE_SAVE"));
    m_frame->GetEventHandler()->ProcessEvent(click);
  }
  // Lets the chosen entry's command and the new toolbar layout take effect before the check.
  gui_test::pump_until_idle();
  EXPECT_TRUE(pane("editing_tools").IsShown());
  {
    gui_test::KeyScript keys({WXK_DOWN, WXK_RETURN});
    // The same two keys now go through the other way in, a released right button. As "Edit" is
    // checked by now, picking it hides the toolbar again.
    wxMouseEvent release(wxEVT_RIGHT_UP);
    release.SetPosition(wxPoint(200, 200));
    m_frame->GetEventHandler()->ProcessEvent(release);
  }
  gui_test::pump_until_idle();
  EXPECT_FALSE(pane("editing_tools").IsShown()) << "the entry carried its check mark";
}

// A menu that says when it goes.
class WatchedMenu : public wxMenu {
 public:
  // The destructor writes through the pointer, so the flag must outlive the menu.
  explicit WatchedMenu(bool* gone) : m_gone(gone) {}
  ~WatchedMenu() override { *m_gone = true; }

 private:
  bool* m_gone;
};

TEST_F(MainWindow, DropDownToolsOwnTheirMenusAndOpenThemFromTheArrow) {
  open();
  auto* toolbar = new QxBvToolBar(m_frame, 16);
  bool first_gone = false;
  bool second_gone = false;
  // The same identifier is added twice on purpose: the second menu replaces the first, which the
  // toolbar must delete at once and not when it is itself destroyed.
  toolbar->add_tool_with_menu(7001, "", false, new WatchedMenu(&first_gone), "One", "");
  auto* second = new WatchedMenu(&second_gone);
  second->Append(7002, "Inside");
  toolbar->add_tool_with_menu(7001, "", false, second, "One again", "");
  EXPECT_TRUE(first_gone) << "the menu held before is deleted";
  EXPECT_EQ(toolbar->drop_down_menu(7001), second);
  toolbar->Realize();
  // The arrow opens the menu (Escape ends it); the body is the command's.
  int commands = 0;
  m_frame->Bind(wxEVT_MENU, [&](wxCommandEvent&) { ++commands; }, 7001);
  gui_test::KeyScript escape({WXK_ESCAPE});
  // The key is sent with a delay, so that the menu is already open when Escape arrives.
  // ProcessEvent below blocks until then.
  escape.Start(gui_test::scaled_ms(300));
  wxAuiToolBarEvent arrow(wxEVT_AUITOOLBAR_TOOL_DROPDOWN, 7001);
  arrow.SetDropDownClicked(true);
  arrow.SetEventObject(toolbar);
  toolbar->GetEventHandler()->ProcessEvent(arrow);
  // An event that is not skipped has been dealt with: the arrow opens the menu and nothing more
  // follows.
  EXPECT_FALSE(arrow.GetSkipped());
  wxAuiToolBarEvent body(wxEVT_AUITOOLBAR_TOOL_DROPDOWN, 7001);
  body.SetDropDownClicked(false);
  body.SetEventObject(toolbar);
  toolbar->GetEventHandler()->ProcessEvent(body);
  EXPECT_TRUE(body.GetSkipped()) << "a click on the body runs the command";
  // The deletion may be left to idle time, so the pump comes before the check that the second menu
  // went with its toolbar.
  toolbar->Destroy();
  gui_test::pump_until_idle();
  EXPECT_TRUE(second_gone) << "the toolbar owns its menus";
}

// The pages say their type through the getter; a test page of a type.
const QxBivaneDocumentType* g_test_page_type = nullptr;
// The getter is a plain function without state of its own, so the answer comes from the global
// above. It ignores the window it is asked about.
const QxBivaneDocumentType* test_page_type(wxWindow*) { return g_test_page_type; }

TEST_F(MainWindow, SelectedPagesTypeChoosesTheChoiceEntryAndTheLayout) {
  open();
  // Installing a getter returns the one in use until now; it is put back at the end, as the getter
  // is shared beyond this test.
  const QxPageTypeGetter before = qx_set_page_type_getter(test_page_type);
  g_test_page_type = QxBivaneDocumentType::find_by_key(QEL_STR(u"images"));
  auto* page = new wxPanel(m_frame->notebook());
  m_frame->notebook()->AddPage(page, "images", true);
  gui_test::pump_until_idle();
  // Changing the global tells nobody, so the test announces the page's type itself, here and after
  // the switch to folders.
  m_frame->on_document_type_changed(page);
  auto* types = dynamic_cast<wxChoice*>(m_frame->FindWindow(xrc("ID_DIFF_TYPE")));
  ASSERT_NE(types, nullptr);
  ASSERT_NE(types->GetSelection(), wxNOT_FOUND);
  // Each type's entry carries the pointer to its type as client data, so the selection is judged
  // by the type and not by its label.
  EXPECT_EQ(types->GetClientData(static_cast<unsigned>(types->GetSelection())), g_test_page_type);
  EXPECT_EQ(m_frame->current_document_type(), g_test_page_type);
  EXPECT_TRUE(pane("image_tools").IsShown());
  // A view of another window changes nothing.
  g_test_page_type = QxBivaneDocumentType::find_by_key(QEL_STR(u"folders"));
  m_frame->on_document_type_changed(m_frame);
  EXPECT_TRUE(pane("image_tools").IsShown());
  m_frame->on_document_type_changed(page);
  EXPECT_FALSE(pane("image_tools").IsShown());
  EXPECT_TRUE(pane("folder_merge_tools").IsShown());
  qx_set_page_type_getter(before);
}

// Adds the means to set user shortcuts, rebuild the accelerators and see the outcome in three
// places: the menu item's key, the tool's tooltip and the commands that typed keys bring about.
class MainWindowKeys : public MainWindow {
 protected:
  void rebuild() { m_frame->rebuild_accelerators(nullptr); }
  // Adds a pair to the user's shortcuts in the settings. It has no effect on the window until
  // rebuild() is called. An empty name stands for no command and takes the key away from the one
  // that had it.
  void shortcut(const char16_t* name, const char16_t* keys) {
    SQxBivaneShortcut pair;
    pair.macro_name = QelDescStr(name);
    pair.keys = QelDescStr(keys);
    settings().app_options().shortcuts.push_back(pair);
  }
  wxMenuItem* item(const char* name) { return m_frame->GetMenuBar()->FindItem(xrc(name)); }
  wxString accel(const char* name) {
    // GetAccel returns a new entry that the caller must free, or null for an item without a key,
    // which becomes an empty string here.
    std::unique_ptr<wxAcceleratorEntry> entry(item(name)->GetAccel());
    return entry ? entry->ToString() : wxString();
  }
  wxString tooltip(const char* name) { return m_frame->toolbar_infos()[0].toolbar->FindTool(xrc(name))->GetShortHelp(); }
  // Keys typed into the focused frame; the identifiers its table received.
  std::vector<int> type_keys(const std::vector<std::pair<int, int>>& keys) {
    // Starts each call with an empty list, so the result holds what these keys brought about and
    // nothing from an earlier call.
    m_received.clear();
    // Handlers bound at run time are tried latest first and before the static event table. on_menu
    // does not skip, so the identifier is recorded and the command itself, which might open a file
    // or a dialog, is not carried out.
    m_frame->Bind(wxEVT_MENU, &MainWindowKeys::on_menu, this);
    m_frame->Raise();
    // Accelerators work for the window that has the focus, so the focus is put inside the frame
    // before the keys are sent.
    m_frame->notebook()->SetFocus();
    gui_test::pump_until_idle();
    for (const auto& [code, modifiers] : keys) gui_test::Input::key(code, modifiers);
    gui_test::pump_until_idle();
    // Gives the commands their normal handling back and keeps repeated calls from stacking
    // handlers, which are bound to this fixture.
    m_frame->Unbind(wxEVT_MENU, &MainWindowKeys::on_menu, this);
    return m_received;
  }
  void on_menu(wxCommandEvent& event) { m_received.push_back(event.GetId()); }
  std::vector<int> m_received;
};

TEST_F(MainWindowKeys, DefaultsShowTheFirstKeyAndTheTableTakesTheRest) {
  open();
  rebuild();
  EXPECT_EQ(accel("ID_GOTO_NEXT_DIFF"), "F7");
  EXPECT_EQ(tooltip("ID_GOTO_NEXT_DIFF"), "Next difference (F7)");
  EXPECT_EQ(accel("ID_FILE_NEW_BROWSER"), "Ctrl+B");
  // The menu item can display one key, F7. Alt+Down is not visible there, so typing it proves that
  // the accelerator table holds the second default; both keys give the same command.
  const std::vector<int> received = type_keys({{WXK_F7, 0}, {WXK_DOWN, wxMOD_ALT}});
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], xrc("ID_GOTO_NEXT_DIFF"));
  EXPECT_EQ(received[1], xrc("ID_GOTO_NEXT_DIFF"));
}

TEST_F(MainWindowKeys, UserPairsTakeKeysAwayAndBadTextsKeepTheOldTable) {
  open();
  // Ctrl+B is the default key of the new-browser command. The user's pair gives it to file_new, so
  // the former owner must lose it.
  shortcut(u"file_new", u"Ctrl+B");
  rebuild();
  EXPECT_EQ(accel("ID_FILE_NEW"), "Ctrl+Shift+T") << "the default comes first";
  EXPECT_EQ(accel("ID_FILE_NEW_BROWSER"), "");
  // The item for file_new displays its default Ctrl+Shift+T, so the user's extra key can be seen
  // to work just by typing it.
  std::vector<int> received = type_keys({{'B', wxMOD_CONTROL}});
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], xrc("ID_FILE_NEW"));

  // An empty name binds the key to nothing.
  settings().app_options().shortcuts.clear();
  shortcut(u"", u"Ctrl+B");
  rebuild();
  EXPECT_EQ(accel("ID_FILE_NEW_BROWSER"), "");
  received = type_keys({{'B', wxMOD_CONTROL}});
  // Any other outcome is accepted, including no event at all; what matters is that the browser
  // command does not come.
  for (int id : received) EXPECT_NE(id, xrc("ID_FILE_NEW_BROWSER"));

  // The table now binds Ctrl+B to -1 (FILE_NEW_BROWSER's default went to
  // nobody's item); a table rebuilt from the defaults would not hold it.
  wxKeyEvent ctrl_b(wxEVT_KEY_DOWN);
  // GetEntry compares key code and modifiers, so these two fields are enough to look Ctrl+B up
  // without typing it.
  ctrl_b.m_keyCode = 'B';
  ctrl_b.m_controlDown = true;
  // Fetches the table anew on each call, since a rebuild can replace it and an entry kept from
  // before would then dangle. Null means that the key is not bound.
  const auto bound = [&]() -> const wxAcceleratorEntry* { return m_frame->GetAcceleratorTable()->GetEntry(ctrl_b); };
  ASSERT_NE(bound(), nullptr);
  EXPECT_EQ(bound()->GetCommand(), -1);

  // A key the toolkit cannot read: 1090 with the text, the table kept.
  settings().app_options().shortcuts.clear();
  shortcut(u"file_new", u"Ctrl+Foo");
  try {
    // The earlier pairs were cleared, so this rebuild meets the defaults and one unreadable text.
    // It must end in the exception; coming back normally is the failure.
    rebuild();
    ADD_FAILURE() << "no error";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), 1090);
    EXPECT_EQ(QelSavedError(error).get_message().to_wx_string(), "bad shortcut string Ctrl+Foo in fnUpdateMenuAcceletators");
  }
  // The defaults applied before the fault stay applied.
  EXPECT_EQ(accel("ID_FILE_NEW_BROWSER"), "Ctrl+B");
  ASSERT_NE(bound(), nullptr) << "the former table stays";
  // Still -1 from the rebuild before, while the menu item above already shows Ctrl+B again: the
  // items are changed step by step, the table is exchanged at the end.
  EXPECT_EQ(bound()->GetCommand(), -1);
}

// The coordinators' hook: the application's shortcuts on the tools it is
// given; a tool without identifier (a separator) is none of a command's.
TEST_F(MainWindowKeys, CoordinatorsHookAppliesTheSettingToTheToolsGiven) {
  open();
  // An empty name binds the key to command -1, the very identifier that separators have. The test
  // needs this pair: matched by identifier alone, the separators would be given a Ctrl+B text.
  shortcut(u"", u"Ctrl+B");
  QxBvToolBar* standard = m_frame->toolbar_infos()[0].toolbar;
  std::vector<SAuiToolBarItemInToolBar> tools;
  std::vector<wxAuiToolBarItem*> separators;
  for (size_t i = 0; i < standard->GetToolCount(); ++i) {
    wxAuiToolBarItem* tool = standard->FindToolByIndex(static_cast<int>(i));
    tools.push_back({tool, standard});
    if (tool->GetId() == -1) separators.push_back(tool);
  }
  ASSERT_FALSE(separators.empty());
  // Empty, so there are no menu items to update and the hook has to work from the tools by
  // themselves.
  const std::multimap<int32_t, wxMenuItem*> items;
  SQxAcceleratorUpdate update;
  // The update holds plain pointers to these locals and to the tables; they must stay alive until
  // the call returns.
  update.items = &items;
  update.tools = &tools;
  update.window_commands = m_frame->window_commands();
  update.common_commands = &QxBivaneDocumentType::common_table();
  qx_update_accelerators(update);
  EXPECT_EQ(tooltip("ID_GOTO_NEXT_DIFF"), "Next difference (F7)");
  // Separators had no help text and must not have gained one.
  for (wxAuiToolBarItem* separator : separators) EXPECT_EQ(separator->GetShortHelp(), "");
}

TEST_F(MainWindowKeys, ToolWithoutShortcutLosesItsParenthesis) {
  open();
  rebuild();
  ASSERT_EQ(tooltip("ID_GOTO_NEXT_DIFF"), "Next difference (F7)");
  // The user moves F7 and Alt+Down to nothing named.
  shortcut(u"", u"F7");
  // The command has two default keys. Both have to be taken away, or the one left would still be
  // its shortcut.
  shortcut(u"", u"Alt+DOWN");
  rebuild();
  EXPECT_EQ(tooltip("ID_GOTO_NEXT_DIFF"), "Next difference");
  EXPECT_EQ(accel("ID_GOTO_NEXT_DIFF"), "");
}

}  // namespace

namespace {

// bivane-gui itself under a window manager, with a home of its own: started,
// its tip of the day dismissed, closed by the window manager's Alt+F4.
class MainWindowProgram : public gui_test::GuiTest {
 protected:
  // The skip comes before anything is created, so m_manager is still null when TearDown runs,
  // which it does for a skipped test too.
  void SetUp() override {
    if (run("command -v openbox").empty() || run("command -v xdotool").empty())
      GTEST_SKIP() << "openbox or xdotool is missing (scripts/install-deps)";
    m_home = gui_test::output_folder() + "/program-home";
    // Removing the folder of an earlier run makes the next start a first start, without a settings
    // file.
    std::filesystem::remove_all(m_home);
    std::filesystem::create_directories(m_home + "/.config");
    m_manager = std::make_unique<gui_test::Child>(std::vector<std::string>{"openbox", "--sm-disable"}, "");
    gui_test::pump_for(700);
  }
  void TearDown() override {
    if (m_manager) (void)m_manager->finish(100);
    gui_test::GuiTest::TearDown();
  }
  gui_test::ChildRun start_and_close() {
    // Copied into strings, because setenv may change the storage that getenv points to.
    const std::string kept_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string kept_config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ::setenv("HOME", m_home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_home + "/.config").c_str(), 1);
    // The child takes over the environment as it stands when it is started, so the variables are
    // redirected around this line and put back straight after; the test program keeps its own
    // home.
    gui_test::Child program({BIVANE_PROGRAM_DIR "/bivane-gui"}, "");
    ::setenv("HOME", kept_home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", kept_config.c_str(), 1);
    // With --sync the search waits until the window exists, and timeout ends the wait after 30
    // seconds. The anchored pattern keeps out windows that merely contain the name. One identifier
    // is kept, without its newline, because it is spliced into the command that closes the window.
    const std::string window =
        run("timeout 30 xdotool search --sync --name '^Quenmoor$' 2>/dev/null | head -1 | tr -d '\\n'");
    EXPECT_FALSE(window.empty()) << "the main window did not show";
    // Gives the tip of the day time to open and take the keyboard; an Escape sent too early would
    // miss it.
    gui_test::pump_for(1500);
    (void)run("xdotool key Escape 2>/dev/null");  // the tip of the day of a first start
    gui_test::pump_for(500);
    (void)run("xdotool windowactivate --sync " + window + " key alt+F4 2>/dev/null");
    // Waits for the program to end by itself after Alt+F4, with a limit scaled for slow machines.
    // The settings file is read by the tests after this.
    return program.finish(gui_test::scaled_ms(30000));
  }
  std::string settings_file() const { return m_home + "/.config/bivane/bivaneconfig.9.xml"; }
  // The XPath string() function turns an absent attribute into an empty string, which is how a
  // test sees that "maximized" was not written.
  std::string layout(const char* attribute) const {
    std::string out = run("xmllint --xpath 'string(/configuration/layout/@" + std::string(attribute) + ")' '" +
                          settings_file() + "' 2>/dev/null");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string m_home;
  // Null when the test was skipped, which is why TearDown asks first.
  std::unique_ptr<gui_test::Child> m_manager;
};

TEST_F(MainWindowProgram, FirstStartSavesItsGeometryAndTheNextUsesIt) {
  const gui_test::ChildRun first = start_and_close();
  // The file is complete only if the program ended by itself, so the checks below depend on this
  // one.
  ASSERT_TRUE(first.exited) << first.err;
  EXPECT_EQ(layout("frame_width"), "1000") << first.err;
  EXPECT_EQ(layout("frame_height"), "700");
  EXPECT_EQ(layout("maximized"), "") << "written only when set";
  EXPECT_NE(layout("panels_perspective").find("name=logs"), std::string::npos);
  // The next start takes the recorded rectangle and saves it back.
  ASSERT_EQ(run("sed -i 's/frame_height=\"700\" frame_width=\"1000\"/frame_height=\"600\" frame_width=\"900\"/' '" +
                settings_file() + "' && echo ok"),
            "ok\n");
  // sed also succeeds when nothing matched, so "ok" does not prove the replacement. The sizes
  // below do: had the file kept 1000 by 700, the program would have saved those again. The home
  // folder is the same, so this start reads the edited file.
  const gui_test::ChildRun next = start_and_close();
  ASSERT_TRUE(next.exited) << next.err;
  EXPECT_EQ(layout("frame_width"), "900");
  EXPECT_EQ(layout("frame_height"), "600");
}

}  // namespace
