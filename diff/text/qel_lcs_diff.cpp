/*
 * Compares two item sequences by the divide and conquer form of Myers' algorithm and writes the
 * differences as change records. The steps run in a fixed order: items get class numbers so that
 * later comparisons are of integers, items of little use for matching are set aside, the rest is
 * split around middle snakes, changed runs are shifted, and the flags become records. The two side
 * records carry the results between steps: classes, one changed flag per item, and the kept items
 * with their real indexes. The helpers at the end work on change lists and token texts and use
 * none of that state.
 */
#include "diff/text/qel_lcs_diff.h"

#include <algorithm>
#include <climits>

#include "foundation/core/qel_error.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/text/qel_text_array.h"

namespace {

// A snake longer than this marks a step as having a big snake; the progress
// heuristic also wants this many matching items before its split.
constexpr int32_t kSnakeLimit = 20;
// The breaker is asked after every this many classed items.
constexpr uint32_t kBreakerInterval = 10000;

// Number of significant bits: 0 for 0, 7 for 100. Shifting 1 by half of it gives a cheap estimate
// of a square root, which is how the limits below are scaled.
uint32_t bit_length(uint64_t n) {
  uint32_t b = 0;
  while (n) {
    ++b;
    n >>= 1;
  }
  return b;
}

// 2^b - delta(b) is the largest prime below 2^b.
constexpr uint32_t kPrimeDeltas[32] = {0, 0, 1, 1, 3, 1, 3,  1,  5, 3, 3,  9,  3,  1,  3, 19,
                                       15, 1, 5, 1, 3, 9, 3, 15, 3, 39, 5, 39, 57, 3, 35, 1};

// A prime near the next power of two: 1000 items have 10 bits, so 1024 - 3 = 1021 buckets. The cap
// at 31 keeps both the shift and the table index in range, and 0 items still give 1 bucket, so the
// modulo on the hash never divides by zero.
uint32_t bucket_count_for(uint64_t items) {
  uint32_t b = bit_length(items);
  if (b > 31) b = 31;
  return (uint32_t(1) << b) - kPrimeDeltas[b];
}

[[noreturn]] void fail_memory(const char16_t* where) { throw QelError(QEL_ERR_NO_MEMORY, QelDescStr(where)); }

}  // namespace

void QelLCSDiff::SSide::release() {
  equivs.free_array();
  changed.free_array();
  undiscarded.free_array();
  realindexes.free_array();
  count = 0;
  kept = 0;
}

// Frees what belongs to one run only; the diagonal arrays are not touched here.
void QelLCSDiff::release_run_arrays() {
  m_sides[0].release();
  m_sides[1].release();
}

// Runs all the steps and turns a QelError into its code; other exceptions pass through. The change
// list is only emptied when the edit script is built, so a failure in an earlier step leaves it as
// it was. The breaker is handed to the classing step alone.
int32_t QelLCSDiff::compute(Input& input0, Input& input1, ChangeList& changes, QelRunnableBreaker* breaker,
                            const SParameters* parameters) {
  try {
    // A throw skips the release at the end of a run, so this one clears what a failed run left
    // behind.
    release_run_arrays();
    compute_input_infos(input0, input1, breaker);
    discard_unrelevant_objects(parameters);
    const uint32_t k0 = m_sides[0].kept;
    const uint32_t k1 = m_sides[1].kept;
    // Diagonals x - y run from -k1 to k0, which is k0 + k1 + 1 values; the two extra slots hold
    // the sentinels the search writes just outside that range.
    const uint64_t diagonals = uint64_t(k0) + k1 + 3;
    if (diagonals > UINT32_MAX || !m_fdiag.reallocate(uint32_t(diagonals)) ||
        !m_bdiag.reallocate(uint32_t(diagonals)))
      fail_memory(u"while computing difference (allocating diagonals arrays)");
    // The base is moved so that negative diagonals index directly: diagonal -k1 - 1 falls on slot
    // 0 and k0 + 1 on the last slot.
    m_fd = m_fdiag.data() + k1 + 1;
    m_bd = m_bdiag.data() + k1 + 1;
    // The cost limit grows about as the square root of the kept items and is never below 256:
    // 1000000 items have 20 bits, half is 10, and the limit is 1024.
    const uint32_t half = bit_length(uint64_t(k0) + k1) / 2;
    m_too_expensive = std::max<int32_t>(256, int32_t(1) << half);
    compare_matching_sequences(0, int32_t(k0), 0, int32_t(k1), false);
    shift_boundaries(input0, input1, parameters);
    build_edit_script(m_sides[0].flags(), m_sides[1].flags(), m_sides[0].count, m_sides[1].count, changes,
                      parameters && parameters->forward_order);
    release_run_arrays();
    QelError::clear_thread_description();
    return QEL_OK;
  } catch (const QelError& error) {
    return error.code();
  }
}

