// The parser's rule stack: its tables, the internal errors of states that
// source text cannot reach, deep nesting, the code of the statements and
// the grammar decisions taken on the stack (precedence, the comma, labels,
// semicolon insertion).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "script/qel_javascript_parser.h"
#include "script/qel_script_errors.h"
#include "script_run_util.h"
#include "script_test_util.h"

namespace {

using namespace QelJavaScript;

// Folds a run into one string to compare: the printed output, or "<code> message" when the run
// failed. On failure the text printed before it is dropped, so a row that expects output shows the
// error in the mismatch.
std::string out(const std::u16string& source) {
  ScriptOutcome o = run_script_for_test(source);
  if (o.code) return "<" + std::to_string(o.code) + "> " + o.message;
  return o.output;
}

// Compiles without running and returns the error record, whose code is 0 on success. The default
// permissions of -1 have all bits set. A non-null function_name compiles the text as the body of a
// function instead of top-level code, and a non-null code receives the listing.
QelSyntaxErrorInfo compile_error(const std::u16string& source, int32_t permissions = -1,
                                 const QelDescStr* function_name = nullptr, std::string* code = nullptr) {
  auto* script = new QelInterpretText(nullptr);
  script->add_reference();
  QelSyntaxErrorInfo error;
  compile_script_text(QelDescStr(source.data(), static_cast<int64_t>(source.size())), *script, error, function_name,
                      true, permissions);
  // Has to come before the release below, which gives up the only reference taken here.
  if (code) *code = script->disassemble(true);  // the compiler's own instructions, as stored
  script->release();
  return error;
}

// A source that does not compile yields "error N" instead of a listing, so the comparison fails
// with the code in view.
std::string disassembly(const std::u16string& source) {
  std::string code;
  QelSyntaxErrorInfo error = compile_error(source, -1, nullptr, &code);
  return error.code ? "error " + std::to_string(error.code) : code;
}

// Runs the parser over a text with a hand-made rule on top of the program.
int32_t parse_with_rule(int32_t kind, int32_t operand, int32_t step) {
  auto* script = new QelInterpretText(nullptr);
  script->add_reference();
  QelSyntaxErrorInfo error;
  const std::u16string text = u"x";
  int32_t code = 0;
  {
    // The inner block ends the parser's life before the script it was built on is released.
    QelJavaScriptParser parser(text.data(), text.size(), *script, error, -1);
    EXPECT_TRUE(parser.push_rule(rule_program, 0, 0));  // at 1 once the rule above is popped
    // Pushed last, so it lies on top and parse() meets it before the program rule.
    EXPECT_TRUE(parser.push_rule(kind, operand, step));
    parser.parse();
    parser.close_function_scopes();
    // Read after both calls, so an error recorded by either of them counts.
    code = error.code;
  }
  script->release();
  return code;
}

}  // namespace

TEST(ScriptParser, RuleKinds) {
  // Seven 32-bit fields without padding; adding a field to the state breaks this check.
  EXPECT_EQ(sizeof(SParsingState), 7 * sizeof(int32_t));
  const struct {
    int32_t kind;
    const char* name;
  } rows[] = {
      {rule_program, "program"},     {rule_single_statement, "single statement"},
      {rule_for_in, "for-in"},       {rule_labelled, "labelled statement"},
      {rule_block, "block"},         {21, ""},
      {rule_expression, "expression"}, {rule_operand, "operand"},
      {rule_arguments, "argument list"}, {35, ""},
      {-1, ""},
  };
  for (const auto& row : rows) {
    EXPECT_STREQ(rule_kind_name(row.kind), row.name) << row.kind;
    // An empty name stands for a kind without a handler: 21 is a gap inside the range, 35 lies
    // just past the last kind, and -1 below the first.
    EXPECT_EQ(has_rule_handler(row.kind), *row.name != 0) << row.kind;
  }
  // Every kind 0 to 34 but 21 has a handler; its numbers are the stack's.
  for (int32_t kind = 0; kind < rule_kind_count; ++kind) EXPECT_EQ(has_rule_handler(kind), kind != 21) << kind;
  // Together with rule_expression below, this pins the numbering: a kind inserted before either
  // one shifts it and fails here.
  EXPECT_EQ(rule_arguments, 34);
  EXPECT_EQ(rule_expression, 22);
}

