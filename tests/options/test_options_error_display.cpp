/*
 * Checks that options_show_error passes a saved error to the installed hook, and that removing the
 * hook brings back the default display. The hook appends to a global list which the test empties
 * first, so the list's size tells whether the hook ran.
 */
#include "options/options_error_display.h"

#include <gtest/gtest.h>
#include <wx/log.h>

#include <string>
#include <vector>

namespace {

std::vector<std::pair<int32_t, std::string>> g_shown;

void record(const QelSavedError& error) noexcept {
  // An error may carry no description; its message is then empty.
  const QelDescStr message = error.description() ? error.description()->text : QelDescStr();
  g_shown.emplace_back(error.code(), message.to_wx_string().utf8_string());
}

TEST(OptionsErrorDisplay, HookReceivesCodeAndMessageAndDefaultComesBack) {
  g_shown.clear();
  const QxOptionsErrorDisplay previous = set_options_error_display_hook(&record);
  try {
    throw QelError(QEL_ERR_BAD_FORMAT, QelDescStr(u"unexpected object type $0"), QelDescStr(u"SQxOther"));
  } catch (const QelError& error) {
    options_show_error(error);
  }
  ASSERT_EQ(g_shown.size(), 1U);
  EXPECT_EQ(g_shown[0].first, QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(g_shown[0].second, "unexpected object type SQxOther");
  // nullptr restores the default, which logs and leaves our hook unused.
  EXPECT_EQ(set_options_error_display_hook(nullptr), &record);
  // Suppresses wx logging until the test's scope ends.
  wxLogNull quiet;
  options_show_error(QelSavedError());
  EXPECT_EQ(g_shown.size(), 1U);
  set_options_error_display_hook(previous);
}

}  // namespace
