// Text pages in the main window: a comparison opened by the program shows
// a window named after its files; in-process, the page's panes side by
// side with their source fields, graph and colours, the window's title,
// and a pane that cannot be made leaving no page behind.
#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/app_application_services.h"
#include "app/app_program_main.h"
#include "options/filetypes/options_document_types.h"
#include "options/filetypes/options_file_types.h"
#include "options/sets/options_all_documents.h"
#include "options/settings/options_client_configuration.h"
#include "documents/doc_kind.h"
#include "documents/doc_windows.h"
#include "gui/main/gui_main_window.h"
#include "gui/main/gui_text_page.h"
#include "gui/text/gui_diff_graph.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/main/gui_source_bar.h"
#include "gui/widgets/gui_notebook.h"
#include "gui/widgets/gui_splitter.h"
#include "gui/widgets/gui_url_combo.h"
#include "app/app_browse_commands.h"
#include <wx/menu.h>
#include <wx/uiaction.h>
#include <wx/xrc/xmlres.h>
#include "vfs/local/vfs_local_url.h"
#include "gui_common/gui_test.h"
#include "tests/common/command_output.h"
#include "tests/gui/text/text_coordinator_stand_in.h"

namespace {

namespace fs = std::filesystem;

// The command's output without its final line ends.
std::string shell(const std::string& command) {
  // Strips every newline from the end, so callers can compare a reply with "ok" or test it with
  // empty(). Newlines inside the text and other trailing characters stay.
  std::string out = command_output(command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// One changed and one inserted line.
const char kLeft[] = "one\ntwo\nthree\nfour\n";
const char kRight[] = "one\nTWO\nthree\ninserted\nfour\n";

// Fixture that gives each test a folder with two source files and room for one main window. A test
// opens the window itself through open_frame(). TearDown() destroys whatever frame still points
// to, so a test that closes or destroys its window must set frame back to null.
class TextPage : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    // The start page's document type.
    qx_register_document_types();
    // The process id keeps test processes running side by side out of one another's folder. Tests
    // within one process share the path one after the other, which works because TearDown()
    // removes the folder.
    dir = fs::path(::testing::TempDir()) / ("text_page_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    left = write("a.txt", kLeft);
    right = write("b.txt", kRight);
  }
  void TearDown() override {
    // wxWidgets puts off deleting a top-level window until idle processing, hence the pump below,
    // ahead of removing the folder that holds the sources. The null check covers tests that opened
    // no window or have already let it go.
    if (frame) frame->Destroy();
    frame = nullptr;
    gui_test::pump_until_idle();
    std::error_code ignored;
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // fail a test whose checks passed.
    fs::remove_all(dir, ignored);
    gui_test::GuiTest::TearDown();
  }
  std::string write(const std::string& name, const std::string& text) {
    // The temporary stream below closes at the end of its statement, so the content is written out
    // before the path is returned. Binary mode keeps the line ends as given, and a file of the
    // same name is replaced.
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  QxBivaneMainFrame* open_frame() {
    // Overwrites frame without looking at its old value. Tests that open a window in a loop
    // therefore destroy the previous one and set frame to null before they come back here.
    frame = new QxBivaneMainFrame(*QxBivaneAppServices::get_instance(), false);
    frame->SetClientSize(1200, 700);
    frame->Show();
    gui_test::pump_until_idle();
    return frame;
  }
  QelSmartPtr<QxBivaneTextDocument> document_of(int32_t kind, const std::vector<std::string>& files) {
    // Each call puts a fresh option set in the member, so afterwards options belongs to the
    // document made last. The files are given in slot order: left, right, then the ancestor.
    options = new SQxBivaneAllDocumentsOptions;
    return text_test::make_text_document(kind, files, options.get());
  }
  // Looks the page up by its present index on every call. Indexes shift when a page is inserted in
  // front or closed, so a pointer kept from an earlier call can be a page that now stands
  // elsewhere.
  QxBivaneTextFrame* page(size_t index) { return qx_text_page_of(frame->notebook()->GetPage(index)); }

  fs::path dir;
  std::string left, right;
  QxBivaneMainFrame* frame = nullptr;
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
};

TEST_F(TextPage, TwoFilesShowSideBySideWithTheirPathsGraphAndColours) {
  open_frame();
  QelSmartPtr<QxBivaneTextDocument> document = document_of(QxDocumentKind::kDiff2, {left, right});
  const QelError opened = frame->open_documents({QelSmartPtr<QxBivaneDocument>(document.get())}, nullptr);
  ASSERT_EQ(opened.code(), QEL_OK);
  ASSERT_EQ(frame->notebook()->GetPageCount(), 1u);
  QxBivaneTextFrame* shown = page(0);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->shown_slots(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(shown->source_field(0)->GetValue(), wxString::FromUTF8(left));
  EXPECT_EQ(shown->source_field(1)->GetValue(), wxString::FromUTF8(right));
  EXPECT_EQ(frame->notebook()->GetPageText(0), wxS("a.txt # b.txt"));
  EXPECT_EQ(frame->GetTitle(), wxS("a.txt # b.txt - Quenmoor - Diff, merge and edit tool"));
  // The document's own name, marked while modified.
  const wxString plain = shown->get_title(false);
  EXPECT_FALSE(plain.empty());
  EXPECT_FALSE(plain.EndsWith(wxS("*")));
  // The flag is set just long enough to read the marked title. The mark is a space and an asterisk
  // after the same text, and the rest of the test runs on an unmodified document again.
  document->set_modified(true);
  EXPECT_EQ(shown->get_title(false), plain + wxS(" *"));
  document->set_modified(false);
  // Four graphs: overviews beside the side panes, link graph 01 between
  // them; link graph 02 (after the hidden ancestor) hears nothing.
  ASSERT_EQ(shown->graphs().size(), 4u);
  // What the graph at one place must report: kind 1 for an overview beside a pane and kind 2 for a
  // link graph, the pane it belongs to, the pane it is paired with, and whether the coordinator
  // lists it as a listener.
  struct Link {
    int32_t place, kind, pane, other;
    bool registered;
  };
  const auto& listeners = shown->coordinator()->ui_listeners();
  for (const Link& link : {Link{0, 1, 0, 1, true}, Link{1, 1, 1, 0, true}, Link{2, 2, 0, 1, true}, Link{3, 2, 0, 1, false}}) {
    SCOPED_TRACE(link.place);
    QxDiffGraphFrame* graph = shown->graph(link.place);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->kind(), link.kind);
    EXPECT_EQ(graph->pane(), link.pane);
    EXPECT_EQ(graph->other_pane(), link.other);
    // Counting asks for exactly one registration, so a graph entered twice fails just like one
    // left out. Place 3 must be absent: it exists in a two-file comparison but has no ancestor
    // pane to follow.
    EXPECT_EQ(std::count(listeners.begin(), listeners.end(), graph), link.registered ? 1 : 0);
  }
  // Left to right: overview, left pane, link graph, right pane, overview.
  const int xs[] = {shown->graph(0)->GetScreenPosition().x, shown->pane(0)->get_window()->GetScreenPosition().x,
                    shown->graph(2)->GetScreenPosition().x, shown->pane(1)->get_window()->GetScreenPosition().x,
                    shown->graph(1)->GetScreenPosition().x};
  EXPECT_TRUE(std::is_sorted(std::begin(xs), std::end(xs))) << xs[0] << " " << xs[1] << " " << xs[2] << " " << xs[3];
  // is_sorted() accepts equal neighbours, so two windows at the same x would pass the check above.
  // Finding no equal adjacent pair makes the order strict.
  EXPECT_TRUE(std::adjacent_find(std::begin(xs), std::end(xs)) == std::end(xs));
  // Refresh() merely marks the window for repainting. The pump delivers the paint events, and the
  // paint counts checked below depend on them.
  frame->Refresh();
  gui_test::pump_until_idle();
  gui_test::save_screenshot(frame, "two-files");
  EXPECT_GT(shown->graph(QxBivaneTextFrame::kLinkGraph01)->paint_count(), 0u);
  EXPECT_GT(shown->graph(QxBivaneTextFrame::kLeftOverview)->paint_count(), 0u);
  // The inserted line in the inserted colour, an unchanged one plain.
  auto* viewer = dynamic_cast<QxTextDiffViewer*>(shown->pane(1));
  ASSERT_NE(viewer, nullptr);
  wxStyledTextCtrl* editor = viewer->editor();
  const STextDisplayOptions& display = options->display;
  // The colour is a reference into the option set, which the options member keeps alive while the
  // probes are used.
  struct Probe {
    int line;
    const QelColour& colour;
  };
  const wxImage image = gui_test::capture(editor);
  // Lines are counted from zero in the right file: 3 is "inserted", 0 is "one" and 2 is "three".
  // The two unchanged lines show that the inserted colour does not spill over to its neighbours.
  for (const Probe& probe : {Probe{3, display.inserted_text_background}, Probe{0, display.unchanged_text_background},
                             Probe{2, display.unchanged_text_background}}) {
    SCOPED_TRACE(probe.line);
    const wxPoint point = editor->PointFromPosition(editor->PositionFromLine(probe.line));
    // The sample is taken 30 pixels in from the right edge and halfway down the line. The texts
    // are short and end far to the left of it, so the pixel shows the line's background and not
    // part of a letter.
    EXPECT_PIXEL(image, editor->GetClientSize().GetWidth() - 30, point.y + editor->TextHeight(probe.line) / 2,
                 wxColour(probe.colour.red, probe.colour.green, probe.colour.blue));
  }
}

TEST_F(TextPage, NewDisplayOptionsRecolourTheGraphs) {
  open_frame();
  QelSmartPtr<QxBivaneTextDocument> document = document_of(QxDocumentKind::kDiff2, {left, right});
  int32_t index = -1;
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(document.get()), index).code(), QEL_OK);
  QxBivaneTextFrame* shown = page(0);
  SQxBivaneAllDocumentsOptions* applied = document->get_all_documents_options();
  ASSERT_NE(applied, nullptr);
  // The three channels get different values in both colours, so swapped channels would show as
  // well as a colour that was not taken over.
  applied->display.linking_line_colour.red = 1;
  applied->display.linking_line_colour.green = 2;
  applied->display.linking_line_colour.blue = 3;
  applied->display.inserted_text_background.red = 200;
  applied->display.inserted_text_background.green = 10;
  applied->display.inserted_text_background.blue = 20;
  document->notify(QxPlainDocumentEvent(QxDocumentEvent::options_applied));
  gui_test::pump_until_idle();
  // The loop covers link graph 02 as well, which the two-file test finds missing from the
  // coordinator's listeners. Recolouring therefore must not depend on a graph being in that list.
  for (QxDiffGraphFrame* graph : shown->graphs()) {
    EXPECT_EQ(graph->colour(QxGraphColour::kLine), wxColour(1, 2, 3));
    EXPECT_EQ(graph->colour(QxGraphColour::kInserted), wxColour(200, 10, 20));
  }
}

TEST_F(TextPage, APaneThatCannotBeMadeLeavesNoPageAndSaysWhy) {
  open_frame();
  SQxDocumentWindows failing;
  // Only the viewer factory is set in this record, and returning null stands for a pane that could
  // not be made. The failure then has to come from the page's own check of the factory's result.
  failing.create_viewer = [](QxBivaneDocument*, IQxCoordinator*, wxWindow*, const QelDescStr&,
                             const SQxViewerCreation&) -> QxDiffViewer* { return nullptr; };
  qx_merge_document_windows(QelDescStr(QEL_STR(u"texts")), failing);
  QelSmartPtr<QxBivaneTextDocument> document = document_of(QxDocumentKind::kDiff2, {left, right});
  std::vector<QelSavedError> reported;
  // The services are handed the address of the local vector. It is taken back with a null right
  // after the opening, before the vector can go out of scope.
  QxBivaneAppServices::get_instance()->record_reported_errors(&reported);
  const QelError opened = frame->open_documents({QelSmartPtr<QxBivaneDocument>(document.get())}, nullptr);
  QxBivaneAppServices::get_instance()->record_reported_errors(nullptr);
  // Puts the real viewer factory back in the registration for the type, which outlives this test.
  // It runs before the assertions because a failed ASSERT leaves the function, and later tests
  // would then still get null panes.
  qx_register_text_viewers();
  EXPECT_EQ(opened.code(), QEL_OK) << "reported where it happened";
  // The start page may follow (and fail here, without a start type).
  ASSERT_GE(reported.size(), 1u);
  EXPECT_EQ(reported[0].code(), QEL_ERR_INCONSISTENT);
  const wxString message = reported[0].get_message().to_wx_string();
  EXPECT_NE(message.Find(wxS("could not create edit control fnMergeFile1Window")), wxNOT_FOUND) << message;
  // A start page may be in the notebook, so the page count proves nothing here. What counts is
  // that no page holds the document that failed to open.
  for (size_t index = 0; index < frame->notebook()->GetPageCount(); ++index)
    EXPECT_NE(page(index)->document(), document.get());
  EXPECT_EQ(document->coordinator_count(), 0u);
}

// An exception thrown by the coordinator factory must come back as the error returned by
// open_text_page(), with its code and text kept, and must not escape from it. The index argument
// keeps its starting value of -1 and the notebook stays empty.
TEST_F(TextPage, ACoordinatorThatThrowsLeavesNoPage) {
  open_frame();
  SQxDocumentWindows throwing;
  throwing.create_coordinator = [](QxBivaneDocument*, QxFrame*) -> IQxCoordinator* {
    throw QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no page for this document"));
  };
  qx_merge_document_windows(QelDescStr(QEL_STR(u"texts")), throwing);
  QelSmartPtr<QxBivaneTextDocument> document = document_of(QxDocumentKind::kDiff2, {left, right});
  int32_t index = -1;
  const QelError opened = frame->open_text_page(QelSmartPtr<QxBivaneDocument>(document.get()), index);
  const QelSavedError saved(opened);
  // Restores the real coordinator factory before any check, for the same reason as with the
  // viewers: the registration is shared by the tests that follow in this process.
  qx_register_text_coordinator();
  EXPECT_EQ(opened.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_NE(saved.get_message().to_wx_string().Find(wxS("no page for this document")), wxNOT_FOUND);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(frame->notebook()->GetPageCount(), 0u);
  EXPECT_EQ(document->coordinator_count(), 0u);
}

TEST_F(TextPage, APairShownAgainSelectsItsPageAndNewPagesGoWhereTheirPositionSays) {
  open_frame();
  // With nothing selected -6 and -9 insert at 0; -7 and -10 append.
  for (const int32_t position : {-6, -9, -7, -10}) EXPECT_EQ(frame->resolve_insert_position(position), 0) << position;
  QelSmartPtr<QxBivaneTextDocument> first = document_of(QxDocumentKind::kDiff2, {left, right});
  int32_t index = -1;
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(first.get()), index).code(), QEL_OK);
  EXPECT_EQ(index, 0);
  // After the selected page -6 and -9 go right after it.
  EXPECT_EQ(frame->resolve_insert_position(-7), 1);
  // With one page, selected at index 0, appending and inserting after the selection both come to
  // 1. An ordinary index such as 0 is passed through as it is.
  EXPECT_EQ(frame->resolve_insert_position(-10), 1);
  EXPECT_EQ(frame->resolve_insert_position(-6), 1);
  EXPECT_EQ(frame->resolve_insert_position(-9), 1);
  EXPECT_EQ(frame->resolve_insert_position(0), 0);
  const std::string other = write("c.txt", "c\n");
  QelSmartPtr<QxBivaneTextDocument> second = document_of(QxDocumentKind::kDiff2, {left, other});
  // The explicit position 0 puts the new page in front of the first pair, which moves to index 1.
  // That is the index expected below when the first document is opened again.
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(second.get()), index, true, 0).code(), QEL_OK);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(frame->notebook()->GetPageText(0), wxS("a.txt # c.txt"));
  // The tab shows file names alone, while its tooltip gives the full paths in the same "left #
  // right" form. This tells apart pairs whose files have equal names in different folders.
  EXPECT_EQ(frame->notebook()->GetPageToolTip(0), wxString::FromUTF8(left + " # " + other));
  // The first pair again: its page selected, no new one.
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(first.get()), index).code(), QEL_OK);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(frame->notebook()->GetSelection(), 1);
  EXPECT_EQ(frame->notebook()->GetPageCount(), 2u);
  // Still one coordinator: opening a document that already has a page must not attach a second one
  // to it.
  EXPECT_EQ(first->coordinator_count(), 1u);
  EXPECT_EQ(frame->GetTitle(), wxS("a.txt # b.txt - Quenmoor - Diff, merge and edit tool"));
  // Selecting the other page gives the window its title.
  frame->notebook()->SetSelection(0);
  gui_test::pump_until_idle();
  EXPECT_EQ(frame->GetTitle(), wxS("a.txt # c.txt - Quenmoor - Diff, merge and edit tool"));
  // A closed page lets its document go.
  ASSERT_TRUE(frame->notebook()->DeletePage(0));
  gui_test::pump_until_idle();
  EXPECT_EQ(second->coordinator_count(), 0u);
  EXPECT_EQ(first->coordinator_count(), 1u);
}

