/*
 * Turns JavaScript source into instruction words in one pass, without a syntax tree. An explicit
 * stack of rule states stands in for recursion: parse() fetches a token and run_step() hands it to
 * the topmost rule until a step consumes it. A step emits code, pushes a rule for a nested
 * construct or pops its own, and popping advances the step of the rule below, which thereby knows
 * where to resume. Jumps go through labels kept in the four slots of a state, and m_shape tells
 * the enclosing rule whether the last operand left a reference or a value. The first error stops
 * the loop and is copied to the caller's error record at the end.
 */
#include "script/qel_javascript_parser.h"

#include <cmath>
#include <new>

#include "foundation/core/qel_error_codes.h"
#include "script/qel_number_text.h"
#include "script/qel_script_compiler.h"
#include "script/qel_script_errors.h"

using namespace QelJavaScript;
using namespace QelToken;

namespace {

namespace K = QelKeyword;

// Keyword tokens have kinds offset by keyword_base, so a keyword code must pass through here
// before it is compared with a token kind. It is constexpr because the results serve as case
// labels.
constexpr int32_t kw(int32_t code) { return keyword_base + code; }

// Indexed by rule kind, so the order must follow the rule numbers. Entry 21 is empty because that
// number has no handler.
const char* const kRuleNames[rule_kind_count] = {
    "program",        "single statement", "var",           "function declaration", "while",
    "do",             "if",               "for",           "for-in",               "return",
    "throw",          "continue",         "break",         "switch",               "case",
    "default",        "expression statement", "try",       "with",                 "labelled statement",
    "block",          "",                 "expression",    "postfix operator",     "two-operand operator",
    "conditional",    "operand suffix",   "operand",       "parenthesised expression", "new",
    "function expression", "object literal", "array literal", "regular expression literal", "argument list",
};

// Precedence of the operators that continue an expression after an operand
// (higher binds tighter); -1 for any other token.
int32_t precedence(int32_t kind) {
  // The levels are compared with each other, but 0 and 1 are also tested by value, as the comma
  // and as the assignments. Renumbering those two would break right_associative, push_operator,
  // fold_binary and the else part of a conditional.
  switch (kind) {
    case comma: return 0;
    case assign_op: case sub_assign: case add_assign: case mod_assign: case div_assign: case mul_assign:
    case and_assign: case or_assign: case ushr_assign: case shr_assign: case shl_assign: case xor_assign:
      return 1;
    case question: return 2;
    case logical_or: return 3;
    case logical_and: return 4;
    case bit_or: return 5;
    case bit_xor: return 6;
    case bit_and: return 7;
    case equal_op: case not_equal: case strict_equal_op: case strict_not_equal: return 10;
    case less: case greater: case less_equal: case greater_equal: case in: case instanceof: return 11;
    case shl: case shr: case ushr: return 12;
    case add: case subtract: return 13;
    case mul: case divide: case mod: return 14;
    default: return -1;
  }
}

// Decides ties in level. In "a = b = c" the second "=" meets the first at level 1 and nests inside
// it, so c is stored in b before a gets the result.
bool right_associative(int32_t kind) { return precedence(kind) == 1 || kind == question; }

// The unary operator a token stands for where an operand must start (0: none).
int32_t unary_operator(int32_t kind) {
  // "-" and "+" get operator codes of their own because their token kinds already stand for
  // subtraction and addition. The other prefix operators use the token kind as the operator code.
  switch (kind) {
    case subtract: return negate;
    case add: return plus;
    case pre_decrement: case pre_increment: case bit_not: case logical_not: case typeof_: case delete_:
    case literal_string: case void_:
      return kind;
    default: return 0;
  }
}

// The rules that pass the "in" restriction on to expression rules pushed above them. Parentheses,
// suffixes, arguments and literals are left out, so an expression inside them starts without the
// restriction.
bool is_expression_rule(int32_t kind) {
  return kind == rule_expression || kind == rule_postfix || kind == rule_binary || kind == rule_conditional ||
         kind == rule_operand;
}

// push_rule adds a record to m_labels for these kinds and finish_rule takes one off, so both must
// ask the same question. A for rule may turn into a for-in rule half-way; the records stay
// balanced because both kinds are listed.
bool owns_label_record(int32_t kind) {
  return kind == rule_while || kind == rule_do || kind == rule_for || kind == rule_for_in || kind == rule_switch ||
         kind == rule_labelled;
}

QelDescStr units(const std::u16string& text) { return QelDescStr(text.data(), static_cast<int64_t>(text.size())); }

// Label slot 3 of the expression rules: "in" ends the expression (the first
// clause of a for statement, outside any parenthesis, bracket or literal).
constexpr int kNoInSlot = 3;
// Label slot 3 of blocks: the block stands directly in the program or a
// function body, maybe inside plain blocks (its function declarations are
// proper ones).
constexpr int kProperSlot = 3;

// Label slot 1 of operator rules: the line of the operator's token.
constexpr int kLineSlot = 1;
// Label slot 1 of operands: its shape (kValue, kMember, kCall), or
// kParenthesised for what the inner expression left.
constexpr int kReferenceSlot = 1;
// kMember covers plain names as well as "a.b" and "a[b]": the code so far has left a reference
// whose value is still to be read. push_operator and arguments_step emit a read for this shape and
// for no other.
constexpr int32_t kValue = 0, kMember = 1, kParenthesised = 2, kCall = 3;
// Label slot 0 of two-operand operators: the position of the instruction
// that reads the left operand before the right one runs (-1: none).
constexpr int kReadSlot = 0;
// Label slot 1 of argument lists: where its reads start in the list of
// argument reads.
constexpr int kArgumentReadsSlot = 1;

// Statements that end with ";" (or what stands for it: "}", the end of
// text, a line break).
bool needs_terminator(int32_t rule) {
  // The do statement is here because it ends with the ")" of its condition. Statements that end
  // with a nested statement or a "}" are left out, since what they contain has its own end.
  return rule == rule_expression_statement || rule == rule_var || rule == rule_do || rule == rule_return ||
         rule == rule_throw || rule == rule_continue || rule == rule_break;
}

// Block operands.
constexpr int32_t kPlainBlock = 0, kSwitchBody = 1, kBodyBlock = 2;

// Steps of the function rules (3 and 30).
enum : int32_t {
  // pop_rule adds one to the step, so kFunctionDone must directly follow kFunctionBody: the body
  // block is pushed at 6 and its end resumes the function rule at 7.
  kFunctionName = 1, kFunctionOpen = 2, kFirstParameter = 3, kAfterParameter = 4, kNextParameter = 5,
  kFunctionBody = 6, kFunctionDone = 7,
};

}  // namespace

// --- tables ------------------------------------------------------------------------------------

const SStatementKeyword QelJavaScript::statement_keywords[statement_keyword_count] = {
    {K::break_, rule_break, false, 1},    {K::switch_, rule_switch, true, 1},
    {K::case_, rule_case, false, 1},      {K::default_, rule_default, false, 1},
    {K::return_, rule_return, false, 1},  {K::throw_, rule_throw, false, 1},
    {K::try_, rule_try, false, 1},        {K::continue_, rule_continue, false, 1},
    {K::while_, rule_while, true, 1},     {K::do_, rule_do, true, 1},
    {K::if_, rule_if, true, 1},           {K::function_, rule_function_declaration, false, 2},
    {K::var_, rule_var, false, 0},        {K::with_, rule_with, true, 0},
    {K::for_, rule_for, true, 1},
};

// Null means that the token starts no keyword statement; dispatch_statement then takes it as the
// start of an expression statement.
const SStatementKeyword* QelJavaScript::find_statement_keyword(int32_t token_kind) {
  for (const SStatementKeyword& row : statement_keywords)
    if (kw(row.keyword) == token_kind) return &row;
  return nullptr;
}

// Kind 21 is a gap in the numbering, so a range check alone would let it through.
bool QelJavaScript::has_rule_handler(int32_t kind) { return kind >= 0 && kind < rule_kind_count && kind != 21; }

// A kind outside the table gives an empty string instead of reading past the array.
const char* QelJavaScript::rule_kind_name(int32_t kind) {
  return kind >= 0 && kind < rule_kind_count ? kRuleNames[kind] : "";
}

// --- the parser --------------------------------------------------------------------------------

QelJavaScriptParser::QelJavaScriptParser(const char16_t* text, size_t length, QelInterpretText& target,
                                         QelSyntaxErrorInfo& error, int32_t permissions)
    : m_text_length(length), m_target(target), m_error_info(error), m_permissions(permissions) {
  m_scanner.bind(text, m_text_length);
}

