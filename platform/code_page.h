#pragma once
// Code pages by number over the C library's iconv: whether a code page is
// known on this system, and the iconv names that reach it.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The iconv names under which code page `cp` may be known, most usual first
// ("CP<n>", "IBM<n>", "WINDOWS-<n>", ...).
std::vector<std::string> code_page_names(uint32_t cp);

// True when iconv can open one of the names of code page `cp` (in both
// directions with UTF-16LE). Answered once per code page and kept.
bool code_page_available(uint32_t cp);

// The first name of `cp` that iconv opens, or empty when none does.
std::string code_page_iconv_name(uint32_t cp);

}  // namespace platform
