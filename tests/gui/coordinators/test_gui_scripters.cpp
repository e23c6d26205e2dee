// The script objects of a page read by scripts: "Coordinator", its views
// array and "View" over four panels, while the page is open, through a
// collection, and after it was destroyed; the saved visual state's start.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include <string>

#include "app/app_application_services.h"
#include "app/app_script_test.h"
#include "coordinator_test_util.h"
#include "gui_common/gui_test.h"
#include "script/qel_gc.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_stack.h"

using namespace coordinator_test;
using app_script_test::run_script;

namespace {

// Fixture that publishes the coordinator as the script global "c" and the document as "d", then
// compares the text a script answers. The script objects belong to the interpreter's runtime, so
// the fixture drops its globals and collects before the page is torn down.
class Scripts : public PageTest {
 protected:
  void SetUp() override {
    instance = services_interpreter();
    ASSERT_NE(instance, nullptr);
  }
  // Builds the page with its four panes. Without a result, pane 3 is destroyed and its viewer slot
  // emptied, which is what makes c.views.result null. The runtime is handed out before the first
  // get_script_object call.
  void make(int32_t kind, bool with_result) {
    make_page(kind, wxSize(800, 400));
    add_panes(panes);
    if (!with_result) {
      panes[3]->Destroy();
      panes[3] = nullptr;
      coordinator->set_viewer(3, nullptr);
    }
    coordinator->runtime = &instance->runtime();
    for (Pane* pane : panes)
      if (pane) pane->runtime = &instance->runtime();
    gui_test::pump_until_idle();
    set_global("c", coordinator->get_script_object());
    set_global("d", document.get());
  }
  void set_global(const char* name, QelScriptableObject* object) {
    // The value lives on the interpreter's stack while put_own_member stores it in the global
    // object.
    QelIGCVariant value(instance->stack());
    value.set_object(object);
    int32_t code = 0;
    instance->get_global_object()->put_own_member(code, SQelMemberName::from_text(QelDescStr(name)), instance->stack(),
                                                  value);
    ASSERT_EQ(code, 0);
  }
  std::string run(const std::string& script) { return run_script(*instance, script); }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp failed, hence the test for null. The globals
    // must be cleared before the collection, or they would still hold the page's script objects.
    if (instance) (void)run("c = d = v = va = undefined;");
    if (instance) instance->runtime().collect_garbage();
    PageTest::TearDown();
  }
  QelInterpreterInstance* instance = nullptr;
  Pane* panes[4] = {};
};

TEST_F(Scripts, TheMembersOfACoordinatorAndItsViews) {
  make(3, false);
  // The cases run in order on the same globals, so the member enumerations come before the cases
  // that assign and delete. In "object0" neither assignment took hold: typeof c.views is still
  // "object" and the role still 0.
  const struct {
    const char* script;
    const char* answer;
  } cases[] = {
      {"c.views.left.role", "0"},
      {"c.views.right.role", "1"},
      {"c.views.ancestor.role", "2"},
      {"c.views === c.views", "true"},
      {"c.views.left === c.views.left", "true"},
      {"c.views.result === null", "true"},
      {"c.document === d", "true"},
      {"c.current_view.role", "0"},
      {"typeof c.nothing", "undefined"},
      {"typeof c.views.nothing", "undefined"},
      {"typeof c.views.left.nothing", "undefined"},
      {"typeof c.views.left.focus", "function"},
      {"var n = []; for (var k in c) n.push(k); n.sort().join()", "current_view,document,views"},
      {"var n = []; for (var k in c.views) n.push(k); n.sort().join()", "ancestor,left,result,right"},
      // A script's own members stay beside the native ones, which are
      // read-only and stay.
      {"c.views.right.mine = 7; c.views.right.mine", "7"},
      {"c.views = 1; c.views.left.role = 9; typeof c.views + c.views.left.role", "object0"},
      {"delete c.document; c.document === d", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.script), c.answer) << c.script;
  EXPECT_EQ(wxString(coordinator->get_script_object()->GetClassInfo()->GetClassName()), "QxDiffCoordinator::Scripter");
  EXPECT_EQ(wxString(panes[0]->get_script_object()->GetClassInfo()->GetClassName()), "QxDiffViewer::Scripter");
  QelVariant views;
  // The text answer cannot tell which class the object has, so the script runs a second time with
  // a variant that receives the object itself.
  ASSERT_EQ(run("c.views"), "[object Object]");
  (void)run_script(*instance, "c.views", nullptr, &views);
  ASSERT_NE(views.object(), nullptr);
  EXPECT_EQ(wxString(views.object()->GetClassInfo()->GetClassName()), "ViewsArrayScripter");
}

