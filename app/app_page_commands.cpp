/*
 * Answers what a page command means and whether it is available, from nothing but its arguments
 * and constant tables. Commands known by name are searched in the tables at the top; a match
 * yields the row's values, and no match yields null or false. Commands known by number are decoded
 * by arithmetic, and the update-UI rules turn a snapshot of document facts into a menu state.
 * QxAsyncUpdateQueue alone keeps state between calls: each request must be matched by one deliver
 * before a refresh comes out.
 */
#include "app/app_page_commands.h"

#include <algorithm>

#include "documents/doc_kind.h"
#include "options/records/options_export_options.h"

namespace {

bool named(const QelDescStr& name, const char16_t* text) { return name == QelDescStr(text); }

// qx_page_save_command hands out pointers to these rows, so the table must keep static lifetime.
// The search stops at the first match, so a second row with the same name would never be reached.
const SQxPageSave kSaves[] = {
    {u"ID_FILE_SAVE", 2, QxOutputFormat::result, QxAfterSave::close_window_if_locked},
    {u"ID_FILE_SAVEAS", 1, QxOutputFormat::result, QxAfterSave::close_window_if_locked},
    {u"ID_FILE_SAVE_COMPARISON", 2, QxOutputFormat::status_or_template, QxAfterSave::close_window_or_update_titles},
    {u"ID_FILE_SAVEAS_COMPARISON", 1, QxOutputFormat::status_or_template, QxAfterSave::close_window_or_update_titles},
    {u"ID_FILE_SAVE_SOLVE", 2, QxOutputFormat::result, QxAfterSave::close_page},
    {u"ID_FILE_SAVEAS_PATCH", 2, QxOutputFormat::unix_patch, QxAfterSave::nothing},
    {u"ID_FILE_SAVEAS_GENERIC", 2, QxOutputFormat::report_choice, QxAfterSave::nothing},
    {u"ID_FILE_SAVEAS_XML", 2, QxOutputFormat::xml, QxAfterSave::nothing},
    {u"ID_FILE_SAVEAS_HTML", 2, QxOutputFormat::html, QxAfterSave::nothing},
};

// Shared by two tables: in kResolutions -1 means no side, while each kSwaps row names two real
// slots.
struct SResolution {
  const char16_t* name;
  int32_t first;
  int32_t second;
};
const SResolution kResolutions[] = {
    {u"ID_MERGE_RESOLVE_CONFLICT_L", QxSlot::kLeft, -1},
    {u"ID_MERGE_RESOLVE_CONFLICT_O", QxSlot::kAncestor, -1},
    {u"ID_MERGE_RESOLVE_CONFLICT_R", QxSlot::kRight, -1},
    {u"ID_MERGE_RESOLVE_CONFLICT_LR", QxSlot::kLeft, QxSlot::kRight},
    {u"ID_MERGE_RESOLVE_CONFLICT_RL", QxSlot::kRight, QxSlot::kLeft},
    {u"ID_MERGE_RESOLVE_CONFLICT_NONE", -1, -1},
};

struct SNavigationName {
  const char16_t* name;
  SQxNavigation navigation;
};
// The flags follow the field order of SQxNavigation: next, conflicts_only, unresolved_only. No row
// sets both filters.
const SNavigationName kNavigations[] = {
    {u"ID_GOTO_NEXT_DIFF", {true, false, false}},
    {u"ID_GOTO_PREV_DIFF", {false, false, false}},
    {u"ID_GOTO_NEXT_CONFLICT", {true, true, false}},
    {u"ID_GOTO_PREV_CONFLICT", {false, true, false}},
    {u"ID_GOTO_NEXT_UNRESOLVED_CONFLICT", {true, false, true}},
    {u"ID_GOTO_PREV_UNRESOLVED_CONFLICT", {false, false, true}},
};

const SResolution kSwaps[] = {
    {u"ID_FILE_SWAP_L_R", QxSlot::kLeft, QxSlot::kRight},
    {u"ID_FILE_SWAP_L_A", QxSlot::kAncestor, QxSlot::kLeft},
    {u"ID_FILE_SWAP_A_R", QxSlot::kAncestor, QxSlot::kRight},
};

}  // namespace

