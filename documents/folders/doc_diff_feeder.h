#pragma once
// Difference trees: up to four per-side trees (sides 0 to 3) paired by an
// association key into one tree of difference objects.
//
// For a difference object whose children are asked for, QxDiffTreeFeeder
// asks each side's feeder for the children of that side's object, computes
// every side child's key, and pairs the side children of one key into one
// difference object per key and occurrence: a side child joins the first
// difference object of its key that lacks its side. The pairing follows
// the side listings' additions (1001), removals (1002) and complete lists
// (1003). Removing one side of a paired object sends nothing; removing its
// only side sends 1002 (unless the rule keeps sideless objects).
//
// Progress and restarts: a QxIntermediateDiffRequest keeps a status per
// side; update and is_complete evaluate the sides (all, or the one a
// QxDiffRequestContext names), update the side sub-requests and restart a
// side's listing when its side object changed (set_side, or property 8 of
// the side object), when its side rule was replaced, or when it cannot be
// listed any more. With deferral on, restarts are recorded per request and
// served by process_deferred_restarts.
//
// GUI thread only; side requests report through synchronous events.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include <wx/object.h>

#include "documents/folders/doc_feeders.h"
#include "documents/folders/doc_templated_management.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_smart_ptr.h"

class QxDiffTreeFeeder;
class QxIntermediateDiffRequest;

inline constexpr int32_t QX_DIFF_SIDES = 4;
// A side selector that names every side.
inline constexpr int32_t QX_ALL_SIDES = 5;

// The work of a difference object that a request may wait for (the
// comparison of a folder item's sides).
class IQxTreeObjectTask {
 public:
  // Starts the work for the request context; a result code.
  [[nodiscard]] virtual int32_t start_task(QxObject* request_context, VqUserInterface* ui) = 0;
  // True when the result for the request context is there (it goes to
  // result).
  virtual bool is_task_ready(QxObject* request_context, QelSavedError& result) = 0;

 protected:
  ~IQxTreeObjectTask() = default;
};

// What tree_object_task_ready asks.
struct SQxTreeObjectTaskWait {
  IQxTreeObjectTask* task = nullptr;
  QelSavedError* result = nullptr;
  QxObject* request_context = nullptr;
};

// The task's answer for the wait context (a SQxTreeObjectTaskWait).
bool tree_object_task_ready(void* wait_context);
// With start, the task is started first (a code of QEL_ERR_FIRST or more
// is returned as it is); then tree_object_task_ready is asked every 1 ms
// through the ui's breaker, without limit. 0 when the result came;
// QEL_ERR_CANCELED when the breaker stopped the wait, the thread's last
// error description then emptied.
[[nodiscard]] int32_t wait_for_tree_object_task(IQxTreeObjectTask* task, QelSavedError& result, VqUserInterface* ui,
                                                QxObject* request_context, bool start);

class QxDiffTreeObject : public QxTreeObject, public wxObject, public IQxObjectEvents {
 public:
  // Made by the feeder for the request that lists its parent (or the one
  // given to create_root_object); neither is counted (both are weak
  // references: null once gone).
  QxDiffTreeObject(QxDiffTreeFeeder* feeder, QxRequest* parent_request);
  // Drops the sides, then tells its watchers.
  ~QxDiffTreeObject() override;

  // The parent request's refresh, when there is one.
  void refresh(double date, VqUserInterface* argument, QxObject* context) override;
  // The feeder decides.
  bool may_have_children() override { return false; }

  // The side takes the object (null: the item is absent there), watched
  // with the side number as cookie; then the feeder hears of it.
  virtual void set_side(int32_t side, const QxObjectPtr& object);
  virtual int32_t get_side_count() const;
  // The side is set and no other is.
  virtual bool is_sole_side(int32_t side) const;
  // Difference objects have no order: another one raises the plain code 1,
  // any other object QEL_ERR_INCONSISTENT.
  virtual int32_t local_order(QxObject* other);
  // The work a waiting request waits for; none here.
  virtual IQxTreeObjectTask* get_task() { return nullptr; }

  QxObject* side(int32_t index) const {
    const QxObjectPtr* entry = side_entry(index);
    return entry ? entry->get() : nullptr;
  }
  QxDiffTreeFeeder* feeder() const;
  QxRequest* parent_request() const { return m_parent_request.get(); }

  // Property 8 of a side object: the feeder restarts that side; 1 is
  // ignored; any other goes on to this object's watchers.
  void on_property_changed(QelWatcherBase* link, int32_t property) override;

 private:
  // The side's pointer, null for an ancestor or output side never set.
  const QxObjectPtr* side_entry(int32_t index) const {
    index &= 3;
    if (index < kInlineSides) return &m_sides[index];
    return m_more_sides ? &m_more_sides[index - kInlineSides] : nullptr;
  }
  QxObjectPtr* side_entry(int32_t index) {
    return const_cast<QxObjectPtr*>(static_cast<const QxDiffTreeObject*>(this)->side_entry(index));
  }

