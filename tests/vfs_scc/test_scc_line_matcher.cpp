// The quick listing-line matcher against the regular expression itself:
// the same answer and the same captures over the git, svn and hg listing
// patterns, random lines and random patterns of the forms it reads; the
// forms and lines it leaves to the expression.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_regex.h"
#include "vfs/scc/scc_line_matcher.h"

namespace {

using Results = Qel::RegularExpression::Results;

std::string show(const Results& results, bool found) {
  if (!found) return "none";
  std::string out;
  for (uint32_t i = 0; i < results.count(); ++i) {
    const auto& range = *results.item(i);
    out += range.count == ~uint64_t(0) ? std::string("-") : std::to_string(range.start) + "+" + std::to_string(range.count);
    out += ' ';
  }
  return out;
}

// Compares both over the line; false when the quick matcher declined it.
bool same_as_expression(const std::wstring& pattern, const std::wstring& line) {
  Qel::RegularExpression expression;
  EXPECT_EQ(expression.compile(QelDescStr(wxString(pattern)), 0), 0) << wxString(pattern).utf8_string();
  scc::LineMatcher quick;
  if (!quick.compile(pattern) || !scc::LineMatcher::matches_line(line.data(), line.size())) return false;
  Results expected, got, bare;
  const bool found = expression.search_points(line.data(), line.size(), 0, line.size(), &expected, 0);
  const int answer = quick.search(line.data(), line.size(), &got);
  if (answer < 0) return false;
  EXPECT_EQ(show(got, answer == 1), show(expected, found))
      << "pattern " << wxString(pattern).utf8_string() << " line \"" << wxString(line).utf8_string() << "\"";
  EXPECT_EQ(quick.search(line.data(), line.size(), nullptr), answer);
  // The same line's bytes (a listing line read as it arrives) give the
  // same answer and captures.
  const std::string bytes(line.begin(), line.end());
  EXPECT_TRUE(scc::LineMatcher::matches_line(bytes.data(), bytes.size()));
  Results narrow;
  const int narrow_answer = quick.search(bytes.data(), bytes.size(), &narrow);
  EXPECT_EQ(narrow_answer, answer);
  EXPECT_EQ(show(narrow, narrow_answer == 1), show(got, answer == 1));
  return true;
}

// The listing patterns of the project's git, svn and hg definitions.
const std::vector<std::wstring> kDefinitionPatterns = {
    L"^.{6} (blob|tree|commit) .{40}(?:.{24})?? +(.*?)\\t(.*)$",
    L"^.{6} (tree|commit) ",
    L"^ *(\\d+) (.) (.+)$",
    L"^ *\\d+ .{1,8}? [ O] +(\\d*) [A-Z][a-z]{2} [ \\d]\\d +[\\d:]{4,5} (\\.[^/].*?|[^.].*?|\\.\\..*?)/?$",
    L"/$",
    L"^tree",
    L"^dir",
};

TEST(SccLineMatcher, DefinitionPatternsOverToolLinesAndTheirMutations) {
  const std::wstring sha1(40, L'a'), sha256(64, L'b');
  std::vector<std::wstring> lines = {
      L"100644 blob " + sha1 + L"      12\td00/s00/file 0.txt",
      L"040000 tree " + sha1 + L"       -\td00",
      L"160000 commit " + sha1 + L"       -\tsub/module",
      L"100644 blob " + sha256 + L" 1234567\t\"na\\303\\251me\\ttab\"",
      L"100644 blob " + sha1 + L"  7\ttab\tin name\t",
      L"120000 blob " + sha1 + L"      5\t",
      L"100644 blob " + sha1 + L"\tnosize",
      L"    12 r alice   O     1234 Dec 19 12:30 file.txt",
      L"  1234 someone        0 Jan  5  2024 folder/",
      L"     7 x            12 Feb 29 01:02 .hidden/",
      L"     7 x            12 Feb 29 01:02 ../",
      L"     7 x            12 Feb 29 01:02 .",
      L"   42 a some/file name",
      L"0 ? x",
      L"tree",
      L"dir/",
      L"",
  };
  std::mt19937 random(144);
  const std::wstring alphabet = L" \t0123456789abAZ./\"\\:-O";
  const size_t base = lines.size();
  for (size_t n = 0; n < 3000; ++n) {
    std::wstring line = lines[random() % base];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t at = line.empty() ? 0 : random() % (line.size() + 1);
      const wchar_t c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: line.insert(line.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        case 1: if (at < line.size()) line.erase(at, 1); break;
        default: if (at < line.size()) line[at] = c; break;
      }
    }
    lines.push_back(line);
  }
  for (const std::wstring& pattern : kDefinitionPatterns) {
    scc::LineMatcher quick;
    ASSERT_TRUE(quick.compile(pattern)) << wxString(pattern).utf8_string();
    for (const std::wstring& line : lines) EXPECT_TRUE(same_as_expression(pattern, line));
  }
}

