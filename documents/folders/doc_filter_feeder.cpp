/*
 * Passes on the children that another feeder lists, holding back those the rule's filter function
 * rejects. tf_get_children takes the source feeder's answer, and the request it returns keeps an
 * entry for each child, rejected ones included, with the verdict in the entry's cookie. Later
 * additions and removals arrive in on_object_fed with that request as cookie. Property changes of
 * a child, or of the context object the filter is given, lead to judge, which reports a changed
 * verdict as an addition or a removal.
 */
#include "documents/folders/doc_filter_feeder.h"

#include <vector>

#include "foundation/core/qel_error_codes.h"

QxIntermediateFilterRequest::QxIntermediateFilterRequest(QxFilterTreeFeeder* feeder, QxObject* object, double date,
                                                         const SFilterTreeFeedingRule* rule)
    : QxIntermediateRequest(feeder, object, &rule->tree_rule), m_filter_rule(rule) {
  set_date(date);
}

// The feeder is the receiver of the child's property changes, and the marker cookie carries both
// the request and the verdict, so on_property_changed can find its way back from the link alone.
void QxIntermediateFilterRequest::add_entry(const QxObjectPtr& child, bool passes) {
  QxFeeder* owner = feeder();
  objects().push_back(QxObjectPtr())->value =
      QxObjectPtr(child.get(), owner ? static_cast<IQxRequestEvents*>(owner) : nullptr, marker_cookie(passes));
}

QxFilterTreeFeeder::QxFilterTreeFeeder() = default;

QxFilterTreeFeeder::~QxFilterTreeFeeder() { QelWatched::release_watchers(); }

// Requests keep a pointer to their rule in this table, so replacing a rule also changes what live
// requests judge by; verdicts already given stand until the next judgement.
void QxFilterTreeFeeder::set_rule(const SFilterTreeFeedingRule& rule) {
  *m_rules.find_or_insert(static_cast<unsigned long>(rule.tree_rule.id)) = rule;
}

const SFilterTreeFeedingRule& QxFilterTreeFeeder::find_rule(int32_t rule_id) const {
  const SFilterTreeFeedingRule* rule = m_rules.find_value(static_cast<unsigned long>(rule_id));
  if (!rule) throw QelError(QEL_ERR_INCONSISTENT, u"invalid rule_id in QxFilterTreeFeeder::find_rule");
  return *rule;
}

// Only the source is asked, so the answer can be true for an object whose children the filter
// would all reject.
bool QxFilterTreeFeeder::tf_may_have_children(SFeedingContext* context, QxObjectPtr object) {
  const SFilterTreeFeedingRule& rule = find_rule(context->rule->id);
  if (!rule.source_rule.feeder) return false;
  const double no_date = QX_NO_DATE;
  SFeedingContext source{this, &rule.source_rule, &no_date, context->argument, nullptr};
  return rule.source_rule.feeder->tf_may_have_children(&source, object);
}

bool QxFilterTreeFeeder::tf_is_own_object(SFeedingContext* context, QxObjectPtr object) {
  const SFilterTreeFeedingRule& rule = find_rule(context->rule->id);
  if (!rule.source_rule.feeder) return false;
  SFeedingContext source{this, &rule.source_rule, context->date, context->argument, nullptr};
  return rule.source_rule.feeder->tf_is_own_object(&source, object);
}

int32_t QxFilterTreeFeeder::tf_get_children(SFeedingContext* context, QxObjectPtr object, QxObjectList& children,
                                            QxRequestPtr& request) {
  const SFilterTreeFeedingRule& rule = find_rule(context->rule->id);
  if (!rule.source_rule.feeder) return QEL_OK;
  const double no_date = QX_NO_DATE;
  SFeedingContext source_context{this, &rule.source_rule, &no_date, context->argument, nullptr};
  QxRequestPtr source;
  const int32_t code = rule.source_rule.feeder->tf_get_children(&source_context, object, children, source);
  if (!source) return code;

  const QxObjectPtr filter_context = rule.tree_rule.get_context_object(object);
  const double date = context->date ? *context->date : QX_NO_DATE;
  auto* filtered = new QxIntermediateFilterRequest(this, object.get(), date, &rule);
  request.reset(filtered);
  // A change of the context object can alter each verdict, so it is watched and leads to
  // on_object_changed.
  if (filter_context) filtered->watch_object(filter_context.get());
  // If the source gives A, B and C and the filter rejects B, the request gets three entries while
  // children keeps A and C.
  for (auto it = children.begin(); it != children.end();) {
    const bool passes = !rule.filter || rule.filter(*it, filter_context);
    filtered->add_entry(*it, passes);
    if (passes)
      ++it;
    else
      it = children.erase(it);
  }
  // The request now holds the source request beyond the local link, and the cookie leads its
  // events back to this request.
  filtered->add_sub_request(source.get(), filtered);
  return QEL_OK;
}

