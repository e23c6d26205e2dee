#pragma once
// The tool driver that reads its tools from the XML files of the folder
// "scc" beside the program, and the process-wide list of drivers with the
// queries over all of them.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <wx/strconv.h>
#include <wx/string.h>

#include "vfs/scc/scc_definitions.h"

namespace scc {

// The UTF-8 bytes of a text, leaving the string's own conversion buffer
// alone (utf8_string() fills it): the driver's definitions and the site
// definitions it reads are shared by the worker and the callers' threads.
inline std::string utf8_of(const wxString& text) {
  size_t length = 0;
  const wxCharBuffer bytes = wxConvUTF8.cWC2MB(text.wc_str(), text.length(), &length);
  return bytes.data() ? std::string(bytes.data(), length) : std::string();
}
class ListingRecorder;
struct ArrivedListing;
}

class QxFSCliSccRegExParser : public IQxFSCliScc {
  wxDECLARE_DYNAMIC_CLASS(QxFSCliSccRegExParser);

 public:
  // Loads the definitions (load_definitions).
  QxFSCliSccRegExParser();

  const SDescription& get_description() const override { return m_set.description; }
  SSiteDefinition get_default_site(const wxString& scheme, const ToolList* active) const override;

  // Builds the request's processes: with an active-tools list, a site tool
  // not in it fails (1001 "tool inactive or no path defined"); then the
  // execution and display macros, the command behaviour (1001 "unknown
  // command"), the environment patches expanded with the execution macros,
  // and per command its argument vector (scc_templates.h: each macro value
  // stays one literal argument), quoted into one line per process, the
  // display line logged at debug level. A "get" whose output is the
  // fetched file writes into a hidden file beside the target, which
  // parse_output puts in place only after a good status. A need_temp_dir
  // must be inside the private temporary folder (1036 naming it).
  [[nodiscard]] int32_t get_command_lines(SActionInfo& request, scc::ProcessList& processes,
                                          const ToolList* active) const override;
  [[nodiscard]] int32_t parse_output(SActionInfo& request, scc::ProcessList& processes) const override;
  // Runs the processes (as scc::run_processes) and reads their outputs (as
  // parse_output), with the same results; a listing's lines are read while
  // its tool still writes them.
  [[nodiscard]] int32_t run_and_parse(SActionInfo& request, scc::ProcessList& processes) const;
  uint32_t get_available_fields(const wxString& scheme) const override;
  uint32_t get_action_fields(const wxString& scheme, int32_t action, const ToolList* active) const override;
  uint32_t get_available_scc_actions(const wxString& scheme, const ToolList* active) const override;
  uint32_t get_fs_capabilities(const wxString& scheme, const ToolList* active) const override;
  bool supports_command(const SActionInfo& request) const override;
  int32_t get_protected_path_steps(const wxString& scheme, const ToolList* active) const override;
  void set_site_from_url(const VqUri& url, SSiteDefinition& site, const ToolList* active) const override;
  wxString make_url_text(const wxString& path, const SSiteDefinition& site) const override;

  // The path construction of the scheme in the behaviour of the tool chosen
  // for it (null: none).
  const SPathConstruction* find_path_construction(const wxString& scheme, const ToolList* active) const;
  const SToolBehaviour* find_behaviour(const wxString& tool_id) const;
  // The macros of a request, in the documented order; with `display` the
  // password is "******". The code of a failed expansion.
  [[nodiscard]] int32_t build_macros(const SActionInfo& request, scc::MacroDictionary& macros, bool display,
                                     scc::MacroDictionary* templates = nullptr) const;
  // Sets the flag's macro from the construction that applies (presence 2
  // always, 1 when presence_tested_on expands non-empty, 0 when empty),
  // else from the first fallback that does, depth first. True when one did.
  [[nodiscard]] static int32_t evaluate_flag(scc::MacroDictionary& macros, const std::string& key,
                                             const SFlagConstruction& construction, bool& applied,
                                             scc::MacroDictionary* templates = nullptr);
  const scc::DefinitionSet& definitions() const noexcept { return m_set; }

