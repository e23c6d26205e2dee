// Safe replacement of written files: the backup beside the target, its
// rollback and removal, and the list of one save.
#include "vfs/vfs_replacement.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_os.h"
#include "foundation/text/qel_codecs.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_user_settings.h"

wxIMPLEMENT_ABSTRACT_CLASS(IQxDCReplacement, IQxDCUnknown);

namespace {

// The copy modes the replacement uses: the backup made as a new file (a
// file of its name, which is none of ours, is neither replaced nor
// removed: the backup fails), and the backup written back over the
// existing target.
constexpr int32_t kCopyCreateNew = 0;
constexpr int32_t kCopyOpenExisting = 2;

// A local item that exists and is neither a regular file nor a folder (a
// device, a FIFO, a socket): it has no content to keep, and copying one
// would read a device such as /dev/zero without end or drain a pipe.
bool is_special_local_item(const IQxDCFileSystem* file_system, const CQELFileName& path) {
  if (!dynamic_cast<const FileSystemDataCollector*>(file_system)) return false;
  std::string bytes;
  struct stat st {};
  if (qel_native_path_bytes(path.get_path(), bytes) != 0 || ::stat(bytes.c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

}  // namespace

QelDescStr IQxDCReplacement::make_tag(const uint8_t (&guid)[16]) {
  uint32_t tag = 0;
  for (int i = 0; i < 4; ++i) {
    uint32_t word = 0;
    std::memcpy(&word, guid + 4 * i, sizeof word);
    tag ^= word;
  }
  QelDescStr text;
  if (!text.append_uint64(tag, 36)) QelError::raise(QEL_ERR_NO_MEMORY);
  return text;
}

IQxDCReplacement::IQxDCReplacement(VqUserInterface* ui, QxUrlPtr url, bool missing_ok, int32_t strategy,
                                   const QelDescStr& extension) {
  if (!ui || !url) {
    QelError::clear_thread_description();
    m_status = QelError(QEL_ERR_INVALID_PARAMETER);
    return;
  }
  m_strategy = strategy;
  try {
    make_backup(ui, url, missing_ok, extension);
  } catch (const QelError& e) {
    // Never thrown to the caller: the status tells.
    m_status = e;
  }
  if (m_status.code() >= QEL_ERR_FIRST) {
    // No backup of ours exists: a file of that name is someone else's and
    // must not be removed by a later commit.
    m_backup.reset();
    return;
  }
  if (m_backup) {
    m_ui = ui;
    m_target = url;
  }
}

IQxDCReplacement::~IQxDCReplacement() {
  if (!is_armed()) return;
  QelError::Description kept = QelError::get_thread_description();
  try {
    static_cast<void>(rollback());
  } catch (...) {
    // A destructor reports nothing: the old content stays in the backup.
  }
  QelError::set_thread_description(kept);
}

void IQxDCReplacement::make_backup(VqUserInterface* ui, const QxUrlPtr& url, bool missing_ok,
                                   const QelDescStr& extension) {
  CQELFileName path;
  url->get_path(path);
  const QelGuid guid = QelGuid::create_new();
  const QelDescStr relative = QEL_STR(u"../") + path.get_name(true) + QEL_STR(u".") + make_tag(guid.bytes) + extension;

  QelSmartPtr<IQxDCFileSystem> file_system;
  url->get_file_system(file_system);
  if (!file_system) QelError::raise(QEL_ERR_INVALID_PARAMETER);
  QxUrlPtr backup;
  const QelError resolved = file_system->get_relative_url(url.get(), relative, backup);
  if (qel_is_error(resolved.code())) {
    m_status = resolved;
    return;
  }
  if (!backup) QelError::raise(QEL_ERR_INVALID_PARAMETER);
  if (is_special_local_item(file_system.get(), path)) {
    // Nothing to back up or put back: written in place, unarmed.
    m_status = QelError(QEL_OK);
    return;
  }
  m_backup = backup;
  QelError made(QEL_OK);
  if (m_strategy == kStrategyRename)
    made = file_system->rename_and_wait(url.get(), backup.get(), 0, ui);
  else if (m_strategy == kStrategyCopy)
    made = IQxDCFileSystem::copy_file(url, backup, kCopyCreateNew, true, ui, 0);
  m_status = made;
  if (missing_ok && made.code() == QEL_ERR_NOT_FOUND) {
    m_backup.reset();
    m_status = QelError(QEL_OK);
  }
}

QelError IQxDCReplacement::rollback() {
  if (!is_armed()) return QelError(QEL_OK);
  if (m_strategy == kStrategyRename) {
    QelSmartPtr<IQxDCFileSystem> file_system;
    m_target->get_file_system(file_system);
    if (!file_system) QelError::raise(QEL_ERR_INVALID_PARAMETER);
    return file_system->rename_and_wait(m_backup.get(), m_target.get(), IQxDCFileSystem::kRenameOverwrite, m_ui);
  }
  if (m_strategy == kStrategyCopy) {
    const QelError copied = IQxDCFileSystem::copy_file(m_backup, m_target, kCopyOpenExisting, false, m_ui, 0);
    if (!qel_is_error(copied.code())) {
      QelError::Description kept = QelError::get_thread_description();
      static_cast<void>(remove_backup());
      QelError::set_thread_description(kept);
    }
    return copied;
  }
  throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"in IQxDCReplacement::rollback, strategy type unknown"));
}

QelError IQxDCReplacement::remove_backup() {
  if (!m_backup) return QelError(QEL_OK);
  QelSmartPtr<IQxDCFileSystemItem> item;
  try {
    item = m_backup->bind();
  } catch (const QelError&) {
    item.reset();
  }
  m_backup.reset();
  if (!item) {
    QelError::clear_thread_description();
    return QelError(QEL_OK);
  }
  SVqUserSettings remembered;
  return item->remove(false, &remembered, VQ_QUESTION_NONE, m_ui);
}

// --- the list of one save ----------------------------------------------------------------

QxReplacementList::~QxReplacementList() {
  QelError::Description kept = QelError::get_thread_description();
  static_cast<void>(rollback_all());
  QelError::set_thread_description(kept);
}

void QxReplacementList::append(IQxDCReplacement* replacement) {
  if (replacement) m_entries.emplace_back(replacement);
}

QelError QxReplacementList::commit_all() {
  QelSavedError first;
  for (const QelSmartPtr<IQxDCReplacement>& entry : m_entries) {
    if (!entry->backup_url()) continue;
    QelError removed(QEL_OK);
    try {
      removed = entry->remove_backup();
    } catch (const QelError& e) {
      removed = e;
    }
    if (qel_is_error(removed.code()) && first.code() == QEL_OK) first = removed;
  }
  m_entries.clear();
  return QelError(first);
}

QelError QxReplacementList::rollback_all() {
  QelSavedError first;
  for (const QelSmartPtr<IQxDCReplacement>& entry : m_entries) {
    QelError result(QEL_OK);
    try {
      result = entry->rollback();
    } catch (const QelError& e) {
      result = e;
    } catch (...) {
      result = QelError(QEL_ERR_INCONSISTENT);
    }
    if (result.code() != QEL_OK && first.code() == QEL_OK) first = result;
  }
  m_entries.clear();
  return QelError(first);
}
