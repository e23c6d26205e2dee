// The rows of a text report: the sides aligned on a common line numbering
// (equal lines share a row, a side without a line at a row has a gap), the
// marking of the rows of interest and of the rows shown, the shortening of
// long blocks, and the "line" elements of the report's "details".
//
// Sides are numbered as the line numbering numbers them: 0 the first text
// (the ancestor in three-way reports, the left text in two-way ones), 1 the
// left text (three-way only), 2 the right text; qx_report_printer_of_side
// gives each its printer (0 ancestor, 1 left, 2 right), whose number is the
// side's "role" in the report.
#include <algorithm>
#include <new>

#include "documents/text/doc_text_document.h"
#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"

namespace {

using SReportContext = QxBivaneTextDocument::SReportContext;

// Pairs of the context's change lists: ancestor-left, ancestor-right,
// left-right.
constexpr int32_t kAncestorLeft = 0;
constexpr int32_t kAncestorRight = 1;
constexpr int32_t kLeftRight = 2;

constexpr bool kForce = true;

// The list in ascending order (the engine may hand it either way).
void copy_ascending(const QelLCSDiff::ChangeList& from, QelLCSDiff::ChangeList& to) {
  to.release_blocks();
  const bool descending = QelLCSDiff::get_direction(from) < 0;
  for (uint32_t k = 0; k < from.count(); ++k) {
    const QelLCSDiff::SChange& change = *from.get(descending ? from.count() - 1 - k : k);
    if (to.push_back(change) == QelLCSDiff::ChangeList::npos) throw std::bad_alloc();
  }
}

// The numbering sides of each pair, first side first.
void sides_of_pair(int32_t pair, bool three_way, int32_t& first, int32_t& second) {
  if (!three_way || pair == kLeftRight) {
    first = 0;
    second = 2;
    return;
  }
  first = 0;
  second = pair == kAncestorLeft ? 1 : 2;
}

// The numbering sides the report has.
int32_t side_list(bool three_way, int32_t sides[3]) {
  if (three_way) {
    sides[0] = 0;
    sides[1] = 1;
    sides[2] = 2;
    return 3;
  }
  sides[0] = 0;
  sides[1] = 2;
  return 2;
}

// context_outside_of_interest as the marking reads it: -1 for none.
int32_t context_lines(const STextReportOptions& options) {
  return options.context_outside_of_interest < 0 ? -1 : options.context_outside_of_interest;
}

}  // namespace

// --- the report context ----------------------------------------------------------------------

QxBivaneTextDocument::SReportContext::SReportContext(const QelTextDiffMerge::SLCSMergeContext& merge_context,
                                                     const QelTextDiffMerge::SMultiLevelLCSMergeContext* second,
                                                     bool is_three_way)
    : merge(merge_context), multi_level(second), three_way(is_three_way) {
  // The line changes of a pair, ascending: those of the multi-level
  // context when the comparison detailed its blocks (the same context,
  // whose line changes the in-line records detail), else the engine's.
  const auto pair_changes = [&](int32_t pair) {
    copy_ascending(multi_level ? multi_level->changes[pair] : merge.changes[pair], changes[pair]);
  };
  QelLCSDiff::OutputList fillers;
  if (three_way) {
    pair_changes(kAncestorLeft);
    pair_changes(kAncestorRight);
    QelLCSDiff::get_common_line_numbering(changes[kAncestorLeft], changes[kAncestorRight], fillers, true);
    for (int32_t side = 0; side < 3; ++side) numbering.line_counts[side] = merge.line_counts[side];
  } else {
    pair_changes(kLeftRight);
    QelLCSDiff::make_alignment_fillers(changes[kLeftRight], fillers, true, true);
    numbering.line_counts[0] = merge.line_counts[1];
    numbering.line_counts[2] = merge.line_counts[2];
  }
  numbering.three_way = three_way;
  numbering.set_gaps_from_fillers(fillers);
}

const QelTextArray* QxBivaneTextDocument::SReportContext::text_of_side(int32_t side) const {
  // The engine numbers its sides as the printers: 0 ancestor, 1 left, 2 right.
  return merge.inputs[qx_report_printer_of_side(side, three_way)].get_text_array();
}

