/*
 * Keeps what has been learnt about each source of a document, so that costly questions to a file
 * system are asked once. A record starts from its description's URL; make_local_copies may add a
 * downloaded copy, and later steps work on the effective URL. Resolving a file type runs through
 * the folder check, the opening of the stream and the matching of the listed types. Outcomes are
 * stored in the record as saved errors, which callers read afterwards. The open stream and its
 * position are shared by these steps, so each reader rewinds before it reads.
 */
#include "documents/doc_sources_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "documents/doc_bivane_document.h"
#include "documents/doc_document_type.h"
#include "documents/doc_status.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "options/filetypes/options_file_types.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/records/options_source_description.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"

namespace {

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

QelDescStr display_of(IQxDCVFSUrl* url) {
  QelDescStr text;
  if (url) url->get_display_string(text);
  return text;
}

CQELFileName path_of(IQxDCVFSUrl* url) {
  CQELFileName path;
  if (url) url->get_path(path);
  return path;
}

// A field counts only when both masks carry it. If one side lacks a date and the sizes are 10 and
// 12, the two differ; if they share no field, they count as equal.
bool both_dated_and_differ(const SQxFileMetaData& a, const SQxFileMetaData& b) {
  constexpr uint32_t date = SQxFileMetaData::kModificationDate;
  constexpr uint32_t size = SQxFileMetaData::kSize;
  if ((a.mask & date) && (b.mask & date) && a.modification_date != b.modification_date) return true;
  return (a.mask & size) && (b.mask & size) && a.size != b.size;
}

// refresh false: what the item holds is known to be fresh (a local item
// bound a moment ago, which read the file system for its record), so only
// what it lacks is read.
SQxFileMetaData current_metadata(IQxDCFileSystemItem* item, VqUserInterface* ui, bool refresh = true) {
  SQxFileMetaData metadata;
  if (!item) {
    // Only the deleted bit is set, so a comparison of date and size finds nothing here;
    // metadata_differs tests the flag itself.
    metadata.deleted = true;
    metadata.mask = SQxFileMetaData::kDeleted;
    return metadata;
  }
  (void)item->get_metadata(metadata, SQxFileMetaData::kModificationDate | SQxFileMetaData::kSize, refresh, ui);
  return metadata;
}

// The cached source as file-type matching sees it: its effective URL, its
// description and the leading bytes of its open stream.
class CachedFileTypeSource final : public IQxFileTypeSource {
 public:
  explicit CachedFileTypeSource(SSourceCachedInformation& record) : m_record(record) {}
  IQxDCVFSUrl* effective_url() override { return m_record.get_effective_url(); }
  SSourceDescription* description() override { return m_record.description; }
  // Read in pieces up to the count or the end of the file: a type may look
  // as far as it likes (a binary signature's end is any 32-bit number),
  // the memory taken is never more than the file has. A failed read leaves
  // no bytes.
  void load_leading_bytes(uint64_t count) override {
    // The bytes held are kept for later types, so a request for no more than that reads nothing.
    if (count <= m_bytes.size() || !m_record.stream) return;
    constexpr uint64_t kPiece = 65536;
    std::vector<uint8_t> bytes;
    if (qel_is_error(m_record.stream->Seek(0, SEEK_SET).code())) return;
    while (bytes.size() < count) {
      const size_t at = bytes.size();
      // A count of 100000 is read as 65536 and then 34464 bytes.
      const uint64_t want = std::min<uint64_t>(kPiece, count - at);
      bytes.resize(at + static_cast<size_t>(want));
      uint64_t read = 0;
      if (qel_is_error(m_record.stream->Read(bytes.data() + at, want, &read).code())) {
        bytes.clear();
        break;
      }
      // The buffer is cut back to what was really read, so a short read leaves no zero bytes that
      // a signature could match.
      bytes.resize(at + static_cast<size_t>(read));
      if (read == 0) break;
    }
    m_bytes = std::move(bytes);
    (void)m_record.stream->Seek(0, SEEK_SET);
  }
  std::span<const uint8_t> leading_bytes() override { return m_bytes; }

 private:
  SSourceCachedInformation& m_record;
  std::vector<uint8_t> m_bytes;
};

bool same_type_key(const SQxBivaneFileTypesOptions& file_type, const QxBivaneDocumentType* type) {
  return file_type.document_type_id.compare(type->key(), 0) == 0;
}

}  // namespace

