// Every member of the global object and of the built-in objects of Object,
// Function, Array, the error classes, Number, Boolean and Math: name,
// length, attributes and this-class check, and nothing else.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "script/qel_interpret_object.h"
#include "script/qel_script_console.h"
#include "script_test_util.h"

namespace {

// "name/length/attributes/check": attributes as the letters E (DontEnum),
// D (DontDelete), R (ReadOnly) or "-"; length "-" for a value that is no
// function; check the class a call's this must be, "-" for none.
struct Owner {
  // Names parted by dots, which resolve follows one member at a time.
  const char* path;  // from the global object; "" is the global object
  // The order is free, since MemberTable compares sets. For the same reason an entry written twice
  // goes unnoticed.
  std::vector<const char*> members;
};

// The list for an owner must be complete: a member added to or removed from a listed object fails
// MemberTable until its entry here changes too. "toFixed/1/E/QelJavaScriptNumber" reads as length
// 1, DontEnum, and a this that must be a QelJavaScriptNumber. Objects without a row, such as
// String.prototype or Date.prototype, are checked here only as far as their owner names them.
const Owner kOwners[] = {
    {"",
     {"NaN/-/ED/-", "Infinity/-/ED/-", "undefined/-/ED/-", "Math/-/-/-", "Array/1/E/-", "Number/1/E/-",
      "String/1/E/-", "Boolean/1/E/-", "RegExp/1/E/-", "Function/1/E/-", "Date/0/E/-", "Error/1/E/-",
      "EvalError/1/E/-", "RangeError/1/E/-", "ReferenceError/1/E/-", "SyntaxError/1/E/-", "TypeError/1/E/-",
      "URIError/1/E/-", "Object/1/E/-", "parseInt/2/E/-", "parseFloat/1/E/-", "isNaN/1/E/-", "isFinite/1/E/-",
      "decodeURI/1/E/-", "decodeURIComponent/1/E/-", "unescape/1/E/-", "encodeURI/1/E/-",
      "encodeURIComponent/1/E/-", "escape/1/E/-", "eval/1/E/-", "print/1/E/-",
      // The host globals, which the console host installs as the
      // application does.
      "Registry/0/E/-", "LinearRange/2/E/-", "Machine/-/EDR/-", "Environment/-/EDR/-", "I18N/-/EDR/-", "System/-/EDR/-", "Console/0/E/-"}},
    {"LinearRange", {"prototype/-/EDR/-"}},
    {"LinearRange.prototype",
     {"constructor/2/E/-", "empty/0/E/QelInterpreter::LinearRange", "order/0/E/QelInterpreter::LinearRange",
      "enlarge_to_contain/1/E/QelInterpreter::LinearRange", "contains/1/E/QelInterpreter::LinearRange",
      "intersection/1/E/QelInterpreter::LinearRange"}},
    {"Object", {"prototype/-/EDR/-"}},
    {"Object.prototype",
     {"constructor/1/E/-", "toString/0/E/QelScriptableObject", "toSource/0/E/QelScriptableObject",
      "toLocaleString/0/E/QelScriptableObject", "valueOf/0/E/QelScriptableObject",
      "hasOwnProperty/1/E/QelScriptableObject", "isPrototypeOf/1/E/QelScriptableObject",
      "propertyIsEnumerable/1/E/QelScriptableObject"}},
    {"Function", {"prototype/-/EDR/-"}},
    {"Function.prototype", {"constructor/1/E/-", "toString/0/E/-", "toSource/0/E/-", "apply/2/E/-", "call/1/E/-"}},
    {"Array", {"prototype/-/EDR/-"}},
    {"Array.prototype",
     {"constructor/1/E/-", "toString/0/E/QelJavaScriptArray", "toSource/0/E/QelJavaScriptArray",
      "toLocaleString/0/E/QelJavaScriptArray", "concat/1/E/-", "join/1/E/-", "pop/0/E/-", "push/1/E/-",
      "reverse/0/E/-", "shift/0/E/-", "slice/2/E/-", "sort/1/E/-", "splice/2/E/-", "unshift/1/E/-"}},
    {"Error", {"prototype/-/EDR/-"}},
    {"Error.prototype", {"constructor/1/E/-", "toString/0/E/-", "toSource/0/E/-"}},
    {"EvalError.prototype", {"constructor/1/E/-"}},
    {"RangeError.prototype", {"constructor/1/E/-"}},
    {"ReferenceError.prototype", {"constructor/1/E/-"}},
    {"SyntaxError.prototype", {"constructor/1/E/-"}},
    {"TypeError.prototype", {"constructor/1/E/-"}},
    {"URIError.prototype", {"constructor/1/E/-"}},
    {"Number",
     {"prototype/-/EDR/-", "MAX_VALUE/-/EDR/-", "MIN_VALUE/-/EDR/-", "NaN/-/EDR/-", "NEGATIVE_INFINITY/-/EDR/-",
      "POSITIVE_INFINITY/-/EDR/-"}},
    {"Number.prototype",
     {"constructor/1/E/-", "toString/1/E/QelJavaScriptNumber", "toSource/1/E/QelJavaScriptNumber",
      "toLocaleString/0/E/QelJavaScriptNumber", "valueOf/0/E/QelJavaScriptNumber",
      "toFixed/1/E/QelJavaScriptNumber", "toExponential/1/E/QelJavaScriptNumber",
      "toPrecision/1/E/QelJavaScriptNumber"}},
    {"Boolean", {"prototype/-/EDR/-"}},
    {"Boolean.prototype",
     {"constructor/1/E/-", "toString/0/E/QelJavaScriptBoolean", "toSource/0/E/QelJavaScriptBoolean",
      "valueOf/0/E/QelJavaScriptBoolean"}},
    {"Math",
     {"abs/1/E/-", "acos/1/E/-", "asin/1/E/-", "atan/1/E/-", "atan2/2/E/-", "ceil/1/E/-", "cos/1/E/-",
      "exp/1/E/-", "floor/1/E/-", "log/1/E/-", "max/2/E/-", "min/2/E/-", "pow/2/E/-", "random/0/E/-",
      "round/1/E/-", "sin/1/E/-", "sqrt/1/E/-", "tan/1/E/-", "E/-/EDR/-", "LN10/-/EDR/-", "LN2/-/EDR/-",
      "LOG10E/-/EDR/-", "LOG2E/-/EDR/-", "PI/-/EDR/-", "SQRT1_2/-/EDR/-", "SQRT2/-/EDR/-"}},
};

// Walks from the global object along the path, as "Array.prototype" reads Array and then its
// prototype member. Returns null when a lookup fails or the last object is no QelInterpretObject,
// which the callers report with the path.
QelInterpretObject* resolve(QelInterpreterInstance& instance, const std::string& path) {
  QelScriptableObject* object = instance.get_global_object();
  std::istringstream parts(path);
  std::string part;
  // An empty path yields no part at all, so the loop is skipped and the global object itself is
  // the result.
  while (object && std::getline(parts, part, '.')) {
    QelIGCVariant value(instance.stack());
    int32_t code = 0;
    object->get_member_value(code, SQelMemberName::from_text(QelDescStr(part.c_str(), -1, QelEncoding::utf8)),
                             instance.stack(), value);
    // A nonzero code means the lookup failed; null ends the loop and becomes the result.
    object = code ? nullptr : value.object();
  }
  // Only a QelInterpretObject has the members() and prototype() the tests read, so the run-time
  // class is checked before the cast.
  return object && object->IsKindOf(wxCLASSINFO(QelInterpretObject)) ? static_cast<QelInterpretObject*>(object)
                                                                      : nullptr;
}

// Builds the text of one member in the form of the table, so a mismatch shows up as a readable
// difference between two sets of strings.
std::string describe(QelInterpreterInstance& instance, const std::string& name, const QelInterpretObject::Member& member) {
  // Both stay "-" for values that are no native function, such as Math.PI or a prototype object.
  std::string length = "-", check = "-";
  if (QelScriptableObject* value = member.value.object()) {
    QelIGCVariant number(instance.stack());
    int32_t code = 0;
    // The length is read by a member lookup, as a script would read it, so the entry tests what
    // scripts see.
    value->get_member_value(code, instance.runtime().key(QelRuntimeKey::length), instance.stack(), number);
    // Other objects can have a length too, for instance Array.prototype, which is an array itself;
    // only native functions report theirs.
    if (!code && value->IsKindOf(wxCLASSINFO(QelInterpretNativeFunction))) {
      length = text_of(instance, number);
      // A null class means the function accepts any this, and the entry keeps its "-".
      if (wxClassInfo* info = static_cast<QelInterpretNativeFunction*>(value)->this_class())
        check = utf8(QelDescStr(wxString(info->GetClassName())));
    }
  }
  std::string attributes;
  // The letters are added in the fixed order E, D, R, so entries in the table must use it as well:
  // "EDR", not "RED".
  if (member.attributes & QEL_DONT_ENUM) attributes += 'E';
  if (member.attributes & QEL_DONT_DELETE) attributes += 'D';
  if (member.attributes & QEL_READ_ONLY) attributes += 'R';
  if (attributes.empty()) attributes = "-";
  return name + "/" + length + "/" + attributes + "/" + check;
}

}  // namespace

