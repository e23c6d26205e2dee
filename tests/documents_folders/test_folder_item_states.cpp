// The derived states of folder items: resolutions under manual and
// automatic rules (two- and three-way, folders against files, keep made
// concrete), the item error's wording, the side classification, the item
// statistics and the status summary, string for string.
#include <gtest/gtest.h>

#include <string>

#include "documents/doc_comparison_statistics.h"
#include "documents/folders/doc_folder_item_states.h"
#include "documents/folders/doc_folders_type.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_roles.h"

namespace {

using Rules = SQxBivaneRulesSet;
using Stats = QxComparisonStatistics;
using namespace folder_states;

// The copy into std::string is made while the temporary UTF-8 buffer still lives; keeping the bare
// pointer from utf8_str() would leave it dangling.
std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }

// An item from its presence ("LRA": which of left, right and ancestor hold
// it), its folders ("d" per side) and the identical pairs ("01", "02",
// "12"), its quick matrices complete.
SFolderItemDiffStatus item(const char* present, const char* folders, std::initializer_list<const char*> identical,
                           bool three_way) {
  // Fills the identities by hand instead of comparing files, then lets classify() derive the class
  // from them, so a test states only presence, kinds and equal pairs.
  SFolderItemDiffStatus status;
  SFolderItemIdentities& ids = status.identities;
  // Both strings are read at three positions, so they need at least three characters. For presence
  // anything but '-' counts, for folders only 'd': "LR-" with "d--" is a folder on the left
  // against a file on the right.
  for (int32_t side = 0; side < 3; ++side) {
    ids.present[side] = present[side] != '-';
    ids.is_folder[side] = folders[side] == 'd';
    // Only a side that holds the item is identical to itself; an absent side keeps its diagonal
    // entry unset.
    if (ids.present[side]) ids.quick.identical[side][side] = 1;
  }
  // "12" sets [1][2] and [2][1], keeping the matrix symmetric. Nothing is inferred from several
  // pairs: with "01" and "12" given, "02" must be named too.
  for (const char* pair : identical) {
    const int32_t a = pair[0] - '0', b = pair[1] - '0';
    ids.quick.identical[a][b] = ids.quick.identical[b][a] = 1;
  }
  // Every pair is marked known, so a pair not named as identical reads as a known difference, not
  // as one still undecided.
  for (int32_t a = 0; a < 4; ++a)
    for (int32_t b = 0; b < 4; ++b) ids.quick.known[a][b] = 1;
  ids.quick.complete = 1;
  ids.flags = SFolderItemIdentities::kQuickComputed;
  // Comes last because the class is derived from the presence and matrices filled above.
  status.item_class = ids.classify(three_way);
  return status;
}

SFolderItemContext context_with(int32_t kind, const Rules* rules) {
  SFolderItemContext context;
  context.kind = kind;
  context.rules = rules;
  return context;
}

