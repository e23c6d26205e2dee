#pragma once
// The object model of the virtual file system: the interfaces that every
// file-system plug-in implements, in the order of their virtual operations
// (that order is part of the contract with the plug-ins), and the shared
// constants.
//
// A URL (IQxDCVFSUrl) names an object and knows its file system
// (IQxDCFileSystem), which binds the URL to an item (IQxDCFileSystemItem):
// a file (IQxDCFile), a folder (IQxDCFolder) or both. A file opens byte
// streams (IQxDCFileStream); a folder yields listings (IQxDCFolderContents)
// of metadata records. Plug-ins (IQxDCFileSystemPlugin) make the file
// systems.
//
// Results: an operation that can fail returns a QelError (its description
// is the thread's last one); one that returns an object throws QelError
// instead. An operation a file system does not offer answers (or throws)
// QEL_ERR_NOT_SUPPORTED with no description.
//
// Counting: plug-ins, file systems, items, listings and streams derive from
// IQxDCUnknown (an atomic count from 0; release deletes at 0), held through
// QelSmartPtr; URLs are script objects with their own count, held through
// QelSerializableSmartPtr. Counts may change on any thread.
//
// Long operations hand back a runnable through an out holder (empty: the
// work is done); wait_for_runnable is the rule every synchronous wrapper
// waits by.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <wx/object.h>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/core/qel_storage.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_io_desc.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs/vfs_metadata.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class wxWindow;
class QelInterpreterInstance;
class QelScriptableObject;
struct SVqUserSettings;
class IQxDCVFSUrl;
class IQxDCFileSystem;
class IQxDCFileSystemItem;
class IQxDCFileSystemPlugin;
class IQxDCFileStream;
class IQxDCFolderContents;
class IQxDCFile;
class IQxDCFolder;

using QxUrlPtr = QelSerializableSmartPtr<IQxDCVFSUrl>;

// --- Constants ------------------------------------------------------------------

// Open modes of create_file, create_folder and IQxDCFile::open: the bits of
// the foundation's file open. Of several disposition bits the first of 32,
// 64, 16, 8, 128 applies.
namespace QxOpenMode {
inline constexpr uint32_t kRead = 1;
inline constexpr uint32_t kWrite = 2;
inline constexpr uint32_t kReadWrite = 3;
inline constexpr uint32_t kAppend = 4;
inline constexpr uint32_t kCreateAlways = 8;
inline constexpr uint32_t kCreateNew = 16;
inline constexpr uint32_t kOpenExisting = 32;
inline constexpr uint32_t kOpenAlways = 64;
inline constexpr uint32_t kTruncateExisting = 128;
inline constexpr uint32_t kTemporary = 256;
inline constexpr uint32_t kShareRead = 512;
inline constexpr uint32_t kShareWrite = 1024;
inline constexpr uint32_t kShareAll = 1536;
inline constexpr uint32_t kShareNone = 0;
// A plain Close deletes a file that this open created; the committing close
// keeps it.
inline constexpr uint32_t kAutoAbort = 2048;
// A working file the program reads back and removes itself: written in
// place and never synced (QelOpenMode::scratch).
inline constexpr uint32_t kScratch = 0x40000000u;
// The bits that may create (8, 16, 64) and those that may open (32, 64).
inline constexpr uint32_t kCreationMask = 0x58;
inline constexpr uint32_t kOpeningMask = 0x60;
}  // namespace QxOpenMode

static_assert(QxOpenMode::kRead == QelOpenMode::read && QxOpenMode::kWrite == QelOpenMode::write &&
              QxOpenMode::kAppend == QelOpenMode::append && QxOpenMode::kCreateAlways == QelOpenMode::create_always &&
              QxOpenMode::kCreateNew == QelOpenMode::create_new &&
              QxOpenMode::kOpenExisting == QelOpenMode::open_existing &&
              QxOpenMode::kOpenAlways == QelOpenMode::open_always &&
              QxOpenMode::kTruncateExisting == QelOpenMode::truncate_existing &&
              QxOpenMode::kTemporary == QelOpenMode::temporary && QxOpenMode::kShareRead == QelOpenMode::share_read &&
              QxOpenMode::kShareWrite == QelOpenMode::share_write &&
              QxOpenMode::kAutoAbort == QelOpenMode::remove_if_created && QxOpenMode::kScratch == QelOpenMode::scratch);

