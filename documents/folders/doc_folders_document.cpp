// The folder document: its sources and trees, the item statuses, the idle
// polls, refreshes and kind changes.
#include "documents/folders/doc_folders_document.h"
#include "documents/folders/doc_folder_presentation.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "documents/doc_comparison_statistics.h"
#include "documents/doc_converter_chain.h"
#include "documents/doc_app.h"
#include "documents/doc_events.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_status.h"
#include "documents/doc_windows.h"
#include "documents/folders/doc_folder_item_states.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folders_script.h"
#include "documents/folders/doc_folders_type.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/io/qel_work_period.h"
#include "options/sets/options_all_documents.h"

// Compares folder trees item by item and keeps a status for each item. Loading prepares the
// sources and feeds one root object per side through m_diff into the shown tree, m_management. The
// listed objects come back to take_listed_children, which binds them to nodes of m_items and asks
// m_scheduler for content comparisons where the metadata leave doubt. Finished comparisons become
// identities on the node, and folder figures follow through the pending work that poll_busy
// flushes. Nodes and tree objects refer to each other, so every teardown, reload and rebuild has
// to cut these links in a fixed order.
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneFoldersDocument, QxBivaneDocument);

namespace {

using Stats = QxComparisonStatistics;
using FolderType = QxBivaneFoldersDocumentType;

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }
QelSavedError refusal(int32_t code, const char16_t* text) { return QelSavedError(QelError(code, QelDescStr(text))); }

const char16_t* const kNotYet = u"this operation is not available for folder comparisons yet";
const char16_t* const kLostWork = u"There is already some work in progress, it will be lost. Do you want to continue?";

// A missing user interface counts as a yes, so callers that pass null are not interrupted here.
bool keep_going(VqUserInterface* ui) { return !ui || ui->keep_going(); }

QelSavedError canceled() { return QelSavedError(QelError(QEL_ERR_CANCELED, QEL_STR(u"Operation canceled by the user"))); }

// The node's object and those of the nodes below it point at them no more
// (the items stay bound).
void forget_statuses(QxFolderItemNode* node) {
  const QxObjectPtr object = node->item.get_tree_object();
  // The link is cut only when the object still names this very node; an object that has meanwhile
  // been bound to another node keeps that link.
  if (auto* item = dynamic_cast<QxFolderDiffTreeObject*>(object.get()); item && item->status == node)
    item->status = nullptr;
  for (auto child = node->begin_children(); child != node->end_children(); ++child)
    forget_statuses(QxFolderItemNode::of(*child));
}

}  // namespace

// --- life cycle ------------------------------------------------------------------------------

QxBivaneFoldersDocument::QxBivaneFoldersDocument()
    : QelWatchableForward<QxBivaneDocument>(nullptr),
      m_scheduler(std::make_unique<QxBvFolderComparisonsScheduler>(5)) {
  // Each cache entry points into m_full.options. Whatever replaces an entry has to set this
  // pointer again, as initialise, set_source and swap_sources do, or the cache would describe a
  // source of some other options.
  for (int32_t side = 0; side < kSides; ++side) m_cache[side].description = &m_full.options.source(side);
}

QxBivaneFoldersDocument::~QxBivaneFoldersDocument() {
  // The scripters let go of their items and deferrals while the tree is whole.
  m_script.reset();
  close_and_release();
  // The running comparisons are stopped and waited for first.
  m_scheduler.reset();
  // Nothing of the item tree stays: the objects let go of their items,
  // which go at once, while the objects still give their order (unbinding
  // them one by one, as release_tree does for a tree that is kept, took a
  // tenth of a big comparison's run).
  if (auto* root = root_object()) root->status = nullptr;
  // The shown tree still holds the objects at this point. Their status pointers have to be cleared
  // before m_items.clear() frees the nodes, or they would point at freed memory.
  forget_statuses(m_items.root());
  // The pending entries hold plain node pointers, so they go before the nodes do.
  m_pending.clear();
  m_pending_index.clear();
  m_items.clear();
  // With the item nodes gone, what is left for this call is to detach the root node and let go of
  // the shown tree, the root request and the root objects.
  release_tree();
  m_items.clear();
  QelWatched::release_watchers();
}

namespace {

// The children of the node bound no more, in name order: taken out while
// their objects still give their order, unbound, and put back (an item
// whose name another took meanwhile goes).
void unbind_children(QxFolderItemNode* parent) {
  // All children leave the parent before the first one is unbound. An unbound item is ordered by
  // its own path and a bound one by its object, so a parent holding both kinds at once would have
  // no consistent order to search or insert by.
  std::vector<std::unique_ptr<QxFolderItemNode>> children;
  while (parent->child_count() != 0)
    children.push_back(parent->detach_child(QxFolderItemNode::of(*parent->begin_children())));
  for (std::unique_ptr<QxFolderItemNode>& child : children) {
    const QxObjectPtr object = child->item.get_tree_object();
    if (auto* item = dynamic_cast<QxFolderDiffTreeObject*>(object.get()); item && item->status == child.get())
      item->status = nullptr;
    child->item.tree_object.detach();
    // The levels below are treated while this child is still outside its parent, each level being
    // emptied and refilled in the same way.
    unbind_children(child.get());
    // If an equal item is already back in the parent, this child is not put back and is destroyed,
    // with everything below it, when the vector goes.
    if (!parent->find_child(child->item)) (void)parent->add_child(std::move(child));
  }
}

}  // namespace

// Lets go of the shown tree, the requests and the root objects but keeps the item nodes with their
// statuses. After the next listing bind_item_status finds these nodes by path through the index
// and gives them their new objects, which is how the user's choices outlive a reload.
void QxBivaneFoldersDocument::release_tree() {
  // The order of bound items is their objects': the items are unbound
  // before the objects go, so that the order stays whole.
  if (auto* root = root_object()) root->status = nullptr;
  m_items.root()->item.tree_object.detach();
  unbind_children(m_items.root());
  // The index and the pending work point at the nodes kept.
  m_items.clear_index();
  // The index is built again from the nodes that are left, since a node dropped by unbind_children
  // must not be found by its path any more.
  for (QxFolderItemNode* node = m_items.root(); node; node = QxFolderItemTree::next_depth_first(node, true))
    m_items.index(node);
  // The pending_descendants counts of the nodes are not touched here. In a load, reset_comparisons
  // brings them back to zero afterwards; another caller that keeps the nodes would have to do the
  // same.
  m_pending.clear();
  m_pending_index.clear();
  m_management.clear();
  m_root_request = QxRequestPtr();
  m_root_object = QxObjectPtr();
  for (QxObjectPtr& side : m_side_roots) side = QxObjectPtr();
}

QxBivaneDocumentType* QxBivaneFoldersDocument::get_document_type() const { return &qx_folders_document_type(); }

// Stores the options, wires the scheduler and makes the folder context. Nothing is listed yet;
// that begins with load_and_compare.
QelSavedError QxBivaneFoldersDocument::initialise(QxApp* context, const SOptions& options,
                                                  SSourceCachedInformation* sources_cache,
                                                  SQxBivaneAllDocumentsOptions* options_set,
                                                  const SActivity& activity, uint32_t context_word, uint32_t flags,
                                                  VqUserInterface* ui) {
  update_from_context(context, activity, context_word);
  // The document's scheduler: kind 2, at most 5 running on the
  // application's pool, every task asked {1, 9, true}.
  m_scheduler->kind = 2;
  m_scheduler->max_running = 5;
  m_scheduler->host = this;
  // Without an application there is no runner. poll_busy then leaves the scheduler's queue out of
  // its answer, so a wait still comes to an end.
  m_scheduler->runner = context ? context->get_runnable_handler() : nullptr;
  m_scheduler->end_callback = nullptr;
  // These values have to agree with the activity that on_item_comparison_ended looks for: mode 1,
  // format 9, as a sub-document. If they differed, no document would be found there and the item
  // would get an error instead of a result.
  m_scheduler->requests = {SQxDocumentTypeRequest{1, 9, true}};
  m_full.options = options;
  m_full.options.document_type = &qx_folders_document_type();
  if (sources_cache) {
    for (int32_t side = 0; side < kSides; ++side) {
      m_cache[side] = sources_cache[side];
      // The entry was copied together with its description pointer, which is now turned to this
      // document's own options.
      m_cache[side].description = &m_full.options.source(side);
    }
  }
  (void)apply_options(options_set, true, flags, ui);
  // The context is made only when there are options, so m_context may stay null; the other methods
  // test it before use.
  SQxBivaneAllDocumentsOptions* own = m_full.all_documents_options();
  if (own) {
    m_context = QelRefPtr<QxFolderDiffContext>(new QxFolderDiffContext(this, own));
    m_context->three_way = is_three_way();
  }
  return ok();
}

