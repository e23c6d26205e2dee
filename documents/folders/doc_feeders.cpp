/*
 * Implements the shared half of feeding: event dispatch, the life of a request, and the two ways a
 * request keeps its contents. A source request raises an event with send, and on_event turns it
 * into the matching handler call at the receiver. Data requests hold their own objects and are
 * brought up to date by key. Intermediate requests hold sub-requests whose links name the
 * combining feeder as receiver and the owning request as cookie, so one feeder can serve many
 * requests.
 */
#include "documents/folders/doc_feeders.h"

#include <vector>

#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_smart_ptr.h"

void IQxRequestEvents::on_event(QelWatcherBase* link, const QelWatcherEvent& event) {
  const auto* request_event = dynamic_cast<const QxRequestEvent*>(&event);
  switch (event.kind()) {
    case static_cast<int32_t>(QxRequestEventCode::object_added):
    case static_cast<int32_t>(QxRequestEventCode::object_removed):
      // A code from 1001 to 1004 on an event of another class is dropped here and does not fall
      // through to the object dispatch; 1005 carries no data, so it needs no such check.
      if (request_event)
        on_object_fed(link, request_event->object,
                      event.kind() == static_cast<int32_t>(QxRequestEventCode::object_added));
      return;
    case static_cast<int32_t>(QxRequestEventCode::children_listed):
      if (request_event) on_children_listed(link, request_event->objects);
      return;
    case static_cast<int32_t>(QxRequestEventCode::object_changed):
      if (request_event) on_object_changed(link, request_event->object);
      return;
    case static_cast<int32_t>(QxRequestEventCode::request_complete):
      on_request_complete(link);
      return;
    default:
      IQxObjectEvents::on_event(link, event);
  }
}

// --- requests -----------------------------------------------------------------------------------

QxRequest::QxRequest(QxFeeder* feeder, QxObject* object) {
  if (feeder) feeder->add_watcher(&m_feeder, feeder);
  if (object) object->add_watcher(&m_object, object);
}

QxRequest::~QxRequest() {
  m_feeder.detach();
  m_object.detach();
  m_watched_objects.clear();
  QelWatched::release_watchers();
}

void QxRequest::watch_object(QxObject* object) {
  m_watched_objects.push_back(QxObjectPtr())->value = QxObjectPtr(object, static_cast<IQxObjectEvents*>(this), 1);
}

void QxRequest::on_property_changed(QelWatcherBase* link, int32_t property) {
  if (property == 2) return;
  QxFeeder* feeder = m_feeder.get();
  if (!feeder || !link || !link->watched()) return;
  // The feeder may release this request: the guard tells whether it is
  // still there afterwards (nothing of it is touched after the call).
  QelWatcherBase guard;
  add_watcher(&guard, this);
  // The guard is registered on this request, so the feeder reads the request from link->watched();
  // the incoming link would give it the watched object instead.
  feeder->on_object_changed(&guard, QxObjectPtr(QxObject::of(link->watched())));
}

void QxRequest::send(QxRequestEventCode code, const QxObjectPtr& object) {
  QelWatched::notify(QxRequestEvent(code, object));
}

// --- data requests ------------------------------------------------------------------------------

void QxDataRequest::refresh(double date, VqUserInterface* /*argument*/, QxObject* /*request_context*/) {
  m_date = date;
}

// With keys A and B here and B and C in the source, B is updated in place, A is removed and C is
// added.
void QxDataRequest::merge_from(QxDataRequest& source) {
  CQELDictionary<QelDescStr, QxObjectPtr> fresh(11);
  QelDescStr key;
  for (QelSmartPtr<Iterator> it(source.create_iterator()); !it->at_end(); it->next()) {
    it->get_key(key);
    QxObjectPtr object;
    it->get_object(object);
    *fresh.find_or_insert(key) = object;
  }
  QelSmartPtr<Iterator> it(create_iterator());
  while (!it->at_end()) {
    it->get_key(key);
    if (QxObjectPtr* object = fresh.find_value(key)) {
      // A matched key leaves the table, so what remains at the end is exactly what must be added.
      // A second object here with the same key then finds no match and is removed.
      it->update(*object);
      (void)fresh.remove(key);
      it->next();
      continue;
    }
    // The next position is taken before the removal, because the current one refers to the object
    // that goes away.
    QelSmartPtr<Iterator> after(it->clone());
    after->next();
    remove_object(*it);
    it = after;
  }
  for (auto cell = fresh.begin(); cell != fresh.end(); ++cell) add_object(cell->value);
}

// --- intermediate requests ----------------------------------------------------------------------

void QxIntermediateRequest::add_sub_request(QxRequest* sub_request, QxRequest* owner) {
  auto* node = m_sub_requests.push_back(QxRequestPtr());
  // Linked while still empty, so the sub-request is registered with its final receiver and cookie
  // from the start.
  link_sub_request_entry(node->value, owner);
  node->value.reset(sub_request);
}

void QxIntermediateRequest::link_sub_request_entry(QxRequestPtr& entry, QxRequest* owner) {
  QxFeeder* combining = feeder();
  entry.rebind(combining ? static_cast<IQxRequestEvents*>(combining) : nullptr,
               reinterpret_cast<uintptr_t>(owner ? owner : this));
}

void QxIntermediateRequest::refresh(double date, VqUserInterface* argument, QxObject* request_context) {
  m_date = date;
  // The copies are counted, so a sub-request stays alive during its refresh even if an event drops
  // its link.
  std::vector<QelSmartPtr<QxRequest>> walk;
  for (auto it = m_sub_requests.begin(); it != m_sub_requests.end(); ++it)
    if (it->get()) walk.emplace_back(it->get());
  for (const auto& sub : walk) sub->refresh(date, argument, request_context);
}

bool QxIntermediateRequest::is_complete(QxRequestStatus& status, QxObject* request_context) {
  status.clear();
  bool complete = true;
  bool first_error = true;
  // Stops at the first incomplete sub-request, so errors of later ones are not seen. Without
  // sub-requests the result is complete.
  for (auto it = m_sub_requests.begin(); it != m_sub_requests.end() && complete; ++it) {
    if (!it->get()) continue;
    QxRequestStatus scratch;
    QxRequestStatus& into = first_error ? status : scratch;
    complete = (*it)->is_complete(into, request_context);
    if (into.has_error()) first_error = false;
  }
  // Each sub-request wrote its own state into status, so the combined one is set last.
  status.state = complete ? QxRequestStatus::complete : QxRequestStatus::not_complete;
  return complete;
}

int32_t QxIntermediateRequest::update(VqUserInterface* /*argument*/, QxObject* /*request_context*/) { return QEL_OK; }
