// Native array views and their wrapper cache: a test collection over a
// vector, whose item wrappers record what they are told, driven by scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtins_run_util.h"
#include "script/host/qel_native_array.h"
#include "script/host/qel_object_registry.h"
#include "script/qel_interpret_object.h"
#include "script_test_util.h"

namespace {

// Drives a native collection from scripts and compares what they print with a log of the calls the
// C++ side received. Scripts build a TestList through makeList, whose flags choose what may be
// written and whether wrappers are kept; reading an index yields a QelTestItem made by
// create_item. Lists and items append to this shared log, which scripts fetch and empty with
// takeLog, usually after gc has forced a collection. The run function resets log and serials
// before a script starts. The last test calls the registry directly, without a script.
std::string g_log;  // what the collections and wrappers were told, in order
// Counts the items made through the two-argument constructor, so a script can tell a remade
// wrapper (serial 2) from the one it saw before (serial 1), even when both have the same index.
int32_t g_serial = 0;

// Bits of makeList's second argument, combined freely: 1 | 4 lets items be written but accepts
// test items alone.
enum ListFlags : int32_t {
  flag_items_settable = 1,
  flag_length_settable = 2,
  flag_item_class = 4,  // only test items may be written
  flag_not_kept = 8,    // wrappers answer false to the cache query
  flag_defaults = 16,   // set_value_at and set_length left to the base
};

}  // namespace

// An item wrapper: knows its index while its container lives.
class QelTestItem : public QelPrototypedScriptableObject {
 public:
  // wxIMPLEMENT_DYNAMIC_CLASS below needs a default constructor; items made this way take no
  // serial.
  QelTestItem() = default;
  QelTestItem(uint32_t index, bool kept) : m_index(index), m_serial(++g_serial), m_kept(kept) {}
  ~QelTestItem() override {
    g_log += "gone" + std::to_string(m_index) + ",";
    // Reports to the container while it still lives. After container_destroyed the pointer is
    // null, so an item that outlives its list doesn't call into a destroyed object.
    if (m_container) m_container->dereference_contained(this);
  }

  QelDescStr get_class_name() const override { return QEL_STR(u"TestItem"); }
  void container_destroyed() override {
    g_log += "cut" + std::to_string(m_index) + ",";
    m_container = nullptr;
  }
  // The cast back from void* is valid only if the caller passed a QelScriptableObject pointer, not
  // one to another base or to the derived class.
  void set_container(void* container) override { m_container = static_cast<QelScriptableObject*>(container); }
  bool keep_alive_in_registry() override { return m_kept; }
  void enumerate_own_members(QelInterpretStack&, QelMemberNameList&, bool) override {}
  // Answers two names and gives code 2001 for the rest. An index of -1 tells the script that the
  // item has been cut off from its list, although m_index itself keeps the old number.
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack&, QelVariant& out) override {
    code = 0;
    if (key == SQelMemberName::from_name(QEL_STR(u"index")))
      out.assign_double(m_container ? static_cast<double>(m_index) : -1);
    else if (key == SQelMemberName::from_name(QEL_STR(u"serial")))
      out.assign_double(m_serial);
    else
      code = 2001;
  }
  bool get_own_member_attributes(const SQelMemberName&, QelInterpretStack&, bool*, bool*) override { return false; }

  uint32_t index() const noexcept { return m_index; }

 private:
  uint32_t m_index = 0;
  int32_t m_serial = 0;
  bool m_kept = true;
  // Not owned; null until set_container is called and again after container_destroyed.
  QelScriptableObject* m_container = nullptr;

  wxDECLARE_DYNAMIC_CLASS(QelTestItem);
};
wxIMPLEMENT_DYNAMIC_CLASS(QelTestItem, QelPrototypedScriptableObject);

