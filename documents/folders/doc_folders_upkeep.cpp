// The folder document's upkeep of its item statuses: presence once the
// listing settles, identities and their publication, the recount of the
// figures into the parents' summaries, visibility, the nodes that go, the
// item documents that save, and the item filters of jobs and commands.
#include <algorithm>

#include "documents/doc_app.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/doc_options.h"
#include "documents/folders/doc_folder_item_states.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folders_document.h"
#include "foundation/core/qel_error_codes.h"

namespace {

using Stats = QxComparisonStatistics;

// The answer tells a missing value from a counted zero: both leave 0 in out, but a set without a
// profile or without the value returns false.
bool value_of(const QelDataSet& statistics, int32_t id, int64_t& out) {
  out = 0;
  return statistics.get_profile() && Stats::get_value(statistics, id, out);
}

// A data set without a profile means "no figures yet". The recount relies on this to see whether
// an item's own_summary has been started.
bool has_figures(const QelDataSet& set) { return static_cast<bool>(set.get_profile()); }

// A source without figures changes nothing, so callers need not test for it. A failing add or
// subtract throws, because the summary could no longer be relied on to match its items.
void combine(QelDataSet& target, const QelDataSet& source, bool add) {
  if (!has_figures(source)) return;
  const int32_t code = add ? target.add(source, true) : target.subtract(source, true);
  if (qel_is_error(code)) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"statistics profile"));
}

// Takes an item's old figures out of its parent's summary and puts its new
// ones in. A counter back at zero that the old figures held and the new ones
// do not goes with them: the summary then holds what counting the items as
// they are now holds, whatever the order in which the items' states were
// counted (an item counted while its comparison was pending leaves no
// "unknown" of 0 behind it, which a report would show or not by the
// comparisons' timing).
void replace_contribution(QelDataSet& summary, const QelDataSet* before, const QelDataSet* now) {
  // For example, a summary with 1 changed and 2 unchanged, whose changed item is now unchanged,
  // becomes 0 changed and 3 unchanged. The loop below then removes the value of "changed", as the
  // new figures hold none.
  if (before) combine(summary, *before, false);
  if (now) combine(summary, *now, true);
  if (!before || !has_figures(*before) || !has_figures(summary)) return;
  const QelDataSetProfile& profile = *before->get_profile();
  for (uint32_t position = 0; position < profile.member_count(); ++position) {
    const QelDataSet::SDataDescription& old_member = profile.member(position);
    // An alias is passed over because the member it stands for has its own turn in this loop.
    if (old_member.alias_of != -1 || !before->has_value(old_member)) continue;
    if (old_member.type != QelDataType::int64 && old_member.type != QelDataType::int32) continue;
    const QelDataSet::SDataDescription* member = summary.member(old_member.id);
    if (!member || member->type != old_member.type || !summary.has_value(*member)) continue;
    int64_t value = 0;
    if (!value_of(summary, old_member.id, value) || value != 0) continue;
    int64_t kept = 0;
    // New figures that hold the value explicitly, even as 0, keep the counter in the summary.
    if (now && value_of(*now, old_member.id, kept)) continue;
    summary.set_has_value(*member, false);
  }
}

// Returns the tree object only if it points back at this very status, so an object since bound to
// another node is not taken for this one. The returned pointer is raw: held keeps the object alive
// and must outlive its use.
QxFolderDiffTreeObject* bound_object(const SFolderItemDiffStatus& status, QxObjectPtr& held) {
  held = status.get_tree_object();
  auto* object = dynamic_cast<QxFolderDiffTreeObject*>(held.get());
  return object && object->status && &object->status->item == &status ? object : nullptr;
}

}  // namespace

// An object without a parent request counts as settled. A listing that ended in an error does not,
// so a side missing from a failed listing is never recorded as absent.
bool QxBivaneFoldersDocument::is_listing_settled(const QxFolderDiffTreeObject* object) const {
  if (!object) return false;
  QxRequest* request = object->parent_request();
  if (!request) return true;
  QxRequestStatus status;
  return request->is_complete(status, nullptr) && !status.has_error();
}

