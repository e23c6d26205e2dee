// Resolving one conflict of a merge: a side, the sides one after the
// other, a marked block, nothing, or a character-level merge of the
// region in which only the differing fragments are written between short
// inline markers.
#include <algorithm>

#include "diff/text/qel_text_diff_merge.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_text_stream.h"

namespace {

using SChange = QelLCSDiff::SChange;
using SConflict = QelLCSDiff::SConflict;
using SOutput = QelLCSDiff::SOutput;

void push(QelTextDiffMerge::LineList& out, const QelDescStr& text) { out.push_back(text); }

QelDescStr to_utf8(const QelDescStr& text) { return text.get_converted(QelEncoding::utf8, 1); }

// A two-way conflict keeps left and right in slots 0 and 1, while the context's texts keep them at
// 1 and 2, so there the callers pass the context side less one.
int32_t region_start(const SConflict& region, int32_t side) {
  return side == 0 ? region.start0 : side == 1 ? region.start1 : region.start2;
}
int32_t region_end(const SConflict& region, int32_t side) {
  return side == 0 ? region.end0 : side == 1 ? region.end1 : region.end2;
}

// A side code of the document (0 left, 1 right, 2 ancestor) as a context
// side; a code that names no side of the context is refused.
int32_t context_side(int32_t code, int32_t side_count) {
  static const int32_t kSides[3] = {1, 2, 0};
  if (code < 0 || code > 2 || (side_count == 2 && code == 2))
    throw QelError(QEL_ERR_INVALID_PARAMETER, u"in QelTextDiffMerge::merge_region_inline, unknown side code");
  return kSides[code];
}

// The character position of a line's start (the line count: the end).
uint32_t line_position(const QelTextArray& text, QelTextArray::UsageCtxt& context, int32_t line) {
  // The unsigned comparison sends a negative line to the end of the text as well.
  if (uint32_t(line) >= text.get_token_count()) return text.get_end_position();
  uint32_t start = 0, end = 0;
  text.get_token(context, uint32_t(line), &start, &end);
  return start;
}

void append_change(QelLCSDiff::ChangeList& list, const SChange& change) {
  SChange* slot = list.append_new();
  if (!slot) throw QelError(QEL_ERR_NO_MEMORY, u"in collect_region_changes");
  *slot = change;
}

bool ends_with_break(const QelDescStr& text) { return trailing_line_breaks(text) > 0; }

}  // namespace

