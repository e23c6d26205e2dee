#include "foundation/core/qel_dictionary.h"

namespace Qel::detail {

uint32_t dictionary_bucket_count(uint32_t expected_count, uint32_t average_chain) {
  // 2L - 1 in 32-bit arithmetic is odd, never 0; a chain length of 0 divides
  // by 0xFFFFFFFF.
  const uint32_t buckets = expected_count / (2u * average_chain - 1u);
  return buckets < kMinDictionaryBuckets ? kMinDictionaryBuckets : buckets;
}

}  // namespace Qel::detail