// Keeps a copy of the folder options from before the change and redoes only what the differences
// ask for: a new pairing, a new comparison or just a new display. The return value is the base's
// answer about the shared options; differences in the folder options do not enter it.
bool QxBivaneFoldersDocument::apply_options(SQxBivaneAllDocumentsOptions* options, bool forced, uint32_t flags,
                                            VqUserInterface* ui) {
  // 1. The folder options before and after, compared: the comparison
  // criteria (purpose 1), the merge rules of the kind, the name case.
  const QxBvFoldersDiffOptions* old_options = folder_options();
  // A copy is taken because the calls below may replace or change the record this pointer leads
  // to, and old and new have to be compared afterwards.
  std::unique_ptr<QxBvFoldersDiffOptions> before(old_options ? new QxBvFoldersDiffOptions(*old_options) : nullptr);
  const bool shared_equal = QxBivaneDocument::apply_options(options, forced, flags, ui);
  take_all_documents_options(options, forced);
  const QxBvFoldersDiffOptions* after = folder_options();
  if (!after) return shared_equal;
  // load_and_compare hands the address of this field to the feeding rule, so the field must live
  // as long as the rule, and name matching follows a new value without the rule being set again.
  m_compare_names_sensitively = after->comparison.compare_names_sensitively;
  // On the first options, or before a load, there are no compared items that could be out of date,
  // so the steps below are left out.
  if (!before || !is_loaded()) return shared_equal;
  const auto rules_of = [this](const QxBvFoldersDiffOptions& record) {
    return is_three_way() ? record.comparison.three_way_rules.get() : record.comparison.two_way_rules.get();
  };
  const SQxBivaneRulesSet* old_rules = rules_of(*before);
  const SQxBivaneRulesSet* new_rules = rules_of(*after);
  const bool case_changed = before->comparison.compare_names_sensitively != after->comparison.compare_names_sensitively;
  const bool criteria_changed = !before->is_equivalent(*after, 1);
  // A rules set present on one side of the change only counts as changed, while two missing sets
  // count as equal. The contents are compared only when both exist, which also guards the call
  // against null.
  const bool rules_changed = (old_rules == nullptr) != (new_rules == nullptr) ||
                             (old_rules && new_rules && old_rules->differs(*new_rules));
  const bool document_options_changed = !shared_equal || !before->is_equal(*after);
  // 2. Another name rule: the items pair anew.
  if (case_changed) reset_comparisons(true);
  // 3. Other criteria: the queued and running comparisons go.
  if (criteria_changed) m_scheduler->clear_queue(ui, true);
  // 4. The names filters of the folder context.
  if (SQxBivaneAllDocumentsOptions* own = m_full.all_documents_options(); m_context && own) {
    bool refreshed = false;
    (void)m_context->set_options(*own, true, &refreshed);
    // Other name filters: every shown item is judged again.
    if (refreshed)
      for (QxObjectTreeNode* shown = m_management.root_iterator().node; shown; shown = shown->next_in_pre_order())
        if (auto* item = dynamic_cast<QxFolderDiffTreeObject*>(shown->item.object.get())) item->filtered_out = 2;
  }
  // 6. Other criteria: every item not ignored and without an action of its
  // own or a result is reset under a new stamp and compared again.
  if (criteria_changed) {
    (void)m_undo.advance_operation_counter();
    QxFolderItemNode* root = m_items.root();
    // The walk starts at the node after the root, so the root itself is not reset here; its
    // figures come from recount_all below.
    for (QxFolderItemNode* node = QxFolderItemTree::next_depth_first(root, true, root); node;
         node = QxFolderItemTree::next_depth_first(node, true, root)) {
      SFolderItemDiffStatus& status = node->item;
      // What the user or an earlier write decided is kept. Such an item is passed over entirely,
      // so it is neither reset nor compared again under the new criteria.
      if (status.ignored || status.resolution_action.action != SQxBivaneRulesSet::kNone ||
          status.result_action.action != SQxBivaneRulesSet::kNone)
        continue;
      // After the reset, ensure_item_status works out the quick identities again from the metadata
      // under the new criteria. A content comparison is asked for only where these leave the item
      // without a choice.
      status.reset_comparison_state();
      const QxObjectPtr object = status.get_tree_object();
      if (auto* item = dynamic_cast<QxFolderDiffTreeObject*>(object.get())) {
        (void)ensure_item_status(item);
        publish(node, nullptr);
        if (!status.identities.chosen()) schedule_comparison_if_wanted(node);
      }
      (void)queue_pending_work(node, false, true);
    }
    // The reset items left their parents' figures behind: every summary is
    // counted afresh.
    recount_all();
  }
  // 7. Other rules: every item shown again, its resolution counted again.
  if (rules_changed && !criteria_changed) {
    // Other rules change which action follows from the identities, not the identities themselves,
    // so nothing is compared again. When the criteria changed too, step 6 has already shown and
    // queued the items it reset.
    QxFolderItemNode* root = m_items.root();
    for (QxFolderItemNode* node = QxFolderItemTree::next_depth_first(root, true, root); node;
         node = QxFolderItemTree::next_depth_first(node, true, root)) {
      publish(node, nullptr);
      (void)queue_pending_work(node, false, true);
    }
  }
  // 8.
  if (document_options_changed) notify_watchers(QxBivaneDocumentDocOptionsChangedEvent(false, true, false));
  return shared_equal;
}

// Looked up anew at each call and null while the document has no options, so callers need an
// answer for that case. The pointer leads into the current options and should not be kept over a
// change of them.
QxBvFoldersDiffOptions* QxBivaneFoldersDocument::folder_options() const {
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  return all ? get_folder_options_from_config(*all) : nullptr;
}

bool QxBivaneFoldersDocument::has_url(int32_t side) const {
  return side >= 0 && side < kSides && m_full.options.source(side).url;
}

// Answers from the kind alone, whether or not the side has a URL. A side out of range gives false,
// so a caller may use this as its range check, as detect_item_mime_type does.
bool QxBivaneFoldersDocument::uses_side(int32_t side) const {
  bool present[QX_SOURCE_SLOTS] = {};
  sources_present_for_kind(kind(), present);
  return side >= 0 && side < kSides && present[side];
}

bool QxBivaneFoldersDocument::is_side_shown(int32_t side) const {
  // Side 3 is shown without a URL as soon as the kind uses it; any other side needs a URL as well.
  return uses_side(side) && (has_url(side) || side == 3);
}

bool QxBivaneFoldersDocument::side_has_column(int32_t column, int32_t side) const {
  return folder_document::side_has_column(column, side, uses_side(side));
}

// --- loading ---------------------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::load_and_compare(VqUserInterface* ui) {
  return qx_document_status([&]() -> QelSavedError {
    ++m_loads;
    m_batch_outcome = 0;
    // 1-2. The sources prepared; a failure shows as a side without tree.
    SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
    if (!all) return refusal(QEL_ERR_BAD_STATE, u"document has no options");
    SSourcesCache::PointersProxy proxy(m_cache, kSides);
    SQxPreparationContext preparation;
    preparation.type = &qx_folders_document_type();
    // The outcome is not looked at here: a source that could not be prepared is met again below,
    // where a side without an effective URL is left out.
    preparation.as_sub_document = activity().as_sub_document;
    (void)prepare_sources(context(), all->shared, proxy, ui, preparation);
    // 3. Watching the sources.
    refresh_item_watches();

    // 4. The side roots.
    SDiffTreeFeedingRule rule;
    rule.tree_rule = STreeFeedingRule(kRootRule, &m_diff, false);
    rule.assoc_id_function = &folder_document::match_key;
    rule.assoc_id_override = &folder_document::normalised_match_key_of;
    rule.assoc_id_data = &m_compare_names_sensitively;
    rule.create_object = &QxFolderDiffTreeObject::make;
    rule.create_object_data = static_cast<IQxFolderNodeOwner*>(this);
    QxObjectPtr roots[kSides];
    for (int32_t side = 0; side < kSides; ++side) {
      // A side that is not used, has no URL or could not be prepared keeps a null root and gets no
      // feeding rule. The remaining sides are still loaded and compared.
      if (!uses_side(side) || !has_url(side)) continue;
      IQxDCVFSUrl* url = m_cache[side].get_effective_url();
      if (!url) continue;
      roots[side] = QxFspTreeObject::make_root(url, 1);
      rule.side_rules[side] = STreeFeedingRule(QxFspTreeFeeder::kPlainListing, &m_files, false);
    }
    // Listings as fresh as this load.
    m_fresh_date = QelDateTime::now().value;
    // 5-8. The root rule, a new root request and root object.
    release_tree();
    m_diff.set_rule(rule);
    QxRequestPtr request;
    m_diff.create_request(request);
    m_root_request = request;
    QxObjectPtr root;
    m_diff.create_root_object(root, m_root_request.get(), roots, &QxFolderDiffTreeObject::make,
                             static_cast<IQxFolderNodeOwner*>(this));
    for (int32_t side = 0; side < kSides; ++side) m_side_roots[side] = roots[side];
    m_root_object = root;
    if (m_context) m_context->three_way = is_three_way();
    // The shown tree from the new root: every item listed through the
    // difference feeder, each listing telling the document.
    m_management.feeding_rules().item = STreeFeedingRule(kRootRule, &m_diff, true);
    STreePresentationRule& shown = m_management.presentation_rules().item;
    shown.id = kRootRule;
    presenter().rebuild_columns();
    shown.presenter = &presenter();
    shown.compare = &folder_presentation::compare_shown_items;
    shown.compare_data = this;
    shown.visibility = &folder_presentation::shown_item_visibility;
    shown.parent_follows_children = true;
    shown.children_listed = &QxBivaneFoldersDocument::children_listed;
    shown.user_data = this;
    shown.recursive = true;
    m_management.set_listing_date(m_fresh_date);
    // The root goes in after the feeding rule, the presentation rule and the listing date, because
    // these decide how it is listed and shown.
    m_management.set_root(root);

    // 9. Background comparisons as the folder options say.
    const QxBvFoldersDiffOptions* folders = folder_options();
    // Without folder options the background comparisons run, as if compare_contents_if_unsure were
    // set.
    set_background_comparisons(!folders || folders->comparison.compare_contents_if_unsure, ui);
    // 10. Items kept, counted again as they are shown; 12-13: the root
    // listed.
    reset_comparisons(true);
    recount_all();
    QxObjectList children;
    const int32_t listed = list_children(root_object(), children, ui);
    // Only a cancel ends the load here. Another listing failure does not fail the load: where the
    // listing could not be started, list_children has put the error on the item's own status, so
    // the document opens and shows it there.
    if (listed == QEL_ERR_CANCELED) return canceled();
    // 13. What is shown may be compared again.
    set_items_visited(true, nullptr);
    (void)notify_coordinators_loaded();
    return ok();
  });
}

