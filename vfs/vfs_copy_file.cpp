// The generic copy of one file between any two file systems, through the
// streams of the object model.
#include "vfs/vfs_copy_file.h"

#include <algorithm>
#include <atomic>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "vfs/vfs_object_model.h"
#include "vfs/vfs_user_settings.h"

namespace {

std::atomic<uint64_t> g_copy_block{kCopyFileBlock};

// The creation bits of each copy mode, before kWrite and kAutoAbort.
uint32_t creation_bits(int32_t mode) {
  switch (mode) {
    case 0:
    case 1:
      return QxOpenMode::kCreateNew;
    case 2:
      return QxOpenMode::kTruncateExisting;
    case 3:
      // Create-always: opening an existing longer target would keep its
      // old tail behind the copied bytes.
      return QxOpenMode::kCreateAlways;
    default:
      return 0;
  }
}

// The progress scale of the copy, popped on every way out.
class ScaleScope {
 public:
  explicit ScaleScope(VqUserInterface* ui) : m_ui(ui) {
    if (m_ui) m_scale = m_ui->push_scale(0, 1, 0, 0);
  }
  ~ScaleScope() {
    if (m_ui) m_ui->pop_scale(m_scale);
  }
  ScaleScope(const ScaleScope&) = delete;
  ScaleScope& operator=(const ScaleScope&) = delete;

 private:
  VqUserInterface* m_ui;
  VqScale m_scale = 0;
};

// The target's breaker: the ui's cancellation without its progress (the
// source already reports it).
class CancelRelay final : public CQELIODesc::Breaker {
 public:
  explicit CancelRelay(VqUserInterface* ui) : m_ui(ui) {}
  bool keep_going() override { return m_ui->keep_going(); }

