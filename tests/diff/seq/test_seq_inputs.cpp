// Sequence inputs, coordinate spaces, the rolling hash and the filtered text
// input.
#include <gtest/gtest.h>

#include <random>

#include "diff/seq/seq_test_util.h"
#include "seq_engine_util.h"

namespace {

using namespace seqtest;

// Gives each input its own cursor over its own text and compares from s0 and s1 upwards. The count
// starts at `initial`, not zero, so a caller can tell a call that left it untouched from one that
// wrote 0.
uint64_t count_forward(Input& a, Input& b, uint64_t s0, uint64_t s1, int32_t& code,
                       QelRunnableBreaker* breaker = nullptr, uint64_t initial = 0) {
  QelTextEnumerator::Ptr ta = a.get_text(), tb = b.get_text();
  TextPieceCursor ca(ta.get(), 2), cb(tb.get(), 2);
  uint64_t count = initial;
  a.count_equal_forward(code, ca, b, cb, s0, s1, count, nullptr, breaker, nullptr);
  return count;
}

// The mirror of count_forward: e0 and e1 are exclusive ends and the comparison walks down from
// them, so passing the two text lengths measures the common tail.
uint64_t count_backward(Input& a, Input& b, uint64_t e0, uint64_t e1, int32_t& code) {
  QelTextEnumerator::Ptr ta = a.get_text(), tb = b.get_text();
  TextPieceCursor ca(ta.get(), 2), cb(tb.get(), 2);
  uint64_t count = 0;
  a.count_equal_backward(code, ca, b, cb, e0, e1, count, nullptr, nullptr, nullptr);
  return count;
}

// Counts are rounded down to whole items of input 0: UTF-16 inputs have an
// item width of 2 positions.
TEST(SeqInputs, EqualCountsRoundDownToWholeItems) {
  struct Case {
    std::string a, b;
    uint32_t encoding;
    uint32_t width;
    uint64_t forward, backward;
  };
  // Positions in the UTF-16 rows are code units, not bytes. "abcdefgX" and "abcdefgY" share 7
  // leading units, and with a width of 2 the expected count drops to 6; the raw row has width 1
  // and keeps all 7. The third row puts the difference first, so the same rounding shows up in the
  // backward count.
  const Case cases[] = {
      {"abcdefgX", "abcdefgY", QelEncoding::raw_bytes, 1, 7, 0},
      {utf16("abcdefgX"), utf16("abcdefgY"), QelEncoding::utf16, 2, 6, 0},
      {utf16("Xbcdefgh"), utf16("Ybcdefgh"), QelEncoding::utf16, 2, 0, 6},
      {utf16("abcdefgh"), utf16("abcdefgh"), QelEncoding::utf16, 2, 8, 8},
  };
  for (const Case& c : cases) {
    auto a = bytes_input(c.a, c.encoding), b = bytes_input(c.b, c.encoding);
    EXPECT_EQ(a->item_width(), c.width);
    int32_t code = -1;
    EXPECT_EQ(count_forward(*a, *b, 0, 0, code), c.forward) << c.a;
    EXPECT_EQ(code, 0);
    // One length serves as the end on both sides because the two strings of each case are equally
    // long.
    const uint64_t n = a->get_text()->get_length();
    EXPECT_EQ(count_backward(*a, *b, n, n, code), c.backward) << c.a;
  }
}

// The texts are equal throughout, so a completed count would be 250000. Getting the seeded 42 back
// shows that a canceled call leaves the caller's count alone, and the code starts at 0 so that the
// error must come from the call.
TEST(SeqInputs, ABreakerThatStopsGivesCanceledAndNoCount) {
  const std::string text(250000, 'z');
  auto a = bytes_input(text), b = bytes_input(text);
  QelRunnableNoBreaker stop;
  stop.set_keep_going(false);
  int32_t code = 0;
  EXPECT_EQ(count_forward(*a, *b, 0, 0, code, &stop, 42), 42u);
  EXPECT_EQ(code, QEL_ERR_CANCELED);
}

TEST(SeqInputs, ShiftedSpaceRangesParentsAndIdentity) {
  // The constructor takes the parent, the start within it and a length; kNoPosition as the length
  // makes the space unbounded.
  CoordinateSpacePtr root(new ShiftedCoordinateSpace(nullptr, 0, kNoPosition));
  QelSmartPtr<ShiftedCoordinateSpace> child(new ShiftedCoordinateSpace(root.get(), 100, 50));
  uint64_t r[4];
  child->covered_range(r);
  // The four words are start in the parent, own start, end in the parent, own end. A start of 100
  // with length 50 therefore gives 100 and 150 outside, 0 and 50 inside.
  EXPECT_EQ(std::vector<uint64_t>(r, r + 4), (std::vector<uint64_t>{100, 0, 150, 50}));
  EXPECT_FALSE(child->is_identity());
  bool flag = false;
  EXPECT_FALSE(child->is_derived(&flag));
  EXPECT_FALSE(flag);
  EXPECT_FALSE(child->is_plain_view());
  EXPECT_FALSE(child->changes_owned());
  EXPECT_EQ(child->changes()->count(), 0u);
  EXPECT_EQ(child->changes(), child->shared_changes());
  root->covered_range(r);
  EXPECT_EQ(std::vector<uint64_t>(r, r + 4), (std::vector<uint64_t>{0, 0, kNoPosition, kNoPosition}));
  EXPECT_TRUE(root->is_identity());
  QelSmartPtr<ShiftedCoordinateSpace> far(new ShiftedCoordinateSpace(nullptr, 10, kNoPosition));
  far->covered_range(r);
  EXPECT_EQ(r[2], kNoPosition) << "the end in the parent saturates";

  // set_parent with the current parent changes nothing.
  const uint32_t held = root->count();
  // `held` was read while the child was alive, so it includes the child's reference. A parent
  // retained again without releasing the old one would raise the count here, and the check after
  // the reset relies on the same figure.
  child->set_parent(root.get());
  EXPECT_EQ(root->count(), held);
  EXPECT_EQ(child->get_parent().get(), root.get());
  // The last release of the child releases its parent.
  child.reset();
  EXPECT_EQ(root->count(), held - 1);
}

TEST(SeqInputs, RollingBlockHashRollsToTheFullHashOfTheNextWindow) {
  std::mt19937 rng(5);
  std::vector<uint8_t> bytes(300);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  for (uint32_t n : {1u, 2u, 16u, 64u}) {
    RollingBlockHash hash(n);
    // The expected power is the multiplier raised to n - 1, modulo 2^32: the weight of the oldest
    // byte in the window. For n = 1 the loop does not run and the weight is 1.
    uint32_t p = 1;
    for (uint32_t i = 1; i < n; ++i) p *= RollingBlockHash::kMultiplier;
    EXPECT_EQ(hash.window_power, p);
    uint32_t h = hash.hash(bytes.data());
    // bytes[i + n] is the entering byte, so the bound stops at the last one: with n = 64, i ends
    // at 235 and byte 299 enters. The hash is carried from step to step, so an error in one roll
    // would also spoil later windows.
    for (size_t i = 0; i + n < bytes.size(); ++i) {
      h = hash.roll(h, bytes[i], bytes[i + n]);
      ASSERT_EQ(h, hash.hash(bytes.data() + i + 1)) << n << " at " << i;
    }
  }
  EXPECT_EQ(RollingBlockHash(1).window_power, 1u);
  EXPECT_EQ(RollingBlockHash(2).window_power, RollingBlockHash::kMultiplier);
  // Fixes the byte order: the first byte takes the higher power, so {1, 2} hashes to 1 *
  // multiplier + 2.
  EXPECT_EQ(RollingBlockHash(2).hash(reinterpret_cast<const uint8_t*>("\x01\x02")), RollingBlockHash::kMultiplier + 2);
}

// Driven as the resynchronising diff drives it: from 0, with 0 leaving
// until the window is full.
static std::vector<uint32_t> roll_through(uint32_t n, const std::string& text) {
  RollingBlockHash hash;
  hash.set_window_length(n);
  std::vector<uint32_t> out;
  // Zero is also the hash of a window full of zero bytes, so the first n - 1 results are those of
  // the text with zeros in front. With n = 3, 'a' alone gives 0x61.
  uint32_t h = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t outgoing = i >= n ? static_cast<unsigned char>(text[i - n]) : 0;
    // Only the low eight bits count: a sign-extended byte hashes the same.
    h = hash.roll(h, outgoing | 0xFFFFFF00u * (i % 2), static_cast<unsigned char>(text[i]));
    out.push_back(h);
  }
  return out;
}