TEST_F(TextPage, ThreeFilesShowTheAncestorBetweenTheSidesWhenTheOptionSaysSo) {
  const std::string ancestor = write("base.txt", "one\ntwo\nthree\n");
  for (const bool shown : {true, false}) {
    SCOPED_TRACE(shown);
    open_frame();
    QelSmartPtr<QxBivaneTextDocument> document = document_of(QxDocumentKind::kDiff3, {left, right, ancestor});
    ASSERT_NE(document->get_all_documents_options(), nullptr);
    // The option has to be set before the page is opened, because the opening decides from it
    // which panes to lay out and in what order.
    document->get_all_documents_options()->display.show_ancestor = shown;
    int32_t index = -1;
    ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(document.get()), index).code(), QEL_OK);
    QxBivaneTextFrame* made = page(0);
    // Slot numbers name the sources: 0 left, 1 right, 2 ancestor, 3 merge result. The list gives
    // them in the order of the panes, so {0, 2, 1} is the ancestor standing between the two sides.
    EXPECT_EQ(made->shown_slots(), shown ? (std::vector<int32_t>{0, 2, 1}) : (std::vector<int32_t>{0, 1}));
    // The first link graph joins the left pane to its neighbour on the right. That is slot 2 while
    // the ancestor stands between the sides and slot 1 without it.
    EXPECT_EQ(made->graph(QxBivaneTextFrame::kLinkGraph01)->other_pane(), shown ? 2 : 1);
    if (shown) {
      EXPECT_LT(made->pane(0)->get_window()->GetScreenPosition().x, made->pane(2)->get_window()->GetScreenPosition().x);
      EXPECT_LT(made->pane(2)->get_window()->GetScreenPosition().x, made->pane(1)->get_window()->GetScreenPosition().x);
      EXPECT_EQ(made->source_field(2)->GetValue(), wxString::FromUTF8(ancestor));
      EXPECT_EQ(made->graph(QxBivaneTextFrame::kLinkGraph02)->pane(), 2);
      // Off, on and off again: the ancestor comes back after the right
      // pane and goes whichever side it stands on.
      made->set_display_mode(QxDocumentKind::kDiff2);
      gui_test::pump_until_idle();
      EXPECT_EQ(made->shown_slots(), (std::vector<int32_t>{0, 1}));
      EXPECT_EQ(made->graph(QxBivaneTextFrame::kLinkGraph01)->other_pane(), 1);
      made->set_display_mode(QxDocumentKind::kDiff3);
      gui_test::pump_until_idle();
      EXPECT_EQ(made->shown_slots(), (std::vector<int32_t>{0, 1, 2}));
      EXPECT_TRUE(made->is_ancestor_shown());
      made->set_display_mode(QxDocumentKind::kDiff2);
      gui_test::pump_until_idle();
      EXPECT_EQ(made->shown_slots(), (std::vector<int32_t>{0, 1}));
      // Looks at the window as well as the slot list. The ancestor is now the outermost pane, and
      // taking it out of the splitter must not take the right pane off the screen with it.
      EXPECT_TRUE(made->pane(1)->get_window()->IsShownOnScreen());
    }
    // The next round needs a window of its own. Null keeps TearDown() from destroying this one a
    // second time if the next round stops early.
    frame->Destroy();
    frame = nullptr;
    gui_test::pump_until_idle();
  }
}