// Lists an item and waits for the result. The listing is started through the shown tree, then the
// feeders are driven from here until the difference request is complete, so the caller has the
// children on return instead of after later idle polls. The children list is left untouched on an
// error, on a cancel and for an item that can have no children.
int32_t QxBivaneFoldersDocument::list_children(QxFolderDiffTreeObject* object, QxObjectList& children,
                                               VqUserInterface* ui) {
  if (!object) return QEL_ERR_INVALID_PARAMETER;
  (void)ensure_item_status(object);
  // Just after set_root the shown root node may not hold its object yet. The refresh puts it
  // there, without which locate_object could not find the root.
  if (object == root_object() && !m_management.root_iterator().node->item.object) {
    const QelSavedError shown = qel_status_of([&] { return m_management.refresh(ui); });
    if (qel_is_error(shown.code())) return shown.code();
  }
  const QxObjectTreeIterator at = m_management.locate_object(object);
  if (!at.node) return QEL_ERR_INVALID_PARAMETER;
  // A listed item's request is kept, and asked again.
  QxRequestStatus status;
  const QelSavedError started = qel_status_of([&] { return m_management.list_item(at, 1, ui, status); });
  if (qel_is_error(started.code())) {
    // A cancel says nothing about the folder itself, so it is returned but not recorded as an
    // error of the item.
    if (started.code() != QEL_ERR_CANCELED && object->status)
      folder_states::set_error(object->status->item, started, folder_states::kListingError, 5);
    return started.code();
  }
  if (at.node->item.may_have_children != 1) return QEL_OK;
  if (auto* diff = dynamic_cast<QxIntermediateDiffRequest*>(at.node->item.request.get())) {
    // The extra reference keeps the request alive during the loop, since the processing below may
    // give the shown node another request.
    const QxRequestPtr held(diff);
    while (!diff->is_complete(status, nullptr)) {
      if (!keep_going(ui)) return QEL_ERR_CANCELED;
      const int32_t updated = diff->update(ui, nullptr);
      if (qel_is_error(updated)) return updated;
      // The second feeder gets its turn only when the first had nothing to process. The thread
      // sleeps only when neither made progress and the request is still open, so a listing with
      // work at hand runs at full speed.
      const bool progressed = m_files.tf_process_pending() || m_diff.tf_process_pending();
      if (!progressed && !diff->is_complete(status, nullptr))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The listing callback may have taken these children already. A second pass finds them bound,
  // brings their statuses up to date and fills the caller's list.
  take_listed_children(object, at.node, &children);
  return QEL_OK;
}

void QxBivaneFoldersDocument::children_listed(SPresentationContext* /*context*/, const QxObjectTreeIterator& position,
                                              void* data) {
  if (auto* document = static_cast<QxBivaneFoldersDocument*>(data)) document->on_item_children_listed(position);
}

void QxBivaneFoldersDocument::on_item_children_listed(const QxObjectTreeIterator& position) {
  if (!position.node || !position.node->item.request) return;
  auto* object = dynamic_cast<QxFolderDiffTreeObject*>(position.node->item.object.get());
  if (object) take_listed_children(object, position.node, nullptr);
}

// Gives listed children their paths, then their statuses, then records how the listing itself
// ended. The paths of all children come first because bind_item_status finds a child's parent and
// any kept node by path.
void QxBivaneFoldersDocument::take_listed_children(QxFolderDiffTreeObject* object, QxObjectTreeNode* shown,
                                                   QxObjectList* children) {
  // The list holds references of its own, so the children stay alive and the loops stay valid even
  // if publishing an item changes the shown tree.
  QxObjectList fed;
  for (QxObjectTreeNode* child = shown->first_child(); child; child = child->next_sibling())
    if (!child->item.removed && child->item.object) fed.push_back(QxObjectPtr(child->item.object.get()));
  for (auto it = fed.begin(); it != fed.end(); ++it)
    if (auto* child = dynamic_cast<QxFolderDiffTreeObject*>(it->get())) {
      // A child that has a path keeps it. Otherwise the path is the parent's with the file name
      // appended: "a.cpp" below "src" becomes the component "a.cpp" within "src", and below the
      // root, whose path is empty, simply "a.cpp".
      if (!child->name.get_path().is_empty() || child == object) continue;
      CQELFileName path(object->name);
      if (!path.append_component(child->get_file_name())) continue;
      child->name = path;
    }
  for (auto it = fed.begin(); it != fed.end(); ++it)
    if (auto* child = dynamic_cast<QxFolderDiffTreeObject*>(it->get())) {
      QxFolderItemNode* node = ensure_item_status(child);
      // There is no node when the parent itself has none yet; the child is left for a later
      // listing.
      if (!node) continue;
      // Listed is shown: the item is visited and may be compared.
      node->item.comparison_suspended = false;
      update_visibility(node, true, true);
      // The suspension was lifted two lines above, so the item goes to the scheduler at once. An
      // item that was left with just a pending mark while it was suspended is picked up here too.
      if (node->item.comparison_pending || !node->item.identities.chosen()) schedule_comparison_if_wanted(node);
    }
  // The listing's state: complete without error is listed; a side whose
  // listing failed shows on the item, with the side's name.
  QxRequestStatus status;
  QxRequest* request = shown->item.request.get();
  bool listed = request && request->is_complete(status, nullptr) && !status.has_error();
  if (auto* diff = dynamic_cast<QxIntermediateDiffRequest*>(request); diff && object->status) {
    SFolderItemDiffStatus& own = object->status->item;
    int32_t failed = -1;
    for (int32_t side = 0; side < kSides && failed < 0; ++side)
      if (diff->side_status[side].has_error()) failed = side;
    if (failed >= 0) {
      listed = false;
      folder_states::set_error(own, diff->side_status[failed].error, folder_states::kListingError, failed);
      // The first failed side gives the item its error, and further failed sides only add their
      // bit. If sides 0 and 2 fail, the error is recorded for side 0 and this loop sets bit 2, the
      // value 4, in unlisted_sides.
      for (int32_t side = failed + 1; side < kSides; ++side)
        if (diff->side_status[side].has_error()) own.unlisted_sides |= static_cast<uint8_t>(1u << side);
    } else if (own.error_state.code() == QEL_ERR_LIST_FOLDER && listed) {
      // A complete listing takes back a listing error only; an error with any other code stays on
      // the item.
      folder_states::clear_error(own);
    }
    publish(object->status, nullptr);
  }
  if (object->status) set_listed(object->status, listed);
  if (children) *children = fed;
}

// Lists everything below the object, or below the root when it is null, with a stack of its own
// instead of recursion, so deep trees do not use up the call stack. One folder that fails does not
// stop the others: the first failure is remembered and returned at the end. A cancel returns at
// once.
int32_t QxBivaneFoldersDocument::list_subtree(QxFolderDiffTreeObject* object, VqUserInterface* ui) {
  QxFolderDiffTreeObject* start = object ? object : root_object();
  if (!start) return QEL_OK;
  std::vector<QxObjectPtr> pending{QxObjectPtr(start)};
  int32_t first_failure = QEL_OK;
  while (!pending.empty()) {
    const QxObjectPtr next = pending.back();
    pending.pop_back();
    QxObjectList children;
    const int32_t code = list_children(static_cast<QxFolderDiffTreeObject*>(next.get()), children, ui);
    if (code == QEL_ERR_CANCELED) return code;
    if (qel_is_error(code) && !qel_is_error(first_failure)) first_failure = code;
    // A folder side the name filters leave out is not entered (a file
    // against a folder stays an item of its own, its folder unlisted).
    for (auto it = children.begin(); it != children.end(); ++it)
      if (auto* child = dynamic_cast<QxFolderDiffTreeObject*>(it->get());
          child && child->is_folder() && !child->is_folder_filtered_out())
        pending.push_back(*it);
  }
  return first_failure;
}

// Binds the object if needed, then works out the identities again at every call, also for a node
// bound long ago, so that they follow the object's present metadata.
QxFolderItemNode* QxBivaneFoldersDocument::ensure_item_status(QxFolderDiffTreeObject* object) {
  QxFolderItemNode* node = bind_item_status(object);
  if (node) compute_item_identities(object, node);
  return node;
}

// Finds or makes the node of an object and links the two both ways. Parents have to be bound
// before their children, because the parent is looked up by path; if it is missing, null is
// returned and nothing is made. An object that already has its node is answered at once.
QxFolderItemNode* QxBivaneFoldersDocument::bind_item_status(QxFolderDiffTreeObject* object) {
  if (!object) return nullptr;
  QxFolderItemNode* node = object->status;
  if (!node) {
    if (object == root_object()) {
      node = m_items.root();
      node->item.attach_tree_object(object);
    } else {
      // The parent's status first: the item goes below it.
      const QelDescStr directory = object->name.get_directory(false);
      QxFolderItemNode* parent = directory.is_empty() ? m_items.root() : m_items.find_path(directory);
      if (!parent) return nullptr;
      node = m_items.find_path(object->name.get_path());
      // The node found by path is taken over with its status only when it lies below the expected
      // parent; otherwise a new node is made.
      if (node && node->parent() == parent) {
        // An item kept over a reload takes the new object: out of its
        // parent's order while its ordering key changes.
        std::unique_ptr<QxFolderItemNode> kept = parent->detach_child(node);
        kept->item.attach_tree_object(object);
        if (QxFolderItemNode* twin = parent->find_child(kept->item)) return twin;
        node = parent->add_child(std::move(kept));
      } else {
        SFolderItemDiffStatus status;
        status.path = object->name;
        status.attach_tree_object(object);
        node = m_items.add_child(parent, status);
        if (!node) return nullptr;
        // Only a new node takes over its parent's rules and ignored state. A node kept over a
        // reload brings its own along.
        inherit_rules(parent, node);
      }
      m_items.index(node);
    }
    object->status = node;
  }
  return node;
}

void QxBivaneFoldersDocument::compute_item_identities(QxFolderDiffTreeObject* object, QxFolderItemNode* node) {
  const SQxFileMetaData* sides[kSides] = {};
  for (int32_t side = 0; side < kSides; ++side) {
    const QxFspTreeObject* item = object->get_fsp_side(side);
    // An object that no longer exists counts as a missing side, just like no object at all.
    if (item && item->exists()) sides[side] = &item->metadata;
  }
  compute_identities_of_sides(node->item, sides);
}

void QxBivaneFoldersDocument::compute_identities_of_sides(SFolderItemDiffStatus& status,
                                                          const SQxFileMetaData* const sides[kSides]) const {
  SFolderItemIdentities identities;
  for (int32_t side = 0; side < kSides; ++side) {
    if (const SQxFileMetaData* item = sides[side]) {
      status.metadata[side] = *item;
      identities.present[side] = 1;
      // The mask tells which metadata fields were filled in, so is_folder is believed only when
      // its bit is set; an unknown kind counts as not a folder.
      identities.is_folder[side] = (item->mask & SQxFileMetaData::kIsFolder) && item->is_folder ? 1 : 0;
    } else {
      status.metadata[side] = SQxFileMetaData();
      // A missing side gets metadata that say deleted, so that nothing of an earlier listing
      // remains there to be compared.
      status.metadata[side].mask = SQxFileMetaData::kDeleted;
      status.metadata[side].deleted = true;
    }
  }
  identities.flags = SFolderItemIdentities::kPresenceListed | SFolderItemIdentities::kKindsListed;
  // Default criteria stand in while the document has no folder options; being static, they are
  // made once and shared.
  static const SFolderComparisonCriteria kDefaults;
  const QxBvFoldersDiffOptions* folders = folder_options();
  compute_quick_identities(identities, status.metadata, folders ? folders->comparison : kDefaults);
  // What the contents told stays while the presence is the same.
  const SFolderItemIdentities& before = status.identities;
  // For example, an item on sides 0 and 1 that is listed again with the same presence keeps its
  // detailed result. If side 1 has gone since, the detailed result no longer describes the item
  // and the quick identities stand alone.
  if ((before.flags & SFolderItemIdentities::kContentCompared) &&
      std::equal(before.present, before.present + kSides, identities.present)) {
    identities.detailed = before.detailed;
    identities.merge_failed = before.merge_failed;
    identities.flags |= before.flags & (SFolderItemIdentities::kContentCompared | SFolderItemIdentities::kMergeAttempted);
  }
  status.identities = identities;
  // The class depends on the identities and on the two-way or three-way kind, so it is set in the
  // same step as the identities to keep the two in agreement.
  status.item_class = identities.classify(is_three_way());
}

// Stops the comparisons and empties the pending work. With keep_items the nodes and the user's
// choices stay and are bound again after the next listing. Without it every node goes, together
// with the undo history, so callers that want to keep the ignored and marked flags call
// save_item_flags before and restore_item_flags after.
void QxBivaneFoldersDocument::reset_comparisons(bool keep_items) {
  // 1. The scheduler stopped and emptied, running again when it ran.
  m_scheduler->clear_queue(nullptr, true);
  m_items.clear_index();
  if (keep_items) {
    for (QxFolderItemNode* node = m_items.root(); node; node = QxFolderItemTree::next_depth_first(node, true)) {
      // A zero stamp makes the item's last action older than any later operation.
      // restore_item_flags, for one, writes over an item only when its own stamp is not below the
      // item's.
      node->item.result_action_stamp = 0;
      m_items.index(node);
    }
  } else {
    for (QxFolderItemNode* node = m_items.root(); node; node = QxFolderItemTree::next_depth_first(node, true)) {
      // The objects live on in the shown tree, so their pointers to the nodes are cleared before
      // m_items.clear() frees the nodes.
      const QxObjectPtr object = node->item.get_tree_object();
      if (auto* item = dynamic_cast<QxFolderDiffTreeObject*>(object.get())) item->status = nullptr;
    }
    if (auto* root = root_object()) root->status = nullptr;
    m_items.clear();
    // The undo history is asked before it is emptied in the next line. Unsaved work is then
    // recorded on the document itself, provided there is an output to save it to.
    if (m_undo.IsDirty() && get_output_document_url()) set_modified(true);
    m_undo.clear_all();
  }
  // The pending work goes with the comparisons.
  m_pending.clear();
  m_pending_index.clear();
  // The counts mirror the pending list, which has just been emptied. A count left above zero would
  // have no entry that could ever bring it down again.
  for (QxFolderItemNode* node = m_items.root(); node; node = QxFolderItemTree::next_depth_first(node, true))
    node->item.pending_descendants = 0;
}

// --- where an item lives --------------------------------------------------------------------

QxUrlPtr QxBivaneFoldersDocument::get_item_url(const QxFolderDiffTreeObject* object, int32_t side) const {
  // An item present on the side answers with its own URL. For a side that lacks it, the URL it
  // would have there is made from the side's root and the item's relative path. Failures are
  // thrown, so a caller needs a guard, such as the try block in create_comparison_task.
  if (side < 0 || side >= kSides) throw QelError(QEL_ERR_INVALID_PARAMETER);
  IQxDCVFSUrl* root = m_cache[side].get_effective_url();
  if (!root) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"in get_item_url (root)"));
  if (const QxFspTreeObject* item = object ? object->get_fsp_side(side) : nullptr) {
    QxUrlPtr url;
    item->get_url(url);
    if (url) return url;
  }
  QelSmartPtr<IQxDCFileSystem> file_system;
  root->get_file_system(file_system);
  if (!file_system) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"in get_item_url (root)"));
  QxUrlPtr url;
  const QelDescStr relative = object ? object->name.get_path() : QelDescStr();
  if (relative.is_empty()) return QxUrlPtr(root);
  const QelError resolved = file_system->get_relative_url(root, relative, url);
  if (qel_is_error(resolved.code())) throw resolved;
  return url;
}

