// Class registration seen from scripts: test tables registered into the
// console interpreter, then scripts that use them through the runner.
#include <gtest/gtest.h>

#include <string>

#include "builtins_run_util.h"
#include "script/qel_interpret_object.h"
#include "script/qel_script_errors.h"
#include "script_test_util.h"

namespace {

// The class names the construct routines build, by template argument.
const char16_t* const kMadeClasses[] = {u"Derived", u"Base", u"Thing", u"Loner"};

// Builds an object of class kMadeClasses[which] (its prototype looked up at
// each call, so a class registered again is seen) with "data" = the
// construct data and "count" = the argument count.
template <int which>
int32_t make_object(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                    QelVariant& result, int32_t member_id, bool construct) {
  code = 0;
  auto* object = new QelInterpretObject(*stack.runtime());
  result.set_object(object);
  QelIGCVariant prototype(stack);
  stack.instance()->get_global(prototype, QelDescStr(kMadeClasses[which]));
  object->set_prototype_field(prototype.object());
  QelVariant value;
  value.assign_double(member_id);
  object->define_member(code, SQelMemberName::from_name(QEL_STR(u"data")), value, 0);
  value.assign_double(argument_count);
  object->define_member(code, SQelMemberName::from_name(QEL_STR(u"count")), value, 0);
  value.set_boolean(construct);
  object->define_member(code, SQelMemberName::from_name(QEL_STR(u"constructed")), value, 0);
  return code;
}

// Answers its data word.
int32_t answer_id(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack&, QelVariant& result,
                  int32_t member_id, bool) {
  code = 0;
  return result.number_result(member_id);
}

const SQelScriptMemberEntry kBaseMembers[] = {
    {QEL_STR(u"who"), 1, 0, &answer_id, nullptr, 0},
    {QEL_STR(u"typed"), 3, 0, &answer_id, nullptr, 0, QelDescStr(), wxCLASSINFO(QelJavaScriptNumber)},
};
const SQelScriptMemberEntry kDerivedMembers[] = {
    {QEL_STR(u"kind"), 2, 0, &answer_id, nullptr, 0},
    {QelDescStr(), 99, 0, &answer_id, nullptr, 0},  // counted, skipped
};
const SQelScriptMemberEntry kThingFirst[] = {{QEL_STR(u"first"), 1, 0, &answer_id, nullptr, 0}};
const SQelScriptMemberEntry kThingSecond[] = {{QEL_STR(u"second"), 2, 0, &answer_id, nullptr, 0}};
const QelScriptClassDescriptor kClasses[] = {
    // The subclass stands before its base; the base comes last of all.
    {QEL_STR(u"Derived"), QEL_STR(u"Base"), wxCLASSINFO(QelInterpretObject), kDerivedMembers, 2},
    {QEL_STR(u"Thing"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kThingFirst, 1},
    {QEL_STR(u"Loner"), QEL_STR(u"No.Such.Base"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"Base"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kBaseMembers, 2},
};
const QelScriptClassDescriptor kThingAgain[] = {
    {QEL_STR(u"Thing"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kThingSecond, 1},
};

int32_t reregister(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack, QelVariant& result,
                   int32_t, bool) {
  code = stack.instance()->create_class_prototypes(kThingAgain, 1);
  result.reset();
  return code;
}

const SQelScriptConstant kLimits[] = {{QEL_STR(u"LIMIT"), 42}, {QEL_STR(u"HALF"), 0.5}};
const SQelScriptMemberEntry kHolderNested[] = {
    {QEL_STR(u"typed"), 4, 0, &answer_id, nullptr, 0, QelDescStr(), wxCLASSINFO(QelJavaScriptNumber)},
    {QEL_STR(u"plain"), 5, 0, &answer_id, nullptr, 0},
};
const SQelScriptMemberEntry kXmlNested[] = {{QEL_STR(u"load"), 6, 0, &answer_id, nullptr, 1}};

const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"Derived"), 0, 0, nullptr, &make_object<0>, 0, QEL_STR(u"Derived"), nullptr, nullptr, 0, kLimits, 2},
    {QEL_STR(u"Base"), 0, 0, nullptr, &make_object<1>, 0, QEL_STR(u"Base")},
    {QEL_STR(u"Thing"), 0, 0, nullptr, &make_object<2>, 0, QEL_STR(u"Thing")},
    {QEL_STR(u"Loner"), 0, 0, nullptr, &make_object<3>, 0, QEL_STR(u"Loner")},
    // A constructor naming a class that nobody registers.
    {QEL_STR(u"Ghost"), 0, 0, nullptr, &make_object<3>, 0, QEL_STR(u"No.Such.Class")},
    {QEL_STR(u"Raised"), 0, 224, nullptr, &make_object<1>, 1},
    {QEL_STR(u"Both"), 9, 226, &make_object<1>, &make_object<1>, 2},
    {QEL_STR(u"CallOnly"), 7, 0, &answer_id, nullptr, 0},
    {QEL_STR(u"ConstructOnly"), 0, 0, nullptr, &make_object<1>, 0},
    {QEL_STR(u"Neither"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"Base")},
    {QEL_STR(u"Typed"), 8, 0, &answer_id, nullptr, 0, QelDescStr(), wxCLASSINFO(QelJavaScriptNumber)},
    {QEL_STR(u"Holder"), 0, 0, nullptr, nullptr, 0, QelDescStr(), nullptr, kHolderNested, 2},
    // As the script windows' "XmlResource": no routines, a class no table
    // declares, nested rows.
    {QEL_STR(u"XmlResource"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"System.Windows.XmlResource"), nullptr,
     kXmlNested, 1},
    {QEL_STR(u"reregister"), 0, 0, &reregister, nullptr, 0},
    {QelDescStr(), 0, 0, &answer_id, nullptr, 0},  // counted, skipped
};

int32_t g_registered = -1;

void register_tables(QelInterpreterInstance& instance) {
  SQelScriptRegistration registration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};
  g_registered = instance.register_classes(registration, nullptr);
  // Constants defined without the read-only flag stay writable.
  QelIGCVariant holder(instance.stack());
  int32_t code = 0;
  instance.get_global_object()->get_member_value(code, SQelMemberName::from_name(QEL_STR(u"Holder")),
                                                 instance.stack(), holder);
  if (auto* object = qel_object_cast<QelInterpretObject>(holder.object()))
    if (int32_t step = instance.define_constants(kLimits, 2, object, false); !g_registered) g_registered = step;
}

