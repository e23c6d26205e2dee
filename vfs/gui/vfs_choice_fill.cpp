/*
 * Puts labelled entries into a choice control, either straight from the list or through a
 * red-black tree that sorts them and drops duplicates. The window is first narrowed to its
 * item-container part, so a window of another kind leaves the function before anything is frozen
 * or cleared.
 */
#include "vfs/gui/vfs_choice_fill.h"

#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/wupdlock.h>

#include "foundation/core/qel_rbtree.h"

wxItemContainer* as_item_container(wxWindow* window) {
  if (auto* combo = dynamic_cast<wxComboBox*>(window)) return combo;
  if (auto* choice = dynamic_cast<wxChoice*>(window)) return choice;
  if (auto* list = dynamic_cast<wxListBox*>(window)) return list;
  return nullptr;
}

namespace {
// Orders pointers to entries by the caller's comparator.
struct EntryOrder {
  QxLabelledEntryComparator compare_entries = nullptr;
  void* user_data = nullptr;
  int compare(const SQxLabelledEntry* a, const SQxLabelledEntry* b) const {
    return compare_entries(*a, *b, user_data);
  }
};
}  // namespace

void fill_choice_sorted(wxWindow* window, const QxLabelledEntries& entries, QxLabelledEntryComparator compare,
                        void* user_data, bool clear_first) {
  wxItemContainer* container = as_item_container(window);
  if (!container) return;
  wxWindowUpdateLocker frozen(window);
  if (clear_first) container->Clear();
  if (!compare) {
    for (const SQxLabelledEntry& entry : entries) container->Append(entry.label, entry.client_data);
    return;
  }
  // The tree holds pointers into the caller's list, so that list must stay unchanged until the
  // second loop has appended the labels.
  QelRBTree<const SQxLabelledEntry*, EntryOrder> sorted(EntryOrder{compare, user_data});
  for (const SQxLabelledEntry& entry : entries) (void)sorted.insert_unique(&entry);
  for (const SQxLabelledEntry* entry : sorted) container->Append(entry->label, entry->client_data);
}
