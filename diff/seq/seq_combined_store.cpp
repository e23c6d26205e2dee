#include "diff/seq/seq_combined_store.h"

#include <algorithm>
#include <new>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

namespace {

[[noreturn]] void inconsistent(const char16_t* where) {
  throw QelError(QEL_ERR_INCONSISTENT, QelDescStr(where));
}

template <class Comb, class T>
void push(Comb& comb, const T& value) {
  if (comb.push_back(value) == Comb::npos) throw std::bad_alloc();
}

}  // namespace

// --- the store -------------------------------------------------------------------

CombinedChangesListAndTextStore::CombinedChangesListAndTextStore()
    : own_text_(new Qel::GapBufferTextEditor(QelEncoding::utf8)) {}

CombinedChangesListAndTextStore::~CombinedChangesListAndTextStore() { release_sources(); }

void CombinedChangesListAndTextStore::release_sources() {
  for (uint32_t i = 0; i < source_changes_.count(); ++i)
    if (*owned_changes_.item(i)) delete *source_changes_.item(i);
  source_changes_.remove(0, source_changes_.count());
  owned_changes_.remove(0, owned_changes_.count());
  lenders_.remove(0, lenders_.count());
  source_texts_.remove(0, source_texts_.count());
}

void CombinedChangesListAndTextStore::set_sources(const SSource* sources, uint32_t n) {
  release_sources();
  uint32_t i = 0;
  try {
    for (; i < n; ++i) {
      const SSource& s = sources[i];
      const bool owned = s.owned && s.changes;
      push(source_texts_, QelTextEnumerator::Ptr(s.text));
      push(lenders_, CoordinateSpacePtr(owned || !s.changes ? nullptr : s.lender));
      push(owned_changes_, static_cast<uint8_t>(owned ? 1 : 0));
      push(source_changes_, s.changes);  // taken from here on
    }
  } catch (...) {
    // The owned lists not taken yet are still the store's to delete.
    for (; i < n; ++i)
      if (sources[i].owned) delete sources[i].changes;
    throw;
  }
}

void CombinedChangesListAndTextStore::clear_content() {
  segments_.remove(0, segments_.count());
  selections_.remove(0, selections_.count());
  own_changes_.clear();
  own_text_ = new Qel::GapBufferTextEditor(QelEncoding::utf8);
  length_ = 0;
  change_count_ = 0;
}

uint32_t CombinedChangesListAndTextStore::get_encoding() const {
  if (source_texts_.count() && source_texts_.item(0)->get()) return (*source_texts_.item(0))->get_encoding();
  return QelEncoding::raw_bytes;
}

QelTextEnumerator& CombinedChangesListAndTextStore::source_text(int32_t source) const {
  if (source == -1) return *own_text_;
  if (source < 0 || static_cast<uint32_t>(source) >= source_texts_.count() || !source_texts_.item(source)->get())
    inconsistent(u"in CombinedChangesListAndTextStore, segment of a source text that is not there");
  return **source_texts_.item(static_cast<uint32_t>(source));
}

const IChangeListConst& CombinedChangesListAndTextStore::source_changes(int32_t source) const {
  if (source == -1) return own_changes_;
  if (source < 0 || static_cast<uint32_t>(source) >= source_changes_.count() ||
      !*source_changes_.item(static_cast<uint32_t>(source)))
    inconsistent(u"in CombinedChangesListAndTextStore, selection of a source change list that is not there");
  return **source_changes_.item(static_cast<uint32_t>(source));
}

uint64_t CombinedChangesListAndTextStore::append_segment(int32_t source, const SRange1& range) {
  if (range.is_empty()) return 0;
  const uint64_t n = range.end - range.start;
  const uint32_t segments = segments_.count();
  if (segments) {
    STextSelection& last = *segments_.item(segments - 1);
    const uint64_t last_begin = segments > 1 ? segments_.item(segments - 2)->combined_end : 0;
    if (last.source == source && last.source_begin + (last.combined_end - last_begin) == range.start) {
      last.combined_end += n;
      length_ += n;
      return n;
    }
  }
  push(segments_, STextSelection{source, range.start, length_ + n});
  length_ += n;
  return n;
}

void CombinedChangesListAndTextStore::append_change(int32_t source, uint32_t index, const SChange& change,
                                                    const QelDescStr& replacement) {
  int64_t offset = 0;
  if (source == -1) {
    const uint64_t at = own_text_->get_length();
    const uint64_t inserted = replacement.is_empty() ? 0 : own_text_->splice({at, 0}, replacement);
    append_segment(-1, {at, at + inserted});
    index = own_changes_.append(change);
    if (index == kNoIndex) throw std::bad_alloc();
  } else {
    const IChangeListConst& list = source_changes(source);
    if (index >= list.count())
      inconsistent(u"in CombinedChangesListAndTextStore::append_change, change index past its list");
    append_segment(source, {change.start[1], change.end[1]});
    offset = static_cast<int64_t>(change.start[1] - list.item(index).start[1]);
  }
  const uint32_t selections = selections_.count();
  if (selections) {
    SChangesSelection& last = *selections_.item(selections - 1);
    const uint32_t before = selections > 1 ? selections_.item(selections - 2)->cumulative_count : 0;
    if (last.source == source && last.offset == offset && last.first_index + (last.cumulative_count - before) == index) {
      ++last.cumulative_count;
      ++change_count_;
      return;
    }
  }
  push(selections_, SChangesSelection{source, offset, index, change_count_ + 1});
  ++change_count_;
}

