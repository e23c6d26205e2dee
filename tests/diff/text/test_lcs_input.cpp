// Line and word inputs: the whitespace, case and line-end rules, hash
// agreement with equality, token kinds, raw mode and the line filters.
#include <gtest/gtest.h>

#include "diff/text/lcs_test_util.h"
#include "foundation/text/qel_text_break.h"

namespace {

// Tests which lines count as equal under the text options and line filters, and that equal lines
// hash alike. Tables of cases go straight to QelLineRules, with options_of turning flag letters
// into options. compare_texts takes the longer way: it loads two texts into arrays, binds them to
// inputs with a comparator and returns the engine's list of changes. The filter table uses both
// ways and requires the same verdict from each. The remaining tests cover word items, raw mode,
// ownership of a bound array and the parsing of filter settings.
SQelTextOptions options_of(const char* flags) {
  // Letters: s leading, m middle, e trailing whitespace not matched; b blank
  // lines are empty; c case not matched; l line endings matched.
  SQelTextOptions o;
  // An empty string leaves the defaults, and a letter not listed is skipped without an error.
  for (const char* p = flags; *p; ++p) {
    switch (*p) {
      case 's': o.match_whitespaces_at_start = false; break;
      case 'm': o.match_whitespaces_in_middle = false; break;
      case 'e': o.match_whitespaces_at_end = false; break;
      case 'b': o.blank_lines_as_empty_lines = true; break;
      case 'c': o.match_case = false; break;
      case 'l': o.match_line_endings = true; break;
      default: break;
    }
  }
  return o;
}

// One row of the table: option letters for options_of, two UTF-8 lines with their endings, and
// whether they must match.
struct LineCase {
  const char* options;
  const char* a;
  const char* b;
  bool equal;
};

TEST(LcsLineRules, WhitespaceCaseAndLineEndings) {
  const LineCase cases[] = {
      {"", "a b\n", "a b\n", true},
      {"", "a b\n", "a  b\n", false},
      {"m", "a  b\n", "a b\n", true},
      {"m", "a  b\n", "a\tb\n", true},
      {"m", "a  b\n", "ab\n", false},
      {"s", "   a\n", "a\n", true},
      {"s", "   a\n", "a \n", false},
      {"s", "   \n", "\n", false},  // blanks stay unless blank lines are empty
      {"sb", "   \n", "\n", true},
      {"b", " \t \n", "\n", true},
      {"b", "  ", "", true},
      {"e", "a  \n", "a\n", true},
      {"e", "a  ", "a", true},
      {"e", "a  b\n", "a b\n", false},
      {"sme", "  a \t b  \n", "a b\n", true},
      {"", "x\r\n", "x\n", true},
      {"", "x\r\n", "x", false},  // a last line without ending
      {"l", "x\r\n", "x\n", false},
      {"l", "x\r\n", "x\r\n", true},
      {"", "x\r", "x\n", true},
      {"c", "Hello World\n", "hELLO wORLD\n", true},
      {"", "Hello\n", "hello\n", false},
      {"cm", "Ab  C\n", "aB c\n", true},
      {"c", "\xC3\x89t\xC3\xA9\n", "\xC3\xA9T\xC3\x89\n", true},
  };
  const QelLineFilterSettings none;
  for (const LineCase& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " [" + c.a + "] [" + c.b + "]");
    const SQelTextOptions o = options_of(c.options);
    const QelDescStr a = utf8_text(c.a), b = utf8_text(c.b);
    EXPECT_EQ(QelLineRules::equal(a, none, b, none, o), c.equal);
    // Equality must not depend on which side comes first, so each row is tried both ways.
    EXPECT_EQ(QelLineRules::equal(b, none, a, none, o), c.equal);
    // Hashes are compared only for equal lines, as different lines may share a hash.
    if (c.equal) {
      EXPECT_EQ(QelLineRules::hash(a, none, o), QelLineRules::hash(b, none, o));
    }
    // The normaliser path (a filter that skips nothing visible) agrees.
    QelLineFilterSettings far;
    // These columns lie beyond the end of each line in the table, so the filter is set but drops
    // no text. The settings are compiled after the field is filled in.
    far.columns_to_ignore = QEL_STR(u"500-600");
    far.compile();
    EXPECT_EQ(QelLineRules::equal(a, far, b, far, o), c.equal);
    if (c.equal) {
      EXPECT_EQ(QelLineRules::hash(a, far, o), QelLineRules::hash(b, far, o));
    }
    // This holds for unequal rows too: a line has one hash, whichever path computes it.
    EXPECT_EQ(QelLineRules::hash(a, far, o), QelLineRules::hash(a, none, o));
  }
}

