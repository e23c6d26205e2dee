/*
 * Keeps the folded blocks of a text as pairs of data and folded ranges, reads the text as it looks
 * when folded, and chains folding with wrapping into one position mapping. Text edits and
 * unfolding both go through splice, which removes the blocks an edit touches, while fold replaces
 * the blocks it overlaps with a single one. Both bring the block list and the two extents up to
 * date before they call the handler and then the listener, so that those see the new layout. The
 * enumerator and the mappings derive their positions from that same block list.
 */
#include "diff/presentation/txt_folded_positions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "diff/seq/seq_line_associations.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"

namespace Qel::Text {

namespace {
using SSplice = Qel::Differentiation::Seq::SSplice;
}  // namespace

// Supplies the wxWidgets run-time class information that as_last_info tests with IsKindOf before
// its static_cast.
wxIMPLEMENT_ABSTRACT_CLASS(FoldedNWrappedPositionMapping::LastMappingInfo, AlgorithmSpecificInfo);

namespace {
// The checked conversion by run-time class (null for another class).
FoldedNWrappedPositionMapping::LastMappingInfo* as_last_info(Qel::MappingCache* cache) {
  if (!cache || !cache->IsKindOf(wxCLASSINFO(FoldedNWrappedPositionMapping::LastMappingInfo))) return nullptr;
  return static_cast<FoldedNWrappedPositionMapping::LastMappingInfo*>(cache);
}
}  // namespace

// --- FoldedPositions -------------------------------------------------------------------

FoldedPositions::FoldedPositions() : m_mapping(*this), m_folded_ranges(m_blocks, 1) {
  // Held by their owner: no release ever deletes them.
  m_blocks.add_reference();
  m_mapping.add_reference();
}

FoldedPositions::~FoldedPositions() = default;

// The associations are the gaps around the blocks, so n blocks give n + 1 of them, and a gap is
// empty when a block starts at 0 or two blocks adjoin. With 100 data positions and a block [10,
// 30) of height 1, item 0 runs from (0, 0) to (10, 10) and item 1 from (30, 11) to (100, 81).
FoldedPositions::Range2 FoldedPositions::MappingView::item(uint32_t index) const {
  const uint32_t n = m_owner.m_blocks.count();
  Range2 a;
  a.start = index == 0 ? Qel::SPoint2<uint64_t>{{0, 0}} : m_owner.m_blocks.item(index - 1).end;
  a.end = index >= n ? Qel::SPoint2<uint64_t>{{m_owner.m_data_end, m_owner.m_folded_end}}
                     : m_owner.m_blocks.item(index).start;
  return a;
}

FoldedPositions::Range2& FoldedPositions::MappingView::bounds(Range2& out) const {
  out.start = {{0, 0}};
  out.end = {{m_owner.m_data_end, m_owner.m_folded_end}};
  return out;
}

void FoldedPositions::set_file(uint32_t key, IWrappingEvolutions* listener) {
  m_key = key;
  m_listener = listener;
}

// Suspending silences the handler's contract and expand calls; the listener is still told of each
// change. The previous state is returned so that nested users can restore it.
bool FoldedPositions::set_suspended(bool suspended) {
  const bool previous = m_suspended;
  m_suspended = suspended;
  return previous;
}

// Binary search that relies on the blocks being in order and not overlapping. Ends are exclusive,
// so a block that ends exactly at the position counts as before it: with blocks [10, 30) and [40,
// 50), position 30 gives index 1. The answer is the block count when no block ends later.
uint32_t FoldedPositions::first_ending_after(int side, uint64_t position) const {
  uint32_t lo = 0, hi = m_blocks.count();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (m_blocks.item(mid).end[side] > position)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// When no block holds the position, index is still set, to the block that follows it, and
// stretch_at depends on that. A block of height zero is not found on side 1, as it has no position
// there.
bool FoldedPositions::find_block(int side, uint64_t position, uint32_t& index) const {
  index = first_ending_after(side, position);
  return index < m_blocks.count() && m_blocks.item(index).start[side] <= position;
}

// A position inside a block maps to the block's folded start; others are offset by the end of the
// block before them. With data [10, 30) folded to [10, 11), position 20 gives 10 and position 35
// gives 35 - 30 + 11 = 16.
uint64_t FoldedPositions::to_folded(uint64_t data_position) const {
  const uint32_t k = first_ending_after(0, data_position);
  if (k < m_blocks.count() && m_blocks.item(k).start[0] <= data_position) return m_blocks.item(k).start[1];
  if (k == 0) return data_position;
  const SChange before = m_blocks.item(k - 1);
  return data_position - before.end[0] + before.end[1];
}

// Moves block first and the blocks after it by delta on one side, leaving the other side alone.
void FoldedPositions::shift_blocks(uint32_t first, int side, int64_t delta) {
  if (delta == 0 || first >= m_blocks.count()) return;
  // Each block contributes two points to the list, its start and its end, so block k starts at
  // point 2k.
  const uint32_t point = 2 * first;
  const uint64_t at = m_blocks.item(first).start[side];
  SSplice edit;
  if (delta > 0) {
    edit = {at, 0, uint64_t(delta)};
  } else {
    // Removing the stretch that ends at the first point moves every point
    // from it on back by the stretch's length.
    edit = {at - uint64_t(-delta), uint64_t(-delta), 0};
  }
  m_blocks.splice_positions(side, edit, point, point);
}

QelDescStr FoldedPositions::get_block_text(uint32_t, uint32_t encoding) const {
  QelDescStr text;
  text.set_encoding(encoding);
  return text;
}

// The position is a folded one, and a position outside the blocks is an error rather than an empty
// text.
QelDescStr FoldedPositions::get_folded_block_text_at(uint64_t position, uint32_t encoding) const {
  uint32_t index = 0;
  if (!find_block(1, position, index))
    throw QelError(QEL_ERR_INCONSISTENT, u"bad position in get_folded_block_text_at");
  return get_block_text(index, encoding);
}

// Blocks are not nested: the new block swallows those it overlaps. With blocks [10, 30) and [40,
// 50), folding [20, 45) leaves the single block [10, 50). A block that merely adjoins the range is
// kept.
uint64_t FoldedPositions::fold(const Range1& requested, uint64_t height, uint32_t kind) {
  Range1 range{requested.start, std::min(requested.end, m_data_end)};
  if (range.is_empty()) throw QelError(QEL_ERR_INCONSISTENT, u"folding an empty range");
  // Widen the range over every block it touches.
  uint32_t first = first_ending_after(0, range.start);
  if (first < m_blocks.count() && m_blocks.item(first).start[0] < range.start)
    range.start = m_blocks.item(first).start[0];
  uint32_t last = first;  // blocks [first, last) are replaced
  while (last < m_blocks.count() && m_blocks.item(last).start[0] < range.end) {
    range.end = std::max(range.end, m_blocks.item(last).end[0]);
    ++last;
  }
  // Both ends must be converted while the old blocks are still in the list, since they give the
  // folded length that is about to be replaced.
  const uint64_t folded_start = to_folded(range.start);
  const uint64_t folded_end = to_folded(range.end);
  // The new block inherits this flag bit from the first block it replaces.
  const uint32_t top = first < last ? (m_blocks.item(first).flags & kTopBit) : 0;

  SChange block;
  block.start = {{range.start, folded_start}};
  block.end = {{range.end, folded_start + height}};
  block.flags = ((kind << kKindShift) & kKindMask) | top;
  const QelConstIArrayDesc<SChange> source(&block, 1);
  m_blocks.replace(first, last - first, &source, nullptr);
  // Folding [10, 30) to height 1 in an unfolded text of 100 gives 11 - 30 = -19, so later blocks
  // move back by 19 and the folded extent becomes 81. The new block already has its final
  // positions, hence the shift starts one block later.
  const int64_t delta = int64_t(folded_start + height) - int64_t(folded_end);
  shift_blocks(first + 1, 1, delta);
  m_folded_end = uint64_t(int64_t(m_folded_end) + delta);

  const SWrappingChange change{folded_start, folded_end - folded_start, height};
  // The answer is the requested height unless the handler returns another one, and a listener's
  // answer replaces both.
  uint64_t answer = height;
  try {
    if (!m_suspended && m_handler) answer = m_handler->contract(range, height);
  } catch (...) {
    // The layout has changed whatever the handler did: the listener still
    // hears of it.
    if (m_listener) m_listener->wrapping_changed(m_key, change);
    throw;
  }
  if (m_listener) answer = m_listener->wrapping_changed(m_key, change);
  return answer;
}

// Unfolds by replacing one data unit with one unit: the length of the text stays the same, but
// splice drops a block that overlaps the unit. For a block [10, 30) of height 1, splice turns 1
// folded position back into 20.
void FoldedPositions::unfold(uint64_t position) {
  Range2 at;
  m_mapping.map_position(at, true, std::min(position, m_data_end), nullptr);
  uint64_t start = at.start[0];
  if (start >= m_data_end) {
    if (start == 0) return;
    // At the end of the text there is no unit to replace, so the last one is taken, which also
    // reaches a block ending there.
    start -= 1;
  }
  splice(start, 1, 1);
}

// Takes the first block again and again, since each unfold renumbers the rest. The answer is true
// when no block remains.
bool FoldedPositions::unfold_all() {
  bool empty = m_blocks.count() == 0;
  while (!empty) {
    const uint32_t before = m_blocks.count();
    unfold(m_blocks.item(0).start[0]);
    empty = m_blocks.count() == 0;
    if (m_blocks.count() >= before) break;  // a listener folded again
  }
  return empty;
}

// The difference is treated as an edit at the end of the text: growth leaves the blocks in place,
// while shrinking unfolds those that reach into the removed tail. An equal length becomes an empty
// splice, which returns at once.
void FoldedPositions::set_length(uint64_t length) {
  const uint64_t end = m_data_end;
  if (length >= end)
    splice(end, 0, length - end);
  else
    splice(length, end - length, 0);
}

void FoldedPositions::on_spliced(Qel::TextEditor*, Qel::TextRange removed, uint64_t inserted_length) {
  splice(removed.start, removed.length, inserted_length);
}

// Applies an edit given in data positions. Blocks it touches are unfolded, and later ones are
// shifted on both sides.
void FoldedPositions::splice(uint64_t start, uint64_t length, uint64_t new_length) {
  if (length == 0 && new_length == 0) return;
  // Comparing the length with what remains after start avoids the overflow that start + length
  // could have.
  if (start > m_data_end || length > m_data_end - start)
    throw QelError(QEL_ERR_INCONSISTENT, u"trying to splice after end of file");
  const uint64_t end = start + length;
  // The blocks the edit touches: those it overlaps, and one an insertion
  // falls strictly inside.
  const uint32_t first = first_ending_after(0, start);
  uint32_t last = first;
  while (last < m_blocks.count()) {
    const SChange b = m_blocks.item(last);
    // An insertion at either edge of a block does not open it. For [10, 30), inserting 3 units at
    // 10 moves the block to [13, 33), inserting at 30 leaves it alone, and inserting at 11 unfolds
    // it.
    if (!(length ? b.start[0] < end : b.start[0] < start)) break;
    ++last;
  }
  uint64_t region_start = start, region_end = end;
  std::vector<uint64_t> expanded;
  if (first < last) {
    expanded.reserve(last - first);
    // The starts are recorded before the blocks are removed, so the handler gets data positions
    // from before the edit.
    for (uint32_t k = first; k < last; ++k) expanded.push_back(m_blocks.item(k).start[0]);
    region_start = std::min(region_start, m_blocks.item(first).start[0]);
    region_end = std::max(region_end, m_blocks.item(last - 1).end[0]);
  }
  const uint64_t folded_start = to_folded(region_start);
  const uint64_t folded_old = to_folded(region_end) - folded_start;
  // After the edit nothing in the region is folded, so its folded length equals its new data
  // length. With 100 data positions and a block [10, 30) of height 1, replacing 5 units at 15 by 2
  // gives a region of 20 - 5 + 2 = 17 in place of 1, and both extents become 97.
  const uint64_t folded_new = region_end - region_start - length + new_length;

  if (first < last) m_blocks.replace(first, last - first, nullptr, nullptr);
  // With the touched blocks gone, index first names the block after the edit. The two sides move
  // by different amounts, because the folded side also gains the unfolded lines of the region.
  shift_blocks(first, 0, int64_t(new_length) - int64_t(length));
  shift_blocks(first, 1, int64_t(folded_new) - int64_t(folded_old));
  m_data_end = m_data_end - length + new_length;
  m_folded_end = m_folded_end - folded_old + folded_new;

  const SWrappingChange change{folded_start, folded_old, folded_new};
  try {
    if (!expanded.empty()) notify_expanded(expanded.data(), uint32_t(expanded.size()));
  } catch (...) {
    if (m_listener) m_listener->wrapping_changed(m_key, change);
    throw;
  }
  if (m_listener) m_listener->wrapping_changed(m_key, change);
}

void FoldedPositions::notify_expanded(const uint64_t* starts, uint32_t count) {
  if (m_suspended || !m_handler) return;
  // Suspended while the handler runs, so that folding or unfolding from inside expand does not
  // call the handler again.
  Suspension suspended(*this);
  for (uint32_t k = 0; k < count; ++k) m_handler->expand(starts[k]);
}

// --- FoldedTextEnumerator --------------------------------------------------------------

FoldedTextEnumerator::FoldedTextEnumerator(QelTextEnumerator* base, const FoldedPositions* folds, uint32_t value)
    : m_base(base), m_folds(folds), m_value(value), m_encoding(base->get_encoding()) {}

// Finds the run of folded positions around position that is either one block or one gap between
// blocks. A data_start of npos marks a block; in a gap, data positions follow the folded ones one
// for one from data_start. After data [10, 30) folded to [10, 11), position 16 lies in the gap
// with start 11 and data_start 30, which is data position 35.
void FoldedTextEnumerator::stretch_at(uint64_t position, uint64_t& start, uint64_t& end,
                                      uint64_t& data_start) const {
  uint32_t index = 0;
  if (m_folds->find_block(1, position, index)) {
    const auto b = m_folds->block(index);
    start = b.start[1];
    end = b.end[1];
    data_start = npos;
    return;
  }
  // Between block index - 1 and block index.
  if (index == 0) {
    start = 0;
    data_start = 0;
  } else {
    const auto b = m_folds->block(index - 1);
    start = b.end[1];
    data_start = b.end[0];
  }
  end = index < m_folds->block_count() ? m_folds->block(index).start[1] : m_folds->folded_extent();
}

// May return fewer units than asked for, since a read stops at the end of its gap. Inside a block
// count is ignored: the block's whole text is returned, and offset is the distance of position
// from the block's folded start. At or past the end the text is empty.
void FoldedTextEnumerator::read(uint64_t position, uint64_t count, QelDescStr& text, uint64_t& offset) {
  offset = 0;
  text = QelDescStr();
  text.set_encoding(m_encoding);
  if (position >= get_length()) return;
  uint64_t start = 0, end = 0, data_start = 0;
  stretch_at(position, start, end, data_start);
  if (data_start == npos) {
    uint32_t index = 0;
    m_folds->find_block(1, position, index);
    text = m_folds->get_block_text(index, m_encoding);
    offset = position - start;
    return;
  }
  const uint64_t data = position - start + data_start;
  const uint64_t units = std::min(count, end - position);
  text = m_base->read_range(data, units);
}

void FoldedTextEnumerator::read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) {
  uint64_t start = 0, end = 0, data_start = 0;
  offset = 0;
  piece = QelDescStr();
  piece.set_encoding(m_encoding);
  if (position >= get_length()) return;
  stretch_at(position, start, end, data_start);
  if (data_start == npos) {
    // A count of 0 is enough here, because read does not use it for a block.
    read(position, 0, piece, offset);
    return;
  }
  // The base's block, cut to the stretch.
  const uint64_t data = position - start + data_start;
  QelDescStr base_piece;
  uint64_t base_offset = 0;
  m_base->read_block(data, base_piece, base_offset);
  // Both ends are cut so that no folded data shows. If the base block covers data [0, 64) and the
  // gap starts at data 30, asking for data 35 gives the piece [30, 64) with offset 5.
  const uint64_t block_data_start = std::max(data - base_offset, data_start);
  const uint64_t piece_end =
      std::min(data - base_offset + uint64_t(base_piece.length()), data_start + (end - start));
  if (piece_end <= data) return;  // the base ended early
  piece = m_base->read_range(block_data_start, piece_end - block_data_start);
  offset = data - block_data_start;
}

void FoldedTextEnumerator::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  units_read = 0;
  const uint64_t length = get_length();
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const uint64_t unit_size = std::max<uint32_t>(1, QelMbcsTool::get_unit_size(m_encoding));
  // Each pass serves one block or one part of a gap.
  while (count && position < length) {
    uint64_t start = 0, end = 0, data_start = 0;
    stretch_at(position, start, end, data_start);
    QelDescStr text;
    uint64_t offset = 0;
    read(position, count, text, offset);
    if (data_start == npos) {
      // The block's text, then on after the block.
      const uint64_t units = std::min<uint64_t>(uint64_t(text.length()), count);
      if (units) std::memcpy(out, text.get_data(), units * unit_size);
      out += units * unit_size;
      units_read += units;
      count -= std::min(count, end - position);
      position = end;
      continue;
    }
    const uint64_t units = uint64_t(text.length());
    // The base gave nothing although the folded length promises more; without this exit the loop
    // would not advance.
    if (units == 0) break;
    std::memcpy(out, text.get_data(), text.byte_length());
    out += text.byte_length();
    units_read += units;
    count -= units;
    position += units;
  }
}

