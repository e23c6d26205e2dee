// The script objects of a comparison page: "Coordinator", its views array
// and "View". Their member tables are built once, on first use, into the
// runtime's member names; "focus" joins the registered "View" prototype
// (the document scripts declare the class without rows) the first time a
// view adopts it.
#include <wx/window.h>

#include <iterator>

#include "foundation/core/qel_error_codes.h"
#include "gui/coordinators/gui_coordinator.h"
#include "gui/coordinators/gui_viewer.h"
#include "script/host/qel_soi_table.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

// The run-time classes bear the names scripts and dynamic creation know
// them by, which are no C++ identifiers.
wxClassInfo QxDiffCoordinator::Scripter::ms_classInfo(wxT("QxDiffCoordinator::Scripter"),
                                                      &QelInterpretObject::ms_classInfo, nullptr,
                                                      static_cast<int>(sizeof(QxDiffCoordinator::Scripter)), nullptr);
wxClassInfo* QxDiffCoordinator::Scripter::GetClassInfo() const { return &QxDiffCoordinator::Scripter::ms_classInfo; }

// The run-time base is QelInterpretObject, so the class chain leaves out QxPageScriptObject. The
// last null is the constructor, without which wxWidgets cannot create the object by name.
wxClassInfo QxDiffCoordinator::ViewsArrayScripter::ms_classInfo(
    wxT("ViewsArrayScripter"), &QelInterpretObject::ms_classInfo, nullptr,
    static_cast<int>(sizeof(QxDiffCoordinator::ViewsArrayScripter)), nullptr);
wxClassInfo* QxDiffCoordinator::ViewsArrayScripter::GetClassInfo() const {
  return &QxDiffCoordinator::ViewsArrayScripter::ms_classInfo;
}

wxClassInfo QxDiffViewer::Scripter::ms_classInfo(wxT("QxDiffViewer::Scripter"), &QelInterpretObject::ms_classInfo,
                                                 nullptr, static_cast<int>(sizeof(QxDiffViewer::Scripter)), nullptr);
wxClassInfo* QxDiffViewer::Scripter::GetClassInfo() const { return &QxDiffViewer::Scripter::ms_classInfo; }

namespace {

// Ids of the native members. They must not be negative, since a negative id from a table means
// that the name is not native. kFocusMethod reaches view_method() as its member id, not
// read_native().
constexpr int32_t kCurrentView = 0;
constexpr int32_t kViews = 1;
constexpr int32_t kDocument = 2;
constexpr int32_t kRole = 3;
constexpr int32_t kFocusMethod = 12;

const SQelSOI kCoordinatorRows[] = {
    {QEL_STR(u"current_view"), kCurrentView, 1, 0},
    {QEL_STR(u"views"), kViews, 1, 0},
    {QEL_STR(u"document"), kDocument, 1, 0},
};
// The ids here are the pane roles themselves: reading "result" gives 3, which read_native() passes
// unchanged to the coordinator's view(3). Renumbering a row would make its name answer another
// pane.
const SQelSOI kViewsRows[] = {
    {QEL_STR(u"left"), 0, 1, 0},
    {QEL_STR(u"right"), 1, 1, 0},
    {QEL_STR(u"ancestor"), 2, 1, 0},
    {QEL_STR(u"result"), 3, 1, 0},
};
const SQelSOI kViewRows[] = {
    {QEL_STR(u"role"), kRole, 1, 0},
};
// Script objects keep a reference to their table rather than a copy, so the tables have static
// storage and are shared by the objects of one class.
SQelSOITable g_coordinator_members(kCoordinatorRows, std::size(kCoordinatorRows));
SQelSOITable g_views_members(kViewsRows, std::size(kViewsRows));
SQelSOITable g_view_members(kViewRows, std::size(kViewRows));

const QelDescStr kCoordinatorGone = QEL_STR(u"Coordinator object does not exist any more");
const QelDescStr kViewerGone = QEL_STR(u"no more viewer");

// Native body of "focus". It sits on a prototype, so self may be an object of another class or a
// view whose viewer is gone; both end in the same reference error.
int32_t view_method(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack& stack, QelVariant& result,
                    int32_t member_id, bool) {
  code = 0;
  result.reset();
  auto* scripter = qel_object_cast<QxDiffViewer::Scripter>(self);
  QxDiffViewer* viewer = scripter ? scripter->viewer() : nullptr;
  if (!viewer) {
    stack.raise_error(code, QEL_SCRIPT_REFERENCE_ERROR, kViewerGone);
    return code;
  }
  if (member_id != kFocusMethod) return QEL_ERR_NOT_IMPLEMENTED;
  // A viewer without a window is no error: the call succeeds and nothing gets the focus.
  if (wxWindow* window = viewer->get_window()) window->SetFocus();
  return 0;
}

const QelDescStr kViewOwner = QEL_STR(u"QxDiffViewer::Scripter");
const SQelScriptMemberEntry kViewMethods[] = {
    {QEL_STR(u"focus"), kFocusMethod, 0, &view_method, nullptr, 0, QelDescStr(), wxCLASSINFO(QxDiffViewer::Scripter)},
};

// The prototype registered under the class name, when there is one.
QelScriptableObject* registered_prototype(QelInterpretRuntime& runtime, const QelDescStr& class_name) {
  // The runtime's own interpreter comes first and the thread's stands in for it. With neither, the
  // object simply stays without a registered prototype.
  QelInterpreterInstance* instance = runtime.instance();
  if (!instance) instance = get_thread_interpreter();
  if (!instance) return nullptr;
  QelVariant found;
  instance->get_global(found, class_name, true);
  return found.object();
}

// Makes a missing view or document read as null in the script, not as undefined or an error.
void store_or_null(QelInterpretStack& stack, QelVariant& out, QelScriptableObject* object) {
  if (object)
    stack.runtime()->store_object(out, object);
  else
    out.set_null();
}

// Reading a view from a script is what creates its script object when the viewer has none yet.
QelScriptableObject* viewer_object(QxDiffViewer* viewer) { return viewer ? viewer->get_script_object() : nullptr; }

}  // namespace