QelDescStr QxBivaneFoldersDocument::get_item_display_path(const QxFolderDiffTreeObject* object, int32_t side) const {
  if (!object) return QelDescStr();
  // When all sides are asked for, the first side that holds the item speaks for it: with objects
  // on sides 1 and 2 only, the path of side 1 is returned.
  if (side == kAllSides) {
    side = -1;
    for (int32_t each = 0; each < kSides && side < 0; ++each)
      if (object->side(each)) side = each;
    if (side < 0) return QelDescStr();
  }
  const QxFspTreeObject* item = object->get_fsp_side(side);
  if (!item) return QelDescStr();
  QxUrlPtr url;
  item->get_url(url);
  QelDescStr text;
  if (url) url->get_display_string(text);
  return text;
}

QelSavedError QxBivaneFoldersDocument::detect_item_mime_type(const QxFolderDiffTreeObject* object, int32_t side,
                                                             QelDescStr& out) {
  if (!uses_side(side)) return qx_code_result(QEL_ERR_NOT_FOUND);
  return qx_document_status([&]() -> QelSavedError {
    const QxUrlPtr url = get_item_url(object, side);
    QelDescStr path;
    if (url) url->get_display_string(path);
    if (!context() || path.is_empty()) return qx_code_result(QEL_ERR_MIME_TYPE);
    return QelSavedError(context()->get_mime_type(path, out));
  });
}

QelDescStr QxBivaneFoldersDocument::get_side_mime_type(QxFolderItemNode* node, int32_t side) {
  if (!node || side < 0 || side >= kSides) return QelDescStr();
  SFolderItemDiffStatus& status = node->item;
  const QxObjectPtr object = status.get_tree_object();
  const auto* item = dynamic_cast<QxFolderDiffTreeObject*>(object.get());
  const QxFspTreeObject* fsp = item ? item->get_fsp_side(side) : nullptr;
  if (!fsp || !fsp->exists()) return QelDescStr();
  if ((fsp->metadata.mask & SQxFileMetaData::kIsFolder) && fsp->metadata.is_folder) return QEL_STR(u"folder");
  if (status.mime_type(side).is_empty()) {
    QelDescStr detected;
    if (qel_is_error(detect_item_mime_type(item, side, detected).code())) detected = QelDescStr();
    // An empty entry means not asked yet. A failed detection is therefore stored as "N/A", so that
    // it is not repeated each time the item is shown.
    status.set_mime_type(side, detected.is_empty() ? QelDescStr(QEL_STR(u"N/A")) : detected);
  }
  return status.mime_type(side);
}

// --- pending work ----------------------------------------------------------------------------

bool QxBivaneFoldersDocument::queue_pending_work(QxFolderItemNode* node, bool recompute, bool notify) {
  if (!node) return false;
  const QelDescStr path = node->item.path.get_path();
  bool was_recomputing = false;
  // There is at most one entry per path. A new request takes over the flags of the waiting one and
  // moves to the end: an entry with recompute only, asked again with notify only, becomes one
  // entry with both. The return value is false when a recount was already waiting.
  const auto found = m_pending_index.find(path);
  if (found != m_pending_index.end()) {
    was_recomputing = found->second->recompute;
    recompute = recompute || found->second->recompute;
    notify = notify || found->second->notify;
    m_pending.erase(found->second);
    m_pending_index.erase(found);
  }
  m_pending.push_back(SPendingWork{path, node, recompute, notify});
  // The index stores list iterators. They stay valid while other entries come and go, and also
  // when flush_pending_work splices an entry to the end.
  m_pending_index.emplace(path, std::prev(m_pending.end()));
  // Counted only when a recount is newly asked for, and after the entry is stored.
  // propagate_pending_count queues this same node for a notice; it then finds the recount already
  // waiting, and nothing is counted twice.
  if (!was_recomputing && recompute) propagate_pending_count(node, +1);
  return !was_recomputing;
}

