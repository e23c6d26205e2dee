#include "script/qel_script_compiler.h"

#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_number_text.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"

namespace {

using namespace QelToken;
namespace K = QelKeyword;

constexpr int32_t kw(int32_t code) { return keyword_base + code; }

struct ParseStop {};

struct Token {
  int32_t kind = none;
  std::u16string text;
  double number = 0;
  bool newline_before = false;
  size_t end = 0;
};

struct LabelRecord {
  std::vector<std::u16string> names;  // an empty name: an unlabelled loop or switch
  int32_t continue_label = -1;
  int32_t break_label = -1;
};

struct SwitchState {
  int32_t first_label = -1;
  bool first_bound = false;
  int32_t next_label = -1;
  bool has_default = false;
  int32_t default_label = -1;
};

// Where a statement stands: directly in a program or function body (maybe
// inside plain blocks), and directly in a switch body.
struct Context {
  bool proper = false;
  SwitchState* in_switch = nullptr;
};

class QelJavaScriptParser {
 public:
  QelJavaScriptParser(const std::u16string& source, QelInterpretText& target, QelSyntaxErrorInfo& error,
                      int32_t permissions)
      : m_source(source), m_target(target), m_error(error), m_permissions(permissions) {
    m_scanner.bind(m_source.data(), m_source.size());
  }

  bool parse(const QelDescStr* function_name) {
    try {
      if (function_name) {
        m_target.add_declaration(2, m_target.add_string(*function_name, true));
        m_target.mark_function_body();
        ++m_function_depth;
      }
      advance();
      Context context;
      context.proper = true;
      statement_list(false, context);
      if (function_name) {
        m_target.end_function();
        --m_function_depth;
      }
    } catch (const ParseStop&) {
      return false;
    } catch (const std::bad_alloc&) {
      m_error.code = QEL_ERR_NO_MEMORY;
      return false;
    }
    return true;
  }

 private:
  // --- tokens ---
  [[noreturn]] void fail(int32_t code, int32_t expected = none) {
    m_error.code = code;
    m_error.line = m_line;
    m_error.column = static_cast<int32_t>(m_current.end >= m_line_start ? m_current.end - m_line_start : 0);
    m_error.near = token_name(m_current.kind);
    m_error.expected = expected == none ? QelDescStr() : token_name(expected);
    throw ParseStop{};
  }

  void emit_line_marker() {
    m_target.emit_opcode(QelOp::word(QelOp::line, 1));
    m_target.emit_word(static_cast<uint32_t>(m_line));
  }

  // The next token with lines counted, line markers emitted and literals
  // prepared.
  void fetch(Token& token) {
    token.newline_before = false;
    for (;;) {
      int32_t kind = none;
      const int32_t result = m_scanner.scan(kind, token.text);
      token.end = m_scanner.position();
      if (result == 1) {
        token.kind = none;
        m_current = token;
        fail(QEL_SCRIPT_INVALID_TOKEN);
      }
      if (kind == line_terminator) {
        ++m_line;
        m_line_start = m_scanner.position();
        token.newline_before = true;
        emit_line_marker();
        continue;
      }
      if (kind == block_comment) {
        int32_t lines = 0;
        size_t after = 0;
        const std::u16string& t = token.text;
        for (size_t i = 0; i < t.size(); ++i) {
          if (!is_script_line_terminator(t[i])) continue;
          if (t[i] == 13 && i + 1 < t.size() && t[i + 1] == 10) ++i;
          ++lines;
          after = i + 1;
        }
        if (lines) {
          m_line += lines;
          m_line_start = m_scanner.position() - t.size() + after;
          token.newline_before = true;
          emit_line_marker();
        }
        continue;
      }
      if (kind == end_of_text) {
        if (m_end_delivered) {
          token.kind = end_of_text;
          m_current = token;
          fail(QEL_SCRIPT_PREMATURE_END);
        }
        m_end_delivered = true;
      }
      token.kind = kind;
      break;
    }
    prepare(token);
  }