// Runs the source after the test tables were registered; the registration's
// code must be 0.
std::string run(const char16_t* source) {
  g_registered = -1;
  std::string output = run_with_builtins(
      u"function t(f) { try { var r = f(); return 'none:' + r } catch (e) {"
      u" return (e instanceof TypeError ? 'TypeError' : e.name) + ':' + e.message } }\n" +
          std::u16string(source),
      &register_tables);
  EXPECT_EQ(g_registered, 0);
  return output;
}


}  // namespace

// The function-object class of a row (the script windows' top-level window
// class is one).
class QelTaggedTestFunction : public QelInterpretNativeFunction {
 public:
  QelDescStr get_class_name() const override { return QEL_STR(u"Tagged"); }

 private:
  wxDECLARE_DYNAMIC_CLASS(QelTaggedTestFunction);
};
wxIMPLEMENT_DYNAMIC_CLASS(QelTaggedTestFunction, QelInterpretNativeFunction);

TEST(ScriptClassRegistration, PrototypeChainsAndMembers) {
  const ScriptRow rows[] = {
      // Derived stands before its base in the table, yet links to it.
      {u"var d = new Derived(); print(d instanceof Derived, d instanceof Base, d instanceof Object, d.who(), d.kind(),"
       u" Base.prototype.isPrototypeOf(Derived.prototype), Object.prototype.isPrototypeOf(Base.prototype))",
       "true true true 1 2 true true\n"},
      {u"print(Derived.prototype.constructor === Derived, Base.prototype.constructor === Base,"
       u" Derived.prototype.hasOwnProperty('constructor'), Derived.length, Base.prototype.who.length)",
       "true true true 0 0\n"},
      // Methods, constructors and constants are DontEnum; the empty row is
      // not defined at all.
      {u"var s = ''; for (var k in Base.prototype) s += k; for (k in Derived.prototype) s += k;"
       u" for (k in Derived) s += k; for (k in Holder) s += k; print('[' + s + ']', Derived.prototype.hasOwnProperty(''))",
       "[] false\n"},
      // Registered methods can be overwritten and deleted.
      {u"Derived.prototype.kind = 7; print(Derived.prototype.kind, delete Base.prototype.who, typeof Base.prototype.who,"
       u" typeof new Derived().who)",
       "7 true undefined undefined\n"},
      // A constructor's prototype member neither changes nor goes.
      {u"var p = Derived.prototype; Derived.prototype = 5; print(delete Derived.prototype, Derived.prototype === p)",
       "false true\n"},
      // Constants: read-only and permanent from the class rows, writable when
      // defined without the flag.
      {u"Derived.LIMIT = 1; print(Derived.LIMIT, Derived.HALF, delete Derived.LIMIT, Derived.LIMIT);"
       u" Holder.LIMIT = 3; print(Holder.LIMIT, delete Holder.LIMIT)",
       "42 0.5 false 42\n3 false\n"},
  };
  expect_script_rows(rows, std::size(rows), &run);
}

