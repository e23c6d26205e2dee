// Ordinary objects, prototypes, native functions, registration, the for-in
// iterator and the scriptable text enumerator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_text_editor.h"
#include "script/qel_script_errors.h"
#include "script_test_util.h"

namespace {

// Runs script objects against a live interpreter that each test sets up and tears down again.
// Results come back through an int32_t code, and a script exception is left pending on the stack,
// from where the tests read its class and message. Objects from make_object are held in roots, so
// the collector cannot take them during a test. Two native routines stand in for real ones:
// answer_routine turns its id, construct flag and arguments into one number, so a single
// comparison shows what a call passed on, and throwing_routine raises a QelError with an operand
// left on the stack.
class ScriptObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    instance = set_up_test_interpreter();
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override { qel_destroy_thread_interpreter(); }

  QelInterpretRuntime& runtime() { return instance->runtime(); }
  QelInterpretStack& stack() { return instance->stack(); }
  // The returned pointer does not own the object. The variant added to roots keeps it reachable,
  // so a test can use the pointer to its end without a root of its own.
  QelInterpretObject* make_object() {
    auto* object = new QelInterpretObject(runtime());
    roots.emplace_back(new QelIGCVariant(stack()));
    roots.back()->set_object(object);
    return object;
  }
  static SQelMemberName key(const char16_t* text) { return SQelMemberName::from_text(QelDescStr(text)); }
  static QelVariant number(double value) {
    QelVariant v;
    v.assign_double(value);
    return v;
  }
  // Reads through the prototype chain and through aliases. A value that is not a number gives NAN,
  // which equals nothing, so a comparison with an expected number fails instead of passing by
  // chance.
  double read(QelScriptableObject* object, const char16_t* name) {
    QelIGCVariant value(stack());
    int32_t code = 0;
    object->get_member_value(code, key(name), stack(), value);
    EXPECT_EQ(code, 0);
    return value.tag() == QelVariant::tag_number ? value.number() : NAN;
  }
  std::vector<std::string> names(const QelMemberNameList& list) {
    std::vector<std::string> out;
    for (const SQelMemberName& k : list) out.push_back(utf8(k.to_text()));
    return out;
  }

  QelInterpreterInstance* instance = nullptr;
  // Each variant is allocated separately, so its address stays the same when the vector grows.
  std::vector<std::unique_ptr<QelIGCVariant>> roots;
};

// Native routines of the tests.
int32_t answer_routine(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                       QelVariant& result, int32_t member_id, bool construct) {
  // The member id, the construct flag and the arguments, as a number.
  double sum = member_id * 1000 + (construct ? 100 : 0);
  // The weight i + 1 makes the order visible: arguments 1, 2 add 1 + 4 = 5, while 2, 1 would add 2
  // + 2 = 4.
  for (int32_t i = 0; i < argument_count; ++i) sum += stack.get_argument(i, argument_count).number() * (i + 1);
  result.assign_double(sum);
  return code = 0;
}

int32_t throwing_routine(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack, QelVariant&,
                         int32_t member_id, bool) {
  // A separate code, so that the status of the push does not end up in the caller's code.
  int32_t push_code = 0;
  stack.push_number(push_code, 1);  // left behind: the call pops it
  // The row's member id picks the error: QEL_ERR_TYPE throws the type error, any other id the
  // canceled one.
  if (member_id == QEL_ERR_TYPE) throw QelError(QEL_ERR_TYPE, u"wrong type");
  throw QelError(QEL_ERR_CANCELED, u"Operation canceled by the user");
  return code;
}

// define_members gets this name as the owner, and it appears in the message about a wrong 'this'
// object.
const QelDescStr kOwner = QEL_STR(u"Thing");
const SQelMemberName& length_key(QelInterpretRuntime& runtime) { return runtime.key(QelRuntimeKey::length); }

}  // namespace

