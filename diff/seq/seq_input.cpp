/*
 * Supplies shared pieces for comparing inputs: the range of a shifted coordinate space, counts of
 * equal units forward and backward from a pair of positions, and the set-up of a rolling hash
 * window. The counts run on two text cursors and are cut down to whole items of the input they are
 * called on.
 */
#include "diff/seq/seq_input.h"

#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

void ShiftedCoordinateSpace::covered_range(uint64_t out[4]) const {
  out[0] = shift_;
  out[1] = 0;
  // Tests by subtraction because shift_ + length_ could wrap. A length of kNoPosition with shift
  // 100 stays kNoPosition.
  out[2] = length_ > kNoPosition - shift_ ? kNoPosition : shift_ + length_;
  out[3] = length_;
}


namespace {

// The result of a count: its code, or the count rounded down to whole
// items of `width` positions.
void finish_count(int32_t& result, int32_t code, uint64_t n, uint32_t width, uint64_t& count) {
  // On failure the caller's count is left as it was, so the result has to be checked first.
  if (code >= QEL_ERR_FIRST) {
    result = code;
    return;
  }
  // With width 2, 7 equal units count as 6, so half an item never matches. Widths 0 and 1 skip the
  // modulo.
  count = width > 1 ? n - n % width : n;
}

// The progress receiver as the text functions' sink (none: no reports).
struct ProgressSink {
  IProgressW* target;
  void operator()(uint64_t value) const { target->set_position(value); }
};

// The sink's call operator dereferences target unchecked, so a null target must become an empty
// reference here.
QelProgressRef sink_ref(ProgressSink& sink) { return sink.target ? QelProgressRef(sink) : QelProgressRef(); }

}  // namespace

void Input::count_equal_forward(int32_t& result, TextPieceCursor& context0, Input& input1,
                                TextPieceCursor& context1, uint64_t start0, uint64_t start1, uint64_t& count,
                                IProgressW* progress, QelRunnableBreaker* breaker,
                                const QelUnitPositionPair* limits) {
  static_cast<void>(input1);
  result = QEL_OK;
  uint64_t n = 0;
  ProgressSink sink{progress};
  const int32_t code =
      qel_count_equal_units_forward(context0, context1, {start0, start1}, limits, sink_ref(sink), breaker, n);
  finish_count(result, code, n, item_width(), count);
}

void Input::count_equal_backward(int32_t& result, TextPieceCursor& context0, Input& input1,
                                 TextPieceCursor& context1, uint64_t end0, uint64_t end1, uint64_t& count,
                                 IProgressW* progress, QelRunnableBreaker* breaker,
                                 const QelUnitPositionPair* limits) {
  // The second text is reached through context1 alone. Rounding drops the units farthest from the
  // end positions.
  static_cast<void>(input1);
  result = QEL_OK;
  uint64_t n = 0;
  ProgressSink sink{progress};
  const int32_t code =
      qel_count_equal_units_backward(context0, context1, {end0, end1}, limits, sink_ref(sink), breaker, n);
  finish_count(result, code, n, item_width(), count);
}

void RollingBlockHash::set_window_length(uint32_t n) {
  window_length = n;
  multiplier = kMultiplier;
  window_power = 1;
  uint32_t factor = multiplier;
  // Raises the multiplier to n - 1 by repeated squaring, with factor wrapping at 32 bits. For n =
  // 6, e runs 5, 2, 1 and the power collects m and m^4, giving m^5. Lengths 0 and 1 leave it at 1.
  for (uint32_t e = n ? n - 1 : 0; e; e >>= 1) {
    if (e & 1) window_power *= factor;
    factor *= factor;
  }
}

}  // namespace Qel::Differentiation::Seq
