// Three-side composition, merge choices, output pieces and alignment fillers
// over the change lists of the difference engine.
#include <algorithm>
#include <climits>
#include <new>

#include "diff/text/qel_lcs_diff.h"
#include "foundation/core/qel_error.h"

namespace {

using SChange = QelLCSDiff::SChange;
using SOutput = QelLCSDiff::SOutput;
using SConflict = QelLCSDiff::SConflict;

// A change list seen from its lowest-positioned change upward, whatever its
// order.
class Ascending {
 public:
  // The list is held by reference and its count is read once, so it must outlive this view and
  // keep its size meanwhile.
  explicit Ascending(const QelLCSDiff::ChangeList& list)
      : m_list(list), m_count(list.count()), m_descending(QelLCSDiff::get_direction(list) < 0) {}
  uint32_t count() const { return m_count; }
  bool descending() const { return m_descending; }
  // The list index of the k-th change upward.
  int32_t index(uint32_t k) const { return int32_t(m_descending ? m_count - 1 - k : k); }
  // The upward rank of a list index.
  uint32_t rank(int32_t index) const { return m_descending ? m_count - 1 - uint32_t(index) : uint32_t(index); }
  const SChange& at(uint32_t k) const { return *m_list.get(uint32_t(index(k))); }

 private:
  const QelLCSDiff::ChangeList& m_list;
  uint32_t m_count;
  bool m_descending;
};

// A failed append leaves as an exception. make_3_sides_outputs turns it into a return code;
// compose_3_sides and make_outputs let it pass to their caller.
[[noreturn]] void fail_append(const char16_t* where) { throw QelError(QEL_ERR_NO_MEMORY, QelDescStr(where)); }

void append(QelLCSDiff::OutputList& out, const SOutput& piece, const char16_t* where) {
  SOutput* slot = out.append_new();
  if (!slot) fail_append(where);
  *slot = piece;
}

void append(QelLCSDiff::ConflictList& out, const SConflict& group, const char16_t* where) {
  SConflict* slot = out.append_new();
  if (!slot) fail_append(where);
  *slot = group;
}

SOutput items(uint32_t kind, int64_t start, int64_t count, bool ignored, bool in_change, int32_t change) {
  SOutput piece;
  piece.kind = kind;
  piece.start = uint32_t(start);
  piece.count = uint32_t(count);
  piece.ignored = ignored ? 1 : 0;
  piece.in_change = in_change ? 1 : 0;
  piece.change = change;
  return piece;
}

// The id travels in start. Callers pass the side number for the marker before a side's items and
// the side number plus 3 for the one after.
SOutput marker(uint32_t id, bool ignored) {
  SOutput piece = items(SOutput::kMarker, id, 1, ignored, true, -1);
  return piece;
}

// The range of a ascending-walk rank run [k0, k1) as list indexes.
void set_range(const Ascending& list, uint32_t k0, uint32_t k1, int32_t& first, int32_t& end) {
  // The result is a half-open range of list indexes, so a descending list swaps the ends. With 5
  // changes, ranks 1 and 2 are indexes 3 and 2: first becomes 2 and end 4.
  if (!list.descending()) {
    first = int32_t(k0);
    end = int32_t(k1);
  } else {
    first = list.index(k1 - 1);
    end = list.index(k0) + 1;
  }
}

// A couple's changes in a group: all ignored, or none there.
bool couple_ignored(const QelLCSDiff::ChangeList& list, int32_t first, int32_t end) {
  // A couple with no change in the group counts as ignored, which lets make_choices take the other
  // couple's change without a conflict.
  if (first < 0 || end <= first) return true;
  return QelLCSDiff::all_ignored_equal(list, uint32_t(first), uint32_t(end), true);
}

// Items of a change on both sides of the left and right inputs equal.
bool same_insertion(const SChange& q, const SChange& r, QelLCSDiff::Input* left, QelLCSDiff::Input* right) {
  // The caller has already found the inserted counts equal, so q's count serves for both.
  if (q.inserted == 0) return true;
  if (!left || !right) return false;
  QelLCSDiff::Input::IteratorPtr a(left->begin());
  QelLCSDiff::Input::IteratorPtr b(right->begin());
  for (int32_t k = 0; k < q.inserted; ++k) {
    left->seek(q.line1 + k, *a);
    right->seek(r.line1 + k, *b);
    if (!left->equal(*a, *right, *b)) return false;
  }
  return true;
}

}  // namespace

