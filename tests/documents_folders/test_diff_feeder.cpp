// The difference feeder over scripted side trees: pairing by key into the
// first free slot, the side listings' later changes, the progress of a
// request, side restarts at once and deferred, and waiting for a task.
#include <gtest/gtest.h>

#include "documents/folders/doc_diff_feeder.h"
#include "feeder_test_events.h"

using namespace folder_test;

namespace {

// Objects with equal names get equal keys and so belong together across the sides. For an object
// that is not a FakeObject the answer is false and key stays as it was.
bool key_by_name(const QxObjectPtr& object, QelDescStr& key, void*) {
  if (!dynamic_cast<FakeObject*>(object.get())) return false;
  key = text(name_of(object.get()));
  return true;
}

// The sides of each difference object, as "name:sides" ("b:01").
std::vector<std::string> pairs(const QxObjectList& list) {
  std::vector<std::string> out;
  for (auto it = list.begin(); it != list.end(); ++it) {
    auto* pair = dynamic_cast<QxDiffTreeObject*>(it->get());
    std::string name;
    std::string sides;
    // Sides are appended in ascending order, and the name comes from the last one present, which
    // is enough as paired sides share their name. An object without sides would read ":".
    for (int32_t side = 0; side < QX_DIFF_SIDES; ++side)
      if (pair->side(side)) {
        name = name_of(pair->side(side));
        sides += char('0' + side);
      }
    out.push_back(name + ":" + sides);
  }
  return out;
}

QxObjectPtr child(const std::string& name, bool folder = false) { return QxObjectPtr(new FakeObject(name, folder)); }

// Rule 1 of the difference feeder sends each of sides 0, 1 and 2 to a scripted feeder of its own.
// A test fills in the side children, calls list(), and then changes the sides and reads the log or
// the current children.
struct DiffFixture : ::testing::Test {
  DiffFixture() {
    SDiffTreeFeedingRule rule;
    rule.tree_rule = STreeFeedingRule(1, &diff, false);
    rule.assoc_id_function = &key_by_name;
    rule.side_rules[0] = STreeFeedingRule(1, &left_feeder, false);
    rule.side_rules[1] = STreeFeedingRule(1, &right_feeder, false);
    rule.side_rules[2] = STreeFeedingRule(1, &ancestor_feeder, false);
    diff.set_rule(rule);
    // This request serves only as the parent for the root object. The one under test is made by
    // list().
    diff.create_request(top);
  }
  // Kept out of the constructor because a test may set ancestor first; the root takes the sides as
  // they are at this moment.
  void make_root() {
    const QxObjectPtr sides[QX_DIFF_SIDES] = {left, right, ancestor, QxObjectPtr()};
    diff.create_root_object(root, top.get(), sides, nullptr, nullptr);
  }
  // The request context can carry a role that restricts the listing to one side; null asks for all
  // of them.
  QxObjectList list(QxObject* request_context = nullptr) {
    if (!root) make_root();
    STreeFeedingRule asked(1, &diff, false);
    SFeedingContext context{nullptr, &asked, nullptr, nullptr, request_context};
    QxObjectList children;
    EXPECT_EQ(diff.tf_get_children(&context, root, children, request), QEL_OK);
    // The log is attached only after the listing has returned, so it records what happens from
    // then on.
    request.rebind(&log, 0);
    return children;
  }
  // Needs an earlier list(), as there is no request to refer to before that.
  QxIntermediateDiffRequest& listing() { return *dynamic_cast<QxIntermediateDiffRequest*>(request.get()); }
  FakeObject& side_object(const QxObjectPtr& p) { return *dynamic_cast<FakeObject*>(p.get()); }

  // Members are destroyed in reverse order, so the requests and the root go before diff, and diff
  // goes before the side feeders its rule points to.
  FakeFeeder left_feeder, right_feeder, ancestor_feeder;
  QxDiffTreeFeeder diff;
  QxRequestPtr top;
  QxObjectPtr left{new FakeObject("L", true)};
  QxObjectPtr right{new FakeObject("R", true)};
  QxObjectPtr ancestor;
  QxObjectPtr root;
  QxRequestPtr request;
  EventLog log;
};

}  // namespace

