// The field validators' checks: a required choice, the trimmed length and
// the file-name characters refused.
#include <gtest/gtest.h>

#include "app/app_field_checks.h"
#include "foundation/core/qel_error_codes.h"

// Calls the checks directly, without a window, and compares the codes and messages they return. An
// index of -1 means nothing is chosen and fails only when a choice is required.
TEST(FieldChecks, ChoiceAndLength) {
  EXPECT_EQ(qx_check_choice(false, -1, "role").code(), QEL_OK);
  EXPECT_EQ(qx_check_choice(true, 0, "role").code(), QEL_OK);
  const QelError missing = qx_check_choice(true, -1, "role");
  EXPECT_EQ(missing.code(), QEL_ERR_FAILED);
  EXPECT_EQ(QelSavedError(missing).get_message().to_wx_string(), "you must select a value for 'role'");
  struct Case {
    const char* text;
    uint32_t minimum;
    uint32_t maximum;
    bool valid;
  } cases[] = {
      {"   ", 1, 255, false}, {"a", 1, 255, true}, {"  a  ", 1, 1, true}, {"ab", 1, 1, false},
      {"", QX_NO_LENGTH_CHECK, 0, true}, {"\t\n", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The length is taken after trimming: "  a  " fits a maximum of 1, while three blanks miss a
    // minimum of 1. QX_NO_LENGTH_CHECK as minimum lets an empty text pass.
    const QelError checked = qx_check_text_length(c.text, c.minimum, c.maximum, "name");
    EXPECT_EQ(checked.code(), c.valid ? QEL_OK : QEL_ERR_FAILED);
    if (!c.valid) {
      EXPECT_EQ(QelSavedError(checked).get_message().to_wx_string(), "'name' is invalid");
    }
  }
  EXPECT_EQ(qx_file_name_excluded_characters(), "/\\:*?\"<>|&");
}
