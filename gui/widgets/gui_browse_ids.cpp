/*
 * Turns a command identifier back into its slot and action, by arithmetic for the menu range or by
 * looking up placeholder names in the resources.
 */
#include "gui/widgets/gui_browse_ids.h"

#include <wx/xrc/xmlres.h>

bool decode_browse_id(int32_t id, int32_t& slot, int32_t& action, bool folder, int32_t extra_slot0_id) {
  const int32_t offset = id - kFirstBrowseMenuId;
  // Offset 535 is slot 1, action 3. Offset 10 lies in the range but is refused.
  if (offset >= 0 && offset < kLastBrowseMenuId - kFirstBrowseMenuId) {
    slot = offset / kBrowseIdsPerSlot;
    action = offset % kBrowseIdsPerSlot;
    return action < kBrowseActions;
  }
  if (id == wxXmlResource::GetXRCID(wxS("ID_CHOOSE_FILE0"))) slot = 2;
  else if (id == wxXmlResource::GetXRCID(wxS("ID_CHOOSE_FILE1")) || (extra_slot0_id != 0 && id == extra_slot0_id))
    slot = 0;
  else if (id == wxXmlResource::GetXRCID(wxS("ID_CHOOSE_FILE2"))) slot = 1;
  else if (id == wxXmlResource::GetXRCID(wxS("ID_CHOOSE_FILE3"))) slot = 3;
  else return false;
  action = folder ? 1 : 0;
  return true;
}

bool decode_browse_menu_id(int32_t id, int32_t& slot, int32_t& action, int32_t first) {
  slot = (id - first) / kBrowseIdsPerSlot;
  // Division truncates toward zero: with first at kFirstBrowseMenuId, 6248 gives slot 0, and only
  // its action of -1 rejects it.
  action = id - kBrowseIdsPerSlot * slot - kFirstBrowseMenuId;
  return slot >= 0 && slot <= 3 && action >= 0 && action < kBrowseActions;
}