// --- marking -----------------------------------------------------------------------------------

void QxBivaneTextDocument::mark_report_stretch(QxTextDiffPrinter* const printers[3], const SReportContext& context,
                                               const STextReportOptions& options, int32_t target,
                                               int32_t position[3], int32_t lower[3]) {
  if (!options.unchanged_of_interest) return;
  const int32_t d = target - position[0];
  if (d == 0) return;
  const int32_t n = context_lines(options);
  int32_t sides[3];
  const int32_t count = side_list(context.three_way, sides);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t side = sides[k];
    QxTextDiffPrinter* printer = printers[qx_report_printer_of_side(side, context.three_way)];
    const int32_t p = position[side];
    const int32_t h = lower[side];
    const int32_t lines = context.numbering.line_counts[side];
    if (n >= 0) printer->mark_report_lines(std::max(p - n, h), p, QxReportMark::kShown);
    printer->mark_report_lines(p, p + d, QxReportMark::kInterest);
    const int32_t after_end = n >= 0 ? std::min(p + d + n, lines) : std::min(p + d, lines);
    if (n >= 0) printer->mark_report_lines(std::max(p + d, h), after_end, QxReportMark::kShown);
    if (after_end > h) lower[side] = after_end;
  }
}

QelSavedError QxBivaneTextDocument::mark_conflict_lines(QxTextDiffPrinter* const printers[3],
                                                        SReportContext& context) {
  return qx_document_status([&]() -> QelSavedError {
    // 1. What is of interest.
    QxBvTextDiffOptions* text = text_options();
    const STextReportOptions defaults;
    const STextReportOptions& options = text ? text->reports : defaults;
    const bool as_inserted_deleted = text && text->display.treat_changed_as_inserted_deleted;
    const bool three_way = context.three_way;

    // 2. The kinds of the lines and of their characters; the conflicts
    // and their choices.
    const auto colour = [&](int32_t pair, int32_t layer) {
      int32_t first = 0, second = 0;
      sides_of_pair(pair, three_way, first, second);
      QxTextDiffPrinter& a = *printers[qx_report_printer_of_side(first, three_way)];
      QxTextDiffPrinter& b = *printers[qx_report_printer_of_side(second, three_way)];
      colour_line_changes(context.changes[pair], a, b, false, layer, as_inserted_deleted);
      if (context.multi_level)
        colour_inline_changes(context.multi_level->inline_changes[pair], a, b, layer, as_inserted_deleted);
    };
    const QelLCSDiff::ChangeList empty;
    const QelLCSDiff::ChangeList& list_a = three_way ? context.changes[kAncestorLeft] : empty;
    const QelLCSDiff::ChangeList& list_b = three_way ? context.changes[kAncestorRight] : context.changes[kLeftRight];
    if (three_way) {
      colour(kAncestorLeft, 0);
      colour(kAncestorRight, 1);
    } else {
      colour(kLeftRight, 0);
    }
    QelLCSDiff::ConflictList conflicts;
    // The engine's codes come with their texts in the thread's description.
    const QelSavedError composed =
        qx_document_status([&] { return QelLCSDiff::compose_3_sides(list_a, list_b, conflicts, false); });
    if (qel_is_error(composed.code())) return composed;
    const QelTextDiffMerge::SLCSMergeContext& merge = context.merge;
    QelLCSDiff::Input* inputs[3] = {const_cast<QelLCSTextArrayInput*>(&merge.inputs[0]),
                                    const_cast<QelLCSTextArrayInput*>(&merge.inputs[1]),
                                    const_cast<QelLCSTextArrayInput*>(&merge.inputs[2])};
    QelLCSDiff::ChoiceList choices;
    const QelSavedError chosen = qx_document_status([&] {
      return QelLCSDiff::make_choices(
          list_a, list_b, inputs, conflicts,
          three_way ? merge.options.equivalent_texts_source_side3 : merge.options.equivalent_texts_source_side2,
          merge.options.security_space, -1, choices);
    });
    if (qel_is_error(chosen.code())) return chosen;

    // 3. The conflicts in order, with the stretches between them.
    int32_t position[3] = {0, 0, 0};
    int32_t lower[3] = {0, 0, 0};
    const auto mark_pair = [&](int32_t pair, const QelLCSDiff::ChangeList& list, int32_t first, int32_t end,
                               bool in_conflict) {
      if (first < 0 || end <= first) return;
      int32_t a = 0, b = 0;
      sides_of_pair(pair, three_way, a, b);
      QxTextDiffPrinter* const pair_printers[2] = {printers[qx_report_printer_of_side(a, three_way)],
                                                   printers[qx_report_printer_of_side(b, three_way)]};
      const int32_t upper[2] = {context.numbering.line_counts[a], context.numbering.line_counts[b]};
      int32_t bounds[2] = {lower[a], lower[b]};
      mark_changes_of_interest(pair_printers, upper, list, first, end, in_conflict, bounds, options);
      lower[a] = bounds[0];
      lower[b] = bounds[1];
    };
    for (uint32_t g = 0; g < conflicts.count(); ++g) {
      const QelLCSDiff::SConflict& conflict = *conflicts.get(g);
      const bool true_conflict = choices.data()[g] < 0;
      // 3.1
      mark_report_stretch(printers, context, options, conflict.start0, position, lower);
      // 3.2
      if (three_way) {
        mark_pair(kAncestorLeft, list_a, conflict.first_a, conflict.end_a, true_conflict);
        mark_pair(kAncestorRight, list_b, conflict.first_b, conflict.end_b, true_conflict);
      } else {
        mark_pair(kLeftRight, list_b, conflict.first_b, conflict.end_b, true_conflict);
      }
      // 3.3 A true conflict's lines on every side: the first side takes
      // what the conflict records for side 0, the right side side 2.
      if (true_conflict) {
        if (three_way) {
          printers[0]->mark_report_lines(conflict.start0, conflict.end0, QxReportMark::kConflict);
          printers[1]->mark_report_lines(conflict.start1, conflict.end1, QxReportMark::kConflict);
        } else {
          printers[1]->mark_report_lines(conflict.start0, conflict.end0, QxReportMark::kConflict);
        }
        printers[2]->mark_report_lines(conflict.start2, conflict.end2, QxReportMark::kConflict);
      }
      // 3.4
      position[0] = conflict.end0;
      position[1] = conflict.end1;
      position[2] = conflict.end2;
    }
    // 4.
    mark_report_stretch(printers, context, options, context.numbering.line_counts[0], position, lower);
    return QelSavedError(QelError(QEL_OK));
  });
}

