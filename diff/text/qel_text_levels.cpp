// The multi-level comparison: lines, then words inside changed blocks of
// lines, then characters inside changed blocks of words, depth first, with
// the lower-level changes gathered into inline change records; and the test
// of changes that only touch ignorable text.
#include <memory>
#include <vector>

#include "diff/text/qel_text_diff_merge.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_translate.h"
#include "foundation/text/qel_regex.h"
#include "foundation/text/qel_text_enumerator.h"

namespace {

using SChange = QelLCSDiff::SChange;
using SInlineChanges = QelTextDiffMerge::SInlineChanges;

[[noreturn]] void fail_append(const char16_t* where) { throw QelError(QEL_ERR_NO_MEMORY, QelDescStr(where)); }

void append_change(QelLCSDiff::ChangeList& list, const SChange& change, const char16_t* where) {
  SChange* slot = list.append_new();
  if (!slot) fail_append(where);
  *slot = change;
}

// One level being refined: the texts it compares (its own or its
// parent's), where they stand in the whole texts, and its changes.
struct Frame {
  int32_t level = -1;  // -1: the root
  int64_t base[2] = {0, 0};
  QelTextArray own[2];
  QelTextArray* texts[2] = {nullptr, nullptr};
  QelLCSTextArrayInput inputs[2];
  QelLCSDiff::ChangeList changes;
  uint32_t current = 0;
  uint32_t flushed = 0;
};

// Start and end positions of count tokens from first.
void token_range(const QelTextArray& text, QelTextArray::UsageCtxt& context, uint32_t first, uint32_t count,
                 uint32_t& start, uint32_t& end) {
  text.get_token_starts(context, first, first + count, &start, &end);
}

// The line holding an absolute position and the offset from its start.
void line_of(const QelTextArray& text, QelTextArray::UsageCtxt& context, int64_t position, int32_t& line,
             int32_t& offset) {
  uint32_t in_line = 0;
  line = int32_t(text.find_token(context, uint32_t(position), &in_line));
  offset = int32_t(in_line);
}

}  // namespace

struct SQelIgnoreSearchState::Cursor {
  QelTextEnumerator::Ptr aligned;
  std::unique_ptr<TextPieceCursor> cursor;
};

SQelIgnoreSearchState::SQelIgnoreSearchState() = default;
SQelIgnoreSearchState::~SQelIgnoreSearchState() = default;

bool is_change_ignorable(const QelLineFilterSettings& filters_a, const QelLineFilterSettings& filters_b,
                         const QelLCSDiff::SChange& change, const QelTextArray& text_a, const QelTextArray& text_b,
                         SQelIgnoreSearchState& state_a, SQelIgnoreSearchState& state_b) {
  if (filters_a.nothing_ignorable && filters_b.nothing_ignorable) return false;
  struct Side {
    const QelLineFilterSettings& filters;
    const QelTextArray& text;
    SQelIgnoreSearchState& state;
    int32_t first;
    int32_t count;
  };
  const Side sides[2] = {{filters_a, text_a, state_a, change.line0, change.deleted},
                         {filters_b, text_b, state_b, change.line1, change.inserted}};
  for (const Side& side : sides) {
    if (side.count <= 0) continue;
    if (side.filters.nothing_ignorable) return false;
    SQelIgnoreSearchState& state = side.state;
    QelTextArray::UsageCtxt context;
    uint32_t start = 0, end = 0;
    token_range(side.text, context, uint32_t(side.first), uint32_t(side.count), start, end);
    if (!state.text_read) {
      state.text_read = true;
      state.text = side.text.get_whole_text();
      state.cursor = std::make_unique<SQelIgnoreSearchState::Cursor>();
      QelTextEnumerator::Ptr enumerator(new QelDescStrTextEnumerator(state.text));
      state.cursor->aligned = enumerator->get_aligned();
      state.cursor->cursor = std::make_unique<TextPieceCursor>(state.cursor->aligned.get(), 4);
    }
    TextPieceCursor& cursor = *state.cursor->cursor;
    const int64_t length = int64_t(cursor.length());
    while (!state.exhausted && state.position <= int64_t(start) && state.position <= length) {
      Qel::RegularExpression::Results results;
      const uint32_t flags = state.position > 0 ? Qel::RegularExpression::prev_avail : 0;
      bool found = false;
      try {
        found = side.filters.ignorable_expression.search_enumerator(cursor.at(uint64_t(state.position)),
                                                                    cursor.at(uint64_t(length)), &results, flags);
      } catch (const QelError&) {
        found = false;
      }
      if (!found || results.count() == 0) {
        state.match_start = 0;
        state.match_length = 0;
        state.exhausted = true;
        break;
      }
      const Qel::RegularExpression::Range& whole = *results.item(0);
      state.match_start = int64_t(whole.start);
      state.match_length = whole.count == UINT64_MAX ? 0 : int64_t(whole.count);
      state.position = std::max(state.match_start + state.match_length, state.match_start + 1);
    }
    const bool inside = end > start && state.match_length > 0 && state.match_start <= int64_t(start) &&
                        int64_t(end) <= state.match_start + state.match_length;
    if (!inside) return false;
  }
  return true;
}

