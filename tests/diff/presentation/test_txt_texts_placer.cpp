// The placer over a real controller: presented items against GNU diff's
// side-by-side rows, folds mirrored through a contraction coordinator, the
// annotation limits inside folded blocks, visual coordinates through edits
// and folds, the multi-side mapping, and the side records kept across file
// sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diff/dyn/dyn_rendering_sources.h"
#include "diff/presentation/txt_text_wrapper.h"
#include "diff/presentation/txt_texts_placer.h"
#include "tests/diff/dyn/dyn_merge_fixture.h"
#include "tests/diff/dyn/dyn_real_files.h"
#include "tests/diff/dyn/dyn_test_util.h"

namespace {

using namespace dyntest;
using Qel::Differentiation::DynamicText::ScaledFoldedNWrappedVisualPositionMapping;
using Qel::Differentiation::DynamicText::SidedPositionConverter;
using Qel::Differentiation::DynamicText::TextsPlacer;
using Qel::Text::SPlacementRequest;
using Qel::Text::SPresentedItems;
using Range1 = Qel::SRange1<uint64_t>;
using seqtest::thrown;
namespace Seq = Qel::Differentiation::Seq;

constexpr uint64_t kFiller = SPresentedItems::kFiller;

class StringData final : public Qel::Text::DataProvider {
 public:
  explicit StringData(std::string bytes) : bytes_(std::move(bytes)) {}
  void read(uint64_t position, uint32_t count, uint8_t* buffer) override {
    for (uint32_t i = 0; i < count; ++i) buffer[i] = uint8_t(bytes_[position + i]);
  }
  uint64_t get_length() override { return bytes_.size(); }
  void replace(uint64_t, uint64_t, const std::vector<uint8_t>&) override {}

 private:
  std::string bytes_;
};

template <class T>
struct Collect final : ICollectionPush<T> {
  uint32_t push(const T& value) override {
    items.push_back(value);
    return uint32_t(items.size() - 1);
  }
  std::vector<T> items;
};

// Files compared by the binary algorithm (couples of neighbours), run to
// idle, placed side by side with their folded-and-wrapped lines.
struct Placed {
  explicit Placed(const std::vector<std::string>& texts) : bytes(texts) {
    owner.options = Seq::SBinaryAlgorithmOptions{true, 16384, 1};
    controller.set_algorithms_controller(&owner);
    for (uint32_t f = 0; f < texts.size(); ++f) controller.set_file_source(f, text_of(texts[f]));
    for (uint32_t f = 0; f + 1 < texts.size(); ++f) controller.add_couple(SCouple{f, f + 1}, false);
    run_until_idle(controller);
    placer.attach(&controller);
    place({});
  }
  ~Placed() { controller.disable_comparison(); }

  // The files in the order given (all of them by default).
  void place(std::vector<uint32_t> files) {
    if (files.empty())
      for (uint32_t f = 0; f < bytes.size(); ++f) files.push_back(f);
    std::vector<Qel::Text::DataProvider*> providers;
    std::vector<SPositionedTextItem::Segmentation*> segmentations;
    for (uint32_t f : files) {
      data.push_back(std::make_unique<StringData>(bytes[f]));
      providers.push_back(data.back().get());
      segmentations.push_back(&controller.file(int32_t(f))->segmentation);
    }
    placer.set_files(files, providers, segmentations);
    placer.set_wrappings(std::vector<const Qel::PositionalMapping<uint64_t>*>(files.size(), nullptr));
  }

  Qel::Text::AnnotationProvider& side(uint32_t key) { return *placer.get_provider(key); }

  std::vector<SPresentedItems> present(uint32_t key, uint64_t first, uint64_t end, uint64_t window_end) {
    Collect<SPresentedItems> out;
    int32_t result = -1;
    side(key).get_presented_items(SPlacementRequest{first, end, window_end, 0, 16}, out, result);
    EXPECT_EQ(result, 0);
    return out.items;
  }

  // One entry per presented item: its data position, or kFiller.
  std::vector<uint64_t> rows_of(uint32_t key) {
    const uint64_t length = side(key).get_visual_length();
    std::vector<uint64_t> rows;
    for (const SPresentedItems& run : present(key, 0, length, length + 7)) {
      EXPECT_EQ(run.height & 0xFFFF, 0);
      EXPECT_EQ(run.folded_length, 0u);
      for (int64_t k = 0; k < run.height >> 16; ++k)
        rows.push_back(run.first_data_position == kFiller ? kFiller : run.first_data_position + uint64_t(k));
    }
    return rows;
  }

