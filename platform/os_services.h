#pragma once
// POSIX services for files, directories and the system: the layer under the
// foundation's file system. Paths are byte strings as the kernel sees them
// ("/" is the only separator; any other byte, "\" included, is a name
// character). Every operation answers 0 or the errno value of the failing
// call; a directory listing answers kEndOfListing after its last entry.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace platform {

constexpr int kEndOfListing = -1;

// What stat tells of a path. A symbolic link reads as what it points to;
// is_link says that the name itself is a link (lstat). A dangling link reads
// as the link itself (S_IFLNK in mode).
struct FileInfo {
  uint32_t mode = 0;  // st_mode
  bool is_link = false;
  uint64_t size = 0;
  timespec modified{};
  timespec accessed{};
  timespec created{};  // birth time when the file system records one, else the modification time
  bool has_birth_time = false;
};

bool is_directory_mode(uint32_t mode);

// stat (following links), with is_link from lstat.
[[nodiscard]] int get_file_info(const std::string& path, FileInfo& out);
// lstat: the name itself, a link never followed.
[[nodiscard]] int get_link_info(const std::string& path, FileInfo& out);

// What tells that a file changed between two looks at it (links
// followed): its identity, size, type and rights, and the times of its last
// write and of its last change of any kind (contents or inode, a chmod
// among them).
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  uint32_t mode = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileStamp& other) const;
};
// 0, or the errno of the failed stat.
[[nodiscard]] int get_file_stamp(const std::string& path, FileStamp& out);

// Whether both paths name one existing file (device and inode, links
// followed); false when either cannot be examined.
[[nodiscard]] bool is_same_file(const std::string& a, const std::string& b);

// Read-only files have no write bit: making a file read-only clears the write
// bits of owner, group and others; making it writable sets the owner's.
[[nodiscard]] int set_owner_writable(const std::string& path, bool writable);
// The permission bits of mask (of the twelve, 07777) take those of values;
// the others stay. A link is followed.
[[nodiscard]] int set_permission_bits(const std::string& path, unsigned mask, unsigned values);
// Null leaves a time unchanged.
[[nodiscard]] int set_file_times(const std::string& path, const timespec* accessed, const timespec* modified);

// mkdir with the permission bits (less the umask).
[[nodiscard]] int make_directory(const std::string& path, unsigned permissions = 0777);
// unlink; a directory gives EISDIR.
[[nodiscard]] int remove_file(const std::string& path);
// rmdir of an empty directory; a link to a directory is removed as a link.
[[nodiscard]] int remove_directory(const std::string& path);
// A directory with everything inside it. Links are removed as links and never
// followed, so a linked folder's content stays intact. Stops at the first
// failure.
[[nodiscard]] int remove_tree(const std::string& path);

// rename(2); across file systems (EXDEV) the tree is copied beside the
// destination under a temporary name, renamed into place, and the source is
// removed. Without replace an existing destination gives EEXIST.
[[nodiscard]] int move_path(const std::string& source, const std::string& destination, bool replace);
// Copies a file, link or directory tree (links copied as links, modes and
// times kept) to a destination that must not exist.
[[nodiscard]] int copy_tree(const std::string& source, const std::string& destination);

// Directory listing from a pattern: when the last component holds "*" or "?"
// the entries of the directory part whose names match it ("." and ".."
// included, "*.*" matching every name); otherwise the path itself as one
// entry named by its last component.
struct DirEntry {
  std::string name;
  FileInfo info;
};

class Listing {
 public:
  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing();

  // Closes a previous listing; answers ENOENT when nothing matches.
  [[nodiscard]] int open(const std::string& pattern, DirEntry& first);
  // Every entry of a folder but "." and ".."; kEndOfListing when it has
  // none (the listing is closed then).
  [[nodiscard]] int open_folder(const std::string& folder, DirEntry& first);
  // kEndOfListing after the last entry; EBADF when not open.
  [[nodiscard]] int next(DirEntry& out);
  void close();
  bool is_open() const { return fd_ >= 0 || single_pending_; }

 private:
  [[nodiscard]] int read_matching(DirEntry& out);
  // The folder opened for reading with a buffer of its thread's.
  [[nodiscard]] int open_directory(const std::string& folder);

  // The folder is read with getdents64 into a buffer taken from a small
  // pool of its thread (given back on close): a listing per folder of a
  // tree makes no large allocation, which the allocator pays for dearly
  // when many small blocks were freed since the last one.
  int fd_ = -1;
  char* buffer_ = nullptr;
  size_t position_ = 0;
  size_t filled_ = 0;
  std::string name_pattern_;
  bool single_pending_ = false;
  bool without_dots_ = false;
};

