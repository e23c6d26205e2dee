// The coordinator base's commands over four panels and a fake document:
// the enable table by kind, lock, folder and focus; paste over a state
// panel; the refreshes inside one work; the question before resolutions
// are overwritten; the resolution commands' labels and icons.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/msgdlg.h>
#include <wx/xrc/xmlres.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_application_services.h"
#include "app/app_message_box.h"
#include "coordinator_test_util.h"
#include "documents/folders/doc_folders_type.h"
#include "foundation/core/qel_error_codes.h"
#include "gui_common/gui_test.h"

using namespace coordinator_test;

namespace {

// wxWidgets gives a name it has not met yet a new identifier instead of failing. A misspelt name
// in a row that expects false would therefore still pass, so check the spelling when adding one.
int32_t xrc(const char* name) { return wxXmlResource::GetXRCID(name); }

// Each test calls make() first, because the page, the coordinator and the panes exist only after
// it. A test may call it again for another kind once it has released the coordinator.
class Routing : public PageTest {
 protected:
  // Kinds 1 and 2 show one source, 3 and 4 are the two-way and three-way comparisons, 5 and 6 the
  // two-way and three-way merges. Pending events run before the test looks at the panes.
  void make(int32_t kind) {
    make_page(kind, wxSize(800, 400));
    add_panes(panes);
    gui_test::pump_until_idle();
  }
  // The modes live in a singleton that outlives the test, so a lock left on by set_locked() would
  // disable commands in the tests that follow.
  void TearDown() override {
    QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
    services->set_modes_for_test(false, false, false, services->output_mode());
    PageTest::TearDown();
  }
  // The lock is the third flag. The output mode is read and handed back, so that only the three
  // flags change.
  static void set_locked(bool locked) {
    QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
    services->set_modes_for_test(false, false, locked, services->output_mode());
  }
  // Pane 0 with the focus, or a window outside every pane.
  void focus(bool in_pane) {
    if (in_pane) {
      panes[0]->SetFocus();
    } else {
      // Made on first use and kept for later calls on the same page. Its parent window owns it, so
      // the fixture holds a plain pointer and does not delete it.
      if (!outside) outside = new wxPanel(window, wxID_ANY, wxPoint(0, 380), wxSize(10, 10));
      outside->SetFocus();
    }
    // Focus changes reach the panes as events, so the loop runs before anyone asks has_focus().
    gui_test::pump_until_idle();
  }
  // Needs TEST_TMPDIR in the environment. The stream is a temporary that closes at the end of its
  // statement, so the file is complete on return, and binary mode keeps the line ends as given.
  std::string temporary_file(const char* name, const char* text) {
    const std::string path = std::string(std::getenv("TEST_TMPDIR")) + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Indexed by role: 0 left, 1 right, 2 ancestor, 3 result.
  Pane* panes[4] = {};
  wxPanel* outside = nullptr;
};

// Each row gets a page of its own, and the command is asked of pane 0. The state is set in the
// order kind, lock, folder, focus, because make() has to build the document and panes that the
// later steps change.
TEST_F(Routing, TheEnableTableByKindLockFolderAndFocus) {
  const struct {
    const char* what;
    int32_t kind;
    bool locked, folder, focus_in;
    int32_t command;
    bool enabled;
  } cases[] = {
      // clang-format off
      {"swap in a comparison", 3, false, false, false, xrc("ID_FILE_SWAP_L_R"), true},
      {"swap locked", 3, true, false, false, xrc("ID_FILE_SWAP_L_R"), false},
      {"swap of one source", 1, false, false, false, xrc("ID_FILE_SWAP_L_R"), false},
      {"ancestor swap three-way", 6, false, false, false, xrc("ID_FILE_SWAP_L_A"), true},
      {"ancestor swap two-way", 5, false, false, false, xrc("ID_FILE_SWAP_A_R"), false},
      {"ancestor swap locked", 4, true, false, false, xrc("ID_FILE_SWAP_A_R"), false},
      {"save a merge", 5, false, false, false, xrc("ID_FILE_SAVE"), true},
      {"save a comparison only", 3, false, false, false, xrc("ID_FILE_SAVE"), false},
      {"save a folder merge", 5, false, true, false, xrc("ID_FILE_SAVE"), false},
      {"file type options of a folder", 5, false, true, false, xrc("ID_EDIT_FILE_TYPE_OPTIONS"), false},
      {"file type options of texts", 5, false, false, false, xrc("ID_EDIT_FILE_TYPE_OPTIONS"), true},
      {"save as, one source", 1, false, false, false, xrc("ID_FILE_SAVEAS"), true},
      {"save as, a comparison only", 4, false, false, false, xrc("ID_FILE_SAVEAS"), false},
      {"save as, a folder", 6, false, true, false, xrc("ID_FILE_SAVEAS"), false},
      {"export of a comparison", 3, false, false, false, xrc("ID_FILE_SAVEAS_PATCH"), true},
      {"export of one source", 2, false, false, false, xrc("ID_VIEW_COMPARISON_STATS"), false},
      {"save and solve without an output", 5, false, false, false, xrc("ID_FILE_SAVE_SOLVE"), false},
      {"pretty print one source", 2, false, false, false, xrc("ID_EDIT_XMLPRETTYPRINT"), true},
      {"pretty print a comparison", 3, false, false, false, xrc("ID_EDIT_XMLCOMPACT"), false},
      {"copy, the focus outside", 3, false, false, false, wxID_COPY, true},
      {"copy, nothing selected in the pane", 3, false, false, true, wxID_COPY, false},
      {"cut, the focus outside", 3, false, false, false, wxID_CUT, true},
      {"paste, the pane cannot", 3, false, false, true, wxID_PASTE, false},
      {"undo, the focus outside", 5, false, false, false, wxID_UNDO, false},
      {"search, the pane cannot", 3, false, false, false, xrc("ID_EDIT_SEARCH"), false},
      {"bookmarks", 3, false, false, false, xrc("ID_BOOKMARK_TOGGLE"), true},
      {"refresh, locked", 3, true, false, false, xrc("ID_VIEW_FULL_REFRESH"), true},
      {"session options", 6, false, true, false, xrc("ID_EDIT_SESSION_OPTIONS"), true},
      {"first fixed identifier", 3, false, false, false, 6000, false},
      {"last fixed identifier", 6, false, false, false, 6199, false},
      {"another command", 6, false, false, false, xrc("ID_FILE_NEW"), false},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    make(c.kind);
    set_locked(c.locked);
    document->folder = c.folder;
    focus(c.focus_in);
    // An assertion, since a row whose focus did not arrive would test another case than the one it
    // names.
    ASSERT_EQ(panes[0]->has_focus(), c.focus_in);
    // 7 is a value the query is not expected to give, so reading 2 afterwards proves that it was
    // written, for disabled commands as well as enabled ones.
    int32_t check = 7;
    EXPECT_EQ(coordinator->query_command_state(0, c.command, &check), c.enabled);
    EXPECT_EQ(check, 2);
    // The check result is optional: a null pointer must give the same answer.
    EXPECT_EQ(coordinator->query_command_state(0, c.command, nullptr), c.enabled);
    // Both belong to this row's page. With the pointer cleared, focus() makes a new outside panel
    // for the next row instead of using the old one.
    coordinator.reset();
    outside = nullptr;
  }
}

TEST_F(Routing, WithoutADocumentNothingIsEnabled) {
  make(3);
  Frame lone(window, main.get());
  // Declared after the frame it points to, so it is destroyed before that frame.
  Coordinator empty(&lone, QelSmartPtr<QxBivaneDocument>());
  int32_t check = 0;
  EXPECT_FALSE(empty.query_command_state(0, xrc("ID_VIEW_REFRESH"), &check));
  // The refusal still writes the check result, which started at 0.
  EXPECT_EQ(check, 2);
}

TEST_F(Routing, PasteOverTheEmptyViewFillsTheRoleFromTheClipboard) {
  make(5);
  const std::string file = temporary_file("clipboard-source.txt", "from the clipboard\n");
  // The clipboard is shared by the whole desktop session, and opening it can fail while another
  // program holds it.
  ASSERT_TRUE(wxTheClipboard->Open());
  // SetData() hands the object over to the clipboard, so it must not be deleted here.
  auto* files = new wxFileDataObject;
  files->AddFile(wxString::FromUTF8(file));
  ASSERT_TRUE(wxTheClipboard->SetData(files));
  // Closed before the paste, because the fake frame's fill_from_clipboard() opens the clipboard
  // itself.
  wxTheClipboard->Close();
  panes[1]->show_empty_view(QelDescStr(), SVqHelpReference());
  panes[1]->SetFocus();
  gui_test::pump_until_idle();
  ASSERT_TRUE(panes[1]->is_showing_state());
  // The pane itself cannot paste, yet its empty view takes the clipboard.
  EXPECT_TRUE(coordinator->query_command_state(1, wxID_PASTE, nullptr));
  EXPECT_TRUE(coordinator->execute_command(1, wxID_PASTE).is_undefined());
  ASSERT_EQ(page->clipboard_fills.size(), 1u);
  // The pane's index arrives as the role to fill, here 1 for the right source.
  EXPECT_EQ(page->clipboard_fills[0], (std::pair<int32_t, std::string>(1, file)));
  EXPECT_EQ(panes[1]->pastes, 0);
  // A pane with its content pastes into it.
  EXPECT_TRUE(coordinator->execute_command(0, wxID_PASTE).is_undefined());
  EXPECT_EQ(panes[0]->pastes, 1);
  // Still one fill: the second paste went to the pane and did not touch the page's sources.
  EXPECT_EQ(page->clipboard_fills.size(), 1u);
  // The contents would otherwise outlast this test and could change what a later one pastes.
  wxTheClipboard->Clear();
}

TEST_F(Routing, RefreshesReloadEverySourceInsideOneWork) {
  make(3);
  const std::string file = temporary_file("refreshed.txt", "before\n");
  document->set_source_path(0, file.c_str());
  // Rewritten after the path was set, so the new text can reach slot_text only through a reload
  // that reads the file again.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "after the change\n";
  EXPECT_TRUE(coordinator->execute_command(0, xrc("ID_VIEW_REFRESH")).is_undefined());
  EXPECT_EQ(document->slot_text, "after the change\n");
  // Sent from pane 2, which a two-way comparison does not use: the refresh does not depend on the
  // pane it comes from.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "changed again\n";
  (void)coordinator->execute_command(2, xrc("ID_VIEW_FULL_REFRESH"));
  EXPECT_EQ(document->slot_text, "changed again\n");
  // A failed reload still ends the work.
  document->fail_reload = true;
  (void)coordinator->execute_command(0, xrc("ID_VIEW_REFRESH"));
  // The fake records a call before it fails, so the failed reload counts as the third.
  ASSERT_EQ(document->reloads.size(), 3u);
  // The plain refresh asks for the check, and the full refresh, the second call, goes without it.
  const bool checks[3] = {true, false, true};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(document->reloads[i].check, checks[i]) << i;
    EXPECT_EQ(document->reloads[i].slot, 5) << i;
    // The depth is read while the reload runs: 1 means exactly one work is open. It would be -1 if
    // the interface passed in were not the progress one.
    EXPECT_EQ(document->reloads[i].depth, 1) << i;
  }
  // Back at 0 after three reloads, the failing one included. A work left open would show here.
  EXPECT_EQ(coordinator->work().depth(), 0);
  // Other commands do nothing in the base.
  (void)coordinator->execute_command(0, xrc("ID_FILE_SAVE"));
  EXPECT_EQ(document->reloads.size(), 3u);
}

TEST_F(Routing, TheQuestionBeforeResolutionsAreOverwritten) {
  make(6);
  const struct {
    bool reset_all;
    int button;
    int32_t code;
    bool proceed;  // starts false when the answer is expected to be true, else true
  } cases[] = {{true, wxID_OK, QEL_OK, true},
               {true, wxID_CANCEL, QEL_ERR_CANCELED, true},
               {false, wxID_YES, QEL_OK, true},
               {false, wxID_NO, QEL_OK, false},
               {false, wxID_CANCEL, QEL_ERR_CANCELED, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reset_all) + " " + std::to_string(c.button));
    // The question's icon and buttons: OK and Cancel, or Yes, No and Cancel.
    bool question_icon = false;
    bool ok = false, yes = false, no = false, cancel = false;
    // Armed before the call, which blocks while its dialog is open. The callback looks at the
    // buttons during that time, as the dialog may be gone once the call returns.
    auto seen = gui_test::answer_next_dialog(c.button, [&](wxDialog& dialog) {
      if (auto* box = dynamic_cast<wxMessageDialogBase*>(&dialog))
        question_icon = (box->GetMessageDialogStyle() & QX_MB_ICON_MASK) == QX_MB_ICON_QUESTION;
      ok = dialog.FindWindow(wxID_OK) != nullptr;
      yes = dialog.FindWindow(wxID_YES) != nullptr;
      no = dialog.FindWindow(wxID_NO) != nullptr;
      cancel = dialog.FindWindow(wxID_CANCEL) != nullptr;
    });
    // When the answer is OK the flag starts as the opposite of what is expected, so the test
    // passes only if it is written. For No it starts true and must come back false. On a cancel it
    // starts at the expected value and must not be touched.
    bool proceed = c.code == QEL_OK ? !c.proceed : c.proceed;
    const QelError error = coordinator->confirm_overwrite_resolutions(c.reset_all, proceed);
    EXPECT_TRUE(seen->seen);
    EXPECT_EQ(seen->title.utf8_string(), "Question");
    EXPECT_EQ(seen->message.utf8_string(),
              c.reset_all ? "Some conflicts were already resolved, all of them will be reset, do you want to continue?"
                          : "Some conflicts were already resolved, do you want to overwrite them?");
    EXPECT_TRUE(question_icon);
    EXPECT_EQ(ok, c.reset_all);
    EXPECT_EQ(yes, !c.reset_all);
    EXPECT_EQ(no, !c.reset_all);
    EXPECT_TRUE(cancel);
    // No and Cancel differ: No succeeds with the flag false, so the caller can carry on and keep
    // the resolutions, while Cancel is an error that ends the command.
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(proceed, c.proceed) << "the flag stays as it was on a cancel";
  }
  // Nothing resolved: nothing asked.
  coordinator->resolved = false;
  // Cancel is armed on purpose: if a question did appear, the call would return QEL_ERR_CANCELED
  // and the next check would fail.
  auto seen = gui_test::answer_next_dialog(wxID_CANCEL);
  bool proceed = false;
  EXPECT_EQ(coordinator->confirm_overwrite_resolutions(true, proceed).code(), QEL_OK);
  EXPECT_TRUE(proceed);
  EXPECT_FALSE(seen->seen);
  // The answer was not used up. Left armed, it would close the first dialog of a later test.
  gui_test::drop_dialog_answer();
}

