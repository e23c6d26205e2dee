// The context of an export made of several files: the auxiliary folder and
// the unique names of the files that go into it.
#include "documents/doc_report_context.h"

#include <sys/stat.h>

#include <cstring>
#include <new>
#include <string>

#include "documents/doc_realize.h"
#include "documents/doc_status.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_os.h"
#include "foundation/text/qel_escape.h"
#include "platform/utf8.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/vfs_registry.h"

namespace {

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

QelSavedError not_begun() {
  return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"the export has no folder for its further files yet")));
}

// The last component of a path, a trailing separator left out.
CQELFileName last_component(const QelDescStr& path) {
  const CQELFileName whole(path);
  return CQELFileName(CQELFileName(whole.without_trailing_separator()).get_name(true));
}

// A path's key among the names: its UTF-8 form. A path that has none (a
// name on disk that is no UTF-8 holds a lone surrogate for each byte that
// is not) is written unit by unit from its UTF-16, a lone surrogate as the
// three bytes of its range, which the UTF-8 of no valid text holds: two
// paths keep two keys.
QelDescStrE<QelEncoding::utf8> path_key(const QelDescStr& path) {
  QelDescStr converted = path;
  if (!qel_is_error(converted.convert(QelEncoding::utf8, 1))) return QelDescStrE<QelEncoding::utf8>(converted);
  const QelDescStr units = path.get_converted(QelEncoding::utf16, 1);
  const uint8_t* data = units.get_data();
  const size_t count = static_cast<size_t>(units.byte_length() / 2);
  std::string bytes;
  bytes.reserve(count * 3);
  for (size_t index = 0; index < count; ++index) {
    char16_t unit = 0;
    std::memcpy(&unit, data + 2 * index, 2);
    uint32_t code_point = unit;
    if (unit >= 0xD800 && unit < 0xDC00 && index + 1 < count) {
      char16_t next = 0;
      std::memcpy(&next, data + 2 * (index + 1), 2);
      if (next >= 0xDC00 && next < 0xE000) {
        code_point = 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (uint32_t(next) - 0xDC00);
        ++index;
      }
    }
    uint8_t encoded[platform::kUtf8MaxBytes];
    bytes.append(reinterpret_cast<const char*>(encoded), platform::utf8_encode(code_point, encoded));
  }
  QelDescStrE<QelEncoding::utf8> key;
  if (!key.append_raw(bytes.data(), static_cast<int64_t>(bytes.size()), QelEncoding::utf8)) throw std::bad_alloc();
  return key;
}

// The file system of the export's folder; a folder without one is a fault.
QelSmartPtr<IQxDCFileSystem> file_system_of(IQxDCVFSUrl* folder) {
  QelSmartPtr<IQxDCFileSystem> file_system;
  folder->get_file_system(file_system);
  if (!file_system) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"the export folder has no file system"));
  return file_system;
}

// Whether the URL names a file that can have a folder beside it.
bool designates_file(IQxDCVFSUrl* url) { return url && !url->is_memory_file(); }

}  // namespace

// --- the files of one export -------------------------------------------------------------------

QxAuxiliaryFiles::QxAuxiliaryFiles(VqUserInterface* ui) : m_ui(ui ? ui : &vq_no_user_interface()) {}

QxAuxiliaryFiles::~QxAuxiliaryFiles() {
  if (!m_done) withdraw();
}

void QxAuxiliaryFiles::made_folder(const QxUrlPtr& folder) {
  if (!m_folder) m_folder = folder;
}

