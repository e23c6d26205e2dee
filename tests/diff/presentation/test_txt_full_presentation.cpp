// The full presentation over a real merge of byte files: the proposer's
// answers against a python3 rendering of the folding rule from cmp -l's
// offsets, folding all proposals and back, the folding annotation sources,
// the sides across set-ups, edits and a breaker that stops early.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diff/presentation/txt_folding_sources.h"
#include "diff/presentation/txt_full_presentation.h"
#include "foundation/concurrency/qel_runnable.h"
#include "diff/seq/seq_role_mapping.h"
#include "tests/diff/dyn/dyn_merge_fixture.h"

namespace {

using namespace dyntest;
using Qel::Differentiation::DynamicText::DynDiffFoldingProposer;
using Qel::Differentiation::DynamicText::FoldedAnnotationSource;
using Qel::Differentiation::DynamicText::FoldHighlightAnnotationSource;
using Qel::Differentiation::DynamicText::FoldingPropositionsAnnotationSource;
using Qel::Differentiation::DynamicText::TextsFullPresentation;
using Qel::Text::SAnnotationLimit;
using Qel::Text::SPresentedItems;
using Range1 = Qel::SRange1<uint64_t>;
using seqtest::thrown;

// The file indexes are inclusive: 0 and 1 are the two contents a caller hands to Merged. The other
// fields keep the defaults of the description.
FourWayMergeSchema::Description two_way() {
  FourWayMergeSchema::Description d;
  d.first_file = 0;
  d.last_file = 1;
  return d;
}

// The binary document's file keys: the side indexes.
std::vector<uint32_t> keys(size_t count) {
  // Key i stands for side i, so tests can use one number both as a side index and as a file key.
  // The test that gives the keys as {1, 0} is the one where the two differ.
  std::vector<uint32_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = uint32_t(i);
  return out;
}

// Says go on a given number of times, then stop.
class CountingBreaker final : public QelRunnableBreaker {
 public:
  explicit CountingBreaker(int go) : go_(go) {}
  // The count is tested before it is lowered: CountingBreaker(2) answers true, true, false, and
  // CountingBreaker(0) refuses at the first question. Once used up it goes on refusing, so an
  // advance that asks again after a stop gets the same answer.
  bool keep_going() override { return go_-- > 0; }

 private:
  int go_;
};

template <class T>
struct Collect final : ICollectionPush<T> {
  // Returns the index the value was stored at, counted from 0 in the order of the pushes.
  uint32_t push(const T& value) override {
    items.push_back(value);
    return uint32_t(items.size() - 1);
  }
  std::vector<T> items;
};

// A merge of byte files, run to idle, and a presentation over it with
// foldings on and 16 bytes per line.
struct Presented {
  // The order matters: the merge is settled first, so that set_up sees finished zones, and the
  // foldings flag goes on before any advance, because an advance with foldings off computes
  // nothing. No proposals exist yet after construction; a test calls advance_all for them.
  explicit Presented(const std::vector<std::string>& contents, FourWayMergeSchema::Description description = two_way())
      : merged(contents, description) {
    merged.settle();
    set_up();
    presentation.set_foldings_enabled(true);
    presentation.set_line_layout(0, 16);
  }
  ~Presented() { presentation_reset(); }
  void presentation_reset() {}