TEST(SeqInputs, RollingBlockHashKnownValues) {
  RollingBlockHash three(3);
  EXPECT_EQ(three.window_length, 3u);
  EXPECT_EQ(three.multiplier, 0x5EB0A82Fu);
  EXPECT_EQ(three.window_power, 0x331DB8A1u);
  EXPECT_EQ(roll_through(3, "abcd"), (std::vector<uint32_t>{0x00000061u, 0xE0EFBA31u, 0x9DE35762u, 0x2FB1B833u}));
  // The byte before the window must leave no trace: after "xabc" and "yabc" the hash equals the
  // third value above, that of "abc".
  EXPECT_EQ(roll_through(3, "xabc").back(), 0x9DE35762u);
  EXPECT_EQ(roll_through(3, "yabc").back(), 0x9DE35762u);
  EXPECT_EQ(roll_through(1, "\x80"), std::vector<uint32_t>{0x80u});
  // With a window of one byte, rolling 'q' out leaves nothing behind, so the hash is simply the
  // last byte.
  EXPECT_EQ(roll_through(1, "qz").back(), uint32_t('z'));
  // Setting a new length replaces all three words.
  three.set_window_length(1);
  EXPECT_EQ(three.window_power, 1u);
  EXPECT_EQ(RollingBlockHash(0).window_power, 1u);
}

