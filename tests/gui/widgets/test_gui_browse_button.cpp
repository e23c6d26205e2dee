// Browse buttons: the plug-ins' actions as the drop-down menu, the button
// in place of a resource placeholder (and the error when there is none), a
// browse action run through a stand-in chooser; command trees as menus.
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/xrc/xmlres.h>

#include <memory>
#include <string>

#include "foundation/core/qel_error_codes.h"
#include "gui/widgets/gui_browse_button.h"
#include "gui/widgets/gui_menu_button.h"
#include "gui_common/gui_test.h"
#include "vfs/gui/vfs_local_browse.h"
#include "vfs/local/vfs_local_fs.h"

namespace {

std::string g_asked;  // "file" or "folder", and the style
long g_style = 0;
// The path the next chooser returns. Empty stands for a cancelled dialog, as with the toolkit's
// own selectors.
std::string g_answer;

wxString stand_in_file(const wxString&, const wxString&, const wxString&, int*, const wxString&, int style, wxWindow*) {
  g_asked = "file";
  g_style = style;
  return wxString::FromUTF8(g_answer);
}

wxString stand_in_folder(const wxString&, const wxString&, long style, wxWindow*) {
  g_asked = "folder";
  g_style = style;
  return wxString::FromUTF8(g_answer);
}

class BrowseButton : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    // Comes first because the tests below look up the local plug-in's actions by number.
    register_local_file_system_browsing();
    SQxToolkitChoosers stand_ins;
    stand_ins.file_selector = stand_in_file;
    stand_ins.dir_selector = stand_in_folder;
    m_former = qx_set_toolkit_choosers(stand_ins);
    g_asked.clear();
    frame = new wxFrame(nullptr, wxID_ANY, wxS("browse"));
  }
  void TearDown() override {
    qx_set_toolkit_choosers(m_former);
    // Destroy on a top-level window only schedules the deletion, so the events are pumped to let
    // it happen before the base class tears down.
    frame->Destroy();
    gui_test::pump_until_idle();
    gui_test::GuiTest::TearDown();
  }
  SQxToolkitChoosers m_former;
  wxFrame* frame = nullptr;
};

