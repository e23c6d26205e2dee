/*
 * Checks the array storages by comparing them with plain vectors, literal values or counts of
 * constructed items, and closes with the pool allocator. Two sizes matter throughout: the
 * capacity, which a comb has in whole blocks, and the count, which writes through at or item can
 * raise within that capacity. Growing a comb adds blocks and may replace the table that finds
 * them, but items stay where they are. A gap storage keeps a run of unused slots inside such an
 * array, so its positions skip the gap.
 */
#include <gtest/gtest.h>

#include <list>
#include <random>
#include <string>
#include <vector>

#include "foundation/core/qel_storage.h"

namespace {

// Fills any writable array through the interface and reads it back through
// the read-only one.
template <class Storage>
void fill_through_interfaces(Storage& s, uint32_t n) {
  // n must lie within the capacity. A comb comes here with a count of 0 and gains it from the
  // writes, while GapStorage and FixedStorage already have n items.
  IArray<int>& w = s;
  for (uint32_t i = 0; i < n; ++i) *w.item(i) = int(i * 3);
  const IArrayConst<int>& r = s;
  ASSERT_EQ(r.count(), n);
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(*r.item(i), int(i * 3));
}

TEST(CombStorage, GeometryOfSeventeenItems) {
  CombStorage<int> comb;
  EXPECT_EQ(comb.block_size(), 16u);
  EXPECT_EQ(comb.table_size(), 0u);
  for (int i = 0; i < 17; ++i) ASSERT_EQ(comb.push_back(i), uint32_t(i));
  EXPECT_EQ(comb.count(), 17u);
  EXPECT_EQ(comb.capacity(), 32u);
  EXPECT_EQ(comb.blocks_for(comb.count()), 2u);
  // With 16 items to a block, the index splits into 16 / 16 = 1 for the block and 17 % 16 = 1 for
  // the slot.
  EXPECT_EQ(comb.block_of(16), 1u);
  EXPECT_EQ(comb.slot_of(17), 1u);
  uint32_t run = 99;
  EXPECT_EQ(*comb.get_run(15, &run), 15);
  // A run ends at the block's end or at the count, whichever is nearer: 16 - 15 = 1 from item 15,
  // 17 - 16 = 1 from item 16 and 16 - 3 = 13 from item 3.
  EXPECT_EQ(run, 1u);
  EXPECT_EQ(*comb.get_run(16, &run), 16);
  EXPECT_EQ(run, 1u);
  EXPECT_EQ(*comb.get_run(3, &run), 3);
  EXPECT_EQ(run, 13u);
  EXPECT_EQ(comb.get_run(17, &run), nullptr);
  EXPECT_EQ(run, 0u);
}

TEST(CombStorage, BlockTableGrowth) {
  struct Step {
    uint32_t items;
    uint32_t table_slots;
  } steps[] = {
      {1, 8},         // max(0, 1 + 4) is 5, raised to 8
      {8 * 16, 8},    // 8 blocks still fit
      {9 * 16, 13},   // 9 + 4 beats 8 + 8 / 2
      {14 * 16, 19},  // 13 + 6 beats 14 + 4
      {14 * 16 + 1, 19},
  };
  CombStorageS<uint8_t> comb;
  for (const auto& s : steps) {
    ASSERT_TRUE(comb.ensure_capacity(s.items));
    EXPECT_EQ(comb.table_size(), s.table_slots) << s.items;
    // The table holds spare slots, the capacity does not: 14 * 16 + 1 items take 15 blocks, 240
    // places, in a table of 19.
    EXPECT_EQ(comb.capacity(), comb.blocks_for(s.items) * 16) << s.items;
  }
  CombStorageUntyped raw(12);
  ASSERT_TRUE(raw.ensure_capacity(1));
  EXPECT_EQ(raw.table_size(), 8u);
  ASSERT_TRUE(raw.ensure_capacity(9 * 16));
  EXPECT_EQ(raw.table_size(), 13u);
  EXPECT_EQ(raw.capacity(), 144u);
}

TEST(CombStorage, AtRaisesCountAndAddressesStay) {
  CombStorage<std::string> comb;
  ASSERT_TRUE(comb.ensure_capacity(40));
  *comb.at(0) = "first";
  const std::string* first = comb.get(0);
  *comb.at(33) = "far";
  EXPECT_EQ(comb.count(), 34u);  // items 1 to 32 never written
  // Blocks are constructed whole, so a skipped item is an empty string rather than raw memory.
  EXPECT_TRUE(comb.get(20)->empty());
  for (int i = 0; i < 5000; ++i) ASSERT_NE(comb.push_back(std::to_string(i)), CombStorage<std::string>::npos);
  // The table has grown several times by now; the blocks it points to have not moved.
  EXPECT_EQ(comb.get(0), first);
  EXPECT_EQ(*first, "first");
  EXPECT_EQ(*comb.get(33), "far");
  EXPECT_EQ(*comb.get(34 + 4999), "4999");
}

TEST(CombStorage, EveryStorageServesBothInterfaces) {
  CombStorage<int> comb;
  ASSERT_TRUE(comb.ensure_capacity(40));
  fill_through_interfaces(comb, 40);
  FixedStorage<int> fixed;
  ASSERT_TRUE(fixed.set_count(40));
  fill_through_interfaces(fixed, 40);
  FixedStorageS<int> fixed_s;
  ASSERT_TRUE(fixed_s.reallocate(40));
  fill_through_interfaces(fixed_s, 40);
  GapStorage<int> gap;
  ASSERT_TRUE(gap.insert_space(0, 40));
  fill_through_interfaces(gap, 40);
  QelFixedStartStorage<int, 8> start;
  ASSERT_NE(start.create_storage(), nullptr);
  // The first 8 items are inline, so items 8 to 39 use places 0 to 31 of the comb.
  ASSERT_TRUE(start.storage()->ensure_capacity(32));
  ASSERT_TRUE(start.storage()->ensure_capacity(40));
  fill_through_interfaces(start, 40);
}

// Random edits of a comb against a vector: block-aware moves in both
// directions, across block ends and with overlap.
template <class Comb, class Make>
void random_edits(Comb& comb, Make make, uint8_t shift) {
  using T = decltype(make(0));
  std::vector<T> model;
  std::mt19937 rng(1234 + shift);
  for (int step = 0; step < 600; ++step) {
    const uint32_t op = rng() % 4;
    if (op < 2) {
      const uint32_t at = model.empty() ? 0 : rng() % (model.size() + 1);
      std::vector<T> items;
      // Zero to 22 items, so an insertion may be empty, or span several blocks of 4 and cross a
      // block of 16.
      for (uint32_t k = 0, n = rng() % 23; k < n; ++k) items.push_back(make(step * 100 + int(k)));
      ASSERT_TRUE(comb.insert(at, items.data(), uint32_t(items.size())));
      model.insert(model.begin() + at, items.begin(), items.end());
    } else if (op == 2 && !model.empty()) {
      const uint32_t at = rng() % model.size();
      const uint32_t n = std::min<uint32_t>(rng() % 29, uint32_t(model.size()) - at);
      comb.remove(at, n);
      model.erase(model.begin() + at, model.begin() + at + n);
    } else {
      ASSERT_NE(comb.push_back(make(-step)), Comb::npos);
      model.push_back(make(-step));
    }
    ASSERT_EQ(comb.count(), model.size());
  }
  for (uint32_t i = 0; i < model.size(); ++i) ASSERT_EQ(*comb.get(i), model[i]) << i;
  std::vector<T> out(model.size());
  comb.read(0, out.data(), uint32_t(out.size()));
  EXPECT_EQ(out, model);
}

TEST(CombStorage, InsertAndRemoveMatchAVector) {
  for (uint8_t shift : {uint8_t(2), uint8_t(4)}) {
    CombStorage<std::string> strings(shift);
    random_edits(strings, [](int v) { return std::to_string(v); }, shift);
    CombStorageS<int> ints(shift);
    random_edits(ints, [](int v) { return v; }, shift);
  }
}

TEST(CombStorage, CopyTakeOverShrinkRelease) {
  CombStorage<std::string> a(2);  // blocks of 4
  for (int i = 0; i < 10; ++i) a.push_back("v" + std::to_string(i));
  CombStorage<std::string> b;  // blocks of 16
  b.push_back("old");
  // The copy takes over the source's block size, so an index splits the same way in both.
  ASSERT_TRUE(b.copy_from(a));
  EXPECT_EQ(b.block_size(), 4u);
  EXPECT_EQ(b.count(), 10u);
  EXPECT_EQ(*b.get(9), "v9");

  CombStorage<std::string> c;
  c.take_over(b);
  EXPECT_EQ(c.count(), 10u);
  EXPECT_EQ(c.block_size(), 4u);
  EXPECT_EQ(*c.get(5), "v5");
  EXPECT_EQ(b.count(), 0u);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.table_size(), 0u);
  // Taking over itself must leave the items in place instead of emptying the source first.
  c.take_over(c);
  EXPECT_EQ(*c.get(5), "v5");