TEST_F(ScriptObjects, AttributesAndDeletion) {
  QelInterpretObject* object = make_object();
  int32_t code = 0;
  // The three flags make the member read-only and protect it from deletion, as the checks below
  // show.
  object->define_member(code, key(u"fixed"), number(1), false, true, true);
  // A refused write still reports code 0. A caller that must know beforehand has to ask can_put.
  object->put_own_member(code, key(u"fixed"), stack(), number(2));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read(object, u"fixed"), 1);  // read-only: the write is ignored
  object->define_member(code, key(u"fixed"), number(3), false, true, true);
  EXPECT_EQ(read(object, u"fixed"), 3);  // define overwrites
  EXPECT_FALSE(object->can_put(key(u"fixed"), stack()));
  EXPECT_FALSE(object->delete_member(key(u"fixed"), stack()));
  EXPECT_EQ(read(object, u"fixed"), 3);
  // Deleting a missing member counts as success; false means that the member is still there.
  EXPECT_TRUE(object->delete_member(key(u"absent"), stack()));
  object->put_own_member(code, key(u"plain"), stack(), number(4));
  EXPECT_TRUE(object->delete_member(key(u"plain"), stack()));
  QelIGCVariant out(stack());
  // The two getters differ on a missing member: get_member reports QEL_SCRIPT_UNKNOWN_MEMBER,
  // while get_member_value succeeds with undefined.
  object->get_member(code, key(u"plain"), stack(), out);
  EXPECT_EQ(code, QEL_SCRIPT_UNKNOWN_MEMBER);
  object->get_member_value(code, key(u"plain"), stack(), out);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(out.is_undefined());

  // A member the prototype marks read-only cannot be put on the object.
  QelInterpretObject* child = make_object();
  QelIGCVariant prototype(stack());
  prototype.set_object(object);
  child->set_prototype(code, stack(), prototype);
  ASSERT_EQ(code, 0);
  // put_member looks at the prototype too, finds the read-only member there and drops the write
  // without an error. No own member appears, so the read below still gets 3 from the prototype.
  child->put_member(code, key(u"fixed"), stack(), number(9));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(child->has_member(key(u"fixed"), stack(), true));
  EXPECT_EQ(read(child, u"fixed"), 3);
}

TEST_F(ScriptObjects, AliasesAndEnumerationOrder) {
  QelInterpretObject* variables = make_object();
  QelInterpretObject* arguments = make_object();
  int32_t code = 0;
  variables->define_member(code, key(u"a"), number(1), 0);
  QelVariant alias;
  // The alias names a member of another object instead of holding a value. Once define_member has
  // stored it, reads and writes of arguments "0" go to variables "a": 7 written on one side and 8
  // on the other are both seen across.
  alias.set_reference(variables, key(u"a"));
  arguments->define_member(code, key(u"0"), alias, 0);
  EXPECT_EQ(read(arguments, u"0"), 1);
  arguments->put_member(code, key(u"0"), stack(), number(7));
  EXPECT_EQ(read(variables, u"a"), 7);
  variables->put_member(code, key(u"a"), stack(), number(8));
  EXPECT_EQ(read(arguments, u"0"), 8);

  QelInterpretObject* object = make_object();
  // The names go in unsorted, so the ascending indexes below cannot come from insertion order.
  for (const char16_t* name : {u"zeta", u"10", u"alpha", u"1", u"0"})
    object->put_own_member(code, key(name), stack(), number(0));
  object->define_member(code, key(u"hidden"), number(0), QEL_DONT_ENUM);
  QelMemberNameList list;
  object->enumerate_members(stack(), list, true, false);
  std::vector<std::string> found = names(list);
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0], "0");
  EXPECT_EQ(found[1], "1");
  EXPECT_EQ(found[2], "10");
  std::vector<std::string> named(found.begin() + 3, found.end());
  std::sort(named.begin(), named.end());  // names come in no defined order
  EXPECT_EQ(named, (std::vector<std::string>{"alpha", "zeta"}));
  list.clear();
  // The last flag adds the members that are hidden from enumeration: five visible ones, "hidden"
  // and "__proto__" make seven.
  object->enumerate_members(stack(), list, true, true);
  found = names(list);
  EXPECT_EQ(found.size(), 7u);  // the hidden member and "__proto__", last
  EXPECT_EQ(found.back(), "__proto__");

  int32_t index = -1;
  // The walk starts after the given index, and -1 stands for the end it starts from: the first
  // member going forward, the last one going backward (flag true). It visits indexes only and
  // stops at the first name. From 1 the next index is 10, as the numbers between are not members.
  EXPECT_TRUE(object->next_index(-1, index, false));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(object->next_index(1, index, false));
  EXPECT_EQ(index, 10);
  EXPECT_FALSE(object->next_index(10, index, false));  // names end the walk
  EXPECT_TRUE(object->next_index(10, index, true));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(object->next_index(-1, index, true));  // the last member is a name
}

