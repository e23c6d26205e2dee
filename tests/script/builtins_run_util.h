#pragma once
// Running script text on the console interpreter (the built-in objects and
// Registry), with a hook that prepares the global object first.
#include <cstddef>
#include <string>

class QelInterpreterInstance;

// The printed lines, or "<code> message" when the script fails. prepare,
// when given, runs after the objects are installed.
std::string run_with_builtins(const std::u16string& source, void (*prepare)(QelInterpreterInstance&) = nullptr);

// One script and the printed lines expected of it.
struct ScriptRow {
  const char16_t* source;
  const char* output;
};

// Expects each row's output from run (run_with_builtins when null).
void expect_script_rows(const ScriptRow* rows, size_t count, std::string (*run)(const char16_t* source) = nullptr);