  ASSERT_TRUE(c.ensure_capacity(40));
  EXPECT_EQ(c.capacity(), 40u);
  c.shrink();
  EXPECT_EQ(c.capacity(), 12u);
  EXPECT_EQ(*c.get(9), "v9");
  const uint32_t slots = c.table_size();
  c.release_blocks();
  EXPECT_EQ(c.count(), 0u);
  EXPECT_EQ(c.capacity(), 0u);
  EXPECT_EQ(c.table_size(), slots);  // the table stays
  c.push_back("again");
  EXPECT_EQ(*c.get(0), "again");

  CombStorageC<std::string> d;
  d.push_back("x");
  CombStorageC<std::string> e(d);
  d.push_back("y");
  EXPECT_EQ(e.count(), 1u);
  e = d;
  EXPECT_EQ(*e.get(1), "y");
}

TEST(CombStorage, CopyRangeAndFill) {
  CombStorageS<int> a, b;
  for (int i = 0; i < 40; ++i) a.push_back(i);
  ASSERT_TRUE(b.ensure_capacity(50));
  // Source start, target start, length: items 5 to 34 land on 20 to 49 and lift the count from 0
  // to 50. Items 0 to 19 are never written, so they are not read.
  b.copy_range(a, 5, 20, 30);
  EXPECT_EQ(b.count(), 50u);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(*b.get(20 + i), 5 + i);
  // The target lies 3 above the source, so a copy in rising order would read items it had already
  // overwritten and repeat 0, 1, 2.
  a.copy_range(a, 0, 3, 30);  // overlapping, within one comb
  for (int i = 0; i < 30; ++i) ASSERT_EQ(*a.get(3 + i), i);
  // The second argument is the end, not a length: items 10 to 44 are filled byte by byte, four
  // 0xFF bytes make -1, and item 9 keeps the 6 from the shift above.
  a.fill(10, 45, 0xFF);
  EXPECT_EQ(a.count(), 45u);
  EXPECT_EQ(*a.get(44), -1);
  EXPECT_EQ(*a.get(9), 6);
}

