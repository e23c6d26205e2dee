/*
 * Works out how one item compares across left (0), right (1), ancestor (2) and output (3), and
 * what a merge should do with it. Metadata are compared pair by pair into an identity matrix that
 * records both whether a pair is decided and whether it is the same. A complete detailed matrix is
 * preferred to a complete quick one, and from the chosen matrix come the item's class, its
 * proposed resolution and whether it differs. SFolderItemDiffStatus holds these identities with
 * the rules, summaries and errors of the item, and turns relative rules such as "most recent" into
 * a copy from a given side. Until a matrix is complete the class is unknown and analyse() gives no
 * resolution.
 */
#include "documents/folders/doc_folder_status.h"

#include <cmath>
#include <functional>
#include <limits>

#include <wx/datetime.h>

#include "foundation/core/qel_error_codes.h"
#include "vfs/vfs_object_model.h"

namespace {

using Meta = SQxFileMetaData;
using Rules = SQxBivaneRulesSet;
constexpr int32_t kSides = folder_status::kSides;
constexpr int32_t kNoSide = folder_status::kNoSide;

// The mask says which metadata fields were filled in; a field whose bit is clear must not be read
// as a value.
bool valid(const Meta& m, uint32_t bit) { return (m.mask & bit) != 0; }
// Unknown access rights count as "not a link".
bool is_link(const Meta& m) {
  return valid(m, Meta::kAccessRights) && (m.access_rights & QxFileAttr::kFileAttrSymLink) != 0;
}

SFolderMergeRule rule(int32_t action, int32_t source) {
  SFolderMergeRule made;
  made.action = static_cast<Rules::MergeAction>(action);
  made.source = source;
  return made;
}

}  // namespace

// --- texts -----------------------------------------------------------------------------------------

QelDescStr folder_status::class_text(FolderItemClass item_class) { return Rules::merge_state_key(item_class); }
QelDescStr folder_status::action_text(FolderMergeAction action) { return Rules::merge_action_key(action); }

// --- identity matrices -----------------------------------------------------------------------------

bool SIdentityMatrices::compute(const uint8_t present[kSides], const SQxFileMetaData metadata[kSides],
                                const uint8_t is_folder[kSides], const SFolderComparisonCriteria& options,
                                Comparator comparator) {
  // Goes on after an undecided pair, so that the matrix holds all that the metadata can tell, and
  // only reports at the end whether a pair was left open.
  bool all_decided = true;
  for (int32_t r = 0; r < kSides; ++r) {
    if (!present[r]) {
      for (int32_t c = 0; c < kSides; ++c) {
        // An absent side is a decided case: it is known to be identical to nothing, not even to
        // itself, and the comparator is not called for it. Row and column are both filled, because
        // the loop below skips absent sides.
        known[r][c] = known[c][r] = 1;
        identical[r][c] = identical[c][r] = 0;
      }
      continue;
    }
    known[r][r] = identical[r][r] = 1;
    for (int32_t c = r + 1; c < kSides; ++c) {
      if (!present[c]) continue;
      // The comparator runs once for each pair of present sides, with the lower side first, and
      // its answer is mirrored. When it returns false the identical cell means nothing; known is
      // what must be tested.
      const bool decided = comparator(metadata[r], metadata[c], is_folder[r] != 0, is_folder[c] != 0, r, c,
                                      identical[r][c], options);
      known[r][c] = known[c][r] = decided ? 1 : 0;
      identical[c][r] = identical[r][c];
      all_decided &= decided;
    }
  }
  complete = all_decided ? 1 : 0;
  return all_decided;
}

// Settles open pairs with the output by taking them as different, so that an undecided output does
// not hold up the inputs. With left, right and output present and only left against output open,
// that pair becomes known and different, and the matrix is complete. If left against right is open
// too, it stays incomplete.
bool SIdentityMatrices::complete_with_output(const uint8_t present[kSides]) {
  // Without an output there is nothing to settle, and the answer compute() stored stands.
  if (!present[3]) return complete != 0;
  for (int32_t i = 0; i < 3; ++i) {
    if (present[i] && !known[i][3]) {
      known[i][3] = 1;
      identical[i][3] = 0;
    }
  }
  bool all_known = true;
  for (int32_t i = 0; i < kSides; ++i)
    for (int32_t j = i + 1; j < kSides; ++j)
      if (present[i] && present[j] && !known[i][j]) all_known = false;
  complete = all_known ? 1 : 0;
  return all_known;
}

