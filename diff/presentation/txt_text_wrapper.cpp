/*
 * Keeps the line ends of a text up to date in a chain of stages, re-breaking no more than the
 * algorithm's look-ahead makes necessary. A text change first shifts the recorded line ends and
 * pending stretches into the new positions, and then stage 0 is broken again around it. The
 * stretch a stage re-broke becomes the work of the next stage, done at once below the immediate
 * count and otherwise marked pending for the two process methods. A run compares its line ends
 * with the recorded ones, so the shift has to come before it.
 */
#include "diff/presentation/txt_text_wrapper.h"

#include <algorithm>
#include <new>
#include <vector>

#include "foundation/core/qel_error.h"

namespace Qel::Text {

namespace {
// Units fed to the algorithm at a time.
constexpr uint64_t kFeedUnits = 0x10000;
}  // namespace

// The loop covers m_capacity and not m_count: a stage given up by a smaller count keeps its
// provider reference until it is reused or destroyed here.
TextWrapper::~TextWrapper() {
  for (uint32_t s = 0; s < m_capacity; ++s)
    if (m_stages[s].restart_states) m_stages[s].restart_states->release(0);
}

bool TextWrapper::set_stage_count(uint32_t count) {
  if (count > m_capacity) {
    std::unique_ptr<SWrapping[]> stages;
    try {
      stages.reset(new (std::nothrow) SWrapping[count]);
    } catch (const std::bad_alloc&) {
      // A stage's own storage could not be made.
    }
    if (!stages) {
      for (uint32_t s = 0; s < m_capacity; ++s)
        if (m_stages[s].restart_states) m_stages[s].restart_states->release(0);
      m_stages.reset();
      m_capacity = m_count = 0;
      count_pending();
      return false;
    }
    for (uint32_t s = 0; s < m_capacity; ++s)
      if (m_stages[s].restart_states) m_stages[s].restart_states->release(0);
    m_stages = std::move(stages);
    m_capacity = count;
    // A larger array starts over. Algorithms, providers and line ends of the old stages are not
    // carried across, so set_algorithm has to be called again for them too.
    for (uint32_t s = 0; s < count; ++s) reset_stage(m_stages[s], text_length());
  } else {
    // Stages given up by an earlier, smaller count missed every change
    // since: they come back fresh.
    for (uint32_t s = m_count; s < count; ++s) {
      SWrapping& stage = m_stages[s];
      if (stage.restart_states) stage.restart_states->release(0);
      stage.restart_states = nullptr;
      stage.algorithm.reset();
      reset_stage(stage, text_length());
    }
  }
  m_count = count;
  count_pending();
  return true;
}

void TextWrapper::reset_stage(SWrapping& stage, uint64_t length) {
  // The whole input is pending and its end is the one recorded line end. Other methods rely on
  // that last entry, which exists even for length 0, where breaks is {0}.
  stage.pending.reset(0, length, true);
  stage.breaks.clear();
  stage.breaks.insert_at(0, length);
  stage.runs = stage.line_ends = 0;
}

void TextWrapper::set_algorithm(uint32_t index, QelTextBreaking::Algorithm* algorithm,
                                Qel::IOnDemandStreamRestartStates* restart_states) {
  if (index >= m_count) throw QelError(QEL_ERR_INCONSISTENT, u"no such stage of the text wrapper");
  SWrapping& stage = m_stages[index];
  // The new reference is taken before the old one is released, so that setting the same provider
  // again cannot drop its count to zero in between.
  if (restart_states) restart_states->add_reference(0);
  if (stage.restart_states) stage.restart_states->release(0);
  stage.restart_states = restart_states;
  stage.algorithm = algorithm;
  const uint64_t length = text_length();
  mark(index, 0, length, true);
  break_range(index, 0, length, nullptr);
}

void TextWrapper::set_text(QelTextEnumerator* text) {
  m_text = text;
  const uint64_t length = text_length();
  for (uint32_t s = 0; s < m_count; ++s) reset_stage(m_stages[s], length);
  count_pending();
  if (m_count) break_range(0, 0, length, nullptr);
}

uint64_t TextWrapper::wrapping_changed(uint32_t, const SWrappingChange& change) {
  const uint64_t length = text_length();
  for (uint32_t s = 0; s < m_count; ++s) shift_stage(m_stages[s], change, length);
  count_pending();
  if (m_count) {
    // A pure deletion still gets one unit to re-break, as the lines on either side of it may have
    // joined. Removing 5 units at 10 from a text that goes on gives [10, 11); at the very end of
    // the text the range is clipped to an empty one.
    const uint64_t end = change.start + std::max<uint64_t>(change.new_length, 1);
    break_range(0, change.start, std::min(end, std::max(length, change.start)), nullptr);
  }
  return change.new_length;
}

void TextWrapper::shift_stage(SWrapping& stage, const SWrappingChange& change, uint64_t length) {
  const uint64_t s = change.start, old_end = change.start + change.old_length;
  // Line ends after the old stretch move with it; those inside collapse to
  // its start. The end of the input always moves.
  if (stage.breaks.count()) {
    const uint32_t kept = stage.breaks.find_last_not_above(s) + 1;  // kNone + 1 == 0
    // The cap keeps the final entry out of the kept ones, so that an insertion at the end of the
    // text moves it. With ends {4, 8} and a change at 8, kept is 2 but the insertion index is 1.
    const uint32_t insertion = std::min(kept, stage.breaks.count() - 1);
    stage.breaks.splice_values(s, old_end, change.new_length, insertion);
  }
  // The pending stretches follow the same way; the changed stretch is
  // pending.
  Partitioning<uint64_t>& pending = stage.pending;
  if (pending.is_empty() || pending.end() == 0) {
    pending.reset(0, length, length != 0);
    return;
  }
  const uint64_t old_length = pending.end();
  uint32_t part = Partitioning<uint64_t>::kNoPart;
  if (change.old_length) {
    pending.set_range(s, old_end, true, &part);
    pending.shift_after(part, int64_t(change.new_length) - int64_t(change.old_length));
  } else {
    // An insertion has no old stretch to mark, so one existing unit is made pending and grows
    // instead: 3 units added at the end of a text of 10 turn [9, 10) into [9, 13).
    const uint64_t at = s < old_length ? s : old_length - 1;
    pending.set_range(at, at + 1, true, &part);
    pending.shift_after(part, int64_t(change.new_length));
  }
  if (length) {
    const uint64_t from = std::min(s, length - 1);
    pending.set_range(from, std::min(length, s + std::max<uint64_t>(change.new_length, 1)), true);
  }
}

void TextWrapper::mark(uint32_t index, uint64_t start, uint64_t end, bool pending) {
  if (start < end) m_stages[index].pending.set_range(start, end, pending);
  count_pending();
}

bool TextWrapper::has_pending(const SWrapping& stage) {
  const uint32_t parts = stage.pending.count();
  return parts > 1 || (parts == 1 && stage.pending.state(0));
}

// The stretch comes back whole, not clipped to [from, to), so callers may work on more than they
// asked about. An empty query range still matches a stretch that starts exactly there.
bool TextWrapper::first_pending(const SWrapping& stage, uint64_t from, uint64_t to, SRange1<uint64_t>& out) {
  const Partitioning<uint64_t>& p = stage.pending;
  const uint32_t parts = p.count();
  if (!parts) return false;
  uint32_t part = from <= p.start() ? 0 : p.find_part(from);
  if (part == Partitioning<uint64_t>::kNoPart) part = 0;
  for (; part < parts; ++part) {
    const uint64_t a = p.boundary(part), b = p.boundary(part + 1);
    if (a >= to && !(a == to && from == to)) break;
    if (p.state(part) && a < b && b > from) {
      out = {a, b};
      return true;
    }
  }
  return false;
}

void TextWrapper::count_pending() {
  uint32_t n = 0;
  for (uint32_t s = 0; s < m_count; ++s) n += has_pending(m_stages[s]) ? 1 : 0;
  m_pending_stages = n;
}

bool TextWrapper::break_range(uint32_t index, uint64_t start, uint64_t end, QelRunnableBreaker* breaker) {
  SWrapping& stage = m_stages[index];
  const uint64_t length = text_length();
  std::vector<SRange1<uint64_t>> pieces;
  if (index == 0) {
    pieces.push_back({0, length});
  } else {
    // The lines of the stage before that meet the range.
    const PositionArray::Store<uint64_t>& previous = m_stages[index - 1].breaks;
    // With previous line ends {10, 20, 30} and the range [12, 25), k points at 10 and the pieces
    // are [10, 20) and [20, 30). Whole lines are needed, as each is a separate input for run.
    uint32_t k = previous.find_last_not_above(start);
    uint64_t piece_start = k == PositionArray::kNone ? 0 : previous.item(k);
    for (uint32_t i = k == PositionArray::kNone ? 0 : k + 1; i < previous.count(); ++i) {
      const uint64_t piece_end = previous.item(i);
      if (piece_end > piece_start || piece_end == length) pieces.push_back({piece_start, piece_end});
      piece_start = piece_end;
      if (piece_end >= end) break;
    }
    if (pieces.empty()) pieces.push_back({piece_start, std::max(piece_start, length)});
  }
  SRange1<uint64_t> changed{~uint64_t(0), 0};
  bool stopped = false;
  for (size_t p = 0; p < pieces.size(); ++p) {
    // The breaker is not asked before the first piece, so a call gets at least one piece done. The
    // pieces left after a stop are not marked as done.
    if (p && breaker && !breaker->keep_going()) {
      stopped = true;
      break;
    }
    const SRange1<uint64_t>& piece = pieces[p];
    const uint64_t run_start = index == 0 ? start : piece.start;
    const uint64_t run_end = index == 0 ? end : piece.end;
    const SRange1<uint64_t> done = run(stage, piece.start, piece.end, run_start, run_end);
    changed.start = std::min(changed.start, done.start);
    changed.end = std::max(changed.end, done.end);
    mark(index, done.start, std::max(done.end, std::min(run_end, piece.end)), false);
  }
  if (changed.start == ~uint64_t(0)) return !stopped;
  if (!stopped && index > 0) mark(index, start, end, false);
  if (index + 1 < m_count) {
    // The next stage is called before stopped is looked at: what was re-broken here has to reach
    // it even when this stage did not finish.
    if (index + 1 < m_immediate)
      return break_range(index + 1, changed.start, changed.end, breaker) && !stopped;
    // At least one position is pending there, within the text.
    uint64_t pending_end = std::max(changed.end, changed.start + 1);
    if (length) pending_end = std::min(pending_end, length);
    mark(index + 1, changed.start, pending_end, true);
  }
  return !stopped;
}

// Re-breaks from a restart point up to the input's end, or to a line end that matches a recorded
// one, and swaps the recorded ends of that stretch for the new ones. The stretch answered may
// reach beyond [start, end) on both sides, and the next stage needs it in full.
SRange1<uint64_t> TextWrapper::run(SWrapping& stage, uint64_t input_start, uint64_t input_end, uint64_t start,
                                   uint64_t end) {
  PositionArray::Store<uint64_t>& breaks = stage.breaks;
  // Start at the last line end before the range: the line it begins may
  // have joined the changed one.
  uint64_t from = input_start;
  // Looking below start also steps over a line end exactly at start: with ends {5, 10} and start
  // 10, from becomes 5, so that a unit inserted after a CR can still join its line.
  const uint32_t before = start ? breaks.find_last_not_above(start - 1) : PositionArray::kNone;
  if (before != PositionArray::kNone) from = std::max(from, breaks.item(before));
  QelTextBreaking::Algorithm* algorithm = stage.algorithm.get();
  if (!algorithm || !m_text) {
    // Nothing breaks the input: it stays one line.
    const uint32_t first = input_start == 0 ? 0 : breaks.find_last_not_above(input_start) + 1;
    const uint32_t last = std::max(first, breaks.find_last_not_above(input_end) + 1);
    breaks.remove(first, last - first);
    breaks.insert_at(first, input_end);
    return {input_start, input_end};
  }
  ++stage.runs;
  uint64_t position = from;
  bool restarted = false;
  if (stage.restart_states) {
    uint64_t restart = 0;
    Qel::StreamRestartState state;
    stage.restart_states->get_restart_state(0, from, restart, state);
    if (restart >= input_start && restart <= from) {
      if (!algorithm->restart_with_state(restart, state)) algorithm->reset(restart);
      position = restart;
      restarted = true;
    }
  }
  if (!restarted) {
    algorithm->reset(input_start);
    position = input_start;
  }
  const uint64_t run_start = position;
  uint64_t limit = kNoLimit;
  if (!algorithm->algorithm_query(kLookAheadQuery, &limit)) limit = kNoLimit;
  // Capped at all ones instead of wrapping round. With end 100 and a limit of 1, a recorded line
  // end can stop the run from 101 on; without a limit the run goes to the input's end.
  const uint64_t resync_from = limit == kNoLimit ? ~uint64_t(0) : (end > ~uint64_t(0) - limit ? ~uint64_t(0) : end + limit);
  if (m_folded_ranges) (void)algorithm->algorithm_query(kRangesQuery, const_cast<void*>(static_cast<const void*>(m_folded_ranges)));

  std::vector<uint64_t> ends;
  uint64_t reached = run_start;  // the stretch re-broken so far ends here
  bool resynchronised = false;
  bool finished = false;
  while (!finished) {
    // Feed the next piece, or end the text at the input's end.
    if (position < input_end) {
      const QelDescStr piece = m_text->read_range(position, std::min(kFeedUnits, input_end - position));
      const uint64_t units = uint64_t(piece.length());
      if (units == 0) {
        // A gap (a folded block): the line ends before it, the block is a
        // line of its own, and breaking goes on after it.
        uint64_t next = m_text->next_block_position(position);
        // An answer that does not move forward, or lies past the input, is replaced by the input's
        // end, so that the loop gets on with every gap.
        if (next == QelTextEnumerator::npos || next <= position || next > input_end) next = input_end;
        algorithm->end_of_text();
        for (;;) {
          uint64_t s = 0, e = 0;
          uint8_t type = 0;
          const int32_t code = algorithm->get_next_item(s, e, type);
          if (code != QelTextBreaking::kItem) break;
          if (e > run_start) ends.push_back(e);
        }
        ends.push_back(next);
        algorithm->reset(next);
        position = next;
        reached = next;
        continue;
      }
      algorithm->feed(piece);
      position += units;
    } else {
      algorithm->end_of_text();
    }
    for (;;) {
      uint64_t s = 0, e = 0;
      uint8_t type = 0;
      const int32_t code = algorithm->get_next_item(s, e, type);
      if (code == QelTextBreaking::kItem) {
        if (e <= run_start) continue;
        ends.push_back(e);
        reached = e;
        ++stage.line_ends;
        if (e >= resync_from && e < input_end) {
          const uint32_t k = breaks.find_last_not_above(e);
          if (k != PositionArray::kNone && breaks.item(k) == e) {
            resynchronised = true;
            finished = true;
            break;
          }
        }
        continue;
      }
      // Once the text has ended, a request for more finishes the run too; otherwise the outer loop
      // would go round for ever.
      if (code == QelTextBreaking::kNeedMore && position < input_end) break;
      finished = true;  // exhausted, an error (1000 or more), or no more text
      break;
    }
  }
  if (!resynchronised) reached = input_end;
  // The collected line ends replace those of (run_start, reached]; the end
  // of the input stays the last one.
  const uint32_t first = run_start == 0 && input_start == 0 ? 0 : breaks.find_last_not_above(run_start) + 1;
  uint32_t last = breaks.find_last_not_above(reached) + 1;
  if (last < first) last = first;
  while (!ends.empty() && ends.back() > reached) ends.pop_back();
  if (!resynchronised && (ends.empty() || ends.back() != input_end)) ends.push_back(input_end);
  breaks.remove(first, last - first);
  for (size_t i = 0; i < ends.size(); ++i) breaks.insert_at(first + uint32_t(i), ends[i]);
  return {run_start, reached};
}

// Sweeps the lazy stages upwards, as finishing one can make the next one pending, and repeats
// until nothing moves. The breaker can stop it between stretches or pieces; the remaining work
// stays pending for the next call.
bool TextWrapper::process_pending(QelRunnableBreaker* breaker) {
  while (m_pending_stages) {
    bool progressed = false;
    for (uint32_t s = m_immediate; s < m_count; ++s) {
      SRange1<uint64_t> stretch;
      while (first_pending(m_stages[s], 0, ~uint64_t(0), stretch)) {
        if (breaker && !breaker->keep_going()) return false;
        if (!break_range(s, stretch.start, stretch.end, breaker)) return false;
        // Clearing the whole stretch, whatever the run reported, lets first_pending move on and
        // the loop come to an end.
        mark(s, stretch.start, stretch.end, false);
        progressed = true;
      }
    }
    if (!progressed) break;  // the pending stages are immediate ones
  }
  return m_pending_stages == 0;
}

void TextWrapper::process_pending_in(const SRange1<uint64_t>& range) {
  for (uint32_t s = m_immediate; s < m_count; ++s) {
    SRange1<uint64_t> stretch;
    // An empty range is widened to one position. Lower stages come first, so a later stage reads
    // lines that are already up to date here.
    while (first_pending(m_stages[s], range.start, std::max(range.end, range.start + 1), stretch)) {
      break_range(s, stretch.start, stretch.end, nullptr);
      mark(s, stretch.start, stretch.end, false);
    }
  }
}

}  // namespace Qel::Text
