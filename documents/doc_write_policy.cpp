/*
 * Keeps the permissions, counts, byte totals and URL states of a folder job in separate tables
 * that are filled on first use. Lookups do not insert, so an action without an entry stays unset:
 * allows then says yes and is_enabled says no. The sums run over the enabled kinds only, while
 * counting goes on for disabled ones too.
 */
#include "documents/doc_write_policy.h"

bool SQxFoldersWritePolicy::allows(int32_t action) const {
  const bool* allowed = m_allows.find_value(action);
  return !allowed || *allowed;
}

void SQxFoldersWritePolicy::set_allowed(int32_t action, bool allowed) { *m_allows.find_or_insert(action) = allowed; }

bool SQxFoldersWritePolicy::is_enabled(int32_t kind) const {
  const bool* allowed = m_allows.find_value(kind);
  return allowed && *allowed;
}

void SQxFoldersWritePolicy::enable_all() {
  for (int32_t kind = 0; kind < kKinds; ++kind) set_allowed(kind, true);
}

void SQxFoldersWritePolicy::reset() {
  m_allows.remove_all();
  m_counters.remove_all();
  m_bytes.remove_all();
  m_notifications.clear();
}

uint64_t SQxFoldersWritePolicy::enabled_count_sum() const {
  uint64_t sum = 0;
  for (int32_t kind = 0; kind < kKinds; ++kind)
    if (is_enabled(kind)) sum += counter(kind);
  return sum;
}

uint64_t SQxFoldersWritePolicy::enabled_bytes_sum() const {
  uint64_t sum = 0;
  for (int32_t kind = 0; kind < kKinds; ++kind)
    if (is_enabled(kind)) sum += bytes(kind);
  return sum;
}

std::vector<int32_t> SQxFoldersWritePolicy::take_notifications() {
  std::vector<int32_t> taken;
  taken.swap(m_notifications);
  return taken;
}

void SQxFoldersWritePolicy::count(int32_t action) { ++*m_counters.find_or_insert(action); }

uint32_t SQxFoldersWritePolicy::counter(int32_t action) const {
  const uint32_t* value = m_counters.find_value(action);
  return value ? *value : 0;
}

void SQxFoldersWritePolicy::add_bytes(int32_t action, uint64_t bytes) { *m_bytes.find_or_insert(action) += bytes; }

uint64_t SQxFoldersWritePolicy::bytes(int32_t action) const {
  const uint64_t* value = m_bytes.find_value(action);
  return value ? *value : 0;
}

uint32_t SQxFoldersWritePolicy::item_state(const IQxDCVFSUrl* url) const {
  if (!url) return 0;
  // The cast only serves to build a key of the table's type; the URL is not changed.
  const uint32_t* value = m_items.find_value(QxUrlPtr(const_cast<IQxDCVFSUrl*>(url)));
  return value ? *value : 0;
}

// Keeps the bits in keep and adds those in add, which is how state and lock stay independent. For
// a URL at 5 (locked, exists), set_item_state with 2 gives (5 & 4) | 2 = 6; set_locked with false
// then gives (6 & 3) | 0 = 2.
void SQxFoldersWritePolicy::change_item(IQxDCVFSUrl* url, uint32_t keep, uint32_t add) {
  if (!url) return;
  uint32_t* value = m_items.find_or_insert(QxUrlPtr(url));
  *value = (*value & keep) | add;
}

void SQxFoldersWritePolicy::set_item_state(IQxDCVFSUrl* url, uint32_t state) {
  change_item(url, kStateLocked, state & kStateMask);
}

void SQxFoldersWritePolicy::set_locked(IQxDCVFSUrl* url, bool locked) {
  change_item(url, kStateMask, locked ? kStateLocked : 0);
}
