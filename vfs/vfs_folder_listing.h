#pragma once
// A folder's listing, waited for.
#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_smart_ptr.h"
#include "vfs/vfs_object_model.h"

// Lists the folder (a listing cached before the freshness date is made
// again; the undefined date accepts any) and waits for the listing through
// the user interface's breaker without a time limit (wait_for_runnable).
// 0 with the listing, which may be null when the file system gives none,
// or the failure of the listing or of the wait, contents then null.
[[nodiscard]] QelError qx_list_folder(IQxDCFolder& folder, const QelDateTime& freshness, VqUserInterface* ui,
                                      QelSmartPtr<IQxDCFolderContents>& contents);