TEST(ScriptClassRegistration, RoutinesAndTheirData) {
  const ScriptRow rows[] = {
      // Construct data 0 hands 15; 224 hands 224; a plain call hands the
      // call data.
      {u"print(new Derived().data, new Raised().data, new Both(1, 2).data, Both(1).data, CallOnly())",
       "15 224 226 9 7\n"},
      {u"var b = new Both('x'); print(b.count, b.constructed, Both().constructed)", "1 true false\n"},
  };
  expect_script_rows(rows, std::size(rows), &run);
}

TEST(ScriptClassRegistration, RefusedCalls) {
  const ScriptRow rows[] = {
      {u"print(t(function () { return new CallOnly() }))", "TypeError:non-constructor function called with new\n"},
      {u"print(t(function () { return ConstructOnly() }))",
       "TypeError:constructor-only function called without new\n"},
      {u"print(t(function () { return Neither() }), t(function () { return new Neither() }))",
       "TypeError:this constructor is not intended to be called directly "
       "TypeError:this constructor is not intended to be called directly\n"},
      // The owner names the class, the parent row, or nothing.
      {u"print(t(function () { return Base.prototype.typed.call({}) }))",
       "TypeError:'this' object not of expected type Base\n"},
      {u"print(t(function () { return Holder.typed.call('text') }))",
       "TypeError:'this' object not of expected type Holder\n"},
      {u"print(t(function () { return Typed() }))",
       "TypeError:'this' object not of expected type (probable inconsistency)\n"},
      {u"print(t(function () { return Base.prototype.typed.call(new Number(1)) }),"
       u" t(function () { return Holder.typed.call(new Number(1)) }), Holder.plain())",
       "none:3 none:4 5\n"},
      // A row without routines gives its class's prototype, which gets no
      // constructor back.
      {u"print(Neither.prototype === Base.prototype, Base.prototype.constructor === Base)", "true true\n"},
  };
  expect_script_rows(rows, std::size(rows), &run);
}

TEST(ScriptClassRegistration, OwnersInStackFrames) {
  // The frame of a refused native call is named after its owner.
  const ScriptRow rows[] = {
      {u"try { Base.prototype.typed.call({}) } catch (e) { print(e.stack_dump.indexOf('native function Base.typed(') >= 0) }",
       "true\n"},
      {u"try { Holder.typed.call({}) } catch (e) { print(e.stack_dump.indexOf('native function Holder.typed(') >= 0) }",
       "true\n"},
      {u"try { Typed.call({}) } catch (e) { print(e.stack_dump.indexOf('native function Typed(') >= 0) }", "true\n"},
      // The global functions of the interpreter have the owner "global".
      {u"try { parseInt({ toString: function () { null.x } }) } catch (e) {"
       u" print(e.stack_dump.indexOf('native function global.parseInt(') >= 0) }",
       "true\n"},
  };
  expect_script_rows(rows, std::size(rows), &run);
}

TEST(ScriptClassRegistration, MissingClassesAndSecondRegistration) {
  const ScriptRow rows[] = {
      // A base that no registration provides: the prototype has none.
      {u"print(Object.prototype.isPrototypeOf(Loner.prototype), typeof Loner.prototype.toString,"
       u" Loner.prototype.constructor === Loner)",
       "false undefined true\n"},
      // A constructor naming a missing class: its prototype holds nothing
      // and constructing still runs the routine.
      {u"print(Ghost.prototype, 'prototype' in Ghost, new Ghost().data)", "undefined true 15\n"},
      // The "XmlResource" form: defined with its nested rows, its prototype
      // holds nothing, and it refuses call and new.
      {u"print(typeof XmlResource, XmlResource.prototype, XmlResource.load(), XmlResource.load.length,"
       u" t(function () { return new XmlResource() }))",
       "function undefined 6 1 TypeError:this constructor is not intended to be called directly\n"},
      // Registered again: objects made afterwards take the new prototype,
      // those made before keep theirs.
      {u"var a = new Thing(); reregister(); var b = new Thing();"
       u" print(typeof a.first, typeof a.second, typeof b.first, typeof b.second, a instanceof Thing, b instanceof Thing)",
       "function undefined undefined function true false\n"},
  };
  expect_script_rows(rows, std::size(rows), &run);
}

