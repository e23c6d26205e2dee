#pragma once
// The document page's window-free rules (the page itself is
// gui/main/gui_text_page.h): how its resources number the panes, which
// layout and display kind a document gets, whether the ancestor is shown,
// the viewers' creation records, where the four differences graphs go and
// which panes they join, and the splitters' proportions.
//
// Source slots are 0 left, 1 right, 2 ancestor, 3 result; the resources
// number the same panes 1, 2, 0, 3, and every name built from a pane number
// ("fnMergeFile%dPane", "fnMergeFile%dWindow", "fnBrowseButton%d",
// "ID_BROWSE_BTN%d", "ID_FILE%d_NAME") uses the resource number.
#include <wx/string.h>

#include <cstdint>

#include "documents/doc_windows.h"

class IQxCoordinator;

namespace QxPageLayout {

// The resource number of a slot; a slot outside 0 to 3 throws QelError
// QEL_ERR_INCONSISTENT "invalid source slot $0".
int32_t xrc_number(int32_t slot);
// The pattern (one "%d") with the slot's resource number.
wxString pane_name(const char* pattern, int32_t slot);

// The layouts: 2 one pane (kinds 1 and 2), 4 the comparison panes (3 and
// 4), 6 the merge panes (5 and 6; built as 4, the result page tells them
// apart); 0 for any other kind (refused).
inline constexpr int32_t kSingleLayout = 2;
inline constexpr int32_t kComparisonLayout = 4;
inline constexpr int32_t kMergeLayout = 6;
int32_t layout_code(int32_t kind) noexcept;
// The family a page can keep its layout within: single-file kinds, or the
// comparisons (kind 0, without a document, is neither).
bool same_family(int32_t old_kind, int32_t new_kind) noexcept;

// Whether the ancestor is shown for a document of the kind: the current
// flag when kept; with the display-ancestor option, exactly for the
// three-way kinds; else the current flag (false on a new page).
bool ancestor_shown(int32_t kind, bool keep, bool current, bool display_ancestor_option) noexcept;
// The kind the page displays: a comparison with 3 sources when the ancestor
// is shown, else 2 (read-only for 3 and 4, writable for 5 and 6); any other
// kind itself.
int32_t display_kind(int32_t kind, bool ancestor_shown);

// The viewer's creation record of slot s: for a comparison {s is not the
// result, s is left or right, coordinator, s, kind 3}; for a single-file
// document {read-only, false, coordinator, 0, kind 5}.
SQxViewerCreation viewer_creation(bool comparison, bool read_only, int32_t slot, IQxCoordinator* coordinator) noexcept;

// The four graphs, in the page's order: left overview, right overview,
// link graph 01, link graph 02.
inline constexpr int32_t kOverviewKind = 1;
inline constexpr int32_t kLinkKind = 2;
struct SGraphPlace {
  int32_t slot;             // of the pane panel the graph sits in
  const char* placeholder;  // its resource placeholder
  int32_t kind;
  int32_t pane_index;
};
inline constexpr SGraphPlace kGraphPlaces[4] = {
    {0, "ID_LEFT_GRAPH", kOverviewKind, 0},
    {1, "ID_RIGHT_GRAPH", kOverviewKind, 1},
    {0, "ID_LINK_GRAPH_01", kLinkKind, 0},
    {2, "ID_LINK_GRAPH_02", kLinkKind, 1},
};
// What a graph shows once connected for three panes or two, and whether it
// is registered with the coordinator (link graph 02 joins the ancestor to
// the right pane and only counts with three panes).
struct SGraphLink {
  int32_t kind;
  int32_t pane;
  int32_t other_pane;
  bool registered;
};
SGraphLink graph_link(int32_t graph, bool three_panes) noexcept;

// "ID_SPLITTER1" (the panes over the output notebook): 0.5 for panes side
// by side; stacked panes get 0.75 with the ancestor and 0.66 without.
float output_split_proportion(bool stacked, bool ancestor_shown) noexcept;
// "ID_SPLITTER2" (the left pane and the rest): 0.33 with the ancestor, else
// 0.5.
float panes_split_proportion(bool ancestor_shown) noexcept;

}  // namespace QxPageLayout
