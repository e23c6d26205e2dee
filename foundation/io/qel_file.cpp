// Files over POSIX descriptors. Share modes have no meaning here and are
// accepted without effect; delete-on-close removes the file after closing;
// standard handles are dup'ed descriptors.
#include "foundation/io/qel_file.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "foundation/core/qel_error.h"
#include "foundation/io/qel_os.h"
#include "platform/os_services.h"
#include "platform/posix_file.h"
#include "foundation/core/qel_system_error.h"

namespace {

constexpr uint32_t kStandardPiece = 61440;  // bytes per write to a standard handle
constexpr uint64_t kMaxCall = 0xFFFFFFFFu;  // bytes one read or write call is asked for
constexpr uint64_t kCopyBuffer = 0x100000;  // the buffer of a copy_from the kernel cannot make

[[nodiscard]] QelError bare(int32_t code) {
  QelError::clear_thread_description();
  return QelError(code);
}

// The bytes the kernel takes for a path.
[[nodiscard]] bool path_bytes(const QelDescStr& path, std::string& out) {
  out.clear();
  return !qel_is_error(qel_native_path_bytes(path, out)) && !out.empty();
}

// "<text><path>" in UTF-16.
QelDescStr with_path(const QelDescStr& text, const QelDescStr& path) {
  QelDescStr r(text);
  if (!r.append_raw(path.get_data(), path.byte_length(), QelEncoding::utf16)) QelError::raise(QEL_ERR_NO_MEMORY);
  return r;
}

// The path in native UTF-16 (left as it is when it cannot be converted).
QelDescStr native_path(const QelDescStr& path) {
  CQELFileName name(path);
  static_cast<void>(name.to_native_encoding());  // unconverted, the name stays as it is
  return name.get_path();
}

platform::FileDisposition disposition_of(uint32_t mode) {
  using D = platform::FileDisposition;
  if (mode & QelOpenMode::open_existing) return D::open_existing;
  if (mode & QelOpenMode::open_always) return D::open_always;
  if (mode & QelOpenMode::create_new) return D::create_new;
  if (mode & QelOpenMode::create_always) return D::create_always;
  if (mode & QelOpenMode::truncate_existing) return D::truncate_existing;
  return D::open_existing;
}

}  // namespace

CQELFile::CQELFile() = default;

CQELFile::CQELFile(const QelDescStr& path) { set_path(path); }

CQELFile::CQELFile(CQELFile&& other) noexcept { *this = std::move(other); }

CQELFile& CQELFile::operator=(CQELFile&& other) noexcept {
  if (this == &other) return *this;
  static_cast<void>(Close());  // an assignment has no one to report to
  m_fd = other.m_fd;
  m_pipe = other.m_pipe;
  m_path = other.m_path;
  m_fallback = other.m_fallback;
  m_mode = other.m_mode;
  m_created = other.m_created;
  m_safe_replace = other.m_safe_replace;
  m_staging = std::move(other.m_staging);
  m_staging_target = std::move(other.m_staging_target);
  m_staging_no_replace = other.m_staging_no_replace;
  m_synced = other.m_synced;
  m_descriptor_lent = other.m_descriptor_lent;
  m_position = other.m_position;
  m_regular = other.m_regular;
  other.m_position = -1;
  other.m_regular = false;
  other.m_synced = false;
  other.m_descriptor_lent = false;
  other.m_staging.clear();
  other.m_staging_target.clear();
  other.m_fd = -1;
  other.m_pipe = false;
  other.m_path.clear();
  other.m_fallback = nullptr;
  other.m_mode = 0;
  other.m_created = false;
  return *this;
}

// A destructor has no one to report to: callers that need the outcome close first.
CQELFile::~CQELFile() { static_cast<void>(Close()); }

void CQELFile::set_path(const QelDescStr& path) {
  m_path = path;
  static_cast<void>(m_path.to_native_encoding());  // unconverted, the name stays as it is
}

