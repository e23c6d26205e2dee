// The choice of a document type for a set of cached sources, and what the
// comparison document does with its sources cache: the type for another
// activity, closing the streams, the settings key, the file types in use,
// the file-type reset when the shared options change, and the snapshot of
// the sources.
#include <algorithm>
#include <new>
#include <vector>

#include "documents/doc_bivane_document.h"
#include "documents/doc_converter_chain.h"
#include "documents/doc_document_type.h"
#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"

namespace {

// A null URL counts as not writable. Only the capability bit of the URL is tested here, not the
// state of the file itself.
bool can_write(const IQxDCVFSUrl* url) { return url && (url->get_capabilities() & QxCapability::kWriteFiles) != 0; }

// A resolved file type that names one (neither unresolved nor none).
bool names_file_type(const QelGuid& id) { return id != qx_unresolved_file_type() && id != qx_no_file_type(); }

// Null comes back when there is no list, when the id is not found in it, or when the object found
// is of another class. The caller gets a bare pointer that keeps nothing alive, so it must not be
// used after the entry leaves the list.
SQxBivaneFileTypesOptions* file_type_of(QxFileTypeList* list, const QelGuid& id) {
  if (!list) return nullptr;
  QxConfig::ObjectRef found = list->find_member_by_guid(id);
  return dynamic_cast<SQxBivaneFileTypesOptions*>(found.get());
}

}  // namespace

