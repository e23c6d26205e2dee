#include "vfs/vfs_local_copy_stream.h"

#include <utility>

#include "foundation/core/qel_date_time.h"
#include "foundation/io/qel_os.h"
#include "vfs/vfs_registry.h"

wxIMPLEMENT_ABSTRACT_CLASS(QxVFSLocalStream, IQxDCFileStream);

namespace {

using QxOpenMode::kAppend;
using QxOpenMode::kAutoAbort;
using QxOpenMode::kCreateAlways;
using QxOpenMode::kCreateNew;
using QxOpenMode::kOpenAlways;
using QxOpenMode::kOpenExisting;
using QxOpenMode::kRead;
using QxOpenMode::kShareRead;
using QxOpenMode::kTruncateExisting;
using QxOpenMode::kWrite;

// The modes that write or may create.
constexpr uint32_t kWritingModes = kWrite | kAppend | kCreateAlways | kCreateNew | kOpenAlways | kTruncateExisting;
// The modes that start from empty content whatever the remote file holds.
constexpr uint32_t kEmptyStartModes = kCreateAlways | kCreateNew | kTruncateExisting;
// The name, modification date, folder flag, size and deleted flag.
constexpr uint32_t kToldFields = SQxFileMetaData::kPath | SQxFileMetaData::kModificationDate |
                                 SQxFileMetaData::kIsFolder | SQxFileMetaData::kSize | SQxFileMetaData::kDeleted;
static_assert(kToldFields == 0x18B);

bool writes(uint32_t mode) { return (mode & (kWrite | kAppend)) != 0; }

// The answers of a download that mean the remote file is not there.
bool is_missing_file(int32_t code) {
  return code == QEL_ERR_NOT_FOUND || code == QEL_ERR_NOT_A_DIRECTORY || code == QEL_ERR_INCOMPLETE_PATH;
}

QelError bare(int32_t code) {
  QelError::clear_thread_description();
  return QelError(code);
}

QelDescStr display_string(IQxDCVFSUrl* url) {
  QelDescStr text;
  url->get_display_string(text);
  return text;
}

QelDescStr path_of(IQxDCVFSUrl* url) {
  CQELFileName path;
  url->get_path(path);
  return path.get_path();
}

// Keeps the thread's last description across what it guards.
class KeptDescription {
 public:
  KeptDescription() : m_kept(QelError::get_thread_description()) {}
  ~KeptDescription() { QelError::set_thread_description(m_kept); }
  KeptDescription(const KeptDescription&) = delete;
  KeptDescription& operator=(const KeptDescription&) = delete;

 private:
  QelError::Description m_kept;
};

// Tells the remote file system's listing cache that the file exists with the
// size, modified now: merged into the cached entry of its name in the
// parent folder's listing (the folder record made when missing). What fails
// here only leaves the cache as it was.
void tell_cache(IQxDCVFSUrl* remote, double size) {
  if (!remote) return;
  KeptDescription kept;
  try {
    QelSmartPtr<IQxDCFileSystem> file_system;
    remote->get_file_system(file_system);
    QxUrlPtr parent;
    if (!file_system || qel_is_error(remote->get_parent(parent).code()) || !parent) return;
    SQxFileMetaData record;
    record.path = CQELFileName(CQELFileName(path_of(remote)).without_trailing_separator()).get_name(true);
    record.size = size;
    record.modification_date = QelDateTime::now().value;
    record.is_folder = false;
    record.deleted = false;
    record.mask = kToldFields;
    file_system->update_cached_metadata(parent.get(), true, record, true, false);
  } catch (const QelError&) {
    // The next listing brings the cache up to date.
  }
}

}  // namespace

// --- the stream --------------------------------------------------------------------

QxVFSLocalStream::QxVFSLocalStream() = default;

QxVFSLocalStream::~QxVFSLocalStream() {
  m_destroying = true;
  {
    KeptDescription kept;
    static_cast<void>(Close());
  }
  // Nobody wants a download that is still running any more; the copy it
  // writes goes when it ends, so that no file it makes stays behind.
  if (m_download && !m_download->is_ended()) {
    m_download->request_stop();
    keep_until_transfer_ends(m_download, m_local_url);
  }
  m_item.reset();
  m_local_url.reset();  // deletes the copy
  m_remote.reset();
  m_download.reset();
  if (m_local.is_open()) {
    KeptDescription kept;
    static_cast<void>(m_local.Close());
  }
}