QelSavedError QxBivaneTextDocument::scan_report_groups(QxTextDiffPrinter* const printers[3],
                                                       const STextReportOptions& options,
                                                       SReportContext& context) {
  return qx_document_status([&]() -> QelSavedError {
    const bool three_way = context.three_way;
    SReportRowCursor cursor(context.numbering);
    if (cursor.at_end()) return QelSavedError(QelError(QEL_OK));
    // The block being walked: its first row's cursor and marks, the cursor
    // of its last row so far, and the two rows noted in it.
    SReportRowCursor block_start = cursor;
    SReportRowCursor previous = cursor;
    uint32_t first_marks[3] = {0, 0, 0};
    get_side_row_marks(cursor, printers, three_way, first_marks);
    bool leading_shown = any_side_has_mark(first_marks, QxLineMark::kShownBit);
    int32_t shown_before_end = -1;
    int32_t shown_after_start = -1;

    const auto end_block = [&](int32_t end_row) {
      if (!any_side_has_mark(first_marks, QxLineMark::kInterestBit)) return;
      const int32_t limit = get_block_length_limit(first_marks, options);
      if (limit > 0)
        mark_block_context(printers, three_way, block_start, previous, block_start.row, end_row, shown_before_end,
                           shown_after_start, limit, options);
      else
        mark_block_context(printers, three_way, block_start, previous, block_start.row, end_row, -1, -1,
                           end_row - block_start.row, options);
    };

    for (;;) {
      previous = cursor;
      cursor.advance();
      if (cursor.at_end()) break;
      uint32_t marks[3] = {0, 0, 0};
      get_side_row_marks(cursor, printers, three_way, marks);
      if (!same_layer_marks(marks, first_marks)) {
        end_block(cursor.row);
        block_start = cursor;
        std::copy(marks, marks + 3, first_marks);
        leading_shown = any_side_has_mark(marks, QxLineMark::kShownBit);
        shown_before_end = -1;
        shown_after_start = -1;
        continue;
      }
      const bool shown = any_side_has_mark(marks, QxLineMark::kShownBit);
      if (leading_shown) {
        if (!shown) {
          shown_before_end = cursor.row;
          leading_shown = false;
        }
      } else if (shown && shown_after_start < 0) {
        shown_after_start = cursor.row;
      }
    }
    end_block(cursor.row);
    return QelSavedError(QelError(QEL_OK));
  });
}

