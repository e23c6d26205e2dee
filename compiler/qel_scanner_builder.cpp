/*
 * Compiles in-memory scanner descriptions into the tables a scanner runs on: renaming records, a
 * character classifier, parser tables, lexer automata and scope ranges. build drives the order.
 * While the parser table generator runs, it is handed a coupling whose lexer_state_for gives out
 * lexer state numbers and collects newly made states in m_groups. The total number of lexer states
 * is therefore known only after generation, and only then is each one compiled. Terminal conflicts
 * and an empty-matching lexer state travel through result values, whereas inconsistent input is
 * thrown as QelError. The grammar must be numbered before scope deductions are built, because
 * these are keyed by rule number.
 */
#include "compiler/qel_scanner_builder.h"

#include <wx/string.h>

#include <map>
#include <string>
#include <utility>

#include "compiler/qel_nfa.h"

namespace Qel::Compiler::GlobalObjectsScanner {

namespace {

using LexicalAnalysis::SExecutableLexerState;

QelDescStr text_of(const wxString& text) { return QelDescStr(text); }

// The pattern with $0, $1, ... replaced by the parameters.
QelDescStr fill(const wxString& pattern, std::initializer_list<QelDescStr> parameters) {
  // Placeholders are numbered by position in the list and filled one after the other over the same
  // text, so a parameter should not itself hold a later placeholder. "$0_$1" with "main" and "3"
  // gives "main_3".
  wxString text = pattern;
  int index = 0;
  for (const QelDescStr& p : parameters) text.Replace(wxString::Format("$%d", index++), p.to_wx_string());
  return text_of(text);
}

std::string utf8_of(const QelDescStr& text) {
  const wxString wide = text.to_wx_string();
  // The buffer has to stay alive until the string is built, since data() points into it. Passing
  // its length avoids a search for the terminator.
  const wxScopedCharBuffer bytes = wide.utf8_str();
  return std::string(bytes.data(), bytes.length());
}

QelDescStr decimal(int64_t value) { return text_of(wxString::Format("%lld", static_cast<long long>(value))); }

// Puts the accept marker behind the expression, so the accept value is reached only once the whole
// token has matched. compile_state joins many such expressions into one automaton, where the value
// tells the tokens apart.
RegExpr::NodeRef token_expression(const RegExpr::NodeRef& expression, int32_t accept_value) {
  return RegExpr::make_concat(expression, RegExpr::make_accept(accept_value, false, true));
}

}  // namespace

namespace Builder {

// Null for a code that is negative or past the table. The callers turn that into state 0, key -1
// or an empty text, so an unknown code does not fail here.
const SScannerDescription::STerminalDefinition* TokenGroupStatesBuilder::definition(int32_t code) const {
  if (code < 0 || static_cast<size_t>(code) >= m_lexer.terminals.size()) return nullptr;
  return &m_lexer.terminals[static_cast<size_t>(code)];
}

// Falls back to the number itself, so that a conflict message can be written for a code that has
// no name.
QelDescStr TokenGroupStatesBuilder::token_name(int32_t code) const {
  if (code >= 0 && static_cast<size_t>(code) < m_token_names.size()) return m_token_names[static_cast<size_t>(code)];
  return decimal(code);
}

QelDescStr TokenGroupStatesBuilder::state_name(int32_t state) const {
  if (state >= 0 && static_cast<size_t>(state) < m_lexer.states.size()) return m_lexer.states[static_cast<size_t>(state)].name;
  return decimal(state);
}

// Reports through result instead of throwing, so the table generator is not unwound from here. The
// slot of lexer_state_for stays unwritten on this path.
void TokenGroupStatesBuilder::conflict(int32_t& result, int32_t conflicting, int32_t offending,
                                       const QelDescStr& reason) {
  const auto generated_at = [&](int32_t code) {
    // The first entry stands for the whole terminal; with no entry the place in the message is
    // left empty.
    const auto* d = definition(code);
    return d && !d->entries.empty() ? d->entries.front().generated_at : QelDescStr();
  };
  const QelError error(QEL_ERR_CONFLICT,
                       QelDescStr(u"Usage of terminal $0 (generated at $1) conflicts with terminal $2 (generated at "
                                  u"$3) because $4"),
                       token_name(conflicting), generated_at(conflicting), token_name(offending),
                       generated_at(offending), reason);
  m_last_conflict = QelSavedError(error);
  // The generator tells the dump the code alone: the message stays the
  // thread's last description for it.
  if (m_last_conflict.description()) QelError::set_thread_description(*m_last_conflict.description());
  result = QEL_ERR_CONFLICT;
}

// Finds or makes the lexer state for a set of terminals in three steps: check that the terminals
// can share a state, look for an existing group state that fits, and otherwise build one from
// their base state. Every return sets result, and slot is written only together with result 0.
void TokenGroupStatesBuilder::lexer_state_for(int32_t& result, const std::vector<int32_t>& codes, uint32_t& slot) {
  std::vector<int32_t> terminals;
  for (const int32_t code : codes)
    if (code != 0) terminals.push_back(code);
  if (terminals.empty()) {
    // Only the end of input, which every state gives.
    slot = 0;
    // Slot 0 is enough here because no terminal asks for a particular state.
    result = 0;
    return;
  }
  const auto state_of = [&](int32_t code) {
    const auto* d = definition(code);
    return d ? d->lexer_state : 0;
  };
  const auto key_of = [&](int32_t code) {
    const auto* d = definition(code);
    // The key is -1 both for a terminal without entries and for one whose first entry belongs to
    // no exclusion class.
    return d && !d->entries.empty() ? d->entries.front().exclusion_key : -1;
  };
  const ExclusionClasses& classes = *m_lexer.exclusion_classes;
  const int32_t first = terminals.front();
  // The first terminal fixes the base state, and all the others are measured against it. With base
  // states 1, 1, 2 the third terminal is reported as conflicting with the first, not with the
  // second.
  const int32_t base = state_of(first);
  ExclusionClasses::TokenGroup group(classes);
  for (const int32_t terminal : terminals) {
    const int32_t state = state_of(terminal);
    if (state != base) {
      conflict(result, first, terminal,
               fill("they are not produced by same state ($0/$1)", {state_name(base), state_name(state)}));
      return;
    }
    const int32_t key = key_of(terminal);
    int32_t member = -1;
    // On success the group's packed value has absorbed the key and the loop moves on. On failure
    // member receives the key already in the group that disagrees, and the rest of the loop only
    // serves the message.
    if (group.add_token(key, member)) continue;
    int32_t conflicting = -1;
    // The group hands back a key, not a terminal code, so the code is searched for. The lowest
    // code whose first entry carries the key is the one named.
    for (size_t code = 0; code < m_lexer.terminals.size() && conflicting < 0; ++code)
      if (!m_lexer.terminals[code].entries.empty() && m_lexer.terminals[code].entries.front().exclusion_key == member)
        conflicting = static_cast<int32_t>(code);
    // A key taken from the group must belong to some terminal. Finding none means that the
    // definitions and the group disagree, which is thrown rather than reported as a terminal
    // conflict.
    if (conflicting < 0) throw QelError(QEL_ERR_INCONSISTENT, u"invalid action index while searching for token");
    QelDescStr value_of_member, value_of_key, class_name;
    (void)classes.describe_conflict(classes.packed(static_cast<uint32_t>(member)),
                                    classes.packed(static_cast<uint32_t>(key)), value_of_member, value_of_key,
                                    class_name);
    conflict(result, conflicting, terminal,
             fill("they have different values ($0/$1) for exclusion class $2",
                  {value_of_member, value_of_key, class_name}));
    return;
  }
  uint32_t merged = 0;
  // A state made for another group serves as well when it has the same base and its widened mask
  // is compatible with this group, so parser states share lexer states. The first fit wins, hence
  // the numbering depends on the order in which groups are asked for.
  for (size_t g = 0; g < m_infos.size(); ++g)
    if (m_infos[g].base_state == base &&
        classes.compatible(static_cast<uint32_t>(m_infos[g].exclusion_mask), group.packed, merged)) {
      // Group states are numbered behind the description's own: with 3 described states, group 0
      // is lexer state 3 and group 2 is lexer state 5. build relies on the same offset when it
      // compiles them.
      slot = m_description_states + static_cast<uint32_t>(g);
      result = 0;
      return;
    }
  SScannerDescription::SLexerState state;
  state.kind = SExecutableLexerState::kTable;
  const size_t index = m_groups.size();
  // The index is written in hexadecimal, so the eleventh group made from a base state "main" is
  // called "main_a".
  state.name = fill("$0_$1", {state_name(base), text_of(wxString::Format("%zx", index))});
  if (base >= 0 && static_cast<size_t>(base) < m_lexer.states.size()) {
    state.option_flag = m_lexer.states[static_cast<size_t>(base)].option_flag;
    state.universe = m_lexer.states[static_cast<size_t>(base)].universe;
  }
  // Starting from the group's own packed value means that whatever is added below has to agree
  // with the group first.
  uint32_t mask = group.packed;
  // Widens the state beyond the requested terminals: each terminal of the base state that is still
  // compatible is taken in and narrows the mask for those after it. When two outsiders exclude
  // each other, the lower code wins. The wider state is what lets later groups find it reusable.
  for (const auto& d : m_lexer.terminals) {
    if (d.lexer_state != base) continue;
    const int32_t key = d.entries.empty() ? -1 : d.entries.front().exclusion_key;
    if (!classes.compatible(mask, classes.packed(static_cast<uint32_t>(key)), merged)) continue;
    mask = merged;
    // Every way of writing the terminal goes in with its own accept value, although only the first
    // entry's key decided whether it fits.
    for (const auto& entry : d.entries) state.tokens.push_back({entry.expression, entry.accept_value});
  }
  m_groups.push_back(std::move(state));
  // m_infos runs parallel to m_groups, so both must grow together. The stored mask is the widened
  // one, since that is what the reuse search has to compare with.
  m_infos.push_back({base, static_cast<int32_t>(mask)});
  slot = m_description_states + static_cast<uint32_t>(index);
  result = 0;
}

}  // namespace Builder

namespace {

// Replaces class names by indexes into x.class_names, where equal names share one index. Classes
// "a", "b", "a" give the indexes 0, 1, 0 and two stored names.
void copy_renamings(const SScannerDescription& d, SExecutableDescription& x) {
  std::map<std::string, uint16_t> indexes;
  x.class_names.clear();
  const auto index_of = [&](const QelDescStr& name) {
    const std::string key = utf8_of(name);
    // The candidate index is the current size, that is, the place the name takes if it is new. For
    // a known name emplace changes nothing and the older index is returned.
    const auto [at, added] = indexes.emplace(key, static_cast<uint16_t>(x.class_names.size()));
    if (added) x.class_names.emplace_back(key.data(), static_cast<int64_t>(key.size()), QelEncoding::utf8);
    return at->second;
  };
  x.renamings.clear();
  for (const auto& definition : d.renamings) {
    SExecutableTokenRenaming record;
    record.part_only = definition.part_only;
    record.nestable = definition.nestable;
    record.openers_start = definition.openers_start;
    record.closers_start = definition.closers_start;
    record.closers_end = definition.closers_end;
    record.klass = index_of(definition.class_name);
    // The empty name is caught before index_of, which would otherwise enter it as a class of its
    // own.
    record.alternative_class = definition.alternative_class_name.is_empty()
                                   ? SExecutableTokenRenaming::kNoClass
                                   : index_of(definition.alternative_class_name);
    x.renamings.push_back(record);
  }
  x.part_extractions.clear();
}

// Builds a table from characters to classes and a parallel list from class to value. Without
// character classes the classifier stays at its reset state.
void build_classifier(const SScannerDescription& d, SExecutableDescription& x) {
  x.classifier = {};
  if (d.character_classes.empty()) return;
  // The classifier takes the universe of the first lexer state, or 2 when there is no lexer state.
  const uint32_t universe = d.lexer_states.empty() ? 2 : d.lexer_states.front().universe;
  RegExpr::Node::CharSetMap map(universe);
  const auto& last = d.character_classes.back();
  // Only the last entry can be the catch-all, and it must have neither characters nor a category.
  // It is left out of the map because it only supplies the default value.
  const bool catch_all =
      (!last.set || last.set->set.is_empty()) && last.category == RegExpr::kNoCategory;
  const size_t entries = d.character_classes.size() - (catch_all ? 1 : 0);
  for (size_t i = 0; i < entries; ++i) {
    const auto& entry = d.character_classes[i];
    if (entry.set) map.add_char_set(entry.set);
    if (entry.category != RegExpr::kNoCategory) map.add_category(static_cast<uint32_t>(entry.category));
  }
  // The classes divide up all sets and categories at once, so everything has to be added before
  // this call, and the table and class count below depend on it.
  map.compute_classes();
  // Every class of the coding stands for itself; codes of no class take
  // the default class, class_count().
  RegExpr::AFD::TableGenerator::build_class_table(map, nullptr, 0, nullptr, 0, x.classifier.classes, nullptr);
  const std::vector<uint32_t> identity(map.class_count() + 1);
  // There is one value per class plus one for the default class at the end. All start with the
  // catch-all's value, or -1 without one, and the loop then overwrites the classes that an entry
  // owns.
  x.classifier.values.assign(identity.size(), catch_all ? last.value : -1);
  for (size_t i = 0; i < entries; ++i) {
    const auto& entry = d.character_classes[i];
    // One set may be split over several classes when sets overlap, so the value goes to each of
    // them. On a shared class the later entry overwrites the earlier one.
    const auto paint = [&](int64_t key) {
      if (const auto* owner = map.owner(key))
        for (const uint32_t c : owner->classes)
          if (c < x.classifier.values.size()) x.classifier.values[c] = entry.value;
    };
    if (entry.set) paint(map.set_key(entry.set.get()));
    if (entry.category != RegExpr::kNoCategory) paint(RegExpr::Node::CharSetMap::category_key(static_cast<uint32_t>(entry.category)));
  }
}

// The token of an accept value, for messages: the action's token, or the
// value past the actions.
int64_t token_of_value(const SScannerDescription& d, int32_t value) {
  // With 3 actions, value 1 gives the token of action 1, while value 5 lies past them and gives 5
  // - 3 = 2.
  if (value >= 0 && static_cast<size_t>(value) < d.token_actions.size())
    return d.token_actions[static_cast<size_t>(value)].token;
  return int64_t(value) - static_cast<int64_t>(d.token_actions.size());
}

// false with result set when the state's DFA accepts the empty text.
bool compile_state(const SScannerDescription& d, const SScannerDescription::SLexerState& s,
                   SExecutableLexerState& e, QelSavedError& result) {
  e.kind = s.kind;
  e.name = s.name;
  e.option_flag = s.option_flag;
  e.keep_part_private = s.keep_part_private;
  e.matcher_flag = s.matcher_flag;
  e.use_context = s.use_context;
  e.use_token_part = s.use_token_part;
  e.content_token = s.content_token;
  e.end_token = s.end_token;
  e.trailing_block = s.trailing_block;
  e.has_start_pattern = static_cast<bool>(s.start_pattern);
  e.has_end_pattern = static_cast<bool>(s.end_pattern);
  // Table states merge all tokens into one DFA. With no token the table is left as it is and the
  // state counts as compiled.
  if (s.kind == SExecutableLexerState::kTable) {
    RegExpr::NodeRef all;
    for (const auto& token : s.tokens) {
      const RegExpr::NodeRef one = token_expression(token.expression, token.accept_value);
      all = all ? RegExpr::make_alternation(all, one) : one;
    }
    if (!all) return true;
    RegExpr::AFD::TableGenerator::generate(all, s.universe, e.dfa, nullptr);
    // State 0 is where matching begins. If it already accepts, a token could match without
    // consuming anything and the lexer would not advance, so the build is refused.
    const int32_t initial = RegExpr::AFD::TableView(e.dfa).accept_of(0);
    if (initial >= 0) {
      const int32_t value = RegExpr::AFD::Parser::decode_accept(initial) & RegExpr::kAcceptValueMask;
      result = QelError(QEL_ERR_FAILED, QelDescStr(u"lexer accepts empty regular expression for $0 !"),
                        decimal(token_of_value(d, value)));
      return false;
    }
  } else if (s.kind == SExecutableLexerState::kMatcher) {
    RegExpr::NodeRef expression;
    if (s.start_pattern && s.end_pattern) {
      // The end pattern is wrapped in capture 0, which records where the end part lies within the
      // whole match.
      expression = RegExpr::make_concat(s.start_pattern, RegExpr::make_capture(s.end_pattern, 0));
    } else if (s.start_pattern) {
      expression = s.start_pattern;
    } else {
      // Without a start pattern the matcher has to run over arbitrary text up to the end pattern.
      // The complement of an empty set gives that "any character".
      RegExpr::CharSet::Ref any(new RegExpr::CharSet);
      any->complement_in(2);
      expression = RegExpr::make_concat(RegExpr::make_star(RegExpr::make_char_set(any), false),
                                        RegExpr::make_capture(s.end_pattern ? s.end_pattern : RegExpr::make_empty(), 0));
    }
    // Repetitions are expanded before the expression goes to the NFA compiler.
    RegExpr::NFA::compile(RegExpr::expand_repetitions(expression), e.program, 0xE003, 0xE005);
  }
  return true;
}

// Collects the deductions in a map keyed by rule number and scope, so the resulting list is sorted
// by rule first and scope second, whatever the order of the definitions.
void build_scope_deductions(const SScannerDescription& d, SExecutableDescription& x) {
  std::map<std::pair<int32_t, int32_t>, SExecutableDescription::SScopeDeduction> ordered;
  for (const auto& definition : d.scope_deductions) {
    RuleSet* set = definition.non_terminal;
    if (!set) throw QelError(QEL_ERR_INVALID_PARAMETER, u"scope deduction without a non-terminal");
    const auto add = [&](uint32_t index, bool whole) {
      const Rule& rule = set->at(index);
      SExecutableDescription::SScopeDeduction entry;
      entry.rule = rule.number;
      entry.scope = definition.scope;
      entry.flag = definition.flag;
      // The range is half open: symbol 2 gives first 2 and last 3, and a whole rule of 4 symbols
      // gives 0 and 4.
      entry.first = whole ? 0 : definition.symbol;
      entry.last = whole ? static_cast<int32_t>(rule.size()) : definition.symbol + 1;
      // Checked before the entry reaches the map, so a symbol outside the rule stops the build
      // instead of being stored.
      if (!whole && (definition.symbol < 0 || static_cast<uint32_t>(definition.symbol) >= rule.size()))
        throw QelError(QEL_ERR_INVALID_PARAMETER, u"scope deduction symbol outside its rule");
      ordered.emplace(std::make_pair(entry.rule, entry.scope), entry);  // a later duplicate is dropped
    };
    if (definition.rule == -1) {
      // When every rule is meant, the whole of each is covered and definition.symbol is not looked
      // at.
      for (uint32_t r = 0; r < set->size(); ++r) add(r, true);
    } else {
      if (definition.rule < 0 || static_cast<uint32_t>(definition.rule) >= set->size())
        throw QelError(QEL_ERR_INVALID_PARAMETER, u"scope deduction rule outside its non-terminal");
      add(static_cast<uint32_t>(definition.rule), definition.symbol == -1);
    }
  }
  x.scope_deductions.clear();
  for (const auto& [key, entry] : ordered) x.scope_deductions.push_back(entry);
}

// Shared exit of build: real errors are copied to the collector, and lower codes are returned
// without being collected.
int32_t answer(QelSavedError& result, std::vector<QelSavedError>* errors) {
  if (errors && result.code() >= QEL_ERR_FIRST) errors->push_back(result);
  return result.code();
}

}  // namespace

// Resets result and fills x from d. A failing lexer state returns at once, leaving the automata
// and scope deductions of x not yet rebuilt, so x is complete only when compilation got past all
// states.
int32_t build(QelSavedError& result, const SScannerDescription& d, SExecutableDescription& x,
              std::vector<QelSavedError>* errors, LALR::TableGenerator::Dump* dump) {
  result = QelSavedError();
  x.identifier = d.identifier;
  x.flag = d.flag;
  x.phrase_mode = d.phrases.mode;
  x.phrase_flag = d.phrases.flag;
  x.context_count = d.phrases.context_count;
  x.lexer_states.clear();
  x.lexer_states.resize(d.lexer_states.size());
  x.token_actions = d.token_actions;
  x.token_names = d.token_names;
  x.scope_names = d.scope_names;
  x.renaming_token_ids = d.renaming_token_ids;
  copy_renamings(d, x);
  build_classifier(d, x);

  const uint32_t description_states = static_cast<uint32_t>(d.lexer_states.size());
  // The coupling is constructed with the number of described states, which is the offset of every
  // slot it gives out. It must live until its group states are compiled below.
  Builder::TokenGroupStatesBuilder groups(d.token_names, d.lexer, description_states);
  x.parser_tables = LALR::SParseTables();
  if (d.phrases.root) {
    // Numbering comes before generation and before build_scope_deductions, which reads
    // rule.number.
    d.phrases.root->number(true, true);
    LALR::TableGenerator::generate_lalr_tables(d.phrases.root.get(), d.phrases.keep_conflicts ? 1 : 0,
                                               d.phrases.table_mode, x.parser_tables, &groups, dump);
  }
  // The parser tables already refer to the group states by number, so described states have to
  // come first and group states after them, in the order of their creation.
  x.lexer_states.resize(description_states + groups.group_states().size());
  for (size_t i = 0; i < x.lexer_states.size(); ++i) {
    const auto& state = i < description_states ? d.lexer_states[i] : groups.group_states()[i - description_states];
    if (!compile_state(d, state, x.lexer_states[i], result)) return answer(result, errors);
  }

  x.start_automaton = {};
  x.context_automaton = {};
  x.pivot_automaton = {};
  x.pivot_tables.clear();
  QelSavedError kept;
  if (d.phrases.mode == 2 && d.phrases.start_pattern) {
    try {
      const RegExpr::NodeRef marker = RegExpr::make_accept(0, true, false);
      // The start pattern gets its own automaton, and with a context count of 0 or more also a
      // reversed one, so the same pattern can be matched backwards.
      RegExpr::AFD::TableGenerator::generate(RegExpr::make_concat(d.phrases.start_pattern, marker), 1,
                                             x.start_automaton, nullptr);
      if (d.phrases.context_count >= 0)
        RegExpr::AFD::TableGenerator::generate(
            RegExpr::make_concat(RegExpr::reverse(d.phrases.start_pattern), RegExpr::make_accept(0, true, false)), 1,
            x.context_automaton, nullptr);
    } catch (const QelError& error) {
      // The error is held back so that the scope deductions are still built; it becomes the answer
      // at the end. An automaton generated before the error stays in x.
      kept = QelSavedError(error);
    }
  }
  build_scope_deductions(d, x);
  result = kept;
  return answer(result, errors);
}

int32_t build_all(QelSavedError& result, const std::vector<SScannerDescription>& descriptions,
                  SExecutableDescription::List& executables, std::vector<QelSavedError>* errors,
                  LALR::TableGenerator::Dump* dump) {
  result = QelSavedError();
  for (const auto& description : descriptions) {
    // The executable is appended before it is built, so after a failure the list ends with the
    // incomplete one and later descriptions have no entry.
    executables.emplace_back();
    if (build(result, description, executables.back(), errors, dump) >= QEL_ERR_FIRST) return result.code();
  }
  return 0;
}

}  // namespace Qel::Compiler::GlobalObjectsScanner
