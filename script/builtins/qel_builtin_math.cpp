// The Math object: 18 functions and 8 constants.
#include "script/builtins/qel_builtin_math.h"

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/os_services.h"
#include "platform/posix_file.h"
#include "script/builtins/qel_builtins.h"
#include "script/qel_script_errors.h"

// Backs the script's Math: one native routine, math_function, serves the named functions and picks
// the operation by the member id it is handed, while a table of numbers supplies the constants.
// qel_install_math enters both tables into the shared builtin tables. Random numbers take a path
// of their own, from random_fraction through two replaceable sources down to a generator kept per
// thread. The sources and the memory of a refused kernel are process-wide atomics, so a refusal
// met by one thread changes where the others look.
wxIMPLEMENT_DYNAMIC_CLASS(QelJavaScriptMath, QelInterpretObject);

QelDescStr QelJavaScriptMath::get_class_name() const { return QEL_STR(u"Math"); }

namespace {

// The ids run on from 0x51 in this order and end with id_tan at 0x62, so a name put in the middle
// shifts those after it. The rows of kMembers and the switch in math_function meet through these
// values.
enum : int32_t {
  id_abs = 0x51, id_acos, id_asin, id_atan, id_atan2, id_ceil, id_cos, id_exp, id_floor, id_log, id_max, id_min,
  id_pow, id_random, id_round, id_sin, id_sqrt, id_tan,
};

bool kernel_random(void* buffer, size_t n) { return platform::random_bytes(buffer, n) == 0; }

// Reads until the buffer is full, since one read may return fewer bytes than asked. An error and
// an end of file both stop the loop, and whatever is then still missing in n makes the result
// false.
bool device_random(void* buffer, size_t n) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  auto* p = static_cast<unsigned char*>(buffer);
  int error = 0;
  while (n > 0) {
    const int64_t got = platform::read_some(fd, p, n, error);
    if (got <= 0) break;
    p += got;
    n -= static_cast<size_t>(got);
  }
  (void)platform::close_file(fd);
  return n == 0;
}

std::atomic<QelRandomSource> g_kernel_source{&kernel_random};
std::atomic<QelRandomSource> g_device_source{&device_random};
// Set once the kernel refused: later calls go to the device at once.
std::atomic<bool> g_kernel_refused{false};