uint64_t FoldedTextEnumerator::next_block_position(uint64_t position) {
  if (position >= get_length()) return npos;
  uint64_t start = 0, end = 0, data_start = 0;
  stretch_at(position, start, end, data_start);
  if (data_start == npos) return end;
  QelDescStr piece;
  uint64_t offset = 0;
  read_block(position, piece, offset);
  // If read_block found no text, this is position itself, so a caller that loops must check for
  // progress as read_folded_text does.
  return position - offset + uint64_t(piece.length());
}

// Both npos and a position at or past the end come back unchanged.
uint64_t FoldedTextEnumerator::block_start(uint64_t position) {
  if (position == npos) return npos;
  if (position >= get_length()) return position;
  QelDescStr piece;
  uint64_t offset = 0;
  read_block(position, piece, offset);
  return position - offset;
}

// Gives the last position of the previous block, not its start: from a block that starts at 64 the
// answer is 63. It is npos when there is no earlier block.
uint64_t FoldedTextEnumerator::previous_block_position(uint64_t position) {
  const uint64_t start = block_start(position);
  return start == npos || start == 0 ? npos : start - 1;
}

// Joins the pieces in order. A folded block adds its text once whatever its height, because the
// next position lies past the whole block.
QelDescStr FoldedTextEnumerator::read_folded_text() {
  std::vector<uint8_t> bytes;
  const uint64_t length = get_length();
  for (uint64_t position = 0; position < length;) {
    QelDescStr piece;
    uint64_t offset = 0;
    read_block(position, piece, offset);
    const uint64_t next = next_block_position(position);
    const uint8_t* data = piece.get_data();
    const uint64_t unit = piece.length() ? piece.byte_length() / uint64_t(piece.length()) : 1;
    if (piece.byte_length() > offset * unit) bytes.insert(bytes.end(), data + offset * unit, data + piece.byte_length());
    // Stops when there is no next block, or when a piece came back empty and the position would
    // repeat.
    if (next == npos || next <= position) break;
    position = next;
  }
  return QelDescStr(bytes.data(), int64_t(bytes.size()), m_encoding);
}

