#include "foundation/text/qel_string_pool.h"

#include "foundation/core/qel_error.h"

QelStringPool::QelStringPool(uint32_t bucket_count, uint32_t encoding)
    : m_encoding(encoding), m_set(bucket_count), m_arena(arena_block_size, true) {}

QelStringPool::~QelStringPool() = default;

uint32_t QelStringPool::count() {
  QelLocker lock(m_lock);
  lock.enter(500);
  return m_set.count();
}

const QelDescStr* QelStringPool::intern(const QelDescStr& text, bool pack) {
  if (text.get_encoding() != m_encoding) {
    QelDescStr converted;
    qel_desc_str_assign_in(converted, text, m_encoding);
    return intern(converted, pack);
  }
  QelLocker lock(m_lock);
  lock.enter(500);
  const auto hash = m_set.hash_of(text);
  if (auto* cell = m_set.find(text, hash)) return &cell->key;
  QelDescStr copy(text);
  if (pack) {
    m_arena.pack_string(copy, true);
  } else if (copy.is_attached() && copy.attach_mode() == 0) {
    // Bytes merely attached belong to the caller and may go away: the pool
    // keeps a copy of its own.
    QelDescStr own;
    if (!own.assign_bytes(copy.get_data(), copy.byte_length())) QelError::raise(QEL_ERR_NO_MEMORY);
    own.set_encoding_word(copy.get_encoding_word());
    copy = std::move(own);
  }
  m_set.insert_if_absent(copy, 0);
  return &m_set.find(copy, hash)->key;
}

namespace {

// Made by a static initialiser, so that it exists before main; destroyed at
// exit.
QelStringPool& g_process_pool = QelStringPool::process_pool();

}  // namespace

QelStringPool& QelStringPool::process_pool() {
  static QelStringPool pool(process_bucket_count, QelEncoding::utf16);
  return pool;
}
