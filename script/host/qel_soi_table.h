#pragma once
// Member id tables of hand-written scripters: a static list of member names
// with a numeric id and two attributes, interned once in the process-wide
// pool, through which a scripter answers get, put, enumerate and attribute
// queries by switching on ids. One table serves every thread's runtime.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "script/qel_scriptable.h"

class QelInterpretRuntime;

// One row: a plain identifier (never an array index), its id and
// attributes.
struct SQelSOI {
  QelDescStr name;
  int32_t id = 0;
  uint8_t enumerable = 1;
  uint8_t writable = 0;
};

class SQelSOITable {
 public:
  SQelSOITable() = default;
  // A class-wide table over static rows, initialised on first use.
  SQelSOITable(const SQelSOI* rows, uint32_t count) noexcept : m_rows(rows), m_count(count) {}
  SQelSOITable(const SQelSOITable&) = delete;
  SQelSOITable& operator=(const SQelSOITable&) = delete;

  // Keeps the rows and builds one key per row (SQelMemberName::from_text).
  // Not for a table that other threads may already use: they go through
  // use().
  void initialise(QelInterpretRuntime& runtime, const SQelSOI* rows, uint32_t count);
  // Initialises the table over the rows given at construction the first
  // time any thread calls it; later calls only read. Returns the table.
  const SQelSOITable& use(QelInterpretRuntime& runtime);
  bool is_initialised() const noexcept { return m_initialised.load(std::memory_order_acquire); }

  // The row's id, -1 when no row has that key (keys compare by the
  // identity of their interned names).
  int32_t id_of(const SQelMemberName& key) const noexcept;
  // False when no row has the key; else true with the row's attributes.
  bool attributes_of(const SQelMemberName& key, bool* enumerable, bool* writable) const noexcept;
  // Appends the key of every enumerable row, or of every row with
  // include_all, in row order.
  void enumerate(QelMemberNameList& list, bool include_all) const;
  // The key of the first row with the id; QelError QEL_ERR_INCONSISTENT "in
  // SQelSOITable::uid_of, unexpected ID $0" when none has it.
  const SQelMemberName& uid_of(int32_t id) const;

  uint32_t count() const noexcept { return m_count; }
  const SQelSOI& row(uint32_t i) const noexcept { return m_rows[i]; }
  const SQelMemberName& key(uint32_t i) const noexcept { return m_keys[i]; }

 private:
  // The row of a key, -1 when none.
  int64_t find(const SQelMemberName& key) const noexcept;

  const SQelSOI* m_rows = nullptr;
  uint32_t m_count = 0;
  std::vector<SQelMemberName> m_keys;
  // (key, row) sorted by key, for the searches.
  std::vector<std::pair<SQelMemberName, uint32_t>> m_index;
  std::atomic<bool> m_initialised{false};
  std::once_flag m_once;
};