TEST_F(ScriptObjects, PrototypeRules) {
  QelInterpretObject* a = make_object();
  QelInterpretObject* b = make_object();
  int32_t code = 0;
  bool enumerable = true;
  // Every plain object reports "__proto__" as its own member, even without a prototype, but not as
  // enumerable, so for-in does not show it.
  EXPECT_TRUE(a->has_member(runtime().key(QelRuntimeKey::proto), stack(), true, &enumerable));
  EXPECT_FALSE(enumerable);
  QelIGCVariant value(stack());
  value.set_object(a);
  // Putting an object on "__proto__" does the same as set_prototype.
  b->put_member(code, runtime().key(QelRuntimeKey::proto), stack(), value);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(b->get_prototype(stack()), a);
  value.set_object(b);
  // Accepting this would make a chain a, b, a, in which a lookup of a missing name never ends. The
  // call is refused with a code of its own, and a keeps no prototype.
  a->set_prototype(code, stack(), value);  // b descends from a
  EXPECT_EQ(code, QEL_SCRIPT_PROTOTYPE_LOOP);
  EXPECT_EQ(a->get_prototype(stack()), nullptr);
  // A number is neither an object nor null. It raises a TypeError and leaves the prototype set
  // before in place.
  value.assign_double(3);
  b->set_prototype(code, stack(), value);
  EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
  EXPECT_EQ(pending_class(*instance), QEL_SCRIPT_TYPE_ERROR);
  EXPECT_EQ(b->get_prototype(stack()), a);
  // Null is a valid prototype and cuts the chain. Reading "__proto__" then gives null, not
  // undefined.
  value.set_null();
  b->set_prototype(code, stack(), value);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(b->get_prototype(stack()), nullptr);
  QelIGCVariant proto(stack());
  b->get_member_value(code, runtime().key(QelRuntimeKey::proto), stack(), proto);
  EXPECT_TRUE(proto.is_null());

  // An activation object takes any name but "__proto__".
  a->set_activation(true);
  EXPECT_TRUE(a->can_put(key(u"x"), stack()));
  // b has no prototype any more, so this cannot be refused as a loop; the code below comes from
  // the activation flag alone.
  value.set_object(b);
  a->put_member(code, runtime().key(QelRuntimeKey::proto), stack(), value);
  EXPECT_EQ(code, QEL_SCRIPT_PROTO_AS_LOCAL);

  // Slots for native containers are refused with QEL_ERR_INCONSISTENT and their own text.
  struct Refused {
    // Lambdas without captures convert to this plain function pointer, so the table can hold one
    // call per row.
    void (*slot)(QelScriptableObject&);
    const char* text;
  } refused[] = {
      {[](QelScriptableObject& o) { o.container_destroyed(); },
       "QelScriptableObject::container_destroyed called on an object non crafted for that"},
      {[](QelScriptableObject& o) { o.set_container(nullptr); },
       "QelScriptableObject::set_container called on an object non crafted for that"},
      {[](QelScriptableObject& o) { o.dereference_contained(nullptr); },
       "QelScriptableObject::dereference_contained called on an object non crafted for that"},
  };
  for (const Refused& r : refused) {
    // Stays 0 if the slot returns without throwing, which then fails the check after the handler.
    int32_t thrown = 0;
    try {
      r.slot(*a);
    } catch (const QelError& error) {
      thrown = error.code();
      // The exception itself is asked only for its code; the text is read from the thread's error
      // description.
      EXPECT_EQ(utf8(QelError::get_thread_description().text), r.text);
    }
    EXPECT_EQ(thrown, QEL_ERR_INCONSISTENT) << r.text;
  }
}