  // Editors and segmentations are gathered in file order, so that entry i of the keys, the editors
  // and the segments speaks of the same file. The final false leaves line wrapping off; the
  // wrapped test passes true.
  void set_up() {
    std::vector<Qel::TextEditor*> editors(merged.editors.begin(), merged.editors.end());
    std::vector<SPositionedTextItem::Segmentation*> segments;
    for (uint32_t f = 0; f < editors.size(); ++f) segments.push_back(&merged.controller.file(int32_t(f))->segmentation);
    presentation.set_up(merged.merge, keys(editors.size()), editors, segments, false);
  }
  // Advances until nothing is pending; the number of steps.
  int advance_all() {
    // At most 99 steps, so proposals that fail to settle give a test failure and -1 instead of a
    // hang. The flag is set to true before each call: a call that does not write it counts as
    // still pending. A null breaker means nothing asks the walk to stop.
    for (int step = 1; step < 100; ++step) {
      bool more = true;
      presentation.advance_folding_proposals(0, more, nullptr);
      if (!more) return step;
    }
    ADD_FAILURE() << "proposals never settled";
    return -1;
  }
  std::vector<Range1> proposals(uint32_t key) {
    std::vector<Range1> out;
    // The end is 2^63 - 1, the largest value that still fits a signed 64-bit position, so the
    // range covers a file of any length used here.
    presentation.proposer().propose(key, Range1{0, ~uint64_t(0) >> 1}, out);
    return out;
  }
  std::vector<SPresentedItems> present(uint32_t key) {
    Qel::Text::AnnotationProvider& side = *presentation.placer().get_provider(key);
    // Asks for the whole side in one request, from item 0 to its current visual length. That
    // length shrinks when blocks are folded, so it is read anew at each call. The closing 0 and 16
    // are the numbers the constructor gave to set_line_layout.
    const uint64_t length = side.get_visual_length();
    Collect<SPresentedItems> out;
    int32_t result = -1;
    side.get_presented_items(Qel::Text::SPlacementRequest{0, length, length, 0, 16}, out, result);
    return out.items;
  }

  // Declared before the presentation and therefore destroyed after it: the presentation was set up
  // with pointers to the editors and segmentations held in here, so it has to go first.
  Merged merged;
  TextsFullPresentation presentation;
};

// Writes each range as start-end and a space, the last one included, as the python script does.
// The two strings can then be compared directly, and a failure prints readable ranges. No ranges
// give an empty string.
std::string format(const std::vector<Range1>& ranges) {
  std::ostringstream out;
  for (const Range1& r : ranges) out << r.start << '-' << r.end << ' ';
  return out.str();
}

// The folding rule from cmp -l's offsets: every run of differing bytes is a
// zone with a limit at each end, as are the file's start and end; 3 bytes
// are kept on each side of every limit; what is left is foldable, and
// proposed from 3 lines of 16 bytes.
constexpr char kRule[] = R"(
import sys
length = int(sys.argv[1])
offsets = sorted(int(line.split()[0]) - 1 for line in open(sys.argv[2]) if line.strip())
limits = [0, length]
i = 0
while i < len(offsets):
    j = i
    while j + 1 < len(offsets) and offsets[j + 1] == offsets[j] + 1:
        j += 1
    limits += [offsets[i], offsets[j] + 1]
    i = j + 1
kept = []
for p in sorted(limits):
    s, e = max(p - 3, 0), min(p + 3, length)
    if s >= e:
        continue
    if kept and s <= kept[-1][1]:
        kept[-1][1] = max(kept[-1][1], e)
    else:
        kept.append([s, e])
at = 0
out = []
for s, e in kept + [[length, length]]:
    if s > at and (s - at) // 16 >= 3:
        out.append('%d-%d ' % (at, s))
    at = max(at, e)
print(''.join(out), end='')
)";

// Both strings must have the same length, since the script gets only the size of the first and
// clips its windows to it. cmp -l prints 1-based decimal offsets, from which the script subtracts
// 1. The output is cut at the first byte of value 1; without one, find returns npos and substr
// keeps everything.
std::string rendered(const seqtest::TempDir& dir, const std::string& a, const std::string& b) {
  seqtest::write_file(dir.file("x"), a);
  seqtest::write_file(dir.file("y"), b);
  seqtest::write_file(dir.file("rule.py"), kRule);
  seqtest::run("cmp -l '" + dir.file("x") + "' '" + dir.file("y") + "' > '" + dir.file("cmp") + "' 2>/dev/null");
  const std::string out =
      seqtest::run("python3 '" + dir.file("rule.py") + "' " + std::to_string(a.size()) + " '" + dir.file("cmp") + "'");
  return out.substr(0, out.find('\x01'));
}

// Flips the bytes at the offsets.
std::string with_differences(std::string bytes, const std::vector<uint64_t>& offsets) {
  // The XOR mask is not zero, so a listed byte is sure to change while the length stays the same.
  // An offset listed twice would flip back to the original, and each offset must lie below the
  // size.
  for (uint64_t o : offsets) bytes[o] = char(bytes[o] ^ 0x5A);
  return bytes;
}

