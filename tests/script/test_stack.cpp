// The stack: frames and their limits, handlers and unwinding, blocks, the
// scope chain, error raising and the stack dump; the thread's interpreter
// on a worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/concurrency/qel_gc.h"
#include "foundation/concurrency/qel_thread.h"
#include "foundation/io/qel_user_interface.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpret_text.h"
#include "script/qel_script_errors.h"
#include "script_test_util.h"

namespace {

class ScriptStack : public ::testing::Test {
 protected:
  void SetUp() override {
    instance = set_up_test_interpreter();
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override { qel_destroy_thread_interpreter(); }
  QelInterpretRuntime& runtime() { return instance->runtime(); }
  QelInterpretStack& stack() { return instance->stack(); }
  SQelInterpretES* push_script_frame(int32_t position, int32_t end) {
    SQelInterpretES* frame = nullptr;
    int32_t code = 0;
    stack().push_frame(code, frame);
    EXPECT_EQ(code, 0);
    frame->position = position;
    frame->end_position = end;
    return frame;
  }
  QelVariant number(double value) {
    QelVariant v;
    v.assign_double(value);
    return v;
  }

  QelInterpreterInstance* instance = nullptr;
};

class TestText : public QelInterpretText {};

// Calls itself through its own function object until a call fails; the
// depth reached is counted.
int g_depth = 0;
int32_t g_failure = 0;
int32_t recursive_routine(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack& stack,
                          QelVariant& result, int32_t, bool) {
  ++g_depth;
  code = 0;
  self->call(code, self, 0, stack, result, false);
  if (code && !g_failure) g_failure = code;
  return code;
}

// Calls the global script function r, which calls this routine again:
// every level recurses through the evaluator on the machine stack.
int g_reentries = 0;
int32_t reenter_routine(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack, QelVariant& result,
                        int32_t, bool) {
  ++g_reentries;
  code = 0;
  QelIGCVariant function(stack);
  stack.instance()->get_global_object()->get_member_value(code, SQelMemberName::from_name(QEL_STR(u"r")), stack,
                                                          function);
  if (code || !function.object()) return code ? code : code = QEL_SCRIPT_UNREACHABLE_STATE;
  function.object()->call(code, nullptr, 0, stack, result, false);
  return code;
}

// The deepest native nesting and the frame limit, on the calling thread.
struct LimitResult {
  int depth = 0;
  int32_t native_failure = 0;
  int frames = 0;
  int32_t frame_failure = 0;
  bool frames_popped = false;
  int reentries = 0;
  int32_t reentry_failure = 0;
  int reentry_operands = -1;
  int dumped_reentries = 0;
};

// How many times a line occurs in a text.
int count_lines(const QelDescStr& text, const std::string& line) {
  const std::string all = utf8(text);
  int n = 0;
  for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + line.size())) ++n;
  return n;
}

const SQelScriptMemberEntry kRecursive[] = {{QEL_STR(u"deep"), 1, 0, &recursive_routine, nullptr, 0},
                                            {QEL_STR(u"reenter"), 2, 0, &reenter_routine, nullptr, 0}};

