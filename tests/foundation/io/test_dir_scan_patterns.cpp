// Name and path pattern lists, sets and filters: the wildcard conversion,
// list options, the set's include and exclude rules, splitting of pattern
// texts, and patterns that do not compile.
#include <gtest/gtest.h>

#include <fnmatch.h>

#include <cstring>
#include <random>
#include <string>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_name_pattern.h"
#include "foundation/text/qel_regex.h"
#include "foundation/io_test_util.h"
#include "foundation/qel_test_thrown.h"

namespace {

using io_test::utf8;

QelDescStr s8(const char* text) { return QelDescStr(text, -1, QelEncoding::utf8); }

std::string patterns_of(const QelNamePatternList& list) {
  std::string out;
  for (auto it = list.patterns().begin(); it != list.patterns().end(); ++it) out += (out.empty() ? "" : " ") + utf8(*it);
  return out;
}

TEST(NamePatterns, WildcardConversion) {
  const struct {
    const char* pattern;
    const char* expression;
  } cases[] = {
      {"*.txt", "[^\\\\/]*\\.txt"},
      {"a?c", "a[^\\\\/]c"},
      {"src\\*.c", "src[\\\\/][^\\\\/]*\\.c"},
      {"a+b", "a\\+b"},
      {"src\\\\\\*.c", "src(([\\\\/][^\\\\/]+)*[\\\\/]|^([^\\\\/]+[\\\\/])*)[^\\\\/]*\\.c"},
      {"[ab](x|y)", "[ab](x|y)"},  // other characters keep their meaning
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8(QelNamePatternList::wildcard_to_expression(s8(c.pattern))), c.expression) << c.pattern;

  QelNamePatternList list(0, true);
  list.add_pattern(QEL_STR(u"*.txt"));
  list.add_pattern(QEL_STR(u"*.md"));
  EXPECT_EQ(utf8(list.expression()), "^([^\\\\/]*\\.txt|[^\\\\/]*\\.md)$");
}

TEST(NamePatterns, ListMatching) {
  const struct {
    const char* pattern;
    int32_t case_mode;
    bool anchored;
    bool regex;
    const char* text;
    bool match;
  } cases[] = {
      {"*.txt", 0, true, false, "a.txt", true},
      {"*.txt", 0, true, false, "a.txt.bak", false},
      {"*.txt", 0, false, false, "a.txt.bak", true},  // unanchored: anywhere
      {"*.txt", 0, true, false, "A.TXT", false},
      {"*.txt", 1, true, false, "A.TXT", true},
      {"*.txt", 2, true, false, "A.TXT", true},
      {"*.txt", 3, true, false, "A.TXT", false},  // the default compares paths exactly
      {"*.txt", 0, true, false, "dir/a.txt", false},  // "*" stays inside one component
      {"a?c", 0, true, false, "abc", true},
      {"a?c", 0, true, false, "ac", false},
      {"a?c", 0, true, false, "a/c", false},
      {"a+b.txt", 0, true, false, "a+b.txt", true},
      {"a+b.txt", 0, true, false, "aab.txt", false},
      {"src\\*.c", 0, true, false, "src/x.c", true},
      {"src\\*.c", 0, true, false, "src\\x.c", true},
      {"src\\\\\\*.c", 0, true, false, "src\\a\\b\\x.c", true},
      {"src\\\\\\*.c", 0, true, false, "src\\x.c", true},
      {"src\\\\\\*.c", 0, true, false, "src/a/b/x.c", true},
      {"src\\\\\\*.c", 0, true, false, "other/x.c", false},
      {"[ab].txt", 0, true, false, "a.txt", true},  // a class, as stored filters expect
      {"[ab].txt", 0, true, false, "c.txt", false},
      {"^a.*z$", 0, false, true, "abcz", true},  // regular-expression syntax
      {"^a.*z$", 0, false, true, "abc", false},
      {"*", 0, true, false, "", true},
  };
  for (const auto& c : cases) {
    QelNamePatternList list(c.case_mode, c.anchored, c.regex);
    list.add_pattern(s8(c.pattern));
    EXPECT_EQ(list.matches(s8(c.text)), c.match) << c.pattern << " ~ " << c.text;
  }

  // Options and patterns may change after a first match.
  QelNamePatternList list(0, true);
  list.add_pattern(QEL_STR(u"*.c"));
  EXPECT_FALSE(list.matches(QEL_STR(u"X.C")));
  list.set_case_mode(1);
  EXPECT_TRUE(list.matches(QEL_STR(u"X.C")));
  list.add_pattern(QEL_STR(u"*.h"));
  EXPECT_TRUE(list.matches(QEL_STR(u"y.h")));
  list.clear();
  list.add_pattern(QEL_STR(u"z"));
  EXPECT_FALSE(list.matches(QEL_STR(u"y.h")));
}

// Runs of "*" mean one "*"; a "*" with the plain text before the next "*"
// never backtracks. Meaning is unchanged: anchored lists agree with
// fnmatch(3) in its path mode, where neither "*" nor "?" matches a "/".
TEST(NamePatterns, StarsDoNotBacktrackWithoutEnd) {
  EXPECT_EQ(utf8(QelNamePatternList::wildcard_to_expression(s8("a**b"))), "a[^\\\\/]*b");
  EXPECT_EQ(utf8(QelNamePatternList::wildcard_to_expression(s8("*a*a?*b"))),
            "(?>[^\\\\/]*?a)(?>[^\\\\/]*?a[^\\\\/])[^\\\\/]*b");
  // A group or a separator between two stars keeps them as they are.
  EXPECT_EQ(utf8(QelNamePatternList::wildcard_to_expression(s8("*(a)*"))), "[^\\\\/]*(a)[^\\\\/]*");
  EXPECT_EQ(utf8(QelNamePatternList::wildcard_to_expression(s8("*a/*"))), "[^\\\\/]*a[\\\\/][^\\\\/]*");

  // The matcher's work is counted, not timed (a timing fails under load):
  // a breaker that the search asks once every 1024 steps counts its calls.
  const QelDescStr many_a = s8(std::string(255, 'a').c_str());
  auto checks_of = [&](const QelDescStr& expression, uint32_t flags) {
    Qel::RegularExpression re;
    EXPECT_EQ(re.compile(expression, flags), 0);
    uint64_t checks = 0;
    auto count = [&checks] { return ++checks, true; };
    bool found = true;
    const int32_t code = qel_thrown_code([&] { found = re.search(many_a, nullptr, 0, count); });
    return code == 0 && !found ? checks : ~uint64_t(0);
  };
  for (const char* pattern : {"****b", "*a*a*a*b", "*a*?*a*?*a*?*b"}) {
    for (bool anchored : {true, false}) {
      for (int32_t case_mode : {0, 1}) {
        QelNamePatternList list(case_mode, anchored);
        list.add_pattern(s8(pattern));
        EXPECT_FALSE(list.matches(many_a)) << pattern;
        const uint32_t flags = case_mode == 1 ? Qel::RegularExpression::case_insensitive : 0;
        // Linear per start of the search: about 2 checks anchored, 230
        // unanchored over the 255 starts; backtracking would outgrow the
        // matcher's limits (no count).
        EXPECT_LE(checks_of(list.expression(), flags), 1024u) << pattern << " anchored " << anchored;
      }
    }
  }

  std::mt19937 rng(15);
  auto random_text = [&](const char* alphabet, size_t max_length) {
    std::string out(std::uniform_int_distribution<size_t>(0, max_length)(rng), ' ');
    for (char& c : out) c = alphabet[std::uniform_int_distribution<size_t>(0, std::strlen(alphabet) - 1)(rng)];
    return out;
  };
  for (int trial = 0; trial < 3000; ++trial) {
    const std::string pattern = random_text("ab*?/", 7), name = random_text("ab/", 9);
    if (pattern.find("///") != std::string::npos) continue;  // any number of levels: no fnmatch form
    QelNamePatternList list(0, true);
    list.add_pattern(s8(pattern.c_str()));
    const bool expected = fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME) == 0;
    ASSERT_EQ(list.matches(s8(name.c_str())), expected) << pattern << " ~ " << name;
  }
}

