/*
 * Compares two texts by lines, and in the multi-level mode also by words and characters, then
 * builds two sets of output and conflict lists from the changes found. Each comparison starts with
 * a fresh context that holds the texts, filters, inputs, changes and outputs; the steps pass their
 * results to each other through it. The order is load, bind the inputs, compute, mark ignored
 * changes, build outputs. The finer levels can be put off and completed later from the stored line
 * changes. Exchanging two sides reuses the computed changes by reversing them, and only the
 * outputs are built again.
 */
#include "diff/text/qel_text_diff_merge.h"

#include <algorithm>
#include <utility>

#include "foundation/core/qel_error.h"

namespace {

using SChange = QelLCSDiff::SChange;

// Turns each record round as if the two texts had been given in the other order. A span with line0
// 4, deleted 2, line1 7, inserted 5 becomes line0 7, deleted 5, line1 4, inserted 2. The nested
// changes must be reversed with it. The line_change key is left alone, so the records keep the
// order that find_inline_changes searches by.
void reverse_inline_list(QelTextDiffMerge::InlineChangesList& list) {
  for (uint32_t k = 0; k < list.count(); ++k) {
    QelTextDiffMerge::SInlineChanges& record = *list.item(k);
    std::swap(record.span.inserted, record.span.deleted);
    std::swap(record.span.line0, record.span.line1);
    QelLCSDiff::reverse_changes(record.changes);
  }
}

template <class List>
void exchange(List& a, List& b) {
  List t(std::move(a));
  a = std::move(b);
  b = std::move(t);
}

}  // namespace

// --- addenda -------------------------------------------------------------------------

QelTextDiffMerge::SMultiLevelAddendum* QelTextDiffMerge::SMultiLevelAddendum::from_options(
    const STextComparisonOptions& options) {
  // The addendum is returned as a raw pointer from new, so the caller has to take ownership of it.
  SMultiLevelAddendum* addendum = new SMultiLevelAddendum();
  addendum->level_enabled[0] = options.line_level;
  addendum->level_enabled[1] = options.word_level;
  // At least one level is on whatever the options say: with all three options false, the character
  // level is enabled alone.
  addendum->level_enabled[2] = options.char_level || (!options.line_level && !options.word_level);
  const Terminators terminators = {{QelDescStr(qel_lit("\r")), 0},
                                   {QelDescStr(qel_lit("\n")), 0},
                                   {QelDescStr(qel_lit(" ")), -1}};
  addendum->level_terminators[1] = terminators;
  addendum->level_terminators[2] = terminators;
  addendum->join_if_nb_less = options.join_if_nb_less;
  return addendum;
}

void QelTextDiffMerge::SFileAddendum::apply_to(QelLineFilterSettings& settings) const {
  // Start from default settings so that nothing from an earlier use stays behind. The call to
  // compile comes last because it has to see the patterns and columns copied here.
  settings = QelLineFilterSettings();
  settings.ignore_lines_matching = ignore_lines_matching;
  settings.ignore_lines_covered_by_multiline_pattern = ignore_lines_covered_by_multiline_pattern;
  settings.columns_to_ignore = columns_to_ignore;
  settings.lines_filter = lines_filter;
  settings.lines_filter_removes = lines_filter_removes;
  settings.lines_filter_use_sub_expression = lines_filter_use_sub_expression;
  settings.compile();
}

// --- the object ----------------------------------------------------------------------

void QelTextDiffMerge::take_over(QelTextDiffMerge& other) {
  // Without this test, taking over from itself would release the context it is about to keep.
  if (&other == this) return;
  release_context();
  m_mode = std::exchange(other.m_mode, 0);
  m_context = std::exchange(other.m_context, nullptr);
  // Both pointers must move together, since in multi-level mode they point to the same context.
  // The other object is left with no context and mode 0.
  m_multi_level = std::exchange(other.m_multi_level, nullptr);
}