  std::vector<std::string> bytes;
  BinaryOwner owner;
  DiffController controller;
  std::vector<std::unique_ptr<StringData>> data;
  TextsPlacer placer;
};

bool have_tools() { return system("diff --version > /dev/null 2>&1 && od --version > /dev/null 2>&1") == 0; }

// The gutter characters of diff -y -t -W 250 over two files.
std::string side_by_side_gutters(const std::string& pa, const std::string& pb) {
  const std::string out = seqtest::run("diff -y -t -W 250 '" + pa + "' '" + pb + "'");
  std::istringstream in(out.substr(0, out.rfind('\x01')));
  std::string line, gutters;
  while (std::getline(in, line)) gutters.push_back(line.size() > 124 ? line[124] : ' ');
  return gutters;
}

// The gutters over the one-byte-a-line dumps of two byte strings.
std::string diff_gutters(const seqtest::TempDir& dir, const std::string& a, const std::string& b) {
  const std::string pa = dir.file("a"), pb = dir.file("b"), da = dir.file("a.od"), db = dir.file("b.od");
  seqtest::write_file(pa, a);
  seqtest::write_file(pb, b);
  seqtest::run("od -An -v -tx1 -w1 '" + pa + "' > '" + da + "'; od -An -v -tx1 -w1 '" + pb + "' > '" + db + "'");
  return side_by_side_gutters(da, db);
}

// The rows two sides give, as diff -y would print their gutters; rows that
// are filler on both sides are dropped.
std::string gutters_of(const std::vector<uint64_t>& left, const std::vector<uint64_t>& right, uint64_t& left_next,
                       uint64_t& right_next) {
  std::string gutters;
  EXPECT_EQ(left.size(), right.size());
  for (size_t r = 0; r < left.size() && r < right.size(); ++r) {
    const bool l = left[r] != kFiller, g = right[r] != kFiller;
    if (l) {
      EXPECT_EQ(left[r], left_next++) << "row " << r;
    }
    if (g) {
      EXPECT_EQ(right[r], right_next++) << "row " << r;
    }
    if (l && g) gutters.push_back('=');
    if (l && !g) gutters.push_back('<');
    if (!l && g) gutters.push_back('>');
  }
  return gutters;
}

std::string normalized(std::string gutters) {
  for (char& c : gutters)
    if (c == ' ' || c == '|') c = '=';
  return gutters;
}

const std::string kBase = "The quick brown fox jumps over the lazy dog; pack my box with five dozen jugs.";

TEST(TextsPlacer, PresentedItemsAreDiffSideBySideRows) {
  if (!have_tools()) GTEST_SKIP() << "GNU diff and od are needed";
  seqtest::TempDir dir("texts_placer");
  const std::vector<std::string> others{
      "The quick brown fox leaps over the lazy dog; pack my box with five dozen jugs.",
      "The quick brown fox jumps over the la#1zy dog; pa#1ck my box with fi%%ve dozen jugs.",
      "The quick bn fox jumps over the ly dog; pack my box with fe dozen jugs.",
  };
  for (const std::string& other : others) {
    SCOPED_TRACE(other);
    Placed p({kBase, other});
    {
      std::vector<Seq::SChange> ours = built_in_changes(p.controller, 0);
      for (Seq::SChange& c : ours) c.flags = 0;
      const std::string dumps = dir.file("x");
      ASSERT_FALSE(ours.empty());
    }
    const std::string expected = normalized(diff_gutters(dir, kBase, other));
    uint64_t l = 0, r = 0;
    const std::vector<uint64_t> left = p.rows_of(0), right = p.rows_of(1);
    ASSERT_EQ(left.size(), expected.size());
    EXPECT_EQ(gutters_of(left, right, l, r), expected);
    EXPECT_EQ(l, kBase.size());
    EXPECT_EQ(r, other.size());

    // A request from the middle of each row's stretch starts at its data
    // position; a window past the data stops at the data's end.
    for (uint64_t first = 0; first < left.size(); first += 7) {
      const std::vector<SPresentedItems> runs = p.present(0, first, left.size(), left.size() + 40);
      ASSERT_FALSE(runs.empty());
      EXPECT_EQ(runs.front().first_data_position, left[first]) << first;
      int64_t height = 0;
      for (const auto& run : runs) height += run.height;
      EXPECT_EQ(uint64_t(height >> 16), left.size() - first);
    }
  }
}

TEST(TextsPlacer, ThreeFilesEveryRowHoldsContentOrFillerAndEachCoupleIsItsDiff) {
  if (!have_tools()) GTEST_SKIP() << "GNU diff and od are needed";
  seqtest::TempDir dir("texts_placer3");
  const std::string a = kBase;
  const std::string b = "The quick brown fox leaps over the lazy dog; pack my box with five dozen jugs.";
  const std::string c = "The quick brown fox leaps over the lazy dog; pack my bag with five dozen jugs!!";
  Placed p({a, b, c});
  const std::vector<uint64_t> rows[3] = {p.rows_of(0), p.rows_of(1), p.rows_of(2)};
  ASSERT_EQ(rows[0].size(), rows[1].size());
  ASSERT_EQ(rows[1].size(), rows[2].size());
  const std::string* texts[3] = {&a, &b, &c};
  for (uint32_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    uint64_t l = 0, r = 0;
    EXPECT_EQ(gutters_of(rows[k], rows[k + 1], l, r), normalized(diff_gutters(dir, *texts[k], *texts[k + 1])));
    EXPECT_EQ(l, texts[k]->size());
    EXPECT_EQ(r, texts[k + 1]->size());
  }
}

// Folds side 0 and counts the coordinator's calls.
struct StandInCoordinator final : TextsPlacer::ContractionCoordinator {
  void corresponding_stretches(uint32_t file_key, const Range1& range, std::vector<SStretch>& out) override {
    ++stretch_calls;
    for (uint32_t key : keys)
      if (key != file_key) out.push_back({key, range.start, range.end - range.start, 1});
  }
  void corresponding_positions(uint32_t file_key, uint64_t position, std::vector<SPosition>& out) override {
    ++position_calls;
    for (uint32_t key : keys)
      if (key != file_key) out.push_back({key, position});
  }
  std::vector<uint32_t> keys;
  int stretch_calls = 0;
  int position_calls = 0;
};

// The limits of a fixed list at data positions.
struct FixedLimits final : TextsPlacer::LimitsProvider {
  struct Source final : Qel::OrderedSource<Qel::Text::SAnnotationLimit> {
    explicit Source(std::vector<int64_t> p) : positions(std::move(p)) {}
    bool next(Qel::Text::SAnnotationLimit& out) override {
      if (at == positions.size()) return false;
      out = Qel::Text::SAnnotationLimit{};
      out.data_position = positions[at++];
      return true;
    }
    std::vector<int64_t> positions;
    size_t at = 0;
  };
  Qel::OrderedSource<Qel::Text::SAnnotationLimit>* get_annotation_sources(
      uint32_t file_key, const Seq::FileToRoleMapping& roles, const Range1& range,
      const Qel::MultiSideToSinglePositionalMapping<uint64_t>* mapping, bool& caller_owns) override {
    EXPECT_NE(mapping, nullptr);
    EXPECT_EQ(roles.get_file_role(file_key), file_key);
    asked.push_back(range);
    caller_owns = true;
    return new Source(positions);
  }
  std::vector<int64_t> positions;
  std::vector<Range1> asked;
};

TEST(TextsPlacer, AFoldPresentsOneItemAndIsMirroredOnceWithTheLimitsInsideIt) {
  std::string a(1000, 'x'), b = a;
  a += "tail one";
  b += "tail two!";
  for (size_t i = 0; i < 1000; ++i) a[i] = b[i] = char('a' + (i * 7) % 26);
  Placed p({a, b, a});
  StandInCoordinator coordinator;
  coordinator.keys = {0, 1, 2};
  p.placer.set_contraction_coordinator(&coordinator);
  FixedLimits limits;
  limits.positions = {500, 1000, 1003};
  p.placer.set_permanent_limits_provider(&limits);

  EXPECT_EQ(p.placer.get_contractions_handler(0)->contract(Range1{0, 1000}, 1), 1u);
  EXPECT_EQ(coordinator.stretch_calls, 1) << "the mirrored folds do not come back";
  EXPECT_FALSE(p.placer.is_suspended());
  for (uint32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(p.placer.side(k).folds.block_count(), 1u);
    const std::vector<SPresentedItems> runs = p.present(k, 0, 4, 4);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0], (SPresentedItems{0, 1 << 16, 1000}));
    EXPECT_EQ(runs[1].first_data_position, 1000u);
  }
  // The limits of the last presented range: inside the block carries the
  // byte, at its end it does not.
  Collect<Qel::Text::SAnnotationLimit> pushed;
  p.side(0).get_annotation_limits(false, pushed);
  ASSERT_EQ(pushed.items.size(), 3u);
  EXPECT_EQ(pushed.items[0].inside_folded_block, 1);
  EXPECT_EQ(pushed.items[1].inside_folded_block, 0);
  EXPECT_EQ(pushed.items[2].inside_folded_block, 0);
  ASSERT_EQ(limits.asked.size(), 1u);
  EXPECT_EQ(limits.asked[0], (Range1{0, 1003}));
  // No volatile provider: nothing.
  Collect<Qel::Text::SAnnotationLimit> none;
  p.side(0).get_annotation_limits(true, none);
  EXPECT_TRUE(none.items.empty());

  // Unfolding one side unfolds the others once.
  p.placer.get_contractions_handler(1)->expand(10);
  EXPECT_EQ(coordinator.position_calls, 1);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(p.placer.side(k).folds.block_count(), 0u) << k;
}