// Fills the matrix from the counts of a content comparison. roles gives the role of each side and
// is inverted first, because the counts are ordered by role. With roles 0, 1, 2 on sides 0, 1, 2
// and counts {0, 4, 4}, ancestor and left are identical, while right differs from both.
void SIdentityMatrices::set_from_difference_counts(const double pair_differences[3], const int32_t roles[kSides],
                                                   const uint8_t present[kSides]) {
  int32_t side_of[3] = {kNoSide, kNoSide, kNoSide};
  for (int32_t role = 0; role < 3; ++role)
    for (int32_t side = 0; side < kSides; ++side)
      if (roles[side] == role) {
        // The first side holding a role wins if two sides name the same one.
        side_of[role] = side;
        break;
      }
  // (ancestor, left), (ancestor, right), (left, right).
  const int32_t pairs[3][2] = {{2, 0}, {2, 1}, {0, 1}};
  for (int32_t p = 0; p < 3; ++p) {
    const int32_t a = side_of[pairs[p][0]], b = side_of[pairs[p][1]];
    // A role that no side holds leaves its cells as they were.
    if (a == kNoSide || b == kNoSide) continue;
    // A count of 0 proves identity only when both sides exist; with one absent the pair is known
    // to differ.
    const uint8_t same = present[a] && present[b] && pair_differences[p] == 0 ? 1 : 0;
    known[a][b] = known[b][a] = 1;
    identical[a][b] = identical[b][a] = same;
  }
  // Only the three input pairs count here; the output may still be open.
  complete = known[0][1] && known[0][2] && known[1][2] ? 1 : 0;
}

// The matrices are symmetric, so the upper triangle is enough. The complete flag is not compared
// here; SFolderItemIdentities::is_equal tests it separately.
bool SIdentityMatrices::is_equal(const SIdentityMatrices& other) const {
  for (int32_t i = 0; i < kSides; ++i)
    for (int32_t j = i + 1; j < kSides; ++j)
      if (identical[i][j] != other.identical[i][j] || known[i][j] != other.known[i][j]) return false;
  return true;
}

// --- identities ------------------------------------------------------------------------------------

const SIdentityMatrices* SFolderItemIdentities::chosen() const {
  // Detailed results win over quick ones, but a matrix that is not complete is never used, even if
  // the pair wanted is already known.
  if (detailed.complete) return &detailed;
  if (quick.complete) return &quick;
  return nullptr;
}

FolderItemClass SFolderItemIdentities::classify(bool three_way) const {
  const SIdentityMatrices* m = chosen();
  if (!m) return Rules::kUnknown;
  const bool L = present[0] != 0, R = present[1] != 0, A = present[2] != 0;
  const bool FL = is_folder[0] != 0, FR = is_folder[1] != 0, FA = is_folder[2] != 0;
  const auto& I = m->identical;
  // The ancestor's presence does not fit the kind of comparison, for example an item of a
  // three-way comparison that the ancestor lacks. Only left and right are weighed then: present on
  // one side, or the same on both, it is added; different on both, it cannot be merged.
  if (A != three_way) {
    if (L != R) return Rules::kAdded;
    if (!L) return Rules::kAbsent;
    if (FL != FR) return Rules::kDiffNonMergeable;
    return I[0][1] ? Rules::kAdded : Rules::kDiffNonMergeable;
  }
  if (!three_way) {
    if (L && !R) return Rules::kSourceOnly;
    if (R && !L) return Rules::kTargetOnly;
    if (!L) return Rules::kAbsent;
    return I[0][1] ? Rules::kIdentical : Rules::kDiffNonMergeable;
  }
  if (L != R) {
    // One side has lost the item. If the other still equals the ancestor, the item is simply
    // removed; if it was changed, the class names the side that still has it.
    const int32_t s = L ? 0 : 1;
    if (I[s][2]) return Rules::kRemoved;
    return s == 0 ? Rules::kSourceOnly : Rules::kTargetOnly;
  }
  if (!L) return Rules::kRemoved;
  if (I[0][1]) return Rules::kIdentical;
  // Three files, or three folders, stay mergeable even if all of them differ.
  if (FL == FR && FR == FA) return Rules::kDiffMergeable;
  // Here the kinds are mixed. If both sides differ from the ancestor there is no common ground; if
  // one is unchanged, the change of the other can be taken. With a file as ancestor, the same file
  // on the left and a folder on the right, the item is mergeable.
  if (!I[0][2] && !I[1][2]) return Rules::kDiffNonMergeable;
  return Rules::kDiffMergeable;
}

