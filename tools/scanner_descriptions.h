/*
 * Fills in the scanner descriptions that the builder's build() turns into an executable. Both
 * functions gather the token actions first, since lexer rules refer to them by index, and then
 * append each lexer state to two parallel lists, lexer_states and lexer.states. The ini
 * description is written out here and adds a phrase grammar over the tokens, with scopes deduced
 * from the positions of symbols in its rules. The C-like one only converts the tables of
 * c_like_lexer.
 */
#pragma once
// Built-in scanner descriptions of tools/scan_file, of the scanner's tests
// and of its fuzz target:
//
// - ini: INI files as python3's configparser reads them with
//   allow_no_value: sections, keys with and without values, comments and
//   blank lines, phrases for section headers and entries, with the scopes
//   "section" (the header's name), "key", "value" and "empty value" (the
//   delimiter of a key whose value is the empty text).
// - c_like: the C-like lexer of tools/c_like_lexer.h as a description,
//   with its renaming classes by name and no phrases.
#include <string>
#include <vector>

#include "compiler/qel_scanner_builder.h"
#include "tools/c_like_lexer.h"
#include "tools/yacc_grammar.h"

namespace scanner_descriptions {

using namespace Qel::Compiler;
using GlobalObjectsScanner::SScannerDescription;

inline QelDescStr text(const char* s) { return QelDescStr(s, -1, QelEncoding::utf8); }

namespace ini {

// The values serve as indexes into the terminals, token_names and the classes table of make(), so
// a new token needs its place in the last two and must stand before token_count, which sizes the
// terminals.
enum Token : int32_t {
  end_of_text = 0,
  lbracket,
  section_name,
  rbracket,
  key,
  delimiter,
  value,
  newline,
  comment,
  error,
  token_count
};
// Positions in scope_names; both lists must keep the same order.
enum Scope : int32_t { scope_section, scope_key, scope_value, scope_empty_value };
// Positions in lexer_states, used as the targets of token actions, so make() must add its states
// in this order. The third is value_state because value is already an enumerator of Token in the
// same namespace.
enum State : int32_t { line, assign, value_state, section };

// The grammar travels with the description because the phrase root and the scope deductions are
// taken from its rule sets.
struct Description {
  yacc_grammar::Grammar grammar;
  SScannerDescription description;
};

inline Description make() {
  Description out;
  out.grammar = yacc_grammar::read(
      "%token LBRACKET SECTNAME RBRACKET KEY DELIM VALUE NL COMMENT\n"
      "%%\n"
      "phrase : section | entry ;\n"
      "section : LBRACKET SECTNAME RBRACKET ;\n"
      "entry : KEY DELIM VALUE | KEY DELIM | KEY ;\n");
  SScannerDescription& d = out.description;
  d.identifier = 1;
  // Accept values are action indexes.
  const auto action = [&](uint32_t token, int32_t target) {
    LexicalAnalysis::STokenAction a;
    a.token = token;
    a.target = target;
    d.token_actions.push_back(a);
    return static_cast<int32_t>(d.token_actions.size() - 1);
  };
  // Each call returns the index of the action it appends: skip is 0, open 1, and so on to c, which
  // is 8. Target -1 keeps the current state: after a section name the lexer must still be in
  // section, the only state with a rule for the closing bracket.
  const int32_t skip = action(LexicalAnalysis::STokenAction::kSkippedToken, -1);
  const int32_t open = action(lbracket, section), name = action(section_name, -1), close = action(rbracket, line),
                k = action(key, assign), delim = action(delimiter, value_state), v = action(value, -1),
                nl = action(newline, line), c = action(comment, -1);
  const char* const line_end = "[ \\t]*\\n";
  const auto state = [&](const char* state_name, std::vector<std::pair<std::string, int32_t>> rules) {
    // Both lists grow together, so one index names the same state in each.
    SScannerDescription::SLexerState s;
    s.name = text(state_name);
    for (const auto& [rule, accept] : rules) s.tokens.push_back({c_like_lexer::read(rule), accept});
    d.lexer_states.push_back(std::move(s));
    SScannerDescription::SBaseState base;
    base.name = text(state_name);
    d.lexer.states.push_back(base);
  };
  // Keys and values start and end with a non-blank character but may hold blanks inside. For "name
  // = a b  " and a newline, the key is "name", the delimiter takes " = ", the value is "a b", and
  // line_end takes the trailing blanks with the newline.
  const char* const key_rule = "[^ \\t\\n=:\\[#;]([^\\n=:]*[^ \\t\\n=:])?";
  const char* const value_rule = "[^ \\t\\n]([^\\n]*[^ \\t\\n])?";
  state("line", {{"[ \\t]+", skip}, {line_end, nl}, {"[#;][^\\n]*", c}, {"\\[", open}, {key_rule, k}});
  state("assign", {{"[ \\t]*[=:][ \\t]*", delim}, {line_end, nl}, {"[ \\t]+", skip}});
  state("value", {{value_rule, v}, {line_end, nl}, {"[ \\t]+", skip}});
  state("section", {{"[^\\]\\n]+", name}, {"\\]", close}, {"\\n", nl}});
  // The terminals of the grammar, each from the state that produces it.
  d.lexer.terminals.resize(token_count);
  // Rule and action must match those given to the named state above. The slots of end_of_text and
  // error get no entry.
  const auto terminal = [&](int32_t code, int32_t lexer_state, const char* rule, int32_t accept) {
    auto& t = d.lexer.terminals[static_cast<size_t>(code)];
    t.lexer_state = lexer_state;
    t.entries.push_back({c_like_lexer::read(rule), accept, -1, text("ini description")});
  };
  terminal(lbracket, line, "\\[", open);
  terminal(section_name, section, "[^\\]\\n]+", name);
  terminal(rbracket, section, "\\]", close);
  terminal(key, line, key_rule, k);
  terminal(delimiter, assign, "[ \\t]*[=:][ \\t]*", delim);
  terminal(value, value_state, value_rule, v);
  terminal(newline, assign, line_end, nl);
  terminal(comment, line, "[#;][^\\n]*", c);
  d.token_names = {text("end"),    text("lbracket"), text("section_name"), text("rbracket"), text("key"),
                   text("delimiter"), text("value"), text("newline"),      text("comment"),  text("error")};
  // Character classes: letters, digits, everything else.
  RegExpr::CharSet::Ref letters(new RegExpr::CharSet), digits(new RegExpr::CharSet);
  letters->set.add_interval(U'A', U'Z');
  letters->set.add_interval(U'a', U'z');
  digits->set.add_interval(U'0', U'9');
  d.character_classes = {{letters, RegExpr::kNoCategory, 1}, {digits, RegExpr::kNoCategory, 2},
                         {RegExpr::CharSet::Ref(new RegExpr::CharSet), RegExpr::kNoCategory, 0}};
  const char* const classes[token_count] = {"white",       "punctuation", "section", "punctuation", "key",
                                            "punctuation", "value",       "white",   "comment",     "error"};
  // One renaming per token, in the order of Token, so "punctuation" and "white" are entered more
  // than once.
  for (const char* klass : classes) {
    SScannerDescription::SRenamingDefinition r;
    r.class_name = text(klass);
    d.renamings.push_back(r);
  }
  d.phrases.mode = 2;
  d.phrases.root = out.grammar.start;
  d.phrases.keep_conflicts = true;
  // Token codes stand in for characters here. These two are the first tokens of the section and
  // entry rules; another kind of phrase would need its first token added.
  d.phrases.start_pattern = RegExpr::make_alternation(RegExpr::make_character(lbracket), RegExpr::make_character(key));
  d.phrases.context_count = 0;  // the phrase begins with the token that starts it
  RuleSet* const sections = out.grammar.sets.at("section").get();
  RuleSet* const entries = out.grammar.sets.at("entry").get();
  // Each row gives a rule set, the alternative in it, the symbol's position in that alternative,
  // both from 0, and the scope. Row {entries, 0, 2} is VALUE in KEY DELIM VALUE, and {entries, 1,
  // 1} is DELIM in KEY DELIM. Reordering the alternatives of the grammar text means renumbering
  // these rows.
  d.scope_deductions = {{sections, 0, 1, scope_section, false}, {entries, 0, 0, scope_key, false},
                        {entries, 0, 2, scope_value, false},    {entries, 1, 0, scope_key, false},
                        {entries, 1, 1, scope_empty_value, false}, {entries, 2, 0, scope_key, false}};
  d.scope_names = {text("section"), text("key"), text("value"), text("empty value")};
  return out;
}

}  // namespace ini

// The C-like lexer as a description.
inline SScannerDescription c_like() {
  const c_like_lexer::Rules rules = c_like_lexer::rules();
  SScannerDescription d;
  d.identifier = 2;
  d.token_actions = rules.actions;
  // The order of the states is kept, because action targets name states by position.
  for (const auto& s : rules.states) {
    SScannerDescription::SLexerState state;
    state.name = text(s.name);
    if (s.matcher) {
      // The builder's matcher: any text, as little as can be, then the end.
      state.kind = LexicalAnalysis::SExecutableLexerState::kMatcher;
      state.end_pattern = c_like_lexer::read(s.end);
      state.content_token = s.content_value;
      state.end_token = s.end_value;
      state.use_token_part = s.use_token_part;
    } else {
      for (const auto& [rule, accept] : s.rules) state.tokens.push_back({c_like_lexer::read(rule), accept});
    }
    d.lexer_states.push_back(std::move(state));
    SScannerDescription::SBaseState base;
    base.name = text(s.name);
    d.lexer.states.push_back(base);
  }
  for (int32_t t = 0; t < c_like_lexer::token_count; ++t) d.token_names.push_back(text(c_like_lexer::token_name(t)));
  std::vector<GlobalObjectsScanner::SExecutableTokenRenaming> records;
  c_like_lexer::renaming_tables(records, d.renaming_token_ids);
  const char* const class_names[] = {"keyword", "identifier", "number", "string",
                                     "comment", "operator",   "other",  "white"};
  // The remaining fields go over unchanged, together with the token ids that the same call stored
  // in the description. klass picks the name, so it must be from 0 to 7, in the order of
  // class_names.
  for (const auto& record : records) {
    SScannerDescription::SRenamingDefinition r;
    r.class_name = text(class_names[record.klass]);
    r.openers_start = record.openers_start;
    r.closers_start = record.closers_start;
    r.closers_end = record.closers_end;
    r.nestable = record.nestable;
    d.renamings.push_back(r);
  }
  return d;
}

}  // namespace scanner_descriptions
