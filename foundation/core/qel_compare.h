#pragma once
// Three-way comparison callbacks of the sorts over plain values: the
// function, called with pointers to the two values and the sort's user data,
// answers a negative, zero or positive int.
#include <cstdint>

// The comparison callback of sorts over unsigned 32-bit values.
using QelUlongCompareFunction = int32_t (*)(const uint32_t* first, const uint32_t* second, void* user_data);

// -1, 0 or 1 as *first is below, equal to or above *second; the user data
// is not used.
int32_t qel_compare_ulong(const uint32_t* first, const uint32_t* second, void* user_data) noexcept;