// Drops as many leading components from the item's path as the side's root path has. The result is
// empty for a side out of range or when either URL is missing.
QelDescStr QxBivaneFoldersDocument::relative_item_path(int32_t side, const QxFspTreeObject& item) const {
  if (side < 0 || side >= kSides) return QelDescStr();
  IQxDCVFSUrl* root = m_cache[side].get_effective_url();
  QxUrlPtr url;
  item.get_url(url);
  if (!root || !url) return QelDescStr();
  CQELFileName root_path;
  root->get_path(root_path);
  const CQELFileName trimmed(root_path.without_trailing_separator());
  // "/" keeps its separator: it has one component fewer than it counts.
  int32_t skipped = trimmed.count_components();
  // For "/" the length is 1 and the last separator is at 0, so one component less is skipped; for
  // "/a/b" the separator is at 2 and the last character at 3, so the count stands.
  if (trimmed.length() > 0 && trimmed.last_separator() == trimmed.length() - 1) --skipped;
  CQELFileName path;
  url->get_path(path);
  return CQELFileName(path.without_trailing_separator()).get_components(skipped, 0);
}

// The identities must be blanked first: refresh_presence returns early while both presence flags
// are set and would keep the answers for the old sides.
void QxBivaneFoldersDocument::on_node_sides_changed(QxFolderDiffTreeObject* node) {
  if (!node || !node->status) return;
  set_identities(node->status, SFolderItemIdentities());
  // Known again at once when the item's listing has settled (else when it
  // does); a suspended node is brought up to date by whoever suspended it.
  if (!node->notifications_suspended) refresh_presence(node, true);
}

// Stores new identities and brings what depends on them into line, in this order: error state,
// item class, prescribed action, then publication. Publishing comes last because it compares the
// finished state with what was last counted.
void QxBivaneFoldersDocument::set_identities(QxFolderItemNode* node, const SFolderItemIdentities& identities,
                                             const QelDataSet* statistics) {
  if (!node) return;
  SFolderItemDiffStatus& status = node->item;
  status.identities = identities;
  int64_t failed = 0;
  if (statistics && value_of(*statistics, 100006, failed) && failed != 0)
    folder_states::set_error(status, QelSavedError(QelError(QEL_ERR_FAILED)), folder_states::kDetailError, 5);
  else if (status.error_state.code() != QEL_ERR_LIST_FOLDER)
    folder_states::clear_error(status);
  const FolderItemClass before = status.item_class;
  status.item_class = identities.classify(is_three_way());
  // The rule's action is filled in only when the class first leaves "unknown" and no action is set
  // yet, so an action already chosen is not overwritten by a later comparison.
  if (before == SQxBivaneRulesSet::kUnknown && status.item_class != before &&
      status.resolution_action.action == SQxBivaneRulesSet::kNone && status.rules)
    status.resolution_action = status.rules->rule_for_state(status.item_class);
  if (statistics) {
    publish(node, statistics);
  } else if (!status.is_folder()) {
    // A file without statistics gets an empty set with a profile, which replaces the figures of an
    // earlier comparison. A folder passes null instead, because its summary holds its children's
    // figures and must survive.
    const QelDataSet empty(folder_states::get_folder_statistics_profile());
    publish(node, &empty);
  } else {
    publish(node, nullptr);
  }
}