bool qx_url_is_memory_text(IQxDCVFSUrl* url) {
  const auto* special = dynamic_cast<const QxSpecialFsUrl*>(url);
  // A null URL also ends here, since the cast of null gives null.
  if (!special) return false;
  return special->kind() == QxSpecialKind::kClipboard || special->kind() == QxSpecialKind::kVariant;
}

QelGuid qx_unresolved_file_type() noexcept {
  QelGuid guid;
  // This value marks a record whose type is still open; resolve_file_type does its work only while
  // it stands.
  std::memset(guid.bytes, 0xFF, sizeof guid.bytes);
  return guid;
}

// --- the record -----------------------------------------------------------------------------

SSourceCachedInformation::SSourceCachedInformation() : resolved_file_type_id(qx_unresolved_file_type()) {}

SSourceCachedInformation::SSourceCachedInformation(const SSourceCachedInformation& other) { *this = other; }

// The description and keep_stream are not copied: the target keeps its own. Both records then
// share one stream and its position. A new field of the record has to be added here, or copying,
// moving and resetting will all miss it.
SSourceCachedInformation& SSourceCachedInformation::operator=(const SSourceCachedInformation& other) {
  if (this == &other) return *this;
  local_copy_url = other.local_copy_url;
  local_copy_result = other.local_copy_result;
  converted_url = other.converted_url;
  conversion_result = other.conversion_result;
  prepared = other.prepared;
  preparation_key = other.preparation_key;
  converted = other.converted;
  resolved_file_type_id = other.resolved_file_type_id;
  folder_check_done = other.folder_check_done;
  folder_check_result = other.folder_check_result;
  is_folder = other.is_folder;
  mime_type = other.mime_type;
  note = other.note;
  stream = other.stream;
  last_metadata = other.last_metadata;
  return *this;
}

void SSourceCachedInformation::move_from(SSourceCachedInformation& other) {
  // Without this test the reset below would empty the very record that was to be kept.
  if (this == &other) return;
  *this = other;
  other.reset();
}

void SSourceCachedInformation::reset() {
  *this = SSourceCachedInformation();
  // The assignment above does not carry this flag, so it is cleared by hand. The description
  // survives a reset for the same reason.
  keep_stream = false;
}

void SSourceCachedInformation::clear_folder_check() {
  // With the done flag at 0 the next check_is_folder asks the file system again.
  folder_check_done = 0;
  folder_check_result = QelSavedError();
  is_folder = 0;
}

// Resolved type, MIME type, note and last metadata stay, so a later opening can still tell whether
// the source changed meanwhile.
void SSourceCachedInformation::release_all() {
  stream = nullptr;
  local_copy_url = nullptr;
  converted_url = nullptr;
  local_copy_result = QelSavedError();
  conversion_result = QelSavedError();
  prepared = 0;
  preparation_key = SQxPreparationKey();
  converted = 0;
  clear_folder_check();
}

// Forgets the outcome of a conversion but keeps the URLs and the stream. With prepared at 0 the
// old key no longer counts in needs_preparation, so it need not be cleared.
void SSourceCachedInformation::clear_conversion() {
  conversion_result = QelSavedError();
  prepared = 0;
  converted = 0;
  clear_folder_check();
}

IQxDCVFSUrl* SSourceCachedInformation::description_url() const {
  return description ? description->url.get() : nullptr;
}

IQxDCVFSUrl* SSourceCachedInformation::get_effective_url() const {
  return qx_effective_source_url(converted_url.get(), local_copy_url.get(), description_url());
}

CQELFileName SSourceCachedInformation::get_local_path() const {
  // A converted copy is passed over here, unlike in get_effective_url: the path is that of the
  // downloaded copy or of the source itself.
  if (local_copy_url) return path_of(local_copy_url.get());
  if (IQxDCVFSUrl* url = description_url()) return path_of(url);
  return CQELFileName();
}