namespace {

// A lower-level change in absolute character positions, joined to the last
// record when it reaches the record's lines, else a new record.
void append_inline_change(const SChange& c, const Frame& frame, const QelTextArray* const* roots,
                          int32_t line_change, QelTextDiffMerge::InlineChangesList& list) {
  static constexpr char16_t kWhere[] = u"in QelTextDiffMerge::append_inline_change";
  int32_t start_line[2], start_offset[2], end_line[2], end_offset[2];
  int64_t length[2];
  const int32_t firsts[2] = {c.line0, c.line1};
  const int32_t counts[2] = {c.deleted, c.inserted};
  for (int s = 0; s < 2; ++s) {
    QelTextArray::UsageCtxt context, root_context;
    uint32_t start = 0, end = 0;
    token_range(*frame.texts[s], context, uint32_t(firsts[s]), uint32_t(counts[s]), start, end);
    length[s] = int64_t(end) - start;
    line_of(*roots[s], root_context, frame.base[s] + start, start_line[s], start_offset[s]);
    line_of(*roots[s], root_context, frame.base[s] + end, end_line[s], end_offset[s]);
  }
  const int32_t extra = (end_offset[0] != 0 || end_offset[1] != 0) ? 1 : 0;
  SChange span;
  span.line0 = start_line[0];
  span.line1 = start_line[1];
  span.deleted = end_line[0] - start_line[0] + extra;
  span.inserted = end_line[1] - start_line[1] + extra;
  SChange change;
  change.deleted = int32_t(length[0]);
  change.inserted = int32_t(length[1]);
  change.line0 = start_offset[0];
  change.line1 = start_offset[1];
  if (list.count() > 0) {
    SInlineChanges& last = *list.item(list.count() - 1);
    if (last.span.line0 + last.span.deleted >= span.line0 || last.span.line1 + last.span.inserted >= span.line1) {
      // Offsets count from the record's first line.
      for (int s = 0; s < 2; ++s) {
        const int32_t record_line = s == 0 ? last.span.line0 : last.span.line1;
        if (start_line[s] == record_line) continue;
        QelTextArray::UsageCtxt context;
        uint32_t from = 0, to = 0;
        roots[s]->get_token_starts(context, uint32_t(record_line), uint32_t(start_line[s]), &from, &to);
        (s == 0 ? change.line0 : change.line1) += int32_t(to - from);
      }
      last.span.deleted = std::max(last.span.deleted, span.line0 + span.deleted - last.span.line0);
      last.span.inserted = std::max(last.span.inserted, span.line1 + span.inserted - last.span.line1);
      append_change(last.changes, change, kWhere);
      return;
    }
  }
  SInlineChanges* record = list.append_new();
  if (!record) fail_append(kWhere);
  record->span = span;
  record->line_change = line_change;
  record->changes.release_blocks();
  append_change(record->changes, change, kWhere);
}

// Without the line level: the line changes are the records' spans; a
// record whose one change covers its lines whole says no more than its line
// change and goes.
void finish_inline_changes(QelTextDiffMerge::InlineChangesList& list, const QelTextArray* const* roots,
                           QelLCSDiff::ChangeList& lines) {
  static constexpr char16_t kWhere[] = u"in QelTextDiffMerge::finish_inline_changes";
  uint32_t kept = 0;
  for (uint32_t k = 0; k < list.count(); ++k) {
    SInlineChanges& record = *list.item(k);
    SChange span = record.span;
    span.flags = 0;
    append_change(lines, span, kWhere);
    record.line_change = int32_t(lines.count() - 1);
    bool redundant = false;
    if (record.changes.count() == 1) {
      const SChange& only = *record.changes.get(0);
      QelTextArray::UsageCtxt ca, cb;
      uint32_t a0 = 0, a1 = 0, b0 = 0, b1 = 0;
      token_range(*roots[0], ca, uint32_t(span.line0), uint32_t(span.deleted), a0, a1);
      token_range(*roots[1], cb, uint32_t(span.line1), uint32_t(span.inserted), b0, b1);
      redundant = only.line0 == 0 && only.line1 == 0 && int64_t(only.deleted) == int64_t(a1) - a0 &&
                  int64_t(only.inserted) == int64_t(b1) - b0;
    }
    if (redundant) continue;
    if (kept != k) *list.item(kept) = std::move(record);
    ++kept;
  }
  list.remove(kept, list.count() - kept);
}

}  // namespace

