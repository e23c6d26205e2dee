#pragma once
// The code of the QelError that a call throws, 0 when it throws none.
#include "foundation/core/qel_error.h"

template <typename F>
int32_t qel_thrown_code(F&& f) {
  try {
    f();
  } catch (const QelError& e) {
    return e.code();
  }
  return 0;
}
