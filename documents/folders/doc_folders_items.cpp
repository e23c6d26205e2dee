// The folder document's operations on one item on the GUI thread: the
// sources of its comparison document, opening that document through the
// application and applying what it found, comparing an item at once and
// comparing one pair of an item's sides for a job.
#include <algorithm>
#include <functional>

#include "documents/doc_app.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/doc_document_type.h"
#include "documents/doc_status.h"
#include "documents/folders/doc_folders_document.h"
#include "foundation/core/qel_error_codes.h"

namespace {

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

// The value 5 stands for a role that is not given. Four fives leave the assignment to
// default_roles; one role that is set, as in {0, 5, 5, 5}, is enough for the caller's array to be
// used as it stands.
bool all_default(const int32_t roles[4]) {
  return std::all_of(roles, roles + 4, [](int32_t role) { return role == 5; });
}

// The kIsFolder bit of the mask tells whether is_folder was filled in at all. A side that is
// absent, or whose record lacks the bit, counts as no folder.
bool is_folder_side(const QxFspTreeObject* item) {
  return item && (item->metadata.mask & SQxFileMetaData::kIsFolder) && item->metadata.is_folder;
}

}  // namespace

// Binds prepare_sources_of to one tree object: the URLs come from get_item_url, the folder flags
// from the metadata of each side. A null object gives false before the options are touched.
bool QxBivaneFoldersDocument::prepare_item_document_sources(const QxFolderDiffTreeObject* object,
                                                            QxBivaneDocumentSOptions& options,
                                                            const int32_t roles[4], bool allow_folders,
                                                            int32_t kind_hint) const {
  if (!object) return false;
  return prepare_sources_of(options, roles, allow_folders, kind_hint, [&](int32_t side, QxUrlPtr& url, bool& folder) {
    url = get_item_url(object, side);
    folder = is_folder_side(object->get_fsp_side(side));
  });
}

// Fills the source slots of options from this document's sides, side s going to slot roles[s].
// False means that no document can be made: a folder was met where none is allowed, or no compared
// slot got a URL. The options may be half filled by then, so the caller has to drop them.
bool QxBivaneFoldersDocument::prepare_sources_of(
    QxBivaneDocumentSOptions& options, const int32_t roles[4], bool allow_folders, int32_t kind_hint,
    const std::function<void(int32_t side, QxUrlPtr& url, bool& folder)>& side_of) const {
  int32_t given = 0;
  int32_t compared = 0;
  int32_t used = 0;
  for (int32_t side = 0; side < kSides; ++side) {
    const int32_t role = roles[side];
    // A role outside the slots leaves the side out altogether; it is not counted in given either.
    if (role < 0 || role >= QX_SOURCE_SLOTS) continue;
    ++given;
    // Slots 0 to 2 are the compared ones. A side sent to slot 3 raises given but not compared.
    if (role < 3) ++compared;
    SSourceDescription& source = options.source(role);
    const SSourceDescription& own = m_full.options.source(side);
    // The encodings are taken over before the URL is looked at, so a slot that ends up without a
    // URL still carries those of its side.
    source.loading().assign_encoding(own.loading());
    source.saving().assign_encoding(own.saving());
    // A side the document uses but that has no root (an output not
    // defined yet) gives no URL.
    if (!uses_side(side) || !m_cache[side].get_effective_url()) continue;
    QxUrlPtr url;
    bool folder = false;
    side_of(side, url, folder);
    // An item missing on this side leaves the slot without a URL, yet the side stays counted. With
    // sides 0 and 1 in roles 0 and 1 and the item on side 0 alone, given and compared are 2 and
    // used is 1, so it is still a two-source comparison.
    if (!url) continue;
    if (!allow_folders && folder) return false;
    source.set_url(url.get());
    source.output = own.output;
    ++used;
  }
  // The hint 1 asks for an editable document, 2 for one that is editable unless this document only
  // compares; any other value, such as the 0 of a compare-only request, gives a read-only kind.
  const bool editable = kind_hint == 1 || (kind_hint == 2 && !is_comparison_only());
  // One source for a single role; else as many compared sources as the
  // roles give (the default roles: three in three-way documents, two
  // otherwise).
  const int32_t sources = given == 1 ? 1 : std::clamp(compared, 2, 3);
  // Two given roles 0 and 3 make compared 1, which the clamp lifts to 2; roles 0, 1, 2 and 3 make
  // it 3.
  options.kind = compute_document_kind(!editable, sources);
  bool any = false;
  for (int32_t slot = 0; slot < 3; ++slot) any = any || options.source(slot).url;
  if (!any) return false;
  if (used == 1 && sources == 1) options.source(0).output = true;
  return true;
}

