// nfa_match: compiles a regular-expression tree of the compiler toolkit into
// an NFA program and matches it, anchored at the start, against each line
// of standard input (UTF-8).
//
//   nfa_match [-u UNIVERSE] [-p] EXPRESSION...   (the words joined by blanks)
//
// Expressions: the constructor language of tools/regex_constructor.h, or
// with -p the printed form (tools/regex_text.h); the tree's groups and
// repetitions are expanded before it is compiled. For each line prints the
// match end and the capture slots in code points ("-1" for a slot no
// group wrote), or "no match". Exit 0, or 2 with a message for bad input
// or when the input cannot be read or the output written.
#include <wx/init.h>
#include <wx/string.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/qel_afd.h"
#include "compiler/qel_nfa.h"
#include "compiler/qel_regexpr.h"
#include "foundation/core/qel_error.h"
#include "tools/regex_constructor.h"
#include "tools/regex_text.h"

using namespace Qel::Compiler::RegExpr;

namespace {

// The lines of standard input, read in blocks (without the line feed; a
// last line without one is a line too).
class LineReader {
 public:
  bool next(std::string& line) {
    line.clear();
    for (;;) {
      if (m_at == m_size) {
        m_at = 0;
        m_size = std::fread(m_block.data(), 1, m_block.size(), stdin);
        if (m_size == 0) return !line.empty();
      }
      const char* from = m_block.data() + m_at;
      const void* feed = std::memchr(from, '\n', m_size - m_at);
      if (feed) {
        const size_t length = static_cast<size_t>(static_cast<const char*>(feed) - from);
        line.append(from, length);
        m_at += length + 1;
        return true;
      }
      line.append(from, m_size - m_at);
      m_at = m_size;
    }
  }

 private:
  std::vector<char> m_block = std::vector<char>(size_t(1) << 16);
  size_t m_at = 0, m_size = 0;
};

// Standard output through a buffer of its own.
class Output {
 public:
  ~Output() { flush(); }
  void text(std::string_view s) {
    m_buffer.append(s);
    if (m_buffer.size() >= (size_t(1) << 16)) flush();
  }
  void number(int64_t n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    text(std::string_view(digits, static_cast<size_t>(end - digits)));
  }
  bool flush() {
    if (!m_buffer.empty() && std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout) != m_buffer.size()) m_ok = false;
    m_buffer.clear();
    return m_ok && std::fflush(stdout) == 0;
  }

 private:
  std::string m_buffer;
  bool m_ok = true;
};

}  // namespace

int main(int argc, char** argv) {
  wxInitializer initializer;
  regex_constructor::Parser parser;
  int first = 1;
  bool printed = false;
  for (;;) {
    if (argc > first + 1 && std::string(argv[first]) == "-u") {
      parser.universe = static_cast<uint32_t>(std::strtoul(argv[first + 1], nullptr, 10));
      first += 2;
    } else if (argc > first && std::string(argv[first]) == "-p") {
      printed = true;
      ++first;
    } else {
      break;
    }
  }
  for (int i = first; i < argc; ++i) parser.text += std::string(argv[i]) + (i + 1 < argc ? " " : "");
  NFA::SProgram program;
  try {
    NodeRef tree;
    if (printed) {
      std::vector<uint32_t> text;
      for (const wxUniChar ch : wxString::FromUTF8(parser.text.data(), parser.text.size()))
        text.push_back(static_cast<uint32_t>(ch.GetValue()));
      tree = regex_text::Reader(std::move(text), parser.universe).read();
    } else {
      tree = parser.expression();
      parser.blanks();
      if (parser.at != parser.text.size()) parser.fail("text after the expression");
    }
    if (expanded_node_count(tree) > 4000000) throw std::runtime_error("expression too large once expanded");
    NFA::compile(expand_repetitions(tree), program, 0, 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nfa_match: %s\n", e.what());
    return 2;
  } catch (const QelError& e) {
    const QelSavedError saved(e);
    std::fprintf(stderr, "nfa_match: error %d: %s\n", saved.code(),
                 static_cast<const char*>(saved.get_message().to_wx_string().utf8_str()));
    return 2;
  }
  const NFA::Parser matcher(program, nullptr);
  NFA::Parser::Lists lists;
  LineReader input;
  Output out;
  std::string line;
  while (input.next(line)) {
    // The line's code points, as the DFA lexer's UTF-8 cursor reads them.
    const AFD::Utf8Cursor text(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    matcher.start(lists, 0);
    NFA::Parser::Thread best;
    int64_t end = -1, position = 0;
    bool over = false;
    // A match recorded by a later step outranks the earlier ones: the
    // threads still alive had priority over them.
    uint32_t c = 0, bytes = 0;
    for (uint64_t at = 0; text.read(at, c, bytes); at += bytes) {
      NFA::Parser::Thread hit;
      over = matcher.step(position + 1, c, hit, lists);
      if (hit.captures) {
        best = hit;
        end = position;
      }
      if (over) break;
      ++position;
    }
    if (!over && matcher.finish(best, lists)) end = position;
    if (end < 0) {
      out.text("no match\n");
      continue;
    }
    out.number(end);
    if (best.captures)
      for (const int64_t slot : best.captures->slots) {
        out.text(" ");
        out.number(slot);
      }
    out.text("\n");
  }
  if (std::ferror(stdin)) {
    std::fprintf(stderr, "nfa_match: cannot read the input\n");
    return 2;
  }
  if (!out.flush()) {
    std::fprintf(stderr, "nfa_match: cannot write the output\n");
    return 2;
  }
  return 0;
}