QelError CQELFile::map_errno(int error) const {
  // A folder cannot be opened as a file: access denied, as the system it was
  // written for answers.
  if (error == EISDIR) error = EACCES;
  return qel_system_error(error, m_path);
}

QelError CQELFile::closed_error(const QelDescStr& what) const {
  return QelError(QEL_ERR_BAD_STATE, with_path(what, m_path));
}

QelError CQELFile::open(uint32_t mode, const QelDescStr* template_path) {
  const QelError closed = Close();  // the file opened before, with what its close reports
  if (qel_is_error(closed.code())) return closed;
  if (!(mode & QelOpenMode::creation_mask)) return QelError(QEL_ERR_INVALID_PARAMETER, u"no open mode specified at all");

  if (m_path.is_empty() && (mode & QelOpenMode::temporary)) {
    try {
      m_path = qel_create_temp_file_name();
    } catch (const QelError& e) {
      return e;
    }
  }

  platform::FileOpenRequest request;
  request.read = (mode & QelOpenMode::read) != 0;
  request.write = (mode & QelOpenMode::write) != 0;
  request.disposition = disposition_of(mode);
  request.sequential = (mode & QelOpenMode::sequential) != 0;

  if (m_path.is_empty()) return bare(QEL_ERR_INCONSISTENT);

  // A file this open creates takes the template's permission bits.
  bool have_template = false;
  uint32_t template_permissions = 0;
  if (template_path) {
    const QelDescStr native = native_path(*template_path);
    std::string bytes;
    platform::FileOpenRequest t;
    t.read = true;
    platform::FileOpenResult tr;
    if (!path_bytes(native, bytes))
      tr.error = ENOENT;
    else
      tr = platform::open_file(bytes.c_str(), t);
    if (tr.fd < 0) return qel_system_error(tr.error, native);
    int error = 0;
    have_template = platform::file_permissions(tr.fd, template_permissions, error);
    // Opened only to read: its close has nothing to lose.
    static_cast<void>(platform::close_file(tr.fd));
    if (!have_template) return qel_system_error(error, native);
  }

  m_mode = mode;
  m_synced = false;
  m_descriptor_lent = false;
  m_position = -1;
  m_regular = false;
  std::string bytes;
  platform::FileOpenResult r;
  if (!path_bytes(m_path, bytes)) {
    r.error = ENOENT;
  } else if (m_safe_replace && request.write && !(mode & (QelOpenMode::temporary | QelOpenMode::scratch)) &&
             request.disposition != platform::FileDisposition::open_existing) {
    // A write that starts from empty content goes to a hidden file beside
    // the target.
    platform::StagingPlan plan;
    platform::plan_staging(bytes, plan);
    const bool from_empty = request.disposition == platform::FileDisposition::create_always ||
                            (request.disposition == platform::FileDisposition::truncate_existing && plan.exists) ||
                            (request.disposition != platform::FileDisposition::truncate_existing && !plan.exists);
    if (plan.staged && from_empty) {
      int fd = -1;
      std::string staging;
      const int e = platform::create_staging_file(plan, request.read, have_template ? template_permissions : 0666,
                                                  have_template, fd, staging);
      if (e == 0) {
        m_fd = fd;
        m_pipe = false;
        m_regular = true;
        m_position = 0;  // a new descriptor starts at the file's start
        m_staging = std::move(staging);
        m_staging_target = plan.target;
        m_staging_no_replace = request.disposition == platform::FileDisposition::create_new;
        m_created = !plan.exists && (request.disposition == platform::FileDisposition::create_new ||
                                     request.disposition == platform::FileDisposition::create_always);
        return QelError(QEL_OK);  // empty: appending starts where it is
      }
      // Only a folder that refuses new files, or an owner the hidden file
      // cannot take, leaves the write to the file itself.
      if (e != EACCES && e != EPERM) return map_errno(e);
    }
  }
  if (m_fd < 0 && r.error == 0 && !bytes.empty()) {
    r = platform::open_file(bytes.c_str(), request);
    if (r.fd < 0 && r.error == EACCES && request.disposition == platform::FileDisposition::create_always) {
      platform::FileOpenRequest retry = request;
      retry.disposition = platform::FileDisposition::truncate_existing;
      // A retry that finds no file keeps the refusal: the folder refused a new one.
      const platform::FileOpenResult retried = platform::open_file(bytes.c_str(), retry);
      if (retried.fd >= 0 || retried.error != ENOENT) r = retried;
    }
  }

  if (r.fd < 0 && m_fallback) {
    const QelDescStr name = m_path.get_name(true);
    for (const QelDescStr& dir : *m_fallback) {
      QelDescStr candidate = native_path(dir);
      const int64_t n = candidate.byte_length() / 2;
      const char16_t* units = reinterpret_cast<const char16_t*>(candidate.get_data());
      // A name that cannot be appended must not leave the bare folder path
      // to be opened in its place.
      if ((n == 0 || units[n - 1] != u'/') && !candidate.append_raw(u"/", 2, QelEncoding::utf16))
        return QelError(QEL_ERR_NO_MEMORY, qel_translate(u"in CQELFile::open"));
      if (!candidate.append_raw(name.get_data(), name.byte_length(), QelEncoding::utf16))
        return QelError(QEL_ERR_NO_MEMORY, qel_translate(u"in CQELFile::open"));
      std::string candidate_bytes;
      if (!path_bytes(candidate, candidate_bytes)) continue;
      platform::FileOpenResult fr = platform::open_file(candidate_bytes.c_str(), request);
      if (fr.fd >= 0) {
        // Found beside: not counted as created, and not moved to the end.
        m_path = candidate;
        m_fd = fr.fd;
        m_pipe = fr.is_pipe;
        m_regular = fr.is_regular;
        m_position = tracks_position() ? 0 : -1;
        m_created = false;
        return QelError(QEL_OK);
      }
      r.error = fr.error;
    }
  }

  if (r.fd < 0) return map_errno(r.error);

  m_fd = r.fd;
  m_pipe = r.is_pipe;
  m_regular = r.is_regular;
  m_position = tracks_position() ? 0 : -1;
  if (r.created && have_template) {
    int error = 0;
    if (!platform::set_file_permissions(m_fd, template_permissions, error)) {
      const QelError failed = map_errno(error);
      static_cast<void>(platform::close_file(m_fd));
      m_fd = -1;
      static_cast<void>(platform::remove_file(bytes));  // never leave a file this open made half-done
      return failed;
    }
  }
  // Only the creating dispositions count what they made: open-always
  // never answers "created".
  m_created = r.created && (request.disposition == platform::FileDisposition::create_new ||
                            request.disposition == platform::FileDisposition::create_always);
  if (mode & QelOpenMode::append) return Seek(0, 2, nullptr);
  return QelError(QEL_OK);
}

