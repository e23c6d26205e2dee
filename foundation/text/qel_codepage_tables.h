#pragma once
// Byte tables of the single-byte sets the internal conversion handles.
#include <cstdint>

#include "foundation/text/qel_code_pair.h"

namespace QelCodePageTables {

// {code point, byte}, sorted by code point; read with qel_lookup_code_pair.
using CodePair = QelCodePair;

extern const uint32_t kCp1252High[32];
extern const CodePair kUnicodeToCp1252[];
extern const uint32_t kUnicodeToCp1252Count;
extern const uint32_t kSymbolToUnicode[256];
extern const CodePair kUnicodeToSymbol[];
extern const uint32_t kUnicodeToSymbolCount;
extern const uint32_t kWingdingsToUnicode[256];
extern const CodePair kUnicodeToWingdings[];
extern const uint32_t kUnicodeToWingdingsCount;

}  // namespace QelCodePageTables
