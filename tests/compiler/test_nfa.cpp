// NFA programs and their matcher: the compiled forms of small trees, the
// matcher's steps, string expansion, the dynamic set test, the archive form
// with its checks, and random trees with captures matched against PCRE2
// (interpreter, anchored, UTF) and RE2 (anchored at the start, first match).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>
#include <re2/re2.h>
#include <wx/string.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "compiler/table_round_trip.h"
#include "compiler/qel_nfa.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_regex.h"

namespace {

using namespace Qel::Compiler::RegExpr;
using namespace Qel::Compiler::RegExpr::NFA;

// Turns a whole program into one line of text, so that a test can compare every instruction with a
// single string. The names table is indexed by the op's number and must keep the order of the Op
// values. Category and dynamic instructions print their name alone, so their operands have to be
// checked separately.
std::string listing(const SProgram& p) {
  static const char* const names[] = {"?",     "char", "set",   "category", "dynamic",
                                      "match", "jump", "split", "any",      "save"};
  std::string out;
  for (uint32_t i = 0; i < p.count(); ++i) {
    const Instruction& ins = p.at(i);
    // An op of 10 or more would index past the table, so it prints as "?" like op 0.
    out += std::to_string(i) + " " + names[ins.op < 10 ? ins.op : 0];
    // The operand is cut down to one char, which reads well only for ASCII codes. A code such as
    // 0xE100 would lose its high bits.
    if (ins.op == Op::char_) out += " " + std::string(1, static_cast<char>(ins.operand));
    if (ins.op == Op::set) out += " " + std::to_string(ins.operand);
    if (ins.op == Op::jump || ins.op == Op::split) out += " " + std::to_string(ins.target);
    if (ins.op == Op::split && ins.lazy) out += " lazy";
    if (ins.op == Op::save) out += " " + std::to_string(ins.slot);
    out += "; ";
  }
  return out;
}

// The two zeros give an empty dynamic range, so each character node compiles to a plain char
// instruction. Tests that need dynamic codes call compile themselves with a real range.
SProgram compiled(const NodeRef& tree) {
  SProgram p;
  compile(tree, p, 0, 0);
  return p;
}

// Anchored match over code points: the slots of the best thread (with
// slot 1 the match end when the tree is a capture of group 0).
std::optional<std::vector<int64_t>> run(const SProgram& program, const std::vector<uint32_t>& text,
                                        Parser::DynamicCharSetTest* test = nullptr) {
  const Parser matcher(program, test);
  Parser::Lists lists;
  // Position 0 is where the threads begin, and it is the value that a save met before the first
  // character records.
  matcher.start(lists, 0);
  Parser::Thread best;
  bool over = false;
  for (size_t i = 0; i < text.size() && !over; ++i) {
    Parser::Thread hit;
    // The position passed is the one after the character, i + 1. A hit reported here belongs to a
    // match that ended before text[i], so a match ending at the last character comes out only
    // through finish.
    over = matcher.step(static_cast<int64_t>(i + 1), text[i], hit, lists);
    // hit is new on each turn, so a step that reports no match leaves the earlier best in place,
    // and a later hit replaces it.
    if (hit.captures) best = hit;
  }
  // When text runs out with threads still alive, a match may end exactly at the end of the text.
  // best goes in directly, so an earlier match must survive when finish finds nothing.
  if (!over) matcher.finish(best, lists);
  // Null captures mean no match. A program without saves still yields a value on a match, only
  // with an empty slot vector, so callers of such programs test has_value.
  if (!best.captures) return std::nullopt;
  return best.captures->slots;
}

TEST(NfaCompile, CompiledFormsOfSmallTrees) {
  // The split prefers the next instruction and keeps its target as second choice: 0 enters the
  // body at 1 or leaves to 3, and the jump at 2 returns to the split. The lazy form has the same
  // layout and only reverses that preference.
  EXPECT_EQ(listing(compiled(make_star(make_character('a'), true))), "0 split 3; 1 char a; 2 jump 0; 3 match; ");
  EXPECT_EQ(listing(compiled(make_star(make_character('a'), false))), "0 split 3 lazy; 1 char a; 2 jump 0; 3 match; ");
  // The left branch stands right after the split and so has priority. The jump at 2 carries it
  // over the right branch to the match at 4.
  EXPECT_EQ(listing(compiled(make_alternation(make_character('a'), make_character('b')))),
            "0 split 3; 1 char a; 2 jump 4; 3 char b; 4 match; ");
  const SProgram capture = compiled(make_capture(make_character('a'), 0));
  EXPECT_EQ(listing(capture), "0 save 0; 1 char a; 2 save 1; 3 match; ");
  // Group g owns slots 2g and 2g + 1, so group 0 alone needs two.
  EXPECT_EQ(capture.slot_count, 2);
  EXPECT_EQ(compiled(make_character('a')).slot_count, 0);

  // Two nodes of one set: one code, one set of bounds; a second set next.
  CharSet::Ref digits = new CharSet(QelNumericSet<uint32_t>('0', '9'));
  digits->set.add_interval('a', 'f');
  CharSet::Ref x = new CharSet(QelNumericSet<uint32_t>('x', 'x'));
  // Sets are shared by the identity of the CharSet object: digits stands first and third and gets
  // number 0 both times, while x gets number 1.
  const SProgram sets =
      compiled(make_concat(make_char_set(digits), make_concat(make_char_set(x), make_char_set(digits))));
  EXPECT_EQ(listing(sets), "0 set 0; 1 set 1; 2 set 0; 3 match; ");
  ASSERT_EQ(sets.set_ends.count(), 2u);
  // set_ends is cumulative. The two intervals of digits take four bounds, so set 0 ends at 4; the
  // single interval of x adds two more, so set 1 covers bounds 4 and 5 and ends at 6.
  EXPECT_EQ(*sets.set_ends.item(0), 4u);
  EXPECT_EQ(*sets.set_ends.item(1), 6u);
  const std::vector<uint32_t> bounds(sets.bounds.data(), sets.bounds.data() + sets.bounds.count());
  // Each interval is kept as a first code and the code after its last, hence the added ones.
  EXPECT_EQ(bounds, (std::vector<uint32_t>{'0', '9' + 1, 'a', 'f' + 1, 'x', 'x' + 1}));
  EXPECT_TRUE(run(sets, {'5', 'x', 'f'}).has_value());
  // 'g' equals the exclusive bound 'f' + 1, so this fails if the upper bound is ever treated as
  // part of the set.
  EXPECT_FALSE(run(sets, {'g', 'x', 'f'}).has_value());

  // A set up to the last code (its last bound wraps to 0), asked below and
  // above 256.
  CharSet::Ref wide = new CharSet(QelNumericSet<uint32_t>('a', 'c'));
  wide->set.add_interval(0xF0, 0xFFFFFFFFu);
  const SProgram high = compiled(make_char_set(wide));
  // The cases sit on both sides of each edge: 'c' and 'd', 0xEF and 0xF0, then 0x100 and the
  // highest 32-bit code, where an upper bound of 0 must still mean "no end".
  for (const auto& [c, in] : std::vector<std::pair<uint32_t, bool>>{
           {'a', true}, {'c', true}, {'d', false}, {0xEF, false}, {0xF0, true}, {0x100, true}, {0xFFFFFFFFu, true}})
    EXPECT_EQ(run(high, {c}).has_value(), in) << c;

  // Codes of the dynamic range become dynamic instructions.
  SProgram dynamic;
  // The range is half open: 0xE003 lies inside it, while 0xE005, the given end, stays an ordinary
  // character.
  compile(make_concat(make_character(0xE003), make_character(0xE005)), dynamic, 0xE003, 0xE005);
  EXPECT_EQ(dynamic.at(0).op, Op::dynamic);
  EXPECT_EQ(dynamic.at(1).op, Op::char_);

  // Sizes, and kinds a program cannot hold.
  EXPECT_EQ(estimate_size(make_star(make_character('a'), true)), 3);
  // A repeat gives -1 in place of a size. In the next check the -1 of an accept passes up through
  // the concat around it.
  EXPECT_EQ(estimate_size(make_repeat(make_character('a'), 1, 2, true)), -1);
  EXPECT_EQ(estimate_size(make_concat(make_character('a'), make_accept(1, false, true))), -1);
  for (const NodeRef& bad :
       {make_group(make_character('a')), make_concat(make_character('a'), make_accept(1, false, false))}) {
    SProgram p;
    try {
      compile(bad, p, 0, 0);
      // Reached only when compile did not throw. ADD_FAILURE lets the loop go on to the second
      // tree, where a fatal check would end the test.
      ADD_FAILURE();
    } catch (const QelError& e) {
      EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
    }
  }
}

// Follows the program save 0, split 4, char a, jump 1, save 1, match by hand. Each step reports
// the match that ended before its character, and its return value says whether the thread list has
// run empty.
TEST(NfaMatcher, StepsOfAStar) {
  const SProgram p = compiled(make_capture(make_star(make_character('a'), true), 0));
  const Parser matcher(p, nullptr);
  Parser::Lists lists;
  matcher.start(lists, 0);
  Parser::Thread best;
  // The start already holds a thread at the match, so {0, 0} comes out here. The thread waiting on
  // the a has priority and lives on, which is why the step returns false.
  EXPECT_FALSE(matcher.step(1, 'a', best, lists));
  ASSERT_TRUE(best.captures);
  EXPECT_EQ(best.captures->slots, (std::vector<int64_t>{0, 0})) << "the empty match before the first a";
  EXPECT_FALSE(matcher.step(2, 'a', best, lists));
  EXPECT_EQ(best.captures->slots, (std::vector<int64_t>{0, 1}));
  // The b kills the thread in the body, so the match ending at 2 is handed over and nothing is
  // left to run.
  EXPECT_TRUE(matcher.step(3, 'b', best, lists));
  EXPECT_EQ(best.captures->slots, (std::vector<int64_t>{0, 2}));
  Parser::Thread untouched;
  EXPECT_TRUE(matcher.step(4, 0x100000, untouched, lists)) << "no thread alive: c is not looked at";
  EXPECT_FALSE(untouched.captures);
  // Slots no save wrote hold -1; lazy stars stop at once.
  EXPECT_EQ(run(compiled(make_alternation(make_capture(make_character('a'), 1), make_capture(make_character('b'), 2))),
                {'b'}),
            (std::vector<int64_t>{-1, -1, -1, -1, 0, 1}));
  // The thread that leaves the star outranks the one that enters it, so the match at 0 drops the
  // other thread although the text has two letters to take.
  EXPECT_EQ(run(compiled(make_capture(make_star(make_character('a'), false), 0)), {'a', 'a'}),
            (std::vector<int64_t>{0, 0}));
}

TEST(NfaMatcher, LongChainsOfOptionalsMatchInLinearSteps) {
  // (a?){n}a{n} has a thread on nearly every instruction: the walks from
  // the optionals outgrow what the matcher records of them, and the rest
  // is walked step by step with the same answers.
  const int n = 300;
  // Both repeats have equal bounds, so the text needs at least n letters and can use at most 2n:
  // 299 letters fail, 377 are taken whole, and of 605 only 600 are taken.
  NodeRef tree = make_concat(make_repeat(make_optional(make_character('a'), true), n, n, true),
                             make_repeat(make_character('a'), n, n, true));
  // The repeats must be expanded first, since a program has no instruction for a repeat and
  // compile refuses the node.
  const SProgram p = compiled(make_capture(expand_repetitions(tree), 0));
  for (const auto& [length, end] : std::vector<std::pair<int, int64_t>>{
           {n - 1, -1}, {n, n}, {n + 77, n + 77}, {2 * n, 2 * n}, {2 * n + 5, 2 * n}}) {
    const auto slots = run(p, std::vector<uint32_t>(static_cast<size_t>(length), 'a'));
    // Slot 1 is the end of group 0; -1 stands for no match, as in the table.
    EXPECT_EQ(slots ? (*slots)[1] : -1, end) << length;
  }
}

TEST(NfaMatcher, ExpandedStrings) {
  SProgram p;
  // The program is built by hand so that its jump points back to instruction 0, a target that lies
  // before the inserted characters and so must not move.
  ASSERT_TRUE(p.instructions.allocate_zeroed(3));
  *p.instructions.item(0) = {Op::char_, 0, 0, 0xE100, 0};
  *p.instructions.item(1) = {Op::jump, 0, 0, 0, 0};
  *p.instructions.item(2) = {Op::match, 0, 0, 0, 0};
  // Code 0xE100 stands for the string "xyz". The last field starts at -1 and expand_strings
  // replaces it by the number of code points, 3.
  SStringItem items[] = {{0xE100, QelDescStr("xyz", -1, QelEncoding::utf8), -1}};
  SProgram out;
  expand_strings(p, items, 1, out);
  EXPECT_EQ(listing(out), "0 char x; 1 char y; 2 char z; 3 jump 0; 4 match; ");
  EXPECT_EQ(items[0].code_point_count, 3);
  // A jump past an expanded string follows its new index.
  SProgram q = compiled(make_alternation(make_character(0xE100), make_character('b')));
  // One instruction becomes three, so what follows moves by two: the split's target goes from 3 to
  // 5 and the jump's from 4 to 6. The same out is used again, and the listing shows that its
  // former content is replaced.
  expand_strings(q, items, 1, out);
  EXPECT_EQ(listing(out), "0 split 5; 1 char x; 2 char y; 3 char z; 4 jump 6; 5 char b; 6 match; ");
}

TEST(NfaMatcher, DynamicSets) {
  TrivialDynamicCharSetTest t;
  // Codes from 100 on select a string by index, and codes from 200 on select the complement of the
  // same string: 100 is "ab", 101 is "cd", 200 is all but "ab" and 201 all but "cd".
  t.first_code = 100;
  t.complement_base = 200;
  t.strings = {QelDescStr("ab", -1, QelEncoding::utf8), QelDescStr("cd", -1, QelEncoding::utf8)};
  EXPECT_TRUE(t.test(100, 'a'));
  EXPECT_FALSE(t.test(101, 'a'));
  EXPECT_FALSE(t.test(200, 'a'));
  EXPECT_TRUE(t.test(201, 'a'));
  // 0x1A5 is 421, so its index above the complement base is 221, far past the two strings. The
  // message must name the code in hexadecimal.
  try {
    (void)t.test(0x1A5, 'a');
    FAIL();
  } catch (const QelError& e) {
    const QelSavedError saved(e);
    EXPECT_EQ(saved.code(), QEL_ERR_INCONSISTENT);
    EXPECT_NE(saved.get_message().to_wx_string().Find("0x1A5"), wxNOT_FOUND);
  }
  // 150 lies below the complement base and would be string 50, which does not exist either.
  EXPECT_THROW((void)t.test(150, 'a'), QelError);

  SProgram p;
  // 201 lies in the range from 200 up to but not including 202, so it becomes a dynamic
  // instruction and the matcher asks t: 'a' is outside "cd" and passes, 'c' fails.
  compile(make_character(201), p, 200, 202);
  EXPECT_TRUE(run(p, {'a'}, &t).has_value());
  EXPECT_FALSE(run(p, {'c'}, &t).has_value());
  // Compiling needs no test object; its absence shows only when a thread meets the dynamic
  // instruction.
  try {
    (void)run(p, {'a'}, nullptr);
    FAIL();
  } catch (const QelError& e) {
    const QelSavedError saved(e);
    EXPECT_EQ(saved.get_message().to_wx_string(), "program uses dynamic charset but no test function is provided");
  }
  // Negation swaps two pairs of codes that lie two apart, so applying it twice gives the first
  // code back.
  EXPECT_EQ(negate_dynamic_code(0xE003), 0xE005u);
  EXPECT_EQ(negate_dynamic_code(0xE004), 0xE006u);
  EXPECT_EQ(negate_dynamic_code(0xE005), 0xE003u);
  EXPECT_EQ(negate_dynamic_code(0xE006), 0xE004u);

  // Two half-open intervals, 10 to 19 and the single code 30. The cases ask for each bound itself
  // and the code just before it.
  const uint32_t bounds[] = {10, 20, 30, 31};
  for (const auto& [c, in] :
       std::vector<std::pair<uint32_t, bool>>{{9, false}, {10, true}, {19, true}, {20, false}, {30, true}, {31, false}})
    EXPECT_EQ(qel_in_bounds(bounds, 4, c), in) << c;
  EXPECT_FALSE(qel_in_bounds(bounds, 0, 15));
}

// --- archive -----------------------------------------------------------------

TEST(NfaArchive, ProgramsReadBackEqualAndDamageIsRefused) {
  CharSet::Ref set = new CharSet(QelNumericSet<uint32_t>('a', 'c'));
  SProgram p = compiled(make_capture(make_concat(make_star(make_char_set(set), false), make_category(6)), 1));
  // Both encodings must give back an equal program.
  for (const bool compact : {false, true}) {
    SProgram back;
    ASSERT_EQ(read_code(written(p, compact), compact, back), 0);
    EXPECT_TRUE(back == p);
  }
  // Each damage, made in a copy: the read gives QEL_ERR_BAD_FORMAT.
  struct Damage {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; each one edits
    // the program it is handed.
    void (*apply)(SProgram&);
  };
  const Damage damages[] = {
      {"op 0", [](SProgram& q) { q.instructions.item(1)->op = 0; }},
      {"op 10", [](SProgram& q) { q.instructions.item(1)->op = 10; }},
      {"split target", [](SProgram& q) { q.instructions.item(1)->target = q.count(); }},
      {"set number", [](SProgram& q) { q.instructions.item(2)->operand = 1; }},
      {"slot", [](SProgram& q) { q.instructions.item(0)->slot = q.slot_count; }},
      {"category", [](SProgram& q) { q.instructions.item(4)->operand = 30; }},
      {"set end past bounds", [](SProgram& q) { *q.set_ends.item(0) = 4; }},
      {"odd bounds", [](SProgram& q) { (void)q.bounds.reallocate(1); }},
      {"last op continues", [](SProgram& q) { q.instructions.item(q.count() - 1)->op = Op::any; }},
  };
  // The damages address instructions by index, so this pins the layout they rely on: 0 is a save,
  // 1 the split, 2 the set and 4 the category. The program has seven instructions, four slots and
  // one set of two bounds, which is what puts the altered values out of range.
  ASSERT_EQ(listing(p), "0 save 2; 1 split 4 lazy; 2 set 0; 3 jump 1; 4 category; 5 save 3; 6 match; ");
  for (const Damage& d : damages) {
    SProgram q;
    // Reading the archive back gives each damage a copy of its own, so p stays whole for the next
    // turn.
    ASSERT_EQ(read_code(written(p, false), false, q), 0);
    d.apply(q);
    SProgram back;
    // The writer stores the damaged program as it is; the refusal has to come from the reader.
    EXPECT_EQ(read_code(written(q, true), true, back), QEL_ERR_BAD_FORMAT) << d.what;
  }
  // Descending set ends.
  SProgram two =
      compiled(make_concat(make_char_set(set), make_char_set(new CharSet(QelNumericSet<uint32_t>('x', 'y')))));
  *two.set_ends.item(1) = 0;
  SProgram back;
  // The two sets have one interval each, so the ends were 2 and 4. With 2 and 0 the second set
  // would end before it starts.
  EXPECT_EQ(read_code(written(two, false), false, back), QEL_ERR_BAD_FORMAT);
  // A cut archive fails without a program; a program read into is left
  // as it was by a failed read.
  auto bytes = written(p, false);
  bytes.resize(bytes.size() - 3);
  // back now holds p, so the failed reads below can be seen to leave it alone.
  ASSERT_EQ(read_code(written(p, false), false, back), 0);
  // A stream that ends too early gives -1, while one that is complete but inconsistent gives
  // QEL_ERR_BAD_FORMAT.
  EXPECT_EQ(read_code(bytes, false, back), -1);
  EXPECT_TRUE(back == p);
  EXPECT_EQ(read_code(written(two, false), false, back), QEL_ERR_BAD_FORMAT);
  EXPECT_TRUE(back == p);
}

// --- against PCRE2 and RE2 --------------------------------------------------

const uint32_t kAlphabet[] = {'a', 'b', 'c', 0xE9};

// Of the alphabet only 0xE9 takes two bytes, which makes byte offsets and code-point offsets
// differ.
std::string utf8_of(uint32_t c) { return std::string(wxString(wxUniChar(c)).utf8_str()); }

// Grows a random tree and the pattern text of the same language side by side, so that our matcher
// and the two libraries can be given the same expression. A new Gen starts its group numbers and
// sets afresh, while the generator it refers to runs on.
struct Gen {
  std::mt19937& rng;
  // Number of the next group. Group 0 is the whole match, so after generation this is also the
  // count of groups including it.
  int groups = 1;
  // Sets made so far. Leaves pick from them again, so the same CharSet object turns up in several
  // nodes of one tree.
  std::vector<CharSet::Ref> sets;

