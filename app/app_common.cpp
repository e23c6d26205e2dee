/*
 * Answers questions about the running program, its platform and its encodings, hands out distinct
 * roles, and composes the soft updates address. The base address is the one piece of shared state
 * here; its setter and getter take the same lock, so they may be called from different threads.
 * The address builder joins the platform lookup with that getter, and the lookup falls back on the
 * program's own folder when it is given none.
 */
#include "app/app_common.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_os.h"
#include "foundation/text/qel_escape.h"
#include "platform/ansi_code_page.h"

namespace {

constexpr const char16_t* kAppDomain = kBivaneTextDomain;

QelDescStr from_wx(const wxString& text) { return QelDescStr(text, QelEncoding::utf16); }

std::mutex g_base_address_lock;
wxString g_base_address = kDefaultSoftUpdatesAddress;

bool exists_as_file(const wxString& path) {
  struct stat info;
  // stat follows links, so a link to a file counts and a dangling one does not. Whatever exists
  // and is not a folder is accepted.
  return ::stat(path.utf8_str().data(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  // The regular-file test is needed because folders usually carry the execute permission too and
  // would pass access alone.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Joins texts and resolves no links: in /home, ./tool becomes /home/tool but ../tool becomes
// /home/../tool. If getcwd fails, for instance because the folder's path does not fit the buffer,
// the path comes back unchanged.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::vector<char> buffer(4096);
  if (!::getcwd(buffer.data(), buffer.size())) return path;
  std::string folder(buffer.data());
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + (path.compare(0, 2, "./") == 0 ? path.substr(2) : path);
}

}  // namespace

int32_t get_executable_path(QelDescStr& out) {
  out = qel_get_executable_path();
  return 0;
}

QelDescStr get_application_directory() {
  const wxString path = qel_get_executable_path().to_wx_string();
  const size_t slash = path.rfind('/');
  if (slash == wxString::npos) return QelDescStr();
  // Directly under the root the slash itself is kept: /tool gives / rather than an empty text,
  // while /opt/tool gives /opt.
  return from_wx(path.substr(0, slash == 0 ? 1 : slash));
}

QelDescStr quote_argument(const QelDescStr& text) { return qel_quote_argument(text); }

QelDescStr qx_which(const QelDescStr& name, const char* path_variable) {
  const std::string wanted = name.to_wx_string().ToStdString(wxConvUTF8);
  if (wanted.empty()) return QelDescStr();
  auto answer = [](const std::string& path) {
    const std::string full = absolute(path);
    return QelDescStr(full.c_str(), static_cast<int64_t>(full.size()), QelEncoding::utf8);
  };
  // A name with a slash is already a path, so the search folders are not consulted.
  if (wanted.find('/') != std::string::npos) return is_executable_file(wanted) ? answer(wanted) : QelDescStr();
  // Without a PATH there is nowhere to look (not even the current folder).
  const std::string folders = path_variable ? path_variable : "";
  if (folders.empty()) return QelDescStr();
  size_t start = 0;
  // The bound includes the size so that a trailing colon gives one more, empty entry, which stands
  // for the current folder. With "/bin:" the first round tries /bin and moves start to 5; the
  // second tries the current folder and ends with start at 6. The first match wins.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = end > start ? folders.substr(start, end - start) : std::string(1, '.');
    if (candidate.back() != '/') candidate += '/';
    candidate += wanted;
    if (is_executable_file(candidate)) return answer(candidate);
    start = end + 1;
  }
  return QelDescStr();
}

bool encoding_has_signature_form(uint32_t code_page) {
  switch (code_page) {
    case QelEncoding::utf7:
    case QelEncoding::utf8:
    case QelEncoding::utf16:
    case QelEncoding::utf16_swapped:
    case QelEncoding::utf32:
    case QelEncoding::utf32_swapped:
      return true;
    default:
      return false;
  }
}

// Just the encodings that can carry a signature get the longer label; for others with_signature
// changes nothing. The description is translated in the foundation's domain, the pattern around it
// in the application's. A code page without a name gives an empty text.
QelDescStr make_encoding_label(uint32_t code_page, bool with_signature) {
  const std::string code_name = QelMbcsTool::get_encoding_name(code_page);
  if (code_name.empty()) return QelDescStr();
  const QelDescStr display = qel_translate(QelMbcsTool::get_encoding_description(code_page), QEL_FOUNDATION_DOMAIN);
  const QelDescStr name(code_name.c_str(), static_cast<int64_t>(code_name.size()), QelEncoding::utf8);
  QelDescStr label;
  if (!with_signature && encoding_has_signature_form(code_page))
    qel_translate(u"$0 ($1) - without signature", kAppDomain).parameterize_args(label, 2, display, name);
  else
    qel_translate(u"$0 ($1)", kAppDomain).parameterize_args(label, 2, display, name);
  return label;
}

QelDescStr make_system_default_encoding_label() {
  const std::string name = QelMbcsTool::get_encoding_name(platform::ansi_code_page());
  if (name.empty()) return QelDescStr();
  QelDescStr label;
  qel_translate(u"System default ($0)", kAppDomain)
      .parameterize_args(label, 1, QelDescStr(name.c_str(), static_cast<int64_t>(name.size()), QelEncoding::utf8));
  return label;
}

int compare_encoding_entries(const wxString& label_a, uint32_t data_a, const wxString& label_b, uint32_t data_b) {
  // The system default entry goes before the others whichever side it is on; the rest are ordered
  // by label alone.
  if (data_a == kSystemDefaultEncodingEntry) return -1;
  if (data_b == kSystemDefaultEncodingEntry) return 1;
  const QelNaturalComparator natural;
  return natural(from_wx(label_a), from_wx(label_b));
}

// Two passes let roles already chosen win over filled-in ones. {1, 1, -1} with four roles, all
// present and no order, becomes {1, -1, -1} and then {1, 0, 2}. presence and order, when given,
// need role_count entries. On false the array has already been changed and keeps -1 where no role
// was left.
bool assign_distinct_roles(int32_t* values, int32_t count, const uint8_t* presence, int32_t role_count, bool advance,
                           const int32_t* order) {
  auto present = [&](int32_t role) { return role >= 0 && role < role_count && (!presence || presence[role] != 0); };
  // Taken roles; the role count is small (the four roles).
  std::vector<bool> taken(static_cast<size_t>(role_count > 0 ? role_count : 0), false);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = values[i];
    if (!present(v) || taken[static_cast<size_t>(v)]) {
      values[i] = -1;
    } else {
      taken[static_cast<size_t>(v)] = true;
    }
  }
  int32_t cursor = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (values[i] != -1) continue;
    bool found = false;
    for (int32_t p = cursor; p < role_count; ++p) {
      const int32_t role = order ? order[p] : p;
      if (!present(role) || taken[static_cast<size_t>(role)]) continue;
      values[i] = role;
      taken[static_cast<size_t>(role)] = true;
      // Places before the cursor are taken or absent by now, so skipping them saves time without
      // changing the outcome.
      if (advance) cursor = p + 1;
      found = true;
      break;
    }
    if (!found) return false;
  }
  return true;
}

