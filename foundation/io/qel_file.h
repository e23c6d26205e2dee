#pragma once
// Files as I/O descriptors, the open-mode bits shared with byte streams, and
// duplicated standard handles.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_io_desc.h"

// Open-mode bits of CQELFile::open and QelByteStream::open_file. Callers
// elsewhere pass the numbers (545: read an existing file; 10: write, always
// create).
struct QelOpenMode {
  static constexpr uint32_t read = 0x1;
  static constexpr uint32_t write = 0x2;
  static constexpr uint32_t append = 0x4;  // after opening, seek to the end
  static constexpr uint32_t create_always = 0x8;
  static constexpr uint32_t create_new = 0x10;
  static constexpr uint32_t open_existing = 0x20;
  static constexpr uint32_t open_always = 0x40;
  static constexpr uint32_t truncate_existing = 0x80;
  static constexpr uint32_t temporary = 0x100;  // removed at close; an empty path gets a fresh temporary name
  static constexpr uint32_t share_read = 0x200;
  static constexpr uint32_t share_write = 0x400;
  static constexpr uint32_t remove_if_created = 0x800;  // Close deletes the file when this opening created it
  static constexpr uint32_t sequential = 0x1000;
  // A working file of the program's own under a fresh name, read back and
  // removed by it: written in place (no hidden file beside it, so it suits no
  // name that holds a file to keep) and never synced (Flush has nothing to
  // do), as nothing needs it on the disk should the system stop.
  static constexpr uint32_t scratch = 0x40000000u;
  static constexpr uint32_t standard_handle = 0x80000000u;  // set by open_standard only
  // The creation bits; at least one must be present.
  static constexpr uint32_t creation_mask = create_always | create_new | open_existing | open_always | truncate_existing;
};

class CQELFile : public CQELIODesc {
 public:
  CQELFile();
  explicit CQELFile(const QelDescStr& path);
  CQELFile(CQELFile&& other) noexcept;
  CQELFile& operator=(CQELFile&& other) noexcept;
  ~CQELFile() override;

  void set_path(const QelDescStr& path);
  const CQELFileName& get_path() const { return m_path; }

  // Directories tried in order, with the path's file name, when the path
  // itself cannot be opened. Borrowed: the owner keeps the list alive while
  // the file may be opened; null for none.
  void set_fallback_directories(const std::vector<QelDescStr>* directories) { m_fallback = directories; }

  // With safe replacement set, an open for writing that starts the file from
  // empty content (create_always, create_new, truncate_existing, and
  // open_always on a missing file) writes to a new hidden file beside the
  // target, ".<name>.qelXXXXXX", with the old file's mode, owner and group,
  // and the old file stays whole until the close puts the new one in place
  // (fsync, rename over the target: create_new without replacing, so a name
  // that appeared meanwhile gives QEL_ERR_EXISTS; fsync of the
  // folder). A close with remove_if_created set (Abandon, or a plain Close of
  // a remove_if_created open) drops it instead, whether the target existed
  // or not. A FIFO, a device, a file with other hard links, a dangling link,
  // a temporary open, or a hidden file that cannot take the old owner or
  // cannot be created for want of rights is written in place as without it.
  // Links to a regular file are followed: the file they name is replaced.
  void set_safe_replace(bool on) { m_safe_replace = on; }
  bool get_safe_replace() const { return m_safe_replace; }
  // True while an open writes to a hidden file that its close puts in place.
  bool is_staged() const { return !m_staging.empty(); }

  // Opens the path with the given QelOpenMode bits. The template path, when
  // given, must name a readable file (its attributes have no meaning here).
  [[nodiscard]] QelError open(uint32_t mode, const QelDescStr* template_path = nullptr);
  // 0 standard input, 1 standard output, 2 standard error.
  [[nodiscard]] QelError open_standard(int which);

  bool is_open() const { return m_fd >= 0; }
  bool was_created() const { return m_created; }
  uint32_t get_mode() const { return m_mode; }