  // Every "*.xml" entry of the definitions folder that is not a folder, in
  // the directory's order: each file that loads is merged, one that fails
  // is skipped. A folder that cannot be read leaves the driver empty.
  void load_definitions();
  // One file into `out` (a fresh set): its read code, or 1090
  // "QxFSCliSccRegExParser::load_parameters" for a file that does not parse
  // (also shown once through the error report, with an empty caption) or
  // whose "scc" element does not read.
  [[nodiscard]] static int32_t load_parameters(const wxString& path, scc::DefinitionSet& out);
  // The same over a text instead of a file (no report).
  [[nodiscard]] static int32_t load_parameters_text(const QelDescStr& text, scc::DefinitionSet& out,
                                                    XmlSerializer* loaded = nullptr);
  static void merge_definitions(scc::DefinitionSet& into, const scc::DefinitionSet& from) {
    scc::merge_definitions(into, from);
  }

 private:
  [[nodiscard]] int32_t fetch(SActionInfo& request, const SCommand& command, scc::ProcessHolder& process) const;
  // The request's command list (null: "unknown command").
  const std::vector<SCommand>* find_commands(const SActionInfo& request) const;
  // The encoding of the command's standard output (the macros' failure).
  [[nodiscard]] int32_t output_encoding(const SActionInfo& request, const SCommand& command,
                                        uint32_t& encoding) const;
  // One command's output read into the cache, target file or folder
  // answer; a listing read while the tool ran comes from what it was read
  // into (null: the captured output is read).
  [[nodiscard]] int32_t parse_one(SActionInfo& request, const SCommand& command, scc::ProcessHolder& process,
                                  scc::ArrivedListing* arrived) const;
  [[nodiscard]] static int32_t load_parameters_file(const wxString& path, scc::DefinitionSet& out);

  scc::DefinitionSet m_set;
  // The tools of the loaded definitions none of whose texts names
  // "temppath": a request of theirs makes no temporary file for it.
  std::set<std::string> m_without_temp_path;
};

namespace scc {

// The cached metadata of a request's URL (a listed folder, an answered
// "is-dir"): the source-control file system registers how its cache is
// updated; unset, only the request's folder_answer says it.
using ItemMetadataSink = std::function<void(const IQxFSCliScc::SActionInfo& request, bool deleted, bool folder,
                                            int64_t size)>;
void set_item_metadata_sink(ItemMetadataSink sink);
void set_item_metadata(IQxFSCliScc::SActionInfo& request, bool deleted, bool folder, int64_t size);

// The tool settings the driver reads: the app_path of a tool ("apppath").
// The plug-in registers its settings; unset, empty.
using ToolPathLookup = std::function<wxString(const wxString& tool_id)>;
void set_tool_path_lookup(ToolPathLookup lookup);
wxString tool_app_path(const wxString& tool_id);

// The folder of definition files: "scc" in the folder of the program, or
// the override (set before the first get_scc_drivers; empty: none).
wxString definitions_folder();
void set_definitions_folder_override(const wxString& folder);

// Shows an error to the user (caption, code, text); the application
// registers it at start. Unset: the error is dropped.
using ErrorReport = std::function<void(const wxString& caption, int32_t code, const wxString& text)>;
void set_error_report(ErrorReport report);

// One instance of every class derived from IQxFSCliScc, made on first use
// and kept for the life of the program.
const std::vector<IQxFSCliScc*>& get_scc_drivers();

IQxFSCliScc* find_driver_for_scheme(const wxString& scheme, const IQxFSCliScc::ToolList* active = nullptr);
IQxFSCliScc* find_driver_for_tool(const wxString& tool_id);
// A label and the entry it stands for.
struct SchemeChoice {
  wxString label;
  const IQxFSCliScc::SSchemeInfo* entry = nullptr;
};
struct ToolChoice {
  wxString label;
  const IQxFSCliScc::SToolInfo* entry = nullptr;
};
std::vector<SchemeChoice> list_all_schemes();
std::vector<SchemeChoice> list_schemes_of_tool(const wxString& tool_id);
std::vector<ToolChoice> list_all_tools();
const IQxFSCliScc::SToolInfo* find_tool_info(const wxString& tool_id);
IQxFSCliScc::SSiteDefinition make_site_definition_for_scheme(const wxString& scheme,
                                                             const IQxFSCliScc::ToolList* active = nullptr);
// The site of a URL text: reset, then, when a driver of an active tool
// (else of any tool) serves the scheme, its uri, the tool chosen for the
// scheme (the one the text names when the scheme has an entry for it) and
// the version parameters and database of its path.
IQxFSCliScc::SSiteDefinition site_definition_for_url_text(const wxString& text,
                                                          const IQxFSCliScc::ToolList* active = nullptr);

}  // namespace scc
