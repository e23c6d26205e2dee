/*
 * Serves a source-control repository as a file system. A URL is a normalized path plus a reference
 * to a file system object, and that object holds the site definition, the driver serving its
 * scheme and the metadata cache, so URLs sharing it share all three. Listings, gets, folder tests
 * and source-control actions become jobs queued on the plug-in, while binding a URL only consults
 * the cache. Items carry a snapshot of metadata that a refresh reads again. The site definition
 * must be set before anything that depends on the driver, because setting it is what chooses the
 * driver and the case rule.
 */
#include "vfs/scc/scc_file_system.h"

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_user_interface.h"
#include "script/builtins/qel_builtin_date.h"
#include "script/qel_gc.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_scriptable.h"
#include "script/qel_stack.h"
#include "vfs/scc/scc_comment.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/vfs_local_copy_stream.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_fields.h"
#include "vfs/vfs_user_settings.h"
#include "xml/xml_serializer.h"

wxIMPLEMENT_DYNAMIC_CLASS(QxFSCliSccUrl, IQxDCVFSUrl);
wxIMPLEMENT_ABSTRACT_CLASS(QxFSCliSccFileSystem, IQxDCFileSystem);
wxIMPLEMENT_ABSTRACT_CLASS(QxFSCliSccFileSystemItem, IQxDCFileSystemItem);

namespace {

// The parts of a URI that decide whether two URLs are on the same site. The login is left out, so
// contains() and hash() disregard the user; derive_url() adds it back where it matters.
constexpr uint32_t kSiteMask = VqUri::kScheme | VqUri::kServer | VqUri::kPort;

// Null for a null pointer as well as for a URL of another file system, so one check at the caller
// covers both.
QxFSCliSccUrl* as_scc_url(IQxDCVFSUrl* url) { return dynamic_cast<QxFSCliSccUrl*>(url); }
const QxFSCliSccUrl* as_scc_url(const IQxDCVFSUrl* url) { return dynamic_cast<const QxFSCliSccUrl*>(url); }

// A code of 1000 or more with the thread's description, raised.
void raise_if_error(const QelError& error) {
  // Codes below QEL_ERR_FIRST are not errors and return quietly to the caller.
  if (error.code() >= QEL_ERR_FIRST) throw QelError(QelSavedError(error));
}

// The site definition of a URL's file system (a new one without).
const SccSiteDefinition& site_of(const QxFSCliSccFileSystem* file_system) {
  // A static object, because the function returns a reference and a URL without a file system
  // still needs something to refer to.
  static const SccSiteDefinition kNone;
  return file_system ? file_system->site_definition() : kNone;
}

// 0 exact, 1 ignoring case, as the site compares paths.
int32_t case_mode_of(const QxFSCliSccFileSystem* file_system) {
  // Only an exact 0 compares with case. A missing file system, or a rule that is still 200 (not
  // learnt), counts as ignoring case.
  return file_system && file_system->ignore_path_case() == 0 ? 0 : 1;
}

// The URI with scheme and server lower-cased (hashes agree with the
// comparisons that ignore their case).
VqUri lowered(const VqUri& uri) {
  VqUri out(uri);
  out.set_scheme(uri.GetScheme().Lower());
  out.set_server(uri.GetServer().Lower());
  return out;
}

// Lets contains() compare "/a/b" with "a/b" as equal paths. Only one separator goes: "//a" becomes
// "/a", and an empty path stays empty.
QelDescStr without_leading_separator(const QelDescStr& path) {
  if (path.is_empty()) return path;
  const uint32_t first = path.get_code_point(0, nullptr);
  if (first != '/' && first != '\\') return path;
  QelDescStr rest;
  rest.assign_mid(path, 1, path.length() - 1);
  return rest;
}

// The site of a URL value: the tool of its scheme (an active one first)
// applies the value; without a driver the definition is reset.
void fill_site_from_value(const VqUri& value, SccSiteDefinition& site, const IQxFSCliScc::ToolList& active) {
  const wxString scheme = value.GetScheme();
  // The active tools are tried first; the second search takes in every tool, so a URL still gets
  // its site when no active tool serves the scheme.
  IQxFSCliScc* driver = scc::find_driver_for_scheme(scheme, &active);
  if (!driver) driver = scc::find_driver_for_scheme(scheme);
  if (driver) {
    driver->set_site_from_url(value, site, &active);
  } else {
    site.reset();
  }
}

// --- script members ---

void read_bool(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name, bool& out) {
  static_cast<void>(read_bool_member(stack, object, name, out));
}

void read_int(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name, int32_t& out) {
  static_cast<void>(read_int32_member(stack, object, name, out));
}

void read_text(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name, wxString& out) {
  // Read into a local text so that the site's value is replaced only when the member could be
  // read.
  QelDescStr text;
  if (read_text_member(stack, object, name, text)) out = text.to_wx_string();
}

// The members a script object gives a new URL's site, each only when
// present; "repository_path" replaces the path as it is; "date" is read as
// the date path parameter is.
void read_site_members(QelInterpretStack& stack, QelScriptableObject& object, SccSiteDefinition& site,
                       QxFSCliSccUrl& url) {
  read_text(stack, object, u"branch", site.branch);
  read_bool(stack, object, u"compress", site.compress);
  read_text(stack, object, u"database", site.database);
  read_bool(stack, object, u"encrypt", site.encrypt);
  read_text(stack, object, u"label", site.label);
  read_int(stack, object, u"max_connections", site.max_connections);
  read_text(stack, object, u"recursive_only_for", site.recursive_only_for);
  read_bool(stack, object, u"restrict_recursive", site.restrict_recursive);
  read_text(stack, object, u"revision", site.revision);
  read_bool(stack, object, u"try_recursive", site.try_recursive);
  QelDescStr path;
  if (read_text_member(stack, object, u"repository_path", path)) url.set_raw_path(path.to_wide());
  // A script Date gives its time (local, to the second); any other value
  // is read as the text of the "date" path parameter.
  wxString date;
  QelIGCVariant value(stack);
  if (read_defined_member(stack, object, u"date", value)) {
    auto* script_date = value.is_object() ? qel_object_cast<QelJavaScriptDate>(value.object()) : nullptr;
    if (script_date && script_date->date_time().IsValid()) {
      // The comma between date and time keeps the value in one piece for the path parameter parser
      // used below.
      date = script_date->date_time().Format(wxS("%Y-%m-%d,%H:%M:%S"));
    } else {
      QelDescStr as_text;
      if (read_text_member(stack, object, u"date", as_text)) date = as_text.to_wx_string();
    }
  }
  if (!date.empty()) {
    // The date goes through the path parameter parser of a scratch definition, with "/x" as a
    // dummy path. Only the date is copied over, so the scratch object's other defaults cannot
    // overwrite the site, and a text that yields no date leaves the site's own version date alone.
    SccSiteDefinition parsed;
    parsed.parse_path_parameters(wxS("/x;date=") + date, false);
    if (!scc::is_unset_version_date(parsed.version_date)) site.version_date = parsed.version_date;
  }
}

}  // namespace

