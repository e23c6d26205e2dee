/*
 * Reloads the file sources of a comparison document when they change and takes new options for it.
 * A reload runs in a fixed order: find the changed slots, ask whether the work may go, unload
 * those slots, discard the work, load again. An error or refusal before the unloading ends the
 * reload at once. The option path compares old and new options before copying, because that
 * comparison decides what must be thrown away. Both paths leave the actual forgetting and
 * computing to the concrete document's virtual methods.
 */
#include "documents/doc_file_based_document.h"

#include "documents/doc_merge_events.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "options/filetypes/options_filter_options.h"
#include "options/sets/options_all_documents.h"

wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneFileBasedDocument, QxBivaneDocument);

namespace {

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

constexpr int32_t kOutputSlot = 3;
// Not an index: as the slot argument it lets every pass of the loop through.
constexpr int32_t kAllSlots = 5;

// The loading converters of two option records differ (active ones only).
bool loading_converters_differ(const SQxBivaneAllDocumentsOptions& a, const SQxBivaneAllDocumentsOptions& b) {
  QxBivaneFilterList* first = a.shared.filters.loading.get();
  QxBivaneFilterList* second = b.shared.filters.loading.get();
  // With a list missing, the two differ only if the other one exists; two missing lists count as
  // equal.
  if (!first || !second) return first != second;
  return qx_filter_lists_differ(*first, *second);
}

}  // namespace

QelSavedError QxBivaneFileBasedDocument::find_changed_sources(bool check, int32_t slot, VqUserInterface* ui,
                                                              bool changed[QX_SOURCE_SLOTS], bool& any_changed) {
  // With the check flag the array starts all false, so slots skipped or not reached below read as
  // unchanged.
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) changed[i] = !check;
  any_changed = !check;
  if (!check) return ok();
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) {
    if (slot != kAllSlots && slot != i) continue;
    SSourceCachedInformation* record = get_source_cache(i);
    if (!record) {
      // Without a cached record only the description tells: a source with
      // a URL that is not loaded has changed.
      changed[i] = i != kOutputSlot && has_source(i) && !is_source_loaded(i);
    } else {
      bool slot_changed = false;
      const QelSavedError checked = record->has_changed_on_disk(is_source_loaded(i), slot_changed, i == kOutputSlot, ui);
      // The slots after the failing one have not been looked at, so the array is of no use to the
      // caller on an error.
      if (qel_is_error(checked.code())) return checked;
      changed[i] = slot_changed;
    }
    any_changed = any_changed || changed[i];
  }
  return ok();
}

void QxBivaneFileBasedDocument::unload_changed_sources(const bool changed[QX_SOURCE_SLOTS]) {
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
    if (!changed[slot]) continue;
    unload_source(slot);
    if (SSourceCachedInformation* record = get_source_cache(slot)) {
      // A local copy is of the old content as much as a converted output:
      // both go, so that the next preparation reads the file again.
      record->release_all();
      // Empty metadata keeps the old file's values out of the next preparation.
      record->last_metadata = SQxFileMetaData();
    }
    // Done for slots without a cached record too; a slot may also have no URL.
    if (IQxDCVFSUrl* url = get_full_options().options.source(slot).url.get()) url->reset_connection();
  }
}

QelSavedError QxBivaneFileBasedDocument::reload_sources_mode(bool check, int32_t slot, VqUserInterface* ui) {
  bool changed[QX_SOURCE_SLOTS] = {};
  bool any_changed = false;
  const QelSavedError found = find_changed_sources(check, slot, ui, changed, any_changed);
  if (qel_is_error(found.code())) return found;
  if (!any_changed) return ok();
  // The user may keep the work: the question only, the document stays open.
  const QelSavedError closing = close(nullptr, ui, true);
  // The question comes before the first destructive step, so a refusal leaves sources and work as
  // they were.
  if (qel_is_error(closing.code())) return closing;
  unload_changed_sources(changed);
  discard_work();
  return reload_after_options_change(ui, nullptr);
}

bool QxBivaneFileBasedDocument::describe_work_at_risk(SQxBivaneAllDocumentsOptions* options, QelDescStr& description) {
  if (hides_resolution_actions() || is_read_only_kind() || !is_content_modified()) return false;
  // Set before the last tests, so the description can be filled although the result is false;
  // callers must go by the result.
  description = qel_translate(u"resolutions actions");
  const SQxBivaneAllDocumentsOptions* current = get_all_documents_options();
  if (!options || !current) return false;
  return options_need_recompare(*current, *options);
}

QelSavedError QxBivaneFileBasedDocument::apply_options_and_refresh(SQxBivaneAllDocumentsOptions* options,
                                                                   VqUserInterface* ui, bool recompute,
                                                                   bool keep_state, bool deep_copy) {
  SQxBivaneAllDocumentsOptions* current = get_all_documents_options();
  // The pointer test also keeps the record from being copied onto itself.
  if (!options || !current || options == current || options->is_equal(*current)) return ok();
  auto copy_options = [&] {
    if (deep_copy)
      current->copy_from(*options, true);
    else
      current->assign_shallow(*options);
  };
  if (options_need_recompare(*options, *current)) {
    discard_work();
    // Must be worked out before copy_options, after which the two records would no longer show the
    // difference.
    const bool reload = loading_converters_differ(*options, *current);
    copy_options();
    if (reload) {
      // The sources go even without the recompute flag, since they were read through the old
      // converters.
      unload_sources();
      if (recompute) {
        (void)load_and_compare(ui);
        (void)notify_coordinators_loaded();
      }
    } else if (recompute) {
      (void)compute_differences(ui, true);
    }
  } else {
    copy_options();
  }
  // Sent after the copy on either branch, so watchers that read the document's options find the
  // new ones.
  notify_watchers(QxPlainDocumentEvent(QxDocumentEvent::options_applied));
  on_watched_event(QxBivaneDocumentDocOptionsChangedEvent(false, true, false), keep_state);
  return ok();
}