// Wildcard match of a whole name: "?" one byte, "*" any run.
[[nodiscard]] bool wildcard_match(const char* name, const char* pattern);

// Temporary files and folders, created (never only named) in the temporary
// directory with mkstemp and mkdtemp.
std::string temp_directory();  // $TMPDIR when it names a directory, else /tmp
[[nodiscard]] int create_temp_file(const std::string& directory, const std::string& prefix, std::string& path);
[[nodiscard]] int create_temp_directory(const std::string& directory, const std::string& prefix, std::string& path);

// Safe replacement: a write that starts a file from empty content goes to a
// new hidden file beside it, ".<name>.qelXXXXXX" (the name of the staging
// copies of move_path), which is put in place once complete, so that the old
// file stays whole until then.
struct StagingPlan {
  bool staged = false;      // false: write the path itself, in place
  std::string target;       // the file the hidden one replaces (links followed)
  bool exists = false;      // the target is there (a regular file with one link)
  uint32_t permissions = 0;  // of the existing target: its twelve mode bits
  uint32_t owner = 0;
  uint32_t group = 0;
};
// How a write over path goes: staged onto a missing name or a regular file
// with one link (a link to one is followed: the file it names is the
// target); in place for a FIFO, a device, a folder, a file with other hard
// links, a dangling link, an existing file this process may not write, and
// any path that cannot be examined (the open in place then reports why).
void plan_staging(const std::string& path, StagingPlan& out);
// Creates the hidden file beside plan.target, exclusively, open for writing
// (and reading when asked). Without an existing target its mode is the
// permission bits less the umask, or exactly those bits when exact is set
// (a template's); over an existing target it takes the target's owner,
// group and mode. A hidden file that cannot take the owner gives EPERM (and
// is removed). Answers 0 with fd and path, or the errno of the failure.
[[nodiscard]] int create_staging_file(const StagingPlan& plan, bool read, uint32_t permissions, bool exact, int& fd,
                                      std::string& path);
// Renames the hidden file over the target (never over an existing name
// with no_replace: EEXIST then), then syncs the folder (a folder that
// cannot be synced, EINVAL, or opened for it is no failure). The caller has
// synced and closed the file, and removes it when this fails.
[[nodiscard]] int install_staging_file(const std::string& path, const std::string& target, bool no_replace);

// The path made absolute (against the working directory) and free of "." and
// ".." components and of repeated separators, without touching the disk
// beyond getcwd; ".." at the root stays at the root. A trailing separator is
// kept.
[[nodiscard]] int full_path(const std::string& path, std::string& out);

[[nodiscard]] int executable_path(std::string& out);
[[nodiscard]] int host_name(std::string& out);
// Kernel release numbers from uname ("6.1.0-18-amd64" gives 6 and 1).
[[nodiscard]] int kernel_version(int& major, int& minor);
// "Linux"; detailed "Linux 6.1.0-18-amd64 x86_64" (sysname, release, machine).
[[nodiscard]] int os_description(bool detailed, std::string& out);

[[nodiscard]] int random_bytes(void* buffer, size_t n);

void sleep_milliseconds(uint32_t ms);

// The processors this process may run on: its affinity (which taskset and
// container limits narrow), or the machine's count when the affinity cannot
// be read, and no more than its control groups' CPU quota allows; at least 1.
unsigned usable_processor_count();

// The processors that the CPU quota of the process's control groups allows:
// ceil(quota / period) of the tightest limit on its group or on a group
// above it, at least 1; 0 when there is no limit. self_cgroup is the text of
// /proc/self/cgroup; read gives the text of a file under /sys/fs/cgroup
// (false: it cannot be read). Version 2 groups ("0::/path") hold "cpu.max"
// ("quota period", or "max period" for none); version 1 groups of the "cpu"
// controller ("n:cpu,cpuacct:/path") hold "cpu.cfs_quota_us" (-1 for none)
// and "cpu.cfs_period_us". A group whose files cannot be read or parsed sets
// no limit.
unsigned cgroup_processor_quota(const std::string& self_cgroup,
                                const std::function<bool(const std::string& path, std::string& text)>& read);

// File names on disk are bytes; the foundation holds them as UTF-16. Valid
// UTF-8 is decoded strictly (no overlong forms, no encoded surrogates, nothing
// above U+10FFFF); each byte that is not part of a valid sequence becomes the
// lone surrogate U+DC80-U+DCFF of its value, and encoding turns those
// surrogates back into their bytes, so that every name on disk survives the
// round trip.
void decode_file_name(const char* bytes, size_t n, std::u16string& out);
// False for a lone surrogate outside U+DC80-U+DCFF, which no byte gives, and
// for a zero unit, which no name holds.
[[nodiscard]] bool encode_file_name(const char16_t* units, size_t n, std::string& out);

}  // namespace platform