// Counts the constructions and destructions the comb asks for.
struct CountingHandler : CombStorageUntyped::ItemHandler {
  mutable int live = 0;
  uint32_t item_size() const override { return sizeof(int); }
  void copy(void* d, const void* s, uint32_t n) const override { std::memcpy(d, s, n * sizeof(int)); }
  void move(void* d, void* s, uint32_t n) const override { std::memmove(d, s, n * sizeof(int)); }
  void construct(void* block, uint32_t n) const override {
    live += int(n);
    std::fill_n(static_cast<int*>(block), n, 7);
  }
  void destroy(void*, uint32_t n) const override { live -= int(n); }
};

TEST(CombStorageUntyped, HandlerItemsAndRawBytes) {
  CountingHandler handler;
  {
    CombStorageUntyped comb;
    ASSERT_TRUE(comb.initialise(&handler, 3, 4, 20));
    EXPECT_EQ(comb.item_size(), 4u);
    // Room for 20 items was asked for; whole blocks give 24, and each slot is constructed with its
    // block.
    EXPECT_EQ(comb.capacity(), 24u);
    EXPECT_EQ(handler.live, 24);
    // Reading through at raises the count to 3, which is why the insertion below ends at 6 and the
    // last item is still a 7.
    EXPECT_EQ(*static_cast<int*>(comb.at(2)), 7);  // constructed with its block
    int v[] = {1, 2, 3};
    ASSERT_TRUE(comb.insert(0, v, 3));
    EXPECT_EQ(comb.count(), 6u);
    EXPECT_EQ(*static_cast<const int*>(comb.get(5)), 7);
    comb.remove(0, 1);
    EXPECT_EQ(*static_cast<const int*>(comb.get(0)), 2);
  }
  // Checked after the comb's scope has closed: its destructor must hand back all 24 slots.
  EXPECT_EQ(handler.live, 0);

  struct Rec {
    char text[6];
  };
  CombStorageUntyped raw(sizeof(Rec));
  for (int i = 0; i < 50; ++i) {
    Rec r;
    std::snprintf(r.text, sizeof r.text, "r%d", i % 100);  // i < 50; the bound tells the compiler it fits
    ASSERT_EQ(raw.push_back(&r), uint32_t(i));
  }
  raw.remove(3, 20);
  // The first 3 records stay and 20 go, so place 3 holds r23, and of the 30 left the last, at 29,
  // is r49.
  EXPECT_STREQ(static_cast<const Rec*>(raw.get(3))->text, "r23");
  raw.fill(0, 2, 'z');
  EXPECT_EQ(static_cast<const Rec*>(raw.get(1))->text[5], 'z');

  CombStorageUntyped copy(1);  // another item size: the copy takes the other's
  copy.push_back("q");
  ASSERT_TRUE(copy.copy_from(raw));
  EXPECT_EQ(copy.item_size(), sizeof(Rec));
  EXPECT_STREQ(static_cast<const Rec*>(copy.get(29))->text, "r49");
  CombStorageUntyped moved;
  moved.take_over(copy);
  EXPECT_EQ(moved.count(), 30u);
  EXPECT_EQ(copy.count(), 0u);
  EXPECT_EQ(copy.table_size(), 0u);
}

