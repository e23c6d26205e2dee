// grammar_states [--lr1] [FILE]: reads a grammar in the yacc subset of
// tools/yacc_grammar.h (standard input without FILE), analyses it and
// builds its LR automaton (LALR(1) states, or canonical LR(1) with --lr1),
// and prints:
//   nullable NAME 0|1
//   first NAME: TERMINAL[SET RULE POS; ...] ...      (with occurrences)
//   derivation NAME: ITEM follow {T, ...} end 0|1
//   state N
//     item LHS: A . B  [T, ...]                      (kernel items)
//     transition SYMBOL -> M
// Names are the grammar's; "$accept" is the augmented start, "$end" the end
// of input. Exit 0, or 2 with a message for bad input.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <wx/init.h>

#include "compiler/qel_lalr.h"
#include "foundation/core/qel_error.h"
#include "tools/yacc_grammar.h"

namespace {

using Qel::Compiler::LALR::TableGenerator;

std::string terminals_text(const yacc_grammar::Grammar& grammar, const TableGenerator::SFirstTerminalsRules& set) {
  std::string text;
  for (const auto& [key, occurrences] : set) {
    if (!text.empty()) text += ", ";
    text += grammar.terminal_name(key);
  }
  return "[" + text + "]";
}

int run(const std::string& text, int32_t mode) {
  yacc_grammar::Grammar grammar = yacc_grammar::read(text);
  Qel::Compiler::RuleSetPointer start = TableGenerator::make_augmented_start(grammar.start.get());
  TableGenerator::STablesBuildInfo info(false, mode);
  TableGenerator::prepare(info, start.get());
  TableGenerator::compute_nullable(info, start.get());
  TableGenerator::compute_first(info, start.get());
  TableGenerator::compute_derivations(info, start.get());
  TableGenerator::build_states(info, start.get());
  std::ostringstream out;
  for (size_t n = 1; n < info.non_terminals.size(); ++n) {
    const auto& record = info.non_terminals[n];
    if (!record.rule_set) continue;
    out << "nullable " << grammar.set_name(record.rule_set) << ' ' << int(record.nullable) << '\n';
  }
  for (size_t n = 1; n < info.non_terminals.size(); ++n) {
    const auto& record = info.non_terminals[n];
    if (!record.rule_set) continue;
    out << "first " << grammar.set_name(record.rule_set) << ':';
    for (const auto& [key, occurrences] : record.first) {
      out << ' ' << grammar.terminal_name(key) << '[';
      const char* separator = "";
      for (const Qel::Compiler::StateRule& at : occurrences) {
        out << separator << grammar.set_name(at.rule_set) << ' ' << at.rule << ' ' << at.position;
        separator = "; ";
      }
      out << ']';
    }
    out << '\n';
  }
  for (size_t n = 1; n < info.non_terminals.size(); ++n) {
    const auto& record = info.non_terminals[n];
    if (!record.rule_set) continue;
    for (const auto& [key, derivation] : record.derivations) {
      out << "derivation " << grammar.set_name(record.rule_set) << ": "
          << grammar.item_text(key.rule_set, key.rule, -1) << " follow "
          << terminals_text(grammar, derivation.follow) << " end " << int(derivation.reaches_end) << '\n';
    }
  }
  for (const auto& state : info.states) {
    out << "state " << state->number << '\n';
    for (const auto& [position, record] : state->items) {
      out << "  item " << grammar.item_text(position.rule_set, position.rule, position.position) << "  "
          << terminals_text(grammar, record->terminals) << '\n';
    }
    for (const auto& transition : state->transitions) {
      out << "  transition " << grammar.element_name(transition.element) << " -> " << transition.target->number
          << '\n';
    }
  }
  std::fputs(out.str().c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  wxInitializer wx;
  int32_t mode = 0;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--lr1") {
      mode = 1;
    } else if (path.empty() && argument[0] != '-') {
      path = argument;
    } else {
      std::fprintf(stderr, "usage: grammar_states [--lr1] [FILE]\n");
      return 2;
    }
  }
  std::stringstream text;
  if (path.empty()) {
    text << std::cin.rdbuf();
  } else {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "grammar_states: cannot read %s\n", path.c_str());
      return 2;
    }
    text << file.rdbuf();
  }
  try {
    return run(text.str(), mode);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "grammar_states: %s\n", error.what());
    return 2;
  } catch (const QelError& error) {
    std::fprintf(stderr, "grammar_states: error %d\n", error.code());
    return 2;
  }
}