TEST(ScriptParser, StatementKeywords) {
  namespace K = QelKeyword;
  struct Row {
    int32_t keyword;
    int32_t rule;
    bool reset;
    int32_t bits;
    // Null for a statement that needs something around it, such as a loop, a switch or a function;
    // for those rows just the table entry is checked.
    const char16_t* alone;  // the statement by itself at the top level
  };
  const Row rows[] = {
      {K::break_, rule_break, false, 1, nullptr},
      {K::switch_, rule_switch, true, 1, u"switch (0) {}"},
      {K::case_, rule_case, false, 1, nullptr},
      {K::default_, rule_default, false, 1, nullptr},
      {K::return_, rule_return, false, 1, nullptr},
      {K::throw_, rule_throw, false, 1, u"throw 1"},
      {K::try_, rule_try, false, 1, u"try {} finally {}"},
      {K::continue_, rule_continue, false, 1, nullptr},
      {K::while_, rule_while, true, 1, u"while (0) ;"},
      {K::do_, rule_do, true, 1, u"do ; while (0)"},
      {K::if_, rule_if, true, 1, u"if (0) ;"},
      {K::function_, rule_function_declaration, false, 2, u"function f() {}"},
      {K::var_, rule_var, false, 0, u"var v = 1"},
      {K::with_, rule_with, true, 0, u"with (0) ;"},
      {K::for_, rule_for, true, 1, u"for (;;) ;"},
  };
  ASSERT_EQ(statement_keyword_count, 15);
  for (const Row& row : rows) {
    // A keyword's token number is its own number added to keyword_base, and the table is searched
    // by token.
    const SStatementKeyword* found = find_statement_keyword(int32_t{QelToken::keyword_base} + row.keyword);
    ASSERT_NE(found, nullptr) << row.keyword;
    EXPECT_EQ(found->rule, row.rule);
    EXPECT_EQ(found->reset, row.reset);
    EXPECT_EQ(found->permission_bits, row.bits);
    if (!row.alone) continue;
    SCOPED_TRACE(utf8(QelDescStr(row.alone)));
    // The completion value is reset before the statement outside functions.
    std::string code;
    // The statement is compiled and never run, so the endless "for (;;) ;" does no harm here.
    ASSERT_EQ(compile_error(row.alone, -1, nullptr, &code).code, 0);
    // rfind with position 0 can match only at the very start, which makes this a prefix test: the
    // reset has to be the first instruction.
    EXPECT_EQ(code.rfind("0: 7\n", 0) == 0, row.reset);
    const QelDescStr name = QEL_STR(u"body");
    ASSERT_EQ(compile_error(row.alone, -1, &name, &code).code, 0);
    // Inside a function body the reset may not appear at any position, whatever the row says.
    EXPECT_EQ(code.find(": 7\n"), std::string::npos);
    // Without its permission bits the statement is refused; bits 0 always pass.
    EXPECT_EQ(compile_error(row.alone, 3 & ~row.bits).code, row.bits ? QEL_ERR_NOT_SUPPORTED : 0);
  }
  EXPECT_EQ(find_statement_keyword(int32_t{QelToken::keyword_base} + int32_t{K::else_}), nullptr);
  EXPECT_EQ(find_statement_keyword(QelToken::identifier), nullptr);
  EXPECT_EQ(compile_error(u"while (1) break", QEL_STATEMENT_FUNCTION).code, QEL_ERR_NOT_SUPPORTED);
  // A function expression needs the permission of declarations too.
  EXPECT_EQ(compile_error(u"f = function () {}", QEL_STATEMENT_CONTROL).code, QEL_ERR_NOT_SUPPORTED);
}

TEST(ScriptParser, InternalErrorsOfHandMadeRules) {
  // 21 is the gap in the numbering and 99 lies past its end; both are reported the same way.
  EXPECT_EQ(parse_with_rule(21, 0, 1), QEL_SCRIPT_NOT_IMPLEMENTED);
  EXPECT_EQ(parse_with_rule(99, 0, 1), QEL_SCRIPT_NOT_IMPLEMENTED);
  // The comma is no suffix operator, so the rule has a handler but an operand it cannot use. The
  // three checks after this one use valid kinds with steps they do not have.
  EXPECT_EQ(parse_with_rule(rule_suffix, QelToken::comma, 1), QEL_SCRIPT_BAD_RULE);
  EXPECT_EQ(parse_with_rule(rule_parenthesised, 0, 7), QEL_SCRIPT_BAD_RULE_STEP);
  EXPECT_EQ(parse_with_rule(rule_for, 0, 9), QEL_SCRIPT_BAD_RULE_STEP);
  EXPECT_EQ(parse_with_rule(rule_program, 0, 5), QEL_SCRIPT_BAD_RULE_STEP);
  // Only the program rule lies beneath, so the case finds no switch to belong to.
  EXPECT_EQ(parse_with_rule(rule_case, 0, 1), QEL_SCRIPT_CASE_OUTSIDE_SWITCH);
  // A well-formed rule on the stack: an expression statement of x.
  EXPECT_EQ(parse_with_rule(rule_expression_statement, 0, 1), 0);
}