// Marks an item for recounting and queues it; the parent's summary changes only when recount runs.
// Given statistics replace the item's own figures, while null means that only its state may have
// changed.
void QxBivaneFoldersDocument::publish(QxFolderItemNode* node, const QelDataSet* statistics) {
  if (!node) return;
  SFolderItemDiffStatus& status = node->item;
  if (statistics) {
    const bool was_dirty = status.summary_dirty;
    status.summary_dirty = true;
    status.own_summary = *statistics;
    if (!was_dirty) (void)queue_pending_work(node, true, false);
    return;
  }
  // The state is compared with the snapshot recount took when it last counted the item. If nothing
  // that enters the figures differs, no work is queued, which keeps repeated refreshes cheap.
  const SFolderItemResolution resolution = folder_states::compute_resolution(status, item_context(), false);
  if (status.identities.is_equal(status.counted_identities) &&
      status.identities.flags == status.counted_identities.flags && resolution == status.counted_resolution &&
      status.error_state.code() == status.counted_error && status.listed == status.counted_listed &&
      counts_as_folder(status) == status.counted_is_folder)
    return;
  status.summary_dirty = true;
  // recount takes own_summary as the new figures and moves it into subtree_summary, so an empty
  // one would wipe out the children's sums. It therefore starts as a copy of what was last
  // counted.
  if (!has_figures(status.own_summary)) status.own_summary = status.subtree_summary;
  (void)queue_pending_work(node, true, false);
}

void QxBivaneFoldersDocument::item_contribution(const SFolderItemDiffStatus& status, bool snapshot,
                                                QelDataSet& out) const {
  // A folder's figures add up over its subtree; a file's own ones (from its
  // comparison document) stay as they are.
  if (!has_figures(out)) out.set_profile(folder_states::get_folder_statistics_profile());
  // The snapshot rebuilds what was added to the parent earlier from the counted_ fields. With the
  // live state, the subtraction would take out figures that had never been put in.
  if (snapshot) {
    folder_states::compute_item_statistics(status.counted_is_folder, status.counted_identities,
                                           status.counted_resolution, status.counted_error, status.counted_listed,
                                           is_three_way(), out);
  } else {
    folder_states::compute_item_statistics(counts_as_folder(status), status.identities,
                                           folder_states::compute_resolution(status, item_context(), false),
                                           status.error_state.code(), status.listed, is_three_way(), out);
  }
}

// A folder counts as something else only when its tree object is not filtered out as an item but
// is filtered out as a folder. Without a tree object it still counts as a folder.
bool QxBivaneFoldersDocument::counts_as_folder(const SFolderItemDiffStatus& status) const {
  if (!status.is_folder()) return false;
  const QxObjectPtr object = status.get_tree_object();
  auto* node = dynamic_cast<QxFolderDiffTreeObject*>(object.get());
  return !node || node->is_filtered_out() || !node->is_folder_filtered_out();
}

// Moves one item's figures into its parent's summary and returns whether it did anything. Visible
// but not counted adds them, counted but no longer visible takes them out, and both together
// replace old by new. The parent is marked and queued in turn, so a change climbs one level per
// recount.
bool QxBivaneFoldersDocument::recount(QxFolderItemNode* node, QxFolderItemNode* parent) {
  if (!node) return false;
  SFolderItemDiffStatus& status = node->item;
  // The root has no parent to be shown or hidden in, so only its dirty mark decides whether it is
  // recounted.
  if (!parent) status.visible = status.counted = true;
  // A hidden, uncounted item that is dirty stays dirty here; its figures are taken up once it
  // becomes visible.
  if (status.visible == status.counted && (!status.summary_dirty || !status.visible)) return false;
  // 1. The new and the old contribution.
  QelDataSet now = status.own_summary;
  item_contribution(status, false, now);
  QelDataSet before;
  if (status.counted) {
    // subtree_summary plus the snapshot contribution is what the parent received last time, so
    // subtracting it leaves no remainder.
    before = status.subtree_summary;
    item_contribution(status, true, before);
  }
  // 2. Into the parent's own summary.
  if (parent) {
    SFolderItemDiffStatus& up = parent->item;
    // The parent's new sums are built in own_summary while its subtree_summary stays as last
    // counted. The parent's own recount needs that old value to take its former figures out of the
    // grandparent.
    const bool started = has_figures(up.own_summary);
    if (!started) {
      up.own_summary = up.subtree_summary;
      if (!has_figures(up.own_summary)) up.own_summary.set_profile(folder_states::get_folder_statistics_profile());
    }
    // For example, an item going from changed to unchanged turns a parent's 3 changed and 2
    // unchanged into 2 and 3.
    replace_contribution(up.own_summary, status.counted ? &before : nullptr, status.visible ? &now : nullptr);
    // Only the first child to report marks and queues the parent; later ones find its own_summary
    // started and just add to it.
    if (!started) {
      const bool was_dirty = up.summary_dirty;
      up.summary_dirty = true;
      if (!was_dirty) (void)queue_pending_work(parent, true, false);
    }
  }
  // 3. The snapshot of what was counted.
  if (status.visible) {
    // What was just counted becomes the base for the next subtraction. The explicit clear puts
    // own_summary back to "no figures", which a move alone does not promise.
    status.subtree_summary = std::move(status.own_summary);
    status.own_summary.clear();
    status.counted_resolution = folder_states::compute_resolution(status, item_context(), false);
    status.counted_error = status.error_state.code();
    status.counted_identities = status.identities;
    status.counted_listed = status.listed;
    status.counted_is_folder = counts_as_folder(status);
  } else if (status.counted && !has_figures(status.own_summary)) {
    // A hidden item gets its figures back as own_summary, so that showing it again can add them
    // without counting its subtree afresh. Newer figures already waiting there are kept.
    status.own_summary = std::move(status.subtree_summary);
    status.subtree_summary.clear();
  }
  // 4.
  status.counted = status.visible;
  status.summary_dirty = false;
  return true;
}

