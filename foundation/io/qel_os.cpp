/*
 * Turns foundation paths into calls of the platform layer and brings the answers back as
 * foundation types. A path first becomes bytes, the platform call gives 0 or an errno value, and
 * that value becomes a QelError carrying the path; names from the system go back through one
 * decoder. Path queries and directory listings both build their entries with the same fill step,
 * so attributes mean the same in either. Apart from a decoding buffer per thread, the state kept
 * between calls is in the objects: a find handle needs a successful first call before find_next,
 * and a descriptor holder owns its number until released.
 */
#include "foundation/io/qel_os.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <wx/app.h>
#include <wx/thread.h>

#include "platform/os_services.h"
#include "foundation/core/qel_system_error.h"

// --- Portable attributes ---------------------------------------------------------

const QelFlagTranslation qel_windows_attribute_table[9] = {
    {QEL_WIN_ATTR_READONLY, QEL_ATTR_WRITABLE, true},     {QEL_WIN_ATTR_HIDDEN, QEL_ATTR_HIDDEN, false},
    {QEL_WIN_ATTR_SYSTEM, QEL_ATTR_SYSTEM, false},        {QEL_WIN_ATTR_DIRECTORY, QEL_ATTR_DIRECTORY, false},
    {QEL_WIN_ATTR_ARCHIVE, QEL_ATTR_ARCHIVE, false},      {QEL_WIN_ATTR_DIRECTORY, QEL_ATTR_FILE, true},
    {QEL_WIN_ATTR_TEMPORARY, QEL_ATTR_TEMPORARY, false},  {QEL_WIN_ATTR_COMPRESSED, QEL_ATTR_COMPRESSED, false},
    {QEL_WIN_ATTR_OFFLINE, QEL_ATTR_OFFLINE, false},
};

// Inverted rows act on clear bits, so 0 gives writable and file (0x2000080), 0x1 gives file alone,
// and 0x10 gives directory and writable (0x2000010). The directory bit has two rows in the table,
// one plain and one inverted, which is how one Windows bit yields either of two portable bits.
uint32_t qel_portable_from_windows_attributes(uint32_t windows_attributes) {
  return qel_translate_flags(windows_attributes, qel_windows_attribute_table, 9, false, true);
}

// Reads the same table from column B to column A. Pass a complete set of values: 0x2000080 gives
// 0, but an absent writable bit reads as read-only and an absent file bit as directory, so 0 gives
// 0x11.
uint32_t qel_windows_from_portable_attributes(uint32_t portable_values) {
  return qel_translate_flags(portable_values, qel_windows_attribute_table, 9, true, true);
}

// A mask says which bits are concerned, not how they are set, so inversion is off: the portable
// writable bit 0x2000000 gives the read-only bit 0x1, and a mask of 0 stays 0.
uint32_t qel_windows_mask_from_portable(uint32_t portable_mask) {
  return qel_translate_flags(portable_mask, qel_windows_attribute_table, 9, true, false);
}

// --- Native file names ----------------------------------------------------------------

int32_t qel_native_path_bytes(const QelDescStr& path, std::string& bytes) {
  uint32_t encoding = path.get_encoding();
  // An empty path is no error here and gives empty bytes; callers that need a real path check for
  // that themselves, as native does.
  if (path.is_empty()) {
    bytes.clear();
    return 0;
  }
  if (encoding == QelEncoding::utf8 || encoding == QelEncoding::us_ascii) {
    const char* data = reinterpret_cast<const char*>(path.get_data());
    std::string out(data, path.byte_length());
    // The system calls take zero-terminated names, so a zero inside would cut the path short and
    // reach another file. The output is assigned only after this test, so a failure leaves it as
    // it was.
    if (out.find('\0') != std::string::npos) return QEL_ERR_INVALID_CHAR;
    bytes = std::move(out);
    return 0;
  }
  // A UTF-16 path (the usual case) is read in place; others are converted
  // first.
  QelDescStr converted;
  if (encoding != QelEncoding::utf16) {
    // The conversion works in place, so it is done on a copy and the caller's path keeps its
    // encoding.
    converted = path;
    int32_t code = converted.convert(QelEncoding::utf16, 1);
    if (qel_is_error(code)) return code;
  }
  const QelDescStr& wide = encoding == QelEncoding::utf16 ? path : converted;
  const char16_t* units = reinterpret_cast<const char16_t*>(wide.get_data());
  std::string out;
  if (!platform::encode_file_name(units, static_cast<size_t>(wide.length()), out)) return QEL_ERR_INVALID_CHAR;
  bytes = std::move(out);
  return 0;
}

