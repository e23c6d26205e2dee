#include "app/app_log_view.h"

#include <new>

bool QxLogFilter::shows(int32_t level) const {
  const bool* shown = levels.find_value(level);
  return shown ? *shown : levels.default_value();
}

bool QxLogFilter::operator==(const QxLogFilter& other) const {
  if (levels.default_value() != other.levels.default_value() || levels.count() != other.levels.count()) return false;
  for (auto it = levels.begin(); it != levels.end(); ++it) {
    const bool* theirs = other.levels.find_value(it.key());
    if (!theirs || *theirs != it.value()) return false;
  }
  return true;
}

QxLogFilter QxLogFilter::all() { return QxLogFilter(); }

QxLogFilter QxLogFilter::warnings_and_errors() {
  QxLogFilter filter;
  filter.levels.set_default_value(false);
  for (int32_t level : {0, 1, 2}) *filter.levels.find_or_insert(level) = true;
  return filter;
}

void QxLogView::add_entry(const VqUILog::SLogEntry& entry) {
  if (m_entries.push_back(entry) == CombStorage<VqUILog::SLogEntry>::npos) throw std::bad_alloc();
  if (!m_filter.shows_all() && m_filter.shows(entry.level))
    if (m_shown.push_back(m_entries.count() - 1) == CombStorage<uint32_t>::npos) throw std::bad_alloc();
  if (entry.level <= 2) m_has_errors_or_warnings = true;
}

void QxLogView::clear() {
  m_entries.remove(0, m_entries.count());
  m_shown.remove(0, m_shown.count());
  m_has_errors_or_warnings = false;
}

bool QxLogView::set_filter(const QxLogFilter& filter) {
  if (filter == m_filter) return false;
  m_filter = filter;
  m_shown.remove(0, m_shown.count());
  if (!m_filter.shows_all())
    for (uint32_t i = 0; i < m_entries.count(); ++i)
      if (m_filter.shows(m_entries.item(i)->level))
        if (m_shown.push_back(i) == CombStorage<uint32_t>::npos) throw std::bad_alloc();
  return true;
}

uint32_t QxLogView::row_count() const { return m_filter.shows_all() ? m_entries.count() : m_shown.count(); }

const VqUILog::SLogEntry& QxLogView::row(uint32_t index) const {
  return *m_entries.item(m_filter.shows_all() ? index : *m_shown.item(index));
}

wxString QxLogView::item_text(uint32_t index, int column) const {
  const VqUILog::SLogEntry& entry = row(index);
  switch (column) {
    case 1: return entry.time.IsValid() ? entry.time.FormatISOTime() : wxString();
    case 2: return entry.count > 1 ? wxString::Format("%d", entry.count) : wxString();
    case 3: {
      wxString text = entry.context.empty() ? entry.message : entry.context + ": " + entry.message;
      if (text.length() > kMessageCut) text.Truncate(kMessageCut);
      text.Replace("\r\n", " ");
      text.Replace("\n", " ");
      return text;
    }
    default: return wxString();
  }
}

int QxLogView::item_image(uint32_t index) const {
  const int32_t level = row(index).level;
  return level <= 1 ? kImageError : level == 2 ? kImageWarning : kImageInformation;
}

bool QxLogView::item_is_red(uint32_t index) const { return row(index).level <= 1; }

wxString QxLogView::get_text() const {
  wxString text;
  for (uint32_t i = 0; i < row_count(); ++i) text += VqUILog::format_entry(row(i));
  return text;
}

long QxLogView::row_to_select(long selected) const {
  const long rows = static_cast<long>(row_count());
  if (rows == 0) return -1;
  if (selected == -1 || selected == rows - 2) return rows - 1;
  return -1;
}

int QxLogView::message_column_width(int client_width, int first_three, int scroll_bar) {
  const int width = client_width - first_three - scroll_bar;
  return width < 100 ? 100 : width;
}
