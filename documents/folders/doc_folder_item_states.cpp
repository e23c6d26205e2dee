// The derived states of a folder item, its error, its statistics and the
// status summary.
#include "documents/folders/doc_folder_item_states.h"

#include <wx/string.h>

#include "documents/doc_comparison_statistics.h"
#include "documents/folders/doc_folders_type.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/text/qel_roles.h"

namespace {

using Rules = SQxBivaneRulesSet;
using Stats = QxComparisonStatistics;
using FolderType = QxBivaneFoldersDocumentType;

// Turns the stored facts of one folder item (its identities, its own action, its error) into the
// answers that commands and views ask for. compute_resolution is the centre: the prescribed
// action, the summary, the ignored test and the finished test each run it afresh with the item's
// own action honoured. The statistics functions take identities and a resolution already worked
// out and write counters into a data set, whose whole items' block format_status_summary turns
// into text. Only the error functions write to the status.
constexpr int32_t kLeft = 0;
constexpr int32_t kRight = 1;
constexpr int32_t kAncestor = 2;
constexpr int32_t kNoRole = 5;

// The identical entry of the matrices in force (false while none is
// complete).
bool same(const SFolderItemIdentities& identities, int32_t a, int32_t b) {
  // Either half of the matrix is enough, so callers may name the two sides in any order. A false
  // answer does not by itself prove a difference, since it is also the answer without matrices;
  // compute_item_statistics asks only after chosen() gave some.
  const SIdentityMatrices* matrices = identities.chosen();
  if (!matrices) return false;
  return matrices->identical[a][b] != 0 || matrices->identical[b][a] != 0;
}

// With add clear the counter works as a flag: two insertions counted for one item leave 1, where
// add would leave 2. A value already set stays, whatever it is.
void count(QelDataSet& statistics, int32_t id, bool add) {
  int64_t value = 0;
  const bool set = Stats::get_value(statistics, id, value);
  if (add)
    Stats::set_value(statistics, id, value + 1);
  else if (!set)
    Stats::set_value(statistics, id, 1);
}

QelDescStr translated(const char16_t* text) { return qel_translate(text); }

// The count is clamped before it is narrowed to 32 bits: -1 becomes 0, and 4294967297 becomes
// 4294967295 instead of wrapping to 1 and picking the singular.
QelDescStr plural(const char16_t* singular, const char16_t* plural_form, int64_t n) {
  return qel_translate_plural_desc(QelDescStr(singular), QelDescStr(plural_form),
                                   static_cast<uint32_t>(n < 0 ? 0 : n > 0xFFFFFFFF ? 0xFFFFFFFF : n));
}

// An unset counter reads as 0, so callers can add to it or print it without a test of their own.
int64_t counter(const QelDataSet& statistics, int32_t id) {
  int64_t value = 0;
  return Stats::get_value(statistics, id, value) ? value : 0;
}

}  // namespace