QelError CQELFile::open_standard(int which) {
  const QelError closed = Close();
  if (qel_is_error(closed.code())) return closed;
  if (which < 0 || which > 2) return bare(QEL_ERR_INVALID_PARAMETER);
  const platform::FileOpenResult r = platform::duplicate_standard(which);
  if (r.fd < 0) return map_errno(r.error);
  m_fd = r.fd;
  m_pipe = r.is_pipe;
  m_created = false;
  m_position = -1;
  m_regular = false;
  m_mode = QelOpenMode::standard_handle |
           (which == 0 ? QelOpenMode::read : QelOpenMode::write | QelOpenMode::append);
  return QelError(QEL_OK);
}

QelError CQELFile::set_breaker(Breaker* breaker) {
  m_breaker = breaker;
  return QelError(QEL_OK);
}

// The standard handles, and a FIFO or socket opened by its name, only go
// forward.
bool CQELFile::IsSeekable() const { return !(m_mode & QelOpenMode::standard_handle) && !m_pipe; }

uint64_t CQELFile::Length() const {
  if (m_fd < 0) return 0;
  int error = 0;
  const int64_t size = platform::file_size(m_fd, error);
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

QelError CQELFile::Seek(int64_t offset, int origin, uint64_t* new_position) {
  if (m_fd < 0) return closed_error(QEL_STR(u"trying to seek in closed file "));
  int whence;
  switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return bare(QEL_ERR_INVALID_PARAMETER);
  }
  // Where the offset already is: nothing to ask.
  if (m_position >= 0 && tracks_position() && ((origin == 0 && offset == m_position) || (origin == 1 && offset == 0))) {
    if (new_position) *new_position = static_cast<uint64_t>(m_position);
    return QelError(QEL_OK);
  }
  int error = 0;
  const int64_t r = platform::seek(m_fd, offset, whence, error);
  m_position = r >= 0 && tracks_position() ? r : -1;
  if (r < 0) return map_errno(error);
  if (new_position) *new_position = static_cast<uint64_t>(r);
  return QelError(QEL_OK);
}

