// The driver's macros of a request and its command lines.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <wx/log.h>
#include <wx/utils.h>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_name_pattern.h"
#include "foundation/io/qel_os.h"
#include "foundation/text/qel_escape.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_scc_names.h"

namespace {

// Guards the three hooks below. Readers copy a hook while holding the lock and call the copy after
// releasing it, so a hook may itself call a setter without deadlock, and a slow hook holds up no
// other thread.
std::mutex g_hooks_lock;
scc::ProcessHolderMaker g_maker;
scc::ItemMetadataSink g_metadata_sink;
scc::ToolPathLookup g_tool_paths;

int32_t fail(int32_t code, const wxString& text) { return QelError(code, QelDescStr(text)).code(); }

std::string utf8(const wxString& text) { return scc::utf8_of(text); }

// The last step of a path ("/a/b" gives "b"; a trailing "/" is no step).
wxString last_step(const wxString& path) {
  // Keeps at least one character, so "/" is not trimmed away; its last step is then the empty text
  // after the slash. "/a/b/" is cut to "/a/b" and gives "b", and a text without a slash is
  // returned whole.
  wxString trimmed = path;
  while (trimmed.length() > 1 && trimmed.EndsWith(wxS("/"))) trimmed.RemoveLast();
  const int at = trimmed.Find('/', true);
  return at == wxNOT_FOUND ? trimmed : trimmed.Mid(static_cast<size_t>(at) + 1);
}

// Quotes every argument, so that the process layer's splitter gives the
// vector back unchanged.
wxString join_arguments(const std::vector<std::string>& argv) {
  wxString line;
  for (const std::string& argument : argv) {
    if (!line.empty()) line += wxS(" ");
    line += qel_quote_argument(QelDescStr(wxString::FromUTF8(argument))).to_wx_string();
  }
  return line;
}

// The folder and everything in it must lie inside the private temporary
// folder, by the real path of its nearest existing ancestor (so neither
// ".." nor a link leads out).
bool inside_private_temp(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // canonical needs an existing path, so a missing private folder is an error here and the answer
  // is false.
  const fs::path root = fs::canonical(fs::path(get_private_temp_directory().to_wx_string().utf8_string()), ec);
  if (ec) return false;
  // Resolves links in the part of the path that exists and normalizes the rest as text, so a
  // folder still to be created can be judged.
  const fs::path target = fs::weakly_canonical(fs::path(path), ec);
  if (ec || !target.is_absolute()) return false;
  // Compares whole path components, not characters: with the root "/tmp/priv", "/tmp/priv/x"
  // passes and "/tmp/priv2/x" does not, although its text starts the same.
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    if (t == target.end() || *r != *t) return false;
  }
  // A component must be left over after the root, so the private folder itself is refused; the
  // caller could otherwise hand the whole folder to an auto-deleting URL.
  return t != target.end();
}

}  // namespace

IQxFSCliScc::PendingFile::~PendingFile() { drop(); }

// An empty path means that no file is owned. The path is cleared after the removal, so a second
// drop or the destructor does nothing more; a failed removal is ignored.
void IQxFSCliScc::PendingFile::drop() {
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(path.utf8_string()), ec);
  path.clear();
}

namespace scc {

// Sleeps for the whole time without looking at the process, so a caller has to test is_finished in
// a loop, as run_processes does.
void ProcessHolder::wait_for_end(int32_t timeout_ms) { wxMilliSleep(static_cast<unsigned long>(timeout_ms)); }

void set_process_holder_maker(ProcessHolderMaker maker) {
  const std::lock_guard<std::mutex> hold(g_hooks_lock);
  g_maker = std::move(maker);
}

// Null when no maker is registered; get_command_lines turns that into an error before it touches
// the process.
ProcessHolderPtr make_process_holder() {
  ProcessHolderMaker maker;
  {
    const std::lock_guard<std::mutex> hold(g_hooks_lock);
    maker = g_maker;
  }
  return maker ? maker() : ProcessHolderPtr();
}

void set_item_metadata_sink(ItemMetadataSink sink) {
  const std::lock_guard<std::mutex> hold(g_hooks_lock);
  g_metadata_sink = std::move(sink);
}

// Deletion wins over the folder flag: a deleted item gives -1, otherwise a folder gives 1 and a
// file 0. The answer is stored in the request before the sink runs, and also when there is no
// sink.
void set_item_metadata(IQxFSCliScc::SActionInfo& request, bool deleted, bool folder, int64_t size) {
  request.folder_answer = deleted ? -1 : (folder ? 1 : 0);
  ItemMetadataSink sink;
  {
    const std::lock_guard<std::mutex> hold(g_hooks_lock);
    sink = g_metadata_sink;
  }
  if (sink) sink(request, deleted, folder, size);
}

void set_tool_path_lookup(ToolPathLookup lookup) {
  const std::lock_guard<std::mutex> hold(g_hooks_lock);
  g_tool_paths = std::move(lookup);
}

// Without a registered lookup the answer is empty, and so is the "apppath" macro built from it.
wxString tool_app_path(const wxString& tool_id) {
  ToolPathLookup lookup;
  {
    const std::lock_guard<std::mutex> hold(g_hooks_lock);
    lookup = g_tool_paths;
  }
  return lookup ? lookup(tool_id) : wxString();
}

// Runs the processes strictly one after another in list order: each is launched, polled about
// every millisecond until it ends, and its status checked. The first failed launch or status ends
// the run, and later processes are not started. The list must hold no null pointers.
QelError run_processes(ProcessList& processes) {
  for (ProcessHolderPtr& process : processes) {
    const QelError launched = process->launch();
    if (launched.code() >= QEL_ERR_FIRST) return launched;
    while (!process->is_finished()) process->wait_for_end(1);
    const QelError status = process->get_status();
    if (status.code() >= QEL_ERR_FIRST) return status;
  }
  return QelError(0);
}

}  // namespace scc

