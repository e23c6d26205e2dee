/*
 * Stores a growing run of bytes in separately allocated blocks reached through a table of
 * pointers. Growth adds blocks and may replace the table, but leaves the blocks where they are, so
 * addresses into them hold until they are released. Copies and fills turn a position into a block
 * and an offset, then go on block by block. They allocate nothing: ensure_capacity has to cover
 * the range first.
 */
#include "foundation/core/qel_byte_blocks.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/memory.h"

uint8_t* QelByteBlocks::new_block(uint32_t block) {
  const size_t bytes = static_cast<size_t>(block_bytes(block));
  if (bytes < kHugeBlockBytes) return new (std::nothrow) uint8_t[bytes];
  // Aligned, so that the kernel can back the whole block with huge pages:
  // one fault per 2 MiB instead of one per 4 KiB page when it is filled.
  auto* data = static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t{kHugeBlockBytes}, std::nothrow));
  platform::advise_large_block(data, bytes);
  return data;
}

void QelByteBlocks::free_block(uint32_t block, uint8_t* bytes) {
  // The size test has to match new_block's, since memory from the aligned new must go back through
  // the aligned delete.
  if (block_bytes(block) < kHugeBlockBytes)
    delete[] bytes;
  else
    ::operator delete[](bytes, std::align_val_t{kHugeBlockBytes});
}

bool QelByteBlocks::reserve_table(uint32_t blocks) {
  if (blocks <= m_table_size) return true;
  // At least doubling keeps table copies rare: 16 slots reach 20 MiB, and a 17th block makes the
  // table 32.
  const uint32_t size = std::max<uint32_t>({blocks, m_table_size * 2, 16});
  auto** grown = new (std::nothrow) uint8_t*[size];
  if (!grown) return false;
  if (m_blocks) std::memcpy(grown, m_table, sizeof(uint8_t*) * m_blocks);
  std::fill(grown + m_blocks, grown + size, nullptr);
  delete[] m_table;
  m_table = grown;
  m_table_size = size;
  return true;
}

bool QelByteBlocks::ensure_capacity(uint64_t n) {
  // Also answers n == 0, so that n - 1 below cannot wrap.
  if (n <= m_capacity) return true;
  // For n = 5000, byte 4999 lies in block 2, so three blocks are needed and the capacity becomes
  // 8192.
  const uint32_t needed = block_of(n - 1) + 1;
  if (!reserve_table(needed)) return false;
  while (m_blocks < needed) {
    uint8_t* block = new_block(m_blocks);
    if (!block) return false;
    m_table[m_blocks] = block;
    // Updated with each block, so that after a later failure the blocks already made are still
    // usable and release frees them.
    m_capacity += block_bytes(m_blocks);
    ++m_blocks;
  }
  return true;
}

void QelByteBlocks::release() {
  for (uint32_t b = 0; b < m_blocks; ++b) free_block(b, m_table[b]);
  delete[] m_table;
  m_table = nullptr;
  m_table_size = 0;
  m_blocks = 0;
  m_count = 0;
  m_capacity = 0;
}

void QelByteBlocks::release_from(uint32_t block) {
  if (block >= m_blocks) return;
  for (uint32_t b = block; b < m_blocks; ++b) {
    free_block(b, m_table[b]);
    m_table[b] = nullptr;
  }
  m_blocks = block;
  // A block starts where the earlier ones end: keeping blocks 0 and 1 leaves 4096 bytes.
  m_capacity = block_start(block);
  if (m_count > m_capacity) m_count = m_capacity;
}

void QelByteBlocks::take_over(QelByteBlocks& other) noexcept {
  // Without this test, release would free the very blocks about to be taken.
  if (&other == this) return;
  release();
  m_table = other.m_table;
  m_table_size = other.m_table_size;
  m_blocks = other.m_blocks;
  m_count = other.m_count;
  m_capacity = other.m_capacity;
  other.m_table = nullptr;
  other.m_table_size = 0;
  other.m_blocks = 0;
  other.m_count = 0;
  other.m_capacity = 0;
}

const uint8_t* QelByteBlocks::get_run(uint64_t position, uint64_t* run_length) const {
  if (position >= m_count) {
    *run_length = 0;
    return nullptr;
  }
  const uint32_t b = block_of(position);
  // With a count of 5000, position 3000 is offset 952 in block 1, giving a run of 1096 bytes.
  const uint64_t offset = position - block_start(b);
  *run_length = std::min(block_bytes(b) - offset, m_count - position);
  return m_table[b] + offset;
}

uint8_t* QelByteBlocks::room_at(uint64_t position, uint64_t* run_length) const {
  if (position >= m_capacity) {
    *run_length = 0;
    return nullptr;
  }
  const uint32_t b = block_of(position);
  const uint64_t offset = position - block_start(b);
  *run_length = block_bytes(b) - offset;
  return m_table[b] + offset;
}

void QelByteBlocks::write(uint64_t position, const void* bytes, uint64_t n) {
  if (n == 0) return;
  const auto* in = static_cast<const uint8_t*>(bytes);
  const uint64_t end = position + n;
  while (position < end) {
    uint64_t room = 0;
    uint8_t* out = room_at(position, &room);
    const uint64_t run = std::min(room, end - position);
    std::memcpy(out, in, static_cast<size_t>(run));
    in += run;
    position += run;
  }
  // Bytes between the old count and a position beyond it become counted without being set.
  raise_count(end);
}

void QelByteBlocks::read(uint64_t position, void* destination, uint64_t n) const {
  auto* out = static_cast<uint8_t*>(destination);
  const uint64_t end = position + n;
  while (position < end) {
    uint64_t room = 0;
    // Bounded by the capacity, so bytes beyond the count can be read too.
    const uint8_t* in = room_at(position, &room);
    const uint64_t run = std::min(room, end - position);
    std::memcpy(out, in, static_cast<size_t>(run));
    out += run;
    position += run;
  }
}

void QelByteBlocks::fill(uint64_t from, uint64_t to, uint8_t value) {
  if (to <= from) return;
  for (uint64_t position = from; position < to;) {
    uint64_t room = 0;
    uint8_t* out = room_at(position, &room);
    const uint64_t run = std::min(room, to - position);
    std::memset(out, value, static_cast<size_t>(run));
    position += run;
  }
  raise_count(to);
}
