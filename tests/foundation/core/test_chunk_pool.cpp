// The chunk pools: distinct aligned chunks, reuse of freed ones, the growth
// to huge-page slabs, chunks that change threads, and trees over the pool
// allocator. Each test uses a chunk size of its own (the pools are the
// process's), none that the library's own types take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "foundation/core/qel_chunk_pool.h"
#include "foundation/core/qel_rbtree.h"
#include "platform/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

TEST(QelChunkPool, ChunksAreDistinctAlignedAndFreedOnesComeBack) {
  constexpr size_t kBytes = 248;
  std::vector<void*> chunks;
  for (int i = 0; i < 1000; ++i) {
    void* c = qel_chunk_allocate(kBytes - 3);  // rounded up to the class
    ASSERT_EQ(reinterpret_cast<uintptr_t>(c) % kQelChunkAlign, 0u);
    std::memset(c, i & 0xff, kBytes);
    chunks.push_back(c);
  }
  std::vector<uintptr_t> sorted;
  for (void* c : chunks) sorted.push_back(reinterpret_cast<uintptr_t>(c));
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); ++i) ASSERT_GE(sorted[i] - sorted[i - 1], kBytes) << i;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(static_cast<unsigned char*>(chunks[i])[kBytes - 1], i & 0xff) << "chunk " << i << " was overwritten";
  }
  const size_t slabs = qel_chunk_pool_stats(kBytes).slab_bytes;
  EXPECT_GT(slabs, 0u);
  std::set<void*> freed;
  for (int i = 0; i < 500; ++i) {
    qel_chunk_free(chunks[i], kBytes);
    freed.insert(chunks[i]);
  }
  // The chunks freed last serve the next allocations first; none of those
  // needs another slab.
  size_t reused = 0;
  for (int i = 0; i < 500; ++i) {
    void* c = qel_chunk_allocate(kBytes);
    if (i < 64) {
      EXPECT_EQ(c, chunks[499 - i]);
    }
    reused += freed.count(c);
    chunks[i] = c;
  }
  EXPECT_GE(reused, 128u);
  EXPECT_EQ(qel_chunk_pool_stats(kBytes).slab_bytes, slabs);
  for (void* c : chunks) qel_chunk_free(c, kBytes);

  EXPECT_THROW(qel_chunk_allocate(0), std::bad_alloc);
  EXPECT_THROW(qel_chunk_allocate(kQelChunkMaxBytes + 1), std::bad_alloc);
  qel_chunk_free(nullptr, kBytes);  // nothing happens
}

TEST(QelChunkPool, ALargeCountGrowsIntoHugePageBlocksThatAreReused) {
  constexpr size_t kBytes = 240;
  constexpr size_t kCount = 40000;  // 9.6 MB
  std::vector<void*> chunks(kCount);
  for (void*& c : chunks) {
    c = qel_chunk_allocate(kBytes);
    std::memcpy(c, &c, sizeof c);
  }
  const SQelChunkPoolStats grown = qel_chunk_pool_stats(kBytes);
  EXPECT_GE(grown.slab_bytes, kCount * kBytes);
  // A few small slabs, then blocks of 2 MiB: not much more than the chunks.
  EXPECT_LE(grown.slab_bytes, kCount * kBytes + 2 * platform::kLargeBlockBytes);
  EXPECT_GE(grown.large_slabs, 3u);
  for (void*& c : chunks) {
    void* stored = nullptr;
    std::memcpy(&stored, c, sizeof stored);
    ASSERT_EQ(stored, c);
  }
  // Freed in bulk, most go back to the pool; made again, no slab is added.
  for (void* c : chunks) qel_chunk_free(c, kBytes);
  EXPECT_GE(qel_chunk_pool_stats(kBytes).pooled_free, kCount - 128);
  for (void*& c : chunks) c = qel_chunk_allocate(kBytes);
  EXPECT_EQ(qel_chunk_pool_stats(kBytes).slab_bytes, grown.slab_bytes);
  for (void* c : chunks) qel_chunk_free(c, kBytes);
}

