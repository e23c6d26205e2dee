// Text filters run over whole texts, and the ignorable-line expression.
#include <gtest/gtest.h>

#include "diff/text/lcs_test_util.h"
#include "diff/text/qel_text_filter.h"
#include "foundation/core/qel_error.h"

namespace {

// Hands the pending input back in pieces of three units, upper-cased; with
// a failure position it fails with QEL_ERR_INCONSISTENT once it gets there.
class UpperPieces final : public QelTextFilter {
 public:
  // A negative fail_at switches the failure off. Neither argument is touched by reset(), so one
  // filter object keeps its behaviour over several runs.
  explicit UpperPieces(int64_t fail_at = -1, bool whole = false) : m_fail_at(fail_at), m_whole(whole) {}
  void reset(uint64_t base) override {
    m_pending.release();
    m_offset = 0;
    m_base = base;
    m_end = false;
  }
  int32_t get_next_piece(QelDescStr& text, QelDescStr& chunk, uint64_t& source_start, uint64_t& source_end,
                         uint32_t& unchanged) override {
    // The chunk is taken over before any decision to return, so input handed in with a call that
    // answers kNeedMore or an error is still consumed. The first chunk is assigned and later ones
    // are appended; releasing it leaves the caller an empty chunk, so the same units are not
    // appended twice.
    if (!chunk.is_empty()) {
      if (m_pending.is_empty())
        m_pending = chunk;
      else
        EXPECT_TRUE(m_pending.append_converted_units(chunk, 0, -1));
      chunk.release();
    }
    if (m_whole && !m_end) return kNeedMore;
    // Tested before a piece is cut: with fail_at 6 the pieces at offsets 0 and 3 are delivered,
    // and the call that starts at offset 6 fails.
    if (m_fail_at >= 0 && m_offset >= m_fail_at) return QEL_ERR_INCONSISTENT;
    const int64_t left = m_pending.length() - m_offset;
    // Running dry is the end only once set_end_of_input() was called; before that more input may
    // still follow.
    if (left <= 0) return m_end ? kNoMore : kNeedMore;
    // The last piece may be shorter: ten pending units give 3, 3, 3 and 1.
    const int64_t n = std::min<int64_t>(3, left);
    text.assign_mid(m_pending, m_offset, n);
    EXPECT_TRUE(text.make_upper());
    // Offsets count from the start of the pending text, so the base given to reset() is added to
    // get positions in the source.
    source_start = m_base + uint64_t(m_offset);
    source_end = source_start + uint64_t(n);
    unchanged = 0;
    m_offset += n;
    return kPiece;
  }
  void set_end_of_input() override { m_end = true; }
  bool needs_whole_input() const override { return m_whole; }