// --- FoldedNWrappedPositionMapping -----------------------------------------------------

FoldedNWrappedPositionMapping::LastMappingInfo::LastMappingInfo(const LastMappingInfo& other)
    : Qel::AlgorithmSpecificInfo(other) {
  for (int d = 0; d < 2; ++d) {
    position[d] = other.position[d];
    result[d] = other.result[d];
  }
  // The nested caches are cloned rather than shared, so lookups through one copy do not alter what
  // the other remembers.
  if (other.folding_info) folding_info = static_cast<Qel::MappingCache*>(other.folding_info->clone());
  if (other.wrapping_info) wrapping_info = static_cast<Qel::MappingCache*>(other.wrapping_info->clone());
}

FoldedNWrappedPositionMapping::LastMappingInfo* FoldedNWrappedPositionMapping::LastMappingInfo::clone() const {
  return new LastMappingInfo(*this);
}

// The nested caches come from the folding and the wrapping themselves, and one that is absent
// leaves its cache null.
void FoldedNWrappedPositionMapping::new_cache(QelSmartPtr<Qel::MappingCache>& out) const {
  QelSmartPtr<LastMappingInfo> info(new LastMappingInfo());
  if (m_folding) m_folding->mapping().new_cache(info->folding_info);
  if (m_wrapping) m_wrapping->new_cache(info->wrapping_info);
  out = info.get();
}