  void prepare(Token& token) {
    switch (token.kind) {
      case identifier: {
        int32_t code = lookup_script_keyword(token.text.data(), token.text.size());
        if (code > 0) {
          token.kind = keyword_token_kind(code);
        } else if (token.text.find(u'\\') != std::u16string::npos) {
          std::u16string decoded;
          decode_script_escapes(token.text, decoded);
          token.text = decoded;
        }
        break;
      }
      case decimal_number:
      case octal_number:
      case hexadecimal_number: {
        double value = 0;
        QelDescStr text(token.text.data(), static_cast<int64_t>(token.text.size()));
        if (!parse_number_literal(text, -1, value, false)) fail_on(token, QEL_SCRIPT_NUMBER_TOO_LARGE);
        token.number = value;
        token.kind = value >= -2147483648.0 && value <= 2147483647.0 && value == std::floor(value) ? decimal_number
                                                                                                    : real_number;
        break;
      }
      case real_number: {
        double value = 0;
        QelDescStr text(token.text.data(), static_cast<int64_t>(token.text.size()));
        if (!parse_decimal_number(text, false, value)) fail_on(token, QEL_SCRIPT_NUMBER_TOO_LARGE);
        token.number = value;
        break;
      }
      case string: {
        std::u16string decoded;
        int32_t code = 0;
        if (!decode_string_literal(token.text, decoded, code)) fail_on(token, code);
        token.text = decoded;
        break;
      }
      default:
        break;
    }
  }

  [[noreturn]] void fail_on(const Token& token, int32_t code) {
    m_current = token;
    fail(code);
  }

  void advance() {
    m_previous = m_current.kind;
    if (m_has_peek) {
      m_current = std::move(m_peek);
      m_has_peek = false;
      return;
    }
    fetch(m_current);
  }

  const Token& peek() {
    if (!m_has_peek) {
      Token saved = m_current;
      fetch(m_peek);
      m_current = saved;
      m_has_peek = true;
    }
    return m_peek;
  }

  bool is(int32_t kind) const { return m_current.kind == kind; }
  void expect(int32_t kind) {
    if (!is(kind)) fail(QEL_SCRIPT_EXPECTED_TOKEN, kind);
    advance();
  }
  std::u16string expect_identifier() {
    if (!is(identifier)) fail(QEL_SCRIPT_EXPECTED_TOKEN, identifier);
    std::u16string name = m_current.text;
    advance();
    return name;
  }

  // --- emitting ---
  void op(uint32_t opcode) { m_target.emit_opcode(QelOp::word(opcode, 0)); }
  void op1(uint32_t opcode, uint32_t a) {
    m_target.emit_opcode(QelOp::word(opcode, 1));
    m_target.emit_word(a);
  }
  void op2(uint32_t opcode, uint32_t a, uint32_t b) {
    m_target.emit_opcode(QelOp::word(opcode, 2));
    m_target.emit_word(a);
    m_target.emit_word(b);
  }
  void emit_operator(int32_t code) { op1(QelOp::operator_, static_cast<uint32_t>(code)); }
  void emit_call(int32_t code, int32_t count) {
    op2(QelOp::operator_, static_cast<uint32_t>(code), static_cast<uint32_t>(count));
  }
  int32_t name_index(const std::u16string& text) {
    return m_target.add_string(QelDescStr(text.data(), static_cast<int64_t>(text.size())), true);
  }
  void emit_name(const std::u16string& text) { op1(QelOp::name, static_cast<uint32_t>(name_index(text))); }
  void emit_resolved_name(const std::u16string& text) {
    emit_name(text);
    op(QelOp::resolve);
  }
  void emit_string(const std::u16string& text) {
    op1(QelOp::string, static_cast<uint32_t>(
                           m_target.add_string(QelDescStr(text.data(), static_cast<int64_t>(text.size())), false)));
  }
  void emit_integer(int32_t value) { op1(QelOp::integer, static_cast<uint32_t>(value)); }
  void emit_real(double value) {
    m_target.emit_opcode(QelOp::word(QelOp::real, 2));
    m_target.emit_double(value);
  }
  void emit_number(double value) {
    if (value >= -2147483648.0 && value <= 2147483647.0 && value == std::floor(value) && !(value == 0 && std::signbit(value)))
      emit_integer(static_cast<int32_t>(value));
    else
      emit_real(value);
  }
  void jump(uint32_t opcode, int32_t label) { op1(opcode, static_cast<uint32_t>(label)); }
  void bind(int32_t label) { m_target.bind_label(label); }
  int32_t label() { return m_target.new_label(); }

  struct Nesting {
    explicit Nesting(QelJavaScriptParser& parser) : m_parser(parser) {
      if (++parser.m_depth > QEL_COMPILER_MAX_NESTING) parser.fail(QEL_ERR_NO_MEMORY);
    }
    ~Nesting() { --m_parser.m_depth; }
    QelJavaScriptParser& m_parser;
  };

  // --- statements ---
  void statement_list(bool in_block, Context context) {
    bool first = true;
    for (;;) {
      if (is(end_of_text)) {
        if (in_block) fail(QEL_SCRIPT_EXPECTED_TOKEN, close_brace);
        return;
      }
      if (is(close_brace)) {
        if (!in_block) fail(QEL_SCRIPT_UNEXPECTED_TOKEN);
        return;
      }
      if (is(semicolon)) {
        advance();
        first = false;
        continue;
      }
      if (!first && m_previous != close_brace && m_previous != semicolon && !m_current.newline_before)
        fail(QEL_SCRIPT_EXPECTED_TOKEN, semicolon);
      statement(context);
      first = false;
    }
  }

