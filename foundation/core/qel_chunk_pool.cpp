#include "foundation/core/qel_chunk_pool.h"

#include <cstdlib>
#include <mutex>

#include "platform/memory.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QEL_POISON_CHUNK(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QEL_UNPOISON_CHUNK(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QEL_POISON_CHUNK(p, n) ((void)(p), (void)(n))
#define QEL_UNPOISON_CHUNK(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kClasses = kQelChunkMaxBytes / kQelChunkAlign;
// The first slabs of a size are small (a process that makes a few nodes
// touches a few pages); from then on each is a huge-page block.
constexpr size_t kSmallSlabBytes = size_t{64} << 10;
constexpr size_t kSmallSlabs = 4;
constexpr size_t kLargeSlabBytes = platform::kLargeBlockBytes;
// Chunks a thread takes from its pool, and gives back to it, at once.
constexpr size_t kGroupChunks = 64;

// A free chunk's first word links it to the next free one.
struct FreeChunk {
  FreeChunk* next;
};

// A slab's first bytes link it to the slab made before it (the slabs stay
// reachable from the pool, for leak checkers too).
struct Slab {
  Slab* previous;
};
constexpr size_t kSlabHeader = (sizeof(Slab) + kQelChunkAlign - 1) / kQelChunkAlign * kQelChunkAlign;

// A chunk's poisoning under the address sanitizer leaves its link word
// readable: the lists are walked to move groups.
void poison_free(FreeChunk* chunk, size_t bytes) {
  QEL_POISON_CHUNK(reinterpret_cast<char*>(chunk) + sizeof(FreeChunk), bytes - sizeof(FreeChunk));
}
void unpoison(void* chunk, size_t bytes) { QEL_UNPOISON_CHUNK(chunk, bytes); }

// The process-wide pool of one chunk size.
struct Pool {
  std::mutex lock;
  FreeChunk* free = nullptr;
  size_t free_count = 0;
  char* fresh = nullptr;  // the current slab's chunks not yet handed out
  char* fresh_end = nullptr;
  Slab* slabs = nullptr;
  size_t slab_count = 0;
  size_t slab_bytes = 0;
  size_t large_slabs = 0;

  // With the lock held: a new slab becomes the fresh room; false when none
  // can be had.
  bool add_slab(size_t chunk) {
    const bool large = slab_count >= kSmallSlabs;
    const size_t bytes = large ? kLargeSlabBytes : kSmallSlabBytes;
    void* data = std::aligned_alloc(large ? kLargeSlabBytes : kQelChunkAlign, bytes);
    if (!data) return false;
    if (large) platform::advise_large_block(data, bytes);
    auto* slab = static_cast<Slab*>(data);
    slab->previous = slabs;
    slabs = slab;
    ++slab_count;
    slab_bytes += bytes;
    if (large) ++large_slabs;
    fresh = static_cast<char*>(data) + kSlabHeader;
    fresh_end = fresh + (bytes - kSlabHeader) / chunk * chunk;
    QEL_POISON_CHUNK(fresh, static_cast<size_t>(fresh_end - fresh));
    return true;
  }
};

// The pools live as long as the process: chunks are freed by static
// destructors and ending threads after any destructor of the pools would
// have run.
Pool* pools() {
  static Pool* const all = new Pool[kClasses];
  return all;
}

// What one thread holds of one size: the chunks it freed last (fewer than
// a group), one full group freed before them, and a run of fresh ones. A
// second full group sends the older one back to the pool: the chunks freed
// last are the first reused, and chunks freed in bulk serve other threads.
struct Local {
  FreeChunk* free;
  size_t free_count;
  FreeChunk* spare;  // kGroupChunks of them, or null
  char* fresh;
  char* fresh_end;
};

// Trivially destructible, so a chunk freed on this thread after its lists
// went back to the pools (by a later thread-local or static destructor)
// still finds it: it then goes to its pool directly.
struct LocalState {
  Local sizes[kClasses];
  bool registered;
  bool gone;
};
thread_local constinit LocalState t_local{};

void give_back(Pool& pool, FreeChunk* first, FreeChunk* last, size_t count) {
  std::lock_guard<std::mutex> hold(pool.lock);
  last->next = pool.free;
  pool.free = first;
  pool.free_count += count;
}

// Gives a thread's lists back to the pools when the thread ends.
struct LocalReturn {
  LocalReturn() { t_local.registered = true; }
  ~LocalReturn() {
    for (size_t i = 0; i < kClasses; ++i) {
      Local& local = t_local.sizes[i];
      const size_t chunk = (i + 1) * kQelChunkAlign;
      // The unused fresh run goes back as free chunks.
      for (char* p = local.fresh; p && p + chunk <= local.fresh_end; p += chunk) {
        auto* c = reinterpret_cast<FreeChunk*>(p);
        unpoison(c, sizeof(FreeChunk));
        c->next = local.free;
        local.free = c;
        ++local.free_count;
      }
      local.fresh = local.fresh_end = nullptr;
      if (local.spare) {
        FreeChunk* last = local.spare;
        while (last->next) last = last->next;
        give_back(pools()[i], local.spare, last, kGroupChunks);
        local.spare = nullptr;
      }
      if (local.free) {
        FreeChunk* last = local.free;
        while (last->next) last = last->next;
        give_back(pools()[i], local.free, last, local.free_count);
      }
      local.free = nullptr;
      local.free_count = 0;
    }
    t_local.gone = true;
  }
};

