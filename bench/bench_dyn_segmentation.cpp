// replace on a coordinate segmentation of item coordinates, against a sorted
// std::vector<uint64_t> that finds the edit by binary search and rewrites
// every later element, in the same run. Coordinates lie every 10 units;
// clustered edits type near one place (the middle of the file), scattered
// ones land anywhere. Both sides apply the same edits and are checked equal.
// Edits remove at most one unit and insert at least as many (see make_edits).
//   bench_dyn_segmentation [coordinates...]   (default 10000 1000000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "diff/dyn/dyn_text_items.h"

using namespace Qel::Differentiation::DynamicText;
using Coordinate = SPositionedTextItem::Coordinate;
using Segmentation = SPositionedTextItem::Segmentation;

namespace {

struct Edit {
  uint64_t position, removed, inserted;
};

std::vector<Edit> make_edits(uint64_t length, uint32_t count, bool clustered, uint32_t seed) {
  std::mt19937_64 random(seed);
  std::vector<Edit> edits;
  uint64_t at = length / 2;
  for (uint32_t i = 0; i < count; ++i) {
    Edit e;
    // At most one unit removed and never fewer inserted (typing, overwriting),
    // so no two coordinates come to share a position and both sides must
    // agree exactly.
    const uint64_t removed = random() % 2;
    if (clustered) {
      at += random() % 3;  // typing on: the next edit is just after the last
      e = {at, removed, removed + random() % 2};
    } else {
      e = {random() % length, removed, removed + random() % 8};
    }
    edits.push_back(e);
    length += e.inserted;
    length = length > e.removed ? length - e.removed : 0;
  }
  return edits;
}

// The vector peer: what replace does to every coordinate.
void vector_replace(std::vector<uint64_t>& v, const Edit& e) {
  const uint64_t end = e.position + e.removed;
  auto it = std::lower_bound(v.begin(), v.end(), e.position);
  for (; it != v.end() && *it < end; ++it) *it = e.position;
  // At the end of the removed range: after the inserted units.
  const int64_t delta = int64_t(e.inserted) - int64_t(e.removed);
  for (; it != v.end(); ++it) *it = uint64_t(int64_t(*it) + delta);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int run(uint32_t n, bool clustered) {
  const uint32_t edit_count = n <= 10000 ? 20000 : 300;
  const auto edits = make_edits(uint64_t(n) * 10, edit_count, clustered, 7);

  Segmentation segmentation(0, SPositionedTextItem::SidedHierarchicalComparator(0));
  std::vector<std::unique_ptr<Coordinate>> coordinates;
  std::vector<uint64_t> vector;
  coordinates.reserve(n);
  vector.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    coordinates.push_back(std::make_unique<Coordinate>(int64_t(i) * 10));
    segmentation.register_coordinate(*coordinates.back());
    vector.push_back(uint64_t(i) * 10);
  }

  auto t0 = std::chrono::steady_clock::now();
  for (const Edit& e : edits) segmentation.replace(int64_t(e.position), int64_t(e.removed), int64_t(e.inserted));
  const double ours = seconds_since(t0);
  t0 = std::chrono::steady_clock::now();
  for (const Edit& e : edits) vector_replace(vector, e);
  const double peer = seconds_since(t0);

  uint32_t i = 0;
  for (auto it = segmentation.begin(); it != segmentation.end(); ++it, ++i) {
    if (uint64_t((*it)->absolute_position()) != vector[i]) {
      std::fprintf(stderr, "mismatch at %u: %lld against %llu\n", i, (long long)(*it)->absolute_position(),
                   (unsigned long long)vector[i]);
      return 1;
    }
  }
  std::printf("%8u coordinates, %-9s %6u edits: segmentation %.4f ms/edit, vector %.4f ms/edit, ratio %.2f\n", n,
              clustered ? "clustered" : "scattered", edit_count, ours * 1e3 / edit_count, peer * 1e3 / edit_count,
              ours / peer);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(uint32_t(std::strtoul(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {10000, 1000000};
  for (uint32_t n : sizes)
    for (bool clustered : {true, false})
      if (run(n, clustered) != 0) return 1;
  return 0;
}