namespace folder_items {

// Compares the refused sources once more as plain bytes. A null result means that this could not
// stand in for the refused type, and statistics may have been written to even then, so a caller
// that needs the old figures must keep them aside. Options that already ask for the byte type are
// turned down at once, which keeps a failed byte comparison from being tried again.
QelSmartPtr<QxBivaneDocument> open_by_bytes(QxApp* application, const QxBivaneDocumentSOptions& refused,
                                            const QxBivaneDocumentSActivity& activity, VqUserInterface* ui,
                                            SQxBivaneAllDocumentsOptions* all_options,
                                            SSourceCachedInformation* sources_cache, QelDataSet& statistics) {
  QxBivaneDocumentType* bytes = QxBivaneDocumentType::find_by_key(QEL_STR(u"equality-test"));
  if (!application || !bytes || refused.document_type == bytes) return QelSmartPtr<QxBivaneDocument>();
  QelSmartPtr<QxBivaneDocument> made;
  const QelSavedError compared = qx_document_status([&]() -> QelSavedError {
    QxBivaneDocumentSOptions options;
    options = refused;
    options.document_type = bytes;
    made.attach(application->find_or_open_document(options, activity, false, false, ui, all_options, sources_cache));
    // The application may hand back a document of another type than the one asked for; its result
    // would not be a comparison by bytes, so it counts as not found.
    if (!made || made->get_document_type() != bytes) return qx_code_result(QEL_ERR_NOT_FOUND);
    QelSavedError step = made->load_and_compare(ui);
    if (!qel_is_error(step.code())) step = made->compute_statistics(statistics, ui);
    if (qel_is_error(step.code())) return step;
    // Loading and computing can both succeed while the figures themselves record a load error;
    // that is a failure here too.
    if (QxComparisonStatistics::has_load_error(statistics) == QxComparisonStatistics::kYes)
      return qx_code_result(QEL_ERR_FAILED);
    return ok();
  });
  if (qel_is_error(compared.code())) return QelSmartPtr<QxBivaneDocument>();
  return made;
}

}  // namespace folder_items

// Opens the document that compares one item and, with load, compares it and writes the findings
// back to the item. The retype argument steers the last step: 0 never opens again, 1 does so when
// another type suits viewing better, 2 does so after a comparison whose resolution summary is 2.
// Success does not promise a document, so callers must test document as well.
QelSavedError QxBivaneFoldersDocument::open_item_comparison(QxFolderItemNode* node, const int32_t roles_in[4],
                                                            bool allow_folders, bool load, bool compare_only,
                                                            int32_t retype, QxBivaneDocumentType* document_type,
                                                            QelSmartPtr<QxBivaneDocument>& document,
                                                            VqUserInterface* ui, SSourceCachedInformation* sources_cache) {
  if (!node) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  // Held for the whole call, since the node is fetched again from this object and the object is
  // used until the sources are prepared.
  const QxObjectPtr held = node->item.get_tree_object();
  auto* object = dynamic_cast<QxFolderDiffTreeObject*>(held.get());
  if (!object) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  return qx_document_status([&]() -> QelSavedError {
    // 1. The item's state brought up to date; the request.
    node = ensure_item_status(object);
    // The refreshed node replaces the one passed in and may differ from it; from here on the old
    // pointer must not be used.
    if (!node) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
    // A fifo, a socket or a device has no contents: opening one may wait
    // for ever (a fifo without writer) or read without end (a device).
    for (int32_t side = 0; side < kSides; ++side) {
      const SQxFileMetaData& metadata = node->item.metadata[side];
      if (node->item.identities.present[side] && metadata.special_kind() != SQxFileMetaData::kNotSpecial)
        return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED,
                                      QEL_STR(u"$0 is a $1, which has no contents to compare"),
                                      node->item.path.get_path(),
                                      QelDescStr(wxString(SQxFileMetaData::special_name(metadata.special))),
                                      QelDescStr(), QelDescStr(), QelDescStr()));
    }
    bool retry = retype == 1;
    QxBivaneDocumentSActivity request;
    // A nested call from step 5 comes with load false and retype 1 and so gets mode 0. Step 5
    // requires mode 1, which ends the recursion after one level.
    request.mode = load || retype != 1 ? 1 : 0;
    request.format = QxBivaneDocumentSActivity::kNoFormat;
    request.as_sub_document = load ? 1 : 0;
    // 2. The item's sources.
    int32_t roles[4];
    std::copy(roles_in, roles_in + 4, roles);
    if (all_default(roles)) default_roles(roles);
    QxBivaneDocumentSOptions options(2);
    options.document_type = document_type;
    // A merge's item documents hand their results to this document.
    if (!is_comparison_only()) options.set_parent_document(this);
    // Sources that make no comparison, such as a folder where folders are not allowed, are no
    // error: the call succeeds and leaves document as the caller passed it.
    if (!prepare_item_document_sources(object, options, roles, allow_folders, compare_only ? 0 : 1)) return ok();
    // 3. and 4. The document, loaded and compared; what it found goes to
    // the item.
    QelDataSet statistics;
    bool compared = false;
    const QelSavedError made =
        compare_sources_by_document(options, request, load, ui, sources_cache, document, statistics, compared);
    if (qel_is_error(made.code())) return made;
    if (compared) {
      // The roles after default_roles are passed, not roles_in, because the figures belong to the
      // slots that were really used.
      apply_comparison_result(node, roles, statistics);
      if (retype != 0) {
        bool is_ignore = false;
        if (retype != 2 || folder_states::get_resolution_summary(node->item, item_context(), is_ignore) == 2)
          retry = true;
      }
    }
    // 5. Another type for viewing: opened again, not loaded.
    if (retry && document && request.mode == 1) {
      QxBivaneDocumentSActivity viewing;
      viewing.mode = 0;
      viewing.format = QxBivaneDocumentSActivity::kNoFormat;
      viewing.as_sub_document = 0;
      // The document opened for comparing is asked which type it would choose for viewing. The
      // same type means it can be shown as it is; another one leads to a second opening that loads
      // nothing.
      if (document->choose_document_type(viewing, ui, nullptr) != document->get_document_type())
        return open_item_comparison(node, roles_in, allow_folders, false, compare_only, 1, document_type, document, ui,
                                    sources_cache);
    }
    return ok();
  });
}

