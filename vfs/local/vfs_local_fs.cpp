/*
 * Serves local files and folders to the file system layer: making URLs, binding them to items,
 * creating, renaming, copying and listing. State flows from the disk through read_info into
 * fill_metadata, which makes a record whose mask tells the known fields, and publish then puts
 * that record into its folder in the cache that watch_item also uses. Listings run on a worker
 * pool or in the calling thread and end in the same cache. Errors are thrown or returned as a
 * status, and paths that treat a failure as expected clear the thread's error description.
 */
#include "vfs/local/vfs_local_fs.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <vector>

#include <wx/app.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "platform/os_services.h"
#include "vfs/local/vfs_local_stream.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_user_settings.h"
#include "foundation/core/qel_system_error.h"

// Type information without a factory: the toolkit cannot create objects of these classes by name.
wxIMPLEMENT_ABSTRACT_CLASS2(FileSystemDataCollector, IQxDCFileSystem, IQxDCFileSystemPlugin);
wxIMPLEMENT_ABSTRACT_CLASS(IQxFileSystemDCFileSystemItem, IQxDCFileSystemItem);
wxIMPLEMENT_ABSTRACT_CLASS(IQxFileSystemDCFile, IQxFileSystemDCFileSystemItem);
wxIMPLEMENT_ABSTRACT_CLASS(IQxFileSystemDCFolder, IQxFileSystemDCFileSystemItem);

namespace {

using Meta = SQxFileMetaData;

// The fields a read of the disk can fill. get_metadata goes to the system when one of these is
// wanted and otherwise answers from its record.
constexpr uint32_t kFetchedFromSystem = Meta::kModificationDate | Meta::kAccessRights | Meta::kIsFolder |
                                        Meta::kSize | Meta::kDeleted | Meta::kAccessDate | Meta::kCreationDate;

// The local URL of url, or QEL_ERR_INCONSISTENT "<operation> called with
// wrong URL".
IQxFileSystemDCUrl* local_or_throw(IQxDCVFSUrl* url, const char16_t* operation) {
  // A null URL fails the cast too and is reported in the same way as a foreign one.
  auto* local = dynamic_cast<IQxFileSystemDCUrl*>(url);
  if (!local)
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"$0 called with wrong URL"), QelDescStr(operation));
  return local;
}

// UTF-16 without surrogates: its units are its code points.
bool is_plain_utf16(const QelDescStr& name) {
  if (name.get_encoding() != QelEncoding::utf16) return false;
  const auto* p = reinterpret_cast<const char16_t*>(name.get_data());
  // Surrogates, 0xD800 to 0xDFFF, stand for code points above 0xFFFF but are smaller as units than
  // 0xE000 to 0xFFFF, so comparing units would put such names in the wrong place.
  for (size_t i = 0, n = name.byte_length() / 2; i < n; ++i)
    if (p[i] >= 0xD800 && p[i] < 0xE000) return false;
  return true;
}

// Code point order of two names of is_plain_utf16.
bool utf16_less(const SQxFileMetaData& a, const SQxFileMetaData& b) {
  const QelDescStr& x = a.path.get_path();
  const QelDescStr& y = b.path.get_path();
  const auto* p = reinterpret_cast<const char16_t*>(x.get_data());
  const auto* q = reinterpret_cast<const char16_t*>(y.get_data());
  const size_t m = x.byte_length() / 2, n = y.byte_length() / 2;
  const size_t k = std::min(m, n);
  for (size_t i = 0; i < k; ++i)
    if (p[i] != q[i]) return p[i] < q[i];
  // With equal beginnings the shorter name comes first: "ab" before "abc". Equal names give false
  // both ways, which std::sort requires.
  return m < n;
}

// Codes that mean nothing exists at the path, as opposed to something that could not be read.
// fill_metadata turns them into a deleted record, and read_info takes them as the cue to look for
// a dangling link.
bool is_absent_code(int32_t code) {
  return code == QEL_ERR_NOT_A_DIRECTORY || code == QEL_ERR_NOT_FOUND || code == QEL_ERR_INCOMPLETE_PATH;
}

// The listing's status, "getting list of local files for $0" translated
// with the folder's path. A UTF-16 text whose one "$" is the "$0" (the
// usual form) is cut around it, which a walk over a tree asks once a
// folder; any other goes through parameterize.
QelDescStr listing_status_text(const QelDescStr& path) {
  const QelDescStr pattern = qel_translate(u"getting list of local files for $0");
  int64_t dollar = 0;
  int64_t another = 0;
  if (pattern.get_encoding() == QelEncoding::utf16 && path.get_encoding() == QelEncoding::utf16 &&
      pattern.find_char('$', &dollar) && !pattern.find_char('$', &another, dollar + 1)) {
    QelDescStr marker;
    marker.assign_mid(pattern, dollar, 2);
    if (marker.compare(QEL_STR(u"$0")) == 0) {
      QelDescStr text;
      QelDescStr rest;
      // In the untranslated text the "$" is at 32, so the first 32 characters are kept, the path
      // follows, and the rest from 34 on is empty.
      text.assign_left(pattern, dollar);
      rest.assign_right(pattern, dollar + 2);
      // When an append fails, the general way below makes the text from the start.
      if (text.append(path) && text.append(rest)) return text;
    }
  }
  QelDescStr text;
  pattern.parameterize(text, &path, 1);
  return text;
}

QelDescStr name_of(const CQELFileName& path) {
  // The root has no name.
  if (path.get_path().compare(QEL_STR(u"/")) == 0) return QelDescStr();
  return QelDescStr(path.get_name(true));
}

}  // namespace

// --- the single instance ----------------------------------------------------------------------

FileSystemDataCollector::FileSystemDataCollector(QxApp* app) : m_app(app) {
  // One reference through each base, held by the object itself, so that smart pointers of either
  // type can come and go without releasing the last one.
  IQxDCFileSystem::add_reference();
  IQxDCFileSystemPlugin::add_reference();
}