// Attribute bits: the access-rights word of the metadata record.
namespace QxFileAttr {
inline constexpr uint32_t kFileAttrReadWrite = 0x2000000;  // the item may be written
inline constexpr uint32_t kFileAttrHidden = 0x2;
inline constexpr uint32_t kFileAttrSystem = 0x4;
inline constexpr uint32_t kFileAttrDirectory = 0x10;
inline constexpr uint32_t kFileAttrArchive = 0x20;
inline constexpr uint32_t kFileAttrNormal = 0x80;  // a file, not a folder
inline constexpr uint32_t kFileAttrTemporary = 0x100;
inline constexpr uint32_t kFileAttrCompressed = 0x800;
inline constexpr uint32_t kFileAttrOffline = 0x1000;
inline constexpr uint32_t kFileAttrEncrypted = 0x4000;
inline constexpr uint32_t kFileAttrSymLink = 0x40000000;  // remove does not descend into such a folder
// The twelve Unix mode bits are stored multiplied by this (bits 18 to 29).
inline constexpr uint32_t kFileAttrUnixModesMultiplier = 0x40000;
}  // namespace QxFileAttr

// Capability bits of IQxDCFileSystem::get_capabilities and
// IQxDCVFSUrl::get_capabilities.
namespace QxCapability {
inline constexpr uint32_t kWriteFiles = 0x1;    // files can be written
inline constexpr uint32_t kWriteFolders = 0x2;  // further writes (folders); goes with 0x1 for read-only URLs
inline constexpr uint32_t kLocalKind = 0x80;    // declared by the local and some memory objects
inline constexpr uint32_t kBinaryCopy = 0x200;  // a document copy of a result may be binary
inline constexpr uint32_t kGetPut = 0x400;      // whole-file get and put through a local copy
// Item paths are local file names: such URLs compare by the platform's
// file-name rule (case-sensitive here).
inline constexpr uint32_t kLocalNames = 0x800;
inline constexpr uint32_t kListFolders = 0x2000;
inline constexpr uint32_t kIgnoresCase = 0x4000;  // source control: the key text is partly lower-cased
inline constexpr uint32_t kReadOnlyMask = kWriteFiles | kWriteFolders;

inline constexpr uint32_t kLocalFileSystem = 0x2A83;
inline constexpr uint32_t kMemoryFileSystem = 0x401;
inline constexpr uint32_t kWebFileSystem = 0x2403;
inline constexpr uint32_t kWebFileSystemTransferOnly = 0x400;
}  // namespace QxCapability

// URL flags: the word at the head of every URL's state.
namespace QxUrlFlag {
inline constexpr uint32_t kAutoDelete = 0x1;  // the object goes with the URL; never read back from XML
inline constexpr uint32_t kNoMru = 0x2;       // never in most-recently-used lists
inline constexpr uint32_t kReadOnly = 0x4;    // writing refused: capabilities lose 0x1 and 0x2
inline constexpr uint32_t kAll = 0x7;
}  // namespace QxUrlFlag

// The URL creation record given to make_url and to the URL base: flags and
// the URLs whose lifetime is tied to the new one.
struct SQxUrlCreation {
  uint32_t flags = 0;
  CQELList<QxUrlPtr> attached;
};

// One entry of a plug-in's browse menu: kind 0 picks a file, 1 a folder.
struct SQxBrowseMenuEntry {
  QelDescStr label;
  QelDescStr icon;
  int32_t kind = 0;
};

// --- The wait rule ----------------------------------------------------------------

// The result of a runnable handed back by a long operation: 0 for an empty
// holder; else the runnable is waited for through the user interface's
// breaker (timeout_ms -1: no limit) and gives its result. A failed wait
// gives QEL_ERR_NO_USER_INTERFACE without a user interface (a runnable that
// has not ended is not waited for without one), QEL_ERR_CANCELED when the
// breaker says the work must stop, QEL_ERR_TIMEOUT otherwise.
[[nodiscard]] QelError wait_for_runnable(const QelSmartPtr<QelRunnable>& runnable, VqUserInterface* ui,
                                         int32_t timeout_ms);

// --- IQxDCUnknown -------------------------------------------------------------------

// The counted root of plug-ins, file systems, items, listings and streams:
// an atomic count from 0; the release that brings it to 0 deletes.
class IQxDCUnknown : public wxObject {
 public:
  IQxDCUnknown() = default;
  IQxDCUnknown(const IQxDCUnknown&) = delete;
  IQxDCUnknown& operator=(const IQxDCUnknown&) = delete;
  ~IQxDCUnknown() override;

