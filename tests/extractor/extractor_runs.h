#pragma once
// cligraspel run as a process in a sandbox, and zip archives made for the
// tests by Python's zipfile module.
#include <string>

#include "app/program_sandbox.h"
#include "common/command_output.h"

namespace extractor_test {

using program_sandbox::ProcessRun;
using program_sandbox::Sandbox;

inline ProcessRun cligraspel(const Sandbox& box, const std::string& arguments) {
  return box.shell("cligraspel " + arguments);
}

// Runs a Python program in the sandbox's working folder, `zipfile`, `os`
// and `stat` imported; true when it ended well.
inline bool python(const Sandbox& box, const std::string& program) {
  const std::string path = box.root + "/make.py";
  program_sandbox::write_file(path, "import zipfile, os, stat\n" + program);
  const ProcessRun run = box.shell("python3 " + shell_quoted(path));
  return run.status == 0;
}

}  // namespace extractor_test
