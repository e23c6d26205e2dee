#pragma once
// The tool definitions of the source-control file system: the records one
// XML file of the "scc" folder is read into (which schemes a tool serves,
// how a URL becomes command input, which commands each operation runs,
// how their output is read), their readers and writers, the merging of
// several files into one driver, and the queries by scheme and tool.
//
// Every reader takes (serializer, parent element or null, element name or
// empty for the parent itself, record) and answers 0 or a code: 1116 for a
// missing required element or attribute, 1090 for a malformed signed
// number, boolean or date, 1024 for an unsigned attribute that is not a
// number, 1003 "duplicated key while loading dictionary from xml". Every
// writer takes the same and a text-mode flag. Texts are wxString (UTF-32
// here); dictionary keys are UTF-8 and kept sorted, so the writer lists
// them by key.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <wx/object.h>
#include <wx/string.h>

#include "vfs/scc/scc_site_definition.h"
#include "vfs/scc/scc_process.h"
#include "vfs/scc/scc_templates.h"
#include "vfs/vfs_fs_cache.h"
#include "vfs/vfs_object_model.h"
#include "xml/xml_serializer.h"

// A tool driver. Drivers are found through their class information
// (scc_drivers.h), so every driver class derives from this one.
class IQxFSCliScc : public wxObject {
  wxDECLARE_ABSTRACT_CLASS(IQxFSCliScc);

 public:
  using SSiteDefinition = SccSiteDefinition;

  // One URL scheme a tool serves. Equal when scheme, label and tool_id are.
  struct SSchemeInfo {
    wxString scheme;
    wxString label;
    wxString tool_id;
    wxString handled_as_scheme;
    wxString command_scheme;
    wxString command_encrypted_scheme;
    bool operator==(const SSchemeInfo& o) const {
      return scheme == o.scheme && label == o.label && tool_id == o.tool_id;
    }
  };

  struct SToolInfo {
    wxString tool_id;
    wxString label;
    wxString auto_detection_script;
    uint32_t priority = 1;
    bool operator==(const SToolInfo&) const = default;
  };

  // The active tools of the user's settings; null: every tool.
  using ToolList = std::vector<wxString>;

  struct SDescription {
    std::vector<SSchemeInfo> schemes;
    std::vector<SToolInfo> tools;

    // Among the entries of exactly this scheme (and an active tool), the
    // tool of the strictly highest priority above 0 (the first of equals);
    // empty when none.
    wxString choose_tool_for_scheme(const wxString& scheme, const ToolList* active = nullptr) const;
    // The same for the scheme of the URL's display text.
    wxString choose_tool_for_url(const VqUri& url, const ToolList* active = nullptr) const;
    // An entry of the scheme ignoring case (and an active tool).
    bool has_scheme(const wxString& scheme, const ToolList* active = nullptr) const;
    // An entry of exactly this scheme and tool.
    bool has_scheme_for_tool(const wxString& scheme, const wxString& tool_id) const;
    const SToolInfo* find_tool(const wxString& tool_id) const;
    // Appends the entries of the other that no equal entry here has.
    void merge(const SDescription& other);
  };

  struct SFlagConstruction {
    wxString url_format;
    wxString command_format;
    int32_t presence = 0;
    wxString presence_tested_on;
    std::vector<SFlagConstruction> fallback_on;
    bool operator==(const SFlagConstruction&) const = default;
  };

  struct SFlag {
    wxString key;
    SFlagConstruction construction;
    bool operator==(const SFlag&) const = default;
  };

  // The environment a command starts with: the parent's, or an empty one
  // when reset, then each "NAME=template" variable.
  struct SEnvironmentPatch {
    bool reset = false;
    std::vector<wxString> patched_variables;
    bool operator==(const SEnvironmentPatch&) const = default;
  };

  struct SStreamEncoding {
    // 1: the system's OEM code page, 2: its ANSI code page (both the
    // locale's codeset here); other values: `encoding`.
    int32_t system_encoding = 1;
    uint32_t encoding = 0xFFFF;  // unspecified
    wxString use_utf_if;
    bool operator==(const SStreamEncoding&) const = default;
    // UTF-8 (65001) when use_utf_if expands without error to a non-empty
    // text, else as system_encoding says.
    uint32_t choose_encoding(const scc::MacroDictionary& macros) const;
  };