// Item whose construction runs out of memory after a budget.
struct Scarce {
  static inline int budget = 1 << 30;
  int v = 0;
  Scarce() {
    // Each construction spends one before the test, so a budget of 53 allows 53 items and the next
    // throws.
    if (--budget < 0) throw std::bad_alloc();
  }
};

TEST(CombStorage, FailedBlockKeepsTheStorageValid) {
  const Scarce spare;
  CombStorage<Scarce> comb;
  // Three blocks spend 48 and leave 5, so the fourth block fails on its sixth item.
  Scarce::budget = 16 * 3 + 5;  // room for three blocks
  EXPECT_FALSE(comb.ensure_capacity(16 * 5));
  EXPECT_EQ(comb.capacity(), 48u);  // the blocks made so far stay
  // The table is sized for the full request of 5 blocks, 5 + 4 = 9, before the blocks are made.
  EXPECT_EQ(comb.table_size(), 9u);
  Scarce::budget = 0;
  EXPECT_EQ(comb.push_back(spare), 0u);  // within the capacity: no construction
  EXPECT_TRUE(comb.insert(1, &spare, 1));
  for (int i = 2; i < 48; ++i) ASSERT_NE(comb.append_new(), nullptr);
  EXPECT_EQ(comb.append_new(), nullptr);
  EXPECT_EQ(comb.push_back(spare), CombStorage<Scarce>::npos);
  EXPECT_FALSE(comb.insert(0, &spare, 1));
  EXPECT_EQ(comb.count(), 48u);
  // The budget is static and shared by all Scarce items; with it restored, the same storage must
  // grow again at 48.
  Scarce::budget = 1 << 30;
  EXPECT_EQ(comb.push_back(spare), 48u);
}

TEST(FixedStorage, SetCountGrowsByDiscarding) {
  FixedStorage<std::string> s;
  EXPECT_EQ(s.count(), 0u);
  ASSERT_TRUE(s.set_count(3));
  *s.item(0) = "kept?";
  const std::string* array = s.data();
  ASSERT_TRUE(s.set_count(2));  // smaller: same array
  EXPECT_EQ(s.count(), 2u);
  EXPECT_EQ(s.data(), array);
  EXPECT_EQ(*s.item(0), "kept?");
  // A larger count replaces the array, so the old items are lost and must be written anew.
  ASSERT_TRUE(s.set_count(5));  // larger: new items
  EXPECT_EQ(s.count(), 5u);
  EXPECT_TRUE(s.item(0)->empty());
}

TEST(FixedStorageS, ReallocateAndZeroes) {
  FixedStorageS<double> s;
  EXPECT_EQ(s.count(), 0u);
  ASSERT_TRUE(s.allocate_zeroed(10));
  EXPECT_EQ(*s.item(9), 0.0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s.data()) % alignof(double), 0u);
  *s.item(1) = 2.5;
  const double* block = s.data();
  ASSERT_TRUE(s.reallocate(4));
  EXPECT_EQ(s.count(), 4u);
  EXPECT_EQ(s.data(), block);
  EXPECT_EQ(*s.item(1), 2.5);
  ASSERT_TRUE(s.reallocate(0));
  EXPECT_EQ(s.count(), 0u);
  EXPECT_EQ(s.data(), nullptr);
}

