#pragma once
// The list of log entries a user interface collects until a window, the
// console or a file shows them. Consecutive entries with the same message
// and context collapse into one with a count and the time of the last one,
// as long as that entry has not been handed out yet.
//
// Every VqUILog shares one process-wide lock: entries may be added from any
// thread while the main thread takes them.
#include <cstdint>

#include <wx/datetime.h>
#include <wx/string.h>

#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_storage.h"

class QelCriticalSection;

class VqUILog {
 public:
  struct SLogEntry {
    int32_t level = 0;  // the toolkit's log level (0 fatal ... 6 debug)
    int32_t count = 0;  // occurrences collapsed into the entry, 1 for a new one
    wxDateTime time;       // of the first occurrence
    wxDateTime last_time;  // of the last occurrence
    wxString context;      // shown before the message, usually empty
    wxString message;
  };

  // A new log has no reference: its first holder takes one.
  VqUILog();
  VqUILog(const VqUILog&) = delete;
  VqUILog& operator=(const VqUILog&) = delete;

  virtual void add_reference();
  // The last release deletes the log.
  virtual void release();

  // Collapses into the last entry when that one is still pending and has
  // exactly the same message and context (the level is not compared and
  // the first one stays); otherwise appends a new entry. Throws
  // std::bad_alloc when memory runs out.
  void add(int32_t level, const wxDateTime& time, const wxString& message, const wxString& context);
  // The next entry not yet handed out, or null; the entry handed out before
  // is emptied first, and the log is emptied once none is left. The pointer
  // stays valid until the next call.
  const SLogEntry* next_pending();
  // Appends copies of the pending entries without handing them out.
  void copy_pending(CombStorage<SLogEntry>& out) const;
  // Removes every entry and starts reading from the beginning again.
  void clear();
  // Entries not handed out yet.
  uint32_t pending_count() const;
  int32_t reference_count() const noexcept { return m_refs.load(); }

  // The entry as text: the time, ": " and the context when there is one,
  // ": ", the message and a line end; a second occurrence repeats the line
  // with the last time, three and more add "Previous message was repeated
  // %d times, until %s" with the total count and the last time.
  static wxString format_entry(const SLogEntry& entry);

  // The lock of every log; user interfaces guard the making of their own
  // log with it too.
  static QelCriticalSection& process_lock();

 protected:
  virtual ~VqUILog();

 private:
  Qel::RefCount<Qel::RefForm::atomic, 0> m_refs;
  uint32_t m_read = 0;
  CombStorage<SLogEntry> m_entries{4};  // blocks of 16 entries
};
