// A document page's commands in the main window: merging with the menu
// commands (navigation, resolutions, undo, save) judged against git's
// merges, the refresh's coalescing, the update-UI rules the page answers,
// source updates queued and applied one at a time, and the status bar
// holding the document's fields before the indicators.
#include <gtest/gtest.h>
#include <wx/animate.h>
#include <wx/aui/auibook.h>
#include <wx/choice.h>
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app/app_application_services.h"
#include "app/app_program_main.h"
#include "app/app_tml_markup.h"
#include "app/app_browse_commands.h"
#include "app/app_page_commands.h"
#include "documents/doc_kind.h"
#include "documents/doc_windows.h"
#include "gui/app/gui_app_ui.h"
#include "gui/main/gui_main_window.h"
#include "tests/gui/main/main_window_fixture.h"
#include "gui/main/gui_text_page.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/text/qx_text_diff_coordinator.h"
#include "gui/widgets/gui_status_bar.h"
#include "gui/widgets/gui_url_combo.h"
#include "gui_common/gui_test.h"
#include "options/settings/options_client_configuration.h"
#include "tests/common/command_output.h"
#include "vfs/local/vfs_local_url.h"
#include "tests/gui/text/text_coordinator_stand_in.h"

namespace {

namespace fs = std::filesystem;

int xrc(const char* name) { return wxXmlResource::GetXRCID(wxString::FromUTF8(name)); }

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Twelve lines; conflicts on lines 2 and 8, a one-sided change on line 5.
const char kBase[] = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n";
const char kLeft[] = "a\nB-left\nc\nd\nE-left\nf\ng\nH-left\ni\nj\nk\nl\n";
const char kRight[] = "a\nB-right\nc\nd\ne\nf\ng\nH-right\ni\nj\nk\nl\n";

class PageCommands : public gui_test::MainWindowTest {
 protected:
  void SetUp() override {
    open_window("page_commands", 1200, 700);
    base = write("base.txt", kBase);
    left = write("left.txt", kLeft);
    right = write("right.txt", kRight);
  }
  // A merge of the files into out.txt (the result slot's output) in a
  // page of the window.
  QxBivaneTextFrame* open_merge(int32_t kind, const std::vector<std::string>& files) {
    options = new SQxBivaneAllDocumentsOptions;
    std::vector<std::string> paths = files;
    paths.resize(3);
    paths.push_back(out);
    document = text_test::make_text_document(kind, paths, options.get());
    document->get_full_options().options.source(QxSlot::kResult).output = true;
    EXPECT_EQ(frame->open_documents({QelSmartPtr<QxBivaneDocument>(document.get())}, nullptr).code(), QEL_OK);
    gui_test::pump_until_idle();
    QxBivaneTextFrame* page = qx_text_page_of(frame->notebook()->GetPage(0));
    return page;
  }
  // The first page closed, then the left file shown alone in a page.
  QxBivaneTextFrame* show_left_alone() {
    if (!frame->close_page(0, nullptr, false, false)) return nullptr;
    gui_test::pump_until_idle();
    options = new SQxBivaneAllDocumentsOptions;
    document = text_test::make_text_document(QxDocumentKind::kShow, {left}, options.get());
    if (frame->open_documents({QelSmartPtr<QxBivaneDocument>(document.get())}, nullptr).code() != QEL_OK) return nullptr;
    gui_test::pump_until_idle();
    return qx_text_page_of(frame->notebook()->GetPage(0));
  }
  // The three-way merge with the focused pane's caret on the first line:
  // the first conflict is the next one; null when no pane is focused.
  QxBivaneTextFrame* open_at_top() {
    QxBivaneTextFrame* page = open_merge(QxDocumentKind::kMerge3, {left, right, base});
    QxDiffViewer* viewer = page ? page->focused_viewer() : nullptr;
    if (!viewer) return nullptr;
    viewer->go_to_line(0, true);
    return page;
  }
  // A menu command as the menus and accelerators send it: to the window.
  void command(const char* name) { command(xrc(name)); }
  void command(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame);
    (void)frame->GetEventHandler()->ProcessEvent(event);
    gui_test::pump_until_idle();
  }
  std::string git_merge(const std::string& mode) {
    return command_output("git merge-file -p " + mode + " " + shell_quoted(left) + " " + shell_quoted(base) + " " +
                          shell_quoted(right));
  }