// A node's count is its own waiting recount plus the number of children whose count is not zero. A
// change climbs only while a count leaves or reaches zero. With two files queued in one folder,
// the first takes the folder from 0 to 1 and goes on upwards; the second takes it from 1 to 2 and
// stops there, so the levels above still count that folder once.
void QxBivaneFoldersDocument::propagate_pending_count(QxFolderItemNode* node, int32_t delta) {
  for (QxFolderItemNode* at = node; at; at = at->parent()) {
    const int32_t before = at->item.pending_descendants;
    at->item.pending_descendants = before + delta;
    if (before != 0 && at->item.pending_descendants != 0) return;
    // Whether a folder has work waiting below it shows: it is told.
    (void)queue_pending_work(at, false, true);
  }
}

void QxBivaneFoldersDocument::flush_pending_work() {
  ++m_flushes;
  bool handled = false;
  // A folder whose items below wait for their recount is recounted after
  // them (put back at the end of the list), so that it is recounted once
  // with all of their figures, not again after each of them: taken in the
  // order they were queued (a folder before its items), the items of a
  // deep chain of folders recounted the whole chain above them each. A
  // whole round of such folders put back, nothing recounted, takes the
  // first as it is.
  size_t put_back = 0;
  while (!m_pending.empty()) {
    SPendingWork& entry = m_pending.front();
    QxFolderItemNode* node = entry.node;
    // A folder's own waiting recount makes up 1 of its count, so 2 or more means that something
    // below it still waits. Comparing put_back with the list size ends the round once every entry
    // has been put back.
    if (entry.recompute && node && put_back < m_pending.size() && node->item.pending_descendants > 1) {
      m_pending.splice(m_pending.end(), m_pending, m_pending.begin());
      ++put_back;
      continue;
    }
    put_back = 0;
    // The path is copied because the steps below may replace the entry, after which the reference
    // to it is no longer valid.
    const QelDescStr path = entry.path;
    const QxObjectPtr object = node ? node->item.get_tree_object() : QxObjectPtr();
    auto* item = dynamic_cast<QxFolderDiffTreeObject*>(object.get());
    // An item that has lost its object, or whose object now belongs to another node, is not
    // recounted; its flags are cleared below so that the entry can go.
    if (item && item->status == node) {
      handled = true;
      if (entry.recompute) {
        // The flag has to be cleared before the count is lowered. propagate_pending_count queues
        // this node for a notice, and a flag still set would be merged into the new entry and ask
        // for the same recount again. That call also erases the old entry, so entry must not be
        // used after it.
        entry.recompute = false;
        propagate_pending_count(node, -1);
        QxFolderItemNode* parent = node->parent();
        if (recount(node, parent) && parent) {
          const QxObjectPtr up = parent->item.get_tree_object();
          const auto* folder = dynamic_cast<const QxFolderDiffTreeObject*>(up.get());
          if (folder && !folder->notifications_suspended) (void)queue_pending_work(parent, false, true);
        }
      }
      // The recount may have queued the item again, replacing its entry.
      const auto again = m_pending_index.find(path);
      if (again != m_pending_index.end() && again->second->notify) {
        // Cleared before the object is told, so that a notice queued while the listeners run is
        // kept for a later turn instead of being wiped out afterwards.
        again->second->notify = false;
        if (!item->notifications_suspended) item->notify_property_changed(2);
      }
    } else {
      entry.recompute = entry.notify = false;
    }
    // Looked up again, since the steps above may have replaced or removed the entry. An entry
    // without flags is finished and goes; one that was given new flags meanwhile stays in the list
    // and has its turn later in this same flush.
    const auto current = m_pending_index.find(path);
    if (current != m_pending_index.end() && !current->second->recompute && !current->second->notify) {
      m_pending.erase(current->second);
      m_pending_index.erase(current);
    } else if (current == m_pending_index.end() && !m_pending.empty() && m_pending.front().path == path) {
      m_pending.pop_front();
    }
  }
  // The watchers are told once for the whole flush, and not at all when no live item was handled.
  if (handled) notify_watchers(QelWatcherEvent(static_cast<int32_t>(QxDocumentEvent::state_changed)));
}

// --- the user's flags over a rebuild ---------------------------------------------------------

void QxBivaneFoldersDocument::save_item_flags(std::vector<SItemFlags>& list) const {
  const QxFolderItemNode* root = m_items.root();
  for (const QxFolderItemNode* node = QxFolderItemTree::next_depth_first(root, true, root); node;
       node = QxFolderItemTree::next_depth_first(node, true, root)) {
    const SFolderItemDiffStatus& status = node->item;
    const bool parent_ignored = node->parent() && node->parent()->item.ignored;
    // Only marked items and those whose ignored state differs from their parent's are saved; the
    // others get theirs through inherit_rules when they are made again. An ignored folder with a
    // hundred ignored files gives one entry, and a file in it that is not ignored adds a second.
    // The walk lists parents before their children, so they are restored in that order.
    if (!status.marked && status.ignored == parent_ignored) continue;
    const QxObjectPtr object = status.get_tree_object();
    const auto* item = dynamic_cast<const QxFolderDiffTreeObject*>(object.get());
    list.push_back(SItemFlags{item ? item->name.get_path() : status.path.get_path(), status.ignored, status.marked});
  }
}

// Works upwards by recursion: for "a/b/c" it first asks for "a/b", then "a", then the empty path,
// which is the root, and on the way back finds or makes each node below the one before. With
// create false, the first missing level gives null. With use_cache, nodes found or made are also
// indexed.
QxFolderItemNode* QxBivaneFoldersDocument::ensure_path_status(const QelDescStr& path, bool use_cache, bool create) {
  if (path.is_empty()) return m_items.root();
  if (use_cache)
    if (QxFolderItemNode* found = m_items.find_path(path)) return found;
  const CQELFileName name(path);
  QxFolderItemNode* parent = ensure_path_status(name.get_directory(false), use_cache, create);
  if (!parent) return nullptr;
  SFolderItemDiffStatus status;
  status.path = name;
  QxFolderItemNode* child = QxFolderItemTree::find_child(parent, status);
  if (!child) {
    // A bound child is ordered by its object: found by its name.
    const QelDescStr last = name.get_name(true);
    for (auto it = parent->begin_children(); it != parent->end_children() && !child; ++it)
      if (QxFolderItemNode::of(*it)->item.path.get_name(true) == last) child = QxFolderItemNode::of(*it);
  }
  if (!child) {
    if (!create) return nullptr;
    child = m_items.add_child(parent, status);
    if (!child) return nullptr;
    inherit_rules(parent, child);
  }
  if (use_cache) m_items.index(child);
  return child;
}

void QxBivaneFoldersDocument::inherit_rules(const QxFolderItemNode* parent, QxFolderItemNode* child) const {
  if (!parent || !child) return;
  const SFolderItemDiffStatus& from = parent->item;
  SFolderItemDiffStatus& to = child->item;
  // An item touched by a later operation than its parent keeps what it has, rules included.
  if (from.result_action_stamp < to.result_action_stamp) return;
  if (from.rules) {
    if (!to.rules) to.rules = QxSubRecord<SQxBivaneRulesSet>(new SQxBivaneRulesSet);
    to.rules->merge_from(*from.rules);
  }
  // The parent's rules have been merged by now in any case. The action and the ignored state are
  // taken over only by an item without a decision of its own.
  if (to.ignored || to.resolution_action.action != SQxBivaneRulesSet::kNone ||
      to.result_action.action != SQxBivaneRulesSet::kNone)
    return;
  if (to.rules && to.item_class != SQxBivaneRulesSet::kUnknown)
    to.resolution_action = to.rules->rule_for_state(to.item_class);
  to.ignored = from.ignored;
}

void QxBivaneFoldersDocument::restore_item_flags(const std::vector<SItemFlags>& list) {
  const uint64_t stamp = m_undo.advance_operation_counter();
  for (const SItemFlags& flags : list) {
    QxFolderItemNode* node = ensure_path_status(flags.path, true, true);
    if (!node) continue;
    SFolderItemDiffStatus& status = node->item;
    // Runs under one new stamp for the whole list. An item that already carries a later stamp
    // keeps its actions and ignored state and takes only the marked flag.
    if (stamp >= status.result_action_stamp) {
      if (status.ignored == flags.ignored && status.result_action.action == SQxBivaneRulesSet::kNone) {
        const SFolderItemContext context = item_context();
        // Rules set on the item itself go before those of the document's options. With neither, or
        // with a class still unknown, the resolution stays as it is.
        const SQxBivaneRulesSet* rules = status.rules ? status.rules.get() : context.rules;
        if (rules && status.item_class != SQxBivaneRulesSet::kUnknown)
          status.resolution_action = rules->rule_for_state(status.item_class);
      }
      status.ignored = flags.ignored;
      status.result_action = SFolderMergeRule();
      status.result_action_stamp = stamp;
    }
    status.marked = flags.marked;
    // After a rebuild a node may have been made from its path alone. It has no object to show yet,
    // and is published once a listing binds it.
    if (status.tree_object.get()) publish(node, nullptr);
  }
}

// --- idle work -------------------------------------------------------------------------------

