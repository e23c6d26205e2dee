#pragma once
// The operating-system services of the foundation: file information and
// portable attributes, times, creation, removal and moving of files and
// folders, full paths, drive roots, directory listings, temporary files and
// folders, the system's version and name, environment variables, sleeping,
// and the bytes of native file names.
//
// Paths are QelDescStr in any encoding; "/" is the only separator. Names on
// disk that are not valid UTF-8 are held as UTF-16 with one lone surrogate
// U+DC80-U+DCFF per undecodable byte and written back as those bytes, so that
// every file stays reachable. Every failure of a system call is mapped to a
// foundation code (qel_errno_error_code) and carries the path as its item.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/text/qel_codecs.h"
#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_io_desc.h"
#include "foundation/core/qel_list.h"

namespace platform {
class Listing;
}

// --- Portable attributes ---------------------------------------------------------

inline constexpr uint32_t QEL_ATTR_HIDDEN = 0x2;      // the name starts with "."
inline constexpr uint32_t QEL_ATTR_SYSTEM = 0x4;      // no meaning here: reads 0
inline constexpr uint32_t QEL_ATTR_DIRECTORY = 0x10;
inline constexpr uint32_t QEL_ATTR_ARCHIVE = 0x20;    // no meaning here: reads 0
inline constexpr uint32_t QEL_ATTR_FILE = 0x80;
inline constexpr uint32_t QEL_ATTR_TEMPORARY = 0x100; // no meaning here: reads 0
inline constexpr uint32_t QEL_ATTR_COMPRESSED = 0x800;
inline constexpr uint32_t QEL_ATTR_OFFLINE = 0x1000;
inline constexpr uint32_t QEL_ATTR_WRITABLE = 0x2000000;  // the owner's write bit

// Windows attribute bits, as archives and remote listings carry them.
inline constexpr uint32_t QEL_WIN_ATTR_READONLY = 0x1;
inline constexpr uint32_t QEL_WIN_ATTR_HIDDEN = 0x2;
inline constexpr uint32_t QEL_WIN_ATTR_SYSTEM = 0x4;
inline constexpr uint32_t QEL_WIN_ATTR_DIRECTORY = 0x10;
inline constexpr uint32_t QEL_WIN_ATTR_ARCHIVE = 0x20;
inline constexpr uint32_t QEL_WIN_ATTR_TEMPORARY = 0x100;
inline constexpr uint32_t QEL_WIN_ATTR_COMPRESSED = 0x800;
inline constexpr uint32_t QEL_WIN_ATTR_OFFLINE = 0x1000;

// Windows attribute (column A) to portable bit (column B), in table order.
extern const QelFlagTranslation qel_windows_attribute_table[9];
// Inverted rows set their target when the source bit is clear.
uint32_t qel_portable_from_windows_attributes(uint32_t windows_attributes);
uint32_t qel_windows_from_portable_attributes(uint32_t portable_values);
// The Windows bits a portable mask touches (no inversion).
uint32_t qel_windows_mask_from_portable(uint32_t portable_mask);

// --- Directory entries ---------------------------------------------------------------

struct ALFindFileData {
  uint32_t attributes = 0;
  QelDateTime last_write_time;
  QelDateTime creation_time;  // birth time where the file system keeps one, else the last write
  QelDateTime last_access_time;
  uint64_t size = ~uint64_t{0};
  QelDescStr name;  // UTF-16: the entry's name, or the path when filled from a path
  // The POSIX mode of what the entry reads as (the target of a link), and
  // whether the entry itself is a symbolic link. Recursive walks never go
  // through a linked folder.
  uint32_t mode = 0;
  bool is_link = false;

  void clear();
  bool is_directory() const { return (attributes & QEL_ATTR_DIRECTORY) != 0; }
};

// One directory listing. find_next answers QEL_ERR_NO_MORE_FILES after the last entry.
class QelFindHandle {
 public:
  QelFindHandle();
  ~QelFindHandle();
  QelFindHandle(const QelFindHandle&) = delete;
  QelFindHandle& operator=(const QelFindHandle&) = delete;

  // "dir/*", "dir/*.txt" (only "*" and "?" are wildcards; "*.*" is every
  // name): the matching entries, "." and ".." included; a path without
  // wildcards: that entry alone. Closes a previous listing first.
  [[nodiscard]] QelError find_first(const QelDescStr& pattern, ALFindFileData& out);
  // Every entry of the folder but "." and ".."; QEL_ERR_NO_MORE_FILES
  // when it has none. Closes a previous listing first.
  [[nodiscard]] QelError find_first_in_folder(const QelDescStr& folder, ALFindFileData& out);
  // QEL_ERR_NOT_HANDLED without a listing; QEL_ERR_NO_MORE_FILES at the end.
  [[nodiscard]] QelError find_next(ALFindFileData& out);
  void close();
  bool is_open() const;

 private:
  [[nodiscard]] QelError open_listing(const QelDescStr& text, bool whole_folder, ALFindFileData& out);

  std::unique_ptr<platform::Listing> m_listing;
  QelDescStr m_pattern;
};

// Holds one file descriptor; assigning another closes the held one first.
class QelHandleHolder {
 public:
  QelHandleHolder() = default;
  explicit QelHandleHolder(int fd) : m_fd(fd) {}
  ~QelHandleHolder() { close(); }
  QelHandleHolder(const QelHandleHolder&) = delete;
  QelHandleHolder& operator=(const QelHandleHolder&) = delete;
  QelHandleHolder& operator=(int fd);
  int get() const { return m_fd; }
  // Gives up the descriptor without closing it.
  int release();
  void close();

 private:
  int m_fd = -1;
};

