/*
 * Adjusts the changed flags of two inputs in place once a comparison has set them. Both passes
 * walk the sides in step: unchanged items pair one to one, so the two indexes drift apart only
 * inside changed runs. The mover shifts a run upward without altering its length, using the
 * equivalence numbers to tell whether a shift is valid and the item texts to pick where to stop.
 * The joiner sets flags on both sides of a short gap and clears none.
 */
#include "diff/text/qel_lcs_movers.h"

#include <algorithm>

#include "diff/text/qel_lcs_input.h"
#include "foundation/text/qel_text_array.h"

namespace {

// The space class of the character table: space, tab, no-break space.
inline bool is_space_class(uint32_t c) { return c == 32 || c == 9 || c == 0xA0; }

}  // namespace

void QelLCSTextArrayChangeMover::set_terminators(const std::vector<STerminatorText>* terminators,
                                                 bool keep_trailing_spaces) {
  m_terminators.clear();
  m_maximum = INT32_MIN;
  if (terminators) {
    for (const STerminatorText& entry : *terminators) {
      int64_t units = 0;
      const uint32_t c = entry.text.is_empty() ? 0 : entry.text.get_code_point(0, &units);
      m_terminators.push_back({c, entry.value});
      // The highest value is kept aside so that move_changes can end its search at the first
      // terminator that has it.
      m_maximum = std::max(m_maximum, entry.value);
    }
  }
  m_keep_trailing_spaces = keep_trailing_spaces;
}

void QelLCSTextArrayChangeMover::move_changes(QelLCSDiff::Input& input0, QelLCSDiff::Input& input1,
                                              uint8_t* changed0, uint8_t* changed1, const uint32_t* equivs0,
                                              const uint32_t* equivs1) {
  if (m_terminators.empty()) return;
  QelLCSTextArrayInput* inputs[2] = {dynamic_cast<QelLCSTextArrayInput*>(&input0),
                                     dynamic_cast<QelLCSTextArrayInput*>(&input1)};
  uint32_t counts[2] = {0, 0};
  input0.get_count(counts[0]);
  input1.get_count(counts[1]);
  uint8_t* changed[2] = {changed0, changed1};
  const uint32_t* equivs[2] = {equivs0, equivs1};
  // Per terminator: the item where it was last met in this change, or -1.
  std::vector<int64_t> remembered(m_terminators.size());
  uint32_t i0 = 0, i1 = 0;
  while (i0 < counts[0] || i1 < counts[1]) {
    if (!((i0 < counts[0] && changed0[i0]) || (i1 < counts[1] && changed1[i1]))) {
      ++i0;
      ++i1;
      continue;
    }
    const uint32_t s0 = i0, s1 = i1;
    while (i0 < counts[0] && changed0[i0]) ++i0;
    while (i1 < counts[1] && changed1[i1]) ++i1;
    const int side = i0 > s0 ? 0 : 1;
    QelLCSTextArrayInput* input = inputs[side];
    if (!input) continue;
    uint8_t* const flags = changed[side];
    const uint32_t* const eq = equivs[side];
    const int64_t start = side == 0 ? s0 : s1;
    const int64_t end = side == 0 ? i0 : i1;
    int64_t s = start, e = end;
    std::fill(remembered.begin(), remembered.end(), -1);
    int64_t stop_item = -1;
    // The run may move up by one only while the item above it equals its last item, since one
    // joins at the top as the other drops out at the bottom. [s, e) is a trial position; no flag
    // changes until a boundary is known.
    while (s > 0 && eq[s - 1] == eq[e - 1] && stop_item < 0) {
      --s;
      --e;
      QelDescStr text = input->item_text(uint32_t(s));
      if (!m_keep_trailing_spaces) text.trim_spaces(false, true);
      const int64_t length = text.length();
      for (int64_t k = 0; k < length && stop_item < 0;) {
        int64_t units = 0;
        const uint32_t c = text.get_code_point(k, &units);
        // Stepping by at least one unit keeps the scan moving when no units are reported.
        k += units > 0 ? units : 1;
        for (size_t t = 0; t < m_terminators.size(); ++t) {
          if (m_terminators[t].code_point != c) continue;
          // The search goes upward, so a later hit overwrites an earlier one with a smaller index.
          remembered[t] = s;
          if (m_terminators[t].value == m_maximum) {
            stop_item = s;
            break;
          }
        }
      }
    }
    int64_t boundary = stop_item;
    // Without a top-valued terminator the highest value met wins, and on a tie the item nearest
    // the run.
    if (boundary < 0) {
      int32_t best_value = INT32_MIN;
      for (size_t t = 0; t < m_terminators.size(); ++t) {
        if (remembered[t] < 0) continue;
        if (boundary < 0 || m_terminators[t].value > best_value ||
            (m_terminators[t].value == best_value && remembered[t] > boundary)) {
          best_value = m_terminators[t].value;
          boundary = remembered[t];
        }
      }
    }
    if (boundary < 0) continue;
    // Slide the run up, one item at a time, to start after the boundary.
    int64_t run_start = start, run_end = end;
    // With the run at items 5 to 7 and the boundary at 3, item 4 is set and item 7 cleared,
    // leaving 4 to 6.
    while (run_start > boundary + 1) {
      flags[--run_start] = 1;
      flags[--run_end] = 0;
    }
  }
}

void QelLCSTextArrayChangeJoiner::join_changes(QelLCSDiff::Input& input0, QelLCSDiff::Input& input1,
                                               uint8_t* changed0, uint8_t* changed1) {
  if (m_join_if_nb_less < 1) return;
  QelLCSTextArrayInput* side0 = dynamic_cast<QelLCSTextArrayInput*>(&input0);
  if (!side0 || !side0->get_text_array()) return;
  const QelTextArray& array = *side0->get_text_array();
  uint32_t n0 = 0, n1 = 0;
  input0.get_count(n0);
  input1.get_count(n1);
  QelTextArray::UsageCtxt context;
  uint32_t p = 0, i0 = 0, i1 = 0;
  while (i0 < n0 || i1 < n1) {
    if (!((i0 < n0 && changed0[i0]) || (i1 < n1 && changed1[i1]))) {
      ++i0;
      ++i1;
      continue;
    }
    // p is the end of the previous change on side 0. It starts at 0, so the text before the first
    // change counts as a gap too; the text after the last change is never tested.
    if (p < i0 && i1 >= i0 - p) {
      // The gap's characters outside the space class, up to the threshold.
      int32_t count = 0;
      if (side0->is_raw()) {
        for (uint32_t k = p; k < i0 && count < m_join_if_nb_less; ++k) {
          int64_t units = 0;
          if (!is_space_class(side0->item_text(k).get_code_point(0, &units))) ++count;
        }
      } else {
        uint32_t from = 0, to = 0;
        array.get_token_starts(context, p, i0, &from, &to);
        for (QelTextArray::TextIterator it(array, from, to); !it.at_end() && count < m_join_if_nb_less; ++it)
          if (!is_space_class(*it)) ++count;
      }
      // With a threshold of 3, a gap holding "a b" has 2 counted characters and is joined, while
      // "abc" is not.
      if (count < m_join_if_nb_less) {
        const uint32_t gap = i0 - p;
        for (uint32_t k = p; k < i0; ++k) changed0[k] = 1;
        for (uint32_t k = i1 - gap; k < i1; ++k) changed1[k] = 1;
      }
    }
    while (i0 < n0 && changed0[i0]) ++i0;
    while (i1 < n1 && changed1[i1]) ++i1;
    p = i0;
  }
}