// Turns the matrix into either an action or flags that ask for a decision. False means no complete
// matrix, and out is then left untouched; otherwise it is started afresh. With automatic off, the
// three-way cases ask through flags where they would otherwise act.
bool SFolderItemIdentities::analyse(bool three_way, SFolderItemResolution& out, bool automatic) const {
  const SIdentityMatrices* m = chosen();
  if (!m) return false;
  out = SFolderItemResolution();
  const bool L = present[0] != 0, R = present[1] != 0, A = present[2] != 0;
  const bool FL = is_folder[0] != 0, FR = is_folder[1] != 0, FA = is_folder[2] != 0;
  const auto& I = m->identical;
  // Only automatic resolution treats an ancestor that does not fit the kind of comparison
  // separately; otherwise such items fall to the last branch, which looks at left and right alone.
  if (A != three_way && automatic) {
    if (L != R) {
      out.action = rule(Rules::kCopy, L ? 0 : 1);
    } else if (L) {
      if (FL != FR)
        out.choose_side = true;
      else if (!I[0][1])
        out.need_two_way_merge = true;
    } else {
      out.action = rule(Rules::kKeep, kNoSide);
    }
  } else if (three_way && A) {
    if (L != R) {
      const int32_t s = L ? 0 : 1;
      // Deleting without asking needs proof that the remaining side was not changed. If it was, a
      // deletion stands against an edit, and out.side names the side whose item is at stake.
      if (I[s][2] && automatic) {
        out.action = rule(Rules::kDelete, kNoSide);
      } else {
        out.delete_or_keep = true;
        out.side = s;
      }
    } else if (!L) {
      if (automatic) {
        out.action = rule(Rules::kDelete, kNoSide);
      } else {
        out.delete_or_keep = true;
        out.side = 2;
      }
    } else if (I[0][1]) {
      // Both sides agree. If they also equal the ancestor nothing is set here, and the step at the
      // end makes it a keep; if both made the same change, either copy would do and left is taken.
      if (!I[0][2]) {
        if (automatic)
          out.action = rule(Rules::kCopy, 0);
        else
          out.choose_side = true;
      }
    } else if (!(FL == FR && FR == FA) && !I[0][2] && !I[1][2]) {
      out.choose_side = true;
    } else if (!automatic) {
      out.choose_side = true;
    } else {
      out.changed_on_both_sides = !I[0][2] && !I[1][2];
      if (!out.changed_on_both_sides) {
        // Only one side moved away from the ancestor, so that side is copied: with left unchanged
        // and right changed, the source is 1.
        out.action = rule(Rules::kCopy, !I[0][2] ? 0 : 1);
      } else if (flags & kMergeAttempted) {
        // The merge action is set once a merge has been attempted, whether or not it failed;
        // merge_clean tells the two apart. Before an attempt, only changed_on_both_sides is set.
        out.merge_clean = merge_failed == 0;
        out.action = rule(Rules::kMerge, kNoSide);
      }
    }
  } else {
    if (L != R) {
      out.delete_or_keep = true;
      out.side = L ? 0 : 1;
    } else if (L && !I[0][1]) {
      if (FL != FR) {
        out.choose_side = true;
      } else {
        out.need_two_way_merge = true;
        return true;
      }
    }
  }
  const bool flagged =
      out.need_two_way_merge || out.changed_on_both_sides || out.merge_clean || out.delete_or_keep || out.choose_side;
  // Nothing to ask and nothing to do becomes an explicit keep without a side. Copies, deletions
  // and merges set above are not replaced.
  if (!flagged && (out.action.action == Rules::kNone || out.action.action == Rules::kKeep))
    out.action = rule(Rules::kKeep, kNoSide);
  return true;
}

