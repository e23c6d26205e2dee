// Documents reaching the main window's pages: a pair opened again finds its
// page, a document without pages reports instead, a page that cannot be
// made says why in a message box, files dropped on the window (a question
// for two or three, saved comparisons by extension), URLs and saved
// comparisons opened, workspaces switched (question 47), and the pages'
// documents recorded together as the window closes. The application's
// questions and messages go through its windowed user interface here.
#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/xrc/xmlres.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/app_application_services.h"
#include "app/app_open_documents.h"
#include "app/app_page_rules.h"
#include "app/app_program_main.h"
#include "documents/doc_document.h"
#include "documents/doc_export_options.h"
#include "documents/doc_kind.h"
#include "documents/doc_windows.h"
#include "documents/eqtest/doc_eqtest_type.h"
#include "gui/app/gui_app_ui.h"
#include "gui/main/gui_main_window.h"
#include "gui/main/gui_text_page.h"
#include "gui_common/gui_test.h"
#include "options/settings/options_client_configuration.h"
#include "options/syntax/options_syntax_colouring.h"
#include "options/workspaces/options_workspaces_and_sessions.h"
#include "tests/common/command_output.h"
#include "tests/gui/text/text_coordinator_stand_in.h"
#include "vfs/vfs_registry.h"

namespace {

namespace fs = std::filesystem;

// The texts differ in their second line, and the right one has a fourth line more. A comparison of
// them therefore has differences to show, and an equality test has to answer that they differ.
const char kLeft[] = "one\ntwo\nthree\n";
const char kRight[] = "one\nTWO\nthree\nfour\n";

// The caller owns the result. The tests write url_of(x).get() inside a call, which is sound
// because the temporary pointer lives until that whole expression has ended; a raw pointer kept
// from it beyond that would not be.
QxUrlPtr url_of(const std::string& path) {
  return make_local_url(QelDescStr(path.c_str(), -1, QelEncoding::utf8), false);
}

// A null url gives an empty string, so a source slot that was never filled can be compared with
// std::string() without a check first.
std::string path_of(const QxUrlPtr& url) {
  if (!url) return std::string();
  QelDescStr text;
  url->get_display_string(text);
  return text.to_wx_string().ToStdString(wxConvUTF8);
}

// A drop of files as the toolkit hands it over: text/uri-list.
class DropOfFiles final : public QxBivaneMainFrame::MainFileDropTarget {
 public:
  DropOfFiles(QxBivaneMainFrame* frame, std::vector<std::string> paths)
      : MainFileDropTarget(frame), m_paths(std::move(paths)) {}
  // A wxWidgets drop target fetches the dropped data from the toolkit in GetData. No real drag is
  // under way here, so this override fills the target's own data object instead and the frame's
  // handling runs on that.
  bool GetData() override {
    std::string list;
    for (const std::string& path : m_paths) list += "file://" + path + "\r\n";
    return url_data()->SetData(wxDataFormat(wxDF_FILENAME), list.size(), list.data());
  }

 private:
  std::vector<std::string> m_paths;
};

// The id is the same for a name throughout the process. A name that no resource uses gets a new id
// instead of an error, so a misspelt name shows up as an item that is not found.
int xrc(const char* name) { return wxXmlResource::GetXRCID(wxString::FromUTF8(name)); }

// The application object is shared and outlives a test, so each test borrows it: SetUp swaps in
// the windowed user interface, fixes the options the pages depend on and writes two files, and
// TearDown puts everything back. A test that changes other settings has to restore them itself.
class MainDocuments : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    qx_register_document_types();
    application = QxBivaneAppServices::get_instance();
    // The call hands back the interface used so far. It is kept here because TearDown has to give
    // it back to the application.
    kept_ui = application->replace_user_interface(std::make_unique<QxBivaneAppGui>(application));
    QxClientConfiguration& settings = *application->get_client_configuration(0);
    kept_view = settings.app_options().default_view_id;
    kept_drag = settings.app_options().open_diff_on_drag;
    kept_merge = settings.app_options().start_comparisons_as_merge;
    // This is the view id whose windows the failure tests replace with a viewer that cannot be
    // made, so the pages have to be opened with it.
    settings.app_options().default_view_id = QEL_STR(u"texts");
    settings.app_options().start_comparisons_as_merge = false;
    // The process id keeps test programs running at the same time out of each other's folder. What
    // an earlier process with the same id left there is removed first.
    dir = fs::path(::testing::TempDir()) / ("main_documents_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    left = write("a.txt", kLeft);
    right = write("b.txt", kRight);
  }
  void TearDown() override {
    // Destroy only schedules the deletion of a top-level window, so the events are pumped before
    // the options and the interface are put back. Otherwise the window would be taken down while
    // the application already has its former state. A test that closed its window itself leaves
    // null here.
    if (frame) frame->Destroy();
    frame = nullptr;
    gui_test::pump_until_idle();
    QxClientConfiguration& settings = *application->get_client_configuration(0);
    settings.app_options().default_view_id = kept_view;
    settings.app_options().open_diff_on_drag = kept_drag;
    settings.app_options().start_comparisons_as_merge = kept_merge;
    // The windowed interface may be pointed at by what the test made.
    replaced_ui = application->replace_user_interface(std::move(kept_ui));
    // With an error code, remove_all reports a failure there instead of throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    gui_test::GuiTest::TearDown();
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    // Binary mode keeps the line ends as given. The stream is a temporary that closes at the end
    // of this statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The window is remembered in the member that the other helpers and TearDown use. Before a
  // second call the former window has to go through close_frame, as the member is overwritten and
  // TearDown destroys only the one it names.
  QxBivaneMainFrame* open_frame() {
    frame = new QxBivaneMainFrame(*application, false);
    frame->SetClientSize(1000, 600);
    frame->Show();
    gui_test::pump_until_idle();
    return frame;
  }
  // Pumping lets the deferred deletion finish, so a loop that opens a window per case does not
  // start the next one beside the last.
  void close_frame() {
    frame->Destroy();
    frame = nullptr;
    gui_test::pump_until_idle();
  }
  QxBivaneTextFrame* page(size_t index) { return qx_text_page_of(frame->notebook()->GetPage(index)); }
  size_t pages() { return frame->notebook()->GetPageCount(); }
  // Reads what the document itself holds, not what the tab shows. Slots 0 and 1 are the two sides
  // of a pair and slot 2 is a third file; a page without a document and a slot without a url both
  // give an empty string.
  std::string source_path(size_t index, int32_t slot) {
    QxBivaneDocument* document = page(index)->document();
    return document ? path_of(document->get_full_options().options.source(slot).url) : std::string();
  }
  static QxBivaneDocumentSOptions comparison(const std::string& a, const std::string& b) {
    QxBivaneDocumentSOptions options(QxDocumentKind::kDiff2);
    options.source(0).set_url(url_of(a).get());
    options.source(1).set_url(url_of(b).get());
    return options;
  }
  // A saved status file of the comparison of left and right.
  std::string save_status(const std::string& name) {
    // Declared before the document that is given a pointer to it, so it is released after the
    // document.
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> set(new SQxBivaneAllDocumentsOptions);
    QelSmartPtr<QxBivaneTextDocument> document = text_test::make_text_document(QxDocumentKind::kDiff2, {left, right}, set.get());
    const std::string status = (dir / name).string();
    QelSerializableSmartPtr<QxBivaneDocumentStatusExportOptions> target(new QxBivaneDocumentStatusExportOptions);
    target->output->set_url(url_of(status).get());
    target->output->output = true;
    // Saving runs without a user interface, so a failure shows only in the returned error, which
    // is checked next.
    const QelSavedError saved = document->realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::status, nullptr,
                                                  &vq_no_user_interface(), target.get());
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and cannot
    // stand in a function that returns a string.
    EXPECT_EQ(saved.code(), QEL_OK) << saved.get_message().to_wx_string();
    return status;
  }

