#pragma once
// The undoable commands of a text page, kept in the text document's undo
// processor: a resolution of one difference group, a typed change of a
// pane's lines as the model saw it, and one step of the result editor's own
// undo history. Each reaches the page's text coordinator through the
// document (its first coordinator), so that a command outliving its page
// fails its undo or redo instead of touching what is gone.
#include <cstdint>

#include "documents/doc_command_processor.h"
#include "documents/doc_merged_chunk.h"
#include "documents/text/doc_text_diff_model.h"
#include "gui/text/qx_text_diff_coordinator.h"

class QxBivaneTextDocument;

// A group resolved (or unresolved). The first Do applies the resolution;
// every later Do and Undo swaps the saved state with the present one.
class QxBvTDResolutionCommand final : public QxCommand {
 public:
  QxBvTDResolutionCommand(QxBivaneTextDocument* document, QxDiffSpanGroup* group, const SChunkResolution& resolution);
  bool Do() override;
  bool Undo() override;

  bool done_once() const noexcept { return m_done_once; }
  bool editor_step() const noexcept { return m_editor_step; }
  const SChunkResolution& new_resolution() const noexcept { return m_new; }
  const SChunkResolution& previous_resolution() const noexcept { return m_previous; }

 private:
  bool swap(bool redo);

  bool m_done_once = false;
  QxBivaneTextDocument* m_document;
  bool m_editor_step = false;
  // The lines the resolution added (+) or took (-) after its group at the
  // end of the output pane.
  int64_t m_end_lines = 0;
  QxAffectedGroups m_affected;
  QxDiffSpanGroupPtr m_group;
  SChunkResolution m_new;
  SChunkResolution m_previous;
  QxTextDiffCoordinator::LineKindList m_decorations;
};

// Lines typed into (or removed from) a pane, as the model took them.
class QxBvTDTypingCommand final : public QxCommand {
 public:
  QxBvTDTypingCommand(QxBivaneTextDocument* document, QxAffectedGroups affected, int32_t pane, int64_t line,
                      int64_t count);
  bool Do() override;
  bool Undo() override;

 private:
  bool m_done_once = false;
  QxBivaneTextDocument* m_document;
  QxAffectedGroups m_affected;
  int32_t m_pane = QX_NO_PANE;
  int64_t m_line = -1;
  int64_t m_count = 0;
};

// One step of the result editor's own undo history.
class QxBvTDScintillaAction final : public QxCommand {
 public:
  explicit QxBvTDScintillaAction(QxBivaneTextDocument* document) : m_document(document) {}
  bool Do() override;
  bool Undo() override;

 private:
  bool m_done_once = false;
  QxBivaneTextDocument* m_document;
};
