// Fixed-size chunks for containers that hold many small nodes of one size
// (a file-system cache's entries: tens of thousands of tree nodes from one
// listing). The chunks are carved from slabs: a few small ones first, so a
// process that makes a few nodes touches a few pages, then 2 MiB blocks
// advised for huge pages, so that a large listing takes one page fault per
// 2 MiB instead of one per 4 KiB page, and the process's end frees a few
// large pages instead of thousands of small ones. A chunk carries no header
// (a malloc chunk carries 8 bytes and rounds to 16).
//
// Any thread may allocate and free any chunk: each thread keeps a list of
// freed chunks and a run of fresh ones of its own, taken from and given back
// to the process-wide pool of their size under its lock, in groups; a
// thread's lists go back to the pool when it ends. Freed chunks are reused
// for chunks of their size; the slabs stay with the process until it ends
// (the kernel frees them with it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// Chunk sizes the pools serve: multiples of kQelChunkAlign up to
// kQelChunkMaxBytes; anything larger or more strictly aligned takes
// operator new (QelPoolAllocator decides by the type).
constexpr size_t kQelChunkAlign = 8;
constexpr size_t kQelChunkMaxBytes = 256;

// A chunk of bytes (rounded up to kQelChunkAlign; 1..kQelChunkMaxBytes),
// aligned to kQelChunkAlign. Throws std::bad_alloc when no slab can be had.
void* qel_chunk_allocate(size_t bytes);
// Gives back a chunk of qel_chunk_allocate with the same size.
void qel_chunk_free(void* chunk, size_t bytes) noexcept;

// What the pool of one chunk size holds (tests, diagnostics): the bytes of
// its slabs and how many of them are huge-page blocks, and the chunks
// freed to the pool itself (not those held by threads).
struct SQelChunkPoolStats {
  size_t slab_bytes = 0;
  size_t large_slabs = 0;
  size_t pooled_free = 0;
};
SQelChunkPoolStats qel_chunk_pool_stats(size_t bytes);

// A stateless allocator over the chunk pools for single objects of T (the
// nodes of a tree or list); arrays, and types too large or aligned more
// strictly than the pools serve, take operator new. All instances are
// equal, so containers using it may swap and move nodes between them.
template <class T>
class QelPoolAllocator {
 public:
  using value_type = T;

  QelPoolAllocator() noexcept = default;
  template <class U>
  QelPoolAllocator(const QelPoolAllocator<U>&) noexcept {}  // NOLINT: rebinding is implicit

  T* allocate(size_t n) {
    if (pooled(n)) return static_cast<T*>(qel_chunk_allocate(sizeof(T)));
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{alignof(T)}));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (pooled(n))
      qel_chunk_free(p, sizeof(T));
    else
      ::operator delete(p, std::align_val_t{alignof(T)});
  }

  template <class U>
  bool operator==(const QelPoolAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static constexpr bool pooled(size_t n) noexcept {
    return n == 1 && sizeof(T) <= kQelChunkMaxBytes && alignof(T) <= kQelChunkAlign;
  }
};