// Replaces the previous context, so the results of an earlier comparison are gone after this call.
// A mode other than 0 or 1 still returns QEL_OK but leaves m_context null; callers have to test
// the pointer, as diff_two does.
int32_t QelTextDiffMerge::create_context(uint32_t mode) {
  release_context();
  m_mode = mode;
  if (mode == 0) {
    m_context = new SLCSMergeContext();
  } else if (mode == 1) {
    m_multi_level = new SMultiLevelLCSMergeContext();
    // One object seen through two pointers: m_context owns it, and m_multi_level is non-null only
    // in this mode, which is how the other methods recognise it.
    m_context = m_multi_level;
  }
  return QEL_OK;
}

void QelTextDiffMerge::release_context() {
  // Only m_context is deleted, because m_multi_level is either null or the same object.
  delete m_context;
  m_context = nullptr;
  m_multi_level = nullptr;
}

// Gives the pair of side slots behind a couple number. The same number indexes changes, addenda
// and inline_changes, and the swap methods rely on this exact mapping, so it can't be altered here
// alone.
void QelTextDiffMerge::get_couple_sides(int32_t couple, int32_t& side0, int32_t& side1) {
  switch (couple) {
    case 0:
      side0 = 0;
      side1 = 1;
      return;
    case 1:
      side0 = 0;
      side1 = 2;
      return;
    case 2:
      side0 = 1;
      side1 = 2;
      return;
    default:
      throw QelError(QEL_ERR_INCONSISTENT, u"in QelTextDiffMerge::mark_ignored_changes, unknown diff couple used");
  }
}

QelSavedError QelTextDiffMerge::realize_diff(const QelDescStr& text_a, const QelDescStr& text_b, uint32_t mode,
                                             const STextComparisonOptions& options, QelRunnableBreaker* breaker,
                                             QelSmartPtr<SAddendum> couple_addendum,
                                             QelSmartPtr<SFileAddendum> file_addendum_a,
                                             QelSmartPtr<SFileAddendum> file_addendum_b) {
  return engine_status(
      [&] { return diff_two(text_a, text_b, mode, options, breaker, couple_addendum, file_addendum_a, file_addendum_b); });
}

// Runs the whole two-text comparison and returns a code; values from QEL_ERR_FIRST up are failures
// and stop the sequence. A QelError thrown by a step inside the try block is turned into its code
// here.
int32_t QelTextDiffMerge::diff_two(const QelDescStr& text_a, const QelDescStr& text_b, uint32_t mode,
                                   const STextComparisonOptions& options, QelRunnableBreaker* breaker,
                                   const QelSmartPtr<SAddendum>& couple_addendum,
                                   const QelSmartPtr<SFileAddendum>& file_addendum_a,
                                   const QelSmartPtr<SFileAddendum>& file_addendum_b) {
  create_context(mode);
  if (!m_context) return QelError(QEL_ERR_INCONSISTENT, u"in QelTextDiffMerge::realize_diff").code();
  // The equivalent sides index the sides: a value out of range is refused
  // rather than used.
  if (options.equivalent_texts_source_side2 < 1 || options.equivalent_texts_source_side2 > 2 ||
      options.equivalent_texts_source_side3 < 0 || options.equivalent_texts_source_side3 > 2)
    return QelError(QEL_ERR_INVALID_PARAMETER, u"in QelTextDiffMerge::realize_diff, equivalent text side out of range")
        .code();
  try {
    SLCSMergeContext& context = *m_context;
    // Two texts use slots 1 and 2 and leave slot 0 unused, so their only couple is number 2.
    context.side_count = 2;
    context.options = options;
    context.addenda[2] = couple_addendum;
    context.file_addenda[1] = file_addendum_a;
    context.file_addenda[2] = file_addendum_b;
    int32_t code = context.texts[1].load(text_a);
    if (code >= QEL_ERR_FIRST) return code;
    code = context.texts[2].load(text_b);
    if (code >= QEL_ERR_FIRST) return code;
    code = prepare_line_inputs(2);
    if (code >= QEL_ERR_FIRST) return code;
    code = compute_couple(2, breaker);
    if (code >= QEL_ERR_FIRST) return code;
    // The marks are set on the change lists before the outputs are built from those same lists.
    mark_ignored_changes();
    build_plain_outputs();
    build_marked_outputs();
    QelError::clear_thread_description();
    return QEL_OK;
  } catch (const QelError& error) {
    return error.code();
  }
}

