// The line wrapper: its breaks against the line offsets grep gives, random
// edits against a fresh wrap of the edited text, and lazy stages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "diff/presentation/txt_folded_positions.h"
#include "diff/presentation/txt_text_wrapper.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/text/qel_text_editor.h"
#include "tests/common/command_output.h"

using namespace Qel::Text;

namespace {

// The encoding is raw bytes and the length is the string's byte count, so an offset into the
// std::string is also a position in the text. The tests rely on this when they apply one edit to
// both.
QelDescStr raw(const std::string& s) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(s.data()), int64_t(s.size()), QelEncoding::raw_bytes);
}

// Collects the ends of the stage's lines, not their starts, into a vector of its own. A wrapper
// with one empty line gives {0}, never an empty vector.
std::vector<uint64_t> breaks_of(const TextWrapper& wrapper, uint32_t stage) {
  std::vector<uint64_t> out;
  const auto& store = wrapper.stage(stage).breaks;
  for (uint32_t i = 0; i < store.count(); ++i) out.push_back(store.item(i));
  return out;
}

// Line ends of a text: after each LF, CR LF or lone CR, and the end.
std::vector<uint64_t> line_ends(const std::string& s) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A CR LF pair counts once, at its LF: "a\r\nb" gives 3 and then 4. The test for the last
    // index comes first, so a CR that ends the text is a line end and s[i + 1] is not looked at.
    if (s[i] == '\n' || (s[i] == '\r' && (i + 1 == s.size() || s[i + 1] != '\n'))) out.push_back(i + 1);
  }
  // Closes the last line when no terminator did. "a\n" stays {2} with no empty line after it,
  // while an empty text gives {0} because out is still empty.
  if (out.empty() || out.back() != s.size()) out.push_back(s.size());
  return out;
}

// Cuts its input into items of at most `width` units, from every reset.
class ChunkAlgorithm final : public QelTextBreaking::Algorithm {
 public:
  explicit ChunkAlgorithm(uint64_t width) : m_width(width) {}
  // Only the width goes into the clone; its positions start at 0 again, so it takes up work
  // elsewhere through reset.
  QelSmartPtr<Algorithm> clone() const override { return QelSmartPtr<Algorithm>(new ChunkAlgorithm(m_width)); }
  // Only the amount of text matters here, since the cuts depend on lengths and not on content.
  void feed(const QelDescStr& piece) override { m_fed += uint64_t(piece.length()); }
  // Positions are absolute. With both counters on the same position nothing is waiting to be cut,
  // and the end-of-text mark has to be given again for the new stretch.
  void reset(uint64_t position) override {
    m_start = m_fed = position;
    m_end_of_text = false;
  }
  void end_of_text() override { m_end_of_text = true; }
  int32_t get_next_item(uint64_t& start, uint64_t& end, uint8_t& type) override {
    type = 0;
    // A full width is handed out as soon as it has been fed, a shorter rest only once the end of
    // text is known. With width 4 and 10 units fed, the items end at 4 and 8, and the one ending
    // at 10 comes after end_of_text.
    if (m_fed - m_start >= m_width || (m_end_of_text && m_fed > m_start)) {
      start = m_start;
      end = m_start + std::min(m_width, m_fed - m_start);
      // The next item starts where this one ended, which is what is_contiguous promises.
      m_start = end;
      return QelTextBreaking::kItem;
    }
    // Before the end of text a short rest may still grow, so the caller is asked for more instead
    // of being given a piece that is too small.
    return m_end_of_text ? QelTextBreaking::kExhausted : QelTextBreaking::kNeedMore;
  }
  bool is_typed() const override { return false; }
  bool is_contiguous() const override { return true; }

 private:
  uint64_t m_width;
  // m_start never passes m_fed: reset makes them equal, feed only raises m_fed, and an item takes
  // at most what lies between them. The unsigned difference in get_next_item therefore cannot
  // wrap.
  uint64_t m_start = 0, m_fed = 0;
  bool m_end_of_text = false;
};

// Stage 1 of a chunked wrap: every line cut into pieces of `width`.
std::vector<uint64_t> chunked(const std::vector<uint64_t>& lines, uint64_t width) {
  std::vector<uint64_t> out;
  uint64_t start = 0;
  for (uint64_t end : lines) {
    // The strict comparison keeps a line's end from being listed twice when its length is a
    // multiple of the width: a line [0, 8) with width 4 gives 4 here and 8 from the push below.
    for (uint64_t p = start + width; p < end; p += width) out.push_back(p);
    out.push_back(end);
    start = end;
  }
  return out;
}

}  // namespace