  std::string base, left, right;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
  QelSmartPtr<QxBivaneTextDocument> document;
};

TEST_F(PageCommands, EachConflictResolvedFromTheMenusSavesWhatGitMerges) {
  struct Mode {
    const char* resolution;
    const char* git;
  };
  for (const Mode& mode : {Mode{"ID_MERGE_RESOLVE_CONFLICT_L", "--ours"}, Mode{"ID_MERGE_RESOLVE_CONFLICT_R", "--theirs"}}) {
    SCOPED_TRACE(mode.git);
    QxBivaneTextFrame* page = open_at_top();
    ASSERT_NE(page, nullptr);
    for (int conflict = 0; conflict < 2; ++conflict) {
      command("ID_GOTO_NEXT_UNRESOLVED_CONFLICT");
      command(mode.resolution);
    }
    auto asked = gui_test::answer_next_dialog(wxID_CANCEL);
    command("ID_FILE_SAVE");
    EXPECT_FALSE(asked->seen) << asked->title << ": " << asked->message;
    gui_test::drop_dialog_answer();
    EXPECT_EQ(read(out), git_merge(mode.git));
    EXPECT_EQ(dynamic_cast<QxTextDiffCoordinator*>(page->coordinator())->get_unresolved_conflict_count(), 0u);
    ASSERT_TRUE(frame->close_page(0, nullptr, false, false));
    gui_test::pump_until_idle();
  }
}

TEST_F(PageCommands, AnUndoneResolutionGivesWayToTheOtherSide) {
  ASSERT_NE(open_at_top(), nullptr);
  for (int conflict = 0; conflict < 2; ++conflict) {
    command("ID_GOTO_NEXT_UNRESOLVED_CONFLICT");
    command("ID_MERGE_RESOLVE_CONFLICT_L");
    command(wxID_UNDO);
    command("ID_MERGE_RESOLVE_CONFLICT_R");
  }
  command("ID_FILE_SAVE");
  EXPECT_EQ(read(out), git_merge("--theirs"));
  EXPECT_FALSE(document->is_modified());
}

// The status bar's count follows the conflicts still to resolve, through
// resolutions and their undo and redo; none left shows none.
TEST_F(PageCommands, TheStatusBarCountsTheConflictsStillToResolve) {
  auto* bar = dynamic_cast<VqStatusBar*>(frame->GetStatusBar());
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(open_at_top(), nullptr);
  frame->request_async_update(2);
  gui_test::pump_until_idle();
  const auto statistics = [&] { return bar->GetFieldText(1); };
  EXPECT_NE(statistics().Find(wxS(" - 2 conflicts")), wxNOT_FOUND) << statistics();
  struct Step {
    const char* name;
    std::function<void()> act;
    const wxChar* shown;  // null: no count
  };
  const Step steps[] = {
      {"first resolved",
       [&] {
         command("ID_GOTO_NEXT_UNRESOLVED_CONFLICT");
         command("ID_MERGE_RESOLVE_CONFLICT_L");
       },
       wxS(" - 1 conflict")},
      {"undone", [&] { command(wxID_UNDO); }, wxS(" - 2 conflicts")},
      {"redone", [&] { command(wxID_REDO); }, wxS(" - 1 conflict")},
      {"second resolved",
       [&] {
         command("ID_GOTO_NEXT_UNRESOLVED_CONFLICT");
         command("ID_MERGE_RESOLVE_CONFLICT_R");
       },
       nullptr},
  };
  // The bar is brought up to date after the command, when the frame next
  // updates: wait (a bounded time) for it to show what the step expects.
  const auto shows = [&](const Step& step) {
    return step.shown ? statistics().Find(step.shown) != wxNOT_FOUND
                      : statistics().Find(wxS("conflict")) == wxNOT_FOUND;
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    frame->request_async_update(2);
    gui_test::pump_until_idle();
    for (int wait = 0; wait < 250 && !shows(step); ++wait) {
      wxMilliSleep(20);
      gui_test::pump_until_idle();
    }
    if (step.shown) {
      EXPECT_NE(statistics().Find(step.shown), wxNOT_FOUND) << statistics();
      EXPECT_EQ(statistics().Find(wxS("conflicts")) != wxNOT_FOUND, wxString(step.shown).EndsWith(wxS("s")))
          << statistics();
    } else {
      EXPECT_EQ(statistics().Find(wxS("conflict")), wxNOT_FOUND) << statistics();
      EXPECT_NE(statistics().Find(wxS("change")), wxNOT_FOUND) << statistics();
    }
  }
}

