#pragma once
// Small blocks of the interpreter (script objects, member-map nodes) kept
// per thread after they are freed, by size in steps of 16 bytes up to 512,
// for the next allocation of that size. The collector frees thousands of
// them at once (the activation objects of a loop's calls), far more than
// malloc's own per-thread cache keeps, and every call makes them again.
// A block freed on another thread than the one that made it simply joins
// that thread's cache; a thread's cache goes back to malloc when the
// thread ends. Built with AddressSanitizer, every block goes straight to
// malloc and back, so that a use after free is still caught.
#include <cstddef>
#include <new>

namespace qel_block_cache {

// A block of at least size bytes (std::bad_alloc when there is none).
void* allocate(std::size_t size);
// Returns a block of allocate(size), size as given there.
void release(void* block, std::size_t size) noexcept;
// Returns a block of allocate whose size is not known (not to the cache).
void release_unsized(void* block) noexcept;

}  // namespace qel_block_cache

// A standard allocator over the cache for node containers: single
// elements come from the cache, arrays from operator new.
template <class T>
struct QelBlockCacheAllocator {
  using value_type = T;

  QelBlockCacheAllocator() noexcept = default;
  template <class U>
  QelBlockCacheAllocator(const QelBlockCacheAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n == 1) return static_cast<T*>(qel_block_cache::allocate(sizeof(T)));
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* block, std::size_t n) noexcept {
    if (n == 1)
      qel_block_cache::release(block, sizeof(T));
    else
      ::operator delete(block);
  }

  template <class U>
  bool operator==(const QelBlockCacheAllocator<U>&) const noexcept {
    return true;
  }
};
