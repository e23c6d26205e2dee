#pragma once
// The main program's command line: the table of its 61 entries (switches,
// options and, last, the file parameters), as the toolkit's parser reads
// it, and the silent reading that decides, before the toolkit starts,
// whether the run may need a window at all.
#include <cstddef>

#include <wx/cmdline.h>

// The number of entries, the file parameters included.
inline constexpr size_t kQxCommandLineEntryCount = 61;

// The entries in their order, followed by the toolkit's end marker.
const wxCmdLineEntryDesc* qx_command_line_table();
// Installs the table and "-" as the only switch character (a slash
// introduces nothing).
void qx_install_command_line(wxCmdLineParser& parser);

// Whether the arguments describe a run that can never open a window: a
// quiet run, --version, the usage request, a line the parser refuses, an
// export (-X xml, html or unixpatch; --normal, -c, -u, -C, -U, -S). The
// arguments are read with the same table and nothing is printed.
bool qx_command_line_is_windowless(int argc, char** argv);
// Whether the environment offers a display: DISPLAY or WAYLAND_DISPLAY set
// and not empty.
bool qx_display_available();
