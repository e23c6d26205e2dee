// The LinearRange script class: members, methods, the constructor and the
// 64-bit truncation and saturation of its fields.
#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "builtins_run_util.h"
#include "script/host/qel_linear_range.h"
#include "script_test_util.h"

TEST(ScriptLinearRange, MembersAndMethods) {
  const ScriptRow rows[] = {
      {u"var r = new LinearRange(10, 5); print(r.start, r.length, r.end, r.is_empty, r instanceof LinearRange)",
       "10 5 15 false true\n"},
      // 10 + 5 contains 12 + 3 but not 12 + 4; the position 14 but not 15.
      {u"var r = new LinearRange(10, 5); print(r.contains(new LinearRange(12, 3)), r.contains(new LinearRange(12, 4)),"
       u" r.contains(14, 0), r.contains(15, 0), r.contains(14), r.contains(12, 3), r.contains(10, -2),"
       u" new LinearRange(3, 0).contains(3, 1), new LinearRange(3, 0).contains(3))",
       "true false true false true true true false false\n"},
      {u"var a = new LinearRange(10, 5).intersection(new LinearRange(20, 3));"
       u" var b = new LinearRange(10, 5).intersection(LinearRange(12, -4)); print(a.start, a.length, b.start, b.length)",
       "20 0 10 2\n"},
      {u"var o = LinearRange(10, -4); print(o.order(), o.start, o.length); o.order(); print(o.start, o.length)",
       "undefined 6 4\n6 4\n"},
      {u"var e = new LinearRange(10, 5); e.end = 3; print(e.length, e.is_empty, e.end); print(e.empty(), e.start, e.length)",
       "-7 true 3\nundefined 0 0\n"},
      // Enlarging: downwards, upwards, to a position; an empty range takes
      // the argument unchanged, not ordered.
      {u"var g = new LinearRange(10, 5); g.enlarge_to_contain(new LinearRange(8, 1)); print(g.start, g.length);"
       u" g.enlarge_to_contain(20, 2); print(g.start, g.length); g.enlarge_to_contain(30); print(g.start, g.length);"
       u" g.enlarge_to_contain(9, 1); print(g.start, g.length);"
       u" var z = new LinearRange(); z.enlarge_to_contain(5, -3); print(z.start, z.length)",
       "8 7\n8 14\n8 22\n8 22\n5 -3\n"},
      // Writes to is_empty and to other names are dropped; a value that
      // fails to convert leaves the range as it was.
      {u"var r = new LinearRange(10, 5); r.is_empty = true; r.other = 5; print(r.is_empty, r.other);"
       u" try { r.start = { valueOf: function () { throw 'no' } } } catch (e) { print(e) } print(r.start);"
       u" r.start = '7'; print(r.start, r.end)",
       "false undefined\nno\n10\n7 12\n"},
      // Every member is hidden from for-in.
      {u"var s = ''; for (var k in new LinearRange(1, 2)) s += k; print('[' + s + ']')", "[]\n"},
  };
  expect_script_rows(rows, std::size(rows));
}

TEST(ScriptLinearRange, ConstructorAndRefusals) {
  const ScriptRow rows[] = {
      // One number is a position of length 0, none is (0, 0).
      {u"var a = LinearRange(), b = LinearRange(7), c = new LinearRange('3', '4');"
       u" print(a.start, a.length, b.start, b.length, c.start, c.length)",
       "0 0 7 0 3 4\n"},
      // A copy is a new object, with or without new.
      {u"var a = LinearRange(1, 2), b = new LinearRange(a), c = LinearRange(a); b.start = 9;"
       u" print(a.start, b.start, c.start, a === b, a === c, b.constructor === LinearRange,"
       u" LinearRange.prototype.constructor === LinearRange, LinearRange.length)",
       "1 9 1 false false true true 2\n"},
      {u"var r = new LinearRange(1, 2); try { r.contains.call({}, 1) } catch (e) { print(e.name, e.message) }"
       u" try { LinearRange.prototype.order() } catch (e) { print(e.message) }",
       "TypeError 'this' object not of expected type LinearRange\n'this' object not of expected type LinearRange\n"},
      {u"var r = new LinearRange(1, 2); try { r.intersection(5) } catch (e) { print(e.name, e.message) }"
       u" try { r.intersection() } catch (e) { print(e.message) }"
       u" try { r.intersection({ start: 1, length: 1 }) } catch (e) { print(e.message) }",
       "TypeError expected LinearRange as parameter 0\nexpected LinearRange as parameter 0\n"
       "expected LinearRange as parameter 0\n"},
  };
  expect_script_rows(rows, std::size(rows));
}

