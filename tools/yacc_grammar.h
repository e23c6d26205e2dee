#pragma once
// A small subset of yacc for the compiler toolkit's tools and tests:
//   %token NAME ...        terminals (codes from 1 in order of appearance;
//                          0 is the end of input)
//   %start NAME            the start symbol (else the first rule's)
//   %left / %right / %nonassoc NAME ...
//                          precedence lines: every occurrence of those
//                          terminals gets the line's priority (1, 2, ... in
//                          order) and associativity 0, 1 or 2 (the table
//                          generator's codes, whose effect is its own, not
//                          yacc's); other occurrences: priority -1, 4
//   %%
//   lhs : a b | c | ;      rules; an empty alternative derives nothing
//   %%                     (anything after it is ignored)
// 'c' character literals are terminals too; /* */ and // comments are
// skipped. No actions. The grammar is built as rule sets
// (one per non-terminal, rules in the order written) and numbered from its
// start set. Bad input throws std::runtime_error with the line.
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "compiler/qel_grammar.h"

namespace yacc_grammar {

using namespace Qel::Compiler;

struct Grammar {
  std::vector<std::string> terminals;           // code - 1 -> name
  std::map<std::string, int16_t> codes;         // name -> code
  std::vector<std::string> non_terminals;       // in order of definition
  std::map<std::string, RuleSetPointer> sets;   // name -> rule set
  std::map<const RuleSet*, std::string> names;  // rule set -> name
  RuleSetPointer start;

  // The name of a terminal key (kind 0: its code's name, 0 "$end").
  std::string terminal_name(uint32_t key) const {
    const int32_t kind = static_cast<int32_t>(key & 0xFFFFu);
    const int16_t identity = static_cast<int16_t>(key >> 16);
    if (kind == 0 && identity == 0) return "$end";
    if (kind == 0 && identity > 0 && static_cast<size_t>(identity) <= terminals.size())
      return terminals[static_cast<size_t>(identity) - 1];
    return "?" + std::to_string(kind) + ":" + std::to_string(identity);
  }
  std::string set_name(const RuleSet* set) const {
    auto found = names.find(set);
    return found == names.end() ? "$accept" : found->second;
  }
  std::string element_name(const Element& element) const {
    if (element.kind == 2) return set_name(element.rule_set);
    return terminal_name(terminal_key(element));
  }
  // "lhs: a b . c" (the dot left out when position is -1).
  std::string item_text(const RuleSet* set, int32_t rule, int32_t position) const {
    std::string text = set_name(set) + ":";
    const Rule& r = set->at(static_cast<uint32_t>(rule));
    for (uint32_t e = 0; e <= r.size(); ++e) {
      if (static_cast<int32_t>(e) == position) text += " .";
      if (e < r.size()) text += " " + element_name(r.at(e));
    }
    return text;
  }
};

namespace detail {

struct Reader {
  const std::string& text;
  size_t at = 0;
  int line = 1;

  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("line " + std::to_string(line) + ": " + what);
  }
  void skip() {
    for (;;) {
      while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        if (text[at] == '\n') ++line;
        ++at;
      }
      if (text.compare(at, 2, "/*") == 0) {
        const size_t end = text.find("*/", at + 2);
        if (end == std::string::npos) fail("unterminated comment");
        for (size_t i = at; i < end; ++i) line += text[i] == '\n';
        at = end + 2;
      } else if (text.compare(at, 2, "//") == 0) {
        while (at < text.size() && text[at] != '\n') ++at;
      } else {
        return;
      }
    }
  }
  // The next word: an identifier, a 'c' literal, %token/%start/%%, or one of
  // ":", "|", ";". Empty at the end.
  std::string next() {
    skip();
    if (at >= text.size()) return std::string();
    const char c = text[at];
    if (c == ':' || c == '|' || c == ';') {
      ++at;
      return std::string(1, c);
    }
    if (c == '\'') {
      const size_t end = text.find('\'', at + 1);
      if (end == std::string::npos || end == at + 1 || text.compare(at + 1, 1, "\n") == 0) fail("bad literal");
      std::string word = text.substr(at, end + 1 - at);
      at = end + 1;
      return word;
    }
    const size_t from = at;
    if (c == '%') ++at;
    while (at < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_' || text[at] == '.' ||
            (text[at] == '%' && at == from + 1))) {
      ++at;
    }
    if (at == from) fail(std::string("unexpected character '") + c + "'");
    return text.substr(from, at - from);
  }
};

}  // namespace detail

