// The four functions of the maths library that the static ICU's putil
// object refers to (fmod, log, modf, pow), taken from the C library's maths
// library only when one of them is first called. A tool linked with
// `--wrap` for these names (tools/CMakeLists.txt) then no longer needs
// libm.so.6 at start, and the loader neither maps it nor runs its many
// ifunc resolvers (about 0.3 MB of every start); a tool that never reaches
// ICU's number code never loads it at all. The results are those of the
// same library's functions: each call goes to the function itself.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "tools/lazy_libm.h"

namespace {

void* libm_symbol(const char* name) {
  // dlopen keeps one reference per call; a handle of our own is kept for
  // the process's life, so loading once is enough.
  static void* const handle = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
  void* symbol = handle ? dlsym(handle, name) : nullptr;
  if (!symbol) {
    // glibc always ships the maths library; without it nothing sound can
    // be returned in place of the result.
    std::fprintf(stderr, "the maths library's %s cannot be loaded: %s\n", name, dlerror());
    std::abort();
  }
  return symbol;
}

template <typename F>
F resolve(const char* name) {
  return reinterpret_cast<F>(libm_symbol(name));
}

}  // namespace

extern "C" {

double __wrap_fmod(double x, double y) {
  static const auto f = resolve<double (*)(double, double)>("fmod");
  return f(x, y);
}

double __wrap_log(double x) {
  static const auto f = resolve<double (*)(double)>("log");
  return f(x);
}

double __wrap_modf(double x, double* integral) {
  static const auto f = resolve<double (*)(double, double*)>("modf");
  return f(x, integral);
}

double __wrap_pow(double x, double y) {
  static const auto f = resolve<double (*)(double, double)>("pow");
  return f(x, y);
}

}  // extern "C"
