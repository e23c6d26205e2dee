// The filter feeder over a scripted source: what passes, what is kept
// filtered out, and the events when the filter's context or the source
// changes.
#include <gtest/gtest.h>

#include <set>

#include "documents/folders/doc_filter_feeder.h"
#include "feeder_test_events.h"

using namespace folder_test;

namespace {

// The names the filter refuses.
std::set<std::string> g_refused;

bool refuse_listed_names(const QxObjectPtr& child, const QxObjectPtr& context) {
  EXPECT_TRUE(context) << "the rule's context object reaches the filter";
  return g_refused.count(name_of(child.get())) == 0;
}

struct FilterFixture : ::testing::Test {
  FilterFixture() {
    g_refused = {"b"};
    SFilterTreeFeedingRule rule;
    rule.tree_rule = STreeFeedingRule(7, &filter, false);
    rule.tree_rule.context_object.reset(context.get());
    rule.filter = &refuse_listed_names;
    rule.source_rule = STreeFeedingRule(1, &source, false);
    filter.set_rule(rule);
    fake(folder.get())->children = {a, b};
  }
  // Lists the folder through the filter; the log watches the request.
  QxObjectList list() {
    STreeFeedingRule asked(7, &filter, false);
    SFeedingContext context_of_call{nullptr, &asked, nullptr, nullptr, nullptr};
    QxObjectList children;
    EXPECT_EQ(filter.tf_get_children(&context_of_call, QxObjectPtr(folder.get()), children, request), QEL_OK);
    request.rebind(&log, 0);
    return children;
  }
  QxIntermediateFilterRequest* filtered() { return dynamic_cast<QxIntermediateFilterRequest*>(request.get()); }

  FakeFeeder source;
  QxFilterTreeFeeder filter;
  QxObjectPtr context{new FakeObject("context", false)};
  QxObjectPtr folder{new FakeObject("folder", true)};
  QxObjectPtr a{new FakeObject("a", false)};
  QxObjectPtr b{new FakeObject("b", false)};
  QxRequestPtr request;
  EventLog log;
};

}  // namespace

TEST_F(FilterFixture, PassesOnlyWhatTheFilterTakesAndKeepsTheRestMarked) {
  EXPECT_EQ(names(list()), (std::vector<std::string>{"a"}));
  ASSERT_TRUE(filtered());
  const QxObjectList& kept = filtered()->objects();
  ASSERT_EQ(kept.count(), 2u);
  EXPECT_TRUE(filtered()->is_passing(*kept.begin()));
  EXPECT_FALSE(filtered()->is_passing(*++kept.begin()));
  // The request is complete when its source is.
  QxRequestStatus status;
  EXPECT_TRUE(request->is_complete(status, nullptr));
}

TEST_F(FilterFixture, AContextChangeReportsOnlyTheChildrenWhoseJudgementChanged) {
  (void)list();
  g_refused = {"a"};
  dynamic_cast<FakeObject*>(context.get())->notify_property_changed(3);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1002 a", "1001 b"}));
  // Property 2 of the context is not a filter change.
  g_refused = {};
  dynamic_cast<FakeObject*>(context.get())->notify_property_changed(2);
  EXPECT_TRUE(log.take().empty());
  // A child's own change judges that child again.
  dynamic_cast<FakeObject*>(a.get())->notify_property_changed(2);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1001 a"}));
}

TEST_F(FilterFixture, SourceAdditionsAndRemovals) {
  (void)list();
  FakeRequest* from = source.request_of(folder.get());
  ASSERT_TRUE(from);
  QxObjectPtr c(new FakeObject("c", false));
  g_refused = {"b", "c"};
  from->add(c);  // refused: silent, but kept
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(filtered()->objects().count(), 3u);
  from->remove(a);  // passing: reported
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1002 a"}));
  from->remove(b);  // filtered out: silent, and gone from the request
  EXPECT_TRUE(log.take().empty());
  EXPECT_EQ(filtered()->objects().count(), 1u);
  // A later judgement cannot bring the removed child back.
  g_refused = {};
  dynamic_cast<FakeObject*>(context.get())->notify_property_changed(3);
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1001 c"}));
  from->owed = 1;
  from->advance();  // the source's 1003 is not passed on; its 1005 is
  EXPECT_EQ(log.take(), (std::vector<std::string>{"1005"}));
}

TEST_F(FilterFixture, UnknownRuleAndSourceWithoutRequest) {
  STreeFeedingRule unknown(8, &filter, false);
  SFeedingContext context_of_call{nullptr, &unknown, nullptr, nullptr, nullptr};
  QxObjectList children;
  QxRequestPtr none;
  try {
    (void)filter.tf_get_children(&context_of_call, QxObjectPtr(folder.get()), children, none);
    ADD_FAILURE() << "an unknown rule id raises";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(str(QelError::get_thread_description().text), "invalid rule_id in QxFilterTreeFeeder::find_rule");
  }
  // The source answers for may-have-children and ownership.
  STreeFeedingRule asked(7, &filter, false);
  context_of_call.rule = &asked;
  EXPECT_TRUE(filter.tf_may_have_children(&context_of_call, QxObjectPtr(folder.get())));
  EXPECT_FALSE(filter.tf_may_have_children(&context_of_call, QxObjectPtr(a.get())));
  EXPECT_TRUE(filter.tf_is_own_object(&context_of_call, QxObjectPtr(a.get())));
}