TEST(GapStorage, InsertThenRemove) {
  GapStorage<int> g;
  const int v[] = {10, 11, 12};
  ASSERT_TRUE(g.insert(0, v, 3));
  // The gap moves to 1 and swallows the 11. Position 1 now lies behind the gap, which is why it
  // answers 12.
  g.remove(1, 1);
  EXPECT_EQ(g.count(), 2u);
  EXPECT_EQ(g.gap_start(), 1u);
  EXPECT_EQ(*g.item(0), 10);
  EXPECT_EQ(*g.item(1), 12);
  EXPECT_FALSE(g.insert(5, v, 1));  // beyond the end
  EXPECT_EQ(g.count(), 2u);
}

TEST(GapStorage, MovesMatchAVector) {
  GapStorage<std::string> g;
  std::vector<std::string> model;
  std::mt19937 rng(77);
  for (int step = 0; step < 2000; ++step) {
    const uint32_t pos = rng() % (model.size() + 1);
    if (rng() % 3 && model.size() < 3000) {
      std::vector<std::string> items(rng() % 40);
      for (size_t k = 0; k < items.size(); ++k) items[k] = std::to_string(step) + "." + std::to_string(k);
      ASSERT_TRUE(g.insert(pos, items.data(), uint32_t(items.size())));
      model.insert(model.begin() + pos, items.begin(), items.end());
      // An empty insertion need not move the gap, so its place is checked only after a real one.
      if (!items.empty()) {
        ASSERT_EQ(g.gap_start(), pos + items.size());
      }
    } else {
      const uint32_t n = std::min<uint32_t>(rng() % 25, uint32_t(model.size() - pos));
      g.remove(pos, n);
      model.erase(model.begin() + pos, model.begin() + pos + n);
    }
    ASSERT_EQ(g.count(), model.size());
    // The underlying storage counts the gap's slots as items: this sum holds after each edit.
    ASSERT_EQ(g.storage().count(), g.count() + g.gap_length());
    for (uint32_t i = 0; i < model.size(); ++i) ASSERT_EQ(*g.item(i), model[i]) << "step " << step << " at " << i << " gap " << g.gap_start() << "+" << g.gap_length();
  }
  const IArrayConst<std::string>& r = g;
  for (uint32_t i = 0; i < model.size(); ++i) ASSERT_EQ(*r.item(i), model[i]) << i;
}

// Gap moves, inserts and removals against a vector, with blocks of four
// items so that every move crosses blocks: plain items travel in runs, the
// others one by one.
struct Plain24 {
  uint64_t a;
  uint32_t b;
  friend bool operator==(const Plain24&, const Plain24&) = default;
};
// Left without a body, so a new kind in GapItemKinds fails to build until it has a specialisation.
template <class T>
T gap_item(uint32_t n);
template <>
Plain24 gap_item<Plain24>(uint32_t n) {
  return {n * 7919ull, n};
}
template <>
std::string gap_item<std::string>(uint32_t n) {
  return "item " + std::to_string(n);
}

template <class T>
class GapStorageRuns : public ::testing::Test {};
using GapItemKinds = ::testing::Types<Plain24, std::string>;
TYPED_TEST_SUITE(GapStorageRuns, GapItemKinds);

TYPED_TEST(GapStorageRuns, RandomGapMovesMatchAVector) {
  using T = TypeParam;
  GapStorage<T> g;
  g.reset(2);
  ASSERT_EQ(g.storage().block_size(), 4u);
  std::vector<T> model;
  std::mt19937 rng(4931);
  // A running number makes each item different, so one that lands in the wrong place cannot pass
  // for another.
  uint32_t made = 0;
  for (int step = 0; step < 3000; ++step) {
    const uint32_t pos = rng() % (model.size() + 1);
    const uint32_t kind = rng() % 4;
    if (kind == 0) {
      // A bare gap move, sometimes asking for more room than the gap has.
      const uint32_t room = rng() % 3 ? 0 : rng() % 30;
      ASSERT_TRUE(g.move_gap(pos, room));
      ASSERT_EQ(g.gap_start(), pos);
      ASSERT_GE(g.gap_length(), room);
    } else if (kind < 3 && model.size() < 600) {
      std::vector<T> items(rng() % 13);
      for (T& item : items) item = gap_item<T>(made++);
      ASSERT_TRUE(g.insert(pos, items.data(), uint32_t(items.size())));
      model.insert(model.begin() + pos, items.begin(), items.end());
    } else {
      const uint32_t n = std::min<uint32_t>(rng() % 17, uint32_t(model.size() - pos));
      g.remove(pos, n);
      model.erase(model.begin() + pos, model.begin() + pos + n);
    }
    ASSERT_EQ(g.count(), model.size());
    ASSERT_EQ(g.storage().count(), g.count() + g.gap_length());
    for (uint32_t i = 0; i < model.size(); ++i)
      ASSERT_EQ(*g.item(i), model[i]) << "step " << step << " at " << i << " gap " << g.gap_start() << "+"
                                      << g.gap_length();
  }
  // The gap may stand just behind the last item, at the count, but not one further.
  EXPECT_FALSE(g.move_gap(uint32_t(model.size()) + 1, 0));
}