TEST_F(ScriptObjects, NativeCalls) {
  // A row gives the name, the id for plain calls, the id for construct calls, the two routines,
  // the length, a class name and the type that 'this' must have. A null routine forbids that kind
  // of call.
  SQelScriptMemberEntry rows[] = {
      {QEL_STR(u"callOnly"), 7, 0, &answer_routine, nullptr, 2},
      {QEL_STR(u"constructOnly"), 0, 0, nullptr, &answer_routine, 1},
      {QEL_STR(u"neither"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"Error")},
      {QEL_STR(u"typed"), 3, 0, &answer_routine, nullptr, 0, QelDescStr(), wxCLASSINFO(QelInterpretNativeFunction)},
      {QEL_STR(u"throwType"), QEL_ERR_TYPE, 0, &throwing_routine, nullptr, 0},
      {QEL_STR(u"throwOther"), QEL_ERR_CANCELED, 0, &throwing_routine, nullptr, 0},
      {QelDescStr(), 0, 0, &answer_routine, nullptr, 0},
  };
  QelInterpretObject* target = make_object();
  // The count of 7 includes the nameless last row, which must not make the registration fail.
  ASSERT_EQ(instance->define_members(rows, 7, target, &kOwner), 0);
  QelMemberNameList list;
  target->enumerate_members(stack(), list, true, false);
  EXPECT_TRUE(list.empty());  // registered functions are DontEnum
  // The cast is unchecked, so this is only for names that hold native functions. The local root
  // ends on return, but the target's member still keeps the function alive.
  auto function = [&](const char16_t* name) {
    QelIGCVariant value(stack());
    int32_t code = 0;
    target->get_member(code, key(name), stack(), value);
    return static_cast<QelInterpretNativeFunction*>(value.object());
  };
  QelInterpretNativeFunction* call_only = function(u"callOnly");
  ASSERT_NE(call_only, nullptr);
  EXPECT_EQ(read(call_only, u"length"), 2);
  EXPECT_FALSE(call_only->delete_member(length_key(runtime()), stack()));
  int32_t code = 0;
  // The length of a function is read-only as well as protected from deletion, so this write has no
  // effect.
  call_only->put_member(code, length_key(runtime()), stack(), number(5));
  EXPECT_EQ(read(call_only, u"length"), 2);
  EXPECT_EQ(utf8(call_only->get_class_name()), "Function");

  // call_with_three_arguments closes the gap of an empty argument.
  QelIGCVariant result(stack());
  QelVariant empty;
  // The empty argument is left out and 2 moves up to second place: 7000 + 1 + 2 * 2 = 7005. Had it
  // stayed third, the sum would be 7007.
  call_only->call_with_three_arguments(code, nullptr, stack(), result, false, number(1), empty, number(2));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(result.number(), 7000 + 1 + 2 * 2);
  EXPECT_EQ(stack().operand_count(), 0);
  // The same holds for six arguments, here without a function object: the numbers in places 2 and
  // 6 arrive as first and second. Id 5 and the construct flag add 5000 and 100.
  call_native_with_six_arguments(code, &answer_routine, 5, nullptr, stack(), result, true, empty, number(1), empty,
                                 empty, empty, number(1));
  EXPECT_EQ(result.number(), 5000 + 100 + 1 + 2);

  QelInterpretNativeFunction* construct_only = function(u"constructOnly");
  construct_only->call(code, nullptr, 0, stack(), result, true);
  EXPECT_EQ(result.number(), 15000 + 100);  // construct id 0 hands 15

  // Calls that must be refused before a routine runs. "neither" has no routine and refuses both
  // kinds of call; "typed" refuses a plain object as well as a null 'this'.
  struct Refusal {
    QelInterpretNativeFunction* function;
    bool construct;
    QelScriptableObject* self;
    const char* message;
  } refusals[] = {
      {call_only, true, nullptr, "non-constructor function called with new"},
      {construct_only, false, nullptr, "constructor-only function called without new"},
      {function(u"neither"), false, nullptr, "this constructor is not intended to be called directly"},
      {function(u"neither"), true, nullptr, "this constructor is not intended to be called directly"},
      {function(u"typed"), false, target, "'this' object not of expected type Thing"},
      {function(u"typed"), false, nullptr, "'this' object not of expected type Thing"},
  };
  for (const Refusal& r : refusals) {
    // Reset, so that the code checked below comes from this call and not from the row before.
    code = 0;
    r.function->call(code, r.self, 0, stack(), result, r.construct);
    EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION) << r.message;
    EXPECT_EQ(pending_class(*instance), QEL_SCRIPT_TYPE_ERROR) << r.message;
    EXPECT_EQ(pending_message(*instance), r.message);
    // Clears the exception, so that the next row is judged by its own class and message.
    stack().clear_exception();
  }
  // A native function is of the type that this row demands, so the routine runs: id 3 and no
  // arguments give 3000.
  function(u"typed")->call(code, call_only, 0, stack(), result, false);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(result.number(), 3000);

  // QelError thrown by a routine: TypeError for QEL_ERR_TYPE, Error otherwise; the
  // operands it left are popped, and so is its frame.
  function(u"throwType")->call(code, nullptr, 0, stack(), result, false);
  EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
  EXPECT_EQ(pending_class(*instance), QEL_SCRIPT_TYPE_ERROR);
  EXPECT_EQ(pending_message(*instance), "wrong type");
  function(u"throwOther")->call(code, nullptr, 0, stack(), result, false);
  EXPECT_EQ(pending_class(*instance), QEL_SCRIPT_ERROR);
  EXPECT_EQ(pending_message(*instance), "Operation canceled by the user");
  // throwing_routine left one operand behind, so 0 shows that the call removed it while handling
  // the error.
  EXPECT_EQ(stack().operand_count(), 0);
  EXPECT_EQ(stack().frame_count(), 0);
  EXPECT_EQ(stack().native_frame_count(), 0);

  // "neither" names a class: its prototype member is that class's prototype.
  QelIGCVariant error_prototype(stack());
  // get_global finds a class prototype by its class name, not the constructor.
  instance->get_global(error_prototype, QEL_STR(u"Error"));
  QelIGCVariant prototype_member(stack());
  function(u"neither")->get_member(code, runtime().key(QelRuntimeKey::prototype), stack(), prototype_member);
  EXPECT_EQ(prototype_member.object(), error_prototype.object());
  EXPECT_FALSE(function(u"neither")->delete_member(runtime().key(QelRuntimeKey::prototype), stack()));
}

