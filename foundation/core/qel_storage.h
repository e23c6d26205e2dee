// Storages behind the array interfaces of qel_array.h:
// - combs (CombStorage, CombStorageS, CombStorageC, CombStorageUntyped): items
//   in fixed-size blocks reached through a block table, so item addresses never
//   move while the storage grows;
// - FixedStorage / FixedStorageS: one array sized once per use;
// - GapStorage / SortedGapStorage: a gap buffer over a comb;
// - QelFixedStartStorage: the first N items inside the object;
// - Qel::CombStorageAllocatorMemory: a pool of fixed-size cells on a comb.
//
// Allocation failures are reported by false, npos or a null address and leave
// the storage valid. Indexes are not checked: reading or writing beyond the
// capacity is a caller error.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/core/qel_array.h"
#include "foundation/core/qel_ref_count.h"

// Overlap-safe byte move: forward when the destination lies below the source,
// otherwise backwards from the end.
void qel_move_bytes(void* destination, const void* source, size_t bytes);

namespace Qel::detail {

// Geometry and block table shared by every comb. Item i lives in block
// i >> shift at slot i & mask; table[b] is non-null exactly for the blocks
// below capacity >> shift.
struct CombCore {
  static constexpr uint8_t kDefaultShift = 4;
  static constexpr uint8_t kMaxShift = 15;  // the block size is a 16-bit count

  uint32_t table_size = 0;
  uint16_t block_size = 1u << kDefaultShift;
  uint8_t shift = kDefaultShift;
  uint32_t mask = (1u << kDefaultShift) - 1;
  void** table = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  void set_shift(uint8_t s) {
    shift = s > kMaxShift ? kMaxShift : s;
    block_size = static_cast<uint16_t>(1u << shift);
    mask = block_size - 1u;
  }
  uint32_t block_of(uint32_t index) const { return index >> shift; }
  uint32_t slot_of(uint32_t index) const { return index & mask; }
  uint64_t blocks_for(uint64_t n) const { return (n + mask) >> shift; }
  // Items from index to the end of its block, bounded by the count.
  uint32_t run_at(uint32_t index) const {
    if (index >= count) return 0;
    return std::min<uint32_t>(block_size - slot_of(index), count - index);
  }

  // Makes the block table at least `slots` long (grown by half, by the need
  // plus 4, and to at least 8 slots). False on failure, nothing changed.
  [[nodiscard]] bool reserve_table(uint64_t slots);
  void free_table();
  // Zeroes the table fields without freeing anything; geometry stays.
  void forget_table() {
    table_size = 0;
    table = nullptr;
    count = 0;
    capacity = 0;
  }
  void swap_with(CombCore& other) { std::swap(*this, other); }

  // Comb growth: table first, then one new block per missing slot. A failed
  // block leaves the blocks made so far in place, counted by the capacity.
  template <class NewBlock>
  [[nodiscard]] bool grow(uint64_t n, NewBlock&& new_block) {
    if (capacity >= n) return true;
    const uint64_t needed = blocks_for(n);
    if ((needed << shift) > UINT32_MAX) return false;
    if (needed > table_size && !reserve_table(needed)) return false;
    for (uint32_t b = capacity >> shift; b < needed; ++b) {
      void* block = new_block();
      if (!block) return false;
      table[b] = block;
      capacity += block_size;
    }
    return true;
  }

  // Frees the blocks from `first_block` up to the first null slot.
  template <class FreeBlock>
  void free_blocks_from(uint32_t first_block, FreeBlock&& free_block) {
    for (uint32_t b = first_block; b < table_size && table[b]; ++b) {
      free_block(table[b]);
      table[b] = nullptr;
    }
  }

  // Visits [from, from + n) block run by block run: fn(first index, run length).
  template <class Fn>
  void for_runs(uint32_t from, uint32_t n, Fn&& fn) const {
    while (n) {
      const uint32_t run = std::min<uint32_t>(n, block_size - slot_of(from));
      fn(from, run);
      from += run;
      n -= run;
    }
  }

  // Moves n items from index src to index dst of this comb in runs bounded by
  // both blocks' ends: upwards from the end down, downwards from the start up,
  // so overlapping ranges are safe. mv(dst index, src index, run) moves a run
  // in which source and destination may overlap.
  template <class RunMove>
  void move_items(uint32_t dst, uint32_t src, uint32_t n, RunMove&& mv) const {
    if (dst == src || n == 0) return;
    if (dst > src) {
      uint32_t s_end = src + n, d_end = dst + n;
      while (n) {
        const uint32_t run =
            std::min({n, slot_of(s_end - 1) + 1, slot_of(d_end - 1) + 1});
        s_end -= run;
        d_end -= run;
        mv(d_end, s_end, run);
        n -= run;
      }
    } else {
      while (n) {
        const uint32_t run = std::min<uint32_t>(
            {n, block_size - slot_of(src), block_size - slot_of(dst)});
        mv(dst, src, run);
        src += run;
        dst += run;
        n -= run;
      }
    }
  }