// Puts a new state on top and prepares what depends on the rules below it: the "in" restriction,
// whether a block may hold proper function declarations, and the record for break and continue. It
// answers false with the error set when the stack is full, so a caller that goes on to fill in the
// new state's labels must test the result first.
bool QelJavaScriptParser::push_rule(int32_t kind, int32_t operand, int32_t step) {
  // The limit bounds how deeply a script can nest. Going past it is reported as lack of memory.
  if (m_rules.size() >= QEL_COMPILER_MAX_RULES) {
    set_error(QEL_ERR_NO_MEMORY);
    return false;
  }
  // Slots start at -1 for "not set". Later steps rely on this, for instance to see whether a
  // switch already has a default or whether an argument list has begun to count.
  SParsingState state{kind, operand, {-1, -1, -1, -1}, step};
  const SParsingState* parent = m_rules.empty() ? nullptr : &m_rules.back();
  if (is_expression_rule(kind) && parent) {
    // Step 2 of a for rule is its first clause, and a var rule with operand 1 is the var list of a
    // for. In "for (x in o)" the expression therefore stops after x and leaves the "in" to
    // for_step.
    if ((parent->rule == rule_for && parent->step == 2) || (parent->rule == rule_var && parent->operand == 1))
      state.label[kNoInSlot] = 1;
    else if (is_expression_rule(parent->rule))
      state.label[kNoInSlot] = parent->label[kNoInSlot];
  }
  if (kind == rule_block) {
    // A function in "{ function f() {} }" at program level counts as proper. In "if (a) { function
    // f() {} }" the block's parent is a single statement, so the slot stays -1 and the function
    // becomes a variable assigned where it stands.
    const bool proper = operand == kBodyBlock ||
                        (operand == kPlainBlock && parent &&
                         (parent->rule == rule_program ||
                          (parent->rule == rule_block && parent->label[kProperSlot] == 1)));
    state.label[kProperSlot] = proper ? 1 : -1;
  }
  if (owns_label_record(kind)) {
    SLabelledStatement record;
    // The state is pushed further down, so the present size is the index it will have.
    record.owner = static_cast<int32_t>(m_rules.size());
    // A loop or switch that is the statement of a labelled statement (or a
    // labelled statement in one) carries the names of that statement too.
    const size_t n = m_rules.size();
    // For "a: b: while (x) ..." the record of b takes over a, and the loop takes over both. That
    // is how "continue a" finds the loop, which has a continue label, while the labelled statement
    // has none.
    if (n >= 2 && m_rules[n - 1].rule == rule_single_statement && m_rules[n - 2].rule == rule_labelled &&
        !m_labels.empty())
      record.names = m_labels.back().names;
    // A loop or switch adds the empty name, which is what a break or continue without a label
    // looks for. A labelled statement adds its label alone, so a plain break passes over it.
    record.names.push_back(kind == rule_labelled ? m_label_name : std::u16string());
    // The same label goes into slot 0 of the state, and every rule that owns a record binds slot 0
    // where its statement ends.
    record.break_label = new_label();
    state.label[0] = record.break_label;
    m_labels.push_back(std::move(record));
  }
  m_rules.push_back(state);
  return true;
}

// The state is finished while still on the stack, because finish_rule looks at the rule beneath
// it. Adding one to the parent's step works like a return address: a parent that wants to resume
// elsewhere sets its step beforehand, one less than the step it wants.
void QelJavaScriptParser::pop_rule() {
  const SParsingState state = m_rules.back();
  finish_rule(state);
  m_rules.pop_back();
  if (!m_rules.empty()) ++m_rules.back().step;
}

void QelJavaScriptParser::finish_rule(const SParsingState& state) {
  if (owns_label_record(state.rule)) {
    if (!m_labels.empty()) m_labels.pop_back();
    return;
  }
  switch (state.rule) {
    case rule_var:
      // The var rule is about to vanish, so its count and initialiser flag are handed over in
      // members, which for_step reads when it meets "in". The flag tells of the last declaration,
      // which is enough there because more than one is refused first.
      m_var_count = state.label[0];
      m_var_initialised = state.label[1] == 1;
      break;
    case rule_block:
      // The "}" of a function body ends the function there.
      if (state.operand == kBodyBlock && m_rules.size() >= 2) {
        // The function rule lies directly below the block, and its slot 0 is the label that
        // begin_function_body jumps to. Binding it after the end of the function lets the
        // surrounding code continue behind the body.
        end_function_scope();
        bind(m_rules[m_rules.size() - 2].label[0]);
      }
      break;
    default:
      break;
  }
}

// Puts the labels of the enclosing code aside, so that a break inside a function cannot reach a
// loop around it. The depth of this stack also tells dispatch_statement whether a return is
// allowed.
void QelJavaScriptParser::begin_function_scope(bool declare_name, const std::u16string& name) {
  if (declare_name) {
    declare(2, name);
    m_target.mark_function_body();
  }
  m_function_scopes.push_back(std::move(m_labels));
  m_labels.clear();
}

// The counterpart of begin_function_scope: ends the function in the target and brings back the
// labels of the code around it. With no scope open it does nothing.
void QelJavaScriptParser::end_function_scope() {
  if (m_function_scopes.empty()) return;
  m_target.end_function();
  m_labels = std::move(m_function_scopes.back());
  m_function_scopes.pop_back();
}

void QelJavaScriptParser::close_function_scopes() {
  while (!m_function_scopes.empty()) end_function_scope();
}

// The kinds used here are 0 for a parameter, 1 for a variable and 2 for a function.
void QelJavaScriptParser::declare(int32_t kind, const std::u16string& name) {
  m_target.add_declaration(kind, name_index(name));
}

// --- tokens ------------------------------------------------------------------------------------

void QelJavaScriptParser::set_error(int32_t code, int32_t expected) {
  // The first error wins; later failures on the way out must not replace the one that tells where
  // parsing stopped.
  if (m_error) return;
  m_error = code;
  m_expected = expected;
  // An inserted semicolon names the token that followed the line break.
  m_found = m_token.inserted ? m_saved.kind : m_token.kind;
  m_error_line = m_line;
  m_error_column = token_column();
}

// Measured from the start of the line to the end of the token: a token that ends at offset 25 on a
// line that starts at 20 gives 5. When the line start already lies past the token, the result is 0
// instead of a negative number.
int32_t QelJavaScriptParser::token_column() const noexcept {
  return static_cast<int32_t>(m_token.end >= m_line_start ? m_token.end - m_line_start : 0);
}

// Leaves the caller's record untouched when parsing succeeded. The expected token stays empty for
// errors that do not name one.
void QelJavaScriptParser::fill_error() {
  if (!m_error) return;
  m_error_info.code = m_error;
  m_error_info.line = m_error_line;
  m_error_info.column = m_error_column;
  m_error_info.near = token_name(m_found);
  m_error_info.expected = m_expected ? token_name(m_expected) : QelDescStr();
}

// Tells the running code which source line the following instructions belong to. It has to be
// emitted again whenever m_line changes.
void QelJavaScriptParser::emit_line_marker() {
  m_target.emit_opcode(QelOp::word(QelOp::line, 1));
  m_target.emit_word(static_cast<uint32_t>(m_line));
}

// Keeps the line number right across a block comment, which arrives as a single token. One marker
// for the last line is enough, as no code lies between the lines of the comment.
void QelJavaScriptParser::count_lines(const std::u16string& comment) {
  int32_t lines = 0;
  size_t after = 0;
  for (size_t i = 0; i < comment.size(); ++i) {
    if (!is_script_line_terminator(comment[i])) continue;
    // A carriage return followed by a line feed is one line break, so the second character is
    // skipped before counting goes on.
    if (comment[i] == 13 && i + 1 < comment.size() && comment[i + 1] == 10) ++i;
    ++lines;
    after = i + 1;
  }
  if (!lines) return;
  m_line += lines;
  // Relies on the comment's text ending at the scanner's position. With position 50, a text of 12
  // characters and the last line starting at index 7 of it, the line starts at 50 - 12 + 7 = 45.
  m_line_start = m_scanner.position() - comment.size() + after;
  emit_line_marker();
}

// Answers for the token about to be delivered by looking at the rule on top of the stack, which
// still shows what the previous token left unfinished.
bool QelJavaScriptParser::restricted_position(int32_t kind) const {
  if (m_rules.empty()) return false;
  const SParsingState& top = m_rules.back();
  // Step 1 means that the keyword was the token just consumed, so a line break here directly
  // follows return, throw, continue or break.
  if (top.step == 1 && (top.rule == rule_return || top.rule == rule_throw || top.rule == rule_continue ||
                        top.rule == rule_break))
    return true;
  // From here on "++" and "--" alone matter. Where an operand must still start they are prefix
  // operators and a line break before them means nothing, so the states listed are those in which
  // an operand has already begun or ended.
  if (kind != pre_decrement && kind != pre_increment) return false;
  // An operand has just been read.
  return (top.rule == rule_operand && top.step >= 2) || top.rule == rule_postfix ||
         (top.rule == rule_new && top.step == 3) ||
         (top.rule == rule_function_expression && top.step == kFunctionDone);
}

// Delivers the next meaningful token in m_token. Line breaks and block comments are swallowed
// here, but they advance the line count, emit markers and show up as newline_before. False means
// that an error has been set.
bool QelJavaScriptParser::next_token() {
  // The token held back behind an inserted semicolon comes out without a second look at restricted
  // positions, which would hold it back again. It keeps newline_before, so the statement it starts
  // is accepted.
  if (m_has_saved) {
    m_token = std::move(m_saved);
    m_saved = SToken();
    m_has_saved = false;
    return true;
  }
  SToken token;
  m_token_line = m_line;
  for (;;) {
    int32_t kind = none;
    const int32_t result = m_scanner.scan(kind, token.text);
    token.end = m_scanner.position();
    if (result != 0) {
      // The failed token is stored before the error is set, because set_error takes the kind and
      // the column from m_token.
      m_token = std::move(token);
      m_token.kind = none;
      set_error(QEL_SCRIPT_INVALID_TOKEN);
      return false;
    }
    if (kind == line_terminator) {
      ++m_line;
      m_line_start = m_scanner.position();
      emit_line_marker();
      continue;
    }
    if (kind == block_comment) {
      count_lines(token.text);
      continue;
    }
    if (kind == end_of_text) {
      // The end of the text is handed out once, as a token that can close the program. A rule that
      // asks for yet another token after it gets the premature-end error.
      if (m_end_delivered) {
        m_token = std::move(token);
        m_token.kind = end_of_text;
        set_error(QEL_SCRIPT_PREMATURE_END);
        return false;
      }
      m_end_delivered = true;
    }
    token.kind = kind;
    break;
  }
  // A line terminator lies between the previous token and this one.
  token.newline_before = m_line != m_token_line;
  // Restricted productions: a line break after return, throw, break or
  // continue, or between an operand and "++" or "--", ends the statement.
  if (token.newline_before && restricted_position(token.kind)) {
    // The real token waits while a semicolon takes its place: "return", a line break and "x" are
    // read as "return; x". The column is copied from the waiting token so that an error points at
    // it.
    m_saved = std::move(token);
    m_has_saved = true;
    m_token = SToken();
    m_token.kind = semicolon;
    m_token.inserted = true;
    m_token.newline_before = true;
    m_token.end = m_saved.end;
    return true;
  }
  m_token = std::move(token);
  return true;
}

