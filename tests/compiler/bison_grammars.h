#pragma once
// What the LR tests share: random grammars in the yacc subset of
// tools/yacc_grammar.h, and the reading of bison's report lines.
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compiler/qel_lalr.h"

namespace bison_grammars {

// Analysis and states of a grammar from its augmented start set, as the
// generator makes them.
inline void build_automaton(Qel::Compiler::LALR::TableGenerator::STablesBuildInfo& info,
                            Qel::Compiler::RuleSet* start) {
  using Qel::Compiler::LALR::TableGenerator;
  TableGenerator::prepare(info, start);
  TableGenerator::compute_nullable(info, start);
  TableGenerator::compute_first(info, start);
  TableGenerator::compute_derivations(info, start);
  TableGenerator::build_states(info, start);
}

// A random grammar whose every symbol is reachable from the start and
// productive (bison drops useless rules and their states): 1-5
// non-terminals n0.., 1-4 terminals t0.., 1-3 alternatives of 0-4 symbols.
struct RandomGrammar {
  int terminals = 0;
  std::vector<std::vector<std::vector<int>>> rules;  // symbol >= 0: non-terminal; < 0: terminal -s - 1
  std::string text;
};

inline RandomGrammar random_grammar(std::mt19937& random) {
  for (;;) {
    RandomGrammar g;
    const int non_terminals = 1 + static_cast<int>(random() % 5);
    g.terminals = 1 + static_cast<int>(random() % 4);
    g.rules.resize(non_terminals);
    for (auto& alternatives : g.rules) {
      const int count = 1 + static_cast<int>(random() % 3);
      for (int a = 0; a < count; ++a) {
        std::vector<int> symbols(random() % 5);
        for (int& symbol : symbols) symbol = static_cast<int>(random() % (non_terminals + g.terminals)) - g.terminals;
        alternatives.push_back(symbols);
      }
    }
    std::vector<bool> productive(non_terminals, false), reachable(non_terminals, false);
    for (bool changed = true; changed;) {
      changed = false;
      for (int n = 0; n < non_terminals; ++n) {
        if (productive[n]) continue;
        for (const auto& symbols : g.rules[n]) {
          if (std::all_of(symbols.begin(), symbols.end(), [&](int s) { return s < 0 || productive[s]; })) {
            productive[n] = changed = true;
            break;
          }
        }
      }
    }
    std::vector<int> stack{0};
    reachable[0] = true;
    std::set<int> used;
    while (!stack.empty()) {
      const int n = stack.back();
      stack.pop_back();
      for (const auto& symbols : g.rules[n]) {
        for (int s : symbols) {
          if (s < 0) {
            used.insert(s);
          } else if (!reachable[s]) {
            reachable[s] = true;
            stack.push_back(s);
          }
        }
      }
    }
    if (std::count(productive.begin(), productive.end(), false) || std::count(reachable.begin(), reachable.end(), false) ||
        static_cast<int>(used.size()) != g.terminals)
      continue;
    g.text = "%token";
    for (int t = 0; t < g.terminals; ++t) g.text += " t" + std::to_string(t);
    g.text += "\n%%\n";
    for (int n = 0; n < non_terminals; ++n) {
      g.text += "n" + std::to_string(n) + " :";
      for (size_t a = 0; a < g.rules[n].size(); ++a) {
        if (a) g.text += " |";
        for (int s : g.rules[n][a]) g.text += s < 0 ? " t" + std::to_string(-s - 1) : " n" + std::to_string(s);
      }
      g.text += " ;\n";
    }
    return g;
  }
}

// One item line of a state in bison's report ("    3 lhs: a \u2022 b  [x, y]" or
// "    4  | a \u2022 b"): the item as "lhs: a . b" ($accept's $end left out) and
// its look-aheads (empty when none is shown). lhs carries the left side
// from line to line.
inline std::string bison_item(const std::string& line, std::string& lhs, std::string& look_ahead) {
  size_t at = line.find_first_not_of(' ');
  at = line.find(' ', at);
  std::string rest = line.substr(line.find_first_not_of(' ', at));
  look_ahead.clear();
  const size_t bracket = rest.find("  [");
  if (bracket != std::string::npos) {
    look_ahead = rest.substr(bracket + 3, rest.size() - bracket - 4);
    rest.erase(bracket);
  }
  if (rest.rfind("| ", 0) == 0) {
    rest = lhs + ": " + rest.substr(2);
  } else {
    lhs = rest.substr(0, rest.find(':'));
  }
  for (size_t dot; (dot = rest.find("\xE2\x80\xA2")) != std::string::npos;) rest.replace(dot, 3, ".");
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  return rest;
}

// A "State N" header line of bison's report.
inline bool bison_state_header(const std::string& line) {
  return line.rfind("State ", 0) == 0 && line.size() > 6 &&
         line.find_first_not_of("0123456789", 6) == std::string::npos;
}

}  // namespace bison_grammars
