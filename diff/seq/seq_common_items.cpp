#include "diff/seq/seq_common_items.h"

#include <algorithm>

#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

namespace {

using SItemSide = AlignedItemsArray::SItemSide;

[[noreturn]] void raise_no_memory() { QelError::raise(QEL_ERR_NO_MEMORY); }

}  // namespace

// --- CommonItemsArray ----------------------------------------------------------

void CommonItemsArray::init(uint32_t file_count) {
  if (file_count < 1 || file_count > kMaxAlignedFiles)
    throw QelError(QEL_ERR_INCONSISTENT, u"in CommonItemsArray::init, the file count is not between 1 and 4");
  file_count_ = file_count;
  std::fill(std::begin(limits_), std::end(limits_), 0);
  cells_.reset_empty(cells_.shift());
}

uint32_t CommonItemsArray::append_row() {
  const uint32_t width = file_count_ + 1;
  const uint32_t rows = row_count();
  if (!cells_.reserve_more(width)) raise_no_memory();
  const uint32_t base = rows * width;
  if (rows == 0) {
    for (uint32_t f = 0; f < file_count_; ++f) *cells_.at(base + f) = SItemSide::absent_at(0);
    cells_.at(base + file_count_)->bits = 0;
    return 0;
  }
  const uint64_t length = row_length(rows - 1);
  for (uint32_t f = 0; f < file_count_; ++f) {
    const SItemSide previous = cell(rows - 1, f);
    const uint64_t at = previous.is_absent() ? previous.position() : previous.position() + length;
    *cells_.at(base + f) = SItemSide::absent_at(at);
  }
  cells_.at(base + file_count_)->bits = row_end(rows - 1);
  return rows;
}

void CommonItemsArray::set_row_length(uint32_t row, uint64_t length) {
  cells_.at(row * (file_count_ + 1) + file_count_)->bits = (row ? row_end(row - 1) : 0) + length;
}

void CommonItemsArray::drop_last_row() {
  const uint32_t rows = row_count();
  if (rows) cells_.remove((rows - 1) * (file_count_ + 1), file_count_ + 1);
}

void CommonItemsArray::copy_row(const CommonItemsArray& source, uint32_t row) {
  copy_row_part(source, row, 0, source.row_length(row));
}

void CommonItemsArray::copy_row_part(const CommonItemsArray& source, uint32_t row, uint64_t offset,
                                     uint64_t length) {
  const uint32_t r = append_row();
  for (uint32_t f = 0; f < file_count_; ++f) {
    const SItemSide c = source.cell(row, f);
    if (!c.is_absent()) set_cell(r, f, SItemSide::present(c.position() + offset));
  }
  set_row_length(r, length);
}

void CommonItemsArray::copy_rows(uint32_t role_a, uint32_t role_b, uint32_t first, uint32_t end,
                                 uint64_t consumed_a, uint64_t consumed_b, CommonItemsArray& target) const {
  // Every row is checked: a row after one that was given up whole may still
  // lie before the consumed positions (its stretch already copied as a
  // piece), and copying it whole again would hold its files twice.
  for (uint32_t r = first; r < end; ++r) {
    const SItemSide ca = cell(r, role_a), cb = cell(r, role_b);
    const int64_t offset_a = ca.is_absent() ? 0 : int64_t(consumed_a - ca.position());
    const int64_t offset_b = cb.is_absent() ? 0 : int64_t(consumed_b - cb.position());
    const int64_t offset = offset_a > 0 ? offset_a : offset_b > 0 ? offset_b : 0;
    if (offset == 0) {
      target.copy_row(*this, r);
      continue;
    }
    const uint64_t length = row_length(r);
    if (length <= uint64_t(offset)) continue;  // wholly consumed
    target.copy_row_part(*this, r, uint64_t(offset), length - uint64_t(offset));
  }
}

void CommonItemsArray::take_from(CommonItemsArray& other) {
  file_count_ = other.file_count_;
  std::copy(std::begin(other.limits_), std::end(other.limits_), std::begin(limits_));
  std::fill(std::begin(other.limits_), std::end(other.limits_), 0);
  cells_.take_over(other.cells_);
}

