// Type descriptions and structured objects over a test record with nested,
// indirect and leaf members of every built-in type and a data set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include <wx/datetime.h>

#include "../builtins_run_util.h"
#include "../script_test_util.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/text/qel_codecs.h"
#include "script/host/qel_structured_object.h"
#include "script/host/qel_type_description.h"
#include "script/qel_script_errors.h"

namespace {

struct Inner {
  int32_t count = 0;
  QelDescStr label;
};

struct Far {
  uint8_t on = 0;
  uint16_t port = 0;
};

enum class Mode : int32_t { fast = 0, slow = 1 };

struct TestRecord {
  QelColour colour;
  wxDateTime date;
  uint32_t delimiter = 0;
  uint8_t empty_place = 0;
  uint32_t encoding = 0;
  Far* far = nullptr;
  uint8_t flag = 0;
  int16_t i16 = 0;
  int32_t i32 = 0;
  int8_t i8 = 0;
  Inner inner;
  int32_t lng = 0;
  Inner* missing = nullptr;
  int32_t mode = 0;
  QelColour optional_colour;
  QelDataSet stats;
  QelDescStr text;
  int32_t tri = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  uint8_t u8 = 0;
  uint32_t ulng = 0;
};

bool parse_mode(const QelDescStr& text, void* address) {
  if (text == QEL_STR(u"fast") || text == QEL_STR(u"slow")) {
    *static_cast<int32_t*>(address) = text == QEL_STR(u"slow") ? 1 : 0;
    return true;
  }
  return false;
}

QelDescStr format_mode(int32_t value) { return value == 1 ? QEL_STR(u"slow") : QEL_STR(u"fast"); }

int32_t set_mode(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_mode);
}
int32_t get_mode(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  return get_member_by_formatter(stack, address, out, &format_mode);
}
QelDescStr format_far(const void* address) {
  return static_cast<const Far*>(address)->on ? QEL_STR(u"far on") : QEL_STR(u"far off");
}
int32_t get_far_text(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  return get_member_by_address_formatter(stack, address, out, &format_far);
}

const SQelTypeDescription kModeType = {&set_mode, &get_mode};

const SQelTypeMember kInnerRows[] = {
    {QEL_STR(u"count"), QEL_MEMBER_OFFSET(Inner, count), &qel_type_int32},
    {QEL_STR(u"label"), QEL_MEMBER_OFFSET(Inner, label), &qel_type_string},
};
const SQelTypeDescription kInnerType = {nullptr, nullptr, nullptr, kInnerRows, 2};

const SQelTypeDescription kFarTextType = {nullptr, &get_far_text};
const SQelTypeMember kFarRows[] = {
    {QEL_STR(u"on"), QEL_MEMBER_OFFSET(Far, on), &qel_type_bool},
    {QEL_STR(u"port"), QEL_MEMBER_OFFSET(Far, port), &qel_type_uint16},
    {QEL_STR(u"text"), 0, &kFarTextType},
};
const SQelTypeDescription kFarType = {nullptr, nullptr, nullptr, kFarRows, 3};

const SQelTypeDescription kEmptyType = {};

#define ROW(name, field, type) {QEL_STR(name), QEL_MEMBER_OFFSET(TestRecord, field), &type}
const SQelTypeMember kRecordRows[] = {
    ROW(u"colour", colour, qel_type_colour),
    ROW(u"date", date, qel_type_date),
    ROW(u"delimiter", delimiter, qel_type_line_delimiter),
    {QEL_STR(u"empty"), QEL_MEMBER_OFFSET(TestRecord, empty_place), &kEmptyType, 0},
    ROW(u"encoding", encoding, qel_type_encoding),
    {QEL_STR(u"far"), QEL_MEMBER_OFFSET(TestRecord, far), &kFarType, 0, 1},
    ROW(u"flag", flag, qel_type_bool),
    ROW(u"i16", i16, qel_type_int16),
    ROW(u"i32", i32, qel_type_int32),
    ROW(u"i8", i8, qel_type_int8),
    {QEL_STR(u"inner"), QEL_MEMBER_OFFSET(TestRecord, inner), &kInnerType, 0},
    ROW(u"lng", lng, qel_type_long),
        {QEL_STR(u"missing"), QEL_MEMBER_OFFSET(TestRecord, missing), &kInnerType, 0, 1},
    ROW(u"mode", mode, kModeType),
    ROW(u"optional_colour", optional_colour, qel_type_optional_colour),
    {QEL_STR(u"stats"), QEL_MEMBER_OFFSET(TestRecord, stats), &qel_type_data_set, 0},
    ROW(u"text", text, qel_type_string),
    ROW(u"tri", tri, qel_type_tristate),
    ROW(u"u16", u16, qel_type_uint16),
    ROW(u"u32", u32, qel_type_uint32),
    ROW(u"u8", u8, qel_type_uint8),
    ROW(u"ulong", ulng, qel_type_ulong),
};
#undef ROW
const SQelTypeDescription kRecordType = {nullptr, nullptr, nullptr, kRecordRows,
                                         sizeof(kRecordRows) / sizeof(kRecordRows[0])};