TEST_F(Scripts, FocusMovesTheKeyboardFocus) {
  make(6, true);
  EXPECT_EQ(run("c.views.right.focus()"), "undefined");
  gui_test::pump_until_idle();
  EXPECT_TRUE(panes[1]->has_focus());
  EXPECT_EQ(run("c.views.result.focus(); c.views.result.role"), "3");
  gui_test::pump_until_idle();
  EXPECT_TRUE(panes[3]->has_focus());
  EXPECT_FALSE(panes[1]->has_focus());
}

TEST_F(Scripts, NoCurrentViewWithoutAShownPane) {
  make(3, true);
  // With the four panes hidden there is none to choose, and the script sees null, not undefined.
  for (Pane* pane : panes) pane->Hide();
  EXPECT_EQ(run("c.current_view === null"), "true");
}

// What the page does for its coordinator: a collector root that marks it.
class PageRoot final : public QelInterpretGarbageCollectorRoot {
 public:
  // The coordinator is not owned: the root has to be withdrawn from the runtime before either of
  // them goes.
  explicit PageRoot(QxDiffCoordinator* coordinator) : m_coordinator(coordinator) {}
  void mark_roots(QelInterpretRuntime& runtime) override {
    // The base marks its own roots first, then the coordinator adds the objects it refers to.
    QelInterpretGarbageCollectorRoot::mark_roots(runtime);
    m_coordinator->mark_references(runtime);
  }

 private:
  QxDiffCoordinator* m_coordinator;
};

TEST_F(Scripts, ACollectionWhileThePageIsOpenKeepsThem) {
  make(5, true);
  PageRoot root(coordinator.get());
  // The root is a local object, so it is registered here and withdrawn at the end of the test,
  // before it leaves scope.
  instance->runtime().set_root(&root, true);
  EXPECT_EQ(run("va = c.views; v = va.left; v.role"), "0");
  QxDiffCoordinator::Scripter* kept = coordinator->get_script_object();
  (void)run("c = d = v = va = undefined;");
  // The globals are cleared by now, so the registered root is what keeps the coordinator's object
  // alive through this collection.
  instance->runtime().collect_garbage();
  EXPECT_EQ(coordinator->get_script_object(), kept);
  set_global("c", coordinator->get_script_object());
  // The roles are numbers: 0 + 3 gives 3, where strings would give "03".
  EXPECT_EQ(run("c.views.left.role + c.views.result.role"), "3");
  instance->runtime().set_root(&root, false);
}

TEST_F(Scripts, KeptObjectsOfADestroyedPage) {
  make(6, true);
  // The scripts take hold of the array and of the left view while the page is still open; c, va
  // and v then outlive what they stand for.
  ASSERT_EQ(run("va = c.views; v = va.left; v.role"), "0");
  coordinator.reset();
  panes[0]->Destroy();
  panes[0] = nullptr;
  const struct {
    const char* script;
    const char* message;
  } cases[] = {{"c.views", "Coordinator object does not exist any more"},
               {"c.document", "Coordinator object does not exist any more"},
               {"va.right", "Coordinator object does not exist any more"},
               {"v.role", "no more viewer"},
               {"v.focus()", "no more viewer"}};
  // An answer that begins with "throws" reports an exception. Calling rfind with position 0
  // matches at the very start, so the word further on in a text does not count.
  for (const auto& c : cases) {
    const std::string answer = run(c.script);
    EXPECT_EQ(answer.rfind("throws", 0), 0u) << c.script << ": " << answer;
    EXPECT_NE(answer.find(c.message), std::string::npos) << c.script << ": " << answer;
  }
}

// A script keeps the views array and drops the coordinator's object, which
// is collected; the coordinator's next object gives the same array, and the
// array still learns when its coordinator goes.
TEST_F(Scripts, AKeptViewsArrayOutlivesACollectedCoordinatorObject) {
  make(3, false);
  // Clearing c leaves va as the script's hold on the array, so the next collection can take the
  // coordinator's object but not the array.
  ASSERT_EQ(run("va = c.views; c = undefined; va.left.role"), "0");
  instance->runtime().collect_garbage();
  set_global("c", coordinator->get_script_object());
  EXPECT_EQ(run("c.views === va"), "true");
  coordinator.reset();
  const std::string answer = run("va.left");
  EXPECT_EQ(answer.rfind("throws", 0), 0u) << answer;
  EXPECT_NE(answer.find("Coordinator object does not exist any more"), std::string::npos) << answer;
}

TEST(VisualState, ANewStateSavedNothing) {
  QelRefPtr<QxDiffVisualState> state(new QxDiffVisualState);
  EXPECT_EQ(state->pane, 5);
  for (int32_t half : state->position) EXPECT_EQ(half, -1);
  EXPECT_EQ(state->value, 0);
  // A state begins with no references counted, so one on the stack that nothing holds stays at 0.
  QxDiffVisualState bare;
  EXPECT_EQ(bare.reference_count(), 0);
}

}  // namespace
