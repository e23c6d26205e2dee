/*
 * Walks a couple's associations in steps that stay inside one mapping stretch per side and turns
 * them into line positions. Steps where neither side is in a gap go to add_exact; the others go to
 * add_partial, which sums the equal amount for the open pair of lines until flush judges it. Both
 * write to `measured`, two arrays of stretch ends, while weak pairs wait in single_line_assocs for
 * resolve. Steps must come in ascending order, because entries are appended at the end, and pair
 * reads the arrays once all pairs are settled.
 */
#include "diff/seq/seq_line_associations.h"

#include <algorithm>

#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

// --- IdentityMapping ----------------------------------------------------------

SRange2& IdentityMapping::map_position(SRange2& out, bool, uint64_t position, MappingCache*) const {
  out.start = {{position, position}};
  out.end = {{position, position}};
  return out;
}

// Covers the range with one association onto itself. An empty range such as [4, 4) gives an empty
// list whose bounds are still that point.
void IdentityMapping::subset(Qel::AssociationListPtr<uint64_t>& out, bool, const SRange1& range, SRange2& zone,
                             MappingCache*) const {
  zone.start = {{range.start, range.start}};
  zone.end = {{range.end, range.end}};
  auto* list = new TAssociationListT<uint64_t>();
  out = list;
  if (range.start < range.end && list->push(zone) == kNoIndex) QelError::raise(QEL_ERR_NO_MEMORY);
  list->set_bounds(zone);
}

SRange2& IdentityMapping::bounds(SRange2& out) const {
  out.start = {{0, 0}};
  out.end = {{~uint64_t(0), ~uint64_t(0)}};
  return out;
}

// The function-local static lives until the program ends, so the plain pointers that set_up keeps
// in `mappings` stay valid.
const IdentityMapping& IdentityMapping::shared() {
  static const IdentityMapping identity;
  return identity;
}

// --- STCLCtxt ------------------------------------------------------------------

void STCLCtxt::set_up(const SRange2& couple_zone, const PositionalMappingU64* const side_mappings[2],
                      bool forward_, MappingCache* const given_caches[2]) {
  zone = couple_zone;
  forward = forward_;
  const int target = forward ? 1 : 0;
  for (int s = 0; s < 2; ++s) {
    mappings[s] = side_mappings[s] ? side_mappings[s] : &IdentityMapping::shared();
    if (given_caches && given_caches[s])
      caches[s] = given_caches[s];
    else
      mappings[s]->new_cache(caches[s]);
    // `s` is a side of the couple, `target` a side of that file's mapping: with `forward` true the
    // lines are side 1 of mapping_zones[s]. The cache may be null, since the default new_cache
    // leaves none.
    mappings[s]->subset(subsets[s], forward, SRange1{zone.start[s], zone.end[s]}, mapping_zones[s], caches[s].get());
    converted_zone.start[s] = mapping_zones[s].start[target];
    converted_zone.end[s] = mapping_zones[s].end[target];
    line_pos[s] = converted_zone.start[s];
  }
}

void STCLCtxt::locate(int s, uint64_t p) {
  SStretch& st = located[s];
  // A position still in the last stretch needs no search. The initial all-bits stretch holds no
  // position, so the first call always searches.
  if (st.source_start <= p && p < st.source_end) return;
  const int g = forward ? 0 : 1, t = 1 - g;
  const IAssociationListConst* list = subsets[s].get();
  const uint32_t np = list ? 2 * list->count() : 0;
  // The points at or before p.
  uint32_t lo = 0, hi = np;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (list->point(mid, g) <= p)
      lo = mid + 1;
    else
      hi = mid;
  }
  // An odd count puts p inside association e / 2, an even one outside the associations. With [0,
  // 4) and [9, 12), p = 2 gives e = 1, and p = 6 gives e = 2, a gap from 4 to 9.
  const uint32_t e = lo;
  const SRange2& mz = mapping_zones[s];
  if (e == 0) {
    st.source_start = mz.start[g];
    st.target_start = mz.start[t];
  } else {
    st.source_start = list->point(e - 1, g);
    st.target_start = list->point(e - 1, t);
  }
  if (e == np) {
    st.source_end = mz.end[g];
    st.target_end = mz.end[t];
  } else {
    st.source_end = list->point(e, g);
    st.target_end = list->point(e, t);
  }
  st.end_point = e;
  // Between two associations of the mapping; a gap of one position on both
  // sides counts as associated.
  st.is_gap = (e % 2) == 0 && !(st.source_end - st.source_start == 1 && st.target_end - st.target_start == 1);
  // A gap stands for its first line.
  if (st.is_gap && st.target_end > st.target_start + 1) st.target_end = st.target_start + 1;
}