// In profile order, not in name order.
const QelDataSetProfile::SMemberRecord kStatsMembers[] = {
    {1, -1, qel_lit(u"zeta"), QelDataType::int32},    {2, -1, qel_lit(u"big"), QelDataType::int64},
    {3, -1, qel_lit(u"ratio"), QelDataType::real},    {4, -1, qel_lit(u"seen"), QelDataType::boolean},
    {5, -1, qel_lit(u"name"), QelDataType::string},
};

TestRecord g_record;
Far g_far;

void reset_record() {
  g_record = TestRecord();
  g_far = Far();
  g_record.far = &g_far;
  QelRefPtr<QelDataSetProfile> profile(new QelDataSetProfile(kStatsMembers, 5));
  g_record.stats.set_profile(profile);
}

void define_global(QelInterpreterInstance& instance, const char16_t* name, QelScriptableObject* object) {
  QelVariant value;
  value.set_object(object);
  int32_t code = 0;
  static_cast<QelInterpretObject*>(instance.get_global_object())
      ->define_member(code, SQelMemberName::from_text(QelDescStr(name)), value, 0);
}

void install_record(QelInterpreterInstance& instance) {
  define_global(instance, u"rec",
                new QelInterpreter::StructuredObject(instance.stack(), &g_record, &kRecordType));
  define_global(instance, u"unbound", new QelInterpreter::StructuredObject(instance.stack(), nullptr, nullptr));
}

std::string run(const char16_t* source) { return run_with_builtins(source, &install_record); }

// The leaf paths of a type in depth-first order, walked from the tables.
void walk(const SQelTypeDescription& type, void* base, const std::string& prefix, std::vector<std::string>& out) {
  auto add = [&](const std::string& name, const SQelTypeDescription* member_type, void* address, bool leaf,
                 bool missing) {
    const std::string path = prefix.empty() ? name : prefix + "." + name;
    const bool has_members = member_type && (member_type->row_count || member_type->lookup);
    if (leaf || missing || !has_members) {
      out.push_back(path);
      return;
    }
    const size_t before = out.size();
    walk(*member_type, address, path, out);
    if (out.size() == before) out.push_back(path);
  };
  if (type.lookup == qel_type_data_set.lookup) {
    const QelDataSet& set = *static_cast<QelDataSet*>(base);
    for (uint32_t i = 0; i < set.get_profile()->member_count(); ++i)
      add(utf8(set.get_profile()->member(i).name), nullptr, nullptr, true, false);
  }
  for (uint32_t i = 0; i < type.row_count; ++i) {
    const SQelTypeMember& row = type.rows[i];
    void* address = static_cast<uint8_t*>(base) + row.offset;
    if (row.indirect) address = *static_cast<void**>(address);
    add(utf8(row.name), row.type, address, row.leaf != 0, row.indirect && !address);
  }
}

std::vector<std::string> expected_paths() {
  std::vector<std::string> paths;
  walk(kRecordType, &g_record, "", paths);
  return paths;
}

class StructuredObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_record(); }
  void TearDown() override { qel_destroy_thread_interpreter(); }

  QelInterpreterInstance& instance() {
    if (!m_instance) {
      m_instance = get_thread_interpreter();
      EXPECT_EQ(m_instance->initialise(), 0);
    }
    return *m_instance;
  }

 private:
  QelInterpreterInstance* m_instance = nullptr;
};

QelDescStr text(const std::string& s) { return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), 65001); }

}  // namespace

