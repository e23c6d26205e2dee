/*
 * Shows one document in a notebook page: builds the panel with its panes, splitters and graphs,
 * connects them to the document's coordinator, and takes them down again. show_document serves an
 * empty page, while attach_document first detaches the old document; both go through setup_layout,
 * whose steps depend on each other: panel, coordinator, panes, load, views, display mode. The page
 * deletes its coordinator itself, and the per-slot arrays are valid from create_pane until
 * detach_document. When old and new document belong to one layout family the panel is kept and
 * just the controls put into it are replaced. The later methods rearrange the splitters to match
 * the kind and orientation shown.
 */
#include "gui/main/gui_text_page.h"

#include <wx/aui/auibook.h>
#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/xrc/xmlres.h>

#include "app/app_application_services.h"
#include "app/app_common.h"
#include "app/app_page_layout.h"
#include "documents/doc_kind.h"
#include "documents/doc_options.h"
#include "documents/doc_windows.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "gui/app/gui_log_window.h"
#include "gui/app/gui_resources.h"
#include "gui/coordinators/gui_coordinator.h"
#include "gui/coordinators/gui_viewer.h"
#include "gui/main/gui_main_window.h"
#include "gui/main/gui_source_bar.h"
#include "gui/text/gui_diff_graph.h"
#include "gui/widgets/gui_helpers.h"
#include "gui/widgets/gui_notebook.h"
#include "gui/widgets/gui_splitter.h"
#include "gui/widgets/gui_url_combo.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "vfs/vfs_object_model.h"
#include "vfs/vfs_user_settings.h"

namespace {

using QxPageLayout::pane_name;

wxColour wx_colour(const QelColour& colour) { return wxColour(colour.red, colour.green, colour.blue); }

int xrc_id(const char* name) { return wxXmlResource::GetXRCID(wxString::FromUTF8(name)); }

// Reports a control that could not be made; it does not return, so code after a failed check can
// rely on the pointer.
[[noreturn]] void fail(const char16_t* pattern, const wxString& name) {
  throw QelError(QEL_ERR_INCONSISTENT, QelDescStr(pattern), QelDescStr(name));
}

constexpr float kHalf = 0.5f;
constexpr long kSplitterStyle = wxSP_LIVE_UPDATE | wxSP_3DSASH | wxSP_NOBORDER;

}  // namespace

QxBivaneTextFrame::QxBivaneTextFrame(wxWindow* parent, QxMainFrame* main_frame)
    : m_main_frame(main_frame), m_document_watch(static_cast<IQelWatcher*>(this)) {
  // Called before Create, so the window comes into being hidden and does not flash up before it
  // has content.
  Hide();
  Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
         wxASCII_STR(wxPanelNameStr));
  SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  // The memory checks of the toolkit's debug builds.
  wxAcceleratorEntry entries[2];
  entries[0].Set(wxACCEL_CTRL | wxACCEL_SHIFT, WXK_F12, xrc_id("ID_CHECK_MEMORY"));
  entries[1].Set(wxACCEL_CTRL | wxACCEL_ALT | wxACCEL_SHIFT, WXK_F12, xrc_id("ID_DUMP_MEMORY"));
  SetAcceleratorTable(wxAcceleratorTable(2, entries));
  bind_commands();
}

QxBivaneTextFrame::~QxBivaneTextFrame() {
  // Whoever holds the page as its command target lets it go first.
  m_command_target.release_watchers();
  // The watch ends while the page is still whole. detach_document returns early for a page without
  // a panel and would then leave it attached.
  stop_watching();
  detach_document(0);
}

// The check allows repeated calls: the destructor, detach_document and set_up_and_watch each call
// this without knowing the state.
void QxBivaneTextFrame::stop_watching() {
  if (m_document_watch.is_attached()) m_document_watch.detach();
}

void QxBivaneTextFrame::on_object_destroyed(QelWatcherBase* record) {
  // Other records are ignored. The watch is unhooked so that a later stop_watching finds it
  // detached; m_document is left to detach_document.
  if (record == &m_document_watch && m_document_watch.is_attached()) m_document_watch.detach();
}


// --- attaching ---------------------------------------------------------------------------------

