#pragma once
// The filter tree feeder: a feeder over another feeder's listing that
// passes on only the children a filter accepts.
//
// Its request (QxIntermediateFilterRequest) keeps every child of the
// source's listing, each registered with the feeder as receiver and, as
// cookie, the request's passing or filtered-out marker. A property change
// of a child judges that child again; a change of the filter's context
// object (any property but 2) judges them all. A child that starts passing
// is reported as added (1001), one that stops as removed (1002). A child
// the source removes leaves the request whatever its marker (1002 only
// when it was passing), so that a deleted child never comes back.
#include <cstdint>

#include "documents/folders/doc_feeders.h"
#include "documents/folders/doc_templated_management.h"
#include "foundation/core/qel_dictionary.h"

// The filter of a rule: true when the child passes.
using QxTreeFilter = bool (*)(const QxObjectPtr& child, const QxObjectPtr& context);

struct SFilterTreeFeedingRule {
  // Its id is the rule's key; its context object (or provider) gives the
  // filter's context object for a listed object.
  STreeFeedingRule tree_rule;
  QxTreeFilter filter = nullptr;
  // The feeder whose children are filtered and the rule it lists them by.
  STreeFeedingRule source_rule;
};

class QxFilterTreeFeeder;

class QxIntermediateFilterRequest final : public QxIntermediateRequest {
 public:
  // The cookies of the entries of objects.
  struct Marker {
    QxIntermediateFilterRequest* request;
    int32_t passing;
  };

  QxIntermediateFilterRequest(QxFilterTreeFeeder* feeder, QxObject* object, double date,
                              const SFilterTreeFeedingRule* rule);

  const SFilterTreeFeedingRule* filter_rule() const { return m_filter_rule; }
  uintptr_t marker_cookie(bool passes) const {
    return reinterpret_cast<uintptr_t>(passes ? &m_passing : &m_filtered_out);
  }
  // The entry's state from its cookie.
  bool is_passing(const QxObjectPtr& entry) const { return entry.cookie() == marker_cookie(true); }
  // Appends an entry for the child with the marker of its state.
  void add_entry(const QxObjectPtr& child, bool passes);
  void send_event(QxRequestEventCode code, const QxObjectPtr& object = QxObjectPtr()) { send(code, object); }

 private:
  const SFilterTreeFeedingRule* m_filter_rule;
  Marker m_passing{this, 1};
  Marker m_filtered_out{this, 0};
};

class QxFilterTreeFeeder : public QxTreeFeeder {
 public:
  QxFilterTreeFeeder();
  ~QxFilterTreeFeeder() override;

  // Stores a copy under the id of its tree rule (replacing one).
  void set_rule(const SFilterTreeFeedingRule& rule);
  // QelError QEL_ERR_INCONSISTENT "invalid rule_id in
  // QxFilterTreeFeeder::find_rule" for an id never set.
  const SFilterTreeFeedingRule& find_rule(int32_t rule_id) const;

  // The source feeder's answers for the same object.
  bool tf_may_have_children(SFeedingContext* context, QxObjectPtr object) override;
  bool tf_is_own_object(SFeedingContext* context, QxObjectPtr object) override;
  // The source's children that pass; without a source request the
  // source's code and children as they are.
  [[nodiscard]] int32_t tf_get_children(SFeedingContext* context, QxObjectPtr object, QxObjectList& children,
                                        QxRequestPtr& request) override;

  // Events of the source requests (cookie: the filter request) and of the
  // children (cookie: a marker).
  void on_object_fed(QelWatcherBase* link, QxObjectPtr object, bool added) override;
  void on_request_complete(QelWatcherBase* link) override;
  void on_property_changed(QelWatcherBase* link, int32_t property) override;
  // From a filter request whose context object changed: every entry is
  // judged again while the request lives.
  void on_object_changed(QelWatcherBase* link, QxObjectPtr object) override;

 private:
  // Judges one entry again; false when the request died meanwhile.
  static bool judge(QxIntermediateFilterRequest* request, QelWatcherBase& alive, QxObjectList::Node* entry,
                    const QxObjectPtr& context);

  CQELDictionary<unsigned long, SFilterTreeFeedingRule> m_rules{11};
};