bool SFolderItemIdentities::has_differences(bool three_way) const {
  const SIdentityMatrices* m = chosen();
  // An item not yet decided counts as different, so it is not taken for equal too early.
  if (!m) return true;
  if (!three_way) return !m->identical[0][1];
  // Left equal to both right and ancestor is enough to make all three the same. An absent side is
  // identical to nothing, so it makes a difference as well.
  return !(m->identical[0][1] && m->identical[0][2]);
}

// Makes "keep" concrete from the three inputs; the output is not looked at. No holder gives a
// deletion. A file on left and right gives a copy from 0, and one on right and ancestor a copy
// from 1. A folder that several sides hold stays a keep if allow_keep is set, while one held by a
// single side is copied from it.
SFolderMergeRule SFolderItemIdentities::resolve_keep(bool is_folder_item, bool allow_keep) const {
  int32_t holders = 0, first = kNoSide;
  for (int32_t side = 0; side < 3; ++side) {
    if (!present[side]) continue;
    if (holders++ == 0) first = side;
  }
  if (holders == 0) return rule(Rules::kDelete, kNoSide);
  if (is_folder_item && allow_keep && holders > 1) return rule(Rules::kKeep, kNoSide);
  return rule(Rules::kCopy, first);
}

bool SFolderItemIdentities::is_equal(const SFolderItemIdentities& other) const {
  for (int32_t side = 0; side < kSides; ++side)
    if (present[side] != other.present[side] || is_folder[side] != other.is_folder[side]) return false;
  return flags == other.flags && merge_failed == other.merge_failed && quick.complete == other.quick.complete &&
         detailed.complete == other.detailed.complete && quick.is_equal(other.quick) &&
         detailed.is_equal(other.detailed);
}

void compute_quick_identities(SFolderItemIdentities& identities, const SQxFileMetaData metadata[kSides],
                              const SFolderComparisonCriteria& options) {
  if (!identities.quick.compute(identities.present, metadata, identities.is_folder, options, compare_metadata_pair))
    identities.quick.complete_with_output(identities.present);
  // The flag records that the quick comparison was run, not that it reached a decision;
  // quick.complete tells that.
  identities.flags |= SFolderItemIdentities::kQuickComputed;
}

// --- metadata --------------------------------------------------------------------------------------

bool metadata_dates_equal(double date_a, double date_b, int32_t side_a, int32_t side_b,
                          const SFolderComparisonCriteria& options) {
  // The rule is chosen by the pair of sides, so each date must be passed in the same position as
  // its side.
  return options.date_rule_for_pair(side_a, side_b).compare(QelDateTime(date_a), QelDateTime(date_b)) == 0;
}

namespace {

// The sizes and dates of two files by the criteria: true when they decide
// (identical set), false when the contents must.
bool decide_by_size_and_date(const SQxFileMetaData& meta_a, const SQxFileMetaData& meta_b, int32_t side_a,
                             int32_t side_b, uint8_t& identical, const SFolderComparisonCriteria& options) {
  const bool sizes_valid = valid(meta_a, Meta::kSize) && valid(meta_b, Meta::kSize);
  // A missing size on either side makes this false, so it means "not proved equal" and not
  // "different".
  const bool sizes_equal = sizes_valid && meta_a.size == meta_b.size;
  if ((options.use_size || options.equal_size_mean_equal_files) && sizes_valid) {
    // With use_size alone, different sizes decide but equal ones do not: 10 against 12 bytes
    // differ, 10 against 10 goes on to the dates.
    if (options.use_size && !sizes_equal) {
      identical = 0;
      return true;
    }
    if (options.equal_size_mean_equal_files && sizes_equal) {
      identical = 1;
      return true;
    }
  }
  // Without both dates, or without a criterion that draws a conclusion from dates, the question
  // stays open.
  if (!valid(meta_a, Meta::kModificationDate) || !valid(meta_b, Meta::kModificationDate)) return false;
  if (!options.different_date_mean_different_files && !options.equal_date_mean_equal_files) return false;
  if (metadata_dates_equal(meta_a.modification_date, meta_b.modification_date, side_a, side_b, options)) {
    if (!options.equal_date_mean_equal_files) return false;
    // Equal dates may need equal sizes beside them. With dates equal, sizes 10 and 12 and use_size
    // off, nothing is decided here and the contents must be compared.
    if (options.equal_date_and_size_mean_equal_files && !sizes_equal) return false;
    identical = 1;
    return true;
  }
  if (!options.different_date_mean_different_files) return false;
  identical = 0;
  return true;
}

}  // namespace

