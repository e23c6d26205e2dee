/*
 * Loads the XML definitions of command-line source control tools and answers questions about them
 * by URL scheme or tool id. Constructing a driver reads the definition files into m_set; a query
 * by scheme then chooses a tool, finds that tool's behaviour and takes the scheme's path
 * construction from it. The scc functions search a list of drivers built once from the wx class
 * information, and turn a URL into a site record. The folder override and error report share one
 * lock and are read while definitions load, so set them before the first use of the drivers. The
 * listing target at the end works between its start and close calls.
 */
#include "vfs/scc/scc_drivers.h"

#include <memory>
#include <mutex>
#include <utility>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/arrstr.h>
#include <wx/log.h>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_os.h"
#include "foundation/io/qel_text_stream.h"
#include "vfs/scc/scc_output.h"
#include "vfs/vfs_scc_names.h"

// Registers the class with wx so that get_scc_drivers can find it in the class list and create it
// by CreateObject.
wxIMPLEMENT_DYNAMIC_CLASS(QxFSCliSccRegExParser, IQxFSCliScc);

namespace {

// The folder override and the error report, set at start.
std::mutex g_settings_lock;
wxString g_folder_override;
scc::ErrorReport g_report;

// Gives the bad-format code for a definition file that was read but can't be used. A failed read
// keeps its own code instead.
int32_t load_failed() {
  return QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"QxFSCliSccRegExParser::load_parameters")).code();
}

}  // namespace

// Loading here means that an object made through the wx class information, which passes no
// arguments, is ready for queries at once.
QxFSCliSccRegExParser::QxFSCliSccRegExParser() { load_definitions(); }

// Goes from scheme to tool, to behaviour, to path construction; a miss at any step gives a
// default-constructed site. The two maps are keyed by UTF-8 text, hence the utf8_of conversions.
IQxFSCliScc::SSiteDefinition QxFSCliSccRegExParser::get_default_site(const wxString& scheme,
                                                                     const ToolList* active) const {
  const wxString tool_id = m_set.description.choose_tool_for_scheme(scheme, active);
  if (tool_id.empty()) return {};
  const auto behaviour = m_set.behaviours.find(scc::utf8_of(tool_id));
  if (behaviour == m_set.behaviours.end()) return {};
  const auto construction = behaviour->second.path_constructions.find(scc::utf8_of(scheme));
  if (construction == behaviour->second.path_constructions.end()) return {};
  return construction->second.defaults;
}

// Merges every readable definition file of the folder into m_set. A missing folder, or one that
// can't be opened, leaves the set without definitions and is not reported.
void QxFSCliSccRegExParser::load_definitions() {
  const wxString folder = scc::definitions_folder();
  if (!wxDir::Exists(folder)) return;
  // Silences wx log messages until the function returns, so it covers the file loads as well as
  // the opening of the folder.
  wxLogNull quiet;
  wxDir dir(folder);
  if (!dir.IsOpened()) return;
  wxString name;
  for (bool more = dir.GetFirst(&name, wxS("*.xml"), wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name)) {
    const wxString path = folder + wxS("/") + name;
    if (wxDir::Exists(path)) continue;
    // Each file is read into a set of its own, so one that fails halfway leaves nothing behind in
    // m_set.
    scc::DefinitionSet set;
    if (load_parameters(path, set) != 0) {
      // A skipped file is not a failure of the load, so its error text must not stay on the thread
      // for a later caller to find.
      QelError::clear_thread_description();
      continue;
    }
    scc::merge_definitions(m_set, std::move(set));
  }
  // Worked out only after all merges, because a later file can still change the behaviours in
  // m_set.
  m_without_temp_path.clear();
  for (const auto& [tool_id, behaviour] : m_set.behaviours)
    if (!scc::behaviour_mentions(behaviour, wxS("temppath"))) m_without_temp_path.insert(tool_id);
}

// Turns a thrown QelError into a return code. Other exception types pass through to the caller.
int32_t QxFSCliSccRegExParser::load_parameters(const wxString& path, scc::DefinitionSet& out) {
  try {
    return load_parameters_file(path, out);
  } catch (const QelError& error) {  // a conversion that refuses the file's bytes: this file fails
    // Zero means success to load_definitions, so an error that carries code 0 is replaced by the
    // bad-format code.
    return error.code() == 0 ? load_failed() : error.code();
  }
}