namespace {

// Each bit test converts to bool, so 2 counts as true just as 1 does. Without flag_item_class the
// class stays null, which lets objects of other classes through.
QelInterpreter::NativeArrayOptions options_of(int32_t flags) {
  QelInterpreter::NativeArrayOptions options;
  options.items_settable = flags & flag_items_settable;
  options.length_settable = flags & flag_length_settable;
  options.item_class = flags & flag_item_class ? wxCLASSINFO(QelTestItem) : nullptr;
  return options;
}

class TestList : public QelInterpreter::NativeArrayScripter {
 public:
  TestList(uint32_t count, int32_t flags)
      : NativeArrayScripter(options_of(flags), 10, 7), m_count(count), m_flags(flags) {}
  ~TestList() override { g_log += "list gone,"; }

  QelDescStr get_class_name() const override { return QEL_STR(u"TestList"); }
  QelScriptableObject* create_item(QelInterpretStack&, uint32_t index) override {
    // The item's kept state is the reverse of the flag: with 8 set, keep_alive_in_registry answers
    // false.
    return new QelTestItem(index, !(m_flags & flag_not_kept));
  }
  // The cast is unchecked and relies on the wrappers being those create_item made.
  uint32_t item_index(QelScriptableObject* wrapper) override { return static_cast<QelTestItem*>(wrapper)->index(); }
  uint32_t count() override { return m_count; }
  // Records the index and class name but stores nothing, so a write leaves the count and the items
  // as they were.
  void set_value_at(QelInterpretStack& stack, uint32_t index, QelScriptableObject* object) override {
    if (m_flags & flag_defaults) return NativeArrayScripter::set_value_at(stack, index, object);
    g_log += "set" + std::to_string(index) + ":" + utf8(object->get_class_name()) + ",";
  }
  void set_length(QelInterpretStack& stack, uint32_t length) override {
    if (m_flags & flag_defaults) return NativeArrayScripter::set_length(stack, length);
    g_log += "length" + std::to_string(length) + ",";
    // The count changes here, after the log entry, so a later read of length sees the new value.
    m_count = length;
  }

 private:
  uint32_t m_count;
  int32_t m_flags;
};

// Converts both arguments before allocating, so a failed conversion returns its code with no list
// created. The second conversion is skipped when the first has failed.
int32_t make_list(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack, QelVariant& result,
                  int32_t, bool) {
  int32_t count = 0, flags = 0;
  code = 0;
  stack.runtime()->to_int32(code, stack, stack.get_argument(0, n), count);
  if (!code) stack.runtime()->to_int32(code, stack, stack.get_argument(1, n), flags);
  if (code) return code;
  auto* list = new TestList(static_cast<uint32_t>(count), flags);
  QelVariant prototype;
  // The list gets its prototype from the global Object, as the scripts call hasOwnProperty and
  // propertyIsEnumerable on it.
  stack.instance()->get_global(prototype, QEL_STR(u"Object"));
  list->set_prototype_field(prototype.object());
  stack.runtime()->store_object(result, list);
  return 0;
}

int32_t collect(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack, QelVariant& result, int32_t,
                bool) {
  code = 0;
  // Collecting on request makes the destructors' log entries appear at a known point in the
  // script.
  stack.runtime()->collect_garbage();
  result.reset();
  return 0;
}

// The log so far, emptied.
int32_t take_log(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack&, QelVariant& result, int32_t,
                 bool) {
  code = 0;
  std::string text;
  // Swapping with an empty string fetches and clears in one step, so the next takeLog shows just
  // what happened since.
  text.swap(g_log);
  return result.string_result(QelDescStr(text.c_str(), -1, QelEncoding::utf8));
}

// Every own member key, hidden ones too.
int32_t own_names(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack, QelVariant& result,
                  int32_t, bool) {
  code = 0;
  // An argument that isn't a prototyped object gives an empty string rather than an error.
  auto* object = qel_object_cast<QelPrototypedScriptableObject>(stack.get_argument(0, n).object());
  std::string text;
  if (object) {
    QelMemberNameList keys;
    object->enumerate_own_members(stack, keys, true);
    for (const SQelMemberName& key : keys) text += (text.empty() ? "" : ",") + utf8(key.to_text());
  }
  return result.string_result(QelDescStr(text.c_str(), -1, QelEncoding::utf8));
}

const SQelScriptMemberEntry kHelpers[] = {
    {QEL_STR(u"makeList"), 0, 0, &make_list, nullptr, 2},
    {QEL_STR(u"gc"), 0, 0, &collect, nullptr, 0},
    {QEL_STR(u"takeLog"), 0, 0, &take_log, nullptr, 0},
    {QEL_STR(u"ownNames"), 0, 0, &own_names, nullptr, 1},
};

std::string run(const char16_t* source) {
  // Entries left by an earlier script or by the registry test's items would otherwise spoil the
  // exact comparisons, and serials must start at 1 again.
  g_log.clear();
  g_serial = 0;
  return run_with_builtins(source, [](QelInterpreterInstance& instance) {
    SQelScriptRegistration registration{kHelpers, std::size(kHelpers), nullptr, 0};
    EXPECT_EQ(instance.register_classes(registration, nullptr), 0);
  });
}


}  // namespace