QelError CQELFile::Read(void* buffer, uint64_t count, uint64_t* read) {
  return read_here(buffer, count, read, nullptr);
}

QelError CQELFile::ReadAt(uint64_t position, void* buffer, uint64_t count, uint64_t* read) {
  if (read) *read = 0;
  const QelError sought = Seek(static_cast<int64_t>(position), 0, nullptr);
  if (qel_is_error(sought.code())) return sought;
  return read_here(buffer, count, read, &position);
}

QelError CQELFile::read_here(void* buffer, uint64_t count, uint64_t* read, const uint64_t* start) {
  if (read) *read = 0;
  if (m_breaker && !m_breaker->keep_going()) return bare(QEL_ERR_CANCELED);
  if (m_fd < 0) return closed_error(QEL_STR(u"trying to read from closed file "));
  int error = 0;
  const int64_t n = platform::read_some(m_fd, buffer, static_cast<size_t>(count < kMaxCall ? count : kMaxCall), error);
  if (n < 0) m_position = -1;
  moved_by(n);
  if (n < 0) {
    const QelError e = map_errno(error);
    if (e.code() == QEL_ERR_BROKEN_PIPE) return bare(1);
    return e;
  }
  if (!(m_mode & QelOpenMode::standard_handle) && m_breaker) {
    uint64_t position = 0;
    if (start)
      m_breaker->on_progress(*start + static_cast<uint64_t>(n));
    else if (!qel_is_error(Tell(&position).code()))
      m_breaker->on_progress(position);
  }
  if (read) *read = static_cast<uint64_t>(n);
  if (count != 0 && n == 0) return bare(1);
  return QelError(QEL_OK);
}

QelError CQELFile::Write(const void* buffer, uint64_t count, uint64_t* written) {
  if (written) *written = 0;
  if (m_breaker && !m_breaker->keep_going()) return bare(QEL_ERR_CANCELED);
  if (m_fd < 0) return closed_error(QEL_STR(u"trying to write to closed file "));
  m_synced = false;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  int error = 0;
  if (m_mode & QelOpenMode::standard_handle) {
    // In pieces, until everything is out.
    uint64_t done = 0;
    while (done < count) {
      const uint64_t piece = count - done < kStandardPiece ? count - done : kStandardPiece;
      const int64_t n = platform::write_some(m_fd, in + done, static_cast<size_t>(piece), m_pipe, error);
      if (n < 0) return map_errno(error);
      if (n == 0) return map_errno(EIO);
      done += static_cast<uint64_t>(n);
    }
    if (written) *written = count;
    return QelError(QEL_OK);
  }
  const int64_t n =
      platform::write_some(m_fd, in, static_cast<size_t>(count < kMaxCall ? count : kMaxCall), m_pipe, error);
  if (n < 0) m_position = -1;
  moved_by(n);
  if (n < 0) return map_errno(error);
  if (m_breaker) {
    uint64_t position = 0;
    if (!qel_is_error(Tell(&position).code())) m_breaker->on_progress(position);
  }
  if (written) *written = static_cast<uint64_t>(n);
  return QelError(QEL_OK);
}