// Turns the line changes that start in the region into character changes counted from the region's
// start. The caller sets out.span first; `starts` holds the region's character positions in the
// two texts. Both cursors only move forward and stay where the region ended, so they belong to
// these two lists, which must be in rising order.
void collect_region_changes(const QelTextArray& text_a, const QelTextArray& text_b,
                            const QelLCSDiff::ChangeList& line_changes,
                            const QelTextDiffMerge::InlineChangesList& inline_changes, const int64_t* starts,
                            QelTextDiffMerge::SRegionChange& out, uint32_t& line_cursor, uint32_t& record_cursor) {
  QelTextArray::UsageCtxt ca, cb;
  const int32_t first = out.span.line0;
  const int32_t last = out.span.line0 + out.span.deleted;
  const int64_t length_a = int64_t(line_position(text_a, ca, last)) - starts[0];
  const int64_t length_b =
      int64_t(line_position(text_b, cb, out.span.line1 + out.span.inserted)) - starts[1];
  // Character changes inside the region only, whatever the lists hold.
  auto write = [&](SChange c) {
    // Both ends are clamped, in 64 bits so that the sums cannot overflow. In a region of 10
    // characters a change at 8 deleting 5 keeps 8 to 10, so 2 characters. A change left with
    // nothing on both sides is dropped.
    const int64_t a0 = std::clamp<int64_t>(c.line0, 0, length_a);
    const int64_t a1 = std::clamp<int64_t>(int64_t(c.line0) + c.deleted, 0, length_a);
    const int64_t b0 = std::clamp<int64_t>(c.line1, 0, length_b);
    const int64_t b1 = std::clamp<int64_t>(int64_t(c.line1) + c.inserted, 0, length_b);
    if (a1 == a0 && b1 == b0) return;
    c.line0 = int32_t(a0);
    c.deleted = int32_t(a1 - a0);
    c.line1 = int32_t(b0);
    c.inserted = int32_t(b1 - b0);
    append_change(out.changes, c);
  };
  while (line_cursor < line_changes.count() && line_changes.get(line_cursor)->line0 < first) ++line_cursor;
  for (; line_cursor < line_changes.count(); ++line_cursor) {
    const SChange& c = *line_changes.get(line_cursor);
    // A change starting right at `last` is still looked at, as it may be an insertion at the
    // region's end or into an empty region. If it lies beyond the region on both sides, write cuts
    // it to nothing.
    if (c.line0 > last) break;
    while (record_cursor < inline_changes.count() &&
           inline_changes.get(record_cursor)->line_change < int32_t(line_cursor))
      ++record_cursor;
    bool detailed = false;
    for (; record_cursor < inline_changes.count() &&
           inline_changes.get(record_cursor)->line_change == int32_t(line_cursor);
         ++record_cursor) {
      const QelTextDiffMerge::SInlineChanges& record = *inline_changes.get(record_cursor);
      // A record counts characters from its own first line. With the region at 100 and that line
      // at 120, the base is 20 and an offset of 5 becomes 25.
      const int64_t base_a = int64_t(line_position(text_a, ca, record.span.line0)) - starts[0];
      const int64_t base_b = int64_t(line_position(text_b, cb, record.span.line1)) - starts[1];
      for (uint32_t k = 0; k < record.changes.count(); ++k) {
        SChange x = *record.changes.get(k);
        x.line0 = int32_t(x.line0 + base_a);
        x.line1 = int32_t(x.line1 + base_b);
        x.flags = 0;
        write(x);
      }
      detailed = true;
    }
    if (detailed) continue;
    // Without an inline record the changed lines make one change, from the start of the first to
    // the start of the line after the last, line breaks included. Of the flags only the ignored
    // one is carried over.
    SChange whole;
    const int64_t a0 = line_position(text_a, ca, c.line0);
    const int64_t a1 = line_position(text_a, ca, c.line0 + c.deleted);
    const int64_t b0 = line_position(text_b, cb, c.line1);
    const int64_t b1 = line_position(text_b, cb, c.line1 + c.inserted);
    whole.line0 = int32_t(a0 - starts[0]);
    whole.deleted = int32_t(a1 - a0);
    whole.line1 = int32_t(b0 - starts[1]);
    whole.inserted = int32_t(b1 - b0);
    whole.flags = c.flags & SChange::kIgnored;
    write(whole);
  }
}