TEST(ScriptClassRegistration, FailuresKeepTheFirstCodeAndGoOn) {
  // A class whose prototype class makes no ordinary object fails the class
  // step with 1024; the classes before it stay registered and the global
  // rows are still defined.
  static const QelScriptClassDescriptor classes[] = {
      {QEL_STR(u"Kept"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
      {QEL_STR(u"Broken"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretIterator), nullptr, 0},
      {QEL_STR(u"Never"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
  };
  // A row whose function class is no native function fails with 1024; the
  // rows after it are defined without their nested rows and constants.
  static const SQelScriptMemberEntry rows[] = {
      {QEL_STR(u"Early"), 1, 0, &answer_id, nullptr, 0, QEL_STR(u"Kept"), nullptr, kXmlNested, 1, kLimits, 2},
      {QEL_STR(u"Faulty"), 2, 0, &answer_id, nullptr, 0, QelDescStr(), nullptr, nullptr, 0, nullptr, 0,
       wxCLASSINFO(QelInterpretObject)},
      {QEL_STR(u"Late"), 3, 0, &answer_id, nullptr, 0, QelDescStr(), nullptr, kXmlNested, 1, kLimits, 2},
  };
  static int32_t class_code, row_code;
  auto prepare = [](QelInterpreterInstance& instance) {
    SQelScriptRegistration registration{rows, 1, classes, 3};
    class_code = instance.register_classes(registration, nullptr);
    row_code = instance.define_members(rows, 3, static_cast<QelInterpretObject*>(instance.get_global_object()),
                                       nullptr);
  };
  EXPECT_EQ(run_with_builtins(u"print(typeof Early, typeof Early.load, Early.LIMIT, Early.prototype === undefined,"
                              u" typeof Faulty, Late(), typeof Late.load, typeof Late.LIMIT)",
                              prepare),
            "function function 42 false undefined 3 undefined undefined\n");
  EXPECT_EQ(class_code, QEL_ERR_NO_MEMORY);
  EXPECT_EQ(row_code, QEL_ERR_NO_MEMORY);
  EXPECT_EQ(run_with_builtins(u"print(typeof Early)", [](QelInterpreterInstance& instance) {
              SQelScriptRegistration registration{rows, 1, classes, 3};
              class_code = instance.register_classes(registration, nullptr);
              QelVariant value;
              instance.get_global(value, QEL_STR(u"Kept"));
              row_code = value.is_object() ? 0 : -1;
              instance.get_global(value, QEL_STR(u"Never"));
              if (!value.is_empty()) row_code = -2;
            }),
            "function\n");
  EXPECT_EQ(class_code, QEL_ERR_NO_MEMORY);
  EXPECT_EQ(row_code, 0);
}

TEST(ScriptClassRegistration, FunctionObjectClass) {
  // A row's function-object class must derive from the native function.
  wxClassInfo& info = *wxCLASSINFO(QelTaggedTestFunction);
  static const SQelScriptMemberEntry rows[] = {
      {QEL_STR(u"Window"), 5, 0, &answer_id, &make_object<1>, 1, QEL_STR(u"Base"), nullptr, nullptr, 0, nullptr, 0,
       wxCLASSINFO(QelTaggedTestFunction)},
  };
  static bool tagged;
  EXPECT_EQ(run_with_builtins(u"print(Window(), new Window().data, Window.length, Window.prototype === Base.prototype,"
                              u" Function.prototype.isPrototypeOf(Window))",
                              [](QelInterpreterInstance& instance) {
                                register_tables(instance);
                                auto* global = static_cast<QelInterpretObject*>(instance.get_global_object());
                                EXPECT_EQ(instance.define_members(rows, 1, global, nullptr), 0);
                                QelVariant value;
                                int32_t code = 0;
                                global->get_own_member(code, SQelMemberName::from_name(QEL_STR(u"Window")),
                                                       instance.stack(), value);
                                tagged = value.object() && value.object()->IsKindOf(wxCLASSINFO(QelTaggedTestFunction));
                              }),
            "5 15 1 true true\n");
  EXPECT_TRUE(tagged);
  EXPECT_STREQ(info.GetBaseClassName1(), wxT("QelInterpretNativeFunction"));
}
