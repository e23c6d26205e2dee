#pragma once
// Unicode normalisation of UTF-16 text, shaped like the system call it
// stands in for: ask for an estimate with no destination, then normalise
// into a buffer; a buffer that is too small gives the negated estimate.
#include <cstdint>

namespace platform {

enum NormalizationForm : int {
  NormalizationOther = 0,
  NormalizationC = 1,
  NormalizationD = 2,
  NormalizationKC = 5,
  NormalizationKD = 6,
};

enum NormalizeError : int {
  normalize_ok = 0,
  normalize_insufficient_buffer = 1,
  normalize_invalid_parameter = 2,  // unknown form, negative lengths
  normalize_no_unicode_translation = 3,  // ill-formed UTF-16 (unpaired surrogate)
  normalize_failed = 4,
};

// source_units -1: zero-terminated. Returns the number of units written, or
// with destination_units 0 an estimate of the room needed; 0 or a negative
// value on failure (negated estimate when the buffer was too small), the
// reason in normalize_last_error() of the calling thread.
[[nodiscard]] int normalize_string(NormalizationForm form, const char16_t* source, int source_units, char16_t* destination,
                     int destination_units);
NormalizeError normalize_last_error();

// The first code point of the compatibility decomposition of c (c itself
// when it has none): a letter without its accent, a plain space for a
// no-break space.
uint32_t compatibility_base(uint32_t c);

// Whether normalisation is available on this system (it is when the
// normaliser's data could be loaded).
[[nodiscard]] bool normalize_available();

}  // namespace platform