// Fills out.span with the couple's lines of the region and out.changes with its character changes.
// `starts` is indexed by context side, not by couple, and must be filled for both sides
// beforehand. The couple's own lists serve when its word or character level is enabled; otherwise
// just the region's text is compared afresh.
int32_t QelTextDiffMerge::compute_region_changes(const QelLCSDiff::SConflict& region, const int64_t* starts,
                                                 int32_t couple, SRegionChange& out, QelRunnableBreaker* breaker) {
  SLCSMergeContext& context = *m_context;
  int32_t s0 = 0, s1 = 0;
  get_couple_sides(couple, s0, s1);
  const int64_t couple_starts[2] = {starts[s0], starts[s1]};
  project_change(couple, region, out.span);
  out.changes.release_blocks();
  const SMultiLevelAddendum* addendum =
      m_multi_level ? dynamic_cast<const SMultiLevelAddendum*>(context.addenda[couple].get()) : nullptr;
  // A couple compared without an addendum was compared at every level.
  if (m_multi_level && (!addendum || addendum->level_enabled[1] || addendum->level_enabled[2])) {
    // The couple's own word and character changes.
    int32_t code = compute_couple(couple, breaker);
    // Codes from QEL_ERR_FIRST up are failures; anything lower lets the merge go on.
    if (code >= QEL_ERR_FIRST) return code;
    code = complete_lower_levels(couple, breaker);
    if (code >= QEL_ERR_FIRST) return code;
    // The levels' lists are ascending.
    uint32_t line_cursor = 0, record_cursor = 0;
    collect_region_changes(context.texts[s0], context.texts[s1], context.changes[couple],
                           m_multi_level->inline_changes[couple], couple_starts, out, line_cursor, record_cursor);
    return QEL_OK;
  }
  // Otherwise the region's texts are compared at every level: their
  // changes lie inside the region whatever a comparison of the whole
  // texts would have joined across its bounds.
  QelTextArray texts[2];
  const int32_t sides[2] = {s0, s1};
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t side = sides[k];
    QelTextArray::UsageCtxt cursor;
    const QelTextArray& whole = context.texts[side];
    const uint32_t end = line_position(whole, cursor, k == 0 ? out.span.line0 + out.span.deleted
                                                             : out.span.line1 + out.span.inserted);
    const int32_t code = texts[k].load(whole.get_text(uint32_t(couple_starts[k]), end));
    if (code >= QEL_ERR_FIRST) return code;
  }
  QelSmartPtr<SMultiLevelAddendum> all_levels(new SMultiLevelAddendum());
  QelLCSDiff::ChangeList lines;
  InlineChangesList records;
  const int32_t code = compute_levels(texts[0], texts[1], all_levels.get(), context.options, nullptr, nullptr,
                                      breaker, lines, records);
  if (code >= QEL_ERR_FIRST) return code;
  // The loaded texts begin at the region's start, so a span over all their lines and starts of
  // zero give changes counted from that start, as in the branch above.
  SRegionChange local;
  local.span.line0 = 0;
  local.span.deleted = int32_t(texts[0].get_token_count());
  local.span.line1 = 0;
  local.span.inserted = int32_t(texts[1].get_token_count());
  const int64_t zero[2] = {0, 0};
  uint32_t line_cursor = 0, record_cursor = 0;
  collect_region_changes(texts[0], texts[1], lines, records, zero, local, line_cursor, record_cursor);
  // Only the changes are taken over; out.span keeps the line numbers of the whole texts.
  out.changes.take_over(local.changes);
  return QEL_OK;
}

// Produces the output items and, in `starts`, the region's character position on each context
// side. The items' offsets count from there, so the writer needs both. In a two-way context
// starts[0] is not written.
int32_t QelTextDiffMerge::merge_region_inline(const QelLCSDiff::SConflict& region, const int32_t* side_codes,
                                              uint32_t count, QelRunnableBreaker* breaker, int64_t* starts,
                                              QelLCSDiff::OutputList& items, const SMergedTextSettings& settings) {
  if (!m_context) return QelError(QEL_ERR_INCONSISTENT, u"in QelTextDiffMerge::merge_region_inline").code();
  SLCSMergeContext& context = *m_context;
  const int32_t side_count = context.side_count;
  // The listed sides, as context sides; in a two-way context the item
  // sides are 0 (left) and 1 (right).
  FixedStorageS<int32_t> sides;
  if (!sides.reallocate(count)) throw QelError(QEL_ERR_NO_MEMORY, u"FixedStorageS");
  for (uint32_t k = 0; k < count; ++k) {
    // Right is code 1 and context side 2: it becomes item side 1 in a two-way context and stays 2
    // in a three-way one.
    const int32_t side = context_side(side_codes[k], side_count);
    *sides.item(k) = side_count == 2 ? side - 1 : side;
  }
  try {
    // The inputs point at region_texts, so the texts are declared first and outlive them.
    QelTextArray region_texts[3];
    QelLCSTextArrayInput inputs[3];
    uint32_t lengths[3] = {0, 0, 0};
    for (int32_t s = 3 - side_count; s <= 2; ++s) {
      QelTextArray::UsageCtxt cursor;
      const QelTextArray& whole = context.texts[s];
      const uint32_t a = line_position(whole, cursor, region_start(region, side_count == 2 ? s - 1 : s));
      const uint32_t b = line_position(whole, cursor, region_end(region, side_count == 2 ? s - 1 : s));
      starts[s] = a;
      lengths[s] = b - a;
      // The breaking algorithm is set before the load. The changes handed on below count in
      // characters, not in lines.
      region_texts[s].set_algorithm(QelSmartPtr<QelTextBreaking::Algorithm>(new QelTextBreaking::NoBreakAlgorithm()));
      const int32_t code = region_texts[s].load(whole.get_text(a, b));
      if (code >= QEL_ERR_FIRST) return code;
      static_cast<void>(inputs[s].bind(&region_texts[s], false, true));
    }
    if (side_count == 3) {
      SRegionChange changes[2];
      for (int32_t couple = 0; couple < 2; ++couple) {
        const int32_t code = compute_region_changes(region, starts, couple, changes[couple], breaker);
        if (code >= QEL_ERR_FIRST) return code;
      }
      QelLCSDiff::Input* region_inputs[3] = {&inputs[0], &inputs[1], &inputs[2]};
      // The call fills this list, but just the items reach the caller.
      QelLCSDiff::ConflictList conflicts;
      const int32_t code = QelLCSDiff::make_3_sides_outputs(
          changes[0].changes, changes[1].changes, region_inputs, items, conflicts,
          context.options.equivalent_texts_source_side3, 0, false, sides.data(), count,
          uint32_t(settings.conflict_markers3));
      if (code >= QEL_ERR_FIRST) return code;
      return QEL_OK;
    }
    SRegionChange change;
    const int32_t code = compute_region_changes(region, starts, 2, change, breaker);
    if (code >= QEL_ERR_FIRST) return code;
    QelLCSDiff::make_outputs(change.changes, lengths[1], lengths[2], items,
                             uint32_t(context.options.equivalent_texts_source_side2 - 1), sides.data(), count,
                             uint32_t(settings.conflict_markers2), nullptr, false, -1);
    return QEL_OK;
  } catch (const QelError& error) {
    return error.code();
  }
}