// --- the URL ---------------------------------------------------------------------------------

QxFSCliSccUrl::QxFSCliSccUrl() : IQxDCVFSUrl(SQxUrlCreation()) {}

// The copy shares the file system instead of duplicating it: a site definition set through one URL
// is seen by the other, and both use one cache.
QxFSCliSccUrl::QxFSCliSccUrl(const QxFSCliSccUrl& other)
    : IQxDCVFSUrl(other.creation_record()), m_file_system(other.m_file_system), m_path(other.m_path) {}

QxFSCliSccUrl::QxFSCliSccUrl(QxFSCliSccFileSystem* file_system, const QelDescStr& path,
                             const SQxUrlCreation& creation)
    : IQxDCVFSUrl(creation), m_file_system(file_system), m_path(normalize_path(path)) {}

// Builds a URL with a file system of its own. The sources are applied from weakest to strongest:
// the defaults of the scheme, then what the URL text says, then the members of the script object.
// With no script object, or no application interpreter, the text alone counts.
QxFSCliSccUrl::QxFSCliSccUrl(const QelDescStr& text, const SQxUrlCreation& creation, QelScriptableObject* fields)
    : IQxDCVFSUrl(creation) {
  VqUri value(text.to_wx_string());
  QelInterpreterInstance* instance = fields ? get_application_interpreter() : nullptr;
  QelInterpretStack* stack = instance ? &instance->stack() : nullptr;
  // The script object's URL fields must be merged into the value before the path and the scheme
  // are taken from it below.
  if (stack) url_fields_from_script_object(*stack, *fields, value);
  m_file_system = QxFSCliSccFileSystem::plugin().create_file_system();
  m_path = normalize_path(value.HasPath() ? QelDescStr(value.GetPath()) : QelDescStr());
  const IQxFSCliScc::ToolList active = QxFSCliSccFileSystem::plugin().active_tools();
  SccSiteDefinition site = scc::make_site_definition_for_scheme(value.GetScheme(), &active);
  fill_site_from_value(value, site, active);
  // Read after the URL value has been applied, so that an explicit member such as "branch" wins
  // over the text. It may also replace m_path, which is why m_path is set earlier.
  if (stack) read_site_members(*stack, *fields, site, *this);
  // Comes last because the driver and the case rule are derived from the finished definition.
  m_file_system->set_site_definition(site);
}

QxFSCliSccUrl::~QxFSCliSccUrl() = default;

QelDescStr QxFSCliSccUrl::normalize_path(const QelDescStr& path) { return scc::normalize_repository_path(path); }

// The length of the leading part of the path that the tool's protected steps cover, including the
// separator after each step. With 2 steps, "/trunk/src/a.c" starts at 1, moves to 7 after "trunk/"
// and to 11 after "src/", so 11 is returned. A path with fewer steps is protected whole: "/trunk"
// gives 6.
int64_t QxFSCliSccUrl::get_protected_length() const {
  const int32_t steps = m_file_system ? m_file_system->get_protected_path_steps() : 0;
  const int64_t length = m_path.length();
  // A leading slash is protected even with 0 steps, so a rooted path gives at least 1 and an empty
  // one 0.
  int64_t at = length > 0 && m_path.get_code_point(0, nullptr) == '/' ? 1 : 0;
  for (int32_t i = 0; i < steps && at < length; ++i) {
    int64_t next = at;
    while (next < length) {
      const uint32_t c = m_path.get_code_point(next, nullptr);
      if (c == '/' || c == '\\') break;
      ++next;
    }
    // Steps over the separator that ended this step; at the end of the path there is none to skip.
    at = next < length ? next + 1 : length;
  }
  return at;
}

// Works on a copy of the site's URI, so the file system's own definition keeps its path.
VqUri QxFSCliSccUrl::get_site_uri() const {
  VqUri uri = site_of(m_file_system.get()).uri;
  uri.set_path(VqUri::escape(m_path, true, false, false).to_wx_string());
  return uri;
}

// The root is the protected prefix of the path: with 1 protected step, "/trunk/src/a.c" has the
// root "/trunk/". It shares this URL's file system and thus its cache.
QxUrlPtr QxFSCliSccUrl::root_url() const {
  QelDescStr root;
  root.assign_left(m_path, get_protected_length());
  return QxUrlPtr(new QxFSCliSccUrl(m_file_system.get(), root, creation_record()));
}