// --- writing the rows --------------------------------------------------------------------------

int32_t QxBivaneTextDocument::SReportLineSide::write(XmlSerializer& serializer, XmlSerializer::Node* line_element,
                                                     int32_t tab_width, bool force) const {
  XmlSerializer::Node* source = nullptr;
  int32_t code = serializer.create_child_element(line_element, QEL_STR(u"source"), &source);
  if (!qel_is_error(code)) code = serializer.write_int(source, QEL_STR(u"role"), role, force);
  if (!qel_is_error(code)) code = serializer.write_int(source, QEL_STR(u"line_number"), line_number, force);
  if (!qel_is_error(code))
    code = serializer.write_string(source, QEL_STR(u"class"), QelDescStr(get_line_class_code(kind0, kind1)), force);
  if (qel_is_error(code)) return code;

  // The line's runs of one style, each a "span".
  const int32_t length = int32_t(text.byte_length());
  const bool changed = kind0 == QxTextDiffKind::kChanged || kind1 == QxTextDiffKind::kChanged;
  // A kind the printer could not decode counts as unchanged. A run that
  // is unchanged in both layers carries no class (the line's says it all);
  // another run's class takes, for a layer where the run is unchanged, the
  // line's kind unless that is changed.
  const auto decoded = [](uint8_t run) {
    return run == QxTextDiffKind::kInvalid ? QxTextDiffKind::kUnchanged : run;
  };
  const auto class_kind = [](uint8_t run, uint8_t line) {
    return run == QxTextDiffKind::kUnchanged && line != QxTextDiffKind::kChanged ? line : run;
  };
  int32_t column = 0;
  bool visible = false;
  int32_t start = 0;
  while (start < length) {
    const QxTextDiffPrinter::SStyleRun run = printer->get_style_run(line_number, start, length);
    const int32_t end = std::min(std::max(run.end_column, start + 1), length);
    XmlSerializer::Node* span = nullptr;
    code = serializer.create_child_element(source, QEL_STR(u"span"), &span);
    if (!qel_is_error(code)) code = serializer.write_int(span, QEL_STR(u"style"), run.syntax_style, force);
    const uint8_t run0 = decoded(run.kind0);
    const uint8_t run1 = decoded(run.kind1);
    if (!qel_is_error(code) && changed &&
        (run0 != QxTextDiffKind::kUnchanged || run1 != QxTextDiffKind::kUnchanged))
      code = serializer.write_string(
          span, QEL_STR(u"class"),
          QelDescStr(get_line_class_code(class_kind(run0, kind0), class_kind(run1, kind1))), force);
    if (!qel_is_error(code)) {
      // Columns are UTF-8 bytes, the units of the line's text.
      QelDescStr piece;
      piece.assign_mid(text, start, end - start);
      code = write_line_text(serializer, span, tab_width, piece, column, visible, force);
    }
    if (qel_is_error(code)) return code;
    serializer.end_element(span);
    start = end;
  }
  serializer.end_element(source);
  return QEL_OK;
}

