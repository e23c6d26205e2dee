// Folded blocks of a file: folding, unfolding and edits against a plain
// model of blocks, the folded text of a real file cut by head and tail, and
// the folded-and-wrapped mapping with its cached answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "diff/presentation/txt_folded_positions.h"
#include "diff/seq/seq_algorithm.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "tests/common/command_output.h"

using namespace Qel::Text;
using Range1 = Qel::SRange1<uint64_t>;
using Range2 = Qel::SRange2<uint64_t>;

namespace {

// The plain model: blocks {data start, data end, height} in order.
struct Block {
  // The data range is half-open. Height counts the folded items that stand for it and may be 0, in
  // which case the block takes up no folded position.
  uint64_t start, end, height;
  friend bool operator==(const Block&, const Block&) = default;
};

// Reference implementation kept deliberately simple: folded coordinates are recomputed from the
// block list on each query, so no running offset can go stale. Its queries rely on the blocks
// being disjoint and sorted by start, which fold and splice preserve.
struct Model {
  std::vector<Block> blocks;
  uint64_t length = 0;

  // Each earlier block trades its data length for its height. With {10, 20, 1} and {30, 40, 2},
  // the second block starts at 30 - 10 + 1 = 21.
  uint64_t folded_start(size_t k) const {
    uint64_t f = blocks[k].start;
    for (size_t j = 0; j < k; ++j) f = f - (blocks[j].end - blocks[j].start) + blocks[j].height;
    return f;
  }
  uint64_t folded_extent() const {
    uint64_t f = length;
    for (const Block& b : blocks) f = f - (b.end - b.start) + b.height;
    return f;
  }
  // The folded position of a data position (a block's start inside it).
  uint64_t forward(uint64_t p) const {
    // Blocks that end at or before p shift it, while a block containing p answers with its own
    // folded start. For {100, 200, 1}, position 250 becomes 250 - 100 + 1 = 151 and position 150
    // becomes 100.
    uint64_t f = p;
    for (size_t k = 0; k < blocks.size(); ++k) {
      const Block& b = blocks[k];
      if (b.start <= p && p < b.end) return folded_start(k);
      if (b.end <= p) f = f - (b.end - b.start) + b.height;
    }
    return f;
  }
  void fold(uint64_t a, uint64_t b, uint64_t height) {
    b = std::min(b, length);
    std::vector<Block> out;
    for (const Block& x : blocks) {
      // Both comparisons are strict, so a block that merely touches the range stays separate. An
      // overlapping one is absorbed and widens the range: folding [150, 300) over {100, 200}
      // leaves one block {100, 300} with the new height.
      if (x.end > a && x.start < b) {
        a = std::min(a, x.start);
        b = std::max(b, x.end);
      } else {
        out.push_back(x);
      }
    }
    out.push_back({a, b, height});
    // The merged block was appended last, so sorting restores the order that the position queries
    // depend on.
    std::sort(out.begin(), out.end(), [](const Block& x, const Block& y) { return x.start < y.start; });
    blocks = out;
  }
  void splice(uint64_t s, uint64_t removed, uint64_t inserted) {
    std::vector<Block> out;
    for (Block x : blocks) {
      // A removal touches a block when their ranges overlap, an insertion only when it falls
      // strictly inside. Inserting at a block's start therefore moves the block, and inserting at
      // its end leaves it alone.
      const bool touched = x.end > s && (removed ? x.start < s + removed : x.start < s);
      if (touched) continue;
      if (x.start >= s + removed) {
        // Subtracting first cannot wrap below zero, since the start is at least s + removed.
        x.start = x.start - removed + inserted;
        x.end = x.end - removed + inserted;
      }
      out.push_back(x);
    }
    blocks = out;
    length = length - removed + inserted;
  }
  // Unfolding is expressed as replacing one byte by one byte: the length stays the same, but
  // splice drops the block that holds the byte.
  void unfold(uint64_t p) {
    uint64_t s = std::min(p, length);
    for (const Block& b : blocks)
      if (b.start < s && s < b.end) s = b.start;
    // There is no byte at the data end, so the last one is used instead. With length 100 and a
    // block {90, 100}, unfold(100) splices at 99 and drops that block. Empty data has no byte to
    // step back to.
    if (s >= length) {
      if (s == 0) return;
      --s;
    }
    splice(s, 1, 1);
  }
};

// Compares the block list, both extents and a sample of forward mappings. A failed ASSERT leaves
// just this helper, so the caller has to check for a fatal failure itself.
void expect_same(const FoldedPositions& folds, const Model& model, const std::string& step) {
  ASSERT_EQ(folds.block_count(), model.blocks.size()) << step;
  for (size_t k = 0; k < model.blocks.size(); ++k) {
    const auto b = folds.block(uint32_t(k));
    const Block& m = model.blocks[k];
    // Index 0 is the data side and index 1 the folded side, so the height is the difference of the
    // folded bounds.
    ASSERT_EQ(Block({b.start[0], b.end[0], b.end[1] - b.start[1]}), m) << step << " block " << k;
    ASSERT_EQ(b.start[1], model.folded_start(k)) << step << " block " << k;
  }
  ASSERT_EQ(folds.data_extent(), model.length) << step;
  ASSERT_EQ(folds.folded_extent(), model.folded_extent()) << step;
  // Limits the sample to at most 97 positions whatever the length; the added 1 keeps the step from
  // being zero on short data, which would loop forever.
  const uint64_t step_size = model.length / 97 + 1;
  for (uint64_t p = 0; p <= model.length; p += step_size) {
    Range2 r;
    folds.mapping().map_position(r, true, p, nullptr);
    ASSERT_EQ(r.start[1], model.forward(p)) << step << " position " << p;
  }
}

// Records what the folding reports. It holds a reference to the folding so that expand can sample
// the suspension state during the call itself; the folding must outlive it.
class HandlerRecorder final : public ContractionsHandler {
 public:
  explicit HandlerRecorder(FoldedPositions& folds) : m_folds(folds) {}
  uint64_t contract(const Range1& range, uint64_t height) override {
    contracted.push_back({range.start, range.end, height});
    // The added 100 makes the handler's answer distinguishable from the plain height and from the
    // listener's 77.
    return height + 100;
  }
  void expand(uint64_t position) override {
    expanded.push_back(position);
    suspended_while_told.push_back(m_folds.is_suspended());
  }
  void highlight(const Range1&) override {}
  void clear_highlight() override {}
  std::vector<Block> contracted;
  std::vector<uint64_t> expanded;
  std::vector<bool> suspended_while_told;

