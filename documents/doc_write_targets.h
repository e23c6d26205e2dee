#pragma once
// Write targets that the documents make for themselves.
#include "foundation/core/qel_error.h"
#include "vfs/vfs_object_model.h"

// A new, empty file of the memory file system (a fresh name under
// "memory://"), opened once for writing and truncated, its URL in out. A
// "memory://" text that the memory file system does not take (it is not
// registered) gives QEL_ERR_NOT_SUPPORTED, never a file elsewhere; a
// failure of the file system is returned. out is left empty on failure.
[[nodiscard]] QelSavedError create_memory_file(QxUrlPtr& out);
