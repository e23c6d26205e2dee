// Windows filled from most-recently-used URL lists: combo boxes, choices
// and list boxes whose items are the display strings of the entries, with
// the entries (SQxBivaneRecentUrl) as client data.
#pragma once

#include "vfs/gui/vfs_choice_fill.h"
#include "vfs/vfs_mru.h"

class wxWindow;

// The pairs (display string of the URL, the entry) of the list, newest
// first; entries without a URL are left out. The client data point into
// the list, which must outlive their use.
QxLabelledEntries labelled_entries(const QxRecentUrlList& list);
// Empties the window and lists the entries newest first (in list order),
// skipping those without a URL.
void fill_window(const QxRecentUrlList& list, wxWindow* window);
// Empties the window and lists the labelled entries (client data: entries
// of URL lists, as labelled_entries makes them; items without one go last)
// by date, newest first, undefined dates last, entries of one date by URL.
// The same URL with the same date (one entry copied into two lists) is
// listed once.
void fill_window_by_date(wxWindow* window, const QxLabelledEntries& entries);