// The listed state enters the figures, so a change is published. Once the folder is listed, its
// direct children are looked at again, as their presence can now be known.
void QxBivaneFoldersDocument::set_listed(QxFolderItemNode* node, bool listed) {
  if (!node || node->item.listed == listed) return;
  node->item.listed = listed;
  publish(node, nullptr);
  if (listed) refresh_subtree(node, 0);
}

// Reads which sides hold the item and which of them are folders, but only once its listing has
// settled; before that a missing side could still turn up. Then recompute_item takes the
// comparison further.
void QxBivaneFoldersDocument::refresh_presence(QxFolderDiffTreeObject* object, bool schedule_pending) {
  QxFolderItemNode* node = bind_item_status(object);
  if (!node || !is_listing_settled(object)) return;
  SFolderItemDiffStatus& status = node->item;
  constexpr uint32_t kKnown = SFolderItemIdentities::kPresenceListed | SFolderItemIdentities::kKindsListed;
  // Presence is read once. Later calls only give a pending comparison another chance, until
  // something blanks the identities.
  if ((status.identities.flags & kKnown) == kKnown) {
    if (schedule_pending && status.comparison_pending) schedule_comparison_if_wanted(node);
    return;
  }
  SFolderItemIdentities identities;
  identities.flags = kKnown;
  for (int32_t side = 0; side < kSides; ++side) {
    const QxFspTreeObject* item = object->get_fsp_side(side);
    if (!item) continue;
    identities.present[side] = item->exists() ? 1 : 0;
    // The folder flag is read only when the mask says the metadata carries it. A folder on the
    // left and nothing on the right gives present 1, 0 and is_folder 1, 0.
    identities.is_folder[side] =
        item->exists() && (item->metadata.mask & SQxFileMetaData::kIsFolder) && item->metadata.is_folder ? 1 : 0;
  }
  set_identities(node, identities);
  recompute_item(object, false, false, schedule_pending, nullptr);
}

// Compares an item by its metadata first and turns to the contents only if that leaves it
// undecided. The arguments ui and document serve the immediate comparison alone.
void QxBivaneFoldersDocument::recompute_item(QxFolderDiffTreeObject* object, bool force, bool compare_now,
                                             bool schedule, VqUserInterface* ui,
                                             QelSmartPtr<QxBivaneDocument>* document) {
  QxFolderItemNode* node = bind_item_status(object);
  if (!node) return;
  SFolderItemDiffStatus& status = node->item;
  // 1.
  if (!force && (status.identities.flags & SFolderItemIdentities::kQuickComputed) &&
      folder_states::is_comparison_finished(status, item_context()))
    return;
  // 2. The metadata identities under the folder criteria.
  if (status.error_state.code() != QEL_ERR_LIST_FOLDER) folder_states::clear_error(status);
  compute_item_identities(object, node);
  // Passing the computed identities through set_identities updates the class and the prescribed
  // action and publishes the item.
  set_identities(node, status.identities);
  // 3.
  if (QxDocumentKind::is_single_source(kind())) return;
  // 4. What the metadata leave to the contents.
  const bool undecided = !status.identities.chosen() || !folder_states::is_comparison_finished(status, item_context());
  if (!undecided || !wants_content_comparison(node)) return;
  // An immediate comparison takes precedence over scheduling; with neither asked for, the item
  // stays undecided.
  if (compare_now)
    compare_item_now(node, force, ui, document);
  else if (schedule)
    schedule_comparison_if_wanted(node);
}

