#pragma once
// The script engine's result codes: 2000 to 2017 arise while scripts run,
// 2018 to 2035 while they compile. 2017 means that a script exception is
// pending on the stack.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"

inline constexpr int32_t QEL_SCRIPT_UNKNOWN_MEMBER = 2000;
inline constexpr int32_t QEL_SCRIPT_GET_VALUE_FAILED = 2001;
inline constexpr int32_t QEL_SCRIPT_PROTO_AS_LOCAL = 2002;
inline constexpr int32_t QEL_SCRIPT_DATA_TOO_RECENT = 2003;
inline constexpr int32_t QEL_SCRIPT_CORRUPT_DATA = 2004;
inline constexpr int32_t QEL_SCRIPT_PROTOTYPE_LOOP = 2005;
inline constexpr int32_t QEL_SCRIPT_EXIT_CALLED = 2006;
inline constexpr int32_t QEL_SCRIPT_STACK_OVERFLOW = 2007;
inline constexpr int32_t QEL_SCRIPT_UNRESOLVABLE = 2008;
inline constexpr int32_t QEL_SCRIPT_BAD_OPERATOR = 2009;
inline constexpr int32_t QEL_SCRIPT_STACK_UNDERFLOW = 2010;
inline constexpr int32_t QEL_SCRIPT_BAD_OPCODE = 2011;
inline constexpr int32_t QEL_SCRIPT_BAD_STRING_LITERAL_NUMBER = 2012;
inline constexpr int32_t QEL_SCRIPT_BAD_MEMBER_CODE = 2013;
inline constexpr int32_t QEL_SCRIPT_BAD_HEAP = 2014;
inline constexpr int32_t QEL_SCRIPT_UNREACHABLE_STATE = 2015;
inline constexpr int32_t QEL_SCRIPT_SCOPE_UNDERFLOW = 2016;
inline constexpr int32_t QEL_SCRIPT_EXCEPTION = 2017;
inline constexpr int32_t QEL_SCRIPT_UNEXPECTED_TOKEN = 2018;
inline constexpr int32_t QEL_SCRIPT_EXPECTED_TOKEN = 2019;
inline constexpr int32_t QEL_SCRIPT_NEW_LINE_IN_STRING = 2020;
inline constexpr int32_t QEL_SCRIPT_LABEL_NOT_FOUND = 2021;
inline constexpr int32_t QEL_SCRIPT_RETURN_OUTSIDE_FUNCTION = 2022;
inline constexpr int32_t QEL_SCRIPT_DECLARATION = 2023;
inline constexpr int32_t QEL_SCRIPT_PREMATURE_END = 2024;
inline constexpr int32_t QEL_SCRIPT_INVALID_TOKEN = 2025;
inline constexpr int32_t QEL_SCRIPT_NUMBER_TOO_LARGE = 2026;
inline constexpr int32_t QEL_SCRIPT_BAD_ESCAPE = 2027;
inline constexpr int32_t QEL_SCRIPT_REPEATED_DEFAULT = 2028;
inline constexpr int32_t QEL_SCRIPT_CASE_OUTSIDE_SWITCH = 2029;
inline constexpr int32_t QEL_SCRIPT_FOR_IN_DECLARATIONS = 2030;
inline constexpr int32_t QEL_SCRIPT_BAD_REGEXP_LITERAL = 2031;
inline constexpr int32_t QEL_SCRIPT_BAD_RULE = 2032;
inline constexpr int32_t QEL_SCRIPT_BAD_RULE_STEP = 2033;
inline constexpr int32_t QEL_SCRIPT_NOT_IMPLEMENTED = 2034;
inline constexpr int32_t QEL_SCRIPT_UNDEFINED_LABEL = 2035;

// Error classes, by the member ids of their constructors.
inline constexpr int32_t QEL_SCRIPT_ERROR = 224;
inline constexpr int32_t QEL_SCRIPT_EVAL_ERROR = 225;
inline constexpr int32_t QEL_SCRIPT_RANGE_ERROR = 226;
inline constexpr int32_t QEL_SCRIPT_REFERENCE_ERROR = 227;
inline constexpr int32_t QEL_SCRIPT_SYNTAX_ERROR = 228;
inline constexpr int32_t QEL_SCRIPT_TYPE_ERROR = 229;
inline constexpr int32_t QEL_SCRIPT_URI_ERROR = 230;

// The translated message of a run-time code (2000 to 2017) or of a syntax
// code (2018 to 2035); empty outside the table.
QelDescStr runtime_error_message(int32_t code);
QelDescStr syntax_error_message(int32_t code);
// The symbolic names of the rows (all empty) and the code of a name.
QelDescStr runtime_error_name(int32_t code);
QelDescStr syntax_error_name(int32_t code);
bool runtime_error_find(const QelDescStr& name, int32_t& code);
bool syntax_error_find(const QelDescStr& name, int32_t& code);

// Registers both tables with the error registry; every runtime calls it
// with the same callbacks, which the registry takes once.
int32_t qel_register_script_error_codes();