  QxBivaneAppServices* application = nullptr;
  // The second pointer takes the windowed interface at the end of the test and holds it until the
  // fixture itself is destroyed, after TearDown is through.
  std::unique_ptr<VqUserInterface> kept_ui, replaced_ui;
  QelDescStr kept_view;
  int32_t kept_drag = 2;
  bool kept_merge = true;
  fs::path dir;
  std::string left, right;
  // wxWidgets deletes the window, so this is no owning pointer. It is null whenever no window is
  // open, and a test whose window closes by itself has to clear it.
  QxBivaneMainFrame* frame = nullptr;
};

TEST_F(MainDocuments, APairOpenedAgainSelectsItsOnePage) {
  open_frame();
  const QxBivaneDocumentSOptions options = comparison(left, right);
  wxWindow* first = nullptr;
  ASSERT_EQ(frame->open_document(&options, nullptr, true, -6, nullptr, &first, nullptr).code(), QEL_OK);
  ASSERT_NE(first, nullptr);
  const std::string other = write("c.txt", "c\n");
  const QxBivaneDocumentSOptions second_options = comparison(left, other);
  ASSERT_EQ(frame->open_document(&second_options, nullptr, true, -6, nullptr, nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(pages(), 2u);
  // The new page was placed after the selected one, at index 1, and selected itself; the title
  // follows it.
  EXPECT_EQ(frame->notebook()->GetSelection(), 1);
  EXPECT_EQ(frame->GetTitle(), wxS("a.txt # c.txt - Quenmoor - Diff, merge and edit tool"));
  // The same sources again: the application offers the open document
  // (question 1); taken, its page comes to the front.
  auto reuse = gui_test::answer_next_dialog(wxID_YES);
  wxWindow* again = nullptr;
  ASSERT_EQ(frame->open_document(&options, nullptr, true, -6, nullptr, &again, nullptr).code(), QEL_OK);
  EXPECT_TRUE(reuse->seen);
  // The same window pointer shows that the existing page was brought forward. A page made anew
  // would have raised the count to three.
  EXPECT_EQ(again, first);
  EXPECT_EQ(pages(), 2u);
  EXPECT_EQ(frame->notebook()->GetSelection(), 0);
  EXPECT_EQ(frame->GetTitle(), wxS("a.txt # b.txt - Quenmoor - Diff, merge and edit tool"));
  // Not selected: nothing visible changes.
  QxBivaneDocument* shown = page(1)->document();
  wxWindow* its_page = nullptr;
  // With false for selecting, the call still finds the page and returns it, but leaves the
  // selection at 0.
  ASSERT_EQ(frame->show_document(shown, false, -6, &its_page).code(), QEL_OK);
  EXPECT_EQ(its_page, frame->notebook()->GetPage(1));
  EXPECT_EQ(frame->notebook()->GetSelection(), 0);
  EXPECT_EQ(pages(), 2u);
  // The landed entry of documents gives the page's index.
  int32_t index = -6;
  // The cast picks the interface's version, which returns an index where the window's own version
  // returns a page. The index starts at -6, so a 1 can only have come from the call.
  ASSERT_EQ(static_cast<IQxMainFrame*>(frame)->show_document(shown, 1, index, nullptr).code(), QEL_OK);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(frame->get_current_view(), frame->notebook()->GetPage(1));
  EXPECT_EQ(frame->get_application(), application);
  EXPECT_EQ(frame->select_view(frame->notebook()->GetPage(0)).code(), QEL_OK);
  EXPECT_EQ(frame->notebook()->GetSelection(), 0);
  EXPECT_EQ(frame->select_view(frame->notebook()).code(), QEL_OK) << "no page of it: nothing happens";
  EXPECT_EQ(frame->notebook()->GetSelection(), 0);
  // A modified document's mark follows its name in the tab, the tooltip
  // and the window's title.
  page(0)->document()->set_modified(true);
  // The mark is set on the document, and this call brings the page's texts up to date before they
  // are compared.
  frame->update_titles(page(0));
  EXPECT_EQ(frame->notebook()->GetPageText(0), wxS("a.txt # b.txt *"));
  EXPECT_TRUE(frame->notebook()->GetPageToolTip(0).EndsWith(wxS(" *")));
  EXPECT_EQ(frame->GetTitle(), wxS("a.txt # b.txt * - Quenmoor - Diff, merge and edit tool"));
  // The mark is taken away again so that TearDown does not destroy the window over a modified
  // document.
  page(0)->document()->set_modified(false);
}

TEST_F(MainDocuments, AnEqualityTestReportsItsResultInsteadOfAPage) {
  open_frame();
  QxBivaneDocumentSOptions options = comparison(left, right);
  options.document_type = &qx_equality_test_document_type();
  // The answer has to be set up before the call. The message box is modal, so open_document does
  // not return until it has been answered.
  auto result = gui_test::answer_next_dialog(wxID_OK);
  EXPECT_EQ(frame->open_document(&options, nullptr, true, -6, nullptr, nullptr, nullptr).code(),
            QEL_ERR_HANDLED_WITHOUT_PAGE);
  EXPECT_EQ(pages(), 0u);
  ASSERT_TRUE(result->seen);
  EXPECT_EQ(result->message, wxS("The documents are different"));
  // Not selected: nothing runs.
  auto none = gui_test::answer_next_dialog(wxID_NO);
  // The code is the same as when the test ran, so it tells only that there is no page, not whether
  // a result was shown.
  EXPECT_EQ(frame->open_document(&options, nullptr, false, -6, nullptr, nullptr, nullptr).code(),
            QEL_ERR_HANDLED_WITHOUT_PAGE);
  // The answer waiting since above was not used. Left in place, it would be given to the next
  // dialog that comes up, perhaps in another test.
  gui_test::drop_dialog_answer();
  EXPECT_EQ(pages(), 0u);
}

TEST_F(MainDocuments, APageThatCannotBeMadeIsReportedAndLeavesNoPage) {
  open_frame();
  SQxDocumentWindows failing;
  failing.create_viewer = [](QxBivaneDocument*, IQxCoordinator*, wxWindow*, const QelDescStr&,
                             const SQxViewerCreation&) -> QxDiffViewer* { return nullptr; };
  // The registration is shared by the whole process, and this merge puts in a viewer factory that
  // returns null. Any page opened for "texts" fails from here until the real viewers are
  // registered again.
  qx_merge_document_windows(QelDescStr(QEL_STR(u"texts")), failing);
  const QxBivaneDocumentSOptions options = comparison(left, right);
  auto box = gui_test::answer_next_dialog(wxID_OK);
  const QelError opened = frame->open_document(&options, nullptr, true, -6, nullptr, nullptr, nullptr);
  // Comes before the assertions, because a fatal one would leave the test with the failing factory
  // still registered for the tests that follow.
  qx_register_text_viewers();
  EXPECT_EQ(opened.code(), QEL_ERR_INCONSISTENT);
  ASSERT_TRUE(box->seen);
  EXPECT_EQ(box->title, wxS("Could not open document"));
  EXPECT_NE(box->message.Find(wxS("could not create edit control fnMergeFile1Window")), wxNOT_FOUND) << box->message;
  EXPECT_EQ(pages(), 0u);
  // The notebook is a window but none of its own pages. Closing it is an error, while select_view
  // given the same window succeeds and does nothing.
  EXPECT_EQ(frame->close_view(frame->notebook()).code(), QEL_ERR_INCONSISTENT) << "no such page";
}

TEST_F(MainDocuments, DroppedFilesOpenAComparisonOrAPageEach) {
  // Saved before a window is open, so the file is there for the case that drops it.
  const std::string status = save_status("s.zphs");
  const std::string third = write("c.txt", "c\n");
  const std::string fourth = write("d.txt", "d\n");
  // A remembered 1 compares the files without asking, and 0 opens a page for each. With 2, two or
  // three files bring up the question, but a saved comparison among them or a fourth file leads
  // straight to one page each, so four files give four pages.
  struct Case {
    const char* name;
    std::vector<std::string> files;
    int answer;  // 0: no question
    size_t pages;
    int32_t remembered = 2;  // "open_diff_on_drag": 2 asks
  } cases[] = {
      {"two files compared", {left, right}, wxID_YES, 1},
      {"two files declined", {left, right}, wxID_NO, 2},
      {"three files, yes remembered", {left, right, third}, 0, 1, 1},
      {"two files, no remembered", {left, right}, 0, 2, 0},
      {"a saved comparison among them", {status, right}, 0, 2},
      {"four files", {left, right, third, fourth}, 0, 4},
  };
  // A locked window takes no drop.
  auto* locked = new QxBivaneMainFrame(*application, true);
  EXPECT_EQ(locked->GetDropTarget(), nullptr);
  // This window was never put into the member, so TearDown would not destroy it.
  locked->Destroy();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_frame();
    EXPECT_NE(frame->GetDropTarget(), nullptr);
    // A reference into the live configuration, so the check after the drop reads whatever the drop
    // may have stored there.
    int32_t& remembered = application->get_client_configuration(0)->app_options().open_diff_on_drag;
    remembered = c.remembered;
    // An answer is set up even for the cases that expect no question. If one came up after all, it
    // would be answered and seen would be true, so the case would fail instead of waiting for a
    // user.
    auto asked = gui_test::answer_next_dialog(c.answer ? c.answer : wxID_CANCEL);
    DropOfFiles drop(frame, c.files);
    // The whole drop is done when this returns: the question has been answered and the pages are
    // there, so the checks need no pumping in between.
    EXPECT_EQ(drop.OnData(10, 10, wxDragCopy), wxDragCopy);
    // The drag proposes a move and is offered a copy.
    EXPECT_EQ(drop.OnDragOver(10, 10, wxDragMove), wxDragCopy);
    EXPECT_EQ(asked->seen, c.answer != 0);
    if (c.answer) {
      EXPECT_EQ(asked->message, wxS("You dropped 2 or 3 items.\nDo you want to launch a comparison for them?"));
    }
    gui_test::drop_dialog_answer();
    ASSERT_EQ(pages(), c.pages);
    gui_test::save_screenshot(frame, std::string(c.name));
    // The last one opened is selected (each went after the selected page).
    const size_t selected = size_t(frame->notebook()->GetSelection());
    EXPECT_EQ(remembered, c.remembered) << "an answer not asked to be remembered is not kept";
    // A single page means that all the dropped files became sources of one comparison. With two
    // files the third slot has to stay empty.
    if (c.pages == 1) {
      EXPECT_EQ(source_path(0, 0), left);
      EXPECT_EQ(source_path(0, 1), right);
      EXPECT_EQ(source_path(0, 2), c.files.size() == 3 ? third : std::string());
    } else {
      // With a page for each file the pages open in the order of the list, so the selected one
      // shows the last file dropped.
      EXPECT_EQ(source_path(selected, 0), c.files.back());
    }
    close_frame();
  }
}

TEST_F(MainDocuments, AUrlOpensAsAFileOrAsASavedComparisonByItsExtension) {
  const std::string status = save_status("s.zphs");
  // The same saved comparison under an extension in capitals, which has to be recognised just as
  // well.
  const std::string shouting = (dir / "S.ZPHS").string();
  fs::copy_file(status, shouting);
  QxRecentUrlList& recent = application->get_client_configuration(0)->zph_mru();
  // Starts the list from nothing, so the count of 2 further down can only come from the two files
  // opened here.
  recent.clear();
  open_frame();
  for (const std::string& saved : {status, shouting}) {
    SCOPED_TRACE(saved);
    const size_t before = pages();
    ASSERT_EQ(frame->open_url(url_of(saved), 2, true, nullptr).code(), QEL_OK);
    ASSERT_EQ(pages(), before + 1);
    const int selected = frame->notebook()->GetSelection();
    // The page shows the two files that were compared when the status was saved, not the status
    // file that was opened.
    EXPECT_EQ(source_path(size_t(selected), 0), left);
    EXPECT_EQ(source_path(size_t(selected), 1), right);
    ASSERT_FALSE(recent.is_empty());
    // The newest entry comes first, so after each round the first one is the file just opened.
    EXPECT_EQ(path_of(recent.first()->url), saved);
  }
  EXPECT_EQ(recent.count(), 2);
  gui_test::save_screenshot(frame, "saved-comparison");
  // A plain file: one source, edited and written back.
  ASSERT_EQ(frame->open_url(url_of(left), 2, true, nullptr).code(), QEL_OK);
  ASSERT_EQ(pages(), 3u);
  QxBivaneDocument* edited = page(size_t(frame->notebook()->GetSelection()))->document();
  ASSERT_NE(edited, nullptr);
  // One plain file makes an edit document rather than a comparison, and its only source is marked
  // for output so that it can be saved.
  EXPECT_EQ(edited->kind(), QxDocumentKind::kEdit);
  EXPECT_TRUE(edited->get_full_options().options.source(0).output);
  EXPECT_EQ(recent.count(), 2) << "only saved comparisons are remembered";
  // An empty document of a type: one source to write, none read.
  ASSERT_EQ(frame->new_document_of_type(QEL_STR(u"texts")).code(), QEL_OK);
  ASSERT_EQ(pages(), 4u);
  QxBivaneDocument* fresh = page(size_t(frame->notebook()->GetSelection()))->document();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->kind(), QxDocumentKind::kEdit);
  EXPECT_FALSE(fresh->get_full_options().options.source(0).url);
  EXPECT_TRUE(fresh->get_full_options().options.source(0).output);
  // A file that is no saved comparison: its error, and no page.
  const std::string broken = write("broken.zpht", "not a saved comparison");
  auto box = gui_test::answer_next_dialog(wxID_OK);
  // The failure reaches the user in a message box and the caller as an error code. The count stays
  // at four, so no page was left behind.
  EXPECT_TRUE(qel_is_error(frame->open_url(url_of(broken), 2, true, nullptr).code()));
  EXPECT_TRUE(box->seen);
  EXPECT_EQ(pages(), 4u);
}