QelSavedError SSourceCachedInformation::check_is_folder(bool& folder, VqUserInterface* ui) {
  if (!folder_check_done) {
    IQxDCVFSUrl* url = get_effective_url();
    // A record without a URL is settled as "no folder" with success, so callers need no test of
    // their own.
    if (!url) {
      is_folder = 0;
      folder_check_result = ok();
      folder_check_done = 1;
    } else {
      bool answer = false;
      folder_check_result = QelSavedError(url->is_folder(answer, ui, false));
      is_folder = answer ? 1 : 0;
      // A missing user interface is no final answer: the check stays open, and a later call that
      // brings one asks again. Other errors are kept and repeated until clear_folder_check.
      folder_check_done = folder_check_result.code() != QEL_ERR_NO_USER_INTERFACE;
    }
  }
  folder = is_folder != 0;
  return folder_check_result;
}

QelSavedError SSourceCachedInformation::needs_preparation(bool& needed, const SQxPreparationKey& key,
                                                          VqUserInterface* ui) {
  needed = false;
  if (!description_url()) return ok();
  // A preparation counts only for the key it was made with; a different key falls through to the
  // tests below.
  if (prepared && preparation_key == key) return ok();
  // A source that was converted before is no folder to be asked about, so a stale key is enough to
  // prepare it again.
  if (converted_url) {
    needed = true;
    return ok();
  }
  bool folder = false;
  const QelSavedError checked = check_is_folder(folder, ui);
  if (checked.code() == QEL_ERR_NO_USER_INTERFACE) return checked;
  // A source whose file system knows no folder test is prepared like a file. A folder, or a source
  // whose check failed otherwise, such as one not found, needs none, and the failure stays in
  // folder_check_result.
  needed = checked.code() == QEL_ERR_NOT_SUPPORTED || (checked.code() == QEL_OK && !folder);
  return ok();
}

bool SSourceCachedInformation::refresh_last_metadata(IQxDCFileSystemItem* item, VqUserInterface* ui,
                                                     bool just_bound) {
  // A local item's binding stats its path: its record is the file's state now.
  const bool fresh_record = just_bound && dynamic_cast<IQxFileSystemDCFileSystemItem*>(item) != nullptr;
  const SQxFileMetaData fresh = current_metadata(item, ui, !fresh_record);
  // The comparison must come before the assignment below, which overwrites the earlier state.
  const bool changed = both_dated_and_differ(last_metadata, fresh);
  last_metadata = fresh;
  return changed;
}

// Leaves the record with a stream at its start, or with none on failure. An open stream is reused,
// and then url and open_mode have no effect; otherwise the URL is bound and its file opened.
// Exceptions thrown inside become the returned status.
QelSavedError SSourceCachedInformation::open_stream(IQxDCVFSUrl* url, VqUserInterface* ui,
                                                    CQELIODesc::Breaker* breaker, uint32_t open_mode,
                                                    bool* changed) {
  bool differs = false;
  const QelSavedError opened = qx_document_status([&] {
    if (stream) {
      // The reused stream may still carry the breaker of an earlier call, so it gets the present
      // one, or the user interface in its place.
      QelSmartPtr<IQxDCFileSystemItem> item;
      stream->get_item(item);
      differs = refresh_last_metadata(item.get(), ui);
      (void)stream->set_breaker(breaker ? breaker : ui);
      const QelError rewound = stream->Seek(0, SEEK_SET);
      if (qel_is_error(rewound.code())) throw rewound;
    } else {
      if (!url) QelError::raise(QEL_ERR_INVALID_PARAMETER);
      QelSmartPtr<IQxDCFileSystemItem> item = url->bind();
      // The metadata is taken before the test for a missing item, so that a vanished source is
      // recorded as deleted.
      differs = refresh_last_metadata(item.get(), ui, true);
      if (!item) throw QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"Item $0 missing"), display_of(url));
      IQxDCFile* file = item->get_file();
      if (!file) QelError::raise(QEL_ERR_WRONG_TYPE);
      QelSmartPtr<IQxDCFileStream> opened_stream;
      (void)file->open(opened_stream, open_mode, ui, nullptr);
      // The stream pointer, not the result of open, decides whether the opening worked.
      if (!opened_stream) throw QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"Item $0 missing"), display_of(url));
      stream = opened_stream;
      if (breaker) (void)stream->set_breaker(breaker);
    }
  });
  // A stream that could not be rewound is dropped too, so the next call binds the URL afresh.
  if (opened.code() != QEL_OK) stream = nullptr;
  // Written on failure as well, so a caller can learn of the change even when the opening failed.
  if (changed) *changed = differs;
  return opened;
}

