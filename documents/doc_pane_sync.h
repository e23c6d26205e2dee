#pragma once
// Keeping the panes of a comparison page in step: the rule by which a
// coordinator aligns the other panes on the pane that scrolled (by role:
// 0 left, 1 right, 2 ancestor, 3 result). Headless: the coordinator answers
// for its panes through IQxPaneSync, and the windows move when told.
//
// From pane a with scroll position p, caret line c and n visible lines:
// the other panes go to p when they share positions with a, else to the
// line that maps to a's middle minus half their own height, keeping their
// recorded place when moving would go against a's direction; a negative
// target is 0; when a's caret was visible, each target keeps the mapped
// caret in view. The result pane never follows a read-only document
// (kinds 1, 3, 4) and the ancestor pane only follows three-way ones; the
// result pane never counts as moved. The answer says whether a source pane
// moved (the page's difference graphs then repaint).
#include <cstdint>

struct SQxScrollPosition {
  int64_t horizontal = -1;
  int64_t vertical = -1;
  // The all -1 value: no position known yet.
  bool known() const noexcept { return horizontal != -1 || vertical != -1; }
  bool operator==(const SQxScrollPosition&) const = default;
};

class IQxPaneSync {
 public:
  virtual bool has_viewer(int32_t pane) = 0;
  virtual SQxScrollPosition scroll_position(int32_t pane) = 0;
  virtual int64_t current_display_line(int32_t pane) = 0;
  virtual int64_t lines_on_screen(int32_t pane) = 0;
  // The position of every pane that corresponds to the pane's position.
  virtual void map_position(int32_t pane, int64_t position, int64_t out[4]) = 0;
  virtual bool panes_share_positions(int32_t a, int32_t b) = 0;
  // Moves the pane with its own synchronisation off (it must not drive
  // the others meanwhile); scroll_position then answers where it went.
  virtual void move_pane(int32_t pane, const SQxScrollPosition& target) = 0;

 protected:
  ~IQxPaneSync() = default;
};

// Aligns the panes on pane a of a document of the kind; recorded holds
// each pane's last synchronised position and is brought up to date.
// Whether a source pane moved.
bool qx_sync_panes_from(IQxPaneSync& panes, int32_t a, int32_t kind, SQxScrollPosition recorded[4]);