TEST_F(PageCommands, RefreshRequestsWhilePendingRunOnceAtTheMostCompleteLevel) {
  ASSERT_NE(open_merge(QxDocumentKind::kMerge3, {left, right, base}), nullptr);
  struct Case {
    std::vector<int32_t> levels;
    int32_t expected;
  };
  auto* sets = dynamic_cast<wxChoice*>(frame->FindWindow(xrc("ID_OPTIONS_SET")));
  ASSERT_NE(sets, nullptr);
  const wxString title = frame->notebook()->GetPageText(0);
  for (const Case& c : {Case{{2, 1, 2}, 1}, Case{{1, 0}, 0}, Case{{0, 2}, 0}, Case{{2}, 2}, Case{{1}, 1}}) {
    SCOPED_TRACE(c.expected);
    // What each level redoes: the tab's title from level 1, the option-set
    // choice only in a full refresh.
    frame->notebook()->SetPageText(0, wxS("stale"));
    sets->Clear();
    const int32_t before = frame->refresh_count();
    for (int32_t level : c.levels) frame->request_async_update(level);
    gui_test::pump_until_idle();
    EXPECT_EQ(frame->refresh_count(), before + 1);
    EXPECT_EQ(frame->last_refresh_level(), c.expected);
    EXPECT_EQ(frame->notebook()->GetPageText(0), c.expected <= 1 ? title : wxString(wxS("stale")));
    EXPECT_EQ(sets->IsEmpty(), c.expected != 0);
  }
}

TEST_F(PageCommands, UpdateUiGoesToThePageForDocumentCommandsElseToTheWindowsOwnRules) {
  // What one update-UI event for the identifier, sent from the menu bar
  // (or the window itself), comes back with: -1 untouched, else 0 or 1.
  struct Answer {
    bool handled;
    int enabled;
    int checked;
  };
  const auto ask = [this](int id, wxObject* from) {
    wxUpdateUIEvent event(id);
    event.SetEventObject(from);
    const bool handled = frame->GetEventHandler()->ProcessEvent(event);
    return Answer{handled, event.GetSetEnabled() ? int(event.GetEnabled()) : -1,
                  event.GetSetChecked() ? int(event.GetChecked()) : -1};
  };
  wxMenuBar* menus = frame->GetMenuBar();
  ASSERT_NE(menus, nullptr);
  // Without a page the window leaves even its own commands alone.
  ASSERT_EQ(frame->selected_page(), nullptr);
  for (const char* name : {"ID_VIEW_LOGS", "ID_FILE_CLOSE", "ID_VIEW_DIFF3"}) {
    const Answer answer = ask(xrc(name), menus);
    EXPECT_FALSE(answer.handled) << name;
    EXPECT_EQ(answer.enabled, -1) << name;
    EXPECT_EQ(answer.checked, -1) << name;
  }
  const int result_of = [](int32_t slot) {
    return kQxFirstSourceCommand + kQxSourceCommandsPerSlot * slot + QxSourceItem::kSelectAsResult;
  }(QxSlot::kRight);
  ASSERT_NE(open_merge(QxDocumentKind::kDiff2, {left, right}), nullptr);
  frame->show_logs_request(true);
  const bool logs_shown = frame->panel_manager().GetPane(wxS("logs")).IsShown();
  const bool history_shown = frame->panel_manager().GetPane(wxS("history")).IsShown();
  struct Case {
    const char* name;
    int id;
    Answer answer;
  };
  const int toolbar = QxBivaneMainFrame::kFirstToolbarToggleId;
  ASSERT_FALSE(frame->toolbar_infos().empty());
  const bool toolbar_shown = frame->frame_manager().GetPane(frame->toolbar_infos()[0].name).IsShown();
  for (const Case& c : {
           // The window's own rules.
           Case{"ID_VIEW_LOGS", xrc("ID_VIEW_LOGS"), {true, -1, int(logs_shown)}},
           Case{"ID_VIEW_HISTORY_PANEL", xrc("ID_VIEW_HISTORY_PANEL"), {true, 1, int(history_shown)}},
           Case{"ID_FILE_OPEN_DIFFMERGE_FOLDERS", xrc("ID_FILE_OPEN_DIFFMERGE_FOLDERS"), {true, 1, -1}},
           Case{"toolbar 0", toolbar, {true, -1, int(toolbar_shown)}},
           // A document command and a source command: the page's rules,
           // which a read-only two-way comparison disables.
           Case{"ID_VIEW_DIFF3", xrc("ID_VIEW_DIFF3"), {true, 0, 0}},
           Case{"result location", result_of, {true, 0, 0}},
       }) {
    const Answer answer = ask(c.id, menus);
    EXPECT_EQ(answer.handled, c.answer.handled) << c.name;
    EXPECT_EQ(answer.enabled, c.answer.enabled) << c.name;
    EXPECT_EQ(answer.checked, c.answer.checked) << c.name;
  }
  // The window's own update-UI event is not routed.
  EXPECT_EQ(ask(xrc("ID_VIEW_DIFF3"), frame).enabled, -1);
  frame->show_logs_request(false);
  ASSERT_TRUE(frame->close_page(0, nullptr, false, false));
  gui_test::pump_until_idle();
  // A three-way merge enables the ancestor's toggle and shows the result
  // slot as the result location.
  ASSERT_NE(open_merge(QxDocumentKind::kMerge3, {left, right, base}), nullptr);
  EXPECT_EQ(ask(xrc("ID_VIEW_DIFF3"), menus).enabled, 1);
  const Answer result = ask(kQxFirstSourceCommand + kQxSourceCommandsPerSlot * QxSlot::kResult +
                                QxSourceItem::kSelectAsResult,
                            menus);
  EXPECT_EQ(result.enabled, 1);
  EXPECT_EQ(result.checked, 1);
}