  virtual void add_reference();
  virtual void release();
  int32_t ref_count() const noexcept { return m_count.load(); }

 private:
  Qel::RefCount<Qel::RefForm::atomic, 0> m_count;

  wxDECLARE_ABSTRACT_CLASS(IQxDCUnknown);
};

// --- Plug-ins -----------------------------------------------------------------------

class IQxDCFileSystemPlugin : public IQxDCUnknown {
 public:
  // The plug-in that takes every text no other takes (the local one).
  virtual bool is_fallback();
  // True when the plug-in recognises the text; the URL is made when out is
  // given. reserved is passed as 0 and ignored; fields (may be null) carries
  // URL fields from a script.
  virtual bool make_url(const QelDescStr& text, const SQxUrlCreation& creation, int32_t& reserved, QxUrlPtr* out,
                        QelScriptableObject* fields) = 0;
  // True when the plug-in rewrote the URL through its mappings.
  virtual bool translate_mapped_url(IQxDCVFSUrl* url, const QelDescStr& text, QxUrlPtr& out);
  // Appends the plug-in's browse entries for the wanted kinds (files,
  // folders).
  virtual void append_browse_menu_items(const std::pair<bool, bool>& kinds,
                                        CQELList<SQxBrowseMenuEntry>& entries) = 0;
  // The user's choice made into a URL by make_url; empty when cancelled.
  virtual QxUrlPtr browse(wxWindow* parent, IQxDCVFSUrl* current, IQxDCVFSUrl* default_folder, bool choose_folder,
                          bool for_saving, const QelDescStr& wildcard, int32_t& filter_index) = 0;
  // The plug-in's options panel provider; none by default.
  virtual void create_panel_provider(QelSmartPtr<IQxDCUnknown>& out);
  virtual void load_settings(IQxConfigurationObject* source);
  virtual void save_settings(IQxConfigurationObject* target, int32_t mode);
  // Looks for the plug-in's tools and fills the plug-in settings with what
  // it finds; dialogs and reports go through ui (may be null). False here.
  virtual bool auto_detect(IQxConfigurationObject* plugin_settings, VqUserInterface* ui);
  // "curl" for the web plug-in, "cliscc" for source control; empty here.
  virtual void get_plugin_id(QelDescStr& out);
  // Drops caches and connections.
  virtual void shutdown();
  virtual void stop_worker();

  wxDECLARE_ABSTRACT_CLASS(IQxDCFileSystemPlugin);
};

// --- File systems ----------------------------------------------------------------------

class IQxDCFileSystem : public IQxDCUnknown {
 public:
  // The watcher's queue of metadata events (the listing cache's).
  class MetadataEventQueue;

  // The handle by which a watch lasts: an atomic count from 0; the release
  // that brings it to 0 deletes it.
  class KeepAlive {
   public:
    KeepAlive() = default;
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

    virtual void add_reference();
    virtual void release();
    // Ends the watch.
    virtual void unregister() = 0;
    virtual ~KeepAlive();

    int32_t reference_count() const noexcept { return m_count.load(); }

   private:
    Qel::RefCount<Qel::RefForm::atomic, 0> m_count;
  };

  // 1: an existing target may be overwritten by rename.
  static constexpr uint32_t kRenameOverwrite = 1;