TEST_F(StructuredObjectTest, TablesAreSorted) {
  for (const SQelTypeDescription* type : {&kRecordType, &kInnerType, &kFarType}) {
    uint32_t at = 0;
    EXPECT_TRUE(type->rows_sorted(&at)) << "row " << at;
  }
  const SQelTypeMember unsorted[] = {{QEL_STR(u"b"), 0, &qel_type_bool}, {QEL_STR(u"a"), 0, &qel_type_bool}};
  const SQelTypeDescription bad = {nullptr, nullptr, nullptr, unsorted, 2};
  uint32_t at = 0;
  EXPECT_FALSE(bad.rows_sorted(&at));
  EXPECT_EQ(at, 1u);
  // Exact order and exact matches: "B" sorts before "a", and neither
  // finds the other letter case.
  struct Pair {
    int32_t upper = 0, lower = 0;
  };
  static const SQelTypeMember cased[] = {{QEL_STR(u"B"), QEL_MEMBER_OFFSET(Pair, upper), &qel_type_int32},
                                         {QEL_STR(u"a"), QEL_MEMBER_OFFSET(Pair, lower), &qel_type_int32}};
  static const SQelTypeDescription cased_type = {nullptr, nullptr, nullptr, cased, 2};
  EXPECT_TRUE(cased_type.rows_sorted());
  Pair pair;
  SQelTypeResolution found;
  ASSERT_TRUE(cased_type.resolve(&pair, QEL_STR(u"a"), QEL_STEP_EXACT, QEL_STR(u"."), found));
  EXPECT_EQ(found.address, &pair.lower);
  ASSERT_TRUE(cased_type.resolve(&pair, QEL_STR(u"B"), QEL_STEP_EXACT, QEL_STR(u"."), found));
  EXPECT_EQ(found.address, &pair.upper);
  EXPECT_FALSE(cased_type.resolve(&pair, QEL_STR(u"A"), QEL_STEP_EXACT, QEL_STR(u"."), found));
  EXPECT_FALSE(cased_type.resolve(&pair, QEL_STR(u"b"), QEL_STEP_EXACT, QEL_STR(u"."), found));
}

// The native enumeration is exactly the depth-first walk of the tables;
// steps 1 and -1 from every path reach its neighbours, -2 and 2 the ends.
TEST_F(StructuredObjectTest, LeafPathsAndSteps) {
  const std::vector<std::string> expected = expected_paths();
  ASSERT_EQ(expected.size(), 29u);
  QelInterpreter::StructuredObject object(&g_record, &kRecordType);
  QelMemberNameList keys;
  object.enumerate_own_members(instance().stack(), keys, false);
  std::vector<std::string> listed;
  for (const SQelMemberName& key : keys) listed.push_back(utf8(key.to_text()));
  EXPECT_EQ(listed, expected);
  // Nested records first by their own leaves, an empty one as its own path,
  // a null indirect one too, data-set columns in profile order.
  EXPECT_EQ(expected.front(), "colour");
  EXPECT_NE(std::find(expected.begin(), expected.end(), "empty"), expected.end());
  EXPECT_NE(std::find(expected.begin(), expected.end(), "missing"), expected.end());
  const auto zeta = std::find(expected.begin(), expected.end(), "stats.zeta");
  ASSERT_NE(zeta, expected.end());
  EXPECT_EQ(*(zeta + 1), "stats.big");

  const QelDescStr dot = QEL_STR(u".");
  SQelTypeResolution found;
  ASSERT_TRUE(kRecordType.resolve(&g_record, QelDescStr(), QEL_STEP_FIRST, dot, found));
  EXPECT_EQ(utf8(found.path), expected.front());
  ASSERT_TRUE(kRecordType.resolve(&g_record, QelDescStr(), QEL_STEP_LAST, dot, found));
  EXPECT_EQ(utf8(found.path), expected.back());
  for (size_t i = 0; i < expected.size(); ++i) {
    const QelDescStr path = text(expected[i]);
    const bool next = kRecordType.resolve(&g_record, path, QEL_STEP_NEXT, dot, found);
    if (i + 1 < expected.size()) {
      ASSERT_TRUE(next) << expected[i];
      EXPECT_EQ(utf8(found.path), expected[i + 1]) << "after " << expected[i];
    } else {
      EXPECT_FALSE(next);
    }
    const bool previous = kRecordType.resolve(&g_record, path, QEL_STEP_PREVIOUS, dot, found);
    if (i > 0) {
      ASSERT_TRUE(previous) << expected[i];
      EXPECT_EQ(utf8(found.path), expected[i - 1]) << "before " << expected[i];
    } else {
      EXPECT_FALSE(previous);
    }
  }
  // The separator is a parameter.
  ASSERT_TRUE(kRecordType.resolve(&g_record, QEL_STR(u"inner/count"), QEL_STEP_NEXT, QEL_STR(u"/"), found));
  EXPECT_EQ(utf8(found.path), "inner/label");
  EXPECT_TRUE(kRecordType.resolve(&g_record, QEL_STR(u"far::port"), QEL_STEP_EXACT, QEL_STR(u"::"), found));
  EXPECT_EQ(found.address, &g_far.port);
  // An empty path steps nowhere; out-of-range steps find nothing.
  EXPECT_FALSE(kRecordType.resolve(&g_record, QelDescStr(), QEL_STEP_NEXT, dot, found));
  EXPECT_FALSE(kRecordType.resolve(&g_record, QEL_STR(u"flag"), 3, dot, found));
}

