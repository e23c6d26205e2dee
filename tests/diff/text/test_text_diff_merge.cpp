// Multi-level two-way differencing: the comparison object and its context,
// the level refinement driver and its inline changes, the ignore test, and
// the line associations inside changed blocks.
#include <gtest/gtest.h>

#include "diff/text/lcs_test_util.h"
#include "diff/text/qel_text_diff_merge.h"
#include "foundation/core/qel_error.h"

namespace {

using SChange = QelLCSDiff::SChange;
using Changes = std::vector<SChange>;
using Merge = QelTextDiffMerge;

SChange ch(int32_t ins, int32_t del, int32_t l0, int32_t l1, uint32_t flags = 0) {
  return SChange{ins, del, l0, l1, flags};
}

// Goes through from_options, so the tests get the same level choice as a real caller, including
// characters being turned on when neither lines nor words are asked for. The new object goes
// straight into a QelSmartPtr, which can then be copied to several couples.
QelSmartPtr<Merge::SAddendum> levels(bool line, bool word, bool character) {
  STextComparisonOptions options;
  options.line_level = line;
  options.word_level = word;
  options.char_level = character;
  return QelSmartPtr<Merge::SAddendum>(Merge::SMultiLevelAddendum::from_options(options));
}

// Only stores the pattern text. Nothing compiles it here, unlike the direct test of
// is_change_ignorable below, which has to call compile() on its own settings first.
QelSmartPtr<Merge::SFileAddendum> ignoring(const char* pattern) {
  QelSmartPtr<Merge::SFileAddendum> addendum(new Merge::SFileAddendum());
  addendum->ignore_lines_matching = utf8_text(pattern);
  return addendum;
}

// A plain value copy of one inline record. Comparing with == needs this, and so does keeping a
// snapshot while swap_sides rewrites the records in the context. line_change is the index of the
// line change the record refines.
struct Inline {
  SChange span;
  int32_t line_change;
  Changes changes;
  friend bool operator==(const Inline&, const Inline&) = default;
};

// Keeps the list's order, so an expected vector also fixes the order in which records are made,
// not just their contents.
std::vector<Inline> inline_of(const Merge::InlineChangesList& list) {
  std::vector<Inline> out;
  for (uint32_t k = 0; k < list.count(); ++k) {
    const Merge::SInlineChanges& r = *list.get(k);
    out.push_back({r.span, r.line_change, to_vector(r.changes)});
  }
  return out;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Inline. It prints start+count for the left side first, though the struct holds the inserted
// count first. The inner changes are left out, so two records that differ only there print alike.
void PrintTo(const Inline& r, std::ostream* os) {
  *os << "{span " << r.span.line0 << "+" << r.span.deleted << " " << r.span.line1 << "+" << r.span.inserted
      << " line " << r.line_change << "}";
}

}  // namespace

// Sits outside the unnamed namespace because lookup for a failure message searches the namespace
// QelLCSDiff belongs to. Moved inside, it would no longer be found and googletest would fall back
// to dumping the bytes of the struct.
void PrintTo(const QelLCSDiff::SChange& c, std::ostream* os) {
  *os << "{ins " << c.inserted << " del " << c.deleted << " at " << c.line0 << "/" << c.line1 << " f" << c.flags
      << "}";
}

namespace {

TEST(TextDiffMerge, EqualTextsGiveNoChangesAndTheBaseSide) {
  for (uint32_t mode : {0u, 1u}) {
    Merge merge;
    STextComparisonOptions options;
    // Side 2 rather than the default 1, so that the kind of 1 expected below can only come from
    // this option having reached the outputs.
    options.equivalent_texts_source_side2 = 2;
    ASSERT_EQ(merge.realize_diff(utf8_text("a\nb\nc\n"), utf8_text("a\nb\nc\n"), mode, options, nullptr, {}, {}, {}).code(),
              0);
    const Merge::SLCSMergeContext& context = *merge.get_context();
    EXPECT_EQ(context.changes[2].count(), 0u);
    EXPECT_EQ(context.line_counts[1], 4);  // three lines and the empty last one
    for (const QelLCSDiff::OutputList* outputs : {&context.outputs_a, &context.outputs_b}) {
      ASSERT_EQ(outputs->count(), 1u);
      EXPECT_EQ(outputs->get(0)->kind, 1u);  // the right side, as couple side 1
      EXPECT_EQ(outputs->get(0)->count, 4u);
    }
    // Inline records exist only with the multi-level context, so they are looked at in mode 1
    // alone.
    if (mode == 1) {
      EXPECT_EQ(merge.get_multi_level_context()->inline_changes[2].count(), 0u);
    }
  }
}

TEST(TextDiffMerge, RefusedModesAndSides) {
  Merge merge;
  STextComparisonOptions options;
  EXPECT_EQ(merge.realize_diff(utf8_text("a"), utf8_text("b"), 2, options, nullptr, {}, {}, {}).code(),
            QEL_ERR_INCONSISTENT);
  EXPECT_EQ(merge.get_context(), nullptr);
  // A two-way comparison is couple 2. With the refused call having left no context, computing that
  // couple must report an error instead of reaching for texts that were never loaded.
  EXPECT_EQ(merge.compute_couple(2, nullptr), QEL_ERR_INCONSISTENT);
  // An equivalent side is an index: out of range it is refused, never used.
  for (auto [side2, side3] : {std::pair{0, 1}, std::pair{3, 1}, std::pair{1, -1}, std::pair{1, 3}}) {
    // Each pair has exactly one value outside 1..2 for side 2 or side 3, with the other valid, so
    // both options are shown to be tested on their own and at both ends of the range.
    options.equivalent_texts_source_side2 = side2;
    options.equivalent_texts_source_side3 = side3;
    EXPECT_EQ(merge.realize_diff(utf8_text("a"), utf8_text("b"), 1, options, nullptr, {}, {}, {}).code(),
              QEL_ERR_INVALID_PARAMETER)
        << side2 << " " << side3;
  }
  try {
    int32_t s0 = 0, s1 = 0;
    // Couples run from 0 to 2, so 3 is the first unknown one. This function has no return code and
    // reports by throwing; FAIL() is reached only if it does not throw.
    Merge::get_couple_sides(3, s0, s1);
    FAIL();
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(utf8_of(QelError::get_thread_description().text),
              "in QelTextDiffMerge::mark_ignored_changes, unknown diff couple used");
  }
}

TEST(TextDiffMerge, ModeZeroLinesIgnoredFlagsAndBothOrders) {
  const char* a = "#include <a>\nint x;\nint y;\n";
  const char* b = "#include <b>\nint x;\nint z;\n";
  STextComparisonOptions options;
  {
    // No addenda: descending lists, nothing ignored.
    Merge merge;
    ASSERT_EQ(merge.realize_diff(utf8_text(a), utf8_text(b), 0, options, nullptr, {}, {}, {}).code(), 0);
    const Changes changes = to_vector(merge.get_context()->changes[2]);
    EXPECT_EQ(changes, (Changes{ch(1, 1, 2, 2), ch(1, 1, 0, 0)}));
    // The marked outputs walk it upward all the same.
    const QelLCSDiff::OutputList& marked = merge.get_context()->outputs_b;
    ASSERT_GE(marked.count(), 2u);
    EXPECT_EQ(marked.get(0)->kind, 3u);
    EXPECT_EQ(marked.get(1)->start, 0u);
    EXPECT_EQ(merge.get_context()->conflicts_a.count(), 2u);
  }
  {
    QelSmartPtr<Merge::SLCSAddendum> forward(new Merge::SLCSAddendum());
    forward->parameters.forward_order = true;
    Merge merge;
    ASSERT_EQ(merge.realize_diff(utf8_text(a), utf8_text(b), 0, options, nullptr, forward, ignoring("^#include"),
                                 ignoring("^#include")).code(),
              0);
    // An ignored change stays in the list with its flag set and keeps its place. Readers must test
    // the flag; they cannot expect ignored changes to be missing.
    EXPECT_EQ(to_vector(merge.get_context()->changes[2]), (Changes{ch(1, 1, 0, 0, 1), ch(1, 1, 2, 2)}));
    // The ignored change is no change in the outputs.
    EXPECT_EQ(merge.get_context()->conflicts_a.count(), 1u);
  }
}

TEST(TextDiffMerge, CaseAndWhitespaceOptionsReachTheLineComparator) {
  STextComparisonOptions options;
  options.match_case = false;
  options.match_whitespaces_in_middle = false;
  Merge merge;
  ASSERT_EQ(merge.realize_diff(utf8_text("Hello   World\n"), utf8_text("hello world\n"), 1, options, nullptr,
                               levels(true, true, false), {}, {}).code(),
            0);
  EXPECT_EQ(merge.get_context()->changes[2].count(), 0u);
}

TEST(TextDiffMerge, SwapSidesTwiceRestores) {
  Merge merge;
  STextComparisonOptions options;
  ASSERT_EQ(merge.realize_diff(utf8_text("one\ntwo words\nthree\n"), utf8_text("one\ntwo wards\nfour\nthree\n"), 1,
                               options, nullptr, levels(true, true, true), {}, {}).code(),
            0);
  // This reference is used across all the swaps below, so the test also relies on swap_sides
  // changing the context in place instead of replacing it.
  Merge::SMultiLevelLCSMergeContext& context = *merge.get_multi_level_context();
  const Changes before = to_vector(context.changes[2]);
  const std::vector<Inline> inline_before = inline_of(context.inline_changes[2]);
  ASSERT_FALSE(before.empty());
  ASSERT_FALSE(inline_before.empty());
  // Equal arguments exchange nothing. The next call, with 2 and 1, does exchange the sides, and
  // the last one, with 1 and 2, exchanges them again.
  ASSERT_EQ(merge.swap_sides(1, 1, nullptr), 0);
  EXPECT_EQ(to_vector(context.changes[2]), before);
  ASSERT_EQ(merge.swap_sides(2, 1, nullptr), 0);
  Changes reversed = before;
  // The mirror image of a change: what was inserted is now deleted, and the two line numbers trade
  // places. Here one left line stands against two right ones, so ch(2, 1, 1, 1) becomes ch(1, 2,
  // 1, 1). The order of the list need not change, since it ascends on both sides.
  for (SChange& c : reversed) {
    std::swap(c.inserted, c.deleted);
    std::swap(c.line0, c.line1);
  }
  EXPECT_EQ(to_vector(context.changes[2]), reversed);
  // Side 1 now holds the former right text: four lines plus the empty one after the final line
  // end. After the swap back it is 4 again.
  EXPECT_EQ(context.line_counts[1], 5);
  ASSERT_EQ(merge.swap_sides(1, 2, nullptr), 0);
  EXPECT_EQ(to_vector(context.changes[2]), before);
  EXPECT_EQ(inline_of(context.inline_changes[2]), inline_before);
  EXPECT_EQ(context.line_counts[1], 4);
}

TEST(TextDiffMerge, FindInlineChangesAndProjection) {
  Merge merge;
  STextComparisonOptions options;
  // Line 1 edited (inline record), line 3 inserted (none); the line
  // between them is long enough to keep them apart.
  ASSERT_EQ(merge.realize_diff(utf8_text("a\nbig cat\nccc\n"), utf8_text("a\nbig hat\nccc\nnew\n"), 1, options,
                               nullptr,
                               levels(true, true, true), {}, {}).code(),
            0);
  const Merge::SMultiLevelLCSMergeContext& context = *merge.get_multi_level_context();
  // "ccc" counts four characters with its line end, which is not below the default joining
  // threshold of 3, so the edit and the insertion remain two changes.
  EXPECT_EQ(to_vector(context.changes[2]), (Changes{ch(1, 1, 1, 1), ch(1, 0, 3, 3)}));
  // Takes a couple and the index of a line change and gives the index of its record, or -1 when
  // there is none. A pure insertion has no left text to compare with, so change 1 has no record.
  EXPECT_EQ(context.find_inline_changes(2, 0), 0);
  EXPECT_EQ(context.find_inline_changes(2, 1), -1);
  EXPECT_EQ(context.find_inline_changes(1, 0), -1);  // couple 1 has no records
  SChange projected;
  // Goes the other way, from a marked output block back to the change in line numbers of the two
  // texts. The second conflict of the right output is the inserted line.
  merge.project_change(2, *context.conflicts_b.get(1), projected);
  EXPECT_EQ(projected, ch(1, 0, 3, 3));
  // Drops the tokens but keeps the change lists, so the results can outlive the texts. Whatever
  // still needs to read lines has to run before this.
  merge.release_texts();
  EXPECT_EQ(context.texts[1].get_token_count(), 0u);
  EXPECT_EQ(context.changes[2].count(), 2u);
}

TEST(TextDiffMerge, TakeOverMovesTheContext) {
  Merge a, b;
  STextComparisonOptions options;
  ASSERT_EQ(a.realize_diff(utf8_text("x\n"), utf8_text("y\n"), 1, options, nullptr, {}, {}, {}).code(), 0);
  Merge::SLCSMergeContext* context = a.get_context();
  // Comparing the pointers shows that the context itself moves and is not copied. The source goes
  // back to having no context and mode 0.
  b.take_over(a);
  EXPECT_EQ(b.get_context(), context);
  EXPECT_EQ(b.get_mode(), 1u);
  EXPECT_EQ(a.get_context(), nullptr);
  EXPECT_EQ(a.get_mode(), 0u);
  // Taking over from itself must leave the object as it was; clearing the source after the move
  // would otherwise destroy its own context.
  b.take_over(b);
  EXPECT_EQ(b.get_context(), context);
}

// --- deferred lower levels ------------------------------------------------------------

// A comparison that leaves its word and character levels for later gives
// the line changes of a comparison of every level at once and, once
// completed, the same inline records; completing is what the readers of
// the records (swapping sides, the character-level merge) do first.
TEST(TextDiffMerge, DeferredLowerLevelsGiveTheRecordsOfAFullComparison) {
  struct Pair {
    const char* a;
    const char* b;
  };
  // Between them the pairs cover an edited line beside an inserted one, lines the "//" pattern can
  // match, an empty left text, equal texts, and several edits with an added last line.
  const Pair pairs[] = {
      {"one\ntwo words here\nthree\n", "one\ntwo wards here\nfour\nthree\n"},
      {"alpha beta\n// note\ngamma\ndelta\n", "alpha BETA\n// other note\ngamma\ndelta epsilon\n"},
      {"", "only b\n"},
      {"same\n", "same\n"},
      {"x = 1;\ny = 2;\nz = 3;\n", "x = 10;\ny = 2;\nz = 30;\nw = 4;\n"},
  };
  struct Setting {
    bool line, word, character, match_case;
    const char* ignored;
  };
  const Setting settings[] = {
      {true, true, false, true, nullptr},  {true, true, true, true, nullptr}, {true, false, true, true, nullptr},
      {true, true, false, false, nullptr}, {true, true, false, true, "//"},   {false, true, true, true, nullptr},
      {true, false, false, true, nullptr},
  };
  for (const Setting& setting : settings) {
    for (const Pair& pair : pairs) {
      const std::string name = std::string(pair.a) + " | " + pair.b + " levels " + std::to_string(setting.line) +
                               std::to_string(setting.word) + std::to_string(setting.character);
      STextComparisonOptions options;
      options.match_case = setting.match_case;
      // Makes a fresh addendum for each side and each run, and an empty pointer when the setting
      // has no pattern, which means no ignore test.
      const auto file = [&] { return setting.ignored ? ignoring(setting.ignored) : QelSmartPtr<Merge::SFileAddendum>(); };
      Merge full, lazy;
      // Has to be set before realize_diff, since it decides what that call leaves undone.
      lazy.set_lower_levels_deferred(true);
      for (Merge* merge : {&full, &lazy})
        ASSERT_EQ(merge->realize_diff(utf8_text(pair.a), utf8_text(pair.b), 1, options, nullptr,
                                      levels(setting.line, setting.word, setting.character), file(), file()).code(),
                  0)
            << name;
      const Merge::SMultiLevelLCSMergeContext& f = *full.get_multi_level_context();
      Merge::SMultiLevelLCSMergeContext& l = *lazy.get_multi_level_context();
      EXPECT_EQ(to_vector(l.changes[2]), to_vector(f.changes[2])) << name;
      // Only a comparison with the line level and at least one lower level can defer. Without the
      // line level the line changes are themselves made from the lower-level records, and with
      // lines alone there is nothing to put off. The flag does not depend on the texts: it is
      // expected even for equal ones.
      const bool deferred = setting.line && (setting.word || setting.character);
      EXPECT_EQ(l.lower_levels_pending[2], deferred) << name;
      if (deferred) {
        EXPECT_EQ(l.inline_changes[2].count(), 0u) << name;
      }
      // A couple of -1 stands for every couple. The call also succeeds where nothing is pending,
      // so callers need not test the flag first.
      ASSERT_EQ(lazy.complete_lower_levels(-1, nullptr), 0) << name;
      EXPECT_FALSE(l.lower_levels_pending[2]) << name;
      EXPECT_EQ(inline_of(l.inline_changes[2]), inline_of(f.inline_changes[2])) << name;
    }
  }

  // Sides exchanged before anything completed: the records of the sides
  // as compared, exchanged.
  const Pair& edited = pairs[0];
  Merge full, lazy;
  lazy.set_lower_levels_deferred(true);
  for (Merge* merge : {&full, &lazy}) {
    ASSERT_EQ(merge->realize_diff(utf8_text(edited.a), utf8_text(edited.b), 1, STextComparisonOptions(), nullptr,
                                  levels(true, true, true), {}, {}).code(),
              0);
    // For the lazy merge this has to complete the records before the exchange, while the sides are
    // still as compared; that is why the pending flag is already clear below.
    ASSERT_EQ(merge->swap_sides(1, 2, nullptr), 0);
  }
  EXPECT_FALSE(lazy.get_multi_level_context()->lower_levels_pending[2]);
  EXPECT_EQ(inline_of(lazy.get_multi_level_context()->inline_changes[2]),
            inline_of(full.get_multi_level_context()->inline_changes[2]));

  // A three-way merge defers both couples; the character-level merge of a
  // conflict completes them and writes what the full comparison writes.
  Merge full3, lazy3;
  lazy3.set_lower_levels_deferred(true);
  Merge::SMergeAddenda addenda;
  const QelSmartPtr<Merge::SAddendum> words = levels(true, true, false);
  for (auto& couple : addenda.couples) couple = words;
  // The middle line reads quick, slow and fast in the three texts, so a conflict is the expected
  // outcome. The code reports it, but the context is complete and usable afterwards.
  for (Merge* merge : {&full3, &lazy3})
    ASSERT_EQ(merge->realize_3ways_merge(utf8_text("a\nthe quick fox\nb\n"), utf8_text("a\nthe slow fox\nb\n"),
                                         utf8_text("a\nthe fast fox\nb\nc\n"), 1, STextComparisonOptions(),
                                         nullptr, addenda).code(),
              QEL_ERR_CONFLICT);
  for (int32_t couple : {0, 1}) {
    EXPECT_TRUE(lazy3.get_multi_level_context()->lower_levels_pending[couple]) << couple;
    EXPECT_EQ(to_vector(lazy3.get_context()->changes[couple]), to_vector(full3.get_context()->changes[couple]));
  }
  Merge::LineList merged[2];
  bool must_end = false;
  ASSERT_EQ(full3.realize_merge_result(nullptr, 0, 11, merged[0], must_end, SMergedTextSettings()), 0);
  // No explicit completion comes before this call: writing the merged lines has to trigger it, or
  // the lazy text and records would differ from the full ones.
  ASSERT_EQ(lazy3.realize_merge_result(nullptr, 0, 11, merged[1], must_end, SMergedTextSettings()), 0);
  // Guards the comparison below, which two empty results would also pass.
  ASSERT_FALSE(merged[0].is_empty());
  std::string texts[2];
  for (int k = 0; k < 2; ++k)
    for (const QelDescStr& line : merged[k]) texts[k] += utf8_of(line);
  EXPECT_EQ(texts[1], texts[0]);
  for (int32_t couple : {0, 1})
    EXPECT_EQ(inline_of(lazy3.get_multi_level_context()->inline_changes[couple]),
              inline_of(full3.get_multi_level_context()->inline_changes[couple]))
        << couple;
}

// --- levels ----------------------------------------------------------------------------

struct Levels {
  QelTextArray a, b;
  QelLCSDiff::ChangeList lines;
  Merge::InlineChangesList records;
  // Loads both texts and runs the level refinement directly, without a merge object. The arrays,
  // line changes and records are members, so they can be checked after the call. The loads use
  // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
  int32_t run(const std::string& text_a, const std::string& text_b, QelSmartPtr<Merge::SAddendum> addendum,
              const STextComparisonBlock& options = STextComparisonBlock(), QelSmartPtr<Merge::SFileAddendum> fa = {},
              QelSmartPtr<Merge::SFileAddendum> fb = {}) {
    EXPECT_EQ(a.load(utf8_text(text_a)), 0);
    EXPECT_EQ(b.load(utf8_text(text_b)), 0);
    return Merge::compute_levels(a, b, dynamic_cast<const Merge::SMultiLevelAddendum*>(addendum.get()), options, fa,
                                 fb, nullptr, lines, records);
  }
};

TEST(TextLevels, NoLevelIsRefused) {
  QelSmartPtr<Merge::SMultiLevelAddendum> none(new Merge::SMultiLevelAddendum());
  none->level_enabled[0] = none->level_enabled[1] = none->level_enabled[2] = false;
  Levels run;
  // A marker no real comparison of these texts could give. It must still be there afterwards,
  // which shows that a refused call leaves the caller's list untouched.
  run.lines.push_back(ch(9, 9, 9, 9));
  EXPECT_EQ(run.run("a", "b", none), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(utf8_of(QelError::get_thread_description().text),
            "no level of differentiation is activated, cannot compute difference");
  EXPECT_EQ(to_vector(run.lines), (Changes{ch(9, 9, 9, 9)}));
}

TEST(TextLevels, CharactersOnlyMakeTheLineChangesFromTheRecords) {
  Levels run;
  // Line 0 edited inside; the last line (without line end) rewritten whole.
  ASSERT_EQ(run.run("abcdef\nsame\nxyz", "abXdef\nsame\nuvw", levels(false, false, true)), 0);
  EXPECT_EQ(to_vector(run.lines), (Changes{ch(1, 1, 0, 0), ch(1, 1, 2, 2)}));
  // The whole-line record goes; the inner one stays, naming its line change.
  EXPECT_EQ(inline_of(run.records), (std::vector<Inline>{{ch(1, 1, 0, 0), 0, {ch(1, 1, 2, 2)}}}));
}

TEST(TextLevels, TouchingLowerLevelChangesShareOneRecord) {
  Levels run;
  // Characters only, so that nothing joins by words: changes on lines 0
  // and 1 touch and join; offsets count from the record's first line.
  ASSERT_EQ(run.run("aaaaXaaaa\nbbbbYbbbb\nsame line here\n", "aaaaZaaaa\nbbbbWbbbb\nsame line here\n",
                    levels(false, false, true)),
            0);
  // The first line takes ten characters with its line end, so the change at column 4 of the second
  // line has offset 10 + 4 = 14 in the record. Both offsets would be 4 if they counted from their
  // own lines.
  EXPECT_EQ(inline_of(run.records), (std::vector<Inline>{{ch(2, 2, 0, 0), 0, {ch(1, 1, 4, 4), ch(1, 1, 14, 14)}}}));
  EXPECT_EQ(to_vector(run.lines), (Changes{ch(2, 2, 0, 0)}));
}

TEST(TextLevels, AllLevelsRefineAChangedWordByCharacters) {
  Levels run;
  ASSERT_EQ(run.run("the quick fox\n", "the quack fox\n", levels(true, true, true)), 0);
  EXPECT_EQ(to_vector(run.lines), (Changes{ch(1, 1, 0, 0)}));
  // Not the word "quick" (4, 5) but its letter i.
  EXPECT_EQ(inline_of(run.records), (std::vector<Inline>{{ch(1, 1, 0, 0), 0, {ch(1, 1, 6, 6)}}}));
  Levels words;
  ASSERT_EQ(words.run("the quick fox\n", "the quack fox\n", levels(true, true, false)), 0);
  // Without the character level the whole word is the change, yet it is still measured in
  // characters: five from offset 4, not one word from word 1.
  EXPECT_EQ(inline_of(words.records), (std::vector<Inline>{{ch(1, 1, 0, 0), 0, {ch(5, 5, 4, 4)}}}));
}

TEST(TextLevels, LineChangesAroundAShortLineJoin) {
  // The joiner runs at every level: a line of fewer than join_if_nb_less
  // non-blank characters (its line end counts) between two line changes
  // makes them one block; a threshold of 0 joins nothing.
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    int32_t join;
    Changes expected;
  };
  // The counts against the threshold of 3 are 2 for the brace and 1 for the blank line, which
  // join, and 5 for "end;", which does not. A joined block includes the equal line between, hence
  // three lines on each side.
  const Case cases[] = {
      {"a brace line joins", "one\n}\ntwo\n", "ONE\n}\nTWO\n", 3, {ch(3, 3, 0, 0)}},
      {"a blank line joins", "one\n\ntwo\n", "ONE\n\nTWO\n", 3, {ch(3, 3, 0, 0)}},
      {"a longer line keeps them apart", "one\nend;\ntwo\n", "ONE\nend;\nTWO\n", 3, {ch(1, 1, 0, 0), ch(1, 1, 2, 2)}},
      {"threshold 0", "one\n}\ntwo\n", "ONE\n}\nTWO\n", 0, {ch(1, 1, 0, 0), ch(1, 1, 2, 2)}},
  };
  for (const Case& c : cases) {
    QelSmartPtr<Merge::SMultiLevelAddendum> addendum(new Merge::SMultiLevelAddendum());
    addendum->level_enabled[2] = false;
    addendum->join_if_nb_less = c.join;
    Levels run;
    ASSERT_EQ(run.run(c.a, c.b, addendum), 0) << c.name;
    EXPECT_EQ(to_vector(run.lines), c.expected) << c.name;
  }
}

TEST(TextLevels, CaseIsIgnoredAtTheLowerLevels) {
  Levels run;
  STextComparisonBlock options;
  options.match_case = false;
  // The lines differ by a word; the other word differs only in case.
  ASSERT_EQ(run.run("Alpha beta\n", "ALPHA gamma\n", levels(true, true, false), options), 0);
  // "beta" has four characters and "gamma" five, both after the six of "Alpha ". A change at
  // offset 0 would mean that case had been compared at the word level.
  EXPECT_EQ(inline_of(run.records), (std::vector<Inline>{{ch(1, 1, 0, 0), 0, {ch(5, 4, 6, 6)}}}));
}

TEST(TextLevels, IgnoredAndOneSidedBlocksGetNoRecord) {
  Levels run;
  ASSERT_EQ(run.run("#include <a>\nkeep\n", "#include <b>\nkeep\nadded\n", levels(true, true, true),
                    STextComparisonBlock(), ignoring("^#include"), ignoring("^#include")),
            0);
  // The first change is flagged as ignored and the second has no deleted lines. Both stay in the
  // line list, but neither is worth refining, so no record is made.
  EXPECT_EQ(to_vector(run.lines), (Changes{ch(1, 1, 0, 0, 1), ch(1, 0, 2, 2)}));
  EXPECT_TRUE(run.records.is_empty());
  // Without the line level the records' line changes are tested too, and
  // the ignored one loses its record.
  Levels chars;
  ASSERT_EQ(chars.run("#include <a>\nkeep\n", "#include <b>\nkeep\n", levels(false, false, true),
                      STextComparisonBlock(), ignoring("^#include"), ignoring("^#include")),
            0);
  EXPECT_EQ(to_vector(chars.lines), (Changes{ch(1, 1, 0, 0, 1)}));
  EXPECT_TRUE(chars.records.is_empty());
}

TEST(TextLevels, IgnoreTestCarriesItsSearchOverAPass) {
  QelTextArray a, b;
  ASSERT_EQ(a.load(utf8_text("#x\n#y\ncode\n#z\n")), 0);
  ASSERT_EQ(b.load(utf8_text("#x\n#y\ncode\n#z\n")), 0);
  QelLineFilterSettings filters;
  filters.ignore_lines_matching = utf8_text("^#");
  filters.compile();
  const QelLineFilterSettings none;
  // One state for each side, handed from call to call. The changes tested with it run down the
  // text, so the search can go on from its last match instead of starting over for each change.
  SQelIgnoreSearchState sa, sb;
  // Lines 0-1 lie in one match, line 2 in none, line 3 in the next.
  EXPECT_TRUE(is_change_ignorable(filters, filters, ch(0, 2, 0, 0), a, b, sa, sb));
  EXPECT_FALSE(is_change_ignorable(filters, filters, ch(0, 1, 2, 2), a, b, sa, sb));
  EXPECT_TRUE(is_change_ignorable(filters, filters, ch(1, 1, 3, 3), a, b, sa, sb));
  SQelIgnoreSearchState s1, s2;
  EXPECT_FALSE(is_change_ignorable(none, none, ch(1, 1, 0, 0), a, b, s1, s2));
  // The left line matches, but the right side has no pattern. A change with lines on both sides is
  // ignorable only if both sides' lines are.
  EXPECT_FALSE(is_change_ignorable(filters, none, ch(1, 1, 0, 0), a, b, s1, s2));
}

// --- line associations -------------------------------------------------------------------

struct Block {
  QelTextArray a, b;
  QelTextArray::UsageCtxt ca, cb;
  // Builds one inline record by hand and returns the line changes left once lines have been
  // paired. Offsets in the changes count from the start of the span, as in real records. An empty
  // result means every line found its partner.
  Changes associate(const std::string& text_a, const std::string& text_b, SChange span, Changes changes) {
    EXPECT_EQ(a.load(utf8_text(text_a)), 0);
    EXPECT_EQ(b.load(utf8_text(text_b)), 0);
    Merge::SInlineChanges record;
    record.span = span;
    for (const SChange& c : changes) record.changes.push_back(c);
    QelLCSDiff::ChangeList out;
    Merge::SMultiLevelLCSMergeContext::build_line_associations(record, a, ca, b, cb, out);
    return to_vector(out);
  }
};

TEST(LineAssociations, Table) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    SChange span;
    Changes changes;
    Changes expected;
  };
  const Case cases[] = {
      {"one edited line", "abcdef\n", "abXdef\n", ch(1, 1, 0, 0), {ch(1, 1, 2, 2)}, {}},
      // Line 0 against lines 0 and 1 with one common character each: the
      // later pair wins.
      {"equal amounts", "pQQQQQQq\n", "pRRRRRRR\nSSSSSSSq\n", ch(2, 1, 0, 0), {ch(15, 6, 1, 1)}, {ch(1, 0, 0, 0)}},
      {"whitespace only in common", "  Xa\n", "  Yb\n", ch(1, 1, 0, 0), {ch(2, 2, 2, 2)}, {ch(1, 1, 0, 0)}},
      {"offsets of a later span", "keep\nabcdef\n", "keep\nabXdef\n", ch(1, 1, 1, 1), {ch(1, 1, 2, 2)}, {}},
  };
  for (const Case& c : cases) {
    Block block;
    Changes expected = c.expected;
    for (SChange& e : expected) {
      e.line0 += c.span.line0;
      e.line1 += c.span.line1;
    }
    EXPECT_EQ(block.associate(c.a, c.b, c.span, c.changes), expected) << c.name;
  }
}