struct AnnotationCalls final : Qel::Text::AnnotationProvider::AnnotationsEvents {
  void annotations_changed(uint64_t position, uint64_t length, bool volatile_only) override {
    calls.push_back({position, length, volatile_only ? 1u : 0u});
  }
  std::vector<std::array<uint64_t, 3>> calls;
};

// A highlight reports its old and its new range as volatile changes on the
// axis, on its side and on the sides it is mirrored to; clearing clears all.
TEST(TextsPlacer, HighlightsAreVolatileChangesMirroredOnce) {
  Placed p({"abcdefgh", "abcXYZdefgh"});
  StandInCoordinator coordinator;
  coordinator.keys = {0, 1};
  p.placer.set_contraction_coordinator(&coordinator);
  AnnotationCalls calls[2];
  for (uint32_t k = 0; k < 2; ++k) p.side(k).add_annotation_listener(&calls[k]);
  p.placer.get_contractions_handler(1)->highlight(Range1{4, 6});
  EXPECT_EQ(coordinator.stretch_calls, 1);
  EXPECT_EQ(calls[1].calls, (std::vector<std::array<uint64_t, 3>>{{4, 2, 1}}));
  // Side 0's 4 and 6 stand beside side 1's 7 and 9.
  EXPECT_EQ(calls[0].calls, (std::vector<std::array<uint64_t, 3>>{{7, 2, 1}}));
  EXPECT_EQ(p.placer.side(0).provider.highlight_range(), (Range1{4, 6}));
  p.placer.get_contractions_handler(0)->clear_highlight();
  EXPECT_EQ(calls[0].calls.back(), (std::array<uint64_t, 3>{7, 2, 1}));
  EXPECT_EQ(calls[1].calls.back(), (std::array<uint64_t, 3>{4, 2, 1}));
  for (uint32_t k = 0; k < 2; ++k) EXPECT_TRUE(p.placer.side(k).provider.highlight_range().is_empty()) << k;
  EXPECT_FALSE(p.placer.is_suspended());
}