FileSystemDataCollector::~FileSystemDataCollector() {
  // Set before the pool is taken out, so that a listing asked for from now on runs in its caller's
  // thread.
  m_worker_stopped.store(true);
  QelSmartPtr<QelThreadPool> pool;
  {
    QelLocker locker(m_pool_lock);
    locker.enter();
    // Moved out under the lock and stopped after it, so request_stop does not run with m_pool_lock
    // held.
    pool = m_pool;
    m_pool.reset();
  }
  if (pool) pool->request_stop();
}

IQxDCFileSystemPlugin* FileSystemDataCollector::plugin_factory(QxApp* app) { return QxSinglePluginInstance<FileSystemDataCollector>::get(app); }

void FileSystemDataCollector::plugin_cleanup() { QxSinglePluginInstance<FileSystemDataCollector>::release(); }

FileSystemDataCollector* FileSystemDataCollector::get_instance() { return QxSinglePluginInstance<FileSystemDataCollector>::get(); }

void register_local_file_system_plugin() {
  register_file_system_plugin(&FileSystemDataCollector::plugin_factory, &FileSystemDataCollector::plugin_cleanup);
}

// --- the plug-in ------------------------------------------------------------------------------

bool FileSystemDataCollector::make_url(const QelDescStr& text, const SQxUrlCreation& creation, int32_t&,
                                       QxUrlPtr* out, QelScriptableObject* fields) {
  return qx_make_local_url(text, creation, out, fields);
}

void FileSystemDataCollector::append_browse_menu_items(const std::pair<bool, bool>& kinds,
                                                       CQELList<SQxBrowseMenuEntry>& entries) {
  const QelDescStr name = qel_translate(u"{Filesystem}Local", nullptr);
  // Puts the translated name into the translated label: with the name "Local" the first label
  // reads "Select file (Local)...". The kind is 0 for a file and 1 for a directory.
  const auto append = [&](const char16_t* label, const QelDescStr& icon, int32_t kind) {
    SQxBrowseMenuEntry entry;
    qel_translate(label, nullptr).parameterize(entry.label, &name, 1);
    entry.icon = icon;
    entry.kind = kind;
    entries.push_back(entry);
  };
  if (kinds.first) append(u"Select file ($0)...", QEL_STR(u"open-file-16"), 0);
  if (kinds.second) append(u"Select directory ($0)...", QEL_STR(u"open-16"), 1);
}

namespace {
// Null until the GUI side sets it, which lets this plug-in work without any dialog code; atomic,
// since setting and browsing take no common lock.
std::atomic<QxLocalBrowseHook> g_browse_hook{nullptr};
}  // namespace

void set_local_browse_hook(QxLocalBrowseHook hook) { g_browse_hook.store(hook); }

QxUrlPtr FileSystemDataCollector::browse(wxWindow* parent, IQxDCVFSUrl* current, IQxDCVFSUrl* default_folder,
                                         bool choose_folder, bool for_saving, const QelDescStr& wildcard,
                                         int32_t& filter_index) {
  // Loaded once, so that the test and the call see the same pointer.
  const QxLocalBrowseHook hook = g_browse_hook.load();
  if (!hook) return QxUrlPtr();
  return hook(parent, current, default_folder, choose_folder, for_saving, wildcard, filter_index);
}

void FileSystemDataCollector::shutdown() {
  m_stopping.store(true);
  // The worker is told to stop before the cache is emptied. A listing already running may still
  // finish, and run copes with a folder record that has gone.
  stop_worker();
  m_cache.clear();
}

void FileSystemDataCollector::stop_worker() {
  m_worker_stopped.store(true);
  QelSmartPtr<QelThreadPool> pool;
  {
    QelLocker locker(m_pool_lock);
    locker.enter();
    // The pool stays in m_pool, unlike in the destructor; the flag above is what keeps new
    // listings away from it.
    pool = m_pool;
  }
  if (pool) pool->request_stop();
}

// --- URLs -----------------------------------------------------------------------------------------

QelError FileSystemDataCollector::get_relative_url(IQxDCVFSUrl* base, const QelDescStr& relative, QxUrlPtr& out) {
  auto* local = dynamic_cast<IQxFileSystemDCUrl*>(base);
  if (!local) return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"URL not supported by this file system"));
  CQELFileName path(local->path().get_path());
  // Joins the steps to the copied path in place, so a failure leaves the base URL untouched.
  if (!path.normalize(relative.to_wide()))
    return QelError(QEL_ERR_BAD_PATH_JOIN, QEL_STR(u"could not compose steps $1 to path $0, leading to wrong path."),
                    local->path().get_path(), relative, QelDescStr(), QelDescStr(), QelDescStr());
  SQxUrlCreation creation = local->creation_record();
  // Of the base's flags these two pass on to the new URL; the others are masked out.
  creation.flags &= QxUrlFlag::kNoMru | QxUrlFlag::kReadOnly;
  QelSerializableSmartPtr<IQxFileSystemDCUrl> made(new IQxFileSystemDCUrl(creation, path));
  // The new URL shares the base's keeper. If the base is itself an auto-delete folder that
  // contains the new path, the base becomes the keeper, so it lives as long as a URL inside it.
  made->set_keeper(local->keeper());
  if (local->is_auto_delete() && local->contains(made.get(), false)) made->set_keeper(local);
  out = made.get();
  QelError::clear_thread_description();
  return QelError(QEL_OK);
}

// --- the system's information -------------------------------------------------------------------

