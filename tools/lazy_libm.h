// Lazily loaded maths functions for tools linked with
// -Wl,--wrap=fmod,--wrap=log,--wrap=modf,--wrap=pow (tools/lazy_libm.cpp).
#pragma once

extern "C" {
double __wrap_fmod(double x, double y);
double __wrap_log(double x);
double __wrap_modf(double x, double* integral);
double __wrap_pow(double x, double y);
}
