/*
 * Maps a seekable byte stream into memory in aligned blocks, kept in a bounded cache and handed
 * out as counted references. A request enters through get_range, where make_room first drops old
 * blocks and map_blocks then finds or loads the wanted ones; the second step evicts nothing, so
 * the order matters. Blocks by position and the map from use stamp to position describe the same
 * set and must change together. Bytes changed through a range reach the stream on flush or when
 * their block is dropped, so the stream must outlive the map.
 */
#include "foundation/io/qel_block_map.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/text/qel_codecs.h"
#include "foundation/core/qel_error.h"

namespace {

[[noreturn]] void raise_no_memory() { throw QelError(QEL_ERR_NO_MEMORY, qel_translate(u"in QelByteStreamMap")); }

// a + b without passing the top of the 64-bit range.
uint64_t saturated_add(uint64_t a, uint64_t b) { return a > ~uint64_t(0) - b ? ~uint64_t(0) : a + b; }

}  // namespace

QelByteStreamMap::QelByteStreamMap(QelByteStream* stream, uint32_t cache_limit, uint32_t block_size,
                                   uint32_t overlap) {
  open(stream, cache_limit, block_size, overlap);
}

QelByteStreamMap::~QelByteStreamMap() { drop_all(); }

// Held blocks are dropped from the map too. Their ranges stay readable, but bytes written through
// them after this no longer reach the stream.
void QelByteStreamMap::drop_all() {
  // A changed block is written back before it goes; a failure stays in the
  // stream's status for its owner to see.
  for (auto& [position, entry] : m_blocks) {
    if (!entry.changed || !m_stream || entry.changed_end <= entry.changed_begin) continue;
    m_stream->write_at(position + entry.changed_begin, entry.block->bytes() + entry.changed_begin,
                       entry.changed_end - entry.changed_begin);
  }
  m_blocks.clear();
  m_use_order.clear();
}

void QelByteStreamMap::reset() {
  // Has to come first, because the write-back inside still needs m_stream.
  drop_all();
  m_stream = nullptr;
  m_cache_limit = 0;
  m_cache_use = 0;
  m_block_size = kDefaultBlockSize;
  m_overlap = 0;
  m_use_counter = 0;
}

void QelByteStreamMap::open(QelByteStream* stream, uint32_t cache_limit, uint32_t block_size, uint32_t overlap) {
  reset();
  if (!stream || !stream->is_seekable())
    throw QelError(QEL_ERR_INCONSISTENT, qel_translate(u"trying to use non-seekable stream with stream-map"));
  m_stream = stream;
  m_block_size = block_size ? block_size : kDefaultBlockSize;
  if (cache_limit == 0) {
    const uint64_t limit = uint64_t(m_block_size) * kDefaultBlockCount;
    // The default is capped at the largest multiple of the block size that fits 32 bits: blocks of
    // 2^30 bytes get three blocks, not sixteen. An explicit limit of 10000 with 4096-byte blocks
    // becomes 8192.
    m_cache_limit = static_cast<uint32_t>(std::min<uint64_t>(limit, UINT32_MAX - UINT32_MAX % m_block_size));
  } else {
    m_cache_limit = cache_limit - cache_limit % m_block_size;
  }
  m_overlap = overlap;
  m_cache_use = 0;
  m_use_counter = 0;
}

void QelByteStreamMap::touch(Entry& entry) {
  if (entry.stamp + 1 == m_use_counter) return;  // the most recently used already
  // Moves the existing map node to a new key, so marking a block as used allocates nothing. With
  // the counter at 7, stamp 3 becomes 7 and the counter 8.
  auto node = m_use_order.extract(entry.stamp);
  node.key() = entry.stamp = m_use_counter++;
  m_use_order.insert(std::move(node));
}

void QelByteStreamMap::load(CacheDescBuf& block, bool read) {
  const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(m_block_size) + m_overlap, UINT32_MAX));
  if (!block.m_data.set_count(size)) raise_no_memory();
  if (!read) {
    std::memset(block.m_data.data(), 0, size);
    return;
  }
  uint64_t got = 0;
  // A short read with the stream still in order is no error; the block simply ends up smaller, as
  // at the end of the stream.
  if (!m_stream->read_at(block.m_position, block.m_data.data(), size, &got) && !m_stream->is_ok())
    throw m_stream->get_status();
  // Shrinking keeps the array; a block that read nothing frees it.
  if (!block.m_data.set_count(static_cast<uint32_t>(std::min<uint64_t>(got, size)))) raise_no_memory();
}