TEST(FolderItemStates, ResolutionsUnderManualAndAutomaticRules) {
  // The two presets differ only in the action under kAlways: kNone decides nothing by itself,
  // kAutoMerge settles what it can. Both stay in locals because the table below stores bare
  // pointers to them.
  const QelSerializableSmartPtr<Rules> manual = Rules::make_preset(Rules::kAlways, {Rules::kNone, QelRole::undefined});
  const QelSerializableSmartPtr<Rules> automatic =
      Rules::make_preset(Rules::kAlways, {Rules::kAutoMerge, QelRole::undefined});
  struct Case {
    const char* name;
    int32_t kind;
    const char* present;
    const char* folders;
    // An initializer_list does not own its elements. Brace-initialising the table keeps the arrays
    // behind it alive as long as the table; a Case filled by later assignment would point at an
    // array already gone.
    std::initializer_list<const char*> identical;
    const Rules* rules;
    // Expected: a conflict's kind ('k' delete_or_keep, 'c' choose_side,
    // '-' none) with its side, or the action and its source.
    char conflict;
    // Checked for 'k' rows only. Likewise the action counts only for '-' rows and the source only
    // when that action is a copy; elsewhere the zeros are fillers.
    int32_t side;
    int32_t action;
    int32_t source;
  };
  // In "-RA" with "12" the right side equals the ancestor, so the left's deletion is the only
  // change: automatic rules delete, manual ones ask. In "-R-" there is no ancestor to tell an
  // insertion from a deletion, so even automatic rules leave a conflict. With "01" both sides made
  // the same change and automatic rules take the left copy. A folder against a file stays a
  // conflict under automatic rules too.
  const Case cases[] = {
      {"right only, manual", 5, "-R-", "---", {}, manual.get(), 'k', 1, 0, 0},
      {"right only, automatic", 5, "-R-", "---", {}, automatic.get(), 'k', 1, 0, 0},
      {"deleted left, unchanged right, automatic", 6, "-RA", "---", {"12"}, automatic.get(), '-', 0, Rules::kDelete, 0},
      {"deleted left, unchanged right, manual", 6, "-RA", "---", {"12"}, manual.get(), 'k', 1, 0, 0},
      {"changed alike, automatic", 6, "LRA", "---", {"01"}, automatic.get(), '-', 0, Rules::kCopy, QelRole::left},
      {"changed alike, manual", 6, "LRA", "---", {"01"}, manual.get(), 'c', 0, 0, 0},
      {"folder against file", 5, "LR-", "d--", {}, automatic.get(), 'c', 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three-way flag comes from the row's kind, so the classification and the context cannot
    // disagree about the ancestor.
    const SFolderItemDiffStatus status = item(c.present, c.folders, c.identical, folder_status::is_three_way_kind(c.kind));
    const SFolderItemResolution state = compute_resolution(status, context_with(c.kind, c.rules), false);
    EXPECT_EQ(state.delete_or_keep, c.conflict == 'k');
    EXPECT_EQ(state.choose_side, c.conflict == 'c');
    if (c.conflict == 'k') {
      EXPECT_EQ(state.side, c.side);
    }
    if (c.conflict == '-') {
      EXPECT_FALSE(state.is_conflict());
      EXPECT_EQ(state.action.action, c.action);
      if (c.action == Rules::kCopy) {
        EXPECT_EQ(state.action.source, c.source);
      }
    }
    // Starts as true so that the check after the call proves the function writes false itself. The
    // summary is 2 for a conflict and 0 for an action the rules gave; 1, an action set on the
    // item, is covered by the next test.
    bool ignore = true;
    EXPECT_EQ(get_resolution_summary(status, context_with(c.kind, c.rules), ignore), state.is_conflict() ? 2 : 0);
    EXPECT_FALSE(ignore);
  }
}

TEST(FolderItemStates, KeepAndTheItemsOwnAction) {
  const QelSerializableSmartPtr<Rules> manual = Rules::make_preset(Rules::kAlways, {Rules::kNone, QelRole::undefined});
  // Keep on an item only the ancestor holds copies from the ancestor; on
  // one nobody holds it deletes.
  SFolderItemDiffStatus ancestor_only = item("--A", "---", {}, true);
  // The manual rules prescribe kNone, so the copy expected below can come only from the item's own
  // keep.
  ancestor_only.resolution_action = {Rules::kKeep, QelRole::undefined};
  SFolderMergeRule action;
  ASSERT_TRUE(get_prescribed_action(ancestor_only, context_with(6, manual.get()), action));
  EXPECT_EQ(action.action, Rules::kCopy);
  EXPECT_EQ(action.source, QelRole::ancestor);
  bool ignore = true;
  EXPECT_EQ(get_resolution_summary(ancestor_only, context_with(6, manual.get()), ignore), 1) << "its own action";
  SFolderItemDiffStatus nowhere = item("---", "---", {}, true);
  nowhere.resolution_action = {Rules::kKeep, QelRole::undefined};
  ASSERT_TRUE(get_prescribed_action(nowhere, context_with(6, manual.get()), action));
  EXPECT_EQ(action.action, Rules::kDelete);
  // Ignore: by the user or by the resolution.
  SFolderItemDiffStatus ignored = item("LR-", "---", {"01"}, false);
  EXPECT_FALSE(is_ignored(ignored, context_with(5, manual.get())));
  ignored.resolution_action = {Rules::kIgnore, QelRole::undefined};
  EXPECT_TRUE(is_ignored(ignored, context_with(5, manual.get())));
  // Still 1, since the action is the item's own; that it is an ignore comes back through the last
  // argument.
  EXPECT_EQ(get_resolution_summary(ignored, context_with(5, manual.get()), ignore), 1);
  EXPECT_TRUE(ignore);
  // Not compared: no identities; an error finishes it.
  SFolderItemDiffStatus waiting;
  EXPECT_FALSE(is_comparison_finished(waiting, context_with(3, manual.get())));
  // The identities stay empty, so it is the error alone that makes the item count as finished.
  set_error(waiting, QelSavedError(QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"gone"))), kSummaryError, 5);
  EXPECT_TRUE(is_comparison_finished(waiting, context_with(3, manual.get())));
}

