#pragma once
// A file system of the tests that moves whole files only, as the web file
// systems do: over the table of TestFileSystem, get copies a file's bytes
// into a local file and put a local file's bytes into the table, each on a
// thread of the given pool, behind a latch the test opens, after an
// injected delay and with an injected failure when one is set. Its folders'
// start_listing lists the table into the listing cache on the pool (behind
// a latch of its own); bind_url answers from the cache for names the table
// lacks; update_cached_metadata merges into the cache; create_file makes a
// QxVFSLocalStream. Capabilities: those of a web file system (get/put,
// writing, listing).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/concurrency/qel_thread_pool.h"
#include "vfs/vfs_fs_cache.h"
#include "vfs_test_fs.h"

namespace vfs_test {

// A gate that threads wait at until the test opens it. A wait gives up after
// ten seconds, so that a test that forgets to open it fails rather than
// hangs.
class Latch {
 public:
  explicit Latch(bool open = true) : m_open(open) {}
  void set(bool open);
  // True when the latch is open, false after the time limit.
  [[nodiscard]] bool wait() const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  bool m_open;
};

class TransferFileSystem : public TestFileSystem {
 public:
  // The transfers and listings run on the pool, which must outlive them.
  explicit TransferFileSystem(QelThreadPool* pool);
  ~TransferFileSystem() override;

  Latch& get_gate() { return m_get_gate; }
  Latch& put_gate() { return m_put_gate; }
  Latch& list_gate() { return m_list_gate; }
  void set_delay_ms(int32_t ms) { m_delay_ms.store(ms); }
  // The code the next transfers end with (0: none), with the description
  // "injected failure".
  void set_get_failure(int32_t code) { m_get_failure.store(code); }
  void set_put_failure(int32_t code) { m_put_failure.store(code); }
  // The code get answers at once, starting nothing (0: none).
  void set_get_refusal(int32_t code) { m_get_refusal.store(code); }
  // The freshness the last listing was asked with.
  double last_freshness() const { return m_last_freshness.load(); }
  int32_t gets() const { return m_gets.load(); }
  int32_t puts() const { return m_puts.load(); }
  // Listings asked for, and listings done.
  int32_t listing_requests() const { return m_listing_requests.load(); }
  int32_t listings() const { return m_listings.load(); }

  QxFSCache& cache() { return m_cache; }
  // The cached entry of the path (get_entry of its parent and name); the
  // cache's code.
  int32_t cached(const std::string& path, SQxFileMetaData& out);

  // --- IQxDCFileSystem ---
  // The table's item, else one of the cache's entries that is not deleted.
  QelSmartPtr<IQxDCFileSystemItem> bind_url(IQxDCVFSUrl* url) override;
  // A QxVFSLocalStream opened with the mode (the remote file known to exist
  // when the table has it); its failure is thrown.
  QelSmartPtr<IQxDCFileSystemItem> create_file(IQxDCVFSUrl* url, uint32_t open_mode, uint32_t reserved,
                                                VqUserInterface* ui, QelSmartPtr<IQxDCFileStream>* stream,
                                                IQxDCVFSUrl* attribute_template) override;
  // QEL_ERR_NOT_FOUND when the file is missing (or a folder), at the end of
  // the transfer.
  [[nodiscard]] QelError get(IQxDCVFSUrl* remote, const QelDescStr& local_file, VqUserInterface* ui,
                             QelSmartPtr<QelRunnable>& runnable) override;
  // QEL_ERR_NOT_FOUND when the parent folder is missing, at the end of the
  // transfer.
  [[nodiscard]] QelError put(const QelDescStr& local_file, IQxDCVFSUrl* remote, VqUserInterface* ui,
                             QelSmartPtr<QelRunnable>& runnable) override;
  void update_cached_metadata(IQxDCVFSUrl* folder, bool merge, const SQxFileMetaData& record, bool add_record,
                              bool known_empty_folder) override;
  void start_listing_of(TestUrl* folder, const QelDateTime& freshness, VqUserInterface* ui,
                        QelSmartPtr<QelRunnable>& runnable) override;

 private:
  QelThreadPool* m_pool;
  QxFSCache m_cache;
  Latch m_get_gate, m_put_gate, m_list_gate;
  std::atomic<int32_t> m_delay_ms{0};
  std::atomic<int32_t> m_get_failure{0};
  std::atomic<int32_t> m_put_failure{0};
  std::atomic<int32_t> m_get_refusal{0};
  std::atomic<double> m_last_freshness{0};
  std::atomic<int32_t> m_gets{0};
  std::atomic<int32_t> m_puts{0};
  std::atomic<int32_t> m_listing_requests{0};
  std::atomic<int32_t> m_listings{0};

  wxDECLARE_ABSTRACT_CLASS(TransferFileSystem);
};

// A transfer file system on a pool of three threads of its own. At the end
// its gates are opened, the pool stopped, then its cache cleared.
struct TransferSetup {
  TransferSetup() : pool(new QelThreadPool(-1, 3)), remote(new TransferFileSystem(pool.get())) {}
  TransferSetup(const TransferSetup&) = delete;
  TransferSetup& operator=(const TransferSetup&) = delete;
  ~TransferSetup() {
    remote->get_gate().set(true);
    remote->put_gate().set(true);
    pool.reset();
    remote->cache().clear();
    remote.reset();
  }
  QelSmartPtr<QelThreadPool> pool;
  QelSmartPtr<TransferFileSystem> remote;
};

}  // namespace vfs_test