// wxWidgets hands out one number per name for the whole process, so ids obtained here match those
// of the loaded resources. An unknown name gets a new number instead of an error, so a misspelt
// name shows up as an id that nothing answers to.
int xrc(const char* name) { return wxXmlResource::GetXRCID(wxString::FromUTF8(name)); }

TEST_F(TextPage, TheResultPageShowsForMergesAndTheOutputNotebookFollowsItsVisiblePages) {
  open_frame();
  int32_t index = -1;
  QelSmartPtr<QxBivaneTextDocument> merge = document_of(QxDocumentKind::kMerge2, {left, right});
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(merge.get()), index).code(), QEL_OK);
  gui_test::pump_until_idle();
  // A merge of two files has no ancestor pane, but its result pane, slot 3, counts among the shown
  // slots although it sits in the output notebook below.
  EXPECT_EQ(page(0)->shown_slots(), (std::vector<int32_t>{0, 1, 3}));
  EXPECT_TRUE(page(0)->is_output_shown());
  EXPECT_EQ(page(0)->output_notebook()->GetPageText(0), wxS("Merge result"));
  EXPECT_EQ(page(0)->output_notebook()->GetPageText(1), wxS("Logs"));
  // A comparison hides the result page; the logs keep the notebook in.
  QelSmartPtr<QxBivaneTextDocument> comparison = document_of(QxDocumentKind::kDiff2, {left, right});
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(comparison.get()), index, true, -10).code(), QEL_OK);
  gui_test::pump_until_idle();
  QxBivaneTextFrame* shown = page(1);
  QxNotebook* output = shown->output_notebook();
  ASSERT_NE(output, nullptr);
  EXPECT_FALSE(output->is_page_shown(xrc("fnMergeFile3Pane")));
  EXPECT_TRUE(shown->is_output_shown());
  // No visible page left: unsplit and hidden; one again: back below.
  shown->show_output_page(xrc("ID_LOG_AREA"), false);
  // The comparison had already hidden the result page, so hiding the logs leaves the notebook with
  // nothing to show. It then has to leave the splitter as well as become invisible, or an empty
  // area would stay below the panes.
  EXPECT_FALSE(shown->is_output_shown());
  EXPECT_FALSE(output->IsShown());
  shown->show_output_page(xrc("ID_LOG_AREA"), true);
  gui_test::pump_until_idle();
  EXPECT_TRUE(shown->is_output_shown());
  EXPECT_GT(output->GetScreenPosition().y, shown->pane(0)->get_window()->GetScreenPosition().y);
  EXPECT_FLOAT_EQ(shown->splitter(1)->GetSashProportion(), 0.5f);
  // Stacked panes: the link graphs go, the output takes less room.
  shown->set_orientation(true);
  gui_test::pump_until_idle();
  // In wxWidgets a horizontal split places one window above the other, so this value is the
  // stacked arrangement and not the side-by-side one.
  EXPECT_EQ(shown->splitter(2)->GetSplitMode(), wxSPLIT_HORIZONTAL);
  // The proportion is the share of the upper part. Going from 0.5 to 0.66 leaves the output about
  // a third of the height instead of half.
  EXPECT_FLOAT_EQ(shown->splitter(1)->GetSashProportion(), 0.66f);
  // The check is on the parent, since showing and hiding is done on the container around the
  // graph. The graph control itself stays in place and is used again when the panes return side by
  // side.
  EXPECT_FALSE(shown->graph(QxBivaneTextFrame::kLinkGraph01)->GetParent()->IsShown());
  EXPECT_TRUE(shown->coordinator()->is_stacked_layout());
  // The splitters move their windows once the new layout is sized.
  EXPECT_TRUE(gui_test::pump_until([&] {
    return shown->pane(0)->get_window()->GetScreenPosition().y < shown->pane(1)->get_window()->GetScreenPosition().y;
  }));
  shown->set_orientation(false);
  EXPECT_TRUE(shown->graph(QxBivaneTextFrame::kLinkGraph01)->GetParent()->IsShown());
}