QelSavedError QxAuxiliaryFiles::before_writing(const QxUrlPtr& file) {
  if (!file) return ok();
  return qx_document_status([&]() -> QelSavedError {
    CQELFileName path;
    file->get_path(path);
    // Keyed by the path's UTF-16 units: a name that is no text keeps its own.
    const QelDescStr units = path.get_path().get_converted(QelEncoding::utf16, 1);
    const std::string key(reinterpret_cast<const char*>(units.get_data()), static_cast<size_t>(units.byte_length()));
    if (!m_seen.insert(key).second) return ok();
    const QelSmartPtr<IQxDCFileSystemItem> item = file_system_of(file.get())->bind_url(file.get());
    if (!item) {
      m_added.push_back(file);
      return ok();
    }
    // A folder, a fifo, a socket or a device in the way is not the
    // export's to move: the write meets it as it would have.
    SQxFileMetaData metadata;
    (void)item->get_metadata(metadata, SQxFileMetaData::kIsFolder | SQxFileMetaData::kAccessRights, true, m_ui);
    if (metadata.is_folder || metadata.special_kind() != SQxFileMetaData::kNotSpecial) return ok();
    // The old contents copied aside: the write then goes over the file as
    // it would have (its mode, its other hard links, the link it may be
    // stay), and a failure copies them back.
    QelSmartPtr<IQxDCReplacement> replacement(
        new IQxDCReplacement(m_ui, file, true, IQxDCReplacement::kStrategyCopy, QelDescStr(kQxBackupSuffix)));
    const int32_t copied = replacement->get_status().code();
    if (copied == QEL_ERR_CANCELED) return QelSavedError(replacement->get_status());
    if (qel_is_error(copied) || !replacement->is_armed()) {
      // Nothing to read (a link that points nowhere, a file gone meanwhile)
      // or no copy to be made of it (a file that cannot be read): the file
      // itself moves aside, and is put back on failure.
      replacement = QelSmartPtr<IQxDCReplacement>(
          new IQxDCReplacement(m_ui, file, true, IQxDCReplacement::kStrategyRename, QelDescStr(kQxBackupSuffix)));
      const QelSavedError backed = QelSavedError(replacement->get_status());
      if (qel_is_error(backed.code())) return backed;
    }
    if (!replacement->is_armed()) {
      m_added.push_back(file);
      return ok();
    }
    Replaced replaced{replacement, {}};
    if (replacement->strategy() == IQxDCReplacement::kStrategyCopy) replaced.identity = identity_of(file.get());
    m_replaced.push_back(std::move(replaced));
    return ok();
  });
}