TEST(LcsLineRules, LineWithoutEndingHashesInverted) {
  const QelLineFilterSettings none;
  const SQelTextOptions o;
  // The last line of a text may lack an ending, and it must not match the same text with one.
  // Inverting all bits of the hash keeps the two apart.
  EXPECT_EQ(QelLineRules::hash(utf8_text("ab"), none, o), ~QelLineRules::hash(utf8_text("ab\n"), none, o));
  // Empty text without an ending gives the complement of 0.
  EXPECT_EQ(QelLineRules::hash(utf8_text(""), none, o), ~0u);
}


using Changes = std::vector<QelLCSDiff::SChange>;

// The inputs point into the arrays without owning them. Members are destroyed in reverse order, so
// the inputs go first and the arrays outlive them.
struct Sides {
  QelTextArray arrays[2];
  QelLCSTextArrayInput inputs[2];
};

// Compares two texts broken by the algorithm (lines when none).
Changes compare_texts(const std::string& a, const std::string& b, QelLCSTextArrayInput::Comparator* comparator,
                      const QelLineFilterSettings* settings = nullptr, bool raw = false,
                      QelTextBreaking::Algorithm* algorithm = nullptr) {
  Sides sides;
  // Callers pass a newly created comparator and don't delete it; both inputs are given this same
  // object.
  QelSmartPtr<QelLCSTextArrayInput::Comparator> shared(comparator);
  const std::string texts[2] = {a, b};
  for (int s = 0; s < 2; ++s) {
    // Each array gets its own clone, so the caller's algorithm can be a local variable and is not
    // handed over.
    if (algorithm) sides.arrays[s].set_algorithm(QelSmartPtr<QelTextBreaking::Algorithm>(algorithm->clone()));
    EXPECT_EQ(sides.arrays[s].load(utf8_text(texts[s])), 0);
    sides.inputs[s].bind(&sides.arrays[s], false, raw);
    sides.inputs[s].set_comparator(shared.get());
    // When given, settings must point to two elements, one for each side.
    if (settings) sides.inputs[s].filter_settings() = settings[s];
  }
  QelLCSDiff engine;
  QelLCSDiff::ChangeList list;
  QelLCSDiff::SParameters parameters;
  // The expected lists are written from the start of the text to its end, so the changes must come
  // in that order.
  parameters.forward_order = true;
  EXPECT_EQ(engine.compute(sides.inputs[0], sides.inputs[1], list, nullptr, &parameters), 0);
  return to_vector(list);
}

TEST(LcsTextArrayInput, FinalLineEndGivesOneMoreItem) {
  // Text after the final line end counts as an item, even when empty: "a\nb" has two items and
  // "a\nb\n" three. "b" doesn't match "b\n", so one item is replaced by two, at index 1 on both
  // sides. The arguments of change() are inserted, deleted and the two positions.
  EXPECT_EQ(compare_texts("a\nb", "a\nb\n", new QelLineComparator(SQelTextOptions())),
            (Changes{change(2, 1, 1, 1)}));
  EXPECT_EQ(compare_texts("a\nb\n", "a\nb\n", new QelLineComparator(SQelTextOptions())), Changes{});
  // A lone CR ends a line.
  EXPECT_EQ(compare_texts("a\rb\n", "a\nb\n", new QelLineComparator(SQelTextOptions())), Changes{});
}