QelError FileSystemDataCollector::read_info(const QelDescStr& path, ALFindFileData& info) {
  const QelError stat_result = QelFileSystem::get_file_info(path, info);
  // Success and every failure other than absence go straight back; absence alone leads to the
  // second look at the link itself.
  if (!qel_is_error(stat_result.code()) || !is_absent_code(stat_result.code())) return stat_result;
  // A dangling link is the link itself.
  const QelSavedError saved(stat_result);
  std::string bytes;
  platform::FileInfo link;
  // If the path has no native form, cannot be examined or is not a link, the caller gets the first
  // error, saved above before these calls could replace its description.
  if (qel_native_path_bytes(path, bytes) != 0 || platform::get_link_info(bytes, link) != 0 || !S_ISLNK(link.mode))
    return QelError(saved);
  info.clear();
  info.attributes = QEL_ATTR_FILE;
  const QelDescStr name = name_of(CQELFileName(path));
  int64_t dot = 0;
  if (name.compare(QEL_STR(u"."), 0, true, &dot) == 0 && dot == 1) info.attributes |= QEL_ATTR_HIDDEN;
  if (link.mode & S_IWUSR) info.attributes |= QEL_ATTR_WRITABLE;
  info.last_write_time = QelDateTime::from_timespec(link.modified);
  info.creation_time = QelDateTime::from_timespec(link.created);
  info.last_access_time = QelDateTime::from_timespec(link.accessed);
  info.size = link.size;
  info.name = path;
  info.mode = link.mode;
  info.is_link = true;
  QelError::clear_thread_description();
  return QelError(QEL_OK);
}

// Turns a read into a record. On success it updates the fields the system knows and leaves the
// others, such as the path; on failure it resets the whole record, so callers set the path
// afterwards.
void FileSystemDataCollector::fill_metadata(SQxFileMetaData& record, const QelError& read, const ALFindFileData& info) {
  if (!qel_is_error(read.code())) {
    record.error = QelSavedError();
    record.size = static_cast<double>(info.size);
    // The permission bits sit above the attribute bits, scaled by the multiplier. The mask drops
    // the file type: mode 0100644 gives 0644. The type goes into special and is_folder instead.
    record.access_rights = info.attributes | (info.mode & 07777) * QxFileAttr::kFileAttrUnixModesMultiplier;
    if (info.is_link) record.access_rights |= QxFileAttr::kFileAttrSymLink;
    record.special = S_ISFIFO(info.mode)   ? Meta::kFifo
                     : S_ISSOCK(info.mode) ? Meta::kSocket
                     : S_ISCHR(info.mode)  ? Meta::kCharacterDevice
                     : S_ISBLK(info.mode)  ? Meta::kBlockDevice
                                           : Meta::kNotSpecial;
    record.is_folder = (info.attributes & QEL_ATTR_DIRECTORY) != 0;
    record.deleted = false;
    record.modification_date = info.last_write_time.value;
    record.creation_date = info.creation_time.value;
    record.access_date = info.last_access_time.value;
    record.mask |= Meta::kAccessRights | Meta::kIsFolder | Meta::kSize | Meta::kDeleted;
    // The date bits are cleared first and set again one by one, because an undefined date is
    // stored as NaN. A file system without creation dates thus leaves that bit off instead of
    // offering a NaN as known.
    record.mask &= ~(Meta::kModificationDate | Meta::kCreationDate | Meta::kAccessDate);
    if (!std::isnan(record.modification_date)) record.mask |= Meta::kModificationDate;
    if (!std::isnan(record.creation_date)) record.mask |= Meta::kCreationDate;
    if (!std::isnan(record.access_date)) record.mask |= Meta::kAccessDate;
    return;
  }
  // Nothing from before the failed read may pass as current, so what remains known is whether the
  // item is gone.
  record = SQxFileMetaData();
  record.mask = Meta::kDeleted;
  if (is_absent_code(read.code())) {
    QelError::clear_thread_description();
    record.deleted = true;
  } else {
    // Any failure other than absence keeps its error in the record, which then does not claim that
    // the item was deleted.
    record.error = QelSavedError(read);
  }
}

SQxFileMetaData FileSystemDataCollector::read_state(IQxFileSystemDCUrl* url) {
  ALFindFileData info;
  SQxFileMetaData record;
  // info is filled by read_info while the arguments are evaluated; fill_metadata takes it by
  // reference and so sees the filled data.
  fill_metadata(record, read_info(url->path().get_path(), info), info);
  // Set after fill_metadata, since a failed read has just reset the record.
  record.path = name_of(url->path());
  record.mask |= Meta::kPath;
  return record;
}

// --- publication --------------------------------------------------------------------------------

void FileSystemDataCollector::publish(IQxFileSystemDCUrl* url, const SQxFileMetaData& record, bool full) {
  QxUrlPtr composed;
  // The folder is found by joining ".." to the item's path; an item without a parent is not
  // published.
  if (qel_is_error(get_relative_url(url, QEL_STR(u".."), composed).code()) || !composed) {
    QelError::clear_thread_description();
    return;  // the root has no folder to be listed in
  }
  // A fresh URL without flags or keeper: the cache keeps the folder's URL,
  // which must not keep a temporary folder the item lies in alive.
  const QxUrlPtr parent = make_local_url(static_cast<IQxFileSystemDCUrl*>(composed.get())->path().get_path(), false);
  SQxFileMetaData entry = record;
  // The folder's set is ordered by name, so the entry carries the bare name, whatever path the
  // given record held.
  entry.path = name_of(url->path());
  entry.mask |= Meta::kPath;
  m_cache.update_folder(parent.get(), entry, full, false);
}

void FileSystemDataCollector::publish_deleted(IQxFileSystemDCUrl* url) {
  // The mask names the deleted flag, and publish adds the path; no other field claims to be known
  // for an item that is gone.
  SQxFileMetaData record;
  record.deleted = true;
  record.mask = Meta::kDeleted;
  publish(url, record, false);
}

SQxFileMetaData FileSystemDataCollector::publish_state(IQxFileSystemDCUrl* url, bool full) {
  const SQxFileMetaData record = read_state(url);
  publish(url, record, full);
  return record;
}

// --- binding and creating -----------------------------------------------------------------------

