#pragma once
// Shared by the script fuzz targets: a user interface that stops a run
// after a budget of instructions, and one run of a compiled script on a
// fresh console interpreter.
#include <cstdint>
#include <cstdlib>

#include "foundation/io/qel_user_interface.h"
#include "script/qel_evaluator.h"
#include "script/qel_script_console.h"

namespace fuzz {

class BudgetInterface : public VqUserInterface {
 public:
  explicit BudgetInterface(int64_t budget) : m_left(budget) {}
  bool keep_going() override { return --m_left > 0; }
  void begin_work(int32_t) override { ++m_depth; }
  void end_work() override { --m_depth; }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  int32_t depth() const { return m_depth; }

 private:
  int64_t m_left;
  int32_t m_depth = 0;
};

inline VqUserInterface* provide_budget(void* data) { return static_cast<BudgetInterface*>(data); }

// Runs the script with a budget; every context ends, and the stack is empty
// afterwards.
inline void run_with_budget(QelInterpretText& script, int64_t budget) {
  QelInterpreterInstance* instance = qel_set_up_console_interpreter(nullptr, nullptr);
  if (!instance) std::abort();
  {
    BudgetInterface ui(budget);
    instance->set_user_interface_provider(&provide_budget, &ui);
    QelVariant this_value;
    this_value.set_object(instance->get_global_object());
    (void)run_compiled_script(script, instance->scope_chain(), *instance, this_value);
    if (ui.depth() != 0 || instance->stack().frame_count() != 0 || instance->stack().operand_count() != 0)
      std::abort();
    instance->set_user_interface_provider(nullptr, nullptr);
  }
  qel_destroy_thread_interpreter();
}

}  // namespace fuzz
