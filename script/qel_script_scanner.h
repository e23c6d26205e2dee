#pragma once
// The script scanner: token kinds and their display names, the reserved
// words, the character classes of identifiers, the tokens of one source text
// (longest match, with a regular-expression mode the parser switches on),
// the decoding of literals and the text of syntax errors.
#include <cstdint>
#include <string>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

namespace QelToken {
enum : int32_t {
  end_of_text = -1,
  none = 0,
  close_brace = 19, open_brace = 20, semicolon = 21, colon = 22, comma = 23, dot = 24, close_bracket = 25,
  open_bracket = 26, close_paren = 27, open_paren = 28, question = 29, assign_op = 30, sub_assign = 31,
  add_assign = 32, mod_assign = 33, div_assign = 34, mul_assign = 35, and_assign = 36, or_assign = 37,
  ushr_assign = 38, shr_assign = 39, shl_assign = 40, xor_assign = 41, mod = 42, mul = 43, divide = 44,
  subtract = 45, pre_decrement = 46, pre_increment = 47, add = 48, not_equal = 49, bit_xor = 50, bit_not = 51,
  logical_not = 52, strict_equal_op = 53, equal_op = 54, greater_equal = 55, less_equal = 56, ushr = 57, shr = 58,
  greater = 59, shl = 60, less = 61, logical_and = 62, bit_and = 63, logical_or = 64, bit_or = 65,
  strict_not_equal = 66, post_decrement = 67, post_increment = 68, typeof_ = 69, delete_ = 70, new_ = 71,
  literal_string = 72, in = 73, instanceof = 74, void_ = 75, plus = 76, negate = 77, identifier = 78,
  real_number = 79, decimal_number = 80, string = 81, octal_number = 82, hexadecimal_number = 83,
  regexp_body = 87, line_terminator = 88, block_comment = 90,
  keyword_base = 1000,
};

// The two-operand operator of a compound assignment ("+=" gives "+"); 0
// for any other token.
constexpr int32_t compound_base(int32_t op) noexcept {
  switch (op) {
    case sub_assign: return subtract;
    case add_assign: return add;
    case mod_assign: return mod;
    case div_assign: return divide;
    case mul_assign: return mul;
    case and_assign: return bit_and;
    case or_assign: return bit_or;
    case ushr_assign: return ushr;
    case shr_assign: return shr;
    case shl_assign: return shl;
    case xor_assign: return bit_xor;
    default: return 0;
  }
}
}  // namespace QelToken

// Reserved-word codes (the token of a keyword is 1000 + code, except for
// the operators void, delete, typeof, in, instanceof and __litteralstr).
namespace QelKeyword {
enum : int32_t {
  break_ = 1, else_ = 2, switch_ = 3, case_ = 4, return_ = 5, throw_ = 6, continue_ = 7, for_ = 8, void_ = 9,
  default_ = 10, do_ = 11, if_ = 12, while_ = 13, this_ = 14, new_ = 15, delete_ = 16, typeof_ = 17,
  function_ = 18, var_ = 19, true_ = 20, false_ = 21, try_ = 22, catch_ = 23, finally_ = 24, with_ = 25,
  in_ = 26, instanceof_ = 27, null_ = 28, literal_string = 29, count = 60,
};
}  // namespace QelKeyword

// The keyword code of a text (1 to 60), or -1.
int32_t lookup_script_keyword(const QelDescStr& text);
int32_t lookup_script_keyword(const char16_t* text, size_t length);
// The word of a keyword code; false for codes outside 1 to 60.
bool keyword_text(int32_t code, QelDescStr& output);
// The same, as 8-bit US-ASCII text (empty for codes without a word).
QelDescStr script_keyword_text(int32_t code);
// The token kind of an identifier text that is a keyword, or 0.
int32_t keyword_token_kind(int32_t keyword_code);

// The display name of a token kind: the punctuator and literal names for
// 19 to 83, the word for 1001 to 1079, otherwise "(no token)".
QelDescStr token_name(int32_t kind);

// The class of a code point above U+00FE: 32 white space, 10 line
// terminator, 122 identifier start, 255 identifier part only, 128 invalid.
int32_t classify_code_point(uint32_t code_point);
bool is_identifier_start(uint32_t code_point);
bool is_identifier_part(uint32_t code_point);
// The format-control code points that compilation may strip first.
bool is_format_control(uint32_t code_point);

// What the compiler tells about a syntax error.
struct QelSyntaxErrorInfo {
  int32_t code = 0;
  int32_t line = 0;
  QelDescStr source_name;
  int32_t column = 0;
  QelDescStr near;
  QelDescStr expected;
};

// The error QEL_ERR_BAD_FORMAT with "$0 happened at line: $1 of file $4, col:$2 near $3".
QelError format_syntax_error(const QelSyntaxErrorInfo& info);

// Literal post-processing. A string token with its quotes: false with 2020
// for an unterminated string, 2027 when the text cannot be converted.
bool decode_string_literal(const std::u16string& token, std::u16string& output, int32_t& code);
// Decodes the string escapes of a text (identifiers with escapes).
void decode_script_escapes(const std::u16string& text, std::u16string& output);

// The lexical scanner over UTF-16 source text. It delivers raw tokens: line
// terminators and block comments are delivered (for line counting), white
// space and line comments are skipped.
class QelJavaScriptScanner {
 public:
  QelJavaScriptScanner() = default;
  void bind(const char16_t* text, size_t length) noexcept {
    m_text = text;
    m_length = length;
    m_position = 0;
    m_regexp_mode = false;
  }
  // 0 token delivered (kind -1 at the end of text), 1 no valid token.
  int32_t scan(int32_t& kind, std::u16string& text);
  // The next scan reads a regular-expression body.
  void set_regexp_mode(bool on) noexcept { m_regexp_mode = on; }
  size_t position() const noexcept { return m_position; }
  size_t length() const noexcept { return m_length; }

 private:
  uint32_t at(size_t i) const noexcept { return i < m_length ? m_text[i] : 0xFFFFFFFFu; }
  int32_t scan_regexp(int32_t& kind, std::u16string& text);
  int32_t scan_number(int32_t& kind, std::u16string& text);
  int32_t scan_punctuator(int32_t& kind);

  const char16_t* m_text = nullptr;
  size_t m_length = 0;
  size_t m_position = 0;
  bool m_regexp_mode = false;
};

// Line terminators of the script language.
inline bool is_script_line_terminator(uint32_t c) { return c == 10 || c == 13 || c == 0x2028 || c == 0x2029; }
