#include "builtins_run_util.h"

#include <gtest/gtest.h>

#include "script/qel_evaluator.h"
#include "script/qel_script_console.h"
#include "script_test_util.h"

namespace {

void collect(void* data, const QelDescStr& line) {
  auto* output = static_cast<std::string*>(data);
  *output += utf8(line);
  *output += '\n';
}

}  // namespace

std::string run_with_builtins(const std::u16string& source, void (*prepare)(QelInterpreterInstance&)) {
  std::string output;
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(&collect, &output);
  if (!instance) return "<no interpreter>";
  if (prepare) prepare(*instance);
  {
    QelVariant this_value;
    this_value.set_object(instance->get_global_object());
    QelDescStr name = QEL_STR(u"test.js");
    QelScriptFailure failure =
        run_script_text(QelDescStr(source.data(), static_cast<int64_t>(source.size())), instance->scope_chain(),
                        *instance, this_value, nullptr, nullptr, true, &name);
    if (failure.code) output = "<" + std::to_string(failure.code) + "> " + utf8(failure.message);
  }
  qel_destroy_thread_interpreter();
  return output;
}

void expect_script_rows(const ScriptRow* rows, size_t count, std::string (*run)(const char16_t* source)) {
  for (size_t i = 0; i < count; ++i)
    EXPECT_EQ(run ? run(rows[i].source) : run_with_builtins(rows[i].source), rows[i].output)
        << utf8(QelDescStr(rows[i].source));
}