  // The body of if, loops, with and labelled statements: one statement, and
  // a semicolon after it.
  void single_statement() {
    if (is(semicolon)) {
      advance();
      return;
    }
    statement(Context{});
    if (is(semicolon)) advance();
  }

  void check_permission(int32_t bits) {
    if (bits != 0 && (bits & m_permissions) == 0) fail(QEL_ERR_NOT_SUPPORTED);
  }
  void reset_completion() {
    if (m_function_depth == 0) op(QelOp::clear_completion);
  }

  // After return and throw expressions and break and continue: "}", ";",
  // the end of text or a line break.
  void end_of_restricted() {
    if (is(semicolon) || is(close_brace) || is(end_of_text) || m_current.newline_before) return;
    fail(QEL_SCRIPT_EXPECTED_TOKEN, semicolon);
  }

  std::vector<std::u16string> take_pending_labels() {
    std::vector<std::u16string> names;
    names.swap(m_pending_labels);
    return names;
  }

  LabelRecord& push_loop_record(bool is_loop) {
    LabelRecord record;
    record.names = take_pending_labels();
    record.names.push_back(std::u16string());
    record.break_label = label();
    if (is_loop) record.continue_label = label();
    m_labels.push_back(record);
    return m_labels.back();
  }

  void statement(Context context) {
    Nesting nesting(*this);
    const int32_t kind = m_current.kind;
    const bool loop_next = kind == kw(K::while_) || kind == kw(K::do_) || kind == kw(K::for_) ||
                           kind == kw(K::switch_) || (kind == identifier && peek().kind == colon);
    if (!loop_next) m_pending_labels.clear();
    switch (kind) {
      case open_brace:
        advance();
        statement_list(true, Context{context.proper, nullptr});
        expect(close_brace);
        return;
      case kw(K::var_):
        advance();
        var_list(false);
        return;
      case kw(K::if_): return if_statement();
      case kw(K::while_): return while_statement();
      case kw(K::do_): return do_statement();
      case kw(K::for_): return for_statement();
      case kw(K::switch_): return switch_statement();
      case kw(K::case_):
      case kw(K::default_):
        check_permission(QEL_STATEMENT_CONTROL);
        if (!context.in_switch) fail(QEL_SCRIPT_CASE_OUTSIDE_SWITCH);
        return case_label(*context.in_switch, kind == kw(K::default_));
      case kw(K::return_): return return_statement();
      case kw(K::throw_): return throw_statement();
      case kw(K::break_):
      case kw(K::continue_): return break_statement(kind == kw(K::continue_));
      case kw(K::try_): return try_statement();
      case kw(K::with_): return with_statement();
      case kw(K::function_):
        check_permission(QEL_STATEMENT_FUNCTION);
        function(context.proper ? 0 : 1);
        return;
      default:
        break;
    }
    if (kind == identifier && peek().kind == colon) return labelled_statement();
    expression(false);
    op1(QelOp::completion, 1);
  }

  void var_list(bool no_in, int32_t* count = nullptr, std::u16string* last_name = nullptr, bool* initialised = nullptr) {
    int32_t n = 0;
    for (;;) {
      std::u16string name = expect_identifier();
      m_target.add_declaration(1, name_index(name));
      ++n;
      if (last_name) *last_name = name;
      if (initialised) *initialised = false;
      if (is(assign_op)) {
        if (initialised) *initialised = true;
        advance();
        emit_resolved_name(name);
        assignment(no_in);
        emit_operator(assign_op);
        op1(QelOp::completion, 0);
      }
      if (!is(comma)) break;
      advance();
    }
    if (count) *count = n;
  }

  void if_statement() {
    check_permission(QEL_STATEMENT_CONTROL);
    reset_completion();
    advance();
    expect(open_paren);
    expression(false);
    expect(close_paren);
    const int32_t otherwise = label();
    jump(QelOp::jump_if_false, otherwise);
    single_statement();
    if (is(kw(K::else_))) {
      advance();
      const int32_t end = label();
      jump(QelOp::jump, end);
      bind(otherwise);
      single_statement();
      bind(end);
    } else {
      bind(otherwise);
    }
  }

