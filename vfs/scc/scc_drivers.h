#pragma once
// The tool driver that reads its tools from the XML files of the folder
// "scc" beside the program, and the process-wide list of drivers with the
// queries over all of them.
#include <cstdint>
#include <functional>
#include <vector>

#include <wx/string.h>

#include "vfs/scc/scc_definitions.h"

class QxFSCliSccRegExParser : public IQxFSCliScc {
  wxDECLARE_DYNAMIC_CLASS(QxFSCliSccRegExParser);

 public:
  // Loads the definitions (load_definitions).
  QxFSCliSccRegExParser();

  const SDescription& get_description() const override { return m_set.description; }
  SSiteDefinition get_default_site(const wxString& scheme, const ToolList* active) const override;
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
  [[nodiscard]] static int32_t load_parameters_file(const wxString& path, scc::DefinitionSet& out);

  scc::DefinitionSet m_set;
};

namespace scc {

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
