#pragma once
// What a comparison document has learnt about each of its sources while
// preparing and reading them: where the content really comes from (the
// description's URL, a local copy of a remote file, or the output of the
// input converters), whether it is a folder, its file type, its MIME type,
// the stream open on it and its metadata at the last read. The record lets
// a document avoid binding, copying, converting and typing a source again,
// tells it when a source changed on disk, and is saved with the document.
//
// A document's four records (slots 0 left, 1 right, 2 ancestor, 3 result)
// form its sources cache, reached through small proxies so that the same
// operations work on a document's own cache, on a temporary array (while a
// saved document is read or a comparison task runs) or on one record.
//
// Records are used by the thread that drives their document or task; the
// counted references they hold are interlocked.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_mime.h"
#include "foundation/text/qel_codecs.h"
#include "vfs/vfs_metadata.h"
#include "vfs/vfs_object_model.h"

class QxApp;
class QxBivaneDocument;
class QxBivaneDocumentType;
class SQxBivaneSharedDocumentsOptions;
class SSourceDescription;
class VqUserInterface;

// The key a source was prepared with: a word and a byte.
struct SQxPreparationKey {
  uint32_t word = 0;
  uint8_t byte = 0;
  bool operator==(const SQxPreparationKey&) const = default;
};

// The file type identifier of a record: all bits set, not resolved yet; all
// bits clear, resolved to no file type.
QelGuid qx_unresolved_file_type() noexcept;
inline QelGuid qx_no_file_type() noexcept { return QelGuid(); }

// Whether the URL designates an in-memory text (the memory file system's
// clipboard and variant objects). A named memory file ("memory://") has a
// stream like any file and is no such text; standard streams are none
// either.
bool qx_url_is_memory_text(IQxDCVFSUrl* url);

class SSourceCachedInformation {
 public:
  // The open mode of the readers: read, open existing, others may read.
  static constexpr uint32_t kReadMode = 545;

  SSourceCachedInformation();
  // Every member but the description; references taken anew.
  SSourceCachedInformation(const SSourceCachedInformation& other);
  SSourceCachedInformation& operator=(const SSourceCachedInformation& other);
  ~SSourceCachedInformation() = default;

  // Takes every member but the description and leaves the other as a new
  // record.
  void move_from(SSourceCachedInformation& other);
  // A new record (the description stays).
  void reset();
  // The stream and both URLs released; the results, the preparation, the
  // conversion flag and the folder check cleared.
  void release_all();
  // The conversion's result, the preparation, the conversion flag and the
  // folder check cleared.
  void clear_conversion();
  void close_stream() { stream = nullptr; }

  // The converted file, else the local copy, else the description's URL.
  IQxDCVFSUrl* get_effective_url() const;
  // The path of the local copy, else of the description's URL, else empty.
  CQELFileName get_local_path() const;
  // The URL of the description, or null.
  IQxDCVFSUrl* description_url() const;

  // Done once (unless the file system had not finished, 1033): no
  // effective URL is no folder; else the effective URL is asked. The stored
  // result and flag are answered.
  [[nodiscard]] QelSavedError check_is_folder(bool& folder, VqUserInterface* ui);
  // False without description URL or when prepared with the key; true with
  // a converted file; else by the folder check (1033 is given back; a file
  // system that cannot tell, 1091, counts as a file).
  [[nodiscard]] QelSavedError needs_preparation(bool& needed, const SQxPreparationKey& key, VqUserInterface* ui);
  // An open stream: its metadata refreshed, the ui's breaker given, back to
  // the start. Otherwise the URL is bound and its metadata refreshed; no
  // item: QEL_ERR_NOT_FOUND "Item $0 missing"; no file: QEL_ERR_WRONG_TYPE;
  // then opened with the mode. A thrown error releases the stream and its
  // code is answered. changed tells whether the metadata changed.
  [[nodiscard]] QelSavedError open_stream(IQxDCVFSUrl* url, VqUserInterface* ui, CQELIODesc::Breaker* breaker,
                                          uint32_t open_mode, bool* changed = nullptr);
  // The item's modification date and size (without item only the deleted
  // mark) replace last_metadata; true when a date or a size both records
  // have differs. just_bound: the item was bound a moment ago, and a local
  // one is not read again (its binding read the file system).
  bool refresh_last_metadata(IQxDCFileSystemItem* item, VqUserInterface* ui = nullptr, bool just_bound = false);
  // With skip: not changed. Without description URL: not changed. Without
  // check: changed. Else a missing item is a change, and an item's date or
  // size that differs from last_metadata is one (which stays as it was).
  [[nodiscard]] QelSavedError has_changed_on_disk(bool check, bool& changed, bool skip, VqUserInterface* ui);
  // Whether the later record tells a change from the earlier one: the file
  // gone, or a modification date or a size both records have that differs.
  static bool metadata_differs(const SQxFileMetaData& earlier, const SQxFileMetaData& later);
  // Whether the recogniser takes the source as its kind: a folder by its
  // name, a file by its open stream, decoded in the description's loading
  // code page. A failure or kind 3 is no.
  bool recognize_content(QelMime::Recognizer& recognizer, bool folder);

  // Nothing when resolved; else the description's file type when it has
  // one, or detect_file_type; then check_file_type.
  [[nodiscard]] QelSavedError resolve_file_type(QxApp* application, VqUserInterface* ui,
                                                SQxBivaneSharedDocumentsOptions& shared,
                                                const QxBivaneDocumentType* type);
  // The first active file type (of any document type, or of a registered
  // one) whose patterns match the effective URL's path and whose content
  // test takes the stream; none is 0. Folders and in-memory texts get none.
  [[nodiscard]] QelSavedError detect_file_type(QxApp* application, VqUserInterface* ui,
                                               SQxBivaneSharedDocumentsOptions& shared,
                                               const QxBivaneDocumentType* type, QelGuid& identifier);
  // Cleared to 0 when it names no file type, or one of another type than
  // the given one.
  static void check_file_type(QelGuid& identifier, SQxBivaneSharedDocumentsOptions& shared,
                              const QxBivaneDocumentType* type);

