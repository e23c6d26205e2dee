#include "foundation/qel_encoding_builtins.h"

// The shared iterators and property sets are defined with the iterators
// (qel_unicode.cpp).
namespace QelMbcsBuiltins {

bool can_convert_to_utf8(uint32_t) { return false; }

}  // namespace QelMbcsBuiltins