QelError CQELFile::Close() {
  const bool was_created = m_created;
  m_created = false;
  if (m_fd < 0) return QelError(QEL_OK);
  m_position = -1;
  m_regular = false;
  if (!m_staging.empty()) return close_staged();
  m_synced = false;
  m_descriptor_lent = false;
  const int e = platform::close_file(m_fd);
  m_fd = -1;
  m_pipe = false;
  std::string bytes;
  const bool have_path = path_bytes(m_path, bytes);
  int removed = 0;
  if (m_mode & QelOpenMode::temporary) {
    // Delete-on-close: the file goes with its descriptor (one already gone is fine).
    if (have_path) removed = platform::remove_file(bytes);
    if (removed == ENOENT) removed = 0;
  }
  if (e) return map_errno(e);
  if (removed) return map_errno(removed);
  if ((m_mode & QelOpenMode::remove_if_created) && was_created && !(m_mode & QelOpenMode::temporary)) {
    if (!have_path) return map_errno(ENOENT);
    // A file that stays read-only fails the removal below, which is reported.
    static_cast<void>(QelFileSystem::make_writable(m_path));
    const int r = platform::remove_file(bytes);
    if (r) return map_errno(r);
  }
  return QelError(QEL_OK);
}

QelError CQELFile::close_staged() {
  const std::string staging = std::move(m_staging);
  const std::string target = std::move(m_staging_target);
  m_staging.clear();
  m_staging_target.clear();
  const int fd = m_fd;
  m_fd = -1;
  if (m_mode & QelOpenMode::remove_if_created) {
    // Dropped: the target, there or not, stays as it was.
    const int closed = platform::close_file(fd);
    const int removed = platform::remove_file(staging);
    if (removed && removed != ENOENT) return map_errno(removed);
    if (closed) return map_errno(closed);
    return QelError(QEL_OK);
  }
  const bool synced = m_synced && !m_descriptor_lent;
  m_synced = false;
  m_descriptor_lent = false;
  int e = synced ? 0 : platform::sync_file(fd);
  if (e == EINVAL || e == EROFS) e = 0;
  const int closed = platform::close_file(fd);
  if (!e) e = closed;
  if (!e) e = platform::install_staging_file(staging, target, m_staging_no_replace);
  if (e) {
    // The hidden file may already be in place when only the folder's sync
    // failed; otherwise the old file stays whole and the hidden one goes.
    static_cast<void>(platform::remove_file(staging));
    return map_errno(e);
  }
  return QelError(QEL_OK);
}

QelError CQELFile::Flush() {
  if (m_fd < 0) return map_errno(EBADF);
  if (m_mode & QelOpenMode::scratch) return QelError(QEL_OK);
  const int e = platform::sync_file(m_fd);
  m_synced = e == 0;
  // Pipes and terminals have nothing to flush.
  if (e && e != EINVAL && e != EROFS) return map_errno(e);
  return QelError(QEL_OK);
}

QelError CQELFile::Abandon() {
  m_mode |= QelOpenMode::remove_if_created;
  return Close();
}

QelError CQELFile::Commit() {
  m_mode &= ~static_cast<uint32_t>(QelOpenMode::remove_if_created);
  return Close();
}

QelError CQELFile::Sync() { return QelError(QEL_OK); }

int CQELFile::GetCrtDescriptor() {
  m_descriptor_lent = true;
  m_position = -1;
  return m_fd;
}

