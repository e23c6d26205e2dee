#pragma once
// What the status bar of a binary comparison page needs of its
// coordinator, which lives with the panes in the GUI: the side remembered
// for three-way comparisons (0 left, 1 right) and the focused pane.
//
// The status texts themselves are the document's
// (QxBivaneBinaryDocument::get_status_summary and the format_ helpers,
// doc_binary_status.cpp); the document hands them to the "status_bar"
// window of its type: request value the number of reserved fields (2 for
// the comparison kinds, summary then offset; 1 for one source, the offset),
// texts those fields in order, text the status bar's last field (emptied).
#include <cstdint>

#include "documents/doc_interfaces.h"

// The focused pane of a binary page: its side (0 left, 1 right, 2
// ancestor, 3 output), its caret as a byte offset, the base its offsets
// are shown in and the length of its side.
struct SQxBinaryFocusedViewer {
  int32_t side = 0;
  uint64_t caret_offset = 0;
  uint32_t offset_base = 16;
  uint64_t side_length = 0;
};

class IQxBinaryCoordinator : public IQxCoordinator {
 public:
  // The side whose couple with the ancestor a three-way page shows: 0 left
  // (a new coordinator's) or 1 right.
  virtual int32_t get_remembered_side() const = 0;
  virtual void set_remembered_side(int32_t side) = 0;
  // The focused pane; false when no pane has the focus.
  virtual bool get_focused_viewer(SQxBinaryFocusedViewer& viewer) = 0;

 protected:
  ~IQxBinaryCoordinator() = default;
};
