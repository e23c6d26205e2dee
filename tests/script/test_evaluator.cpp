// The evaluator and the entry points: operators, calls, handlers, eval,
// limits, cancellation, and the runner's output against duk and mujs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "script/qel_interpret_object.h"
#include "script/qel_script_compiler.h"
#include "script/qel_script_console.h"
#include "script/qel_script_errors.h"
#include "script/qel_script_scanner.h"
#include "script_run_util.h"
#include "script_test_util.h"

namespace {

std::string out(const std::u16string& source) {
  ScriptOutcome o = run_script_for_test(source);
  if (o.code) return "<" + std::to_string(o.code) + "> " + o.message;
  return o.output;
}

}  // namespace

TEST(ScriptEvaluator, OperatorEdgeCases) {
  struct Row {
    const char16_t* source;
    const char* output;
  };
  const Row rows[] = {
      {u"print(1 < NaN, NaN >= NaN, 'a' < NaN, typeof (1 < NaN))", "false false false boolean\n"},
      // Arithmetic on two numbers (whole and not): signed zeros, remainders
      // by zero and infinity, past the 32-bit range (output equal to duk's).
      {u"print(1 / (-0 + -0), 1 / (0 * -1), 5 % 0, -5 % Infinity, Infinity % 2, -7 % 2, 1 / (-4 % 2),"
       u" 2147483647 + 1, 7 / 2, 3 - 5.5, 1e308 * 10, 1 + '1', '6' * '7')",
       "-Infinity -Infinity NaN -5 NaN -1 -Infinity 2147483648 3.5 -2.5 Infinity 11 42\n"},
      // Arithmetic and relational operators on numbers read from every kind
      // of home (literals, locals, globals, own and inherited members, array
      // elements) and on strings: NaN, signed zeros, infinities (output
      // equal to duk's and mujs's).
      {u"var g = -0, n = NaN, o = {m: 3, s: '10'}, a = [4]; function P() {} P.prototype.q = 2; var i = new P();"
       u"function f(x, y) { var z = 5; return [x < y, x >= y, y <= z, z > o.m, g < 0, g >= 0, n > n, n <= 1,"
       u" o.s < 9, o.m < o.s, a[0] > i.q, i.q * z, z % -3, -z % 3, 1 / (g * 1), 1 / (g % 5), x / y].join() }"
       u"print(f(1, 2), f(-Infinity, Infinity), f('3', 2), g <= n, o.m - g, a[0] % o.m, o.m <= 3, o.m < 3, 3 >= o.m)",
       "true,false,true,true,false,true,false,false,false,true,true,10,2,-2,-Infinity,-Infinity,0.5"
       " true,false,false,true,false,true,false,false,false,true,true,10,2,-2,-Infinity,-Infinity,NaN"
       " false,true,true,true,false,true,false,false,false,true,true,10,2,-2,-Infinity,-Infinity,1.5 false 3 1 true false true\n"},
      // A name no scope holds is read only where its value is used: a jump
      // tests it false (if, ?:, ||, &&, while, do), a statement keeps or
      // drops it unread (a for loop's clauses too); void reads it, as the
      // left of "," is read.
      {u"var r = ''; function t(f) { try { f(); r += '.' } catch (e) { r += e.name.charAt(0) } }"
       u"t(function () { if (nothing) throw 0 }); t(function () { nothing; }); t(function () { nothing, 1 });"
       u"t(function () { 1, nothing }); t(function () { if (nothing ? 1 : 0) throw 0 });"
       u"t(function () { if (nothing || 0) throw 0 }); t(function () { nothing && 1 });"
       u"t(function () { void nothing }); t(function () { while (nothing) throw 0 });"
       u"t(function () { do ; while (nothing) }); t(function () { for (nothing; ;) break });"
       u"t(function () { o = {}; o.missing; typeof nothing; delete nothing; fresh = 1 });"
       u"t(function () { !nothing }); t(function () { if (!nothing); }); print(r, fresh, typeof nothing)",
       "..R....R....RR 1 undefined\n"},
      {u"if (nothing) print('t'); else print('f'); print(nothing ? 't' : 'f', nothing || 'or')",
       "f\nf or\n"},
      // The left operand is read before the right one runs, when the right
      // one may change it.
      {u"var x = 0, o = {a: 1}; print(x + (x = 1), x < (x = 0), (x = 1) + x, o.a + (o.a = 5), o.a - o.a,"
       u" x == (x = 2), x in (x = {2: 0}))",
       "1 false 2 6 0 false true\n"},
      // A base is made an object before the key a string.
      {u"var k = {toString: function () { throw 'key' }}; try { null[k] = 1 } catch (e) { print(e.name) }"
       u"try { null[k]++ } catch (e) { print(e.name) }",
       "TypeError\nTypeError\n"},
      {u"print(1152921504606846976 === Math.pow(2, 60), 18446744073709551616 === Math.pow(2, 64),"
       u" 0x1000000000000001 === Math.pow(2, 60), 9007199254740993 === 9007199254740992,"
       u" 12345678901234567890 === 12345678901234567890.0)",
       "true true true true true\n"},
      {u"try { !nothing } catch (e) { print(e.name + ': ' + e.message) }", "ReferenceError: unknown variable: nothing\n"},
      {u"print(typeof nothing); try { nothing + 1 } catch (e) { print(e.name + ': ' + e.message) }",
       "undefined\nReferenceError: unknown variable: nothing\n"},
      {u"print(delete nothing, delete 5)", "true true\n"},
      {u"print(5 % 0, Infinity % 2, NaN % 1, 5 % Infinity, -7 % 3)", "NaN NaN NaN 5 -1\n"},
      {u"print(-(5), ~0, 1 >>> 0, -1 >>> 0, 1 << 33, -8 >> 1)", "-5 -1 1 4294967295 2 -4\n"},
      {u"x = 1; print(x); try { 3 = 1 } catch (e) { print(e.name + ': ' + e.message) }",
       "1\nReferenceError: Assignment target must be a member or variable\n"},
      // Every target that is no reference compiles and is refused when it
      // runs, after its right side ran.
      {u"var r = '', y = 1, o = {a: 0}, n = 0, a = 0; function f() {}"
       u"function t(g) { try { g(); r += '.' } catch (e) { r += e.message == 'Assignment target must be a member"
       u" or variable' ? e.name.charAt(0) : '?' } }"
       u"t(function () { this = 1 }); t(function () { 1=1 }); t(function () { 'a'=1 }); t(function () { true = 1 });"
       u"t(function () { 'a' += n++ }); t(function () { ++ ++y }); t(function () { 1++ }); t(function () { --null });"
       u"t(function () { for (1 in o); }); t(function () { f() = 1 }); t(function () { y++ = 1 });"
       u"t(function () { (a, b) = 1 }); print(r, y, n, b)",
       "RRRRRRRRRRR. 3 1 1\n"},
      {u"print(__litteralstr 0)", "print\n"},
      {u"print('b' + 1 + 2, 1 + 2 + 'b', '10' == 10, null == undefined, null === undefined, '1' === 1)",
       "b12 3b true true false false\n"},
      {u"print('ab' < 'b', 'b' < 'ab', 2 < '10', '2' < '10')", "true false true false\n"},
      // Each argument is read before the next one runs.
      {u"var i = 5; print(i++, i, ++i, i--, --i)", "5 6 7 7 5\n"},
      {u"var a = 1; a += 2; a *= 3; a -= 1; a <<= 1; a >>>= 1; a %= 5; print(a)", "3\n"},
      // A compound assignment reads its target before the right side runs.
      {u"var x = 1; x += (x = 5); var o = {p: 'a'}; o.p += (o.p = 'b'); var re = /o/g;"
       u" print(x, o.p, re.test('foo'), re.lastIndex)",
       "6 ab true 2\n"},
      {u"function F() {} var o = new F(); print(o instanceof F, 'x' in o)", "true false\n"},
      // Members found once are found again after deletes, re-adds and
      // collections that free objects and make new ones in their place.
      {u"var r = 0, p = {}; for (var i = 0; i < 6000; i++) { var o = {a: i}; if (o.a !== i) r++; delete o.a;"
       u" if (o.a !== undefined || 'a' in o) r++; o.a = -i; if (o.a !== -i) r++; p['k' + i % 7] = o;"
       u" if (p['k' + i % 7].a !== -i) r++ } print(r)",
       "0\n"},
      {u"try { 'x' in 5 } catch (e) { print(e.name) }", "TypeError\n"},
      {u"print(void 0, typeof print, typeof function () {}, typeof null)", "undefined function function object\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(out(row.source), row.output) << utf8(QelDescStr(row.source));
}

TEST(ScriptEvaluator, RuntimeErrors) {
  ScriptOutcome o = run_script_for_test(u"print(__litteralstr -1)");
  EXPECT_EQ(o.code, QEL_SCRIPT_BAD_STRING_LITERAL_NUMBER);
  o = run_script_for_test(u"var a = 1;\nthrow 'x'");
  EXPECT_EQ(o.code, QEL_SCRIPT_EXCEPTION);
  EXPECT_EQ(o.message, "x");
  EXPECT_EQ(o.line, 2);
  o = run_script_for_test(u"var a; if (a) function f() {}\nf()");
  EXPECT_EQ(o.code, QEL_SCRIPT_EXCEPTION);
  // The message is the error's toString: its first line, then the stack dump.
  EXPECT_EQ(o.message.substr(0, o.message.find('\n')), "TypeError: trying to call non-functional object (f)");
  o = run_script_for_test(u"}");
  EXPECT_EQ(o.code, QEL_SCRIPT_EXCEPTION);
  EXPECT_EQ(o.message.substr(0, o.message.find('\n')),
            "SyntaxError: Unexpected token } found happened at line: 1 of file test.js, col:1 near }");
}

// An operator is emitted once the token after its right operand arrived,
// which may lie on a later line: its error still names the operator's line,
// and the code after it runs under the later line again.
TEST(ScriptEvaluator, OperatorErrorsNameTheOperatorsLine) {
  const std::pair<const char16_t*, int32_t> rows[] = {
      {u"var a = 1;\nvar b = a +\n  nothing\nprint(b)", 2},
      {u"x = -\nnothing\n;", 1},
      {u"x = nothing\n  * 2\n  + 1\n;", 2},
      {u"x = 'a' in\n  5\n\n;", 1},
      {u"x = 1 +\n  2\nnothing()", 3},
      {u"x = 1 +\n  2; y = 3 -\n  4\n\nnothing()", 5},
  };
  for (const auto& [source, line] : rows) {
    SCOPED_TRACE(utf8(QelDescStr(source)));
    ScriptOutcome o = run_script_for_test(source);
    EXPECT_EQ(o.code, QEL_SCRIPT_EXCEPTION);
    EXPECT_EQ(o.line, line);
  }
}

TEST(ScriptEvaluator, HandMadeOpcodesStop) {
  for (uint32_t opcode : {0u, 13u, 28u, 36u, 0xFFFFFFu}) {
    QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
    ASSERT_NE(instance, nullptr);
    {
      auto* script = new QelInterpretText(&instance->runtime());
      script->add_reference();
      script->emit_opcode(QelOp::word(opcode, 0));
      script->resolve_labels();
      QelVariant this_value;
      QelScriptFailure failure = run_compiled_script(*script, instance->scope_chain(), *instance, this_value);
      EXPECT_EQ(failure.code, QEL_SCRIPT_BAD_OPCODE) << opcode;
      script->release();
    }
    qel_destroy_thread_interpreter();
  }
}

// A local instruction whose slot does not hold its name (main code, a
// slot past the activation's, a damaged file) looks the name up instead;
// one whose name index is out of the table stops the run.
TEST(ScriptEvaluator, HandMadeLocalsFallBackToTheLookup) {
  struct Row {
    std::vector<uint32_t> words;
    int32_t code;
    const char* result;
  };
  const Row rows[] = {
      {{QelOp::word(QelOp::local_value, 2), 0, 0, QelOp::word(QelOp::completion, 1), 1}, 0, "7"},
      {{QelOp::word(QelOp::local_value, 3), 9, 0, 0, QelOp::word(QelOp::completion, 1), 1}, 0, "7"},
      {{QelOp::word(QelOp::local, 2), 3, 0, QelOp::word(QelOp::integer, 1), 5, QelOp::word(QelOp::operator_, 1),
        static_cast<uint32_t>(QelToken::assign_op), QelOp::word(QelOp::completion, 1), 1},
       0, "5"},
      {{QelOp::word(QelOp::local_value, 2), 0, 1}, QEL_SCRIPT_BAD_STRING_LITERAL_NUMBER, ""},
      {{QelOp::word(QelOp::local, 1), 0}, QEL_SCRIPT_UNREACHABLE_STATE, ""},
  };
  for (const Row& row : rows) {
    QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
    ASSERT_NE(instance, nullptr);
    {
      QelVariant this_value;
      this_value.set_object(instance->get_global_object());
      ASSERT_EQ(run_script_text(QEL_STR(u"var x = 7"), instance->scope_chain(), *instance, this_value).code, 0);
      auto* script = new QelInterpretText(&instance->runtime());
      script->add_reference();
      script->add_string(QEL_STR(u"x"), true);
      script->emit_opcode(row.words[0]);
      for (size_t i = 1; i < row.words.size(); ++i) script->emit_word(row.words[i]);
      script->resolve_labels();
      script->intern_names();
      QelIGCVariant result(instance->stack());
      QelScriptFailure failure =
          run_compiled_script(*script, instance->scope_chain(), *instance, this_value, nullptr, &result);
      EXPECT_EQ(failure.code, row.code) << row.words[0];
      if (!row.code) {
        EXPECT_EQ(text_of(*instance, result), row.result);
      }
      EXPECT_EQ(instance->stack().operand_count(), 0);
      script->release();
    }
    qel_destroy_thread_interpreter();
  }
}

TEST(ScriptEvaluator, CompletionValues) {
  EXPECT_EQ(run_script_for_test(u"var v = 4; v").result, "4");
  // A name no scope holds stays a reference: it ends the run without an
  // error and fails only when the result is converted.
  ScriptOutcome unknown = run_script_for_test(u"nothing");
  EXPECT_EQ(unknown.code, 0);
  EXPECT_EQ(unknown.result.substr(0, 6), "<code ");
  EXPECT_EQ(run_script_for_test(u"1; if (1) {}").result, "undefined");
  // An operator and the completion after it run as one step: the value of
  // the last one kept is the result, of loops, eval code and a statement
  // reached by a jump alike.
  EXPECT_EQ(run_script_for_test(u"var x = 1, i; x += 2; for (i = 0; i < 3; i++) x *= 2; x - 1; ").result, "23");
  EXPECT_EQ(run_script_for_test(u"var y = 0; do y++; while (y < 4)").result, "3");
  EXPECT_EQ(run_script_for_test(u"var t = 5; eval('t--; t = t * 3')").result, "12");
  EXPECT_EQ(run_script_for_test(u"var u = 0; if (u) u = 7; else u -= 2").result, "-2");
  EXPECT_EQ(run_script_for_test(u"var w = 1; w ? w = 9 : w = 8").result, "9");
  EXPECT_EQ(run_script_for_test(u"eval('1 + 1')").result, "2");
  EXPECT_EQ(run_script_for_test(u"[eval(5), eval()]" + std::u16string()).result, "5,");
  EXPECT_EQ(out(u"print(eval(5), eval())"), "5 undefined\n");
  EXPECT_EQ(out(u"function show(e) { print(e.name + ': ' + e.message) }\n"
                u"try { eval('a', 'b') } catch (e) { show(e) }\ntry { new eval('1') } catch (e) { show(e) }"),
            "EvalError: eval() not called with one argument\nEvalError: eval() cannot be used as constructor\n");
  EXPECT_EQ(out(u"function f() { eval('var v = 1'); return delete v } print(f())\n"
                u"eval('var w = 2'); print(w); print(delete w, typeof w)"),
            "true\n2\ntrue undefined\n");
  EXPECT_EQ(out(u"try { eval('if') } catch (e) { print(e.name) }"), "SyntaxError\n");
  // eval reached through call or apply does no evaluation: it throws an
  // EvalError of its own, not an exception caught long before.
  EXPECT_EQ(out(u"try { throw 'old' } catch (e) {}\n"
                u"try { eval.call(null, 'x') } catch (e) { show(e) }\n"
                u"try { eval.apply(null, ['1']) } catch (e) { show(e) }\n"
                u"function show(e) { print(e.name + ': ' + e.message) }"),
            "EvalError: eval() cannot be called indirectly\nEvalError: eval() cannot be called indirectly\n");
}

namespace {

// A host object whose member "x" is read through its own get_member, as a
// document's runtime scripter is: each read counts, and a gone one raises.
class WatchedHostObject : public QelInterpretObject {
 public:
  WatchedHostObject(QelInterpretRuntime& runtime, bool gone) : QelInterpretObject(runtime), m_gone(gone) {}
  void get_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override {
    if (key == SQelMemberName::from_name(QEL_STR(u"x"))) {
      ++reads;
      if (m_gone) {
        stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"document does not exist any more"));
      } else {
        code = 0;
        out.set_int32(reads);
      }
      return;
    }
    QelInterpretObject::get_member(code, key, stack, out);
  }
  int reads = 0;

 private:
  bool m_gone;
};

// The script compiled, or compiled, stored and loaded back.
QelInterpretText* compile_maybe_stored(QelInterpreterInstance& instance, const std::u16string& source, bool stored) {
  QelSyntaxErrorInfo error;
  QelInterpretText* script = compile_for_test(source, error);
  if (!script || !stored) return script;
  QelByteStream stream;
  QelByteStreamIter out = stream.begin();
  std::string bytes;
  if (script->write_binary(out, QelEncoding::utf8)) {
    bytes.resize(static_cast<size_t>(stream.raw_length()));
    if (!stream.read_exactly_at(0, bytes.data(), bytes.size())) bytes.clear();
  }
  script->release();
  if (bytes.empty()) return nullptr;
  QelByteStream in_stream;
  in_stream.attach_memory(bytes.data(), bytes.size());
  QelByteStreamIter in = in_stream.begin();
  auto* loaded = new QelInterpretText(&instance.runtime());
  loaded->add_reference();
  if (loaded->read_binary(in) != 0) {
    loaded->release();
    return nullptr;
  }
  return loaded;
}

}  // namespace