  [[nodiscard]] QelError set_breaker(Breaker* breaker) override;
  Breaker* get_breaker() const override { return m_breaker; }
  // False for the standard handles and for a FIFO or socket.
  bool IsSeekable() const override;
  uint64_t Length() const override;
  [[nodiscard]] QelError Seek(int64_t offset, int origin, uint64_t* new_position = nullptr) override;
  [[nodiscard]] QelError Read(void* buffer, uint64_t count, uint64_t* read = nullptr) override;
  // A Seek and a Read, the position left after the bytes read; the
  // breaker hears the position the two make, without a query of the
  // descriptor's (a large file read in blocks asks no third system call
  // a block).
  [[nodiscard]] QelError ReadAt(uint64_t position, void* buffer, uint64_t count, uint64_t* read = nullptr) override;
  [[nodiscard]] QelError Write(const void* buffer, uint64_t count, uint64_t* written = nullptr) override;
  [[nodiscard]] QelError Close() override;
  [[nodiscard]] QelError Flush() override;
  [[nodiscard]] QelError Abandon() override;
  [[nodiscard]] QelError Commit() override;
  [[nodiscard]] QelError Sync() override;
  // A C run-time descriptor over the same open file (the file keeps it).
  virtual int GetCrtDescriptor();

  // Copies at most count bytes from the source's position to this file's
  // position (both advance), as a Read of the source followed by a Write
  // here would: the source's breaker and then this file's are asked first
  // (QEL_ERR_CANCELED, nothing moved), the new positions reported to them
  // after. The kernel moves the bytes where it can join the two descriptors
  // (copy_file_range, else sendfile; never into a pipe, which must not raise
  // SIGPIPE), else they pass through a buffer. copied says how many moved,
  // also on a failure; fewer than count with success: the source has ended.
  [[nodiscard]] QelError copy_from(CQELFile& source, uint64_t count, uint64_t* copied);

  // Closes when open, then deletes the file at the path.
  [[nodiscard]] QelError remove();
  // Closes when open, then moves the file to the new path, replacing what is
  // there; the stored path is not changed.
  [[nodiscard]] QelError move_to(const QelDescStr& new_path);
  // Cuts or extends the open file to the length.
  [[nodiscard]] QelError set_length(uint64_t length);
  // The size the file system reports for the path, without the open file.
  [[nodiscard]] QelError get_size_by_path(uint64_t* size);

 private:
  [[nodiscard]] QelError map_errno(int error) const;
  [[nodiscard]] QelError closed_error(const QelDescStr& what) const;
  // Close of a staged write: the hidden file put in place, or dropped.
  [[nodiscard]] QelError close_staged();
  // Read from the descriptor's position, known to be *start when given.
  [[nodiscard]] QelError read_here(void* buffer, uint64_t count, uint64_t* read, const uint64_t* start);

  const std::vector<QelDescStr>* m_fallback = nullptr;
  bool m_created = false;
  CQELFileName m_path;  // native UTF-16
  Breaker* m_breaker = nullptr;
  int m_fd = -1;
  uint32_t m_mode = 0;
  bool m_pipe = false;  // writes to it must not raise SIGPIPE
  bool m_safe_replace = false;
  std::string m_staging;         // the hidden file being written, empty when in place
  std::string m_staging_target;  // what it replaces (links followed)
  bool m_staging_no_replace = false;  // create_new: never over a name that appeared
  // Every byte written so far is on the disk (a Flush and nothing since),
  // so that putting a staged file in place needs no second sync; never
  // once the descriptor was handed out.
  bool m_synced = false;
  bool m_descriptor_lent = false;
  // The descriptor's offset as this file last set or moved it, -1 when not
  // known: a Tell, or a Seek to where it already is, then needs no system
  // call. Kept only while nobody else can move it (not for the standard
  // handles, pipes or a lent descriptor), and only for a regular file: a
  // device such as /dev/null or a terminal answers its own offsets.
  int64_t m_position = -1;
  bool m_regular = false;
  bool tracks_position() const {
    return m_regular && !m_pipe && !(m_mode & QelOpenMode::standard_handle) && !m_descriptor_lent;
  }
  void moved_by(int64_t count) {
    if (m_position >= 0 && count >= 0) m_position += count;
  }
};