// --- 1. classing ---------------------------------------------------------------

void QelLCSDiff::compute_input_infos(Input& input0, Input& input1, QelRunnableBreaker* breaker) {
  // Gives each item of both inputs a class number, the same for items that are equal. The classes
  // live in a chained hash table shared by both sides, side 0 being walked first; equal hashes are
  // confirmed by comparing the items themselves.
  Input* inputs[2] = {&input0, &input1};
  uint32_t counts[2] = {0, 0};
  input0.get_count(counts[0]);
  input1.get_count(counts[1]);
  const uint32_t buckets = bucket_count_for(uint64_t(counts[0]) + counts[1]);
  // Heads and next links hold node numbers counted from 1, so the zeroed table reads as empty
  // chains. There can be no more classes than items, so the node array never has to grow.
  FixedStorageS<uint32_t> heads;
  FixedStorageS<SEquivClass> nodes;
  const uint64_t max_nodes = uint64_t(counts[0]) + counts[1];
  if (!heads.allocate_zeroed(buckets) || max_nodes > UINT32_MAX ||
      !nodes.reallocate(static_cast<uint32_t>(max_nodes)) || !m_sides[0].equivs.reallocate(counts[0]) ||
      !m_sides[1].equivs.reallocate(counts[1]))
    fail_memory(u"in QelLCSDiff::compute_input_infos");
  m_class_count = 0;
  uint32_t* const head = heads.data();
  SEquivClass* const node = nodes.data();
  uint32_t node_count = 0;
  Input::IteratorPtr reference[2] = {Input::IteratorPtr(input0.begin()), Input::IteratorPtr(input1.begin())};
  uint32_t walked = 0;
  for (int side = 0; side < 2; ++side) {
    Input& input = *inputs[side];
    uint32_t* const equivs = m_sides[side].equivs.data();
    Input::IteratorPtr it(input.begin());
    // The items' hashes are taken kLookAhead items ahead of the one being
    // classed, by an iterator of their own, so that the bucket heads and
    // nodes they lead to are fetched while the items before them are
    // classed: on large texts the table lies far outside the caches, and a
    // bucket and its node are otherwise two memory waits per item.
    constexpr uint32_t kLookAhead = 8;
    Input::IteratorPtr ahead(input.begin());
    uint32_t hashes[kLookAhead], bucket_of[kLookAhead];
    uint32_t hashed = 0;
    bool more = true;
    // The two small arrays form a ring. At most kLookAhead items are hashed beyond the one being
    // classed, so a slot is only overwritten once its item is done.
    const auto hash_ahead = [&](uint32_t upto) {
      while (more && hashed < upto) {
        uint32_t h = 0;
        if (!input.hash_key(*ahead, h)) {
          more = false;
          break;
        }
        hashes[hashed % kLookAhead] = h;
        bucket_of[hashed % kLookAhead] = h % buckets;
        __builtin_prefetch(&head[bucket_of[hashed % kLookAhead]]);
        ++hashed;
        ahead->advance();
      }
    };
    uint32_t n = 0;
    hash_ahead(kLookAhead);
    while (n < hashed) {
      // More items than the count promised: the input is broken.
      if (n >= counts[side]) throw QelError(QEL_ERR_INCONSISTENT, u"in QelLCSDiff::compute_input_infos");
      const uint32_t hash = hashes[n % kLookAhead];
      const uint32_t bucket = bucket_of[n % kLookAhead];
      // The next item's first node: its bucket head has had time to come.
      if (n + 1 < hashed)
        if (const uint32_t first = head[bucket_of[(n + 1) % kLookAhead]]) __builtin_prefetch(&node[first - 1]);
      uint32_t previous = 0;
      uint32_t cls = UINT32_MAX;
      for (uint32_t k = head[bucket]; k; k = node[k - 1].next) {
        SEquivClass& candidate = node[k - 1];
        previous = k;
        if (candidate.hash != hash) continue;
        // A node keeps the index of the item that created it. Side 0 is classed first, so a node
        // present there was created there, and any other was created on side 1; the index must be
        // read on that side.
        const int node_side = candidate.present[0] ? 0 : 1;
        inputs[node_side]->seek(candidate.index, *reference[node_side]);
        if (input.equal(*it, *inputs[node_side], *reference[node_side])) {
          // The creating item was classed earlier, so its class is already stored, even when it
          // lies on the side now being walked.
          cls = m_sides[node_side].equivs.data()[candidate.index];
          candidate.present[side] = true;
          break;
        }
      }
      if (cls == UINT32_MAX) {
        SEquivClass& created = node[node_count++];
        created.hash = hash;
        created.index = it->get_index();
        created.present[0] = side == 0;
        created.present[1] = side == 1;
        created.next = 0;
        // The new node goes to the tail of its chain; node_count has just been incremented, so it
        // is already the number counted from 1.
        if (previous)
          node[previous - 1].next = node_count;
        else
          head[bucket] = node_count;
        cls = m_class_count++;
      }
      equivs[n++] = cls;
      it->advance();
      hash_ahead(n + kLookAhead);
      // The count runs on across both sides, so the interval is not restarted at the second input.
      if (++walked % kBreakerInterval == 0 && breaker && !breaker->keep_going()) QelError::raise(QEL_ERR_CANCELED);
    }
    // Fewer items than the count promised: the classes would be unknown.
    if (n != counts[side]) throw QelError(QEL_ERR_INCONSISTENT, u"in QelLCSDiff::compute_input_infos");
    m_sides[side].count = n;
  }
}