  // Runs over two combs of one geometry: fn(dst index, src index, run).
  template <class Fn>
  void pair_runs(const CombCore& other, uint32_t src, uint32_t dst, uint32_t n, Fn&& fn) const {
    while (n) {
      const uint32_t run = std::min<uint32_t>(
          {n, other.block_size - other.slot_of(src), block_size - slot_of(dst)});
      fn(dst, src, run);
      src += run;
      dst += run;
      n -= run;
    }
  }
};

// Operations shared by every comb, over the item layout of D. D gives:
// address (index), advance (pointer, n), copy_run (non-overlapping),
// move_run (overlap-safe), new_block, free_block, and its CombCore core_.
template <class D, class Ptr, class ConstPtr>
class CombOps {
 public:
  static constexpr uint32_t npos = 0xFFFFFFFFu;

  ConstPtr get(uint32_t index) const {
    assert(index < c().capacity);
    return d().address(index);
  }
  // Address for writing: raises the count to index + 1 when at or past it.
  // Never allocates: the capacity must have been ensured.
  Ptr at(uint32_t index) {
    assert(index < c().capacity);
    if (index >= c().count) c().count = index + 1;
    return d().address(index);
  }
  // Address of item i and the items left in its block (bounded by the
  // count); a run of 0 gives null.
  Ptr get_run(uint32_t index, uint32_t* run_length) {
    const uint32_t run = c().run_at(index);
    *run_length = run;
    return run ? d().address(index) : nullptr;
  }
  ConstPtr get_run(uint32_t index, uint32_t* run_length) const {
    return const_cast<CombOps*>(this)->get_run(index, run_length);
  }

  [[nodiscard]] bool ensure_capacity(uint64_t n) {
    return c().grow(n, [this] { return d().new_block(); });
  }
  [[nodiscard]] bool reserve_more(uint32_t n) { return ensure_capacity(uint64_t(c().count) + n); }
  // Index of the new last item, npos when no room could be made.
  uint32_t push_back(ConstPtr item) {
    Ptr slot = append_new();
    if (!slot) return npos;
    d().copy_run(slot, item, 1);
    return c().count - 1;
  }
  Ptr append_new() {
    if (!ensure_capacity(uint64_t(c().count) + 1)) return nullptr;
    return at(c().count);
  }
  [[nodiscard]] bool insert(uint32_t index, ConstPtr items, uint32_t n) {
    if (index > c().count) return false;
    if (!ensure_capacity(uint64_t(c().count) + n)) return false;
    move_within(index + n, index, c().count - index);
    c().count += n;
    write(index, items, n);
    return true;
  }
  void remove(uint32_t index, uint32_t n) {
    if (index >= c().count) return;
    n = std::min(n, c().count - index);
    move_within(index, index + n, c().count - index - n);
    c().count -= n;
  }
  // Copies n items in from index on (the capacity must be there); raises
  // the count to index + n when beyond it.
  void write(uint32_t index, ConstPtr items, uint32_t n) {
    c().for_runs(index, n, [&](uint32_t i, uint32_t run) {
      d().copy_run(d().address(i), items, run);
      items = d().advance(items, run);
    });
    if (n && index + n > c().count) c().count = index + n;
  }
  void read(uint32_t index, Ptr destination, uint32_t n) const {
    c().for_runs(index, n, [&](uint32_t i, uint32_t run) {
      d().copy_run(destination, d().address(i), run);
      destination = d().advance(destination, run);
    });
  }
  // Copies n items of another comb of the same geometry (overlap-safe within
  // one comb); raises the count to destination + n when beyond it.
  void copy_range(const D& other, uint32_t source_index, uint32_t destination_index, uint32_t n) {
    if (&other == &d()) {
      move_within(destination_index, source_index, n);
    } else {
      c().pair_runs(other.core_, source_index, destination_index, n,
                    [&](uint32_t dst, uint32_t src, uint32_t run) {
                      d().copy_run(d().address(dst), other.address(src), run);
                    });
    }
    if (n && destination_index + n > c().count) c().count = destination_index + n;
  }
  // Copy assignment: takes the other's layout when the blocks differ; false
  // on allocation failure.
  [[nodiscard]] bool copy_from(const D& other) {
    if (&other == &d()) return true;
    if (!d().same_layout(other)) {
      release_blocks();
      d().take_layout(other);
    }
    if (!ensure_capacity(other.core_.count)) return false;
    c().pair_runs(other.core_, 0, 0, other.core_.count, [&](uint32_t dst, uint32_t src, uint32_t run) {
      d().copy_run(d().address(dst), other.address(src), run);
    });
    c().count = other.core_.count;
    return true;
  }
  // Move assignment: takes the other's table, layout and items and leaves it
  // with no table.
  void take_over(D& other) {
    if (&other == &d()) return;
    release_blocks();
    c().free_table();
    d().take_layout(other);
    c() = other.core_;
    other.core_.forget_table();
  }
  // Frees every block (destroying the items); the table stays allocated.
  void release_blocks() {
    c().free_blocks_from(0, [this](void* b) { d().free_block(b); });
    c().count = 0;
    c().capacity = 0;
  }
  // Frees the blocks beyond those the count needs.
  void shrink() {
    const uint32_t keep = static_cast<uint32_t>(c().blocks_for(c().count));
    c().free_blocks_from(keep, [this](void* b) { d().free_block(b); });
    c().capacity = keep << c().shift;
  }
  // Raises the count to n within the capacity.
  void raise_count(uint32_t n) {
    if (n > c().count) c().count = n;
  }

