// The member tables of String, RegExp, Date and Registry: every member's
// name, declared length and attributes, and the constructor links.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "script/builtins/qel_builtin_support.h"
#include "script/qel_script_console.h"
#include "script_test_util.h"

namespace {

// Checks the built-in globals of a console interpreter against a hand-written table, in both
// directions. For each table row the test finds the owner's function on the global object, moves
// on to its prototype if the row asks for that, and compares the listed methods by declared length
// and attributes. It then walks the members really present and fails on a name the row does not
// list. The names gathered in the first pass feed the second, so the order matters, and the
// interpreter has to be set up before and destroyed after all of it.
struct Member {
  const char16_t* name;
  int32_t length;
};

struct Table {
  const char16_t* owner;  // the global's name
  bool on_prototype;      // members of its prototype, else of the function
  std::vector<Member> members;
  bool this_checked;      // a call with a foreign this raises a TypeError
};

// A row's position counts: the closing size check picks the Date prototype as kTables[5], so a row
// inserted before it means changing that index too. A new built-in method needs its entry here, or
// the reverse walk reports it.
const Table kTables[] = {
    {u"String", false, {{u"fromCharCode", 1}}, false},
    {u"String", true,
     {{u"toString", 0}, {u"valueOf", 0}, {u"toSource", 0}, {u"charAt", 1}, {u"charCodeAt", 1}, {u"concat", 1},
      {u"indexOf", 1}, {u"lastIndexOf", 1}, {u"localeCompare", 1}, {u"match", 1}, {u"replace", 2}, {u"search", 2},
      {u"slice", 2}, {u"split", 2}, {u"substring", 2}, {u"toLowerCase", 0}, {u"toLocaleLowerCase", 0},
      {u"toUpperCase", 0}, {u"toLocaleUpperCase", 0}},
     false},
    {u"RegExp", false, {{u"format", 1}}, false},
    {u"RegExp", true, {{u"exec", 1}, {u"execBackward", 1}, {u"test", 1}, {u"toString", 0}, {u"toSource", 0}}, true},
    {u"Date", false, {{u"UTC", 7}, {u"parse", 1}}, false},
    {u"Date", true,
     {{u"toString", 0},         {u"toSource", 0},          {u"toDateString", 0},       {u"toTimeString", 0},
      {u"toLocaleString", 0},   {u"toLocaleDateString", 0}, {u"toLocaleTimeString", 0}, {u"toUTCString", 0},
      {u"toGMTString", 0},      {u"getTime", 0},           {u"valueOf", 0},            {u"getFullYear", 0},
      {u"getUTCFullYear", 0},   {u"getYear", 0},           {u"getMonth", 0},           {u"getUTCMonth", 0},
      {u"getDate", 0},          {u"getUTCDate", 0},        {u"getDay", 0},             {u"getUTCDay", 0},
      {u"getHours", 0},         {u"getUTCHours", 0},       {u"getMinutes", 0},         {u"getUTCMinutes", 0},
      {u"getSeconds", 0},       {u"getUTCSeconds", 0},     {u"getMilliseconds", 0},    {u"getUTCMilliseconds", 0},
      {u"getTimezoneOffset", 0}, {u"setTime", 1},          {u"setMilliseconds", 1},    {u"setUTCMilliseconds", 1},
      {u"setSeconds", 2},       {u"setUTCSeconds", 2},     {u"setMinutes", 3},         {u"setUTCMinutes", 3},
      {u"setHours", 4},         {u"setUTCHours", 4},       {u"setDate", 1},            {u"setUTCDate", 1},
      {u"setMonth", 2},         {u"setUTCMonth", 2},       {u"setFullYear", 3},        {u"setUTCFullYear", 3},
      {u"setYear", 1}},
     true},
    {u"Registry", false, {{u"get_value", 2}, {u"get_values_list", 2}, {u"get_subkeys_list", 2}}, false},
};

// Yields null when the owner has no such member, and then leaves *attributes as it was; a caller
// that reuses one variable must therefore check the result before reading it. The attributes
// pointer may be null.
QelInterpretObject* member_object(QelInterpretObject* owner, const QelDescStr& name, uint8_t* attributes) {
  const QelInterpretObject::Member* member = owner->find_own(SQelMemberName::from_name(name));
  if (!member) return nullptr;
  if (attributes) *attributes = member->attributes;
  return qel_object_cast<QelInterpretObject>(member->value.object());
}

}  // namespace