// --- 2. discarding -------------------------------------------------------------

void QelLCSDiff::discard_unrelevant_objects(const SParameters* parameters) {
  // Sets aside items that cannot match, or match too often to guide the search, and flags them as
  // changed at once. What remains is copied into a dense array for the search, with the real index
  // of each item. Items inside an imposed change are set aside in the same way.
  const ChangeList* imposed = parameters ? &parameters->imposed_changes : nullptr;
  const uint32_t imposed_count = imposed ? imposed->count() : 0;
  FixedStorageS<uint32_t> class_counts;
  FixedStorageS<uint8_t> marks;
  for (int f = 0; f < 2; ++f) {
    SSide& side = m_sides[f];
    const uint32_t n = side.count;
    // Two more flags than items: a clear one before the first and one after the last, so that
    // walks over runs of flags stop without a bounds test.
    if (!side.changed.allocate_zeroed(n + 2) || !side.undiscarded.reallocate(n) || !side.realindexes.reallocate(n))
      fail_memory(u"in QelLCSDiff::discard_unrelevant_objects");
  }
  for (int f = 0; f < 2; ++f) {
    SSide& side = m_sides[f];
    const SSide& other = m_sides[1 - f];
    const uint32_t n = side.count;
    if (!class_counts.allocate_zeroed(m_class_count) || !marks.reallocate(n))
      fail_memory(u"in QelLCSDiff::discard_unrelevant_objects");
    uint32_t* const counts = class_counts.data();
    for (uint32_t i = 0; i < other.count; ++i) ++counts[other.equivs.data()[i]];
    // An item whose class occurs more often than this in the other input is only provisionally
    // discarded. For 6400 items, n / 64 is 100 with 7 bits, half is 3, and the limit is 5 << 3 =
    // 40.
    const uint32_t many = uint32_t(5) << (bit_length(n / 64) / 2);
    const uint32_t* const equivs = side.equivs.data();
    // Mark 0 keeps an item, 1 discards it for good and 2 discards it provisionally. The passes
    // below only ever turn 2 into 0, so imposed items, marked 1, stay discarded.
    uint8_t* const discards = marks.data();

    // The cursor only moves forward, so the imposed changes must be in ascending order, the order
    // build_edit_script gives with the forward flag and not without it.
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < n; ++i) {
      int mark = -1;
      while (cursor < imposed_count) {
        const SChange& record = *imposed->get(cursor);
        const int64_t start = f == 0 ? record.line0 : record.line1;
        const int64_t length = f == 0 ? record.deleted : record.inserted;
        if (int64_t(i) < start) break;
        if (int64_t(i) < start + length) {
          mark = 1;
          break;
        }
        ++cursor;
      }
      if (mark < 0) {
        const uint32_t cls = equivs[i];
        // Class 0 is that of the first item classed; its items are kept whatever their count.
        if (cls == 0) {
          mark = 0;
        } else {
          const uint32_t m = counts[cls];
          mark = m == 0 ? 1 : m > many ? 2 : 0;
        }
      }
      discards[i] = static_cast<uint8_t>(mark);
    }

    // Rework the marks run by run.
    for (uint32_t i = 0; i < n; ++i) {
      // A provisional item met here does not follow a discarded one, so it is kept: only runs that
      // begin with a definite discard can hold provisional ones.
      if (discards[i] == 2) {
        discards[i] = 0;
      } else if (discards[i] != 0) {
        uint32_t provisional = 0;
        uint32_t j = i;
        for (; j < n && discards[j] != 0; ++j)
          if (discards[j] == 2) ++provisional;
        // Provisional items at the end of the run are kept as well, so the run now both begins and
        // ends with a definite discard.
        while (j > i && discards[j - 1] == 2) {
          discards[--j] = 0;
          --provisional;
        }
        const uint32_t length = j - i;
        // With more than a quarter provisional, all of those are kept: in 1 2 1 there is one in
        // three, 4 > 3, and the 2 becomes 0.
        if (provisional * uint64_t(4) > length) {
          while (j > i)
            if (discards[--j] == 2) discards[j] = 0;
        } else {
          // Sub-runs of provisional items long enough to be kept.
          if (length < 8) {
            for (uint32_t k = i; k < j; ++k)
              if (discards[k] == 2) discards[k] = 0;
          } else {
            // Grows with the run: length 64 has 7 bits, half is 3, so the minimum is (1 << 1) + 1
            // = 3. Below length 8 the subtraction would wrap around and spoil the shift, which is
            // why short runs take the other branch.
            const uint32_t minimum = (uint32_t(1) << (bit_length(length) / 2 - 2)) + 1;
            uint32_t k = i;
            while (k < j) {
              if (discards[k] != 2) {
                ++k;
                continue;
              }
              uint32_t e = k;
              while (e < j && discards[e] == 2) ++e;
              if (e - k >= minimum)
                for (uint32_t q = k; q < e; ++q) discards[q] = 0;
              k = e;
            }
          }
          // From the start of the run, then from its end: provisional items
          // are kept up to 3 discarded ones in a row, or the first discarded
          // one 8 or more items in.
          auto edge_pass = [&](bool from_end) {
            uint32_t consecutive = 0;
            for (uint32_t k = 0; k < length; ++k) {
              uint8_t& mark = discards[from_end ? i + length - 1 - k : i + k];
              if (k >= 8 && mark == 1) break;
              if (mark == 2) {
                consecutive = 0;
                mark = 0;
              } else if (mark == 0) {
                consecutive = 0;
              } else {
                ++consecutive;
              }
              if (consecutive == 3) break;
            }
          };
          edge_pass(false);
          edge_pass(true);
          i += length - 1;
        }
      }
    }

    uint8_t* const changed = side.flags();
    uint32_t* const undiscarded = side.undiscarded.data();
    uint32_t* const realindexes = side.realindexes.data();
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
      // Marks that are still 2 count as discarded, just like 1.
      if (discards[i] == 0) {
        undiscarded[kept] = equivs[i];
        realindexes[kept] = i;
        ++kept;
      } else {
        changed[i] = 1;
      }
    }
    side.kept = kept;
  }
}

