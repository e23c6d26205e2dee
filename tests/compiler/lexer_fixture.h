#pragma once
// Small lexers built by hand for the tests of the multi-state lexer and the
// token renamer, and a run that collects every token.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/qel_lexer.h"
#include "foundation/text/qel_text_enumerator.h"
#include "tools/c_like_lexer.h"

namespace lexer_fixture {

using namespace Qel::Compiler;
using LexicalAnalysis::MultiStateParser;
using LexicalAnalysis::SExecutableLexerState;
using LexicalAnalysis::STokenAction;

struct Rule {
  std::string regex;
  int32_t value;        // the action's index
  bool context = true;  // accept_context (false: a plain accept)
};

// A table state over rules, each ending in its own kind of accept.
inline SExecutableLexerState table_state(const std::vector<Rule>& rules) {
  RegExpr::NodeRef all;
  for (const Rule& r : rules)
    all = RegExpr::make_alternation(
        all, RegExpr::make_concat(c_like_lexer::read(r.regex), RegExpr::make_accept(r.value, false, r.context)));
  SExecutableLexerState s;
  RegExpr::AFD::TableGenerator::generate(all, 2, s.dfa, nullptr);
  return s;
}

inline STokenAction action(uint32_t token, int32_t target = -1, int32_t kind = 0) {
  STokenAction a;
  a.token = token;
  a.target = target;
  a.kind = kind;
  return a;
}

inline QelDescStr u16(const std::u16string& text) { return QelDescStr(text.data(), static_cast<int64_t>(text.size())); }

struct Seen {
  int32_t token, kind;
  uint64_t start, end;
  int32_t state;  // the state after the token
  friend bool operator==(const Seen&, const Seen&) = default;
};
inline std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << "{" << s.token << "," << s.kind << ",[" << s.start << "," << s.end << "),s" << s.state << "}";
}

// Every token of the text up to the end token (which is listed), with a
// bound so that a lexer that loops fails the test instead of hanging it.
inline std::vector<Seen> run(MultiStateParser& lexer, size_t bound = 1000000) {
  std::vector<Seen> seen;
  int32_t token = 0, kind = 0;
  while (seen.size() < bound) {
    kind = 0;
    if (!lexer.next_token(token, kind)) return seen;
    seen.push_back({token, kind, lexer.token_start(), lexer.position(), lexer.state()});
  }
  ADD_FAILURE() << "the lexer did not end";
  return seen;
}

struct Lexer {
  std::vector<SExecutableLexerState> states;
  std::vector<STokenAction> actions;
  LexicalAnalysis::SLexerConfiguration configuration;
  QelTextEnumerator::Ptr text;
  MultiStateParser lexer;

  MultiStateParser& open(const QelDescStr& input) {
    text = QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(input));
    return open(text.get());
  }
  MultiStateParser& open(QelTextEnumerator* input) {
    lexer.open(configuration,
               {states.data(), static_cast<uint32_t>(states.size()), actions.data(),
                static_cast<uint32_t>(actions.size())},
               input);
    return lexer;
  }
  std::vector<Seen> tokens(const std::u16string& input) {
    open(u16(input));
    return run(lexer);
  }
};

}  // namespace lexer_fixture