// Gives the raw token its final kind and value before a rule sees it: names may become keywords,
// numbers get their value, and strings lose their quotes and escapes. Rules can thus compare kinds
// without looking at the text again.
bool QelJavaScriptParser::prepare_token() {
  SToken& token = m_token;
  switch (token.kind) {
    case identifier: {
      // The lookup uses the text as written, before escapes are decoded. A keyword spelled with an
      // escape therefore stays an identifier.
      const int32_t code = lookup_script_keyword(token.text.data(), token.text.size());
      if (code > 0) {
        token.kind = keyword_token_kind(code);
      } else if (token.text.find(u'\\') != std::u16string::npos) {
        std::u16string decoded;
        decode_script_escapes(token.text, decoded);
        // An escape cannot put into a name a character that no name holds.
        for (size_t k = 0; k < decoded.size(); ++k) {
          if (k == 0 ? !is_identifier_start(decoded[k]) : !is_identifier_part(decoded[k])) {
            set_error(QEL_SCRIPT_INVALID_TOKEN);
            return false;
          }
        }
        token.text = std::move(decoded);
      }
      return true;
    }
    case decimal_number:
    case octal_number:
    case hexadecimal_number: {
      double value = 0;
      if (!parse_number_literal(units(token.text), -1, value, false)) {
        set_error(QEL_SCRIPT_NUMBER_TOO_LARGE);
        return false;
      }
      token.number = value;
      // Octal and hexadecimal literals end here too, so later steps meet two number kinds only.
      // 0x10 becomes decimal_number with the value 16; 3000000000 exceeds the 32-bit range and
      // becomes real_number.
      token.kind = value >= -2147483648.0 && value <= 2147483647.0 && value == std::floor(value) ? decimal_number
                                                                                                  : real_number;
      return true;
    }
    case real_number: {
      // A literal scanned as real keeps that kind even when its value is whole, as with 1.0.
      double value = 0;
      if (!parse_decimal_number(units(token.text), false, value)) {
        set_error(QEL_SCRIPT_NUMBER_TOO_LARGE);
        return false;
      }
      token.number = value;
      return true;
    }
    case string: {
      std::u16string decoded;
      int32_t code = 0;
      if (!decode_string_literal(token.text, decoded, code)) {
        set_error(code);
        return false;
      }
      token.text = std::move(decoded);
      return true;
    }
    default:
      return true;
  }
}

// Marks the token as used, which ends the inner loop of parse(). The token itself stays readable
// until the next one is fetched, and its kind is kept for the check between statements.
void QelJavaScriptParser::consume() {
  m_consumed = true;
  m_previous = m_token.kind;
}

// The ":" of a case or default label counts as ";": the next statement
// starts cleanly.
void QelJavaScriptParser::consume_as_semicolon() {
  consume();
  m_previous = semicolon;
}

// Checks without consuming, so a step can still emit code or change its state before it consumes
// the token. take() does both at once.
bool QelJavaScriptParser::expect(int32_t kind) {
  if (m_token.kind == kind) return true;
  set_error(QEL_SCRIPT_EXPECTED_TOKEN, kind);
  return false;
}

bool QelJavaScriptParser::take(int32_t kind) {
  if (!expect(kind)) return false;
  consume();
  return true;
}

// The end of a loop: the jump back, then its break label.
void QelJavaScriptParser::close_loop(size_t i, int32_t back) {
  // The jump must come before the label: a break then lands behind the loop instead of on the jump
  // that repeats it.
  jump(QelOp::jump, back);
  bind(m_rules[i].label[0]);
  pop_rule();
}

// Works until the stack is empty or an error is set. A start rule must already be on the stack;
// with an empty one the loop does not run at all. An allocation failure while parsing is turned
// into an ordinary error code.
bool QelJavaScriptParser::parse() {
  try {
    while (!m_error && !m_rules.empty()) {
      if (!next_token() || !prepare_token()) break;
      // One token can drive many steps. The ";" after "x = a + b * c" closes the operand, folds
      // "*", then "+", then "=", and ends the expression statement before something consumes it. A
      // step that does not consume must therefore push, pop or move on, or this loop would not
      // end.
      m_consumed = false;
      while (!m_consumed && !m_error && !m_rules.empty()) run_step();
    }
  } catch (const std::bad_alloc&) {
    set_error(QEL_ERR_NO_MEMORY);
  }
  fill_error();
  return m_error == 0;
}

// --- emitting ----------------------------------------------------------------------------------

void QelJavaScriptParser::op(uint32_t opcode) { m_target.emit_opcode(QelOp::word(opcode, 0)); }
// The opcode word carries the number of operand words behind it. has_no_effects_after walks the
// code by that number, so it must match what is emitted.
void QelJavaScriptParser::op1(uint32_t opcode, uint32_t a) {
  m_target.emit_opcode(QelOp::word(opcode, 1));
  m_target.emit_word(a);
}
void QelJavaScriptParser::op2(uint32_t opcode, uint32_t a, uint32_t b) {
  m_target.emit_opcode(QelOp::word(opcode, 2));
  m_target.emit_word(a);
  m_target.emit_word(b);
}
void QelJavaScriptParser::emit_operator(int32_t code) { op1(QelOp::operator_, static_cast<uint32_t>(code)); }
void QelJavaScriptParser::emit_operator_of_line(int32_t code, int32_t line, int32_t then) {
  if (line <= 0 || line == m_line) {
    emit_operator(code);
    if (then) emit_operator(then);
    return;
  }
  // The marker of the current line emitted just before becomes the
  // operator's (a jump to it runs the operator next anyway).
  if (m_target.last_was_line_marker()) {
    // Reusing the marker saves a second one directly behind it.
    m_target.set_last_line(static_cast<uint32_t>(line));
  } else {
    m_target.emit_opcode(QelOp::word(QelOp::line, 1));
    m_target.emit_word(static_cast<uint32_t>(line));
  }
  emit_operator(code);
  if (then) emit_operator(then);
  emit_line_marker();
}
// Calls and constructions share this form: the code is open_paren or new_, and the second word is
// the number of arguments already pushed.
void QelJavaScriptParser::emit_call(int32_t code, int32_t count) {
  op2(QelOp::operator_, static_cast<uint32_t>(code), static_cast<uint32_t>(count));
}
int32_t QelJavaScriptParser::name_index(const std::u16string& text) { return m_target.add_string(units(text), true); }
void QelJavaScriptParser::emit_name(const std::u16string& text) {
  op1(QelOp::name, static_cast<uint32_t>(name_index(text)));
}
// Looks the name up when the code runs and leaves a reference, not a value, so the same code
// serves reading and assigning.
void QelJavaScriptParser::emit_resolved_name(const std::u16string& text) {
  emit_name(text);
  op(QelOp::resolve);
}
void QelJavaScriptParser::emit_string(const std::u16string& text) {
  op1(QelOp::string, static_cast<uint32_t>(m_target.add_string(units(text), false)));
}
void QelJavaScriptParser::emit_integer(int32_t value) { op1(QelOp::integer, static_cast<uint32_t>(value)); }
void QelJavaScriptParser::emit_real(double value) {
  m_target.emit_opcode(QelOp::word(QelOp::real, 2));
  m_target.emit_double(value);
}
void QelJavaScriptParser::jump(uint32_t opcode, int32_t label) { op1(opcode, static_cast<uint32_t>(label)); }
void QelJavaScriptParser::bind(int32_t label) { m_target.bind_label(label); }
int32_t QelJavaScriptParser::new_label() { return m_target.new_label(); }

// --- rule steps --------------------------------------------------------------------------------