// Before the first entry this is the zone's start, so a step that begins there adds no leading
// gap.
uint64_t STCLCtxt::last_measure(int s) const {
  const uint32_t n = measured[s].count();
  return n ? measured[s].get(n - 1)->measure : converted_zone.start[s];
}

uint32_t STCLCtxt::append(int s, uint64_t measure, bool gap) {
  SMeasuredBool m;
  m.measure = measure;
  m.is_gap = gap ? 1 : 0;
  return measured[s].push_back(m);
}

// New entries start as gaps; flush or resolve marks them associated. When one side moves to a new
// line and the other stays, the staying side keeps its entry, so one line can compete in several
// pairs. A length of 0 opens no entry for x, but still fills the gap before it.
void STCLCtxt::add_partial(const uint64_t x[2], uint64_t length, uint64_t new_threshold) {
  // The first step of a conversion sets the threshold as one entering a new
  // line does.
  if (x[0] > line_pos[0] || x[1] > line_pos[1] || !threshold_set) {
    flush();
    threshold = new_threshold;
    threshold_set = true;
  }
  for (int s = 0; s < 2; ++s) {
    const uint64_t last = last_measure(s);
    if (x[s] < last) continue;  // the line is entered already
    if (x[s] > last) append(s, x[s], true);
    if (length != 0) {
      pending_index[s] = append(s, x[s] + 1, true);
      line_pos[s] = x[s];
    }
  }
  pending_amount += length;
}

void STCLCtxt::flush() {
  if (pending_amount == 0) return;
  const uint64_t amount = pending_amount;
  // Cleared before the returns below, so that the amount cannot carry over into the next pair of
  // lines.
  pending_amount = 0;
  uint32_t& p0 = pending_index[0];
  uint32_t& p1 = pending_index[1];
  if (p0 == kNoIndex || p1 == kNoIndex) return;  // an entry could not be added
  if (amount < threshold) {
    SSingleLineAssoc c;
    c.index0 = p0;
    c.index1 = p1;
    c.amount = amount;
    single_line_assocs.push_back(c);
    return;
  }
  // Dropping the previous entry on both sides joins it to the pending one, as a stretch starts
  // where the entry before it ends: ends 5, 7, 8 become 5, 8, and the last stretch grows from [7,
  // 8) to [5, 8).
  if (p0 > 0 && p1 > 0 && !measured[0].get(p0 - 1)->is_gap && !measured[1].get(p1 - 1)->is_gap) {
    // Each side's associated stretch runs on into its pending line.
    for (int s = 0; s < 2; ++s) {
      const uint32_t removed = pending_index[s] - 1;
      measured[s].remove(removed, 1);
      --pending_index[s];
      // Waiting weak pairs refer to entries by index and must follow the removal. With entry 3
      // removed, index 5 becomes 4, while index 3 stays and now names the joined entry.
      for (uint32_t i = 0; i < single_line_assocs.count(); ++i) {
        uint32_t& index = s == 0 ? single_line_assocs.at(i)->index0 : single_line_assocs.at(i)->index1;
        if (index > removed) --index;
      }
    }
  }
  measured[0].at(p0)->is_gap = 0;
  measured[1].at(p1)->is_gap = 0;
  resolve();
}

void STCLCtxt::add_exact(const uint64_t x[2], uint64_t length) {
  add_partial(x, 0, ~uint64_t(0));
  // A pair still open on these lines is decided before the exact run.
  flush();
  // flush does not resolve when nothing was pending or the pair was weak, so waiting pairs are
  // settled here.
  resolve();
  for (int s = 0; s < 2; ++s) {
    line_pos[s] = x[s] + length;
    append(s, x[s] + length, false);
    pending_index[s] = kNoIndex;
  }
}

// Greedy choice: the largest amount goes first and takes both its lines. With amount 5 on entries
// (3, 4) and 2 on (3, 5), the second pair is dropped because entry 3 is no longer a gap.
void STCLCtxt::resolve() {
  const uint32_t n = single_line_assocs.count();
  if (n == 0) return;
  FixedStorageS<SSingleLineAssoc> sorted;
  if (!sorted.reallocate(n)) QelError::raise(QEL_ERR_NO_MEMORY);
  SSingleLineAssoc* all = sorted.data();
  single_line_assocs.read(0, all, n);
  std::stable_sort(all, all + n, [](const SSingleLineAssoc& a, const SSingleLineAssoc& b) {
    if (a.amount != b.amount) return a.amount > b.amount;
    const uint32_t a_lo = std::min(a.index0, a.index1), b_lo = std::min(b.index0, b.index1);
    if (a_lo != b_lo) return a_lo > b_lo;
    return std::max(a.index0, a.index1) > std::max(b.index0, b.index1);
  });
  for (uint32_t i = 0; i < n; ++i) {
    SMeasuredBool* m0 = measured[0].at(all[i].index0);
    SMeasuredBool* m1 = measured[1].at(all[i].index1);
    if (m0->is_gap && m1->is_gap) m0->is_gap = m1->is_gap = 0;
  }
  single_line_assocs.reset_empty(single_line_assocs.shift());
}