// A nested record first: its two leaves come before the leaf after it.
TEST_F(StructuredObjectTest, NestedRecordFirst) {
  struct Small {
    Inner a;
    int32_t b = 0;
  };
  static const SQelTypeMember rows[] = {
      {QEL_STR(u"a"), QEL_MEMBER_OFFSET(Small, a), &kInnerType, 0},
      {QEL_STR(u"b"), QEL_MEMBER_OFFSET(Small, b), &qel_type_int32},
  };
  static const SQelTypeDescription type = {nullptr, nullptr, nullptr, rows, 2};
  Small small;
  QelInterpreter::StructuredObject object(&small, &type);
  QelMemberNameList keys;
  object.enumerate_own_members(instance().stack(), keys, false);
  std::string listed;
  for (const SQelMemberName& key : keys) listed += utf8(key.to_text()) + " ";
  EXPECT_EQ(listed, "a.count a.label b ");
}

// A member name that holds the separator leads step 1 back ("a.b" steps to
// "a", whose next is "a.b" again): the enumeration lists each path once.
TEST_F(StructuredObjectTest, EnumerationEndsAtARepeatedPath) {
  struct Two {
    int32_t a = 0, ab = 0, c = 0;
  };
  static const SQelTypeMember rows[] = {
      {QEL_STR(u"a"), QEL_MEMBER_OFFSET(Two, a), &qel_type_int32},
      {QEL_STR(u"a.b"), QEL_MEMBER_OFFSET(Two, ab), &qel_type_int32},
      {QEL_STR(u"c"), QEL_MEMBER_OFFSET(Two, c), &qel_type_int32},
  };
  static const SQelTypeDescription type = {nullptr, nullptr, nullptr, rows, 3};
  Two two;
  QelInterpreter::StructuredObject object(&two, &type);
  QelMemberNameList keys;
  object.enumerate_own_members(instance().stack(), keys, false);
  std::string listed;
  for (const SQelMemberName& key : keys) listed += utf8(key.to_text()) + " ";
  EXPECT_EQ(listed, "a a.b ");
}

// An indirect leaf whose pointer is null resolves, reads undefined and
// takes no value (nothing is written through the null pointer).
TEST_F(StructuredObjectTest, IndirectLeafWithoutStorage) {
  struct Holder {
    int32_t* value = nullptr;
  };
  static const SQelTypeMember rows[] = {
      {QEL_STR(u"value"), QEL_MEMBER_OFFSET(Holder, value), &qel_type_int32, 1, 1}};
  static const SQelTypeDescription type = {nullptr, nullptr, nullptr, rows, 1};
  Holder holder;
  QelInterpretStack& stack = instance().stack();
  const QelDescStr dot = QEL_STR(u".");
  QelVariant five;
  five.assign_double(5);
  EXPECT_EQ(type.set_value(stack, &holder, QEL_STR(u"value"), five, dot), 0);
  QelVariant out;
  out.assign_double(1);
  EXPECT_EQ(type.get_value(stack, &holder, QEL_STR(u"value"), out, dot), 0);
  EXPECT_TRUE(out.is_undefined());
  int32_t storage = 0;
  holder.value = &storage;
  EXPECT_EQ(type.set_value(stack, &holder, QEL_STR(u"value"), five, dot), 0);
  EXPECT_EQ(storage, 5);
  EXPECT_EQ(type.get_value(stack, &holder, QEL_STR(u"value"), out, dot), 0);
  EXPECT_EQ(out.number(), 5);
}

TEST_F(StructuredObjectTest, ForInListsTheLeafPaths) {
  std::vector<std::string> expected = expected_paths();
  std::string joined;
  std::sort(expected.begin(), expected.end());
  for (const std::string& path : expected) joined += path + "\n";
  // for-in sorts its keys by their interned identity: compare as sets.
  EXPECT_EQ(run(u"var a = []; for (var k in rec) a.push(k); a.sort(); print(a.join('\\n'))"), joined);
  EXPECT_EQ(run(u"var n = 0; for (var k in unbound) n++; print(n)"), "0\n");
}

