#pragma once
// What the log window shows, headless: every entry added, the indices of
// those passing the level filter, the rows, each cell's text, the level's
// image and colour, the selection a refresh keeps, and the text of all shown
// entries. The list control (gui/app/gui_log_window.h) asks it for rows.
//
// A window may hold hundreds of thousands of entries, so they are kept
// compact: the numbers in a fixed record, context and message as UTF-8 in
// large shared blocks; the wide text of a row is made when it is shown.
#include <cstdint>
#include <memory>
#include <vector>

#include <wx/string.h>

#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_storage.h"
#include "foundation/io/qel_ui_log.h"

// A level filter: the levels in the map, and the map's default value for
// the others.
struct QxLogFilter {
  CQELCPDictionary<int32_t, bool> levels{11, true};

  // Everything shown: an empty map whose default is shown.
  bool shows_all() const { return levels.count() == 0 && levels.default_value(); }
  bool shows(int32_t level) const;
  bool operator==(const QxLogFilter& other) const;

  static QxLogFilter all();
  // Fatal errors, errors and warnings; the others hidden.
  static QxLogFilter warnings_and_errors();
};

class QxLogView {
 public:
  // Images of the rows.
  static constexpr int kImageError = 0;
  static constexpr int kImageWarning = 1;
  static constexpr int kImageInformation = 2;
  // The message column's cut.
  static constexpr uint32_t kMessageCut = 1000;

  // Appends the entry (and its index while a filter hides some levels);
  // a level of 2 or below marks errors or warnings.
  void add_entry(const VqUILog::SLogEntry& entry);
  // Empties entries and shown indices and clears the mark.
  void clear();
  // False when the filter equals the current one (nothing rebuilt); else
  // it becomes the filter and the shown indices are rebuilt.
  bool set_filter(const QxLogFilter& filter);
  const QxLogFilter& filter() const { return m_filter; }

  uint32_t row_count() const;
  // The shown row's entry, made again from the stored form.
  VqUILog::SLogEntry row(uint32_t index) const;
  uint32_t entry_count() const { return m_entries.count(); }
  bool has_errors_or_warnings() const { return m_has_errors_or_warnings; }

  // Column 1 the time (HH:MM:SS), 2 the count above 1, 3 the message with
  // its context, cut to 1000 characters, line breaks as blanks; others empty.
  wxString item_text(uint32_t row, int column) const;
  int item_image(uint32_t row) const;
  // Red text for fatal errors and errors.
  bool item_is_red(uint32_t row) const;
  // Every shown entry formatted (VqUILog::format_entry), joined.
  wxString get_text() const;

  // The row a refresh selects, given the one selected now (-1 none): the
  // last row when there is one and nothing or the row before it is
  // selected; else -1 (the selection stays).
  long row_to_select(long selected) const;

  // The message column's width: the client width less the first three
  // columns and a scroll bar, at least 100.
  static int message_column_width(int client_width, int first_three, int scroll_bar);

 private:
  // An entry as stored: its text is context_bytes of context then
  // message_bytes of message, UTF-8, at offset in text block `block`.
  struct SStoredEntry {
    int32_t level;
    int32_t count;
    int64_t time;       // milliseconds since 1970, kNoTime when invalid
    int64_t last_time;
    uint32_t block;
    uint32_t offset;
    uint32_t context_bytes;
    uint32_t message_bytes;
  };
  static constexpr int64_t kNoTime = INT64_MIN;
  // Text blocks are 64 KiB; a longer text gets a block of its own.
  static constexpr uint32_t kTextBlock = 65536;

  const SStoredEntry& stored_row(uint32_t index) const;
  wxString stored_text(const SStoredEntry& entry, bool message) const;
  // Room for `bytes` more text bytes: the block and offset they go to.
  char* reserve_text(uint32_t bytes, uint32_t& block, uint32_t& offset);

  bool m_has_errors_or_warnings = false;
  CombStorageS<SStoredEntry> m_entries{8};  // blocks of 256
  CombStorageS<uint32_t> m_shown{8};
  std::vector<std::unique_ptr<char[]>> m_text_blocks;
  uint32_t m_text_used = 0;  // bytes used of the last block (kTextBlock ones)
  QxLogFilter m_filter;
};