LimitResult run_limits(bool through_scripts) {
  LimitResult out;
  QelInterpreterInstance* instance = set_up_test_interpreter();
  if (!instance) return out;
  QelInterpretStack& stack = instance->stack();
  auto* holder = static_cast<QelInterpretObject*>(instance->get_global_object());
  instance->define_members(kRecursive, 2, holder, nullptr);
  QelIGCVariant function(stack);
  int32_t code = 0;
  holder->get_member(code, SQelMemberName::from_name(QEL_STR(u"deep")), stack, function);
  g_depth = 0;
  g_failure = 0;
  QelIGCVariant result(stack);
  function.object()->call(code, function.object(), 0, stack, result, false);
  out.depth = g_depth;
  out.native_failure = g_failure;
  out.frames_popped = stack.frame_count() == 0 && stack.native_frame_count() == 0;
  for (;;) {
    SQelInterpretES* frame = nullptr;
    int32_t c = 0;
    stack.push_frame(c, frame);
    if (c) {
      out.frame_failure = c;
      break;
    }
    ++out.frames;
  }
  SQelInterpretES* current = nullptr;
  stack.pop_all_frames(current);
  // The bottom frame pushed by hand is a script frame: its return pushed
  // the (empty) return value in place of a callee.
  stack.pop(stack.operand_count());

  // Native -> script -> native, each level a few machine frames deeper:
  // the 513th native call is refused as well. The failure's dump is taken
  // once, at the innermost level, and handed out through all 512 levels.
  if (through_scripts) {
    g_reentries = 0;
    QelVariant this_value;
    this_value.set_object(holder);
    QelScriptFailure failure = run_script_text(QEL_STR(u"function r() { reenter() } r()"), instance->scope_chain(),
                                               *instance, this_value);
    out.reentries = g_reentries;
    out.reentry_failure = failure.code;
    out.reentry_operands = stack.operand_count();
    out.dumped_reentries = count_lines(failure.stack_dump, "native function reenter()\n");
  }
  instance->runtime().collect_garbage();
  return out;
}

void expect_limits(const LimitResult& result, bool through_scripts) {
  EXPECT_EQ(result.depth, 512);  // the 513th nested call is refused
  EXPECT_EQ(result.native_failure, QEL_SCRIPT_STACK_OVERFLOW);
  EXPECT_TRUE(result.frames_popped);
  EXPECT_EQ(result.frames, 4096);
  EXPECT_EQ(result.frame_failure, QEL_SCRIPT_STACK_OVERFLOW);
  if (!through_scripts) return;
  EXPECT_EQ(result.reentries, 512);
  EXPECT_EQ(result.reentry_failure, QEL_SCRIPT_STACK_OVERFLOW);
  EXPECT_EQ(result.reentry_operands, 0);
  EXPECT_EQ(result.dumped_reentries, 512);
}

class ScriptWorker : public QelThreadHelper {
 public:
  ~ScriptWorker() override { EXPECT_TRUE(stop(-1)); }
  LimitResult limits;
  std::atomic<bool> done{false};
  std::atomic<bool> had_interpreter{false};
  std::atomic<QelInterpretRuntime**> slot{nullptr};
  std::atomic<QelGCThreadContext**> collector_slot{nullptr};

 protected:
  int32_t work() override {
    limits = run_limits(true);
    had_interpreter = find_thread_interpreter() != nullptr;
    slot = get_thread_runtime_slot();
    // The generic collector of this thread too.
    class Thing : public Qel::GC::Object {
     public:
      void mark_references(Qel::GC::Collector&) override {}
    };
    Qel::GC::Pointer keep(new Thing);
    new Thing;
    collector_slot = qel_get_thread_collector_slot();
    done = true;
    return 0;
  }
};

}  // namespace

TEST_F(ScriptStack, LimitsOnTheMainThread) {
  qel_destroy_thread_interpreter();
  expect_limits(run_limits(false), false);
}

TEST(ScriptThread, LimitsOnAWorkerAndCleanUp) {
  ScriptWorker worker;
  ASSERT_EQ(worker.create(0), wxTHREAD_NO_ERROR);
  ASSERT_EQ(worker.start(50), wxTHREAD_NO_ERROR);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!worker.done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(worker.done);
  ASSERT_TRUE(worker.stop(-1));
  expect_limits(worker.limits, true);
  EXPECT_TRUE(worker.had_interpreter);
  // The clean-up ran on the worker: the thread-local slots were cleared
  // before the thread went (LeakSanitizer reports anything left).
  EXPECT_EQ(find_thread_interpreter(), nullptr);
}

namespace {

int32_t raising_routine(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack, QelVariant&, int32_t,
                        bool) {
  stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"boom"));
  return code;
}
int32_t throwing_routine(int32_t&, QelScriptableObject*, int32_t, QelInterpretStack&, QelVariant&, int32_t, bool) {
  QelError::raise(QEL_ERR_BAD_FORMAT);
}