void CommonItemsArray::apply_associations(uint32_t role_a, uint32_t role_b,
                                          const IAssociationListConst& associations, const SRange2& zone) {
  if (role_a >= file_count_ || role_b >= file_count_ || role_a == role_b)
    throw QelError(QEL_ERR_INCONSISTENT, u"in CommonItemsArray::apply_associations, roles outside of the files");
  const uint32_t role[2] = {role_a, role_b};
  CommonItemsArray t;
  t.init(file_count_);
  std::copy(std::begin(limits_), std::end(limits_), std::begin(t.limits_));
  for (int s = 0; s < 2; ++s) t.limits_[role[s]] = std::max(t.limits_[role[s]], zone.end[s]);

  const uint32_t rows = row_count();
  uint32_t c = 0;
  uint64_t cur[2] = {0, 0};
  uint32_t r[2] = {0, 0};
  // Whether the row just appended to T keeps every file in order: each of
  // its items starts at or behind where T stood before it and ends before
  // what the old rows from c on still give of that file, cut as copy_rows
  // cuts them: the rows the new row was taken from (`source`, up to two)
  // by the consumed positions `after` that follow it, the others by the
  // present ones. A couple's association may link rows that the earlier
  // couples put in another order (a closing couple of a chain of files);
  // such a row is refused, and the stretch stays as the old rows hold it.
  constexpr uint32_t kNoRow = ~uint32_t(0);
  uint32_t t_seen[kMaxAlignedFiles] = {0, 0, 0, 0};  // rows of T looked at, per file
  uint64_t t_end[kMaxAlignedFiles] = {0, 0, 0, 0};   // the end of the file's last item among them
  auto keeps_order = [&](const uint64_t* after, uint32_t source0, uint32_t source1) {
    const uint32_t last = t.row_count() - 1;
    const uint64_t length = t.row_length(last);
    for (uint32_t j = 0; j < file_count_; ++j) {
      if (!t.holds(last, j)) continue;
      for (; t_seen[j] < last; ++t_seen[j])
        if (t.holds(t_seen[j], j)) t_end[j] = t.cell(t_seen[j], j).position() + t.row_length(t_seen[j]);
      const uint64_t p = t.cell(last, j).position();
      if (p < t_end[j]) return false;
      for (uint32_t q = c; q < rows; ++q) {
        if (!holds(q, j)) continue;
        const uint64_t* consumed = q == source0 || q == source1 ? after : cur;
        const int64_t oa = holds(q, role_a) ? int64_t(consumed[0] - cell(q, role_a).position()) : 0;
        const int64_t ob = holds(q, role_b) ? int64_t(consumed[1] - cell(q, role_b).position()) : 0;
        const uint64_t off = oa > 0 ? uint64_t(oa) : ob > 0 ? uint64_t(ob) : 0;
        if (off >= row_length(q)) continue;  // given up whole
        if (cell(q, j).position() + off < p + length) return false;
        break;
      }
    }
    return true;
  };
  const uint32_t n = associations.count();
  for (uint32_t i = 0; i < n; ++i) {
    const SRange2 a = associations.item(i);
    uint64_t st[2] = {a.start[0], a.start[1]};
    const uint64_t en[2] = {a.end[0], a.end[1]};
    if (en[0] < st[0] || en[1] < st[1])
      throw QelError(QEL_ERR_INCONSISTENT, u"in CommonItemsArray::apply_associations, association ends before it starts");
    for (int s = 0; s < 2; ++s) {
      if (st[s] < cur[s]) {
        const uint64_t d = std::min(cur[s] - st[s], en[s] - st[s]);
        st[0] += d;
        st[1] += d;
      }
    }
    while (st[0] < en[0] && st[1] < en[1]) {
      // The row piece of each side.
      bool has[2];
      SRange1 piece[2];
      for (int s = 0; s < 2; ++s) {
        const uint32_t f = role[s];
        while (r[s] < rows) {
          const SItemSide cs = cell(r[s], f);
          if (!cs.is_absent() && cs.position() + row_length(r[s]) > st[s]) break;
          ++r[s];
        }
        has[s] = r[s] < rows;
        if (has[s]) {
          const uint64_t p = cell(r[s], f).position();
          const SRange1 row_stretch{std::max(p, cur[s]), p + row_length(r[s])};
          piece[s] = row_stretch.intersection(SRange1{st[s], en[s]});
          // A row that starts past the association leaves it free up to its
          // end, not up to the row.
          if (piece[s].start > en[s]) piece[s] = SRange1{en[s], en[s]};
        }
      }
      // Rows that come before both pieces.
      const uint32_t low = std::min(r[0], r[1]);
      if (c < low) copy_rows(role_a, role_b, c, low, cur[0], cur[1], t);
      c = std::max(c, low);
      // The heads of rows that the pieces cut.
      if (r[0] != r[1]) {
        for (int s = 0; s < 2; ++s) {
          if (!has[s] || piece[s].is_empty() || r[s] < c) continue;
          const uint64_t p = cell(r[s], role[s]).position();
          const uint64_t consumed_start = std::max(p, cur[s]);
          if (piece[s].start <= consumed_start) continue;
          t.copy_row_part(*this, r[s], consumed_start - p, piece[s].start - consumed_start);
          uint64_t after[2] = {cur[0], cur[1]};
          after[s] = piece[s].start;
          if (!keeps_order(after, r[s], kNoRow)) {
            t.drop_last_row();  // the head stays in its row, copied in its place
            continue;
          }
          cur[s] = piece[s].start;
        }
      }
      // Case 1: nothing common yet.
      uint64_t u = std::min((has[0] ? piece[0].start : en[0]) - st[0], (has[1] ? piece[1].start : en[1]) - st[1]);
      if (u != 0) {
        const uint32_t nr = t.append_row();
        t.set_cell(nr, role_a, SItemSide::present(st[0]));
        t.set_cell(nr, role_b, SItemSide::present(st[1]));
        t.set_row_length(nr, u);
        if (!keeps_order(cur, kNoRow, kNoRow)) t.drop_last_row();
        st[0] += u;
        st[1] += u;
        continue;
      }
      // Case 2: already associated.
      bool moved = false;
      for (int s = 0; s < 2 && !moved; ++s) {
        if (!has[s] || piece[s].start != st[s] || !holds(r[s], role[1 - s])) continue;
        const uint64_t length = piece[s].length();
        if (length == 0) break;
        st[0] += length;
        st[1] += length;
        moved = true;
      }
      if (moved) continue;
      // Case 3: already joined through a third file.
      if (has[0] && has[1] && piece[0].start == st[0] && piece[1].start == st[1]) {
        // Both rows hold a third file at the place where the association
        // puts them.
        bool joined = false;
        for (uint32_t j = 0; j < file_count_ && !joined; ++j) {
          if (j == role_a || j == role_b || !holds(r[0], j) || !holds(r[1], j)) continue;
          const uint64_t via_a = cell(r[0], j).position() + (st[0] - cell(r[0], role_a).position());
          const uint64_t via_b = cell(r[1], j).position() + (st[1] - cell(r[1], role_b).position());
          joined = via_a == via_b;
        }
        if (joined) {
          const uint64_t length = std::min(piece[0].length(), piece[1].length());
          if (length != 0) {
            st[0] += length;
            st[1] += length;
            continue;
          }
        }
      }
      // Case 4a: one side before its row.
      if (has[0] && has[1]) {
        bool done = false;
        for (int s = 0; s < 2 && !done; ++s) {
          const int o = 1 - s;
          if (piece[o].is_empty() || piece[s].start <= st[s]) continue;
          const uint64_t length = std::min(piece[s].start - st[s], piece[o].length());
          const uint64_t row_pos = cell(r[o], role[o]).position();
          t.copy_row_part(*this, r[o], st[o] - row_pos, length);
          t.set_cell(t.row_count() - 1, role[s], SItemSide::present(st[s]));
          const uint64_t after[2] = {st[0] + length, st[1] + length};
          if (keeps_order(after, r[o], kNoRow)) {
            cur[0] = after[0];
            cur[1] = after[1];
          } else {
            t.drop_last_row();
          }
          st[0] += length;
          st[1] += length;
          done = true;
        }
        if (done) continue;
      }
      // Case 4: join two rows.
      u = std::min(has[0] ? piece[0].length() : en[0] - st[0], has[1] ? piece[1].length() : en[1] - st[1]);
      if (u == 0)
        throw QelError(QEL_ERR_INCONSISTENT, u"in CommonItemsArray::apply_associations, case 4) used_length==0");
      const uint32_t nr = t.append_row();
      t.set_cell(nr, role_a, SItemSide::present(st[0]));
      t.set_cell(nr, role_b, SItemSide::present(st[1]));
      t.set_row_length(nr, u);
      // Both rows holding a third file would sew it to itself at two
      // places: such a join is left out, as one that breaks the order is.
      bool circular = false;
      for (int s = 0; s < 2 && !circular; ++s) {
        if (!has[s]) continue;
        const uint64_t shift = st[s] - cell(r[s], role[s]).position();
        for (uint32_t j = 0; j < file_count_ && !circular; ++j) {
          if (j == role_a || j == role_b) continue;
          const SItemSide cj = cell(r[s], j);
          if (cj.is_absent()) {
            if (!t.holds(nr, j)) t.set_cell(nr, j, cj);
            continue;
          }
          circular = t.holds(nr, j);
          if (!circular) t.set_cell(nr, j, SItemSide::present(cj.position() + shift));
        }
      }
      const uint64_t after[2] = {st[0] + u, st[1] + u};
      if (!circular && keeps_order(after, has[0] ? r[0] : kNoRow, has[1] ? r[1] : kNoRow)) {
        cur[0] = after[0];
        cur[1] = after[1];
      } else {
        t.drop_last_row();
      }
      st[0] += u;
      st[1] += u;
    }
  }
  if (c < rows) copy_rows(role_a, role_b, c, rows, cur[0], cur[1], t);
  // Never take a table whose rows run back on a file.
  for (uint32_t f = 0; f < file_count_; ++f) {
    uint64_t end = 0;
    for (uint32_t q = 0; q < t.row_count(); ++q) {
      if (!t.holds(q, f)) continue;
      if (t.cell(q, f).position() < end)
        throw QelError(QEL_ERR_INCONSISTENT, u"in CommonItemsArray::apply_associations, rows out of order");
      end = t.cell(q, f).position() + t.row_length(q);
    }
  }
  take_from(t);
}

