#pragma once
// A minimal script host for the developer runner and the tests: a global
// object as the variable object of the instance's scope chain, a "print"
// function writing each call's arguments as one line, the global "eval",
// and the seven error constructors the engine raises (objects with
// "name" and "message" whose toString gives "Name: message").
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "script/qel_interpreter_instance.h"

// Receives each printed line (UTF-16, without its line feed).
using QelConsoleSink = void (*)(void* data, const QelDescStr& line);

// Sets up the calling thread's interpreter; null when that fails.
QelInterpreterInstance* qel_set_up_console_interpreter(QelConsoleSink sink, void* data);
