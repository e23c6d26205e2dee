/*
 * Maps interned member names to the ids and attributes of a static row array. Building the table
 * gives two views of the same rows: the keys in row order, which enumeration and the search by id
 * walk, and a sorted index of key and row number, which the queries by name bisect. The rows are
 * kept by pointer, so they must outlive the table. Until it is built, every name is unknown.
 */
#include "script/host/qel_soi_table.h"

#include <algorithm>

#include "foundation/core/qel_error.h"

void SQelSOITable::initialise(QelInterpretRuntime&, const SQelSOI* rows, uint32_t count) {
  std::vector<SQelMemberName> keys;
  std::vector<std::pair<SQelMemberName, uint32_t>> index;
  keys.reserve(count);
  index.reserve(count);
  // A null row pointer leaves both vectors empty whatever count says.
  for (uint32_t i = 0; rows && i < count; ++i) {
    keys.push_back(SQelMemberName::from_text(rows[i].name));
    index.emplace_back(keys.back(), i);
  }
  // Equal keys keep their row order, so that the first row of a name wins.
  std::stable_sort(index.begin(), index.end(), [](const auto& a, const auto& b) {
    return SQelMemberName::compare(a.first, b.first) < 0;
  });
  m_rows = rows;
  m_count = rows ? count : 0;
  m_keys = std::move(keys);
  m_index = std::move(index);
  // Stored last with release order: a thread that reads true through is_initialised also sees the
  // vectors filled above.
  m_initialised.store(true, std::memory_order_release);
}

const SQelSOITable& SQelSOITable::use(QelInterpretRuntime& runtime) {
  // Threads that arrive during the first call wait here until the build is complete.
  std::call_once(m_once, [&] { initialise(runtime, m_rows, m_count); });
  return *this;
}

int64_t SQelSOITable::find(const SQelMemberName& key) const noexcept {
  auto it = std::lower_bound(m_index.begin(), m_index.end(), key, [](const auto& entry, const SQelMemberName& k) {
    return SQelMemberName::compare(entry.first, k) < 0;
  });
  // lower_bound may stop at the next larger key, so equality is still checked.
  if (it == m_index.end() || it->first != key) return -1;
  return it->second;
}

int32_t SQelSOITable::id_of(const SQelMemberName& key) const noexcept {
  const int64_t i = find(key);
  return i < 0 ? -1 : m_rows[i].id;
}

bool SQelSOITable::attributes_of(const SQelMemberName& key, bool* enumerable, bool* writable) const noexcept {
  const int64_t i = find(key);
  if (i < 0) return false;
  if (enumerable) *enumerable = m_rows[i].enumerable != 0;
  if (writable) *writable = m_rows[i].writable != 0;
  return true;
}

void SQelSOITable::enumerate(QelMemberNameList& list, bool include_all) const {
  for (uint32_t i = 0; i < m_keys.size(); ++i)
    if (include_all || m_rows[i].enumerable) list.push_back(m_keys[i]);
}

const SQelMemberName& SQelSOITable::uid_of(int32_t id) const {
  // Ids follow no order, hence a linear scan.
  for (uint32_t i = 0; i < m_keys.size(); ++i)
    if (m_rows[i].id == id) return m_keys[i];
  QelDescStr number(u"", 0);
  if (!number.append_int64(id, 10)) QelError::raise(QEL_ERR_NO_MEMORY);
  throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"in SQelSOITable::uid_of, unexpected ID $0"), number);
}