int32_t QelTextDiffMerge::prepare_line_inputs(int32_t count) {
  if (!m_context) return QelError(QEL_ERR_INCONSISTENT, u"in QelTextDiffMerge::prepare_line_inputs").code();
  SLCSMergeContext& context = *m_context;
  // The sides in use are the last ones: a count of 2 gives slots 1 and 2, a count of 3 gives 0 to
  // 2.
  for (int32_t s = std::max(0, 3 - count); s <= 2; ++s) {
    QelLineFilterSettings& filters = context.filters[s];
    if (context.file_addenda[s])
      context.file_addenda[s]->apply_to(filters);
    else
      filters = QelLineFilterSettings();
    QelLCSTextArrayInput& input = context.inputs[s];
    // The input is bound to the address of the text slot. After the contents of a slot change,
    // this method has to run again to renew the binding and the line count, as swap_sides does.
    const int32_t code = input.bind(&context.texts[s], false, false);
    if (code >= QEL_ERR_FIRST) return code;
    input.set_comparator(new QelLineComparator(context.options.text_options()));
    input.filter_settings() = filters;
    context.line_counts[s] = int32_t(context.texts[s].get_token_count());
  }
  return QEL_OK;
}

int32_t QelTextDiffMerge::compute_couple(int32_t couple, QelRunnableBreaker* breaker) {
  if (!m_context) return QelError(QEL_ERR_INCONSISTENT, u"in QelTextDiffMerge::compute_couple").code();
  SLCSMergeContext& context = *m_context;
  // Only couple 2 is computed here, and only once per context; any other request succeeds without
  // doing anything. This lets swap_sides call it freely.
  if (couple != 2 || context.computed) return QEL_OK;
  int32_t code;
  if (m_multi_level) {
    code = compute_couple_levels(2, breaker);
  } else {
    // The cast gives null when there is no addendum or when it is of another type, and the engine
    // then gets no parameters.
    const SLCSAddendum* addendum = dynamic_cast<const SLCSAddendum*>(context.addenda[2].get());
    code = context.engine.compute(context.inputs[1], context.inputs[2], context.changes[2], breaker,
                                  addendum ? &addendum->parameters : nullptr);
  }
  if (code >= QEL_ERR_FIRST) return code;
  context.computed = true;
  return QEL_OK;
}

int32_t QelTextDiffMerge::compute_couple_levels(int32_t couple, QelRunnableBreaker* breaker) {
  SLCSMergeContext& context = *m_context;
  int32_t s0 = 0, s1 = 0;
  get_couple_sides(couple, s0, s1);
  const auto* addendum = dynamic_cast<const SMultiLevelAddendum*>(context.addenda[couple].get());
  // Without an addendum every level is on.
  const SMultiLevelAddendum all_levels;
  const SMultiLevelAddendum& levels = addendum ? *addendum : all_levels;
  // A reference into the context, cleared first so that a failed comparison leaves nothing marked
  // as pending.
  bool& pending = m_multi_level->lower_levels_pending[couple];
  pending = false;
  m_multi_level->inline_changes[couple].release_blocks();
  // Putting levels off needs a line level to produce the changes and at least one lower level to
  // detail them. With levels {false, true, true}, for instance, there are no line changes to
  // refine later, so everything is computed now.
  if (!m_defer_lower_levels || !levels.level_enabled[0] || (!levels.level_enabled[1] && !levels.level_enabled[2]))
    return compute_levels(context.texts[s0], context.texts[s1], addendum, context.options, context.file_addenda[s0],
                          context.file_addenda[s1], breaker, context.changes[couple],
                          m_multi_level->inline_changes[couple]);
  // The line level alone gives the line changes a comparison of every
  // level gives: its own comparison is the first, and the lower levels
  // only detail its changes.
  SMultiLevelAddendum lines(levels);
  // Only this local copy is changed, so the stored addendum still tells complete_lower_levels
  // which levels to run. Levels {true, true, false} are compared here as {true, false, false}.
  lines.level_enabled[1] = false;
  lines.level_enabled[2] = false;
  const int32_t code =
      compute_levels(context.texts[s0], context.texts[s1], &lines, context.options, context.file_addenda[s0],
                     context.file_addenda[s1], breaker, context.changes[couple], m_multi_level->inline_changes[couple]);
  if (code < QEL_ERR_FIRST) pending = true;
  return code;
}