void QelJavaScriptParser::run_step() {
  // Helpers get the index of the state instead of a reference. Pushing and popping change the
  // stack, so a step must look its state up again afterwards.
  const size_t i = m_rules.size() - 1;
  const SParsingState& state = m_rules[i];
  if (!has_rule_handler(state.rule)) {
    set_error(QEL_SCRIPT_NOT_IMPLEMENTED);
    return;
  }
  const int32_t step = state.step;
  const int32_t t = m_token.kind;
  auto bad_step = [this] { set_error(QEL_SCRIPT_BAD_RULE_STEP); };
  switch (state.rule) {
    case rule_program:
    case rule_block:
    case rule_single_statement:
      return statement_step(i);

    case rule_expression_statement:
      // The completion instruction gets 1 here, and 0 where a value is merely dropped, as for a
      // var initialiser or the clauses of a for.
      if (step == 1) return void(push_rule(rule_expression, 0, 1));
      if (step == 2) {
        op1(QelOp::completion, 1);
        return pop_rule();
      }
      return bad_step();

    case rule_var:
      return var_step(i);
    case rule_function_declaration:
    case rule_function_expression:
      return function_step(i);

    case rule_while:
      if (step == 1) {
        if (!take(open_paren)) return;
        // The code is: test, jump to the break label when false, body, jump back to the test.
        // Continue goes to the test. m_labels.back() is this loop's own record because push_rule
        // added it together with the rule.
        rule(i).label[1] = m_target.new_bound_label();
        m_labels.back().continue_label = rule(i).label[1];
        return void(push_rule(rule_expression, 0, 1));
      }
      if (step == 2) {
        if (!expect(close_paren)) return;
        jump(QelOp::jump_if_false, rule(i).label[0]);
        consume();
        return void(push_rule(rule_single_statement, 0, 1));
      }
      if (step == 3) {
        return close_loop(i, rule(i).label[1]);
      }
      return bad_step();

    case rule_do:
      if (step == 1) {
        rule(i).label[1] = m_target.new_bound_label();
        rule(i).label[2] = new_label();
        // Continue in a do loop must still run the condition, which comes after the body. It gets
        // a forward label that is bound once the "(" of the condition has been read.
        m_labels.back().continue_label = rule(i).label[2];
        return void(push_rule(rule_single_statement, 0, 1));
      }
      if (step == 2) {
        if (!take(kw(K::while_))) return;
        rule(i).step = 3;
        return;
      }
      if (step == 3) {
        if (!take(open_paren)) return;
        bind(rule(i).label[2]);
        return void(push_rule(rule_expression, 0, 1));
      }
      if (step == 4) {
        if (!expect(close_paren)) return;
        jump(QelOp::jump_if_true, rule(i).label[1]);
        bind(rule(i).label[0]);
        consume();
        return pop_rule();
      }
      return bad_step();

    case rule_if:
      if (step == 1) {
        if (!take(open_paren)) return;
        return void(push_rule(rule_expression, 0, 1));
      }
      if (step == 2) {
        if (!expect(close_paren)) return;
        rule(i).label[0] = new_label();
        jump(QelOp::jump_if_false, rule(i).label[0]);
        consume();
        return void(push_rule(rule_single_statement, 0, 1));
      }
      if (step == 3) {
        // The innermost if is on top of the stack and sees the token first, so an else joins the
        // nearest if. Any other token is left unconsumed for the rules below.
        if (t != kw(K::else_)) {
          bind(rule(i).label[0]);
          return pop_rule();
        }
        consume();
        // With an else there are two targets: the true branch jumps to the end over the else part,
        // and the false test lands at its start.
        rule(i).label[1] = new_label();
        jump(QelOp::jump, rule(i).label[1]);
        bind(rule(i).label[0]);
        return void(push_rule(rule_single_statement, 0, 1));
      }
      if (step == 4) {
        bind(rule(i).label[1]);
        return pop_rule();
      }
      return bad_step();

    case rule_for:
      return for_step(i);
    case rule_for_in:
      return for_in_step(i);

    case rule_return:
      if (step == 1) {
        // The token is not consumed, because a "}" or the end of the text also has to close the
        // rule around the statement. The operand 0 stands for a return without a value, 1 for one
        // with a value.
        if (t == semicolon || t == close_brace || t == end_of_text) {
          op1(QelOp::return_, 0);
          return pop_rule();
        }
        return void(push_rule(rule_expression, 0, 1));
      }
      if (step == 2) {
        if (!ends_restricted()) return set_error(QEL_SCRIPT_EXPECTED_TOKEN, semicolon);
        op1(QelOp::return_, 1);
        return pop_rule();
      }
      return bad_step();

    case rule_throw:
      if (step == 1) {
        // Throw needs an expression. A line break right after the keyword ends up here too, since
        // next_token has put a semicolon in its place.
        if (t == semicolon || t == close_brace || t == end_of_text) return set_error(QEL_SCRIPT_UNEXPECTED_TOKEN);
        return void(push_rule(rule_expression, 0, 1));
      }
      if (step == 2) {
        if (!ends_restricted()) return set_error(QEL_SCRIPT_EXPECTED_TOKEN, semicolon);
        op(QelOp::throw_);
        return pop_rule();
      }
      return bad_step();

    case rule_continue:
    case rule_break:
      if (step == 1) {
        m_label_name.clear();
        // A name on the next line is not taken as the label, because an inserted semicolon arrives
        // first. After a label the step waits for the next token, which must end the statement;
        // without one the present token is checked at once.
        if (t == identifier) {
          m_label_name = m_token.text;
          consume();
          rule(i).step = 2;
          return;
        }
        rule(i).step = 2;
        return jump_statement(i, state.rule == rule_continue);
      }
      if (step == 2) return jump_statement(i, state.rule == rule_continue);
      return bad_step();

    case rule_switch:
      return switch_step(i);
    case rule_case:
    case rule_default:
      return case_step(i);
    case rule_try:
      return try_step(i);

    case rule_with:
      if (step == 1) {
        if (!take(open_paren)) return;
        return void(push_rule(rule_expression, 0, 1));
      }
      if (step == 2) {
        if (!expect(close_paren)) return;
        rule(i).label[1] = new_label();
        // The with instruction takes the label of the end of its body, which is bound when the
        // statement is complete.
        jump(QelOp::with, rule(i).label[1]);
        consume();
        return void(push_rule(rule_single_statement, 0, 1));
      }
      if (step == 3) {
        bind(rule(i).label[1]);
        return pop_rule();
      }
      return bad_step();

    case rule_labelled:
      if (step == 1) {
        // operand_step recognised the label and left this token. The statement is pushed as a
        // single statement directly above, the pattern push_rule looks for when it hands label
        // names on to a loop.
        consume();  // ":"
        return void(push_rule(rule_single_statement, 0, 1));
      }
      if (step == 2) {
        bind(rule(i).label[0]);
        return pop_rule();
      }
      return bad_step();

    case rule_expression:
      if (step == 1) return operand_position();
      if (step == 2) {
        // Handled before the next token is examined, so a prefix operator binds tighter than the
        // two-operand ones: "-a * b" negates a first. Suffixes such as ".b" already belong to the
        // operand. No read is emitted before it, so the operator gets the reference itself, as
        // delete needs.
        if (state.operand != 0) {  // a unary prefix operator: its operand is complete
          emit_operator_of_line(state.operand, state.label[kLineSlot]);
          m_shape = kValue;
          return pop_rule();
        }
        // The start of an expression takes any operator; "," only where it
        // is the comma operator, not a separator of the enclosing rule.
        const SParsingState& parent = m_rules[i - (i > 0 ? 1 : 0)];
        // In "f(a, b)" the comma belongs to the argument list and ends the expression. In "f((a,
        // b))" the expression's parent is the parenthesis, so the comma is an operator.
        bool takes = precedence(t) >= 0;
        if (t == comma && i > 0 &&
            (parent.rule == rule_var || parent.rule == rule_object_literal || parent.rule == rule_array_literal ||
             parent.rule == rule_arguments || parent.rule == rule_conditional))
          takes = false;
        if (t == in && state.label[kNoInSlot] == 1) takes = false;
        if (!takes) return pop_rule();
        // Going back to step 1 makes the popped operator rule return to step 2, where the next
        // operator is looked at. The expression thus takes in one operator after another.
        rule(i).step = 1;
        return push_operator(t);
      }
      return bad_step();

    case rule_postfix:
      // Does nothing but wait for the token after "++" or "--". While it is on top,
      // restricted_position can tell that an operand has just ended.
      if (step == 1) return pop_rule();
      return bad_step();

    case rule_binary:
      if (step == 1) return operand_position();
      if (step == 2) {
        // Compares this operator with the one that follows. In "a + b * c" the 14 of "*" beats 13,
        // so "*" nests and is folded first. In "a - b - c" both are 13 and group to the left, so
        // the first "-" is folded and the expression takes the second.
        const int32_t mine = precedence(state.operand), theirs = precedence(t);
        const bool takes = theirs >= 0 && !(t == in && state.label[kNoInSlot] == 1) &&
                           (theirs > mine || (theirs == mine && right_associative(t)));
        if (!takes) return fold_binary(i);
        rule(i).step = 1;
        return push_operator(t);
      }
      return bad_step();

    case rule_conditional:
      if (step == 1) return void(push_rule(rule_expression, 0, 1));  // the then part
      if (step == 2) {
        if (!expect(colon)) return;
        // The then part jumps over the else part. push_operator has already emitted the jump to
        // the else label that is bound next.
        jump(QelOp::jump, rule(i).label[1]);
        bind(rule(i).label[0]);
        consume();
        rule(i).step = 3;
        return;
      }
      if (step == 3) return operand_position();  // the else part
      if (step == 4) {
        // Every operator but "," continues the else part; a "," applies to
        // the whole conditional.
        if (precedence(t) >= 1 && !(t == in && state.label[kNoInSlot] == 1)) {
          // The else part stays open: the new operator becomes a rule above this one and comes
          // back to step 4. In "a ? b : c + d" the sum is thus part of the else branch.
          rule(i).step = 3;
          return push_operator(t);
        }
        bind(rule(i).label[1]);
        m_shape = kValue;
        return pop_rule();
      }
      return bad_step();

    case rule_suffix:
      return suffix_step(i);
    case rule_operand:
      return operand_step(i);

    case rule_parenthesised:
      // m_shape is left as the inner expression set it, so "(a.b)" still counts as a member
      // reference for what follows the parenthesis.
      if (step == 1) return void(push_rule(rule_expression, 0, 1));
      if (step == 2) {
        if (!take(close_paren)) return;
        return pop_rule();
      }
      return bad_step();

    case rule_new:
      return new_step(i);
    case rule_object_literal:
      return object_step(i);
    case rule_array_literal:
      return array_step(i);
    case rule_regexp_literal:
      return regexp_step(i);
    case rule_arguments:
      return arguments_step(i);
    default:
      set_error(QEL_SCRIPT_NOT_IMPLEMENTED);
  }
}

// Programs, blocks and single statements.
void QelJavaScriptParser::statement_step(size_t i) {
  // Serves two kinds of rule: a single statement takes exactly one and pops, while a program or
  // block comes back to step 1 for the next until its closing token.
  const SParsingState& state = m_rules[i];
  const int32_t t = m_token.kind;
  if (state.rule == rule_single_statement) {
    if (state.step == 2) {
      // The statement's own ";": after a block, an if or a loop a ";" is
      // the empty statement that follows, not part of this one.
      if (needs_terminator(state.operand)) {
        if (t == semicolon)
          consume();
        else if (t != close_brace && t != end_of_text && !m_token.newline_before)
          return set_error(QEL_SCRIPT_EXPECTED_TOKEN, semicolon);
      }
      return pop_rule();
    }
    if (state.step != 1) return set_error(QEL_SCRIPT_BAD_RULE_STEP);
    // A lone ";" is the whole statement, as in "while (x);".
    if (t == semicolon) {
      consume();
      return pop_rule();
    }
    return dispatch_statement(i);
  }
  if (state.step != 1) return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  // The end of the text closes a program, and with an empty stack below it parse() stops. Inside a
  // block a "}" is still due.
  if (t == end_of_text) {
    if (state.rule == rule_block) return set_error(QEL_SCRIPT_EXPECTED_TOKEN, close_brace);
    consume();
    return pop_rule();
  }
  if (t == close_brace) {
    if (state.rule == rule_program) return set_error(QEL_SCRIPT_UNEXPECTED_TOKEN);
    consume();
    return pop_rule();
  }
  // A switch body starts with a case or default label.
  if (state.rule == rule_block && state.operand == kSwitchBody && i > 0 && t != kw(K::case_) &&
      t != kw(K::default_) && !m_target.is_label_bound(m_rules[i - 1].label[1]) && m_rules[i - 1].label[3] == -1)
    return set_error(QEL_SCRIPT_UNEXPECTED_TOKEN);
  if (t == semicolon) return consume();
  // A statement follows "}", ";" or the start, or a line break (which
  // stands for the ";").
  if (m_previous != close_brace && m_previous != semicolon && m_previous != open_brace && m_previous != none &&
      !m_token.newline_before)
    return set_error(QEL_SCRIPT_EXPECTED_TOKEN, semicolon);
  rule(i).step = 0;  // back at 1 when the statement is popped
  dispatch_statement(i);
}

