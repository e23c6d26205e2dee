// A folder's listing, waited for.
#include "vfs/vfs_folder_listing.h"

#include "foundation/core/qel_error_codes.h"

// Starts the listing as a runnable, then blocks on it, so callers get one synchronous result.
QelError qx_list_folder(IQxDCFolder& folder, const QelDateTime& freshness, VqUserInterface* ui,
                        QelSmartPtr<IQxDCFolderContents>& contents) {
  // Drops whatever the caller passed in, so a stale listing can't pass for this one.
  contents = QelSmartPtr<IQxDCFolderContents>();
  QelSmartPtr<QelRunnable> runnable;
  folder.list_contents(contents, freshness, ui, runnable, 0);
  const QelError listed = wait_for_runnable(runnable, ui, -1);
  if (qel_is_error(listed.code())) contents = QelSmartPtr<IQxDCFolderContents>();
  return listed;
}