// Runs the levels that compute_couple_levels put off, for one couple or, when couple is negative,
// for all three. It does nothing in the other mode or when nothing is pending. It reads the stored
// texts and line changes, so both must still be as they were compared.
int32_t QelTextDiffMerge::complete_lower_levels(int32_t couple, QelRunnableBreaker* breaker) {
  if (!m_multi_level) return QEL_OK;
  for (int32_t k = 0; k < 3; ++k) {
    if ((couple >= 0 && k != couple) || !m_multi_level->lower_levels_pending[k]) continue;
    SLCSMergeContext& context = *m_context;
    int32_t s0 = 0, s1 = 0;
    get_couple_sides(k, s0, s1);
    InlineChangesList& records = m_multi_level->inline_changes[k];
    records.release_blocks();
    int32_t code = QEL_OK;
    try {
      code = refine_line_changes(context.texts[s0], context.texts[s1],
                                 dynamic_cast<const SMultiLevelAddendum*>(context.addenda[k].get()), context.options,
                                 context.file_addenda[s0], context.file_addenda[s1], breaker, context.changes[k],
                                 records);
    } catch (const QelError& error) {
      // The exception becomes a code so that the cleanup below also runs for it.
      code = error.code();
    }
    if (code >= QEL_ERR_FIRST) {
      // Partial records are dropped and the pending flag stays set, so a later call can try this
      // couple again.
      records.release_blocks();
      return code;
    }
    m_multi_level->lower_levels_pending[k] = false;
  }
  return QEL_OK;
}

void QelTextDiffMerge::compile_file_filters() {
  SLCSMergeContext& context = *m_context;
  // Same slots as in prepare_line_inputs: a side count of 2 starts at slot 1. A side without a
  // file addendum keeps the filters it has.
  for (int32_t s = std::max(0, 3 - context.side_count); s <= 2; ++s)
    if (context.file_addenda[s]) context.file_addenda[s]->apply_to(context.filters[s]);
}

void QelTextDiffMerge::mark_ignored_changes() {
  // In multi-level mode this pass sets no marks.
  if (!m_context || m_multi_level) return;
  SLCSMergeContext& context = *m_context;
  compile_file_filters();
  const int32_t couples[3] = {2, 0, 1};
  // Couple 2 stands first in the array, so a comparison of two sides visits it alone.
  const int32_t n = context.side_count == 3 ? 3 : 1;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t couple = couples[k];
    int32_t s0 = 0, s1 = 0;
    get_couple_sides(couple, s0, s1);
    QelLCSDiff::ChangeList& list = context.changes[couple];
    // Fresh states for each couple, shared by all its changes, since each couple reads a different
    // pair of texts.
    SQelIgnoreSearchState state0, state1;
    const bool descending = QelLCSDiff::get_direction(list) < 0;
    // The search state runs forward: the changes are visited upward.
    for (uint32_t j = 0; j < list.count(); ++j) {
      // A descending list is read from its end: with three changes the indexes go 2, 1, 0, which
      // gives rising line positions.
      SChange& change = *list.item(descending ? list.count() - 1 - j : j);
      change.set_ignored(is_change_ignorable(context.filters[s0], context.filters[s1], change, context.texts[s0],
                                             context.texts[s1], state0, state1));
    }
  }
}

