#include <wx/string.h>

#include "foundation/io/qel_directory_scan.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <string>

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "foundation/text/qel_codecs.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/concurrency/qel_thread.h"
#include "platform/os_services.h"
#include "foundation/core/qel_system_error.h"

namespace {

// A string as UTF-16 (shared when it is UTF-16 already); false when it
// cannot be converted.
[[nodiscard]] bool as_utf16(const QelDescStr& text, QelDescStr& out) {
  out = text;
  if (out.is_empty() || out.get_encoding() == QelEncoding::utf16) {
    out.set_encoding(QelEncoding::utf16);
    return true;
  }
  return out.convert(QelEncoding::utf16, 1) < QEL_ERR_FIRST;
}

const char16_t* units_of(const QelDescStr& utf16) { return reinterpret_cast<const char16_t*>(utf16.get_data()); }

bool is_dot_or_dot_dot(const QelDescStr& name) {
  const int64_t n = name.length();
  if (n < 1 || n > 2 || name.get_encoding() != QelEncoding::utf16) return false;
  const char16_t* u = units_of(name);
  return u[0] == u'.' && (n == 1 || u[1] == u'.');
}

// path + "/" + name; raises QEL_ERR_NO_MEMORY when the string cannot be made.
QelDescStr join_path(const QelDescStr& path, const QelDescStr& name) {
  CQELFileName joined(path);
  if (!joined.append_component(name)) QelError::raise(QEL_ERR_NO_MEMORY);
  return joined.get_path();
}

}  // namespace

// --- Wildcards -------------------------------------------------------------------------