// Finds or opens the document and, with load, computes its figures. Success with compared false
// means that there is nothing to apply to the item: either no loading was asked for or the
// document is of a kind outside 3 to 6.
QelSavedError QxBivaneFoldersDocument::compare_sources_by_document(const QxBivaneDocumentSOptions& options,
                                                                  const QxBivaneDocumentSActivity& request, bool load,
                                                                  VqUserInterface* ui,
                                                                  SSourceCachedInformation* sources_cache,
                                                                  QelSmartPtr<QxBivaneDocument>& document,
                                                                  QelDataSet& statistics, bool& compared) {
  compared = false;
  if (!context()) return QelSavedError(QelError(QEL_ERR_FAILED, QEL_STR(u"Could not open document")));
  QelSmartPtr<QxBivaneDocument> made;
  made.attach(context()->find_or_open_document(options, request, false, false, ui, get_all_documents_options(),
                                               sources_cache));
  // Handed out before anything can fail further down, so the caller has the document even when
  // loading it returns an error.
  document = made;
  if (!document) return QelSavedError(QelError(QEL_ERR_FAILED, QEL_STR(u"Could not open document")));
  if (!load) return ok();
  // Contents the chosen type cannot load (a text type's sample passed, yet
  // the file holds a NUL) are compared by their bytes instead.
  bool by_bytes = false;
  // The caller's document is replaced only when the byte comparison succeeded; otherwise the first
  // one stays in place, along with its error.
  const auto compare_by_bytes = [&] {
    QelSmartPtr<QxBivaneDocument> bytes = folder_items::open_by_bytes(context(), options, request, ui,
                                                                      get_all_documents_options(), sources_cache,
                                                                      statistics);
    if (bytes) document = bytes;
    by_bytes = bytes.get() != nullptr;
    return by_bytes;
  };
  if (!document->is_loaded()) {
    const QelSavedError loaded = document->load_and_compare(ui);
    // A canceled load ends here without a second try. For another error the bytes are tried, and
    // if they fail too the first error is the one returned.
    if (qel_is_error(loaded.code()) && (loaded.code() == QEL_ERR_CANCELED || !compare_by_bytes())) return loaded;
  }
  const int32_t item_kind = document->kind();
  if (item_kind < 3 || item_kind > 6) return ok();
  // After a comparison by bytes the statistics are already filled by open_by_bytes.
  if (!by_bytes) {
    const QelSavedError computed = document->compute_statistics(statistics, ui);
    if (qel_is_error(computed.code())) computed.rethrow();
    if (QxComparisonStatistics::has_load_error(statistics) == QxComparisonStatistics::kYes) {
      // The figures with the load error are set aside while the bytes are tried and put back if
      // that fails, so that the item still learns of the load error.
      QelDataSet refused = std::move(statistics);
      statistics = QelDataSet();
      if (!compare_by_bytes()) statistics = std::move(refused);
    }
  }
  compared = true;
  return ok();
}