  // The URL of the relative text ("/" separated, ".." allowed) from base.
  [[nodiscard]] virtual QelError get_relative_url(IQxDCVFSUrl* base, const QelDescStr& relative, QxUrlPtr& out) = 0;
  // The nearest URL, from the URL itself (include_self) or its parent up,
  // whose item exists and is not marked deleted. A root whose item is
  // missing or deleted gives QEL_ERR_NOT_FOUND, one that cannot be bound
  // its binding error; any other failure of get_parent ends the search
  // with it.
  [[nodiscard]] virtual QelError find_existing_ancestor(IQxDCVFSUrl* url, QxUrlPtr& out, bool include_self);
  // The item the URL designates (null when there is none); a URL of another
  // file system throws QEL_ERR_INCONSISTENT.
  virtual QelSmartPtr<IQxDCFileSystemItem> bind_url(IQxDCVFSUrl* url) = 0;
  // The item of a URL its parent's listing described (listed: that entry's
  // record). A file system whose listing reads what binding would read may
  // make the item from the record without examining the path again; the
  // item's own reading then shows a change since. By default bind_url.
  virtual QelSmartPtr<IQxDCFileSystemItem> bind_listed_url(IQxDCVFSUrl* url, const SQxFileMetaData& listed) {
    (void)listed;
    return bind_url(url);
  }
  // A new file opened for writing into *stream (when given); reserved is
  // ignored by the local file system.
  virtual QelSmartPtr<IQxDCFileSystemItem> create_file(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t reserved,
                                                        VqUserInterface* ui, QelSmartPtr<IQxDCFileStream>* stream,
                                                        IQxDCVFSUrl* attribute_template) = 0;
  // By default the next create_folder, whose item is dropped: the runnable
  // holder is left as it was.
  virtual void create_folder(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t create_parents, VqUserInterface* ui,
                             QelSmartPtr<QelRunnable>& runnable);
  // A folder; with create_parents missing parent folders are created first.
  virtual QelSmartPtr<IQxDCFileSystemItem> create_folder(IQxDCVFSUrl* url, uint32_t open_mode,
                                                          uint32_t create_parents, VqUserInterface* ui) = 0;
  // rename, then the wait rule with ui and no time-out.
  [[nodiscard]] virtual QelError rename_and_wait(IQxDCVFSUrl* source, IQxDCVFSUrl* target, uint32_t flags,
                                                 VqUserInterface* ui);
  [[nodiscard]] virtual QelError rename(IQxDCVFSUrl* source, IQxDCVFSUrl* target, uint32_t flags,
                                        VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable);
  // copy, then the wait rule.
  [[nodiscard]] virtual QelError copy_and_wait(IQxDCVFSUrl* source, IQxDCVFSUrl* target, VqUserInterface* ui);
  [[nodiscard]] virtual QelError copy(IQxDCVFSUrl* source, IQxDCVFSUrl* target, VqUserInterface* ui,
                                      QelSmartPtr<QelRunnable>& runnable);
  // Kept for the order of the slots: QEL_ERR_NOT_SUPPORTED in every file system.
  [[nodiscard]] virtual QelError reserved_1(void* a, void* b, void* c);
  [[nodiscard]] virtual QelError reserved_2(void* a, void* b, void* c);
  // Copies the object to a local file.
  [[nodiscard]] virtual QelError get(IQxDCVFSUrl* remote, const QelDescStr& local_file, VqUserInterface* ui,
                                     QelSmartPtr<QelRunnable>& runnable);
  // Copies a local file to the object.
  [[nodiscard]] virtual QelError put(const QelDescStr& local_file, IQxDCVFSUrl* remote, VqUserInterface* ui,
                                     QelSmartPtr<QelRunnable>& runnable);
  // Forgets connection state, so that the next access reconnects.
  virtual void reset_connection();
  virtual void get_plugin(QelSmartPtr<IQxDCFileSystemPlugin>& out) = 0;
  virtual uint32_t get_capabilities() = 0;
  // Defined by source-control file systems; 0 here.
  virtual uint32_t get_scc_capabilities();
  // The attribute bits that set_attributes can change.
  [[nodiscard]] virtual QelError get_settable_attributes(IQxDCVFSUrl* url, uint32_t& out) = 0;
  // 0: no limit.
  virtual int32_t get_max_connections();
  // Metadata changes go to the sink while the handle is held; the cookie
  // comes back in each event.
  [[nodiscard]] virtual QelError watch_item(IQxDCVFSUrl* url, MetadataEventQueue* sink, bool folder_itself,
                                            QelRefPtr<KeepAlive>& handle, uint32_t cookie);
  // Stores the record as the entry of its name in the folder's cached
  // listing (merged into a cached entry when asked) and tells the
  // watchers; add_record and known_empty_folder go to the cache's folder
  // update (QxFSCache::update_folder). Nothing here.
  virtual void update_cached_metadata(IQxDCVFSUrl* folder, bool merge, const SQxFileMetaData& record,
                                      bool add_record, bool known_empty_folder);
  // Runs a source-control action.
  [[nodiscard]] virtual QelError scc_do(IQxDCVFSUrl* url, int32_t action, const QelDescStr& argument,
                                        VqUserInterface* ui, void* further, QelSmartPtr<QelRunnable>& runnable);
  [[nodiscard]] virtual QelError reserved_3(void* a);
  [[nodiscard]] virtual QelError reserved_4(void* a);
  [[nodiscard]] virtual QelError reserved_5(void* a);