// In the answer side 0 belongs to the position asked for and side 1 to the result, in both
// directions. A stage that is absent acts as the identity.
FoldedNWrappedPositionMapping::Range2& FoldedNWrappedPositionMapping::map_position(Range2& out, bool forward,
                                                                                   uint64_t position,
                                                                                   Qel::MappingCache* cache) const {
  Qel::MappingCacheHold hold(cache);
  LastMappingInfo* info = nullptr;
  if (cache) {
    info = as_last_info(cache);
    if (!info)
      throw QelError(QEL_ERR_INCONSISTENT, u"not a FoldedNWrappedPositionMapping::LastMappingInfo");
  }
  const int direction = forward ? 0 : 1;
  // One answer is remembered per direction. A hit consults neither the folding nor the wrapping,
  // so a cache is good only while both stay unchanged.
  if (info && info->position[direction] == position) {
    out = info->result[direction];
    return out;
  }
  Qel::MappingCache* folding_info = info ? info->folding_info.get() : nullptr;
  Qel::MappingCache* wrapping_info = info ? info->wrapping_info.get() : nullptr;
  const auto all = [](uint64_t p) { return Range2{{{p, p}}, {{p, p}}}; };
  Range2 result;
  if (forward) {
    // Data to folded position first, then folded to wrapped. Both ends of the result share the
    // wrapped position r2.start[1], while m_outer_bounds decides whether side 0 shows the data
    // range of the folding or the folded range of the wrapping.
    Range2 r1 = all(position), r2;
    if (m_folding) m_folding->mapping().map_position(r1, true, position, folding_info);
    r2 = all(r1.start[1]);
    if (m_wrapping) m_wrapping->map_position(r2, true, r1.start[1], wrapping_info);
    result.start = {{m_outer_bounds ? r1.start[0] : r2.start[0], r2.start[1]}};
    result.end = {{m_outer_bounds ? r1.end[0] : r2.end[0], r2.start[1]}};
  } else {
    Range2 r2 = all(position);
    if (m_wrapping) m_wrapping->map_position(r2, false, position, wrapping_info);
    r2.start[0] = position;
    r2.end[0] = position;
    result = r2;
    // The wrapping may answer with a range of folded positions, so both its ends are taken back to
    // data positions.
    if (m_folding)
      m_folding->mapping().map_range(result, false, Range1{r2.start[1], r2.end[1]}, false, true, folding_info);
  }
  if (info) {
    info->position[direction] = position;
    info->result[direction] = result;
  }
  out = result;
  return out;
}