void QxBivaneFoldersDocument::poll_busy(bool& busy, VqUserInterface* ui) {
  // Does one step of idle work and tells whether more is left. The order matters: changes of the
  // folders first, then finished comparisons, then the feeders. As long as a feeder has work the
  // method returns early, so recounts wait until the listings have settled.
  busy = false;
  // 1. The source folders' own changes.
  apply_file_system_changes(ui);
  // 2. Pending comparisons launched; their end events delivered.
  m_scheduler->launch_pending();
  deliver_pending_events();
  if (m_diff.pending_restart_count() != 0) {
    bool more = false;
    (void)m_diff.process_deferred_restarts(true, more, nullptr);
    busy = true;
    return;
  }
  if (m_files.tf_process_pending() || m_files.process_one_metadata_event()) {
    busy = true;
    return;
  }
  // A flush may queue comparisons: what it leaves is judged below, so that
  // a wait never ends on the flush that queued the last items.
  if (m_throttle.fire()) flush_pending_work();
  // Comparisons still running or queued keep the document busy: the
  // items are not all compared yet.
  busy = !m_pending.empty() || (!m_scheduler->stopping && m_scheduler->runner &&
                                 (m_scheduler->running_count() != 0 || m_scheduler->queued_count() != 0));
  // Sleeps only when nothing but comparisons is awaited. With pending entries left the caller
  // comes back at once, to try the throttle again.
  if (busy && m_pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}


// Comparisons that are paused do not hold this up, because poll_busy leaves a stopping scheduler
// out of its answer; queued items may then still be uncompared on return.
QelSavedError QxBivaneFoldersDocument::wait_until_idle(VqUserInterface* ui) {
  for (;;) {
    if (!keep_going(ui)) return canceled();
    bool busy = false;
    poll_busy(busy, ui);
    if (!busy) return ok();
  }
}

void QxBivaneFoldersDocument::set_throttle_clock(folder_document::FlushThrottle::Clock clock, void* data) {
  m_throttle = folder_document::FlushThrottle(clock, data);
}

// --- refresh and sources ---------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::check_folder_source(int32_t side, VqUserInterface* ui) {
  if (side < 0 || side >= kSides) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  if (!all) return refusal(QEL_ERR_BAD_STATE, u"document has no options");
  return folder_document::check_folder_source(context(), all->shared, m_cache[side], ui);
}

bool QxBivaneFoldersDocument::is_source_unchanged(int32_t side, QelSavedError& error) {
  if (!has_url(side)) {
    error = QelSavedError();
    return true;
  }
  // The folder check is asked again: the source may have become a file.
  m_cache[side].clear_conversion();
  error = check_folder_source(side, nullptr);
  // The check was made without a user interface. If it needs one, the question stays open and the
  // source counts as changed.
  if (error.code() == QEL_ERR_NO_USER_INTERFACE) return false;
  // A failed check is reported through error, not through the return value, so callers have to
  // look at both, as refresh_sides does.
  if (qel_is_error(error.code())) return true;
  // The side's part of the root's listing answers, as complete as it
  // was (its folder watches make it incomplete when the side changed).
  QxObjectTreeNode* shown = m_management.root_iterator().node;
  QxRequest* listing = root_object() && shown ? shown->item.request.get() : nullptr;
  if (!listing) return false;
  const QxObjectPtr context_object(new QxDiffRequestContext(side));
  QxRequestStatus status;
  const bool complete = listing->is_complete(status, context_object.get());
  error = status.error;
  return complete;
}

// Takes the quick way only when it was asked for, every side concerned is unchanged and no check
// failed. Otherwise the cached sources of those sides are released and the whole tree is loaded
// again; the kept nodes carry the statuses over.
QelSavedError QxBivaneFoldersDocument::refresh_sides(bool quick, int32_t index, VqUserInterface* ui) {
  bool unchanged = true;
  QelSavedError error;
  for (int32_t side = 0; side < kSides; ++side) {
    if (index != kAllSides && index != side) continue;
    if (!uses_side(side)) continue;
    QelSavedError one;
    if (!is_source_unchanged(side, one)) unchanged = false;
    if (qel_is_error(one.code()) && !qel_is_error(error.code())) error = one;
  }
  if (!quick || !unchanged || qel_is_error(error.code())) {
    for (int32_t side = 0; side < kSides; ++side)
      if (index == kAllSides || index == side) m_cache[side].release_all();
    reset_comparisons(true);
    const QelSavedError loaded = load_and_compare(ui);
    if (qel_is_error(loaded.code())) return loaded;
  } else {
    // 4. The listed objects brought up to date as of now, for the sides
    // concerned; the next listing of each collects what changed.
    m_fresh_date = QelDateTime::now().value;
    const QxObjectPtr context_object(new QxDiffRequestContext(index));
    m_management.set_listing_date(m_fresh_date);
    for (QxObjectTreeNode* node = m_management.root_iterator().node; node; node = node->next_in_pre_order())
      if (node->item.request) node->item.request->refresh(m_fresh_date, ui, context_object.get());
  }
  if (qel_is_error(error.code())) return error;
  return ok();
}

// --- kinds -----------------------------------------------------------------------------------

bool QxBivaneFoldersDocument::has_resolved_or_written_items() const {
  for (const QxFolderItemNode* node = m_items.root(); node; node = QxFolderItemTree::next_depth_first(node, true))
    if (node->item.resolution_action.action != SQxBivaneRulesSet::kNone ||
        node->item.result_action.action != SQxBivaneRulesSet::kNone)
      return true;
  return false;
}

QelSavedError QxBivaneFoldersDocument::set_comparison_only(bool only, VqUserInterface* ui) {
  if (only == is_comparison_only()) return ok();
  // The question comes up only when leaving a kind that writes a result, since only then are there
  // resolutions to lose.
  if (!is_comparison_only() && has_resolved_or_written_items()) {
    static const VqAnswerSet kYesNo{2, {"_No", "_Yes", nullptr}, {}};
    int32_t answer = VQ_ANSWER_NONE;
    // Without a user interface the answer is a cancel, so an unattended run does not drop resolved
    // items.
    const QelError asked = ui ? ui->ask_question(QelDescStr(kLostWork), &kYesNo, VQ_ANSWER_NONE, nullptr, answer, -1)
                              : QelError(QEL_ERR_CANCELED);
    if (qel_is_error(asked.code()) || answer != VQ_ANSWER_POSITIVE) return canceled();
  }
  // The user's flags outlive the rebuild, under a new operation stamp.
  std::vector<SItemFlags> flags;
  // The flags are copied out before reset_comparisons(false) frees the nodes and put back on nodes
  // made from their paths. The load that follows finds those nodes and binds its objects to them.
  save_item_flags(flags);
  reset_comparisons(false);
  restore_item_flags(flags);
  m_full.options.kind = folder_document::switched_kind(kind(), only);
  if (m_context) m_context->three_way = is_three_way();
  return load_and_compare(ui);
}

QelSavedError QxBivaneFoldersDocument::change_kind(int32_t new_kind, VqUserInterface* ui) {
  if (new_kind < 3 || new_kind > 6) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  if (new_kind == kind()) return ok();
  // The old options are copied before the kind changes, because the watchers are sent them with
  // the reopened event.
  const QxBivaneDocumentSOptions previous = m_full.options;
  std::vector<SItemFlags> flags;
  save_item_flags(flags);
  // Ignored and marked flags come back through the saved list. The resolutions and results go with
  // the nodes, and no question is asked here.
  reset_comparisons(false);
  m_full.options.kind = new_kind;
  if (m_context) m_context->three_way = is_three_way();
  restore_item_flags(flags);
  notify_watchers(QxBivaneDocumentReopenedEvent(previous));
  return is_loaded() ? load_and_compare(ui) : ok();
}

// --- content comparisons --------------------------------------------------------------------

namespace {

QxFolderItemNode* node_of(QxObject* item) {
  auto* object = dynamic_cast<QxFolderDiffTreeObject*>(item);
  return object ? object->status : nullptr;
}

}  // namespace

void QxBivaneFoldersDocument::set_comparison_pending(QxObject* item, bool pending) {
  if (QxFolderItemNode* node = node_of(item)) node->item.comparison_pending = pending;
}

void QxBivaneFoldersDocument::deliver_pending_events() {
  if (context()) context()->run_pending_runnables();
}

// Gives each side its place in a comparison, where 5 stands for no place. A two-way document of
// kind 3 gives {0, 1, 5, 5}; a three-way one of kind 5 gives {0, 1, 2, 3}.
void QxBivaneFoldersDocument::default_roles(int32_t roles[4]) const {
  roles[0] = 0;
  roles[1] = 1;
  roles[2] = is_three_way() ? 2 : 5;
  roles[3] = kind() == 1 || kind() == 3 || kind() == 4 ? 5 : 3;
}

// A comparison is worth its cost only for a file whose listing is settled, that the filters show,
// and that neither the user nor the rules ignore. Folders are never compared by content.
bool QxBivaneFoldersDocument::wants_content_comparison(const QxFolderItemNode* node) const {
  if (!node) return false;
  const SFolderItemDiffStatus& status = node->item;
  const QxObjectPtr object = status.get_tree_object();
  auto* item = dynamic_cast<QxFolderDiffTreeObject*>(object.get());
  if (!item || !is_listing_settled(item) || item->is_filtered_out()) return false;
  if (status.ignored || status.is_folder()) return false;
  return folder_states::compute_resolution(status, item_context(), false).action.action != SQxBivaneRulesSet::kIgnore;
}

bool QxBivaneFoldersDocument::needs_comparison(QxFolderItemNode* node, int32_t scheduler_kind) const {
  // Kind 2 is the document's own background scheduler, as set in initialise. Requests of another
  // kind are not filtered and compare the item even if it has been finished before.
  if (scheduler_kind != 2) return true;
  if (!node) return false;
  const SFolderItemDiffStatus& status = node->item;
  if (folder_states::is_comparison_finished(status, item_context())) return false;
  if (!wants_content_comparison(node)) return false;
  return status.error_state.code() != QEL_ERR_SUMMARY;
}

void QxBivaneFoldersDocument::schedule_comparison_if_wanted(QxFolderItemNode* node) {
  if (!node || !wants_content_comparison(node)) return;
  SFolderItemDiffStatus& status = node->item;
  // A running job or a scan of sub-folders compares every item it meets. Otherwise a suspended
  // item, one not visited yet, only gets the pending mark, which take_listed_children acts on when
  // the item is listed.
  if (m_job || m_scan || !status.comparison_suspended) {
    const QxObjectPtr object = status.get_tree_object();
    m_scheduler->schedule(object.get(), false);
  } else {
    status.comparison_pending = true;
  }
}

