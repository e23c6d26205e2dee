#pragma once
// Feeders and requests: how a managed tree learns the children of an object.
//
// A tree feeder answers tf_get_children at once with the children it can
// give now and a request that stays alive while the caller holds it. The
// request tells its watchers later, by QxRequestEvent, of children added
// (1001) or removed (1002), of a complete list that replaces everything
// reported before (1003) and of its completion (1005); 1004 (an object to
// judge again) reaches feeders only by a direct call of on_object_changed.
// Everything here lives on the GUI thread; only counts may change elsewhere.
#include <cstdint>
#include <limits>

#include "documents/folders/doc_managed_objects.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"

struct STreeFeedingRule;
class QxFeeder;

using QxObjectList = CQELList<QxObjectPtr>;

// The freshness date that asks for nothing.
inline constexpr double QX_NO_DATE = std::numeric_limits<double>::quiet_NaN();

// The codes of request events.
enum class QxRequestEventCode : int32_t {
  object_added = 1001,
  object_removed = 1002,
  children_listed = 1003,
  object_changed = 1004,
  request_complete = 1005,
};

class QxRequestEvent final : public QelWatcherEvent {
 public:
  explicit QxRequestEvent(QxRequestEventCode code, const QxObjectPtr& child = QxObjectPtr())
      : QelWatcherEvent(static_cast<int32_t>(code)), object(child) {}
  QelWatcherEvent* clone() const override { return new QxRequestEvent(*this); }
  QxRequestEventCode code() const { return static_cast<QxRequestEventCode>(kind()); }

  QxObjectPtr object;
  QxObjectList objects;

 private:
  QxRequestEvent(const QxRequestEvent&) = default;
};

// Receivers of request events: 1001 and 1002 to on_object_fed, 1003 to
// on_children_listed, 1004 to on_object_changed, 1005 to
// on_request_complete, every other code to the object dispatch. The link is
// the registration through which the event arrived.
class IQxRequestEvents : public IQxObjectEvents {
 public:
  void on_event(QelWatcherBase* link, const QelWatcherEvent& event) override;
  virtual void on_object_fed(QelWatcherBase* /*link*/, QxObjectPtr /*object*/, bool /*added*/) {}
  virtual void on_object_changed(QelWatcherBase* /*link*/, QxObjectPtr /*object*/) {}
  virtual void on_children_listed(QelWatcherBase* /*link*/, const QxObjectList& /*objects*/) {}
  virtual void on_request_complete(QelWatcherBase* /*link*/) {}

 protected:
  ~IQxRequestEvents() = default;
};

// What every tree-feeder operation receives.
struct SFeedingContext {
  IQxRequestEvents* receiver = nullptr;     // gets the events of requests made for this call
  const STreeFeedingRule* rule = nullptr;   // the rule that chose the feeder
  const double* date = nullptr;             // freshness date; NaN or null: no requirement
  VqUserInterface* argument = nullptr;      // the caller's user interface, handed down
  QxObject* request_context = nullptr;      // restricts the work when not null
};

// The outcome of is_complete: an error (code 0 for none) and the state (1
// complete, 0 not complete, 2 not yet evaluated).
struct QxRequestStatus {
  static constexpr int32_t not_complete = 0;
  static constexpr int32_t complete = 1;
  static constexpr int32_t not_evaluated = 2;

  QelSavedError error;
  int32_t state = not_evaluated;

  void clear() {
    error = QelSavedError();
    state = not_evaluated;
  }
  bool has_error() const { return qel_is_error(error.code()); }
};

// A request: counted (0 after construction, deleted at the last release),
// watched by its consumers, and a watcher of the objects it lists.
class QxRequest : public QelWatchableForward<QelWatchable>,
                  public IQxObjectEvents,
                  private Qel::RefCounted<QxRequest> {
 public:
  // Weak references to the feeder that makes the request and to the object
  // whose children it lists (either may be null).
  QxRequest(QxFeeder* feeder, QxObject* object);
  // Unregisters both weak references, drops the watched objects, then tells
  // the request's own watchers of its end.
  ~QxRequest() override;
  QxRequest(const QxRequest&) = delete;
  QxRequest& operator=(const QxRequest&) = delete;

  virtual void refresh(double date, VqUserInterface* argument, QxObject* request_context) = 0;
  // The status without starting work; true when complete.
  virtual bool is_complete(QxRequestStatus& status, QxObject* request_context) = 0;
  // Does the work the request still owes; a result code (QEL_ERR_CANCELED
  // when the user interface asked to stop).
  [[nodiscard]] virtual int32_t update(VqUserInterface* argument, QxObject* request_context) = 0;

  void add_reference() { ref_add(); }
  bool release() { return ref_release(); }
  int32_t get_reference_count() const { return ref_load(); }

  QxFeeder* feeder() const { return m_feeder.get(); }
  QxObject* object() const { return m_object.get(); }
  // Watches one more object (cookie 1): its property changes other than 2
  // reach the feeder's on_object_changed.
  void watch_object(QxObject* object);
  const QxObjectList& watched_objects() const { return m_watched_objects; }

  // Property changes of the watched objects: 2 is ignored, every other
  // number calls the feeder's on_object_changed with a link registered on
  // this request.
  void on_property_changed(QelWatcherBase* link, int32_t property) override;

 protected:
  // Sends a request event to every watcher of the request now.
  void send(QxRequestEventCode code, const QxObjectPtr& object = QxObjectPtr());

 private:
  friend class Qel::RefCounted<QxRequest>;

  QxObjectList m_watched_objects;
  QelWatcher<QxFeeder> m_feeder;
  QelWatcher<QxObject> m_object;
};