bool SSourceCachedInformation::metadata_differs(const SQxFileMetaData& earlier, const SQxFileMetaData& later) {
  // The order of the arguments matters: only a deletion in the later state counts as a change.
  return ((later.mask & SQxFileMetaData::kDeleted) && later.deleted) || both_dated_and_differ(earlier, later);
}

QelSavedError SSourceCachedInformation::has_changed_on_disk(bool check, bool& changed, bool skip,
                                                            VqUserInterface* ui) {
  changed = false;
  if (skip) return ok();
  IQxDCVFSUrl* url = description_url();
  if (!url) return ok();
  // Without a check the source is taken as changed and the file system is not asked.
  if (!check) {
    changed = true;
    return ok();
  }
  QelSmartPtr<IQxDCFileSystemItem> item;
  const QelSavedError bound = qx_document_status([&] { item = url->bind(); });
  // A source that cannot be bound counts as changed, and the error is passed on; one that is
  // simply gone is changed with success.
  if (bound.code() != QEL_OK) {
    changed = true;
    return bound;
  }
  if (!item) {
    changed = true;
    return ok();
  }
  const SQxFileMetaData now = current_metadata(item.get(), ui);
  // last_metadata is left as it is, so the change is reported again until open_stream records the
  // new state.
  changed = metadata_differs(last_metadata, now);
  return ok();
}

bool SSourceCachedInformation::recognize_content(QelMime::Recognizer& recognizer, bool folder) {
  QelMime::SRecognitionContext context;
  if (description) context.encoding = description->loading().encoding;
  // The name comes from the effective URL, so a converted or downloaded copy can be judged by its
  // own name.
  context.name = path_of(get_effective_url());
  context.kind = folder ? 1 : 0;
  int32_t certainty = QelMime::kNotRecognized;
  QelDescStr type;
  try {
    int32_t code = 0;
    if (folder) {
      // A folder has no bytes, so the recognizer gets an empty iterator and must judge by name and
      // kind.
      code = recognizer.recognize_content(QelByteStreamIter(), context, certainty, type);
    } else {
      // The stream is not opened here: a file is recognized only after open_stream has succeeded.
      if (!stream) return false;
      if (qel_is_error(stream->Seek(0, SEEK_SET).code())) return false;
      QelByteStream bytes(stream.get(), false);
      code = recognizer.recognize_content(bytes.begin(), context, certainty, type);
      (void)stream->Seek(0, SEEK_SET);
    }
    return !qel_is_error(code) && certainty != QelMime::kNotRecognized;
  } catch (const QelError&) {  // content that cannot be read is no recognised type, not an error
    return false;
  }
}

QelSavedError SSourceCachedInformation::resolve_file_type(QxApp* application, VqUserInterface* ui,
                                                          SQxBivaneSharedDocumentsOptions& shared,
                                                          const QxBivaneDocumentType* type) {
  if (resolved_file_type_id != qx_unresolved_file_type()) return ok();
  QelGuid identifier;
  // A type set in the description goes before detection, and no content is read for it.
  if (description && description->file_type_id != qx_unresolved_file_type()) {
    identifier = description->file_type_id;
  } else {
    const QelSavedError detected = detect_file_type(application, ui, shared, type, identifier);
    // After a failed detection the record stays unresolved, so the next call tries again.
    if (qel_is_error(detected.code())) return detected;
  }
  // A type from the description may have been removed from the options or belong to another
  // document type; it then becomes no file type.
  check_file_type(identifier, shared, type);
  resolved_file_type_id = identifier;
  return ok();
}

