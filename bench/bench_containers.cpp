// Dictionary lookups against std::unordered_map (both sized for the expected
// count up front) and comb push_back against std::deque.
#include <benchmark/benchmark.h>

#include <deque>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_storage.h"

namespace {

// Times lookups and appends in the project's containers and their standard library counterparts on
// identical data. The generators use fixed seeds, so both sides of a comparison get the same keys
// in the same order. Lookup benchmarks fill their container before the timed loop and measure
// finds alone, while append benchmarks build and destroy a container in each iteration. Every loop
// ends by handing a result to DoNotOptimize, so the compiler cannot discard the work.
std::vector<uint32_t> random_keys(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> keys(n);
  for (auto& k : keys) k = rng();
  return keys;
}

// Half of the probes hit, half miss.
std::vector<uint32_t> probes_for(const std::vector<uint32_t>& keys) {
  std::vector<uint32_t> probes = keys;
  // A seed other than the callers' 1 gives unrelated 32-bit values. A few may still match a key by
  // chance: with 1000000 keys, roughly 1 probe in 4300 of this half.
  const auto misses = random_keys(keys.size(), 999);
  probes.insert(probes.end(), misses.begin(), misses.end());
  // Mixing hits with misses keeps the branch on the lookup result unpredictable; unshuffled, the
  // first half would all hit.
  std::shuffle(probes.begin(), probes.end(), std::mt19937(7));
  return probes;
}

void BM_DictionaryLookup(benchmark::State& state) {
  const auto n = uint32_t(state.range(0));
  const auto keys = random_keys(n, 1);
  const auto probes = probes_for(keys);
  CQELDictionary<uint32_t, uint32_t> d(0u, n, uint32_t(state.range(1)));
  // Random keys can repeat. A repeat writes the same value again, so the dictionary may end up
  // with slightly fewer than n entries.
  for (uint32_t k : keys) *d.find_or_insert(k) = k;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t p : probes)
      if (auto* c = d.find(p)) sum += c->value;
    benchmark::DoNotOptimize(sum);
  }
  // An item is one probe, and there are two per key: n = 1000 counts 2000 items an iteration.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(probes.size()));
}
// The second number goes to the dictionary's third constructor argument; the two runs at 100000
// differ only in it.
BENCHMARK(BM_DictionaryLookup)->Args({1000, 1})->Args({100000, 1})->Args({1000000, 1})->Args({100000, 2});

void BM_UnorderedMapLookup(benchmark::State& state) {
  const auto n = uint32_t(state.range(0));
  const auto keys = random_keys(n, 1);
  const auto probes = probes_for(keys);
  std::unordered_map<uint32_t, uint32_t> m;
  m.reserve(n);
  for (uint32_t k : keys) m[k] = k;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t p : probes) {
      auto it = m.find(p);
      if (it != m.end()) sum += it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(probes.size()));
}
BENCHMARK(BM_UnorderedMapLookup)->Arg(1000)->Arg(100000)->Arg(1000000);

std::vector<std::string> random_names(size_t n) {
  std::mt19937 rng(3);
  std::vector<std::string> names(n);
  for (auto& s : names) {
    s = "setting.";
    // The length is drawn once, in the loop's initializer: 4 to 23 letters, so a name has 12 to 31
    // characters with its prefix.
    for (int i = 0, len = 4 + int(rng() % 20); i < len; ++i) s += char('a' + rng() % 26);
  }
  return names;
}

void BM_DictionaryLookupString(benchmark::State& state) {
  const auto names = random_names(size_t(state.range(0)));
  std::vector<QelDescStr> keys;
  // Converted ahead of the timed loop, so building the strings is not measured.
  for (const auto& s : names) keys.emplace_back(s.c_str(), int64_t(s.size()), 65001u);
  CQELDictionary<QelDescStr, uint32_t> d(0u, uint32_t(keys.size()), 1);
  for (uint32_t i = 0; i < keys.size(); ++i) *d.find_or_insert(keys[i]) = i;
  for (auto _ : state) {
    uint64_t sum = 0;
    // Unlike the integer probes, these all hit and run in insertion order.
    for (const auto& k : keys)
      if (auto* c = d.find(k)) sum += c->value;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}
BENCHMARK(BM_DictionaryLookupString)->Arg(10000);

void BM_UnorderedMapLookupString(benchmark::State& state) {
  const auto keys = random_names(size_t(state.range(0)));
  std::unordered_map<std::string, uint32_t> m;
  m.reserve(keys.size());
  for (uint32_t i = 0; i < keys.size(); ++i) m[keys[i]] = i;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto& k : keys) {
      auto it = m.find(k);
      if (it != m.end()) sum += it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(keys.size()));
}
BENCHMARK(BM_UnorderedMapLookupString)->Arg(10000);

void BM_CombPushBack(benchmark::State& state) {
  const auto n = uint32_t(state.range(0));
  for (auto _ : state) {
    CombStorage<uint64_t> comb;
    for (uint32_t i = 0; i < n; ++i) comb.push_back(uint64_t(i));
    // Needs n of at least 1, since n - 1 would wrap around at 0.
    benchmark::DoNotOptimize(comb.get(n - 1));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_CombPushBack)->Arg(1000)->Arg(1000000);

// Differs from the previous benchmark only in how the comb is constructed, which isolates the
// effect of block size.
void BM_CombPushBackWideBlocks(benchmark::State& state) {
  const auto n = uint32_t(state.range(0));
  for (auto _ : state) {
    CombStorageS<uint64_t> comb(6);  // 64-item blocks, the size of a deque's 512-byte chunk
    for (uint32_t i = 0; i < n; ++i) comb.push_back(uint64_t(i));
    benchmark::DoNotOptimize(comb.get(n - 1));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_CombPushBackWideBlocks)->Arg(1000)->Arg(1000000);

void BM_DequePushBack(benchmark::State& state) {
  const auto n = uint32_t(state.range(0));
  for (auto _ : state) {
    std::deque<uint64_t> d;
    for (uint32_t i = 0; i < n; ++i) d.push_back(uint64_t(i));
    benchmark::DoNotOptimize(&d.back());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_DequePushBack)->Arg(1000)->Arg(1000000);

}  // namespace

BENCHMARK_MAIN();