void QelTextDiffMerge::build_plain_outputs() {
  if (!m_context) return;
  SLCSMergeContext& context = *m_context;
  // Emptied first because swap_sides calls this again on a context that already has outputs.
  context.outputs_a.release_blocks();
  context.conflicts_a.release_blocks();
  if (context.side_count == 3) {
    QelLCSDiff::Input* inputs[3] = {&context.inputs[0], &context.inputs[1], &context.inputs[2]};
    // Couples 0 and 1 are enough for three sides, as both include side 0. A failure is thrown, not
    // returned, so callers need to catch QelError.
    const int32_t code = QelLCSDiff::make_3_sides_outputs(
        context.changes[0], context.changes[1], inputs, context.outputs_a, context.conflicts_a,
        context.options.equivalent_texts_source_side3, context.options.security_space, false, nullptr, 0, 43);
    if (code >= QEL_ERR_FIRST) throw QelError(code, u"in QelTextDiffMerge::build_plain_outputs");
    return;
  }
  // The option numbers the side by slot, 1 or 2, while the call takes it from zero, hence the
  // subtraction: 1 gives 0 and 2 gives 1. The range check in diff_two keeps this from wrapping
  // round as unsigned.
  QelLCSDiff::make_outputs(context.changes[2], uint32_t(context.line_counts[1]), uint32_t(context.line_counts[2]),
                           context.outputs_a, uint32_t(context.options.equivalent_texts_source_side2 - 1), nullptr,
                           0, 0, &context.conflicts_a, false, -1);
}

// Builds the second pair of lists from the same changes as build_plain_outputs, but passes an
// explicit order of sides. Failures on three sides are thrown here too.
void QelTextDiffMerge::build_marked_outputs() {
  if (!m_context) return;
  SLCSMergeContext& context = *m_context;
  context.outputs_b.release_blocks();
  context.conflicts_b.release_blocks();
  if (context.side_count == 3) {
    QelLCSDiff::Input* inputs[3] = {&context.inputs[0], &context.inputs[1], &context.inputs[2]};
    static const int32_t order[3] = {1, 0, 2};
    const int32_t code = QelLCSDiff::make_3_sides_outputs(
        context.changes[0], context.changes[1], inputs, context.outputs_b, context.conflicts_b,
        context.options.equivalent_texts_source_side3, context.options.security_space, false, order, 3, 43);
    if (code >= QEL_ERR_FIRST) throw QelError(code, u"in QelTextDiffMerge::build_marked_outputs");
    return;
  }
  static const int32_t sides[2] = {0, 1};
  QelLCSDiff::make_outputs(context.changes[2], uint32_t(context.line_counts[1]), uint32_t(context.line_counts[2]),
                           context.outputs_b, uint32_t(context.options.equivalent_texts_source_side2 - 1), sides,
                           2, 27, &context.conflicts_b, false, -1);
}

// Renumbers the couples after two sides trade places; it expects i below j. Exchanging sides 0 and
// 1 turns couple (0,2) into (1,2) and back, so lists 1 and 2 trade places, while couple (0,1)
// keeps its number but is now read the other way round.
void QelTextDiffMerge::swap_couple_change_lists(int32_t i, int32_t j) {
  QelLCSDiff::ChangeList* lists = m_context->changes;
  if (i == 0 && j == 1) {
    exchange(lists[1], lists[2]);
    QelLCSDiff::reverse_changes(lists[0]);
  } else if (i == 0 && j == 2) {
    exchange(lists[0], lists[2]);
    // With sides 0 and 2 exchanged, the old couple (1,2) becomes (1,0), which is couple 0
    // reversed. Couple (0,2) is reversed in place, so all three lists need it.
    for (int c = 0; c < 3; ++c) QelLCSDiff::reverse_changes(lists[c]);
  } else {
    exchange(lists[0], lists[1]);
    QelLCSDiff::reverse_changes(lists[2]);
  }
}

// Must apply the same exchanges and reversals as swap_couple_change_lists, or the inline records
// would end up beside the line changes of another couple. Needs a multi-level context.
void QelTextDiffMerge::swap_couple_inline_lists(int32_t i, int32_t j) {
  InlineChangesList* lists = m_multi_level->inline_changes;
  if (i == 0 && j == 1) {
    exchange(lists[1], lists[2]);
    reverse_inline_list(lists[0]);
  } else if (i == 0 && j == 2) {
    exchange(lists[0], lists[2]);
    for (int c = 0; c < 3; ++c) reverse_inline_list(lists[c]);
  } else {
    exchange(lists[0], lists[1]);
    reverse_inline_list(lists[2]);
  }
}

