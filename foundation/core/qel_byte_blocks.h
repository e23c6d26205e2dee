#pragma once
// Growable bytes in blocks whose size grows with the content: the first two
// blocks hold 2 KiB each, every later one as much as all the blocks before
// it, up to 4 MiB, and from there on each block holds 4 MiB. A small store
// costs one small block; a large one a block per 4 MiB (the blocks of 2 MiB
// and more aligned to 2 MiB and advised to huge pages), and at most one
// block of room beyond what was asked for. Bytes never move while the store
// grows.
//
// Allocation failures are answered by false and leave the store as it was
// (the blocks made so far stay, counted by the capacity). Positions are not
// checked: reading or writing beyond the capacity is a caller error.
#include <cstddef>
#include <cstdint>

class QelByteBlocks {
 public:
  static constexpr uint8_t kFirstShift = 11;
  static constexpr uint8_t kLargestShift = 22;
  static constexpr uint32_t kFirstBlockBytes = 1u << kFirstShift;
  static constexpr uint32_t kLargestBlockBytes = 1u << kLargestShift;
  // Blocks from this size up are aligned to it and advised to huge pages.
  static constexpr uint32_t kHugeBlockBytes = 2u << 20;

  QelByteBlocks() = default;
  ~QelByteBlocks() { release(); }
  QelByteBlocks(const QelByteBlocks&) = delete;
  QelByteBlocks& operator=(const QelByteBlocks&) = delete;

  // The block of a position, where a block starts and how many bytes it holds.
  static uint32_t block_of(uint64_t position) {
    if (position < kFirstBlockBytes) return 0;
    if (position < kLargestBlockBytes) return static_cast<uint32_t>(bit_width(position) - kFirstShift);
    return static_cast<uint32_t>((kLargestShift - kFirstShift) + (position >> kLargestShift));
  }
  static uint64_t block_start(uint32_t block) {
    if (block == 0) return 0;
    if (block <= kLargestShift - kFirstShift + 1u) return uint64_t(kFirstBlockBytes) << (block - 1);
    return uint64_t(block - (kLargestShift - kFirstShift)) << kLargestShift;
  }
  static uint64_t block_bytes(uint32_t block) {
    if (block == 0) return kFirstBlockBytes;
    if (block <= kLargestShift - kFirstShift + 1u) return uint64_t(kFirstBlockBytes) << (block - 1);
    return kLargestBlockBytes;
  }

  uint64_t count() const { return m_count; }
  uint64_t capacity() const { return m_capacity; }
  bool is_empty() const { return m_count == 0; }
  uint32_t block_count() const { return m_blocks; }

  // Makes room for n bytes in all; false when a block could not be had.
  [[nodiscard]] bool ensure_capacity(uint64_t n);
  // Frees every block and the table.
  void release();
  // Frees the blocks from the given one on (the table stays): the capacity
  // becomes where that block started, and the count at most that.
  void release_from(uint32_t block);
  // Takes the other's blocks and bytes; the other is left empty.
  void take_over(QelByteBlocks& other) noexcept;

  // Sets the count within the capacity: lower, the bytes beyond are
  // forgotten (the blocks stay); higher, the bytes up to it are whatever the
  // blocks hold.
  void set_count(uint64_t n) { m_count = n; }
  void raise_count(uint64_t n) {
    if (n > m_count) m_count = n;
  }

  // Address of a byte within the capacity.
  uint8_t* address(uint64_t position) const {
    const uint32_t b = block_of(position);
    return m_table[b] + (position - block_start(b));
  }
  // Address of the byte at the position and how many follow it in its block
  // below the count; null and 0 at or beyond the count.
  const uint8_t* get_run(uint64_t position, uint64_t* run_length) const;
  // Like get_run, but bounded by the capacity instead of the count: room to
  // write into.
  uint8_t* room_at(uint64_t position, uint64_t* run_length) const;

  // Copies n bytes in at the position (the capacity must be there) and
  // raises the count to position + n when beyond it.
  void write(uint64_t position, const void* bytes, uint64_t n);
  // Copies n bytes out from the position (they must be below the capacity).
  void read(uint64_t position, void* destination, uint64_t n) const;
  // Sets the bytes [from, to) (within the capacity) and raises the count to to.
  void fill(uint64_t from, uint64_t to, uint8_t value);

 private:
  static unsigned bit_width(uint64_t v) { return 64u - static_cast<unsigned>(__builtin_clzll(v)); }
  static uint8_t* new_block(uint32_t block);
  static void free_block(uint32_t block, uint8_t* bytes);
  [[nodiscard]] bool reserve_table(uint32_t blocks);

  uint8_t** m_table = nullptr;
  uint32_t m_table_size = 0;
  uint32_t m_blocks = 0;  // blocks made: the table's first slots
  uint64_t m_count = 0;
  uint64_t m_capacity = 0;
};