// Works in two stages: the configured file types decide first, and content recognition runs only
// when they name no usable type. The exclusions apply to the second stage alone. The records in
// the cache are changed on the way, as they are prepared, opened and may lose their file type.
// Failures of the preparation or the folder check are thrown, while null means that no type fits.
QxBivaneDocumentType* find_document_type_for_sources(QxApp* application, SSourcesCachePointersProxy& cache,
                                                     VqUserInterface* ui,
                                                     const SQxBivaneAllDocumentsOptions* options,
                                                     const QxBivaneDocumentSActivity& activity,
                                                     const std::vector<const QxBivaneDocumentType*>& exclusions) {
  const uint32_t n = cache.count();
  std::vector<uint8_t> folder, missing;
  try {
    folder.assign(n, 0);
    missing.assign(n, 0);
  } catch (const std::bad_alloc&) {  // raised as the fixed work storages raise it
    throw QelError(QEL_ERR_NO_MEMORY, QEL_STR(u"FixedStorage"));
  }

  // The sources prepared for no type yet: converters run, local copies
  // made, file types settled on what the converters produced.
  SQxPreparationContext context;
  context.as_sub_document = activity.as_sub_document != 0;
  // Without options there is nothing to prepare with: the preparation and the file type stage are
  // skipped, and recognition opens the streams directly.
  auto* shared = options ? &const_cast<SQxBivaneSharedDocumentsOptions&>(options->shared) : nullptr;
  if (shared) {
    const QelSavedError prepared = prepare_sources(application, *shared, cache, ui, context);
    if (qel_is_error(prepared.code())) throw QelError(prepared);
  }

  for (uint32_t i = 0; i < n; ++i) {
    SSourceCachedInformation* record = cache.get(static_cast<int32_t>(i));
    if (!record || !record->description || !record->get_effective_url()) continue;
    bool is_folder = false;
    const QelSavedError checked = record->check_is_folder(is_folder, ui);
    // A source that does not exist is noted rather than raised, so the remaining sources can still
    // settle the type.
    if (checked.code() == QEL_ERR_NOT_FOUND) {
      missing[i] = 1;
    } else if (qel_is_error(checked.code()) && checked.code() != QEL_ERR_NOT_SUPPORTED) {
      // A file system that cannot tell folders (HTTP) names a file to fetch.
      throw QelError(checked);
    }
    folder[i] = is_folder ? 1 : 0;
  }

  // File types first: the one of the sources that comes first in the
  // configuration decides.
  QxFileTypeList* list = options ? options->shared.file_types.get() : nullptr;
  if (list) {
    // The lowest position wins, and -1 stands for no candidate yet. With file types at positions 5
    // and 2, the first source sets best to 5, then 2 < 5 replaces it, and the entry at 2 becomes
    // the winner whatever the order of the sources.
    int64_t best = -1;
    SQxBivaneFileTypesOptions* winner = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
      SSourceCachedInformation* record = cache.get(static_cast<int32_t>(i));
      if (!record || !names_file_type(record->resolved_file_type_id)) continue;
      const QelDescStr key = list->get_key_by_guid(record->resolved_file_type_id);
      // An id for which the list has no key takes no part in the choice.
      if (key.is_empty()) continue;
      const int64_t position = list->index_of(file_type_of(list, record->resolved_file_type_id));
      if (position >= 0 && (best < 0 || position < best)) {
        best = position;
        winner = file_type_of(list, record->resolved_file_type_id);
      }
    }
    // The winning entry only holds the key of a document type. If no type is found under that key,
    // chosen is null and the search goes on with content recognition, the file types of the
    // records left as they are.
    QxBivaneDocumentType* chosen = winner ? QxBivaneDocumentType::find_by_key(winner->document_type_id) : nullptr;
    if (chosen) {
      // The records must agree with the chosen type. If one source's file type belongs to the
      // chosen type and another's to a different one, the second is set to no file type; the same
      // happens to an id whose entry cannot be found.
      for (uint32_t i = 0; i < n; ++i) {
        SSourceCachedInformation* record = cache.get(static_cast<int32_t>(i));
        if (!record || !names_file_type(record->resolved_file_type_id)) continue;
        SQxBivaneFileTypesOptions* own = file_type_of(list, record->resolved_file_type_id);
        if (!own || own->document_type_id.compare(chosen->key(), 0) != 0)
          record->resolved_file_type_id = qx_no_file_type();
      }
      return chosen;
    }
  }

  // Then content recognition, in priority order.
  std::vector<const QxBivaneDocumentType*> excluded = exclusions;
  // The types are asked with the automatic flag set, on a copy, so the caller's activity stays
  // unchanged.
  QxBivaneDocumentSActivity automatic = activity;
  automatic.automatic = true;
  for (const SQxTypeRecognizer& pair : qx_recognition_list()) {
    if (std::find(excluded.begin(), excluded.end(), pair.type) != excluded.end()) continue;
    bool exclude = false;
    const bool accepts = pair.type->accepts_activity(application, automatic, options, exclude);
    // A type can accept and ask for exclusion in the same call: this pair is then still tried, but
    // later pairs of the list with the same type are skipped.
    if (exclude) excluded.push_back(pair.type);
    if (!accepts) continue;
    // Counts the sources that were really examined. If all are absent, missing or memory texts,
    // all_recognised stays true without any test, and the first accepting type would be returned
    // if the count were not checked below.
    uint32_t tested = 0;
    bool all_recognised = true;
    for (uint32_t i = 0; i < n && all_recognised; ++i) {
      SSourceCachedInformation* record = cache.get(static_cast<int32_t>(i));
      if (!record || !record->description) continue;
      IQxDCVFSUrl* url = record->get_effective_url();
      // Such sources speak neither for nor against a type.
      if (!url || missing[i] || qx_url_is_memory_text(url)) continue;
      ++tested;
      if (!folder[i]) {
        // Opened as prepared: a source whose converter failed is not
        // recognised by its unconverted content.
        const QelSavedError opened = shared ? prepare_source(*record, application, ui, *shared, context)
                                            : record->open_stream(url, ui, ui, SSourceCachedInformation::kReadMode);
        // A source that cannot be opened only rules out this pair; the error is dropped and the
        // next pair is tried.
        if (qel_is_error(opened.code())) {
          all_recognised = false;
          break;
        }
      }
      all_recognised = record->recognize_content(*pair.recognizer, folder[i] != 0);
    }
    if (all_recognised && tested > 0) return pair.type;
  }
  return nullptr;
}

