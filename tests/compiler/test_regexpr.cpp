// Regular-expression trees and character sets: construction, rewriting,
// numbering, counts, the text form (judged by PCRE2 and python3's re) and
// the case variants (judged by python3's str.upper and str.lower).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>
#include <wx/string.h>

#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "compiler/qel_regexpr.h"
#include "foundation/core/qel_error.h"

namespace {

using namespace Qel::Compiler::RegExpr;

std::string utf8(const QelDescStr& t) { return std::string(t.to_wx_string().utf8_str()); }
std::string utf8_of(uint32_t code) { return wxString(wxUniChar(code)).utf8_string(); }
QelDescStr str(const char* text) { return QelDescStr(text, -1, QelEncoding::utf8); }
// Universe 2 reaches up to 0x10FFFF and is what most tests print against; complemented sets depend
// on it.
std::string text_of(const NodeRef& n, uint32_t universe = 2) { return utf8(to_regex_text(n, universe)); }

// The tree's shape: kinds and fields, children in brackets.
std::string shape(const Node* n) {
  if (!n) return "null";
  switch (n->kind) {
    // Only the low byte is kept, so shapes are meant for trees with ASCII characters.
    case NodeKind::character: return std::string(1, static_cast<char>(n->code));
    case NodeKind::empty: return "E";
    case NodeKind::concat: return "cat(" + shape(n->left.get()) + "," + shape(n->right.get()) + ")";
    case NodeKind::alternation: return "alt(" + shape(n->left.get()) + "," + shape(n->right.get()) + ")";
    case NodeKind::star: return "star(" + shape(n->left.get()) + ")";
    case NodeKind::group: return "group(" + shape(n->left.get()) + ")";
    case NodeKind::repeat:
      return "rep" + std::to_string(n->min) + "," + std::to_string(n->max) + "(" + shape(n->left.get()) + ")";
    // A category prints as "cat" with its number, a concatenation as "cat(", so the two cannot be
    // mixed up.
    case NodeKind::category: return "cat" + std::to_string(n->category);
    case NodeKind::char_set: return "set";
    default: return "kind" + std::to_string(n->kind);
  }
}

// The description and error text of a QelError thrown by the step.
template <class Step>
std::pair<int32_t, std::string> failure_of(Step&& step) {
  // Runs the step and returns the code and text of its error, or 0 and "no failure" when it
  // returns normally. Only QelError is caught; any other exception passes through to the test.
  try {
    step();
  } catch (const QelError& e) {
    // The description may be absent, in which case the text is empty and the code alone is
    // compared.
    const QelSavedError saved(e);
    return {saved.code(), saved.description() ? utf8(saved.description()->text) : ""};
  }
  return {0, "no failure"};
}

// --- PCRE2 ---------------------------------------------------------------------

class Pcre {
 public:
  // Compiles the pattern in UTF mode. On failure m_code stays null, the message and offset go to
  // m_error and no match data is made, so callers check ok before matching.
  explicit Pcre(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    m_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF, &error, &offset,
                           nullptr);
    if (!m_code) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      m_error = reinterpret_cast<const char*>(message) + std::string(" at ") + std::to_string(offset);
      return;
    }
    m_data = pcre2_match_data_create_from_pattern(m_code, nullptr);
  }
  // Both free functions of PCRE2 accept null, so this also serves an object whose pattern did not
  // compile.
  ~Pcre() {
    pcre2_match_data_free(m_data);
    pcre2_code_free(m_code);
  }
  // The object owns two raw pointers, and a copy would free them a second time.
  Pcre(const Pcre&) = delete;
  Pcre& operator=(const Pcre&) = delete;

  bool ok() const { return m_code != nullptr; }
  const std::string& error() const { return m_error; }
  // Both anchors are set, so PCRE2 goes on backtracking until a match covers the whole subject.
  // That makes greediness irrelevant to the answer. Errors are negative like a mismatch and also
  // give false.
  bool full_match(const std::string& subject) const {
    const int rc = pcre2_match(m_code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                               PCRE2_ANCHORED | PCRE2_ENDANCHORED, m_data, nullptr);
    return rc >= 0;
  }

 private:
  pcre2_code* m_code = nullptr;
  pcre2_match_data* m_data = nullptr;
  std::string m_error;
};

// --- random trees ---------------------------------------------------------------

// A tree as the test describes it, independent of the toolkit.
struct Desc {
  enum Kind { chr, set, empty, cat, alt, star, rep, opt, group } kind = chr;
  uint32_t code = 0;
  std::vector<uint32_t> members;  // set: the codes named
  bool complement = false;        // set: every code but the named ones
  // A max of -1 means no upper limit.
  int32_t min = 0, max = 0;
  bool greedy = true;
  // Two entries for cat and alt, one for star, rep, opt and group, none for the leaves.
  std::vector<Desc> kids;
};

const uint32_t kAlphabet[] = {'a', 'b', '-', ']'};

struct Random {
  // The fixed seed makes each run build the same trees and subjects, so a failure can be repeated.
  std::mt19937 engine{27113};
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(engine() % n); }
  uint32_t letter() { return kAlphabet[below(4)]; }
};

