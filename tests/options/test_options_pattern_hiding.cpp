// The pattern-hiding detector: the hiding test on pairs of patterns, the
// pairs and cache of a run, and the marked-up texts of the file-type lists
// of the options dialogs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/filetypes/options_file_types.h"
#include "options/filetypes/options_pattern_hiding.h"
#include "xml/xml_test_util.h"

namespace {

using xml_test::bytes;
using xml_test::utf8;
using Detector = Qel::PatternHidingDetector;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

class FlatDetector : public Detector {};

Pairs pairs_of(Detector& detector, const std::vector<std::string>& patterns) {
  CombStorage<Detector::PatternText> list;
  for (const std::string& p : patterns) (void)list.push_back(Detector::PatternText(utf8(p)));
  CombStorage<Detector::SHidingPair> out;
  detector.find_hiding_pairs(list, out);
  Pairs result;
  for (uint32_t k = 0; k < out.count(); ++k) result.emplace_back(out.address(k)->hiding, out.address(k)->hidden);
  return result;
}

Pairs pairs_of(const std::vector<std::string>& patterns) {
  FlatDetector detector;
  return pairs_of(detector, patterns);
}

// The escape of the dialogs' TML mark-up.
QelDescStr& tml_escape(QelDescStr& out, const QelDescStr& text) {
  std::string escaped;
  for (char c : bytes(text)) {
    switch (c) {
      case '&': escaped += "&a;"; break;
      case '<': escaped += "&l;"; break;
      case '>': escaped += "&g;"; break;
      case '"': escaped += "&q;"; break;
      default: escaped += c;
    }
  }
  out = utf8(escaped);
  return out;
}

// The dialogs' marks: blue for a hiding pattern, red for a hidden one.
QelDescStr& colour_mark(QelDescStr& out, bool is_hiding, bool is_hidden, bool opening, const QelDescStr&,
                        const QelDescStr&, const QelDescStr&, const QelDescStr&) {
  out = !opening ? QEL_STR(u"</s>") : is_hidden ? QEL_STR(u"<s f=#F00 >") : QEL_STR(u"<s f=#00F >");
  (void)is_hiding;
  return out;
}

// A mark that names what it was given: [pattern of entry] before, [/] after.
QelDescStr& naming_mark(QelDescStr& out, bool is_hiding, bool, bool opening, const QelDescStr& hiding_pattern,
                        const QelDescStr& hiding_name, const QelDescStr& hidden_pattern,
                        const QelDescStr& hidden_name) {
  if (!opening) return out = QEL_STR(u"[/]");
  const std::string text = is_hiding ? "[hides " + bytes(hidden_pattern) + " of " + bytes(hidden_name) + "]"
                                     : "[hidden by " + bytes(hiding_pattern) + " of " + bytes(hiding_name) + "]";
  return out = utf8(text);
}

struct Entry {
  std::string patterns;
  bool active = true;
};

QelSerializableSmartPtr<QxFileTypeList> file_types(const std::vector<Entry>& entries) {
  QelSerializableSmartPtr<QxFileTypeList> list = qx_new_file_type_list();
  for (uint32_t k = 0; k < entries.size(); ++k) {
    QelSerializableSmartPtr<SQxBivaneFileTypesOptions> type(new SQxBivaneFileTypesOptions);
    type->label = utf8("type " + std::to_string(k));
    type->patterns = utf8(entries[k].patterns);
    type->active = entries[k].active;
    list->set_member_by_number(k, type.get());
  }
  return list;
}

// The detector of a file-type list as the options dialogs set it up.
struct ListDetector {
  explicit ListDetector(const std::vector<Entry>& entries,
                        QxConfigPatternHidingDetector::MarkCallback mark = colour_mark)
      : list(file_types(entries)) {
    detector.set_config(list.get(), qx_file_type_entry_name, qx_file_type_entry_patterns, tml_escape,
                        std::move(mark));
  }
  std::string text(uint32_t entry) { return bytes(detector.describe_hidden(entry)); }
  SQxBivaneFileTypesOptions& entry(uint32_t n) { return *list->at(n); }