  // Copies one file from any file system to any other (vfs/vfs_copy_file.cpp):
  // the source opened as a stream, the target made by its file system's
  // create_file, the bytes copied in blocks (by the target stream's
  // copy_from where it takes the source: the kernel copies between local
  // files), the target committed. Modes:
  // 0 the target must not exist (kCreateNew); 1 an existing target is
  // removed first (kCreateNew; a failed copy leaves it removed); 2 the
  // target must exist and is overwritten (kTruncateExisting); 3 the target
  // is replaced or created (kCreateAlways); above 3 no creation bit. Every
  // mode adds kWrite and kAutoAbort, so a copy that fails leaves no partial
  // target. With preserve (modes 0, 1 and above 3; else
  // QEL_ERR_INVALID_PARAMETER) the target takes the source's attributes
  // and then its dates, the modification date moved by date_offset
  // seconds; a target that cannot take dates still gives success. The ui
  // gets a progress scale for the copy, and its breaker stops it
  // (QEL_ERR_CANCELED). A thrown error comes back as the result.
  [[nodiscard]] static QelError copy_file(QxUrlPtr source, QxUrlPtr target, int32_t mode, bool preserve,
                                          VqUserInterface* ui, int32_t date_offset);

  // get_relative_url of "../" and the name.
  [[nodiscard]] QelError get_sibling(IQxDCVFSUrl* url, const QelDescStr& name, QxUrlPtr& out);
  // scc_do, then the wait rule with ui and no time-out.
  [[nodiscard]] QelError scc_do_and_wait(IQxDCVFSUrl* url, int32_t action, const QelDescStr& argument,
                                         VqUserInterface* ui, void* further);

 protected:
  // QEL_ERR_NOT_SUPPORTED without a description, as an operation not offered
  // answers.
  static QelError not_supported();
  // Throws QEL_ERR_INCONSISTENT "<class>::<operation> called with wrong URL"
  // unless the URL's file system is this one.
  void check_url(IQxDCVFSUrl* url, const char16_t* class_and_operation);

  wxDECLARE_ABSTRACT_CLASS(IQxDCFileSystem);
};

// --- Items ----------------------------------------------------------------------------

class IQxDCFileSystemItem : public IQxDCUnknown {
 public:
  using SFileMetaData = SQxFileMetaData;
  // The script form of a metadata record (vfs/vfs_metadata_scripter.h).
  class MetadataScripter;

  // The record with the fields of the mask (those not yet known are
  // fetched; with refresh all of them again).
  virtual const SFileMetaData& get_metadata(SFileMetaData& out, uint32_t mask, bool refresh,
                                            VqUserInterface* ui) = 0;
  virtual void get_url(QxUrlPtr& out) = 0;
  // 1 when the item is a folder.
  virtual int32_t is_object_folder();
  [[nodiscard]] virtual QelError is_object_folder_safe(bool& out, VqUserInterface* ui, bool flag);
  virtual IQxDCFolder* get_folder();
  virtual IQxDCFile* get_file();
  // The attribute bits of the mask take those of the value.
  [[nodiscard]] virtual QelError set_attributes(uint32_t mask, uint32_t value, CQELIODesc::Breaker* breaker) = 0;
  // Its file system's answer for its URL.
  [[nodiscard]] virtual QelError get_settable_attributes(uint32_t& out);
  // Null dates stay unchanged.
  [[nodiscard]] virtual QelError set_dates(VqUserInterface* ui, const QelDateTime* access,
                                           const QelDateTime* modification, const QelDateTime* creation);
  // Removes the item (with its contents when recursive).
  [[nodiscard]] virtual QelError remove(bool recursive, SVqUserSettings* remembered, int32_t question_id,
                                        VqUserInterface* ui) = 0;

  // The URL of a listed entry: the item's URL and the record's name through
  // the file system's get_relative_url.
  [[nodiscard]] QelError get_child_url(const SFileMetaData& record, QxUrlPtr& out);

  // Removes the item with everything under it (what the items' remove does
  // when asked to recurse): a folder's entries first (a linked folder is not
  // descended), each after the write-protection question; then, unless
  // skip_check, the item's own question; then the item's remove. 1004 when
  // the ui's breaker stops the work or the answer is no; the first error
  // of a child ends it, the folder then being kept. Without remembered
  // answers a temporary store over the process-wide questions serves.
  [[nodiscard]] QelError remove_recursively(SVqUserSettings* remembered, int32_t question_id, VqUserInterface* ui,
                                            bool skip_check);
  // Whether a write-protected item may be changed: a writable item (or one
  // whose rights are not known) gives answer 1 and changed false; else
  // changed true and the answer of the yes/no question with the item's
  // display string as $0 (question VQ_QUESTION_NONE: yes, unasked).
  [[nodiscard]] QelError confirm_write_protected(SVqUserSettings* remembered, int32_t question_id,
                                                 VqUserInterface* ui, int32_t& answer, bool& changed);