void QelJavaScriptParser::dispatch_statement(size_t i) {
  const int32_t t = m_token.kind;
  const SStatementKeyword* row = t == open_brace ? nullptr : find_statement_keyword(t);
  // A single statement remembers which statement it holds.
  if (m_rules[i].rule == rule_single_statement)
    rule(i).operand = t == open_brace ? rule_block : row ? row->rule : rule_expression_statement;
  if (t == open_brace) {
    consume();
    push_rule(rule_block, kPlainBlock, 1);
    return;
  }
  if (!row) {
    push_rule(rule_expression_statement, 0, 1);
    return;
  }
  // A row with 0 needs no permission; otherwise one common bit is enough. Under a mask of 1, if
  // and while pass, function (2) is refused, and var (0) still passes.
  if (row->permission_bits != 0 && (row->permission_bits & m_permissions) == 0)
    return set_error(QEL_ERR_NOT_SUPPORTED);
  // An open function scope is what makes a return legal.
  if (row->rule == rule_return && m_function_scopes.empty()) return set_error(QEL_SCRIPT_RETURN_OUTSIDE_FUNCTION);
  if (row->rule == rule_case || row->rule == rule_default) {
    const SParsingState& list = m_rules[i];
    // The label must stand directly in the switch body, not in a block nested in it. The rule
    // below that body is the switch, whose slot 3 is set once a default has been read.
    if (list.rule != rule_block || list.operand != kSwitchBody || i == 0)
      return set_error(QEL_SCRIPT_CASE_OUTSIDE_SWITCH);
    if (row->rule == rule_default && m_rules[i - 1].label[3] != -1) return set_error(QEL_SCRIPT_REPEATED_DEFAULT);
  }
  // Rows marked for reset clear the completion value before they run. Inside a function no such
  // instruction is emitted.
  if (row->reset && m_function_scopes.empty()) op(QelOp::clear_completion);
  consume();
  push_rule(row->rule, 0, 1);
}

// Where an operand must start: unary prefix operators stack up, anything
// else is an operand.
void QelJavaScriptParser::operand_position() {
  // The prefix operator becomes an expression rule that starts with an operand position again, so
  // operators nest: for "!-x" the code is x, negate, then logical not. The line is noted now
  // because later tokens may move m_line on.
  const int32_t unary = unary_operator(m_token.kind);
  if (unary) {
    const int32_t line = m_line;
    consume();
    if (!push_rule(rule_expression, unary, 1)) return;
    m_rules.back().label[kLineSlot] = line;
    return;
  }
  push_rule(rule_operand, 0, 1);
}

void QelJavaScriptParser::push_operator(int32_t kind) {
  // Called between the two operands, so whatever is emitted here runs after the left one and
  // before the right one. The caller has already set its step to resume after the operator.
  const int32_t line = m_line;
  consume();
  if (kind == question) {
    // The jump over the then part must be emitted before that part is parsed, hence the label is
    // created here and handed to the conditional rule.
    const int32_t otherwise = new_label();
    jump(QelOp::jump_if_false, otherwise);
    if (!push_rule(rule_conditional, kind, 1)) return;
    m_rules.back().label[0] = otherwise;
    m_rules.back().label[1] = new_label();
    return;
  }
  if (kind == logical_and || kind == logical_or) {
    const int32_t end = new_label();
    // The jump tests a copy, so the left value remains as the result when the right operand is
    // skipped. When it is not skipped, completion 0 drops the left value first. Either way one
    // value is left behind.
    op1(QelOp::duplicate, 0);
    jump(kind == logical_and ? QelOp::jump_if_false : QelOp::jump_if_true, end);
    op1(QelOp::completion, 0);
    if (!push_rule(rule_binary, kind, 1)) return;
    m_rules.back().label[0] = end;
    return;
  }
  // The left operand is read before the right one runs (a comma reads it
  // to raise its ReferenceError); folding takes the read out again when
  // the right operand cannot change it. A compound assignment reads a copy
  // of its target: the target stays below it for the store.
  int32_t read = -1;
  // In "x + (x = 2)" the read keeps the old x for the sum. Plain assignment gets no read because
  // it needs its left side as a reference; values and call results need none. The position is
  // taken before emitting, so it is that of the read itself.
  if (m_shape == kMember && precedence(kind) != 1) {
    read = m_target.instruction_count();
    op(QelOp::dereference);
  } else if (m_shape == kMember && QelToken::compound_base(kind)) {
    read = m_target.instruction_count();
    op1(QelOp::duplicate, 0);
    op(QelOp::dereference);
  }
  if (!push_rule(rule_binary, kind, 1)) return;
  // -1 keeps fold_binary from removing the read of a comma, whose purpose is the error for an
  // unknown name.
  m_rules.back().label[kReadSlot] = kind == comma ? -1 : read;
  m_rules.back().label[kLineSlot] = line;
}

// Whether the code after a position only pushes names, literals and
// member references (a few words): code that runs no script and changes
// no variable.
bool QelJavaScriptParser::has_no_effects_after(int32_t position) const {
  // The position must be that of a one-word instruction, because the walk starts at the word
  // behind it. An empty remainder counts as free of effects.
  const std::vector<uint32_t>& words = m_target.instructions();
  const size_t end = words.size();
  size_t p = static_cast<size_t>(position) + 1;
  // Keeps the walk short. A longer right operand counts as having effects, which costs an extra
  // read but does not change the result.
  if (end - p > 24) return false;
  while (p < end) {
    const uint32_t opcode = QelOp::opcode_of(words[p]), count = QelOp::operand_count_of(words[p]);
    // For "a + b.c" the words after the read are a name, a resolve, a name and the dot operator,
    // so the answer is true. In "a + f()" the call operator is not on the list, nor is a read that
    // was kept, and the answer is false.
    const bool plain = opcode == QelOp::name || opcode == QelOp::resolve || opcode == QelOp::string ||
                       opcode == QelOp::integer || opcode == QelOp::real || opcode == QelOp::boolean ||
                       opcode == QelOp::line ||
                       (opcode == QelOp::operator_ && count >= 1 && p + 1 < end && words[p + 1] == uint32_t(dot));
    if (!plain) return false;
    p += 1 + count;
  }
  return true;
}

// Finishes an operator once its right operand is complete. For "&&" and "||" the end label is
// bound and no operator is needed; the others emit theirs, after taking out an early read that
// proved unnecessary.
void QelJavaScriptParser::fold_binary(size_t i) {
  const SParsingState& state = m_rules[i];
  if (state.operand == logical_and || state.operand == logical_or) {
    bind(state.label[0]);
  } else {
    const int32_t base = QelToken::compound_base(state.operand);
    // A compound assignment has a base, the operator without its "=". Plain "=" has none, and is
    // kept from removing anything.
    const int32_t read = precedence(state.operand) == 1 && !base ? -1 : state.label[kReadSlot];
    if (read >= 0 && base) {
      // The copy and its read (2 + 1 words) go when the right operand
      // cannot change the target; otherwise the operator works on the
      // value read and a plain assignment stores its result.
      const int32_t copy_read = read + 2;
      // "a += 1" drops both the copy and the read and emits the compound operator. "a += f()"
      // keeps them and emits "+" followed by "=", so the sum uses the value a had before the call.
      // The read is removed before the copy because it lies behind it and would otherwise move.
      if (has_no_effects_after(copy_read) && m_target.remove_instruction(copy_read) &&
          m_target.remove_instruction(read))
        emit_operator_of_line(state.operand, state.label[kLineSlot]);
      else
        emit_operator_of_line(base, state.label[kLineSlot], assign_op);
    } else {
      // Without effects to its right, the operator can read the reference itself and the early
      // read is superfluous.
      if (read >= 0 && has_no_effects_after(read)) m_target.remove_instruction(read);
      emit_operator_of_line(state.operand, state.label[kLineSlot]);
    }
  }
  m_shape = kValue;
  pop_rule();
}

