/*
 * Compares two inputs item by item at equal offsets and has the differences between them made into
 * changes. The matching loop passes equal runs to a reporter, which hands them to the match space
 * with the part of the zone still open and keeps the returned record as the new open part. A final
 * flush turns what is left into a change; the error returns skip it.
 */
#include "diff/seq/seq_algorithm.h"

#include <algorithm>

#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

wxIMPLEMENT_DYNAMIC_CLASS(PositionalMatchDiffAlgorithm::SParameters, AlgorithmSpecificInfo);

// --- EqualZoneReporter ----------------------------------------------------------

uint32_t EqualZoneReporter::report(const SRange2& equal) {
  SComparedZone records[2] = {state_, state_};
  // An index of -1 marks a record as empty: if the match space leaves the requested one unfilled,
  // nothing stays open and flush does nothing.
  records[0].index = records[1].index = -1;
  SComparedZone* first = flag_ ? nullptr : &records[0];
  SComparedZone* second = flag_ ? &records[1] : nullptr;
  const uint32_t stored =
      match_space_->report_equal_zone(state_, equal, flag_, static_cast<uint8_t>(!flag_), first, second,
                                      *result_space_);
  state_ = flag_ ? records[1] : records[0];
  return stored;
}

void EqualZoneReporter::flush() {
  if (state_.index == -1) return;
  // An empty equal range at the open part's begin leaves all of that part to the change; no record
  // is requested, since nothing stays open.
  const SRange2 at_begin{{{state_.begin[0], state_.begin[1]}}, {{state_.begin[0], state_.begin[1]}}};
  static_cast<void>(match_space_->report_equal_zone(state_, at_begin, 1, 1, nullptr, nullptr, *result_space_));
  state_.index = -1;
}

// --- PositionalMatchDiffAlgorithm -------------------------------------------------

void PositionalMatchDiffAlgorithm::set_parameters(AlgorithmSpecificInfo* parameters) {
  const auto* p = dynamic_cast<const SParameters*>(parameters);
  if (!p)
    throw QelError(QEL_ERR_INCONSISTENT,
                   u"PositionalMatchDiffAlgorithm::set_parameters expects PositionalMatchDiffAlgorithm::SParameters");
  parameters_.Ref(*p);
  parameters_.minimal_match = p->minimal_match;
  parameters_.max_changes = p->max_changes;
}

namespace {

int32_t fail(int32_t* result, int32_t code) {
  QelError::clear_thread_description();
  *result = code;
  return code;
}

}  // namespace

int32_t* PositionalMatchDiffAlgorithm::run(int32_t* result, Input* const inputs[2], const SComparedZone& zone,
                                           IMatchSpace& match_space, IResultSpace& result_space,
                                           IProgressW* progress, QelRunnableBreaker* breaker) {
  EqualZoneReporter reporter(1, match_space, result_space, zone);
  QelTextEnumerator::Ptr texts[2] = {inputs[0]->get_text(), inputs[1]->get_text()};
  if (!texts[0] || !texts[1]) {
    fail(result, QEL_ERR_INCONSISTENT);
    return result;
  }
  QelTextEnumerator::Ptr aligned[2] = {texts[0]->get_aligned(), texts[1]->get_aligned()};
  TextPieceCursor cursors[2] = {TextPieceCursor(aligned[0].get(), 4), TextPieceCursor(aligned[1].get(), 4)};
  const uint32_t width = inputs[0]->item_width();
  if (width != inputs[1]->item_width() || width == 0) {
    fail(result, QEL_ERR_INCONSISTENT);
    return result;
  }
  const uint64_t b0 = zone.begin[0], b1 = zone.begin[1];
  const uint64_t len0 = zone.end[0] > b0 ? zone.end[0] - b0 : 0;
  const uint64_t len1 = zone.end[1] > b1 ? zone.end[1] - b1 : 0;
  // A trailing partial item is left out: lengths 10 and 7 with width 2 give 3 items.
  const uint64_t n = std::min(len0, len1) / width;
  const QelUnitPositionPair limits{zone.end[0], zone.end[1]};
  uint64_t k = 0;
  uint32_t polls = 0;
  while (k < n) {
    int32_t code = QEL_OK;
    uint64_t equal = 0;
    inputs[0]->count_equal_forward(code, cursors[0], *inputs[1], cursors[1], b0 + k * width, b1 + k * width, equal,
                                   nullptr, breaker, &limits);
    if (code >= QEL_ERR_FIRST) {
      *result = code;
      return result;
    }
    const uint64_t m = std::min<uint64_t>(equal / width, n - k);
    // A shorter run is not reported, so it stays in the open part and ends up inside a change. The
    // test for 0 keeps empty runs out when the minimum is 0.
    if (m >= parameters_.minimal_match && m > 0) {
      const SRange2 run{{{b0 + k * width, b1 + k * width}}, {{b0 + (k + m) * width, b1 + (k + m) * width}}};
      const uint32_t stored = reporter.report(run);
      if (stored == 0) {
        fail(result, QEL_ERR_CANCELED);
        return result;
      }
      // Flush still follows, so the rest of the zone is reported as changed.
      if (stored >= parameters_.max_changes) break;
    }
    k += m;
    if (polls == kPollInterval) {
      polls = 0;
      if (breaker && !breaker->keep_going()) {
        fail(result, QEL_ERR_CANCELED);
        return result;
      }
    }
    // The item after the run differs or lies past the end, so it is not compared again: a run of 3
    // from item 0 continues at item 4.
    k += 1;
    polls += 1;
  }
  reporter.flush();
  if (progress) progress->set_position(len0 + len1);
  *result = QEL_OK;
  return result;
}

}  // namespace Qel::Differentiation::Seq
