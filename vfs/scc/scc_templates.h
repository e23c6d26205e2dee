#pragma once
// Command templates of the source-control tool definitions: literal text
// with macro references "$(name)" or "$(prefix:commands:name:argument)"
// whose value may pass through a chain of text commands (quoting, path and
// URL conversions, tests). Names and values are UTF-8.
//
// A template that names a command line is never handed to a shell: it
// becomes an argument vector (expand_arguments), where the template's own
// blanks and quotes separate and group arguments and a macro's value is
// always literal text inside the argument it stands in: blanks, quotes,
// ";", "$(...)" in a file name or a revision never split it or run
// anything, and a value that would open an argument with "-" is refused
// unless an end-of-options argument ("--" or "--end-of-options") of the
// template came before it.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/string.h>

namespace scc {

// Macro name to value, both UTF-8; names compare exactly.
using MacroDictionary = std::unordered_map<std::string, std::string>;

// Stores (or replaces) a macro, converting both texts to UTF-8.
void set_macro(MacroDictionary& macros, const wxString& name, const wxString& value);
void set_macro_utf8(MacroDictionary& macros, const std::string& name, const std::string& value);
// The value, or the empty text for a name that is not there.
std::string get_macro(const MacroDictionary& macros, const std::string& name);

// The commands of a reference, by position (0 is the empty text).
enum class TemplateCommand : int32_t {
  kNone = 0, kStrftime, kCmdEscape, kNoLeadSep, kNoTrailSep, kUrlDecode, kUrlEncode, kDirName, kFileName,
  kLocalPathSep, kUrlPathSep, kUrlEncodePath, kEqual, kBeginWith, kEndWith, kLeadSepAsOs, kUnixCmdEscape,
  kUnixShEscape
};
// The command of that name (exact), kNone when none.
TemplateCommand template_command_of(const std::string& name);

// Expands the template into text. 0, or QEL_ERR_FAILED with the thread's
// description "Syntax error near $0 out of $1", "Wrong macro name near $0
// out of $1" or "Unknown command $2 near $0 out of $1" (also put in
// `message` when given), or the code of a failed date parse or conversion.
// `out` is complete only when the code is below 1000.
[[nodiscard]] int32_t expand_template(const MacroDictionary& macros, const std::string& text, std::string& out,
                                      std::string* message = nullptr);

// Expands a command-line template into its arguments (see above). The
// quoting commands ("cmdescape", "unixcmdescape", "unixshescape") leave the
// value as it is here: it is one argument already. The template's literal
// text is split by platform::split_command_line's rule. A word made only
// of empty values, unquoted, gives no argument. Codes as expand_template,
// and QEL_ERR_INVALID_PARAMETER for a value that would be read as an option
// or a literal quote left open.
//
// `templates` holds the macros whose value is itself a template of the
// definitions (a command's construction as "specific", the command format
// of a flag that applies), by name, unexpanded: a reference to one of them
// without commands stands for that template's own text, so its blanks and
// quotes separate arguments and its options ("-r", "--depth 1") stay
// options, while the values it refers to stay literal as everywhere. With
// commands such a reference takes the macro's expanded value from
// `macros`, as usual. Templates that splice one another more than eight
// deep, or into more than a few thousand parts, fail with "Recursive macro
// $2 near $0 out of $1".
[[nodiscard]] int32_t expand_arguments(const MacroDictionary& macros, const std::string& text,
                                       std::vector<std::string>& argv, std::string* message = nullptr,
                                       const MacroDictionary* templates = nullptr);

}  // namespace scc