TEST_F(TextPage, SourceBarsHoldTheirFieldBrowseButtonAndResultToggle) {
  open_frame();
  QelSmartPtr<QxBivaneTextDocument> merge = document_of(QxDocumentKind::kMerge2, {left, right});
  int32_t index = -1;
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(merge.get()), index).code(), QEL_OK);
  gui_test::pump_until_idle();
  QxBivaneTextFrame* shown = page(0);
  // The id of the default browse action depends on how many browse actions are registered ahead of
  // it. The number is asked for here so that the expected ids follow the registrations.
  const int32_t fallback = qx_registrations_before_fallback();
  for (const int32_t slot : {0, 1, 2, 3}) {
    SCOPED_TRACE(slot);
    // The resource names number the panes differently from the slots: slots 0, 1, 2 and 3 carry
    // the numbers 1, 2, 0 and 3. The ancestor, slot 2, is for example "ID_FILE0_NAME" and
    // "fnBrowseButton0".
    const int number = slot == 0 ? 1 : slot == 1 ? 2 : slot == 2 ? 0 : 3;
    wxBrowseMenuButton* browse = shown->browse_button(slot);
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(browse->GetId(), xrc(wxString::Format("ID_BROWSE_BTN%d", number).utf8_str()));
    EXPECT_EQ(browse->GetParent()->GetName(), wxString::Format("fnBrowseButton%d_container", number));
    // Each slot has its own block of 532 command ids, the first starting at 6249. Slot 1 thus
    // starts at 6249 + 532 = 6781, and its result toggle has the id 6781 + 16 = 6797.
    EXPECT_EQ(shown->default_browse_id(slot), 6249 + 532 * slot + 2 * fallback);
    QxBvTFSelectOutputLocationButton* toggle = shown->result_toggle(slot);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->GetId(), 6249 + 532 * slot + 16);
    EXPECT_EQ(toggle->GetToolTipText(), wxS("Select as result location"));
    EXPECT_TRUE(toggle->GetParent()->IsShown());
    ASSERT_NE(shown->source_field(slot), nullptr);
    EXPECT_EQ(shown->source_field(slot)->GetName(), wxString::Format("ID_FILE%d_NAME", number));
    // The drop-down menu: the browse actions, then the source commands.
    std::unique_ptr<wxMenu> menu(browse->CreateMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(menu->FindItem(6249 + 532 * slot + 2 * fallback), nullptr);
    wxMenuItem* close = menu->FindItem(6249 + 532 * slot + 12);
    ASSERT_NE(close, nullptr);
    // The same offset serves two labels: a source can be closed, while for the result slot the
    // command resets the location. The command at offset 15 is left out of the result slot's menu
    // altogether.
    EXPECT_EQ(close->GetItemLabelText(), slot == 3 ? wxS("Reset location") : wxS("Close"));
    EXPECT_EQ(menu->FindItem(6249 + 532 * slot + 15) != nullptr, slot != 3);
  }
  // The toggle's three pictures.
  QxBvTFSelectOutputLocationButton* toggle = shown->result_toggle(0);
  EXPECT_EQ(toggle->shown_picture(), 0);
  toggle->SetValue(true);
  EXPECT_EQ(toggle->shown_picture(), 1);
  toggle->Enable(false);
  // The picture depends on both states: 0 for off, 1 for on, 2 for on but disabled. Enabling the
  // button keeps its value, so the value has to be cleared as well to get back to picture 0.
  EXPECT_EQ(toggle->shown_picture(), 2);
  toggle->Enable(true);
  toggle->SetValue(false);
  EXPECT_EQ(toggle->shown_picture(), 0);
  // The sources went into the recent lists the fields offer.
  EXPECT_NE(shown->source_field(0)->FindString(wxString::FromUTF8(left)), wxNOT_FOUND);
  EXPECT_NE(shown->source_field(1)->FindString(wxString::FromUTF8(right)), wxNOT_FOUND);
  // One file dropped on a field replaces that pane's source.
  const std::string other = write("dropped.txt", "dropped\n");
  // Building the drop target by hand and calling its handler stands in for dragging a file with
  // the mouse. The second argument is the slot that receives the file, here the right pane.
  QxBivaneTextFrame::SourceFileDropTarget target(shown, 1);
  CQELList<QxUrlPtr> urls;
  urls.push_back(make_local_url(QelDescStr(other.c_str(), -1, QelEncoding::utf8), false));
  EXPECT_TRUE(target.on_drop_urls(0, 0, urls, 0));
  // Accepting the drop does not mean the source is already replaced, so the test waits for the
  // field to show the new path. The left field is checked afterwards to see that the drop stayed
  // within its own pane.
  ASSERT_TRUE(gui_test::pump_until([&] { return shown->source_field(1)->GetValue() == wxString::FromUTF8(other); }));
  EXPECT_EQ(shown->source_field(0)->GetValue(), wxString::FromUTF8(left));
}

