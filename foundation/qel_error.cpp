// The error type, the per-thread last description and the code registry.
#include "foundation/qel_error.h"

void QelError::clear_thread_description() noexcept {}
