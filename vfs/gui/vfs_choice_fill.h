// Filling choice controls (wxChoice, wxComboBox, wxListBox) with labelled
// client data, in list order or sorted by a comparator without duplicates.
#pragma once

#include <wx/string.h>

#include "foundation/core/qel_list.h"

class wxItemContainer;
class wxWindow;

// One entry of a choice control: its label and a pointer-sized client value.
struct SQxLabelledEntry {
  wxString label;
  void* client_data = nullptr;
};

using QxLabelledEntries = CQELList<SQxLabelledEntry>;

// Orders two entries: negative, zero (the same entry) or positive.
using QxLabelledEntryComparator = int (*)(const SQxLabelledEntry& a, const SQxLabelledEntry& b, void* user_data);

// The item-container part of a wxComboBox, wxChoice or wxListBox; null for
// any other window (and for null).
wxItemContainer* as_item_container(wxWindow* window);

// Fills the control with the entries, its drawing frozen meanwhile; clears it
// first when asked. Without a comparator every entry is appended in list
// order; with one, the entries are taken in list order, each dropped when it
// compares equal (compare(new entry, placed entry, user data) == 0) to one
// already taken, and appended in ascending order. Nothing for a window that
// is not a choice control.
void fill_choice_sorted(wxWindow* window, const QxLabelledEntries& entries, QxLabelledEntryComparator compare,
                        void* user_data, bool clear_first);
