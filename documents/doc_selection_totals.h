#pragma once
// Two small services of the documents to other parts of the program: the
// page of the document options that the options window and the option-set
// dialog add to their pages, and the totals of the selected entries of an
// item table, by which the folder comparison weighs the work of a run.
#include <cstdint>
#include <vector>

#include "foundation/core/qel_list.h"
#include "foundation/core/qel_smart_ptr.h"

class IQxPanelProvider;

// The pages of an options dialog, in order; the list holds a counted
// reference on each.
using QxPanelProviderList = CQELList<QelRefPtr<IQxPanelProvider>>;

// The key of the document windows' registry under which the GUI registers
// the page providers every document shares ("QxDocumentOptionsPanelProvider").
inline constexpr char16_t kQxSharedDocumentWindowsKey[] = u"documents";

// Appends a new page provider of the document options (a
// "QxDocumentOptionsPanelProvider" of the window registry, under the shared
// key) at the end of the list, which keeps its own reference. False, the
// list unchanged, when no GUI registered one (batch runs).
bool add_document_options_panel(QxPanelProviderList& providers);

// An item table of the folder comparison: per item a selection flag, a
// signed 32-bit value (a count of entries) and an unsigned 64-bit value (a
// size in bytes), in three parallel arrays, and the number of items. Items
// beyond the shortest array are not counted.
struct SItemSelection {
  std::vector<bool> selected;
  std::vector<int32_t> counts;
  std::vector<uint64_t> sizes;
  uint32_t item_count = 0;

  // The sum of the 64-bit values of the selected items, in unsigned 64-bit
  // arithmetic (exact up to 2^64 - 1, wrapping beyond); 0 when none is selected.
  uint64_t get_selected_size_total() const;
  // The sum of the 32-bit values of the selected items in 32-bit
  // arithmetic (wrapping, never undefined); 0 when none is selected.
  int32_t get_selected_count_total() const;
};