void QxFilterTreeFeeder::on_object_fed(QelWatcherBase* link, QxObjectPtr object, bool added) {
  auto* filtered = reinterpret_cast<QxIntermediateFilterRequest*>(link->owner_word);
  if (!filtered || !object) return;
  if (added) {
    const SFilterTreeFeedingRule& rule = *filtered->filter_rule();
    const QxObjectPtr filter_context = rule.tree_rule.get_context_object(QxObjectPtr(filtered->object()));
    const bool passes = !rule.filter || rule.filter(object, filter_context);
    // The entry is made even for a rejected child, since a later property change may let it in.
    filtered->add_entry(object, passes);
    if (passes) filtered->send_event(QxRequestEventCode::object_added, object);
    return;
  }
  QxObjectList& entries = filtered->objects();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->get() != object.get()) continue;
    // Read before the erase, as the verdict is stored in the entry. Consumers were never told of a
    // rejected child, so its removal stays silent.
    const bool was_passing = filtered->is_passing(*it);
    entries.erase(it);
    if (was_passing) filtered->send_event(QxRequestEventCode::object_removed, object);
    return;
  }
}

void QxFilterTreeFeeder::on_request_complete(QelWatcherBase* link) {
  if (auto* filtered = reinterpret_cast<QxIntermediateFilterRequest*>(link->owner_word))
    filtered->send_event(QxRequestEventCode::request_complete);
}

// Returns false only when the request ended during the event; the caller must then touch neither
// the request nor its entries.
bool QxFilterTreeFeeder::judge(QxIntermediateFilterRequest* request, QelWatcherBase& alive, QxObjectList::Node* entry,
                               const QxObjectPtr& context) {
  const SFilterTreeFeedingRule& rule = *request->filter_rule();
  const QxObjectPtr child = entry->value;
  const bool passes = !rule.filter || rule.filter(child, context);
  if (passes == request->is_passing(entry->value)) return true;
  // The new verdict is stored before the event goes out, so a judgement started by a receiver sees
  // it and does not report the same change twice.
  entry->value.set_cookie(request->marker_cookie(passes));
  request->send_event(passes ? QxRequestEventCode::object_added : QxRequestEventCode::object_removed, child);
  return alive.is_attached();
}

void QxFilterTreeFeeder::on_property_changed(QelWatcherBase* link, int32_t /*property*/) {
  if (!link) return;
  const auto* marker = reinterpret_cast<const QxIntermediateFilterRequest::Marker*>(link->owner_word);
  if (!marker) return;
  QxIntermediateFilterRequest* request = marker->request;
  QxObjectList& entries = request->objects();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    // Compared by link rather than by object, because the link identifies the one entry whose
    // registration fired.
    if (&it->link() != link) continue;
    QelWatcherBase alive;
    request->add_watcher(&alive, request);
    const QxObjectPtr context =
        request->filter_rule()->tree_rule.get_context_object(QxObjectPtr(request->object()));
    (void)judge(request, alive, it.node(), context);
    return;
  }
}

void QxFilterTreeFeeder::on_object_changed(QelWatcherBase* link, QxObjectPtr /*object*/) {
  if (!link || !link->watched()) return;
  // The link is the guard made by QxRequest::on_property_changed, so what it watches is the
  // request and not the changed object.
  auto* request = dynamic_cast<QxIntermediateFilterRequest*>(link->watched());
  if (!request) return;
  QelWatcherBase alive;
  request->add_watcher(&alive, request);
  const QxObjectPtr context = request->filter_rule()->tree_rule.get_context_object(QxObjectPtr(request->object()));
  // The children as they are now: a judgement may send events that change
  // the list; entries that left it meanwhile are skipped.
  std::vector<QxObject*> walk;
  for (auto it = request->objects().begin(); it != request->objects().end(); ++it) walk.push_back(it->get());
  // These plain pointers are only compared, never dereferenced, so a child that is gone by now
  // just matches no entry.
  for (QxObject* child : walk) {
    if (!alive.is_attached()) return;
    for (auto it = request->objects().begin(); it != request->objects().end(); ++it) {
      if (it->get() != child) continue;
      // The inner loop ends after a judgement, because the event may have changed the list under
      // the iterator.
      if (!judge(request, alive, it.node(), context)) return;
      break;
    }
  }
}