// The last resort: a generator of the thread's own (splitmix64), seeded
// once from the clock and the thread's address.
uint32_t generated_bits() {
  // The address sets apart threads that seed at the same clock tick. As the state is thread_local,
  // it needs no lock.
  thread_local uint64_t state = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                reinterpret_cast<uintptr_t>(&state);
  // The state moves on by a fixed step and the mixing works on a copy, so the scrambled output
  // never feeds back into the sequence.
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

// 32 random bits scaled into [0, 1): the kernel's random bytes; where the
// kernel refuses them for good (no getrandom, a sandbox's filter), the
// system's random device; failing that too, the generator above, so that
// a call always answers.
double random_fraction() {
  uint32_t bits = 0;
  bool got = false;
  // Relaxed order is enough, as the flag guards no other data: a thread that sees it late just
  // asks the kernel once more.
  if (!g_kernel_refused.load(std::memory_order_relaxed)) {
    got = g_kernel_source.load(std::memory_order_relaxed)(&bits, sizeof bits);
    if (!got) g_kernel_refused.store(true, std::memory_order_relaxed);
  }
  if (!got) got = g_device_source.load(std::memory_order_relaxed)(&bits, sizeof bits);
  if (!got) bits = generated_bits();
  // The factor is 2^-32 and 32 bits fit a double exactly: 0x80000000 gives 0.5, and 0xFFFFFFFF
  // gives a value just under 1, so 1 itself cannot come out.
  return bits * (1.0 / 4294967296.0);
}

// Halves go towards positive infinity: 2.5 has the fraction 0.5 and gives 3, while -2.5 has -0.5,
// which is not below -0.5, and gives -2. Working from the fraction avoids adding 0.5 to x, which
// would carry 0.49999999999999994 up to 1.
double round_half_up(double x) {
  if (!std::isfinite(x)) return x;
  double integral = std::trunc(x), fraction = x - integral;
  if (fraction >= 0.5) return integral + 1;
  if (fraction < -0.5) return integral - 1;
  // -0.4 and the like keep the sign of zero.
  return integral == 0 ? std::copysign(0.0, x) : integral;
}

int32_t math_function(int32_t& code, QelScriptableObject*, int32_t n, QelInterpretStack& stack, QelVariant& result,
                      int32_t id, bool) {
  code = 0;
  // These two take any number of arguments, so they are handled before the fixed reads below. The
  // start value is also the answer without arguments: -Infinity for max, Infinity for min.
  if (id == id_max || id == id_min) {
    double current = id == id_max ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    for (int32_t i = 0; i < n; ++i) {
      double x = 0;
      qel_argument_number(code, stack, i, n, x);
      if (code) return code;
      // NaN has to end the loop here: comparisons with it are false, so the line below would pass
      // over it.
      if (std::isnan(x)) return result.number_result(x);
      if (id == id_max ? x > current : x <= current) current = x;
    }
    return result.number_result(current);
  }
  if (id == id_random) return result.number_result(random_fraction());
  double x = 0, y = 0;
  qel_argument_number(code, stack, 0, n, x);
  if (code) return code;
  if (id == id_atan2 || id == id_pow) {
    qel_argument_number(code, stack, 1, n, y);
    if (code) return code;
  }
  constexpr double pi = 3.14159265358979323846;
  switch (id) {
    case id_abs: return result.number_result(std::fabs(x));
    case id_acos: return result.number_result(std::acos(x));
    case id_asin: return result.number_result(std::asin(x));
    case id_atan: return result.number_result(std::atan(x));
    case id_atan2:
      // x is the first argument, the ordinate, and y the second. With both infinite the angle is a
      // diagonal: atan2(Infinity, -Infinity) gives 3 * pi / 4, and a negative x flips the sign.
      if (std::isinf(x) && std::isinf(y)) {
        const double angle = y > 0 ? pi / 4 : 3 * pi / 4;
        return result.number_result(x > 0 ? angle : -angle);
      }
      return result.number_result(std::atan2(x, y));
    case id_ceil: return result.number_result(std::ceil(x));
    case id_cos: return result.number_result(std::cos(x));
    case id_exp: return result.number_result(std::exp(x));
    case id_floor: return result.number_result(std::floor(x));
    case id_log: return result.number_result(std::log(x));
    case id_pow:
      if (std::isnan(x) && y == 0) return result.number_result(1);
      return result.number_result(std::pow(x, y));
    case id_round: return result.number_result(round_half_up(x));
    case id_sin: return result.number_result(std::sin(x));
    case id_sqrt: return result.number_result(std::sqrt(x));
    case id_tan: return result.number_result(std::tan(x));
    default: QelError::clear_thread_description(); return code = QEL_SCRIPT_UNREACHABLE_STATE;
  }
}

#define QEL_MATH_ROW(name, id, length) {QEL_STR(name), id, 0, &math_function, nullptr, length}
const SQelScriptMemberEntry kMembers[] = {
    QEL_MATH_ROW(u"abs", id_abs, 1),     QEL_MATH_ROW(u"acos", id_acos, 1),   QEL_MATH_ROW(u"asin", id_asin, 1),
    QEL_MATH_ROW(u"atan", id_atan, 1),   QEL_MATH_ROW(u"atan2", id_atan2, 2), QEL_MATH_ROW(u"ceil", id_ceil, 1),
    QEL_MATH_ROW(u"cos", id_cos, 1),     QEL_MATH_ROW(u"exp", id_exp, 1),     QEL_MATH_ROW(u"floor", id_floor, 1),
    QEL_MATH_ROW(u"log", id_log, 1),     QEL_MATH_ROW(u"max", id_max, 2),     QEL_MATH_ROW(u"min", id_min, 2),
    QEL_MATH_ROW(u"pow", id_pow, 2),     QEL_MATH_ROW(u"random", id_random, 0),
    QEL_MATH_ROW(u"round", id_round, 1), QEL_MATH_ROW(u"sin", id_sin, 1),     QEL_MATH_ROW(u"sqrt", id_sqrt, 1),
    QEL_MATH_ROW(u"tan", id_tan, 1),
};
#undef QEL_MATH_ROW

const SQelScriptConstant kConstants[] = {
    {QEL_STR(u"E"), 2.718281828459045},          {QEL_STR(u"LN10"), 2.302585092994046},
    {QEL_STR(u"LN2"), 0.6931471805599453},       {QEL_STR(u"LOG10E"), 0.4342944819032518},
    {QEL_STR(u"LOG2E"), 1.4426950408889634},     {QEL_STR(u"PI"), 3.141592653589793},
    {QEL_STR(u"SQRT1_2"), 0.7071067811865476},   {QEL_STR(u"SQRT2"), 1.4142135623730951},
};

}  // namespace

void qel_install_math(QelBuiltinTables& tables) {
  tables.class_of(QelRuntimeClass::math) = {QEL_STR(u"Math"), QEL_STR(u"Object"), wxCLASSINFO(QelJavaScriptMath),
                                            kMembers, std::size(kMembers)};
  tables.math_constants = kConstants;
  tables.math_constant_count = std::size(kConstants);
}

void qel_set_math_random_sources(QelRandomSource kernel, QelRandomSource device) noexcept {
  g_kernel_source.store(kernel ? kernel : &kernel_random);
  g_device_source.store(device ? device : &device_random);
  // Cleared after the sources are stored: a refusal remembered from the previous kernel source
  // would keep the new one from being asked.
  g_kernel_refused.store(false);
}