  wxDECLARE_ABSTRACT_CLASS(IQxDCFileSystemItem);
};

// The file part of an item.
class IQxDCFile {
 public:
  virtual wxClassInfo* GetClassInfo() const;
  // The size field of the item's metadata (mask 0x80, no refresh); -1 when
  // this is no item or the size is not known.
  virtual double get_size();
  // A stream over the file with the open mode, also held by out.
  virtual QelSmartPtr<IQxDCFileStream> open(QelSmartPtr<IQxDCFileStream>& out, uint32_t open_mode,
                                            VqUserInterface* ui, IQxDCVFSUrl* attribute_template) = 0;

 protected:
  ~IQxDCFile() = default;
};

// The folder part of an item.
class IQxDCFolder {
 public:
  virtual wxClassInfo* GetClassInfo() const;
  // The listing, possibly still being filled by the runnable: a listing
  // cached before the freshness date is made again (the undefined date
  // accepts any).
  virtual QelSmartPtr<IQxDCFolderContents> list_contents(QelSmartPtr<IQxDCFolderContents>& out,
                                                         const QelDateTime& freshness, VqUserInterface* ui,
                                                         QelSmartPtr<QelRunnable>& runnable, uint32_t last) = 0;
  // Starts a listing that refreshes the listing cache.
  virtual void start_listing(const QelDateTime& freshness, VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable,
                             uint32_t last) = 0;

 protected:
  ~IQxDCFolder() = default;
};

// A listing: metadata records in chunks of 16.
class IQxDCFolderContents : public IQxDCUnknown {
 public:
  // Blocks of 8 records (768 bytes): below the size from which the
  // allocator sorts its free small blocks first, which a listing per folder
  // would otherwise make it do every time.
  IQxDCFolderContents() : m_entries(3) {}

  virtual uint32_t count();
  // A copy of the entry; false past the end.
  virtual bool get(SQxFileMetaData& out, uint32_t index);
  // The entry moved out (left as a moved-from record), for a holder that
  // collects each entry once and drops the contents after; false past the
  // end.
  virtual bool take(SQxFileMetaData& out, uint32_t index);

  // Appends a copy of the record (std::bad_alloc when memory fails).
  void add(const SQxFileMetaData& record);

 private:
  CombStorage<SQxFileMetaData> m_entries;

  wxDECLARE_DYNAMIC_CLASS(IQxDCFolderContents);
};

// --- Streams ------------------------------------------------------------------------------

class IQxDCFileStream : public IQxDCUnknown, public CQELIODesc {
 public:
  // Empties the holder: no completion pending.
  virtual void get_pending_runnable(QelSmartPtr<QelRunnable>& out);
  // The committing close (Commit); an error comes back as a runnable born
  // ended with it, success as no runnable.
  virtual void close_async_1(QelSmartPtr<QelRunnable>& out);
  // Close, the same way.
  virtual void close_async_2(QelSmartPtr<QelRunnable>& out);
  // None here.
  virtual void get_url(QxUrlPtr& out);
  virtual void get_item(QelSmartPtr<IQxDCFileSystemItem>& out) = 0;

  // QEL_ERR_NOT_SUPPORTED "set_breaker not supported".
  [[nodiscard]] QelError set_breaker(Breaker* breaker) override;
  // Throw QEL_ERR_NOT_SUPPORTED "CQELIODesc does not have Length" / "... Seek".
  uint64_t Length() const override;
  [[nodiscard]] QelError Seek(int64_t offset, int origin, uint64_t* new_position = nullptr) override;
  // Seek by 0 from the current position.
  [[nodiscard]] QelError Tell(uint64_t* position) override;
  // QEL_ERR_NOT_SUPPORTED without a description.
  [[nodiscard]] QelError Abandon() override;
  [[nodiscard]] QelError Commit() override;
  // Copies at most count bytes from the source stream's position to this
  // stream's position without handing them to the caller, as a Read of the
  // source followed by a Write here would: both breakers asked first
  // (QEL_ERR_CANCELED), progress reported after. copied says how many
  // moved; fewer than count with success: the source has ended. Streams
  // that have no such way from that source answer QEL_ERR_NOT_SUPPORTED
  // without a description, having moved nothing (here: always).
  [[nodiscard]] virtual QelError copy_from(IQxDCFileStream& source, uint64_t count, uint64_t* copied);

