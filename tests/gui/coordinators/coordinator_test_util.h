/*
 * Stands in for the document, frames and panes around a real QxDiffCoordinator, so that its base
 * class logic runs against state a test sets and reads back. PageTest builds the chain from the
 * outside in: window, main frame, page frame, document, coordinator, and then panes if add_panes
 * is called. Calls from the coordinator reach the doubles, which answer from public fields or note
 * the call in counters and vectors. The links between the doubles are mostly raw pointers, so the
 * coordinator has to go before what it points at.
 */
#pragma once
// The coordinators' test doubles: a document of any kind whose sources and
// load results the test sets, a page frame and main frame that record what
// reaches them, panes (panels) that record what the coordinator asks, a
// coordinator over four such panes with groups the test lists.
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/statusbr.h>
#include <wx/weakref.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_application_services.h"
#include "documents/doc_bivane_document.h"
#include "documents/test_doc_stubs.h"
#include "gui/coordinators/gui_coordinator.h"
#include "gui/coordinators/gui_viewer.h"
#include "gui_common/gui_test.h"
#include "options/records/options_source_description.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"

namespace coordinator_test {

class Document final : public TestDocumentStubs<QxBivaneDocument> {
 public:
  Document(QxApp* app, int32_t kind) : TestDocumentStubs(app, nullptr) { m_full.options.kind = kind; }
  // Called here rather than left to a base destructor because the overrides and fields of this
  // class are still alive at this point; once this body ends, virtual calls no longer reach them.
  ~Document() override { close_and_release(); }
  // Hands out the member itself, so whatever a caller changes through the reference stays in the
  // document and shows in later calls.
  SFullDocOptions& get_full_options() override { return m_full; }
  // Nothing is loaded this way: a test fills the document through the constructor's kind,
  // set_source_path and the public fields.
  QelSavedError initialise(QxApp*, const SOptions&, SSourceCachedInformation*, SQxBivaneAllDocumentsOptions*,
                           const SActivity&, uint32_t, uint32_t, VqUserInterface*) override {
    return unsupported();
  }
  QelSavedError get_content_object(int32_t, void*) override { return unsupported(); }
  QelSavedError set_source(int32_t, const SSourceDescription&, VqUserInterface*) override { return unsupported(); }
  bool describe_work_at_risk(SQxBivaneAllDocumentsOptions*, QelDescStr&) override { return false; }
  // Returns true even when the stored error is QEL_OK, so the code in the error tells success from
  // failure, not the return value. The slot indexes a four-element array unchecked and must be 0
  // to 3.
  bool get_source_error(int32_t slot, QelSavedError& error) override {
    error = errors[slot];
    return true;
  }
  void on_last_coordinator_detached() override { ++last_detached; }
  bool is_loaded() const override { return loaded; }
  bool is_folder_comparison() const override { return folder; }
  QxBivaneDocumentType* get_document_type() const override { return type; }
  // Reads the left source's file into slot_text (fails when fail_reload),
  // recording the check flag, the slot and the interface's work depth.
  QelSavedError reload_sources_mode(bool check, int32_t slot, VqUserInterface* ui) override;
  // Replaces the kind given to the constructor; the sources, the loaded flag and the folder flag
  // keep their values.
  void set_kind(int32_t kind) { m_full.options.kind = kind; }
  // A source of the role at a local path.
  void set_source_path(int32_t role, const char* path);
  // Drops only the URL; the other fields of the source description stay as they were.
  void clear_source(int32_t role) { m_full.options.source(role).url = nullptr; }

  QelSavedError errors[4] = {QelSavedError(QelError(QEL_OK)), QelSavedError(QelError(QEL_OK)),
                             QelSavedError(QelError(QEL_OK)), QelSavedError(QelError(QEL_OK))};
  int last_detached = 0;
  bool loaded = false;
  bool folder = false;
  QxBivaneDocumentType* type = nullptr;
  bool fail_reload = false;
  std::string paths[4];
  std::string slot_text;
  // One entry for a call of reload_sources_mode, kept in call order in the vector below.
  struct Reload {
    bool check;
    int32_t slot;
    int32_t depth;
  };
  std::vector<Reload> reloads;