// Recomputes whether the item is shown. A change of visibility queues a recount by itself, so
// publish_now matters only when visibility stays the same. With queue false only the flag is set,
// and the caller has to see to the recount.
void QxBivaneFoldersDocument::update_visibility(QxFolderItemNode* node, bool queue, bool publish_now) {
  if (!node) return;
  SFolderItemDiffStatus& status = node->item;
  QxObjectPtr held;
  if (QxFolderDiffTreeObject* object = bound_object(status, held)) {
    // Presence is refreshed before the hiding rules are asked, so that they judge the current
    // state.
    refresh_presence(object, true);
    status.visible = item_passes_hiding_rules(object);
  } else {
    status.visible = false;
  }
  if (status.visible != status.counted) {
    if (queue) (void)queue_pending_work(node, true, false);
  } else if (queue && publish_now) {
    publish(node, nullptr);
  }
}

// Updates the items below node, not node itself: walk kind 1 covers the whole subtree, other
// values only the direct children.
void QxBivaneFoldersDocument::refresh_subtree(QxFolderItemNode* node, int32_t walk_kind) {
  if (!node) return;
  const bool descend = walk_kind == 1;
  for (QxFolderItemNode* at = QxFolderItemTree::next_depth_first(node, true, node); at;
       at = QxFolderItemTree::next_depth_first(at, descend, node)) {
    QxObjectPtr held;
    QxFolderDiffTreeObject* object = bound_object(at->item, held);
    if (!object) continue;
    update_visibility(at, true, true);
    object->notify_property_changed(2);
  }
}

// Undoes an item's ties in a fixed order: its figures and pending count leave the parent first,
// while the parent link still exists, and only then is the node detached and its subtree unbound.
void QxBivaneFoldersDocument::on_node_destroyed(QxFolderDiffTreeObject* object) {
  if (!object || !object->status) return;
  // The node may be going: no reference of it is taken from here on.
  QxFolderItemNode* node = object->status;
  // Cleared at once, so that bound_object no longer accepts this object for the node during the
  // steps below.
  object->status = nullptr;
  SFolderItemDiffStatus& status = node->item;
  // Its figures leave the parent's summary; the parent waits for one
  // subtree less.
  status.visible = false;
  QxFolderItemNode* parent = node->parent();
  (void)recount(node, parent);
  // The parent counts subtrees with pending work, not single items: a node with 3 pending
  // descendants still lowers it by 1.
  if (status.pending_descendants != 0 && parent) propagate_pending_count(parent, -1);
  // Out of the parent while still bound (a bound item's place among its
  // siblings is its object's), then the whole subtree unbound: none stays
  // in the index, and their pending work is dropped at the next flush.
  std::unique_ptr<QxFolderItemNode> gone;
  // gone owns the detached subtree until the function returns, which keeps the nodes valid for the
  // walk below.
  if (parent) gone = parent->detach_child(node);
  for (QxFolderItemNode* at = node; at; at = QxFolderItemTree::next_depth_first(at, true, node)) {
    m_items.forget(at);
    // Pending work is indexed by path, so the node is compared too: an entry for another node at
    // the same path must stay. The entry is only emptied here, not erased.
    if (const auto pending = m_pending_index.find(at->item.path.get_path());
        pending != m_pending_index.end() && pending->second->node == at)
      pending->second->node = nullptr;
    if (at == node) continue;
    QxObjectPtr held;
    if (QxFolderDiffTreeObject* bound = bound_object(at->item, held)) bound->status = nullptr;
  }
  if (!parent) {
    // The root: a fresh one.
    for (SPendingWork& entry : m_pending) entry.node = nullptr;
    // The pending entries had to let go of their nodes first, since clearing the tree ends the
    // nodes they point to.
    m_items.clear();
  }
}