  void while_statement() {
    check_permission(QEL_STATEMENT_CONTROL);
    reset_completion();
    advance();
    push_loop_record(true);
    const int32_t top = m_labels.back().continue_label, done = m_labels.back().break_label;
    expect(open_paren);
    bind(top);
    expression(false);
    expect(close_paren);
    jump(QelOp::jump_if_false, done);
    single_statement();
    jump(QelOp::jump, top);
    bind(done);
    m_labels.pop_back();
  }

  void do_statement() {
    check_permission(QEL_STATEMENT_CONTROL);
    reset_completion();
    advance();
    push_loop_record(true);
    const int32_t next = m_labels.back().continue_label, done = m_labels.back().break_label;
    const int32_t top = m_target.new_bound_label();
    single_statement();
    if (!is(kw(K::while_))) fail(QEL_SCRIPT_EXPECTED_TOKEN, kw(K::while_));
    advance();
    expect(open_paren);
    bind(next);
    expression(false);
    expect(close_paren);
    jump(QelOp::jump_if_true, top);
    bind(done);
    m_labels.pop_back();
  }

  void for_statement() {
    check_permission(QEL_STATEMENT_CONTROL);
    reset_completion();
    advance();
    push_loop_record(true);
    const size_t record = m_labels.size() - 1;
    const int32_t done = m_labels[record].break_label;
    expect(open_paren);
    if (is(kw(K::var_))) {
      advance();
      int32_t count = 0;
      bool initialised = false;
      std::u16string name;
      if (is(identifier) && peek().kind == in) {
        name = m_current.text;
        m_target.add_declaration(1, name_index(name));
        advance();
        emit_resolved_name(name);
        return for_in_rest(record);
      }
      var_list(true, &count, &name, &initialised);
      if (is(in)) fail(count > 1 ? QEL_SCRIPT_FOR_IN_DECLARATIONS : QEL_SCRIPT_UNEXPECTED_TOKEN);
    } else if (!is(semicolon)) {
      expression(true);
      if (is(in)) return for_in_rest(record);
      op1(QelOp::completion, 0);
    }
    expect(semicolon);
    const int32_t test = m_target.new_bound_label();
    if (!is(semicolon)) {
      expression(false);
      jump(QelOp::jump_if_false, done);
    }
    expect(semicolon);
    int32_t next = test;
    if (!is(close_paren)) {
      const int32_t body = label();
      jump(QelOp::jump, body);
      next = m_target.new_bound_label();
      expression(false);
      op1(QelOp::completion, 0);
      jump(QelOp::jump, test);
      bind(body);
    }
    expect(close_paren);
    // continue goes to the increment, or to the test without one.
    const int32_t continue_label = m_labels[record].continue_label;
    single_statement();
    bind(continue_label);
    jump(QelOp::jump, next);
    bind(done);
    m_labels.pop_back();
  }

  void for_in_rest(size_t record) {
    const int32_t done = m_labels[record].break_label;
    const int32_t next = m_labels[record].continue_label;
    advance();  // in
    op2(QelOp::region, static_cast<uint32_t>(done), 1);
    expression(false);
    expect(close_paren);
    op(QelOp::for_in_start);
    bind(next);
    op1(QelOp::duplicate, 2);
    op(QelOp::for_in_step);
    emit_operator(assign_op);
    // The loop ends when the enumeration is exhausted (the step gave
    // undefined), not at a member whose name converts to false.
    emit_integer(0);
    emit_operator(void_);
    emit_operator(strict_not_equal);
    jump(QelOp::jump_if_false, done);
    single_statement();
    jump(QelOp::jump, next);
    bind(done);
    m_labels.pop_back();
  }

  void switch_statement() {
    check_permission(QEL_STATEMENT_CONTROL);
    reset_completion();
    advance();
    push_loop_record(false);
    const int32_t done = m_labels.back().break_label;
    expect(open_paren);
    op2(QelOp::region, static_cast<uint32_t>(done), 0);
    expression(false);
    expect(close_paren);
    SwitchState state;
    state.first_label = label();
    jump(QelOp::jump, state.first_label);
    expect(open_brace);
    statement_list(true, Context{false, &state});
    expect(close_brace);
    if (state.has_default) jump(QelOp::jump, done);
    if (!state.first_bound) bind(state.first_label);
    if (state.next_label != -1) bind(state.next_label);
    if (state.has_default) jump(QelOp::jump, state.default_label);
    bind(done);
    m_labels.pop_back();
  }