// The order of the tests matters: folders first, then special files, then links, and only ordinary
// files reach the size and date criteria alone. The return value says whether the metadata decide;
// identical is to be used only when it is true.
bool compare_metadata_pair(const SQxFileMetaData& meta_a, const SQxFileMetaData& meta_b, bool folder_a,
                           bool folder_b, int32_t side_a, int32_t side_b, uint8_t& identical,
                           const SFolderComparisonCriteria& options) {
  if (folder_a || folder_b) {
    // Two folders count as the same whatever their dates, and a folder against anything else
    // differs.
    identical = folder_a && folder_b ? 1 : 0;
    return true;
  }
  // A fifo, a socket or a device has no contents to compare, and opening
  // one may wait for ever or read without end: items of different kinds
  // differ, and two of one kind that the metadata leave undecided differ
  // too (as diff tells them).
  const Meta::Special special_a = meta_a.special_kind(), special_b = meta_b.special_kind();
  if (special_a != Meta::kNotSpecial || special_b != Meta::kNotSpecial) {
    // Two items of the same special kind can still be identical if the size and date criteria say
    // so; an open answer is turned into a difference, and the pair is reported as decided in
    // either case.
    if (special_a != special_b || !decide_by_size_and_date(meta_a, meta_b, side_a, side_b, identical, options))
      identical = 0;
    return true;
  }
  // A symbolic link's record may be the link's own (a dangling link, a
  // loop): its size and date say nothing of contents, which alone decide.
  if (is_link(meta_a) || is_link(meta_b)) return false;
  return decide_by_size_and_date(meta_a, meta_b, side_a, side_b, identical, options);
}

void find_least_and_most_recent_sides(const SQxFileMetaData metadata[kSides], int32_t& least, int32_t& most,
                                      const STimeShifts& shifts) {
  // Starting from both infinities lets the first dated side become the least and the most recent
  // at once. Deleted items, folders and items without a date take no part, nor does the output.
  double least_time = std::numeric_limits<double>::infinity();
  double most_time = -std::numeric_limits<double>::infinity();
  least = most = kNoSide;
  bool tie_least = false, tie_most = false;
  int32_t dated = 0;
  for (int32_t side = 0; side < 3; ++side) {
    const Meta& m = metadata[side];
    if (valid(m, Meta::kDeleted) && m.deleted) continue;
    if (valid(m, Meta::kIsFolder) && m.is_folder) continue;
    if (!valid(m, Meta::kModificationDate)) continue;
    ++dated;
    // In seconds: the shifts are whole seconds, and equal sums compare equal.
    const double t = m.modification_date * 86400.0 + shifts.for_role(side);
    if (t < least_time) {
      least_time = t;
      least = side;
    } else if (t == least_time) {
      tie_least = true;
    }
    if (t > most_time) {
      most_time = t;
      most = side;
    } else if (t == most_time) {
      tie_most = true;
    }
  }
  if (tie_least || dated < 2) least = kNoSide;
  if (tie_most || dated < 2) most = kNoSide;
}