class QelFileSystem {
 public:
  // stat: a link reads as what it points to. The name is the path.
  [[nodiscard]] static QelError get_file_info(const QelDescStr& path, ALFindFileData& out);
  [[nodiscard]] static QelError get_file_info(const char16_t* path, ALFindFileData& out);
  // A failure (QEL_ERR_NOT_FOUND when the path does not exist) is returned.
  [[nodiscard]] static QelError is_directory(const QelDescStr& path, bool& is_dir);
  [[nodiscard]] static QelError get_item_kind(const QelDescStr& path, bool& is_dir) { return is_directory(path, is_dir); }
  [[nodiscard]] static QelError get_file_size(const QelDescStr& path, uint64_t& size);
  [[nodiscard]] static QelError get_attributes(const QelDescStr& path, uint32_t& attributes);
  // Changes the attributes of the mask to those of the values: the writable
  // bit through the write bits; a hidden bit that the name does not already
  // give answers QEL_ERR_NOT_SUPPORTED (hiding is a rename here); the bits without meaning are
  // accepted and change nothing. The breaker is never needed: there is no
  // compression to wait for.
  [[nodiscard]] static QelError set_attributes(const QelDescStr& path, uint32_t mask, uint32_t values,
                                 CQELIODesc::Breaker* breaker = nullptr);
  [[nodiscard]] static QelError make_writable(const QelDescStr& path);
  // The attributes set_attributes changes: the writable bit.
  static uint32_t get_settable_attributes();
  // Null leaves a time unchanged. The creation time cannot be set here and is
  // ignored.
  [[nodiscard]] static QelError set_file_times(const QelDescStr& path, const QelDateTime* creation, const QelDateTime* last_write,
                                 const QelDateTime* last_access);

  // With all levels the missing parents are created first (QEL_ERR_NOT_A_DIRECTORY when one of
  // them exists and is not a folder). Every folder made gets the permission
  // bits less the umask.
  [[nodiscard]] static QelError create_directories(const QelDescStr& path, bool all_levels, bool accept_existing,
                                                   uint32_t permissions = 0777);
  // A file, an empty folder, or (recursive) a folder with its content; links
  // are removed as links, never followed.
  [[nodiscard]] static QelError remove(const QelDescStr& path, bool is_directory, bool recursive);
  // Renames, or copies and removes across file systems. Without replace an
  // existing destination gives QEL_ERR_EXISTS; failures carry "Move of $0 to $1 failed
  // because of system error ($2)."
  [[nodiscard]] static QelError move(const QelDescStr& source, const QelDescStr& destination, bool replace_existing);
  // Copies a file or a folder tree; kind 0 file, 1 folder, 2 decided from
  // the source. Defined with the directory scans.
  [[nodiscard]] static QelError copy(const QelDescStr& source, const QelDescStr& destination, bool replace, bool merge, int kind,
                       CQELIODesc::Breaker* breaker);

  // Absolute, without "." and ".." components (lexically; links are not
  // resolved). In place.
  [[nodiscard]] static QelError get_full_path(QelDescStr& path);
  // There are no short names here: the path is left as it is.
  [[nodiscard]] static QelError get_long_path(QelDescStr& path);
  // The one root, "/", whatever the flags.
  [[nodiscard]] static QelError get_logical_drives(CQELList<QelDescStr>& roots, bool include_remote, bool include_removable,
                                     bool include_cdrom);
};

// --- Temporary files and folders ---------------------------------------------------

// A new empty file "qelXXXXXX" in the temporary folder, created (not only
// named). Raises the mapped QelError when it cannot be created.
QelDescStr qel_create_temp_file_name();
// A new empty folder in the temporary folder, created.
QelDescStr qel_create_temp_directory();
// $TMPDIR when it names a folder, else "/tmp" (nothing is created).
QelDescStr qel_get_temp_directory();
QelDescStr qel_get_executable_path();

// --- The system ------------------------------------------------------------------------

// Kind 2 (Linux) with the kernel's major and minor version; 0, or the mapped
// error with the outputs unwritten.
[[nodiscard]] int32_t qel_get_windows_version(int32_t& kind, int32_t& major, int32_t& minor);
// "Linux"; detailed: "Linux", the kernel release and the machine.
[[nodiscard]] int32_t qel_get_os_description(QelDescStr& out, bool detailed);
[[nodiscard]] int32_t qel_get_computer_name(QelDescStr& out);
// QEL_ERR_NOT_FOUND when unset; a name that cannot be converted gives the conversion code.
[[nodiscard]] int32_t qel_get_environment_variable(const QelDescStr& name, QelDescStr& value);
// The text between two double quotes, each "\\" and "\"" inside escaped by
// a backslash, so that the Unix splitting rule (platform/process.h) reads
// it back as one argument equal to the text. UTF-16.
QelDescStr qel_quote_argument(const QelDescStr& text);
void qel_sleep(uint32_t milliseconds);
// Runs the pending events of the application when called on the main thread.
void qel_pump_messages();

uint32_t qel_native_separator();
QelDescStr qel_native_separator_text();

// --- Native file names ----------------------------------------------------------------

// The bytes of a path as the kernel takes them: UTF-16 with the escape
// surrogates written back as their bytes, UTF-8 and US-ASCII as they are,
// other encodings through UTF-16. 0, the conversion's code, or QEL_ERR_INVALID_CHAR for a
// path that no name can hold (a zero, or a lone surrogate that no byte gives).
[[nodiscard]] int32_t qel_native_path_bytes(const QelDescStr& path, std::string& bytes);
// A name or path from the kernel, as UTF-16 (65563).
QelDescStr qel_path_from_native_bytes(const char* bytes, size_t n);
inline QelDescStr qel_path_from_native_bytes(const std::string& bytes) {
  return qel_path_from_native_bytes(bytes.data(), bytes.size());
}
