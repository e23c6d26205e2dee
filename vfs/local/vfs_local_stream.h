#pragma once
// The stream of a local file: a CQELFile on the item's path, the open mode it
// was opened with and a counted reference to its item.
//
// A write that starts the file from empty content (kCreateAlways,
// kCreateNew, kTruncateExisting, kOpenAlways on a missing file) goes to a
// hidden file beside the target, ".<name>.qelXXXXXX", which is put in place
// when the stream is closed: the old file stays whole until then (see
// CQELFile::set_safe_replace). With kAutoAbort only the committing close
// (close_async_1, Commit) puts it in place; without it a plain Close does.
//
// After a stream opened with kWrite is closed (Close, either close variant,
// the destructor) the opener's refresh hook runs: the item re-reads its
// record and publishes it. A QelError the hook raises is swallowed and the
// thread's last-error description is kept as it was.
#include <cstdint>
#include <functional>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs/vfs_object_model.h"

class IQxFileSystemDCFileStream : public IQxDCFileStream {
 public:
  // Run after a written stream closed, with the stream's item.
  using RefreshHook = std::function<void(IQxDCFileSystemItem& item)>;

  // A closed stream on path for item (which must not be null; the stream
  // holds it). refresh may be empty.
  IQxFileSystemDCFileStream(IQxDCFileSystemItem* item, const QelDescStr& path, RefreshHook refresh);
  // Closes as Close does (the thread's last-error description is kept),
  // then releases the item.
  ~IQxFileSystemDCFileStream() override;

  // Opens the file with the open mode and, when given, the path of an
  // attribute template (a file this open creates takes its permission bits;
  // a template that cannot be read fails the open). The breaker is the
  // user interface's (none without one). Answers the file layer's error.
  [[nodiscard]] QelError open(uint32_t open_mode, const QelDescStr* template_path, VqUserInterface* ui);

  // A stream made and opened as above; an open error is raised as QelError
  // with the file layer's code and description.
  static QelSmartPtr<IQxFileSystemDCFileStream> open_stream(IQxDCFileSystemItem* item, const QelDescStr& path,
                                                           uint32_t open_mode, const QelDescStr* template_path,
                                                           VqUserInterface* ui, RefreshHook refresh);

  // --- IQxDCFileStream ---
  // The item's URL and the item.
  void get_url(QxUrlPtr& out) override;
  void get_item(QelSmartPtr<IQxDCFileSystemItem>& out) override;
  // After the operations of the stream interface: the breaker given through
  // set_breaker (the descriptor's get_breaker answers none).
  virtual CQELIODesc::Breaker* get_file_breaker() const;

  // --- CQELIODesc, forwarded to the file ---
  [[nodiscard]] QelError set_breaker(Breaker* breaker) override;
  Breaker* get_breaker() const override { return nullptr; }
  // True, as long as the stream exists.
  bool IsOpen() const { return true; }
  bool IsSeekable() const override;
  uint64_t Length() const override;
  [[nodiscard]] QelError Seek(int64_t offset, int origin, uint64_t* new_position = nullptr) override;
  [[nodiscard]] QelError Read(void* buffer, uint64_t count, uint64_t* read = nullptr) override;
  [[nodiscard]] QelError Write(const void* buffer, uint64_t count, uint64_t* written = nullptr) override;
  // Closes the file (putting a staged write in place unless kAutoAbort
  // holds, when it is dropped), then refreshes the item after a write.
  [[nodiscard]] QelError Close() override;
  [[nodiscard]] QelError Flush() override;
  [[nodiscard]] QelError SetBlockingMode(bool blocking) override;
  // The discarding close: the file's Abandon (a staged write is dropped, a
  // file this open created in place is removed), then Close.
  [[nodiscard]] QelError Abandon() override;
  // The committing close: the file's Commit (a staged write is put in
  // place), then Close.
  [[nodiscard]] QelError Commit() override;
  [[nodiscard]] QelError ReadAt(uint64_t position, void* buffer, uint64_t count, uint64_t* read = nullptr) override;
  // From another local stream: the file's copy_from (the kernel moves the
  // bytes where it can). Any other source: QEL_ERR_NOT_SUPPORTED.
  [[nodiscard]] QelError copy_from(IQxDCFileStream& source, uint64_t count, uint64_t* copied) override;

  uint32_t get_open_mode() const { return m_mode; }
  const CQELFile& get_file() const { return m_file; }

 private:
  // The refresh after a written close, at most once per opening.
  void refresh_after_close();

  CQELFile m_file;
  uint32_t m_mode = 0;
  QelSmartPtr<IQxDCFileSystemItem> m_item;
  RefreshHook m_refresh;
  bool m_refresh_due = false;  // opened with kWrite and not yet refreshed

  wxDECLARE_ABSTRACT_CLASS(IQxFileSystemDCFileStream);
};