// The pointer leads into m_set, so it must not outlive that entry. For an unknown tool it is null:
// build_macros then goes on without flags or path construction, while get_command_lines answers
// "unknown command".
const IQxFSCliScc::SToolBehaviour* QxFSCliSccRegExParser::find_behaviour(const wxString& tool_id) const {
  const auto found = m_set.behaviours.find(utf8(tool_id));
  return found == m_set.behaviours.end() ? nullptr : &found->second;
}

// Sets the macro `key` from the first construction that applies, trying this one and then its
// fallbacks in order, each with its own fallbacks before the next. If none applies, `applied`
// stays false, the code is still 0 and the macro is left as it was, so callers must read both
// results.
int32_t QxFSCliSccRegExParser::evaluate_flag(scc::MacroDictionary& macros, const std::string& key,
                                             const SFlagConstruction& construction, bool& applied,
                                             scc::MacroDictionary* templates) {
  applied = false;
  // Presence 2 applies unconditionally and skips expanding the tested text. With 1 the expanded
  // text must be non-empty, with 0 it must be empty; another value never applies itself and only
  // leads to the fallbacks. For example, presence 1 tested on a text that expands to nothing moves
  // on to fallback_on.
  bool applies = construction.presence == 2;
  if (!applies) {
    std::string tested;
    const int32_t code = scc::expand_template(macros, utf8(construction.presence_tested_on), tested);
    if (code >= QEL_ERR_FIRST) return code;
    applies = construction.presence == 1 ? !tested.empty() : (construction.presence == 0 && tested.empty());
  }
  if (applies) {
    std::string value;
    const int32_t code = scc::expand_template(macros, utf8(construction.command_format), value);
    if (code >= QEL_ERR_FIRST) return code;
    scc::set_macro_utf8(macros, key, value);
    // Its options stay options on a command line; its values stay literal.
    if (templates) (*templates)[key] = utf8(construction.command_format);
    applied = true;
    return 0;
  }
  for (const SFlagConstruction& fallback : construction.fallback_on) {
    const int32_t code = evaluate_flag(macros, key, fallback, applied, templates);
    if (code >= QEL_ERR_FIRST) return code;
    if (applied) return 0;
  }
  return 0;
}

