#pragma once
// The rules of the checked list (gui/widgets/gui_checked_list.h) and of the
// advanced list panels (gui/widgets/gui_list_panel.h) that need no window:
// the check-box image of a row, the alignment of a list format, the width a
// column is fitted to, the buttons a selection enables and the row selected
// after a removal.
#include <cstdint>

// The checked list's own style bit: rows without check boxes (their flags
// are still kept). Create adds the tree styles no lines, hidden root and
// full-row highlighting to every style.
inline constexpr long VQ_CLC_NO_CHECKBOXES = 0x20000;
inline constexpr long kQxCheckedListAddedStyle = 0x2804;

// The row's image in the main column: -1 without check boxes, else 0
// unchecked, 1 checked, 2 unchecked and disabled, 3 checked and disabled.
int qx_check_box_image(bool has_check_boxes, bool enabled, bool checked);

// The tree-list alignment of a list column format: 0 left, 1 right
// (0x200), 2 centred (0x900); any other value left.
int qx_list_format_alignment(int format);

// A fitted column: the larger of its cells' best width and the width of its
// heading followed by "MM".
inline int qx_fitted_column_width(int best_cells_width, int heading_mm_width) {
  return best_cells_width > heading_mm_width ? best_cells_width : heading_mm_width;
}

// The list panel's buttons that follow the selection (new, import and auto
// detect do not).
struct SQxListButtonStates {
  bool edit = false;
  bool export_ = false;
  bool remove = false;
  bool move_up = false;
  bool move_down = false;
};
// From the number of selected rows, the first selected row, the row count
// and the editable flag: every one needs exactly one selected row; edit,
// remove and the moves an editable panel; up a row below the first, down a
// row above the last.
SQxListButtonStates qx_list_button_states(int32_t selected_count, int32_t first_selected, int32_t item_count,
                                          bool editable);

// The row selected after row `removed` was deleted and `count_after` rows
// remain: the same index, or the new last row when the last was removed; -1
// when no row remains.
int32_t qx_selection_after_remove(int32_t removed, int32_t count_after);
