/*
 * Builds a comparison document from sub-documents, one per source slot, and hands per-source work
 * on to them. The slots, their watchers and the options live in one state record, which the
 * derived class supplies through get_dynamic_state. initialise must run first: it sizes the
 * arrays, then creates, opens and watches the sub-document of each used slot. Later operations
 * find their slot through sub_document, where null stands for a slot without one.
 */
#include "documents/doc_dynamic_document.h"

#include "documents/doc_merge_events.h"
#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"
#include "script/qel_runtime.h"

wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneDynamicFileBasedDocument, QxBivaneDocument);

namespace {

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

constexpr int32_t kSubDocumentSlots = 3;  // left, right, ancestor
// Lies beyond the slot indices, so reload_sources_mode cannot mistake it for a single slot.
constexpr int32_t kAllSlots = 5;

// A new sub-document of the class (its creator takes the first reference),
// null when the class makes none.
QxGuiCompositeDocument* create_sub_document(wxClassInfo* info) {
  if (!info) return nullptr;
  wxObject* object = wxCreateDynamicObject(info->GetClassName());
  auto* document = dynamic_cast<QxGuiCompositeDocument*>(object);
  // Deletes an object of some other class, which would leak as the caller only sees null; after a
  // failed creation the delete does nothing.
  if (!document) delete object;
  return document;
}

}  // namespace

// --- the state -------------------------------------------------------------------------------------

QxBivaneDynamicFileBasedDocument::SDynamicDocState::SDynamicDocState() : full_options(new SFullDocOptions) {}

QxBivaneDynamicFileBasedDocument::SDynamicDocState::~SDynamicDocState() {
  // The loop is bounded by the size of sub_documents, so clearing that vector first would leave
  // the watchers attached.
  for (uint32_t i = 0; watchers && i < sub_document_count(); ++i) watchers[i].detach();
  sub_documents.clear();
}

void QxBivaneDynamicFileBasedDocument::SDynamicDocState::size_arrays() {
  if (sub_documents.size() == QX_SOURCE_SLOTS) return;
  // Detached while the old count still bounds the old array, which the reset then frees.
  for (uint32_t i = 0; watchers && i < sub_document_count(); ++i) watchers[i].detach();
  watchers.reset(new QelWatcher<QxGuiCompositeDocument>[QX_SOURCE_SLOTS]);
  sub_documents.resize(QX_SOURCE_SLOTS);
}

QxGuiCompositeDocument* QxBivaneDynamicFileBasedDocument::SDynamicDocState::sub_document(int32_t slot) const {
  // Before size_arrays the count is 0, so no slot passes and callers get null.
  if (slot < 0 || static_cast<uint32_t>(slot) >= sub_document_count()) return nullptr;
  return sub_documents[slot].get();
}

// --- initialisation and sources -----------------------------------------------------------------------

QelSavedError QxBivaneDynamicFileBasedDocument::initialise(QxApp* context, const SOptions& options,
                                                           SSourceCachedInformation* sources_cache,
                                                           SQxBivaneAllDocumentsOptions* options_set,
                                                           const SActivity& activity, uint32_t context_word,
                                                           uint32_t flags, VqUserInterface* ui) {
  update_from_context(context, activity, context_word);
  (void)apply_options(options_set, true, flags, ui);

  SDynamicDocState& state = get_dynamic_state();
  SOptions& own = state.full_options->options;
  own = options;
  QxBivaneDocumentType* type = get_document_type();
  if (type && !type->supports_merge()) own.kind = compute_document_kind_from_mode(own.kind, true);
  own.document_type = type;

  state.size_arrays();
  SQxBivaneAllDocumentsOptions* all_options = options_set ? options_set : get_all_documents_options();
  SQxBivaneSharedDocumentsOptions* shared = all_options ? &all_options->shared : nullptr;
  // Without a type or class this stays null, and the first round of the loop returns the error.
  wxClassInfo* sub_class = type ? type->description().sub_document_classes[0] : nullptr;
  // A given sources_cache is indexed by slot, so it needs an entry for each of the three.
  for (int32_t slot = 0; slot < kSubDocumentSlots; ++slot) {
    QelSmartPtr<QxGuiCompositeDocument> sub(create_sub_document(sub_class));
    if (!sub) {
      const QelDescStr name(wxString(sub_class ? sub_class->GetClassName() : wxT("")));
      return QelSavedError(
          QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"document type names no sub-document class: '$0'"), name));
    }
    // Context and shared options are set before the source opens. The watcher joins only
    // afterwards, so it hears nothing of the events raised while opening.
    sub->update(context, context_word);
    sub->set_shared_options(shared, static_cast<uint32_t>(activity.as_sub_document));
    (void)sub->open_source(own.source(slot), sources_cache ? &sources_cache[slot] : nullptr, ui);
    // The watcher leaves the previous sub-document before that one goes.
    QelWatcher<QxGuiCompositeDocument>& watcher = state.watchers[slot];
    watcher.detach();
    state.sub_documents[slot] = sub;
    watcher.set_watcher(get_sub_document_receiver());
    // The receiver is the same for all slots; this word tells it which one an event came from.
    watcher.owner_word = static_cast<uintptr_t>(slot);
    sub->add_watcher(&watcher, sub.get());
    // Comes last, so an override finds the sub-document stored and watched.
    on_sub_document_attached(slot);
  }
  return ok();
}