// Compares the members each listed object holds itself with its row. Inherited ones do not count:
// EvalError.prototype lists only constructor, although toString reaches it through
// Error.prototype.
TEST(ScriptBuiltins, MemberTable) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  // ASSERT_NE leaves the test at once, so the lines below may use the pointer without a check;
  // EXPECT_EQ would go on.
  ASSERT_NE(instance, nullptr);
  for (const Owner& owner : kOwners) {
    QelInterpretObject* object = resolve(*instance, owner.path);
    ASSERT_NE(object, nullptr) << owner.path;
    // Sets of whole entries catch both directions: a member that is missing and one that nobody
    // listed.
    std::set<std::string> expected(owner.members.begin(), owner.members.end()), actual;
    for (const auto& [key, member] : object->members()) actual.insert(describe(*instance, utf8(key.to_text()), member));
    // The global object's path is empty, so the message names it in words.
    EXPECT_EQ(actual, expected) << (*owner.path ? owner.path : "the global object");
  }
  // Ends the interpreter of this thread, so the next test sets up its own; objects found by
  // resolve must not be used after it.
  qel_destroy_thread_interpreter();
}

TEST(ScriptBuiltins, PrototypesAndClasses) {
  // Each prototype is an instance of its class, linked to Object's (the
  // error subclasses to Error's); constructors point back.
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  struct Row {
    // Resolved like the paths in kOwners. Math appears as itself, being a single object without a
    // constructor.
    const char* path;
    // The exact wxWidgets class name; a derived or a base class does not pass.
    const char* run_time_class;
    // Path of the object expected as prototype, null where the chain ends.
    const char* base;
  };
  const Row rows[] = {
      {"Object.prototype", "QelInterpretObject", nullptr},
      {"Function.prototype", "QelJavaScriptFunction", "Object.prototype"},
      {"Array.prototype", "QelJavaScriptArray", "Object.prototype"},
      {"Number.prototype", "QelJavaScriptNumber", "Object.prototype"},
      {"Boolean.prototype", "QelJavaScriptBoolean", "Object.prototype"},
      {"String.prototype", "QelJavaScriptString", "Object.prototype"},
      {"RegExp.prototype", "QelJavaScriptRegExp", "Object.prototype"},
      {"Date.prototype", "QelJavaScriptDate", "Object.prototype"},
      {"Math", "QelJavaScriptMath", "Object.prototype"},
      {"Error.prototype", "QelJavaScriptError", "Object.prototype"},
      {"EvalError.prototype", "QelJavaScriptEvalError", "Error.prototype"},
      {"RangeError.prototype", "QelJavaScriptRangeError", "Error.prototype"},
      {"ReferenceError.prototype", "QelJavaScriptReferenceError", "Error.prototype"},
      {"SyntaxError.prototype", "QelJavaScriptSyntaxError", "Error.prototype"},
      {"TypeError.prototype", "QelJavaScriptTypeError", "Error.prototype"},
      {"URIError.prototype", "QelJavaScriptURIError", "Error.prototype"},
  };
  for (const Row& row : rows) {
    // String, RegExp and Date, whose members the table above leaves out, are covered here with
    // their class and link.
    QelInterpretObject* object = resolve(*instance, row.path);
    ASSERT_NE(object, nullptr) << row.path;
    EXPECT_EQ(utf8(QelDescStr(wxString(object->GetClassInfo()->GetClassName()))), row.run_time_class);
    // Compares addresses: the link must lead to the very object that scripts reach by the base
    // path, not to an equal one. For Object.prototype the expected link is null.
    EXPECT_EQ(object->prototype(), row.base ? resolve(*instance, row.base) : nullptr) << row.path;
  }
  qel_destroy_thread_interpreter();
}