 private:
  void close_into(QelError result, QelSmartPtr<QelRunnable>& out);

  wxDECLARE_ABSTRACT_CLASS(IQxDCFileStream);
};

// A registered class name with no operations.
class IQxDCFileSystemSearchParameters : public wxObject {
  wxDECLARE_DYNAMIC_CLASS(IQxDCFileSystemSearchParameters);
};

// --- URLs -------------------------------------------------------------------------------------

class IQxDCVFSUrl : public IQxSerializableObject {
 public:
  // Copies the flag bits and the attached URLs; count 0.
  explicit IQxDCVFSUrl(const SQxUrlCreation& creation);
  ~IQxDCVFSUrl() override;

  // "URL".
  QelDescStr get_class_name() const override;
  // 1 (released by the collector) also drops the cached properties object.
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;
  void add_reference() const override { m_count.add(); }
  void release() const override {
    if (m_count.drop()) delete this;
  }
  int32_t reference_count() const override { return m_count.load(); }
  // The URL itself.
  void* get_record() override { return this; }

  // --- the URL's own operations, in slot order ---
  // True but for special objects.
  virtual bool is_regular_object() const;
  // True when the URL names a special stream (input or output).
  virtual bool get_stream_kind(bool& is_input, bool& is_output) const;
  // False when auto-delete, transient or no_mru.
  virtual bool is_mru_eligible() const;
  virtual bool is_auto_delete() const;
  // A further reason to keep the URL out of remembered lists; false here.
  virtual bool is_transient() const;
  // True when the URL names an object of memory or a standard stream
  // rather than a file that can be backed up beside itself; false here.
  virtual bool is_memory_file() const { return false; }
  // Sets read_only when the caller is the only holder; otherwise throws
  // QEL_ERR_INCONSISTENT and the flags stay.
  virtual void make_read_only();
  virtual void get_url_text(CQELFileName& out) const = 0;
  // The canonical text; get_url_text here.
  virtual void get_key_text(CQELFileName& out) const;
  virtual void get_path(CQELFileName& out) const = 0;
  virtual void get_browser_path(CQELFileName& out) const = 0;
  // The editable text; the path here.
  virtual void get_display_string(QelDescStr& out) const;
  // The URL to use when the user turns a text into the URL made while this
  // one is current; QEL_ERR_NOT_IMPLEMENTED here.
  [[nodiscard]] virtual QelError derive_url(IQxDCVFSUrl* made, QxUrlPtr& out);
  // The file system (a reference taken), or empty.
  virtual void get_file_system(QelSmartPtr<IQxDCFileSystem>& out) const = 0;
  // Puts the plug-in's URL fields on a properties object; nothing here.
  virtual void fill_script_object(QelInterpreterInstance& interpreter, QelScriptableObject* object);
  // The file system's word (0 without one), without 0x1 and 0x2 when
  // read-only.
  virtual uint32_t get_capabilities() const;
  // Binds and asks the item; no item: QEL_ERR_NOT_FOUND; a thrown error
  // is the result.
  [[nodiscard]] virtual QelError is_folder(bool& out, VqUserInterface* ui, bool flag);
  // False for null or a URL of another class.
  virtual bool equals(const IQxDCVFSUrl* other) const = 0;
  // The other URL lies inside this one (or equals it, when or_equal).
  virtual bool contains(const IQxDCVFSUrl* other, bool or_equal) const = 0;
  // Consistent with equals.
  virtual uint32_t hash() const = 0;
  // A URL of the same class with the same flags, attached URLs and fields.
  virtual QxUrlPtr clone() const = 0;

  // --- script members (vfs/vfs_url_script.cpp) ---
  // "path", "editable_path", "browser_path", "title" and "properties":
  // neither enumerable nor writable nor deletable; other names as for any
  // structured object.
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override;
  // The prototype and the cached properties object.
  void mark_references(QelInterpretRuntime& runtime) override;

