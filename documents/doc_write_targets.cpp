#include "documents/doc_write_targets.h"

#include <new>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"

QelSavedError create_memory_file(QxUrlPtr& out) {
  out = QxUrlPtr();
  try {
    VqNoUserInterface ui;
    QxUrlPtr url;
    create_url_from_string(url, QelDescStr("memory://", -1, QelEncoding::us_ascii), SQxUrlCreation());
    // Only the memory file system: without it the text would be a local
    // path, and a file named so would be made on the disk.
    const auto* memory = dynamic_cast<const QxSpecialFsUrl*>(url.get());
    if (!memory || memory->kind() != QxSpecialKind::kMemory)
      return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no memory file system")));
    QelSmartPtr<IQxDCFileSystem> file_system;
    url->get_file_system(file_system);
    if (!file_system) return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no memory file system")));
    QelSmartPtr<IQxDCFileSystemItem> item =
        file_system->create_file(url.get(), QxOpenMode::kWrite | QxOpenMode::kCreateAlways, 0, &ui, nullptr, nullptr);
    if (!item) return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"the memory file was not created")));
    item->get_url(out);
    if (!out) out = url;
    return QelSavedError(QelError(QEL_OK));
  } catch (const QelError& error) {
    out = QxUrlPtr();
    return QelSavedError(error);
  } catch (const std::bad_alloc&) {
    out = QxUrlPtr();
    return QelSavedError(QelError(QEL_ERR_NO_MEMORY));
  }
}
