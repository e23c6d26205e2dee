// Growable byte blocks: their geometry, transfers across block edges, room
// beyond the need, truncation and failures to allocate.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "foundation/core/qel_byte_blocks.h"
#include "foundation/qel_test_alloc.h"

namespace {

constexpr uint64_t kKiB = 1024, kMiB = 1024 * 1024;

// Bytes of a linear congruential sequence: megabytes of them per test, which
// a generator with its state in memory makes slow under the sanitizers.
std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

std::string content(const QelByteBlocks& b) {
  std::string s(b.count(), '\0');
  b.read(0, s.data(), s.size());
  return s;
}

}  // namespace

TEST(ByteBlocks, BlocksDoubleUpToFourMebibytes) {
  struct Row {
    uint64_t position;
    uint32_t block;
    uint64_t start, bytes;
  };
  const Row rows[] = {
      {0, 0, 0, 2 * kKiB},
      {2 * kKiB - 1, 0, 0, 2 * kKiB},
      {2 * kKiB, 1, 2 * kKiB, 2 * kKiB},
      {4 * kKiB - 1, 1, 2 * kKiB, 2 * kKiB},
      {4 * kKiB, 2, 4 * kKiB, 4 * kKiB},
      {8 * kKiB, 3, 8 * kKiB, 8 * kKiB},
      {2 * kMiB - 1, 10, 1 * kMiB, 1 * kMiB},
      {2 * kMiB, 11, 2 * kMiB, 2 * kMiB},
      {4 * kMiB - 1, 11, 2 * kMiB, 2 * kMiB},
      {4 * kMiB, 12, 4 * kMiB, 4 * kMiB},
      {8 * kMiB - 1, 12, 4 * kMiB, 4 * kMiB},
      {8 * kMiB, 13, 8 * kMiB, 4 * kMiB},
      {12 * kMiB + 5, 14, 12 * kMiB, 4 * kMiB},
      {0xFFFFFFFFull, 11 + 1023, 4092 * kMiB, 4 * kMiB},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.position);
    EXPECT_EQ(QelByteBlocks::block_of(r.position), r.block);
    EXPECT_EQ(QelByteBlocks::block_start(r.block), r.start);
    EXPECT_EQ(QelByteBlocks::block_bytes(r.block), r.bytes);
  }
  // The blocks tile the positions without gap or overlap.
  for (uint32_t b = 0; b < 1100; ++b) {
    const uint64_t start = QelByteBlocks::block_start(b), next = QelByteBlocks::block_start(b + 1);
    ASSERT_EQ(next, start + QelByteBlocks::block_bytes(b)) << b;
    ASSERT_EQ(QelByteBlocks::block_of(start), b);
    ASSERT_EQ(QelByteBlocks::block_of(next - 1), b);
  }
}

TEST(ByteBlocks, TransfersAcrossBlockEdgesMatchAPlainBuffer) {
  QelByteBlocks b;
  std::string model;
  std::mt19937 rng(66);
  // One buffer for every read: a fresh one of megabytes per step costs the
  // sanitizers' allocators fresh pages each time (minutes under ThreadSanitizer).
  std::string got;
  // Writes of every scale, some of them far beyond the end (the gap is
  // filled first), reads of ranges that straddle the edges.
  for (int step = 0; step < 400; ++step) {
    const uint64_t limit = step < 300 ? 40 * kKiB : 13 * kMiB;
    const uint64_t position = rng() % limit;
    const uint64_t n = step % 50 == 49 ? 5 * kMiB + rng() % kMiB : rng() % (step % 7 == 0 ? 9000 : 300);
    ASSERT_TRUE(b.ensure_capacity(position + n));
    if (position > b.count()) b.fill(b.count(), position, 0);
    const std::string bytes = pattern(n, step);
    b.write(position, bytes.data(), n);
    if (model.size() < position + n) model.resize(position + n, '\0');
    model.replace(position, n, bytes);
    ASSERT_EQ(b.count(), model.size());
    if (model.empty()) continue;
    const uint64_t from = rng() % model.size(), length = std::min<uint64_t>(rng() % (3 * kMiB), model.size() - from);
    got.assign(length, '?');
    b.read(from, got.data(), length);
    ASSERT_TRUE(model.compare(from, length, got) == 0) << step;  // no megabytes printed
  }
  EXPECT_TRUE(content(b) == model);
  // Runs end where their block ends, or at the count.
  uint64_t run = 0;
  ASSERT_NE(b.get_run(4 * kKiB - 1, &run), nullptr);
  EXPECT_EQ(run, 1u);
  ASSERT_NE(b.get_run(4 * kMiB, &run), nullptr);
  EXPECT_EQ(run, 4 * kMiB);
  EXPECT_EQ(*b.get_run(b.count() - 1, &run), static_cast<uint8_t>(model.back()));
  EXPECT_EQ(run, 1u);
  EXPECT_EQ(b.get_run(b.count(), &run), nullptr);
  EXPECT_EQ(run, 0u);
  // The blocks of 2 MiB and more are aligned for huge pages.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.address(2 * kMiB)) % (2 * kMiB), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.address(8 * kMiB)) % (2 * kMiB), 0u);
}