void CommonItemsArray::compensate(CombStorageS<SOutput>& out, bool include_compensation) const {
  constexpr uint64_t kNeverBehind = uint64_t(1) << 62;
  uint64_t compensation[kMaxAlignedFiles] = {0, 0, 0, 0};
  const uint32_t rows = row_count();
  for (uint32_t r = 0; r <= rows; ++r) {
    // Row `rows` is the sentinel: every file present at its limit.
    uint64_t position[kMaxAlignedFiles], start[kMaxAlignedFiles];
    bool held[kMaxAlignedFiles];
    uint64_t row_start = 0;
    for (uint32_t f = 0; f < file_count_; ++f) {
      const SItemSide c = r < rows ? cell(r, f) : SItemSide::present(limits_[f]);
      held[f] = !c.is_absent();
      position[f] = c.position();
      start[f] = held[f] ? position[f] + compensation[f] : kNeverBehind;
      if (held[f]) row_start = std::max(row_start, start[f]);
    }
    for (uint32_t f = 0; f < file_count_; ++f) {
      if (!held[f] || start[f] >= row_start) continue;
      SOutput gap;
      gap.file = f;
      gap.position = position[f] + (include_compensation ? compensation[f] : 0);
      gap.length = row_start - start[f];
      if (out.push_back(gap) == out.npos) raise_no_memory();
      compensation[f] += gap.length;
    }
  }
}