TEST(NamePatterns, SearchBeyondTheMatchersLimitsIsNoMatch) {
  // Regular-expression syntax that backtracks exponentially: Boost gives up
  // (over our bidirectional iterators, after its fixed bound of states).
  const QelDescStr subject = s8(std::string(40, 'x').c_str());
  Qel::RegularExpression re;
  ASSERT_EQ(re.compile(s8("(x+x+)+y"), 0), 0);
  EXPECT_EQ(qel_thrown_code([&] { static_cast<void>(re.search(subject, nullptr, 0)); }), QEL_ERR_BAD_FORMAT);
  QelNamePatternList list(0, false, true);
  list.add_pattern(s8("(x+x+)+y"));
  EXPECT_EQ(qel_thrown_code([&] { EXPECT_FALSE(list.matches(subject)); }), 0);
  EXPECT_TRUE(list.matches(s8("xxy")));

  // Within Boost's bound but through every split of the name: a bounded
  // amount of work, then no match, never a throw.
  QelNamePatternList splits(0, false, true);
  splits.add_pattern(s8(".*.*.*.*.*.*.*x"));
  static_cast<void>(splits.matches(s8("warm")));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qel_thrown_code([&] { EXPECT_FALSE(splits.matches(s8(std::string(60, 'a').c_str()))); }), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
            2000);
  EXPECT_TRUE(splits.matches(s8("aaxa")));
  // A search that goes back over a long path for each of its places fits
  // the bound.
  QelNamePatternList quadratic(0, false, true);
  quadratic.add_pattern(s8("a.*b.*c"));
  EXPECT_TRUE(quadratic.matches(s8((std::string(500, 'a') + "b" + std::string(500, 'x') + "c").c_str())));
  EXPECT_TRUE(quadratic.matches(s8(("a" + std::string(700, 'b') + "c" + std::string(300, 'x')).c_str())));
  EXPECT_FALSE(quadratic.matches(s8((std::string(500, 'a') + std::string(500, 'b')).c_str())));
}