// --- the shared part ---------------------------------------------------------------------------------

void QxPageScriptObject::attach_to_runtime(QelInterpretRuntime& runtime, bool collector_owned) {
  // The base attaches first, and a prototype present after that is kept: the registered one is
  // neither looked up nor put in its place, and prototype_adopted() is not called.
  QelInterpretObject::attach_to_runtime(runtime, collector_owned);
  if (prototype()) return;
  QelScriptableObject* found = registered_prototype(runtime, get_class_name());
  if (!found) return;
  set_prototype_field(found);
  prototype_adopted(runtime, *found);
}

void QxPageScriptObject::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) {
  // Native names come first, then the members a script added. The owner is not asked for here, so
  // the names can still be listed once it is gone, although reading them fails.
  m_members.use(*stack.runtime()).enumerate(list, include_hidden);
  QelInterpretObject::enumerate_own_members(stack, list, include_hidden);
}

void QxPageScriptObject::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                        QelVariant& out) {
  code = 0;
  // Tested before any lookup, so members added by a script become unreadable too once the owner is
  // gone. It is also what lets the read_native() overrides use their owner without a null test.
  if (!has_owner()) {
    stack.raise_error(code, QEL_SCRIPT_REFERENCE_ERROR, gone_message());
    return;
  }
  const int32_t id = m_members.use(*stack.runtime()).id_of(key);
  // Native names win over the object's own members, and zero is a valid id: "current_view" and
  // "left" both have it.
  if (id >= 0) return read_native(id, stack, out);
  QelInterpretObject::get_own_member(code, key, stack, out);
  // Only the unknown-member code is replaced; other failures of the base read pass through as they
  // are.
  if (code == QEL_SCRIPT_UNKNOWN_MEMBER) code = QEL_SCRIPT_GET_VALUE_FAILED;
}

bool QxPageScriptObject::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                   bool* enumerable, bool* writable) {
  if (m_members.use(*stack.runtime()).attributes_of(key, enumerable, writable)) return true;
  return QelInterpretObject::get_own_member_attributes(key, stack, enumerable, writable);
}

bool QxPageScriptObject::can_put(const SQelMemberName& key, QelInterpretStack& stack) {
  // get_own_member() looks at the native table first, so a value stored under a native name could
  // never be read back. Refusing the write avoids such a hidden member.
  if (m_members.use(*stack.runtime()).id_of(key) >= 0) return false;
  return QelInterpretObject::can_put(key, stack);
}

bool QxPageScriptObject::delete_member(const SQelMemberName& key, QelInterpretStack& stack) {
  if (m_members.use(*stack.runtime()).id_of(key) >= 0) return false;
  return QelInterpretObject::delete_member(key, stack);
}

// --- "Coordinator" ---------------------------------------------------------------------------------