TEST(ScriptNativeArray, MembersAndEnumeration) {
  const ScriptRow rows[] = {
      // Three items enumerate as 0, 1, 2; length only among hidden members.
      {u"var c = makeList(3, 0); var s = ''; for (var k in c) s += k + ';'; print(s, ownNames(c), c.length,"
       u" typeof c[2], c[3], c[-1], c.other)",
       "0;1;2; 0,1,2,length 3 object undefined undefined undefined\n"},
      {u"var c = makeList(3, 0); print(c.propertyIsEnumerable(1), c.propertyIsEnumerable('length'),"
       u" c.hasOwnProperty(2), c.hasOwnProperty(3), 'length' in c)",
       "true false true false true\n"},
      // Writes the collection does not allow are ignored.
      {u"var c = makeList(3, 0); c.length = 1; c[0] = c[1]; c.other = 4; print(c.length, c.other, takeLog())", "3 undefined \n"},
  };
  // Passing run makes the helper functions available to these rows.
  expect_script_rows(rows, std::size(rows), &run);
}

// In the first row the serial stays 1 after gc and the log is empty, so the wrapper survived
// without a script reference. In the last row "list gone" precedes the cuts because the body of
// ~TestList runs before its base is torn down; w is still held by the script and reads -1, while
// x's item goes last.
TEST(ScriptNativeArray, WrapperIdentityAcrossCollections) {
  const ScriptRow rows[] = {
      // The collection keeps its wrappers: index 1 stays the same object.
      {u"var c = makeList(3, 0); var a = c[1]; print(a === c[1], a.serial); a = null; gc(); print(c[1].serial, takeLog())",
       "true 1\n1 \n"},
      // Wrappers the cache does not keep alive: released by the collector,
      // then made anew.
      {u"var c = makeList(3, 8); var a = c[1]; print(a === c[1], a.serial); a = null; gc();"
       u" print(takeLog(), c[1].serial, c[1] === c[1])",
       "true 1\ngone1, 2 true\n"},
      // A wrapper outlives its collection and is told.
      {u"var c = makeList(3, 0); var w = c[1], x = c[2]; c = x = null; gc(); print(w.index, takeLog())",
       "-1 list gone,cut1,cut2,gone2,\n"},
  };
  expect_script_rows(rows, std::size(rows), &run);
}