QxAuxiliaryFiles::Identity QxAuxiliaryFiles::identity_of(IQxDCVFSUrl* url) {
  Identity identity;
  QelSmartPtr<IQxDCFileSystem> file_system;
  url->get_file_system(file_system);
  if (!dynamic_cast<const FileSystemDataCollector*>(file_system.get())) return identity;
  CQELFileName path;
  url->get_path(path);
  std::string bytes;
  struct stat st {};
  if (qel_native_path_bytes(path.get_path(), bytes) != 0 || ::stat(bytes.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return identity;
  identity.known = true;
  identity.device = static_cast<uint64_t>(st.st_dev);
  identity.inode = static_cast<uint64_t>(st.st_ino);
  identity.size = static_cast<uint64_t>(st.st_size);
  identity.modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  identity.changed_ns = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return identity;
}

void QxAuxiliaryFiles::put_back(Replaced& replaced) {
  IQxDCReplacement& replacement = *replaced.replacement;
  // A file the export did not come to write (its write refused, the run
  // stopped before it) is as it was: only its backup goes.
  if (replaced.identity.known && identity_of(replacement.target_url()) == replaced.identity) {
    (void)replacement.remove_backup();
    return;
  }
  // The backup keeps the dates of the old file: they come back with it.
  SQxFileMetaData dates;
  if (replacement.strategy() == IQxDCReplacement::kStrategyCopy) {
    const QelSmartPtr<IQxDCFileSystemItem> backup = replacement.backup_url()->bind();
    if (backup)
      (void)backup->get_metadata(dates, SQxFileMetaData::kModificationDate | SQxFileMetaData::kAccessDate, true, m_ui);
  }
  const QelError back = replacement.rollback();
  if (qel_is_error(back.code())) return;
  if (replacement.strategy() != IQxDCReplacement::kStrategyCopy || !(dates.mask & SQxFileMetaData::kModificationDate))
    return;
  const QelSmartPtr<IQxDCFileSystemItem> target = replacement.target_url()->bind();
  const QelDateTime modification(dates.modification_date);
  const QelDateTime access(dates.access_date);
  if (target)
    (void)target->set_dates(m_ui, (dates.mask & SQxFileMetaData::kAccessDate) ? &access : nullptr, &modification,
                            nullptr);
}

void QxAuxiliaryFiles::keep() {
  m_done = true;
  for (Replaced& replaced : m_replaced) (void)replaced.replacement->remove_backup();
  m_replaced.clear();
  m_added.clear();
  m_folder = nullptr;
}

void QxAuxiliaryFiles::withdraw() {
  m_done = true;
  const QelError::Description kept = QelError::get_thread_description();
  const auto remove = [this](const QxUrlPtr& url, bool recursive) {
    (void)qx_document_status([&]() -> QelSavedError {
      const QelSmartPtr<IQxDCFileSystemItem> item = file_system_of(url.get())->bind_url(url.get());
      if (item) (void)item->remove(recursive, nullptr, 0, m_ui);
      return ok();
    });
  };
  for (auto added = m_added.rbegin(); added != m_added.rend(); ++added) remove(*added, false);
  m_added.clear();
  for (auto replaced = m_replaced.rbegin(); replaced != m_replaced.rend(); ++replaced)
    (void)qx_document_status([&]() -> QelSavedError {
      put_back(*replaced);
      return ok();
    });
  m_replaced.clear();
  if (m_folder) remove(m_folder, true);
  m_folder = nullptr;
  QelError::set_thread_description(kept);
}

QxAuxiliaryFilesList::~QxAuxiliaryFilesList() {
  for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) (*entry)->withdraw();
}

void QxAuxiliaryFilesList::append(std::unique_ptr<QxAuxiliaryFiles> files) {
  if (files) m_entries.push_back(std::move(files));
}

void QxAuxiliaryFilesList::keep_all() {
  for (const auto& entry : m_entries) entry->keep();
  m_entries.clear();
}

// --- the context ---------------------------------------------------------------------------------

SFBvMultiFileGenerationCtxt::SFBvMultiFileGenerationCtxt() : names(-1, kSizeHint, 1), counters(0, kSizeHint, 1) {}

SFBvMultiFileGenerationCtxt::~SFBvMultiFileGenerationCtxt() {
  if (written) written->keep();
}

QelSavedError SFBvMultiFileGenerationCtxt::begin(IQxDCVFSUrl* report, bool with_auxiliary_folder) {
  base_url = nullptr;
  const QelSavedError begun = qx_document_status([&]() -> QelSavedError {
    in_memory_target = !designates_file(report);
    if (in_memory_target) {
      QxUrlPtr folder = create_temporary_url(QelDescStr(kTemporaryFolderSuffix));
      if (!folder)
        return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no file system takes a temporary name")));
      base_url = folder;
      return ok();
    }
    QelDescStr relative(u"..");
    if (with_auxiliary_folder) {
      CQELFileName path;
      report->get_path(path);
      QelDescStr name = CQELFileName(path.without_trailing_separator()).get_name(false);
      if (!name.append_converted_units(QelDescStr(kAuxiliarySuffix), 0, -1)) throw std::bad_alloc();
      auxiliary_name = name;
      CQELFileName joined(relative);
      if (!joined.append_component(auxiliary_name, '/')) throw std::bad_alloc();
      relative = joined.get_path();
    }
    QelSmartPtr<IQxDCFileSystem> file_system;
    report->get_file_system(file_system);
    if (!file_system) return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"the report has no file system")));
    QxUrlPtr made;
    const QelError composed = file_system->get_relative_url(report, relative, made);
    if (qel_is_error(composed.code())) return QelSavedError(composed);
    base_url = made;
    return ok();
  });
  if (begun.code() != QEL_OK) base_url = nullptr;
  return begun;
}