namespace {

using AssociationListU64 = Qel::IAssociationListConstT<uint64_t>;
using Range2 = Qel::SRange2<uint64_t>;

// The associations of two chained mappings: `first` from side 0 to the
// middle positions, `second` from the middle positions to side 1, both in
// side order. A stretch where both advance one for one gives an association;
// an empty association of one that meets the other gives a point (a fold's
// edge, a line start). Everything else is a change zone of the chain.
void chain_associations(const AssociationListU64& first, const AssociationListU64& second,
                        Qel::Differentiation::Seq::TAssociationListT<uint64_t>& out) {
  const uint32_t n[2] = {first.count(), second.count()};
  uint32_t i = 0, j = 0;
  bool pushed = false;
  Range2 last;
  while (i < n[0] && j < n[1]) {
    const Range2 a = first.item(i), b = second.item(j);
    // The overlap in middle positions. If the first list holds (30, 11) to (100, 81) and the
    // second (0, 0) to (40, 40), the overlap [11, 40) gives the association (30, 11) to (59, 40).
    const uint64_t lo = std::max(a.start[1], b.start[0]), hi = std::min(a.end[1], b.end[0]);
    const bool point = a.start[1] == a.end[1] || b.start[0] == b.end[0];
    if (lo < hi || (lo == hi && point)) {
      Range2 c;
      c.start = {{a.start[0] + (lo - a.start[1]), b.start[1] + (lo - b.start[0])}};
      c.end = {{a.start[0] + (hi - a.start[1]), b.start[1] + (hi - b.start[0])}};
      // Neighbouring pairs can meet at the same point, which must be stored once.
      if (!pushed || !(c == last)) {
        if (out.push(c) == Qel::Differentiation::Seq::kNoIndex) QelError::raise(QEL_ERR_NO_MEMORY);
        last = c;
        pushed = true;
      }
    }
    // The one that ends first moves on; on a tie, the first list's next
    // association when it starts there too (a zero-height fold), so that
    // it still meets the second list's current one.
    if (a.end[1] < b.end[0] || (a.end[1] == b.end[0] && i + 1 < n[0] && first.item(i + 1).start[1] <= b.end[0]))
      ++i;
    else
      ++j;
  }
}

}  // namespace

