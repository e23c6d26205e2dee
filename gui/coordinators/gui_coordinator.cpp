/*
 * Connects a document to the viewers of up to four panes and carries calls between them, the
 * page's listeners and the main window. Per-pane work loops over roles 0 to 3 and reaches each
 * viewer through the subclass's view(), so a pane without a viewer is skipped. Navigation asks the
 * subclass for a group and hands it to show_group; scrolling goes through the PaneSync adapter to
 * the shared scroll rule, and the resulting positions are stored in the pane records. The
 * constructor starts watching the document, and the destructor cuts the script objects loose
 * before it releases the document.
 */
#include "gui/coordinators/gui_coordinator.h"

#include <algorithm>

#include <wx/accel.h>
#include <wx/datetime.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/window.h>

#include <atomic>

#include "app/app_coordinator_rules.h"
#include "app/app_tml_markup.h"
#include "documents/doc_document_type.h"
#include "documents/doc_kind.h"
#include "gui/coordinators/gui_viewer.h"
#include "gui/widgets/gui_status_bar.h"
#include "script/qel_runtime.h"

wxDEFINE_EVENT(QX_EVT_DEFERRED_REFRESH, wxCommandEvent);
// Only wxEvtHandler is named to the wxWidgets class information as the base; the interface bases
// stay outside it. Abstract, because the class cannot be created by name.
wxIMPLEMENT_ABSTRACT_CLASS(QxDiffCoordinator, wxEvtHandler);

namespace {

// Null until a hook is set, and update_accelerators does nothing while it is null.
std::atomic<QxAcceleratorUpdateHook> g_accelerator_hook{nullptr};

// The panes as the scroll rule sees them: the coordinator's viewers.
class PaneSync final : public IQxPaneSync {
 public:
  explicit PaneSync(QxDiffCoordinator& coordinator) : m_coordinator(coordinator) {}
  // The one query here that accepts a pane without a viewer. The others dereference the viewer
  // unchecked, so they may be called only for a pane for which this returned true.
  bool has_viewer(int32_t pane) override { return viewer(pane) != nullptr; }
  SQxScrollPosition scroll_position(int32_t pane) override { return viewer(pane)->get_scroll_position(); }
  int64_t current_display_line(int32_t pane) override { return viewer(pane)->get_current_display_line(); }
  int64_t lines_on_screen(int32_t pane) override { return viewer(pane)->get_lines_on_screen(); }
  void map_position(int32_t pane, int64_t position, int64_t out[4]) override {
    m_coordinator.map_position(pane, position, out);
  }
  bool panes_share_positions(int32_t a, int32_t b) override { return m_coordinator.panes_share_positions(a, b); }
  // The pane's own scroll synchronisation is off while it is moved, so that this move does not
  // count as one to be followed by the other panes. It is switched on afterwards whatever its
  // state was before.
  void move_pane(int32_t pane, const SQxScrollPosition& target) override {
    QxDiffViewer* moved = viewer(pane);
    moved->set_scroll_sync(false);
    moved->set_scroll_position(target);
    moved->set_scroll_sync(true);
  }

 private:
  QxDiffViewer* viewer(int32_t pane) const { return m_coordinator.view(pane).viewer; }
  QxDiffCoordinator& m_coordinator;
};

// Every item of the menu and its sub-menus by command identifier.
void collect_items(wxMenu* menu, std::multimap<int32_t, wxMenuItem*>& items) {
  // An item that opens a sub-menu is not collected itself, only what lies below it. Being a
  // multimap, the result keeps every item when the same identifier occurs in several places.
  for (wxMenuItem* item : menu->GetMenuItems()) {
    if (wxMenu* sub = item->GetSubMenu())
      collect_items(sub, items);
    else if (!item->IsSeparator())
      items.emplace(item->GetId(), item);
  }
}

}  // namespace

QxAcceleratorUpdateHook qx_set_accelerator_update_hook(QxAcceleratorUpdateHook hook) noexcept {
  // The swap is a single atomic step, so the caller gets exactly the hook that was in force and
  // can put it back later.
  return g_accelerator_hook.exchange(hook);
}

QxDiffCoordinator::Scripter::~Scripter() {
  // The pointer is null when the coordinator went first and called forget_coordinator, so either
  // side may be destroyed before the other.
  if (m_coordinator) m_coordinator->m_script_object = nullptr;
}