TEST(FolderItemStates, ErrorsInTheFolderComparisonsWords) {
  const QelSavedError cause(QelError(QEL_ERR_ACCESS_DENIED, QEL_STR(u"no access to sub")));
  struct Case {
    int32_t kind, role, code;
    // An empty text means the full wording is not compared; the message must still contain the
    // cause's own words.
    std::string text;
  } cases[] = {
      {kSummaryError, 5, QEL_ERR_SUMMARY,
       "Failed to compute comparison summary, because the following error occured: no access to sub"},
      {kDetailError, 5, QEL_ERR_DETAIL, ""},
      {kWriteError, 5, QEL_ERR_WRITE_OUTPUT, ""},
      {kListingError, 1, QEL_ERR_LIST_FOLDER,
       "Failed to list the content of a folder, because the following error occured: no access to sub (" +
           utf8(qel_get_role_display_name(1)) + ")"},
      {0, 5, QEL_ERR_ACCESS_DENIED, ""},
  };
  // Kind 0 adds no wording code of its own: the cause's QEL_ERR_ACCESS_DENIED stays. The listing
  // row names side 1 and so ends with that role's display name, while the summary row with role 5
  // has no such ending.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    SFolderItemDiffStatus status;
    set_error(status, cause, c.kind, c.role);
    EXPECT_EQ(status.error_state.code(), c.code);
    const std::string text = utf8(status.error_state.get_message());
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_NE(text.find("no access to sub"), std::string::npos) << text;
    // Only summary and detail errors are failures of the comparison; write, listing and unwrapped
    // errors are not.
    EXPECT_EQ(status.is_comparison_failure(), c.code == QEL_ERR_SUMMARY || c.code == QEL_ERR_DETAIL);
    clear_error(status);
    EXPECT_EQ(status.error_state.code(), QEL_OK);
  }
  // A success code clears.
  SFolderItemDiffStatus status;
  set_error(status, cause, kSummaryError, 5);
  set_error(status, QelSavedError(), kSummaryError, 0);
  EXPECT_EQ(status.error_state.code(), QEL_OK);
  // A listing error marks its side unlisted; another error, none, or a
  // new comparison of the item drops the mark (an error read back later
  // names no side).
  set_error(status, cause, kListingError, 1);
  // One bit per side: side 1 gives 1 << 1 = 2. Role 5 stands for no side and sets no bit.
  EXPECT_EQ(status.unlisted_sides, 2);
  set_error(status, cause, kListingError, 5);
  EXPECT_EQ(status.unlisted_sides, 0);
  set_error(status, cause, kListingError, 0);
  set_error(status, cause, kSummaryError, 0);
  EXPECT_EQ(status.unlisted_sides, 0);
  set_error(status, cause, kListingError, 0);
  status.reset_comparison_state();
  EXPECT_EQ(status.unlisted_sides, 0);
}