  uint32_t count() const { return c().count; }
  bool is_empty() const { return c().count == 0; }
  uint32_t capacity() const { return c().capacity; }
  uint32_t block_size() const { return c().block_size; }
  uint8_t shift() const { return c().shift; }
  uint32_t mask() const { return c().mask; }
  uint32_t table_size() const { return c().table_size; }
  uint32_t block_of(uint32_t index) const { return c().block_of(index); }
  uint32_t slot_of(uint32_t index) const { return c().slot_of(index); }
  uint64_t blocks_for(uint64_t n) const { return c().blocks_for(n); }

 protected:
  CombOps() = default;
  ~CombOps() = default;
  void destroy() {
    release_blocks();
    c().free_table();
  }
  void move_within(uint32_t dst, uint32_t src, uint32_t n) {
    c().move_items(dst, src, n, [this](uint32_t to, uint32_t from, uint32_t run) {
      d().move_run(d().address(to), d().address(from), run);
    });
  }

 private:
  D& d() { return static_cast<D&>(*this); }
  const D& d() const { return static_cast<const D&>(*this); }
  CombCore& c() { return d().core_; }
  const CombCore& c() const { return d().core_; }
};

}  // namespace Qel::detail

// A comb whose item size is known at run time; used inside other objects.
class CombStorageUntyped : public Qel::detail::CombOps<CombStorageUntyped, void*, const void*> {
  using Ops = Qel::detail::CombOps<CombStorageUntyped, void*, const void*>;
  friend Ops;

 public:
  // Optional handling of the items; without one they are plain bytes.
  class ItemHandler {
   public:
    virtual ~ItemHandler() = default;  // not called by the comb
    virtual uint32_t item_size() const = 0;
    virtual void copy(void* destination, const void* source, uint32_t n) const = 0;
    virtual void move(void* destination, void* source, uint32_t n) const = 0;  // overlap-safe
    virtual void construct(void* block, uint32_t n) const = 0;
    virtual void destroy(void* block, uint32_t n) const = 0;
  };

  explicit CombStorageUntyped(uint32_t item_size = 0) : item_size_(item_size) {}
  ~CombStorageUntyped() { destroy(); }
  CombStorageUntyped(const CombStorageUntyped&) = delete;
  CombStorageUntyped& operator=(const CombStorageUntyped&) = delete;

  // Resets the comb (its blocks and table are freed) with the given geometry;
  // a non-zero initial capacity reserves `table_slots` table slots first.
  // False when the reservation failed.
  [[nodiscard]] bool initialise(uint32_t item_size, uint8_t shift, uint32_t table_slots,
                  uint32_t initial_capacity);
  [[nodiscard]] bool initialise(const ItemHandler* handler, uint8_t shift, uint32_t table_slots,
                  uint32_t initial_capacity);
  // The same reset that reserves nothing, so it cannot fail.
  void reset_empty(uint32_t item_size, uint8_t shift);
  // Sets item size and geometry; blocks already allocated for another
  // geometry are released first.
  void set_geometry(uint32_t item_size, uint8_t shift);

