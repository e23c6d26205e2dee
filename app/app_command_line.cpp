/*
 * Reads a run's arguments into a request without printing anything, and tells from that request
 * and the environment whether a window is needed or possible. One static table drives both halves:
 * the toolkit's parser reads the arguments with it, then small readers fetch the values by the
 * same names, so an entry renamed in the table has to be renamed in the reading too. The order is
 * install, parse, read, and values are fetched only from a line the parser accepted. Conflicts
 * between options are not settled here; the request just holds what was given.
 */
#include "app/app_command_line.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include <wx/msgout.h>

namespace {

// The toolkit's description strings are 8-bit texts; the usage text shows
// them translated.
const wxCmdLineEntryDesc kTable[kQxCommandLineEntryCount + 1] = {
    {wxCMD_LINE_SWITCH, "H", "help", "Display usage info", wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_SWITCH, nullptr, "version", "Display version info", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "q", "quiet",
     "Silent, for merges only, if a conflict is detected, returns exit code 1, if merged OK, exit code 0, other codes "
     "are errors",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, nullptr, "sip",
     "Silent if possible, for merges, show interface only if a conflict is detected, if merged OK, exit code 0, other "
     "codes are errors",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "l", "lockedui", "Locks user interface for what is asked, only quit or save is available",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, nullptr, "watch-merge",
     "Enforce result code to be computed from the merge result, even if in simple GUI, if merged OK, exit code 0, "
     "other codes are errors",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "F", "force", "Forces creation of result file in quiet mode/sip mode, even if already existing",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "R", "recursive", "When negated, excludes all sub-folders", wxCMD_LINE_VAL_NONE,
     wxCMD_LINE_SWITCH_NEGATABLE},
    {wxCMD_LINE_SWITCH, "Z", "sleep", "sleep a bit before starting (may help debugging)", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, nullptr, "default",
     "Takes options from default options set. If no options set is selected (--default, --factory, --options-set or "
     "--doc-settings), default options set will be used.",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, nullptr, "factory",
     "Takes options from factory settings, else default options set is used for command line comparison.",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, nullptr, "options-set",
     "Takes options from named options set, else default options set is used for command line comparison.",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, "L", "language",
     "User interface language, one from: en, fr, es, de or it. When not set, uses the language from the user settings.",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, nullptr, "no-macros", "Prevents Zephlor from loading macros/*.js files at startup",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, nullptr, "open-conflict",
     "Interpret single parameter as a conflict file, opening a merge document if possible", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, nullptr, "mode",
     "Start mode, one from: edit, view, diff2, diff3, merge2 or merge3. Note that edit and view modes are not allowed "
     "in pure command line application.",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "doc-type", "Type of view to use, one of: texts,images,binaries,folders",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "script", "Execute given script file (after loading and exporting document if any)",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "script-text",
     "Specifies a script text to evaluate (after --script was loaded and executed, if any)", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "pdl-script", "Execute given script file (just before loading document if any)",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "pdl-script-text",
     "Specifies a script text to evaluate (just after --pdl-script was loaded and executed, if any)",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "compile-macros",
     "Compiles the macro files specified (name only, separated by comas, a single star compiles all macro files)",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "encoding0", "Base file should use this as the preferred encoding",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "encoding1", "Source file should use this as the preferred encoding",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "encoding2", "Target file should use this as the preferred encoding",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "threads",
     "Number of threads to use for comparison (default is number of processors plus one)", wxCMD_LINE_VAL_NUMBER, 0},
    {wxCMD_LINE_OPTION, nullptr, "title0", "Base file should use this title", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "title1", "Source file should use this title", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "title2", "Target file should use this title", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, "o", "to", "Destination path of the current action", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, "O", "export-to", "Destination path for the export", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "to-encoding", "Encoding for the result file", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "to-title", "Title for the result file", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "stdout-encoding", "Encoding to use when text is generated to stdout",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, nullptr, "reorder",
     "Reorders all sources, using most ancient as ancestor if any then most recent as left (currently ignored)",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, nullptr, "reorder2",
     "Reorders all sources but ancestors, using most recent as left (currently ignored)", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, nullptr, "flags0",
     "Comma separated list of additional flags for ancestor from: read_only, no_mru, output", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "flags1",
     "Comma separated list of additional flags for left from: read_only, no_mru, output", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "flags2",
     "Comma separated list of additional flags for right from: read_only, no_mru, output", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "to-flags", "Comma separated list of additional flags for result from: no_mru",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "log-to", "Destination path for logs (in addition to standard error or log window)",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, "Y", "yes", "Answers 'yes' to specified settings (comma separated list)", wxCMD_LINE_VAL_STRING,
     0},
    {wxCMD_LINE_OPTION, "N", "no", "Answers 'no' to specified settings (comma separated list)", wxCMD_LINE_VAL_STRING,
     0},
    {wxCMD_LINE_SWITCH, "w", "ignore-all-space", "Ignore all white spaces", wxCMD_LINE_VAL_NONE,
     wxCMD_LINE_SWITCH_NEGATABLE},
    {wxCMD_LINE_SWITCH, "i", "ignore-case", "Ignore case", wxCMD_LINE_VAL_NONE, wxCMD_LINE_SWITCH_NEGATABLE},
    {wxCMD_LINE_SWITCH, nullptr, "ignore-eol", "Ignore end of line marker", wxCMD_LINE_VAL_NONE,
     wxCMD_LINE_SWITCH_NEGATABLE},
    {wxCMD_LINE_OPTION, "X", "export", "Export format, one from: none, unixpatch, html or xml", wxCMD_LINE_VAL_STRING,
     0},
    {wxCMD_LINE_SWITCH, nullptr, "normal", "Normal diff, without context", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "c", nullptr, "Context diff with 3 lines of context", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "u", nullptr, "Unified diff with 3 lines of context", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, "C", "context", "Context diff, with specified number of context lines", wxCMD_LINE_VAL_NUMBER,
     0},
    {wxCMD_LINE_OPTION, "U", "unified", "Unified diff, with specified number of unified context lines",
     wxCMD_LINE_VAL_NUMBER, 0},
    {wxCMD_LINE_OPTION, nullptr, "scope",
     "Scope of the report, one from: all or bookmarks. Used in folder comparison reports only.", wxCMD_LINE_VAL_STRING,
     0},
    {wxCMD_LINE_OPTION, "T", "report-title", "Title of the report.", wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, "x", "sub-export",
     "Export format for sub-reports, one from: unixpatch, html or xml. Used in folder comparison only.",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, "E", "embed",
     "Embed sub-reports, currently exclusive with -x and forces sub-reports to the same format as top reports. Used in "
     "folder comparison only.",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, "S", "xsl", "When using post-processed XML output, specifies the XSL stylesheet to use",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "doc-settings",
     "Document settings template (.zpht), used to specify comparison, sources, export options", wxCMD_LINE_VAL_STRING,
     0},
    {wxCMD_LINE_OPTION, nullptr, "app-settings-file", "Application settings file to use instead of default location",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, nullptr, "app-settings-file-read-only",
     "Do not save application settings file when closing the application.", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_PARAM, nullptr, nullptr,
     "File(s)/Directory(ies) concerned by operation, for 3 way merges, first is common ancestor, then source, then "
     "target",
     wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

// A message output that keeps what it is given: the silent reading prints
// neither errors nor usage, and the refusals are shown later, once.
class KeepingMessageOutput final : public wxMessageOutput {
 public:
  wxString kept;

 protected:
  // Appends rather than replaces, so that text handed over in several calls stays together and in
  // order.
  void Output(const wxString& text) override { kept += text; }
};

// Whether the text is set and not empty.
bool set_and_not_empty(const char* name) {
  // A variable that is set but empty, as in DISPLAY=, counts the same as one that is not set. The
  // pointer belongs to the environment and is not kept.
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The name may be the short or the long one, but it must belong to a text option of the table, as
// the toolkit asserts on an unknown name or another value type. No value means that the option was
// not given.
SQxBatchRequest::Text text_of(const wxCmdLineParser& parser, const char* name) {
  wxString value;
  if (!parser.Found(name, &value)) return std::nullopt;
  return QelDescStr(value);
}

// Keeps a given zero apart from an absent option: -U 0 yields 0, a line without -U yields no
// value. is_windowless depends on that difference.
std::optional<long> number_of(const wxCmdLineParser& parser, const char* name) {
  long value = 0;
  if (!parser.Found(name, &value)) return std::nullopt;
  return value;
}

// Meant for the switches the table marks as negatable. Found would be true for both -w and -w-, so
// the three-way FoundSwitch is used: -w gives on, -w- gives off, and a line without either gives
// absent.
QxSwitchState state_of(const wxCmdLineParser& parser, const char* name) {
  switch (parser.FoundSwitch(name)) {
    case wxCMD_SWITCH_ON: return QxSwitchState::on;
    case wxCMD_SWITCH_OFF: return QxSwitchState::off;
    default: return QxSwitchState::absent;
  }
}

}  // namespace

const wxCmdLineEntryDesc* qx_command_line_table() { return kTable; }

void qx_install_command_line(wxCmdLineParser& parser) {
  // SetDesc reads entries until it meets wxCMD_LINE_NONE, so the end marker has to stay last in
  // the table.
  parser.SetDesc(kTable);
  parser.SetSwitchChars(wxS("-"));
}

// One sign is enough. The line counts and the stylesheet are tested for being given, not for their
// value, so -C 0 still counts. --sip is left out because such a run may show the interface when it
// meets a conflict.
bool SQxBatchRequest::is_windowless() const noexcept {
  // The presence test comes first because an absent format must not be dereferenced. -X html makes
  // this true, as does a format nobody knows; -X none or no -X leaves it false and the other terms
  // decide.
  const bool exports = export_format && export_format->compare(QEL_STR(u"none")) != 0;
  return quiet || version || exports || normal_patch || context_patch || unified_patch || context_lines ||
         unified_lines || stylesheet;
}

// Expects a parser whose Parse returned 0. Texts are taken as typed: a mode or an export format
// outside the listed ones is not refused here, so whoever applies the request has to check it.
SQxBatchRequest qx_read_command_line(const wxCmdLineParser& parser) {
  SQxBatchRequest request;
  request.version = parser.Found("version");
  request.language = text_of(parser, "L");
  request.sleep = parser.Found("Z");
  request.quiet = parser.Found("q");
  request.sip = parser.Found("sip");
  request.locked_ui = parser.Found("l");
  request.watch_merge = parser.Found("watch-merge");

  request.settings_file = text_of(parser, "app-settings-file");
  request.settings_read_only = parser.Found("app-settings-file-read-only");
  request.log_to = text_of(parser, "log-to");
  request.yes = text_of(parser, "Y");
  request.no = text_of(parser, "N");

  request.stdout_encoding = text_of(parser, "stdout-encoding");
  request.script = text_of(parser, "script");
  // An absent text and an empty one both become an empty string here, unlike script above, where
  // no value means not given.
  request.script_text = text_of(parser, "script-text").value_or(QelDescStr());
  request.pdl_script = text_of(parser, "pdl-script");
  request.pdl_script_text = text_of(parser, "pdl-script-text").value_or(QelDescStr());
  request.compile_macros = text_of(parser, "compile-macros");
  request.no_macros = parser.Found("no-macros");

  // These four may all be set at once; no precedence is applied while reading.
  request.factory = parser.Found("factory");
  request.use_default = parser.Found("default");
  request.options_set = text_of(parser, "options-set");
  request.doc_settings = text_of(parser, "doc-settings");

  request.open_conflict = parser.Found("open-conflict");
  request.mode = text_of(parser, "mode");
  request.document_type = text_of(parser, "doc-type");
  // Positions carry meaning: for a three-way merge the ancestor comes first, then source and
  // target. The typed order is kept, and without parameters the list stays empty.
  for (size_t i = 0; i < parser.GetParamCount(); ++i) request.files.emplace_back(parser.GetParam(i));
  // As the switches number the sources: base, source, target, result.
  static const char* const kTitles[4] = {"title0", "title1", "title2", "to-title"};
  // Has to keep the same order as the titles above and the flags below, because one index serves
  // all three arrays.
  static const char* const kEncodings[4] = {"encoding0", "encoding1", "encoding2", "to-encoding"};
  static const char* const kFlags[4] = {"flags0", "flags1", "flags2", "to-flags"};
  // With --title1 Old --to-title New, titles[1] and titles[3] are set while titles[0] and
  // titles[2] have no value.
  for (int i = 0; i < 4; ++i) {
    request.titles[i] = text_of(parser, kTitles[i]);
    request.encodings[i] = text_of(parser, kEncodings[i]);
    request.flags[i] = text_of(parser, kFlags[i]);
  }
  // Short names are matched by exact case: -o is the destination of the action, -O that of the
  // export. Mixing up the letters would still compile and run, but would swap the two paths.
  request.output = text_of(parser, "o");
  request.export_to = text_of(parser, "O");

  // Three states let whoever applies the request tell a switch turned off on the line, as with
  // -i-, from one that was left out.
  request.ignore_case = state_of(parser, "i");
  request.ignore_eol = state_of(parser, "ignore-eol");
  request.ignore_all_space = state_of(parser, "w");
  request.recursive = state_of(parser, "R");

  request.export_format = text_of(parser, "X");
  // Each spelling has its own field: -c sets context_patch and leaves context_lines without a
  // value, -C 5 does the reverse. The same holds for -u and -U.
  request.normal_patch = parser.Found("normal");
  request.context_patch = parser.Found("c");
  request.unified_patch = parser.Found("u");
  request.context_lines = number_of(parser, "C");
  request.unified_lines = number_of(parser, "U");
  request.embed = parser.Found("E");
  request.sub_export = text_of(parser, "x");
  request.scope = text_of(parser, "scope");
  request.report_title = text_of(parser, "T");
  request.stylesheet = text_of(parser, "S");
  return request;
}

// Takes over the parser, which must not be null, and hands it back in the result. The messages are
// caught by swapping the toolkit's process-wide message output during the parse, so text printed
// through it from elsewhere in that time would end up in messages as well.
SQxParsedCommandLine qx_parse_command_line(std::unique_ptr<wxCmdLineParser> parser) {
  SQxParsedCommandLine line;
  KeepingMessageOutput keeping;
  wxMessageOutput* const previous = wxMessageOutput::Set(&keeping);
  qx_install_command_line(*parser);
  // False keeps the usage text out of what is caught, so a refusal leaves just its error and a
  // help request leaves nothing but the status -1.
  line.status = parser->Parse(false);
  // Has to happen before the return: keeping lives in this call, and the toolkit would otherwise
  // hold a pointer to a dead object.
  wxMessageOutput::Set(previous);
  line.messages = keeping.kept;
  // For a refused line or a help request the request keeps its default values, so check the status
  // before using it.
  if (line.status == 0) line.request = qx_read_command_line(*parser);
  // Comes last because the reading above still needs the parser.
  line.parser = std::move(parser);
  return line;
}

SQxParsedCommandLine qx_parse_command_line(int argc, char** argv) {
  return qx_parse_command_line(std::make_unique<wxCmdLineParser>(argc, argv));
}

// The parsed line is dropped after the answer. For -q a b the status is 0 and quiet is set, giving
// true; a b alone sets none of the signs, giving false; --help ends with status -1, giving true.
bool qx_command_line_is_windowless(int argc, char** argv) { return qx_parse_command_line(argc, argv).is_windowless(); }

// Either variable will do, as X11 and Wayland each have their own. No connection is tried, so true
// does not prove that a window can be opened.
bool qx_display_available() { return set_and_not_empty("DISPLAY") || set_and_not_empty("WAYLAND_DISPLAY"); }