TEST_F(TextPage, ASingleFileHasOnePaneWithoutGraphsOrOutput) {
  open_frame();
  QelSmartPtr<QxBivaneTextDocument> edited = document_of(QxDocumentKind::kEdit, {left});
  int32_t index = -1;
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(edited.get()), index).code(), QEL_OK);
  gui_test::pump_until_idle();
  QxBivaneTextFrame* shown = page(0);
  ASSERT_NE(shown->main_panel(), nullptr);
  EXPECT_EQ(shown->main_panel()->GetName(), wxS("fnShowEditMainWindow"));
  EXPECT_EQ(shown->shown_slots(), (std::vector<int32_t>{0}));
  EXPECT_EQ(shown->output_notebook(), nullptr);
  EXPECT_EQ(shown->source_field(0)->GetValue(), wxString::FromUTF8(left));
  // The layout for a single file keeps the containers for the graphs and hides them, so they are
  // looked up by name and must exist. The output notebook, in contrast, is not made at all.
  EXPECT_FALSE(shown->FindWindow(wxS("ID_LEFT_GRAPH_container"))->IsShown());
  EXPECT_FALSE(shown->FindWindow(wxS("ID_LINK_GRAPH_01_container"))->IsShown());
  EXPECT_FALSE(shown->result_toggle(0)->GetParent()->IsShown());
  gui_test::save_screenshot(frame, "single-file");
}

TEST_F(TextPage, ReattachingKeepsTheLayoutWithinAFamilyAndWaitsForAWorkingCoordinator) {
  open_frame();
  QelSmartPtr<QxBivaneTextDocument> first = document_of(QxDocumentKind::kDiff2, {left, right});
  int32_t index = -1;
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(first.get()), index).code(), QEL_OK);
  gui_test::pump_until_idle();
  QxBivaneTextFrame* shown = page(0);
  wxWindow* layout = shown->main_panel();
  const std::string other = write("c.txt", "c\n");
  // While the coordinator works: 1007 and nothing changes.
  shown->coordinator()->begin_work(0);
  QelSmartPtr<QxBivaneTextDocument> second = document_of(QxDocumentKind::kMerge2, {left, other});
  const QelError busy = shown->attach_document(QelSmartPtr<QxBivaneDocument>(second.get()));
  // The work is ended before the result is judged, so the coordinator is free again for the
  // attempts that follow. The suspended updates further down are resumed in the same place for the
  // same reason.
  shown->coordinator()->end_work();
  EXPECT_EQ(busy.code(), QEL_ERR_BAD_STATE);
  EXPECT_NE(QelSavedError(busy).get_message().to_wx_string().Find(wxS("already running a task")), wxNOT_FOUND);
  EXPECT_EQ(shown->document(), first.get());
  // Nor while its display's updates are stopped.
  shown->coordinator()->suspend_updates(true);
  const QelError suspended = shown->attach_document(QelSmartPtr<QxBivaneDocument>(second.get()));
  shown->coordinator()->suspend_updates(false);
  EXPECT_EQ(suspended.code(), QEL_ERR_BAD_STATE);
  EXPECT_EQ(shown->document(), first.get());
  // Another comparison: the same splitters, new panes.
  ASSERT_EQ(shown->attach_document(QelSmartPtr<QxBivaneDocument>(second.get())).code(), QEL_OK);
  gui_test::pump_until_idle();
  // The same panel pointer shows that the splitters were kept, because a comparison and a merge
  // belong to one family of layouts. The panes in them are new and follow the second document,
  // including the result slot it brings.
  EXPECT_EQ(shown->main_panel(), layout);
  EXPECT_EQ(shown->document(), second.get());
  // The page has one coordinator at a time. Attaching another document releases the old one, which
  // matters because a document still holding a coordinator counts as being shown.
  EXPECT_EQ(first->coordinator_count(), 0u);
  EXPECT_EQ(shown->shown_slots(), (std::vector<int32_t>{0, 1, 3}));
  EXPECT_EQ(shown->source_field(1)->GetValue(), wxString::FromUTF8(other));
  EXPECT_EQ(shown->graphs().size(), 4u);
  EXPECT_EQ(shown->output_notebook()->GetPageCount(), 2u) << "the result and logs pages are kept, not doubled";
  // A single file: the other layout.
  QelSmartPtr<QxBivaneTextDocument> single = document_of(QxDocumentKind::kEdit, {left});
  ASSERT_EQ(shown->attach_document(QelSmartPtr<QxBivaneDocument>(single.get())).code(), QEL_OK);
  // A different panel name proves that the layout was exchanged this time. Going from a merge to a
  // single file leaves the family, so the old splitters cannot be reused.
  EXPECT_EQ(shown->main_panel()->GetName(), wxS("fnShowEditMainWindow"));
  EXPECT_EQ(second->coordinator_count(), 0u);
  EXPECT_EQ(shown->shown_slots(), (std::vector<int32_t>{0}));
}

// The page's resources with one name taken away, for one test.
class PageResourcesWithout {
 public:
  PageResourcesWithout(const std::string& name, const std::string& inside) {
    // Unloading works by file name, so this has to be the path under which the application loaded
    // its resources. The text to alter is read from the source tree instead, and the altered copy
    // goes to the temporary folder.
    m_original = QxBivaneAppServices::get_instance()->get_resources_location().to_wx_string() +
                 wxS("vqsccmerge-handwritten.xrc");
    std::ifstream in(BIVANE_SOURCE_DIR "/data/ui/vqsccmerge-handwritten.xrc", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first "name" after the panel that holds it loses its name.
    const size_t panel = text.find("name=\"" + inside + "\"");
    // The search starts at the panel because a control's name need not be unique in the resources:
    // "ID_CHOOSE_OUTPUT_LOCATION", for one, carries no pane number. If the panel or the name is
    // not found, the text stays as it was, and the test notices because the page then opens.
    const size_t at = text.find("name=\"" + name + "\"", panel);
    // The replaced stretch is name="..." as a whole: six characters before the name, the name and
    // one closing quote, hence size + 7. For ID_RIGHT_GRAPH that makes 14 + 7 = 21 characters.
    if (panel != std::string::npos && at != std::string::npos) text.replace(at, name.size() + 7, "name=\"gone\"");
    m_copy = ::testing::TempDir() + "/page_resources_" + std::to_string(::getpid()) + ".xrc";
    std::ofstream(m_copy, std::ios::binary) << text;
    (void)wxXmlResource::Get()->Unload(m_original);
    m_loaded = wxXmlResource::Get()->Load(wxString::FromUTF8(m_copy));
  }
  // Puts the original resources back in the reverse order: the copy is unloaded before the
  // original is loaded again, so the two do not offer the same panels side by side. Being a
  // destructor, it also runs when an assertion leaves the test early.
  ~PageResourcesWithout() {
    (void)wxXmlResource::Get()->Unload(wxString::FromUTF8(m_copy));
    (void)wxXmlResource::Get()->Load(m_original);
    std::remove(m_copy.c_str());
  }
  bool loaded() const { return m_loaded; }

 private:
  wxString m_original;
  std::string m_copy;
  bool m_loaded = false;
};

TEST_F(TextPage, APlaceholderMissingFromTheResourcesLeavesNoPageAndNamesIt) {
  // One case for each sort of control a page fetches from the resources: editor, browse button,
  // result toggle and graph. The toggle is taken from pane 0, the ancestor's, which a two-file
  // comparison hides, so the controls of a hidden pane are required too.
  const struct {
    const char* name;
    const char* inside;
    const char* message;
  } cases[] = {
      {"fnMergeFile1Window", "fnMergeFile1Pane", "could not create edit control fnMergeFile1Window"},
      {"fnBrowseButton2", "fnMergeFile2Pane", "could not create browse button control fnBrowseButton2"},
      {"ID_CHOOSE_OUTPUT_LOCATION", "fnMergeFile0Pane", "could not create set result location button ID_CHOOSE_OUTPUT_LOCATION"},
      {"ID_RIGHT_GRAPH", "fnMergeFile2Pane", "could not create graph control ID_RIGHT_GRAPH"},
  };
  open_frame();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QelSmartPtr<QxBivaneTextDocument> document = document_of(QxDocumentKind::kDiff2, {left, right});
    // Declared outside the block so that the error outlives the altered resources. The checks and
    // the next case then run with the original resources loaded.
    QelError opened(QEL_OK);
    {
      PageResourcesWithout resources(c.name, c.inside);
      ASSERT_TRUE(resources.loaded());
      int32_t index = -1;
      opened = frame->open_text_page(QelSmartPtr<QxBivaneDocument>(document.get()), index);
    }
    const wxString message = QelSavedError(opened).get_message().to_wx_string();
    EXPECT_EQ(opened.code(), QEL_ERR_INCONSISTENT);
    EXPECT_TRUE(message.StartsWith(wxS("Could not open document"))) << message;
    EXPECT_NE(message.Find(wxString::FromUTF8(c.message)), wxNOT_FOUND) << message;
    EXPECT_EQ(frame->notebook()->GetPageCount(), 0u);
    EXPECT_EQ(document->coordinator_count(), 0u);
  }
  // The resources whole again: the page opens.
  QelSmartPtr<QxBivaneTextDocument> document = document_of(QxDocumentKind::kDiff2, {left, right});
  int32_t index = -1;
  EXPECT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(document.get()), index).code(), QEL_OK);
}