 private:
  VqUserInterface* m_ui;
};

// The copy by the target stream itself (copy_from: between two local files
// the kernel moves the bytes), block by block, of the bytes the source has
// when the copy starts, as the generic copy takes them. QEL_ERR_NOT_SUPPORTED
// when the target has no such way from this source; nothing is moved then.
QelError copy_directly(IQxDCFileStream& source, IQxDCFileStream& target, uint64_t block) {
  uint64_t position = 0;
  uint64_t length = 0;
  try {
    if (!source.IsSeekable() || qel_is_error(source.Tell(&position).code())) return QelError(QEL_ERR_NOT_SUPPORTED);
    length = source.Length();
  } catch (const QelError&) {
    return QelError(QEL_ERR_NOT_SUPPORTED);  // a stream that cannot tell its length
  }
  uint64_t rest = length > position ? length - position : 0;
  bool first = true;
  if (rest == 0) {
    // A size that says nothing is left (files of /proc and the like have
    // content behind a size of 0): copied up to the end the reads find.
    for (;;) {
      uint64_t copied = 0;
      const QelError result = target.copy_from(source, block, &copied);
      if (first && result.code() == QEL_ERR_NOT_SUPPORTED && copied == 0) return result;
      first = false;
      if (qel_is_error(result.code()) || copied < block) return result;
    }
  }
  while (rest > 0) {
    uint64_t copied = 0;
    const QelError result = target.copy_from(source, std::min(block, rest), &copied);
    if (first && result.code() == QEL_ERR_NOT_SUPPORTED && copied == 0) return result;
    first = false;
    if (qel_is_error(result.code())) return result;
    // A source that shrank while it was copied fails, as in the generic copy.
    if (copied == 0) return QelError(QEL_ERR_FAILED, QEL_STR(u"in IQxDCFileSystem::copy_file"));
    rest -= std::min(copied, rest);
  }
  return QelError(QEL_OK);
}

QelError copy_file_steps(IQxDCVFSUrl* source, IQxDCVFSUrl* target, int32_t mode, bool preserve, VqUserInterface* ui,
                         int32_t date_offset) {
  using Meta = SQxFileMetaData;
  QelSmartPtr<IQxDCFileSystemItem> source_item = source ? source->bind() : nullptr;
  // With preserve the dates are taken now: reading the data may move the
  // access date of the source.
  Meta dates;
  if (source_item) {
    const uint32_t date_mask = preserve ? Meta::kModificationDate | Meta::kAccessDate | Meta::kCreationDate : 0;
    source_item->get_metadata(dates, Meta::kDeleted | date_mask, false, nullptr);
    if ((dates.mask & Meta::kDeleted) && dates.deleted) source_item.reset();
  }
  if (!source_item) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_NOT_FOUND);
  }
  IQxDCFile* source_file = source_item->get_file();
  if (!source_file) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_INVALID_PARAMETER);
  }
  if (!target) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_INVALID_PARAMETER);
  }

  const ScaleScope scale(ui);
  CancelRelay relay(ui);  // before the streams: it outlives them
  QelSmartPtr<IQxDCFileStream> source_stream;
  source_file->open(source_stream, QxOpenMode::kRead | QxOpenMode::kOpenExisting | QxOpenMode::kShareRead, ui,
                    nullptr);
  if (!source_stream) QelError::raise(QEL_ERR_INCONSISTENT);
  // The whole file: a stream handed out again keeps its position (a
  // memory file just written stands at its end), so a seekable one starts
  // over.
  if (source_stream->IsSeekable()) {
    const QelError rewound = source_stream->Seek(0, SEEK_SET);
    if (qel_is_error(rewound.code())) return rewound;
  }

  if (QelSmartPtr<IQxDCFileSystemItem> existing = target->bind()) {
    Meta record;
    existing->get_metadata(record, Meta::kIsFolder | Meta::kDeleted, true, nullptr);
    const bool deleted = (record.mask & Meta::kDeleted) && record.deleted;
    if (!deleted && (record.mask & Meta::kIsFolder) && record.is_folder) {
      QelDescStr display;
      target->get_display_string(display);
      return QelError(QEL_ERR_WRONG_TYPE, QEL_STR(u"trying to overwrite a folder ($0) with file copy"), display);
    }
    if (mode == 1 && !deleted) {
      SVqUserSettings remembered;
      const QelError removed = existing->remove(false, &remembered, VQ_QUESTION_NONE, ui);
      if (qel_is_error(removed.code())) return removed;
    }
  }

  QelSmartPtr<IQxDCFileSystem> target_system;
  target->get_file_system(target_system);
  if (!target_system) QelError::raise(QEL_ERR_INVALID_PARAMETER);
  QelSmartPtr<IQxDCFileStream> target_stream;
  QelSmartPtr<IQxDCFileSystemItem> target_item =
      target_system->create_file(target, creation_bits(mode) | QxOpenMode::kWrite | QxOpenMode::kAutoAbort, 0, ui,
                                 &target_stream, preserve ? source : nullptr);
  if (!target_stream) QelError::raise(QEL_ERR_INCONSISTENT);

  if (ui) {
    // A stream that takes no breaker still copies; it cannot be stopped.
    static_cast<void>(source_stream->set_breaker(ui));
    static_cast<void>(target_stream->set_breaker(&relay));
  }
  const QelError copied = copy_stream_bytes(*source_stream, *target_stream);
  static_cast<void>(source_stream->set_breaker(nullptr));
  if (qel_is_error(copied.code())) {
    // Released uncommitted: kAutoAbort makes the file system drop it.
    static_cast<void>(target_stream->set_breaker(nullptr));
    return copied;
  }
  const QelError committed = target_stream->Commit();
  static_cast<void>(target_stream->set_breaker(nullptr));
  if (qel_is_error(committed.code())) return committed;
  target_stream.reset();
  source_stream.reset();

  if (preserve && target_item) {
    const bool has_modification = (dates.mask & Meta::kModificationDate) != 0;
    const bool has_access = (dates.mask & Meta::kAccessDate) != 0;
    const bool has_creation = (dates.mask & Meta::kCreationDate) != 0;
    if (has_modification || has_access || has_creation) {
      const QelDateTime access(dates.access_date);
      const QelDateTime modification(dates.modification_date + date_offset / 86400.0);
      const QelDateTime creation(dates.creation_date);
      // A file system that cannot take dates still gives a good copy.
      static_cast<void>(target_item->set_dates(ui, has_access ? &access : nullptr, &modification,
                                               has_creation ? &creation : nullptr));
    }
  }
  return QelError(QEL_OK);
}

}  // namespace

QelError copy_stream_bytes(IQxDCFileStream& source, IQxDCFileStream& target) {
  const uint64_t block = copy_file_block();
  const QelError direct = copy_directly(source, target, block);
  if (direct.code() != QEL_ERR_NOT_SUPPORTED) return direct;
  QelByteStream from(&source, false);
  QelByteStream to(&target, false);
  QelByteStreamIter in(&from, from.window_start());
  QelByteStreamIter out(&to, to.window_start());
  const QelError copied = out.append(in, ~uint64_t(0), nullptr, block);
  if (qel_is_error(copied.code())) {
    to.discard_window();
    return copied;
  }
  to.flush();
  if (!to.is_ok()) return to.get_status();
  if (!from.is_ok()) return from.get_status();
  return QelError(QEL_OK);
}

uint64_t copy_file_block() { return g_copy_block.load(std::memory_order_relaxed); }

void set_copy_file_block(uint64_t bytes) {
  g_copy_block.store(bytes ? bytes : kCopyFileBlock, std::memory_order_relaxed);
}

QelError IQxDCFileSystem::copy_file(QxUrlPtr source, QxUrlPtr target, int32_t mode, bool preserve,
                                    VqUserInterface* ui, int32_t date_offset) {
  if (preserve && (mode == 2 || mode == 3))
    return QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"in IQxDCFileSystem::copy_file"));
  try {
    return copy_file_steps(source.get(), target.get(), mode, preserve, ui, date_offset);
  } catch (const QelError& e) {
    return e;
  }
}
