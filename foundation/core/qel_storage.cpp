/*
 * Gives the comb whose item size is set at run time its block and table memory, and runs a pool of
 * equal cells on top of it. Growth starts in the header: grow calls reserve_table, then new_block
 * for each missing slot, so existing blocks stay where they are. With an item handler, items are
 * constructed, copied, moved and destroyed through it; without one they are bytes. The pool
 * appends cells to such a comb and reuses those given back.
 */
#include "foundation/core/qel_storage.h"

#include <cstdlib>

void qel_move_bytes(void* destination, const void* source, size_t bytes) {
  std::memmove(destination, source, bytes);
}

namespace Qel::detail {

bool CombCore::reserve_table(uint64_t slots) {
  if (slots <= table_size) return true;
  // From an empty table, 1 slot gives max(0, 5) = 5, raised to 8; from 8, a need of 9 gives
  // max(12, 13) = 13.
  uint64_t size = std::max<uint64_t>(uint64_t(table_size) + table_size / 2, slots + 4);
  if (size < 8) size = 8;
  if (size > UINT32_MAX) return false;
  void** grown = new (std::nothrow) void*[size];
  if (!grown) return false;
  if (table_size) std::memcpy(grown, table, sizeof(void*) * table_size);
  // free_blocks_from stops at the first null slot, so the new tail must be null.
  std::fill(grown + table_size, grown + size, nullptr);
  delete[] table;
  table = grown;
  table_size = static_cast<uint32_t>(size);
  return true;
}

void CombCore::free_table() {
  delete[] table;
  forget_table();
}

}  // namespace Qel::detail

void CombStorageUntyped::reset_empty(uint32_t item_size, uint8_t shift) {
  // Must come first: freeing the blocks needs the old handler and block size.
  destroy();
  handler_ = nullptr;
  item_size_ = item_size;
  core_.set_shift(shift);
}

bool CombStorageUntyped::initialise(uint32_t item_size, uint8_t shift, uint32_t table_slots,
                                    uint32_t initial_capacity) {
  destroy();
  handler_ = nullptr;
  item_size_ = item_size;
  core_.set_shift(shift);
  if (!initial_capacity) return true;
  return core_.reserve_table(table_slots) && ensure_capacity(initial_capacity);
}

bool CombStorageUntyped::initialise(const ItemHandler* handler, uint8_t shift,
                                    uint32_t table_slots, uint32_t initial_capacity) {
  reset_empty(handler ? handler->item_size() : 0, shift);
  // Set after the reset, which clears it, and before ensure_capacity, so that the first blocks are
  // constructed by it.
  handler_ = handler;
  if (!initial_capacity) return true;
  return core_.reserve_table(table_slots) && ensure_capacity(initial_capacity);
}

void CombStorageUntyped::set_geometry(uint32_t item_size, uint8_t shift) {
  // Clamped before the comparison: a shift of 20 is stored as 15 and would otherwise look like a
  // change on each call.
  const uint8_t s = std::min(shift, Qel::detail::CombCore::kMaxShift);
  if (core_.capacity && (item_size != item_size_ || s != core_.shift)) release_blocks();
  item_size_ = item_size;
  core_.set_shift(s);
}

void* CombStorageUntyped::new_block() {
  const size_t bytes = size_t(core_.block_size) * item_size_;
  void* block = new (std::nothrow) unsigned char[bytes ? bytes : 1];
  if (block && handler_) handler_->construct(block, core_.block_size);
  return block;
}

void CombStorageUntyped::free_block(void* block) {
  // Covers the whole block, whatever the count, because new_block constructed every slot.
  if (handler_) handler_->destroy(block, core_.block_size);
  delete[] static_cast<unsigned char*>(block);
}

void CombStorageUntyped::copy_run(void* destination, const void* source, uint32_t n) const {
  if (handler_)
    handler_->copy(destination, source, n);
  else
    std::memcpy(destination, source, size_t(n) * item_size_);
}

void CombStorageUntyped::move_run(void* destination, void* source, uint32_t n) const {
  if (handler_)
    handler_->move(destination, source, n);
  else
    qel_move_bytes(destination, source, size_t(n) * item_size_);
}

void CombStorageUntyped::fill(uint32_t from, uint32_t to, uint8_t byte_value) {
  if (to <= from) return;
  // With blocks of 16, items 10 to 40 are set in runs of 6, 16 and 8.
  core_.for_runs(from, to - from, [&](uint32_t i, uint32_t run) {
    std::memset(address(i), byte_value, size_t(run) * item_size_);
  });
  raise_count(to);
}

void CombStorageUntyped::clear_table() {
  core_.forget_table();
  item_size_ = 0;
  handler_ = nullptr;
}

namespace Qel {

CombStorageAllocatorMemory* CombStorageAllocatorMemory::create(uint32_t cell_size, uint8_t shift,
                                                               uint32_t alignment) {
  if (alignment > 16 || (alignment & (alignment - 1))) return nullptr;
  uint64_t size = std::max<uint64_t>(cell_size, sizeof(void*));
  const uint32_t align = std::max<uint32_t>(alignment, alignof(void*));
  // Rounds up to a multiple of the alignment: 20 bytes at 16 become 32.
  size = (size + align - 1) / align * align;
  if (size > UINT32_MAX) return nullptr;
  return new (std::nothrow) CombStorageAllocatorMemory(static_cast<uint32_t>(size), shift);
}

CombStorageAllocatorMemory::CombStorageAllocatorMemory(uint32_t cell_size, uint8_t shift)
    : cells_(cell_size) {
  cells_.reset_empty(cell_size, shift);
}

CombStorageAllocatorMemory::~CombStorageAllocatorMemory() { cells_.release_blocks(); }

// Freed cells are kept on a list threaded through the cells themselves and
// handed out again first; new cells come from the end of the comb.
void* CombStorageAllocatorMemory::allocate() {
  if (free_head_) {
    void* cell = free_head_;
    // The first bytes of a free cell hold the address of the next one, hence the pointer-sized
    // minimum in create.
    std::memcpy(&free_head_, cell, sizeof(void*));
    return cell;
  }
  return cells_.append_new();
}

void CombStorageAllocatorMemory::deallocate(void* cell) {
  if (!cell) return;
  // The old head is saved in the cell before the cell becomes the head, so the last cell freed is
  // the first reused.
  std::memcpy(cell, &free_head_, sizeof(void*));
  free_head_ = cell;
}

}  // namespace Qel