  // Left and right in the object; the ancestor and the output, which most
  // comparisons never have, in a block made when one of them is first set
  // (a difference object per compared path: 96 bytes less each).
  static constexpr int32_t kInlineSides = 2;
  QxObjectPtr m_sides[kInlineSides];
  std::unique_ptr<QxObjectPtr[]> m_more_sides;
  QelWatcher<QxFeeder> m_feeder;
  QelWatcher<QxRequest> m_parent_request;

  wxDECLARE_ABSTRACT_CLASS(QxDiffTreeObject);
};

using QxAssocIdFunction = bool (*)(const QxObjectPtr& object, QelDescStr& key, void* data);
using QxDiffObjectFactory = QxDiffTreeObject* (*)(QxDiffTreeFeeder* feeder, QxRequest* request, void* data);

struct SDiffTreeFeedingRule {
  STreeFeedingRule tree_rule;  // its id is the rule's key
  QxAssocIdFunction assoc_id_function = nullptr;
  QxAssocIdFunction assoc_id_override = nullptr;  // used instead when set
  void* assoc_id_data = nullptr;
  QxDiffObjectFactory create_object = nullptr;  // null: a plain QxDiffTreeObject
  void* create_object_data = nullptr;
  bool keep_sideless_objects = false;
  // Who lists each side's children; without feeder or with id -1 the side
  // is not listed.
  STreeFeedingRule side_rules[QX_DIFF_SIDES];
};

// The sides a diff request works on: -1 (also given as 5) all, 0 to 3 that
// side only, any other value none.
class QxDiffRequestContext final : public QxObject,
                                   public wxObject,
                                   public IQxObjectEvents,
                                   private Qel::RefCounted<QxDiffRequestContext> {
 public:
  explicit QxDiffRequestContext(int32_t side_role) : role(side_role == QX_ALL_SIDES ? -1 : side_role) {}
  void add_reference() override { ref_add(); }
  bool release() override { return ref_release(); }
  int32_t get_reference_count() const override { return ref_load(); }

  int32_t role;

 private:
  friend class Qel::RefCounted<QxDiffRequestContext>;
  wxDECLARE_ABSTRACT_CLASS(QxDiffRequestContext);
};

class QxIntermediateDiffRequest final : public QxIntermediateRequest {
 public:
  using Keys = std::map<QelDescStr, QxObjectList, bool (*)(const QelDescStr&, const QelDescStr&)>;

  // Four empty side links; side dates from the parent request of the
  // listed object when it has one, else minus infinity.
  QxIntermediateDiffRequest(QxDiffTreeFeeder* feeder, QxDiffTreeObject* object, const SDiffTreeFeedingRule* rule);

  // Every side (or the context's side) takes the date, and its
  // sub-request is refreshed.
  void refresh(double date, VqUserInterface* argument, QxObject* request_context) override;
  bool is_complete(QxRequestStatus& status, QxObject* request_context) override;
  [[nodiscard]] int32_t update(VqUserInterface* argument, QxObject* request_context) override;

  const SDiffTreeFeedingRule* diff_rule() const { return m_diff_rule; }
  QxDiffTreeObject* diff_object() const { return static_cast<QxDiffTreeObject*>(object()); }
  // The link of a side (0 to 3).
  QxRequestPtr& side_link(int32_t side);
  // Every difference object, key by key, in list order.
  void deliver_children(QxObjectList& list) const;
  void send_event(QxRequestEventCode code, const QxObjectPtr& object = QxObjectPtr()) { send(code, object); }
  // A waiting request waits, when its sides are complete, for the task of
  // every difference object that has no result yet.
  void set_waits_for_tasks(bool waits) { m_waits = waits; }
  bool waits_for_tasks() const { return m_waits; }

  double side_dates[QX_DIFF_SIDES];
  QxRequestStatus side_status[QX_DIFF_SIDES];
  Keys keys;
  bool merging = false;
  bool updating = false;

 private:
  const SDiffTreeFeedingRule* m_diff_rule;
  bool m_waits = false;
};

class QxDiffTreeFeeder : public QxTreeFeeder {
 public:
  QxDiffTreeFeeder();
  // Frees the pending restarts, the request table and the rules, then
  // tells its watchers.
  ~QxDiffTreeFeeder() override;

  void set_rule(const SDiffTreeFeedingRule& rule);
  // QEL_ERR_INCONSISTENT "invalid rule_id in QxDiffTreeFeeder::find_rule".
  const SDiffTreeFeedingRule& find_rule(int32_t rule_id) const;
  // A request without object and rule (complete at once): the parent
  // request of a root.
  void create_request(QxRequestPtr& out);
  // A difference object (by the factory, else plain) with each non-null
  // side root set in side order.
  void create_root_object(QxObjectPtr& out, QxRequest* parent_request, const QxObjectPtr sides[QX_DIFF_SIDES],
                          QxDiffObjectFactory factory, void* factory_data);