TEST_F(BrowseButton, ARunChoiceBrowsesThroughItsPluginAndKeepsAnAnsweredUrl) {
  // The local plug-in's actions: a file (even) or a folder (odd).
  const int32_t local = qx_registrations_before_fallback();
  // An action number is twice the plug-in's index, plus one for a folder: index 1 would give 2 for
  // its file action and 3 for its folder action. The file action appears twice because must_exist
  // decides between an open and a save dialog.
  const struct {
    int32_t action;
    bool must_exist;
    const char* asked;
    bool saving;
  } cases[] = {{2 * local, true, "file", false}, {2 * local, false, "file", true}, {2 * local + 1, true, "folder", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    g_answer = "/tmp/chosen.txt";
    QxUrlPtr result;
    QxUrlPtr start;
    ASSERT_TRUE(run_browse_choice(frame, nullptr, result, start, c.action, QEL_STR(u"*"), c.must_exist));
    EXPECT_EQ(g_asked, c.asked);
    // wxFD_SAVE is a file dialog flag, so the folder case has no such style to check.
    if (std::string(c.asked) == "file") {
      EXPECT_EQ((g_style & wxFD_SAVE) != 0, c.saving);
    }
    ASSERT_TRUE(result);
    QelDescStr shown;
    result->get_display_string(shown);
    EXPECT_EQ(shown.to_wx_string(), wxS("/tmp/chosen.txt"));
    // A cancelled chooser leaves the result as it was.
    g_answer.clear();
    // A raw pointer is enough here, as result still owns the URL. Comparing addresses afterwards
    // shows that the very same object was kept, not an equal replacement.
    IQxDCVFSUrl* kept = result.get();
    EXPECT_FALSE(run_browse_choice(frame, kept, result, start, c.action, QEL_STR(u"*"), c.must_exist));
    EXPECT_EQ(result.get(), kept);
  }
  // An action past the registry browses nothing.
  QxUrlPtr result, start;
  // The last case left "folder" here; clearing it lets the empty check below prove that no chooser
  // ran.
  g_asked.clear();
  EXPECT_FALSE(run_browse_choice(frame, nullptr, result, start, 2 * 1000, QEL_STR(u"*"), true));
  EXPECT_TRUE(g_asked.empty());
}

TEST_F(BrowseButton, TheMenuListsThePluginsActionsOrSaysThereIsNone) {
  // Menu ids are the base id plus the action number, so with a plug-in index of 1 the file entry
  // would be 7315 and the folder entry 7316. The menu is attached to no window, so the test has to
  // delete it.
  std::unique_ptr<wxMenu> menu(build_browse_menu(7313, SQxBrowseData{true, true, false}));
  const int32_t local = qx_registrations_before_fallback();
  wxMenuItem* file = menu->FindItem(7313 + 2 * local);
  wxMenuItem* folder = menu->FindItem(7313 + 2 * local + 1);
  ASSERT_NE(file, nullptr);
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(file->GetItemLabelText(), wxS("Select file (Local)..."));
  EXPECT_EQ(folder->GetItemLabelText(), wxS("Select directory (Local)..."));
  // With no action at all, a tree gives the one disabled entry.
  QxCommandNode empty;
  std::unique_ptr<wxMenu> none(qx_make_command_menu(empty));
  // An assertion rather than an expectation, since the checks below dereference the item at
  // position 0.
  ASSERT_EQ(none->GetMenuItemCount(), 1u);
  EXPECT_EQ(none->FindItemByPosition(0)->GetItemLabelText(), wxS("No action available"));
  EXPECT_FALSE(none->FindItemByPosition(0)->IsEnabled());
}

TEST_F(BrowseButton, TheButtonTakesItsPlaceholderOrSaysItCannot) {
  // A panel with one placeholder, from a resource of its own.
  const char resource[] =
      "<?xml version=\"1.0\"?><resource xmlns=\"http://www.wxwidgets.org/wxxrc\" version=\"2.5.3.0\">"
      "<object class=\"wxPanel\" name=\"testBrowsePanel\"><object class=\"wxBoxSizer\"><orient>wxHORIZONTAL</orient>"
      "<object class=\"sizeritem\"><object class=\"unknown\" name=\"ID_CHOOSE_FILE1\"/></object>"
      "</object></object></resource>";
  // The process id keeps test runs that go on at the same time from writing each other's resource
  // file.
  const std::string path = ::testing::TempDir() + "/browse_button_" + std::to_string(::getpid()) + ".xrc";
  {
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(resource, out);
    std::fclose(out);
  }
  // The handlers turn resource nodes into windows, so they must be in place before LoadPanel
  // builds the panel.
  wxXmlResource::Get()->InitAllHandlers();
  ASSERT_TRUE(wxXmlResource::Get()->Load(wxString::FromUTF8(path)));
  wxPanel* panel = wxXmlResource::Get()->LoadPanel(frame, wxS("testBrowsePanel"));
  ASSERT_NE(panel, nullptr);
  vqMenuButton* button = create_browse_button_by_name(panel, wxS("ID_CHOOSE_FILE1"), 6249, SQxBrowseData{});
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->GetId(), wxXmlResource::GetXRCID(wxS("ID_CHOOSE_FILE1")));
  // The toolkit wraps an "unknown" object in a container named after it with "_container" added,
  // so this parent name shows that the button really went into the placeholder.
  EXPECT_EQ(button->GetParent()->GetName(), wxS("ID_CHOOSE_FILE1_container"));
  ASSERT_NE(button->GetMenu(), nullptr);
  EXPECT_NE(button->GetMenu()->FindItem(6249 + 2 * qx_registrations_before_fallback()), nullptr);
  // The container must have grown to the button's best width, or the layout could cut the button
  // off.
  EXPECT_GE(button->GetParent()->GetMinSize().GetWidth(), button->GetBestSize().GetWidth());
  // The panel has no placeholder of this second name, so the call must throw, and the message must
  // name the missing control.
  try {
    (void)create_browse_button(panel, wxS("ID_CHOOSE_FILE2"), 17, 6249, SQxBrowseData{});
    ADD_FAILURE() << "no placeholder, no button";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
    const QelSavedError saved(error);
    EXPECT_EQ(saved.get_message().to_wx_string(), wxS("could not create browse button control ID_CHOOSE_FILE2"));
  }
  // Id 17 was the one asked for in the failed call, so finding nothing shows that no half-made
  // button stayed behind in the panel.
  EXPECT_EQ(panel->FindWindow(17), nullptr);
  (void)wxXmlResource::Get()->Unload(wxString::FromUTF8(path));
  std::remove(path.c_str());
}

}  // namespace
