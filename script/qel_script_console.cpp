/*
 * Connects a script-level print function to a callback. The setup call stores the callback and its
 * data in thread-local variables, prepares the calling thread's interpreter if it has no global
 * object yet, and registers print; a later print call on that thread builds one line and hands it
 * to the stored callback.
 */
#include "script/qel_script_console.h"

#include "script/qel_evaluator.h"
#include "script/qel_script_errors.h"

namespace {

thread_local QelConsoleSink g_sink = nullptr;
thread_local void* g_sink_data = nullptr;

int32_t print_routine(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                      QelVariant& result, int32_t, bool) {
  code = 0;
  QelDescStr line(u"", 0);
  for (int32_t i = 0; i < argument_count; ++i) {
    QelIGCVariant argument(stack, stack.get_argument(i, argument_count));
    QelDescStr text;
    stack.runtime()->to_string(code, stack, argument, text);
    // A failed conversion ends the call before the sink is reached, so no partial line is written.
    if (code) return code;
    if (i) line += QEL_STR(u" ");
    line += text;
  }
  if (g_sink) g_sink(g_sink_data, line);
  result.reset();
  return 0;
}

const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"print"), 1, 0, &print_routine, nullptr, 1},
};
constexpr uint32_t kGlobalCount = sizeof(kGlobals) / sizeof(kGlobals[0]);

}  // namespace

QelInterpreterInstance* qel_set_up_console_interpreter(QelConsoleSink sink, void* data) {
  QelInterpreterInstance* instance = get_thread_interpreter();
  if (!instance) return nullptr;
  g_sink = sink;
  g_sink_data = data;
  // Host globals are installed only after initialise succeeds. An interpreter that already has its
  // global object skips both steps, so calling again replaces the sink and registers print once
  // more.
  if (!instance->get_global_object() && (instance->initialise() != 0 || instance->install_host_globals() != 0))
    return nullptr;
  SQelScriptRegistration registration{kGlobals, kGlobalCount, nullptr, 0};
  if (instance->register_classes(registration, nullptr) != 0) return nullptr;
  return instance;
}