TEST_F(ScriptObjects, Registration) {
  // Members of a class descriptor end up on the class prototype, whereas nested rows and constants
  // of a global row end up on the constructor.
  static const SQelScriptMemberEntry base_members[] = {{QEL_STR(u"who"), 1, 0, &answer_routine, nullptr, 0}};
  static const SQelScriptMemberEntry nested[] = {{QEL_STR(u"make"), 2, 0, &answer_routine, nullptr, 0}};
  static const SQelScriptConstant constants[] = {{QEL_STR(u"LIMIT"), 42}};
  // A descriptor refers to its base by name, so the order in the table must not matter: Derived
  // comes first and still has to find Base.
  static const QelScriptClassDescriptor classes[] = {
      {QEL_STR(u"Derived"), QEL_STR(u"Base"), wxCLASSINFO(QelInterpretObject), nullptr, 0},  // before its base
      {QEL_STR(u"Base"), QelDescStr(), wxCLASSINFO(QelInterpretObject), base_members, 1},
  };
  // The rows cover a full constructor, a row whose class does not exist, one without routines and
  // one with a construct id of its own.
  static const SQelScriptMemberEntry globals[] = {
      {QEL_STR(u"Derived"), 0, 0, nullptr, &answer_routine, 0, QEL_STR(u"Derived"), nullptr, nested, 1, constants, 1},
      {QEL_STR(u"Orphan"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"No.Such.Class"), nullptr, nested, 1},
      {QEL_STR(u"Bare"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"Base")},
      {QEL_STR(u"Raised"), 0, 224, nullptr, &answer_routine, 1},
  };
  SQelScriptRegistration registration{globals, 4, classes, 2};
  QelInterpretObject* target = make_object();
  // The constructors become members of target, while the class prototypes are reached through
  // get_global.
  ASSERT_EQ(instance->register_classes(registration, target), 0);
  QelIGCVariant base(stack()), derived(stack());
  instance->get_global(base, QEL_STR(u"Base"));
  instance->get_global(derived, QEL_STR(u"Derived"));
  ASSERT_TRUE(base.is_object());
  ASSERT_TRUE(derived.is_object());
  EXPECT_EQ(derived.object()->get_prototype(stack()), base.object());
  EXPECT_EQ(base.object()->get_prototype(stack()), nullptr);
  QelIGCVariant value(stack());
  // An empty name gives null and an unknown name gives an empty value, so a caller can tell the
  // two cases apart.
  instance->get_global(value, QelDescStr());
  EXPECT_TRUE(value.is_null());
  instance->get_global(value, QEL_STR(u"Unregistered"));
  EXPECT_TRUE(value.is_empty());

  int32_t code = 0;
  QelIGCVariant constructor(stack());
  target->get_member(code, key(u"Derived"), stack(), constructor);
  ASSERT_TRUE(constructor.is_object());
  QelIGCVariant back(stack());
  // Constructor and prototype point at each other: the prototype's constructor member is the very
  // object found on target.
  derived.object()->get_member(code, runtime().key(QelRuntimeKey::constructor), stack(), back);
  EXPECT_EQ(back.object(), constructor.object());
  EXPECT_EQ(read(constructor.object(), u"LIMIT"), 42);
  // Constants are read-only; the write is ignored and LIMIT stays 42.
  constructor.object()->put_member(code, key(u"LIMIT"), stack(), number(1));
  EXPECT_EQ(read(constructor.object(), u"LIMIT"), 42);
  QelIGCVariant make(stack());
  constructor.object()->get_member(code, key(u"make"), stack(), make);
  EXPECT_TRUE(make.is_object());
  // Functions defined by registration can be overwritten and deleted.
  QelIGCVariant who(stack());
  base.object()->get_member(code, key(u"who"), stack(), who);
  EXPECT_TRUE(who.is_object());
  base.object()->put_member(code, key(u"who"), stack(), number(6));
  EXPECT_EQ(read(base.object(), u"who"), 6);
  EXPECT_TRUE(base.object()->delete_member(key(u"who"), stack()));
  // A constructor's prototype member is read-only and cannot be deleted.
  constructor.object()->put_member(code, runtime().key(QelRuntimeKey::prototype), stack(), number(1));
  QelIGCVariant prototype_member(stack());
  constructor.object()->get_member(code, runtime().key(QelRuntimeKey::prototype), stack(), prototype_member);
  // The number put just before was ignored, so the member is still the Derived prototype.
  EXPECT_EQ(prototype_member.object(), derived.object());
  EXPECT_FALSE(constructor.object()->delete_member(runtime().key(QelRuntimeKey::prototype), stack()));
  // A row without routines gets its class's prototype, which gets no
  // constructor member back.
  QelIGCVariant bare(stack());
  target->get_member(code, key(u"Bare"), stack(), bare);
  ASSERT_TRUE(bare.is_object());
  bare.object()->get_member(code, runtime().key(QelRuntimeKey::prototype), stack(), prototype_member);
  EXPECT_EQ(prototype_member.object(), base.object());
  EXPECT_FALSE(base.object()->has_member(runtime().key(QelRuntimeKey::constructor), stack(), true));
  // Construct data 0 hands 15 (Derived), 224 hands 224.
  QelIGCVariant result(stack());
  // The construct flag adds 100 and there are no arguments, so the result is 15 * 1000 + 100 =
  // 15100.
  constructor.object()->call(code, nullptr, 0, stack(), result, true);
  EXPECT_EQ(result.number(), 15000 + 100);
  QelIGCVariant raised(stack());
  target->get_member(code, key(u"Raised"), stack(), raised);
  raised.object()->call(code, nullptr, 0, stack(), result, true);
  EXPECT_EQ(result.number(), 224000 + 100);
  // A row naming a class nobody declares is still defined, its prototype empty.
  QelIGCVariant orphan(stack()), orphan_prototype(stack());
  target->get_member(code, key(u"Orphan"), stack(), orphan);
  ASSERT_TRUE(orphan.is_object());
  orphan.object()->get_member(code, runtime().key(QelRuntimeKey::prototype), stack(), orphan_prototype);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(orphan_prototype.is_empty());
  QelIGCVariant orphan_make(stack());
  orphan.object()->get_member(code, key(u"make"), stack(), orphan_make);
  EXPECT_TRUE(orphan_make.is_object());  // its nested rows too

  // Registering a name again: later objects take the new prototype.
  static const QelScriptClassDescriptor again[] = {
      {QEL_STR(u"Base"), QelDescStr(), wxCLASSINFO(QelInterpretObject), nullptr, 0}};
  // This creates prototypes only, without touching the constructors on target.
  ASSERT_EQ(instance->create_class_prototypes(again, 1), 0);
  QelIGCVariant second(stack());
  instance->get_global(second, QEL_STR(u"Base"));
  // base still holds the old prototype, so both objects are alive, and different addresses prove
  // that they are different objects.
  EXPECT_NE(second.object(), base.object());
}