TEST(NamePatterns, PatternsThatDoNotCompileGiveTheirError) {
  for (const char* bad : {"[abc", "(x", "a{2,1}"}) {
    QelNamePatternList list(0, true);
    list.add_pattern(s8(bad));
    EXPECT_EQ(qel_thrown_code([&] { static_cast<void>(list.matches(QEL_STR(u"abc"))); }), QEL_ERR_BAD_FORMAT) << bad;
    EXPECT_NE(io_test::last_text().find("could not parse regular expression"), std::string::npos)
        << io_test::last_text();
    EXPECT_EQ(qel_thrown_code([&] { static_cast<void>(list.matches(QEL_STR(u"abc"))); }), QEL_ERR_BAD_FORMAT) << bad;  // again, no crash
    QelNamePatternSet set;
    set.add_pattern(s8(bad), true, false);
    EXPECT_EQ(qel_thrown_code([&] { static_cast<void>(set.matches_file_name(QEL_STR(u"/d/abc"))); }), QEL_ERR_BAD_FORMAT) << bad;
  }
}

TEST(NamePatterns, SetRules) {
  QelNamePatternSet empty;
  EXPECT_TRUE(empty.is_empty());
  EXPECT_TRUE(empty.matches_file_name(QEL_STR(u"/any/thing")));

  QelNamePatternSet set;
  set.add_pattern(QEL_STR(u"*.txt"), true, false);
  set.add_pattern(QEL_STR(u"*.c"), true, false);
  set.add_pattern(QEL_STR(u"old*"), false, false);
  // Path patterns match the whole (usually relative) path; three
  // separators stand for any number of folder levels.
  set.add_pattern(QEL_STR(u"\\\\\\build\\\\\\*"), false, true);
  set.add_pattern(QEL_STR(u"docs\\*"), true, true);
  const struct {
    const char* path;
    bool match;
  } cases[] = {
      {"p/a.txt", true},         {"p/a.c", true},            {"p/a.h", false},        {"p/old.txt", false},
      {"p/build/a.txt", false},  {"/r/p/build/x.c", false},  {"build/a.c", false},    {"docs/readme", true},
      {"docs/old.md", false},    {"p/docs/readme", false},   {"a.txt", true},
  };
  for (const auto& c : cases) EXPECT_EQ(set.matches_file_name(s8(c.path)), c.match) << c.path;

  // Only exclusions: everything else matches.
  QelNamePatternSet exclusions;
  exclusions.add_pattern(QEL_STR(u"*.bak"), false, false);
  EXPECT_TRUE(exclusions.matches_file_name(QEL_STR(u"/p/a.txt")));
  EXPECT_FALSE(exclusions.matches_file_name(QEL_STR(u"/p/a.bak")));
}

