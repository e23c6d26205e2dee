/*
 * Checks how the ANSI code page is chosen from an override value and a codeset name, then how the
 * choice comes out of a real process environment. The first test passes both inputs directly. The
 * second forks a child for each probe; the child sets its own variables, asks for the code page
 * and sends the number back through a pipe.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ansi_code_page.h"

TEST(AnsiCodePage, RuleTable) {
  struct Case {
    const char* env;
    const char* codeset;
    uint32_t expected;
  } cases[] = {
      {nullptr, "UTF-8", 65001},      {nullptr, "ANSI_X3.4-1968", 65001},
      {nullptr, nullptr, 65001},      {nullptr, "CP1252", 1252},
      {nullptr, "ISO-8859-1", 28591}, {nullptr, "iso-8859-15", 28605},
      {"1250", "UTF-8", 1250},        {"junk", "CP1252", 1252},
      {"", "ISO-8859-2", 28592},      {nullptr, "SOMETHING-ELSE", 65001},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::ansi_code_page_for(c.env, c.codeset), c.expected)
        << (c.env ? c.env : "(null)") << " / " << (c.codeset ? c.codeset : "(null)");
}

// The answer is cached per process, so each environment is probed in a child.
static uint32_t probe_in_child(const char* lc_all, const char* env_cp) {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    setenv("LC_ALL", lc_all, 1);
    setenv("LANG", lc_all, 1);
    if (env_cp) setenv("BIVANE_ANSI_CODEPAGE", env_cp, 1); else unsetenv("BIVANE_ANSI_CODEPAGE");
    uint32_t v = platform::ansi_code_page();
    (void)!write(fds[1], &v, sizeof v);
    // Skips the exit handlers and the stdio flush the child inherited from the test runner.
    _exit(0);
  }
  // With the parent's write end closed, a child that dies before writing gives end of file, not a
  // blocked read.
  close(fds[1]);
  uint32_t v = 0;
  (void)!read(fds[0], &v, sizeof v);
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return v;
}

TEST(AnsiCodePage, ProcessEnvironment) {
  EXPECT_EQ(probe_in_child("C", nullptr), 65001u);
  EXPECT_EQ(probe_in_child("POSIX", nullptr), 65001u);
  EXPECT_EQ(probe_in_child("C.UTF-8", nullptr), 65001u);
  EXPECT_EQ(probe_in_child("C", "1252"), 1252u);
}
