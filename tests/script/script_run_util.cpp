/*
 * Compiles script text for tests, or runs it on a console interpreter that is set up and destroyed
 * around the run, with the outcome copied into plain strings and numbers that outlive it.
 */
#include "script_run_util.h"

#include "script/qel_script_console.h"
#include "script_test_util.h"

namespace {

void collect(void* data, const QelDescStr& line) {
  auto* output = static_cast<std::string*>(data);
  *output += utf8(line);
  *output += '\n';
}

}  // namespace

QelInterpretText* compile_for_test(const std::u16string& source, QelSyntaxErrorInfo& error) {
  auto* script = new QelInterpretText(nullptr);
  // The reference passes to the caller even when compilation fails, so error has to be checked
  // separately.
  script->add_reference();
  script->set_source_name(QEL_STR(u"test.js"));
  compile_script_text(QelDescStr(source.data(), static_cast<int64_t>(source.size())), *script, error);
  return script;
}

ScriptOutcome run_script_for_test(const std::u16string& source) {
  ScriptOutcome outcome;
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(&collect, &outcome.output);
  if (!instance) {
    outcome.code = -1;
    return outcome;
  }
  {
    // The inner block ends the life of result, which is tied to the instance's stack, before the
    // interpreter is destroyed.
    QelIGCVariant result(instance->stack());
    QelVariant this_value;
    this_value.set_object(instance->get_global_object());
    QelDescStr name = QEL_STR(u"test.js");
    QelScriptFailure failure =
        run_script_text(QelDescStr(source.data(), static_cast<int64_t>(source.size())), instance->scope_chain(),
                        *instance, this_value, nullptr, &result, true, &name);
    outcome.code = failure.code;
    outcome.message = utf8(failure.message);
    outcome.line = failure.line;
    if (failure.code == 0) outcome.result = text_of(*instance, result);
  }
  qel_destroy_thread_interpreter();
  return outcome;
}