  void case_label(SwitchState& state, bool is_default) {
    if (is_default && state.has_default) fail(QEL_SCRIPT_REPEATED_DEFAULT);
    advance();
    if (is_default) {
      if (!is(colon)) fail(QEL_SCRIPT_EXPECTED_TOKEN, colon);
      state.has_default = true;
      state.default_label = m_target.new_bound_label();
      advance();
      m_previous = semicolon;
      return;
    }
    const int32_t body = label();
    jump(QelOp::jump, body);
    if (!state.first_bound) {
      bind(state.first_label);
      state.first_bound = true;
    }
    if (state.next_label != -1) bind(state.next_label);
    expression(false);
    if (!is(colon)) fail(QEL_SCRIPT_EXPECTED_TOKEN, colon);
    op1(QelOp::duplicate, 1);
    emit_operator(strict_not_equal);
    state.next_label = label();
    jump(QelOp::jump_if_true, state.next_label);
    bind(body);
    advance();
    m_previous = semicolon;
  }

  void return_statement() {
    check_permission(QEL_STATEMENT_CONTROL);
    if (m_function_depth == 0) fail(QEL_SCRIPT_RETURN_OUTSIDE_FUNCTION);
    advance();
    if (m_current.newline_before || is(semicolon) || is(close_brace) || is(end_of_text)) {
      op1(QelOp::return_, 0);
      return;
    }
    expression(false);
    end_of_restricted();
    op1(QelOp::return_, 1);
  }

  void throw_statement() {
    check_permission(QEL_STATEMENT_CONTROL);
    advance();
    if (m_current.newline_before || is(semicolon) || is(close_brace) || is(end_of_text))
      fail(QEL_SCRIPT_UNEXPECTED_TOKEN);
    expression(false);
    end_of_restricted();
    op(QelOp::throw_);
  }

  void break_statement(bool is_continue) {
    check_permission(QEL_STATEMENT_CONTROL);
    advance();
    std::u16string name;
    if (is(identifier) && !m_current.newline_before) {
      name = m_current.text;
      advance();
    }
    end_of_restricted();
    for (size_t i = m_labels.size(); i-- > m_function_labels_base;) {
      const LabelRecord& record = m_labels[i];
      const int32_t target = is_continue ? record.continue_label : record.break_label;
      if (target == -1) continue;
      for (const std::u16string& n : record.names) {
        if (n == name) {
          jump(QelOp::jump, target);
          return;
        }
      }
    }
    fail(QEL_SCRIPT_LABEL_NOT_FOUND);
  }

  void labelled_statement() {
    std::u16string name = m_current.text;
    advance();  // the name
    advance();  // ":"
    LabelRecord record;
    record.names = take_pending_labels();
    record.names.push_back(name);
    record.break_label = label();
    m_labels.push_back(record);
    const int32_t done = record.break_label;
    m_pending_labels = m_labels.back().names;
    single_statement();
    m_pending_labels.clear();
    bind(done);
    m_labels.pop_back();
  }

  void block() {
    expect(open_brace);
    statement_list(true, Context{});
    if (!is(close_brace)) fail(QEL_SCRIPT_EXPECTED_TOKEN, close_brace);
    advance();
  }

  void try_statement() {
    check_permission(QEL_STATEMENT_CONTROL);
    advance();
    const int32_t start = m_target.new_bound_label();
    const int32_t catch_label = label(), finally_label = label(), end = label();
    m_target.emit_opcode(QelOp::word(QelOp::try_, 4));
    m_target.emit_word(static_cast<uint32_t>(catch_label));
    m_target.emit_word(static_cast<uint32_t>(finally_label));
    m_target.emit_word(static_cast<uint32_t>(start));
    m_target.emit_word(static_cast<uint32_t>(end));
    block();
    op(QelOp::leave_try);
    bool has_catch = false;
    if (is(kw(K::catch_))) {
      has_catch = true;
      advance();
      expect(open_paren);
      std::u16string name = expect_identifier();
      expect(close_paren);
      jump(QelOp::jump, finally_label);
      bind(catch_label);
      op1(QelOp::enter_catch, static_cast<uint32_t>(name_index(name)));
      block();
      op(QelOp::leave_catch);
      if (is(kw(K::catch_))) fail(QEL_SCRIPT_EXPECTED_TOKEN, kw(K::finally_));
    }
    if (is(kw(K::finally_))) {
      advance();
      bind(finally_label);
      block();
      op(QelOp::end_finally);
    } else if (!has_catch) {
      fail(QEL_SCRIPT_EXPECTED_TOKEN, kw(K::catch_));
    }
    bind(end);
    if (!m_target.is_label_bound(finally_label)) bind(finally_label);
  }

  void with_statement() {
    reset_completion();
    advance();
    expect(open_paren);
    expression(false);
    expect(close_paren);
    const int32_t end = label();
    jump(QelOp::with, end);
    single_statement();
    bind(end);
  }