// An expression statement reads its value, so a host object's member read
// runs where the statement stands, once: its failure raises there, inside
// a function and at the top level alike, and the result holds what was
// read (the peer program beside the other interpreters' output shows the
// same with a member changed after the statement). So do the left operand
// of && and || (read once for its test and its result), the operand of
// void and a for loop's first and third clauses, whose values go unused.
TEST(ScriptEvaluator, MemberReadsRunOnceWhereTheyStand) {
  struct Row {
    const char16_t* source;
    int reads;           // of counted.x
    const char* result;  // the completion value; null: gone.x raises
  };
  const Row rows[] = {
      {u"counted.x", 1, "1"},
      {u"counted['x']", 1, "1"},
      {u"counted.x, 1", 1, "1"},
      {u"1, counted.x", 1, "1"},
      {u"counted.x; counted['x']; 7", 2, "7"},
      {u"function f() { counted.x; counted['x'] } f(); counted.x", 3, "3"},
      {u"for (var i = 0; i < 3; i++) counted.x; with (counted) x;", 4, "4"},
      {u"eval('counted.x'); eval('counted.x; 5')", 2, "5"},
      {u"counted.x = 9; typeof counted.y", 0, "undefined"},
      {u"gone.x", 1, nullptr},
      {u"gone['x']", 1, nullptr},
      {u"gone.x, 1", 1, nullptr},
      {u"1, gone.x", 1, nullptr},
      {u"function f() { gone.x; return 1 } f()", 1, nullptr},
      {u"function f() { var k = 'x'; gone[k] } f()", 1, nullptr},
      {u"with (gone) x", 1, nullptr},
      {u"eval('gone.x; 2')", 1, nullptr},
      {u"counted.x && 5", 1, "5"},
      {u"counted.x || 5", 1, "1"},
      {u"counted['x'] || 5", 1, "1"},
      {u"var r = counted.x && counted.x; r", 2, "2"},
      {u"(counted.x || 0) + 10", 1, "11"},
      {u"function f() { return counted.x || 0 } f() + f()", 2, "3"},
      {u"if (counted.x && counted.x) 4", 2, "4"},
      {u"0 || counted.x && 1 || counted['x']", 1, "1"},
      {u"void counted.x", 1, "undefined"},
      {u"void counted.x === void 0", 1, "true"},
      {u"for (counted.x; false; ) ; 3", 1, "3"},
      {u"for (var i = 0; i < 2; counted.x) i++; i", 2, "2"},
      {u"for (counted.x, counted['x']; false; ) ; 3", 2, "3"},
      {u"function f() { for (counted.x; false; counted.x) ; } f(); 3", 1, "3"},
      // A name no scope holds stays unread there, as a statement keeps it.
      {u"for (nothing; false; nothing) ; typeof (nothing && counted.x) + (nothing || 2)", 0, "undefined2"},
      {u"gone.x && 1", 1, nullptr},
      {u"gone.x || 1", 1, nullptr},
      {u"var r = gone['x'] || 1", 1, nullptr},
      {u"void gone.x", 1, nullptr},
      {u"for (gone.x; false; ) ;", 1, nullptr},
      {u"for (var i = 0; i < 3; gone.x) ;", 1, nullptr},
      {u"function f() { for (;; gone['x']) ; } f()", 1, nullptr},
  };
  for (const bool stored : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(utf8(QelDescStr(row.source)) + (stored ? " (stored and loaded)" : ""));
      QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
      ASSERT_NE(instance, nullptr);
      {
        QelScriptableObject* global = instance->get_global_object();
        auto* counted = new WatchedHostObject(instance->runtime(), false);
        auto* gone = new WatchedHostObject(instance->runtime(), true);
        int32_t code = 0;
        for (QelInterpretObject* host : {static_cast<QelInterpretObject*>(counted), static_cast<QelInterpretObject*>(gone)}) {
          QelVariant value;
          value.set_int32(0);
          host->put_own_member(code, SQelMemberName::from_name(QEL_STR(u"x")), instance->stack(), value);
          value.set_object(host);
          global->put_own_member(code, SQelMemberName::from_name(host == counted ? QEL_STR(u"counted") : QEL_STR(u"gone")),
                                 instance->stack(), value);
        }
        ASSERT_EQ(code, 0);
        QelInterpretText* script = compile_maybe_stored(*instance, row.source, stored);
        ASSERT_NE(script, nullptr);
        QelVariant this_value;
        this_value.set_object(global);
        QelIGCVariant result(instance->stack());
        const QelScriptFailure failure =
            run_compiled_script(*script, instance->scope_chain(), *instance, this_value, nullptr, &result);
        script->release();
        if (row.result) {
          EXPECT_EQ(failure.code, 0) << utf8(failure.message);
          EXPECT_EQ(text_of(*instance, result), row.result);
          EXPECT_EQ(counted->reads, row.reads);  // the conversion read nothing more
        } else {
          EXPECT_EQ(failure.code, QEL_SCRIPT_EXCEPTION);
          EXPECT_NE(utf8(failure.message).find("document does not exist any more"), std::string::npos)
              << utf8(failure.message);
          EXPECT_EQ(gone->reads, row.reads);
        }
        EXPECT_EQ(instance->stack().operand_count(), 0);
      }
      qel_destroy_thread_interpreter();
    }
  }
  // void reads its operand as every operator does: a name no scope holds raises.
  EXPECT_EQ(out(u"try { void nothing } catch (e) { print(e.name) }"), "ReferenceError\n");
}