// Fills the dictionary in dependency order: plain request and site values, then the flags, then
// the command scheme, then the command path. A flag can therefore use site values and earlier
// flags, but "commandscheme" and "commandurl" are not set yet when flags are expanded; path_format
// can use both the flags and "commandscheme".
int32_t QxFSCliSccRegExParser::build_macros(const SActionInfo& request, scc::MacroDictionary& macros, bool display,
                                            scc::MacroDictionary* templates) const {
  if (!request.site) return fail(QEL_ERR_INCONSISTENT, wxS("source-control request without a site"));
  const SSiteDefinition& site = *request.site;
  const VqUri& uri = site.uri;
  scc::set_macro(macros, wxS("scheme"), uri.GetScheme());
  scc::set_macro(macros, wxS("vqurl"),
                 request.url_text.empty() ? make_url_text(request.path, site) : request.url_text);
  scc::set_macro(macros, wxS("path"), request.path);
  scc::set_macro(macros, wxS("name"), last_step(request.path));
  if (m_without_temp_path.count(utf8(site.tool_id)) != 0) {
    // No text of the tool names it: no file is made for it.
    scc::set_macro(macros, wxS("temppath"), wxString());
  } else {
    // A new empty file in the private temporary folder; it goes when its
    // URL is released at the end of this build.
    QxUrlPtr temp;
    try {
      temp = create_temporary_url(QelDescStr());
    } catch (const QelError& error) {
      // A code below QEL_ERR_FIRST would look like success to the caller, so such an exception is
      // reported as QEL_ERR_FAILED.
      return error.code() >= QEL_ERR_FIRST ? error.code() : QEL_ERR_FAILED;
    }
    CQELFileName temp_path;
    if (temp) temp->get_path(temp_path);
    scc::set_macro(macros, wxS("temppath"), temp ? temp_path.get_path().to_wx_string() : wxString());
  }
  scc::set_macro(macros, wxS("targetpath"), request.target_path);
  scc::set_macro(macros, wxS("comment"), request.comment);
  scc::set_macro(macros, wxS("localpathsep"), wxS("/"));
  QelDescStr os;
  // A failed query is not an error of the request; the macro is just empty.
  if (qel_get_os_description(os, false) >= QEL_ERR_FIRST) os = QelDescStr();
  scc::set_macro(macros, wxS("os"), os.to_wx_string());
  scc::set_macro(macros, wxS("apppath"), scc::tool_app_path(site.tool_id));

  scc::set_macro(macros, wxS("server"), uri.GetServer());
  scc::set_macro(macros, wxS("database"), site.database);
  scc::set_macro(macros, wxS("label"), site.label);
  scc::set_macro(macros, wxS("branch"), site.branch);
  // The zone goes with the date, so that "strftime" reads the same moment.
  const QelDateTime date{site.version_date};
  // An unset date becomes an empty text, so a flag's presence test sees it as absent.
  scc::set_macro(macros, wxS("date"),
                 scc::is_unset_version_date(site.version_date) ? wxString() : date.format_timestamp(true).to_wx_string());
  // The URL keeps them percent-encoded; the tool gets the real text.
  scc::set_macro(macros, wxS("username"), VqUri::unescape(QelDescStr(uri.GetUser())).to_wx_string());
  scc::set_macro(macros, wxS("password"),
                 display ? wxString(wxS("******")) : VqUri::unescape(QelDescStr(uri.GetPassword())).to_wx_string());
  scc::set_macro(macros, wxS("port"), uri.GetPort());
  // Switches are "yes" or empty because presence tests distinguish only empty from non-empty text;
  // a "no" would count as present.
  scc::set_macro(macros, wxS("encrypt"), site.encrypt ? wxS("yes") : wxS(""));
  scc::set_macro(macros, wxS("compress"), site.compress ? wxS("yes") : wxS(""));
  // The patterns narrow recursion only when the restriction is on and the pattern list is not
  // empty. They are matched against the last step alone: for "/a/src" the name tested is "src".
  bool recursive = site.try_recursive;
  if (recursive && site.restrict_recursive && !site.recursive_only_for.empty()) {
    QelNamePatternSet patterns(3, true);
    patterns.add_patterns(QelDescStr(site.recursive_only_for), true);
    try {
      recursive = patterns.matches_file_name(QelDescStr(last_step(request.path)));
    } catch (const QelError&) {  // a pattern that does not compile matches nothing
      recursive = false;
    }
  }
  scc::set_macro(macros, wxS("recursive"), recursive ? wxS("yes") : wxS(""));
  scc::set_macro(macros, wxS("revision"), site.revision);

  const SToolBehaviour* behaviour = find_behaviour(site.tool_id);
  if (behaviour) {
    for (const SFlag& flag : behaviour->flags) {
      bool applied = false;
      const int32_t code = evaluate_flag(macros, utf8(flag.key), flag.construction, applied, templates);
      if (code >= QEL_ERR_FIRST) return code;
    }
  }

  const SPathConstruction* construction = nullptr;
  if (behaviour) {
    const auto found = behaviour->path_constructions.find(utf8(uri.GetScheme()));
    if (found != behaviour->path_constructions.end()) construction = &found->second;
  }
  // Without a path construction the URL's own scheme and path are used.
  const SUrlBuilding building = construction ? construction->command_path : SUrlBuilding();
  // The encrypted scheme is taken only when the site asks for encryption and the tool defines one;
  // otherwise the plain scheme is used, even for an encrypting site. If that is empty too,
  // "commandscheme" falls back to the URL's own scheme.
  const wxString chosen =
      site.encrypt && !building.encrypted_scheme.empty() ? building.encrypted_scheme : building.scheme;
  scc::set_macro(macros, wxS("commandscheme"), chosen.empty() ? uri.GetScheme() : chosen);
  std::string command_path = utf8(request.path);
  if (!building.path_format.empty()) {
    const int32_t code = scc::expand_template(macros, utf8(building.path_format), command_path);
    if (code >= QEL_ERR_FIRST) return code;
  }
  if (building.build_as_url) {
    // Works on a copy, so the site's URL stays unchanged. The old path, query and fragment are
    // cleared before the escaped command path is set, so nothing of them is carried into the
    // result.
    VqUri copy = uri;
    if (!building.use_user_info) copy.clear_user_info();
    if (!chosen.empty()) copy.set_scheme(chosen);
    copy.clear_path_query_fragment();
    const QelDescStr escaped = qel_url_escape(QelDescStr(wxString::FromUTF8(command_path)), true, true, false);
    copy.set_path(escaped.to_wx_string());
    scc::set_macro(macros, wxS("commandurl"), copy.BuildURI());
  } else {
    scc::set_macro_utf8(macros, "commandurl", command_path);
  }
  return 0;
}

