/*
 * Merges the child lists of up to four source trees into one list of difference objects, each
 * holding at most one object per side. tf_get_children asks the feeder of each side, and
 * merge_side pairs the results by association key in the request's keys; later events from the
 * side requests change the same table. A changed side or rule leads to a side restart, done at
 * once or queued until process_deferred_restarts or a running evaluation takes it. evaluate
 * decides the progress of a request for both is_complete and update, from one status per side.
 */
#include "documents/folders/doc_diff_feeder.h"

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"

wxIMPLEMENT_ABSTRACT_CLASS(QxDiffTreeObject, wxObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxDiffRequestContext, wxObject);

namespace {

// The keys of a request and the temporary map and set in merge_side must share this one order, or
// a key found in one could be missed in another.
bool key_less(const QelDescStr& a, const QelDescStr& b) { return a.compare(b, 0) < 0; }

// Without an interface there is nobody to stop the work, so a null argument means going on.
bool stop_asked(VqUserInterface* argument) { return argument && !argument->keep_going(); }

// The side a request context names: -1 all, 0 to 3 one, anything else none.
int32_t role_of(QxObject* request_context) {
  // A null context and a context of another class both fail the cast and so stand for all sides.
  const auto* chosen = dynamic_cast<const QxDiffRequestContext*>(request_context);
  return chosen ? chosen->role : -1;
}

// A role such as 4 equals no side and is not -1, so it lets no side through;
// process_deferred_restarts uses that for an entry with nothing left to restart.
bool role_allows(int32_t role, int32_t side) { return role == -1 || role == side; }

// Sets a flag for a scope.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
  // The flag is cleared on every way out, a throw from get_assoc_id included. It is set to false
  // and not to its former value, so two scopes on the same flag must not be nested.
  ~FlagScope() { m_flag = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& m_flag;
};

// The first side that is not complete gives the state, without its error; only when all are
// complete does the first error count. With sides complete, not_complete, not_evaluated, complete
// the answer is not_complete, because side 1 comes before side 2.
QxRequestStatus combined_status(const QxIntermediateDiffRequest& request) {
  for (const QxRequestStatus& side : request.side_status)
    if (side.state != QxRequestStatus::complete) {
      QxRequestStatus out;
      out.state = side.state;
      return out;
    }
  for (const QxRequestStatus& side : request.side_status)
    if (side.has_error()) return side;
  QxRequestStatus out;
  out.state = QxRequestStatus::complete;
  return out;
}

}  // namespace

// --- tasks ------------------------------------------------------------------------------------

bool tree_object_task_ready(void* wait_context) {
  // The untyped argument must point to an SQxTreeObjectTaskWait, whose task and result must both
  // be set. The task's outcome is written through the result pointer.
  auto* wait = static_cast<SQxTreeObjectTaskWait*>(wait_context);
  return wait->task->is_task_ready(wait->request_context, *wait->result);
}

