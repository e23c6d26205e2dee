// The runtime's collector: what survives a collection and what goes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "script/qel_evaluator.h"
#include "script/qel_script_console.h"
#include "script_test_util.h"

namespace {

int g_live = 0;
int g_adopt_notices = 0;
bool g_reentry_returned = false;

class Counted : public QelInterpretObject {
 public:
  explicit Counted(QelInterpretRuntime& runtime) : QelInterpretObject(runtime) { ++g_live; }
  Counted() { ++g_live; }
  ~Counted() override { --g_live; }
};

class Reentrant : public Counted {
 public:
  using Counted::Counted;
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override {
    if (code == 0) ++g_adopt_notices;
    if (code == 1) {
      size_t before = runtime.managed_count();
      runtime.collect_garbage();  // returns at once
      g_reentry_returned = runtime.is_collecting() && runtime.managed_count() == before;
    }
    QelInterpretObject::gc_notify(code, runtime);
  }
};

class ScriptCollector : public ::testing::Test {
 protected:
  void SetUp() override {
    g_live = 0;
    instance = set_up_test_interpreter();
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override {
    qel_destroy_thread_interpreter();
    EXPECT_EQ(g_live, 0);
  }
  QelInterpretRuntime& runtime() { return instance->runtime(); }
  QelInterpretStack& stack() { return instance->stack(); }
  void link(QelInterpretObject* from, const char16_t* name, QelScriptableObject* to) {
    QelVariant value;
    value.set_object(to);
    int32_t code = 0;
    from->define_member(code, SQelMemberName::from_name(QelDescStr(name)), value, 0);
  }

  QelInterpreterInstance* instance = nullptr;
};

}  // namespace

TEST_F(ScriptCollector, UnreachableObjectsAndCyclesGo) {
  auto* a = new Counted(runtime());
  auto* b = new Counted(runtime());
  link(a, u"next", b);
  link(b, u"next", a);  // a cycle
  auto* member_only = new Counted(runtime());
  auto* holder = new Counted(runtime());
  link(holder, u"member", member_only);
  EXPECT_EQ(g_live, 4);
  runtime().collect_garbage();
  EXPECT_EQ(g_live, 0);
}

TEST_F(ScriptCollector, RootedValuesAndReferencesKeepObjects) {
  auto* kept = new Counted(runtime());
  auto* child = new Counted(runtime());
  link(kept, u"child", child);
  {
    QelIGCVariant root(stack());
    root.set_object(kept);
    runtime().collect_garbage();
    runtime().collect_garbage();
    EXPECT_EQ(g_live, 2);
  }
  runtime().collect_garbage();
  EXPECT_EQ(g_live, 0);

  // A reference on the operand stack keeps its base; one without base
  // keeps nothing.
  auto* base = new Counted(runtime());
  QelVariant reference;
  reference.set_reference(base, SQelMemberName::from_name(QEL_STR(u"x")));
  int32_t code = 0;
  stack().push(code, reference);
  reference.set_reference(nullptr, SQelMemberName::from_name(QEL_STR(u"y")));
  stack().push(code, reference);
  runtime().collect_garbage();
  EXPECT_EQ(g_live, 1);
  stack().pop(2);
  runtime().collect_garbage();
  EXPECT_EQ(g_live, 0);

  // The global object and the class registry are roots.
  auto* global_member = new Counted(runtime());
  link(static_cast<QelInterpretObject*>(instance->get_global_object()), u"g", global_member);
  runtime().collect_garbage();
  EXPECT_EQ(g_live, 1);
}

TEST_F(ScriptCollector, AdoptionReentryAndOwnership) {
  g_adopt_notices = 0;
  auto* object = new Reentrant();
  object->attach_to_runtime(runtime(), true);
  runtime().adopt_object(object);
  EXPECT_EQ(g_adopt_notices, 1);
  g_reentry_returned = false;
  runtime().collect_garbage();
  EXPECT_TRUE(g_reentry_returned);
  EXPECT_EQ(g_live, 0);

  // An object that is not collector-owned survives its sweep and can be
  // adopted again.
  Counted own;
  own.attach_to_runtime(runtime(), false);
  runtime().collect_garbage();
  EXPECT_EQ(g_live, 1);
  EXPECT_EQ(own.gc_flags() & QelScriptableObject::gc_adopted, 0);
  QelIGCVariant root(stack());
  runtime().store_object(root, &own);
  EXPECT_NE(own.gc_flags() & QelScriptableObject::gc_adopted, 0);
  runtime().collect_garbage();
  root.clear();
  runtime().collect_garbage();
}

// An object that no runtime manages keeps its mark between collections;
// the phase bits make the next collection scan it again, so what it refers
// to survives every collection, not only the first.
TEST_F(ScriptCollector, UnmanagedObjectsAreScannedInEveryPhase) {
  auto* holder = new Counted(runtime());
  QelIGCVariant root(stack());
  root.set_object(holder);
  Counted loose;  // never adopted
  link(holder, u"loose", &loose);
  auto* child = new Counted(runtime());
  link(&loose, u"child", child);
  const int32_t first_phase = runtime().current_phase();
  for (int i = 0; i < 4; ++i) {
    runtime().collect_garbage();
    EXPECT_EQ(g_live, 3) << "collection " << i;
    EXPECT_EQ(runtime().current_phase(), i % 2 ? first_phase : 3 - first_phase);  // 1 and 2 in turn
  }
  EXPECT_EQ(loose.gc_flags() & QelScriptableObject::gc_adopted, 0);
  root.clear();
  runtime().collect_garbage();
  EXPECT_EQ(g_live, 1);  // the loose one, which its owner destroys
}

TEST_F(ScriptCollector, Stress) {
  std::mt19937 random(7);
  std::vector<std::unique_ptr<QelIGCVariant>> roots;
  for (int i = 0; i < 16; ++i) roots.emplace_back(new QelIGCVariant(stack()));
  std::vector<QelInterpretObject*> recent;
  for (int round = 0; round < 30; ++round) {
    // Only objects made since the last collection may be linked: older ones
    // may be gone.
    recent.clear();
    for (int i = 0; i < 400; ++i) {
      auto* object = new Counted(runtime());
      if (!recent.empty()) link(object, u"a", recent[random() % recent.size()]);
      if (!recent.empty() && random() % 2) link(recent[random() % recent.size()], u"b", object);
      recent.push_back(object);
      if (random() % 50 == 0) roots[random() % roots.size()]->set_object(object);
    }
    runtime().collect_garbage();
    EXPECT_LE(static_cast<size_t>(g_live), runtime().managed_count());
  }
  for (auto& root : roots) root->clear();
  runtime().collect_garbage();
  EXPECT_EQ(g_live, 0);
}

// Collections follow what runs allocate: a loop that allocates nothing
// never collects, garbage is collected as it piles up, and a large live set
// spaces the collections out in proportion (what the last collection kept
// must be allocated again before the next one), keeping everything it
// reaches.
TEST(ScriptCollectionTrigger, FollowsTheAllocatedVolume) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  QelInterpretRuntime& runtime = instance->runtime();
  QelVariant this_value;
  this_value.set_object(instance->get_global_object());
  auto run = [&](const char16_t* source) {
    QelIGCVariant result(instance->stack());
    QelScriptFailure failure =
        run_script_text(QelDescStr(source), instance->scope_chain(), *instance, this_value, nullptr, &result);
    EXPECT_EQ(failure.code, 0) << utf8(failure.message);
    return text_of(*instance, result);
  };
  runtime.collect_garbage();
  const size_t baseline = runtime.managed_count();
  uint64_t before = runtime.collection_count();
  run(u"for (var i = 0; i < 300000; i++);");
  EXPECT_EQ(runtime.collection_count(), before);

  // 200 000 garbage objects with a member each, never more than the
  // minimum volume (twice, with what the last collection kept) at once.
  run(u"function make(i) { var o = {a: i}; return o.a } for (var i = 0; i < 200000; i++) make(i);");
  EXPECT_GE(runtime.collection_count(), before + 4);
  EXPECT_LT(runtime.managed_count(), baseline + 2 * QelInterpretRuntime::minimum_collection_volume);

  // A live set of 100 000 objects, then 50 000 more garbage objects: fewer
  // than the live volume, so no collection runs among them.
  EXPECT_EQ(run(u"var keep = []; for (var i = 0; i < 100000; i++) keep.push({v: i}); keep.length"), "100000");
  runtime.collect_garbage();
  before = runtime.collection_count();
  run(u"for (var i = 0; i < 50000; i++) ({w: i});");
  EXPECT_EQ(runtime.collection_count(), before);
  EXPECT_EQ(run(u"var sum = 0; for (var i = 0; i < keep.length; i++) sum += keep[i].v; sum"), "4999950000");
  qel_destroy_thread_interpreter();
}
