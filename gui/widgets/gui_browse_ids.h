#pragma once
// The identifiers of browse buttons and their menus. A window numbers its
// up to four browse buttons by slot 0 to 3; the menu of slot s uses the
// identifiers from kFirstBrowseMenuId + kBrowseIdsPerSlot * s, its entry of
// browse action a (a below kBrowseActions) being that plus a. Action a is
// plug-in a / 2 of the file-system plug-in registry (every registration
// counted) asked for a file (a even) or a folder (a odd).
#include <cstdint>

inline constexpr int32_t kFirstBrowseMenuId = 6249;
inline constexpr int32_t kBrowseIdsPerSlot = 532;
inline constexpr int32_t kBrowseActions = 10;
// The end of the range the menus' event tables catch (it belongs to no slot).
inline constexpr int32_t kLastBrowseMenuId = kFirstBrowseMenuId + 4 * kBrowseIdsPerSlot;

// The slot and action of a browse menu choice, or of a click on a browse
// button placeholder: ID_CHOOSE_FILE0 is slot 2, ID_CHOOSE_FILE1 (or the
// extra identifier, when not 0) slot 0, ID_CHOOSE_FILE2 slot 1,
// ID_CHOOSE_FILE3 slot 3, with action 1 for a folder, else 0. False for any
// other identifier and for a menu entry of action 10 or more.
bool decode_browse_id(int32_t id, int32_t& slot, int32_t& action, bool folder, int32_t extra_slot0_id);
// The same for menus numbered from the first identifier of slot 0's menu
// (callers pass kFirstBrowseMenuId): slot and action are written in any
// case; true for slots 0 to 3 and actions below 10.
bool decode_browse_menu_id(int32_t id, int32_t& slot, int32_t& action, int32_t first);