// --- CompensatedItemsArray -------------------------------------------------------

void CompensatedItemsArray::clear() {
  for (auto& m : mappings_) m.free_array();
  file_count_ = 0;
  aligned_begin_ = aligned_end_ = 0;
}

void CompensatedItemsArray::build(const CommonItemsArray& items) {
  CombStorageS<SOutput> gaps;
  items.compensate(gaps, false);
  const uint32_t files = items.file_count();
  uint32_t counts[kMaxAlignedFiles] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < gaps.count(); ++i) ++counts[gaps.get(i)->file];
  FixedStorageS<SMapping> fresh[kMaxAlignedFiles];
  for (uint32_t f = 0; f < files; ++f) {
    if (!fresh[f].reallocate(counts[f] + 1)) raise_no_memory();
    *fresh[f].item(0) = SMapping{0, 0};
  }
  uint32_t used[kMaxAlignedFiles] = {1, 1, 1, 1};
  uint64_t sum[kMaxAlignedFiles] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < gaps.count(); ++i) {
    const SOutput& g = *gaps.get(i);
    const uint32_t f = g.file;
    SMapping* last = fresh[f].item(used[f] - 1);
    SMapping* e = last->aligned == sum[f] + g.position ? last : fresh[f].item(used[f]++);
    *e = SMapping{sum[f] + g.position + g.length, g.position};
    sum[f] += g.length;
  }
  for (uint32_t f = 0; f < files; ++f) {
    if (!fresh[f].reallocate(used[f])) raise_no_memory();  // shrinking keeps the entries
  }
  clear();
  for (uint32_t f = 0; f < files; ++f) mappings_[f] = std::move(fresh[f]);
  file_count_ = files;
  aligned_begin_ = 0;
  aligned_end_ = items.limit(0) + sum[0];
}