QelSavedError SSourceCachedInformation::detect_file_type(QxApp* /*application*/, VqUserInterface* ui,
                                                         SQxBivaneSharedDocumentsOptions& shared,
                                                         const QxBivaneDocumentType* type, QelGuid& identifier) {
  // Set first, so that a folder, a missing list or a search without a match all end with a valid
  // answer.
  identifier = qx_no_file_type();
  IQxDCVFSUrl* url = get_effective_url();
  QxFileTypeList* list = shared.file_types.get();
  if (url && list) {
    bool folder = false;
    const QelSavedError checked = check_is_folder(folder, ui);
    // No folder test (HTTP): a file to fetch.
    if (qel_is_error(checked.code()) && checked.code() != QEL_ERR_NOT_FOUND &&
        checked.code() != QEL_ERR_NOT_SUPPORTED)
      return checked;
    if (!folder && !qx_url_is_memory_text(url)) {
      CachedFileTypeSource source(*this);
      uint64_t loaded = 0;
      // The order of the list decides: the first active entry that matches wins, and later ones
      // are not looked at.
      for (uint32_t n = 0; n < list->counter(); ++n) {
        QelSerializableSmartPtr<SQxBivaneFileTypesOptions> entry = list->at(n);
        if (!entry || !entry->active) continue;
        // Any document type, or one of those registered.
        if (!entry->document_type_id.is_empty() &&
            !(entry->document_type && QxBivaneDocumentType::find_by_key(entry->document_type_id)))
          continue;
        if (SQxBivaneSpecificFileTypeOptions* specific = entry->specific_options()) {
          // Content is touched only for entries that ask for it. With needs of 0, 16 and 8 bytes,
          // the first entry opens nothing, the second loads 16 bytes, and the third reuses them.
          const uint64_t needed = specific->content_bytes_needed();
          if (needed != 0) {
            const QelSavedError opened = open_stream(url, ui, ui, kReadMode);
            if (qel_is_error(opened.code())) return opened;
            if (needed > loaded) {
              source.load_leading_bytes(needed);
              loaded = needed;
            }
          }
        }
        bool matches = false;
        const QelSavedError matched = qx_document_status([&] { matches = entry->matches_source(source); });
        // An error while matching ends the detection instead of moving on to the next entry, which
        // could give the source a wrong type.
        if (matched.code() != QEL_OK) return matched;
        if (!matches) continue;
        identifier = list->get_member_guid_by_number(n);
        break;
      }
    }
  }
  check_file_type(identifier, shared, type);
  return ok();
}

void SSourceCachedInformation::check_file_type(QelGuid& identifier, SQxBivaneSharedDocumentsOptions& shared,
                                               const QxBivaneDocumentType* type) {
  if (identifier == qx_no_file_type()) return;
  QxFileTypeList* list = shared.file_types.get();
  QxConfig::ObjectRef found = list ? list->find_member_by_guid(identifier) : QxConfig::ObjectRef();
  auto* file_type = dynamic_cast<SQxBivaneFileTypesOptions*>(found.get());
  // Without a document type, any entry that still exists is accepted.
  if (!file_type || (type && !same_type_key(*file_type, type))) identifier = qx_no_file_type();
}

// --- proxies --------------------------------------------------------------------------------

SSourceCachedInformation* SSourcesCache::PointersProxy::get(int32_t index) {
  // The negative test comes before the cast, which would turn -1 into 4294967295.
  if (!m_array || index < 0 || static_cast<uint32_t>(index) >= m_count) return nullptr;
  return &m_array[index];
}

const SSourceCachedInformation* QxDocSourcesCachePointersProxyConst::get_const(int32_t index) const {
  // The document's getter is not const, hence the cast; the caller still gets the record as const.
  return m_document ? const_cast<QxBivaneDocument*>(m_document)->get_source_cache(index) : nullptr;
}

SSourceCachedInformation* QxDocSourcesCachePointersProxy::get(int32_t index) {
  // With a document the base array is not consulted, even when the document answers null.
  if (m_document) return m_document->get_source_cache(index);
  return SSourcesCache::PointersProxy::get(index);
}

// --- local copies ------------------------------------------------------------------------------

QelSavedError qx_sources_preparation_failure(const SSourceCachedInformation* records, uint32_t count) {
  // Conversion failures of all slots come before any copy failure: if the copy of slot 0 and the
  // conversion of slot 1 failed, the error of slot 1 is returned.
  for (uint32_t slot = 0; slot < count; ++slot)
    if (qel_is_error(records[slot].conversion_result.code())) return records[slot].conversion_result;
  for (uint32_t slot = 0; slot < count; ++slot)
    if (qel_is_error(records[slot].local_copy_result.code())) return records[slot].local_copy_result;
  return ok();
}