TEST_F(StructuredObjectTest, ReadsAndWrites) {
  g_record.inner.count = 7;
  EXPECT_EQ(run(u"rec['inner.count']++; rec['inner.label'] = 'in'; rec['far.port'] = 8080; rec['far.on'] = 1;"
                u" print(rec['inner.count'], rec['inner.label'], rec['far.port'], rec['far.on'], rec['far.text'])"),
            "8 in 8080 true far on\n");
  EXPECT_EQ(g_record.inner.count, 8);
  EXPECT_EQ(g_far.port, 8080);
  // Past a leaf: not a member (2000 natively, undefined in scripts); a
  // nested record reads undefined and ignores writes.
  QelVariant out;
  EXPECT_EQ(kRecordType.get_value(instance().stack(), &g_record, QEL_STR(u"flag.x"), out, QEL_STR(u".")),
            QEL_SCRIPT_UNKNOWN_MEMBER);
  EXPECT_EQ(kRecordType.set_value(instance().stack(), &g_record, QEL_STR(u"nope"), out, QEL_STR(u".")),
            QEL_SCRIPT_UNKNOWN_MEMBER);
  EXPECT_EQ(kRecordType.get_value(instance().stack(), &g_record, QEL_STR(u"inner"), out, QEL_STR(u".")), 0);
  EXPECT_TRUE(out.is_undefined());
  EXPECT_EQ(run(u"rec.inner = 5; rec.nothing = 5; print(rec['flag.x'], rec.inner, rec.nothing, rec.missing,"
                u" 'nothing' in rec, 'inner.count' in rec, 'inner' in rec, typeof rec.toString)"),
            "undefined undefined undefined undefined false true true function\n");
  // A null indirect record is there, without members.
  EXPECT_EQ(run(u"rec['missing.count'] = 1; print('missing' in rec, 'missing.count' in rec, rec['missing.count'])"),
            "true false undefined\n");
  EXPECT_EQ(g_record.inner.count, 8);
  // Native members cannot be deleted; absent ones can.
  EXPECT_EQ(run(u"print(delete rec.flag, delete rec['inner.count'], delete rec.nothing)"), "false false true\n");
  EXPECT_EQ(run(u"print(rec, String(rec.text))"), "[object Structure] \n");
}

// The integer types keep the low bits of the value modulo 2^32; NaN and
// the infinities give 0.
TEST_F(StructuredObjectTest, IntegerWrapping) {
  struct Case {
    const char16_t* value;
    const char* expected;  // i8 i16 i32 u8 u16 u32 long ulong
  };
  const Case cases[] = {
      {u"300", "44 300 300 44 300 300 300 300"},
      {u"-1", "-1 -1 -1 255 65535 4294967295 -1 4294967295"},
      {u"1e20", "0 0 1661992960 0 0 1661992960 1661992960 1661992960"},
      {u"4294967297.9", "1 1 1 1 1 1 1 1"},
      {u"-4294967297", "-1 -1 -1 255 65535 4294967295 -1 4294967295"},
      {u"NaN", "0 0 0 0 0 0 0 0"},
      {u"Infinity", "0 0 0 0 0 0 0 0"},
      {u"-Infinity", "0 0 0 0 0 0 0 0"},
      {u"'129'", "-127 129 129 129 129 129 129 129"},
      {u"-2147483649", "-1 -1 2147483647 255 65535 2147483647 2147483647 2147483647"},
  };
  for (const Case& c : cases) {
    const std::u16string value = c.value;
    const std::u16string source = u"var v = " + value +
                                  u"; rec.i8 = rec.i16 = rec.i32 = rec.u8 = rec.u16 = rec.u32 = rec.lng = "
                                  u"rec.ulong = v; print(rec.i8, rec.i16, rec.i32, rec.u8, rec.u16, rec.u32, "
                                  u"rec.lng, rec.ulong)";
    EXPECT_EQ(run_with_builtins(source, &install_record), std::string(c.expected) + "\n") << utf8(u16(c.value));
  }
}

