#pragma once
// The stream of a file system that moves whole files only (get and put,
// capability kGetPut): QxVFSLocalStream gives such a file the full stream
// interface by working on a local temporary copy.
//
// open starts the download of the remote file into the copy and returns at
// once (no wait for the network), so that several remote files can be
// fetched side by side. The first length, seek, read or write waits for the
// download (the wait rule with the stream's user interface) and opens the
// copy; a failed download is the answer of that operation and of every later
// one. Modes that start from empty content (kCreateAlways, kCreateNew,
// kTruncateExisting, kOpenAlways on a file not known to exist) download
// nothing: the copy opens at once and the listing cache is told of the file
// with size 0. kOpenAlways on a remote file the download finds missing
// (QEL_ERR_NOT_FOUND, QEL_ERR_NOT_A_DIRECTORY, QEL_ERR_INCOMPLETE_PATH) goes
// on with an empty copy.
//
// Closing a stream opened for writing uploads the copy with put and hands
// back a CloseTask: waiting on it follows the upload, then tells the listing
// cache of the new size, or, after a failed upload, lists the folder again
// so that the cache shows the remote folder as it is. A discarding close
// (kAutoAbort in the mode, Abandon) uploads nothing and ends in
// QEL_ERR_CANCELED. The synchronous closes wait through the stream's user
// interface: an unfinished close without one, or a wait that ends early,
// gives QEL_ERR_CANCELED.
//
// The copy's name is a fresh "qelXXXXXX" of the system's temporary folder;
// its URL carries auto_delete, so the file goes with the stream, but not
// before an upload or download still running on it has ended (a close that
// answered QEL_ERR_CANCELED for want of a wait, a stream dropped at once).
// kOpenAlways treats a get that answers a missing file at once like a
// download that misses. One thread uses a stream at a time; the
// transfers run wherever the file system runs them.
//
// A breaker given with set_breaker stops the waits for the download and the
// upload as the user interface does (QEL_ERR_CANCELED); with a breaker and
// no user interface these waits still take place. The copy's reads and
// writes consult it too.
#include <cstdint>

#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_locks.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs/vfs_object_model.h"

class QxVFSLocalStream : public IQxDCFileStream {
 public:
  class CloseTask;

  // An empty stream, not opened (count 0).
  QxVFSLocalStream();
  // Close (its result ignored, the thread's last description kept), then a
  // download still running is asked to stop, and the item, the local URL
  // (and with it the copy), the remote URL and the download go.
  ~QxVFSLocalStream() override;

  // Called once, right after construction, by the file system that makes
  // the stream: url is the remote file (the item's own URL replaces it when
  // an item is given), exists whether the remote file is known to exist.
  // QEL_ERR_INCONSISTENT "using QxVFSLocalStream, on a filesystem without
  // get/put ($0)" without kGetPut; QEL_ERR_NOT_SUPPORTED "Write operations
  // not supported on this file system ($0)" for a writing or creating mode
  // without kWriteFiles ($0: the URL's display string); a failure of the
  // temporary name, of get or of an opening at once. ui may be null.
  [[nodiscard]] QelError open(IQxDCVFSUrl* url, IQxDCFileSystemItem* item, uint32_t mode, VqUserInterface* ui,
                              bool exists);

  // --- IQxDCFileStream ---
  // The download while it runs or failed (a reference taken), else none.
  void get_pending_runnable(QelSmartPtr<QelRunnable>& out) override;
  // The committing close: kAutoAbort cleared, then close_async_2.
  void close_async_1(QelSmartPtr<QelRunnable>& out) override;
  // Nothing (no runnable) when the copy is not open. Otherwise the copy is
  // closed (dropped with kAutoAbort) and, for a mode that writes, the upload
  // starts and a CloseTask comes back; else a runnable born ended with the
  // close's status.
  void close_async_2(QelSmartPtr<QelRunnable>& out) override;
  // The URL of the local copy.
  void get_url(QxUrlPtr& out) override;
  // The remote item.
  void get_item(QelSmartPtr<IQxDCFileSystemItem>& out) override;

