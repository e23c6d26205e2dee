#pragma once
// A C-like multi-state lexer built by hand from regular-expression text:
// the tables of tools/lex_file, of its tests and of the lexer's fuzz target.
//
//   state 0 "code"     C tokens; `"` pushes the string state, `/*` enters
//                      the comment matcher, R"delim( the raw-string matcher
//   state 1 "comment"  matcher: content up to the first "*/", then "*/"
//   state 2 "string"   text runs, escapes, `"` or a line end pops back
//   state 3 "raw"      matcher whose end pattern is `)` delim `"`, the
//                      delimiter taken from the opening token
//
// The renaming tables class every token; strings, comments and raw strings
// are regions that their closers end.
#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compiler/qel_afd.h"
#include "compiler/qel_binary_archive.h"
#include "compiler/qel_lexer.h"
#include "compiler/qel_nfa.h"
#include "compiler/qel_renamer.h"
#include "tools/regex_text.h"

namespace c_like_lexer {

using namespace Qel::Compiler;
using LexicalAnalysis::SExecutableLexerState;
using LexicalAnalysis::STokenAction;

// Token ids (0 is the end of the text).
enum Token : int32_t {
  end_of_text = 0,
  keyword,
  identifier,
  number,
  character,
  string_open,
  string_text,
  string_escape,
  string_close,
  comment_open,
  comment_text,
  comment_close,
  line_comment,
  operator_,
  punctuation,
  raw_open,
  raw_text,
  raw_close,
  other,
  error,
  token_count
};

inline const char* token_name(int32_t t) {
  static const char* const names[] = {"end",          "keyword",       "identifier",   "number",
                                      "character",    "string_open",   "string_text",  "string_escape",
                                      "string_close", "comment_open",  "comment_text", "comment_close",
                                      "line_comment", "operator",      "punctuation",  "raw_open",
                                      "raw_text",     "raw_close",     "other",        "error"};
  return t >= 0 && t < token_count ? names[t] : "?";
}

// Renaming classes.
enum Class : uint16_t { c_keyword, c_identifier, c_number, c_string, c_comment, c_operator, c_other, c_white };

inline std::vector<uint32_t> code_points(const std::string& utf8) {
  std::vector<uint32_t> text;
  for (const wxUniChar ch : wxString::FromUTF8(utf8.data(), utf8.size()))
    text.push_back(static_cast<uint32_t>(ch.GetValue()));
  return text;
}

inline RegExpr::NodeRef read(const std::string& text) {
  return regex_text::Reader(code_points(text), 2).read();
}

struct Tables {
  std::vector<SExecutableLexerState> states;
  std::vector<STokenAction> actions;
  std::vector<GlobalObjectsScanner::SExecutableTokenRenaming> renaming;
  std::vector<uint32_t> token_ids;
  std::vector<LexicalAnalysis::STokenPartExtraction> extractions;

  LexicalAnalysis::SLexerTablesView view() const {
    return {states.data(), static_cast<uint32_t>(states.size()), actions.data(),
            static_cast<uint32_t>(actions.size())};
  }
  GlobalObjectsScanner::SRenamingView renaming_view() const {
    return {renaming.data(),    static_cast<uint32_t>(renaming.size()),    token_ids.data(),
            static_cast<uint32_t>(token_ids.size()), extractions.data(), static_cast<uint32_t>(extractions.size())};
  }

  // Writes or reads the tables in the order of an executable description's
  // archive: uint16 version 1, the lexer states, the token actions, the
  // renaming records, the renaming token-id list and the part extractions,
  // each array as a uint32 count and its elements. A program then loads
  // the tables built once instead of generating its DFAs at every start.
  // Reading `data_bytes` bytes: false when the data end early or hold a
  // count that cannot fit in them; a newer version or a damaged DFA table
  // or program throws QelError QEL_ERR_BAD_FORMAT.
  bool transfer(QelBinaryArchive& archive, uint64_t data_bytes) {
    uint16_t version = 1;
    archive.transfer_u16(version);
    if (!archive.writing && archive.is_ok() && version > 1) QelError::raise(QEL_ERR_BAD_FORMAT);
    // Every element takes at least one byte.
    const auto array = [&](auto& items, auto&& element) {
      uint32_t count = archive.writing ? static_cast<uint32_t>(items.size()) : 0;
      archive.transfer_u32(count);
      if (!archive.writing) {
        items.clear();
        if (!archive.is_ok() || count > data_bytes) return false;
        items.resize(count);
      }
      for (auto& item : items) {
        if (!archive.is_ok()) return false;
        element(item);
      }
      return archive.is_ok();
    };
    return array(states, [&](SExecutableLexerState& s) { s.transfer(archive); }) &&
           array(actions, [&](STokenAction& a) { a.transfer(archive); }) &&
           array(renaming, [&](GlobalObjectsScanner::SExecutableTokenRenaming& r) { r.transfer(archive); }) &&
           array(token_ids, [&](uint32_t& id) { archive.transfer_u32(id); }) &&
           array(extractions, [&](LexicalAnalysis::STokenPartExtraction& e) { e.transfer(archive); });
  }