TEST_F(MainDocuments, AnotherDocumentReplacesAPagesOneOnceItMayClose) {
  open_frame();
  const QxBivaneDocumentSOptions options = comparison(left, right);
  wxWindow* shown = nullptr;
  ASSERT_EQ(frame->open_document(&options, nullptr, true, -6, nullptr, &shown, nullptr).code(), QEL_OK);
  // Holds a reference of its own, so the document can still be asked for its coordinators once the
  // page has let it go.
  QelSmartPtr<QxBivaneDocument> before(page(0)->document());
  const std::string other = write("c.txt", "c\n");
  ASSERT_EQ(frame->show_document_in_page(shown, comparison(left, other), nullptr, true, nullptr, nullptr).code(),
            QEL_OK);
  ASSERT_EQ(pages(), 1u);
  // The window is the same one, and only the document in it has changed. A count of zero on the
  // former document shows that the page detached from it.
  EXPECT_EQ(page(0), shown);
  EXPECT_EQ(source_path(0, 1), other);
  EXPECT_EQ(before->coordinator_count(), 0u);
  EXPECT_EQ(frame->notebook()->GetPageText(0), wxS("a.txt # c.txt"));
  EXPECT_EQ(frame->GetTitle(), wxS("a.txt # c.txt - Quenmoor - Diff, merge and edit tool"));
  // A page at work refuses (1007) and says so, and stays with its document:
  // closing it would take the coordinator from under its task.
  QxBivaneDocument* kept = page(0)->document();
  // Makes the page count as busy without running a real task, so the refusal can be tested without
  // any timing.
  page(0)->coordinator()->begin_work(0);
  auto box = gui_test::answer_next_dialog(wxID_OK);
  const QelError busy = frame->show_document_in_page(shown, comparison(right, other), nullptr, true, nullptr, nullptr);
  // Ended before the checks, so that a fatal assertion does not leave the page busy when TearDown
  // destroys the window.
  page(0)->coordinator()->end_work();
  EXPECT_EQ(busy.code(), QEL_ERR_BAD_STATE);
  ASSERT_TRUE(box->seen);
  EXPECT_NE(box->message.Find(wxS("already running a task")), wxNOT_FOUND) << box->message;
  ASSERT_EQ(pages(), 1u);
  EXPECT_EQ(page(0)->document(), kept);
  // The one coordinator left is the page's own, so the refused replacement detached nothing.
  EXPECT_EQ(kept->coordinator_count(), 1u);
}