// Joins steps to the path, handing normalize the protected length along with them. When normalize
// refuses, the error's code is returned and out is left as it was; otherwise out is a new URL on
// the same file system and this one is unchanged.
int32_t QxFSCliSccUrl::compose(const QelDescStr& steps, QxUrlPtr& out) const {
  CQELFileName composed(m_path);
  if (!composed.normalize(steps, get_protected_length(), '/', false)) {
    return QelError(QEL_ERR_BAD_PATH_JOIN, qel_translate(u"could not compose steps $1 to path $0, leading to wrong path."),
                    m_path, steps, QelDescStr(), QelDescStr(), QelDescStr())
        .code();
  }
  out = QxUrlPtr(new QxFSCliSccUrl(m_file_system.get(), composed.get_path(), creation_record()));
  return QEL_OK;
}

// With an empty element name the fields are written straight into the parent, so the caller must
// have opened an element for them. load() follows the same rule.
int32_t QxFSCliSccUrl::save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                            bool force) {
  XmlSerializer::Node* element = parent;
  int32_t result = QEL_OK;
  if (!element_name.is_empty()) {
    result = serializer.begin_element(parent, element_name, &element);
    if (qel_is_error(result)) return result;
  }
  // Runs a write only while nothing has failed, so the first error is the one returned. The
  // element is still closed afterwards, which keeps the serializer's begin and end calls paired.
  const auto step = [&](auto&& write) {
    if (!qel_is_error(result)) result = write();
  };
  step([&] { return write_flags_and_path(serializer, element, force, m_path); });
  step([&] {
    return site_of(m_file_system.get()).write(serializer, element, QEL_STR(u"site_definition"), false);
  });
  if (!element_name.is_empty()) serializer.end_element(element);
  return qel_is_error(result) ? result : QEL_OK;
}

// Path and site are read into locals, and the file system and path are replaced only after the
// last read succeeded; a failed load leaves those two as they were.
int32_t QxFSCliSccUrl::load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) {
  XmlSerializer::Node* element = parent;
  int32_t result = QEL_OK;
  if (!element_name.is_empty()) {
    result = serializer.open_element(parent, element_name, &element);
    if (qel_is_error(result)) return result;
  }
  result = read_flags(serializer, element);
  if (qel_is_error(result)) return result;
  QelDescStr path;
  result = serializer.read_string(element, QEL_STR(u"path"), path);
  if (qel_is_error(result)) return result;
  SccSiteDefinition site;
  result = site.read(serializer, element, QEL_STR(u"site_definition"));
  if (qel_is_error(result)) return result;
  // The stored fields do not tell an empty server ("file:///") from none:
  // a repository URL always has its authority.
  // Without a server there is no user or port either.
  if (!site.uri.GetScheme().empty() && !site.uri.HasServer()) site.uri = VqUri(site.uri.GetScheme() + wxS("://"));
  // A new file system is made instead of changing the present one, since other URLs may share that
  // one and would silently move to the loaded site.
  QelSmartPtr<QxFSCliSccFileSystem> file_system = QxFSCliSccFileSystem::plugin().create_file_system();
  file_system->set_site_definition(site);
  m_file_system = file_system;
  m_path = normalize_path(path);
  return QEL_OK;
}

void QxFSCliSccUrl::get_url_text(CQELFileName& out) const {
  QelDescStr display;
  get_display_string(display);
  const VqUri& site = site_of(m_file_system.get()).uri;
  // Without a driver the display string is a message and not a URL, so there is no place for a
  // login.
  if (!site.HasUserInfo() || !scc::find_driver_for_scheme(site.GetScheme())) {
    out = display;
    return;
  }
  // The login goes back in front of the server.
  const wxString text = display.to_wx_string();
  const int at = text.Find(wxS("://"));
  if (at == wxNOT_FOUND) {
    out = display;
    return;
  }
  const auto escaped = [](const wxString& part) {
    return VqUri::escape(QelDescStr(part), false, false, false).to_wx_string();
  };
  wxString login = escaped(site.GetUser());
  // The colon is added only with a password, so a user without one appears as "ann@".
  if (!site.GetPassword().empty()) login += wxS(":") + escaped(site.GetPassword());
  out = QelDescStr(text.Left(static_cast<size_t>(at) + 3) + login + wxS("@") + text.Mid(static_cast<size_t>(at) + 3));
}

// A text under which equal URLs meet. The path is lower-cased only when the case rule is exactly
// 1; with 0, or while the rule is not learnt, the path keeps its case.
void QxFSCliSccUrl::get_key_text(CQELFileName& out) const {
  if (!m_file_system || m_file_system->ignore_path_case() != 1) {
    get_url_text(out);
    return;
  }
  // The lower-casing is done on a copy, which shares the file system and so yields the same site
  // and login.
  QxFSCliSccUrl lower(*this);
  QelDescStr path = m_path;
  if (path.make_lower()) lower.m_path = path;
  lower.get_url_text(out);
}

void QxFSCliSccUrl::get_path(CQELFileName& out) const { out = m_path; }

void QxFSCliSccUrl::get_browser_path(CQELFileName& out) const {
  QelDescStr text;
  get_display_string(text);
  out = text;
}

void QxFSCliSccUrl::get_display_string(QelDescStr& out) const {
  const SccSiteDefinition& site = site_of(m_file_system.get());
  const IQxFSCliScc* driver = scc::find_driver_for_scheme(site.uri.GetScheme());
  // A site whose scheme no longer has a driver cannot be put into URL form, so out receives a
  // translated message. Callers that want to parse the result have to check for a driver first.
  if (!driver) {
    out = qel_translate(u"SCC definition not available any more", nullptr);
    return;
  }
  out = QelDescStr(driver->make_url_text(m_path.to_wx_string(), site));
}