TEST_F(DiffFixture, PairsByKeyIntoTheFirstFreeSlot) {
  // Held by name because the last step has to leave out exactly this object.
  const QxObjectPtr b_left = child("b");
  side_object(left).children = {child("a"), b_left, child("x"), child("x")};
  side_object(right).children = {child("b"), child("c"), child("x")};
  // The left side makes a, b and two x. The right b joins b, c finds no partner and gets an object
  // of its own, and the single right x joins the first x, which leaves the second one with side 0
  // alone.
  EXPECT_EQ(pairs(list()), (std::vector<std::string>{"a:0", "b:01", "c:1", "x:01", "x:0"}));
  EXPECT_TRUE(log.take().empty()) << "the children come in the list, not as events";
  QxRequestStatus status;
  EXPECT_TRUE(request->is_complete(status, nullptr));
  EXPECT_EQ(status.state, QxRequestStatus::complete);

  // One side of a pair goes: the pair stays, nothing is sent.
  FakeRequest* from_right = right_feeder.request_of(right.get());
  ASSERT_TRUE(from_right);
  // This is the right b. Its partner on the left keeps the object alive.
  from_right->remove(side_object(right).children[0]);
  EXPECT_TRUE(log.take().empty());
  // The only side goes: the object goes (1002).
  from_right->remove(side_object(right).children[1]);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1002 c"}));
  // A new side child joins the first object of its key that lacks it.
  from_right->add(child("x"));
  EXPECT_TRUE(log.take().empty());
  from_right->add(child("d"));
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1001 d"}));
  QxObjectList now;
  listing().deliver_children(now);
  // b has lost its right side, c is gone, d is new, and the added right x has filled the free slot
  // of the second x.
  EXPECT_EQ(pairs(now), (std::vector<std::string>{"a:0", "b:0", "d:1", "x:01", "x:01"}));

  // A complete list holding what the side has changes nothing.
  FakeRequest* from_left = left_feeder.request_of(left.get());
  QxRequestEvent same(QxRequestEventCode::children_listed);
  for (const QxObjectPtr& each : side_object(left).children) same.objects.push_back(each);
  // The scripted side request sends a full list instead of a single change, so the difference
  // request has to find out for itself what is different.
  from_left->notify(same);
  EXPECT_TRUE(log.take().empty());
  // One that lacks b_left drops it from its pair, which then has no side.
  QxRequestEvent fewer(QxRequestEventCode::children_listed);
  for (const QxObjectPtr& each : side_object(left).children)
    if (each.get() != b_left.get()) fewer.objects.push_back(each);
  from_left->notify(fewer);
  // The right side of b was removed earlier in this test, so losing b_left leaves nothing.
  // Otherwise b would have stayed without an event.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1002 b"}));
}

TEST_F(DiffFixture, SidelessObjectsStayWhenTheRuleKeepsThem) {
  // The rule is fetched, changed and set again under the same id, which replaces it. This happens
  // before list(), so that the listing starts with it.
  SDiffTreeFeedingRule rule = diff.find_rule(1);
  rule.keep_sideless_objects = true;
  diff.set_rule(rule);
  side_object(right).children = {child("c")};
  EXPECT_EQ(pairs(list()), (std::vector<std::string>{"c:1"}));
  // c had only this side; with the default rule this would send 1002.
  right_feeder.request_of(right.get())->remove(side_object(right).children[0]);
  EXPECT_TRUE(log.take().empty());
  QxObjectList now;
  listing().deliver_children(now);
  ASSERT_EQ(now.count(), 1u);
  EXPECT_EQ(dynamic_cast<QxDiffTreeObject*>(now.begin()->get())->get_side_count(), 0);
}