TEST(ScriptEvaluator, FunctionsAndConstruct) {
  EXPECT_EQ(out(u"function f() {} function g() { return } print(f(), g())"), "undefined undefined\n");
  EXPECT_EQ(out(u"function F() { this.a = 1; return 5 } function G() { return new F() }\n"
                u"print(new F().a, typeof new G(), new G().a)"),
            "1 object 1\n");
  EXPECT_EQ(out(u"function f(a) { arguments[0] = 7; return a + ' ' + arguments.length + ' ' + arguments[2] }\n"
                u"print(f(1, 2, 3))"),
            "7 3 3\n");
  EXPECT_EQ(out(u"function f(a, b) { a = 9; return arguments[0] + ' ' + b } print(f(1))"), "9 undefined\n");
  // The arguments object of a call with no more arguments than parameters
  // is made at its first use, through any way a scope reaches the name:
  // it reads as if made at the call (output equal to duk's).
  EXPECT_EQ(out(u"function f(a, b) { arguments[0] = 7; b = 8; return [a, arguments[1], arguments.length,"
                u" arguments.callee === f].join() }\n"
                u"function g(a) { return typeof arguments + (delete arguments) + typeof arguments }\n"
                u"function h(a) { arguments = 5; return arguments }\n"
                u"function k(a) { return eval('arguments.length + a') }\n"
                u"function m(arguments) { return arguments } function p() { var arguments; return typeof arguments }\n"
                u"function q(x) { var r = []; for (var n in arguments) r.push(n); return r.join() }\n"
                u"function s(x) { return function () { return arguments.length } }\n"
                u"function t(x) { with ({}) { return arguments[0] } }\n"
                u"function u(x) { try { throw 1 } catch (e) { return arguments[0] + e } }\n"
                u"function v(x) { x = 3; return arguments[0] } function w(x) { return arguments }\n"
                u"print(f(1, 2), f(1), g(1), h(1), k(4), m(3), p(), q(1), q(), s(1)(1, 2), t(9), u(9), v(1), v(),"
                u" w(1) === w(1), w(2)[0], Object.prototype.isPrototypeOf(w()))"),
            "7,8,2,true 7,,1,true objectfalseobject 5 5 3 object 0  2 9 10 3 undefined false 2 true\n");
  EXPECT_EQ(out(u"var fact = function me(n) { return n < 2 ? 1 : n * me(n - 1) }; print(fact(5), typeof me)"),
            "120 undefined\n");
  EXPECT_EQ(out(u"function f() { return 1 } { function g() { return 2 } } print(h(), g()); function h() { return f() }"),
            "1 2\n");
}

// A call's declared names live in slots of its activation object (four,
// the rest in its member map): every way of reaching a local behaves as
// on any scope object (output equal to duk's; mujs keeps the variables eval
// declares from deletion).
TEST(ScriptEvaluator, LocalsInSlotsAndBeyond) {
  EXPECT_EQ(out(u"function a(p, q) { var r = p + q, s = 1, t = 2, u = 3, v = 4;"
                u" function w() { return r + s + t + u + v } return w() + (delete r) + (delete p) }\n"
                u"function b(x) { eval('var y = x * 2; function z() { return y + 1 }'); var k = z();"
                u" var d = delete y; return [k, d, typeof y, delete x].join() }\n"
                u"function c(x) { eval('var e = 1'); var d = delete e; e = 5; return [d, typeof e, this.e === 5].join() }\n"
                u"function m(x) { function x() { return 'f' } return typeof x }\n"
                u"function n() { var fs = []; for (var i = 0; i < 3; i++)"
                u" fs.push((function (j) { return function () { return j++ } })(i)); return [fs[0](), fs[0](), fs[2]()].join() }\n"
                u"function o(p) { with ({p: 'w'}) { var p = 'v' } return p }\n"
                u"function r(p) { var g = function () { return p }; p = 7; return g() }\n"
                u"function s(p1, p2, p3, p4, p5, p6) { p6 = p1 + p5; return [p6, arguments[5], arguments.length].join() }\n"
                u"print(a(1, 2), b(3), c(0), m(1), n(), o(1), r(1), s(1, 2, 3, 4, 5, 6), s(1, 2, 3, 4, 5))"),
            "13 7,true,undefined,false true,number,true function 0,1,2 1 7 6,6,6 6,,5\n");
}

// A call of a function whose own code keeps no activation takes the one
// the last such call at its depth left, set up anew, unless eval code (here
// under another name) ran in it and may have kept it: closures made there
// see their own call's names; a call left by an exception leaves nothing
// for the next; recursion and nested calls each have their own.
TEST(ScriptEvaluator, ActivationsTakenAgainOnlyWhenNothingKeptThem) {
  EXPECT_EQ(out(u"var e = eval, keep = [];\n"
                u"function f(a) { e('keep.push(function () { return a })'); return a }\n"
                u"function g(a, b) { var t; if (t !== undefined) return 'stale'; t = a; if (b) throw t; return t }\n"
                u"function m(a) { return e('arguments[0] + a') }\n"
                u"function fact(n) { return n < 2 ? 1 : n * fact(n - 1) }\n"
                u"function outer(x) { return g(x) + g(x + 1) }\n"
                u"var caught; try { g(1, true) } catch (x) { caught = x }\n"
                u"print(f(1), f(2), f(3), keep[0](), keep[1](), keep[2](), caught, g(4), g(), m(6), m(7), fact(6),"
                u" outer(3))"),
            "1 2 3 1 2 3 1 4 undefined 12 14 720 7\n");
}

TEST(ScriptEvaluator, Handlers) {
  EXPECT_EQ(out(u"function f() { try { return 1 } finally { print('fin') } } print(f())"), "fin\n1\n");
  EXPECT_EQ(out(u"function f() { try { return 1 } finally { throw 'over' } }\n"
                u"try { f() } catch (e) { print('caught', e) }"),
            "caught over\n");
  EXPECT_EQ(out(u"function a() { throw 'deep' } function b() { try { a() } finally { print('b') } }\n"
                u"try { b() } catch (e) { print(e) } finally { print('end') }"),
            "b\ndeep\nend\n");
  EXPECT_EQ(out(u"try { try { throw 1 } catch (e) { throw e + 1 } } catch (e) { print(e) }"), "2\n");
  EXPECT_EQ(out(u"var o = {}; try { throw 3 } catch (o) { print(o) } print(typeof o)"),
            "3\nobject\n");
  EXPECT_EQ(out(u"var e = 'outer'; try { throw 3 } catch (e) { print(e) } print(e)"), "3\nouter\n");
}

// Each of these was a fault of the engine's old behaviour.
TEST(ScriptEvaluator, Mends) {
  // A callee that is no reference is called with the global object as this.
  EXPECT_EQ(out(u"function f() { return function () { return this === g } } var g = this;\n"
                u"print(f()(), (function () { return 5 })())"),
            "true 5\n");
  // break and continue run the finally blocks they leave.
  EXPECT_EQ(out(u"for (var i = 0; i < 3; i++) { try { if (i == 1) continue; if (i == 2) break; print(i) }"
                u" finally { print('f' + i) } }"),
            "0\nf0\nf1\nf2\n");
  EXPECT_EQ(out(u"l: while (1) { try { try { break l } finally { print('a') } } finally { print('b') } } print('out')"),
            "a\nb\nout\n");
  // for-in ends when the enumeration is exhausted, not at a member "".
  EXPECT_EQ(out(u"function O() { this[''] = 1; this.b = 2 } var n = 0; for (var k in new O()) n++; print(n)"),
            "2\n");
  // A line break ends return, throw, break and continue.
  EXPECT_EQ(out(u"function f(a) { if (a) return 1\nreturn 2 } print(f(1), f(0))"), "1 2\n");
  EXPECT_EQ(out(u"do { break\n} while (1); print('ok')"), "ok\n");
  // "/=" where an operand starts begins a regular expression literal.
  EXPECT_EQ(out(u"function f() { return /=/ } print(typeof f)"), "function\n");
  // A comma after the else part applies to the whole conditional.
  EXPECT_EQ(out(u"var a = 0, b = 1, c = 2, d = 3, x; x = a ? b : c, d; print(x)\n"
                u"for (i = a ? 1 : 2, j = 7; false;); print(i, j)"),
            "2\n2 7\n");
  // Latin-1 letters and whole ideograph ranges are identifier letters.
  EXPECT_EQ(out(u"var \u00e9t\u00e9 = 1, \u6c34 = 2; print(\u00e9t\u00e9 + \u6c34)"), "3\n");
}