  struct SCommand {
    wxString construction;
    bool use_stdout = false;
    bool use_stdin = false;
    SStreamEncoding stdin_encoding;
    SStreamEncoding stdout_encoding;
    wxString need_temp_dir;
    wxString temp_file_name;
    bool use_return_code = false;
    int32_t success_return_code = 0;
    wxString accepted_lines;
    wxString specific_lines;
    bool specific_lines_are_folders = true;
    wxString folder_change_lines;
    bool folder_change_rooted = false;
    bool folder_change_database_rooted = false;
    bool ignore_before_folder_change = false;
    bool folder_each_line = false;
    bool folder_side_effect = false;
    bool folders_by_indentation = false;
    uint16_t identation_char = 9;
    int32_t min_indentation_level = 0;
    int32_t decode_names = 0;
    int32_t field_order_name = 1;
    int32_t field_order_date = -1;
    int32_t field_order_size = -1;
    wxString date_format;
    wxString is_dir_matches;
    bool is_dir_success = false;
    bool is_dir_matches_folder = true;
    bool operator==(const SCommand&) const = default;
  };

  // The command that runs before a tool's commands: read and written, not
  // run by this plug-in.
  struct SCommandValidity : SCommand {
    wxString validity_for;
    bool operator==(const SCommandValidity&) const = default;
  };

  struct SCommandBehaviour {
    std::vector<SCommand> commands;
    bool sequence = false;
    uint32_t available_action_fields = 0;  // bit 0: the action takes a comment
    bool operator==(const SCommandBehaviour&) const = default;
  };

  struct SUrlBuilding {
    bool build_as_url = false;
    bool use_user_info = false;
    wxString scheme;
    wxString encrypted_scheme;
    wxString path_format;
    bool operator==(const SUrlBuilding&) const = default;
  };

  struct SDatabaseHandling {
    bool use_database = false;
    bool use_database_type = false;
    bool db_without_lead_path_sep = false;
    int32_t protected_path_steps = 0;
    bool operator==(const SDatabaseHandling&) const = default;
  };

  struct SPathConstruction {
    SUrlBuilding command_path;
    SDatabaseHandling url;
    uint32_t available_fields = 0;
    uint32_t available_scc_actions = 0;
    uint32_t fs_capabilities = 0;
    SSiteDefinition defaults;
    bool operator==(const SPathConstruction&) const = default;
  };

  struct SToolBehaviour {
    std::vector<SFlag> flags;
    wxString command_common;
    SEnvironmentPatch environment;
    SCommandValidity pre_command;
    std::map<std::string, SCommandBehaviour> commands;            // by command key
    std::map<std::string, SPathConstruction> path_constructions;  // by scheme
    bool operator==(const SToolBehaviour&) const = default;
  };

  // The hidden file beside a "get"'s target that receives the tool's
  // output; removed with the request unless it was put in place.
  struct PendingFile {
    wxString path;
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();
    void drop();
  };

  // A request: a file-system command number (0: a source-control action)
  // and an action number (13 in a new request: no action), the site and
  // URL it is about, and what the driver keeps between building its
  // command lines and reading their output.
  struct SActionInfo {
    int32_t fs_command = 0;
    int32_t action = 13;
    const SSiteDefinition* site = nullptr;
    // The URL the request is about: the folder a listing fills in the cache.
    QxUrlPtr url;
    // The repository root on the same site (the base of listings whose
    // folders are named from the root); null: url.
    QxUrlPtr root_url;
    // Its repository path ("/dir/file"; "/" or empty: the root).
    wxString path;
    // Its text ("vqurl"); empty: make_url_text of path and site.
    wxString url_text;
    wxString comment;
    // The local file a "get" writes.
    wxString target_path;
    QxFSCache* cache = nullptr;
    QxUrlPtr temp_folder_url;
    // Set from the command behaviour: its processes run in sequence.
    bool sequence = false;
    // The answer of an "is-dir" (-1 before), of a listing's folder itself.
    int32_t folder_answer = -1;
    PendingFile pending_fetch;

    // fs_command_names[fs_command] when fs_command is not 0, else
    // scc_action_names[action]; empty out of range.
    wxString get_command_name() const;
  };

  ~IQxFSCliScc() override = default;

