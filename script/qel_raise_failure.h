#pragma once
// A failed native service raised in the script that called it.
#include <cstdint>

#include "foundation/core/qel_error.h"

class QelInterpretStack;

// Codes below QEL_ERR_FIRST pass (the code set to 0); otherwise the error
// is raised as a script Error on the stack and the code says so. A failure
// without a text of its own carries the registered message of its code.
int32_t qel_raise_failure(int32_t& code, QelInterpretStack& stack, const QelError& error);
