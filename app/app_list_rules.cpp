/*
 * Maps list state to image numbers, alignment bits, button states and the next selection, using
 * nothing but the arguments.
 */
#include "app/app_list_rules.h"

int qx_check_box_image(bool has_check_boxes, bool enabled, bool checked) {
  if (!has_check_boxes) return -1;
  // Two independent bits: checked adds 1, disabled adds 2.
  return (checked ? 1 : 0) + (enabled ? 0 : 2);
}

int qx_list_format_alignment(int format) {
  switch (format) {
    case 1:
      return 0x200;
    case 2:
      return 0x900;
    default:
      return 0;
  }
}

SQxListButtonStates qx_list_button_states(int32_t selected_count, int32_t first_selected, int32_t item_count,
                                          bool editable) {
  SQxListButtonStates states;
  const bool one = selected_count == 1;
  states.edit = one && editable;
  // Export leaves the list unchanged, so it ignores the editable flag.
  states.export_ = one;
  states.remove = one && editable;
  states.move_up = one && first_selected != 0 && editable;
  states.move_down = one && first_selected + 1 != item_count && editable;
  return states;
}

int32_t qx_selection_after_remove(int32_t removed, int32_t count_after) {
  if (count_after <= 0) return -1;
  // Removing row 4 of 5 leaves 4 rows, so row 3 is selected.
  return removed < count_after ? removed : count_after - 1;
}