// Matches associated entries by their order on each side, not by a stored link. With ends 3 (gap),
// 5 on side 0, ends 4 (gap), 6 on side 1 and a zone from 0, it pushes [3, 5) with [4, 6).
void STCLCtxt::pair(ICollectionPush<SRange2>& out) const {
  uint32_t i[2] = {0, 0};
  const uint32_t n[2] = {measured[0].count(), measured[1].count()};
  for (;;) {
    for (int s = 0; s < 2; ++s)
      while (i[s] < n[s] && measured[s].get(i[s])->is_gap) ++i[s];
    if (i[0] == n[0] || i[1] == n[1]) return;
    SRange2 a;
    for (int s = 0; s < 2; ++s) a.start[s] = i[s] ? measured[s].get(i[s] - 1)->measure : converted_zone.start[s];
    while (i[0] + 1 < n[0] && i[1] + 1 < n[1] && !measured[0].get(i[0] + 1)->is_gap &&
           !measured[1].get(i[1] + 1)->is_gap) {
      ++i[0];
      ++i[1];
    }
    for (int s = 0; s < 2; ++s) a.end[s] = measured[s].get(i[s])->measure;
    if (out.push(a) == kNoIndex) QelError::raise(QEL_ERR_NO_MEMORY);
    ++i[0];
    ++i[1];
  }
}

// --- convert_to_lines -----------------------------------------------------------

void convert_to_lines(int32_t* result, const IAssociationListConst& associations,
                      TAssociationListT<uint64_t>& out, const SRange2& zone, SRange2* out_zone,
                      const PositionalMappingU64* const mappings[2], bool forward, MappingCache* const caches[2]) {
  STCLCtxt ctx;
  ctx.set_up(zone, mappings, forward, caches);
  const uint32_t n = associations.count();
  uint32_t next = 0;
  SRange2 a;
  for (;;) {
    while (a.end[0] <= a.start[0] || a.end[1] <= a.start[1]) {
      if (next == n) break;
      a = associations.item(next++);
    }
    if (a.end[0] <= a.start[0] || a.end[1] <= a.start[1]) break;
    uint64_t length = ~uint64_t(0);
    for (int s = 0; s < 2; ++s) {
      ctx.locate(s, a.start[s]);
      const STCLCtxt::SStretch& st = ctx.located[s];
      if (!(st.source_start <= a.start[s] && a.start[s] < st.source_end))
        throw QelError(QEL_ERR_INCONSISTENT, u"in convert_to_lines, association outside of the couple's zone");
      // The shortest remainder of the association and of both stretches bounds the step. It is at
      // least 1 after the check above, so the loop always advances.
      length = std::min(length, std::min(a.end[s], st.source_end) - a.start[s]);
    }
    uint64_t x[2];
    for (int s = 0; s < 2; ++s) {
      const STCLCtxt::SStretch& st = ctx.located[s];
      x[s] = st.is_gap ? st.target_start : st.target_start + (a.start[s] - st.source_start);
    }
    if (!ctx.located[0].is_gap && !ctx.located[1].is_gap) {
      ctx.add_exact(x, length);
    } else {
      // A pair must cover more than half of the wider stretch: widths 10 and 6 give t = 5, so 6
      // equal positions are enough and 5 leave the pair weak.
      uint64_t t = 0;
      for (int s = 0; s < 2; ++s)
        t = std::max(t, (ctx.located[s].source_end - ctx.located[s].source_start) / 2);
      ctx.add_partial(x, length, t + 1);
    }
    a.start[0] += length;
    a.start[1] += length;
  }
  // The last pair is still open here, and flush may merely record it as weak, so resolve has to
  // follow before pair reads the entries.
  ctx.flush();
  ctx.resolve();
  ctx.pair(out);
  out.set_bounds(ctx.converted_zone);
  if (out_zone) *out_zone = ctx.converted_zone;
  if (result) *result = QEL_OK;
}

}  // namespace Qel::Differentiation::Seq