TEST(ScriptEvaluator, RestrictedProductionsAndSwitch) {
  EXPECT_EQ(out(u"var a = 1, b = 1\na\n++b\nprint(a, b)"), "1 2\n");
  EXPECT_EQ(out(u"function f() { return\n5 } print(f())"), "undefined\n");
  EXPECT_EQ(out(u"switch (1) {} print('e')"), "e\n");
  EXPECT_EQ(out(u"function s(x) { var r = ''; switch (x) { default: r += 'd'; case 1: r += '1'; break; case 2: r += '2' }"
                u" return r } print(s(1), s(2), s(3))"),
            "1 2 d1\n");
  EXPECT_EQ(out(u"for (var i = 0; i < 2; i++) { switch (i) { case 0: continue; } print(i) }"), "1\n");
  // The first "in" makes a for-in over (b in c).
  EXPECT_EQ(out(u"var b = 'k', c = new Error('m'); for (a in b in c) print(a); print(typeof a)"), "undefined\n");
}

namespace {

class CountingInterface final : public VqUserInterface {
 public:
  bool keep_going() override { return ++steps < limit; }
  void begin_work(int32_t kind) override {
    begun += kind;
  }
  void end_work() override { ++ended; }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  int64_t steps = 0;
  int64_t limit = 0;
  int32_t begun = 0;
  int32_t ended = 0;
};

VqUserInterface* provide(void* data) { return static_cast<CountingInterface*>(data); }

}  // namespace

TEST(ScriptEvaluator, CancellationAndDepth) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  CountingInterface ui;
  ui.limit = 250000;  // past two collections
  instance->set_user_interface_provider(&provide, &ui);
  QelVariant this_value;
  this_value.set_object(instance->get_global_object());
  QelScriptFailure failure =
      run_script_text(QEL_STR(u"var o; for (;;) { o = new Error('x') }"), instance->scope_chain(), *instance, this_value);
  EXPECT_EQ(failure.code, QEL_ERR_CANCELED);
  EXPECT_EQ(ui.steps, ui.limit);
  EXPECT_EQ(ui.begun, 2);
  EXPECT_EQ(ui.ended, 1);
  EXPECT_EQ(instance->stack().frame_count(), 0);
  instance->set_user_interface_provider(nullptr, nullptr);

  failure = run_script_text(QEL_STR(u"var n = 0; function r() { n++; r() } r()"), instance->scope_chain(), *instance,
                            this_value);
  EXPECT_EQ(failure.code, QEL_SCRIPT_STACK_OVERFLOW);
  QelIGCVariant n(instance->stack());
  run_script_text(QEL_STR(u"n"), instance->scope_chain(), *instance, this_value, nullptr, &n);
  EXPECT_EQ(text_of(*instance, n), "4095");
  EXPECT_EQ(instance->stack().frame_count(), 0);
  EXPECT_EQ(instance->stack().operand_count(), 0);
  qel_destroy_thread_interpreter();
}

// A stop asked at any instruction ends the run there, through the loop's own
// steps and the ones run in place alike (names, members, operators, calls,
// a frame with a try block): the user interface is never asked again once it
// said stop, and the stack is left empty.
TEST(ScriptEvaluator, StopAtEveryInstruction) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  QelVariant this_value;
  this_value.set_object(instance->get_global_object());
  const QelDescStr script = QEL_STR(
      u"var o = {x: 1, y: 2}, t = 0;\n"
      u"function f(a) { var b = a * 2; return b + o.x }\n"
      u"for (var i = 0; i < 3; i++) {\n"
      u"  o.x = o.y + i; t += f(i);\n"
      u"  try { t -= o.y } catch (e) { t = -1 }\n"
      u"}\n"
      u"t");
  CountingInterface ui;
  instance->set_user_interface_provider(&provide, &ui);
  ui.limit = 1000000;
  ASSERT_EQ(run_script_text(script, instance->scope_chain(), *instance, this_value).code, 0);
  const int64_t total = ui.steps;
  ASSERT_GT(total, 50);
  for (int64_t limit = 1; limit <= total; ++limit) {
    ui.steps = 0;
    ui.limit = limit;
    const QelScriptFailure failure = run_script_text(script, instance->scope_chain(), *instance, this_value);
    EXPECT_EQ(failure.code, QEL_ERR_CANCELED) << "limit " << limit;
    EXPECT_EQ(ui.steps, limit);
    EXPECT_EQ(instance->stack().frame_count(), 0) << "limit " << limit;
    EXPECT_EQ(instance->stack().operand_count(), 0) << "limit " << limit;
  }
  instance->set_user_interface_provider(nullptr, nullptr);
  qel_destroy_thread_interpreter();
}

// Calls repeated from native code share one activation only where nothing
// can keep or reach it after a call; each call sees its names as a new
// activation would, and the stack is as it was after every call.
TEST(ScriptEvaluator, RepeatedCallsShareAnActivationOnlyWhenNothingKeepsIt) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  {
    QelVariant this_value;
    this_value.set_object(instance->get_global_object());
    QelInterpretStack& stack = instance->stack();
    QelIGCVariant f(stack);
    // The function object of a function expression, as the global "f".
    auto function_of = [&](const char16_t* text) -> QelJavaScriptFunction* {
      std::u16string source = u"var f = ";
      source += text;
      QelScriptFailure failure = run_script_text(QelDescStr(source.c_str()), instance->scope_chain(), *instance, this_value);
      EXPECT_EQ(failure.code, 0) << utf8(failure.message);
      int32_t code = 0;
      instance->get_global_object()->get_member_value(code, SQelMemberName::from_name(QEL_STR(u"f")), stack, f);
      QelJavaScriptFunction* function = nullptr;
      return f.get_object_of_class(function) ? function : nullptr;
    };
    struct Row {
      const char16_t* function;
      bool shared;
    };
    const Row rows[] = {
        {u"function (a, b) { return a - b }", true},
        {u"function (a, b, c) { var t = a - b; return c === undefined ? t : 0 }", true},
        {u"function (a, b) { var o = {w: a, x: [b]}; return o.w - new Number(o.x[0]) }", true},  // new: own scopes
        {u"function (a, b) { try { throw a } catch (e) { return e - b } }", true},
        {u"function (a, b) { var a, b, c, d; return 0 }", true},  // four names, four slots
        {u"function (a, b) { var c, d, e; return a - b }", false},  // five names
        {u"function (a) { return a }", false},  // more arguments than parameters
        {u"function (a, b) { return arguments.length }", false},
        {u"function (a, b) { return g(a, b) }", true},  // g may be eval: a call that runs it keeps the activation
        {u"function (a, b) { return (function () { return a })() }", false},
        {u"function (a, b) { function h() {} return a - b }", false},
        {u"function (a, b) { with (a) return b }", false},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(utf8(QelDescStr(row.function)));
      QelJavaScriptFunction* function = function_of(row.function);
      ASSERT_NE(function, nullptr);
      QelRepeatedScriptCall caller(*function, stack);
      ASSERT_TRUE(caller.usable());
      EXPECT_EQ(caller.shares_activation(2), row.shared);
    }
    // A variable starts undefined in every call, a parameter given no
    // argument too; between calls only the last call's two arguments stay
    // on the stack, a failure included, and the caller's end drops them.
    QelJavaScriptFunction* function =
        function_of(u"function (a, b, c) { var t; if (t !== undefined || c !== undefined) return 'stale';"
                    u" t = a - b; c = t; if (t > 5) throw 'big'; return t }");
    ASSERT_NE(function, nullptr);
    {
      QelRepeatedScriptCall caller(*function, stack);
      ASSERT_TRUE(caller.shares_activation(2));
      QelIGCVariant result(stack);
      for (int32_t i = 0; i < 3; ++i) {
        QelVariant a, b;
        a.assign_double(4 + i);
        b.assign_double(1);
        EXPECT_EQ(caller.call(a, b, result), 0);
        EXPECT_EQ(text_of(*instance, result), std::to_string(3 + i));
        EXPECT_EQ(stack.frame_count(), 0);
        EXPECT_EQ(stack.operand_count(), 2);
      }
      // One argument: pushed for its call alone (the held pair goes first).
      QelVariant one, none;
      one.assign_double(2);
      EXPECT_EQ(caller.call(one, none, result), 0);
      EXPECT_EQ(text_of(*instance, result), "NaN");
      EXPECT_EQ(stack.operand_count(), 0);
      // Something left on the stack above the pair: the next pair is pushed
      // above it and the stranger is not touched.
      QelVariant a, b;
      a.assign_double(5);
      b.assign_double(1);
      EXPECT_EQ(caller.call(a, b, result), 0);
      QelVariant stranger;
      stranger.assign_string(QEL_STR(u"kept"));
      int32_t code = 0;
      stack.push(code, stranger);
      EXPECT_EQ(caller.call(a, b, result), 0);
      EXPECT_EQ(text_of(*instance, result), "4");
      EXPECT_EQ(stack.operand_count(), 5);
      a.assign_double(9);
      EXPECT_EQ(caller.call(a, b, result), QEL_SCRIPT_EXCEPTION);
      EXPECT_EQ(text_of(*instance, stack.pending_exception()), "big");
      EXPECT_EQ(stack.frame_count(), 0);
      EXPECT_EQ(stack.operand_count(), 5);
    }
    // The caller's end drops only its own pair, on top.
    EXPECT_EQ(stack.operand_count(), 3);
    EXPECT_EQ(text_of(*instance, stack.operand(0)), "kept");
    stack.pop(3);
  }
  qel_destroy_thread_interpreter();
}

namespace {

// A native that runs out of memory the way an allocation does: a C++
// exception through the interpreter, past every context on its way.
int32_t exhausting_routine(int32_t&, QelScriptableObject*, int32_t, QelInterpretStack&, QelVariant&, int32_t, bool) {
  throw std::bad_alloc();
}
const SQelScriptMemberEntry kExhausting[] = {{QEL_STR(u"exhaust"), 1, 0, &exhausting_routine, nullptr, 0}};

}  // namespace