void QxBivaneFoldersDocument::set_scan_sub_folders(bool on) {
  m_scan = on ? 1 : 0;
  // Switching on only sets the flag. Switching off also takes back the queued comparisons of items
  // still suspended, which were queued only because the scan was on; visited items keep their
  // place.
  if (on) return;
  for (QxObjectTreeNode* shown = m_management.root_iterator().node; shown; shown = shown->next_in_pre_order()) {
    auto* object = dynamic_cast<QxFolderDiffTreeObject*>(shown->item.object.get());
    if (object && object->status && object->status->item.comparison_suspended && m_scheduler->is_scheduled(object))
      m_scheduler->withdraw(object);
  }
}

void QxBivaneFoldersDocument::set_background_comparisons(bool enable, VqUserInterface* ui) {
  // stopping is the opposite of enabled, so equality with its negation means that the scheduler is
  // already in the wanted state.
  if (enable == !m_scheduler->stopping) return;
  if (enable)
    m_scheduler->resume();
  else
    m_scheduler->pause(ui);
}

// When no requested activity could open the item, the sources are opened by their bytes instead,
// under the first activity. The outcome is replaced only if this gives a document; otherwise the
// original failure stands.
void QxBivaneFolderComparisonTask::on_activities_failed() {
  QelDataSet statistics;
  const QelSmartPtr<QxBivaneDocument> made = folder_items::open_by_bytes(
      application(), full_options().options, *activities().begin(), this, full_options().all_documents_options(),
      nullptr, statistics);
  if (made) replace_outcome(QelSavedError(QelError(QEL_OK)), made);
}

// Prepares the comparison of one item. A null result means there is nothing to compare and is not
// an error: the item may be finished, ignored or a folder, or lie on fewer than two sides.
QelSmartPtr<QelRunnable> QxBivaneFoldersDocument::create_comparison_task(
    QxObject* item, int32_t scheduler_kind, const int32_t roles_in[4], const std::vector<SQxDocumentTypeRequest>& requests) {
  auto* object = dynamic_cast<QxFolderDiffTreeObject*>(item);
  // The identities are worked out again here, so that the decision rests on the present metadata
  // and not on those from the time the item was queued.
  QxFolderItemNode* node = object ? ensure_item_status(object) : nullptr;
  if (!node || !needs_comparison(node, scheduler_kind)) return QelSmartPtr<QelRunnable>();
  int32_t roles[4];
  std::copy(roles_in, roles_in + 4, roles);
  // Four roles of 5 mean that the caller gave none, so the document's defaults are used.
  if (std::all_of(roles, roles + 4, [](int32_t role) { return role == 5; })) default_roles(roles);
  // The item's sources: each side with a role gives its URL to that
  // source (the output only when the document writes one); folders are
  // refused.
  QxBivaneDocumentSOptions options(2);
  int32_t sources = 0;
  for (int32_t side = 0; side < 3; ++side) {
    if (roles[side] == 5 || !uses_side(side)) continue;
    // A side without the item has nothing to read: it is known different
    // from the metadata already.
    if (!object->get_fsp_side(side) || !object->get_fsp_side(side)->exists()) continue;
    QxUrlPtr url;
    try {
      // get_item_url throws when no URL can be made; caught here, so that such an item is left out
      // instead of breaking the scheduler's round.
      url = get_item_url(object, side);
    } catch (const QelError&) {
      QelError::clear_thread_description();
      return QelSmartPtr<QelRunnable>();
    }
    if (!url) return QelSmartPtr<QelRunnable>();
    const QxFspTreeObject* fsp = object->get_fsp_side(side);
    if (fsp && (fsp->metadata.mask & SQxFileMetaData::kIsFolder) && fsp->metadata.is_folder)
      return QelSmartPtr<QelRunnable>();
    // The slot comes from the role, not from the side, so a caller may compare the sides in other
    // places. identities_after_comparison turns the roles back into sides.
    SSourceDescription& source = options.source(roles[side]);
    source.set_url(url.get());
    const SSourceDescription& own = m_full.options.source(side);
    source.loading().assign_encoding(own.loading());
    source.saving().assign_encoding(own.saving());
    ++sources;
  }
  // An item of a three-way document that lies on side 1 alone has one source and ends here. With
  // two of the three sides present it is compared with two sources, and the kind below follows
  // that count.
  if (sources < 2) return QelSmartPtr<QelRunnable>();
  options.kind = compute_document_kind(true, sources);
  QxBivaneFolderComparisonTask* task = new QxBivaneFolderComparisonTask;
  QelSmartPtr<QelRunnable> held(task);
  QxBivaneComparisonTask::ActivityList activities;
  for (const SQxDocumentTypeRequest& request : requests) {
    QxBivaneDocumentSActivity activity;
    activity.mode = request.first;
    activity.format = request.second;
    activity.as_sub_document = request.flag ? 1 : 0;
    activities.push_back(activity);
  }
  task->init(context(), options, get_all_documents_options(), roles, activities, QelDescStr());
  task->item = QxObjectPtr(item);
  return held;
}

void QxBivaneFoldersDocument::on_item_comparison_ended(QelRunnable* runnable, QxObject* item, int32_t scheduler_kind) {
  auto* task = dynamic_cast<QxBivaneFolderComparisonTask*>(runnable);
  QxFolderItemNode* node = node_of(item);
  // The item may have lost its node while the comparison ran, for example through a rebuild; the
  // result then has nowhere to go and is dropped.
  if (!task || !node) return;
  QxBivaneDocumentSActivity asked;
  asked.mode = 1;
  asked.format = 9;
  asked.as_sub_document = 1;
  const QelSmartPtr<QxBivaneDocument> document = task->find_document(asked);
  int32_t roles[4];
  for (int32_t side = 0; side < 4; ++side) roles[side] = task->status(side);
  apply_item_comparison(node, roles, document.get(), task->result(), scheduler_kind);
  // The item document is done with: no content stays held.
  task->release_documents();
  (void)queue_pending_work(node, false, true);
}

void QxBivaneFoldersDocument::apply_item_comparison(QxFolderItemNode* node, const int32_t roles[4],
                                                    QxBivaneDocument* document, const QelSavedError& result,
                                                    int32_t scheduler_kind) {
  if (!node) return;
  SFolderItemDiffStatus& status = node->item;
  // Cleared before the outcome is judged, so that a failed item does not stay shown as waiting.
  status.comparison_pending = false;
  QelSavedError outcome = result;
  // A success without a document is turned into an error, because the statistics below have to be
  // read from the document.
  if (!qel_is_error(outcome.code()) && !document)
    outcome = QelSavedError(QelError(QEL_ERR_FAILED, QEL_STR(u"Could not open document")));
  if (qel_is_error(outcome.code())) {
    folder_states::set_error(status, outcome, scheduler_kind, 5);
    publish(node, nullptr);
    return;
  }
  QelDataSet statistics;
  const QelSavedError computed = document->compute_statistics(statistics, nullptr);
  if (qel_is_error(computed.code())) {
    folder_states::set_error(status, computed, scheduler_kind, 5);
    publish(node, nullptr);
    return;
  }
  apply_comparison_result(node, roles, statistics);
}

// Works on a copy and changes no item: the statistics of a finished comparison are turned into
// known and identical pairs of sides, then into the outcome of a merge.
SFolderItemIdentities QxBivaneFoldersDocument::identities_after_comparison(const SFolderItemIdentities& before,
                                                                          const int32_t roles[4],
                                                                          const QelDataSet& statistics) const {
  SFolderItemIdentities ids = before;
  const bool first = (ids.flags & SFolderItemIdentities::kContentCompared) == 0;
  // The first comparison starts from the quick identities, so a pair the statistics say nothing
  // about keeps its quick answer. Later ones build on the detailed result already there.
  if (first) ids.detailed = ids.quick;
  const auto value = [&](int32_t id, int64_t& out) {
    out = 0;
    return QxComparisonStatistics::get_value(statistics, id, out);
  };
  int64_t failed = 0;
  const bool whole_failed = value(100006, failed) && failed != 0;
  if (!whole_failed) {
    // Pairs of the comparison document: (ancestor, left), (ancestor,
    // right), (left, right).
    static const int32_t kSources[3][2] = {{2, 0}, {2, 1}, {0, 1}};
    for (int32_t pair = 0; pair < 3; ++pair) {
      // The statistics are numbered by source slot, while the identities go by side. This finds
      // the sides that filled the two slots; a pair with an unused slot is passed over.
      int32_t s = -1, t = -1;
      for (int32_t side = 0; side < 4; ++side) {
        if (roles[side] == kSources[pair][0]) s = side;
        if (roles[side] == kSources[pair][1]) t = side;
      }
      if (s < 0 || t < 0) continue;
      if (ids.present[s] && ids.present[t]) {
        int64_t total = 0;
        bool any = false;
        for (const int32_t key : {1, 2, 4, 5}) {
          int64_t v = 0;
          // For the pair (left, right), number 2, the values 20001, 20002, 20004 and 20005 are
          // added up. The pair is identical only when the sum is 0; if none of the four exists,
          // the pair keeps what was known before.
          if (value(pair * 10000 + key, v)) {
            any = true;
            total += v;
          }
        }
        if (!any) continue;
        ids.detailed.known[s][t] = ids.detailed.known[t][s] = 1;
        ids.detailed.identical[s][t] = ids.detailed.identical[t][s] = total == 0 ? 1 : 0;
      } else {
        // With one of the two sides missing, the pair is known to differ without any figures.
        ids.detailed.known[s][t] = ids.detailed.known[t][s] = 1;
        ids.detailed.identical[s][t] = ids.detailed.identical[t][s] = 0;
      }
    }
    const auto known = [&](int32_t a, int32_t b) { return ids.detailed.known[a][b] || ids.detailed.known[b][a]; };
    // Two-way documents need the pair (0, 1) alone; three-way ones need all three pairs before the
    // result counts as complete.
    ids.detailed.complete = known(0, 1) && (!is_three_way() || (known(0, 2) && known(1, 2))) ? 1 : 0;
  }
  SFolderItemResolution resolution;
  int64_t conflicts = 0;
  // The automatic analysis: only it tells an item changed on both sides
  // (the plain one leaves every such item to the user's choice).
  if (ids.analyse(is_three_way(), resolution, true) && resolution.is_conflict() && resolution.changed_on_both_sides &&
      value(100002, conflicts) && !whole_failed) {
    // Reached only for a conflict of an item changed on both sides whose statistics hold a
    // conflict count. A count of 0 means the merge worked and merge_failed is 0; a count of 3
    // makes it 1.
    ids.flags |= SFolderItemIdentities::kMergeAttempted;
    ids.merge_failed = conflicts != 0 ? 1 : 0;
  }
  // Set even when the statistics gave no usable pair. With this flag compute_identities_of_sides
  // carries the result over to a later listing.
  ids.flags |= SFolderItemIdentities::kContentCompared;
  return ids;
}