void QelJavaScriptParser::operand_step(size_t i) {
  const int32_t t = m_token.kind;
  // The operand of new leaves "(" and the postfix operators alone. In "new a.b(c)" it stops after
  // "a.b", and new_step takes the arguments for the construction.
  const bool constructor = m_rules[i].operand == new_;
  switch (m_rules[i].step) {
    case 1:
      // The shape is kept in the operand's own slot because expressions nested in its suffixes
      // overwrite m_shape: in "a[b + c]" the index would otherwise leave its shape for the whole.
      rule(i).label[kReferenceSlot] = t == identifier ? kMember : t == open_paren ? kParenthesised : kValue;
      switch (t) {
        case identifier:
          // Only at the start of an expression statement can the name be a
          // label: there it waits for the next token.
          if (!constructor && i >= 2 && m_rules[i - 1].rule == rule_expression && m_rules[i - 1].operand == 0 &&
              m_rules[i - 1].step == 1 && m_rules[i - 2].rule == rule_expression_statement &&
              m_rules[i - 2].step == 1) {
            m_pending_name = m_token.text;
            consume();
            rule(i).step = 2;
            return;
          }
          emit_resolved_name(m_token.text);
          break;
        case kw(K::this_):
          // Both "this" and "null" are looked up as names when the code runs, yet their shape
          // stays kValue, so no early read is emitted for them.
          emit_resolved_name(u"this");
          break;
        case kw(K::null_):
          emit_resolved_name(u"null");
          break;
        case real_number:
          emit_real(m_token.number);
          break;
        case decimal_number:
          // prepare_token gives this kind to whole numbers within 32 bits alone, so the cast keeps
          // the value.
          emit_integer(static_cast<int32_t>(m_token.number));
          break;
        case string:
          emit_string(m_token.text);
          break;
        case kw(K::true_):
        case kw(K::false_):
          op1(QelOp::boolean, t == kw(K::true_) ? 1 : 0);
          break;
        case open_paren:
          consume();
          rule(i).step = 2;
          push_rule(rule_parenthesised, 0, 1);
          return;
        case open_brace:
          consume();
          rule(i).step = 2;
          // The literal starts as a construction of whatever the name Object denotes at run time.
          // The new object stays on the stack while object_step adds its members. Array literals
          // work the same way.
          emit_resolved_name(u"Object");
          emit_call(new_, 0);
          push_rule(rule_object_literal, 0, 1);
          return;
        case open_bracket:
          consume();
          rule(i).step = 2;
          emit_resolved_name(u"Array");
          emit_call(new_, 0);
          // In an array literal these slots are counters, not labels: 0 holds the next index, 1
          // the number of elements stored. They must start at 0 instead of the usual -1.
          if (push_rule(rule_array_literal, 0, 1)) m_rules.back().label[0] = m_rules.back().label[1] = 0;
          return;
        case divide:
        case div_assign:
          // A regular-expression literal; its body (after "/=" it starts
          // with "=") comes from the scanner's other mode.
          m_scanner.set_regexp_mode(true);
          // The mode has to be switched before the next token is fetched, since that token is the
          // body. At an operand position "/" cannot be a division, which is what makes the choice
          // possible.
          consume();
          rule(i).step = 2;
          push_rule(rule_regexp_literal, t == div_assign ? 1 : 0, 1);
          return;
        case kw(K::new_):
          consume();
          rule(i).step = 2;
          push_rule(rule_new, 0, 1);
          return;
        case kw(K::function_):
          // Function expressions need the permission of declarations.
          if ((m_permissions & QEL_STATEMENT_FUNCTION) == 0) return set_error(QEL_ERR_NOT_SUPPORTED);
          consume();
          rule(i).step = 2;
          push_rule(rule_function_expression, 0, 1);
          return;
        default:
          return set_error(QEL_SCRIPT_UNEXPECTED_TOKEN);
      }
      consume();
      rule(i).step = 3;
      return;
    case 2: {
      // The name that starts an expression statement: a ":" makes it a
      // label.
      if (t == colon) {
        m_label_name = m_pending_name;
        // Drops the operand, the expression and the expression statement, the top three states,
        // without pop_rule, so the step of the rule below does not advance. The labelled rule
        // takes their place. A single statement below must also forget that it holds an
        // expression, or it would ask for a ";" afterwards.
        m_rules.resize(i - 2);
        if (!m_rules.empty() && m_rules.back().rule == rule_single_statement) m_rules.back().operand = rule_labelled;
        push_rule(rule_labelled, 0, 1);
        return;
      }
      emit_resolved_name(m_pending_name);
      rule(i).step = 3;
      return;
    }
    case 3: {
      const int32_t shape = m_rules[i].label[kReferenceSlot];
      const int32_t current = shape == kParenthesised ? m_shape : shape;
      // Step 2 is set so that the popped suffix returns to step 3, which allows chains such as
      // "a.b(c)[d]". The last suffix decides the shape: a call leaves a value of its own, the
      // others a reference.
      if (t == dot || t == open_bracket || (t == open_paren && !constructor)) {
        consume();
        rule(i).step = 2;
        rule(i).label[kReferenceSlot] = t == open_paren ? kCall : kMember;
        push_rule(rule_suffix, t, 1);
        return;
      }
      if (!constructor && (t == pre_decrement || t == pre_increment)) {
        consume();
        // Relies on the postfix operator codes lying 21 above the prefix ones.
        emit_operator(t + 21);
        rule(i).label[kReferenceSlot] = kValue;
        push_rule(rule_postfix, t + 21, 1);
        return;
      }
      // Hands the shape to the rule that asked for the operand. After parentheses without a suffix
      // it is whatever the inner expression left.
      m_shape = current;
      return pop_rule();
    }
    case 4:
      m_shape = kValue;  // after a postfix operator
      return pop_rule();
    default:
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  }
}

// Works on the object or function already on the stack. "a.b" pushes the name b and applies the
// dot operator; "a[b]" evaluates the index and applies the bracket operator; a call leaves the
// emitting to the argument rule.
void QelJavaScriptParser::suffix_step(size_t i) {
  const SParsingState& state = m_rules[i];
  switch (state.operand) {
    case dot:
      if (state.step != 1) return set_error(QEL_SCRIPT_BAD_RULE_STEP);
      // A keyword after the dot is refused, because prepare_token has already changed its kind.
      if (!expect(identifier)) return;
      emit_name(m_token.text);
      emit_operator(dot);
      consume();
      return pop_rule();
    case open_bracket:
      if (state.step == 1) return void(push_rule(rule_expression, 0, 1));
      if (state.step == 2) {
        if (!expect(close_bracket)) return;
        emit_operator(open_bracket);
        consume();
        return pop_rule();
      }
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
    case open_paren:
      if (state.step == 1) return void(push_rule(rule_arguments, open_paren, 1));
      if (state.step == 2) return pop_rule();
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
    default:
      return set_error(QEL_SCRIPT_BAD_RULE);
  }
}

void QelJavaScriptParser::new_step(size_t i) {
  const int32_t t = m_token.kind;
  switch (m_rules[i].step) {
    case 1:
      if (t == kw(K::new_)) {
        consume();
        push_rule(rule_new, 0, 1);
        return;
      }
      push_rule(rule_operand, new_, 1);
      return;
    case 2:
      // A plain operand has taken its own "." and "[" already, so these appear here after an inner
      // new, as in "new new X().y". Step 1 is set so that the suffix comes back to step 2.
      if (t == dot || t == open_bracket) {  // after a nested new
        consume();
        rule(i).step = 1;
        push_rule(rule_suffix, t, 1);
        return;
      }
      // In "new new X(a)(b)" the inner rule is on top and takes (a), then pops at the next "(",
      // which gives (b) to the outer one.
      if (t == open_paren) {
        consume();
        push_rule(rule_arguments, new_, 1);
        return;
      }
      // new without parentheses constructs with no arguments.
      emit_call(new_, 0);
      return pop_rule();
    case 3:
      return pop_rule();
    default:
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  }
}

void QelJavaScriptParser::arguments_step(size_t i) {
  const int32_t t = m_token.kind;
  switch (m_rules[i].step) {
    case 1:
      if (t == close_paren) {
        emit_call(m_rules[i].operand, 0);
        consume();
        return pop_rule();
      }
      if (rule(i).label[0] < 0) {
        // Slot 0 counts the arguments. m_argument_reads is shared by nested calls, so each list
        // notes where its own entries begin and later cuts the list back to that point.
        rule(i).label[0] = 0;
        rule(i).label[kArgumentReadsSlot] = static_cast<int32_t>(m_argument_reads.size());
      }
      push_rule(rule_expression, 0, 1);
      return;
    case 2:
      ++rule(i).label[0];
      if (t == comma) {
        // Each argument is read before the next one runs; the call reads
        // the last one.
        if (m_shape == kMember) {
          m_argument_reads.push_back(m_target.instruction_count());
          op(QelOp::dereference);
        }
        consume();
        // The expression is pushed directly instead of going through step 1, which would accept a
        // ")" right after the comma. "f(a,)" is thus an error.
        rule(i).step = 1;
        push_rule(rule_expression, 0, 1);
        return;
      }
      if (!expect(close_paren)) return;
      drop_argument_reads(static_cast<size_t>(m_rules[i].label[kArgumentReadsSlot]));
      emit_call(m_rules[i].operand, m_rules[i].label[0]);
      consume();
      return pop_rule();
    default:
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  }
}

// The reads of a call's arguments from the first of its own on, the last
// first: a read goes when nothing after it can change what it read (the
// reads of later arguments that stay count as such code).
void QelJavaScriptParser::drop_argument_reads(size_t first) {
  // Going from the last read to the first keeps the earlier positions valid, since removal shifts
  // the words behind it. In "f(a, b, c)" the read of b goes first, then that of a. In "f(a, g(),
  // c)" the call makes the read of a stay.
  if (first > m_argument_reads.size()) first = m_argument_reads.size();
  for (size_t k = m_argument_reads.size(); k > first; --k) {
    const int32_t read = m_argument_reads[k - 1];
    if (has_no_effects_after(read)) m_target.remove_instruction(read);
  }
  m_argument_reads.resize(first);
}

void QelJavaScriptParser::object_step(size_t i) {
  const int32_t t = m_token.kind;
  switch (m_rules[i].step) {
    case 1:
      if (t == close_brace) {
        consume();
        return pop_rule();
      }
      if (t == identifier || t == string) {
        // A copy of the object is used up by the member assignment, so the original remains for
        // the next member. A string key is emitted as a name, which makes {"a": 1} and {a: 1} the
        // same.
        op1(QelOp::duplicate, 0);
        emit_name(m_token.text);
      } else if (t == real_number) {
        op1(QelOp::duplicate, 0);
        emit_real(m_token.number);
      } else if (t == decimal_number) {
        op1(QelOp::duplicate, 0);
        emit_integer(static_cast<int32_t>(m_token.number));
      } else {
        return set_error(QEL_SCRIPT_UNEXPECTED_TOKEN);
      }
      emit_operator(open_bracket);
      consume();
      rule(i).step = 2;
      return;
    case 2:
      if (!take(colon)) return;
      push_rule(rule_expression, 0, 1);
      return;
    case 3:
      // Stores the value and drops what the assignment leaves, so the object is on top again.
      emit_operator(assign_op);
      op1(QelOp::completion, 0);
      rule(i).step = 1;
      // Step 1 accepts a "}" as well as a key, so a comma before the closing brace is allowed.
      if (t == comma) return consume();
      if (!take(close_brace)) return;
      return pop_rule();
    default:
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  }
}