// After an item's comparison document was saved, marks the item as merged, reads its state again
// and queues it. Documents that were not saved or belong to another parent are ignored.
void QxBivaneFoldersDocument::on_item_document_changed(QxBivaneDocument* document, bool saved) {
  if (!document || !saved) return;
  const SDocumentSourcesInfo sources = document->get_sources_cache_info();
  if (sources.parent_document() != this) return;
  // The item whose sources the document compares: found by its left URL.
  const SSourceDescription& first = document->get_full_options().options.source(0);
  QxFolderItemNode* node = nullptr;
  for (QxFolderItemNode* at = m_items.root(); at && !node; at = QxFolderItemTree::next_depth_first(at, true)) {
    QxObjectPtr held;
    QxFolderDiffTreeObject* object = bound_object(at->item, held);
    if (!object || !first.url) continue;
    for (int32_t side = 0; side < kSides && !node; ++side) {
      const QxFspTreeObject* item = object->get_fsp_side(side);
      if (!item) continue;
      QxUrlPtr url;
      item->get_url(url);
      // A match on any side counts; setting node ends both loops.
      if (url && url->equals(first.url.get())) node = at;
    }
  }
  if (!node) return;
  QxObjectPtr held;
  QxFolderDiffTreeObject* object = bound_object(node->item, held);
  if (!object) return;
  SFolderItemDiffStatus& status = node->item;
  // While this is set, side changes delivered below only blank the identities in
  // on_node_sides_changed. The item is then refreshed once, after the merge action is in place.
  object->notifications_suspended = true;
  // One stamp is used for both the rule and the result action, so they belong to the same
  // operation.
  const uint64_t stamp = m_undo.advance_operation_counter();
  SQxBivaneRulesSet merge;
  merge.slot(SQxBivaneRulesSet::kAlways) = SFolderMergeRule{SQxBivaneRulesSet::kMerge, 5};
  (void)status.apply_rules(merge, false, stamp, false, false, false, false);
  // Blank identities make the refresh_presence call below read the sides again instead of
  // returning early.
  status.identities = SFolderItemIdentities();
  (void)m_files.process_one_metadata_event();
  deliver_pending_events();
  status.set_result_action(stamp, SFolderMergeRule{SQxBivaneRulesSet::kMerge, 5});
  refresh_presence(object, true);
  object->notifications_suspended = false;
  publish(node, nullptr);
  (void)queue_pending_work(node, false, true);
}

// Keeps the tree's nodes but drops their comparison results and all queued work. The queue goes
// first, so no old entry is left when recount_all queues new ones.
void QxBivaneFoldersDocument::clear_items() {
  m_pending.clear();
  m_pending_index.clear();
  m_items.clear_index();
  for (QxFolderItemNode* node = m_items.root(); node; node = QxFolderItemTree::next_depth_first(node, true)) {
    node->item.reset_comparison_state();
    node->item.pending_descendants = 0;
  }
  recount_all();
}

// Rebuilds the figures from nothing. With every item marked as not counted, each visible one
// differs from its counted state and is added anew, and nothing is subtracted from the emptied
// summaries.
void QxBivaneFoldersDocument::recount_all() {
  for (QxFolderItemNode* node = m_items.root(); node; node = QxFolderItemTree::next_depth_first(node, true)) {
    SFolderItemDiffStatus& status = node->item;
    status.visible = status.counted = status.summary_dirty = false;
    status.subtree_summary.clear();
    status.own_summary.clear();
    status.counted_identities = SFolderItemIdentities();
    status.counted_resolution = SFolderItemResolution();
    status.counted_error = 0;
    status.counted_listed = status.counted_is_folder = false;
  }
  for (QxFolderItemNode* node = m_items.root(); node; node = QxFolderItemTree::next_depth_first(node, true))
    update_visibility(node, true, false);
  (void)queue_pending_work(m_items.root(), true, false);
}

