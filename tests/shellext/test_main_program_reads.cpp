// What bivane-shell starts the main program with, read by the main
// program's own command-line table: "--default" and the names after "--"
// as file parameters, whatever blanks, quotes or leading "-" they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_test_command_line.h"

TEST(MainProgramReads, ArgumentsOfTheStart) {
  struct Case {
    std::vector<std::string> arguments;
    const char* switch_name;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {{"--default", "--", "/w/a b.txt", "/w/c\"d.txt"}, "default", {"/w/a b.txt", "/w/c\"d.txt"}},
      {{"--default", "--", "/w/-base.txt", "/w/a b.txt", "/w/c"}, "default", {"/w/-base.txt", "/w/a b.txt", "/w/c"}},
      {{"--open-conflict", "--", "/w/x 'y'.txt"}, "open-conflict", {"/w/x 'y'.txt"}},
  };
  for (const Case& c : cases) {
    ParsedCommandLine line(c.arguments);
    ASSERT_TRUE(line.parsed()) << c.arguments[2];
    EXPECT_TRUE(line.parser().Found(c.switch_name));
    ASSERT_EQ(line.parser().GetParamCount(), c.files.size());
    for (size_t i = 0; i < c.files.size(); ++i)
      EXPECT_EQ(line.parser().GetParam(i).utf8_string(), c.files[i]);
  }
}