  // Appends one process per command line of the request (1001 "tool
  // inactive or no path defined", 1001 "unknown command", 1036, template
  // and file errors).
  [[nodiscard]] virtual int32_t get_command_lines(SActionInfo& request, scc::ProcessList& processes,
                                                  const ToolList* active) const = 0;
  // Reads the outputs of the ended processes into the request's cache,
  // target file or folder answer.
  [[nodiscard]] virtual int32_t parse_output(SActionInfo& request, scc::ProcessList& processes) const = 0;
  virtual uint32_t get_available_fields(const wxString& scheme) const = 0;
  virtual uint32_t get_action_fields(const wxString& scheme, int32_t action, const ToolList* active) const = 0;
  virtual uint32_t get_available_scc_actions(const wxString& scheme, const ToolList* active) const = 0;
  virtual uint32_t get_fs_capabilities(const wxString& scheme, const ToolList* active) const = 0;
  virtual bool supports_command(const SActionInfo& request) const = 0;
  virtual int32_t get_protected_path_steps(const wxString& scheme, const ToolList* active) const = 0;
  virtual const SDescription& get_description() const = 0;
  // The site of a URL value: user information kept when the value has
  // none, the tool, the version parameters of its path.
  virtual void set_site_from_url(const VqUri& url, SSiteDefinition& site, const ToolList* active) const = 0;
  // The text of a source-control URL of the path on the site.
  virtual wxString make_url_text(const wxString& path, const SSiteDefinition& site) const = 0;
  // A copy of the `defaults` of the scheme's path construction for the
  // tool chosen for it; a new record when there is none.
  virtual SSiteDefinition get_default_site(const wxString& scheme, const ToolList* active) const = 0;
};

namespace scc {

// The records of one tool-definition file.
struct DefinitionSet {
  IQxFSCliScc::SDescription description;
  std::map<std::string, IQxFSCliScc::SToolBehaviour> behaviours;  // by tool_id
};

// Readers and writers of each record.
[[nodiscard]] int32_t read_record(XmlSerializer& s, XmlSerializer::Node* parent, const QelDescStr& name,
                                  IQxFSCliScc::SSiteDefinition& out);
[[nodiscard]] int32_t write_record(XmlSerializer& s, XmlSerializer::Node* parent, const QelDescStr& name,
                                   const IQxFSCliScc::SSiteDefinition& value, bool as_text);
#define SCC_RECORD_IO(Type)                                                                                    \
  [[nodiscard]] int32_t read_record(XmlSerializer& s, XmlSerializer::Node* parent, const QelDescStr& name,    \
                                    IQxFSCliScc::Type& out);                                                   \
  [[nodiscard]] int32_t write_record(XmlSerializer& s, XmlSerializer::Node* parent, const QelDescStr& name,   \
                                     const IQxFSCliScc::Type& value, bool as_text);
SCC_RECORD_IO(SSchemeInfo)
SCC_RECORD_IO(SToolInfo)
SCC_RECORD_IO(SDescription)
SCC_RECORD_IO(SFlagConstruction)
SCC_RECORD_IO(SFlag)
SCC_RECORD_IO(SEnvironmentPatch)
SCC_RECORD_IO(SStreamEncoding)
SCC_RECORD_IO(SCommand)
SCC_RECORD_IO(SCommandValidity)
SCC_RECORD_IO(SCommandBehaviour)
SCC_RECORD_IO(SUrlBuilding)
SCC_RECORD_IO(SDatabaseHandling)
SCC_RECORD_IO(SPathConstruction)
SCC_RECORD_IO(SToolBehaviour)
#undef SCC_RECORD_IO

// `description` and `behaviours` of the element (the file's "scc").
[[nodiscard]] int32_t read_definitions(XmlSerializer& s, XmlSerializer::Node* element, DefinitionSet& out);
[[nodiscard]] int32_t write_definitions(XmlSerializer& s, XmlSerializer::Node* element, const DefinitionSet& set,
                                        bool as_text);

// Completes every scheme entry with a handled_as_scheme: the path
// construction of that scheme copied over the entry's own (both made when
// absent), with the entry's command schemes put into its command_path.
void apply_derived_schemes(DefinitionSet& set);

// Merges a file's set into a driver's: scheme and tool entries appended
// unless an equal one is there, behaviours of tool ids not yet there added
// (the first file's behaviour stays).
void merge_definitions(DefinitionSet& into, const DefinitionSet& from);
// The same, moving the behaviours it adds out of `from`.
void merge_definitions(DefinitionSet& into, DefinitionSet&& from);

// Whether a text of the behaviour (its templates, patterns, encodings'
// tests, environment patches, flags and their fallbacks) holds the word:
// a macro no text names is never referred to.
bool behaviour_mentions(const IQxFSCliScc::SToolBehaviour& behaviour, const wxString& word);

}  // namespace scc