// A repeated call left by an exception in the middle of its run (the sort
// catches the lack of memory and fails) keeps its two arguments under what
// the run left: the caller's end takes all of it, the stack as it was
// before the first call.
TEST(ScriptEvaluator, RepeatedCallLeftByAnExceptionLeavesTheStackAsFound) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  {
    auto* global = static_cast<QelInterpretObject*>(instance->get_global_object());
    ASSERT_EQ(instance->define_members(kExhausting, 1, global, nullptr), 0);
    QelVariant this_value;
    this_value.set_object(global);
    QelInterpretStack& stack = instance->stack();
    // Once in the activation the calls share, once in a frame of its own
    // each call (an argument beyond the parameters).
    for (const char16_t* text : {u"var f = function (a, b) { return a > 5 ? 1 + exhaust() * 2 : a - b }",
                                 u"var f = function (a) { return a > 5 ? 1 + exhaust() * 2 : a - arguments[1] }"}) {
      SCOPED_TRACE(utf8(QelDescStr(text)));
      ASSERT_EQ(run_script_text(QelDescStr(text), instance->scope_chain(), *instance, this_value).code, 0);
      QelIGCVariant f(stack);
      int32_t code = 0;
      global->get_member_value(code, SQelMemberName::from_name(QEL_STR(u"f")), stack, f);
      QelJavaScriptFunction* function = nullptr;
      ASSERT_TRUE(f.get_object_of_class(function));
      stack.push_number(code, 7);  // the caller's own operand
      {
        QelRepeatedScriptCall caller(*function, stack);
        QelIGCVariant result(stack);
        QelVariant a, b;
        a.assign_double(4);
        b.assign_double(1);
        for (int32_t i = 0; i < 2; ++i) {
          EXPECT_EQ(caller.call(a, b, result), 0);
          EXPECT_EQ(text_of(*instance, result), "3");
        }
        a.assign_double(9);
        EXPECT_THROW(caller.call(a, b, result), std::bad_alloc);
      }
      EXPECT_EQ(stack.frame_count(), 0);
      EXPECT_EQ(stack.native_frame_count(), 0);
      ASSERT_EQ(stack.operand_count(), 1);
      EXPECT_EQ(stack.operand(0).number(), 7);
      stack.pop(1);
    }
  }
  qel_destroy_thread_interpreter();
}

// A run stopped inside a sort's comparator ends the sort and the run, the
// stack emptied and every piece of work begun ended.
TEST(ScriptEvaluator, CancellationInsideAComparator) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  QelVariant this_value;
  this_value.set_object(instance->get_global_object());
  CountingInterface ui;
  ui.limit = 5000;
  instance->set_user_interface_provider(&provide, &ui);
  QelScriptFailure failure =
      run_script_text(QEL_STR(u"var a = []; for (var i = 0; i < 500; i++) a.push((i * 37) % 500);"
                              u" a.sort(function (x, y) { return x - y }); done = true"),
                      instance->scope_chain(), *instance, this_value);
  EXPECT_EQ(failure.code, QEL_ERR_CANCELED);
  EXPECT_EQ(ui.steps, ui.limit);
  EXPECT_EQ(ui.begun, 2 * ui.ended);
  EXPECT_EQ(instance->stack().frame_count(), 0);
  EXPECT_EQ(instance->stack().operand_count(), 0);
  instance->set_user_interface_provider(nullptr, nullptr);
  {
    QelIGCVariant done(instance->stack());
    failure = run_script_text(QEL_STR(u"typeof done"), instance->scope_chain(), *instance, this_value, nullptr, &done);
    EXPECT_EQ(text_of(*instance, done), "undefined");
  }
  qel_destroy_thread_interpreter();
}

// Native loops over a length the script chose ask the user interface as
// the instruction loop does, and stop with the run when it says no; a join
// whose separators alone pass the longest text is refused at once.
TEST(ScriptEvaluator, LongNativeLoopsStop) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  QelVariant this_value;
  this_value.set_object(instance->get_global_object());
  const char16_t* loops[] = {
      u"Array.prototype.join.call(huge, '')",
      u"Array.prototype.reverse.call(huge)",
      u"RegExp.format(huge, '$1')",
      u"(function () {}).apply(null, huge)",
  };
  for (const char16_t* loop : loops) {
    CountingInterface ui;
    ui.limit = 40;
    instance->set_user_interface_provider(&provide, &ui);
    const std::u16string source = std::u16string(u"var huge = {length: 4294967295, input: 'x'}; ") + loop;
    QelScriptFailure failure = run_script_text(QelDescStr(source.c_str()), instance->scope_chain(), *instance,
                                               this_value);
    EXPECT_EQ(failure.code, QEL_ERR_CANCELED) << utf8(QelDescStr(loop));
    EXPECT_EQ(ui.steps, ui.limit) << utf8(QelDescStr(loop));
    EXPECT_EQ(instance->stack().operand_count(), 0);
    instance->set_user_interface_provider(nullptr, nullptr);
  }
  QelScriptFailure failure = run_script_text(QEL_STR(u"var a = []; a.length = 4294967295; a.join()"),
                                             instance->scope_chain(), *instance, this_value);
  EXPECT_EQ(failure.code, QEL_ERR_NO_MEMORY);
  qel_destroy_thread_interpreter();
}

// The user interface is asked once after every instruction, also where a
// name, its lookup and its read run as one step: a run stopped after any
// instruction has asked exactly that often.
TEST(ScriptEvaluator, EveryInstructionAsksOnce) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  QelVariant this_value;
  this_value.set_object(instance->get_global_object());
  // Straight code runs each of its instructions once.
  {
    const QelDescStr straight(
        u"var a = 1, b, o = {x: 2}; b = a + a; a = b; a; b; b = a * b - a; o.x = o.x + a; b = o.x; print(a, b, o.x)");
    auto* script = new QelInterpretText(nullptr);
    script->add_reference();
    QelSyntaxErrorInfo error;
    ASSERT_TRUE(compile_script_text(straight, *script, error, nullptr, true));
    int64_t instructions = 0;
    for (size_t p = 0; p < script->instructions().size(); p += 1 + QelOp::operand_count_of(script->instructions()[p]))
      ++instructions;
    script->release();
    CountingInterface ui;
    ui.limit = 1000000;
    instance->set_user_interface_provider(&provide, &ui);
    EXPECT_EQ(run_script_text(straight, instance->scope_chain(), *instance, this_value).code, 0);
    EXPECT_EQ(ui.steps, instructions);
  }
  // (Member reads and writes run a name and the operator "." as one step
  // where they can: a stop between the two leaves the run as the plain
  // instructions would.)
  const QelDescStr source(
      u"var a = 1, b, o = {x: 1}; function f(x) { o.x = x + o.x; return x + a + o.x } b = f(a) + a; a = b; a; b");
  CountingInterface whole;
  whole.limit = 1000000;
  instance->set_user_interface_provider(&provide, &whole);
  QelScriptFailure failure = run_script_text(source, instance->scope_chain(), *instance, this_value);
  EXPECT_EQ(failure.code, 0);
  ASSERT_GT(whole.steps, 20);
  for (int64_t limit = 1; limit < whole.steps; ++limit) {
    CountingInterface ui;
    ui.limit = limit;
    instance->set_user_interface_provider(&provide, &ui);
    failure = run_script_text(source, instance->scope_chain(), *instance, this_value);
    EXPECT_EQ(failure.code, QEL_ERR_CANCELED) << limit;
    EXPECT_EQ(ui.steps, limit);
    EXPECT_EQ(instance->stack().operand_count(), 0);
  }
  instance->set_user_interface_provider(nullptr, nullptr);
  qel_destroy_thread_interpreter();
}

TEST(ScriptEvaluator, CallScriptFunctionFromNative) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  {
    QelVariant this_value;
    this_value.set_object(instance->get_global_object());
    run_script_text(QEL_STR(u"function add(a, b) { return a + b } function bad() { throw 'x' }"),
                    instance->scope_chain(), *instance, this_value);
    QelInterpretStack& stack = instance->stack();
    QelIGCVariant function(stack);
    int32_t code = 0;
    instance->get_global_object()->get_member_value(code, SQelMemberName::from_name(QEL_STR(u"add")), stack, function);
    QelJavaScriptFunction* add = nullptr;
    ASSERT_TRUE(function.get_object_of_class(add));
    stack.push_number(code, 2);
    stack.push_number(code, 3);
    QelIGCVariant result(stack);
    EXPECT_EQ(call_script_function(*add, nullptr, 2, stack, result, false), 0);
    stack.pop(2);
    EXPECT_EQ(text_of(*instance, result), "5");
    instance->get_global_object()->get_member_value(code, SQelMemberName::from_name(QEL_STR(u"bad")), stack, function);
    QelJavaScriptFunction* bad = nullptr;
    ASSERT_TRUE(function.get_object_of_class(bad));
    EXPECT_EQ(call_script_function(*bad, nullptr, 0, stack, result, false), QEL_SCRIPT_EXCEPTION);
    EXPECT_EQ(text_of(*instance, stack.pending_exception()), "x");
    QelSavedError error(stack.make_error(QEL_SCRIPT_EXCEPTION));
    EXPECT_EQ(error.code(), QEL_SCRIPT_EXCEPTION);
    EXPECT_EQ(utf8(error.get_message()), "In JavaScript: Error: exception not handled\nx\n");
    EXPECT_EQ(stack.operand_count(), 0);
  }
  qel_destroy_thread_interpreter();
}

// --- against two other interpreters ----------------------------------------------------------

namespace {

std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "<no pipe>";
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  if (status != 0) output += "<exit " + std::to_string(status) + ">";
  return output;
}

bool have(const char* program) { return std::system((std::string("command -v ") + program + " >/dev/null").c_str()) == 0; }