TEST(QelChunkPool, ChunksChangeThreadsAndAnEndedThreadsListsReturn) {
  constexpr size_t kBytes = 232;
  constexpr size_t kCount = 3000;
  std::vector<void*> made(kCount);
  std::thread maker([&] {
    for (void*& c : made) {
      c = qel_chunk_allocate(kBytes);
      std::memset(c, 0x5a, kBytes);
    }
    // Some freed here, on the thread that made them; the rest elsewhere.
    for (size_t i = 0; i < 100; ++i) qel_chunk_free(made[i], kBytes);
  });
  maker.join();
  // The ended thread's free chunks and its unused run are the pool's now.
  EXPECT_GE(qel_chunk_pool_stats(kBytes).pooled_free, 100u);
  std::vector<std::thread> freers;
  for (size_t t = 0; t < 4; ++t) {
    freers.emplace_back([&, t] {
      for (size_t i = 100 + t; i < kCount; i += 4) {
        ASSERT_EQ(static_cast<unsigned char*>(made[i])[kBytes - 1], 0x5a);
        qel_chunk_free(made[i], kBytes);
      }
    });
  }
  for (std::thread& t : freers) t.join();
  const SQelChunkPoolStats after = qel_chunk_pool_stats(kBytes);
  EXPECT_GE(after.pooled_free, kCount);
  std::vector<void*> again(kCount);
  for (void*& c : again) c = qel_chunk_allocate(kBytes);
  EXPECT_EQ(qel_chunk_pool_stats(kBytes).slab_bytes, after.slab_bytes);
  for (void* c : again) qel_chunk_free(c, kBytes);
}

// Chunks a thread-local object of the thread holds and frees when it is
// destroyed, made before the thread's own lists were first used (so it is
// destroyed after they went back to the pools), or freed by a thread that
// touches chunks for the first time in that destructor.
constexpr size_t kLateBytes = 224;
struct LateFreer {
  std::vector<void*> chunks;
  ~LateFreer() {
    for (void* c : chunks) {
      if (static_cast<unsigned char*>(c)[kLateBytes - 1] != 0x3c) std::abort();
      qel_chunk_free(c, kLateBytes);
    }
    // One made and freed again after the lists are gone.
    void* again = qel_chunk_allocate(kLateBytes);
    std::memset(again, 0x3c, kLateBytes);
    qel_chunk_free(again, kLateBytes);
  }
};
thread_local LateFreer t_late;

// Chunks freed by a static destructor at the process's end, after the main
// thread's lists went back (a crash there fails the test's process).
struct AtExitFreer {
  std::vector<void*> chunks;
  ~AtExitFreer() {
    for (void* c : chunks) qel_chunk_free(c, kLateBytes);
    qel_chunk_free(qel_chunk_allocate(kLateBytes), kLateBytes);
  }
};
AtExitFreer s_at_exit;

TEST(QelChunkPool, ChunksFreedByThreadLocalAndStaticDestructorsAfterTheListsWentBack) {
  constexpr size_t kCount = 500;
  const size_t before = qel_chunk_pool_stats(kLateBytes).pooled_free;
  // Holder first, chunks after: the thread's lists are gone when the holder
  // frees them, so each goes to the pool directly.
  std::thread([] {
    t_late.chunks.reserve(kCount);
    for (size_t i = 0; i < kCount; ++i) {
      void* c = qel_chunk_allocate(kLateBytes);
      std::memset(c, 0x3c, kLateBytes);
      t_late.chunks.push_back(c);
    }
  }).join();
  // All it made came back, whether taken from the pool's free chunks or
  // from a fresh slab.
  const SQelChunkPoolStats first = qel_chunk_pool_stats(kLateBytes);
  EXPECT_GE(first.pooled_free, std::max(before, kCount));
  // Made here, freed only by a thread whose first use of the pools is in
  // its ending: those lists go back too.
  std::vector<void*> made(kCount);
  for (void*& c : made) {
    c = qel_chunk_allocate(kLateBytes);
    std::memset(c, 0x3c, kLateBytes);
  }
  const size_t taken = qel_chunk_pool_stats(kLateBytes).pooled_free;
  std::thread([&made] { t_late.chunks = made; }).join();
  EXPECT_GE(qel_chunk_pool_stats(kLateBytes).pooled_free, taken + kCount);
  EXPECT_EQ(qel_chunk_pool_stats(kLateBytes).slab_bytes, first.slab_bytes);
  for (int i = 0; i < 100; ++i) s_at_exit.chunks.push_back(qel_chunk_allocate(kLateBytes));
}

