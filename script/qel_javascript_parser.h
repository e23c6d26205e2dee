#pragma once
// The compiler's parser: one pass over the tokens of the scanner, driven by
// an explicit stack of grammar rules (no syntax tree, no recursion on the C++
// stack). Each rule step emits instruction words into the compiled script at
// once; forward jumps go through labels resolved when the text is complete.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "script/qel_interpret_text.h"
#include "script/qel_script_scanner.h"

// The size of the rule stack the parser accepts (28 bytes a rule, so about
// 15 MB at most); deeper nesting fails with QEL_ERR_NO_MEMORY, as when the stack cannot
// grow. Parentheses, brackets and expression operands take three rules a
// level, blocks one: over 170,000 levels of any of them compile.
inline constexpr size_t QEL_COMPILER_MAX_RULES = size_t(1) << 19;

namespace QelJavaScript {

// Rule kinds of the parser's stack (21 has no handler).
enum : int32_t {
  rule_program = 0,
  rule_single_statement = 1,
  rule_var = 2,
  rule_function_declaration = 3,
  rule_while = 4,
  rule_do = 5,
  rule_if = 6,
  rule_for = 7,
  rule_for_in = 8,
  rule_return = 9,
  rule_throw = 10,
  rule_continue = 11,
  rule_break = 12,
  rule_switch = 13,
  rule_case = 14,
  rule_default = 15,
  rule_expression_statement = 16,
  rule_try = 17,
  rule_with = 18,
  rule_labelled = 19,
  rule_block = 20,
  rule_expression = 22,  // expression start, and a unary prefix operator (operand = its kind)
  rule_postfix = 23,
  rule_binary = 24,
  rule_conditional = 25,
  rule_suffix = 26,  // operand = "." (24), "[" (26) or "(" (28)
  rule_operand = 27,  // operand 71: the constructor expression of new
  rule_parenthesised = 28,
  rule_new = 29,
  rule_function_expression = 30,
  rule_object_literal = 31,
  rule_array_literal = 32,
  rule_regexp_literal = 33,
  rule_arguments = 34,  // operand = 28 (call) or 71 (construct)
  rule_kind_count = 35,
};

// One rule of the stack: its kind, an operand, four label slots (-1 when not
// in use) and the step, advanced by the rule itself and by one each time a
// rule above it is popped.
struct SParsingState {
  int32_t rule;
  int32_t operand;
  int32_t label[4];
  int32_t step;
};

// The jump targets of a loop, switch or labelled statement: its names (the
// empty name for an unlabelled loop or switch), its continue and break
// labels (-1 when unset) and the index of the rule that owns it.
struct SLabelledStatement {
  std::vector<std::u16string> names;
  int32_t continue_label = -1;
  int32_t break_label = -1;
  int32_t owner = -1;
};

// A keyword that starts a statement: the rule it pushes, whether the
// completion value is reset before it (outside functions), and the
// statement-permission bits one of which it needs (0: always allowed).
struct SStatementKeyword {
  int32_t keyword;
  int32_t rule;
  bool reset;
  int32_t permission_bits;
};
inline constexpr int32_t statement_keyword_count = 15;
extern const SStatementKeyword statement_keywords[statement_keyword_count];
// The row of a token kind, null when the token starts no statement.
const SStatementKeyword* find_statement_keyword(int32_t token_kind);

// Whether the parser has a handler for a rule kind, and its name ("" for
// kinds without one).
bool has_rule_handler(int32_t kind);
const char* rule_kind_name(int32_t kind);

}  // namespace QelJavaScript

class QelJavaScriptParser {
 public:
  // Over UTF-16 source text (kept by the caller while the parser lives).
  // permissions: the statement-permission mask.
  QelJavaScriptParser(const char16_t* text, size_t length, QelInterpretText& target, QelSyntaxErrorInfo& error,
                      int32_t permissions);
  QelJavaScriptParser(const QelJavaScriptParser&) = delete;
  QelJavaScriptParser& operator=(const QelJavaScriptParser&) = delete;

  // Runs the rule stack over the tokens until it is empty or an error is
  // set, then fills the error record. True on success.
  bool parse();

  // False (and QEL_ERR_NO_MEMORY) when the stack cannot grow. Loops, switches and
  // labelled statements also push their label record.
  bool push_rule(int32_t kind, int32_t operand, int32_t step);
  void pop_rule();
  size_t rule_count() const noexcept { return m_rules.size(); }

  // A function scope puts the label records aside; with declare the name
  // is declared as a function whose body starts here.
  void begin_function_scope(bool declare, const std::u16string& name);
  void end_function_scope();
  void close_function_scopes();
  int32_t error_code() const noexcept { return m_error; }