TEST(TextsPlacer, FillerAndFoldsAreTheRequestsItemsAndAWrappedFoldIsAnError) {
  Placed p({"abcdefgh", "abcXYZdefgh"});
  // Side 0 is filler where side 1 holds XYZ.
  const std::vector<SPresentedItems> runs = p.present(0, 0, 11, 11);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (SPresentedItems{0, 3 << 16, 0}));
  EXPECT_EQ(runs[1], (SPresentedItems{kFiller, 3 << 16, 0}));
  EXPECT_EQ(runs[2], (SPresentedItems{3, 5 << 16, 0}));

  // A side with a wrapping mapping cannot present a folded block.
  p.placer.get_contractions_handler(1)->contract(Range1{0, 2}, 1);
  struct Identity final : Qel::PositionalMapping<uint64_t> {
    Range2& map_position(Range2& out, bool, uint64_t position, Qel::MappingCache*) const override {
      out = Range2{{{position, position}}, {{position, position}}};
      return out;
    }
    void subset(Qel::AssociationListPtr<uint64_t>&, bool, const Range1&, Range2&, Qel::MappingCache*) const override {
      throw QelError(QEL_ERR_INCONSISTENT);
    }
    Range2& bounds(Range2& out) const override {
      out = Range2{{{0, 0}}, {{11, 11}}};
      return out;
    }
  } wrapping;
  p.placer.side(1).wrapping = &wrapping;
  Collect<SPresentedItems> out;
  int32_t result = 0;
  EXPECT_EQ(thrown([&] { p.side(1).get_presented_items(SPlacementRequest{0, 4, 4, 0, 16}, out, result); }),
            (std::pair<int32_t, std::string>{QEL_ERR_NOT_IMPLEMENTED, "wrapped text"}));
}

struct CountingListener final : Qel::Text::DataProvider::DataEvents {
  void data_changed(uint64_t start, uint64_t length, uint64_t new_length) override {
    calls.push_back({start, length, new_length});
  }
  std::vector<std::array<uint64_t, 3>> calls;
};

TEST(TextsPlacer, ACouplesEventRefreshesEverySideAndUnknownListenersAreErrors) {
  Placed p({"abcdefgh", "abcXdefgh", "abcXdefgY"});
  CountingListener listeners[3];
  for (uint32_t k = 0; k < 3; ++k) {
    p.side(k).add_placement_listener(&listeners[k]);
    p.present(k, 2, 6, 9);
  }
  DiffController::SNewDifferencesEvent event;
  event.couple = 1 | DiffController::kLastOfBatch;  // couple {1, 2}
  event.start = 7;
  event.end = 8;
  event.second_start = 7;
  event.second_end = 8;
  p.placer.on_new_differences(event);
  for (uint32_t k = 0; k < 3; ++k) {
    ASSERT_EQ(listeners[k].calls.size(), 1u) << k;
    EXPECT_EQ(listeners[k].calls[0], (std::array<uint64_t, 3>{2, 7, 7}));
  }
  CountingListener stranger;
  const std::pair<int32_t, std::string> never{QEL_ERR_INCONSISTENT, "unregistering never-registered events interface"};
  EXPECT_EQ(thrown([&] { p.side(0).remove_placement_listener(&stranger); }), never);
  EXPECT_EQ(thrown([&] { p.side(0).remove_annotation_listener(nullptr); }), never);
  EXPECT_TRUE(p.side(0).remove_placement_listener(&listeners[0]));
}

// An edit of a file reaches every side's view through the controller's
// difference events of the couples the placer listens to.
TEST(TextsPlacer, AnEditRefreshesTheViewsThroughTheCouplesEvents) {
  Merged m(dyntest::three_way_edits(), dyntest::three_way());
  ASSERT_GT(m.settle(), 0);
  std::vector<std::unique_ptr<StringData>> data;
  std::vector<Qel::Text::DataProvider*> providers;
  for (uint32_t f = 0; f < 3; ++f) {
    data.push_back(std::make_unique<StringData>(m.bytes[f]));
    providers.push_back(data.back().get());
  }
  TextsPlacer placer;
  placer.attach(&m.controller);
  std::vector<SPositionedTextItem::Segmentation*> segmentations;
  for (int32_t f = 0; f < 3; ++f) segmentations.push_back(&m.controller.file(f)->segmentation);
  placer.set_files({0, 1, 2}, providers, segmentations);
  ASSERT_EQ(placer.couples().size(), 2u);
  // A coordinate registered among the controller's own items.
  Qel::Text::VisualCoordinatePtr c = placer.get_provider(0)->create_coordinate_at_data(3000, 0, 1, nullptr);
  CountingListener listeners[3];
  for (uint32_t k = 0; k < 3; ++k) {
    placer.get_provider(k)->add_placement_listener(&listeners[k]);
    Collect<SPresentedItems> out;
    int32_t result = 0;
    placer.get_provider(k)->get_presented_items(SPlacementRequest{1990, 2010, 2010, 0, 16}, out, result);
  }
  // Three bytes inserted into file 2 before the coordinate.
  m.editors[2]->splice({2000, 0}, bytes_text("QQQ"));
  m.bytes[2].insert(2000, "QQQ");
  m.controller.splice_edit(2, DiffController::SEdit{2000, 0, 3});
  ASSERT_GT(m.settle(), 0);
  const auto* pc = static_cast<const TextsPlacer::PermanentCoord*>(c.get());
  EXPECT_EQ(pc->position(0), 3000u);
  EXPECT_EQ(pc->position(2), 3003u);
  for (uint32_t k = 0; k < 3; ++k) {
    ASSERT_FALSE(listeners[k].calls.empty()) << k;
    EXPECT_EQ(listeners[k].calls.back(), (std::array<uint64_t, 3>{1990, 20, 20}));
  }
}