#if defined(__SANITIZE_ADDRESS__)
TEST(QelChunkPool, FreeChunksArePoisonedButForTheirLink) {
  constexpr size_t kBytes = 216;
  auto* a = static_cast<char*>(qel_chunk_allocate(kBytes));
  auto* b = static_cast<char*>(qel_chunk_allocate(kBytes));
  EXPECT_EQ(__asan_region_is_poisoned(a, kBytes), nullptr);
  EXPECT_EQ(__asan_region_is_poisoned(b, kBytes), nullptr);
  qel_chunk_free(a, kBytes);
  EXPECT_EQ(__asan_region_is_poisoned(a, kBytes), a + sizeof(void*));
  EXPECT_EQ(__asan_region_is_poisoned(b, kBytes), nullptr);
  void* again = qel_chunk_allocate(kBytes);
  EXPECT_EQ(again, a);
  EXPECT_EQ(__asan_region_is_poisoned(a, kBytes), nullptr);
  qel_chunk_free(a, kBytes);
  qel_chunk_free(b, kBytes);
  EXPECT_NE(__asan_region_is_poisoned(b, kBytes), nullptr);
}
#endif

struct Big {
  char bytes[kQelChunkMaxBytes + 8];
};
struct alignas(32) Aligned {
  int value;
};

TEST(QelPoolAllocator, TreesOverThePoolSwapAndMoveAndLargeTypesTakeOperatorNew) {
  using Tree = QelRBTree<int, QelSortedTreeComparator<int>, QelPoolAllocator<QelBinaryTreeNode<int>>>;
  std::mt19937 random(7);
  Tree a;
  std::set<int> expected;
  for (int i = 0; i < 20000; ++i) {
    const int v = static_cast<int>(random() % 5000);
    if (random() % 3 == 0) {
      a.erase_value(v);
      expected.erase(v);
    } else {
      a.insert_unique(v);
      expected.insert(v);
    }
  }
  Tree b(std::move(a));
  Tree c;
  c.swap(b);
  EXPECT_EQ(c.count(), expected.size());
  EXPECT_TRUE(std::equal(c.begin(), c.end(), expected.begin(), expected.end()));
  Tree d(c);
  c.clear();
  EXPECT_TRUE(std::equal(d.begin(), d.end(), expected.begin(), expected.end()));

  QelPoolAllocator<Big> big;
  Big* one = big.allocate(1);
  one->bytes[sizeof one->bytes - 1] = 1;
  big.deallocate(one, 1);
  QelPoolAllocator<Aligned> aligned;
  Aligned* a32 = aligned.allocate(1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a32) % 32, 0u);
  aligned.deallocate(a32, 1);
  QelPoolAllocator<int> ints;
  int* several = ints.allocate(3);
  several[2] = 3;
  ints.deallocate(several, 3);
  // A count whose bytes overflow is refused, not a short array.
  EXPECT_THROW(static_cast<void>(ints.allocate(SIZE_MAX / sizeof(int) + 1)), std::bad_array_new_length);
  EXPECT_THROW(static_cast<void>(big.allocate(SIZE_MAX / sizeof(Big) + 1)), std::bad_array_new_length);
  EXPECT_TRUE(QelPoolAllocator<int>() == QelPoolAllocator<Big>());
}

}  // namespace