TEST_F(StructuredObjectTest, BooleansTristatesAndText) {
  EXPECT_EQ(run(u"rec.tri = undefined; var a = rec.tri; rec.tri = 0; var b = rec.tri; rec.tri = 'x';"
                u" print(a, b, rec.tri, typeof a)"),
            "undefined false true undefined\n");
  g_record.tri = 7;  // outside 0 to 2: false
  EXPECT_EQ(run(u"print(rec.tri); rec.flag = 'yes'; print(rec.flag); rec.flag = ''; print(rec.flag)"),
            "false\ntrue\nfalse\n");
  EXPECT_EQ(run(u"rec.tri = undefined"), "");
  EXPECT_EQ(g_record.tri, 2);
  EXPECT_EQ(run(u"rec.tri = 0"), "");
  EXPECT_EQ(g_record.tri, 0);
  EXPECT_EQ(run(u"rec.text = 12.5; print(rec.text, typeof rec.text)"), "12.5 string\n");
}

TEST_F(StructuredObjectTest, ColoursEncodingsAndDelimiters) {
  EXPECT_EQ(run(u"rec.colour = '#102030'; print(rec.colour); try { rec.colour = 'teal' } catch (e) {"
                u" print(e instanceof SyntaxError, e.message) } print(rec.colour)"),
            "#102030\ntrue bad color string teal\n#102030\n");
  g_record.optional_colour = QelColour(1, 2, 3, 4);
  EXPECT_EQ(run(u"rec.optional_colour = undefined"), "");
  EXPECT_EQ(g_record.optional_colour, QelColour(0, 0, 0, 0));
  EXPECT_EQ(run(u"rec.optional_colour = '#abc'; print(rec.optional_colour)"), "#AABBCC\n");

  EXPECT_EQ(run(u"rec.encoding = 'utf-8'; print(rec.encoding)"), "UTF-8\n");
  EXPECT_EQ(g_record.encoding, 65001u);
  EXPECT_EQ(run(u"rec.encoding = ''; print('[' + rec.encoding + ']')"), "[]\n");
  EXPECT_EQ(g_record.encoding, 0xFFFFu);
  g_record.encoding = 65001;
  EXPECT_EQ(run(u"try { rec.encoding = 'no-such-set' } catch (e) { print(e instanceof SyntaxError, e.message) }"
                u" print('[' + rec.encoding + ']')"),
            "true bad encoding string 'no-such-set'\n[]\n");
  EXPECT_EQ(g_record.encoding, 0xFFFFu);

  struct Case {
    const char16_t* text;
    uint32_t kind;
    const char* read;
  };
  const Case delimiters[] = {{u"", 0, ""},          {u"dos", 1, "dos"},       {u"macos", 2, "macos"},
                             {u"unix", 3, "unix"},  {u"ebcdic", 4, "ebcdic"}, {u"DOS", 100, "unknown"},
                             {u"mac", 100, "unknown"}};
  for (const Case& c : delimiters) {
    const std::u16string source = u"rec.delimiter = '" + std::u16string(c.text) + u"'; print('[' + rec.delimiter + ']')";
    EXPECT_EQ(run_with_builtins(source, &install_record), "[" + std::string(c.read) + "]\n") << utf8(u16(c.text));
    EXPECT_EQ(g_record.delimiter, c.kind);
  }
}

TEST_F(StructuredObjectTest, Dates) {
  EXPECT_EQ(run(u"rec.date = new Date(86400000); var d = rec.date; print(d.getTime(), d instanceof Date,"
                u" d === rec.date)"),
            "86400000 true false\n");
  EXPECT_EQ(g_record.date.GetValue().GetValue(), 86400000);
  // Anything the Date constructor takes under new.
  EXPECT_EQ(run(u"rec.date = 1000; print(rec.date.getTime()); rec.date = NaN; print(isNaN(rec.date.getTime()))"),
            "1000\ntrue\n");
  EXPECT_FALSE(g_record.date.IsValid());
}

TEST_F(StructuredObjectTest, ParsersAndFormatters) {
  EXPECT_EQ(run(u"rec.mode = 'slow'; print(rec.mode); try { rec.mode = 'warp' } catch (e) {"
                u" print(e instanceof Error, e.message) } print(rec.mode)"),
            "slow\ntrue invalid value 'warp'\nslow\n");
  EXPECT_EQ(g_record.mode, 1);
  EXPECT_EQ(run(u"print(rec['far.text'])"), "far off\n");
}