  // --- non-virtual members ---
  // The item the URL designates (null when none); QEL_ERR_INCONSISTENT
  // "URL with no file system associated in bind" without a file system.
  QelSmartPtr<IQxDCFileSystemItem> bind();
  // The same through the file system's bind_listed_url.
  QelSmartPtr<IQxDCFileSystemItem> bind_listed(const SQxFileMetaData& listed);
  // The URL of "..": the same check, returned.
  [[nodiscard]] QelError get_parent(QxUrlPtr& out);
  // The file system's find_existing_ancestor (the same check).
  [[nodiscard]] QelError find_existing_ancestor(QxUrlPtr& out, bool include_self);
  // 0 when the URL binds to no item, 2 when binding throws, else the
  // item's answer.
  int32_t is_object_folder();
  void reset_connection();
  // The element "flags" below parent with "auto_delete", "no_mru",
  // "read_only" (left out when false unless forced); 0 or the first error.
  int32_t write_flags(XmlSerializer& serializer, XmlSerializer::Node* parent, bool force) const;
  // The head of a remote URL's element: its flags, its display text as "url"
  // when forced, then the path as "path"; 0 or the first error.
  int32_t write_flags_and_path(XmlSerializer& serializer, XmlSerializer::Node* element, bool force,
                               const QelDescStr& path) const;
  // Clears the flags and the attached URLs, then reads "no_mru" and
  // "read_only" (absent: false) from "flags" below parent; no such element
  // is no error. "auto_delete" is never read back.
  int32_t read_flags(XmlSerializer& serializer, XmlSerializer::Node* parent);

  uint32_t flags() const noexcept { return m_flags; }
  bool is_read_only() const noexcept { return (m_flags & QxUrlFlag::kReadOnly) != 0; }
  bool is_no_mru() const noexcept { return (m_flags & QxUrlFlag::kNoMru) != 0; }
  const CQELList<QxUrlPtr>& attached_urls() const noexcept { return m_attached; }
  // The creation record of a copy: the flags and the attached URLs.
  SQxUrlCreation creation_record() const;
  // The properties object of scripts, cached until the collector releases
  // the URL (not owned: the runtime collects it).
  QelScriptableObject* cached_properties() const noexcept { return m_properties; }
  void set_cached_properties(QelScriptableObject* object) noexcept { m_properties = object; }

 protected:
  // Throws QEL_ERR_INCONSISTENT "URL with no file system associated in bind"
  // without a file system.
  QelSmartPtr<IQxDCFileSystem> require_file_system() const;

 private:
  mutable Qel::RefCount<Qel::RefForm::atomic, 0> m_count;
  uint32_t m_flags = 0;
  CQELList<QxUrlPtr> m_attached;
  QelScriptableObject* m_properties = nullptr;

  wxDECLARE_ABSTRACT_CLASS(IQxDCVFSUrl);
};

// The equality and hash of every dictionary keyed by URL: two nulls are
// equal, a null and a URL are not; a null hashes to 0.
bool urls_equal(const IQxDCVFSUrl* a, const IQxDCVFSUrl* b);
uint32_t url_hash(const IQxDCVFSUrl* url);

// --- New items under free names ----------------------------------------------------------

// The numbering modes of create_with_unique_name: the smallest free number
// (the bare name when free), or one more than the highest taken.
inline constexpr bool QX_UNIQUE_FIRST_FREE = false;
inline constexpr bool QX_UNIQUE_HIGHEST = true;

// The number a new item of the name needs in the folder: -1 for the bare
// name, else the number inserted before the extension. Entries of the
// same extension whose base starts with the name's base (without regard
// to case) take the number the rest of their base reads as (the bare
// base takes 0). QEL_ERR_WRONG_TYPE when the URL is no folder; a listing
// error is returned.
[[nodiscard]] QelError qx_find_free_number(IQxDCVFSUrl* folder, const QelDescStr& name, VqUserInterface* ui,
                                           bool highest, int32_t& number);
// The URL of base + number (none for -1) + extension in the folder;
// throws the file system's error.
QxUrlPtr qx_make_numbered_url(IQxDCVFSUrl* folder, const QelDescStr& name, int32_t number);
// Creates a new file (kCreateNew + kWrite, its stream to *stream) or folder
// (kCreateNew) in the folder under the first free numbered name; number
// gets the number used. An error thrown on the way is the result.
[[nodiscard]] QelError create_with_unique_name(IQxDCVFSUrl* folder, const QelDescStr& name, bool is_folder,
                                               QelSmartPtr<IQxDCFileStream>* stream, VqUserInterface* ui,
                                               int32_t& number, bool highest,
                                               QelSmartPtr<IQxDCFileSystemItem>& item);