QelError QxBivaneTextFrame::set_up_and_watch(QelSmartPtr<QxBivaneDocument> document) {
  // Set before the layout is built, because create_pane, create_result_page and the source bars
  // read it from the member.
  m_document = document;
  try {
    setup_layout(document.get(), false);
  } catch (const QelError& error) {
    // setup_layout and its helpers report failure by throwing; here that turns into a return
    // value, and the watch is not moved to the document.
    return error;
  }
  // There is a single watch record, so it must leave a former document before it joins this one.
  stop_watching();
  m_document->add_watcher(&m_document_watch, static_cast<QxDocument*>(m_document.get()));
  return QelError(QEL_OK);
}

// For a page that shows nothing yet: unlike attach_document it neither checks for work under way
// nor detaches an earlier document.
QelError QxBivaneTextFrame::show_document(QelSmartPtr<QxBivaneDocument> document) {
  if (!document) return QelError(QEL_ERR_FAILED, QEL_STR(u"no document to show"));
  const QelError shown = set_up_and_watch(document);
  if (!qel_is_error(shown.code())) SetAutoLayout(true);
  return shown;
}

// Replaces the page's document. The refusals for a busy page or a null document come before
// anything is taken down, so the old document then stays on show; after the detachment an error no
// longer brings it back.
QelError QxBivaneTextFrame::attach_document(QelSmartPtr<QxBivaneDocument> document) {
  // Busy: a piece of work under way, or the display's updates stopped.
  if (m_coordinator && (m_coordinator->work().depth() > 0 || m_coordinator->updates_suspended()))
    return QelError(QEL_ERR_BAD_STATE,
                    QEL_STR(u"this view is already running a task, you cannot open a document from within that task"));
  if (!document) return QelError(QEL_ERR_FAILED, QEL_STR(u"no document to show"));
  // The new document's kind decides whether the present panel can stay.
  detach_document(document->kind());
  const QelError shown = set_up_and_watch(document);
  if (qel_is_error(shown.code())) return shown;
  refresh_views();
  if (auto* frame = dynamic_cast<QxBivaneMainFrame*>(m_main_frame)) frame->update_window_title();
  const bool single = QxDocumentKind::is_single_source(m_kind);
  for (int32_t slot = 0; slot < (single ? 1 : 4); ++slot)
    if (wxWindow* panel = pane_panel(slot)) panel->Layout();
  Layout();
  return QelError(QEL_OK);
}

// Builds everything the page needs for the document and throws a QelError if a step fails. With a
// panel kept from a document of the same family, the steps refill it instead of building a new
// one.
void QxBivaneTextFrame::setup_layout(QxBivaneDocument* document, bool keep_ancestor) {
  // 1-2. The ancestor, and the kind displayed.
  const int32_t kind = document->kind();
  m_kind = kind;
  SQxBivaneAllDocumentsOptions* options = document->get_all_documents_options();
  // The ancestor pane can be hidden although the kind has one, so the kind displayed is worked out
  // separately and used for the display mode at the end, while m_kind keeps the document's own.
  const bool ancestor =
      QxPageLayout::ancestor_shown(kind, keep_ancestor, m_ancestor_shown, options && options->display.show_ancestor);
  const int32_t display_kind = QxPageLayout::display_kind(kind, ancestor);
  // 3. The layout.
  const int32_t layout = QxPageLayout::layout_code(kind);
  choose_layout(layout);
  // 4. The coordinator.
  IQxCoordinator* made = nullptr;
  const QelSavedError created = document->create_coordinator(this, made);
  // Null both when nothing was made and when another sort of coordinator was; the branch below
  // tells the two apart by made.
  m_coordinator = dynamic_cast<QxDiffCoordinator*>(made);
  if (created.code() != QEL_OK || !m_coordinator) {
    // Every page coordinator is a difference coordinator; another kind is
    // the document's to drop.
    if (made && !m_coordinator) document->detach_coordinator(made);
    m_coordinator = nullptr;
    if (created.code() != QEL_OK) throw QelError(created);
    throw QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"could not create the page's coordinator"));
  }
  // The page's own setting is passed on, since each document brings a new coordinator.
  m_coordinator->set_source_bars_shown(m_source_bars_shown);
  QxBivaneAppServices* application = QxBivaneAppServices::get_instance();
  const bool locked = application && application->is_locked_ui();
  if (layout == QxPageLayout::kSingleLayout) {
    // 5. One pane, no graphs.
    create_pane(0);
    // These two containers are hidden because a single pane has no neighbour for a graph to link.
    show_container(wxS("ID_LEFT_GRAPH"), false);
    show_container(wxS("ID_LINK_GRAPH_01"), false);
    if (locked && m_fields[0]) m_fields[0]->Enable(false);
  } else {
    // 6. The output notebook's pages, the proportions, the panes, the graphs.
    m_output_notebook = dynamic_cast<QxNotebook*>(FindWindow(xrc_id("ID_OUTPUT_NOTEBOOK")));
    create_result_page();
    if (auto* first = splitter(1)) first->SetSashProportion(kHalf);
    if (auto* second = splitter(2)) second->SetSashProportion(QxPageLayout::panes_split_proportion(ancestor));
    // Without the ancestor the third splitter is going to hold one window, so its proportion is
    // left alone.
    if (auto* third = splitter(3); third && ancestor) third->SetSashProportion(kHalf);
    for (int32_t slot = 0; slot < 4; ++slot) create_pane(slot);
    create_graphs();
  }
  // 7. The coordinator's log, the source bars.
  if (m_main_frame) m_coordinator->attach_log_window(m_main_frame->logs_pane());
  show_source_bar(0);
  if (layout != QxPageLayout::kSingleLayout)
    for (int32_t slot = 1; slot < 4; ++slot) show_source_bar(slot);
  // 8. The first load and comparison.
  m_coordinator->begin_work(0);
  const QelSavedError loaded = document->load_and_compare(m_coordinator);
  m_coordinator->end_work();
  if (qel_is_error(loaded.code())) throw QelError(loaded);
  // 9. The views, the source bars, the coordinator's listeners.
  m_coordinator->load_views(document);
  fill_source_bars();
  m_coordinator->notify_views_loaded();
  m_coordinator->add_ui_events(this);
  // 10. What is displayed.
  set_display_mode(display_kind);
  // Hidden since choose_layout, the panel appears once its parts are in place, so the user doesn't
  // watch it being built.
  m_main_panel->Show();
  apply_display_options();
}