 private:
  SFullDocOptions m_full;
};

// Holds the window without owning it, so the wxFrame must outlive this object. Requests to show or
// open documents succeed without doing anything.
class MainFrame final : public QxMainFrame {
 public:
  explicit MainFrame(wxFrame* window) : m_window(window) {}
  // Reports success but leaves the int32_t reference untouched, so a caller sees the value it
  // passed in.
  QelError show_document(QxBvDocument*, int32_t, int32_t&, void*) override { return QelError(QEL_OK); }
  void refresh() override {}
  wxWindow* window() override { return m_window; }
  QelError open_documents(const std::vector<QelSmartPtr<QxBivaneDocument>>&, QelSmartPtr<QxBivaneDocument>) override {
    return QelError(QEL_OK);
  }
  VqLogWindow* logs_pane() override { return nullptr; }
  wxWindow* selected_page() override { return nullptr; }
  VqUserInterface* selected_page_interface() override { return nullptr; }
  void show_log_warning() override { ++warnings; }
  bool has_single_empty_page() override { return false; }
  void open_comparison_dialog() override {}
  wxStatusBar* status_bar() override { return bar; }
  // The count is noted before the answer is given, so refused drops are recorded too: three URLs
  // with accept_drops false add 3 to the list and return false.
  bool drop_urls(const CQELList<QxUrlPtr>& urls) override {
    dropped.push_back(urls.count());
    return accept_drops;
  }
  const QxDocumentCommandTable* window_commands() override { return nullptr; }
  const QxDocumentCommandTable* macro_commands() override { return nullptr; }

  wxStatusBar* bar = nullptr;
  int warnings = 0;
  std::vector<uint32_t> dropped;
  bool accept_drops = true;

 private:
  wxFrame* m_window;
};

// Plain values only, so a record remains valid after the source description it was taken from is
// gone.
struct PostedUpdate {
  int32_t role;
  bool output;
  bool forced;
  bool has_url;
};

// Both pointers are borrowed: the page window and the main frame must live as long as this frame
// is asked for them.
class Frame final : public QxFrame {
 public:
  Frame(wxWindow* page, MainFrame* main) : m_page(page), m_main(main) {}
  ~Frame() override = default;
  wxWindow* page_window() override { return m_page; }
  QxMainFrame* main_frame() override { return m_main; }
  void post_source_update(int32_t role, const SSourceDescription& source, bool forced) override;
  // Records the role with the first file the clipboard holds.
  QelError fill_from_clipboard(int32_t role) override;

  std::vector<PostedUpdate> updates;
  std::vector<std::pair<int32_t, std::string>> clipboard_fills;

 private:
  wxWindow* m_page;
  MainFrame* m_main;
};

// Declared ahead because Pane stores a pointer to it. Pane::get_coordinator has to be defined
// after the full class, since converting to the base pointer needs the complete type.
class Coordinator;

// A pane: a panel that scrolls by numbers.
class Pane final : public wxPanel, public QelWatchableForward<QxDiffViewer> {
 public:
  Pane(wxWindow* parent, Coordinator* coordinator, int32_t role, const wxPoint& at, const wxSize& size);
  // Runs before the pane's members and its wxPanel base are destroyed, while the object is still
  // whole.
  ~Pane() override { release_watchers(); }