void QelJavaScriptParser::array_step(size_t i) {
  const int32_t t = m_token.kind;
  SParsingState& state = m_rules[i];
  auto finish = [&] {
    SParsingState& s = m_rules[i];
    // The counters differ once an elision was read. "[1,,]" stores one element and reaches index
    // 2, so the length is set to 2. "[1,,2]" ends with 3 and 2 and sets the length to 3, which it
    // has already.
    if (s.label[0] != s.label[1]) {  // trailing elisions: the length is set
      op1(QelOp::duplicate, 0);
      emit_name(u"length");
      emit_operator(open_bracket);
      emit_integer(s.label[0]);
      emit_operator(assign_op);
      op1(QelOp::completion, 0);
    }
    consume();
    pop_rule();
  };
  switch (state.step) {
    case 1:
      if (t == close_bracket) return finish();
      if (t == comma) {  // an elision
        ++state.label[0];
        return consume();
      }
      push_rule(rule_expression, 0, 1);
      return;
    case 2:
      // The value lies above the array, so the array is copied from one place below the top. After
      // the index and the bracket operator the swap puts the reference under the value, the order
      // an assignment needs.
      op1(QelOp::duplicate, 1);
      emit_integer(state.label[0]);
      emit_operator(open_bracket);
      op2(QelOp::swap, 0, 1);
      emit_operator(assign_op);
      op1(QelOp::completion, 0);
      ++state.label[0];
      ++state.label[1];
      state.step = 1;
      if (t == comma) return consume();
      if (!expect(close_bracket)) return;
      return finish();
    default:
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  }
}

void QelJavaScriptParser::regexp_step(size_t i) {
  if (m_rules[i].step != 1) return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  if (m_token.kind != regexp_body) return set_error(QEL_SCRIPT_UNEXPECTED_TOKEN);
  // The body is split at its last "/": the pattern (where "\/" stands for
  // "/") and the flags.
  const std::u16string body = m_rules[i].operand ? u"=" + m_token.text : m_token.text;
  const size_t slash = body.rfind(u'/');
  std::u16string pattern, flags = body.substr(slash + 1);
  for (size_t k = 0; k < slash; ++k) {
    if (body[k] == u'\\' && k + 1 < slash && body[k + 1] == u'/') {
      pattern.push_back(u'/');
      ++k;
    } else {
      pattern.push_back(body[k]);
    }
  }
  // g, i and m are accepted in any order, each at most once; "gg" is refused.
  bool seen[3] = {false, false, false};
  for (char16_t f : flags) {
    const int which = f == u'g' ? 0 : f == u'i' ? 1 : f == u'm' ? 2 : -1;
    if (which < 0 || seen[which]) return set_error(QEL_SCRIPT_BAD_REGEXP_LITERAL);
    seen[which] = true;
  }
  // The literal becomes a construction through the name RegExp, with the flags as a second
  // argument only when there are any.
  emit_resolved_name(u"RegExp");
  emit_string(pattern);
  if (!flags.empty()) emit_string(flags);
  emit_call(new_, flags.empty() ? 1 : 2);
  consume();
  pop_rule();
}

// Looks at the rule below the function. A function under an if, a loop or a label has a single
// statement there and is not proper.
bool QelJavaScriptParser::is_proper_declaration(size_t i) const {
  if (i == 0) return true;
  const SParsingState& parent = m_rules[i - 1];
  return parent.rule == rule_program || (parent.rule == rule_block && parent.label[kProperSlot] == 1);
}

// The body's code lies in the middle of the surrounding code, so a jump leads around it. Its label
// is bound in finish_rule when the body block closes. The function must already have been begun in
// the target.
void QelJavaScriptParser::begin_function_body(size_t i) {
  rule(i).label[0] = new_label();
  jump(QelOp::jump, rule(i).label[0]);
  m_target.mark_function_body();
  begin_function_scope(false, std::u16string());
  rule(i).step = kFunctionOpen;
}

void QelJavaScriptParser::function_step(size_t i) {
  const int32_t t = m_token.kind;
  const bool expression = m_rules[i].rule == rule_function_expression;
  switch (m_rules[i].step) {
    case kFunctionName: {
      if (expression) {
        const bool named = t == identifier;
        const int32_t index = m_target.begin_function();
        // Leaves the function value on the stack for the enclosing expression. An unnamed function
        // gets the empty name.
        op2(QelOp::function, static_cast<uint32_t>(index), static_cast<uint32_t>(name_index(named ? m_token.text : u"")));
        if (named) consume();
        return begin_function_body(i);
      }
      if (!expect(identifier)) return;
      const std::u16string name = m_token.text;
      if (is_proper_declaration(i)) {
        // The declaration alone is recorded; unlike the nested case below, no assignment is
        // emitted at this place.
        declare(2, name);  // begins the function
      } else {
        // Nested in a statement: a variable assigned where it stands.
        declare(1, name);
        const int32_t index = m_target.begin_function();
        emit_resolved_name(name);
        op2(QelOp::function, static_cast<uint32_t>(index), static_cast<uint32_t>(name_index(u"")));
        emit_operator(assign_op);
        op1(QelOp::completion, 1);
      }
      consume();
      return begin_function_body(i);
    }
    case kFunctionOpen:
      if (!take(open_paren)) return;
      rule(i).step = kFirstParameter;
      return;
    case kFirstParameter:
      // ")" is accepted before the first parameter but not in kNextParameter, so "function f(a,)"
      // is refused.
      if (t == close_paren) {
        consume();
        rule(i).step = kFunctionBody;
        return;
      }
      [[fallthrough]];
    case kNextParameter:
      if (!expect(identifier)) return;
      declare(0, m_token.text);
      consume();
      rule(i).step = kAfterParameter;
      return;
    case kAfterParameter:
      if (t == comma) {
        consume();
        rule(i).step = kNextParameter;
        return;
      }
      if (!take(close_paren)) return;
      rule(i).step = kFunctionBody;
      return;
    case kFunctionBody:
      if (!take(open_brace)) return;
      push_rule(rule_block, kBodyBlock, 1);  // its "}" ends the function
      return;
    case kFunctionDone:
      return pop_rule();
    default:
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  }
}

// Handles one declaration per round: the name, an optional initialiser, then a comma or the end.
// Slot 0 counts the names and slot 1 tells whether the last one had an initialiser. Operand 1
// marks the list of a for statement.
void QelJavaScriptParser::var_step(size_t i) {
  const int32_t t = m_token.kind;
  SParsingState& state = m_rules[i];
  switch (state.step) {
    case 1:
      if (!expect(identifier)) return;
      if (state.label[0] < 0) state.label[0] = 0;
      ++state.label[0];
      state.label[1] = 0;
      m_var_name = m_token.text;
      declare(1, m_var_name);
      consume();
      state.step = 2;
      return;
    case 2:
      if (t == assign_op) {
        // The target reference goes on the stack before the initialiser runs, so that the
        // assignment finds both in order. "var x;" needs no code besides the declaration.
        emit_resolved_name(m_var_name);
        state.label[1] = 1;
        consume();
        push_rule(rule_expression, 0, 1);
        return;
      }
      break;
    case 3:
      emit_operator(assign_op);
      op1(QelOp::completion, 0);
      state.step = 2;
      break;
    default:
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  }
  if (t == comma) {
    consume();
    m_rules[i].step = 1;
    return;
  }
  // The token stays for the rule below: the ";" that ends the statement, or the "in" of a for.
  pop_rule();
}

// The increment is written before the body but runs after it, so the code jumps: test, leave when
// false, jump to the body; increment, jump to the test; body, jump to the increment. In "for (i =
// 0; i < 3; i++)" a continue thus goes to i++ and from there to the test.
void QelJavaScriptParser::for_step(size_t i) {
  const int32_t t = m_token.kind;
  // Labels: 0 break, 1 test, 2 body, 3 continue (the increment, or the test
  // without one). The operand tells what the first clause was: 0 nothing,
  // 1 an expression, 2 a var list.
  switch (m_rules[i].step) {
    case 1:
      if (!take(open_paren)) return;
      rule(i).step = 2;
      return;
    case 2:
      if (t == semicolon) {
        consume();
        rule(i).label[1] = m_target.new_bound_label();
        rule(i).step = 4;
        return;
      }
      if (t == kw(K::var_)) {
        consume();
        // The operand 1 of the var rule makes initialisers stop at "in", which step 3 then
        // examines.
        rule(i).operand = 2;
        push_rule(rule_var, 1, 1);
        return;
      }
      rule(i).operand = 1;
      push_rule(rule_expression, 0, 1);
      return;
    case 3:
      if (t == in) {
        if (m_rules[i].operand == 2) {
          if (m_var_count > 1) return set_error(QEL_SCRIPT_FOR_IN_DECLARATIONS);
          if (m_var_initialised) return set_error(QEL_SCRIPT_UNEXPECTED_TOKEN);
          emit_resolved_name(m_var_name);
        }
        // The state changes its kind in place, so its break label and its record in m_labels stay
        // valid. The target is on the stack as a reference: an expression has just left it, and
        // for a var it is resolved above. Step 1 followed by the pop gives step 2, where
        // for_in_step begins.
        rule(i).rule = rule_for_in;
        op2(QelOp::region, static_cast<uint32_t>(m_rules[i].label[0]), 1);
        consume();
        rule(i).step = 1;
        push_rule(rule_expression, 0, 1);
        return;
      }
      if (!expect(semicolon)) return;
      if (m_rules[i].operand == 1) op1(QelOp::completion, 0);
      consume();
      rule(i).label[1] = m_target.new_bound_label();
      rule(i).step = 4;
      return;
    case 4:
      // Without a condition no test is emitted, and the loop ends through a break, return or
      // throw.
      if (t == semicolon) {
        consume();
        rule(i).step = 6;
        return;
      }
      push_rule(rule_expression, 0, 1);
      return;
    case 5:
      jump(QelOp::jump_if_false, m_rules[i].label[0]);
      if (!take(semicolon)) return;
      rule(i).step = 6;
      return;
    case 6:
      if (t == close_paren) {
        // Without an increment the body directly follows the test, and continue repeats the test.
        // Step 7 is set so that the popped body arrives at step 8.
        rule(i).label[3] = m_rules[i].label[1];
        m_labels.back().continue_label = m_rules[i].label[3];
        consume();
        rule(i).step = 7;
        push_rule(rule_single_statement, 0, 1);
        return;
      }
      // The condition falls through to this point, so it must jump over the increment, which is
      // emitted now.
      rule(i).label[2] = new_label();
      jump(QelOp::jump, m_rules[i].label[2]);
      rule(i).label[3] = m_target.new_bound_label();
      m_labels.back().continue_label = m_rules[i].label[3];
      push_rule(rule_expression, 0, 1);
      return;
    case 7:
      op1(QelOp::completion, 0);
      // Slot 1 is the test and slot 2 the body: the increment goes back to the test, and the jump
      // emitted before the increment lands here.
      jump(QelOp::jump, m_rules[i].label[1]);
      bind(m_rules[i].label[2]);
      if (!take(close_paren)) return;
      push_rule(rule_single_statement, 0, 1);
      return;
    case 8:
      return close_loop(i, m_rules[i].label[3]);
    default:
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  }
}

