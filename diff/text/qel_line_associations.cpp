// Line associations inside a changed block: lines of the two sides that
// share most of their text outside the inline changes are paired, and the
// block splits into the changes that remain around the pairs.
#include <algorithm>
#include <new>
#include <vector>

#include "diff/text/qel_text_diff_merge.h"
#include "foundation/core/qel_error.h"

namespace {

using SChange = QelLCSDiff::SChange;

// Both line numbers count from the start of the span. The amount is the common text found between
// the two lines, in characters, without the spaces around each fragment.
struct SAssoc {
  int32_t line_a;
  int32_t line_b;
  uint32_t amount;
};

// One side's walk over the lines of the span; offsets count from the start
// of the span's first line.
struct Walker {
  const QelTextArray* text = nullptr;
  QelTextArray::UsageCtxt* cache = nullptr;
  int32_t first_line = 0;  // absolute line of the span's start
  int32_t count = 0;       // lines in the span
  uint32_t origin = 0;     // position of the span's first line
  int32_t line = 0;        // relative
  int64_t line_start = 0;
  int64_t content_end = 0;
  int64_t content_length = 0;
  int64_t position = 0;

  bool inside() const { return line < count; }
  // Moves to a line of the span and measures it without its line break. The position only moves
  // forward: a change may already have carried it into this line, and going back would count
  // changed text as common.
  void place(int32_t relative) {
    line = relative;
    if (!inside()) {
      uint32_t end = 0, unused = 0;
      text->get_token(*cache, uint32_t(first_line + count), &end, &unused);
      line_start = content_end = int64_t(end) - origin;
      content_length = 0;
      position = std::max(position, line_start);
      return;
    }
    uint32_t start = 0, end = 0;
    text->get_token(*cache, uint32_t(first_line + line), &start, &end);
    QelDescStr content = text->get_text(start, end);
    content.trim_eol();
    line_start = int64_t(start) - origin;
    content_length = content.length();
    content_end = line_start + content_length;
    position = std::max(position, line_start);
  }
  void next_line() { place(line + 1); }
};

}  // namespace

