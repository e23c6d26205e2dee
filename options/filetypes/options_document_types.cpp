// The table of document types.
#include "options/filetypes/options_document_types.h"

#include <deque>
#include <mutex>

namespace {

struct Table {
  std::mutex lock;
  // A deque keeps the entries' addresses when it grows.
  std::deque<SQxRegisteredDocumentType> entries;
};

// The local static is built on first use, so registrations made during static initialization find
// a constructed table whatever their order.
Table& table() {
  static Table instance;
  return instance;
}

// The caller must hold the table's lock. This function does not take it, since a std::mutex locked
// twice by one thread is undefined behaviour.
SQxRegisteredDocumentType* find_locked(Table& types, const QelDescStr& key) {
  if (key.is_empty()) return nullptr;
  for (SQxRegisteredDocumentType& entry : types.entries)
    if (entry.key.compare(key, 0) == 0) return &entry;
  return nullptr;
}

}  // namespace

const SQxRegisteredDocumentType* qx_register_document_type(const SQxRegisteredDocumentType& type) {
  Table& types = table();
  std::lock_guard<std::mutex> guard(types.lock);
  // Overwriting in place keeps the entry's address and position, so pointers handed out earlier
  // see the new values. An empty key is never found, so each such registration appends another
  // entry.
  if (SQxRegisteredDocumentType* existing = find_locked(types, type.key)) {
    *existing = type;
    return existing;
  }
  types.entries.push_back(type);
  return &types.entries.back();
}

const SQxRegisteredDocumentType* qx_find_document_type(const QelDescStr& key) {
  Table& types = table();
  std::lock_guard<std::mutex> guard(types.lock);
  return find_locked(types, key);
}

std::vector<const SQxRegisteredDocumentType*> qx_document_types() {
  Table& types = table();
  std::lock_guard<std::mutex> guard(types.lock);
  std::vector<const SQxRegisteredDocumentType*> out;
  for (const SQxRegisteredDocumentType& entry : types.entries) out.push_back(&entry);
  return out;
}