TEST(LcsTextArrayInput, WordLevelMatchesCaseOnly) {
  QelTextBreaking::DefaultWordAlgorithm words;
  QelSmartPtr<QelLCSTextArrayInput::Comparator> comparator(new QelLCSTextArrayInput::CaseComparator(false));
  const QelLineFilterSettings none;
  EXPECT_TRUE(comparator->compare(utf8_text("Word"), none, utf8_text("wORD"), none));
  // Ignoring case doesn't loosen whitespace: one space and two remain different.
  EXPECT_FALSE(comparator->compare(utf8_text(" "), none, utf8_text("  "), none));
  EXPECT_EQ(comparator->hash(utf8_text("Word"), none), comparator->hash(utf8_text("wORD"), none));
  // Equal words hash alike, whatever filter settings their sides carry.
  QelLineFilterSettings columns;
  // Column 1 is ignored on one side only. A comparator that applied this to words would compare
  // "ord" with "word".
  columns.columns_to_ignore = QEL_STR(u"1");
  columns.compile();
  EXPECT_TRUE(comparator->compare(utf8_text("word"), columns, utf8_text("word"), none));
  EXPECT_EQ(comparator->hash(utf8_text("word"), columns), comparator->hash(utf8_text("word"), none));
  // Each space is an item of its own. The second text has one more, reported at index 4 after the
  // matching space at 3, and the case differences give no change.
  EXPECT_EQ(compare_texts("The Cat sat", "the cat  sat", new QelLCSTextArrayInput::CaseComparator(false), nullptr,
                          false, &words),
            (Changes{change(1, 0, 4, 4)}));
  // With case matched, items 0 and 2 differ, while the space between them matches and keeps the
  // changes apart.
  EXPECT_EQ(compare_texts("The Cat", "the cat", new QelLCSTextArrayInput::CaseComparator(true), nullptr, false,
                          &words),
            (Changes{change(1, 1, 0, 0), change(1, 1, 2, 2)}));
}

TEST(LcsTextArrayInput, RawModeComparesCodeUnits) {
  // Items are code units here, so only index 1 differs; compared as lines, the whole text would be
  // one changed item.
  EXPECT_EQ(compare_texts("abcd", "axcd", new QelLineComparator(SQelTextOptions()), nullptr, true),
            (Changes{change(1, 1, 1, 1)}));
  // The CR shows as an inserted item at index 2, although the default options would treat the two
  // line endings as equal.
  EXPECT_EQ(compare_texts("ab\n", "ab\r\n", new QelLineComparator(SQelTextOptions()), nullptr, true),
            (Changes{change(1, 0, 2, 2)}));
}

TEST(LcsTextArrayInput, TransferAndRebind) {
  QelTextArray* array = new QelTextArray;
  ASSERT_EQ(array->load(utf8_text("a\nb\n")), 0);
  QelLCSTextArrayInput first, second;
  first.bind(array, true, false);
  // Ownership moves along with the array, and the first input is left with none.
  second.transfer(first);
  EXPECT_EQ(first.get_text_array(), nullptr);
  EXPECT_EQ(second.get_text_array(), array);
  EXPECT_TRUE(second.owns());
  uint32_t n = 0;
  EXPECT_TRUE(second.get_count(n));
  // The items are "a\n", "b\n" and the empty text after the last line end.
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(utf8_of(second.item_text(1)), "b\n");
  // Binding the same pointer again must not destroy the array first, or the input would be left
  // with a dangling pointer.
  second.bind(array, true, false);  // the array it owns already stays alive
  EXPECT_EQ(utf8_of(second.item_text(1)), "b\n");
  second.bind(nullptr, false, false);  // destroys the owned array
  // An input without an array still reports success, with a count of 0.
  EXPECT_TRUE(second.get_count(n));
  EXPECT_EQ(n, 0u);
}

// One row of the filter table; the same settings are applied to both lines.
struct FilterCase {
  const char* name;
  const char* columns;
  const char* filter;
  // 0 keeps only what the filter matches and 1 removes it. 2 is the value in fresh settings and is
  // used in rows without a filter expression.
  int32_t removes;
  bool sub_expressions;
  const char* a;
  const char* b;
  bool equal;
};