// Whether some pixel of the image is within tolerance of the colour.
bool shows_colour(const wxImage& image, const wxColour& colour, int tolerance = 6) {
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      if (std::abs(image.GetRed(x, y) - colour.Red()) <= tolerance &&
          std::abs(image.GetGreen(x, y) - colour.Green()) <= tolerance &&
          std::abs(image.GetBlue(x, y) - colour.Blue()) <= tolerance)
        return true;
  return false;
}

TEST_F(PageCommands, TheStatusBarShowsTheDocumentsFieldsRenderedBeforeItsIndicators) {
  auto* bar = dynamic_cast<VqStatusBar*>(frame->GetStatusBar());
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->GetFieldsCount(), 4);
  // The indicators keep their controls when the document's fields are
  // replaced in front of them.
  auto* update_indicator = new wxWindow(bar, wxID_ANY);
  auto* log_indicator = new wxWindow(bar, wxID_ANY);
  bar->SetFieldControl(update_indicator, 1);
  bar->SetFieldControl(log_indicator, 2);
  // The text type's other windows, merged in later, leave the bar's own.
  SQxDocumentWindows others;
  others.open_window = [](const QelDescStr&, const SQxDocumentWindowRequest&) {
    return QelError(QEL_ERR_NOT_SUPPORTED);
  };
  qx_merge_document_windows(QelDescStr(u"texts"), others);
  QxBivaneTextFrame* page = open_merge(QxDocumentKind::kMerge3, {left, right, base});
  ASSERT_NE(page, nullptr);
  frame->request_async_update(2);
  gui_test::pump_until_idle();
  // Encoding, statistics, line and column; the update and log indicators;
  // the corner.
  ASSERT_EQ(bar->GetFieldsCount(), 7);
  EXPECT_EQ(bar->GetFieldControl(4), update_indicator);
  EXPECT_EQ(bar->GetFieldControl(5), log_indicator);
  EXPECT_TRUE(bar->GetStatusText(6).empty());
  std::vector<bool> markup;
  const std::vector<QelDescStr> fields =
      document->status_fields(dynamic_cast<IQxTextCoordinator*>(page->coordinator()), page->coordinator(), &markup);
  ASSERT_EQ(fields.size(), 4u);
  ASSERT_EQ(markup, (std::vector<bool>{false, true}));
  EXPECT_EQ(bar->GetFieldText(0), fields[0].to_wx_string());
  EXPECT_NE(bar->GetFieldText(0).Find(wxS("UTF-8")), wxNOT_FOUND) << bar->GetFieldText(0);
  // The statistics as markup: their text without the tags, the squares
  // drawn in the difference colours.
  const wxString statistics = bar->GetFieldText(1);
  EXPECT_EQ(statistics, qx_tml_plain_text(fields[1].to_wx_string()));
  EXPECT_EQ(statistics.Find(wxS("<")), wxNOT_FOUND) << statistics;
  EXPECT_NE(statistics.Find(wxS("2 conflicts")), wxNOT_FOUND) << statistics;
  EXPECT_TRUE(bar->GetFieldText(2).StartsWith(wxS("Line "))) << bar->GetFieldText(2);
  EXPECT_TRUE(bar->GetFieldText(3).StartsWith(wxS("Col "))) << bar->GetFieldText(3);
  wxWindow* label = bar->GetFieldControl(1);
  ASSERT_NE(label, nullptr);
  EXPECT_GT(label->GetSize().GetWidth(), bar->GetTextExtent(statistics).GetWidth()) << "sized to its content";
  (void)gui_test::save_screenshot(frame, "status-bar");
  const wxString first = fields[1].to_wx_string();
  const int at = first.Find(wxS("B='"));
  ASSERT_NE(at, wxNOT_FOUND);
  const wxColour deleted(first.Mid(static_cast<size_t>(at) + 3, 7));
  ASSERT_TRUE(deleted.IsOk());
  EXPECT_TRUE(shows_colour(gui_test::capture(label), deleted)) << deleted.GetAsString(wxC2S_HTML_SYNTAX);
  // A single file has three fields; the indicators follow them.
  ASSERT_NE(show_left_alone(), nullptr);
  frame->request_async_update(2);
  gui_test::pump_until_idle();
  ASSERT_EQ(bar->GetFieldsCount(), 6);
  EXPECT_EQ(bar->GetFieldControl(3), update_indicator);
  EXPECT_EQ(bar->GetFieldControl(4), log_indicator);
  EXPECT_TRUE(bar->GetFieldText(1).StartsWith(wxS("Line "))) << bar->GetFieldText(1);
  EXPECT_TRUE(bar->GetFieldText(2).StartsWith(wxS("Col "))) << bar->GetFieldText(2);
}