QelDescStr qel_path_from_native_bytes(const char* bytes, size_t n) {
  // One scratch per thread: a listing's names need no allocation of their
  // own on the way to the string's buffer.
  thread_local std::u16string units;
  platform::decode_file_name(bytes, n, units);
  return QelDescStr(units.data(), static_cast<int64_t>(units.size()), QelEncoding::utf16);
}

namespace {

// The error for a system failure (an errno value) concerning a path.
[[nodiscard]] QelError system_error(int error_number, const QelDescStr& path) {
  return qel_system_error(error_number, path);
}

// The path as bytes, or the error that says why it has none.
[[nodiscard]] bool native(const QelDescStr& path, std::string& bytes, QelError& error) {
  // Both ways of failing fill the error with the path as its item, so callers can return it
  // unchanged.
  int32_t code = qel_native_path_bytes(path, bytes);
  if (qel_is_error(code)) {
    error = QelError::for_item(code, path);
    return false;
  }
  // An empty path converts without error but names nothing, so it is answered here as not found
  // and no platform call sees it.
  if (bytes.empty()) {
    error = QelError::for_item(QEL_ERR_NOT_FOUND, path);
    return false;
  }
  return true;
}

// The bytes and the stat information of a path, or the error that says why
// there are none.
[[nodiscard]] bool stat_path(const QelDescStr& path, std::string& bytes, platform::FileInfo& info, QelError& error) {
  // The bytes are filled even when the query after them fails; the info is to be read only on
  // true.
  if (!native(path, bytes, error)) return false;
  int r = platform::get_file_info(bytes, info);
  if (r != 0) {
    error = system_error(r, path);
    return false;
  }
  return true;
}

// The last component of a byte path (trailing separators aside).
std::string last_component(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // The search starts before the trailing separators: for "a/b/" the end is 3, the separator found
  // is at 1, and the result is "b". A path without any separator is its own last component.
  size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return path.substr(0, end);
  if (end == 1 && slash == 0) return std::string();  // the root
  return path.substr(slash + 1, end - slash - 1);
}

// The hidden bit comes from the name and the others from the mode, so both must describe the same
// entry. "." and ".." count as hidden too, and an empty name, as the root has, does not.
uint32_t attributes_of(const platform::FileInfo& info, const std::string& name) {
  uint32_t attributes = platform::is_directory_mode(info.mode) ? QEL_ATTR_DIRECTORY : QEL_ATTR_FILE;
  if (!name.empty() && name[0] == '.') attributes |= QEL_ATTR_HIDDEN;
  if (info.mode & S_IWUSR) attributes |= QEL_ATTR_WRITABLE;
  return attributes;
}

// The byte name decides the hidden bit while the shown text becomes the entry's name; for a query
// by path the two differ, the last component against the whole path. A folder's size is set to 0,
// so sums over entries count file content only.
void fill(ALFindFileData& out, const platform::FileInfo& info, const std::string& name, const QelDescStr& shown) {
  out.attributes = attributes_of(info, name);
  out.last_write_time = QelDateTime::from_timespec(info.modified);
  out.creation_time = QelDateTime::from_timespec(info.created);
  out.last_access_time = QelDateTime::from_timespec(info.accessed);
  out.size = platform::is_directory_mode(info.mode) ? 0 : info.size;
  out.name = shown;
  out.mode = info.mode;
  out.is_link = info.is_link;
}

[[nodiscard]] QelError ok() { return QelError(QEL_OK); }

}  // namespace

// --- Directory entries ---------------------------------------------------------------