namespace {

// A download nobody waits for any more is asked to stop; the file it writes
// into stays owned until it has ended, then goes, so that a download
// finishing after a cancelled wait leaves no copy behind.
void abandon(const QelSmartPtr<QelRunnable>& download, const QxUrlPtr& copy) {
  if (!download || download->is_ended()) return;
  download->request_stop();
  keep_until_transfer_ends(download, copy);
}

}  // namespace

// Works in three passes: start every needed download, wait for them in order, then clear up after
// the failed ones. Starting all before waiting lets the transfers overlap.
QelSavedError SSourcesCache::make_local_copies(SSourcesCachePointersProxy& proxy, VqUserInterface* ui,
                                               const uint8_t* selection) {
  struct Pending {
    SSourceCachedInformation* record;
    QelSmartPtr<QelRunnable> runnable;
  };
  std::vector<Pending> pending;
  const uint32_t count = proxy.count();
  for (uint32_t slot = 0; slot < count; ++slot) {
    if (selection && !selection[slot]) continue;
    SSourceCachedInformation* record = proxy.get(static_cast<int32_t>(slot));
    // A record that already has a copy is skipped, so a repeated call downloads only what is still
    // lacking.
    if (!record || record->local_copy_url) continue;
    IQxDCVFSUrl* url = record->description_url();
    if (!url) continue;
    const uint32_t capabilities = url->get_capabilities();
    if (capabilities & QxCapability::kLocalNames) continue;  // a local file system
    if (!(capabilities & QxCapability::kGetPut)) {
      // The failure stays with this record and the other slots go on;
      // qx_sources_preparation_failure finds it later.
      record->local_copy_result = QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QelDescStr(kNoGetMessage)));
      continue;
    }
    // An open stream that can name a local URL already has a copy, which saves the download.
    if (record->stream) {
      QxUrlPtr local;
      record->stream->get_url(local);
      if (local) {
        record->local_copy_url = local;
        record->local_copy_result = ok();
        continue;
      }
    }
    record->local_copy_result = qx_document_status([&]() -> QelSavedError {
      // The temporary name keeps the source's extension, because recognition by name sees the
      // copy's path.
      record->local_copy_url = make_temporary_url(false, path_of(url).get_full_extension(true));
      if (!record->local_copy_url) QelError::raise(QEL_ERR_NOT_SUPPORTED);
      QelSmartPtr<IQxDCFileSystem> file_system;
      url->get_file_system(file_system);
      if (!file_system) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"URL with no file system associated in bind"));
      Pending job{record, QelSmartPtr<QelRunnable>()};
      QelSavedError started(file_system->get(url, path_of(record->local_copy_url.get()).get_path(), ui, job.runnable));
      // A get that failed may still have handed out a runnable, so it is abandoned too. Success
      // without a runnable leaves nothing to wait for.
      if (qel_is_error(started.code()))
        abandon(job.runnable, record->local_copy_url);
      else if (job.runnable)
        pending.push_back(std::move(job));
      return started;
    });
    // A copy that did not start is no content to read.
    if (qel_is_error(record->local_copy_result.code())) record->local_copy_url = nullptr;
  }
  bool cancelled = false;
  for (Pending& job : pending) {
    // If the second of three waits is cancelled, the first keeps its result and the third is
    // marked cancelled without a wait.
    if (cancelled) {
      job.record->local_copy_result = qx_code_result(QEL_ERR_CANCELED);
      continue;
    }
    job.record->local_copy_result = QelSavedError(wait_for_runnable(job.runnable, ui, -1));
    cancelled = job.record->local_copy_result.code() == QEL_ERR_CANCELED;
  }
  // A failed or cancelled copy leaves no local copy to be read instead of
  // the source.
  for (Pending& job : pending) {
    if (!qel_is_error(job.record->local_copy_result.code())) continue;
    // This must come before the URL is cleared, because the transfer needs it to keep the file
    // owned until it ends.
    abandon(job.runnable, job.record->local_copy_url);
    job.record->local_copy_url = nullptr;
  }
  // Only a cancellation is returned; other failures have to be read from the records.
  return cancelled ? qx_code_result(QEL_ERR_CANCELED) : ok();
}