// Polls the task until it is ready. A null task counts as finished, a failed start returns its
// code without waiting, and without a user interface the wait cannot be cancelled.
int32_t wait_for_tree_object_task(IQxTreeObjectTask* task, QelSavedError& result, VqUserInterface* ui,
                                  QxObject* request_context, bool start) {
  if (!task) return QEL_OK;
  if (start) {
    const int32_t started = task->start_task(request_context, ui);
    if (qel_is_error(started)) return started;
  }
  SQxTreeObjectTaskWait wait{task, &result, request_context};
  for (;;) {
    // Readiness is tested before the user's wish to stop, so a task that has already finished
    // gives QEL_OK even after a cancel.
    if (tree_object_task_ready(&wait)) return QEL_OK;
    if (ui && !static_cast<QelRunnableBreaker*>(ui)->keep_going()) {
      QelError::clear_thread_description();
      return QEL_ERR_CANCELED;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// --- difference objects -------------------------------------------------------------------------

QxDiffTreeObject::QxDiffTreeObject(QxDiffTreeFeeder* owner, QxRequest* parent) {
  // Either link may stay empty. Later code therefore tests feeder() and parent_request() for null
  // before using them.
  if (owner) owner->add_watcher(&m_feeder, owner);
  if (parent) parent->add_watcher(&m_parent_request, parent);
}

QxDiffTreeFeeder* QxDiffTreeObject::feeder() const { return static_cast<QxDiffTreeFeeder*>(m_feeder.get()); }

// The sides are reset directly and not through set_side, which would tell the feeder and could
// restart listings for an object that is ending. The watchers on this object, among them the
// feeder's entry from register_request, are released last.
QxDiffTreeObject::~QxDiffTreeObject() {
  for (QxObjectPtr& side_object : m_sides) side_object.reset();
  if (m_more_sides)
    for (int32_t index = kInlineSides; index < QX_DIFF_SIDES; ++index) m_more_sides[index - kInlineSides].reset();
  m_parent_request.detach();
  m_feeder.detach();
  QelWatched::release_watchers();
}

void QxDiffTreeObject::refresh(double date, VqUserInterface* argument, QxObject* context) {
  if (QxRequest* parent = parent_request()) parent->refresh(date, argument, context);
}

// The index is reduced to 0 to 3, so 5 means side 1. The array for the outer sides is made only
// when a real object goes into one of them; clearing such a side does not allocate it.
void QxDiffTreeObject::set_side(int32_t index, const QxObjectPtr& object) {
  index &= 3;
  if (index >= kInlineSides && !m_more_sides && object)
    m_more_sides = std::make_unique<QxObjectPtr[]>(QX_DIFF_SIDES - kInlineSides);
  if (QxObjectPtr* entry = side_entry(index)) {
    entry->reset(object.get());
    // The side number travels with the link as its owner word, and on_property_changed reads it
    // back to know which side an event came from.
    entry->rebind(static_cast<IQxObjectEvents*>(this), static_cast<uintptr_t>(index));
  }
  // The feeder is told after the entry has changed, because without deferral it relists at once
  // and reads the new side object.
  if (QxDiffTreeFeeder* owner = feeder()) owner->on_side_changed(this, index);
}

int32_t QxDiffTreeObject::get_side_count() const {
  int32_t count = 0;
  for (int32_t index = 0; index < QX_DIFF_SIDES; ++index) count += side(index) ? 1 : 0;
  return count;
}

bool QxDiffTreeObject::is_sole_side(int32_t index) const { return side(index) && get_side_count() == 1; }

int32_t QxDiffTreeObject::local_order(QxObject* other) {
  if (dynamic_cast<QxDiffTreeObject*>(other)) throw 1;
  throw QelError(QEL_ERR_INCONSISTENT, u"QxDiffTreeObject::local_order called with heterogeneous other object");
}

// Property 8 of a side object is turned into a change of that side and goes to the feeder alone;
// without a feeder it is dropped. Property 1 is swallowed, and other properties are passed on as
// changes of this pair.
void QxDiffTreeObject::on_property_changed(QelWatcherBase* link, int32_t property) {
  if (property == 8) {
    if (QxDiffTreeFeeder* owner = feeder(); owner && link) owner->on_side_changed(this, static_cast<int32_t>(link->owner_word));
    return;
  }
  if (property == 1) return;
  notify_property_changed(property);
}

// --- requests -------------------------------------------------------------------------------------

QxIntermediateDiffRequest::QxIntermediateDiffRequest(QxDiffTreeFeeder* owner, QxDiffTreeObject* listed,
                                                     const SDiffTreeFeedingRule* rule)
    : QxIntermediateRequest(owner, listed, rule ? &rule->tree_rule : nullptr), keys(&key_less), m_diff_rule(rule) {
  // A request below another diff request starts with that request's date for each side. Without
  // such a parent the dates start at minus infinity.
  auto* parent = listed ? dynamic_cast<QxIntermediateDiffRequest*>(listed->parent_request()) : nullptr;
  for (int32_t side = 0; side < QX_DIFF_SIDES; ++side) {
    side_dates[side] = parent ? parent->side_dates[side] : -std::numeric_limits<double>::infinity();
    // One empty entry per side is added, in side order. The position in the list is the side
    // number, which side_link and get_source_request_role depend on, so entries must not be
    // removed or reordered.
    add_sub_request(nullptr, this);
  }
}

// Steps through the list to the given position and returns the entry itself, not a copy, so that
// callers can replace the request held there. Too short a list throws.
QxRequestPtr& QxIntermediateDiffRequest::side_link(int32_t side) {
  auto it = sub_requests().begin();
  for (int32_t i = 0; i < side && it != sub_requests().end(); ++i) ++it;
  if (it == sub_requests().end()) throw QelError(QEL_ERR_INCONSISTENT, u"in get_source_request_by_role: sub request not found");
  return *it;
}

// The order is that of the keys, and among pairs with the same key the order in which they were
// added.
void QxIntermediateDiffRequest::deliver_children(QxObjectList& list) const {
  for (const auto& [key, objects] : keys)
    for (auto it = objects.begin(); it != objects.end(); ++it) list.push_back(QxObjectPtr(it->get()));
}

void QxIntermediateDiffRequest::refresh(double date, VqUserInterface* argument, QxObject* request_context) {
  const int32_t role = role_of(request_context);
  for (int32_t side = 0; side < QX_DIFF_SIDES; ++side) {
    if (!role_allows(role, side) || sub_requests().count() != QX_DIFF_SIDES) continue;
    // The date is stored even when the side has no request yet: a later restart of the side and
    // the listings of child pairs take it from here.
    side_dates[side] = date;
    // A counted copy keeps the side's request alive should its refresh replace the entry in the
    // list.
    const QelSmartPtr<QxRequest> sub(side_link(side).get());
    if (sub) sub->refresh(date, argument, nullptr);
  }
}

// Asks without doing any work. With run false each return of evaluate gives QEL_OK, so its code
// can be dropped and only done matters; a request that has outlived its feeder has nothing to wait
// for and counts as complete.
bool QxIntermediateDiffRequest::is_complete(QxRequestStatus& status, QxObject* request_context) {
  auto* owner = static_cast<QxDiffTreeFeeder*>(feeder());
  bool done = false;
  if (!owner) {
    status.clear();
    status.state = QxRequestStatus::complete;
    return true;
  }
  (void)owner->evaluate(*this, false, request_context, nullptr, status, done);
  return done;
}

int32_t QxIntermediateDiffRequest::update(VqUserInterface* argument, QxObject* request_context) {
  auto* owner = static_cast<QxDiffTreeFeeder*>(feeder());
  if (!owner) return QEL_OK;
  QxRequestStatus status;
  bool done = false;
  // Only the code is passed on. QEL_OK does not mean complete, since evaluate also returns it
  // while another evaluation or a merge is under way; is_complete tells the difference.
  return owner->evaluate(*this, true, request_context, argument, status, done);
}

// --- the feeder -------------------------------------------------------------------------------

struct QxDiffTreeFeeder::Listed {
  // The object's link names its object, so that its end finds its entry.
  struct ObjectLink : QelWatcherBase {
    QxObject* key = nullptr;
  };
  ObjectLink object_link;  // weak, receiver the feeder, cookie the feeder
  // Each watcher sits in its own allocation because its address is handed to add_watcher, and
  // growth of the vector must not move it.
  std::vector<std::unique_ptr<QelWatcher<QxRequest>>> requests;
};

// The key keeps the bare address so that the table entry can still be found once the weak link has
// gone empty. The mask has one bit per side: 5 stands for sides 0 and 2.
struct QxDiffTreeFeeder::Pending {
  QxRequest* key = nullptr;
  QelWatcher<QxRequest> request;  // weak
  uint32_t mask = 0;
};

QxDiffTreeFeeder::QxDiffTreeFeeder() = default;

QxDiffTreeFeeder::~QxDiffTreeFeeder() {
  // The table holds iterators into the order list and is therefore emptied before it.
  m_pending_restarts.clear();
  m_pending_order.clear();
  m_requests_by_object.clear();
  m_rules.remove_all();
  QelWatched::release_watchers();
}

// Replaces the whole record under the rule's id and restarts nothing; set_side_rule is the way to
// change a side under live requests.
void QxDiffTreeFeeder::set_rule(const SDiffTreeFeedingRule& rule) {
  *m_rules.find_or_insert(static_cast<unsigned long>(rule.tree_rule.id)) = rule;
}

// The reference points into the table, and tf_get_children hands its address to the requests it
// makes. A record must therefore stay in place while such requests live, and a change made in it
// reaches them.
const SDiffTreeFeedingRule& QxDiffTreeFeeder::find_rule(int32_t rule_id) const {
  const SDiffTreeFeedingRule* rule = m_rules.find_value(static_cast<unsigned long>(rule_id));
  if (!rule) throw QelError(QEL_ERR_INCONSISTENT, u"invalid rule_id in QxDiffTreeFeeder::find_rule");
  return *rule;
}

// A request without a rule lists nothing, and evaluate reports it complete at once.
void QxDiffTreeFeeder::create_request(QxRequestPtr& out) { out.reset(new QxIntermediateDiffRequest(this, nullptr, nullptr)); }

void QxDiffTreeFeeder::create_root_object(QxObjectPtr& out, QxRequest* parent_request,
                                          const QxObjectPtr sides[QX_DIFF_SIDES], QxDiffObjectFactory factory,
                                          void* factory_data) {
  QxDiffTreeObject* made =
      factory ? factory(this, parent_request, factory_data) : new QxDiffTreeObject(this, parent_request);
  // Holds the new object from the start, before set_side calls back into the feeder.
  const QxObjectPtr hold(made);
  for (int32_t side = 0; side < QX_DIFF_SIDES; ++side)
    if (sides[side]) made->set_side(side, sides[side]);
  out.reset(made);
}

// One side that may have children is enough, and the remaining sides are then not asked. Sides
// without an object or a feeder do not count, so a pair with neither answers false.
bool QxDiffTreeFeeder::tf_may_have_children(SFeedingContext* context, QxObjectPtr object) {
  auto* pair = dynamic_cast<QxDiffTreeObject*>(object.get());
  if (!pair)
    throw QelError(QEL_ERR_INCONSISTENT, u"calling QxDiffTreeFeeder::tf_may_have_children on non-difference object");
  const SDiffTreeFeedingRule& rule = find_rule(context->rule->id);
  for (int32_t side = 0; side < QX_DIFF_SIDES; ++side) {
    const STreeFeedingRule& side_rule = rule.side_rules[side];
    if (!pair->side(side) || !side_rule.feeder) continue;
    // The side's feeder gets its own rule in the context but no request context, so the choice of
    // a side stays at this level.
    SFeedingContext side_context{this, &side_rule, context->date, context->argument, nullptr};
    if (side_rule.feeder->tf_may_have_children(&side_context, QxObjectPtr(pair->side(side)))) return true;
  }
  return false;
}

// Every side feeder that is asked must claim its object, and the first refusal decides. For a pair
// each feeder is asked about its own side and empty sides are skipped; any other object is put as
// it is to each side feeder. When nobody is asked the answer is true.
bool QxDiffTreeFeeder::tf_is_own_object(SFeedingContext* context, QxObjectPtr object) {
  const SDiffTreeFeedingRule& rule = find_rule(context->rule->id);
  auto* pair = dynamic_cast<QxDiffTreeObject*>(object.get());
  for (int32_t side = 0; side < QX_DIFF_SIDES; ++side) {
    const STreeFeedingRule& side_rule = rule.side_rules[side];
    if (!side_rule.feeder) continue;
    QxObject* asked = object.get();
    if (pair) {
      asked = pair->side(side);
      if (!asked) continue;
    }
    SFeedingContext side_context{this, &side_rule, context->date, context->argument, nullptr};
    if (!side_rule.feeder->tf_is_own_object(&side_context, QxObjectPtr(asked))) return false;
  }
  return true;
}

// All side feeders get their turn even after one has reported work, and a feeder that serves two
// sides is called twice.
bool QxDiffTreeFeeder::tf_process_pending() {
  bool any = false;
  for (auto cell = m_rules.begin(); cell != m_rules.end(); ++cell)
    for (const STreeFeedingRule& side_rule : cell->value.side_rules)
      if (side_rule.feeder && side_rule.feeder->tf_process_pending()) any = true;
  return any;
}

int32_t QxDiffTreeFeeder::tf_get_children(SFeedingContext* context, QxObjectPtr object, QxObjectList& children,
                                          QxRequestPtr& request) {
  // Entries of ended objects are removed here, outside the notification that reported their end.
  drop_dead_entries();
  const int32_t role = role_of(context->request_context);
  auto* pair = dynamic_cast<QxDiffTreeObject*>(object.get());
  // The cast also fails for a null object, so that case throws too.
  if (!pair) throw QelError(QEL_ERR_INCONSISTENT, u"calling QxDiffTreeFeeder::tf_get_children on non-difference object");
  const SDiffTreeFeedingRule& rule = find_rule(context->rule->id);
  auto* made = new QxIntermediateDiffRequest(this, pair, &rule);
  const QxRequestPtr hold(made);
  auto* parent = dynamic_cast<QxIntermediateDiffRequest*>(pair->parent_request());
  const double caller_date = context->date ? *context->date : QX_NO_DATE;

  QxObjectList side_lists[QX_DIFF_SIDES];
  QxRequestPtr side_requests[QX_DIFF_SIDES];
  if (tf_may_have_children(context, object)) {
    for (int32_t side = 0; side < QX_DIFF_SIDES; ++side) {
      const STreeFeedingRule& side_rule = rule.side_rules[side];
      if (!pair->side(side) || !role_allows(role, side) || !side_rule.is_set()) continue;
      // A date from the caller holds for all sides. When the caller's date is not a number, each
      // side takes the date its parent request keeps for it, so left and right can be listed with
      // different dates.
      const double date = std::isnan(caller_date) && parent ? parent->side_dates[side] : caller_date;
      SFeedingContext side_context{this, &side_rule, &date, context->argument, nullptr};
      const QxObjectPtr side_object(pair->side(side));
      if (!side_rule.feeder->tf_may_have_children(&side_context, side_object)) continue;
      const int32_t code =
          side_rule.feeder->tf_get_children(&side_context, side_object, side_lists[side], side_requests[side]);
      if (qel_is_error(code)) {
        // On failure the caller still receives the request, but with no children merged, no side
        // request linked and no registration, so later side changes do not reach it.
        request.reset(made);
        return code;
      }
    }
  }
  // Merging waits until all sides have been listed, so a failure of side 2 leaves no pairs made
  // from sides 0 and 1.
  for (int32_t side = 0; side < QX_DIFF_SIDES; ++side) merge_side(*made, side, side_lists[side]);
  for (int32_t side = 0; side < QX_DIFF_SIDES; ++side) {
    QxRequestPtr& link = made->side_link(side);
    made->link_sub_request_entry(link, made);
    // A side skipped above keeps a null entry. If it was left out only because of the role,
    // evaluate later sees that it may have children but has no request, and a running evaluation
    // lists it then.
    link.reset(side_requests[side].get());
  }
  made->deliver_children(children);
  // Registration is what lets on_side_changed and set_side_rule find this request through its
  // pair.
  register_request(pair, made);
  request.reset(made);
  return QEL_OK;
}

// --- pairing --------------------------------------------------------------------------------

QelDescStr QxDiffTreeFeeder::get_assoc_id(const QxIntermediateDiffRequest& request, const QxObjectPtr& object) const {
  // The key decides which objects of different sides share a pair. The override function wins over
  // the ordinary one, and having no function or getting a refusal from it throws, because an
  // object without a key cannot be placed.
  const SDiffTreeFeedingRule* rule = request.diff_rule();
  QxAssocIdFunction function = rule ? (rule->assoc_id_override ? rule->assoc_id_override : rule->assoc_id_function)
                                    : nullptr;
  QelDescStr key;
  if (!function || !function(object, key, rule->assoc_id_data))
    throw QelError(QEL_ERR_INCONSISTENT, u"in get_assoc_id");
  return key;
}

// The position of the request among the sub requests is its side. A null or already replaced
// request is not found and throws.
int32_t QxDiffTreeFeeder::get_source_request_role(QxIntermediateDiffRequest& request, const QxRequest* sub_request) {
  int32_t side = 0;
  for (auto it = request.sub_requests().begin(); it != request.sub_requests().end(); ++it, ++side)
    if (sub_request && it->get() == sub_request) return side;
  throw QelError(QEL_ERR_INCONSISTENT, u"in get_source_request_role: sub request not found");
}

QxRequestPtr& QxDiffTreeFeeder::get_source_request_by_role(QxIntermediateDiffRequest& request, int32_t side) {
  if (side < 0 || side >= QX_DIFF_SIDES)
    throw QelError(QEL_ERR_INCONSISTENT, u"in get_source_request_by_role: sub request not found");
  return request.side_link(side);
}

// The question is asked without date or interface. No rule, a side out of range or an unset side
// rule answers false, which restart_side takes as a reason to empty the side.
bool QxDiffTreeFeeder::side_may_have_children(QxIntermediateDiffRequest& request, int32_t side) {
  const SDiffTreeFeedingRule* rule = request.diff_rule();
  if (!rule || side < 0 || side >= QX_DIFF_SIDES) return false;
  const STreeFeedingRule& side_rule = rule->side_rules[side];
  if (!side_rule.is_set()) return false;
  QxDiffTreeObject* listed = request.diff_object();
  const double no_date = QX_NO_DATE;
  SFeedingContext side_context{this, &side_rule, &no_date, nullptr, nullptr};
  return side_rule.feeder->tf_may_have_children(&side_context, QxObjectPtr(listed ? listed->side(side) : nullptr));
}

// The list is the complete new state of one side, not an addition. With keys a and b known and a
// list giving b and c, a is merged with nothing and so loses this side, b is compared, and c is
// created.
void QxDiffTreeFeeder::merge_side(QxIntermediateDiffRequest& request, int32_t side, const QxObjectList& list) {
  // While pairs change, evaluate returns early, so a listener called from here cannot judge a half
  // merged table.
  FlagScope merging(request.merging);
  QxIntermediateDiffRequest::Keys fresh(&key_less);
  for (auto it = list.begin(); it != list.end(); ++it) fresh[get_assoc_id(request, *it)].push_back(QxObjectPtr(it->get()));
  // The keys are copied into a separate set because merge_key adds and erases entries of
  // request.keys, which would upset a walk over that map.
  std::set<QelDescStr, bool (*)(const QelDescStr&, const QelDescStr&)> all(&key_less);
  for (const auto& [key, objects] : request.keys) all.insert(key);
  for (const auto& [key, objects] : fresh) all.insert(key);
  static const QxObjectList none;
  for (const QelDescStr& key : all) {
    const auto incoming = fresh.find(key);
    const bool known = request.keys.count(key) != 0;
    if (incoming == fresh.end()) {
      if (known) merge_key(request, key, side, QxObjectList());
      continue;
    }
    if (!known) {
      if (incoming->second.is_empty()) continue;
      // merge_key ignores unknown keys, so a new one gets an empty list first.
      request.keys.emplace(key, QxObjectList());
    }
    merge_key(request, key, side, incoming->second);
  }
}

// Compares by object address. If side 0 holds X and Y and the new list is Y and Z, Y is struck
// from the list and its pair left alone, X is taken out, and Z goes into the first pair without a
// side 0. The list comes by value because it is used up on the way.
void QxDiffTreeFeeder::merge_key(QxIntermediateDiffRequest& request, const QelDescStr& key, int32_t side,
                                 QxObjectList fresh) {
  auto entry = request.keys.find(key);
  if (entry == request.keys.end()) return;
  // Works on counted copies, since object_increment may erase pairs from the list being walked.
  std::vector<QelSmartPtr<QxDiffTreeObject>> walk;
  for (auto it = entry->second.begin(); it != entry->second.end(); ++it)
    walk.emplace_back(static_cast<QxDiffTreeObject*>(it->get()));
  for (const auto& pair : walk) {
    QxObject* held = pair->side(side);
    if (!held) continue;
    bool kept = false;
    for (auto it = fresh.begin(); it != fresh.end(); ++it)
      if (it->get() == held) {
        fresh.erase(it);
        kept = true;
        break;
      }
    if (!kept) object_increment(request, key, pair.get(), false, side, QxObjectPtr(held));
  }
  // Additions follow the removals so that slots just freed can be filled again instead of making
  // new pairs.
  for (auto it = fresh.begin(); it != fresh.end(); ++it) change_object(request, key, true, side, *it);
  // The key is looked up afresh because the map may have changed since the first search. Empty
  // keys are not kept.
  entry = request.keys.find(key);
  if (entry != request.keys.end() && entry->second.is_empty()) request.keys.erase(entry);
}

// Adds or removes one object. With two left objects and then one right object under the same key,
// the first pair becomes left and right and the second stays left only, because the first pair
// with a free side is taken.
void QxDiffTreeFeeder::change_object(QxIntermediateDiffRequest& request, const QelDescStr& key, bool added,
                                     int32_t side, const QxObjectPtr& object) {
  if (added) {
    auto entry = request.keys.try_emplace(key, QxObjectList()).first;
    QxDiffTreeObject* free_slot = nullptr;
    for (auto it = entry->second.begin(); it != entry->second.end(); ++it) {
      auto* pair = static_cast<QxDiffTreeObject*>(it->get());
      if (!pair->side(side)) {
        free_slot = pair;
        break;
      }
    }
    object_increment(request, key, free_slot, true, side, object);
    return;
  }
  // The pair is found by the object's address. If none holds it, the holder stays null and
  // object_increment throws.
  QxDiffTreeObject* holder = nullptr;
  auto entry = request.keys.find(key);
  if (entry != request.keys.end())
    for (auto it = entry->second.begin(); it != entry->second.end(); ++it) {
      auto* pair = static_cast<QxDiffTreeObject*>(it->get());
      if (pair->side(side) == object.get()) {
        holder = pair;
        break;
      }
    }
  object_increment(request, key, holder, false, side, object);
  entry = request.keys.find(key);
  if (entry != request.keys.end() && entry->second.is_empty()) request.keys.erase(entry);
}

// The one place where pairs are filled, made, emptied and removed. object_added and object_removed
// are sent only when a whole pair comes or goes; a change in a pair that stays is passed on by
// set_side.
void QxDiffTreeFeeder::object_increment(QxIntermediateDiffRequest& request, const QelDescStr& key,
                                        QxDiffTreeObject* target, bool increment, int32_t side,
                                        const QxObjectPtr& object) {
  if (increment) {
    if (target) {
      target->set_side(side, object);
      return;
    }
    const SDiffTreeFeedingRule* rule = request.diff_rule();
    QxDiffTreeObject* made = rule && rule->create_object ? rule->create_object(this, &request, rule->create_object_data)
                                                         : new QxDiffTreeObject(this, &request);
    const QxObjectPtr child(made);
    // The side is set before the pair is listed and announced, so listeners see a pair that
    // already has its object.
    made->set_side(side, object);
    request.keys[key].push_back(QxObjectPtr(made));
    request.send_event(QxRequestEventCode::object_added, child);
    return;
  }
  if (!target) throw QelError(QEL_ERR_INCONSISTENT, u"object not found in QxDiffTreeFeeder::object_increment(false)");
  const SDiffTreeFeedingRule* rule = request.diff_rule();
  // A pair about to lose its last side leaves the list unless the rule keeps pairs without sides.
  // It is removed with the side still set, so the event's receivers can see what it held.
  if (target->is_sole_side(side) && !(rule && rule->keep_sideless_objects)) {
    // Keeps the pair alive after its list entry is erased, as the event below still carries it.
    const QxObjectPtr child(target);
    QxObjectList& objects = request.keys[key];
    for (auto it = objects.begin(); it != objects.end(); ++it)
      if (it->get() == target) {
        objects.erase(it);
        break;
      }
    request.send_event(QxRequestEventCode::object_removed, child);
    return;
  }
  target->set_side(side, QxObjectPtr());
}

// --- side events ------------------------------------------------------------------------------

void QxDiffTreeFeeder::on_object_fed(QelWatcherBase* link, QxObjectPtr object, bool added) {
  // The link's owner word is taken as the address of the diff request, while the watched object is
  // the side's own request. Links with any other owner word must not arrive here.
  auto* request = reinterpret_cast<QxIntermediateDiffRequest*>(link ? link->owner_word : 0);
  if (!request || !object || !link->watched()) return;
  // Held because listeners to the resulting events may drop the last other reference to the
  // request.
  const QelSmartPtr<QxRequest> hold(request);
  const int32_t side = get_source_request_role(*request, dynamic_cast<QxRequest*>(link->watched()));
  change_object(*request, get_assoc_id(*request, object), added, side, object);
}

void QxDiffTreeFeeder::on_children_listed(QelWatcherBase* link, const QxObjectList& objects) {
  auto* request = reinterpret_cast<QxIntermediateDiffRequest*>(link ? link->owner_word : 0);
  if (!request || !link->watched()) return;
  const QelSmartPtr<QxRequest> hold(request);
  // A complete listing replaces what the side had, whereas on_object_fed changes a single object.
  merge_side(*request, get_source_request_role(*request, dynamic_cast<QxRequest*>(link->watched())), objects);
}

void QxDiffTreeFeeder::on_request_complete(QelWatcherBase* link) {
  auto* request = reinterpret_cast<QxIntermediateDiffRequest*>(link ? link->owner_word : 0);
  if (!request || !link->watched()) return;
  const QelSmartPtr<QxRequest> hold(request);
  // The side's status is cleared first because an evaluation that runs nothing skips a side
  // already marked not_complete and would never notice that it has finished.
  reset_side_status(*request, get_source_request_role(*request, dynamic_cast<QxRequest*>(link->watched())));
  QxRequestStatus status;
  bool done = false;
  (void)evaluate(*request, false, nullptr, nullptr, status, done);
  // evaluate sends this event only when it runs work, so here, where it merely asks, the event has
  // to be sent separately.
  if (done) request->send_event(QxRequestEventCode::request_complete);
}

void QxDiffTreeFeeder::on_object_destroyed(QelWatcherBase* link) {
  // The entry goes later: its record is the one being notified now.
  if (link && link->owner_word == reinterpret_cast<uintptr_t>(this)) {
    // The owner word, which is the feeder itself, marks the link as one made by register_request;
    // only then is this cast valid.
    QxObject* key = static_cast<Listed::ObjectLink*>(link)->key;
    const auto found = m_requests_by_object.find(key);
    // The link's own address is compared as well, since the entry under this key may by now belong
    // to a newer object at the same address.
    if (found != m_requests_by_object.end() && &found->second->object_link == link) m_dead_objects.push_back(key);
  }
}

void QxDiffTreeFeeder::drop_dead_entries() {
  for (QxObject* dead : m_dead_objects) {
    // Between the notice and this call a new object may have been registered at the same address.
    // Its link is attached, so its entry stays.
    const auto found = m_requests_by_object.find(dead);
    if (found != m_requests_by_object.end() && !found->second->object_link.is_attached())
      m_requests_by_object.erase(found);
  }
  m_dead_objects.clear();
}

void QxDiffTreeFeeder::register_request(QxDiffTreeObject* object, QxIntermediateDiffRequest* request) {
  std::unique_ptr<Listed>& listed = m_requests_by_object[object];
  // An entry whose link is no longer attached belongs to an ended object that had this address,
  // and its requests must not pass to the new one.
  if (listed && !listed->object_link.is_attached()) listed.reset();
  if (!listed) {
    listed = std::make_unique<Listed>();
    // Receiver, owner word and key are filled in before the link is attached, because
    // on_object_destroyed relies on them.
    listed->object_link.set_watcher(static_cast<IQxRequestEvents*>(this));
    listed->object_link.owner_word = reinterpret_cast<uintptr_t>(this);
    listed->object_link.key = object;
    object->add_watcher(&listed->object_link, object);
  }
  auto& requests = listed->requests;
  // Ended requests are swept out at each registration, which keeps the list from growing with
  // every listing of the same pair.
  std::erase_if(requests, [](const auto& weak) { return !weak->is_attached(); });
  requests.push_back(std::make_unique<QelWatcher<QxRequest>>());
  request->add_watcher(requests.back().get(), request);
}

// Returns counted pointers, so a restart of one request in the caller's loop cannot end another
// one still to come. An unknown or ended object gives an empty list.
std::vector<QelSmartPtr<QxRequest>> QxDiffTreeFeeder::live_requests_of(QxObject* object) {
  std::vector<QelSmartPtr<QxRequest>> live;
  const auto found = m_requests_by_object.find(object);
  if (found == m_requests_by_object.end() || !found->second->object_link.is_attached()) return live;
  for (const auto& weak : found->second->requests)
    if (QxRequest* request = weak->get()) live.emplace_back(request);
  return live;
}

// --- restarts -------------------------------------------------------------------------------

void QxDiffTreeFeeder::reset_side_status(QxIntermediateDiffRequest& request, int32_t side) {
  if (side == QX_ALL_SIDES) {
    for (QxRequestStatus& status : request.side_status) status.clear();
    return;
  }
  if (side >= 0 && side < QX_DIFF_SIDES) request.side_status[side].clear();
}

QxDiffTreeFeeder::Pending* QxDiffTreeFeeder::pending_of(const QxIntermediateDiffRequest& request) const {
  const auto found = m_pending_restarts.find(const_cast<QxIntermediateDiffRequest*>(&request));
  if (found == m_pending_restarts.end()) return nullptr;
  Pending* entry = found->second->get();
  // A match by address is not enough: the entry may belong to an ended request whose memory this
  // one now uses, so the weak link must lead to the same request.
  return entry->request.get() == &request ? entry : nullptr;
}

void QxDiffTreeFeeder::drop_pending(QxRequest* request) {
  const auto found = m_pending_restarts.find(request);
  if (found == m_pending_restarts.end()) return;
  // The list entry goes first, as its iterator is stored in the table entry erased next.
  m_pending_order.erase(found->second);
  m_pending_restarts.erase(found);
}

bool QxDiffTreeFeeder::is_side_restart_pending(const QxIntermediateDiffRequest& request, int32_t side) const {
  const Pending* entry = pending_of(request);
  return entry && side >= 0 && side < QX_DIFF_SIDES && (entry->mask & (1u << side)) != 0;
}

void QxDiffTreeFeeder::on_side_changed(QxDiffTreeObject* object, int32_t side) {
  // The requests concerned are those that list the children of this object, not the one that
  // contains it.
  for (const auto& request : live_requests_of(object))
    if (auto* listing = dynamic_cast<QxIntermediateDiffRequest*>(request.get()))
      request_side_restart(*listing, side, nullptr);
}

void QxDiffTreeFeeder::request_side_restart(QxIntermediateDiffRequest& request, int32_t side,
                                            VqUserInterface* argument) {
  // Without this a finished side would still count as complete, and evaluate would not come back
  // to carry out a queued restart.
  reset_side_status(request, side);
  if (!m_defer_restarts) {
    if (side == QX_ALL_SIDES) {
      for (int32_t each = 0; each < QX_DIFF_SIDES; ++each) restart_side(request, each, argument);
    } else {
      restart_side(request, side, argument);
    }
    return;
  }
  // Repeated wishes for one request are gathered in a single entry: side 1 and then side 3 give
  // the mask 2 | 8 = 10.
  Pending* entry = pending_of(request);
  if (!entry) {
    drop_pending(&request);  // a dead request's entry at the same address
    auto made = std::make_unique<Pending>();
    made->key = &request;
    request.add_watcher(&made->request, &request);
    m_pending_order.push_back(std::move(made));
    // The iterator stays valid while entries are added, erased around it or spliced to the back,
    // so the table needs no update when the order changes.
    m_pending_restarts[&request] = std::prev(m_pending_order.end());
    entry = m_pending_order.back().get();
  }
  entry->mask |= side == QX_ALL_SIDES ? 15u : (1u << (side & 3));
}

// Lists one side again and merges the result. A side that can no longer have children, or whose
// listing fails, is merged with an empty list, which takes its objects out of all pairs; the
// failure code goes no further.
void QxDiffTreeFeeder::restart_side(QxIntermediateDiffRequest& request, int32_t side, VqUserInterface* argument) {
  // A stop leaves here before the pending bit is touched, so a queued restart remains queued.
  if (stop_asked(argument)) return;
  if (m_defer_restarts) {
    if (Pending* entry = pending_of(request)) {
      // The bit is cleared before the listing begins, so a restart asked for during the listing
      // sets it anew and is not lost.
      entry->mask &= ~(1u << side);
      if (entry->mask == 0) drop_pending(&request);
    }
  }
  const QelSmartPtr<QxRequest> hold(&request);
  QxRequestPtr& link = get_source_request_by_role(request, side);
  if (!side_may_have_children(request, side)) {
    link.reset();
    merge_side(request, side, QxObjectList());
    return;
  }
  const STreeFeedingRule& side_rule = request.diff_rule()->side_rules[side];
  SFeedingContext side_context{this, &side_rule, &request.side_dates[side], argument, nullptr};
  QxObjectList fresh;
  QxRequestPtr listing;
  const int32_t code =
      side_rule.feeder->tf_get_children(&side_context, QxObjectPtr(request.diff_object()->side(side)), fresh, listing);
  if (qel_is_error(code)) {
    link.reset();
    merge_side(request, side, QxObjectList());
    return;
  }
  // The new request takes the side's place before the merge, so the role search no longer finds
  // the old one while the pairs change.
  link.reset(listing.get());
  merge_side(request, side, fresh);
  request.link_sub_request_entry(link, nullptr);
}

void QxDiffTreeFeeder::set_side_rule(int32_t rule_id, int32_t side, const STreeFeedingRule& side_rule,
                                     VqUserInterface* argument) {
  SDiffTreeFeedingRule* rule = m_rules.find_or_insert(static_cast<unsigned long>(rule_id));
  // A record just inserted has no id yet and takes the number it is stored under.
  if (rule->tree_rule.id == -1) rule->tree_rule.id = rule_id;
  // Setting an equal rule stops here and spares the live requests a new listing.
  if (rule->side_rules[side & 3] == side_rule) return;
  rule->side_rules[side & 3] = side_rule;
  // The requests are gathered before any restart, because a restart may lead to registrations that
  // change the table being walked. All live requests are taken, whichever rule id they were made
  // with.
  std::vector<QelSmartPtr<QxRequest>> live;
  for (auto& [object, listed] : m_requests_by_object) {
    if (!listed->object_link.is_attached()) continue;
    for (const auto& weak : listed->requests)
      if (QxRequest* request = weak->get()) live.emplace_back(request);
  }
  for (const auto& request : live)
    if (auto* listing = dynamic_cast<QxIntermediateDiffRequest*>(request.get()))
      request_side_restart(*listing, side, argument);
}

// Works through the queue from the front: one entry when one_step is set, otherwise until it is
// empty or nothing moves any more. more tells whether entries remain, and on an error the failing
// entry stays queued.
int32_t QxDiffTreeFeeder::process_deferred_restarts(bool one_step, bool& more, VqUserInterface* argument) {
  // Entries tried in this pass without leaving the table.
  uint32_t stalled = 0;
  for (;;) {
    if (m_pending_order.empty()) {
      more = false;
      return QEL_OK;
    }
    Pending* entry = m_pending_order.front().get();
    QxRequest* request = entry->request.get();
    if (!request) {
      // The request has ended, so the entry is found by its stored address. In one_step mode
      // dropping it counts as the step.
      drop_pending(entry->key);
      if (one_step) {
        more = !m_pending_order.empty();
        return QEL_OK;
      }
      continue;
    }
    // While held, the request's address cannot be reused, which keeps the comparison after the
    // update meaningful. The entry itself may be freed by the update and must not be used after
    // it.
    const QelSmartPtr<QxRequest> hold(request);
    QelSmartPtr<QxDiffRequestContext> context(new QxDiffRequestContext(entry->mask != 0 ? -1 : 4));
    // The update reaches evaluate and from there restart_side, which clears the mask bits and
    // drops the entry once none is left.
    const int32_t code = request->update(argument, context.get());
    if (qel_is_error(code)) {
      more = true;
      return code;
    }
    // The same request still at the front means that its entry was not finished, for example
    // because the request was already being updated and evaluate returned at once.
    const bool left_in_place = !m_pending_order.empty() && m_pending_order.front()->request.get() == request;
    if (left_in_place) {
      // No progress: to the back, so that the others get their turn.
      m_pending_order.splice(m_pending_order.end(), m_pending_order, m_pending_order.begin());
      ++stalled;
    } else {
      stalled = 0;
    }
    if (one_step) {
      more = !m_pending_order.empty();
      return QEL_OK;
    }
    // As many failures in a row as there are entries means each has had a turn in vain. With three
    // stuck entries the loop ends after the third instead of turning forever.
    if (stalled != 0 && stalled >= m_pending_order.size()) {
      more = true;
      return QEL_OK;
    }
  }
}

// --- progress ------------------------------------------------------------------------------

int32_t QxDiffTreeFeeder::wait_for_tasks(QxIntermediateDiffRequest& request, VqUserInterface* argument,
                                         QxObject* request_context) {
  if (!request.waits_for_tasks()) return QEL_OK;
  // The pairs are copied out and held, since the keys may change while a task is awaited.
  std::vector<QelSmartPtr<QxDiffTreeObject>> walk;
  for (const auto& [key, objects] : request.keys)
    for (auto it = objects.begin(); it != objects.end(); ++it)
      walk.emplace_back(static_cast<QxDiffTreeObject*>(it->get()));
  for (const auto& pair : walk) {
    IQxTreeObjectTask* task = pair->get_task();
    QelSavedError task_result;
    if (!task || task->is_task_ready(request_context, task_result)) continue;
    const int32_t code = wait_for_tree_object_task(task, task_result, argument, request_context, true);
    // Only a failed start or a cancel ends the walk; the outcome a task leaves in task_result does
    // not.
    if (qel_is_error(code)) return code;
  }
  return QEL_OK;
}

// With run false it only looks and records states; with run true it also updates the parent,
// restarts sides and waits for tasks. done refers to the side named by the context, or to all
// sides together when it names none.
int32_t QxDiffTreeFeeder::evaluate(QxIntermediateDiffRequest& request, bool run, QxObject* request_context,
                                   VqUserInterface* argument, QxRequestStatus& status, bool& done) {
  done = false;
  // A call made from within an evaluation or a merge of the same request returns with done false
  // and the caller's status untouched.
  if (request.updating || request.merging) return QEL_OK;
  FlagScope updating(request.updating);
  const QelSmartPtr<QxRequest> hold(&request);
  const int32_t role = role_of(request_context);
  // Role 4 is not a single side, so the combined status is used although no side passes
  // role_allows.
  const bool one_side = role >= 0 && role < QX_DIFF_SIDES;
  status.clear();
  if (!request.diff_rule()) {
    status.state = QxRequestStatus::complete;
    done = true;
    return QEL_OK;
  }
  if (request.sub_requests().count() != QX_DIFF_SIDES) return QEL_OK;

  const QxRequestStatus current = one_side ? request.side_status[role] : combined_status(request);
  // A side marked not_complete is work only for a running call; repeated questions are answered
  // from the stored state.
  const bool work = current.state == QxRequestStatus::not_evaluated ||
                    (current.state == QxRequestStatus::not_complete && run);
  if (!work) {
    status = current;
    done = current.state == QxRequestStatus::complete;
    // Complete already: a waiting request still waits for tasks without
    // result.
    return run && done ? wait_for_tasks(request, argument, request_context) : QEL_OK;
  }

  QxDiffTreeObject* listed = request.diff_object();
  if (QxRequest* parent = listed ? listed->parent_request() : nullptr) {
    const QelSmartPtr<QxRequest> parent_hold(parent);
    QxRequestStatus parent_status;
    // The parent comes first, because its own merge may still change the sides of the pair listed
    // here.
    if (!parent->is_complete(parent_status, request_context)) {
      if (!run) {
        if (one_side) request.side_status[role].state = QxRequestStatus::not_complete;
        status.state = QxRequestStatus::not_complete;
        return QEL_OK;
      }
      const int32_t code = parent->update(argument, request_context);
      if (qel_is_error(code)) return code;
    }
  }

  bool became_complete = false;
  for (int32_t side = 0; side < QX_DIFF_SIDES; ++side) {
    if (!role_allows(role, side)) continue;
    QxRequestStatus& side_status = request.side_status[side];
    if (!run && side_status.state != QxRequestStatus::not_evaluated) continue;
    const bool may_list = side_may_have_children(request, side);
    // Besides a queued restart, a mismatch calls for one: children are possible but no request
    // exists, or a request exists though children no longer are possible.
    const bool restart = is_side_restart_pending(request, side) || may_list != bool(request.side_link(side));
    if (restart) {
      if (!run) {
        // A mere question must not list anything, so the side is marked not_complete, which a
        // later running call picks up.
        side_status.state = QxRequestStatus::not_complete;
        continue;
      }
      // restart_side returns nothing when stopped, so the cancel is turned into a code here before
      // it is called.
      if (may_list && stop_asked(argument)) return QEL_ERR_CANCELED;
      restart_side(request, side, argument);
      // The new side request has not been asked yet; this state lets the code below go on to it.
      side_status.state = QxRequestStatus::not_evaluated;
    }
    if (!restart && side_status.state != QxRequestStatus::not_evaluated) continue;
    const QelSmartPtr<QxRequest> sub(request.side_link(side).get());
    // After the check above, no request means that the side has no children to deliver, which
    // counts as complete.
    if (!sub) {
      side_status.clear();
      side_status.state = QxRequestStatus::complete;
      became_complete = true;
      continue;
    }
    if (run) {
      const int32_t code = sub->update(argument, nullptr);
      if (qel_is_error(code)) return code;
    }
    QxRequestStatus filled;
    const bool complete = sub->is_complete(filled, nullptr);
    // The state follows the returned answer, whatever the side's request wrote there; an error in
    // the status is kept.
    filled.state = complete ? QxRequestStatus::complete : QxRequestStatus::not_complete;
    side_status = filled;
    if (complete) became_complete = true;
  }

  const QxRequestStatus result = one_side ? request.side_status[role] : combined_status(request);
  status = result;
  done = result.state == QxRequestStatus::complete;
  if (run && done) {
    const int32_t code = wait_for_tasks(request, argument, request_context);
    if (qel_is_error(code)) return code;
  }
  // Sent only if some side was completed by this very call, so updating a finished request again
  // does not announce it twice. A failed or cancelled wait for tasks returns before this point.
  if (run && done && became_complete) request.send_event(QxRequestEventCode::request_complete);
  return QEL_OK;
}
