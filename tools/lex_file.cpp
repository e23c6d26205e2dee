// lex_file: runs the built-in C-like multi-state lexer (tools/c_like_lexer.h)
// over a file read as ISO-8859-1 and prints its tokens.
//
//   lex_file [-n] [-m] [-q] [-t TABLES] FILE
//   lex_file -w TABLES
//
// One line per token (the end of the text gives none): its start, its length, its id and its kind (0
// matched, 1 error, 2 failed match), both in code units; -n adds the token's
// name. With -m the token renamer runs too and its calls are printed as
// they come: "M class from to" for a class mark (the text it covers), "R
// start end" for a reported range. -q prints nothing (for timing): with -m
// the renamer still runs. -w writes the lexer's tables (lexer states,
// actions and renaming tables, in the archive form of tools/c_like_lexer.h)
// to a file, whole or not at all, and -t loads them from one instead of
// generating the DFAs at start, as a program reads compiled descriptions.
// Exit 0, or 2 with a message when a file cannot be read or written, a
// tables file is damaged, the output cannot be written or the lexer fails.
#include <wx/init.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <string_view>

#include "compiler/qel_lexer.h"
#include "compiler/qel_renamer.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_stream_enumerators.h"
#include "tools/c_like_lexer.h"
#include "tools/token_output.h"

namespace {

using namespace Qel::Compiler;
using token_output::kBlockUnits;
using token_output::MarkPrinter;
using token_output::Output;

// The lexer's token events, handed to the renamer.
class RenamerHook : public LexicalAnalysis::MultiStateParser::Dump {
 public:
  explicit RenamerHook(GlobalObjectsScanner::UserInterfaceRenamer& renamer) : m_renamer(renamer) {}
  void token_recognized(uint64_t end, int32_t state, int32_t dfa_state, int32_t value) override {
    m_renamer.on_token_recognized(end, state, dfa_state, value);
  }
  bool wants(int32_t kind) override { return kind == 1; }

 private:
  GlobalObjectsScanner::UserInterfaceRenamer& m_renamer;
};

// The tables of a file that -w wrote.
c_like_lexer::Tables read_tables(const char* path) {
  std::vector<char> bytes = token_output::read_whole(path);
  QelByteStream stream;
  stream.attach_memory(bytes.data(), bytes.size());
  QelBinaryArchive archive(&stream, false);
  c_like_lexer::Tables tables;
  if (!tables.transfer(archive, bytes.size()) || tables.states.empty())
    throw QelError(QEL_ERR_BAD_FORMAT, u"the tables file is damaged");
  return tables;
}

// Writes the tables to path through a file beside it, renamed over path
// once whole.
void write_tables(const char* path, c_like_lexer::Tables tables) {
  QelByteStream stream;
  QelBinaryArchive archive(&stream, true);
  if (!tables.transfer(archive, 0) || !stream.is_ok()) throw QelError(QEL_ERR_INCONSISTENT, u"tables not written");
  token_output::write_whole(path, stream);
}

int fail(const QelError& e) {
  const QelSavedError saved(e);
  std::fprintf(stderr, "lex_file: error %d: %s\n", saved.code(),
               static_cast<const char*>(saved.get_message().to_wx_string().utf8_str()));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer initializer;
  bool names = false, marks = false, quiet = false;
  const char* tables_in = nullptr;
  const char* tables_out = nullptr;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1]; ++first) {
    if (!std::strcmp(argv[first], "-t") && first + 1 < argc)
      tables_in = argv[++first];
    else if (!std::strcmp(argv[first], "-w") && first + 1 < argc)
      tables_out = argv[++first];
    else if (!std::strcmp(argv[first], "-n"))
      names = true;
    else if (!std::strcmp(argv[first], "-m"))
      marks = true;
    else if (!std::strcmp(argv[first], "-q"))
      quiet = true;
    else
      break;
  }
  if (tables_out ? first != argc || tables_in : first + 1 != argc) {
    std::fprintf(stderr, "usage: lex_file [-n] [-m] [-q] [-t TABLES] FILE\n       lex_file -w TABLES\n");
    return 2;
  }
  Output out;
  out.m_quiet = quiet;
  try {
    if (tables_out) {
      write_tables(tables_out, c_like_lexer::build());
      return 0;
    }
    const c_like_lexer::Tables tables = tables_in ? read_tables(tables_in) : c_like_lexer::build();
    CQELFile file(QelDescStr(argv[first], -1, QelEncoding::utf8));
    const QelError opened = file.open(QelOpenMode::read | QelOpenMode::open_existing | QelOpenMode::share_read);
    if (opened.code() != 0) throw opened;
    QelTextEnumerator::Ptr text(new QelIODescTextEnumerator(&file, kBlockUnits));
    LexicalAnalysis::MultiStateParser lexer;
    LexicalAnalysis::SLexerConfiguration configuration;
    configuration.error_token = c_like_lexer::error;
    lexer.open(configuration, tables.view(), text.get());
    MarkPrinter printer(out);
    GlobalObjectsScanner::UserInterfaceRenamer renamer(tables.renaming_view(), text.get(), &printer);
    renamer.set_lexer(&lexer);
    RenamerHook hook(renamer);
    if (marks) lexer.set_dump(&hook);
    for (;;) {
      int32_t token = 0, kind = 0;
      if (!lexer.next_token(token, kind)) break;
      const uint64_t start = lexer.token_start();
      if (marks) renamer.handle_token(token);
      if (token == c_like_lexer::end_of_text && kind == 0 && lexer.position() == start &&
          start >= lexer.text_length())
        continue;
      out.number(start);
      out.text(" ");
      out.number(lexer.position() - start);
      out.text(" ");
      out.number(static_cast<uint64_t>(token));
      out.text(" ");
      out.number(static_cast<uint64_t>(kind));
      if (names) {
        out.text(" ");
        out.text(c_like_lexer::token_name(token));
      }
      out.text("\n");
    }
  } catch (const QelError& e) {
    out.flush();
    return fail(e);
  } catch (const std::exception& e) {
    out.flush();
    std::fprintf(stderr, "lex_file: %s\n", e.what());
    return 2;
  }
  if (!out.flush()) {
    std::fprintf(stderr, "lex_file: the output cannot be written\n");
    return 2;
  }
  return 0;
}
