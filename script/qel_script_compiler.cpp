/*
 * Gathers script source into one UTF-16 buffer, parses it straight into a QelInterpretText and
 * then runs the finishing passes on that target. The two public functions fill the buffer
 * differently, one from a string and one from a piecewise reader, and both hand it to
 * compile_units. Failure is reported as false with details in the error record; running out of
 * memory while gathering or parsing becomes an error code there.
 */
#include "script/qel_script_compiler.h"

#include <new>
#include <string>

#include "foundation/core/qel_error_codes.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_javascript_parser.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"

namespace {

// A mask other than -1 wins outright. Otherwise the interpreter behind the target decides, and -1,
// which has all bits set, remains when there is none.
int32_t effective_permissions(const QelInterpretText& target, int32_t permissions) {
  if (permissions != -1) return permissions;
  QelInterpretRuntime* runtime = target.runtime();
  QelInterpreterInstance* instance = runtime ? runtime->instance() : nullptr;
  return instance ? instance->statement_permissions() : -1;
}

bool compile_units(std::u16string&& source, QelInterpretText& target, QelSyntaxErrorInfo& error,
                   const QelDescStr* function_name, int32_t permissions) {
  // The success test below requires error.code to be 0, so a code left over from an earlier
  // compile must not survive into this one.
  error = QelSyntaxErrorInfo();
  error.source_name = target.get_source_name();
  bool ok = false;
  try {
    QelJavaScriptParser parser(source.data(), source.size(), target, error, effective_permissions(target, permissions));
    // With a function name the whole text is the body of that function.
    if (function_name) {
      QelDescStr wide = function_name->is_empty() ? QelDescStr(u"", 0) : function_name->to_wide();
      parser.begin_function_scope(true, std::u16string(wide.wc_str(), static_cast<size_t>(wide.length())));
    }
    parser.push_rule(QelJavaScript::rule_program, 0, 1);
    ok = parser.parse();
    parser.close_function_scopes();
  } catch (const std::bad_alloc&) {
    error.code = QEL_ERR_NO_MEMORY;
    return false;
  }
  if (ok) {
    target.resolve_labels();
    if (target.is_broken()) {
      error.code = QEL_SCRIPT_UNDEFINED_LABEL;
      // Labels are checked after the whole text is parsed, so the position is cleared rather than
      // left wherever the parser stopped.
      error.line = error.column = 0;
      return false;
    }
  }
  if (!(ok && !target.is_broken() && error.code == 0)) return false;
  // Only a fully accepted target reaches these passes; a failed one stays as parsing and label
  // resolution left it.
  target.intern_names();
  target.resolve_local_names();
  target.fuse_completions();
  target.plan_calls();
  return true;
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
    // compile_units, which normally resets the record, is not reached on this path.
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
      // Without this exit an empty piece would leave position unchanged and the loop would not
      // end.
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
  // The last piece may overshoot: with length 10 and pieces of 8 and 6 units, 14 are gathered and
  // the last 4 cut.
  if (source.size() > length) source.resize(static_cast<size_t>(length));
  return compile_units(std::move(source), target, error, function_name, permissions);
}