int32_t QxFSCliSccRegExParser::load_parameters_file(const wxString& path, scc::DefinitionSet& out) {
  QelDescStr text;
  const QelError read = qel_read_text_file(QelDescStr(path), text, QelEncoding::utf8, true);
  if (read.code() != 0) return read.code();
  XmlSerializer serializer;
  const int32_t parsed = serializer.load_text(text);
  if (parsed != 0) {
    // The report is copied under the lock and called after its release. A report that itself calls
    // set_error_report or definitions_folder would otherwise deadlock, as std::mutex is not
    // recursive.
    scc::ErrorReport report;
    {
      const std::lock_guard<std::mutex> hold(g_settings_lock);
      report = g_report;
    }
    if (report) report(wxString(), parsed, wxS("The file ") + path + wxS(" is not well-formed XML"));
    return load_failed();
  }
  // The serializer already holds the parsed document, so the text argument is empty and is not
  // looked at.
  return load_parameters_text(QelDescStr(), out, &serializer);
}

// Reads definitions from text, or from loaded when the caller has parsed the document already.
// After a failure the caller should discard out, as load_definitions does.
int32_t QxFSCliSccRegExParser::load_parameters_text(const QelDescStr& text, scc::DefinitionSet& out,
                                                    XmlSerializer* loaded) {
  XmlSerializer own;
  XmlSerializer& serializer = loaded ? *loaded : own;
  if (!loaded && serializer.load_text(text) != 0) return load_failed();
  XmlSerializer::Node* element = nullptr;
  if (serializer.open_element(serializer.root(), QEL_STR(u"scc"), &element) != 0 ||
      scc::read_definitions(serializer, element, out) != 0) {
    return load_failed();
  }
  // Runs on the complete set of this one file, before it is merged with those of other files.
  scc::apply_derived_schemes(out);
  return 0;
}