TEST_F(PageCommands, TheIndicatorsPlayFromTheResourcesAndAnswerAClick) {
  auto* bar = dynamic_cast<VqStatusBar*>(frame->GetStatusBar());
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->GetFieldsCount(), 4);
  int logs_asked = 0;
  frame->Bind(wxEVT_MENU, [&logs_asked](wxCommandEvent&) { ++logs_asked; }, xrc("ID_VIEW_LOGS"));
  // A warning logged through the application's windowed interface.
  QxBivaneAppGui(QxBivaneAppServices::get_instance()).show_log_warning();
  auto* warning = dynamic_cast<wxAnimationCtrl*>(bar->GetFieldControl(2));
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(warning->IsPlaying());
  ASSERT_TRUE(warning->GetAnimation().IsOk()) << "the archive's logs-warning-16.gif";
  EXPECT_EQ(warning->GetAnimation().GetSize(), wxSize(16, 16));
  frame->show_log_warning(true);
  EXPECT_EQ(bar->GetFieldControl(2), warning) << "an animation already shown stays";
  gui_test::pump_until_idle();
  // The triangle in its strong or its pale form, whichever frame is shown.
  const wxImage drawn = gui_test::capture(warning);
  EXPECT_TRUE(shows_colour(drawn, wxColour(230, 150, 0), 12) || shows_colour(drawn, wxColour(245, 215, 150), 12));
  (void)gui_test::save_screenshot(frame, "indicators");
  // A press as the toolkit delivers it (the pointer stays where it is for
  // the program tests that follow).
  wxMouseEvent press(wxEVT_LEFT_DOWN);
  press.SetPosition(wxPoint(8, 8));
  press.SetEventObject(warning);
  (void)warning->GetEventHandler()->ProcessEvent(press);
  EXPECT_EQ(logs_asked, 0) << "queued, not sent";
  EXPECT_TRUE(gui_test::pump_until([&] { return logs_asked == 1; }));
  // The update indicator leaves any control of its field in place.
  auto* other = new wxWindow(bar, wxID_ANY);
  bar->SetFieldControl(other, 1);
  frame->show_update_available(true);
  EXPECT_EQ(bar->GetFieldControl(1), other);
  frame->show_update_available(false);
  EXPECT_EQ(bar->GetFieldControl(1), nullptr);
  frame->show_update_available(true);
  auto* update = dynamic_cast<wxAnimationCtrl*>(bar->GetFieldControl(1));
  ASSERT_NE(update, nullptr);
  ASSERT_TRUE(update->GetAnimation().IsOk()) << "the archive's webupdate-warning-16.gif";
  EXPECT_EQ(update->GetAnimation().GetSize(), wxSize(16, 16));
  // The logs shown for good clear the warning.
  QxClientConfiguration* settings = QxBivaneAppServices::get_instance()->get_client_configuration();
  const bool show_logs = settings->app_options().show_logs;
  settings->app_options().show_logs = true;
  frame->show_logs_request(true);
  frame->show_logs_request(false);
  EXPECT_EQ(bar->GetFieldControl(2), nullptr);
  // The setting and the pane as they were.
  settings->app_options().show_logs = show_logs;
  frame->show_logs_request(true);
  frame->show_logs_request(false);
  EXPECT_NE(bar->GetFieldControl(1), nullptr) << "the update indicator stays";
}

