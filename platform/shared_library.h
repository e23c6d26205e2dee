#pragma once
// Shared libraries loaded while the program runs (dlopen), for what only
// some runs need: their libraries are then not mapped at every start.
// Plain C++.
#include <dlfcn.h>

#include <cstring>

namespace platform {

// The library's symbol of that name as the function or data pointer
// `target`; false (target unchanged) when the library has none.
template <typename Target>
bool resolve_symbol(void* library, const char* name, Target& target) {
  void* symbol = dlsym(library, name);
  if (!symbol) return false;
  static_assert(sizeof(symbol) == sizeof(target), "a symbol is one pointer");
  std::memcpy(&target, &symbol, sizeof(target));
  return true;
}

}  // namespace platform