// A filtered input derived from another reads exactly its text through an
// identity space over the source's space.
TEST(SeqFilteredInput, TransparentOverItsSource) {
  const std::string bytes = utf16("some text");
  auto source = bytes_input(bytes, QelEncoding::utf16);
  QelSmartPtr<TextFilteredInput> filtered(new TextFilteredInput);
  filtered->set_source(source.get());
  QelTextEnumerator::Ptr text = filtered->get_text(), original = source->get_text();
  EXPECT_EQ(text->get_length(), original->get_length());
  EXPECT_EQ(text->get_encoding(), QelEncoding::utf16);
  EXPECT_EQ(filtered->item_width(), 2u);
  QelDescStr all = text->read_all();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(all.get_data()), all.byte_length()), bytes);
  EXPECT_EQ(filtered->input_kind(), 2u);
  EXPECT_FALSE(filtered->clone());
  EXPECT_EQ(filtered->create_same_class(), nullptr);

  CoordinateSpacePtr space = filtered->get_coordinate_space();
  CoordinateSpacePtr parent = source->get_coordinate_space();
  EXPECT_EQ(space->get_parent().get(), parent.get());
  EXPECT_TRUE(space->is_identity());
  EXPECT_FALSE(space->is_plain_view());
  EXPECT_FALSE(space->changes_owned());
  EXPECT_EQ(space->changes()->count(), 0u);
  bool flag = false;
  EXPECT_FALSE(space->is_derived(&flag));
  // The return value and the flag are separate answers: this space returns false yet sets the
  // flag, while the shifted space returns false and leaves it clear.
  EXPECT_TRUE(flag) << "the filtering enumerator sets the flag";
  uint64_t r[4], pr[4];
  space->covered_range(r);
  parent->covered_range(pr);
  // pr[1] and pr[3] are the source space's own coordinates, not its parent's. The filtered space
  // uses them on both of its sides, which is what makes it an identity over the source.
  EXPECT_EQ(std::vector<uint64_t>(r, r + 4), (std::vector<uint64_t>{pr[1], pr[1], pr[3], pr[3]}));

  // Every position maps to itself through the match space's levels.
  QelSmartPtr<IndirectMatchSpace> ms(new IndirectMatchSpace);
  ms->set_inputs(space.get(), space.get());
  // The two sides have different starts and ends, so mixing them up would change the result.
  SRange2 zone = r2(3, 5, 7, 9);
  EXPECT_EQ(ms->to_input_positions(zone), r2(3, 5, 7, 9));

  // One count for both faces of the enumerator; the input releases it last.
  EXPECT_EQ(filtered->enumerator().get_reference_count(), static_cast<int32_t>(filtered->enumerator().count()));
  int32_t code = -1;
  filtered->prepare(code, {0, 4}, nullptr);
  EXPECT_EQ(code, 0);
}

