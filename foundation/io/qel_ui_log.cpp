/*
 * Holds an ordered list of log entries with a read index, m_read, that divides it into entries
 * already handed out and entries still pending. Adding either raises the count of the last pending
 * entry or appends a new one; taking moves the index forward and, once it reaches the end, empties
 * the list and starts again at 0. Both sides work under one process-wide lock. Text for display is
 * made apart from the list, from a single entry.
 */
#include "foundation/io/qel_ui_log.h"

#include <new>

#include "foundation/core/qel_locks.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_translate.h"

namespace {

// Tries this many times without waiting before it blocks.
constexpr int32_t kLockTries = 20;

void empty_entry(VqUILog::SLogEntry& entry) {
  entry.level = 0;
  entry.count = 0;
  entry.time = entry.last_time = wxDateTime::Now();
  entry.context.clear();
  entry.message.clear();
}

wxString time_text(const wxDateTime& time) { return time.IsValid() ? time.FormatTime() : wxString(); }

}  // namespace

QelCriticalSection& VqUILog::process_lock() {
  // Never destroyed: logs released by objects that outlive the others at
  // exit still find it.
  static QelCriticalSection* const lock = new QelCriticalSection;
  return *lock;
}

VqUILog::VqUILog() = default;
VqUILog::~VqUILog() = default;

void VqUILog::add_reference() { m_refs.add(); }

void VqUILog::release() {
  // Ends the object's life, so nothing may touch a member after this line; a log therefore has to
  // be made with new.
  if (m_refs.drop()) delete this;
}

void VqUILog::add(int32_t level, const wxDateTime& time, const wxString& message, const wxString& context) {
  QelLocker locker(process_lock());
  locker.enter(kLockTries);
  const uint32_t count = m_entries.count();
  // True while the last entry is still pending. An entry already handed out may be in use by its
  // reader without the lock, so a repeat of it gets an entry of its own.
  if (m_read < count) {
    SLogEntry& last = *m_entries.at(count - 1);
    if (last.message == message && last.context == context) {
      ++last.count;
      last.last_time = time;
      return;
    }
  }
  SLogEntry* entry = m_entries.append_new();
  if (!entry) throw std::bad_alloc();
  entry->level = level;
  entry->count = 1;
  entry->time = entry->last_time = time;
  entry->context = context;
  entry->message = message;
}

const VqUILog::SLogEntry* VqUILog::next_pending() {
  QelLocker locker(process_lock());
  locker.enter(kLockTries);
  // Index m_read - 1 is the entry the previous call returned. With two entries the calls give
  // entry 0, entry 1, then null, and the list is empty with m_read back at 0.
  if (m_read > 0) empty_entry(*m_entries.at(m_read - 1));
  if (m_read < m_entries.count()) return m_entries.at(m_read++);
  m_read = 0;
  m_entries.remove(0, m_entries.count());
  return nullptr;
}

void VqUILog::copy_pending(CombStorage<SLogEntry>& out) const {
  uint32_t index = 0;
  bool first = true;
  for (;;) {
    // The lock is taken anew for each entry, so other threads can add between two copies. If the
    // log is emptied meanwhile, index is no longer below the count and the copy ends.
    QelLocker locker(process_lock());
    locker.enter();
    if (first) {
      index = m_read;
      first = false;
    }
    if (index >= m_entries.count()) return;
    if (out.push_back(*m_entries.get(index)) == CombStorage<SLogEntry>::npos) throw std::bad_alloc();
    ++index;
  }
}

void VqUILog::clear() {
  QelLocker locker(process_lock());
  locker.enter(kLockTries);
  for (uint32_t i = 0; i < m_entries.count(); ++i) empty_entry(*m_entries.at(i));
  m_entries.remove(0, m_entries.count());
  m_read = 0;
}

uint32_t VqUILog::pending_count() const {
  QelLocker locker(process_lock());
  locker.enter(kLockTries);
  // Cannot wrap below zero: m_read only advances while it is below the count and returns to 0
  // whenever the list is emptied.
  return m_entries.count() - m_read;
}

wxString VqUILog::format_entry(const SLogEntry& entry) {
  wxString tail;
  if (!entry.context.empty()) tail << wxS(": ") << entry.context;
  tail << wxS(": ") << entry.message << wxS("\n");
  wxString text = time_text(entry.time) + tail;
  if (entry.count == 2) {
    text << time_text(entry.last_time) << tail;
  } else if (entry.count >= 3) {
    // A translation has to take an integer and then a string, the order in which Format gets its
    // arguments.
    const wxString pattern = qel_translate(u"Previous message was repeated %d times, until %s").to_wx_string();
    text << wxString::Format(pattern, entry.count, time_text(entry.last_time)) << wxS("\n");
  }
  return text;
}