// Walks both sides from one inline change to the next, adding up the common text of the current
// two lines. Whenever one side leaves its line, close_pair judges the pair. Flags still set at the
// end become line changes, appended to `out` without clearing it.
void QelTextDiffMerge::SMultiLevelLCSMergeContext::build_line_associations(const SInlineChanges& block,
                                                                           const QelTextArray& text_a,
                                                                           QelTextArray::UsageCtxt& cache_a,
                                                                           const QelTextArray& text_b,
                                                                           QelTextArray::UsageCtxt& cache_b,
                                                                           QelLCSDiff::ChangeList& out) {
  const int32_t count_a = std::max(0, block.span.deleted);
  const int32_t count_b = std::max(0, block.span.inserted);
  std::vector<uint8_t> changed_a, changed_b;
  std::vector<SAssoc> candidates;
  try {
    // Every line starts changed; a clear sentinel stands on either end.
    changed_a.assign(size_t(count_a) + 2, 1);
    changed_b.assign(size_t(count_b) + 2, 1);
    changed_a.front() = changed_a.back() = 0;
    changed_b.front() = changed_b.back() = 0;
    // A pair is pushed only while both walkers are inside, and a step to a new line follows each
    // push but the last. So at most count_a + count_b - 1 are kept, and push_back never allocates
    // outside this try.
    candidates.reserve(size_t(count_a) + size_t(count_b));
  } catch (const std::bad_alloc&) {
    throw QelError(QEL_ERR_NO_MEMORY, u"in SMultiLevelLCSMergeContext::build_line_associations");
  }
  Walker walkers[2];
  const QelTextArray* texts[2] = {&text_a, &text_b};
  QelTextArray::UsageCtxt* caches[2] = {&cache_a, &cache_b};
  const int32_t firsts[2] = {block.span.line0, block.span.line1};
  const int32_t counts[2] = {count_a, count_b};
  for (int s = 0; s < 2; ++s) {
    Walker& w = walkers[s];
    w.text = texts[s];
    w.cache = caches[s];
    w.first_line = firsts[s];
    w.count = counts[s];
    uint32_t start = 0, end = 0;
    texts[s]->get_token(*caches[s], uint32_t(firsts[s]), &start, &end);
    // place() subtracts the origin, so it has to be set first.
    w.origin = start;
    w.place(0);
  }
  uint32_t amount = 0;
  // The amount is reset in every case, so when both sides leave their lines together the second
  // call does nothing.
  auto close_pair = [&] {
    const Walker& a = walkers[0];
    const Walker& b = walkers[1];
    if (amount > 0 && a.inside() && b.inside()) {
      // More than half of both lines pairs them at once: of 9 characters the half is 4, so 5 will
      // do; of 10 it takes 6. Weaker pairs wait as candidates.
      if (amount > uint32_t(a.content_length / 2) && amount > uint32_t(b.content_length / 2)) {
        changed_a[size_t(a.line) + 1] = 0;
        changed_b[size_t(b.line) + 1] = 0;
      } else {
        candidates.push_back({a.line, b.line, amount});
      }
    }
    amount = 0;
  };
  const uint32_t n = block.changes.count();
  // The extra round at v == n has no change to stop at. It measures the tail of the current lines,
  // which the close_pair after the loop then judges.
  for (uint32_t v = 0; v <= n; ++v) {
    const SChange* change = v < n ? block.changes.get(v) : nullptr;
    const int64_t change_start[2] = {change ? change->line0 : INT64_MAX, change ? change->line1 : INT64_MAX};
    for (;;) {
      for (int s = 0; s < 2; ++s) {
        Walker& w = walkers[s];
        const int64_t target = std::min(change_start[s], w.content_end);
        if (target > w.position) {
          if (s == 0) {
            QelDescStr common = text_a.get_text(uint32_t(w.origin + w.position), uint32_t(w.origin + target));
            common.trim_spaces(true, true);
            amount += uint32_t(common.length());
          }
          w.position = target;
        }
      }
      bool moved = false;
      if (change) {
        for (int s = 0; s < 2; ++s) {
          Walker& w = walkers[s];
          // The next change lies beyond this line, so the walker steps on and the round repeats. A
          // change starting right at the content's end still belongs to the line.
          if (w.inside() && w.content_end < change_start[s]) {
            close_pair();
            w.next_line();
            moved = true;
          }
        }
      }
      if (!moved) break;
    }
    if (!change) break;
    const int64_t change_end[2] = {int64_t(change->line0) + change->deleted,
                                   int64_t(change->line1) + change->inserted};
    for (int s = 0; s < 2; ++s) {
      Walker& w = walkers[s];
      // A change that reaches the content's end leaves no common text after it, so the pair is
      // judged here; a change over several lines takes several turns.
      while (w.inside() && change_end[s] >= w.content_end) {
        close_pair();
        w.next_line();
      }
      w.position = std::max(w.position, change_end[s]);
    }
  }
  close_pair();
  // The largest amount goes first and ties go to later lines: of (1,2) and (2,2) with equal
  // amounts, (2,2) has the higher low number and wins.
  std::sort(candidates.begin(), candidates.end(), [](const SAssoc& x, const SAssoc& y) {
    if (x.amount != y.amount) return x.amount > y.amount;
    const int32_t x_low = std::min(x.line_a, x.line_b), y_low = std::min(y.line_a, y.line_b);
    if (x_low != y_low) return x_low > y_low;
    return std::max(x.line_a, x.line_b) > std::max(y.line_a, y.line_b);
  });
  for (const SAssoc& c : candidates) {
    uint8_t& fa = changed_a[size_t(c.line_a) + 1];
    uint8_t& fb = changed_b[size_t(c.line_b) + 1];
    // Both lines must still be free: once (0,1) with 6 characters is taken, (0,0) with 4 is
    // dropped.
    if (fa && fb) fa = fb = 0;
  }
  QelLCSDiff::ChangeList remaining;
  // The pointers skip the front sentinel, so index -1 and the index after the last line can be
  // read and are clear.
  QelLCSDiff::build_edit_script(changed_a.data() + 1, changed_b.data() + 1, uint32_t(count_a), uint32_t(count_b),
                                remaining, true);
  for (uint32_t k = 0; k < remaining.count(); ++k) {
    SChange c = *remaining.get(k);
    c.line0 += block.span.line0;
    c.line1 += block.span.line1;
    SChange* slot = out.append_new();
    if (!slot) throw QelError(QEL_ERR_NO_MEMORY, u"in SMultiLevelLCSMergeContext::build_line_associations");
    *slot = c;
  }
}

void split_changes_by_line_associations(QelLCSDiff::ChangeList& out, const QelLCSDiff::ChangeList& line_changes,
                                        const QelTextDiffMerge::InlineChangesList& inline_changes,
                                        const QelTextArray& text_a, const QelTextArray& text_b,
                                        QelTextArray::UsageCtxt& cache_a, QelTextArray::UsageCtxt& cache_b) {
  // Cleared before line_changes is read, so the two must be different lists.
  out.release_blocks();
  uint32_t cursor = 0;
  for (uint32_t j = 0; j < line_changes.count(); ++j) {
    // The cursor never goes back, so the records must come in rising order of line_change.
    while (cursor < inline_changes.count() && inline_changes.get(cursor)->line_change >= 0 &&
           uint32_t(inline_changes.get(cursor)->line_change) < j)
      ++cursor;
    bool detailed = false;
    while (cursor < inline_changes.count() && inline_changes.get(cursor)->line_change == int32_t(j)) {
      QelTextDiffMerge::SMultiLevelLCSMergeContext::build_line_associations(*inline_changes.get(cursor), text_a,
                                                                            cache_a, text_b, cache_b, out);
      detailed = true;
      ++cursor;
    }
    if (detailed) continue;
    QelLCSDiff::SChange* slot = out.append_new();
    if (!slot) throw QelError(QEL_ERR_NO_MEMORY, u"in split_changes_by_line_associations");
    *slot = *line_changes.get(j);
  }
}