// Both methods use answer_routine with different ids, so the result tells which one ran: 1000 is
// valueOf, 2000 is toString.
TEST_F(ScriptObjects, DefaultValueOrder) {
  static const SQelScriptMemberEntry members[] = {
      {QEL_STR(u"valueOf"), 1, 0, &answer_routine, nullptr, 0},
      {QEL_STR(u"toString"), 2, 0, &answer_routine, nullptr, 0},
  };
  QelInterpretObject* object = make_object();
  ASSERT_EQ(instance->define_members(members, 2, object, nullptr), 0);
  QelIGCVariant out(stack());
  int32_t code = 0;
  object->default_value(code, stack(), QEL_HINT_NONE, out);
  EXPECT_EQ(out.number(), 1000);  // valueOf first
  object->default_value(code, stack(), QEL_HINT_STRING, out);
  EXPECT_EQ(out.number(), 2000);

  // Differs from QelInterpretObject in its class name alone, which shows that default_value picks
  // the order by the name "Date" and not by the C++ type.
  class DateLike : public QelInterpretObject {
   public:
    explicit DateLike(QelInterpretRuntime& runtime) : QelInterpretObject(runtime) {}
    QelDescStr get_class_name() const override { return QEL_STR(u"Date"); }
  };
  auto* date = new DateLike(runtime());
  QelIGCVariant keep(stack());
  // The object does not come from make_object, so it needs a root of its own here.
  keep.set_object(date);
  ASSERT_EQ(instance->define_members(members, 2, date, nullptr), 0);
  date->default_value(code, stack(), QEL_HINT_NONE, out);
  EXPECT_EQ(out.number(), 2000);  // toString first for dates
}

