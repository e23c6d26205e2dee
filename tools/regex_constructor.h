#pragma once
// The constructor language of the compiler toolkit's tools: a
// regular-expression tree written as s-expressions (names and numbers are
// words):
//   "text"                  the literal (C escapes \n \t \\ \" \xHH;)
//   (i "text")              the literal, ignoring case
//   (char N)                the character of code N
//   (cat A B ...) (alt A B ...)
//   (star A) (lazy-star A) (opt A) (lazy-opt A)
//   (rep MIN MAX A) (lazy-rep MIN MAX A)   MAX -1: no bound
//   (group A) (empty) (accept VALUE) (capture GROUP A)
//   (set "chars") (nset "chars")           (nset: the complement)
//   (range START LENGTH)
//   (category INDEX)
// Bad input throws std::runtime_error with the offset.
#include <wx/string.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "compiler/qel_regexpr.h"

namespace regex_constructor {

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
    } else if (op == "capture") {
      const int32_t group = number();
      n = make_capture(expression(), group);
    } else {
      fail("unknown constructor " + op);
    }
    close();
    return n;
  }
};

}  // namespace regex_constructor