 private:
  QelDescStr m_pending;
  int64_t m_offset = 0;
  uint64_t m_base = 0;
  bool m_end = false;
  int64_t m_fail_at;
  bool m_whole;
};

// Claims to be neutral, yet would deliver no text if asked. The unchanged copy expected below can
// therefore not come from its pieces.
class Neutral final : public QelTextFilter {
 public:
  bool is_neutral() const override { return true; }
  void reset(uint64_t) override {}
  int32_t get_next_piece(QelDescStr&, QelDescStr&, uint64_t&, uint64_t&, uint32_t&) override { return kNoMore; }
  void set_end_of_input() override {}
};

// The result must not depend on the mode, the limit or whether the filter holds everything back
// until the end, so each combination has the same expected text.
TEST(TextFilter, WholeTextInEveryMode) {
  const QelDescStr input = utf8_text("abcdefghij-klmnopq");
  for (const int32_t mode : {0, 1, 2}) {
    for (const int64_t limit : {-1, 1, 2}) {
      for (const bool whole : {false, true}) {
        SCOPED_TRACE(testing::Message() << mode << " " << limit << " " << whole);
        UpperPieces filter(-1, whole);
        QelDescStr out;
        ASSERT_EQ(QelTextFilter::filter_text(out, filter, input, mode, limit), 0);
        EXPECT_EQ(utf8_of(out), "ABCDEFGHIJ-KLMNOPQ");
      }
    }
  }
  Neutral neutral;
  QelDescStr out;
  ASSERT_EQ(QelTextFilter::filter_text(out, neutral, input, 1), 0);
  EXPECT_EQ(utf8_of(out), "abcdefghij-klmnopq");
}

// Two pieces, "abc" and "def", are handed out before the error at offset 6. The output must still
// hold its old text, so a partial result may not be written into it.
TEST(TextFilter, AFailingFilterIsNoResult) {
  UpperPieces filter(6);
  QelDescStr out = utf8_text("before");
  EXPECT_EQ(QelTextFilter::filter_text(out, filter, utf8_text("abcdefghij"), 1), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(utf8_of(out), "before");
}

// Hands back the first two units, then wants more input, even after its end.
class NeverEnds final : public QelTextFilter {
 public:
  void reset(uint64_t) override { m_given = false; }
  int32_t get_next_piece(QelDescStr& text, QelDescStr& chunk, uint64_t&, uint64_t&, uint32_t&) override {
    // kNoMore is never returned, so the caller has to detect for itself that the input has ended
    // and the filter still asks for more.
    if (m_given || chunk.is_empty()) return kNeedMore;
    text.assign_mid(chunk, 0, 2);
    chunk.release();
    m_given = true;
    return kPiece;
  }
  void set_end_of_input() override {}

 private:
  bool m_given = false;
};

// Although "ab" was delivered, a filter that still wants input after the end counts as an error,
// and the output keeps its old text.
TEST(TextFilter, AFilterUnfinishedAtTheEndIsNoResult) {
  NeverEnds filter;
  QelDescStr out = utf8_text("before");
  EXPECT_EQ(QelTextFilter::filter_text(out, filter, utf8_text("abcdef"), 0), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(utf8_of(out), "before");
}

// UpperPieces overrides none of the operations called here, so these are the defaults of the base
// class.
TEST(TextFilter, BaseOperations) {
  UpperPieces filter;
  EXPECT_FALSE(filter.is_neutral());
  EXPECT_FALSE(filter.query(0, nullptr));
  EXPECT_FALSE(filter.stream_query_a(0, nullptr));
  uint64_t start = 0, end = 0;
  int64_t delta = 0;
  QelDescStr replacement, chunk;
  EXPECT_EQ(filter.get_next_replacement(start, end, replacement, delta, chunk), QEL_ERR_NOT_SUPPORTED);
}

// The ignorable expression matches whole lines with their endings; the
// whole expression repeats, so neighbouring lines make one match.
TEST(LineFilterSettings, IgnorableLines) {
  QelLineFilterSettings settings;
  settings.ignore_lines_matching = QEL_STR(u"obsolete");
  settings.compile();
  ASSERT_FALSE(settings.nothing_ignorable);
  Qel::RegularExpression::Results results;
  // "keep\n" is 5 units long, so the match starts at 5. It spans 17 units for the first obsolete
  // line and 14 for the second with its CR LF, 31 together; the last line holds just "obs" and
  // stays out.
  const QelDescStr text = utf8_text("keep\nan obsolete line\nobsolete too\r\nkeep obs\n");
  ASSERT_TRUE(settings.ignorable_expression.search(text, &results, 0));
  EXPECT_EQ(results.item(0)->start, 5u);
  EXPECT_EQ(results.item(0)->count, uint64_t(std::string("an obsolete line\nobsolete too\r\n").size()));

  QelLineFilterSettings both;
  both.ignore_lines_matching = QEL_STR(u"obsolete");
  both.ignore_lines_covered_by_multiline_pattern = QEL_STR(u"/\\*[^*]*\\*/");
  both.compile();
  ASSERT_FALSE(both.nothing_ignorable);
  // The comment starts in one line and ends in the next, where "obsolete" follows it. The match
  // has to start at 2, right after "x\n", at the line in which the comment opens.
  const QelDescStr code = utf8_text("x\n/* a\nb */obsolete\ny\n");
  ASSERT_TRUE(both.ignorable_expression.search(code, &results, 0));
  EXPECT_EQ(results.item(0)->start, 2u);

  // An expression that does not compile is not reported by compile(); the settings end up as if
  // there were nothing to ignore, the same state as with no expressions at all.
  QelLineFilterSettings invalid;
  invalid.ignore_lines_matching = QEL_STR(u"(unclosed");
  invalid.compile();
  EXPECT_TRUE(invalid.nothing_ignorable);
  QelLineFilterSettings none;
  none.compile();
  EXPECT_TRUE(none.nothing_ignorable);
}

}  // namespace