// A branch sets only what it decides; the rest keeps the defaults, which are enabled, check -1 and
// no label.
SQxPageUiState qx_page_update_ui(QxPageUiCommand command, int32_t slot, const SQxPageFacts& facts) {
  SQxPageUiState state;
  const int32_t kind = facts.kind;
  const bool read_only = QxDocumentKind::is_read_only(kind);
  const bool single = QxDocumentKind::is_single_source(kind);
  const bool comparison = QxDocumentKind::is_comparison(kind);
  const bool three = QxDocumentKind::is_three_way(kind);
  // Guards the four-element arrays of the facts: with a slot of -1 the result-location item comes
  // out disabled and unchecked instead of reading outside them.
  const bool slot_ok = slot >= 0 && slot < 4;
  switch (command) {
    case QxPageUiCommand::result_location:
      state.enable = !(facts.locked || read_only || single) && slot_ok && facts.result_allowed[slot];
      state.check = slot_ok && facts.is_output[slot] ? 1 : 0;
      break;
    case QxPageUiCommand::output_options:
      state.enable = qx_output_options_enabled(facts);
      break;
    case QxPageUiCommand::write_mode:
      state.enable = !facts.locked && facts.can_write;
      // The check does not depend on can_write, so an unlocked document of a writable kind shows
      // checked even while the item is disabled.
      state.check = !facts.locked && !read_only ? 1 : 0;
      break;
    case QxPageUiCommand::file_close:
      state.enable = !facts.locked;
      break;
    case QxPageUiCommand::view_diff3:
      state.enable = comparison && three;
      state.check = facts.ancestor_shown ? 1 : 0;
      break;
    case QxPageUiCommand::view_horizontal:
      state.enable = comparison;
      // Outside a comparison the check stays -1, so the disabled item keeps the mark it had.
      if (comparison) state.check = facts.stacked ? 1 : 0;
      break;
    case QxPageUiCommand::view_swap_2_3:
      state.check = three ? 1 : 0;
      state.label = comparison ? u"Three-way Comparison" : u"Turn into Comparison";
      break;
    case QxPageUiCommand::view_logs:
      state.check = facts.show_logs ? 1 : 0;
      break;
    case QxPageUiCommand::other_type_script:
      state.enable = false;
      break;
    case QxPageUiCommand::browse_action:
      state.enable = !facts.locked;
      break;
    case QxPageUiCommand::other_source:
    case QxPageUiCommand::browse_button:
    case QxPageUiCommand::other:
      break;
  }
  return state;
}

// Only a read-only document that is not of folders loses the command; a lock has no influence
// here, unlike on the result location.
bool qx_output_options_enabled(const SQxPageFacts& facts) {
  return !(QxDocumentKind::is_read_only(facts.kind) && !facts.folders);
}

const SQxPageSave* qx_page_save_command(const QelDescStr& name) {
  for (const SQxPageSave& save : kSaves)
    if (named(name, save.name)) return &save;
  return nullptr;
}

// The outputs are written only on a match; after false they still hold the caller's values. The
// navigation and swap lookups behave the same way.
bool qx_page_resolution_sides(const QelDescStr& name, int32_t& first, int32_t& second) {
  for (const SResolution& resolution : kResolutions)
    if (named(name, resolution.name)) {
      first = resolution.first;
      second = resolution.second;
      return true;
    }
  return false;
}

bool qx_page_navigation(const QelDescStr& name, SQxNavigation& navigation) {
  for (const SNavigationName& each : kNavigations)
    if (named(name, each.name)) {
      navigation = each.navigation;
      return true;
    }
  return false;
}

bool qx_page_swap_slots(const QelDescStr& name, int32_t& first, int32_t& second) {
  for (const SResolution& swap : kSwaps)
    if (named(name, swap.name)) {
      first = swap.first;
      second = swap.second;
      return true;
    }
  return false;
}