// With the alignment off every file stands alone from the axis start.
TEST(TextsPlacer, WithoutAlignmentEachFileStandsAlone) {
  Placed p({"abcdefgh", "abcXYZdefgh"});
  p.placer.associator().set_alignment(false);
  const std::vector<uint64_t> left = p.rows_of(0), right = p.rows_of(1);
  EXPECT_EQ(left, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, kFiller, kFiller, kFiller}));
  EXPECT_EQ(right, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(p.side(0).get_visual_position(*p.side(0).create_coordinate_at_data(5, 0, 1, nullptr)).value,
            int64_t(5) << 16);
}

// Hands a folding's change to the wrapper of the file it belongs to.
struct WrapperOfFile final : Qel::Text::IWrappingEvolutions {
  uint64_t wrapping_changed(uint32_t key, const Qel::Text::SWrappingChange& change) override {
    return wrappers.at(key)->wrapping_changed(key, change);
  }
  std::vector<Qel::Text::TextWrapper*> wrappers;
};

// One entry per axis item: the role's visual position there, or kFiller.
std::vector<uint64_t> axis_rows(Seq::Associator& associator, uint32_t role) {
  const Seq::AlignedAssociationList& list = associator.aligned_list(role);
  std::vector<uint64_t> rows;
  for (uint32_t i = 0; i < list.count(); ++i) {
    const Seq::SAlignedAssociation& a = list.item(i);
    for (uint64_t x = a.start; x < a.end; ++x) rows.push_back(a.gap ? kFiller : a.role_start + (x - a.start));
  }
  return rows;
}

TEST(TextsPlacer, WrappedSidesAlignTheirLinesWhereTheWrapperBreaks) {
  if (!have_tools()) GTEST_SKIP() << "GNU diff is needed";
  seqtest::TempDir dir("texts_placer_wrapped");
  const std::string a = "alpha\nbravo\ncharlie\ndelta\necho\nfoxtrot\ngolf\nhotel\n";
  const std::string b = "alpha\nbravo\nXXXXXXXXXX\ncharlie\ndelta\necho\nfoxtrot\nhotel\nindia\n";
  const std::string pa = dir.file("a.txt"), pb = dir.file("b.txt");
  seqtest::write_file(pa, a);
  seqtest::write_file(pb, b);
  Placed p({a, b});
  const std::vector<uint64_t> bytes[2] = {axis_rows(p.placer.associator(), 0), axis_rows(p.placer.associator(), 1)};
  ASSERT_EQ(bytes[0].size(), bytes[1].size());

  // Each side wrapped at its line ends, over its folded text.
  WrapperOfFile of_file;
  std::vector<std::unique_ptr<Qel::Text::TextWrapper>> wrappers;
  std::vector<QelSmartPtr<Qel::Text::FoldedTextEnumerator>> texts;
  std::vector<const Qel::PositionalMapping<uint64_t>*> mappings;
  for (uint32_t f = 0; f < 2; ++f) {
    Qel::Text::FoldedPositions& folds = p.placer.side(f).folds;
    QelTextEnumerator::Ptr base = text_of(p.bytes[f]);
    texts.emplace_back(new Qel::Text::FoldedTextEnumerator(base.get(), &folds, 1));
    wrappers.push_back(std::make_unique<Qel::Text::TextWrapper>());
    Qel::Text::TextWrapper& wrapper = *wrappers.back();
    ASSERT_TRUE(wrapper.set_stage_count(1));
    wrapper.set_immediate_stage_count(1);
    wrapper.set_algorithm(0, new Qel::Text::NewlineWrapAlgorithm(), nullptr);
    wrapper.set_folded_ranges(&folds.folded_ranges());
    wrapper.set_text(texts.back().get());
    of_file.wrappers.push_back(&wrapper);
    mappings.push_back(wrapper.wrapping_mapping());
  }
  p.placer.set_wrapping_listeners({&of_file});
  p.placer.set_wrappings(mappings);

  // The rows are the lines diff -y pairs, every line break where the
  // wrapper put it.
  const std::string expected = normalized(side_by_side_gutters(pa, pb));
  ASSERT_EQ(expected, "==>====<=>");
  std::vector<uint64_t> lines[2] = {axis_rows(p.placer.associator(), 0), axis_rows(p.placer.associator(), 1)};
  uint64_t next[2] = {0, 0};
  EXPECT_EQ(gutters_of(lines[0], lines[1], next[0], next[1]), expected);
  EXPECT_EQ(next[0], 8u);
  EXPECT_EQ(next[1], 9u);
  EXPECT_EQ(p.placer.associator().aligned_list(0).role_end(), 8u);
  EXPECT_EQ(p.placer.associator().aligned_list(1).role_end(), 9u);

  // Two lines side by side hold bytes that the unwrapped alignment puts
  // side by side.
  const auto line_of = [&](uint32_t f, uint64_t byte) {
    return uint64_t(std::count(p.bytes[f].begin(), p.bytes[f].begin() + int64_t(byte), '\n'));
  };
  for (size_t row = 0; row < lines[0].size(); ++row) {
    if (lines[0][row] == kFiller || lines[1][row] == kFiller) continue;
    bool met = false;
    for (size_t x = 0; x < bytes[0].size() && !met; ++x)
      met = bytes[0][x] != kFiller && bytes[1][x] != kFiller && line_of(0, bytes[0][x]) == lines[0][row] &&
            line_of(1, bytes[1][x]) == lines[1][row];
    EXPECT_TRUE(met) << "row " << row;
  }

  // A wrapped side presents lines: each starts at its line's first byte.
  EXPECT_EQ(p.present(0, 1, 4, 4),
            (std::vector<SPresentedItems>{{6, 1 << 16, 0}, {kFiller, 1 << 16, 0}, {12, 1 << 16, 0}}));

  // delta and echo folded on both sides: one block line each, side by side.
  p.placer.get_contractions_handler(0)->contract(Range1{20, 31}, 1);
  p.placer.get_contractions_handler(1)->contract(Range1{31, 42}, 1);
  lines[0] = axis_rows(p.placer.associator(), 0);
  lines[1] = axis_rows(p.placer.associator(), 1);
  next[0] = next[1] = 0;
  EXPECT_EQ(gutters_of(lines[0], lines[1], next[0], next[1]), "==>===<=>");
  EXPECT_EQ(next[0], 7u);
  EXPECT_EQ(next[1], 8u);
  ASSERT_GT(lines[0].size(), 4u);
  EXPECT_EQ(lines[0][4], 3u) << "side 0's block line";
  EXPECT_EQ(lines[1][4], 4u) << "side 1's block line";
  // Lines before the block present; a piece holding the block cannot.
  EXPECT_EQ(p.present(0, 0, 2, 2), (std::vector<SPresentedItems>{{0, 2 << 16, 0}}));
  Collect<SPresentedItems> out;
  int32_t result = 0;
  EXPECT_EQ(thrown([&] { p.side(0).get_presented_items(SPlacementRequest{0, 5, 5, 0, 16}, out, result); }),
            (std::pair<int32_t, std::string>{QEL_ERR_NOT_IMPLEMENTED, "wrapped text"}));
  p.placer.set_wrapping_listeners({});
}