namespace folder_states {

SFolderItemResolution compute_resolution(const SFolderItemDiffStatus& status, const SFolderItemContext& context,
                                         bool ignore_item_action) {
  SFolderItemResolution state;
  SFolderMergeRule governing = status.resolution_action;
  // With ignore_item_action the answer is what the rules alone would give, even for an item that
  // has an action of its own.
  if (governing.action == Rules::kNone || ignore_item_action)
    governing = context.rules ? context.rules->rule_for_state(status.item_class) : SFolderMergeRule();
  if (governing.action != Rules::kNone && governing.action != Rules::kAutoMerge) {
    // The analysis runs only for "none" and "auto-merge". A concrete action skips it, so nothing
    // that analyse would write into the state is filled in for such an item.
    state.action = governing;
  } else if (!status.identities.analyse(context.three_way(), state, governing.action == Rules::kAutoMerge)) {
    state.choose_side = true;
  }
  // A conflict leaves before resolve_rule, so its action stays as the analysis left it and is not
  // made concrete.
  if (state.is_conflict()) return state;
  state.action = status.resolve_rule(state.action, context.shifts);
  if (state.action.action == Rules::kNone) state.choose_side = true;
  return state;
}

bool get_prescribed_action(const SFolderItemDiffStatus& status, const SFolderItemContext& context,
                           SFolderMergeRule& action) {
  const SFolderItemResolution state = compute_resolution(status, context, false);
  // On a conflict the caller's action is left untouched, so it must not be read after a false
  // answer.
  if (state.is_conflict()) return false;
  action = state.action;
  return true;
}

int32_t get_resolution_summary(const SFolderItemDiffStatus& status, const SFolderItemContext& context,
                               bool& is_ignore) {
  const SFolderItemResolution state = compute_resolution(status, context, false);
  // Written before the conflict test so that the caller gets a value on each path.
  is_ignore = state.action.action == Rules::kIgnore;
  // A conflict outranks the item's own action: an item that has one and still conflicts gives 2,
  // not 1.
  if (state.is_conflict()) return 2;
  return status.resolution_action.action != Rules::kNone ? 1 : 0;
}

bool is_ignored(const SFolderItemDiffStatus& status, const SFolderItemContext& context) {
  return status.ignored || compute_resolution(status, context, false).action.action == Rules::kIgnore;
}

bool is_comparison_finished(const SFolderItemDiffStatus& status, const SFolderItemContext& context) {
  // Tested first because an item in error may have no identities, and would then read as
  // unfinished.
  if (qel_is_error(status.error_state.code())) return true;
  const SFolderItemIdentities& identities = status.identities;
  if (!identities.chosen()) return false;
  const bool only_quick = identities.quick.complete && !identities.detailed.complete;
  // With only the quick matrices complete, an item changed on the left alone is finished, while
  // one changed on both sides is not.
  return !(compute_resolution(status, context, false).changed_on_both_sides && only_quick);
}

void set_error(SFolderItemDiffStatus& status, const QelSavedError& error, int32_t kind, int32_t role) {
  // Cleared ahead of the early return, so storing "no error" drops the marks as well.
  status.unlisted_sides = 0;
  if (!qel_is_error(error.code())) {
    status.error_state = QelSavedError();
    return;
  }
  if (kind == kListingError && role >= 0 && role < folder_status::kSides)
    status.unlisted_sides = static_cast<uint8_t>(1u << role);
  int32_t code = error.code();
  switch (kind) {
    case kSummaryError:
      code = QEL_ERR_SUMMARY;
      break;
    case kDetailError:
      code = QEL_ERR_DETAIL;
      break;
    case kWriteError:
      code = QEL_ERR_WRITE_OUTPUT;
      break;
    case kListingError:
      code = QEL_ERR_LIST_FOLDER;
      break;
    default:
      break;
  }
  // The text comes from the original error but the message below from the stored code. For kinds 2
  // to 5 the original code is therefore not kept; only its text survives.
  const QelDescStr p0 = error.get_message();
  const QelDescStr p1 = QelError::get_code_message(code);
  const QelDescStr p2 = role != kNoRole ? qel_get_role_display_name(role) : QelDescStr();
  QelDescStr pattern;
  if (!p1.is_empty())
    pattern = translated(p2.is_empty() ? u"$1, because the following error occured: $0"
                                       : u"$1, because the following error occured: $0 ($2)");
  else if (!p2.is_empty())
    pattern = QEL_STR(u"$0 ($2)");
  status.error_state = QelSavedError(QelError(code, pattern, p0, p1, p2, QelDescStr(), QelDescStr()));
}

// Kind 0 and no role matter little here: an empty error takes set_error's early return before
// either is used.
void clear_error(SFolderItemDiffStatus& status) { set_error(status, QelSavedError(), 0, kNoRole); }

int32_t classify_side_change(int32_t side, const SFolderItemIdentities& ids, bool three_way) {
  if (!ids.has_differences(three_way)) return 3;
  const uint8_t* present = ids.present;
  if (!three_way) {
    if (side != kLeft && side != kRight) return 3;
    // Each side is judged against the other, so an item present only on the right is a deletion
    // for the left and an insertion for the right. Both reach the whole items' block.
    const int32_t reference = side == kLeft ? kRight : kLeft;
    if (present[reference] && !present[side]) return 1;
    if (present[side] && !present[reference]) return 0;
    if (present[kLeft] && present[kRight] && !same(ids, kLeft, kRight)) return 2;
    return 3;
  }
  if (side == kLeft || side == kRight) {
    // Presence is settled before content, because an identity entry says nothing useful about a
    // side that is absent.
    if (present[kAncestor] && !present[side]) return 1;
    if (present[side] && !present[kAncestor]) return 0;
    // Left and right changed alike: only the ancestor counts.
    if (present[kLeft] && present[kRight] && same(ids, kLeft, kRight)) return 3;
    if (present[side] && !same(ids, side, kAncestor)) return 2;
    return 3;
  }
  if (side == kAncestor) {
    // The counterpart of the test for left and right: when both changed alike they answer 3 and
    // the ancestor alone answers 2, so the common change is counted once.
    if (present[kLeft] && present[kRight] && same(ids, kLeft, kRight) && present[kAncestor] &&
        !same(ids, kLeft, kAncestor))
      return 2;
  }
  return 3;
}

void compute_pair_statistics(bool add, const SFolderItemIdentities& ids, QelDataSet& statistics, int32_t pair) {
  static const int32_t kReference[3] = {kAncestor, kAncestor, kLeft};
  static const int32_t kOther[3] = {kLeft, kRight, kRight};
  if (pair < 0 || pair > 2) return;
  // The first two pairs measure against the ancestor, the last against the left, so an item only
  // on the right is an insertion in pair 2.
  const int32_t r = kReference[pair], o = kOther[pair];
  const int32_t block = pair * Stats::kPairBlock;
  if (ids.present[o] && !ids.present[r]) count(statistics, block + Stats::kFilesInserted, add);
  if (ids.present[r] && !ids.present[o]) count(statistics, block + Stats::kFilesDeleted, add);
  // Folders stop here: they count as inserted or deleted, but not as changed or unchanged.
  if (ids.is_folder[r] || ids.is_folder[o]) return;
  if (ids.present[r] && ids.present[o])
    count(statistics, block + (same(ids, r, o) ? Stats::kFilesUnchanged : Stats::kFilesChanged), add);
}

void compute_item_statistics(bool add, const SFolderItemIdentities& ids, const SFolderItemResolution& resolution,
                             int32_t error_code, bool listed, bool three_way, QelDataSet& statistics) {
  const int32_t whole = Stats::kGlobalBlock;
  if (ids.chosen()) {
    // The profile has to be in place before the first counter is written, and
    // format_status_summary reads a data set without one as all zeros. Each branch below that
    // writes does the same.
    if (!statistics.get_profile().get()) statistics.set_profile(get_folder_statistics_profile());
    if (three_way)
      for (int32_t pair = 0; pair < 3; ++pair) compute_pair_statistics(add, ids, statistics, pair);
    else
      compute_pair_statistics(add, ids, statistics, 2);
    // Counted beside the other results, not instead of them: a conflicting item also adds its
    // changes.
    if (resolution.is_conflict()) count(statistics, whole + Stats::kFilesConflicting, add);
    if (!ids.has_differences(three_way)) {
      count(statistics, whole + Stats::kFilesUnchanged, add);
    } else {
      int32_t changed = 0;
      for (const int32_t side : {kLeft, kRight, kAncestor}) {
        switch (classify_side_change(side, ids, three_way)) {
          case 0:
            count(statistics, whole + Stats::kFilesInserted, add);
            break;
          case 1:
            count(statistics, whole + Stats::kFilesDeleted, add);
            break;
          case 2:
            ++changed;
            break;
          default:
            break;
        }
      }
      if (changed) {
        // One change may be seen from two sides. A differing two-way file gives 2 and (2 + 1) / 2
        // = 1; a three-way file changed on the left only gives 1 and (1 + 1) / 2 = 1.
        const int64_t value = (changed + 1) / 2;
        if (add) {
          Stats::set_value(statistics, whole + Stats::kFilesChanged,
                           counter(statistics, whole + Stats::kFilesChanged) + value);
        } else {
          int64_t current = 0;
          // The same rule as in count: without add, a value already there is kept.
          if (!Stats::get_value(statistics, whole + Stats::kFilesChanged, current))
            Stats::set_value(statistics, whole + Stats::kFilesChanged, value);
        }
      }
    }
  } else if (error_code == QEL_ERR_SUMMARY || error_code == QEL_ERR_DETAIL) {
    if (!statistics.get_profile().get()) statistics.set_profile(get_folder_statistics_profile());
    Stats::set_value(statistics, whole + Stats::kFilesInError, 1);
  } else if (!add) {
    if (!statistics.get_profile().get()) statistics.set_profile(get_folder_statistics_profile());
    Stats::set_value(statistics, whole + Stats::kFilesUnknown, 1);
  }
  if (add) {
    if (!statistics.get_profile().get()) statistics.set_profile(get_folder_statistics_profile());
    // An unlisted folder counts in both, so the folders to list are part of the total: five
    // folders with two unlisted give 5 and 2.
    if (!listed) count(statistics, whole + FolderType::kFoldersToList, true);
    count(statistics, whole + FolderType::kFolders, true);
  }
}

QelRefPtr<QelDataSetProfile> get_folder_statistics_profile() {
  return qx_folders_document_type().get_statistics_profile();
}

void format_status_summary(QelDescStr& text, const QelDataSet& statistics, int32_t kind, int64_t pending,
                           const SSummaryColours& colours) {
  const bool profiled = statistics.get_profile().get() != nullptr;
  const auto read = [&](int32_t id) { return profiled ? counter(statistics, Stats::kGlobalBlock + id) : 0; };
  wxString out = text.to_wx_string();
  const int64_t folders = read(FolderType::kFolders);
  const int64_t to_list = read(FolderType::kFoldersToList);
  // wxString::Format checks arguments against the format, so the 64-bit counts are cast to long
  // for %ld.
  out += wxString::Format(qel_translate(u"%ld %s (%ld to be listed)").to_wx_string(), static_cast<long>(folders),
                          plural(u"folder", u"folders", folders).to_wx_string(), static_cast<long>(to_list));
  if (pending != 0)
    out += wxString::Format(wxS(" - %ld %s "), static_cast<long>(pending),
                            qel_translate(u"pending comparisons").to_wx_string());
  // Other kinds end with the folder and pending counts; the text must be stored here too, since
  // out is only a local copy.
  if (kind < 3 || kind > 6) {
    text = QelDescStr(out, QelEncoding::utf16);
    return;
  }
  // The squares: the state's colour blended into the identical colour.
  constexpr uint32_t kTint = 128;
  const auto square = [&](const QelColour& colour, int64_t n, const char16_t* singular, const char16_t* plural_form) {
    out += wxString::Format(wxS(" - <S B='%s' P='%s'/> %ld %s "), colour.to_string().to_wx_string(), wxS("#000"),
                            static_cast<long>(n), plural(singular, plural_form, n).to_wx_string());
  };
  square(colours.identical.blend(colours.changes, kTint), read(Stats::kFilesChanged), u"change", u"changes");
  square(colours.identical.blend(colours.insertions, kTint), read(Stats::kFilesInserted), u"insertion",
         u"insertions");
  square(colours.identical.blend(colours.deletions, kTint), read(Stats::kFilesDeleted), u"deletion", u"deletions");
  // The identical square shows the base colour itself, without a blend.
  square(colours.identical, read(Stats::kFilesUnchanged), u"identical", u"identical");
  if (kind == 5 || kind == 6) {
    const int64_t conflicts = read(Stats::kFilesConflicting);
    out += wxString::Format(wxS(" - <b><s f='%s'>%ld %s</s></b>"), colours.conflicts.to_string().to_wx_string(),
                            static_cast<long>(conflicts), plural(u"conflict", u"conflicts", conflicts).to_wx_string());
  }
  text = QelDescStr(out, QelEncoding::utf16);
}

}  // namespace folder_states