void QxBivaneTextFrame::choose_layout(int32_t layout) {
  // detach_document leaves the panel in place for a document of the same family; then there is
  // nothing to load.
  if (m_main_panel) return;
  if (qel_is_error(qx_load_xrc_resources().code()))
    throw QelError(QEL_ERR_BAD_STATE, QEL_STR(u"could not load resources"));
  wxXmlResource* resources = wxXmlResource::Get();
  if (layout == QxPageLayout::kSingleLayout) {
    m_main_panel = resources->LoadPanel(this, wxS("fnShowEditMainWindow"));
    m_ancestor_shown = false;
  } else if (layout == QxPageLayout::kComparisonLayout || layout == QxPageLayout::kMergeLayout) {
    // The splitters in code; the resources hold the pane panels.
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                              wxS("fnMerge4MainWindow"));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    panel->SetSizer(sizer);
    // The splitters nest: the first has the panes above and the output notebook below, the second
    // has the left pane beside the third, and the third has the ancestor beside the right pane.
    auto* first = new wxProportionalSplitterWindow(panel, xrc_id("ID_SPLITTER1"), kHalf, kSplitterStyle);
    first->SetName(wxS("ID_SPLITTER1"));
    sizer->Add(first, 1, wxEXPAND);
    m_output_notebook = new QxNotebook(first, xrc_id("ID_OUTPUT_NOTEBOOK"), wxDefaultPosition, wxDefaultSize,
                                       wxAUI_NB_BOTTOM | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS | wxBORDER_NONE);
    m_output_notebook->SetName(wxASCII_STR(wxNotebookNameStr));
    auto* second = new wxProportionalSplitterWindow(first, xrc_id("ID_SPLITTER2"), kHalf, kSplitterStyle);
    second->SetName(wxS("ID_SPLITTER2"));
    // With a minimum of 0 wxSplitterWindow lets the user drag the sash to the edge and so remove a
    // pane; 1 prevents that.
    first->SetMinimumPaneSize(1);
    first->SplitHorizontally(second, m_output_notebook);
    auto* third = new wxProportionalSplitterWindow(second, xrc_id("ID_SPLITTER3"), kHalf, kSplitterStyle);
    third->SetName(wxS("ID_SPLITTER3"));
    // The number in a pane's name is its slot: 1 is left, 2 right and 0 the ancestor.
    wxPanel* left = resources->LoadPanel(second, wxS("fnMergeFile1Pane"));
    wxPanel* right = resources->LoadPanel(third, wxS("fnMergeFile2Pane"));
    wxPanel* ancestor = resources->LoadPanel(third, wxS("fnMergeFile0Pane"));
    if (!left || !right || !ancestor) {
      panel->Destroy();
      throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"could not load the pane panels"));
    }
    second->SetMinimumPaneSize(1);
    second->SplitVertically(left, third);
    third->SetMinimumPaneSize(1);
    // Here the ancestor comes first; set_display_mode puts it after the right pane when it brings
    // it back.
    third->SplitVertically(ancestor, right);
    m_main_panel = panel;
    // True because the ancestor has just been split in. For a two-way document set_display_mode
    // sees this and takes it out.
    m_ancestor_shown = true;
  } else {
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"invalid needed layout to setup views"));
  }
  if (!m_main_panel) throw QelError(QEL_ERR_NO_RESOURCE);
  // setup_layout shows it at the end.
  m_main_panel->Hide();
  auto* sizer = new wxBoxSizer(wxHORIZONTAL);
  sizer->Add(m_main_panel, 1, wxEXPAND);
  SetSizer(sizer);
}

