#pragma once
// QelStringPool: one shared copy of each distinct text, so that equal texts
// can be compared by the identity of their character data. One pool serves
// the whole process; it exists before main runs and lives until exit, and
// every thread may use it.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_locks.h"
#include "foundation/text/qel_scanner.h"

class QelStringPool {
 public:
  // Block size of the arena that packs pooled texts.
  static constexpr uint32_t arena_block_size = 512;
  // Buckets of the process pool.
  static constexpr uint32_t process_bucket_count = 10000;

  QelStringPool(uint32_t bucket_count, uint32_t encoding);
  ~QelStringPool();
  QelStringPool(const QelStringPool&) = delete;
  QelStringPool& operator=(const QelStringPool&) = delete;

  // The pooled string equal to the text (converted to the pool's encoding;
  // a conversion failure raises QelError). Equal texts give the same
  // pointer; the string and its character data stay valid and unchanged
  // until the pool is destroyed, and may be read from any thread. With pack
  // the copy is packed into the pool's arena, followed by a zero unit.
  const QelDescStr* intern(const QelDescStr& text, bool pack);

  uint32_t get_encoding() const { return m_encoding; }
  uint32_t count();

  // The process pool (65563, 10,000 buckets).
  static QelStringPool& process_pool();

 private:
  uint32_t m_encoding;
  QelCriticalSection m_lock;
  CQELDictionary<QelDescStr, char> m_set;
  QelStringArena m_arena;
};