// A random pattern of the forms the quick matcher reads.
std::wstring random_pattern(std::mt19937& random, int depth) {
  static const std::vector<std::wstring> atoms = {L".", L"a", L"b", L" ", L"\\t", L"\\d", L"[ab]", L"[^a]",
                                                  L"[a-c ]", L"\\.", L"[\\d.]", L"1"};
  static const std::vector<std::wstring> counts = {L"", L"", L"", L"*", L"+", L"?", L"{2}", L"{1,3}", L"{0,}",
                                                   L"*?", L"+?", L"??", L"{1,2}?"};
  std::wstring out;
  const int length = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < length; ++i) {
    if (depth < 2 && random() % 5 == 0) {
      out += random() % 2 ? L"(" : L"(?:";
      out += random_pattern(random, depth + 1);
      if (random() % 2) out += L"|" + random_pattern(random, depth + 1);
      out += L")";
      const unsigned pick = random() % 4;
      out += pick == 0 ? L"?" : pick == 1 ? L"??" : L"";
    } else {
      out += atoms[random() % atoms.size()] + counts[random() % counts.size()];
    }
  }
  return out;
}

TEST(SccLineMatcher, RandomPatternsAndLinesAgreeWithTheExpression) {
  std::mt19937 random(1441);
  const std::wstring alphabet = L"ab .\t1c";
  int compared = 0;
  for (int n = 0; n < 1500; ++n) {
    std::wstring pattern = random_pattern(random, 0);
    if (random() % 3 == 0) pattern = L"^" + pattern;
    if (random() % 3 == 0) pattern += L"$";
    if (random() % 6 == 0) pattern += L"|" + random_pattern(random, 1);
    for (int k = 0; k < 12; ++k) {
      std::wstring line;
      const size_t length = random() % 12;
      for (size_t i = 0; i < length; ++i) line += alphabet[random() % alphabet.size()];
      if (same_as_expression(pattern, line)) ++compared;
    }
  }
  // Most random patterns are of the quick forms: the comparison covers them.
  EXPECT_GT(compared, 12000);
}

// A lazy run of any characters before one character is tried only where
// that character is: at its least and most counts, at the line's end, and
// again further on when the rest fails there.
TEST(SccLineMatcher, LazyRunsBeforeOneCharacterAgreeWithTheExpression) {
  const std::vector<std::pair<std::wstring, std::vector<std::wstring>>> cases = {
      {L"^a.{0,2}?b", {L"ab", L"axb", L"axxb", L"axxxb", L"a", L"abb"}},
      {L"^(.*?)\t(.*)$", {L"\t", L"a\t", L"a\tb\t", L"abc", L""}},
      {L"x.+?y", {L"xy", L"xay", L"xxyy", L"axbyc", L"xyxay"}},
      {L"^(.{2,}?)b(b)$", {L"abbb", L"ab", L"abb", L"aabb", L"abbbb"}},
      {L"^(.*?) (.*?) (x)", {L"a b x", L"a b c", L"a  x", L"a b c x"}},
  };
  for (const auto& [pattern, lines] : cases) {
    for (const std::wstring& line : lines) EXPECT_TRUE(same_as_expression(pattern, line));
  }
}

