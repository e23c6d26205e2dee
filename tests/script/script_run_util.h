#pragma once
// Running script text in tests: the console host of the runner with its
// printed lines collected, compilation to a fresh compiled script, and the
// outcome of a run.
#include <string>

#include "script/qel_evaluator.h"
#include "script/qel_script_compiler.h"

struct ScriptOutcome {
  int32_t code = 0;
  std::string output;   // printed lines, each ending in a line feed
  std::string message;  // the failure's message (the uncaught exception)
  std::string result;   // the completion value as text
  int32_t line = 0;
};

// Compiles into a new counted script (reference held by the caller); the
// syntax error record on failure.
QelInterpretText* compile_for_test(const std::u16string& source, QelSyntaxErrorInfo& error);
// Runs the text on the calling thread's console interpreter (set up anew
// and destroyed afterwards).
ScriptOutcome run_script_for_test(const std::u16string& source);