// The search goes down through the splitters and the notebook, so the result pane in slot 3 is
// found as well. Null before a panel is built or when the layout lacks that pane.
wxWindow* QxBivaneTextFrame::pane_panel(int32_t slot) const {
  return m_main_panel ? m_main_panel->FindWindow(pane_name("fnMergeFile%dPane", slot)) : nullptr;
}

// Null in the single layout, which has no splitters, so callers test the result before use.
wxProportionalSplitterWindow* QxBivaneTextFrame::splitter(int32_t number) const {
  if (!m_main_panel) return nullptr;
  return dynamic_cast<wxProportionalSplitterWindow*>(m_main_panel->FindWindow(wxString::Format("ID_SPLITTER%d", number)));
}

// Fills one pane: the document's viewer takes the place of its placeholder, then the source bar's
// controls follow. Needs m_document, the panel and the coordinator.
void QxBivaneTextFrame::create_pane(int32_t slot) {
  wxWindow* panel = pane_panel(slot);
  const wxString placeholder = pane_name("fnMergeFile%dWindow", slot);
  if (!panel) fail(u"could not create edit control $0", placeholder);
  const SQxViewerCreation creation = QxPageLayout::viewer_creation(
      QxDocumentKind::is_comparison(m_document->kind()), m_document->is_read_only_kind(), slot, m_coordinator);
  // The viewer first, in place of its placeholder.
  QxDiffViewer* viewer = nullptr;
  const QelSavedError created =
      m_document->create_viewer(m_coordinator, panel, QelDescStr(placeholder), creation, viewer);
  // The viewer is used only if the code is exactly QEL_OK and there really is one; otherwise
  // window is null and the attachment is not tried.
  wxWindow* window = created.code() == QEL_OK && viewer ? viewer->get_window() : nullptr;
  if (!window || !attach_to_placeholder(panel, placeholder, window)) {
    // A window that found no placeholder would otherwise stay behind as a stray child of the
    // panel.
    if (window) window->Destroy();
    fail(u"could not create edit control $0", placeholder);
  }
  // Recorded once the attachment has succeeded; detach_document destroys the window through
  // m_viewer_windows.
  m_panes[slot] = viewer;
  m_viewer_windows[slot] = window;
  window->Show();
  // Then its source bar: the browse button, the result toggle, the field.
  create_source_browse_button(panel, pane_name("fnBrowseButton%d", slot), slot);
  create_result_toggle(panel, slot);
  attach_source_field(slot);
}

void QxBivaneTextFrame::create_result_page() {
  // Without a notebook there is no place for a result page.
  if (!m_output_notebook) return;
  const int result_id = xrc_id("fnMergeFile3Pane");
  // A notebook kept from an earlier document already has the page. The same test guards the log
  // page below, so neither is added twice.
  if (m_output_notebook->find_page(result_id) < 0) {
    wxPanel* result = wxXmlResource::Get()->LoadPanel(m_output_notebook, wxS("fnMergeFile3Pane"));
    if (!result) fail(u"could not create edit control $0", wxS("fnMergeFile3Window"));
    result->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    m_output_notebook->AddPage(result, qel_translate(u"Merge result", kBivaneTextDomain).to_wx_string(), false);
  }
  // Set each time, because a kept page may have served a folder document before and a file
  // document now, or the reverse.
  show_container(wxS("ID_MERGE_EDITOR"), !m_document->works_on_folders());
  const int logs_id = xrc_id("ID_LOG_AREA");
  if (m_output_notebook->find_page(logs_id) < 0) {
    auto* logs = new VqLogWindow(m_output_notebook, logs_id);
    m_output_notebook->AddPage(logs, qel_translate(u"Logs", kBivaneTextDomain).to_wx_string(), false);
  }
  // The notebook selects each tab it inserts: the merge result comes first.
  int result_tab = -1;
  // The tab's index is asked for instead of assumed to be 0, since the notebook's style lets the
  // user move tabs. Without the result page nothing is selected.
  if (m_output_notebook->is_page_shown(result_id, &result_tab)) m_output_notebook->SetSelection(static_cast<size_t>(result_tab));
}