void QxBivaneFoldersDocument::apply_comparison_result(QxFolderItemNode* node, const int32_t roles[4],
                                                      const QelDataSet& statistics) {
  const SFolderItemIdentities ids = identities_after_comparison(node->item.identities, roles, statistics);
  set_identities(node, ids, &statistics);
  const QxObjectPtr object = node->item.get_tree_object();
  if (auto* item = dynamic_cast<QxFolderDiffTreeObject*>(object.get()); item && !item->notifications_suspended)
    (void)queue_pending_work(node, false, true);
}

// --- statistics ------------------------------------------------------------------------------

SFolderItemContext QxBivaneFoldersDocument::item_context() const {
  // Built anew at each call. The rules pointer leads into the folder options, so the context is
  // meant for use at once and must not outlive a change of options; without options the rules are
  // left unset.
  SFolderItemContext made;
  made.kind = kind();
  if (const QxBvFoldersDiffOptions* folders = folder_options()) {
    const SFolderComparisonCriteria& criteria = folders->comparison;
    made.rules = is_three_way() ? criteria.three_way_rules.get() : criteria.two_way_rules.get();
    made.shifts = criteria.time_shifts;
  }
  return made;
}

QelSavedError QxBivaneFoldersDocument::compute_statistics(QelDataSet& statistics, VqUserInterface* /*ui*/) {
  // Recounts still waiting are done first, or the root's summary would lack the latest items.
  flush_pending_work();
  return qx_document_status([&]() -> QelSavedError {
    // The root's summary: what the recounts gathered of the shown items.
    statistics.set_profile(qx_folders_document_type().get_statistics_profile());
    const QelDataSet& summary = m_items.root()->item.current_summary();
    // A summary without a profile has not been filled by any recount yet; the caller then gets the
    // profile and no values.
    if (summary.get_profile() && qel_is_error(statistics.add(summary, true)))
      throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"statistics profile"));
    return ok();
  });
}

// --- what the folder document does not do yet, and the plain answers -------------------------

QelSavedError QxBivaneFoldersDocument::save_output(int32_t direction, int32_t mode, int32_t format,
                                                   SVqUserSettings* settings, VqUserInterface* ui, int32_t& io_format,
                                                   QxBivaneDocumentExportOptions* export_options, bool& handled) {
  // Statuses, templates, reports and patches are the base's outputs; the
  // merge result is the batch write (realize).
  if (direction != QX_DIRECTION_OUTPUT || format != QxOutputFormat::result)
    return QxBivaneDocument::save_output(direction, mode, format, settings, ui, io_format, export_options, handled);
  handled = true;
  return refusal(QEL_ERR_NOT_SUPPORTED, kNotYet);
}

QelSavedError QxBivaneFoldersDocument::create_viewer(IQxCoordinator*, wxWindow*, const QelDescStr&,
                                                     const SQxViewerCreation&, QxDiffViewer*& viewer) {
  viewer = nullptr;
  return refusal(QEL_ERR_NOT_SUPPORTED, kNotYet);
}

QelSavedError QxBivaneFoldersDocument::create_coordinator(QxFrame*, IQxCoordinator*& coordinator) {
  coordinator = nullptr;
  return refusal(QEL_ERR_NOT_SUPPORTED, kNotYet);
}

QelSavedError QxBivaneFoldersDocument::format_status_summary(QelDescStr& text, VqUserInterface* ui) {
  QelDataSet statistics;
  const QelSavedError computed = compute_statistics(statistics, ui);
  if (qel_is_error(computed.code())) return computed;
  folder_states::SSummaryColours colours;
  if (const SQxBivaneAllDocumentsOptions* all = get_all_documents_options()) {
    const STextDisplayOptions& display = all->display;
    colours.identical = display.unchanged_text_background;
    colours.changes = display.state_background_colour(display.changed_text_background);
    colours.insertions = display.state_background_colour(display.inserted_text_background);
    colours.deletions = display.state_background_colour(display.deleted_text_background);
    colours.conflicts = display.conflict_marker.background;
  }
  const int64_t pending = static_cast<int64_t>(m_scheduler->queued_count() + m_scheduler->running_count());
  folder_states::format_status_summary(text, statistics, kind(), pending, colours);
  return ok();
}

QelSavedError QxBivaneFoldersDocument::update_status_bar(VqUserInterface* ui) {
  SQxDocumentWindowRequest request;
  request.document = this;
  request.ui = ui;
  QelDescStr text;
  const QelSavedError formatted = format_status_summary(text, ui);
  if (qel_is_error(formatted.code())) return formatted;
  request.texts = {text};
  request.value = 1;
  const QelSavedError shown(
      qx_open_document_window(qx_folders_document_type().key(), QEL_STR(u"status_bar"), request));
  // A batch run has no status bar.
  if (shown.code() == QEL_ERR_NOT_SUPPORTED) return ok();
  return shown;
}

QelSavedError QxBivaneFoldersDocument::save_outputs(SVqUserSettings*, VqUserInterface*) {
  return refusal(QEL_ERR_NOT_SUPPORTED, kNotYet);
}

QelSavedError QxBivaneFoldersDocument::set_source(int32_t slot, const SSourceDescription& source, VqUserInterface* ui) {
  if (slot < 0 || slot >= kSides) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  // The items stay; the old options go to the watchers with 2007.
  reset_comparisons(true);
  // Copied before the slot changes, so that the watchers can compare the old options with the new.
  const QxBivaneDocumentSOptions previous = m_full.options;
  m_full.options.source(slot) = source;
  // The cached data belong to the old source and go with it. The description is set after the
  // reset, so that the fresh entry points at the new source.
  m_cache[slot].reset();
  m_cache[slot].description = &m_full.options.source(slot);
  notify_watchers(QxBivaneDocumentReopenedEvent(previous));
  return is_loaded() ? load_and_compare(ui) : ok();
}

// The cached data move along with their sources, through a third entry, so what was prepared can
// be used again on the other side.
void QxBivaneFoldersDocument::swap_sources() {
  SSourceCachedInformation held;
  held.move_from(m_cache[0]);
  m_cache[0].move_from(m_cache[1]);
  m_cache[1].move_from(held);
  m_full.options.swap_sources(0, 1);
  // The entries have changed places, so each pointer is set again to the source that now lies in
  // its own slot.
  for (int32_t side = 0; side < kSides; ++side) m_cache[side].description = &m_full.options.source(side);
  // The nodes are not kept, because their metadata and identities are stored by side and would
  // describe the wrong side after the swap.
  reset_comparisons(false);
  if (is_loaded()) (void)load_and_compare(nullptr);
}

QelSavedError QxBivaneFoldersDocument::set_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding) {
  // Stored only (the items' documents take them when they are opened).
  if (slot == kAllSides) {
    m_full.options.set_all_encodings(loading, encoding);
  } else {
    if (slot < 0 || slot >= kSides) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
    SSourceDescription& source = m_full.options.source(slot);
    (loading ? source.loading() : source.saving()).assign_encoding(encoding);
  }
  notify_watchers(QxBivaneDocumentDocOptionsChangedEvent(false, true, false));
  return ok();
}

void QxBivaneFoldersDocument::stop_comparisons(VqUserInterface* ui) {
  VqWorkPeriod work(ui);
  m_scheduler->clear_queue(ui, true);
}

QelSavedError QxBivaneFoldersDocument::change_sources(const SDocumentSourcesInfo& sources, VqUserInterface* /*ui*/) {
  // The settings are stored only; no comparison is reset and nothing is loaded again from here.
  m_full.options.apply_source_settings(sources);
  return ok();
}

bool QxBivaneFoldersDocument::describe_work_at_risk(SQxBivaneAllDocumentsOptions* options,
                                                    QelDescStr& description) {
  // Options that leave the folder options as they are lose nothing.
  const QxBvFoldersDiffOptions* current = folder_options();
  const QxBvFoldersDiffOptions* next = options ? get_folder_options_from_config(*options) : nullptr;
  // Both records are needed to say that nothing changes. If either is missing, the answer depends
  // on the resolved and written items alone.
  if (current && next && current->is_equal(*next)) return false;
  if (!has_resolved_or_written_items()) return false;
  description = qel_translate(u"resolved/written states");
  return true;
}

bool QxBivaneFoldersDocument::get_source_error(int32_t slot, QelSavedError& error) {
  error = QelSavedError();
  if (slot < 0 || slot >= kSides) return false;
  // True only means that the slot exists. A side without a root, such as one whose preparation
  // failed, leaves the error empty.
  if (auto* root = dynamic_cast<QxFspTreeObject*>(m_side_roots[slot].get())) root->get_error(error);
  return true;
}

QelSavedError QxBivaneFoldersDocument::get_content_object(int32_t /*slot*/, void* /*argument*/) {
  return qx_code_result(QEL_ERR_NOT_SUPPORTED);
}

void QxBivaneFoldersDocument::collect_watched_urls(CQELList<QxUrlPtr>& urls) {
  // Goes by the URL alone, so a source that the present kind does not use is collected too. The
  // URLs are added to whatever the caller's list already holds.
  for (int32_t side = 0; side < kSides; ++side)
    if (has_url(side)) urls.push_back(m_full.options.source(side).url);
}
