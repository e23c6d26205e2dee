#pragma once
// Silencing one false warning of GCC 12 around one function.
//
// In the Release (-O3) and ThreadSanitizer (-O1) builds GCC 12 follows
// std::string's inlined copies into paths the caller's values never take
// and reports copies of 2^63 bytes or more (-Wrestrict, -Wstringop-overflow)
// or a read of freed memory (-Wuse-after-free); the sanitized -Og build
// does not see them. Put the function that the report names as "inlined
// from" between
//   BIVANE_GCC12_FALSE_WARNING_BEGIN("-Wrestrict")
//   ...
//   BIVANE_GCC12_FALSE_WARNING_END
// (BIVANE_GCC12_FALSE_WARNING_ALSO("-W...") after the first line adds a
// second warning that the same copy draws)
// with a comment on what GCC takes for a fault. Other compilers and other
// GCC releases keep every warning.

#define BIVANE_PRAGMA_TEXT(text) _Pragma(#text)

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define BIVANE_GCC12_FALSE_WARNING_BEGIN(warning) \
  _Pragma("GCC diagnostic push") BIVANE_PRAGMA_TEXT(GCC diagnostic ignored warning)
#define BIVANE_GCC12_FALSE_WARNING_ALSO(warning) BIVANE_PRAGMA_TEXT(GCC diagnostic ignored warning)
#define BIVANE_GCC12_FALSE_WARNING_END _Pragma("GCC diagnostic pop")
#else
#define BIVANE_GCC12_FALSE_WARNING_BEGIN(warning)
#define BIVANE_GCC12_FALSE_WARNING_ALSO(warning)
#define BIVANE_GCC12_FALSE_WARNING_END
#endif
