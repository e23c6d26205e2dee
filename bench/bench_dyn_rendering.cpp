// What a view of a compared 16 MB pair asks of the controller for one paint
// and one placement: a pair compared positionally (minimal match 1) with
// about 10^5 changes, 10^3 user associations on both files and a link per
// association, under a two-file merge. Measured: the four rendering sources
// (sided objects, links, the couple's differences, the zones of interest)
// set up and walked over a 64-line x 16-byte window at random places, and
// `provide_associations` of the ordered associations computer around one
// position, with the share of the longest-chain selection in it. Checked
// each time: the differences' starts in a window are the bytes that differ
// there, and the equal runs pair equal bytes and leave out only the
// differing ones.
//   bench_dyn_rendering [megabytes] [changes] [associations] [windows] [provide runs]
//   (default 16 100000 1000 2000 21)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <wx/init.h>

#include "bench/dyn_bench_util.h"
#include "diff/dyn/dyn_controller.h"
#include "diff/dyn/dyn_merge_controller.h"
#include "diff/dyn/dyn_merge_schema.h"
#include "diff/dyn/dyn_ordered_associations.h"
#include "diff/dyn/dyn_rendering_sources.h"
#include "diff/seq/seq_ordered_chain.h"
#include "diff/seq/seq_role_mapping.h"

using namespace Qel;
using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using namespace dynbench;

namespace {

using Link = DiffController::SAnnotatedSynchronizationLink;

struct Pair {
  Pair(const std::string& a, const std::string& b) {
    controller.set_algorithms_controller(&owner);
    texts[0] = QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(bytes_text(a)));
    texts[1] = QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(bytes_text(b)));
    for (uint32_t f = 0; f < 2; ++f) controller.set_file_source(f, texts[f]);
    FourWayMergeSchema::Description d;
    d.first_file = 0;
    d.last_file = 1;
    schema.configure(d);
    merge.set_diff_controller(&controller);
    merge.set_schema(&schema);
  }
  ~Pair() {
    merge.set_diff_controller(nullptr);
    controller.disable_comparison();
  }
  bool settle() {
    for (int round = 0; round < 10000; ++round) {
      bool pending = false;
      controller.run(false, pending, nullptr);
      merge.update(false, pending, nullptr);
      if (!pending && merge.is_merge_complete() && controller.is_idle() && controller.running_providers().empty())
        return true;
    }
    return false;
  }
  void associate(uint64_t begin, uint64_t end) {
    uint64_t key = ~uint64_t(0);
    for (uint32_t f = 0; f < 2; ++f) {
      STextAssociationSide side;
      side.key = key;
      side.begin.set_absolute_position(int64_t(begin));
      side.end.set_absolute_position(int64_t(end));
      key = controller.set_association_side(f, side);
    }
  }
  void link(uint32_t couple, uint64_t p, uint64_t q) {
    links.push_back(std::make_unique<Link>());
    Link& l = *links.back();
    l.set_couple(couple);
    l.associated[0].set_absolute_position(int64_t(p));
    l.associated[1].set_absolute_position(int64_t(q));
    for (int s = 0; s < 2; ++s) controller.file(s)->segmentation.register_coordinate(l.associated[s]);
  }

  Owner owner;
  DiffController controller;
  FourWayMergeSchema schema;
  MergeController merge;
  QelTextEnumerator::Ptr texts[2];
  std::vector<std::unique_ptr<Link>> links;
};