namespace scc {

// Returns a copy, so the lock need not be held by the caller. With no override, an executable at
// /opt/app/bin/tool gives /opt/app/bin/scc.
wxString definitions_folder() {
  {
    const std::lock_guard<std::mutex> hold(g_settings_lock);
    if (!g_folder_override.empty()) return g_folder_override;
  }
  return wxFileName(qel_get_executable_path().to_wx_string()).GetPath() + wxS("/scc");
}

// Affects drivers constructed afterwards; those that exist keep what they have loaded. An empty
// folder brings back the default beside the executable.
void set_definitions_folder_override(const wxString& folder) {
  const std::lock_guard<std::mutex> hold(g_settings_lock);
  g_folder_override = folder;
}

void set_error_report(ErrorReport report) {
  const std::lock_guard<std::mutex> hold(g_settings_lock);
  g_report = std::move(report);
}

const std::vector<IQxFSCliScc*>& get_scc_drivers() {
  // A static library drops a class information object nothing refers to:
  // this reference keeps the driver's.
  static const wxClassInfo* const kept = wxCLASSINFO(QxFSCliSccRegExParser);
  // Made once, destroyed at exit.
  struct Drivers {
    // Owns the drivers, while view lists the same objects in the same order as plain pointers for
    // callers, who must not delete them.
    std::vector<std::unique_ptr<IQxFSCliScc>> owned;
    std::vector<IQxFSCliScc*> view;
  };
  // Initialisation of a local static runs once, even with several threads calling. It constructs
  // the drivers and so can call the error report; that report must not call get_scc_drivers, since
  // re-entering the initialisation is undefined behaviour.
  static const Drivers drivers = [] {
    Drivers made;
    const wxClassInfo* base = wxCLASSINFO(IQxFSCliScc);
    for (const wxClassInfo* info = wxClassInfo::GetFirst(); info; info = info->GetNext()) {
      // Skips the base itself, unrelated classes, and classes that wx has no way to create.
      if (info == base || !info->IsKindOf(base) || !info->IsDynamic()) continue;
      wxObject* object = info->CreateObject();
      if (auto* driver = dynamic_cast<IQxFSCliScc*>(object)) {
        made.owned.emplace_back(driver);
        made.view.push_back(driver);
      } else {
        delete object;
      }
    }
    return made;
  }();
  (void)kept;
  return drivers.view;
}

// The first driver in list order that serves the scheme wins; null means that none does.
IQxFSCliScc* find_driver_for_scheme(const wxString& scheme, const IQxFSCliScc::ToolList* active) {
  for (IQxFSCliScc* driver : get_scc_drivers()) {
    if (driver->get_description().has_scheme(scheme, active)) return driver;
  }
  return nullptr;
}

IQxFSCliScc* find_driver_for_tool(const wxString& tool_id) {
  for (IQxFSCliScc* driver : get_scc_drivers()) {
    if (driver->get_description().find_tool(tool_id)) return driver;
  }
  return nullptr;
}

// An empty tool_id matches every scheme. Each choice points at the driver's own entry and does not
// copy it, so it relies on that description staying unchanged.
std::vector<SchemeChoice> list_schemes_of_tool(const wxString& tool_id) {
  std::vector<SchemeChoice> out;
  for (IQxFSCliScc* driver : get_scc_drivers()) {
    for (const IQxFSCliScc::SSchemeInfo& entry : driver->get_description().schemes) {
      if (tool_id.empty() || entry.tool_id == tool_id) out.push_back({entry.label, &entry});
    }
  }
  return out;
}

std::vector<SchemeChoice> list_all_schemes() { return list_schemes_of_tool(wxString()); }

std::vector<ToolChoice> list_all_tools() {
  std::vector<ToolChoice> out;
  for (IQxFSCliScc* driver : get_scc_drivers()) {
    for (const IQxFSCliScc::SToolInfo& entry : driver->get_description().tools) out.push_back({entry.label, &entry});
  }
  return out;
}

const IQxFSCliScc::SToolInfo* find_tool_info(const wxString& tool_id) {
  for (IQxFSCliScc* driver : get_scc_drivers()) {
    if (const IQxFSCliScc::SToolInfo* tool = driver->get_description().find_tool(tool_id)) return tool;
  }
  return nullptr;
}

IQxFSCliScc::SSiteDefinition make_site_definition_for_scheme(const wxString& scheme,
                                                             const IQxFSCliScc::ToolList* active) {
  IQxFSCliScc* driver = find_driver_for_scheme(scheme, active);
  return driver ? driver->get_default_site(scheme, active) : IQxFSCliScc::SSiteDefinition();
}

// Builds a new site record from URL text. When no driver serves the scheme, the record returned is
// just the reset one, without URI or tool.
IQxFSCliScc::SSiteDefinition site_definition_for_url_text(const wxString& text, const IQxFSCliScc::ToolList* active) {
  IQxFSCliScc::SSiteDefinition site;
  site.reset();
  const VqUri url(text);
  const wxString scheme = url.GetScheme();
  IQxFSCliScc* driver = find_driver_for_scheme(scheme, active);
  if (!driver && active) {
    // Clearing active also makes the tool choice below look among all tools, in line with the
    // driver just searched for.
    active = nullptr;
    driver = find_driver_for_scheme(scheme, nullptr);
  }
  if (!driver) return site;
  const IQxFSCliScc::SDescription& description = driver->get_description();
  // The site's URL is the repository's: its path, query and fragment go
  // (the path's version parameters and database are read below).
  site.uri = url;
  // Only the copy in site loses its path; url keeps it for parse_path_parameters at the end.
  site.uri.clear_path_query_fragment();
  // A new record names no tool yet: the tool chosen among the active ones,
  // or among all when none of those serves the scheme.
  wxString chosen = description.choose_tool_for_scheme(scheme, active);
  if (chosen.empty() && active) chosen = description.choose_tool_for_scheme(scheme, nullptr);
  site.tool_id = chosen;
  bool without_lead = false;
  // Only this driver type exposes its definitions here; for another type without_lead stays false.
  if (const auto* parser = dynamic_cast<const QxFSCliSccRegExParser*>(driver)) {
    const auto behaviour = parser->definitions().behaviours.find(scc::utf8_of(chosen));
    if (behaviour != parser->definitions().behaviours.end()) {
      const auto construction = behaviour->second.path_constructions.find(scc::utf8_of(scheme));
      if (construction != behaviour->second.path_constructions.end()) {
        without_lead = construction->second.url.db_without_lead_path_sep;
      }
    }
  }
  site.parse_path_parameters(url.GetPath(), without_lead);
  return site;
}

}  // namespace scc

// --- Queries by scheme ---------------------------------------------------------------------------