TEST_F(Routing, AKindsOwnCommandsByTheirFlagWord) {
  make(6);
  // The folder type replaces the fake's own type, so the flags come from the folder command table.
  // The left resolution's 3 is the kind that table gives it.
  document->type = &qx_folders_document_type();
  panes[1]->show_empty_view(QelDescStr(), SVqHelpReference());
  const struct {
    int32_t pane;
    int32_t command;
    bool executing;
    int32_t flags;
  } cases[] = {
      {0, xrc("ID_MERGE_RESOLVE_CONFLICT_L"), true, 3},
      {0, xrc("ID_OPTIONS_CRC32"), false, 6},
      // Known through the common table only: the base's.
      {0, xrc("ID_FILE_SAVE"), false, -1},
      {0, wxID_PASTE, true, -1},
      // Over a state panel executing goes to the base, querying does not.
      {1, wxID_SELECTALL, true, -1},
      {1, wxID_SELECTALL, false, 0},
  };
  // -1 says that the command is not the kind's own and is left to the base. 0 is a real answer, an
  // own command with no flag set, so callers must not treat the two alike.
  for (const auto& c : cases)
    EXPECT_EQ(coordinator->own_command_flags(c.pane, c.command, c.executing), c.flags)
        << c.pane << " " << c.command << " " << c.executing;
  EXPECT_TRUE(coordinator->handles_command(xrc("ID_FILE_SAVE")));
  EXPECT_TRUE(coordinator->handles_command(9402));
  // An image command, which neither the folder table nor the common one knows.
  EXPECT_FALSE(coordinator->handles_command(xrc("ID_IMAGE_ZOOM")));
}