void QxBivaneFoldersDocument::move_item(QxFolderItemNode* node, QxFolderItemNode* new_parent) {
  // The root cannot be moved, as it has no parent to be detached from. These checks come before
  // the detachment, so a refused move leaves the tree as it was.
  if (!node || !new_parent || !node->parent()) throw 1;
  // Looks for node among the new parent and its ancestors: moving a folder into its own subtree
  // would cut that subtree off from the root.
  for (const QxFolderItemNode* at = new_parent; at; at = at->parent())
    if (at == node) throw 1;
  std::unique_ptr<QxFolderItemNode> taken = node->parent()->detach_child(node);
  if (!new_parent->find_child(taken->item)) (void)new_parent->add_child(std::move(taken));
}

// --- the item filters ------------------------------------------------------------------------

QxFolderItemNode* QxBivaneFoldersDocument::get_item_status(QxFolderDiffTreeObject* object, bool refresh, bool force) {
  // Here force becomes schedule_pending: it allows a waiting comparison to be scheduled but does
  // not make known presence be read again.
  if (refresh) refresh_presence(object, force);
  return bind_item_status(object);
}

namespace {

// The folder node of a shown item, null for a removed item or another
// object.
QxFolderDiffTreeObject* shown_node(const QxObjectTreeIterator& position) {
  if (!position.node || position.node->item.removed) return nullptr;
  return dynamic_cast<QxFolderDiffTreeObject*>(position.node->item.object.get());
}

}  // namespace

// A binding error is reported and the item refused, so one bad item does not break off the walk
// that uses this filter.
bool QxBivaneFoldersDocument::is_listable(const QxObjectTreeIterator& position) {
  QxFolderDiffTreeObject* object = shown_node(position);
  if (!object) return false;
  const QelSavedError failed = qel_status_of([&] { (void)bind_item_status(object); });
  if (qel_is_error(failed.code())) {
    if (context()) context()->report_error(failed, false, QelDescStr());
    return false;
  }
  return is_listable(object);
}

bool QxBivaneFoldersDocument::is_listable_entering_orphans(const QxObjectTreeIterator& position) {
  // The order matters: the first test has made sure that the position holds a folder object that
  // can be bound.
  return is_listable(position) && is_listable_entering_orphans(shown_node(position));
}

bool QxBivaneFoldersDocument::is_listable_not_deleted(const QxObjectTreeIterator& position) {
  return is_listable(position) && is_listable_not_deleted(shown_node(position));
}

bool QxBivaneFoldersDocument::is_listable_outside_set(const QxObjectTreeIterator& position,
                                                      const std::unordered_set<const QxObject*>& set) {
  // The set is looked at before is_listable, so excluded items are neither bound nor refreshed.
  QxFolderDiffTreeObject* object = shown_node(position);
  return object && set.count(object) == 0 && is_listable(position);
}

bool QxBivaneFoldersDocument::is_listable(QxFolderDiffTreeObject* object) {
  if (!object) return false;
  QxFolderItemNode* node = bind_item_status(object);
  if (!node) return false;
  // Passing false keeps a mere filter question from scheduling comparisons.
  refresh_presence(object, false);
  const SFolderItemDiffStatus& status = node->item;
  const SFolderItemContext context = item_context();
  if (folder_states::is_ignored(status, context) || object->is_filtered_out()) return false;
  // An item whose listing has not settled is let through, because it may still prove to be a
  // folder; afterwards only folders that pass the folder filter remain.
  return !is_listing_settled(object) || (object->is_folder() && !object->is_folder_filtered_out());
}