  // --- what the coordinator asks ---
  int32_t get_pane_index() override { return m_role; }
  QxDiffCoordinator* get_coordinator() override;
  IQxApplicativeObject* get_applicative_object() override { return this; }
  // The flag is sticky: one move made while sync is on sets it, and later moves with sync off do
  // not clear it. Since sync starts true, a move before set_scroll_sync(false) counts as well.
  void set_scroll_position(const SQxScrollPosition& to) override {
    if (sync) moved_while_synchronised = true;
    position = to;
    ++moves;
  }
  SQxScrollPosition get_scroll_position() override { return position; }
  int64_t get_line_count() override { return 1000; }
  int64_t get_lines_on_screen() override { return lines; }
  void set_scroll_sync(bool on) override { sync = on; }
  bool is_scroll_sync() override { return sync; }
  void mark_insertion_point(int64_t) override {}
  void on_document_loaded(bool) override {}
  wxWindow* get_window() override { return this; }
  // The window the state panel goes on: the pane itself, or a window of
  // its own the test may destroy first (null once gone).
  wxWindow* get_event_window(int, int) override { return own_event_window ? event_window.get() : this; }
  bool own_event_window = false;
  // A weak reference empties itself when the window is destroyed, so get_event_window returns null
  // instead of a dangling pointer.
  wxWeakRef<wxWindow> event_window;
  void clear_content() override {}
  void get_group_extent(int32_t, IQxDiffGroup*, int64_t&, int64_t&, int64_t&, int64_t&) override {}
  int64_t get_current_line() override { return caret; }
  // Records the request only; caret is not moved, so get_current_line keeps returning what the
  // test set.
  void go_to_line(int64_t line, bool centred) override {
    went_to = line;
    went_centred = centred;
  }
  void undo() override {}
  void redo() override {}
  void copy() override {}
  void cut() override {}
  void paste() override { ++pastes; }
  void select_all() override {}
  void collapse_selection() override {}
  bool can_undo() override { return false; }
  bool can_redo() override { return false; }
  bool is_selection_empty() override { return selection_empty; }
  bool can_paste() override { return pasteable; }
  bool can_cut() override { return false; }
  void get_selected_text(QelDescStr&) override {}
  bool can_find(int32_t, uint32_t) override { return false; }
  void toggle_bookmark(int64_t) override {}
  void next_bookmark(int64_t) override {}
  void previous_bookmark(int64_t) override {}
  void clear_bookmarks() override {}
  void focus_at(IQxDiffGroup* group) override;
  STextSpan get_text_extent() override { return span; }
  SVqHelpReference get_help_topic() override { return own_topic ? QxDiffViewer::get_help_topic() : SVqHelpReference(); }
  void show_content(bool hide) override { content_hidden.push_back(hide); }
  void release_caches() override { ++releases; }
  // Keeps the pointer, not a copy: reading the options later shows their state at that time, and
  // they must still exist then.
  void apply_options(SQxBivaneAllDocumentsOptions* options, bool stacked) override {
    applied.push_back({options, stacked});
  }
  int releases = 0;
  std::vector<std::pair<SQxBivaneAllDocumentsOptions*, bool>> applied;
  // Recorded instead of shown while record_popups is set.
  void popup_contextual_menu(const wxPoint& point) override {
    if (!record_popups) return QxDiffViewer::popup_contextual_menu(point);
    popups.push_back(point);
  }
  bool record_popups = false;
  // A pane's own entry (7305) ahead of what the base adds.
  wxMenu* build_contextual_menu(wxMenu* menu, QelWxScriptingPopupHelper*& popup) override {
    // A null menu is replaced before the base is called, so the base is handed the menu that
    // already holds the entry. With own_entry false the argument passes through unchanged, null
    // included.
    if (own_entry) {
      if (!menu) menu = new wxMenu;
      menu->Append(7305, wxS("Own entry"));
    }
    return QxDiffViewer::build_contextual_menu(menu, popup);
  }
  bool own_entry = false;
  std::vector<wxPoint> popups;
  // A plain script object when the test gives a runtime.
  Scripter* create_scripter() override;

  QelInterpretRuntime* runtime = nullptr;
  int pastes = 0;
  bool selection_empty = true;
  bool pasteable = false;
  SQxScrollPosition position{0, 0};
  int64_t lines = 10;
  int64_t caret = -100;
  bool sync = true;
  bool moved_while_synchronised = false;
  int moves = 0;
  // Stays -2 until go_to_line is called.
  int64_t went_to = -2;
  bool went_centred = false;
  STextSpan span{20, 200};
  bool own_topic = true;
  std::vector<bool> content_hidden;
  // Not owned by the pane, and null until a test sets it.
  std::vector<std::string>* events = nullptr;
  // focus_at closes the pane's palette (as a pane may when it scrolls).
  bool close_palette_on_focus = false;

