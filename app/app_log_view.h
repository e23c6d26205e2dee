#pragma once
// What the log window shows, headless: every entry added, the indices of
// those passing the level filter, the rows, each cell's text, the level's
// image and colour, the selection a refresh keeps, and the text of all shown
// entries. The list control (gui/app/gui_log_window.h) asks it for rows.
#include <cstdint>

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
  const VqUILog::SLogEntry& row(uint32_t index) const;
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
  bool m_has_errors_or_warnings = false;
  CombStorage<VqUILog::SLogEntry> m_entries{8};  // blocks of 256
  CombStorage<uint32_t> m_shown{8};
  QxLogFilter m_filter;
};
