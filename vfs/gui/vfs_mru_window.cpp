// Filling windows from most-recently-used URL lists.
#include "vfs/gui/vfs_mru_window.h"

#include <wx/string.h>

#include "foundation/core/qel_desc_str.h"

namespace {

// Newest first, undefined dates last; entries of one date by URL, so that
// only the same URL of the same date (one entry in two lists) is listed
// once. The dates alone would drop every other URL of a date, and an
// undefined date, unordered against any, would land anywhere.
int compare_newest_first(const SQxLabelledEntry& a, const SQxLabelledEntry& b, void*) {
  const auto* entry_a = static_cast<const SQxBivaneRecentUrl*>(a.client_data);
  const auto* entry_b = static_cast<const SQxBivaneRecentUrl*>(b.client_data);
  // An item without an entry goes after the entries.
  if (!entry_a || !entry_b) return (entry_a ? 0 : 1) - (entry_b ? 0 : 1);
  const int by_date = qx_mru_dates_newest_first(entry_a->date, entry_b->date);
  if (by_date != 0) return by_date;
  return qx_compare_recent_urls(entry_a->url.get(), entry_b->url.get());
}

}  // namespace

QxLabelledEntries labelled_entries(const QxRecentUrlList& list) {
  QxLabelledEntries out;
  for (const SQxBivaneRecentUrl& entry : list) {
    if (!entry.url) continue;
    QelDescStr shown;
    entry.url->get_display_string(shown);
    out.push_back(SQxLabelledEntry{shown.to_wx_string(), const_cast<SQxBivaneRecentUrl*>(&entry)});
  }
  return out;
}

void fill_window(const QxRecentUrlList& list, wxWindow* window) {
  fill_choice_sorted(window, labelled_entries(list), nullptr, nullptr, true);
}

void fill_window_by_date(wxWindow* window, const QxLabelledEntries& entries) {
  fill_choice_sorted(window, entries, &compare_newest_first, nullptr, true);
}
