/*
 * Gives the panes of a comparison page their common behaviour: a state panel for loading, empty
 * and error conditions, commands passed to the coordinator under the pane's index, a contextual
 * menu described by a script hook, and a floating palette of tools for a group. A tool click first
 * moves the pane to the group, then travels on as a menu command; a right click is queued to the
 * pane's window and opens the menu later. Panel, palette and script object all point back at the
 * viewer, so its destructor cuts those links. Sources dropped on a state panel become queued
 * updates or go to the main window.
 */
#include "gui/coordinators/gui_viewer.h"

#include <wx/app.h>
#include <wx/menu.h>
#include <wx/window.h>

#include <memory>

#include "app/app_application_services.h"
#include "app/app_common.h"
#include "app/app_coordinator_rules.h"
#include "documents/doc_document_type.h"
#include "documents/gui/doc_source_data_object.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_text_stream.h"
#include "gui/coordinators/gui_coordinator.h"
#include "gui/widgets/gui_script_popup.h"
#include "options/records/options_source_description.h"
#include "script/qel_evaluator.h"
#include "script/qel_gc.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_stack.h"

// Carried by a wxMouseEvent so that the click position travels with the request.
wxDEFINE_EVENT(QX_EVT_DEFERRED_CONTEXT_MENU, wxMouseEvent);

namespace {

QelDescStr tr(const char16_t* text) { return qel_translate(text, kBivaneTextDomain); }

QxBivaneAppServices* application() { return QxBivaneAppServices::get_instance(); }

QelInterpreterInstance* interpreter() {
  QxBivaneAppServices* app = application();
  return app ? app->get_script_interpreter() : nullptr;
}

// Order counts: the same tools in another sequence are a different palette and make show_fly_by()
// build a new one.
bool same_tools(const std::vector<VqFlyByMenu::SToolDescription>& a,
                const std::vector<VqFlyByMenu::SToolDescription>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].bitmap_resource != b[i].bitmap_resource || a[i].tooltip != b[i].tooltip)
      return false;
  return true;
}

// Two distinct group objects with equal content count as the same group, so a recomputed
// difference does not rebuild the palette. A null group matches only another null.
bool same_group(IQxDiffGroup* a, IQxDiffGroup* b) {
  if (a == b) return true;
  return a && b && a->equals(*b);
}

}  // namespace

// --- the viewer -----------------------------------------------------------------------------------

QxDiffViewer::Scripter::~Scripter() {
  // The collector may delete the script object before the viewer goes. Clearing the pointer lets
  // get_script_object() make a new one and keeps the viewer's destructor from touching a deleted
  // object.
  if (m_viewer) m_viewer->m_script_object = nullptr;
}

QxDiffViewer::QxDiffViewer() : m_catcher(this) {}

QxDiffViewer::~QxDiffViewer() {
  close_fly_by();
  if (m_script_object) m_script_object->forget_viewer();
  // The window tree deletes the panel; it must not call back here.
  if (VqStatePanel* panel = m_state_panel.get()) panel->detach_host();
  // The catcher is a member of the viewer, so a window that outlives the viewer would otherwise
  // deliver a queued menu request to a destroyed handler.
  if (m_catcher_window)
    m_catcher_window->Unbind(QX_EVT_DEFERRED_CONTEXT_MENU, &DeferredEventCatcher::on_deferred_menu, &m_catcher);
}

// The state panel covers the client area of the pane, in that window's own coordinates. Without a
// window the rectangle is empty.
void QxDiffViewer::get_placement(int, VqStatePanel*, wxRect& out) {
  wxWindow* window = get_event_window(-1, 0);
  out = window ? wxRect(wxPoint(0, 0), window->GetClientSize()) : wxRect();
}

wxWindow* QxDiffViewer::get_focus_window(int, VqStatePanel*) { return get_focus_window(); }

wxRect QxDiffViewer::get_window_rect(int a, int b, wxRect& out) {
  wxWindow* window = get_event_window(a, b);
  out = window ? wxRect(wxPoint(0, 0), window->GetSize()) : wxRect();
  return out;
}