// Compares the item with default roles on the spot and publishes the outcome. With force, an item
// already compared or in error is compared again, but ignored items and those whose resolution is
// to ignore are still left alone. On an early return document_out is not written.
void QxBivaneFoldersDocument::compare_item_now(QxFolderItemNode* node, bool force, VqUserInterface* ui,
                                               QelSmartPtr<QxBivaneDocument>* document_out) {
  if (!node) return;
  {
    const SFolderItemDiffStatus& status = node->item;
    if (!force && ((status.identities.flags & SFolderItemIdentities::kContentCompared) ||
                   qel_is_error(status.error_state.code())))
      return;
    if (status.ignored) return;
    if (folder_states::compute_resolution(status, item_context(), false).action.action == SQxBivaneRulesSet::kIgnore)
      return;
  }
  // A report that prints only verdicts takes the bytes' where they decide.
  if (m_verdicts_only && give_byte_verdict(node, ui)) return;
  static const int32_t kDefault[4] = {5, 5, 5, 5};
  QelSmartPtr<QxBivaneDocument> document;
  const QelSavedError result =
      open_item_comparison(node, kDefault, false, true, false, 0, nullptr, document, ui, nullptr);
  // Run for a success as well as for an error, and before publish, so that what is published
  // already includes this outcome.
  folder_states::set_error(node->item, result, folder_states::kDetailError, 5);
  publish(node, nullptr);
  (void)queue_pending_work(node, false, true);
  if (document_out) *document_out = document;
}

// Compares the contents of two sides of an item, or of side_a alone when side_b is 5. It returns
// success when there is nothing left to find out and QEL_ERR_DECLINED when a counter refuses the
// work, so a declined item still has an open question.
QelSavedError QxBivaneFoldersDocument::compare_item_sides(std::unique_ptr<SItemComparisonContinuation>& continuation,
                                                          QxFolderItemNode* node, int32_t side_a, int32_t side_b,
                                                          VqUserInterface* ui, bool metadata_only,
                                                          IQxItemWorkCounters* counters) {
  if (!node || side_a < 0 || side_a >= kSides || side_b < 0 || (side_b >= kSides && side_b != 5))
    return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  const SFolderItemIdentities& ids = node->item.identities;
  const bool pair = side_b != 5;
  // 1. A side missing against one present: nothing to compare.
  if (pair && ids.present[side_a] != ids.present[side_b]) return ok();
  // 2.
  if (counters && !counters->count(13) && !metadata_only) return qx_code_result(QEL_ERR_DECLINED);
  // 3. What the metadata or an earlier comparison told.
  if (pair && ids.quick.known[side_a][side_b]) return ok();
  // Counted here even if the contents turn out to be known; the refusal matters further down,
  // where contents would really have to be read.
  const bool counted = !counters || counters->count(12);
  const bool content_known = pair && (ids.flags & SFolderItemIdentities::kContentCompared) &&
                             ids.detailed.known[side_a][side_b];
  if (content_known || metadata_only) return ok();
  if (!counted) return qx_code_result(QEL_ERR_DECLINED);
  // 4.
  if (!continuation) continuation = std::make_unique<SItemComparisonContinuation>();
  if (continuation->work_pending) return qx_code_result(QEL_ERR_NOT_IMPLEMENTED);
  ++continuation->steps;
  // With side_a 2 and side_b 0 the roles become {1, 5, 0, 5}: side 2 goes to slot 0 and side 0 to
  // slot 1.
  int32_t roles[4] = {5, 5, 5, 5};
  roles[side_a] = 0;
  if (pair) roles[side_b] = 1;
  QelSmartPtr<QxBivaneDocument> document;
  const QelSavedError result = open_item_comparison(node, roles, false, true, true, 0, nullptr, document, ui, nullptr);
  (void)queue_pending_work(node, false, true);
  return result;
}