// Programs without built-ins that print strings and integers.
const char* const kPrograms[] = {
    // closures and recursion
    "function counter() { var n = 0; return function () { n = n + 1; return n } }\n"
    "var c = counter(), d = counter(); c(); c(); print(c(), d());\n"
    "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) } print(fib(12));\n"
    "function ack(m, n) { return m == 0 ? n + 1 : n == 0 ? ack(m - 1, 1) : ack(m - 1, ack(m, n - 1)) }\n"
    "print(ack(2, 3));\n",
    // values thrown through several frames, finally blocks
    "function a(n) { if (n == 0) throw 'bottom ' + n; try { return a(n - 1) } finally { print('unwind', n) } }\n"
    "try { a(3) } catch (e) { print('caught', e) }\n"
    "function r() { try { return 'ret' } finally { print('cleanup') } } print(r());\n"
    "function t() { try { throw 1 } catch (e) { return e + 1 } finally { print('fin') } } print(t());\n",
    // construct of script functions
    "function Point(x, y) { this.x = x; this.y = y }\n"
    "Point.prototype.sum = function () { return this.x + this.y };\n"
    "var p = new Point(3, 4); print(p.sum(), p.constructor === Point);\n"
    "function K() { return 7 } print(typeof new K());\n",
    // labelled loops and switch fall-through
    "outer: for (var i = 0; i < 4; i++) { for (var j = 0; j < 4; j++) {\n"
    "  if (j == 2) continue outer; if (i == 3) break outer; print(i, j) } }\n"
    "function s(x) { var r = ''; switch (x) { case 1: r = r + 'one '; case 2: r = r + 'two '; break;\n"
    "  default: r = r + 'other '; case 3: r = r + 'three' } return r }\n"
    "print(s(1)); print(s(2)); print(s(3)); print(s(9));\n"
    "var k = 0; do { k++; if (k == 2) continue; print('k', k) } while (k < 4);\n",
    // the mends
    "print((function () { return 'iife' })());\n"
    "function f() { return function () { return 'inner' } } print(f()());\n"
    "for (var i = 0; i < 3; i++) { try { if (i == 1) continue; print('body', i) } finally { print('fin', i) } }\n"
    "function g(a) { if (a) return 1\nreturn 2 } print(g(1), g(0));\n"
    "var x = 0 ? 10 : 20, y = 30; print(x, y);\n"
    "var \u00e9t\u00e9 = 5; print(\u00e9t\u00e9);\n",
    // built-ins: eval and literals
    "print(eval('1 + 2'), eval('var q = 4; q * 2'), q, typeof eval('(function () { return 7 })'), eval(5), eval());\n"
    "var x = 'outer'; function f() { var x = 'inner'; return eval('x') } print(f());\n"
    "print([1, [2, 3], , 4].length, [1, 2, 3].join('|'), typeof {a: 1}.a, ({b: [1, 2]}).b[1], 0x1F, 1e3);\n",
    // errors the engine and the built-ins raise
    "var names = [];\n"
    "try { nothing + 1 } catch (e) { names.push(e.name, e instanceof ReferenceError, e instanceof Error) }\n"
    "try { null.x } catch (e) { names.push(e.name, e instanceof TypeError) }\n"
    "try { undefined() } catch (e) { names.push(e.name) }\n"
    "try { (1)() } catch (e) { names.push(e.name) }\n"
    "try { new Array(-1) } catch (e) { names.push(e.name, e instanceof RangeError) }\n"
    "try { [].length = 1.5 } catch (e) { names.push(e.name) }\n"
    "try { decodeURI('%') } catch (e) { names.push(e.name, e instanceof URIError) }\n"
    "try { eval('if (') } catch (e) { names.push(e.name, e instanceof SyntaxError) }\n"
    "try { new Function('return (') } catch (e) { names.push(e.name) }\n"
    "try { (1).toFixed(25) } catch (e) { names.push(e.name) }\n"
    "try { throw new EvalError('m') } catch (e) { names.push(e.name, e.message, e instanceof EvalError) }\n"
    "print(names.join(' '));\n",
    // members read and written inside calls (no handler of their own), keys
    // given as numbers, and the names a call declares
    "function get(o) { return o.x } function put(o, v) { o.x = v; return o.x + o.y }\n"
    "function unknown() { return nothing.x }\n"
    "var names = [];\n"
    "try { get(undefined) } catch (e) { names.push(e.name, e instanceof TypeError) }\n"
    "try { get(null) } catch (e) { names.push(e.name) }\n"
    "try { unknown() } catch (e) { names.push(e.name, e instanceof ReferenceError) }\n"
    "print(names.join(' '), get({x: 'x'}), put({y: 1}, 3), get(5), get('s'), typeof get(get));\n"
    "var o = {}, keys = [0, -0, 1, 1.5, -1, 7.0, 2147483647, 2147483648, 4294967294, 4294967295, 1e21, NaN,\n"
    "  0.5e1, Infinity, -Infinity, '3', '03'];\n"
    "for (var i = 0; i < keys.length; i++) o[keys[i]] = i;\n"
    "var seen = []; for (var k in o) seen.push(k + '=' + o[k]); print(seen.sort().join(' '));\n"
    "print(o['0'], o[0], o['1.5'], o[-1], o['7'], o['2147483647'], o[String(1e21)], o['NaN'], o[3], o['03']);\n"
    "var a = []; a[0] = 'a'; a[1.0] = 'b'; a[3] = 'c'; a['5'] = 'd';\n"
    "print(a.length, a[1], a[3.0], a[5], a[0.5], a[-0], a.join('').length);\n"
    "function locals(p, q) { var r = p + q; r += q; q = r * 2; p++; return [p, q, r, typeof p, typeof s].join() }\n"
    "function shadow(x) { var f = function (x) { return x * 10 }; return f(x + 1) + x }\n"
    "print(locals(1, 2), locals('1', 2), shadow(2));\n",
    // instanceof
    "function A() {} function B() {} B.prototype = new A(); var b = new B();\n"
    "print(b instanceof B, b instanceof A, b instanceof Object, [] instanceof Array, [] instanceof Object,\n"
    "  1 instanceof Number, new Number(1) instanceof Number, function () {} instanceof Function,\n"
    "  Array instanceof Function, Math instanceof Object, new TypeError() instanceof Error,\n"
    "  new Error() instanceof TypeError, A.prototype.isPrototypeOf(b));\n"
    "try { b instanceof b } catch (e) { print(e.name) }\n",
    // sort with and without comparator, and the other array methods
    "print([5, 1, 10, 'b', 'a', 3, 20, undefined, 2].sort().join());\n"
    "print([5, 1, 10, 3, 20, 2].sort(function (x, y) { return x - y }).join());\n"
    "print([5, 1, 10, 3, 20, 2].sort(function (x, y) { return y - x }).join());\n"
    "print(['b', 'B', 'a', 'A', '_', '1'].sort().join());\n"
    "var w = [3, 1, 2]; w.reverse(); print(w.join(), w.concat([9], 8).join(), w.slice(1).join(), w.push(4),\n"
    "  w.pop(), w.shift(), w.unshift(7), w.join());\n"
    "var sp = [1, 2, 3, 4, 5]; print(sp.splice(1, 2, 'x').join(), sp.join());\n",
    // string methods, and the number texts of toFixed, toExponential and toPrecision
    "var s = 'Hello, World';\n"
    "print(s.charAt(4), s.charCodeAt(1), s.indexOf('o'), s.indexOf('o', 5), s.lastIndexOf('o'), s.lastIndexOf('o', 7));\n"
    "print(s.slice(7), s.slice(-5, -1), s.substring(5, 2), s.toUpperCase(), s.toLowerCase(), s.concat('!', 1));\n"
    "print(s.split(', ').join('|'), 'a,b,,c'.split(',').length, 'abc'.split('').join('-'), 'a1b2c'.split(/\\d/).join('|'));\n"
    "print(s.replace('o', '0'), s.replace(/o/g, '0'), 'abc'.replace(/(b)/, '[$1$&]'),\n"
    "  'a-b'.replace(/-/, function (m) { return m + m }), 'abc'.replace(/b/, \"$`$'\"), 'x'.replace(/x/, '$$'));\n"
    "print(s.match(/o/g).length, s.match(/W(or)/)[1], s.match(/W(or)/).index, s.search(/W/), String.fromCharCode(72, 105));\n"
    "print('a,b,c'.split(',', 2).join('|'), 'abc'.substring(2, 0), 'aaa'.lastIndexOf('a', 1), 'ab'.indexOf('', 1),\n"
    "  'abc'.indexOf('c', -3), /b(c)/.exec('abcd').join('|'), /o/g.test(s), 'x'.length);\n"
    "print((1.5).toExponential(1), (123456).toExponential(2), (0.00015).toExponential(1), (5).toExponential(),\n"
    "  (3.14159).toFixed(2), (1e21).toFixed(2), (0).toFixed(2), (-1.5).toFixed(0), (123.456).toPrecision(4),\n"
    "  (0.000123).toPrecision(2), (123456).toPrecision(2));\n",
    // ToInt32 and ToUint32 past 2^63
    "var vs = [1e20, -1e20, 9007199254740994, 18446744073709551616, 4294967296.5, -0.5, NaN, Infinity,\n"
    "  -Infinity, 1e19, -2147483649, 1.7976931348623157e308];\n"
    "var r = []; for (var i = 0; i < vs.length; i++)\n"
    "  r.push((vs[i] | 0) + ' ' + (vs[i] >>> 0) + ' ' + (vs[i] >> 1) + ' ' + (vs[i] << 1) + ' ' + ~vs[i]);\n"
    "print(r.join('; '));\n",
    // Order of evaluation: each call argument is read before the next one
    // runs (a method that changes the object, an assignment, through new),
    // a compound assignment reads its target before its right side runs,
    // and relational operators convert the left operand first (each of the
    // four, with objects logging their valueOf).
    "var re = /o/g; print(re.test('foo'), re.lastIndex); re.lastIndex = 0; print(re.lastIndex, re.test('foo'));\n"
    "var o = {p: 1}; function f(a, b, c) { return [a, b, c].join(); }\n"
    "print(f(o.p, o.p = 7, o.p), f(o['p'], o.p++, o.p), new Array(o.p, o.p += 1, o.p).join());\n"
    "var x = 1; x += (x = 5); var y = 'a'; y += (y = 'b'); var a = [3]; a[0] *= (a[0] = 4);\n"
    "var z = 2; z -= Math.max(z = 10, 1); var w = 1; w <<= (w = 3), w; print(x, y, a[0], z, w);\n"
    "var log = ''; var l = {valueOf: function () { log += 'l'; return 1; }};\n"
    "var r = {valueOf: function () { log += 'r'; return 2; }};\n"
    "print(l > r, l <= r, l < r, l >= r, r > l, log);\n",
    // Sort comparators of every kind: variables and parameters start
    // undefined in every call, closures made in calls keep their own
    // activations, with, catch, nested and recursive sorts, and failures.
    "var glob = this, stale = 0, leak;\n"
    "var a1 = [5, 3, 9, 1, 7, 2, 8, 6, 4, 0, 15, 11, 13, 12, 10, 14, 19, 17, 16, 18];\n"
    "function copy() { return a1.slice(0); }\n"
    "print(copy().sort(function (a, b) { var t; if (t !== undefined) stale++; t = a - b; return t }).join(), stale);\n"
    "print(copy().sort(function (a, b) { var a; return b - a }).join());\n"
    "print(copy().sort(function (a) { return arguments.length == 2 ? a - arguments[1] : 0 }).join());\n"
    "print(copy().sort(function (a, b, c) { if (c !== undefined) stale++; c = 1; return a - b }).join(), stale);\n"
    "var fs = [];\n"
    "copy().sort(function (a, b) { fs.push(function () { return a }); return a - b });\n"
    "var seen = {}, distinct = 0;\n"
    "for (var i = 0; i < fs.length; i++) if (!seen[fs[i]()]) { seen[fs[i]()] = true; distinct++ }\n"
    "print(distinct > 5);\n"
    "print(copy().sort(function (a, b) { with ({d: b - a}) return d }).join());\n"
    "print(copy().sort(function (a, b) { try { throw a - b } catch (a) { return a } }).join());\n"
    "print(copy().sort(function (a, b) { leak = a; return a - b }).join(), typeof leak);\n"
    "function inner(x, y) { return y - x }\n"
    "print(copy().sort(function (a, b) { var t = [b, a].sort(inner); return a === b ? 0 : t[0] === a ? 1 : -1 }).join());\n"
    "function cmp(a, b) { return a < 3 && b < 3 ? cmp(b + 10, a + 10) : a - b }\n"
    "print(copy().sort(cmp).join());\n"
    "var objects = [{k: 3, v: 'c'}, {k: 1, v: 'a'}, {k: 2, v: 'b'}];\n"
    "print(objects.sort(function (x, y) { var d = x.k - y.k; return d }).length, objects[0].v + objects[1].v + objects[2].v);\n"
    "try { copy().sort(function (a, b) { throw new Error('boom ' + typeof a) }) } catch (e) { print(e.message) }\n"
    "try { copy().sort(function (a, b) { return nothing }) } catch (e) { print(e.name) }\n"
    "try { [2, 1].sort(function () { return {valueOf: function () { throw 'v' }} }) } catch (e) { print(e) }\n"
    "print([2, 1].sort(function () { return {valueOf: function () { return -1 }} }).length);\n"
    "print(copy().sort(function (a, b) { return a - b }).join());\n"
    "print(['b', undefined, 'a', 'c'].sort(function (a, b) { return a < b ? -1 : a > b ? 1 : 0 }).join());\n",
    // A comparator's frame kept from call to call: answers that call
    // script code between the calls (valueOf, with a sort of its own),
    // eval part way, falls off the end, returns from try and finally,
    // recursion, the same comparator sorting inside itself, a throw and
    // the comparator used again afterwards.
    "var b1 = [5, 3, 9, 1, 7, 2, 8, 6, 4, 0, 15, 11, 13, 12, 10, 14, 19, 17, 16, 18], calls = 0;\n"
    "function fresh() { return b1.slice(0); }\n"
    "print(fresh().sort(function (a, b) { var t; calls++; if (t === undefined) t = {valueOf: function () {\n"
    "  return [b, a].sort(function (x, y) { return x - y })[0] === a ? -1 : 1 }}; return t }).join(), calls > 0);\n"
    "var evals = 0;\n"
    "print(fresh().sort(function (a, b) { if (++evals == 7) eval('var q = 1'); if (evals > 7 && typeof q != 'undefined') throw 'leaked';\n"
    "  return a - b }).join());\n"
    "print(fresh().sort(function (a, b) { var d = a - b; if (d < 0) return -1; d = d > 0 ? 1 : 0; try { return d } finally { d = 5 } }).join());\n"
    "print(fresh().sort(function (a, b) { var r = a - b; if (r > 100) return 0; if (r) return r; }).join());\n"
    "var deep = function (a, b, n) { if (n === undefined && a > b) return deep(a, b, 3) + 0; return n ? n - 4 + (a - b > 0 ? 2 : 0) : a - b };\n"
    "print(fresh().sort(deep).join(), delete b1.length);\n"
    "var again = function (a, b) { if (a === 0) [3, 2, 1].sort(again); return a - b };\n"
    "print(fresh().sort(again).join());\n"
    "var count = 0, thrower = function (a, b) { if (++count == 30) throw new RangeError('at ' + count); var z; z = z || a - b; return z };\n"
    "try { fresh().sort(thrower) } catch (e) { print(e.name, e.message) }\n"
    "print(fresh().sort(thrower).join(), count > 30);\n"
    "print(fresh().sort(function (a, b) { delete a; return a - b }).join(), [1, 2].sort(function (a, b, c, d) { return d === undefined ? b - a : 0 }).join());\n",
    // Functions that native code calls without a this get the global
    // object: comparators that share an activation and those that do not,
    // replace callbacks, and a function called through call with null.
    "var g = this, seen = '';\n"
    "[2, 1].sort(function () { seen += (this === g) + ' ' + (this == null); return 0 }); print(seen);\n"
    "seen = ''; [3, 1, 2].sort(function (a, b) { seen += arguments.length + (this === g ? 'g' : 'x'); return a - b });\n"
    "print(seen.length > 0, seen.indexOf('x'));\n"
    "[2, 1].sort(function (a, b) { var f = function () { return this }; seen = f() === this; return 0 }); print(seen);\n"
    "print('abc'.replace(/b/, function () { return this === g }), 'aXa'.replace(/a/g, function () { return typeof this }));\n"
    "print('x'.replace('x', function (m) { return this === g ? m + m : 'no' }));\n"
    "print((function () { return this === g }).call(null), (function () { return this === g }).apply(undefined));\n",
    // The main code's declared names read from the global object's nodes:
    // shadowed by with and catch, redeclared by eval and var, written
    // through this, not deletable.
    "var gv = 1, gw = 2; function gf() { return gv }\n"
    "with ({gv: 'w'}) print(gv, gw, gv + gw);\n"
    "try { throw 5 } catch (gv) { print(gv + gw) }\n"
    "print(gv + gw, gf(), typeof gf, gv < gw);\n"
    "eval('var gv = 10'); print(gv * 2);\n"
    "var gv; print(gv);\n"
    "gv = 'str'; print(gv + gw, gv < 'z', this.gv);\n"
    "this.gw = 7; print(gw - 1, delete gv, typeof gv, delete this.gz);\n",
    // A function's declared names read and written through their slots:
    // shadowed by catch and with, changed by eval, repeated, hoisted, past
    // the slots, in loops, switch, for-in and finally, beside arguments.
    "function f(a, b) { var t = a * 10; try { throw t } catch (a) { t = a + b } return t + a }\n"
    "function g(p, q, r, s, u) { u = p + q; with ({p: 'w'}) r = p; return [p, r, u, typeof s, typeof u].join() }\n"
    "function h(x) { var y = x + 1; eval('var y = y * 2; x = 5'); return [x, y, delete y, delete x].join() }\n"
    "function k(n) { if (n <= 1) return 1; var m = n - 1; return n * k(m) }\n"
    "function d(a, a) { var a; return a }\n"
    "function e(x) { function x() { return 'inner' } var x; return typeof x }\n"
    "function c(start) { var n = start; return function (step) { var n2 = n + step; n = n2; return n2 } }\n"
    "function lp(n) { var s = 0, i; for (i = 0; i < n; i++) { if (i == 3) continue; s = s + i * 2 } do { s -= 1 } while (s > 40); return s }\n"
    "function sw(v) { var r = 'none'; switch (v) { case 1: r = 'one'; break; case 2: r = 'two'; default: r = r + '!' } return r }\n"
    "function fi(o) { var key, list = ''; for (key in o) list = list + key; return list }\n"
    "function hoist() { var before = typeof later; later = 3; var later; return before + later }\n"
    "function fin(x) { var r = 0; try { r = x + 1; return r } finally { r = 99; x = r } }\n"
    "function args(a, b) { var c = a + b; return [arguments.length, arguments[0], c].join() }\n"
    "function many(a, b, c, d, e) { var f = a + e, g2 = f * 2; return g2 - b - c - d }\n"
    "function nested(a) { function inner(a) { return a * 3 } var b = inner(a + 1); return a + b }\n"
    "function cmp(a, b) { return a - b }\n"
    "function self() { return this === glob }\n"
    "var glob = this, counter = c(10);\n"
    "print(f(1, 2), g(1, 2), h(3), k(5), d(1, 2), e(0), counter(1), counter(2));\n"
    "print(lp(10), sw(1), sw(2), sw(3), fi({x: 1, y: 2}), hoist(), fin(1), args(1, 2), args(1, 2, 3));\n"
    "print(many(1, 2, 3, 4, 5), nested(2), [5, 1, 4].sort(cmp).join(), self());\n",
    // An expression statement's value is read where it stands: a member
    // or name changed by a later statement that gives no value leaves the
    // result as it was read.
    "var x = 1, o = {m: 3};\n"
    "print(eval('x; var y = (x = 2)'), eval('o.m; var z = (o.m = 4)'), eval('o[\"m\"]; var w = (o.m = 5)'),"
    " eval('1, x; var q = (x = 7)'));\n"
    "print(eval('for (var i = 0; i < 2; i++) o.m; var u = (o.m = 6)'), eval('if (x) o.m; else 0; var t = (o.m = 8)'));\n",
    // Stores into own members of plain objects, written in place: globals,
    // a plain object's member before and after its deletion, a read-only
    // member, inherited members shadowed, elements and this.
    "var g = 1, o = {a: 1}, a = [1, 2]; g = 2; g += 3; o.a = 5; o.a += 1; o.b = o.a;\n"
    "delete o.a; o.a = 7; Math.PI = 4; a[1] = 9; a.length = 1; this.g = this.g * 2;\n"
    "function F() {} F.prototype.p = 1; var i = new F(); i.p = 3;\n"
    "print(g, o.a, o.b, Math.PI > 3, a.join(), a.length, i.p, F.prototype.p);\n",
    // Assignments, compound assignments, ++ and -- written in place to
    // globals, plain objects' members and declared names' slots, their
    // values used, beside the cases the general path keeps: texts, values
    // that convert, missing members, an inherited member, a member base
    // read from a slot or a member.
    "var n = 1, s = 'a', o = {x: 2, inner: {v: 1}}, r = [];\n"
    "r.push(n += 2, n -= 0.5, n *= 4, n /= 5, n %= 1.5, s += 1, s += n, o.x += o.x, o.x = o.x);\n"
    "r.push(n++, n, ++n, n--, --n, o.x++, --o.x, o.y++, o.y, o.z += 1, o.inner.v += 3, o.inner.v);\n"
    "var t = '5'; t++; var u = '5'; u += 1; var w = null; w += 2; var q = true; q--;\n"
    "function P() {} P.prototype.k = 10; var p = new P(); p.k += 1;\n"
    "function f(a, b) { var c = 1, d = {m: 'x'}; a += b; b = a * 2; c++; --c; c *= a; d.m += c; return [a, b, c, d.m, a++ + ++b].join() }\n"
    "print(r.join(), t, u, w, q, p.k, P.prototype.k, f(1, 2), f('1', 2), n, o.x);\n",
    // Array elements read and written in place beside what the general
    // path keeps: holes, indexes past the length, the length itself (also
    // by a computed name), elements that convert, push's results.
    "var a = [4, 1, , 3], k = 'length', r = [];\n"
    "r.push(a[2] + 1, a[1] < a[0], a[0] > a[3], a[9] + 1, a[k] - 1, a.length * 2);\n"
    "a[0] += 5; a[1]++; --a[3]; a[2] = 'x'; a[6] = 1; a[k] = 5; r.push(a.join('-'), a.length, a[6]);\n"
    "var b = ['2', {valueOf: function () { return 9 }}]; r.push(b[0] * b[1], b[1] > b[0], b[0] + b[0]);\n"
    "var c = []; for (var i = 0; i < 5; i++) r.push(c.push(i * i)); r.push(c.join(), c.length);\n"
    "print(r.join());\n",
    // Remainders of whole numbers (the integer division's) beside the
    // general ones: dividends past 2^53 and around 2^63, negative
    // operands, zero remainders with the dividend's sign, fractions.
    "var r = [], s = 12345; for (var i = 0; i < 5; i++) { s = (s * 1103515245 + 12345) % 2147483648; r.push(s); }\n"
    "r.push(-7 % 3, 7 % -3, -7 % -3, 1 / (-6 % 3), 1 / (6 % -3), 1 / (-0 % 5), 9007199254740994 % 10, -1e18 % 7);\n"
    "r.push(9223372036854774784 % 1000, -9223372036854774784 % 999, 9223372036854775807 % 1000, 1e19 % 7, 2e20 % -3);\n"
    "r.push(5.5 % 2, -5.5 % 2, 4 % 0.5, 7 % 2.5, 3 % 4, -3 % 4, 2147483648 % 2147483647);\n"
    "print(r.join());\n",
    // "[" with an index read in place (from 0 to 2^31-1) beside the keys
    // that take the general path: fractions, negative numbers, texts,
    // indexes past the range, inherited and missing elements, members of
    // plain objects and functions, arguments.
    "var a = [10, 20, , 40], o = {0: 'z', 1.5: 'f', '-1': 'm'}, n = [[1, 2], [3, 4]], r = [];\n"
    "function F() {} F.prototype[1] = 'p'; var i = new F(); F[0] = 'fn';\n"
    "function g(x, k) { var b = [x, x + 1]; return b[k] + arguments[0] + (arguments[5] === undefined) }\n"
    "r.push(a[0], a[1.5], a[-1], a['1'], a[2], a[3.0], a[4], a[2147483647], a[2147483648], a[0.5 + 0.5]);\n"
    "r.push(o[0], o[1.5], o[-1], o[1], n[1][0], n[0][1] + n[1][1], i[1], i[0], F[0], g(5, 1), g(5, 0.5));\n"
    "a[1.5] = 'h'; a[-1] = 'n'; a[5] = 6; r.push(a[1.5], a[-1], a.length, a[5], typeof a[4]);\n"
    "print(r.join());\n",
    // Native functions called at once where they are read without running
    // code (methods inherited from plain prototypes and arrays, own members,
    // globals) beside the general path: this, a method of the wrong class,
    // a missing one, call, eval, methods of primitive values.
    "var a = [3, 1, 2], o = {a: 1}, r = [];\n"
    "function P() {} P.prototype = {m: Array.prototype.join, length: 2, 0: 'x', 1: 'y'}; var p = new P();\n"
    "o.f = Array.prototype.join; o.length = 2; o[0] = 1; o[1] = 2; o.t = Date.prototype.getTime;\n"
    "r.push(a.sort().join('-'), a.concat([4]).length, o.hasOwnProperty('a'), o.hasOwnProperty('toString'), o.f(':'), p.m('+'));\n"
    "r.push(parseInt('12'), Math.max(1, 5, 3), String(7), a.push(9), a.length, Array.prototype.push.call(o, 3), o.length, o[2]);\n"
    "try { o.t() } catch (e) { r.push(e.name) }\n"
    "try { o.missing() } catch (e) { r.push(e.name) }\n"
    "r.push(eval('1 + 1'), 'abc'.charAt(1), (5).toString(2), [1, [2, 3]].toString());\n"
    "print(r.join());\n",
};

}  // namespace