 private:
  FoldedPositions& m_folds;
};

class WrappingRecorder final : public IWrappingEvolutions {
 public:
  uint64_t wrapping_changed(uint32_t key, const SWrappingChange& change) override {
    keys.push_back(key);
    changes.push_back(change);
    return answer;
  }
  std::vector<uint32_t> keys;
  std::vector<SWrappingChange> changes;
  uint64_t answer = 77;
};

}  // namespace

// Applies the same random operation to the real folding and to the model, then compares them after
// every step. Seeds are fixed and named in the failure text, so a failing step can be reproduced.
// Out of ten draws, four fold, two unfold, one sets the length and three splice.
TEST(TxtFoldedPositions, RandomFoldsUnfoldsAndSplicesFollowAPlainModel) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    std::mt19937_64 random(seed);
    FoldedPositions folds;
    Model model;
    const uint64_t length = 200 + random() % 2000;
    folds.set_length(length);
    model.length = length;
    for (int step = 0; step < 300; ++step) {
      const std::string name = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const int op = int(random() % 10);
      // With fewer than two bytes a fold draw falls through to the unfold branch.
      if (op < 4 && model.length > 1) {
        const uint64_t a = random() % model.length;
        // The range has at least one byte and at most 200, and ends no later than the data,
        // because the random term is below length - a.
        const uint64_t b = a + 1 + random() % std::min<uint64_t>(200, model.length - a);
        const uint64_t h = random() % 3;
        // The last argument is the block's kind, which the model does not hold and the comparison
        // does not look at.
        folds.fold({a, b}, h, uint32_t(random() % 5));
        model.fold(a, b, h);
      } else if (op < 6) {
        const uint64_t p = model.length ? random() % (model.length + 1) : 0;
        folds.unfold(p);
        model.unfold(p);
      } else if (op < 7) {
        const uint64_t l = random() % 2500;
        folds.set_length(l);
        // A new length is modelled as a splice at the end: growth inserts there, and shrinking
        // removes the tail, which also drops a block that straddles the new end.
        if (l >= model.length)
          model.splice(model.length, 0, l - model.length);
        else
          model.splice(l, model.length - l, 0);
      } else {
        const uint64_t s = model.length ? random() % (model.length + 1) : 0;
        // The extra 1 keeps the modulus nonzero when s is the data end, and still limits the
        // removal to the bytes that remain.
        const uint64_t removed = random() % std::min<uint64_t>(50, model.length - s + 1);
        const uint64_t inserted = random() % 50;
        folds.splice(s, removed, inserted);
        model.splice(s, removed, inserted);
      }
      expect_same(folds, model, name);
      // Stops at the first divergence, since later steps would only repeat the same mismatch.
      if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(folds.unfold_all());
    EXPECT_EQ(folds.block_count(), 0u);
    EXPECT_EQ(folds.folded_extent(), folds.data_extent());
  }
}

