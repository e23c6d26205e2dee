#pragma once
// The system's "ANSI" code page: the single-byte code page that 8-bit text of
// unspecified encoding is read in.
#include <cstdint>

namespace platform {

// BIVANE_ANSI_CODEPAGE when set to a number; otherwise the code page of the
// locale's codeset after setlocale(LC_CTYPE, ""); 65001 for UTF-8 locales and
// for the C/POSIX locale. The answer is computed once per process.
uint32_t ansi_code_page();

// The same rule without the cache, for a given environment value and codeset
// name (either may be null). Exposed for tests.
uint32_t ansi_code_page_for(const char* env_value, const char* codeset);

}  // namespace platform
