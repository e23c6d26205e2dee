#include "platform/posix_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Linux moves at most this many bytes in one read or write call.
constexpr size_t kMaxTransfer = 0x7ffff000;

[[nodiscard]] int open_retry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Fills in what the caller needs to know about a freshly opened descriptor;
// refuses directories, which are not files to read or write.
[[nodiscard]] bool finish_open(FileOpenResult& r, int fd, const FileOpenRequest& request) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    r.error = errno;
    ::close(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    r.error = EISDIR;
    ::close(fd);
    return false;
  }
  r.fd = fd;
  r.is_pipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  r.is_regular = S_ISREG(st.st_mode);
  if (request.sequential && S_ISREG(st.st_mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

}  // namespace

FileOpenResult open_file(const char* path, const FileOpenRequest& request) {
  FileOpenResult r;
  int access = O_RDONLY;
  if (request.read && request.write)
    access = O_RDWR;
  else if (request.write)
    access = O_WRONLY;
  access |= O_CLOEXEC;
  const mode_t perm = 0666;

  int fd = -1;
  switch (request.disposition) {
    case FileDisposition::open_existing:
      fd = open_retry(path, access, 0);
      break;
    case FileDisposition::truncate_existing:
      fd = open_retry(path, access | O_TRUNC, 0);
      break;
    case FileDisposition::create_new:
      fd = open_retry(path, access | O_CREAT | O_EXCL, perm);
      if (fd >= 0) r.created = true;
      break;
    case FileDisposition::create_always:
    case FileDisposition::open_always: {
      const int existing = request.disposition == FileDisposition::create_always ? O_TRUNC : 0;
      // Exclusive create first, so that "created" never names a file that
      // was there before; the file may vanish between the two calls, so try
      // a few rounds.
      for (int round = 0; round < 8 && fd < 0; ++round) {
        fd = open_retry(path, access | O_CREAT | O_EXCL, perm);
        if (fd >= 0) {
          r.created = true;
          break;
        }
        if (errno != EEXIST) break;
        fd = open_retry(path, access | existing, 0);
        if (fd < 0 && errno != ENOENT) break;
      }
      // A name that exists but cannot be opened as such (a dangling link):
      // let the system create through it; it is then not counted as created.
      if (fd < 0 && errno == ENOENT) fd = open_retry(path, access | O_CREAT | existing, perm);
      break;
    }
  }
  if (fd < 0) {
    r.error = errno;
    r.created = false;
    return r;
  }
  if (!finish_open(r, fd, request)) {
    // Never leave behind a file this call made but could not hand over.
    if (r.created) ::unlink(path);
    r.created = false;
  }
  return r;
}

bool file_permissions(int fd, uint32_t& permissions, int& error) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = errno;
    return false;
  }
  permissions = st.st_mode & 07777;
  return true;
}

bool set_file_permissions(int fd, uint32_t permissions, int& error) {
  if (::fchmod(fd, static_cast<mode_t>(permissions & 07777)) != 0) {
    error = errno;
    return false;
  }
  return true;
}

FileOpenResult duplicate_standard(int which) {
  FileOpenResult r;
  if (which < 0 || which > 2) {
    r.error = EBADF;
    return r;
  }
  const int fd = ::dup(which);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0) r.is_pipe = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  r.fd = fd;
  return r;
}

namespace {

// One transfer call, retried when a signal interrupts it.
template <class Call>
[[nodiscard]] int64_t transfer(Call call, int& error) {
  ssize_t n;
  do {
    n = call();
  } while (n < 0 && errno == EINTR);
  error = n < 0 ? errno : 0;
  return n < 0 ? -1 : n;
}

}  // namespace

int64_t read_some(int fd, void* buffer, size_t count, int& error) {
  if (count > kMaxTransfer) count = kMaxTransfer;
  return transfer([&] { return ::read(fd, buffer, count); }, error);
}

int64_t write_some(int fd, const void* buffer, size_t count, bool no_sigpipe, int& error) {
  if (count > kMaxTransfer) count = kMaxTransfer;
  auto call = [&] { return ::write(fd, buffer, count); };
  if (!no_sigpipe) return transfer(call, error);
  // Block SIGPIPE for this thread around the write; a SIGPIPE the write
  // raised is taken off the pending set before the mask is restored.
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  const int64_t n = transfer(call, error);
  if (n < 0 && error == EPIPE && !was_pending) {
    const struct timespec zero = {0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  const int saved = error;
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  error = saved;
  return n;
}

int64_t copy_some(int in, int out, size_t count, KernelCopy& method, int& error) {
  if (count > kMaxTransfer) count = kMaxTransfer;
  while (method != KernelCopy::none) {
    const int64_t n =
        method == KernelCopy::copy_file_range
            ? transfer([&] { return ::copy_file_range(in, nullptr, out, nullptr, count, 0); }, error)
            : transfer([&] { return ::sendfile(out, in, nullptr, count); }, error);
    if (n >= 0) return n;
    // Descriptors this method cannot join (other file systems, a pipe, an
    // old kernel): the next one may.
    if (error != EXDEV && error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return -1;
    method = method == KernelCopy::copy_file_range ? KernelCopy::sendfile : KernelCopy::none;
  }
  error = ENOSYS;
  return -1;
}

int64_t seek(int fd, int64_t offset, int whence, int& error) {
  const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (r < 0) {
    error = errno;
    return -1;
  }
  error = 0;
  return r;
}

int64_t file_size(int fd, int& error) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error = errno;
    return -1;
  }
  error = 0;
  return st.st_size;
}

int sync_file(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int truncate_file(int fd, uint64_t length) {
  int r;
  do {
    r = ::ftruncate(fd, static_cast<off_t>(length));
  } while (r < 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

int close_file(int fd) {
  // On Linux the descriptor is gone after close whatever it answers, so it
  // is never retried (a retry could close a descriptor opened meanwhile).
  return ::close(fd) == 0 ? 0 : (errno == EINTR ? 0 : errno);
}

}  // namespace platform