int32_t QxBivaneTextDocument::write_report_line(XmlSerializer& serializer, XmlSerializer::Node* details,
                                                QxTextDiffPrinter* const printers[3], const SReportContext& context,
                                                const SReportRowCursor& cursor, const uint32_t marks[3],
                                                bool conflict_start, bool conflict_row, bool conflict_end,
                                                int32_t tab_width, bool force) {
  XmlSerializer::Node* line = nullptr;
  int32_t code = begin_report_line(serializer, details, conflict_start, conflict_row, conflict_end, force, line);
  if (qel_is_error(code)) return code;
  int32_t sides[3];
  const int32_t count = side_list(context.three_way, sides);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t side = sides[k];
    const int32_t role = qx_report_printer_of_side(side, context.three_way);
    if (cursor.side_has_no_line(side)) {
      XmlSerializer::Node* source = nullptr;
      code = serializer.create_child_element(line, QEL_STR(u"source"), &source);
      if (!qel_is_error(code)) code = serializer.write_int(source, QEL_STR(u"role"), role, force);
      if (!qel_is_error(code)) code = serializer.write_bool(source, QEL_STR(u"empty"), true, force);
      if (qel_is_error(code)) return code;
      serializer.end_element(source);
      continue;
    }
    SReportLineSide record;
    record.role = role;
    record.line_number = cursor.line_of(side);
    if (const QelTextArray* text = context.text_of_side(side)) {
      QelTextArray::UsageCtxt usage;
      text->get_token_text(usage, uint32_t(record.line_number), 0, record.text);
    }
    decode_line_marks(marks[side], record.kind0, record.kind1);
    record.printer = printers[role];
    code = record.write(serializer, line, tab_width, force);
    if (qel_is_error(code)) return code;
  }
  serializer.end_element(line);
  return QEL_OK;
}

QelSavedError QxBivaneTextDocument::write_report_rows(XmlSerializer& serializer, XmlSerializer::Node* details,
                                                      QxTextDiffPrinter* const printers[3],
                                                      SReportContext& context, const STextReportOptions& /*options*/,
                                                      bool force) {
  return qx_document_status([&]() -> QelSavedError {
    const bool three_way = context.three_way;
    int32_t tab_width = 4;
    if (SQxBivaneAllDocumentsOptions* all = get_all_documents_options())
      if (QxBvTextFileTypeOptions* file_type = get_text_file_type_options(*all))
        tab_width = int32_t(file_type->edition.tabs_into_spaces);

    // The pending run of skipped rows.
    int32_t skipped = 0;
    bool skipped_start = false, skipped_all_conflict = true, skipped_end = false;
    const auto flush_skipped = [&]() -> int32_t {
      if (skipped == 0) return QEL_OK;
      const int32_t code = write_skipped_rows_line(serializer, details, skipped_start, skipped_all_conflict,
                                                   skipped_end, skipped, force);
      skipped = 0;
      skipped_start = false;
      skipped_all_conflict = true;
      skipped_end = false;
      return code;
    };

    SReportRowCursor cursor(context.numbering);
    uint32_t marks[3] = {0, 0, 0};
    uint32_t next_marks[3] = {0, 0, 0};
    bool previous_conflict = false;
    if (!cursor.at_end()) get_side_row_marks(cursor, printers, three_way, marks);
    while (!cursor.at_end()) {
      SReportRowCursor next = cursor;
      next.advance();
      const bool has_next = !next.at_end();
      if (has_next) get_side_row_marks(next, printers, three_way, next_marks);
      // 1.
      const bool conflict_row = any_side_has_mark(marks, QxLineMark::kConflictBit);
      const bool conflict_start = conflict_row && !previous_conflict;
      const bool conflict_end =
          conflict_row && (!has_next || !any_side_has_mark(next_marks, QxLineMark::kConflictBit));
      int32_t code = QEL_OK;
      if (any_side_has_mark(marks, QxLineMark::kShownBit)) {
        // 2.
        code = flush_skipped();
        if (!qel_is_error(code))
          code = write_report_line(serializer, details, printers, context, cursor, marks, conflict_start,
                                   conflict_row, conflict_end, tab_width, force);
      } else {
        // 3.
        if (skipped == 0) skipped_start = conflict_start;
        skipped_all_conflict = skipped_all_conflict && conflict_row;
        skipped_end = conflict_end;
        ++skipped;
      }
      if (qel_is_error(code)) return qx_code_result(code);
      previous_conflict = conflict_row;
      cursor = next;
      std::copy(next_marks, next_marks + 3, marks);
    }
    // 4.
    const int32_t code = flush_skipped();
    if (qel_is_error(code)) return qx_code_result(code);
    return QelSavedError(QelError(QEL_OK));
  });
}