QelSmartPtr<IQxDCFileSystemItem> FileSystemDataCollector::bind_url(IQxDCVFSUrl* url) {
  IQxFileSystemDCUrl* local = local_or_throw(url, u"FileSystemDataCollector::bind_url");
  ALFindFileData info;
  const QelError read = read_info(local->path().get_path(), info);
  // Any failed read gives an empty reference, whether the item is absent or merely unreadable.
  if (qel_is_error(read.code())) {
    QelError::clear_thread_description();
    return QelSmartPtr<IQxDCFileSystemItem>();
  }
  SQxFileMetaData record;
  fill_metadata(record, read, info);
  if (info.attributes & QEL_ATTR_DIRECTORY) return QelSmartPtr<IQxDCFileSystemItem>(new IQxFileSystemDCFolder(local, &record));
  return QelSmartPtr<IQxDCFileSystemItem>(new IQxFileSystemDCFile(local, &record));
}

QelSmartPtr<IQxDCFileSystemItem> FileSystemDataCollector::bind_listed_url(IQxDCVFSUrl* url,
                                                                          const SQxFileMetaData& listed) {
  constexpr uint32_t read_fields = Meta::kAccessRights | Meta::kIsFolder | Meta::kSize | Meta::kDeleted;
  // A listed record stands in for a disk read when it holds all four fields and shows a plain
  // folder: present, without an error, not a link. Files, links and incomplete records go through
  // bind_url, which asks the system again.
  const bool listed_folder = (listed.mask & read_fields) == read_fields && listed.is_folder && !listed.deleted &&
                             !qel_is_error(listed.error.code()) &&
                             (listed.access_rights & QxFileAttr::kFileAttrSymLink) == 0;
  if (!listed_folder) return bind_url(url);
  IQxFileSystemDCUrl* local = local_or_throw(url, u"FileSystemDataCollector::bind_listed_url");
  return QelSmartPtr<IQxDCFileSystemItem>(new IQxFileSystemDCFolder(local, &listed));
}

QelSmartPtr<IQxDCFileSystemItem> FileSystemDataCollector::create_file(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t,
                                                                      VqUserInterface* ui,
                                                                      QelSmartPtr<IQxDCFileStream>* stream,
                                                                      IQxDCVFSUrl* attribute_template) {
  IQxFileSystemDCUrl* local = local_or_throw(url, u"FileSystemDataCollector::create_file");
  // Made without a record, as there may be no file yet; publish_fresh_state or the stream's end
  // supplies the real state.
  QelSmartPtr<IQxFileSystemDCFile> item(new IQxFileSystemDCFile(local, nullptr));
  QelSmartPtr<IQxDCFileStream> opened;
  item->open(opened, open_mode, ui, attribute_template);
  // A new file written beside its name appears only when the stream puts
  // it in place: its close makes the first publication, not a reading of
  // the name as absent now (watchers would see it removed, then added).
  const auto* local_stream = dynamic_cast<const IQxFileSystemDCFileStream*>(opened.get());
  // Deferring needs a caller that takes the stream: without one the stream closes just below, and
  // the state can be read at once.
  const bool staged = stream && local_stream && local_stream->get_file().is_staged();
  if (stream) *stream = opened;
  opened.reset();  // without a holder the stream closes here
  if (staged) {
    const SQxFileMetaData fresh = read_state(local);
    // With an old file still under the name the state is published now, and the staged content
    // follows when the stream ends. With nothing there, the first publication waits for
    // refresh_record.
    if (fresh.deleted) {
      item->defer_first_publication();
      return QelSmartPtr<IQxDCFileSystemItem>(item.get());
    }
  }
  item->publish_fresh_state(true);
  return QelSmartPtr<IQxDCFileSystemItem>(item.get());
}

QelSmartPtr<IQxDCFileSystemItem> FileSystemDataCollector::create_folder(IQxDCVFSUrl* url, uint32_t open_mode,
                                                                        uint32_t create_parents, VqUserInterface*) {
  IQxFileSystemDCUrl* local = local_or_throw(url, u"FileSystemDataCollector::create_folder");
  QelSmartPtr<IQxFileSystemDCFolder> item(new IQxFileSystemDCFolder(local, nullptr));
  if (open_mode & ~QxOpenMode::kCreationMask)
    throw QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"FileSystemDataCollector::create_folder invalid open_mode parameter"));
  // Zero means the strictest mode, so an existing folder is an error unless the caller asked
  // otherwise.
  if (open_mode == 0) open_mode = QxOpenMode::kCreateNew;
  const QelDescStr& path = local->path().get_path();
  const bool parents = create_parents != 0;
  // The last argument accepts a folder that already exists, which is what open-always asks for.
  QelError made = QelFileSystem::create_directories(path, parents, open_mode == QxOpenMode::kOpenAlways);
  if (made.code() == QEL_ERR_EXISTS && (open_mode & QxOpenMode::kCreateAlways)) {
    // Only a folder is emptied this way: a file of that name stays.
    bool is_dir = false;
    // Saved first, because the calls below may replace the thread's description; rethrow then
    // reports that the name exists.
    const QelSavedError exists(made);
    if (qel_is_error(QelFileSystem::is_directory(path, is_dir).code()) || !is_dir) exists.rethrow();
    // The old folder is removed and a new one made in its place, so its own attributes do not
    // survive either.
    const QelError removed = QelFileSystem::remove(path, true, true);
    if (qel_is_error(removed.code())) throw removed;
    made = QelFileSystem::create_directories(path, parents, false);
  }
  if (qel_is_error(made.code())) throw made;
  item->publish_fresh_state(true);
  return QelSmartPtr<IQxDCFileSystemItem>(item.get());
}

// --- moving and copying --------------------------------------------------------------------------