// Letters from a to w with a period of 23: the indexes 0, 1, 2, 3, 4 give a, h, o, v, f. As 7 and
// 23 share no factor, any 23 neighbouring bytes differ from each other. The same length gives the
// same text, so two sides built from it match until bytes are flipped.
std::string pattern(size_t length) {
  std::string s(length, '\0');
  for (size_t i = 0; i < length; ++i) s[i] = char('a' + (i * 7) % 23);
  return s;
}

// Consecutive offsets for one long difference: run_of(400, 200) gives 400 to 599, which the rule
// joins into a single zone with limits at 400 and 600.
std::vector<uint64_t> run_of(uint64_t start, uint64_t length) {
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < length; ++i) out.push_back(start + i);
  return out;
}

// Traced for differences at 100 and 154: the limits 100, 101, 154 and 155 keep 97-104 and 151-158.
// Between them lie 151 - 104 = 47 bytes, and 47 / 16 gives 2 lines, so nothing is proposed there.
// With 155 in place of 154 the second window starts at 152, the gap is 48 bytes or 3 lines, and
// 104-152 appears.
TEST(FoldingProposer, ProposalsFollowTheRuleFromCmpOffsets) {
  // The reference answer needs both tools, so the test is skipped on a machine that lacks either
  // one.
  if (system("cmp --version > /dev/null 2>&1 && python3 --version > /dev/null 2>&1") != 0) GTEST_SKIP();
  seqtest::TempDir dir;
  struct Case {
    const char* name;
    size_t length;
    std::vector<uint64_t> offsets;
    std::string proposed;  // what the rule gives, spelled out
  };
  // Two differences whose kept windows leave 47, then 48 bytes between.
  const std::vector<Case> cases = {
      // One foldable part: only the 3 bytes at each end of the file stay.
      {"no difference", 1000, {}, "3-997 "},
      // The inside of the run is proposed too, 3 bytes kept at its ends.
      {"a run of 200 differing bytes", 1000, run_of(400, 200), "3-397 403-597 603-997 "},
      {"47 bytes between two differences", 400, {100, 154}, "3-97 158-397 "},
      {"48 bytes between two differences", 400, {100, 155}, "3-97 104-152 159-397 "},
      {"2 lines and a few bytes", 300, {100, 147}, "3-97 151-297 "},
      {"scattered", 4096, {5, 6, 7, 300, 301, 333, 1000, 1001, 1002, 1003, 2047, 2048, 4000, 4095}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = pattern(c.length), b = with_differences(a, c.offsets);
    Presented p({a, b});
    p.advance_all();
    const std::string expected = rendered(dir, a, b);
    // An empty string means that the answer is not spelled out, not that no proposal is expected.
    // The scattered case is then checked against the script alone.
    if (!c.proposed.empty()) {
      EXPECT_EQ(expected, c.proposed);
    }
    // One expected string serves both files: bytes are flipped in place, so every zone has the
    // same offsets on both sides.
    EXPECT_EQ(format(p.proposals(0)), expected);
    EXPECT_EQ(format(p.proposals(1)), expected);
  }
}

// Differences every 40 bytes: foldable parts of 34 bytes (too short) and,
// between the groups, longer ones.
std::vector<uint64_t> groups(uint64_t length) {
  // Group offsets are g, g + 40 and g + 80, with g = 50, 450, 850 and so on. Inside a group the
  // kept windows leave 54 to 87, only 2 full lines; between the first two groups they leave
  // 134-447, which is proposed. The loop checks only g + 10, so the length must leave room for g +
  // 80: at 3000 the last offset is 2930.
  std::vector<uint64_t> out;
  for (uint64_t g = 50; g + 10 < length; g += 400)
    for (uint64_t k = 0; k < 3; ++k) out.push_back(g + 40 * k);
  return out;
}

TEST(FullPresentation, FoldAllShowsEachProposalFoldedAndUnfoldAllGivesTheLayoutBack) {
  const std::string a = pattern(3000), b = with_differences(a, groups(3000));
  Presented p({a, b});
  p.advance_all();
  // Taken before any fold, as the reference that unfold_all has to restore item by item at the
  // end.
  const std::vector<SPresentedItems> before[2] = {p.present(0), p.present(1)};
  const std::vector<Range1> proposed[2] = {p.proposals(0), p.proposals(1)};
  ASSERT_GE(proposed[0].size(), 3u);
  p.presentation.fold_all_proposals();
  for (uint32_t key = 0; key < 2; ++key) {
    SCOPED_TRACE(key);
    std::vector<Range1> folded;
    for (const SPresentedItems& run : p.present(key)) {
      // A folded length of zero marks a run of ordinary, visible bytes. Only the folded runs are
      // collected, and their data ranges must equal the proposals in number and order.
      if (!run.folded_length) continue;
      folded.push_back({run.first_data_position, run.first_data_position + run.folded_length});
      // Heights are in 1/65536 of an item. A folded block takes 16 items, one full line of the
      // layout, however many bytes it hides.
      EXPECT_EQ(run.height, int64_t(16) << 16);
    }
    EXPECT_EQ(format(folded), format(proposed[key]));
  }
  // The common axis: across a block, into one, between two.
  const Qel::Text::FoldedPositions& folds = p.presentation.placer().side(0).folds;
  ASSERT_EQ(folds.block_count(), proposed[0].size());
  // Index 0 of a block is its range in the data, and index 1 its range on the axis that
  // is_range_unfolded is asked about. The probes reach one item past each end of the first block,
  // then one item into it from the left, and at last stay strictly between the two blocks.
  const Qel::Differentiation::Seq::SChange first = folds.block(0), second = folds.block(1);
  EXPECT_FALSE(p.presentation.is_range_unfolded(0, Range1{first.start[1] - 1, first.end[1] + 1}));
  EXPECT_FALSE(p.presentation.is_range_unfolded(0, Range1{first.start[1] - 2, first.start[1] + 1}));
  EXPECT_TRUE(p.presentation.is_range_unfolded(0, Range1{first.end[1] + 1, second.start[1] - 1}));
  // The folds changed the visual positions: computed again, the proposals
  // stay.
  EXPECT_EQ(p.presentation.proposer().pending_files(), 2u);
  p.advance_all();
  // Folding does not take a range out of the proposer: after the new computation the folded ranges
  // are still proposed, with the same offsets.
  EXPECT_EQ(format(p.proposals(0)), format(proposed[0]));
  p.presentation.unfold_all();
  EXPECT_EQ(p.present(0), before[0]);
  EXPECT_EQ(p.present(1), before[1]);
}

TEST(FullPresentation, AFoldInOneSideFoldsTheCorrespondingProposalOfTheOther) {
  const std::string a = pattern(3000), b = with_differences(a, groups(3000));
  Presented p({a, b});
  p.advance_all();
  // Copied before the contraction, because these ranges are what the other side's folds and
  // highlight limits are compared with.
  const std::vector<Range1> proposed = p.proposals(1);
  Qel::Text::ContractionsHandler& handler = *p.presentation.placer().get_contractions_handler(0);
  // Only side 0's handler is told to contract. The fold seen on side 1 comes from matching
  // proposal 1 of one file to proposal 1 of the other.
  handler.contract(p.proposals(0)[1], 16);
  const Qel::Text::FoldedPositions& other = p.presentation.placer().side(1).folds;
  ASSERT_EQ(other.block_count(), 1u);
  EXPECT_EQ(other.block(0).side(0), proposed[1]);
  // Unfolding it mirrors too.
  handler.expand(p.proposals(0)[1].start);
  // The range was read from proposals(0) again with no advance in between, so this step also
  // relies on the proposals staying in place after a contraction. expand takes a position, here
  // the first byte of the block.
  EXPECT_EQ(other.block_count(), 0u);
  // A highlight reaches the other side's highlight source.
  handler.highlight(p.proposals(0)[2]);
  const Qel::Differentiation::Seq::SingleFileToRoleMapping single(1);
  // The source is built for side 1 although the highlight was set through side 0's handler, so its
  // limits must carry side 1's own range. One highlight gives two limits, a start and an end, and
  // then the source is finished.
  FoldHighlightAnnotationSource highlight(1, single, p.presentation.placer(), nullptr);
  SAnnotationLimit limit;
  ASSERT_TRUE(highlight.next(limit));
  EXPECT_EQ(limit.data_position, int64_t(proposed[2].start));
  EXPECT_EQ(limit.info.kind, 34u);
  EXPECT_EQ(limit.is_start, 1);
  ASSERT_TRUE(highlight.next(limit));
  EXPECT_EQ(limit.data_position, int64_t(proposed[2].end));
  EXPECT_EQ(limit.is_end, 1);
  EXPECT_FALSE(highlight.next(limit));
  // A new source is needed for this check, since the first one has already run to its end and
  // would answer false in any case.
  handler.clear_highlight();
  FoldHighlightAnnotationSource none(1, single, p.presentation.placer(), nullptr);
  EXPECT_FALSE(none.next(limit));
}

// Runs the source to its end and leaves its deletion to the caller; a source that has been drained
// has nothing more to give.
std::vector<SAnnotationLimit> drain(Qel::OrderedSource<SAnnotationLimit>& source) {
  std::vector<SAnnotationLimit> out;
  SAnnotationLimit limit;
  while (source.next(limit)) out.push_back(limit);
  return out;
}

// The range is 150 to 550. The fold 100-200 begins before it but reaches into it, so both its
// limits come, the start at 100 included. The fold 500-600 gives its start only, because its end
// at 600 lies past 550. That makes three limits instead of four.
TEST(FoldingSources, FoldedBlocksStopAtTheRangeEnd) {
  Qel::Text::FoldedPositions folds;
  folds.set_length(1000);
  const Qel::Differentiation::Seq::SingleFileToRoleMapping single(2);
  {
    FoldedAnnotationSource empty(2, single, folds, Range1{0, 1000}, nullptr);
    EXPECT_TRUE(drain(empty).empty());
  }
  folds.fold(Range1{100, 200}, 1, 0);
  folds.fold(Range1{500, 600}, 1, 0);
  FoldedAnnotationSource source(2, single, folds, Range1{150, 550}, nullptr);
  const std::vector<SAnnotationLimit> limits = drain(source);
  ASSERT_EQ(limits.size(), 3u);
  const int64_t positions[] = {100, 200, 500};
  for (size_t i = 0; i < limits.size(); ++i) {
    EXPECT_EQ(limits[i].data_position, positions[i]);
    EXPECT_EQ(limits[i].info.kind, 2u * 256 + 5);
    EXPECT_EQ(limits[i].is_start, i % 2 == 0 ? 1 : 0);
    EXPECT_EQ(limits[i].is_end, i % 2 == 1 ? 1 : 0);
    // The visual position here is the data position shifted into 1/65536 units. The two folds do
    // not move it: the limit at byte 500 stays at item 500.
    EXPECT_EQ(limits[i].at.value, positions[i] << 16);
  }
  // A limit carries both ends of its block in the keys, so one limit is enough to find the whole
  // folded range.
  EXPECT_EQ(limits[0].info.first_key, 100);
  EXPECT_EQ(limits[0].info.second_key, 200);
}

TEST(FoldingSources, ProposalsAlreadyFoldedYieldNoLimits) {
  const std::string a = pattern(3000), b = with_differences(a, groups(3000));
  Presented p({a, b});
  p.advance_all();
  const std::vector<Range1> proposed = p.proposals(0);
  ASSERT_GE(proposed.size(), 3u);
  // Folds straight in side 0's positions, without the handler, so nothing is mirrored to side 1.
  // The mapping is built afterwards, because it has to include this fold.
  p.presentation.placer().side(0).folds.fold(proposed[1], 1, 0);
  Qel::Differentiation::DynamicText::ScaledFoldedNWrappedVisualPositionMapping mapping(1);
  p.presentation.placer().build_side_mapping(mapping, 0);
  const Qel::Differentiation::Seq::SingleFileToRoleMapping single(0);
  FoldingPropositionsAnnotationSource source(0, single, Range1{0, 3000}, p.presentation.proposer(), &mapping,
                                             &p.presentation.line_layout());
  std::vector<Range1> shown;
  for (const SAnnotationLimit& l : drain(source)) {
    EXPECT_EQ(l.info.kind, 133u);
    // A proposal yields a start and an end limit with the range in the keys. Only starts are
    // collected, or each range would be counted twice.
    if (l.is_start) shown.push_back({uint64_t(l.info.first_key), uint64_t(l.info.second_key)});
  }
  std::vector<Range1> expected = proposed;
  expected.erase(expected.begin() + 1);
  EXPECT_EQ(format(shown), format(expected));
}

TEST(FullPresentation, ProvidersFollowTheFoldingsFlag) {
  Presented p({pattern(500), with_differences(pattern(500), {250})});
  const Qel::Differentiation::Seq::SingleFileToRoleMapping single(0);
  p.presentation.set_foldings_enabled(false);
  // Starts as false, so that the later check for true proves the call wrote it even though it
  // returned no source.
  bool owns = false;
  EXPECT_EQ(p.presentation.get_annotation_sources(0, single, Range1{0, 500}, nullptr, owns), nullptr);
  EXPECT_TRUE(owns);
  // Unlike the call above, this provider answers with a source that exists but is empty when
  // foldings are off, so the result can be drained without a null check.
  std::unique_ptr<Qel::OrderedSource<SAnnotationLimit>> empty(
      p.presentation.volatile_limits_provider().get_annotation_sources(0, single, Range1{0, 500}, nullptr, owns));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(drain(*empty).empty());
  // Off: nothing is computed and nothing is said pending.
  bool more = true;
  p.presentation.advance_folding_proposals(0, more, nullptr);
  EXPECT_FALSE(more);
  EXPECT_EQ(p.presentation.proposer().pending_files(), 2u);
  // On: the folded and the proposals sources in one mixer.
  p.presentation.set_foldings_enabled(true);
  p.advance_all();
  std::unique_ptr<Qel::OrderedSource<SAnnotationLimit>> both(
      p.presentation.get_annotation_sources(0, single, Range1{0, 500}, nullptr, owns));
  ASSERT_NE(both, nullptr);
  // The difference at 250 keeps 247-254, which leaves the proposals 3-247 and 254-497. Two limits
  // for each make 4, and the folded source adds none since nothing has been folded.
  EXPECT_EQ(drain(*both).size(), 2 * p.proposals(0).size());
}

TEST(FullPresentation, ErrorsAndTheLineLayout) {
  Merged merged({pattern(100), pattern(100)}, two_way());
  MergeController bare;
  TextsFullPresentation presentation;
  std::vector<Qel::TextEditor*> editors(merged.editors.begin(), merged.editors.end());
  // A controller that was not given a merge is refused with the bad state error, both here and
  // when a proposer receives it directly.
  EXPECT_EQ(thrown([&] { presentation.set_up(bare, keys(2), editors, {}, false); }).first, QEL_ERR_BAD_STATE);
  DynDiffFoldingProposer proposer;
  EXPECT_EQ(thrown([&] { proposer.set_merge_controller(&bare); }).first, QEL_ERR_BAD_STATE);
  presentation.set_line_layout(5, 0);
  // A width of 0 is raised to 1, so a line holds at least one item. The origin is kept as given,
  // even though 5 is larger than that width.
  EXPECT_EQ(presentation.line_layout().items_per_line, 1u);
  EXPECT_EQ(presentation.line_layout().origin, 5u);
}

// The difference at 500 keeps 497-504. Each later edit must adjust the stored parts at once,
// before any new advance, so the strings below show pure shifting and cutting.
TEST(FoldingProposer, EditsMoveTheParts) {
  const std::string a = pattern(1000);
  Presented p({a, with_differences(a, {500})});
  p.advance_all();
  const auto parts = [&] { return format(p.presentation.proposer().foldable_parts(0)); };
  ASSERT_EQ(parts(), "3-497 504-997 ");
  // A replacement inside a foldable part: its bytes are kept until computed
  // again.
  p.merged.edit(0, 100, "XY");
  // The two replaced bytes 100 and 101 are cut out of 3-497, which leaves 3-100 and 102-497. The
  // length did not change, so the later part stays where it was.
  EXPECT_EQ(parts(), "3-100 102-497 504-997 ");
  // The merge tells what its zones changed: that is pending too.
  const auto& pending = p.presentation.proposer().file(0).pending;
  EXPECT_TRUE(pending.state(pending.find_part(100)));
  // A pure deletion shortens the part, a pure insertion lengthens the part
  // that holds the position.
  const auto splice = [&](uint64_t at, uint64_t removed, const std::string& inserted) {
    // The editor's text changes first, then the controller is told the same edit as position,
    // bytes removed and bytes inserted. Both calls must describe one change, or the controller's
    // offsets would no longer fit the text.
    p.merged.editors[0]->splice({at, removed}, bytes_text(inserted));
    p.merged.controller.splice_edit(0, DiffController::SEdit{int64_t(at), int64_t(removed), int64_t(inserted.size())});
  };
  splice(200, 10, "");
  // Ten bytes fewer at 200: the part around it ends at 487 instead of 497, and the next one moves
  // from 504-997 to 494-987. The insertion of 5 bytes at 600 then moves only the end of that last
  // part, to 992.
  EXPECT_EQ(parts(), "3-100 102-487 494-987 ");
  splice(600, 0, "12345");
  EXPECT_EQ(parts(), "3-100 102-487 494-992 ");
  p.advance_all();
  EXPECT_EQ(p.presentation.proposer().pending_files(), 0u);
}

TEST(FullPresentation, SidesAcrossSetUpsAndASpliceInOneSide) {
  const std::string a = pattern(2000), b = with_differences(a, {700}), c = with_differences(a, {1300});
  Merged two({a, b}, two_way());
  Merged three({a, b, c}, three_way());
  two.settle();
  three.settle();
  TextsFullPresentation presentation;
  const auto set_up = [&](Merged& m) {
    std::vector<Qel::TextEditor*> editors(m.editors.begin(), m.editors.end());
    presentation.set_up(m.merge, keys(editors.size()), editors, {}, false);
  };
  set_up(two);
  // Used for its address only, which is compared after the next set-up and not followed.
  const TextsFullPresentation::SSide* first = &presentation.side(0);
  set_up(three);
  ASSERT_EQ(presentation.side_count(), 3u);
  EXPECT_NE(&presentation.side(0), first);
  const TextsFullPresentation::SSide* kept[2] = {&presentation.side(0), &presentation.side(1)};
  set_up(two);
  ASSERT_EQ(presentation.side_count(), 2u);
  // Going from three sides to two keeps the first two side objects, while going from two to three
  // built new ones. Code that holds a side's address can rely on it only across the first kind of
  // change.
  EXPECT_EQ(&presentation.side(0), kept[0]);
  EXPECT_EQ(&presentation.side(1), kept[1]);

  set_up(three);
  presentation.set_foldings_enabled(true);
  presentation.set_line_layout(0, 16);
  bool more = true;
  presentation.advance_folding_proposals(0, more, nullptr);
  ASSERT_FALSE(more);
  presentation.fold_all_proposals();
  uint32_t blocks[3];
  for (uint32_t s = 0; s < 3; ++s) blocks[s] = presentation.placer().side(s).folds.block_count();
  ASSERT_GT(blocks[2], 0u);
  // Inside side 2's first block: it opens there only.
  const uint64_t inside = presentation.placer().side(2).folds.block(0).start[0] + 5;
  three.edit(2, inside, "Z");
  EXPECT_EQ(presentation.placer().side(2).folds.block_count(), blocks[2] - 1);
  EXPECT_EQ(presentation.placer().side(0).folds.block_count(), blocks[0]);
  EXPECT_EQ(presentation.placer().side(1).folds.block_count(), blocks[1]);
  const auto& pending = presentation.proposer().file(2).pending;
  EXPECT_TRUE(pending.state(pending.find_part(inside)));
}

TEST(FullPresentation, SidesShowTheirFilesInTheGivenOrder) {
  const std::string a = pattern(1000);
  Merged merged({a, with_differences(a, {500})}, two_way());
  merged.settle();
  TextsFullPresentation presentation;
  // Side 0 shows file 1 and side 1 shows file 0. The placer is asked by side index and the
  // proposer by file key, so mixing up the two would be seen here, where the numbers differ.
  presentation.set_up(merged.merge, {1, 0}, {merged.editors[1], merged.editors[0]}, {}, false);
  presentation.set_foldings_enabled(true);
  presentation.set_line_layout(0, 16);
  bool more = true;
  presentation.advance_folding_proposals(0, more, nullptr);
  ASSERT_FALSE(more);
  EXPECT_EQ(presentation.placer().side(0).provider.file_key(), 1u);
  const auto parts = [&](uint32_t key) { return format(presentation.proposer().foldable_parts(key)); };
  ASSERT_EQ(parts(0), "3-497 504-997 ");
  ASSERT_EQ(parts(1), "3-497 504-997 ");
  // A replacement in side 0's editor is an edit of file 1.
  merged.edit(1, 100, "XY");
  // Only the parts of key 1 are cut. Those of key 0 must stay whole, although the edited editor
  // belongs to side 0.
  EXPECT_EQ(parts(1), "3-100 102-497 504-997 ");
  EXPECT_EQ(parts(0), "3-497 504-997 ");
}

TEST(FoldingProposer, ABreakerThatStopsLeavesTheRestPending) {
  std::vector<uint64_t> offsets;
  for (uint64_t o = 20; o < 8000; o += 20) offsets.push_back(o);
  const std::string a = pattern(8000), b = with_differences(a, offsets);
  Presented p({a, b});
  CountingBreaker stop(0);
  bool more = false;
  // The breaker refuses from its first question, yet the call must still finish some stretch. File
  // 0 then has two parts: a computed one from 0 up to boundary 1, and a pending one for the rest.
  p.presentation.advance_folding_proposals(0, more, &stop);
  EXPECT_TRUE(more);
  const auto& pending = p.presentation.proposer().file(0).pending;
  ASSERT_EQ(pending.count(), 2u);
  EXPECT_FALSE(pending.state(0));
  EXPECT_GT(pending.boundary(1), 0u);
  EXPECT_LT(pending.boundary(1), 8000u);
  p.advance_all();
  Presented whole({a, b});
  whole.advance_all();
  const std::string expected = format(whole.presentation.proposer().foldable_parts(0));
  EXPECT_EQ(format(p.presentation.proposer().foldable_parts(0)), expected);
  // Stopped later in the walk (the stretch is written as the walk goes):
  // the same answer in pieces.
  for (const int go : {1, 2}) {
    Presented later({a, b});
    for (int step = 0; step < 100; ++step) {
      // A new breaker for each step, because a used one would keep refusing. The limit of 100
      // steps turns a lack of progress into a failed check after the loop.
      CountingBreaker breaker(go);
      later.presentation.advance_folding_proposals(0, more, &breaker);
      if (!more) break;
    }
    EXPECT_FALSE(more);
    EXPECT_EQ(format(later.presentation.proposer().foldable_parts(0)), expected) << go;
  }
}

TEST(FoldingProposer, ChainedWindowsStillEndUnderABreakerThatAlwaysStops) {
  // Every window meets the next: one kept stretch over the whole file.
  std::vector<uint64_t> offsets;
  // Differences at 2, 6, 10 and so on: the first keeps 0-6 and the next 3-10, so the windows
  // overlap through to the end and no gap offers a natural place to stop.
  for (uint64_t o = 2; o < 6000; o += 4) offsets.push_back(o);
  const std::string a = pattern(6000);
  Presented p({a, with_differences(a, offsets)});
  bool more = true;
  int steps = 0;
  while (more && steps < 1000) {
    CountingBreaker stop(0);
    p.presentation.advance_folding_proposals(0, more, &stop);
    ++steps;
  }
  EXPECT_FALSE(more);
  // More than two steps shows that the breaker really cut the walk into pieces, while the limit of
  // 1000 guards against steps that gain nothing. The empty result means that no byte is foldable.
  EXPECT_GT(steps, 2);
  EXPECT_EQ(format(p.presentation.proposer().foldable_parts(0)), "");
}

TEST(FullPresentation, WrappedSidesAndTheRegistrationsGoWithThePresentation) {
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + "\n";
  Merged merged({lines, lines}, two_way());
  merged.settle();
  {
    TextsFullPresentation presentation;
    std::vector<Qel::TextEditor*> editors(merged.editors.begin(), merged.editors.end());
    presentation.set_up(merged.merge, keys(2), editors, {}, true);
    for (uint32_t s = 0; s < 2; ++s) {
      ASSERT_NE(presentation.side(s).wrapper, nullptr);
      // The placer must use the very mapping object owned by the side's wrapper, so the pointers
      // are compared, not the contents.
      EXPECT_EQ(presentation.placer().side(s).wrapping, presentation.side(s).wrapper->wrapping_mapping());
    }
    // One visual item a line.
    EXPECT_EQ(presentation.placer().get_provider(0)->get_visual_length(), 40u);
  }
  // The sides left their editors: a splice reaches nothing that is gone.
  merged.edit(0, 3, "X");
  // Reaching this point is the whole check: had a destroyed side stayed registered with the
  // editor, the edit above would have called into it.
  SUCCEED();
}

}  // namespace