const IQxFSCliScc::SPathConstruction* QxFSCliSccRegExParser::find_path_construction(const wxString& scheme,
                                                                                    const ToolList* active) const {
  const wxString tool_id = m_set.description.choose_tool_for_scheme(scheme, active);
  if (tool_id.empty()) return nullptr;
  const SToolBehaviour* behaviour = find_behaviour(tool_id);
  if (!behaviour) return nullptr;
  const auto found = behaviour->path_constructions.find(scc::utf8_of(scheme));
  return found == behaviour->path_constructions.end() ? nullptr : &found->second;
}

// Takes no list of active tools, so the choice is made among all of them.
uint32_t QxFSCliSccRegExParser::get_available_fields(const wxString& scheme) const {
  const SPathConstruction* construction = find_path_construction(scheme, nullptr);
  return construction ? construction->available_fields : 0;
}

// Commands are keyed by name, so the action number is first turned into its name. An unknown tool
// or action gives 0, meaning no fields.
uint32_t QxFSCliSccRegExParser::get_action_fields(const wxString& scheme, int32_t action,
                                                  const ToolList* active) const {
  const SToolBehaviour* behaviour = find_behaviour(m_set.description.choose_tool_for_scheme(scheme, active));
  if (!behaviour) return 0;
  const auto found = behaviour->commands.find(std::string(vfs_scc_action_name(action)));
  return found == behaviour->commands.end() ? 0 : found->second.available_action_fields;
}

uint32_t QxFSCliSccRegExParser::get_available_scc_actions(const wxString& scheme, const ToolList* active) const {
  const SPathConstruction* construction = find_path_construction(scheme, active);
  return construction ? construction->available_scc_actions : 0;
}

uint32_t QxFSCliSccRegExParser::get_fs_capabilities(const wxString& scheme, const ToolList* active) const {
  const SPathConstruction* construction = find_path_construction(scheme, active);
  return construction ? construction->fs_capabilities : 0;
}

// Goes by the tool recorded in the site, not by a scheme. A command without a name counts as
// unsupported.
bool QxFSCliSccRegExParser::supports_command(const SActionInfo& request) const {
  if (!request.site) return false;
  const SToolBehaviour* behaviour = find_behaviour(request.site->tool_id);
  if (!behaviour) return false;
  const std::string name(vfs_fs_command_name(request.fs_command));
  return !name.empty() && behaviour->commands.count(name) != 0;
}

int32_t QxFSCliSccRegExParser::get_protected_path_steps(const wxString& scheme, const ToolList* active) const {
  const SPathConstruction* construction = find_path_construction(scheme, active);
  return construction ? construction->url.protected_path_steps : 0;
}

// Composes the URL from the site and a path inside it. With database "repo" and path "/trunk" the
// path part becomes "/repo;type=db/trunk"; without a database it is just the escaped path. The
// user information is removed from a copy, so the site keeps its own.
wxString QxFSCliSccRegExParser::make_url_text(const wxString& path, const SSiteDefinition& site) const {
  VqUri uri = site.uri;
  uri.clear_user_info();
  // The steps are percent-encoded (a blank, ";" or "%" in a name is never
  // read back as a parameter or an escape); "/" stays.
  const auto escaped = [](const wxString& text) {
    return VqUri::escape(QelDescStr(text), true, false, false).to_wx_string();
  };
  wxString url_path = escaped(path);
  if (!site.database.empty()) {
    url_path = escaped(site.database);
    if (!url_path.StartsWith(wxS("/")) && !url_path.StartsWith(wxS("\\"))) url_path.Prepend(wxS("/"));
    // The marker is added after both parts are escaped, so its ";" and "=" stay as separators.
    url_path += wxS(";type=db") + escaped(path);
  }
  uri.clear_path_query_fragment();
  uri.set_path(url_path);
  return uri.BuildURI() + site.compose_path_parameters();
}