TEST(FolderItemStates, SideClassificationAndStatistics) {
  // Two-way: right only is an insertion on the right, a deletion seen from
  // the left; both changed is a change on both.
  const SFolderItemDiffStatus right_only = item("-R-", "---", {}, false);
  // The codes checked here are 0 for an insertion, 1 for a deletion, 2 for a change and 3 for
  // unchanged.
  EXPECT_EQ(classify_side_change(1, right_only.identities, false), 0);
  EXPECT_EQ(classify_side_change(0, right_only.identities, false), 1);
  const SFolderItemDiffStatus changed = item("LR-", "---", {}, false);
  EXPECT_EQ(classify_side_change(0, changed.identities, false), 2);
  EXPECT_EQ(classify_side_change(1, item("LR-", "---", {"01"}, false).identities, false), 3);
  // Three-way, changed alike: only the ancestor counts as changed.
  const SFolderItemDiffStatus alike = item("LRA", "---", {"01"}, true);
  EXPECT_EQ(classify_side_change(0, alike.identities, true), 3);
  EXPECT_EQ(classify_side_change(2, alike.identities, true), 2);

  QelDataSet total(get_folder_statistics_profile());
  // Each item is counted into a fresh set and then added to the total, the way figures of several
  // items are summed. The ASSERT leaves only this lambda when it fails, so the test would go on
  // with an incomplete total.
  const auto add_item = [&](const SFolderItemDiffStatus& status, bool folder, bool three_way) {
    QelDataSet own(get_folder_statistics_profile());
    compute_item_statistics(folder, status.identities, SFolderItemResolution(), 0, true, three_way, own);
    ASSERT_EQ(total.add(own, true), QEL_OK);
  };
  add_item(right_only, false, false);
  add_item(changed, false, false);
  add_item(changed, false, false);
  add_item(item("LR-", "---", {"01"}, false), false, false);
  add_item(item("LR-", "dd-", {"01"}, false), true, false);
  // Gives -1 for a counter that was never set, which keeps it apart from a counted 0.
  const auto value = [&](int32_t id) {
    int64_t v = -1;
    return Stats::get_value(total, id, v) ? v : -1;
  };
  EXPECT_EQ(value(Stats::kGlobalBlock + Stats::kFilesInserted), 1);
  EXPECT_EQ(value(Stats::kGlobalBlock + Stats::kFilesDeleted), 1) << "the left side of the right-only item";
  EXPECT_EQ(value(Stats::kGlobalBlock + Stats::kFilesChanged), 2) << "(2 + 1) / 2 per changed item";
  // The identical file and the identical folder: a folder counts as unchanged as well as under
  // kFolders.
  EXPECT_EQ(value(Stats::kGlobalBlock + Stats::kFilesUnchanged), 2);
  EXPECT_EQ(value(Stats::kGlobalBlock + QxBivaneFoldersDocumentType::kFolders), 1);
  // The pair block holds the same right-only item as one insertion, and each of the two changed
  // files as one change.
  EXPECT_EQ(value(2 * Stats::kPairBlock + Stats::kFilesInserted), 1);
  EXPECT_EQ(value(2 * Stats::kPairBlock + Stats::kFilesChanged), 2);
  // Without identities: not compared for a file, an error of 1112.
  QelDataSet waiting;
  // The set has no profile here, and only the presence of the counter is checked, not its value.
  compute_item_statistics(false, SFolderItemIdentities(), SFolderItemResolution(), 0, false, false, waiting);
  int64_t v = 0;
  EXPECT_TRUE(Stats::get_value(waiting, Stats::kGlobalBlock + Stats::kFilesUnknown, v));
  QelDataSet failed;
  compute_item_statistics(false, SFolderItemIdentities(), SFolderItemResolution(), QEL_ERR_SUMMARY, false, false,
                          failed);
  EXPECT_TRUE(Stats::get_value(failed, Stats::kGlobalBlock + Stats::kFilesInError, v));
}