// --- composition -------------------------------------------------------------------

int32_t QelLCSDiff::compose_3_sides(const ChangeList& a, const ChangeList& b, ConflictList& out, bool composite) {
  // Merges the two lists by ancestor position. Changes that touch share a group, and a change that
  // touches nothing in the other list gets its own. off_a and off_b hold side position minus
  // ancestor position after each side's last change, which gives a side without a change its
  // range.
  out.release_blocks();
  const Ascending la(a), lb(b);
  uint32_t i = 0, j = 0;
  int64_t off_a = 0, off_b = 0;
  // Running deleted totals of the changes before the current ones.
  int64_t before_a = 0, before_b = 0;
  bool open = false;
  SConflict group;
  uint32_t first_i = 0, first_j = 0;
  bool has_a = false, has_b = false;
  // The current change with its side range in the composite view when asked.
  auto view = [&](const SChange& c, int64_t before, int64_t& line1, int64_t& inserted) {
    // In the composite view the side also shows deleted items. With 4 items deleted before it, a
    // change at line1 10 that deletes 2 and inserts 3 covers 5 items from 14.
    if (composite) {
      line1 = c.line1 + before;
      inserted = int64_t(c.deleted) + c.inserted;
    } else {
      line1 = c.line1;
      inserted = c.inserted;
    }
  };
  auto advance_a = [&] {
    before_a += la.at(i).deleted;
    ++i;
  };
  auto advance_b = [&] {
    before_b += lb.at(j).deleted;
    ++j;
  };
  auto close = [&] {
    // Only a couple that took part gets indexes. i and j must already stand past the group's last
    // changes.
    if (has_a) set_range(la, first_i, i, group.first_a, group.end_a);
    if (has_b) set_range(lb, first_j, j, group.first_b, group.end_b);
    append(out, group, u"in QelLCSDiff::compose_3_sides");
    open = false;
  };
  while (i < la.count() || j < lb.count()) {
    const SChange* q = i < la.count() ? &la.at(i) : nullptr;
    const SChange* r = j < lb.count() ? &lb.at(j) : nullptr;
    int64_t q1 = 0, qi = 0, r1 = 0, ri = 0;
    if (q) view(*q, before_a, q1, qi);
    if (r) view(*r, before_b, r1, ri);
    // Both tests admit equality, so changes that merely meet are grouped as well: a deletion of
    // items 10 and 11 overlaps an insertion at 12.
    const bool overlap = q && r && int64_t(q->line0) <= int64_t(r->line0) + r->deleted &&
                         int64_t(r->line0) <= int64_t(q->line0) + q->deleted;
    if (overlap) {
      const int64_t q_end = int64_t(q->line0) + q->deleted;
      const int64_t r_end = int64_t(r->line0) + r->deleted;
      if (!open) {
        open = true;
        group = SConflict();
        first_i = i;
        first_j = j;
        // The group starts at the earlier change. The text between the two starts is unchanged on
        // the other side, so that start moves back by the same distance: with q at 10, r at 12 and
        // r1 at 15, start2 is 13.
        if (q->line0 < r->line0) {
          group.start0 = q->line0;
          group.start1 = int32_t(q1);
          group.start2 = int32_t(r1 - (r->line0 - q->line0));
        } else {
          group.start0 = r->line0;
          group.start1 = int32_t(q1 - (q->line0 - r->line0));
          group.start2 = int32_t(r1);
        }
      }
      has_a = has_b = true;
      // The change that ends first is stepped past, and the longer one stays to be tested against
      // the next change of the other list, so a chain of overlaps grows one group. The side that
      // stopped earlier is extended by the unchanged items up to the later end.
      if (q_end < r_end) {
        group.end0 = int32_t(r_end);
        group.end1 = int32_t(q1 + qi + (r_end - q_end));
        group.end2 = int32_t(r1 + ri);
        advance_a();
      } else {
        group.end0 = int32_t(q_end);
        group.end1 = int32_t(q1 + qi);
        group.end2 = int32_t(r1 + ri + (q_end - r_end));
        advance_b();
      }
      continue;
    }
    if (open) {
      off_a = int64_t(group.end1) - group.end0;
      off_b = int64_t(group.end2) - group.end0;
      // The current change that still belongs to the group goes with it.
      if (!r || (q && q->line0 < r->line0))
        advance_a();
      else
        advance_b();
      close();
      continue;
    }
    group = SConflict();
    has_a = has_b = false;
    // The change with the lower ancestor position forms a group alone. The other side has the same
    // number of items there, shifted by its offset: ancestor items 10 and 11 with off_b 3 give
    // start2 13 and end2 15.
    if (q && (!r || q->line0 < r->line0)) {
      const int64_t q_end = int64_t(q->line0) + q->deleted;
      first_i = i;
      has_a = true;
      group.start0 = q->line0;
      group.end0 = int32_t(q_end);
      group.start1 = int32_t(q1);
      group.end1 = int32_t(q1 + qi);
      group.start2 = int32_t(q->line0 + off_b);
      group.end2 = int32_t(q_end + off_b);
      off_a = q1 + qi - q->line0 - q->deleted;
      advance_a();
    } else {
      const int64_t r_end = int64_t(r->line0) + r->deleted;
      first_j = j;
      has_b = true;
      group.start0 = r->line0;
      group.end0 = int32_t(r_end);
      group.start2 = int32_t(r1);
      group.end2 = int32_t(r1 + ri);
      group.start1 = int32_t(r->line0 + off_a);
      group.end1 = int32_t(r_end + off_a);
      off_b = r1 + ri - r->line0 - r->deleted;
      advance_b();
    }
    close();
    has_a = has_b = false;
  }
  if (open) close();
  return QEL_OK;
}