// --- 3. divide step ------------------------------------------------------------

void QelLCSDiff::compare_matching_sequences(int32_t xoff, int32_t xlim, int32_t yoff, int32_t ylim, bool minimal) {
  // Flags the changed items of one box of kept items. Equal items at both ends are stripped first;
  // if one side is then empty, whatever is left on the other is changed. Otherwise the box is
  // split at the point the search finds and both parts are treated alike. Flags are set through
  // the real indexes, since the box counts kept items only.
  const uint32_t* const xv = m_sides[0].undiscarded.data();
  const uint32_t* const yv = m_sides[1].undiscarded.data();
  // The upper half is handled by the loop, so that the depth of recursion
  // follows the lower halves only.
  for (;;) {
    while (xoff < xlim && yoff < ylim && xv[xoff] == yv[yoff]) ++xoff, ++yoff;
    while (xlim > xoff && ylim > yoff && xv[xlim - 1] == yv[ylim - 1]) --xlim, --ylim;
    if (xoff == xlim) {
      uint8_t* const changed = m_sides[1].flags();
      const uint32_t* const real = m_sides[1].realindexes.data();
      for (int32_t y = yoff; y < ylim; ++y) changed[real[y]] = 1;
      return;
    }
    if (yoff == ylim) {
      uint8_t* const changed = m_sides[0].flags();
      const uint32_t* const real = m_sides[0].realindexes.data();
      for (int32_t x = xoff; x < xlim; ++x) changed[real[x]] = 1;
      return;
    }
    SPartition part;
    // Both ranges are non-empty and differ at their first and last items, so at least two edits
    // remain; a cost of 1 can only come from inconsistent data.
    if (find_middle_snake(xoff, xlim, yoff, ylim, minimal, part) == 1)
      throw QelError(QEL_ERR_INCONSISTENT, u"in QelLCSDiff::compare_matching_sequences");
    // The diagonal arrays are shared by all levels. That works because the split is already in
    // part and each search seeds the slots it reads.
    compare_matching_sequences(xoff, part.xmid, yoff, part.ymid, part.lo_minimal);
    xoff = part.xmid;
    yoff = part.ymid;
    minimal = part.hi_minimal;
  }
}