QelError QxVFSLocalStream::open(IQxDCVFSUrl* url, IQxDCFileSystemItem* item, uint32_t mode, VqUserInterface* ui,
                                bool exists) {
  QxUrlPtr target(url);
  if (!target && item) item->get_url(target);
  if (!target) return QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"QxVFSLocalStream::open without a URL"));
  if (m_local_url) return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"QxVFSLocalStream::open called twice"));

  const uint32_t capabilities = target->get_capabilities();
  if (!(capabilities & QxCapability::kGetPut))
    return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"using QxVFSLocalStream, on a filesystem without get/put ($0)"),
                    display_string(target.get()));
  if ((mode & kWritingModes) && !(capabilities & QxCapability::kWriteFiles))
    return QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"Write operations not supported on this file system ($0)"),
                    display_string(target.get()));

  m_item = item;
  m_remote = target;
  if (item) {
    QxUrlPtr own;
    item->get_url(own);
    if (own) m_remote = own;
  }
  m_mode = mode;
  m_ui = ui;

  QelSmartPtr<IQxDCFileSystem> file_system;
  m_remote->get_file_system(file_system);
  if (!file_system)
    return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"URL with no file system associated in bind"));

  // The copy's name: an empty file from now on, owned by its URL.
  QelDescStr local_path;
  try {
    local_path = qel_create_temp_file_name();
    m_local.set_path(local_path);
    SQxUrlCreation creation;
    creation.flags = QxUrlFlag::kAutoDelete;
    create_url_from_string(m_local_url, local_path, creation);
  } catch (const QelError& e) {
    if (!local_path.is_empty() && !m_local_url) static_cast<void>(QelFileSystem::remove(local_path, false, false));
    return e;
  }
  if (!m_local_url) {
    // Nobody takes local names: the file must not stay behind unowned.
    static_cast<void>(QelFileSystem::remove(local_path, false, false));
    return QelError(QEL_ERR_NOT_IMPLEMENTED, QEL_STR(u"no file system plugin defined to handle url $0"), local_path);
  }

  m_content_needed = !(mode & kEmptyStartModes) && (!(mode & kOpenAlways) || exists);
  if (m_content_needed) {
    const QelError started = file_system->get(m_remote.get(), local_path, ui, m_download);
    if (qel_is_error(started.code())) {
      m_download.reset();
      if (!((mode & kOpenAlways) && is_missing_file(started.code()))) return started;
      // A file system that knows at once that the file is not there: open
      // always goes on empty at first use, as after a download that misses.
      m_download = new QelDummyRunnable(started);
    }
    return bare(QEL_OK);
  }

  tell_cache(m_remote.get(), 0);
  const QelError opened = m_local.open(kRead | kWrite | kCreateAlways | kShareRead);
  if (qel_is_error(opened.code())) return opened;
  m_opened = true;
  bind_item();
  return QelError(QEL_OK);
}

void QxVFSLocalStream::bind_item() {
  KeptDescription kept;
  try {
    QelSmartPtr<IQxDCFileSystemItem> bound = m_remote->bind();
    if (bound) m_item = bound;
  } catch (const QelError&) {
    // The item given by the opener, if any, stays.
  }
}

