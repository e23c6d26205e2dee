// Watched objects and pointers, request events, data and intermediate
// requests.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "documents/folders/doc_feeders.h"
#include "folder_test_objects.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/concurrency/qel_thread_pool.h"
#include "foundation/core/qel_storage.h"

using namespace folder_test;

namespace {

// Records what reaches it, with the cookie of the link.
class Receiver final : public IQxRequestEvents {
 public:
  // The suffix is added only when the link still has a watched object during the call, so a test
  // can tell a message sent before unlinking from one sent after it.
  void on_object_destroyed(QelWatcherBase* link) override {
    seen.push_back("destroyed " + std::to_string(link->owner_word) + (link->watched() ? " attached" : ""));
  }
  void on_property_changed(QelWatcherBase* link, int32_t property) override {
    seen.push_back("property " + std::to_string(link->owner_word) + " " + std::to_string(property));
  }
  // A null object is recorded as "-", so an event without an object still leaves an entry instead
  // of a crash.
  void on_object_fed(QelWatcherBase*, QxObjectPtr object, bool added) override {
    seen.push_back(std::string(added ? "added " : "removed ") + (object ? fake(object.get())->name : "-"));
  }
  void on_object_changed(QelWatcherBase*, QxObjectPtr object) override {
    seen.push_back("changed " + (object ? fake(object.get())->name : std::string("-")));
  }
  void on_children_listed(QelWatcherBase*, const QxObjectList& objects) override {
    seen.push_back("listed " + std::to_string(objects.count()));
  }
  void on_request_complete(QelWatcherBase*) override { seen.push_back("complete"); }
  std::vector<std::string> seen;
};

// The newest record of an object, null when none.
QelWatcherBase* head_of(QxObject* object) {
  // get_watchers returns false when it has no link to give, and item(0) is read only after it
  // succeeds. The tests rely on item(0) being the link registered last.
  FixedStorage<QelWatcherBase*> links;
  if (!object->get_watchers(links)) return nullptr;
  return *links.item(0);
}

}  // namespace

// The two links are declared outside the inner block and so outlive the object. The object's only
// reference is the one in held, because a plain watcher adds none: leaving the block drops the
// count from 1 to 0 and sets off the messages.
TEST(QxObjectPtr, LastReleaseTellsWeakWatchersBeforeTheObjectGoes) {
  Receiver receiver;
  QelWatcherBase first(&receiver), second(&receiver);
  first.owner_word = 1;
  second.owner_word = 2;
  // Sampled before the object exists, so the same value at the end proves that it was deleted and
  // not only unwatched.
  const int live = g_live_objects;
  {
    QxObjectPtr held(new FakeObject("a", false));
    EXPECT_EQ(held->get_reference_count(), 1);
    held->add_watcher(&first, held.get());
    held->add_watcher(&second, held.get());
  }
  // Both heard of it while still attached (the newest first), then both were unlinked.
  EXPECT_EQ(receiver.seen, (std::vector<std::string>{"destroyed 2 attached", "destroyed 1 attached"}));
  EXPECT_FALSE(first.is_attached());
  EXPECT_FALSE(second.is_attached());
  EXPECT_EQ(g_live_objects, live);
}