 private:
  struct SToken {
    int32_t kind = 0;
    std::u16string text;
    double number = 0;
    bool newline_before = false;
    bool inserted = false;  // a semicolon put in by semicolon insertion
    size_t end = 0;         // scanner position after the token
  };

  // --- tokens ---
  bool next_token();
  bool restricted_position(int32_t kind) const;
  bool prepare_token();
  void count_lines(const std::u16string& comment);
  void consume();
  void consume_as_semicolon();
  void set_error(int32_t code, int32_t expected = 0);
  int32_t token_column() const noexcept;
  bool expect(int32_t kind);
  bool take(int32_t kind);
  void fill_error();

  // --- the rules ---
  void run_step();
  QelJavaScript::SParsingState& rule(size_t index) { return m_rules[index]; }
  void finish_rule(const QelJavaScript::SParsingState& state);
  void statement_step(size_t i);
  void dispatch_statement(size_t i);
  void operand_position();
  bool continues_expression(size_t i, int32_t min_precedence, bool equal_binds);
  void push_operator(int32_t kind);
  void fold_binary(size_t i);
  bool has_no_effects_after(int32_t position) const;
  void operand_step(size_t i);
  void suffix_step(size_t i);
  void new_step(size_t i);
  void function_step(size_t i);
  void begin_function_body(size_t i);
  void object_step(size_t i);
  void array_step(size_t i);
  void regexp_step(size_t i);
  void arguments_step(size_t i);
  void drop_argument_reads(size_t first);
  void var_step(size_t i);
  void for_step(size_t i);
  void for_in_step(size_t i);
  void switch_step(size_t i);
  void case_step(size_t i);
  void try_step(size_t i);
  void try_finally(size_t i);
  void jump_statement(size_t i, bool is_continue);
  void close_loop(size_t i, int32_t back);
  bool ends_restricted() const;
  bool is_proper_declaration(size_t i) const;
  void declare(int32_t kind, const std::u16string& name);

  // --- emitting ---
  void op(uint32_t opcode);
  void op1(uint32_t opcode, uint32_t a);
  void op2(uint32_t opcode, uint32_t a, uint32_t b);
  void emit_line_marker();
  void emit_operator(int32_t code);
  // An operator read at an earlier line, emitted once the token after its
  // operand arrived: it runs under its own line (and so does the second
  // operator, when one is given, emitted just after it).
  void emit_operator_of_line(int32_t code, int32_t line, int32_t then = 0);
  void emit_call(int32_t code, int32_t count);
  int32_t name_index(const std::u16string& text);
  void emit_name(const std::u16string& text);
  void emit_resolved_name(const std::u16string& text);
  void emit_string(const std::u16string& text);
  void emit_integer(int32_t value);
  void emit_real(double value);
  void jump(uint32_t opcode, int32_t label);
  void bind(int32_t label);
  int32_t new_label();

  QelJavaScriptScanner m_scanner;
  size_t m_text_length;  // the end of text is reached at this position
  int32_t m_line = 1;
  size_t m_line_start = 0;
  int32_t m_token_line = 1;  // the line before the current token's line terminators
  SToken m_token;
  SToken m_saved;
  bool m_has_saved = false;
  bool m_end_delivered = false;
  bool m_consumed = false;
  std::vector<QelJavaScript::SParsingState> m_rules;
  std::vector<QelJavaScript::SLabelledStatement> m_labels;
  std::vector<std::vector<QelJavaScript::SLabelledStatement>> m_function_scopes;
  QelInterpretText& m_target;
  QelSyntaxErrorInfo& m_error_info;
  int32_t m_error = 0;
  int32_t m_expected = 0;
  int32_t m_found = 0;
  int32_t m_error_line = 0;
  int32_t m_error_column = 0;
  int32_t m_previous = 0;
  int32_t m_permissions;
  // Texts carried from one token to the next: the identifier an operand
  // read (emitted once the next token shows it is no label), the label of
  // a labelled statement, break or continue, the catch variable, and what
  // the last var list left for a for-in statement.
  std::u16string m_pending_name;
  std::u16string m_label_name;
  std::u16string m_catch_name;
  std::u16string m_var_name;
  int32_t m_var_count = 0;
  bool m_var_initialised = false;
  // What the expression completed last is: a value (0), a name or member
  // access (1) or a call (3), parenthesised or not. Only a name or member
  // access is read before the right operand of a two-operand operator
  // runs. A target that is no reference is refused when the code runs.
  int32_t m_shape = 0;
  // The positions of the argument reads of the calls being parsed.
  std::vector<int32_t> m_argument_reads;
};