  // --- members, in order ---
  SSourceDescription* description = nullptr;  // not owned
  QxUrlPtr local_copy_url;
  QelSavedError local_copy_result;
  QxUrlPtr converted_url;
  QelSavedError conversion_result;
  uint32_t prepared = 0;
  SQxPreparationKey preparation_key;
  uint32_t converted = 0;
  QelGuid resolved_file_type_id;
  uint8_t folder_check_done = 0;
  QelSavedError folder_check_result;
  uint8_t is_folder = 0;
  QelDescStr mime_type;
  // Free for the document's own use; copied and moved with the record.
  QelDescStr note;
  QelSmartPtr<IQxDCFileStream> stream;
  SQxFileMetaData last_metadata;
  // Set by a caller that opened the stream and reads it again after the
  // preparation: prepare_sources then leaves it open where what it reads
  // stays the description's (no converter output, no local copy). Not
  // copied with the record.
  bool keep_stream = false;

 private:
  void clear_folder_check();
};

// --- proxies --------------------------------------------------------------------------

// Read-only access to a set of records.
class SSourcesCachePointersProxyConst {
 public:
  virtual const SSourceCachedInformation* get_const(int32_t index) const = 0;
  virtual uint32_t count() const = 0;
  virtual ~SSourcesCachePointersProxyConst() = default;
};

// One record (which may be null) for every index.
class SingleSourceCachedInformationProxyConst final : public SSourcesCachePointersProxyConst {
 public:
  explicit SingleSourceCachedInformationProxyConst(const SSourceCachedInformation* record) : m_record(record) {}
  const SSourceCachedInformation* get_const(int32_t) const override { return m_record; }
  uint32_t count() const override { return m_record ? 1 : 0; }

 private:
  const SSourceCachedInformation* m_record;
};

class SSourcesCachePointersProxy : public SSourcesCachePointersProxyConst {
 public:
  const SSourceCachedInformation* get_const(int32_t index) const override {
    return const_cast<SSourcesCachePointersProxy*>(this)->get(index);
  }
  virtual SSourceCachedInformation* get(int32_t index) = 0;
};

// Why no document type can take a set of records: the first failed
// conversion, else the first failed local copy (a remote file missing,
// refused, or on a server that is not trusted); 0 when none failed.
[[nodiscard]] QelSavedError qx_sources_preparation_failure(const SSourceCachedInformation* records, uint32_t count);

// The cache operations over any proxy.
class SSourcesCache {
 public:
  // An array of records (none: count 0).
  class PointersProxy : public SSourcesCachePointersProxy {
   public:
    PointersProxy(SSourceCachedInformation* array = nullptr, uint32_t count = 0) : m_array(array), m_count(count) {}
    SSourceCachedInformation* get(int32_t index) override;
    uint32_t count() const override { return m_array ? m_count : 0; }
    void set_array(SSourceCachedInformation* array, uint32_t count) {
      m_array = array;
      m_count = count;
    }

   private:
    SSourceCachedInformation* m_array;
    uint32_t m_count;
  };

  // The message of a source that cannot be copied locally.
  static constexpr const char16_t* kNoGetMessage =
      u"This file system does not support get command and is not local, data inaccessible";

  // Copies the sources of non-local file systems into local files: those
  // able to get start their copies, the others get QEL_ERR_NOT_SUPPORTED
  // with kNoGetMessage; then the copies are waited for in slot order. A
  // cancelled wait gives QEL_ERR_CANCELED to it and to every record still
  // waiting, and is the result; other failures stay in the records.
  // selection: one byte per slot (null: all).
  [[nodiscard]] static QelSavedError make_local_copies(SSourcesCachePointersProxy& proxy, VqUserInterface* ui,
                                                       const uint8_t* selection = nullptr);
};

// One record, writable.
class SSingleSourceCachePointerProxy final : public SSourcesCachePointersProxy {
 public:
  explicit SSingleSourceCachePointerProxy(SSourceCachedInformation* record) : m_record(record) {}
  SSourceCachedInformation* get(int32_t) override { return m_record; }
  uint32_t count() const override { return 1; }

 private:
  SSourceCachedInformation* m_record;
};

// A document's four records (null without document).
class QxDocSourcesCachePointersProxyConst final : public SSourcesCachePointersProxyConst {
 public:
  explicit QxDocSourcesCachePointersProxyConst(const QxBivaneDocument* document) : m_document(document) {}
  const SSourceCachedInformation* get_const(int32_t index) const override;
  uint32_t count() const override { return 4; }

 private:
  const QxBivaneDocument* m_document;
};

// An array proxy that may be bound to a document: then count 4 and the
// document's records.
class QxDocSourcesCachePointersProxy final : public SSourcesCache::PointersProxy {
 public:
  using SSourcesCache::PointersProxy::PointersProxy;
  explicit QxDocSourcesCachePointersProxy(QxBivaneDocument* document) : m_document(document) {}
  void bind(QxBivaneDocument* document) { m_document = document; }
  SSourceCachedInformation* get(int32_t index) override;
  uint32_t count() const override { return m_document ? 4 : SSourcesCache::PointersProxy::count(); }

 private:
  QxBivaneDocument* m_document = nullptr;
};