// Builds every macro twice, once for execution and once for display, and keeps the two sets in
// step for each command. Processes are appended in the order of the tool's commands; after an
// error, those already appended remain in the list.
int32_t QxFSCliSccRegExParser::get_command_lines(SActionInfo& request, scc::ProcessList& processes,
                                                 const ToolList* active) const {
  if (!request.site) return fail(QEL_ERR_INCONSISTENT, wxS("source-control request without a site"));
  const wxString& tool_id = request.site->tool_id;
  // A null list means that every tool is active, while an empty list lets none through.
  if (active) {
    bool found = false;
    for (const wxString& tool : *active) found = found || tool == tool_id;
    if (!found) return fail(QEL_ERR_FAILED, wxS("tool inactive or no path defined"));
  }
  scc::MacroDictionary execution;
  scc::MacroDictionary shown;
  scc::MacroDictionary templates;
  int32_t code = build_macros(request, execution, false, &templates);
  if (code >= QEL_ERR_FIRST) return code;
  scc::MacroDictionary shown_templates;
  code = build_macros(request, shown, true, &shown_templates);
  if (code >= QEL_ERR_FIRST) return code;

  const SToolBehaviour* behaviour = find_behaviour(tool_id);
  // With no behaviour this is a default-made iterator that must not be compared; the test below
  // checks the behaviour first and so never reaches the comparison.
  const auto command = behaviour ? behaviour->commands.find(utf8(request.get_command_name())) :
                                   std::map<std::string, SCommandBehaviour>::const_iterator();
  if (!behaviour || command == behaviour->commands.end()) return fail(QEL_ERR_FAILED, wxS("unknown command"));
  const SCommandBehaviour& commands = command->second;

  std::vector<wxString> environment;
  const bool patched = behaviour->environment.reset || !behaviour->environment.patched_variables.empty();
  if (patched) {
    for (const wxString& variable : behaviour->environment.patched_variables) {
      // Splits at the first "=", so "A=b=c" sets A to "b=c". Only the value is expanded, and an
      // entry without "=" is skipped.
      const int equals = variable.Find('=');
      if (equals == wxNOT_FOUND) continue;
      std::string value;
      code = scc::expand_template(execution, utf8(variable.Mid(static_cast<size_t>(equals) + 1)), value);
      if (code >= QEL_ERR_FIRST) return code;
      environment.push_back(variable.Left(static_cast<size_t>(equals)) + wxS("=") + wxString::FromUTF8(value));
    }
  }
  request.sequence = commands.sequence;

  for (const SCommand& one : commands.commands) {
    std::string specific;
    // Expansion has two stages: the command's own construction becomes the macro "specific", then
    // the tool's command_common, which can name it, is expanded into the arguments. "specific" is
    // set anew for each command, so this must come before expand_arguments.
    code = scc::expand_template(execution, utf8(one.construction), specific);
    if (code >= QEL_ERR_FIRST) return code;
    scc::set_macro_utf8(execution, "specific", specific);
    code = scc::expand_template(shown, utf8(one.construction), specific);
    if (code >= QEL_ERR_FIRST) return code;
    scc::set_macro_utf8(shown, "specific", specific);
    // The unexpanded text goes along with the value, so that expand_arguments can tell options
    // written in the template from text that came in through a macro.
    templates["specific"] = utf8(one.construction);
    shown_templates["specific"] = utf8(one.construction);

    std::vector<std::string> argv;
    std::string message;
    code = scc::expand_arguments(execution, utf8(behaviour->command_common), argv, &message, &templates);
    if (code >= QEL_ERR_FIRST) return code;
    std::vector<std::string> shown_argv;
    code = scc::expand_arguments(shown, utf8(behaviour->command_common), shown_argv, &message, &shown_templates);
    if (code >= QEL_ERR_FIRST) return code;

    scc::ProcessHolderPtr process = scc::make_process_holder();
    if (!process) return fail(QEL_ERR_INCONSISTENT, wxS("no process holder is registered"));
    processes.push_back(process);
    // Only command_line is meant to be run; display_line comes from the masked macros and is the
    // one written to the log.
    process->command_line = join_arguments(argv);
    process->display_line = join_arguments(shown_argv);
    process->command_name = request.get_command_name();
    process->environment_reset = behaviour->environment.reset;
    process->patched_variables = environment;
    process->check_exit_code = one.use_return_code;
    process->expected_exit_code = one.success_return_code;
    process->input_wanted = one.use_stdin;
    process->output_wanted = one.use_stdout;
    if (wxLog::IsLevelEnabled(wxLOG_Debug, wxLOG_COMPONENT)) wxLogGeneric(wxLOG_Debug, "%s", process->display_line);

    if (one.use_stdout && request.fs_command == 4) {
      // The tool writes beside the target; the target is replaced only
      // once the tool has ended well (parse_output).
      request.pending_fetch.drop();
      const wxString target = request.target_path;
      if (target.empty()) return fail(QEL_ERR_INVALID_PARAMETER, wxS("no target path to fetch into"));
      // Puts the hidden file into the target's own folder: "/home/u/a.txt" gives
      // "/home/u/.a.txt.<process id>-1.part" for the first serial, and a bare "a.txt" gives
      // "./.a.txt" with the same ending.
      const int slash = target.Find('/', true);
      const wxString folder = slash == wxNOT_FOUND ? wxString(wxS(".")) : target.Left(static_cast<size_t>(slash));
      const wxString name = slash == wxNOT_FOUND ? target : target.Mid(static_cast<size_t>(slash) + 1);
      // Shared by all requests of this process, so two fetches of the same target get different
      // names; the process id keeps them apart from those of another process. fetch_add returns
      // the old value, hence the + 1.
      static std::atomic<uint32_t> serial{0};
      const wxString hidden = folder + wxS("/.") + name + wxString::Format(wxS(".%ld-%u.part"), wxGetProcessId(),
                                                                            serial.fetch_add(1) + 1);
      code = process->set_output_file(hidden);
      if (code >= QEL_ERR_FIRST) return code;
      // Recorded only after the output file was accepted; from here on the request removes it when
      // dropped or destroyed.
      request.pending_fetch.path = hidden;
    }

    if (!one.need_temp_dir.empty()) {
      std::string folder;
      code = scc::expand_template(execution, utf8(one.need_temp_dir), folder);
      if (code >= QEL_ERR_FIRST) return code;
      if (folder.empty()) return fail(QEL_ERR_NOT_A_DIRECTORY, wxS("need_temp_dir evaluates to empty name"));
      // Must stay ahead of the URL creation, the file removal and the folder creation below, since
      // those act on whatever path the template produced.
      if (!inside_private_temp(folder)) {
        return fail(QEL_ERR_NOT_A_DIRECTORY, wxS("need_temp_dir is outside the private temporary folder: ") +
                                                 wxString::FromUTF8(folder));
      }
      SQxUrlCreation creation;
      creation.flags = QxUrlFlag::kAutoDelete;
      QxUrlPtr url;
      try {
        create_url_from_string(url, QelDescStr(wxString::FromUTF8(folder)), creation);
      } catch (const QelError& error) {
        return error.code() >= QEL_ERR_FIRST ? error.code() : QEL_ERR_FAILED;
      }
      if (!url) return fail(QEL_ERR_NOT_A_DIRECTORY, wxS("need_temp_dir evaluates to empty name"));
      // The request holds the reference, so the auto-deleting URL lives on after this call, while
      // the processes still need the folder.
      request.temp_folder_url = url;
      std::error_code ec;
      const std::filesystem::path local(folder);
      // A plain file of that name would stand in the way of the folder, so it is removed first.
      // symlink_status does not follow links, so a link is not mistaken for the file it points to.
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(local, ec))) {
        std::filesystem::remove(local, ec);
      }
      const QelError made = QelFileSystem::create_directories(QelDescStr(wxString::FromUTF8(folder)), true, true);
      if (made.code() >= QEL_ERR_FIRST) return made.code();
    }
  }
  return 0;
}