TEST_F(TextPage, AKindWithoutLayoutIsRefusedAndAMissingSourceShowsInItsPane) {
  open_frame();
  QelSmartPtr<QxBivaneTextDocument> saved = document_of(QxDocumentKind::kOpenSaved, {left});
  // The page is a child of the notebook but is not added to it as a tab. The test therefore has to
  // destroy it itself, which it does before looking at the error.
  auto* page_of_nothing = new QxBivaneTextFrame(frame->notebook(), frame);
  const QelError refused = page_of_nothing->show_document(QelSmartPtr<QxBivaneDocument>(saved.get()));
  page_of_nothing->Destroy();
  EXPECT_EQ(refused.code(), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(QelSavedError(refused).get_message().to_wx_string(), wxS("invalid needed layout to setup views"));
  EXPECT_EQ(saved->coordinator_count(), 0u);
  // A source that cannot be read: the page opens, the pane says why.
  QelSmartPtr<QxBivaneTextDocument> missing = document_of(QxDocumentKind::kDiff2, {left, (dir / "none.txt").string()});
  int32_t index = -1;
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(missing.get()), index).code(), QEL_OK);
  EXPECT_EQ(page(0)->shown_slots(), (std::vector<int32_t>{0, 1}));
}

TEST_F(TextPage, ALockedInterfaceDisablesTheFieldsAndTheLocationCommands) {
  QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
  // The modes belong to the services shared by the whole process. They are read first so that only
  // the lock changes for this test, and the same four values are set again at the end.
  const bool quiet = services->quiet(), sip = services->sip(), locked = services->is_locked_ui();
  const int32_t mode = services->output_mode();
  services->set_modes_for_test(quiet, sip, true, mode);
  open_frame();
  for (const int32_t kind : {QxDocumentKind::kMerge2, QxDocumentKind::kEdit}) {
    SCOPED_TRACE(kind);
    QelSmartPtr<QxBivaneTextDocument> document =
        document_of(kind, kind == QxDocumentKind::kEdit ? std::vector<std::string>{left} : std::vector<std::string>{left, right});
    int32_t index = -1;
    ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(document.get()), index, true, -10).code(), QEL_OK);
    QxBivaneTextFrame* shown = page(size_t(index));
    EXPECT_FALSE(shown->source_field(0)->IsEnabled());
    std::unique_ptr<wxMenu> menu(shown->browse_button(0)->CreateMenu());
    // Slot 0 starts at 6249, so the offsets are added directly. Closing the source (12) and
    // selecting the result location (16) are among the locked commands, while 13 stays available:
    // a lock does not switch the whole menu off.
    for (const int32_t item : {12, 15, 16}) EXPECT_FALSE(menu->FindItem(6249 + item)->IsEnabled()) << item;
    EXPECT_TRUE(menu->FindItem(6249 + 13)->IsEnabled());
  }
  services->set_modes_for_test(quiet, sip, locked, mode);
}

// The labels and check marks of a menu's "Select File Type" submenu.
std::vector<std::pair<std::string, bool>> file_type_entries(wxMenu& menu) {
  // The labels are read without mnemonics and accelerators, as the user sees them. A menu that has
  // no such submenu gives an empty list, which fails a comparison with expected entries.
  std::vector<std::pair<std::string, bool>> entries;
  for (wxMenuItem* item : menu.GetMenuItems()) {
    if (!item->GetSubMenu() || item->GetItemLabelText() != wxS("Select File Type")) continue;
    for (wxMenuItem* type : item->GetSubMenu()->GetMenuItems())
      entries.emplace_back(type->GetItemLabelText().utf8_string(), type->IsChecked());
  }
  return entries;
}

TEST_F(TextPage, TheSourceMenuListsTheTypesOwnFileTypesByNameAndWhatTheAutomaticChoiceGives) {
  open_frame();
  QelSmartPtr<QxBivaneTextDocument> document = document_of(QxDocumentKind::kDiff2, {left, right});
  // A reference into the document's own list, so entries added below are seen by the page opened
  // later without being applied separately.
  QxFileTypeList& types = *document->get_all_documents_options()->shared.file_types;
  const struct {
    const char16_t *label, *patterns, *type_key;
  } made[] = {{u"Zed", u"*.zz", u"texts"}, {u"alpha", u"*.txt", u"texts"}, {u"Pictures", u"*.txt", u"images"}};
  for (uint32_t n = 0; n < 3; ++n) {
    QelSerializableSmartPtr<SQxBivaneFileTypesOptions> entry(new SQxBivaneFileTypesOptions);
    entry->label = QelDescStr(made[n].label);
    entry->patterns = QelDescStr(made[n].patterns);
    entry->set_document_type(qx_find_document_type(QelDescStr(made[n].type_key)));
    // The entries are stored as Zed, alpha, Pictures, and plain character order would also put
    // "Zed" before "alpha" because capitals come first. Only sorting without regard to case gives
    // alpha, Zed. Pictures matches a.txt too but belongs to another document type, so it may
    // neither be listed nor be the automatic choice.
    types.set_member_by_number(n, entry.get());
  }
  // Number 0 is the entry labelled Zed. Its pattern does not match a.txt, so it can only become
  // the checked type by being chosen explicitly.
  const QelGuid zed = types.get_member_guid_by_number(0);
  int32_t index = -1;
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(document.get()), index).code(), QEL_OK);
  QxBivaneTextFrame* shown = page(0);
  // By name with the case ignored, the other document type's left out; the
  // automatic entry names the type the pattern gives "a.txt".
  std::unique_ptr<wxMenu> automatic(shown->browse_button(0)->CreateMenu());
  EXPECT_EQ(file_type_entries(*automatic),
            (std::vector<std::pair<std::string, bool>>{{"Auto (alpha)", true}, {"alpha", false}, {"Zed", false}}));
  // A type chosen for the source: checked, and the automatic entry still
  // names what the detection would give.
  document->get_full_options().options.source(0).file_type_id = zed;
  // The menu is made anew because each one shows the state at the time it was created; the earlier
  // one still has the automatic entry checked.
  std::unique_ptr<wxMenu> chosen(shown->browse_button(0)->CreateMenu());
  EXPECT_EQ(file_type_entries(*chosen),
            (std::vector<std::pair<std::string, bool>>{{"Auto (alpha)", false}, {"alpha", false}, {"Zed", true}}));
}