QelError QxVFSLocalStream::ensure_open() {
  if (m_closed) return QelError(QEL_OK);  // the copy answers as a closed file
  QelError result(QEL_OK);
  if (m_download) {
    if (!m_breaker || m_breaker == static_cast<Breaker*>(m_ui))
      result = wait_for_runnable(m_download, m_ui, -1);
    else
      result = wait_transfer(m_download) ? m_download->get_result() : bare(QEL_ERR_CANCELED);
    if (!qel_is_error(result.code())) m_download.reset();
  }
  if ((m_mode & kOpenAlways) && is_missing_file(result.code())) {
    // Nothing to fetch: the file starts empty.
    m_download.reset();
    m_content_needed = false;
    tell_cache(m_remote.get(), 0);
    bind_item();
    result = bare(QEL_OK);
  }
  if (!m_opened && !qel_is_error(result.code())) {
    uint32_t access = m_mode & (kRead | kWrite);
    // An append writes after what was fetched.
    if (m_mode & kAppend) access |= kWrite | kAppend;
    result = m_local.open(access | kShareRead | (m_content_needed ? kOpenExisting : kCreateAlways));
    m_opened = !qel_is_error(result.code());
  }
  return result;
}

void QxVFSLocalStream::get_pending_runnable(QelSmartPtr<QelRunnable>& out) { out = m_download; }

void QxVFSLocalStream::close_async_1(QelSmartPtr<QelRunnable>& out) {
  m_mode &= ~kAutoAbort;
  close_async_2(out);
}

void QxVFSLocalStream::close_async_2(QelSmartPtr<QelRunnable>& out) {
  out.reset();
  m_closed = true;
  if (!m_opened) return;
  m_opened = false;
  const bool discard = (m_mode & kAutoAbort) != 0;

  uint64_t size = 0;
  QelError status(QEL_OK);
  if (discard) {
    static_cast<void>(m_local.Abandon());
    QelError::clear_thread_description();
  } else {
    size = m_local.Length();
    status = m_local.Commit();
    if (status.code() == QEL_ERR_NOT_SUPPORTED) status = m_local.Close();
  }

  if (!writes(m_mode) || qel_is_error(status.code())) {
    out = new QelDummyRunnable(status);
    return;
  }
  QelSmartPtr<QelRunnable> upload;
  if (discard) {
    upload = new QelDummyRunnable(bare(QEL_ERR_CANCELED));
  } else {
    QelSmartPtr<IQxDCFileSystem> file_system;
    m_remote->get_file_system(file_system);
    status = file_system ? file_system->put(m_local.get_path().get_path(), m_remote.get(), m_ui, upload)
                         : QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"URL with no file system associated in bind"));
    if (qel_is_error(status.code())) {
      out = new QelDummyRunnable(status);
      return;
    }
    // A put that finished at once still has its size to tell.
    if (!upload) upload = new QelDummyRunnable(QelError(QEL_OK));
    keep_until_transfer_ends(upload, m_local_url);
  }
  out = new CloseTask(*this, upload, size);
}

QelError QxVFSLocalStream::wait_for_close(const QelSmartPtr<QelRunnable>& runnable) {
  if (!runnable) return QelError(QEL_OK);
  if (runnable->is_ended()) return runnable->get_result();
  if (wait_transfer(runnable)) return runnable->get_result();
  return bare(QEL_ERR_CANCELED);
}

namespace {

// Goes on while both the user interface and the stream's breaker do.
class BothBreakers final : public QelRunnableBreaker {
 public:
  BothBreakers(VqUserInterface* ui, CQELIODesc::Breaker* breaker) : m_ui(ui), m_breaker(breaker) {}
  bool keep_going() override { return (!m_ui || m_ui->keep_going()) && m_breaker->keep_going(); }

 private:
  VqUserInterface* m_ui;
  CQELIODesc::Breaker* m_breaker;
};

}  // namespace

bool QxVFSLocalStream::wait_transfer(const QelSmartPtr<QelRunnable>& runnable) {
  if (!m_breaker || m_breaker == static_cast<Breaker*>(m_ui)) return m_ui && qel_wait_for_runnable(runnable, m_ui, -1);
  BothBreakers both(m_ui, m_breaker);
  return qel_wait_for_runnable(runnable, &both, -1);
}

QelError QxVFSLocalStream::set_breaker(Breaker* breaker) {
  m_breaker = breaker;
  static_cast<void>(m_local.set_breaker(breaker));  // never fails
  return QelError(QEL_OK);
}

void QxVFSLocalStream::get_url(QxUrlPtr& out) { out = m_local_url; }

void QxVFSLocalStream::get_item(QelSmartPtr<IQxDCFileSystemItem>& out) { out = m_item; }