TEST(ScriptBuiltinMembers, StringRegExpDateRegistryTables) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  {
    auto* global = qel_object_cast<QelInterpretObject>(instance->get_global_object());
    QelInterpretStack& stack = instance->stack();
    const SQelMemberName& prototype_key = instance->runtime().key(QelRuntimeKey::prototype);
    const SQelMemberName& constructor_key = instance->runtime().key(QelRuntimeKey::constructor);
    for (const Table& table : kTables) {
      const std::string owner_name = utf8(QelDescStr(table.owner));
      uint8_t attributes = 0;
      auto* function = qel_object_cast<QelInterpretNativeFunction>(
          member_object(global, QelDescStr(table.owner), &attributes));
      ASSERT_NE(function, nullptr) << owner_name;
      EXPECT_EQ(attributes, QEL_DONT_ENUM) << owner_name;
      // Rows for the function itself keep this target; prototype rows replace it below, so the
      // remaining checks are the same code for both.
      QelInterpretObject* target = function;
      if (table.on_prototype) {
        const QelInterpretObject::Member* prototype = function->find_own(prototype_key);
        ASSERT_NE(prototype, nullptr) << owner_name;
        // The prototype link must be hidden, permanent and read-only, while the constructor link
        // back is only hidden from enumeration.
        EXPECT_EQ(prototype->attributes, QEL_DONT_ENUM | QEL_DONT_DELETE | QEL_READ_ONLY) << owner_name;
        target = qel_object_cast<QelInterpretObject>(prototype->value.object());
        ASSERT_NE(target, nullptr);
        const QelInterpretObject::Member* back = target->find_own(constructor_key);
        ASSERT_NE(back, nullptr) << owner_name;
        // Compares identity: the prototype must lead back to the very function it was reached
        // from.
        EXPECT_EQ(back->value.object(), function) << owner_name;
        EXPECT_EQ(back->attributes, QEL_DONT_ENUM) << owner_name;
      }
      std::set<std::u16string> listed;
      for (const Member& member : table.members) {
        const std::string name = owner_name + (table.on_prototype ? ".prototype." : ".") + utf8(QelDescStr(member.name));
        // Recorded for the reverse walk below, which looks up each member found in this set.
        listed.insert(member.name);
        auto* method = qel_object_cast<QelInterpretNativeFunction>(
            member_object(target, QelDescStr(member.name), &attributes));
        ASSERT_NE(method, nullptr) << name;
        EXPECT_EQ(method->length(), member.length) << name;
        EXPECT_EQ(attributes, QEL_DONT_ENUM) << name;
        // A foreign this: the class check of the row, or none.
        QelIGCVariant result(stack);
        int32_t code = 0;
        if (table.this_checked) {
          // The global object serves as the foreign this, with no arguments. Rows whose
          // this_checked is false are not called, so they assert nothing about this.
          method->call(code, global, 0, stack, result, false);
          EXPECT_EQ(code, 2017) << name;
          // The expected exception must not stay on the stack, which the next method's call
          // shares.
          stack.clear_exception();
        }
      }
      // Nothing beyond the table but the constructor link.
      for (const auto& [key, value] : target->members()) {
        // A function row meets its prototype member here and a prototype row its constructor;
        // neither is listed in the tables.
        if (key == constructor_key || key == prototype_key) continue;
        // The buffer belongs to a temporary that lasts until the end of this statement, so the
        // characters are copied into a string of their own.
        const std::u16string text(reinterpret_cast<const char16_t*>(qel_utf16(key.to_text()).get_data()),
                                  static_cast<size_t>(key.to_text().length()));
        EXPECT_TRUE(listed.count(text)) << owner_name << " has " << utf8(key.to_text());
      }
    }
    // Guards the table itself: a Date entry dropped or written twice changes the count, though a
    // repeated entry would pass the checks above.
    EXPECT_EQ(kTables[5].members.size(), 45u);
  }
  // The block above has closed, so the references into the instance and the result variants are
  // gone before it is destroyed.
  qel_destroy_thread_interpreter();
}