// A provider no placer set up presents nothing and refuses what needs one.
TEST(TextsPlacer, AProviderWithoutPlacer) {
  TextsPlacer::RenderedFilePortion lone;
  EXPECT_EQ(lone.get_placement_coordinator(), nullptr);
  EXPECT_EQ(lone.get_lines_properties(), nullptr);
  EXPECT_EQ(lone.get_visual_length(), 0u);
  EXPECT_FALSE(lone.has_associations());
  EXPECT_FALSE(lone.follows_data_one_to_one());
  Collect<SPresentedItems> out;
  int32_t result = -1;
  lone.get_presented_items(SPlacementRequest{0, 10, 10, 0, 16}, out, result);
  EXPECT_TRUE(out.items.empty());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(thrown([&] { lone.contract(Range1{0, 4}, 1); }).first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(thrown([&] { lone.create_coordinate_at_data(0, 0, 1, nullptr); }).first, QEL_ERR_INCONSISTENT);
}

TEST(TextsPlacer, SidesFollowTheirFilesAcrossFileSets) {
  Placed p({"abcdefgh", "abcXdefgh", "abcXdefgY"});
  p.placer.get_contractions_handler(1)->contract(Range1{4, 8}, 1);
  TextsPlacer::SSideInfo* side1 = &p.placer.side(1);
  TextsPlacer::SSideInfo* side2 = &p.placer.side(2);
  p.place({2, 1, 0});
  EXPECT_EQ(&p.placer.side(1), side1);
  EXPECT_EQ(&p.placer.side(0), side2);
  EXPECT_EQ(p.placer.side(1).folds.block_count(), 1u) << "the blocks stay with their file";
  EXPECT_EQ(p.placer.side(1).provider.side_index(), 1u);
  EXPECT_EQ(p.placer.side(0).provider.file_key(), 2u);
  // Replacing file 0 by file 2's neighbour set keeps the others.
  p.place({2, 1});
  EXPECT_EQ(&p.placer.side(0), side2);
  EXPECT_EQ(&p.placer.side(1), side1);
  EXPECT_EQ(p.placer.get_provider(0), nullptr);
  const uint32_t* keys = nullptr;
  uint32_t count = 0;
  p.placer.get_files(keys, count);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(keys[0], 2u);

  // The files set alone (no wrappings given after): the alignment reads each
  // side's own mapping, not the one its index held before or a side gone.
  p.placer.set_files({0, 1}, {p.data[0].get(), p.data[1].get()},
                     {&p.controller.file(0)->segmentation, &p.controller.file(1)->segmentation});
  EXPECT_EQ(p.placer.associator().aligned_list(0).role_end(), 8u);
  EXPECT_EQ(p.placer.associator().aligned_list(1).role_end(), 9u - 4 + 1) << "file 1's block folds its four bytes";
}

TEST(TextsPlacer, CoordinatesFollowEditsFoldsAndCompareByTheNextFile) {
  Placed p({"abcdefghijklmnop", "abcdXefghijklmnop"});
  auto& side0 = p.side(0);
  // Made at a data position: every file's corresponding position.
  bool inexact = true;
  Qel::Text::VisualCoordinatePtr c = side0.create_coordinate_at_data(8, 0, 1, &inexact);
  EXPECT_FALSE(inexact);
  auto* pc = static_cast<const TextsPlacer::PermanentCoord*>(c.get());
  ASSERT_EQ(pc->count(), 2u);
  EXPECT_EQ(pc->position(0), 8u);
  EXPECT_EQ(pc->position(1), 9u);
  EXPECT_TRUE(pc->is_registered(0) && pc->is_registered(1));
  EXPECT_EQ(side0.get_visual_position(*c).value, int64_t(9) << 16);

  // A splice before it in file 1 moves that file's position.
  p.controller.file(1)->segmentation.splice(2, 3);
  EXPECT_EQ(pc->position(1), 12u);
  EXPECT_EQ(pc->position(0), 8u);

  // After a fold the coordinate resolves to the block's item.
  Placed q({"abcdefghijklmnop", "abcdefghijklmnop"});
  Qel::Text::VisualCoordinatePtr d = q.side(0).create_coordinate_at_data(9, 0, 1, nullptr);
  q.placer.get_contractions_handler(0)->contract(Range1{6, 12}, 1);
  EXPECT_EQ(q.side(0).get_visual_position(*d).value, (int64_t(6) << 16) + 3);
  // From a visual position and back: side 0's block stands beside side 1's
  // first byte of the stretch, filler beside the rest, so the axis keeps
  // side 1's positions.
  Qel::Text::VisualCoordinatePtr e =
      q.side(0).create_coordinate_at_visual(Qel::Text::SVisualPosition{int64_t(13) << 16}, 1, nullptr);
  EXPECT_EQ(e->get_position(), 13u);
  auto* pe = static_cast<const TextsPlacer::PermanentCoord*>(e.get());
  EXPECT_EQ(pe->position(1), 13u);
  EXPECT_EQ(q.side(0).get_visual_position(*e).value, int64_t(13) << 16);
  EXPECT_EQ(q.side(1).get_visual_position(*e).value, int64_t(13) << 16);
  // The sub-position goes to the own file's data position.
  Qel::Text::VisualCoordinatePtr f =
      q.side(1).create_coordinate_at_visual(Qel::Text::SVisualPosition{(int64_t(3) << 16) + 2}, 1, nullptr);
  EXPECT_EQ(static_cast<const TextsPlacer::PermanentCoord*>(f.get())->position(1), 5u);
  EXPECT_EQ(static_cast<const TextsPlacer::PermanentCoord*>(f.get())->position(0), 3u);
  f.reset();

  // Equal own positions compare by the next file.
  const auto at = [&](std::vector<uint64_t> positions) {
    return side0.create_coordinate(std::make_shared<const std::vector<uint64_t>>(positions));
  };
  EXPECT_LT(at({5, 7})->compare(*at({5, 9})), 0);
  EXPECT_GT(at({6, 1})->compare(*at({5, 9})), 0);
  EXPECT_EQ(at({5, 7})->compare(*at({5, 7})), 0);
  EXPECT_EQ(at({5, 7})->compare(Qel::Text::TrivialVisualCoordinate(5)), 0);

  // Another class of coordinate.
  EXPECT_EQ(thrown([&] { side0.get_visual_position(Qel::Text::TrivialVisualCoordinate(3)); }),
            (std::pair<int32_t, std::string>{QEL_ERR_INCONSISTENT, "not a PermanentCoord nor a SingleCoord!"}));
  // Destroyed coordinates leave the segmentation.
  const auto registered = [&] {
    uint32_t n = 0;
    auto& segmentation = q.controller.file(0)->segmentation;
    for (uint32_t s = 0; s < segmentation.count(); ++s) n += segmentation.segment_at(s)->count();
    return n;
  };
  const uint32_t before = registered();
  d.reset();
  e.reset();
  EXPECT_EQ(registered(), before - 2);
}

TEST(TextsPlacer, AFarPositionInsideABlockResolvesWithTheDistanceCapped) {
  const std::string big(70000, 'q');
  Placed p({big, big});
  p.placer.get_contractions_handler(0)->contract(Range1{0, 70000}, 1);
  TextsPlacer::SingleCoord* single = new TextsPlacer::SingleCoord(69999, &p.controller.file(0)->segmentation);
  Qel::Text::VisualCoordinatePtr hold(single);
  EXPECT_TRUE(single->is_registered());
  EXPECT_EQ(p.side(0).get_visual_position(*single).value, 0xFFFF);
  EXPECT_EQ(single->compare(Qel::Text::TrivialVisualCoordinate(70000)), -1);
}

TEST(ScaledFoldedNWrappedVisualPositionMapping, SidesMeetOnTheAxisOrNot) {
  Placed p({"abcdefgh", "abcXYZdefgh"});
  ScaledFoldedNWrappedVisualPositionMapping mapping;
  p.placer.build_visual_mapping(mapping);
  EXPECT_EQ(mapping.mapping_count(), 2u);
  ScaledFoldedNWrappedVisualPositionMapping::Information info;
  mapping.create_mapping_information(info);
  const uint32_t both[2] = {0, 1};
  uint64_t first[2], second[2];
  Range1 r;
  struct Case {
    uint64_t positions[2];
    Range1 expected;
  } cases[] = {
      {{1, 1}, {1, 2}},  // content on both
      {{3, 3}, {3, 4}},  // side 0 stands at 3 through the gap; side 1 at X
      {{3, 6}, {6, 7}},  // after the gap
      {{1, 5}, {2, 2}},  // disjoint: empty where they came closest
  };
  for (const Case& c : cases) {
    mapping.map_sides_to_single(r, c.positions, first, second, both, 2, info);
    EXPECT_EQ(r, c.expected) << c.positions[0] << "," << c.positions[1];
    EXPECT_EQ(first[1], 0u);
  }
  // One side alone over its gap-sitting position spans the gap.
  const uint32_t zero[1] = {0};
  const uint64_t three = 3;
  mapping.map_sides_to_single(r, &three, first, second, zero, 1, info);
  EXPECT_EQ(r, (Range1{3, 7}));
  // No side listed: nothing narrows the whole axis.
  mapping.map_sides_to_single(r, &three, first, second, zero, 0, info);
  EXPECT_EQ(r, (Range1{0, ~uint64_t(0)}));

  // Without an associator: the empty range at the side's visual position.
  ScaledFoldedNWrappedVisualPositionMapping alone;
  alone.set_up(nullptr, {&p.placer.side(0).folds}, {nullptr});
  const uint64_t five = 5;
  alone.map_sides_to_single(r, &five, first, second, zero, 1, ScaledFoldedNWrappedVisualPositionMapping::Information());
  EXPECT_EQ(r, (Range1{5, 5}));

  // Another information class.
  QelSmartPtr<Qel::MappingCache> wrong = p.placer.side(0).mapping.create_info();
  EXPECT_THROW(mapping.map_sides_to_single(r, &five, first, second, zero, 1, wrong), QelError);
}

TEST(ScaledFoldedNWrappedVisualPositionMapping, AClonedInformationHasIndependentSides) {
  Placed p({"abcdefgh", "abcXdefgh", "abcXdefgY"});
  ScaledFoldedNWrappedVisualPositionMapping mapping;
  p.placer.build_visual_mapping(mapping);
  ScaledFoldedNWrappedVisualPositionMapping::Information info;
  mapping.create_mapping_information(info);
  auto* last = static_cast<ScaledFoldedNWrappedVisualPositionMapping::LastMappingInfo*>(info.get());
  ASSERT_EQ(last->sides.size(), 3u);
  last->sides[2].reset();
  QelSmartPtr<Qel::AlgorithmSpecificInfo> copy(last->clone());
  auto* cloned = static_cast<ScaledFoldedNWrappedVisualPositionMapping::LastMappingInfo*>(copy.get());
  ASSERT_EQ(cloned->sides.size(), 3u);
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(cloned->sides[k]);
    EXPECT_NE(cloned->sides[k].get(), last->sides[k].get());
  }
  EXPECT_FALSE(cloned->sides[2]);
  EXPECT_STREQ(copy->GetClassInfo()->GetClassName(), L"ScaledFoldedNWrappedVisualPositionMapping::LastMappingInfo");
  EXPECT_STREQ(copy->GetClassInfo()->GetBaseClassName1(), L"AlgorithmSpecificInfo");
}