void QelJavaScriptParser::for_in_step(size_t i) {
  switch (m_rules[i].step) {
    case 2:
      if (!expect(close_paren)) return;
      op(QelOp::for_in_start);
      // Each round starts here, both after the body and on continue.
      rule(i).label[3] = m_target.new_bound_label();
      m_labels.back().continue_label = m_rules[i].label[3];
      // The target reference lies two places below the top, under what the enumeration keeps. It
      // is copied anew in each round because the assignment uses the copy up.
      op1(QelOp::duplicate, 2);
      op(QelOp::for_in_step);
      emit_operator(assign_op);
      // The loop ends when the enumeration is exhausted (the step gave
      // undefined), not at a member whose name converts to false.
      emit_integer(0);
      emit_operator(void_);
      emit_operator(strict_not_equal);
      jump(QelOp::jump_if_false, m_rules[i].label[0]);
      consume();
      push_rule(rule_single_statement, 0, 1);
      return;
    case 3:
      return close_loop(i, m_rules[i].label[3]);
    default:
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  }
}

// Tests and bodies are emitted in source order and interleaved. A failed test jumps to the next
// test, and a finished body jumps over the next test into the next body, which gives the
// fall-through of a switch. The switch value stays on the stack while the tests run.
void QelJavaScriptParser::switch_step(size_t i) {
  // Labels: 0 break, 1 the first case test, 2 the next case test, 3 default.
  switch (m_rules[i].step) {
    case 1:
      if (!take(open_paren)) return;
      op2(QelOp::region, static_cast<uint32_t>(m_rules[i].label[0]), 0);
      push_rule(rule_expression, 0, 1);
      return;
    case 2:
      if (!expect(close_paren)) return;
      rule(i).label[1] = new_label();
      jump(QelOp::jump, m_rules[i].label[1]);
      consume();
      rule(i).step = 3;
      return;
    case 3:
      if (!take(open_brace)) return;
      push_rule(rule_block, kSwitchBody, 1);
      return;
    case 4: {
      const SParsingState& s = m_rules[i];
      const bool has_default = s.label[3] != -1;
      // The last body must not run into the jump to default, so it leaves first. The failed last
      // test, or the start when there was no case at all, then lands behind that jump and goes to
      // the default. Without a default it falls through to the end.
      if (has_default) jump(QelOp::jump, s.label[0]);
      if (!m_target.is_label_bound(s.label[1])) bind(s.label[1]);
      if (s.label[2] != -1) bind(s.label[2]);
      if (has_default) jump(QelOp::jump, s.label[3]);
      bind(s.label[0]);
      return pop_rule();
    }
    default:
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  }
}

void QelJavaScriptParser::case_step(size_t i) {
  // The switch rule lies below the switch body.
  if (i < 2 || m_rules[i - 2].rule != rule_switch) return set_error(QEL_SCRIPT_CASE_OUTSIDE_SWITCH);
  SParsingState& sw = m_rules[i - 2];
  if (m_rules[i].rule == rule_default) {
    if (m_rules[i].step != 1) return set_error(QEL_SCRIPT_BAD_RULE_STEP);
    if (!expect(colon)) return;
    // Only the place is noted. A default in the middle does not cut off later cases, because
    // switch_step jumps to it after the last test has failed.
    sw.label[3] = m_target.new_bound_label();
    consume_as_semicolon();
    return pop_rule();
  }
  switch (m_rules[i].step) {
    case 1:
      rule(i).label[0] = new_label();  // the case's body
      // Code that arrives from the body before must skip this test. The label for the start of the
      // tests is bound by the first case alone, the label of the previous failed test by the case
      // that follows it.
      jump(QelOp::jump, m_rules[i].label[0]);
      if (!m_target.is_label_bound(sw.label[1])) bind(sw.label[1]);
      if (sw.label[2] != -1) bind(sw.label[2]);
      push_rule(rule_expression, 0, 1);
      return;
    case 2: {
      if (!expect(colon)) return;
      // Copies the switch value from under the case value, so it is still there for the next test.
      // The comparison asks for inequality because the jump leads away from the body, which
      // follows directly.
      op1(QelOp::duplicate, 1);
      emit_operator(strict_not_equal);
      const int32_t next = new_label();
      m_rules[i - 2].label[2] = next;
      jump(QelOp::jump_if_true, next);
      bind(m_rules[i].label[0]);
      consume_as_semicolon();
      return pop_rule();
    }
    default:
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  }
}

// The try block is followed by a catch part, a finally part or both. The steps run 1 and 2 for the
// try block, 3 to 7 for the catch part, and 8 and 9 for the finally part.
void QelJavaScriptParser::try_step(size_t i) {
  // Labels: 0 catch, 1 finally, 2 start, 3 end; the operand is 1 once a
  // catch block was read.
  const int32_t t = m_token.kind;
  switch (m_rules[i].step) {
    case 1: {
      SParsingState& s = m_rules[i];
      s.label[2] = m_target.new_bound_label();
      s.label[0] = new_label();
      s.label[1] = new_label();
      s.label[3] = new_label();
      // The instruction carries the four labels in slot order, although three of them are bound
      // later. Their order is part of the instruction's format.
      m_target.emit_opcode(QelOp::word(QelOp::try_, 4));
      for (int k : {0, 1, 2, 3}) m_target.emit_word(static_cast<uint32_t>(s.label[k]));
      if (!take(open_brace)) return;
      push_rule(rule_block, kPlainBlock, 1);
      return;
    }
    case 2:
      op(QelOp::leave_try);
      if (t == kw(K::catch_)) {
        consume();
        rule(i).step = 3;
        return;
      }
      return try_finally(i);
    case 3:
      if (!take(open_paren)) return;
      rule(i).step = 4;
      return;
    case 4:
      if (!expect(identifier)) return;
      m_catch_name = m_token.text;
      consume();
      rule(i).step = 5;
      return;
    case 5:
      if (!expect(close_paren)) return;
      // The try block, when it ends normally, jumps over the catch part to the finally label. The
      // catch label is bound right behind that jump.
      jump(QelOp::jump, m_rules[i].label[1]);
      bind(m_rules[i].label[0]);
      op1(QelOp::enter_catch, static_cast<uint32_t>(name_index(m_catch_name)));
      consume();
      rule(i).step = 6;
      return;
    case 6:
      if (!take(open_brace)) return;
      push_rule(rule_block, kPlainBlock, 1);
      return;
    case 7:
      op(QelOp::leave_catch);
      // A second catch is refused; after the first one a finally part is the only continuation.
      if (t == kw(K::catch_)) return set_error(QEL_SCRIPT_EXPECTED_TOKEN, kw(K::finally_));
      rule(i).operand = 1;
      return try_finally(i);
    case 8:
      if (!take(open_brace)) return;
      push_rule(rule_block, kPlainBlock, 1);
      return;
    case 9:
      op(QelOp::end_finally);
      bind(m_rules[i].label[3]);
      return pop_rule();
    default:
      return set_error(QEL_SCRIPT_BAD_RULE_STEP);
  }
}

// Decides what follows a try or catch block. A finally part starts at its label; otherwise there
// must have been a catch part, which operand 1 records.
void QelJavaScriptParser::try_finally(size_t i) {
  if (m_token.kind == kw(K::finally_)) {
    consume();
    bind(m_rules[i].label[1]);
    rule(i).step = 8;
    return;
  }
  if (m_rules[i].operand != 1) return set_error(QEL_SCRIPT_EXPECTED_TOKEN, kw(K::catch_));
  // With no finally part its label and the end label fall on the same place, since the end of the
  // try block jumps to the finally label.
  bind(m_rules[i].label[3]);
  if (!m_target.is_label_bound(m_rules[i].label[1])) bind(m_rules[i].label[1]);
  pop_rule();
}

// After the expression of return and throw and the label of break and
// continue: "}", ";", the end of text, or a line break.
bool QelJavaScriptParser::ends_restricted() const {
  // Only looks at the token. statement_step or the enclosing block deals with it afterwards.
  const int32_t t = m_token.kind;
  return t == semicolon || t == close_brace || t == end_of_text || m_token.newline_before;
}

// Searches the records from the innermost outwards for the label name, which is empty for a plain
// break or continue. In "a: while (x) continue a;" the loop's record is met first and carries the
// inherited name a, so the jump goes to the loop's test.
void QelJavaScriptParser::jump_statement(size_t /*i*/, bool is_continue) {
  if (!ends_restricted()) return set_error(QEL_SCRIPT_EXPECTED_TOKEN, semicolon);
  for (size_t k = m_labels.size(); k-- > 0;) {
    const SLabelledStatement& record = m_labels[k];
    const int32_t target = is_continue ? record.continue_label : record.break_label;
    // A record without a target of the wanted kind is passed over: continue inside a switch goes
    // on to the loop around it.
    if (target == -1) continue;
    for (const std::u16string& name : record.names) {
      if (name == m_label_name) {
        jump(QelOp::jump, target);
        return pop_rule();
      }
    }
  }
  // Also reached by a break or continue outside of any loop or switch, and by one whose label lies
  // outside the current function, because those records were put aside.
  set_error(QEL_SCRIPT_LABEL_NOT_FOUND);
}