uint64_t QxVFSLocalStream::Length() const {
  // The copy is opened on first use, whatever the operation.
  auto* self = const_cast<QxVFSLocalStream*>(this);
  const QelError opened = self->ensure_open();
  if (qel_is_error(opened.code())) throw opened;
  return m_local.Length();
}

QelError QxVFSLocalStream::Seek(int64_t offset, int origin, uint64_t* new_position) {
  const QelError opened = ensure_open();
  if (qel_is_error(opened.code())) return opened;
  return m_local.Seek(offset, origin, new_position);
}

QelError QxVFSLocalStream::Read(void* buffer, uint64_t count, uint64_t* read) {
  if (read) *read = 0;
  const QelError opened = ensure_open();
  if (qel_is_error(opened.code())) return opened;
  return m_local.Read(buffer, count, read);
}

QelError QxVFSLocalStream::Write(const void* buffer, uint64_t count, uint64_t* written) {
  if (written) *written = 0;
  const QelError opened = ensure_open();
  if (qel_is_error(opened.code())) return opened;
  return m_local.Write(buffer, count, written);
}

QelError QxVFSLocalStream::Flush() { return QelError(QEL_OK); }

QelError QxVFSLocalStream::SetBlockingMode(bool blocking) { return m_local.SetBlockingMode(blocking); }

QelError QxVFSLocalStream::Close() {
  QelSmartPtr<QelRunnable> runnable;
  close_async_2(runnable);
  return wait_for_close(runnable);
}

QelError QxVFSLocalStream::Abandon() {
  m_mode |= kAutoAbort;
  return Close();
}

QelError QxVFSLocalStream::Commit() {
  QelSmartPtr<QelRunnable> runnable;
  close_async_1(runnable);
  return wait_for_close(runnable);
}

// --- the close task ------------------------------------------------------------------

QxVFSLocalStream::CloseTask::CloseTask(QxVFSLocalStream& stream, QelSmartPtr<QelRunnable> upload, uint64_t size)
    : m_upload(std::move(upload)),
      m_size(size),
      m_remote(stream.m_remote),
      m_local_url(stream.m_local_url),
      m_item(stream.m_item),
      m_ui(stream.m_ui) {
  if (!stream.m_destroying) m_stream = &stream;
  set_started();
}

QxVFSLocalStream::CloseTask::~CloseTask() { QelWatched::release_watchers(); }

void QxVFSLocalStream::CloseTask::run(bool, bool& more, QelRunnableBreaker*) { more = false; }

bool QxVFSLocalStream::CloseTask::is_ended() {
  QelLocker locker(m_lock);
  locker.enter();
  if (!m_upload) return true;
  if (!m_upload->is_ended()) return false;
  if (m_follow_up) return m_follow_up->is_ended();
  if (m_listed_again) return true;
  if (!qel_is_error(m_upload->get_result().code())) {
    tell_cache(m_remote.get(), static_cast<double>(m_size));
    m_upload.reset();
    return true;
  }
  // The cache cannot be trusted for that folder any more.
  list_again();
  return !m_follow_up || m_follow_up->is_ended();
}

void QxVFSLocalStream::CloseTask::list_again() {
  m_listed_again = true;
  KeptDescription kept;
  try {
    QxUrlPtr url;
    if (m_item) m_item->get_url(url);
    if (!url) url = m_remote;
    QxUrlPtr parent;
    if (!url || qel_is_error(url->get_parent(parent).code()) || !parent) return;
    QelSmartPtr<IQxDCFileSystemItem> folder_item = parent->bind();
    IQxDCFolder* folder = folder_item ? folder_item->get_folder() : nullptr;
    if (folder) folder->start_listing(QelDateTime::now(), m_ui, m_follow_up, 0);
  } catch (const QelError&) {
    // No listing: the failure of the upload is what the close reports.
    m_follow_up.reset();
  }
}

QelError QxVFSLocalStream::CloseTask::get_result() {
  QelLocker locker(m_lock);
  locker.enter();
  if (!m_upload) return bare(QEL_OK);
  return m_upload->get_result();
}
