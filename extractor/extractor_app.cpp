/*
 * Turns one command line into one document conversion and an exit code. The toolkit's OnInit
 * parses the arguments through OnInitCmdLine and OnCmdLineParsed, which leave their results in
 * members for OnRun to read. OnRun has run_extraction choose an extractor by file name, then turns
 * a failure into a message and exit code 1. The extractors are created when run_extraction first
 * needs them and deleted in CleanUp, ahead of the toolkit's own clean-up. A version request
 * bypasses the conversion altogether.
 */
#include "extractor/extractor_app.h"

#include <execinfo.h>
#include <unistd.h>

#include <clocale>
#include <memory>
#include <new>

#include <wx/crt.h>
#include <wx/utils.h>

#include "extractor/extractor_archive.h"
#include "extractor/extractor_office.h"
#include "extractor/extractor_output.h"
#include "extractor/extractor_rtf.h"
#include "extractor/extractor_word.h"
#include "foundation/concurrency/qel_thread.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_mime.h"

namespace {

// The names --format takes; a name's index is its EOutputFormat.
constexpr const char* kFormatNames[] = {"xml", "text", "html", "binary", "folder"};

// The extractors in dispatch order. Static linking keeps only the classes
// that are named, and the order of class information across files is not
// fixed, so the registry follows this list.
wxClassInfo* const* extractor_classes(size_t* count) {
  static wxClassInfo* const classes[] = {
      wxCLASSINFO(WxArchiveFormatExtractor),
      wxCLASSINFO(RichTextFormatExtractor),
      wxCLASSINFO(OpenOfficeExtractor),
      wxCLASSINFO(MSOfficeXmlExtractor),
      wxCLASSINFO(MSOfficeDocExtractor),
  };
  *count = sizeof classes / sizeof classes[0];
  return classes;
}

// Finds the length and writes with bare system calls, without allocation or stdio, because
// OnFatalException runs it inside a signal handler.
void write_fd(int fd, const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  while (n > 0) {
    const ssize_t w = ::write(fd, text, n);
    // A short write continues with the rest; zero or an error gives up, which also rules out an
    // endless loop.
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

VqExtractorApp::VqExtractorApp() = default;

VqExtractorApp::~VqExtractorApp() { delete_extractors(); }

void VqExtractorApp::OnInitCmdLine(wxCmdLineParser& parser) {
  // The file parameter is optional here so that --version parses alone; OnCmdLineParsed then
  // demands it for a conversion. The wxCMD_LINE_NONE entry ends the table.
  static const wxCmdLineEntryDesc kDescription[] = {
      {wxCMD_LINE_SWITCH, "H", "help", "Display usage info", wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
      {wxCMD_LINE_SWITCH, nullptr, "version", "Display version info", wxCMD_LINE_VAL_NONE, 0},
      {wxCMD_LINE_SWITCH, "q", "quiet", "prevent any message", wxCMD_LINE_VAL_NONE, 0},
      {wxCMD_LINE_SWITCH, "F", "force", "Forces creation of result file, even if already existing",
       wxCMD_LINE_VAL_NONE, 0},
      {wxCMD_LINE_OPTION, "o", "to", "Destination path of the current action", wxCMD_LINE_VAL_STRING, 0},
      {wxCMD_LINE_OPTION, "f", "format", "output format, one of: text, xml", wxCMD_LINE_VAL_STRING, 0},
      {wxCMD_LINE_OPTION, "A", "treat-as",
       "treat input as given filename would (e.g. -A .zip will force ZIP handling)", wxCMD_LINE_VAL_STRING, 0},
      {wxCMD_LINE_PARAM, nullptr, nullptr, "File to convert", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL},
      {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
  };
  // With the dash as the only switch character, an absolute path starting with a slash is read as
  // a parameter.
  parser.SetSwitchChars("-");
  parser.SetDesc(kDescription);
}

bool VqExtractorApp::OnCmdLineParsed(wxCmdLineParser& parser) {
  // Must come before the parameter count is checked, since a version request needs no input file.
  version_requested = parser.Found("version");
  if (version_requested) return true;
  if (parser.GetParamCount() != 1) return false;
  input_path = QelDescStr(parser.GetParam(0));
  wxString value;
  if (parser.Found("to", &value)) output_path = QelDescStr(value);
  if (parser.Found("A", &value)) treat_as = QelDescStr(value);
  force = parser.Found("F");
  quiet = parser.Found("q");
  format = format_text;
  if (parser.Found("f", &value)) {
    bool known = false;
    // The index found becomes the enum value, so "html" at index 2 gives format_html. The
    // comparison is case-sensitive: "XML" is refused.
    for (size_t i = 0; i < sizeof kFormatNames / sizeof kFormatNames[0] && !known; ++i) {
      if (value == kFormatNames[i]) {
        format = static_cast<EOutputFormat>(i);
        known = true;
      }
    }
    if (!known) {
      extractor_print(wxString::Format("invalid format %s\n", value));
      return false;
    }
  }
  return true;
}

bool VqExtractorApp::OnInit() {
  // Sanitizer builds keep the sanitizers' own reports of a crash.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  wxHandleFatalExceptions(true);
#endif
  // The base call parses the command line; false from it ends the program before OnRun.
  if (!wxAppConsole::OnInit()) return false;
  if (version_requested) return true;
  wxSetlocale(LC_ALL, "");
  return true;
}

int VqExtractorApp::OnRun() {
  if (version_requested) {
    extractor_print(
        wxString::Format("%s.%s build %s\n", kExtractorVersionMajor, kExtractorVersionMinor, kExtractorBuild));
    return 0;
  }
  int32_t code;
  // A failure can arrive as a returned code or as a thrown QelError; both end up in code.
  try {
    code = run_extraction();
  } catch (const QelError& error) {
    code = error.code();
  }
  if (!qel_is_error(code)) return 0;
  // Quiet drops the message only; the exit code still tells of the failure.
  if (quiet) return 1;
  const QelSavedError failure{QelError(code)};
  // The description with the code's message, or the code's message alone.
  const bool described = failure.description() && !failure.description()->text.is_empty();
  const QelDescStr message = described ? failure.get_message(true) : QelError::get_code_message(code);
  extractor_print(wxString::Format("%s\n", message.to_wx_string()));
  return 1;
}

// Clearing the list makes a second call harmless: CleanUp and the destructor both come here.
void VqExtractorApp::delete_extractors() {
  for (Extractor* extractor : extractors) delete extractor;
  extractors.clear();
}

void VqExtractorApp::CleanUp() {
  delete_extractors();
  wxAppConsole::CleanUp();
  qel_thread_cleanup();
}

// A fatal signal: one line and the stack, written with calls that are safe
// in a signal handler; the toolkit's handler then ends the process.
void VqExtractorApp::OnFatalException() {
  write_fd(STDERR_FILENO, "cligraspel: fatal signal, backtrace follows\n");
  // The frames go in a fixed array and straight to the descriptor, as backtrace_symbols would
  // allocate memory; a stack deeper than 64 frames is cut.
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

void VqExtractorApp::register_extractors() {
  if (extractors.count() > 0) return;
  size_t count = 0;
  wxClassInfo* const* classes = extractor_classes(&count);
  for (size_t i = 0; i < count; ++i) {
    // Holds the object until the list has it, so a throwing push_back leaks nothing and an object
    // of another class is freed by the continue.
    std::unique_ptr<wxObject> object(classes[i]->CreateObject());
    if (!object) throw std::bad_alloc();
    if (!object->IsKindOf(wxCLASSINFO(Extractor))) continue;
    extractors.push_back(static_cast<Extractor*>(object.get()));
    (void)object.release();  // the registry owns it now
  }
}

int32_t VqExtractorApp::run_extraction() {
  register_extractors();
  // The --treat-as name only selects the extractor: with -A .zip and input data.bin, the archive
  // extractor is chosen and then opens data.bin.
  const CQELFileName name = !treat_as.is_empty() ? CQELFileName(treat_as)
                                                 : qel_parse_conflict_file_name(CQELFileName(input_path));
  for (Extractor* extractor : extractors) {
    // The first match wins, so the list order decides when several extractors accept a name.
    if (extractor->can_handle(name))
      return extractor->extract(CQELFileName(input_path), CQELFileName(output_path), force, format);
  }
  // The translated text serves as the format string, so a translation must keep its single %s.
  const wxString pattern = qel_translate(u"%s not in a recognized format").to_wx_string();
  return QelError(QEL_ERR_NOT_SUPPORTED, QelDescStr(wxString::Format(pattern, input_path.to_wx_string()))).code();
}
