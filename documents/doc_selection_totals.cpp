/*
 * Fetches one page provider from the window registry and adds up the selected rows of a table.
 */
#include "documents/doc_selection_totals.h"

#include <algorithm>

#include "documents/doc_interfaces.h"
#include "documents/doc_windows.h"
#include "foundation/core/qel_desc_str.h"

bool add_document_options_panel(QxPanelProviderList& providers) {
  QelRefPtr<IQxPanelProvider> provider =
      qx_create_document_panel_provider(QelDescStr(kQxSharedDocumentWindowsKey), QEL_STR(u"QxDocumentOptionsPanelProvider"));
  if (!provider) return false;
  providers.push_back(std::move(provider));
  return true;
}

uint64_t SItemSelection::get_selected_size_total() const {
  // With item_count 5, four flags and three sizes, n is 3, so no index leaves an array.
  const size_t n = std::min<size_t>({item_count, selected.size(), sizes.size()});
  uint64_t total = 0;
  for (size_t i = 0; i < n; ++i)
    if (selected[i]) total += sizes[i];
  return total;
}

int32_t SItemSelection::get_selected_count_total() const {
  const size_t n = std::min<size_t>({item_count, selected.size(), counts.size()});
  // Counts of -1 and 3 are added as 4294967295 and 3, which wraps to 2.
  uint32_t total = 0;
  for (size_t i = 0; i < n; ++i)
    if (selected[i]) total += static_cast<uint32_t>(counts[i]);
  return static_cast<int32_t>(total);
}