TEST(ScriptEvaluator, OutputEqualsOtherInterpreters) {
  const std::string runner = BIVANE_SCRIPT_RUN;
  std::vector<const char*> peers;
  for (const char* peer : {"duk", "mujs"})
    if (have(peer)) peers.push_back(peer);
  if (peers.empty()) GTEST_SKIP() << "neither duk nor mujs is installed";
  int index = 0;
  for (const char* program : kPrograms) {
    const std::string path = ::testing::TempDir() + "script_peer_" + std::to_string(index++) + ".js";
    {
      std::ofstream file(path, std::ios::binary);
      file << program;
    }
    // The run writes the compiled script, reads it back and runs the copy.
    const std::string ours = run_command(runner + " --write " + path + ".vqit " + path);
    for (const char* peer : peers) EXPECT_EQ(run_command(std::string(peer) + " " + path), ours) << peer << "\n" << program;
    std::remove(path.c_str());
    std::remove((path + ".vqit").c_str());
  }
  // Arguments aliasing: duk aliases as this engine does; mujs does not.
  if (have("duk")) {
    const std::string path = ::testing::TempDir() + "script_peer_arguments.js";
    {
      std::ofstream file(path, std::ios::binary);
      file << "function f(a, b) { arguments[0] = 7; b = 8; return a + ' ' + arguments[1] + ' ' + arguments.length }\n"
              "function g(a, b) { a += 2; b++; arguments[1] *= 3; return [a, arguments[0], b, arguments[1]].join() }\n"
              "print(f(1, 2, 3), g(1, 2));\n";
    }
    EXPECT_EQ(run_command(runner + " " + path), run_command("duk " + path));
    std::remove(path.c_str());
  }
}