  struct Piece {
    NodeRef node;
    std::string pattern;
    bool nullable;
  };

  Piece leaf() {
    if (rng() % 3) {
      const uint32_t c = kAlphabet[rng() % 4];
      return {make_character(static_cast<int32_t>(c)), utf8_of(c), false};
    }
    if (sets.empty() || rng() % 2) {
      CharSet::Ref s = new CharSet;
      // Repeats until the set has a member, since "[]" in a pattern would not stand for an empty
      // set.
      while (s->set.is_empty()) {
        for (const uint32_t c : kAlphabet)
          if (rng() % 2) s->set.add_interval(c, c);
      }
      sets.push_back(s);
    }
    CharSet::Ref s = sets[rng() % sets.size()];
    std::string text = "[";
    for (const uint32_t c : kAlphabet)
      if (s->set.contains(c)) text += utf8_of(c);
    return {make_char_set(s), text + "]", false};
  }

  Piece tree(int depth) {
    if (depth <= 0) return leaf();
    switch (rng() % 6) {
      case 0:
      case 1: {
        // Two declarators are evaluated in order, so the left subtree takes its group numbers
        // before the right one, as the parentheses appear in the text.
        Piece l = tree(depth - 1), r = tree(depth - 1);
        return {make_concat(l.node, r.node), "(?:" + l.pattern + r.pattern + ")", l.nullable && r.nullable};
      }
      case 2: {
        Piece l = tree(depth - 1), r = tree(depth - 1);
        return {make_alternation(l.node, r.node), "(?:" + l.pattern + "|" + r.pattern + ")", l.nullable || r.nullable};
      }
      case 3: {
        Piece body = tree(depth - 1);
        // A body that can match the empty string is returned without a star, because engines
        // differ in the captures they report for empty rounds.
        if (body.nullable) return body;
        const bool greedy = rng() % 2;
        return {make_star(body.node, greedy), "(?:" + body.pattern + ")*" + (greedy ? "" : "?"), true};
      }
      case 4: {
        // The number is taken before the body is built, so an outer group is numbered before the
        // groups inside it, as PCRE2 and RE2 count opening parentheses.
        const int g = groups++;
        Piece body = tree(depth - 1);
        return {make_capture(body.node, g), "(" + body.pattern + ")", body.nullable};
      }
      default: return leaf();
    }
  }
};

std::vector<uint32_t> code_points(const std::string& s) {
  std::vector<uint32_t> out;
  for (const wxUniChar ch : wxString::FromUTF8(s.data(), s.size())) out.push_back(static_cast<uint32_t>(ch.GetValue()));
  return out;
}

// Byte offset to code-point offset in s.
int64_t cp_offset(const std::string& s, size_t bytes) {
  int64_t n = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted: for 'a' followed by 0xE9,
  // three bytes give two code points.
  for (size_t i = 0; i < bytes; ++i) n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
  return n;
}

TEST(NfaMatcher, RandomTreesAgreeWithPcre2AndRe2) {
  std::mt19937 rng(115);
  int matched = 0;
  for (int round = 0; round < 5000; ++round) {
    Gen gen{rng};
    Gen::Piece piece = gen.tree(1 + static_cast<int>(rng() % 5));
    // The capture of group 0 makes slots 0 and 1 the bounds of the whole match. The pattern text
    // leaves it out, since both libraries report group 0 by themselves.
    const NodeRef tree = make_capture(piece.node, 0);
    const SProgram program = compiled(tree);
    const int groups = gen.groups;

    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(piece.pattern.c_str()), piece.pattern.size(),
                                     PCRE2_UTF | PCRE2_ANCHORED, &error, &offset, nullptr);
    ASSERT_TRUE(code) << piece.pattern;
    // Sized from the pattern, the match data has room for every group, so a match cannot return 0
    // for want of space.
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    RE2::Options options;
    // First-match rules prefer the left branch and obey lazy stars; leftmost-longest matching
    // would choose other ends.
    options.set_longest_match(false);
    const RE2 re2(piece.pattern, options);
    ASSERT_TRUE(re2.ok()) << piece.pattern;
    ASSERT_EQ(re2.NumberOfCapturingGroups() + 1, groups);

    for (int s = 0; s < 4; ++s) {
      std::string subject;
      const int length = static_cast<int>(rng() % 9);
      for (int i = 0; i < length; ++i) subject += utf8_of(kAlphabet[rng() % 4]);
      const auto ours = run(program, code_points(subject));

      const int rc =
          pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.c_str()), subject.size(), 0, 0, data, nullptr);
      std::optional<std::vector<int64_t>> pcre;
      if (rc > 0) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        pcre.emplace();
        for (int g = 0; g < groups; ++g)
          for (int k = 0; k < 2; ++k) {
            // rc is one more than the highest group that was set, so groups from rc on count as
            // unset. For (a)|(b) on "a", rc is 2 and group 2 gives -1, -1.
            const PCRE2_SIZE v = g < rc ? ov[2 * g + k] : PCRE2_UNSET;
            pcre->push_back(v == PCRE2_UNSET ? -1 : cp_offset(subject, v));
          }
      } else {
        // A limit or encoding error would otherwise pass as a plain mismatch.
        ASSERT_EQ(rc, PCRE2_ERROR_NOMATCH);
      }

      std::vector<re2::StringPiece> pieces(groups);
      std::optional<std::vector<int64_t>> re;
      if (re2.Match(subject, 0, subject.size(), RE2::ANCHOR_START, pieces.data(), groups)) {
        re.emplace();
        // An unset group has a null data pointer and gives -1, while a group that matched the
        // empty string has a pointer into the subject and a size of 0.
        for (const auto& p : pieces)
          for (int k = 0; k < 2; ++k)
            re->push_back(p.data()
                              ? cp_offset(subject, static_cast<size_t>(p.data() - subject.data()) + (k ? p.size() : 0))
                              : -1);
      }
      // Comparing the optionals checks at once whether there was a match and where each group
      // lies.
      ASSERT_EQ(ours, pcre) << piece.pattern << " on " << subject;
      ASSERT_EQ(ours, re) << piece.pattern << " on " << subject;
      matched += ours.has_value();
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
  }
  // Of the 20000 subjects enough must match, since agreement on mismatches alone would say little
  // about captures.
  EXPECT_GT(matched, 2000) << "too few subjects matched to judge";
}

#ifdef BIVANE_NFA_MATCH
TEST(NfaMatcher, ToolPrintsEndsAndCaptures) {
  int status = 0;
  const std::string out = command_output(
      "printf 'abab\\nc\\n' | " + std::string(BIVANE_NFA_MATCH) + " '(capture 0 (star (capture 1 (alt \"a\" \"b\"))))'",
      &status);
  EXPECT_EQ(status, 0);
  // Each line holds the end of the match, then the slots. On "abab" group 1 keeps its last round,
  // 3 to 4; on "c" the star matches nothing, so the end is 0 and group 1 stays at -1.
  EXPECT_EQ(out, "4 0 4 3 4\n0 0 0 -1 -1\n");
  // The printed form, with a set.
  EXPECT_EQ(
      command_output("printf 'abc1\\n1\\n' | " + std::string(BIVANE_NFA_MATCH) + " -p '[a-z]+(?:[0-9])?'", &status),
      "4\nno match\n");
  (void)command_output(std::string(BIVANE_NFA_MATCH) + " '(star' 2>/dev/null", &status);
  EXPECT_NE(status, 0);
}
#endif

}  // namespace
