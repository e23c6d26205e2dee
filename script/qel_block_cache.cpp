#include "script/qel_block_cache.h"

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_BLOCK_CACHE_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QEL_BLOCK_CACHE_OFF 1
#endif
#endif

namespace qel_block_cache {

// Every block, whether it went through the cache or not, came from operator new.
void release_unsized(void* block) noexcept { ::operator delete(block); }

#ifdef QEL_BLOCK_CACHE_OFF

void* allocate(std::size_t size) { return ::operator new(size); }
void release(void* block, std::size_t) noexcept { ::operator delete(block); }

#else

namespace {

constexpr std::size_t kStep = 16;
constexpr std::size_t kLargest = 512;
constexpr std::size_t kClasses = kLargest / kStep;
// What one thread keeps at most, in bytes, over all sizes.
constexpr std::size_t kKeptBytes = std::size_t(16) << 20;

struct SFreeBlock {
  SFreeBlock* next;
};

// Plain data, so that it lives as long as its thread and blocks freed while
// other thread-local objects are destroyed still find it.
struct SFreeLists {
  SFreeBlock* head[kClasses];
  std::size_t kept_bytes;
  bool closed;  // the thread is ending: blocks go straight back
};
thread_local constinit SFreeLists t_lists{};

// Gives the thread's blocks back to malloc when the thread ends.
struct SDrain {
  bool armed = false;
  ~SDrain() {
    t_lists.closed = true;
    for (SFreeBlock*& head : t_lists.head)
      while (SFreeBlock* block = head) {
        head = block->next;
        ::operator delete(block);
      }
    t_lists.kept_bytes = 0;
  }
};
thread_local SDrain t_drain;

std::size_t class_of(std::size_t size) noexcept { return (size + kStep - 1) / kStep - 1; }

}  // namespace

void* allocate(std::size_t size) {
  if (size == 0 || size > kLargest) return ::operator new(size);
  const std::size_t c = class_of(size);
  if (SFreeBlock* block = t_lists.head[c]) {
    t_lists.head[c] = block->next;
    t_lists.kept_bytes -= (c + 1) * kStep;
    return block;
  }
  // Every block of a class has the class's whole size, whichever size in
  // it was asked first.
  return ::operator new((c + 1) * kStep);
}

void release(void* block, std::size_t size) noexcept {
  if (!block) return;
  if (size == 0 || size > kLargest) {
    ::operator delete(block);
    return;
  }
  const std::size_t c = class_of(size), bytes = (c + 1) * kStep;
  if (t_lists.closed || t_lists.kept_bytes + bytes > kKeptBytes) {
    ::operator delete(block);
    return;
  }
  if (!t_drain.armed) t_drain.armed = true;  // registers the thread's drain
  auto* free_block = static_cast<SFreeBlock*>(block);
  free_block->next = t_lists.head[c];
  t_lists.head[c] = free_block;
  t_lists.kept_bytes += bytes;
}

#endif

}  // namespace qel_block_cache