TEST(ScriptParser, DeepNestingUsesNoMachineStack) {
  const size_t n = 100000;
  // Repeats open and close around inner: nested(2, u"(", u"6", u")") gives "((6))". An empty close
  // suits prefix operators.
  auto nested = [](size_t depth, const std::u16string& open, const std::u16string& inner,
                   const std::u16string& close) {
    std::u16string text;
    for (size_t k = 0; k < depth; ++k) text += open;
    text += inner;
    for (size_t k = 0; k < depth; ++k) text += close;
    return text;
  };
  EXPECT_EQ(out(u"print(" + nested(n, u"(", u"6", u")") + u")"), "6\n");
  EXPECT_EQ(out(nested(n, u"{", u"print(7)", u"}")), "7\n");
  // The blank in "- " keeps two minus signs from being read as "--". An even number of negations,
  // 100,000, gives 1 back; an odd number of "!", 100,001, turns 0 into true.
  EXPECT_EQ(out(u"print(" + nested(n, u"- ", u"1", u"") + u", " + nested(n + 1, u"!", u"0", u"") + u")"), "1 true\n");
  // 100,000 array literals compile; each level stores its inner array.
  {
    QelSyntaxErrorInfo error;
    QelInterpretText* script = compile_for_test(u"a = " + nested(n, u"[", u"1", u"]"), error);
    EXPECT_EQ(error.code, 0);
    size_t stores = 0;
    const std::vector<uint32_t>& words = script->instructions();
    // An instruction takes one word plus its operands, so the step has to add the operand count;
    // otherwise operands would be read as opcodes.
    for (size_t p = 0; p < words.size(); p += 1 + QelOp::operand_count_of(words[p]))
      if (QelOp::opcode_of(words[p]) == QelOp::swap) ++stores;
    // One swap for each array with its single element; the outer assignment to a adds none.
    EXPECT_EQ(stores, n);
    script->release();
  }
  // An array literal compiles to "new Array", so the script supplies that constructor itself. Each
  // turn of the loop strips one level; after 1000 turns a is 7, which is no instance of Array, and
  // the loop ends.
  EXPECT_EQ(out(u"function Array() {} var a = " + nested(1000, u"[", u"7", u"]") +
                u"; var d = 0; while (a instanceof Array) { a = a[0]; d++ } print(d, a)"),
            "1000 7\n");
  // Past the rule stack's size: a clean QEL_ERR_NO_MEMORY.
  EXPECT_EQ(compile_error(nested(200000, u"(", u"1", u")")).code, QEL_ERR_NO_MEMORY);
  // The blocks alone number as many as the limit, and the program rule needs a place beneath them.
  EXPECT_EQ(compile_error(nested(QEL_COMPILER_MAX_RULES, u"{", u"", u"}")).code, QEL_ERR_NO_MEMORY);
  EXPECT_EQ(compile_error(nested(200000, u"[", u"", u"]")).code, QEL_ERR_NO_MEMORY);
}