// --- the document options ----------------------------------------------------------------------

QxBivaneDocumentType* QxBivaneDocumentSOptions::find_document_type(QxApp* application, VqUserInterface* ui,
                                                                   SSourcesCachePointersProxy& cache,
                                                                   const SQxBivaneAllDocumentsOptions* options,
                                                                   const QxBivaneDocumentSActivity& activity) const {
  // A type already set in the options is kept as long as it accepts the activity. Its exclude
  // answer is not used, and the search below starts with no exclusions.
  if (document_type) {
    bool exclude = false;
    if (document_type->accepts_activity(application, activity, options, exclude)) return document_type;
  }
  return find_document_type_for_sources(application, cache, ui, options, activity, {});
}

SDocumentSourcesInfo QxBivaneDocumentSOptions::make_sources_snapshot(const SSourcesCachePointersProxyConst& cache) const {
  SDocumentSourcesInfo snapshot;
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) snapshot.output_flags[i] = source(i).output;
  // Slot 3 is the output and is always marked writable; the loop below works out only the three
  // inputs.
  snapshot.writable[3] = true;
  for (int32_t i = 0; i < 3; ++i) {
    const SSourceCachedInformation* record =
        static_cast<uint32_t>(i) < cache.count() ? cache.get_const(i) : nullptr;
    const bool writable_url = can_write(source(i).url.get());
    // A converted source is not writable even if its URL is: a URL with the write capability and a
    // nonzero converted gives false. Without a cached record the URL alone decides.
    snapshot.writable[i] = record ? writable_url && record->converted == 0 : writable_url;
  }
  *snapshot.output_description = source(3);
  snapshot.set_parent_document(parent_document());
  return snapshot;
}

// --- the comparison document ----------------------------------------------------------------------

SDocumentSourcesInfo QxBivaneDocument::get_sources_cache_info() {
  const SDocSourcesCachePointersProxyConst cache(this);
  SDocumentSourcesInfo snapshot = get_full_options().options.make_sources_snapshot(cache);
  snapshot.watcher = m_sources_info_watcher;
  return snapshot;
}

// Null is the answer both for a document without a cache and for a slot out of range, so callers
// test the result instead of the slot.
SSourceCachedInformation* QxBivaneDocument::get_source_cache(int32_t slot) {
  SSourceCachedInformation* array = get_sources_cache();
  if (!array || slot < 0 || slot >= QX_SOURCE_SLOTS) return nullptr;
  return &array[slot];
}

// The search runs on copies of the options and records, so the document's own cache keeps its
// state. What the search finds out stays in sources_cache if the caller passed one, and is dropped
// with the local array otherwise.
QxBivaneDocumentType* QxBivaneDocument::choose_document_type(const SActivity& wanted, VqUserInterface* ui,
                                                             SSourceCachedInformation* sources_cache) {
  SOptions& own_options = get_full_options().options;
  SOptions options(own_options);
  // The document's current activity decides here, not the wanted one. Outside the view mode the
  // set type is cleared, since find_document_type would otherwise return it before looking at the
  // sources.
  if (activity().mode != SActivity::kView) options.document_type = nullptr;
  SSourceCachedInformation own[QX_SOURCE_SLOTS];
  SSourceCachedInformation* records = sources_cache ? sources_cache : own;
  const SDocSourcesCachePointersProxyConst document_cache(this);
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) {
    // A slot without a cached record keeps what the caller's array already held.
    if (const SSourceCachedInformation* cached = document_cache.get_const(i)) records[i] = *cached;
    // The document's own descriptions: the caller's records outlive the
    // copy of the options.
    records[i].description = &own_options.source(i);
  }
  SSourcesCache::PointersProxy proxy(records, QX_SOURCE_SLOTS);
  return options.find_document_type(context(), ui, proxy, get_all_documents_options(), wanted);
}

void QxBivaneDocument::close_source_streams() {
  SSourceCachedInformation* array = get_sources_cache();
  if (!array) return;
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) array[i].close_stream();
}