TEST(ResolutionCommands, LabelsAndIcons) {
  const struct {
    int32_t id;
    const char* label;
    const char* icon;
  } cases[] = {
      {xrc("ID_MERGE_RESOLVE_CONFLICT_L"), "Resolve with left", "resolve-conflict-left-16"},
      {xrc("ID_MERGE_RESOLVE_CONFLICT_INLINE"), "Resolve with left and right in-line", "resolve-conflict-inline-16"},
      {xrc("ID_MERGE_RESOLVE_CONFLICT_NONE"), "Unresolve", "resolve-conflict-none-16"},
      {wxID_CUT, "Cu&t", "cut-16"},
      {wxID_SELECTALL, "Select &All", ""},
      {xrc("ID_MERGE_RESOLVE_CONFLICT_MOST_RECENT"), "kept", "kept-icon"},
      {wxID_DELETE, "kept", "kept-icon"}};
  for (const auto& c : cases) {
    // Both texts start with a marker. For an identifier the function does not describe they must
    // come back unchanged, as the rows that expect "kept" show.
    QelDescStr label = QEL_STR(u"kept");
    QelDescStr icon = QEL_STR(u"kept-icon");
    QxDiffCoordinator::describe_resolution_command(c.id, label, icon);
    EXPECT_EQ(label.to_wx_string().utf8_string(), c.label) << c.id;
    EXPECT_EQ(icon.to_wx_string().utf8_string(), c.icon) << c.id;
  }
}

}  // namespace