// --- 4. middle snake -----------------------------------------------------------

int32_t QelLCSDiff::find_middle_snake(int32_t xoff, int32_t xlim, int32_t yoff, int32_t ylim, bool minimal,
                                      SPartition& part) {
  // Searches from both corners at once, one more edit per round. For diagonal d = x - y, fd holds
  // the largest x reached forward and bd the smallest x reached backward; where they meet on a
  // diagonal, the box is split. Returns the edit cost, or an estimate when a heuristic ended the
  // search.
  const uint32_t* const xv = m_sides[0].undiscarded.data();
  const uint32_t* const yv = m_sides[1].undiscarded.data();
  int32_t* const fd = m_fd;
  int32_t* const bd = m_bd;
  const int32_t dmin = xoff - ylim;
  const int32_t dmax = xlim - yoff;
  const int32_t fmid = xoff - yoff;
  const int32_t bmid = xlim - ylim;
  int32_t fmin = fmid, fmax = fmid;
  int32_t bmin = bmid, bmax = bmid;
  // The parity of the cost equals that of the difference in lengths. With 3 and 2 items the cost
  // is odd, so the searches can only meet after a forward step; with an even difference, only
  // after a backward one.
  const bool odd = ((fmid - bmid) & 1) != 0;
  fd[fmid] = xoff;
  bd[bmid] = xlim;

  for (int32_t c = 1;; ++c) {
    bool big_snake = false;

    // Forward step.
    if (fmin > dmin)
      fd[--fmin - 1] = -1;
    else
      ++fmin;
    if (fmax < dmax)
      fd[++fmax + 1] = -1;
    else
      --fmax;
    // A round uses every other diagonal, so the neighbours still hold the previous round's values.
    // The -1 written outside the range loses against any real neighbour; a step comes from d - 1
    // by dropping an item of side 0, or from d + 1 by taking one of side 1.
    for (int32_t d = fmax; d >= fmin; d -= 2) {
      const int32_t tlo = fd[d - 1], thi = fd[d + 1];
      const int32_t x0 = tlo >= thi ? tlo + 1 : thi;
      int32_t x = x0, y = x0 - d;
      while (x < xlim && y < ylim && xv[x] == yv[y]) ++x, ++y;
      if (x - x0 > kSnakeLimit) big_snake = true;
      fd[d] = x;
      if (odd && bmin <= d && d <= bmax && bd[d] <= x) {
        part = {x, y, true, true};
        return 2 * c - 1;
      }
    }

    // Backward step.
    if (bmin > dmin)
      bd[--bmin - 1] = INT32_MAX;
    else
      ++bmin;
    if (bmax < dmax)
      bd[++bmax + 1] = INT32_MAX;
    else
      --bmax;
    for (int32_t d = bmax; d >= bmin; d -= 2) {
      const int32_t tlo = bd[d - 1], thi = bd[d + 1];
      const int32_t x0 = tlo < thi ? tlo : thi - 1;
      int32_t x = x0, y = x0 - d;
      while (x > xoff && y > yoff && xv[x - 1] == yv[y - 1]) --x, --y;
      if (x0 - x > kSnakeLimit) big_snake = true;
      bd[d] = x;
      if (!odd && fmin <= d && d <= fmax && x <= fd[d]) {
        part = {x, y, true, true};
        return 2 * c;
      }
    }

    // An exact search skips both shortcuts below, which trade the shortest script for speed.
    if (minimal) continue;

    // Progress heuristic: a diagonal that got far along a long snake.
    if (c > 200 && big_snake) {
      int64_t best = 0;
      for (int32_t d = fmax; d >= fmin; d -= 2) {
        const int32_t dd = d - fmid;
        const int32_t x = fd[d];
        const int32_t y = x - d;
        const int64_t v = int64_t(x - xoff) + (y - yoff);
        // Progress must exceed 12 times the cost plus the distance from the starting diagonal: in
        // round 201 on the starting diagonal, more than 2412 items. The bounds also keep the look
        // back over 20 items inside the box.
        if (v > 12 * (int64_t(c) + (dd < 0 ? -int64_t(dd) : dd)) && v > best && xoff + kSnakeLimit <= x &&
            x < xlim && yoff + kSnakeLimit <= y && y < ylim) {
          int32_t k = 1;
          while (xv[x - k] == yv[y - k]) {
            if (k == kSnakeLimit) {
              best = v;
              part.xmid = x;
              part.ymid = y;
              break;
            }
            ++k;
          }
        }
      }
      if (best > 0) {
        // The part already covered by the search is cheap to finish exactly; the other may use the
        // shortcuts again.
        part.lo_minimal = true;
        part.hi_minimal = false;
        return 2 * c - 1;
      }
      best = 0;
      for (int32_t d = bmax; d >= bmin; d -= 2) {
        const int32_t dd = d - bmid;
        const int32_t x = bd[d];
        const int32_t y = x - d;
        const int64_t v = int64_t(xlim - x) + (ylim - y);
        if (v > 12 * (int64_t(c) + (dd < 0 ? -int64_t(dd) : dd)) && v > best && xoff < x &&
            x <= xlim - kSnakeLimit && yoff < y && y <= ylim - kSnakeLimit) {
          int32_t k = 0;
          while (xv[x + k] == yv[y + k]) {
            if (k == kSnakeLimit - 1) {
              best = v;
              part.xmid = x;
              part.ymid = y;
              break;
            }
            ++k;
          }
        }
      }
      if (best > 0) {
        part.lo_minimal = false;
        part.hi_minimal = true;
        return 2 * c - 1;
      }
    }

    // Cost cut-off: the best diagonal either search reached.
    if (c >= m_too_expensive) {
      int64_t fxybest = -1, fxbest = 0;
      for (int32_t d = fmax; d >= fmin; d -= 2) {
        // A stored x can lie just past the box, so the point is pulled back along its diagonal
        // before it is compared.
        int64_t x = std::min(fd[d], xlim);
        int64_t y = x - d;
        if (y > ylim) x = int64_t(ylim) + d, y = ylim;
        if (x + y > fxybest) fxybest = x + y, fxbest = x;
      }
      int64_t bxybest = INT64_MAX, bxbest = 0;
      for (int32_t d = bmax; d >= bmin; d -= 2) {
        int64_t x = std::max(bd[d], xoff);
        int64_t y = x - d;
        if (y < yoff) x = int64_t(yoff) + d, y = yoff;
        if (x + y < bxybest) bxybest = x + y, bxbest = x;
      }
      // The direction that covered more items wins, ties going to backward. In a box of 1000 by
      // 1000, forward sum 900 against backward sum 1200 compares 800 < 900, and the forward point
      // is taken.
      if ((int64_t(xlim) + ylim) - bxybest < fxybest - (int64_t(xoff) + yoff))
        part = {int32_t(fxbest), int32_t(fxybest - fxbest), true, false};
      else
        part = {int32_t(bxbest), int32_t(bxybest - bxbest), false, true};
      return 2 * c - 1;
    }
  }
}