  // kind 0 a declaration at the top of a body, 1 a declaration nested in
  // a statement, 2 an expression.
  void function(int32_t kind) {
    advance();
    std::u16string name;
    if (kind != 2 || is(identifier)) name = expect_identifier();
    int32_t index = -1;
    if (kind == 0) {
      m_target.add_declaration(2, name_index(name));
      index = m_target.current_function_index();
    } else if (kind == 1) {
      m_target.add_declaration(1, name_index(name));
      index = m_target.begin_function();
      emit_resolved_name(name);
      op2(QelOp::function, static_cast<uint32_t>(index), static_cast<uint32_t>(name_index(u"")));
      emit_operator(assign_op);
      op1(QelOp::completion, 1);
    } else {
      index = m_target.begin_function();
      op2(QelOp::function, static_cast<uint32_t>(index), static_cast<uint32_t>(name_index(name)));
    }
    const int32_t after = label();
    jump(QelOp::jump, after);
    m_target.mark_function_body();
    const size_t saved_base = m_function_labels_base;
    m_function_labels_base = m_labels.size();
    std::vector<std::u16string> saved_pending = take_pending_labels();
    ++m_function_depth;
    expect(open_paren);
    if (!is(close_paren)) {
      for (;;) {
        std::u16string parameter = expect_identifier();
        m_target.add_declaration(0, name_index(parameter));
        if (is(close_paren)) break;
        if (!is(comma)) fail(QEL_SCRIPT_EXPECTED_TOKEN, close_paren);
        advance();
      }
    }
    advance();
    if (!is(open_brace)) fail(QEL_SCRIPT_EXPECTED_TOKEN, open_brace);
    advance();
    statement_list(true, Context{true, nullptr});
    m_target.end_function();
    --m_function_depth;
    m_function_labels_base = saved_base;
    m_pending_labels = saved_pending;
    bind(after);
    advance();  // "}"
  }

  // --- expressions ---
  void expression(bool no_in) {
    Nesting nesting(*this);
    assignment(no_in);
    while (is(comma)) {
      advance();
      assignment(no_in);
      emit_operator(comma);
    }
  }

  static bool is_assignment(int32_t kind) { return kind >= assign_op && kind <= xor_assign; }

  void assignment(bool no_in) {
    Nesting nesting(*this);
    conditional(no_in);
    if (is_assignment(m_current.kind)) {
      const int32_t code = m_current.kind;
      advance();
      assignment(no_in);
      emit_operator(code);
    }
  }

  void conditional(bool no_in) {
    binary(3, no_in);
    if (!is(question)) return;
    advance();
    const int32_t otherwise = label(), end = label();
    jump(QelOp::jump_if_false, otherwise);
    assignment(false);
    if (!is(colon)) fail(QEL_SCRIPT_EXPECTED_TOKEN, colon);
    jump(QelOp::jump, end);
    bind(otherwise);
    advance();
    assignment(no_in);
    bind(end);
  }

  static int32_t precedence(int32_t kind, bool no_in) {
    switch (kind) {
      case logical_or: return 3;
      case logical_and: return 4;
      case bit_or: return 5;
      case bit_xor: return 6;
      case bit_and: return 7;
      case equal_op: case not_equal: case strict_equal_op: case strict_not_equal: return 10;
      case less: case greater: case less_equal: case greater_equal: case instanceof: return 11;
      case in: return no_in ? -1 : 11;
      case shl: case shr: case ushr: return 12;
      case add: case subtract: return 13;
      case mul: case divide: case mod: return 14;
      default: return -1;
    }
  }

  void binary(int32_t minimum, bool no_in) {
    Nesting nesting(*this);
    unary();
    for (;;) {
      const int32_t code = m_current.kind;
      const int32_t level = precedence(code, no_in);
      if (level < minimum) return;
      advance();
      if (code == logical_and || code == logical_or) {
        const int32_t end = label();
        op1(QelOp::duplicate, 0);
        jump(code == logical_and ? QelOp::jump_if_false : QelOp::jump_if_true, end);
        op1(QelOp::completion, 0);
        binary(level + 1, no_in);
        bind(end);
      } else {
        binary(level + 1, no_in);
        emit_operator(code);
      }
    }
  }

  void unary() {
    Nesting nesting(*this);
    int32_t code = m_current.kind;
    switch (code) {
      case subtract: code = negate; break;
      case add: code = plus; break;
      case pre_decrement: case pre_increment: case bit_not: case logical_not: case typeof_: case delete_:
      case literal_string: case void_:
        break;
      default:
        postfix();
        return;
    }
    advance();
    unary();
    emit_operator(code);
  }