// --- choices --------------------------------------------------------------------------

int32_t QelLCSDiff::make_choices(const ChangeList& a, const ChangeList& b, Input* const* inputs,
                                 const ConflictList& conflicts, int32_t equivalent_side, int32_t security_space,
                                 int32_t default_choice, ChoiceList& choices) {
  // Decides in three passes: by each group's own changes, by closeness to other groups, then by
  // the default. The marks start at zero and flag the groups that the second pass looks at; groups
  // on which both couples agree stay out of it.
  const uint32_t n = conflicts.count();
  FixedStorageS<uint8_t> marks;
  if (!choices.reallocate(n) || !marks.allocate_zeroed(n))
    return QelError(QEL_ERR_NO_MEMORY, u"in QelLCSDiff::make_choices").code();
  int32_t* const choice = choices.data();
  uint8_t* const marked = marks.data();
  for (uint32_t g = 0; g < n; ++g) {
    const SConflict& group = *conflicts.get(g);
    const bool ignored_a = couple_ignored(a, group.first_a, group.end_a);
    const bool ignored_b = couple_ignored(b, group.first_b, group.end_b);
    if (ignored_a && ignored_b) {
      choice[g] = equivalent_side;
    } else if (ignored_a || ignored_b) {
      // The one effective change wins and names its side, unless a security space of -1 makes such
      // groups conflicts too.
      choice[g] = security_space == -1 ? kConflict : (ignored_a ? 2 : 1);
      marked[g] = 1;
    } else if (group.end_a - group.first_a == 1 && group.end_b - group.first_b == 1 &&
               [&] {
                 const SChange& q = *a.get(uint32_t(group.first_a));
                 const SChange& r = *b.get(uint32_t(group.first_b));
                 return q.line0 == r.line0 && q.deleted == r.deleted && q.inserted == r.inserted &&
                        same_insertion(q, r, inputs ? inputs[1] : nullptr, inputs ? inputs[2] : nullptr);
               }()) {
      // Both sides made the same change. Side 0 would bring the old text back, so an equivalent
      // side of 0 becomes 1.
      choice[g] = equivalent_side == 0 ? 1 : equivalent_side;
    } else {
      choice[g] = kConflict;
      marked[g] = 1;
    }
    if (security_space == -2) choice[g] = kConflict;
  }
  if (security_space > 0) {
    uint32_t g = 0;
    while (g < n) {
      if (!marked[g]) {
        ++g;
        continue;
      }
      // A window from this marked group: later groups starting less than s
      // ancestor items after its end; marked ones move the end on.
      int64_t window_end = int64_t(conflicts.get(g)->end0) + security_space;
      // With a space of 3, a marked group that ends at 10 with choice 1 and one that starts at 12
      // with choice 2 share a window, and both become conflicts; a start at 13 falls outside.
      // Unmarked groups neither lengthen the window nor lose their choice.
      const int32_t first_choice = choice[g];
      bool mixed = false;
      uint32_t last = g;
      for (uint32_t k = g + 1; k < n && conflicts.get(k)->start0 < window_end; ++k) {
        if (!marked[k]) continue;
        last = k;
        if (choice[k] != first_choice) mixed = true;
        window_end = int64_t(conflicts.get(k)->end0) + security_space;
      }
      if (mixed)
        for (uint32_t k = g; k <= last; ++k)
          if (marked[k]) choice[k] = kConflict;
      g = last + 1;
    }
  }
  // The default comes last; applied earlier, it would hide conflicts from the window test above.
  if (default_choice >= 0)
    for (uint32_t g = 0; g < n; ++g)
      if (choice[g] == kConflict) choice[g] = default_choice;
  return QEL_OK;
}

