#include "documents/doc_write_policy.h"

bool SQxFoldersWritePolicy::allows(int32_t action) const {
  const bool* allowed = m_allows.find_value(action);
  return !allowed || *allowed;
}

void SQxFoldersWritePolicy::set_allowed(int32_t action, bool allowed) { *m_allows.find_or_insert(action) = allowed; }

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
  const uint32_t* value = m_items.find_value(QxUrlPtr(const_cast<IQxDCVFSUrl*>(url)));
  return value ? *value : 0;
}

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
