#pragma once
// The readers and writers of the binary records run their member steps in
// order and stop at the first failure.
#include <cstdint>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"

namespace binary_records {

// Runs the steps in order while each gives a code below QEL_ERR_FIRST; the
// first failing code, else the last step's.
template <class... Steps>
int32_t in_order(Steps&&... steps) {
  int32_t result = QEL_OK;
  ((result = qel_is_error(result) ? result : steps()), ...);
  return result;
}

}  // namespace binary_records
