// Conversion of a couple's associations from file positions into
// presentation lines: exact runs, lines shared by associated and
// unassociated content, the threshold of a strongly associated pair and the
// choice among candidates that share a line.
#include <gtest/gtest.h>

#include <vector>

#include "diff/seq/seq_line_associations.h"
#include "seq_test_util.h"

using namespace seqtest;

namespace {

using List = QelSmartPtr<TAssociationListT<uint64_t>>;

List make(const std::vector<SRange2>& ranges, const SRange2& bounds) {
  List l(new TAssociationListT<uint64_t>());
  for (const SRange2& r : ranges) l->push(r);
  l->set_bounds(bounds);
  return l;
}

// One-for-one mapping of n positions.
List one_for_one(uint64_t n) { return make({r2(0, 0, n, n)}, r2(0, 0, n, n)); }

// Lines of `width` file positions each, one presentation line per line: an
// empty association at every line start, a gap of `width` positions and one
// line between them.
List lines_of(uint64_t width, uint64_t lines) {
  std::vector<SRange2> v;
  for (uint64_t k = 0; k <= lines; ++k) v.push_back(r2(k * width, k, k * width, k));
  return make(v, r2(0, 0, width * lines, lines));
}

std::vector<SRange2> items(const IAssociationListConst& l) {
  std::vector<SRange2> v;
  for (uint32_t i = 0; i < l.count(); ++i) v.push_back(l.item(i));
  return v;
}

std::vector<SRange2> convert(const std::vector<SRange2>& assocs, const SRange2& zone, const PositionalMappingU64* m0,
                             const PositionalMappingU64* m1, SRange2* out_zone = nullptr) {
  List in = make(assocs, zone);
  TAssociationListT<uint64_t> out;
  out.add_reference();
  const PositionalMappingU64* maps[2] = {m0, m1};
  int32_t code = -1;
  SRange2 z;
  convert_to_lines(&code, *in, out, zone, &z, maps, true);
  EXPECT_EQ(code, QEL_OK);
  SRange2 b;
  out.bounds(b);
  EXPECT_EQ(b, z);
  if (out_zone) *out_zone = z;
  return items(out);
}

}  // namespace

namespace Qel {
template <class T>
std::ostream& operator<<(std::ostream& os, const SRange2<T>& r) {
  return os << "(" << r.start[0] << "," << r.start[1] << ")-(" << r.end[0] << "," << r.end[1] << ")";
}
}  // namespace Qel

TEST(SeqLineAssociations, OneForOneMappingsKeepRunsWhole) {
  const List a = one_for_one(10), b = one_for_one(12);
  struct Case {
    std::vector<SRange2> in, out;
  } cases[] = {
      {{}, {}},  // nothing: an empty list with the zone as bounds
      // Consecutive exact steps make one association.
      {{r2(0, 0, 3, 3), r2(3, 3, 5, 5)}, {r2(0, 0, 5, 5)}},
      // A line of B between two associated lines of A stays unassociated.
      {{r2(0, 0, 2, 2), r2(2, 3, 4, 5)}, {r2(0, 0, 2, 2), r2(2, 3, 4, 5)}},
      // Associations empty on one side contribute nothing.
      {{r2(0, 0, 0, 3), r2(1, 1, 4, 1), r2(4, 4, 6, 6)}, {r2(4, 4, 6, 6)}},
  };
  for (const Case& c : cases) {
    SRange2 z;
    EXPECT_EQ(convert(c.in, r2(0, 0, 10, 12), a.get(), b.get(), &z), c.out);
    EXPECT_EQ(z, r2(0, 0, 10, 12));
  }
  // A null mapping stands for the identity.
  EXPECT_EQ(convert({r2(0, 0, 3, 3)}, r2(0, 0, 10, 12), nullptr, b.get()), (std::vector<SRange2>{r2(0, 0, 3, 3)}));
  // A zone inside the files gives the zone's lines.
  SRange2 z;
  EXPECT_EQ(convert({r2(2, 4, 5, 7)}, r2(2, 4, 6, 8), a.get(), b.get(), &z), (std::vector<SRange2>{r2(2, 4, 5, 7)}));
  EXPECT_EQ(z, r2(2, 4, 6, 8));
}