TEST_F(DiffFixture, TheErrorsOfThePart) {
  // Runs a call and returns the text of its error, taken from the thread's description and not
  // from the exception. A call that throws nothing gives "no error", which then fails the
  // comparison.
  const auto message_of = [](const auto& call) {
    try {
      call();
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
      return str(QelError::get_thread_description().text);
    }
    return std::string("no error");
  };
  EXPECT_EQ(message_of([&] { (void)diff.find_rule(9); }), "invalid rule_id in QxDiffTreeFeeder::find_rule");
  STreeFeedingRule asked(1, &diff, false);
  SFeedingContext context{nullptr, &asked, nullptr, nullptr, nullptr};
  QxObjectList children;
  // left is a plain side object, not a difference object, so the feeder must refuse it.
  EXPECT_EQ(message_of([&] { (void)diff.tf_get_children(&context, left, children, request); }),
            "calling QxDiffTreeFeeder::tf_get_children on non-difference object");
  EXPECT_EQ(message_of([&] { (void)diff.tf_may_have_children(&context, left); }),
            "calling QxDiffTreeFeeder::tf_may_have_children on non-difference object");
  // Nothing has been listed yet, so the root has to be made by hand here.
  make_root();
  auto* pair = dynamic_cast<QxDiffTreeObject*>(root.get());
  EXPECT_EQ(message_of([&] { (void)pair->local_order(left.get()); }),
            "QxDiffTreeObject::local_order called with heterogeneous other object");
  // Another difference object passes the class check, but the comparison then throws an int.
  // message_of catches only QelError, hence the separate check.
  EXPECT_THROW((void)pair->local_order(pair), int);
  side_object(left).children = {child("a")};
  (void)list();
  // top is a request, but none of the side requests of this listing.
  EXPECT_EQ(message_of([&] { (void)diff.get_source_request_role(listing(), top.get()); }),
            "in get_source_request_role: sub request not found");
  EXPECT_EQ(message_of([&] { (void)diff.get_source_request_by_role(listing(), 4); }),
            "in get_source_request_by_role: sub request not found");
  // A child without a key.
  const QxObjectPtr keyless(new QxDiffTreeObject(nullptr, nullptr));
  // keyless was made without feeder, request or sides.
  EXPECT_EQ(message_of([&] { (void)diff.get_assoc_id(listing(), keyless); }), "in get_assoc_id");
}

TEST_F(DiffFixture, ProgressFollowsTheSlowestSideAndCompletesOnce) {
  side_object(left).children = {child("a"), child("b")};
  // The first listing returns a alone; b stays with the feeder until tf_process_pending is called.
  side_object(left).delay = 1;  // b comes later
  side_object(right).children = {child("b")};
  EXPECT_EQ(pairs(list()), (std::vector<std::string>{"a:0", "b:1"}));
  QxRequestStatus status;
  // Side 1 has finished, but a request without a role is complete only when each of its sides is.
  EXPECT_FALSE(request->is_complete(status, nullptr));
  EXPECT_EQ(status.state, QxRequestStatus::not_complete);
  // Side 1 alone is complete.
  QelSmartPtr<QxDiffRequestContext> right_only(new QxDiffRequestContext(1));
  EXPECT_TRUE(request->is_complete(status, right_only.get()));
  // The last unit of side 0: its children are paired, then one 1005.
  EXPECT_TRUE(left_feeder.tf_process_pending());
  // The late b joins the object the right side already made, so there is no 1001 for it, only the
  // completion event.
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1005"}));
  QxObjectList now;
  listing().deliver_children(now);
  EXPECT_EQ(pairs(now), (std::vector<std::string>{"a:0", "b:01"}));
  EXPECT_TRUE(request->is_complete(status, nullptr));
  // Updating a completed request has to be harmless: it succeeds and stays silent.
  EXPECT_EQ(request->update(nullptr, nullptr), QEL_OK);
  EXPECT_TRUE(log.take().empty()) << "a complete request is not reported again";
}

TEST_F(DiffFixture, AFailedSideIsTheRequestsErrorOnceAllSidesAreDone) {
  side_object(left).fails = true;
  // The delay holds the failure back, so the test can look at the request before and after the
  // side has ended.
  side_object(left).delay = 1;
  (void)list();
  QxRequestStatus status;
  EXPECT_FALSE(request->is_complete(status, nullptr));
  EXPECT_TRUE(left_feeder.tf_process_pending());
  EXPECT_TRUE(request->is_complete(status, nullptr));
  // The right side succeeded, yet the error of the left one becomes the status of the whole
  // request.
  EXPECT_EQ(status.error.code(), QEL_ERR_LIST_FOLDER);
  // With a role, the chosen side's own status.
  QelSmartPtr<QxDiffRequestContext> all(new QxDiffRequestContext(QX_ALL_SIDES));
  // The role for all sides is negative, so it cannot be mistaken for a side index, which starts at
  // 0.
  EXPECT_EQ(all->role, -1);
  QelSmartPtr<QxDiffRequestContext> right_only(new QxDiffRequestContext(1));
  EXPECT_TRUE(request->is_complete(status, right_only.get()));
  EXPECT_EQ(status.error.code(), QEL_OK);
}