// The rendering sources' converter over the views' real multi-side mapping:
// both files' positions meet on the placer's axis.
TEST(ScaledFoldedNWrappedVisualPositionMapping, TheSidedConverterMapsEveryListedFileThroughIt) {
  Placed p({"abcdefgh", "abcXYZdefgh"});
  p.placer.get_contractions_handler(0)->contract(Range1{5, 8}, 1);
  ScaledFoldedNWrappedVisualPositionMapping mapping;
  p.placer.build_visual_mapping(mapping);
  SidedPositionConverter converter;
  converter.set_up(0, p.placer.associator(), &mapping);
  const uint64_t after_gap[2] = {3, 6};
  EXPECT_EQ(converter.convert_all(after_gap).value, int64_t(6) << 16);
  // Side 0's block stands at axis item 8, beside side 1's "f" (data 8).
  const uint64_t in_block[2] = {6, 8};
  SidedPositionConverter again;
  again.set_up(0, p.placer.associator(), &mapping);
  EXPECT_EQ(again.convert_all(in_block).value, (int64_t(8) << 16) | 1);
  // Beside "g" side 0 is filler: they do not meet, the limit goes where
  // they came closest.
  const uint64_t apart[2] = {6, 9};
  SidedPositionConverter third;
  third.set_up(0, p.placer.associator(), &mapping);
  EXPECT_EQ(third.convert_all(apart).value, (int64_t(9) << 16) | 1);
}

