/*
 * Holds the message tables for the engine's run-time and compile-time codes and plugs them into
 * the shared error registry. Registration passes three callbacks for each code range: code to
 * message, code to name and name to code. Message lookup is a subtraction and an array index, so
 * the rows must stay in ascending code order without gaps; a row inserted or dropped in the middle
 * would shift the messages of those after it.
 */
#include "script/qel_script_errors.h"

#include "foundation/core/qel_error.h"

namespace {

// The empty name shared by the rows of both tables; their codes are told apart by number and
// message alone.
constexpr QelStrLiteral kNoName = {u"", 0, 2, QelEncoding::utf16};

const QelErrorCodeRow kRuntimeRows[] = {
    {2000, qel_lit(u"Unknown Member: "), kNoName},
    {2001, qel_lit(u"Failed to get value"), kNoName},
    {2002, qel_lit(u"Use of __proto__ as a local variable is forbidden"), kNoName},
    {2003, qel_lit(u"Data format more recent than this library"), kNoName},
    {2004, qel_lit(u"Binary data is corrupted (or incoherent)"), kNoName},
    {2005, qel_lit(u"Setting prototype would create infinite prototype loop"), kNoName},
    {2006, qel_lit(u"exit() called"), kNoName},
    {2007, qel_lit(u"Stack overflow"), kNoName},
    {2008, qel_lit(u"Internal error: This type of object cannot be resolved"), kNoName},
    {2009, qel_lit(u"Internal error: Bad Operator"), kNoName},
    {2010, qel_lit(u"Internal error: Stack Underflow"), kNoName},
    {2011, qel_lit(u"Internal error: Bad Opcode"), kNoName},
    {2012, qel_lit(u"Internal error: Bad String Litteral Number"), kNoName},
    {2013, qel_lit(u"Internal error: Member code is not valid"), kNoName},
    {2014, qel_lit(u"Internal error: Heap in invalid state"), kNoName},
    {2015, qel_lit(u"Internal error: State should not be reached in normal conditions"), kNoName},
    {2016, qel_lit(u"Internal error: Scope Chain Underflow"), kNoName},
    {2017, qel_lit(u"Error: exception not handled"), kNoName},
};

const QelErrorCodeRow kSyntaxRows[] = {
    {2018, qel_lit(u"Unexpected token $0 found"), kNoName},
    {2019, qel_lit(u"Expected token $0 not found"), kNoName},
    {2020, qel_lit(u"New line encountered inside a string"), kNoName},
    {2021, qel_lit(u"Labelled statement not found"), kNoName},
    {2022, qel_lit(u"Cannot use 'return' out of a function"), kNoName},
    {2023, qel_lit(u"Declaration error"), kNoName},
    {2024, qel_lit(u"Premature end of text (current syntactic rule cannot end there)"), kNoName},
    {2025, qel_lit(u"Token does not correspond to any possible token in language"), kNoName},
    {2026, qel_lit(u"Number too large or precision problem"), kNoName},
    {2027, qel_lit(u"Bad escape sequence in string"), kNoName},
    {2028, qel_lit(u"Repeated default: statement"), kNoName},
    {2029, qel_lit(u"Unexpected default: or case: statement out of switch block"), kNoName},
    {2030, qel_lit(u"Too many variables declarations in for-in statement"), kNoName},
    {2031, qel_lit(u"Badly formatted regular expression literal"), kNoName},
    {2032, qel_lit(u"Internal error: Bad rule identifier"), kNoName},
    {2033, qel_lit(u"Internal error: Bad rule step"), kNoName},
    {2034, qel_lit(u"Internal error: Not yet implemented"), kNoName},
    {2035, qel_lit(u"Internal error: Reference to undefined label"), kNoName},
};

// Both tables have this many rows, 2000 to 2017 and 2018 to 2035. The constant is not derived from
// the arrays, so it has to change together with them.
constexpr int32_t kRowCount = 18;

// The index is the distance from the table's first code: 2021 in the syntax table gives 2021 -
// 2018 = 3, the row for a labelled statement that was not found. Codes on either side of the table
// give an empty string.
QelDescStr translated(int32_t code, const QelErrorCodeRow* rows, int32_t first) {
  // Widened to 64 bits before subtracting, so that a code near the lowest int32_t cannot overflow.
  int64_t index = int64_t(code) - first;
  if (index < 0 || index >= kRowCount) return QelDescStr();
  return qel_translate(static_cast<const char16_t*>(rows[index].message.data));
}

}  // namespace

QelDescStr runtime_error_message(int32_t code) { return translated(code, kRuntimeRows, 2000); }
QelDescStr syntax_error_message(int32_t code) { return translated(code, kSyntaxRows, 2018); }

QelDescStr runtime_error_name(int32_t code) {
  return qel_code_table_text(code, kRuntimeRows, kRowCount, 2000, QelCodeTableField::name);
}
QelDescStr syntax_error_name(int32_t code) {
  return qel_code_table_text(code, kSyntaxRows, kRowCount, 2018, QelCodeTableField::name);
}
bool runtime_error_find(const QelDescStr& name, int32_t& code) {
  // An empty name is refused before the search, because the rows' own names are empty and could
  // match it.
  return !name.is_empty() && qel_code_table_find(name, kRuntimeRows, kRowCount, code);
}
bool syntax_error_find(const QelDescStr& name, int32_t& code) {
  return !name.is_empty() && qel_code_table_find(name, kSyntaxRows, kRowCount, code);
}

int32_t qel_register_script_error_codes() {
  int32_t code =
      QelError::register_codes(2000, kRowCount, &runtime_error_message, &runtime_error_name, &runtime_error_find);
  // The second range is registered even when the first fails; if both fail, the first result is
  // the one returned.
  int32_t second =
      QelError::register_codes(2018, kRowCount, &syntax_error_message, &syntax_error_name, &syntax_error_find);
  return code ? code : second;
}