void CompensatedItemsArray::make_single(uint64_t length) {
  FixedStorageS<SMapping> one;
  if (!one.reallocate(1)) raise_no_memory();
  *one.item(0) = SMapping{0, 0};
  clear();
  mappings_[0] = std::move(one);
  file_count_ = 1;
  aligned_begin_ = 0;
  aligned_end_ = length;
}

void CompensatedItemsArray::assign(const CompensatedItemsArray& other) {
  if (&other == this) return;
  FixedStorageS<SMapping> fresh[kMaxAlignedFiles];
  for (uint32_t f = 0; f < other.file_count_; ++f) {
    const uint32_t n = other.mappings_[f].count();
    if (!fresh[f].reallocate(n)) raise_no_memory();
    std::copy_n(other.mappings_[f].data(), n, fresh[f].data());
  }
  clear();
  for (uint32_t f = 0; f < other.file_count_; ++f) mappings_[f] = std::move(fresh[f]);
  file_count_ = other.file_count_;
  aligned_begin_ = other.aligned_begin_;
  aligned_end_ = other.aligned_end_;
}

uint32_t CompensatedItemsArray::find_entry(uint32_t file, uint64_t position, uint32_t hint) const {
  const FixedStorageS<SMapping>& m = mappings_[file];
  const uint32_t n = m.count();
  if (hint < n && m.item(hint)->position <= position && (hint + 1 == n || m.item(hint + 1)->position > position))
    return hint;
  // The last entry whose file position is not after the position.
  const SMapping* b = m.data();
  const SMapping* it = std::upper_bound(b, b + n, position,
                                        [](uint64_t x, const SMapping& e) { return x < e.position; });
  return it == b ? 0 : uint32_t(it - b - 1);
}

SRange1 CompensatedItemsArray::aligned_range_of(uint32_t file, uint64_t position, uint32_t& hint) const {
  const uint32_t k = find_entry(file, position, hint);
  hint = k;
  const SMapping& e = entry(file, k);
  if (position == e.position) {
    const uint64_t before = k ? offset_of(file, k - 1) : 0;
    return {e.position + before, e.aligned};
  }
  const uint64_t a = position + (e.aligned - e.position);
  return {a, a};
}

SRange1 CompensatedItemsArray::aligned_range_of_range(uint32_t file, uint64_t begin, uint64_t end) const {
  uint32_t hint = 0;
  const SRange1 b = aligned_range_of(file, begin, hint);
  const SRange1 e = aligned_range_of(file, end, hint);
  return {b.start, e.end};
}

bool CompensatedItemsArray::narrow_point(const uint64_t* point, uint32_t count, const uint32_t* order,
                                         uint64_t& out, int mode) const {
  uint64_t lo = aligned_begin_, hi = aligned_end_;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = order ? order[i] : i;
    if (f >= file_count_ || point[f] == SPointDyn::kUnknown) continue;
    uint32_t hint = 0;
    const SRange1 r = aligned_range_of(f, point[f], hint);
    const uint64_t nlo = std::max(lo, r.start), nhi = std::min(hi, r.end);
    if (nlo < nhi) {
      lo = nlo;
      hi = nhi;
      continue;
    }
    // Empty: the one position where the two ranges meet.
    out = std::clamp(r.start, lo, hi);
    return true;
  }
  if (mode == 0)
    out = hi;
  else if (mode == 1)
    out = lo;
  else
    out = lo + (hi - lo) / 2;
  return false;
}

uint64_t CompensatedItemsArray::start_point(uint32_t file) const {
  const uint32_t s = find_segment(file, aligned_begin_);
  if (s >= segment_count(file)) return end_point(file);
  const uint32_t k = s / 2;
  return (s & 1) ? aligned_begin_ - offset_of(file, k) : entry(file, k).position;
}

