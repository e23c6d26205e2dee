#pragma once
// The script compiler: one pass from source text to a compiled script, with
// declarations recorded for hoisting, labels resolved at the end and the
// first syntax error reported by line and column.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_text_enumerator.h"
#include "script/qel_interpret_text.h"
#include "script/qel_script_scanner.h"

// Statement-permission bits of the compiling interpreter: control flow
// statements and function definitions.
inline constexpr int32_t QEL_STATEMENT_CONTROL = 1;
inline constexpr int32_t QEL_STATEMENT_FUNCTION = 2;

// Compiles the text into the target (which keeps what was emitted even on
// failure). With strip the format-control code points go first; with a
// function name the whole text is the body of a function of that name.
// permissions: the statement-permission mask (-1: the target runtime's
// interpreter's, or all bits without one).
bool compile_script_text(const QelDescStr& text, QelInterpretText& target, QelSyntaxErrorInfo& error,
                         const QelDescStr* function_name = nullptr, bool strip = true, int32_t permissions = -1);
bool compile_script_into(QelTextEnumerator& text, uint64_t length, QelInterpretText& target,
                         QelSyntaxErrorInfo& error, const QelDescStr* function_name = nullptr,
                         int32_t permissions = -1);