QxDiffCoordinator::QxDiffCoordinator(QxFrame* frame, QelSmartPtr<QxBivaneDocument> document)
    : m_frame(frame), m_document(document), m_document_watch(static_cast<IQelWatcher*>(this)) {
  Bind(QX_EVT_DEFERRED_REFRESH, &QxDiffCoordinator::on_deferred_refresh, this);
  // The watch is attached only when there is a document; without one the coordinator still works,
  // and the operations that need a document test for it.
  if (m_document) m_document->add_watcher(&m_document_watch, static_cast<QxDocument*>(m_document.get()));
}

QxDiffCoordinator::~QxDiffCoordinator() {
  // The script objects may outlive the coordinator, so their pointers back to it are cleared while
  // it is still whole.
  if (m_script_object) m_script_object->forget_coordinator();
  if (m_views_object) m_views_object->forget_coordinator();
  // For good: nothing the document logs while it lets go goes anywhere.
  suspend_logging(true);
  if (m_document) {
    // The document is told first, while the reference still keeps it alive, and only then is that
    // reference dropped.
    m_document->detach_coordinator(this);
    m_document.reset();
  }
  // The watch may be unattached here, for example when there never was a document, hence the test.
  if (m_document_watch.is_attached()) m_document_watch.detach();
  m_listeners.clear();
}

// --- the document's notifications ---------------------------------------------------------------

void QxDiffCoordinator::notify(int32_t code, int32_t value) {
  // Other codes are ignored. A value of 1, or any other non-zero value, reaches the listeners as
  // modified, 0 as not modified.
  if (code == QX_COORDINATOR_MODIFIED) notify_document_state(0, value != 0);
}

int32_t QxDiffCoordinator::on_document_loaded(QxBivaneDocument* document) {
  load_views(document);
  return 0;
}

// The window is looked up once, before loading, so that the same window is frozen and thawed even
// if loading changes which viewer is the first shown. It must therefore survive the load.
int32_t QxDiffCoordinator::reload_views_frozen(QxBivaneDocument* document) {
  QxDiffViewer* viewer = get_first_shown_viewer();
  wxWindow* window = viewer ? viewer->get_window() : nullptr;
  if (window) window->Freeze();
  const int32_t loaded = on_document_loaded(document);
  if (window && window->IsFrozen()) window->Thaw();
  return loaded;
}

// The viewers stay in place; only their state panels are brought up to date.
void QxDiffCoordinator::on_document_unloaded(QxBivaneDocument*) { update_state_views(); }

// --- panes ----------------------------------------------------------------------------------------

int32_t QxDiffCoordinator::document_kind() const { return m_document ? m_document->kind() : 0; }

bool QxDiffCoordinator::uses_pane(int32_t role) const { return m_document && m_document->is_pane_used(role); }

QxDiffViewer* QxDiffCoordinator::viewer_of(int32_t role) const {
  // Keeps roles outside 0 to 3 from reaching view(), so callers may pass an unchecked role.
  if (role < 0 || role > 3) return nullptr;
  return view(role).viewer;
}

void QxDiffCoordinator::add_ui_events(UiEvents* listener) {
  if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) m_listeners.push_back(listener);
}

void QxDiffCoordinator::remove_ui_events(UiEvents* listener) { m_listeners.remove(listener); }

// Not a pure query: when no used pane matches, the frame's current object is replaced, with null
// if no viewer is shown either. The test of current keeps a viewer that has no applicative object
// from matching a frame that has no current object.
QxDiffViewer* QxDiffCoordinator::get_focused_viewer() {
  IQxApplicativeObject* current = m_frame ? m_frame->current_object() : nullptr;
  for (int32_t role = 0; role < 4; ++role) {
    QxDiffViewer* viewer = viewer_of(role);
    if (viewer && current && viewer->get_applicative_object() == current && uses_pane(role)) return viewer;
  }
  QxDiffViewer* first = get_first_shown_viewer();
  if (m_frame) m_frame->set_current_object(first ? first->get_applicative_object() : nullptr);
  return first;
}