inline Grammar read(const std::string& text) {
  Grammar grammar;
  detail::Reader reader{text};
  std::map<std::string, int16_t> codes;
  const auto add_terminal = [&](const std::string& name) {
    if (codes.count(name)) return;
    if (grammar.terminals.size() >= 32000) reader.fail("too many terminals");
    grammar.terminals.push_back(name);
    codes[name] = static_cast<int16_t>(grammar.terminals.size());
  };
  std::string start_name;
  std::map<std::string, std::pair<int16_t, int32_t>> precedence;  // name -> priority, associativity
  int16_t level = 0;
  int32_t associativity = -1;  // -1: the words are plain token declarations
  std::string word = reader.next();
  for (; word != "%%"; word = reader.next()) {
    if (word.empty()) reader.fail("no %% before the rules");
    if (word == "%token") {
      associativity = -1;
      continue;
    }
    if (word == "%start") {
      start_name = reader.next();
      associativity = -1;
      continue;
    }
    if (word == "%left" || word == "%right" || word == "%nonassoc") {
      associativity = word == "%left" ? 0 : word == "%right" ? 1 : 2;
      ++level;
      continue;
    }
    if (word[0] == '%') reader.fail("unknown declaration " + word);
    add_terminal(word);
    if (associativity >= 0) precedence[word] = {level, associativity};
  }
  // The rules: first every left side, so that references can go forward.
  struct Written {
    std::string lhs;
    std::vector<std::vector<std::string>> alternatives;
  };
  std::vector<Written> written;
  for (word = reader.next(); !word.empty() && word != "%%"; word = reader.next()) {
    if (word == ":" || word == "|" || word == ";" || word[0] == '\'' || word[0] == '%')
      reader.fail("a rule's left side expected, not " + word);
    if (codes.count(word)) reader.fail(word + " is a token");
    if (reader.next() != ":") reader.fail("':' expected after " + word);
    Written rule{word, {{}}};
    for (;;) {
      const std::string symbol = reader.next();
      if (symbol.empty()) reader.fail("unterminated rule " + word);
      if (symbol == ";") break;
      if (symbol == "|") {
        rule.alternatives.emplace_back();
        continue;
      }
      if (symbol == ":" || symbol[0] == '%') reader.fail("unexpected " + symbol);
      if (symbol[0] == '\'') add_terminal(symbol);
      rule.alternatives.back().push_back(symbol);
    }
    written.push_back(std::move(rule));
  }
  if (written.empty()) reader.fail("no rules");
  for (const Written& rule : written) {
    if (!grammar.sets.count(rule.lhs)) {
      RuleSetPointer set(new RuleSet);
      grammar.sets[rule.lhs] = set;
      grammar.names[set.get()] = rule.lhs;
      grammar.non_terminals.push_back(rule.lhs);
    }
  }
  for (const Written& written_rule : written) {
    RuleSet* set = grammar.sets[written_rule.lhs].get();
    for (const auto& alternative : written_rule.alternatives) {
      Rule rule;
      for (const std::string& symbol : alternative) {
        auto terminal = codes.find(symbol);
        if (terminal != codes.end()) {
          auto ranked = precedence.find(symbol);
          if (ranked == precedence.end()) {
            rule.push(Element::make_terminal(terminal->second));
          } else {
            rule.push(Element::make_terminal(terminal->second, ranked->second.first, ranked->second.second));
          }
          continue;
        }
        auto non_terminal = grammar.sets.find(symbol);
        if (non_terminal == grammar.sets.end()) reader.fail(symbol + " is neither a token nor has rules");
        rule.push(Element::make_non_terminal(non_terminal->second.get()));
      }
      set->push(rule);
    }
  }
  if (start_name.empty()) start_name = written.front().lhs;
  auto start = grammar.sets.find(start_name);
  if (start == grammar.sets.end()) reader.fail("start symbol " + start_name + " has no rules");
  grammar.start = start->second;
  grammar.start->number(true, true);
  grammar.codes = codes;
  return grammar;
}

}  // namespace yacc_grammar
