// The resynchronising diff's rolling block hash over 1 GiB of random bytes
// (a 64 MiB buffer rolled 16 times), against a plain Rabin-Karp hash (base
// 256, modulo the prime 10^9 + 7, on 64-bit words) in the same run. Each
// rolls a window of `n` bytes over the buffer the way the diff drives it
// (0 as the outgoing byte until the window is full) and counts the windows
// whose hash has its low 12 bits clear, so that no hash is left unused.
//   bench_seq_rolling_hash [window]        (default 32)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "diff/seq/seq_input.h"

namespace {

constexpr size_t kBuffer = size_t(64) << 20;
constexpr int kPasses = 16;
constexpr uint32_t kSampleMask = 0xFFF;

uint64_t roll_ours(const std::vector<uint8_t>& bytes, uint32_t n) {
  Qel::Differentiation::Seq::RollingBlockHash hash(n);
  uint64_t sampled = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    uint32_t h = 0;
    const uint8_t* b = bytes.data();
    for (size_t i = 0; i < n; ++i) h = hash.roll(h, 0, b[i]);
    for (size_t i = n; i < bytes.size(); ++i) {
      h = hash.roll(h, b[i - n], b[i]);
      sampled += (h & kSampleMask) == 0;
    }
  }
  return sampled;
}

uint64_t roll_rabin_karp(const std::vector<uint8_t>& bytes, uint32_t n) {
  constexpr uint64_t q = 1000000007ull, base = 256;
  uint64_t power = 1;  // base^(n - 1) mod q
  for (uint32_t k = 1; k < n; ++k) power = power * base % q;
  uint64_t sampled = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    uint64_t h = 0;
    const uint8_t* b = bytes.data();
    for (size_t i = 0; i < n; ++i) h = (h * base + b[i]) % q;
    for (size_t i = n; i < bytes.size(); ++i) {
      h = (h + q - b[i - n] * power % q) % q;
      h = (h * base + b[i]) % q;
      sampled += (h & kSampleMask) == 0;
    }
  }
  return sampled;
}

template <class F>
double seconds(F&& f, uint64_t& out) {
  const auto t0 = std::chrono::steady_clock::now();
  out = f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t n = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 32;
  if (n == 0 || n >= kBuffer) {
    std::fprintf(stderr, "window must be 1 to %zu bytes\n", kBuffer - 1);
    return 2;
  }
  std::vector<uint8_t> bytes(kBuffer);
  std::mt19937_64 rng(21108);
  for (size_t i = 0; i < bytes.size(); i += 8) {
    const uint64_t v = rng();
    for (size_t k = 0; k < 8; ++k) bytes[i + k] = uint8_t(v >> (8 * k));
  }
  std::printf("window %u bytes, %d x %zu MiB\n", n, kPasses, kBuffer >> 20);
  for (int round = 0; round < 3; ++round) {
    uint64_t ours = 0, peer = 0;
    const double t_ours = seconds([&] { return roll_ours(bytes, n); }, ours);
    const double t_peer = seconds([&] { return roll_rabin_karp(bytes, n); }, peer);
    std::printf("round %d: RollingBlockHash %.3f s (%.2f GB/s, %llu sampled), Rabin-Karp %.3f s (%.2f GB/s, %llu sampled), ratio %.3f\n",
                round, t_ours, kPasses * double(kBuffer) / t_ours / 1e9, (unsigned long long)ours, t_peer,
                kPasses * double(kBuffer) / t_peer / 1e9, (unsigned long long)peer, t_ours / t_peer);
  }
  return 0;
}
