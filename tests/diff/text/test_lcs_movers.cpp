// Change movers and joiners at word level, and composition from pieces.
#include <gtest/gtest.h>

#include "diff/text/lcs_test_util.h"
#include "diff/text/qel_lcs_movers.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_text_break.h"

namespace {

using Changes = std::vector<QelLCSDiff::SChange>;

Changes compare_words(const std::string& a, const std::string& b, QelLCSDiff::ChangeMover* mover,
                      QelLCSDiff::ChangeJoiner* joiner) {
  QelTextArray arrays[2];
  QelLCSTextArrayInput inputs[2];
  QelSmartPtr<QelLCSTextArrayInput::Comparator> comparator(new QelLCSTextArrayInput::CaseComparator(true));
  const std::string texts[2] = {a, b};
  for (int s = 0; s < 2; ++s) {
    arrays[s].set_algorithm(QelSmartPtr<QelTextBreaking::Algorithm>(new QelTextBreaking::DefaultWordAlgorithm));
    EXPECT_EQ(arrays[s].load(utf8_text(texts[s])), 0);
    inputs[s].bind(&arrays[s], false, false);
    inputs[s].set_comparator(comparator.get());
  }
  QelLCSDiff engine;
  QelLCSDiff::ChangeList list;
  QelLCSDiff::SParameters parameters;
  parameters.forward_order = true;
  parameters.mover = mover;
  parameters.joiner = joiner;
  EXPECT_EQ(engine.compute(inputs[0], inputs[1], list, nullptr, &parameters), 0);
  return to_vector(list);
}

QelLCSTextArrayChangeMover word_mover() {
  QelLCSTextArrayChangeMover mover;
  const std::vector<QelLCSTextArrayChangeMover::STerminatorText> terminators = {
      {QEL_STR(u"\r"), 0}, {QEL_STR(u"\n"), 0}, {QEL_STR(u" "), -1}};
  mover.set_terminators(&terminators, true);
  return mover;
}

TEST(LcsChangeMover, RunsStartAfterTheBestTerminator) {
  QelLCSTextArrayChangeMover mover = word_mover();
  EXPECT_EQ(mover.maximum_value(), 0);
  ASSERT_EQ(mover.terminators().size(), 3u);
  EXPECT_EQ(mover.terminators()[1].code_point, 10u);
  // The inserted pair (b, space) settles after the topmost space it met.
  EXPECT_EQ(compare_words("a b c", "a b b c", &mover, nullptr), (Changes{change(2, 0, 2, 2)}));
  // A line feed is the maximum: the run stops right after the nearest one.
  EXPECT_EQ(compare_words("x\ny z", "x\ny z\ny z", &mover, nullptr), (Changes{change(4, 0, 2, 2)}));
  // Without the mover the run stays where the engine slid it.
  EXPECT_EQ(compare_words("x\ny z", "x\ny z\ny z", nullptr, nullptr), (Changes{change(4, 0, 5, 5)}));
  // An empty table moves nothing.
  QelLCSTextArrayChangeMover idle;
  idle.set_terminators(nullptr, false);
  EXPECT_EQ(idle.maximum_value(), INT32_MIN);
  EXPECT_EQ(compare_words("x\ny z", "x\ny z\ny z", &idle, nullptr), (Changes{change(4, 0, 5, 5)}));
}

TEST(LcsChangeMover, TrailingSpacesAreTrimmedUnlessKept) {
  // Items are lines: "b \n" carries a space only before its line end.
  QelLCSTextArrayChangeMover mover;
  const std::vector<QelLCSTextArrayChangeMover::STerminatorText> terminators = {{QEL_STR(u" "), 1}};
  mover.set_terminators(&terminators, false);
  EXPECT_FALSE(mover.keep_trailing_spaces());
  EXPECT_EQ(compare_words("a b c", "a b b c", &mover, nullptr), compare_words("a b c", "a b b c", nullptr, nullptr));
}

TEST(LcsChangeJoiner, JoinsAcrossShortGaps) {
  QelLCSTextArrayChangeJoiner joiner(3);
  EXPECT_EQ(compare_words("A xx B", "C xx D", nullptr, &joiner), (Changes{change(5, 5, 0, 0)}));
  EXPECT_EQ(compare_words("A xxx B", "C xxx D", nullptr, &joiner),
            (Changes{change(1, 1, 0, 0), change(1, 1, 4, 4)}));
  QelLCSTextArrayChangeJoiner off(0);
  EXPECT_EQ(compare_words("A xx B", "C xx D", nullptr, &off), (Changes{change(1, 1, 0, 0), change(1, 1, 4, 4)}));
  // A joined gap before the first change has matching ends, which the end
  // trimming takes off again; the gap after the last change is never joined.
  EXPECT_EQ(compare_words("x A y", "x B y", nullptr, &joiner), (Changes{change(1, 1, 2, 2)}));
}

TEST(LcsCompose, PiecesOfTheSides) {
  QelTextArray arrays[2];
  ASSERT_EQ(arrays[0].load(utf8_text("a\nb\nc\n")), 0);
  ASSERT_EQ(arrays[1].load(utf8_text("x\ny\n")), 0);
  QelTextArray* sides[2] = {&arrays[0], &arrays[1]};
  QelLCSDiff::OutputList pieces;
  *pieces.append_new() = QelLCSDiff::SOutput{0, 0, 1, 0, 0, 0, 0, -1};
  *pieces.append_new() = QelLCSDiff::SOutput{1, 0, 2, 0, 0, 0, 0, -1};
  *pieces.append_new() = QelLCSDiff::SOutput{0, 2, 1, 0, 0, 0, 0, -1};
  QelLCSDiff::StringList out;
  QelLCSDiff::compose(2, sides, pieces, out);
  ASSERT_EQ(out.count(), 4u);
  EXPECT_EQ(utf8_of(*out.get(0)), "a\n");
  EXPECT_EQ(utf8_of(*out.get(1)), "x\n");
  EXPECT_EQ(utf8_of(*out.get(3)), "c\n");

  *pieces.append_new() = QelLCSDiff::SOutput{2, 0, 1, 0, 0, 0, 0, -1};
  try {
    QelLCSDiff::compose(2, sides, pieces, out);
    FAIL() << "no error";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
  }
  EXPECT_EQ(out.count(), 4u);  // what came before the bad piece stays

  QelLCSDiff::StringList collected;
  *collected.append_new() = QEL_STR(u"already");
  QelLCSDiff::collect_kind(0, pieces, arrays[0], collected);
  EXPECT_EQ(collected.count(), 3u);
  EXPECT_EQ(pieces.get(0)->start, 1u);
  EXPECT_EQ(pieces.get(2)->start, 2u);
  EXPECT_EQ(pieces.get(1)->start, 0u);  // other kinds keep their start
}

}  // namespace