TEST(FolderItemStates, StatusSummaryStringForString) {
  SSummaryColours colours;
  // The squares show each colour halfway to white: (255, 0, 0) becomes #FF7F7F because (0 + 255) /
  // 2 = 127 = 7F, and white stays white. The conflict text uses its colour undiluted, #FF00FF.
  colours.identical = QelColour(255, 255, 255);
  colours.changes = QelColour(255, 0, 0);
  colours.insertions = QelColour(0, 255, 0);
  colours.deletions = QelColour(0, 0, 255);
  colours.conflicts = QelColour(255, 0, 255);
  // The file counts are fixed, with one conflict always present, so differences between the
  // expected strings come from the folder figures, the kind and the pending count.
  const auto summary = [&](int64_t folders, int64_t to_list, int32_t kind, int64_t pending) {
    QelDataSet statistics(get_folder_statistics_profile());
    Stats::set_value(statistics, Stats::kGlobalBlock + QxBivaneFoldersDocumentType::kFolders, folders);
    Stats::set_value(statistics, Stats::kGlobalBlock + QxBivaneFoldersDocumentType::kFoldersToList, to_list);
    Stats::set_value(statistics, Stats::kGlobalBlock + Stats::kFilesChanged, 1);
    Stats::set_value(statistics, Stats::kGlobalBlock + Stats::kFilesInserted, 2);
    Stats::set_value(statistics, Stats::kGlobalBlock + Stats::kFilesDeleted, 0);
    Stats::set_value(statistics, Stats::kGlobalBlock + Stats::kFilesUnchanged, 5);
    Stats::set_value(statistics, Stats::kGlobalBlock + Stats::kFilesConflicting, 1);
    // The leading "> " must survive: the summary is appended to the text already there.
    QelDescStr text(QEL_STR(u"> "));
    format_status_summary(text, statistics, kind, pending, colours);
    return utf8(text);
  };
  const std::string squares = " - <S B='#FF7F7F' P='#000'/> 1 change  - <S B='#7FFF7F' P='#000'/> 2 insertions "
                              " - <S B='#7F7FFF' P='#000'/> 0 deletions  - <S B='#FFFFFF' P='#000'/> 5 identical ";
  // Kinds 1 and 2 show no squares, and a pending count of 0 is left out. Kinds 3 and 4 add the
  // squares but hide the conflict although it is counted; kind 6 shows it. Only a count of exactly
  // 1 takes the singular, so 0 reads "0 folders".
  EXPECT_EQ(summary(1, 0, 1, 0), "> 1 folder (0 to be listed)");
  EXPECT_EQ(summary(2, 1, 1, 3), "> 2 folders (1 to be listed) - 3 pending comparisons ");
  EXPECT_EQ(summary(0, 0, 2, 0), "> 0 folders (0 to be listed)");
  EXPECT_EQ(summary(1, 0, 3, 0), "> 1 folder (0 to be listed)" + squares);
  EXPECT_EQ(summary(2, 0, 4, 0), "> 2 folders (0 to be listed)" + squares);
  EXPECT_EQ(summary(2, 0, 6, 0), "> 2 folders (0 to be listed)" + squares + " - <b><s f='#FF00FF'>1 conflict</s></b>");
  // Without profile every count reads 0.
  QelDescStr text;
  format_status_summary(text, QelDataSet(), 3, 0, colours);
  // rfind with position 0 matches only at the start, so this checks the beginning of the text and
  // leaves the rest open.
  EXPECT_EQ(utf8(text).rfind("0 folders (0 to be listed)", 0), 0u);
}

}  // namespace
