// What a batch merge that fails says: the description raised where the
// failure happened, deep below the command (the file system writing the
// result, the sources cache opening a source, the type lookup), is the
// run's error text in its log, and the run ends with 255.
#include <string>

#include <gtest/gtest.h>

#include "program_sandbox.h"

namespace {

using program_sandbox::exists;
using program_sandbox::ProcessRun;
using program_sandbox::Sandbox;

struct Row {
  const char* arguments;
  const char* text;  // a part of the description that must reach the log
};

}  // namespace

TEST(BatchMergeErrors, TheDeepestDescriptionIsTheRunsErrorText) {
  Sandbox box;
  box.put("base", "1\n2\n3\n4\n5\n6\n");
  box.put("left", "1\nX\n3\n4\n5\n6\n");
  box.put("right", "1\n2\n3\n4\nY\n6\n");
  box.put("plain", "a regular file\n");
  const Row rows[] = {
      {"base left right -o plain/out", "for item "},
      {"base left nowhere -o out", "missing"},
      {"base left . -o out", "mixed objects types (folders and files)"},
  };
  for (const Row& row : rows) {
    const ProcessRun run = box.bivane(std::string("-q --log-to log ") + row.arguments);
    EXPECT_EQ(run.status, 255) << row.arguments << ": " << run.err;
    const std::string log = box.get("log");
    EXPECT_NE(log.find(row.text), std::string::npos) << row.arguments << ": " << log;
    // Never the bare code's class alone.
    EXPECT_EQ(log.find("Error class:"), std::string::npos) << row.arguments << ": " << log;
  }
  EXPECT_EQ(box.get("plain"), "a regular file\n");
  EXPECT_FALSE(exists(box.file("out")));
}