// Two pointers with the cookies 5 and 6 share one object. The count shows how many pointers hold
// it, and the head of its watcher list shows which pointer was registered last, so each step
// checks both.
TEST(QxObjectPtr, CopiesAssignmentsAndResetsKeepOneReferenceEach) {
  Receiver receiver;
  auto* object = new FakeObject("a", false);
  QxObjectPtr source(object, &receiver, 5);
  QxObjectPtr other(object, &receiver, 6);
  EXPECT_EQ(object->get_reference_count(), 2);
  // other was constructed after source, so its link is the newest and stands at the head.
  EXPECT_EQ(head_of(object), &other.link());

  // Assigning a pointer to the same object: the count stays, the link moves
  // to the source's part (at the head) and takes the source's cookie.
  other = source;
  EXPECT_EQ(object->get_reference_count(), 2);
  EXPECT_EQ(other.cookie(), 5u);
  EXPECT_EQ(head_of(object), &other.link());
  source = source;  // itself: registered again at the head
  EXPECT_EQ(object->get_reference_count(), 2);
  EXPECT_EQ(head_of(object), &source.link());

  // reset with the held object: the count stays, the link goes to the head.
  other.reset(object);
  EXPECT_EQ(object->get_reference_count(), 2);
  EXPECT_EQ(head_of(object), &other.link());
  // reset with null: the reference goes, receiver and cookie stay.
  other.reset(nullptr);
  // The remaining reference is that of source. The raw pointer object stays usable from here on
  // only because source still holds it.
  EXPECT_EQ(object->get_reference_count(), 1);
  EXPECT_FALSE(other.link().is_attached());
  EXPECT_EQ(other.receiver(), &receiver);
  EXPECT_EQ(other.cookie(), 5u);

  // A copy is registered where the source is; a copy of a null holds nothing.
  QxObjectPtr copy(source);
  EXPECT_EQ(copy.link().watched(), source.link().watched());
  // The two links are those of source and copy; the link of other left the list at reset(nullptr).
  EXPECT_EQ(object->count_watchers(), 2u);
  QxObjectPtr none(nullptr, &receiver, 9);
  QxObjectPtr none_copy(none);
  EXPECT_FALSE(none.link().is_attached());
  EXPECT_FALSE(none_copy);
  // Registering, moving and unlinking links while the object lives sends nothing to the receiver.
  EXPECT_TRUE(receiver.seen.empty());
}

// b is a second holder of the same object with a cookie of its own. Its link is newer than that of
// a, so one change of property 8 gives "property 4 8" first and "property 3 8" after it.
TEST(QxObjectPtr, PropertyChangesReachEachHolderWithItsCookie) {
  Receiver receiver;
  QxObjectPtr a(new FakeObject("a", false), &receiver, 3);
  QxObjectPtr b(a);
  b.rebind(&receiver, 4);
  a->notify_property_changed(8);
  EXPECT_EQ(receiver.seen, (std::vector<std::string>{"property 4 8", "property 3 8"}));
  receiver.seen.clear();
  a->post_property_changed(nullptr, 2);  // no handler: nothing
  // Codes of the request level are not the object level's business.
  IQxObjectEvents& objects = receiver;
  // The qualified name switches off virtual dispatch, so the object level's own on_event runs even
  // though receiver has the request level. Called without the qualifier, it would record "added
  // a".
  objects.IQxObjectEvents::on_event(&a.link(), QxRequestEvent(QxRequestEventCode::object_added, a));
  EXPECT_TRUE(receiver.seen.empty());
}

// One event of each kind goes straight into on_event. The link was never attached and its
// owner_word is 0, which is why the property entries read "property 0 ..." and the destroyed entry
// lacks " attached".
TEST(QxRequestEvents, EachCodeReachesItsOperation) {
  Receiver receiver;
  QxObjectPtr a(new FakeObject("a", false));
  QelWatcherBase link(&receiver);
  QxRequestEvent listed(QxRequestEventCode::children_listed);
  listed.objects.push_back(a);
  listed.objects.push_back(a);
  // The copy must carry the object list along with the code: two pushed objects have to come out
  // as "listed 2". The unique_ptr owns this event, unlike those made inside the table.
  const std::unique_ptr<QelWatcherEvent> cloned(listed.clone());
  const std::pair<const QelWatcherEvent*, std::string> cases[] = {
      {new QxRequestEvent(QxRequestEventCode::object_added, a), "added a"},
      {new QxRequestEvent(QxRequestEventCode::object_removed, a), "removed a"},
      {new QxRequestEvent(QxRequestEventCode::object_changed, a), "changed a"},
      {cloned.get(), "listed 2"},
      {new QxRequestEvent(QxRequestEventCode::request_complete), "complete"},
      {new QxObjectPropertyChangedEvent(1), "property 0 1"},
      {new QelWatcherEvent(), "destroyed 0"},
      {new QxObjectEvent(3), "property 0 3"},
  };
  for (const auto& [event, expected] : cases) {
    receiver.seen.clear();
    receiver.on_event(&link, *event);
    EXPECT_EQ(receiver.seen, (std::vector<std::string>{expected})) << expected;
    // The table's other events were made with new and belong to this loop. Deleting the clone here
    // as well would free it twice, once now and once by its unique_ptr.
    if (event != cloned.get()) delete event;
  }
}