// Builds a description of at most the given depth. Each inner node asks for its children with
// depth - 1, and at 0 only leaves are drawn, which ends the recursion.
Desc random_desc(Random& r, int depth, bool with_sets) {
  // Leaves: character, set, empty; inner nodes: the rest.
  static const uint32_t kWithSets[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  // The same numbering with 1, the set, left out, so that the switch below serves both tables.
  static const uint32_t kWithoutSets[] = {0, 2, 3, 4, 5, 6, 7, 8};
  const uint32_t* kinds = with_sets ? kWithSets : kWithoutSets;
  const uint32_t leaves = with_sets ? 3 : 2;
  // The leaves stand first in each table: drawing below 3, or below 2 without sets, gives a leaf,
  // and drawing over the whole table also gives the inner kinds.
  const uint32_t pick = kinds[depth <= 0 ? r.below(leaves) : r.below(with_sets ? 9 : 8)];
  Desc d;
  auto kid = [&] { return random_desc(r, depth - 1, with_sets); };
  switch (pick) {
    case 0:
      d.kind = Desc::chr;
      d.code = r.letter();
      break;
    case 2: d.kind = Desc::empty; break;
    case 1:
      d.kind = Desc::set;
      for (const uint32_t c : kAlphabet)
        if (r.below(2)) d.members.push_back(c);
      // A set needs at least one named code, since python_pattern would otherwise write "[]" or
      // "[^]", which Python does not read as a class.
      if (d.members.empty()) d.members.push_back(r.letter());
      d.complement = r.below(3) == 0;
      break;
    case 3:
      d.kind = Desc::cat;
      d.kids = {kid(), kid()};
      break;
    case 4:
      d.kind = Desc::alt;
      d.kids = {kid(), kid()};
      break;
    case 5:
      d.kind = Desc::star;
      d.greedy = r.below(2);
      d.kids = {kid()};
      break;
    case 6:
      d.kind = Desc::rep;
      d.min = static_cast<int32_t>(r.below(3));
      // One time in four the repeat has no upper limit; otherwise max lies between min and min +
      // 2, so min never exceeds it and {0,0} can occur.
      d.max = r.below(4) == 0 ? -1 : d.min + static_cast<int32_t>(r.below(3));
      d.greedy = r.below(2);
      d.kids = {kid()};
      break;
    case 7:
      d.kind = Desc::opt;
      d.greedy = r.below(2);
      d.kids = {kid()};
      break;
    default:
      d.kind = Desc::group;
      d.kids = {kid()};
      break;
  }
  return d;
}

// Makes the toolkit's tree from a description. python_pattern reads the same description on its
// own, so an error in the toolkit cannot also slip into the expected answers.
NodeRef build(const Desc& d) {
  switch (d.kind) {
    case Desc::chr: return make_character(static_cast<int32_t>(d.code));
    case Desc::empty: return make_empty();
    case Desc::set: {
      CharSet::Ref set(new CharSet());
      for (const uint32_t c : d.members) set->set.add_interval(c, c);
      // The named codes are added first and then turned round within universe 2, which corresponds
      // to a "[^...]" class over Unicode text.
      if (d.complement) set->complement_in(2);
      return make_char_set(set);
    }
    case Desc::cat: return make_concat(build(d.kids[0]), build(d.kids[1]));
    case Desc::alt: return make_alternation(build(d.kids[0]), build(d.kids[1]));
    case Desc::star: return make_star(build(d.kids[0]), d.greedy);
    case Desc::rep: return make_repeat(build(d.kids[0]), d.min, d.max, d.greedy);
    case Desc::opt: return make_optional(build(d.kids[0]), d.greedy);
    case Desc::group: return make_group(build(d.kids[0]));
  }
  return nullptr;
}

// The test's own Python pattern of the description.
std::string python_char(uint32_t c) {
  // The escape takes a backslash, a U and eight digits, so eleven bytes with the closing zero.
  char buffer[16];
  // Writing each character as a numeric escape keeps '-' and ']' literal inside and outside a
  // class, with no quoting rules needed: '-' becomes \U0000002D.
  std::snprintf(buffer, sizeof buffer, "\\U%08X", c);
  return buffer;
}

// Brackets every operand, so precedence never matters, and builds the text from the description
// alone.
std::string python_pattern(const Desc& d) {
  const std::string lazy = d.greedy ? "" : "?";
  switch (d.kind) {
    case Desc::chr: return python_char(d.code);
    case Desc::empty: return "(?:)";
    case Desc::set: {
      std::string s = d.complement ? "[^" : "[";
      for (const uint32_t c : d.members) s += python_char(c);
      return s + "]";
    }
    case Desc::cat: return "(?:" + python_pattern(d.kids[0]) + ")(?:" + python_pattern(d.kids[1]) + ")";
    case Desc::alt: return "(?:" + python_pattern(d.kids[0]) + "|" + python_pattern(d.kids[1]) + ")";
    case Desc::star: return "(?:" + python_pattern(d.kids[0]) + ")*" + lazy;
    case Desc::rep:
      // A negative max leaves the upper bound empty, so min 1 and max -1 give "{1,}".
      return "(?:" + python_pattern(d.kids[0]) + "){" + std::to_string(d.min) + "," +
             (d.max < 0 ? "" : std::to_string(d.max)) + "}" + lazy;
    case Desc::opt: return "(?:" + python_pattern(d.kids[0]) + ")?" + lazy;
    case Desc::group: return "(?:" + python_pattern(d.kids[0]) + ")";
  }
  return "";
}

// A string of the description's language, when it has one over the alphabet.
std::optional<std::string> sample(const Desc& d, Random& r) {
  switch (d.kind) {
    case Desc::chr: return utf8_of(d.code);
    case Desc::empty: return std::string();
    case Desc::set: {
      std::vector<uint32_t> in;
      for (const uint32_t c : kAlphabet) {
        const bool named = std::find(d.members.begin(), d.members.end(), c) != d.members.end();
        // A letter belongs to the set if it is named and the set is plain, or if it is not named
        // and the set is complemented.
        if (named != d.complement) in.push_back(c);
      }
      // The complement of all four letters has members, but none in the alphabet, so there is no
      // sample to give.
      if (in.empty()) return std::nullopt;
      return utf8_of(in[r.below(static_cast<uint32_t>(in.size()))]);
    }
    case Desc::cat: {
      auto a = sample(d.kids[0], r), b = sample(d.kids[1], r);
      if (!a || !b) return std::nullopt;
      return *a + *b;
    }
    case Desc::alt: {
      const uint32_t first = r.below(2);
      // If the branch drawn first has no sample the other is tried, so an alternation fails only
      // when both do.
      if (auto s = sample(d.kids[first], r)) return s;
      return sample(d.kids[1 - first], r);
    }
    case Desc::group: return sample(d.kids[0], r);
    case Desc::star:
    case Desc::opt:
    case Desc::rep: {
      const int32_t lo = d.kind == Desc::rep ? d.min : 0;
      // Open-ended repetitions are held to two rounds above their minimum: a star gives 0 to 2
      // rounds, an optional 0 or 1, and {1,} gives 1 to 3.
      const int32_t hi = d.kind == Desc::opt ? 1 : d.kind == Desc::star || d.max < 0 ? lo + 2 : d.max;
      const int32_t n = lo + static_cast<int32_t>(r.below(static_cast<uint32_t>(hi - lo + 1)));
      std::string out;
      for (int32_t i = 0; i < n; ++i) {
        auto s = sample(d.kids[0], r);
        if (!s) return n == 0 ? std::optional<std::string>(out) : std::nullopt;
        out += *s;
      }
      return out;
    }
  }
  return std::nullopt;
}

std::string reversed_utf8(const std::string& s) {
  // The alphabet is ASCII: reversing bytes reverses characters.
  return std::string(s.rbegin(), s.rend());
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (const unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One answer of python3's re.fullmatch per subject, for each pattern.
std::vector<std::string> python_answers(const std::vector<std::pair<std::string, std::vector<std::string>>>& cases) {
  const std::string dir = testing::TempDir();
  const std::string input = dir + "/regexpr_cases.jsonl";
  const std::string script = dir + "/regexpr_fullmatch.py";
  {
    // Both streams live in an inner block, so they are closed and flushed before python3 opens the
    // files.
    std::ofstream out(input);
    for (const auto& [pattern, subjects] : cases) {
      // Each line is one array with the pattern first and its subjects after it, which the script
      // splits the same way.
      out << "[" << json_string(pattern);
      for (const std::string& s : subjects) out << "," << json_string(s);
      out << "]\n";
    }
    std::ofstream py(script);
    py << "import json, re, sys\n"
          "for line in open(sys.argv[1], encoding='utf-8'):\n"
          "    items = json.loads(line)\n"
          "    p = re.compile(items[0])\n"
          "    print(''.join('1' if p.fullmatch(s) else '0' for s in items[1:]))\n";
  }
  int status = -1;
  const std::string out = command_output("python3 " + shell_quoted(script) + " " + shell_quoted(input), &status);
  EXPECT_EQ(status, 0) << out;
  // Each line of output answers one pattern, with a '1' or '0' for each subject in order.
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Checks that printing and rewriting keep the language of a tree. Python judges the test's own
// pattern, PCRE2 the text printed from the tree and from its rewritten forms, and the answers must
// agree on every subject. All cases are gathered first so that python3 starts only once.
TEST(RegExprText, RandomTreesAnswerAsPythonAndPcre) {
  Random r;
  std::vector<std::pair<std::string, std::vector<std::string>>> cases;
  struct Printed {
    std::string label;
    std::string text;
    // The text describes the reversed language, so its subjects have to be reversed before
    // matching.
    bool reversed;
  };
  std::vector<std::vector<Printed>> printed;
  for (int t = 0; t < 400; ++t) {
    // Odd rounds have sets and even rounds do not. canonicalize refuses trees with sets, so its
    // form is added only in the even rounds.
    const bool with_sets = t % 2 == 1;
    const Desc d = random_desc(r, 1 + static_cast<int>(r.below(4)), with_sets);
    std::vector<std::string> subjects;
    // Twelve random strings of 0 to 6 letters come first and may or may not match. Up to six
    // samples follow from index 12 on, and these must match.
    for (int i = 0; i < 12; ++i) {
      std::string s;
      const uint32_t length = r.below(7);
      for (uint32_t k = 0; k < length; ++k) s += static_cast<char>(r.letter());
      subjects.push_back(s);
    }
    for (int i = 0; i < 6; ++i)
      if (auto s = sample(d, r)) subjects.push_back(*s);
    cases.emplace_back(python_pattern(d), subjects);

    const NodeRef tree = build(d);
    std::vector<Printed> texts = {{"raw", text_of(tree), false},
                                  {"expanded", text_of(expand_repetitions(tree)), false},
                                  {"reversed", text_of(reverse(tree)), true}};
    if (!with_sets) texts.push_back({"canonical", text_of(canonicalize(tree)), false});
    printed.push_back(texts);
  }
  const std::vector<std::string> answers = python_answers(cases);
  // Checked before the loop indexes answers by case, since a script that stopped early would give
  // fewer lines.
  ASSERT_EQ(answers.size(), cases.size());
  int positives = 0;
  for (size_t t = 0; t < cases.size(); ++t) {
    const auto& [pattern, subjects] = cases[t];
    ASSERT_EQ(answers[t].size(), subjects.size());
    for (const Printed& p : printed[t]) {
      const Pcre re(p.text);
      ASSERT_TRUE(re.ok()) << p.label << " " << p.text << ": " << re.error();
      for (size_t i = 0; i < subjects.size(); ++i) {
        const bool want = answers[t][i] == '1';
        positives += want;
        // A string belongs to the language exactly when its reverse belongs to the reversed tree,
        // so the answer wanted stays the same.
        const std::string subject = p.reversed ? reversed_utf8(subjects[i]) : subjects[i];
        EXPECT_EQ(re.full_match(subject), want)
            << p.label << " " << p.text << " on \"" << subject << "\" (python " << pattern << ")";
      }
    }
    // The sampled strings belong to the language.
    for (size_t i = 12; i < subjects.size(); ++i) EXPECT_EQ(answers[t][i], '1') << pattern << " " << subjects[i];
  }
  // Counts accepted subjects over all printed forms, so that the agreement does not rest on
  // mismatches alone.
  EXPECT_GT(positives, 1000);
}

TEST(RegExprText, PrintedSetsMatchExactlyTheirMembers) {
  // Members with a meaning inside a class, such as ']', '^', '-' and the backslash, appear alone
  // and next to others. Control characters and the far ends of Unicode test the numeric escapes
  // and the ranges.
  const std::vector<std::vector<uint32_t>> sets = {{'0', ']'},
                                                   {'\\'},
                                                   {'-'},
                                                   {'^'},
                                                   {'^', 'a'},
                                                   {0, 1, 0x1F, ' '},
                                                   {'[', ']', '-', '\\', '^', 0x7F},
                                                   {'a', '-', 'z'},
                                                   {'-', '.', '/'},
                                                   {0x10000, 0x10FFFF, 0xE000}};
  // Universe 4 ends at 255 and universe 2 at 0x10FFFF, so the same complement prints differently
  // in the two.
  for (const uint32_t universe : {2u, 4u}) {
    for (const auto& members : sets) {
      for (const bool complement : {false, true}) {
        CharSet::Ref set(new CharSet());
        for (const uint32_t c : members) set->set.add_interval(c, c);
        if (complement) set->complement_in(universe);
        const std::string text = text_of(make_char_set(set), universe);
        const Pcre re(text);
        ASSERT_TRUE(re.ok()) << text << ": " << re.error();
        // The scan takes in the whole of universe 4, but only the codes up to 0x110 of universe 2;
        // members above that are tried one by one further down.
        const uint32_t last = universe == 4 ? 0xFF : 0x110;
        for (uint32_t c = 0; c <= last; ++c)
          EXPECT_EQ(re.full_match(utf8_of(c)), set->set.contains(c)) << text << " U+" << std::hex << c;
        for (const uint32_t c : members)
          if (c <= universe_highest(universe)) {
            // Members beyond the universe are skipped here: 0x10000 has no place in universe 4,
            // neither in a set nor in its complement.
            EXPECT_EQ(re.full_match(utf8_of(c)), !complement) << text;
          }
      }
    }
  }
}

TEST(RegExprText, PrintedForms) {
  CharSet::Ref all(new CharSet());
  all->set_universe(1);
  CharSet::Ref minus(new CharSet());
  minus->set.add_interval('-', '-');
  CharSet::Ref most(new CharSet());
  // Universe 3 is 0 to 127, so taking out a to z leaves a set that prints shortest as the
  // complement "[^a-z]".
  most->set_universe(3);
  most->set.remove_interval('a', 'z');
  CharSet::Ref none(new CharSet());
  const NodeRef ab = make_concat(make_character('a'), make_character('b'));
  // Each row gives a tree, its universe and the exact text. Laziness leaves no mark: the lazy 2 to
  // 4 repeat prints "a{2,4}", which changes nothing when whole strings are matched. Accepts and
  // captures print as nothing, and brackets appear where a repetition is applied to more than one
  // item.
  const struct {
    NodeRef tree;
    uint32_t universe;
    const char* text;
  } cases[] = {
      {make_char_set(all), 1, "[\\s\\S]"},
      {make_char_set(minus), 2, "[\\-]"},
      {make_repeat(make_character('a'), 2, -1, true), 2, "a{2,}"},
      {make_repeat(make_character('a'), 2, 4, false), 2, "a{2,4}"},
      {make_repeat(make_character('a'), 0, 1, true), 2, "a?"},
      {make_repeat(make_character('a'), 0, -1, false), 2, "a*"},
      {make_optional(ab, true), 2, "(?:ab)?"},
      {make_star(make_alternation(make_character('a'), make_character('b')), true), 2, "(?:a|b)*"},
      {ab, 2, "(?:ab)"},
      {make_concat(make_empty(), make_character('x')), 2, "x"},
      {make_empty(), 2, "(?:)"},
      {make_char_set(most), 3, "[^a-z]"},
      {make_char_set(none), 2, "[^\\s\\S]"},
      {make_category(0), 2, "[[:Lu]]"},
      {make_character('.'), 2, "\\."},
      {make_character(9), 2, "\\x09"},
      {make_concat(make_accept(3, false, false), make_capture(make_character('q'), 1)), 2, "(?:)"},
      {make_star(make_star(make_character('a'), true), true), 2, "(?:a*)*"},
      {make_optional(make_repeat(make_character('a'), 2, 3, true), true), 2, "(?:a{2,3})?"},
      {make_group(make_optional(make_alternation(make_character('a'), make_character('b')), false)), 2, "(?:a|b)?"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.tree, c.universe), c.text);
}

// --- construction ----------------------------------------------------------------

TEST(RegExprConstruction, NullOperandsAndCaseInsensitiveCharacters) {
  const NodeRef a = make_character('a');
  // A null operand gives back the other node itself, not a copy, so a tree can be built up from
  // null without a special first step.
  EXPECT_EQ(make_concat(a, nullptr), a);
  EXPECT_EQ(make_concat(nullptr, a), a);
  EXPECT_EQ(make_alternation(nullptr, a), a);
  EXPECT_EQ(make_alternation(nullptr, nullptr), nullptr);

  // A character with no other case stays a single node. A letter becomes an alternation with its
  // other case first and the given one second.
  EXPECT_EQ(shape(make_case_insensitive_character('1').get()), "1");
  EXPECT_EQ(shape(make_case_insensitive_character('a').get()), "alt(A,a)");
  EXPECT_EQ(shape(make_case_insensitive_character('A').get()), "alt(a,A)");
  // Beyond ASCII: Latin Extended-B's capital A with stroke and its lower form.
  EXPECT_EQ(make_case_insensitive_character(0x23A)->left->code, 0x2C65);
  EXPECT_EQ(make_case_insensitive_character(0x2C65)->left->code, 0x23A);

  // The text is split in halves to keep the tree shallow: three characters split into 1 and 2,
  // four into 2 and 2. The second argument is the node kind that joins them, and an empty text
  // gives an empty node whatever the kind.
  EXPECT_EQ(shape(make_string(str("abc"), 3, false).get()), "cat(a,cat(b,c))");
  EXPECT_EQ(shape(make_string(str("abcd"), 4, false).get()), "alt(alt(a,b),alt(c,d))");
  EXPECT_EQ(shape(make_string(str(""), 3, false).get()), "E");
  EXPECT_EQ(shape(make_literal(str("ab"), true).get()), "cat(alt(A,a),alt(B,b))");
  EXPECT_EQ(shape(append_literal(a, str("bc")).get()), "cat(a,cat(b,c))");
  // Code points, not code units.
  EXPECT_EQ(make_string(QelDescStr(u"\U0001F600x"), 3, false)->left->code, 0x1F600);

  FixedStorage<NodeRef> nodes;
  ASSERT_TRUE(nodes.set_count(3));
  for (uint32_t i = 0; i < 3; ++i) *nodes.item(i) = make_character(static_cast<int32_t>('x' + i));
  // An end of -1 means up to the last node; otherwise the end is exclusive, so 1 to 3 takes y and
  // z.
  EXPECT_EQ(shape(make_balanced(nodes, 3, 0, -1).get()), "cat(x,cat(y,z))");
  EXPECT_EQ(shape(make_balanced(nodes, 4, 1, 3).get()), "alt(y,z)");
  // A range of one returns that very node without wrapping it, and an empty range gives an empty
  // node.
  EXPECT_EQ(make_balanced(nodes, 4, 2, 3), *nodes.item(2));
  EXPECT_EQ(shape(make_balanced(nodes, 4, 2, 2).get()), "E");
  FixedStorageS<int32_t> codes;
  ASSERT_TRUE(codes.allocate_zeroed(2));
  *codes.item(0) = 0;
  *codes.item(1) = 6;
  EXPECT_EQ(shape(make_balanced_codes(codes, 4, 0, -1, NodeKind::category).get()), "alt(cat0,cat6)");

  // The second argument makes the accept final and wins over the third, which alone gives a
  // context accept.
  EXPECT_EQ(make_accept(1, true, true)->kind, NodeKind::accept_final);
  EXPECT_EQ(make_accept(1, false, true)->kind, NodeKind::accept_context);
  EXPECT_EQ(make_accept(1, false, false)->kind, NodeKind::accept);
  // flag 1 marks a lazy star. A lazy optional needs no flag: its empty branch stands first, and
  // the order of the branches is the preference.
  EXPECT_EQ(make_star(a, false)->flag, 1);
  EXPECT_EQ(shape(make_optional(a, false).get()), "alt(E,a)");
}

// The maker is called once for each place where the child is used, so no node stands twice in the
// expanded tree. For 2 to 5 that is two required copies and three optional ones, five in all; for
// 1 to unlimited, one copy and one in the star.
TEST(RegExprConstruction, ExpandRepeatMakesAFreshCopyPerUse) {
  // Addresses are kept only for comparison. They stay distinct and valid while the tree of the
  // same turn holds the nodes.
  std::vector<const Node*> made;
  const ChildMaker maker = [&made](const NodeRef& source) {
    NodeRef copy = make_character(source->code);
    made.push_back(copy.get());
    return copy;
  };
  const NodeRef x = make_character('X');
  const struct {
    int32_t min, max;
    const char* shape;
    size_t copies;
  } cases[] = {
      {2, 5, "cat(cat(X,X),cat(alt(X,E),cat(alt(X,E),alt(X,E))))", 5},
      {0, -1, "cat(E,star(X))", 1},
      {3, 3, "cat(cat(X,X),X)", 3},
      {0, 0, "E", 0},
      {1, 1, "X", 1},
      {1, -1, "cat(X,star(X))", 2},
  };
  for (const auto& c : cases) {
    made.clear();
    const NodeRef tree = expand_repeat(maker, x, c.min, c.max, true);
    EXPECT_EQ(shape(tree.get()), c.shape) << c.min << "," << c.max;
    EXPECT_EQ(made.size(), c.copies);
    // Compares every pair, so a copy used twice would show even if the shape were right.
    for (size_t i = 0; i < made.size(); ++i)
      for (size_t j = i + 1; j < made.size(); ++j) EXPECT_NE(made[i], made[j]);
  }
  EXPECT_EQ(shape(expand_repeat(maker, x, 0, 1, false).get()), "alt(E,X)");
  // The star stands on the right behind an empty node, and the lazy choice has to reach its flag.
  EXPECT_EQ(expand_repeat(maker, x, 0, -1, false)->right->flag, 1);
  // A min above max, a negative min and any max below -1 are refused; -1 is the only value that
  // stands for no limit.
  for (const auto& [min, max] : std::vector<std::pair<int32_t, int32_t>>{{3, 2}, {-1, 2}, {-1, -1}, {0, -2}, {1, INT32_MIN}})
    EXPECT_EQ(failure_of([&] { expand_repeat(maker, x, min, max, true); }).first, QEL_ERR_INVALID_PARAMETER);
}

// --- rewriting ---------------------------------------------------------------------

TEST(RegExprRewriting, CanonicalizeExpandAndReverse) {
  const NodeRef set = make_char_set(CharSet::from_text(str("xy"), 0));
  // The set sits below a concat, so the refusal must come from the walk into the children and not
  // from the root alone.
  const auto refused = failure_of([&] { canonicalize(make_concat(make_character('a'), set)); });
  EXPECT_EQ(refused.first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(refused.second,
            "use CharSetMaps before canonicalize on regular expression with set of terminals or Unicode classes");
  EXPECT_EQ(failure_of([&] { canonicalize(make_category(3)); }).first, QEL_ERR_INCONSISTENT);
  // A node of a kind that no make function gives, to reach the default case of the three
  // rewriters.
  NodeRef odd = make_empty();
  odd->kind = NodeKind::unset;
  for (auto step : {canonicalize, expand_repetitions, reverse}) {
    const auto f = failure_of([&] { step(odd); });
    EXPECT_EQ(f.first, QEL_ERR_INCONSISTENT);
    EXPECT_EQ(f.second, "unexpected RegExpr node type");
  }
  // Captures: kept by canonicalize, refused by reverse.
  const NodeRef captured = make_capture(make_character('c'), 4);
  // Here value is the group number of the capture.
  EXPECT_EQ(canonicalize(captured)->value, 4);
  EXPECT_EQ(failure_of([&] { reverse(captured); }).first, QEL_ERR_INCONSISTENT);

  // A group gives its canonical child; accepts lose their priority.
  const NodeRef grouped = make_group(make_concat(make_character('a'), make_character('b')));
  const NodeRef canonical = canonicalize(grouped);
  EXPECT_EQ(shape(canonical.get()), "cat(a,b)");
  EXPECT_NE(canonical, grouped->left);  // a new tree
  NodeRef accept = make_accept(7, false, true);
  // flag holds the priority of an accept, and both canonicalize and reverse are expected to set it
  // back to 0.
  accept->flag = 5;
  const NodeRef accepted = canonicalize(accept);
  EXPECT_EQ(accepted->kind, NodeKind::accept_context);
  EXPECT_EQ(accepted->value, 7);
  EXPECT_EQ(accepted->flag, 0);
  EXPECT_EQ(reverse(accept)->flag, 0);

  // expand_repetitions copies sets, sharing them.
  const NodeRef expanded = expand_repetitions(make_repeat(set, 2, 2, true));
  // The repeat becomes two nodes that point to the same CharSet object. compile numbers sets by
  // object, so sharing keeps one copy of the bounds.
  EXPECT_EQ(shape(expanded.get()), "cat(set,set)");
  EXPECT_EQ(expanded->left->char_set.get(), set->char_set.get());

  // a(bc) reversed is (cb)a; a|bc is a|cb; repetitions keep their fields.
  const NodeRef abc = make_concat(make_character('a'), make_concat(make_character('b'), make_character('c')));
  // Reversal swaps the two children at each concat and works inside them as well: cat(a, cat(b,
  // c)) becomes cat(cat(c, b), a).
  EXPECT_EQ(shape(reverse(abc).get()), "cat(cat(c,b),a)");
  EXPECT_EQ(text_of(reverse(abc)), "(?:cba)");
  const NodeRef a_or_bc = make_alternation(make_character('a'), make_concat(make_character('b'), make_character('c')));
  EXPECT_EQ(text_of(reverse(a_or_bc)), "(?:a|cb)");
  const NodeRef lazy = reverse(make_group(make_repeat(abc, 1, 3, false)));
  EXPECT_EQ(shape(lazy.get()), "group(rep1,3(cat(cat(c,b),a)))");
  // The lazy flag has to survive along with the bounds 1 and 3.
  EXPECT_EQ(lazy->left->flag, 1);
}

TEST(RegExprRewriting, CharacterSpecs) {
  SCharSetSpec spec;
  spec.set = CharSet::Ref(new CharSet());
  spec.categories[0] = spec.categories[6] = true;
  // The set is present but empty, so it adds no node and only the two categories remain.
  EXPECT_EQ(shape(char_spec_to_node(spec).get()), "alt(cat0,cat6)");
  spec.set->set.add_interval('a', 'c');
  const NodeRef both = char_spec_to_node(spec);
  EXPECT_EQ(shape(both.get()), "alt(set,alt(cat0,cat6))");
  // The node takes the CharSet of the spec itself, so a later change to that set also shows in the
  // tree.
  EXPECT_EQ(both->left->char_set, spec.set);
  SCharSetSpec nothing;
  const auto empty = failure_of([&] { char_spec_to_node(nothing); });
  // A spec with neither members nor categories has no node to stand for it, though is_catch_all
  // answers true for the same spec.
  EXPECT_EQ(empty.first, QEL_ERR_BAD_STATE);
  EXPECT_EQ(empty.second, "totally empty character set");
  EXPECT_TRUE(nothing.is_catch_all());
  EXPECT_FALSE(spec.is_catch_all());

  // Collecting a class expression.
  SCharSetSpec collected;
  // Walks groups and alternations and gathers what it finds: x, y, z and w go into one set and
  // category 9 is marked. The repeat from 0 to 2 is taken for its child.
  collect_char_spec(make_alternation(make_group(make_character('x')),
                                     make_alternation(make_char_set(CharSet::from_text(str("yz"), 0)),
                                                      make_alternation(make_category(9),
                                                                       make_repeat(make_character('w'), 0, 2, true)))),
                    collected);
  ASSERT_TRUE(collected.set);
  EXPECT_EQ(collected.set->size(), 4u);
  EXPECT_TRUE(collected.set->set.contains('w'));
  EXPECT_TRUE(collected.categories[9]);
  // A star, a repeat from 1 to 1, a concat and an empty node are no classes of single characters
  // and are refused.
  for (const NodeRef& refused : {make_star(make_character('a'), true), make_repeat(make_character('a'), 1, 1, true),
                                 make_concat(make_character('a'), make_character('b')), make_empty()}) {
    // A new spec for each tree, so nothing gathered from one can affect the next.
    SCharSetSpec s;
    EXPECT_EQ(failure_of([&] { collect_char_spec(refused, s); }).first, QEL_ERR_INVALID_PARAMETER)
        << shape(refused.get());
  }

  // One code: the set's own size decides.
  uint32_t code = 0;
  SCharSetSpec one;
  one.set = CharSet::from_text(str("q"), 0);
  EXPECT_TRUE(one.single_code(2, code));
  EXPECT_EQ(code, uint32_t('q'));
  // Any category may bring in more characters, so the spec no longer stands for one code even
  // though its set still has one member.
  one.categories[1] = true;
  EXPECT_FALSE(one.single_code(2, code));
  EXPECT_FALSE(spec.single_code(2, code));
}

// --- numbering and counts -------------------------------------------------------------

TEST(RegExprNodes, NumberingAndCountsOnDeepTrees) {
  const NodeRef abc = make_concat(make_character('a'), make_concat(make_character('b'), make_character('c')));
  // Nodes carry -1 until they are numbered.
  EXPECT_EQ(max_node_number(abc), -1);
  // Children are numbered before their parent and left before right: a, b, c, then the inner
  // concat, then the root. The return value is the number of nodes, one more than the highest
  // number.
  EXPECT_EQ(number_nodes(abc), 5);
  EXPECT_EQ(abc->left->number, 0);
  EXPECT_EQ(abc->right->left->number, 1);
  EXPECT_EQ(abc->right->right->number, 2);
  EXPECT_EQ(abc->right->number, 3);
  EXPECT_EQ(abc->number, 4);
  EXPECT_EQ(max_node_number(abc), 4);
  EXPECT_EQ(number_nodes(nullptr), 0);

  // A chain of a million concatenations is numbered and freed without
  // recursion (either would overflow the stack).
  {
    NodeRef chain = make_character('a');
    for (int i = 0; i < 1000000; ++i) chain = make_concat(chain, make_character('b'));
    // A million concats and a million and one characters.
    EXPECT_EQ(number_nodes(chain), 2000001);
    EXPECT_EQ(max_node_number(chain), 2000000);
  }

  // Chains leaning right and zigzagging are freed the same way.
  {
    NodeRef chain = make_character('a');
    // Odd turns hang the chain on the right and even turns on the left, so a release that loops
    // down only one side would still recurse on the other.
    for (int i = 0; i < 1000000; ++i)
      chain = i % 2 ? make_concat(make_character('b'), chain) : make_alternation(chain, make_character('c'));
  }

  // Count 0 holds one reference of count 1 while it is above zero.
  NodeRef n = make_empty();
  EXPECT_EQ(n->reference_count(1), 1);
  n->add_reference(0);
  n->add_reference(0);
  // The two references on count 0 together add just one to count 1, which goes from 1 to 2.
  EXPECT_EQ(n->reference_count(0), 2);
  EXPECT_EQ(n->reference_count(1), 2);
  // The first release leaves count 0 at 1 and returns false. The second brings it to zero, returns
  // true and gives up the one reference on count 1, while n still keeps the node alive.
  EXPECT_FALSE(n->release(0));
  EXPECT_TRUE(n->release(0));
  EXPECT_EQ(n->reference_count(1), 1);
  // Holders: self-assignment changes nothing; children hold references.
  n = n;
  EXPECT_EQ(n->reference_count(1), 1);
  const NodeRef parent = make_star(n, true);
  EXPECT_EQ(n->reference_count(1), 2);
  CharSet::Ref set = CharSet::from_text(str("a"), 0);
  { const NodeRef holder = make_char_set(set); }
  // The node held the set only inside its block, so the variable is the sole owner again.
  EXPECT_EQ(set->reference_count(), 1);
}

// Freeing a tree whose nodes are shared with other trees or held apart
// frees exactly the nodes no one else holds: what stays keeps its whole
// subtree, and each node's count is its holders plus the links to it from
// the nodes that stay (the sanitizer build reports any node freed twice,
// read after it went, or left behind).
TEST(RegExprNodes, FreeingSharedTreesKeepsWhatIsHeld) {
  std::mt19937 random(158);
  for (int round = 0; round < 200; ++round) {
    std::vector<NodeRef> made;
    for (int i = 0; i < 60; ++i) {
      // One time in four this gives a new letter, otherwise a node made earlier, so nodes come to
      // have several parents and the result is a graph rather than a tree.
      const auto pick = [&]() -> NodeRef {
        if (made.empty() || random() % 4 == 0) return make_character(static_cast<int32_t>('a' + random() % 26));
        return made[random() % made.size()];
      };
      switch (random() % 3) {
        case 0: made.push_back(make_concat(pick(), pick())); break;
        case 1: made.push_back(make_alternation(pick(), pick())); break;
        default: made.push_back(make_star(pick(), true)); break;
      }
    }
    std::vector<std::pair<NodeRef, uint64_t>> held;
    // The last node is left out because it becomes the root. The size is taken now, before
    // anything is freed, to compare with afterwards.
    for (size_t i = 0; i + 1 < made.size(); ++i)
      if (random() % 5 == 0) held.emplace_back(made[i], expanded_node_count(made[i]));
    NodeRef root = made.back();
    // Clearing the vector drops its references but leaves root holding the last node, so the next
    // line sets off the release of all that only this tree held.
    made.clear();
    root = NodeRef();
    // The nodes that stay: the held ones and everything below them.
    std::map<const Node*, int32_t> links;
    std::vector<const Node*> walk;
    for (const auto& [node, size] : held) {
      // Each entry of held is one reference.
      ++links[node.get()];
      walk.push_back(node.get());
    }
    std::set<const Node*> seen;
    while (!walk.empty()) {
      const Node* n = walk.back();
      walk.pop_back();
      // A node reached by several paths is opened only once; otherwise the links to its children
      // would be counted again on each visit.
      if (!seen.insert(n).second) continue;
      // Both sides are counted even if they lead to the same node, so cat(x, x) gives x two links.
      for (const NodeRef* child : {&n->left, &n->right})
        if (*child) {
          ++links[child->get()];
          walk.push_back(child->get());
        }
    }
    for (const auto& [node, count] : links) EXPECT_EQ(node->reference_count(1), count);
    for (const auto& [node, size] : held) EXPECT_EQ(expanded_node_count(node), size);
  }
}

// --- character sets ------------------------------------------------------------------

TEST(CharSets, UniversesRangesAndSpecs) {
  // Universe 2 has 0x110000 codes less the 2048 surrogates, which makes 1112064. An unknown number
  // such as 9 gives an empty universe instead of an error.
  const struct {
    uint32_t universe;
    uint32_t highest;
    uint64_t count;
  } universes[] = {{1, 0xFFFFFFFF, 1ull << 32}, {2, 0x10FFFF, 1112064}, {3, 127, 128}, {4, 255, 256}, {9, 0, 0}};
  for (const auto& u : universes) {
    CharSet s;
    s.set_universe(u.universe);
    EXPECT_EQ(s.size(), u.count);
    EXPECT_EQ(universe_highest(u.universe), u.highest);
    EXPECT_EQ(universe_count(u.universe), u.count);
  }
  CharSet surrogate;
  surrogate.set_universe(2);
  EXPECT_FALSE(surrogate.set.contains(0xD800));

  // The last argument is the universe to complement in: 128 codes less the 26 capitals leave 102.
  // With 0 there is no complement.
  EXPECT_EQ(CharSet::from_range(0x41, 26, 3)->size(), 102u);
  EXPECT_FALSE(CharSet::from_range(0x41, 26, 3)->set.contains('Q'));
  // The range is cut at the highest 32-bit code instead of wrapping round to 0, so only 16 of the
  // 100 codes remain.
  EXPECT_EQ(CharSet::from_range(0xFFFFFFF0u, 100, 0)->size(), 16u);
  EXPECT_EQ(CharSet::from_range(5, 0, 0)->size(), 0u);
  const CharSet::Ref text = CharSet::from_text(QelDescStr(u"ab\U0001F600a"), 0);
  // The second a adds nothing, and the surrogate pair counts as one code point.
  EXPECT_EQ(text->size(), 3u);
  EXPECT_TRUE(text->set.contains(0x1F600));
  EXPECT_EQ(CharSet::from_text(str("ab"), 4)->size(), 254u);
  CharSet same;
  same.set.add_interval(1, 2);
  same.complement_in(0);
  EXPECT_EQ(same.size(), 2u);

  SCharSetSpec spec;
  spec.categories[9] = true;  // Zs
  const CharSet::Ref from = CharSet::from_spec(spec, 0);
  // from_spec creates the set when the spec has none and leaves it in the spec, so the result and
  // spec.set are one object.
  EXPECT_EQ(from, spec.set);
  EXPECT_TRUE(from->set.contains(' '));
  EXPECT_TRUE(from->set.contains(0x3000));
  EXPECT_FALSE(from->set.contains('a'));
  // The same object must come back on each call, so callers may keep a reference to it.
  EXPECT_EQ(&CharSet::category_set(9), &CharSet::category_set(9));
  SCharSetSpec complemented;
  complemented.set = CharSet::from_text(str("a"), 0);
  complemented.categories[6] = true;  // Nd
  CharSet::from_spec(complemented, 3);
  // The categories are merged before the complement is taken: a and the ten ASCII digits make 11
  // codes out of 128.
  EXPECT_EQ(complemented.set->size(), 128u - 11u);
}

TEST(CharSets, CaseVariantsAgreeWithPython) {
  CharSet::SCaseRecord record;
  record.title = true;
  CharSet::add_case_variants(record);  // no set: only the flags
  // Asking for title alone also switches on upper and lower, while a record with no flag set stays
  // as it was.
  EXPECT_TRUE(record.upper && record.lower && record.title);
  CharSet::SCaseRecord none;
  CharSet::add_case_variants(none);
  EXPECT_FALSE(none.upper || none.lower || none.title);

  // Every letter of the Latin, Greek and Cyrillic blocks.
  CharSet::Ref letters(new CharSet());
  for (const auto& [lo, hi] : std::vector<std::pair<uint32_t, uint32_t>>{{0x41, 0x24F}, {0x370, 0x3FF}, {0x400, 0x4FF}})
    for (uint32_t c = lo; c <= hi; ++c)
      for (const uint32_t cat : {0u, 1u, 2u})
        if (CharSet::category_set(cat).contains(c)) letters->set.add_interval(c, c);
  // A copy, since record.set shares the object of letters and the next call changes it in place.
  const QelNumericSet<uint32_t> before = letters->set;
  record.set = letters;
  CharSet::add_case_variants(record);

  const std::string dir = testing::TempDir();
  const std::string sets = dir + "/case_variants.txt";
  {
    // The inner block closes the file before python3 reads it. The first line holds the set before
    // the call and the second the set after it.
    std::ofstream out(sets);
    for (uint32_t c = 0; c < 0x20000; ++c)
      if (before.contains(c)) out << c << ' ';
    out << '\n';
    for (uint32_t c = 0; c < 0x20000; ++c)
      if (letters->set.contains(c)) out << c << ' ';
    out << '\n';
  }
  // Every one-to-one upper and lower form of a member is in the result; the
  // result holds nothing but members and their upper, lower and title forms.
  const std::string script =
      "import sys\n"
      "lines = open(sys.argv[1]).read().split('\\n')\n"
      "before = {int(x) for x in lines[0].split()}\n"
      "after = {int(x) for x in lines[1].split()}\n"
      "allowed = set(before)\n"
      "bad = []\n"
      "for c in before:\n"
      "    ch = chr(c)\n"
      "    for f in (ch.upper(), ch.lower(), ch.title()):\n"
      "        if len(f) == 1:\n"
      "            allowed.add(ord(f))\n"
      "    for f in (ch.upper(), ch.lower()):\n"
      "        if len(f) == 1 and ord(f) not in after:\n"
      "            bad.append('missing %04X of %04X' % (ord(f), c))\n"
      "bad += ['extra %04X' % c for c in after - allowed]\n"
      "print(' '.join(bad[:10]) if bad else 'ok %d %d' % (len(before), len(after)))\n";
  // The script skips forms longer than one character, such as the "SS" that is the upper form of
  // the German sharp s, because a set of single codes cannot hold them.
  int status = -1;
  const std::string verdict = command_output("python3 -c " + shell_quoted(script) + " " + shell_quoted(sets), &status);
  EXPECT_EQ(status, 0);
  // On success the script prints "ok " and two counts, so only the beginning is compared;
  // otherwise the verdict lists up to ten wrong codes.
  EXPECT_EQ(verdict.substr(0, 3), "ok ") << verdict;
  // The set must have grown, since the blocks are not closed under case: the partner of 0x23A, for
  // one, is 0x2C65, outside the ranges chosen.
  EXPECT_GT(letters->set.member_count(), before.member_count());

  // One letter.
  CharSet::SCaseRecord a;
  a.set = CharSet::from_text(str("a"), 0);
  CharSet::add_case_variants(a);
  EXPECT_EQ(a.set->size(), 2u);
  EXPECT_TRUE(a.set->set.contains('A'));
}

// --- the developer tool ------------------------------------------------------------------

#ifdef BIVANE_REGEX_TREE
TEST(RegexTreeTool, PrintsTheFourForms) {
  int status = -1;
  const std::string out = command_output(
      std::string(BIVANE_REGEX_TREE) + " " + shell_quoted("(cat \"a\" (rep 1 2 (alt \"b\" \"cd\")))"), &status);
  EXPECT_EQ(status, 0);
  // The repeat from 1 to 2 expands to one required copy and one optional copy. Reversal keeps the
  // repeat but moves it in front of the a and turns "cd" into "dc".
  EXPECT_EQ(out,
            "raw: (?:a(?:b|cd){1,2})\n"
            "expanded: (?:a(?:b|cd)(?:b|cd)?)\n"
            "canonical: (?:a(?:b|cd)(?:b|cd)?)\n"
            "reversed: (?:(?:b|dc){1,2}a)\n");
  // Error output is joined to standard output so that the message can be searched.
  const std::string bad = command_output(std::string(BIVANE_REGEX_TREE) + " '(nope)' 2>&1", &status);
  EXPECT_EQ(status, 2);
  EXPECT_NE(bad.find("unknown constructor nope"), std::string::npos);
}
#endif

}  // namespace