// The zones source over the views' real multi-side mapping: with
// [1000, 3000) of every file folded into one item, every limit's `at` is
// its item on the placer's axis and its offset in the item.
TEST(ScaledFoldedNWrappedVisualPositionMapping, TheZonesSourceConvertsThroughIt) {
  Merged m(dyntest::three_way_edits(), dyntest::three_way());
  ASSERT_GT(m.settle(), 0);
  std::vector<std::unique_ptr<StringData>> data;
  std::vector<Qel::Text::DataProvider*> providers;
  std::vector<SPositionedTextItem::Segmentation*> segmentations;
  for (uint32_t f = 0; f < 3; ++f) {
    data.push_back(std::make_unique<StringData>(m.bytes[f]));
    providers.push_back(data.back().get());
    segmentations.push_back(&m.controller.file(int32_t(f))->segmentation);
  }
  TextsPlacer placer;
  placer.attach(&m.controller);
  placer.set_files({0, 1, 2}, providers, segmentations);
  placer.set_wrappings({nullptr, nullptr, nullptr});
  StandInCoordinator coordinator;
  coordinator.keys = {0, 1, 2};
  placer.set_contraction_coordinator(&coordinator);
  placer.get_contractions_handler(1)->contract(Range1{1000, 3000}, 1);
  ASSERT_EQ(placer.get_provider(0)->get_visual_length(), 2001u);
  auto expected_at = [](uint64_t p) -> int64_t {
    if (p < 1000) return int64_t(p << 16);
    if (p < 3000) return int64_t((1000u << 16) | std::min<uint64_t>(p - 1000, 0xFFFF));
    return int64_t((1001 + p - 3000) << 16);
  };
  ScaledFoldedNWrappedVisualPositionMapping mapping;
  placer.build_visual_mapping(mapping);
  for (int32_t file : {0, 2}) {
    SCOPED_TRACE(file);
    ZonesOfInterestRenderingSource source(m.merge, file, placer.associator(), 0, 4000, {1, 1, 1}, false, &mapping);
    Qel::Text::SAnnotationLimit limit;
    size_t count = 0;
    while (source.next(limit)) {
      SCOPED_TRACE(limit.data_position);
      EXPECT_EQ(limit.at.value, expected_at(uint64_t(limit.data_position)));
      ++count;
    }
    EXPECT_GT(count, 10u);
  }
}

}  // namespace
