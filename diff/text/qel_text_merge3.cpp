// The three-way merge: the ancestor compared with the left and with the
// right text, the two change lists composed into regions, and both output
// variants built from the regions' choices.
#include "diff/text/qel_text_diff_merge.h"
#include "foundation/core/qel_error.h"

QelSavedError QelTextDiffMerge::realize_3ways_merge(const QelDescStr& ancestor, const QelDescStr& left,
                                                    const QelDescStr& right, uint32_t mode,
                                                    const STextComparisonOptions& options,
                                                    QelRunnableBreaker* breaker, const SMergeAddenda& addenda) {
  return engine_status([&] { return merge_three(ancestor, left, right, mode, options, breaker, addenda); });
}

int32_t QelTextDiffMerge::merge_three(const QelDescStr& ancestor, const QelDescStr& left, const QelDescStr& right,
                                      uint32_t mode, const STextComparisonOptions& options,
                                      QelRunnableBreaker* breaker, const SMergeAddenda& addenda) {
  create_context(mode);
  if (!m_context) return QelError(QEL_ERR_INCONSISTENT, u"in QelTextDiffMerge::realize_3ways_merge").code();
  // The equivalent side names the side unchanged runs are written from.
  if (options.equivalent_texts_source_side3 < 0 || options.equivalent_texts_source_side3 > 2)
    return QelError(QEL_ERR_INVALID_PARAMETER,
                    u"in QelTextDiffMerge::realize_3ways_merge, equivalent text side out of range")
        .code();
  SLCSMergeContext& context = *m_context;
  try {
    context.side_count = 3;
    context.options = options;
    for (int32_t k = 0; k < 3; ++k) {
      context.addenda[k] = addenda.couples[k];
      context.file_addenda[k] = addenda.files[k];
    }
    const QelDescStr* texts[3] = {&ancestor, &left, &right};
    for (int32_t s = 0; s < 3; ++s) {
      const int32_t code = context.texts[s].load(*texts[s]);
      if (code >= QEL_ERR_FIRST) return code;
    }
    int32_t code = prepare_line_inputs(3);
    if (code >= QEL_ERR_FIRST) return code;
    for (int32_t couple = 0; couple < 2; ++couple) {
      const int32_t side = couple + 1;
      if (m_multi_level) {
        code = compute_couple_levels(couple, breaker);
      } else {
        const SLCSAddendum* addendum = dynamic_cast<const SLCSAddendum*>(context.addenda[couple].get());
        code = context.engine.compute(context.inputs[0], context.inputs[side], context.changes[couple], breaker,
                                      addendum ? &addendum->parameters : nullptr);
      }
      if (code >= QEL_ERR_FIRST) return code;
    }
    mark_ignored_changes();
  } catch (const QelError& error) {
    return error.code();
  }
  // A builder's failure is the QelError it raises, made a status at the
  // boundary.
  build_plain_outputs();
  build_marked_outputs();
  if (context.conflicts_a.count() > 0) {
    QelError::clear_thread_description();
    return QEL_ERR_CONFLICT;
  }
  QelError::clear_thread_description();
  return QEL_OK;
}