QelByteStreamMap::Blocks::iterator QelByteStreamMap::map_blocks(uint64_t position, uint32_t length, bool read) {
  const uint64_t start = block_start(position);
  // Counts length from the block's start, not from position: 4096 bytes at position 5000 cover
  // only the block at 4096. The minimum of 1 maps a block even for length 0.
  const uint64_t end = saturated_add(start, std::max<uint32_t>(length, 1));
  Blocks::iterator first = m_blocks.end();
  for (uint64_t p = start; p < end; p = saturated_add(p, m_block_size)) {
    auto it = m_blocks.find(p);
    if (it != m_blocks.end()) {
      touch(it->second);
    } else {
      if (m_cache_use >= m_cache_limit) break;
      QelSmartPtr<CacheDescBuf> block;
      try {
        block = new CacheDescBuf;
      } catch (const std::bad_alloc&) {
        raise_no_memory();
      }
      block->m_position = p;
      // Loaded before it is entered in the maps, so a failed read leaves no half-filled block in
      // the cache.
      load(*block, read);
      try {
        it = m_blocks.emplace(p, Entry{block, m_use_counter}).first;
        try {
          m_use_order.emplace(m_use_counter, p);
        } catch (...) {
          m_blocks.erase(it);
          throw;
        }
      } catch (const std::bad_alloc&) {
        raise_no_memory();
      }
      ++m_use_counter;
      // Each block is charged one block size, whatever its overlap or the bytes actually read;
      // drop_unused_block gives back the same amount.
      m_cache_use += m_block_size;
    }
    if (p == start) first = it;
    if (p > ~uint64_t(0) - m_block_size) break;
  }
  return first;
}

bool QelByteStreamMap::drop_unused_block(uint64_t keep_start, uint64_t keep_end) {
  for (auto order = m_use_order.begin(); order != m_use_order.end(); ++order) {
    const uint64_t position = order->second;
    if (position >= keep_start && position < keep_end) continue;
    auto it = m_blocks.find(position);
    Entry& entry = it->second;
    // One reference is the cache's own; more means that a range still points into the block.
    if (entry.block->ref_count() != 1) continue;
    if (entry.changed) write_back(entry);  // a changed block goes only once written
    m_use_order.erase(order);
    m_blocks.erase(it);
    m_cache_use -= m_block_size;
    return true;
  }
  return false;
}

void QelByteStreamMap::make_room(uint64_t position, uint32_t length) {
  if (m_cache_limit - m_cache_use >= length) return;
  uint64_t free = m_cache_limit - m_cache_use;
  const uint64_t start = block_start(position);
  const uint64_t end = saturated_add(start, std::max<uint32_t>(length, 1));
  bool first_found = false;
  bool room_found = false;
  for (uint64_t p = start; p < end; p = saturated_add(p, m_block_size)) {
    if (m_blocks.count(p)) {
      if (p == start) first_found = true;
    } else if (free >= m_block_size) {
      free -= m_block_size;
      room_found = true;
    } else if (drop_unused_block(start, end)) {
      // The slot gained is meant for the block at p, so free is not raised.
      room_found = true;
    } else {
      break;  // every other cached block is held
    }
    if (p > ~uint64_t(0) - m_block_size) break;
  }
  // Only the first block is essential. If it is neither cached nor given a slot the request fails,
  // while missing room for later ones just shortens the read-ahead.
  if (!first_found && !room_found) QelError::raise(QEL_ERR_NO_ROOM);
}

