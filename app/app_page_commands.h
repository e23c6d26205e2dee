#pragma once
// The rules of a document page's commands, without a window: which
// commands of the menus and toolbars are enabled and checked for the page's
// document, what the save and export commands write and do afterwards, the
// sides a conflict resolution takes, the arguments of navigation, the slots
// a swap exchanges, the kinds of the two-or-three-sources switch, and the
// coalescing of the main window's asynchronous refreshes. The page
// (gui/main/gui_text_page.h) maps identifiers to these and runs them.
#include <cstdint>
#include <vector>

#include "foundation/core/qel_desc_str.h"

// What the update-UI rules know of the page's document.
struct SQxPageFacts {
  bool has_document = false;
  bool locked = false;
  int32_t kind = 0;
  bool folders = false;
  // The document can be written (its write mode may be turned on).
  bool can_write = false;
  bool ancestor_shown = false;
  // "ID_SPLITTER2" split horizontally: the panes stacked.
  bool stacked = false;
  bool show_logs = false;
  // Per slot: the document allows the slot as result location, and the
  // slot's source is the output location.
  bool result_allowed[4] = {};
  bool is_output[4] = {};
};

// The classes of identifiers the update-UI rules tell apart, in the order
// the rules try them (the caller classifies the identifier).
enum class QxPageUiCommand : int32_t {
  result_location,   // source item 16 of a slot
  output_options,    // source item 17
  other_source,      // another source item (10 and up)
  write_mode,        // "ID_EDIT_WRITE_MODE"
  file_close,        // "ID_FILE_CLOSE"
  view_diff3,        // "ID_VIEW_DIFF3"
  view_horizontal,   // "ID_VIEW_HORIZONTAL"
  view_swap_2_3,     // "ID_VIEW_SWAP_2_3"
  view_logs,         // "ID_VIEW_LOGS"
  other_type_script, // a scripted command of another registered type
  browse_button,     // "ID_BROWSE_BTN0" to "ID_BROWSE_BTN3"
  browse_action,     // a browse action identifier
  other,
};

// The answer of the rules: enabled, the check state (-1: left as it is, 0
// unchecked, 1 checked) and, for the two-or-three switch, its label
// (untranslated; null: unchanged).
struct SQxPageUiState {
  bool enable = true;
  int32_t check = -1;
  const char16_t* label = nullptr;
};

SQxPageUiState qx_page_update_ui(QxPageUiCommand command, int32_t slot, const SQxPageFacts& facts);

// The initial enabled state of "Set &text output options..." in a source
// menu before update UI runs: the update-UI rule's (see above).
bool qx_output_options_enabled(const SQxPageFacts& facts);

// What a save or export command does after success (a result below 1000).
enum class QxAfterSave : int32_t {
  nothing,
  close_window_if_locked,       // locked: close the main window
  close_window_or_update_titles,  // locked: close the main window; else update the titles
  close_page,                   // close the page through the main window
};

// A save or export command: its location mode (1 ask, 2 the known
// location), the output format (QxOutputFormat) and what follows.
struct SQxPageSave {
  const char16_t* name;
  int32_t mode;
  int32_t format;
  QxAfterSave after;
};
// The save command of an XRC name, or null.
const SQxPageSave* qx_page_save_command(const QelDescStr& name);

// The sides a resolution command takes: first, then second (-1: none); both
// -1 clears the resolution. False for a name that is no resolution command.
bool qx_page_resolution_sides(const QelDescStr& name, int32_t& first, int32_t& second);

// The arguments of a navigation command; false for another name.
struct SQxNavigation {
  bool next = false;
  bool conflicts_only = false;
  bool unresolved_only = false;
};
bool qx_page_navigation(const QelDescStr& name, SQxNavigation& navigation);

// The two slots a swap command exchanges; false for another name.
bool qx_page_swap_slots(const QelDescStr& name, int32_t& first, int32_t& second);

// The document kind for a read-only flag and a source count (1, 2 or 3):
// "show"/"edit", "diff2"/"merge2", "diff3"/"merge3".
int32_t qx_kind_for(bool read_only, int32_t sources);
// The source count a single-file document turned into a comparison gets:
// the remembered number of panes, 3 when none (0) is remembered.
int32_t qx_comparison_source_count(int32_t remembered);

// The decoding of a source-command identifier: 6249 + 532 * slot + item.
inline constexpr int32_t kQxFirstSourceCommand = 6249;
inline constexpr int32_t kQxSourceCommandsPerSlot = 532;
inline constexpr int32_t kQxLastSourceCommand = 8377;
struct SQxSourceCommand {
  bool in_range = false;  // a slot's command (8377 belongs to none)
  int32_t slot = -1;
  int32_t item = -1;
};
SQxSourceCommand qx_decode_source_command(int32_t id);
// The slot of a browse button by its number in "ID_BROWSE_BTN%d" (0 to 3:
// slots 2, 0, 1, 3); -1 otherwise.
int32_t qx_browse_button_slot(int32_t number);

// The items of the main window's option-set choice: one per set key (text
// and value the key) and the temporary copy's label without a value; the
// items without a value first, then the others by their text (code-point
// order, a stable sort). The selection is the item whose key is the
// document's, else the temporary copy's.
struct SQxOptionSetChoiceItem {
  QelDescStr text;
  QelDescStr key;
  bool has_value = false;
};
struct SQxOptionSetChoice {
  std::vector<SQxOptionSetChoiceItem> items;
  int32_t selection = -1;
};
SQxOptionSetChoice qx_option_set_choice(const std::vector<QelDescStr>& keys, const QelDescStr& document_key,
                                        const QelDescStr& temporary_label);

// The document-options submenu follows the selected document's options
// menu name: it changes only when the name differs from the one loaded
// last, and is enabled only with a name.
struct SQxOptionsMenuChange {
  bool changes = false;
  bool enabled = false;
};
SQxOptionsMenuChange qx_options_menu_change(const QelDescStr& loaded, const QelDescStr& wanted);

// The main window's asynchronous refresh queue: levels 0 full, 1 menus,
// toolbar states and titles, 2 status only. While events are pending the
// most complete level requested wins; only the last pending event acts.
class QxAsyncUpdateQueue {
 public:
  // A request: the level kept for the refresh, one more event pending.
  void request(int32_t level);
  // One pending event delivered: true (and the level to refresh at) when
  // it was the last one.
  bool deliver(int32_t& level);
  int32_t pending() const noexcept { return m_pending; }
  int32_t level() const noexcept { return m_level; }

 private:
  int32_t m_pending = 0;
  int32_t m_level = 0;
};