int32_t QelTextDiffMerge::compute_levels(QelTextArray& text_a, QelTextArray& text_b,
                                         const SMultiLevelAddendum* addendum, const STextComparisonBlock& options,
                                         const QelSmartPtr<SFileAddendum>& file_a,
                                         const QelSmartPtr<SFileAddendum>& file_b, QelRunnableBreaker* breaker,
                                         QelLCSDiff::ChangeList& line_changes, InlineChangesList& inline_changes) {
  return run_levels(text_a, text_b, addendum, options, file_a, file_b, breaker, nullptr, &line_changes,
                    inline_changes);
}

int32_t QelTextDiffMerge::refine_line_changes(QelTextArray& text_a, QelTextArray& text_b,
                                              const SMultiLevelAddendum* addendum,
                                              const STextComparisonBlock& options,
                                              const QelSmartPtr<SFileAddendum>& file_a,
                                              const QelSmartPtr<SFileAddendum>& file_b, QelRunnableBreaker* breaker,
                                              const QelLCSDiff::ChangeList& line_changes,
                                              InlineChangesList& inline_changes) {
  // Without the line level the line changes come from the records: there
  // is nothing to refine them from.
  if (addendum && !addendum->level_enabled[0])
    return QelError(QEL_ERR_INVALID_PARAMETER, u"in QelTextDiffMerge::refine_line_changes, no line level").code();
  return run_levels(text_a, text_b, addendum, options, file_a, file_b, breaker, &line_changes, nullptr,
                    inline_changes);
}

