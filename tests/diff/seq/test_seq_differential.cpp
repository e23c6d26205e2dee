// Random edits, splits, splices and origin moves on a change list agree,
// read after read, with a plain vector of changes that rewrites every
// position at once.
#include <gtest/gtest.h>

#include <random>

#include "diff/seq/seq_association_list.h"
#include "seq_test_util.h"
#include "seq_vector_models.h"

using namespace seqtest;
using seqmodel::VectorChangeList;

namespace {

// Holds when the changes run in order on both sides, no change ends before it starts, and each
// equal stretch before a change, like the tail after the last, is equally long on both. After a
// change ending at (5, 3), one starting at (7, 5) passes with a gap of 2, while (7, 6) fails.
bool well_formed(const std::vector<SChange>& v, uint64_t len0, uint64_t len1) {
  SPoint prev{{0, 0}};
  for (const SChange& c : v) {
    if (c.start[0] < prev[0] || c.start[1] < prev[1]) return false;
    // The order test above has to come first: these differences are unsigned and would wrap.
    if (c.start[0] - prev[0] != c.start[1] - prev[1]) return false;
    if (c.end[0] < c.start[0] || c.end[1] < c.start[1]) return false;
    prev = c.end;
  }
  return prev[0] <= len0 && prev[1] <= len1 && len0 - prev[0] == len1 - prev[1];
}

}  // namespace