QelError FileSystemDataCollector::rename(IQxDCVFSUrl* source, IQxDCVFSUrl* target, uint32_t flags, VqUserInterface*,
                                         QelSmartPtr<QelRunnable>& runnable) {
  // The rename is done before this returns, so there is no runnable to wait for.
  runnable.reset();
  IQxFileSystemDCUrl* from = local_or_throw(source, u"FileSystemDataCollector::rename");
  IQxFileSystemDCUrl* to = local_or_throw(target, u"FileSystemDataCollector::rename");
  // Moving a path onto itself succeeds without touching the disk or the cache; publishing it would
  // show watchers a removal and a new item.
  if (from->path().compare(to->path(), 0) == 0) {
    QelError::clear_thread_description();
    return QelError(QEL_OK);
  }
  const QelError moved =
      QelFileSystem::move(from->path().get_path(), to->path().get_path(), (flags & kRenameOverwrite) != 0);
  if (qel_is_error(moved.code())) return moved;
  // The old name is taken out of its folder first, then the new name's state is read from disk.
  // Both happen after the move succeeded, so a failed one leaves the cache as it was.
  publish_deleted(from);
  publish_state(to, false);
  QelError::clear_thread_description();
  return QelError(QEL_OK);
}

namespace {

// Device and inode of the path (links followed); false when it cannot be read.
bool identity_of(const QelDescStr& path, dev_t& device, ino_t& inode) {
  std::string bytes;
  struct stat st {};
  if (qel_native_path_bytes(path, bytes) != 0 || ::stat(bytes.c_str(), &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  // Also false for anything but a regular file, with device and inode already filled in.
  return S_ISREG(st.st_mode);
}

// A regular file copied as every write of this file system that starts from
// empty content: into a hidden file beside the target, put in place only
// when whole (a failed copy leaves the old target as it was), a FIFO or a
// file with other hard links written in place, an existing target keeping
// its owner, group and mode, a new one taking the source's permission bits.
// Anything else (a link, a folder, a source that cannot be read, a target
// that is the source itself) goes through the foundation's copy.
QelError copy_file_safely(const QelDescStr& from, const QelDescStr& to, VqUserInterface* ui) {
  dev_t from_device = 0, to_device = 0;
  ino_t from_inode = 0, to_inode = 0;
  ALFindFileData info;
  const bool plain = !qel_is_error(QelFileSystem::get_file_info(from, info).code()) && !info.is_link &&
                     identity_of(from, from_device, from_inode);
  // A missing target has no identity and passes on to the safe write. An equal device and inode
  // means both names lead to one file, which must not be opened as its own replacement.
  if (!plain || (identity_of(to, to_device, to_inode) && to_device == from_device && to_inode == from_inode)) {
    // A probe above may have left a description, which must not be taken for one of the copy
    // below.
    QelError::clear_thread_description();
    return QelFileSystem::copy(from, to, true, false, 0, ui);
  }
  CQELFile in(from);
  QelError status = in.open(QxOpenMode::kRead | QxOpenMode::kOpenExisting | QxOpenMode::kShareRead);
  if (qel_is_error(status.code())) return status;
  CQELFile out(to);
  // Set before open, which is where the choice between a file beside the target and the target
  // itself takes effect.
  out.set_safe_replace(true);
  static_cast<void>(out.set_breaker(ui));  // never fails
  status = out.open(QxOpenMode::kWrite | QxOpenMode::kCreateAlways | QxOpenMode::kAutoAbort, &from);
  if (qel_is_error(status.code())) return status;
  // 64 KiB a turn. When reads fill the buffer, a source of 200000 bytes takes three full turns,
  // one of 3392 bytes, and a last read of 0 that ends the loop with a good status.
  std::vector<char> buffer(1 << 16);
  for (;;) {
    uint64_t got = 0;
    status = in.Read(buffer.data(), buffer.size(), &got);
    if (qel_is_error(status.code()) || got == 0) break;
    status = out.WriteExactly(buffer.data(), got);
    if (qel_is_error(status.code())) break;
  }
  if (qel_is_error(status.code())) {
    // The error is saved before Abandon, whose own work could replace the description that belongs
    // to it.
    const QelSavedError failed(status);
    static_cast<void>(out.Abandon());
    return QelError(failed);
  }
  // The new content takes the target's name here, so a failure of this step has to reach the
  // caller as the copy's result.
  return out.Commit();
}

}  // namespace

QelError FileSystemDataCollector::copy(IQxDCVFSUrl* source, IQxDCVFSUrl* target, VqUserInterface* ui,
                                       QelSmartPtr<QelRunnable>& runnable) {
  runnable.reset();
  IQxFileSystemDCUrl* to = local_or_throw(target, u"FileSystemDataCollector::copy");
  auto* from = dynamic_cast<IQxFileSystemDCUrl*>(source);
  // A foreign source is returned as not supported, whereas a foreign target has already thrown
  // above.
  if (!from)
    return QelError(QEL_ERR_NOT_SUPPORTED, qel_translate(u"copy_file: source not valid or heterogeneous"));
  const QelError copied = copy_file_safely(from->path().get_path(), to->path().get_path(), ui);
  if (qel_is_error(copied.code())) {
    const QelSavedError saved(copied);
    // The caller sees one general code whatever went wrong; the cause survives in the message.
    return QelError(QEL_ERR_FAILED, saved.get_message(false));
  }
  publish_state(to, false);
  QelError::clear_thread_description();
  return QelError(QEL_OK);
}

void FileSystemDataCollector::get_plugin(QelSmartPtr<IQxDCFileSystemPlugin>& out) {
  out = static_cast<IQxDCFileSystemPlugin*>(this);
}

QelError FileSystemDataCollector::get_settable_attributes(IQxDCVFSUrl*, uint32_t& out) {
  out = QelFileSystem::get_settable_attributes();
  QelError::clear_thread_description();
  return QelError(QEL_OK);
}

QelError FileSystemDataCollector::watch_item(IQxDCVFSUrl* url, MetadataEventQueue* sink, bool folder_itself,
                                             QelRefPtr<KeepAlive>& handle, uint32_t cookie) {
  // Called for its exception alone: the cache must not be handed a foreign URL.
  local_or_throw(url, u"FileSystemDataCollector::watch_item");
  return m_cache.watch_item(url, sink, folder_itself, handle, cookie);
}

// --- listings ----------------------------------------------------------------------------------------

bool FileSystemDataCollector::listing_goes_to_worker() const {
  // Listings asked for in another thread run right there. The pool is for the main thread, and
  // only while its loop runs or m_worker_for_main is set, since otherwise nobody may be
  // dispatching events while waiting for the end.
  if (m_worker_stopped.load() || !wxThread::IsMain()) return false;
  return m_worker_for_main.load() || wxAppConsole::IsMainLoopRunning();
}

QelSmartPtr<QelRunnable> FileSystemDataCollector::request_listing(IQxFileSystemDCUrl* folder,
                                                                  IQxDCFolderContents* contents,
                                                                  const QelDateTime& oldest, VqUserInterface* ui,
                                                                  bool refresh) {
  // The same request object serves both ways and is returned either way; after a direct run it is
  // already finished, with its outcome in get_result.
  QelSmartPtr<QelRunnable> request(new ListingRunnable(folder, contents, oldest, refresh));
  if (listing_goes_to_worker()) {
    QelSmartPtr<QelThreadPool> pool;
    {
      QelLocker locker(m_pool_lock);
      locker.enter();
      // Created under the lock at first need, so two simultaneous requests cannot make two pools.
      if (!m_pool) m_pool = new QelThreadPool(4, 1);  // the first value has no effect
      // The local reference keeps the pool alive for the submit after the lock is gone, even if
      // m_pool is reset meanwhile.
      pool = m_pool;
    }
    pool->submit(request);
    return request;
  }
  bool more = false;
  request->run(false, more, ui);
  return request;
}

FileSystemDataCollector::ListingRunnable::ListingRunnable(IQxFileSystemDCUrl* folder, IQxDCFolderContents* contents,
                                                          const QelDateTime& oldest, bool refresh)
    : m_folder(folder), m_contents(contents), m_oldest(oldest), m_refresh(refresh) {}

// Watchers are released in the destructor's body, while the members of this object still exist.
FileSystemDataCollector::ListingRunnable::~ListingRunnable() { QelWatched::release_watchers(); }

QelError FileSystemDataCollector::ListingRunnable::get_result() {
  // run stores the result under this lock, possibly in a worker thread, while another thread asks
  // for it.
  QelLocker locker(m_result_lock);
  locker.enter();
  return QelError(m_result);
}

// Reads one folder into the set. Both ways collect everything first and fill the set afterwards,
// so a failed listing leaves entries empty and run does not store half a folder.
QelError FileSystemDataCollector::ListingRunnable::read_folder(QxFSCache::Entries& entries) {
  const QelDescStr& path = m_folder->path().get_path();
  if (path.is_empty()) {
    // The machine: its drive roots as folders.
    CQELList<QelDescStr> roots;
    const QelError listed = QelFileSystem::get_logical_drives(roots, true, true, true);
    if (qel_is_error(listed.code())) return listed;
    for (const QelDescStr& root : roots) {
      SQxFileMetaData record;
      record.path = root;
      record.access_rights = QxFileAttr::kFileAttrDirectory;
      record.is_folder = true;
      // Size and dates are not asked for here, and the mask leaves them out, so that they do not
      // pass as zero.
      record.mask = Meta::kPath | Meta::kAccessRights | Meta::kIsFolder | Meta::kDeleted;
      (void)entries.insert_unique(record);
    }
    QelError::clear_thread_description();
    return QelError(QEL_OK);
  }
  report_result(QEL_OK, listing_status_text(path), false, QelDescStr());
  // One level of the folder, "." and ".." aside; hidden entries too.
  // Kept in place while they are read (a deque never moves its elements).
  std::deque<SQxFileMetaData> records;
  QelFindHandle find;
  ALFindFileData info;
  // The find call has already delivered the data, so fill_metadata gets a good status for each
  // entry.
  const QelError read_ok(QEL_OK);
  QelError status = find.find_first_in_folder(path, info);
  while (!qel_is_error(status.code())) {
    // The folder listing gives neither "." nor "..".
    records.emplace_back();
    SQxFileMetaData& record = records.back();
    fill_metadata(record, read_ok, info);
    record.path = info.name;
    record.mask |= Meta::kPath;
    status = find.find_next(info);
  }
  // A complete listing ends with this code; any other failure discards what was read so far.
  if (status.code() != QEL_ERR_NO_MORE_FILES) return status;
  // Name order (code points, case included) once, then linked in at the
  // right end of the set: no comparison of the set's own is needed. Names
  // in UTF-16 without surrogates compare unit by unit in code point order;
  // any other set is sorted by the string class's own comparison.
  std::vector<uint32_t> order(records.size());
  // Indexes are sorted instead of records, which spares moving whole records around during the
  // sort.
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  bool plain_utf16 = true;
  // A single unfit name switches the whole set to the slower comparison, because one sort must use
  // one order for all pairs.
  for (const SQxFileMetaData& record : records) plain_utf16 &= is_plain_utf16(record.path.get_path());
  // Indexed by position in the sorted order, not by record number.
  std::vector<bool> duplicate(order.size(), false);
  if (plain_utf16) {
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return utf16_less(records[a], records[b]); });
    // After sorting, a neighbour is never smaller than the one before it, so "not less" here means
    // equal.
    for (uint32_t i = 1; i < order.size(); ++i)
      duplicate[i] = !utf16_less(records[order[i - 1]], records[order[i]]);
  } else {
    const auto exact_less = [&](uint32_t a, uint32_t b) {
      return records[a].path.get_path().compare(records[b].path.get_path(), 0) < 0;
    };
    std::sort(order.begin(), order.end(), exact_less);
    for (uint32_t i = 1; i < order.size(); ++i)
      duplicate[i] = records[order[i - 1]].path.get_path().compare(records[order[i]].path.get_path(), 0) == 0;
  }
  QxFSCache::Entries::Node* last = nullptr;
  // Records "b", "a", "b" are visited as "a", "b", "b"; the last is flagged and skipped. Each
  // insertion returns its node as the place for the next. The flags had to be complete before this
  // loop, since it moves the names away.
  for (uint32_t i = 0; i < order.size(); ++i)
    if (!duplicate[i]) last = entries.insert_at(std::move(records[order[i]]), last, false);
  QelError::clear_thread_description();
  return QelError(QEL_OK);
}