class StoppingInterface final : public VqUserInterface {
 public:
  bool keep_going() override { return ++steps < limit; }
  void begin_work(int32_t) override {}
  void end_work() override {}
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  int64_t steps = 0;
  int64_t limit = 0;
};
VqUserInterface* provide_stopping(void* data) { return static_cast<StoppingInterface*>(data); }

const SQelScriptMemberEntry kFailing[] = {{QEL_STR(u"reenter"), 2, 0, &reenter_routine, nullptr, 0},
                                          {QEL_STR(u"raise_native"), 3, 0, &raising_routine, nullptr, 0},
                                          {QEL_STR(u"throw_native"), 4, 0, &throwing_routine, nullptr, 0}};

}  // namespace

// However an evaluation fails, deep inside native -> script -> native
// nesting, it leaves the stack as it found it (an operand the caller had
// pushed stays, and stays unchanged), and its failure carries the dump of
// the stack where the failure arose.
TEST_F(ScriptStack, FailuresLeaveTheStackAsFound) {
  auto* holder = static_cast<QelInterpretObject*>(instance->get_global_object());
  instance->define_members(kFailing, 3, holder, nullptr);
  struct Case {
    const char* name;
    const char16_t* innermost;  // what the 50th call of r does
    int32_t code;
    int dumped_reentries;  // native frames on the stack where it failed
  };
  const Case cases[] = {
      {"native frame limit", nullptr, QEL_SCRIPT_STACK_OVERFLOW, 512},
      {"thrown script value", u"throw 'x'", QEL_SCRIPT_EXCEPTION, 49},
      {"error raised by a native", u"raise_native()", QEL_SCRIPT_EXCEPTION, 49},
      {"QelError thrown by a native", u"throw_native()", QEL_SCRIPT_EXCEPTION, 49},
      // The innermost run stops without a failure of its own; the level
      // its native call returns to reports it.
      {"cancelled", u"for (;;) {}", QEL_ERR_CANCELED, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string source = u"var n = 0; function r() { ";
    source += c.innermost ? std::u16string(u"if (++n < 50) reenter(); else ") + c.innermost : u"reenter()";
    source += u" } r()";
    StoppingInterface ui;
    ui.limit = 20000;
    if (c.code == QEL_ERR_CANCELED) instance->set_user_interface_provider(&provide_stopping, &ui);
    int32_t code = 0;
    stack().push_number(code, 7);
    QelVariant this_value;
    this_value.set_object(holder);
    QelScriptFailure failure =
        run_script_text(QelDescStr(source.c_str()), instance->scope_chain(), *instance, this_value);
    instance->set_user_interface_provider(nullptr, nullptr);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(count_lines(failure.stack_dump, "native function reenter()\n"), c.dumped_reentries);
    EXPECT_EQ(stack().frame_count(), 0);
    EXPECT_EQ(stack().native_frame_count(), 0);
    EXPECT_EQ(stack().handler_count(), 0);
    EXPECT_EQ(stack().block_count(), 0);
    ASSERT_EQ(stack().operand_count(), 1);
    EXPECT_EQ(stack().operand(0).number(), 7);
    stack().pop(1);
    stack().pending_exception().clear();
  }
}

namespace {

std::atomic<int> g_worker_objects{0};

class WorkerObject : public QelInterpretObject {
 public:
  explicit WorkerObject(QelInterpretRuntime& runtime) : QelInterpretObject(runtime) { ++g_worker_objects; }
  ~WorkerObject() override { --g_worker_objects; }
};

class WorkerThing : public Qel::GC::Object {
 public:
  WorkerThing() { ++g_worker_objects; }
  ~WorkerThing() override { --g_worker_objects; }
  void mark_references(Qel::GC::Collector&) override {}
};

}  // namespace

// The clean-up every worker runs last frees the thread's interpreter, its
// runtime and its generic collector, with the objects they still hold, and
// clears both slots.
TEST(ScriptThread, CleanUpFreesTheSlotsAndTheirObjects) {
  g_worker_objects = 0;
  std::atomic<bool> set_up{false}, runtime_slot_cleared{false}, collector_slot_cleared{false};
  std::thread worker([&] {
    QelInterpreterInstance* instance = set_up_test_interpreter();
    if (!instance) return;
    QelIGCVariant rooted(instance->stack());
    rooted.set_object(new WorkerObject(instance->runtime()));
    new WorkerObject(instance->runtime());
    Qel::GC::Pointer kept(new WorkerThing);
    new WorkerThing;
    set_up = *get_thread_runtime_slot() != nullptr && *qel_get_thread_collector_slot() != nullptr &&
             g_worker_objects == 4;
    qel_thread_cleanup();
    runtime_slot_cleared = *get_thread_runtime_slot() == nullptr;
    collector_slot_cleared = *qel_get_thread_collector_slot() == nullptr;
  });
  worker.join();
  EXPECT_TRUE(set_up);
  EXPECT_TRUE(runtime_slot_cleared);
  EXPECT_TRUE(collector_slot_cleared);
  EXPECT_EQ(g_worker_objects, 0);
}

TEST_F(ScriptStack, OperandsAndArguments) {
  int32_t code = 0;
  stack().push(code, number(1));
  stack().push(code, number(2));
  EXPECT_EQ(stack().get_argument(0, 2).number(), 1);
  EXPECT_EQ(stack().get_argument(1, 2).number(), 2);
  EXPECT_TRUE(stack().get_argument(2, 2).is_undefined());
  stack().swap_operands(code, 0, 1);
  EXPECT_EQ(stack().operand(0).number(), 1);
  stack().swap_operands(code, 0, 5);
  EXPECT_EQ(code, QEL_SCRIPT_STACK_UNDERFLOW);
  QelIGCVariant popped[2];
  stack().pop(2, popped);
  EXPECT_EQ(popped[0].number(), 2);
  EXPECT_EQ(popped[1].number(), 1);
  EXPECT_TRUE(popped[1].is_linked());
  code = 0;
  EXPECT_FALSE(stack().check_operands(1, code));
  EXPECT_EQ(code, QEL_SCRIPT_STACK_UNDERFLOW);
  stack().pop_handler(code);
  code = 0;
  stack().pop_block(code);
  EXPECT_EQ(code, QEL_SCRIPT_STACK_UNDERFLOW);

  // The return protocol: callee and arguments replaced by the result.
  code = 0;
  stack().push(code, number(100));  // the callee
  stack().push(code, number(1));
  SQelInterpretES* caller = push_script_frame(0, 10);
  SQelInterpretES* frame = push_script_frame(0, 10);
  frame->argument_count = 1;
  frame->saved_operands = 2;
  EXPECT_EQ(stack().get_argument(0).number(), 1);
  stack().push(code, number(5));  // left over inside the frame
  QelVariant result = number(42);
  SQelInterpretES* current = frame;
  stack().pop_frame(current, result);
  EXPECT_EQ(current, caller);
  ASSERT_EQ(stack().operand_count(), 1);
  EXPECT_EQ(stack().operand(0).number(), 42);
  stack().pop_all_frames(current);
  EXPECT_EQ(stack().frame_count(), 0);
}

TEST_F(ScriptStack, UnwindingThroughHandlers) {
  SQelInterpretES* frame = push_script_frame(0, 100);
  int32_t code = 0;
  // try 10..20, catch 20..30, finally 30..40, end 40.
  SQelInterpretExceptionHS record;
  record.try_start = 10;
  record.catch_start = 20;
  record.finally_start = 30;
  record.end_position = 40;
  stack().push_handler(code, record);
  ASSERT_EQ(code, 0);

  // A throw in the try part goes to the catch part; the handler stays.
  QelIGCVariant thrown(stack());
  thrown.assign_string(QEL_STR(u"boom"));
  stack().throw_value(code, thrown);
  EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
  QelESVariant completion(stack());
  completion.kind = QelESVariant::kind_throw;
  frame->position = 12;
  EXPECT_TRUE(stack().unwind_to_handler(completion));
  EXPECT_EQ(frame->position, 20);
  EXPECT_EQ(stack().handler_count(), 1);
  EXPECT_EQ(stack().top_handler()->completion.kind, QelESVariant::kind_throw);
  EXPECT_EQ(utf8(stack().top_handler()->completion.string()), "boom");
  EXPECT_EQ(completion.kind, QelESVariant::kind_normal);

  // A throw in the catch part runs the finally part and stays pending.
  completion.kind = QelESVariant::kind_throw;
  frame->position = 25;
  EXPECT_TRUE(stack().unwind_to_handler(completion));
  EXPECT_EQ(frame->position, 30);
  EXPECT_EQ(stack().top_handler()->completion.kind, QelESVariant::kind_throw);

  // A jump inside the protected range needs no unwinding.
  completion.kind = QelESVariant::kind_jump;
  completion.target = 15;
  frame->position = 12;
  EXPECT_TRUE(stack().unwind_to_handler(completion));
  EXPECT_EQ(frame->position, 12);
  EXPECT_EQ(completion.kind, QelESVariant::kind_jump);

  // A jump out of the try part goes through the finally part.
  completion.target = 90;
  EXPECT_TRUE(stack().unwind_to_handler(completion));
  EXPECT_EQ(frame->position, 30);
  EXPECT_EQ(stack().top_handler()->completion.target, 90);

  // Positions outside the handler pop it; a throw then leaves the frame.
  completion.kind = QelESVariant::kind_throw;
  completion.target = -1;
  frame->position = 50;
  EXPECT_FALSE(stack().unwind_to_handler(completion));
  EXPECT_EQ(stack().handler_count(), 0);

  // try with only a finally block: the throw runs it and is kept for the
  // rethrow.
  record.catch_start = -1;
  record.finally_start = 20;
  record.end_position = 30;
  stack().push_handler(code, record);
  completion.kind = QelESVariant::kind_throw;
  frame->position = 11;
  EXPECT_TRUE(stack().unwind_to_handler(completion));
  EXPECT_EQ(frame->position, 20);
  EXPECT_EQ(stack().top_handler()->completion.kind, QelESVariant::kind_throw);
  EXPECT_EQ(utf8(stack().top_handler()->completion.string()), "boom");
  // Without a finally block a non-throw completion passes the handler by.
  record.finally_start = 30;
  stack().push_handler(code, record);  // try 10..?, catch -1, finally 30 == end: none
  stack().top_handler()->catch_start = 20;
  completion.kind = QelESVariant::kind_jump;
  completion.target = 99;
  frame->position = 22;
  // In its catch part, without finally: popped; the position lies outside
  // the next one, which goes too.
  EXPECT_TRUE(stack().unwind_to_handler(completion));
  EXPECT_EQ(stack().handler_count(), 0);
  EXPECT_EQ(frame->position, 22);
}

TEST_F(ScriptStack, BlocksAndScopeChain) {
  SQelInterpretES* frame = push_script_frame(0, 100);
  int32_t code = 0;
  auto* global = instance->get_global_object();
  frame->scope_chain.push(code, global, true);
  auto* with_object = new QelInterpretObject(runtime());
  frame->scope_chain.push(code, with_object);
  stack().push(code, number(1));
  stack().push_block(code, 10, 20, true, 0);
  stack().push(code, number(2));
  // A jump out of the with block pops exactly the with object.
  EXPECT_EQ(stack().unwind_to_address(50), nullptr);
  EXPECT_EQ(stack().block_count(), 0);
  EXPECT_EQ(frame->scope_chain.size(), 1u);
  EXPECT_EQ(stack().operand_count(), 1);
  frame->scope_chain.pop(code);
  EXPECT_EQ(code, QEL_SCRIPT_SCOPE_UNDERFLOW);

  // Lookup: a known member gives a reference to its scope, an unknown one a
  // reference without base, which fails only when read.
  QelInterpretScopeChain& chain = instance->scope_chain();
  code = 0;
  static_cast<QelInterpretObject*>(global)->define_member(code, SQelMemberName::from_name(QEL_STR(u"known")),
                                                          number(3), 0);
  QelIGCVariant reference(stack());
  chain.lookup(code, SQelMemberName::from_name(QEL_STR(u"known")), reference);
  ASSERT_TRUE(reference.is_reference());
  EXPECT_EQ(reference.reference().base, global);
  runtime().get_value(code, stack(), reference);
  EXPECT_EQ(reference.number(), 3);
  chain.lookup(code, SQelMemberName::from_name(QEL_STR(u"x")), reference);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(reference.reference().base, nullptr);
  runtime().get_value(code, stack(), reference);
  EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
  EXPECT_EQ(pending_message(*instance), "unknown variable: x");
  EXPECT_EQ(pending_class(*instance), QEL_SCRIPT_REFERENCE_ERROR);
}

int32_t get_time(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack, QelVariant&, int32_t, bool) {
  stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"failed"));
  return code;
}

