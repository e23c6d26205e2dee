#pragma once
// A pyftpdlib server of a test suite: its own folder under /tmp, a script
// run by the system's python3 on a free loopback port (the script gets the
// port and one argument), its log in the folder.
#include <gtest/gtest.h>
#include <curl/curl.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "web_test_util.h"

namespace web_test {

struct PyftpdlibServer {
  std::string root;
  int port = 0;
  int pid = 0;
  bool missing = false;

  // A fresh folder; false (missing set) when pyftpdlib is not installed.
  bool prepare(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) root = name.data();
    missing = command_output("/usr/bin/python3 -c 'import pyftpdlib' && echo yes") != "yes\n";
    return !missing && !root.empty();
  }
  void start(const std::string& script, const std::string& argument) {
    command_output("printf '%s' " + shell_quoted(script) + " > " + shell_quoted(root + "/server.py"));
    port = free_loopback_port();
    pid = start_in_background("/usr/bin/python3 " + shell_quoted(root + "/server.py") + " " + std::to_string(port) +
                                  " " + shell_quoted(argument),
                              root + "/log");
    wait_for_port(port);
  }
  // Ends the server; the folder goes unless BIVANE_KEEP_TEST_FILES is set.
  void stop() {
    if (pid > 0) kill(pid, SIGTERM);
    if (!root.empty() && !std::getenv("BIVANE_KEEP_TEST_FILES")) command_output("rm -rf " + shell_quoted(root));
  }
  // Empty while it serves, else what went wrong.
  std::string problem() const {
    return connects(port) ? std::string() : "pyftpdlib not started: " + command_output("cat " + shell_quoted(root + "/log"));
  }
  int count_in_log(const std::string& pattern) const {
    return std::atoi(command_output("grep -c -- " + shell_quoted(pattern) + " " + shell_quoted(root + "/log")).c_str());
  }
};

// The fixture of a suite with one such server (s_ftp), started by the
// suite's SetUpTestSuite after libcurl's global set-up; each test skips
// without pyftpdlib and fails when the server is not serving.
template <class Suite>
class PyftpdlibSuite : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    s_ftp.stop();
    curl_global_cleanup();
  }
  void SetUp() override {
    if (s_ftp.missing) GTEST_SKIP() << "python3-pyftpdlib missing (scripts/install-deps)";
    if (const std::string problem = s_ftp.problem(); !problem.empty()) FAIL() << problem;
  }

  static inline PyftpdlibServer s_ftp;
};

}  // namespace web_test
