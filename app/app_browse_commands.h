#pragma once
// The browse actions of the file-system plug-ins and the source menu of a
// page's source bar, as command trees (documents/doc_actions_menu.h) that
// the GUI turns into menus. No window here: the trees, their identifiers,
// orders, labels and images.
//
// Browse identifiers (gui/widgets/gui_browse_ids.h): the menu of slot s
// numbers its entries from 6249 + 532 * s; browse action a (below 10) is
// plug-in a / 2 of the registry, every registration counted, asked for a
// file (a even) or a folder (a odd).
#include <cstdint>
#include <vector>

#include "documents/doc_actions_menu.h"
#include "foundation/core/qel_desc_str.h"

class IQxDCFileSystemPlugin;

// What the plug-ins are asked to list: files, folders, and a third flag
// passed through unchanged (no plug-in reads it).
struct SQxBrowseData {
  bool files = true;
  bool folders = true;
  bool third = false;
};

// For each registration in order (index i), the actions its plug-in lists
// for the data: identifier first + 2 * i + the action's kind (0 file, 1
// folder), both texts the action's label, its image, enabled, order
// order_base + i / 10. Registrations without a plug-in add nothing.
void qx_add_browse_commands(QxCommandNode& tree, int32_t first, const SQxBrowseData& data, double order_base);
// The number of registrations before the first that is the fallback
// plug-in (all of them when none is).
int32_t qx_registrations_before_fallback();
// The plug-in of the registration, made on first use; null past the end
// or when its factory made none.
IQxDCFileSystemPlugin* qx_plugin_of_registration(int32_t index);

// The facts the source menu of one slot is built from.
struct SQxSourceMenuFacts {
  int32_t first = 6249;  // the slot's first identifier
  int32_t slot = 0;
  bool folders = false;  // the document's sources are folders
  bool locked = false;   // the locked interface
  // The document type's file types, sorted, for file sources (empty: no
  // file-type entries); the source's chosen one (an index, -1 when its
  // type is automatic) and the name of the type the automatic choice gives
  // (empty: not known, the entry is "Auto" alone).
  std::vector<QelDescStr> file_types;
  int32_t chosen_file_type = -1;
  QelDescStr automatic_type_name;
};

// The source menu's items, added to the identifier of the slot's first.
namespace QxSourceItem {
inline constexpr int32_t kClose = 12;
inline constexpr int32_t kReopenWithEncoding = 13;
inline constexpr int32_t kReload = 14;
inline constexpr int32_t kFillFromClipboard = 15;
inline constexpr int32_t kSelectAsResult = 16;
inline constexpr int32_t kOutputOptions = 17;
inline constexpr int32_t kEditFileType = 18;
inline constexpr int32_t kAutomaticFileType = 20;
}  // namespace QxSourceItem

// The source menu of a slot (the output slot is 3): the plug-ins' browse
// actions (order 0), a separator when more than one entry came, the file
// type entries, reopen with encoding, reload or refresh, close or reset,
// select as result location, the text output options and fill from
// clipboard, each with its order, image and locked state.
void qx_build_source_menu_tree(QxCommandNode& tree, const SQxSourceMenuFacts& facts);