TEST(LineAssociations, SplitAWholeComparison) {
  Merge merge;
  STextComparisonOptions options;
  ASSERT_EQ(merge.realize_diff(utf8_text("head\nalpha one\nbeta two\ntail\n"),
                               utf8_text("head\nalpha ONE\nbeta TWO\ninserted line\ntail\n"), 1, options, nullptr,
                               levels(true, true, false), {}, {}).code(),
            0);
  const Merge::SMultiLevelLCSMergeContext& context = *merge.get_multi_level_context();
  // "alpha", "beta" and the inserted line form one block, two left lines against three right ones,
  // because no equal line separates them.
  ASSERT_EQ(to_vector(context.changes[2]), (Changes{ch(3, 2, 1, 1)}));
  ASSERT_EQ(context.inline_changes[2].count(), 1u);
  QelLCSDiff::ChangeList out;
  QelTextArray::UsageCtxt ca, cb;
  split_changes_by_line_associations(out, context.changes[2], context.inline_changes[2], context.texts[1],
                                     context.texts[2], ca, cb);
  // The two edited lines face each other; the new line stays inserted.
  EXPECT_EQ(to_vector(out), (Changes{ch(1, 0, 3, 3)}));

  // Without inline records the list is copied.
  Merge::InlineChangesList none;
  // The list still holds the result of the previous call, so equality here also shows that the
  // function replaces its output and does not append to it.
  split_changes_by_line_associations(out, context.changes[2], none, context.texts[1], context.texts[2], ca, cb);
  EXPECT_EQ(to_vector(out), to_vector(context.changes[2]));
}

}  // namespace

