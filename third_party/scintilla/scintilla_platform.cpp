// The two helpers of Scintilla's platform layer that the lexers call (the
// rest of that layer draws and is not built here).
#include "Platform.h"

namespace Scintilla {

int Platform::Minimum(int a, int b) { return a < b ? a : b; }

int Platform::Maximum(int a, int b) { return a > b ? a : b; }

}  // namespace Scintilla