void FileSystemDataCollector::ListingRunnable::run(bool, bool& more, QelRunnableBreaker*) {
  more = false;
  // A request that has finished is not run again, so its contents are not filled twice.
  if (m_done.load()) return;
  set_started();
  FileSystemDataCollector& collector = *FileSystemDataCollector::get_instance();
  // read_folder links its entries in without comparing, so its sort must agree with this order.
  QxFSCache::Entries entries(QxFSCache::NameOrder{0});
  QelError result = read_folder(entries);
  if (!qel_is_error(result.code())) {
    // A listing asked with the undefined date is as fresh as now.
    const QelDateTime stamp = m_oldest.is_nan() ? QelDateTime::now() : m_oldest;
    // The folder's record was added when the listing was asked for; a
    // refresh adds it when the cache lacks it. A record dropped meanwhile
    // (the cache cleared) still lets the waiting listing be filled.
    QxFSCache::FolderHandle handle = collector.cache().find_or_add_folder(m_folder.get(), !m_refresh, true);
    if (handle.folder) {
      // The cache is filled first and the caller's contents are copied from it; a request from
      // start_listing has no contents and fills the cache alone.
      handle.folder->set_listing(stamp, entries);
      if (m_contents) handle.folder->fill_contents(*m_contents);
    } else if (m_contents) {
      // Without a folder record there is nothing to cache, but the waiting contents still get
      // their entries.
      for (const SQxFileMetaData& entry : entries) m_contents->add(entry);
    }
    QelError::clear_thread_description();
    result = QelError(QEL_OK);
  }
  {
    QelLocker locker(m_result_lock);
    locker.enter();
    m_result = QelSavedError(result);
  }
  // Set after the result is stored and before the signal, so that whoever is woken finds both the
  // flag and the result.
  m_done.store(true);
  signal_end();
}

