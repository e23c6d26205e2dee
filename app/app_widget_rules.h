#pragma once
// The rules of the common widgets that need no window (the windows are in
// gui/widgets/): the fly-by palette's layout and the text inserter's
// replacement and remembered selection.
#include <cstdint>
#include <vector>

#include "foundation/core/qel_desc_str.h"

// --- the fly-by palette ---------------------------------------------------

// Alignment of the palette on its point: horizontally centred (0x100) or
// to the left of it (0x200), vertically above it (0x400) or centred
// (0x800); without a bit the point is the top-left corner. Both bits of a
// direction together centre.
inline constexpr int32_t kFlyByAlignHorizontalCentre = 0x100;
inline constexpr int32_t kFlyByAlignLeft = 0x200;
inline constexpr int32_t kFlyByAlignAbove = 0x400;
inline constexpr int32_t kFlyByAlignVerticalCentre = 0x800;
// The toolkit's direction that lays the tools out left to right.
inline constexpr int32_t kFlyByLeftToRight = 32;

struct SFlyByLayoutInput {
  int32_t tools = 0;        // T
  bool has_menu = false;    // M = 1
  int32_t tool_width = 0;   // w
  int32_t tool_height = 0;  // h
  // The system's border metric; below 0 (a toolkit without one) counts 1.
  int32_t border_metric = 1;
  int32_t direction = 240;
  int32_t point_x = 0;
  int32_t point_y = 0;
  int32_t alignment = 0;
};

struct SFlyByLayout {
  int32_t margin = 0;  // m = w / 4
  int32_t border = 0;  // b
  int32_t x = 0, y = 0, width = 0, height = 0;
  std::vector<int32_t> tool_x;  // per tool, y is the margin
  int32_t menu_x = -1;          // -1 without a menu
};

// W = m + (T + M)(w + m) + 2b, H = h + 2(b + m); tool i at
// k(w + m) + m with k = i left to right, else T + M - i - 1; the menu
// button at W - b - (w + m) left to right, else at m.
SFlyByLayout qx_fly_by_layout(const SFlyByLayoutInput& input);

// --- the text inserter ----------------------------------------------------

// With an empty selection the text; otherwise the template with "$$" as
// "$" and "$&" as the selected text. Any other escape, or a "$" at the end,
// throws QelError 1003 "bad escaping in VqTextInserterButton::do_replacement";
// no room: 1024. The result's length in UTF-16 units goes to inserted_length.
QelDescStr qx_text_insertion(const QelDescStr& text, const QelDescStr& selection_template,
                             const QelDescStr& selected, int64_t& inserted_length);

// The selection the inserter acts on: the target's when the button was
// clicked (the click took the focus away); a target that never had the
// focus receives insertions at its end.
struct SQxRememberedSelection {
  int64_t from = -1;
  int64_t to = -1;

  void forget() { from = to = -1; }
  bool remembered() const { return from != -1 || to != -1; }
  // The target's text length and current selection: at focus loss
  // (query false) and before an insertion (query true).
  void refresh(int64_t length, int64_t current_from, int64_t current_to, bool query);
};