// The first use of a thread's lists (an allocation or a free: a thread may
// only free) makes sure they go back when the thread ends.
void register_thread() {
  thread_local LocalReturn at_end;
  static_cast<void>(at_end);
}

size_t class_of(size_t bytes) { return (bytes + kQelChunkAlign - 1) / kQelChunkAlign - 1; }

// With the pool's lock held: one chunk for a thread whose lists are gone.
void* take_one(Pool& pool, size_t chunk) {
  if (pool.free) {
    FreeChunk* c = pool.free;
    pool.free = c->next;
    --pool.free_count;
    return c;
  }
  if (pool.fresh == pool.fresh_end && !pool.add_slab(chunk)) return nullptr;
  void* c = pool.fresh;
  pool.fresh += chunk;
  return c;
}

// Refills the thread's lists of a size from its pool: a group of freed
// chunks when the pool has them, else a run of fresh ones.
bool refill(Local& local, Pool& pool, size_t chunk) {
  std::lock_guard<std::mutex> hold(pool.lock);
  if (pool.free) {
    FreeChunk* first = pool.free;
    FreeChunk* last = first;
    size_t count = 1;
    while (count < kGroupChunks && last->next) {
      last = last->next;
      ++count;
    }
    pool.free = last->next;
    pool.free_count -= count;
    last->next = nullptr;
    local.free = first;
    local.free_count = count;
    return true;
  }
  if (pool.fresh == pool.fresh_end && !pool.add_slab(chunk)) return false;
  const size_t left = static_cast<size_t>(pool.fresh_end - pool.fresh) / chunk;
  const size_t run = left < kGroupChunks ? left : kGroupChunks;
  local.fresh = pool.fresh;
  local.fresh_end = pool.fresh + run * chunk;
  pool.fresh = local.fresh_end;
  return true;
}

}  // namespace

void* qel_chunk_allocate(size_t bytes) {
  if (bytes == 0 || bytes > kQelChunkMaxBytes) throw std::bad_alloc();
  const size_t index = class_of(bytes);
  const size_t chunk = (index + 1) * kQelChunkAlign;
  LocalState& state = t_local;
  if (state.gone) {
    Pool& pool = pools()[index];
    std::lock_guard<std::mutex> hold(pool.lock);
    void* c = take_one(pool, chunk);
    if (!c) throw std::bad_alloc();
    unpoison(c, chunk);
    return c;
  }
  Local& local = state.sizes[index];
  if (!local.free && local.spare) {
    local.free = local.spare;
    local.free_count = kGroupChunks;
    local.spare = nullptr;
  }
  if (!local.free && local.fresh == local.fresh_end) {
    if (!state.registered) register_thread();
    if (!refill(local, pools()[index], chunk)) throw std::bad_alloc();
  }
  if (local.free) {
    FreeChunk* c = local.free;
    local.free = c->next;
    --local.free_count;
    unpoison(c, chunk);
    return c;
  }
  void* c = local.fresh;
  local.fresh += chunk;
  unpoison(c, chunk);
  return c;
}

void qel_chunk_free(void* chunk, size_t bytes) noexcept {
  if (!chunk) return;
  const size_t index = class_of(bytes);
  const size_t size = (index + 1) * kQelChunkAlign;
  auto* c = static_cast<FreeChunk*>(chunk);
  LocalState& state = t_local;
  if (state.gone) {
    poison_free(c, size);
    give_back(pools()[index], c, c, 1);
    return;
  }
  if (!state.registered) register_thread();
  Local& local = state.sizes[index];
  c->next = local.free;
  poison_free(c, size);
  local.free = c;
  if (++local.free_count < kGroupChunks) return;
  if (local.spare) {
    FreeChunk* last = local.spare;
    while (last->next) last = last->next;
    give_back(pools()[index], local.spare, last, kGroupChunks);
  }
  local.spare = local.free;
  local.free = nullptr;
  local.free_count = 0;
}

SQelChunkPoolStats qel_chunk_pool_stats(size_t bytes) {
  SQelChunkPoolStats stats;
  if (bytes == 0 || bytes > kQelChunkMaxBytes) return stats;
  Pool& pool = pools()[class_of(bytes)];
  std::lock_guard<std::mutex> hold(pool.lock);
  stats.slab_bytes = pool.slab_bytes;
  stats.large_slabs = pool.large_slabs;
  stats.pooled_free = pool.free_count;
  return stats;
}
