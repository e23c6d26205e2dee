// Executable descriptions: written and read back equal in both modes, the
// comparison's parts, lists in order, versions, the checks that keep an
// executable read from outside within its arrays, and damaged data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "compiler/qel_executable.h"
#include "compiler/table_round_trip.h"
#include "compiler/qel_lalr.h"
#include "foundation/core/qel_error.h"
#include "tools/c_like_lexer.h"
#include "tools/yacc_grammar.h"

namespace {

using namespace Qel::Compiler;
using GlobalObjectsScanner::SExecutableDescription;
using LexicalAnalysis::SExecutableLexerState;

// Builds real parser tables from yacc text: the text is parsed into a grammar, and the LALR
// generator fills the tables from its start symbol. Declarations come first, then %% and the
// rules.
LALR::SParseTables tables_of(const std::string& text) {
  // The generator gets a raw pointer to the start symbol, so the grammar has to stay alive until
  // the generator call returns.
  const yacc_grammar::Grammar grammar = yacc_grammar::read(text);
  LALR::SParseTables tables;
  LALR::TableGenerator::generate_lalr_tables(grammar.start.get(), 1, 0, tables, nullptr, nullptr);
  return tables;
}

QelDescStr text(const char* s) { return QelDescStr(s, -1, QelEncoding::utf8); }

// An executable with every field set.
SExecutableDescription full_executable(uint32_t identifier = 7) {
  // The automata, actions, renamings, token ids and extractions come from one lexer build, so the
  // indices between them fit together. The comparison test builds two executables separately and
  // expects them to be equal, so this function must give the same contents on every call with the
  // same identifier.
  c_like_lexer::Tables lexer = c_like_lexer::build();
  SExecutableDescription e;
  e.identifier = identifier;
  e.flag = true;
  // The three automata are copied from state 0 before the states are moved out below; after the
  // move lexer.states can no longer be relied on to hold a state 0.
  e.pivot_automaton = lexer.states[0].dfa;
  e.start_automaton = lexer.states[0].dfa;
  e.context_automaton = lexer.states[0].dfa;
  e.lexer_states = std::move(lexer.states);
  SExecutableLexerState other;  // a kind the lexer does not run stays readable
  other.kind = 5;
  other.name = text("other");
  // Three different values, so that the round-trip test can recognise the order in which they are
  // written.
  other.trailing_block = {true, {0x1111, 0x2222, 0x3333}};
  e.lexer_states.push_back(std::move(other));
  e.token_actions = lexer.actions;
  // The last action is doubled and the copy given target -2, the pop target. It is the lowest
  // target that reading accepts; -3 is refused.
  e.token_actions.push_back(e.token_actions.back());
  e.token_actions.back().target = -2;
  // The classifier and the token pairs are filled although they are not archived: the round trip
  // checks that they come back empty, which would prove nothing if they were empty here.
  e.classifier.values = {-1, 3, 4};
  e.token_names = {text("end"), text("word")};
  e.renamings = lexer.renaming;
  // The renamings hold offsets into this id list, and reading checks them against its size.
  // Replacing one without the other can make the executable unreadable.
  e.renaming_token_ids = lexer.token_ids;
  e.class_names = {text("keyword"), text("identifier")};
  e.part_extractions = lexer.extractions;
  // Exactly two extractions, whatever number the lexer supplied, so that index 1 exists below and
  // in the comparison cases.
  e.part_extractions.resize(2);
  e.part_extractions[1].start = 1;
  e.part_extractions[1].end = -2;
  e.part_extractions[1].trim = true;
  e.part_extractions[1].trim_characters = text("\"");
  e.token_pairs = {{1, 2}};
  e.pair_names[0] = {text("pair")};
  e.phrase_mode = 2;
  e.phrase_flag = true;
  e.pivot_tables.resize(2);
  e.pivot_tables[0].tables = tables_of("%token a b\n%%\nS : a S a | b S b | ;\n");
  e.pivot_tables[1].tables = tables_of("%token x\n%%\nL : L x | x ;\n");
  e.context_count = 3;
  e.second_phrase_flag = true;
  // The scope deductions below are checked against these rules when read, so a change of grammar
  // can invalidate them. Rule 1 has three symbols, and rule 2, E -> x, has one.
  e.parser_tables = tables_of("%token x plus\n%%\nE : E plus E | x ;\n");
  // Rule 1 is E -> E plus E: symbol 3 is the look-ahead.
  e.scope_deductions = {{1, 0, 0, 3, true}, {1, 1, 2, 2, true}, {2, 0, 0, 0, false}};
  e.scope_names = {text("sum"), text("right")};
  return e;
}

// The round-trip helpers take a table with a transfer routine.
struct Archived {
  // A reference, not a copy: reading through the adapter fills the caller's executable directly.
  SExecutableDescription& executable;
  void transfer(QelBinaryArchive& a) { executable.archive(a); }
};
// The list goes through the static routine, which puts a version and a count of its own before the
// executables.
struct ArchivedList {
  SExecutableDescription::List& list;
  void transfer(QelBinaryArchive& a) { SExecutableDescription::archive_list(a, list); }
};

// The executable is taken by non-const reference because one transfer routine serves both writing
// and reading.
std::vector<uint8_t> written(SExecutableDescription& e, bool compact) {
  Archived archived{e};
  // The leading :: is needed: the overloads in this namespace hide the global helper of the same
  // name, and none of them takes the adapter.
  return ::written(archived, compact);
}
std::vector<uint8_t> written(SExecutableDescription::List& list, bool compact) {
  ArchivedList archived{list};
  return ::written(archived, compact);
}
// Gives 0 when the bytes were read, otherwise the error code, so tests can compare failures as
// plain numbers.
int32_t read_code(const std::vector<uint8_t>& bytes, bool compact, SExecutableDescription& out) {
  Archived archived{out};
  return ::read_code(bytes, compact, archived);
}
int32_t read_code(const std::vector<uint8_t>& bytes, bool compact, SExecutableDescription::List& out) {
  ArchivedList archived{out};
  return ::read_code(bytes, compact, archived);
}

TEST(ExecutableDescription, WrittenAndReadBackEqual) {
  for (const bool compact : {false, true}) {
    SExecutableDescription e = full_executable();
    const std::vector<uint8_t> bytes = written(e, compact);
    SExecutableDescription back;
    ASSERT_EQ(read_code(bytes, compact, back), 0) << compact;
    EXPECT_TRUE(back.equals(e));
    EXPECT_TRUE(e.equals(back));
    // The flags come back false although the first two were written as true. The equality above
    // holds all the same because the comparison leaves them out.
    for (const auto& d : back.scope_deductions) EXPECT_FALSE(d.flag);
    ASSERT_EQ(back.scope_deductions.size(), 3u);
    EXPECT_EQ(back.scope_deductions[0].last, 3);
    EXPECT_EQ(back.lexer_states.back().kind, 5);
    EXPECT_EQ(back.lexer_states.back().trailing_block, e.lexer_states.back().trailing_block);
    // The comparison ignores token names too, so only this check and the byte comparison at the
    // end would notice their loss.
    EXPECT_EQ(back.token_names.size(), 2u);
    EXPECT_TRUE(back.token_pairs.empty());  // neither archived
    EXPECT_TRUE(back.classifier.values.empty());
    EXPECT_EQ(back.context_count, 3);
    EXPECT_TRUE(back.second_phrase_flag);
    // The trailing block travels as its first, third and second values.
    if (!compact) {
      // In the fixed form each value takes four bytes, highest first: 0x1111 becomes 0, 0, 0x11,
      // 0x11. The compact form encodes numbers differently, so the pattern is searched for in the
      // fixed form alone.
      const std::vector<uint8_t> order = {0, 0, 0x11, 0x11, 0, 0, 0x33, 0x33, 0, 0, 0x22, 0x22};
      EXPECT_NE(std::search(bytes.begin(), bytes.end(), order.begin(), order.end()), bytes.end());
    }
    // Written again: the same bytes.
    EXPECT_EQ(written(back, compact), bytes);
  }
}

TEST(ExecutableDescription, ComparisonLeavesOutNamesClassifierPairsAndFlags) {
  const SExecutableDescription base = full_executable();
  struct Case {
    const char* what;
    std::function<void(SExecutableDescription&)> change;
    bool equal;
  };
  // Each row makes one change and says whether the result still equals the base. The rows with ^=
  // 1 flip one bit, which gives a different value whatever the lexer put there.
  const std::vector<Case> cases = {
      {"token names", [](SExecutableDescription& e) { e.token_names.clear(); }, true},
      {"classifier", [](SExecutableDescription& e) { e.classifier.values.push_back(9); }, true},
      {"token pairs", [](SExecutableDescription& e) { e.token_pairs.clear(); }, true},
      {"deduction flag", [](SExecutableDescription& e) { e.scope_deductions[0].flag = false; }, true},
      {"identifier", [](SExecutableDescription& e) { e.identifier = 8; }, false},
      {"flag", [](SExecutableDescription& e) { e.flag = false; }, false},
      {"lexer state", [](SExecutableDescription& e) { e.lexer_states.back().name = text("x"); }, false},
      {"token action", [](SExecutableDescription& e) { e.token_actions[0].token ^= 1; }, false},
      {"renaming", [](SExecutableDescription& e) { e.renamings[0].klass ^= 1; }, false},
      {"token ids", [](SExecutableDescription& e) { e.renaming_token_ids.push_back(1); }, false},
      {"class names", [](SExecutableDescription& e) { e.class_names.pop_back(); }, false},
      {"part extraction", [](SExecutableDescription& e) { e.part_extractions[1].trim = false; }, false},
      {"phrase mode", [](SExecutableDescription& e) { e.phrase_mode = 0; }, false},
      {"phrase flag", [](SExecutableDescription& e) { e.phrase_flag = false; }, false},
      {"pivot automaton", [](SExecutableDescription& e) { e.pivot_automaton = {}; }, false},
      {"pivot tables", [](SExecutableDescription& e) { e.pivot_tables.pop_back(); }, false},
      {"start automaton", [](SExecutableDescription& e) { e.start_automaton = {}; }, false},
      {"context automaton", [](SExecutableDescription& e) { e.context_automaton = {}; }, false},
      {"context count", [](SExecutableDescription& e) { e.context_count = 0; }, false},
      {"second phrase flag", [](SExecutableDescription& e) { e.second_phrase_flag = false; }, false},
      {"parser tables", [](SExecutableDescription& e) { e.parser_tables = tables_of("%token x\n%%\nS : x ;\n"); }, false},
      {"deduction", [](SExecutableDescription& e) { e.scope_deductions[1].last = 1; }, false},
      {"scope names", [](SExecutableDescription& e) { e.scope_names[0] = text("total"); }, false},
  };
  for (const Case& c : cases) {
    // A fresh executable for each case, so that a difference from one row cannot hide the result
    // of the next.
    SExecutableDescription changed = full_executable();
    c.change(changed);
    EXPECT_EQ(changed.equals(base), c.equal) << c.what;
  }
}

TEST(ExecutableDescription, ScopeDeductionsAlwaysCompact) {
  SExecutableDescription e = full_executable();
  const size_t before = written(e, false).size();
  // The flag is not written, so a deduction has four items. The count goes from 3 to 4 and takes
  // no more room, which leaves just the item bytes as growth.
  e.scope_deductions.push_back({2, 1, 0, 1, false});
  EXPECT_EQ(written(e, false).size(), before + 4);  // four one-byte items, not four times four bytes
}

TEST(ExecutableDescription, ContextCountTheSecondCopyIsKept) {
  SExecutableDescription e = full_executable();
  // Four different bytes make the number easy to find in the data; a small count such as 3 would
  // match in many places.
  e.context_count = 0x01020304;
  std::vector<uint8_t> bytes = written(e, false);
  // The two copies in the fixed form; the second (last) one wins.
  std::vector<size_t> at;
  for (size_t i = 0; i + 4 <= bytes.size(); ++i)
    if (bytes[i] == 1 && bytes[i + 1] == 2 && bytes[i + 2] == 3 && bytes[i + 3] == 4) at.push_back(i);
  // Exactly two matches are required, since the edits below rely on at[0] and at[1] being the two
  // copies and not some chance match.
  ASSERT_EQ(at.size(), 2u);
  // Offset 3 is the lowest byte, so the first copy becomes 0x01020309 while the second still holds
  // 0x01020304.
  bytes[at[0] + 3] = 9;
  SExecutableDescription back;
  ASSERT_EQ(read_code(bytes, false, back), 0);
  EXPECT_EQ(back.context_count, 0x01020304);
  bytes[at[1] + 3] = 9;
  ASSERT_EQ(read_code(bytes, false, back), 0);
  EXPECT_EQ(back.context_count, 0x01020309);
}

TEST(ExecutableDescription, ListKeepsItsOrderAndVersion) {
  SExecutableDescription::List list;
  // The identifiers are deliberately unsorted, so a list that came back sorted would be noticed.
  for (const uint32_t id : {30u, 10u, 20u}) list.push_back(full_executable(id));
  for (const bool compact : {false, true}) {
    const std::vector<uint8_t> bytes = written(list, compact);
    EXPECT_EQ(bytes[compact ? 0 : 1], 1);  // version 1

    SExecutableDescription::List back;
    back.push_back(full_executable(99));  // reading appends
    ASSERT_EQ(read_code(bytes, compact, back), 0);
    std::vector<uint32_t> ids;
    for (const auto& e : back) ids.push_back(e.identifier);
    EXPECT_EQ(ids, (std::vector<uint32_t>{99, 30, 10, 20}));
    auto theirs = list.begin();
    // Starts after the executable with identifier 99, which was there before reading and has no
    // partner in the written list.
    for (auto ours = std::next(back.begin()); ours != back.end(); ++ours, ++theirs) EXPECT_TRUE(ours->equals(*theirs));

    // A newer version of the list or of an executable in it.
    // Fixed: u16 version, u32 count, then the first executable's version;
    // compact: one byte each.
    for (const size_t version_at : {size_t(0), size_t(compact ? 2 : 6)}) {
      std::vector<uint8_t> newer = bytes;
      // The fixed version number has its low byte second, so the bytes changed are 1 and 7 there,
      // and 0 and 2 in the compact form.
      newer[compact ? version_at : version_at + 1] = 2;
      SExecutableDescription::List none;
      EXPECT_EQ(read_code(newer, compact, none),
                QEL_ERR_BAD_FORMAT)
          << version_at;
      // Holds for the inner version as well, where the list's own version and count have already
      // been read successfully.
      EXPECT_TRUE(none.empty());
    }
    // Cut short: nothing is appended.
    for (const size_t keep : {size_t(1), size_t(9), bytes.size() / 2, bytes.size() - 1}) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
      SExecutableDescription::List none;
      // The code itself is left open. With one byte kept, for example, the fixed form is cut
      // inside its version number but the compact form just after it.
      const int32_t code = read_code(cut, compact, none);
      EXPECT_NE(code, 0) << keep;
      // With only the last byte missing, the first two executables are complete in the data, yet
      // they are not kept either: a list is read whole or not at all.
      EXPECT_TRUE(none.empty()) << keep;
    }
  }
}