// Unlike map_position, the associations and the zone keep side 0 as data and side 1 as wrapped
// positions in both directions. With one stage absent the other answers alone, and with both
// absent the identity does.
void FoldedNWrappedPositionMapping::subset(Qel::AssociationListPtr<uint64_t>& out, bool forward, const Range1& range,
                                           Range2& zone, Qel::MappingCache* cache) const {
  Qel::MappingCacheHold hold(cache);
  LastMappingInfo* info = as_last_info(cache);
  if (cache && !info) throw QelError(QEL_ERR_INCONSISTENT, u"not a FoldedNWrappedPositionMapping::LastMappingInfo");
  Qel::MappingCache* folding_info = info ? info->folding_info.get() : nullptr;
  Qel::MappingCache* wrapping_info = info ? info->wrapping_info.get() : nullptr;
  if (!m_wrapping) {
    if (m_folding)
      m_folding->mapping().subset(out, forward, range, zone, folding_info);
    else
      Qel::Differentiation::Seq::IdentityMapping::shared().subset(out, forward, range, zone, nullptr);
    return;
  }
  if (!m_folding) {
    m_wrapping->subset(out, forward, range, zone, wrapping_info);
    return;
  }
  // Data to folded positions, then folded positions to wrapped ones (or the
  // reverse backward); each subset covers what the other's zone reaches.
  Qel::AssociationListPtr<uint64_t> folded, wrapped;
  Range2 folded_zone, wrapped_zone;
  if (forward) {
    m_folding->mapping().subset(folded, true, range, folded_zone, folding_info);
    // The range passed on is the zone the first stage reached, which can be wider than the one
    // asked for, so that the two subsets meet in the middle.
    m_wrapping->subset(wrapped, true, Range1{folded_zone.start[1], folded_zone.end[1]}, wrapped_zone, wrapping_info);
  } else {
    m_wrapping->subset(wrapped, false, range, wrapped_zone, wrapping_info);
    m_folding->mapping().subset(folded, false, Range1{wrapped_zone.start[0], wrapped_zone.end[0]}, folded_zone,
                                folding_info);
  }
  zone.start = {{folded_zone.start[0], wrapped_zone.start[1]}};
  zone.end = {{folded_zone.end[0], wrapped_zone.end[1]}};
  auto* chained = new Qel::Differentiation::Seq::TAssociationListT<uint64_t>();
  // Takes ownership before the chaining, which can throw when memory runs out.
  Qel::AssociationListPtr<uint64_t> result(chained);
  if (folded && wrapped) chain_associations(*folded, *wrapped, *chained);
  chained->set_bounds(zone);
  out = result;
}

// Takes the data side from the folding and the wrapped side from the wrapping. With neither there
// is no extent to report, so this throws where the other methods fall back to the identity.
FoldedNWrappedPositionMapping::Range2& FoldedNWrappedPositionMapping::bounds(Range2& out) const {
  if (!m_folding && !m_wrapping)
    throw QelError(QEL_ERR_INCONSISTENT, u"bounds of a folded-and-wrapped mapping need a folding or a wrapping");
  if (!m_wrapping) return m_folding->mapping().bounds(out);
  if (!m_folding) return m_wrapping->bounds(out);
  Range2 folded, wrapped;
  m_folding->mapping().bounds(folded);
  m_wrapping->bounds(wrapped);
  out.start = {{folded.start[0], wrapped.start[1]}};
  out.end = {{folded.end[0], wrapped.end[1]}};
  return out;
}

}  // namespace Qel::Text
