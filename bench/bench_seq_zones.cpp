// A zone list of 10^5 zones over three files after one edit of file 0:
// splice_edit, mark_changed for the re-compared couple and update, against
// rebuilding the whole list from the same chain in the same run. Both
// chains (before and after the edit) are made before the timing; the edited
// list is checked equal to the rebuilt one.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "diff/seq/seq_association_list.h"
#include "diff/seq/seq_zones.h"

using namespace Qel::Differentiation::Seq;
using Qel::SPointDyn;

namespace {

constexpr uint32_t kZones = 100000;
constexpr uint64_t kStep = 10;  // zone i: items [10i + 7, 10i + 10) of file 0 against file 1

using List = TAssociationListT<uint64_t>;

// Couple 0 (file 0 against file 1) with a three-item change every ten
// items; one item inserted into file 0 at 10j + 3 for every j of `edited`.
// Couple 1 (file 1 against file 2): equal throughout.
struct Chain {
  std::unique_ptr<List> lists[2];
  const IAssociationListConst* pointers[2];
  SPointDyn end;

  explicit Chain(const std::vector<uint32_t>& edited) {
    lists[0] = std::make_unique<List>();
    lists[1] = std::make_unique<List>();
    const uint64_t length = kStep * kZones;
    uint64_t s0 = 0;  // items inserted before
    for (uint32_t i = 0; i < kZones; ++i) {
      const uint64_t b = kStep * i;
      if (std::find(edited.begin(), edited.end(), i) != edited.end()) {
        lists[0]->push({{{b + s0, b}}, {{b + s0 + 3, b + 3}}});
        ++s0;
        lists[0]->push({{{b + s0 + 3, b + 3}}, {{b + s0 + 7, b + 7}}});
      } else {
        lists[0]->push({{{b + s0, b}}, {{b + s0 + 7, b + 7}}});
      }
    }
    lists[0]->push({{{length + s0, length}}, {{length + s0, length}}});
    lists[1]->push({{{0, 0}}, {{length, length}}});
    pointers[0] = lists[0].get();
    pointers[1] = lists[1].get();
    end = SPointDyn{length + s0, length, length};
  }
  SComparisonChain chain() const { return {2, pointers}; }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void rebuild(ZoneOfInterestList& list, const Chain& c) {
  const SPointDyn start(3, 0);
  list.reset(start, c.end);
  SPointPair extent;
  SReplaceResult r;
  list.update(c.chain(), start, c.end, extent, r, nullptr);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool same_points(const ZoneOfInterestList& a, const ZoneOfInterestList& b) {
  bool same = a.count() == b.count();
  for (uint32_t i = 0; same && i < 2 * a.count(); ++i)
    for (uint32_t f = 0; f < 3; ++f) same = same && a.position(i, f) == b.position(i, f);
  return same;
}

// One edit of file 0 at zone j (inserted items before it: `shift`), the
// couple compared again, the update; its time.
double edit(ZoneOfInterestList& list, const Chain& before, const Chain& after, uint32_t j, uint64_t shift) {
  const auto t0 = std::chrono::steady_clock::now();
  const SPointDyn start(3, 0);
  SPointPair zone, extent;
  SReplaceResult r;
  const uint64_t at = kStep * j + 3 + shift;
  list.splice_edit(0, {at, 0, 1}, start, before.end, 0, SZoneOfInterestMetadata(), zone, r);
  list.mark_changed(0, 1, {{{at, kStep * j + 3}}, {{at + 1, kStep * j + 3}}});
  list.update(after.chain(), start, after.end, extent, r, nullptr);
  return seconds_since(t0);
}

}  // namespace

// Argument: the number of timed runs (default 21). Each run rebuilds the
// list (timed), edits it once (the first edit moves the storages' gaps from
// their end to the edit) and once more three zones further on.
int main(int argc, char** argv) {
  const uint32_t runs = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 21;
  const uint32_t j = kZones / 2 + 17, j2 = j + 3;
  const Chain original({}), once({j}), twice({j, j2});
  ZoneOfInterestList reference_once, reference_twice;
  rebuild(reference_once, once);
  rebuild(reference_twice, twice);
  std::vector<double> rebuilds, firsts, seconds;
  bool agree = true;
  for (uint32_t run = 0; run < runs; ++run) {
    ZoneOfInterestList list;
    const auto t0 = std::chrono::steady_clock::now();
    rebuild(list, original);
    rebuilds.push_back(seconds_since(t0));
    agree = agree && list.count() == kZones;
    firsts.push_back(edit(list, original, once, j, 0));
    if (run == 0) agree = agree && same_points(list, reference_once);
    seconds.push_back(edit(list, once, twice, j2, 1));
    if (run == 0) agree = agree && same_points(list, reference_twice);
  }
  const double b = median(rebuilds), e1 = median(firsts), e2 = median(seconds);
  std::printf("%u zones over 3 files, medians of %u: rebuild %.1f ms; splice_edit + mark_changed + update: "
              "first edit %.1f us (ratio %.5f), next edit nearby %.1f us (ratio %.5f); %s\n",
              kZones, runs, b * 1e3, e1 * 1e6, e1 / b, e2 * 1e6, e2 / b, agree ? "agree" : "DISAGREE");
  return agree ? 0 : 1;
}
