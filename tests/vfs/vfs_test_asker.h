#pragma once
// A user interface of the tests that answers questions from a script of
// answers and records what it was asked.
#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs_test_util.h"

namespace vfs_test {

class ScriptedAsker final : public VqUserInterface {
 public:
  struct Asked {
    std::string message;
    int32_t default_answer;
    bool offered_remember;
  };

  // Answers in order; QEL_ERR_CANCELED cancels. Past the end: the default.
  std::vector<int32_t> answers;
  bool tick_remember = false;
  std::vector<Asked> asked;
  bool go = true;

  QelError ask_question(const QelDescStr& message, const VqAnswerSet*, int32_t default_answer, bool* remember,
                        int32_t& answer, int32_t) override {
    asked.push_back({utf8(message), default_answer, remember != nullptr});
    const int32_t next = asked.size() <= answers.size() ? answers[asked.size() - 1] : default_answer;
    if (next == QEL_ERR_CANCELED) return QelError(QEL_ERR_CANCELED);
    answer = next;
    if (remember) *remember = tick_remember;
    return QelError(QEL_OK);
  }
  bool keep_going() override { return go; }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  void begin_work(int32_t) override {}
  void end_work() override {}
};

}  // namespace vfs_test