// Appends the items' texts and markers to `out` and notes where the changed stretches lie. The
// ranges count characters of this call's output, from 0 even if `out` already held text.
int32_t write_inline_outputs(const QelLCSDiff::OutputList& items, int32_t side_count,
                             const QelTextArray* const* texts, const int64_t* starts,
                             QelTextDiffMerge::LineList& out, bool& must_end, const SMergedTextSettings& settings) {
  // Markers take the encoding of the left text's first piece, so that they can stand among its
  // characters. A text without pieces counts as UTF-8, and an unspecified encoding leaves the
  // markers as they are.
  const uint32_t encoding =
      texts[1]->get_piece_count() > 0 ? texts[1]->get_piece(0).get_encoding() : QelEncoding::utf8;
  auto converted = [&](const QelDescStr& marker) {
    return encoding == QelEncoding::unspecified ? marker : marker.get_converted(encoding, 1);
  };
  // Before: ancestor, left, right; after: the same.
  const QelDescStr markers[6] = {
      converted(settings.inline_conflict_before_ancestor), converted(settings.inline_conflict_before_left),
      converted(settings.inline_conflict_before_right),    converted(settings.inline_conflict_after_ancestor),
      converted(settings.inline_conflict_after_left),      converted(settings.inline_conflict_after_right)};
  // Items of a two-way merge number left and right 0 and 1; the texts and starts have them at 1
  // and 2.
  auto side_of = [&](uint32_t item_side) { return side_count == 2 ? int32_t(item_side) + 1 : int32_t(item_side); };
  int64_t written = 0;
  int64_t pending_first = 0, pending_count = 0;
  bool pending = false;
  // Ends a run of changed items. If "ab" is unchanged and a marker, "x" and another marker of one
  // character each follow, the range gets first 2 and count 3. A run that wrote nothing leaves no
  // range.
  auto close = [&] {
    if (pending && pending_count > 0 && settings.conflict_ranges) {
      SMergedTextSettings::SConflictRange* slot = settings.conflict_ranges->append_new();
      if (!slot) throw QelError(QEL_ERR_NO_MEMORY, u"in write_inline_outputs");
      slot->first = int32_t(pending_first);
      slot->count = int32_t(pending_count);
    }
    pending = false;
    pending_count = 0;
  };
  try {
    for (uint32_t k = 0; k < items.count(); ++k) {
      const SOutput& item = *items.get(k);
      // Adjacent changed items, markers included, share one range. This comes before the kind is
      // looked at, so an item that is skipped below still opens or closes a run.
      if (item.in_change) {
        if (!pending) {
          pending = true;
          pending_first = written;
        }
      } else {
        close();
      }
      QelDescStr piece;
      if (item.kind == SOutput::kMarker) {
        // For a marker, start holds an id: 0 to 2 before a side, 3 to 5 after it. In a two-way
        // merge id 4 gives item side 1, context side 2 and so markers[5], after the right; in a
        // three-way merge it gives markers[4], after the left.
        const uint32_t id = item.start;
        const int32_t side = side_of(id % 3);
        piece = markers[(id >= 3 ? 3 : 0) + (side == 0 ? 0 : side == 1 ? 1 : 2)];
      } else if (item.kind <= 2) {
        const int32_t side = side_of(item.kind);
        const uint32_t from = uint32_t(starts[side] + item.start);
        piece = escape_text(settings.text_escapement, texts[side]->get_text(from, from + item.count));
      } else {
        continue;
      }
      // Empty pieces are left out, so they cannot hide the last real text from the line break test
      // at the end.
      if (piece.is_empty()) continue;
      push(out, piece);
      // Counted after escaping and conversion, so the ranges match the text as written.
      written += piece.length();
      if (pending) pending_count += piece.length();
    }
    close();
  } catch (const QelError& error) {
    return error.code();
  }
  must_end = out.is_empty() || !ends_with_break(out.tail()->value);
  return QEL_OK;
}