TEST(TxtFoldedPositions, FoldsMergeAndReportThroughHandlerAndListener) {
  FoldedPositions folds;
  HandlerRecorder handler(folds);
  WrappingRecorder listener;
  folds.set_length(1000);
  folds.set_file(3, &listener);
  EXPECT_EQ(listener.changes.size(), 0u) << "set before the listener";

  EXPECT_EQ(folds.fold({100, 200}, 1, 9), 77u) << "the listener's answer";
  // A change is given in folded coordinates as position, items removed and items inserted: 100
  // bytes at 100 became one item.
  EXPECT_EQ(listener.changes.back(), (SWrappingChange{100, 100, 1}));
  EXPECT_EQ(FoldedPositions::kind_of(folds.block(0)), 9u);
  folds.set_contractions_handler(&handler);
  folds.set_file(3, nullptr);
  // Overlapping [150, 300) and touching [300, 400) merges into one block of
  // the new height; the handler answers.
  EXPECT_EQ(folds.fold({150, 300}, 2, 4), 102u);
  ASSERT_EQ(folds.block_count(), 1u);
  EXPECT_EQ(folds.block(0).start[0], 100u);
  EXPECT_EQ(folds.block(0).end[0], 300u);
  EXPECT_EQ(folds.block(0).end[1], 102u);
  // The handler hears of the merged range from 100, not the requested one from 150.
  EXPECT_EQ(handler.contracted.back(), (Block{100, 300, 2}));
  EXPECT_EQ(folds.folded_extent(), 1000u - 200 + 2);

  {
    FoldedPositions::Suspension quiet(folds);
    folds.fold({500, 600}, 1, 0);
    // The block is still created while suspended; it is the second one checked after the next
    // edit.
    EXPECT_EQ(handler.contracted.size(), 1u) << "suspended: no handler call";
  }
  EXPECT_FALSE(folds.is_suspended());
  // The call returns the previous state, hence false here and true on the next line.
  EXPECT_FALSE(folds.set_suspended(true));
  EXPECT_TRUE(folds.set_suspended(false));

  // An edit before a block moves it; an edit inside one expands it through
  // the handler, suspended while it is told.
  folds.set_file(3, &listener);
  folds.splice(10, 0, 5);
  EXPECT_EQ(folds.block(0).start[0], 105u);
  EXPECT_EQ(folds.block(1).start[0], 505u);
  EXPECT_EQ(listener.changes.back(), (SWrappingChange{10, 0, 5}));
  // The edit falls inside the block now at [505, 605), which is dropped whole; the handler is told
  // its start and not the edited position.
  folds.splice(550, 3, 1);
  EXPECT_EQ(handler.expanded, (std::vector<uint64_t>{505}));
  EXPECT_EQ(handler.suspended_while_told, (std::vector<bool>{true}));
  EXPECT_FALSE(folds.is_suspended());
  ASSERT_EQ(folds.block_count(), 1u);
  // The block's one folded item became its 100 bytes, less the 2 removed.
  EXPECT_EQ(listener.changes.back(), (SWrappingChange{505 - 200 + 2, 1, 98}));

  // set_length shorter removes the blocks beyond the new end.
  folds.set_length(250);
  EXPECT_EQ(folds.block_count(), 0u);
  EXPECT_EQ(folds.data_extent(), 250u);
  EXPECT_EQ(folds.folded_extent(), 250u);

  EXPECT_THROW(folds.splice(251, 0, 1), QelError);
  // Clipped to the data end at 250, this range is empty.
  EXPECT_THROW(folds.fold({250, 260}, 1, 0), QelError) << "nothing to fold past the end";
}