TEST_F(MainDocuments, TheLastTabClosedByItsButtonGivesWayToTheStartPage) {
  open_frame();
  const QxBivaneDocumentSOptions options = comparison(left, right);
  ASSERT_EQ(frame->open_document(&options, nullptr, true, -6, nullptr, nullptr, nullptr).code(), QEL_OK);
  auto* notebook = frame->notebook();
  // The notebook's own steps are played by hand: first the event that may be vetoed, then the
  // deletion, then the event that reports it. The window checks the document at the first and
  // makes the start page at the last.
  wxAuiNotebookEvent close(wxEVT_AUINOTEBOOK_PAGE_CLOSE, notebook->GetId());
  close.SetSelection(0);
  close.SetEventObject(notebook);
  (void)notebook->GetEventHandler()->ProcessEvent(close);
  ASSERT_TRUE(close.IsAllowed()) << "an unmodified document agrees";
  // What the notebook does with a close it is allowed.
  ASSERT_TRUE(notebook->DeletePage(0));
  wxAuiNotebookEvent closed(wxEVT_AUINOTEBOOK_PAGE_CLOSED, notebook->GetId());
  closed.SetEventObject(notebook);
  (void)notebook->GetEventHandler()->ProcessEvent(closed);
  // The notebook was empty after the deletion, so this one page can only be the start page.
  ASSERT_EQ(pages(), 1u);
  EXPECT_TRUE(frame->is_single_empty_page());
}