// Only indexes already read have wrappers to cut: the first row never touches 1 and 3, so the log
// names 2 and 4 alone, and w0 keeps index 0. In the second row 3.9 becomes 3 and cuts index 3,
// then '5' grows the list without cutting. A conversion that throws leaves both length and log
// untouched.
TEST(ScriptNativeArray, LengthWrites) {
  const ScriptRow rows[] = {
      // Shrinking from 5 to 2 tells the cached wrappers of 2 to 4 before
      // set_length runs.
      {u"var c = makeList(5, 2); var w0 = c[0], w2 = c[2], w4 = c[4];"
       u" c.length = 2; print(takeLog(), c.length, w0.index, w2.index, w4.index, c[2])",
       "cut2,cut4,length2, 2 0 -1 -1 undefined\n"},
      // ToUint32 of the value; the items cut are made anew when the list grows.
      {u"var c = makeList(4, 2); var w = c[3]; c.length = 3.9; c.length = '5'; print(takeLog(), c.length, c[3] === w, w.index)",
       "cut3,length3,length5, 5 false -1\n"},
      {u"var c = makeList(4, 2); try { c.length = { valueOf: function () { throw 'no' } } } catch (e) { print(e) }"
       u" print(c.length, takeLog())",
       "no\n4 \n"},
  };
  expect_script_rows(rows, std::size(rows), &run);
}

// Index 5 of a list of three still reaches set_value_at, so an index write isn't limited by the
// count. A refused value never gets there, which is why the log in the second row is empty. Flags
// 1 | 2 | 16 permit the writes but send them to the base versions, whose errors the script
// catches.
TEST(ScriptNativeArray, IndexWrites) {
  const ScriptRow rows[] = {
      {u"var c = makeList(3, 1 | 4); c[1] = c[0]; c[5] = c[2]; print(takeLog())", "set1:TestItem,set5:TestItem,\n"},
      {u"var c = makeList(3, 1 | 4); try { c[1] = {} } catch (e) { print(e.name, e.message) }"
       u" try { c[1] = 5 } catch (e) { print(e.message) } print(takeLog())",
       "TypeError can't set a member of TestList with that type of object\n"
       "can't set a member of TestList with that type of object\n\n"},
      // Without an item class any prototyped object is taken; numbers become
      // objects first; null cannot.
      {u"var c = makeList(3, 1); c[0] = {}; c[1] = 5; try { c[2] = null } catch (e) { print(e.name) } print(takeLog())",
       "TypeError\nset0:Object,set1:Number,\n"},
      // The defaults refuse with 1002.
      {u"var c = makeList(3, 1 | 2 | 16); try { c[0] = {} } catch (e) { print(e.name, e.message) }"
       u" try { c.length = 1 } catch (e) { print(e.message) } print(c.length)",
       "Error set_value_at not yet implemented\nset_length not yet implemented\n3\n"},
  };
  expect_script_rows(rows, std::size(rows), &run);
}

TEST(ScriptNativeArray, RegistryGetOrCreate) {
  QelInterpreter::ObjectRegistry registry(4);
  // These items have no container, so their destructors just log. They live on the stack, and the
  // registry must not be left holding or deleting them.
  QelTestItem first(1, true), second(2, false);
  auto key_of = [](const QelTestItem* item) { return item->index(); };
  int32_t made = 0;
  // Hands back the source object as its own wrapper, so the test can compare addresses, and counts
  // the calls to show that the second lookup creates nothing.
  auto create = [&](const QelTestItem* item) -> QelScriptableObject* {
    ++made;
    return const_cast<QelTestItem*>(item);
  };
  bool created = false;
  EXPECT_EQ(registry.get_or_create(key_of, create, &first, created), &first);
  EXPECT_TRUE(created);
  EXPECT_EQ(registry.get_or_create(key_of, create, &first, created), &first);
  EXPECT_FALSE(created);
  EXPECT_EQ(made, 1);
  // A creation that gives nothing leaves no entry.
  auto fail = [](const QelTestItem*) -> QelScriptableObject* { return nullptr; };
  EXPECT_EQ(registry.get_or_create(key_of, fail, &second, created), nullptr);
  EXPECT_FALSE(created);
  EXPECT_EQ(registry.count(), 1u);
  EXPECT_EQ(registry.find(2), nullptr);
  // Removal finds the entry by the key computed from the object, here 1, so the item must still be
  // alive at this point.
  registry.remove(key_of, &first);
  EXPECT_TRUE(registry.is_empty());
  g_log.clear();
}