// The lowest role wins, so the left pane comes before the right one. IsShown looks at the window's
// own flag, so a pane in a hidden page still counts.
QxDiffViewer* QxDiffCoordinator::get_first_shown_viewer() {
  for (int32_t role = 0; role < 4; ++role) {
    QxDiffViewer* viewer = viewer_of(role);
    if (!viewer) continue;
    wxWindow* window = viewer->get_window();
    if (window && window->IsShown()) return viewer;
  }
  return nullptr;
}

QxDiffViewer* QxDiffCoordinator::get_viewer_of_window(wxWindow* window) {
  for (int32_t role = 0; role < 4; ++role) {
    QxDiffViewer* viewer = viewer_of(role);
    if (viewer && viewer->get_window() == window) return viewer;
  }
  return nullptr;
}

bool QxDiffCoordinator::handles_command(int32_t command) const {
  if (!m_document) return false;
  const QxBivaneDocumentType* type = m_document->get_document_type();
  // A document with a type is answered by that type alone; the common table is asked only when the
  // document has none.
  if (type) return type->has_command(command);
  return QxBivaneDocumentType::common_table().find(command) != nullptr;
}

// Three requests before the event is handled lead to one deferred_refresh: the first sets the flag
// and queues the event, the other two return at once.
void QxDiffCoordinator::request_refresh() {
  if (m_refresh_pending) return;
  m_refresh_pending = true;
  wxCommandEvent* event = new wxCommandEvent(QX_EVT_DEFERRED_REFRESH, 0);
  // QueueEvent takes ownership of the event, so it is not deleted here.
  QueueEvent(event);
}

void QxDiffCoordinator::on_deferred_refresh(wxCommandEvent&) {
  // Cleared before the refresh runs, so that a request made during it queues a new event instead
  // of being lost.
  m_refresh_pending = false;
  deferred_refresh();
}

// The loop stands on the listener's own list node during the call, so a listener must not remove
// itself from within it. The same holds for the other notification loops.
void QxDiffCoordinator::notify_views_scrolled() {
  for (UiEvents* listener : m_listeners) listener->views_scrolled();
}

void QxDiffCoordinator::notify_document_state(int32_t, bool modified) {
  for (UiEvents* listener : m_listeners) listener->document_state_changed(modified);
}

void QxDiffCoordinator::sync_from_focused_pane() {
  if (QxDiffViewer* viewer = get_focused_viewer()) set_current_pane(viewer->get_pane_index());
}

bool QxDiffCoordinator::go_to_group_from_current(bool unresolved_only, bool conflicts_only, bool forward,
                                                 QxDiffViewer* viewer) {
  if (!viewer) return false;
  // The start must be in the unit the group search works in: an offset where uses_offsets() is
  // true, else a line.
  const int64_t start = uses_offsets() ? viewer->get_current_offset() : viewer->get_current_line();
  const int32_t kind = qx_navigation_kind(unresolved_only, conflicts_only);
  if (go_to_group(kind, forward, start, viewer)) return true;
  // Unresolved conflicts go round: the caret starts on the first one, so
  // stepping forward from there reaches it again after the last one.
  if (!unresolved_only) return false;
  // The wrap takes the first group when going forward and the last when going back. If there is no
  // such group at all, show_group gets an empty pointer and the answer is false.
  IQxDiffGroupPtr group;
  if (forward)
    first_group(group, viewer->get_pane_index(), kind);
  else
    last_group(group, viewer->get_pane_index(), kind);
  return show_group(group, viewer);
}

// Without a viewer for the pane the four outputs are left untouched, so the caller must give them
// initial values.
void QxDiffCoordinator::get_group_extent(int32_t pane, IQxDiffGroup* group, int64_t& top, int64_t& height,
                                         int64_t& top_visible, int64_t& bottom_visible) {
  if (QxDiffViewer* viewer = viewer_of(pane))
    viewer->get_group_extent(pane, group, top, height, top_visible, bottom_visible);
}

void QxDiffCoordinator::show_help() {
  QxDiffViewer* viewer = get_focused_viewer();
  if (!viewer) viewer = get_first_shown_viewer();
  if (!viewer) return;
  // A document with a single source has a help topic of its own.
  const bool single = m_document && m_document->is_single_source();
  const SVqHelpReference topic = single ? viewer->get_single_source_help_topic() : viewer->get_help_topic();
  (void)display_help(topic);
}