  // A table state over rules (regex, action index); every token ends in a
  // context accept, so that a longer attempt that fails falls back to it.
  void table_state(const char* name, const std::vector<std::pair<std::string, int32_t>>& rules) {
    RegExpr::NodeRef all;
    for (const auto& [text, value] : rules)
      all = RegExpr::make_alternation(all, RegExpr::make_concat(read(text), RegExpr::make_accept(value, false, true)));
    SExecutableLexerState s;
    s.kind = SExecutableLexerState::kTable;
    s.name = QelDescStr(name, -1, QelEncoding::us_ascii);
    RegExpr::AFD::TableGenerator::generate(all, 2, s.dfa, nullptr);
    states.push_back(std::move(s));
  }
  // A matcher state: content, then the end pattern as capture group 0.
  SExecutableLexerState& matcher_state(const char* name, const std::string& content, const std::string& end,
                                       int32_t content_value, int32_t end_value) {
    SExecutableLexerState s;
    s.kind = SExecutableLexerState::kMatcher;
    s.name = QelDescStr(name, -1, QelEncoding::us_ascii);
    s.has_end_pattern = true;
    const RegExpr::NodeRef tree = RegExpr::make_concat(read(content), RegExpr::make_capture(read(end), 0));
    RegExpr::NFA::compile(RegExpr::expand_repetitions(tree), s.program, 0xE003, 0xE007);
    s.content_token = content_value;
    s.end_token = end_value;
    states.push_back(std::move(s));
    return states.back();
  }
};

// The lexer's rules: its actions (accept value = action index) and, per
// state, either (regex, action) rules or a matcher's content and end
// patterns, from which the tables below and the scanner description of
// tools/scanner_descriptions.h are both built.
struct StateRules {
  const char* name = "";
  bool matcher = false;
  std::vector<std::pair<std::string, int32_t>> rules;  // table states
  std::string content, end;                            // matcher states
  int32_t content_value = -1, end_value = -1;
  bool use_token_part = false;
};
struct Rules {
  std::vector<STokenAction> actions;
  std::vector<StateRules> states;
  int32_t character_value = -1;  // the character literal's action