void QxBivaneDocument::reset_cached_file_types() {
  SSourceCachedInformation* array = get_sources_cache();
  if (!array) return;
  // Unresolved, not "no file type": the latter is a settled result, which automatic_file_type
  // would return as it stands.
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) array[i].resolved_file_type_id = qx_unresolved_file_type();
}

QxBivaneDocument::SSettingsKey QxBivaneDocument::get_settings_key(int32_t slot) {
  SSettingsKey key;
  if (const QxBivaneDocumentType* type = get_document_type()) key.type_key = type->key();
  const SSourceCachedInformation* record = get_source_cache(slot);
  key.file_type_id = record ? record->resolved_file_type_id : qx_unresolved_file_type();
  key.options_set_key = get_options_set_key();
  return key;
}

// Gives two results: the ids in use are returned, and target receives the options of the
// document's type, or stays untouched if the type or the options are absent. An id can occur more
// than once: a source set to X and resolved to X adds X twice.
std::vector<QelGuid> QxBivaneDocument::collect_file_types(SQxBivaneAllDocumentsOptions& target) {
  std::vector<QelGuid> ids;
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) {
    const SSourceCachedInformation* record = get_source_cache(i);
    if (!record || !record->description_url()) continue;
    if (record->description->file_type_id != qx_unresolved_file_type()) ids.push_back(record->description->file_type_id);
    if (names_file_type(record->resolved_file_type_id)) ids.push_back(record->resolved_file_type_id);
  }
  const QxBivaneDocumentType* type = get_document_type();
  const SQxBivaneAllDocumentsOptions* options = get_all_documents_options();
  if (type && options) options->copy_for_document_type(target, type->key());
  return ids;
}

QelGuid QxBivaneDocument::automatic_file_type(int32_t slot, VqUserInterface* ui) {
  const SSourceCachedInformation* cached = get_source_cache(slot);
  SQxBivaneAllDocumentsOptions* options = get_all_documents_options();
  if (!cached || !options) return qx_unresolved_file_type();
  const SSourceDescription& own = get_full_options().options.source(slot);
  // The source leaves the choice to the detection and that has already run, so its cached result
  // is the answer.
  if (own.file_type_id == qx_unresolved_file_type() && cached->resolved_file_type_id != qx_unresolved_file_type())
    return cached->resolved_file_type_id;
  // A type of its own: what the detection would give, worked out on a copy
  // so that the document's record keeps its resolution.
  SSourceCachedInformation record(*cached);
  SSourceDescription automatic(own);
  automatic.file_type_id = qx_unresolved_file_type();
  record.description = &automatic;
  record.resolved_file_type_id = qx_unresolved_file_type();
  const QelSavedError resolved = record.resolve_file_type(context(), ui, options->shared, get_document_type());
  // An error of the detection is not passed on; the caller just sees the unresolved id.
  return qel_is_error(resolved.code()) ? qx_unresolved_file_type() : record.resolved_file_type_id;
}

std::vector<QxBivaneDocument::SNamedFileType> QxBivaneDocument::list_own_file_types() const {
  std::vector<SNamedFileType> types;
  const QxBivaneDocumentType* type = get_document_type();
  const SQxBivaneAllDocumentsOptions* options = get_all_documents_options();
  QxFileTypeList* list = options ? options->shared.file_types.get() : nullptr;
  if (!type || !list) return types;
  for (uint32_t n = 0; n < list->counter(); ++n) {
    QelSerializableSmartPtr<SQxBivaneFileTypesOptions> entry = list->at(n);
    // The id is fetched with the same index as the entry, which is why the pairs are built before
    // sorting.
    if (entry && entry->document_type_id == type->key()) types.push_back({entry->label, list->get_member_guid_by_number(n)});
  }
  // Names that compare equal keep their order in the configuration.
  std::stable_sort(types.begin(), types.end(),
                   [](const SNamedFileType& a, const SNamedFileType& b) { return a.name.compare(b.name, 1) < 0; });
  return types;
}