void ALFindFileData::clear() {
  // These values repeat the member initializers of the struct and must change together with them.
  // The size becomes all ones, not 0, which keeps a cleared entry distinct from an empty file.
  attributes = 0;
  last_write_time = QelDateTime();
  creation_time = QelDateTime();
  last_access_time = QelDateTime();
  size = ~uint64_t{0};
  name = QelDescStr();
  mode = 0;
  is_link = false;
}

// The constructor and destructor are defined here because the header only declares
// platform::Listing, and the unique_ptr needs the complete type to delete it.
QelFindHandle::QelFindHandle() = default;
QelFindHandle::~QelFindHandle() = default;

bool QelFindHandle::is_open() const { return m_listing && m_listing->is_open(); }

void QelFindHandle::close() {
  if (m_listing) m_listing->close();
}

QelError QelFindHandle::find_first(const QelDescStr& pattern, ALFindFileData& out) {
  return open_listing(pattern, false, out);
}

QelError QelFindHandle::find_first_in_folder(const QelDescStr& folder, ALFindFileData& out) {
  return open_listing(folder, true, out);
}

// The earlier listing is closed before the new text is even converted, so a failed call leaves no
// old listing for find_next to continue.
QelError QelFindHandle::open_listing(const QelDescStr& text, bool whole_folder, ALFindFileData& out) {
  close();
  // Kept for find_next, which has no path argument of its own to put into an error.
  m_pattern = text;
  std::string bytes;
  QelError error(QEL_OK);
  if (!native(text, bytes, error)) return error;
  // The listing object is made once and reused by later calls; close ends the listing but keeps
  // the object.
  if (!m_listing) m_listing = std::make_unique<platform::Listing>();
  platform::DirEntry entry;
  const int r = whole_folder ? m_listing->open_folder(bytes, entry) : m_listing->open(bytes, entry);
  // The end value is tested before the general failure test, since it is not an errno value and
  // must not be translated as one. Here it means that there is no entry at all.
  if (r == platform::kEndOfListing) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_NO_MORE_FILES);
  }
  if (r != 0) return system_error(r, text);
  fill(out, entry.info, entry.name, qel_path_from_native_bytes(entry.name));
  return ok();
}

QelError QelFindHandle::find_next(ALFindFileData& out) {
  if (!is_open()) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_NOT_HANDLED);
  }
  platform::DirEntry entry;
  int r = m_listing->next(entry);
  if (r == platform::kEndOfListing) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_NO_MORE_FILES);
  }
  if (r != 0) return system_error(r, m_pattern);
  fill(out, entry.info, entry.name, qel_path_from_native_bytes(entry.name));
  return ok();
}

// --- Descriptor holder -------------------------------------------------------------------

QelHandleHolder& QelHandleHolder::operator=(int fd) {
  // Assigning the number already held does nothing; closing it first would leave the holder with a
  // dead descriptor that the system may hand to someone else.
  if (fd != m_fd) {
    close();
    m_fd = fd;
  }
  return *this;
}

// After this the caller must close the descriptor; the holder is empty and its destructor does
// nothing.
int QelHandleHolder::release() {
  int fd = m_fd;
  m_fd = -1;
  return fd;
}

