#pragma once
// QelByteStreamMap: random access to a large seekable byte stream through a
// bounded cache of fixed-size blocks. A caller receives a range that points
// into a cached block (no copy) and keeps the block alive while it holds the
// range; the least recently used blocks that nobody holds are dropped when
// room is needed. Two measures compare two mapped streams: the number of
// equal bytes forwards from two positions and backwards from two ends.
//
// A map and the ranges taken from it belong to one thread: block reference
// counts are plain counters.
#include <cstdint>
#include <map>

#include "foundation/io/qel_byte_stream.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/core/qel_storage.h"

class QelByteStreamMap {
 public:
  static constexpr uint32_t kDefaultBlockSize = 4096;
  static constexpr uint32_t kDefaultBlockCount = 16;
  static constexpr uint64_t kNoLimit = ~uint64_t(0);
  static constexpr uint64_t kNotLoaded = ~uint64_t(0);
  static constexpr uint32_t kOneBlock = ~uint32_t(0);

  // One cached block: the stream's bytes from its position (and the
  // overlap after it). Deleted when its last reference goes.
  class CacheDescBuf final : public Qel::RefCounted<CacheDescBuf, Qel::RefForm::plain> {
   public:
    CacheDescBuf() = default;
    CacheDescBuf(const CacheDescBuf&) = delete;
    CacheDescBuf& operator=(const CacheDescBuf&) = delete;

    virtual void add_reference() { ref_add(); }
    // True when this release deleted the block.
    virtual bool release() { return ref_release(); }

    int32_t ref_count() const { return ref_load(); }
    uint64_t position() const { return m_position; }
    // The valid bytes.
    uint32_t size() const { return m_data.count(); }
    const uint8_t* bytes() const { return m_data.data(); }
    uint8_t* bytes() { return m_data.data(); }

   private:
    friend class QelByteStreamMap;
    friend class Qel::RefCounted<CacheDescBuf, Qel::RefForm::plain>;
    ~CacheDescBuf() = default;

    uint64_t m_position = kNotLoaded;
    FixedStorage<uint8_t> m_data;
    [[maybe_unused]] bool m_spare = false;  // part of the block's record; nothing reads it
  };

  // What a caller receives: length bytes of the block from offset. The
  // reference keeps the block from being dropped.
  struct SRange {
    uint32_t offset = 0;
    uint32_t length = 0;
    QelSmartPtr<CacheDescBuf> block;

    const uint8_t* data() const { return block ? block->bytes() + offset : nullptr; }
    // The bytes of a write-enabled range.
    uint8_t* writable_data() { return block ? block->bytes() + offset : nullptr; }
    // Stream position of the first byte.
    uint64_t position() const { return block ? block->position() + offset : 0; }
    void reset() {
      block.reset();
      offset = length = 0;
    }
  };

  QelByteStreamMap() = default;
  QelByteStreamMap(QelByteStream* stream, uint32_t cache_limit, uint32_t block_size, uint32_t overlap);
  ~QelByteStreamMap();
  QelByteStreamMap(const QelByteStreamMap&) = delete;
  QelByteStreamMap& operator=(const QelByteStreamMap&) = delete;

  // Starts over on the stream (not owned), which must be seekable (else
  // QelError QEL_ERR_INCONSISTENT). Block size 0 means 4096; the cache limit is rounded down
  // to whole blocks, 0 meaning 16 blocks.
  void open(QelByteStream* stream, uint32_t cache_limit, uint32_t block_size, uint32_t overlap);
  // Drops every block and returns to the defaults.
  void reset();

  // The bytes at the position, at most length of them (kOneBlock: one block),
  // within the first block that holds the position (overlap included). The
  // blocks after it within the length are loaded as read-ahead while there
  // is room. Without read a new block holds zeros. Write-enabled ranges mark
  // their block changed until flush; they cannot be had with an overlap
  // (QEL_ERR_INCONSISTENT). No room because every cached block is held: QEL_ERR_NO_ROOM. Read failures
  // of the stream are thrown.
  void get_range(uint64_t position, uint32_t length, SRange& out, bool read = true, bool write_enabled = false);
  // Writes the bytes of every write-enabled range back to the stream, in
  // position order. A changed block still held by a range: QEL_ERR_BLOCK_HELD. A write
  // failure of the stream is thrown (the block stays changed).
  void flush();

  // Equal bytes forwards from the two positions, at most limit of them.
  uint64_t common_prefix_length(uint64_t position, QelByteStreamMap& other, uint64_t other_position,
                                uint64_t limit = kNoLimit);
  // Equal bytes backwards from the two ends (exclusive).
  uint64_t common_suffix_length(uint64_t end, QelByteStreamMap& other, uint64_t other_end);

  QelByteStream* stream() const { return m_stream; }
  uint32_t cache_limit() const { return m_cache_limit; }
  uint32_t cache_use() const { return m_cache_use; }
  uint32_t block_size() const { return m_block_size; }
  uint32_t overlap() const { return m_overlap; }
  uint32_t cached_block_count() const { return static_cast<uint32_t>(m_blocks.size()); }
  bool is_cached(uint64_t block_position) const { return m_blocks.count(block_position) != 0; }

 private:
  struct Entry {
    QelSmartPtr<CacheDescBuf> block;
    uint64_t stamp = 0;
    bool changed = false;
    // The bytes handed out in write-enabled ranges since the last flush.
    uint32_t changed_begin = 0;
    uint32_t changed_end = 0;
  };
  using Blocks = std::map<uint64_t, Entry>;

  uint64_t block_start(uint64_t position) const { return position - position % m_block_size; }
  void make_room(uint64_t position, uint32_t length);
  Blocks::iterator map_blocks(uint64_t position, uint32_t length, bool read);
  void load(CacheDescBuf& block, bool read);
  void touch(Entry& entry);
  // Drops the least recently used block that nobody holds and that lies
  // outside [keep_start, keep_end); false when there is none.
  [[nodiscard]] bool drop_unused_block(uint64_t keep_start, uint64_t keep_end);
  void write_back(Entry& entry);
  void drop_all();

  QelByteStream* m_stream = nullptr;
  uint32_t m_cache_limit = 0;
  uint32_t m_cache_use = 0;
  uint32_t m_block_size = kDefaultBlockSize;
  uint32_t m_overlap = 0;
  Blocks m_blocks;
  std::map<uint64_t, uint64_t> m_use_order;  // use stamp -> block position
  uint64_t m_use_counter = 0;
};