void QelLCSDiff::swap_choice_sides(ChoiceList& choices) {
  for (uint32_t g = 0; g < choices.count(); ++g) {
    int32_t& c = *choices.item(g);
    // Sides 1 and 2 trade places, while 0 names the ancestor, which has no counterpart.
    if (c > 0) c = 3 - c;
  }
}

void QelLCSDiff::swap_conflict_sides(ConflictList& conflicts) {
  for (uint32_t g = 0; g < conflicts.count(); ++g) {
    SConflict& c = *conflicts.item(g);
    std::swap(c.first_a, c.first_b);
    std::swap(c.end_a, c.end_b);
    std::swap(c.start1, c.start2);
    std::swap(c.end1, c.end2);
  }
}

// --- output pieces --------------------------------------------------------------------

void QelLCSDiff::make_outputs(const ChangeList& changes, uint32_t count0, uint32_t count1, OutputList& out,
                              uint32_t base_side, const int32_t* sides, uint32_t side_count, uint32_t marker_mask,
                              ConflictList* conflicts, bool include_ignored, int32_t only_change) {
  // Writes common text from the base side and, for each change, the requested sides in the order
  // given. p is the base position up to which everything is written. Neither out nor conflicts is
  // emptied first.
  static constexpr char16_t kWhere[] = u"in QelLCSDiff::make_outputs";
  const Ascending list(changes);
  const bool all = only_change < 0;
  int64_t p = 0;
  for (uint32_t k = 0; k < list.count(); ++k) {
    const SChange& c = list.at(k);
    const int32_t index = list.index(k);
    // p does not move for a skipped change, so its base items fall into the next common piece.
    if (c.ignored() && !include_ignored) continue;
    // A single change is named by its list index, not its upward rank, and comes without common
    // text around it.
    if (!all && index != only_change) continue;
    const int64_t base_start = base_side == 0 ? c.line0 : c.line1;
    const int64_t base_end = base_start + (base_side == 0 ? c.deleted : c.inserted);
    if (all && base_start != p) append(out, items(base_side, p, base_start - p, false, false, -1), kWhere);
    SConflict record;
    record.first_a = index;
    record.end_a = list.descending() ? index - 1 : index + 1;
    record.start0 = c.line0;
    record.end0 = c.line0 + c.deleted;
    record.start1 = c.line1;
    record.end1 = c.line1 + c.inserted;
    record.first_output = int32_t(out.count());
    for (uint32_t t = 0; t < side_count; ++t) {
      const int32_t s = sides[t];
      if (s != 0 && s != 1) continue;
      const int32_t count = s == 0 ? c.deleted : c.inserted;
      if (count == 0) continue;
      // Bits 0 and 1 ask for a marker before side 0 or 1, bits 3 and 4 for one after it. A mask of
      // 9 puts markers 0 and 3 around the items of side 0. A side without items gets no markers.
      if (marker_mask & (1u << s)) append(out, marker(uint32_t(s), c.ignored()), kWhere);
      append(out, items(uint32_t(s), s == 0 ? c.line0 : c.line1, count, c.ignored(), true, index), kWhere);
      if (marker_mask & (8u << s)) append(out, marker(uint32_t(s) + 3, c.ignored()), kWhere);
    }
    record.output_count = int32_t(out.count()) - record.first_output;
    if (conflicts) append(*conflicts, record, kWhere);
    p = base_end;
  }
  const int64_t total = base_side == 0 ? count0 : count1;
  if (all && total > p) append(out, items(base_side, p, total - p, false, false, -1), kWhere);
}