// With computed_lines, the line level's comparison is not run again: its
// frame takes those changes, and the levels below refine them as they
// would have refined its own; line_changes is then not written.
int32_t QelTextDiffMerge::run_levels(QelTextArray& text_a, QelTextArray& text_b, const SMultiLevelAddendum* addendum,
                                     const STextComparisonBlock& options, const QelSmartPtr<SFileAddendum>& file_a,
                                     const QelSmartPtr<SFileAddendum>& file_b, QelRunnableBreaker* breaker,
                                     const QelLCSDiff::ChangeList* computed_lines,
                                     QelLCSDiff::ChangeList* line_changes, InlineChangesList& inline_changes) {
  QelSmartPtr<SMultiLevelAddendum> own_addendum;
  if (!addendum) {
    own_addendum = new SMultiLevelAddendum();
    addendum = own_addendum.get();
  }
  QelLineFilterSettings filters[2];
  if (file_a) file_a->apply_to(filters[0]);
  if (file_b) file_b->apply_to(filters[1]);

  QelSmartPtr<QelTextBreaking::Algorithm> algorithms[3];
  int32_t first_level = -1, last_level = -1;
  for (int32_t level = 0; level < 3; ++level) {
    if (!addendum->level_enabled[level]) continue;
    if (addendum->level_algorithms[level])
      algorithms[level] = addendum->level_algorithms[level];
    else if (level == 0)
      algorithms[level] = new QelTextBreaking::LineAlgorithm(true);
    else if (level == 1)
      algorithms[level] = new QelTextBreaking::DefaultWordAlgorithm();
    else
      algorithms[level] = new QelTextBreaking::CharAlgorithm();
    if (first_level < 0) first_level = level;
    last_level = level;
  }
  if (first_level < 0)
    return QelError(QEL_ERR_INVALID_PARAMETER,
                    qel_translate(u"no level of differentiation is activated, cannot compute difference", nullptr))
        .code();

  QelTextArray* const roots[2] = {&text_a, &text_b};
  const QelTextArray* const root_texts[2] = {&text_a, &text_b};
  try {
    QelLCSTextArrayChangeMover mover;
    QelLCSTextArrayChangeJoiner joiner(addendum->join_if_nb_less);
    QelLCSDiff engine;
    QelLCSDiff::SParameters parameters;
    parameters.forward_order = true;
    parameters.mover = &mover;
    // Every level joins: at the line level a gap of a blank or very short
    // line joins the changes around it into one block.
    parameters.joiner = &joiner;
    QelSmartPtr<QelLCSTextArrayInput::Comparator> line_comparator(new QelLineComparator(options.text_options()));
    QelSmartPtr<QelLCSTextArrayInput::Comparator> token_comparator(
        new QelLCSTextArrayInput::CaseComparator(options.match_case));

    std::vector<std::unique_ptr<Frame>> stack;
    {
      auto root = std::make_unique<Frame>();
      root->texts[0] = roots[0];
      root->texts[1] = roots[1];
      append_change(root->changes,
                    SChange{int32_t(text_b.get_token_count()), int32_t(text_a.get_token_count()), 0, 0, 0},
                    u"in QelTextDiffMerge::compute_levels");
      stack.push_back(std::move(root));
    }
    bool produced = false;
    while (!stack.empty()) {
      Frame& top = *stack.back();
      const uint32_t n = top.changes.count();
      if (top.level == last_level) {
        top.current = n;
      } else {
        while (top.current < n) {
          const SChange& c = *top.changes.get(top.current);
          if (c.inserted != 0 && c.deleted != 0 && !c.ignored()) break;
          ++top.current;
        }
      }
      if (top.current >= n) {
        // The frame is done: what the frames hold up to their current
        // changes becomes inline changes.
        int32_t line_change = -1;
        for (size_t f = 1; f < stack.size(); ++f) {
          Frame& frame = *stack[f];
          if (frame.level == 0) {
            line_change = int32_t(frame.current);
            continue;
          }
          for (uint32_t k = frame.flushed; k < frame.current && k < frame.changes.count(); ++k)
            append_inline_change(*frame.changes.get(k), frame, root_texts, line_change, inline_changes);
          frame.flushed = frame.current;
        }
        if (top.level == first_level) {
          if (first_level == 0) {
            if (line_changes && !line_changes->copy_from(top.changes))
              fail_append(u"in QelTextDiffMerge::compute_levels");
          } else if (line_changes) {
            QelLCSDiff::ChangeList lines;
            finish_inline_changes(inline_changes, root_texts, lines);
            SQelIgnoreSearchState state_a, state_b;
            for (uint32_t k = 0; k < lines.count(); ++k) {
              SChange& c = *lines.item(k);
              c.set_ignored(is_change_ignorable(filters[0], filters[1], c, text_a, text_b, state_a, state_b));
            }
            uint32_t kept = 0;
            for (uint32_t k = 0; k < inline_changes.count(); ++k) {
              SInlineChanges& record = *inline_changes.item(k);
              if (lines.get(uint32_t(record.line_change))->ignored()) continue;
              if (kept != k) *inline_changes.item(kept) = std::move(record);
              ++kept;
            }
            inline_changes.remove(kept, inline_changes.count() - kept);
            line_changes->take_over(lines);
          }
          produced = true;
        }
        stack.pop_back();
        if (!stack.empty()) {
          Frame& parent = *stack.back();
          ++parent.current;
          ++parent.flushed;
        }
        continue;
      }
      // Refine the change at the top frame's current index one level down.
      const SChange m = *top.changes.get(top.current);
      int32_t level = top.level + 1;
      while (level < 3 && !addendum->level_enabled[level]) ++level;
      auto frame = std::make_unique<Frame>();
      frame->level = level;
      const int32_t firsts[2] = {m.line0, m.line1};
      const int32_t counts[2] = {m.deleted, m.inserted};
      for (int s = 0; s < 2; ++s) {
        QelTextArray& parent = *top.texts[s];
        QelTextArray::UsageCtxt context;
        uint32_t start = 0, end = 0;
        token_range(parent, context, uint32_t(firsts[s]), uint32_t(counts[s]), start, end);
        QelLCSTextArrayInput& input = frame->inputs[s];
        if (start == 0 && end == parent.get_end_position() && level == 0 && !addendum->level_algorithms[0]) {
          frame->texts[s] = &parent;
          frame->base[s] = top.base[s];
          const int32_t code = input.bind(&parent, false, false);
          if (code >= QEL_ERR_FIRST) return code;
          input.set_comparator(line_comparator.get());
          input.filter_settings() = filters[s];
        } else {
          frame->base[s] = top.base[s] + start;
          QelTextArray& own = frame->own[s];
          own.set_algorithm(algorithms[level]->clone());
          const int32_t loaded = own.load(parent.get_text(start, end));
          if (loaded >= QEL_ERR_FIRST) return loaded;
          frame->texts[s] = &own;
          const int32_t code = input.bind(&own, false, false);
          if (code >= QEL_ERR_FIRST) return code;
          input.set_comparator(token_comparator.get());
        }
      }
      mover.set_terminators(&addendum->level_terminators[level], level > 0);
      if (level == 0 && computed_lines) {
        if (!frame->changes.copy_from(*computed_lines)) fail_append(u"in QelTextDiffMerge::refine_line_changes");
        stack.push_back(std::move(frame));
        continue;
      }
      const int32_t code = engine.compute(frame->inputs[0], frame->inputs[1], frame->changes, breaker, &parameters);
      if (code >= QEL_ERR_FIRST) return code;
      if (level == 0) {
        SQelIgnoreSearchState state_a, state_b;
        for (uint32_t k = 0; k < frame->changes.count(); ++k) {
          SChange& c = *frame->changes.item(k);
          c.set_ignored(is_change_ignorable(filters[0], filters[1], c, *frame->texts[0], *frame->texts[1], state_a,
                                            state_b));
        }
      }
      stack.push_back(std::move(frame));
    }
    if (!produced && line_changes) line_changes->release_blocks();
    QelError::clear_thread_description();
    return QEL_OK;
  } catch (const QelError& error) {
    return error.code();
  }
}
