// Filling windows from most-recently-used URL lists.
#include "vfs/gui/vfs_mru_window.h"

#include <wx/string.h>

#include "foundation/core/qel_desc_str.h"

namespace {

// Newest first: the negated date comparison.
int compare_newest_first(const SQxLabelledEntry& a, const SQxLabelledEntry& b, void*) {
  const auto* entry_a = static_cast<const SQxBivaneRecentUrl*>(a.client_data);
  const auto* entry_b = static_cast<const SQxBivaneRecentUrl*>(b.client_data);
  // An item without an entry goes after the entries.
  if (!entry_a || !entry_b) return (entry_a ? 0 : 1) - (entry_b ? 0 : 1);
  return -entry_a->date.compare(entry_b->date);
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
