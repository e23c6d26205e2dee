#pragma once
// The script host of the developer runner and the tests: the calling
// thread's interpreter with the built-in objects, the host globals and a
// global "print" function writing each call's arguments, joined by blanks,
// as one line.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "script/qel_interpreter_instance.h"

// Receives each printed line (UTF-16, without its line feed).
using QelConsoleSink = void (*)(void* data, const QelDescStr& line);

// Sets up the calling thread's interpreter; null when that fails.
QelInterpreterInstance* qel_set_up_console_interpreter(QelConsoleSink sink, void* data);