  void postfix() {
    left_hand_side();
    if ((is(pre_decrement) || is(pre_increment)) && !m_current.newline_before) {
      emit_operator(m_current.kind + 21);
      advance();
    }
  }

  int32_t arguments() {
    advance();  // "("
    int32_t count = 0;
    if (!is(close_paren)) {
      for (;;) {
        assignment(false);
        ++count;
        if (!is(comma)) break;
        advance();
      }
    }
    if (!is(close_paren)) fail(QEL_SCRIPT_EXPECTED_TOKEN, close_paren);
    advance();
    return count;
  }

  bool member_suffix() {
    if (is(dot)) {
      advance();
      if (!is(identifier)) fail(QEL_SCRIPT_EXPECTED_TOKEN, identifier);
      emit_name(m_current.text);
      emit_operator(dot);
      advance();
      return true;
    }
    if (is(open_bracket)) {
      advance();
      expression(false);
      if (!is(close_bracket)) fail(QEL_SCRIPT_EXPECTED_TOKEN, close_bracket);
      emit_operator(open_bracket);
      advance();
      return true;
    }
    return false;
  }

  void left_hand_side() {
    Nesting nesting(*this);
    if (is(kw(K::new_)))
      new_expression();
    else
      primary();
    for (;;) {
      if (member_suffix()) continue;
      if (is(open_paren)) {
        emit_call(open_paren, arguments());
        continue;
      }
      return;
    }
  }

  void new_expression() {
    Nesting nesting(*this);
    advance();
    if (is(kw(K::new_)))
      new_expression();
    else
      primary();
    while (member_suffix()) {
    }
    emit_call(new_, is(open_paren) ? arguments() : 0);
  }

  void primary() {
    switch (m_current.kind) {
      case identifier:
        emit_resolved_name(m_current.text);
        break;
      case kw(K::this_):
        emit_resolved_name(u"this");
        break;
      case kw(K::null_):
        emit_resolved_name(u"null");
        break;
      case real_number:
        emit_real(m_current.number);
        break;
      case decimal_number:
        emit_integer(static_cast<int32_t>(m_current.number));
        break;
      case string:
        emit_string(m_current.text);
        break;
      case kw(K::true_):
      case kw(K::false_):
        op1(QelOp::boolean, m_current.kind == kw(K::true_) ? 1 : 0);
        break;
      case open_paren:
        advance();
        expression(false);
        if (!is(close_paren)) fail(QEL_SCRIPT_EXPECTED_TOKEN, close_paren);
        break;
      case open_brace:
        return object_literal();
      case open_bracket:
        return array_literal();
      case divide:
      case div_assign:
        return regexp_literal();
      case kw(K::function_):
        check_permission(QEL_STATEMENT_FUNCTION);
        function(2);
        return;
      default:
        fail(QEL_SCRIPT_UNEXPECTED_TOKEN);
    }
    advance();
  }

  void object_literal() {
    advance();
    emit_resolved_name(u"Object");
    emit_call(new_, 0);
    while (!is(close_brace)) {
      op1(QelOp::duplicate, 0);
      if (is(identifier) || is(string))
        emit_name(m_current.text);
      else if (is(real_number) || is(decimal_number))
        emit_number(m_current.number);
      else
        fail(QEL_SCRIPT_UNEXPECTED_TOKEN);
      emit_operator(open_bracket);
      advance();
      if (!is(colon)) fail(QEL_SCRIPT_EXPECTED_TOKEN, colon);
      advance();
      assignment(false);
      emit_operator(assign_op);
      op1(QelOp::completion, 0);
      if (is(comma)) {
        advance();
        continue;
      }
      if (!is(close_brace)) fail(QEL_SCRIPT_EXPECTED_TOKEN, close_brace);
    }
    advance();
  }

  void array_literal() {
    advance();
    emit_resolved_name(u"Array");
    emit_call(new_, 0);
    int32_t index = 0, written = 0;
    while (!is(close_bracket)) {
      if (is(comma)) {
        ++index;
        advance();
        continue;
      }
      assignment(false);
      op1(QelOp::duplicate, 1);
      emit_integer(index);
      emit_operator(open_bracket);
      op2(QelOp::swap, 0, 1);
      emit_operator(assign_op);
      op1(QelOp::completion, 0);
      ++index;
      ++written;
      if (is(comma)) {
        advance();
        continue;
      }
      if (!is(close_bracket)) fail(QEL_SCRIPT_EXPECTED_TOKEN, close_bracket);
    }
    if (index != written) {
      op1(QelOp::duplicate, 0);
      emit_name(u"length");
      emit_operator(open_bracket);
      emit_integer(index);
      emit_operator(assign_op);
      op1(QelOp::completion, 0);
    }
    advance();
  }