TEST_F(TextPage, TheMemoryCheckShortcutsReachThePage) {
  open_frame();
  QelSmartPtr<QxBivaneTextDocument> document = document_of(QxDocumentKind::kDiff2, {left, right});
  int32_t index = -1;
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(document.get()), index).code(), QEL_OK);
  gui_test::pump_until_idle();
  QxBivaneTextFrame* shown = page(0);
  std::vector<int> seen;
  // Takes every menu command that reaches the page and does not skip it, so it goes no further up
  // to the window. Handlers bound later run first in wxWidgets, which also keeps the page's own
  // handlers from carrying out the commands.
  shown->Bind(wxEVT_MENU, [&](wxCommandEvent& event) { seen.push_back(event.GetId()); });
  frame->Raise();
  // Simulated keys go to whatever window has the keyboard focus, so the main window is raised and
  // the left pane focused before the first one is sent.
  shown->pane(0)->get_window()->SetFocus();
  gui_test::pump_until_idle();
  wxUIActionSimulator keys;
  keys.Char(WXK_F12, wxMOD_CONTROL | wxMOD_SHIFT);
  // Waits for the first command before the second key is sent, so that the order in the list is
  // certain. If a shortcut does not arrive, the wait ends by its limit and the comparison below
  // reports what is missing.
  gui_test::pump_until([&] { return !seen.empty(); }, 2000);
  keys.Char(WXK_F12, wxMOD_CONTROL | wxMOD_ALT | wxMOD_SHIFT);
  gui_test::pump_until([&] { return seen.size() >= 2; }, 2000);
  EXPECT_EQ(seen, (std::vector<int>{xrc("ID_CHECK_MEMORY"), xrc("ID_DUMP_MEMORY")}));
}

// A merge of two files writing into its own result file, modified.
QelSmartPtr<QxBivaneTextDocument> modified_merge(const std::string& left, const std::string& right,
                                                 const std::string& result, SQxBivaneAllDocumentsOptions* options) {
  QelSmartPtr<QxBivaneTextDocument> document = text_test::make_text_document(QxDocumentKind::kMerge2, {left, right}, options);
  // The result slot gets a location and is marked as the output, so a save has a file to write to
  // without asking for a name. Callers set the modified flag themselves once the page is open.
  SSourceDescription& output = document->get_full_options().options.source(QxSlot::kResult);
  output.set_url(make_local_url(QelDescStr(result.c_str(), -1, QelEncoding::utf8), false).get());
  output.output = true;
  return document;
}

TEST_F(TextPage, ClosingAModifiedPageAsksWhetherToSaveDiscardOrKeepIt) {
  struct Case {
    // The button pressed in the question, whether the page then closes, and whether the result
    // file is written. Yes does both, No closes without writing, and Cancel does neither and gives
    // QEL_ERR_CANCELED.
    int button;
    bool closed;
    bool saved;
  } cases[] = {{wxID_YES, true, true}, {wxID_NO, true, false}, {wxID_CANCEL, false, false}};
  // The start page's type, as the settings' defaults give it.
  QelDescStr& view = QxBivaneAppServices::get_instance()->get_client_configuration(0)->app_options().default_view_id;
  const QelDescStr kept_view = view;
  view = QEL_STR(u"texts");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    open_frame();
    const std::string result = (dir / "merged.txt").string();
    // The existence of this file is how the test tells whether a save took place, so a file left
    // by the Yes round must be gone before the next one.
    fs::remove(result);
    options = new SQxBivaneAllDocumentsOptions;
    QelSmartPtr<QxBivaneTextDocument> document = modified_merge(left, right, result, options.get());
    int32_t index = -1;
    ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(document.get()), index).code(), QEL_OK);
    gui_test::pump_until_idle();
    document->set_modified(true);
    ASSERT_TRUE(document->is_modified());
    // Saving a merge with its conflicts asks whether to keep both sides.
    auto asked = gui_test::answer_next_dialogs(c.saved ? std::vector<int>{c.button, wxID_YES} : std::vector<int>{c.button});
    const QelError closed = frame->close_view(frame->notebook()->GetPage(0), true);
    const auto& seen = asked[0];
    EXPECT_TRUE(seen->seen);
    EXPECT_NE(seen->message.Find(wxS("was modified.\nDo you want to save it, close without saving or continue editing?")),
              wxNOT_FOUND)
        << seen->message;
    EXPECT_EQ(closed.code(), c.closed ? QEL_OK : QEL_ERR_CANCELED);
    EXPECT_EQ(fs::exists(result), c.saved);
    // There is one page in each case, either the start page or the one that was kept. The count
    // alone cannot tell them apart, so the document behind the page is compared next.
    ASSERT_EQ(frame->notebook()->GetPageCount(), 1u);
    if (c.closed) {
      // The last page closed: the start page, untouched, takes its place.
      EXPECT_NE(page(0)->document(), document.get());
      EXPECT_TRUE(frame->is_single_empty_page());
    } else {
      EXPECT_EQ(page(0)->document(), document.get());
      EXPECT_TRUE(document->is_modified());
      EXPECT_FALSE(frame->is_single_empty_page());
    }
    // A page the notebook does not hold.
    auto* stranger = new wxPanel(frame);
    // A window that is a child of the frame but not one of the notebook's pages must be refused,
    // and the pages that are there must remain.
    EXPECT_EQ(frame->close_view(stranger, true).code(), QEL_ERR_INCONSISTENT);
    stranger->Destroy();
    EXPECT_EQ(frame->notebook()->GetPageCount(), 1u);
    frame->Destroy();
    frame = nullptr;
    gui_test::pump_until_idle();
  }
  view = kept_view;
}

TEST_F(TextPage, TheTabsCloseButtonIsRefusedWhenTheModifiedDocumentStays) {
  open_frame();
  QelSmartPtr<QxBivaneTextDocument> document = modified_merge(left, right, (dir / "merged.txt").string(),
                                                              (options = new SQxBivaneAllDocumentsOptions).get());
  int32_t index = -1;
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(document.get()), index).code(), QEL_OK);
  gui_test::pump_until_idle();
  document->set_modified(true);
  // The same page is used for both answers. Neither round removes it, because the event only asks
  // for permission: Cancel vetoes it, No lets it pass.
  for (const int button : {wxID_CANCEL, wxID_NO}) {
    SCOPED_TRACE(button);
    auto seen = gui_test::answer_next_dialog(button);
    // The event is built and sent by hand in place of a click on the tab's button. In normal use
    // the notebook sends it and removes the page afterwards if it is still allowed.
    wxAuiNotebookEvent close(wxEVT_AUINOTEBOOK_PAGE_CLOSE, frame->notebook()->GetId());
    close.SetSelection(0);
    close.SetEventObject(frame->notebook());
    (void)frame->notebook()->GetEventHandler()->ProcessEvent(close);
    EXPECT_TRUE(seen->seen);
    EXPECT_EQ(close.IsAllowed(), button == wxID_NO);
    EXPECT_EQ(frame->notebook()->GetPageCount(), 1u) << "the notebook removes the page itself";
  }
}