// An exception from the handler must reach the caller without leaving the folding half updated:
// the block list has already changed, the listener still gets its change, and the suspension is
// lifted.
TEST(TxtFoldedPositions, AThrowingHandlerLeavesTheSuspensionAndTheListenerRight) {
  class Throwing final : public ContractionsHandler {
   public:
    uint64_t contract(const Range1&, uint64_t) override { throw QelError(QEL_ERR_FAILED); }
    void expand(uint64_t) override { throw QelError(QEL_ERR_FAILED); }
    void highlight(const Range1&) override {}
    void clear_highlight() override {}
  } handler;
  FoldedPositions folds;
  WrappingRecorder listener;
  folds.set_length(100);
  folds.set_file(1, &listener);
  folds.set_contractions_handler(&handler);
  EXPECT_THROW(folds.fold({10, 20}, 1, 0), QelError);
  EXPECT_EQ(folds.block_count(), 1u);
  ASSERT_EQ(listener.changes.size(), 1u);
  EXPECT_EQ(listener.changes.back(), (SWrappingChange{10, 10, 1}));
  EXPECT_THROW(folds.splice(15, 1, 0), QelError);
  EXPECT_FALSE(folds.is_suspended()) << "restored when the exception passed";
  EXPECT_EQ(folds.block_count(), 0u);
  // The block's single item was replaced by its 10 bytes less the one removed.
  EXPECT_EQ(listener.changes.back(), (SWrappingChange{10, 1, 9}));
}

TEST(TxtFoldedPositions, UnfoldFindsTheBlockAndStepsBackAtTheEnd) {
  FoldedPositions folds;
  folds.set_length(100);
  folds.fold({20, 30}, 1, 0);
  folds.fold({90, 100}, 1, 0);
  folds.unfold(50);  // outside every block
  EXPECT_EQ(folds.block_count(), 2u);
  folds.unfold(100);  // the data end: the block before it
  ASSERT_EQ(folds.block_count(), 1u);
  folds.unfold(25);
  EXPECT_EQ(folds.block_count(), 0u);
  EXPECT_EQ(folds.data_extent(), 100u);
  FoldedPositions empty;
  // Without data there is nothing to step back to, so the call must return quietly.
  empty.unfold(0);
  EXPECT_EQ(empty.data_extent(), 0u);

  folds.fold({40, 60}, 1, 0);
  // Starts at a value that neither lookup can produce, so a missing write would show.
  uint32_t index = 9;
  EXPECT_TRUE(folds.find_block(0, 40, index));
  EXPECT_EQ(index, 0u);
  // The first argument picks the side, 0 for data and 1 for folded. Block ends are exclusive, so
  // 60 misses, and the index then gives the place after the block. On the folded side the block of
  // height 1 covers 40 alone, so 41 misses too.
  EXPECT_FALSE(folds.find_block(0, 60, index));
  EXPECT_EQ(index, 1u);
  EXPECT_TRUE(folds.find_block(1, 40, index));
  EXPECT_FALSE(folds.find_block(1, 41, index));
  const QelDescStr block_text = folds.get_folded_block_text_at(40, QelEncoding::utf16);
  EXPECT_TRUE(block_text.is_empty());
  EXPECT_EQ(block_text.get_encoding(), QelEncoding::utf16);
  // Written as try and catch because the error code matters as well. Position 41 lies in the
  // block's data range but is neither its start nor its folded item.
  try {
    (void)folds.get_folded_block_text_at(41, QelEncoding::raw_bytes);
    FAIL();
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
  }
}