  void regexp_literal() {
    const bool leading_equal = is(div_assign);
    m_scanner.set_regexp_mode(true);
    advance();
    if (!is(regexp_body)) fail(QEL_SCRIPT_UNEXPECTED_TOKEN);
    std::u16string body = leading_equal ? u"=" + m_current.text : m_current.text;
    const size_t slash = body.rfind(u'/');
    std::u16string pattern, flags = body.substr(slash + 1);
    for (size_t i = 0; i < slash; ++i) {
      if (body[i] == u'\\' && i + 1 < slash && body[i + 1] == u'/') {
        pattern.push_back(u'/');
        ++i;
      } else {
        pattern.push_back(body[i]);
      }
    }
    bool seen[3] = {false, false, false};
    for (char16_t f : flags) {
      int which = f == u'g' ? 0 : f == u'i' ? 1 : f == u'm' ? 2 : -1;
      if (which < 0 || seen[which]) fail(QEL_SCRIPT_BAD_REGEXP_LITERAL);
      seen[which] = true;
    }
    emit_resolved_name(u"RegExp");
    emit_string(pattern);
    if (!flags.empty()) emit_string(flags);
    emit_call(new_, flags.empty() ? 1 : 2);
    advance();
  }

  std::u16string m_source;
  QelInterpretText& m_target;
  QelSyntaxErrorInfo& m_error;
  int32_t m_permissions;
  QelJavaScriptScanner m_scanner;
  Token m_current, m_peek;
  bool m_has_peek = false;
  int32_t m_previous = none;
  int32_t m_line = 1;
  size_t m_line_start = 0;
  bool m_end_delivered = false;
  int32_t m_function_depth = 0;
  int32_t m_depth = 0;
  std::vector<LabelRecord> m_labels;
  size_t m_function_labels_base = 0;
  std::vector<std::u16string> m_pending_labels;
};

int32_t effective_permissions(const QelInterpretText& target, int32_t permissions) {
  if (permissions != -1) return permissions;
  QelInterpretRuntime* runtime = target.runtime();
  QelInterpreterInstance* instance = runtime ? runtime->instance() : nullptr;
  return instance ? instance->statement_permissions() : -1;
}

bool compile_units(std::u16string&& source, QelInterpretText& target, QelSyntaxErrorInfo& error,
                   const QelDescStr* function_name, int32_t permissions) {
  error = QelSyntaxErrorInfo();
  error.source_name = target.get_source_name();
  bool ok = false;
  {
    QelJavaScriptParser parser(source, target, error, effective_permissions(target, permissions));
    ok = parser.parse(function_name);
  }
  if (ok) {
    target.resolve_labels();
    if (target.is_broken()) {
      error.code = QEL_SCRIPT_UNDEFINED_LABEL;
      error.line = error.column = 0;
      return false;
    }
  }
  return ok && !target.is_broken() && error.code == 0;
}

}  // namespace

bool compile_script_text(const QelDescStr& text, QelInterpretText& target, QelSyntaxErrorInfo& error,
                         const QelDescStr* function_name, bool strip, int32_t permissions) {
  std::u16string source;
  try {
    QelDescStr wide = text.is_empty() ? QelDescStr(u"", 0) : text.to_wide();
    const char16_t* units = wide.wc_str();
    const size_t count = static_cast<size_t>(wide.length());
    source.reserve(count);
    for (size_t i = 0; i < count; ++i)
      if (!strip || !is_format_control(units[i])) source.push_back(units[i]);
  } catch (const std::bad_alloc&) {
    error = QelSyntaxErrorInfo();
    error.code = QEL_ERR_NO_MEMORY;
    return false;
  }
  return compile_units(std::move(source), target, error, function_name, permissions);
}

bool compile_script_into(QelTextEnumerator& text, uint64_t length, QelInterpretText& target,
                         QelSyntaxErrorInfo& error, const QelDescStr* function_name, int32_t permissions) {
  std::u16string source;
  try {
    for (uint64_t position = 0; position < length;) {
      QelDescStr piece;
      text.read_piece(position, piece);
      if (piece.is_empty()) break;
      position += static_cast<uint64_t>(piece.length());
      QelDescStr wide = piece.to_wide();
      source.append(wide.wc_str(), static_cast<size_t>(wide.length()));
    }
  } catch (const std::bad_alloc&) {
    error = QelSyntaxErrorInfo();
    error.code = QEL_ERR_NO_MEMORY;
    return false;
  }
  if (source.size() > length) source.resize(static_cast<size_t>(length));
  return compile_units(std::move(source), target, error, function_name, permissions);
}