void QxDiffCoordinator::update_accelerators(const std::multimap<int32_t, wxMenuItem*>& items,
                                            const std::vector<SAuiToolBarItemInToolBar>& tools,
                                            const QxMacroIdsByName* macro_names, wxWindow* target) {
  // Read once into a local, so that the pointer tested is the one called even if the hook is
  // exchanged in between.
  const QxAcceleratorUpdateHook hook = g_accelerator_hook.load();
  if (!hook) return;
  SQxAcceleratorUpdate update;
  update.items = &items;
  update.tools = &tools;
  // The dictionaries of the main window stay null without a main frame, and the type's stays null
  // without a typed document; the hook must accept both.
  if (QxMainFrame* main = m_frame ? m_frame->main_frame() : nullptr) {
    update.window_commands = main->window_commands();
    update.macro_commands = main->macro_commands();
  }
  if (const QxBivaneDocumentType* type = m_document ? m_document->get_document_type() : nullptr)
    update.type_commands = &type->get_table();
  update.common_commands = &QxBivaneDocumentType::common_table();
  update.macro_names = macro_names;
  wxAcceleratorTable table;
  // The table is asked for only when there is a window to receive it; otherwise only the shortcut
  // texts are of use. The update points to locals and to the caller's containers, so the hook must
  // not keep any of it.
  if (target) update.table = &table;
  try {
    hook(update);
  } catch (const QelError& error) {
    // A command-path boundary: the error is logged and the target keeps
    // its former table.
    log_error(QelSavedError(error), wxString(), wxDateTime::Now());
    return;
  }
  if (target) target->SetAcceleratorTable(table);
}

void QxDiffCoordinator::update_menu_shortcuts(wxMenu* menu) {
  if (!menu) return;
  std::multimap<int32_t, wxMenuItem*> items;
  collect_items(menu, items);
  update_accelerators(items, {}, nullptr, nullptr);
}

// Made again on the next call if the collector destroyed the earlier object, since its destructor
// sets m_script_object to null.
QxDiffCoordinator::Scripter* QxDiffCoordinator::get_script_object() {
  if (!m_script_object) m_script_object = create_scripter();
  return m_script_object;
}

// --- virtual operations with a base behaviour --------------------------------------------------

void QxDiffCoordinator::freeze_views() {
  for (int32_t role = 0; role < 4; ++role)
    if (QxDiffViewer* viewer = viewer_of(role))
      if (wxWindow* window = viewer->get_window()) window->Freeze();
}

void QxDiffCoordinator::thaw_views() {
  for (int32_t role = 0; role < 4; ++role)
    if (QxDiffViewer* viewer = viewer_of(role))
      if (wxWindow* window = viewer->get_window())
        if (window->IsFrozen()) window->Thaw();
}

void QxDiffCoordinator::page_hidden() {
  for (int32_t role = 0; role < 4; ++role)
    if (QxDiffViewer* viewer = viewer_of(role))
      if (viewer->get_window()) viewer->release_caches();
}

void QxDiffCoordinator::sync_scroll_from(int32_t pane) {
  if (pane < 0 || pane > 3 || !view(pane).viewer) return;
  // The scroll rule works on a plain array, while the positions live in the subclass's records.
  // They are copied out, changed by the rule and written back for all four roles, even when no
  // pane moved.
  SQxScrollPosition recorded[4];
  for (int32_t role = 0; role < 4; ++role) recorded[role] = view(role).position;
  PaneSync panes(*this);
  const bool moved = qx_sync_panes_from(panes, pane, document_kind(), recorded);
  for (int32_t role = 0; role < 4; ++role) view(role).position = recorded[role];
  if (moved) notify_views_scrolled();
}

// Listeners hear of the new current pane first, so any views_scrolled from the synchronisation
// reaches them after it.
void QxDiffCoordinator::set_current_pane(int32_t pane) {
  for (UiEvents* listener : m_listeners) listener->current_pane_changed(pane);
  sync_scroll_from(pane);
}

// The start position is counted in the viewer's own pane, in offsets or lines as uses_offsets()
// says. No group in that direction gives false and leaves the viewer where it is.
bool QxDiffCoordinator::go_to_group(int32_t kind, bool forward, int64_t start, QxDiffViewer* viewer) {
  if (!viewer) return false;
  const int32_t pane = viewer->get_pane_index();
  IQxDiffGroupPtr group;
  if (forward)
    next_group(group, start, pane, kind);
  else
    previous_group(group, start, pane, kind);
  return show_group(group, viewer);
}