TEST(ByteBlocks, RoomBeyondTheNeedIsAtMostOneBlock) {
  for (const uint64_t n : {uint64_t{1}, 2 * kKiB, 2 * kKiB + 1, 100 * kKiB, 4 * kMiB, 64 * kMiB + 1}) {
    QelByteBlocks b;
    ASSERT_TRUE(b.ensure_capacity(n));
    EXPECT_GE(b.capacity(), n);
    const uint32_t last = b.block_count() - 1;
    EXPECT_LT(b.capacity() - QelByteBlocks::block_bytes(last), n) << n;  // every block was needed
    EXPECT_EQ(b.count(), 0u);
  }
  QelByteBlocks empty;
  EXPECT_TRUE(empty.ensure_capacity(0));
  EXPECT_EQ(empty.block_count(), 0u);
}

TEST(ByteBlocks, TruncationKeepsTheBlocksAndTakeOverMovesThem) {
  QelByteBlocks b;
  const std::string data = pattern(6 * kMiB, 1);
  ASSERT_TRUE(b.ensure_capacity(data.size()));
  b.write(0, data.data(), data.size());
  const uint64_t capacity = b.capacity();
  b.set_count(3000);
  EXPECT_EQ(b.capacity(), capacity);
  uint64_t run = 0;
  EXPECT_EQ(b.get_run(3000, &run), nullptr);
  EXPECT_NE(b.get_run(2999, &run), nullptr);
  EXPECT_EQ(run, 1u);
  // Writing past the truncated end again reads back what is written there.
  b.fill(3000, 5 * kMiB, 'z');
  b.write(5 * kMiB, "end", 3);
  EXPECT_EQ(b.count(), 5 * kMiB + 3);
  EXPECT_TRUE(content(b) == data.substr(0, 3000) + std::string(5 * kMiB - 3000, 'z') + "end");

  QelByteBlocks other;
  other.take_over(b);
  EXPECT_EQ(b.count(), 0u);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.block_count(), 0u);
  EXPECT_EQ(other.count(), 5 * kMiB + 3);
  EXPECT_EQ(other.capacity(), capacity);
  other.release();
  EXPECT_EQ(other.capacity(), 0u);
  EXPECT_TRUE(other.ensure_capacity(10));  // usable after a release
}

TEST(ByteBlocks, ReleasingTheLaterBlocksKeepsTheFirstOnesAndGrowsAgain) {
  const std::string data = pattern(6 * kMiB, 2);
  QelByteBlocks b;
  ASSERT_TRUE(b.ensure_capacity(data.size()));
  b.write(0, data.data(), data.size());
  const uint32_t blocks = b.block_count();
  b.release_from(blocks);  // none from there: nothing changes
  EXPECT_EQ(b.block_count(), blocks);
  EXPECT_EQ(b.count(), data.size());
  b.release_from(3);
  EXPECT_EQ(b.block_count(), 3u);
  EXPECT_EQ(b.capacity(), QelByteBlocks::block_start(3));
  EXPECT_EQ(b.count(), 8 * kKiB);
  EXPECT_TRUE(content(b) == data.substr(0, 8 * kKiB));
  // The store grows again past what went, each block of its old size.
  const std::string more = pattern(5 * kMiB, 3);
  ASSERT_TRUE(b.ensure_capacity(2 * kKiB + more.size()));
  EXPECT_EQ(b.block_count(), blocks);
  b.write(2 * kKiB, more.data(), more.size());
  EXPECT_TRUE(content(b) == data.substr(0, 2 * kKiB) + more);
  b.release_from(0);
  EXPECT_EQ(b.block_count(), 0u);
  EXPECT_EQ(b.capacity(), 0u);
  EXPECT_EQ(b.count(), 0u);
  ASSERT_TRUE(b.ensure_capacity(1));
  b.write(0, "a", 1);
  EXPECT_EQ(content(b), "a");
}

TEST(ByteBlocks, AFailedBlockLeavesTheContentAndCountsWhatWasMade) {
  QelByteBlocks b;
  ASSERT_TRUE(b.ensure_capacity(5000));
  b.write(0, "kept", 4);
  {
    // Blocks below 1 MiB can be had, larger ones (and their aligned form) not.
    QelFailingAllocations fail(1 * kMiB);
    EXPECT_FALSE(b.ensure_capacity(10 * kMiB));
    EXPECT_GT(QelFailingAllocations::refused(), 0u);
  }
  EXPECT_EQ(b.capacity(), 1 * kMiB);  // blocks 0-9
  EXPECT_EQ(b.count(), 4u);
  EXPECT_EQ(content(b), "kept");
  {
    QelFailingAllocations fail(2 * kMiB);  // the aligned huge block fails too
    EXPECT_FALSE(b.ensure_capacity(3 * kMiB));
  }
  EXPECT_EQ(b.capacity(), 2 * kMiB);
  ASSERT_TRUE(b.ensure_capacity(10 * kMiB));
  EXPECT_EQ(b.capacity(), 12 * kMiB);
  EXPECT_EQ(content(b), "kept");
}