// Points an existing site at a new URL. The url argument must not be site.uri itself, because that
// path is cleared before url's path is read.
void QxFSCliSccRegExParser::set_site_from_url(const VqUri& url, SSiteDefinition& site, const ToolList* active) const {
  VqUri value = url;
  // A URL without user information takes over the site's present user and password, which the next
  // assignment would otherwise lose.
  if (!url.HasUserInfo() && site.uri.HasUserInfo()) value.set_user_info(site.uri.GetUser(), site.uri.GetPassword());
  site.uri = value;
  const wxString scheme = url.GetScheme();
  wxString candidate = m_set.description.choose_tool_for_scheme(scheme, active);
  if (candidate.empty() && active) candidate = m_set.description.choose_tool_for_scheme(scheme, nullptr);
  // The site's tool is kept as long as it serves the new scheme. Otherwise the candidate replaces
  // it, and that may be empty.
  if (site.tool_id.empty() || !m_set.description.has_scheme_for_tool(scheme, site.tool_id)) site.tool_id = candidate;
  site.uri.clear_path_query_fragment();
  bool without_lead = false;
  // Looked up by the tool settled above, since the leading separator rule belongs to a tool and
  // scheme together.
  if (const SToolBehaviour* behaviour = find_behaviour(site.tool_id)) {
    const auto found = behaviour->path_constructions.find(scc::utf8_of(scheme));
    if (found != behaviour->path_constructions.end()) without_lead = found->second.url.db_without_lead_path_sep;
  }
  site.parse_path_parameters(url.GetPath(), without_lead);
}

// --- The request's cache as a listing's target --------------------------------------------------

namespace scc {

// Must succeed before any folder call. A rooted listing starts from root_url when the request has
// one, and otherwise from url. Starting again drops the folders kept from an earlier listing.
int32_t CacheListingTarget::start(bool rooted, bool no_folder) {
  IQxDCVFSUrl* base = rooted && m_request.root_url ? m_request.root_url.get() : m_request.url.get();
  if (!base || !m_cache) {
    return QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"listing request without a URL or a cache")).code();
  }
  m_feeder.emplace(base, m_cache, no_folder);
  m_earlier.clear();
  m_next_earlier = 0;
  return 0;
}

// Counts the non-empty steps of the database path: "/repo//trunk/" gives 2. The 0 passed to
// wxSplit turns off its escape character, so a backslash is ordinary text.
size_t CacheListingTarget::database_steps() const {
  if (!m_request.site) return 0;
  size_t steps = 0;
  for (const wxString& step : wxSplit(m_request.site->database, '/', 0)) steps += step.empty() ? 0 : 1;
  return steps;
}

// How many earlier folders a listing's target keeps at hand.
constexpr size_t kEarlierFolders = 8;

// Makes path the current folder. Feeders of earlier folders are kept so that a listing that jumps
// back and forth can resume one without setting the folder again; a call with side_effect skips
// that search and always goes to the feeder.
int32_t CacheListingTarget::set_folder(const wxString& path, bool side_effect) {
  const QelDescStr wanted = utf16_text(path.wc_str(), path.length(), m_units);
  if (!side_effect) {
    for (QxFSCache::ListFeederTool& earlier : m_earlier) {
      if (earlier.current_folder() && earlier.current_path() == wanted) {
        // Swapping puts the present feeder in the slot of the one resumed, so neither is lost and
        // no slot is used up.
        std::swap(earlier, *m_feeder);
        return 0;
      }
    }
  }
  if (m_feeder->current_folder()) {
    // The oldest one gives way.
    if (m_earlier.size() < kEarlierFolders) {
      m_earlier.push_back(*m_feeder);
    } else {
      // Once 8 are kept, the slots are reused in turn: the ninth goes to slot 0, the next to slot
      // 1, and after slot 7 it starts again at 0.
      m_earlier[m_next_earlier] = *m_feeder;
      m_next_earlier = (m_next_earlier + 1) % kEarlierFolders;
    }
  }
  return m_feeder->set_folder(wanted, side_effect).code();
}

// Uses the feeder unchecked, as leave_folder does, so both are valid only between a successful
// start and close.
int32_t CacheListingTarget::enter_folder(const wxString& name) { return m_feeder->enter_folder(QelDescStr(name)).code(); }

int32_t CacheListingTarget::leave_folder() { return m_feeder->leave_folder().code(); }

// An entry that arrives with no feeder or no current folder is dropped without an error.
void CacheListingTarget::add(SListingEntry&& entry) {
  if (m_feeder && m_feeder->current_folder()) add_listed_entry(*m_feeder, std::move(entry));
}

// Can be called repeatedly, or without a start. Folder calls need a new start afterwards.
int32_t CacheListingTarget::close() {
  m_feeder.reset();
  m_earlier.clear();
  m_next_earlier = 0;
  return 0;
}

}  // namespace scc