// Fits a newly made URL to this one. A URL of another kind, or one where either side lacks a file
// system, is handed back as it is. One on the same site, login and version is replaced by a URL on
// this file system, and one that differs keeps its own file system but takes over this site's
// options.
QelError QxFSCliSccUrl::derive_url(IQxDCVFSUrl* made, QxUrlPtr& out) {
  out = QxUrlPtr();
  QxFSCliSccUrl* other = as_scc_url(made);
  if (!other || !other->m_file_system || !m_file_system) {
    out = QxUrlPtr(made);
    return QelError(QEL_OK);
  }
  const SccSiteDefinition& mine = m_file_system->site_definition();
  const SccSiteDefinition& theirs = other->m_file_system->site_definition();
  if (mine.uri.equals_on(theirs.uri, kSiteMask | VqUri::kUserInfo) && mine.same_version(theirs)) {
    // Sharing the file system gives both URLs one cache and lets equals() match them, as it
    // compares file systems by identity.
    out = QxUrlPtr(new QxFSCliSccUrl(m_file_system.get(), other->m_path, creation_record()));
    return QelError(QEL_OK);
  }
  // This site's options with the other's address, tool, database and
  // version; the login stays, the display string carries none.
  SccSiteDefinition adopted = m_file_system->site_snapshot();
  QelDescStr display;
  // The display string is used and not the URL text, so the other URL's login never reaches the
  // adopted site.
  other->get_display_string(display);
  fill_site_from_value(VqUri(display.to_wx_string()), adopted, QxFSCliSccFileSystem::plugin().active_tools());
  // The definition is set on the other's file system, never on this one, which other URLs may be
  // using.
  other->m_file_system->set_site_definition(adopted);
  out = QxUrlPtr(made);
  return QelError(QEL_OK);
}

void QxFSCliSccUrl::get_file_system(QelSmartPtr<IQxDCFileSystem>& out) const {
  out = QelSmartPtr<IQxDCFileSystem>(m_file_system.get());
}

void QxFSCliSccUrl::fill_script_object(QelInterpreterInstance& interpreter, QelScriptableObject* object) {
  IQxDCVFSUrl::fill_script_object(interpreter, object);
  if (!object) return;
  QelInterpretStack& stack = interpreter.stack();
  // Puts one member. The code of put_member is not looked at, so a member that fails does not stop
  // those after it.
  const auto put = [&](const char16_t* name, const auto& fill) {
    QelIGCVariant member(stack);
    fill(member);
    int32_t code = 0;
    object->put_member(code, SQelMemberName::from_text(QelDescStr(name)), stack, member);
  };
  const auto flag = [&](const char16_t* name, bool on) { put(name, [on](QelIGCVariant& v) { v.set_boolean(on); }); };
  const auto words = [&](const char16_t* name, const QelDescStr& text) {
    put(name, [&text](QelIGCVariant& v) { v.assign_string(text); });
  };
  // Apart from the date, the names put here are those read_site_members() reads, so an object
  // filled here can be used to create a URL with the same options. Keep both lists in step.
  const SccSiteDefinition& site = site_of(m_file_system.get());
  words(u"branch", QelDescStr(site.branch));
  flag(u"compress", site.compress);
  words(u"database", QelDescStr(site.database));
  flag(u"encrypt", site.encrypt);
  words(u"label", QelDescStr(site.label));
  put(u"max_connections", [&site](QelIGCVariant& v) { v.set_int32(site.max_connections); });
  words(u"recursive_only_for", QelDescStr(site.recursive_only_for));
  flag(u"restrict_recursive", site.restrict_recursive);
  words(u"revision", QelDescStr(site.revision));
  flag(u"try_recursive", site.try_recursive);
  words(u"repository_path", m_path);
  VqUri value(site.uri);
  value.set_path(m_path.to_wx_string());
  static_cast<void>(url_fields_to_script_object(stack, value, *object));
  // Put after the URL fields, so that the repository path is what remains under "path" whatever
  // they wrote.
  words(u"path", m_path);
}

// Equal means the same file system object and the same path under its case rule. Two URLs made
// separately from one text have different file systems and are not equal; contains() compares the
// sites by value instead.
bool QxFSCliSccUrl::equals(const IQxDCVFSUrl* other) const {
  const QxFSCliSccUrl* scc = as_scc_url(other);
  if (!scc || scc->m_file_system.get() != m_file_system.get()) return false;
  return scc->m_path.compare(m_path, case_mode_of(m_file_system.get())) == 0;
}

// Whether the other URL lies below this one on the same site. The login is ignored, as are the
// case of scheme and server and one leading separator of each path; or_equal decides the answer
// for the same path.
bool QxFSCliSccUrl::contains(const IQxDCVFSUrl* other, bool or_equal) const {
  const QxFSCliSccUrl* scc = as_scc_url(other);
  if (!scc) return false;
  if (!lowered(site_of(m_file_system.get()).uri).equals_on(lowered(site_of(scc->m_file_system.get()).uri), kSiteMask))
    return false;
  const QelDescStr mine = without_leading_separator(m_path);
  const QelDescStr theirs = without_leading_separator(scc->m_path);
  const int32_t mode = case_mode_of(m_file_system.get());
  if (theirs.compare(mine, mode) == 0) return or_equal;
  // An empty path is the top of the site and contains every other path there; equality was ruled
  // out just above.
  if (mine.is_empty()) return true;
  int64_t in_theirs = 0;
  int64_t common = 0;
  try {
    common = CQELFileName(mine).CommonPart(CQELFileName(theirs), mode, &in_theirs);
  } catch (const QelError&) {
    // Paths that cannot be analysed have no common part to rely on, so the answer is no instead of
    // an exception.
    return false;
  }
  // All of this path must be matched and something of the other must be left over. For "src" and
  // "src/a.c" the common length has to be 3, with the position in the other path below 7.
  return common == mine.length() && in_theirs < theirs.length();
}

// Must agree with equals(): when case is ignored, the path is upper-cased first, so "/A" and "/a"
// get one hash. Changing the case rule of a file system changes the hashes of its URLs.
uint32_t QxFSCliSccUrl::hash() const {
  const uint32_t site = lowered(site_of(m_file_system.get()).uri).hash_on(kSiteMask);
  QelDescStr path = m_path;
  if (case_mode_of(m_file_system.get()) != 0) static_cast<void>(path.make_upper());
  return site ^ QelDescStr::hash(path);
}