void QelByteStreamMap::get_range(uint64_t position, uint32_t length, SRange& out, bool read, bool write_enabled) {
  // With an overlap the same stream byte can sit in two blocks, and a change in one would leave
  // the other stale.
  if (write_enabled && m_overlap != 0)
    throw QelError(QEL_ERR_INCONSISTENT,
                   qel_translate(u"trying to use write-enabled range together with overlapped blocks"));
  if (!m_stream) QelError::raise(QEL_ERR_BAD_STATE);
  if (length == kOneBlock) length = m_block_size;
  make_room(position, length);
  auto it = map_blocks(position, length, read);
  if (it == m_blocks.end()) QelError::raise(QEL_ERR_NO_ROOM);
  Entry& entry = it->second;
  CacheDescBuf& block = *entry.block;
  const uint64_t offset = position - block.m_position;
  const uint32_t size = block.size();
  const uint32_t available = offset < size ? static_cast<uint32_t>(size - offset) : 0;
  out.block = entry.block;
  // A position past the valid bytes gives an empty range, not an error: offset 150 in a block of
  // 100 bytes becomes offset 100 with length 0.
  out.offset = static_cast<uint32_t>(std::min<uint64_t>(offset, size));
  out.length = std::min(length, available);
  if (write_enabled && out.length) {
    const uint32_t begin = out.offset;
    const uint32_t finish = out.offset + out.length;
    if (!entry.changed) {
      entry.changed = true;
      entry.changed_begin = begin;
      entry.changed_end = finish;
    } else {
      // One interval covers all ranges handed out, so [10, 20) and [100, 110) are written back as
      // [10, 110).
      entry.changed_begin = std::min(entry.changed_begin, begin);
      entry.changed_end = std::max(entry.changed_end, finish);
    }
  }
}

void QelByteStreamMap::write_back(Entry& entry) {
  const CacheDescBuf& block = *entry.block;
  if (entry.changed_end > entry.changed_begin) {
    m_stream->write_at(block.m_position + entry.changed_begin, block.bytes() + entry.changed_begin,
                       entry.changed_end - entry.changed_begin);
    if (!m_stream->is_ok()) throw m_stream->get_status();
  }
  entry.changed = false;
  entry.changed_begin = entry.changed_end = 0;
}

void QelByteStreamMap::flush() {
  for (auto& [position, entry] : m_blocks) {
    if (!entry.changed) continue;
    // A holder could go on writing after the mark is cleared, and those bytes would be lost.
    // Blocks at lower positions have been written by then.
    if (entry.block->ref_count() > 1) QelError::raise(QEL_ERR_BLOCK_HELD);
    write_back(entry);
  }
}

uint64_t QelByteStreamMap::common_prefix_length(uint64_t position, QelByteStreamMap& other, uint64_t other_position,
                                                uint64_t limit) {
  uint64_t count = 0;
  for (;;) {
    if (count >= limit) break;
    // Declared inside the loop so that both blocks are released after each step and can be dropped
    // to make room for the next.
    SRange a;
    SRange b;
    get_range(position + count, kOneBlock, a);
    other.get_range(other_position + count, kOneBlock, b);
    uint64_t n = std::min(a.length, b.length);
    n = std::min(n, limit - count);  // the limit bounds the whole count
    if (n == 0) break;
    size_t equal = static_cast<size_t>(n);
    // memcmp finds equal runs fastest; the byte walk locates a difference.
    if (std::memcmp(a.data(), b.data(), equal) != 0) qel_compare_bytes(a.data(), b.data(), equal, &equal);
    count += equal;
    if (equal < n) break;
  }
  return count;
}

uint64_t QelByteStreamMap::common_suffix_length(uint64_t end, QelByteStreamMap& other, uint64_t other_end) {
  const uint64_t most = std::min(end, other_end);
  uint64_t count = 0;
  while (count < most) {
    const uint64_t d1 = end - count;
    const uint64_t d2 = other_end - count;
    // d1 is exclusive, so the block is the one holding byte d1 - 1: an end of 8192 uses the block
    // at 4096, and n is at least 1.
    const uint64_t w1 = block_start(d1 - 1);
    const uint64_t w2 = other.block_start(d2 - 1);
    const uint64_t n = std::min(d1 - w1, d2 - w2);
    SRange a;
    SRange b;
    get_range(w1, kOneBlock, a);
    other.get_range(w2, kOneBlock, b);
    // An end beyond a stream's bytes has nothing to compare.
    if (a.length < d1 - w1 || b.length < d2 - w2) break;
    const uint8_t* a_end = a.data() + (d1 - w1);
    const uint8_t* b_end = b.data() + (d2 - w2);
    size_t equal = static_cast<size_t>(n);
    if (std::memcmp(a_end - equal, b_end - equal, equal) != 0) qel_compare_bytes_backward(a_end, b_end, equal, &equal);
    count += equal;
    if (equal < n) break;
  }
  return count;
}
