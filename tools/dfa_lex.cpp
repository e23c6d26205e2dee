// dfa_lex: builds one DFA of the compiler toolkit from a rule file and cuts
// a file into tokens by longest match, rewinding to the last context mark.
//
//   dfa_lex [-k] [-8] [-g] RULES [FILE]   (FILE: standard input when absent)
//
// RULES holds "value regex" lines (blank lines and lines starting with "#"
// are skipped): the regex in the printed form (tools/regex_text.h), or with
// -k in the constructor language (tools/regex_constructor.h). Each rule
// becomes the regex followed by a context accept of its value; on equal
// lengths the lowest value wins. The input is read as ISO-8859-1 (each byte
// a code point, universe 4), or with -8 as UTF-8 (universe 2).
//
// Prints "start length value" per token (byte offsets); with -g only
// "states N classes N" after generating. Exit 0; 1 when no rule matches at
// some offset ("no token at offset N" on standard error); 2 for bad rules,
// a bad command line or an unreadable file.
#include <wx/init.h>
#include <wx/string.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/qel_afd.h"
#include "compiler/qel_regexpr.h"
#include "foundation/core/qel_error.h"
#include "tools/regex_constructor.h"
#include "tools/regex_text.h"

using namespace Qel::Compiler::RegExpr;
using namespace Qel::Compiler::RegExpr::AFD;

namespace {

// Remembers where the last character was read, so that a stopped run tells
// a token-ending transition (which consumed it) from a missing one.
template <class Base>
struct Tracking : Base {
  using Base::Base;
  bool read(uint64_t at, uint32_t& code_point, uint32_t& bytes) const override {
    last_read = at;
    return Base::read(at, code_point, bytes);
  }
  mutable uint64_t last_read = ~uint64_t(0);
};

std::vector<uint32_t> code_points(const std::string& utf8) {
  std::vector<uint32_t> out;
  for (const wxUniChar ch : wxString::FromUTF8(utf8.data(), utf8.size()))
    out.push_back(static_cast<uint32_t>(ch.GetValue()));
  return out;
}

NodeRef read_rules(const std::string& path, bool constructor, uint32_t universe) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  NodeRef all;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t blank = line.find_first_of(" \t");
    if (blank == std::string::npos) throw std::runtime_error("line " + std::to_string(number) + ": no regex");
    const std::string number_text = line.substr(0, blank);
    char* end = nullptr;
    const long value = std::strtol(number_text.c_str(), &end, 10);
    if (*end || value < 0 || value > kAcceptValueMask)
      throw std::runtime_error("line " + std::to_string(number) + ": bad value");
    const std::string text = line.substr(line.find_first_not_of(" \t", blank));
    NodeRef tree;
    try {
      if (constructor) {
        regex_constructor::Parser parser;
        parser.universe = universe;
        parser.text = text;
        tree = parser.expression();
        parser.blanks();
        if (parser.at != parser.text.size()) parser.fail("text after the expression");
      } else {
        tree = regex_text::Reader(code_points(text), universe).read();
      }
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("line " + std::to_string(number) + ": " + e.what());
    }
    all = make_alternation(all, make_concat(tree, make_accept(static_cast<int32_t>(value), false, true)));
  }
  if (!all) throw std::runtime_error("no rule in " + path);
  return all;
}

// Reads the input in blocks: a token is cut only when the run stopped
// inside the block (four bytes before its end while more may come, so that
// no UTF-8 sequence is split); otherwise the block is refilled from the
// token's start and the token run again.
template <class Cursor>
int lex(const Parser& parser, FILE* file) {
  std::vector<uint8_t> buffer(1 << 20);
  size_t length = 0, start = 0;
  uint64_t base = 0;  // input offset of buffer[0]
  bool at_eof = false;
  const auto refill = [&] {
    std::memmove(buffer.data(), buffer.data() + start, length - start);
    length -= start;
    base += start;
    start = 0;
    if (length == buffer.size()) buffer.resize(buffer.size() * 2);
    const size_t got = std::fread(buffer.data() + length, 1, buffer.size() - length, file);
    length += got;
    if (got == 0) at_eof = true;
  };
  std::string out;
  Parser::Match m;
  int64_t budget = 0;
  for (;;) {
    if (!at_eof && length - start < 4096) refill();
    if (start == length) break;
    const uint64_t end = at_eof ? length : length - 4;
    Cursor input(buffer.data(), length);
    input.position = start;
    Parser::reset(m);
    const bool stopped = parser.run(input, end, budget, m);
    if (!stopped && !at_eof) {
      // The token may go on past the block.
      refill();
      continue;
    }
    uint64_t token = 0;
    int32_t value = -1;
    if (stopped && input.position != input.last_read) {
      token = input.position - start;
      value = Parser::decode_accept(m.result);
    } else if (Parser::has_context(m)) {
      const Parser::ContextMark mark = Parser::context_mark(m);
      token = input.position - start - mark.counted;
      value = Parser::decode_accept(mark.value);
    }
    if (token == 0) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      std::fflush(stdout);
      std::fprintf(stderr, "dfa_lex: no token at offset %llu\n", static_cast<unsigned long long>(base + start));
      return 1;
    }
    out += std::to_string(base + start);
    out += ' ';
    out += std::to_string(token);
    out += ' ';
    out += std::to_string(value);
    out += '\n';
    start += token;
    if (out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::ferror(file) ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer initializer;
  bool constructor = false, utf8 = false, generate_only = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-k")
      constructor = true;
    else if (a == "-8")
      utf8 = true;
    else if (a == "-g")
      generate_only = true;
    else
      paths.push_back(a);
  }
  if (paths.empty() || paths.size() > 2) {
    std::fprintf(stderr, "usage: dfa_lex [-k] [-8] [-g] RULES [FILE]\n");
    return 2;
  }
  const uint32_t universe = utf8 ? 2 : 4;
  SAfdTables tables;
  try {
    TableGenerator::generate(read_rules(paths[0], constructor, universe), universe, tables, nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dfa_lex: %s\n", e.what());
    return 2;
  } catch (const QelError& e) {
    const QelSavedError saved(e);
    std::fprintf(stderr, "dfa_lex: error %d: %s\n", saved.code(),
                 static_cast<const char*>(saved.get_message().to_wx_string().utf8_str()));
    return 2;
  }
  if (generate_only) {
    std::printf("states %zu classes %u\n", tables.transitions.size() / (tables.column_count + 1),
                tables.column_count - 1);
    return 0;
  }
  FILE* file = stdin;
  if (paths.size() == 2) {
    file = std::fopen(paths[1].c_str(), "rb");
    if (!file) {
      std::fprintf(stderr, "dfa_lex: cannot read %s\n", paths[1].c_str());
      return 2;
    }
  }
  const Parser parser{TableView(tables)};
  const int status = utf8 ? lex<Tracking<Utf8Cursor>>(parser, file) : lex<Tracking<Latin1Cursor>>(parser, file);
  if (file != stdin) std::fclose(file);
  if (status == 2) std::fprintf(stderr, "dfa_lex: cannot read the input\n");
  return status;
}