uint64_t CompensatedItemsArray::end_point(uint32_t file) const {
  return aligned_end_ - offset_of(file, entry_count(file) - 1);
}

void CompensatedItemsArray::start_points(uint64_t* out) const {
  for (uint32_t f = 0; f < file_count_; ++f) out[f] = start_point(f);
}

void CompensatedItemsArray::end_points(uint64_t* out) const {
  for (uint32_t f = 0; f < file_count_; ++f) out[f] = end_point(f);
}

SRange1 CompensatedItemsArray::segment(uint32_t file, uint32_t s) const {
  const uint32_t k = s / 2;
  const SMapping& e = entry(file, k);
  if (!(s & 1)) return {e.position + (k ? offset_of(file, k - 1) : 0), e.aligned};
  if (k + 1 < entry_count(file)) return {e.aligned, entry(file, k + 1).position + (e.aligned - e.position)};
  return {e.aligned, aligned_end_};
}

uint32_t CompensatedItemsArray::find_segment(uint32_t file, uint64_t aligned) const {
  if (aligned >= aligned_end_) return segment_count(file);
  const FixedStorageS<SMapping>& m = mappings_[file];
  const SMapping* b = m.data();
  const uint32_t n = m.count();
  // The last entry whose content starts at or before the position.
  const SMapping* it =
      std::upper_bound(b, b + n, aligned, [](uint64_t x, const SMapping& e) { return x < e.aligned; });
  if (it == b) return 0;  // inside the first gap
  const uint32_t k = uint32_t(it - b - 1);
  if (aligned < segment(file, 2 * k + 1).end) return 2 * k + 1;
  return 2 * k + 2;  // in the gap of the next entry
}

void CompensatedItemsArray::point_at(const SBoundary& boundary, uint64_t offset, uint64_t* out) const {
  for (uint32_t f = 0; f < boundary.file_count; ++f) {
    const uint32_t s = boundary.segments[f];
    const uint32_t k = s / 2;
    if (s & 1)
      out[f] = boundary.aligned + aligned_begin_ - offset_of(f, k) + offset;
    else
      out[f] = entry(f, k).position | kAbsentFlag;
  }
}

CompensatedItemsArray::SBoundary CompensatedItemsArray::end_boundary() const {
  SBoundary b;
  if (aligned_begin_ >= aligned_end_) return b;
  b.file_count = file_count_;
  for (uint32_t f = 0; f < file_count_; ++f) b.segments[f] = segment_count(f) - 1;
  b.aligned = aligned_end_ - aligned_begin_;
  return b;
}

CompensatedItemsArray::SBoundary CompensatedItemsArray::boundary_at(uint64_t aligned) const {
  const uint64_t a = aligned_begin_ + aligned;
  if (a >= aligned_end_) return end_boundary();
  SBoundary b;
  b.file_count = file_count_;
  uint64_t nearest = aligned_begin_;
  for (uint32_t f = 0; f < file_count_; ++f) {
    b.segments[f] = find_segment(f, a);
    nearest = std::max(nearest, segment(f, b.segments[f]).start);
  }
  b.aligned = nearest - aligned_begin_;
  return b;
}

bool CompensatedItemsArray::step_boundary(bool forward, SBoundary& boundary) const {
  if (boundary.file_count == 0) return false;
  const uint64_t at = aligned_begin_ + boundary.aligned;
  uint64_t next;
  if (forward) {
    next = ~uint64_t(0);
    for (uint32_t f = 0; f < boundary.file_count; ++f) {
      if (boundary.segments[f] >= segment_count(f)) return false;
      next = std::min(next, segment(f, boundary.segments[f]).end);
    }
    if (next >= aligned_end_) return false;
  } else {
    if (at <= aligned_begin_) return false;
    next = aligned_begin_;
    for (uint32_t f = 0; f < boundary.file_count; ++f) {
      // The last segment start of the file before the boundary.
      const uint32_t s = find_segment(f, at - 1);
      if (s >= segment_count(f)) return false;
      next = std::max(next, segment(f, s).start);
    }
  }
  boundary = boundary_at(next - aligned_begin_);
  return true;
}

}  // namespace Qel::Differentiation::Seq