QxUrlPtr QxFSCliSccUrl::clone() const {
  return QxUrlPtr(new QxFSCliSccUrl(m_file_system.get(), m_path, creation_record()));
}

// --- the file system ------------------------------------------------------------------------

QxFSCliSccFileSystem::QxFSCliSccFileSystem() : m_cache(0) {}

QxFSCliSccFileSystem::~QxFSCliSccFileSystem() { m_cache.clear(); }

// A wrong URL is thrown and not returned, so callers of get(), watch_item(), request_listing() and
// folder_test() have to expect an exception as well as an error result. The operation's name fills
// $0 of the message.
QxFSCliSccUrl* QxFSCliSccFileSystem::require_url(IQxDCVFSUrl* url, const char16_t* operation) {
  QxFSCliSccUrl* scc = as_scc_url(url);
  if (!scc || !scc->file_system()) {
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"QxFSCliSccFileSystem::$0 called with wrong URL"),
                   QelDescStr(operation));
  }
  return scc;
}

void QxFSCliSccFileSystem::set_site_definition(const SccSiteDefinition& definition) {
  // The plug-in's lock (the active tools) before the site lock.
  const IQxFSCliScc::ToolList active = plugin().active_tools();
  const std::lock_guard<std::mutex> guard(m_site_lock);
  m_site = definition;
  // An atomic copy of the rule, stored on each change made under the lock so that it can be read
  // without taking the lock.
  m_case_rule.store(m_site.ignore_path_case, std::memory_order_release);
  // Searched over all tools, not only the active ones. It stays null when none serves the scheme,
  // and the capability queries then answer 0.
  m_driver = scc::find_driver_for_scheme(m_site.uri.GetScheme());
  // Needs both the new site and the new driver, so it has to follow the two assignments.
  learn_case_rule_locked(active);
}

// A copy made under the lock, which the caller can alter without affecting the file system;
// derive_url() builds its adopted site this way.
SccSiteDefinition QxFSCliSccFileSystem::site_snapshot() const {
  const std::lock_guard<std::mutex> guard(m_site_lock);
  return m_site;
}

// Tries again to settle the case rule, for when the driver could not tell while the site was set.
// The active tools are fetched before the lock is taken, in the same order as in
// set_site_definition(), because the opposite order could deadlock.
void QxFSCliSccFileSystem::learn_case_rule() {
  const IQxFSCliScc::ToolList active = plugin().active_tools();
  const std::lock_guard<std::mutex> guard(m_site_lock);
  learn_case_rule_locked(active);
}

// The caller must hold m_site_lock. A rule of 200 means not known yet; any other value is final
// and is left alone, so repeated calls cost little.
void QxFSCliSccFileSystem::learn_case_rule_locked(const IQxFSCliScc::ToolList& active) {
  if (m_site.ignore_path_case != 200 || !m_driver) return;
  const uint32_t capabilities = m_driver->get_fs_capabilities(m_site.uri.GetScheme(), &active);
  // No capabilities means that the driver has no answer now. The rule stays 200 and a later call
  // asks again, where storing 0 would wrongly fix it as case-sensitive.
  if (capabilities == 0) return;
  m_site.ignore_path_case = (capabilities & QxCapability::kIgnoresCase) ? 1 : 0;
  m_case_rule.store(m_site.ignore_path_case, std::memory_order_release);
  // Hands the settled rule to the cache, which was constructed with 0, so that its lookups and the
  // path comparisons follow one rule.
  m_cache.reset(m_site.ignore_path_case);
}

// -1 stands for not asked yet. The driver is asked on first need and the answer kept; two threads
// arriving together may both ask, which does no more than store the answer twice. A negative
// answer is returned as 0, and without a driver the result is 0 too.
int32_t QxFSCliSccFileSystem::get_protected_path_steps() {
  int32_t steps = m_protected_steps.load(std::memory_order_acquire);
  if (steps == -1 && m_driver) {
    steps = m_driver->get_protected_path_steps(m_site.uri.GetScheme(), nullptr);
    m_protected_steps.store(steps, std::memory_order_release);
  }
  return steps < 0 ? 0 : steps;
}

QelError QxFSCliSccFileSystem::get_relative_url(IQxDCVFSUrl* base, const QelDescStr& relative, QxUrlPtr& out) {
  QxFSCliSccUrl* scc = as_scc_url(base);
  if (!scc) return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"URL not supported by this file system"));
  QxUrlPtr composed;
  const int32_t code = scc->compose(relative, composed);
  // compose() returns a bare code, so the error is rebuilt here with the description saved for the
  // thread. out is assigned only on success.
  if (code >= QEL_ERR_FIRST) return QelError(QelSavedError(QelError(code)));
  out = composed;
  return QelError(QEL_OK);
}

// Makes an item without asking the repository. The folderity is 1 for a folder, 0 for a file and 2
// for not known. The result is empty when the cache has the entry, or a folder above it that had
// to be checked, marked as deleted.
QelSmartPtr<IQxDCFileSystemItem> QxFSCliSccFileSystem::bind_url(IQxDCVFSUrl* url) {
  QxFSCliSccUrl* scc = require_url(url, u"bind_url");
  int32_t folderity = 2;
  SQxFileMetaData record;
  QxUrlPtr parent;
  if (scc->get_parent(parent).code() != QEL_OK || !parent) {
    // A URL without a parent is taken as the root, which is a folder; this also ends the recursion
    // below.
    folderity = 1;  // the root
  } else {
    CQELFileName path;
    scc->get_path(path);
    const int32_t found = scc->file_system()->cache().get_entry(parent.get(), path.get_name(true), record).code();
    if (found == QEL_ERR_NOT_CACHED) {
      // Never listed: there when its folder is.
      record = SQxFileMetaData();
      // Climbs until a cached entry or the root decides. With nothing cached, "/a/b" asks for
      // "/a", which asks for the root, and all of them bind. The record is cleared first so that
      // nothing from the failed lookup enters the item.
      if (!bind_url(parent.get())) return {};
    } else if (found == QEL_OK) {
      // The mask says which fields of the record are filled, so a flag counts only together with
      // its bit.
      if ((record.mask & SQxFileMetaData::kDeleted) && record.deleted) return {};
      if (record.mask & SQxFileMetaData::kIsFolder) folderity = record.is_folder ? 1 : 0;
    }
  }
  return QelSmartPtr<IQxDCFileSystemItem>(new QxFSCliSccFileSystemItem(scc, folderity, &record));
}