bool qel_wildcard_match(const char16_t* name, size_t name_length, const char16_t* pattern, size_t pattern_length) {
  // Backtracking to the most recent "*" alone finds every match: an earlier
  // "*" swallowing more could only let the later one start later, which the
  // later one covers by swallowing more itself.
  size_t n = 0, p = 0;
  size_t star = SIZE_MAX, resume = 0;
  while (n < name_length) {
    if (p < pattern_length && pattern[p] == u'*') {
      if (++p == pattern_length) return true;  // a final "*" takes the rest at once
      star = p;
      resume = n;
    } else if (p < pattern_length && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != SIZE_MAX) {
      p = star;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern_length && pattern[p] == u'*') ++p;
  return p == pattern_length;
}

bool qel_wildcard_match(const QelDescStr& name, const QelDescStr& pattern) {
  QelDescStr n, p;
  if (!as_utf16(name, n) || !as_utf16(pattern, p)) return false;
  return qel_wildcard_match(units_of(n), static_cast<size_t>(n.length()), units_of(p),
                            static_cast<size_t>(p.length()));
}

// --- Scans -------------------------------------------------------------------------------

QelDirectoryScan::QelDirectoryScan() : m_root(std::make_unique<Node>()) { m_root->item.clear(); }

QelDirectoryScan::QelDirectoryScan(const QelDescStr& root_path) : QelDirectoryScan() { start(root_path); }

QelDirectoryScan::~QelDirectoryScan() = default;

void QelDirectoryScan::start(const QelDescStr& root_path) {
  clear();
  QelDescStr path;
  if (!as_utf16(root_path, path)) path = root_path;
  const CQELFileName name(path);
  m_root_path = name.without_trailing_separator(name.get_root_length(true));
}

void QelDirectoryScan::clear() {
  m_root = std::make_unique<Node>();
  m_root->item.clear();
  m_root_is_entry = false;
}

void QelDirectoryScan::add_pattern(const QelDescStr& text, uint32_t exclude, bool directory) {
  SPattern record;
  if (!as_utf16(text, record.pattern)) record.pattern = text;
  record.exclude = exclude;
  record.directory = directory;
  m_patterns.push_back(record);
  (directory ? filter_directories_by_name : filter_files_by_name) = true;
}

void QelDirectoryScan::set_size_filter(uint32_t kind, uint32_t bound_a, uint32_t bound_b) {
  size_filter_on = true;
  size_filter_kind = kind;
  size_bound_a = bound_a;
  size_bound_b = bound_b;
}

bool QelDirectoryScan::accepts(const ALFindFileData& record) const {
  const bool directory = record.is_directory();
  if (directory && !filter_directories_by_name) return true;
  if (size_filter_on) {
    const uint64_t size = record.size;  // 4 GiB and more lies above any 32-bit bound
    switch (size_filter_kind) {
      case kAtLeast:
        if (size < size_bound_a) return false;
        break;
      case kAtMost:
        if (size > size_bound_b) return false;
        break;
      case kExactly:
        if (size != size_bound_b) return false;
        break;
      case kBetween:
        if (size < size_bound_a || size > size_bound_b) return false;
        break;
      default:
        break;
    }
  }
  if (m_patterns.is_empty()) return true;
  if (!directory && !filter_files_by_name) return true;
  QelDescStr name;
  if (!as_utf16(record.name, name)) return false;
  bool included = false;
  for (auto it = m_patterns.begin(); it != m_patterns.end(); ++it) {
    if (it->directory != directory) continue;
    if (!it->exclude && included) continue;
    QelDescStr pattern;
    if (!as_utf16(it->pattern, pattern)) continue;
    if (!qel_wildcard_match(units_of(name), static_cast<size_t>(name.length()), units_of(pattern),
                            static_cast<size_t>(pattern.length())))
      continue;
    if (it->exclude) return false;
    included = true;
  }
  return included;
}

QelError QelDirectoryScan::scan(int32_t depth) {
  m_root_is_entry = depth <= 0;
  if (depth <= 0) return scan_root_entry();
  return scan_directory(m_root_path, *m_root, depth);
}

// The root's own entry, looked up by path: its name is never taken as a
// wildcard pattern, whatever characters it holds.
QelError QelDirectoryScan::scan_root_entry() {
  ALFindFileData record;
  QelError error = QelFileSystem::get_file_info(m_root_path, record);
  if (qel_is_error(error.code())) return error;
  const CQELFileName path(m_root_path);
  QelDescStr name = path.get_name(true);
  record.name = name.is_empty() ? m_root_path : name;
  if (accepts(record)) m_root->new_child(record);
  return QelError(QEL_OK);
}

QelError QelDirectoryScan::scan_directory(const QelDescStr& path, Node& parent, int32_t depth) {
  QelFindHandle find;
  ALFindFileData record;
  QelError status = find.find_first(join_path(path, QEL_STR(u"*")), record);
  while (!qel_is_error(status.code())) {
    if (!is_dot_or_dot_dot(record.name) && accepts(record)) {
      Node* child = parent.new_child(record);
      // A linked folder is listed, never entered.
      if (record.is_directory() && !record.is_link && depth > 1) {
        QelError inner = scan_directory(join_path(path, record.name), *child, depth - 1);
        if (qel_is_error(inner.code())) return inner;
      }
    }
    status = find.find_next(record);
  }
  if (status.code() == QEL_ERR_NO_MORE_FILES) {
    QelError::clear_thread_description();
    return QelError(QEL_OK);
  }
  return status;
}

void QelDirectoryScan::collect(const Node& node, const QelDescStr& path, CQELList<QelDescStr>& out) const {
  if (node.child_count() == 0) {
    out.push_back(path);
    return;
  }
  for (auto it = node.begin_children(); it != node.end_children(); ++it) {
    const Node& child = *Node::of(*it);
    const QelDescStr child_path = join_path(path, child.item.name);
    if (child.item.is_directory())
      collect(child, child_path, out);
    else
      out.push_back(child_path);
  }
}

void QelDirectoryScan::collect_file_paths(CQELList<QelDescStr>& out) const {
  if (m_root_is_entry && m_root->child_count() != 0) {
    out.push_back(m_root_path);  // the root's own entry stands for the root path
    return;
  }
  collect(*m_root, m_root_path, out);
}

// --- Copies ---------------------------------------------------------------------------------

namespace {

// Collects what the wxWidgets file functions log while it is installed:
// the active target on the main thread, the thread's own target elsewhere.
class LogCatcher : public wxLogBuffer {
 public:
  LogCatcher() {
    qel_prepare_wx_thread_info();
    m_main = wxThread::IsMain();
    m_previous = m_main ? wxLog::SetActiveTarget(this) : wxLog::SetThreadActiveTarget(this);
  }
  ~LogCatcher() override {
    if (m_main)
      wxLog::SetActiveTarget(m_previous);
    else
      wxLog::SetThreadActiveTarget(m_previous);
  }
  void Flush() override {}

 private:
  wxLog* m_previous = nullptr;
  bool m_main = true;
};

// True when inner is outer or lies inside it (full paths, as UTF-16).
bool is_same_or_inside(const QelDescStr& inner, const QelDescStr& outer) {
  const int64_t n = outer.length();
  if (inner.length() < n) return false;
  const char16_t* a = units_of(inner);
  const char16_t* b = units_of(outer);
  for (int64_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return inner.length() == n || b[n - 1] == u'/' || a[n] == u'/';
}

[[nodiscard]] QelError full_utf16_path(const QelDescStr& path, QelDescStr& out) {
  out = path;
  QelError error = QelFileSystem::get_full_path(out);
  if (qel_is_error(error.code())) return error;
  if (!as_utf16(out, out)) return QelError::for_item(QEL_ERR_INVALID_CHAR, path);
  CQELFileName name(out);
  out = name.without_trailing_separator();
  return QelError(QEL_OK);
}

[[nodiscard]] QelError system_error(int error_number, const QelDescStr& path) {
  return qel_system_error(error_number, path);
}

// A copy by the system layer: a link as a link, a file with its content;
// an existing destination (other than a folder) goes first when replacing.
[[nodiscard]] QelError system_copy(const QelDescStr& source, const QelDescStr& destination, bool replace) {
  std::string from, to;
  int32_t code = qel_native_path_bytes(source, from);
  if (qel_is_error(code)) return QelError::for_item(code, source);
  code = qel_native_path_bytes(destination, to);
  if (qel_is_error(code)) return QelError::for_item(code, destination);
  platform::FileInfo existing;
  if (platform::get_link_info(to, existing) == 0) {
    if (!replace || platform::is_directory_mode(existing.mode)) return QelError::for_item(QEL_ERR_EXISTS, destination);
    const int r = platform::remove_file(to);
    if (r != 0) return system_error(r, destination);
  }
  const int r = platform::copy_tree(from, to);
  if (r != 0) return system_error(r, destination);
  return QelError(QEL_OK);
}

// The path as wxWidgets names files, empty when it cannot name it.
wxString wx_file_name(const QelDescStr& path) {
  std::string bytes;
  if (qel_native_path_bytes(path, bytes) >= QEL_ERR_FIRST) return wxString();
  wxString name(bytes.data(), wxConvFile, bytes.size());
  const wxCharBuffer back = name.fn_str();
  if (!back.data() || back.length() != bytes.size() || bytes.compare(0, bytes.size(), back.data(), back.length()) != 0)
    return wxString();
  return name;
}

[[nodiscard]] QelError copy_file(const QelDescStr& source, const QelDescStr& destination, bool replace) {
  const wxString from_name = wx_file_name(source);
  const wxString to_name = wx_file_name(destination);
  // A name wxWidgets cannot hold (bytes that are not text in the locale's
  // encoding) is copied by the system layer instead.
  if (from_name.empty() || to_name.empty()) return system_copy(source, destination, replace);
  // A link in the way is replaced as a link: the copy never writes through
  // it to what it points to.
  std::string to;
  platform::FileInfo existing;
  const bool named = qel_native_path_bytes(destination, to) < QEL_ERR_FIRST;
  bool in_the_way = named && platform::get_link_info(to, existing) == 0;
  if (replace && in_the_way && existing.is_link) {
    const int r = platform::remove_file(to);
    if (r != 0) return system_error(r, destination);
    in_the_way = false;
  }
  LogCatcher catcher;
  if (replace && in_the_way && !platform::is_directory_mode(existing.mode)) {
    // wxCopyFile removes the old file before it writes the new one: the copy
    // goes beside it and replaces it only once whole, so a failed copy
    // leaves the old file as it was.
    static std::atomic<uint32_t> counter{0};
    std::string temporary;
    platform::FileInfo taken;
    do {
      temporary = to + ".~copy" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    } while (platform::get_link_info(temporary, taken) == 0);
    const wxString temporary_name(temporary.data(), wxConvFile, temporary.size());
    // Clean-up after a failure: the copy's failure is the one reported.
    if (!wxCopyFile(from_name, temporary_name, false)) {
      static_cast<void>(platform::remove_file(temporary));
      return QelError(QEL_ERR_FAILED, QelDescStr(catcher.GetBuffer()));
    }
    const int r = platform::move_path(temporary, to, true);
    if (r != 0) {
      static_cast<void>(platform::remove_file(temporary));
      return system_error(r, destination);
    }
    return QelError(QEL_OK);
  }
  if (wxCopyFile(from_name, to_name, replace)) return QelError(QEL_OK);
  // A new file the copy left half written goes.
  if (named && !in_the_way) static_cast<void>(platform::remove_file(to));
  return QelError(QEL_ERR_FAILED, QelDescStr(catcher.GetBuffer()));
}

// Whether something is at the path (a dangling link included) and whether
// it reads as a folder.
void destination_kind(const QelDescStr& path, bool& exists, bool& is_directory) {
  ALFindFileData info;
  exists = is_directory = false;
  if (!qel_is_error(QelFileSystem::get_file_info(path, info).code())) {
    exists = true;
    is_directory = info.is_directory();
    return;
  }
  std::string bytes;
  platform::FileInfo link;
  exists = qel_native_path_bytes(path, bytes) < QEL_ERR_FIRST && platform::get_link_info(bytes, link) == 0;
}

[[nodiscard]] QelError copy_item(const QelDescStr& source, const QelDescStr& destination, bool replace, bool merge, int kind,
                   CQELIODesc::Breaker* breaker) {
  ALFindFileData info;
  QelError error = QelFileSystem::get_file_info(source, info);
  if (qel_is_error(error.code())) {
    if (kind != 0) return error;  // a file copy lets wxWidgets say what is wrong
    info.clear();
  } else if (info.is_link) {
    return system_copy(source, destination, replace);  // a link stays a link
  }
  if (kind == 2) kind = info.is_directory() ? 1 : 0;
  if (kind != 1) return copy_file(source, destination, replace);

  bool exists = false, is_directory = false;
  destination_kind(destination, exists, is_directory);
  if (replace && exists && (!is_directory || !merge)) {
    error = QelFileSystem::remove(destination, is_directory, true);
    if (qel_is_error(error.code())) return error;
  }
  error = QelFileSystem::create_directories(destination, true, true);
  if (qel_is_error(error.code())) return error;

  QelFindHandle find;
  ALFindFileData entry;
  QelError status = find.find_first(join_path(source, QEL_STR(u"*")), entry);
  while (!qel_is_error(status.code())) {
    if (!is_dot_or_dot_dot(entry.name)) {
      if (breaker && !breaker->keep_going()) {
        QelError::clear_thread_description();
        return QelError(QEL_ERR_CANCELED);
      }
      const QelDescStr from = join_path(source, entry.name);
      const QelDescStr to = join_path(destination, entry.name);
      error = entry.is_link ? system_copy(from, to, replace)
                            : copy_item(from, to, replace, merge, entry.is_directory() ? 1 : 0, breaker);
      if (qel_is_error(error.code())) return error;
    }
    status = find.find_next(entry);
  }
  if (status.code() == QEL_ERR_NO_MORE_FILES) {
    QelError::clear_thread_description();
    return QelError(QEL_OK);
  }
  return status;
}

}  // namespace

QelError QelFileSystem::copy(const QelDescStr& source, const QelDescStr& destination, bool replace, bool merge,
                             int kind, CQELIODesc::Breaker* breaker) {
  // A copy into itself would never end, and a replaced destination that
  // holds the source would take the source with it.
  QelDescStr from, to;
  QelError error = full_utf16_path(source, from);
  if (qel_is_error(error.code())) return error;
  error = full_utf16_path(destination, to);
  if (qel_is_error(error.code())) return error;
  if (is_same_or_inside(to, from)) return QelError::for_item(QEL_ERR_SAME_SOURCE_TARGET, destination);
  if (is_same_or_inside(from, to) && replace) {
    bool exists = false, is_directory = false;
    destination_kind(to, exists, is_directory);
    if (exists && (!is_directory || !merge)) return QelError::for_item(QEL_ERR_SAME_SOURCE_TARGET, destination);
  }
  return copy_item(source, destination, replace, merge, kind, breaker);
}

// --- File times -------------------------------------------------------------------------------

namespace {

const QelStrLiteral kFileTimeModeRows[] = {qel_lit(u""), qel_lit(u"exact"), qel_lit(u"fixed-diff"),
                                           qel_lit(u"any-multiple-diff")};
const QelEnumNames kFileTimeModes = {kFileTimeModeRows, 4};

}  // namespace

QelDescStr qel_file_time_mode_name(uint32_t mode) { return qel_enum_name(mode, kFileTimeModes); }

bool qel_file_time_mode_from_name(const QelDescStr& text, uint32_t& mode) {
  return qel_enum_value(text, kFileTimeModes, mode);
}

int qel_compare_file_times(const QelDateTime& time1, const QelDateTime& time2, uint32_t mode, uint32_t period_seconds,
                           int32_t offset1_seconds, int32_t offset2_seconds, bool fat_precision) {
  const double a = time1.value + offset1_seconds / 86400.0;
  const double b = time2.value + offset2_seconds / 86400.0;
  const double tolerance = fat_precision ? 2.0 / 86400.0 + 1e-11 : 1e-11;
  const double difference = std::fabs(a - b);
  if (difference < tolerance) return 0;
  const double period = period_seconds / 86400.0;
  if (mode == QelFileTimeMode::fixed_diff && std::fabs(difference - period) < tolerance) return 0;
  if (mode == QelFileTimeMode::any_multiple_diff && period > 0 && difference <= 1.0 + tolerance) {
    const double remainder = std::fmod(difference, period);
    if (remainder < tolerance || remainder > period - tolerance) return 0;
  }
  return a < b ? -1 : 1;
}