// Both sides get the same operation with the same random arguments at each step; their outputs are
// compared first, then every change. Only the edits alter the file lengths, so len is updated
// there alone.
TEST(SeqDifferential, ListAgreesWithVectorModel) {
  // The fixed seed makes a failing round and step repeatable.
  std::mt19937_64 rng(20261215);
  // Gives 0 to n - 1, and 0 for n = 0, where the modulo would divide by zero.
  auto rnd = [&](uint64_t n) { return n ? rng() % n : 0; };
  for (int round = 0; round < 40; ++round) {
    // A random well-formed list.
    std::vector<SChange> start;
    uint64_t x = 0, y = 0;
    for (int i = 0, n = int(rnd(30)); i < n; ++i) {
      // A gap of 0 is allowed, so changes that touch each other occur too.
      const uint64_t gap = rnd(6);
      x += gap;
      y += gap;
      SChange c = ch(x, y, x + rnd(5), y + rnd(5));
      // Widened before x is taken from its end, so the next change starts after the added
      // position.
      if (c.is_empty()) c.end[0]++;
      start.push_back(c);
      x = c.end[0];
      y = c.end[1];
    }
    const uint64_t tail = rnd(8);
    uint64_t len[2] = {x + tail, y + tail};
    TChangeList* list = make_list(start);
    VectorChangeList model;
    model.v = start;
    SPoint origin{{kNoPosition, kNoPosition}};
    for (int step = 0; step < 200; ++step) {
      // Six draws in ten edit, two split, one splices and one works on the origin; a splice drawn
      // on an empty list falls through to the origin branches.
      const int op = int(rnd(10));
      SCOPED_TRACE(testing::Message() << "round " << round << " step " << step << " op " << op);
      try {
      SRange2 bounds = r2(0, 0, len[0], len[1]);
      if (op < 6) {
        const int s = int(rnd(2));
        SSplice e;
        e.position = rnd(len[s] + 1);
        // Limited to what follows the position: with length 10 and position 8, 0 to 2 are removed,
        // so the length can't drop below zero.
        e.removed = rnd(std::min<uint64_t>(len[s] - e.position, 6) + 1);
        e.inserted = rnd(5);
        const uint32_t range[2] = {0, list->count()};
        SReplaceResult o1, o2;
        uint32_t rp1, ip1, rp2, ip2;
        SRange2 z1, z2;
        list->replace_for_edit(s, e, range, 0, bounds, o1, rp1, ip1, z1);
        model.replace_for_edit(s, e, range, 0, bounds, o2, rp2, ip2, z2);
        ASSERT_EQ(o1, o2);
        ASSERT_EQ(rp1, rp2);
        ASSERT_EQ(ip1, ip2);
        ASSERT_EQ(z1, z2);
        list->splice_positions(s, e, rp1, ip1);
        model.splice_positions(s, e, rp2, ip2);
        len[s] += e.inserted - e.removed;
        if (o1.inserted) {
          ASSERT_EQ(SRange2(list->item(o1.first)), z1);
        }
      } else if (op < 8) {
        // Split at a random point near the correspondence.
        SPoint p{{rnd(len[0] + 1), 0}};
        const AssociationListOverChangeList a(list, bounds);
        SRange2 m;
        a.map_position(m, true, p[0], nullptr);
        // The point lies on the mapped position or one past it, cut to the length of side 1.
        p[1] = std::min<uint64_t>(len[1], m.start[1] + rnd(2));
        SReplaceResult o1, o2;
        uint32_t a1, a2;
        list->split_at_point(p, bounds, a1, nullptr, o1);
        model.split_at_point(p, bounds, a2, nullptr, o2);
        ASSERT_EQ(o1, o2);
        ASSERT_EQ(a1, a2);
      } else if (op < 9 && list->count()) {
        // Splice new changes over a run of whole changes.
        const uint32_t a = uint32_t(rnd(list->count())), b = a + uint32_t(rnd(list->count() - a)) + 1;
        const SRange2 zone{list->item(a).start, list->item(b - 1).end};
        std::vector<SChange> fresh;
        uint64_t fx = zone.start[0], fy = zone.start[1];
        const uint64_t room = std::min(zone.end[0] - fx, zone.end[1] - fy);
        if (room > 1) {
          // Skips the same g on both sides, so the gap before the new change stays equal; g is
          // below half the shorter side, which leaves the change non-empty.
          const uint64_t g = rnd(room / 2);
          fresh.push_back(ch(fx + g, fy + g, zone.end[0] - rnd(2) * 0, zone.end[1]));
        } else {
          fresh.push_back(SChange(zone.start, zone.end, false, 0, false));
        }
        if (rnd(3) == 0) fresh.back().set_ignored(true);
        // Each splice gets its own storage, so neither call depends on what the other did to it.
        CombStorage<SChange> c1, c2;
        fill(c1, fresh);
        fill(c2, fresh);
        SReplaceResult o1, o2;
        list->splice(zone, c1, o1);
        model.splice(zone, c2, o2);
        ASSERT_EQ(o1, o2);
      } else if (!list->has_origin()) {  // none yet, or a full splice reset it
        origin = SPoint{{rnd(100), rnd(100)}};
        list->set_origin(origin, rnd(2) == 0);  // the first origin moves nothing
      } else {
        // Move with the origin, read, and move back.
        const SPoint d{{rnd(50), rnd(50)}};
        list->set_origin(SPoint{{origin[0] + d[0], origin[1] + d[1]}}, false);
        model.move_all(d);
        // Read while the origin is still moved, since moving back would hide a wrong offset.
        for (uint32_t i = 0; i < list->count(); ++i) ASSERT_EQ(list->item(i), model.v[i]);
        list->set_origin(origin, false);
        // Negation modulo 2^64: adding 0 - 7 undoes an earlier move by 7.
        model.move_all(SPoint{{0 - d[0], 0 - d[1]}});
      }
      } catch (const QelError& e) {
        FAIL() << "error " << e.code() << ": " << last_error_text();
      }
      // Checking the model against the updated lengths, then the list against the model, covers
      // both.
      ASSERT_TRUE(well_formed(model.v, len[0], len[1]));
      ASSERT_EQ(list->count(), model.count()) << "round " << round << " step " << step;
      for (uint32_t i = 0; i < list->count(); ++i) {
        const SChange a = list->item(i), b = model.v[i];
        ASSERT_TRUE(a == b && a.flags == b.flags) << "round " << round << " step " << step << " change " << i
                                                  << ": " << a << " vs " << b;
      }
    }
    // The contents must read the same once the shifts are flushed.
    list->flush_shifts();
    ASSERT_EQ(read_all(*list), model.v);
    list->release();
  }
}
