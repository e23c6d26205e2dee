// scan_file: builds one of the built-in scanner descriptions of
// tools/scanner_descriptions.h (ini, or c for the C-like lexer) and scans a
// file with it, read byte by byte (ISO-8859-1; UTF-8 text keeps its bytes).
//
//   scan_file [-d ini|c] [-r] [-p] [-n] [-q] [-t EXECUTABLE] FILE
//   scan_file [-d ini|c] -w EXECUTABLE
//
// One line per token as the listener hears it: "T start length id kind"
// (the start is where the lexer stood before the token, so skipped text
// before a token belongs to it; the end of the text is the last token, of
// length 0); -n adds the token's name. -r renames tokens and prints the
// renamer's calls: "M class from to" for a class mark, "R start end" for a
// range. -p finds phrases and prints each as "P", one "S scope start
// length name" per scope occurrence, then "E". -q prints nothing (for
// timing). -w writes the description's executable (its archive, version 1)
// to a file, whole or not at all; -t scans with the executable read from
// one instead of building the description at start. Exit 0, or 2 with a message when the file cannot be read, the
// description does not build, the output cannot be written or the scan
// fails.
#include <wx/init.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "compiler/qel_scanner.h"
#include "compiler/qel_scanner_builder.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_stream_enumerators.h"
#include "tools/scanner_descriptions.h"
#include "tools/token_output.h"

namespace {

using namespace Qel::Compiler;
using namespace Qel::Compiler::GlobalObjectsScanner;

class Printer : public IScannerListener {
 public:
  Printer(token_output::Output& out, const SExecutableDescription& executable, bool names)
      : m_out(out), m_executable(executable), m_names(names) {}
  void begin_phrase(uint8_t) override { m_out.text("P\n"); }
  void end_phrase() override { m_out.text("E\n"); }
  void scope(int32_t scope, uint64_t start, uint64_t length) override {
    if (m_out.quiet()) return;
    m_out.text("S ");
    m_out.number(static_cast<uint64_t>(scope));
    m_out.text(" ");
    m_out.number(start);
    m_out.text(" ");
    m_out.number(length);
    m_out.text(" ");
    m_out.text(name(m_executable.scope_names, scope));
    m_out.text("\n");
  }
  void token(int32_t token, uint64_t start, uint64_t length, int32_t kind) override {
    if (m_out.quiet()) return;
    m_out.text("T ");
    m_out.number(start);
    m_out.text(" ");
    m_out.number(length);
    m_out.text(" ");
    m_out.number(static_cast<uint32_t>(token));
    m_out.text(" ");
    m_out.number(static_cast<uint64_t>(kind));
    if (m_names) {
      m_out.text(" ");
      m_out.text(name(m_executable.token_names, token));
    }
    m_out.text("\n");
  }

 private:
  static std::string name(const std::vector<QelDescStr>& names, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= names.size()) return "?";
    const wxString wide = names[static_cast<size_t>(index)].to_wx_string();
    return std::string(wide.utf8_str());
  }

  token_output::Output& m_out;
  const SExecutableDescription& m_executable;
  bool m_names;
};

int fail(const QelError& e) {
  const QelSavedError saved(e);
  const wxString message = saved.get_message().to_wx_string();
  std::fprintf(stderr, "scan_file: error %d: %s\n", saved.code(), static_cast<const char*>(message.utf8_str()));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer initializer;
  bool names = false, rename = false, phrases = false, quiet = false;
  std::string which = "ini";
  const char* executable_in = nullptr;
  const char* executable_out = nullptr;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1]; ++first) {
    if (!std::strcmp(argv[first], "-d") && first + 1 < argc)
      which = argv[++first];
    else if (!std::strcmp(argv[first], "-t") && first + 1 < argc)
      executable_in = argv[++first];
    else if (!std::strcmp(argv[first], "-w") && first + 1 < argc)
      executable_out = argv[++first];
    else if (!std::strcmp(argv[first], "-n"))
      names = true;
    else if (!std::strcmp(argv[first], "-r"))
      rename = true;
    else if (!std::strcmp(argv[first], "-p"))
      phrases = true;
    else if (!std::strcmp(argv[first], "-q"))
      quiet = true;
    else
      break;
  }
  if ((executable_out ? first != argc || executable_in : first + 1 != argc) || (which != "ini" && which != "c")) {
    std::fprintf(stderr,
                 "usage: scan_file [-d ini|c] [-r] [-p] [-n] [-q] [-t EXECUTABLE] FILE\n"
                 "       scan_file [-d ini|c] -w EXECUTABLE\n");
    return 2;
  }
  token_output::Output out;
  out.m_quiet = quiet;
  try {
    scanner_descriptions::ini::Description ini;
    SScannerDescription description;
    const bool is_ini = which == "ini";
    const int32_t error_token =
        is_ini ? static_cast<int32_t>(scanner_descriptions::ini::error) : static_cast<int32_t>(c_like_lexer::error);
    if (!executable_in) {
      if (is_ini)
        ini = scanner_descriptions::ini::make();
      else
        description = scanner_descriptions::c_like();
    }
    SExecutableDescription executable;
    if (executable_in) {
      std::vector<char> bytes = token_output::read_whole(executable_in);
      QelByteStream stream;
      stream.attach_memory(bytes.data(), bytes.size());
      QelBinaryArchive archive(&stream, false);
      executable.archive(archive);
      if (!archive.is_ok()) throw QelError(QEL_ERR_BAD_FORMAT, u"the executable file is damaged");
    } else {
      QelSavedError built;
      if (build(built, is_ini ? ini.description : description, executable, nullptr, nullptr) >= QEL_ERR_FIRST)
        throw QelError(built);
    }
    if (executable_out) {
      QelByteStream stream;
      QelBinaryArchive archive(&stream, true);
      executable.archive(archive);
      if (!archive.is_ok() || !stream.is_ok()) throw QelError(QEL_ERR_INCONSISTENT, u"executable not written");
      token_output::write_whole(executable_out, stream);
      return 0;
    }
    CQELFile file(QelDescStr(argv[first], -1, QelEncoding::utf8));
    const QelError opened = file.open(QelOpenMode::read | QelOpenMode::open_existing | QelOpenMode::share_read);
    if (opened.code() != 0) throw opened;
    QelTextEnumerator::Ptr text(new QelIODescTextEnumerator(&file, token_output::kBlockUnits));
    Printer printer(out, executable, names);
    token_output::MarkPrinter marks(out);
    Parser configuration = make_configuration(executable, error_token);
    configuration.listener = &printer;
    configuration.renaming_sink = &marks;
    ContinuationHolder holder;
    int32_t result = 0;
    scan(configuration, result, text.get(), (rename ? kScanRename : 0) | (phrases ? kScanPhrases : 0), holder);
  } catch (const QelError& e) {
    out.flush();
    return fail(e);
  } catch (const std::exception& e) {
    out.flush();
    std::fprintf(stderr, "scan_file: %s\n", e.what());
    return 2;
  }
  if (!out.flush()) {
    std::fprintf(stderr, "scan_file: the output cannot be written\n");
    return 2;
  }
  return 0;
}