// Joins the two steps: merge_region_inline gives the items and starts, write_inline_outputs turns
// them into text. Null settings mean the defaults.
int32_t QelTextDiffMerge::merge_region_inline_lines(QelRunnableBreaker* breaker, const int32_t* side_codes,
                                                    uint32_t count, const QelLCSDiff::SConflict& region,
                                                    LineList& out, bool& must_end,
                                                    const SMergedTextSettings* settings) {
  if (!m_context) return QelError(QEL_ERR_INCONSISTENT, u"in QelTextDiffMerge::merge_region_inline_lines").code();
  const SMergedTextSettings defaults;
  const SMergedTextSettings& s = settings ? *settings : defaults;
  QelLCSDiff::OutputList items;
  // Zeroed because a two-way merge fills entries 1 and 2 only.
  int64_t starts[3] = {0, 0, 0};
  int32_t code = merge_region_inline(region, side_codes, count, breaker, starts, items, s);
  if (code >= QEL_ERR_FIRST) return code;
  const QelTextArray* texts[3] = {&m_context->texts[0], &m_context->texts[1], &m_context->texts[2]};
  return write_inline_outputs(items, m_context->side_count, texts, starts, out, must_end, s);
}

int32_t QelTextDiffMerge::merge_texts_inline(QelRunnableBreaker* breaker, const int32_t* side_codes, uint32_t count,
                                             LineList& out, bool& must_end, const SMergedTextSettings* settings) {
  if (!m_context) return QelError(QEL_ERR_INCONSISTENT, u"in QelTextDiffMerge::merge_texts_inline").code();
  const SLCSMergeContext& context = *m_context;
  SConflict region;
  // The region is to span all lines, yet only its ends are set, so the starts rely on their
  // default. In a two-way context the counts of sides 1 and 2 go to slots 0 and 1, where
  // region_end looks for them.
  if (context.side_count == 2) {
    region.end0 = context.line_counts[1];
    region.end1 = context.line_counts[2];
  } else {
    region.end0 = context.line_counts[0];
    region.end1 = context.line_counts[1];
    region.end2 = context.line_counts[2];
  }
  return merge_region_inline_lines(breaker, side_codes, count, region, out, must_end, settings);
}