  // --- CQELIODesc: the copy, opened first (the download waited for) ---
  // Always true.
  bool IsOpen() const { return true; }
  bool IsSeekable() const override { return true; }
  // Throws the failure of the opening.
  uint64_t Length() const override;
  [[nodiscard]] QelError Seek(int64_t offset, int origin, uint64_t* new_position = nullptr) override;
  [[nodiscard]] QelError Read(void* buffer, uint64_t count, uint64_t* read = nullptr) override;
  [[nodiscard]] QelError Write(const void* buffer, uint64_t count, uint64_t* written = nullptr) override;
  // 0: the copy is written at the close.
  [[nodiscard]] QelError Flush() override;
  [[nodiscard]] QelError SetBlockingMode(bool blocking) override;
  // close_async_2 and its wait.
  [[nodiscard]] QelError Close() override;
  // The discarding close: kAutoAbort set, then Close.
  [[nodiscard]] QelError Abandon() override;
  // The committing close: close_async_1 and its wait.
  [[nodiscard]] QelError Commit() override;
  // Kept for the waits of the download and the upload and handed to the
  // copy; always 0.
  [[nodiscard]] QelError set_breaker(Breaker* breaker) override;
  Breaker* get_breaker() const override { return m_breaker; }

  uint32_t get_open_mode() const { return m_mode; }
  // The path of the local copy.
  const CQELFileName& get_local_path() const { return m_local.get_path(); }

 private:
  friend class CloseTask;

  // Waits for the download and opens the copy; 0 or the failure.
  [[nodiscard]] QelError ensure_open();
  // The remote URL bound again: its item, when there is one, becomes the
  // stream's.
  void bind_item();
  // Waits for a close's runnable through the stream's user interface.
  [[nodiscard]] QelError wait_for_close(const QelSmartPtr<QelRunnable>& runnable);
  // The wait rule for a transfer, through the user interface and the
  // breaker: true once the runnable ended.
  [[nodiscard]] bool wait_transfer(const QelSmartPtr<QelRunnable>& runnable);

  CQELFile m_local;
  uint32_t m_mode = 0;
  bool m_opened = false;
  bool m_content_needed = false;
  VqUserInterface* m_ui = nullptr;
  Breaker* m_breaker = nullptr;
  QelSmartPtr<QelRunnable> m_download;
  QxUrlPtr m_remote;
  QxUrlPtr m_local_url;
  QelSmartPtr<IQxDCFileSystemItem> m_item;
  // A close happened: the copy is not opened again.
  bool m_closed = false;
  // Set while the destructor closes: a close task takes no reference then.
  bool m_destroying = false;

  wxDECLARE_ABSTRACT_CLASS(QxVFSLocalStream);
};

// What a close of a written stream hands back. Never queued: its work is
// done by is_ended, which whoever waits on it calls again and again, on the
// waiting thread. Once the upload ended: success tells the listing cache of
// the file with the size of the copy and drops the upload (the result
// becomes 0); a failure lists the remote folder again (the follow-up) and
// stays the result. run does nothing.
class QxVFSLocalStream::CloseTask : public QelSingleCounted<QelWatchedRunnable> {
 public:
  // upload may be none (a put that finished at once).
  CloseTask(QxVFSLocalStream& stream, QelSmartPtr<QelRunnable> upload, uint64_t size);
  ~CloseTask() override;

  void run(bool step, bool& more, QelRunnableBreaker* breaker) override;
  bool is_ended() override;
  // The upload's result while it is held, 0 once it was dropped.
  QelError get_result() override;

 private:
  // Lists the remote file's folder again into the cache.
  void list_again();

  mutable QelCriticalSection m_lock;
  QelSmartPtr<QxVFSLocalStream> m_stream;  // none while the stream is being destroyed
  QelSmartPtr<QelRunnable> m_upload;
  QelSmartPtr<QelRunnable> m_follow_up;
  uint64_t m_size;
  // What the work needs of the stream, also while it is being destroyed:
  // the copy (its URL keeps it) stays until the upload is over.
  QxUrlPtr m_remote;
  QxUrlPtr m_local_url;
  QelSmartPtr<IQxDCFileSystemItem> m_item;
  VqUserInterface* m_ui;
  bool m_listed_again = false;
};