// Walks a source to its end; the number of limits.
size_t drain(OrderedSource<Text::SAnnotationLimit>& source) {
  Text::SAnnotationLimit limit;
  size_t n = 0;
  while (source.next(limit)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 16) << 20;
  const int changes = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int associations = argc > 3 ? std::atoi(argv[3]) : 1000;
  const int windows = argc > 4 ? std::atoi(argv[4]) : 2000;
  const int provide_runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 21;
  std::mt19937_64 rng(126);

  // Associations of half a stride each, evenly spread, with a link in each.
  const uint64_t stride = size / uint64_t(std::max(1, associations));
  auto at_association_limit = [&](uint64_t at) {
    const uint64_t offset = at % stride;
    return at / stride < uint64_t(associations) && (offset + 1 == stride / 4 || offset == stride / 4 + stride / 2);
  };
  // Single-byte changes at distinct places, none adjacent: one change each.
  // None right next to an association (before its start or at its end): the
  // controller merges such a byte with the nested association's stretch in
  // the enclosing association's changes, which then counts the whole stretch
  // as different.
  std::string a(size, '\0');
  for (char& c : a) c = char(rng());
  std::string b = a;
  std::set<uint64_t> places;
  while (places.size() < size_t(changes)) {
    const uint64_t at = rng() % size;
    if (places.count(at) || places.count(at + 1) || (at > 0 && places.count(at - 1)) || at_association_limit(at))
      continue;
    places.insert(at);
    b[at] = char(b[at] ^ 0x5A);
  }

  Pair pair(a, b);
  const uint32_t couple = pair.controller.add_couple(SCouple{0, 1}, false);
  for (int k = 0; k < associations; ++k) {
    const uint64_t begin = uint64_t(k) * stride + stride / 4;
    pair.associate(begin, begin + stride / 2);
    pair.link(couple, begin + stride / 8, begin + stride / 8);
  }
  Clock::time_point start = Clock::now();
  if (!pair.settle()) {
    std::printf("the comparison did not settle\n");
    return 1;
  }
  std::printf("%llu bytes a file, %d changes, %d associations: compared and merged in %.0f ms\n",
              static_cast<unsigned long long>(size), changes, associations, ms_since(start));

  // One paint: the four sources over 1024 bytes of the first file.
  const Seq::SingleFileToRoleMapping roles(0);
  const ZonesOfInterestRenderingSource::Mask all{1, 1, 1};
  std::vector<double> paint_ms, set_up_ms;
  size_t limits = 0;
  for (int i = 0; i < windows; ++i) {
    const uint64_t from = rng() % (size - 1024);
    const uint64_t to = from + 1024;
    SCoupleWindow window;
    window.start[0] = from;
    window.end[0] = to;
    start = Clock::now();
    SidedObjectsRenderingSource sided(pair.controller, 0, roles, from, to, true, nullptr, true);
    LinksRenderingSource links(pair.controller, int32_t(couple), 0, roles, window, nullptr);
    DiffCoupleRenderingSource differences(pair.controller, int32_t(couple), 0, roles, window, nullptr, 1);
    ZonesOfInterestRenderingSource zones(pair.merge, 0, roles, from, to, all, false, nullptr);
    set_up_ms.push_back(ms_since(start));
    limits += drain(sided) + drain(links) + drain(differences) + drain(zones);
    paint_ms.push_back(ms_since(start));
    // The differences' starts are the bytes that differ in the window.
    DiffCoupleRenderingSource check(pair.controller, int32_t(couple), 0, roles, window, nullptr, 1);
    std::vector<uint64_t> starts, differing;
    Text::SAnnotationLimit limit;
    while (check.next(limit)) {
      if (limit.is_start && uint64_t(limit.data_position) >= from) starts.push_back(uint64_t(limit.data_position));
    }
    for (auto it = places.lower_bound(from); it != places.end() && *it <= to; ++it) differing.push_back(*it);
    if (starts != differing) {
      std::printf("window %llu: the differences' starts are not the differing bytes\n",
                  static_cast<unsigned long long>(from));

      return 1;
    }
  }
  std::printf(
      "four sources over 1024 bytes, %d windows (%.1f limits each): set-up median %.4f ms; set-up and walk "
      "median %.4f ms, 99th percentile %.4f ms, max %.4f ms\n",
      windows, double(limits) / windows, percentile(set_up_ms, 0.5), percentile(paint_ms, 0.5),
      percentile(paint_ms, 0.99), percentile(paint_ms, 1.0));

  // One placement: the associator's question around one position.
  OrderedAssociationsComputer computer(&pair.controller);
  Seq::Associator::FixedAssociationsRangeLimiter limiter(nullptr, Seq::SRange1{0, ~uint64_t(0)}, 0);
  const uint32_t files[2] = {0, 1};
  const SCouple couples[1] = {SCouple{0, 1}};
  std::vector<double> provide_ms, chain_ms;
  uint32_t pieces = 0, runs = 0;
  for (int i = 0; i < provide_runs; ++i) {
    const uint64_t at = rng() % size;
    Qel::SPointDyn position(2, 0);
    position.set(0, at);
    position.set(1, at);
    Seq::Associator::AssociationList lists[1], excerpts[1];
    Qel::SPointDyn begin, end;
    start = Clock::now();
    computer.provide_associations(0, files, 2, couples, 1, position, limiter, 0, lists, excerpts, begin, end);
    provide_ms.push_back(ms_since(start));
    pieces = excerpts[0] ? excerpts[0]->count() : 0;
    runs = lists[0] ? lists[0]->count() : 0;
    // The runs pair equal bytes and leave out only the differing ones.
    uint64_t paired = 0;
    for (uint32_t r = 0; r < runs; ++r) {
      const Seq::SRange2 run = lists[0]->item(r);
      const uint64_t n = run.end[0] - run.start[0];
      if (run.end[1] - run.start[1] != n || a.compare(run.start[0], n, b, run.start[1], n) != 0) {
        std::printf("run %u does not pair equal bytes\n", r);
        return 1;
      }
      paired += n;
    }
    if (paired != size - places.size()) {
      std::printf("the runs pair %llu bytes, not %llu\n", static_cast<unsigned long long>(paired),
                  static_cast<unsigned long long>(size - places.size()));
      return 1;
    }
    // The chain over as many pieces, alone.
    CombStorage<uint32_t> chain;
    start = Clock::now();
    Seq::ordered_chain(*excerpts[0], false, chain);
    chain_ms.push_back(ms_since(start));
  }
  const double provide = percentile(provide_ms, 0.5), chain = percentile(chain_ms, 0.5);
  std::printf(
      "provide_associations around one position, %d runs (%u pieces, %u equal runs): median %.2f ms, max "
      "%.2f ms; the chain over the pieces %.3f ms (%.1f%%)\n",
      provide_runs, pieces, runs, provide, percentile(provide_ms, 1.0), chain,
      provide > 0 ? 100.0 * chain / provide : 0.0);
  pair.links.clear();
  return 0;
}
