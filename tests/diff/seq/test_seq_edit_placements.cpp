// An edit replayed on a change list with the inserted items placed before
// the list's zone (-1), inside it (0) or after it (1): edits before, across
// and after the list's bounds, which need not start at the same position on
// both sides, leave a well-formed list inside the bounds the edit gives, and
// the list agrees with the plain vector model.
#include <gtest/gtest.h>

#include <random>

#include "seq_test_util.h"
#include "seq_vector_models.h"

using namespace seqtest;
using seqmodel::VectorChangeList;

namespace {

// Changes in order inside the bounds, none empty, with as many equal items
// on both sides before the first, between changes and after the last.
::testing::AssertionResult well_formed(const std::vector<SChange>& v, const SRange2& bounds) {
  SPoint prev = bounds.start;
  for (size_t i = 0; i < v.size(); ++i) {
    const SChange& c = v[i];
    if (c.start[0] < prev[0] || c.start[1] < prev[1] || c.start[0] - prev[0] != c.start[1] - prev[1])
      return ::testing::AssertionFailure() << "change " << i << " out of step with what is before it";
    if (c.end[0] < c.start[0] || c.end[1] < c.start[1] || (c.end[0] == c.start[0] && c.end[1] == c.start[1]))
      return ::testing::AssertionFailure() << "change " << i << " reversed or empty";
    prev = c.end;
  }
  if (prev[0] > bounds.end[0] || prev[1] > bounds.end[1] || bounds.end[0] - prev[0] != bounds.end[1] - prev[1])
    return ::testing::AssertionFailure() << "the last change out of step with the bounds' end";
  return ::testing::AssertionSuccess();
}

std::string shown(const std::vector<SChange>& v) {
  std::string out;
  for (const SChange& c : v)
    out += " [" + std::to_string(c.start[0]) + "," + std::to_string(c.end[0]) + ")-[" + std::to_string(c.start[1]) +
           "," + std::to_string(c.end[1]) + ")";
  return out;
}

}  // namespace

TEST(SeqEditPlacements, EditsAroundTheBoundsKeepTheListWellFormed) {
  std::mt19937_64 rng(20261219);
  auto rnd = [&](uint64_t n) { return n ? rng() % n : 0; };
  int failures = 0;
  for (int round = 0; round < 3000 && failures < 5; ++round) {
    // Bounds that start apart, a list inside them.
    SRange2 bounds = r2(5 + rnd(10), 5 + rnd(10), 0, 0);
    std::vector<SChange> start;
    uint64_t x = bounds.start[0], y = bounds.start[1];
    for (int i = 0, n = int(rnd(5)); i < n; ++i) {
      const uint64_t gap = rnd(4);
      x += gap;
      y += gap;
      SChange c = ch(x, y, x + rnd(4), y + rnd(4));
      if (c.is_empty()) c.end[0]++;
      start.push_back(c);
      x = c.end[0];
      y = c.end[1];
    }
    const uint64_t tail = rnd(5);
    bounds.end = SPoint{{x + tail, y + tail}};
    const int s = int(rnd(2));
    const int placement = int(rnd(3)) - 1;
    SSplice e;
    e.position = rnd(bounds.end[s] + 4);
    e.removed = rnd(6);
    e.inserted = rnd(4);
    if (e.removed == 0 && e.inserted == 0) e.inserted = 1;
    // The bounds after the edit: the inserted items go before the zone's
    // start with -1 (else items inserted at the start go inside it) and
    // after its end with 1 (where the removed stretch passes the end).
    auto rule1 = [&](uint64_t p) { return p >= e.position + e.removed ? p - e.removed + e.inserted : std::min(p, e.position); };
    auto rule2 = [&](uint64_t p) {
      if (p >= e.position + e.removed) return p - e.removed + e.inserted;
      return p <= e.position ? p : e.position + e.inserted;
    };
    SRange2 after = bounds;
    after.start[s] = placement == -1                       ? rule2(bounds.start[s])
                     : bounds.start[s] == e.position ? bounds.start[s]
                                                     : rule1(bounds.start[s]);
    after.end[s] = placement == 1 ? rule1(bounds.end[s]) : rule2(bounds.end[s]);
    if (after.start[s] > after.end[s]) continue;

    VectorChangeList model;
    model.v = start;
    TChangeList* list = make_list(start);
    const uint32_t range[2] = {0, uint32_t(start.size())};
    SReplaceResult o1, o2;
    uint32_t rp1 = 0, ip1 = 0, rp2 = 0, ip2 = 0;
    SRange2 z1, z2;
    list->replace_for_edit(s, e, range, placement, bounds, o1, rp1, ip1, z1);
    model.replace_for_edit(s, e, range, placement, bounds, o2, rp2, ip2, z2);
    list->splice_positions(s, e, rp1, ip1);
    model.splice_positions(s, e, rp2, ip2);
    const std::vector<SChange> got = read_all(*list);
    list->release();
    const auto formed = well_formed(model.v, after);
    if (!formed || got != model.v) {
      ++failures;
      ADD_FAILURE() << formed.message() << "; side " << s << " placement " << placement << " edit " << e.position
                    << " -" << e.removed << " +" << e.inserted << " bounds [" << bounds.start[0] << ","
                    << bounds.end[0] << ")-[" << bounds.start[1] << "," << bounds.end[1] << ") before:" << shown(start)
                    << " after:" << shown(model.v) << " list:" << shown(got);
    }
  }
}