void QelLCSDiff::make_outputs(const ChangeList& changes, uint32_t count0, uint32_t count1, OutputList& out,
                              uint32_t base_side, bool show0, bool show1, uint32_t marker_mask,
                              ConflictList* conflicts, bool include_ignored, int32_t only_change) {
  int32_t sides[2];
  uint32_t n = 0;
  if (show0) sides[n++] = 0;
  if (show1) sides[n++] = 1;
  make_outputs(changes, count0, count1, out, base_side, sides, n, marker_mask, conflicts, include_ignored,
               only_change);
}

int32_t QelLCSDiff::make_3_sides_outputs(const ChangeList& a, const ChangeList& b, Input* const* inputs,
                                         OutputList& out, ConflictList& conflicts, int32_t equivalent_side,
                                         int32_t security_space, bool composite, const int32_t* side_order,
                                         uint32_t side_count, uint32_t marker_mask) {
  // Composes the groups, chooses for each, then writes the merged text: common text from the
  // equivalent side, the chosen side where one is settled, and the sides in side_order for a
  // conflict. p is the ancestor position already covered.
  static constexpr char16_t kWhere[] = u"in QelLCSDiff::make_3_sides_outputs";
  try {
    int32_t code = compose_3_sides(a, b, conflicts, composite);
    if (code >= QEL_ERR_FIRST) return code;
    ChoiceList choices;
    code = make_choices(a, b, inputs, conflicts, equivalent_side, security_space, -1, choices);
    if (code >= QEL_ERR_FIRST) return code;
    const Ascending la(a), lb(b);
    const int32_t e = equivalent_side;
    int64_t p = 0;
    // The common text up to ancestor position x, from e whose position there is at.
    auto common = [&](int64_t x, int64_t at, uint32_t kind) {
      // Common text has the same length on each side, so the start is counted back from at: with p
      // 10, x 15 and at 18, the piece covers 5 items from 13.
      if (x != p) append(out, items(kind, at - (x - p), x - p, false, false, -1), kWhere);
      p = x;
    };
    auto position = [](const SConflict& g, int32_t side, bool start) {
      return int64_t(side == 0 ? (start ? g.start0 : g.end0) : side == 1 ? (start ? g.start1 : g.end1)
                                                                         : (start ? g.start2 : g.end2));
    };
    // Conflict pieces name their conflict by its index in the list that is
    // returned, which keeps the conflicts only.
    int32_t conflict_index = 0;
    for (uint32_t g = 0; g < conflicts.count(); ++g) {
      SConflict& group = *conflicts.item(g);
      const int32_t choice = *choices.item(g);
      common(group.start0, position(group, e, true), uint32_t(e));
      group.first_output = int32_t(out.count());
      if (choice == 0) {
        common(group.end0, group.end0, 0);
      } else if (choice == kConflict) {
        for (uint32_t t = 0; t < side_count; ++t) {
          const int32_t s = side_order[t];
          if (s < 0 || s > 2) continue;
          if (marker_mask & (1u << s)) append(out, marker(uint32_t(s), false), kWhere);
          const int64_t start = position(group, s, true);
          append(out, items(uint32_t(s), start, position(group, s, false) - start, false, true, conflict_index),
                 kWhere);
          if (marker_mask & (8u << s)) append(out, marker(uint32_t(s) + 3, false), kWhere);
        }
        // The conflict is covered as a whole. The index moves in step with the compaction at the
        // end, which keeps conflicts in this order.
        p = group.end0;
        ++conflict_index;
      } else {
        const Ascending& list = choice == 1 ? la : lb;
        const ChangeList& changes = choice == 1 ? a : b;
        const int32_t first = choice == 1 ? group.first_a : group.first_b;
        const int32_t end = choice == 1 ? group.end_a : group.end_b;
        if (first >= 0 && end > first) {
          // In a descending list the first index has the highest rank, so the two ranks are put in
          // order before walking upward.
          const uint32_t k0 = std::min(list.rank(first), list.rank(end - 1));
          const uint32_t k1 = std::max(list.rank(first), list.rank(end - 1)) + 1;
          for (uint32_t k = k0; k < k1; ++k) {
            const SChange& c = *changes.get(uint32_t(list.index(k)));
            // Unchanged text between the chosen side's changes comes from that side too. Inserted
            // items follow as settled text, with in_change 0, and p then skips the ancestor items
            // that the change deleted.
            common(c.line0, c.line1, uint32_t(choice));
            append(out, items(uint32_t(choice), c.line1, c.inserted, c.ignored(), false, list.index(k)), kWhere);
            p = int64_t(c.line0) + c.deleted;
          }
        }
        common(group.end0, position(group, choice, false), uint32_t(choice));
      }
      group.output_count = int32_t(out.count()) - group.first_output;
    }
    uint32_t counts[3] = {0, 0, 0};
    for (int s = 0; s < 3; ++s)
      if (inputs && inputs[s]) inputs[s]->get_count(counts[s]);
    common(counts[0], counts[e >= 0 && e <= 2 ? e : 0], uint32_t(e));
    // Only the conflicts stay.
    uint32_t kept = 0;
    // kept never passes g, so compacting in place overwrites no entry before it is read.
    for (uint32_t g = 0; g < conflicts.count(); ++g)
      if (*choices.item(g) == kConflict) *conflicts.item(kept++) = *conflicts.get(g);
    conflicts.remove(kept, conflicts.count() - kept);
    return QEL_OK;
  } catch (const QelError& error) {
    return error.code();
  }
}