// The position of the item in its menu, or -1.
int position_in(wxMenu* menu, wxMenuItem* item) {
  int position = 0;
  for (wxMenuItem* entry : menu->GetMenuItems()) {
    if (entry == item) return position;
    ++position;
  }
  return -1;
}

TEST_F(PageCommands, AFullRefreshFollowsTheSelectedPage) {
  const int options_id = xrc("ID_MENU_EDIT_DOC_OPTIONS");
  wxMenu* edit = nullptr;
  ASSERT_NE(frame->GetMenuBar()->FindItem(options_id, &edit), nullptr);
  const int position = position_in(edit, frame->GetMenuBar()->FindItem(options_id));
  QxBivaneTextFrame* page = open_merge(QxDocumentKind::kMerge3, {left, right, base});
  ASSERT_NE(page, nullptr);
  QxBivaneAppServices* application = QxBivaneAppServices::get_instance();
  QxClientConfiguration* settings = application->get_client_configuration();
  document->get_all_documents_options()->unique_id = QelGuid::create_new();
  const QelDescStr key = settings->register_options_set_copy(*document->get_all_documents_options());
  ASSERT_FALSE(key.is_empty());
  // Another page put a file first in the left pane's recent list; the
  // user's typing in the field stays.
  const std::string other = write("other.txt", "other\n");
  SQxBivaneRecentUrl recent;
  recent.url = make_local_url(QelDescStr(other.c_str(), -1, QelEncoding::utf8), false);
  recent.date = QelDateTime::now();
  SQxBivaneMRU::add(application->get_mru_list(document->get_document_type()->key(), QxSlot::kLeft, true), recent);
  VqUrlComboBox* field = page->source_field(QxSlot::kLeft);
  ASSERT_NE(field, nullptr);
  field->ChangeValue(wxS("typed"));
  auto* types = dynamic_cast<wxChoice*>(frame->FindWindow(xrc("ID_DIFF_TYPE")));
  ASSERT_NE(types, nullptr);
  const int type_selection = types->GetSelection();
  types->SetSelection(wxNOT_FOUND);
  frame->request_async_update(0);
  gui_test::pump_until_idle();
  EXPECT_EQ(field->GetValue(), wxS("typed"));
  ASSERT_GT(field->GetCount(), 0u);
  EXPECT_NE(field->GetString(0).Find(wxS("other.txt")), wxNOT_FOUND) << field->GetString(0);
  EXPECT_EQ(types->GetSelection(), type_selection) << "the page's type shown again";
  // The document's options menu at the item's place.
  wxMenuItem* item = frame->GetMenuBar()->FindItem(options_id);
  ASSERT_NE(item, nullptr);
  ASSERT_NE(item->GetSubMenu(), nullptr);
  EXPECT_EQ(position_in(edit, item), position);
  EXPECT_TRUE(item->IsEnabled());
  EXPECT_NE(item->GetSubMenu()->FindItem(xrc("ID_OPTIONS_IGNORE_CASE")), nullptr);
  EXPECT_EQ(frame->doc_options_menu_name(), wxS("fnTextComparisonOptionsMenu"));
  // The option sets: the temporary copy first, the keys sorted, the
  // document's own selected.
  auto* sets = dynamic_cast<wxChoice*>(frame->FindWindow(xrc("ID_OPTIONS_SET")));
  ASSERT_NE(sets, nullptr);
  ASSERT_GE(sets->GetCount(), 2u);
  EXPECT_EQ(sets->GetString(0), wxS("[temporary copy]"));
  EXPECT_EQ(sets->GetClientObject(0), nullptr);
  for (unsigned i = 2; i < sets->GetCount(); ++i) EXPECT_LE(sets->GetString(i - 1), sets->GetString(i));
  EXPECT_EQ(sets->GetStringSelection(), key.to_wx_string());
  // The application logs into the page's coordinator's log.
  EXPECT_EQ(application->get_user_interface().get_ui_log().get(), page->coordinator()->get_ui_log().get());
  // A single file has no options menu: the item stays, empty and disabled.
  ASSERT_NE(show_left_alone(), nullptr);
  frame->request_async_update(1);
  gui_test::pump_until_idle();
  item = frame->GetMenuBar()->FindItem(options_id);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(position_in(edit, item), position);
  EXPECT_FALSE(item->IsEnabled());
  ASSERT_NE(item->GetSubMenu(), nullptr);
  EXPECT_EQ(item->GetSubMenu()->GetMenuItemCount(), 0u);
  EXPECT_TRUE(frame->doc_options_menu_name().empty());
  // Options without an identity belong to no set, whatever set has none.
  frame->request_async_update(0);
  gui_test::pump_until_idle();
  EXPECT_EQ(sets->GetSelection(), 0);
}