namespace {

// Loads the bytes into a fresh editor with a single splice at 0. In the raw encoding one unit is
// one byte, so positions in the text equal offsets in the file. The length is passed explicitly
// because random data may contain zero bytes.
QelSmartPtr<Qel::GapBufferTextEditor> editor_of(const std::string& bytes) {
  QelSmartPtr<Qel::GapBufferTextEditor> editor(new Qel::GapBufferTextEditor(QelEncoding::raw_bytes));
  editor->splice({0, 0}, QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()),
                                    QelEncoding::raw_bytes));
  return editor;
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened yields an empty string, not
// an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Takes its reference from head and tail, independent of the code under test. Folding [100, 200)
// and [500, 900) must leave the same bytes as cutting them out, and the position mapping must
// agree with that cut.
TEST(TxtFoldedTextEnumerator, WholeReadEqualsTheFileCutByHeadAndTail) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bivane_folded_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "random.bin").string(), cut = (dir / "cut.bin").string(),
                    ours = (dir / "ours.bin").string();
  int status = -1;
  command_output("head -c 70000 /dev/urandom > " + shell_quoted(file), &status);
  ASSERT_EQ(status, 0);
  // tail counts from 1, so +201 starts at offset 200 and the following 300 bytes end at 500; +901
  // resumes at offset 900.
  command_output("{ head -c 100 " + shell_quoted(file) + "; tail -c +201 " + shell_quoted(file) +
                     " | head -c 300; tail -c +901 " + shell_quoted(file) + "; } > " + shell_quoted(cut),
                 &status);
  ASSERT_EQ(status, 0);
  const std::string bytes = read_file(file);
  auto editor = editor_of(bytes);
  FoldedPositions folds;
  folds.set_length(bytes.size());
  folds.fold({100, 200}, 1, 0);
  folds.fold({500, 900}, 1, 0);
  QelSmartPtr<FoldedTextEnumerator> text(new FoldedTextEnumerator(editor.get(), &folds, 1));
  // The length counts the two block items, although they add no bytes to the text: two more than
  // the bytes that read_folded_text returns.
  EXPECT_EQ(text->get_length(), bytes.size() - 500 + 2);
  const QelDescStr whole = text->read_folded_text();
  {
    std::ofstream out(ours, std::ios::binary);
    out.write(reinterpret_cast<const char*>(whole.get_data()), whole.byte_length());
  }
  command_output("cmp " + shell_quoted(cut) + " " + shell_quoted(ours), &status);
  EXPECT_EQ(status, 0) << "the folded text is the file without its folded bytes";

  // A read into a buffer skips the blocks' items: 1000 folded positions
  // from 50 are 998 bytes.
  std::vector<uint8_t> buffer(1000);
  uint64_t units = 0;
  // Folded positions 50 to 1049 include the block items at 100 and 401. Both blocks lie after
  // position 50, so that is also the byte offset into the whole text.
  text->read(50, buffer.data(), 1000, units);
  EXPECT_EQ(units, 998u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + long(units)),
            std::string(reinterpret_cast<const char*>(whole.get_data()) + 50, 998));

  // A read inside a block gives its (empty) text and the offset from its
  // start; a read of an unfolded stretch stops at the next block.
  QelDescStr piece;
  uint64_t offset = 9;
  text->read(100, 50, piece, offset);
  EXPECT_TRUE(piece.is_empty());
  EXPECT_EQ(offset, 0u);
  // Folded 150 is data 249, since the first block turned 100 bytes into one item. The stretch runs
  // from there to data 500, which makes 251 bytes.
  text->read(150, 1000, piece, offset);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(piece.byte_length(), 300u - 49) << "up to the block at folded 401";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece.get_data()), 10), bytes.substr(249, 10));

  // Every data position maps forward and back as the cut says.
  FoldedNWrappedPositionMapping mapping;
  mapping.init(&folds, nullptr);
  // One information serves the whole loop in both directions, so a stored answer must be replaced
  // as soon as the position differs.
  QelSmartPtr<Qel::MappingCache> info = mapping.create_info();
  for (uint64_t p = 0; p <= bytes.size(); ++p) {
    Range2 forward, back;
    mapping.map_position(forward, true, p, info.get());
    const bool folded = (p >= 100 && p < 200) || (p >= 500 && p < 900);
    // Past the first block 100 bytes became 1 item, a shift of 99; past both, 500 bytes became 2
    // items, a shift of 498. Data 900 thus maps to 402.
    const uint64_t expected = p < 100 ? p : p < 200 ? 100 : p < 500 ? p - 99 : p < 900 ? 401 : p - 498;
    ASSERT_EQ(forward.start[1], expected) << p;
    mapping.map_position(back, false, forward.start[1], info.get());
    if (folded) {
      ASSERT_EQ(back.start[1], p < 200 ? 100u : 500u) << "a block's item maps back to its start: " << p;
    } else {
      ASSERT_EQ(back.start[1], p) << p;
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(TxtFoldedNWrappedPositionMapping, IdentityCacheAndChecks) {
  FoldedNWrappedPositionMapping mapping;
  EXPECT_FALSE(mapping.is_identity()) << "never the identity: the placer keeps its side's mapping set";
  Range2 r;
  // Before init there is no folding, so a position maps to itself on both sides as an empty range.
  mapping.map_position(r, false, 42, nullptr);
  EXPECT_EQ(r.start[0], 42u);
  EXPECT_EQ(r.start[1], 42u);
  EXPECT_EQ(r.end[0], 42u);
  EXPECT_EQ(r.end[1], 42u);
  EXPECT_THROW(mapping.bounds(r), QelError) << "no folding";

  FoldedPositions folds;
  folds.set_length(1000);
  folds.fold({10, 20}, 1, 0);
  mapping.init(&folds, nullptr);
  mapping.bounds(r);
  EXPECT_EQ(r.end[0], 1000u);
  // 1000 bytes less the 10 folded ones plus one item.
  EXPECT_EQ(r.end[1], 991u);

  // The same position with the same information: the stored answer, even
  // after the folds changed (an information lives for one request).
  QelSmartPtr<Qel::MappingCache> info = mapping.create_info();
  mapping.map_position(r, true, 500, info.get());
  EXPECT_EQ(r.start[1], 491u);
  folds.fold({30, 40}, 1, 0);
  mapping.map_position(r, true, 500, info.get());
  EXPECT_EQ(r.start[1], 491u) << "cached";
  // Passing no information bypasses the stored answer and computes afresh: two blocks now shift
  // the position by 9 each, 500 - 18 = 482.
  mapping.map_position(r, true, 500, nullptr);
  EXPECT_EQ(r.start[1], 482u);

  // The information's class, its clone, and the checked conversion.
  auto* last = dynamic_cast<FoldedNWrappedPositionMapping::LastMappingInfo*>(info.get());
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last->GetClassInfo()->GetClassName(), L"FoldedNWrappedPositionMapping::LastMappingInfo");
  EXPECT_STREQ(last->GetClassInfo()->GetBaseClassName1(), L"AlgorithmSpecificInfo");
  EXPECT_EQ(last->GetClassInfo()->CreateObject(), nullptr) << "no creation function";
  QelSmartPtr<FoldedNWrappedPositionMapping::LastMappingInfo> copy(last->clone());
  EXPECT_EQ(copy->position[0], 500u);
  EXPECT_EQ(copy->result[0].start[1], 491u);
  // Only forward requests were made, so the slot of the other direction still holds all ones, its
  // mark for no stored position.
  EXPECT_EQ(copy->position[1], ~uint64_t(0));
  // An information of another class shares the base type but not the stored fields, so the mapping
  // must reject it instead of reading it as its own.
  QelSmartPtr<Qel::MappingCache> other(new Qel::Differentiation::Seq::PositionalMatchDiffAlgorithm::SParameters());
  EXPECT_THROW(mapping.map_position(r, true, 1, other.get()), QelError);

  // Outer bounds from the folding: a position in a block gives the block's
  // data range as first and third bounds.
  FoldedNWrappedPositionMapping outer(true);
  outer.init(&folds, nullptr);
  // The folded side collapses to the block's position, 10, while the data side spans the block.
  // The plain mapping above returned an empty range on both sides.
  outer.map_position(r, true, 15, nullptr);
  EXPECT_EQ(r.start[0], 10u);
  EXPECT_EQ(r.end[0], 20u);
  EXPECT_EQ(r.start[1], 10u);
  EXPECT_EQ(r.end[1], 10u);
}