bool QxDiffCoordinator::show_group(IQxDiffGroupPtr& group, QxDiffViewer* viewer) {
  if (!group) return false;
  const int32_t pane = viewer->get_pane_index();
  int64_t position = 0;
  int64_t length = 0;
  (void)group->range_in(pane, position, length);
  group.reset();
  if (uses_offsets())
    viewer->go_to_offset(position, true);
  else
    viewer->go_to_line(position, true);
  return true;
}

void QxDiffCoordinator::update_state_views() {
  if (!m_document) return;
  for (int32_t role = 0; role < 4; ++role) {
    QxDiffViewer* viewer = viewer_of(role);
    if (!viewer || !m_document->is_pane_used(role)) continue;
    const bool set = m_document->is_source_set(role);
    QelSavedError result{QelError(QEL_OK)};
    // The result is asked for only when the source is set, and the content only when it is not. An
    // unset role that has content thus gives set, known and error as false and the last argument
    // as true.
    const bool known = set && m_document->get_source_result(role, result);
    const QxPaneState state =
        qx_pane_state(set, known, qel_is_error(result.code()), !set && m_document->has_source_content(role));
    switch (state) {
      case QxPaneState::error:
      case QxPaneState::content:
        // A result without error removes the panel and shows the content.
        viewer->show_error_view(state == QxPaneState::error ? result : QelSavedError(QelError(QEL_OK)),
                                SVqHelpReference());
        break;
      case QxPaneState::loading: viewer->show_loading_view(QelDescStr(), SVqHelpReference()); break;
      case QxPaneState::empty: viewer->show_empty_view(QelDescStr(), SVqHelpReference()); break;
    }
  }
}

// Panes of roles the document does not use keep their former options.
void QxDiffCoordinator::apply_options(SQxBivaneAllDocumentsOptions* options) {
  for (int32_t role = 0; role < 4; ++role)
    if (QxDiffViewer* viewer = viewer_of(role))
      if (uses_pane(role)) viewer->apply_options(options, m_stacked);
}

// The base knows no groups; clearing the vector keeps the caller from reading those of an earlier
// call.
void QxDiffCoordinator::collect_visible_groups(int32_t, std::vector<IQxDiffGroupPtr>& groups) { groups.clear(); }

void QxDiffCoordinator::collect_link_groups(int32_t, int32_t, std::vector<IQxDiffGroupPtr>& groups) { groups.clear(); }

// --- the user interface ------------------------------------------------------------------------

void QxDiffCoordinator::set_status(const wxString& text, bool markup) {
  QxMainFrame* main = m_frame ? m_frame->main_frame() : nullptr;
  // The cast gives null both without a bar and for a bar of another class, and the text is then
  // dropped.
  auto* bar = main ? dynamic_cast<VqStatusBar*>(main->status_bar()) : nullptr;
  if (!bar) return;
  if (!markup) {
    bar->SetFieldStatusText(text, 0);
    return;
  }
  // The text is escaped before the markup goes around it, so that a character such as < in a file
  // name is shown and not read as a tag.
  bar->SetFieldText(wxString::FromUTF8(kStatusMarkupStart) + qx_tml_escape(text) + wxString::FromUTF8(kStatusMarkupEnd),
                    0);
}

wxWindow* QxDiffCoordinator::get_parent_window() { return m_frame ? m_frame->page_window() : nullptr; }

IQxMainFrame* QxDiffCoordinator::get_frame() { return m_frame ? m_frame->main_frame() : nullptr; }

void QxDiffCoordinator::show_log_warning() {
  if (QxMainFrame* main = m_frame ? m_frame->main_frame() : nullptr) main->show_log_warning();
}

void QxDiffCoordinator::mark_references(QelInterpretRuntime& runtime) {
  // The coordinator holds the script object by plain pointer, so this mark is what tells the
  // collector that it is still in use.
  if (m_script_object) runtime.mark_object(m_script_object);
  if (m_document) runtime.mark_object(m_document.get());
  for (int32_t role = 0; role < 4; ++role)
    if (QxDiffViewer* viewer = viewer_of(role)) viewer->mark_references(runtime);
}