TEST(LcsLineFilters, ColumnsAndLinesFilters) {
  // Columns count from 1. With "2;5-", "a1cd999" loses column 2 and everything from 5 on, and
  // "a2cd8" does too, so both leave "acd". With sub-expressions only the bracketed part is
  // removed: "v=1 w" and "v=22 w" both leave "v= w".
  const FilterCase cases[] = {
      {"columns 1-3", "1-3", "", 2, false, "abcdef\n", "XYZdef\n", true},
      {"columns 1-3, a short line", "1-3", "", 2, false, "ab\n", "abc\n", true},
      {"columns 1-3, beyond them", "1-3", "", 2, false, "abcdef\n", "abcdeF\n", false},
      {"columns 2;5-", "2;5-", "", 2, false, "a1cd999\n", "a2cd8\n", true},
      {"digits only", "", "[0-9]+", 0, false, "x=12, y=3\n", "a 12 and 3!\n", true},
      {"digits only, differing", "", "[0-9]+", 0, false, "x=12\n", "x=13\n", false},
      {"removing filter", "", "#.*", 1, false, "code # old\n", "code # new\n", true},
      {"removing filter, outside", "", "#.*", 1, false, "code # old\n", "kode # old\n", false},
      {"sub-expressions", "", "v=([0-9]+)", 1, true, "v=1 w\n", "v=22 w\n", true},
      {"sub-expressions keep the rest", "", "v=([0-9]+)", 1, true, "v=1 w\n", "u=22 w\n", false},
      {"empty-matching filter ends", "", "x*", 1, false, "axxb\n", "ab\n", true},
      {"invalid expression: unfiltered", "", "([0-9]", 1, false, "a1\n", "a2\n", false},
      {"unparsable columns: none", "1-x", "", 2, false, "a1\n", "b1\n", false},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    QelLineFilterSettings settings;
    settings.columns_to_ignore = utf8_text(c.columns);
    settings.lines_filter = utf8_text(c.filter);
    settings.lines_filter_removes = c.removes;
    settings.lines_filter_use_sub_expression = c.sub_expressions;
    // Compiling comes after the fields are set. An invalid expression or column list raises no
    // error here, and the last two rows show that the lines are then compared unfiltered.
    settings.compile();
    const SQelTextOptions o;
    const QelDescStr a = utf8_text(c.a), b = utf8_text(c.b);
    EXPECT_EQ(QelLineRules::equal(a, settings, b, settings, o), c.equal);
    if (c.equal) {
      EXPECT_EQ(QelLineRules::hash(a, settings, o), QelLineRules::hash(b, settings, o));
    }
    const QelLineFilterSettings both[2] = {settings, settings};
    // The first line is the same on both sides, so a change in the list can only come from the
    // second.
    const Changes changes = compare_texts(std::string("same\n") + c.a, std::string("same\n") + c.b,
                                          new QelLineComparator(o), both);
    EXPECT_EQ(changes.empty(), c.equal);
  }
}

TEST(LcsLineFilters, SettingsCompileAndCompare) {
  QelLineFilterSettings fresh;
  EXPECT_EQ(fresh.lines_filter_removes, 2);
  EXPECT_TRUE(fresh.nothing_ignorable);
  QelLineFilterSettings columns;
  columns.columns_to_ignore = QEL_STR(u"1-3;7");
  columns.compile();
  ASSERT_EQ(columns.column_ranges.size(), 2u);
  // A range is a start counted from 0 and a length: "1-3" becomes {0, 3} and "7" becomes {6, 1}.
  EXPECT_EQ(columns.column_ranges[0], (QelLineFilterSettings::Range{0, 3}));
  EXPECT_EQ(columns.column_ranges[1], (QelLineFilterSettings::Range{6, 1}));
  QelLineFilterSettings other = columns;
  EXPECT_TRUE(other == columns);
  // The flag counts in the comparison even though no lines filter is set.
  other.lines_filter_use_sub_expression = true;
  EXPECT_FALSE(other == columns);
  EXPECT_TRUE(fresh != columns);
}
}  // namespace
