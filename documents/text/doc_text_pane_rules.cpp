// The window-free rules of the text coordinator: line kind drawings, the
// output script, the visual state.
#include "documents/text/doc_text_pane_rules.h"

#include <map>
#include <utility>

#include "diff/text/qel_pane_composition.h"
#include "documents/doc_bivane_document.h"
#include "foundation/core/qel_error.h"

// Replays edits on the text panes and keeps the difference model in step: each pane edit is
// followed by a model notification, with a positive line count for inserted lines and a negative
// one for removed lines. The same replay serves a plain output script, the result pane of a merge
// and the ancestor lines shown in the side panes. Linking and attaching of ranges comes after the
// line edits, because those ranges count lines of the finished pane. Small lookups beside this
// choose a line kind's drawing and decide whether a saved view state fits a document.
SQxLineKindDrawing qx_line_kind_drawing(int32_t kind) {
  // Kinds 2 and 4 are not marked in line; 4 draws nothing at all.
  static const SQxLineKindDrawing kTable[6] = {
      {0, 30, 1}, {1, 29, 2}, {2, -1, -1}, {3, 27, 4}, {-1, -1, -1}, {4, 26, 5},
  };
  return kind >= 0 && kind < 6 ? kTable[kind] : kTable[QxTextLineKind::kNone];
}

void qx_apply_output_script(IQxScriptedPane& pane, QxTextDiffModel* model, int32_t pane_index,
                            const QelLCSDiff::OutputList& script, const CombStorage<QelDescStr>& lines) {
  auto tell = [&](int64_t line, int64_t count) {
    if (model)
      model->on_lines_changed_in_model(pane_index, line, count, false, nullptr, QX_NO_PANE, 0, false,
                                       QxTextLineKind::kNone);
  };
  auto remove = [&](int64_t line, int64_t count) {
    pane.replace_lines(line, QelDescStr(), 0, count);
    tell(line, -count);
  };
  int64_t out = 0;
  // Lines removed so far minus lines inserted: line t of the pane as it was
  // stands at t - shift.
  int64_t shift = 0;
  for (uint32_t i = 0; i < script.count(); ++i) {
    const QelLCSDiff::SOutput& item = *script.get(i);
    const int64_t count = item.count;
    if (item.kind == 1) {
      // Checked before this item touches the pane, with the sum taken in 64 bits so that a large
      // start cannot wrap past the test.
      if (int64_t(item.start) + count > int64_t(lines.count()))
        throw QelError(QEL_ERR_INVALID_PARAMETER, u"in load_views, output script copies lines it does not have");
      if (count > 0) {
        QelDescStr text;
        for (int64_t k = 0; k < count; ++k)
          if (!text.append(*lines.item(uint32_t(item.start + uint32_t(k))))) throw QelError(QEL_ERR_NO_MEMORY);
        // Lines without a final line end can only end the result: what the
        // pane holds after them goes first, so that they do not run into
        // the next line.
        if (!text.ends_with(QelDescStr(QEL_STR(u"\n"))) && !text.ends_with(QelDescStr(QEL_STR(u"\r"))))
          if (const int64_t rest = pane.line_count() - out; rest > 0) {
            remove(out, rest);
            // From here out + shift equals the pane's original line count, so a later retain of
            // any original line throws as running backward.
            shift += rest;
          }
        // Offsets the advance of out below: copied lines use up none of the old ones, so out +
        // shift must stay where it was.
        shift -= count;
        pane.replace_lines(out, text, count, 0);
        tell(out, count);
      }
    } else if (item.kind == 0) {
      const int64_t t = item.start;
      // out + shift is the first old line not yet kept or removed.
      if (t < out + shift) throw QelError(QEL_ERR_INCONSISTENT, u"in load_views, output scripts goes backward!");
      if (t - shift + count > pane.line_count())
        throw QelError(QEL_ERR_INVALID_PARAMETER, u"in load_views, output script retains lines the pane does not have");
      if (out + shift < t) {
        const int64_t dropped = t - out - shift;
        remove(out, dropped);
        shift += dropped;
      }
    } else {
      throw QelError(QEL_ERR_INVALID_PARAMETER, u"in load_views, output script item of unknown kind");
    }
    out += count;
  }
  // An empty script therefore clears the whole pane.
  if (const int64_t rest = pane.line_count() - out; rest > 0) remove(out, rest);
}

void qx_apply_current_work(IQxScriptedPane& result, QxTextDiffModel& model,
                           const QelTextDiffMerge::SLCSMergeContext& context, bool three_way,
                           const CombStorage<SMergedChunk>& chunks, const QelLCSDiff::OutputList& script,
                           const CombStorage<QelDescStr>& lines) {
  // Must come first: the chunk ranges below count lines of the rewritten pane. If it throws,
  // nothing is linked or resolved.
  qx_apply_output_script(result, &model, 3, script, lines);
  std::vector<int64_t> starts, lengths;
  for (uint32_t i = 0; i < chunks.count(); ++i) {
    starts.push_back(chunks.item(i)->start);
    lengths.push_back(chunks.item(i)->length);
  }
  model.link_result_by_conflict(context.conflicts_a, three_way, starts, lengths);
  model.apply_chunk_resolutions(chunks);
}

