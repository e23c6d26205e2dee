// The window-free rules of the text coordinator: line kind drawings, the
// output script, the visual state.
#include "documents/text/doc_text_pane_rules.h"

#include "documents/doc_bivane_document.h"
#include "foundation/core/qel_error.h"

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
      if (int64_t(item.start) + count > int64_t(lines.count()))
        throw QelError(QEL_ERR_INVALID_PARAMETER, u"in load_views, output script copies lines it does not have");
      if (count > 0) {
        QelDescStr text;
        for (int64_t k = 0; k < count; ++k)
          if (!text.append(*lines.item(uint32_t(item.start + uint32_t(k))))) throw QelError(QEL_ERR_NO_MEMORY);
        shift -= count;
        pane.replace_lines(out, text, count, 0);
        tell(out, count);
      }
    } else if (item.kind == 0) {
      const int64_t t = item.start;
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
  if (const int64_t rest = pane.line_count() - out; rest > 0) remove(out, rest);
}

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
  if (state->pane < 0 || state->pane >= QX_TEXT_PANES || !document.role_applies(state->pane))
    return EQxVisualStateRestore::kRefused;
  return EQxVisualStateRestore::kApply;
}
