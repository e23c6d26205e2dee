/*
 * Wraps Linux file, process and system calls in functions that mostly return 0 or an errno value
 * and hand results back through out parameters. Work on whole trees goes from folder descriptor to
 * folder descriptor, and a move falls back from a rename to a staged copy when the two names lie
 * on different file systems. Safe replacement runs in order: plan_staging decides,
 * create_staging_file makes the hidden file, install_staging_file renames it over the target. A
 * Listing holds a descriptor and a buffer borrowed from a per-thread pool until it is closed. The
 * processor count combines CPU affinity with the cgroup quotas.
 */
#include "platform/os_services.h"

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <limits>
#include <string_view>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/utf8.h"
#include "platform/compiler_warnings.h"

namespace platform {
namespace {

// A path without its trailing separators (the root stays "/"), so that lstat
// and rename see the name itself and not what a link behind it points to.
std::string strip_trailing_separators(const std::string& path) {
  // "dir//" becomes "dir" and "///" becomes "/"; an empty path stays empty.
  size_t n = path.size();
  while (n > 1 && path[n - 1] == '/') --n;
  return path.substr(0, n);
}

// Keeps a failure from being returned as 0, which callers would read as success.
int last_errno_or(int fallback) { return errno != 0 ? errno : fallback; }

// Does not touch is_link: statx tells only about the file it was pointed at, so the callers set
// that field.
void fill_from_statx(const struct statx& sx, FileInfo& out) {
  out.mode = sx.stx_mode;
  out.size = sx.stx_size;
  out.modified = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
  out.accessed = {static_cast<time_t>(sx.stx_atime.tv_sec), static_cast<long>(sx.stx_atime.tv_nsec)};
  // Not every file system records a birth time; the mask says whether the field was filled.
  out.has_birth_time = (sx.stx_mask & STATX_BTIME) != 0;
  if (out.has_birth_time) {
    out.created = {static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
  } else {
    // The modification time stands in, so created holds a usable value either way.
    out.created = out.modified;
  }
}

// Writes out only after statx succeeded, so a failed call leaves the caller's record as it was.
[[nodiscard]] int statx_at(int dirfd, const char* name, bool follow, FileInfo& out) {
  struct statx sx;
  int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return errno;
  fill_from_statx(sx, out);
  return 0;
}

// stat through a link, lstat when the link dangles; is_link from lstat.
[[nodiscard]] int info_at(int dirfd, const char* name, FileInfo& out) {
  FileInfo link;
  int r = statx_at(dirfd, name, false, link);
  if (r != 0) return r;
  if (!S_ISLNK(link.mode)) {
    out = link;
    return 0;
  }
  // Any failure to follow the link lands here, a loop or a closed folder on the way included, and
  // the entry is then described by the link itself.
  if (statx_at(dirfd, name, true, out) != 0) out = link;
  // Set last, since both the assignment of link and a filled-in target leave the flag unset.
  out.is_link = true;
  return 0;
}

// Closes the descriptor on every way out of the scope. A "return errno" has read its value before
// the destructor runs, so the close cannot change the code returned.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Collects all names before the caller acts on them, so that entries removed or created afterwards
// do not disturb a folder stream still being read. When error is not 0 the names may be
// incomplete.
std::vector<std::string> list_names(int dirfd, int& error) {
  std::vector<std::string> names;
  error = 0;
  // closedir closes the descriptor it was given, while the caller still needs dirfd for its own
  // calls, hence the duplicate. Both share one read position, which is why the stream is rewound
  // before reading.
  int fd = ::dup(dirfd);
  if (fd < 0) {
    error = errno;
    return names;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    error = errno;
    ::close(fd);
    return names;
  }
  ::rewinddir(d);
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      error = errno;
      break;
    }
    // Following these in a recursive walk would lead back into the same folder or up into its
    // parent.
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

// Removes children first, because a folder can only be removed when empty. The first error stops
// the walk and leaves what has not been reached. Every level keeps its descriptor open during the
// recursion, so the depth is bounded by the process's limit on open files.
[[nodiscard]] int remove_tree_at(int parentfd, const char* name) {
  struct stat st;
  // Without following links, a link counts as a plain name: it is unlinked and its target stays.
  if (::fstatat(parentfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(parentfd, name, 0) == 0 ? 0 : errno;
  // O_NOFOLLOW makes the open fail if the name has become a link since the check above, instead of
  // walking into another tree.
  int fd = ::openat(parentfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  FdCloser closer{fd};
  int error = 0;
  std::vector<std::string> names = list_names(fd, error);
  if (error != 0) return error;
  for (const std::string& child : names) {
    int r = remove_tree_at(fd, child.c_str());
    if (r != 0) return r;
  }
  return ::unlinkat(parentfd, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Copies from the current position of in to its end. Both descriptors stay open and belong to the
// caller.
[[nodiscard]] int copy_file_content(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    char* p = buffer;
    // write may take less than it was offered: if 40000 of 65536 bytes go out, the next round
    // starts 40000 further on with 25536 left.
    while (n > 0) {
      ssize_t w = ::write(out, p, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      p += w;
      n -= w;
    }
  }
}

// Copies one name of any supported kind and recurses for folders. The destination name must be
// free: each kind is created by a call that fails with EEXIST otherwise. A failure leaves the part
// already copied for the caller to remove.
[[nodiscard]] int copy_at(int srcdir, const char* srcname, int dstdir, const char* dstname) {
  struct stat st;
  if (::fstatat(srcdir, srcname, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (S_ISLNK(st.st_mode)) {
    // One byte more than the reported length, because readlinkat cuts a long target without saying
    // so. Only a result shorter than the buffer is known to be whole. Where the size is reported
    // as 0, a target of 3 bytes is tried with 1, 2 and then 4.
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    for (;;) {
      ssize_t n = ::readlinkat(srcdir, srcname, target.data(), target.size());
      if (n < 0) return errno;
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (::symlinkat(target.c_str(), dstdir, dstname) != 0) return errno;
    ::utimensat(dstdir, dstname, times, AT_SYMLINK_NOFOLLOW);
    return 0;
  }
  if (S_ISDIR(st.st_mode)) {
    // The source is opened before the destination is made, so an unreadable folder leaves nothing
    // behind.
    int in = ::openat(srcdir, srcname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno;
    FdCloser in_closer{in};
    // Owner access only while the folder is being filled; a source folder without write permission
    // would otherwise produce a copy that cannot take its children.
    if (::mkdirat(dstdir, dstname, 0700) != 0) return errno;
    int out = ::openat(dstdir, dstname, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0) return errno;
    FdCloser out_closer{out};
    int error = 0;
    std::vector<std::string> names = list_names(in, error);
    if (error != 0) return error;
    for (const std::string& child : names) {
      // Both sides are named relative to their open folders, so the child's name alone is enough
      // at any depth.
      int r = copy_at(in, child.c_str(), out, child.c_str());
      if (r != 0) return r;
    }
    // Mode and times come after the children: a read-only mode would block their creation, and
    // each new entry would update the folder's modification time.
    if (::fchmod(out, st.st_mode & 07777) != 0) return errno;
    ::futimens(out, times);
    return 0;
  }
  if (S_ISREG(st.st_mode)) {
    int in = ::openat(srcdir, srcname, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno;
    FdCloser in_closer{in};
    // O_EXCL refuses an existing name, and 0600 keeps the content to the owner until the source's
    // mode is set below.
    int out = ::openat(dstdir, dstname, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return errno;
    FdCloser out_closer{out};
    int r = copy_file_content(in, out);
    // fchmod is not subject to the umask, so the source's bits arrive unchanged.
    if (r == 0 && ::fchmod(out, st.st_mode & 07777) != 0) r = errno;
    // The times follow the content, since writing sets a new modification time. A failure to set
    // them does not fail the copy.
    if (r == 0) ::futimens(out, times);
    // Reports success only once the data has been flushed; move_path removes its source on the
    // strength of that.
    if (r == 0 && ::fsync(out) != 0) r = errno;
    return r;
  }
  // A FIFO is created anew and not opened, because opening one can block until the other end is
  // there.
  if (S_ISFIFO(st.st_mode)) {
    if (::mkfifoat(dstdir, dstname, st.st_mode & 07777) != 0) return errno;
    return 0;
  }
  return ENOTSUP;  // devices and sockets are not copied
}

// Gives "a" for "a/b", "/" for "/x" and "." for "x". The path must have lost its trailing
// separators, or "a/b/" would give "a/b".
std::string directory_part(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Empty for "/" and for a path that still ends in a separator.
std::string name_part(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The hidden name of a staging copy beside the destination,
// ".<name>.qelXXXXXX", its last six characters to be made unique. A long
// name is cut so that the hidden one stays within the longest name a folder
// takes.
std::string staging_template(const std::string& destination) {
  constexpr size_t kMaxName = 255 - 10;  // NAME_MAX less ".", ".qelXXXXXX"
  const std::string dir = directory_part(destination);
  std::string name = name_part(destination);
  if (name.size() > kMaxName) name.resize(kMaxName);
  // "/srv/a.txt" gives "/srv/.a.txt.qelXXXXXX". The root already ends in a separator and gets no
  // second one. Staying in the same folder lets the later rename work within one file system.
  return (dir == "/" ? std::string("/") : dir + "/") + "." + name + ".qelXXXXXX";
}

// A name beside the destination that no other file has, for a copy that is
// renamed into place once complete.
std::string staging_name(const std::string& destination) {
  const std::string tmpl = staging_template(destination);
  // mkdtemp writes the unique characters into its argument, so it needs a writable,
  // zero-terminated buffer.
  std::vector<char> buffer(tmpl.begin(), tmpl.end());
  buffer.push_back('\0');
  // An empty result signals failure, with the reason left in errno for move_path to pick up.
  if (!::mkdtemp(buffer.data())) return std::string();
  ::rmdir(buffer.data());  // the unique name is now known; copy_tree creates it again
  return std::string(buffer.data());
}

// Renames and returns EXDEV unchanged when the names are on different file systems, which is the
// signal move_path waits for. Without replace, an existing destination gives EEXIST.
[[nodiscard]] int rename_checked(const std::string& source, const std::string& destination, bool replace) {
  if (replace) return ::rename(source.c_str(), destination.c_str()) == 0 ? 0 : errno;
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only these two codes can mean that the flag is unsupported. EINVAL also comes from moving a
  // folder into itself; the link then fails too, and the last rename reports EINVAL again.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without RENAME_NOREPLACE: a hard link never replaces a
  // name, then the source name goes. Folders and file systems without hard
  // links are checked, then renamed.
  if (::link(source.c_str(), destination.c_str()) == 0) return ::unlink(source.c_str()) == 0 ? 0 : errno;
  // Here the link call itself has settled that the name is taken; its other failures go on to the
  // check below.
  if (errno == EEXIST) return EEXIST;
  struct stat st;
  if (::lstat(destination.c_str(), &st) == 0) return EEXIST;
  return ::rename(source.c_str(), destination.c_str()) == 0 ? 0 : errno;
}

}  // namespace

bool is_directory_mode(uint32_t mode) { return S_ISDIR(mode); }

// The access time is left out, so merely reading a file does not make its stamp differ. The change
// time is included because it moves even when a writer puts the old modification time back.
bool FileStamp::operator==(const FileStamp& other) const {
  const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  return device == other.device && inode == other.inode && size == other.size && mode == other.mode &&
         same(modified, other.modified) && same(changed, other.changed);
}

// Follows links, so the stamp describes the target. On failure out is not written.
int get_file_stamp(const std::string& path, FileStamp& out) {
  if (path.empty()) return ENOENT;
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, &sx) != 0) return errno;
  // Major number in the upper half, minor in the lower: 8 and 1 give 0x800000001.
  out.device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  out.inode = sx.stx_ino;
  out.size = sx.stx_size;
  out.mode = sx.stx_mode;
  out.modified = timespec{static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
  out.changed = timespec{static_cast<time_t>(sx.stx_ctime.tv_sec), static_cast<long>(sx.stx_ctime.tv_nsec)};
  return 0;
}

int get_file_info(const std::string& path, FileInfo& out) {
  if (path.empty()) return ENOENT;
  // Filled first and copied to out only on success, so the caller's record survives a failure.
  FileInfo info;
  // The length test lets "/" take this branch, though it ends in a separator.
  if (path.size() == 1 || path.back() != '/') {
    // No trailing separator: one lstat answers for all but a link, whose
    // target is read then (a dangling link fails as stat does).
    int r = statx_at(AT_FDCWD, path.c_str(), false, info);
    if (r != 0 || !S_ISLNK(info.mode)) {
      if (r == 0) out = info;
      return r;
    }
    r = statx_at(AT_FDCWD, path.c_str(), true, info);
    if (r != 0) return r;
    info.is_link = true;
    out = info;
    return 0;
  }
  // With a trailing separator the system follows a link and insists on a folder, so "file/" fails
  // with ENOTDIR.
  int r = statx_at(AT_FDCWD, path.c_str(), true, info);
  if (r != 0) return r;
  FileInfo link;
  std::string name = strip_trailing_separators(path);
  // Asked again without the separator, because only the bare name shows whether it is a link. A
  // failure here is ignored, as the target's data is already known.
  if (statx_at(AT_FDCWD, name.c_str(), false, link) == 0) info.is_link = S_ISLNK(link.mode);
  out = info;
  return 0;
}

// Compares device and inode after following links, so hard links and symbolic links to one file
// count as the same. A path that cannot be read gives false, even against itself.
bool is_same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int get_link_info(const std::string& path, FileInfo& out) {
  if (path.empty()) return ENOENT;
  FileInfo info;
  // The separators must go: "link/" would describe the target even when links are not to be
  // followed.
  int r = statx_at(AT_FDCWD, strip_trailing_separators(path).c_str(), false, info);
  if (r != 0) return r;
  info.is_link = S_ISLNK(info.mode);
  out = info;
  return 0;
}

// The two directions are not symmetric: 0664 becomes 0444 when made read-only, and 0644 when made
// writable again. A link is followed to its target.
int set_owner_writable(const std::string& path, bool writable) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = writable ? (mode | S_IWUSR) : (mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
  // Nothing to change means no chmod, which would fail for a caller who does not own the file and
  // would otherwise update its change time.
  if (wanted == mode) return 0;
  return ::chmod(path.c_str(), wanted) == 0 ? 0 : errno;
}

int set_permission_bits(const std::string& path, unsigned mask, unsigned values) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  const mode_t mode = st.st_mode & 07777;
  // Bits outside mask keep their state and are ignored in values: mode 0644 with mask 0022 and
  // values 0020 gives 0664.
  const mode_t wanted = static_cast<mode_t>((mode & ~mask) | (values & mask)) & 07777;
  if (wanted == mode) return 0;
  return ::chmod(path.c_str(), wanted) == 0 ? 0 : errno;
}

int set_file_times(const std::string& path, const timespec* accessed, const timespec* modified) {
  timespec times[2];
  // A null pointer leaves that time as it is; UTIME_OMIT in the nanoseconds asks for this and the
  // seconds are then ignored.
  times[0] = accessed ? *accessed : timespec{0, UTIME_OMIT};
  times[1] = modified ? *modified : timespec{0, UTIME_OMIT};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
}

int make_directory(const std::string& path, unsigned permissions) {
  if (path.empty()) return ENOENT;
  // The umask still takes bits away from these permissions.
  return ::mkdir(path.c_str(), static_cast<mode_t>(permissions & 07777)) == 0 ? 0 : errno;
}

int remove_file(const std::string& path) {
  if (path.empty()) return ENOENT;
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

// A link is unlinked whatever it points to, since rmdir refuses links. A real folder must be
// empty.
int remove_directory(const std::string& path) {
  if (path.empty()) return ENOENT;
  std::string name = strip_trailing_separators(path);
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ::unlink(name.c_str()) == 0 ? 0 : errno;
  return ::rmdir(name.c_str()) == 0 ? 0 : errno;
}

int remove_tree(const std::string& path) {
  if (path.empty()) return ENOENT;
  // AT_FDCWD makes a relative path start at the current folder; an absolute path ignores it.
  // Stripping the separators lets a link given as "link/" be removed itself.
  return remove_tree_at(AT_FDCWD, strip_trailing_separators(path).c_str());
}

int copy_tree(const std::string& source, const std::string& destination) {
  if (source.empty() || destination.empty()) return ENOENT;
  return copy_at(AT_FDCWD, strip_trailing_separators(source).c_str(), AT_FDCWD,
                 strip_trailing_separators(destination).c_str());
}

// Tries a plain rename first and copies only on EXDEV. When the source and destination share a
// file system, no data is moved.
int move_path(const std::string& source_path, const std::string& destination_path, bool replace) {
  if (source_path.empty() || destination_path.empty()) return ENOENT;
  std::string source = strip_trailing_separators(source_path);
  std::string destination = strip_trailing_separators(destination_path);
  int r = rename_checked(source, destination, replace);
  if (r != EXDEV) return r;
  // Another file system: copy beside the destination, put the copy in place,
  // then remove the source. Until the copy is in place nothing of the source
  // or of the destination has changed.
  if (!replace) {
    // Spares a long copy that could not be put in place anyway; rename_checked tests again when
    // the copy is ready.
    struct stat st;
    if (::lstat(destination.c_str(), &st) == 0) return EEXIST;
  }
  std::string staging = staging_name(destination);
  if (staging.empty()) return last_errno_or(EIO);
  r = copy_tree(source, staging);
  // The staging copy lies in the destination's folder, so this rename stays within one file
  // system.
  if (r == 0) r = rename_checked(staging, destination, replace);
  if (r != 0) {
    static_cast<void>(remove_tree(staging));  // clean-up: the copy's failure is the one reported
    return r;
  }
  // By now the destination is complete. An error from here therefore means that the source, or
  // part of it, remains beside a finished copy.
  return remove_tree(source);
}

// Safe replacement

void plan_staging(const std::string& path, StagingPlan& out) {
  // Starts from "not staged", so each early return below tells the caller to open the path in
  // place.
  out = StagingPlan();
  out.target = path;
  struct stat st;
  if (path.empty()) return;
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing name is staged with exists left unset, so the new file takes the caller's
    // permissions.
    out.staged = errno == ENOENT;  // a missing name; anything else is for the open to report
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link to a regular file: the file it names is replaced, the link stays.
    if (::stat(path.c_str(), &st) != 0) return;  // dangling: the open creates through it
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return;
    // The staging file must sit beside the real file, and the rename must hit that file and not
    // the link.
    out.target = resolved;
    std::free(resolved);
  }
  // st describes the link's target by now. A file with further hard links is written in place,
  // because a rename would leave the other names on the old content.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return;
  // A file this process may not write is not replaced behind its back: the
  // open in place refuses it.
  if (::faccessat(AT_FDCWD, out.target.c_str(), W_OK, AT_EACCESS) != 0) return;
  out.staged = true;
  out.exists = true;
  // These bits and the owner and group below are what create_staging_file puts on the new file.
  out.permissions = st.st_mode & 07777;
  out.owner = st.st_uid;
  out.group = st.st_gid;
}

// On success the caller owns the open descriptor and the file at path. On failure fd is -1, path
// is empty and no file is left. With exact, the permissions of a new file are set past the umask;
// for an existing target the plan's permissions are used instead.
int create_staging_file(const StagingPlan& plan, bool read, uint32_t permissions, bool exact, int& fd,
                        std::string& path) {
  fd = -1;
  path.clear();
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = staging_template(plan.target);
  const int access = (read ? O_RDWR : O_WRONLY) | O_CLOEXEC | O_CREAT | O_EXCL;
  // A replacement starts private and gets its final mode only after its owner and group are right.
  const mode_t mode = plan.exists ? 0600 : static_cast<mode_t>(permissions & 07777);
  int created = -1;
  // Only a name already taken leads to another try; after 100 of them EEXIST is returned.
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    const int r = random_bytes(random, sizeof random);
    if (r != 0) return r;
    // Overwrites the six X at the end. The terminating zero is not a choice, which leaves 62
    // characters: a random byte of 64 gives index 2, "C".
    for (size_t i = 0; i < 6; ++i) name[name.size() - 6 + i] = kDigits[random[i] % (sizeof kDigits - 1)];
    do {
      created = ::open(name.c_str(), access, mode);
    } while (created < 0 && errno == EINTR);
    if (created >= 0 || errno != EEXIST) break;
  }
  if (created < 0) return errno;
  int e = 0;
  if (plan.exists) {
    // Owner and group first: a change of owner clears the set-id bits.
    struct stat st;
    // The present ids are read first so that fchown is called only when one differs, and then with
    // -1 for the one that may stay.
    if (::fstat(created, &st) != 0) {
      e = errno;
    } else if ((st.st_uid != plan.owner || st.st_gid != plan.group) &&
               ::fchown(created, st.st_uid != plan.owner ? plan.owner : static_cast<uid_t>(-1),
                        st.st_gid != plan.group ? plan.group : static_cast<gid_t>(-1)) != 0) {
      e = EPERM;
    } else if (::fchmod(created, plan.permissions) != 0) {
      e = errno;
    }
  } else if (exact && ::fchmod(created, static_cast<mode_t>(permissions & 07777)) != 0) {
    e = errno;
  }
  // A file with the wrong owner or mode must not be installed, so it is removed again.
  if (e != 0) {
    ::close(created);
    ::unlink(name.c_str());
    return e;
  }
  fd = created;
  path = name;
  return 0;
}

// If the rename fails, the staging file still has its old name and is the caller's to remove. An
// error after the rename concerns only the flush of the folder: the target already has the new
// content.
int install_staging_file(const std::string& path, const std::string& target, bool no_replace) {
  const int r = rename_checked(path, target, !no_replace);
  if (r != 0) return r;
  // The new name reaches the disk with the folder.
  const std::string dir = directory_part(target);
  int folder;
  do {
    folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (folder < 0 && errno == EINTR);
  // A folder may be writable yet not readable, so it cannot be opened for the flush; the rename
  // itself stands.
  if (folder < 0) return errno == EACCES ? 0 : errno;
  int e = ::fsync(folder) == 0 ? 0 : errno;
  ::close(folder);
  // These codes come from file systems that cannot flush a folder, which is not counted as a
  // failure.
  if (e == EINVAL || e == EROFS) e = 0;
  return e;
}

// Listing

namespace {

// Listing buffers: the size glibc's opendir gives its own.
constexpr size_t kListingBufferSize = 32768;

// The free listing buffers of a thread (a few: listings nest only as deep
// as a walk holds them open at once).
struct ListingBuffers {
  std::vector<std::unique_ptr<char[]>> free;
};

ListingBuffers& listing_buffers() {
  // One pool per thread needs no lock. It is made on the thread's first listing and freed when the
  // thread ends.
  thread_local ListingBuffers buffers;
  return buffers;
}

// The buffer belongs to the caller until give_back_listing_buffer takes it.
char* take_listing_buffer() {
  ListingBuffers& pool = listing_buffers();
  if (pool.free.empty()) return new char[kListingBufferSize];
  // Released before pop_back, which would otherwise delete the buffer being handed out.
  char* buffer = pool.free.back().release();
  pool.free.pop_back();
  return buffer;
}

void give_back_listing_buffer(char* buffer) {
  ListingBuffers& pool = listing_buffers();
  // Keeps four buffers at most, 128 KiB per thread; further ones are freed.
  if (pool.free.size() >= 4) {
    delete[] buffer;
    return;
  }
  pool.free.emplace_back(buffer);
}

// One record of getdents64.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

}  // namespace

Listing::~Listing() { close(); }

// Expects a closed listing. The members are set only when both descriptor and buffer are there, so
// a failure leaves the listing closed.
int Listing::open_directory(const std::string& folder) {
  // As opendir opens a folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  try {
    buffer_ = take_listing_buffer();
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return ENOMEM;
  }
  fd_ = fd;
  position_ = filled_ = 0;
  return 0;
}

// Can be called on a listing that was never opened or is closed already. It also drops the
// filters, so nothing of an earlier listing affects the next.
void Listing::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (buffer_) give_back_listing_buffer(buffer_);
  buffer_ = nullptr;
  position_ = filled_ = 0;
  single_pending_ = false;
  without_dots_ = false;
  name_pattern_.clear();
}

// Compares bytes, with case, and needs no recursion: only the last star has to be remembered,
// since an earlier one gains nothing by taking more. For "abab" and "*ab" the first "ab" uses up
// the pattern too early, so the star is widened twice and the second "ab" matches.
bool wildcard_match(const char* name, const char* pattern) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (star) {
      // Mismatch: let the star swallow one more byte and try the rest of the pattern from there.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // The name is used up, so the pattern must be too, apart from closing stars.
  return *pattern == '\0';
}

// Returns the next entry that passes the filters, refilling the buffer when it runs out. Other
// results are kEndOfListing or an errno value, and out is then unchanged.
int Listing::read_matching(DirEntry& out) {
  // "*.*" stands for all names here, also those without a dot, which wildcard_match would turn
  // down.
  const bool every_name = name_pattern_ == "*" || name_pattern_ == "*.*";
  for (;;) {
    if (position_ >= filled_) {
      const ssize_t got = ::getdents64(fd_, buffer_, kListingBufferSize);
      if (got < 0) return errno;
      if (got == 0) return kEndOfListing;
      position_ = 0;
      filled_ = static_cast<size_t>(got);
    }
    const auto* e = reinterpret_cast<const LinuxDirent64*>(buffer_ + position_);
    // Moved on before the filters, so a skipped entry, or one whose data could not be read, is not
    // met again.
    position_ += e->d_reclen;
    if (without_dots_ && e->d_name[0] == '.' &&
        (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0')))
      continue;
    if (!every_name && !wildcard_match(e->d_name, name_pattern_.c_str())) continue;
    DirEntry entry;
    entry.name = e->d_name;
    int r = info_at(fd_, e->d_name, entry.info);
    if (r == ENOENT) continue;  // removed since readdir saw it
    if (r != 0) return r;
    out = std::move(entry);
    return 0;
  }
}

// Lists the names matching the last part of pattern; wildcards in the folder part are taken
// literally. Without a wildcard it is a query for one name and no folder is opened.
int Listing::open(const std::string& pattern, DirEntry& first) {
  close();
  if (pattern.empty()) return ENOENT;
  std::string path = strip_trailing_separators(pattern);
  std::string name = name_part(path);
  if (name.find_first_of("*?") == std::string::npos) {
    DirEntry entry;
    int r = get_file_info(path, entry.info);
    if (r != 0) return r;
    // The root has no last part, so its path serves as the name.
    entry.name = path == "/" ? path : name;
    first = std::move(entry);
    single_pending_ = true;
    return 0;
  }
  std::string dir = directory_part(path);
  if (const int opened = open_directory(dir)) return opened;
  // Set after close(), which clears the pattern.
  name_pattern_ = name;
  int r = read_matching(first);
  if (r != 0) {
    close();
    // A pattern that matches nothing is reported like a missing file.
    return r == kEndOfListing ? ENOENT : r;
  }
  return 0;
}

// Takes the folder's name literally, stars included, and leaves out "." and "..". An empty folder
// gives kEndOfListing, where open would give ENOENT.
int Listing::open_folder(const std::string& folder, DirEntry& first) {
  close();
  if (folder.empty()) return ENOENT;
  if (const int opened = open_directory(folder)) return opened;
  name_pattern_.assign(1, '*');
  without_dots_ = true;
  const int r = read_matching(first);
  if (r != 0) close();
  return r;
}

int Listing::next(DirEntry& out) {
  if (single_pending_) {
    // The single entry was already delivered by open. After this one end mark, further calls give
    // EBADF.
    single_pending_ = false;
    return kEndOfListing;
  }
  if (fd_ < 0) return EBADF;
  return read_matching(out);
}

// Temporary files

std::string temp_directory() {
  const char* env = std::getenv("TMPDIR");
  // TMPDIR counts only if it names an existing folder; otherwise "/tmp" is returned unchecked.
  if (env && *env) {
    struct stat st;
    if (::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) return strip_trailing_separators(env);
  }
  return "/tmp";
}

namespace {
// Returns a writable, zero-terminated buffer, since mkostemp and mkdtemp replace the six X in
// place. An empty directory selects temp_directory().
std::vector<char> temp_template(const std::string& directory, const std::string& prefix) {
  std::string dir = directory.empty() ? temp_directory() : strip_trailing_separators(directory);
  std::string tmpl = (dir == "/" ? std::string("/") : dir + "/") + prefix + "XXXXXX";
  std::vector<char> buffer(tmpl.begin(), tmpl.end());
  buffer.push_back('\0');
  return buffer;
}
}  // namespace

// The file is left behind empty and closed, so its name stays reserved; the caller opens it and
// removes it.
int create_temp_file(const std::string& directory, const std::string& prefix, std::string& path) {
  std::vector<char> buffer = temp_template(directory, prefix);
  int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  path.assign(buffer.data());
  return 0;
}

int create_temp_directory(const std::string& directory, const std::string& prefix, std::string& path) {
  std::vector<char> buffer = temp_template(directory, prefix);
  if (!::mkdtemp(buffer.data())) return errno;
  path.assign(buffer.data());
  return 0;
}

// GCC 12 takes the assignment of "/" to the empty result for a copy of
// 2^63 bytes onto itself.
BIVANE_GCC12_FALSE_WARNING_BEGIN("-Wrestrict")
int full_path(const std::string& path, std::string& out) {
  // Works on the text alone: the path need not exist and links are not resolved. "/a/./b/../c/"
  // becomes "/a/c/".
  if (path.empty()) return ENOENT;
  std::string absolute;
  if (path[0] != '/') {
    std::vector<char> cwd(256);
    while (!::getcwd(cwd.data(), cwd.size())) {
      // ERANGE only means that the buffer is too small, so it doubles from 256 until the folder's
      // path fits.
      if (errno != ERANGE) return errno;
      cwd.resize(cwd.size() * 2);
    }
    absolute.assign(cwd.data());
    absolute += '/';
  }
  absolute += path;
  // Noted now, because splitting loses the final separator.
  bool trailing = absolute.size() > 1 && absolute.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < absolute.size()) {
    size_t j = absolute.find('/', i);
    if (j == std::string::npos) j = absolute.size();
    std::string part = absolute.substr(i, j - i);
    if (part == "..") {
      // At the root ".." has nothing to remove and stays there, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string result;
  for (const std::string& part : parts) {
    result += '/';
    result += part;
  }
  // When all parts cancel out, as in "/a/../", the root is the result and gets no second
  // separator.
  if (result.empty()) {
    result = "/";
  } else if (trailing) {
    result += '/';
  }
  out = std::move(result);
  return 0;
}
BIVANE_GCC12_FALSE_WARNING_END

namespace {

// A decimal number of digits alone that fits, above 0.
bool positive_decimal(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  // from_chars takes no sign or space for an unsigned value and reports overflow, so "max", "-1"
  // and "12x" are all refused. value is meaningful only when the result is true.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0;
}

// The text split at white space.
std::vector<std::string_view> words_of(std::string_view text) {
  // The views point into the caller's text, which has to outlive them.
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// ceil(quota / period), at least 1 and at most what an unsigned holds.
unsigned processors_of(uint64_t quota, uint64_t period) {
  // A quota of 150000 in a period of 100000 gives 1 + 1 = 2, and 50000 gives 0 + 1 = 1. Adding the
  // remainder separately avoids the overflow that quota + period - 1 could have. period must not
  // be 0.
  const uint64_t whole = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::clamp<uint64_t>(whole, 1, std::numeric_limits<unsigned>::max()));
}

// The limit a version 2 group's "cpu.max" sets, 0 for none.
unsigned v2_limit(const std::string& group, const std::function<bool(const std::string&, std::string&)>& read) {
  std::string text;
  if (!read(group + "/cpu.max", text)) return 0;
  const std::vector<std::string_view> words = words_of(text);
  uint64_t quota = 0, period = 0;
  // "200000 100000" gives 2; "max 100000" has no number for its quota and so sets no limit.
  if (words.size() != 2 || !positive_decimal(words[0], quota) || !positive_decimal(words[1], period)) return 0;
  return processors_of(quota, period);
}

// The limit a version 1 group of the "cpu" controller sets, 0 for none.
unsigned v1_limit(const std::string& group, const std::function<bool(const std::string&, std::string&)>& read) {
  std::string quota_text, period_text;
  if (!read(group + "/cpu.cfs_quota_us", quota_text) || !read(group + "/cpu.cfs_period_us", period_text)) return 0;
  const std::vector<std::string_view> quota_words = words_of(quota_text);
  const std::vector<std::string_view> period_words = words_of(period_text);
  uint64_t quota = 0, period = 0;
  // A quota of -1 is no positive number and therefore counts as no limit.
  if (quota_words.size() != 1 || period_words.size() != 1 || !positive_decimal(quota_words[0], quota) ||
      !positive_decimal(period_words[0], period))
    return 0;
  return processors_of(quota, period);
}

// The tightest limit on the group of that path below the mount or on a
// group above it, 0 for none. A path that is not absolute or that names
// "." or ".." sets none.
unsigned tightest_limit(const std::string& mount, std::string_view path,
                        const std::function<unsigned(const std::string&)>& limit_of) {
  if (path.empty() || path.front() != '/') return 0;
  std::vector<std::string_view> parts;
  for (size_t at = 1; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    // Such a part would lead away from the group's own place below the mount.
    if (part == "." || part == "..") return 0;
    if (!part.empty()) parts.push_back(part);
    at = end + 1;
  }
  unsigned tightest = 0;
  // For "/a/b" this visits mount/a/b, mount/a and the mount itself, as a limit on a parent also
  // binds the groups below it.
  for (size_t depth = parts.size() + 1; depth-- > 0;) {
    std::string group = mount;
    for (size_t n = 0; n < depth; ++n) {
      group += '/';
      group += parts[n];
    }
    const unsigned limit = limit_of(group);
    if (limit > 0 && (tightest == 0 || limit < tightest)) tightest = limit;
  }
  return tightest;
}

// The text of a small file (64 KiB at most), or false.
bool read_small_file(const std::string& path, std::string& text) {
  // Reads to the end instead of asking for the size, which files under /proc report as 0. On
  // false, text may hold part of the file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buffer[4096];
  bool good = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Exactly 65536 bytes still pass; one more makes the read fail.
    if (got < 0 || text.size() + static_cast<size_t>(got) > 65536) {
      good = false;
      break;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return good;
}

}  // namespace

// Goes through the lines of a /proc/self/cgroup text and returns the tightest CPU limit found, 0
// for none. File access goes through read alone. Where both cgroup versions are in use, their
// limits compete and the smaller wins.
unsigned cgroup_processor_quota(const std::string& self_cgroup,
                                const std::function<bool(const std::string& path, std::string& text)>& read) {
  static const std::string kRoot = "/sys/fs/cgroup";
  unsigned tightest = 0;
  const auto take = [&](unsigned limit) {
    if (limit > 0 && (tightest == 0 || limit < tightest)) tightest = limit;
  };
  const std::string_view text(self_cgroup);
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // "hierarchy:controllers:path"; the path may hold colons of its own.
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    // A line without two colons is skipped.
    if (second == std::string_view::npos) continue;
    const std::string_view hierarchy = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    // A version 2 line looks like "0::/app": hierarchy 0 and no controllers.
    if (hierarchy == "0" && controllers.empty()) {
      take(tightest_limit(kRoot, path, [&](const std::string& group) { return v2_limit(group, read); }));
      continue;
    }
    bool cpu = false;
    for (size_t from = 0; from <= controllers.size();) {
      size_t comma = controllers.find(',', from);
      if (comma == std::string_view::npos) comma = controllers.size();
      // Compares whole names, so "cpuset" and "cpuacct" do not pass for "cpu".
      cpu = cpu || controllers.substr(from, comma - from) == "cpu";
      from = comma + 1;
    }
    if (!cpu) continue;
    // The hierarchy is mounted under the name of its controllers, which
    // distributions also link as "cpu".
    const auto limit_of = [&](const std::string& group) { return v1_limit(group, read); };
    // The controller list becomes part of a path, so a list with other characters, a separator for
    // instance, is not used that way.
    const bool plain = std::all_of(controllers.begin(), controllers.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ',' || c == '=';
    });
    if (plain) take(tightest_limit(kRoot + "/" + std::string(controllers), path, limit_of));
    // For "4:cpu,cpuacct:/app" both cpu,cpuacct/app and cpu/app are looked up; when the list is
    // just "cpu" the first lookup was this one.
    if (controllers != "cpu") take(tightest_limit(kRoot + "/cpu", path, limit_of));
  }
  return tightest;
}

unsigned usable_processor_count() {
  unsigned count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails where the kernel's CPU mask is larger than cpu_set_t, and the count then comes from the
  // standard library.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int affinity = CPU_COUNT(&set);
    if (affinity > 0) count = static_cast<unsigned>(affinity);
  }
  if (count == 0) count = std::thread::hardware_concurrency();
  // hardware_concurrency may answer 0 for unknown; callers get at least 1.
  if (count == 0) count = 1;
  std::string self;
  if (read_small_file("/proc/self/cgroup", self)) {
    const unsigned quota = cgroup_processor_quota(self, read_small_file);
    // A quota only lowers the count: with 8 processors a quota of 2 gives 2, and one of 16 leaves
    // 8.
    if (quota > 0 && quota < count) count = quota;
  }
  return count;
}

int executable_path(std::string& out) {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return errno;
    // readlink adds no zero and cuts silently, so a full buffer may hold a shortened path and is
    // doubled for another try.
    if (static_cast<size_t>(n) < buffer.size()) {
      out.assign(buffer.data(), static_cast<size_t>(n));
      return 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int host_name(std::string& out) {
  char buffer[256];
  if (::gethostname(buffer, sizeof buffer) != 0) return errno;
  // A name that was cut need not be terminated.
  buffer[sizeof buffer - 1] = '\0';
  out.assign(buffer);
  return 0;
}

int kernel_version(int& major, int& minor) {
  struct utsname u;
  if (::uname(&u) != 0) return errno;
  char* end = nullptr;
  // strtol stops at the first character that is no digit: "6.1.0-13" gives 6 with end at the dot,
  // then 1. Without a dot the minor number is 0.
  long a = std::strtol(u.release, &end, 10);
  long b = 0;
  if (end && *end == '.') b = std::strtol(end + 1, nullptr, 10);
  major = static_cast<int>(a);
  minor = static_cast<int>(b);
  return 0;
}

int os_description(bool detailed, std::string& out) {
  struct utsname u;
  if (::uname(&u) != 0) return errno;
  out.assign(u.sysname);
  if (detailed) {
    out += ' ';
    out += u.release;
    out += ' ';
    out += u.machine;
  }
  return 0;
}

// Fills all n bytes or returns an errno value, in which case part of the buffer may be written.
// getrandom may deliver less than asked for, hence the loop.
int random_bytes(void* buffer, size_t n) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return 0;
}

void sleep_milliseconds(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// File-name bytes and UTF-16

void decode_file_name(const char* bytes, size_t n, std::u16string& out) {
  // Unsigned, so that bytes from 0x80 up compare as such and do not turn negative.
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  // Most names are ASCII: their leading run is widened in one pass.
  size_t i = 0;
  while (i < n && s[i] < 0x80) ++i;
  out.resize(i);
  for (size_t k = 0; k < i; ++k) out[k] = s[k];
  if (i == n) return;
  // Enough for the whole name, since no sequence yields more units than it has bytes.
  out.reserve(n);
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    // A lead byte sets the length, its payload bits and the smallest value that needs that length.
    // C0, C1 and F5 upwards begin no valid sequence and leave len at 0.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    bool valid = len != 0 && i + len <= n;
    for (size_t k = 1; valid && k < len; ++k) {
      unsigned char c = s[i + k];
      if ((c & 0xC0) != 0x80) valid = false;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 over 0x82 to 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses longer spellings of small values (E0 80 80 gives 0, below 0x800), values past
    // Unicode's end and encoded surrogates.
    if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (!valid) {
      // An undecodable byte becomes a lone low surrogate, 0xFF giving DCFF, which encode_file_name
      // turns back into the same byte. Only one byte is consumed, so a valid character right after
      // it is still found.
      out.push_back(static_cast<char16_t>(0xDC00 + b));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
}

// The reverse of decode_file_name. When it returns false, out may hold the part converted so far.
bool encode_file_name(const char16_t* units, size_t n, std::string& out) {
  // The leading run of ASCII (no zero) is narrowed in one pass.
  size_t ascii = 0;
  while (ascii < n && units[ascii] < 0x80 && units[ascii] != 0) ++ascii;
  out.resize(ascii);
  for (size_t k = 0; k < ascii; ++k) out[k] = static_cast<char>(units[k]);
  if (ascii == n) return true;
  out.reserve(n);
  for (size_t i = ascii; i < n; ++i) {
    uint32_t u = units[i];
    // A zero would end the name early once it is passed to the system.
    if (u == 0) return false;
    uint32_t cp = u;
    // Pairs are tested first, so that a low half in DC80 to DCFF is not mistaken for an escaped
    // byte. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      // DCFF stands for the raw byte 0xFF and is written as that byte, not as UTF-8.
      out.push_back(static_cast<char>(u - 0xDC00));
      continue;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // Other unpaired surrogates have no file-name bytes they could have come from.
      return false;
    }
    utf8_append(out, cp);
  }
  return true;
}

}  // namespace platform