bool QxBivaneFoldersDocument::is_listable_entering_orphans(QxFolderDiffTreeObject* object) {
  if (!is_listable(object)) return false;
  if (QxDocumentKind::is_single_source(kind())) return true;
  const QxBvFoldersDiffOptions* folders = folder_options();
  if (folders && folders->display.enter_orphaned_folders) return true;
  // A folder on exactly one side is an orphan and is not entered. Folders on two sides give 2 and
  // pass, and so does 0, where no side is known as a folder yet.
  int32_t holding = 0;
  for (int32_t side = 0; side < 3; ++side) {
    const QxFspTreeObject* item = object->get_fsp_side(side);
    if (item && item->exists() && (item->metadata.mask & SQxFileMetaData::kIsFolder) && item->metadata.is_folder)
      ++holding;
  }
  return holding != 1;
}

bool QxBivaneFoldersDocument::is_listable_not_deleted(QxFolderDiffTreeObject* object) {
  if (!is_listable(object)) return false;
  // is_listable has just bound the object, so its status can be used without a test.
  const SFolderItemDiffStatus& status = object->status->item;
  SFolderMergeRule action = status.result_action;
  // An action already carried out or set on the item comes before the prescribed one; with
  // neither, nothing speaks for deletion and the item is listed.
  if (action.action == SQxBivaneRulesSet::kNone && !folder_states::get_prescribed_action(status, item_context(), action))
    return true;
  return action.action != SQxBivaneRulesSet::kDelete;
}

bool QxBivaneFoldersDocument::is_listable_outside_set(QxFolderDiffTreeObject* object,
                                                      const std::unordered_set<const QxObject*>& set) {
  return object && set.count(object) == 0 && is_listable(object);
}

// --- what was visited ------------------------------------------------------------------------

void QxBivaneFoldersDocument::set_items_visited(bool visited, QxFolderDiffTreeObject* from) {
  // Without a starting object the whole shown tree is covered.
  QxObjectTreeNode* top = from ? m_management.locate_object(from).node : m_management.root_iterator().node;
  if (!top) return;
  // Held for the whole walk, so the view's updates are deferred while many items change.
  const ObjectManagementUpdateGuard deferred(&m_management);
  for (QxObjectTreeNode* shown = top; shown; shown = shown->next_in_pre_order(top)) {
    auto* object = dynamic_cast<QxFolderDiffTreeObject*>(shown->item.object.get());
    if (!object || !object->status) continue;
    SFolderItemDiffStatus& status = object->status->item;
    status.comparison_suspended = !visited;
    if (!visited) {
      // Leaving the items takes their waiting comparisons out of the scheduler.
      if (m_scheduler->is_scheduled(object)) m_scheduler->withdraw(object);
    } else if (status.comparison_pending) {
      // Coming back schedules a comparison that is still pending; the suspension was lifted just
      // above, before this call.
      refresh_presence(object, true);
    }
  }
}

// --- the view's object management ------------------------------------------------------------

QxObjectPtr QxBivaneFoldersDocument::get_view_item_object(QxItemKey key) const {
  if (!key) return QxObjectPtr();
  return QxObjectPtr(m_management.get_object_ptr(key).get());
}

int32_t QxBivaneFoldersDocument::find_shown_item_by_path(const QelDescStr& path, VqUserInterface* ui, int32_t side,
                                                         QxObjectTreeIterator& out) {
  // The side is passed both inside the request context and as an argument of the search, and the
  // two must agree.
  const QxObjectPtr context(new QxDiffRequestContext(side));
  return m_management.find_by_path(path, ui, 2, context.get(), out, 1, side);
}

QelSavedError QxBivaneFoldersDocument::list_again(VqUserInterface* ui, int32_t side, const QxSelectionList& entries) {
  const QxObjectPtr context(new QxDiffRequestContext(side));
  // The time is taken once and used for both calls below, so the management's listing date and the
  // refresh agree exactly.
  m_fresh_date = QelDateTime::now().value;
  m_management.set_listing_date(m_fresh_date);
  m_management.refresh_listings(&entries, m_fresh_date, context.get(), ui);
  return QelSavedError();
}