void QelHandleHolder::close() {
  // A negative number means that nothing is held. Resetting it afterwards makes a second close
  // harmless, as when the destructor follows an explicit one.
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// --- File information ---------------------------------------------------------------------

QelError QelFileSystem::get_file_info(const QelDescStr& path, ALFindFileData& out) {
  std::string bytes;
  platform::FileInfo info;
  QelError error(QEL_OK);
  if (!stat_path(path, bytes, info, error)) return error;
  // The last component is taken from the bytes, so "/x/.cfg/" is hidden through ".cfg" while the
  // entry's name stays the full path given.
  fill(out, info, last_component(bytes), path);
  return ok();
}

QelError QelFileSystem::get_file_info(const char16_t* path, ALFindFileData& out) {
  return get_file_info(QelDescStr(path, -1, QelEncoding::utf16), out);
}

QelError QelFileSystem::is_directory(const QelDescStr& path, bool& is_dir) {
  ALFindFileData data;
  QelError e = get_file_info(path, data);
  // The output is written on success only; on failure the caller's variable keeps its old value,
  // and the size and attribute queries below do the same.
  if (e.code() == QEL_OK) is_dir = data.is_directory();
  return e;
}

QelError QelFileSystem::get_file_size(const QelDescStr& path, uint64_t& size) {
  ALFindFileData data;
  QelError e = get_file_info(path, data);
  if (e.code() == QEL_OK) size = data.size;
  return e;
}

QelError QelFileSystem::get_attributes(const QelDescStr& path, uint32_t& attributes) {
  ALFindFileData data;
  QelError e = get_file_info(path, data);
  if (e.code() == QEL_OK) attributes = data.attributes;
  return e;
}

uint32_t QelFileSystem::get_settable_attributes() { return QEL_ATTR_WRITABLE; }

QelError QelFileSystem::set_attributes(const QelDescStr& path, uint32_t mask, uint32_t values,
                                       CQELIODesc::Breaker* breaker) {
  (void)breaker;
  std::string bytes;
  platform::FileInfo info;
  QelError error(QEL_OK);
  if (!stat_path(path, bytes, info, error)) return error;
  uint32_t current = attributes_of(info, last_component(bytes));
  // The exclusive-or finds the bits that would change, and the mask limits them to those asked
  // for. For ".cfg", asking for hidden passes and asking for not hidden is refused. This comes
  // before the write bit is touched, so a refused request changes nothing.
  if ((mask & QEL_ATTR_HIDDEN) && ((values ^ current) & QEL_ATTR_HIDDEN)) {
    return QelError::for_item(QEL_ERR_NOT_SUPPORTED, path);
  }
  // The system call is made only when the bit really differs, so a file that already has the
  // wanted state needs no right to change its mode.
  if ((mask & QEL_ATTR_WRITABLE) && ((values ^ current) & QEL_ATTR_WRITABLE)) {
    int r = platform::set_owner_writable(bytes, (values & QEL_ATTR_WRITABLE) != 0);
    if (r != 0) return system_error(r, path);
  }
  return ok();
}

QelError QelFileSystem::make_writable(const QelDescStr& path) {
  return set_attributes(path, QEL_ATTR_WRITABLE, QEL_ATTR_WRITABLE, nullptr);
}

QelError QelFileSystem::set_file_times(const QelDescStr& path, const QelDateTime* creation,
                                       const QelDateTime* last_write, const QelDateTime* last_access) {
  (void)creation;
  std::string bytes;
  QelError error(QEL_OK);
  if (!native(path, bytes, error)) return error;
  timespec modified, accessed;
  // Both times are converted before anything is set, so one that cannot be represented changes
  // neither. Each timespec is filled only when its pointer is given, and below it is passed on
  // only in that case.
  if ((last_write && !last_write->to_timespec(modified)) || (last_access && !last_access->to_timespec(accessed))) {
    return QelError::for_item(QEL_ERR_INVALID_PARAMETER, path);
  }
  if (!last_write && !last_access) {
    // Nothing to change, but the path must exist as it would for the call.
    platform::FileInfo info;
    return stat_path(path, bytes, info, error) ? ok() : error;
  }
  int r = platform::set_file_times(bytes, last_access ? &accessed : nullptr, last_write ? &modified : nullptr);
  if (r != 0) return system_error(r, path);
  return ok();
}

// --- Creating, removing, moving ----------------------------------------------------------

namespace {

// mkdir, an existing folder counting as made when accepted.
[[nodiscard]] QelError make_one_directory(const std::string& bytes, const QelDescStr& path, bool accept_existing,
                                          uint32_t permissions) {
  int r = platform::make_directory(bytes, permissions);
  if (r == 0) return ok();
  // EEXIST says only that the name is taken, perhaps by a file, so the type is checked; anything
  // but a folder still reports the EEXIST.
  if (accept_existing && r == EEXIST) {
    platform::FileInfo info;
    if (platform::get_file_info(bytes, info) == 0 && platform::is_directory_mode(info.mode)) return ok();
  }
  return system_error(r, path);
}

// Gives an empty string for a single relative component and "/" for a child of the root. Repeated
// separators are dropped on both sides: "/a//b/" gives "/a". The parent of "/" is "/" itself,
// which a loop over parents has to allow for.
std::string parent_of(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  size_t cut = slash;
  while (cut > 1 && path[cut - 1] == '/') --cut;
  return path.substr(0, cut);
}

[[nodiscard]] QelError move_error(int32_t code, const QelDescStr& source, const QelDescStr& destination,
                                  const QelDescStr& message) {
  // The arguments after the text fill its marks in order: source for $0, destination for $1,
  // message for $2.
  return QelError(code, qel_translate(u"Move of $0 to $1 failed because of system error ($2)."), source,
                  destination, message, QelDescStr(), QelDescStr());
}

}  // namespace

QelError QelFileSystem::create_directories(const QelDescStr& path, bool all_levels, bool accept_existing,
                                           uint32_t permissions) {
  std::string bytes;
  QelError error(QEL_OK);
  if (!native(path, bytes, error)) return error;
  if (!all_levels) return make_one_directory(bytes, path, accept_existing, permissions);
  // Walk up to the first level that exists, then make the missing ones
  // downwards.
  std::vector<std::string> missing;
  // For "a/b/c" with only "a" present, "a/b" is noted as missing and "a" ends the walk; then "a/b"
  // is made, and last the path itself. A path of one relative component has an empty parent, so
  // the loop does not run.
  for (std::string level = parent_of(bytes); !level.empty(); level = parent_of(level)) {
    platform::FileInfo info;
    int r = platform::get_file_info(level, info);
    if (r == 0) {
      if (!platform::is_directory_mode(info.mode)) {
        return QelError::for_item(QEL_ERR_NOT_A_DIRECTORY, qel_path_from_native_bytes(level));
      }
      break;
    }
    // ENOTDIR means that something above this level is not a folder. The walk goes on up until it
    // meets that item, so the error can name it instead of the path asked for.
    if (r != ENOENT && r != ENOTDIR) return system_error(r, qel_path_from_native_bytes(level));
    missing.push_back(level);
    // The parent of "/" is "/" again, so without this stop the loop would not end.
    if (level == "/") break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // An existing folder is accepted for parents whatever the caller chose, because another
    // process may create one between the walk and this call. The caller's choice applies to the
    // last level alone.
    QelError e = make_one_directory(*it, qel_path_from_native_bytes(*it), true, permissions);
    if (e.code() != QEL_OK) return e;
  }
  return make_one_directory(bytes, path, accept_existing, permissions);
}

// The caller states the kind, and it is not checked here; the recursive flag counts only for
// folders.
QelError QelFileSystem::remove(const QelDescStr& path, bool is_directory, bool recursive) {
  std::string bytes;
  QelError error(QEL_OK);
  if (!native(path, bytes, error)) return error;
  int r;
  if (!is_directory) {
    r = platform::remove_file(bytes);
  } else if (recursive) {
    r = platform::remove_tree(bytes);
  } else {
    r = platform::remove_directory(bytes);
  }
  return r == 0 ? ok() : system_error(r, path);
}

QelError QelFileSystem::move(const QelDescStr& source, const QelDescStr& destination, bool replace_existing) {
  std::string from, to;
  QelError error(QEL_OK);
  // The source is converted first, so when both paths are bad the error names the source.
  if (!native(source, from, error) || !native(destination, to, error)) return error;
  if (!replace_existing) {
    platform::FileInfo info;
    if (platform::get_link_info(to, info) == 0)
      return move_error(QEL_ERR_EXISTS, source, destination, QelError::get_code_message(QEL_ERR_EXISTS));
  }
  int r = platform::move_path(from, to, replace_existing);
  if (r != 0) return move_error(qel_errno_error_code(r), source, destination, qel_errno_message(r));
  return ok();
}

// --- Paths -------------------------------------------------------------------------------

QelError QelFileSystem::get_full_path(QelDescStr& path) {
  std::string bytes;
  QelError error(QEL_OK);
  if (!native(path, bytes, error)) return error;
  std::string full;
  int r = platform::full_path(bytes, full);
  if (r != 0) return system_error(r, path);
  // The caller's path is replaced only once the full form is known; a failure leaves it as given.
  path = qel_path_from_native_bytes(full);
  return get_long_path(path);
}

QelError QelFileSystem::get_long_path(QelDescStr& path) {
  (void)path;
  return ok();
}

QelError QelFileSystem::get_logical_drives(CQELList<QelDescStr>& roots, bool include_remote, bool include_removable,
                                           bool include_cdrom) {
  (void)include_remote, (void)include_removable, (void)include_cdrom;
  roots.clear();
  roots.push_back(qel_native_separator_text());
  return ok();
}

// --- Temporary files and folders ---------------------------------------------------

namespace {
// The functions below return a name and have no room for an error code, so they throw. The error
// names the temporary folder, since a failed creation leaves no file name to report.
[[noreturn]] void raise_for_directory(int error_number, const std::string& directory) {
  throw system_error(error_number, qel_path_from_native_bytes(directory));
}
}  // namespace

QelDescStr qel_create_temp_file_name() {
  std::string dir = platform::temp_directory();
  std::string path;
  int r = platform::create_temp_file(dir, "qel", path);
  if (r != 0) raise_for_directory(r, dir);
  return qel_path_from_native_bytes(path);
}

QelDescStr qel_create_temp_directory() {
  std::string dir = platform::temp_directory();
  std::string path;
  int r = platform::create_temp_directory(dir, "qel", path);
  if (r != 0) raise_for_directory(r, dir);
  return qel_path_from_native_bytes(path);
}

QelDescStr qel_get_temp_directory() { return qel_path_from_native_bytes(platform::temp_directory()); }

QelDescStr qel_get_executable_path() {
  std::string path;
  // A failure is not reported: the result is then an empty path, which callers have to test for.
  if (platform::executable_path(path) != 0) path.clear();
  return qel_path_from_native_bytes(path);
}

// --- The system ------------------------------------------------------------------------

int32_t qel_get_windows_version(int32_t& kind, int32_t& major, int32_t& minor) {
  // Local variables take the numbers first, so the caller's three outputs are written together or
  // not at all.
  int a = 0, b = 0;
  int r = platform::kernel_version(a, b);
  if (r != 0) return qel_errno_error_code(r);
  kind = 2;
  major = a;
  minor = b;
  return QEL_OK;
}

int32_t qel_get_os_description(QelDescStr& out, bool detailed) {
  std::string text;
  int r = platform::os_description(detailed, text);
  if (r != 0) return qel_errno_error_code(r);
  out = qel_path_from_native_bytes(text);
  return QEL_OK;
}

int32_t qel_get_computer_name(QelDescStr& out) {
  std::string name;
  int r = platform::host_name(name);
  if (r != 0) return qel_errno_error_code(r);
  out = qel_path_from_native_bytes(name);
  return QEL_OK;
}

int32_t qel_get_environment_variable(const QelDescStr& name, QelDescStr& value) {
  std::string bytes;
  int32_t code = qel_native_path_bytes(name, bytes);
  if (qel_is_error(code)) return code;
  // An empty name is answered as not found without asking the system. A variable that is set but
  // empty is a success with an empty value. The text getenv returns belongs to the environment and
  // may change with it, so it is decoded at once.
  const char* v = bytes.empty() ? nullptr : std::getenv(bytes.c_str());
  if (!v) return QEL_ERR_NOT_FOUND;
  value = qel_path_from_native_bytes(v, std::strlen(v));
  return QEL_OK;
}

QelDescStr qel_quote_argument(const QelDescStr& text) {
  const wxString in = text.to_wx_string();
  wxString out;
  out.reserve(in.length() + 2);
  out += '"';
  for (wxUniChar c : in) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return QelDescStr(out, QelEncoding::utf16);
}

void qel_sleep(uint32_t milliseconds) { platform::sleep_milliseconds(milliseconds); }

void qel_pump_messages() {
  wxAppConsole* app = wxAppConsole::GetInstance();
  // Without an application object, or on another thread, this does nothing. Pending handlers run
  // inside this call, so the caller's own objects may have changed when it returns.
  if (app && wxThread::IsMain()) app->ProcessPendingEvents();
}

uint32_t qel_native_separator() { return '/'; }

QelDescStr qel_native_separator_text() { return QEL_STR(u"/"); }