  int32_t action(uint32_t token, int32_t target = -1, int32_t kind = 0) {
    STokenAction a;
    a.token = token;
    a.target = target;
    a.kind = kind;
    actions.push_back(a);
    return static_cast<int32_t>(actions.size() - 1);
  }
};

inline Rules rules() {
  Rules t;
  const std::string keywords =
      "(auto|break|case|char|const|continue|default|do|double|else|enum|extern|float|for|goto|if|inline|int|long|"
      "register|restrict|return|short|signed|sizeof|static|struct|switch|typedef|union|unsigned|void|volatile|while)";
  const int32_t push_string = t.action(string_open, 2, 3);
  const int32_t enter_comment = t.action(comment_open, 1, 0);
  STokenAction raw;
  raw.token = raw_open;
  raw.target = 3;
  raw.part.start = 2;  // R" delim (  ->  delim
  raw.part.end = -2;
  t.actions.push_back(raw);
  const int32_t enter_raw = static_cast<int32_t>(t.actions.size() - 1);
  const int32_t kw = t.action(keyword), id = t.action(identifier), num = t.action(number), chr = t.action(character),
                line = t.action(line_comment), op = t.action(operator_), punct = t.action(punctuation),
                white = t.action(0xFFFFFFFFu), any = t.action(other);
  t.character_value = chr;
  StateRules code;
  code.name = "code";
  code.rules = {{keywords, kw},
                {"[A-Za-z_][A-Za-z0-9_]*", id},
                {"0[xX][0-9a-fA-F]+[uUlL]*", num},
                {"([0-9]+\\.[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?[fFlL]?", num},
                {"[0-9]+[eE][-+]?[0-9]+[fFlL]?", num},
                {"[0-9]+[uUlL]*", num},
                {"L?\\\"", push_string},
                {"L?'([^'\\\\\\n]|\\\\(.|\\n))+'", chr},
                {"\\/\\*", enter_comment},
                {"\\/\\/[^\\n]*", line},
                {"R\\\"[^ ()\\\\\\t\\n\\\"]{0,16}\\(", enter_raw},
                {"(\\.\\.\\.|<<=|>>=|->|\\+\\+|--|<<|>>|<=|>=|==|!=|&&|\\|\\||\\*=|\\/=|%=|\\+=|-=|&=|\\^=|"
                 "\\|=|##)",
                 op},
                {"[-+*\\/%<>=!&|^~?:;,.(){}\\[\\]#]", punct},
                {"[ \\t\\r\\n\\f\\v]+", white},
                {"(.|\\n)", any}};
  t.states.push_back(code);
  StateRules comment;
  comment.name = "comment";
  comment.matcher = true;
  comment.content = "[\\s\\S]*?";
  comment.end = "\\*\\/";
  comment.content_value = t.action(comment_text);
  comment.end_value = t.action(comment_close, 0, 0);
  t.states.push_back(comment);
  const int32_t text = t.action(string_text), escape = t.action(string_escape),
                close = t.action(string_close, -2, 0), newline = t.action(string_close, -2, 0);
  StateRules string;
  string.name = "string";
  string.rules = {{"[^\\\"\\\\\\n]+", text}, {"\\\\(.|\\n)?", escape}, {"\\\"", close}, {"\\n", newline}};
  t.states.push_back(string);
  StateRules raw_state;
  raw_state.name = "raw";
  raw_state.matcher = true;
  raw_state.content = "[\\s\\S]*?";
  raw_state.end = "\\)\\x{E002}\\\"";
  raw_state.content_value = t.action(raw_text);
  raw_state.end_value = t.action(raw_close, 0, 0);
  raw_state.use_token_part = true;
  t.states.push_back(raw_state);
  return t;
}

// The renaming records, one per token id, and their token-id list:
// strings, comments and raw strings are regions that their closers end.
inline void renaming_tables(std::vector<GlobalObjectsScanner::SExecutableTokenRenaming>& renaming,
                            std::vector<uint32_t>& token_ids) {
  renaming.resize(token_count);
  const auto classed = [&](int32_t token, uint16_t klass) { renaming[static_cast<size_t>(token)].klass = klass; };
  classed(end_of_text, c_white);
  classed(keyword, c_keyword);
  classed(identifier, c_identifier);
  classed(number, c_number);
  classed(character, c_string);
  classed(line_comment, c_comment);
  classed(operator_, c_operator);
  classed(punctuation, c_operator);
  classed(other, c_other);
  classed(error, c_other);
  for (const int32_t in_string : {string_text, string_escape, string_close}) classed(in_string, c_string);
  for (const int32_t in_comment : {comment_text, comment_close}) classed(in_comment, c_comment);
  for (const int32_t in_raw : {raw_text, raw_close}) classed(in_raw, c_string);
  const auto region = [&](int32_t opener, uint16_t klass, std::vector<uint32_t> closers) {
    auto& r = renaming[static_cast<size_t>(opener)];
    r.klass = klass;
    r.openers_start = r.closers_start = static_cast<uint16_t>(token_ids.size());
    token_ids.insert(token_ids.end(), closers.begin(), closers.end());
    r.closers_end = static_cast<uint16_t>(token_ids.size());
  };
  region(string_open, c_string, {string_close});
  region(comment_open, c_comment, {comment_close});
  region(raw_open, c_string, {raw_close});
}

inline Tables build() {
  Tables t;
  const Rules r = rules();
  t.actions = r.actions;
  for (const StateRules& s : r.states) {
    if (s.matcher)
      t.matcher_state(s.name, s.content, s.end, s.content_value, s.end_value).use_token_part = s.use_token_part;
    else
      t.table_state(s.name, s.rules);
  }
  const int32_t chr = r.character_value;
  renaming_tables(t.renaming, t.token_ids);
  // A character literal reports its quotes as ranges.
  t.extractions.resize(t.actions.size());
  t.extractions[static_cast<size_t>(chr)].start = 1;
  t.extractions[static_cast<size_t>(chr)].end = -2;
  return t;
}

}  // namespace c_like_lexer
