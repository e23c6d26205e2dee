#pragma once
// Errors of system calls: an errno value as the foundation's code, with a
// message that says what the system said when the code is only the general
// failure.
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

// The message of qel_errno_error_code's code; for an errno without a code of
// its own (the general QEL_ERR_FAILED: a full disk, a file too large...) the
// system's own text of the error (strerror) instead.
[[nodiscard]] QelDescStr qel_errno_message(int error_number);

// The error of a system call (an errno value) for an item: the code of
// qel_errno_error_code with the text of QelError::for_item, "System error
// ($0) for item $1", its $0 from qel_errno_message. Success stays success.
[[nodiscard]] QelError qel_system_error(int error_number, const QelDescStr& item);