// Graphs are made if the coordinator draws them; the containers are shown or hidden in both cases,
// so a kept panel loses the empty places an earlier document left visible.
void QxBivaneTextFrame::create_graphs() {
  const bool draws = m_coordinator->draws_graphs();
  if (draws) {
    for (int32_t place = 0; place < 4; ++place) {
      const QxPageLayout::SGraphPlace& where = QxPageLayout::kGraphPlaces[place];
      wxWindow* panel = pane_panel(where.slot);
      QxDiffGraphFrame::SDescriptor descriptor;
      descriptor.kind = where.kind;
      descriptor.pane = where.pane_index;
      descriptor.other_pane = 5;
      descriptor.coordinator = m_coordinator;
      auto* graph = panel ? new QxDiffGraphFrame(descriptor, this, panel) : nullptr;
      // A missing pane panel and a failed attachment end the same way, but only the latter leaves
      // a graph to destroy.
      if (!graph || !attach_to_placeholder(panel, wxString::FromUTF8(where.placeholder), graph)) {
        if (graph) graph->Destroy();
        fail(u"could not create graph control $0", wxString::FromUTF8(where.placeholder));
      }
      m_graphs[place] = graph;
      m_coordinator->add_ui_events(graph);
      // m_graphs finds a graph by its place, for relinking; m_graph_list holds just the graphs
      // made, for refreshing and colouring without null checks.
      m_graph_list.push_back(graph);
    }
  }
  for (const char* name : {"ID_LINK_GRAPH_01", "ID_LINK_GRAPH_02", "ID_LEFT_GRAPH", "ID_RIGHT_GRAPH"})
    show_container(wxString::FromUTF8(name), draws);
}

// Tells each graph which panes it joins, which changes when the ancestor comes or goes. Does
// nothing in a single-source page or when the coordinator draws no graphs.
void QxBivaneTextFrame::connect_graphs(bool three_panes) {
  if (!m_coordinator || !m_coordinator->draws_graphs() || !QxDocumentKind::is_comparison(m_kind)) return;
  for (int32_t place = 0; place < 4; ++place) {
    QxDiffGraphFrame* graph = m_graphs[place];
    if (!graph) continue;
    const QxPageLayout::SGraphLink link = QxPageLayout::graph_link(place, three_panes);
    graph->set_link(link.kind, link.pane, link.other_pane, m_coordinator);
    // Taken off the listeners first, so that a graph that stays is not registered twice and one
    // that has no part in this arrangement hears nothing more.
    m_coordinator->remove_ui_events(graph);
    if (link.registered) m_coordinator->add_ui_events(graph);
    graph->Refresh();
  }
}

// Works on the container around a placeholder, not the control: "ID_LEFT_GRAPH" becomes
// "ID_LEFT_GRAPH_container". A name the present layout lacks is ignored.
void QxBivaneTextFrame::show_container(const wxString& name, bool show) {
  wxWindow* container = FindWindow(name + wxS("_container"));
  if (!container) return;
  // Shown or hidden in the sizer that holds it, and its parents laid out.
  container->Show(show);
  // Showing or hiding it changes the room left for its neighbours, so the sizers are laid out from
  // the inside outwards, up to but not including the page.
  for (wxWindow* up = container->GetParent(); up && up != this; up = up->GetParent())
    if (up->GetSizer()) up->GetSizer()->Layout();
}

// --- what is displayed ---------------------------------------------------------------------------