// --- 5. boundary shifting ------------------------------------------------------

void QelLCSDiff::shift_boundaries(Input& input0, Input& input1, const SParameters* parameters) {
  // Slides each run of changed items over equal neighbours, which leaves the script valid because
  // only the choice among equal items changes. Runs that touch are merged; a run ends as late as
  // possible, or where it faces a changed run of the other side, so that both form one change.
  for (int f = 0; f < 2; ++f) {
    uint8_t* const changed = m_sides[f].flags();
    const uint8_t* const other_changed = m_sides[1 - f].flags();
    const uint32_t* const equivs = m_sides[f].equivs.data();
    const int64_t i_end = m_sides[f].count;
    int64_t i = 0, j = 0;
    for (;;) {
      // Keeps i and j on corresponding unchanged items: for each one passed here, the other side
      // skips its changed run and one unchanged item.
      while (i < i_end && !changed[i]) {
        while (other_changed[j++]) continue;
        ++i;
      }
      if (i == i_end) break;
      int64_t start = i;
      while (changed[++i]) continue;
      while (other_changed[j]) ++j;
      int64_t runlength, corresponding;
      // Merging with a neighbour lengthens the run and can open further slides, so both directions
      // are repeated until the length holds.
      do {
        runlength = i - start;
        while (start && equivs[start - 1] == equivs[i - 1]) {
          changed[--start] = 1;
          changed[--i] = 0;
          while (changed[start - 1]) --start;
          while (other_changed[--j]) continue;
        }
        // Remembers the last end of the run that faces a changed run of the other side; i_end
        // stands for none, and then the slide back below does nothing.
        corresponding = other_changed[j - 1] ? i : i_end;
        // For items a b b c with the first b changed, the flag moves to the second b and stops
        // there, as b differs from c.
        while (i != i_end && equivs[start] == equivs[i]) {
          changed[start++] = 0;
          changed[i++] = 1;
          while (changed[i]) ++i;
          while (other_changed[++j]) corresponding = i;
        }
      } while (runlength != i - start);
      while (corresponding < i) {
        changed[--start] = 1;
        changed[--i] = 0;
        while (other_changed[--j]) continue;
      }
    }
  }

  uint8_t* const changed0 = m_sides[0].flags();
  uint8_t* const changed1 = m_sides[1].flags();
  if (parameters && parameters->mover)
    parameters->mover->move_changes(input0, input1, changed0, changed1, m_sides[0].equivs.data(),
                                    m_sides[1].equivs.data());
  if (parameters && parameters->joiner) parameters->joiner->join_changes(input0, input1, changed0, changed1);
  // A post-processor must keep the sentinels clear; they bound every walk.
  for (SSide& side : m_sides) {
    side.changed.data()[0] = 0;
    side.changed.data()[side.count + 1] = 0;
  }
  // Trimming clears flags on equal items that face each other, which could undo part of an imposed
  // change, so it is left out when there are any.
  if (!parameters || parameters->imposed_changes.is_empty()) trim_changes();
}

