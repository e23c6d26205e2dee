#pragma once
// The document interface's boundary: what a document operation throws
// inside (QelError, allocation failure) is answered as the status its
// callers get, with the description it was raised with; a status the step
// answers passes as it is, and a code it answers (an engine's, with its
// text in the thread's description) takes that description at once. The
// documents' catch-to-status conversions go through it.
#include "foundation/core/qel_error.h"

template <class Step>
[[nodiscard]] QelSavedError qx_document_status(Step&& step) {
  return qel_status_of(step);
}