  using Ops::get;
  void* get(uint32_t index) { return address(index); }
  // Sets every byte of items [from, to), raising the count to `to`.
  void fill(uint32_t from, uint32_t to, uint8_t byte_value);
  // Forgets the table and the item layout without freeing anything (the
  // contents were handed over).
  void clear_table();

  uint32_t item_size() const { return item_size_; }
  const ItemHandler* handler() const { return handler_; }
  void* address(uint32_t index) const {
    return static_cast<char*>(core_.table[core_.block_of(index)]) +
           size_t(core_.slot_of(index)) * item_size_;
  }

 private:
  void* advance(void* p, uint32_t n) const { return static_cast<char*>(p) + size_t(n) * item_size_; }
  const void* advance(const void* p, uint32_t n) const {
    return static_cast<const char*>(p) + size_t(n) * item_size_;
  }
  void copy_run(void* destination, const void* source, uint32_t n) const;
  void move_run(void* destination, void* source, uint32_t n) const;
  void* new_block();
  void free_block(void* block);
  bool same_layout(const CombStorageUntyped& other) const {
    return other.core_.block_size == core_.block_size && other.item_size_ == item_size_ &&
           other.handler_ == handler_;
  }
  void take_layout(const CombStorageUntyped& other) {
    core_.set_shift(other.core_.shift);
    item_size_ = other.item_size_;
    handler_ = other.handler_;
  }

  Qel::detail::CombCore core_;
  uint32_t item_size_ = 0;
  const ItemHandler* handler_ = nullptr;
};