int32_t compare_metadata_values(const wxVariant& a, const wxVariant& b) {
  // A missing value sorts before a present one, and two missing values are equal.
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
  // Compares with "<" in both directions and never subtracts, so it works for bool too; a NaN
  // comes out as equal to anything.
  const auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (a.GetType() == b.GetType()) {
    const wxString type = a.GetType();
    if (type == "datetime") {
      const wxDateTime x = a.GetDateTime(), y = b.GetDateTime();
      return x.IsEarlierThan(y) ? -1 : (x.IsLaterThan(y) ? 1 : 0);
    }
    if (type == "double") return sign(a.GetDouble(), b.GetDouble());
    if (type == "bool") return sign(a.GetBool(), b.GetBool());
  }
  // Values of different types, and types not handled above, are ordered by their text form. The
  // result is brought down to -1, 0 or 1 like the other branches.
  const QelDescStr text_a(a.MakeString()), text_b(b.MakeString());
  const int32_t order = text_a.compare(text_b, 1);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Only sides 0 to 3 have a label; a caller holding "no side" must test for it first, as other
// values throw.
QelDescStr location_label_from_role(int32_t side) {
  switch (side) {
    case 0:
      return qel_translate(u"left");
    case 1:
      return qel_translate(u"right");
    case 2:
      return qel_translate(u"ancestor");
    case 3:
      return qel_translate(u"output");
    default:
      throw QelError(QEL_ERR_INCONSISTENT, u"in location_label_from_role, impossible role");
  }
}

// The index runs against the difference type, as 3 minus the type: type 0 gives 3 and type 3 gives
// 0. Other types throw.
int32_t fnBivaneColorIndexFrom3WayDifference(int32_t difference_type) {
  switch (difference_type) {
    case 0:
      return 3;
    case 1:
      return 2;
    case 2:
      return 1;
    case 3:
      return 0;
    default:
      throw QelError(QEL_ERR_INCONSISTENT, u"in fnBivaneColorIndexFrom3WayDifference, unhandled difference type");
  }
}

// --- the status ------------------------------------------------------------------------------------

SFolderItemDiffStatus::SFolderItemDiffStatus() : rules(new SQxBivaneRulesSet) {}

// The bases start fresh, so the watchers of the other status are not taken over. The rule set must
// exist before copy_from, which writes into it.
SFolderItemDiffStatus::SFolderItemDiffStatus(const SFolderItemDiffStatus& other)
    : QelWatchableForward<QelWatchable>(), IQelRunnableWatcher(), rules(new SQxBivaneRulesSet) {
  copy_from(other);
}

SFolderItemDiffStatus& SFolderItemDiffStatus::operator=(const SFolderItemDiffStatus& other) {
  if (this != &other) copy_from(other);
  return *this;
}

SFolderItemDiffStatus::~SFolderItemDiffStatus() {
  // tree_object is registered as a watcher on the object by attach_tree_object, so it is taken off
  // there before the rest of the status is cleared.
  tree_object.detach();
  subtree_summary.clear();
  own_summary.clear();
  rules.reset();
  path = CQELFileName();
  QelWatched::release_watchers();
}

void SFolderItemDiffStatus::copy_from(const SFolderItemDiffStatus& other) {
  marked = other.marked;
  path = other.path;
  // The copy registers its own watcher on the same object, so each status is attached and detached
  // independently.
  attach_tree_object(other.tree_object.get());
  comparison_pending = other.comparison_pending;
  comparison_suspended = other.comparison_suspended;
  item_class = other.item_class;
  resolution_action = other.resolution_action;
  // The contents are assigned into this status's own rule set; the two do not share one.
  rules->assign_rules(*other.rules);
  ignored = other.ignored;
  visible = other.visible;
  counted = other.counted;
  summary_dirty = other.summary_dirty;
  listed = other.listed;
  unlisted_sides = other.unlisted_sides;
  pending_descendants = other.pending_descendants;
  result_action = other.result_action;
  result_action_stamp = other.result_action_stamp;
  for (int32_t side = 0; side < kSides; ++side) metadata[side] = other.metadata[side];
  // The array of types exists only once a type has been set. A source without one also removes an
  // old array here, so no stale types remain.
  if (other.m_mime_types) {
    if (!m_mime_types) m_mime_types = std::make_unique<QelDescStr[]>(kSides);
    for (int32_t side = 0; side < kSides; ++side) m_mime_types[side] = other.m_mime_types[side];
  } else {
    m_mime_types.reset();
  }
  identities = other.identities;
  subtree_summary = other.subtree_summary;
  counted_identities = other.counted_identities;
  counted_resolution = other.counted_resolution;
  counted_error = other.counted_error;
  counted_listed = other.counted_listed;
  counted_is_folder = other.counted_is_folder;
  own_summary = other.own_summary;
  error_state = other.error_state;
}

// The reference may point into the array, which copy_from can free or overwrite, so it should not
// be held across an assignment. An unset type or an impossible side gives the shared empty string.
const QelDescStr& SFolderItemDiffStatus::mime_type(int32_t side) const {
  static const QelDescStr none;
  return m_mime_types && side >= 0 && side < kSides ? m_mime_types[side] : none;
}

void SFolderItemDiffStatus::set_mime_type(int32_t side, const QelDescStr& type) {
  // An impossible side is ignored silently, and no array is made for it.
  if (side < 0 || side >= kSides) return;
  if (!m_mime_types) m_mime_types = std::make_unique<QelDescStr[]>(kSides);
  m_mime_types[side] = type;
}

// One side known to be a folder is enough, even if another side has a file of that name.
bool SFolderItemDiffStatus::is_folder() const {
  for (const Meta& m : metadata)
    if (valid(m, Meta::kIsFolder) && m.is_folder) return true;
  return false;
}

bool SFolderItemDiffStatus::is_comparison_failure() const {
  const int32_t code = error_state.code();
  return code == QEL_ERR_SUMMARY || code == QEL_ERR_DETAIL;
}

const QelDataSet& SFolderItemDiffStatus::current_summary() const {
  // While the subtree's summary is out of date, or the item is not visible, only the item's own
  // part is given.
  return summary_dirty || !visible ? own_summary : subtree_summary;
}

// Needs a complete matrix and throws without one. Two absent sides count as identical although the
// matrix stores 0 for them, which is why presence is tested before the cell is read. A pair that
// is not known counts as different.
bool SFolderItemDiffStatus::are_items_identical(int32_t side_a, int32_t side_b) const {
  const SIdentityMatrices* m = identities.chosen();
  if (!m)
    throw QelError(QEL_ERR_INCONSISTENT,
                   u"SFolderItemDiffStatus::are_items_identical, called before identities computation was done");
  if (side_a < 0 || side_a >= kSides || side_b < 0 || side_b >= kSides)
    throw QelError(QEL_ERR_INCONSISTENT, u"SFolderItemDiffStatus::are_items_identical, impossible side");
  if (!identities.present[side_a] || !identities.present[side_b])
    return identities.present[side_a] == identities.present[side_b];
  return m->known[side_a][side_b] && m->identical[side_a][side_b];
}

bool SFolderItemDiffStatus::apply_rules(const SQxBivaneRulesSet& new_rules, bool ignore, uint64_t stamp,
                                        bool override_resolution, bool override_result, bool override_ignored,
                                        bool replace) {
  // The rule set is updated before any of the tests, so even a call that returns false has changed
  // it; false only says that nothing else changed, or that the outcome is the same as before.
  if (replace)
    rules->assign_rules(new_rules);
  else
    rules->merge_from(new_rules);
  // Rules older than the last written result do not undo it: with a stored stamp of 7, a call with
  // 5 stops here and one with 7 goes on.
  if (stamp < result_action_stamp) return false;
  // Merging respects what is already set, unless the matching override is given: an ignored item
  // stays ignored, and an existing resolution or result is kept. Replacing skips these tests.
  if (!replace) {
    if (ignored && !override_ignored) return false;
    if (!ignored) {
      if (resolution_action.action != Rules::kNone && !override_resolution) return false;
      if (result_action.action != Rules::kNone && !override_result) return false;
    }
  }
  // Must be worked out before the assignments below, which overwrite the values it compares.
  const bool changed =
      ignored != ignore || result_action.action != Rules::kNone || rules->differs_from_rule(resolution_action);
  // Without a known class there is no rule to look up, so the previous action stays.
  if (item_class != Rules::kUnknown) resolution_action = rules->rule_for_state(item_class);
  ignored = ignore;
  result_action = SFolderMergeRule();
  return changed;
}

void SFolderItemDiffStatus::set_result_action(uint64_t stamp, const SFolderMergeRule& rule_written) {
  // The stamp is what apply_rules compares against, so it has to be stored together with the
  // action.
  result_action_stamp = stamp;
  result_action = rule_written;
}

// Turns a relative rule into one that can be carried out on this item; rules that are already
// concrete pass through unchanged.
SFolderMergeRule SFolderItemDiffStatus::resolve_rule(const SFolderMergeRule& asked, const STimeShifts& shifts) const {
  switch (asked.action) {
    case Rules::kKeep:
      return identities.resolve_keep(is_folder(), true);
    case Rules::kMimic: {
      // Imitating a side means copying its item, or deleting when it has none: with source 1 and
      // no item on the right, the result is a deletion that still carries source 1. The range is
      // tested first because the source is used as an index.
      const bool holds = asked.source >= 0 && asked.source < kSides && identities.present[asked.source];
      return rule(holds ? Rules::kCopy : Rules::kDelete, asked.source);
    }
    case Rules::kMostRecent:
    case Rules::kLeastRecent: {
      int32_t least = kNoSide, most = kNoSide;
      find_least_and_most_recent_sides(metadata, least, most, shifts);
      const int32_t side = asked.action == Rules::kMostRecent ? most : least;
      // If no side stands out by date, a default rule is returned and no side is guessed.
      return side == kNoSide ? SFolderMergeRule() : rule(Rules::kCopy, side);
    }
    default:
      return asked;
  }
}

// Forgets what a comparison found, while the path, the tree object, the rules, the ignored mark
// and the chosen actions stay.
void SFolderItemDiffStatus::reset_comparison_state() {
  pending_descendants = 0;
  visible = counted = summary_dirty = listed = false;
  counted_listed = counted_is_folder = false;
  subtree_summary.clear();
  own_summary.clear();
  counted_resolution = SFolderItemResolution();
  identities.flags = 0;
  counted_identities.flags = 0;
  counted_error = 0;
  error_state = QelSavedError();
  unlisted_sides = 0;
  // Clearing the mask is enough to make all metadata invalid, since the fields are read only where
  // their bit is set.
  for (Meta& m : metadata) m.mask = 0;
}

QxObjectPtr SFolderItemDiffStatus::get_tree_object() const { return QxObjectPtr(tree_object.get()); }

void SFolderItemDiffStatus::attach_tree_object(QxObject* object) {
  // The old object is let go first, also when the new one is null, which leaves the status
  // unattached.
  tree_object.detach();
  if (object) object->add_watcher(&tree_object, object->watchable());
}

void SFolderItemDiffStatus::on_runnable_event(QelWatchable* source, const QelRunnableEvent& event) {
  runnable_ended(source, event);
}

// Statuses with a tree object come before those without and are ordered by the object's address,
// so this order tells objects apart but is not alphabetical. Only when neither has one do the
// names decide.
int32_t SFolderItemDiffStatus::NameOrdering::compare(const SFolderItemDiffStatus& a, const SFolderItemDiffStatus& b) {
  const QxObject* x = a.tree_object.get();
  const QxObject* y = b.tree_object.get();
  if (x || y) {
    if (!x) return 1;
    if (!y) return -1;
    // std::less gives a total order over pointers to unrelated objects, which the built-in "<"
    // does not promise.
    const std::less<const QxObject*> less;
    return less(x, y) ? -1 : (less(y, x) ? 1 : 0);
  }
  // The trailing separator is removed first so that a folder's path yields the folder's own name.
  const QelDescStr name_a = CQELFileName(a.path.without_trailing_separator()).get_name(true);
  const QelDescStr name_b = CQELFileName(b.path.without_trailing_separator()).get_name(true);
  const int32_t order = name_a.compare(name_b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}
