/*
 * Moves whole files between an in-memory table and local files, and lists that table into a cache,
 * as jobs on a thread pool. get, put and start_listing_of each wrap their work in a TransferJob,
 * submit it and return without waiting; the job passes its latch first and then works on the table
 * as it is at that moment. The QelError of get and put tells only whether a job was started; its
 * outcome comes from the runnable's get_result after the end. Binding and metadata updates run on
 * the caller's thread and share the cache with the listing jobs.
 */
#include "vfs_test_transfer_fs.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

#include "vfs/vfs_local_copy_stream.h"
#include "vfs_test_util.h"

namespace vfs_test {

wxIMPLEMENT_ABSTRACT_CLASS(TransferFileSystem, TestFileSystem);

namespace {

QelDescStr text_of(const std::string& s) { return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8); }

// One transfer or listing on a pool thread: it waits at its latch, sleeps
// the delay, then does its work, whose code is the result (an injected
// failure comes with the description "injected failure").
class TransferJob : public QelSingleCounted<QelWatchedRunnable> {
 public:
  // Delay and failure are taken by value, so changing the knobs later does not affect a job
  // already made.
  TransferJob(TransferFileSystem* file_system, const Latch& gate, int32_t delay_ms, int32_t failure,
              std::function<int32_t()> work)
      : m_file_system(file_system), m_gate(gate), m_delay_ms(delay_ms), m_failure(failure), m_work(std::move(work)) {}
  ~TransferJob() override { QelWatched::release_watchers(); }

  void run(bool, bool& more, QelRunnableBreaker*) override {
    more = false;
    set_started();
    // Stays the result when the latch does not open in time; the work is then skipped.
    int32_t code = QEL_ERR_TIMEOUT;
    if (m_gate.wait()) {
      if (m_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_delay_ms));
      // An injected failure replaces the work: a failed get writes no local file and a failed put
      // leaves the table alone.
      code = m_failure ? m_failure : m_work();
    }
    // Stored before the end is signalled, so that a thread woken by the signal reads the final
    // code.
    m_result.store(code);
    signal_end();
  }
  bool runs_on_worker() override { return true; }
  bool signals_end() override { return true; }
  QelError get_result() override {
    const int32_t code = m_result.load();
    // A job that timed out at its latch reports the timeout without this description, even with a
    // failure injected.
    if (m_failure && code == m_failure) return QelError(code, QEL_STR(u"injected failure"));
    QelError::clear_thread_description();
    return QelError(code);
  }

 private:
  QelSmartPtr<TransferFileSystem> m_file_system;  // keeps the latch
  const Latch& m_gate;
  int32_t m_delay_ms;
  int32_t m_failure;
  std::function<int32_t()> m_work;
  // Reads QEL_OK until run stores the code, so it means something only after the end.
  std::atomic<int32_t> m_result{QEL_OK};
};

}  // namespace

// --- the latch ---------------------------------------------------------------------------

void Latch::set(bool open) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = open;
  }
  m_changed.notify_all();
}

bool Latch::wait() const {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The predicate is tested first, so an open latch returns at once, and again after each wake-up,
  // so a spurious one does not let a thread through.
  return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_open; });
}

// --- the file system -------------------------------------------------------------------

TransferFileSystem::TransferFileSystem(QelThreadPool* pool) : m_pool(pool) {
  set_capabilities(QxCapability::kWebFileSystem);
}

TransferFileSystem::~TransferFileSystem() = default;

int32_t TransferFileSystem::cached(const std::string& path, SQxFileMetaData& out) {
  QxUrlPtr entry = url(path);
  return m_cache.get_metadata(entry.get(), out).code();
}

QelSmartPtr<IQxDCFileSystemItem> TransferFileSystem::bind_url(IQxDCVFSUrl* url) {
  QelSmartPtr<IQxDCFileSystemItem> item = TestFileSystem::bind_url(url);
  if (item) return item;
  SQxFileMetaData record;
  // A name the cache lacks, or holds as deleted, is a plain null to the caller, with no error
  // description left on the thread.
  if (qel_is_error(m_cache.get_metadata(url, record).code()) ||
      ((record.mask & SQxFileMetaData::kDeleted) && record.deleted)) {
    QelError::clear_thread_description();
    return nullptr;
  }
  Entry entry;
  // A field of the record counts only when its mask bit is set; without kSize the entry keeps size
  // 0.
  entry.folder = (record.mask & SQxFileMetaData::kIsFolder) && record.is_folder;
  if (record.mask & SQxFileMetaData::kSize) entry.size = record.size;
  return QelSmartPtr<IQxDCFileSystemItem>(new TestItem(static_cast<TestUrl*>(url), entry));
}

// The base version is not called, so create_calls gains no record here, and the attribute template
// is ignored.
QelSmartPtr<IQxDCFileSystemItem> TransferFileSystem::create_file(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t,
                                                                  VqUserInterface* ui,
                                                                  QelSmartPtr<IQxDCFileStream>* stream,
                                                                  IQxDCVFSUrl*) {
  check_url(url, u"TransferFileSystem::create_file");
  Entry entry;
  // An entry marked deleted counts as missing for the open mode.
  const bool exists = find(static_cast<TestUrl*>(url)->path(), entry) && !entry.deleted;
  QelSmartPtr<QxVFSLocalStream> opened(new QxVFSLocalStream);
  const QelError result = opened->open(url, nullptr, open_mode, ui, exists);
  if (qel_is_error(result.code())) throw result;
  QelSmartPtr<IQxDCFileSystemItem> item;
  opened->get_item(item);
  if (!item) item = bind_url(url);
  if (stream) *stream = opened.get();
  return item;
}