// The return value is an item with no room for a code, so the refusal is thrown here and in
// create_folder(); rename(), copy() and put() return it.
QelSmartPtr<IQxDCFileSystemItem> QxFSCliSccFileSystem::create_file(IQxDCVFSUrl* /*url*/, uint32_t /*open_mode*/,
                                                                    uint32_t /*reserved*/, VqUserInterface* /*ui*/,
                                                                    QelSmartPtr<IQxDCFileStream>* /*stream*/,
                                                                    IQxDCVFSUrl* /*attribute_template*/) {
  throw not_supported();
}

QelSmartPtr<IQxDCFileSystemItem> QxFSCliSccFileSystem::create_folder(IQxDCVFSUrl* /*url*/, uint32_t /*open_mode*/,
                                                                      uint32_t /*create_parents*/,
                                                                      VqUserInterface* /*ui*/) {
  throw not_supported();
}

QelError QxFSCliSccFileSystem::rename(IQxDCVFSUrl* /*source*/, IQxDCVFSUrl* /*target*/, uint32_t /*flags*/,
                                      VqUserInterface* /*ui*/, QelSmartPtr<QelRunnable>& /*runnable*/) {
  return not_supported();
}

QelError QxFSCliSccFileSystem::copy(IQxDCVFSUrl* /*source*/, IQxDCVFSUrl* /*target*/, VqUserInterface* /*ui*/,
                                    QelSmartPtr<QelRunnable>& /*runnable*/) {
  return not_supported();
}

QelError QxFSCliSccFileSystem::get(IQxDCVFSUrl* remote, const QelDescStr& local_file, VqUserInterface* ui,
                                   QelSmartPtr<QelRunnable>& runnable) {
  // 4 is the job kind of a get. The other kinds queued here are 0 for a source-control action, 1
  // for a listing and 11 for a folder test.
  return get_or_put(4, local_file, remote, ui, runnable);
}

QelError QxFSCliSccFileSystem::put(const QelDescStr& /*local_file*/, IQxDCVFSUrl* /*remote*/, VqUserInterface* /*ui*/,
                                   QelSmartPtr<QelRunnable>& /*runnable*/) {
  return not_supported();
}

void QxFSCliSccFileSystem::get_plugin(QelSmartPtr<IQxDCFileSystemPlugin>& out) {
  out = QelSmartPtr<IQxDCFileSystemPlugin>(&plugin());
}

// Asked anew on each call, because the answer depends on the tools active at that moment. A site
// without a driver can do nothing and gives 0.
uint32_t QxFSCliSccFileSystem::get_capabilities() {
  if (!m_driver) return 0;
  const IQxFSCliScc::ToolList active = plugin().active_tools();
  return m_driver->get_fs_capabilities(m_site.uri.GetScheme(), &active);
}

uint32_t QxFSCliSccFileSystem::get_scc_capabilities() {
  if (!m_driver) return 0;
  const IQxFSCliScc::ToolList active = plugin().active_tools();
  return m_driver->get_available_scc_actions(m_site.uri.GetScheme(), &active);
}

QelError QxFSCliSccFileSystem::get_settable_attributes(IQxDCVFSUrl* /*url*/, uint32_t& out) {
  out = 0;
  return QelError(QEL_OK);
}

int32_t QxFSCliSccFileSystem::get_max_connections() { return m_site.max_connections; }

QelError QxFSCliSccFileSystem::watch_item(IQxDCVFSUrl* url, MetadataEventQueue* sink, bool folder_itself,
                                          QelRefPtr<KeepAlive>& handle, uint32_t cookie) {
  QxFSCliSccUrl* scc = require_url(url, u"watch_item");
  // Watches the cache of the URL's own file system, which need not be this object.
  const QelError watched = scc->file_system()->cache().watch_item(scc, sink, folder_itself, handle, cookie);
  return watched.code() >= QEL_ERR_FIRST ? watched : QelError(QEL_OK);
}

void QxFSCliSccFileSystem::update_cached_metadata(IQxDCVFSUrl* url, bool merge, const SQxFileMetaData& record,
                                                  bool add_record, bool known_empty_folder) {
  // Uses this object's cache and not that of the URL's file system, unlike watch_item(), so call
  // it on the file system the URL belongs to.
  m_cache.update_item(url, merge, record, add_record, known_empty_folder);
}

