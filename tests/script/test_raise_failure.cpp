// Failed native services raised in scripts: what the script's error says.
#include <string>

#include <gtest/gtest.h>

#include "foundation/core/qel_error_codes.h"
#include "script/qel_raise_failure.h"
#include "script/qel_script_errors.h"
#include "script_test_util.h"

namespace {

// Feeds failures to qel_raise_failure on a test interpreter's stack and reads back what a script's
// caller would see. raised() makes the call and, if an exception is now pending, turns it into an
// error whose text it takes from the thread description. The interpreter is set up before each
// test and destroyed after it, so no pending exception carries over.
class RaiseFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    instance = set_up_test_interpreter();
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override { qel_destroy_thread_interpreter(); }
  QelInterpretStack& stack() { return instance->stack(); }
  // The script error raised for the failure, as the caller of the script
  // reads it back; empty when nothing was raised.
  std::string raised(const QelError& failure, int32_t& code) {
    // A start value other than 0, so the 0 expected for a passing status must have been written by
    // the call.
    code = 7;
    EXPECT_EQ(qel_raise_failure(code, stack(), failure), code);
    if (stack().pending_exception().is_empty()) return std::string();
    const QelError error = stack().make_error(code);
    EXPECT_EQ(error.code(), QEL_SCRIPT_EXCEPTION);
    return utf8(QelError::get_thread_description().text);
  }

  QelInterpreterInstance* instance = nullptr;
};

TEST_F(RaiseFailure, SuccessAndWarningsPass) {
  // QEL_ERR_FIRST - 1 is the highest status that must still pass without an exception.
  for (int32_t status : {0, 5, QEL_ERR_FIRST - 1}) {
    int32_t code = 0;
    EXPECT_EQ(raised(QelError(status, QEL_STR(u"not raised")), code), "") << status;
    EXPECT_EQ(code, 0) << status;
  }
}

TEST_F(RaiseFailure, TheFailuresTextOrElseItsCodesMessage) {
  int32_t code = 0;
  const std::string own = raised(QelError(QEL_ERR_ACCESS_DENIED, QEL_STR(u"the disk is read-only")), code);
  EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
  EXPECT_NE(own.find("the disk is read-only"), std::string::npos) << own;

  const std::string registered = utf8(QelError::get_code_message(QEL_ERR_CANCELED));
  ASSERT_FALSE(registered.empty());
  // The call above left its text in the thread description; cleared here, it cannot stand in for
  // the code's own message.
  QelError::clear_thread_description();
  const std::string bare = raised(QelError(QEL_ERR_CANCELED), code);
  EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
  EXPECT_NE(bare.find(registered), std::string::npos) << bare;
}

}  // namespace