// Removes equal items from the start and then the end of changed runs that face each other: a b c
// against a x c leaves b against x. Flags are cleared in pairs, so the unchanged items of both
// sides still correspond one to one.
void QelLCSDiff::trim_changes() {
  uint8_t* const changed0 = m_sides[0].flags();
  uint8_t* const changed1 = m_sides[1].flags();
  const uint32_t* const e0 = m_sides[0].equivs.data();
  const uint32_t* const e1 = m_sides[1].equivs.data();
  const uint32_t n0 = m_sides[0].count, n1 = m_sides[1].count;
  uint32_t i0 = 0, i1 = 0;
  while (i0 < n0 || i1 < n1) {
    if ((i0 < n0 && changed0[i0]) || (i1 < n1 && changed1[i1])) {
      uint32_t s0 = i0, s1 = i1;
      while (changed0[i0]) ++i0;
      while (changed1[i1]) ++i1;
      uint32_t t0 = i0, t1 = i1;
      while (s0 < t0 && s1 < t1 && e0[s0] == e1[s1]) {
        changed0[s0++] = 0;
        changed1[s1++] = 0;
      }
      while (s0 < t0 && s1 < t1 && e0[t0 - 1] == e1[t1 - 1]) {
        changed0[--t0] = 0;
        changed1[--t1] = 0;
      }
    } else {
      ++i0;
      ++i1;
    }
  }
}

// --- 6. edit script ------------------------------------------------------------