TEST(SeqFilteredInput, PrepareWithoutSourceAndWhatItKeeps) {
  QelSmartPtr<TextFilteredInput> input(new TextFilteredInput);
  // Seeded with a value other than 0, so that success has to be written by prepare even when there
  // is no source.
  int32_t code = 99;
  input->prepare(code, {0, 10}, nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(input->get_text()->get_length(), 0u);

  class Info final : public Qel::AlgorithmSpecificInfo {
   public:
    Qel::AlgorithmSpecificInfoNC* clone() const override { return new Info; }
  };
  QelSmartPtr<Qel::AlgorithmSpecificInfo> info(new Info);
  input->set_association(7, info.get());
  EXPECT_EQ(input->enumerator().association_number(), 7u);
  EXPECT_EQ(input->enumerator().association(), info.get());
  // Attaching through the coordinate space reaches the input's own enumerator, where the next
  // check reads the pointer back.
  input->get_coordinate_space()->attach(info.get());
  EXPECT_EQ(input->enumerator().attached(), info.get());
  // Three holders: the local pointer, the association and the attachment.
  EXPECT_EQ(info->count(), 3u);
  QelSmartPtr<Qel::AlgorithmSpecificInfo> none;
  // The extension stays null although an info object is both associated and attached; neither of
  // them is handed out here.
  input->get_extension(none);
  EXPECT_FALSE(none);

  // A new text replaces the old one and empties the piece cache.
  QelTextEnumerator::Ptr text(new QelDescStrTextEnumerator(QelDescStr(u"abc")));
  input->set_text(text.get(), nullptr);
  EXPECT_EQ(input->get_text()->get_length(), 3u);
  EXPECT_EQ(input->enumerator().cached_pieces(), 0u);
  SRange1 out{};
  TextPieceCursor cursor(text.get(), 1);
  input->normalize_range(cursor, {1, 2}, out);
  EXPECT_EQ(out, (SRange1{1, 2}));
}

// The filter handle: counted, clone gives a new handle with a count of 0.
TEST(SeqFilteredInput, TextFilterHandle) {
  class Handle final : public Qel::TextFilter {
   public:
    QelTextFilter* get_text_filter() override { return nullptr; }
    // Copies the object while its count is 2, yet the copy must start with a count of its own, or
    // it would never reach zero.
    QelSmartPtr<Qel::TextFilter> clone() const override { return QelSmartPtr<Qel::TextFilter>(new Handle(*this)); }
  };
  QelSmartPtr<Qel::TextFilter> h(new Handle);
  h->add_reference();
  EXPECT_EQ(h->count(), 2u);
  // detach passes the temporary pointer's reference to the raw pointer, so the test has to release
  // the copy itself.
  Handle* copy = static_cast<Handle*>(h->clone().detach());
  EXPECT_EQ(copy->count(), 1u) << "the clone's pointer held its one reference";
  // release returns true when it drops the last reference, after which `copy` must not be used.
  // For `h` it returns false, because the smart pointer still holds the remaining one.
  EXPECT_TRUE(copy->release());
  EXPECT_FALSE(h->release());
}

}  // namespace
