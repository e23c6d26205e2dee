/*
 * Finds equal runs between two texts by hashing fixed-length windows on each side and looking
 * every tried hash up among the other side's anchors. The run method first counts the equal
 * prefix, then restarts both windows behind it and calls find_resync until one side has no anchors
 * or no candidate is left. Hash hits are only candidates: both texts are counted backward and
 * forward around a hit before it is scored. A chosen run moves both windows past its end, so their
 * bases carry the position from one search to the next. A window must be initialised, then
 * restarted, before it holds anchors; its ring, hash tables and seen bits describe the same
 * anchors and change together.
 */
#include "diff/seq/seq_drh_diff.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "foundation/core/qel_error.h"
#include "foundation/text/qel_codecs.h"

namespace Qel::Differentiation::Seq {

wxIMPLEMENT_CLASS(DRHDiff::SParameters, AlgorithmSpecificInfo);

namespace {

// Clamps at the 64-bit maximum, so a huge span stays huge instead of wrapping to a small one; the
// later minimum with the zone's end cuts it down.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<uint64_t>::max() : out;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

template <class T>
std::unique_ptr<T[]> allocate(uint64_t count) {
  // Checked before the multiplication inside new can exceed size_t. A count of 0 still yields one
  // element, so the pointer is never null; elements of plain types are left uninitialised and the
  // caller fills them.
  if (count > std::numeric_limits<size_t>::max() / sizeof(T)) QelError::raise(QEL_ERR_NO_MEMORY);
  T* p = new (std::nothrow) T[count ? static_cast<size_t>(count) : 1];
  if (!p) QelError::raise(QEL_ERR_NO_MEMORY);
  return std::unique_ptr<T[]>(p);
}

int32_t fail(int32_t* result, int32_t code) {
  // The description is cleared so that text left on the thread by an earlier error is not read as
  // belonging to this code.
  QelError::clear_thread_description();
  *result = code;
  return code;
}

}  // namespace

// --- AnchorWindow -----------------------------------------------------------------

DRHDiff::AnchorWindow::~AnchorWindow() {
  // The piece goes before the reader and the text it came from.
  piece_ = QelDescStr();
  reader_.reset();
}

void DRHDiff::AnchorWindow::init(uint32_t capacity, uint32_t sampling_bits, uint32_t minimal_match, Input& input,
                                 uint64_t begin, uint64_t end) {
  count_ = oldest_ = 0;
  capacity_ = capacity;
  item_width_ = input.item_width();
  sampling_bits_ = sampling_bits;
  sampling_modulus_ = qel_prime_below_power_of_two(sampling_bits);
  // This is 2^64 divided by the modulus, rounded up, so is_anchor can test divisibility with one
  // wrapping multiplication. With modulus 3 it is 0x5555555555555556: hash 6 gives 4, below the
  // magic, hence an anchor; hash 7 gives a product above it. Modulus 1 would wrap to 0, so
  // is_anchor tests for it first.
  sampling_magic_ = sampling_modulus_ > 1 ? std::numeric_limits<uint64_t>::max() / sampling_modulus_ + 1 : 0;
  window_length_ = static_cast<uint64_t>(item_width_) * std::max<uint32_t>(minimal_match, 1);
  // The hash's window length is a 32-bit word: a longer window would hash
  // with the power of a truncated length and match nothing it should.
  if (window_length_ > std::numeric_limits<uint32_t>::max())
    throw QelError(QEL_ERR_INVALID_PARAMETER, u"minimal match too long for the rolling hash's 32-bit window");
  hash_state_.set_window_length(static_cast<uint32_t>(window_length_));
  span_ = saturating_mul(saturating_mul(sampling_modulus_, item_width_), capacity_);

  QelTextEnumerator::Ptr text = input.get_text();
  if (!text) QelError::raise(QEL_ERR_INCONSISTENT);
  text_ = text->get_aligned();
  reader_ = std::make_unique<TextPieceCursor>(text_.get(), 4);
  text_length_ = text_->get_length();
  // Nothing past the text can be hashed.
  end_ = std::min(end, text_length_);
  base_ = frontier_ = begin;

  // No more anchors can be held at once than the zone has window starts,
  // nor more window bytes than the zone has.
  const uint64_t room = end_ > begin ? end_ - begin : 0;
  // Counts item-aligned starts whose whole window fits. With room 10, window 4 and item width 2
  // that is (10 - 4) / 2 + 1 = 4: offsets 0, 2, 4 and 6. A zone shorter than one window gives 0.
  const uint64_t starts = room >= window_length_ ? (room - window_length_) / item_width_ + 1 : 0;
  storage_ = std::min<uint64_t>(capacity_, starts);
  anchors_ = allocate<SPositionedHash>(storage_);
  uint64_t window_storage = 1;
  while (window_storage < std::min(window_length_, std::max<uint64_t>(room, 1))) window_storage <<= 1;
  // The size is a power of two so that a mask can replace the modulo: a window of 5 bytes gets 8
  // slots and mask 7.
  window_ = allocate<uint8_t>(window_storage);
  window_mask_ = window_storage - 1;

  // The tables are sized for the anchors the zone can hold at once: the
  // full size once the zone has as many window starts as the capacity.
  table_size_ = qel_prime_below_power_of_two(qel_bit_length(static_cast<uint32_t>(storage_)));
  // The rounded-up reciprocal that slot_of uses to reduce a hash without dividing. For a table of
  // size 1 it wraps to 0, and slot_of then answers slot 0, the only one.
  table_magic_ = std::numeric_limits<uint64_t>::max() / table_size_ + 1;
  chain_heads_ = allocate<uint32_t>(table_size_);
  chain_tails_ = allocate<uint32_t>(table_size_);
  // Four bits a stored anchor, 64 to 2^16 (8 KiB, to stay in the first
  // cache level while the anchors stream past).
  uint32_t seen_bits = 6;
  while (seen_bits < 16 && (uint64_t(1) << seen_bits) < storage_ * 4) ++seen_bits;
  // The bits are kept in 64-bit words, hence 6 less in the exponent. For 100 stored anchors,
  // seen_bits ends at 9: 8 words, and a shift of 23 that leaves the top 9 bits of the multiplied
  // hash.
  seen_words_ = uint32_t(1) << (seen_bits - 6);
  seen_shift_ = 32 - seen_bits;
  seen_ = allocate<uint64_t>(seen_words_);
  // The new tables are uninitialised; setting the flag makes clear_anchors fill them.
  tables_used_ = true;
  clear_anchors();
}

void DRHDiff::AnchorWindow::clear_anchors() {
  count_ = oldest_ = 0;
  if (tables_used_) {
    // Bytes of 0xFF make every entry kNone. This fill costs the whole table, so it is skipped when
    // nothing was linked since the last one, which keeps restarts cheap.
    std::memset(chain_heads_.get(), 0xFF, sizeof(uint32_t) * table_size_);
    std::memset(chain_tails_.get(), 0xFF, sizeof(uint32_t) * table_size_);
    tables_used_ = false;
  }
  std::memset(seen_.get(), 0, sizeof(uint64_t) * seen_words_);
  linked_ = always_linked_;
  scanned_ = 0;
}

// Appends at the tail, so each chain runs from oldest to newest; drop_oldest and the lookup order
// rely on that. The anchor's own next must already be kNone, as append leaves it.
void DRHDiff::AnchorWindow::link(uint32_t index) const {
  tables_used_ = true;
  const uint32_t slot = slot_of(anchors_[index].hash);
  if (chain_tails_[slot] == kNone)
    chain_heads_[slot] = index;
  else
    anchors_[chain_tails_[slot]].next = index;
  chain_tails_[slot] = index;
}

void DRHDiff::AnchorWindow::link_all() const {
  if (linked_) return;
  ++late_links_;
  // Ring order is age order, so the chains come out as if each anchor had been linked when it was
  // appended.
  for (uint64_t i = 0; i < count_; ++i) link(static_cast<uint32_t>(ring_index(i)));
  linked_ = true;
}

// The caller must make sure the ring has room: with count_ equal to storage_, the index would be
// that of the oldest anchor and overwrite it.
void DRHDiff::AnchorWindow::append(uint32_t hash, uint64_t position) {
  const auto index = static_cast<uint32_t>(ring_index(count_));
  anchors_[index] = {hash, kNone, position};
  ++count_;
  const uint64_t bit = seen_bit(hash);
  // Bits are not taken back when an anchor is dropped, since several hashes may share one. A stale
  // bit costs a useless lookup but cannot hide an anchor.
  seen_[bit >> 6] |= uint64_t(1) << (bit & 63);
  if (linked_) link(index);
}

void DRHDiff::AnchorWindow::drop_oldest() {
  // The oldest anchor is the head of its slot's chain, so unlinking it only moves the head. When
  // the chain becomes empty the tail must be reset too, or the next link would hang its anchor on
  // a dropped one.
  if (linked_) {
    const SPositionedHash& a = anchors_[oldest_];
    const uint32_t slot = slot_of(a.hash);
    chain_heads_[slot] = a.next;
    if (a.next == kNone) chain_tails_[slot] = kNone;
  }
  oldest_ = oldest_ + 1 == storage_ ? 0 : oldest_ + 1;
  --count_;
}

uint32_t DRHDiff::AnchorWindow::next_with_hash(uint32_t hash, uint32_t after) const {
  if (after == kNone && !may_have(hash)) return kNone;
  if (!linked_) {
    // The anchors in order from the one after `after`.
    uint64_t i = 0;
    // Turns a ring index back into an age and steps past it. With storage 8, oldest 6 and after 1,
    // the age is 1 + 8 - 6 = 3, so reading resumes at age 4, which is ring index 2.
    if (after != kNone) i = (after >= oldest_ ? after - oldest_ : after + storage_ - oldest_) + 1;
    const uint64_t first = i;
    for (; i < count_; ++i) {
      const auto index = static_cast<uint32_t>(ring_index(i));
      if (anchors_[index].hash == hash) {
        scanned_ += i - first + 1;
        return index;
      }
    }
    scanned_ += count_ - first;
    // The limit is tested only after a read that found nothing, so the answer is kNone whether or
    // not linking follows. Linking moves no anchor, so ring indexes given out earlier stay usable.
    if (scanned_ <= 2 * capacity_) return kNone;
    // Reading in order has cost more than linking: link from now on.
    link_all();
    return kNone;
  }
  // A slot's chain can mix different hashes, so entries with another hash are stepped over.
  uint32_t c = after == kNone ? chain_heads_[slot_of(hash)] : anchors_[after].next;
  while (c != kNone && anchors_[c].hash != hash) c = anchors_[c].next;
  return c;
}

void DRHDiff::AnchorWindow::seek(uint64_t p) {
  read_at_ = p;
  if (p < piece_start_ || p >= piece_end_) load_piece();
}

void DRHDiff::AnchorWindow::load_piece() {
  uint64_t offset = 0;
  // The piece may begin before the wanted position; offset says how far into it that position
  // lies. Reading at 1000 with offset 200 and 512 units makes the piece cover 800 up to, not
  // including, 1312.
  text_->read_block(read_at_, piece_, offset);
  const QelMbcsTable* table = piece_.get_descriptor();
  unit_size_ = table && table->unit_size ? table->unit_size : 1;
  const bool big_endian =
      table && (table->encoding == QelEncoding::utf16_swapped || table->encoding == QelEncoding::utf32_swapped);
  // Only the low byte of each unit is hashed, and in big-endian units that is the last byte. Units
  // that differ only in higher bytes therefore hash alike, one more reason why hits are verified
  // against the texts.
  low_byte_ = big_endian ? unit_size_ - 1 : 0;
  const uint64_t units = piece_.byte_length() / unit_size_;
  // A block must hold the position it was read for.
  if (offset >= units) QelError::raise(QEL_ERR_MALFORMED);
  piece_start_ = read_at_ - offset;
  piece_end_ = piece_start_ + units;
  piece_data_ = piece_.get_data();
}

void DRHDiff::AnchorWindow::restart_at(uint64_t p) {
  clear_anchors();
  base_ = frontier_ = p;
  const uint64_t target = std::min(end_, saturating_add(p, span_));
  // The first test catches a p beyond the end, where the subtraction would wrap. Leaving here
  // keeps the window empty with no valid hash, which is why advance_to restarts an empty window
  // instead of filling it.
  if (target < p || target - p < window_length_) return;
  seek(p);
  window_hash_ = 0;
  pushed_ = 0;
  // Hashes the first window in full. With pushed_ at 0 no byte leaves until the window is
  // complete, so afterwards window_hash_ belongs to the start at frontier_, as fill_to requires.
  for (uint64_t k = 0; k < window_length_; ++k) push_byte(next_byte());
  fill_to(target);
}

void DRHDiff::AnchorWindow::fill_to(uint64_t target) {
  const uint64_t n = window_length_;
  if (target < n || end_ < n) return;
  const uint64_t last_start = target - n;  // frontier + n <= target
  const uint64_t end_start = end_ - n;     // frontier + n <= end
  if (item_width_ == 1 && sampling_modulus_ == 1 && !linked_) {
    fill_ring(last_start, end_start);
    return;
  }
  while (frontier_ <= last_start) {
    // A full ring stops the fill before the frontier moves, so a later call resumes with this very
    // start and its hash already computed.
    if (count_ == storage_) return;
    if (is_anchor(window_hash_)) append(window_hash_, frontier_);
    frontier_ += item_width_;
    // Stops before reading units beyond the zone. The hash is then out of date, but the frontier
    // lies past every start a later target allows, so it is not used.
    if (frontier_ > end_start) return;
    for (uint32_t k = 0; k < item_width_; ++k) push_byte(next_byte());
  }
}

// The loop above when every start of one-unit items is an anchor and the
// chains are not linked: each step stores an anchor and its seen bit, so the
// number of steps is known before they are taken, and the state the steps
// move on is held in locals until the end (or a new piece).
void DRHDiff::AnchorWindow::fill_ring(uint64_t last_start, uint64_t end_start) {
  if (frontier_ > last_start || count_ >= storage_) return;
  // Limited by the starts left and by the free ring entries. With frontier 10, last start 14 and 3
  // free entries, 3 steps store positions 10, 11 and 12 and leave the frontier at 13.
  uint64_t steps = std::min(last_start - frontier_ + 1, storage_ - count_);
  uint64_t frontier = frontier_;
  uint64_t index = ring_index(count_);
  uint64_t pushed = pushed_;
  uint32_t hash = window_hash_;
  const uint64_t window_length = window_length_;
  const uint64_t mask = window_mask_;
  uint8_t* const window = window_.get();
  SPositionedHash* const anchors = anchors_.get();
  uint64_t* const seen = seen_.get();
  const RollingBlockHash rolling = hash_state_;
  // Counting all steps in advance is right only because both callers cap the target at end_: the
  // break below can then fire on the last step but no earlier.
  count_ += steps;
  while (steps--) {
    anchors[index] = {hash, kNone, frontier};
    if (++index == storage_) index = 0;
    const uint64_t bit = seen_bit(hash);
    seen[bit >> 6] |= uint64_t(1) << (bit & 63);
    ++frontier;
    if (frontier > end_start) break;
    if (read_at_ >= piece_end_) load_piece();
    const uint8_t incoming = piece_data_[(read_at_ - piece_start_) * unit_size_ + low_byte_];
    ++read_at_;
    // The outgoing byte must be read before the incoming one is stored: when the window length is
    // itself a power of two, both use the same slot.
    const uint8_t outgoing = pushed >= window_length ? window[(pushed - window_length) & mask] : 0;
    window[pushed & mask] = incoming;
    ++pushed;
    hash = rolling.roll(hash, outgoing, incoming);
  }
  frontier_ = frontier;
  pushed_ = pushed;
  window_hash_ = hash;
}

void DRHDiff::AnchorWindow::advance_to(uint64_t p) {
  // Positions grow with age order, so the newest anchor alone tells whether one survives. If none
  // does, hashing from p skips the text in between.
  if (count_ == 0 || anchor(count_ - 1).position < p) {
    restart_at(p);
    return;
  }
  while (count_ && anchors_[oldest_].position < p) drop_oldest();
  base_ = p;
  // The surviving anchors are kept, and hashing goes on from the old frontier, so overlapping text
  // is not read again.
  const uint64_t target = std::min(end_, saturating_add(p, span_));
  if (target >= p && target - p >= window_length_) fill_to(target);
}

// --- find_resync ------------------------------------------------------------------

int32_t DRHDiff::find_resync(AnchorWindow windows[2], Input* const inputs[2], const uint64_t ends[2],
                             const IMatchSpace& match_space, MonotoneProgress& progress,
                             QelRunnableBreaker* breaker, SRange2& found) {
  constexpr int64_t kNoCandidate = std::numeric_limits<int64_t>::min();
  // Fixed for the whole search while the bases slide, so positions slid over still count as
  // skipped. It also bounds the backward count, which keeps a run from reaching into one already
  // reported.
  const uint64_t origin[2] = {windows[0].base(), windows[1].base()};
  const QelUnitPositionPair lower{origin[0], origin[1]};
  const QelUnitPositionPair upper{ends[0], ends[1]};
  int64_t best[2] = {kNoCandidate, kNoCandidate};
  SRange2 best_zone[2];
  // The verified run of the last pair: side 1 often meets the pair side 0
  // has just counted.
  uint64_t cached[2] = {kNoPosition, kNoPosition};
  uint64_t cached_back = 0, cached_fwd = 0;
  uint32_t slides = 0;
  uint64_t i = 0;
  while (i < windows[0].anchor_count() && i < windows[1].anchor_count()) {
    for (int s = 0; s < 2; ++s) {
      const int t = 1 - s;
      const SPositionedHash& a = windows[s].anchor(i);
      // Candidates come oldest first, and the loop ends at the first one long enough, the nearest
      // on the other side; later ones are not tried.
      for (uint32_t c = windows[t].next_with_hash(a.hash, kNone); c != kNone;
           c = windows[t].next_with_hash(a.hash, c)) {
        const SPositionedHash& candidate = windows[t].at(c);
        uint64_t p[2];
        p[s] = a.position;
        p[t] = candidate.position;
        uint64_t back = 0, fwd = 0;
        if (p[0] == cached[0] && p[1] == cached[1]) {
          back = cached_back;
          fwd = cached_fwd;
        } else {
          int32_t code = QEL_OK;
          inputs[0]->count_equal_backward(code, windows[0].reader(), *inputs[1], windows[1].reader(), p[0], p[1],
                                          back, nullptr, breaker, &lower);
          if (code >= QEL_ERR_FIRST) return code;
          inputs[0]->count_equal_forward(code, windows[0].reader(), *inputs[1], windows[1].reader(), p[0], p[1], fwd,
                                         &progress, breaker, &upper);
          if (code >= QEL_ERR_FIRST) return code;
          SRange1 run{p[t] - back, p[t] + fwd}, normal{};
          inputs[0]->normalize_range(windows[0].reader(), run, normal);
          back = p[t] - normal.start;
          fwd = normal.end - p[t];
          cached[0] = p[0];
          cached[1] = p[1];
          cached_back = back;
          cached_fwd = fwd;
        }
        // A hash collision: try the next anchor of the chain.
        if (back + fwd < windows[s].window_length()) continue;
        const uint64_t starts[2] = {p[0] - back, p[1] - back};
        uint64_t skipped[2];
        match_space.relative_points(starts, skipped, origin);
        // Length minus the positions skipped on both sides: a run of 50 that skips 10 and 5 scores
        // 35. The score can be negative, hence the signed type.
        const int64_t score = static_cast<int64_t>(back + fwd) - static_cast<int64_t>(skipped[0]) -
                              static_cast<int64_t>(skipped[1]);
        if (score > best[s]) {
          best[s] = score;
          best_zone[s] = {{{starts[0], starts[1]}}, {{p[0] + fwd, p[1] + fwd}}};
        }
        break;
      }
    }
    // A run longer than what it skips is taken at once, without looking for a better one.
    if (best[0] > 0 || best[1] > 0) break;
    if (best[0] == kNoCandidate && best[1] == kNoCandidate) {
      // Nothing yet: both sides slide to their next anchor.
      for (int s = 0; s < 2; ++s) {
        // Here i is still 0, as it grows only once a candidate exists. A side without a second
        // anchor is emptied, which ends the outer loop.
        if (windows[s].anchor_count() > i + 1)
          windows[s].advance_to(windows[s].anchor(i + 1).position);
        else
          windows[s].clear_anchors();
      }
      progress.set_position(windows[0].base() + windows[1].base());
      if (++slides == kSlidePollInterval) {
        slides = 0;
        if (breaker && !breaker->keep_going()) {
          QelError::clear_thread_description();
          return QEL_ERR_CANCELED;
        }
      }
      continue;
    }
    const int k = best[1] >= best[0] ? 1 : 0;
    // Estimates what rank i skips by counting one position per rank on each side. With bases at
    // the origins and i = 3 this is 6: a best score of -5 ends the search, while -6 lets it go on
    // to the next rank.
    const int64_t skipped = static_cast<int64_t>(windows[0].base() + i - origin[0]) +
                            static_cast<int64_t>(windows[1].base() + i - origin[1]);
    if (best[k] > -skipped) break;
    ++i;
  }
  if (best[0] == kNoCandidate && best[1] == kNoCandidate) {
    QelError::clear_thread_description();
    return 1;
  }
  found = best_zone[best[1] >= best[0] ? 1 : 0];
  // Moves both bases to the run's end, which becomes the origin of the next search. This can leave
  // a window without anchors, and run then stops.
  windows[0].advance_to(found.end[0]);
  windows[1].advance_to(found.end[1]);
  return QEL_OK;
}

// --- DRHDiff ------------------------------------------------------------------------

void DRHDiff::set_parameters(AlgorithmSpecificInfo* parameters) {
  const auto* p = dynamic_cast<const SParameters*>(parameters);
  if (!p) throw QelError(QEL_ERR_INCONSISTENT, u"DRHDiff::set_parameters expects DRHDiff::SParameters");
  parameters_ = *p;
}

int32_t* DRHDiff::run(int32_t* result, Input* const inputs[2], const SComparedZone& zone, IMatchSpace& match_space,
                      IResultSpace& result_space, IProgressW* progress, QelRunnableBreaker* breaker) {
  const uint64_t begin[2] = {zone.begin[0], zone.begin[1]};
  // An end before the beginning is treated as an empty side, so the later length subtractions
  // cannot wrap.
  const uint64_t end[2] = {std::max(zone.end[0], begin[0]), std::max(zone.end[1], begin[1])};
  if (inputs[0]->item_width() == 0 || inputs[1]->item_width() == 0 || !inputs[0]->get_text() ||
      !inputs[1]->get_text()) {
    fail(result, QEL_ERR_INCONSISTENT);
    return result;
  }
  MonotoneProgress monotone(progress, begin[0] + begin[1]);
  EqualZoneReporter reporter(1, match_space, result_space, zone);
  AnchorWindow windows[2];
  for (int s = 0; s < 2; ++s)
    windows[s].init(parameters_.max_resync_distance, parameters_.anchor_sampling_bits, parameters_.minimal_match,
                    *inputs[s], begin[s], end[s]);
  // A report the result space drops, or one that reaches the change limit,
  // ends the run.
  auto refused = [&](uint32_t stored) { return stored == 0 || stored >= parameters_.max_changes; };

  uint64_t current[2] = {begin[0], begin[1]};
  {
    int32_t code = QEL_OK;
    uint64_t length = 0;
    const QelUnitPositionPair limits{end[0], end[1]};
    // The prefix is counted directly because no anchors exist yet; init has only prepared the
    // readers and the storage.
    inputs[0]->count_equal_forward(code, windows[0].reader(), *inputs[1], windows[1].reader(), begin[0], begin[1],
                                   length, &monotone, breaker, &limits);
    if (code >= QEL_ERR_FIRST) {
      *result = code;
      return result;
    }
    SRange1 prefix{begin[0], begin[0] + length}, normal{};
    inputs[0]->normalize_range(windows[0].reader(), prefix, normal);
    const uint64_t normal_length = normal.end - normal.start;
    // A prefix shorter than one window is not reported, and the search then starts from the zone's
    // beginning rather than behind it.
    if (normal_length >= windows[0].window_length()) {
      // Both sides move by the same amount: with begins 100 and 200, a normalised start of 102
      // gives 202 on side 1.
      const uint64_t start1 = begin[1] + (normal.start - begin[0]);
      const SRange2 equal{{{normal.start, start1}}, {{normal.end, start1 + normal_length}}};
      if (refused(reporter.report(equal))) {
        fail(result, QEL_ERR_CANCELED);
        return result;
      }
      current[0] = equal.end[0];
      current[1] = equal.end[1];
    }
  }
  windows[0].restart_at(current[0]);
  windows[1].restart_at(current[1]);
  while (windows[0].anchor_count() && windows[1].anchor_count()) {
    SRange2 equal;
    const int32_t code = find_resync(windows, inputs, end, match_space, monotone, breaker, equal);
    if (code >= QEL_ERR_FIRST) {
      *result = code;
      return result;
    }
    if (code == 1) break;
    if (refused(reporter.report(equal))) {
      fail(result, QEL_ERR_CANCELED);
      return result;
    }
    if (breaker && !breaker->keep_going()) {
      fail(result, QEL_ERR_CANCELED);
      return result;
    }
  }
  // Reached only when the search ran out of anchors or candidates; errors and cancellations return
  // earlier.
  reporter.flush();
  // The positions are sums over both sides, so the target receives the combined length of the two
  // ranges, even if the last run ended well before them.
  monotone.set_position(end[0] + end[1]);
  *result = QEL_OK;
  return result;
}

}  // namespace Qel::Differentiation::Seq