// Groups of words: with distinct first letters the one word that can match
// is taken in place; words sharing a first letter, or a prefix, and optional
// or nested groups keep the general order of trying. Runs that the line's
// end follows take the rest of the line at once.
TEST(SccLineMatcher, WordGroupsAndRunsBeforeTheEndAgreeWithTheExpression) {
  const std::vector<std::wstring> patterns = {
      L"^.{2} (blob|tree|commit) (.*)$", L"(ab|ba|c)x", L"^(ab|ac)b", L"(a|ab)(b|c)$", L"(?:ab|b)?a",
      L"(ab|cd)?d", L"((ab|cd) )?(.*)", L"x(\\.|\\t|1)y", L"^(abc|b|ca)(bc|a)??$", L"(a|b)(?:a|b)(ab|ba)",
      L"^(.*)$", L"a[ab]*$", L"^b.{1,3}?$", L"(a.{0,2})$", L"(?:a|b.*)$", L"(c|ab)( .*?)?$", L"[^ ]+?$",
      L"^(a|c).{2}$",
  };
  const std::vector<std::wstring> lines = {
      L"ab blob xyz", L"ab tree ", L"ab commit\t1", L"ab commi", L"ab trees x", L"abx", L"bax", L"cx", L"cabx",
      L"abb", L"acb", L"ab", L"ac", L"aba", L"bba", L"cdd", L"abd", L"ab cd x", L"cd ab", L"x.y", L"x\ty",
      L"x1y", L"xay", L"abca", L"ba", L"cabc", L"abba", L"aab", L"", L"a",
  };
  for (const std::wstring& pattern : patterns) {
    for (const std::wstring& line : lines) EXPECT_TRUE(same_as_expression(pattern, line));
  }
}

// Word groups and runs before the line's end against the expression over
// the forms that must keep the general order of trying: a word that is a
// prefix of another, words holding escaped metacharacters, a failure after
// the group that must try a later word, optional, lazy and nested groups,
// and every count before the end; then random patterns built of them.
TEST(SccLineMatcher, WordGroupsDifferFromTheExpressionNowhere) {
  const std::vector<std::wstring> patterns = {
      L"^(tree|trees) (.*)$", L"^(trees|tree)(s?)$", L"(t|tr)(ee|e)s", L"(tree|blob)s$", L"(tr|bl)(ee|ob)$",
      L"(\\.a|\\$b|\\(c|\\)d|\\|e|\\\\f|\\[g|\\]h|\\*i|\\?j|\\+k|\\{l|\\}m|\\^n|\\/o|-p)(.*)$",
      L"(a\\.|b\\*)\\.", L"(ab|cd)b", L"(ab|cd)(d|b)", L"(a|bc)c$", L"x(ab|cd)y|x(a|c)(b|d)z", L"ab|cd|ef",
      L"(ab|cd)?(ab|cd)$", L"(ab|cd)?" L"?(a|c)", L"((ab|cd)|e)f", L"(?:(ab|cd)x|(a|c))", L"(ab|cd){1}e",
      L"(ab|cd){1,1}?e", L"(a{1}b|c[d])e", L"(ab|c)(.*)$", L"(ab|c)(.*?)$", L"(ab|c)(.+)$", L"(ab|c)(.{2,3})$",
      L"(ab|c)(.{0,1}?)$", L"(ab|c)([ab]*)$", L"(ab|c)([^ ]+?)$", L"^(.*) (ab|cd)$", L"(.*)(ab|cd)(.*)$",
      L"^(?:.*)$", L"(\\t|  )(.*)$", L"(a|b)(.*)$|(c)(.*)", L"^(?:(ab|cd) )?(.*?)$", L"(.*?)(ab|c)(.*)$",
      L"^.{2} (blob|tree|commit) (.*)$", L"^.{6} (blob|tree|commit) .{4}(?:.{2})?? +(.*?)\\t(.*)$",
  };
  std::vector<std::wstring> lines = {
      L"", L" ", L"\t", L"tree x", L"trees x", L"trees", L"tree", L"trees ", L"tres", L"trees", L"treess",
      L"blobs", L"blob", L"tree  ", L".a1", L"$b", L"(c)", L")d", L"|e", L"\\f", L"[g", L"]h", L"*i", L"?j",
      L"+k", L"{l", L"}m", L"^n", L"/o", L"-p", L"a.", L"a..", L"b*.", L"abb", L"cdb", L"cdd", L"abd", L"bcc",
      L"ac", L"xaby", L"xabz", L"xcdz", L"xady", L"ab", L"cd", L"ef", L"abab", L"abcd", L"cda", L"abc", L"ce",
      L"abf", L"ef", L"cdf", L"abx", L"a", L"c", L"abe", L"cde", L"ce", L"cx y", L"ab 1", L"c  ", L"\tx",
      L"  x\t", L"ab ab", L"x cd", L"cd cd x", L"zz blob q", L"zz tree", L"ab commit\t", L"ab commitx",
      L"100644 blob abcd       5\tname\twith tab", L"100644 tree abcdef  - \tdir", L"160000 commit abcd 1\t",
  };
  // Lines the quick matcher never reads: the expression decides them.
  for (const std::wstring& line : {std::wstring(L"tree\r"), std::wstring(L"tr\nee"), std::wstring(L"tr\u00e9e"),
                                   std::wstring(L"\u00a0"), std::wstring(L"a\x7f")}) {
    EXPECT_FALSE(scc::LineMatcher::matches_line(line.data(), line.size()));
  }
  for (const std::string& bytes : {std::string("tree\r"), std::string("tr\xC3\xA9"), std::string("\xC3"),
                                   std::string("tr\xFF\xFE"), std::string("\x80tree")}) {
    EXPECT_FALSE(scc::LineMatcher::matches_line(bytes.data(), bytes.size()));
  }
  for (const std::wstring& pattern : patterns) {
    scc::LineMatcher quick;
    ASSERT_TRUE(quick.compile(pattern)) << wxString(pattern).utf8_string();
    for (const std::wstring& line : lines) EXPECT_TRUE(same_as_expression(pattern, line));
  }
  // Random patterns of word groups (some words sharing a first letter or
  // a prefix), runs and the line's end over lines of the words' letters.
  std::mt19937 random(14403);
  const std::vector<std::wstring> words = {L"a", L"ab", L"abc", L"b", L"ba", L"c", L"cab", L"\\.", L"\\.a", L" "};
  const std::vector<std::wstring> runs = {L".*", L".*?", L".+", L"[ab]*", L"[^ ]+?", L".{0,2}", L"a?", L"\\.", L" "};
  const auto group = [&](int depth, const auto& self) -> std::wstring {
    std::wstring out = random() % 3 ? L"(" : L"(?:";
    const size_t count = 2 + random() % 3;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) out += L"|";
      out += depth < 1 && random() % 6 == 0 ? self(depth + 1, self) : words[random() % words.size()];
    }
    out += L")";
    const unsigned pick = random() % 8;
    out += pick == 0 ? L"?" : pick == 1 ? L"??" : pick == 2 ? L"{1}" : L"";
    return out;
  };
  int compared = 0;
  for (int n = 0; n < 2000; ++n) {
    std::wstring pattern = random() % 3 == 0 ? L"^" : L"";
    const int parts = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < parts; ++i) {
      if (random() % 2) {
        pattern += group(0, group);
      } else {
        pattern += runs[random() % runs.size()];
      }
    }
    if (random() % 2) pattern += random() % 2 ? L"(.*)$" : L"$";
    scc::LineMatcher quick;
    if (!quick.compile(pattern)) continue;
    for (int k = 0; k < 10; ++k) {
      std::wstring line;
      const size_t length = random() % 9;
      for (size_t i = 0; i < length; ++i) line += L"abc. "[random() % 5];
      if (same_as_expression(pattern, line)) ++compared;
    }
  }
  EXPECT_GT(compared, 15000);
}