TEST(SeqLineAssociations, PendingPairThreshold) {
  // Three lines of 10 positions per file. Line 0 is shared weakly (2
  // positions), then the step into line 1 decides it and sets the threshold
  // to 10 / 2 + 1 = 6 for line 1.
  const List a = lines_of(10, 3), b = lines_of(10, 3);
  for (uint64_t amount : {6u, 5u}) {
    SCOPED_TRACE(amount);
    STCLCtxt ctx;
    const PositionalMappingU64* maps[2] = {a.get(), b.get()};
    ctx.set_up(r2(0, 0, 30, 30), maps, true, nullptr);
    const uint64_t line0[2] = {0, 0}, line1[2] = {1, 1};
    ctx.add_partial(line0, 2, 6);
    ctx.add_partial(line1, amount, 6);
    ASSERT_EQ(ctx.single_line_assocs.count(), 1u);  // line 0: a candidate
    EXPECT_EQ(ctx.threshold, 6u);
    ctx.flush();
    if (amount == 6) {
      EXPECT_EQ(ctx.single_line_assocs.count(), 0u);  // resolved with the strong pair
      EXPECT_FALSE(ctx.measured[0].get(1)->is_gap);
      EXPECT_FALSE(ctx.measured[1].get(1)->is_gap);
    } else {
      EXPECT_EQ(ctx.single_line_assocs.count(), 2u);
      EXPECT_EQ(ctx.single_line_assocs.get(1)->amount, 5u);
      EXPECT_TRUE(ctx.measured[0].get(1)->is_gap);
    }
  }
  // Through the conversion, lines 0-3 of one position, then lines 4 and 5
  // of 10 positions each. After the exact run the next line is not entered
  // anew: its pair stays a candidate (the exact step left the threshold at
  // all bits set) and, nothing competing, is applied; the pairing joins it to
  // the run. The line after it is not touched.
  const List c = make({r2(0, 0, 4, 4), r2(14, 5, 14, 5), r2(24, 6, 24, 6)}, r2(0, 0, 24, 6));
  for (uint64_t end : {10u, 9u, 5u})
    EXPECT_EQ(convert({r2(0, 0, end, end)}, r2(0, 0, 24, 24), c.get(), c.get()),
              (std::vector<SRange2>{r2(0, 0, 5, 5)}));
}

TEST(SeqLineAssociations, CandidatesSharingALine) {
  // Line 0 of A shares 3 positions with line 0 of B and 4 with line 1 of B:
  // the larger amount wins, the other candidate is dropped.
  const List a = lines_of(10, 2), b = lines_of(10, 2);
  EXPECT_EQ(convert({r2(0, 0, 3, 3), r2(3, 10, 7, 14)}, r2(0, 0, 20, 20), a.get(), b.get()),
            (std::vector<SRange2>{r2(0, 1, 1, 2)}));
  // Equal amounts: the candidate with the larger line indexes goes first.
  EXPECT_EQ(convert({r2(0, 0, 3, 3), r2(3, 10, 6, 13)}, r2(0, 0, 20, 20), a.get(), b.get()),
            (std::vector<SRange2>{r2(0, 1, 1, 2)}));
}

TEST(SeqLineAssociations, PositionOutsideTheMappingFails) {
  const List a = one_for_one(4), b = one_for_one(4);
  const List in = make({r2(0, 0, 6, 6)}, r2(0, 0, 6, 6));
  TAssociationListT<uint64_t> out;
  out.add_reference();
  const PositionalMappingU64* maps[2] = {a.get(), b.get()};
  int32_t code = -1;
  EXPECT_EQ(thrown([&] { convert_to_lines(&code, *in, out, r2(0, 0, 6, 6), nullptr, maps, true); }).first,
            QEL_ERR_INCONSISTENT);
}