TEST_F(DiffFixture, SideChangesRestartAtOnceWithoutDeferral) {
  side_object(left).children = {child("a")};
  side_object(right).children = {child("a")};
  (void)list();
  // The counter tells a real restart from a mere notification, so the checks below compare it
  // before and after each change.
  ASSERT_EQ(right_feeder.listings, 1);
  // Property 8 of a side object restarts that side in the requests listing
  // the difference object's children.
  side_object(right).children = {child("z")};
  side_object(right).notify_property_changed(8);
  EXPECT_EQ(right_feeder.listings, 2);
  EXPECT_EQ(left_feeder.listings, 1);
  QxObjectList now;
  listing().deliver_children(now);
  // The restarted right side now offers z alone: a falls back to its left side, and z gets an
  // object of its own.
  EXPECT_EQ(pairs(now), (std::vector<std::string>{"a:0", "z:1"}));
  // An equal side rule restarts nothing; another one restarts that side.
  diff.set_side_rule(1, 1, STreeFeedingRule(1, &right_feeder, false), nullptr);
  // The rule has the same id and feeder as the one in place, so the counter stays at 2.
  EXPECT_EQ(right_feeder.listings, 2);
  diff.set_side_rule(1, 1, STreeFeedingRule(1, &ancestor_feeder, false), nullptr);
  // The feeder that normally serves side 2 now lists the right object, because the rule of a side
  // decides who lists it.
  EXPECT_EQ(ancestor_feeder.listings, 1);
  // A side the object loses leaves the pairing.
  dynamic_cast<QxDiffTreeObject*>(root.get())->set_side(1, QxObjectPtr());
  // The list still holds the previous answer.
  now.clear();
  listing().deliver_children(now);
  // z existed only through side 1, so it disappears together with that side.
  EXPECT_EQ(pairs(now), (std::vector<std::string>{"a:0"}));
  EXPECT_FALSE(listing().side_link(1));
}

TEST_F(DiffFixture, DeferredRestartsAreServedOneRequestAtATime) {
  // From here on a changed side is only noted in a table, and process_deferred_restarts does the
  // work later.
  diff.set_defer_restarts(true);
  bool more = true;
  // more is an output. It starts as true here so that the false below must come from the call.
  EXPECT_EQ(diff.process_deferred_restarts(true, more, nullptr), QEL_OK);
  EXPECT_FALSE(more) << "an empty table has no more work";
  side_object(left).children = {child("a", true), child("b", true)};
  side_object(right).children = {child("a", true), child("b", true)};
  const QxObjectList top_level = list();
  // Both subfolders listed: two requests under the difference feeder.
  std::vector<QxRequestPtr> below;
  for (auto it = top_level.begin(); it != top_level.end(); ++it) {
    STreeFeedingRule asked(1, &diff, false);
    SFeedingContext context{nullptr, &asked, nullptr, nullptr, nullptr};
    QxObjectList children;
    below.emplace_back();
    ASSERT_EQ(diff.tf_get_children(&context, *it, children, below.back()), QEL_OK);
  }
  // The right feeder has already listed the root and the subfolders, so the restarts are counted
  // from this value.
  const int before = right_feeder.listings;
  for (auto it = top_level.begin(); it != top_level.end(); ++it)
    static_cast<FakeObject*>(dynamic_cast<QxDiffTreeObject*>(it->get())->side(1))->notify_property_changed(8);
  EXPECT_EQ(right_feeder.listings, before) << "deferred: nothing restarted yet";
  // One entry for each of the two subfolder requests; the top request has none, as its own sides
  // did not change.
  EXPECT_EQ(diff.pending_restart_count(), 2u);
  // The entry records which side is owed, so side 0 of the same request is not pending.
  EXPECT_TRUE(diff.is_side_restart_pending(*dynamic_cast<QxIntermediateDiffRequest*>(below[0].get()), 1));
  EXPECT_FALSE(diff.is_side_restart_pending(*dynamic_cast<QxIntermediateDiffRequest*>(below[0].get()), 0));
  // With true as first argument a call serves a single request: the first one leaves more set, the
  // second one empties the table.
  EXPECT_EQ(diff.process_deferred_restarts(true, more, nullptr), QEL_OK);
  EXPECT_TRUE(more);
  EXPECT_EQ(right_feeder.listings, before + 1);
  EXPECT_EQ(diff.process_deferred_restarts(true, more, nullptr), QEL_OK);
  EXPECT_FALSE(more);
  EXPECT_EQ(right_feeder.listings, before + 2);
  // A request that is gone leaves its entry, which the walk drops.
  static_cast<FakeObject*>(dynamic_cast<QxDiffTreeObject*>(top_level.begin()->get())->side(0))
      ->notify_property_changed(8);
  // The request goes while its entry is still pending; the next pass must drop that entry without
  // using the request.
  below[0].reset();
  EXPECT_EQ(diff.process_deferred_restarts(false, more, nullptr), QEL_OK);
  EXPECT_FALSE(more);
  EXPECT_EQ(diff.pending_restart_count(), 0u);
}

