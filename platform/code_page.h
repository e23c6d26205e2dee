#pragma once
// Code pages by number over the C library's iconv, shaped like the system
// calls they stand in for: whether a code page is known, and conversions
// between a code page and UTF-16 (little-endian units) that measure first
// (no destination: the size needed) and then convert into a buffer of
// exactly that size.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The iconv names under which code page `cp` may be known, most usual first.
std::vector<std::string> code_page_names(uint32_t cp);

// True when iconv can open one of the names of code page `cp` in both
// directions with UTF-16LE. Answered once per code page and kept.
[[nodiscard]] bool code_page_available(uint32_t cp);

// The first name of `cp` that iconv opens, or empty when none does.
std::string code_page_iconv_name(uint32_t cp);

// Flags of the conversions.
constexpr uint32_t MB_PRECOMPOSED = 0x1;
constexpr uint32_t MB_ERR_INVALID_CHARS = 0x8;
constexpr uint32_t WC_COMPOSITECHECK = 0x200;
constexpr uint32_t WC_NO_BEST_FIT_CHARS = 0x400;

enum CodePageError : int {
  code_page_ok = 0,
  code_page_insufficient_buffer = 1,
  code_page_no_unicode_translation = 2,  // invalid input with MB_ERR_INVALID_CHARS
  code_page_invalid_parameter = 3,
  code_page_invalid_flags = 4,
  code_page_failed = 5,  // unknown code page, or the converter failed
};

// Code pages that accept no flags (and no default-character arguments).
[[nodiscard]] bool code_page_rejects_flags(uint32_t cp);

// Bytes of code page `cp` to UTF-16 units. Invalid bytes become U+FFFD,
// unless MB_ERR_INVALID_CHARS asks to fail. Returns the units written (or
// needed, with destination_units 0), 0 on failure.
[[nodiscard]] int multi_byte_to_wide_char(uint32_t cp, uint32_t flags, const char* source, int source_bytes,
                            char16_t* destination, int destination_units);

// UTF-16 units to code page `cp`. A character the code page cannot hold
// becomes its best fit (its base letter, when the code page has it) unless
// WC_NO_BEST_FIT_CHARS is given, else the default character ("?" when
// default_char is null); *used_default tells whether that happened.
// WC_COMPOSITECHECK composes base letters and combining marks first.
// Returns the bytes written (or needed, with destination_bytes 0), 0 on
// failure.
[[nodiscard]] int wide_char_to_multi_byte(uint32_t cp, uint32_t flags, const char16_t* source, int source_units,
                            char* destination, int destination_bytes, const char* default_char,
                            bool* used_default);

// The reason of the calling thread's last failure of the two conversions.
CodePageError code_page_last_error();

}  // namespace platform
