#pragma once
// Running script text on the console interpreter (the built-in objects and
// Registry), with a hook that prepares the global object first.
#include <string>

class QelInterpreterInstance;

// The printed lines, or "<code> message" when the script fails. prepare,
// when given, runs after the objects are installed.
std::string run_with_builtins(const std::u16string& source, void (*prepare)(QelInterpreterInstance&) = nullptr);