using QxRequestPtr = QxWatchedPtr<QxRequest>;

// Feeders: watchable (requests keep weak references to them) and receivers
// of the requests they make for their own use.
class QxFeeder : public QelWatchableForward<QelWatchable>, public IQxRequestEvents {
 public:
  ~QxFeeder() override { QelWatched::release_watchers(); }
};

class QxTreeFeeder : public QxFeeder {
 public:
  virtual bool tf_may_have_children(SFeedingContext* /*context*/, QxObjectPtr /*object*/) { return true; }
  // Fills children with what can be given now and request with the request
  // that reports later changes; 0, or an error code (children then hold
  // what was found so far, request may be null).
  [[nodiscard]] virtual int32_t tf_get_children(SFeedingContext* context, QxObjectPtr object, QxObjectList& children,
                                                QxRequestPtr& request) = 0;
  virtual QxObjectPtr tf_get_parent(SFeedingContext* /*context*/, QxObjectPtr /*object*/) { return QxObjectPtr(); }
  virtual bool tf_is_own_object(SFeedingContext* context, QxObjectPtr object) = 0;
  // One unit of postponed work; true when something was done.
  virtual bool tf_process_pending() { return false; }
};

// Requests that keep their objects in a list of their own.
class QxDataRequest : public QxRequest {
 public:
  // A position in the request's objects (counted, 0 after construction).
  class Iterator : private Qel::RefCounted<Iterator> {
   public:
    virtual ~Iterator() = default;
    void add_reference() { ref_add(); }
    bool release() { return ref_release(); }
    int32_t get_reference_count() const { return ref_load(); }

    virtual QxDataRequest* request() const = 0;
    virtual Iterator* clone() const = 0;
    virtual void get_object(QxObjectPtr& object) const = 0;
    virtual void next() = 0;
    // The object at the position takes the data of the given one.
    virtual void update(const QxObjectPtr& object) = 0;
    virtual void get_key(QelDescStr& key) const = 0;
    virtual bool at_end() const = 0;

   private:
    friend class Qel::RefCounted<Iterator>;
  };

  using QxRequest::QxRequest;

  // Stores the date only.
  void refresh(double date, VqUserInterface* argument, QxObject* request_context) override;
  double date() const { return m_date; }

  virtual Iterator* create_iterator() = 0;
  // Removes the object at the position (1002 is sent for it).
  virtual void remove_object(Iterator& position) = 0;
  // Appends the object (1001 is sent for it).
  virtual void add_object(const QxObjectPtr& object) = 0;

  // Brings this request up to the objects of source by key: an object
  // whose key the source lacks is removed, one it has takes the source's
  // data, and the source's other objects are added (in the order of an
  // 11-bucket table, so no caller may rely on the order of the additions).
  // Of two source objects with one key the later counts.
  void merge_from(QxDataRequest& source);

 private:
  double m_date = QX_NO_DATE;
};

// A request made of the sub-requests of other feeders. Each link holds a
// sub-request (or null) and is registered with the combining feeder as
// receiver and an owner request as cookie.
class QxIntermediateRequest : public QxRequest {
 public:
  QxIntermediateRequest(QxFeeder* feeder, QxObject* object, const STreeFeedingRule* rule)
      : QxRequest(feeder, object), m_rule(rule) {}

  // Appends a link to the sub-request, linked by link_sub_request_entry.
  void add_sub_request(QxRequest* sub_request, QxRequest* owner = nullptr);
  // Links an entry of the sub-requests: its cookie becomes the owner (this
  // request when none is given), its receiver the IQxRequestEvents part of
  // this request's feeder (none without a feeder); a held sub-request is
  // registered again with them.
  void link_sub_request_entry(QxRequestPtr& entry, QxRequest* owner = nullptr);
  // Stores the date, then refreshes every sub-request (walking a copy of
  // the links).
  void refresh(double date, VqUserInterface* argument, QxObject* request_context) override;
  // True when every sub-request is; the first error found stays in status.
  bool is_complete(QxRequestStatus& status, QxObject* request_context) override;
  // Nothing to do here: 0.
  [[nodiscard]] int32_t update(VqUserInterface* argument, QxObject* request_context) override;

  const STreeFeedingRule* rule() const { return m_rule; }
  double date() const { return m_date; }
  CQELList<QxRequestPtr>& sub_requests() { return m_sub_requests; }
  QxObjectList& objects() { return m_objects; }

 protected:
  void set_date(double date) { m_date = date; }

 private:
  const STreeFeedingRule* m_rule;
  double m_date = QX_NO_DATE;
  CQELList<QxRequestPtr> m_sub_requests;
  QxObjectList m_objects;
};