namespace {

// A data request over a list of its own, sending its events to its watchers.
class ListRequest final : public QxDataRequest {
 public:
  using Objects = std::list<QxObjectPtr>;

  ListRequest() : QxDataRequest(nullptr, nullptr) {}
  // Walks the request's std::list directly. Erasing or adding other elements leaves m_at valid,
  // but erasing the element it stands on does not, so a walk must be past an element before that
  // element is removed.
  class ListIterator final : public Iterator {
   public:
    ListIterator(ListRequest* request, Objects::iterator at) : m_request(request), m_at(at) {}
    QxDataRequest* request() const override { return m_request; }
    Iterator* clone() const override { return new ListIterator(m_request, m_at); }
    void get_object(QxObjectPtr& object) const override { object = *m_at; }
    void next() override { ++m_at; }
    // Records the pair as "held<-new" and leaves the list alone, so a merge's matches can be
    // checked apart from its removals and additions.
    void update(const QxObjectPtr& object) override {
      m_request->updates.push_back(fake(m_at->get())->name + "<-" + fake(object.get())->name);
    }
    // The name is the key, so two objects with the same name count as the same entry in a merge
    // even though they are different objects.
    void get_key(QelDescStr& key) const override { key = text(fake(m_at->get())->name); }
    bool at_end() const override { return m_at == m_request->objects.end(); }
    Objects::iterator at() const { return m_at; }

   private:
    ListRequest* m_request;
    Objects::iterator m_at;
  };

  // The tag is kept in refreshes, a counter this request does not otherwise use, to tell objects
  // with equal names apart.
  void add(const std::string& name, int tag = 0) {
    auto* o = new FakeObject(name, false);
    o->refreshes = tag;
    objects.push_back(QxObjectPtr(o));
  }
  bool is_complete(QxRequestStatus& status, QxObject*) override {
    status.state = QxRequestStatus::complete;
    return true;
  }
  int32_t update(VqUserInterface*, QxObject*) override { return QEL_OK; }
  Iterator* create_iterator() override { return new ListIterator(this, objects.begin()); }
  void remove_object(Iterator& position) override {
    // This copy keeps the object alive past the erase, which may drop the last other reference, so
    // that the event can still carry it.
    const QxObjectPtr gone = *static_cast<ListIterator&>(position).at();
    objects.erase(static_cast<ListIterator&>(position).at());
    send(QxRequestEventCode::object_removed, gone);
  }
  void add_object(const QxObjectPtr& object) override {
    objects.push_back(object);
    send(QxRequestEventCode::object_added, object);
  }

  Objects objects;
  std::vector<std::string> updates;
};

}  // namespace

// own holds gone1, keep, gone2 and gone3; source holds new1, keep and new2 twice. The shared key
// is updated, three keys known only to own are removed and two known only to source are added,
// which leaves keep, new1 and new2.
TEST(QxDataRequest, MergeByKeyRemovesUpdatesAndAdds) {
  Receiver receiver;
  // Only own gets the receiver, so each recorded event tells of a change made to the target of the
  // merge.
  QxRequestPtr own_ptr(new ListRequest, &receiver, 1);
  QxRequestPtr source_ptr(new ListRequest);
  auto& own = static_cast<ListRequest&>(*own_ptr);
  auto& source = static_cast<ListRequest&>(*source_ptr);
  for (const char* name : {"gone1", "keep", "gone2", "gone3"}) own.add(name);
  source.add("new1");
  source.add("keep", 1);
  source.add("new2", 1);
  source.add("new2", 2);  // the later of two equal keys wins

  own.merge_from(source);
  std::vector<std::string> names;
  for (const QxObjectPtr& object : own.objects) names.push_back(fake(object.get())->name);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.front(), "keep");
  EXPECT_EQ(own.updates, (std::vector<std::string>{"keep<-keep"}));
  // Removals in order (two in a row at the walk's position), additions in
  // the table's order, which no caller relies on.
  ASSERT_EQ(receiver.seen.size(), 5u);
  EXPECT_EQ((std::vector<std::string>(receiver.seen.begin(), receiver.seen.begin() + 3)),
            (std::vector<std::string>{"removed gone1", "removed gone2", "removed gone3"}));
  std::multiset<std::string> added(receiver.seen.begin() + 3, receiver.seen.end());
  EXPECT_EQ(added, (std::multiset<std::string>{"added new1", "added new2"}));
  for (const QxObjectPtr& object : own.objects) {
    if (fake(object.get())->name == "new2") {
      // Tag 2 belongs to the second new2, which shows that it replaced the first one before
      // anything was added.
      EXPECT_EQ(fake(object.get())->refreshes, 2);
    }
  }
}