// Queues a source-control action on the URL, with argument as the job's target path. A URL without
// a driver throws. further is cast to SVqUserSettings unchecked, so it must point to one or be
// null.
QelError QxFSCliSccFileSystem::scc_do(IQxDCVFSUrl* url, int32_t action, const QelDescStr& argument,
                                      VqUserInterface* ui, void* further, QelSmartPtr<QelRunnable>& runnable) {
  QxFSCliSccUrl* scc = as_scc_url(url);
  if (!scc || !scc->file_system() || !scc->file_system()->driver()) {
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"QxFSCliSccFileSystem::scc_do called with wrong URL"));
  }
  QxFSCliSccFileSystem& target = *scc->file_system();
  const IQxFSCliScc::ToolList active = plugin().active_tools();
  const uint32_t fields = target.driver()->get_action_fields(target.site_definition().uri.GetScheme(), action, &active);
  QelDescStr comment;
  // Bit 0 of the action's fields says that the action takes a comment. It is asked for before the
  // job exists, so an error from the question returns with nothing queued.
  if (fields & 1u) {
    QelDescStr display;
    scc->get_display_string(display);
    QelSerializableSmartPtr<QxFSCliSccGlobalOptions> recent;
    // Without plug-in settings this stays null, and the question is asked without the stored
    // options.
    if (QxConfig* settings = plugin().plugin_settings()) recent = scc::get_scc_settings(*settings);
    const QelError asked = scc::ask_action_comment(display, ui, static_cast<SVqUserSettings*>(further), recent.get(),
                                                   comment);
    if (asked.code() >= QEL_ERR_FIRST) return asked;
  }
  QelSmartPtr<QxFSCliSccFileSystemPlugin::Job> job(new QxFSCliSccFileSystemPlugin::Job(0, QxUrlPtr(scc), ui));
  job->action = action;
  job->target_path = argument.to_wx_string();
  job->comment = comment.to_wx_string();
  if (const QelError queued = plugin().queue_job(job); queued.code() >= QEL_ERR_FIRST) return queued;
  // Set only once the job is queued, so after an error the caller's runnable is what it was
  // before.
  runnable = QelSmartPtr<QelRunnable>(job.get());
  return QelError(QEL_OK);
}

QelError QxFSCliSccFileSystem::get_or_put(int32_t kind, const QelDescStr& local_path, IQxDCVFSUrl* url,
                                          VqUserInterface* ui, QelSmartPtr<QelRunnable>& runnable) {
  QxFSCliSccUrl* scc = require_url(url, u"get_or_put");
  QelSmartPtr<QxFSCliSccFileSystemPlugin::Job> job(new QxFSCliSccFileSystemPlugin::Job(kind, QxUrlPtr(scc), ui));
  job->target_path = local_path.to_wx_string();
  if (const QelError queued = plugin().queue_job(job); queued.code() >= QEL_ERR_FIRST) return queued;
  runnable = QelSmartPtr<QelRunnable>(job.get());
  return QelError(QEL_OK);
}

// Answers from the cache when it can and queues a listing job otherwise. An empty job on return
// means that the sink, if there is one, is already filled; a job means that the contents come when
// it runs.
QelError QxFSCliSccFileSystem::request_listing(IQxDCVFSUrl* url, const QelDateTime& date, VqUserInterface* ui,
                                               QelSmartPtr<QelRunnable>& job,
                                               const QelSmartPtr<IQxDCFolderContents>& sink, bool recursive) {
  QxFSCliSccUrl* scc = require_url(url, u"request_listing");
  {
    // The block ends the life of the folder handle before a job is queued.
    const QxFSCache::FolderHandle cached = scc->file_system()->cache().find_or_add_folder(scc, false, true);
    // An invalid date accepts a listing of any age. Otherwise the listing must be at least as new
    // as the date: one made at 10:05 serves a request for 10:00, but a request for 10:10 needs a
    // job.
    if (cached.folder && cached.folder->is_listed() &&
        (date.is_nan() || cached.folder->listed().compare(date) >= 0)) {
      if (sink) cached.folder->fill_contents(*sink);
      job.reset();
      return QelError(QEL_OK);
    }
  }
  QelSmartPtr<QxFSCliSccFileSystemPlugin::Job> made(new QxFSCliSccFileSystemPlugin::Job(1, QxUrlPtr(scc), ui));
  made->listing_sink = sink;
  made->listing_date = date;
  made->recursive = recursive;
  if (const QelError queued = plugin().queue_job(made); queued.code() >= QEL_ERR_FIRST) return queued;
  job = QelSmartPtr<QelRunnable>(made.get());
  return QelError(QEL_OK);
}

QelSmartPtr<IQxDCFolderContents> QxFSCliSccFileSystem::list_contents(IQxDCVFSUrl* url, const QelDateTime& date,
                                                                     VqUserInterface* ui,
                                                                     QelSmartPtr<QelRunnable>& job, bool recursive) {
  // The job keeps this same object as its sink. When job comes back non-empty, the returned
  // contents are complete only after that job has finished.
  QelSmartPtr<IQxDCFolderContents> contents(new IQxDCFolderContents);
  raise_if_error(request_listing(url, date, ui, job, contents, recursive));
  return contents;
}

// Finds out whether the URL is a folder and blocks until the job is done. The root is answered at
// once. The job delivers its answer through the cache, and is_folder is written only on success.
QelError QxFSCliSccFileSystem::folder_test(IQxDCVFSUrl* url, VqUserInterface* ui, bool& is_folder) {
  QxFSCliSccUrl* scc = require_url(url, u"is_object_folder_safe");
  if (scc->is_root()) {
    is_folder = true;
    return QelError(QEL_OK);
  }
  QelSmartPtr<QxFSCliSccFileSystemPlugin::Job> job(new QxFSCliSccFileSystemPlugin::Job(11, QxUrlPtr(scc), ui));
  if (const QelError waited = plugin().queue_job_and_wait(job, ui); waited.code() >= QEL_ERR_FIRST) return waited;
  SQxFileMetaData record;
  const QelError read = scc->file_system()->cache().get_metadata(scc, record);
  // The job can end well and still leave no folder flag in the cache. That is reported as an
  // error, since is_folder alone would look like a valid answer of false.
  if (read.code() >= QEL_ERR_FIRST || !(record.mask & SQxFileMetaData::kIsFolder)) {
    return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"is_object_folder_safe, folderity unknown!"));
  }
  is_folder = record.is_folder;
  return QelError(QEL_OK);
}

// --- the item ------------------------------------------------------------------------------------

QxFSCliSccFileSystemItem::QxFSCliSccFileSystemItem(QxFSCliSccUrl* url, int32_t folderity,
                                                   const SQxFileMetaData* record) {
  if (!url || !url->file_system()) {
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"Wrong initialization: url empty in QxFSCliSccFileSystemItem"));
  }
  m_url = QelSerializableSmartPtr<QxFSCliSccUrl>(url);
  // A copy taken at this moment: later changes to the cache show in the item only after
  // get_metadata() with refresh.
  m_metadata = SQxFileMetaData::item_snapshot(record, folderity, url->path());
}

