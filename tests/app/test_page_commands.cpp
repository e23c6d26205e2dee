// The page commands' rules without a window: update-UI answers, the save
// table, resolution sides, source-command decoding and the refresh queue.
#include <gtest/gtest.h>

#include "app/app_page_commands.h"
#include "documents/doc_kind.h"
#include "options/records/options_export_options.h"

namespace {

// Exercises the decisions behind page commands as functions over plain values: facts or a command
// name go in, and a small record, a table entry or out-parameters come back. Enabling and ticking
// depend on the document's kind and its lock, while saves, resolutions and swaps are looked up by
// command name. Numeric source commands are split into a slot and an item. The refresh queue is
// the one stateful piece here, so its test depends on the order of request and deliver calls.
TEST(PageCommandRules, UpdateUiAnswersFollowTheDocumentsKindAndTheLock) {
  struct Case {
    const char* name;
    QxPageUiCommand command;
    int32_t kind;
    bool locked;
    bool enable;
    // Expected tick: 1 for on, 0 for off, and -1 in the rows whose command has no tick to show.
    int32_t check;
  };
  const Case cases[] = {
      {"write mode of a merge", QxPageUiCommand::write_mode, QxDocumentKind::kMerge3, false, true, 1},
      {"write mode of a comparison", QxPageUiCommand::write_mode, QxDocumentKind::kDiff2, false, true, 0},
      {"write mode locked", QxPageUiCommand::write_mode, QxDocumentKind::kEdit, true, false, 0},
      {"close locked", QxPageUiCommand::file_close, QxDocumentKind::kMerge2, true, false, -1},
      {"ancestor of a two-way merge", QxPageUiCommand::view_diff3, QxDocumentKind::kMerge2, false, false, 0},
      {"ancestor of a three-way merge", QxPageUiCommand::view_diff3, QxDocumentKind::kMerge3, false, true, 0},
      {"result location of a comparison", QxPageUiCommand::result_location, QxDocumentKind::kDiff2, false, false, 0},
      {"result location of a merge", QxPageUiCommand::result_location, QxDocumentKind::kMerge2, false, true, 0},
      {"result location locked", QxPageUiCommand::result_location, QxDocumentKind::kMerge2, true, false, 0},
      {"output options read-only", QxPageUiCommand::output_options, QxDocumentKind::kShow, false, false, -1},
      {"output options writable", QxPageUiCommand::output_options, QxDocumentKind::kEdit, false, true, -1},
      {"another type's command", QxPageUiCommand::other_type_script, QxDocumentKind::kMerge3, false, false, -1},
      {"browse action locked", QxPageUiCommand::browse_action, QxDocumentKind::kMerge3, true, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SQxPageFacts facts;
    facts.kind = c.kind;
    facts.locked = c.locked;
    // Writing and the result are permitted in each row, so a disabled answer has to come from the
    // kind or the lock. Index 1 matches the 1 passed to qx_page_update_ui below.
    facts.can_write = true;
    facts.result_allowed[1] = true;
    const SQxPageUiState state = qx_page_update_ui(c.command, 1, facts);
    EXPECT_EQ(state.enable, c.enable);
    EXPECT_EQ(state.check, c.check);
  }
  SQxPageFacts facts;
  facts.kind = QxDocumentKind::kEdit;
  // Wrapping the label in std::u16string makes the comparison go by its characters. The same
  // command changes its text with the kind, so a kEdit page and a kDiff3 page show different
  // labels.
  EXPECT_EQ(std::u16string(qx_page_update_ui(QxPageUiCommand::view_swap_2_3, -1, facts).label), u"Turn into Comparison");
  facts.kind = QxDocumentKind::kDiff3;
  const SQxPageUiState swap = qx_page_update_ui(QxPageUiCommand::view_swap_2_3, -1, facts);
  EXPECT_EQ(std::u16string(swap.label), u"Three-way Comparison");
  EXPECT_EQ(swap.check, 1);
}

TEST(PageCommandRules, SavesResolutionsSwapsAndKinds) {
  const SQxPageSave* solve = qx_page_save_command(QelDescStr(u"ID_FILE_SAVE_SOLVE"));
  ASSERT_NE(solve, nullptr);
  EXPECT_EQ(solve->after, QxAfterSave::close_page);
  const SQxPageSave* status = qx_page_save_command(QelDescStr(u"ID_FILE_SAVEAS_COMPARISON"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->mode, 1);
  EXPECT_EQ(status->format, QxOutputFormat::status_or_template);
  EXPECT_EQ(qx_page_save_command(QelDescStr(u"ID_FILE_CLOSE")), nullptr);
  int32_t first = 0, second = 0;
  // The letters at the end of the name give the order of the sides: RL yields right, then left. A
  // single letter leaves no second side, which the call must report by writing -1 over the value
  // kept from the call before.
  ASSERT_TRUE(qx_page_resolution_sides(QelDescStr(u"ID_MERGE_RESOLVE_CONFLICT_RL"), first, second));
  EXPECT_EQ(first, QxSlot::kRight);
  EXPECT_EQ(second, QxSlot::kLeft);
  ASSERT_TRUE(qx_page_resolution_sides(QelDescStr(u"ID_MERGE_RESOLVE_CONFLICT_O"), first, second));
  EXPECT_EQ(first, QxSlot::kAncestor);
  EXPECT_EQ(second, -1);
  // Unlike the resolution above, the pair does not follow the letters: L_A yields the ancestor
  // first and left second.
  ASSERT_TRUE(qx_page_swap_slots(QelDescStr(u"ID_FILE_SWAP_L_A"), first, second));
  EXPECT_EQ(first, QxSlot::kAncestor);
  EXPECT_EQ(second, QxSlot::kLeft);
  EXPECT_EQ(qx_kind_for(false, 3), QxDocumentKind::kMerge3);
  EXPECT_EQ(qx_kind_for(true, 2), QxDocumentKind::kDiff2);
  EXPECT_EQ(qx_comparison_source_count(0), 3);
  EXPECT_EQ(qx_comparison_source_count(2), 2);
}

TEST(PageCommandRules, SourceCommandsDecodeBySlotAndItem) {
  // Four slots of 532 commands start at 6249, so the valid ids run from 6249 to 6249 + 4 * 532 - 1
  // = 8376. The ids just outside both ends must be refused.
  EXPECT_FALSE(qx_decode_source_command(6248).in_range);
  EXPECT_FALSE(qx_decode_source_command(8377).in_range) << "belongs to no slot";
  // 8376 - 6249 = 2127, which is 3 * 532 + 531: the last item of the last slot.
  const SQxSourceCommand last = qx_decode_source_command(8376);
  EXPECT_EQ(last.slot, 3);
  EXPECT_EQ(last.item, 531);
  const SQxSourceCommand toggle = qx_decode_source_command(6249 + 532 + 16);
  EXPECT_EQ(toggle.slot, 1);
  EXPECT_EQ(toggle.item, 16);
  EXPECT_EQ(qx_browse_button_slot(0), QxSlot::kAncestor);
  EXPECT_EQ(qx_browse_button_slot(1), QxSlot::kLeft);
  EXPECT_EQ(qx_browse_button_slot(4), -1);
}

TEST(PageCommandRules, TheOptionSetChoiceListsTheTemporaryCopyFirstThenTheKeysByText) {
  const std::vector<QelDescStr> keys = {QelDescStr(u"zeta"), QelDescStr(u"Alpha"), QelDescStr(u"-"), QelDescStr(u"beta")};
  const QelDescStr temporary(u"[temporary copy]");
  struct Case {
    const char16_t* document_key;
    int32_t selection;
  };
  // Selections count the temporary copy as position 0, so the sorted keys start at 1: "-" is 1,
  // Alpha 2, beta 3, zeta 4. An empty or unknown key falls back to 0, and so does the temporary
  // copy's own text, because it is not among the keys.
  for (const Case& c : {Case{u"beta", 3}, Case{u"-", 1}, Case{u"", 0}, Case{u"gone", 0}, Case{u"[temporary copy]", 0}}) {
    const SQxOptionSetChoice choice = qx_option_set_choice(keys, QelDescStr(c.document_key), temporary);
    ASSERT_EQ(choice.items.size(), 5u);
    EXPECT_FALSE(choice.items[0].has_value);
    EXPECT_EQ(choice.items[0].text, temporary);
    std::vector<std::u16string> rest;
    for (size_t i = 1; i < choice.items.size(); ++i) {
      EXPECT_TRUE(choice.items[i].has_value);
      EXPECT_EQ(choice.items[i].key, choice.items[i].text);
      // The converted string is held in a local so that its buffer outlives the pointer taken from
      // it. Its length is in bytes, hence the division by 2 to get char16_t units.
      const QelDescStr wide = choice.items[i].text.to_wide();
      rest.emplace_back(reinterpret_cast<const char16_t*>(wide.get_data()), wide.byte_length() / 2);
    }
    EXPECT_EQ(rest, (std::vector<std::u16string>{u"-", u"Alpha", u"beta", u"zeta"}));
    EXPECT_EQ(choice.selection, c.selection) << "key " << QelDescStr(c.document_key).to_wx_string();
  }
  const SQxOptionSetChoice none = qx_option_set_choice({}, QelDescStr(), temporary);
  ASSERT_EQ(none.items.size(), 1u);
  EXPECT_EQ(none.selection, 0);
}

TEST(PageCommandRules, TheDocumentOptionsMenuChangesWithItsNameAndNeedsOne) {
  // The first argument is the name shown so far, the second the new one. Starting from a text that
  // is no menu's name makes even an empty new name count as a change; with an empty start the item
  // would not be refreshed.
  const SQxOptionsMenuChange first = qx_options_menu_change(QelDescStr(u"not set"), QelDescStr());
  EXPECT_TRUE(first.changes) << "the first refresh empties the item";
  EXPECT_FALSE(first.enabled);
  const SQxOptionsMenuChange text = qx_options_menu_change(QelDescStr(), QelDescStr(u"fnTextComparisonOptionsMenu"));
  EXPECT_TRUE(text.changes);
  EXPECT_TRUE(text.enabled);
  EXPECT_FALSE(qx_options_menu_change(QelDescStr(u"fnTextComparisonOptionsMenu"), QelDescStr(u"fnTextComparisonOptionsMenu")).changes);
  EXPECT_FALSE(qx_options_menu_change(QelDescStr(), QelDescStr()).changes);
}

TEST(PageCommandRules, OnlyTheLastPendingRefreshActsAtTheMostCompleteLevel) {
  QxAsyncUpdateQueue queue;
  // A lower number is the more complete level, so 2, 1, 2 must end as 1. Each request is matched
  // by one deliver call, and only the call that uses up the last pending request returns true and
  // hands out the level.
  for (int32_t level : {2, 1, 2}) queue.request(level);
  int32_t level = -1;
  EXPECT_FALSE(queue.deliver(level));
  EXPECT_FALSE(queue.deliver(level));
  ASSERT_TRUE(queue.deliver(level));
  EXPECT_EQ(level, 1);
  EXPECT_FALSE(queue.deliver(level)) << "nothing pending";
  // The earlier 1 must be forgotten once the queue has run empty; if it were kept, this request
  // would come out as 1 instead of 2.
  queue.request(2);
  ASSERT_TRUE(queue.deliver(level));
  EXPECT_EQ(level, 2) << "a new queue starts from its first request";
}

}  // namespace