// What a scan would index with is checked on reading.
TEST(ExecutableDescription, OutOfRangeContentsRefusedOnReading) {
  struct Case {
    const char* what;
    std::function<void(SExecutableDescription&)> change;
    int32_t code;
  };
  // Many rows come in pairs around a limit. With n lexer states, target n is refused and n - 1
  // accepted. For a rule of three symbols, last may be 3, the look-ahead, but not 4; for E -> x it
  // may be 1.
  const std::vector<Case> cases = {
      {"action target -3", [](SExecutableDescription& e) { e.token_actions[0].target = -3; }, QEL_ERR_BAD_FORMAT},
      {"action target past the states",
       [](SExecutableDescription& e) { e.token_actions[0].target = static_cast<int32_t>(e.lexer_states.size()); },
       QEL_ERR_BAD_FORMAT},
      {"last state targeted",
       [](SExecutableDescription& e) { e.token_actions[0].target = static_cast<int32_t>(e.lexer_states.size()) - 1; },
       0},
      {"pop target", [](SExecutableDescription& e) { e.token_actions[0].target = -2; }, 0},
      {"openers past the ids",
       [](SExecutableDescription& e) {
         // One more than the number of ids, so the offset lies beyond even the end position of the
         // list.
         e.renamings[0].openers_start = static_cast<uint16_t>(e.renaming_token_ids.size() + 1);
       },
       QEL_ERR_BAD_FORMAT},
      {"closers end past the ids",
       [](SExecutableDescription& e) {
         e.renamings[0].closers_end = static_cast<uint16_t>(e.renaming_token_ids.size() + 1);
       },
       QEL_ERR_BAD_FORMAT},
      {"closers end at the end",
       [](SExecutableDescription& e) {
         // An end equal to the number of ids is accepted, because it marks the position after the
         // last id and is not itself an index.
         e.renamings[0].closers_end = static_cast<uint16_t>(e.renaming_token_ids.size());
       },
       0},
      {"deduction of no rule",
       [](SExecutableDescription& e) {
         // Rules count from 0, so the number of rules is the first index that names none.
         e.scope_deductions[0].rule = static_cast<int32_t>(e.parser_tables.rule_lengths.count());
       },
       QEL_ERR_BAD_FORMAT},
      {"deduction of rule -1", [](SExecutableDescription& e) { e.scope_deductions[0].rule = -1; }, QEL_ERR_BAD_FORMAT},
      {"first past the rule", [](SExecutableDescription& e) { e.scope_deductions[0].first = 4; }, QEL_ERR_BAD_FORMAT},
      {"last past the rule", [](SExecutableDescription& e) { e.scope_deductions[1].last = 4; }, QEL_ERR_BAD_FORMAT},
      {"first below 0", [](SExecutableDescription& e) { e.scope_deductions[1].first = -1; }, QEL_ERR_BAD_FORMAT},
      {"look-ahead of E -> x", [](SExecutableDescription& e) { e.scope_deductions[2].last = 1; }, 0},
      {"version 2 (the executable)", nullptr, QEL_ERR_BAD_FORMAT},
  };
  for (const bool compact : {false, true}) {
    for (const Case& c : cases) {
      SExecutableDescription e = full_executable();
      if (c.change) c.change(e);
      std::vector<uint8_t> bytes = written(e, compact);
      // The version is not a field that a change could set, so the row without a change patches
      // the written bytes. The executable is written alone here, which puts its version at the
      // very start.
      if (!c.change) bytes[compact ? 0 : 1] = 2;
      SExecutableDescription back;
      EXPECT_EQ(read_code(bytes, compact, back), c.code) << c.what << (compact ? " compact" : " fixed");
    }
  }
}

TEST(ExecutableDescription, DamagedDataFailCleanly) {
  SExecutableDescription e = full_executable();
  const std::vector<uint8_t> bytes = written(e, true);
  // Tries every length up to 16, then widens the step with the length: 2 from 16, 3 from 32, 11 at
  // 160. The full length is never tried, since it would read successfully.
  for (size_t keep = 0; keep < bytes.size(); keep += 1 + keep / 16) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
    SExecutableDescription back;
    EXPECT_NE(read_code(cut, true, back), 0) << keep;
  }
  // A huge count with no data behind it allocates nothing.
  std::vector<uint8_t> huge = {1, 7, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  SExecutableDescription back;
  // The data stop right after the count, so reading has to fail on the missing elements with -1,
  // and no lexer states may have been created by then.
  EXPECT_EQ(read_code(huge, true, back), -1);
  EXPECT_TRUE(back.lexer_states.empty());
}

}  // namespace