QelError CQELFile::copy_from(CQELFile& source, uint64_t count, uint64_t* copied) {
  if (copied) *copied = 0;
  if (source.m_breaker && !source.m_breaker->keep_going()) return bare(QEL_ERR_CANCELED);
  if (m_breaker && !m_breaker->keep_going()) return bare(QEL_ERR_CANCELED);
  if (source.m_fd < 0) return source.closed_error(QEL_STR(u"trying to read from closed file "));
  if (m_fd < 0) return closed_error(QEL_STR(u"trying to write to closed file "));
  m_synced = false;
  const bool plain_writes = m_pipe || (m_mode & QelOpenMode::standard_handle);
  platform::KernelCopy method = plain_writes ? platform::KernelCopy::none : platform::KernelCopy::copy_file_range;
  std::unique_ptr<uint8_t[]> buffer;
  uint64_t buffer_size = 0;
  uint64_t done = 0;
  QelError result(QEL_OK);
  while (done < count) {
    const uint64_t want = std::min(count - done, kMaxCall);
    int error = 0;
    if (method != platform::KernelCopy::none) {
      const int64_t n = platform::copy_some(source.m_fd, m_fd, static_cast<size_t>(want), method, error);
      if (n > 0) {
        done += static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && method != platform::KernelCopy::none) {
        result = map_errno(error);
        break;
      }
      // No method left, or the kernel saw the end: a read tells (files of
      // /proc and the like have content behind a size of 0).
      method = platform::KernelCopy::none;
      continue;
    }
    if (!buffer) {
      buffer_size = std::min(count - done, kCopyBuffer);
      buffer.reset(new (std::nothrow) uint8_t[buffer_size]);
      if (!buffer) {
        result = QelError(QEL_ERR_NO_MEMORY, QEL_STR(u"in CQELFile::copy_from"));
        break;
      }
    }
    const int64_t got =
        platform::read_some(source.m_fd, buffer.get(), static_cast<size_t>(std::min(want, buffer_size)), error);
    if (got < 0) {
      const QelError e = source.map_errno(error);
      if (e.code() != QEL_ERR_BROKEN_PIPE) result = e;  // a closed writer ends the source
      break;
    }
    if (got == 0) break;
    for (int64_t put = 0; put < got;) {
      const int64_t n = platform::write_some(m_fd, buffer.get() + put, static_cast<size_t>(got - put), m_pipe, error);
      if (n <= 0) {
        result = map_errno(n < 0 ? error : EIO);
        break;
      }
      put += n;
      done += static_cast<uint64_t>(n);
    }
    if (qel_is_error(result.code())) break;
  }
  if (copied) *copied = done;
  // The kernel's copy moves the offsets its own way.
  source.m_position = -1;
  m_position = -1;
  // Nothing moved (the source at its end): nothing to report.
  if (qel_is_error(result.code()) || done == 0) return result;
  if (source.m_breaker && !(source.m_mode & QelOpenMode::standard_handle)) {
    uint64_t position = 0;
    if (!qel_is_error(source.Tell(&position).code())) source.m_breaker->on_progress(position);
  }
  if (m_breaker) {
    uint64_t position = 0;
    if (!qel_is_error(Tell(&position).code())) m_breaker->on_progress(position);
  }
  return QelError(QEL_OK);
}

QelError CQELFile::remove() {
  if (m_fd >= 0) {
    const QelError closed = Close();
    if (qel_is_error(closed.code())) return closed;
  }
  std::string bytes;
  if (!path_bytes(m_path, bytes)) return map_errno(ENOENT);
  const int e = platform::remove_file(bytes);
  if (e) return map_errno(e);
  return QelError(QEL_OK);
}

QelError CQELFile::move_to(const QelDescStr& new_path) {
  if (m_fd >= 0) {
    const QelError closed = Close();
    if (qel_is_error(closed.code())) return closed;
  }
  const QelDescStr target = native_path(new_path);
  std::string from, to;
  if (!path_bytes(m_path, from) || !path_bytes(target, to)) return map_errno(ENOENT);
  const int e = platform::move_path(from, to, true);
  if (e) return map_errno(e);
  return QelError(QEL_OK);
}

QelError CQELFile::set_length(uint64_t length) {
  m_synced = false;
  const QelError s = Seek(static_cast<int64_t>(length), 0, nullptr);
  if (qel_is_error(s.code())) return s;
  const int e = platform::truncate_file(m_fd, length);
  if (e) return map_errno(e);
  return QelError(QEL_OK);
}

QelError CQELFile::get_size_by_path(uint64_t* size) {
  uint64_t n = 0;
  const QelError e = QelFileSystem::get_file_size(m_path, n);
  if (qel_is_error(e.code())) return e;
  if (size) *size = n;
  return QelError(QEL_OK);
}
