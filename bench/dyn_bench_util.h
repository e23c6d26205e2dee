// What the dynamic controller's benchmarks share: a stop watch in
// milliseconds, bytes as a text, the positional owner (minimal match 1) and
// percentiles.
#pragma once

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "diff/dyn/dyn_algorithms.h"
#include "diff/seq/seq_algorithm_choice.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"

namespace dynbench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline QelDescStr bytes_text(const std::string& bytes) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()), QelEncoding::raw_bytes);
}

class Owner final : public Qel::Differentiation::DynamicText::AlgorithmsController {
 public:
  void get_differentiation_algorithm(Qel::Differentiation::Seq::DiffAlgorithmPtr& algorithm, int32_t,
                                     Qel::Differentiation::Seq::MatchSpacePtr& match_space) override {
    Qel::Differentiation::Seq::choose_binary_algorithm(Qel::Differentiation::Seq::SBinaryAlgorithmOptions{false, 16384, 1},
                                                       algorithm, match_space);
  }
};

// A sparse pair of `size` zeros: `b` has `changes` single bytes changed at
// random places, no two adjacent (their offsets in `places`).
inline void sparse_pair(uint64_t size, int changes, std::mt19937_64& rng, std::string& a, std::string& b,
                        std::set<uint64_t>& places) {
  a.assign(size, '\0');
  b = a;
  places.clear();
  while (places.size() < size_t(changes)) {
    const uint64_t at = rng() % size;
    if (places.count(at) || places.count(at + 1) || (at > 0 && places.count(at - 1))) continue;
    places.insert(at);
    b[at] = char(0x5A);
  }
}

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace dynbench
