/*
 * Passes stream calls on to one CQELFile and adds the bookkeeping around opening and closing that
 * keeps the item's record current. A successful open for writing arms m_refresh_due; Close shuts
 * the file first and then runs the opener's hook, disarming the flag. Abandon and Commit end the
 * file in their own way and then go through Close, so the hook is reached by a single path.
 * open_stream joins construction and open, and turns an error code into an exception.
 */
#include "vfs/local/vfs_local_stream.h"

#include <utility>

wxIMPLEMENT_ABSTRACT_CLASS(IQxFileSystemDCFileStream, IQxDCFileStream);

IQxFileSystemDCFileStream::IQxFileSystemDCFileStream(IQxDCFileSystemItem* item, const QelDescStr& path,
                                                     RefreshHook refresh)
    : m_file(path), m_item(item), m_refresh(std::move(refresh)) {
  // Writes that start from empty content go to a hidden file beside the
  // target until the stream is closed.
  m_file.set_safe_replace(true);
}

IQxFileSystemDCFileStream::~IQxFileSystemDCFileStream() {
  // No one to report to; an error being reported by the caller keeps its
  // description.
  QelError::Description kept = QelError::get_thread_description();
  // Members are destroyed after this body, so m_item and m_refresh still exist here and the hook
  // can be given the item.
  static_cast<void>(Close());
  QelError::set_thread_description(kept);
}

// A stream may be opened again: the earlier opening is closed first, with its own refresh, and an
// error from that close stops the new opening before m_mode changes.
QelError IQxFileSystemDCFileStream::open(uint32_t open_mode, const QelDescStr* template_path, VqUserInterface* ui) {
  const QelError closed = Close();
  if (qel_is_error(closed.code())) return closed;
  m_mode = open_mode;
  static_cast<void>(m_file.set_breaker(ui ? static_cast<CQELIODesc::Breaker*>(ui) : nullptr));  // never fails
  const QelError opened = m_file.open(open_mode, template_path);
  if (qel_is_error(opened.code())) return opened;
  // Set only after a successful open. The Close above has cleared the flag, so a failed open leads
  // to no refresh later.
  m_refresh_due = (open_mode & QxOpenMode::kWrite) != 0;
  return QelError(QEL_OK);
}

QelSmartPtr<IQxFileSystemDCFileStream> IQxFileSystemDCFileStream::open_stream(IQxDCFileSystemItem* item,
                                                                             const QelDescStr& path,
                                                                             uint32_t open_mode,
                                                                             const QelDescStr* template_path,
                                                                             VqUserInterface* ui,
                                                                             RefreshHook refresh) {
  // Owned before the open is tried, so the throw below releases the stream. Its destructor puts
  // the thread's description back, which is why the open error's text survives the unwinding.
  QelSmartPtr<IQxFileSystemDCFileStream> stream(new IQxFileSystemDCFileStream(item, path, std::move(refresh)));
  const QelError opened = stream->open(open_mode, template_path, ui);
  if (qel_is_error(opened.code())) throw opened;  // the file layer's description is the thread's last one
  return stream;
}

void IQxFileSystemDCFileStream::refresh_after_close() {
  if (!m_refresh_due) return;
  // Cleared before the hook runs, so that a Close from within the hook, or the destructor's Close
  // later, does not start a second refresh.
  m_refresh_due = false;
  if (!m_refresh || !m_item) return;
  QelError::Description kept = QelError::get_thread_description();
  try {
    m_refresh(*m_item);
  } catch (const QelError&) {
    // The close has succeeded; a record that could not be read again is
    // read on the next request.
  }
  QelError::set_thread_description(kept);
}

void IQxFileSystemDCFileStream::get_url(QxUrlPtr& out) {
  if (m_item)
    m_item->get_url(out);
  else
    out.reset();
}

void IQxFileSystemDCFileStream::get_item(QelSmartPtr<IQxDCFileSystemItem>& out) { out = m_item; }

CQELIODesc::Breaker* IQxFileSystemDCFileStream::get_file_breaker() const { return m_file.get_breaker(); }

QelError IQxFileSystemDCFileStream::set_breaker(Breaker* breaker) { return m_file.set_breaker(breaker); }

bool IQxFileSystemDCFileStream::IsSeekable() const { return m_file.IsSeekable(); }

uint64_t IQxFileSystemDCFileStream::Length() const { return m_file.Length(); }

QelError IQxFileSystemDCFileStream::Seek(int64_t offset, int origin, uint64_t* new_position) {
  return m_file.Seek(offset, origin, new_position);
}

QelError IQxFileSystemDCFileStream::Read(void* buffer, uint64_t count, uint64_t* read) {
  return m_file.Read(buffer, count, read);
}

QelError IQxFileSystemDCFileStream::Write(const void* buffer, uint64_t count, uint64_t* written) {
  return m_file.Write(buffer, count, written);
}

QelError IQxFileSystemDCFileStream::Close() {
  // The file goes first because the hook reads the path again and must find it in its final state.
  // The hook runs even when this close fails; the caller gets the file's result.
  const QelError closed = m_file.Close();
  refresh_after_close();  // keeps the close's description
  return closed;
}

QelError IQxFileSystemDCFileStream::Flush() { return m_file.Flush(); }

QelError IQxFileSystemDCFileStream::SetBlockingMode(bool blocking) { return m_file.SetBlockingMode(blocking); }

// The file is closed by its own variant; the stream's Close that follows has
// only the refresh left to do.
QelError IQxFileSystemDCFileStream::Abandon() {
  const QelError abandoned = m_file.Abandon();
  static_cast<void>(Close());
  return abandoned;
}

QelError IQxFileSystemDCFileStream::Commit() {
  const QelError committed = m_file.Commit();
  // Has to follow Commit: under kAutoAbort a plain Close coming first would drop the staged write.
  static_cast<void>(Close());
  return committed;
}

QelError IQxFileSystemDCFileStream::ReadAt(uint64_t position, void* buffer, uint64_t count, uint64_t* read) {
  return m_file.ReadAt(position, buffer, count, read);
}

QelError IQxFileSystemDCFileStream::copy_from(IQxDCFileStream& source, uint64_t count, uint64_t* copied) {
  auto* local = dynamic_cast<IQxFileSystemDCFileStream*>(&source);
  // A stream copying from itself also takes the base class's route, since source and target would
  // be the same CQELFile.
  if (!local || local == this) return IQxDCFileStream::copy_from(source, count, copied);
  return m_file.copy_from(local->m_file, count, copied);
}