// Takes the text to span the full width of the window. The palette's horizontal anchor is computed
// from this span.
QxDiffViewer::STextSpan QxDiffViewer::get_text_extent() {
  wxWindow* window = get_window();
  return STextSpan{0, window ? window->GetSize().GetWidth() : 0};
}

SVqHelpReference QxDiffViewer::get_help_topic() {
  SVqHelpReference topic;
  topic.section = 0;
  return topic;
}

// The qualified call is bound to this class, so an override of get_help_topic() in a subclass does
// not change this answer.
SVqHelpReference QxDiffViewer::get_single_source_help_topic() { return QxDiffViewer::get_help_topic(); }

// --- the state views --------------------------------------------------------------------------------

void QxDiffViewer::show_state(int32_t kinds, const QelDescStr& message, const SVqHelpReference& help,
                              const wxString& art, const wxString& animation) {
  // One panel serves successive states: it is created on first need and afterwards only given new
  // contents. Without a parent window the request is dropped.
  VqStatePanel* panel = m_state_panel.get();
  if (!panel) {
    wxWindow* parent = get_event_window(-1, 0);
    if (!parent) return;
    panel = new VqStatePanel(parent, wxID_ANY, this, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    m_state_panel = panel;
    QxDiffCoordinator* coordinator = get_coordinator();
    // The panel owns its drop target. With a null frame or coordinator the target is still
    // installed, but take_data() refuses whatever is dropped.
    panel->SetDropTarget(
        new SourceFileOrContentDropTarget(coordinator ? coordinator->frame() : nullptr, coordinator, get_pane_index()));
  }
  SVqHelpReference topic = help;
  // The caller's topic goes before the pane's own. The parts shown are then adjusted to whether
  // any topic was found, so this must come before set_state().
  if (!topic.is_set()) topic = get_help_topic();
  kinds = qx_state_parts_with_help(kinds, topic.is_set());
  panel->set_state(kinds, message, tr(u"Help"), topic, art, animation);
  panel->Show(true);
  panel->Refresh(true);
  // The argument tells that a state panel is up: true here, false in show_error_view() once the
  // panel is removed.
  show_content(true);
}

void QxDiffViewer::show_loading_view(const QelDescStr& message, const SVqHelpReference& help) {
  const QelDescStr text = message.is_empty() ? tr(kQxLoadingText) : qel_translate_desc(message, kBivaneTextDomain);
  QxBivaneAppServices* app = application();
  // The animation is a file under the resources location, so without the application services the
  // path stays empty and the art name is all the panel gets.
  const wxString animation =
      app ? app->get_resources_location().to_wx_string() + wxString::FromUTF8(kQxProgressAnimation) : wxString();
  show_state(kQxStateLoadingParts, text, help, wxS("wxART_MISSING_IMAGE"), animation);
}

void QxDiffViewer::show_empty_view(const QelDescStr& message, const SVqHelpReference& help) {
  const QelDescStr text = message.is_empty() ? tr(kQxEmptyViewText) : qel_translate_desc(message, kBivaneTextDomain);
  show_state(kQxStateEmptyParts, text, help, wxS("wxART_INFORMATION"), wxString());
}

void QxDiffViewer::show_error_view(const QelSavedError& result, const SVqHelpReference& help) {
  // A result that is no error is how a state view is taken down, whichever kind it was. With no
  // panel up there is nothing to do.
  if (!qel_is_error(result.code())) {
    VqStatePanel* panel = m_state_panel.get();
    if (!panel) return;
    // The link is cleared before the panel is destroyed, so the next show_state() builds a new
    // panel instead of reusing this one.
    m_state_panel = nullptr;
    panel->Destroy();
    show_content(false);
    return;
  }
  QelDescStr text;
  tr(kQxErrorViewText).parameterize_args(text, 1, result.get_message());
  show_state(kQxStateErrorParts, text, help, wxS("wxART_ERROR"), wxString());
}

// --- the command target -----------------------------------------------------------------------------

QelVariant QxDiffViewer::execute(int32_t command) {
  QxDiffCoordinator* coordinator = get_coordinator();
  // The pane index goes along because the coordinator serves several panes and has to know which
  // one the command is meant for.
  if (coordinator) return coordinator->execute_command(get_pane_index(), command);
  QelVariant unhandled;
  unhandled.reset();
  return unhandled;
}

bool QxDiffViewer::query(int32_t command, int32_t* check) {
  QxDiffCoordinator* coordinator = get_coordinator();
  // Without a coordinator the command is disabled and *check is left untouched.
  return coordinator && coordinator->query_command_state(get_pane_index(), command, check);
}

int32_t QxDiffViewer::find(const QxFindReplaceEngine::SOptions&, int32_t, QxFindReplaceEngine::SSearchState&) {
  return QEL_ERR_NOT_SUPPORTED;
}

int32_t QxDiffViewer::find_again(const QxFindReplaceEngine::SOptions&, bool, QxFindReplaceEngine::SSearchState&) {
  return QEL_ERR_NOT_SUPPORTED;
}

bool QxDiffViewer::has_focus() {
  const wxWindow* focused = wxWindow::FindFocus();
  if (!focused) return false;
  const wxWindow* window = get_window();
  // Walks up from the focused window, so focus in a child such as an embedded editor counts as the
  // pane's. With no pane window the walk ends without a match.
  for (const wxWindow* w = focused; w; w = w->GetParent())
    if (w == window) return true;
  return false;
}

QxDiffViewer::Scripter* QxDiffViewer::get_script_object() {
  if (!m_script_object) m_script_object = create_scripter();
  return m_script_object;
}

void QxDiffViewer::mark_references(QelInterpretRuntime& runtime) {
  // Keeps the script object, and whatever scripts stored on it, through collections for as long as
  // the viewer itself is marked. An object not created yet is not created for this.
  if (m_script_object) runtime.mark_object(m_script_object);
}

// --- the contextual menu ------------------------------------------------------------------------------

void QxDiffViewer::report_script_error(int32_t code) {
  QelInterpreterInstance* instance = interpreter();
  QxBivaneAppServices* app = application();
  // A zero code returns at once, so callers can pass on a result without testing it first.
  if (!instance || !app || !code) return;
  app->report_error(QelSavedError(instance->stack().make_error(code)), true, QelDescStr());
}

// Lets the "query_contextual_menu" hook add to the menu or make one. Each failure is reported and
// gives back the menu received, possibly null, so a broken macro does not cost the user the pane's
// own commands. The helper returned in popup belongs to the caller.
wxMenu* QxDiffViewer::build_contextual_menu(wxMenu* menu, QelWxScriptingPopupHelper*& popup) {
  if (menu) update_menu_shortcuts(get_coordinator(), menu);
  // Made whatever the hook does: it is what shows the menu, with or
  // without the macros.
  if (!popup) popup = new QelWxScriptingPopupHelper;
  QelInterpreterInstance* instance = interpreter();
  Scripter* object = get_script_object();
  if (!instance || !object) return menu;
  QelInterpretStack& stack = instance->stack();
  QelIGCVariant hook(stack);
  QelIGCVariant answer(stack);
  int32_t code = 0;
  object->get_member_value(code, SQelMemberName::from_text(QelDescStr(u"query_contextual_menu")), stack, hook);
  // A hook that is not callable is no error: code stays 0, the answer stays empty and the menu
  // comes back unchanged. A failed lookup skips the call and is reported below with the call's own
  // failures.
  QelScriptableObject* function = code == 0 && is_callable_value(hook) ? hook.object() : nullptr;
  if (function) {
    if (QelJavaScriptFunction* script = qel_object_cast<QelJavaScriptFunction>(function))
      code = call_script_function(*script, object, 0, stack, answer, false);
    else
      function->call(code, object, 0, stack, answer, false);
  }
  if (code) {
    report_script_error(code);
    return menu;
  }
  QelScriptableObject* description = answer.object();
  if (!description) return menu;
  wxMenu* built = nullptr;
  code = popup->build_menu(menu, description, stack, kFirstMacroId,
                           tr(QelWxScriptingPopupHelper::kMacroTitle).to_wx_string(), built);
  if (code) {
    report_script_error(code);
    return menu;
  }
  return built;
}

void QxDiffViewer::popup_contextual_menu(const wxPoint& point) {
  QelWxScriptingPopupHelper* popup = nullptr;
  wxMenu* menu = build_contextual_menu(nullptr, popup);
  // Takes ownership at once, so the helper is released on both branches below.
  std::unique_ptr<QelWxScriptingPopupHelper> helper(popup);
  QelInterpreterInstance* instance = interpreter();
  if (menu && helper && instance && get_window()) {
    const int32_t code = helper->show_popup(get_window(), menu, instance->stack(), point);
    report_script_error(code);
  } else {
    // Reached when the menu was not handed to show_popup(); deleting null is harmless when nothing
    // was built.
    delete menu;
  }
  helper.reset();
  // What follows a script call from a menu: the collector takes what the
  // menu's functions left.
  if (instance) instance->runtime().collect_garbage();
}

void QxDiffViewer::post_contextual_menu(const wxPoint& point) {
  wxWindow* window = get_window();
  if (!window) return;
  // Bound once per viewer. A second Bind of the same handler would open the menu twice for one
  // request.
  if (!m_catcher_connected) {
    window->Bind(QX_EVT_DEFERRED_CONTEXT_MENU, &DeferredEventCatcher::on_deferred_menu, &m_catcher);
    m_catcher_connected = this;
    // Remembered so that the destructor unbinds from the window that was bound, whatever
    // get_window() answers by then.
    m_catcher_window = window;
  }
  auto* event = new wxMouseEvent(QX_EVT_DEFERRED_CONTEXT_MENU);
  event->SetPosition(point);
  // The queue takes ownership of the event, and the handler runs from the event loop after the
  // current handler has returned.
  window->GetEventHandler()->QueueEvent(event);
}

void QxDiffViewer::DeferredEventCatcher::on_deferred_menu(wxMouseEvent& event) {
  if (event.GetEventType() != QX_EVT_DEFERRED_CONTEXT_MENU) {
    event.Skip();
    return;
  }
  m_viewer->popup_contextual_menu(event.GetPosition());
}

void QxDiffViewer::update_menu_shortcuts(QxDiffCoordinator* coordinator, wxMenu* menu) {
  if (coordinator) coordinator->update_menu_shortcuts(menu);
}

// --- the fly-by palette -------------------------------------------------------------------------------

bool QxDiffViewer::show_fly_by(const std::vector<VqFlyByMenu::SToolDescription>& tools, const wxRect& area,
                               IQxDiffGroup* group) {
  if (VqDCFlyByMenu* shown = m_fly_by.get()) {
    // An unchanged request leaves the palette as it is. One that hide_fly_by() has hidden is
    // therefore not shown again here, and the answer is then false.
    if (same_tools(shown->described_tools(), tools) && shown->area() == area && same_group(shown->group(), group))
      return shown->IsShown();
  }
  close_fly_by();
  auto* palette = new VqDCFlyByMenu(this, tools, area, group);
  m_fly_by = palette;
  palette->Show(true);
  return palette->IsShown();
}

void QxDiffViewer::close_fly_by() {
  if (VqDCFlyByMenu* palette = m_fly_by.get()) {
    // Unlinked before it is hidden, so a nested call to close_fly_by() finds no palette and
    // returns.
    m_fly_by = nullptr;
    palette->forget_viewer();
    // Deleted once the events under way are handled: the palette may be
    // the one whose tool click led here.
    palette->Hide();
    if (wxTheApp)
      wxTheApp->ScheduleForDestruction(palette);
    else
      palette->Destroy();
  }
}

void QxDiffViewer::hide_fly_by() {
  // The palette stays linked, so show_fly_by() can still compare a new request with it.
  if (VqDCFlyByMenu* palette = m_fly_by.get()) palette->Hide();
}

wxIMPLEMENT_CLASS(VqDCFlyByMenu, VqFlyByMenu);

wxBEGIN_EVENT_TABLE(VqDCFlyByMenu, VqFlyByMenu) EVT_BUTTON(wxID_ANY, VqDCFlyByMenu::on_button)
    EVT_UPDATE_UI(wxID_ANY, VqDCFlyByMenu::on_update_ui) wxEND_EVENT_TABLE()

        VqDCFlyByMenu::VqDCFlyByMenu(QxDiffViewer* viewer, const std::vector<VqFlyByMenu::SToolDescription>& tools,
                                     const wxRect& area, IQxDiffGroup* group)
    : m_viewer(viewer), m_area(area), m_group(group), m_described(tools) {
  QxDiffCoordinator* coordinator = viewer->get_coordinator();
  const bool stacked = coordinator && coordinator->is_stacked_layout();
  m_side = qx_group_palette_side(stacked, viewer->get_pane_index());
  wxWindow* host = viewer->get_focus_window();
  Create(host, tools.data(), tools.size(), m_side, wxSize(16, 16));
  // The area is in client coordinates of the focus window, the same window that Show() uses to
  // turn its top into a screen position.
  AddKeepAlive(host, area);
  Bind(wxEVT_RIGHT_UP, &VqDCFlyByMenu::on_right_click, this);
}

bool VqDCFlyByMenu::Show(bool show) {
  // m_placing is set around ShowAt() below, so a Show(true) made from inside it goes straight to
  // the base instead of placing the palette again without end. Hiding, and a palette whose viewer
  // is gone, need no placing either.
  if (!show || m_placing || !m_viewer) return VqFlyByMenu::Show(show);
  wxWindow* window = m_viewer->get_window();
  wxWindow* host = m_viewer->get_focus_window();
  QxDiffCoordinator* coordinator = m_viewer->get_coordinator();
  const bool stacked = coordinator && coordinator->is_stacked_layout();
  const int32_t role = m_viewer->get_pane_index();
  if (window && host) {
    // The span starts relative to the window, hence the addition: with the window's client origin
    // at screen x 100 and the text starting at 20, the text edge passed on is 120. If either
    // window is missing, the former anchor is used.
    const wxPoint origin = window->ClientToScreen(wxPoint(0, 0));
    const QxDiffViewer::STextSpan span = m_viewer->get_text_extent();
    m_anchor.x = qx_group_palette_anchor_x(stacked, role, origin.x, window->GetSize().GetWidth(), origin.x + span.start,
                                           span.width);
    // The height comes from the focus window, not the pane window: with its client origin at
    // screen y 200 and the area's top at 30, the anchor is 230.
    m_anchor.y = host->ClientToScreen(m_area.GetTopLeft()).y;
  }
  m_alignment = qx_group_palette_alignment(stacked, role);
  m_placing = true;
  ShowAt(m_anchor, m_alignment);
  m_placing = false;
  // The buttons exist once laid out.
  if (!m_buttons_bound) {
    // Mouse events do not propagate to a parent window, so the handler bound to the palette in the
    // constructor misses clicks on its buttons. The flag keeps later showings from binding them
    // twice.
    m_buttons_bound = true;
    for (const SPositionedTool& tool : tools())
      if (tool.button) tool.button->Bind(wxEVT_RIGHT_UP, &VqDCFlyByMenu::on_right_click, this);
    if (menu_button()) menu_button()->Bind(wxEVT_RIGHT_UP, &VqDCFlyByMenu::on_right_click, this);
  }
  return IsShown();
}

void VqDCFlyByMenu::on_button(wxCommandEvent& event) {
  // The menu button is no tool; skipping leaves its click to the base class.
  if (event.GetId() == kMenuButtonId) {
    event.Skip();
    return;
  }
  // Comes before the command is queued, so that the command finds the pane already placed at the
  // palette's group.
  if (m_viewer) m_viewer->focus_at(m_group.get());
  // On as the menu command of the tool, through the command path.
  event.SetEventType(wxEVT_MENU);
  // A clone is queued because the queue deletes what it receives, while the original event belongs
  // to the code now dispatching it.
  if (wxWindow* parent = GetParent()) parent->GetEventHandler()->QueueEvent(event.Clone());
}

// Answering without Skip() ends the query here, so no parent handler can disable a tool.
void VqDCFlyByMenu::on_update_ui(wxUpdateUIEvent& event) { event.Enable(true); }

void VqDCFlyByMenu::on_right_click(wxMouseEvent& event) {
  wxWindow* source = wxDynamicCast(event.GetEventObject(), wxWindow);
  wxWindow* window = m_viewer ? m_viewer->get_window() : nullptr;
  if (!source || !window) return;
  // Goes through screen coordinates, as the click is relative to the button or palette. A click at
  // (5, 5) on a button at screen (300, 200) is (305, 205) on screen, and (205, 155) in a window
  // whose client origin is (100, 50).
  m_viewer->post_contextual_menu(window->ScreenToClient(source->ClientToScreen(event.GetPosition())));
}

// --- drops on a state panel ---------------------------------------------------------------------------

SourceFileOrContentDropTarget::SourceFileOrContentDropTarget(QxFrame* frame, QxDiffCoordinator* coordinator,
                                                             int32_t role)
    : m_frame(frame), m_coordinator(coordinator), m_role(role) {
  QxBivaneDocument* document = coordinator ? coordinator->document() : nullptr;
  // The drop target owns the data object. The document type is read once, here, and is null when
  // there is no document yet.
  SetDataObject(new QxBvSourceFileOrContentDataObject(document ? document->get_document_type() : nullptr));
}

QxBvSourceFileOrContentDataObject* SourceFileOrContentDropTarget::data() const {
  return static_cast<QxBvSourceFileOrContentDataObject*>(GetDataObject());
}

wxDragResult SourceFileOrContentDropTarget::OnData(wxCoord, wxCoord, wxDragResult) {
  // GetData() is what fills the data object from the drag; before it succeeds there is nothing for
  // take_data() to read.
  if (!GetData()) return wxDragNone;
  return take_data();
}

wxDragResult SourceFileOrContentDropTarget::take_data() {
  QxBvSourceFileOrContentDataObject* received = data();
  // A page whose coordinator is gone takes nothing more.
  if (!received || !m_frame || !m_coordinator) return wxDragNone;
  const CQELList<QxUrlPtr>& urls = received->get_urls();
  const QxBivaneDocument* document = m_coordinator->document();
  const bool output = qx_dropped_source_is_output(document ? document->kind() : 0);
  // The number of URLs and the presence of a received entry decide the case. One URL or a content
  // entry fills this pane, while several URLs concern the whole page and go to the main window.
  switch (qx_pane_drop(true, urls.count(), received->received_entry() != nullptr)) {
    case QxPaneDrop::one_url: {
      const QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
      source->set_url(urls.head()->value.get());
      source->output = output;
      m_frame->post_source_update(m_role, *source, true);
      // Answering copy, whatever action the drag proposed, tells the drag source to keep its
      // original.
      return wxDragCopy;
    }
    case QxPaneDrop::several_urls: {
      QxMainFrame* main = m_frame->main_frame();
      // Without a main window, or when it declines the URLs, the drop is refused.
      return main && main->drop_urls(urls) ? wxDragCopy : wxDragNone;
    }
    case QxPaneDrop::content: {
      const QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
      // Its own error report shows a failure, once.
      const QelSavedError made = received->make_source_from_content(*source, application());
      if (qel_is_error(made.code())) return wxDragNone;
      source->output = output;
      m_frame->post_source_update(m_role, *source, true);
      return wxDragCopy;
    }
    case QxPaneDrop::refuse: break;
  }
  return wxDragNone;
}