  bool tf_may_have_children(SFeedingContext* context, QxObjectPtr object) override;
  [[nodiscard]] int32_t tf_get_children(SFeedingContext* context, QxObjectPtr object, QxObjectList& children,
                                        QxRequestPtr& request) override;
  bool tf_is_own_object(SFeedingContext* context, QxObjectPtr object) override;
  bool tf_process_pending() override;

  // Restarts: recorded while deferral is on.
  void set_defer_restarts(bool defer) { m_defer_restarts = defer; }
  bool defers_restarts() const { return m_defer_restarts; }
  // Replaces a side rule (the rule made when missing); a different one
  // restarts that side in every live request.
  void set_side_rule(int32_t rule_id, int32_t side, const STreeFeedingRule& side_rule, VqUserInterface* argument);
  // Serves the deferred restarts: one request (one_step), or until none is
  // left; an entry that update leaves in place goes to the back, and a pass
  // in which every entry was tried without progress ends with more true. A
  // code of QEL_ERR_FIRST or more from update ends it too (more true).
  [[nodiscard]] virtual int32_t process_deferred_restarts(bool one_step, bool& more, VqUserInterface* argument);

  void on_side_changed(QxDiffTreeObject* object, int32_t side);
  void request_side_restart(QxIntermediateDiffRequest& request, int32_t side, VqUserInterface* argument);
  void restart_side(QxIntermediateDiffRequest& request, int32_t side, VqUserInterface* argument);
  bool is_side_restart_pending(const QxIntermediateDiffRequest& request, int32_t side) const;
  static void reset_side_status(QxIntermediateDiffRequest& request, int32_t side);
  uint32_t pending_restart_count() const { return static_cast<uint32_t>(m_pending_order.size()); }

  // Request-side operations.
  QelDescStr get_assoc_id(const QxIntermediateDiffRequest& request, const QxObjectPtr& object) const;
  static int32_t get_source_request_role(QxIntermediateDiffRequest& request, const QxRequest* sub_request);
  static QxRequestPtr& get_source_request_by_role(QxIntermediateDiffRequest& request, int32_t side);
  bool side_may_have_children(QxIntermediateDiffRequest& request, int32_t side);
  // Replaces what the request knows of one side by the list.
  void merge_side(QxIntermediateDiffRequest& request, int32_t side, const QxObjectList& list);

  // A waiting request's wait for the tasks of its objects that have no
  // result yet (each started first); 1004 when the interface stops it.
  [[nodiscard]] int32_t wait_for_tasks(QxIntermediateDiffRequest& request, VqUserInterface* argument,
                                       QxObject* request_context);
  // The shared routine of update (run) and is_complete.
  [[nodiscard]] int32_t evaluate(QxIntermediateDiffRequest& request, bool run, QxObject* request_context,
                                 VqUserInterface* argument, QxRequestStatus& status, bool& done);

  // Events of side requests (cookie: the diff request) and of the listed
  // objects (cookie: this feeder).
  void on_object_fed(QelWatcherBase* link, QxObjectPtr object, bool added) override;
  void on_children_listed(QelWatcherBase* link, const QxObjectList& objects) override;
  void on_request_complete(QelWatcherBase* link) override;
  void on_object_destroyed(QelWatcherBase* link) override;

 private:
  struct Listed;
  struct Pending;
  void merge_key(QxIntermediateDiffRequest& request, const QelDescStr& key, int32_t side, QxObjectList fresh);
  void change_object(QxIntermediateDiffRequest& request, const QelDescStr& key, bool added, int32_t side,
                     const QxObjectPtr& object);
  void object_increment(QxIntermediateDiffRequest& request, const QelDescStr& key, QxDiffTreeObject* target,
                        bool increment, int32_t side, const QxObjectPtr& object);
  void register_request(QxDiffTreeObject* object, QxIntermediateDiffRequest* request);
  std::vector<QelSmartPtr<QxRequest>> live_requests_of(QxObject* object);
  void drop_dead_entries();
  Pending* pending_of(const QxIntermediateDiffRequest& request) const;
  void drop_pending(QxRequest* request);

  bool m_defer_restarts = false;
  CQELDictionary<unsigned long, SDiffTreeFeedingRule> m_rules{11};
  std::unordered_map<QxObject*, std::unique_ptr<Listed>> m_requests_by_object;
  std::vector<QxObject*> m_dead_objects;
  std::list<std::unique_ptr<Pending>> m_pending_order;
  std::unordered_map<QxRequest*, std::list<std::unique_ptr<Pending>>::iterator> m_pending_restarts;
};