// --- alignment fillers ----------------------------------------------------------------

void QelLCSDiff::make_alignment_fillers(const ChangeList& changes, OutputList& out, bool composite, bool absolute) {
  static constexpr char16_t kWhere[] = u"in QelLCSDiff::make_alignment_fillers";
  out.release_blocks();
  const Ascending list(changes);
  int64_t c1 = 0, d0 = 0;  // filler items written on sides 1 and 0
  for (uint32_t k = 0; k < list.count(); ++k) {
    const SChange& c = list.at(k);
    const int32_t index = list.index(k);
    // In composite mode e compares where the sides end after this change, earlier fillers
    // included. A change at 5 on both sides that deletes 3 and inserts 1 ends at 8 and 6, so side
    // 1 gets 2 fillers at 6. A later insertion of 1 item at 10 and 8 gives 10 against 11 and puts
    // 1 filler on side 0.
    const int64_t e = composite ? (int64_t(c.line0) + c.deleted + d0) - (int64_t(c.line1) + c.inserted + c1)
                                : int64_t(c.deleted);
    if (e < 0) {
      // With absolute, the start also counts the fillers written earlier on the same side.
      SOutput piece = items(0, int64_t(c.line0) + c.deleted + (absolute ? d0 : 0), -e, false, false, index);
      piece.filler = 1;
      append(out, piece, kWhere);
      d0 += -e;
    } else if (e > 0) {
      SOutput piece =
          items(1, int64_t(c.line1) + (composite ? c.inserted : 0) + (absolute ? c1 : 0), e, false, false, index);
      piece.filler = 1;
      append(out, piece, kWhere);
      c1 += e;
    }
  }
}