bool qx_set_ancestor_lines_hidden(bool hide, bool& shown, int32_t kind,
                                  const QelTextDiffMerge::SLCSMergeContext* context, QxTextDiffModel& model,
                                  IQxAncestorLinePanes& panes) {
  if (shown == !hide || (kind != 4 && kind != 6) || !context || context->side_count != 3) return false;
  const int64_t counts[3] = {context->line_counts[0], context->line_counts[1], context->line_counts[2]};
  QelOutputItemList items[2];
  QelPaneConflictList conflicts;
  // Showing and hiding both derive the items from the context, so hiding finds the lines only
  // while the context is the one they were shown with.
  const int32_t code = side_pane_composition(context->changes[0], context->changes[1], counts, items[0], items[1],
                                             conflicts, QelOutputItemFlags::kChangedBlocks);
  if (qel_is_error(code)) throw QelError(code, u"in set_ancestor_lines_hidden");
  // Changed only once the composition has succeeded, so a throw above leaves the old state.
  shown = !hide;
  for (int32_t side = 0; side < 2; ++side) {
    IQxScriptedPane* pane = panes.side_pane(side);
    if (!pane) continue;
    if (!hide) {
      // Runs forward because each item's line counts the lines inserted by the items before it.
      for (const SQelOutputItem& item : items[side]) {
        pane->replace_lines(item.line, panes.ancestor_lines(item.source_line, item.count), item.count, 0);
        panes.mark_lines(side, item.line, item.count, QxTextLineKind::kDeleted);
        model.on_lines_changed_in_model(side, item.line, item.count, false, nullptr, side, 0, false,
                                        QxTextLineKind::kDeleted);
      }
      for (const SQelPaneConflict& conflict : conflicts) {
        QxDiffSpanGroup* group = model.get_group_at(2, conflict.ancestor_line, 1, QX_NO_PANE, 0);
        if (!group) continue;
        if (side == 0)
          model.attach_group(group, 0, conflict.left_start, conflict.left_count);
        else
          model.attach_group(group, 1, conflict.right_start, conflict.right_count);
      }
      continue;
    }
    // Runs backward so that the remaining positions stay valid: with items at 3 (2 lines) and 10,
    // removing the one at 3 first would move the other to 8.
    for (auto it = items[side].rbegin(); it != items[side].rend(); ++it) {
      pane->replace_lines(it->line, QelDescStr(), 0, it->count);
      model.on_lines_changed_in_model(side, it->line, -it->count, false, nullptr, QX_NO_PANE, 0, false,
                                      QxTextLineKind::kNone);
    }
    // The plain differences take their changes' ranges in the side again.
    std::map<std::pair<int64_t, int64_t>, const QelLCSDiff::SChange*> by_ancestor_range;
    const QelLCSDiff::ChangeList& changes = context->changes[side];
    for (uint32_t i = 0; i < changes.count(); ++i)
      by_ancestor_range.emplace(std::make_pair(int64_t(changes.get(i)->line0), int64_t(changes.get(i)->deleted)),
                                changes.get(i));
    // A group matches only when both its start and its length in the ancestor equal a change's;
    // pure insertions match with length 0. A group without a match keeps the range it has.
    for (QxDiffSpanGroup* group : model.difference_set(2, side)) {
      int64_t start = 0, length = 0;
      if (!group->get_range(2, start, length)) continue;
      const auto found = by_ancestor_range.find({start, length});
      if (found != by_ancestor_range.end()) model.attach_group(group, side, found->second->line1, found->second->inserted);
    }
  }
  return true;
}

// Each value is split into its low half, then its high half: 0x100000002 is stored as 2 and 1. The
// halves pass through unsigned types so that negative values survive the round trip too.
void QxTextVisualState::set_view_position(int64_t horizontal, int64_t first_line) {
  position[0] = int32_t(uint32_t(uint64_t(horizontal)));
  position[1] = int32_t(uint32_t(uint64_t(horizontal) >> 32));
  position[2] = int32_t(uint32_t(uint64_t(first_line)));
  position[3] = int32_t(uint32_t(uint64_t(first_line) >> 32));
}

EQxVisualStateRestore qx_decide_visual_state_restore(const QxDiffVisualState* state,
                                                     const QxBivaneDocument& document) {
  if (!state) return EQxVisualStateRestore::kNothing;
  // Folder, image and other pages' states are never applied to text panes.
  if (!dynamic_cast<const QxTextVisualState*>(state)) return EQxVisualStateRestore::kRefused;
  // The range test comes first, so the document is asked only about valid pane indexes.
  if (state->pane < 0 || state->pane >= QX_TEXT_PANES || !document.role_applies(state->pane))
    return EQxVisualStateRestore::kRefused;
  return EQxVisualStateRestore::kApply;
}