namespace {

// Records the names of the objects reported as changed, and can release the reporting request from
// inside the call to test that the sender survives it.
class CountingFeeder final : public QxFeeder {
 public:
  void on_object_changed(QelWatcherBase* link, QxObjectPtr object) override {
    seen.push_back(fake(object.get())->name);
    // Checked before the drop below, because releasing the request may unlink this very link.
    EXPECT_TRUE(link->is_attached());
    if (drop) drop->reset();  // the request goes during the call
  }
  std::vector<std::string> seen;
  // Points at the test's own request pointer; null means that the request is kept.
  QxRequestPtr* drop = nullptr;
};

}  // namespace

// Property 2 is held back, while 1 and 8 reach the feeder as a change of the context object. In
// the last step the feeder resets own during the call, and the request must also take its link off
// the context.
TEST(QxRequest, WatchedObjectsForwardEveryPropertyButTwo) {
  CountingFeeder feeder;
  QxObjectPtr context(new FakeObject("filter", false));
  // A request of this feeder watching the context object.
  QxRequestPtr own(new QxIntermediateRequest(&feeder, nullptr, nullptr));
  own->watch_object(context.get());
  context->notify_property_changed(2);
  EXPECT_TRUE(feeder.seen.empty());
  context->notify_property_changed(1);
  EXPECT_EQ(feeder.seen, (std::vector<std::string>{"filter"}));
  // The feeder may drop the request while it is told.
  feeder.drop = &own;
  context->notify_property_changed(8);
  EXPECT_FALSE(own);
  // context still holds the object here, but a pointer made without a receiver adds no watcher, so
  // 0 means that the request's link is gone.
  EXPECT_EQ(context->count_watchers(), 0u);
}

TEST(QxIntermediateRequest, CompleteWhenEverySubRequestIsAndKeepsTheFirstError) {
  CountingFeeder feeder;
  QxRequestPtr combined(new QxIntermediateRequest(&feeder, nullptr, nullptr));
  auto& intermediate = static_cast<QxIntermediateRequest&>(*combined);
  QxRequestStatus status;
  // With no sub-requests there is nothing to wait for, so the answer is complete without an error,
  // and update succeeds too.
  EXPECT_TRUE(intermediate.is_complete(status, nullptr));
  EXPECT_EQ(status.error.code(), QEL_OK);
  EXPECT_EQ(status.state, QxRequestStatus::complete);
  EXPECT_EQ(intermediate.update(nullptr, nullptr), QEL_OK);

  FakeFeeder lister;
  auto* first = new FakeRequest(&lister, nullptr);
  auto* second = new FakeRequest(&lister, nullptr);
  intermediate.add_sub_request(first);
  intermediate.add_sub_request(nullptr);
  intermediate.add_sub_request(second);
  // The request holds the only reference to each sub-request, so first and second stay usable as
  // raw pointers just as long as combined lives.
  EXPECT_EQ(first->get_reference_count(), 1);
  // The cookie of the held pointer is the address of the combining request, which lets an event
  // from a sub-request be traced back to its owner.
  EXPECT_EQ(intermediate.sub_requests().begin()->cookie(), reinterpret_cast<uintptr_t>(&intermediate));
  first->failed = true;
  second->failed = true;
  EXPECT_TRUE(intermediate.is_complete(status, nullptr));
  EXPECT_EQ(status.error.code(), QEL_ERR_LIST_FOLDER);
  // One unit still owed by second makes the whole not complete, although first has nothing
  // outstanding.
  second->owed = 1;
  EXPECT_FALSE(intermediate.is_complete(status, nullptr));
  EXPECT_EQ(status.state, QxRequestStatus::not_complete);
  intermediate.refresh(3.0, nullptr, nullptr);
  EXPECT_EQ(intermediate.date(), 3.0);
  // Each of the two real sub-requests was refreshed once; the null added between them takes no
  // part.
  EXPECT_EQ(first->refreshes + second->refreshes, 2);
}