void QxBivaneTextFrame::set_display_mode(int32_t kind) {
  const bool three = QxDocumentKind::is_three_way(kind);
  const bool merge = QxDocumentKind::is_merge(kind);
  const bool comparison = QxDocumentKind::is_comparison(kind);
  wxProportionalSplitterWindow* second = splitter(2);
  wxProportionalSplitterWindow* third = splitter(3);
  // 1-2. The orientation; link graphs only between panes side by side.
  const bool stacked = comparison && second && second->GetSplitMode() == wxSPLIT_HORIZONTAL;
  // A horizontal sash puts the panes one above the other, where a link graph would have no two
  // sides to join.
  if (comparison && m_coordinator && m_coordinator->draws_graphs()) {
    show_container(wxS("ID_LINK_GRAPH_01"), !stacked);
    show_container(wxS("ID_LINK_GRAPH_02"), !stacked);
  }
  if (m_coordinator) {
    // Paired with thaw_views near the end, so the views don't paint the arrangements in between; a
    // return added between the two would leave them frozen.
    m_coordinator->freeze_views();
    if (comparison) m_coordinator->set_stacked_layout(stacked);
  }
  wxWindow* ancestor = pane_panel(QxSlot::kAncestor);
  if (three && second && third && ancestor) {
    // 3. The ancestor back after the right pane.
    second->SetSashProportion(QxPageLayout::panes_split_proportion(true));
    // The remembered state and the splitter's own must both say the ancestor is out, so a call for
    // the mode already shown does not split again.
    if (!m_ancestor_shown && !third->IsSplit()) {
      // After Unsplit the window that remains is the splitter's first, whichever side was removed;
      // here that is the right pane.
      wxWindow* remaining = third->GetWindow1();
      // Unsplit hid the window it removed, so it has to be shown before it is split in again.
      ancestor->Show();
      if (stacked)
        third->SplitHorizontally(remaining, ancestor);
      else
        third->SplitVertically(remaining, ancestor);
    }
    third->SetSashProportion(kHalf);
  } else if (!three && m_ancestor_shown && third && ancestor) {
    // 4. The ancestor out, wherever it stands.
    if (third->IsSplit()) third->Unsplit(ancestor);
    if (second) second->SetSashProportion(QxPageLayout::panes_split_proportion(false));
  }
  // 5. The sashes.
  update_sashes(kind);
  // 6. The result page, the graphs, the coordinator.
  show_output_page(xrc_id("fnMergeFile3Pane"), merge);
  connect_graphs(three);
  if (m_coordinator) {
    m_coordinator->set_three_pane_layout(three);
    m_coordinator->thaw_views();
  }
  // Changed last, because the steps above compare the wanted state with the one shown so far.
  m_ancestor_shown = three;
}

void QxBivaneTextFrame::update_sashes(int32_t kind) {
  if (!QxDocumentKind::is_comparison(kind)) return;
  // Fixed panes take the sash away from the user; UpdateSize then lets the splitter lay itself out
  // with the new sash state.
  const bool fixed = m_coordinator && m_coordinator->has_fixed_panes();
  for (int32_t number : {2, 3})
    if (wxProportionalSplitterWindow* each = splitter(number)) {
      each->SetSashInvisible(fixed);
      each->UpdateSize();
    }
}

// horizontal means a horizontal sash, so true stacks the panes. Only splitters 2 and 3 turn; the
// output notebook stays below the panes in either case.
void QxBivaneTextFrame::set_orientation(bool horizontal) {
  if (m_document && m_coordinator && m_coordinator->draws_graphs()) {
    show_container(wxS("ID_LINK_GRAPH_01"), !horizontal);
    show_container(wxS("ID_LINK_GRAPH_02"), !horizontal);
  }
  const wxSplitMode mode = horizontal ? wxSPLIT_HORIZONTAL : wxSPLIT_VERTICAL;
  for (int32_t number : {2, 3})
    if (wxProportionalSplitterWindow* each = splitter(number)) each->SetSplitMode(mode);
  // The proportions are set again after the turn, since they now apply to height instead of width,
  // or the reverse. The output's share depends on the orientation as well as on the ancestor.
  if (auto* third = splitter(3)) third->SetSashProportion(kHalf);
  if (auto* first = splitter(1)) first->SetSashProportion(QxPageLayout::output_split_proportion(horizontal, m_ancestor_shown));
  if (auto* second = splitter(2)) second->SetSashProportion(QxPageLayout::panes_split_proportion(m_ancestor_shown));
  update_sashes(m_kind);
  if (QxDocumentKind::is_comparison(m_kind) && m_coordinator) m_coordinator->set_stacked_layout(horizontal);
}