// --- items -------------------------------------------------------------------------------------------

IQxFileSystemDCFileSystemItem::IQxFileSystemDCFileSystemItem(IQxFileSystemDCUrl* url, const SQxFileMetaData* record,
                                                             bool folder)
    : m_url(url) {
  if (!url)
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"Wrong initialization: url empty in IQxFileSystemDCFileSystemItem"));
  if (record) m_record = *record;
  // The class of the item decides, not the record passed in; the path and the deleted flag are
  // likewise set here. Without a record these three fields are all that is known, and get_metadata
  // fetches the rest when asked.
  m_record.is_folder = folder;
  m_record.path = name_of(url->path());
  m_record.deleted = false;
  m_record.mask |= Meta::kPath | Meta::kIsFolder | Meta::kDeleted;
}

IQxFileSystemDCFileSystemItem::~IQxFileSystemDCFileSystemItem() = default;

const SQxFileMetaData& IQxFileSystemDCFileSystemItem::get_metadata(SFileMetaData& out, uint32_t mask, bool refresh,
                                                                   VqUserInterface*) {
  // Without refresh only missing fields count: if path and size are wanted and the record has the
  // path, size is left and causes a read. With refresh every wanted field counts as missing.
  const uint32_t fetch = refresh ? mask : mask & ~m_record.mask;
  if (fetch & kFetchedFromSystem) {
    SQxFileMetaData copy = m_record;
    ALFindFileData info;
    FileSystemDataCollector::fill_metadata(copy, FileSystemDataCollector::read_info(m_url->path().get_path(), info),
                                           info);
    // A failed read has reset the copy and its path bit, so the mask test alone makes it a change.
    // Equal states are not published again, which spares watchers empty events.
    if (!copy.is_equal(m_record) || (copy.mask & Meta::kPath) != (m_record.mask & Meta::kPath)) {
      m_record = copy;
      FileSystemDataCollector::get_instance()->publish(m_url.get(), m_record, false);
    }
  }
  // The whole record goes out, not just the fields asked for; its mask tells which are valid.
  out = m_record;
  return out;
}

void IQxFileSystemDCFileSystemItem::get_url(QxUrlPtr& out) { out = m_url.get(); }

QelError IQxFileSystemDCFileSystemItem::set_attributes(uint32_t mask, uint32_t value, CQELIODesc::Breaker* breaker) {
  // The twelve mode bits of the access rights. The writable bit is one of
  // them (the owner's write bit); alone it is the portable bit, whose
  // clearing takes every write bit away. With other mode bits the mode
  // bits of the mask are set exactly, after the other bits were accepted.
  constexpr uint32_t kModeBits = 07777u * QxFileAttr::kFileAttrUnixModesMultiplier;
  const uint32_t modes = mask & kModeBits;
  const bool exact_modes = (modes & ~QxFileAttr::kFileAttrReadWrite) != 0;
  const QelDescStr& path = m_url->path().get_path();
  // In the exact case the mode bits are held back from this call and set below.
  QelError set = QelFileSystem::set_attributes(path, exact_modes ? mask & ~kModeBits : mask, value, breaker);
  if (qel_is_error(set.code())) return set;
  if (exact_modes) {
    std::string bytes;
    if (const int32_t code = qel_native_path_bytes(path, bytes); qel_is_error(code)) return QelError::for_item(code, path);
    const uint32_t multiplier = QxFileAttr::kFileAttrUnixModesMultiplier;
    // Dividing brings the bits back to plain modes. With mask 0755 and value 0644 the bits of 0755
    // become 0644, and a group write bit, outside the mask, stays as it was.
    if (const int r = platform::set_permission_bits(bytes, modes / multiplier, (value & modes) / multiplier))
      return qel_system_error(r, path);
  }
  if (m_record.mask & Meta::kAccessRights) {
    // Bits outside the mask keep their old value: old 9, mask 6 and value 3 give 9 | 2 = 11. If
    // the rights were not known, nothing is recorded, and a later get_metadata reads them.
    m_record.access_rights = (m_record.access_rights & ~mask) | (value & mask);
    FileSystemDataCollector::get_instance()->publish(m_url.get(), m_record, false);
  }
  return set;
}