TEST(ScriptLinearRange, TruncationAndSaturation) {
  const ScriptRow rows[] = {
      {u"var M = Math.pow(2, 63), t = new LinearRange(); t.start = 1e20; print(t.start === M); t.start = -1e20;"
       u" print(t.start === -M); t.start = NaN; print(t.start); t.length = Infinity; print(t.length === M);"
       u" t.length = -Infinity; print(t.length === -M); t.length = -1; print(t.length, t.is_empty);"
       u" t.start = 2.9; t.length = -2.9; print(t.start, t.length)",
       "true\ntrue\n0\ntrue\ntrue\n-1 true\n2 -2\n"},
      // end never wraps around.
      {u"var M = Math.pow(2, 63), t = new LinearRange(1e20, 10); print(t.end === M);"
       u" t.end = -1e20; print(t.length === -M, t.is_empty); t = new LinearRange(-1e20, -10); print(t.end === -M)",
       "true\ntrue true\ntrue\n"},
      // Arguments truncate the same way.
      {u"var M = Math.pow(2, 63), r = new LinearRange(NaN, Infinity); print(r.start, r.length === M, r.contains(NaN),"
       u" r.contains(1e20), r.contains(-1));"
       u" var m = LinearRange(0, -Infinity); m.order(); print(m.start === -M, m.length === M)",
       "0 true true false false\ntrue true\n"},
  };
  expect_script_rows(rows, std::size(rows));
}

TEST(ScriptLinearRange, RangeRecord) {
  using QelInterpreter::SLinearRange;
  using QelInterpreter::truncate_to_int64;
  constexpr int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(truncate_to_int64(std::nan("")), 0);
  EXPECT_EQ(truncate_to_int64(9223372036854775808.0), max);
  EXPECT_EQ(truncate_to_int64(9223372036854774784.0), 9223372036854774784);  // the last double below 2^63
  EXPECT_EQ(truncate_to_int64(-9223372036854775808.0), min);
  EXPECT_EQ(truncate_to_int64(-1e300), min);
  EXPECT_EQ(truncate_to_int64(-0.5), 0);
  SLinearRange r{max - 1, max};
  EXPECT_EQ(r.end(), max);
  r.set_end(min);
  EXPECT_EQ(r.length, min);
  SLinearRange wide{min, max};
  EXPECT_EQ(wide.end(), -1);
  wide.enlarge_to_contain({max - 1, 10});
  EXPECT_EQ(wide.start, min);
  EXPECT_EQ(wide.length, max);  // saturated, not wrapped
  EXPECT_TRUE(wide.contains({-10, 5}));
  EXPECT_EQ((SLinearRange{min, 5}.intersection({max - 3, max})), (SLinearRange{max - 3, 0}));
}

TEST(ScriptLinearRange, FirstUseFromManyThreads) {
  // The member keys are built once for the process, whichever thread
  // comes first: the eight threads set up their interpreters (which does
  // not touch the members), meet, and then read and write members at once.
  constexpr size_t kThreads = 8;
  static std::latch ready(kThreads);
  std::vector<std::string> outputs(kThreads);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < outputs.size(); ++i)
    threads.emplace_back([&outputs, i] {
      outputs[i] = run_with_builtins(
          u"var r = new LinearRange(10, 5); r.end = 20; var s = ''; for (var k in r) s += k;"
          u" print(r.start, r.length, r.is_empty, r.hasOwnProperty('end'), '[' + s + ']')",
          [](QelInterpreterInstance&) { ready.arrive_and_wait(); });
    });
  for (std::thread& thread : threads) thread.join();
  for (const std::string& output : outputs) EXPECT_EQ(output, "10 10 false true []\n");
}