int32_t QelTextDiffMerge::swap_sides(int32_t side_i, int32_t side_j, QelRunnableBreaker* breaker) {
  if (side_i == side_j) return QEL_OK;
  if (!m_context) return QelError(QEL_ERR_INCONSISTENT, u"in QelTextDiffMerge::swap_sides").code();
  // The lowest slot in use: 1 for two sides, 0 for three.
  const int32_t lowest = 3 - m_context->side_count;
  if (side_i < lowest || side_j < lowest || side_i > 2 || side_j > 2)
    return QelError(QEL_ERR_INVALID_PARAMETER, u"in QelTextDiffMerge::swap_sides, side out of range").code();
  int32_t code = compute_couple(2, breaker);
  if (code >= QEL_ERR_FIRST) return code;
  // The lower levels of the sides as they were compared: a comparison of
  // the exchanged sides need not find the reversed changes.
  code = complete_lower_levels(-1, breaker);
  if (code >= QEL_ERR_FIRST) return code;
  // The swap methods test only for the lower side first; without this, (1, 0) would fall into
  // their last branch, which is meant for sides 1 and 2.
  if (side_i > side_j) std::swap(side_i, side_j);
  try {
    SLCSMergeContext& context = *m_context;
    QelTextArray held;
    held.take_over(context.texts[side_i]);
    context.texts[side_i].take_over(context.texts[side_j]);
    context.texts[side_j].take_over(held);
    // The slots now hold other texts, so inputs and line counts are renewed before the outputs are
    // built from them.
    code = prepare_line_inputs(context.side_count);
    if (code >= QEL_ERR_FIRST) return code;
    swap_couple_change_lists(side_i, side_j);
    build_plain_outputs();
    build_marked_outputs();
    if (m_multi_level) swap_couple_inline_lists(side_i, side_j);
    return QEL_OK;
  } catch (const QelError& error) {
    return error.code();
  }
}

// Empties the texts but keeps the changes and outputs. Pending lower levels are refined from these
// texts, so complete_lower_levels has to run before this.
void QelTextDiffMerge::release_texts() {
  if (!m_context || m_mode > 1) return;
  for (QelTextArray& text : m_context->texts) text.clear();
}

void QelTextDiffMerge::project_change(int32_t couple, const QelLCSDiff::SConflict& region,
                                      QelLCSDiff::SChange& out) const {
  int32_t s0 = 0, s1 = 0;
  get_couple_sides(couple, s0, s1);
  // Regions of a two-sided comparison are numbered from zero, so slots 1 and 2 are read from
  // start0 and start1.
  if (m_context && m_context->side_count == 2) {
    --s0;
    --s1;
  }
  auto start = [&](int32_t s) { return s <= 0 ? region.start0 : s == 1 ? region.start1 : region.start2; };
  auto end = [&](int32_t s) { return s <= 0 ? region.end0 : s == 1 ? region.end1 : region.end2; };
  out = SChange();
  out.line0 = start(s0);
  out.deleted = end(s0) - start(s0);
  out.line1 = start(s1);
  out.inserted = end(s1) - start(s1);
}

// Binary search for the record that details a given line change; returns its index in the list, or
// -1 when there is none. The records must be sorted by rising line_change. Any couple other than 0
// and 2 is looked up in list 1.
int32_t QelTextDiffMerge::SMultiLevelLCSMergeContext::find_inline_changes(int32_t couple,
                                                                          int32_t line_change) const {
  const InlineChangesList& list = inline_changes[couple == 0 ? 0 : couple == 2 ? 2 : 1];
  uint32_t lo = 0, hi = list.count();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint32_t key = uint32_t(list.get(mid)->line_change);
    if (key == uint32_t(line_change)) return int32_t(mid);
    if (key < uint32_t(line_change))
      lo = mid + 1;
    else
      hi = mid;
  }
  return -1;
}