  QelSerializableSmartPtr<QxFileTypeList> list;
  QxConfigPatternHidingDetector detector;
};

std::vector<std::string> cache_keys(const Detector& detector) {
  std::vector<std::string> keys;
  for (const auto& cell : detector.cache()) keys.push_back(bytes(cell.key));
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

TEST(PatternHiding, TheHidingTestOnPairsOfPatterns) {
  struct Case {
    const char* earlier;
    const char* later;
    bool hides;
  };
  const Case cases[] = {
      {"*.txt", "readme.txt", true},
      {"*.t?t", "*.txt", true},
      {"*.txt", "*.t?t", false},  // a literal never matches a wildcard
      {"*", "*.obj", true},
      {"?", "*", true},  // "*" is seen as a one-character name
      {"a*", "*", false},
      {"*.txt", "*.txt", true},
      {"*.TXT", "a.txt", false},  // case-sensitive
      {"CVS/", "CVS", false},
      {"CVS", "CVS/", false},
      {"CVS/", "CVS/", true},
      {"*.txt", "src/*.txt", true},  // tested against the name part
      {"src/*.txt", "*.txt", false},
      {"src/*", "lib/x", false},
      {"///*.obj", "bin/x.obj", true},  // reduced to "*.obj"
      {"a///x.c", "a/b/c/x.c", true},
      {"a///x.c", "b/c/x.c", false},
      {"src\\*.c", "src/*.c", true},
  };
  for (const Case& c : cases) {
    const Pairs expected = c.hides ? Pairs{{0, 1}} : Pairs{};
    EXPECT_EQ(pairs_of({c.earlier, c.later}), expected) << c.earlier << " before " << c.later;
  }
}

TEST(PatternHiding, ParsedForms) {
  Detector::SPatternProperties p;
  p.parse(QEL_STR(u"///src/*.?/"));
  EXPECT_TRUE(p.folder_only);
  EXPECT_EQ(bytes(p.pattern), "///src/*.?");  // a folder part after "///" keeps it
  EXPECT_EQ(p.name_start, 7);
  EXPECT_EQ(bytes(p.normalised), "\xEE\x80\x80src/\xEE\x80\x80.\xEE\x80\x80");
  EXPECT_EQ(p.normalised_name_start, 5);
  EXPECT_EQ(bytes(p.literals), "./crs");  // distinct, ascending, no wildcards

  p.parse(QEL_STR(u"///a.c"));
  EXPECT_FALSE(p.folder_only);
  EXPECT_EQ(bytes(p.pattern), "a.c");
  EXPECT_EQ(p.name_start, -1);
  EXPECT_EQ(p.normalised_name_start, -1);
}

TEST(PatternHiding, PairsOfARun) {
  // Hidden by two: the hidden pattern is tested against every earlier one
  // that is not settled.
  EXPECT_EQ(pairs_of({"a*", "*b", "ab"}), (Pairs{{0, 2}, {1, 2}}));
  // A settled pattern is never the hiding side: x*.c would hide x1.c.
  EXPECT_EQ(pairs_of({"*.c", "x*.c", "x1.c"}), (Pairs{{0, 1}, {0, 2}}));
  // Empty patterns take no part.
  EXPECT_EQ(pairs_of({"", "*.c", "", "a.c"}), (Pairs{{1, 3}}));
  EXPECT_EQ(pairs_of({}), Pairs{});
  EXPECT_EQ(pairs_of({"*"}), Pairs{});
}

TEST(PatternHiding, TheCacheHoldsExactlyTheLastRunsPatterns) {
  FlatDetector detector;
  (void)pairs_of(detector, {"*.c", "x*.c", "x1.c"});
  EXPECT_EQ(cache_keys(detector), (std::vector<std::string>{"*.c", "x*.c", "x1.c"}));
  const Detector::SPatternProperties* kept = &detector.get_properties(QEL_STR(u"*.c"));
  EXPECT_FALSE(kept->matcher.is_empty());  // compiled as the hiding side

  (void)pairs_of(detector, {"*.c", "y.c"});
  EXPECT_EQ(cache_keys(detector), (std::vector<std::string>{"*.c", "y.c"}));
  // The same entry, matcher and all, not parsed again.
  EXPECT_EQ(&detector.get_properties(QEL_STR(u"*.c")), kept);

  // Backslashes are slashes: one entry for both spellings.
  EXPECT_EQ(pairs_of(detector, {"src\\*.c", "src/*.c"}), (Pairs{{0, 1}}));
  EXPECT_EQ(cache_keys(detector), (std::vector<std::string>{"src/*.c"}));
}

TEST(PatternHiding, MarkedUpTextsOfAFileTypeList) {
  {
    ListDetector two({{"*.txt"}, {"notes.txt"}});
    EXPECT_EQ(two.text(0), "<s f=#00F >*.txt</s>");
    EXPECT_EQ(two.text(1), "<s f=#F00 >notes.txt</s>");
  }
  {
    // Within one entry, separators and blanks stay as they are.
    ListDetector one({{" *.c; a.c ;\r\n\tb.h"}});
    EXPECT_EQ(one.text(0), " <s f=#00F >*.c</s>; <s f=#F00 >a.c</s> ;\r\n\tb.h");
    EXPECT_EQ(one.detector.patterns().count(), 3u);
  }
  {
    // Offsets count the units of the entry's own text (UTF-8 here).
    ListDetector wide({{"\xC3\xA9*.c; \xC3\xA9x.c"}});
    EXPECT_EQ(wide.text(0), "<s f=#00F >\xC3\xA9*.c</s>; <s f=#F00 >\xC3\xA9x.c</s>");
  }
  {
    // Nothing hides: the escaped texts without marks.
    ListDetector plain({{"a&b<c>\"d\".txt"}, {"*.c"}});
    EXPECT_TRUE(plain.detector.pairs().is_empty());
    EXPECT_EQ(plain.text(0), "a&a;b&l;c&g;&q;d&q;.txt");
    EXPECT_EQ(plain.text(1), "*.c");
    ListDetector empty(std::vector<Entry>{});
    EXPECT_EQ(empty.detector.entry_ranges().count(), 0u);
    EXPECT_EQ(empty.text(0), "");
  }
}

TEST(PatternHiding, EveryEntrysTextAndTheCacheOfOnePatternEntries) {
  // One pattern per entry. The cache holds what the run looked up: every
  // pattern tested as the later side, and the earlier side of each test
  // (so nothing for a single pattern); the edit gives the last entry the
  // new pattern q.z and drops its old one.
  using Texts = std::vector<std::string>;
  struct Row {
    Texts entries;
    Texts texts;
    Texts cache;
    Texts cache_after_edit;
  };
  const std::string hiding = "<s f=#00F >";
  const std::string hidden = "<s f=#F00 >";
  const Row rows[] = {
      {{"*.txt", "*.txt"}, {hiding + "*.txt</s>", hidden + "*.txt</s>"}, {"*.txt"}, {"*.txt", "q.z"}},
      {{"?", "*"}, {hiding + "?</s>", hidden + "*</s>"}, {"*", "?"}, {"?", "q.z"}},
      {{"a*", "*"}, {"a*", "*"}, {"*", "a*"}, {"a*", "q.z"}},
      {{"CVS/", "CVS"}, {"CVS/", "CVS"}, {"CVS", "CVS/"}, {"CVS/", "q.z"}},
      {{"CVS", "CVS/"}, {"CVS", "CVS/"}, {"CVS", "CVS/"}, {"CVS", "q.z"}},
      {{"///*.obj", "bin/x.obj"},
       {hiding + "///*.obj</s>", hidden + "bin/x.obj</s>"},
       {"///*.obj", "bin/x.obj"},
       {"///*.obj", "q.z"}},
      {{"src/*.c", "*.c"}, {"src/*.c", "*.c"}, {"*.c", "src/*.c"}, {"q.z", "src/*.c"}},
      // Shown as typed, backslash and all; cached once, as "/".
      {{"src\\*.c", "src/*.c"}, {hiding + "src\\*.c</s>", hidden + "src/*.c</s>"}, {"src/*.c"}, {"q.z", "src/*.c"}},
      {{"a&b.c"}, {"a&a;b.c"}, {}, {}},
      {{"*.c", "x*.c", "x1.c"},
       {hiding + "*.c</s>", hidden + "x*.c</s>", hidden + "x1.c</s>"},
       {"*.c", "x*.c", "x1.c"},
       {"*.c", "q.z", "x*.c"}},
  };
  for (const Row& row : rows) {
    const std::string name = row.entries.front() + " ... " + row.entries.back();
    std::vector<Entry> entries;
    for (const std::string& text : row.entries) entries.push_back({text});
    ListDetector list(entries);
    Texts texts;
    for (uint32_t k = 0; k < entries.size(); ++k) texts.push_back(list.text(k));
    EXPECT_EQ(texts, row.texts) << name;
    EXPECT_EQ(cache_keys(list.detector), row.cache) << name;
    list.entry(static_cast<uint32_t>(entries.size() - 1)).patterns = QEL_STR(u"q.z");
    list.detector.build();
    EXPECT_EQ(cache_keys(list.detector), row.cache_after_edit) << name;
  }
}

TEST(PatternHiding, ALeftListLeavesNothingToMark) {
  ListDetector list({{"*.c"}, {"a.c"}});
  ASSERT_EQ(list.text(1), "<s f=#F00 >a.c</s>");
  list.detector.set_config(nullptr, qx_file_type_entry_name, qx_file_type_entry_patterns, tml_escape, colour_mark);
  EXPECT_TRUE(list.detector.patterns().is_empty());
  EXPECT_TRUE(list.detector.infos().is_empty());
  EXPECT_TRUE(list.detector.pairs().is_empty());
  EXPECT_EQ(list.detector.entry_ranges().count(), 0u);
  EXPECT_EQ(list.text(1), "");
  list.detector.build();  // still nothing without a list
  EXPECT_EQ(list.text(0), "");
}

TEST(PatternHiding, InactiveFileTypesTakeNoPart) {
  ListDetector list({{"*.c", false}, {"a.c"}, {"b.c", false}});
  EXPECT_TRUE(list.detector.pairs().is_empty());
  EXPECT_EQ(list.text(1), "a.c");
  EXPECT_EQ(list.text(2), "");  // the dialogs show an inactive entry's own text
  list.entry(0).active = true;
  list.detector.build();
  EXPECT_EQ(list.text(1), "<s f=#F00 >a.c</s>");
}

TEST(PatternHiding, MarksNameTheLastHidingPattern) {
  ListDetector list({{"a*"}, {"*b"}, {"ab"}}, naming_mark);
  const auto& infos = list.detector.infos();
  EXPECT_EQ(infos.address(2)->hidden_by, 1);
  EXPECT_EQ(infos.address(0)->hides, (SQelRange{0, 1}));
  EXPECT_EQ(infos.address(1)->hides, (SQelRange{1, 1}));
  EXPECT_EQ(list.text(2), "[hidden by *b of type 1]ab[/]");
  EXPECT_EQ(list.text(0), "[hides ab of type 2]a*[/]");
  // One hiding pattern's pairs form one range.
  ListDetector wide({{"*.c"}, {"x.c"}, {"y.c; z.c"}});
  EXPECT_EQ(wide.detector.infos().address(0)->hides, (SQelRange{0, 3}));
  EXPECT_EQ(wide.detector.entry_ranges().item(2)->start, 2u);
  EXPECT_EQ(wide.detector.entry_ranges().item(2)->count, 2u);
}

TEST(PatternHiding, DescribeByKeyAndOutsideTheLastBuild) {
  ListDetector list({{"*.c"}, {"a.c; b.c"}});
  EXPECT_EQ(bytes(list.detector.describe_hidden(QEL_STR(u"1"))), "<s f=#F00 >a.c</s>; <s f=#F00 >b.c</s>");
  for (const char* key : {"", "x", "-1", "1a", "99999999999"}) {
    try {
      (void)list.detector.describe_hidden(utf8(key));
      ADD_FAILURE() << "no error for key '" << key << "'";
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT) << key;
    }
  }
  // An entry added since the build: its text without marks.
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> added(new SQxBivaneFileTypesOptions);
  added->patterns = utf8("x.c");
  list.list->set_member_by_number(2, added.get());
  EXPECT_EQ(list.text(2), "x.c");
  // A text shortened since the build is never read past its end; the
  // patterns of the build still get their marks.
  list.entry(1).patterns = utf8("a.c");
  EXPECT_EQ(list.text(1), "<s f=#F00 >a.c</s><s f=#F00 >b.c</s>");
  list.entry(1).patterns = QelDescStr();
  EXPECT_EQ(list.text(1), "<s f=#F00 >a.c</s><s f=#F00 >b.c</s>");
}

TEST(PatternHiding, APatternThatDoesNotCompileLeavesTheBuild) {
  // "a(" turns into an unbalanced expression on its first use as the
  // hiding side.
  QxConfigPatternHidingDetector detector;
  QelSerializableSmartPtr<QxFileTypeList> list = file_types({{"a("}, {"a(b"}});
  EXPECT_THROW(detector.set_config(list.get(), qx_file_type_entry_name, qx_file_type_entry_patterns, tml_escape,
                                   colour_mark),
               QelError);
  // Without a list a build does nothing.
  QxConfigPatternHidingDetector none;
  none.build();
  EXPECT_EQ(bytes(none.describe_hidden(0u)), "");
}
