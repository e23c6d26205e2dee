#pragma once
// Files over POSIX descriptors: opening with an exact "created" answer, and
// reads and writes that survive signals (and, for pipes, a closed reader).
// Plain C++; every failure is reported as an errno value (0 = success).
// Path operations (removal, moving, temporary names) are in os_services.h.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// How an open treats an existing or missing file.
enum class FileDisposition {
  open_existing,      // fails when missing
  open_always,        // creates when missing
  create_new,         // fails when present
  create_always,      // creates, or truncates what is present
  truncate_existing,  // fails when missing, truncates what is present
};

struct FileOpenRequest {
  bool read = false;
  bool write = false;
  FileDisposition disposition = FileDisposition::open_existing;
  bool sequential = false;  // hint that the file is read front to back
};

struct FileOpenResult {
  int fd = -1;
  int error = 0;         // errno of the failure, 0 on success
  bool created = false;  // this open made the file (it did not exist before)
  bool is_pipe = false;  // a FIFO or socket: writes must not raise SIGPIPE
  bool is_regular = false;  // a regular file: its offset moves only by what is read, written or sought
};

// Opens `path` (UTF-8 bytes). "created" is exact: creating dispositions first
// try an exclusive create and only on EEXIST open the present file.
FileOpenResult open_file(const char* path, const FileOpenRequest& request);

// Duplicates one of the standard descriptors 0, 1, 2 (inheritable).
FileOpenResult duplicate_standard(int which);

// One read of at most `count` bytes, retried on EINTR. Returns the byte count
// or -1 with `error` set.
[[nodiscard]] int64_t read_some(int fd, void* buffer, size_t count, int& error);

// One write of at most `count` bytes, retried on EINTR. With `no_sigpipe` a
// closed reader gives EPIPE instead of the signal. Returns the byte count or
// -1 with `error` set.
[[nodiscard]] int64_t write_some(int fd, const void* buffer, size_t count, bool no_sigpipe, int& error);

// How copy_some moves bytes between two descriptors inside the kernel, in
// the order it tries them.
enum class KernelCopy {
  copy_file_range,
  sendfile,
  none,  // neither takes these descriptors: read and write instead
};

// One in-kernel transfer of at most `count` bytes from `in`'s position to
// `out`'s position (both advance), retried on EINTR, by `method`. A method
// the kernel refuses for these descriptors (EXDEV, EINVAL, ENOSYS,
// EOPNOTSUPP) moves `method` on to the next one, which is tried at once;
// with none left it answers -1 with `error` ENOSYS. Returns the byte count
// (0: `in` has no more, as the kernel sees it) or -1 with `error` set.
[[nodiscard]] int64_t copy_some(int in, int out, size_t count, KernelCopy& method, int& error);

// lseek; -1 with `error` set on failure.
[[nodiscard]] int64_t seek(int fd, int64_t offset, int whence, int& error);

// Size of an open file; -1 with `error` set on failure.
[[nodiscard]] int64_t file_size(int fd, int& error);

// The twelve permission bits of an open file (fstat), and fchmod.
[[nodiscard]] bool file_permissions(int fd, uint32_t& permissions, int& error);
[[nodiscard]] bool set_file_permissions(int fd, uint32_t permissions, int& error);

[[nodiscard]] int sync_file(int fd);                       // fsync
[[nodiscard]] int truncate_file(int fd, uint64_t length);  // ftruncate
[[nodiscard]] int close_file(int fd);                      // the descriptor is released even on failure

}  // namespace platform
