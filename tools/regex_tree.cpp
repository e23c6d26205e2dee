// regex_tree: builds a regular-expression tree of the compiler toolkit from
// a small constructor language and prints it as regular-expression text:
// as built, with its repetitions expanded, canonical, and reversed.
//
//   regex_tree [-u UNIVERSE] EXPRESSION...   (the words joined by blanks;
//                                             standard input when none)
//
// Expressions: the constructor language of tools/regex_constructor.h.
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
#include "tools/regex_constructor.h"

namespace {

using namespace Qel::Compiler::RegExpr;
using regex_constructor::Parser;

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