bool make_two_roles_distinct(int32_t& a, int32_t& b, const uint8_t* presence) {
  // Working on a copy leaves a and b untouched on failure. Since a comes first it keeps its role:
  // 2 and 2, with all roles present, become 2 and 0.
  int32_t pair[2] = {a, b};
  if (!assign_distinct_roles(pair, 2, presence, 4, true, nullptr)) return false;
  a = pair[0];
  b = pair[1];
  return true;
}

SQxPlatformPackage get_platform_package(const QelDescStr& program_folder) {
  SQxPlatformPackage package;
  int32_t kind = 0, major = 0, minor = 0;
  if (qel_is_error(qel_get_windows_version(kind, major, minor))) return package;
  package.platform = QEL_STR(u"LINGTK2");
  package.os_major = major;
  package.os_minor = minor;
  const wxString folder = (program_folder.is_empty() ? get_application_directory() : program_folder).to_wx_string();
  // The Debian marker is looked for first and wins if both exist; tbz just means that neither was
  // found.
  if (exists_as_file(folder + "/debian.packaging"))
    package.packaging = QEL_STR(u"deb");
  else if (exists_as_file(folder + "/rpm.packaging"))
    package.packaging = QEL_STR(u"rpm");
  else
    package.packaging = QEL_STR(u"tbz");
  return package;
}

void set_soft_updates_base_address(const QelDescStr& address) {
  wxString text = address.to_wx_string();
  while (text.EndsWith("/")) text.RemoveLast();
  // Trailing slashes are gone by now because the address builder adds its own. An address that was
  // empty or nothing but slashes brings back the default.
  if (text.empty()) text = kDefaultSoftUpdatesAddress;
  std::lock_guard<std::mutex> lock(g_base_address_lock);
  g_base_address = text;
}

QelDescStr get_soft_updates_base_address() {
  std::lock_guard<std::mutex> lock(g_base_address_lock);
  // Converted while the lock is held, so a concurrent set cannot change the text midway.
  return from_wx(g_base_address);
}

QelDescStr build_soft_updates_url(const QelDescStr& product_code, int32_t major, int32_t minor, int32_t build,
                                  const QelDescStr& installation_id, QelDateTime install, const QelDescStr& language,
                                  bool in_future, const QelDescStr& program_folder) {
  const SQxPlatformPackage package = get_platform_package(program_folder);
  const wxString os_version = wxString::Format("%d.%d", package.os_major, package.os_minor);
  const wxString toolkit_version = package.toolkit_major == 0 && package.toolkit_minor == 0
                                       ? wxString()
                                       : wxString::Format("%d.%d", package.toolkit_major, package.toolkit_minor);
  const wxString install_text = install.is_nan() ? wxString() : install.format_timestamp(false).to_wx_string();
  const std::pair<const char*, wxString> parameters[] = {
      {"SID", product_code.to_wx_string()},
      {"vma", wxString::Format("%d", major)},
      {"vmi", wxString::Format("%d", minor)},
      {"b", wxString::Format("%d", build)},
      {"GUID", installation_id.to_wx_string()},
      {"install", install_text},
      {"lg", language.to_wx_string()},
      {"PID", package.platform.to_wx_string()},
      {"PVer", os_version},
      {"TKVer", toolkit_version},
      {"in_future", in_future ? "yes" : "no"},
      {"packaging", package.packaging.to_wx_string()},
  };
  wxString url = get_soft_updates_base_address().to_wx_string() + "/Support/soft_updates.asp?";
  bool first = true;
  // A key is written even when its value is empty: a missing install date leaves "install="
  // followed directly by the next "&".
  for (const auto& [key, value] : parameters) {
    if (!first) url += '&';
    first = false;
    url += key;
    url += '=';
    url += value;
  }
  return from_wx(url);
}