QelError TransferFileSystem::get(IQxDCVFSUrl* remote, const QelDescStr& local_file, VqUserInterface*,
                                 QelSmartPtr<QelRunnable>& runnable) {
  check_url(remote, u"TransferFileSystem::get");
  const std::string path = static_cast<TestUrl*>(remote)->path();
  const std::string local = utf8(local_file);
  // Counted before the refusal, so refused calls show in gets() too.
  m_gets.fetch_add(1);
  if (const int32_t refusal = m_get_refusal.load()) return QelError(refusal, QEL_STR(u"injected refusal"));
  // The lambda holds a bare this, kept valid by the job's own reference to the file system; path
  // and local are copies because the job may run after the caller's arguments are gone.
  runnable = new TransferJob(this, m_get_gate, m_delay_ms.load(), m_get_failure.load(), [this, path, local] {
    Entry entry;
    if (!find(path, entry) || entry.deleted || entry.folder) return QEL_ERR_NOT_FOUND;
    std::ofstream out(local, std::ios::binary | std::ios::trunc);
    out << entry.content;
    // Closed before the check, so that a failure to flush the last bytes is reported as well.
    out.close();
    return out.good() ? QEL_OK : QEL_ERR_WRITE_OUTPUT;
  });
  m_pool->submit(runnable);
  QelError::clear_thread_description();
  return QelError(QEL_OK);
}

QelError TransferFileSystem::put(const QelDescStr& local_file, IQxDCVFSUrl* remote, VqUserInterface*,
                                 QelSmartPtr<QelRunnable>& runnable) {
  check_url(remote, u"TransferFileSystem::put");
  const std::string path = static_cast<TestUrl*>(remote)->path();
  const std::string local = utf8(local_file);
  m_puts.fetch_add(1);
  runnable = new TransferJob(this, m_put_gate, m_delay_ms.load(), m_put_failure.load(), [this, path, local] {
    Entry parent;
    if (!find(parent_of(path), parent) || !parent.folder) return QEL_ERR_NOT_FOUND;
    std::ifstream in(local, std::ios::binary);
    if (!in) return QEL_ERR_NOT_FOUND;
    std::ostringstream bytes;
    // An empty file inserts nothing and sets the failbit of bytes; str() is still empty, so the
    // entry gets size 0.
    bytes << in.rdbuf();
    Entry entry;
    // Starts from the entry already there, so a replaced file keeps its attributes and its access
    // and creation dates.
    find(path, entry);
    entry.deleted = false;
    entry.content = bytes.str();
    entry.size = static_cast<double>(entry.content.size());
    entry.modification = QelDateTime::now().value;
    store(path, entry);
    return QEL_OK;
  });
  m_pool->submit(runnable);
  QelError::clear_thread_description();
  return QelError(QEL_OK);
}

void TransferFileSystem::update_cached_metadata(IQxDCVFSUrl* folder, bool merge, const SQxFileMetaData& record,
                                                bool add_record, bool known_empty_folder) {
  SQxFileMetaData stored = record;
  SQxFileMetaData cached;
  if (merge && m_cache.get_entry(folder, record.path.get_name(true), cached).code() == QEL_OK) {
    // The new record is laid over the cached one, whose path stays; if the lookup fails, the
    // record is stored as given.
    cached.merge_from(record, ~SQxFileMetaData::kPath);
    stored = cached;
  }
  QelError::clear_thread_description();
  m_cache.update_folder(folder, stored, add_record, known_empty_folder);
}

void TransferFileSystem::start_listing_of(TestUrl* folder, const QelDateTime& freshness, VqUserInterface*,
                                          QelSmartPtr<QelRunnable>& runnable) {
  // Captured by the job, so that the folder's URL lives until the listing runs.
  QxUrlPtr folder_url(folder);
  m_last_freshness.store(freshness.value);
  m_listing_requests.fetch_add(1);
  // Listings take neither the injected delay nor a failure; only their latch holds them back.
  runnable = new TransferJob(this, m_list_gate, 0, 0, [this, folder_url] {
    // Filled apart from the shared cache and merged in one call; the inner block ends the feeder
    // before the merge reads the listing.
    QxFSCache listed;
    {
      QxFSCache::ListFeederTool feeder(folder_url.get(), &listed, false);
      const std::string& path = static_cast<TestUrl*>(folder_url.get())->path();
      for (const auto& [child, entry] : children_of(path)) {
        if (entry.deleted) continue;
        QxFSCache::ListFeederTool::Entry parsed;
        // The part after the last slash: "/a/b.txt" has it at index 2, so substr(3) gives "b.txt".
        parsed.name = text_of(child.substr(child.rfind('/') + 1));
        parsed.attributes = entry.folder ? QxFileAttr::kFileAttrDirectory : QxFileAttr::kFileAttrNormal;
        if (!entry.folder) parsed.size = static_cast<uint64_t>(entry.size);
        feeder.add_entry(parsed, false);
      }
    }
    m_cache.merge_listings(listed);
    // Raised after the merge, so a test that sees the count go up finds the entries in the cache.
    m_listings.fetch_add(1);
    return QEL_OK;
  });
  m_pool->submit(runnable);
}

}  // namespace vfs_test