TEST_F(DiffFixture, ARepeatingPassEndsWhenNoEntryProgresses) {
  diff.set_defer_restarts(true);
  side_object(left).children = {child("a")};
  (void)list();
  side_object(left).notify_property_changed(8);
  ASSERT_EQ(diff.pending_restart_count(), 1u);
  // While this flag is set the restart cannot be carried out, which gives the pass an entry it can
  // visit but not finish.
  listing().updating = true;  // update leaves the entry where it is
  bool more = false;
  // With false the pass repeats until the table is empty. Here it must end after a round without
  // progress, or it would loop forever; it returns QEL_OK and reports the remaining work through
  // more.
  EXPECT_EQ(diff.process_deferred_restarts(false, more, nullptr), QEL_OK);
  EXPECT_TRUE(more);
  listing().updating = false;
  EXPECT_EQ(diff.process_deferred_restarts(false, more, nullptr), QEL_OK);
  EXPECT_FALSE(more);
  // A stop asked through the argument ends an owed restart with 1004.
  side_object(left).notify_property_changed(8);
  LoggingUi stopping;
  stopping.go = false;
  // The interrupted restart is still owed, so more stays true.
  EXPECT_EQ(diff.process_deferred_restarts(false, more, &stopping), QEL_ERR_CANCELED);
  EXPECT_TRUE(more);
}

TEST_F(DiffFixture, ARoleRestrictsListingAndUpdate) {
  // Must come before list(), which makes the root from the sides set at that time.
  ancestor = child("A", true);
  side_object(left).children = {child("a")};
  side_object(right).children = {child("a")};
  side_object(ancestor).children = {child("a")};
  QelSmartPtr<QxDiffRequestContext> ancestor_only(new QxDiffRequestContext(2));
  // Each side has an a, but only side 2 was asked, so the pair has that side alone.
  EXPECT_EQ(pairs(list(ancestor_only.get())), (std::vector<std::string>{"a:2"}));
  EXPECT_EQ(left_feeder.listings, 0);
  // update with role 2 looks at side 2 only, and reports it.
  side_object(ancestor).notify_property_changed(8);
  // Restarts are not deferred here, so the change lists side 2 again at once.
  EXPECT_EQ(ancestor_feeder.listings, 2);
  EXPECT_EQ(request->update(nullptr, ancestor_only.get()), QEL_OK);
  // The role also limits update: the sides not listed so far stay that way.
  EXPECT_EQ(left_feeder.listings, 0);
  // update for all sides lists the sides it lacks.
  EXPECT_EQ(request->update(nullptr, nullptr), QEL_OK);
  EXPECT_EQ(left_feeder.listings, 1);
  EXPECT_EQ(right_feeder.listings, 1);
  QxObjectList now;
  listing().deliver_children(now);
  // Both late sides find the a that side 2 made and fill their own slots in it.
  EXPECT_EQ(pairs(now), (std::vector<std::string>{"a:012"}));
}

namespace {

// A scripted task that becomes ready after a set number of questions rather than after some time,
// so the counts in the tests are exact.
class CountingTask final : public IQxTreeObjectTask {
 public:
  int32_t start_task(QxObject*, VqUserInterface*) override {
    ++starts;
    return start_code;
  }
  bool is_task_ready(QxObject*, QelSavedError& result) override {
    // With ready_after 3 the first two questions get false and the third gets true, as does each
    // later one until asks is reset.
    if (++asks < ready_after) return false;
    // The result is a failure on purpose: it shows that the outcome of a task is kept apart from
    // the return code of the wait.
    result = QelSavedError(QelError(QEL_ERR_FAILED));
    return true;
  }
  int starts = 0;
  int asks = 0;
  int ready_after = 3;
  int32_t start_code = QEL_OK;
};

// A difference object with a task, made by the rule's factory.
class TaskedPair final : public QxDiffTreeObject {
 public:
  TaskedPair(QxDiffTreeFeeder* feeder, QxRequest* request, IQxTreeObjectTask* own_task)
      : QxDiffTreeObject(feeder, request), task(own_task) {}
  IQxTreeObjectTask* get_task() override { return task; }
  // Not owned. The task is a local variable of the test, shared by all objects made under the
  // rule.
  IQxTreeObjectTask* task;
};

// The third argument is what the rule holds in create_object_data.
QxDiffTreeObject* make_tasked(QxDiffTreeFeeder* feeder, QxRequest* request, void* task) {
  return new TaskedPair(feeder, request, static_cast<IQxTreeObjectTask*>(task));
}

}  // namespace