// Shows or hides one tab, then splits the notebook in or out as a whole. With result and logs
// shown, hiding the result leaves the logs and the split; hiding the logs too removes the notebook
// from view.
void QxBivaneTextFrame::show_output_page(int id, bool show) {
  if (!m_output_notebook) return;
  m_output_notebook->ShowPage(id, show);
  wxProportionalSplitterWindow* first = splitter(1);
  if (!first) return;
  const bool visible = m_output_notebook->get_shown_page_count() > 0;
  if (visible && !first->IsSplit()) {
    // Back under the panes.
    wxProportionalSplitterWindow* second = splitter(2);
    const bool stacked = second && second->GetSplitMode() == wxSPLIT_HORIZONTAL;
    // Unsplit hid the notebook when its last page went, so it is shown before the split.
    m_output_notebook->Show();
    first->SplitHorizontally(first->GetWindow1(), m_output_notebook);
    first->SetSashProportion(QxPageLayout::output_split_proportion(stacked, m_ancestor_shown));
  } else if (!visible && first->IsSplit()) {
    first->Unsplit(m_output_notebook);
  }
}

bool QxBivaneTextFrame::is_output_shown() const {
  // The splitter says it: the notebook is shown exactly while split in.
  wxProportionalSplitterWindow* first = splitter(1);
  return first && first->IsSplit() && first->GetWindow2() == m_output_notebook;
}

// Passes the shared display options on to the coordinator and the graphs. Does nothing until
// document, coordinator and options are all there.
void QxBivaneTextFrame::apply_display_options() {
  if (!m_document || !m_coordinator) return;
  SQxBivaneAllDocumentsOptions* options = m_document->get_all_documents_options();
  if (!options) return;
  m_coordinator->apply_options(options);
  for (QxDiffGraphFrame* graph : m_graph_list) {
    graph->set_colours(wx_colour(options->display.linking_line_colour), wx_colour(options->display.changed_text_background),
                       wx_colour(options->display.deleted_text_background),
                       wx_colour(options->display.inserted_text_background));
    graph->Refresh();
  }
}

void QxBivaneTextFrame::refresh_views() {
  if (m_main_frame) m_main_frame->refresh();
  for (QxDiffGraphFrame* graph : m_graph_list) graph->Refresh();
  if (m_coordinator) m_coordinator->request_refresh();
}

// The slots visible to the user, in screen order, with the result last. Empty without a document.
std::vector<int32_t> QxBivaneTextFrame::shown_slots() const {
  std::vector<int32_t> slots;
  if (!m_document) return slots;
  // A single-source page uses slot 0 alone, and the splitters need not be asked.
  if (QxDocumentKind::is_single_source(m_kind)) {
    if (m_panes[0]) slots.push_back(0);
    return slots;
  }
  // Left to right: the order the splitters give the pane panels.
  std::vector<std::pair<int, int32_t>> placed;
  for (int32_t slot : {QxSlot::kLeft, QxSlot::kAncestor, QxSlot::kRight}) {
    wxWindow* panel = pane_panel(slot);
    if (!m_panes[slot] || !panel || !panel->IsShown()) continue;
    // An ancestor that set_display_mode has taken out is left out here too.
    if (slot == QxSlot::kAncestor && !m_ancestor_shown) continue;
    const wxPoint at = panel->GetScreenPosition();
    // Neighbouring panes share one coordinate, so the sum orders them in both orientations: side
    // by side at (0,100) and (400,100) gives 100 and 500, stacked at (0,100) and (0,400) gives 100
    // and 400.
    placed.emplace_back(at.x + at.y, slot);
  }
  std::sort(placed.begin(), placed.end());
  for (const auto& [position, slot] : placed) slots.push_back(slot);
  // The result lies in the notebook and not among the panes, so it counts if its tab is shown and
  // is added after the sort.
  if (m_panes[kResultSlot] && m_output_notebook && m_output_notebook->is_page_shown(xrc_id("fnMergeFile3Pane")))
    slots.push_back(kResultSlot);
  return slots;
}

// --- detaching ---------------------------------------------------------------------------------

