/*
 * Runs ICU's normalisers over UTF-16 text and reports failures through an error code kept per
 * thread. normalize_string resets that code, checks its arguments and the surrogate pairing, then
 * either returns a size estimate or lets ICU write into the caller's buffer. normalizer_for picks
 * the ICU instance for a form, and normalize_available uses the same lookup as its test.
 */
#include "platform/normalize.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <vector>

namespace platform {
namespace {

thread_local NormalizeError t_last_error = normalize_ok;

// The instances belong to ICU and are not freed here. Null stands for an unknown form as well as
// for data that failed to load.
const UNormalizer2* normalizer_for(NormalizationForm form) {
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* n = nullptr;
  switch (form) {
    case NormalizationC: n = unorm2_getNFCInstance(&err); break;
    case NormalizationD: n = unorm2_getNFDInstance(&err); break;
    case NormalizationKC: n = unorm2_getNFKCInstance(&err); break;
    case NormalizationKD: n = unorm2_getNFKDInstance(&err); break;
    default: return nullptr;
  }
  return U_SUCCESS(err) ? n : nullptr;
}

bool well_formed(const char16_t* s, int n) {
  for (int i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= n || s[i + 1] < 0xDC00 || s[i + 1] >= 0xE000) return false;
      ++i;
    } else if (c >= 0xDC00 && c < 0xE000) {
      return false;
    }
  }
  return true;
}

}  // namespace

uint32_t compatibility_base(uint32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* nfkd = unorm2_getNFKDInstance(&err);
  if (U_FAILURE(err) || c > 0x10FFFF) return c;
  UChar d[32];
  // A negative count means that c has no decomposition, and one longer than 32 units sets err;
  // both give c back.
  int32_t n = unorm2_getDecomposition(nfkd, static_cast<UChar32>(c), d, 32, &err);
  if (U_FAILURE(err) || n <= 0) return c;
  uint32_t first = d[0];
  // Joins a surrogate pair: D834 DD57 gives 0x10000 + 0xD000 + 0x157 = 0x1D157.
  if (first >= 0xD800 && first < 0xDC00 && n > 1) first = 0x10000 + ((first - 0xD800) << 10) + (d[1] - 0xDC00);
  return first;
}

NormalizeError normalize_last_error() { return t_last_error; }

bool normalize_available() { return normalizer_for(NormalizationC) != nullptr; }

int normalize_string(NormalizationForm form, const char16_t* source, int source_units, char16_t* destination,
                     int destination_units) {
  t_last_error = normalize_ok;
  const UNormalizer2* n = normalizer_for(form);
  if (!n || !source || source_units < -1 || destination_units < 0 || (destination_units > 0 && !destination)) {
    t_last_error = normalize_invalid_parameter;
    return 0;
  }
  // The terminator is counted in, so the result includes it too: "ab" is normalised as 3 units.
  if (source_units == -1) source_units = u_strlen(reinterpret_cast<const UChar*>(source)) + 1;
  if (!well_formed(source, source_units)) {
    t_last_error = normalize_no_unicode_translation;
    return 0;
  }
  // Decomposition can grow a text severalfold; composition never grows it.
  const int64_t estimate64 = static_cast<int64_t>(source_units) * 3 + 16;
  const int estimate = estimate64 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(estimate64);
  if (destination_units == 0) return estimate;
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = unorm2_normalize(n, reinterpret_cast<const UChar*>(source), source_units,
                                 reinterpret_cast<UChar*>(destination), destination_units, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    t_last_error = normalize_insufficient_buffer;
    // ICU still reports the full length when it does not fit, so a text needing 12 units in a
    // buffer of 10 gives -12.
    return -len;
  }
  if (U_FAILURE(err)) {
    t_last_error = normalize_failed;
    return 0;
  }
  return len;
}

}  // namespace platform
