// Comparison callbacks of the sorts.
#include "foundation/core/qel_compare.h"

int32_t qel_compare_ulong(const uint32_t* first, const uint32_t* second, void* /*user_data*/) noexcept {
  if (*first < *second) return -1;
  return *first > *second ? 1 : 0;
}
