#pragma once
// The main program's command line: the table of its 61 entries (switches,
// options and, last, the file parameters), as the toolkit's parser reads
// it, and the one reading of a run's arguments (qx_parse_command_line)
// into its request (app/app_batch_request.h), from which the program
// decides, before the toolkit starts, whether the run may need a window at
// all, and which the application then applies.
#include <cstddef>
#include <memory>

#include <wx/cmdline.h>
#include <wx/string.h>

#include "app/app_batch_request.h"

// The number of entries, the file parameters included.
inline constexpr size_t kQxCommandLineEntryCount = 61;

// The entries in their order, followed by the toolkit's end marker.
const wxCmdLineEntryDesc* qx_command_line_table();
// Installs the table and "-" as the only switch character (a slash
// introduces nothing).
void qx_install_command_line(wxCmdLineParser& parser);

// The arguments of one run read with the table, silently: the parser's
// answer (0 read, -1 the usage asked for, else refused), what it said of a
// refusal (to be shown once the toolkit runs), the parser itself for the
// usage text, and, for a line it read, the request.
struct SQxParsedCommandLine {
  std::unique_ptr<wxCmdLineParser> parser;
  int status = 0;
  wxString messages;
  SQxBatchRequest request;

  // A refused line and the usage request open no window either.
  bool is_windowless() const noexcept { return status != 0 || request.is_windowless(); }
};
SQxParsedCommandLine qx_parse_command_line(int argc, char** argv);
// The same over a parser given the arguments (the table is installed here).
SQxParsedCommandLine qx_parse_command_line(std::unique_ptr<wxCmdLineParser> parser);

// The request of a line the parser read: every entry of the table once.
SQxBatchRequest qx_read_command_line(const wxCmdLineParser& parser);

// Whether the arguments describe a run that can never open a window: a
// quiet run, --version, the usage request, a line the parser refuses, an
// export (-X xml, html or unixpatch; --normal, -c, -u, -C, -U, -S). The
// arguments are read with the same table and nothing is printed.
bool qx_command_line_is_windowless(int argc, char** argv);
// Whether the environment offers a display: DISPLAY or WAYLAND_DISPLAY set
// and not empty.
bool qx_display_available();
