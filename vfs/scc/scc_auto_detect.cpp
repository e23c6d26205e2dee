/*
 * Runs each tool's detection script over that tool's settings record and counts the scripts that
 * fail. For each tool of each driver, auto_detect_tools finds or makes the record, keeps a copy,
 * and hands the record to run_detector, which turns the script into a function and calls it with
 * the record as its argument. The script works directly on the record, so a failure is undone by
 * assigning the copy back.
 */
#include "vfs/scc/scc_auto_detect.h"

#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "script/qel_evaluator.h"
#include "script/qel_gc.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_stack.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/vfs_registry.h"

namespace scc {

namespace {

// One tool's script run over its settings; 0 or the failure.
QelError run_detector(QelInterpreterInstance& instance, const wxString& script,
                      QxFSCliSccGlobalOptions::STool& tool) {
  QelDescStr text;
  const QelDescStr body(script);
  // The script replaces $0 and so becomes a function body. The leading "1, " makes the function an
  // operand of the comma operator, so the text is an expression whose value is that function; a
  // statement starting with "function" would be a declaration.
  QEL_STR(u"1, function (plugin_settings) { $0 }").parameterize(text, &body, 1);
  QelInterpretStack& stack = instance.stack();
  QelIGCVariant detector(stack);
  const QelDescStr name(QEL_STR(u"auto_detection_script"));
  const QelScriptFailure failure = run_script_text(text, instance.scope_chain(), instance, instance.global_value(),
                                                   nullptr, &detector, true, &name);
  if (failure.code) return make_error_from_script_failure(failure);
  QelJavaScriptFunction* function = qel_object_cast<QelJavaScriptFunction>(detector.object());
  if (!function) return QelError(QEL_ERR_BAD_STATE, QEL_STR(u"the auto-detection script is not a function"));
  QelIGCVariant argument(stack);
  instance.runtime().store_object(argument, &tool);
  int32_t code = 0;
  // The argument has to be on the stack before the call, which is told to take 1; a failed push
  // skips the call.
  stack.push(code, argument);
  QelIGCVariant returned(stack);
  if (!code) code = call_script_function(*function, nullptr, 1, stack, returned, false);
  return code ? stack.make_error(code) : QelError(QEL_OK);
}

}  // namespace

int32_t auto_detect_tools(QxConfig& plugin_settings, const QxFSCliSccGlobalOptions::Drivers* drivers,
                          QelInterpreterInstance* interpreter) {
  QelSerializableSmartPtr<QxFSCliSccGlobalOptions> settings = get_scc_settings_for_update(plugin_settings);
  if (!settings) return 0;
  QelInterpreterInstance* instance = interpreter ? interpreter : get_application_interpreter();
  const QxFSCliSccGlobalOptions::Drivers& all = drivers ? *drivers : get_scc_drivers();
  int32_t failures = 0;
  for (const IQxFSCliScc* driver : all) {
    for (const IQxFSCliScc::SToolInfo& info : driver->get_description().tools) {
      const QelDescStr key(info.tool_id);
      QelSerializableSmartPtr<QxFSCliSccGlobalOptions::STool> tool = settings->find_tool(key);
      if (!tool) {
        // This comes before the script check, so a tool without a script gets its record too.
        tool = QelSerializableSmartPtr<QxFSCliSccGlobalOptions::STool>(new QxFSCliSccGlobalOptions::STool);
        tool->scc_id = key;
        settings->tools().set_member(key, tool.get(), QelGuid::create_new());
      }
      if (info.auto_detection_script.empty() || !instance) continue;
      QxFSCliSccGlobalOptions::STool before;
      before = *tool;
      const QelSavedError result(run_detector(*instance, info.auto_detection_script, *tool));
      if (!qel_is_error(result.code())) continue;
      *tool = before;  // what a failing script half-did goes
      ++failures;
      report_result(result, true, qel_translate(kAutoDetectionCaption, nullptr));
    }
  }
  return failures;
}

}  // namespace scc
