// The combined change list and text store: segments joined and read with
// their trimming, own text between source runs, selections of three lists
// walked forwards and at random through both kinds of list, the shared list
// from several threads.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "diff/seq/seq_combined_store.h"
#include "diff/seq/seq_impoverish_util.h"
#include "diff/seq/seq_test_util.h"

namespace {

using namespace Qel::Differentiation::Seq;
using seqtest::ch;
using Store = CombinedChangesListAndTextStore;

QelTextEnumerator::Ptr utf8_text(const std::string& s) {
  return QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(
      QelDescStr(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int64_t>(s.size()), QelEncoding::utf8)));
}

std::string bytes_of(const QelDescStr& s) {
  return std::string(reinterpret_cast<const char*>(s.get_data()), s.byte_length());
}

TEST(CombinedStore, SegmentsJoinAndReadTrimmed) {
  CombinedStorePtr store(new Store);
  QelTextEnumerator::Ptr text = utf8_text("0123456789abcdefghijklmnopqrstuvwxyz");
  Store::SSource source{text.get(), nullptr, false};
  store->set_sources(&source, 1);
  EXPECT_EQ(store->get_encoding(), QelEncoding::utf8);
  EXPECT_TRUE(store->is_aligned());
  EXPECT_EQ(store->get_block_size(), 0x4000u);

  EXPECT_EQ(store->append_segment(0, {10, 20}), 10u);
  EXPECT_EQ(store->append_segment(0, {20, 30}), 10u);
  EXPECT_EQ(store->segment_count(), 1u);  // one segment of 20 positions
  EXPECT_EQ(store->get_length(), 20u);
  EXPECT_EQ(store->append_segment(0, {7, 7}), 0u);
  EXPECT_EQ(store->append_segment(0, {31, 33}), 2u);  // not contiguous: a new one
  EXPECT_EQ(store->append_segment(-1, {0, 0}), 0u);
  EXPECT_EQ(store->segment_count(), 2u);
  EXPECT_EQ(store->segment(0).combined_end, 20u);
  EXPECT_EQ(store->segment(1).source_begin, 31u);
  EXPECT_EQ(store->segment(1).combined_end, 22u);

  EXPECT_EQ(seqtest::read_pieces(*store), "abcdefghijklmnopqrst" "vw");
  EXPECT_EQ(bytes_of(store->read_all()), "abcdefghijklmnopqrst" "vw");
  // The piece at 15: the segment's whole source piece trimmed to it.
  QelDescStr piece;
  uint64_t offset = 99;
  store->read_block(15, piece, offset);
  EXPECT_EQ(bytes_of(piece), "abcdefghijklmnopqrst");
  EXPECT_EQ(offset, 15u);
  // At and past the length: an empty piece, offset 0.
  for (uint64_t at : {22ull, 23ull, ~0ull}) {
    store->read_block(at, piece, offset);
    EXPECT_TRUE(piece.is_empty());
    EXPECT_EQ(offset, 0u);
  }
  char buffer[8] = {};
  uint64_t got = 0;
  store->read(18, buffer, 8, got);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(buffer, 4), "stvw");
  uint64_t covered[4];
  store->covered_range(covered);
  EXPECT_EQ(std::vector<uint64_t>(covered, covered + 4), (std::vector<uint64_t>{0, 0, 36, 22}));
}

TEST(CombinedStore, OwnTextBetweenSourceRuns) {
  CombinedStorePtr store(new Store);
  QelTextEnumerator::Ptr text = utf8_text("ABCDEFGHIJKL");
  TChangeList none;
  Store::SSource source{text.get(), &none, false};
  store->set_sources(&source, 1);
  store->append_segment(0, {0, 5});
  const QelDescStr xyz("xyz", -1, QelEncoding::utf8);
  store->append_change(-1, kNoIndex, ch(5, 5, 8, 8), xyz);
  store->append_segment(0, {8, 12});
  EXPECT_EQ(store->get_length(), 12u);
  EXPECT_EQ(store->segment_count(), 3u);
  QelDescStr piece;
  uint64_t offset = 0;
  store->read_block(6, piece, offset);
  EXPECT_EQ(bytes_of(piece), "xyz");
  EXPECT_EQ(offset, 1u);  // the own text's second unit
  EXPECT_EQ(seqtest::read_pieces(*store), "ABCDExyzIJKL");
  char buffer[12];
  uint64_t got = 0;
  store->read(0, buffer, 12, got);
  EXPECT_EQ(std::string(buffer, got), "ABCDExyzIJKL");
  // The change went to the own list; the list shows it unshifted.
  ASSERT_EQ(store->change_count(), 1u);
  std::unique_ptr<Store::ChangeSelectionList> list(store->changes());
  EXPECT_EQ(list->item(0), ch(5, 5, 8, 8));
  EXPECT_EQ(store->own_changes().count(), 1u);
}