uint32_t CombinedChangesListAndTextStore::segment_at(uint64_t position) const {
  uint32_t lo = 0, hi = segments_.count();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (segments_.item(mid)->combined_end > position) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

void CombinedChangesListAndTextStore::read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) {
  offset = 0;
  const uint32_t k = segment_at(position);
  if (k == segments_.count()) {
    piece.clear();
    piece.set_encoding(get_encoding());
    return;
  }
  const STextSelection& segment = *segments_.item(k);
  const uint64_t begin = k ? segments_.item(k - 1)->combined_end : 0;
  const uint64_t q = position - begin + segment.source_begin;
  const uint64_t source_end = segment.source_begin + (segment.combined_end - begin);
  uint64_t in_piece = 0;
  source_text(segment.source).read_block(q, piece, in_piece);
  // The piece covers [q - in_piece, q - in_piece + length) of the source:
  // keep what lies in [source_begin, source_end).
  const uint64_t piece_start = q - in_piece;
  const uint64_t length = static_cast<uint64_t>(piece.length());
  const uint64_t drop = segment.source_begin > piece_start ? segment.source_begin - piece_start : 0;
  const uint64_t piece_end = piece_start + length;
  const uint64_t keep_end = std::min(piece_end, source_end);
  if (drop >= length || keep_end <= piece_start + drop) {
    piece.clear();
    piece.set_encoding(get_encoding());
    return;
  }
  if (drop || keep_end < piece_end)
    piece.assign_mid(piece, static_cast<int64_t>(drop), static_cast<int64_t>(keep_end - piece_start - drop));
  offset = in_piece - drop;
}

void CombinedChangesListAndTextStore::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  units_read = 0;
  if (position >= length_ || count == 0) return;
  const uint64_t unit = QelMbcsTool::get_unit_size(get_encoding());
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t end = count > length_ - position ? length_ : position + count;
  for (uint32_t k = segment_at(position); position < end && k < segments_.count(); ++k) {
    const STextSelection& segment = *segments_.item(k);
    const uint64_t begin = k ? segments_.item(k - 1)->combined_end : 0;
    const uint64_t n = std::min(end, segment.combined_end) - position;
    uint64_t got = 0;
    source_text(segment.source).read(position - begin + segment.source_begin, out, n, got);
    units_read += got;
    out += got * unit;
    position += got;
    if (got < n) return;  // the source ended early
  }
}

void CombinedChangesListAndTextStore::covered_range(uint64_t out[4]) const {
  out[0] = 0;
  out[1] = 0;
  out[2] = source_texts_.count() && source_texts_.item(0)->get() ? (*source_texts_.item(0))->get_length() : 0;
  out[3] = length_;
}

// --- the change selection list ------------------------------------------------------

CombinedChangesListAndTextStore::ChangeSelectionList::ChangeSelectionList(CombinedChangesListAndTextStore& store,
                                                                        bool locking)
    : store_(&store), locking_(locking) {}

SChange CombinedChangesListAndTextStore::ChangeSelectionList::item(uint32_t index) const {
  if (!locking_) return lookup(index, last_index_, last_selection_);
  // The lock guards the cache only: it is read and written as one pair, and
  // the search and the source list's read run outside it, so that threads
  // sharing the list do not wait on each other's lookups.
  uint32_t last_index = kNoIndex, last_selection = kNoIndex;
  {
    QelLocker locker(lock_);
    locker.enter();
    last_index = last_index_;
    last_selection = last_selection_;
  }
  const SChange change = lookup(index, last_index, last_selection);
  QelLocker locker(lock_);
  locker.enter();
  last_index_ = last_index;
  last_selection_ = last_selection;
  return change;
}

SChange CombinedChangesListAndTextStore::ChangeSelectionList::lookup(uint32_t k, uint32_t& last_index,
                                                                     uint32_t& last_selection) const {
  const CombinedChangesListAndTextStore& store = *store_;
  if (k >= store.change_count_)
    inconsistent(u"in CombinedChangesListAndTextStore::ChangeSelectionList, change index past the list");
  const CombStorageS<SChangesSelection>& selections = store.selections_;
  const uint32_t n = selections.count();
  auto cumulative = [&](uint32_t s) { return selections.item(s)->cumulative_count; };
  uint32_t lo = 0;
  uint32_t found = n;
  if (last_index != kNoIndex && k >= last_index && last_selection < n) {
    // Walking on: the cached selection, then the one after it, then a search
    // from there.
    if (k < cumulative(last_selection)) {
      found = last_selection;
    } else if (last_selection + 1 < n && k < cumulative(last_selection + 1)) {
      found = last_selection + 1;
    } else {
      lo = last_selection + 1;
    }
  }
  if (found == n) {
    uint32_t hi = n;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (cumulative(mid) > k) hi = mid;
      else lo = mid + 1;
    }
    found = lo;
  }
  const SChangesSelection& selection = *selections.item(found);
  const uint32_t before = found ? cumulative(found - 1) : 0;
  SChange change = store.source_changes(selection.source).item(selection.first_index + (k - before));
  change.start[1] += static_cast<uint64_t>(selection.offset);
  change.end[1] += static_cast<uint64_t>(selection.offset);
  last_index = k;
  last_selection = found;
  return change;
}

}  // namespace Qel::Differentiation::Seq