TEST_F(PageCommands, SwappedSourcesShowInTheirFields) {
  QxBivaneTextFrame* page = open_merge(QxDocumentKind::kMerge3, {left, right, base});
  ASSERT_NE(page, nullptr);
  const wxString left_text = page->source_field(QxSlot::kLeft)->GetValue();
  const wxString right_text = page->source_field(QxSlot::kRight)->GetValue();
  ASSERT_NE(left_text, right_text);
  command("ID_FILE_SWAP_L_R");
  EXPECT_EQ(page->source_field(QxSlot::kLeft)->GetValue(), right_text);
  EXPECT_EQ(page->source_field(QxSlot::kRight)->GetValue(), left_text);
}

TEST_F(PageCommands, SearchRunsTheFindActionInTheFocusedPaneOrSaysWhy) {
  QxBivaneTextFrame* page = open_merge(QxDocumentKind::kDiff2, {left, right});
  ASSERT_NE(page, nullptr);
  QxFindReplaceEngine::SOptions find;
  find.valid = true;
  find.wrap = true;
  QxFindReplaceEngine::SSearchState state;
  struct Case {
    const char16_t* text;
    int32_t action;
    bool fails;
    const char* message;
  };
  for (const Case& c : {Case{u"f", 0, false, nullptr}, Case{u"no such text", 0, true, "Not found"},
                        Case{u"f", 1, true, "Operation not available in this view."}}) {
    SCOPED_TRACE(c.action);
    find.text_to_find = QelDescStr(c.text);
    auto asked = gui_test::answer_next_dialog(wxID_OK);
    const int32_t result = page->search(find, c.action, state);
    EXPECT_EQ(qel_is_error(result), c.fails) << result;
    EXPECT_EQ(asked->seen, c.message != nullptr);
    if (c.message) {
      EXPECT_EQ(asked->title, wxS("Quenmoor"));
      EXPECT_NE(asked->message.Find(wxString::FromUTF8(c.message)), wxNOT_FOUND) << asked->message;
    }
    gui_test::drop_dialog_answer();
    if (c.action == 1) {
      EXPECT_EQ(result, QEL_ERR_NOT_SUPPORTED) << "a read-only comparison replaces nothing";
    }
  }
}

