// The multi-state lexer and the token renamer over outside text: an
// encoding byte, a block-size byte, then the text, cut by the C-like lexer
// of tools/lex_file (table states, a matcher for comments, string states, a
// raw-string matcher spliced with the opening token's delimiter) in blocks
// of 16 to 1036 units. Every token lies after the one before it and inside
// the text, the scan ends within a bound of tokens (no loop), and the
// renamer's marks tile the text up to the last one. A first byte 0xFF makes
// the rest a tables file of lex_file -t instead (tools/c_like_lexer.h): when
// it reads, those tables cut a small C text the same way; a damaged table
// gives a QelError, never a crash or a scan without end.
#include <cstdlib>

#include "compiler/qel_binary_archive.h"
#include "compiler/qel_lexer.h"
#include "compiler/qel_renamer.h"
#include "fuzz/fuzz_foundation_input.h"
#include "tools/c_like_lexer.h"

namespace {

using namespace Qel::Compiler;

struct Marks : GlobalObjectsScanner::IRenamingSink {
  uint64_t last_end = 0, from = 0;
  bool second = false;
  void begin_range(uint64_t) override {}
  void end_range(uint64_t) override {}
  void mark(uint16_t, uint64_t position) override {
    if (!second) {
      if (position != last_end) std::abort();  // a gap or an overlap
      from = position;
      second = true;
      return;
    }
    if (position < from) std::abort();
    last_end = position;
    second = false;
  }
};

struct Hook : LexicalAnalysis::MultiStateParser::Dump {
  GlobalObjectsScanner::UserInterfaceRenamer* renamer = nullptr;
  void token_recognized(uint64_t end, int32_t state, int32_t dfa_state, int32_t value) override {
    renamer->on_token_recognized(end, state, dfa_state, value);
  }
  bool wants(int32_t kind) override { return kind == 1; }
};

// Cuts the text with the tables.
void scan(const c_like_lexer::Tables& tables, const QelDescStr& text, uint32_t block) {
  QelTextEnumerator::Ptr whole(new QelDescStrTextEnumerator(text));
  QelTextEnumerator::Ptr chunked(new QelTextAutoAlignEnumerator(whole.get(), 0xFFFF, block));
  try {
    LexicalAnalysis::MultiStateParser lexer;
    LexicalAnalysis::SLexerConfiguration configuration;
    configuration.error_token = c_like_lexer::error;
    lexer.open(configuration, tables.view(), chunked.get());
    Marks marks;
    GlobalObjectsScanner::UserInterfaceRenamer renamer(tables.renaming_view(), chunked.get(), &marks);
    renamer.set_lexer(&lexer);
    Hook hook;
    hook.renamer = &renamer;
    lexer.set_dump(&hook);
    const uint64_t length = lexer.text_length();
    // A matcher gives at most two tokens for a stretch of at least one unit.
    const uint64_t bound = 2 * length + 4;
    uint64_t previous_end = 0, count = 0;
    int32_t token = 0, kind = 0;
    while (lexer.next_token(token, kind)) {
      if (++count > bound) std::abort();  // the scan does not end
      if (lexer.token_start() < previous_end || lexer.position() < lexer.token_start() || lexer.position() > length)
        std::abort();
      previous_end = lexer.position();
      renamer.handle_token(token);
      kind = 0;
    }
  } catch (const QelError&) {
    // Text the encoding cannot carry, or tables that do not hold together:
    // reported, nothing kept.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init_wx();
  static const c_like_lexer::Tables tables = c_like_lexer::build();
  fuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  if (choice == 0xFF) {
    const size_t left = in.left();
    const uint8_t* bytes = in.copy(data + (size - left), left);
    c_like_lexer::Tables loaded;
    try {
      QelByteStream stream;
      stream.attach_memory(bytes, left);
      QelBinaryArchive archive(&stream, false);
      if (!loaded.transfer(archive, left) || loaded.states.empty()) return 0;
    } catch (const QelError&) {
      return 0;  // a damaged table or a newer version
    }
    scan(loaded, QelDescStr("int a; /* c */ R\"x(y)x\" \"s\\n\" 'q' x // e\n", -1, QelEncoding::us_ascii), 16);
    return 0;
  }
  const uint32_t encoding = choice % 8 == 7 ? QelEncoding::raw_bytes : fuzz::encoding_of(choice);
  const uint32_t block = 16 + 4 * uint32_t(in.byte());
  scan(tables, in.rest(encoding), block);
  return 0;
}