QelSavedError QxBivaneDynamicFileBasedDocument::set_source(int32_t slot, const SSourceDescription& source,
                                                           VqUserInterface* ui) {
  QxGuiCompositeDocument* sub = get_dynamic_state().sub_document(slot);
  if (!sub) {
    if (!source.url) return ok();
    return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR("setting unexpected role's source")));
  }
  // A full copy, since the slot's description is overwritten before the event is sent.
  const SOptions previous(get_full_options().options);
  // Compares the URL objects by address, not by text: two objects for the same path count as
  // different sources.
  const bool same_source = sub->has_single_source() && sub->get_source_description().url.get() == source.url.get();
  // Runs while the sub-document still has its old source; its result does not stop the change.
  if (!same_source) (void)deliver_to_parent(ui);
  get_full_options().options.source(slot) = source;
  (void)sub->open_source(source, nullptr, ui);
  on_watched_event(QxBivaneDocumentReopenedEvent(previous), false);
  on_source_replaced(slot);
  return ok();
}

QelSavedError QxBivaneDynamicFileBasedDocument::reload_sources_mode(bool check, int32_t slot, VqUserInterface* ui) {
  const SDynamicDocState& state = get_dynamic_state();
  // Success stands when no slot matches or the slot has no sub-document.
  QelSavedError last = ok();
  for (uint32_t i = 0; i < state.sub_document_count(); ++i) {
    QxGuiCompositeDocument* sub = state.sub_documents[i].get();
    // With slot 1, rounds 0, 2 and 3 are skipped and only sub-document 1 reloads.
    if (!sub || (slot != kAllSlots && static_cast<uint32_t>(slot) != i)) continue;
    last = sub->reload_sources(check, ui);
    if (qel_is_error(last.code())) return last;
  }
  return last;
}

void QxBivaneDynamicFileBasedDocument::close_source_streams() {
  const SDynamicDocState& state = get_dynamic_state();
  for (int32_t slot = 0; slot < kSubDocumentSlots; ++slot)
    if (QxGuiCompositeDocument* sub = state.sub_document(slot)) sub->close_source_streams();
}

SSourceCachedInformation* QxBivaneDynamicFileBasedDocument::get_source_cache(int32_t slot) {
  QxGuiCompositeDocument* sub = get_dynamic_state().sub_document(slot);
  return sub ? sub->get_cached_information() : nullptr;
}

QelSavedError QxBivaneDynamicFileBasedDocument::get_content_object(int32_t slot, void* argument) {
  QxGuiCompositeDocument* sub = get_dynamic_state().sub_document(slot);
  if (!sub) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"no sub-document for this role")));
  return sub->open_content(argument);
}

void QxBivaneDynamicFileBasedDocument::mark_references(QelInterpretRuntime& runtime) {
  for (const QelSmartPtr<QxGuiCompositeDocument>& sub : get_dynamic_state().sub_documents)
    if (sub) runtime.mark_object(sub.get());
  QxBivaneDocument::mark_references(runtime);
}

// --- stabilization and swaps --------------------------------------------------------------------------

void QxBivaneDynamicFileBasedDocument::notify_stabilization() {
  SDynamicDocState& state = get_dynamic_state();
  const bool now = is_comparison_stable();
  // Only a change counts: stable, unstable, stable sends two events, the first with first_time
  // true, the second with false.
  if (now == (state.stable != 0)) return;
  // Stored before the watchers are told, so a call made from inside the event returns at the test
  // above.
  state.stable = now ? 1 : 0;
  if (!now) return;
  const bool first_time = state.stabilized_once == 0;
  state.stabilized_once = 1;
  notify_watchers(QxBivaneDocumentDiffStabilization(first_time));
}

void QxBivaneDynamicFileBasedDocument::swap_sub_documents(int32_t a, int32_t b) {
  if (a < 0 || a >= QX_SOURCE_SLOTS || b < 0 || b >= QX_SOURCE_SLOTS) return;
  // The descriptions change places even when a slot has no sub-document; contents move only
  // between two different ones.
  get_full_options().options.swap_sources(a, b);
  SDynamicDocState& state = get_dynamic_state();
  QxGuiCompositeDocument* first = state.sub_document(a);
  QxGuiCompositeDocument* second = state.sub_document(b);
  // Contents are exchanged rather than the array entries, so each watcher stays with its
  // sub-document and its slot number stays right.
  if (first && second && first != second) first->swap_contents(*second);
  on_source_replaced(a);
  on_source_replaced(b);
}