TEST(SccLineMatcher, LeavesOtherFormsAndLinesToTheExpression) {
  for (const wchar_t* pattern : {L"\\bword", L"\\w+", L"\\s", L"(?=a)b", L"(?i)a", L"a**", L"a*+", L"(a)*", L"(a)+",
                                 L"(?:a?)?", L"(?:|a)?", L"[[:alpha:]]", L"\\<a", L"a\\'", L"\\1", L"[]a]", L"a{2",
                                 L"a{3,1}", L"a}", L"[a-\\d]", L"[\\d-z]", L"\\xE9", L"\u00e9", L"\\Qa\\E", L"^*"}) {
    scc::LineMatcher quick;
    EXPECT_FALSE(quick.compile(pattern)) << wxString(pattern).utf8_string();
  }
  const std::vector<std::wstring> lines = {L"caf\u00e9", L"a\rb", L"a\nb", L"\fpage", std::wstring(1, L'\0'), L"\u2028"};
  for (const std::wstring& text : lines) {
    EXPECT_FALSE(scc::LineMatcher::matches_line(text.data(), text.size()));
  }
  for (const std::string& bytes : {std::string("caf\xC3\xA9"), std::string("a\rb"), std::string("\x7F"),
                                   std::string("\fpage"), std::string(1, '\0'), std::string("\xFF")}) {
    EXPECT_FALSE(scc::LineMatcher::matches_line(bytes.data(), bytes.size()));
  }
  // A pattern that backtracks beyond a line's budget is handed back.
  scc::LineMatcher quick;
  ASSERT_TRUE(quick.compile(L".*.*.*.*.*.*.*.*.*x"));
  const std::wstring line(80, L'a');
  EXPECT_EQ(quick.search(line.data(), line.size(), nullptr), -1);
}

}  // namespace