TEST_F(PageCommands, SourceUpdatesRunAfterTheCommandAndTheResultToggleTwiceRestoresTheFlag) {
  QxBivaneTextFrame* page = open_merge(QxDocumentKind::kMerge3, {left, right, base});
  ASSERT_NE(page, nullptr);
  const bool first = document->get_full_options().options.source(QxSlot::kRight).output;
  const int toggle = kQxFirstSourceCommand + kQxSourceCommandsPerSlot * QxSlot::kRight + QxSourceItem::kSelectAsResult;
  command(toggle);
  EXPECT_EQ(document->get_full_options().options.source(QxSlot::kRight).output, !first);
  command(toggle);
  EXPECT_EQ(document->get_full_options().options.source(QxSlot::kRight).output, first);
  EXPECT_FALSE(page->is_updating_sources());
  EXPECT_EQ(page->pending_source_updates(), 0u);
}


std::string shell(const std::string& command) {
  std::string text = command_output(command);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The program keyed from outside: the first conflict from the top, each
// resolved with Ctrl+1 after F9, Ctrl+S writes git's "--ours" merge.
TEST(PageCommandsProgram, AMergeResolvedFromTheKeyboardSavesWhatGitMerges) {
  if (shell("command -v xdotool").empty() || shell("command -v import").empty() || shell("command -v git").empty())
    GTEST_SKIP() << "xdotool, ImageMagick or git is missing (scripts/install-deps)";
  const fs::path dir = fs::path(gui_test::output_folder()) / "program-merge";
  fs::remove_all(dir);
  fs::create_directories(dir / "home" / ".config");
  for (const auto& [name, text] : {std::pair{"base", kBase}, {"left", kLeft}, {"right", kRight}})
    std::ofstream((dir / name).string(), std::ios::binary) << text;
  const std::string kept_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string kept_config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "home" / ".config").c_str(), 1);
  const std::string out = (dir / "out").string();
  gui_test::Child program({BIVANE_PROGRAM_DIR "/bivane", (dir / "base").string(), (dir / "left").string(),
                           (dir / "right").string(), "-o", out},
                          "");
  ::setenv("HOME", kept_home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", kept_config.c_str(), 1);
  ASSERT_TRUE(program.started());
  const std::string window = shell("timeout 60 xdotool search --sync --name '^left # base # right - Quenmoor' 2>/dev/null | head -1");
  ASSERT_FALSE(window.empty()) << "no window named after the files";
  gui_test::pump_for(3000);
  // The tip of the day, then the keys.
  (void)shell("xdotool key Escape");
  gui_test::pump_for(1000);
  (void)shell("xdotool windowfocus --sync " + window);
  for (const char* key : {"ctrl+Home", "F9", "ctrl+1", "F9", "ctrl+1"}) {
    (void)shell(std::string("xdotool key --window ") + window + " " + key);
    gui_test::pump_for(500);
  }
  const std::string shot = gui_test::output_folder() + "/PageCommandsProgram.BeforeSave.png";
  EXPECT_EQ(shell("import -window " + window + " " + shell_quoted(shot) + " 2>/dev/null && echo ok"), "ok");
  (void)shell("xdotool key --window " + window + " ctrl+s");
  EXPECT_TRUE(gui_test::pump_until([&] { return fs::exists(out) && fs::file_size(out) > 0; }, 10000));
  const std::string expected = shell("git merge-file -p --ours " + shell_quoted((dir / "left").string()) + " " +
                                     shell_quoted((dir / "base").string()) + " " +
                                     shell_quoted((dir / "right").string()) + " > " + shell_quoted(out + ".git") +
                                     "; cmp " + shell_quoted(out) + " " + shell_quoted(out + ".git") + " && echo same");
  EXPECT_EQ(expected, "same");
  (void)program.finish(gui_test::scaled_ms(1000));
}

}  // namespace