namespace Qel::detail {

// Typed comb. Blocks are arrays of block-size items made with array new, so
// every item of an allocated block is constructed; Plain combs hold trivially
// copyable items and move them as bytes.
template <class T, bool Plain>
class TypedComb : public IArray<T>,
                  public IArrayConst<T>,
                  public CombOps<TypedComb<T, Plain>, T*, const T*> {
  static_assert(!Plain || std::is_trivially_copyable_v<T>, "plain combs hold trivially copyable items");
  using Ops = CombOps<TypedComb<T, Plain>, T*, const T*>;
  friend Ops;

 public:
  using Ops::npos;

  TypedComb() = default;
  explicit TypedComb(uint8_t shift) { core_.set_shift(shift); }
  ~TypedComb() { this->destroy(); }
  TypedComb(const TypedComb&) = delete;
  TypedComb& operator=(const TypedComb&) = delete;
  TypedComb(TypedComb&& other) noexcept { core_.swap_with(other.core_); }
  TypedComb& operator=(TypedComb&& other) noexcept {
    this->take_over(other);
    return *this;
  }

  // IArray: reaching an item for writing raises the count to index + 1.
  T* item(uint32_t index) override { return this->at(index); }
  // IArrayConst
  const T* item(uint32_t index) const override { return address(index); }
  uint32_t count() const override { return core_.count; }
  bool is_empty() const override { return core_.count == 0; }

  // Resets the comb with the given geometry; a non-zero initial capacity
  // reserves `table_slots` first. False when the reservation failed.
  [[nodiscard]] bool initialise(uint8_t shift, uint32_t table_slots, uint32_t initial_capacity) {
    this->destroy();
    core_.set_shift(shift);
    if (!initial_capacity) return true;
    return core_.reserve_table(table_slots) && this->ensure_capacity(initial_capacity);
  }
  // The same reset that reserves nothing, so it cannot fail.
  void reset_empty(uint8_t shift) {
    this->destroy();
    core_.set_shift(shift);
  }

  using Ops::push_back;
  uint32_t push_back(const T& value) { return Ops::push_back(&value); }
  uint32_t push_back(T&& value) {
    T* slot = this->append_new();
    if (!slot) return npos;
    *slot = std::move(value);
    return core_.count - 1;
  }
  // Sets every byte of items [from, to) (plain items only).
  void fill(uint32_t from, uint32_t to, uint8_t byte_value)
    requires Plain
  {
    if (to <= from) return;
    core_.for_runs(from, to - from, [&](uint32_t i, uint32_t run) {
      std::memset(static_cast<void*>(address(i)), byte_value, size_t(run) * sizeof(T));
    });
    this->raise_count(to);
  }

  // Address of an allocated item without touching the count.
  T* address(uint32_t index) const {
    return static_cast<T*>(core_.table[core_.block_of(index)]) + core_.slot_of(index);
  }

 private:
  static T* advance(T* p, uint32_t n) { return p + n; }
  static const T* advance(const T* p, uint32_t n) { return p + n; }
  // Trivially copyable items travel as bytes in every comb.
  static constexpr bool kBytes = Plain || std::is_trivially_copyable_v<T>;
  static void copy_run(T* destination, const T* source, uint32_t n) {
    if constexpr (kBytes)
      std::memcpy(static_cast<void*>(destination), source, size_t(n) * sizeof(T));
    else
      std::copy(source, source + n, destination);
  }
  static void move_run(T* to, T* from, uint32_t n) {
    if constexpr (kBytes)
      std::memmove(static_cast<void*>(to), from, size_t(n) * sizeof(T));
    else if (to > from)
      std::move_backward(from, from + n, to + n);
    else
      std::move(from, from + n, to);
  }
  void* new_block() {
    try {
      return new T[core_.block_size];
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  static void free_block(void* block) { delete[] static_cast<T*>(block); }
  bool same_layout(const TypedComb& other) const { return other.core_.block_size == core_.block_size; }
  void take_layout(const TypedComb& other) { core_.set_shift(other.core_.shift); }

  CombCore core_;
};

}  // namespace Qel::detail

// Comb of items that are constructed with their blocks and destroyed with them.
template <class T>
class CombStorage : public Qel::detail::TypedComb<T, false> {
 public:
  using Qel::detail::TypedComb<T, false>::TypedComb;
  CombStorage() = default;
};

// Comb of plain (trivially copyable) items, moved as bytes.
template <class T>
class CombStorageS : public Qel::detail::TypedComb<T, true> {
 public:
  using Qel::detail::TypedComb<T, true>::TypedComb;
  CombStorageS() = default;
};

// Copyable comb; a copy that cannot get its memory throws std::bad_alloc.
template <class T>
class CombStorageC : public CombStorage<T> {
 public:
  using CombStorage<T>::CombStorage;
  CombStorageC() = default;
  CombStorageC(const CombStorageC& other) : CombStorage<T>(other.shift()) {
    if (!this->copy_from(other)) throw std::bad_alloc();
  }
  CombStorageC& operator=(const CombStorageC& other) {
    if (!this->copy_from(other)) throw std::bad_alloc();
    return *this;
  }
  CombStorageC(CombStorageC&&) noexcept = default;
  CombStorageC& operator=(CombStorageC&&) noexcept = default;
};

// One contiguous array of constructed items, sized once per use.
template <class T>
class FixedStorage : public IArray<T>, public IArrayConst<T> {
 public:
  FixedStorage() = default;
  ~FixedStorage() { delete[] array_; }
  FixedStorage(const FixedStorage&) = delete;
  FixedStorage& operator=(const FixedStorage&) = delete;
  FixedStorage(FixedStorage&& other) noexcept
      : array_(std::exchange(other.array_, nullptr)), count_(std::exchange(other.count_, 0)) {}
  FixedStorage& operator=(FixedStorage&& other) noexcept {
    std::swap(array_, other.array_);
    std::swap(count_, other.count_);
    return *this;
  }

  T* item(uint32_t index) override { return array_ + index; }
  const T* item(uint32_t index) const override { return array_ + index; }
  uint32_t count() const override { return count_; }
  bool is_empty() const override { return count_ == 0; }

  // Growing discards the old items for n new default-constructed ones;
  // shrinking keeps the array. False on allocation failure (then no array).
  [[nodiscard]] bool set_count(uint32_t n) {
    if (n > count_) {
      delete[] array_;
      array_ = nullptr;
      count_ = 0;
      try {
        array_ = new T[n];
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    count_ = n;
    return true;
  }
  T* data() { return array_; }
  const T* data() const { return array_; }

 private:
  T* array_ = nullptr;
  uint32_t count_ = 0;
};

// One allocation: the item count, then the items. For plain items.
template <class T>
class FixedStorageS : public IArray<T>, public IArrayConst<T> {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "FixedStorageS holds plain items");
  static constexpr size_t kHeader =
      alignof(T) > sizeof(uint32_t) ? alignof(T) : sizeof(uint32_t);

 public:
  FixedStorageS() = default;
  ~FixedStorageS() { ::operator delete(block_); }
  FixedStorageS(const FixedStorageS&) = delete;
  FixedStorageS& operator=(const FixedStorageS&) = delete;
  FixedStorageS(FixedStorageS&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  FixedStorageS& operator=(FixedStorageS&& other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }

  T* item(uint32_t index) override { return items() + index; }
  const T* item(uint32_t index) const override { return items() + index; }
  uint32_t count() const override {
    uint32_t n = 0;
    if (block_) std::memcpy(&n, block_, sizeof n);
    return n;
  }
  bool is_empty() const override { return count() == 0; }

  // 0 < n <= count keeps the allocation; otherwise a new one for n items
  // (contents not kept), none for 0. False on allocation failure.
  [[nodiscard]] bool reallocate(uint32_t n) { return resize(n, false); }
  // Frees the array (count 0); cannot fail.
  void free_array() noexcept {
    ::operator delete(block_);
    block_ = nullptr;
  }
  [[nodiscard]] bool allocate_zeroed(uint32_t n) { return resize(n, true); }
  T* data() { return items(); }
  const T* data() const { return items(); }

 private:
  T* items() const {
    return block_ ? reinterpret_cast<T*>(static_cast<char*>(block_) + kHeader) : nullptr;
  }
  [[nodiscard]] bool resize(uint32_t n, bool zeroed) {
    const uint32_t old = count();
    if (n > 0 && n <= old) {
      std::memcpy(block_, &n, sizeof n);
      if (zeroed) std::memset(static_cast<void*>(items()), 0, size_t(n) * sizeof(T));
      return true;
    }
    ::operator delete(block_);
    block_ = nullptr;
    if (n == 0) return true;
    const size_t bytes = kHeader + size_t(n) * sizeof(T);
    block_ = ::operator new(bytes, std::nothrow);
    if (!block_) return false;
    std::memcpy(block_, &n, sizeof n);
    if (zeroed) std::memset(static_cast<void*>(items()), 0, size_t(n) * sizeof(T));
    return true;
  }

  void* block_ = nullptr;
};

// Moves one item of an array onto another by assignment.
template <class T>
struct QelAssignMover {
  static void assign(T& destination, T& source) { destination = std::move(source); }
};

// Moves items of an array by index, through the item mover.
template <class T, class ItemMover = QelAssignMover<T>>
struct QelIndexedMover {
  template <class Array>
  static void move(Array& array, uint32_t destination, uint32_t source) {
    ItemMover::assign(*array.address(destination), *array.address(source));
  }
};

// Gap buffer over a comb: logical index i is physical i below the gap start
// and i + gap length from there on.
template <class T, class Mover = QelIndexedMover<T>, class S = CombStorage<T>>
class GapStorage : public IArray<T>, public IArrayConst<T> {
 public:
  GapStorage() = default;
  GapStorage(const GapStorage&) = delete;
  GapStorage& operator=(const GapStorage&) = delete;

  T* item(uint32_t index) override { return storage_.at(physical(index)); }
  const T* item(uint32_t index) const override { return storage_.get(physical(index)); }
  uint32_t count() const override { return storage_.count() - gap_length_; }
  bool is_empty() const override { return count() == 0; }

  // Puts the gap at logical position p with at least g free slots. False on
  // allocation failure or a position beyond the count (nothing changed).
  [[nodiscard]] bool move_gap(uint32_t p, uint32_t g) {
    if (p == gap_start_ && gap_length_ >= g) return true;
    if (p > count()) return false;
    if (!storage_.ensure_capacity(uint64_t(storage_.count()) + g)) return false;
    uint32_t length = gap_length_;
    if (gap_length_ < g) {
      // Widen the gap by all the spare room at the end of the storage.
      const uint32_t spare = storage_.capacity() - storage_.count();
      const uint32_t after = gap_start_ + gap_length_;
      move_items(after + spare, after, storage_.count() - after);
      storage_.raise_count(storage_.capacity());
      length += spare;
    }
    if (length == 0) {
      // No gap: nothing moves.
    } else if (p < gap_start_) {
      move_items(p + length, p, gap_start_ - p);
    } else {
      move_items(gap_start_, gap_start_ + length, p - gap_start_);
    }
    gap_start_ = p;
    gap_length_ = length;
    return true;
  }
  // Opens n new logical items at position; the caller writes them.
  [[nodiscard]] bool insert_space(uint32_t position, uint32_t n) {
    if (n == 0) return true;
    if (!move_gap(position, n)) return false;
    gap_start_ += n;
    gap_length_ -= n;
    storage_.raise_count(gap_start_ + gap_length_);
    return true;
  }
  [[nodiscard]] bool insert(uint32_t position, const T* items, uint32_t n) {
    if (!insert_space(position, n)) return false;
    for (uint32_t i = 0; i < n; ++i) *storage_.address(position + i) = items[i];
    return true;
  }
  void remove(uint32_t position, uint32_t n) {
    if (n == 0 || position >= count()) return;
    n = std::min(n, count() - position);
    // Asks for no free slots at a position inside the count: never allocates, never fails.
    [[maybe_unused]] const bool moved = move_gap(position, 0);
    assert(moved);
    gap_length_ += n;
  }

  // Empties the buffer and gives its storage blocks of 2^shift items.
  void reset(uint8_t shift) {
    gap_start_ = 0;
    gap_length_ = 0;
    storage_.reset_empty(shift);
  }

  // The buffer's items become those of `other`, which is left empty (its
  // blocks move); the gap is set to zero.
  void take_over_storage(S& other) {
    storage_.take_over(other);
    gap_start_ = 0;
    gap_length_ = 0;
  }
  // Copies the other buffer's storage and gap; false on allocation failure
  // (this buffer is then empty).
  [[nodiscard]] bool copy_from(const GapStorage& other) {
    if (&other == this) return true;
    if (!storage_.copy_from(other.storage_)) {
      storage_.release_blocks();
      gap_start_ = 0;
      gap_length_ = 0;
      return false;
    }
    gap_start_ = other.gap_start_;
    gap_length_ = other.gap_length_;
    return true;
  }
  // Empties the buffer, keeping its blocks.
  void clear() {
    storage_.remove(0, storage_.count());
    gap_start_ = 0;
    gap_length_ = 0;
  }

  uint32_t gap_start() const { return gap_start_; }
  uint32_t gap_length() const { return gap_length_; }
  const S& storage() const { return storage_; }

 protected:
  uint32_t physical(uint32_t index) const {
    return index < gap_start_ ? index : index + gap_length_;
  }

 private:
  // Trivially copyable items moved by plain assignment travel as bytes, one
  // memmove per run inside a block of the comb; other items, or a mover of
  // the caller's, go one by one through the mover.
  static constexpr bool kMovesRuns = std::is_trivially_copyable_v<T> && std::is_same_v<Mover, QelIndexedMover<T>> &&
                                     requires(S& s) { s.copy_range(s, 0u, 0u, 0u); };

  // Moves the physical items [from, from + n) to `to` (overlap-safe; the
  // slots up to the capacity are there).
  void move_items(uint32_t to, uint32_t from, uint32_t n) {
    if (n == 0 || to == from) return;
    if constexpr (kMovesRuns) {
      storage_.copy_range(storage_, from, to, n);
    } else if (to > from) {
      for (uint32_t i = n; i-- > 0;) Mover::move(storage_, to + i, from + i);
    } else {
      for (uint32_t i = 0; i < n; ++i) Mover::move(storage_, to + i, from + i);
    }
  }

  uint32_t gap_start_ = 0;
  uint32_t gap_length_ = 0;
  S storage_;
};

// Gap storage whose items stay in the order of the comparator; equal items
// keep their insertion order.
template <class T, class Comparator = QelComparator<T>, class Mover = QelIndexedMover<T>,
          class S = CombStorage<T>>
class SortedGapStorage : public GapStorage<T, Mover, S> {
  using Base = GapStorage<T, Mover, S>;

 public:
  static constexpr uint32_t npos = 0xFFFFFFFFu;

  // First position whose item does not order before the key.
  uint32_t lower_bound(const T& key) const {
    return search(key, [](int c) { return c < 0; });
  }
  // First position whose item orders after the key.
  uint32_t upper_bound(const T& key) const {
    return search(key, [](int c) { return c <= 0; });
  }
  // Position of an item equal to the key, npos when none.
  uint32_t find(const T& key) const {
    const uint32_t i = lower_bound(key);
    return i < this->count() && Comparator::compare(*Base::item(i), key) == 0 ? i : npos;
  }
  // Inserts the item at its place; its position, npos on allocation failure.
  uint32_t add(const T& value) {
    const uint32_t i = upper_bound(value);
    return this->insert(i, &value, 1) ? i : npos;
  }

 private:
  template <class Before>
  uint32_t search(const T& key, Before before) const {
    uint32_t lo = 0, hi = this->count();
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (before(Comparator::compare(*Base::item(mid), key)))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
};

// The first N items inside the object, further ones in a storage S that the
// owner creates when more than N items are needed.
template <class T, uint32_t N, class S = CombStorage<T>>
class QelFixedStartStorage : public IArray<T>, public IArrayConst<T> {
  static_assert(N > 0, "at least one item inside the object");

 public:
  QelFixedStartStorage() = default;
  ~QelFixedStartStorage() {
    // S is the exact type made by create_storage.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete more_;
#pragma GCC diagnostic pop
  }
  QelFixedStartStorage(const QelFixedStartStorage&) = delete;
  QelFixedStartStorage& operator=(const QelFixedStartStorage&) = delete;

  // Writing an inline item raises the inline count; beyond N the item lives
  // in S (null while S does not exist).
  T* item(uint32_t index) override {
    if (index < N) {
      if (index >= inline_count_) inline_count_ = index + 1;
      return &inline_[index];
    }
    return more_ ? more_->item(index - N) : nullptr;
  }
  const T* item(uint32_t index) const override {
    if (index < N) return &inline_[index];
    return more_ ? static_cast<const S*>(more_)->item(index - N) : nullptr;
  }
  uint32_t count() const override { return inline_count_ + (more_ ? more_->count() : 0); }
  bool is_empty() const override { return count() == 0; }

  uint32_t inline_count() const { return inline_count_; }
  S* storage() { return more_; }
  const S* storage() const { return more_; }
  // Creates S when it does not exist yet; null on allocation failure.
  S* create_storage() {
    if (!more_) more_ = new (std::nothrow) S();
    return more_;
  }

 private:
  T inline_[N] = {};
  uint32_t inline_count_ = 0;
  S* more_ = nullptr;
};

namespace Qel {

// Pool of fixed-size cells on a comb; cells never move while the pool lives.
// Counted with plain increments: one thread's objects share a pool.
class CombStorageAllocatorMemory : public RefCounted<CombStorageAllocatorMemory, RefForm::plain> {
 public:
  // Cells of at least cell_size bytes (and at least a pointer), aligned to
  // `alignment` (at most 16); the comb starts with a table of 8 slots.
  static CombStorageAllocatorMemory* create(uint32_t cell_size, uint8_t shift,
                                            uint32_t alignment = alignof(void*));
  virtual void add_reference() { ref_add(); }
  // Drops one reference; the last one frees the pool and answers true.
  virtual bool release() { return ref_release(); }

  // A free cell, null when no memory is left.
  void* allocate();
  void deallocate(void* cell);
  uint32_t cell_size() const { return cells_.item_size(); }
  int32_t reference_count() const { return ref_load(); }
  uint32_t cells_made() const { return cells_.count(); }

 protected:
  friend class RefCounted<CombStorageAllocatorMemory, RefForm::plain>;
  CombStorageAllocatorMemory(uint32_t cell_size, uint8_t shift);
  virtual ~CombStorageAllocatorMemory();

 private:
  void* free_head_ = nullptr;
  CombStorageUntyped cells_;
};

// Allocator of single objects from a CombStorageAllocatorMemory pool. A
// default-made allocator makes a pool of its own; copies share it. Failures
// throw std::bad_alloc.
template <class T>
class CombStorageAllocator {
  static_assert(alignof(T) <= 16, "cells are aligned to at most 16 bytes");

 public:
  using value_type = T;
  template <class U>
  friend class CombStorageAllocator;

  CombStorageAllocator() : pool_(own_pool()) {}
  explicit CombStorageAllocator(CombStorageAllocatorMemory* pool) : pool_(pool) { pool_->add_reference(); }
  CombStorageAllocator(const CombStorageAllocator& other) : pool_(other.pool_) { pool_->add_reference(); }
  // A pool whose cells cannot hold a T is not shared: the rebound allocator
  // makes its own.
  template <class U>
  CombStorageAllocator(const CombStorageAllocator<U>& other)
      : pool_(fits(other.pool_) ? other.pool_ : own_pool()) {
    if (pool_ == other.pool_) pool_->add_reference();
  }
  CombStorageAllocator& operator=(const CombStorageAllocator& other) {
    other.pool_->add_reference();
    pool_->release();
    pool_ = other.pool_;
    return *this;
  }
  ~CombStorageAllocator() { pool_->release(); }

  // Single objects only.
  T* allocate(size_t n) {
    void* cell = n == 1 ? pool_->allocate() : nullptr;
    if (!cell) throw std::bad_alloc();
    return static_cast<T*>(cell);
  }
  void deallocate(T* p, size_t) { pool_->deallocate(p); }
  CombStorageAllocatorMemory* pool() const { return pool_; }

  template <class U>
  bool operator==(const CombStorageAllocator<U>& other) const {
    return pool_ == other.pool_;
  }

 private:
  [[nodiscard]] static bool fits(const CombStorageAllocatorMemory* pool) {
    return pool->cell_size() >= sizeof(T) && pool->cell_size() % alignof(T) == 0;
  }
  // A new pool holding one reference for this allocator.
  static CombStorageAllocatorMemory* own_pool() {
    CombStorageAllocatorMemory* pool =
        CombStorageAllocatorMemory::create(sizeof(T), 4, alignof(T));
    if (!pool) throw std::bad_alloc();
    pool->add_reference();
    return pool;
  }

  CombStorageAllocatorMemory* pool_;
};

}  // namespace Qel