 private:
  Coordinator* m_coordinator;
  int32_t m_role;
};

// A group at one line of every pane.
class Group final : public IQxDiffGroup {
 public:
  // The line is the same in whichever pane is asked about, with a length of 1. The level serves as
  // the group's kind when the coordinator below searches.
  Group(int64_t line, int32_t group_level) : m_line(line), m_level(group_level) {}
  bool range_in(int32_t, int64_t& start, int64_t& length) const override {
    start = m_line;
    length = 1;
    return true;
  }
  int32_t relation(int32_t, int32_t) const override { return 2; }
  int32_t level() const override { return m_level; }
  // Compares by value, so two separate objects with the same line and level are equal; a group of
  // another class is not, because the cast gives null.
  bool equals(const IQxDiffGroup& other) const override {
    auto* group = dynamic_cast<const Group*>(&other);
    return group && group->m_line == m_line && group->m_level == m_level;
  }

 private:
  int64_t m_line;
  int32_t m_level;
};

class Coordinator final : public QxDiffCoordinator {
 public:
  // The back pointers are set here, before any pane exists; set_viewer later fills in only the
  // viewer and the role.
  Coordinator(QxFrame* frame, QelSmartPtr<QxBivaneDocument> document) : QxDiffCoordinator(frame, document) {
    for (int32_t role = 0; role < 4; ++role) m_views[role].coordinator = this;
  }
  ~Coordinator() override = default;
  // Passing null empties the slot and sets its role to 5, outside the valid indexes 0 to 3. The
  // role argument itself is not checked.
  void set_viewer(int32_t role, QxDiffViewer* viewer) {
    m_views[role].viewer = viewer;
    m_views[role].role = viewer ? role : 5;
  }

  void reset_views() override {
    for (SView& v : m_views) v.reset();
  }
  void rebuild_views() override {}
  void notify_views_loaded() override {}
  // Treats the panes as perfectly aligned: position 12 in whichever pane gives 12, 12, 12, 12.
  void map_position(int32_t, int64_t position, int64_t out[4]) override {
    for (int i = 0; i < 4; ++i) out[i] = position;
  }
  bool panes_share_positions(int32_t, int32_t) override { return share; }
  bool has_resolved_groups() override { return resolved; }
  void resolve_conflict_with_both(int32_t, int32_t) override {}
  void resolve_conflict(int32_t) override {}
  void unresolve_conflict() override {}
  // The frozen state is sampled inside the call because it may have changed by the time the load
  // returns. With no shown viewer, or one without a window, loaded_frozen becomes false.
  void load_views(QxBivaneDocument*) override {
    ++loads;
    QxDiffViewer* first = get_first_shown_viewer();
    loaded_frozen = first && first->get_window() && first->get_window()->IsFrozen();
  }
  void first_group(IQxDiffGroupPtr& group, int32_t pane, int32_t kind) override { next_group(group, -1, pane, kind); }
  // The first group of the kind (its level) after the position.
  void next_group(IQxDiffGroupPtr& group, int64_t position, int32_t pane, int32_t kind) override {
    group.reset();
    for (const IQxDiffGroupPtr& g : groups) {
      int64_t start = 0, length = 0;
      if (g->range_in(pane, start, length) && start > position && (kind == 0 || g->level() == kind)) {
        group = g;
        return;
      }
    }
  }
  void previous_group(IQxDiffGroupPtr& group, int64_t position, int32_t pane, int32_t kind) override {
    group.reset();
    for (const IQxDiffGroupPtr& g : groups) {
      int64_t start = 0, length = 0;
      if (g->range_in(pane, start, length) && start < position && (kind == 0 || g->level() == kind)) group = g;
    }
  }
  void last_group(IQxDiffGroupPtr& group, int32_t pane, int32_t kind) override {
    previous_group(group, INT64_MAX, pane, kind);
  }
  // Finds nothing whatever the position, even on a line where a listed group starts.
  void group_at(IQxDiffGroupPtr& group, int32_t, int64_t, int32_t, int32_t) override { group.reset(); }
  void deferred_refresh() override { ++refreshes; }
  const SView& view(int32_t pane) const override { return m_views[pane]; }
  SView& view(int32_t pane) override { return m_views[pane]; }
  // A plain script object when the test gives a runtime.
  Scripter* create_scripter() override {
    // Without a runtime the coordinator has no script object, and callers get null. Otherwise each
    // call makes a new one, attached before it is returned; no pointer to it is kept here.
    if (!runtime) return nullptr;
    auto* made = new Scripter(this);
    made->attach_to_runtime(*runtime, true);
    return made;
  }
  QelRefPtr<QxDiffVisualState> get_visual_state() override { return state; }
  // Stores the bare pointer without a reference, so the entry does not keep the state alive; it
  // can still be compared by identity.
  void apply_visual_state(QxDiffVisualState* given) override { applied.push_back(given); }