TEST(NamePatterns, FilterSplitsPatternTexts) {
  QelNameFilter filter;
  filter.add_patterns(QEL_STR(u"*.obj;tmp\\;src\\*.c"), true);
  const QelNamePatternSet& files = filter.file_set();
  const QelNamePatternSet& dirs = filter.directory_set();
  EXPECT_EQ(patterns_of(files.list(QelNamePatternSet::kIncludedNames)), "*.obj");
  EXPECT_EQ(patterns_of(files.list(QelNamePatternSet::kIncludedPaths)), "src\\*.c");
  EXPECT_EQ(patterns_of(dirs.list(QelNamePatternSet::kIncludedNames)), "tmp");
  EXPECT_TRUE(files.list(QelNamePatternSet::kExcludedNames).is_empty());

  // Line ends split too; white space is trimmed; empty pieces are skipped.
  filter.add_patterns(QEL_STR(u"  *.bak \r\n\n; ;cache/;a/b/;x/y"), false);
  EXPECT_EQ(patterns_of(files.list(QelNamePatternSet::kExcludedNames)), "*.bak");
  EXPECT_EQ(patterns_of(files.list(QelNamePatternSet::kExcludedPaths)), "x/y");
  EXPECT_EQ(patterns_of(dirs.list(QelNamePatternSet::kExcludedNames)), "cache");
  EXPECT_EQ(patterns_of(dirs.list(QelNamePatternSet::kExcludedPaths)), "a/b");

  EXPECT_TRUE(files.matches_file_name(QEL_STR(u"/w/x.obj")));
  EXPECT_TRUE(files.matches_file_name(QEL_STR(u"src/m.c")));
  EXPECT_FALSE(files.matches_file_name(QEL_STR(u"w/src/m.c")));
  EXPECT_FALSE(files.matches_file_name(QEL_STR(u"w/m.c")));
  EXPECT_FALSE(files.matches_file_name(QEL_STR(u"/w/x.bak")));
  EXPECT_TRUE(dirs.matches_file_name(QEL_STR(u"/w/tmp")));
  EXPECT_FALSE(dirs.matches_file_name(QEL_STR(u"/w/cache")));

  // A set alone keeps its own pieces and leaves directory pieces out.
  QelNamePatternSet set;
  set.add_patterns(QEL_STR(u"*.c;obj/"), true);
  EXPECT_EQ(patterns_of(set.list(QelNamePatternSet::kIncludedNames)), "*.c");
  EXPECT_TRUE(set.list(QelNamePatternSet::kIncludedPaths).is_empty());

  filter.clear();
  EXPECT_TRUE(filter.is_empty());
  filter.add_patterns(QEL_STR(u"*.TXT"), true);
  EXPECT_FALSE(filter.file_set().matches_file_name(QEL_STR(u"a.txt")));
  filter.set_case_mode(1);
  EXPECT_TRUE(filter.file_set().matches_file_name(QEL_STR(u"a.txt")));
}

TEST(NamePatterns, JoinedTexts) {
  using Pair = std::pair<QelDescStr, QelDescStr>;
  const Pair joined = qel_join_pattern_texts(Pair(QEL_STR(u"*.c"), QelDescStr()), Pair(QEL_STR(u"*.h"), QEL_STR(u"*.o")));
  EXPECT_EQ(utf8(joined.first), "*.c;*.h");
  EXPECT_EQ(utf8(joined.second), "*.o");
  EXPECT_TRUE(qel_join_pattern_texts(Pair(), Pair()).first.is_empty());
}

}  // namespace