TEST_F(MainDocuments, AReplacedDocumentRetitlesOnlyItsTabWhenItsPageIsNotSelected) {
  open_frame();
  // The pair the other way round counts as another comparison. It gets a page of its own, and no
  // question about reusing the first is expected.
  for (const auto& options : {comparison(left, right), comparison(right, left)})
    ASSERT_EQ(frame->open_document(&options, nullptr, true, -10, nullptr, nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(frame->notebook()->GetSelection(), 1);
  // A copy taken before the replacement, to show that changing a page in the background leaves the
  // window's title alone.
  const wxString title = frame->GetTitle();
  EXPECT_EQ(title, wxS("b.txt # a.txt - Quenmoor - Diff, merge and edit tool"));
  const std::string other = write("c.txt", "c\n");
  ASSERT_EQ(frame->show_document_in_page(page(0), comparison(other, left), nullptr, false, nullptr, nullptr).code(),
            QEL_OK);
  EXPECT_EQ(frame->notebook()->GetPageText(0), wxS("c.txt # a.txt"));
  EXPECT_EQ(frame->GetTitle(), title);
  EXPECT_EQ(frame->notebook()->GetSelection(), 1);
}

TEST_F(MainDocuments, APageThatCannotTakeItsNewDocumentSaysWhyAndCloses) {
  open_frame();
  const std::string status = save_status("s.zphs");
  wxWindow* shown = nullptr;
  const QxBivaneDocumentSOptions options = comparison(left, right);
  ASSERT_EQ(frame->open_document(&options, nullptr, true, -6, nullptr, &shown, nullptr).code(), QEL_OK);
  // A saved comparison into the page: the page stays, its document changes.
  QelSmartPtr<QxBivaneDocument> before(page(0)->document());
  ASSERT_EQ(frame->open_url(url_of(status), 1, true, shown).code(), QEL_OK);
  ASSERT_EQ(pages(), 1u);
  EXPECT_EQ(page(0), shown);
  // The former document is still held above, so its address cannot have been given to the new one
  // and the comparison of pointers means something.
  EXPECT_NE(page(0)->document(), before.get());
  EXPECT_EQ(before->coordinator_count(), 0u);
  // No pane can be made: the reason is shown and the page closes (the
  // start page, which cannot be made either, says so too).
  SQxDocumentWindows failing;
  failing.create_viewer = [](QxBivaneDocument*, IQxCoordinator*, wxWindow*, const QelDescStr&,
                             const SQxViewerCreation&) -> QxDiffViewer* { return nullptr; };
  qx_merge_document_windows(QelDescStr(QEL_STR(u"texts")), failing);
  // Two boxes are expected in this order, one for the replacement and one for the start page that
  // should have followed. Both answers have to wait before the call, which shows the boxes one
  // after the other.
  auto boxes = gui_test::answer_next_dialogs({wxID_OK, wxID_OK});
  const QelError replaced = frame->show_document_in_page(shown, comparison(right, left), nullptr, true, nullptr, nullptr);
  qx_register_text_viewers();
  EXPECT_EQ(replaced.code(), QEL_ERR_INCONSISTENT);
  ASSERT_TRUE(boxes[0]->seen);
  EXPECT_NE(boxes[0]->message.Find(wxS("could not create edit control")), wxNOT_FOUND) << boxes[0]->message;
  EXPECT_TRUE(boxes[1]->seen);
  EXPECT_EQ(boxes[1]->title, wxS("Could not open document"));
  // Neither the page nor a start page in its place is left.
  EXPECT_EQ(pages(), 0u);
}

TEST_F(MainDocuments, PendingRequestsShowTheLogsPane) {
  bool& show_logs = application->get_client_configuration(0)->app_options().show_logs;
  const bool kept = show_logs;
  // Switched off before the window opens, so the pane starts hidden and the requests alone can
  // show it.
  show_logs = false;
  open_frame();
  wxAuiPaneInfo& logs = frame->panel_manager().GetPane(wxS("logs"));
  ASSERT_TRUE(logs.IsOk());
  EXPECT_FALSE(logs.IsShown());
  // Requests are counted. Two make 2, the first withdrawal leaves 1 and the pane stays, and the
  // second reaches 0 and hides it.
  frame->show_logs_request(true);
  frame->show_logs_request(true);
  EXPECT_TRUE(logs.IsShown());
  frame->show_logs_request(false);
  EXPECT_TRUE(logs.IsShown()) << "one request still pending";
  frame->show_logs_request(false);
  EXPECT_FALSE(logs.IsShown());
  show_logs = kept;
}

TEST_F(MainDocuments, AWorkspaceAsksFirstWhetherTheOpenDocumentsClose) {
  QxWorkspacesAndSessions& store = application->get_workspaces_and_sessions();
  const QelDescStr name = QEL_STR(u"work");
  ASSERT_TRUE(store.add_workspace(name));
  // push_back returns the new node of the list, so the url and the type set next go into the
  // stored entry and not into a copy.
  SQxBivaneWorkspaceEntry& entry = store.find_workspace(name)->entries.push_back(SQxBivaneWorkspaceEntry())->value;
  entry.set_url(url_of(write("w.txt", "w\n")).get());
  entry.document_type_id = QEL_STR(u"texts");
  // Cancel leaves the one open page and does not switch. No keeps that page and adds the
  // workspace's document, which makes two. Yes closes the old page first, so one is left.
  struct Case {
    int answer;
    size_t pages;  // afterwards
    bool current;
  } cases[] = {{wxID_CANCEL, 1, false}, {wxID_NO, 2, true}, {wxID_YES, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Opening the workspace that is already current does nothing, so without this the later cases
    // would never be asked the question.
    store.set_current_workspace(QelDescStr());
    open_frame();
    const QxBivaneDocumentSOptions options = comparison(left, right);
    ASSERT_EQ(frame->open_document(&options, nullptr, true, -6, nullptr, nullptr, nullptr).code(), QEL_OK);
    auto asked = gui_test::answer_next_dialog(c.answer);
    frame->open_workspace(name);
    EXPECT_TRUE(asked->seen);
    EXPECT_EQ(asked->message, wxS("Do you want to close the documents before opening the workspace?"));
    ASSERT_EQ(pages(), c.pages);
    EXPECT_EQ(store.current_workspace() == name, c.current);
    if (c.current) {
      // The workspace's document after the last page, selected.
      EXPECT_EQ(frame->notebook()->GetSelection(), int(c.pages) - 1);
      EXPECT_EQ(source_path(c.pages - 1, 0), (dir / "w.txt").string());
      // The current workspace again: nothing happens.
      auto none = gui_test::answer_next_dialog(wxID_CANCEL);
      frame->open_workspace(name);
      EXPECT_FALSE(none->seen);
      gui_test::drop_dialog_answer();
      EXPECT_EQ(pages(), c.pages);
    }
    close_frame();
  }
  // The store belongs to the application, so the workspace would otherwise still be there for the
  // next test.
  store.remove_workspace(name);
}

TEST_F(MainDocuments, ClosingTheWindowRecordsItsDocumentsTogether) {
  QxWorkspacesAndSessions& store = application->get_workspaces_and_sessions();
  const QelDescStr kept_folder = store.folder();
  int32_t& limit = application->get_client_configuration(0)->options_handling().max_sessions_count;
  const int32_t kept_limit = limit;
  // Sessions are written into the test's own folder, which TearDown removes.
  store.set_folder(QelDescStr(dir.string().c_str(), -1, QelEncoding::utf8));
  store.sessions().clear();
  // There is room for one session while two documents are open. Recorded one by one, the second
  // would push out the first, so the count of 2 below shows that they were kept as one group.
  limit = 1;
  // The setting is on only around the closing of this window, which is what records the documents.
  application->set_save_settings_on_exit(true);
  open_frame();
  const std::string other = write("c.txt", "c\n");
  for (const auto& options : {comparison(left, right), comparison(left, other)})
    ASSERT_EQ(frame->open_document(&options, nullptr, true, -10, nullptr, nullptr, nullptr).code(), QEL_OK);
  // The selected page is told to close its find box.
  int find_boxes_closed = 0;
  // The handler sits on the selected page and counts the command that reaches it. It refers to a
  // local variable, so the page has to be gone before the test returns, which the pumping after
  // Close sees to.
  page(1)->Bind(
      wxEVT_MENU, [&](wxCommandEvent&) { ++find_boxes_closed; }, wxXmlResource::GetXRCID(wxS("ID_CLOSE_FIND_BOX")));
  EXPECT_TRUE(frame->Close());
  EXPECT_EQ(find_boxes_closed, 1);
  // A window that agreed to close deletes itself. Cleared here, the pointer cannot lead TearDown
  // to destroy it a second time.
  frame = nullptr;
  gui_test::pump_until_idle();
  application->set_save_settings_on_exit(false);
  // One group: neither pushed the other out, and no page was recorded
  // once more on its own.
  EXPECT_EQ(store.sessions().count(), 2u);
  // A depth of zero means that the group opened for the recording was also ended.
  EXPECT_EQ(store.save_depth(), 0);
  for (const SQxBivaneSession& session : store.sessions())
    EXPECT_TRUE(fs::exists(store.session_template_path(session).to_wx_string().ToStdString(wxConvUTF8)));
  store.sessions().clear();
  limit = kept_limit;
  // The setting is signed and the store takes an unsigned number. Without the check a limit of -1
  // would turn into 4294967295; here it becomes 0.
  store.set_sessions_limit(uint32_t(kept_limit > 0 ? kept_limit : 0));
  store.set_folder(kept_folder);
}

TEST_F(MainDocuments, ASavedComparisonOpensFromTheCommandLine) {
  // The test needs a tool that finds windows and one that takes pictures of them. Where either is
  // missing it is skipped, not failed.
  if (command_output("command -v xdotool").empty() || command_output("command -v import").empty())
    GTEST_SKIP() << "xdotool or ImageMagick is missing (scripts/install-deps)";
  const std::string status = save_status("s.zphs");
  // The program started below gets a home folder of its own, so it neither reads nor changes the
  // settings of whoever runs the tests.
  const fs::path home = dir / "home";
  fs::create_directories(home / ".config");
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string kept_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string kept_config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  // The child takes over the environment as it is when started, so the variables are set just
  // before this line and put back just after it.
  gui_test::Child program({BIVANE_PROGRAM_DIR "/bivane", status}, "");
  ::setenv("HOME", kept_home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", kept_config.c_str(), 1);
  ASSERT_TRUE(program.started());
  // With --sync the search waits until a window of that name appears, and timeout ends the wait
  // after 60 seconds. An empty answer therefore means that no such window came up in time.
  std::string window =
      command_output("timeout 60 xdotool search --sync --name '^a.txt # b.txt - Quenmoor' 2>/dev/null | head -1");
  while (!window.empty() && window.back() == '\n') window.pop_back();
  EXPECT_FALSE(window.empty()) << "no window named after the saved comparison's files";
  if (!window.empty()) {
    // Gives the window a second to paint itself, as it can be found by name before its content is
    // drawn.
    gui_test::pump_for(1000);
    const std::string shot = gui_test::output_folder() + "/MainDocuments.SavedComparisonProgram.png";
    // command_output returns text, so the echo after && turns the success of the picture command
    // into something that can be compared.
    EXPECT_EQ(command_output("import -window " + window + " " + shell_quoted(shot) + " 2>/dev/null && echo ok"), "ok\n");
  }
  const gui_test::ChildRun run = program.finish(gui_test::scaled_ms(1000));
  EXPECT_EQ(run.err.find("Could not open document"), std::string::npos) << run.err;
}

}  // namespace

TEST_F(MainDocuments, TheActiveTargetFollowsTheSelectedPageAndGoesWithIt) {
  open_frame();
  EXPECT_EQ(frame->active_target(), nullptr);
  const std::string other = write("c.txt", "c\n");
  const QxBivaneDocumentSOptions first = comparison(left, right);
  const QxBivaneDocumentSOptions second = comparison(left, other);
  ASSERT_EQ(frame->open_document(&first, nullptr, true, -6, nullptr, nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(frame->open_document(&second, nullptr, true, -6, nullptr, nullptr, nullptr).code(), QEL_OK);
  // The window takes up the target of a newly selected page during its refresh, so pending events
  // are handled before the target is compared.
  gui_test::pump_until_idle();
  ASSERT_EQ(pages(), 2u);
  EXPECT_EQ(frame->active_target(), page(1)->command_target());
  ASSERT_EQ(frame->select_view(page(0)).code(), QEL_OK);
  gui_test::pump_until_idle();
  EXPECT_EQ(frame->active_target(), page(0)->command_target());
  // The target answers with the page's own update rules.
  int32_t check = -1;
  // The state starts at -1 so that the value checked next has to come from the page's rules.
  EXPECT_TRUE(frame->active_target()->query(xrc("ID_FILE_CLOSE"), &check));
  EXPECT_EQ(check, 2);
  // Its page gone, the window forgets it at once; the next refresh takes
  // the page selected then.
  wxWindow* remaining = page(1);
  ASSERT_EQ(frame->close_view(page(0), false).code(), QEL_OK);
  EXPECT_EQ(frame->active_target(), nullptr);
  frame->request_async_update(2);
  gui_test::pump_until_idle();
  ASSERT_EQ(pages(), 1u);
  // With the first page gone, the former second page has moved to index 0. Comparing windows shows
  // that the right one was closed.
  EXPECT_EQ(page(0), remaining);
  EXPECT_EQ(frame->active_target(), page(0)->command_target());
  // A target attached in its place detaches the page's.
  frame->attach(nullptr);
  EXPECT_EQ(frame->active_target(), nullptr);
}

TEST_F(MainDocuments, TheLanguagesMenuOffersTheFavouritesOfTheSelectedTextDocument) {
  QxClientConfiguration& settings = *application->get_client_configuration(0);
  // The program's own syntax colouring, read afresh; what was there before
  // is read again after the test.
  struct KeptColouring {
    // Restoring in a destructor also works when a fatal assertion leaves the test early, which
    // statements at its end would not. The reset after the file name makes the colouring be read
    // again from the former file.
    QxSyntaxColouringOptions& colouring;
    QelDescStr file;
    ~KeptColouring() {
      colouring.set_default_file(file);
      colouring.reset();
    }
  } kept_colouring{settings.syntax_colouring_options(), settings.syntax_colouring_options().default_file()};
  settings.syntax_colouring_options().reset();
  settings.syntax_colouring_options().set_default_file(
      QelDescStr(BIVANE_SOURCE_DIR "/data/syntaxcolouring.xml", -1, QelEncoding::utf8));
  ASSERT_FALSE(qel_is_error(settings.ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring)));
  ASSERT_NE(settings.syntax_colouring(), nullptr);
  CQELList<QelDescStr> names;
  settings.syntax_colouring()->get_languages(names);
  // A language's command is the first command plus its place in the list of names, so the third
  // name has kFirstLanguageCommand + 2. An unknown name gives -1.
  auto command_of = [&](const char* language) {
    int32_t command = QxBivaneDocument::kFirstLanguageCommand;
    for (const QelDescStr& name : names) {
      if (name.to_wx_string() == wxString::FromUTF8(language)) return command;
      ++command;
    }
    return -1;
  };
  ASSERT_NE(command_of("Python"), -1);
  ASSERT_NE(command_of("XML"), -1);
  CQELList<QelDescStr>& favourites = settings.languages_options().favourite_languages;
  struct Kept {
    CQELList<QelDescStr>& list;
    CQELList<QelDescStr> copy;
    ~Kept() { list = copy; }
  } kept{favourites, favourites};
  // Changes only the setting. The menu keeps its former entries until the selected page is
  // refreshed, which the checks below rely on.
  auto favour = [&](std::vector<const char*> languages) {
    favourites.clear();
    for (const char* language : languages) favourites.push_back(QelDescStr(language, -1, QelEncoding::utf8));
  };
  // "label/command/checked" per item, "-" for a separator.
  auto menu = [&]() {
    // Looked up afresh on every call, because the item is deleted near the end of the test and a
    // pointer kept from before would dangle.
    wxMenuItem* item = frame->GetMenuBar()->FindItem(xrc("ID_VIEW_LANGUAGES"));
    std::string out;
    if (!item || !item->GetSubMenu()) return std::string("none");
    for (const wxMenuItem* entry : item->GetSubMenu()->GetMenuItems()) {
      if (!out.empty()) out += ' ';
      if (entry->IsSeparator()) {
        out += '-';
        continue;
      }
      out += entry->GetItemLabelText().utf8_string();
      // Only the languages are checkable items. The last entry is a plain command, so it appears
      // by its label alone.
      if (entry->IsCheckable())
        out += "/" + std::to_string(entry->GetId()) + (entry->IsChecked() ? "/on" : "/off");
    }
    return out;
  };
  const std::string more = "More Languages...";
  // The name in the middle belongs to no language. It has to be left out of the menu without
  // disturbing the two around it.
  favour({"XML", "No such language", "Python"});
  open_frame();
  // The application's main window: the event redirector finds its pages.
  application->watch_main_frame(frame, frame);
  // The extension is what makes Python the checked language when the pair is opened.
  const std::string code = write("a.py", "a = 1\n");
  const std::string other = write("b.py", "a = 2\n");
  const QxBivaneDocumentSOptions options = comparison(code, other);
  ASSERT_EQ(frame->open_document(&options, nullptr, true, -6, nullptr, nullptr, nullptr).code(), QEL_OK);
  gui_test::pump_until_idle();
  const std::string xml = "XML/" + std::to_string(command_of("XML"));
  const std::string python = "Python/" + std::to_string(command_of("Python"));
  EXPECT_EQ(menu(), xml + "/off " + python + "/on - " + more);
  // Picked from the menu, a language becomes the document's and the menu
  // checks it.
  wxCommandEvent pick(wxEVT_MENU, command_of("XML"));
  pick.SetEventObject(frame);
  (void)frame->GetEventHandler()->ProcessEvent(pick);
  gui_test::pump_until_idle();
  EXPECT_EQ(menu(), xml + "/on " + python + "/off - " + more);
  // A page that is not selected changes nothing; the selected one rebuilds
  // the menu in place of the former build.
  const QxBivaneDocumentSOptions second = comparison(left, right);
  ASSERT_EQ(frame->open_document(&second, nullptr, false, -6, nullptr, nullptr, nullptr).code(), QEL_OK);
  gui_test::pump_until_idle();
  ASSERT_EQ(pages(), 2u);
  ASSERT_EQ(frame->notebook()->GetSelection(), 0);
  // Changed before the two calls that must do nothing, so a rebuild made by mistake would show up
  // as a menu without XML.
  favour({"Python"});
  frame->update_languages(page(1));
  frame->update_languages(nullptr);
  EXPECT_EQ(menu(), xml + "/on " + python + "/off - " + more);
  frame->update_languages(page(0));
  // XML is still the document's language but no longer a favourite, so Python is offered alone and
  // unchecked.
  EXPECT_EQ(menu(), python + "/off - " + more);
  // No favourite: no language offered directly.
  favour({});
  frame->update_languages(page(0));
  EXPECT_EQ(menu(), more);
  // Without the item the refresh does nothing.
  wxMenu* parent = nullptr;
  wxMenuItem* item = frame->GetMenuBar()->FindItem(xrc("ID_VIEW_LANGUAGES"), &parent);
  ASSERT_NE(parent, nullptr);
  // Deletes the item together with its submenu, so item must not be used after this line.
  parent->Destroy(item);
  favour({"XML"});
  frame->update_languages(page(0));
  // The refresh through the event queue has to cope with the missing item just as the direct call
  // does.
  frame->request_async_update(0);
  gui_test::pump_until_idle();
  EXPECT_EQ(menu(), "none");
}