TEST_F(TextPage, OnlyASinglePageWithoutSourcesIsTheEmptyStartPage) {
  open_frame();
  EXPECT_FALSE(frame->is_single_empty_page());
  QelSmartPtr<QxBivaneTextDocument> empty = document_of(QxDocumentKind::kDiff2, {"", ""});
  int32_t index = -1;
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(empty.get()), index).code(), QEL_OK);
  EXPECT_TRUE(frame->is_single_empty_page());
  // The second document gets a separate option set in a local variable, so the member goes on
  // holding the set of the empty document, whose page is still open.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> other = new SQxBivaneAllDocumentsOptions;
  QelSmartPtr<QxBivaneTextDocument> shown = text_test::make_text_document(QxDocumentKind::kDiff2, {left, right}, other.get());
  ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(shown.get()), index, false, -10).code(), QEL_OK);
  EXPECT_FALSE(frame->is_single_empty_page()) << "two pages";
  // Closing the empty page leaves a single page, so the check below turns on its sources alone:
  // being the only page is not enough to count as the start page.
  ASSERT_EQ(frame->close_view(frame->notebook()->GetPage(0), true).code(), QEL_OK);
  EXPECT_FALSE(frame->is_single_empty_page()) << "a page with sources";
}

TEST_F(TextPage, ClosingTheWindowStopsAtTheFirstCancelAndOpensNoStartPage) {
  open_frame();
  std::vector<QelSmartPtr<QxBivaneTextDocument>> documents;
  // Keeps an option set for each document while all three pages are open; the fixture's single
  // member could hold just one of them.
  std::vector<QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions>> sets;
  for (int each = 0; each < 3; ++each) {
    sets.emplace_back(new SQxBivaneAllDocumentsOptions);
    const std::string name = std::to_string(each);
    documents.push_back(modified_merge(write("l" + name + ".txt", kLeft), write("r" + name + ".txt", kRight),
                                       (dir / ("m" + name + ".txt")).string(), sets.back().get()));
    int32_t index = -1;
    ASSERT_EQ(frame->open_text_page(QelSmartPtr<QxBivaneDocument>(documents.back().get()), index, true, -10).code(),
              QEL_OK);
  }
  gui_test::pump_until_idle();
  for (auto& document : documents) document->set_modified(true);
  // The selected page (the last) is asked last: page 1 is asked first.
  ASSERT_EQ(frame->notebook()->GetSelection(), 2);
  auto seen = gui_test::answer_next_dialogs({wxID_NO, wxID_CANCEL});
  EXPECT_FALSE(frame->Close());
  EXPECT_TRUE(seen[0]->seen);
  EXPECT_TRUE(seen[1]->seen);
  EXPECT_NE(seen[0]->message, seen[1]->message);
  // Page 1 was closed by its No before the Cancel came. Stopping does not bring it back, so the
  // first and third documents remain, now at indexes 0 and 1.
  ASSERT_EQ(frame->notebook()->GetPageCount(), 2u);
  EXPECT_EQ(page(0)->document(), documents[0].get());
  EXPECT_EQ(page(1)->document(), documents[2].get());
  for (const char* name : {"m0.txt", "m1.txt", "m2.txt"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
  // Nothing modified any more: the window closes without a question and
  // leaves no start page behind.
  for (auto& document : documents) document->set_modified(false);
  // An answer is set up although no question is expected. If one did appear it would be cancelled
  // and noted instead of leaving the test waiting for a user.
  auto none = gui_test::answer_next_dialog(wxID_CANCEL);
  EXPECT_TRUE(frame->Close());
  EXPECT_FALSE(none->seen);
  EXPECT_EQ(frame->notebook()->GetPageCount(), 0u);
  // The closed window is on its way to being deleted, which happens at the latest in the pump
  // below. Clearing the pointer keeps TearDown() from destroying it again.
  frame = nullptr;
  gui_test::pump_until_idle();
}

TEST(TextPageTitles, LongTitlesLoseTheirMiddle) {
  const wxString fifty(50, wxS('x'));
  EXPECT_EQ(QxBivaneMainFrame::abbreviate_middle(50, fifty), fifty);
  // One character over the limit of 50: 24 + 1 + 26 = 51. The first 24 and the last 25 characters
  // are kept, so the M and one z give way to three dots. The outcome has 52 characters: the limit
  // decides when a title is cut and is no bound on the result.
  const wxString long_title = wxString(24, wxS('a')) + wxS("M") + wxString(26, wxS('z'));
  ASSERT_EQ(long_title.length(), 51u);
  EXPECT_EQ(QxBivaneMainFrame::abbreviate_middle(50, long_title),
            wxString(24, wxS('a')) + wxS("...") + wxString(25, wxS('z')));
  EXPECT_EQ(QxBivaneMainFrame::window_title(wxS("a.txt")), wxS("a.txt - Quenmoor - Diff, merge and edit tool"));
}

TEST(TextPageProgram, TwoFilesOpenAWindowNamedAfterThem) {
  if (shell("command -v xdotool").empty() || shell("command -v import").empty())
    GTEST_SKIP() << "xdotool or ImageMagick is missing (scripts/install-deps)";
  const fs::path dir = fs::path(gui_test::output_folder()) / "program-pages";
  // Clears what an earlier run left, its settings included, so the program starts each time with
  // an empty home folder.
  fs::remove_all(dir);
  fs::create_directories(dir / "home" / ".config");
  std::ofstream((dir / "a.txt").string(), std::ios::binary) << kLeft;
  std::ofstream((dir / "b.txt").string(), std::ios::binary) << kRight;
  // The values are copied into strings because the pointers from getenv() may not stay valid once
  // setenv() changes the variables. An unset variable is remembered as empty.
  const std::string kept_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string kept_config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "home" / ".config").c_str(), 1);
  // The child takes over the environment as it is at its start, so the changed folders have to be
  // set before this and can be restored right after. The program then neither reads nor writes the
  // user's own settings.
  gui_test::Child program({BIVANE_PROGRAM_DIR "/bivane", (dir / "a.txt").string(), (dir / "b.txt").string()}, "");
  ::setenv("HOME", kept_home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", kept_config.c_str(), 1);
  ASSERT_TRUE(program.started());
  const std::string window =
      shell("timeout 60 xdotool search --sync --name '^a.txt # b.txt - Quenmoor' 2>/dev/null | head -1");
  // Not an ASSERT, so that the program is still ended and its error output examined below when no
  // window turned up. The search waits for the window for at most 60 seconds and then gives an
  // empty reply.
  EXPECT_FALSE(window.empty()) << "no window named after the files";
  if (!window.empty()) {
    gui_test::pump_for(1000);
    const std::string shot = gui_test::output_folder() + "/TextPageProgram.TwoFiles.png";
    // The helper returns just the printed text, so the appended echo turns the success of the
    // capture into something that can be compared.
    EXPECT_EQ(shell("import -window " + window + " " + shell_quoted(shot) + " 2>/dev/null && echo ok"), "ok");
  }
  const gui_test::ChildRun run = program.finish(gui_test::scaled_ms(1000));
  // The same words start the message that a failed page gives in the tests above. Finding them
  // here explains a window that opened without its comparison.
  EXPECT_EQ(run.err.find("Could not open document"), std::string::npos) << run.err;
}

}  // namespace