TEST_F(StructuredObjectTest, DataSetColumns) {
  EXPECT_EQ(run(u"print(rec['stats.zeta'], rec['stats.big'], rec['stats.ratio'], rec['stats.seen'], rec['stats.name'],"
                u" rec['stats.nothing'])"),
            "undefined undefined undefined undefined undefined undefined\n");
  EXPECT_EQ(run(u"var s = rec.stats; rec['stats.zeta'] = 1e20; rec['stats.big'] = 1e20; rec['stats.ratio'] = '2.5';"
                u" rec['stats.seen'] = 0; rec['stats.name'] = 42; print(rec['stats.zeta'], rec['stats.big'], rec['stats.ratio'],"
                u" rec['stats.seen'], rec['stats.name'], typeof rec['stats.name'], s)"),
            "1661992960 7766279631452240000 2.5 false 42 string undefined\n");
  const QelDataSet& set = g_record.stats;
  EXPECT_EQ(set.get_int64(*set.member_by_name(QEL_STR(u"big"))), 7766279631452241920LL);
  struct Case {
    const char16_t* value;
    const char* expected;  // zeta big
  };
  const Case cases[] = {{u"-1", "-1 -1"},
                        {u"NaN", "0 0"},
                        {u"Infinity", "0 0"},
                        {u"4294967296", "0 4294967296"},
                        {u"2147483648", "-2147483648 2147483648"},
                        {u"-18446744073709551616", "0 0"}};
  for (const Case& c : cases) {
    const std::u16string source = u"rec['stats.zeta'] = rec['stats.big'] = " + std::u16string(c.value) +
                                  u"; print(rec['stats.zeta'], rec['stats.big'])";
    EXPECT_EQ(run_with_builtins(source, &install_record), std::string(c.expected) + "\n") << utf8(u16(c.value));
  }
  // Tri-state columns: undefined is the column without value.
  EXPECT_EQ(run(u"rec['stats.seen'] = 1; var a = rec['stats.seen']; rec['stats.seen'] = undefined; print(a, rec['stats.seen'])"),
            "true undefined\n");
  EXPECT_FALSE(set.has_value(*set.member_by_name(QEL_STR(u"seen"))));
}

// A type with rows and looked-up members: one sequence in the order of the
// rows-first flag, stepped across the border in both directions.
TEST_F(StructuredObjectTest, RowsAndLookedUpMembersInOneSequence) {
  struct Mixed {
    QelDataSet set;
    int32_t extra = 0;
    Inner inner;
  };
  static const SQelTypeMember rows[] = {
      {QEL_STR(u"extra"), QEL_MEMBER_OFFSET(Mixed, extra), &qel_type_int32},
      {QEL_STR(u"inner"), QEL_MEMBER_OFFSET(Mixed, inner), &kInnerType, 0},
  };
  Mixed mixed;
  mixed.set.set_profile(QelRefPtr<QelDataSetProfile>(new QelDataSetProfile(kStatsMembers, 2)));
  const QelDescStr dot = QEL_STR(u".");
  for (uint8_t rows_first : {uint8_t(0), uint8_t(1)}) {
    const SQelTypeDescription type = {nullptr, nullptr, qel_type_data_set.lookup, rows, 2, rows_first};
    const std::vector<std::string> expected =
        rows_first ? std::vector<std::string>{"extra", "inner.count", "inner.label", "zeta", "big"}
                   : std::vector<std::string>{"zeta", "big", "extra", "inner.count", "inner.label"};
    SQelTypeResolution found;
    std::vector<std::string> forward, backward;
    for (bool ok = type.resolve(&mixed, QelDescStr(), QEL_STEP_FIRST, dot, found); ok;
         ok = type.resolve(&mixed, QelDescStr(found.path), QEL_STEP_NEXT, dot, found))
      forward.push_back(utf8(found.path));
    for (bool ok = type.resolve(&mixed, QelDescStr(), QEL_STEP_LAST, dot, found); ok;
         ok = type.resolve(&mixed, QelDescStr(found.path), QEL_STEP_PREVIOUS, dot, found))
      backward.insert(backward.begin(), utf8(found.path));
    EXPECT_EQ(forward, expected) << int(rows_first);
    EXPECT_EQ(backward, expected) << int(rows_first);
    ASSERT_TRUE(type.resolve(&mixed, QEL_STR(u"big"), QEL_STEP_EXACT, dot, found));
    EXPECT_EQ(found.type, &qel_type_data_set_column);
    EXPECT_EQ(found.container, &mixed);
  }
}