// --- counts on several threads --------------------------------------------------------------------

namespace {

// Counts references from a pool thread. The shared object sees only add_reference and release,
// while pointers with watcher links are used only on objects made by the same run.
class CountingRun final : public QelSingleCounted<QelWatchedRunnable> {
 public:
  CountingRun(QxObject* shared, std::atomic<int>* done) : m_shared(shared), m_done(done) {}
  // Watchers are released here, while the object is still a complete CountingRun; by the time a
  // base destructor runs, this class's part is already gone.
  ~CountingRun() override { QelWatched::release_watchers(); }
  void run(bool, bool& more, QelRunnableBreaker*) override {
    set_started();
    more = false;
    // Pointers to objects of this thread's own: made, copied and dropped here.
    std::vector<QxObjectPtr> own;
    // Each turn takes and returns one reference to the shared object, a net change of 0. Odd turns
    // also drop the object just added, so 100 of the 200 are left for the vector to release when
    // run returns.
    for (int i = 0; i < 200; ++i) {
      m_shared->add_reference();
      own.emplace_back(new FakeObject("t", false));
      QxObjectPtr copy(own.back());
      QxObjectPtr another;
      another = copy;
      if (i % 2) own.pop_back();
      (void)m_shared->release();
    }
    // Counted before the end is signalled, so a thread that has waited for all runs reads the full
    // number.
    ++*m_done;
    signal_end();
  }
  bool runs_on_worker() override { return true; }
  bool signals_end() override { return true; }

 private:
  QxObject* m_shared;
  std::atomic<int>* m_done;
};

// Counts its own destructions: 0 would mean a leaked object and 2 a double deletion, which a check
// of the reference count alone could not show.
class CountedOnce final : public QxTreeObject {
 public:
  explicit CountedOnce(std::atomic<int>* deleted) : m_deleted(deleted) {}
  ~CountedOnce() override { ++*m_deleted; }
  void refresh(double, VqUserInterface*, QxObject*) override {}
  bool may_have_children() override { return false; }

 private:
  std::atomic<int>* m_deleted;
};

}  // namespace

// Sixteen runs of 200 turns make 3200 pairs of add_reference and release on one object. If a
// single update were lost, the final count would not be 1 or the object would go too early.
TEST(QxObjectThreads, CountsOnFourPoolThreadsDeleteOnce) {
  std::atomic<int> deleted{0};
  std::atomic<int> done{0};
  const int live = g_live_objects;
  {
    QxObjectPtr shared(new CountedOnce(&deleted));  // watcher links stay on this thread
    QelSmartPtr<QelThreadPool> pool(new QelThreadPool(-1, 4));
    QelThreadPool::RunnableList runs;
    for (int i = 0; i < 16; ++i) {
      // The run gets a raw pointer and takes its references only inside its loop. The reference in
      // shared keeps the count above 0 between them, so shared must outlive the pool, as its
      // earlier declaration ensures.
      QelSmartPtr<QelRunnable> run(new CountingRun(shared.get(), &done));
      runs.push_back(run);
      pool->submit(run);
    }
    QelRunnableNoBreaker breaker;
    ASSERT_TRUE(breaker.wait_for_list(runs));
    bool more = true;
    pool->run(false, more, nullptr);
    EXPECT_EQ(done.load(), 16);
    EXPECT_EQ(shared->get_reference_count(), 1);
    EXPECT_EQ(deleted.load(), 0);
  }
  EXPECT_EQ(deleted.load(), 1);
  EXPECT_EQ(g_live_objects, live);
}