// 1000 changes in three selections: 400 of source 0 unmoved, 200 of the own
// list, 400 of source 1 moved by 7. Consecutive changes of one list share a
// selection; a change that does not continue the run starts a new one.
TEST(CombinedStore, SelectionsOfThreeListsWalkedAndSearched) {
  CombinedStorePtr store(new Store);
  QelTextEnumerator::Ptr text0 = utf8_text(std::string(5000, 'a')), text1 = utf8_text(std::string(5000, 'b'));
  auto* list0 = new TChangeList;
  auto* list1 = new TChangeList;
  for (uint64_t i = 0; i < 400; ++i) {
    static_cast<void>(list0->append(ch(10 * i, 10 * i, 10 * i + 2, 10 * i + 1)));
    static_cast<void>(list1->append(ch(3 * i, 5 * i, 3 * i + 1, 5 * i + 2)));
  }
  Store::SSource sources[2] = {{text0.get(), list0, true}, {text1.get(), list1, true}};
  store->set_sources(sources, 2);
  std::vector<SChange> expected;
  for (uint32_t i = 0; i < 400; ++i) {
    const SChange c = list0->item(i);
    store->append_change(0, i, c, QelDescStr());
    expected.push_back(c);
  }
  for (uint64_t i = 0; i < 200; ++i) {
    const SChange c = ch(7 * i, i, 7 * i + 3, i);
    store->append_change(-1, kNoIndex, c, QelDescStr());
    expected.push_back(c);
  }
  for (uint32_t i = 0; i < 400; ++i) {
    SChange c = list1->item(i);
    c.start[1] += 7;
    c.end[1] += 7;
    store->append_change(1, i, c, QelDescStr());
    expected.push_back(c);
  }
  ASSERT_EQ(store->change_count(), 1000u);
  ASSERT_EQ(store->selection_count(), 3u);
  EXPECT_EQ(store->selection(0).cumulative_count, 400u);
  EXPECT_EQ(store->selection(1).source, -1);
  EXPECT_EQ(store->selection(2).offset, 7);
  EXPECT_EQ(store->selection(2).cumulative_count, 1000u);
  // Source runs: 400 one-unit runs of text 0 and 400 two-unit runs of text 1.
  EXPECT_EQ(store->get_length(), 400u + 800u);

  for (bool locking : {false, true}) {
    std::unique_ptr<Store::ChangeSelectionList> list(locking ? store->shared_changes() : store->changes());
    EXPECT_EQ(list->is_locking(), locking);
    ASSERT_EQ(list->count(), 1000u);
    for (uint32_t k = 0; k < 1000; ++k) ASSERT_EQ(list->item(k), expected[k]) << k;
    for (uint32_t k = 1000; k-- > 0;) ASSERT_EQ(list->item(k), expected[k]) << k;
    std::mt19937 rng(144);
    for (int n = 0; n < 2000; ++n) {
      const uint32_t k = rng() % 1000;
      ASSERT_EQ(list->item(k), expected[k]) << k;
      ASSERT_EQ(list->is_ignored(k), expected[k].ignored());
    }
    EXPECT_EQ(seqtest::thrown([&] { static_cast<void>(list->item(1000)); }).first, QEL_ERR_INCONSISTENT);
  }
  // A change that breaks the run (a skipped index, another offset) opens a
  // selection; a bad source or index is refused.
  store->append_change(0, 0, list0->item(0), QelDescStr());
  EXPECT_EQ(store->selection_count(), 4u);
  EXPECT_EQ(seqtest::thrown([&] { store->append_change(0, 400, list0->item(0), QelDescStr()); }).first,
            QEL_ERR_INCONSISTENT);
  EXPECT_EQ(seqtest::thrown([&] { store->append_change(2, 0, list0->item(0), QelDescStr()); }).first,
            QEL_ERR_INCONSISTENT);
  EXPECT_EQ(store->change_count(), 1001u);

  // The locked list shared by four threads reading at random.
  std::unique_ptr<Store::ChangeSelectionList> shared(store->shared_changes());
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int n = 0; n < 20000; ++n) {
        const uint32_t k = (n % 3 == 0) ? static_cast<uint32_t>(n / 3 % 1000) : rng() % 1000;
        if (!(shared->item(k) == expected[k])) ++bad[t];
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
}

// A list outlives the store's last other holder.
TEST(CombinedStore, ListsHoldTheStore) {
  std::unique_ptr<Store::ChangeSelectionList> list;
  {
    CombinedStorePtr store(new Store);
    store->append_change(-1, kNoIndex, ch(1, 1, 4, 1), QelDescStr());
    list.reset(store->shared_changes());
  }
  ASSERT_EQ(list->count(), 1u);
  EXPECT_EQ(list->item(0), ch(1, 1, 4, 1));
}

}  // namespace