// Numeric member iteration: from -1 the first member, then the one after
// the current index's text, as long as the paths read as numbers.
TEST_F(StructuredObjectTest, NextIndex) {
  struct Numbers {
    int32_t v[4];
  };
  static const SQelTypeMember rows[] = {
      {QEL_STR(u"0"), 0, &qel_type_int32},
      {QEL_STR(u"1"), 4, &qel_type_int32},
      {QEL_STR(u"10"), 8, &qel_type_int32},
      {QEL_STR(u"4294967295"), 8, &qel_type_int32},
      {QEL_STR(u"x"), 12, &qel_type_int32},
  };
  static const SQelTypeDescription type = {nullptr, nullptr, nullptr, rows, 5};
  Numbers numbers{};
  QelInterpreter::StructuredObject object(&numbers, &type);
  std::vector<int32_t> seen;
  int32_t index = -1, found = 0;
  while (seen.size() < 10 && object.next_index(index, found, false)) seen.push_back(index = found);
  // "4294967295" is no index (as -1 it would restart the walk): it ends it.
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 1, 10}));
  EXPECT_TRUE(object.next_index(-1, found, true) == false);  // the last member is "x"
  EXPECT_TRUE(object.next_index(10, found, true));
  EXPECT_EQ(found, 1);
}

TEST_F(StructuredObjectTest, UnboundAndNotCallable) {
  EXPECT_EQ(run(u"try { print(unbound.x) } catch (e) { print(e instanceof ReferenceError, e.message) }"),
            "true structured object missing native object or object description\n");
  EXPECT_EQ(run(u"unbound.x = 1; print(delete unbound.x, 'x' in unbound)"), "true false\n");
  // Calls and constructions: a TypeError without message.
  QelInterpreterInstance& interpreter = instance();
  QelInterpreter::StructuredObject object(&g_record, &kRecordType);
  for (bool construct : {false, true}) {
    int32_t code = 0;
    QelIGCVariant result(interpreter.stack());
    object.call(code, nullptr, 0, interpreter.stack(), result, construct);
    EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
    QelIGCVariant error(interpreter.stack(), interpreter.stack().pending_exception());
    QelIGCVariant text(interpreter.stack());
    ASSERT_TRUE(error.object());
    error.object()->get_member_value(code, interpreter.runtime().key(QelRuntimeKey::message), interpreter.stack(),
                                     text);
    EXPECT_EQ(text_of(interpreter, text), "");
    QelIGCVariant name(interpreter.stack());
    error.object()->get_member_value(code, interpreter.runtime().key(QelRuntimeKey::name), interpreter.stack(), name);
    EXPECT_EQ(text_of(interpreter, name), "TypeError");
    interpreter.stack().clear_exception();
  }
}

// A foundation error thrown by a conversion becomes a script exception.
TEST_F(StructuredObjectTest, ThrownErrorsBecomeScriptExceptions) {
  static const SQelTypeDescription throwing = {
      [](QelInterpretStack&, void*, const QelVariant&, void*, const QelDescStr&) -> int32_t {
        throw QelError(QEL_ERR_INVALID_PARAMETER);
      },
      [](QelInterpretStack&, void*, QelVariant&, void*, const QelDescStr&) -> int32_t {
        throw QelError(QEL_ERR_INVALID_PARAMETER);
      }};
  static const SQelTypeMember rows[] = {{QEL_STR(u"x"), 0, &throwing}};
  static const SQelTypeDescription type = {nullptr, nullptr, nullptr, rows, 1};
  int32_t field = 0;
  QelInterpreterInstance& interpreter = instance();
  QelInterpreter::StructuredObject object(&field, &type);
  const int32_t operands = interpreter.stack().operand_count();
  int32_t code = 0;
  QelIGCVariant value(interpreter.stack());
  object.put_own_member(code, SQelMemberName::from_text(QEL_STR(u"x")), interpreter.stack(), value);
  EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
  EXPECT_TRUE(interpreter.stack().pending_exception().is_object());
  interpreter.stack().clear_exception();
  object.get_own_member(code, SQelMemberName::from_text(QEL_STR(u"x")), interpreter.stack(), value);
  EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
  interpreter.stack().clear_exception();
  EXPECT_EQ(interpreter.stack().operand_count(), operands);
}

// The collector releases structured objects, which delete themselves and
// leave their records alone.
TEST_F(StructuredObjectTest, CollectedWithoutTheRecord) {
  QelInterpreterInstance& interpreter = instance();
  g_record.inner.count = 3;
  const size_t before = interpreter.runtime().managed_count();
  for (int i = 0; i < 10; ++i) new QelInterpreter::StructuredObject(interpreter.stack(), &g_record, &kRecordType);
  EXPECT_EQ(interpreter.runtime().managed_count(), before + 10);
  interpreter.runtime().collect_garbage();
  EXPECT_LE(interpreter.runtime().managed_count(), before);
  EXPECT_EQ(g_record.inner.count, 3);
}
