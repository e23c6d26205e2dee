#pragma once
// The rules of the comparison panes that need no window (the coordinator
// and viewer bases are gui/coordinators/): which state a pane shows and
// with which parts, the direction of group navigation, where a group's
// fly-by palette goes, and what a drop on a pane does.
#include <cstddef>
#include <cstdint>

#include "documents/doc_kind.h"

// --- the state views ---------------------------------------------------------

// The parts a state panel shows (VqStatePanel): 1 the message, 2 the
// animation, 4 the help link, 8 the picture.
inline constexpr int32_t kQxStateLoadingParts = 3;
inline constexpr int32_t kQxStateEmptyParts = 1;
inline constexpr int32_t kQxStateErrorParts = 9;
inline constexpr int32_t kQxStateHelpPart = 4;

inline constexpr const char16_t* kQxLoadingText = u"Loading...";
inline constexpr const char16_t* kQxEmptyViewText =
    u"This view is empty, please use the combo field or the drop-down menu to select a source.\n"
    u"You can also paste or drop data on this pane.";
inline constexpr const char16_t* kQxErrorViewText =
    u"The content of this view could not be loaded because of following error:\n$0";
// The loading view's animation, in the user-interface resources.
inline constexpr const char* kQxProgressAnimation = "progress-animation.gif";

// The parts with the help link when the pane has a topic, without it
// otherwise.
constexpr int32_t qx_state_parts_with_help(int32_t parts, bool has_topic) noexcept {
  return has_topic ? (parts | kQxStateHelpPart) : (parts & ~kQxStateHelpPart);
}

// What a used pane shows: its source is set and its load result known
// (error: the error view; no error: the content), set and still loading,
// or not set (content of its own: the content; else the empty view).
enum class QxPaneState { content, loading, empty, error };
constexpr QxPaneState qx_pane_state(bool source_set, bool result_known, bool result_is_error,
                                    bool has_content) noexcept {
  if (source_set) {
    if (!result_known) return QxPaneState::loading;
    return result_is_error ? QxPaneState::error : QxPaneState::content;
  }
  return has_content ? QxPaneState::content : QxPaneState::empty;
}

// --- group navigation ---------------------------------------------------------

// 1 conflicts, else 2 unresolved conflicts, else 0 any difference.
constexpr int32_t qx_navigation_kind(bool unresolved_only, bool conflicts_only) noexcept {
  return conflicts_only ? 1 : (unresolved_only ? 2 : 0);
}

// --- the fly-by palette of a group ---------------------------------------------

// The right pane of panes side by side lays the palette out from its right
// edge towards the text (16); every other pane from the left (32).
constexpr int32_t qx_group_palette_side(bool stacked, int32_t role) noexcept {
  return !stacked && role == QxSlot::kRight ? 16 : 32;
}
// Aligned to the left of its anchor (0x200) when the layout is stacked or
// the pane is the right or result one; else its anchor is its left corner.
constexpr int32_t qx_group_palette_alignment(bool stacked, int32_t role) noexcept {
  return stacked || role == QxSlot::kRight || role == QxSlot::kResult ? 0x200 : 0;
}
// The anchor's x (screen) from the pane window's left x and width and its
// text span (screen): the span's left on the right pane side by side (not
// left of the window), else the span's right (not right of the window).
constexpr int32_t qx_group_palette_anchor_x(bool stacked, int32_t role, int32_t window_x, int32_t window_width,
                                            int32_t span_x, int32_t span_width) noexcept {
  if (!stacked && role == QxSlot::kRight) return window_x > span_x ? window_x : span_x;
  const int32_t window_right = window_x + window_width;
  const int32_t span_right = span_x + span_width;
  return window_right < span_right ? window_right : span_right;
}

// --- drops on a pane ---------------------------------------------------------------

// One URL becomes the pane's source; several go to the main window;
// received content is made into a source; nothing else is taken.
enum class QxPaneDrop { refuse, one_url, several_urls, content };
constexpr QxPaneDrop qx_pane_drop(bool has_data, size_t url_count, bool has_content) noexcept {
  if (!has_data) return QxPaneDrop::refuse;
  if (url_count == 1) return QxPaneDrop::one_url;
  if (url_count > 1) return QxPaneDrop::several_urls;
  return has_content ? QxPaneDrop::content : QxPaneDrop::refuse;
}
// A dropped source is the output unless the document is a comparison
// (kinds 3 to 6).
constexpr bool qx_dropped_source_is_output(int32_t kind) noexcept { return !QxDocumentKind::is_comparison(kind); }