  QelInterpretRuntime* runtime = nullptr;
  bool share = false;
  bool resolved = true;
  int loads = 0;
  // Whether the first shown pane was frozen during the last load.
  bool loaded_frozen = false;
  int refreshes = 0;
  std::vector<IQxDiffGroupPtr> groups;
  QelRefPtr<QxDiffVisualState> state;
  std::vector<QxDiffVisualState*> applied;

 private:
  SView m_views[4];
};

// A page listener that counts.
class Listener final : public QxDiffCoordinator::UiEvents {
 public:
  void views_scrolled() override { ++scrolled; }
  void current_pane_changed(int32_t pane) override { panes.push_back(pane); }
  void document_state_changed(bool modified) override { states.push_back(modified); }
  int scrolled = 0;
  std::vector<int32_t> panes;
  std::vector<bool> states;
};

// The application services' interpreter, its script object made first.
inline QelInterpreterInstance* services_interpreter() {
  QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
  // Created only when absent, so repeated calls share one script object; it has to exist before
  // the interpreter is asked for.
  if (!services->get_script_object()) services->create_script_object();
  return services->get_script_interpreter();
}

// A page of a document of the kind in a shown frame of the client size:
// its main frame, its frame and its coordinator (not yet with panes).
class PageTest : public gui_test::GuiTest {
 protected:
  // Each object takes a pointer to one made before it, so the order is fixed. The coordinator is
  // not attached to the document yet; add_panes does that, and a test without panes must do it
  // itself if it needs it.
  void make_page(int32_t kind, const wxSize& client) {
    window = make_frame(client);
    main = std::make_unique<MainFrame>(window);
    page = std::make_unique<Frame>(window, main.get());
    document = new Document(QxBivaneAppServices::get_instance(), kind);
    coordinator = std::make_unique<Coordinator>(page.get(), document);
  }
  // The coordinator attached, four 200 x 400 panes in a row.
  void add_panes(Pane* (&panes)[4]) {
    document->attach_coordinator(coordinator.get());
    for (int32_t role = 0; role < 4; ++role) {
      // The window, as parent, deletes the panes, so nothing here does. Role 2, for example, sits
      // at x = 400, and the row fills 800 x 400 in total.
      panes[role] = new Pane(window, coordinator.get(), role, wxPoint(200 * role, 0), wxSize(200, 400));
      coordinator->set_viewer(role, panes[role]);
    }
  }
  void TearDown() override {
    // Destroyed before the base class cleans up, while the page frame and the document it was
    // given still exist.
    coordinator.reset();
    GuiTest::TearDown();
  }

  // Set by make_page and null before it. The members below are declared in dependency order, so
  // their destruction in reverse also removes the coordinator before the document, the page and
  // the main frame.
  wxFrame* window = nullptr;
  std::unique_ptr<MainFrame> main;
  std::unique_ptr<Frame> page;
  QelSmartPtr<Document> document;
  std::unique_ptr<Coordinator> coordinator;
};

}  // namespace coordinator_test