TEST(ScriptParser, StatementCode) {
  struct Row {
    const char16_t* source;
    // The whole listing, one instruction a line, as "position: opcode operands". Positions count
    // words, so "5: 3 =" is followed by 7.
    const char* code;
  };
  // Jump operands are positions in the same listing, so an instruction that grows moves the
  // targets after it. In the for row, 17 leaves for 34, just past the end, when the test fails; 19
  // skips the increment to the body at 30; the continue there jumps to the increment at 21, and 28
  // returns to the test at 10. In the array row the stored indexes are 0 and 2, and the two
  // elisions bring the length to 4.
  const Row rows[] = {
      // An initializer is assigned and discarded; b alone emits nothing.
      {u"var a = 1, b", "0: 12 \"a\"\n2: 4\n3: 10 1\n5: 3 =\n7: 6 0\n"},
      {u"for (var k in o) x",
       "0: 7\n1: 12 \"k\"\n3: 4\n4: 24 31 1\n7: 12 \"o\"\n9: 4\n10: 25\n11: 14 2\n13: 26\n14: 3 =\n16: 10 0\n"
       "18: 3 void\n20: 3 !==\n22: 29 31\n24: 12 \"x\"\n26: 4\n27: 6 1\n29: 27 11\n"},
      {u"switch (x) { case 1: y; default: z }",
       "0: 7\n1: 24 33 0\n4: 12 \"x\"\n6: 4\n7: 27 11\n9: 27 19\n11: 10 1\n13: 14 1\n15: 3 !==\n17: 30 31\n"
       "19: 12 \"y\"\n21: 4\n22: 6 1\n24: 12 \"z\"\n26: 4\n27: 6 1\n29: 27 33\n31: 27 24\n"},
      {u"try { a } catch (e) { b } finally { c }",
       "0: 17 13 21 0 27\n5: 12 \"a\"\n7: 4\n8: 6 1\n10: 18\n11: 27 21\n13: 19 \"e\"\n15: 12 \"b\"\n17: 4\n18: 6 1\n"
       "20: 20\n21: 12 \"c\"\n23: 4\n24: 6 1\n26: 22\n"},
      // Elisions advance the index; trailing ones set the length.
      {u"[1, , 2, ,]",
       "0: 12 \"Array\"\n2: 4\n3: 3 new 0\n6: 10 1\n8: 14 1\n10: 10 0\n12: 3 [\n14: 16 0 1\n17: 3 =\n19: 6 0\n"
       "21: 10 2\n23: 14 1\n25: 10 2\n27: 3 [\n29: 16 0 1\n32: 3 =\n34: 6 0\n36: 14 0\n38: 12 \"length\"\n40: 3 [\n"
       "42: 10 4\n44: 3 =\n46: 6 0\n48: 6 1\n"},
      // continue goes to the increment.
      {u"for (i = 0; i < 2; i++) continue",
       "0: 7\n1: 12 \"i\"\n3: 4\n4: 10 0\n6: 3 =\n8: 6 0\n10: 12 \"i\"\n12: 4\n13: 10 2\n15: 3 <\n17: 29 34\n"
       "19: 27 30\n21: 12 \"i\"\n23: 4\n24: 3 ++ (postfix)\n26: 6 0\n28: 27 10\n30: 27 21\n32: 27 21\n"},
      {u"new F(1).g(a, b)",
       "0: 12 \"F\"\n2: 4\n3: 10 1\n5: 3 new 1\n8: 12 \"g\"\n10: 3 .\n12: 12 \"a\"\n14: 4\n15: 12 \"b\"\n17: 4\n"
       "18: 3 ( 2\n21: 6 1\n"},
      {u"new new A().B()", "0: 12 \"A\"\n2: 4\n3: 3 new 0\n6: 12 \"B\"\n8: 3 .\n10: 3 new 0\n13: 6 1\n"},
      {u"l: do break l; while (a)", "0: 7\n1: 27 8\n3: 12 \"a\"\n5: 4\n6: 30 1\n"},
      {u"f = function g(p) { return p }",
       "0: 12 \"f\"\n2: 4\n3: 15 0 \"g\"\n6: 27 13\n8: 12 \"p\"\n10: 4\n11: 1 1\n13: 3 =\n15: 6 1\n"},
      // Operators fold by precedence; assignment is right-associative.
      {u"a = b = -c * d + e",
       "0: 12 \"a\"\n2: 4\n3: 12 \"b\"\n5: 4\n6: 12 \"c\"\n8: 4\n9: 3 - (neg)\n11: 12 \"d\"\n13: 4\n14: 3 *\n"
       "16: 12 \"e\"\n18: 4\n19: 3 + (add)\n21: 3 =\n23: 3 =\n25: 6 1\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(disassembly(row.source), row.code) << utf8(QelDescStr(row.source));
}

TEST(ScriptParser, GrammarOnTheStack) {
  struct Row {
    const char16_t* source;
    const char* output;
  };
  // Each output tells the right grouping from a wrong one. In 1 | 2 ^ 3 & 4, the & gives 0, the ^
  // 2 and the | 3. In a += b *= 3 the right side goes first: b becomes 6, then a 7. In the do
  // loop, continue still reaches the test, so only 2 is left out of "134". In the row with new F()
  // and a function expression, both line breaks before ++n end the statement, so n goes from 1 to
  // 3.
  const Row rows[] = {
      {u"print(1 + 2 * 3 - 4 / 2, (1 + 2) * 3, 2 - 1 - 1, -2 * -3, 2 * 3 % 4)", "5 9 0 6 2\n"},
      {u"print(1 < 2 == true, 1 | 2 ^ 3 & 4, 1 << 2 + 1, 0 || 2 && 3, typeof 1 + 1)", "true 3 8 3 number1\n"},
      {u"print(true ? 1 : 0 ? 2 : 3, false ? 1 : 0 ? 2 : 3, 0 ? 1 : 2 + 3)", "1 3 5\n"},
      {u"var a = 1, b = 2; a += b *= 3; print(a, b); a = b = 4; print(a, b)", "7 6\n4 4\n"},
      // A comma ends an argument, an element or a then part; in parentheses it is an operator.
      {u"function f() { return arguments.length } print(f(1, 2), f((1, 2)), f(), f(0 ? 1 : 2, 3))", "2 1 0 2\n"},
      {u"var s = 0; for (var i = 0, j = 10; i < j; i++, j--) s++; print(s)", "5\n"},
      // Labels: nested labels name the loop; a block label takes break.
      {u"var i; a: b: for (i = 0; i < 3; i++) { for (;;) { continue a } } print(i)", "3\n"},
      {u"l: { print(1); break l; print(2) } print(3)", "1\n3\n"},
      {u"var i = 0, s = ''; do { i++; if (i == 2) continue; s += i } while (i < 4); print(s)", "134\n"},
      {u"function O() { this.v = 5 } with (new O()) print(v)", "5\n"},
      {u"function A() { this.B = function () { this.c = 4 } } print(new new A().B().c)", "4\n"},
      // Semicolon insertion before "++" after any complete operand.
      {u"function F() {} var n = 1; var o = new F()\n++n; var f = function () {}\n++n\nprint(n)", "3\n"},
      {u"var x = 1\nvar y = 2\nprint(x + y)", "3\n"},
      {u"var k = 0; for (var p in 5) k++; print(k, p)", "0 undefined\n"},
      {u"try { eval('return 1') } catch (e) { print(e.name + ': ' + e.message) }",
       "SyntaxError: Cannot use 'return' out of a function happened at line: 1 of file test.js, col:6 near return\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(out(row.source), row.output) << utf8(QelDescStr(row.source));
}

TEST(ScriptParser, SyntaxErrors) {
  struct Row {
    const char16_t* source;
    int32_t code;
    // Counted from 1 within the line and taken at the last character of the offending token:
    // "until" in "do x; until (y)" covers 7 to 11 and gives 11. At the end of the text it is the
    // last character read.
    int32_t column;
    const char* near;
    // Filled only in the rows with code 2019, where one particular token was required; the other
    // codes leave it empty.
    const char* expected;
  };
  // Rows with code 0 have to compile. In "continue\nl" the line break ends the statement, so l is
  // an expression of its own and not a label to look for.
  const Row rows[] = {
      {u"f(a,)", 2018, 5, ")", ""},
      {u"function f(a,) {}", 2019, 14, ")", "identifier"},
      {u"function (a) {}", 2019, 10, "(", "identifier"},
      {u"function f() x", 2019, 14, "identifier", "{"},
      {u"for (var x = 1 in o) ;", 2018, 17, "in", ""},
      {u"x.", 2019, 2, "(no token)", "identifier"},
      {u"a[1", 2019, 3, "(no token)", "]"},
      {u"(1", 2019, 2, "(no token)", ")"},
      {u"x = {a 1}", 2019, 8, "decimal number", ":"},
      {u"x = {a: 1 b: 2}", 2019, 11, "identifier", "}"},
      {u"x = {if: 1}", 2018, 7, "if", ""},
      {u"[1 2]", 2019, 4, "decimal number", "]"},
      {u"do x; until (y)", 2019, 11, "identifier", "while"},
      {u"while (1) { continue\nl }", 0, 0, "", ""},
      {u"x = y\n++", 2018, 2, "(no token)", ""},
      {u"a: b: c", 0, 0, "", ""},
      {u"if (a) case 1:", 2029, 11, "case", ""},
      {u"switch (a) { case 1 }", 2019, 21, "}", ":"},
      {u"var 1", 2019, 5, "decimal number", "identifier"},
      {u"try {} catch e {}", 2019, 14, "identifier", "("},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(utf8(QelDescStr(row.source)));
    QelSyntaxErrorInfo error = compile_error(row.source);
    EXPECT_EQ(error.code, row.code);
    // A row that compiles has no position or tokens to compare.
    if (!row.code) continue;
    EXPECT_EQ(error.column, row.column);
    EXPECT_EQ(utf8(error.near), row.near);
    EXPECT_EQ(utf8(error.expected), row.expected);
  }
}