TEST(SortedGapStorage, KeepsOrder) {
  SortedGapStorage<int> s;
  std::vector<int> model;
  std::mt19937 rng(5);
  for (int i = 0; i < 500; ++i) {
    const int v = int(rng() % 200);
    const uint32_t at = s.add(v);
    ASSERT_NE(at, s.npos);
    EXPECT_EQ(*s.item(at), v);
    // Equal values cannot be told apart, so it does not matter where among them the storage puts a
    // new one.
    model.insert(std::upper_bound(model.begin(), model.end(), v), v);
  }
  for (uint32_t i = 0; i < model.size(); ++i) ASSERT_EQ(*s.item(i), model[i]);
  for (int v = 0; v < 200; ++v) {
    const bool present = std::binary_search(model.begin(), model.end(), v);
    EXPECT_EQ(s.find(v) != s.npos, present) << v;
    EXPECT_EQ(s.lower_bound(v), uint32_t(std::lower_bound(model.begin(), model.end(), v) - model.begin()));
  }
}

TEST(QelFixedStartStorage, InlineThenStorage) {
  QelFixedStartStorage<int, 2> s;
  *s.item(0) = 5;
  *s.item(1) = 6;
  EXPECT_EQ(s.count(), 2u);
  EXPECT_EQ(s.storage(), nullptr);
  EXPECT_EQ(s.item(2), nullptr);  // no storage yet
  CombStorage<int>* more = s.create_storage();
  ASSERT_NE(more, nullptr);
  ASSERT_TRUE(more->ensure_capacity(1));
  *s.item(2) = 7;
  EXPECT_EQ(*more->get(0), 7);
  // Two inline items plus the comb's one: the write to position 2 went to the comb's place 0 and
  // raised its count.
  EXPECT_EQ(s.count(), 3u);
}

TEST(QelConstIObjArrayDesc, ViewsAPlainArray) {
  const short values[] = {4, 5, 6};
  QelConstIObjArrayDesc<short> view(values, 3);
  const IObjArrayConst<short>& a = view;
  EXPECT_EQ(a.count(), 3u);
  EXPECT_FALSE(a.is_empty());
  EXPECT_EQ(a.item(2), 6);
  EXPECT_TRUE(QelConstIObjArrayDesc<short>().is_empty());
}

TEST(CombStorageAllocatorMemory, ReusesCellsAndCountsReferences) {
  Qel::CombStorageAllocatorMemory* pool = Qel::CombStorageAllocatorMemory::create(2, 4);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->cell_size(), sizeof(void*));  // room for the free list
  // A new pool has no references, so the two added here match the two releases at the end.
  pool->add_reference();
  pool->add_reference();
  std::vector<void*> cells;
  for (int i = 0; i < 40; ++i) cells.push_back(pool->allocate());
  EXPECT_EQ(pool->cells_made(), 40u);
  pool->deallocate(cells[7]);
  pool->deallocate(cells[30]);
  // Freed cells come back last in, first out, and reusing them does not raise cells_made.
  EXPECT_EQ(pool->allocate(), cells[30]);
  EXPECT_EQ(pool->allocate(), cells[7]);
  EXPECT_EQ(pool->cells_made(), 40u);
  EXPECT_FALSE(pool->release());
  EXPECT_TRUE(pool->release());  // the last reference frees the pool
}

// The list asks for nodes, not strings, so the allocator is rebound to its node type; the second
// fifty pushes follow fifty freed nodes.
TEST(CombStorageAllocator, ServesANodeContainer) {
  std::list<std::string, Qel::CombStorageAllocator<std::string>> list;
  for (int i = 0; i < 100; ++i) list.push_back(std::to_string(i));
  for (int i = 0; i < 50; ++i) list.pop_front();
  for (int i = 0; i < 50; ++i) list.push_back("again");
  EXPECT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front(), "50");
}

}  // namespace