TEST_F(DiffFixture, AWaitingRequestWaitsForTheTasksOfItsObjects) {
  CountingTask task;
  SDiffTreeFeedingRule rule = diff.find_rule(1);
  rule.create_object = &make_tasked;
  rule.create_object_data = &task;
  // Set before list(), since the factory takes effect when the difference objects are made.
  diff.set_rule(rule);
  side_object(left).children = {child("a")};
  side_object(right).children = {child("a"), child("b")};
  EXPECT_EQ(pairs(list()), (std::vector<std::string>{"a:01", "b:1"}));
  LoggingUi ui;
  // Not waiting: complete without asking the tasks.
  EXPECT_EQ(request->update(&ui, nullptr), QEL_OK);
  // The flag is off by default, so update does not touch the tasks.
  EXPECT_EQ(task.asks, 0);
  // Waiting: each object's task is asked, started when not ready and
  // waited for.
  listing().set_waits_for_tasks(true);
  EXPECT_EQ(request->update(&ui, nullptr), QEL_OK);
  // Both objects share the task. The first question finds it not ready and starts it, and the
  // third ends the wait; the other object then finds it ready, so there is no second start.
  EXPECT_EQ(task.starts, 1);
  EXPECT_GE(task.asks, 3);
  // A task that never gets ready and a stop through the interface: 1004.
  task.asks = 0;
  task.ready_after = 1 << 30;
  ui.go = false;
  EXPECT_EQ(request->update(&ui, nullptr), QEL_ERR_CANCELED);
  // The task is started once more before the stop is noticed.
  EXPECT_EQ(task.starts, 2);
}

TEST(DiffTreeTask, WaitingForATask) {
  LoggingUi ui;
  CountingTask task;
  QelSavedError result;
  // The last argument asks for the task to be started if it is not ready. QEL_OK says only that
  // the wait ended normally; how the task fared is in result.
  EXPECT_EQ(wait_for_tree_object_task(&task, result, &ui, nullptr, true), QEL_OK);
  EXPECT_EQ(task.starts, 1);
  EXPECT_EQ(task.asks, 3);
  EXPECT_EQ(result.code(), QEL_ERR_FAILED);
  // The breaker stops the wait: 1004, the thread's description emptied.
  CountingTask never;
  never.ready_after = 1 << 30;
  ui.go = false;
  (void)QelError(QEL_ERR_FAILED, u"left over");
  EXPECT_EQ(wait_for_tree_object_task(&never, result, &ui, nullptr, false), QEL_ERR_CANCELED);
  // With false as last argument the wait only asks and never starts the task.
  EXPECT_EQ(never.starts, 0);
  // The error built just before the call left its text in the thread's description, so an empty
  // text shows that the wait cleared it.
  EXPECT_TRUE(QelError::get_thread_description().text.is_empty());
  // A start that fails is the answer.
  CountingTask refused;
  refused.start_code = QEL_ERR_ACCESS_DENIED;
  // The interface still asks to stop here, yet the code of the failed start is returned, so that
  // failure takes precedence.
  EXPECT_EQ(wait_for_tree_object_task(&refused, result, &ui, nullptr, true), QEL_ERR_ACCESS_DENIED);
}

TEST(DiffTreeObject, OutlivesItsFeeder) {
  QxObjectPtr orphan;
  {
    QxDiffTreeFeeder gone;
    const QxObjectPtr sides[QX_DIFF_SIDES];
    // All side slots are empty, so the object starts without sides, and the feeder goes out of
    // scope right after this block.
    gone.create_root_object(orphan, nullptr, sides, nullptr, nullptr);
    EXPECT_EQ(dynamic_cast<QxDiffTreeObject*>(orphan.get())->feeder(), &gone);
  }
  auto* pair = dynamic_cast<QxDiffTreeObject*>(orphan.get());
  // The link is cleared when the feeder goes, so the object does not keep a dangling pointer.
  EXPECT_EQ(pair->feeder(), nullptr);
  // Sides can still be set without a feeder.
  pair->set_side(0, child("a"));
  EXPECT_EQ(pair->get_side_count(), 1);
  EXPECT_TRUE(pair->is_sole_side(0));
  // Side 1 is empty, so it is not the sole side even though the object has exactly one.
  EXPECT_FALSE(pair->is_sole_side(1));
}