TEST_F(ScriptObjects, IteratorListsShadowedNamesOnce) {
  QelInterpretObject* prototype = make_object();
  QelInterpretObject* object = make_object();
  int32_t code = 0;
  // "shared" is put on both objects and each has an index of its own, so the list has to merge the
  // two levels as well as drop a duplicate.
  for (const char16_t* name : {u"shared", u"inherited", u"2"}) prototype->put_own_member(code, key(name), stack(), number(0));
  for (const char16_t* name : {u"shared", u"own", u"1"}) object->put_own_member(code, key(name), stack(), number(0));
  QelIGCVariant value(stack());
  value.set_object(prototype);
  object->set_prototype(code, stack(), value);
  // The constructor gathers the keys of the object and its prototypes, so keys is complete as soon
  // as it returns.
  auto* iterator = new QelInterpretIterator(stack(), *object, false, false);
  // The root is set before the collector takes the iterator over, so the iterator is reachable
  // from then on.
  value.set_object(iterator);
  runtime().adopt_object(iterator);
  std::vector<std::string> found = names(iterator->keys);
  // Six members on two objects, with "shared" counted once, leave five. The indexes 1 and 2 come
  // first although they belong to different objects.
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0], "1");
  EXPECT_EQ(found[1], "2");
  EXPECT_EQ(std::count(found.begin(), found.end(), "shared"), 1);
  QelIGCVariant out(stack());
  // The iterator is no object for scripts to work with: reading a member and calling it both fail,
  // each with a code of its own.
  iterator->get_member(code, key(u"own"), stack(), out);
  EXPECT_EQ(code, QEL_SCRIPT_GET_VALUE_FAILED);
  iterator->call(code, nullptr, 0, stack(), out, false);
  EXPECT_EQ(code, QEL_SCRIPT_UNREACHABLE_STATE);
  EXPECT_TRUE(utf8(iterator->get_class_name()).empty());

  // The sort handles many keys with duplicates.
  QelMemberNameList keys;
  // 7919 and 1000 have no common factor, so each run of 1000 steps meets every index once, in
  // scattered order: 0, 919, 838 and so on. 3000 steps give each index three times.
  for (int i = 0; i < 3000; ++i) keys.push_back(SQelMemberName::from_index((i * 7919) % 1000));
  keys.push_back(key(u"b"));
  keys.push_back(key(u"b"));
  // Sorting also removes duplicates: 1000 indexes and a single "b" remain.
  QelInterpretIterator::sort_keys(keys);
  ASSERT_EQ(keys.size(), 1001u);
  // Each index sits at the position of its own value, which leaves the last place to the name.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(keys[static_cast<size_t>(i)].index(), i);
}