void QelLCSDiff::build_edit_script(const uint8_t* changed0, const uint8_t* changed1, uint32_t n0, uint32_t n1,
                                   ChangeList& changes, bool forward) {
  // Turns the flags into records of a start and a length on each side. Both sides advance together
  // over unchanged items, so a run on either side, or one on each, gives a single record.
  changes.release_blocks();
  auto append = [&](int64_t inserted, int64_t deleted, int64_t line0, int64_t line1) {
    SChange* record = changes.append_new();
    if (!record) fail_memory(u"in QelLCSDiff::build_edit_script");
    *record = SChange{int32_t(inserted), int32_t(deleted), int32_t(line0), int32_t(line1), 0};
  };
  // Flags outside [0, n) read as clear, so a walk cannot leave the arrays.
  auto flag0 = [&](int64_t i) { return i >= 0 && i < int64_t(n0) && changed0[i]; };
  auto flag1 = [&](int64_t i) { return i >= 0 && i < int64_t(n1) && changed1[i]; };
  if (forward) {
    int64_t i0 = 0, i1 = 0;
    while (i0 < int64_t(n0) || i1 < int64_t(n1)) {
      if (flag0(i0) || flag1(i1)) {
        const int64_t start0 = i0, start1 = i1;
        while (flag0(i0)) ++i0;
        while (flag1(i1)) ++i1;
        append(i1 - start1, i0 - start0, start0, start1);
      } else {
        ++i0;
        ++i1;
      }
    }
  } else {
    // Walks from the ends, so records come in descending order; applied in that order, each leaves
    // the line numbers of those still to come valid. With 3 items per side and index 1 changed on
    // both, the one record has lengths 1 and 1 and starts at 1 and 1.
    int64_t i0 = n0, i1 = n1;
    while (i0 >= 0 || i1 >= 0) {
      if (flag0(i0 - 1) || flag1(i1 - 1)) {
        const int64_t end0 = i0, end1 = i1;
        while (flag0(i0 - 1)) --i0;
        while (flag1(i1 - 1)) --i1;
        append(end1 - i1, end0 - i0, i0, i1);
      }
      --i0;
      --i1;
    }
  }
}

// --- list helpers --------------------------------------------------------------

int32_t QelLCSDiff::get_direction(const ChangeList& changes) {
  // Judges the order by the first two records only; a list too short to tell counts as ascending.
  if (changes.count() < 2) return 1;
  return changes.get(0)->line0 < changes.get(1)->line0 ? 1 : -1;
}

// Tests records from up to but not including to, which is cut to the list's length; an empty range
// gives true.
bool QelLCSDiff::all_ignored_equal(const ChangeList& changes, uint32_t from, uint32_t to, bool value) {
  to = std::min(to, changes.count());
  for (uint32_t i = from; i < to; ++i)
    if (changes.get(i)->ignored() != value) return false;
  return true;
}

void QelLCSDiff::reverse_changes(ChangeList& changes) {
  for (uint32_t i = 0; i < changes.count(); ++i) {
    SChange& c = *changes.item(i);
    std::swap(c.inserted, c.deleted);
    std::swap(c.line0, c.line1);
  }
}

// Builds the output afresh from the pieces in order, each piece's kind being the index of the
// array its tokens come from. Each side has its own reading context, and there are four, hence the
// second upper limit on the side.
void QelLCSDiff::compose(int32_t side_count, QelTextArray* const* arrays, const OutputList& pieces,
                         StringList& out) {
  out.release_blocks();
  FixedStorage<QelTextArray::UsageCtxt> contexts;
  if (!contexts.set_count(4)) throw QelError(QEL_ERR_NO_MEMORY, u"FixedStorage");
  for (uint32_t p = 0; p < pieces.count(); ++p) {
    const SOutput& piece = *pieces.get(p);
    const int32_t side = static_cast<int32_t>(piece.kind);
    if (side < 0 || side >= side_count || side >= 4)
      throw QelError(QEL_ERR_INCONSISTENT, u"in QelLCSDiff::compose, trying to compose from unavailable side");
    QelTextArray::UsageCtxt& context = *contexts.item(uint32_t(side));
    for (uint32_t k = 0; k < piece.count; ++k) {
      QelDescStr* slot = out.append_new();
      if (!slot) throw QelError(QEL_ERR_NO_MEMORY, u"FixedStorage");
      arrays[side]->get_token_text(context, piece.start + k, 0, *slot);
    }
  }
}

// Appends the tokens of every piece of one kind to the output and makes the piece point there
// instead: with 5 texts already present, a piece at 40 of 3 tokens fills 5 to 7 and its start
// becomes 5. Its start then no longer counts in the array, so a kind must be collected only once.
void QelLCSDiff::collect_kind(uint32_t kind, OutputList& pieces, const QelTextArray& array, StringList& out) {
  QelTextArray::UsageCtxt context;
  for (uint32_t p = 0; p < pieces.count(); ++p) {
    SOutput& piece = *pieces.item(p);
    if (piece.kind != kind) continue;
    const uint32_t before = out.count();
    for (uint32_t k = 0; k < piece.count; ++k) {
      QelDescStr* slot = out.append_new();
      if (!slot) throw QelError(QEL_ERR_NO_MEMORY, u"FixedStorage");
      array.get_token_text(context, piece.start + k, 0, *slot);
    }
    piece.start = before;
  }
}
