#pragma once
// Opening pages and local files in a browser, and the command of the
// default application of a file type.
//
// Commands never go through a shell. A template is split into arguments by
// the Unix rule (blanks separate, quotes group, a backslash escapes, no
// expansion) before its placeholders "$(inputurl)" (the text as given) and
// "$(input)" (the path) are replaced inside their arguments by the raw
// texts; the program starts detached (success once it is spawned). An empty
// template means the desktop's default handler, `xdg-open`.
#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/core/qel_desc_str.h"

class VqUserInterface;
struct SQxBivaneEnvironmentOptions;

// The Unix rule of splitting a command line (platform::split_command_line).
std::vector<std::string> split_unix_command_line(const wxString& command_line);
// Whether an argument vector needs a shell to mean what it says (a pipe, a
// redirection, a list or background operator as an argument of its own, or
// a shell as the program, whose script would read a file name as shell text).
bool arguments_need_shell(const std::vector<std::string>& argv);

// Starts the command line detached after the split above; an argument
// vector that needs a shell is refused. False with the reason in `error`.
[[nodiscard]] bool launch_command_line(const wxString& command_line, std::string& error);

// `xdg-open` with the text, detached; true when it was spawned.
bool launch_default_browser(const QelDescStr& text);

// Where a failed launch goes: the toolkit's window offering the address to
// copy once the GUI registers one, else an error logged through the
// interface (or the toolkit's log) holding the address.
using QxBrowserFailureHook = void (*)(const wxString& message, const wxString& caption, const wxString& address);
void set_browser_failure_hook(QxBrowserFailureHook hook);

// Opens a URL or a local file with the configured template
// ("localbrowser_command" when local, else "htmlbrowser_command"): the
// path is the text without a leading "file://", percent-decoded. True when
// launched; a failure is reported as above ("Could not find or launch a
// default browser").
bool open_in_browser(const SQxBivaneEnvironmentOptions& environment, const QelDescStr& text, bool local,
                     VqUserInterface* ui);

// True for the MIME types "text/html" and "text/xml" (exactly), else for a
// URL whose scheme (before its first "://") is not "file".
bool should_open_in_browser(const QelDescStr& url, const QelDescStr& mime_type);

// The command of the default application of the file (by its MIME type
// when given, else by its extension) for the first of the verbs (";"
// between them) that the file type knows, ignoring case. The command is
// given as arguments quoted for the Unix rule, the file's name put raw in
// place of the "%s" of its argument. 0, or 1111 "No default application
// can open $0 file type" ($0 the MIME type) / "... $0 extension" ($0 the
// extension). The toolkit's log is silenced meanwhile.
[[nodiscard]] int32_t find_default_application_command(const QelDescStr& path, const QelDescStr& verbs,
                                                       const QelDescStr& mime_type, QelDescStr& command);