TEST_F(ScriptObjects, TextBlocksAccessor) {
  // This pointer is one reference to the text and the accessor adds another, which makes the count
  // at the end a sign of whether the accessor still exists.
  QelTextEnumerator::Ptr text(new QelDescStrTextEnumerator(QEL_STR(u"hello")));
  auto* accessor = new QelScriptableTextEnumerator(text);
  QelIGCVariant keep(stack());
  // Roots the accessor in keep and hands it to the collector in one step. The root does not add to
  // the count checked below.
  runtime().store_object(keep, accessor);
  EXPECT_EQ(accessor->get_reference_count(), 1);  // the collector's reference
  EXPECT_EQ(utf8(accessor->get_class_name()), "TextBlocksAccessor");
  EXPECT_EQ(read(accessor, u"length"), 5);
  EXPECT_EQ(utf8(accessor->read_all()), "hello");
  // Both start as true, so the false values below must have been written by the call.
  bool enumerable = true, writable = true;
  EXPECT_TRUE(accessor->get_own_member_attributes(length_key(runtime()), stack(), &enumerable, &writable));
  EXPECT_FALSE(enumerable);
  EXPECT_FALSE(writable);
  QelIGCVariant out(stack());
  int32_t code = 0;
  // For a name it does not know, the accessor reports an error code, unlike ordinary objects,
  // which report an unknown member.
  accessor->get_own_member(code, key(u"other"), stack(), out);
  EXPECT_EQ(code, QEL_SCRIPT_GET_VALUE_FAILED);
  // The root has to go first, or the collector would keep the accessor. After the collection the
  // accessor pointer must not be used any more.
  keep.clear();
  runtime().collect_garbage();  // releases the collector's reference: gone
  // Back to one reference: the accessor has been destroyed and has released the text.
  EXPECT_EQ(text->get_reference_count(), 1);
}

TEST_F(ScriptObjects, TextBlocksAccessorSnapshotIsTheWrappedTextsFrozenCopy) {
  QelSmartPtr<Qel::GapBufferTextEditor> editor(new Qel::GapBufferTextEditor(QelEncoding::raw_bytes));
  editor->splice({0, 0}, QelDescStr("abcdef", 6, QelEncoding::raw_bytes));
  // The accessor wraps the editor itself, not a copy, so later edits show through it.
  auto* accessor = new QelScriptableTextEnumerator(QelTextEnumerator::Ptr(editor.get()));
  QelIGCVariant keep(stack());
  runtime().store_object(keep, accessor);
  // Has to be taken before the second splice, as it keeps the text of this moment.
  QelTextEnumerator::Ptr frozen = accessor->snapshot();
  // The cast brings both pointers to the same base type, so that the addresses can be compared.
  EXPECT_NE(frozen.get(), static_cast<QelTextEnumerator*>(editor.get()));
  // The range is a position and a length: four bytes from position 1, "bcde", give way to "Z", and
  // "abcdef" becomes "aZf".
  editor->splice({1, 4}, QelDescStr("Z", 1, QelEncoding::raw_bytes));
  // Reads a whole text into a buffer of 16 bytes, so it only suits texts up to that length; the
  // ones here have at most 6. The accessor can be passed because it is a text enumerator too.
  auto bytes_of = [](QelTextEnumerator& text) {
    char bytes[16] = {};
    uint64_t got = 0;
    text.read(0, bytes, text.get_length(), got);
    return std::string(bytes, size_t(got));
  };
  EXPECT_EQ(bytes_of(*accessor), "aZf");
  EXPECT_EQ(bytes_of(*frozen), "abcdef");
}