QxDiffCoordinator::Scripter::Scripter(QxDiffCoordinator* coordinator)
    : QxPageScriptObject(g_coordinator_members), m_coordinator(coordinator) {}

QelDescStr QxDiffCoordinator::Scripter::get_class_name() const { return QEL_STR(u"Coordinator"); }

QelDescStr QxDiffCoordinator::Scripter::gone_message() const { return kCoordinatorGone; }

void QxDiffCoordinator::Scripter::read_native(int32_t id, QelInterpretStack& stack, QelVariant& out) {
  switch (id) {
    case kCurrentView: return store_or_null(stack, out, viewer_object(m_coordinator->get_focused_viewer()));
    case kViews: return store_or_null(stack, out, views(*stack.runtime()));
    // Stands for kDocument, the one id left in the coordinator's table. A row added there needs
    // its own case, or it would answer the document.
    default: return store_or_null(stack, out, m_coordinator->document());
  }
}

void QxDiffCoordinator::Scripter::mark_references(QelInterpretRuntime& runtime) {
  QelInterpretObject::mark_references(runtime);
  // The array belongs to the collector, so it must be marked from here; otherwise it could be
  // collected while m_views still points at it.
  if (m_views) runtime.mark_object(m_views);
}

// Answers null only when no array was obtained before the coordinator went. Otherwise m_views
// gives the same array on each read, so values a script adds to it are found again.
QxDiffCoordinator::ViewsArrayScripter* QxDiffCoordinator::Scripter::views(QelInterpretRuntime& runtime) {
  if (!m_views && m_coordinator) {
    // A script may have kept the array of an earlier object of this
    // coordinator (collected since): that one stays the coordinator's, so
    // it is the same every time and learns when the coordinator goes.
    m_views = m_coordinator->m_views_object;
    if (!m_views) {
      m_views = new ViewsArrayScripter(m_coordinator);
      // Passing true hands the array to the collector, which is why no code here deletes it. The
      // coordinator's m_views_object is a plain back pointer that the array's destructor clears.
      m_views->attach_to_runtime(runtime, true);
      m_coordinator->m_views_object = m_views;
    }
  }
  return m_views;
}

// --- the views array -------------------------------------------------------------------------------

QxDiffCoordinator::ViewsArrayScripter::ViewsArrayScripter(QxDiffCoordinator* coordinator)
    : QxPageScriptObject(g_views_members), m_coordinator(coordinator) {}

QxDiffCoordinator::ViewsArrayScripter::~ViewsArrayScripter() {
  // Without this a later views() would hand out a deleted array. The comparison leaves the pointer
  // alone when it already names another array.
  if (m_coordinator && m_coordinator->m_views_object == this) m_coordinator->m_views_object = nullptr;
}

QelDescStr QxDiffCoordinator::ViewsArrayScripter::gone_message() const { return kCoordinatorGone; }

void QxDiffCoordinator::ViewsArrayScripter::read_native(int32_t role, QelInterpretStack& stack, QelVariant& out) {
  // A role that has no viewer in the current layout reads as null.
  store_or_null(stack, out, viewer_object(m_coordinator->view(role).viewer));
}

// --- "View" ----------------------------------------------------------------------------------------

QxDiffViewer::Scripter::Scripter(QxDiffViewer* viewer) : QxPageScriptObject(g_view_members), m_viewer(viewer) {}

QelDescStr QxDiffViewer::Scripter::get_class_name() const { return QEL_STR(u"View"); }

QelDescStr QxDiffViewer::Scripter::gone_message() const { return kViewerGone; }

// The table has the single row "role", so the id need not be looked at.
void QxDiffViewer::Scripter::read_native(int32_t, QelInterpretStack&, QelVariant& out) {
  out.set_int32(m_viewer->get_pane_index());
}

void QxDiffViewer::Scripter::prototype_adopted(QelInterpretRuntime& runtime, QelScriptableObject& prototype) {
  auto* view_class = qel_object_cast<QelInterpretObject>(&prototype);
  QelInterpreterInstance* instance = runtime.instance() ? runtime.instance() : get_thread_interpreter();
  // The prototype is shared, so the first view adds the method and later ones find it there. A
  // "focus" that a script has already defined on the prototype is kept as well.
  if (view_class && instance && !view_class->find_own(SQelMemberName::from_text(QEL_STR(u"focus"))))
    (void)instance->define_members(kViewMethods, std::size(kViewMethods), view_class, &kViewOwner);
}