// Counts outside 1 to 3 are folded in: 0 or less gives a single-file kind, 4 or more a three-way
// one.
int32_t qx_kind_for(bool read_only, int32_t sources) {
  if (sources <= 1) return read_only ? QxDocumentKind::kShow : QxDocumentKind::kEdit;
  if (sources == 2) return read_only ? QxDocumentKind::kDiff2 : QxDocumentKind::kMerge2;
  return read_only ? QxDocumentKind::kDiff3 : QxDocumentKind::kMerge3;
}

int32_t qx_comparison_source_count(int32_t remembered) { return remembered == 2 ? 2 : 3; }

// For example, 6797 gives c = 548, hence slot 1 and item 16.
SQxSourceCommand qx_decode_source_command(int32_t id) {
  SQxSourceCommand command;
  const int32_t c = id - kQxFirstSourceCommand;
  // Negative offsets must be refused before the division, which truncates toward zero: -1 would
  // pass as slot 0, item -1. The upper bound is 4 * 532 = 2128, which is the offset of 8377.
  if (c < 0 || c >= 4 * kQxSourceCommandsPerSlot) return command;
  command.in_range = true;
  command.slot = c / kQxSourceCommandsPerSlot;
  command.item = c % kQxSourceCommandsPerSlot;
  return command;
}

// The inverse of QxPageLayout::xrc_number, so the two orders must change together.
int32_t qx_browse_button_slot(int32_t number) {
  static constexpr int32_t kSlots[] = {QxSlot::kAncestor, QxSlot::kLeft, QxSlot::kRight, QxSlot::kResult};
  return number >= 0 && number < 4 ? kSlots[number] : -1;
}

SQxOptionSetChoice qx_option_set_choice(const std::vector<QelDescStr>& keys, const QelDescStr& document_key,
                                        const QelDescStr& temporary_label) {
  SQxOptionSetChoice choice;
  SQxOptionSetChoiceItem temporary;
  temporary.text = temporary_label;
  choice.items.push_back(temporary);
  for (const QelDescStr& key : keys) {
    SQxOptionSetChoiceItem item;
    item.text = key;
    item.key = key;
    item.has_value = true;
    choice.items.push_back(item);
  }
  // Two items without a value compare as equal, which keeps this a valid strict ordering for the
  // sort.
  const auto by_text = [](const SQxOptionSetChoiceItem& a, const SQxOptionSetChoiceItem& b) {
    if (a.has_value != b.has_value) return !a.has_value;
    return a.has_value && a.text.compare(b.text) < 0;
  };
  std::stable_sort(choice.items.begin(), choice.items.end(), by_text);
  // The position is looked up after the sort because sorting moves the items. Index 0 is the
  // temporary copy, the one item without a value, and stays selected when the key is empty or
  // unknown. Keys "b", "a" with document key "b" select index 2.
  choice.selection = 0;
  if (!document_key.is_empty())
    for (size_t i = 0; i < choice.items.size(); ++i)
      if (choice.items[i].has_value && choice.items[i].key.compare(document_key) == 0) {
        choice.selection = static_cast<int32_t>(i);
        break;
      }
  return choice;
}

// enabled is filled in even when changes is false; two empty names give false for both.
SQxOptionsMenuChange qx_options_menu_change(const QelDescStr& loaded, const QelDescStr& wanted) {
  SQxOptionsMenuChange change;
  change.changes = loaded.compare(wanted) != 0;
  change.enabled = !wanted.is_empty();
  return change;
}

// A lower number is a more complete refresh, so a pending level is only ever lowered. With nothing
// pending the old level is stale and is replaced. Requests 2, 1, 2 leave level 1 with three
// pending.
void QxAsyncUpdateQueue::request(int32_t level) {
  if (m_pending == 0 || level == 0 || (level == 1 && m_level == 2)) m_level = level;
  ++m_pending;
}

// The level is written only when true is returned: after three requests, the first two deliveries
// return false and the third reports the level. A delivery with nothing pending changes nothing,
// so the count cannot go negative.
bool QxAsyncUpdateQueue::deliver(int32_t& level) {
  if (m_pending <= 0) return false;
  --m_pending;
  if (m_pending != 0) return false;
  level = m_level;
  return true;
}