QxFSCliSccFileSystemItem::~QxFSCliSccFileSystemItem() = default;

// Without refresh this asks nobody and returns what the item holds, even when fields of the mask
// are missing, so callers must check the mask of the result. With refresh the cache is read again,
// and the folder test may run as well.
const SQxFileMetaData& QxFSCliSccFileSystemItem::get_metadata(SFileMetaData& out, uint32_t mask, bool refresh,
                                                              VqUserInterface* ui) {
  const uint32_t wanted = refresh ? mask : mask & ~m_metadata.mask;
  if (wanted == 0 || !refresh) {
    out = m_metadata;
    return out;
  }
  SQxFileMetaData copy = m_metadata;
  if (file_system().cache().get_metadata(m_url.get(), copy).code() == QEL_OK) copy.path = m_url->path();
  if (wanted & SQxFileMetaData::kIsFolder) {
    bool folder = false;
    // Not forced, so a folder flag the item already holds is reused; only an unknown one runs the
    // folder test and waits for it. A failure is thrown before the item's metadata is replaced.
    raise_if_error(is_object_folder_safe(folder, ui, false));
    copy.is_folder = folder;
    copy.mask |= SQxFileMetaData::kIsFolder;
  }
  m_metadata = copy;
  out = m_metadata;
  return out;
}

void QxFSCliSccFileSystemItem::get_url(QxUrlPtr& out) { out = QxUrlPtr(m_url.get()); }

int32_t QxFSCliSccFileSystemItem::is_object_folder() { return m_metadata.folderity(); }

QelError QxFSCliSccFileSystemItem::is_object_folder_safe(bool& out, VqUserInterface* ui, bool force) {
  if (!force && (m_metadata.mask & SQxFileMetaData::kIsFolder)) {
    out = m_metadata.is_folder;
    return QelError(QEL_OK);
  }
  bool folder = false;
  if (const QelError tested = file_system().folder_test(m_url.get(), ui, folder); tested.code() >= QEL_ERR_FIRST)
    return tested;
  // Kept in the item, so the next call without force needs no job.
  m_metadata.is_folder = folder;
  m_metadata.mask |= SQxFileMetaData::kIsFolder;
  out = folder;
  return QelError(QEL_OK);
}

// An item of unknown kind (2) is offered both as a folder and as a file. Only a known file (0) has
// no folder, and in get_file() only a known folder (1) has no file.
IQxDCFolder* QxFSCliSccFileSystemItem::get_folder() { return is_object_folder() == 0 ? nullptr : this; }

IQxDCFile* QxFSCliSccFileSystemItem::get_file() { return is_object_folder() == 1 ? nullptr : this; }

QelError QxFSCliSccFileSystemItem::set_attributes(uint32_t /*mask*/, uint32_t /*value*/,
                                                  CQELIODesc::Breaker* /*breaker*/) {
  return QelError(QEL_ERR_NOT_SUPPORTED);
}

QelError QxFSCliSccFileSystemItem::set_dates(VqUserInterface* /*ui*/, const QelDateTime* /*access*/,
                                             const QelDateTime* /*modification*/, const QelDateTime* /*creation*/) {
  return QelError(QEL_ERR_NOT_SUPPORTED);
}

QelError QxFSCliSccFileSystemItem::remove(bool /*recursive*/, SVqUserSettings* /*remembered*/,
                                          int32_t /*question_id*/, VqUserInterface* /*ui*/) {
  return QelError(QEL_ERR_NOT_SUPPORTED);
}

QelSmartPtr<IQxDCFileStream> QxFSCliSccFileSystemItem::open(QelSmartPtr<IQxDCFileStream>& out, uint32_t open_mode,
                                                            VqUserInterface* ui, IQxDCVFSUrl* /*attribute_template*/) {
  SQxFileMetaData deleted;
  // Without refresh, so no job runs and the snapshot decides. Only an entry known to be deleted
  // counts as missing; when the flag is absent, the file is taken to exist.
  get_metadata(deleted, SQxFileMetaData::kDeleted, false, nullptr);
  const bool exists = !((deleted.mask & SQxFileMetaData::kDeleted) && deleted.deleted);
  QelSmartPtr<QxVFSLocalStream> stream(new QxVFSLocalStream);
  // A failure is thrown before out is assigned. On success out and the return value refer to the
  // same stream.
  raise_if_error(stream->open(m_url.get(), this, open_mode, ui, exists));
  if (ui) static_cast<void>(stream->set_breaker(static_cast<CQELIODesc::Breaker*>(ui)));
  out = QelSmartPtr<IQxDCFileStream>(stream.get());
  return out;
}

// A nonzero last asks for a recursive listing, here and in start_listing().
QelSmartPtr<IQxDCFolderContents> QxFSCliSccFileSystemItem::list_contents(QelSmartPtr<IQxDCFolderContents>& out,
                                                                         const QelDateTime& freshness,
                                                                         VqUserInterface* ui,
                                                                         QelSmartPtr<QelRunnable>& runnable,
                                                                         uint32_t last) {
  out = file_system().list_contents(m_url.get(), freshness, ui, runnable, last != 0);
  return out;
}

void QxFSCliSccFileSystemItem::start_listing(const QelDateTime& freshness, VqUserInterface* ui,
                                             QelSmartPtr<QelRunnable>& runnable, uint32_t last) {
  // Passes an empty sink, so no contents reach the caller directly. If runnable is empty
  // afterwards, the cached listing was fresh enough and there is nothing to wait for.
  raise_if_error(file_system().request_listing(m_url.get(), freshness, ui, runnable,
                                               QelSmartPtr<IQxDCFolderContents>(), last != 0));
}