namespace {

TEST(TextComparisonOptions, DefaultsAndComparisons) {
  const STextComparisonOptions defaults;
  EXPECT_TRUE(defaults.match_whitespaces_at_start && defaults.match_whitespaces_in_middle &&
              defaults.match_whitespaces_at_end && defaults.match_case);
  EXPECT_FALSE(defaults.blank_lines_as_empty_lines || defaults.match_line_endings || defaults.char_level);
  EXPECT_TRUE(defaults.line_level && defaults.word_level && defaults.ignore_ignorable_lines);
  EXPECT_EQ(defaults.equivalent_texts_source_side2, 1);
  EXPECT_EQ(defaults.equivalent_texts_source_side3, 1);
  EXPECT_EQ(defaults.security_space, 0);
  EXPECT_EQ(defaults.join_if_nb_less, 3);
  const SInclusiveTextLookAndFeel& look = defaults.inclusive_text_look_and_feel;
  EXPECT_EQ(utf8_of(look.conflict_before_left), std::string(16, '<'));
  EXPECT_EQ(utf8_of(look.conflict_after_ancestor), std::string(16, '-'));
  EXPECT_EQ(utf8_of(look.conflict_before_right), std::string(16, '>'));
  EXPECT_EQ(utf8_of(look.inline_conflict_after_ancestor), " ||| ");
  EXPECT_EQ(look.conflict_markers2, 27);
  EXPECT_EQ(look.conflict_markers3, 43);

  // The look and feel alone needs no new comparison; the joiner does.
  STextComparisonOptions changed = defaults;
  changed.inclusive_text_look_and_feel.conflict_after_left = utf8_text("<<");
  // Two kinds of equality: this one tells whether an existing comparison can be kept, the stricter
  // is_equal whether the options are the same altogether. A new option that affects the comparison
  // has to take part in both.
  EXPECT_TRUE(changed.is_comparison_equal(defaults));
  EXPECT_FALSE(changed.is_equal(defaults));
  changed.join_if_nb_less = 4;
  EXPECT_FALSE(changed.is_comparison_equal(defaults));
  // Escapement takes no part in the look-and-feel equality; assignment copies it.
  SInclusiveTextLookAndFeel xml;
  xml.text_escapement = SInclusiveTextLookAndFeel::kEscapeXml;
  EXPECT_TRUE(xml.is_equal(SInclusiveTextLookAndFeel()));
  SInclusiveTextLookAndFeel copy;
  copy = xml;
  EXPECT_EQ(copy.text_escapement, SInclusiveTextLookAndFeel::kEscapeXml);

  const SMergedTextSettings settings;
  EXPECT_EQ(settings.line_delimiter, 100);
  EXPECT_TRUE(settings.end_with_delimiter);
  EXPECT_FALSE(settings.allow_conflicts || settings.mark_conflicts);
  EXPECT_EQ(settings.conflict_ranges, nullptr);
  EXPECT_EQ(settings.only_change, -1);
  SMergedTextSettings::ConflictRangeList ranges;
  ASSERT_NE(ranges.append_new(), nullptr);
  // A newly appended range starts with a count of -1, which cannot be mistaken for an empty range
  // of 0 lines.
  EXPECT_EQ(ranges.get(0)->count, -1);

  // The document's multi-level addendum: characters when neither lines nor words.
  STextComparisonOptions none = defaults;
  // char_level is already false by default, so all three levels are now off. from_options turns
  // characters on in that case, which keeps compute_levels from refusing the addendum for having
  // no level.
  none.line_level = none.word_level = false;
  QelSmartPtr<QelTextDiffMerge::SMultiLevelAddendum> addendum(QelTextDiffMerge::SMultiLevelAddendum::from_options(none));
  EXPECT_TRUE(addendum->level_enabled[2]);
  ASSERT_EQ(addendum->level_terminators[1].size(), 3u);
  EXPECT_EQ(addendum->level_terminators[2][2].value, -1);
}

}  // namespace