TEST(ScriptEvaluator, NamedFunctionEntry) {
  // With a function name the text is that function's body, run by a call.
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  {
    QelVariant this_value;
    this_value.set_object(instance->get_global_object());
    QelIGCVariant result(instance->stack());
    const QelDescStr name = QEL_STR(u"body");
    QelScriptFailure failure = run_script_text(QEL_STR(u"var x = 6; return x * 7"), instance->scope_chain(), *instance,
                                               this_value, &name, &result);
    EXPECT_EQ(failure.code, 0);
    EXPECT_EQ(text_of(*instance, result), "42");
    failure = run_script_text(QEL_STR(u"return 1"), instance->scope_chain(), *instance, this_value);
    EXPECT_EQ(failure.code, QEL_SCRIPT_EXCEPTION);  // return outside a function: a SyntaxError
    EXPECT_EQ(instance->stack().operand_count(), 0);
  }
  qel_destroy_thread_interpreter();
}

// The stack dump of an error shows each argument in a bounded text: a huge
// sparse array, a long array and a long string cost no more than short
// ones, and ordinary arguments keep their form.
TEST(ScriptEvaluator, StackDumpStaysBounded) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Row {
    const char16_t* argument;
    std::string shown;
  };
  const Row rows[] = {
      {u"a", "f(" + std::string(64, ',') + ellipsis + ")"},  // holes only
      {u"b", "f(0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24" + ellipsis + ")"},
      {u"'x' + s", "f('x" + std::string(62, 'y') + ellipsis + ")"},
      {u"[1, 'two', [3, [4, [5, [6]]]], null, {}]", "f(1,two,3,4,5,6,,[object Object])"},
      {u"c", "f(" + ellipsis + ")"},  // an array that holds itself
      {u"e", "f(" + std::string(64, ',') + ellipsis + ")"},  // 40^7 empty arrays, nested
      {u"[[], [1], c, [[c]]]", "f(,1," + ellipsis + "," + ellipsis + ")"},
      {u"2.5, 'it\\'s', true", "f(2.5,'it\\'s',true)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(utf8(QelDescStr(row.argument)));
    std::u16string source =
        u"var a = []; a[4e9] = 1; var b = []; for (var i = 0; i < 1000; i++) b[i] = i;\n"
        u"var s = 'y'; while (s.length < 1e6) s += s; var c = [1]; c[0] = c;\n"
        u"var e = []; for (var d = 0; d < 8; d++) { var l = []; for (var j = 0; j < 40; j++) l[j] = e; e = l }\n"
        u"function f() { return nothing }\n"
        u"try { f(";
    source += row.argument;
    source += u") } catch (e) { print(e.stack_dump) }";
    ScriptOutcome o = run_script_for_test(source);
    ASSERT_EQ(o.code, 0) << o.message;
    const size_t at = o.output.find("function f(");
    ASSERT_NE(at, std::string::npos) << o.output;
    const std::string line = o.output.substr(at, o.output.find('\n', at) - at);
    EXPECT_LT(line.size(), 120u) << line;
    EXPECT_EQ(line.substr(0, line.find(" : line: ")), "function " + row.shown);
  }
}

// Repeated appends grow a string in linear time, whatever holds the
// pieces on the way: the texts equal those built without appends.
TEST(ScriptEvaluator, StringAppendsAreLinear) {
  const auto start = std::chrono::steady_clock::now();
  ScriptOutcome o = run_script_for_test(
      u"var s = '', t = 'q', u = '';\n"
      u"for (var i = 0; i < 200000; i++) s += String.fromCharCode(97 + i % 26);\n"
      u"var k = 0; for (var j = 0; j < 200000; j += 9973) if (s.charCodeAt(j) != 97 + j % 26) k++;\n"
      u"print(s.length, k, s.substring(199990), s.slice(26, 30));\n"
      // Two results grown from one shared start keep apart.
      u"for (var m = 0; m < 200; m++) t = t + 'r';\n"
      u"var x = t + 'left', y = t + 'right', z = t; z += 'x'; x += '!';\n"
      u"print(x.slice(195), y.slice(195), z.slice(195), t.length, (t + t).length);\n"
      // Appending a string to itself and to a copy held elsewhere.
      u"for (var n = 0; n < 14; n++) u += u + n;\n"
      u"var held = u; u += 'END'; print(u.length, held.length, u.slice(-6), held.slice(-3));");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(o.code, 0) << o.message;
  EXPECT_EQ(o.output,
            "200000 0 yzabcdefgh abcd\n"
            "rrrrrrleft! rrrrrrright rrrrrrx 201 402\n"
            "16401 16398 213END 213\n");
  // Copying the whole text per append took minutes here; the loop itself
  // costs a few seconds in the sanitized build on a loaded machine.
  EXPECT_LT(seconds, 20.0);
}

// A host's own scope above the global object (not the variable object)
// lets the main code read its members, while the main code's declarations
// go to the global object.
TEST(ScriptEvaluator, MainCodeDeclaresInTheVariableObjectUnderAHostScope) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  ASSERT_NE(instance, nullptr);
  {
    QelIGCVariant host(instance->stack());
    auto* scope = new QelInterpretObject(instance->runtime());
    host.set_object(scope);
    int32_t code = 0;
    QelVariant value;
    value.assign_double(5);
    scope->define_member(code, SQelMemberName::from_text(QEL_STR(u"hosted")), value, 0);
    instance->scope_chain().push(code, scope, false);
    ASSERT_EQ(code, 0);
    QelVariant this_value;
    this_value.set_object(instance->get_global_object());
    QelIGCVariant result(instance->stack());
    ASSERT_EQ(run_script_text(QEL_STR(u"var declared = hosted + 1; function f() { return declared; } f()"),
                              instance->scope_chain(), *instance, this_value, nullptr, &result)
                  .code,
              0);
    EXPECT_EQ(text_of(*instance, result), "6");
    const SQelMemberName declared = SQelMemberName::from_text(QEL_STR(u"declared"));
    EXPECT_TRUE(instance->get_global_object()->has_member(declared, instance->stack(), true));
    EXPECT_FALSE(scope->has_member(declared, instance->stack(), true));
    EXPECT_FALSE(scope->has_member(SQelMemberName::from_text(QEL_STR(u"f")), instance->stack(), true));
    instance->scope_chain().pop(code);
  }
  qel_destroy_thread_interpreter();
}