TEST(TxtTextWrapper, BreaksAtTheLineEndsGrepGives) {
  // The process id keeps test processes running at the same time off each other's file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("bivane_wrap_" + std::to_string(getpid()) + ".txt");
  std::string text;
  std::mt19937 random(11);
  // Lengths run from 0 to 119 letters, so empty lines can occur too. The fixed seed gives the same
  // text on every run.
  for (int line = 0; line < 3000; ++line) text += std::string(random() % 120, char('a' + line % 26)) + "\n";
  {
    // The inner scope closes the stream before grep opens the file, so no bytes are left in its
    // buffer. Binary mode keeps the offsets equal to those in the string.
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  int status = -1;
  // grep -b gives the offset of each line's start: the ends are the next
  // starts and the size.
  std::istringstream offsets(
      command_output("grep -b '' " + shell_quoted(file.string()) + " | cut -d: -f1", &status));
  ASSERT_EQ(status, 0);
  std::vector<uint64_t> expected;
  uint64_t offset = 0;
  // The first line's start is dropped, because the breaks are ends. For "ab\ncd\n" grep gives 0
  // and 3, and the expected ends are 3 and 6.
  offsets >> offset;  // 0
  while (offsets >> offset) expected.push_back(offset);
  expected.push_back(text.size());
  std::filesystem::remove(file);

  QelSmartPtr<Qel::GapBufferTextEditor> editor(new Qel::GapBufferTextEditor(QelEncoding::raw_bytes));
  editor->splice({0, 0}, raw(text));
  TextWrapper wrapper;
  ASSERT_TRUE(wrapper.set_stage_count(1));
  wrapper.set_immediate_stage_count(1);
  wrapper.set_algorithm(0, new NewlineWrapAlgorithm(), nullptr);
  wrapper.set_text(editor.get());
  EXPECT_EQ(breaks_of(wrapper, 0), expected);
  EXPECT_EQ(wrapper.pending_stage_count(), 0u);

  // The mapping: a position inside line k maps to line k, a line start
  // exactly onto it.
  const Qel::PositionalMapping<uint64_t>* mapping = wrapper.wrapping_mapping();
  Qel::SRange2<uint64_t> r;
  mapping->map_position(r, true, expected[4] + 1, nullptr);
  EXPECT_EQ(r.start[1], 5u);
  EXPECT_EQ(r.start[0], expected[4]);
  EXPECT_EQ(r.end[0], expected[5]);
  mapping->map_position(r, true, expected[4], nullptr);
  EXPECT_EQ(r.start[1], 5u);
  EXPECT_EQ(r.end[1], 5u);
}

TEST(TxtTextWrapper, RandomEditsMatchAFreshWrap) {
  for (bool with_restarts : {false, true}) {
    std::mt19937 random(with_restarts ? 5 : 6);
    std::string text;
    // LF stands twice, so it is drawn two times in five, and CR often lands beside it. Edits can
    // then split a CR LF pair or join a new one, which moves a break outside the edited range
    // itself.
    const char alphabet[] = "ab\r\n\n";
    for (int i = 0; i < 600; ++i) text += alphabet[random() % 5];
    QelSmartPtr<Qel::GapBufferTextEditor> editor(new Qel::GapBufferTextEditor(QelEncoding::raw_bytes));
    editor->splice({0, 0}, raw(text));
    TextWrapper wrapper;
    ASSERT_TRUE(wrapper.set_stage_count(1));
    wrapper.set_immediate_stage_count(1);
    auto* restarts = new QelTextBreaking::LineBreakingRestartStatesProvider(editor.get());
    // This reference keeps the provider alive until it has been handed over, and is given back
    // below in both variants.
    restarts->add_reference(0);
    wrapper.set_algorithm(0, new NewlineWrapAlgorithm(), with_restarts ? restarts : nullptr);
    restarts->release(0);  // the wrapper holds it (or it goes now)
    wrapper.set_text(editor.get());
    ASSERT_EQ(breaks_of(wrapper, 0), line_ends(text));
    for (int step = 0; step < 400; ++step) {
      // The extra one allows an edit at the very end of the text. The removed length is then
      // capped at what is left after s.
      const uint64_t s = random() % (text.size() + 1);
      const uint64_t removed = std::min<uint64_t>(random() % 6, text.size() - s);
      std::string inserted;
      for (uint32_t n = random() % 5; n; --n) inserted += alphabet[random() % 5];
      text.replace(s, removed, inserted);
      editor->splice({s, removed}, raw(inserted));
      // The string and the editor already hold the edit when the wrapper is told, since the
      // immediate stage re-breaks from the editor's text during this call. The change is given as
      // start, old length and new length.
      wrapper.wrapping_changed(0, {s, removed, inserted.size()});
      ASSERT_EQ(breaks_of(wrapper, 0), line_ends(text))
          << "step " << step << " at " << s << " -" << removed << " +" << inserted.size()
          << (with_restarts ? " with restarts" : "");
    }
    // A wrapper that never saw an edit has to reach the same breaks, so the incremental result is
    // also held against the wrapper's own full pass.
    TextWrapper fresh;
    ASSERT_TRUE(fresh.set_stage_count(1));
    fresh.set_algorithm(0, new NewlineWrapAlgorithm(), nullptr);
    fresh.set_text(editor.get());
    EXPECT_EQ(breaks_of(wrapper, 0), breaks_of(fresh, 0));
  }
}

TEST(TxtTextWrapper, LazyStageWaitsForProcessPending) {
  std::string text = "0123456789\nabc\n\nxyzxyzxyzxyzxyz";
  QelSmartPtr<Qel::GapBufferTextEditor> editor(new Qel::GapBufferTextEditor(QelEncoding::raw_bytes));
  editor->splice({0, 0}, raw(text));
  TextWrapper wrapper;
  ASSERT_TRUE(wrapper.set_stage_count(2));
  wrapper.set_immediate_stage_count(1);
  wrapper.set_algorithm(0, new NewlineWrapAlgorithm(), nullptr);
  wrapper.set_algorithm(1, new ChunkAlgorithm(4), nullptr);
  wrapper.set_text(editor.get());
  EXPECT_EQ(wrapper.pending_stage_count(), 1u) << "stage 1 waits";
  EXPECT_TRUE(wrapper.process_pending(nullptr));
  EXPECT_EQ(wrapper.pending_stage_count(), 0u);
  // Stage 1 starts again at each line of stage 0. The lines end at 11, 15, 16 and 31, so width 4
  // gives 4, 8, 11, 15, 16, 20, 24, 28 and 31.
  EXPECT_EQ(breaks_of(wrapper, 1), chunked(line_ends(text), 4));

  // A change re-breaks stage 0 at once and leaves stage 1 pending.
  text.replace(12, 1, "QQQQQQQQQ\n");
  editor->splice({12, 1}, raw("QQQQQQQQQ\n"));
  wrapper.wrapping_changed(0, {12, 1, 10});
  EXPECT_EQ(breaks_of(wrapper, 0), line_ends(text));
  EXPECT_EQ(wrapper.pending_stage_count(), 1u);
  EXPECT_NE(breaks_of(wrapper, 1), chunked(line_ends(text), 4));
  // Though asked for one small range, the wrapper must be left with nothing pending and with stage
  // 1 right over the whole text.
  wrapper.process_pending_in({12, 13});
  EXPECT_EQ(wrapper.pending_stage_count(), 0u);
  EXPECT_EQ(breaks_of(wrapper, 1), chunked(line_ends(text), 4));

  // A breaker that says stop leaves the work pending.
  text.insert(0, "abcdefgh\n");
  editor->splice({0, 0}, raw("abcdefgh\n"));
  wrapper.wrapping_changed(0, {0, 0, 9});
  QelRunnableNoBreaker stop;
  stop.set_keep_going(false);
  EXPECT_FALSE(wrapper.process_pending(&stop));
  EXPECT_EQ(wrapper.pending_stage_count(), 1u);
  // The interrupted work can be taken up again: a call without a breaker runs it to the end.
  EXPECT_TRUE(wrapper.process_pending(nullptr));
  EXPECT_EQ(breaks_of(wrapper, 1), chunked(line_ends(text), 4));

  // With both stages immediate a change reaches stage 1 at once.
  wrapper.set_immediate_stage_count(2);
  // The 20 erased units hold two LFs, so the first three lines join into one of 11 units, cut at
  // 4, 8 and 11.
  text.erase(3, 20);
  editor->splice({3, 20}, raw(""));
  wrapper.wrapping_changed(0, {3, 20, 0});
  EXPECT_EQ(wrapper.pending_stage_count(), 0u);
  EXPECT_EQ(breaks_of(wrapper, 1), chunked(line_ends(text), 4));

  // A stage given up and taken back missed the changes made meanwhile: it
  // comes back fresh, one line without algorithm, until it is given one.
  ASSERT_TRUE(wrapper.set_stage_count(1));
  text.insert(0, "zz\nzzzzzz");
  editor->splice({0, 0}, raw("zz\nzzzzzz"));
  wrapper.wrapping_changed(0, {0, 0, 9});
  ASSERT_TRUE(wrapper.set_stage_count(2));
  EXPECT_EQ(breaks_of(wrapper, 1), std::vector<uint64_t>{text.size()});
  wrapper.set_algorithm(1, new ChunkAlgorithm(4), nullptr);
  EXPECT_TRUE(wrapper.process_pending(nullptr));
  EXPECT_EQ(breaks_of(wrapper, 1), chunked(line_ends(text), 4));
}

TEST(TxtTextWrapper, EmptyTextAndNoText) {
  QelSmartPtr<Qel::GapBufferTextEditor> editor(new Qel::GapBufferTextEditor(QelEncoding::raw_bytes));
  TextWrapper wrapper;
  ASSERT_TRUE(wrapper.set_stage_count(2));
  wrapper.set_immediate_stage_count(2);
  wrapper.set_algorithm(0, new NewlineWrapAlgorithm(), nullptr);
  wrapper.set_algorithm(1, new ChunkAlgorithm(3), nullptr);
  wrapper.set_text(editor.get());
  // An empty text is one empty line that ends at 0, in both stages.
  EXPECT_EQ(breaks_of(wrapper, 0), std::vector<uint64_t>{0});
  EXPECT_EQ(breaks_of(wrapper, 1), std::vector<uint64_t>{0});
  // A first insertion into the empty text.
  editor->splice({0, 0}, raw("ab\ncdefg"));
  wrapper.wrapping_changed(0, {0, 0, 8});
  EXPECT_EQ(breaks_of(wrapper, 0), (std::vector<uint64_t>{3, 8}));
  EXPECT_EQ(breaks_of(wrapper, 1), (std::vector<uint64_t>{3, 6, 8}));
  // A deletion (new length 0) re-breaks one position after its start.
  editor->splice({2, 1}, raw(""));
  wrapper.wrapping_changed(0, {2, 1, 0});
  // The removed unit was the LF, so the break at 3 goes from stage 0. Stage 1 still has a 3, now
  // as a cut inside the single line of 7.
  EXPECT_EQ(breaks_of(wrapper, 0), (std::vector<uint64_t>{7}));
  EXPECT_EQ(breaks_of(wrapper, 1), (std::vector<uint64_t>{3, 6, 7}));

  TextWrapper none;
  ASSERT_TRUE(none.set_stage_count(1));
  none.set_text(nullptr);
  EXPECT_EQ(breaks_of(none, 0), std::vector<uint64_t>{0});
  EXPECT_EQ(none.wrapping_mapping(), none.mapping(0));
  TextWrapper zero;
  // Without stages there is no mapping at all, while a wrapper with one stage and no text still
  // has one.
  EXPECT_EQ(zero.wrapping_mapping(), nullptr);
}

TEST(TxtTextWrapper, FoldedTextAndTheChainedMapping) {
  // The wrapper over the folded text listens to the folds: a folded block is
  // a line of its own.
  QelSmartPtr<Qel::GapBufferTextEditor> editor(new Qel::GapBufferTextEditor(QelEncoding::raw_bytes));
  editor->splice({0, 0}, raw("ab\ncd\nef\ngh"));
  FoldedPositions folds;
  folds.set_length(11);
  QelSmartPtr<FoldedTextEnumerator> text(new FoldedTextEnumerator(editor.get(), &folds, 1));
  TextWrapper wrapper;
  ASSERT_TRUE(wrapper.set_stage_count(1));
  wrapper.set_immediate_stage_count(1);
  wrapper.set_algorithm(0, new NewlineWrapAlgorithm(), nullptr);
  // The wrapper gets the folded ranges as well as the folded text, because it has to break on both
  // sides of a block.
  wrapper.set_folded_ranges(&folds.folded_ranges());
  wrapper.set_text(text.get());
  // From here on fold and unfold report to the wrapper, so the breaks below change without a call
  // to wrapping_changed.
  folds.set_file(0, &wrapper);
  EXPECT_EQ(breaks_of(wrapper, 0), (std::vector<uint64_t>{3, 6, 9, 11}));
  EXPECT_EQ(folds.fold({3, 6}, 1, 0), 1u);
  // The block "cd\n" counts as one unit at folded position 3 and fills the line [3, 4). What
  // follows moves down by two, so 9 and 11 become 7 and 9.
  EXPECT_EQ(breaks_of(wrapper, 0), (std::vector<uint64_t>{3, 4, 7, 9}));
  folds.unfold(3);
  EXPECT_EQ(breaks_of(wrapper, 0), (std::vector<uint64_t>{3, 6, 9, 11}));

  // Data to visual through the folding and the wrapping.
  folds.fold({3, 6}, 1, 0);
  FoldedNWrappedPositionMapping mapping;
  mapping.init(&folds, wrapper.wrapping_mapping());
  Qel::SRange2<uint64_t> r;
  mapping.map_position(r, true, 7, nullptr);  // 'f': folded 5, line 2
  EXPECT_EQ(r.start[1], 2u);
  EXPECT_EQ(r.end[1], 2u);
  mapping.map_position(r, true, 4, nullptr);  // inside the block: its line
  EXPECT_EQ(r.start[1], 1u);
  mapping.map_position(r, false, 2, nullptr);  // line 2: folded 4, data 6
  EXPECT_EQ(r.start[0], 4u);
  EXPECT_EQ(r.start[1], 6u);

  // The chained associations: the folding's stretches cut at the line
  // starts. Lines [0,3) [3,6) (the block) [6,9) [9,11) of the data.
  using Range2 = Qel::SRange2<uint64_t>;
  const auto point = [](uint64_t d, uint64_t v) { return Range2{{{d, v}}, {{d, v}}}; };
  struct Case {
    bool forward;
    Qel::SRange1<uint64_t> range;
    Range2 zone;
    std::vector<Range2> associations;
  };
  const Case cases[] = {
      {true, {0, 11}, {{{0, 0}}, {{11, 4}}}, {point(0, 0), point(3, 1), point(6, 2), point(9, 3), point(11, 4)}},
      {true, {4, 8}, {{{3, 1}}, {{8, 3}}}, {point(6, 2)}},
      {false, {1, 3}, {{{3, 1}}, {{9, 3}}}, {point(6, 2), point(9, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.start);
    Qel::AssociationListPtr<uint64_t> subset;
    Range2 zone;
    mapping.subset(subset, c.forward, c.range, zone, mapping.create_info().get());
    EXPECT_EQ(zone, c.zone);
    std::vector<Range2> got;
    for (uint32_t i = 0; i < subset->count(); ++i) got.push_back(subset->item(i));
    EXPECT_EQ(got, c.associations);
  }
  mapping.bounds(r);
  EXPECT_EQ(r, (Range2{{{0, 0}}, {{11, 4}}})) << "the data's length and the line count";
  // folds is declared before wrapper and so outlives it; it lets go of the wrapper here, before
  // the wrapper is destroyed.
  folds.set_file(0, nullptr);
}

TEST(TxtTextWrapper, RandomEditsReachTheSecondStage) {
  for (uint32_t immediate : {1u, 2u}) {
    std::mt19937 random(20 + immediate);
    std::string text;
    // One LF in five makes lines of about five units on average, longer than the width of 3, so
    // stage 1 has cuts of its own to keep right.
    const char alphabet[] = "abcd\n";
    for (int i = 0; i < 400; ++i) text += alphabet[random() % 5];
    QelSmartPtr<Qel::GapBufferTextEditor> editor(new Qel::GapBufferTextEditor(QelEncoding::raw_bytes));
    editor->splice({0, 0}, raw(text));
    TextWrapper wrapper;
    ASSERT_TRUE(wrapper.set_stage_count(2));
    wrapper.set_immediate_stage_count(immediate);
    wrapper.set_algorithm(0, new NewlineWrapAlgorithm(), nullptr);
    wrapper.set_algorithm(1, new ChunkAlgorithm(3), nullptr);
    wrapper.set_text(editor.get());
    for (int step = 0; step < 300; ++step) {
      const uint64_t s = random() % (text.size() + 1);
      const uint64_t removed = std::min<uint64_t>(random() % 8, text.size() - s);
      std::string inserted;
      for (uint32_t n = random() % 8; n; --n) inserted += alphabet[random() % 5];
      text.replace(s, removed, inserted);
      editor->splice({s, removed}, raw(inserted));
      wrapper.wrapping_changed(0, {s, removed, inserted.size()});
      // Stage 1 is brought up to date only on steps 0, 3, 6 and so on, so a later pass has three
      // edits to take in together.
      if (immediate == 1 && step % 3) continue;  // let some changes pile up
      // With both stages immediate no call is made, and the checks below must hold straight after
      // the change.
      if (immediate == 1) {
        EXPECT_TRUE(wrapper.process_pending(nullptr));
      }
      ASSERT_EQ(wrapper.pending_stage_count(), 0u) << step;
      ASSERT_EQ(breaks_of(wrapper, 1), chunked(line_ends(text), 3)) << "immediate " << immediate << " step " << step;
    }
  }
}