void QxBivaneTextFrame::detach_document(int32_t new_kind) {
  // No layout was built, or it is already gone: there are just the coordinator and the document to
  // let go. This also makes a second call harmless.
  if (!m_main_panel) {
    if (m_coordinator) {
      delete m_coordinator;
      m_coordinator = nullptr;
    }
    m_document.reset();
    return;
  }
  // 1. The coordinator (its panes' records go with it).
  stop_watching();
  if (m_coordinator) {
    // The page owns the coordinator and deletes it while the viewer windows and graphs it works
    // with still exist.
    delete m_coordinator;
    m_coordinator = nullptr;
  }
  // 2. The layout stays within one family.
  const int32_t old_kind = m_document ? m_document->kind() : 0;
  // Within one family the panel, splitters and notebook stay. The viewers, buttons, toggles and
  // graphs put into them are destroyed, so that create_pane and create_graphs can make new ones.
  if (QxPageLayout::same_family(old_kind, new_kind)) {
    for (QxDiffGraphFrame* graph : m_graph_list) graph->Destroy();
    for (int32_t slot = 0; slot < 4; ++slot) {
      for (wxWindow* window : {m_viewer_windows[slot], static_cast<wxWindow*>(m_browse_buttons[slot]),
                               static_cast<wxWindow*>(m_result_toggles[slot])})
        if (window) window->Destroy();
    }
  } else {
    // Destroying the panel takes its children along, so the controls need no destruction of their
    // own. The page's sizer goes as well, because choose_layout sets a new one.
    m_main_panel->Destroy();
    m_main_panel = nullptr;
    m_output_notebook = nullptr;
    SetSizer(nullptr);
  }
  for (int32_t slot = 0; slot < 4; ++slot) {
    m_viewer_windows[slot] = nullptr;
    m_panes[slot] = nullptr;
    m_browse_buttons[slot] = nullptr;
    m_result_toggles[slot] = nullptr;
    // In a kept panel the field itself lives on, and attach_source_field finds it again; the
    // pointer is cleared so that nothing uses it in between.
    m_fields[slot] = nullptr;
  }
  // 3. The graphs.
  for (QxDiffGraphFrame*& graph : m_graphs) graph = nullptr;
  m_graph_list.clear();
  // Released last, after the coordinator and the windows that showed it.
  m_document.reset();
}

int32_t QxBivaneTextFrame::request_close(SVqUserSettings* answers) {
  if (!m_document) return QEL_OK;
  // The page's coordinator asks the questions, over the page.
  if (QxBivaneAppServices* application = QxBivaneAppServices::get_instance())
    (void)application->record_closed_document(m_document.get());
  // Takes the coordinator's place when there is none, so query_close gets an interface in either
  // case.
  VqNoUserInterface silent;
  VqUserInterface* ui = m_coordinator ? static_cast<VqUserInterface*>(m_coordinator) : &silent;
  const QelSavedError result = m_document->query_close(answers, ui, false);
  // Errors pass through with their own code; every other outcome becomes QEL_OK, so callers have
  // one success value to compare with.
  return qel_is_error(result.code()) ? result.code() : QEL_OK;
}

wxString QxBivaneTextFrame::get_title(bool long_form) const {
  if (!m_document) return wxString();
  // A modified document gives "name *". For an unmodified one the separating space is left at the
  // end, and Trim removes it.
  wxString title = get_document_name(long_form).to_wx_string() + wxS(" ") + (m_document->is_modified() ? wxS("*") : wxS(""));
  return title.Trim(true).Trim(false);
}

// Without a document the name stays empty.
QelDescStr QxBivaneTextFrame::get_document_name(bool long_form) const {
  QelDescStr name;
  if (m_document) m_document->get_default_name(name, long_form, 0);
  return name;
}

QelDescStr QxBivaneTextFrame::get_options_menu_name() const {
  return m_document ? m_document->get_options_menu_name() : QelDescStr();
}

void QxBivaneTextFrame::show_document_type() {
  if (m_main_frame) m_main_frame->on_document_type_changed(this);
}

void QxBivaneTextFrame::show_help(int32_t section) {
  if (QxBivaneAppServices* application = QxBivaneAppServices::get_instance())
    (void)application->display_help_section(section);
}

// Null for a window of another class, and for a null window.
QxBivaneTextFrame* qx_text_page_of(wxWindow* window) { return dynamic_cast<QxBivaneTextFrame*>(window); }

// Null both for other windows and for a text page that has no document yet, so callers need a
// single check.
const QxBivaneDocumentType* qx_text_page_type(wxWindow* page) {
  QxBivaneTextFrame* text_page = qx_text_page_of(page);
  return text_page && text_page->document() ? text_page->document()->get_document_type() : nullptr;
}