void QelLCSDiff::get_common_line_numbering(const ChangeList& a, const ChangeList& b, OutputList& out,
                                           bool absolute) {
  static constexpr char16_t kWhere[] = u"in QelLCSDiff::get_common_line_numbering";
  if (get_direction(a) < 0 || get_direction(b) < 0)
    throw QelError(QEL_ERR_NOT_SUPPORTED,
                   u"change list must be in foward order for get_common_line_numbering(3 sides)");
  out.release_blocks();
  const ChangeList* lists[2] = {&a, &b};
  uint32_t current[2] = {0, 0};
  // Walks from one alignment point to the next, each being the end of a change that alters the
  // item count. Starting at -1 lets an insertion before the first item, whose ancestor end is 0,
  // pass the test against last[0].
  int64_t last[3] = {-1, -1, -1};
  int64_t last_filler[3] = {-1, -1, -1};  // index in out of each side's last filler
  for (;;) {
    const SChange* found[2] = {nullptr, nullptr};
    const SChange* remembered[2] = {nullptr, nullptr};
    for (int c = 0; c < 2; ++c) {
      const ChangeList& list = *lists[c];
      while (current[c] < list.count()) {
        const SChange& ch = *list.get(current[c]);
        remembered[c] = &ch;
        // A change with equal counts needs no filler but is remembered, because it fixes the
        // offset of the text after it. One that ends at or before last[0] is done, so each round
        // moves the ancestor position on and the loop ends.
        if (ch.inserted != ch.deleted && int64_t(ch.line0) + ch.deleted > last[0]) {
          found[c] = &ch;
          break;
        }
        ++current[c];
      }
      if (!remembered[c] && list.count() > 0) remembered[c] = list.get(list.count() - 1);
    }
    if (!found[0] && !found[1]) break;
    auto end0 = [](const SChange& ch) { return int64_t(ch.line0) + ch.deleted; };
    int giver;
    if (!found[0])
      giver = 1;
    else if (!found[1])
      giver = 0;
    else
      giver = end0(*found[0]) < end0(*found[1]) ? 0 : 1;
    // The lower ancestor end sets the point, so that the other list's change is not passed over.
    const int64_t x = end0(*found[giver]);
    int64_t point[3];
    point[0] = x;
    point[1 + giver] = int64_t(found[giver]->line1) + found[giver]->inserted;
    const int other = 1 - giver;
    const SChange* ch = remembered[other];
    int64_t& at = point[1 + other];
    if (!ch) {
      at = x;
    } else if (end0(*ch) == x) {
      at = int64_t(ch->line1) + ch->inserted;
    } else if (x > end0(*ch)) {
      at = int64_t(ch->line1) + ch->inserted + (x - end0(*ch));
    } else if (int64_t(ch->line0) + std::min(ch->inserted, ch->deleted) < x) {
      // The point falls inside the other side's change, past the items that pair one to one, so
      // the position stops after the last pair. For a change at 10 that deletes 5 and inserts 2 at
      // line1 12, x 13 gives 14.
      at = int64_t(ch->line1) + std::min(ch->inserted, ch->deleted);
    } else {
      // Among the paired items or above the change the offset is constant, and the distance may be
      // negative: for the same change, x 7 gives 9.
      at = int64_t(ch->line1) + (x - ch->line0);
    }
    int64_t delta[3];
    int64_t m = 0;
    for (int s = 0; s < 3; ++s) {
      // A side that advanced less than the largest step gets the difference as filler. Steps of 6,
      // 8 and 6 put 2 filler items on sides 0 and 2.
      delta[s] = point[s] - last[s];
      m = std::max(m, delta[s]);
    }
    for (int s = 0; s < 3; ++s) {
      if (delta[s] >= m) continue;
      const int64_t n = m - delta[s];
      // A side that has not moved since its last filler has that one grow instead of getting a
      // second at the same item.
      if (last_filler[s] >= 0 && out.get(uint32_t(last_filler[s]))->start == uint32_t(point[s])) {
        out.item(uint32_t(last_filler[s]))->count += uint32_t(n);
      } else {
        SOutput piece = items(uint32_t(s), point[s], n, false, false, -1);
        piece.filler = 1;
        append(out, piece, kWhere);
        last_filler[s] = int64_t(out.count()) - 1;
      }
    }
    for (int s = 0; s < 3; ++s) last[s] = point[s];
  }
  if (absolute) {
    // The shift waits until the fillers are final, because the merge above compares unshifted
    // starts and still changes counts.
    int64_t written[3] = {0, 0, 0};
    for (uint32_t k = 0; k < out.count(); ++k) {
      SOutput& piece = *out.item(k);
      const uint32_t s = piece.kind;
      if (s > 2) continue;
      const uint32_t n = piece.count;
      piece.start += uint32_t(written[s]);
      written[s] += n;
    }
  }
}

// --- list helpers ----------------------------------------------------------------------

void QelLCSDiff::split_outputs(const OutputList& pieces, OutputList* lists) {
  for (uint32_t k = 0; k < pieces.count(); ++k) {
    const SOutput& piece = *pieces.get(k);
    // lists must have three entries, one for each side; pieces of a higher kind are left out.
    if (piece.kind > 2) continue;
    append(lists[piece.kind], piece, u"in QelLCSDiff::split_outputs");
  }
}

uint64_t QelLCSDiff::count_items(const OutputList& pieces) {
  uint64_t total = 0;
  // Fillers are included, and a marker adds 1.
  for (uint32_t k = 0; k < pieces.count(); ++k) total += pieces.get(k)->count;
  return total;
}