TEST_F(ScriptStack, DumpAndErrors) {
  auto* text = new TestText;
  text->add_reference();
  text->set_source_name(QEL_STR(u"macro.js"));
  int32_t code = 0;
  QelIGCVariant argument(stack());
  argument.assign_string(QEL_STR(u"it's"));
  stack().push(code, argument);
  stack().push(code, number(2.5));
  std::u16string big(100, u'x');
  argument.assign_string(QelDescStr(big.c_str()));
  stack().push(code, argument);
  SQelInterpretES* frame = push_script_frame(3, 9);
  frame->argument_count = 3;
  frame->line = 12;
  frame->name = QEL_STR(u"compare");
  frame->script = text;
  frame->set_script_reference(text);
  push_script_frame(0, 0);  // an empty range: not shown

  static const QelDescStr date = QEL_STR(u"Date");
  static const SQelScriptMemberEntry rows[] = {{QEL_STR(u"getTime"), 1, 0, &get_time, nullptr, 0}};
  auto* holder = static_cast<QelInterpretObject*>(instance->get_global_object());
  ASSERT_EQ(instance->define_members(rows, 1, holder, &date), 0);
  QelIGCVariant function(stack()), result(stack());
  holder->get_member(code, SQelMemberName::from_name(QEL_STR(u"getTime")), stack(), function);
  function.object()->call(code, nullptr, 0, stack(), result, false);
  EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
  QelIGCVariant dump(stack());
  int32_t c = 0;
  stack().pending_exception().object()->get_member_value(c, runtime().key(QelRuntimeKey::stack_dump), stack(), dump);
  EXPECT_EQ(utf8(dump.string()),
            "Script stack frames when error occured (outer frame to inner frame):\n"
            "function compare('it\\'s',2.5,'" + std::string(63, 'x') + "\xE2\x80\xA6) : line: 12, file: macro.js\n"
            "native function Date.getTime()\n");

  // make_error turns the pending exception into a QelError and clears it.
  QelError error = stack().make_error(code);
  EXPECT_EQ(error.code(), QEL_SCRIPT_EXCEPTION);
  EXPECT_EQ(utf8(QelError::get_thread_description().text),
            "In JavaScript: Error: exception not handled\n224: failed\n");
  EXPECT_TRUE(stack().pending_exception().is_empty());
  EXPECT_EQ(stack().make_error(0).code(), 0);

  // Native errors: codes below 1000 do nothing.
  QelSavedError status{QelError(5)};
  code = 7;
  stack().raise_native_error(code, status);
  EXPECT_EQ(code, 0);
  // No constructor row for a class: 2015.
  QelIGCVariant object(stack());
  instance->make_error_object(code, QEL_SCRIPT_URI_ERROR, QEL_STR(u"x"), object);
  EXPECT_EQ(code, QEL_SCRIPT_UNREACHABLE_STATE);
  SQelInterpretES* current = nullptr;
  stack().pop_all_frames(current);
  EXPECT_EQ(text->reference_count(), 1);  // the frame's reference went with it
  text->release();
}
