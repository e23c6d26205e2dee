// regex_tree: builds a regular-expression tree of the compiler toolkit from
// a small constructor language and prints it as regular-expression text:
// as built, with its repetitions expanded, canonical, and reversed.
//
//   regex_tree [-u UNIVERSE] EXPRESSION...   (the words joined by blanks;
//                                             standard input when none)
//
// Expressions (s-expressions; names and numbers are words):
//   "text"                  the literal (C escapes \n \t \\ \" \xHH;)
//   (i "text")              the literal, ignoring case
//   (char N)                the character of code N
//   (cat A B ...) (alt A B ...)
//   (star A) (lazy-star A) (opt A) (lazy-opt A)
//   (rep MIN MAX A) (lazy-rep MIN MAX A)   MAX -1: no bound
//   (group A) (empty) (accept VALUE)
//   (set "chars") (nset "chars")           (nset: the complement)
//   (range START LENGTH)
//   (category INDEX)
// Prints "raw: ", "expanded: ", "canonical: " (or "canonical: error N: ...")
// and "reversed: " lines; exit 0, or 2 with a message for bad input.
#include <wx/init.h>
#include <wx/string.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/qel_regexpr.h"
#include "foundation/core/qel_error.h"

namespace {

using namespace Qel::Compiler::RegExpr;

struct Parser {
  std::string text;
  size_t at = 0;
  uint32_t universe = 2;

  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + " at offset " + std::to_string(at));
  }
  void blanks() {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  }
  std::string word() {
    blanks();
    const size_t start = at;
    while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])) && text[at] != '(' &&
           text[at] != ')' && text[at] != '"')
      ++at;
    if (start == at) fail("a word expected");
    return text.substr(start, at - start);
  }
  int32_t number() {
    const std::string w = word();
    char* end = nullptr;
    const long v = std::strtol(w.c_str(), &end, 10);
    if (*end) fail("a number expected, not " + w);
    return static_cast<int32_t>(v);
  }
  QelDescStr quoted() {
    blanks();
    if (at >= text.size() || text[at] != '"') fail("a quoted text expected");
    ++at;
    std::string out;
    while (at < text.size() && text[at] != '"') {
      char c = text[at++];
      if (c == '\\' && at < text.size()) {
        const char e = text[at++];
        if (e == 'n')
          c = '\n';
        else if (e == 't')
          c = '\t';
        else if (e == 'x') {
          const size_t semi = text.find(';', at);
          if (semi == std::string::npos) fail("\\x without its ';'");
          const uint32_t code = static_cast<uint32_t>(std::strtoul(text.substr(at, semi - at).c_str(), nullptr, 16));
          at = semi + 1;
          out += wxString(wxUniChar(code)).utf8_string();
          continue;
        } else
          c = e;
      }
      out += c;
    }
    if (at >= text.size()) fail("unterminated text");
    ++at;
    return QelDescStr(out.c_str(), static_cast<int64_t>(out.size()), QelEncoding::utf8);
  }
  void close() {
    blanks();
    if (at >= text.size() || text[at] != ')') fail("')' expected");
    ++at;
  }
  bool at_close() {
    blanks();
    return at < text.size() && text[at] == ')';
  }

  NodeRef expression() {
    blanks();
    if (at >= text.size()) fail("an expression expected");
    if (text[at] == '"') return make_literal(quoted(), false);
    if (text[at] != '(') fail("'(' or a text expected");
    ++at;
    const std::string op = word();
    NodeRef n;
    if (op == "i") {
      n = make_literal(quoted(), true);
    } else if (op == "char") {
      n = make_character(number());
    } else if (op == "cat" || op == "alt") {
      n = expression();
      while (!at_close()) n = op == "cat" ? make_concat(n, expression()) : make_alternation(n, expression());
    } else if (op == "star" || op == "lazy-star") {
      n = make_star(expression(), op == "star");
    } else if (op == "opt" || op == "lazy-opt") {
      n = make_optional(expression(), op == "opt");
    } else if (op == "rep" || op == "lazy-rep") {
      const int32_t min = number();
      const int32_t max = number();
      n = make_repeat(expression(), min, max, op == "rep");
    } else if (op == "group") {
      n = make_group(expression());
    } else if (op == "empty") {
      n = make_empty();
    } else if (op == "accept") {
      n = make_accept(number(), false, false);
    } else if (op == "set" || op == "nset") {
      n = make_char_set(CharSet::from_text(quoted(), op == "nset" ? universe : 0));
    } else if (op == "range") {
      const int32_t start = number();
      n = make_char_set(CharSet::from_range(static_cast<uint32_t>(start), static_cast<uint32_t>(number()), 0));
    } else if (op == "category") {
      n = make_category(number());
    } else {
      fail("unknown constructor " + op);
    }
    close();
    return n;
  }
};

std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }

template <class Make>
void print(const char* label, Make&& make, uint32_t universe) {
  std::string line;
  try {
    line = utf8(to_regex_text(make(), universe));
  } catch (const QelError& e) {
    const QelSavedError saved(e);
    line = "error " + std::to_string(saved.code()) + ": " + utf8(saved.get_message());
  }
  std::printf("%s: %s\n", label, line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer initializer;
  Parser parser;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "-u") {
    parser.universe = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    first = 3;
  }
  for (int i = first; i < argc; ++i) parser.text += std::string(argv[i]) + " ";
  if (first >= argc) parser.text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  NodeRef tree;
  try {
    tree = parser.expression();
    parser.blanks();
    if (parser.at != parser.text.size()) parser.fail("text after the expression");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "regex_tree: %s\n", e.what());
    return 2;
  } catch (const QelError& e) {
    std::fprintf(stderr, "regex_tree: error %d\n", e.code());
    return 2;
  }
  const uint32_t u = parser.universe;
  print(
      "raw", [&] { return tree; }, u);
  print(
      "expanded", [&] { return expand_repetitions(tree); }, u);
  print(
      "canonical", [&] { return canonicalize(tree); }, u);
  print(
      "reversed", [&] { return reverse(tree); }, u);
  return 0;
}
