#pragma once
// Macros and start-up scripts. A macro is a script function stored as a
// member of Application.macros; macro files in the "macros" folder of the
// program folder and of both settings folders assign them when they run.
// Of "name.js" and "name.vqit" (the compiled form) the more recently
// modified one is loaded; files load in the natural order of their names
// without extension. Start-up scripts are the command line's --pdl-script,
// --pdl-script-text, --script and --script-text, run with the globals
// initial_document and script_url. The operations themselves are members
// of the application (app/app_application_services.h); this header adds what the
// main window reads of a macro.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "vfs/vfs_object_model.h"

// What the main window needs to show a macro as a command.
struct SVqMacroCommandInfo {
  // The mask of every document type (the type masks of the registry).
  static constexpr uint32_t kAllDocumentTypes = 0xFFFFFFFFu;

  QelDescStr name;
  QelDescStr label;
  QelDescStr toolbar_name;
  QelDescStr shortcut;
  int32_t toolbar_rank = -1;
  QxUrlPtr icon_url;  // none when the macro has no icon_url
  uint32_t document_types = kAllDocumentTypes;

  void clear() { *this = SVqMacroCommandInfo(); }
};

// The labels of the two start-up script texts.
inline constexpr char16_t kPdlScriptTextLabel[] = u"--pdl-script-text command line parameter";
inline constexpr char16_t kScriptTextLabel[] = u"--script-text command line parameter";

// Whether a compile request ("*", or names without extension separated by
// ",") asks for the macro file of that name.
bool qx_compile_requested(const QelDescStr& request, const QelDescStr& name);