QelError IQxFileSystemDCFileSystemItem::set_dates(VqUserInterface*, const QelDateTime* access,
                                                  const QelDateTime* modification, const QelDateTime* creation) {
  // The order here is creation, modification, access, unlike this method's own parameters.
  const QelError set = QelFileSystem::set_file_times(m_url->path().get_path(), creation, modification, access);
  if (qel_is_error(set.code())) return set;
  // Dates not yet known stay unknown in the record and are read when somebody asks for them.
  if (access && (m_record.mask & Meta::kAccessDate)) m_record.access_date = access->value;
  if (modification && (m_record.mask & Meta::kModificationDate)) m_record.modification_date = modification->value;
  if (creation && (m_record.mask & Meta::kCreationDate)) m_record.creation_date = creation->value;
  FileSystemDataCollector::get_instance()->publish(m_url.get(), m_record, false);
  return set;
}

QelError IQxFileSystemDCFileSystemItem::remove(bool recursive, SVqUserSettings* remembered, int32_t question_id,
                                               VqUserInterface* ui) {
  if (recursive) return remove_recursively(remembered, question_id, ui, true);
  // A link to a folder has to be removed as a link, not as the folder it leads to. The link bit
  // counts only when the access rights were read.
  const bool linked = (m_record.mask & Meta::kAccessRights) && (m_record.access_rights & QxFileAttr::kFileAttrSymLink);
  const QelError removed = QelFileSystem::remove(m_url->path().get_path(), get_folder() != nullptr && !linked, false);
  if (qel_is_error(removed.code())) return removed;
  FileSystemDataCollector::get_instance()->publish_deleted(m_url.get());
  return removed;
}

// Called back by the stream that open made. It rereads the disk, and after a deferred creation
// this is where the file is published for the first time, with full set.
void IQxFileSystemDCFileSystemItem::refresh_record() {
  FileSystemDataCollector& collector = *FileSystemDataCollector::get_instance();
  m_record = FileSystemDataCollector::read_state(m_url.get());
  const bool first = m_first_publication_due;
  // Cleared before the early return, so a later refresh is treated as an ordinary update.
  m_first_publication_due = false;
  // A created file that never came into place (its write dropped) was
  // never there for anyone.
  if (first && m_record.deleted) return;
  collector.publish(m_url.get(), m_record, first);
}

void IQxFileSystemDCFileSystemItem::publish_fresh_state(bool full) {
  FileSystemDataCollector& collector = *FileSystemDataCollector::get_instance();
  const SQxFileMetaData fresh = collector.publish_state(m_url.get(), full);
  // When the disk differs from what the item held, the item takes the fresh state and publishes it
  // once more, now as a partial update.
  if (!fresh.is_equal(m_record)) {
    m_record = fresh;
    collector.publish(m_url.get(), m_record, false);
  }
}

QelSmartPtr<IQxDCFileStream> IQxFileSystemDCFile::open(QelSmartPtr<IQxDCFileStream>& out, uint32_t open_mode,
                                                        VqUserInterface* ui, IQxDCVFSUrl* attribute_template) {
  const IQxFileSystemDCUrl* template_url = nullptr;
  if (attribute_template) {
    template_url = dynamic_cast<const IQxFileSystemDCUrl*>(attribute_template);
    if (!template_url)
      throw QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"in IQxFileSystemDCFile::open, bad attr template name"));
  }
  // A named local, because its address is passed on; a null pointer rather than an empty path
  // tells open_stream that there is no template.
  const QelDescStr template_path = template_url ? template_url->path().get_path() : QelDescStr();
  QelSmartPtr<IQxFileSystemDCFileStream> stream = IQxFileSystemDCFileStream::open_stream(
      this, m_url->path().get_path(), open_mode, template_url ? &template_path : nullptr, ui,
      [](IQxDCFileSystemItem& item) { static_cast<IQxFileSystemDCFileSystemItem&>(item).refresh_record(); });
  out = QelSmartPtr<IQxDCFileStream>(stream.get());
  return out;
}

QelSmartPtr<IQxDCFolderContents> IQxFileSystemDCFolder::list_contents(QelSmartPtr<IQxDCFolderContents>& out,
                                                                       const QelDateTime& freshness,
                                                                       VqUserInterface* ui,
                                                                       QelSmartPtr<QelRunnable>& runnable, uint32_t) {
  // Stays empty when the cache can answer, which tells the caller that the contents are complete.
  runnable.reset();
  QelSmartPtr<IQxDCFolderContents> contents(new IQxDCFolderContents);
  // Handed out before it is filled: a worker may add the entries after this method has returned.
  out = contents;
  FileSystemDataCollector& collector = *FileSystemDataCollector::get_instance();
  {
    // The handle ends with this block, before request_listing, whose run takes a handle of the
    // same folder and may do so in this very call.
    QxFSCache::FolderHandle handle = collector.cache().find_or_add_folder(m_url.get(), false, true);
    // An undefined freshness accepts any listing. Otherwise one stamped 10 serves a request for 10
    // but not for 11.
    if (handle.folder && handle.folder->is_listed() &&
        (freshness.is_nan() || !(handle.folder->listed().value < freshness.value))) {
      handle.folder->fill_contents(*contents);
      return out;
    }
  }
  runnable = collector.request_listing(m_url.get(), contents.get(), freshness, ui, false);
  return out;
}

void IQxFileSystemDCFolder::start_listing(const QelDateTime& freshness, VqUserInterface* ui,
                                          QelSmartPtr<QelRunnable>& runnable, uint32_t) {
  // No contents to fill, and refresh set: the listing is read from disk whatever the cache holds,
  // and adds the folder's record if it is missing.
  runnable = FileSystemDataCollector::get_instance()->request_listing(m_url.get(), nullptr, freshness, ui, true);
}