QelSavedError SFBvMultiFileGenerationCtxt::open_output(VqUserInterface* ui) {
  if (output_created) return ok();
  if (!base_url) return not_begun();
  return qx_document_status([&]() -> QelSavedError {
    const uint32_t mode = in_memory_target ? QxOpenMode::kCreateAlways : QxOpenMode::kOpenAlways;
    const QelSmartPtr<IQxDCFileSystem> file_system = file_system_of(base_url.get());
    const bool there = !in_memory_target && file_system->bind_url(base_url.get());
    (void)file_system->create_folder(base_url.get(), mode, 0, ui);
    output_created = true;
    output_made = !in_memory_target && !there;
    output_ui = ui;
    if (output_made) {
      if (!written) written = std::make_unique<QxAuxiliaryFiles>(ui);
      written->made_folder(base_url);
    }
    return ok();
  });
}

void SFBvMultiFileGenerationCtxt::withdraw_output(VqUserInterface* ui) {
  (void)ui;
  if (output_made) output_created = false;
  output_made = false;
  if (written) written->withdraw();
  written.reset();
}

QelSavedError SFBvMultiFileGenerationCtxt::before_writing(const QxUrlPtr& file, VqUserInterface* ui) {
  if (!output_created || output_made || in_memory_target) return ok();
  if (!written) written = std::make_unique<QxAuxiliaryFiles>(ui ? ui : output_ui);
  return written->before_writing(file);
}

std::unique_ptr<QxAuxiliaryFiles> SFBvMultiFileGenerationCtxt::take_written() {
  output_made = false;
  return std::move(written);
}

QelDescStr SFBvMultiFileGenerationCtxt::get_file_name_for(const QelDescStr& path, bool create) {
  // A name that is no valid text is named as the report shows it: each
  // invalid sequence as U+FFFD (the path itself keys it, so that two such
  // names still get two files).
  QelDescStr name;
  qel_replace_invalid_sequences(name, last_component(path).get_path(), QelDescStr(u"\uFFFD"));
  const QelDescStrE<QelEncoding::utf8> key = path_key(path);
  int32_t* number = nullptr;
  if (create) {
    number = names.find_or_insert(key);
  } else {
    number = names.find_value(key);
    if (!number) return QelDescStr();
    if (*number < 0) return name;
  }
  if (*number < 0) {
    QelDescStr upper = name;
    if (!upper.make_upper()) throw std::bad_alloc();
    int32_t* counter = counters.find_or_insert(QelDescStrE<QelEncoding::utf8>(upper));
    *number = (*counter)++;
  }
  if (*number == 0) return name;
  QelDescStr numbered = name;
  if (!numbered.append_converted_units(QelDescStr(u"_"), 0, -1) || !numbered.append_int64(*number, 10))
    throw std::bad_alloc();
  return numbered;
}

QelDescStr SFBvMultiFileGenerationCtxt::reserve_name(const QelDescStr& path) {
  const CQELFileName whole(path);
  const QelDescStr base = CQELFileName(whole.without_trailing_separator()).get_name(false);
  return get_file_name_for(base, true);
}

QelDescStr SFBvMultiFileGenerationCtxt::get_relative_name(const QelDescStr& file_name) const {
  CQELFileName joined(auxiliary_name);
  if (!joined.append_component(file_name, '/')) throw std::bad_alloc();
  return joined.get_path();
}

QelSavedError SFBvMultiFileGenerationCtxt::get_url_for(const QelDescStr& file_name, QxUrlPtr& out) const {
  out = nullptr;
  if (!base_url) return not_begun();
  return qx_document_status(
      [&] { return QelSavedError(file_system_of(base_url.get())->get_relative_url(base_url.get(), file_name, out)); });
}