// Writes one conflict the way `kind` asks: 0 and 1 leave it unresolved, 2 and 3 write nothing, 5
// to 9 write whole sides, 10 a marked block, 11 to 15 an inline merge. Text is appended to `out`,
// while 2 and 3 clear it. Kind 4 and unknown kinds are refused as invalid.
int32_t QelTextDiffMerge::realize_merge_result(QelRunnableBreaker* breaker, int32_t conflict, int32_t kind,
                                               LineList& out, bool& must_end,
                                               const SMergedTextSettings& settings) {
  if (!m_context) return QelError(QEL_ERR_INCONSISTENT, u"in QelTextDiffMerge::realize_merge_result").code();
  SLCSMergeContext& context = *m_context;
  if (conflict < 0 || uint32_t(conflict) >= context.conflicts_a.count())
    return QelError(QEL_ERR_INVALID_PARAMETER, u"in QelTextDiffMerge::realize_merge_result, no such conflict").code();
  const SConflict region = *context.conflicts_a.get(uint32_t(conflict));
  const bool three = context.side_count == 3;
  // Only kinds 11 to 15 set this again, through the inline writer.
  must_end = false;
  try {
    const QelDescStr delimiter = QelTextStreamIter::get_line_delimiter_text(
        QelEncoding::utf8,
        settings.line_delimiter == SMergedTextSettings::kOwnDelimiters ? 0u : uint32_t(settings.line_delimiter));
    auto lines = [&](int32_t side) {
      QelDescStr text;
      context.read_change_text(side, region, text, settings.text_escapement);
      push(out, text);
    };
    switch (kind) {
      case 0:
      case 1:
        // Cleared so that the text of an earlier failure does not go along with this code.
        QelError::clear_thread_description();
        return QEL_ERR_CONFLICT;
      case 2:
      case 3:
        out.clear();
        return QEL_OK;
      case 4:
        return QelError(QEL_ERR_INVALID_PARAMETER, u"in QelTextDiffMerge::realize_merge_result").code();
      case 5:
        lines(1);
        return QEL_OK;
      case 6:
        lines(2);
        return QEL_OK;
      case 7:
        // Without an ancestor nothing is written, and the call still succeeds.
        if (three) lines(0);
        return QEL_OK;
      case 8:
        lines(1);
        lines(2);
        return QEL_OK;
      case 9:
        lines(2);
        lines(1);
        return QEL_OK;
      case 10: {
        // Two-way masks number left and right 0 and 1: doubled, they take
        // the bits of sides 1 and 2.
        const uint32_t mask = three ? uint32_t(settings.conflict_markers3) : uint32_t(settings.conflict_markers2) << 1;
        // Text that was in `out` before this block does not count, so the first marker never gets
        // a delimiter in front of it.
        const uint32_t initial = out.count();
        auto marker = [&](const QelDescStr& text) {
          // A side whose last line has no end still ends before the marker.
          if (out.count() > initial && !out.tail()->value.is_empty() && !ends_with_break(out.tail()->value))
            push(out, delimiter);
          push(out, to_utf8(text));
          push(out, delimiter);
        };
        auto block = [&](int32_t side, const QelDescStr& before, const QelDescStr& after) {
          // Bit `side` asks for the marker before a side, bit side + 3 for the one after it. A
          // two-way mask of 9, left before and after, was doubled to 18: 2 is 1 << 1 and 16 is 8
          // << 1.
          if (mask & (1u << side)) marker(before);
          lines(side);
          if (mask & (8u << side)) marker(after);
        };
        block(1, settings.conflict_before_left, settings.conflict_after_left);
        if (three) block(0, settings.conflict_before_ancestor, settings.conflict_after_ancestor);
        block(2, settings.conflict_before_right, settings.conflict_after_right);
        return QEL_OK;
      }
      case 11:
      case 12:
      case 13:
      case 14:
      case 15: {
        // These are side codes of the document, not context sides. Code 2 is the ancestor, so
        // kAll3 lists left, ancestor, right, the same order as kind 10.
        static const int32_t kAll2[2] = {0, 1};
        static const int32_t kAll3[3] = {0, 2, 1};
        static const int32_t kLeft[1] = {0};
        static const int32_t kRight[1] = {1};
        static const int32_t kLeftRight[2] = {0, 1};
        static const int32_t kRightLeft[2] = {1, 0};
        const int32_t* codes = kind == 11 ? (three ? kAll3 : kAll2)
                               : kind == 12 ? kLeft
                               : kind == 13 ? kRight
                               : kind == 14 ? kLeftRight
                                            : kRightLeft;
        const uint32_t n = kind == 11 ? (three ? 3u : 2u) : kind == 12 || kind == 13 ? 1u : 2u;
        return merge_region_inline_lines(breaker, codes, n, region, out, must_end, &settings);
      }
      default:
        return QelError(QEL_ERR_INVALID_PARAMETER, u"in QelTextDiffMerge::realize_merge_result, unknown kind")
            .code();
    }
  } catch (const QelError& error) {
    // Also covers what merge_region_inline throws before its own try begins, such as a failed
    // allocation of its side list.
    return error.code();
  }
}
